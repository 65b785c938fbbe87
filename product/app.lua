-- The editor's panel: the parameters in sections by group (editor_layout),
-- a level meter with its limit lamp and the engine's load at the top, and a
-- picture of the resonator's body.
--
-- Gestures on a value tile: a vertical drag (200 pixels sweep the range;
-- with Shift held, 2000), the mouse wheel (a hundredth of the range a
-- notch, a thousandth with Shift; one step of a choice or whole number),
-- Ctrl-click (the default value), a double click (a text field in the unit
-- shown, which takes that unit or another typed with it; Return sets,
-- Escape cancels). A choice is set by a click on its label, or the wheel.
-- A click on the limit lamp puts it out. The host hears a change as one
-- begin/end gesture, and of a gesture that changes nothing it hears
-- nothing.
--
-- The sound menu at the top: a click on the name opens the list of sounds
-- (editor_sound_menu: the factory's under their families' headings, then
-- the player's own, each of those with a cross that deletes it, and the
-- files that cannot be used, greyed with the reason), each row with its
-- program number. The list scrolls with the wheel, its scroll bar and the
-- keys (arrows, Page Up and Down, Home, End; Return chooses, Escape
-- closes), opens with the current sound in view, and asks the controller
-- for the folder's sounds as it opens. A deleted sound can be brought back
-- with the undo in the list's footer (or Ctrl+Z while the list is open).
-- The arrows beside the name step to the previous or next sound; Save asks
-- for a name and keeps the values it was opened on as a sound of the
-- player's own, and closes unsaved when anything else happens first (a
-- click elsewhere, another sound, a value that moves). The name carries a
-- '*' when a value differs from the sound as it was chosen. The editor
-- sets a chosen sound's values (sound_library); the controller script
-- keeps which sound they are (as it does for the host's state and program
-- changes), saves, deletes and brings back, and tells what it did.
--
-- Keys stay with the host (its transport, its shortcuts) unless the sound
-- list or a text field is open.
--
-- Resting the pointer about a second on a control shows its tooltip: a
-- parameter's name, what it does (its description in the parameter list),
-- its range, its default and the MIDI controller tied to it; on the picture
-- of the body, the mode under the pointer. A right-click on a parameter
-- offers to learn a MIDI controller for it or to forget it (editor_state in
-- the controller script keeps the links). The size button in the strip
-- chooses the editor's size (editorSize, kept in the host's state): the
-- script draws in the layout's units at every size.
--
-- The controller works in the parameters' own units (plain values): a value
-- crosses to or from it as one; bars, drags and wheel steps use the 0..1
-- position of the value within its range.
appInfo = appInfo or require 'app_info'
local params = require 'params'
local layout = require 'editor_layout'
local library = require 'sound_library'
local menu = require 'editor_sound_menu'
local appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')
local graph = require(appInfo.lowerCaseUnqualifiedName .. '_graph')

local DRAG_PIXELS = 200       -- a drag this long sweeps the whole range
local FINE = 10               -- Shift makes drags and wheel steps this much finer
local WHEEL_STEP = 0.01       -- of the range, a wheel notch
-- The meter's scale in dB, how fast it falls back, and where the output's
-- limiter holds the peaks (graph.LIMIT_DB: no peak passes it).
local METER_FLOOR, METER_TOP = -60, 6
local METER_FALL = 24         -- dB per second
local LIMIT_DB = graph.LIMIT_DB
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
  -- greyed: a name that cannot be chosen; reason: why, beside it, at 8.1 : 1
  -- against the list's colour and 4.6 : 1 against a highlighted row's.
  greyed = { 105, 110, 122 }, reason = { 170, 176, 187 }, green = { 90, 200, 120 }, yellow = { 230, 200, 80 }, red = { 235, 70, 60 }, lampOff = { 70, 40, 40 },
  -- Error text: 7.9 : 1 against the strip's colour, 4.9 : 1 against a tile's.
  errorText = { 255, 140, 130 }, tipBack = { 16, 18, 22 }, tipEdge = { 96, 168, 220 },
}
-- The sizes the editor offers, in percent of the layout's own.
local SIZES = { 75, 100, 125, 150, 200 }
local TIP_SECONDS = 1         -- the pointer rests this long before a tooltip shows
local MIDDLE_C = 261.6256

local width, height = layout.width, layout.height
local widgets = layout.build(appParams)
local values = {}        -- plain value per parameter index, as stored
local fonts = {}
local drag               -- { widget, y, normal, fine, begun } while a tile is dragged
local editing            -- { index, text, unit } while a text field is open
local meter = { left = METER_FLOOR, right = METER_FLOOR, load = 0, limited = false, lastTime = nil,
                lastHello = nil }
-- The sounds as the controller lists them (the list's state, `list`), the
-- one chosen last (0: none) and whether a value differs from it; whether
-- the list is open (and not yet moved in by the player), what the pointer
-- is over in it and a drag of its scroll bar; letters typed to find a
-- sound; the Save field's values while a name is typed; the last
-- sound deleted while it can be brought back, and a delete or a return
-- asked for and not yet seen in a list; the last error with the time it
-- came.
local sounds = { list = menu.new(), factory = 0, current = 0, modified = false, name = '', open = false,
                 settling = false, hover = nil, scrollDrag = nil, find = nil, saving = nil, undo = nil,
                 deleting = nil, restoring = nil, error = nil, errorTime = 0 }
local ERROR_SECONDS = 6
-- The pointer's last place and when it came there, the tooltip shown (its
-- rectangle and lines), an open popup (MIDI learn or the sizes), the
-- parameter waiting for a MIDI controller and the controllers tied to
-- parameters ([index] = the name the tooltip and the popup give it), as
-- the controller script tells them.
local pointer = nil
local tip = nil
local popup = nil
local midi = { learning = 0, links = {} }
local SAVE_FIELD = 1000 -- the text field's owner while a name is typed
local body = { modes = nil, stale = true }

