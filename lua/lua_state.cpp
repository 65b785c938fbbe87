#include "lua/lua_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include <lua.hpp>

#include "lua/libkvf.h"
#include "lua/lua_call_result.h"
#include "platform/thread_slot.h"

#ifndef KVF_DEVELOPER_ROOT
#define KVF_DEVELOPER_ROOT ""
#endif

namespace {

// Its address is the registry key of a state's owner.
const char owner_key = 0;

// --- The allocator -------------------------------------------------------------

// What the allocator counted on the audio thread.
struct AudioCount {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> firstBytes{0};
  // Set by the first lua_state_audio_allocation_news that found a count.
  std::atomic<bool> told{false};

  void add(size_t size) {
    if (calls.fetch_add(1, std::memory_order_relaxed) == 0)
      firstBytes.store(size, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
  }
  LuaAudioAllocations read() const {
    LuaAudioAllocations a;
    a.calls = calls.load(std::memory_order_relaxed);
    a.bytes = bytes.load(std::memory_order_relaxed);
    a.firstBytes = firstBytes.load(std::memory_order_relaxed);
    return a;
  }
};

AudioCount process_count;

// What a state made for the audio thread keeps beside it: the allocator's
// ud (null for another state, which lua_close alone may close).
struct StateRecord {
  AudioCount count;
  void* slot = nullptr;  // lua_state_own_slot
};

// Lua's allocator contract: a new size of 0 frees the block, anything else
// makes or resizes it. The state's record, when it keeps one, is ud.
void* allocate(void* ud, void* block, size_t, size_t size) {
  // Lua frees "blocks" it never made (null) as well: no heap call.
  if (kvf_thread_slot.audioWork && (block || size != 0)) {
    process_count.add(size);
    if (ud) static_cast<StateRecord*>(ud)->count.add(size);
  }
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

int panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
               message ? message : "?");
  std::fflush(stderr);
  return 0;
}

// A state's record, or null.
StateRecord* record_of(lua_State* L) {
  if (!L) return nullptr;
  void* ud = nullptr;
  return lua_getallocf(L, &ud) == allocate ? static_cast<StateRecord*>(ud) : nullptr;
}

// A state's own count, or null.
AudioCount* count_of(lua_State* L) {
  StateRecord* record = record_of(L);
  return record ? &record->count : nullptr;
}

lua_State* new_state(void* owner, bool forAudio) {
  StateRecord* record = nullptr;
  if (forAudio && !(record = new (std::nothrow) StateRecord)) return nullptr;
  lua_State* L = lua_newstate(allocate, record);
  if (!L) {
    delete record;
    return nullptr;
  }
  lua_atpanic(L, panic);
  lua_pushlightuserdata(L, const_cast<char*>(&owner_key));
  lua_pushlightuserdata(L, owner);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return L;
}

std::atomic<bool> standalone_flag{false};

std::mutex developer_root_mutex;
std::string& developer_root() {
  static std::string root = KVF_DEVELOPER_ROOT;
  return root;
}

const luaL_Reg standard_libraries[] = {
    {"", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_DBLIBNAME, luaopen_debug},
    {"libkvf", luaopen_libkvf},
    {nullptr, nullptr},
};

void open_standard_libraries(lua_State* L) {
  for (const luaL_Reg* lib = standard_libraries; lib->func; ++lib) {
    lua_pushcfunction(L, lib->func);
    lua_pushstring(L, lib->name);
    if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
  }
}

// The developer path as one text; the root is pasted in as a string literal.
const char* const kDeveloperPathText = R"LUA(
local root = ...
if not PRODUCT_DIRECTORY then return false end
local unixRoot = root:find('/', 1, true) ~= nil
root = root:gsub('\\', '/')
if root == '' then return false end
local appInfoPath = root .. '/products/' .. PRODUCT_DIRECTORY .. '/lua/shared/app_info.lua'
local platformPath = root .. '/src/lua/shared/platform.lua'
local separator = package.config:sub(1, 1)
local productRoot = root .. '/products/' .. PRODUCT_DIRECTORY .. '/lua'
local entries = {
  productRoot .. '/gui/?.lua', productRoot .. '/synth/?.lua', productRoot .. '/shared/?.lua',
  root .. '/src/lua/gui/?.lua', root .. '/src/lua/synth/?.lua', root .. '/src/lua/shared/?.lua',
}
if separator == '\\' then
  appInfoPath = appInfoPath:gsub('/', '\\')
  platformPath = platformPath:gsub('/', '\\')
  for i, entry in ipairs(entries) do entries[i] = entry:gsub('/', '\\') end
  if unixRoot then
    appInfoPath = 'Z:' .. appInfoPath
    platformPath = 'Z:' .. platformPath
    for i, entry in ipairs(entries) do entries[i] = 'Z:' .. entry end
  end
end
local list = ''
for _, entry in ipairs(entries) do list = list .. entry .. ';' end
local f = io.open(appInfoPath, 'r')
if not f then return false end
f:close()
f = io.open(platformPath, 'r')
if not f then return false end
f:close()
package.path = list .. package.path
DEV_ROOT = root
PRODUCT_ROOT = root .. '/products/' .. PRODUCT_DIRECTORY
if separator == '\\' then
  DEV_ROOT = DEV_ROOT:gsub('/', '\\')
  PRODUCT_ROOT = PRODUCT_ROOT:gsub('/', '\\')
  if unixRoot then
    DEV_ROOT = 'Z:' .. DEV_ROOT
    PRODUCT_ROOT = 'Z:' .. PRODUCT_ROOT
  end
end
return true
)LUA";

} // namespace

