#include "plugin/engine_scripts/voz_ozeva.h"

#include <cstdio>
#include <sstream>

#include "lua/lua_state.h"
#include "modular/module_switch.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "modular/type_repository.h"
#include "platform/locale_numbers.h"
#include "plugin/engine_interface.h"

// Lua raises errors with a long jump, which skips C++ destructors. Every
// operation therefore reads its arguments first (the checks may raise), does
// its C++ work inside a closed scope (guarded against exceptions, which must
// not cross the Lua frames either) and raises only after that scope.

const char* const kLuaSynthModuleTables[5] = {
    "LUA_SYNTH_MODULE_PROCESS", "LUA_SYNTH_MODULE_SET", "LUA_SYNTH_MODULE_GET",
    "LUA_SYNTH_MODULE_INPUTS", "LUA_SYNTH_MODULE_OUTPUTS"};

namespace {

enum { TABLE_PROCESS, TABLE_SET, TABLE_GET, TABLE_INPUTS, TABLE_OUTPUTS };

const char* const kCapabilityNames[] = {
    "midi_in",          "midi_out",        "audio_in",       "audio_out",
    "audio_send",       "start_stop_send", "poly_cpu_time_saver", "cpu_time_saver",
    "host_sync",        "virtual_sync_input", "master_filter", "wrapped_effects",
    "can_stop_voice",   "wake_up",         "wrap_module",    "wrap_preset",
    "module_proxy_declaration", "pointer", "module_mode",    "data_buffer",
    nullptr};

const char* const kNoModuleYet = "No module has been added to the graph yet.";
const char* const kOutOfMemory = "not enough memory";

// Runs f; false when it threw.
template <class F>
bool run_guarded(F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    return false;
  }
}

// A direct child of the root (or the root itself) by instance name, looked
// up through the tree, so that it works while the graph is being built.
t_module* find_in_tree(t_module* root, const char* name) {
  const char* path[1] = {name};
  return root ? module_find_by_path(path, 1, root) : nullptr;
}

// What follows the record's fixed fields: a record-based type's own data, a
// class-based module's object.
void* module_own_data(t_module* module) {
  return reinterpret_cast<char*>(module) + sizeof(t_module);
}

int control_module(t_module* module, int kind, void* argument) {
  if (!module || !module->control)
    return 0;
  return module->control(module, kind, argument);
}

// The id of the parameter that stack slot index names: a number is the id
// itself, a text the name of a parameter in the module's list. False when the
// name finds no parameter; raises the argument error for anything else.
bool parameter_id_from_arg(lua_State* L, int index, t_module* module, int* id) {
  if (lua_type(L, index) == LUA_TNUMBER) {
    *id = static_cast<int>(lua_tointeger(L, index));
    return true;
  }
  const char* name = luaL_checkstring(L, index);
  Parameter** parameter = module_find_parameter_by_name(module, name);
  if (!parameter || !*parameter)
    return false;
  *id = (*parameter)->getId();
  return true;
}

// The registry table of that name, made when missing; left on the stack.
void push_registry_table(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, name);
  if (lua_istable(L, -1))
    return;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, name);
}

// registry[table][key] = the value on top of the stack (popped).
void store_in_registry_table(lua_State* L, const char* table, const char* key) {
  push_registry_table(L, table);
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, key);
  lua_pop(L, 2);
}

const char* name_or_empty(const t_module* module) {
  return module && module->name ? module->name : "";
}

} // namespace

VozOzevaModuleHooks& voz_ozeva_module_hooks() {
  static VozOzevaModuleHooks hooks{nullptr, nullptr, nullptr, nullptr};
  return hooks;
}

VozOzeva::VozOzeva(const char* name, VozOzevaInterface* owner_, lua_State* luaState_,
                   KVFTypeRepositoryUse* repository_)
    : SimpleSynth(name), owner(owner_), luaState(luaState_), repository(repository_) {}

VozOzeva::~VozOzeva() = default;

