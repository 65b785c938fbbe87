-- The editor's list of sounds, apart from its drawing: the entries as the
-- controller script lists them, the rows they make (a heading before each
-- family of factory sounds and before the player's own), where each row
-- and its parts lie in the window, and which part of the list is in view.
-- Nothing here draws or talks to the controller; the editor (app.lua) does,
-- and the tests read the same places from here.
--
-- The list shows as many rows as the window has room for below the strip
-- at the top, and scrolls (wheel, scroll bar, keys) through any number of
-- sounds: every row, its program number and its delete cross lie inside
-- the panel, and the panel inside the window.
local menu = {}

menu.ROW = 20            -- height of a row, heading or sound
menu.WIDTH = 460         -- of the panel
menu.PAD = 4             -- between the panel's edge and its rows
menu.BAR = 8             -- width of the scroll bar
menu.FOOTER = 26         -- the line below the rows: count, reason, undo
menu.UNDO_WIDTH = 200    -- the undo button at the footer's right
menu.CROSS = 22          -- the delete cross at a row's right end
menu.NUMBER = 30         -- the program number's column, right-aligned
menu.WHEEL_ROWS = 3      -- rows a notch of the wheel scrolls
menu.MIN_THUMB = 16      -- the scroll bar's thumb is never shorter
menu.YOURS = 'Your sounds'

-- The kinds of entry: a factory sound, one of the player's, and a file of
-- the folder that cannot be used (listed with the reason).
local KINDS = { f = 'factory', u = 'user', x = 'unreadable' }

-- The controller's list: "sounds F" (F factory sounds), then an entry a
-- line in menu order, its fields separated by a TAB: the program number
-- (0..127, or "-" for none), the kind (f, u or x), the family (empty for
-- the player's), the name, and why it cannot be used (x only). A line
-- without fields is a name alone: a factory sound among the first F, else
-- one of the player's. Answers the entries ({ number, kind, family, name,
-- reason }) and F, or nil for a text that is no list.
function menu.parse(bytes)
  local factory, body = bytes:match('^sounds (%d+)\n?(.*)$')
  if not factory then return nil end
  factory = tonumber(factory)
  local entries = {}
  for line in (body .. '\n'):gmatch('([^\n]*)\n') do
    line = line:gsub('\r$', '')
    if line ~= '' then
      local number, kind, family, name, reason = line:match('^([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t?(.*)$')
      if not number then
        number, kind, family, name, reason = '-', #entries < factory and 'f' or 'u', '', line, ''
      end
      local n = tonumber(number)
      entries[#entries + 1] = {
        number = (n and n >= 0 and n <= 127 and n == math.floor(n)) and n or nil,
        kind = KINDS[kind] or 'unreadable',
        family = family,
        name = name,
        reason = reason ~= '' and reason or nil,
      }
    end
  end
  return entries, factory
end

-- An entry a player can choose: every one but a file that cannot be used.
function menu.choosable(entry)
  return entry ~= nil and entry.kind ~= 'unreadable'
end

-- The list's state: its entries, the rows they make, the first row in view
-- and the entry the keys and the pointer point at (0: none).
function menu.new()
  return { entries = {}, rows = {}, rowOf = {}, first = 1, highlight = 0 }
end

-- The heading an entry stands under.
local function headingOf(entry)
  if entry.kind == 'factory' then return entry.family ~= '' and entry.family or 'Factory' end
  return menu.YOURS
end