-- Parameters by key, for the widgets that draw from several (the body
-- picture); their converters give the module values the engine sees.
local indexByKey = {}
for index, p in ipairs(appParams) do indexByKey[p.key] = index end
local BODY_KEYS = { body = true, modes = true, position = true, decay = true, tone = true, kettle = true,
                    tone_from = true }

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

-- Why a parameter does nothing with the values it hangs on (its
-- description's inactive: the keys it reads and a function of their values
-- that answers the reason, or nil while it acts); nil while it acts.
local function inactiveReason(index)
  local when = appParams[index].inactive
  if not when then return nil end
  local arguments = {}
  for k, key in ipairs(when.keys) do arguments[k] = plainValue(indexByKey[key]) end
  return when.reason(unpack(arguments))
end

local function shown(index)
  values[index] = values[index] or params.defaultValue(appParams[index])
  redrawWidget(tileOf[index])
  -- The tiles and choices that a value makes inactive or active again.
  local key = appParams[index].key
  for other, p in ipairs(appParams) do
    for _, k in ipairs(p.inactive and p.inactive.keys or {}) do
      if k == key then redrawWidget(tileOf[other]) end
    end
  end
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

-- Text on one line, cut with an ellipsis where it is wider than w.
local function textLine(list, x, y, w, colour, value, justification, font)
  list[#list + 1] = { 410, x, y, w, colour[1], colour[2], colour[3], 255, value, justification or 1, font,
                      nil, nil, nil, nil, nil, true }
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
        local k = graph.KETTLE_RATIOS
        body.modes = modal.bodyModes(type, quality, position, decay, tone, 0, k[1], k[2], k[3], k[4],
                                     moduleValue('tone_from_a') or 1)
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

-- A tile or a choice whose value does nothing with the others
-- (inactiveReason) shows its name, value and bar, or its labels, greyed; it
-- still takes edits, which act once the others let it.
function paint.tile(list, w)
  local p = appParams[w.index]
  local normal = params.toNormal(p, plainValue(w.index))
  local inactive = inactiveReason(w.index) ~= nil
  fill(list, w.x, w.y, w.w, w.h, COLOURS.tile, 255, 4)
  text(list, w.x + 8, w.y + 6, w.w - 16, inactive and COLOURS.greyed or COLOURS.label, p.name, 1, fonts.label)
  local vx, vy, vw = valueRect(w)
  text(list, vx, vy + 2, vw, inactive and COLOURS.greyed or COLOURS.text, shownText(w.index), 1, fonts.value)
  -- The bar: from the middle of a range that has 0 there, else from its
  -- bottom.
  local low, high = params.range(p)
  local barX, barW, barY = w.x + 8, w.w - 16, w.y + w.h - 8
  fill(list, barX, barY, barW, 3, COLOURS.background)
  local from = 0
  if low < 0 and low == -high then from = 0.5 end
  local a, b = math.min(from, normal), math.max(from, normal)
  fill(list, barX + math.floor(barW * a + 0.5), barY, math.max(1, math.floor(barW * (b - a) + 0.5)), 3,
       inactive and COLOURS.greyed or COLOURS.accent)
end

function paint.choice(list, w)
  local p = appParams[w.index]
  local selected = params.clampPlain(p, plainValue(w.index))
  local inactive = inactiveReason(w.index) ~= nil
  text(list, w.x, w.y + 6, 60, inactive and COLOURS.greyed or COLOURS.label, p.name, 1, fonts.label)
  for k, label in ipairs(params.labels(p)) do
    local s = w.segments[k]
    local on = k == selected
    local back, ink = COLOURS.segment, COLOURS.text
    if on then back, ink = COLOURS.accent, COLOURS.strip end
    if inactive then
      if on then back = COLOURS.greyed else ink = COLOURS.greyed end
    end
    fill(list, s.x, s.y, s.w, s.h, back, 255, 4)
    text(list, s.x, s.y + 6, s.w, ink, label, 2, fonts.label)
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
  local limitX = meterX(w, LIMIT_DB)
  local redX = meterX(w, LIMIT_DB - 1)
  for row, db in ipairs({ meter.left, meter.right }) do
    local y = w.y + 10 + (row - 1) * 14
    fill(list, w.x, y, w.w - 28, 10, COLOURS.meterBack)
    local x = meterX(w, db)
    local yellowX = meterX(w, -12)
    if x > w.x then fill(list, w.x, y, math.min(x, yellowX) - w.x, 10, COLOURS.green) end
    if x > yellowX then fill(list, yellowX, y, math.min(x, redX) - yellowX, 10, COLOURS.yellow) end
    if x > redX then fill(list, redX, y, x - redX, 10, COLOURS.red) end
  end
  line(list, limitX, w.y + 8, limitX, w.y + 36, COLOURS.label, 255, 1)
end

function paint.limitLamp(list, w)
  fill(list, w.x + 4, w.y + 10, w.w - 8, 24, meter.limited and COLOURS.red or COLOURS.lampOff, 255, 5)
  text(list, w.x + 4, w.y + 15, w.w - 8, meter.limited and COLOURS.text or COLOURS.label, 'LIMIT', 2, fonts.small)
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

local function redrawAll() platformGUI.redraw(0, 0, width, height) end

local function showError(message)
  redrawAll()
  sounds.error, sounds.errorTime = message, timestamp()
  redrawAll()
end

-- Where the open list lies now (editor_sound_menu).
local function menuFrame()
  return menu.frame(sounds.list, widgetOf('soundMenu'), width, height, layout.topHeight)
end

local function redrawMenu()
  local p = menuFrame().panel
  platformGUI.redraw(p.x, p.y, p.w, p.h)
end

