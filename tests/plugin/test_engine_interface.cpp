// VozOzevaInterface: control codes, resets, processing and sound.
#include "tests/modular/test_voz_ozeva_fixture.h"

#include <cmath>

#include "modular/midi_context.h"
#include "plugin/engine_scripts/synth_graph_lib.h"
#include "tests/support/refused_sample_rates.h"

using namespace vo_test;

namespace {

class EngineInterface : public EngineFixture {
protected:
  // osc -> out (both channels), probe "abc" for module messages.
  void buildSound() {
    build("g.add('osc', 'test_osc', '')\n"
          "g.add('out', 'test_out')\n"
          "g.connect('osc', 1, 'out', 1)\n"
          "g.connect('osc', 1, 'out', 2)\n"
          "g.add('abc', 'test_probe')\n");
  }

  int process(int frames, float** inputs = nullptr, int inputCount = 0,
              DSPTransport* transport = nullptr) {
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    return engine->process(&events, nullptr, inputs, outputs, frames, inputCount, 2, transport);
  }

  int oscSlot() { return module("osc")->slot_number; }

  // Sets the Level of osc to a plain value through control code 2.
  void setLevel(float value) {
    t_message set{};
    set.kind = MSG_VALUE;
    set.slot = oscSlot();
    set.id = 1;
    set.value.f = value;
    engine->control(DSP_SET_PARAMETER, &set, nullptr);
  }

  MidiEventList events;
  std::vector<float> left, right;
};

float expected_osc(long long n, float level = 0.5f, double rate = 44100.0) {
  return level * static_cast<float>(std::sin(2.0 * kPi * kOscFrequency * n / rate));
}

} // namespace

TEST_F(EngineInterface, ProcessFillsBothChannelsFromTheGraph) {
  buildSound();
  ASSERT_EQ(process(256), 1);
  ASSERT_EQ(process(300), 1); // the oscillator continues where it stopped
  for (int i = 0; i < 300; ++i) {
    ASSERT_NEAR(left[static_cast<size_t>(i)], expected_osc(256 + i), 1e-6f) << i;
    ASSERT_EQ(right[static_cast<size_t>(i)], left[static_cast<size_t>(i)]) << i;
  }
  float peak = 0.0f;
  for (float v : left)
    peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.45f);
}

TEST_F(EngineInterface, ProcessIgnoresMissingOutputsOrEvents) {
  buildSound();
  std::vector<float> one(16, 3.0f);
  float* outputs[2] = {one.data(), nullptr};
  EXPECT_EQ(engine->process(&events, nullptr, nullptr, outputs, 16, 0, 2, nullptr), 1);
  EXPECT_EQ(one[5], 3.0f);
  float* both[2] = {one.data(), one.data()};
  EXPECT_EQ(engine->process(nullptr, nullptr, nullptr, both, 16, 0, 2, nullptr), 1);
  EXPECT_EQ(one[5], 3.0f);
}

TEST_F(EngineInterface, UnknownControlCodesAnswerZeroAndChangeNothing) {
  buildSound();
  const std::string before = saveRoot();
  int size = 5;
  char data[8] = "abc\nXY";
  for (int code : {7, 8, 11, 999, -1, 1003})
    EXPECT_EQ(engine->control(code, data, &size), 0) << code;
  EXPECT_EQ(saveRoot(), before);
  EXPECT_EQ(size, 5);
  EXPECT_STREQ(data, "abc\nXY");
}

TEST_F(EngineInterface, SaveStateNeedsRoomForTheTerminator) {
  buildSound();
  const std::string text = saveRoot();
  ASSERT_FALSE(text.empty());
  std::vector<char> buffer(text.size() + 8, 'x');
  int capacity = static_cast<int>(text.size());
  EXPECT_EQ(engine->control(DSP_SAVE_STATE, buffer.data(), &capacity), -1);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(text.size() + 8, 'x'));
  capacity = static_cast<int>(text.size()) + 1;
  EXPECT_EQ(engine->control(DSP_SAVE_STATE, buffer.data(), &capacity), 0);
  EXPECT_EQ(std::string(buffer.data()), text);
  EXPECT_EQ(buffer[text.size() + 1], 'x');
  int zero = 0;
  EXPECT_EQ(engine->control(DSP_SAVE_STATE, buffer.data(), &zero), -1);
  EXPECT_EQ(engine->control(DSP_SAVE_STATE, buffer.data(), nullptr), -1);
  EXPECT_EQ(engine->control(DSP_SAVE_STATE, nullptr, &capacity), -1);
}

