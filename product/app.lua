-- The editor's panel: the parameters in sections by group (editor_layout),
-- a level meter with its clip lamp and the engine's load at the top, and a
-- picture of the resonator's body.
--
-- Gestures on a value tile: a vertical drag (200 pixels sweep the range;
-- with Shift held, 2000), the mouse wheel (a hundredth of the range a
-- notch, a thousandth with Shift; one step of a choice or whole number),
-- Ctrl-click (the default value), a double click (a text field in the unit
-- shown, which takes that unit or another typed with it; Return sets,
-- Escape cancels). A choice is set by a click on its label, or the wheel.
-- A click on the clip lamp puts it out. The host hears a change as one
-- begin/end gesture, and of a gesture that changes nothing it hears
-- nothing.
--
-- The sound menu at the top: a click on the name opens the list of sounds
-- (the factory's, then the player's own, each of those with a cross that
-- deletes it); the arrows step to the previous or next sound; Save asks for
-- a name and keeps the values as a sound of the player's own. The name
-- carries a '*' when a value differs from the sound as it was chosen. The
-- editor sets a chosen sound's values (sound_library); the controller
-- script keeps which sound they are (as it does for the host's state and
-- program changes), saves and deletes, and tells what it did.
--
-- The controller works in the parameters' own units (plain values): a value
-- crosses to or from it as one; bars, drags and wheel steps use the 0..1
-- position of the value within its range.
appInfo = appInfo or require 'app_info'
local params = require 'params'
local layout = require 'editor_layout'
local library = require 'sound_library'
local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local DRAG_PIXELS = 200       -- a drag this long sweeps the whole range
local FINE = 10               -- Shift makes drags and wheel steps this much finer
local WHEEL_STEP = 0.01       -- of the range, a wheel notch
-- The meter's scale in dB, how fast it falls back, and where the output
-- stage's soft clipper starts to bend (0.7, -3.1 dBFS).
local METER_FLOOR, METER_TOP = -60, 6
local METER_FALL = 24         -- dB per second
local CLIP_DB = 20 * math.log10(0.7)
local HELLO_SECONDS = 1       -- the controller sends meters while hellos come
-- The picture's axes: mode ratios 1..128 across, levels from a full shape
-- (0.5) down by PICTURE_DB; decays from 0.05 s (faint) to 10 s (bright),
-- as powers of ten.
local PICTURE_OCTAVES = 7
local PICTURE_DB = 48
local RING_SHORT, RING_LONG = math.log10(0.05), 1

local COLOURS = {
  background = { 30, 33, 40 }, strip = { 22, 24, 30 }, panel = { 42, 47, 56 }, tile = { 54, 60, 72 },
  accent = { 120, 190, 240 }, text = { 255, 255, 255 }, label = { 170, 176, 187 }, header = { 120, 190, 240 },
  segment = { 60, 66, 80 }, picture = { 24, 27, 33 }, grid = { 60, 66, 78 }, meterBack = { 16, 18, 22 },
  green = { 90, 200, 120 }, yellow = { 230, 200, 80 }, red = { 235, 70, 60 }, lampOff = { 70, 40, 40 },
}

local width, height = layout.width, layout.height
local widgets = layout.build(appParams)
local values = {}        -- plain value per parameter index, as stored
local fonts = {}
local drag               -- { widget, y, normal, fine, begun } while a tile is dragged
local editing            -- { index, text, unit } while a text field is open
local meter = { left = METER_FLOOR, right = METER_FLOOR, load = 0, clip = false, lastTime = nil,
                lastHello = nil }
-- The sounds as the controller lists them, the one chosen last (0: none)
-- and whether a value differs from it, the list while it is open, and the
-- last error with the time it came.
local sounds = { names = {}, factory = 0, current = 0, modified = false, name = '', open = false,
                 error = nil, errorTime = 0 }
local ERROR_SECONDS = 6
local MENU_ROW = 18
local SAVE_FIELD = 1000 -- the text field's owner while a name is typed
local body = { modes = nil, stale = true }

-- Parameters by key, for the widgets that draw from several (the body
-- picture); their converters give the module values the engine sees.
local indexByKey = {}
for index, p in ipairs(appParams) do indexByKey[p.key] = index end
local BODY_KEYS = { body = true, modes = true, position = true, decay = true, tone = true }

