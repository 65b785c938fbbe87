// VozOzeva: the synth graph whose content the product's graph script builds
// through the synthGraph library, and the graph operations that library calls.
//
// Each graph operation takes the calling Lua state, reads its arguments from
// the stack (argument 1 is the first script argument), acts on the graph and
// answers the number of results it pushed, like a Lua C function. Misuse
// raises a Lua error; what was added before stays in the graph.
#pragma once

#include <string>
#include <vector>

#include <lua.hpp>

#include "modular/simple_synth.h"

class KVFTypeRepositoryUse;
class KVFModuleTypeUse;
class VozOzevaInterface;

// Pieces that the graph library needs from the script-defined module types
// and the sub-synth module, which live with those types: the creators of
// "lua_module" and "kvf_dsp_interface_module" (made directly, never through
// the repository) and the two methods of the buffer metatable
// "LUA_SYNTH_BUFFER_TYPE". Null entries are missing pieces: addLua and
// addSubSynth then raise "Unknown module type: %s" with the type id, and the
// metatable is made without the missing method.
struct VozOzevaModuleHooks {
  t_module_creator luaModuleCreator;
  t_module_creator subSynthModuleCreator;
  lua_CFunction bufferIndex;
  lua_CFunction bufferNewIndex;
};
// The process-wide hooks; set once while the program starts.
VozOzevaModuleHooks& voz_ozeva_module_hooks();

// Names of the registry tables that hold the script-defined modules'
// functions and port tables, keyed by instance name.
extern const char* const kLuaSynthModuleTables[5];

class VozOzeva : public SimpleSynth {
public:
  VozOzeva(const char* name, VozOzevaInterface* owner, lua_State* luaState,
           KVFTypeRepositoryUse* repository);
  ~VozOzeva() override;

  // The engine interface loads the root's state itself after init.
  void reloadState() override {}
  // Runs the graph-creation function with the graph library; a failing
  // script is a successful (partial) build. False without a Lua state.
  bool buildContent() override;

  // The creation values of the type's settings from the third on: int
  // defaults and float defaults (6 significant digits, "." always), each
  // followed by a blank; "0 " for a missing setting or another type.
  static std::string defaultCreationArgs(const KVFModuleTypeUse* type);

  // Graph operations (script arguments as the synthGraph library lists them).
  int add(lua_State* L);
  int addPoly(lua_State* L);
  int addSubSynth(lua_State* L);
  int addLua(lua_State* L);
  int connect(lua_State* L);
  int connectMonoToPoly(lua_State* L);
  int connectPolyToMono(lua_State* L);
  int setOldSchoolValue(lua_State* L);
  int setInternalValue(lua_State* L);
  int setCapability(lua_State* L);
  int getModuleType(lua_State* L);
  int makePolyphonicModule(lua_State* L);
  int loadModulePreset(lua_State* L);
  int saveModulePreset(lua_State* L);
  int timeSaverCheck(lua_State* L);
  int polyTimeSaverCheck(lua_State* L);
  // addSwitch(name): a module switch (modular/module_switch.h), its input 1
  // to connect; switchWith(switch, module): ties the module, every voice of
  // a polyphonic one, to it.
  int addSwitch(lua_State* L);
  int switchWith(lua_State* L);

  // The module of that instance name in modulesByName; null when none.
  t_module* moduleNamed(const char* name) const;

  // Fields, in order after those of SimpleSynth.
  VozOzevaInterface* owner;
  lua_State* luaState;
  // Instance names of the script modules the last build registered: the
  // next build removes their entries from the registry tables (tables that
  // graphs nested in the same state share).
  std::vector<std::string> luaModuleNames;
  KVFTypeRepositoryUse* repository;

private:
  int addTyped(lua_State* L, bool poly);
  int setValue(lua_State* L, bool plain);
  int addCheck(lua_State* L, void (SimpleSynth::*add)(const char*, int));
};
