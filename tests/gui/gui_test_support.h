// Helpers for the editor's tests: a connection of the test's own to the X
// server (tests/support/x_connection.h), a pump of the toolkit's events,
// components made to run a script, script evaluation in a GUI's Lua state,
// and toolkit mouse events built by hand.
#pragma once

#include <gtest/gtest.h>

#include "gui/juce_toolkit.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "gui/gui_api.h"
#include "gui/lua_bitmap.h"
#include "gui/lua_component.h"
#include "tests/support/x_connection.h"

namespace gui_test {

// The test's own connection to the X server.
using kvf_test::XConnection;
using kvf_test::XWindow;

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

// A component that runs the script, its timer stopped: the tests drive the
// timer themselves.
inline std::unique_ptr<LuaComponent> makeComponent(const std::string& script = "x = 1", int width = 300,
                                                   int height = 200) {
  auto component = std::make_unique<LuaComponent>(nullptr, nullptr, script.c_str(), width, height);
  component->stopTimer();
  return component;
}

// The image of the bitmap in the global of that name (null for none).
inline juce::Image* globalImage(LuaComponent* component, const char* name) {
  const juce::ScopedLock hold(component->lock);
  lua_State* L = component->luaState;
  lua_getglobal(L, name);
  juce::Image* image = lua_to_bitmap(L, -1);
  lua_pop(L, 1);
  return image;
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