local function storedValues()
  local result = {}
  for i = 1, #appParams do result[i] = controller.getParameter(i) end
  return result
end

-- The Save field closes unsaved (with the reason in red, when there is one).
local function closeSaveField(why)
  if not sounds.saving then return end
  sounds.saving = nil
  if platformGUI.getTextFieldOwner() == SAVE_FIELD then platformGUI.cancelTextField() end
  if why then showError(why) end
  redrawWidget(widgetOf('soundMenu'))
end

-- The keys stay with the editor while the list is open.
local function keepKeys(on)
  if platformGUI.keepKeys then platformGUI.keepKeys(on) end
end

local function closeMenu()
  if not sounds.open then return end
  sounds.open, sounds.hover, sounds.scrollDrag, sounds.find = false, nil, nil, nil
  keepKeys(false)
  redrawAll()
end

-- The current sound in the middle of the open list's view and under the
-- keys (else the first sound).
local function centreCurrent()
  local state = sounds.list
  local first = menu.ends(state)
  state.highlight = menu.choosable(state.entries[sounds.current]) and sounds.current or first
  menu.reveal(state, menuFrame(), state.highlight, true)
end

-- The list opens with the current sound in view, and the controller is
-- asked for the folder's sounds as they are now. Until the player moves in
-- the list (sounds.settling), a list or a current sound that comes after
-- it opened puts the current sound in view again.
local function openMenu()
  closeSaveField()
  sounds.open, sounds.settling = true, true
  keepKeys(true)
  centreCurrent()
  controller.send('sound list')
  redrawAll()
end

-- Entry `index` of the list: its values set here, through the editor's
-- parameter controller (a gesture a value that changes, so that the host
-- records the choice and can undo it), then the controller script told
-- which sound they are.
local function chooseSound(index)
  local entry = sounds.list.entries[index]
  if not menu.choosable(entry) then return end
  closeSaveField()
  if sounds.error then
    sounds.error = nil
    redrawAll()
  end
  local name = entry.name
  local _, sound = library.find(entry.kind == 'factory' and library.factory or library.allSounds(), name)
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

-- A sound of the player's deleted: the controller keeps it, and the list's
-- footer offers it back once a list comes without it.
local function deleteSound(index)
  local entry = sounds.list.entries[index]
  if not entry or entry.kind == 'factory' then return end
  sounds.deleting = entry.name
  controller.send('sound delete ' .. index)
end

local function undelete()
  if not sounds.undo then return end
  sounds.restoring, sounds.undo = sounds.undo, nil
  controller.send('sound undelete')
  redrawMenu()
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
  else
    shownName = sounds.name ~= '' and (sounds.name .. (sounds.modified and ' *' or '')) or 'No sound chosen'
  end
  textLine(list, r.x + 8, r.y + 5, r.w - 28, COLOURS.text, shownName, 1, fonts.label)
  text(list, r.x + r.w - 18, r.y + 5, 12, COLOURS.label, 'v', 2, fonts.label)
end

