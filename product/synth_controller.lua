-- The DSP controller's script: what the host learns about the parameters,
-- the instrument's state for the host's chunks, and the sounds.
--
-- State text (sound_library): the line "Zelphar 2 state 5", the name of
-- the sound chosen last ("sound=NAME", when there is one), then one line
-- key=value per parameter (plain values, '.' as decimal separator).
-- Restoring sets every known key; parameters the text does not name return
-- to their defaults; unknown keys are ignored; a text without the first
-- line changes nothing. A state of version 1 (saved before Velocity, Pitch
-- Env and a bright Tone's Decay took their present meaning) has those
-- values brought to the present meaning first (the parameter set's
-- upgradeVersion1); a Tilt of version 4 leans and sounds as it did
-- (upgradeVersion4). A parameter appended since (Fine and the Stage's, from
-- version 3; Key Decay, from version 4) takes the value that plays as that
-- text did from a text of an earlier version (its default; Width 0, Key
-- Decay 0). After the values, what the host's
-- state keeps for the player beside the sound (editor_state: the editor's
-- size, the MIDI controllers tied to parameters).
local util = require 'util'
local params = require 'params'
local library = require 'sound_library'
local editorMeters = require 'editor_meters'
local editorState = require 'editor_state'

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')
local converter = require 'multi_parameter_converter'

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
-- Every way to a sound ends in setCurrent, which keeps the name and the
-- values as shipped for the mark: the editor's menu (the editor sets the
-- values itself, with a gesture per value that changes, through its own
-- parameter controller, the one that tells the host), a state from the
-- host, and a MIDI program change, which the audio thread applies at its
-- frame from the table made here (uploadPrograms) and which the idle pass
-- then takes note of. The values always come from sound_library.
--
-- A state's values and a program change's are whole sounds that never mix:
-- the audio thread applies a program change at its frame, a state's values
-- are in place when synth.setWholeSound returns (a program change of the
-- block under way then comes before them, those of later blocks after),
-- and the engine counts both in one sequence (synth.getAppliedProgram),
-- from which the script learns which came last (followAppliedSound) before
-- it names the sound in a state.
--
-- The catalogue of sounds (sound_library) gives the player's sounds their
-- program numbers and keeps them in an index beside the files, which every
-- instance reads: the idle pass looks at the folder's and the index's times
-- once a second (two looks at the file system) and reads the list again
-- only when one changed, so that a sound saved, deleted or renamed by
-- another instance, or copied into the folder, plays by its number here
-- within a second. Files are read only here, on the worker thread or the
-- host's, never on the audio thread, and each at most once per change.

local catalogue = library.newCatalogue(true)
catalogue:refresh()
-- The sound chosen last: its name (nil: none) and its values as shipped
-- (nil when the name has no sound that can be read: the values then carry
-- the mark).
local current = { name = nil, values = nil }
local sentState = nil
-- The program table as uploaded: [program] = { name =, values = } of the
-- sound each row plays, so that a program change is named by what it played.
local uploaded = {}
-- Whether the editor has asked for the list: it then hears of every change.
local listAsked = false
-- When the idle pass last looked at the folder.
local lastLook = nil
local LOOK_SECONDS = 1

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

local function now()
  if synth.timestamp then return synth.timestamp() end
  if timestamp then return timestamp() end
  return os.clock()
end

-- The table the audio thread reads for program changes: row p + 1 is the
-- sound with program number p (a number without a sound that can be read
-- changes nothing: not a number). With it the planner, which works out
-- each sound's module values here, so that the audio thread applies a
-- program change without converting its values.
--
-- A row's plan is worked out again only when the row changed: the plans of
-- the last upload are kept by the values they were planned from (as the
-- engine stores them, to the bit), and found by the sound's values table,
-- which a sound keeps until its file is read again. The planner is asked
-- for the rows in program order, those whose values are all numbers.
-- Between two rows the script state may serve a host's call (library.pauser);
-- the table the audio thread reads changes in one step (synth.setPrograms).
local planned = {}

local function samePlan(kept, row)
  if not kept then return false end
  local from = kept.row
  for i = 1, #appParams do
    if from[i] ~= row[i] then return false end
  end
  return true
end

