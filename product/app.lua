-- The editor's panel: one labelled control per exported parameter, showing
-- its stored value. A vertical drag changes a value; a double click opens a
-- text field where Return sets the typed value and Escape cancels.
--
-- The controller works in the parameters' own units (plain values): a value
-- crosses to or from it as one, and only the bar and the drag use the 0..1
-- position of the value within its range.
appInfo = appInfo or require 'app_info'
local params = require 'params'
local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local COLUMNS = 3
local MARGIN = 10
local CELL_HEIGHT = 64
local LABEL_HEIGHT = 18
local DRAG_PIXELS = 200 -- a drag this long sweeps the whole range

local width, height = appInfo.defaultViewWidth or 760, appInfo.defaultViewHeight or 480
local values = {}       -- plain value per parameter index, as stored
local font
local drag              -- { index, y, normal } while a control is dragged

local function cellWidth()
  return math.floor((width - MARGIN * (COLUMNS + 1)) / COLUMNS)
end

local function cellRect(index)
  local column = (index - 1) % COLUMNS
  local row = math.floor((index - 1) / COLUMNS)
  local w = cellWidth()
  return MARGIN + column * (w + MARGIN), MARGIN + row * (CELL_HEIGHT + MARGIN), w, CELL_HEIGHT
end

local function valueRect(index)
  local x, y, w = cellRect(index)
  return x + 8, y + LABEL_HEIGHT + 14, w - 16, 20
end

local function controlAt(x, y)
  for index = 1, #appParams do
    local cx, cy, cw, ch = cellRect(index)
    if x >= cx and x < cx + cw and y >= cy and y < cy + ch then return index end
  end
end

local function plainValue(index)
  return values[index] or params.defaultValue(appParams[index])
end

local function redrawControl(index)
  local x, y, w, h = cellRect(index)
  platformGUI.redraw(x, y, w, h)
end

-- Reads the stored value back (as the storage keeps it) and shows it: the
-- controller tells the editor of no change the editor made itself.
local function readValue(index)
  values[index] = controller.getParameter(index)
  redrawControl(index)
end

local function change(index, plain)
  controller.beginParameterChange(index)
  controller.setParameter(index, plain)
  controller.endParameterChange(index)
  readValue(index)
end

-- The typed text as a plain value: a number in the parameter's own units,
-- or one of its labels.
local function typedValue(p, text)
  local labels = params.labels(p)
  if labels then
    for k, label in ipairs(labels) do
      if label:lower() == text:lower() then return k end
    end
  end
  local number = tonumber((text:gsub('^%s+', ''):match('^[-+]?[%d.]+[eE]?[-+]?%d*')))
  if number then return params.clampPlain(p, number) end
end

-- The text a field starts with: the label, or the number without its unit.
local function editText(p, plain)
  local labels = params.labels(p)
  if labels then return labels[params.clampPlain(p, plain)] end
  return (string.format('%.6g', plain):gsub(',', '.'))
end

local function editValue(index)
  local p = appParams[index]
  local x, y, w, h = valueRect(index)
  platformGUI.showTextField(x, y, w, h, index, editText(p, plainValue(index)), {
    -- The field draws caret and selection only; the panel draws its text.
    textChanged = function() redrawControl(index) end,
    endEdit = function(text)
      local plain = text and typedValue(p, text)
      if plain then change(index, plain) end
      redrawControl(index)
    end,
  }, 2)
  if font then platformGUI.setTextFieldFont(0, 0, 0, 0, font) end
  redrawControl(index)
end

-- What the control shows: the text being typed into its field, else its value.
local function shownText(index)
  if platformGUI.getTextFieldOwner() == index then
    return platformGUI.getTextFieldText() or ''
  end
  local p = appParams[index]
  return params.format(p, plainValue(index))
end

callbacks = callbacks or {}

function callbacks.getDefaultWindowSize()
  return width, height
end

function callbacks.windowSizeChanged(w, h)
  width, height = w, h
end

-- The controller is there: every control shows the stored value.
function callbacks.initParameters()
  for index = 1, #appParams do readValue(index) end
end

function callbacks.parameterChanged(index, value)
  if not appParams[index] then return end
  values[index] = value
  redrawControl(index)
end

function callbacks.onTimer()
  controller.syncParameters()
  controller.checkForIncomingMessages()
end

function callbacks.guiDidOpen()
  platformGUI.setTimerInterval(0.03)
  controller.syncParameters()
end

function callbacks.onMouseDown(x, y, button, clicks)
  local index = controlAt(x, y)
  if not index then return end
  if clicks == 2 then
    drag = nil
    editValue(index)
    return
  end
  local p = appParams[index]
  drag = { index = index, y = y, normal = params.toNormal(p, plainValue(index)) }
  controller.beginParameterChange(index)
end

function callbacks.onMouseDrag(x, y)
  if not drag then return end
  local p = appParams[drag.index]
  local normal = math.max(0, math.min(1, drag.normal + (drag.y - y) / DRAG_PIXELS))
  controller.setParameter(drag.index, params.fromNormal(p, normal))
  readValue(drag.index)
end

function callbacks.onMouseUp()
  if not drag then return end
  controller.endParameterChange(drag.index)
  drag = nil
end

function callbacks.onPaint()
  font = font or platformGUI.createFont(1, 0, 13)
  local list = { { 250, 0, 0, width, height, 40, 44, 52, 255 } }
  for index, p in ipairs(appParams) do
    local x, y, w, h = cellRect(index)
    local normal = params.toNormal(p, plainValue(index))
    local vx, vy, vw = valueRect(index)
    list[#list + 1] = { 250, x, y, w, h, 62, 68, 80, 255 }
    list[#list + 1] = { 250, x + 8, y + h - 10, math.floor((w - 16) * normal + 0.5), 4, 120, 190, 240, 255 }
    list[#list + 1] = { 410, x + 8, y + 4, w - 16, 200, 200, 200, 255, p.name, 1, font }
    list[#list + 1] = { 410, vx, vy, vw, 255, 255, 255, 255, shownText(index), 1, font }
  end
  return list
end
