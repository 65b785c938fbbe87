// The product record, the product's engine factory and the host information
// text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lua/lua_state.h"
#include "platform/vst2/audio_effect.h"
#include "plugin/engine_interface.h"
#include "plugin/product_factory.h"
#include "plugin/synth_wrapper.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/plugin/vst_plugin_test_host.h"

using plugin_test::TestHost;

namespace {

// The smallest plug-in object: it only asks its host.
class AskingEffect : public AudioEffectX {
 public:
  AskingEffect() : AudioEffectX(&TestHost::callback, 1, 0) {}
  void processReplacing(float**, float**, int32_t) override {}
};

}  // namespace

TEST(ProductRecord, Fields) {
  EXPECT_EQ(kProductInfo.vendorVersion, 0x20000);
  EXPECT_STREQ(kProductInfo.shortProductName, "Zelphar 2");
  EXPECT_STREQ(kProductInfo.supportScriptPath, "$(PROGRAMFILES)\\Orrenhall\\Zelphar 2\\support.lua");
  EXPECT_STREQ(kProductInfo.prelude, "PRODUCT_DIRECTORY=[[zelphar_2]] ");
  EXPECT_STREQ(kProductInfo.makerName, "Orrenhall");
  EXPECT_STREQ(kProductInfo.productName, "Zelphar 2");
  EXPECT_EQ(kProductInfo.effectFlag, 0);
  EXPECT_EQ(kProductInfo.uniqueId, vstFourCharCode('O', 'z', 'Z', '2'));
}

TEST(HostInformationText, EscapesQuotesAndBackslashes) {
  TestHost host;
  AskingEffect effect;
  host.product = "A \"B\" 'C' \\D";
  EXPECT_EQ(plugin_host_info_text(&effect),
            "plugInHostName='A \\\"B\\\" \\'C\\' \\\\D'\nplugInFormat='VST2'\n");
  host.answerProduct = false;
  EXPECT_EQ(plugin_host_info_text(&effect), "plugInFormat='VST2'\n");
  EXPECT_EQ(plugin_host_info_text(nullptr), "plugInFormat='VST2'\n");

  // The text is a valid script that gives the host's name back.
  host.answerProduct = true;
  lua_State* L = luaL_newstate();
  ASSERT_EQ(luaL_dostring(L, plugin_host_info_text(&effect).c_str()), 0);
  lua_getglobal(L, "plugInHostName");
  EXPECT_STREQ(lua_tostring(L, -1), "A \"B\" 'C' \\D");
  lua_getglobal(L, "plugInFormat");
  EXPECT_STREQ(lua_tostring(L, -1), "VST2");
  lua_close(L);
}

TEST(ProductEngine, WithoutProductScriptsTheFactoryStillAnswersAnEngine) {
  kvf_test::TempFolder empty;
  kvf_test::ScopedEnv programFiles("PROGRAMFILES", empty.path().c_str());
  kvf_test::ScopedEnv noDeveloperTree("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  KvfDSPInterface* engine = create_product_engine();
  ASSERT_NE(engine, nullptr);
  OldSchoolSynthWrapper* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_NE(dynamic_cast<VozOzevaInterface*>(wrapper->inner), nullptr);
  EXPECT_NE(wrapper->luaState, nullptr);
  EXPECT_EQ(engine->getExportedParameterCount(), 0);
  EXPECT_EQ(engine->getParameterCount(), 0);
  destroy_product_engine(engine);
  destroy_product_engine(nullptr);
}

TEST(ProductEngine, ScriptsBindTheParameterSetAndTheGraph) {
  // A converter that records what the factory hands it, and a graph script
  // whose creation function records that it ran.
  kvf_test::TempFolder folder;
  const std::string base = "Orrenhall/Zelphar 2/";
  folder.write(base + "support.lua",
               "package.path = os.getenv('PROGRAMFILES') .. '/Orrenhall/Zelphar 2/?.lua;' .. package.path\n");
  folder.write(base + "kvf_env_setup.lua", "callbacks = callbacks or {}\n");
  folder.write(base + "multi_parameter_converter.lua", R"(
local M = {}
function M.createConverterForObject(object, name)
  M.object, M.name = object, name
end
function M.getExportedParameterCountForObject(object)
  if object ~= M.object or M.name ~= 'zelphar_2_params' then return -1 end
  return 3
end
function M.getParameterCountForObject(object) return M.graphBuilt and 4 or 0 end
return M
)");
  folder.write(base + "zelphar_2_graph.lua", R"(
return { createVozOzeva = function(lib)
  multiParameterConverter.graphBuilt = type(lib) == 'table' and type(lib.add) == 'function'
  multiParameterConverter.prelude = PRODUCT_DIRECTORY
  multiParameterConverter.hostInfo = plugInFormat
end }
)");
  kvf_test::ScopedEnv programFiles("PROGRAMFILES", folder.path().c_str());
  kvf_test::ScopedEnv noDeveloperTree("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  KvfDSPInterface* engine = create_product_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->getExportedParameterCount(), 3);
  EXPECT_EQ(engine->getParameterCount(), 4);  // the graph script ran when the engine was made

  // The engine state has the product prelude alone, and its collector stopped.
  lua_State* L = static_cast<OldSchoolSynthWrapper*>(engine)->luaState;
  ASSERT_TRUE(lua_run_string(L,
                             "return multiParameterConverter.prelude, multiParameterConverter.hostInfo, "
                             "collectgarbage('count')",
                             3));
  EXPECT_STREQ(lua_tostring(L, -3), "zelphar_2");
  EXPECT_TRUE(lua_isnil(L, -2));
  const double before = lua_tonumber(L, -1);
  lua_pop(L, 3);
  lua_run_string(L, "local t = {} for i = 1, 20000 do t = { i } end", 0);
  ASSERT_TRUE(lua_run_string(L, "return collectgarbage('count')", 1));
  EXPECT_GT(lua_tonumber(L, -1), before + 100.0);  // nothing was collected
  lua_pop(L, 1);
  destroy_product_engine(engine);
}