local function uploadPrograms()
  if not synth.setPrograms then return end
  local rows, top = {}, -1
  for program in pairs(catalogue.byProgram) do top = math.max(top, program) end
  local nowUploaded, order = {}, {}
  local pause = library.pauser(4)
  for program = 0, top do
    pause()
    local entry = catalogue.byProgram[program]
    local values = entry and catalogue:values(entry)
    local row = {}
    for i = 1, #appParams do row[i] = values and values[i] or 0 / 0 end
    rows[program + 1] = row
    if values then
      nowUploaded[program] = { name = entry.name, values = values }
      order[#order + 1] = values
    end
  end
  local kept, asked = {}, 0
  local function plan(row)
    asked = asked + 1
    pause()
    local values = order[asked]
    local before = values and planned[values]
    if samePlan(before, row) then
      kept[values] = before
      return before.plan
    end
    local made = converter.planRow(appParams, row)
    if values and type(made) == 'table' then kept[values] = { row = row, plan = made } end
    return made
  end
  synth.setPrograms(rows, { signature = converter.targetSignature(appParams), plan = plan })
  uploaded, planned = nowUploaded, kept
end

-- What the editor shows: the sound's name, and whether any value differs
-- from it (a name whose sound cannot be read counts as changed).
-- Sent when it changes. Worked out again only when the values, the sound or
-- the list changed: the idle pass compares the count of value changes
-- (synth.getValuesVersion) with the one this state was worked out at, so a
-- pass with nothing new costs a comparison.
local toldVersion = nil
local shownValues = {}

local function valuesVersion()
  return synth.getValuesVersion and synth.getValuesVersion()
end

local function tellEditor(force)
  toldVersion = valuesVersion()
  local index = current.name and catalogue:find(current.name) or 0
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
  send(catalogue:message())
  tellEditor(true)
end

local function setCurrent(name, values)
  current.name, current.values = name, values
  tellEditor(true)
end

-- The one route to a sound by its entry (chosen in the editor, which set
-- its values) or by the name a state gave (`stateName`, its entry nil when
-- there is none). Answers true, or false after telling the editor why not
-- (a choice) or after keeping the state's name with the mark: its values
-- play, and no sound of that name can be read here, but the name still
-- tells which sound the project was made with, as after a delete. A name
-- no sound can have (too long, say, from a damaged state) is no name.
local function applySound(entry, stateName)
  local values, message
  if entry then values, message = catalogue:values(entry, true) end
  if not values then
    if stateName then setCurrent(library.checkName(stateName) == stateName and stateName or nil, nil) end
    if message then send('sound error ' .. message) end
    return false
  end
  setCurrent(entry.name, values)
  return true
end

local followAppliedSound

-- The folder looked at again (a save, a delete, the editor's list, a change
-- another instance made): the program table follows, the current sound's
-- values as shipped follow its file, and the editor hears of it.
local function reloadSounds(tellList)
  -- A program change the audio thread applied from the old table is named
  -- from it before the table changes.
  followAppliedSound()
  local changed = catalogue:refresh()
  if changed or tellList then uploadPrograms() end
  if current.name then
    local _, entry = catalogue:find(current.name)
    current.values = entry and catalogue:values(entry) or nil
  end
  if tellList or (changed and listAsked) then
    tellEditorTheList()
  else
    tellEditor(false)
  end
end

function callbacks.initialize()
  uploadPrograms()
  lastLook = now()
end

-- Messages from the editor: "sound chosen N NAME" (the editor has set
-- the values of entry N), "sound save NAME", "sound delete N", "sound
-- undelete" (the last sound deleted comes back), "sound list".
function callbacks.dispatchGUIMessage(bytes)
  if type(bytes) ~= 'string' or editorMeters.message(bytes) or editorState.message(bytes) then return end
  local verb, argument = bytes:match('^sound (%a+) ?(.*)$')
  if verb == 'chosen' then
    local index, name = argument:match('^(%d+) (.*)$')
    local entry = catalogue.list[tonumber(index) or 0]
    -- The editor's list may be older than a save or delete of another
    -- instance: the name decides.
    if not (entry and entry.name == name) then
      local _
      _, entry = catalogue:find(name)
    end
    if entry then applySound(entry) end
  elseif verb == 'save' then
    local values = storedValues()
    -- A look first: a sound renamed in the folder since the last one has
    -- its number under its new name before the save replaces its file
    -- (another inode) or gives its old name to a new sound.
    reloadSounds(false)
    local name, message = library.saveUserSound(argument, values)
    if not name then
      send('sound error ' .. message)
      return
    end
    current.name, current.values = name, values
    reloadSounds(true)
  elseif verb == 'delete' then
    local entry = catalogue.list[tonumber(argument) or 0]
    if not entry or entry.kind == 'f' then
      send('sound error only a sound of your own can be deleted')
      return
    end
    local ok, message = library.deleteUserSound(entry)
    if not ok then send('sound error ' .. message) end
    -- The values stay as they are under the name, now marked: no sound has
    -- that name any more (until it is brought back).
    reloadSounds(true)
  elseif verb == 'undelete' then
    local name, message = library.undeleteUserSound()
    if not name then send('sound error ' .. message) end
    reloadSounds(true)
  elseif verb == 'list' then
    listAsked = true
    reloadSounds(true)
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
function followAppliedSound(count, program)
  if not synth.getAppliedProgram then return end
  if count == nil then count, program = synth.getAppliedProgram() end
  if count == seenSounds then return end
  seenSounds = count
  hostBehind = true
  local played = uploaded[program]
  if played then setCurrent(played.name, played.values) end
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
-- thread of the host's. `look` false: a pass on a host's thread, which
-- leaves the folder to the worker's passes.
function callbacks.idle(look)
  editorMeters.idle()
  editorState.idle()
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
  -- Once a second, two looks at the file system: has the folder or the
  -- index changed?
  local time = now()
  if look == false then return end
  if lastLook == nil or time - lastLook >= LOOK_SECONDS or time < lastLook then
    lastLook = time
    if catalogue:changedOutside() then reloadSounds(false) end
  end
end

local function withEditorState(text)
  local extra = editorState.lines()
  if extra == '' then return text end
  return text .. extra .. '\n'
end

function callbacks.saveState()
  if not synth.getAppliedProgram then return withEditorState(library.stateText(storedValues(), current.name)) end
  local values, count, program = settledValues()
  followAppliedSound(count, program)
  return withEditorState(library.stateText(values, current.name))
end

-- The values go in as one whole sound (synth.setWholeSound returns once they
-- are in place), then the name; a program change the audio thread applied
-- after them names its own sound.
function callbacks.restoreState(text)
  local values, name = library.readState(text, false)
  if not values then return end
  editorState.restore(text)
  synth.setWholeSound(values)
  if name then
    local _, entry = catalogue:find(name)
    applySound(entry, name)
  else
    setCurrent(nil, nil)
  end
  if synth.getAppliedProgram then
    local count, program = synth.getAppliedProgram()
    if program < 0 then seenSounds = count end
    followAppliedSound(count, program)
  end
  hostBehind = false
  if host and host.updateParameters then host.updateParameters() end
end
