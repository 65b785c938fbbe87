-- What the host's state keeps for the player beside the sound, in the
-- controller script: the editor's size and the MIDI controllers tied to
-- parameters (MIDI learn). Neither belongs to a sound: a player's sound
-- file never holds them, and choosing a sound leaves them as they are.
--
-- State lines (after the sound's): "editor_scale=PERCENT" when the size is
-- not 100 %, and "midi_link=KEY CONTROL" per tied parameter (its key in
-- the parameter list, the controller 0..127, 128 channel pressure, 129
-- pitch bend; any channel). A state without them has no links and the
-- editor at 100 %.
--
-- Learning: the editor asks ("midi learn N" for parameter N); the next
-- controller that moves, on any channel, is tied to it (the engine's learn
-- report, slot 139), replacing what the parameter and the controller were
-- tied to before. "midi forget N" unties it, "midi cancel" stops learning,
-- "midi list" asks for the links. The editor hears "midi links N:CONTROL
-- ..." whenever they change and "midi learning N" (0: none).
local params = require 'params'

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local state = {}

local LEARN_SLOT = 139
local LEARN_PRESENT = 0x100000
local CONTROL_COUNT = 130

local indexByKey = {}
for index, p in ipairs(appParams) do indexByKey[p.key] = index end

local links = {}        -- [parameter index] = control id
local learning = 0      -- the parameter waiting for a controller (0: none)

local function send(text)
  if kvfGUICommunicationInterface and kvfGUICommunicationInterface.send then
    kvfGUICommunicationInterface.send(text)
  end
end

local function map()
  if not synth.midiMapController and synth.enableMIDILinks then synth.enableMIDILinks() end
  return synth.midiMapController
end

-- The plain value of each of the 128 controller positions, the whole range
-- from the lowest to the highest; worked out once per parameter, since a
-- state load ties every link again (the map copies the table).
local valueTables = {}
local function valueTable(p)
  local values = valueTables[p]
  if values then return values end
  values = {}
  for k = 0, 127 do values[k + 1] = params.fromNormal(p, k / 127) end
  valueTables[p] = values
  return values
end

function state.linksMessage()
  local parts = { 'midi links' }
  for index = 1, #appParams do
    if links[index] then parts[#parts + 1] = index .. ':' .. links[index] end
  end
  return table.concat(parts, ' ')
end

local function tellEditor()
  send(state.linksMessage())
  send('midi learning ' .. learning)
end

local function untie(index)
  local m = map()
  if links[index] and m then
    m:Remove(links[index], nil, index)
    m:Compact()
  end
  links[index] = nil
end

-- Ties the control to the parameter: whatever either was tied to before
-- goes.
function state.tie(index, control)
  local m = map()
  if not (m and appParams[index] and control >= 0 and control < CONTROL_COUNT) then return false end
  untie(index)
  for other, c in pairs(links) do
    if c == control then untie(other) end
  end
  m:Add(control, nil, index, valueTable(appParams[index]))
  links[index] = control
  return true
end

function state.links()
  local copy = {}
  for index, control in pairs(links) do copy[index] = control end
  return copy
end

-- The lines the host's state gets.
function state.lines()
  local lines = {}
  local scale = host and host.editorScale and host.editorScale() or 100
  if scale ~= 100 then lines[#lines + 1] = 'editor_scale=' .. scale end
  for index, p in ipairs(appParams) do
    if links[index] then lines[#lines + 1] = 'midi_link=' .. p.key .. ' ' .. links[index] end
  end
  return table.concat(lines, '\n')
end

-- A state's lines: the size and the links it names, no others.
function state.restore(text)
  if type(text) ~= 'string' then return end
  for index in pairs(state.links()) do untie(index) end
  learning = 0
  local scale = 100
  for line in text:gmatch('[^\n]+') do
    local percent = line:match('^editor_scale=(%d+)%s*$')
    if percent then scale = tonumber(percent) end
    local key, control = line:match('^midi_link=([%w_]+) (%d+)%s*$')
    if key and indexByKey[key] then state.tie(indexByKey[key], tonumber(control)) end
  end
  if host and host.setEditorScale then host.setEditorScale(scale) end
  tellEditor()
end

-- The editor's "midi ..." messages; true when the message was one.
function state.message(bytes)
  local verb, argument = bytes:match('^midi (%a+) ?(.*)$')
  if not verb then return false end
  local index = tonumber(argument)
  if verb == 'learn' and index and appParams[index] then
    learning = index
    synth.setDSPAtomicSlot(LEARN_SLOT, 0)
  elseif verb == 'forget' and index then
    untie(index)
    if learning == index then learning = 0 end
  elseif verb == 'cancel' then
    learning = 0
  end
  tellEditor()
  return true
end

-- The worker's pass: a controller moved while a parameter waits for one is
-- tied to it.
function state.idle()
  if learning == 0 then return end
  local report = synth.getDSPAtomicSlot(LEARN_SLOT) or 0
  if report < LEARN_PRESENT then return end
  local control = math.floor(report) % 256
  local index = learning
  learning = 0
  state.tie(index, control)
  tellEditor()
end

return state
