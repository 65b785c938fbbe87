// The product's editor as a guest in a host's window, with real mouse and
// key events: a click leaves the keyboard with the host (the sound list
// alone keeps it while open), a pointer at rest shows each control's
// tooltip, a right-click learns and forgets a MIDI controller that the
// host's state keeps, errors are legible, and every size the editor offers
// draws each label inside its tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tests/e2e/e2e_product_editor.h"

using namespace e2e;

namespace {

// The tooltip's frame, as the script draws it.
constexpr unsigned long kTipEdge = 0x60a8dc;
constexpr int kTipLine = 17, kTipPadding = 10;

int brightest(unsigned long p) {
  return static_cast<int>(std::max({(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff}));
}

}  // namespace

class GuestEditor : public ProductEditor {
 protected:
  // The focus window of the server, and whether it is the editor's window
  // or one inside it.
  bool editorHasKeys() { return focusIsIn(display, editor); }
  // The tooltip's frame within the area: its height in pixels (0: none),
  // and its width.
  int tipHeight(const Rect& area, int* tipWidth = nullptr) {
    const Image shot = image(area);
    int top = -1, bottom = -1, left = shot.w, right = -1;
    for (int y = 0; y < shot.h; ++y)
      for (int x = 0; x < shot.w; ++x)
        if (shot.pixels[static_cast<size_t>(y * shot.w + x)] == kTipEdge) {
          if (top < 0) top = y;
          bottom = y;
          left = std::min(left, x);
          right = std::max(right, x);
        }
    if (tipWidth) *tipWidth = right - left + 1;
    return top < 0 ? 0 : bottom - top + 1;
  }
  // The area a tooltip for a pointer at (x, y) lies in: right of it and
  // below, or above when there is no room below.
  Rect tipArea(int x, int y) {
    const int left = std::max(0, x - 420), top = std::max(0, y - 200);
    return {left, top, std::min(width, x + 440) - left, std::min(height, y + 200) - top};
  }
  // Rests the pointer at (x, y) until a tooltip shows; its height (and
  // width).
  int restFor(int x, int y, int* tipWidth = nullptr) {
    moveTo(x + 1, y);
    moveTo(x, y);
    const Rect area = tipArea(x, y);
    int h = 0;
    idleUntil([&] { return (h = tipHeight(area, tipWidth)) > 0; }, 5);
    return h;
  }
  // Right-click on the widget, then the popup's row k (from 0).
  void popupChoice(const Rect& r, int row) {
    moveTo(r.cx(), r.cy());
    button(3, true);
    button(3, false);
    idleFor(100);
    click(r.cx() + 40, r.cy() + 4 + 24 * row + 12);
  }
  void controllerMoves(int control, int value) {
    EventBlock<1> cc;
    cc.add(0, 0xB0, control, value);
    render(kBlock, cc.get());
    render(kBlock);
  }
  int hostIndex(const std::string& key) { return indexOf.at(key); }
};

// Every parameter carries the one line its tooltip shows.
TEST_F(GuestEditor, EveryParameterHasAOneLineDescription) {
  lua_State* L = productScriptState(
      "local missing = {}\n"
      "for _, p in ipairs(require(appInfo.lowerCaseUnqualifiedName .. '_params')) do\n"
      "  local d = p.description\n"
      "  if type(d) ~= 'string' or not d:match('%S') or d:find('[\\r\\n]') or #d > 100 then\n"
      "    missing[#missing + 1] = p.key\n"
      "  end\n"
      "end\n"
      "return table.concat(missing, ' ')\n");
  ASSERT_NE(L, nullptr);
  EXPECT_STREQ(lua_tostring(L, -1), "");
  lua_close(L);
}

TEST_F(GuestEditor, KeysStayWithTheHostControlsExplainThemselvesAndAControllerIsLearned) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());

  // A click on a tile, a choice and the picture leaves the keys where the
  // host had them.
  XSetInputFocus(display, parent, RevertToParent, CurrentTime);
  XSync(display, False);
  for (const Rect& r : {widgetOf("decay").r, widgetOf("body").segments[1], widgetOfKind("bodyPicture").r}) {
    click(r.cx(), r.cy());
    idleFor(100);
    EXPECT_FALSE(editorHasKeys()) << "after a click at " << r.cx() << ", " << r.cy();
  }
  // The sound list takes them while it is open, and gives them back.
  const Rect slot = widgetOfKind("soundMenu").r;
  ASSERT_NO_FATAL_FAILURE(openSoundList());
  EXPECT_TRUE(idleUntil([&] { return editorHasKeys(); }));
  key(XK_Escape);
  EXPECT_TRUE(idleUntil([&] { return !soundListOpen(); }));
  EXPECT_TRUE(idleUntil([&] { return !editorHasKeys(); }));
  idleFor(500);

  // A parameter's tooltip (a tile's and a choice's, one of each group):
  // name, what it does, range, default, MIDI. Each tooltip is made from the
  // parameter list alike, and every parameter has its line (above).
  std::set<std::string> groupsSeen;
  std::set<std::string> kindsSeen;
  for (const Widget& w : widgets) {
    if (!w.index) continue;
    const std::string group = productParameters()[static_cast<size_t>(w.index - 1)].group;
    if (groupsSeen.count(group) && kindsSeen.count(w.kind)) continue;
    groupsSeen.insert(group);
    kindsSeen.insert(w.kind);
    const int x = w.kind == "choice" ? w.r.x + 20 : w.r.cx(), y = w.r.cy();
    // Wide enough for its lines: the description alone takes more than
    // 200 pixels.
    int tipWidth = 0;
    EXPECT_EQ(restFor(x, y, &tipWidth), 5 * kTipLine + kTipPadding) << "parameter " << w.index;
    EXPECT_GT(tipWidth, 200) << "parameter " << w.index;
  }
  // The other controls: a name and a line.
  for (const char* kind : {"meter", "limitLamp", "load", "sizeButton"}) {
    const Rect r = widgetOfKind(kind).r;
    EXPECT_EQ(restFor(r.cx(), r.cy()), 2 * kTipLine + kTipPadding) << kind;
  }
  // On the picture: the mode under the pointer (the lowest lies at the
  // left of the axis), three lines; elsewhere what the picture shows.
  const Rect picture = widgetOfKind("bodyPicture").r;
  EXPECT_EQ(restFor(picture.x + 10, picture.y + picture.h - 30), 3 * kTipLine + kTipPadding);
  EXPECT_EQ(restFor(picture.x + 4, picture.y + 8), 2 * kTipLine + kTipPadding);

  // MIDI learn: controller 74 moved after "Learn MIDI controller" is tied
  // to Decay, whose whole range its 128 positions sweep.
  const Rect decay = widgetOf("decay").r;
  const int decayIndex = hostIndex("decay");
  popupChoice(decay, 0);
  // Decay waits for a controller: framed in the accent colour.
  ASSERT_TRUE(idleUntil([&] { return pixelAt(display, editor, decay.x - 1, decay.cy()) == kAccent; }));
  controllerMoves(74, 100);
  ASSERT_TRUE(idleUntil([&] { return chunk().find("\nmidi_link=decay 74\n") != std::string::npos; })) << chunk();
  controllerMoves(74, 100);
  EXPECT_NEAR(parameter(decayIndex), 100.0 / 127.0, 1e-4);
  std::printf("controller 74 at 100: the host reads Decay %.6f, shown \"%s %s\"\n", parameter(decayIndex),
              text(effGetParamDisplay, decayIndex).c_str(), text(effGetParamLabel, decayIndex).c_str());
  // Not a check: with KVF_LEARN_PICTURE naming a file, the editor with the
  // learned controller's tooltip is written there as a PNG picture.
  if (const char* picture = std::getenv("KVF_LEARN_PICTURE")) {
    restFor(decay.cx(), decay.cy());
    saveWindowPng(display, editor, picture);
  }
  controllerMoves(74, 20);
  EXPECT_NEAR(parameter(decayIndex), 20.0 / 127.0, 1e-4);
  // Another controller does nothing to it.
  controllerMoves(75, 90);
  EXPECT_NEAR(parameter(decayIndex), 20.0 / 127.0, 1e-4);
  const std::string learned = chunk();

  // Forget unties it; the state saved with the link brings it back.
  idleFor(500);
  popupChoice(decay, 1);
  ASSERT_TRUE(idleUntil([&] { return chunk().find("midi_link=") == std::string::npos; })) << chunk();
  controllerMoves(74, 60);
  EXPECT_NEAR(parameter(decayIndex), 20.0 / 127.0, 1e-4);
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(learned.size()), const_cast<char*>(learned.data())), 0);
  EXPECT_NE(chunk().find("\nmidi_link=decay 74\n"), std::string::npos);
  controllerMoves(74, 64);
  EXPECT_NEAR(parameter(decayIndex), 64.0 / 127.0, 1e-4);

  // An error (a value the host moves while a name is typed for Save): its
  // text on the strip's colour at 4.5 : 1 or better, below the strip in an
  // area of its own rather than squeezed into the name's box.
  const SoundSlot parts = soundSlot();
  click(parts.save.cx(), parts.save.cy());
  idleFor(100);
  type("x");
  setParameter(hostIndex("volume"), 0.2);
  const Rect below{slot.x, slot.y + slot.h, std::min(width - slot.x, 600), 60};
  unsigned long ink = kStrip;
  ASSERT_TRUE(idleUntil([&] {
    const Image shot = image(below);
    int reddish = 0;
    for (unsigned long p : shot.pixels) {
      if (((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) < 170) ++reddish;
      if (contrast(p, kStrip) > contrast(ink, kStrip) && ((p >> 16) & 0xff) > ((p >> 8) & 0xff) + 60) ink = p;
    }
    return reddish > 50;
  })) << "no error text below the strip";
  std::printf("error text 0x%06lx on 0x%06lx: contrast %.2f : 1\n", ink, kStrip, contrast(ink, kStrip));
  EXPECT_GE(contrast(ink, kStrip), 4.5);
  closeEditor();
}

