// KvfDSPInterfaceModule: an engine interface inside one module of a graph.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lua/lua_state.h"
#include "modular/parameter_list.h"
#include "modular/sync_input_port.h"
#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "plugin/module_queues.h"
#include "plugin/synth_wrapper_modules.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

// An engine whose outputs are a constant and that logs what it is asked.
class FakeModuleEngine : public KvfDSPInterface {
public:
  explicit FakeModuleEngine(int parameterCount) : values(static_cast<size_t>(parameterCount)) {
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = 0.5f + static_cast<float>(i);
  }
  int getParameterCount() override { return static_cast<int>(values.size()); }
  float getParameter(int i) override { return values[static_cast<size_t>(i)]; }
  void setParameter(int i, float v) override { sets.push_back({i, v}); }
  int getOutputValueCount() override { return 3; }
  float getOutputValue(int i) override { return 100.0f + static_cast<float>(i); }
  void reset(float rate) override { resets.push_back(rate); }
  int process(MidiEventList* events, MidiEventList* out, float** inputs, float** outputs,
              int frames, int inputCount, int outputCount, DSPTransport* t) override {
    ++processed;
    midiIn = events;
    midiOut = out;
    for (int c = 0; c < 16; ++c)
      seenInputs[c] = inputs[c];
    counts[0] = inputCount;
    counts[1] = outputCount;
    transport = *t;
    lastFrames = frames;
    for (int k = 0; k < frames; ++k) {
      outputs[0][k] = level;
      outputs[1][k] = -level;
    }
    return 1;
  }

  std::vector<float> values;
  std::vector<std::pair<int, float>> sets;
  std::vector<float> resets;
  int processed = 0;
  MidiEventList* midiIn = nullptr;
  MidiEventList* midiOut = nullptr;
  float* seenInputs[16] = {};
  int counts[2] = {0, 0};
  DSPTransport transport{true, -1.0, -1.0};
  int lastFrames = 0;
  float level = 1.0f;
};

struct FactoryLog {
  int made = 0;
  int freed = 0;
  std::string argument;
  lua_State* state = nullptr;
  CTypeRepository* repository = nullptr;
  FakeModuleEngine* last = nullptr;
};
FactoryLog& factory_log() {
  static FactoryLog log;
  return log;
}

// The argument text is the engine's parameter count; "null" makes none.
KvfDSPInterface* fake_factory(const char* argument, lua_State* L, CTypeRepository* repository) {
  FactoryLog& log = factory_log();
  log.argument = argument ? argument : "";
  log.state = L;
  log.repository = repository;
  if (log.argument == "null")
    return nullptr;
  ++log.made;
  log.last = new FakeModuleEngine(std::atoi(log.argument.c_str()));
  return log.last;
}

void fake_free(KvfDSPInterface* engine) {
  ++factory_log().freed;
  delete engine;
}

class SubSynthModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    factory_log() = FactoryLog();
    L = lua_state_new(nullptr);
  }
  void TearDown() override {
    rig.reset();
    lua_state_close(L);
  }

  // A module at rate with an engine of `parameters` parameters (none for -1),
  // its audio inputs 1, 2 and any listed further inputs driven.
  ModuleRig& make(int parameters, unsigned rate = 44100, std::vector<int> driven = {1, 2}) {
    const std::string line = std::to_string(rate) + " 1024 sub";
    t_module* m = createModule<KvfDSPInterfaceModule>(line.c_str());
    rig.reset(new ModuleRig(m, driven, {1, 2}));
    if (parameters >= 0) {
      const std::string text = std::to_string(parameters);
      SubSynthCreationInfo info{"Fake", fake_factory, fake_free, text.c_str(), L, &repository};
      EXPECT_EQ(1, m->control(m, CTRL_POINTER, &info));
    }
    return *rig;
  }
  KvfDSPInterfaceModule* object() { return class_module_object<KvfDSPInterfaceModule>(rig->module); }
  FakeModuleEngine* engine() { return static_cast<FakeModuleEngine*>(object()->engine); }
  void setVolume(float v) {
    t_message m = test_message(MSG_POSITION_FLOAT, 0, v);
    module_apply_message(rig->module, &m);
  }
  // Runs `blocks` blocks of 1024 and collects output 1 (and 2).
  void runBlocks(int blocks, std::vector<float>* left, std::vector<float>* right = nullptr) {
    for (int b = 0; b < blocks; ++b) {
      rig->run(1024);
      left->insert(left->end(), rig->out(1), rig->out(1) + 1024);
      if (right)
        right->insert(right->end(), rig->out(2), rig->out(2) + 1024);
    }
  }

  lua_State* L = nullptr;
  CTypeRepository repository;
  std::unique_ptr<ModuleRig> rig;
};

