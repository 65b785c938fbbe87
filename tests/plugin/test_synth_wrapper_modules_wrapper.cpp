// SynthWrapperModule: a synth inside one module, its audio routes and the
// links between its own parameters and those of inner modules.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/simple_synth.h"
#include "modules/classes/audio_in_source.h"
#include "modules/classes/class_module_adapter.h"
#include "plugin/module_queues.h"
#include "plugin/synth_wrapper_modules.h"
#include "tests/modular/test_voz_ozeva_fixture.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using vo_test::create_test_osc;
using vo_test::create_test_out;

// "test_audio_in": copies channels 0 and 1 of the audio source it was handed
// (control kind 2) to its two outputs; remembers whether it had one.
struct AudioInRecord {
  t_module module;
  AudioInSource* source;
  bool hadSource;
};

int audio_in_query(t_module*, int kind) { return kind == CTRL_AUDIO_IN ? 1 : 0; }
int audio_in_control(t_module* m, int kind, ...) {
  if (kind != CTRL_AUDIO_IN)
    return 0;
  va_list args;
  va_start(args, kind);
  reinterpret_cast<AudioInRecord*>(m)->source = static_cast<AudioInSource*>(va_arg(args, void*));
  va_end(args);
  return 1;
}
void audio_in_process(t_module* m, int frames) {
  AudioInRecord* r = reinterpret_cast<AudioInRecord*>(m);
  r->hadSource = r->source != nullptr;
  float* left = module_output_buffer(m, 1);
  float* right = module_output_buffer(m, 2);
  for (int k = 0; k < frames; ++k) {
    left[k] = r->source ? r->source->channelPointer(0, r->source->begin())[k] : -7.0f;
    right[k] = r->source ? r->source->channelPointer(1, r->source->begin())[k] : -7.0f;
  }
  r->source = nullptr;
}
t_module* create_test_audio_in(const char* line) {
  AudioInRecord* r = vo_test::make_record<AudioInRecord>(line, "test_audio_in", 0, 2);
  r->module.query = audio_in_query;
  r->module.control = audio_in_control;
  r->module.process = audio_in_process;
  return &r->module;
}

// Inner graph: in -> out (the host outputs), and an oscillator whose "Level"
// the wrapper links.
class InnerSynth : public SimpleSynth {
public:
  InnerSynth() : SimpleSynth("inner") {}
  bool buildContent() override {
    addModule("in", create_test_audio_in, true, "");
    addModule("out", create_test_out, true, "");
    connect("in", 1, "out", 1, false);
    connect("in", 2, "out", 2, false);
    addModule("osc", create_test_osc, true, "2 0.25");
    return true;
  }
};

// A wrapper class as a derived module type makes it: 2 inputs, 2 outputs.
class TestWrapper : public SynthWrapperModule {
public:
  static constexpr const char* typeId = "test_wrapper";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;

  void init(std::istream&) override {
    InnerSynth* synth = new InnerSynth();
    synth->init(0, 0, this, &noOpQueue, static_cast<int>(sampleRate), nullptr, nullptr, 0, 0);
    innerSynth = synth;
  }
  void release() override {
    SynthWrapperModule::release();
    if (innerSynth) {
      innerSynth->release();
      delete innerSynth;
      innerSynth = nullptr;
    }
  }
  void process(int frames) override { SynthWrapperModule::process(frames); }
  void applyParameter(int id, Parameter* p, bool immediate) override {
    applied.push_back({id, immediate});
    lastApplied = p;
  }

  InnerSynth* inner() { return static_cast<InnerSynth*>(innerSynth); }
  t_module* innerModule(const char* name) { return inner()->modulesByName.at(name); }

  std::vector<std::pair<int, bool>> applied;
  Parameter* lastApplied = nullptr;
};