-- New entries: the rows again (a heading where the heading changes), the
-- highlight kept on the entry of the same name, the view within the rows.
function menu.setEntries(state, entries)
  local highlighted = state.entries[state.highlight]
  state.entries, state.rows, state.rowOf = entries, {}, {}
  local heading = nil
  for k, entry in ipairs(entries) do
    local h = headingOf(entry)
    if h ~= heading then
      heading = h
      state.rows[#state.rows + 1] = { heading = h }
    end
    state.rows[#state.rows + 1] = { entry = k }
    state.rowOf[k] = #state.rows
  end
  state.highlight = 0
  if highlighted then state.highlight = menu.find(state, highlighted.name) end
end

-- The entry of that name (0: none).
function menu.find(state, name)
  for k, entry in ipairs(state.entries) do
    if entry.name == name then return k end
  end
  return 0
end

-- Where the list lies when it opens below the name's slot `anchor` (a
-- rectangle) in a window `width` x `height` with the strip `top` pixels
-- high: the panel, the rows' area, the scroll bar's track (nil when every
-- row is in view), the footer and its undo button, and how many rows show.
function menu.frame(state, anchor, width, height, top)
  local M = menu
  local x = math.max(0, math.min(anchor.x, width - M.WIDTH))
  local y = top + 2
  local room = math.max(1, math.floor((height - y - 6 - 2 * M.PAD - M.FOOTER) / M.ROW))
  local visible = math.min(room, math.max(1, #state.rows))
  local frame = { visible = visible, scrolls = #state.rows > visible }
  frame.panel = { x = x, y = y, w = M.WIDTH, h = visible * M.ROW + 2 * M.PAD + M.FOOTER }
  local rowsW = M.WIDTH - 2 * M.PAD - (frame.scrolls and (M.BAR + 4) or 0)
  frame.rows = { x = x + M.PAD, y = y + M.PAD, w = rowsW, h = visible * M.ROW }
  if frame.scrolls then
    frame.bar = { x = x + M.WIDTH - M.PAD - M.BAR, y = frame.rows.y, w = M.BAR, h = frame.rows.h }
  end
  frame.footer = { x = x + M.PAD, y = frame.rows.y + frame.rows.h + 2, w = M.WIDTH - 2 * M.PAD, h = M.FOOTER - 4 }
  frame.undo = { x = frame.footer.x + frame.footer.w - M.UNDO_WIDTH, y = frame.footer.y + 1, w = M.UNDO_WIDTH,
                 h = frame.footer.h - 2 }
  return frame
end

-- The first row in view, kept so that the view is full of rows.
local function clampFirst(state, frame, first)
  return math.max(1, math.min(first, #state.rows - frame.visible + 1))
end

function menu.scroll(state, frame, rows)
  state.first = clampFirst(state, frame, state.first + rows)
end

function menu.scrollTo(state, frame, first)
  state.first = clampFirst(state, frame, first)
end

-- Brings the entry's row into view: in the middle (centre true, as the
-- list opens), or by as little as it takes (the keys). The heading above
-- the first entry of a group comes along when there is room.
function menu.reveal(state, frame, k, centre)
  local row = state.rowOf[k]
  if not row then return end
  if centre then
    state.first = clampFirst(state, frame, row - math.floor((frame.visible - 1) / 2))
    return
  end
  local top = row
  if row > 1 and state.rows[row - 1].heading then top = row - 1 end
  if top < state.first then
    state.first = clampFirst(state, frame, top)
  elseif row > state.first + frame.visible - 1 then
    state.first = clampFirst(state, frame, row - frame.visible + 1)
  else
    state.first = clampFirst(state, frame, state.first)
  end
end

-- The rectangle of row `i` (of state.rows) while it is in view, else nil.
function menu.rowRect(state, frame, i)
  local shown = i - state.first
  if shown < 0 or shown >= frame.visible or not state.rows[i] then return nil end
  return { x = frame.rows.x, y = frame.rows.y + shown * menu.ROW, w = frame.rows.w, h = menu.ROW }
end

-- The parts of an entry's row: its program number, its name, its reason
-- (an entry that cannot be used) and its delete cross (the player's files).
-- The name of an entry that cannot be used takes the width it needs
-- (nameWidth, when the caller has measured it), at most 45 % of the row,
-- and its reason the rest.
function menu.rowParts(state, r, entry, nameWidth)
  local M = menu
  local parts = { number = { x = r.x + 2, y = r.y, w = M.NUMBER - 6, h = r.h } }
  local nameX = r.x + M.NUMBER + 4
  local right = r.x + r.w
  if entry.kind ~= 'factory' then
    parts.cross = { x = right - M.CROSS, y = r.y, w = M.CROSS, h = r.h }
    right = parts.cross.x - 4
  end
  if entry.kind == 'unreadable' then
    local nameW = math.floor((right - nameX) * 0.45)
    if nameWidth then nameW = math.min(nameW, math.ceil(nameWidth)) end
    parts.name = { x = nameX, y = r.y, w = nameW, h = r.h }
    parts.reason = { x = nameX + nameW + 8, y = r.y, w = right - nameX - nameW - 8, h = r.h }
  else
    parts.name = { x = nameX, y = r.y, w = right - nameX, h = r.h }
  end
  return parts
end

-- The scroll bar's thumb (nil when the list does not scroll).
function menu.thumb(state, frame)
  local bar = frame.bar
  if not bar then return nil end
  local total = #state.rows
  local h = math.max(menu.MIN_THUMB, math.floor(bar.h * frame.visible / total + 0.5))
  local span = total - frame.visible
  local y = bar.y + math.floor((bar.h - h) * (state.first - 1) / span + 0.5)
  return { x = bar.x, y = y, w = bar.w, h = h }
end

-- The first row in view for a thumb whose top is at `y`.
function menu.firstForThumb(state, frame, y)
  local bar, thumb = frame.bar, menu.thumb(state, frame)
  if not bar then return state.first end
  local share = (y - bar.y) / math.max(1, bar.h - thumb.h)
  return clampFirst(state, frame, 1 + math.floor(share * (#state.rows - frame.visible) + 0.5))
end

local function inside(r, x, y)
  return r ~= nil and x >= r.x and x < r.x + r.w and y >= r.y and y < r.y + r.h
end
menu.inside = inside

-- What lies at (x, y) while the list is open: nil outside the panel, else
-- a table with `part` one of 'entry' (with `entry`, its index, and `cross`
-- true on the delete cross), 'heading', 'thumb', 'bar' (the track above or
-- below the thumb, with `above`), 'undo' or 'panel'.
function menu.hit(state, frame, x, y)
  if not inside(frame.panel, x, y) then return nil end
  if inside(frame.bar, x, y) then
    local thumb = menu.thumb(state, frame)
    if inside(thumb, x, y) then return { part = 'thumb' } end
    return { part = 'bar', above = y < thumb.y }
  end
  if inside(frame.rows, x, y) then
    local i = state.first + math.floor((y - frame.rows.y) / menu.ROW)
    local row = state.rows[i]
    if not row then return { part = 'panel' } end
    if row.heading then return { part = 'heading' } end
    local entry = state.entries[row.entry]
    local parts = menu.rowParts(state, menu.rowRect(state, frame, i), entry)
    return { part = 'entry', entry = row.entry, cross = inside(parts.cross, x, y) }
  end
  if inside(frame.undo, x, y) then return { part = 'undo' } end
  return { part = 'panel' }
end

-- The next entry a player can choose from `from` in steps of `delta`
-- (the keys: at most to the ends; wrap true, the previous and next
-- buttons: round the list). Answers `from` when there is none.
function menu.step(state, from, delta, wrap)
  local n = #state.entries
  if n == 0 then return 0 end
  local direction = delta < 0 and -1 or 1
  -- From no entry, the previous is the last.
  local k, moved, last = from, 0, from
  if wrap and from == 0 and direction < 0 then k = n + 1 end
  for _ = 1, n + math.abs(delta) do
    k = k + direction
    if wrap then
      k = (k - 1) % n + 1
    elseif k < 1 or k > n then
      break
    end
    if menu.choosable(state.entries[k]) then
      last, moved = k, moved + 1
      if moved >= math.abs(delta) then break end
    end
    if wrap and k == from then break end
  end
  return last
end

-- The first entry whose name starts with `prefix`, letters of either case
-- alike (0: none): one that cannot be used is found too, to show why.
function menu.findPrefix(state, prefix)
  local wanted = prefix:lower()
  for k, entry in ipairs(state.entries) do
    if entry.name:sub(1, #wanted):lower() == wanted then return k end
  end
  return 0
end

-- The first and the last entry a player can choose (0: none).
function menu.ends(state)
  local first, last = 0, 0
  for k, entry in ipairs(state.entries) do
    if menu.choosable(entry) then
      if first == 0 then first = k end
      last = k
    end
  end
  return first, last
end

return menu
