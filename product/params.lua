-- Parameter descriptions and their values: conversion between the host's
-- normalised values (0..1) and the plain values the engine uses, and the
-- texts that show a value.
--
-- A description is a table with
--   key         stable name used in saved states
--   name, group display name and group; vstName, vstGroup replace them for
--               the host when given
--   shortName   name of at most 8 characters (else the name, cut)
--   description what it does, in one line of text (the editor's tooltip
--               shows it); every parameter has one
--   kind        'linear' (min..max, optional curve exponent), 'exponential'
--               (min..max, both above 0), 'integer' (whole numbers min..max),
--               'enum' (labels; plain values 1..#labels) or 'switch' (two
--               labels, Off and On unless given; plain values 1 and 2)
--   min, max, default   plain values (enum and switch: 1-based label index)
--   unit        'Hz', 's', 'dB', '%', 'st', 'ct', 'oct' or any text; none
--               when nil
--   scale       the number shown (and typed) is the plain value times this
--               (1 when nil): a fraction shown in '%' has scale 100
--   digits      decimals shown (else 2 below a magnitude of 10, 1 below 100,
--               none from 100 up)
--   minusInfinity  for 'dB': the minimum is shown as minus infinity
--   automatable false when the host must not automate it (default true)
--   since       the version of the state text that first holds it (1 when
--               nil): a text of an earlier version lacks it by right
--   olderValue  the value a text of an earlier version plays with, where
--               the default would change its sound (the default when nil)
--   inactive    where the value does nothing: { keys = the parameters it
--               hangs on, reason = a function of their plain values that
--               answers why (a phrase), or nil while it acts }; the
--               editor greys its tile or choice and its tooltip says why
local util = require 'util'

local params = {}

local robotoFormatting = false

-- Texts for the editor's typeface: a true minus sign and the infinity sign.
function params.useRobotoFormatting()
  robotoFormatting = true
end

function params.usesRobotoFormatting()
  return robotoFormatting
end

local MINUS = '\226\136\146'    -- U+2212
local INFINITY = '\226\136\158' -- U+221E

local SWITCH_LABELS = { 'Off', 'On' }

-- The labels of an enumerated parameter (shared tables: not to be changed);
-- nil for other kinds.
function params.labels(p)
  if p.kind == 'switch' then return p.labels or SWITCH_LABELS end
  if p.kind == 'enum' then return p.labels end
  return nil
end

function params.isSwitch(p)
  return p.kind == 'switch'
end

function params.range(p)
  local labels = params.labels(p)
  if labels then return 1, #labels end
  return p.min, p.max
end

-- Steps between the smallest and the largest value; 0 for a continuous one.
function params.stepCount(p)
  local labels = params.labels(p)
  if labels then return #labels - 1 end
  if p.kind == 'integer' then return p.max - p.min end
  return 0
end

function params.isDiscrete(p)
  return params.labels(p) ~= nil or p.kind == 'integer'
end

-- The value limited to the range (and made whole for discrete kinds).
function params.clampPlain(p, value)
  local low, high = params.range(p)
  if type(value) ~= 'number' then return params.defaultValue(p) end
  value = util.clamp(value, low, high)
  if params.isDiscrete(p) then value = util.clamp(util.round(value), low, high) end
  return value
end

function params.defaultValue(p)
  local low, high = params.range(p)
  local value = p.default
  if type(value) ~= 'number' then value = low end
  value = util.clamp(value, low, high)
  if params.isDiscrete(p) then value = util.round(value) end
  return value
end

function params.fromNormal(p, x)
  x = util.clamp(tonumber(x) or 0, 0, 1)
  local low, high = params.range(p)
  if params.isDiscrete(p) then
    return low + util.round(x * (high - low))
  end
  if p.kind == 'exponential' then
    return low * (high / low) ^ x
  end
  if p.curve then x = x ^ p.curve end
  return low + x * (high - low)
end

function params.toNormal(p, value)
  local low, high = params.range(p)
  if high == low then return 0 end
  value = params.clampPlain(p, tonumber(value) or low)
  if p.kind == 'exponential' then
    return math.log(value / low) / math.log(high / low)
  end
  local x = (value - low) / (high - low)
  if p.curve and not params.isDiscrete(p) then x = x ^ (1 / p.curve) end
  return x
end

local function fixed(value, digits)
  return (string.format('%.' .. digits .. 'f', value):gsub(',', '.'))
end

local function autoDigits(value)
  local size = math.abs(value)
  if size >= 100 then return 0 end
  if size >= 10 then return 1 end
  return 2
end

local function number(p, value)
  local digits = p.digits or autoDigits(value)
  local text = fixed(value, digits)
  if text:match('^%-0%.?0*$') then text = text:sub(2) end -- no "-0.00"
  if robotoFormatting and text:sub(1, 1) == '-' then text = MINUS .. text:sub(2) end
  return text
end