// --- States ----------------------------------------------------------------

lua_State* lua_state_new(void* owner) { return new_state(owner, false); }

lua_State* lua_state_new_for_audio(void* owner) { return new_state(owner, true); }

void** lua_state_own_slot(lua_State* L) {
  StateRecord* record = record_of(L);
  return record ? &record->slot : nullptr;
}

void* lua_state_get_owner(lua_State* L) {
  if (!L) return nullptr;
  lua_pushlightuserdata(L, const_cast<char*>(&owner_key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  void* owner = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return owner;
}

void* lua_registry_pointer(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  void* pointer = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return pointer;
}

void lua_state_close(lua_State* L) {
  if (!L) return;
  StateRecord* record = record_of(L);
  lua_close(L);
  delete record;
}

void lua_state_ready_for_audio(lua_State* L, int calls, int slots) {
  if (!L) return;
  const int top = lua_gettop(L);
  // A function that nests calls `calls` deep, made before the collection so
  // that it leaves little garbage behind.
  const bool nesting = luaL_loadstring(L, "local function nest(n) if n > 1 then nest(n - 1) end end "
                                          "nest(...)") == 0;
  lua_gc(L, LUA_GCRESTART, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCSTOP, 0);
  // With the collector stopped the call list and the value stack keep the
  // size they reach.
  if (nesting) {
    lua_pushinteger(L, calls);
    lua_pcall(L, 1, 0, 0);
  }
  lua_settop(L, top);
  lua_checkstack(L, slots);
}

// --- Allocations on the audio thread ----------------------------------------

AudioWorkScope::AudioWorkScope() : outer_(kvf_thread_slot.audioWork), active_(true) {
  kvf_thread_slot.audioWork = 1;
}

AudioWorkScope::~AudioWorkScope() { leave(); }

void AudioWorkScope::leave() {
  if (!active_) return;
  kvf_thread_slot.audioWork = outer_;
  active_ = false;
}

bool lua_in_audio_work() { return kvf_thread_slot.audioWork; }

LuaAudioAllocations lua_audio_allocations() { return process_count.read(); }

LuaAudioAllocations lua_state_audio_allocations(lua_State* L) {
  const AudioCount* count = count_of(L);
  return count ? count->read() : LuaAudioAllocations();
}

bool lua_state_audio_allocation_news(lua_State* L, LuaAudioAllocations* seen) {
  AudioCount* count = count_of(L);
  if (!count || count->calls.load(std::memory_order_relaxed) == 0 ||
      count->told.exchange(true, std::memory_order_relaxed))
    return false;
  if (seen) *seen = count->read();
  return true;
}

void lua_set_standalone_flag() { standalone_flag.store(true); }
bool lua_standalone_flag() { return standalone_flag.load(); }

std::string lua_developer_root() {
  std::lock_guard<std::mutex> guard(developer_root_mutex);
  return developer_root();
}

void lua_set_developer_root(const char* root) {
  std::lock_guard<std::mutex> guard(developer_root_mutex);
  developer_root() = root ? root : "";
}

bool lua_load_from_build_directory(lua_State* L) {
  std::string root = lua_developer_root();
  int top = lua_gettop(L);
  bool found = false;
  if (luaL_loadstring(L, kDeveloperPathText) == 0) {
    lua_pushlstring(L, root.data(), root.size());
    if (lua_pcall(L, 1, 1, 0) == 0) found = lua_toboolean(L, -1) != 0;
  }
  lua_settop(L, top);
  return found;
}

void lua_prepare_environment(lua_State* L, const char* support_script_path, const char* prelude) {
  if (!L) return;
  int top = lua_gettop(L);
  // 1. Standard libraries, libkvf last.
  open_standard_libraries(L);
  // 2. libkvf once more: the UTF-8 file functions replace the built-ins.
  libkvf_open(L);
  // 3. print goes to the debugger output.
  lua_run_string(L, "print = debugPrint or print", 0);
  // 4. The caller's prelude; its errors are dropped.
  if (prelude) {
    if (luaL_loadstring(L, prelude) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_settop(L, top);
  }
  // 5. The standalone flag.
  lua_run_string(L, lua_standalone_flag() ? "KVF_IS_STANDALONE=true" : "KVF_IS_STANDALONE=false", 0);
  // 6. A developer tree takes the place of the support script.
  const char* build_directory = std::getenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
  if (build_directory && *build_directory && lua_load_from_build_directory(L)) return;
  // 7. The support script, then kvf_env_setup.
  if (support_script_path) {
    std::string chunk = "local x=([[";
    chunk += support_script_path;
    chunk += "]]):gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end); \n";
    chunk += "loadstring((io.open(x:gsub('%.lua', '.lbin'), 'rb') or io.open(x, 'r')):read('*a'))()\n";
    chunk += "require 'kvf_env_setup'\n";
    bool ok = luaL_loadstring(L, chunk.c_str()) == 0 && lua_pcall(L, 0, LUA_MULTRET, 0) == 0;
    lua_settop(L, top);
    if (!ok) lua_load_from_build_directory(L);
  }
  lua_settop(L, top);
}

// --- Running texts and callbacks -------------------------------------------

bool lua_run_string(lua_State* L, const char* text, int n) {
  int top = lua_gettop(L);
  bool ok = luaL_loadstring(L, text) == 0 && lua_pcall(L, 0, n, 0) == 0;
  if (!ok) {
    // The message is on top: drop it, or keep it as the first of n values.
    if (n <= 0) lua_settop(L, top);
    else lua_settop(L, top + n);
  }
  return ok;
}

bool lua_protected_call(lua_State* L, int nargs, int nresults) {
  if (lua_pcall(L, nargs, nresults, 0) != 0) {
    lua_pop(L, 1);
    return false;
  }
  return true;
}

bool lua_get_table_function(lua_State* L, const char* name, const char* table_name) {
  if (table_name) {
    lua_getglobal(L, table_name);
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, name);
      lua_remove(L, -2);
    }
  } else {
    lua_getglobal(L, name);
  }
  return lua_isfunction(L, -1);
}

bool lua_get_callback(lua_State* L, const char* name) {
  int top = lua_gettop(L);
  lua_getglobal(L, "callbacks");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name);
    if (lua_isfunction(L, -1)) {
      lua_remove(L, -2);
      return true;
    }
  }
  lua_settop(L, top);
  return false;
}

bool lua_call_table_function(lua_State* L, const char* name, const char* table_name, int nresults) {
  if (!lua_get_table_function(L, name, table_name)) {
    lua_pop(L, 1);
    return false;
  }
  return lua_protected_call(L, 0, nresults);
}

bool lua_load_script_text(lua_State* L, const char* text) {
  std::string chunk = "local arg = {...};\n";
  if (text) chunk += text;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunk.c_str()) != 0) {
    lua_pop(L, 1);
    return false;
  }
  return true;
}

LuaCallResult lua_call_collect_results(lua_State* L, int nargs) {
  LuaCallResult result;
  int base = lua_gettop(L) - nargs - 1;
  if (lua_pcall(L, nargs, LUA_MULTRET, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    std::printf("Error: %s\n", message ? message : "(error object is not a string)");
    std::fflush(stdout);
    lua_pop(L, 1);
    result.error = true;
    return result;
  }
  int top = lua_gettop(L);
  for (int i = base + 1; i <= top; ++i) result.values.push_back(LuaValue::fromStack(L, i));
  lua_settop(L, base);
  return result;
}

std::string lua_quote_string(const char* bytes, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\000"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\%03u", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}
