#include "lua/lua_module.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lua_state.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"

// The addresses that buffer values may carry in one script state: the port
// buffers of the state's lua_modules, each entered by the module that was bound
// to it. Room for every port of every live module is reserved when the module
// is made, so entering the addresses after binding never allocates. The state
// and every module hold one use; the last use frees it.
struct LuaBufferSet {
  struct Entry {
    const float* address;
    const void* owner;
  };

  std::vector<Entry> entries; // ascending address
  size_t reserved = 0;
  int uses = 1;

  bool contains(const void* address) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), address,
                               [](const Entry& e, const void* a) { return e.address < a; });
    return it != entries.end() && it->address == address;
  }
  void add(const float* address, const void* owner) {
    auto it = std::lower_bound(entries.begin(), entries.end(), address,
                               [](const Entry& e, const void* a) { return e.address < a; });
    if (entries.size() < entries.capacity())
      entries.insert(it, Entry{address, owner});
  }
  void removeOwner(const void* owner) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [owner](const Entry& e) { return e.owner == owner; }),
                  entries.end());
  }
  void release() {
    if (--uses == 0)
      delete this;
  }
};

namespace {

const char* const kProcessTable = "LUA_SYNTH_MODULE_PROCESS";
const char* const kSetTable = "LUA_SYNTH_MODULE_SET";
const char* const kGetTable = "LUA_SYNTH_MODULE_GET";
const char* const kInputsTable = "LUA_SYNTH_MODULE_INPUTS";
const char* const kOutputsTable = "LUA_SYNTH_MODULE_OUTPUTS";

// Its address is the registry key of the state's buffer set: a full userdata
// holding the set's address, whose environment is the table of buffer methods.
const char kBufferSetKey = 0;

t_lua_module* lua_module_of(t_module* module) { return reinterpret_cast<t_lua_module*>(module); }

// --- The buffer set in the registry -----------------------------------------

// Pushes the set's userdata (nil when the state has none) and answers the set.
LuaBufferSet* push_buffer_set(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kBufferSetKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) != LUA_TUSERDATA)
    return nullptr;
  return *static_cast<LuaBufferSet**>(lua_touserdata(L, -1));
}

// The state's set (null when it has none); the per-sample path of the
// scripts runs through here. A state made for the audio thread keeps it in
// its own slot (shared by its coroutines), set while the set lives; another
// is looked up in its registry.
LuaBufferSet* find_buffer_set(lua_State* L) {
  if (void** slot = lua_state_own_slot(L))
    return static_cast<LuaBufferSet*>(*slot);
  LuaBufferSet* set = push_buffer_set(L);
  lua_pop(L, 1);
  return set;
}

int buffer_set_gc(lua_State* L) {
  LuaBufferSet** holder = static_cast<LuaBufferSet**>(lua_touserdata(L, 1));
  if (holder && *holder) {
    if (void** slot = lua_state_own_slot(L))
      *slot = nullptr;
    (*holder)->release();
    *holder = nullptr;
  }
  return 0;
}

int buffer_add(lua_State* L);
int buffer_init(lua_State* L);
int buffer_copy(lua_State* L);
int buffer_multiply(lua_State* L);

const luaL_Reg kBufferMethods[] = {
    {"Add", buffer_add},
    {"Init", buffer_init},
    {"Copy", buffer_copy},
    {"Multiply", buffer_multiply},
    {nullptr, nullptr},
};

