-- The instrument's sounds: the factory sounds (zelphar_2_sounds), the
-- player's own sounds beside them, and the state text that carries a sound
-- in the host's chunk and in the player's sound files.
--
-- A sound's values are a list in host order (index 1 first) of plain values,
-- as the parameter set (zelphar_2_params) describes them. The list of all
-- sounds is the factory sounds in their order, then the player's sounds by
-- name; MIDI program change N selects entry N + 1.
--
-- State text: the line "Zelphar 2 state 2", then "sound=<name>" when the
-- values came from a named sound, then one line key=value per parameter
-- (plain values, '.' as decimal separator). A text of version 1 (saved
-- before Velocity, Pitch Env and a bright Tone's Decay took their present
-- meaning) has those values brought to the present meaning as it is read
-- (the parameter set's upgradeVersion1).
local util = require 'util'
local params = require 'params'

local library = {}

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')
library.factory = require(appInfo.lowerCaseUnqualifiedName .. '_sounds')

library.STATE_HEADER = 'Zelphar 2 state'
library.STATE_VERSION = 2
-- The longest name of a player's sound, in bytes.
library.MAX_NAME_LENGTH = 40
-- What a player's sound file is called: its name and this ending.
library.FILE_ENDING = '.txt'

local indexByKey = {}
for i, p in ipairs(appParams) do indexByKey[p.key] = i end

-- x as the nearest 32-bit float (ties to even): the precision the plug-in
-- stores its values in. Values of that size never come near the float
-- range's ends.
function library.toFloat(x)
  if type(x) ~= 'number' or x ~= x or x == 0 or x == math.huge or x == -math.huge then return x end
  local m, e = math.frexp(x)
  local s = m * 16777216
  local r = math.floor(s + 0.5)
  if r - s == 0.5 and r % 2 == 1 then r = r - 1 end
  return math.ldexp(r / 16777216, e)
end

-- The defaults of every parameter.
function library.defaults()
  local values = {}
  for i, p in ipairs(appParams) do values[i] = params.defaultValue(p) end
  return values
end

-- A sound's values: its own where it names them (limited to the ranges),
-- the defaults elsewhere.
function library.valuesOf(sound)
  local values = library.defaults()
  for key, value in pairs(sound.values or {}) do
    local i = indexByKey[key]
    if i then values[i] = params.clampPlain(appParams[i], value) end
  end
  return values
end

-- True when every value equals the sound's in the stored precision.
function library.matches(values, soundValues)
  for i = 1, #appParams do
    if library.toFloat(values[i]) ~= library.toFloat(soundValues[i]) then return false end
  end
  return true
end

-- Sets the values through `target`, a table of getParameter and
-- setParameter (and, for gestures, beginParameterChange and
-- endParameterChange), all taking the parameter's 1-based index: a value
-- that changes in the stored precision is set, with gestures in a begin,
-- set, end of its own, so that the host records it; a value that stays
-- sends nothing. Answers how many values changed.
function library.apply(values, target, withGestures)
  local changed = 0
  for i, p in ipairs(appParams) do
    local value = params.clampPlain(p, values[i])
    if library.toFloat(value) ~= target.getParameter(i) then
      if withGestures then target.beginParameterChange(i) end
      target.setParameter(i, value)
      if withGestures then target.endParameterChange(i) end
      changed = changed + 1
    end
  end
  return changed
end

-- The entry of a list of sounds that has this name.
function library.find(list, name)
  for index, sound in ipairs(list) do
    if sound.name == name then return index, sound end
  end
  return nil
end

function library.stateText(values, soundName)
  local lines = { library.STATE_HEADER .. ' ' .. library.STATE_VERSION }
  if soundName and soundName ~= '' then lines[#lines + 1] = 'sound=' .. soundName end
  for i, p in ipairs(appParams) do
    if values[i] then lines[#lines + 1] = p.key .. '=' .. util.numberToText(values[i]) end
  end
  return table.concat(lines, '\n') .. '\n'
end

-- The values and the sound's name of a state text.
-- As a chunk from the host (strict false): a text without the first line
-- answers nil; unknown keys are passed over, missing ones take their
-- defaults, values are limited to their ranges.
-- As a player's sound file (strict true): every line must be a known key
-- with a number inside its parameter's range, and every parameter must be
-- there; otherwise nil and a message saying what is wrong.
function library.readState(text, strict)
  if type(text) ~= 'string' then return nil, 'not a text' end
  local lines = util.lines(text)
  local version = lines[1] and lines[1]:match('^' .. library.STATE_HEADER .. ' (%d+)%s*$')
  if not version then
    if text == '' then return nil, 'the file is empty' end
    return nil, 'the first line is not "' .. library.STATE_HEADER .. ' ' .. library.STATE_VERSION .. '"'
  end
  local byKey, name = {}, nil
  for k = 2, #lines do
    local line = lines[k]
    local key, value = line:match('^([%w_]+)=(.*)$')
    if key == 'sound' then
      name = value
    elseif key and indexByKey[key] then
      local i = indexByKey[key]
      local number = util.textToNumber(value)
      if strict then
        local p = appParams[i]
        local low, high = params.range(p)
        if number == nil or number ~= number or number == math.huge or number == -math.huge then
          return nil, 'line ' .. k .. ': "' .. value .. '" is not a number'
        end
        if number < low or number > high or (params.isDiscrete(p) and number ~= math.floor(number)) then
          return nil, 'line ' .. k .. ': ' .. key .. ' ' .. value .. ' is outside ' ..
            util.numberToText(low) .. ' .. ' .. util.numberToText(high)
        end
      end
      byKey[key] = number
    elseif strict and util.trim(line) ~= '' then
      return nil, 'line ' .. k .. ': "' .. line .. '" is no value of this instrument'
    end
  end
  if tonumber(version) == 1 and appParams.upgradeVersion1 then appParams.upgradeVersion1(byKey) end
  local values = {}
  for i, p in ipairs(appParams) do
    local value = byKey[p.key]
    if value == nil then
      if strict then return nil, 'the value of ' .. p.key .. ' is missing' end
      value = params.defaultValue(p)
    end
    values[i] = params.clampPlain(p, value)
  end
  return values, name
end

-- --- The player's sounds ---------------------------------------------------

local function dir(folder)
  if utf8 and utf8.dir then return utf8.dir(folder) end
  return nil
end

-- Where the player's sounds live; each is one file there.
function library.userFolder()
  local base = (utf8 and utf8.getuserdatapath and utf8.getuserdatapath()) or ''
  return base .. '/' .. appInfo.vendor .. '/' .. appInfo.name .. '/Sounds'
end

local function makeFolder(folder)
  if not (utf8 and utf8.mkdir) then return end
  -- Each level in turn; one that is there already is no error.
  local path = ''
  for part in folder:gmatch('[^/]+') do
    path = path .. '/' .. part
    pcall(utf8.mkdir, path)
  end
end

-- A name a player may give a sound: not empty, at most MAX_NAME_LENGTH
-- bytes, no folder separators or control characters, not starting with a
-- dot or a blank, and none of the factory sounds' names. Answers the name
-- trimmed, or nil and why not.
function library.checkName(name)
  if type(name) ~= 'string' then return nil, 'no name' end
  name = util.trim(name)
  if name == '' then return nil, 'the name is empty' end
  if #name > library.MAX_NAME_LENGTH then
    return nil, 'the name is longer than ' .. library.MAX_NAME_LENGTH .. ' characters'
  end
  if name:find('[/\\%c]') or name:sub(1, 1) == '.' then
    return nil, 'the name may not hold / \\ or start with a dot'
  end
  for _, sound in ipairs(library.factory) do
    if sound.name:lower() == name:lower() then return nil, '"' .. name .. '" is a factory sound' end
  end
  return name
end

-- The player's sounds: { name =, file = } sorted by name (case blind). A
-- file that is not a sound of this instrument still stands in the list: it
-- answers its error when loaded.
function library.userSounds()
  local list = {}
  local files = dir(library.userFolder())
  if type(files) ~= 'table' then return list end
  local ending = library.FILE_ENDING
  for _, file in ipairs(files) do
    if type(file) == 'string' and #file > #ending and file:sub(-#ending) == ending and
        file:sub(1, 1) ~= '.' then
      local name = file:sub(1, -#ending - 1)
      if library.checkName(name) == name then
        list[#list + 1] = { name = name, file = library.userFolder() .. '/' .. file, user = true }
      end
    end
  end
  table.sort(list, function(a, b)
    local x, y = a.name:lower(), b.name:lower()
    if x ~= y then return x < y end
    return a.name < b.name
  end)
  return list
end

-- Every sound: the factory's, then the player's.
function library.allSounds()
  local list = {}
  for _, sound in ipairs(library.factory) do list[#list + 1] = sound end
  for _, sound in ipairs(library.userSounds()) do list[#list + 1] = sound end
  return list
end

local function readFile(path)
  local f, message = io.open(path, 'rb')
  if not f then return nil, message or ('cannot open ' .. path) end
  local text = f:read('*a')
  f:close()
  return text
end

-- A player's sound's values, or nil and a message for the editor.
function library.loadUserSound(sound)
  local text, message = readFile(sound.file)
  if not text then return nil, '"' .. sound.name .. '" cannot be read: ' .. tostring(message) end
  local values, problem = library.readState(text, true)
  if not values then return nil, '"' .. sound.name .. '" is not a sound of this instrument: ' .. problem end
  return values
end

-- The values of an entry of allSounds(), or nil and a message.
function library.soundValues(sound)
  if sound.user then return library.loadUserSound(sound) end
  return library.valuesOf(sound)
end

local saveCount = 0

-- Saves the values as the player's sound `name`, replacing one of that
-- name. The text goes to a file of its own first and is then renamed into
-- place, so that a reader never sees half a file and two instances saving
-- at once each keep what they saved. Answers the name, or nil and a message.
function library.saveUserSound(name, values)
  local checked, problem = library.checkName(name)
  if not checked then return nil, problem end
  local folder = library.userFolder()
  makeFolder(folder)
  saveCount = saveCount + 1
  local unique = tostring(os.time()) .. '-' .. tostring(saveCount) .. '-' ..
    tostring(math.random(1, 1e9)) .. '-' .. tostring({}):gsub('[^%w]', '')
  local temporary = folder .. '/.' .. unique .. '.part'
  local final = folder .. '/' .. checked .. library.FILE_ENDING
  local f, message = io.open(temporary, 'wb')
  if not f then return nil, 'cannot write in ' .. folder .. ': ' .. tostring(message) end
  local ok, writeError = f:write(library.stateText(values, checked))
  f:close()
  if not ok then
    os.remove(temporary)
    return nil, 'cannot write ' .. temporary .. ': ' .. tostring(writeError)
  end
  local renamed, renameError = os.rename(temporary, final)
  if not renamed then
    os.remove(temporary)
    return nil, 'cannot save "' .. checked .. '": ' .. tostring(renameError)
  end
  return checked
end

-- Deletes the player's sound of that name; true, or nil and a message.
function library.deleteUserSound(name)
  for _, sound in ipairs(library.userSounds()) do
    if sound.name == name then
      local ok, message = os.remove(sound.file)
      if not ok then return nil, 'cannot delete "' .. name .. '": ' .. tostring(message) end
      return true
    end
  end
  return nil, 'there is no sound "' .. tostring(name) .. '" of your own'
end

return library
