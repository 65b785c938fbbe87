#include "lua/lua_call_result.h"

#include "lua/lua_state.h"

LuaCallResult LuaCallResult::callWith(const LockedLuaState& state, const char* text,
                                      const LuaValue* const* args, int count) {
  ScopedCriticalSection guard(state.lock);
  LuaCallResult result;
  if (!state.state || !lua_load_script_text(state.state, text)) {
    result.error = true;
    return result;
  }
  for (int i = 0; i < count; ++i) args[i]->push(state.state);
  return lua_call_collect_results(state.state, count);
}

LuaCallResult LuaCallResult::call(const LockedLuaState& state, const char* text) {
  return callWith(state, text, nullptr, 0);
}

LuaCallResult LuaCallResult::call(const LockedLuaState& state, const char* text, const LuaValue& a1) {
  const LuaValue* args[] = {&a1};
  return callWith(state, text, args, 1);
}

LuaCallResult LuaCallResult::call(const LockedLuaState& state, const char* text, const LuaValue& a1,
                                  const LuaValue& a2) {
  const LuaValue* args[] = {&a1, &a2};
  return callWith(state, text, args, 2);
}

LuaCallResult LuaCallResult::call(const LockedLuaState& state, const char* text, const LuaValue& a1,
                                  const LuaValue& a2, const LuaValue& a3) {
  const LuaValue* args[] = {&a1, &a2, &a3};
  return callWith(state, text, args, 3);
}

LuaCallResult LuaCallResult::call(const LockedLuaState& state, const char* text, const LuaValue& a1,
                                  const LuaValue& a2, const LuaValue& a3, const LuaValue& a4) {
  const LuaValue* args[] = {&a1, &a2, &a3, &a4};
  return callWith(state, text, args, 4);
}
