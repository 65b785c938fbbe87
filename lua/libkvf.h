// The engine's own script package libkvf: the globals msleep, timestamp,
// c_traceback, isDebugging, debugPrint, isDebugBuild and getBitness, and the
// libraries utf8 (files, processes, environment, case; replaces the built-in
// ones), zlib, uuid, and LuaSocket's socket and mime cores.
#pragma once

struct lua_State;

// Opens libkvf on the state; may run more than once. Each step runs in
// protected mode and a failing step is skipped.
void libkvf_open(lua_State* L);

// What the state's owner lets go of while a utf8 function waits on the file
// system (a folder's lock, a folder's listing, a file read, stat or written
// whole), and takes again before the function touches the state once more:
// `leave` answers a token that `enter` is given back. Between the two the
// state may serve other callers that hold what was let go of, as a call
// made from a C function would; the waiting function's arguments stay on
// its stack. The hook is the owner's, and must outlive the state or be
// taken back (null) first.
struct LibkvfBlockingHook {
  int (*leave)(void* context);
  void (*enter)(void* context, int token);
  void* context;
};
void libkvf_set_blocking_hook(lua_State* L, const LibkvfBlockingHook* hook);

extern "C" {
// The opener in the standard library list: libkvf_open, no results.
int luaopen_libkvf(lua_State* L);
// MIME's core opener, exported under the engine's name.
__attribute__((visibility("default"))) int luaopen_libkvf_mime_core(lua_State* L);
}
