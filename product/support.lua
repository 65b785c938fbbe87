-- Support script of Zelphar 2, run first in every script state of the
-- instrument (before kvf_env_setup). It lies in the install folder
-- "$(PROGRAMFILES)\Orrenhall\Zelphar 2" and puts that folder in front of the
-- module search path, so that require finds the instrument's scripts there.

local separator = package.config:sub(1, 1)

local function installFolder()
  -- os.getenv understands the engine's path macros, PROGRAMFILES included.
  local root = os.getenv('PROGRAMFILES')
  if not root or root == '' then return nil end
  local folder = root .. '/Orrenhall/Zelphar 2'
  if separator == '\\' then folder = folder:gsub('/', '\\') end
  return folder
end

local folder = installFolder()
if not folder then
  error('Zelphar 2: the install folder is unknown (PROGRAMFILES has no value)')
end

INSTALL_DIRECTORY = folder

local entries = folder .. separator .. '?.lua;' .. folder .. separator .. '?.lbin;'
if package.path:sub(1, #entries) ~= entries then
  package.path = entries .. package.path
end