class WrapperTest : public ::testing::Test {
protected:
  void SetUp() override {
    vo_test::journal().clear();
    rig.reset(new ModuleRig(createModule<TestWrapper>("44100 1024 wrap")));
    rig->module->gui_writer = &outer;
    rig->module->slot_number = 640;
  }
  TestWrapper* w() { return class_module_object<TestWrapper>(rig->module); }
  void send(int kind, int id, float value) {
    t_message m = test_message(kind, id, value);
    module_apply_message(rig->module, &m);
  }
  AudioInRecord* audioIn() { return reinterpret_cast<AudioInRecord*>(w()->innerModule("in")); }
  float level() { return vo_test::osc_level(w()->innerModule("osc")); }

  BufferedGuiQueueWriter outer;
  DirectParameter own; // outlives the module that lists it
  std::unique_ptr<ModuleRig> rig;
};

TEST_F(WrapperTest, QueriesFollowPortMode) {
  t_module* m = rig->module;
  for (bool portMode : {true, false}) {
    w()->portMode = portMode;
    for (int kind = 0; kind < CTRL_KIND_COUNT; ++kind) {
      const bool expected = kind == 0 || kind == 8 || (!portMode && (kind == 2 || kind == 3));
      EXPECT_EQ(expected ? 1 : 0, m->query(m, kind)) << portMode << " " << kind;
    }
  }
  int context = 0;
  EXPECT_EQ(1, m->control(m, CTRL_MIDI_IN, &context, 0));
  EXPECT_EQ(reinterpret_cast<t_midi_context*>(&context), w()->midiContext);
  EXPECT_EQ(0, m->control(m, CTRL_HOST_SYNC, nullptr));
  EXPECT_EQ(0, m->control(m, CTRL_POINTER, nullptr));
}

TEST_F(WrapperTest, PortModeFeedsTheInnerSynthFromOwnPorts) {
  for (int k = 0; k < 1024; ++k) {
    rig->in(1)[k] = static_cast<float>(k);
    rig->in(2)[k] = -static_cast<float>(k);
  }
  rig->run(512);
  EXPECT_TRUE(audioIn()->hadSource);
  for (int k = 0; k < 512; ++k) {
    ASSERT_EQ(static_cast<float>(k), rig->out(1)[k]) << k;
    ASSERT_EQ(-static_cast<float>(k), rig->out(2)[k]) << k;
  }
  // Without a right input the left feeds both channels.
  w()->rightInputPort = 0;
  rig->run(64);
  EXPECT_EQ(5.0f, rig->out(2)[5]);
  // Outputs swapped by number.
  w()->rightInputPort = 2;
  w()->leftOutputPort = 2;
  w()->rightOutputPort = 1;
  rig->run(64);
  EXPECT_EQ(5.0f, rig->out(2)[5]);
  EXPECT_EQ(-5.0f, rig->out(1)[5]);
}

TEST_F(WrapperTest, NoLeftInputRunsWithoutAudioInput) {
  w()->leftInputPort = 0;
  rig->run(64);
  EXPECT_FALSE(audioIn()->hadSource);
  EXPECT_EQ(-7.0f, rig->out(1)[0]);
}

TEST_F(WrapperTest, OuterBusesAdvancePerSubBlock) {
  w()->portMode = false;
  t_module* m = rig->module;
  std::vector<float> left(2048, 0.0f), right(2048, 0.0f), inL(2048), inR(2048);
  for (int k = 0; k < 2048; ++k) {
    inL[static_cast<size_t>(k)] = 1.0f + static_cast<float>(k);
    inR[static_cast<size_t>(k)] = 0.5f;
  }
  FloatBufferAudioInSource source;
  source.channels[0] = inL.data();
  source.channels[1] = inR.data();
  float* pair[2] = {left.data(), right.data()};
  EXPECT_EQ(0, m->control(m, CTRL_AUDIO_OUT, pair));
  EXPECT_EQ(0, m->control(m, CTRL_AUDIO_IN, static_cast<void*>(&source)));
  EXPECT_EQ(left.data(), w()->outputLeft);
  rig->run(256);
  EXPECT_EQ(left.data() + 256, w()->outputLeft);
  EXPECT_EQ(right.data() + 256, w()->outputRight);
  EXPECT_EQ(1.0f, left[0]);
  EXPECT_EQ(256.0f, left[255]);
  EXPECT_EQ(0.5f, right[255]);
  EXPECT_EQ(0.0f, left[256]);
  rig->run(256); // the inner synth writes the next sub-block
  EXPECT_EQ(1.0f, left[256]);
  EXPECT_EQ(0.0f, left[512]);
  // With portMode the buses are not taken.
  w()->portMode = true;
  float* other[2] = {right.data(), left.data()};
  m->control(m, CTRL_AUDIO_OUT, other);
  EXPECT_EQ(left.data() + 512, w()->outputLeft);
}