TEST_F(EngineInterface, LoadStateLoadsTheRootAndResets) {
  buildSound();
  const std::string text = saveRoot();
  setLevel(0.9f);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.9f);
  const int resetsBefore = journal().resets;
  EXPECT_EQ(engine->control(DSP_LOAD_STATE, const_cast<char*>(text.c_str()), nullptr), 0);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.5f);
  EXPECT_GT(journal().resets, resetsBefore);
  EXPECT_EQ(engine->control(DSP_LOAD_STATE, nullptr, nullptr), -1);
}

TEST_F(EngineInterface, ParameterMessagesByKind) {
  buildSound();
  t_message m{};
  m.slot = oscSlot();
  m.id = 1;
  m.kind = MSG_POSITION_FLOAT;
  m.value.f = 63.5f;
  EXPECT_EQ(engine->control(DSP_SET_PARAMETER, &m, nullptr), 0);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.5f);
  m.kind = MSG_POSITION_INT;
  m.value.i = 127;
  engine->control(DSP_SET_PARAMETER, &m, nullptr);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 1.0f);
  m.kind = MSG_VALUE;
  m.value.f = 0.25f;
  engine->control(DSP_SET_PARAMETER, &m, nullptr);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.25f);
  EXPECT_EQ(engine->control(DSP_SET_PARAMETER, nullptr, nullptr), 0);

  t_message get{};
  get.slot = oscSlot();
  get.id = 1;
  get.kind = MSG_VALUE;
  EXPECT_EQ(engine->control(DSP_GET_PARAMETER, &get, nullptr), 0);
  EXPECT_EQ(get.kind, MSG_VALUE);
  EXPECT_FLOAT_EQ(get.value.f, 0.25f);
  get.kind = MSG_POSITION_FLOAT;
  EXPECT_EQ(engine->control(DSP_GET_PARAMETER, &get, nullptr), 0);
  EXPECT_EQ(get.kind, MSG_POSITION_FLOAT);
  Parameter** level = module_find_parameter(module("osc"), 1);
  EXPECT_FLOAT_EQ(get.value.f, (*level)->getPositionFloat());
}

TEST_F(EngineInterface, LookupsOnMissingSlotsModulesAndParameters) {
  buildSound();
  t_message get{};
  get.kind = MSG_POSITION_FLOAT;
  get.slot = 3000; // no module there
  get.id = 1;
  get.value.f = 12.0f;
  EXPECT_EQ(engine->control(DSP_GET_PARAMETER, &get, nullptr), -1);
  EXPECT_EQ(get.kind, MSG_POSITION_INT);
  EXPECT_EQ(get.value.i, 0);
  get = t_message{};
  get.kind = MSG_POSITION_FLOAT;
  get.slot = oscSlot();
  get.id = 99; // no such parameter
  EXPECT_EQ(engine->control(DSP_GET_PARAMETER, &get, nullptr), -1);
  EXPECT_EQ(get.kind, MSG_POSITION_INT);

  EXPECT_EQ(engine->control(DSP_FIND_MODULE, const_cast<char*>("osc"), nullptr), oscSlot());
  EXPECT_EQ(engine->control(DSP_FIND_MODULE, const_cast<char*>("ls"), nullptr), 1);
  EXPECT_EQ(engine->control(DSP_FIND_MODULE, const_cast<char*>("ghost"), nullptr), -1);
  EXPECT_EQ(engine->control(DSP_FIND_MODULE, nullptr, nullptr), 0);

  ParameterNameQuery gain{oscSlot(), "Gain"};
  EXPECT_EQ(engine->control(DSP_FIND_PARAMETER, &gain, nullptr), 2);
  ParameterNameQuery unknown{oscSlot(), "Nope"};
  EXPECT_EQ(engine->control(DSP_FIND_PARAMETER, &unknown, nullptr), 0);
  ParameterNameQuery noModule{3000, "Gain"};
  EXPECT_EQ(engine->control(DSP_FIND_PARAMETER, &noModule, nullptr), 0);
  EXPECT_EQ(engine->control(DSP_FIND_PARAMETER, nullptr, nullptr), 0);
}

