-- The editor's layout as data, and the one function that turns it and the
-- parameter list into the editor's widgets (each a kind and a rectangle).
--
-- Sections are the parameter list's groups and their parameters come in
-- list order: a parameter with labels is a row of segments of its own, any
-- other is a value tile. A new parameter thus finds its place by its group
-- and kind, and a new group goes at the foot of the shortest column. Only
-- what no parameter tells (how wide a column is, how many tiles a row of a
-- section holds, the pictures a section shows, the strip at the top) is
-- written here.
local params = require 'params'
local info = appInfo or require 'app_info'

local layout = {
  -- The window's size is the instrument's (app_info), which the plug-in
  -- gives the host before any script of the editor runs.
  width = info.defaultViewWidth or 1240,
  height = info.defaultViewHeight or 540,
  margin = 12,
  gap = 8,
  topHeight = 44,
  headerHeight = 26,
  tileHeight = 58,
  segmentHeight = 26,
  choiceLabelWidth = 64,
  tilesPerRow = 2,
  segmentsPerRow = 4,
}

-- The strip at the top, left to right: the sound menu with its previous,
-- next and save buttons, the editor's size, the meters. A slot without a kind is room kept;
-- the slot without a width takes what the others leave.
layout.top = {
  { name = 'title', kind = 'title', width = 150 },
  { name = 'soundMenu', kind = 'soundMenu', width = 380 },
  { name = 'size', kind = 'sizeButton' },
  { name = 'meter', kind = 'meter', width = 190 },
  { name = 'limit', kind = 'limitLamp', width = 54 },
  { name = 'load', kind = 'load', width = 80 },
}

-- Columns, left to right, with the groups they show from the top down; the
-- column without a width takes what the others leave.
layout.columns = {
  { width = 560, groups = { 'Resonator' } },
  { width = 364, groups = { 'Master', 'Mallet', 'Noise' } },
  { groups = { 'Stage', 'Mix' } },
}

