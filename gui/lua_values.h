// Reading Lua values in the GUI functions: numbers as integers the way the
// GUI scripts were written for (rounded to the nearest integer, ties to
// even; Lua 5.1 here would truncate), and userdata of the GUI's own types.
#pragma once

#include <cmath>
#include <cstddef>

#include <lua.hpp>

// The value at the index rounded (a string holding a number converts;
// anything else reads 0), kept within the int range.
inline int lua_round_integer(lua_State* L, int index) {
  const double v = std::nearbyint(static_cast<double>(lua_tonumber(L, index)));
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// A whole number for the script, held within the integer range (not a
// number gives 0).
inline lua_Integer lua_integer_within(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return static_cast<lua_Integer>(9223372036854775807LL);
  if (v <= -9223372036854775807.0) return static_cast<lua_Integer>(-9223372036854775807LL - 1);
  return static_cast<lua_Integer>(v);
}

// The argument as a number that is finite as a float; otherwise the
// standard argument error when it is no number, and the message otherwise.
inline float lua_check_finite_float(lua_State* L, int index, const char* message) {
  const float v = static_cast<float>(luaL_checknumber(L, index));
  if (!std::isfinite(v)) luaL_argerror(L, index, message);
  return v;
}

// The argument as a rounded integer; the standard argument error when it is
// not a number.
inline int lua_check_round_integer(lua_State* L, int index) {
  luaL_checknumber(L, index);
  return lua_round_integer(L, index);
}

// Whether the value at the index is a userdata with the registry's
// metatable of that name; raises nothing.
inline bool lua_is_userdata_of(lua_State* L, int index, const char* name) {
  if (!lua_touserdata(L, index) || !lua_getmetatable(L, index)) return false;
  luaL_getmetatable(L, name);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

// Puts the functions into the global table platformGUI, which must exist.
template <size_t N>
inline void lua_set_platform_gui_functions(lua_State* L, const luaL_Reg (&functions)[N]) {
  lua_getglobal(L, "platformGUI");
  for (const luaL_Reg& f : functions) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
  lua_pop(L, 1);
}