TEST_F(SubSynthModuleTest, RecordShapeAndVolumeParameter) {
  ModuleRig& r = make(-1, 48000);
  EXPECT_EQ(16, r.module->n_inputs);
  EXPECT_EQ(3, r.module->n_outputs);
  EXPECT_STREQ("kvf_dsp_interface_module", r.module->type_id);
  EXPECT_TRUE(r.module->inputs[2]->is_event);
  EXPECT_TRUE(r.module->outputs[2]->is_event);
  KvfDSPInterfaceModule* o = object();
  EXPECT_EQ(nullptr, o->engine);
  EXPECT_TRUE(o->silentBypass);
  EXPECT_TRUE(o->engineSilenced);
  EXPECT_FALSE(o->outputsCleared);
  Parameter** volume = module_find_parameter(r.module, 0);
  ASSERT_NE(nullptr, volume);
  EXPECT_STREQ("Volume", (*volume)->getName());
  EXPECT_EQ(1.0f, o->volume.smooth.value);
  EXPECT_EQ(1.0f, o->volume.smooth.target);
  EXPECT_EQ(4800, o->volume.smooth.steps);
  EXPECT_EQ(-1.7e38f, o->volume.min);
  EXPECT_EQ(1.7e38f, o->volume.max);
  for (int kind = 0; kind < CTRL_KIND_COUNT; ++kind)
    EXPECT_EQ(kind == 8 || kind == 17 || kind == 18 ? 1 : 0, r.module->query(r.module, kind)) << kind;
}

TEST_F(SubSynthModuleTest, EngineParametersAreParamN) {
  ModuleRig& r = make(3);
  EXPECT_EQ(1, factory_log().made);
  EXPECT_EQ("3", factory_log().argument);
  EXPECT_EQ(L, factory_log().state);
  EXPECT_EQ(&repository, factory_log().repository);
  for (int id = 1; id <= 3; ++id) {
    Parameter** p = module_find_parameter(r.module, id);
    ASSERT_NE(nullptr, p) << id;
    EXPECT_EQ("Param" + std::to_string(id), (*p)->getName());
    EXPECT_EQ(0.5f + static_cast<float>(id - 1), (*p)->getValue());
  }
  EXPECT_EQ(nullptr, module_find_parameter(r.module, 4));
  engine()->sets.clear();
  t_message m = test_message(MSG_VALUE, 2, 0.25f);
  module_apply_message(r.module, &m);
  ASSERT_EQ(1u, engine()->sets.size());
  EXPECT_EQ(1, engine()->sets[0].first);
  EXPECT_EQ(0.25f, engine()->sets[0].second);

  // A second creation record is ignored.
  SubSynthCreationInfo again{"Fake", fake_factory, fake_free, "5", nullptr, nullptr};
  EXPECT_EQ(1, r.module->control(r.module, CTRL_POINTER, &again));
  EXPECT_EQ(1, factory_log().made);
  EXPECT_EQ(1, r.module->control(r.module, CTRL_POINTER, nullptr));
  rig.reset();
  EXPECT_EQ(1, factory_log().freed);
}

