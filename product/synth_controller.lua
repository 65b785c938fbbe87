-- The DSP controller's script: what the host learns about the parameters,
-- the instrument's state for the host's chunks, and the sounds.
--
-- State text (sound_library): the line "Zelphar 2 state 2", the name of
-- the sound chosen last ("sound=NAME", when there is one), then one line
-- key=value per parameter (plain values, '.' as decimal separator).
-- Restoring sets every known key; parameters the text does not name return
-- to their defaults; unknown keys are ignored; a text without the first
-- line changes nothing. A state of version 1 (saved before Velocity, Pitch
-- Env and a bright Tone's Decay took their present meaning) has those
-- values brought to the present meaning first (the parameter set's
-- upgradeVersion1).
local util = require 'util'
local params = require 'params'
local library = require 'sound_library'
local editorMeters = require 'editor_meters'

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

-- name, short name, group, unit, switch, minimum, maximum, default, steps,
-- kind, automatable
function callbacks.getParameterInfo(index, maxLength, nameKey, groupKey)
  local p = appParams[index]
  if not p then return end
  maxLength = tonumber(maxLength) or 8
  local name = (nameKey and p[nameKey]) or p.name or ''
  local group = (groupKey and p[groupKey]) or p.group or ''
  local low, high = params.range(p)
  return name, util.truncate(p.shortName or name, maxLength), group, p.unit or '',
    params.isSwitch(p), low, high, params.defaultValue(p), params.stepCount(p), p.kind,
    p.automatable ~= false
end

-- The labels a host shows for a choice: its short forms where it has them;
-- maxLength counts the text's terminator, as the host's buffer does.
function callbacks.getIndexedParameterLabels(index, maxLength)
  local p = appParams[index]
  if not p then return end
  local labels = params.labels(p)
  if not labels then return end
  labels = p.hostLabels or labels
  local shown = {}
  for k, label in ipairs(labels) do shown[k] = util.truncate(label, (tonumber(maxLength) or 8) - 1) end
  return unpack(shown)
end

-- --- Sounds -----------------------------------------------------------------
--
-- Every way to a sound ends in applySound, which keeps the name and the
-- values as shipped for the mark: the editor's menu (the editor sets the
-- values itself, with a gesture per value that changes, through its own
-- parameter controller, the one that tells the host), a state from the
-- host, and a MIDI program change, which the audio thread applies at its
-- frame from the table made here (uploadPrograms) and which the idle pass
-- then takes note of. The values always come from sound_library.
--
-- A state's values and a program change's are whole sounds that never mix:
-- the engine applies both on the audio thread, one after the other, and
-- counts them in one sequence (synth.getAppliedProgram), from which the
-- script learns which came last (followAppliedSound) before it names the
-- sound in a state.

-- The list's entries (factory, then the player's) and the sound chosen last:
-- its name (kept from a state even when no entry has it) and its values as
-- shipped (nil when no entry has the name).
local sounds = library.allSounds()
local current = { name = nil, values = nil }
local sentState = nil

local function send(text)
  if kvfGUICommunicationInterface and kvfGUICommunicationInterface.send then
    kvfGUICommunicationInterface.send(text)
  end
end

local function storedValues()
  local values = {}
  for i = 1, #appParams do values[i] = synth.getParameter(i) end
  return values
end