// Each size: the window, the host's rectangle and the host told of it, and
// every tile's label and value inside the tile (nothing bright in a ring
// round it). The sizes are kept in the host's state.
TEST_F(GuestEditor, EachSizeDrawsEveryLabelInsideItsTile) {
  load();
  switchOn();
  // The whole screen for the editor, so that more of a large one shows.
  XMoveResizeWindow(display, parent, 0, 0, 1280, 1024);
  XSync(display, False);
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Rect sizeButton = widgetOfKind("sizeButton").r;
  const int sizes[] = {75, 100, 150, 200};
  const int offered[] = {75, 100, 125, 150, 200};
  double scale = 1.0;
  for (int percent : sizes) {
    SCOPED_TRACE(percent);
    const int row = static_cast<int>(std::find(std::begin(offered), std::end(offered), percent) - offered);
    // The button and the popup's rows at the size shown now.
    const auto at = [&](double x) { return static_cast<int>(std::lround(x * scale)); };
    moveTo(at(sizeButton.cx()), at(sizeButton.cy()));
    button(1, true);
    button(1, false);
    idleFor(200);
    const int popupX = sizeButton.x + sizeButton.w - 190, popupY = sizeButton.y + sizeButton.h;
    click(at(popupX + 60), at(popupY + 4 + 24 * row + 12));
    scale = percent / 100.0;
    const int w = static_cast<int>(std::lround(width * scale)), h = static_cast<int>(std::lround(height * scale));
    XWindowAttributes a{};
    ASSERT_TRUE(idleUntil([&] { return XGetWindowAttributes(display, editor, &a) && a.width == w && a.height == h; }))
        << a.width << " x " << a.height;
    // The pointer on the title, where no tooltip shows.
    moveTo(at(20), at(20));
    EXPECT_EQ(host.sizeWindowWidth(), w);
    EXPECT_EQ(host.sizeWindowHeight(), h);
    ERect* rect = nullptr;
    host.dispatch(effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, w);
    EXPECT_EQ(rect->bottom - rect->top, h);
    idleFor(300);
    // The tiles that lie on the screen whole.
    int checked = 0;
    for (const Widget& tile : widgets) {
      if (tile.kind != "tile") continue;
      const int x0 = at(tile.r.x) - 3, y0 = at(tile.r.y) - 3;
      const int x1 = at(tile.r.x + tile.r.w) + 3, y1 = at(tile.r.y + tile.r.h) + 3;
      if (x1 > 1270 || y1 > 1014) continue;
      const Image shot = settled({x0, y0, x1 - x0, y1 - y0});
      int inked = 0, outside = 0;
      for (int y = 0; y < shot.h; ++y)
        for (int x = 0; x < shot.w; ++x) {
          const unsigned long p = shot.pixels[static_cast<size_t>(y * shot.w + x)];
          const bool ring = x < 2 || y < 2 || x >= shot.w - 2 || y >= shot.h - 2;
          if (ring && brightest(p) > 110) ++outside;
          // Text: grey-white ink in the tile's upper two thirds.
          if (!ring && y < shot.h * 2 / 3 && brightest(p) > 150 && ((p >> 16) & 0xff) > 120) ++inked;
        }
      EXPECT_EQ(outside, 0) << "tile " << tile.index;
      EXPECT_GT(inked, 20) << "tile " << tile.index;
      ++checked;
    }
    EXPECT_GE(checked, 3);
    EXPECT_EQ(chunk().find("editor_scale=") == std::string::npos, percent == 100) << chunk();
  }
  // A new editor of the state opens at its size: the host asks before it
  // opens.
  const std::string state = chunk();
  closeEditor();
  ASSERT_TRUE(host.reopen());
  switchOn();
  ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())), 0);
  ERect* rect = nullptr;
  host.dispatch(effEditGetRect, 0, 0, &rect);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->right, width * 2);
  EXPECT_EQ(rect->bottom, height * 2);
}