bool VozOzeva::buildContent() {
  if (!luaState)
    return false;
  lua_State* L = luaState;
  const int top = lua_gettop(L);
  // The script-module tables start empty of this graph's modules. They are
  // made when missing; entries of other graphs of the state (an outer graph
  // whose build made this one) stay.
  for (const char* table : kLuaSynthModuleTables) {
    push_registry_table(L, table);
    for (const std::string& name : luaModuleNames) {
      lua_pushnil(L);
      lua_setfield(L, -2, name.c_str());
    }
    lua_pop(L, 1);
  }
  luaModuleNames.clear();
  lua_pushlightuserdata(L, owner);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "synthCreationFunction");
    lua_getfield(L, -2, "synthGraphLib");
    if (lua_isfunction(L, -2) && lua_istable(L, -1))
      lua_protected_call(L, 1, 0); // a script error is dropped
  }
  lua_settop(L, top);
  return true;
}

std::string VozOzeva::defaultCreationArgs(const KVFModuleTypeUse* type) {
  std::string args;
  if (!type)
    return args;
  const int count = type->getSettingCount();
  for (int i = 2; i < count; ++i) {
    const KVFParameter* setting = type->getSetting(static_cast<unsigned>(i));
    if (setting && setting->getType() == 0)
      args += std::to_string(setting->getIntDefault());
    else if (setting && setting->getType() == 1)
      args += kvf_float_to_string(setting->getDefault(), 6);
    else
      args += '0';
    args += ' ';
  }
  return args;
}

t_module* VozOzeva::moduleNamed(const char* moduleName) const {
  if (!moduleName)
    return nullptr;
  // Modules are named by at most 63 characters (see SimpleSynth::addModule).
  auto it = modulesByName.find(std::string(moduleName).substr(0, 63));
  return it == modulesByName.end() ? nullptr : it->second;
}

int VozOzeva::add(lua_State* L) { return addTyped(L, false); }

int VozOzeva::addPoly(lua_State* L) { return addTyped(L, true); }

int VozOzeva::addTyped(lua_State* L, bool poly) {
  const char* moduleName = luaL_checkstring(L, 1);
  const char* typeId = luaL_checkstring(L, 2);
  const char* values = luaL_optstring(L, 3, "");
  KVFModuleTypeUse* type = repository ? repository->getModuleTypeMutable(typeId) : nullptr;
  const t_module_creator creator = type ? type->getCreator() : nullptr;
  if (!creator)
    return luaL_error(L, "Unknown module type: %s", typeId);
  t_module* made = nullptr;
  const bool done = run_guarded([&] {
    const std::string args = values[0] ? std::string(values) : defaultCreationArgs(type);
    if (poly)
      made = addPolyModule(moduleName, creator, true, args.c_str());
    else
      made = addModule(moduleName, creator, true, args.c_str());
  });
  if (!done)
    return luaL_error(L, "%s", kOutOfMemory);
  // A creator that refuses its line (a malformed field text, or a type that
  // only other modules may create) leaves the graph as it was.
  if (!made)
    return luaL_error(L, "Could not create module %s of type %s", moduleName, typeId);
  return 0;
}

int VozOzeva::addSubSynth(lua_State* L) {
  const char* moduleName = luaL_checkstring(L, 1);
  const char* typeName = luaL_checkstring(L, 2);
  const char* text = luaL_optstring(L, 3, "");
  DSPInterfaceFactory factory = nullptr;
  DSPInterfaceFree freeFunction = nullptr;
  const bool found = run_guarded([&] {
    if (!owner)
      return;
    auto f = owner->subSynthFactories.find(typeName);
    if (f != owner->subSynthFactories.end())
      factory = f->second;
    auto d = owner->subSynthFreeFunctions.find(typeName);
    if (d != owner->subSynthFreeFunctions.end())
      freeFunction = d->second;
  });
  if (!found)
    return luaL_error(L, "%s", kOutOfMemory);
  if (!factory)
    return luaL_error(L, "Unknown sub-synth type: %s", typeName);
  const t_module_creator creator = voz_ozeva_module_hooks().subSynthModuleCreator;
  if (!creator)
    return luaL_error(L, "Unknown module type: %s", "kvf_dsp_interface_module");
  t_module* module = nullptr;
  if (!run_guarded([&] { module = addModule(moduleName, creator, true, nullptr); }))
    return luaL_error(L, "%s", kOutOfMemory);
  if (module) {
    SubSynthCreationInfo info{typeName,          factory, freeFunction, text,
                              luaState ? luaState : L, owner ? owner->repository : nullptr};
    controlModule(module, CTRL_POINTER, &info);
  }
  return 0;
}