TEST_F(EngineInterface, ModuleMessagesSplitNameAndPayload) {
  buildSound();
  struct Case {
    std::string bytes;
    int length;
    int result;
    std::string payload; // what module abc saw, when it was called
  };
  const std::vector<Case> cases = {
      {"abc\nXYZ", 7, 1, "XYZ"},
      {"abc\nXYZ", 5, 1, "X"},          // the length cuts the payload
      {"abc\n", 4, 1, ""},              // an empty payload
      {"\nXYZ", 4, -1, ""},             // the empty name finds no module
      {"abc", 3, -1, ""},               // no newline
      {"abc\nXYZ", 3, -1, ""},          // the newline lies beyond the length
      {std::string("ab\0c\nX", 6), 6, -1, ""}, // a zero byte inside the name
      {"ghost\nX", 7, -1, ""},
      {"abc\nXYZ", 0, 0, ""},
  };
  for (const Case& c : cases) {
    journal().controlKind = -1;
    journal().controlText.clear();
    int length = c.length;
    EXPECT_EQ(engine->control(DSP_MODULE_MESSAGE, const_cast<char*>(c.bytes.data()), &length),
              c.result)
        << c.bytes;
    if (c.result == 1) {
      EXPECT_EQ(journal().controlKind, CTRL_DATA_BUFFER);
      EXPECT_EQ(journal().controlModule, "abc");
      EXPECT_EQ(journal().controlText, c.payload);
      EXPECT_EQ(journal().controlPointer, c.bytes.data() + 4);
    } else {
      EXPECT_EQ(journal().controlKind, -1) << c.bytes;
    }
  }
  journal().answer = 0;
  int length = 7;
  EXPECT_EQ(engine->control(DSP_MODULE_MESSAGE, const_cast<char*>("abc\nXYZ"), &length), -2);
  EXPECT_EQ(engine->control(DSP_MODULE_MESSAGE, const_cast<char*>("abc\nXYZ"), nullptr), 0);
  EXPECT_EQ(engine->control(DSP_MODULE_MESSAGE, nullptr, &length), 0);
}

TEST_F(EngineInterface, GuiOutputEntriesOfTheLastBlock) {
  buildSound();
  GuiOutputEntry* entries = nullptr;
  process(64);
  const int count = engine->control(DSP_GUI_OUTPUT, &entries, nullptr);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].slot, oscSlot());
  EXPECT_EQ(entries[0].id, 1);
  EXPECT_FLOAT_EQ(entries[0].value, 0.5f);
  EXPECT_EQ(engine->control(DSP_GUI_OUTPUT, nullptr, nullptr), 0);
}

TEST_F(EngineInterface, SubSynthTypesRegisterAndReplace) {
  DSPInterfaceFactory first = [](const char*, lua_State*, CTypeRepository*) {
    return static_cast<KvfDSPInterface*>(nullptr);
  };
  DSPInterfaceFactory second = [](const char*, lua_State*, CTypeRepository*) {
    return static_cast<KvfDSPInterface*>(nullptr);
  };
  DSPInterfaceFree freeSecond = [](KvfDSPInterface*) {};
  char name[] = "nested";
  DSPInterfaceTypeInfo a{name, first, nullptr};
  EXPECT_EQ(engine->control(DSP_REGISTER_SUB_SYNTH, &a, nullptr), 0);
  name[0] = 'N'; // the name was copied
  DSPInterfaceTypeInfo b{"nested", second, freeSecond};
  EXPECT_EQ(engine->control(DSP_REGISTER_SUB_SYNTH, &b, nullptr), 0);
  EXPECT_EQ(engine->subSynthFactories.size(), 1u);
  EXPECT_EQ(engine->subSynthFactories["nested"], second);
  EXPECT_EQ(engine->subSynthFreeFunctions["nested"], freeSecond);
  EXPECT_EQ(engine->control(DSP_REGISTER_SUB_SYNTH, nullptr, nullptr), -1);
}

