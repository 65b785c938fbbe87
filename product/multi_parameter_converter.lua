-- The engine side of the product's parameters, in the engine's script state
-- (the global multiParameterConverter). It keeps the plain value of every
-- exported parameter of each engine it serves and passes every value on to
-- the graph's module parameters that the parameter set names as its targets.
--
-- An engine is identified by the light userdata the engine hands over. The
-- engine's script state runs with its garbage collector stopped, and values
-- are set on the audio thread: setting a value allocates nothing.
local params = require 'params'

local M = {}

local converters = {} -- engine -> converter

-- The targets of a parameter description: target = {...} or targets = {{...}, ...}.
local function targetsOf(p)
  if p.targets then return p.targets end
  if p.target then return { p.target } end
  return {}
end

local function apply(converter, index)
  local engine = converter.engine
  local bindings = converter.bindings[index]
  if not engine or not bindings then return end
  local value = converter.values[index]
  for k = 1, #bindings do
    local binding = bindings[k]
    local x = value
    if binding.convert then x = binding.convert(value) end
    if binding.direct then
      engine.setDirectParameter(binding.slot, binding.id, x)
    else
      engine.setParameter(binding.slot, binding.id, x)
    end
  end
end

-- Makes the converter of an engine for the named parameter set.
function M.createConverterForObject(object, parameterSetName)
  local list = require(parameterSetName)
  local converter = { list = list, values = {}, bindings = {}, engine = nil }
  for i, p in ipairs(list) do
    converter.values[i] = params.defaultValue(p)
  end
  converters[object] = converter
end

-- The engine's parameter object, after each (re)build of its graph: finds
-- the module parameters behind every exported parameter and gives them the
-- current values.
function M.initOldSchoolParametersForObject(object, engine)
  local converter = converters[object]
  if not converter then return end
  converter.engine = engine
  converter.bindings = {}
  for i, p in ipairs(converter.list) do
    local bindings = {}
    for _, target in ipairs(targetsOf(p)) do
      local slot = engine.getModuleIdFromName(target.module)
      local id = target.parameter
      if slot and type(id) == 'string' then id = engine.getParameterIdFromName(slot, id) end
      if slot and type(id) == 'number' then
        bindings[#bindings + 1] = {
          slot = slot, id = id, convert = target.convert, direct = target.mode ~= 'position',
        }
      end
    end
    converter.bindings[i] = bindings
    apply(converter, i)
  end
end

function M.getParameterCountForObject(object)
  local converter = converters[object]
  return converter and #converter.list or 0
end

function M.getExportedParameterCountForObject(object)
  return M.getParameterCountForObject(object)
end

function M.getOldSchoolParameterForObject(object, index)
  local converter = converters[object]
  return converter and converter.values[index] or 0
end

function M.setOldSchoolParameterForObject(object, index, value)
  local converter = converters[object]
  if not converter then return end
  local p = converter.list[index]
  if not p then return end
  converter.values[index] = params.clampPlain(p, value)
  apply(converter, index)
end

-- Module values the engine reports after each block and publishes as its
-- output values: {module, parameter, initial value} each.
function M.getRequiredOldSchoolStateFloatForObject(object)
  local converter = converters[object]
  return converter and converter.list.stateFloats or {}
end

return M