local function widgetOf(kind)
  for _, w in ipairs(widgets) do
    if w.kind == kind then return w end
  end
end

local tileOf = {}
for _, w in ipairs(widgets) do
  if w.index then tileOf[w.index] = w end
end

local function inside(r, x, y)
  return x >= r.x and x < r.x + r.w and y >= r.y and y < r.y + r.h
end

local function widgetAt(x, y)
  for i = #widgets, 1, -1 do
    local w = widgets[i]
    if w.kind ~= 'panel' and inside(w, x, y) then return w end
  end
end

local function redrawWidget(w)
  if w then platformGUI.redraw(w.x, w.y, w.w, w.h) end
end

local function plainValue(index)
  return values[index] or params.defaultValue(appParams[index])
end

-- The value the engine's resonator parameter of that name gets: from the
-- exported parameter that targets it (through its converter), or from the
-- parameters a derived value is computed from (appParams.derived).
local function moduleValue(parameter)
  for index, p in ipairs(appParams) do
    for _, target in ipairs(p.targets or { p.target }) do
      if target.module == 'resonator' and target.parameter == parameter then
        local plain = plainValue(index)
        return target.convert and target.convert(plain) or plain
      end
    end
  end
  for _, derived in ipairs(appParams.derived or {}) do
    if derived.module == 'resonator' and derived.parameter == parameter then
      local arguments = {}
      for k, key in ipairs(derived.keys) do arguments[k] = plainValue(indexByKey[key]) end
      return derived.convert(unpack(arguments))
    end
  end
  return nil
end

local function shown(index)
  values[index] = values[index] or params.defaultValue(appParams[index])
  redrawWidget(tileOf[index])
  if BODY_KEYS[appParams[index].key] then
    body.stale = true
    redrawWidget(widgetOf('bodyPicture'))
  end
end

-- Reads the stored value back (as the storage keeps it) and shows it: the
-- controller tells the editor of no change the editor made itself.
local function readValue(index)
  values[index] = controller.getParameter(index)
  shown(index)
end

-- Two plain values the host cannot tell apart: stored values are 32-bit
-- floats, so their positions in the range are compared, not the numbers.
local function same(p, a, b)
  return math.abs(params.toNormal(p, a) - params.toNormal(p, b)) < 1e-6
end

-- One edit as one gesture; nothing at all when it changes nothing.
local function change(index, plain)
  local p = appParams[index]
  plain = params.clampPlain(p, plain)
  if same(p, plain, plainValue(index)) then return end
  controller.beginParameterChange(index)
  controller.setParameter(index, plain)
  controller.endParameterChange(index)
  readValue(index)
end

-- A value moved by a step of the wheel: one label or whole number, else a
-- share of the range.
local function stepped(p, plain, steps, fine)
  if params.isDiscrete(p) then return plain + steps end
  local normal = params.toNormal(p, plain) + steps * WHEEL_STEP / (fine and FINE or 1)
  return params.fromNormal(p, math.max(0, math.min(1, normal)))
end

-- ---------------------------------------------------------------- text field

local function valueRect(w)
  return w.x + 8, w.y + 26, w.w - 16, 22
end

local function editValue(index)
  local p, w = appParams[index], tileOf[index]
  local plain = plainValue(index)
  local text = params.editText(p, plain)
  editing = { index = index, text = text, unit = params.shownUnit(p, plain) }
  local x, y, fw, fh = valueRect(w)
  platformGUI.showTextField(x, y, fw, fh, index, text, {
    -- The field draws caret and selection only; the panel draws its text.
    textChanged = function() redrawWidget(w) end,
    endEdit = function(typed)
      local opened = editing
      editing = nil
      if typed and opened and typed ~= opened.text then
        local value = params.parse(p, typed, opened.unit)
        if value then change(index, value) end
      end
      redrawWidget(w)
    end,
  }, 2)
  if fonts.value then platformGUI.setTextFieldFont(0, 0, 0, 0, fonts.value) end
  redrawWidget(w)
end