-- The table the audio thread reads for program changes: row p is sound p + 1
-- (a player's sound that cannot be read changes nothing: not a number).
local function uploadPrograms()
  if not synth.setPrograms then return end
  local rows = {}
  for index, sound in ipairs(sounds) do
    if index > 128 then break end
    local values = library.soundValues(sound)
    local row = {}
    for i = 1, #appParams do row[i] = values and values[i] or 0 / 0 end
    rows[index] = row
  end
  synth.setPrograms(rows)
end

-- What the editor shows: the sound's name, and whether any value differs
-- from it (a name no entry has counts as changed). Sent when it changes.
-- Worked out again only when the values, the sound or the list changed:
-- the idle pass compares the count of value changes (synth.getValuesVersion)
-- with the one this state was worked out at, so a pass with nothing new
-- costs a comparison.
local toldVersion = nil
-- The entry of the list with the name (0: none), looked up again only for
-- another name or list: a player may have thousands of sounds.
local found = { list = nil, name = nil, index = 0 }
local shownValues = {}

local function valuesVersion()
  return synth.getValuesVersion and synth.getValuesVersion()
end

local function indexOf(name)
  if found.list ~= sounds or found.name ~= name then
    found.list, found.name, found.index = sounds, name, name and library.find(sounds, name) or 0
  end
  return found.index
end

local function tellEditor(force)
  toldVersion = valuesVersion()
  local index = indexOf(current.name)
  local modified = false
  if current.name ~= nil then
    for i = 1, #appParams do shownValues[i] = synth.getParameter(i) end
    modified = current.values == nil or not library.matches(shownValues, current.values)
  end
  local state = 'sound current ' .. index .. ' ' .. (modified and 1 or 0) .. ' ' .. (current.name or '')
  if force or state ~= sentState then
    send(state)
    sentState = state
  end
end

local function tellEditorTheList()
  local names = { 'sounds ' .. #library.factory }
  for _, sound in ipairs(sounds) do names[#names + 1] = sound.name end
  send(table.concat(names, '\n'))
  tellEditor(true)
end

-- The one route to a sound: entry `index` of the list (chosen in the
-- editor, which set its values, or by a program change, which the audio
-- thread applied), or the name a state gave. Answers true, or false after
-- telling the editor why not.
local function applySound(index, name)
  local sound
  if index then
    sound = sounds[index]
    if not sound then return false end
    name = sound.name
  else
    local _
    _, sound = library.find(sounds, name)
  end
  local values, message
  if sound then
    values, message = library.soundValues(sound)
    if not values then
      send('sound error ' .. message)
      return false
    end
  end
  current.name, current.values = name, values
  tellEditor(true)
  return true
end

-- A player's sound saved, deleted or a folder read again: the list and the
-- program table follow.
local function reloadSounds()
  sounds = library.allSounds()
  uploadPrograms()
  tellEditorTheList()
end

function callbacks.initialize()
  uploadPrograms()
end

-- Messages from the editor: "sound chosen N NAME" (the editor has set
-- the values of entry N), "sound save NAME", "sound delete N",
-- "sound list".
function callbacks.dispatchGUIMessage(bytes)
  if type(bytes) ~= 'string' or editorMeters.message(bytes) then return end
  local verb, argument = bytes:match('^sound (%a+) ?(.*)$')
  if verb == 'chosen' then
    local index, name = argument:match('^(%d+) (.*)$')
    index = tonumber(index)
    -- The editor's list may be older than a save or delete of another
    -- instance: the name decides.
    if not (index and sounds[index] and sounds[index].name == name) then
      index = library.find(sounds, name)
    end
    if index then applySound(index) end
  elseif verb == 'save' then
    local name, message = library.saveUserSound(argument, storedValues())
    if not name then
      send('sound error ' .. message)
      return
    end
    sounds = library.allSounds()
    current.name = name
    current.values = storedValues()
    reloadSounds()
  elseif verb == 'delete' then
    local sound = sounds[tonumber(argument) or 0]
    if not sound or not sound.user then
      send('sound error only a sound of your own can be deleted')
      return
    end
    local ok, message = library.deleteUserSound(sound.name)
    if not ok then send('sound error ' .. message) end
    -- The values stay as they are under the name, now marked: no sound has
    -- that name any more.
    if ok and sound.name == current.name then current.values = nil end
    reloadSounds()
  elseif verb == 'list' then
    reloadSounds()
  end
end

-- The whole sounds applied so far (program changes and states) as far as
-- the script has taken note of them, and whether the host's display has yet
-- to hear of the last.
local seenSounds = 0
local hostBehind = false

-- Takes note of the sounds applied since the last look (`count` and
-- `program` as synth.getAppliedProgram answers them, read now when not
-- given): when the last is a program change, its sound is the current one.
-- A state's values are applied by restoreState, which names them itself.
local function followAppliedSound(count, program)
  if not synth.getAppliedProgram then return end
  if count == nil then count, program = synth.getAppliedProgram() end
  if count == seenSounds then return end
  seenSounds = count
  hostBehind = true
  if program >= 0 and sounds[program + 1] then applySound(program + 1) end
end

-- The stored values as one whole sound, and the count and program of that
-- sound: read again when a sound was applied while they were read.
local function settledValues()
  local values, count, program
  for _ = 1, 100 do
    count, program = synth.getAppliedProgram()
    values = storedValues()
    if synth.getAppliedProgram() == count then break end
  end
  return values, count, program
end

-- Every 2 ms. The host hears nothing from here: host.updateParameters
-- only asks for a display update, which the plug-in sends later from a
-- thread of the host's.
function callbacks.idle()
  editorMeters.idle()
  -- A program change the audio thread applied since the last pass (or
  -- that a save took note of).
  followAppliedSound()
  if hostBehind and host and host.updateParameters then
    hostBehind = false
    host.updateParameters()
  end
  if current.name then
    local version = valuesVersion()
    if version == nil or version ~= toldVersion then tellEditor(false) end
  end
end

function callbacks.saveState()
  if not synth.getAppliedProgram then return library.stateText(storedValues(), current.name) end
  local values, count, program = settledValues()
  followAppliedSound(count, program)
  return library.stateText(values, current.name)
end

-- The values go in as one whole sound (synth.setWholeSound returns once they
-- are in place), then the name; a program change the audio thread applied
-- after them names its own sound.
function callbacks.restoreState(text)
  local values, name = library.readState(text, false)
  if not values then return end
  synth.setWholeSound(values)
  applySound(nil, name)
  if synth.getAppliedProgram then
    local count, program = synth.getAppliedProgram()
    if program < 0 then seenSounds = count end
    followAppliedSound(count, program)
  end
  hostBehind = false
  if host and host.updateParameters then host.updateParameters() end
end
