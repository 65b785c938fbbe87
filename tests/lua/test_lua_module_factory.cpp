// The sub-synth type "VozOzevaModule" and script-defined modules inside
// Lua-built engines: nested engines from a script, with the graph state or
// with a state of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <lua.hpp>

#include "lua/lua_module.h"
#include "lua/lua_state.h"
#include "modular/midi_event_list.h"
#include "plugin/engine_scripts/lua_synth_module.h"
#include "plugin/synth_wrapper.h"
#include "tests/modular/test_voz_ozeva_fixture.h"

namespace {

// A nested graph: a script module writes +0.5 and -0.5 to a host output.
const char* const kNestedText =
    "return 'nested_params', function(g)\n"
    "  g.addLua('gen', 0, 2, function(n, ins, outs) outs[1]:Init(0.5); outs[2]:Init(-0.5) end)\n"
    "  g.add('out', 'test_out')\n"
    "  g.connect('gen', 1, 'out', 1)\n"
    "  g.connect('gen', 2, 'out', 2)\n"
    "end\n";

// Script lines that add the host output and feed it outputs 1 and 2 of source.
std::string to_host_output(const char* source) {
  const std::string s = std::string("'") + source + "'";
  return "g.add('out', 'test_out')\ng.connect(" + s + ", 1, 'out', 1)\ng.connect(" + s +
         ", 2, 'out', 2)\n";
}

// One block of the engine; answers the two output channels.
std::vector<float> run_engine(KvfDSPInterface* engine, int frames) {
  std::vector<float> left(1024, 9.0f), right(1024, 9.0f);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventList events;
  engine->process(&events, nullptr, nullptr, outputs, frames, 0, 2, nullptr);
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// tostring of a script expression.
std::string evalExpression(lua_State* L, const std::string& expression) {
  const int top = lua_gettop(L);
  std::string text = "?";
  if (luaL_dostring(L, ("return tostring(" + expression + ")").c_str()) == 0 && lua_isstring(L, -1))
    text = lua_tostring(L, -1);
  lua_settop(L, top);
  return text;
}

class SubSynthFactoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    vo_test::journal().clear();
    vo_test::register_test_types(&repository);
    lua_module_install_graph_hooks();
  }

  CTypeRepository repository;
};

TEST_F(SubSynthFactoryTest, SharedStateStaysOpen) {
  lua_State* L = lua_state_new(nullptr);
  luaL_openlibs(L);
  ASSERT_EQ(0, luaL_dostring(L,
                             "package.preload.multi_parameter_converter = function()\n"
                             "  return {createConverterForObject = function(o, arg)\n"
                             "    converterArg = arg; converterObject = type(o) end}\n"
                             "end\n"
                             "package.preload.keep = function() end"));
  KvfDSPInterface* engine = lua_synth_module_factory(kNestedText, L, &repository);
  ASSERT_NE(nullptr, engine);
  OldSchoolSynthWrapper* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine);
  ASSERT_NE(nullptr, wrapper);
  EXPECT_EQ(L, wrapper->luaState);
  VozOzevaInterface* inner = dynamic_cast<VozOzevaInterface*>(wrapper->inner);
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(&repository, inner->repository);
  EXPECT_EQ(1u, inner->subSynthFactories.count("VozOzevaModule")); // nesting works
  EXPECT_EQ(lua_synth_module_factory, inner->subSynthFactories.at("VozOzevaModule"));
  EXPECT_EQ(lua_synth_module_free, inner->subSynthFreeFunctions.at("VozOzevaModule"));
  EXPECT_EQ("nested_params", evalExpression(L, "converterArg"));
  EXPECT_EQ("userdata", evalExpression(L, "converterObject"));

  const std::vector<float> out = run_engine(engine, 256);
  EXPECT_EQ(0.5f, out[0]);
  EXPECT_EQ(0.5f, out[255]);
  EXPECT_EQ(-0.5f, out[1024]);
  EXPECT_EQ(9.0f, out[256]);

  const int top = lua_gettop(L);
  lua_synth_module_free(engine);
  // The state is the caller's: still open and untouched by the factory's
  // clean-up of own states.
  EXPECT_EQ(top, lua_gettop(L));
  EXPECT_EQ("true", evalExpression(L, "package.preload.keep ~= nil"));
  lua_state_close(L);
}

TEST_F(SubSynthFactoryTest, OwnStateIsMadeAndClosed) {
  KvfDSPInterface* engine = lua_synth_module_factory(kNestedText, nullptr, &repository);
  OldSchoolSynthWrapper* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine);
  ASSERT_NE(nullptr, wrapper);
  lua_State* L = wrapper->luaState;
  ASSERT_NE(nullptr, L);
  EXPECT_EQ(wrapper->inner, lua_state_get_owner(L));
  lua_getfield(L, LUA_REGISTRYINDEX, "KVF_LUA_STATE_OWNER");
  EXPECT_EQ(wrapper->inner, lua_touserdata(L, -1));
  lua_pop(L, 1);
  // Prepared like every state (the prelude ran), preloads dropped, collector
  // stopped.
  EXPECT_EQ("zelphar_2", evalExpression(L, "PRODUCT_DIRECTORY"));
  EXPECT_EQ("true", evalExpression(L, "next(package.preload) == nil"));
  EXPECT_EQ("true", evalExpression(L, "(function() local a = collectgarbage('count'); "
                            "for i = 1, 2000 do local t = {i} end; collectgarbage('step'); "
                            "return collectgarbage('count') > a end)()"));

  const std::vector<float> out = run_engine(engine, 64);
  EXPECT_EQ(0.5f, out[63]);
  EXPECT_EQ(-0.5f, out[1024 + 63]);

  // Closing the state runs its finalisers.
  static int closed = 0;
  closed = 0;
  lua_newuserdata(L, 1);
  lua_newtable(L);
  lua_pushcfunction(L, [](lua_State*) -> int {
    ++closed;
    return 0;
  });
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, "closeProbe");
  lua_synth_module_free(engine);
  EXPECT_EQ(1, closed);
}