int VozOzeva::addLua(lua_State* L) {
  const char* moduleName = luaL_checkstring(L, 1);
  const int inputs = static_cast<int>(luaL_checkinteger(L, 2));
  const int outputs = static_cast<int>(luaL_checkinteger(L, 3));
  if (!lua_isfunction(L, 4))
    return luaL_error(L, "Expected 'process', function for module %s", moduleName);
  const t_module_creator creator = voz_ozeva_module_hooks().luaModuleCreator;
  if (!creator)
    return luaL_error(L, "Unknown module type: %s", "lua_module");

  lua_createtable(L, inputs > 0 ? inputs : 0, 0);
  store_in_registry_table(L, kLuaSynthModuleTables[TABLE_INPUTS], moduleName);
  lua_createtable(L, outputs > 0 ? outputs : 0, 0);
  store_in_registry_table(L, kLuaSynthModuleTables[TABLE_OUTPUTS], moduleName);
  lua_pushvalue(L, 4);
  store_in_registry_table(L, kLuaSynthModuleTables[TABLE_PROCESS], moduleName);
  if (lua_isfunction(L, 5)) {
    lua_pushvalue(L, 5);
    store_in_registry_table(L, kLuaSynthModuleTables[TABLE_SET], moduleName);
  }
  if (lua_isfunction(L, 6)) {
    lua_pushvalue(L, 6);
    store_in_registry_table(L, kLuaSynthModuleTables[TABLE_GET], moduleName);
  }

  char args[96];
  std::snprintf(args, sizeof args, "%d %d %p", inputs, outputs,
                static_cast<void*>(luaState ? luaState : L));
  if (!run_guarded([&] {
        luaModuleNames.emplace_back(moduleName);
        addModule(moduleName, creator, true, args);
      }))
    return luaL_error(L, "%s", kOutOfMemory);
  return 0;
}

int VozOzeva::connect(lua_State* L) {
  const int n = lua_gettop(L);
  const char* source = luaL_checkstring(L, 1);
  if (n <= 1) {
    connectFromLast(source, 1, 1);
  } else if (n == 2) {
    const char* destination = luaL_checkstring(L, 2);
    SimpleSynth::connect(source, 1, destination, 1, false);
  } else if (n == 3) {
    const int output = static_cast<int>(luaL_checkinteger(L, 2));
    const int input = static_cast<int>(luaL_checkinteger(L, 3));
    connectFromLast(source, output, input);
  } else {
    const int output = static_cast<int>(luaL_checkinteger(L, 2));
    const char* destination = luaL_checkstring(L, 3);
    const int input = static_cast<int>(luaL_checkinteger(L, 4));
    SimpleSynth::connect(source, output, destination, input, false);
  }
  return 0;
}

int VozOzeva::connectMonoToPoly(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  const int firstOutput = static_cast<int>(luaL_checkinteger(L, 2));
  const int step = static_cast<int>(luaL_checkinteger(L, 3));
  const char* destination;
  int input;
  if (lua_gettop(L) == 4) {
    destination = lastModule ? lastModule->name : nullptr;
    input = static_cast<int>(luaL_checkinteger(L, 4));
  } else {
    destination = luaL_checkstring(L, 4);
    input = static_cast<int>(luaL_checkinteger(L, 5));
  }
  if (destination)
    SimpleSynth::connectMonoToPoly(source, firstOutput, step, destination, input);
  return 0;
}

int VozOzeva::connectPolyToMono(lua_State* L) {
  const char* source = luaL_checkstring(L, 1);
  const int output = static_cast<int>(luaL_checkinteger(L, 2));
  const char* destination;
  int firstInput;
  int step;
  if (lua_type(L, 3) == LUA_TSTRING) {
    destination = lua_tostring(L, 3);
    firstInput = static_cast<int>(luaL_optinteger(L, 4, 1));
    step = static_cast<int>(luaL_optinteger(L, 5, 1));
  } else {
    destination = lastModule ? lastModule->name : nullptr;
    firstInput = static_cast<int>(luaL_optinteger(L, 3, 1));
    step = static_cast<int>(luaL_optinteger(L, 4, 1));
  }
  if (destination)
    SimpleSynth::connectPolyToMono(source, output, destination, firstInput, step);
  return 0;
}

int VozOzeva::setOldSchoolValue(lua_State* L) { return setValue(L, false); }

int VozOzeva::setInternalValue(lua_State* L) { return setValue(L, true); }

