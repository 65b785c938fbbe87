#include "lua/lua_value.h"

#include <lua.hpp>

LuaValue LuaValue::boolean(bool value) {
  LuaValue v;
  v.kind = BOOLEAN;
  v.flag = value;
  return v;
}

LuaValue LuaValue::fromNumber(double value) {
  LuaValue v;
  v.kind = NUMBER;
  v.number = value;
  return v;
}

LuaValue LuaValue::fromString(const std::string& value) {
  LuaValue v;
  v.kind = STRING;
  v.text = value;
  return v;
}

LuaValue LuaValue::fromStack(lua_State* L, int index) {
  LuaValue v;
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      v.kind = NUMBER;
      v.number = lua_tonumber(L, index);
      break;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      v.kind = STRING;
      v.text.assign(s, length);
      break;
    }
    case LUA_TBOOLEAN:
      v.kind = BOOLEAN;
      v.flag = lua_toboolean(L, index) != 0;
      break;
    default:
      v.kind = OTHER;
      break;
  }
  return v;
}

void LuaValue::push(lua_State* L) const {
  switch (kind) {
    case BOOLEAN: lua_pushboolean(L, flag ? 1 : 0); break;
    case NUMBER: lua_pushnumber(L, number); break;
    case STRING: lua_pushlstring(L, text.data(), text.size()); break;
    default: lua_pushnil(L); break;
  }
}