// The state's set with one more use for the caller; made on first use. Runs
// while the graph is built, never on the audio thread.
LuaBufferSet* acquire_buffer_set(lua_State* L) {
  const int top = lua_gettop(L);
  LuaBufferSet* set = push_buffer_set(L);
  if (!set) {
    lua_settop(L, top);
    set = new LuaBufferSet();
    LuaBufferSet** holder = static_cast<LuaBufferSet**>(lua_newuserdata(L, sizeof(LuaBufferSet*)));
    *holder = set;
    lua_newtable(L); // metatable
    lua_pushcfunction(L, buffer_set_gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_newtable(L); // methods
    for (const luaL_Reg* m = kBufferMethods; m->name; ++m) {
      lua_pushcfunction(L, m->func);
      lua_setfield(L, -2, m->name);
    }
    lua_setfenv(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kBufferSetKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (void** slot = lua_state_own_slot(L))
      *slot = set;
  }
  ++set->uses;
  lua_settop(L, top);
  return set;
}

// --- Buffer values -----------------------------------------------------------

// The samples of the buffer value at idx; raises the standard argument error
// naming the buffer type for anything that is not a bound port buffer.
float* check_buffer(lua_State* L, int idx) {
  if (lua_type(L, idx) == LUA_TLIGHTUSERDATA) {
    void* address = lua_touserdata(L, idx);
    const LuaBufferSet* set = find_buffer_set(L);
    if (address && set && set->contains(address))
      return static_cast<float*>(address);
  }
  luaL_typerror(L, idx, LUA_SYNTH_BUFFER_TYPE);
  return nullptr;
}

// A sample index 1..1024 as a 0-based offset; raises the argument error
// otherwise.
int check_index(lua_State* L, int idx) {
  const lua_Number i = lua_tonumber(L, idx);
  if (!(i >= 1 && i <= LUA_SYNTH_BUFFER_LENGTH) || i != std::floor(i))
    luaL_argerror(L, idx, "index out of range");
  return static_cast<int>(i) - 1;
}

int buffer_add(lua_State* L) {
  float* s = check_buffer(L, 1);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const float x = static_cast<float>(lua_tonumber(L, 2));
    for (int k = 0; k < LUA_SYNTH_BUFFER_LENGTH; ++k)
      s[k] = s[k] + x;
  } else {
    const float* o = check_buffer(L, 2);
    const float gain = static_cast<float>(luaL_optnumber(L, 3, 1.0));
    for (int k = 0; k < LUA_SYNTH_BUFFER_LENGTH; ++k)
      s[k] = s[k] + gain * o[k];
  }
  return 0;
}

int buffer_init(lua_State* L) {
  float* s = check_buffer(L, 1);
  const float x = static_cast<float>(luaL_optnumber(L, 2, 0.0));
  for (int k = 0; k < LUA_SYNTH_BUFFER_LENGTH; ++k)
    s[k] = x;
  return 0;
}

int buffer_copy(lua_State* L) {
  float* s = check_buffer(L, 1);
  const float* o = check_buffer(L, 2);
  std::memmove(s, o, sizeof(float) * LUA_SYNTH_BUFFER_LENGTH);
  return 0;
}

int buffer_multiply(lua_State* L) {
  float* s = check_buffer(L, 1);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const float x = static_cast<float>(lua_tonumber(L, 2));
    for (int k = 0; k < LUA_SYNTH_BUFFER_LENGTH; ++k)
      s[k] = s[k] * x;
  } else {
    const float* o = check_buffer(L, 2);
    for (int k = 0; k < LUA_SYNTH_BUFFER_LENGTH; ++k)
      s[k] = s[k] * o[k];
  }
  return 0;
}

// --- lua_module callbacks ----------------------------------------------------

// The buffer the script gets for input i (1-based): the port's buffer, or the
// module's own zeros when nothing is connected to it.
float* script_input_buffer(t_lua_module* r, int i) {
  t_module* m = &r->base.module;
  if (r->silence && i >= 1 && i <= m->n_inputs && !module_input_is_connected(m, i))
    return r->silence + static_cast<size_t>(i - 1) * LUA_SYNTH_BUFFER_LENGTH;
  return module_input_buffer(m, i);
}

// The buffer of port k of the bound list: inputs first, then outputs.
const float* bound_buffer(t_lua_module* r, int k) {
  t_module* m = &r->base.module;
  return k < m->n_inputs ? script_input_buffer(r, k + 1) : module_output_buffer(m, k - m->n_inputs + 1);
}

// Enters the module's port buffers into the state's set when they differ from
// those entered before (after the graph bound or re-bound its buffers). The
// set's room was reserved when the module was made: nothing is allocated.
void refresh_bound_buffers(t_lua_module* r) {
  if (!r->bufferSet || !r->boundBuffers)
    return;
  const int n = r->boundCount;
  bool changed = false;
  for (int k = 0; k < n && !changed; ++k)
    changed = bound_buffer(r, k) != r->boundBuffers[k];
  if (!changed)
    return;
  r->bufferSet->removeOwner(r);
  for (int k = 0; k < n; ++k) {
    const float* now = bound_buffer(r, k);
    r->boundBuffers[k] = now;
    if (now)
      r->bufferSet->add(now, r);
  }
  // The script's methods and indices reach every frame of a port's block,
  // whatever the frames of the module's block: a reset clears them whole.
  t_module* m = &r->base.module;
  for (int k = 0; m->buffers && k < n; ++k)
    if (t_signal_buffer* block = m->buffers[k].block)
      block->past_frames = 1;
}