// The controls that do nothing with the body as it is, tiles and choices
// alike: on a tube Tilt, Position, Tone From and Modes; on a Membrane over
// a kettle Modes; on any body but the Membrane Kettle. A greyed control
// draws none of its pixels in the label's or the accent's colour and many
// in the greyed one; an active one draws its name in the label's colour.
// A greyed control's tooltip gains a line that says why; back on the
// Harmonic body Tilt draws as it did, and its tooltip has its five lines
// again.
TEST_F(GuestEditor, TheControlsABodyIgnoresAreGreyedAndSayWhy) {
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  constexpr unsigned long kLabel = 0xaab0bb, kGreyed = 0x696e7a;
  const std::vector<std::string> controls = {"tilt", "position", "tone_from", "modes", "kettle"};
  auto count = [&](const Image& shot, unsigned long colour) {
    return std::count(shot.pixels.begin(), shot.pixels.end(), colour);
  };
  // What each control draws: 'g' greyed, 'a' active, '?' neither.
  auto drawn = [&] {
    std::string result;
    for (const std::string& key : controls) {
      const Image shot = image(widgetOf(key).r);
      const auto label = count(shot, kLabel), accent = count(shot, kAccent), greyed = count(shot, kGreyed);
      result += label == 0 && accent == 0 && greyed >= 20 ? 'g' : label > 0 ? 'a' : '?';
    }
    return result;
  };
  struct Case {
    const char* body;
    int type;  // Type's label, from 1
    bool kettle;
    const char* drawn;  // per control as drawn() answers
  };
  const Case cases[] = {
      {"Harmonic", 1, false, "aaaag"},
      {"Closed tube", 7, false, "ggggg"},
      {"Open tube, Kettle On", 8, true, "ggggg"},
      {"Membrane, Kettle On", 4, true, "aaaga"},
      {"Membrane", 4, false, "aaaaa"},
      {"Plate, Kettle On", 6, true, "aaaag"},
  };
  const Rect tilt = widgetOf("tilt").r, position = widgetOf("position").r, kettle = widgetOf("kettle").r;
  const Image active = settled(tilt);
  EXPECT_GT(count(active, kAccent), 0);
  EXPECT_EQ(count(active, kGreyed), 0);
  idleFor(500);
  const int positionTip = restFor(position.cx(), position.cy());
  moveTo(2, 2);
  idleFor(300);
  for (const Case& c : cases) {
    setParameter(hostIndex("body"), (c.type - 1) / 7.0);
    setParameter(hostIndex("kettle"), c.kettle ? 1.0 : 0.0);
    std::string now;
    EXPECT_TRUE(idleUntil([&] { return (now = drawn()) == c.drawn; }, 5))
        << c.body << ": " << now << " (tilt, position, tone_from, modes, kettle), not " << c.drawn;
    if (c.type == 1) {
      // A choice's tooltip says why as a tile's does.
      idleFor(500);
      EXPECT_EQ(restFor(kettle.x + 20, kettle.cy()), 6 * kTipLine + kTipPadding);
      moveTo(2, 2);
      idleFor(300);
    } else if (c.type == 7) {
      idleFor(500);
      EXPECT_EQ(restFor(tilt.cx(), tilt.cy()), 6 * kTipLine + kTipPadding);
      moveTo(2, 2);
      idleFor(300);
      EXPECT_EQ(restFor(position.cx(), position.cy()), positionTip + kTipLine);
      moveTo(2, 2);
      idleFor(300);
    }
  }
  setParameter(hostIndex("body"), 0.0);
  EXPECT_TRUE(shows(tilt, active));
  idleFor(500);
  EXPECT_EQ(restFor(tilt.cx(), tilt.cy()), 5 * kTipLine + kTipPadding);
  closeEditor();
}