int VozOzeva::setValue(lua_State* L, bool plain) {
  int first = 1;
  t_module* module = lastModule;
  if (lua_gettop(L) == 3) {
    module = moduleNamed(luaL_checkstring(L, 1));
    first = 2;
  }
  if (!module)
    return luaL_error(L, "No module on which to set a parameter value.");
  const float value = static_cast<float>(luaL_checknumber(L, first + 1));
  int id = 0;
  if (!parameter_id_from_arg(L, first, module, &id))
    return luaL_error(L, "Could not find parameter %s in module %s.", lua_tostring(L, first),
                      name_or_empty(module));
  if (plain)
    setParameterValue(module->slot_number, id, value);
  else
    setParameterPosition(module->slot_number, id, value);
  return 0;
}

int VozOzeva::setCapability(lua_State* L) {
  const char* moduleName = luaL_checkstring(L, 1);
  const int kind = luaL_checkoption(L, 2, nullptr, kCapabilityNames);
  if (kind != CTRL_MASTER_FILTER && kind != CTRL_MODULE_PROXY_DECLARATION &&
      kind != CTRL_POINTER && kind != CTRL_MODULE_MODE && kind != CTRL_DATA_BUFFER)
    return luaL_error(L, "Unknown capability: %s", kCapabilityNames[kind]);
  t_module* module = moduleNamed(moduleName);
  if (!module)
    return luaL_error(L, "Module %s does not exist.", moduleName);

  int result = 0;
  switch (kind) {
  case CTRL_MASTER_FILTER: {
    t_module* other = moduleNamed(luaL_checkstring(L, 3));
    if (!other)
      break;
    control_module(module, kind, module_own_data(other));
    const t_module_node* mine = module->slaves;
    const t_module_node* theirs = other->slaves;
    for (; mine && theirs; mine = mine->next, theirs = theirs->next)
      control_module(mine->module, kind, module_own_data(theirs->module));
    result = 1;
    break;
  }
  case CTRL_MODULE_PROXY_DECLARATION: {
    const char* otherName = luaL_checkstring(L, 3);
    t_module* other = moduleNamed(otherName);
    if (!other)
      return luaL_error(L, "Could not find module %s", otherName);
    int id = 0;
    if (!parameter_id_from_arg(L, 4, other, &id))
      return luaL_error(L, "Could not find parameter %s in module %s.", lua_tostring(L, 4),
                        name_or_empty(other));
    if (module->control)
      result = module->control(module, kind, other, id);
    break;
  }
  case CTRL_POINTER: {
    void* pointer = nullptr;
    const int type = lua_type(L, 3);
    if (type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA)
      pointer = lua_touserdata(L, 3);
    else if (type == LUA_TSTRING)
      pointer = moduleNamed(lua_tostring(L, 3));
    if (pointer)
      result = control_module(module, kind, pointer);
    break;
  }
  case CTRL_MODULE_MODE: {
    const char* mode = luaL_checkstring(L, 3);
    if (module->control)
      result = module->control(module, kind, mode);
    break;
  }
  case CTRL_DATA_BUFFER: {
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 3, &length);
    if (module->control)
      result = module->control(module, kind, bytes, static_cast<int>(length));
    break;
  }
  }
  lua_pushboolean(L, result != 0);
  return 1;
}

int VozOzeva::getModuleType(lua_State* L) {
  luaL_checkany(L, 1);
  t_module* module;
  if (lua_isnil(L, 1)) {
    module = lastModule;
    if (!module)
      return luaL_error(L, "%s", kNoModuleYet);
  } else {
    const char* moduleName = luaL_checkstring(L, 1);
    module = moduleNamed(moduleName);
    if (!module)
      return luaL_error(L, "Module %s doesn't exist.", moduleName);
  }
  lua_pushstring(L, module->type_id ? module->type_id : "");
  return 1;
}

int VozOzeva::makePolyphonicModule(lua_State* L) {
  if (!lua_istable(L, 1) || lua_objlen(L, 1) < 2)
    return luaL_error(L, "Expected table with more than one array elements");
  const int count = static_cast<int>(lua_objlen(L, 1));
  // Every name is checked before the first module is enslaved.
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    if (lua_type(L, -1) != LUA_TSTRING)
      return luaL_error(L, "Expected string at index %d", i);
    const char* moduleName = lua_tostring(L, -1);
    if (!find_in_tree(root, moduleName))
      return luaL_error(L, "Module %s does not exist", moduleName);
    lua_pop(L, 1);
  }
  lua_rawgeti(L, 1, 1);
  t_module* master = find_in_tree(root, lua_tostring(L, -1));
  lua_pop(L, 1);
  for (int i = 2; i <= count; ++i) {
    lua_rawgeti(L, 1, i);
    module_enslave(master, find_in_tree(root, lua_tostring(L, -1)));
    lua_pop(L, 1);
  }
  return 0;
}

