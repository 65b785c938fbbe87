// The product's editor in a window of the test's own, driven with real
// mouse and key events through the X server: the fixture that opens it, the
// places of its widgets as the layout script gives them, its pictures, and
// the values and gestures the host sees.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_editor_window.h"
#include "tests/e2e/e2e_install_root.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// One widget of the editor as its layout script places it.
struct Widget {
  std::string kind, name, text;
  int index = 0;  // the parameter's, 1-based; 0 for none
  Rect r;
  std::vector<Rect> segments;
};

inline Rect rectAt(lua_State* L, int table) {
  Rect r;
  int* fields[] = {&r.x, &r.y, &r.w, &r.h};
  const char* names[] = {"x", "y", "w", "h"};
  for (int k = 0; k < 4; ++k) {
    lua_getfield(L, table, names[k]);
    *fields[k] = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  return r;
}

// The editor's widgets, from the product's layout script run in a plain
// Lua state (no engine code involved), and the window size it asks for.
inline std::vector<Widget> editorWidgets(int* width, int* height) {
  std::vector<Widget> widgets;
  lua_State* L = productScriptState(
      "local layout = require 'editor_layout'\n"
      "local list = require(appInfo.lowerCaseUnqualifiedName .. '_params')\n"
      "return layout.build(list), layout.width, layout.height\n");
  if (!L) return widgets;
  *width = static_cast<int>(lua_tointeger(L, -2));
  *height = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  const int count = static_cast<int>(lua_objlen(L, -1));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, i);
    const int t = lua_gettop(L);
    Widget w;
    w.r = rectAt(L, t);
    for (const auto& field : {std::make_pair("kind", &w.kind), std::make_pair("name", &w.name),
                              std::make_pair("text", &w.text)}) {
      lua_getfield(L, t, field.first);
      if (lua_isstring(L, -1)) *field.second = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    lua_getfield(L, t, "index");
    w.index = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    lua_getfield(L, t, "segments");
    if (lua_istable(L, -1)) {
      const int s = lua_gettop(L);
      for (int k = 1; k <= static_cast<int>(lua_objlen(L, s)); ++k) {
        lua_rawgeti(L, s, k);
        w.segments.push_back(rectAt(L, lua_gettop(L)));
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 2);
    widgets.push_back(w);
  }
  lua_close(L);
  return widgets;
}

// The panel's colours as the script draws them.
constexpr unsigned long kStrip = 0x16181e, kTile = 0x363c48, kAccent = 0x78bef0, kSegment = 0x3c4250;
constexpr unsigned long kMeterBack = 0x101216, kLampOff = 0x462828, kLampOn = 0xeb463c;
// Error text, and where it shows: below the sound menu, in an area of its own.
constexpr unsigned long kErrorText = 0xff8c82;

// The pixels of a rectangle of the window.
// Two pixels (0xRRGGBB) alike to the eye: no channel more than two levels
// apart. A widget redrawn alone blends its antialiased edge over what its
// last drawing left there, which may move an edge pixel a level or so.
inline bool alike(unsigned long a, unsigned long b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const long d = static_cast<long>((a >> shift) & 0xff) - static_cast<long>((b >> shift) & 0xff);
    if (d > 2 || d < -2) return false;
  }
  return true;
}

