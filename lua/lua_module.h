// Module types whose work is script code of the graph script's state.
//
// "lua_module": a module record whose process, set-value and get-value
// callbacks call Lua functions that the graph script registered with
// synthGraph.addLua. The functions live in five registry tables of the state
// ("LUA_SYNTH_MODULE_PROCESS", "..._SET", "..._GET", "..._INPUTS",
// "..._OUTPUTS"), keyed by the module's instance name. Once per block the
// process function gets the frame count and two arrays of buffers: light
// userdata of the module's own 1024-sample port buffers, which the metatable
// "LUA_SYNTH_BUFFER_TYPE" makes indexable (buf[1] .. buf[1024]) and gives the
// methods Add, Init, Copy and Multiply.
//
// Every light userdata of a Lua 5.1 state shares one metatable, so a buffer
// value is checked before any access: its address must be one of the port
// buffers that the state's lua_modules were bound to, and an index must lie in
// 1..1024. Anything else raises the standard argument error.
#pragma once

#include <lua.hpp>

#include "modular/module.h"
#include "modular/state_text.h"

struct LuaBufferSet;

// Name of the buffer metatable in the registry.
#define LUA_SYNTH_BUFFER_TYPE "LUA_SYNTH_BUFFER_TYPE"

// Samples of a buffer value.
enum { LUA_SYNTH_BUFFER_LENGTH = 1024 };

// A lua_module record: the id-to-value record (sample rate, block size, the
// last value set for each parameter id), then the script state, then the
// bookkeeping of the buffers registered as valid buffer values.
struct t_lua_module {
  t_id_value_module base;
  lua_State* L;
  LuaBufferSet* bufferSet;    // the state's set of valid buffers (one use held)
  const float** boundBuffers; // inputs then outputs, as last registered
  int boundCount;             // entries of boundBuffers: inputs + outputs
  float* silence;             // what the script sees for its unconnected
                              // inputs: zeros of their own (LUA_SYNTH_BUFFER_LENGTH
                              // per input), cleared every block, so a script
                              // that writes there reaches neither the graph's
                              // shared silent buffer nor its other inputs
};

// Creator of "lua_module" from the creation line
// "rate block inputs outputs state-address name" ("%f %d %d %d %p %63s").
// Null when the numbers cannot be read or memory runs out.
t_module* create_lua_module(const char* line);

// The two methods of the buffer metatable (buffer, key) and (buffer, key,
// value).
int lua_synth_buffer_index(lua_State* L);
int lua_synth_buffer_newindex(lua_State* L);

// Makes sure the registry holds the metatable LUA_SYNTH_BUFFER_TYPE with both
// methods; the stack is left as found.
void lua_synth_buffer_register(lua_State* L);
