// The editor's sound menu with real mouse and key events: a list of 200
// sounds whose every row, program number and delete cross lie inside the
// window, reached with the wheel, the scroll bar and the keys, the current
// sound in view as it opens, files that cannot be used greyed and never
// chosen, a delete brought back with the undo; the Save field against a
// change of sound or value; and the changed-mark after a host's round trip
// of a value.
//
// The long list comes from the controller script's side through a stand-in
// that answers the editor's sound messages from a list the test gives
// (the product's controller does the rest), with a real file for each
// sound of the player's, so that the editor sets real values as it chooses
// one. The Save field and the mark go through the product's controller.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/e2e_product_editor.h"

using namespace e2e;

namespace {

constexpr unsigned long kMenuHighlight = kSegment;


// A list of sounds as the controller script sends it, and the same list's
// entries for the test.
struct SoundList {
  struct Entry {
    std::string number, kind, family, name, reason;
  };
  int factory = 0;
  std::vector<Entry> entries;
  std::string text() const {
    std::string t = "sounds " + std::to_string(factory);
    for (const Entry& e : entries) t += "\n" + e.number + "\t" + e.kind + "\t" + e.family + "\t" + e.name + "\t" + e.reason;
    return t;
  }
  // 1-based, as the messages count.
  int indexOf(const std::string& name) const {
    for (size_t k = 0; k < entries.size(); ++k)
      if (entries[k].name == name) return static_cast<int>(k) + 1;
    return 0;
  }
};

std::string luaLong(const std::string& text) { return "[==[" + text + "]==]"; }

// Where the open list places its rows for the list, from the editor's own
// list script (editor_sound_menu) and layout, in a plain Lua state; and
// whether, at every scroll position, each row in view with its program
// number, name and cross lies inside the panel and the panel inside the
// window, and every row is in view at one of them (`problems` says what
// is wrong, empty when nothing is).
struct MenuPlaces {
  Rect panel, rows, bar, footer, undo;
  int row = 0, cross = 0, visible = 0, rowCount = 0, lastFirst = 0, wheelRows = 0;
  std::vector<int> rowOf;  // by entry, 1-based; [0] unused
  std::string problems;

