// Helpers for the editor's tests: a connection of the test's own to the X
// server (parent windows, XTest input, pointer and window queries), a pump
// of the toolkit's events, script evaluation in a GUI's Lua state, and toolkit
// mouse events built by hand.
#pragma once

#include <gtest/gtest.h>

#include "gui/juce_toolkit.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// X event names that the toolkit's key class shares.
#undef KeyPress
#undef KeyRelease

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "gui/gui_api.h"
#include "gui/lua_component.h"

namespace gui_test {

class XConnection {
 public:
  XConnection() : display_(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    for (Window w : windows_) XDestroyWindow(display_, w);
    if (display_) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* get() const { return display_; }

  // A mapped top-level window as a host makes one for an editor.
  Window makeParent(int x, int y, int width, int height) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(display_, w);
    XSync(display_, False);
    windows_.push_back(w);
    return w;
  }

  std::vector<Window> children(Window parent) {
    Window root = 0, up = 0, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> result;
    if (XQueryTree(display_, parent, &root, &up, &list, &n)) result.assign(list, list + n);
    if (list) XFree(list);
    return result;
  }

  XWindowAttributes attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return a;
  }

  // Screen position of a window's top left.
  void screenPosition(Window w, int* x, int* y) {
    Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, x, y, &child);
  }

  void pointer(int* x, int* y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy, &mask);
  }

  void movePointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, False);
  }
  void button(unsigned button, bool down) {
    XTestFakeButtonEvent(display_, button, down ? True : False, 0);
    XSync(display_, False);
  }
  void key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, 0);
    XSync(display_, False);
  }

 private:
  Display* display_;
  std::vector<Window> windows_;
};

// Dispatches the toolkit's events for about ms milliseconds.
inline void pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    gui_pump_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
}

// Pumps until the condition holds or about ms milliseconds passed.
template <typename Condition>
bool pumpUntil(Condition condition, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    gui_pump_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the text in the state under the component's lock and answers its
// first result as text ("" for none; the message for an error).
inline std::string eval(LuaComponent* component, const std::string& text) {
  const juce::ScopedLock hold(component->lock);
  lua_State* L = component->luaState;
  const int top = lua_gettop(L);
  std::string result;
  if (luaL_loadstring(L, text.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    result = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
  } else if (lua_isstring(L, -1)) {
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    result.assign(s, n);
  } else if (lua_isboolean(L, -1)) {
    result = lua_toboolean(L, -1) ? "true" : "false";
  }
  lua_settop(L, top);
  return result;
}

// A mouse event of the main mouse source on the component, as the toolkit
// would deliver it.
inline juce::MouseEvent mouseEvent(juce::Component* component, juce::ModifierKeys mods, int clicks,
                                   float x = 10.0f, float y = 20.0f) {
  const juce::Point<float> position(x, y);
  const juce::Time now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                          juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                          component, component, now, position, now, clicks, false);
}

// Keeps the toolkit running for one test (the first GUI starts it).
class ToolkitKeeper {
 public:
  ToolkitKeeper() : gui_(gui_create(nullptr, nullptr, 50, 50, 1, nullptr)) {}
  ~ToolkitKeeper() { gui_destroy(gui_); }
  ToolkitKeeper(const ToolkitKeeper&) = delete;
  ToolkitKeeper& operator=(const ToolkitKeeper&) = delete;

 private:
  t_gui_handle gui_;
};

}  // namespace gui_test
