-- What the host's state keeps for the player beside the sound, in the
-- controller script: the editor's size and the MIDI controllers tied to
-- parameters (MIDI learn). Neither belongs to a sound: a player's sound
-- file never holds them, and choosing a sound leaves them as they are.
--
-- State lines (after the sound's): "editor_scale=PERCENT" when the size is
-- not 100 %, "midi_link=KEY CONTROL" per tied parameter (its key in the
-- parameter list, the controller 0..127, 128 channel pressure, 129 pitch
-- bend; any channel), and "midi_link_fine=KEY" after it when the link takes
-- its controller's 14-bit pair (CONTROL 1..31 with CONTROL + 32). A state
-- without them has no links and the editor at 100 %; a reader that knows no
-- pairs ties CONTROL alone. A link to a controller that learning never
-- takes (bank select, the sustain pedal, the channel-mode messages) is not
-- read.
--
-- Learning: the editor asks ("midi learn N" for parameter N); the next
-- controller that moves, on any channel, is tied to it (the engine's learn
-- report, slot 139), replacing what the parameter and the controller were
-- tied to before. Meanwhile the map is learning: the controller moved to
-- learn it moves no parameter. The engine reports a 14-bit pair as its MSB
-- once its LSB has followed: a controller 1..31 first tied alone becomes a
-- pair when the report of its pair comes within PAIR_SECONDS, before
-- another controller's. "midi forget N" unties it, "midi cancel" stops
-- learning, "midi list" asks for the links. The editor hears "midi links
-- N:CONTROL ..." (N:CONTROL/LSB for a pair) whenever they change and "midi
-- learning N" (0: none).
--
-- A link's table holds the parameter's value at each of the 128 positions
-- of a 7-bit controller, its whole range, and the host position of each;
-- a pair's 16384 positions fall between them (the map values them along a
-- line, by ratio for an exponential parameter, or as the nearer entry for a
-- stepped one, which so lands on its own values only).
local params = require 'params'

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local state = {}

local LEARN_SLOT = 139
local LEARN_PRESENT = 0x100000
local LEARN_PAIR = 0x200000
local CONTROL_COUNT = 130
local PAIR_FIRST, PAIR_LAST, PAIR_LSB = 1, 31, 32
local PAIR_SECONDS = 1

local indexByKey = {}
for index, p in ipairs(appParams) do indexByKey[p.key] = index end

local links = {}        -- [parameter index] = control id
local pairs14 = {}      -- [parameter index] = true for a link that takes a 14-bit pair
local learning = 0      -- the parameter waiting for a controller (0: none)
-- A link just learned from a controller 1..31 alone, which its pair's
-- report may still make a pair: { index, control, channel, untilTime }.
local pairWatch = nil

local function send(text)
  if kvfGUICommunicationInterface and kvfGUICommunicationInterface.send then
    kvfGUICommunicationInterface.send(text)
  end
end

local function map()
  if not synth.midiMapController and synth.enableMIDILinks then synth.enableMIDILinks() end
  return synth.midiMapController
end

-- The link's table: the plain value of each of the 128 controller
-- positions, the whole range from the lowest to the highest, with the host
-- position of each and how values between them go; worked out once per
-- parameter, since a state load ties every link again (the map copies the
-- tables).
local linkTables = {}
local function linkOptions(p, pair)
  local t = linkTables[p]
  if not t then
    local values, positions = {}, {}
    for k = 0, 127 do
      values[k + 1] = params.fromNormal(p, k / 127)
      positions[k + 1] = params.toNormal(p, values[k + 1])
    end
    local between = 'linear'
    if params.isDiscrete(p) then
      between = 'nearest'
    elseif p.kind == 'exponential' then
      between = 'geometric'
    end
    t = { values = values, positions = positions, between = between }
    linkTables[p] = t
  end
  return t.values, { pair = pair, between = t.between, positions = t.positions }
end

local function controlsOf(index)
  local control = links[index]
  if not control then return nil end
  return control, pairs14[index] and control + PAIR_LSB or nil
end