// Pushes registry[table][name], read raw (no script metamethod can run, or
// raise, outside the protected call); true when it has the wanted type. The
// caller restores the stack.
bool push_module_entry(lua_State* L, const char* table, const char* name, int type) {
  lua_pushstring(L, table);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1))
    return false;
  lua_pushstring(L, name);
  lua_rawget(L, -2);
  return lua_type(L, -1) == type;
}

// Fills the array on top of the stack with the buffers of the given ports.
void fill_buffer_array(lua_State* L, t_lua_module* r, int count, bool outputs) {
  for (int i = 1; i <= count; ++i) {
    float* data = outputs ? module_output_buffer(&r->base.module, i) : script_input_buffer(r, i);
    lua_pushlightuserdata(L, data);
    lua_rawseti(L, -2, i);
  }
}

void lua_module_process(t_module* m, int frames) {
  t_lua_module* r = lua_module_of(m);
  lua_State* L = r->L;
  if (!L || !m->name)
    return;
  refresh_bound_buffers(r);
  if (r->silence) {
    for (int i = 1; i <= m->n_inputs; ++i)
      if (!module_input_is_connected(m, i))
        std::memset(script_input_buffer(r, i), 0, sizeof(float) * LUA_SYNTH_BUFFER_LENGTH);
  }
  const int top = lua_gettop(L);
  // Every light userdata of the state answers the buffer methods.
  lua_pushlightuserdata(L, nullptr);
  luaL_getmetatable(L, LUA_SYNTH_BUFFER_TYPE);
  if (lua_istable(L, -1))
    lua_setmetatable(L, -2);
  lua_settop(L, top);

  if (!push_module_entry(L, kInputsTable, m->name, LUA_TTABLE)) {
    lua_settop(L, top);
    return;
  }
  const int inputs = lua_gettop(L);
  fill_buffer_array(L, r, m->n_inputs, false);
  if (!push_module_entry(L, kOutputsTable, m->name, LUA_TTABLE)) {
    lua_settop(L, top);
    return;
  }
  const int outputs = lua_gettop(L);
  fill_buffer_array(L, r, m->n_outputs, true);
  if (push_module_entry(L, kProcessTable, m->name, LUA_TFUNCTION)) {
    lua_pushinteger(L, frames);
    lua_pushvalue(L, inputs);
    lua_pushvalue(L, outputs);
    lua_pcall(L, 3, 1, 0); // a script error is dropped with the rest of the stack
  }
  lua_settop(L, top);
}

// A text handed over with a kind-4 message is the receiver's to delete.
int lua_module_set_value(t_module* m, t_message* message) {
  if (!message)
    return 0;
  t_lua_module* r = lua_module_of(m);
  lua_State* L = r->L;
  int answer = 0;
  if (L && m->name) {
    const int top = lua_gettop(L);
    if (push_module_entry(L, kSetTable, m->name, LUA_TFUNCTION)) {
      answer = 1;
      if (message->kind == MSG_POSITION_INT || message->kind == MSG_POSITION_FLOAT) {
        const bool whole = message->kind == MSG_POSITION_INT;
        const float value = whole ? static_cast<float>(message->value.i) : message->value.f;
        r->base.values[message->id] = value;
        lua_pushinteger(L, message->id);
        if (whole)
          lua_pushinteger(L, message->value.i);
        else
          lua_pushnumber(L, message->value.f);
        lua_pcall(L, 2, 0, 0);
      }
    }
    lua_settop(L, top);
  }
  module_message_release_text(message);
  return answer;
}

// 0 when the script's get function answered a number (written into out as a
// kind-2 value), 1 otherwise, as every get-value callback of the framework.
int lua_module_get_value(t_module* m, int id, t_message* out) {
  t_lua_module* r = lua_module_of(m);
  lua_State* L = r->L;
  if (!L || !m->name || !out)
    return 1;
  const int top = lua_gettop(L);
  int answer = 1;
  if (push_module_entry(L, kGetTable, m->name, LUA_TFUNCTION)) {
    lua_pushinteger(L, id);
    if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER) {
      out->kind = MSG_POSITION_FLOAT;
      out->value.f = static_cast<float>(lua_tonumber(L, -1));
      answer = 0;
    }
  }
  lua_settop(L, top);
  return answer;
}