  // The rectangle of entry k while row `first` is at the top of the view.
  Rect entryRow(int k, int first) const {
    return {rows.x, rows.y + (rowOf[static_cast<size_t>(k)] - first) * row, rows.w, row};
  }
  Rect crossOf(const Rect& r) const { return {r.x + r.w - cross, r.y, cross, r.h}; }
  Rect nameOf(const Rect& r) const { return {r.x + 40, r.y, 120, r.h}; }
};

MenuPlaces menuPlaces(const SoundList& list) {
  MenuPlaces m;
  lua_State* L = productScriptState(
      "local menu = require 'editor_sound_menu'\n"
      "local layout = require 'editor_layout'\n"
      "local anchor\n"
      "for _, w in ipairs(layout.build(require(appInfo.lowerCaseUnqualifiedName .. '_params'))) do\n"
      "  if w.kind == 'soundMenu' then anchor = w end\n"
      "end\n"
      "local state = menu.new()\n"
      "menu.setEntries(state, (menu.parse(" + luaLong(list.text()) + ")))\n"
      "local frame = menu.frame(state, anchor, layout.width, layout.height, layout.topHeight)\n"
      "local problems, seen = {}, {}\n"
      "local function within(r, outer, what)\n"
      "  if not (r.x >= outer.x and r.y >= outer.y and r.x + r.w <= outer.x + outer.w and\n"
      "          r.y + r.h <= outer.y + outer.h) then problems[#problems + 1] = what end\n"
      "end\n"
      "local window = { x = 0, y = 0, w = layout.width, h = layout.height }\n"
      "within(frame.panel, window, 'the panel')\n"
      "local lastFirst = #state.rows - frame.visible + 1\n"
      "for first = 1, lastFirst do\n"
      "  menu.scrollTo(state, frame, first)\n"
      "  for i = state.first, state.first + frame.visible - 1 do\n"
      "    local r = menu.rowRect(state, frame, i)\n"
      "    seen[i] = true\n"
      "    within(r, frame.panel, 'row ' .. i)\n"
      "    local row = state.rows[i]\n"
      "    if row.entry then\n"
      "      for part, rect in pairs(menu.rowParts(state, r, state.entries[row.entry])) do\n"
      "        within(rect, r, 'the ' .. part .. ' of row ' .. i)\n"
      "      end\n"
      "    end\n"
      "  end\n"
      "end\n"
      "for i = 1, #state.rows do if not seen[i] then problems[#problems + 1] = 'row ' .. i .. ' never in view' end end\n"
      "local rowOf = {}\n"
      "for k = 1, #state.entries do rowOf[k] = state.rowOf[k] end\n"
      "local f = frame\n"
      "return { f.panel.x, f.panel.y, f.panel.w, f.panel.h, f.rows.x, f.rows.y, f.rows.w, f.rows.h,\n"
      "         f.bar and f.bar.x or 0, f.bar and f.bar.y or 0, f.bar and f.bar.w or 0, f.bar and f.bar.h or 0,\n"
      "         f.footer.x, f.footer.y, f.footer.w, f.footer.h, f.undo.x, f.undo.y, f.undo.w, f.undo.h,\n"
      "         menu.ROW, menu.CROSS, f.visible, #state.rows, lastFirst, menu.WHEEL_ROWS },\n"
      "       rowOf, table.concat(problems, '; ')\n");
  if (!L) return m;
  m.problems = lua_tostring(L, -1);
  const int rowOf = lua_gettop(L) - 1, numbers = lua_gettop(L) - 2;
  std::vector<int> n;
  for (int i = 1; i <= static_cast<int>(lua_objlen(L, numbers)); ++i) {
    lua_rawgeti(L, numbers, i);
    n.push_back(static_cast<int>(lua_tointeger(L, -1)));
    lua_pop(L, 1);
  }
  m.rowOf.push_back(0);
  for (int k = 1; k <= static_cast<int>(lua_objlen(L, rowOf)); ++k) {
    lua_rawgeti(L, rowOf, k);
    m.rowOf.push_back(static_cast<int>(lua_tointeger(L, -1)));
    lua_pop(L, 1);
  }
  lua_close(L);
  Rect* rects[] = {&m.panel, &m.rows, &m.bar, &m.footer, &m.undo};
  for (int r = 0; r < 5; ++r) *rects[r] = {n[4 * r], n[4 * r + 1], n[4 * r + 2], n[4 * r + 3]};
  m.row = n[20];
  m.cross = n[21];
  m.visible = n[22];
  m.rowCount = n[23];
  m.lastFirst = n[24];
  m.wheelRows = n[25];
  return m;
}

// The factory sounds (name and family) and the state text of a sound with
// the default values but for Volume, from the product's scripts.
std::vector<std::pair<std::string, std::string>> factoryNamesAndFamilies() {
  std::vector<std::pair<std::string, std::string>> result;
  lua_State* L = productScriptState(
      "local library = require 'sound_library'\n"
      "local names = {}\n"
      "for _, s in ipairs(library.factory) do names[#names + 1] = s.name .. '\\t' .. s.family end\n"
      "return table.concat(names, '\\n')\n");
  if (!L) return result;
  std::istringstream lines(lua_tostring(L, -1));
  lua_close(L);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    result.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return result;
}

std::string soundFileText(const std::string& name, double volume) {
  lua_State* L = productScriptState(
      "local library = require 'sound_library'\n"
      "local values = library.defaults()\n"
      "values[1] = " + std::to_string(volume) + "\n"
      "return library.stateText(values, " + luaLong(name) + ")\n");
  if (!L) return "";
  std::string text = lua_tostring(L, -1);
  lua_close(L);
  return text;
}

// The sounds of the player's in the long list, each with its own Volume.
std::string userName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "Sound %03d", k);
  return name;
}
double userVolume(int k) { return -40 + 0.125 * k; }