TEST_F(SubSynthModuleTest, FactoryWithoutEngine) {
  ModuleRig& r = make(-1);
  SubSynthCreationInfo info{"Fake", fake_factory, fake_free, "null", nullptr, nullptr};
  EXPECT_EQ(1, r.module->control(r.module, CTRL_POINTER, &info));
  EXPECT_EQ(nullptr, object()->engine);
  EXPECT_EQ(1, r.module->parameters->count); // only the volume
  r.fill(1, 0.5f);
  r.out(1)[7] = 3.0f;
  r.run(64);
  EXPECT_EQ(0.0f, r.out(1)[7]); // silence
  EXPECT_EQ(1, r.module->control(r.module, CTRL_MODULE_MODE, "passthrough_bypass"));
  r.run(64);
  EXPECT_EQ(0.5f, r.out(1)[7]);
}

TEST_F(SubSynthModuleTest, OutputValuesReachTheEditor) {
  ModuleRig& r = make(0);
  BufferedGuiQueueWriter writer;
  r.module->gui_writer = &writer;
  r.module->slot_number = 612;
  r.run(256);
  ASSERT_EQ(3u, writer.count);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(612, writer.entries[i].slot);
    EXPECT_EQ(10000 + i, writer.entries[i].id);
    EXPECT_EQ(100.0f + static_cast<float>(i), writer.entries[i].value);
  }
}

TEST_F(SubSynthModuleTest, EngineInputsTransportAndMidi) {
  ModuleRig& r = make(0, 44100, {1, 2, 3, 5, 16});
  r.run(300);
  FakeModuleEngine* e = engine();
  EXPECT_EQ(300, e->lastFrames);
  EXPECT_EQ(16, e->counts[0]);
  EXPECT_EQ(2, e->counts[1]);
  EXPECT_EQ(r.in(1), e->seenInputs[0]);
  EXPECT_EQ(r.in(2), e->seenInputs[1]);
  EXPECT_EQ(nullptr, e->seenInputs[2]); // the MIDI port
  for (int c = 3; c < 16; ++c) {
    const bool connected = c + 1 == 5 || c + 1 == 16;
    EXPECT_EQ(connected ? r.in(c + 1) : nullptr, e->seenInputs[c]) << "input " << c + 1;
  }
  EXPECT_EQ(module_input_events(r.module, 3), e->midiIn);
  EXPECT_EQ(module_output_events(r.module, 3), e->midiOut);
  // Without a sync port: stopped at 120.
  EXPECT_FALSE(e->transport.playing);
  EXPECT_EQ(0.0, e->transport.ppq);
  EXPECT_EQ(120.0, e->transport.tempo);

  CSyncInputPort port;
  port.current.running = true;
  port.current.position = 12.75;
  port.current.tempo = 97.5f;
  EXPECT_EQ(1, r.module->control(r.module, CTRL_HOST_SYNC, &port));
  r.run(64);
  EXPECT_TRUE(e->transport.playing);
  EXPECT_EQ(12.75, e->transport.ppq);
  EXPECT_EQ(97.5, e->transport.tempo);
}

