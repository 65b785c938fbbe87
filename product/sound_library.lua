-- The instrument's sounds: the factory sounds (zelphar_2_sounds), the
-- player's own sounds beside them, and the state text that carries a sound
-- in the host's chunk and in the player's sound files.
--
-- A sound's values are a list in host order (index 1 first) of plain values,
-- as the parameter set (zelphar_2_params) describes them. The list of all
-- sounds is the factory sounds in their order, then the player's sounds by
-- name.
--
-- Program numbers: the factory sounds have 0..15 in their order; a player's
-- sound gets the lowest free number of 16..127 when it is first listed, and
-- keeps it until its file is deleted, whatever else is added or removed. The
-- numbers are kept in the file "Program numbers" beside the sounds, so that
-- every instance, and the next session, sees the same table; no sound file
-- is ever rewritten for it. The index names each sound's file by its name
-- and its inode, so that a file renamed outside the instrument keeps its
-- number whatever file takes its old name. Sounds beyond the 112 numbers
-- are reached from the menu only.
--
-- State text: the line "Zelphar 2 state 5", then "sound=<name>" when the
-- values came from a named sound, then one line key=value per parameter
-- (plain values, '.' as decimal separator). A text of version 1 (saved
-- before Velocity, Pitch Env and a bright Tone's Decay took their present
-- meaning) has those values brought to the present meaning as it is read
-- (the parameter set's upgradeVersion1), and a Tilt of a text of version 4
-- or earlier the one that leans as it did, at the level it had
-- (upgradeVersion4). A parameter appended later names
-- the version that brought it (its field since): a text of an earlier
-- version, a host's or a player's file alike, gives it the value that
-- plays as that text did (its olderValue, else its default). Every
-- reading of it takes time in proportion to its length, whatever runs of
-- blanks it holds.
--
-- The player's files can be anything: a pipe, a link to a device, 300 MB of
-- binary. They are read through utf8.readregular, which opens only regular
-- files and reads at most MAX_FILE_BYTES of them, and only when they changed
-- since the last look (their size, modification time to the nanosecond and
-- inode); a file that is no sound stands in the list with the reason.
local util = require 'util'
local params = require 'params'

local library = {}

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')
library.factory = require(appInfo.lowerCaseUnqualifiedName .. '_sounds')

library.STATE_HEADER = 'Zelphar 2 state'
library.STATE_VERSION = 5
-- The longest name of a player's sound, in bytes.
library.MAX_NAME_LENGTH = 40
-- What a player's sound file is called: its name and this ending.
library.FILE_ENDING = '.txt'
-- The largest sound file read, in bytes. A sound's text is under 1 kB
-- (about 25 bytes a value); a larger file is refused without being read.
library.MAX_FILE_BYTES = 8192
-- The player's sounds' program numbers, and the index that keeps them.
library.FIRST_PROGRAM = #library.factory
library.LAST_PROGRAM = 127
library.NUMBERS_FILE = 'Program numbers'
library.NUMBERS_HEADER = 'Zelphar 2 program numbers 1'
local MAX_NUMBERS_BYTES = 65536
-- Where a deleted sound goes (beside the sounds' folder), and the note there
-- of the last one, which can be brought back.
library.TRASH_FOLDER = 'Deleted sounds'
local LAST_DELETED = '.last deleted'
-- How long a change of the index waits for another instance's.
local LOCK_WAIT_MS = 200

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

-- How far apart two values of a continuous parameter may lie, as a share of
-- its range, and still be the same value: a host keeps a value as a 32-bit
-- float between 0 and 1 (an error of 2^-25 at most), and the plug-in stores
-- the plain value it gives back as a 32-bit float again. Four times their sum
-- is still a thousand times finer than any change a control or a typed
-- value can make.
local SAME_VALUE = 2 ^ -22

-- True when every value equals the sound's in the precision that a host's
-- round trip keeps (discrete values exactly).
function library.matches(values, soundValues)
  for i, p in ipairs(appParams) do
    local a, b = values[i], soundValues[i]
    if a ~= b then
      if type(a) ~= 'number' or type(b) ~= 'number' or a ~= a or b ~= b then return false end
      if params.isDiscrete(p) then
        if params.clampPlain(p, a) ~= params.clampPlain(p, b) then return false end
      elseif math.abs(params.toNormal(p, a) - params.toNormal(p, b)) > SAME_VALUE then
        return false
      end
    end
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

-- The entry of a list of sounds that has this name (byte for byte, as the
-- file system compares names).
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

local HEADER_PATTERN = '^' .. library.STATE_HEADER .. ' (%d+)%s*$'
-- What every state text starts with, and what is said of a text that
-- does not.
local STATE_START = library.STATE_HEADER .. ' '
local FIRST_LINE_PROBLEM = 'the first line is not "' .. library.STATE_HEADER .. ' ' .. library.STATE_VERSION .. '"'
local NOT_A_SOUND = 'not a sound of this instrument: '

-- A line of a text for a message: at most 40 bytes of it.
local function quoted(line)
  local shown = util.truncate(line, 40)
  return '"' .. shown .. (#shown < #line and '...' or '') .. '"'
end

-- The values and the sound's name of a state text.
-- As a chunk from the host (strict false): a text without the first line
-- answers nil; unknown keys are passed over, missing ones take their
-- defaults, values are limited to their ranges.
-- As a player's sound file (strict true): every line must be a known key
-- with a number inside its parameter's range, and every parameter must be
-- there (but those appended after the text's version); otherwise nil and a
-- message saying what is wrong.
-- The first line is checked before anything else is read; blank lines and
-- the blanks that start a line are passed over by one anchored pattern
-- each, so the time is in proportion to the text's length.
function library.readState(text, strict)
  if type(text) ~= 'string' then return nil, 'not a text' end
  local size = #text
  local lineEnd = text:find('\n', 1, true) or size + 1
  local first = text:sub(1, lineEnd - 1)
  if first:byte(-1) == 13 then first = first:sub(1, -2) end
  local version = first:match(HEADER_PATTERN)
  if not version then
    if text == '' then return nil, 'the file is empty' end
    return nil, FIRST_LINE_PROBLEM
  end
  local byKey, name = {}, nil
  local position, lineNumber = lineEnd + 1, 2
  while true do
    local _, blanks = text:find('^%s*', position)
    local start = blanks + 1
    if start > size then break end
    if strict then lineNumber = lineNumber + select(2, text:sub(position, start - 1):gsub('\n', '')) end
    local stop = text:find('\n', start, true) or size + 1
    local line = text:sub(start, stop - 1)
    if line:byte(-1) == 13 then line = line:sub(1, -2) end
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
          return nil, 'line ' .. lineNumber .. ': ' .. quoted(value) .. ' is not a number'
        end
        if number < low or number > high or (params.isDiscrete(p) and number ~= math.floor(number)) then
          return nil, 'line ' .. lineNumber .. ': ' .. key .. ' ' .. quoted(value) .. ' is outside ' ..
            util.numberToText(low) .. ' .. ' .. util.numberToText(high)
        end
      end
      byKey[key] = number
    elseif strict then
      return nil, 'line ' .. lineNumber .. ': ' .. quoted(line) .. ' is no value of this instrument'
    end
    position = stop + 1
    lineNumber = lineNumber + 1
  end
  version = tonumber(version)
  if version == 1 and appParams.upgradeVersion1 then appParams.upgradeVersion1(byKey) end
  if version <= 4 and appParams.upgradeVersion4 then appParams.upgradeVersion4(byKey) end
  local values = {}
  for i, p in ipairs(appParams) do
    local value = byKey[p.key]
    if value == nil then
      local earlier = (p.since or 1) > version
      if strict and not earlier then return nil, 'the value of ' .. p.key .. ' is missing' end
      value = earlier and p.olderValue or params.defaultValue(p)
    end
    values[i] = params.clampPlain(p, value)
  end
  return values, name
end

-- --- Names ------------------------------------------------------------------

-- The code points of a UTF-8 text, or nil when a sequence is not one
-- (overlong forms, surrogates and values past U+10FFFF are not).
local function codePoints(text)
  local points, i, n = {}, 1, #text
  while i <= n do
    local c = text:byte(i)
    local code, extra, lowest
    if c < 0x80 then code, extra, lowest = c, 0, 0
    elseif c >= 0xC2 and c <= 0xDF then code, extra, lowest = c - 0xC0, 1, 0x80
    elseif c >= 0xE0 and c <= 0xEF then code, extra, lowest = c - 0xE0, 2, 0x800
    elseif c >= 0xF0 and c <= 0xF4 then code, extra, lowest = c - 0xF0, 3, 0x10000
    else return nil end
    if i + extra > n then return nil end
    for k = 1, extra do
      local d = text:byte(i + k)
      if d < 0x80 or d > 0xBF then return nil end
      code = code * 64 + (d - 0x80)
    end
    if code < lowest or (code >= 0xD800 and code <= 0xDFFF) or code > 0x10FFFF then return nil end
    points[#points + 1] = code
    i = i + extra + 1
  end
  return points
end

local function within(code, ranges)
  for _, r in ipairs(ranges) do
    if code >= r[1] and code <= r[2] then return true end
  end
  return false
end

-- Characters that turn the direction of the text around them.
local DIRECTION = { { 0x061C, 0x061C }, { 0x200E, 0x200F }, { 0x202A, 0x202E }, { 0x2066, 0x2069 } }
-- Characters that draw nothing, so that two names that look alike differ:
-- joiners and separators of zero width, fillers, variation selectors, tags,
-- the soft hyphen, the byte-order mark, and the noncharacters.
local INVISIBLE = {
  { 0x00AD, 0x00AD }, { 0x034F, 0x034F }, { 0x115F, 0x1160 }, { 0x17B4, 0x17B5 },
  { 0x180B, 0x180F }, { 0x200B, 0x200D }, { 0x2028, 0x2029 }, { 0x2060, 0x2065 },
  { 0x206A, 0x206F }, { 0x3164, 0x3164 }, { 0xFDD0, 0xFDEF }, { 0xFE00, 0xFE0F },
  { 0xFEFF, 0xFEFF }, { 0xFFA0, 0xFFA0 }, { 0xFFF0, 0xFFFB }, { 0x1BCA0, 0x1BCA3 },
  { 0x1D173, 0x1D17A }, { 0xE0000, 0xE0FFF },
}
-- Blanks, which a name may hold between other characters only.
local BLANKS = { { 0x20, 0x20 }, { 0xA0, 0xA0 }, { 0x1680, 0x1680 }, { 0x2000, 0x200A },
                 { 0x202F, 0x202F }, { 0x205F, 0x205F }, { 0x3000, 0x3000 } }

local function isControl(code) return code < 0x20 or (code >= 0x7F and code <= 0x9F) end
local function isNonCharacter(code) return code % 0x10000 >= 0xFFFE end

-- The factory sounds' names and the names they had before (formerNames),
-- by their lower-case form: no sound of the player's can take either, so
-- that a state that names a factory sound by its former name finds that
-- sound, as it did when it was saved, and a player's file of that name
-- stays refused, as it was.
local FACTORY_NAMES, FORMER_NAMES = {}, {}
for _, sound in ipairs(library.factory) do
  FACTORY_NAMES[sound.name:lower()] = sound.name
  for _, former in ipairs(sound.formerNames or {}) do FORMER_NAMES[former:lower()] = { former, sound.name } end
end

-- Why `name` cannot be a player's sound's name, or nil when it can.
local function nameProblem(name)
  if name == '' then return 'the name is empty' end
  if #name > library.MAX_NAME_LENGTH then
    return 'the name is longer than ' .. library.MAX_NAME_LENGTH .. ' bytes'
  end
  if name:find('[/\\]') then return 'the name holds / or \\' end
  if name:sub(1, 1) == '.' then return 'the name starts with a dot' end
  local first, last = name:byte(1), name:byte(-1)
  if name:find('[^\32-\126]') then
    -- Beyond printable ASCII: each character looked at.
    local points = codePoints(name)
    if not points then return 'the name is not UTF-8 text' end
    for _, code in ipairs(points) do
      if isControl(code) then return 'the name holds a control character' end
      if code == 0xFEFF then return 'the name holds a byte-order mark' end
      if within(code, DIRECTION) then
        return string.format('the name holds a direction mark (U+%04X)', code)
      end
      if within(code, INVISIBLE) or isNonCharacter(code) then
        return string.format('the name holds an invisible character (U+%04X)', code)
      end
    end
    first, last = points[1], points[#points]
  end
  if within(first, BLANKS) or within(last, BLANKS) then
    return 'the name starts or ends with a blank'
  end
  local factory = FACTORY_NAMES[name:lower()]
  if factory then return '"' .. factory .. '" is a factory sound' end
  local former = FORMER_NAMES[name:lower()]
  if former then return '"' .. former[1] .. '" is the former name of the factory sound "' .. former[2] .. '"' end
  return nil
end

-- A name a player may give a sound: not empty, at most MAX_NAME_LENGTH
-- bytes of UTF-8 text, no folder separators, control characters, direction
-- marks or invisible characters, not starting with a dot, and none of the
-- factory sounds' names. Blanks around it are taken off. Answers the name,
-- or nil and why not.
function library.checkName(name)
  if type(name) ~= 'string' then return nil, 'no name' end
  name = util.trim(name)
  local problem = nameProblem(name)
  if problem then return nil, problem end
  return name
end

local REPLACEMENT = '\239\191\189' -- U+FFFD

-- A text as the editor can show it on one line of the list: what is not
-- UTF-8, a control character (a tab or a line end among them), a direction
-- mark or an invisible character becomes U+FFFD.
function library.shownText(text)
  if not text:find('[^\32-\126]') then return text end
  local out, i, n = {}, 1, #text
  while i <= n do
    local c = text:byte(i)
    local length = c < 0x80 and 1 or c >= 0xF0 and 4 or c >= 0xE0 and 3 or 2
    local piece = text:sub(i, i + length - 1)
    local points = codePoints(piece)
    local code = points and #points == 1 and points[1]
    if not code or isControl(code) or within(code, DIRECTION) or within(code, INVISIBLE) or
        isNonCharacter(code) then
      if not code then length = 1 end
      piece = REPLACEMENT
    end
    out[#out + 1] = piece
    i = i + length
  end
  return table.concat(out)
end

-- --- The player's sounds' folder ---------------------------------------------

local function dir(folder)
  if utf8 and utf8.dir then return utf8.dir(folder) end
  return nil
end

local function stat(path)
  if utf8 and utf8.stat then return utf8.stat(path) end
  return nil
end

-- Lets a host's call that waits for the controller's script state have it
-- (utf8.pause), every `every`th time it is asked: a long pass over the
-- player's sounds asks at each step that leaves the tables whole.
local function pauser(every)
  local count = 0
  return function(now)
    count = count + 1
    if (now or count % every == 0) and utf8 and utf8.pause then utf8.pause() end
  end
end
library.pauser = pauser

-- The instrument's folder in the user's data folder.
local function productFolder()
  local base = (utf8 and utf8.getuserdatapath and utf8.getuserdatapath()) or ''
  return base .. '/' .. appInfo.vendor .. '/' .. appInfo.name
end

-- Where the player's sounds live; each is one file there.
function library.userFolder()
  return productFolder() .. '/Sounds'
end

-- Where a deleted sound goes.
function library.trashFolder()
  return productFolder() .. '/' .. library.TRASH_FOLDER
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

-- What tells one state of a file from another: its size, modification time
-- to the nanosecond and inode (a file saved anew is another inode), as
-- utf8.stat and utf8.scanfolder give it.
local function stamp(info)
  return info and info.stamp or '-'
end

local function inodeOf(fileStamp)
  return tonumber(fileStamp and fileStamp:match(':(%d+)$'))
end

-- The modification time of a stamp ("seconds.nanoseconds"), which a
-- rename keeps.
local function mtimeOf(fileStamp)
  return fileStamp and fileStamp:match('^%d+:(%d+%.%d+):')
end

-- Reads a file of at most `limit` bytes that starts with `start` (when
-- given; a file that starts otherwise is read no further): its bytes and
-- its utf8.stat table, or nil, a message and what stood in the way
-- ("large", the type of what is not a file, "foreign", "missing" or
-- "error").
local function readRegular(path, limit, start)
  if utf8 and utf8.readregular then return utf8.readregular(path, limit, start) end
  return nil, 'files cannot be read here', 'error'
end

-- Why a file that readRegular refused is no sound, for the list.
local function refusal(message, what)
  if what == 'large' then
    return (message:match('^(%d+)') or '?') .. ' bytes: a sound file holds at most ' ..
      library.MAX_FILE_BYTES
  end
  if what == 'missing' or what == 'error' then return 'cannot be read: ' .. tostring(message) end
  if what == 'foreign' then return NOT_A_SOUND .. FIRST_LINE_PROBLEM end
  return tostring(message)
end

-- The player's sounds: a catalogue keeps the entries of the list (the
-- factory's, then the player's files by name) and what each file held when
-- it was last looked at. Entry fields: name (the sound's name; for a file
-- that is no sound, the file's name as it can be shown), kind ('f' factory,
-- 'u' the player's, 'x' a file that is no sound), family (the factory's),
-- reason (why not, for 'x'), program (0..127, or nil), and for the
-- player's: file (the file's name in the folder), path and values (read
-- once, again when the file changed). An entry of the player's that is not
-- yet read has no kind.
local Catalogue = {}
Catalogue.__index = Catalogue

local factoryEntries = {}
for k, sound in ipairs(library.factory) do
  factoryEntries[k] = { name = sound.name, kind = 'f', family = sound.family, program = k - 1,
                        values = library.valuesOf(sound), sound = sound }
end

-- A new catalogue; `numbers` true for the one that gives program numbers
-- and keeps the index (the controller's), false for one that only lists.
function library.newCatalogue(numbers)
  local self = setmetatable({ numbers = numbers, files = {}, folderStamp = nil }, Catalogue)
  self:rebuild({})
  return self
end

-- The list and its lookups from the player's entries.
function Catalogue:rebuild(user)
  local list, byName, byProgram = {}, {}, {}
  for _, entry in ipairs(factoryEntries) do list[#list + 1] = entry end
  for _, entry in ipairs(user) do list[#list + 1] = entry end
  for index, entry in ipairs(list) do
    entry.index = index
    if entry.kind ~= 'x' or not entry.problem then byName[entry.name] = byName[entry.name] or entry end
    if entry.program then byProgram[entry.program] = entry end
  end
  -- A factory sound is also found by its former names (which no sound of
  -- the player's can have).
  for _, entry in ipairs(factoryEntries) do
    for _, former in ipairs(entry.sound.formerNames or {}) do byName[former] = byName[former] or entry end
  end
  self.list, self.byName, self.byProgram = list, byName, byProgram
end

-- What a file of the folder is: a name of its own, or the reason its name
-- is refused. A name never changes its verdict, so this is worked out once.
local function describeFile(folder, file)
  -- The list's order: by name without regard to case, then byte for byte.
  local entry = { file = file, path = folder .. '/' .. file, order = file:lower() .. '\0' .. file }
  local ending = file:sub(-#library.FILE_ENDING)
  local problem
  if ending ~= library.FILE_ENDING then
    problem = 'the name ends in "' .. ending .. '": a sound file\'s ends in "' .. library.FILE_ENDING .. '"'
  else
    problem = nameProblem(file:sub(1, -#library.FILE_ENDING - 1))
  end
  if problem then
    entry.name, entry.kind, entry.reason, entry.problem = library.shownText(file), 'x', problem, true
  else
    entry.name = file:sub(1, -#library.FILE_ENDING - 1)
  end
  return entry
end

-- Reads an entry of the player's whose file changed (or was never read):
-- its values, or kind 'x' and the reason.
-- The entry changes in one step after the read: the controller's script
-- state may serve a host's call while the file is read.
local function readEntry(entry)
  local text, message, what = readRegular(entry.path, library.MAX_FILE_BYTES, STATE_START)
  if not text then
    entry.kind, entry.values, entry.reason = 'x', nil, refusal(message, what)
    return
  end
  local values, problem = library.readState(text, true)
  -- The file as it was read, which may differ from the one listed.
  entry.stamp, entry.inode, entry.mtime = message.stamp, message.inode, mtimeOf(message.stamp)
  if values then
    entry.kind, entry.values, entry.reason = 'u', values, nil
  else
    entry.kind, entry.values, entry.reason = 'x', nil, NOT_A_SOUND .. problem
  end
end

-- What the folder and the index are now: a change of either (a file added,
-- removed or renamed, or the index written) changes this. Two looks at the
-- file system.
function Catalogue:outsideStamp()
  local folder = library.userFolder()
  return stamp(stat(folder)) .. '|' .. stamp(stat(folder .. '/' .. library.NUMBERS_FILE))
end

-- True when the folder or the index changed since the last refresh: what
-- an idle pass asks, at most once a second.
function Catalogue:changedOutside()
  return self:outsideStamp() ~= self.folderStamp
end

-- One look at the folder: what utf8.scanfolder answers, the names, types,
-- sizes and stamps of its entries.
local function scan(folder)
  if utf8 and utf8.scanfolder then
    local names, types, sizes, stamps = utf8.scanfolder(folder)
    return { names = names, types = types, sizes = sizes, stamps = stamps }
  end
  return { names = {}, types = {}, sizes = {}, stamps = {} }
end

-- True when two looks saw the same entries, each in the same state. A
-- look while a file was renamed, added or removed may see the folder half
-- before and half after (both names, or neither); the next look sees it
-- after, and differs.
local function sameLook(a, b)
  local n = #a.names
  if n ~= #b.names then return false end
  for k = 1, n do
    if a.names[k] ~= b.names[k] or a.stamps[k] ~= b.stamps[k] or a.types[k] ~= b.types[k] then return false end
  end
  return true
end

-- The player's entries of a look, in the list's order: every file whose
-- name ends in ".txt" (in any case; names starting with a dot are not
-- looked at). An entry already known stays, and forgets what its file held
-- when its size, time or inode changed. Answers the entries and whether
-- one was added, removed or changed.
function Catalogue:entriesOf(look)
  local folder = library.userFolder()
  local names, types, sizes, stamps = look.names, look.types, look.sizes, look.stamps
  local changed, seen, user = false, {}, {}
  local pause = pauser(16)
  for k, file in ipairs(names) do
    pause()
    if file:byte(1) ~= 46 and #file >= #library.FILE_ENDING and
        file:sub(-#library.FILE_ENDING):lower() == library.FILE_ENDING then
      local entry = self.files[file]
      if not entry then
        entry = describeFile(folder, file)
        self.files[file], changed = entry, true
      end
      seen[file] = true
      user[#user + 1] = entry
      local now = stamps[k]
      if not entry.problem and now ~= entry.stamp then
        changed = true
        entry.stamp, entry.inode, entry.mtime, entry.values, entry.reason = now, inodeOf(now), mtimeOf(now), nil, nil
        if types[k] == 'regular' and sizes[k] > library.MAX_FILE_BYTES then
          entry.kind, entry.reason = 'x', refusal(sizes[k] .. ' bytes', 'large')
        elseif types[k] == 'missing' then
          entry.kind, entry.reason = 'x', 'a link to nothing'
        elseif types[k] ~= 'regular' then
          -- Read at once: utf8.readregular refuses it without opening it.
          readEntry(entry)
        else
          entry.kind = nil
        end
      end
    end
  end
  for file in pairs(self.files) do
    pause()
    if not seen[file] then self.files[file], changed = nil, true end
  end
  -- Sorted by their keys (strings, which the sort compares without a call
  -- into the script for each pair); the last look's order again when it
  -- listed the same entries in the same order (the sort of thousands of
  -- names is the longest step of a look).
  local listed = self.listed
  local same = listed ~= nil and #listed == #user
  for k = 1, same and #user or 0 do
    pause()
    if listed[k] ~= user[k] then
      same = false
      break
    end
  end
  local sorted = {}
  if same then
    for k, entry in ipairs(self.sorted) do sorted[k] = entry end
  else
    listed = {}
    local keys, byOrder = {}, {}
    for k, entry in ipairs(user) do
      pause()
      listed[k], keys[k], byOrder[entry.order] = entry, entry.order, entry
    end
    pause(true)
    table.sort(keys)
    pause(true)
    for k, key in ipairs(keys) do
      pause()
      sorted[k] = byOrder[key]
    end
    self.listed, self.sorted = listed, {}
    for k, entry in ipairs(sorted) do
      pause()
      self.sorted[k] = entry
    end
  end
  return sorted, changed
end

-- --- Program numbers ----------------------------------------------------------

-- The index: "Zelphar 2 program numbers 1", then a line a number given:
-- the number, a tab, the sound's name, a tab, the inode of its file and a
-- tab and the file's modification time, as the last look saw them (to
-- follow a file renamed outside the instrument: a rename keeps both, and a
-- new file given an inode freed by a save does not have the time). A line
-- that is not one, or repeats a number or a name, is passed over; a line
-- without the inode or the time follows the name only.
local function readNumbers(folder)
  local records = {}
  local text = readRegular(folder .. '/' .. library.NUMBERS_FILE, MAX_NUMBERS_BYTES, library.NUMBERS_HEADER)
  if not text or text:sub(1, #library.NUMBERS_HEADER) ~= library.NUMBERS_HEADER then return records, text end
  local programs, names = {}, {}
  for line in text:gmatch('[^\n]+') do
    local program, name, inode, mtime = line:match('^(%d+)\t([^\t\r]+)\t?(%d*)\t?([%d%.]*)')
    program = tonumber(program)
    if program and program >= library.FIRST_PROGRAM and program <= library.LAST_PROGRAM and
        not programs[program] and not names[name] then
      programs[program], names[name] = true, true
      records[#records + 1] = { program = program, name = name, inode = tonumber(inode),
                                mtime = mtime ~= '' and mtime or nil }
    end
  end
  return records, text
end

local function numbersText(user)
  local lines = { library.NUMBERS_HEADER }
  local numbered = {}
  for _, entry in ipairs(user) do
    if entry.program then numbered[#numbered + 1] = entry end
  end
  table.sort(numbered, function(a, b) return a.program < b.program end)
  for _, entry in ipairs(numbered) do
    lines[#lines + 1] = entry.program .. '\t' .. entry.name .. '\t' ..
      (entry.inode and string.format('%.0f', entry.inode) or '') .. '\t' .. (entry.mtime or '')
  end
  return table.concat(lines, '\n') .. '\n'
end

-- How many looks under the lock may differ, one from the next, before a
-- refresh gives up giving numbers until the next look.
local MOST_LOOKS = 4

-- Looks at the folder again: the list follows it; a file is read again
-- only when its size, time or inode changed, and only when its values are
-- asked for (a sound that may take a number now, the others when the list
-- is). Answers true when the list changed.
--
-- The catalogue that gives program numbers reads the sounds the index
-- does not number first, then takes the folder's lock and looks again,
-- until two looks agree: what it writes to the index is then the folder
-- as it is, whatever another instance saved, deleted or renamed since the
-- first look. Under the lock it looks at the folder, reads the index and
-- writes it when a number changed, and reads only a file that changed
-- since it was read.
--
-- The controller's script state may serve a host's call while a look waits
-- on the file system (the folder's lock, a listing, a file read): the list
-- and its lookups change in one step at the end (rebuild), and a refresh
-- asked for meanwhile is not made (answers false).
function Catalogue:refresh()
  if self.refreshing then return false end
  self.refreshing = true
  local ok, changed = pcall(self.look, self)
  self.refreshing = nil
  if not ok then error(changed, 0) end
  return changed
end

function Catalogue:look()
  self.folderStamp = self:outsideStamp()
  local folder = library.userFolder()
  local look = scan(folder)
  local pause = pauser(16)
  local user, changed = self:entriesOf(look)
  pause(true)
  if self.stale then changed, self.stale = true, nil end
  if self.numbers then
    local before = {}
    for _, entry in ipairs(self.list) do
      pause()
      if entry.program and entry.kind ~= 'f' then before[entry] = entry.program end
    end
    -- The sounds that may take a number now (the index numbers others),
    -- read before the lock: the index is read for them when there are
    -- files not read yet that had no number.
    local unread = false
    for _, entry in ipairs(user) do
      pause()
      if entry.kind == nil and not before[entry] and not entry.problem then unread = true end
    end
    if unread then
      local records = readNumbers(folder)
      local indexed, free = {}, library.LAST_PROGRAM - library.FIRST_PROGRAM + 1 - #records
      for _, record in ipairs(records) do indexed[record.name] = true end
      for _, entry in ipairs(user) do
        pause()
        if free <= 0 then break end
        if not indexed[entry.name] and not entry.problem then
          if entry.kind == nil then readEntry(entry) end
          if entry.kind == 'u' then free = free - 1 end
        end
      end
    end
    local lock = utf8 and utf8.lockfolder and utf8.lockfolder(folder, LOCK_WAIT_MS)
    local settled = false
    if lock then
      for _ = 1, MOST_LOOKS do
        local again = scan(folder)
        if sameLook(look, again) then
          settled = true
          break
        end
        look = again
        local more
        user, more = self:entriesOf(look)
        changed = changed or more
      end
    end
    for _, entry in ipairs(user) do
      pause()
      entry.program = nil
    end
    self:giveNumbers(user, settled)
    if lock then lock:unlock() end
    -- Without the lock, or with a folder that kept changing, new numbers
    -- wait for the next look, which the next idle pass makes.
    if not settled and #user > 0 then self.folderStamp = nil end
    for _, entry in ipairs(user) do
      pause()
      if entry.program ~= before[entry] then changed = true end
    end
  end
  self:rebuild(user)
  return changed
end

-- Gives the player's entries their numbers: the index's, each to the file
-- of its name and inode; else to the file of its inode and modification
-- time under another name (renamed outside the instrument, its old name
-- perhaps taken since by another file); else to the file of its name
-- (saved again, which makes another inode). With `settled` (the caller holds the folder's lock, and
-- the entries are the folder as it is), a readable sound without one also
-- gets the lowest free number, in name order, as long as there is one, a
-- number whose file is gone is free again, and the index is written when
-- it changed; otherwise only the index's numbers are given.
function Catalogue:giveNumbers(user, settled)
  local folder = library.userFolder()
  local records, oldText = readNumbers(folder)
  local byName, byInode, taken = {}, {}, {}
  local pause = pauser(16)
  for _, entry in ipairs(user) do
    pause()
    if not entry.problem then
      byName[entry.name] = entry
      if entry.inode then byInode[entry.inode] = byInode[entry.inode] or entry end
    end
  end
  local function give(entry, record)
    entry.program, taken[record.program] = record.program, entry
  end
  local byInodeLeft, byNameLeft = {}, {}
  for _, record in ipairs(records) do
    local entry = byName[record.name]
    if entry and record.inode and entry.inode == record.inode then
      give(entry, record)
    else
      byInodeLeft[#byInodeLeft + 1] = record
    end
  end
  for _, record in ipairs(byInodeLeft) do
    local entry = record.inode and byInode[record.inode]
    if entry and not entry.program and (record.mtime == nil or record.mtime == entry.mtime) then
      give(entry, record)
    else
      byNameLeft[#byNameLeft + 1] = record
    end
  end
  for _, record in ipairs(byNameLeft) do
    local entry = byName[record.name]
    if entry and not entry.program then give(entry, record) end
  end
  if not settled then return end
  local free = library.FIRST_PROGRAM
  for _, entry in ipairs(user) do
    pause()
    while taken[free] do free = free + 1 end
    if free > library.LAST_PROGRAM then break end
    if not entry.program and not entry.problem then
      -- Read before the lock, unless it changed since.
      if entry.kind == nil then readEntry(entry) end
      if entry.kind == 'u' then entry.program, taken[free] = free, entry end
    end
  end
  local text = numbersText(user)
  if text ~= oldText and (#records > 0 or next(taken)) then
    if utf8.writereplacing(folder .. '/' .. library.NUMBERS_FILE, text) then
      self.folderStamp = self:outsideStamp()
    end
  end
end

-- --- Reading entries ----------------------------------------------------------

-- The values of an entry, or nil and a message for the editor. A player's
-- file is read when it changed since the last look (`fresh`: looked at
-- again now, as when it is chosen).
function Catalogue:values(entry, fresh)
  if entry.kind == 'f' then return entry.values end
  if fresh and not entry.problem then
    local info = stat(entry.path)
    if stamp(info) ~= entry.stamp then entry.kind = nil end
  end
  if entry.kind == nil then
    local looked, lookedTime = not fresh and entry.inode, entry.mtime
    readEntry(entry)
    if looked and entry.inode ~= looked then
      -- Another file took the name since the look that gave the entry its
      -- number (another sound saved under it, say): nothing until the
      -- next look, which the next idle pass makes.
      entry.kind, entry.values, entry.stamp, entry.inode, entry.mtime = nil, nil, nil, looked, lookedTime
      self.folderStamp, self.stale = nil, true
      return nil, '"' .. entry.name .. '": changed since the folder was looked at'
    end
  end
  if entry.kind == 'u' then return entry.values end
  return nil, '"' .. entry.name .. '": ' .. tostring(entry.reason)
end

-- Reads every entry not yet read, so that the list shows what each is.
function Catalogue:readAll()
  for _, entry in ipairs(self.list) do
    if entry.kind == nil then readEntry(entry) end
  end
end

-- The entry of this name (byte for byte) and its index in the list.
function Catalogue:find(name)
  local entry = name and self.byName[name]
  if entry then return entry.index, entry end
  return nil
end

-- The list as the editor reads it: "sounds F" (F of them the factory's),
-- then a line an entry in menu order, its fields separated by tabs: the
-- program number (or '-'), the kind (f, u or x), the family (the
-- factory's), the name, and the reason (for x).
function Catalogue:message()
  self:readAll()
  local lines = { 'sounds ' .. #library.factory }
  local pause = pauser(16)
  for _, entry in ipairs(self.list) do
    pause()
    lines[#lines + 1] = (entry.program or '-') .. '\t' .. entry.kind .. '\t' .. (entry.family or '') .. '\t' ..
      library.shownText(entry.name) .. '\t' .. (entry.reason and library.shownText(entry.reason) or '')
  end
  return table.concat(lines, '\n')
end

-- --- The player's sounds: the old shape of the list, for the editor -----------

local listing = nil

-- Every sound: the factory's, then the player's files (without program
-- numbers: the controller gives them).
function library.allSounds()
  listing = listing or library.newCatalogue(false)
  listing:refresh()
  return listing.list
end

-- The player's entries of allSounds().
function library.userSounds()
  local list = {}
  for _, entry in ipairs(library.allSounds()) do
    if entry.kind ~= 'f' then list[#list + 1] = entry end
  end
  return list
end

-- The values of an entry of allSounds() (the file looked at again), or nil
-- and a message.
function library.soundValues(sound)
  if sound.kind == 'f' then return sound.values end
  if not sound.path then return library.valuesOf(sound) end
  listing = listing or library.newCatalogue(false)
  return listing:values(sound, true)
end

-- --- Saving and deleting -------------------------------------------------------

-- Saves the values as the player's sound `name`, replacing one of that
-- name. The text is written whole to a file of its own and flushed, and only
-- then renamed into place (utf8.writereplacing): a reader never sees half a
-- file, two instances saving at once each keep what they saved, and a save
-- that fails (a full disk) leaves the old file as it was. Answers the name,
-- or nil and a message.
function library.saveUserSound(name, values)
  local checked, problem = library.checkName(name)
  if not checked then return nil, problem end
  local folder = library.userFolder()
  makeFolder(folder)
  local ok, message = utf8.writereplacing(folder .. '/' .. checked .. library.FILE_ENDING,
                                          library.stateText(values, checked))
  if not ok then return nil, 'cannot save "' .. checked .. '": ' .. tostring(message) end
  return checked
end

-- The note of the last sound deleted: its program number (or '-') and its
-- file's name.
local function lastDeletedPath() return library.trashFolder() .. '/' .. LAST_DELETED end

-- Moves a player's entry's file to the trash folder beside the sounds'
-- (replacing one of that name there), noting it as the one that "sound
-- undelete" brings back. True, or nil and a message.
function library.deleteUserSound(entry)
  if type(entry) == 'string' then
    local _, found = library.newCatalogue(false):refreshed():find(entry)
    if not found then return nil, 'there is no sound "' .. entry .. '" of your own' end
    entry = found
  end
  if not entry.file then return nil, 'only a sound of your own can be deleted' end
  local trash = library.trashFolder()
  makeFolder(trash)
  local ok, message = os.rename(entry.path, trash .. '/' .. entry.file)
  if not ok then return nil, 'cannot delete "' .. entry.name .. '": ' .. tostring(message) end
  utf8.writereplacing(lastDeletedPath(), (entry.program or '-') .. '\t' .. entry.file .. '\n')
  return true
end

function Catalogue:refreshed()
  self:refresh()
  return self
end

-- Brings the last deleted sound back, with its program number when that is
-- still free. Answers its name, or nil and a message.
function library.undeleteUserSound()
  local note = readRegular(lastDeletedPath(), 4096)
  local program, file = (note or ''):match('^([%d%-]+)\t([^\n]+)\n')
  if not file then return nil, 'no deleted sound to bring back' end
  local folder = library.userFolder()
  local target = folder .. '/' .. file
  if stat(target) then
    return nil, '"' .. file .. '" is in the sounds\' folder again: the deleted one stays in ' ..
      library.trashFolder()
  end
  makeFolder(folder)
  local lock = utf8.lockfolder(folder, LOCK_WAIT_MS)
  local ok, message = os.rename(library.trashFolder() .. '/' .. file, target)
  if ok then
    os.remove(lastDeletedPath())
    program = tonumber(program)
    local name = file:sub(1, -#library.FILE_ENDING - 1)
    if lock and program then
      -- The number back into the index, unless another sound has it now.
      local records, text = readNumbers(folder)
      local free = true
      for _, record in ipairs(records) do
        if record.program == program or record.name == name then free = false end
      end
      if free then
        text = (text and text ~= '' and text or (library.NUMBERS_HEADER .. '\n'))
        if text:sub(-1) ~= '\n' then text = text .. '\n' end
        utf8.writereplacing(folder .. '/' .. library.NUMBERS_FILE, text .. program .. '\t' .. name .. '\t\n')
      end
    end
  end
  if lock then lock:unlock() end
  if not ok then return nil, 'cannot bring "' .. file .. '" back: ' .. tostring(message) end
  return file:sub(1, -#library.FILE_ENDING - 1)
end

return library