// 16 factory sounds, four files that cannot be used, 180 sounds of the
// player's (the first 112 with program numbers): 200 entries.
SoundList twoHundredSounds() {
  SoundList list;
  int number = 0;
  for (const auto& sound : factoryNamesAndFamilies())
    list.entries.push_back({std::to_string(number++), "f", sound.second, sound.first, ""});
  list.factory = static_cast<int>(list.entries.size());
  list.entries.push_back({"-", "x", "", "Broken Pipe", "a named pipe, not a file"});
  list.entries.push_back({"-", "x", "", "Huge", "larger than a sound can be (4096 bytes): not read"});
  list.entries.push_back({"-", "x", "", "Link", "a link to a device, not a file"});
  list.entries.push_back({"-", "x", "", "Odd", "the first line is not \"Zelphar 2 state 5\""});
  for (int k = 1; k <= 180; ++k)
    list.entries.push_back({k <= 112 ? std::to_string(15 + k) : "-", "u", "", userName(k), ""});
  return list;
}

// The product's controller with its sound messages answered from `list`
// (sent as the controller sends its own) and `current` the sound chosen
// last: "sound list" answers the list and the current sound, "sound
// chosen" makes a sound current, "sound delete" takes an entry out and
// "sound undelete" puts the last one taken back. Every sound message heard
// is added to the state text as a line "heard=MESSAGE".
std::string standInController(const SoundList& list, int current) {
  std::string entries;
  for (const SoundList::Entry& e : list.entries)
    entries += "  " + luaLong(e.number + "\t" + e.kind + "\t" + e.family + "\t" + e.name + "\t" + e.reason) + ",\n";
  return "require 'product_synth_controller'\n"
         "local productDispatch, productSave = callbacks.dispatchGUIMessage, callbacks.saveState\n"
         "local entries = {\n" + entries + "}\n"
         "local current = " + std::to_string(current) + "\n"
         "local trash, heard = {}, {}\n"
         "local function send(text) kvfGUICommunicationInterface.send(text) end\n"
         "local function tell()\n"
         "  send('sounds " + std::to_string(list.factory) + "\\n' .. table.concat(entries, '\\n'))\n"
         "  local name = entries[current] and entries[current]:match('^[^\\t]*\\t[^\\t]*\\t[^\\t]*\\t([^\\t]*)') or ''\n"
         "  send('sound current ' .. current .. ' 0 ' .. name)\n"
         "end\n"
         "function callbacks.dispatchGUIMessage(bytes)\n"
         "  local verb, argument = nil, nil\n"
         "  if type(bytes) == 'string' then verb, argument = bytes:match('^sound (%a+) ?(.*)$') end\n"
         "  if not verb then return productDispatch(bytes) end\n"
         "  heard[#heard + 1] = bytes\n"
         "  if verb == 'chosen' then\n"
         "    current = tonumber(argument:match('^%d+')) or 0\n"
         "  elseif verb == 'delete' then\n"
         "    local k = tonumber(argument)\n"
         "    if entries[k] then\n"
         "      trash[#trash + 1] = { k, table.remove(entries, k) }\n"
         "      if current == k then current = 0 elseif current > k then current = current - 1 end\n"
         "    end\n"
         "  elseif verb == 'undelete' then\n"
         "    local back = table.remove(trash)\n"
         "    if back then table.insert(entries, back[1], back[2]) end\n"
         "  end\n"
         "  tell()\n"
         "end\n"
         "function callbacks.saveState()\n"
         "  local lines = {}\n"
         "  for _, message in ipairs(heard) do lines[#lines + 1] = 'heard=' .. message .. '\\n' end\n"
         "  return productSave() .. table.concat(lines)\n"
         "end\n";
}

class ProductEditorMenu : public ProductEditor {
 protected:
  // The player's sounds as files (so that choosing one sets its values), the
  // stand-in controller over the product's own, the plug-in switched on and
  // its editor open.
  void openWithList(const SoundList& list, int current) {
    for (const SoundList::Entry& e : list.entries)
      if (e.kind == "u") {
        const int k = std::stoi(e.name.substr(6));
        home.write("Orrenhall/Zelphar 2/Sounds/" + e.name + ".txt", soundFileText(e.name, userVolume(k)));
      }
    std::ifstream product(productFolder() + "/synth_controller.lua", std::ios::binary);
    std::stringstream text;
    text << product.rdbuf();
    root.write("product_synth_controller.lua", text.str());
    root.write("synth_controller.lua", standInController(list, current));
    places = menuPlaces(list);
    ASSERT_TRUE(places.problems.empty()) << places.problems;
    load();
    switchOn();
    ASSERT_NO_FATAL_FAILURE(openEditor());
    ASSERT_TRUE(idleUntil([&] { return !heard().empty(); })) << "the editor asked for no list";
  }

