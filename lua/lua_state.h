// Making and preparing the engine's script states, and the small calling
// helpers the shell uses to run script texts and callbacks. The helpers
// swallow script errors: they report failure only by their answer.
#pragma once

#include <cstdint>
#include <string>

#include "lua/lua_value.h"

struct lua_State;

// Results of a script call: every result value, first to last, and whether
// the call failed.
struct LuaCallResult;

// --- States ----------------------------------------------------------------

// New state; the owner is stored in the registry. Its memory comes from the
// C library's heap through the allocator below, which counts what it does on
// the audio thread. Lua reads and writes numbers through the C library, in
// the calling thread's locale: whoever enters a state holds a
// KvfCLocaleGuard (platform/locale_numbers.h), so that the script's numbers
// are read and written with '.' whatever the host's locale.
lua_State* lua_state_new(void* owner);
// The same, for a state the audio thread runs (the engine's): it also keeps
// a count of its own (lua_state_audio_allocations).
lua_State* lua_state_new_for_audio(void* owner);
// The owner given to lua_state_new (null when none); the stack is unchanged.
void* lua_state_get_owner(lua_State* L);
// The light userdata stored in the registry under the text key (null when
// the entry is missing or holds no pointer); the stack is unchanged.
void* lua_registry_pointer(lua_State* L, const char* key);
// Closes the state (null does nothing).
void lua_state_close(lua_State* L);
// One pointer of the caller's kept beside a state made by
// lua_state_new_for_audio, null at first (no slot, null, for another
// state): reached without touching the state's stack or tables, for a
// script's per-sample calls on the audio thread. A state is entered by one
// thread at a time, and so is its slot.
void** lua_state_own_slot(lua_State* L);

// Readies a state for the audio thread: one full collection, then the
// collector stays stopped (a script run there never collects, and what it
// makes is never freed), and the call list is grown for scripts that nest
// Lua calls `calls` deep and the value stack to hold `slots` values above
// the present top, so that the calls the audio thread makes grow neither
// (a Lua state shrinks them only while it collects).
void lua_state_ready_for_audio(lua_State* L, int calls, int slots);

// --- Allocations on the audio thread ---------------------------------------
//
// The audio thread must never allocate. While a thread is marked as doing
// the engine's audio work (an AudioWorkScope lives on it), every call it
// makes to the allocator of a state made here (a block made, resized or
// freed) is counted, for the whole process and, for a state made by
// lua_state_new_for_audio, for that state too. Elsewhere the allocator
// costs one thread-local test more than the C library's heap.

struct LuaAudioAllocations {
  uint64_t calls = 0;      // allocator calls
  uint64_t bytes = 0;      // bytes they asked for (each block's new size)
  uint64_t firstBytes = 0; // what the first of them asked for (0: a free)
};

// Marks the calling thread as doing the engine's audio work from
// construction until leave() or destruction; scopes nest.
class AudioWorkScope {
public:
  AudioWorkScope();
  ~AudioWorkScope();
  AudioWorkScope(const AudioWorkScope&) = delete;
  AudioWorkScope& operator=(const AudioWorkScope&) = delete;
  // What the thread does next is no audio work (the mark it found is back).
  void leave();

private:
  bool outer_;
  bool active_;
};

// True while an AudioWorkScope lives on the calling thread.
bool lua_in_audio_work();

// The process's count, over every state made here.
LuaAudioAllocations lua_audio_allocations();
// A state's own count (zero for a state not made by lua_state_new_for_audio).
LuaAudioAllocations lua_state_audio_allocations(lua_State* L);
// True exactly once for a state made by lua_state_new_for_audio: the first
// time it is asked after the state allocated on the audio thread; *seen
// then holds the count so far. Any thread may ask.
bool lua_state_audio_allocation_news(lua_State* L, LuaAudioAllocations* seen);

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
