// The product's own editor script through the engine library's entry point:
// one control per exported parameter, host changes shown after a timer tick,
// a mouse drag reported to the host as an edit, and a typed value.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "tests/e2e/e2e_install_root.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

// The panel's layout and colours as the script draws them.
constexpr int kColumns = 3, kMargin = 10, kCellHeight = 64, kWidth = 760;
constexpr int kCellWidth = (kWidth - kMargin * (kColumns + 1)) / kColumns;
constexpr unsigned long kBackground = 0x282c34, kCell = 0x3e4450, kBar = 0x78bef0;

struct Cell {
  int x, y, w, h;
};
Cell cellOf(int index) {  // 1-based
  const int column = (index - 1) % kColumns, row = (index - 1) / kColumns;
  return {kMargin + column * (kCellWidth + kMargin), kMargin + row * (kCellHeight + kMargin), kCellWidth,
          kCellHeight};
}

unsigned long pixelAt(Display* display, Window w, int x, int y) {
  XImage* image = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xdeadbeef;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

class ProductEditor : public PluginLibraryTest {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server";
    parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    host.unload();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }
  template <typename Condition>
  bool idleUntil(Condition condition, int seconds = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(effEditIdle);
      XSync(display, False);
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void idleFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      host.dispatch(effEditIdle);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Screen position of a point of the editor's window.
  void toScreen(int x, int y, int* sx, int* sy) {
    Window child = 0;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), x, y, sx, sy, &child);
  }
  void moveTo(int x, int y) {
    int sx = 0, sy = 0;
    toScreen(x, y, &sx, &sy);
    XTestFakeMotionEvent(display, -1, sx, sy, 0);
    XSync(display, False);
    idleFor(30);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, 0);
    XSync(display, False);
    idleFor(30);
  }
  void key(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XSync(display, False);
    idleFor(30);
  }
  float parameter(int index) { return host.effect()->getParameter(host.effect(), index); }

  ScratchInstallRoot root{productFolder(), {}};
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", root.root().c_str()};
  Display* display = nullptr;
  Window parent = 0, editor = 0;
};

}  // namespace

TEST_F(ProductEditor, ShowsEditsAndTypesParameterValues) {
  const int count = static_cast<int>(productParameters().size());
  ASSERT_GE(count, 3);
  load();
  switchOn();
  ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
  ASSERT_TRUE(idleUntil([&] {
    Window r = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(display, parent, &r, &up, &children, &n);
    editor = n == 1 ? children[0] : 0;
    if (children) XFree(children);
    XWindowAttributes a{};
    return editor && XGetWindowAttributes(display, editor, &a) && a.map_state == IsViewable;
  }));

  // One control per exported parameter, nothing after the last.
  ASSERT_TRUE(idleUntil([&] { return pixelAt(display, editor, cellOf(1).x + 2, cellOf(1).y + 2) == kCell; }));
  for (int i = 1; i <= count; ++i)
    EXPECT_EQ(pixelAt(display, editor, cellOf(i).x + 2, cellOf(i).y + 2), kCell) << i;
  if (cellOf(count + 1).y + 2 < 480) {
    EXPECT_EQ(pixelAt(display, editor, cellOf(count + 1).x + 2, cellOf(count + 1).y + 2), kBackground);
  }

  // A host change reaches the control's value bar after a timer tick.
  const Cell first = cellOf(1);
  const int barEndX = first.x + 8 + (first.w - 16) - 2, barY = first.y + first.h - 8;
  host.effect()->setParameter(host.effect(), 0, 0.0f);
  EXPECT_TRUE(idleUntil([&] { return pixelAt(display, editor, barEndX, barY) != kBar; }));
  host.effect()->setParameter(host.effect(), 0, 1.0f);
  EXPECT_TRUE(idleUntil([&] { return pixelAt(display, editor, barEndX, barY) == kBar; }));

  // A drag upwards on the second control is one host edit.
  host.effect()->setParameter(host.effect(), 1, 0.0f);
  idleFor(100);
  const int automationsBefore = host.automationCount();
  const Cell second = cellOf(2);
  moveTo(second.x + second.w / 2, second.y + second.h / 2);
  button(true);
  for (int step = 1; step <= 5; ++step) moveTo(second.x + second.w / 2, second.y + second.h / 2 - step * 20);
  button(false);
  EXPECT_GE(host.beginEditCount(), 1);
  EXPECT_GE(host.endEditCount(), 1);
  EXPECT_GT(host.automationCount(), automationsBefore);
  EXPECT_NEAR(parameter(1), 0.5f, 0.02f);

  // A value typed into the last control's field and confirmed with Return.
  const Cell last = cellOf(count);
  moveTo(last.x + last.w / 2, last.y + last.h / 2);
  button(true);
  button(false);
  button(true);
  button(false);
  idleFor(100);
  for (KeySym k : {XK_0, XK_period, XK_2, XK_5}) key(k);
  key(XK_Return);
  EXPECT_TRUE(idleUntil([&] { return std::fabs(parameter(count - 1) - 0.25f) < 1e-4f; }, 3))
      << parameter(count - 1);

  EXPECT_EQ(host.dispatch(effEditClose), 1);
  host.dispatch(effEditIdle);
}
