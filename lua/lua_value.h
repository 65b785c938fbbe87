// A script value copied out of a Lua stack slot, and lists of them.
#pragma once

#include <string>
#include <vector>

struct lua_State;

struct LuaValue {
  // The Lua type numbers of the three kinds kept; anything else is -1.
  enum { BOOLEAN = 1, NUMBER = 3, STRING = 4, OTHER = -1 };

  int kind = OTHER;
  std::string text;   // kind 4 (may hold zero bytes)
  double number = 0;  // kind 3
  bool flag = false;  // kind 1

  LuaValue() = default;
  static LuaValue boolean(bool value);
  static LuaValue fromNumber(double value);
  static LuaValue fromString(const std::string& value);

  // Copies the value at that stack index (the stack is left as it is).
  static LuaValue fromStack(lua_State* L, int index);
  // Pushes a boolean, number or string; nil for any other kind.
  void push(lua_State* L) const;
};

typedef std::vector<LuaValue> LuaValueVector;
