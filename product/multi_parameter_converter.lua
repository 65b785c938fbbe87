-- The engine side of the product's parameters, in the engine's script state
-- (the global multiParameterConverter). It keeps the plain value of every
-- exported parameter of each engine it serves and passes every value on to
-- the graph's module parameters that the parameter set names as its targets,
-- and to those of the set's derived targets (list.derived) that read it: a
-- derived target's convert takes the values of the parameters its keys name,
-- in that order. A target is a module name and parameter (its name or id),
-- with convert (the plain value to the module's; none: as it is), mode
-- ('position': sent as a controller position; else a plain value) and
-- atOnce (a plain value that the module takes without its glide: one that
-- a voice reads once per note, at its strike, so that the next note plays
-- it whether its voice rang or slept).
--
-- Values come one at a time or as a batch (a program's row, the values the
-- host moved before a block): each value's own targets are given in the
-- order the values come, then each derived target that one of them reads,
-- once, from the batch's values. A module parameter is sent only when the
-- value it gets differs from the one last sent to it (a derived target often
-- comes out as it was, its other keys deciding it), so that the engine does
-- the work of a change only for what changes. A value given again as it
-- is, whose targets hold what it gave them and whose targets no other
-- parameter sends to, is passed over whole: its converts would give what
-- they gave.
--
-- A program's sound can also be worked out ahead, off the audio thread
-- (planRow, in any script state): a row of every parameter's value gives
-- the value each target takes, in the order the plan's targets come
-- (targetSignature names them). The engine's host applies such a plan on
-- the audio thread by the converter's bindings (planLayoutForObject)
-- without a call into the script, and hands the converter the plan later
-- (adoptPlanForObject), which then holds what a batch of that row would
-- have left.
--
-- An engine is identified by the light userdata the engine hands over. The
-- engine's script state runs with its garbage collector stopped, and values
-- are set on the audio thread: setting values allocates nothing (every
-- field a value is set in exists from the binding on).
local params = require 'params'

local M = {}

local converters = {} -- engine -> converter

-- The targets of a parameter description: target = {...} or targets = {{...}, ...}.
local function targetsOf(p)
  if p.targets then return p.targets end
  if p.target then return { p.target } end
  return {}
end

-- A binding is a list (its fields by number, so that a block of values
-- touches few places in memory: the values come to the audio thread
-- seldom, long after the last time): the module slot, the parameter id,
-- the convert function (false: the value as it is), the engine function
-- that sends, the value last sent (false: none yet), whether another
-- binding sends to the same module parameter (then it is always sent),
-- whether the derived target waits for applyMarked, and a derived target's
-- key indices.
local SLOT, ID, CONVERT, SEND, SENT, SHARED, MARKED, KEYS = 1, 2, 3, 4, 5, 6, 7, 8

-- At most eight keys per derived target: the values are passed as
-- arguments, so that applying one allocates nothing.
local MAX_DERIVED_KEYS = 8

-- Sends x unless the module parameter holds it from the last send.
local function send(binding, x)
  if binding[SHARED] or x ~= binding[SENT] then
    binding[SENT] = x
    binding[SEND](binding[SLOT], binding[ID], x)
  end
end

-- A derived binding's value from the values v.
local function derivedValue(v, binding)
  return binding[CONVERT](v[binding[KEYS]], v[binding[KEYS + 1]], v[binding[KEYS + 2]],
                          v[binding[KEYS + 3]], v[binding[KEYS + 4]], v[binding[KEYS + 5]],
                          v[binding[KEYS + 6]], v[binding[KEYS + 7]])
end

local function applyDerived(v, binding)
  send(binding, derivedValue(v, binding))
end

-- The parameter's own targets. The sends are written out here and in
-- applyMarked rather than calling send: a program's row runs this for
-- every value it changes, on the audio thread, and each call of a script
-- function costs as much as the send's comparison.
local function applyOwn(converter, index)
  local bindings = converter.bindings[index]
  local value = converter.values[index]
  for k = 1, #bindings do
    local binding = bindings[k]
    local convert = binding[CONVERT]
    local x = value
    if convert then x = convert(value) end
    if binding[SHARED] or x ~= binding[SENT] then
      binding[SENT] = x
      binding[SEND](binding[SLOT], binding[ID], x)
    end
  end
end

-- A value of the parameter at index, limited as params.clampPlain limits
-- it: its own targets now, the derived targets that read it marked for
-- applyMarked.
local function limited(value, low, high, whole, default)
  if type(value) ~= 'number' then return default end
  if value ~= value or value < low then value = low elseif value > high then value = high end
  if whole then
    if value >= 0 then value = math.floor(value + 0.5) else value = -math.floor(-value + 0.5) end
    if value < low then value = low elseif value > high then value = high end
  end
  return value
end

local function set(converter, index, value)
  local low = converter.low[index]
  if not low then return end
  value = limited(value, low, converter.high[index], converter.whole[index], converter.default[index])
  local settled = converter.settled
  if value == converter.values[index] and settled[index] then return end
  converter.values[index] = value
  if not converter.engine then return end
  applyOwn(converter, index)
  settled[index] = converter.alone[index]
  local derived = converter.derived[index]
  local marked = converter.marked
  for k = 1, #derived do
    local binding = derived[k]
    if not binding[MARKED] then
      binding[MARKED] = true
      local n = converter.markedCount + 1
      converter.markedCount = n
      marked[n] = binding
    end
  end
end

-- The marked derived targets, each once, in the order they were marked.
local function applyMarked(converter)
  local marked, v = converter.marked, converter.values
  for k = 1, converter.markedCount do
    local binding = marked[k]
    binding[MARKED] = false
    local x = derivedValue(v, binding)
    if binding[SHARED] or x ~= binding[SENT] then
      binding[SENT] = x
      binding[SEND](binding[SLOT], binding[ID], x)
    end
  end
  converter.markedCount = 0
end

-- The engine binding of a target, or nil when the graph has no such module
-- parameter.
local function bind(engine, target)
  local slot = engine.getModuleIdFromName(target.module)
  local id = target.parameter
  if slot and type(id) == 'string' then id = engine.getParameterIdFromName(slot, id) end
  if slot and type(id) == 'number' then
    local sender = engine.setParameter
    if target.mode ~= 'position' then
      -- A value taken at once (a voice reads it at the strike) where the
      -- engine can send one so.
      sender = target.atOnce and engine.setDirectParameterAtOnce or engine.setDirectParameter
    end
    return { slot, id, target.convert or false, sender, false, false, false }
  end
end

-- Every target of the list in the order of a plan: each parameter's own
-- targets in the list's order, then the derived targets. Each entry: the
-- target, and the parameter's index (own) or nil (derived).
local function planTargets(list)
  local targets = {}
  for i, p in ipairs(list) do
    for _, target in ipairs(targetsOf(p)) do targets[#targets + 1] = { target, i } end
  end
  for _, target in ipairs(list.derived or {}) do targets[#targets + 1] = { target } end
  return targets
end

-- The names of a plan's targets, one line each: a plan made in one script
-- state fits the bindings of another when the texts are equal.
function M.targetSignature(list)
  local lines = {}
  for k, entry in ipairs(planTargets(list)) do
    local target = entry[1]
    lines[k] = table.concat({ tostring(entry[2] or 'derived'), tostring(target.module),
                              tostring(target.parameter), tostring(target.mode or ''),
                              table.concat(target.keys or {}, ',') }, ' ')
  end
  return table.concat(lines, '\n')
end

-- The plan of a row of every parameter's value: the values as the
-- converter keeps them (limited), then every target's value in the order
-- of targetSignature (0 for a derived target the converter does not
-- bind). nil when a value is not a number or a target's value is not one.
function M.planRow(list, row)
  local plan, values = {}, {}
  for i, p in ipairs(list) do
    if type(row[i]) ~= 'number' or row[i] ~= row[i] then return nil end
    local low, high = params.range(p)
    values[i] = limited(row[i], low, high, params.isDiscrete(p), params.defaultValue(p))
    plan[i] = values[i]
  end
  local indexByKey = {}
  for i, p in ipairs(list) do indexByKey[p.key] = i end
  for _, entry in ipairs(planTargets(list)) do
    local target, i = entry[1], entry[2]
    local x = 0
    if i then
      x = values[i]
      if target.convert then x = target.convert(x) end
    elseif #target.keys <= MAX_DERIVED_KEYS then
      local args, known = {}, true
      for k, key in ipairs(target.keys) do
        local index = indexByKey[key]
        known = known and index ~= nil
        args[k] = index and values[index]
      end
      if known then x = target.convert(args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8]) end
    end
    if type(x) ~= 'number' then return nil end
    plan[#plan + 1] = x
  end
  return plan
end

-- Makes the converter of an engine for the named parameter set.
function M.createConverterForObject(object, parameterSetName)
  local list = require(parameterSetName)
  -- settled[i]: value i reached its targets (own, and derived ones
  -- marked) and nothing sent to them since; alone[i]: none of those targets
  -- is shared with another binding.
  local converter = { list = list, values = {}, bindings = {}, derived = {}, engine = false,
                      marked = {}, markedCount = 0, settled = {}, alone = {},
                      low = {}, high = {}, whole = {}, default = {} }
  for i, p in ipairs(list) do
    converter.values[i] = params.defaultValue(p)
    converter.default[i] = params.defaultValue(p)
    converter.low[i], converter.high[i] = params.range(p)
    converter.whole[i] = params.isDiscrete(p)
    converter.settled[i] = false
    converter.alone[i] = false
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
  converter.markedCount = 0
  -- Every binding in the order of a plan's targets (false where the graph
  -- has no such module parameter).
  local planBindings = {}
  local indexByKey = {}
  for i, p in ipairs(converter.list) do
    indexByKey[p.key] = i
    local bindings = {}
    for _, target in ipairs(targetsOf(p)) do
      local binding = bind(engine, target)
      bindings[#bindings + 1] = binding
      planBindings[#planBindings + 1] = binding or false
    end
    converter.bindings[i] = bindings
    converter.derived[i] = {}
  end
  -- A key a derived target does not name reads the index past the list,
  -- which holds no value.
  local none = #converter.list + 1
  local derivedBindings = {}
  for _, target in ipairs(converter.list.derived or {}) do
    local binding = bind(engine, target)
    local indices, known = {}, true
    for k, key in ipairs(target.keys) do
      indices[k] = indexByKey[key]
      known = known and indices[k] ~= nil
    end
    if binding and known and #target.keys <= MAX_DERIVED_KEYS then
      for k = 1, MAX_DERIVED_KEYS do binding[KEYS + k - 1] = indices[k] or none end
      derivedBindings[#derivedBindings + 1] = binding
      for _, i in ipairs(indices) do
        table.insert(converter.derived[i], binding)
      end
      planBindings[#planBindings + 1] = binding
    else
      planBindings[#planBindings + 1] = false
    end
  end
  converter.planBindings = planBindings
  -- Room for every derived target in the marked list, and the bindings
  -- that share a module parameter found.
  converter.marked = {}
  for k = 1, #derivedBindings do converter.marked[k] = false end
  local byParameter = {}
  local function note(binding)
    local key = binding[SLOT] .. ':' .. binding[ID]
    if byParameter[key] then
      byParameter[key][SHARED] = true
      binding[SHARED] = true
    end
    byParameter[key] = binding
  end
  for i = 1, #converter.list do
    for _, binding in ipairs(converter.bindings[i]) do note(binding) end
  end
  for _, binding in ipairs(derivedBindings) do note(binding) end
  for i = 1, #converter.list do
    local alone = true
    for _, binding in ipairs(converter.bindings[i]) do alone = alone and not binding[SHARED] end
    for _, binding in ipairs(converter.derived[i]) do alone = alone and not binding[SHARED] end
    converter.alone[i] = alone
  end
  for i = 1, #converter.list do
    applyOwn(converter, i)
    converter.settled[i] = converter.alone[i]
  end
  for _, binding in ipairs(derivedBindings) do applyDerived(converter.values, binding) end
end

-- How the engine's host applies a plan by this converter's bindings: the
-- text of targetSignature, and for each of the plan's targets in its order
-- the module slot, the parameter id, the kind of send (0 a value, 1 a
-- position, 2 a value taken at once) and whether another binding sends to
-- the same module parameter (1) or the graph has none (slot -1); then the
-- list of the bindings, whose fifth field holds the value last sent (false:
-- none).
function M.planLayoutForObject(object)
  local converter = converters[object]
  if not converter or not converter.engine then return end
  local layout = {}
  for _, binding in ipairs(converter.planBindings) do
    if binding then
      layout[#layout + 1] = binding[SLOT]
      layout[#layout + 1] = binding[ID]
      local send, engine = binding[SEND], converter.engine
      layout[#layout + 1] = send == engine.setDirectParameter and 0
                            or (send == engine.setDirectParameterAtOnce and 2 or 1)
      layout[#layout + 1] = binding[SHARED] and 1 or 0
    else
      for _ = 1, 4 do layout[#layout + 1] = -1 end
    end
  end
  return M.targetSignature(converter.list), layout, converter.planBindings
end

-- A plan (planRow's list) that the engine's host applied by the bindings:
-- the values and the values last sent become the plan's, as a batch of its
-- row would have left them.
function M.adoptPlanForObject(object, plan)
  local converter = converters[object]
  if not converter then return end
  local values, settled, alone = converter.values, converter.settled, converter.alone
  local count = #converter.list
  for i = 1, count do
    values[i] = plan[i]
    settled[i] = alone[i]
  end
  local planBindings = converter.planBindings
  for k = 1, #planBindings do
    local binding = planBindings[k]
    if binding then binding[SENT] = plan[count + k] end
  end
end

-- The engine's module parameters were set by other means (a state text
-- loaded into the graph): every value is sent again when it is next given.
function M.forgetSentValuesForObject(object)
  local converter = converters[object]
  if not converter then return end
  for i = 1, #converter.list do
    converter.settled[i] = false
    local own, derived = converter.bindings[i], converter.derived[i]
    if own then for k = 1, #own do own[k][SENT] = false end end
    if derived then for k = 1, #derived do derived[k][SENT] = false end end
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
  set(converter, index, value)
  applyMarked(converter)
end

-- A batch of values: list holds count pairs (index, value), list[1] and
-- list[2] the first; the derived targets they read are applied once, after
-- every own target.
function M.setOldSchoolParametersForObject(object, list, count)
  local converter = converters[object]
  if not converter then return end
  for k = 1, count do
    set(converter, list[2 * k - 1], list[2 * k])
  end
  applyMarked(converter)
end

-- Module values the engine reports after each block and publishes as its
-- output values: {module, parameter, initial value} each.
function M.getRequiredOldSchoolStateFloatForObject(object)
  local converter = converters[object]
  return converter and converter.list.stateFloats or {}
end

return M