-- The last error, in an area of its own below the sound menu: as wide as
-- the text needs (the window's width at most), as many lines as it takes.
local ERROR_WIDTH = 560
local function errorArea()
  local slot = widgetOf('soundMenu')
  if not (sounds.error and fonts.label) then return nil end
  local w = math.min(ERROR_WIDTH, width - slot.x - 8)
  local textW, textH = platformGUI.measureText(sounds.error, w - 16, 1, fonts.label)
  local fits = math.min(w, math.ceil(textW or w) + 18)
  return { x = slot.x, y = layout.topHeight + 2, w = math.max(fits, slot.w), h = math.ceil(textH or 16) + 12 }
end

local function paintError(list)
  if not sounds.error or timestamp() - sounds.errorTime >= ERROR_SECONDS then return end
  local r = errorArea()
  if not r then return end
  fill(list, r.x, r.y, r.w, r.h, COLOURS.strip, 255, 4)
  fill(list, r.x, r.y, 3, r.h, COLOURS.errorText)
  text(list, r.x + 10, r.y + 6, r.w - 16, COLOURS.errorText, sounds.error, 1, fonts.label)
end

-- What the footer says: for an entry under the pointer or the keys that
-- cannot be used, why; else the letters typed to find a sound, or how many
-- sounds of each kind there are.
local function menuStatus(state)
  local h = state.entries[state.highlight]
  if h and not menu.choosable(h) then
    return '"' .. h.name .. '": ' .. (h.reason or 'cannot be used'), COLOURS.errorText
  end
  if sounds.find then
    local found = menu.findPrefix(state, sounds.find) ~= 0
    return 'Find: ' .. sounds.find .. (found and '' or ' (no such sound)'), COLOURS.label
  end
  local count = { factory = 0, user = 0, unreadable = 0 }
  for _, entry in ipairs(state.entries) do count[entry.kind] = count[entry.kind] + 1 end
  local words = count.factory .. ' factory sounds, ' .. count.user .. ' of yours'
  if count.unreadable > 0 then words = words .. ', ' .. count.unreadable .. ' that cannot be used' end
  return words, COLOURS.label
end

local function paintCross(list, r, colour)
  local cx, cy = r.x + math.floor(r.w / 2), r.y + math.floor(r.h / 2)
  line(list, cx - 4, cy - 4, cx + 4, cy + 4, colour, 255, 1.5)
  line(list, cx - 4, cy + 4, cx + 4, cy - 4, colour, 255, 1.5)
end

local function paintMenu(list)
  local state = sounds.list
  local frame = menuFrame()
  local p = frame.panel
  fill(list, p.x, p.y, p.w, p.h, COLOURS.strip, 255, 4)
  if #state.rows == 0 then
    textLine(list, frame.rows.x + 8, frame.rows.y + 3, frame.rows.w - 16, COLOURS.label, 'No sounds listed', 1,
             fonts.label)
  end
  local hover = sounds.hover or {}
  for i = state.first, math.min(#state.rows, state.first + frame.visible - 1) do
    local r = menu.rowRect(state, frame, i)
    local row = state.rows[i]
    if row.heading then
      textLine(list, r.x + 6, r.y + 6, r.w - 12, COLOURS.header, row.heading:upper(), 1, fonts.heading)
      line(list, r.x + 4, r.y + r.h - 1, r.x + r.w - 4, r.y + r.h - 1, COLOURS.grid, 255, 1)
    else
      local k = row.entry
      local entry = state.entries[k]
      local nameWidth
      if entry.kind == 'unreadable' then nameWidth = platformGUI.measureText(entry.name, r.w, 1, fonts.label) end
      local parts = menu.rowParts(state, r, entry, nameWidth)
      local choosable = menu.choosable(entry)
      if k == state.highlight then fill(list, r.x, r.y + 1, r.w, r.h - 2, COLOURS.segment, 255, 3) end
      if k == sounds.current then fill(list, r.x, r.y + 4, 3, r.h - 8, COLOURS.accent) end
      local colour = not choosable and COLOURS.greyed or (k == sounds.current and COLOURS.accent or COLOURS.text)
      if entry.number then
        textLine(list, parts.number.x, r.y + 3, parts.number.w, COLOURS.label, tostring(entry.number), 3,
                 fonts.label)
      end
      textLine(list, parts.name.x, r.y + 3, parts.name.w, colour, entry.name, 1, fonts.label)
      if parts.reason then
        textLine(list, parts.reason.x, r.y + 5, parts.reason.w, COLOURS.reason, entry.reason or 'cannot be used',
                 1, fonts.small)
      end
      if parts.cross then
        local lit = hover.part == 'entry' and hover.entry == k and hover.cross
        paintCross(list, parts.cross, lit and COLOURS.red or (k == state.highlight and COLOURS.label or COLOURS.grid))
      end
    end
  end
  if frame.bar then
    local b, t = frame.bar, menu.thumb(state, frame)
    fill(list, b.x, b.y, b.w, b.h, COLOURS.meterBack, 255, 3)
    local lit = sounds.scrollDrag or hover.part == 'thumb'
    fill(list, t.x, t.y, t.w, t.h, lit and COLOURS.label or COLOURS.grid, 255, 3)
  end
  local f = frame.footer
  line(list, f.x, f.y, f.x + f.w, f.y, COLOURS.grid, 255, 1)
  local statusW = f.w - 8
  if sounds.undo then
    local u = frame.undo
    statusW = u.x - f.x - 12
    fill(list, u.x, u.y + 2, u.w, u.h - 2, hover.part == 'undo' and COLOURS.tile or COLOURS.segment, 255, 4)
    textLine(list, u.x + 6, u.y + 5, u.w - 12, COLOURS.text, 'Undo delete "' .. sounds.undo .. '"', 2, fonts.small)
  end
  local status, colour = menuStatus(state)
  -- A status longer than the footer (a long reason why a file cannot be
  -- used) is shown whole: wrapped, in a box beside the undo button that
  -- grows up over the rows.
  local h = state.entries[state.highlight]
  local boxW = statusW + 8
  if frame.bar then boxW = math.min(boxW, frame.bar.x - 4 - f.x) end
  local _, statusH, lineH
  if h and not menu.choosable(h) then
    _, statusH = platformGUI.measureText(status, boxW - 8, 1, fonts.small)
    _, lineH = platformGUI.measureText('Ag', boxW - 8, 1, fonts.small)
  end
  if statusH and lineH and statusH > 1.5 * lineH then
    local boxH = math.ceil(statusH) + 10
    fill(list, f.x, f.y - boxH + f.h, boxW, boxH, COLOURS.strip, 255, 3)
    line(list, f.x, f.y - boxH + f.h, f.x + boxW, f.y - boxH + f.h, COLOURS.grid, 255, 1)
    text(list, f.x + 4, f.y - boxH + f.h + 5, boxW - 8, colour, status, 1, fonts.small)
  else
    textLine(list, f.x + 4, f.y + 7, statusW, colour, status, 1, fonts.small)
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

-- Save: the field opens on the name box with the current sound's name when
-- it is one of the player's, and keeps the values it opened on; Return
-- saves them under the name typed, unless a value has moved since.
local function openSaveField(w)
  closeMenu()
  local r = soundParts(w).name
  local entry = sounds.list.entries[sounds.current]
  local proposal = entry and entry.kind == 'user' and entry.name or ''
  sounds.saving = { values = storedValues(), current = sounds.current, name = sounds.name }
  platformGUI.showTextField(r.x + 4, r.y + 2, r.w - 8, r.h - 4, SAVE_FIELD, proposal, {
    textChanged = function() redrawWidget(w) end,
    endEdit = function(typed)
      local saving = sounds.saving
      sounds.saving = nil
      if saving and typed and typed:match('%S') then
        if library.matches(storedValues(), saving.values) then
          controller.send('sound save ' .. typed)
        else
          showError('Not saved: a value changed while the name was typed')
        end
      end
      redrawWidget(w)
    end,
  }, 2)
  if fonts.label then platformGUI.setTextFieldFont(0, 0, 0, 0, fonts.label) end
  redrawWidget(w)
end

-- The arrows step over the files that cannot be used, round the list.
function press.soundMenu(w, x, y)
  local parts = soundParts(w)
  if inside(parts.previous, x, y) then
    chooseSound(menu.step(sounds.list, sounds.current, -1, true))
  elseif inside(parts.next, x, y) then
    chooseSound(menu.step(sounds.list, sounds.current, 1, true))
  elseif inside(parts.name, x, y) then
    openMenu()
  elseif inside(parts.save, x, y) then
    openSaveField(w)
  end
end

-- A click while the list is open: a row chooses its sound (its cross
-- deletes a sound of the player's own, and the list stays open); a file
-- that cannot be used, a heading or the footer do nothing; the scroll
-- bar's thumb drags, its track pages; anywhere outside closes the list.
local function pressMenu(x, y)
  local state = sounds.list
  local frame = menuFrame()
  local hit = menu.hit(state, frame, x, y)
  if not hit then
    closeMenu()
    return
  end
  sounds.settling = false
  if hit.part == 'entry' and hit.cross then
    deleteSound(hit.entry)
  elseif hit.part == 'entry' and menu.choosable(state.entries[hit.entry]) then
    closeMenu()
    chooseSound(hit.entry)
    return
  elseif hit.part == 'thumb' then
    sounds.scrollDrag = { y = y, top = menu.thumb(state, frame).y }
  elseif hit.part == 'bar' then
    menu.scroll(state, frame, hit.above and -frame.visible or frame.visible)
  elseif hit.part == 'undo' then
    undelete()
  end
  redrawMenu()
end

-- The pointer over the open list: the entry under it takes the highlight
-- (the keys go on from there), a cross or the undo lights.
local function hoverMenu(x, y)
  local state = sounds.list
  local hit = menu.hit(state, menuFrame(), x, y)
  local before, highlight = sounds.hover, state.highlight
  sounds.hover = hit
  if hit and hit.part == 'entry' and hit.entry ~= highlight then
    state.highlight, sounds.settling, sounds.find = hit.entry, false, nil
  end
  local function key(h) return h and (h.part .. ' ' .. tostring(h.entry) .. ' ' .. tostring(h.cross)) or '' end
  if key(before) ~= key(hit) or highlight ~= state.highlight then redrawMenu() end
end

-- The keys while the list is open: arrows, Page Up and Down, Home and End
-- move the highlight over the sounds that can be chosen, Return chooses,
-- Escape closes, Delete deletes a sound of the player's, Ctrl+Z brings
-- the last deleted back, and letters typed go to the first sound whose
-- name starts with them (shown in the footer; Backspace takes the last
-- back, any other key starts anew, and a letter that no name continues
-- with starts a new name). Other keys are left to the host.
local function menuKey(character, key, control)
  local state, frame = sounds.list, menuFrame()
  local first, last = menu.ends(state)
  local function moveTo(k)
    if k == 0 then return end
    state.highlight = k
    menu.reveal(state, frame, k, false)
  end
  local typed = not control and type(character) == 'string' and character ~= '' and not character:find('%c')
  if not typed and key ~= 'backspace' then sounds.find = nil end
  sounds.settling = false
  local steps = { down = 1, up = -1, pageDown = frame.visible - 1, pageUp = 1 - frame.visible }
  if key == 'escape' then
    closeMenu()
    return true
  elseif key == 'return' then
    local k = state.highlight
    if menu.choosable(state.entries[k]) then
      closeMenu()
      chooseSound(k)
    end
    return true
  elseif steps[key] then
    if state.highlight == 0 then
      moveTo(steps[key] > 0 and first or last)
    else
      moveTo(menu.step(state, state.highlight, steps[key], false))
    end
  elseif key == 'home' then
    moveTo(first)
  elseif key == 'end' then
    moveTo(last)
  elseif key == 'delete' then
    deleteSound(state.highlight)
  elseif control and type(key) == 'string' and key:lower() == 'z' then
    undelete()
  elseif typed then
    local find = (sounds.find or '') .. character
    if menu.findPrefix(state, find) == 0 and menu.findPrefix(state, character) ~= 0 then find = character end
    sounds.find = find
    moveTo(menu.findPrefix(state, find))
  elseif key == 'backspace' and sounds.find then
    sounds.find = sounds.find:match('^(.-)[^\128-\191][\128-\191]*$')
    if sounds.find == '' then sounds.find = nil end
    if sounds.find then moveTo(menu.findPrefix(state, sounds.find)) end
  else
    return false
  end
  redrawMenu()
  return true
end

function press.limitLamp(w)
  meter.limited = false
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
-- "meters <left peak> <right peak> <load> <limited 0|1>".
local function meterMessage(bytes)
  local l, r, load, limited = bytes:match('^meters (%S+) (%S+) (%S+) (%S+)$')
  l, r, load = tonumber(l), tonumber(r), tonumber(load)
  if not (l and r and load) then return end
  local function db(peak) return peak > 0 and 20 * math.log10(peak) or METER_FLOOR end
  meter.left = math.max(meter.left, db(l))
  meter.right = math.max(meter.right, db(r))
  meter.load = load
  if limited == '1' then meter.limited = true end
  redrawWidget(widgetOf('meter'))
  redrawWidget(widgetOf('limitLamp'))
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


-- ---------------------------------------------------------------- tooltips

-- A 14-bit pair (its LSB given) is named by both controllers.
local function controlName(control, lsb)
  if lsb then return 'CC ' .. control .. '/' .. lsb .. ' (14-bit)' end
  if control < 128 then return 'CC ' .. control end
  return control == 128 and 'Channel pressure' or 'Pitch bend'
end

-- A parameter's tooltip: its name, what it does, its range and default,
-- and its MIDI controller.
local function parameterTip(index)
  local p = appParams[index]
  local labels = params.labels(p)
  local range
  if labels then
    range = table.concat(labels, ', ')
  else
    local low, high = params.range(p)
    range = params.format(p, low) .. ' to ' .. params.format(p, high)
  end
  local lines = {
    { p.name, COLOURS.text, fonts.label },
    { p.description or '', COLOURS.label },
    { 'Range: ' .. range, COLOURS.label },
    { 'Default: ' .. params.format(p, params.defaultValue(p)), COLOURS.label },
  }
  local reason = inactiveReason(index)
  if reason then lines[#lines + 1] = { 'Inactive: ' .. reason, COLOURS.reason } end
  local control = midi.links[index]
  if midi.learning == index then
    lines[#lines + 1] = { 'MIDI: move a controller to tie it here', COLOURS.accent }
  elseif control then
    lines[#lines + 1] = { 'MIDI: ' .. control .. ' (right-click to forget)', COLOURS.accent }
  else
    lines[#lines + 1] = { 'MIDI: none (right-click to learn a controller)', COLOURS.label }
  end
  return lines
end

local function pictureBounds(w)
  return w.x + 10, w.x + w.w - 10, w.y + 22, w.y + w.h - 18
end

local function ratioX(w, ratio)
  local left, right = pictureBounds(w)
  return left + (right - left) * math.log(ratio) / math.log(2) / PICTURE_OCTAVES
end

-- The picture's tooltip: the mode whose line lies nearest the pointer
-- (within 4 units), else what the picture shows.
local function pictureTip(w, x)
  local nearest, distance
  for k, mode in ipairs(bodyModes() or {}) do
    if mode.ratio >= 1 and mode.ratio <= 2 ^ PICTURE_OCTAVES then
      local d = math.abs(ratioX(w, mode.ratio) - x)
      if d <= 4 and (not distance or d < distance) then nearest, distance = k, d end
    end
  end
  if not nearest then
    return { { 'Picture of the body: rest the pointer on a line for its mode', COLOURS.text, fonts.label },
             { 'Each line a mode at middle C: across its ratio, up its level, bright if it rings long', COLOURS.label } }
  end
  local mode = bodyModes()[nearest]
  local db = 20 * math.log10(math.max(mode.level, 1e-9) / 0.5)
  local hertz = mode.hertz or MIDDLE_C * mode.ratio
  return {
    { 'Mode ' .. nearest, COLOURS.text, fonts.label },
    { string.format('Ratio x%.3f   %.1f Hz at middle C', mode.ratio, hertz), COLOURS.label },
    { string.format('Level %.1f dB   T60 %s', db, params.format({ kind = 'linear', unit = 's', digits = 3 }, mode.seconds)),
      COLOURS.label },
  }
end

local SOUND_TIPS = {
  previous = { 'Previous sound', 'Steps to the sound before this one in the list' },
  next = { 'Next sound', 'Steps to the sound after this one in the list' },
  name = { 'Sound menu', 'Click to open the list of sounds; a * means a value changed since' },
  save = { 'Save', 'Keeps the values as a sound of your own under a name you type' },
}
local KIND_TIPS = {
  meter = { 'Level meter', 'Output peaks from -60 to +6 dB; at the grey mark (' .. LIMIT_DB .. ' dB) the limiter holds them' },
  limitLamp = { 'LIMIT', 'Lights when the output\'s limiter held a peak down; click to put it out' },
  load = { 'Load', 'Share of real time the engine takes to compute the sound' },
  sizeButton = { 'Editor size', 'Click to choose the size: 75 % to 200 %; the host\'s project keeps it' },
}

local function tipLines(w, x, y)
  if w.index then return parameterTip(w.index) end
  if w.kind == 'bodyPicture' then return pictureTip(w, x) end
  local words = KIND_TIPS[w.kind]
  if w.kind == 'soundMenu' then
    for part, r in pairs(soundParts(w)) do
      if inside(r, x, y) then words = SOUND_TIPS[part] end
    end
  end
  if not words then return nil end
  return { { words[1], COLOURS.text, fonts.label }, { words[2], COLOURS.label } }
end

local TIP_LINE = 17
local function tipRect(lines, x, y)
  local w = 0
  for _, line in ipairs(lines) do
    local lineW = platformGUI.measureText(line[1] ~= '' and line[1] or ' ', 2000, 1, line[3] or fonts.small)
    w = math.max(w, math.ceil(lineW or 0))
  end
  w = math.min(w + 20, width - 8)
  local h = #lines * TIP_LINE + 10
  local tx = math.max(4, math.min(x + 14, width - w - 4))
  local ty = y + 20
  if ty + h > height - 4 then ty = math.max(4, y - h - 8) end
  return { x = tx, y = ty, w = w, h = h }
end

local function hideTip()
  if not tip then return end
  local r = tip.rect
  tip = nil
  platformGUI.redraw(r.x, r.y, r.w, r.h)
end

local function showTip(x, y)
  local w = widgetAt(x, y)
  local lines = w and tipLines(w, x, y)
  if not lines then return end
  tip = { lines = lines, rect = tipRect(lines, x, y) }
  local r = tip.rect
  platformGUI.redraw(r.x, r.y, r.w, r.h)
end

local function paintTip(list)
  if not tip then return end
  local r = tip.rect
  fill(list, r.x, r.y, r.w, r.h, COLOURS.tipEdge, 255, 4)
  fill(list, r.x + 1, r.y + 1, r.w - 2, r.h - 2, COLOURS.tipBack, 255, 4)
  for k, line in ipairs(tip.lines) do
    textLine(list, r.x + 10, r.y + 5 + (k - 1) * TIP_LINE + (line[3] and 0 or 2), r.w - 20, line[2], line[1], 1,
             line[3] or fonts.small)
  end
end

-- ---------------------------------------------------------------- popups

local POPUP_ROW, POPUP_WIDTH = 24, 190

local function popupRect()
  return { x = popup.x, y = popup.y, w = POPUP_WIDTH, h = #popup.items * POPUP_ROW + 8 }
end

local function redrawPopup()
  if not popup then return end
  local r = popupRect()
  platformGUI.redraw(r.x, r.y, r.w, r.h)
end

local function closePopup()
  if not popup then return end
  redrawPopup()
  popup = nil
end

local function openPopup(x, y, items)
  closePopup()
  hideTip()
  local h = #items * POPUP_ROW + 8
  popup = { x = math.max(4, math.min(x, width - POPUP_WIDTH - 4)), y = math.max(4, math.min(y, height - h - 4)),
            items = items, hover = nil }
  redrawPopup()
end

local function popupItemAt(x, y)
  if not popup then return nil end
  local r = popupRect()
  if not inside(r, x, y) then return nil end
  local k = math.floor((y - r.y - 4) / POPUP_ROW) + 1
  if k >= 1 and k <= #popup.items then return k end
  return nil
end

local function paintPopup(list)
  if not popup then return end
  local r = popupRect()
  fill(list, r.x, r.y, r.w, r.h, COLOURS.grid, 255, 4)
  fill(list, r.x + 1, r.y + 1, r.w - 2, r.h - 2, COLOURS.strip, 255, 4)
  for k, item in ipairs(popup.items) do
    local y = r.y + 4 + (k - 1) * POPUP_ROW
    if popup.hover == k and item.enabled then fill(list, r.x + 3, y, r.w - 6, POPUP_ROW, COLOURS.segment, 255, 3) end
    local colour = item.enabled and (item.current and COLOURS.accent or COLOURS.text) or COLOURS.greyed
    textLine(list, r.x + 12, y + 5, r.w - 24, colour, item.label, 1, fonts.label)
  end
end

-- The MIDI popup of a parameter: learn, or forget its controller.
local function openMidiPopup(index, x, y)
  local control = midi.links[index]
  openPopup(x, y, {
    { label = 'Learn MIDI controller', enabled = true,
      act = function() controller.send('midi learn ' .. index) end },
    { label = control and ('Forget ' .. control) or 'Forget', enabled = control ~= nil,
      act = function() controller.send('midi forget ' .. index) end },
  })
end

local function openSizePopup(w)
  local items = {}
  local current = editorSize and editorSize.get() or 100
  for k, percent in ipairs(SIZES) do
    items[k] = { label = percent .. ' %', enabled = editorSize ~= nil, current = percent == current,
                 act = function() editorSize.set(percent) end }
  end
  openPopup(w.x + w.w - POPUP_WIDTH, w.y + w.h, items)
end

function paint.sizeButton(list, w)
  local r = { x = w.x, y = w.y + 9, w = w.w, h = 26 }
  fill(list, r.x, r.y, r.w, r.h, COLOURS.segment, 255, 4)
  local percent = editorSize and editorSize.get() or 100
  textLine(list, r.x + 2, r.y + 7, r.w - 4, COLOURS.text, percent .. '%', 2, fonts.small)
end

function press.sizeButton(w)
  openSizePopup(w)
end

-- The controller script's MIDI messages: "midi links N:CONTROL ..." (a
-- pair N:CONTROL/LSB), "midi learning N".
local function midiMessage(bytes)
  local links = bytes:match('^midi links ?(.*)$')
  if links then
    midi.links = {}
    for index, control, lsb in links:gmatch('(%d+):(%d+)/?(%d*)') do
      midi.links[tonumber(index)] = controlName(tonumber(control), tonumber(lsb))
    end
  else
    local learning = bytes:match('^midi learning (%d+)$')
    if learning then midi.learning = tonumber(learning) end
  end
  redrawAll()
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

-- A value the host moved while a name is typed closes the Save field
-- unsaved: it would not save the values it was opened on.
function callbacks.parameterChanged(index, value)
  if not appParams[index] then return end
  values[index] = value
  shown(index)
  local saving = sounds.saving
  if saving and not same(appParams[index], value, saving.values[index]) then
    closeSaveField('Not saved: a value changed while the name was typed')
  end
end

-- A new list: a sound asked to be deleted that it no longer holds can be
-- brought back; one asked back that it holds again takes the highlight.
local function listArrived(entries, factory)
  local state = sounds.list
  menu.setEntries(state, entries)
  sounds.factory = factory
  if sounds.deleting and menu.find(state, sounds.deleting) == 0 then
    sounds.undo, sounds.deleting = sounds.deleting, nil
  end
  if sounds.undo and menu.find(state, sounds.undo) ~= 0 then sounds.undo = nil end
  local restored = sounds.restoring and menu.find(state, sounds.restoring) or 0
  local frame = menuFrame()
  if restored ~= 0 then
    sounds.restoring = nil
    state.highlight = restored
    menu.reveal(state, frame, restored, false)
  elseif sounds.open and sounds.settling then
    centreCurrent()
  end
  menu.scroll(state, frame, 0)
  redrawAll()
end

-- The controller's sound messages: the list (editor_sound_menu.parse),
-- "sound current INDEX MODIFIED NAME" (INDEX counts the list's entries
-- from 1, 0 for none), "sound error TEXT".
local function soundMessage(bytes)
  local entries, factory = menu.parse(bytes)
  if entries then
    listArrived(entries, factory)
    return
  end
  local index, modified, name = bytes:match('^sound current (%d+) ([01]) ?(.*)$')
  if index then
    sounds.current, sounds.modified, sounds.name = tonumber(index), modified == '1', name
    local saving = sounds.saving
    if saving and saving.name ~= name then
      closeSaveField('Not saved: the sound changed while the name was typed')
    end
    redrawWidget(widgetOf('soundMenu'))
    if sounds.open then
      if sounds.settling then centreCurrent() end
      redrawMenu()
    end
    return
  end
  local message = bytes:match('^sound error (.*)$')
  if message then
    -- A delete or a return that failed: nothing to offer or to show.
    sounds.deleting, sounds.restoring = nil, nil
    showError(message)
  end
end

function callbacks.dispatchGUIMessage(bytes)
  if type(bytes) ~= 'string' then return end
  if bytes:sub(1, 7) == 'meters ' then
    meterMessage(bytes)
  elseif bytes:sub(1, 5) == 'sound' then
    soundMessage(bytes)
  elseif bytes:sub(1, 5) == 'midi ' then
    midiMessage(bytes)
  end
end

-- The meters fall first and take the new peaks after: a peak that came
-- after a long pause between ticks is shown, not dropped by the pause.
function callbacks.onTimer()
  controller.syncParameters()
  meterTick()
  -- The pointer has rested long enough on a control: its tooltip.
  if pointer and not pointer.shown and not drag and not popup and not sounds.open
     and timestamp() - pointer.time >= TIP_SECONDS then
    pointer.shown = true
    showTip(pointer.x, pointer.y)
  end
  if sounds.error and timestamp() - sounds.errorTime >= ERROR_SECONDS then
    sounds.error = nil
    redrawAll()
  end
  controller.checkForIncomingMessages()
end

function callbacks.guiDidOpen()
  platformGUI.setTimerInterval(0.03)
  controller.syncParameters()
  meter.lastHello = nil
  controller.send('sound list')
  controller.send('midi list')
end

function callbacks.guiWillClose()
  closeSaveField()
  controller.send('meters off')
  if midi.learning ~= 0 then controller.send('midi cancel') end
end

function callbacks.onMouseDown(x, y, button, clicks, shift, control)
  -- A drag whose release never came still ends its gesture.
  if drag and drag.begun then controller.endParameterChange(drag.widget.index) end
  drag = nil
  hideTip()
  pointer = nil
  -- An open popup takes the click: an item does what it offers, anywhere
  -- else closes it.
  if popup then
    local k = popupItemAt(x, y)
    local item = k and popup.items[k]
    closePopup()
    if item and item.enabled then item.act() end
    return
  end
  if button == 2 then
    local w = not sounds.open and widgetAt(x, y)
    if w and w.index then
      closeSaveField()
      openMidiPopup(w.index, x, y)
    end
    return
  end
  -- A click the Save field does not take closes it unsaved; a click on
  -- Save while it is open does no more.
  local typing = sounds.saving ~= nil
  closeSaveField()
  if sounds.open then
    pressMenu(x, y)
    return
  end
  local w = widgetAt(x, y)
  if typing and w and w.kind == 'soundMenu' and inside(soundParts(w).save, x, y) then return end
  if w and press[w.kind] then press[w.kind](w, x, y, clicks, shift, control) end
end

function callbacks.onMouseMove(x, y)
  if sounds.open then hoverMenu(x, y) end
  if not pointer or pointer.x ~= x or pointer.y ~= y then
    hideTip()
    pointer = { x = x, y = y, time = timestamp() }
  end
  if popup then
    local k = popupItemAt(x, y)
    if k ~= popup.hover then
      popup.hover = k
      redrawPopup()
    end
  end
end

function callbacks.onMouseExit()
  hideTip()
  pointer = nil
end

function callbacks.onMouseDrag(x, y, shift)
  if drag then dragTo(y, shift and true or false) end
  local scrolling = sounds.scrollDrag
  if scrolling and sounds.open then
    local state, frame = sounds.list, menuFrame()
    menu.scrollTo(state, frame, menu.firstForThumb(state, frame, scrolling.top + y - scrolling.y))
    redrawMenu()
  end
end

function callbacks.onMouseUp()
  if drag and drag.begun then controller.endParameterChange(drag.widget.index) end
  drag = nil
  if sounds.scrollDrag then
    sounds.scrollDrag = nil
    redrawMenu()
  end
end

function callbacks.onKeyPressed(character, key, shift, control)
  if not sounds.open then return false end
  return menuKey(character, key, control)
end

-- While the list is open the wheel scrolls it (over the list) or does
-- nothing; else it steps the value under the pointer.
function callbacks.onMouseWheel(x, y, wheelX, wheelY, _, shift)
  hideTip()
  if wheelY == 0 or popup then return end
  closeSaveField()
  if sounds.open then
    local frame = menuFrame()
    if menu.inside(frame.panel, x, y) then
      sounds.settling = false
      menu.scroll(sounds.list, frame, wheelY > 0 and -menu.WHEEL_ROWS or menu.WHEEL_ROWS)
      sounds.hover = nil
      hoverMenu(x, y)
      redrawMenu()
    end
    return
  end
  local w = widgetAt(x, y)
  if not (w and w.index) or drag then return end
  local p = appParams[w.index]
  change(w.index, stepped(p, plainValue(w.index), wheelY > 0 and 1 or -1, shift))
end

function callbacks.onPaint()
  fonts.label = fonts.label or platformGUI.createFont(1, 0, 13)
  fonts.value = fonts.value or platformGUI.createFont(1, 1, 16)
  fonts.header = fonts.header or platformGUI.createFont(1, 1, 13)
  fonts.title = fonts.title or platformGUI.createFont(1, 1, 18)
  fonts.small = fonts.small or platformGUI.createFont(1, 0, 11)
  fonts.heading = fonts.heading or platformGUI.createFont(1, 1, 11)
  local list = {}
  fill(list, 0, 0, width, height, COLOURS.background)
  fill(list, 0, 0, width, layout.topHeight, COLOURS.strip)
  for _, w in ipairs(widgets) do
    if paint[w.kind] then paint[w.kind](list, w) end
  end
  -- The parameter waiting for a MIDI controller is framed.
  local learning = tileOf[midi.learning]
  if learning then
    fill(list, learning.x - 2, learning.y - 2, learning.w + 4, 2, COLOURS.accent)
    fill(list, learning.x - 2, learning.y + learning.h, learning.w + 4, 2, COLOURS.accent)
    fill(list, learning.x - 2, learning.y, 2, learning.h, COLOURS.accent)
    fill(list, learning.x + learning.w, learning.y, 2, learning.h, COLOURS.accent)
  end
  paintError(list)
  if sounds.open then paintMenu(list) end
  paintPopup(list)
  paintTip(list)
  return list
end