TEST_F(WrapperTest, ExportedParameterGoesBothWays) {
  t_module* osc = w()->innerModule("osc");
  Parameter* outerLevel = w()->exportParameter(5, osc, 1);
  ASSERT_NE(nullptr, outerLevel);
  t_parameter_node* node = module_find_parameter_node(rig->module, 5);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(0x15, node->flags);
  EXPECT_STREQ("", outerLevel->getName());
  ASSERT_EQ(1u, w()->linksByOuterId.count(5));
  const ParameterLink& link = w()->linksByOuterId.at(5);
  EXPECT_EQ(osc->slot_number, link.innerSlot);
  EXPECT_TRUE(link.linked);
  EXPECT_FALSE(link.oneWay);
  EXPECT_EQ(1u, w()->linksByInnerKey.count(static_cast<unsigned>(osc->slot_number) * 65536u + 1u));

  // The copy's flags keep messages off it (0x10): its owner changes it.
  send(MSG_POSITION_FLOAT, 5, 127.0f);
  EXPECT_EQ(0.25f, level());
  // Outer change -> inner position (the inner "Level" is linear 0..1).
  outerLevel->setPositionFloat(127.0f);
  w()->parameterChanged(5, PARAM_CHANGED_BY_MESSAGE);
  EXPECT_EQ(1.0f, level());
  outerLevel->setPosition(0);
  w()->parameterChanged(5, PARAM_CHANGED_FROM_TEXT);
  EXPECT_EQ(0.0f, level());
  EXPECT_EQ(1u, w()->applied.size()); // only its registration, before the link

  // Inner report -> outer position, reported to the wrapper's own writer.
  outer.count = 0;
  t_message report{};
  report.kind = MSG_POSITION_FLOAT;
  report.slot = osc->slot_number;
  report.id = 1;
  report.value.f = 64.0f;
  w()->write(&report);
  EXPECT_EQ(64.0f, outerLevel->getPositionFloat());
  ASSERT_EQ(1u, outer.count);
  EXPECT_EQ(640, outer.entries[0].slot);
  EXPECT_EQ(5, outer.entries[0].id);
  EXPECT_EQ(outerLevel->getValue(), outer.entries[0].value);
  // The oscillator reports its level to its writer, the wrapper, each block.
  outer.count = 0;
  rig->run(64);
  EXPECT_EQ(1u, outer.count);
}

TEST_F(WrapperTest, OneWayAndUnmatchedReportsAreDropped) {
  t_module* osc = w()->innerModule("osc");
  Parameter* gain = w()->exportParameterAs(6, "Gain Out", osc, 2, true);
  ASSERT_NE(nullptr, gain);
  EXPECT_STREQ("Gain Out", gain->getName());
  EXPECT_EQ(0, module_find_parameter_node(rig->module, 6)->flags); // the inner flags
  const float before = gain->getPositionFloat();
  t_message report{};
  report.kind = MSG_POSITION_INT;
  report.slot = osc->slot_number;
  report.id = 2;
  report.value.i = 3;
  outer.count = 0;
  w()->write(&report);
  report.id = 9; // no link
  w()->write(&report);
  EXPECT_EQ(before, gain->getPositionFloat());
  EXPECT_EQ(0u, outer.count);
  // A text copy is released whether or not it is used (leak check).
  t_message text{};
  text.kind = MSG_TEXT_COPY;
  text.slot = osc->slot_number;
  text.id = 2;
  text.value.text = new std::string("copy");
  w()->write(&text);
  EXPECT_EQ(nullptr, text.value.text);
  EXPECT_EQ(nullptr, w()->exportParameter(7, osc, 42)); // no such inner parameter
}

