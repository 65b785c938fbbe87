-- The DSP controller's script: what the host learns about the parameters,
-- and the instrument's state for the host's chunks.
--
-- State text: the line "Zelphar 2 state 2", then one line key=value per
-- parameter (plain values, '.' as decimal separator). Restoring sets every
-- known key; parameters the text does not name return to their defaults;
-- unknown keys are ignored; a text without the first line changes nothing.
-- A state of version 1 (saved before Velocity, Pitch Env and a bright
-- Tone's Decay took their present meaning) has those values brought to the
-- present meaning first (the parameter set's upgradeVersion1).
local util = require 'util'
local params = require 'params'
local editorMeters = require 'editor_meters'

local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local STATE_HEADER = 'Zelphar 2 state'
local STATE_VERSION = 2

local indexByKey = {}
for i, p in ipairs(appParams) do indexByKey[p.key] = i end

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

function callbacks.getIndexedParameterLabels(index, maxLength)
  local p = appParams[index]
  if not p then return end
  local labels = params.labels(p)
  if not labels then return end
  local shown = {}
  for k, label in ipairs(labels) do shown[k] = util.truncate(label, tonumber(maxLength) or 8) end
  return unpack(shown)
end

function callbacks.saveState()
  local lines = { STATE_HEADER .. ' ' .. STATE_VERSION }
  for i, p in ipairs(appParams) do
    local value = synth.getParameter(i)
    if value then lines[#lines + 1] = p.key .. '=' .. util.numberToText(value) end
  end
  return table.concat(lines, '\n') .. '\n'
end

function callbacks.restoreState(text)
  if type(text) ~= 'string' then return end
  local lines = util.lines(text)
  local version = lines[1] and lines[1]:match('^' .. STATE_HEADER .. ' (%d+)%s*$')
  if not version then return end
  local byKey = {}
  for k = 2, #lines do
    local key, value = lines[k]:match('^([%w_]+)=(.*)$')
    if key and indexByKey[key] then byKey[key] = util.textToNumber(value) end
  end
  if tonumber(version) == 1 and appParams.upgradeVersion1 then appParams.upgradeVersion1(byKey) end
  for i, p in ipairs(appParams) do
    local value = byKey[p.key]
    if value == nil then value = params.defaultValue(p) end
    synth.setParameter(i, params.clampPlain(p, value))
  end
  if host and host.updateParameters then host.updateParameters() end
end

function callbacks.dispatchGUIMessage(bytes)
  editorMeters.message(bytes)
end

function callbacks.idle()
  editorMeters.idle()
end