-- The value and its unit, as separate texts.
local function parts(p, value)
  local labels = params.labels(p)
  if labels then
    local index = params.clampPlain(p, value)
    return labels[index] or '', ''
  end
  local unit = p.unit
  if p.kind == 'integer' then return fixed(util.round(value), 0), unit or '' end
  value = value * (p.scale or 1)
  if unit == 'Hz' and math.abs(value) >= 1000 then
    return number(p, value / 1000), 'kHz'
  end
  if unit == 's' and math.abs(value) < 1 then
    return number({ digits = p.msDigits }, value * 1000), 'ms'
  end
  if unit == 'dB' and p.minusInfinity and value <= p.min then
    return (robotoFormatting and (MINUS .. INFINITY) or '-inf'), 'dB'
  end
  return number(p, value), unit or ''
end

-- The value with its unit, for the editor.
function params.format(p, value)
  local text, unit = parts(p, value)
  if unit ~= '' then text = text .. ' ' .. unit end
  return text
end

local function ascii(text)
  text = text:gsub(MINUS, '-'):gsub(INFINITY, 'inf')
  return util.asciiOnly(text)
end

-- The unit the value is shown in ('ms' for a time below a second, 'kHz'
-- from 1000 Hz up, the parameter's unit otherwise; '' for none).
function params.shownUnit(p, value)
  local _, unit = parts(p, value)
  return unit
end

-- The text a player's field opens with: the value and its unit as shown,
-- in ASCII, so that the field's text reads back as the value (params.parse).
function params.editText(p, value)
  local text, unit = parts(p, value)
  text, unit = ascii(text), ascii(unit)
  if unit ~= '' then return text .. ' ' .. unit end
  return text
end

-- The units a number may be typed in, per unit of the parameter, with what
-- one of them is in that unit (keys in lower case).
local UNIT_FACTORS = {
  s = { s = 1, ms = 0.001, sec = 1 },
  Hz = { hz = 1, khz = 1000 },
  dB = { db = 1 },
  st = { st = 1, ct = 0.01, oct = 12 },
  oct = { oct = 1, st = 1 / 12, ct = 1 / 1200 },
  ct = { ct = 1, st = 100, oct = 1200 },
}

local function unitFactor(p, unit)
  local family = UNIT_FACTORS[p.unit]
  if family then return family[unit:lower()] end
  if p.unit and unit:lower() == p.unit:lower() then return 1 end
end

-- The plain value of a typed text, or nil when the text is no value of the
-- parameter. A choice takes one of its labels (any case, or the start of
-- just one of them). A number takes the unit typed with it, one of the
-- units of its parameter's kind ("20 ms", "0.02 s", "1 oct" for semitones),
-- else `unit`, the unit the value was shown in when typing began (else the
-- parameter's own); '-inf' is the bottom of a decibel range that shows it.
-- ',' is read as the decimal point where no '.' is typed. The value is held
-- within the range.
function params.parse(p, text, unit)
  if type(p) ~= 'table' or type(text) ~= 'string' then return nil end
  text = util.trim(text:gsub(MINUS, '-'):gsub(INFINITY, 'inf'))
  local labels = params.labels(p)
  if labels then
    local lower, found = text:lower(), nil
    for k, label in ipairs(labels) do
      if label:lower() == lower then return k end
    end
    for k, label in ipairs(labels) do
      if lower ~= '' and label:lower():sub(1, #lower) == lower then
        if found then return nil end
        found = k
      end
    end
    return found
  end
  if p.unit == 'dB' and p.minusInfinity and text:lower():match('^%-inf%s*d?b?$') then
    return params.range(p)
  end
  local digits, typedUnit = text:match('^([-+]?%d*[.,]?%d*)%s*(.-)$')
  if not digits or not digits:find('%d') then return nil end
  local number = tonumber((digits:gsub(',', '.')))
  if not number then return nil end
  local factor = 1
  if p.kind ~= 'integer' or typedUnit ~= '' then
    local name = typedUnit ~= '' and typedUnit or unit or p.unit
    if name and name ~= '' then
      factor = unitFactor(p, name)
      if not factor then return nil end
    elseif typedUnit ~= '' then
      return nil
    end
  end
  return params.clampPlain(p, number * factor / (p.scale or 1))
end

-- The value as ASCII text of at most maxLength characters (the host's
-- parameter display): value and unit, else without the blank, else the
-- value alone, cut when even that is too long.
function params.formatAscii(p, value, maxLength)
  if type(p) ~= 'table' then return '' end
  value = tonumber(value) or params.defaultValue(p)
  maxLength = tonumber(maxLength) or 8
  local text, unit = parts(p, value)
  text, unit = ascii(text), ascii(unit)
  if unit ~= '' then
    local spaced = text .. ' ' .. unit
    if #spaced <= maxLength then return spaced end
    if #text + #unit <= maxLength then return text .. unit end
  end
  return text:sub(1, maxLength)
end

return params