function state.linksMessage()
  local parts = { 'midi links' }
  for index = 1, #appParams do
    local control, lsb = controlsOf(index)
    if control then parts[#parts + 1] = index .. ':' .. control .. (lsb and ('/' .. lsb) or '') end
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
  pairs14[index] = nil
end

local function setLearning(index)
  learning = index
  pairWatch = nil
  local m = map()
  if m then m:SetLearning(index ~= 0) end
end

-- Ties the control (with its 14-bit pair when `pair` is true) to the
-- parameter: whatever either was tied to before goes, and so does a link
-- that takes the pair's LSB or whose pair's LSB this control is. False for
-- a control that learning never takes, or a pair for a control outside
-- 1..31.
function state.tie(index, control, pair)
  local m = map()
  if not (m and appParams[index] and type(control) == 'number' and control >= 0 and control < CONTROL_COUNT
          and m:IsLearnable(control)) then
    return false
  end
  pair = pair and true or false
  if pair and not (control >= PAIR_FIRST and control <= PAIR_LAST) then return false end
  untie(index)
  local lsb = pair and control + PAIR_LSB or nil
  local current = state.links()
  for other in pairs(current) do
    local c, otherLsb = controlsOf(other)
    if c == control or c == lsb or otherLsb == control then untie(other) end
  end
  local values, options = linkOptions(appParams[index], pair)
  m:Add(control, nil, index, values, options)
  links[index] = control
  pairs14[index] = pair or nil
  return true
end

-- [index] = control id, and [index] = true in the second table for a pair.
function state.links()
  local copy, pairCopy = {}, {}
  for index, control in pairs(links) do
    copy[index] = control
    pairCopy[index] = pairs14[index]
  end
  return copy, pairCopy
end

-- The lines the host's state gets.
function state.lines()
  local lines = {}
  local scale = host and host.editorScale and host.editorScale() or 100
  if scale ~= 100 then lines[#lines + 1] = 'editor_scale=' .. scale end
  for index, p in ipairs(appParams) do
    if links[index] then
      lines[#lines + 1] = 'midi_link=' .. p.key .. ' ' .. links[index]
      if pairs14[index] then lines[#lines + 1] = 'midi_link_fine=' .. p.key end
    end
  end
  return table.concat(lines, '\n')
end

-- A state's lines: the size and the links it names, no others.
function state.restore(text)
  if type(text) ~= 'string' then return end
  for index in pairs(state.links()) do untie(index) end
  setLearning(0)
  local scale = 100
  local named, fine = {}, {}
  for line in text:gmatch('[^\n]+') do
    local percent = line:match('^editor_scale=(%d+)%s*$')
    if percent then scale = tonumber(percent) end
    local key, control = line:match('^midi_link=([%w_]+) (%d+)%s*$')
    if key and indexByKey[key] then named[#named + 1] = { indexByKey[key], tonumber(control) } end
    local fineKey = line:match('^midi_link_fine=([%w_]+)%s*$')
    if fineKey and indexByKey[fineKey] then fine[indexByKey[fineKey]] = true end
  end
  -- In the order of the lines: of two links to one controller, the later
  -- stays.
  for _, link in ipairs(named) do state.tie(link[1], link[2], fine[link[1]]) end
  if host and host.setEditorScale then host.setEditorScale(scale) end
  tellEditor()
end

-- The editor's "midi ..." messages; true when the message was one.
function state.message(bytes)
  local verb, argument = bytes:match('^midi (%a+) ?(.*)$')
  if not verb then return false end
  local index = tonumber(argument)
  if verb == 'learn' and index and appParams[index] then
    synth.setDSPAtomicSlot(LEARN_SLOT, 0)
    setLearning(index)
  elseif verb == 'forget' and index then
    untie(index)
    if learning == index then setLearning(0) end
  elseif verb == 'cancel' then
    setLearning(0)
  end
  tellEditor()
  return true
end

-- The slot's report as control id, channel and whether it is a 14-bit
-- pair; nil when there is none.
local function readReport()
  local report = synth.getDSPAtomicSlot(LEARN_SLOT) or 0
  if not (report >= LEARN_PRESENT) then return nil end
  report = math.floor(report)
  return report % 256, math.floor(report / 65536) % 16, math.floor(report / LEARN_PAIR) % 2 == 1
end

-- The worker's pass: a controller moved while a parameter waits for one is
-- tied to it; a link just learned from a controller 1..31 becomes a pair
-- when its pair's report follows soon enough.
function state.idle()
  if learning ~= 0 then
    local control, channel, pair = readReport()
    if not control then return end
    -- Tied before learning stops: until then the controller moves no link,
    -- so the parameter it was tied to before keeps its value.
    local index = learning
    state.tie(index, control, pair)
    setLearning(0)
    if not pair and control >= PAIR_FIRST and control <= PAIR_LAST then
      pairWatch = { index = index, control = control, channel = channel,
                    untilTime = synth.timestamp() + PAIR_SECONDS }
    end
    tellEditor()
  elseif pairWatch then
    local watch = pairWatch
    local control, channel, pair = readReport()
    if links[watch.index] ~= watch.control or synth.timestamp() > watch.untilTime
       or (control and (control ~= watch.control or channel ~= watch.channel)) then
      pairWatch = nil
    elseif pair then
      pairWatch = nil
      state.tie(watch.index, watch.control, true)
      tellEditor()
    end
  end
end

return state
