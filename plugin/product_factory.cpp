#include "plugin/product_factory.h"

#include <cstring>

#include <lua.hpp>

#include "lua/host_info_text.h"
#include "lua/lua_state.h"
#include "platform/vst2/audio_effect.h"
#include "plugin/engine_interface.h"
#include "plugin/engine_scripts/lua_synth_module.h"
#include "plugin/synth_wrapper.h"

const t_product_info kProductInfo = {
    0x20000,
    "Zelphar 2",
    "$(PROGRAMFILES)\\Orrenhall\\Zelphar 2\\support.lua",
    "PRODUCT_DIRECTORY=[[zelphar_2]] ",
    "Orrenhall",
    "Zelphar 2",
    0,
    vstFourCharCode('O', 'z', 'Z', '2'),
};

namespace {

ProductEngineFactory& factory() {
  static ProductEngineFactory functions = {create_product_engine, destroy_product_engine};
  return functions;
}

}  // namespace

KvfDSPInterface* create_product_engine() {
  // 1. The engine with its own type repository (catalogue and extra types).
  VozOzevaInterface* engine = new VozOzevaInterface(nullptr);

  // 2. Script-built sub-synths for the graph script.
  DSPInterfaceTypeInfo subSynth = {"VozOzevaModule", lua_synth_module_factory,
                                   lua_synth_module_free};
  engine->control(DSP_REGISTER_SUB_SYNTH, &subSynth, nullptr);

  // 3. The engine's script state: the product's prelude alone; it counts what
  // it allocates on the audio thread.
  lua_State* L = lua_state_new_for_audio(engine);
  if (L) {
    lua_prepare_environment(L, kProductInfo.supportScriptPath, kProductInfo.prelude);

    // 4.-5. The converter between the exported parameters and the graph.
    lua_run_string(L, "multiParameterConverter = require 'multi_parameter_converter'", 0);
    const int top = lua_gettop(L);
    if (lua_get_table_function(L, "createConverterForObject", "multiParameterConverter")) {
      lua_pushlightuserdata(L, engine);
      lua_pushstring(L, "zelphar_2_params");
      lua_protected_call(L, 2, 0);
    }
    lua_settop(L, top);

    // 6. The graph creation function (nil, or an error text, when the graph
    // script failed: the engine then keeps an empty graph).
    lua_run_string(L, "return require('zelphar_2_graph').createVozOzeva\n", 1);
    engine->control(DSP_BIND_GRAPH_SCRIPT, L, nullptr);
    lua_settop(L, top);
  }

  // 7. The wrapper initialises the engine, which builds the graph.
  OldSchoolSynthWrapper* wrapper = new OldSchoolSynthWrapper(engine, L);

  // 8. One full collection, then the collector stays off: the engine state is
  // used on the audio thread, where it must never collect; its stacks are
  // grown for the conversions the audio thread runs there.
  lua_state_ready_for_audio(L, kEngineScriptCalls, kEngineScriptSlots);
  return wrapper;
}

void destroy_product_engine(KvfDSPInterface* engine) {
  if (!engine) return;
  OldSchoolSynthWrapper* wrapper = static_cast<OldSchoolSynthWrapper*>(engine);
  KvfDSPInterface* inner = wrapper->inner;
  lua_State* L = wrapper->luaState;
  delete wrapper;
  delete inner;
  lua_state_close(L);
}

ProductEngineFactory product_engine_factory() { return factory(); }

void set_product_engine_factory(t_product_engine_create create, t_product_engine_destroy destroy) {
  if (create && destroy) {
    factory().create = create;
    factory().destroy = destroy;
  } else {
    factory().create = create_product_engine;
    factory().destroy = destroy_product_engine;
  }
}

std::string plugin_host_info_text(AudioEffectX* effect) {
  // Room beyond the interface's 64 characters: hosts are known to write more.
  char product[256];
  std::memset(product, 0, sizeof product);
  const bool answered = effect && effect->getHostProductString(product);
  product[sizeof product - 1] = 0;
  return plugin_host_info_text_for(answered ? product : nullptr);
}
