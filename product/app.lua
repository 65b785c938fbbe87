-- The editor's panel: one labelled control per exported parameter, showing
-- the value the controller last reported. A vertical drag changes a value;
-- a double click opens a text field where Return sets the typed value and
-- Escape cancels.
appInfo = appInfo or require 'app_info'
local params = require 'params'
local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local COLUMNS = 3
local MARGIN = 10
local CELL_HEIGHT = 64
local LABEL_HEIGHT = 18
local DRAG_PIXELS = 200 -- a drag this long sweeps the whole range

local width, height = appInfo.defaultViewWidth or 760, appInfo.defaultViewHeight or 480
local values = {}       -- normalised value per parameter index
local font
local drag              -- { index, y, value } while a control is dragged

local function cellWidth()
  return math.floor((width - MARGIN * (COLUMNS + 1)) / COLUMNS)
end

local function cellRect(index)
  local column = (index - 1) % COLUMNS
  local row = math.floor((index - 1) / COLUMNS)
  local w = cellWidth()
  return MARGIN + column * (w + MARGIN), MARGIN + row * (CELL_HEIGHT + MARGIN), w, CELL_HEIGHT
end

local function controlAt(x, y)
  for index = 1, #appParams do
    local cx, cy, cw, ch = cellRect(index)
    if x >= cx and x < cx + cw and y >= cy and y < cy + ch then return index end
  end
end

local function valueText(index)
  local p = appParams[index]
  local normal = values[index] or params.toNormal(p, params.defaultValue(p))
  return params.format(p, params.fromNormal(p, normal))
end

local function redrawControl(index)
  local x, y, w, h = cellRect(index)
  platformGUI.redraw(x, y, w, h)
end

local function change(index, normal)
  normal = math.max(0, math.min(1, normal))
  controller.beginParameterChange(index)
  controller.setParameter(index, normal)
  controller.endParameterChange(index)
end

-- The typed text as a normalised value: a number in the parameter's own
-- units, or one of its labels.
local function typedValue(p, text)
  local labels = params.labels(p)
  if labels then
    for k, label in ipairs(labels) do
      if label:lower() == text:lower() then return params.toNormal(p, k) end
    end
  end
  local number = tonumber((text:gsub('^%s+', ''):match('^[-+]?[%d.]+[eE]?[-+]?%d*')))
  if number then return params.toNormal(p, number) end
end

local function editValue(index)
  local p = appParams[index]
  local x, y, w, h = cellRect(index)
  local plain = params.fromNormal(p, values[index] or params.toNormal(p, params.defaultValue(p)))
  platformGUI.showTextField(x + 8, y + LABEL_HEIGHT + 14, w - 16, 20, index, tostring(plain), {
    endEdit = function(text)
      if text then
        local normal = typedValue(p, text)
        if normal then change(index, normal) end
      end
      redrawControl(index)
    end,
  }, 2)
end

callbacks = callbacks or {}

function callbacks.getDefaultWindowSize()
  return width, height
end

function callbacks.windowSizeChanged(w, h)
  width, height = w, h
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
  drag = { index = index, y = y, value = values[index] or params.toNormal(p, params.defaultValue(p)) }
  controller.beginParameterChange(index)
end

function callbacks.onMouseDrag(x, y)
  if not drag then return end
  local normal = math.max(0, math.min(1, drag.value + (drag.y - y) / DRAG_PIXELS))
  controller.setParameter(drag.index, normal)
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
    local normal = values[index] or params.toNormal(p, params.defaultValue(p))
    list[#list + 1] = { 250, x, y, w, h, 62, 68, 80, 255 }
    list[#list + 1] = { 250, x + 8, y + h - 10, math.floor((w - 16) * normal + 0.5), 4, 120, 190, 240, 255 }
    list[#list + 1] = { 410, x + 8, y + 4, w - 16, 200, 200, 200, 255, p.name, 1, font }
    list[#list + 1] = { 410, x + 8, y + LABEL_HEIGHT + 14, w - 16, 255, 255, 255, 255, valueText(index), 1, font }
  end
  return list
end