-- What a tile shows: the text being typed into its field, else its value.
local function shownText(index)
  if platformGUI.getTextFieldOwner() == index then
    return platformGUI.getTextFieldText() or ''
  end
  return params.format(appParams[index], plainValue(index))
end

-- ---------------------------------------------------------------- drawing

local function fill(list, x, y, w, h, colour, alpha, corner)
  if corner then
    list[#list + 1] = { 260, x, y, w, h, colour[1], colour[2], colour[3], alpha or 255, corner }
  else
    list[#list + 1] = { 250, x, y, w, h, colour[1], colour[2], colour[3], alpha or 255 }
  end
end

local function text(list, x, y, w, colour, value, justification, font)
  list[#list + 1] = { 410, x, y, w, colour[1], colour[2], colour[3], 255, value, justification or 1, font }
end

local function line(list, x1, y1, x2, y2, colour, alpha, thickness)
  list[#list + 1] = { 100, x1, y1, x2, y2, colour[1], colour[2], colour[3], alpha or 255, thickness or 1 }
end

-- The modes of the body as the engine builds them (modal.bodyModes), at
-- middle C; nil where the engine offers no such query.
local function bodyModes()
  if body.stale then
    body.stale = false
    body.modes = nil
    if modal and modal.bodyModes then
      local type, quality = moduleValue('type_a'), moduleValue('quality_a')
      local position, decay, tone = moduleValue('exci_x_a'), moduleValue('decay_a'), moduleValue('tone_a')
      if type and quality and position and decay and tone then
        body.modes = modal.bodyModes(type, quality, position, decay, tone)
      end
    end
  end
  return body.modes
end

local paint = {}

function paint.panel(list, w)
  fill(list, w.x, w.y, w.w, w.h, COLOURS.panel, 255, 6)
end

function paint.header(list, w)
  text(list, w.x, w.y + 2, w.w, COLOURS.header, w.text:upper(), 1, fonts.header)
end

function paint.title(list, w)
  text(list, w.x, w.y + 12, w.w, COLOURS.text, appInfo.name, 1, fonts.title)
end

function paint.tile(list, w)
  local p = appParams[w.index]
  local normal = params.toNormal(p, plainValue(w.index))
  fill(list, w.x, w.y, w.w, w.h, COLOURS.tile, 255, 4)
  text(list, w.x + 8, w.y + 6, w.w - 16, COLOURS.label, p.name, 1, fonts.label)
  local vx, vy, vw = valueRect(w)
  text(list, vx, vy + 2, vw, COLOURS.text, shownText(w.index), 1, fonts.value)
  -- The bar: from the middle of a range that has 0 there, else from its
  -- bottom.
  local low, high = params.range(p)
  local barX, barW, barY = w.x + 8, w.w - 16, w.y + w.h - 8
  fill(list, barX, barY, barW, 3, COLOURS.background)
  local from = 0
  if low < 0 and low == -high then from = 0.5 end
  local a, b = math.min(from, normal), math.max(from, normal)
  fill(list, barX + math.floor(barW * a + 0.5), barY, math.max(1, math.floor(barW * (b - a) + 0.5)), 3,
       COLOURS.accent)
end

function paint.choice(list, w)
  local p = appParams[w.index]
  local selected = params.clampPlain(p, plainValue(w.index))
  text(list, w.x, w.y + 6, 60, COLOURS.label, p.name, 1, fonts.label)
  for k, label in ipairs(params.labels(p)) do
    local s = w.segments[k]
    local on = k == selected
    fill(list, s.x, s.y, s.w, s.h, on and COLOURS.accent or COLOURS.segment, 255, 4)
    text(list, s.x, s.y + 6, s.w, on and COLOURS.strip or COLOURS.text, label, 2, fonts.label)
  end
end

function paint.bodyPicture(list, w)
  fill(list, w.x, w.y, w.w, w.h, COLOURS.picture, 255, 4)
  local left, right, top, bottom = w.x + 10, w.x + w.w - 10, w.y + 22, w.y + w.h - 18
  local function xOf(ratio)
    return left + (right - left) * math.log(ratio) / math.log(2) / PICTURE_OCTAVES
  end
  for octave = 0, PICTURE_OCTAVES do
    local x = math.floor(xOf(2 ^ octave) + 0.5)
    line(list, x, top, x, bottom, COLOURS.grid, 255, 1)
    text(list, x - 20, bottom + 2, 40, COLOURS.label, 'x' .. (2 ^ octave), 2, fonts.small)
  end
  text(list, w.x + 10, w.y + 4, w.w - 20, COLOURS.label,
       'Modes at middle C: height = level at Position, brightness = how long each rings', 1, fonts.small)
  local modes = bodyModes()
  if not modes then return end
  for _, mode in ipairs(modes) do
    if mode.ratio >= 1 and mode.ratio <= 2 ^ PICTURE_OCTAVES then
      local db = 20 * math.log10(math.max(mode.level, 1e-9) / 0.5)
      local share = math.max(0, math.min(1, 1 + db / PICTURE_DB))
      local ring = math.max(0, math.min(1, (math.log10(mode.seconds) - RING_SHORT) / (RING_LONG - RING_SHORT)))
      local x = math.floor(xOf(mode.ratio) + 0.5)
      local y = bottom - math.max(2, math.floor((bottom - top) * share + 0.5))
      line(list, x, bottom, x, y, COLOURS.accent, math.floor(40 + 215 * ring + 0.5), 2)
    end
  end
end

local function meterX(w, db)
  local share = (math.max(METER_FLOOR, math.min(METER_TOP, db)) - METER_FLOOR) / (METER_TOP - METER_FLOOR)
  return w.x + math.floor((w.w - 28) * share + 0.5)
end

function paint.meter(list, w)
  text(list, w.x + w.w - 24, w.y + 9, 24, COLOURS.label, 'L', 1, fonts.small)
  text(list, w.x + w.w - 24, w.y + 23, 24, COLOURS.label, 'R', 1, fonts.small)
  local clipX = meterX(w, CLIP_DB)
  for row, db in ipairs({ meter.left, meter.right }) do
    local y = w.y + 10 + (row - 1) * 14
    fill(list, w.x, y, w.w - 28, 10, COLOURS.meterBack)
    local x = meterX(w, db)
    local yellowX = meterX(w, -12)
    if x > w.x then fill(list, w.x, y, math.min(x, yellowX) - w.x, 10, COLOURS.green) end
    if x > yellowX then fill(list, yellowX, y, math.min(x, clipX) - yellowX, 10, COLOURS.yellow) end
    if x > clipX then fill(list, clipX, y, x - clipX, 10, COLOURS.red) end
  end
  line(list, clipX, w.y + 8, clipX, w.y + 36, COLOURS.label, 255, 1)
end

function paint.clipLamp(list, w)
  fill(list, w.x + 4, w.y + 10, w.w - 8, 24, meter.clip and COLOURS.red or COLOURS.lampOff, 255, 5)
  text(list, w.x + 4, w.y + 15, w.w - 8, meter.clip and COLOURS.text or COLOURS.label, 'CLIP', 2, fonts.small)
end

function paint.load(list, w)
  text(list, w.x, w.y + 8, w.w, COLOURS.label, 'Load', 1, fonts.small)
  text(list, w.x, w.y + 22, w.w, COLOURS.text, string.format('%d %%', math.floor(meter.load * 100 + 0.5)), 1,
       fonts.label)
end

-- The parts of the sound menu's slot: previous, name, next, save.
local function soundParts(w)
  local arrow, save = 24, 52
  return {
    previous = { x = w.x, y = w.y + 9, w = arrow, h = 26 },
    name = { x = w.x + arrow + 4, y = w.y + 9, w = w.w - 2 * arrow - save - 16, h = 26 },
    next = { x = w.x + w.w - arrow - save - 8, y = w.y + 9, w = arrow, h = 26 },
    save = { x = w.x + w.w - save, y = w.y + 9, w = save, h = 26 },
  }
end

-- The open list: one row a sound in as many columns as the window's height
-- needs, below the name; a player's sound has its delete cross at the
-- right of its row.
local function menuRows()
  local w = widgetOf('soundMenu')
  local parts = soundParts(w)
  local perColumn = math.max(1, math.floor((height - layout.topHeight - 16) / MENU_ROW))
  local columnW = 210
  local rows = {}
  for k, name in ipairs(sounds.names) do
    local column, row = math.floor((k - 1) / perColumn), (k - 1) % perColumn
    rows[k] = { x = parts.name.x + column * columnW, y = layout.topHeight + 4 + row * MENU_ROW, w = columnW,
                h = MENU_ROW, name = name, user = k > sounds.factory }
  end
  return rows
end

local function menuBox(rows)
  local x1, y1, x2, y2 = math.huge, math.huge, 0, 0
  for _, r in ipairs(rows) do
    x1, y1 = math.min(x1, r.x), math.min(y1, r.y)
    x2, y2 = math.max(x2, r.x + r.w), math.max(y2, r.y + r.h)
  end
  if x1 == math.huge then return nil end
  return { x = x1 - 4, y = y1 - 4, w = x2 - x1 + 8, h = y2 - y1 + 8 }
end

local function redrawAll() platformGUI.redraw(0, 0, width, height) end

local function showError(message)
  sounds.error, sounds.errorTime = message, timestamp()
  redrawWidget(widgetOf('soundMenu'))
end

-- Entry `index` of the list: its values set here, through the editor's
-- parameter controller (a gesture a value that changes, so that the host
-- records the choice and can undo it), then the controller script told
-- which sound they are.
local function chooseSound(index)
  local name = sounds.names[index]
  if not name then return end
  sounds.error = nil
  local _, sound = library.find(library.allSounds(), name)
  if not sound then
    showError('"' .. name .. '" is gone')
    return
  end
  local soundValues, message = library.soundValues(sound)
  if not soundValues then
    showError(message)
    return
  end
  library.apply(soundValues, controller, true)
  for i = 1, #appParams do readValue(i) end
  controller.send('sound chosen ' .. index .. ' ' .. name)
end

function paint.soundMenu(list, w)
  local parts = soundParts(w)
  for _, key in ipairs({ 'previous', 'next', 'save' }) do
    local r = parts[key]
    fill(list, r.x, r.y, r.w, r.h, COLOURS.segment, 255, 4)
  end
  text(list, parts.previous.x, parts.previous.y + 6, parts.previous.w, COLOURS.text, '<', 2, fonts.label)
  text(list, parts.next.x, parts.next.y + 6, parts.next.w, COLOURS.text, '>', 2, fonts.label)
  text(list, parts.save.x, parts.save.y + 6, parts.save.w, COLOURS.text, 'Save', 2, fonts.label)
  local r = parts.name
  fill(list, r.x, r.y, r.w, r.h, COLOURS.tile, 255, 4)
  local shownName
  if platformGUI.getTextFieldOwner() == SAVE_FIELD then
    shownName = platformGUI.getTextFieldText() or ''
  elseif sounds.error and timestamp() - sounds.errorTime < ERROR_SECONDS then
    text(list, r.x + 8, r.y + 6, r.w - 16, COLOURS.red, sounds.error, 1, fonts.small)
    return
  else
    shownName = sounds.name ~= '' and (sounds.name .. (sounds.modified and ' *' or '')) or 'No sound chosen'
  end
  text(list, r.x + 8, r.y + 5, r.w - 28, COLOURS.text, shownName, 1, fonts.label)
  text(list, r.x + r.w - 18, r.y + 5, 12, COLOURS.label, 'v', 2, fonts.label)
end

local function paintMenu(list)
  local rows = menuRows()
  local box = menuBox(rows)
  if not box then return end
  fill(list, box.x, box.y, box.w, box.h, COLOURS.strip, 245, 4)
  for k, r in ipairs(rows) do
    if k == sounds.current then fill(list, r.x, r.y, r.w - 4, r.h, COLOURS.segment, 255, 3) end
    if r.user and (k == sounds.factory + 1) then line(list, r.x, r.y, r.x + r.w - 8, r.y, COLOURS.grid, 255, 1) end
    text(list, r.x + 6, r.y + 3, r.w - 30, r.user and COLOURS.accent or COLOURS.text, r.name, 1, fonts.label)
    if r.user then text(list, r.x + r.w - 22, r.y + 3, 14, COLOURS.label, 'x', 2, fonts.label) end
  end
end

-- ---------------------------------------------------------------- input

local press = {}

function press.tile(w, x, y, clicks, shift, control)
  local p = appParams[w.index]
  if control then
    change(w.index, params.defaultValue(p))
  elseif clicks >= 2 and clicks % 2 == 0 then
    -- The toolkit counts quick clicks on from a double click: the fourth
    -- is the second of a new pair.
    editValue(w.index)
  else
    drag = { widget = w, y = y, normal = params.toNormal(p, plainValue(w.index)), fine = shift, begun = false }
  end
end

function press.choice(w, x, y, clicks, shift, control)
  local p = appParams[w.index]
  if control then
    change(w.index, params.defaultValue(p))
    return
  end
  for k, s in ipairs(w.segments) do
    if inside(s, x, y) then change(w.index, k) end
  end
end

function press.soundMenu(w, x, y)
  local parts = soundParts(w)
  if inside(parts.previous, x, y) then
    chooseSound(sounds.current > 1 and sounds.current - 1 or #sounds.names)
  elseif inside(parts.next, x, y) then
    chooseSound(sounds.current < #sounds.names and sounds.current + 1 or 1)
  elseif inside(parts.name, x, y) then
    sounds.open = not sounds.open
    redrawAll()
  elseif inside(parts.save, x, y) then
    local r = parts.name
    local proposal = sounds.current > sounds.factory and sounds.name or ''
    platformGUI.showTextField(r.x + 4, r.y + 2, r.w - 8, r.h - 4, SAVE_FIELD, proposal, {
      textChanged = function() redrawWidget(w) end,
      endEdit = function(typed)
        if typed and typed:match('%S') then controller.send('sound save ' .. typed) end
        redrawWidget(w)
      end,
    }, 2)
    redrawWidget(w)
  end
end

-- A click while the list is open: a row chooses its sound (its cross
-- deletes a sound of the player's own); anywhere else closes the list.
local function pressMenu(x, y)
  for k, r in ipairs(menuRows()) do
    if inside(r, x, y) then
      if r.user and x >= r.x + r.w - 26 then
        controller.send('sound delete ' .. k)
      else
        chooseSound(k)
      end
      break
    end
  end
  sounds.open = false
  redrawAll()
end

function press.clipLamp(w)
  meter.clip = false
  redrawWidget(w)
end

local function dragTo(y, fine)
  local w = drag.widget
  local p = appParams[w.index]
  if fine ~= drag.fine then
    -- Shift pressed or let go: the drag goes on from here at the new rate.
    drag.normal = params.toNormal(p, plainValue(w.index))
    drag.y, drag.fine = y, fine
  end
  local pixels = DRAG_PIXELS * (fine and FINE or 1)
  local normal = math.max(0, math.min(1, drag.normal + (drag.y - y) / pixels))
  local plain = params.fromNormal(p, normal)
  if same(p, plain, plainValue(w.index)) then return end
  if not drag.begun then
    drag.begun = true
    controller.beginParameterChange(w.index)
  end
  controller.setParameter(w.index, plain)
  readValue(w.index)
end

-- ---------------------------------------------------------------- messages

-- Meter messages of the controller script (editor_meters):
-- "meters <left peak> <right peak> <load> <clipped 0|1>".
local function meterMessage(bytes)
  local l, r, load, clipped = bytes:match('^meters (%S+) (%S+) (%S+) (%S+)$')
  l, r, load = tonumber(l), tonumber(r), tonumber(load)
  if not (l and r and load) then return end
  local function db(peak) return peak > 0 and 20 * math.log10(peak) or METER_FLOOR end
  meter.left = math.max(meter.left, db(l))
  meter.right = math.max(meter.right, db(r))
  meter.load = load
  if clipped == '1' then meter.clip = true end
  redrawWidget(widgetOf('meter'))
  redrawWidget(widgetOf('clipLamp'))
  redrawWidget(widgetOf('load'))
end

-- The meters fall back between messages, and the controller is told now and
-- then that the editor still shows them.
local function meterTick()
  local now = timestamp()
  if not meter.lastHello or now - meter.lastHello >= HELLO_SECONDS then
    meter.lastHello = now
    controller.send('meters on')
  end
  local dt = meter.lastTime and (now - meter.lastTime) or 0
  meter.lastTime = now
  if meter.left > METER_FLOOR or meter.right > METER_FLOOR then
    meter.left = math.max(METER_FLOOR, meter.left - METER_FALL * dt)
    meter.right = math.max(METER_FLOOR, meter.right - METER_FALL * dt)
    redrawWidget(widgetOf('meter'))
  end
end

-- ---------------------------------------------------------------- callbacks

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
  shown(index)
end

-- The controller's sound messages: "sounds F" then an entry a line (F of
-- them the factory's; program, kind, family, name and reason separated by
-- tabs), "sound current INDEX MODIFIED NAME", "sound error TEXT".
local function soundMessage(bytes)
  local factory, names = bytes:match('^sounds (%d+)\n?(.*)$')
  if factory then
    sounds.factory = tonumber(factory)
    sounds.names = {}
    for line in (names .. '\n'):gmatch('([^\n]*)\n') do
      -- program, kind, family, name, reason: the name is the fourth field
      local name = line:match('^[^\t]*\t[^\t]*\t[^\t]*\t([^\t]*)')
      if name then sounds.names[#sounds.names + 1] = name end
    end
    redrawAll()
    return
  end
  local index, modified, name = bytes:match('^sound current (%d+) ([01]) ?(.*)$')
  if index then
    sounds.current, sounds.modified, sounds.name = tonumber(index), modified == '1', name
    redrawWidget(widgetOf('soundMenu'))
    return
  end
  local message = bytes:match('^sound error (.*)$')
  if message then showError(message) end
end

function callbacks.dispatchGUIMessage(bytes)
  if type(bytes) ~= 'string' then return end
  if bytes:sub(1, 7) == 'meters ' then
    meterMessage(bytes)
  elseif bytes:sub(1, 5) == 'sound' then
    soundMessage(bytes)
  end
end

-- The meters fall first and take the new peaks after: a peak that came
-- after a long pause between ticks is shown, not dropped by the pause.
function callbacks.onTimer()
  controller.syncParameters()
  meterTick()
  if sounds.error and timestamp() - sounds.errorTime >= ERROR_SECONDS then
    sounds.error = nil
    redrawWidget(widgetOf('soundMenu'))
  end
  controller.checkForIncomingMessages()
end

function callbacks.guiDidOpen()
  platformGUI.setTimerInterval(0.03)
  controller.syncParameters()
  meter.lastHello = nil
  controller.send('sound list')
end

function callbacks.guiWillClose()
  controller.send('meters off')
end

function callbacks.onMouseDown(x, y, button, clicks, shift, control)
  -- A drag whose release never came still ends its gesture.
  if drag and drag.begun then controller.endParameterChange(drag.widget.index) end
  drag = nil
  if sounds.open then
    pressMenu(x, y)
    return
  end
  local w = widgetAt(x, y)
  if w and press[w.kind] then press[w.kind](w, x, y, clicks, shift, control) end
end

function callbacks.onMouseDrag(x, y, shift)
  if drag then dragTo(y, shift and true or false) end
end

function callbacks.onMouseUp()
  if drag and drag.begun then controller.endParameterChange(drag.widget.index) end
  drag = nil
end

function callbacks.onMouseWheel(x, y, wheelX, wheelY, _, shift)
  local w = widgetAt(x, y)
  if not (w and w.index) or drag or wheelY == 0 then return end
  local p = appParams[w.index]
  change(w.index, stepped(p, plainValue(w.index), wheelY > 0 and 1 or -1, shift))
end

function callbacks.onPaint()
  fonts.label = fonts.label or platformGUI.createFont(1, 0, 13)
  fonts.value = fonts.value or platformGUI.createFont(1, 1, 16)
  fonts.header = fonts.header or platformGUI.createFont(1, 1, 13)
  fonts.title = fonts.title or platformGUI.createFont(1, 1, 18)
  fonts.small = fonts.small or platformGUI.createFont(1, 0, 11)
  local list = {}
  fill(list, 0, 0, width, height, COLOURS.background)
  fill(list, 0, 0, width, layout.topHeight, COLOURS.strip)
  for _, w in ipairs(widgets) do
    if paint[w.kind] then paint[w.kind](list, w) end
  end
  if sounds.open then paintMenu(list) end
  return list
end