TEST_F(EngineInterface, FractionalRateChangeIsASoftReset) {
  buildSound();
  process(100);
  VozOzeva* before = engine->synth;
  const int probes = journal().probesCreated;
  const int resets = journal().resets;
  engine->reset(44100.9f);
  EXPECT_EQ(engine->synth, before);
  EXPECT_EQ(journal().probesCreated, probes);
  EXPECT_GT(journal().resets, resets);
  process(4); // the oscillator restarts at frame 0 after its reset
  EXPECT_NEAR(left[3], expected_osc(3), 1e-6f);
}

TEST_F(EngineInterface, NewRateRebuildsAndModuleStateSurvives) {
  buildSound();
  setLevel(0.8f);
  const int probes = journal().probesCreated;
  engine->reset(48000.0f);
  ASSERT_NE(engine->synth, nullptr);
  EXPECT_EQ(engine->synth->sampleRate, 48000);
  EXPECT_EQ(journal().probesCreated, probes + 1); // the graph script ran again
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.8f);
  process(8);
  EXPECT_NEAR(left[7], expected_osc(7, 0.8f, 48000.0), 1e-6f);
}

// A refused rate only resets the graph, which stays at its rate; initialising
// at one builds the graph at the rate of the one it replaces, or at 44.1 kHz.
TEST_F(EngineInterface, RefusedRatesKeepTheGraphsRate) {
  buildSound();
  for (float refused : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(refused);
    VozOzeva* before = engine->synth;
    const int resets = journal().resets;
    engine->reset(refused);
    EXPECT_EQ(engine->synth, before);
    EXPECT_EQ(engine->synth->sampleRate, 44100);
    EXPECT_GT(journal().resets, resets);
    process(4);
    EXPECT_NEAR(left[3], expected_osc(3), 1e-6f);
  }
  engine->reset(48000.0f);
  engine->initialize(kvf_test::kRefusedSampleRates[2]);
  ASSERT_NE(engine->synth, nullptr);
  EXPECT_EQ(engine->synth->sampleRate, 48000);
  engine->shutdown();
  engine->initialize(kvf_test::kRefusedSampleRates[0]);
  ASSERT_NE(engine->synth, nullptr);
  EXPECT_EQ(engine->synth->sampleRate, 44100);
}

TEST_F(EngineInterface, AudioInputsReachTheModules) {
  buildSound();
  std::vector<std::vector<float>> buffers(20, std::vector<float>(32, 0.0f));
  std::vector<float*> inputs;
  for (auto& b : buffers)
    inputs.push_back(b.data());

  float* pair[2] = {inputs[0], nullptr};
  process(32, pair, 2);
  EXPECT_EQ(journal().channel0, inputs[0]);
  EXPECT_EQ(journal().channel1, inputs[0]); // channel 0 fed twice
  EXPECT_EQ(journal().channelCount, 16);

  process(32, inputs.data(), 20);
  EXPECT_EQ(journal().channel1, inputs[1]);
  EXPECT_EQ(journal().channel15, inputs[15]);

  process(32, inputs.data(), 3);
  EXPECT_EQ(journal().channel1, inputs[1]);
  EXPECT_EQ(journal().channel15, nullptr);

  journal().source = reinterpret_cast<void*>(1);
  process(32);
  EXPECT_EQ(journal().source, nullptr); // no inputs, no source
}

TEST_F(EngineInterface, EventsBeyondTheBlockStayOut) {
  buildSound();
  for (uint32_t frame : {0u, 10u, 63u, 64u, 100u})
    events.addEvent(frame, 0x90, 60, 100);
  events.addEvent(5, 0xF0, 0x81, 2, 0, 0.75f);
  process(64);
  const MidiEventList& seen = engine->midiContext->events;
  ASSERT_EQ(seen.count, 4u);
  for (uint32_t i = 0; i < seen.count; ++i)
    EXPECT_LT(seen.eventAtConst(i).frame, 64u);
  bool internal = false;
  for (uint32_t i = 0; i < seen.count; ++i)
    if (seen.eventAtConst(i).status == 0xF0) {
      internal = true;
      EXPECT_EQ(seen.eventAtConst(i).value, 0.75f); // the source event itself
    }
  EXPECT_TRUE(internal);
  EXPECT_EQ(midi_context_channel(engine->midiContext), 0);
  EXPECT_TRUE(midi_context_is_omni(engine->midiContext));
}