void lua_module_free(t_module* m) {
  t_lua_module* r = lua_module_of(m);
  if (r->bufferSet) {
    r->bufferSet->removeOwner(r);
    r->bufferSet->reserved -= static_cast<size_t>(r->boundCount);
    r->bufferSet->release();
    r->bufferSet = nullptr;
  }
  std::free(r->boundBuffers);
  r->boundBuffers = nullptr;
  std::free(r->silence);
  r->silence = nullptr;
  r->~t_lua_module();
}

// A pointer as "%p" writes it ("0x..." or "(nil)"); false for anything else.
bool parse_pointer(const std::string& word, void** out) {
  if (word == "(nil)") {
    *out = nullptr;
    return true;
  }
  if (word.empty())
    return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(word.c_str(), &end, 16);
  if (!end || *end != '\0')
    return false;
  *out = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
  return true;
}

} // namespace

// --- Public entry points -------------------------------------------------------

int lua_synth_buffer_index(lua_State* L) {
  float* data = check_buffer(L, 1);
  switch (lua_type(L, 2)) {
  case LUA_TNUMBER:
    lua_pushnumber(L, data[check_index(L, 2)]);
    return 1;
  case LUA_TSTRING:
    push_buffer_set(L);
    lua_getfenv(L, -1);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (!lua_isfunction(L, -1))
      return luaL_error(L, "Unknown buffer method: %s", lua_tostring(L, 2));
    return 1;
  default:
    return luaL_typerror(L, 2, "number");
  }
}

int lua_synth_buffer_newindex(lua_State* L) {
  float* data = check_buffer(L, 1);
  if (lua_type(L, 2) != LUA_TNUMBER)
    return luaL_typerror(L, 2, "number");
  const int k = check_index(L, 2);
  data[k] = static_cast<float>(luaL_checknumber(L, 3));
  return 0;
}

void lua_synth_buffer_register(lua_State* L) {
  if (!L)
    return;
  const int top = lua_gettop(L);
  luaL_newmetatable(L, LUA_SYNTH_BUFFER_TYPE);
  lua_pushcfunction(L, lua_synth_buffer_index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, lua_synth_buffer_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_settop(L, top);
}

t_module* create_lua_module(const char* line) {
  CreationLineReader reader(line);
  float rate = 0.0f;
  int block = 0, inputs = 0, outputs = 0;
  if (!reader.read_float(&rate) || !reader.read_int(&block) || !reader.read_int(&inputs) ||
      !reader.read_int(&outputs)) {
    module_report("lua_module: bad creation line: %s\n", line ? line : "");
    return nullptr;
  }
  char stateWord[32] = "";
  char name[64] = "";
  reader.read_word(stateWord, sizeof stateWord);
  reader.read_word(name, sizeof name);
  void* state = nullptr;
  if (!parse_pointer(stateWord, &state)) {
    module_report("lua_module: bad creation line: %s\n", line);
    return nullptr;
  }

  t_module* m = new_module_record(
      sizeof(t_lua_module), inputs, outputs, "lua_module", name,
      [](void* memory) { ::new (memory) t_lua_module(); }, lua_module_free);
  if (!m) {
    module_report("can't alloacate memory for module %s\n", "lua_module");
    return nullptr;
  }
  t_lua_module* r = lua_module_of(m);
  r->base.sample_rate = rate;
  r->base.block_size = block;
  r->L = static_cast<lua_State*>(state);
  m->process = lua_module_process;
  m->set_value = lua_module_set_value;
  m->get_value = lua_module_get_value;
  m->save = module_save_id_values;
  m->load = module_load_id_values;
  const int ports = m->n_inputs + m->n_outputs;
  if (ports > 0)
    r->boundBuffers = static_cast<const float**>(std::calloc(static_cast<size_t>(ports), sizeof(float*)));
  if (m->n_inputs > 0)
    r->silence = static_cast<float*>(
        std::calloc(static_cast<size_t>(m->n_inputs) * LUA_SYNTH_BUFFER_LENGTH, sizeof(float)));
  if ((m->n_inputs > 0 && !r->silence) || (ports > 0 && !r->boundBuffers)) {
    module_report("can't alloacate memory for module %s\n", "lua_module");
    module_free_tree(m);
    return nullptr;
  }
  r->boundCount = ports;
  if (r->L) {
    lua_synth_buffer_register(r->L);
    r->bufferSet = acquire_buffer_set(r->L);
    r->bufferSet->reserved += static_cast<size_t>(ports);
    r->bufferSet->entries.reserve(r->bufferSet->reserved);
  }
  return m;
}
