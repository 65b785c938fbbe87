// Making and preparing the engine's script states, and the small calling
// helpers the shell uses to run script texts and callbacks. The helpers
// swallow script errors: they report failure only by their answer.
#pragma once

#include <string>

#include "lua/lua_value.h"

struct lua_State;

// Results of a script call: every result value, first to last, and whether
// the call failed.
struct LuaCallResult;

// --- States ----------------------------------------------------------------

// New state with the default allocator; the owner is stored in the registry;
// runs "os.setlocale('C')" (errors ignored).
lua_State* lua_state_new(void* owner);
// The owner given to lua_state_new (null when none); the stack is unchanged.
void* lua_state_get_owner(lua_State* L);
// The light userdata stored in the registry under the text key (null when
// the entry is missing or holds no pointer); the stack is unchanged.
void* lua_registry_pointer(lua_State* L, const char* key);
// Closes the state (null does nothing).
void lua_state_close(lua_State* L);

// Prepares a state: standard libraries and libkvf, print = debugPrint, the
// prelude text, KVF_IS_STANDALONE, then the developer tree (when
// KVF_LOAD_FROM_BUILD_DIRECTORY is set) or the support script found through
// the path (macros expanded, the ".lbin" twin preferred). Never fails.
void lua_prepare_environment(lua_State* L, const char* support_script_path, const char* prelude);

// Installs the developer source tree's script folders; true when found.
bool lua_load_from_build_directory(lua_State* L);

// The process-wide standalone flag (set by a plug-in object whose host is the
// maker's own host; never cleared).
void lua_set_standalone_flag();
bool lua_standalone_flag();

// The developer tree's root (fixed at build time by KVF_DEVELOPER_ROOT, empty
// otherwise). The setter exists for tests and tools.
std::string lua_developer_root();
void lua_set_developer_root(const char* root);

// --- Running texts and callbacks -------------------------------------------

// Compiles and runs the text with no arguments; afterwards exactly n values
// stand above the former top. On failure the message is dropped when n is 0,
// else it is the first of the n values.
bool lua_run_string(lua_State* L, const char* text, int n);

// Calls the function below the arguments in protected mode; on error pops the
// message and answers false.
bool lua_protected_call(lua_State* L, int nargs, int nresults);

// Pushes exactly one value: the field of that name of the named global table
// (or, when the global is not a table, that global's value), or the global of
// that name when no table is named. True when the pushed value is a function.
bool lua_get_table_function(lua_State* L, const char* name, const char* table_name);

// Pushes callbacks[name] and answers true when it is a function; otherwise
// leaves the stack as it was and answers false.
bool lua_get_callback(lua_State* L, const char* name);

// Calls table.name() in protected mode when it is a function; the stack is as
// before afterwards (apart from nresults results of a successful call).
bool lua_call_table_function(lua_State* L, const char* name, const char* table_name, int nresults);

// Compiles "local arg = {...};\n" followed by the text and leaves the chunk on
// the stack; false (nothing left) when the text does not compile.
bool lua_load_script_text(lua_State* L, const char* text);

// Calls the chunk below the nargs arguments with all results; on a script
// error writes "Error: %s\n" with the message to the standard output.
LuaCallResult lua_call_collect_results(lua_State* L, int nargs);

// A Lua string literal ("...") holding the bytes exactly, safe to paste into
// a script text.
std::string lua_quote_string(const char* bytes, size_t length);
