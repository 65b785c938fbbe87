// The graph-building library synthGraph of the engine's Lua state.
//
// Every function takes the engine interface from its first upvalue and works
// on the interface's VozOzeva; without an upvalue, or while the interface has
// no synth, it does nothing and answers no value.
#pragma once

#include <lua.hpp>

class VozOzevaInterface;

// The 35 functions in registration order, closed by {null, null}.
extern const luaL_Reg kSynthGraphFunctions[];
enum { SYNTH_GRAPH_FUNCTION_COUNT = 35 };

// Pushes a new table holding every function as a closure with the interface
// as its one upvalue (the table synthGraphLib).
void synth_graph_push_library(lua_State* L, VozOzevaInterface* engine);

// Sets the global table synthGraph to the functions without upvalue; the
// stack is left as found.
void synth_graph_register_global(lua_State* L);
