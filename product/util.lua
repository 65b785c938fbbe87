-- Small helpers shared by the instrument's scripts.
local util = {}

function util.clamp(x, low, high)
  if x ~= x then return low end -- NaN
  if x < low then return low end
  if x > high then return high end
  return x
end

-- Nearest integer, halves away from zero.
function util.round(x)
  if x >= 0 then return math.floor(x + 0.5) end
  return -math.floor(-x + 0.5)
end

-- The C library formats and reads numbers with the decimal separator of the
-- process locale; these two always write '.' and read either.
function util.numberToText(x)
  if x ~= x then return 'nan' end
  if x == math.huge then return 'inf' end
  if x == -math.huge then return '-inf' end
  if x == math.floor(x) and math.abs(x) < 1e15 then
    return string.format('%d', x)
  end
  return (string.format('%.9g', x):gsub(',', '.'))
end

function util.textToNumber(text)
  if type(text) ~= 'string' then return nil end
  text = util.trim(text)
  if not text:find('^[%d%.%-+eE]+$') then return nil end
  local value = tonumber(text)
  if value == nil and text:find('.', 1, true) then
    value = tonumber((text:gsub('%.', ',')))
  end
  return value
end

-- The text without the blanks (spaces, tabs, line ends) around it, in time
-- in proportion to its length. Each end's run of blanks is measured by one
-- pattern anchored where the run starts (the end's from the text
-- reversed), which the matcher takes in one pass; an unanchored pattern
-- ('%s+$', or '%S' searched for) would be tried at every blank, and '%s+$'
-- would scan the rest of the run from each, in time that grows with the
-- square of the run.
function util.trim(text)
  local _, lead = text:find('^%s*')
  local size = #text
  if lead == size then return '' end
  local last = size
  if text:find('^%s', size) then
    local _, trail = text:reverse():find('^%s*')
    last = size - trail
  end
  if lead == 0 and last == size then return text end
  return text:sub(lead + 1, last)
end

-- The lines of a text, without their line ends ("\n" or "\r\n").
function util.lines(text)
  local result = {}
  for line in (text .. '\n'):gmatch('([^\n]*)\n') do
    result[#result + 1] = (line:gsub('\r$', ''))
  end
  if result[#result] == '' then result[#result] = nil end
  return result
end

-- The text without its bytes of 128 and above.
function util.asciiOnly(text)
  return (text:gsub('[\128-\255]', ''))
end

-- At most n bytes of the text, never cutting a UTF-8 sequence in two.
function util.truncate(text, n)
  if #text <= n then return text end
  local cut = n
  while cut > 0 do
    local byte = text:byte(cut + 1)
    if not byte or byte < 0x80 or byte >= 0xC0 then break end
    cut = cut - 1
  end
  return text:sub(1, cut)
end

return util