TEST_F(WrapperTest, UnlinkedParametersGoToApplyParameter) {
  own.id = 9;
  own.name = "Own";
  own.max = 10.0f;
  w()->addParameter(&own, 0);
  ASSERT_EQ(1u, w()->applied.size());
  EXPECT_EQ(9, w()->applied[0].first);
  EXPECT_TRUE(w()->applied[0].second); // registration: immediate
  send(MSG_VALUE, 9, 3.0f);
  ASSERT_EQ(2u, w()->applied.size());
  EXPECT_FALSE(w()->applied[1].second); // a message: not immediate
  EXPECT_EQ(&own, w()->lastApplied);
}

TEST_F(WrapperTest, CurveEnumCopyAndNegativeLinks) {
  t_module* osc = w()->innerModule("osc");
  Parameter* curve = w()->addCurveParameter(10, "Curve", osc, 1, SynthWrapperModule::CURVE_SQUARE,
                                            0.0f, 2.0f, 0, 0, false);
  EXPECT_EQ(64.0f, curve->getPositionFloat());
  EXPECT_EQ(0.5f, curve->getValue()); // square curve: shape 1/4 of 0..2
  EXPECT_EQ(0.5f, level()); // position 64 sent to the linear inner level

  EnumParameter* mode = w()->addEnumParameter(11, "Mode", osc, 2, {"a", "b", "c"});
  EXPECT_TRUE(w()->linksByOuterId.at(11).oneWay);
  EXPECT_EQ("a", mode->getDisplayText());

  Parameter* copy = w()->copyParameter(12, "Copy", osc, 1);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0u, w()->linksByOuterId.count(12));
  EXPECT_EQ(3u, w()->ownedParameters.size());

  // A negative inner id stores an unlinked entry: the parameter then reaches
  // neither the inner module nor applyParameter.
  w()->linkParameter(copy, osc, -1, false);
  EXPECT_FALSE(w()->linksByOuterId.at(12).linked);
  const size_t applied = w()->applied.size();
  const float levelBefore = level();
  send(MSG_POSITION_FLOAT, 12, 10.0f);
  EXPECT_EQ(applied, w()->applied.size());
  EXPECT_EQ(levelBefore, level());
  // Inner id 0 or no module: nothing stored.
  w()->linkParameter(copy, osc, 0, false);
  w()->linkParameter(copy, nullptr, 3, false);
  EXPECT_FALSE(w()->linksByOuterId.at(12).linked);

  w()->setParameterFlags(10, true);
  EXPECT_EQ(0x15, module_find_parameter_node(rig->module, 10)->flags);
  w()->setParameterFlags(10, false);
  EXPECT_EQ(0, module_find_parameter_node(rig->module, 10)->flags);
  w()->setLinkTag(10, 77);
  EXPECT_EQ(77, w()->linksByOuterId.at(10).tag);
  EXPECT_EQ(77, w()->linksByInnerKey.at(SynthWrapperModule::innerKey(osc->slot_number, 1)).tag);

  w()->sendPositionToInner(127.0f, osc, 1);
  EXPECT_EQ(1.0f, level());
}

TEST_F(WrapperTest, ResetReachesTheInnerSynth) {
  const int before = vo_test::journal().resets;
  rig->module->reset(rig->module);
  EXPECT_EQ(before + 1, vo_test::journal().resets); // the oscillator
}

} // namespace
