-- Conversion between the host's normalised parameter values (0..1) and the
-- plain values the engine stores, for the plug-in's set-value and get-value
-- script states. Parameter indices count from 1.
local params = require 'params'

local converter = {}

local parameterList

function converter.parameters()
  if not parameterList then
    parameterList = require(appInfo.lowerCaseUnqualifiedName .. '_params')
  end
  return parameterList
end

function callbacks.initializeParameterConverter()
  converter.parameters()
end

function callbacks.fromNormal(index, normalized)
  local p = converter.parameters()[index]
  if not p then return 0 end
  return params.fromNormal(p, normalized)
end

function callbacks.toNormal(index, value)
  local p = converter.parameters()[index]
  if not p then return 0 end
  return params.toNormal(p, value)
end

return converter
