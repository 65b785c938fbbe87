// The desktop input layer against a real X server: key states read from
// the server's keymap, pointer moves, the wheel setting and its test seams.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "platform/desktop_input.h"
#include "tests/support/x_connection.h"

namespace {

class DesktopInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.get(), nullptr) << "needs an X server"; }
  void TearDown() override {
    desktop_set_key_probe(nullptr);
    desktop_reset_wheel_scroll_lines();
  }
  void press(unsigned long symbol, bool down) { server.key(symbol, down); }
  kvf_test::XConnection server;
};

TEST_F(DesktopInput, KeyStatesComeFromTheServer) {
  struct Case {
    unsigned long symbol;  // an X keysym
    DesktopKey key;
  } cases[] = {
      {XK_Shift_R, DesktopKey::Shift},  {XK_Control_L, DesktopKey::Control}, {XK_Alt_L, DesktopKey::Alt},
      {XK_period, DesktopKey::Period},  {XK_minus, DesktopKey::Minus},       {XK_equal, DesktopKey::Plus},
      {XK_comma, DesktopKey::Comma},    {XK_space, DesktopKey::Space},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kvf_test::keysymName(c.symbol));
    EXPECT_FALSE(desktop_key_is_down(c.key));
    press(c.symbol, true);
    EXPECT_TRUE(desktop_key_is_down(c.key));
    // Only that key.
    for (const Case& other : cases) {
      if (other.key == c.key) continue;
      EXPECT_FALSE(desktop_key_is_down(other.key)) << kvf_test::keysymName(other.symbol);
    }
    press(c.symbol, false);
    EXPECT_FALSE(desktop_key_is_down(c.key));
  }
  // A closed connection is opened again on the next use.
  desktop_close_connection();
  press(XK_period, true);
  EXPECT_TRUE(desktop_key_is_down(DesktopKey::Period));
  press(XK_period, false);
  // The seam replaces the server.
  desktop_set_key_probe([](DesktopKey key) { return key == DesktopKey::Comma; });
  EXPECT_TRUE(desktop_key_is_down(DesktopKey::Comma));
  EXPECT_FALSE(desktop_key_is_down(DesktopKey::Shift));
}

TEST_F(DesktopInput, PointerMovesToScreenCoordinates) {
  for (auto [x, y] : {std::pair<int, int>{123, 45}, {0, 0}, {1279, 1023}}) {
    ASSERT_TRUE(desktop_move_pointer(x, y));
    int px = -1, py = -1;
    server.pointer(&px, &py);
    EXPECT_EQ(px, x);
    EXPECT_EQ(py, y);
  }
}

TEST_F(DesktopInput, WheelLinesPerNotch) {
  uint32_t lines = 0;
  ASSERT_TRUE(desktop_wheel_scroll_lines(&lines));
  EXPECT_EQ(lines, 3u);
  desktop_set_wheel_scroll_lines(false, 3);
  EXPECT_FALSE(desktop_wheel_scroll_lines(&lines));
  desktop_set_wheel_scroll_lines(true, kDesktopWheelScreen);
  ASSERT_TRUE(desktop_wheel_scroll_lines(&lines));
  EXPECT_EQ(lines, kDesktopWheelScreen);
  desktop_reset_wheel_scroll_lines();
  ASSERT_TRUE(desktop_wheel_scroll_lines(&lines));
  EXPECT_EQ(lines, 3u);
}

}  // namespace
