/*
 * Hands each engine notice to the script callback of that name, under the GUI lock and in
 * protected mode, leaving the Lua stack at its former height.
 */
#include "gui/lua_gui_listener.h"

#include <lua.hpp>

#include "lua/lua_state.h"

void LuaGUIListener::parameterChanged(int index, float value) {
  if (!state_) return;
  ScopedGuiLock hold(gui_);
  const int top = lua_gettop(state_);
  if (lua_get_callback(state_, "parameterChanged")) {
    lua_pushinteger(state_, index + 1);
    lua_pushnumber(state_, value);
    lua_pcall(state_, 2, 0, 0);
  }
  // Also drops the error message that a failed call leaves behind.
  lua_settop(state_, top);
}

void LuaGUIListener::dispatchGUIMessage(const void* bytes, int length) {
  if (!bytes || length <= 0 || !state_) return;
  ScopedGuiLock hold(gui_);
  const int top = lua_gettop(state_);
  if (lua_get_callback(state_, "dispatchGUIMessage")) {
    // The explicit length keeps zero bytes inside the message.
    lua_pushlstring(state_, static_cast<const char*>(bytes), static_cast<size_t>(length));
    lua_pcall(state_, 1, 0, 0);
  }
  lua_settop(state_, top);
}
