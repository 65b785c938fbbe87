#include "plugin/engine_scripts/lua_synth_module.h"

#include <lua.hpp>

#include "lua/lua_module.h"
#include "lua/lua_state.h"
#include "modules/classes/class_module_adapter.h"
#include "plugin/engine_interface.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "plugin/product_factory.h"
#include "plugin/synth_wrapper.h"
#include "plugin/synth_wrapper_modules.h"

// --- The sub-synth type "VozOzevaModule" ---------------------------------------

namespace {

// Registry key of the interface whose factory made the state it is stored in.
const char* const kStateOwnerKey = "KVF_LUA_STATE_OWNER";

} // namespace

KvfDSPInterface* lua_synth_module_factory(const char* text, lua_State* L,
                                          CTypeRepository* repository) {
  lua_module_install_graph_hooks();
  // 1. The nested engine, which may nest sub-synths of its own.
  VozOzevaInterface* engine = new VozOzevaInterface(repository);
  DSPInterfaceTypeInfo self{"VozOzevaModule", lua_synth_module_factory, lua_synth_module_free};
  engine->control(DSP_REGISTER_SUB_SYNTH, &self, nullptr);

  // 2. A state of its own when none is given.
  bool ownState = false;
  if (!L) {
    L = lua_state_new_for_audio(engine);
    if (L) {
      lua_pushlightuserdata(L, engine);
      lua_setfield(L, LUA_REGISTRYINDEX, kStateOwnerKey);
      lua_prepare_environment(L, kProductInfo.supportScriptPath, kProductInfo.prelude);
      ownState = true;
    }
  }

  if (L) {
    const int top = lua_gettop(L);
    // 3. The parameter converter module, as the product engine loads it.
    lua_run_string(L, "multiParameterConverter = require 'multi_parameter_converter'", 0);
    // 4. The text answers the converter's argument and the graph function.
    if (lua_run_string(L, text ? text : "", 2)) {
      if (lua_get_table_function(L, "createConverterForObject", "multiParameterConverter")) {
        lua_pushlightuserdata(L, engine);
        lua_pushvalue(L, top + 1);
        lua_protected_call(L, 2, 0);
      } else {
        lua_pop(L, 1);
      }
      engine->control(DSP_BIND_GRAPH_SCRIPT, L, nullptr); // takes the value on top
    }
    lua_settop(L, top);
  }

  // 5. The wrapper initialises the engine, which builds its graph.
  OldSchoolSynthWrapper* wrapper = new OldSchoolSynthWrapper(engine, L);

  // 6. An own state collects once and then never on the audio thread, where
  // its stacks need not grow.
  if (ownState) {
    lua_run_string(L, "package.preload = {}", 0);
    lua_state_ready_for_audio(L, kEngineScriptCalls, kEngineScriptSlots);
  }
  return wrapper;
}

void lua_synth_module_free(KvfDSPInterface* engine) {
  if (!engine)
    return;
  OldSchoolSynthWrapper* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine);
  if (!wrapper) {
    delete engine;
    return;
  }
  lua_State* L = wrapper->luaState;
  KvfDSPInterface* inner = wrapper->inner;
  bool ownState = false;
  if (L)
    ownState = inner && lua_registry_pointer(L, kStateOwnerKey) == static_cast<void*>(inner);
  delete wrapper;
  delete inner;
  if (ownState)
    lua_state_close(L);
}

void lua_module_install_graph_hooks() {
  VozOzevaModuleHooks& hooks = voz_ozeva_module_hooks();
  hooks.luaModuleCreator = create_lua_module;
  hooks.subSynthModuleCreator = createModule<KvfDSPInterfaceModule>;
  hooks.bufferIndex = lua_synth_buffer_index;
  hooks.bufferNewIndex = lua_synth_buffer_newindex;
}

namespace {

// Programs that can build a Lua-built engine (they use the sub-synth factory,
// which lives here) have the hooks from the start.
const bool hooks_installed = (lua_module_install_graph_hooks(), true);

} // namespace
