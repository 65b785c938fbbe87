// The editor draws through the engine library's entry point: an application
// script of a scratch install root returns drawing lists, the host idles the
// editor in its X11 window, and the window's pixels are read back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/e2e_editor_window.h"
#include "tests/e2e/e2e_install_root.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

// The first paint returns a list whose last operation is bad; every later
// paint draws three rectangles, a line and a cached text on white.
const char kAppScript[] = R"(
local font = platformGUI.createFont('/usr/share/fonts/truetype/dejavu|DejaVu Sans', 0, 20)
local paints = 0
callbacks = {}
function callbacks.onPaint()
  paints = paints + 1
  if paints == 1 then
    return { {250, 0, 0, 60, 60, 255, 0, 255, 255}, {410, 0, 0, 10, 0, 0, 0, 255, 'x', 9, font} }
  end
  return {
    {250, 0, 0, 400, 200, 255, 255, 255, 255},
    {250, 10, 10, 100, 50, 255, 0, 0, 255},
    {250, 120, 10, 100, 50, 0, 255, 0, 255},
    {250, 230, 10, 100, 50, 0, 0, 255, 255},
    {100, 10, 100, 300, 100, 255, 255, 0, 255, 4},
    {410, 20, 130, 200, 0, 0, 0, 255, 'Hello', 1, font, 0, 0, 1, 'greeting'},
  }
end
)";

class PluginEditorDrawing : public PluginLibraryTest {
 protected:
  void TearDown() override { host.unload(); }
  ScratchInstallRoot root{productFolder(), {}};
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", root.root().c_str()};
};

}  // namespace

TEST_F(PluginEditorDrawing, TheApplicationsListsReachTheHostWindow) {
  root.write("app.lua", kAppScript);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "needs an X server";
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  load();

  testing::internal::CaptureStdout();
  ASSERT_EQ(host.dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))), 1);
  Window child = 0;
  auto idleUntil = [&](auto condition) {
    return e2e::idleUntil(display, [&] { host.dispatch(effEditIdle); }, condition);
  };
  ASSERT_TRUE(idleUntil([&] { return (child = viewableOnlyChild(display, parent)) != 0; }));
  // The first list fails at its second operation, after the first drew.
  EXPECT_TRUE(idleUntil([&] { return pixelAt(display, child, 30, 30) == 0xff00ff; }));
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("(expected justification integer 1, 2 or 3)\n"), std::string::npos) << said;

  // The next paint draws normally.
  XClearArea(display, child, 0, 0, 0, 0, True);
  EXPECT_TRUE(idleUntil([&] { return pixelAt(display, child, 30, 30) == 0xff0000; }));
  EXPECT_EQ(pixelAt(display, child, 150, 30), 0x00ff00u);
  EXPECT_EQ(pixelAt(display, child, 260, 50), 0x0000ffu);
  EXPECT_EQ(pixelAt(display, child, 150, 100), 0xffff00u);  // the line, 4 pixels thick
  EXPECT_EQ(pixelAt(display, child, 150, 104), 0xffffffu);
  EXPECT_EQ(pixelAt(display, child, 5, 5), 0xffffffu);

  // The text's ink lies in its box: from x 20, below y 130, one line high.
  XImage* area = XGetImage(display, child, 0, 110, 300, 60, AllPlanes, ZPixmap);
  ASSERT_NE(area, nullptr);
  int inside = 0, outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 300; ++x) {
      if ((XGetPixel(area, x, y) & 0xffffff) == 0xffffff) continue;
      const int wx = x, wy = y + 110;
      const bool inBox = wx >= 20 && wx < 100 && wy >= 130 && wy < 156;
      (inBox ? inside : outside) += 1;
    }
  XDestroyImage(area);
  EXPECT_GT(inside, 50);
  EXPECT_EQ(outside, 0);

  EXPECT_EQ(host.dispatch(effEditClose), 1);
  host.dispatch(effEditIdle);
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
}