TEST_F(SubSynthFactoryTest, FailingTextGivesASilentEngine) {
  lua_State* L = lua_state_new(nullptr);
  luaL_openlibs(L);
  const int top = lua_gettop(L);
  KvfDSPInterface* engine = lua_synth_module_factory("error('no graph')", L, &repository);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(top, lua_gettop(L));
  const std::vector<float> out = run_engine(engine, 32); // no graph: nothing is written
  EXPECT_EQ(9.0f, out[0]);
  EXPECT_EQ(9.0f, out[1024 + 31]);
  lua_synth_module_free(engine);
  lua_synth_module_free(nullptr);
  lua_state_close(L);
}

// A graph script adds a sub-synth and script modules; the sub-synth shares
// the graph's state and its audio reaches the outer engine's outputs.
class NestedEngineTest : public vo_test::EngineFixture {
protected:
  void SetUp() override {
    vo_test::EngineFixture::SetUp();
    lua_module_install_graph_hooks();
    DSPInterfaceTypeInfo type{"VozOzevaModule", lua_synth_module_factory, lua_synth_module_free};
    engine->control(DSP_REGISTER_SUB_SYNTH, &type, nullptr);
  }
  void expectType(const char* name, const char* typeId) {
    t_module* m = module(name);
    ASSERT_NE(nullptr, m) << name;
    EXPECT_STREQ(typeId, m->type_id);
  }
};

TEST_F(NestedEngineTest, SubSynthFromAScript) {
  lua_pushstring(L, kNestedText);
  lua_setglobal(L, "nestedText");
  build("g.addSubSynth('sub', 'VozOzevaModule', nestedText)\n" + to_host_output("sub"));
  expectType("sub", "kvf_dsp_interface_module");
  const std::vector<float> out = run_engine(engine, 512);
  EXPECT_EQ(0.5f, out[0]);
  EXPECT_EQ(0.5f, out[511]);
  EXPECT_EQ(-0.5f, out[1024 + 511]);
}

TEST_F(NestedEngineTest, AddLuaModulesInTheGraph) {
  build("g.addLua('gen', 0, 2, function(n, ins, outs)\n"
        "  for i = 1, n do outs[1][i] = i; outs[2][i] = -i end\n"
        "end)\n" +
        to_host_output("gen") +
        "local ok, e = pcall(g.addLua, 'bad', 1, 1, 5)\n"
        "addLuaError = e\n");
  EXPECT_NE(std::string::npos,
            global("addLuaError").find("Expected 'process', function for module bad"))
      << global("addLuaError");
  expectType("gen", "lua_module");
  const std::vector<float> out = run_engine(engine, 100);
  EXPECT_EQ(1.0f, out[0]);
  EXPECT_EQ(100.0f, out[99]);
  EXPECT_EQ(-100.0f, out[1024 + 99]);
}

// A sub-synth built after a script module of the outer graph, in the same
// script state, leaves that module's functions in place.
TEST_F(NestedEngineTest, ASubSynthBuiltLaterKeepsTheOuterScriptModules) {
  lua_pushstring(L, kNestedText);
  lua_setglobal(L, "nestedText");
  build("g.addLua('ramp', 0, 2, function(n, ins, outs)\n"
        "  for i = 1, n do outs[1][i] = i; outs[2][i] = -i end\n"
        "end)\n"
        "g.addSubSynth('sub', 'VozOzevaModule', nestedText)\n" +
        to_host_output("ramp"));
  const std::vector<float> out = run_engine(engine, 64);
  EXPECT_EQ(1.0f, out[0]);
  EXPECT_EQ(64.0f, out[63]);
  EXPECT_EQ(-64.0f, out[1024 + 63]);
}

// A script that writes into an unconnected input changes only that input as
// it sees it for that block: other modules' unconnected inputs and its own
// other inputs stay silent, and it reads zeros again at the next block.
TEST_F(NestedEngineTest, WritingAnUnconnectedInputReachesNoOtherModule) {
  build("g.addLua('scribbler', 2, 1, function(n, ins, outs)\n"
        "  for i = 1, n do ins[1][i] = 7 end\n"
        "  for i = 1, n do outs[1][i] = ins[2][i]; ins[2][i] = 7 end\n"
        "end)\n"
        "g.addLua('reader', 1, 1, function(n, ins, outs) outs[1]:Copy(ins[1]) end)\n"
        "g.addLua('pair', 2, 2, function(n, ins, outs)\n"
        "  outs[1]:Copy(ins[1]); outs[2]:Copy(ins[2])\n"
        "end)\n"
        "g.connect('scribbler', 1, 'pair', 1)\n"
        "g.connect('reader', 1, 'pair', 2)\n" +
        to_host_output("pair"));
  for (int block = 0; block < 2; ++block) {
    const std::vector<float> out = run_engine(engine, 64);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(0.0f, out[i]) << block << " " << i;
      ASSERT_EQ(0.0f, out[1024 + i]) << block << " " << i;
    }
  }
}

} // namespace