  // The sound messages the stand-in heard, in order.
  std::vector<std::string> heard() {
    std::vector<std::string> result;
    std::istringstream lines(chunk());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("heard=", 0) == 0) result.push_back(line.substr(6));
    return result;
  }
  // Whether the stand-in hears `message` (after the `seen` messages it had).
  bool hears(const std::string& message, size_t seen, int seconds = 10) {
    return idleUntil([&] {
      const std::vector<std::string> all = heard();
      for (size_t k = seen; k < all.size(); ++k)
        if (all[k] == message) return true;
      return false;
    }, seconds);
  }
  std::string chosen(int k) { return "sound chosen " + std::to_string(k) + " " + list.entries[k - 1].name; }
  // The Volume of entry k, a sound of the player's.
  double volumeOf(int k) { return userVolume(std::stoi(list.entries[static_cast<size_t>(k - 1)].name.substr(6))); }

  Rect nameBox() { return soundSlot().name; }
  // The list is open, at its full height (the panel's bottom drawn).
  bool listOpen() {
    return pixelAt(display, editor, places.panel.x + 10, places.panel.y + places.panel.h - 2) == kStrip;
  }
  void openList() {
    click(nameBox().cx(), nameBox().cy());
    ASSERT_TRUE(idleUntil([&] { return listOpen(); })) << "the list did not open";
  }
  // The middle of the highlighted row in view, or -1: the rows' column
  // between the program number and the name, scanned for the highlight.
  int highlightedY() {
    const Image column = image({places.rows.x + 30, places.rows.y, 1, places.rows.h});
    int top = -1, bottom = -1;
    for (int y = 0; y < column.h; ++y)
      if (column.pixels[static_cast<size_t>(y)] == kMenuHighlight) {
        if (top < 0) top = y;
        bottom = y;
      }
    return top < 0 ? -1 : places.rows.y + (top + bottom) / 2;
  }
  // The scroll bar's thumb covers its track at height y.
  bool thumbAt(int y) { return pixelAt(display, editor, places.bar.cx(), y) != kMeterBack; }
  // Notches of the wheel over (x, y), sent together.
  void wheelNotches(int x, int y, int notches, bool up) {
    moveTo(x, y);
    for (int k = 0; k < notches; ++k) {
      XTestFakeButtonEvent(display, up ? 4 : 5, True, 0);
      XTestFakeButtonEvent(display, up ? 4 : 5, False, 0);
    }
    XSync(display, False);
    idleFor(100);
  }

  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
  SoundList list = twoHundredSounds();
  MenuPlaces places;
};

}  // namespace