// WCAG relative luminance and contrast of two 0xRRGGBB colours.
inline double luminance(unsigned long rgb) {
  double sum = 0;
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  for (int k = 0; k < 3; ++k) {
    const double v = ((rgb >> (16 - 8 * k)) & 0xff) / 255.0;
    sum += weights[k] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}
inline double contrast(unsigned long a, unsigned long b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Image {
  std::vector<unsigned long> pixels;
  int w = 0, h = 0;
  bool operator==(const Image& o) const {
    if (w != o.w || h != o.h || pixels.size() != o.pixels.size()) return false;
    for (size_t i = 0; i < pixels.size(); ++i)
      if (!alike(pixels[i], o.pixels[i])) return false;
    return true;
  }
  bool operator!=(const Image& o) const { return !(*this == o); }
};

class ProductEditor : public PluginLibraryTest {
 protected:
  void SetUp() override {
    widgets = editorWidgets(&width, &height);
    ASSERT_FALSE(widgets.empty());
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server";
    // Away from the screen's top, so that a drag past the editor's top
    // still moves the pointer, and within the width of the X server's
    // default screen (1280 pixels).
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 200, 1250, 760, 0, 0, 0);
    XAutoRepeatOff(display);  // no key repeats while a slow build draws
    XMapWindow(display, parent);
    XSync(display, False);
    const std::vector<ParameterDescription> described = productParameters();
    for (size_t i = 0; i < described.size(); ++i) indexOf[described[i].key] = static_cast<int>(i);
  }
  void TearDown() override {
    host.unload();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }
  template <typename Condition>
  bool idleUntil(Condition condition, int seconds = 15) {
    return e2e::idleUntil(display, [&] { host.dispatch(effEditIdle); }, condition, seconds);
  }
  void idleFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void moveTo(int x, int y) {
    int sx = 0, sy = 0;
    Window child = 0;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), x, y, &sx, &sy, &child);
    XTestFakeMotionEvent(display, -1, sx, sy, 0);
    XSync(display, False);
    idleFor(30);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(display, number, down ? True : False, 0);
    XSync(display, False);
    idleFor(30);
  }
  void holdKey(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False, 0);
    XSync(display, False);
    idleFor(20);
  }
  // Press and release go out together: a key held while the editor draws
  // would otherwise repeat.
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
    idleFor(20);
  }
  // Types letters, digits, blanks, '.' and '-' as key presses.
  void type(const std::string& text) {
    for (char c : text) {
      if (c == '.') key(XK_period);
      else if (c == '-') key(XK_minus);
      else if (c == ' ') key(XK_space);
      else if (c >= 'A' && c <= 'Z') {
        holdKey(XK_Shift_L, true);
        key(XK_a + (c - 'A'));
        holdKey(XK_Shift_L, false);
      } else if (c >= 'a' && c <= 'z') key(XK_a + (c - 'a'));
      else key(XK_0 + (c - '0'));
    }
  }
  void click(int x, int y, KeySym modifier = NoSymbol) {
    moveTo(x, y);
    if (modifier != NoSymbol) holdKey(modifier, true);
    button(1, true);
    button(1, false);
    if (modifier != NoSymbol) holdKey(modifier, false);
  }
  // The four button events go out together: the server's times of them
  // make it a double click, however long the editor takes to draw between.
  void doubleClick(int x, int y) {
    moveTo(x, y);
    for (int i = 0; i < 4; ++i) XTestFakeButtonEvent(display, 1, i % 2 == 0 ? True : False, 0);
    XSync(display, False);
    idleFor(100);
  }
  // A vertical drag from (x, y) in steps of at most 20 pixels.
  void drag(int x, int y, int dy, KeySym modifier = NoSymbol) {
    moveTo(x, y);
    if (modifier != NoSymbol) holdKey(modifier, true);
    button(1, true);
    const int steps = (std::abs(dy) + 19) / 20;
    for (int step = 1; step <= steps; ++step) moveTo(x, y + dy * step / steps);
    button(1, false);
    if (modifier != NoSymbol) holdKey(modifier, false);
  }
  // One notch of the wheel, up (button 4) or down (5).
  void wheel(int x, int y, bool up, KeySym modifier = NoSymbol) {
    moveTo(x, y);
    if (modifier != NoSymbol) holdKey(modifier, true);
    button(up ? 4 : 5, true);
    button(up ? 4 : 5, false);
    if (modifier != NoSymbol) holdKey(modifier, false);
  }

  float parameter(int index) { return host.effect()->getParameter(host.effect(), index); }
  void setParameter(int index, double normal) {
    host.effect()->setParameter(host.effect(), index, static_cast<float>(normal));
  }
  const Widget& widgetOf(const std::string& key) {
    const int index = indexOf.at(key) + 1;
    for (const Widget& w : widgets)
      if (w.index == index) return w;
    ADD_FAILURE() << "no widget for " << key;
    return widgets.front();
  }
  const Widget& widgetOfKind(const std::string& kind) {
    for (const Widget& w : widgets)
      if (w.kind == kind) return w;
    ADD_FAILURE() << "no widget of kind " << kind;
    return widgets.front();
  }

  void openEditor() {
    ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
    ASSERT_TRUE(idleUntil([&] { return (editor = viewableOnlyChild(display, parent)) != 0; }));
    ASSERT_TRUE(idleUntil([&] { return pixelAt(display, editor, 2, 2) == kStrip; }));
  }
  // The sound menu's parts as the editor places them in its slot: the
  // name's box, the next sound's arrow, Save.
  struct SoundSlot {
    Rect slot, name, next, save;
    Rect nameText() const { return {name.x + 4, name.y + 4, name.w - 8, name.h - 8}; }
  };
  SoundSlot soundSlot() {
    const Rect slot = widgetOfKind("soundMenu").r;
    return {slot, {slot.x + 28, slot.y + 9, slot.w - 2 * 24 - 52 - 16, 26},
            {slot.x + slot.w - 24 - 52 - 8, slot.y + 9, 24, 26}, {slot.x + slot.w - 52, slot.y + 9, 52, 26}};
  }
  Rect errorArea() {
    const Rect slot = widgetOfKind("soundMenu").r;
    return {slot.x, slot.y + slot.h, std::min(600, width - slot.x), 60};
  }
  // The state the host saves names the sound.
  bool namesSound(const std::string& sound) {
    return idleUntil([&] { return chunk().find("\nsound=" + sound + "\n") != std::string::npos; });
  }
  // The sound menu's list is open: its panel drawn below the strip.
  bool soundListOpen() {
    const Rect slot = widgetOfKind("soundMenu").r;
    return pixelAt(display, editor, slot.x + 10, slot.y + slot.h + 4) == kStrip;
  }
  // Opens the list with a click on the sound's name.
  void openSoundList() {
    const Rect slot = widgetOfKind("soundMenu").r;
    click(slot.x + 40, slot.y + 22);
    ASSERT_TRUE(idleUntil([&] { return soundListOpen(); })) << "the list did not open";
  }
  // Opens the list, finds the sound by typing its name and chooses it with
  // Return.
  void chooseSoundNamed(const std::string& sound) {
    ASSERT_NO_FATAL_FAILURE(openSoundList());
    type(sound);
    key(XK_Return);
  }
  // Opens the tile's text field with a double click, its text selected,
  // before keys go to it. A build that draws slowly under a loaded machine
  // may miss a double click: it is given a second and a third one then.
  bool openField(const Rect& r) {
    const Image closed = image(r);
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      doubleClick(r.cx(), r.cy());
      opened = idleUntil([&] { return image(r) != closed; }, 5);
    }
    return opened;
  }
  void closeEditor() {
    EXPECT_EQ(host.dispatch(effEditClose), 1);
    host.dispatch(effEditIdle);
    editor = 0;
  }

  Image image(const Rect& r) {
    Image result;
    XImage* shot = XGetImage(display, editor, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                             AllPlanes, ZPixmap);
    if (!shot) return result;
    result.w = r.w;
    result.h = r.h;
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) result.pixels.push_back(XGetPixel(shot, x, y) & 0xffffff);
    XDestroyImage(shot);
    return result;
  }
  // Waits until the rectangle draws something other than before and has
  // stopped changing; answers what it draws then (nothing when it never
  // changed).
  Image changed(const Rect& r, const Image& before) {
    Image now;
    const bool moved = idleUntil([&] {
      now = image(r);
      if (now == before) return false;
      idleFor(60);
      return image(r) == now;
    });
    EXPECT_TRUE(moved) << "the rectangle at " << r.x << ", " << r.y << " did not change";
    return moved ? now : Image{};
  }
  // Waits until the rectangle stops changing; answers what it shows then.
  Image settled(const Rect& r) {
    Image last = image(r);
    idleUntil([&] {
      idleFor(100);
      const Image now = image(r);
      const bool same = now == last;
      last = now;
      return same;
    });
    return last;
  }
  bool shows(const Rect& r, const Image& expected) {
    Image now;
    const bool same = idleUntil([&] { return (now = image(r)) == expected; });
    if (!same && now.pixels.size() == expected.pixels.size()) {
      int differ = 0, first = -1;
      for (size_t i = 0; i < now.pixels.size(); ++i)
        if (!alike(now.pixels[i], expected.pixels[i])) {
          ++differ;
          if (first < 0) first = static_cast<int>(i);
        }
      ADD_FAILURE() << differ << " pixels differ, the first at " << first % r.w << ", " << first / r.w;
    }
    return same;
  }

  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
  }
  // A value of the state chunk's text ("key=value" lines); NaN when absent.
  double stored(const std::string& key) {
    const std::string text = "\n" + chunk();
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size() + 2, nullptr);
  }
  struct Gestures {
    int begins, ends, automations;
  };
  Gestures gestures() { return {host.beginEditCount(), host.endEditCount(), host.automationCount()}; }

  ScratchInstallRoot root{productFolder(), {}};
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", root.root().c_str()};
  std::vector<Widget> widgets;
  int width = 0, height = 0;
  std::map<std::string, int> indexOf;  // 0-based host index by key
  Display* display = nullptr;
  Window parent = 0, editor = 0;
};

}  // namespace e2e