// Volume 1 -> 0 fades over trunc(rate x 0.1) samples, then silence with one
// engine reset; back to 1 fades in from silence.
TEST_F(SubSynthModuleTest, FadeOutSilenceAndFadeIn) {
  for (unsigned rate : {44100u, 48000u, 22050u}) {
    SCOPED_TRACE(rate);
    factory_log() = FactoryLog();
    make(0, rate);
    const int ramp = static_cast<int>(std::trunc(rate * 0.1));
    EXPECT_EQ(ramp, object()->volume.smooth.steps);
    setVolume(0.0f);
    std::vector<float> left, right;
    const int blocks = ramp / 1024 + 3;
    runBlocks(blocks, &left, &right);
    for (int k = 0; k < ramp; ++k) {
      const float expected = 1.0f - static_cast<float>(k) / static_cast<float>(ramp);
      ASSERT_NEAR(expected, left[static_cast<size_t>(k)], 1e-4) << k;
      ASSERT_EQ(-left[static_cast<size_t>(k)], right[static_cast<size_t>(k)]) << k;
    }
    EXPECT_GT(left[static_cast<size_t>(ramp - 1)], 0.0f);
    for (size_t k = static_cast<size_t>(ramp); k < left.size(); ++k)
      ASSERT_EQ(0.0f, left[k]) << k;
    FakeModuleEngine* e = engine();
    const int ran = e->processed;
    EXPECT_EQ(ramp / 1024 + 1, ran);
    ASSERT_EQ(1u, e->resets.size());
    EXPECT_EQ(static_cast<float>(rate), e->resets[0]);
    EXPECT_TRUE(object()->outputsCleared);
    runBlocks(2, &left);
    EXPECT_EQ(1u, e->resets.size());
    EXPECT_EQ(ran, e->processed);

    setVolume(1.0f);
    left.clear();
    runBlocks(1, &left);
    EXPECT_EQ(0.0f, left[0]);
    for (int k = 1; k < 1024; ++k)
      ASSERT_NEAR(static_cast<float>(k) / static_cast<float>(ramp), left[static_cast<size_t>(k)], 1e-4)
          << k;
    EXPECT_FALSE(object()->outputsCleared);
    EXPECT_FALSE(object()->engineSilenced);
  }
}

TEST_F(SubSynthModuleTest, PassthroughBypassCrossfadesToTheDryInput) {
  ModuleRig& r = make(0);
  EXPECT_EQ(1, r.module->control(r.module, CTRL_MODULE_MODE, "passthrough_bypass"));
  EXPECT_FALSE(object()->silentBypass);
  EXPECT_EQ(0, r.module->control(r.module, CTRL_MODULE_MODE, "loud_bypass"));
  EXPECT_FALSE(object()->silentBypass);
  r.fill(1, 0.25f);
  r.fill(2, 0.5f);
  setVolume(0.0f);
  std::vector<float> left, right;
  runBlocks(6, &left, &right);
  const int ramp = 4410;
  for (int k = 0; k < ramp; k += 97) {
    const float v = 1.0f - static_cast<float>(k) / ramp;
    ASSERT_NEAR((1.0f - v) * 0.25f + v * 1.0f, left[static_cast<size_t>(k)], 1e-4) << k;
    ASSERT_NEAR((1.0f - v) * 0.5f + v * -1.0f, right[static_cast<size_t>(k)], 1e-4) << k;
  }
  for (size_t k = ramp; k < left.size(); ++k) {
    ASSERT_EQ(0.25f, left[k]) << k;
    ASSERT_EQ(0.5f, right[k]) << k;
  }
  EXPECT_EQ(1u, engine()->resets.size());
  EXPECT_EQ(1, r.module->control(r.module, CTRL_MODULE_MODE, "silent_bypass"));
  EXPECT_TRUE(object()->silentBypass);
}

TEST_F(SubSynthModuleTest, RestingVolumeLeavesTheEngineUnscaled) {
  make(0);
  setVolume(0.5f);
  std::vector<float> left;
  runBlocks(5, &left);
  EXPECT_NEAR(0.5f, left[4409], 1e-3);
  for (size_t k = 4410; k < 5120; ++k)
    ASSERT_EQ(0.5f, left[k]) << k; // the rest of the block that ended the glide
  left.clear();
  runBlocks(1, &left);
  for (float s : left)
    ASSERT_EQ(1.0f, s);
  EXPECT_TRUE(engine()->resets.empty());
}

TEST_F(SubSynthModuleTest, ResetResetsTheEngineAndEndsTheGlide) {
  ModuleRig& r = make(0, 32000);
  setVolume(0.0f);
  r.module->reset(r.module);
  ASSERT_EQ(1u, engine()->resets.size());
  EXPECT_EQ(32000.0f, engine()->resets[0]);
  EXPECT_EQ(0.0f, object()->volume.smooth.value);
  EXPECT_EQ(0, object()->volume.smooth.remaining);
}

} // namespace