// Every row of 200 is in view at some scroll position with its number, name
// and cross inside the window (checked for every position by menuPlaces);
// through the window: the current sound in view as the list opens, the
// wheel and the scroll bar reaching both ends, the last sound's cross
// deleting it and the undo bringing it back, files that cannot be used
// neither chosen by a click nor by the keys.
TEST_F(ProductEditorMenu, TwoHundredSoundsEveryRowReachableItsCrossInsideTheWindow) {
  ASSERT_EQ(list.entries.size(), 200u);
  ASSERT_NO_FATAL_FAILURE(openWithList(list, 150));
  EXPECT_LE(places.panel.x + places.panel.w, width);
  EXPECT_LE(places.panel.y + places.panel.h, height);
  EXPECT_GT(places.rowCount, places.visible);

  // Opened, the list shows the current sound under the highlight.
  ASSERT_NO_FATAL_FAILURE(openList());
  int y = -1;
  ASSERT_TRUE(idleUntil([&] { return (y = highlightedY()) >= 0; })) << "no row highlighted";
  size_t seen = heard().size();
  click(places.rows.x + 120, y);
  EXPECT_TRUE(hears(chosen(150), seen));
  EXPECT_TRUE(idleUntil([&] { return std::fabs(stored("volume") - volumeOf(150)) < 1e-4; })) << stored("volume");

  // The wheel to the end: the last row is the 200th sound; its cross, inside
  // the window, deletes it, and the list stays open with the undo.
  ASSERT_NO_FATAL_FAILURE(openList());
  const Rect rowsArea = places.rows;
  wheelNotches(rowsArea.cx(), rowsArea.cy(), places.rowCount / places.wheelRows + 2, false);
  ASSERT_TRUE(idleUntil([&] { return thumbAt(places.bar.y + places.bar.h - 2); })) << "not at the end";
  const Rect last = places.entryRow(200, places.lastFirst);
  const Rect cross = places.crossOf(last);
  EXPECT_LE(cross.x + cross.w, width);
  EXPECT_LE(last.y + last.h, places.rows.y + places.rows.h);
  seen = heard().size();
  click(cross.cx(), cross.cy());
  ASSERT_TRUE(hears("sound delete 200", seen));
  EXPECT_TRUE(listOpen());
  ASSERT_TRUE(idleUntil([&] { return pixelAt(display, editor, places.undo.x + 4, places.undo.cy()) == kSegment; }))
      << "no undo";
  seen = heard().size();
  click(places.undo.cx(), places.undo.cy());
  EXPECT_TRUE(hears("sound undelete", seen));
  // Back in the list, lit at its end: End and Return choose it.
  ASSERT_TRUE(idleUntil([&] {
    const int y = highlightedY();
    return y >= last.y && y < last.y + last.h;
  })) << "not back";
  seen = heard().size();
  key(XK_End);
  key(XK_Return);
  EXPECT_TRUE(hears(chosen(200), seen));
  EXPECT_TRUE(idleUntil([&] { return std::fabs(stored("volume") - volumeOf(200)) < 1e-4; })) << stored("volume");

  // The scroll bar's thumb dragged from the end to the top: the first
  // factory sound is in the first sound row.
  ASSERT_NO_FATAL_FAILURE(openList());
  const int thumbY = places.bar.y + places.bar.h - 8;
  ASSERT_TRUE(idleUntil([&] { return thumbAt(thumbY); })) << "the current sound, the last, not in view";
  drag(places.bar.cx(), thumbY, -(places.bar.h + 40));
  ASSERT_TRUE(idleUntil([&] { return thumbAt(places.bar.y + 1); })) << "not at the top";
  seen = heard().size();
  click(places.entryRow(1, 1).x + 120, places.entryRow(1, 1).cy());
  EXPECT_TRUE(hears(chosen(1), seen));

  // Three rows down with the wheel: the files that cannot be used are in
  // view; a click on one chooses nothing and keeps the list open, and the
  // keys go past them to the first sound of the player's.
  ASSERT_NO_FATAL_FAILURE(openList());
  ASSERT_TRUE(idleUntil([&] { return thumbAt(places.bar.y + 1); }));
  wheelNotches(rowsArea.cx(), rowsArea.cy(), 1, false);
  ASSERT_TRUE(idleUntil([&] { return !thumbAt(places.bar.y + 1); })) << "the wheel did not scroll";
  const int first = 1 + places.wheelRows;
  const Rect huge = places.entryRow(list.indexOf("Huge"), first);
  ASSERT_GE(huge.y, places.rows.y);
  ASSERT_LE(huge.y + huge.h, places.rows.y + places.rows.h);
  seen = heard().size();
  click(huge.x + 120, huge.cy());
  key(XK_Down);
  key(XK_Return);
  ASSERT_TRUE(hears(chosen(list.indexOf(userName(1))), seen));
  EXPECT_EQ(heard().size(), seen + 1) << "the file that cannot be used was chosen";

  // Not a check: with KVF_MENU_PICTURE naming a file, the list open there
  // where the factory sounds end and the player's begin, after a delete,
  // the pointer on a file that cannot be used.
  if (const char* path = std::getenv("KVF_MENU_PICTURE")) {
    ASSERT_NO_FATAL_FAILURE(openList());
    key(XK_Home);
    wheelNotches(rowsArea.cx(), rowsArea.cy(), 4, false);
    const int top = 1 + 4 * places.wheelRows;
    const Rect gone = places.entryRow(list.indexOf(userName(3)), top);
    click(places.crossOf(gone).cx(), places.crossOf(gone).cy());
    idleFor(300);
    const Rect pointed = places.entryRow(list.indexOf("Huge"), top);
    moveTo(pointed.x + 120, pointed.cy());
    settled(places.panel);
    EXPECT_TRUE(saveWindowPng(display, editor, path)) << path;
    key(XK_Escape);
  }
  closeEditor();
}