int VozOzeva::loadModulePreset(lua_State* L) {
  const int n = lua_gettop(L);
  t_module* module;
  const char* text;
  size_t length = 0;
  if (n == 1) {
    text = luaL_checklstring(L, 1, &length);
    module = lastModule;
    if (!module)
      return luaL_error(L, "%s", kNoModuleYet);
  } else if (n == 2) {
    const char* moduleName = luaL_checkstring(L, 1);
    text = luaL_checklstring(L, 2, &length);
    module = moduleNamed(moduleName);
    if (!module)
      return luaL_error(L, "VozOzeva - LoadModulePreset: module %s does not exist.", moduleName);
  } else {
    return luaL_error(L, "Expected one or two arguments (preset or module name and preset). Got %d.",
                      n);
  }
  const bool done = run_guarded([&] {
    std::istringstream in(std::string(text, length));
    kvf_imbue_classic(in);
    loadModuleState(module->slot_number, in, true);
  });
  if (!done)
    return luaL_error(L, "%s", kOutOfMemory);
  return 0;
}

int VozOzeva::saveModulePreset(lua_State* L) {
  int slot = 1;
  const int type = lua_type(L, 1);
  if (type == LUA_TNUMBER) {
    slot = static_cast<int>(lua_tointeger(L, 1));
  } else if (type != LUA_TNONE && type != LUA_TNIL) {
    const char* moduleName = luaL_checkstring(L, 1);
    t_module* module = moduleNamed(moduleName);
    if (!module)
      return luaL_error(L, "VozOzeva - SaveModulePreset: module %s does not exist.", moduleName);
    slot = module->slot_number;
  }
  const bool done = run_guarded([&] {
    std::ostringstream out;
    kvf_imbue_classic(out);
    saveModuleState(slot, out);
    const std::string text = out.str();
    lua_pushlstring(L, text.data(), text.size());
  });
  if (!done)
    return luaL_error(L, "%s", kOutOfMemory);
  return 1;
}

int VozOzeva::addCheck(lua_State* L, void (SimpleSynth::*add)(const char*, int)) {
  const int output = static_cast<int>(luaL_optinteger(L, 2, 1));
  const char* moduleName = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (!run_guarded([&] { (this->*add)(moduleName, output); }))
    return luaL_error(L, "%s", kOutOfMemory);
  return 0;
}

int VozOzeva::timeSaverCheck(lua_State* L) { return addCheck(L, &SimpleSynth::addTimeSaverCheck); }

int VozOzeva::polyTimeSaverCheck(lua_State* L) {
  return addCheck(L, &SimpleSynth::addPolyTimeSaverCheck);
}

int VozOzeva::addSwitch(lua_State* L) {
  const char* moduleName = luaL_checkstring(L, 1);
  t_module* made = nullptr;
  if (!run_guarded([&] { made = addModule(moduleName, create_module_switch, true, nullptr); }))
    return luaL_error(L, "%s", kOutOfMemory);
  if (!made)
    return luaL_error(L, "Could not create the switch %s", moduleName);
  // It has no values to keep: the graph's state text leaves it out.
  module_set_save_flag(made, 0);
  return 0;
}

int VozOzeva::switchWith(lua_State* L) {
  const char* switchName = luaL_checkstring(L, 1);
  const char* moduleName = luaL_checkstring(L, 2);
  t_module* switchModule = findChild(switchName);
  t_module* module = findChild(moduleName);
  if (!switchModule || !module)
    return luaL_error(L, "No module %s", !switchModule ? switchName : moduleName);
  bool tied = true;
  const int voices = module_voice_count(module);
  for (int v = 0; v < voices; ++v)
    tied = module_switch_tie(switchModule, module_voice(module, v)) && tied;
  if (!tied)
    return luaL_error(L, "Could not tie %s to the switch %s", moduleName, switchName);
  return 0;
}
