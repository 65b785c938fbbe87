-- The engine side of the product's parameters, in the engine's script state
-- (the global multiParameterConverter). It keeps the plain value of every
-- exported parameter of each engine it serves and passes every value on to
-- the graph's module parameters that the parameter set names as its targets,
-- and to those of the set's derived targets (list.derived) that read it: a
-- derived target's convert takes the values of the parameters its keys name,
-- in that order, and is applied again whenever one of them changes.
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

local function send(engine, binding, x)
  if binding.direct then
    engine.setDirectParameter(binding.slot, binding.id, x)
  else
    engine.setParameter(binding.slot, binding.id, x)
  end
end

-- At most four keys per derived target: the values are passed as arguments,
-- so that applying one allocates nothing.
local MAX_DERIVED_KEYS = 4

local function applyDerived(converter, binding)
  local v, k = converter.values, binding.indices
  send(converter.engine, binding, binding.convert(v[k[1]], v[k[2]], v[k[3]], v[k[4]]))
end

-- The parameter's own targets.
local function applyOwn(converter, index)
  local bindings = converter.bindings[index]
  local value = converter.values[index]
  for k = 1, #bindings do
    local binding = bindings[k]
    local x = value
    if binding.convert then x = binding.convert(value) end
    send(converter.engine, binding, x)
  end
end

local function apply(converter, index)
  if not converter.engine or not converter.bindings[index] then return end
  applyOwn(converter, index)
  local derived = converter.derived[index]
  if derived then
    for k = 1, #derived do applyDerived(converter, derived[k]) end
  end
end

-- The engine binding of a target, or nil when the graph has no such module
-- parameter.
local function bind(engine, target)
  local slot = engine.getModuleIdFromName(target.module)
  local id = target.parameter
  if slot and type(id) == 'string' then id = engine.getParameterIdFromName(slot, id) end
  if slot and type(id) == 'number' then
    return { slot = slot, id = id, convert = target.convert, direct = target.mode ~= 'position' }
  end
end

-- Makes the converter of an engine for the named parameter set.
function M.createConverterForObject(object, parameterSetName)
  local list = require(parameterSetName)
  local converter = { list = list, values = {}, bindings = {}, derived = {}, engine = nil }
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
  converter.derived = {}
  local indexByKey = {}
  for i, p in ipairs(converter.list) do
    indexByKey[p.key] = i
    local bindings = {}
    for _, target in ipairs(targetsOf(p)) do
      bindings[#bindings + 1] = bind(engine, target)
    end
    converter.bindings[i] = bindings
  end
  local derivedBindings = {}
  for _, target in ipairs(converter.list.derived or {}) do
    local binding = bind(engine, target)
    local indices, known = {}, true
    for k, key in ipairs(target.keys) do
      indices[k] = indexByKey[key]
      known = known and indices[k] ~= nil
    end
    if binding and known and #target.keys <= MAX_DERIVED_KEYS then
      binding.indices = indices
      derivedBindings[#derivedBindings + 1] = binding
      for _, i in ipairs(indices) do
        converter.derived[i] = converter.derived[i] or {}
        table.insert(converter.derived[i], binding)
      end
    end
  end
  for i = 1, #converter.list do applyOwn(converter, i) end
  for _, binding in ipairs(derivedBindings) do applyDerived(converter, binding) end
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