TEST_F(EngineInterface, TheSyncPortFollowsTheBlocksTransport) {
  buildSound();
  DSPTransport transport{true, 8.0, 90.0};
  process(64, nullptr, 0, &transport);
  EXPECT_EQ(engine->syncPort->transport, &transport);
  EXPECT_FLOAT_EQ(engine->syncPort->current.tempo, 90.0f);
  EXPECT_DOUBLE_EQ(engine->syncPort->current.position, 8.0);
  process(64);
  ASSERT_NE(engine->syncPort->transport, nullptr);
  EXPECT_FALSE(engine->syncPort->transport->playing);
}

TEST_F(EngineInterface, LuaRegistrationCodes) {
  const int top = lua_gettop(L);
  EXPECT_EQ(engine->control(DSP_REGISTER_LUA, L, nullptr), 0);
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(engine->luaState, L);
  lua_getfield(L, LUA_REGISTRYINDEX, "LUA_SYNTH_INTERFACE_POINTER");
  EXPECT_EQ(lua_touserdata(L, -1), engine);
  lua_getfield(L, LUA_REGISTRYINDEX, "LUA_SYNTH_BUFFER_TYPE");
  EXPECT_TRUE(lua_istable(L, -1));
  lua_pop(L, 2);
  // The global table's functions have no interface: they do nothing.
  engine->initialize(44100.0f);
  EXPECT_EQ(luaL_dostring(L, "n = 0 for k, f in pairs(synthGraph) do n = n + 1 end\n"
                             "synthGraph.add('x', 'test_osc')\n"
                             "r = synthGraph.getPolyphony()"),
            0);
  EXPECT_EQ(global("n"), "35");
  EXPECT_EQ(global("r"), "nil");
  EXPECT_EQ(module("x"), nullptr);
  EXPECT_EQ(engine->control(DSP_REGISTER_LUA, nullptr, nullptr), 0);
  EXPECT_EQ(engine->luaState, nullptr);
  EXPECT_EQ(engine->control(DSP_BIND_GRAPH_SCRIPT, nullptr, nullptr), -1);
}

TEST_F(EngineInterface, GraphLibraryWithoutSynthDoesNothing) {
  bind("return nil");
  lua_pushlightuserdata(L, engine);
  lua_rawget(L, LUA_REGISTRYINDEX);
  ASSERT_TRUE(lua_istable(L, -1));
  lua_getfield(L, -1, "synthCreationFunction");
  EXPECT_TRUE(lua_isnil(L, -1)); // no function was on the stack
  lua_getfield(L, -2, "synthGraphLib");
  lua_setglobal(L, "g");
  lua_pop(L, 2);
  EXPECT_EQ(luaL_dostring(L, "r = g.getTypes() s = g.getSamplingRate()"), 0);
  EXPECT_EQ(global("r"), "nil");
  EXPECT_EQ(global("s"), "nil");
}

TEST(EngineInterfaceRepository, AnOwnRepositoryHoldsTheCatalogueThenTheExtraTypes) {
  VozOzevaInterface engine(nullptr);
  ASSERT_NE(engine.repository, nullptr);
  EXPECT_TRUE(engine.ownsRepository);
  const int categories = engine.repository->getCategoryCount();
  ASSERT_EQ(categories, 13);
  EXPECT_STREQ(engine.repository->getCategoryAt(0)->getName(), "Default");
  EXPECT_STREQ(engine.repository->getCategoryAt(11)->getName(), "MIDI");
  EXPECT_STREQ(engine.repository->getCategoryAt(12)->getName(), "Voz Ozeva Custom Modules");
  EXPECT_GT(engine.repository->getCategoryAt(0)->getModuleTypeCount(), 0);
  const KVFCategoryUse* extra = engine.repository->getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(extra, nullptr);
  EXPECT_GT(extra->getModuleTypeCount(), 0);
  const KVFModuleTypeUse* mixer = engine.repository->getModuleType("mixer_with_gain_3");
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(mixer->getInputCount(), 3);
}