-- What a section does differently from the others: tiles to a row, and
-- pictures drawn below its choices (kind and height).
layout.sections = {
  -- Decay, Damping, Tone, Position, the pitch envelope's three, Key Decay,
  -- Tilt and Tone From: four to a row (as wide as the right column's),
  -- under the picture.
  Resonator = { tilesPerRow = 4, pictures = { { kind = 'bodyPicture', height = 96 } } },
  -- Volume, Transpose, Fine and Octave two to a row, as the Mallet's.
  Master = { tilesPerRow = 2 },
  -- Width, Room and Size, the tremolo's rate and depth, and Variation: two
  -- to a row in the narrow right column.
  Stage = { tilesPerRow = 2 },
  -- Noise Level, Noise Decay and Noise Click in one row, under the Mallet's
  -- two rows, as the middle column has room for.
  Noise = { tilesPerRow = 3 },
}

-- Widths of slots or columns: the one without a width gets the rest.
local function widths(items, total, gap)
  local fixed, open = 0, 0
  for _, item in ipairs(items) do
    if item.width then fixed = fixed + item.width else open = open + 1 end
  end
  local rest = total - fixed - gap * (#items - 1)
  local result = {}
  for i, item in ipairs(items) do
    result[i] = item.width or math.max(0, math.floor(rest / math.max(open, 1)))
  end
  return result
end

-- The groups in the order of their first parameter, each with its
-- parameters' indices.
local function groupsOf(list)
  local order, members = {}, {}
  for index, p in ipairs(list) do
    local group = p.group or ''
    if not members[group] then
      members[group] = {}
      order[#order + 1] = group
    end
    table.insert(members[group], index)
  end
  return order, members
end

-- One section's widgets from (x, y), `w` wide; answers the height used.
local function buildSection(widgets, list, group, indices, x, y, w)
  local L = layout
  local spec = L.sections[group] or {}
  local top = y
  local panel = { kind = 'panel', group = group, x = x, y = y, w = w }
  widgets[#widgets + 1] = panel
  widgets[#widgets + 1] = { kind = 'header', group = group, text = group, x = x + 10, y = y + 4, w = w - 20,
                            h = L.headerHeight - 4 }
  y = y + L.headerHeight
  local inner, innerW = x + 10, w - 20
  local tiles = {}
  for _, index in ipairs(indices) do
    local p = list[index]
    local labels = params.labels(p)
    if labels then
      local perRow = spec.segmentsPerRow or L.segmentsPerRow
      local rows = math.ceil(#labels / perRow)
      local h = rows * L.segmentHeight + (rows - 1) * 4
      local segmentsX = inner + L.choiceLabelWidth
      local segmentW = math.floor((innerW - L.choiceLabelWidth - (perRow - 1) * 4) / perRow)
      local widget = { kind = 'choice', index = index, x = inner, y = y, w = innerW, h = h, segments = {} }
      for k = 1, #labels do
        local row, column = math.floor((k - 1) / perRow), (k - 1) % perRow
        widget.segments[k] = { x = segmentsX + column * (segmentW + 4), y = y + row * (L.segmentHeight + 4),
                               w = segmentW, h = L.segmentHeight }
      end
      widgets[#widgets + 1] = widget
      y = y + h + L.gap
    else
      tiles[#tiles + 1] = index
    end
  end
  for _, picture in ipairs(spec.pictures or {}) do
    widgets[#widgets + 1] = { kind = picture.kind, group = group, x = inner, y = y, w = innerW, h = picture.height }
    y = y + picture.height + L.gap
  end
  local perRow = spec.tilesPerRow or L.tilesPerRow
  local tileW = math.floor((innerW - (perRow - 1) * L.gap) / perRow)
  for k, index in ipairs(tiles) do
    local row, column = math.floor((k - 1) / perRow), (k - 1) % perRow
    widgets[#widgets + 1] = { kind = 'tile', index = index, x = inner + column * (tileW + L.gap),
                              y = y + row * (L.tileHeight + L.gap), w = tileW, h = L.tileHeight }
  end
  if #tiles > 0 then y = y + math.ceil(#tiles / perRow) * (L.tileHeight + L.gap) end
  panel.h = y - top + 2
  return panel.h
end

-- The widgets of the editor for the parameter list: a list of tables with
-- kind, x, y, w, h, and for the parameters' widgets index (the parameter's
-- position in the list) and, for choices, segments (one rectangle a label).
-- Panels come before what they hold, so drawing in list order works.
function layout.build(list)
  local L = layout
  local widgets = {}
  -- The strip at the top.
  local slotWidths = widths(L.top, L.width - 2 * L.margin, L.gap)
  local x = L.margin
  for i, slot in ipairs(L.top) do
    widgets[#widgets + 1] = { kind = slot.kind or 'reserved', name = slot.name, x = x, y = 0, w = slotWidths[i],
                              h = L.topHeight }
    x = x + slotWidths[i] + L.gap
  end
  -- The columns of sections.
  local order, members = groupsOf(list)
  local placed, columns = {}, {}
  for c, column in ipairs(L.columns) do
    columns[c] = {}
    for _, group in ipairs(column.groups) do
      if members[group] then
        table.insert(columns[c], group)
        placed[group] = true
      end
    end
  end
  local columnWidths = widths(L.columns, L.width - 2 * L.margin, L.gap + 4)
  local bottoms = {}
  local function place(c, group)
    local cx = L.margin
    for k = 1, c - 1 do cx = cx + columnWidths[k] + L.gap + 4 end
    local y = bottoms[c] or (L.topHeight + L.gap)
    bottoms[c] = y + buildSection(widgets, list, group, members[group], cx, y, columnWidths[c]) + L.gap + 2
  end
  for c, groups in ipairs(columns) do
    for _, group in ipairs(groups) do place(c, group) end
  end
  for _, group in ipairs(order) do
    if not placed[group] then
      local shortest = 1
      for c = 2, #columns do
        if (bottoms[c] or 0) < (bottoms[shortest] or 0) then shortest = c end
      end
      place(shortest, group)
    end
  end
  return widgets
end

return layout
