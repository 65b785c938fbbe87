// The engine's own script package libkvf: the globals msleep, timestamp,
// c_traceback, isDebugging, debugPrint, isDebugBuild and getBitness, and the
// libraries utf8 (files, processes, environment, case; replaces the built-in
// ones), zlib, uuid, and LuaSocket's socket and mime cores.
#pragma once

struct lua_State;

// Opens libkvf on the state; may run more than once. Each step runs in
// protected mode and a failing step is skipped.
void libkvf_open(lua_State* L);

extern "C" {
// The opener in the standard library list: libkvf_open, no results.
int luaopen_libkvf(lua_State* L);
// MIME's core opener, exported under the engine's name.
__attribute__((visibility("default"))) int luaopen_libkvf_mime_core(lua_State* L);
}