// A file that cannot be used, in the open list: the reason beside its name
// is legible (its brightest ink at 4.5 : 1 or better against the row, lit
// by the pointer or not) and not cut short where the row has room for it
// (its ink ends well before the delete cross: the name takes only the width
// it needs); a reason longer than the row stands whole, wrapped over more
// than one line, at the foot of the list while the pointer is on its row.
// Before, the reasons were drawn at 3.5 : 1 (2.0 : 1 on a lit row) in a
// fixed 55 % of the row, and the foot cut them to one line.
TEST_F(ProductEditorMenu, AFileThatCannotBeUsedShowsItsWholeReasonLegibly) {
  SoundList small;
  for (const auto& sound : factoryNamesAndFamilies())
    small.entries.push_back({std::to_string(small.entries.size()), "f", sound.second, sound.first, ""});
  small.factory = static_cast<int>(small.entries.size());
  const std::string longReason =
      "line 3: \"volume=loud\" is not a number, and neither is any other value this file gives: it was "
      "written by another program";
  small.entries.push_back({"-", "x", "", "Huge", "larger than a sound can be (4096 bytes): not read"});
  small.entries.push_back({"-", "x", "", "Odd", longReason});
  small.entries.push_back({"16", "u", "", userName(1), ""});
  list = small;
  ASSERT_NO_FATAL_FAILURE(openWithList(list, list.indexOf(userName(1))));
  ASSERT_NO_FATAL_FAILURE(openList());
  key(XK_End);
  const int first = places.lastFirst;
  const Rect huge = places.entryRow(list.indexOf("Huge"), first), odd = places.entryRow(list.indexOf("Odd"), first);
  // The reason's ink: the brightest pixel of the row between its name and
  // its cross, and the rightmost pixel that is not the row's background.
  auto reasonInk = [&](const Rect& row, unsigned long background, unsigned long* brightest, int* right) {
    const Rect area{row.x + 70, row.y + 2, row.w - 70 - places.cross, row.h - 4};
    const Image shot = settled(area);
    *brightest = background;
    *right = -1;
    for (int y = 0; y < shot.h; ++y)
      for (int x = 0; x < shot.w; ++x) {
        const unsigned long p = shot.pixels[static_cast<size_t>(y * shot.w + x)];
        if (p == background) continue;
        *right = std::max(*right, area.x + x);
        if (contrast(p, background) > contrast(*brightest, background)) *brightest = p;
      }
  };
  moveTo(places.panel.x + 10, places.panel.y + places.panel.h + 20);
  idleFor(200);
  unsigned long ink = 0;
  int right = 0;
  reasonInk(huge, kStrip, &ink, &right);
  std::printf("reason 0x%06lx on the list 0x%06lx: %.2f : 1, ink ends %d px before the cross\n", ink, kStrip,
              contrast(ink, kStrip), places.crossOf(huge).x - right);
  EXPECT_GE(contrast(ink, kStrip), 4.5);
  EXPECT_GE(places.crossOf(huge).x - right, 20) << "the reason reaches the end of its room: cut short";
  moveTo(huge.x + 120, huge.cy());
  ASSERT_TRUE(idleUntil([&] { return pixelAt(display, editor, huge.x + 30, huge.cy()) == kMenuHighlight; }));
  reasonInk(huge, kMenuHighlight, &ink, &right);
  std::printf("reason 0x%06lx on a lit row 0x%06lx: %.2f : 1\n", ink, kMenuHighlight, contrast(ink, kMenuHighlight));
  EXPECT_GE(contrast(ink, kMenuHighlight), 4.5);

  // The long reason at the foot: reddish ink over more than one line.
  moveTo(odd.x + 120, odd.cy());
  const Rect foot{places.footer.x, places.footer.y - 3 * places.row, places.footer.w, places.footer.h + 3 * places.row};
  int top = -1, bottom = -1;
  const bool wrapped = idleUntil([&] {
    const Image shot = image(foot);
    top = bottom = -1;
    for (int y = 0; y < shot.h; ++y)
      for (int x = 0; x < shot.w; ++x) {
        const unsigned long p = shot.pixels[static_cast<size_t>(y * shot.w + x)];
        if (((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) < 170) {
          if (top < 0) top = y;
          bottom = y;
        }
      }
    return bottom - top + 1 >= 18;
  }, 3);
  std::printf("the long reason at the foot spans %d px\n", bottom - top + 1);
  EXPECT_TRUE(wrapped) << "one line at most: the reason cut short";
  closeEditor();
}

// The keys in the open list: Down and Up from the highlight, Return to
// choose, Escape to close without choosing, Home, End, Page Down, and
// letters that find a name.
TEST_F(ProductEditorMenu, TheKeysMoveInTheListChooseAndClose) {
  ASSERT_NO_FATAL_FAILURE(openWithList(list, 0));
  const Rect panel = places.panel;
  // Page Down moves over as many sounds as a page holds less one, the
  // files that cannot be used not counted.
  int pageDown = 1;
  for (int moved = 0; moved < places.visible - 1;)
    if (list.entries[static_cast<size_t>(pageDown++)].kind != "x") ++moved;
  struct Case {
    const char* what;
    std::vector<KeySym> keys;
    std::string typed;
    int chosen;  // 0: nothing, the list closed
  };
  const Case cases[] = {
      {"no sound yet: Down, Down from the first", {XK_Down, XK_Down}, "", 3},
      {"Up from the current", {XK_Up}, "", 2},
      {"Escape", {XK_Down, XK_Escape}, "", 0},
      {"End", {XK_End}, "", 200},
      {"Home", {XK_Home}, "", 1},
      {"Page Down from the first", {XK_Page_Down}, "", pageDown},
      {"the last factory sound's name typed", {}, "stamping", 16},
      {"Down past the files that cannot be used", {XK_Down}, "", list.indexOf(userName(1))},
      {"the start of a name typed", {}, "sound 12", list.indexOf(userName(120))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image closed = c.chosen == 0 ? settled(panel) : Image{};
    ASSERT_NO_FATAL_FAILURE(openList());
    const size_t seen = heard().size();
    for (KeySym k : c.keys) key(k);
    type(c.typed);
    if (c.chosen == 0) {
      EXPECT_TRUE(shows(panel, closed));
      EXPECT_EQ(heard().size(), seen);
      continue;
    }
    key(XK_Return);
    EXPECT_TRUE(hears(chosen(c.chosen), seen));
  }
  closeEditor();
}

// The Save field through the product's controller: it saves the values it
// was opened on, and closes unsaved (with the reason in red) when anything
// else happens first: a click on the next sound, a value the host moves, a
// program change. Nothing typed before then is saved later by a Return.
TEST_F(ProductEditor, TheSaveFieldSavesWhatItOpenedOnOrClosesUnsaved) {
  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
  const std::string folder = home.path() + "/Orrenhall/Zelphar 2/Sounds";
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const SoundSlot parts = soundSlot();
  const Rect name = parts.nameText(), next = parts.next, save = parts.save;
  const int volume = indexOf.at("volume");
  auto names = [&](const std::string& sound) { return namesSound(sound); };
  auto red = [&] {
    return idleUntil([&] {
      for (unsigned long p : image(errorArea()).pixels)
        if (p == kErrorText) return true;
      return false;
    });
  };
  // Save clicked, the field open (the name's box changed, from the name or
  // from an error shown in its place), a name typed.
  auto startTyping = [&](const std::string& typed) {
    const Image before = image(name);
    click(save.cx(), save.cy());
    ASSERT_TRUE(idleUntil([&] { return image(name) != before; })) << "the field did not open";
    const Image empty = image(name);
    type(typed);
    ASSERT_TRUE(idleUntil([&] { return image(name) != empty; })) << "nothing typed";
  };
  auto saved = [&](const std::string& sound) { return std::filesystem::exists(folder + "/" + sound + ".txt"); };

  ASSERT_NO_FATAL_FAILURE(chooseSoundNamed("Glockenspiel"));
  ASSERT_TRUE(names("Glockenspiel")) << chunk();

  // The next sound clicked while a name is typed: the field closes, the
  // next sound is chosen, the list opens again, a Return saves nothing.
  ASSERT_NO_FATAL_FAILURE(startTyping("Trap"));
  click(next.cx(), next.cy());
  ASSERT_TRUE(names("Marimba")) << chunk();
  ASSERT_NO_FATAL_FAILURE(chooseSoundNamed("Marimba"));
  key(XK_Return);

  // A value the host moves, or a program change, while a name is typed:
  // the field closes unsaved and says why in red.
  const struct {
    const char* what;
    const char* typed;
    std::function<void()> act;
  } interruptions[] = {
      {"the host moves Volume", "Moved", [&] { setParameter(volume, 0.3); }},
      {"a program change", "Switched",
       [&] {
         EventBlock<1> change;
         change.add(0, 0xC0, 3, 0);
         render(kRate / 10, change.get());
       }},
  };
  for (const auto& c : interruptions) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(startTyping(c.typed));
    c.act();
    EXPECT_TRUE(red());
    key(XK_Return);
  }
  ASSERT_TRUE(names("Xylophone")) << chunk();

  // Left alone, Return saves the values the field opened on.
  const double volumeThen = stored("volume");
  ASSERT_NO_FATAL_FAILURE(startTyping("Kept"));
  key(XK_Return);
  ASSERT_TRUE(idleUntil([&] { return saved("Kept"); }));
  std::ifstream file(folder + "/Kept.txt");
  std::stringstream text;
  text << file.rdbuf();
  const size_t at = text.str().find("\nvolume=");
  ASSERT_NE(at, std::string::npos) << text.str();
  EXPECT_NEAR(std::strtod(text.str().c_str() + at + 8, nullptr), volumeThen, 1e-5);
  // A save sent by a Return above would have come before this one.
  for (const char* never : {"Trap", "Moved", "Switched"}) EXPECT_FALSE(saved(never)) << never;
  closeEditor();
}

// A host's round trip of a value: the host reads Marimba's Volume as it
// stores it (a 32-bit position in the range), moves it, and writes back
// what it read; the name loses its mark again, and keeps it off through a
// save and reload of the state. A position the host kept as a 32-bit
// float comes back one float step away (-10.7999992 dB for -10.8), which
// the controller counts as unchanged.
TEST_F(ProductEditor, TheMarkGoesWithAHostsRoundTripOfAValue) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Rect name = soundSlot().nameText();
  const int volume = indexOf.at("volume");
  ASSERT_NO_FATAL_FAILURE(chooseSoundNamed("Marimba"));
  ASSERT_TRUE(namesSound("Marimba")) << chunk();
  // The name is drawn as soon as the controller hears of the choice; the
  // mark goes once it has compared every chosen value, which on a loaded
  // machine can take a few idle passes more.
  idleFor(600);
  const Image unmarked = settled(name);
  const float read = parameter(volume);
  setParameter(volume, 0.2);
  const Image marked = changed(name, unmarked);
  EXPECT_NE(marked, unmarked);
  setParameter(volume, read);
  EXPECT_TRUE(shows(name, unmarked)) << "the mark stays after the round trip";
  const std::string state = chunk();
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())), 0);
  idleFor(300);
  EXPECT_TRUE(shows(name, unmarked)) << "the mark is back after a reload";
  closeEditor();
}
