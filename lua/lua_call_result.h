// Calling a script text with arguments under a state's lock.
#pragma once

#include "lua/lua_value.h"
#include "platform/platform_services.h"

struct lua_State;

// A script state with the lock that serialises its use (may be null).
struct LockedLuaState {
  lua_State* state = nullptr;
  t_lock lock = nullptr;
};

struct LuaCallResult {
  LuaValueVector values; // result values, first to last
  bool error = false;

  // Runs the text as a chunk whose arguments are arg[1] .. arg[4], holding the
  // state's lock throughout. A text that does not compile gives an empty list
  // with the error flag; a script error prints "Error: %s\n" and sets it.
  static LuaCallResult call(const LockedLuaState& state, const char* text);
  static LuaCallResult call(const LockedLuaState& state, const char* text, const LuaValue& a1);
  static LuaCallResult call(const LockedLuaState& state, const char* text, const LuaValue& a1,
                            const LuaValue& a2);
  static LuaCallResult call(const LockedLuaState& state, const char* text, const LuaValue& a1,
                            const LuaValue& a2, const LuaValue& a3);
  static LuaCallResult call(const LockedLuaState& state, const char* text, const LuaValue& a1,
                            const LuaValue& a2, const LuaValue& a3, const LuaValue& a4);

 private:
  static LuaCallResult callWith(const LockedLuaState& state, const char* text,
                                const LuaValue* const* args, int count);
};
