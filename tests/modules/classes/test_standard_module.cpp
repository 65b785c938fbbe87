// The class-based module base: the gate-splitting block driver, parameter
// registration with smoothing, GUI notices, process2, versions and the
// framework services a class reaches through control and query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/parameters/standalone_parameters.h"
#include "modular/sync_input_port.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/tempo_clock.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"

namespace {

// Runs small probe classes through the module base and checks what each one recorded. The tests
// build a t_module with createModule, reach the object behind it with class_module_object, and
// drive it either by running blocks in a ModuleRig or by calling its methods and callbacks
// directly. GateProbe logs how a block is cut into runs, SmoothedProbe registers parameters in
// init and logs the callbacks, and TempoFollower stores pointers handed over by control and uses
// them while processing. Modules held by a rig are left to it, while the tests that create one
// directly end with module_free_tree.
struct Span {
  int frames;
  int offset;
  bool second;
  bool operator==(const Span& o) const {
    return frames == o.frames && offset == o.offset && second == o.second;
  }
};

// Lets gtest print a failed run list readably: {54, 10, false} shows as "{54 @10}", and a
// second-pass run adds " p2".
std::ostream& operator<<(std::ostream& out, const Span& r) {
  return out << "{" << r.frames << " @" << r.offset << (r.second ? " p2" : "") << "}";
}

// Records every run it is given and stamps each output frame with a running
// count, so that a frame processed twice or out of order shows.
class GateProbe : public StandardModule {
public:
  static constexpr const char* typeId = "gate_probe";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;

  // The stream already stands past the two leading numbers here, so "44100 1024 1 probe" gives
  // gateInput 1.
  void init(std::istream& line) override { line >> gateInput; }
  void process(int frames) override { note(frames, false); }
  void process2(int frames) override { note(frames, true); }

  void note(int frames, bool second) {
    // subBlockOffset has to be read during the call, because the driver moves it for each run and
    // it is back at 0 once the block is done.
    runs.push_back({frames, subBlockOffset, second});
    // The accessors see the run's part of the buffers.
    inputShift.push_back(static_cast<int>(getInput(2) - module_input_buffer(StandardModule::record, 2)));
    // Distance in floats from the start of the whole output buffer. It must equal the run's
    // offset, so a run {54, 10} gives 10.
    outputShift.push_back(
        static_cast<int>(getOutput(1) - module_output_buffer(StandardModule::record, 1)));
    // The pointer already starts at this run's first frame, so the loop counts from 0 and adds no
    // offset of its own.
    float* out = getOutput(1);
    for (int i = 0; i < frames; ++i)
      out[i] = static_cast<float>(++stamp);
  }

  std::vector<Span> runs;
  std::vector<int> inputShift;
  std::vector<int> outputShift;
  // Carries on over runs and blocks. In the first block of a new module, frame n must therefore
  // read n + 1.
  int stamp = 0;
};

// One row of the table: gate gives the level for a frame index, and expected lists the runs in
// call order.
struct GateCase {
  const char* name;
  int gateInput;
  int frames;
  std::function<float(int)> gate;
  std::vector<Span> expected;
};

// The runs for a gate that changes at every sample: n runs of one frame, at offsets 0 to n - 1.
std::vector<Span> single_runs(int n) {
  std::vector<Span> runs;
  for (int i = 0; i < n; ++i)
    runs.push_back({1, i, false});
  return runs;
}

TEST(StandardModuleBlockDriver, GatePatterns) {
  // A run ends where the gate input crosses 0.5, with 0.5 itself counted as high. In "rise then
  // fall" the level flips at frames 20 and 70 of 100, which gives lengths 20, 50 and 30. The level
  // at frame 0 adds no run, gate input 0 turns splitting off even for a toggling signal, and a
  // block of zero frames still makes one call.
  const GateCase cases[] = {
      {"no gate input", 0, 256, [](int n) { return n % 2 ? 1.0f : 0.0f; }, {{256, 0, false}}},
      {"gate low throughout", 1, 256, [](int) { return 0.4999f; }, {{256, 0, false}}},
      {"gate high throughout", 1, 256, [](int) { return 0.5f; }, {{256, 0, false}}},
      {"rise at 10", 1, 64, [](int n) { return n >= 10 ? 1.0f : 0.0f; },
       {{10, 0, false}, {54, 10, false}}},
      {"exactly 0.5 is high", 1, 64, [](int n) { return n >= 33 ? 0.5f : 0.49999997f; },
       {{33, 0, false}, {31, 33, false}}},
      {"rise then fall", 1, 100, [](int n) { return n >= 20 && n < 70 ? 0.8f : -1.0f; },
       {{20, 0, false}, {50, 20, false}, {30, 70, false}}},
      {"change at the last sample", 1, 16, [](int n) { return n == 15 ? 1.0f : 0.0f; },
       {{15, 0, false}, {1, 15, false}}},
      {"zero frames", 1, 0, [](int) { return 1.0f; }, {{0, 0, false}}},
      {"toggling every sample", 1, 1024, [](int n) { return static_cast<float>(n % 2); },
       single_runs(1024)},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new module, so the stamp count and the run list start empty.
    const std::string line = "44100 1024 " + std::to_string(c.gateInput) + " probe";
    ModuleRig rig(createModule<GateProbe>(line.c_str()));
    GateProbe* probe = class_module_object<GateProbe>(rig.module);
    for (int n = 0; n < 1024; ++n)
      rig.in(1)[n] = c.gate(n);
    rig.run(c.frames);
    EXPECT_EQ(probe->runs, c.expected);
    EXPECT_EQ(probe->inputShift.size(), c.expected.size());
    // EXPECT_EQ does not stop the test when the sizes differ, so the loop is bounded by both
    // lists. outputShift grows together with inputShift and needs no bound of its own.
    for (size_t k = 0; k < c.expected.size() && k < probe->inputShift.size(); ++k) {
      EXPECT_EQ(probe->inputShift[k], c.expected[k].offset);
      EXPECT_EQ(probe->outputShift[k], c.expected[k].offset);
    }
    // A skipped, repeated or reordered frame would break the count from 1 at this point.
    for (int n = 0; n < c.frames; ++n)
      ASSERT_EQ(rig.out(1)[n], static_cast<float>(n + 1)) << "frame " << n;
    EXPECT_EQ(probe->subBlockOffset, 0);
  }
}

// Only changes inside a block split it. The gate goes from 0 to 1 exactly between two blocks of
// 128 frames, and each block stays a single run.
TEST(StandardModuleBlockDriver, GateStateOfThePreviousBlockStartsNoRun) {
  ModuleRig rig(createModule<GateProbe>("44100 1024 1 probe"));
  GateProbe* probe = class_module_object<GateProbe>(rig.module);
  rig.fill(1, 0.0f);
  rig.run(128);
  rig.fill(1, 1.0f);
  rig.run(128);
  EXPECT_EQ(probe->runs, (std::vector<Span>{{128, 0, false}, {128, 0, false}}));
}

TEST(StandardModuleBlockDriver, SecondPassRunsProcess2OnlyWhenEnabled) {
  ModuleRig rig(createModule<GateProbe>("44100 1024 1 probe"));
  GateProbe* probe = class_module_object<GateProbe>(rig.module);
  for (int n = 0; n < 1024; ++n)
    rig.in(1)[n] = n >= 40 ? 1.0f : 0.0f;
  // Calls the driver directly with the first-pass flag, while the second pass is still disabled.
  probe->processBlock(64, false);
  EXPECT_EQ(probe->runs, (std::vector<Span>{{40, 0, false}, {24, 40, false}}));
  // The probe only appends, so the list is emptied before each pass that is compared.
  probe->runs.clear();
  probe->enableProcess2(true);
  // Enabling installs the callback in the module's record and disabling sets it back to null, so
  // the record itself shows whether there is a second pass.
  EXPECT_EQ(rig.module->process2, standard_module_process2);
  // The second pass reads the same gate input and splits at the same frame 40, but its runs go to
  // process2.
  rig.module->process2(rig.module, 64);
  EXPECT_EQ(probe->runs, (std::vector<Span>{{40, 0, true}, {24, 40, true}}));
  probe->runs.clear();
  rig.run(64); // the first pass still runs process
  EXPECT_EQ(probe->runs, (std::vector<Span>{{40, 0, false}, {24, 40, false}}));
  probe->enableProcess2(false);
  EXPECT_EQ(rig.module->process2, nullptr);
  EXPECT_FALSE(probe->process2Enabled);
}

// A class with smoothed parameters of every kind the base collects.
class SmoothedProbe : public StandardModule {
public:
  static constexpr const char* typeId = "smoothed_probe";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream&) override {
    a.id = 1;
    a.name = "a";
    a.max = 10.0f;
    // A fixed step count, so that a later setValue leaves exactly 100 steps to go.
    a.smooth.steps = 100;
    mix.init(2, 0.0f, 1.0f, 50, "mix");
    plain.id = 3;
    plain.name = "plain";
    plain.max = 1.0f;
    addParameter(&a, 0);
    // Copied between two registrations to show that the callback for a parameter comes inside
    // addParameter and not after init. It must hold "1:0" alone.
    seenAtA = changes;
    addParameter(&mix, 0x05);
    addParameter(&plain, 0);
  }
  void process(int) override {}
  void parameterChanged(int id, int mode) override {
    changes.push_back(std::to_string(id) + ":" + std::to_string(mode));
  }

  // The parameters are members because registration keeps their addresses, as the parameter list
  // and smoothedValues show.
  DirectSmoothParameter a;
  ConstantPowerMixParameter mix;
  DirectParameter plain;
  std::vector<std::string> changes;
  std::vector<std::string> seenAtA;
};

TEST(StandardModuleParameters, RegistrationReportsAtOnceAndCollectsSmoothedValues) {
  t_module* r = createModule<SmoothedProbe>("44100 1024 s");
  SmoothedProbe* p = class_module_object<SmoothedProbe>(r);
  EXPECT_EQ(p->seenAtA, (std::vector<std::string>{"1:0"}));
  EXPECT_EQ(p->changes, (std::vector<std::string>{"1:0", "2:0", "3:0"}));
  // One record from a, two from mix (gainA and gainB) and none from plain, in the order of
  // registration.
  ASSERT_EQ(p->smoothedCount, 3);
  EXPECT_EQ(p->smoothedValues[0], &p->a.smooth);
  EXPECT_EQ(p->smoothedValues[1], &p->mix.gainA);
  EXPECT_EQ(p->smoothedValues[2], &p->mix.gainB);
  ASSERT_EQ(r->parameters->count, 3);
  EXPECT_EQ(r->parameters->first->next->flags, 0x05);

  // A second parameter of an existing id takes the node (its flags stay)
  // and adds its smoothing record as well.
  DirectSmoothParameter replacement;
  // Id 2 is already taken by mix, so this registration replaces the parameter in that node and the
  // list stays at 3 entries.
  replacement.id = 2;
  replacement.name = "mix2";
  p->addParameter(&replacement, 0);
  EXPECT_EQ(r->parameters->count, 3);
  EXPECT_EQ(r->parameters->first->next->parameter, &replacement);
  EXPECT_EQ(r->parameters->first->next->flags, 0x05);
  // The two gains of the replaced mix stay collected, so the count goes from 3 to 4 and the new
  // record comes last.
  ASSERT_EQ(p->smoothedCount, 4);
  EXPECT_EQ(p->smoothedValues[3], &replacement.smooth);
  EXPECT_EQ(p->changes.back(), "2:0");
  module_free_tree(r);
}

TEST(StandardModuleParameters, ResetSnapsEverySmoothedValue) {
  t_module* r = createModule<SmoothedProbe>("44100 1024 s");
  SmoothedProbe* p = class_module_object<SmoothedProbe>(r);
  p->a.setValue(8.0f);
  p->mix.setValue(1.0f);
  // Both glides must be under way before the reset, or the checks after it would hold without any
  // snap.
  ASSERT_EQ(p->a.smooth.remaining, 100);
  ASSERT_GT(p->mix.gainB.remaining, 0);
  r->reset(r);
  for (t_smooth_var* v : p->smoothedValues) {
    EXPECT_EQ(v->value, v->target);
    EXPECT_EQ(v->remaining, 0);
  }
  EXPECT_EQ(p->a.getValue(), 8.0f);
  module_free_tree(r);
}

TEST(StandardModuleParameters, InvertedParameterTakesThePlaceOfARegisteredOne) {
  t_module* r = createModule<SmoothedProbe>("44100 1024 s");
  SmoothedProbe* p = class_module_object<SmoothedProbe>(r);
  p->plain.setValue(0.25f);
  OctalInverterParameter* listed = p->addInvertedParameter(&p->plain);
  ASSERT_NE(listed, nullptr);
  // ownsInner is true for a parameter that was already registered with the module and false for
  // the unregistered one below.
  EXPECT_TRUE(listed->ownsInner);
  EXPECT_EQ(r->parameters->count, 3);
  EXPECT_EQ(r->parameters->last->parameter, listed);
  EXPECT_EQ(p->changes.back(), "3:0");

  // Id 9 is not in the list, so its wrapper is appended as a fourth entry instead of taking over a
  // node.
  DirectParameter loose;
  loose.id = 9;
  loose.name = "loose";
  loose.max = 127.0f;
  loose.value = 100.0f;
  OctalInverterParameter* added = p->addInvertedParameter(&loose);
  EXPECT_FALSE(added->ownsInner);
  EXPECT_EQ(r->parameters->count, 4);
  EXPECT_EQ(r->parameters->last->parameter, added);
  // The wrapper mirrors the range: 127 - 100 = 27. The message below goes the other way, where
  // position 0 becomes 127 - 0 = 127 in the inner parameter.
  EXPECT_EQ(added->getPosition(), 27);
  // Messages reach the inner parameter through the wrapper.
  t_message m{};
  m.kind = MSG_POSITION_INT;
  m.id = 9;
  m.value.i = 0;
  r->set_value(r, &m);
  EXPECT_EQ(loose.value, 127.0f);
  module_free_tree(r); // the wrappers go with the module
}

// Captures the writer's calls.
class CapturingWriter : public KvfGuiQueueWriter {
public:
  // Stores a copy, so the message can still be examined after the sender's call has returned.
  void write(t_message* m) override { written.push_back(*m); }
  void postFloat(t_module* module, int id, float value) override {
    posted.push_back({module, id, value});
  }
  struct Post {
    t_module* module;
    int id;
    float value;
  };
  std::vector<t_message> written;
  std::vector<Post> posted;
};

// Two routes are checked: notifyParameter ends in postFloat with the module and the parameter's
// value, while sendFloatToGui ends in write with a message that carries the slot number.
TEST(StandardModuleServices, GuiNoticesNeedAWriterAndSkipTexts) {
  t_module* r = createModule<SmoothedProbe>("44100 1024 s");
  SmoothedProbe* p = class_module_object<SmoothedProbe>(r);
  StringParameter text;
  text.init(4, 16, "1", "text");
  p->notifyParameter(&p->plain); // no writer: nothing, no crash
  p->sendFloatToGui(5, 1.0f);

  CapturingWriter writer;
  r->gui_writer = &writer;
  r->slot_number = 612;
  p->plain.setValue(0.75f);
  p->notifyParameter(&p->plain);
  p->notifyParameter(&text);
  p->sendFloatToGui(17, -2.5f);
  // Two parameters were notified but only one post arrived, since the string parameter sends
  // nothing.
  ASSERT_EQ(writer.posted.size(), 1u);
  EXPECT_EQ(writer.posted[0].module, r);
  EXPECT_EQ(writer.posted[0].id, 3);
  EXPECT_EQ(writer.posted[0].value, 0.75f);
  ASSERT_EQ(writer.written.size(), 1u);
  EXPECT_EQ(writer.written[0].kind, 2);
  EXPECT_EQ(writer.written[0].id, 17);
  EXPECT_EQ(writer.written[0].slot, 612);
  EXPECT_EQ(writer.written[0].value.f, -2.5f);

  // Through the engine's buffered writer the notice carries the slot.
  BufferedGuiQueueWriter buffered;
  r->gui_writer = &buffered;
  p->notifyParameter(&p->plain);
  ASSERT_EQ(buffered.count, 1u);
  EXPECT_EQ(buffered.entries[0].slot, 612);
  EXPECT_EQ(buffered.entries[0].id, 3);
  EXPECT_EQ(buffered.entries[0].value, 0.75f);
  module_free_tree(r);
}

TEST(StandardModuleServices, VersionsPortsAndTheUnattachedObject) {
  t_module* r = createModule<SmoothedProbe>("44100 1024 s");
  SmoothedProbe* p = class_module_object<SmoothedProbe>(r);
  p->setVersion(3);
  // One call sets both version fields of the record, and getVersion reads the number back.
  EXPECT_EQ(r->version, 3);
  EXPECT_EQ(r->state_version, 3);
  EXPECT_EQ(p->getVersion(), 3);
  p->markAllPorts();
  EXPECT_TRUE(r->inputs[0]->is_event);
  EXPECT_TRUE(r->outputs[0]->is_event);
  EXPECT_EQ(p->getInput(1), nullptr); // no buffers bound yet
  EXPECT_EQ(p->getOutput(2), nullptr);
  module_free_tree(r);

  // Without a record every service is empty.
  SmoothedProbe loose;
  // loose was constructed directly, so init never ran and no t_module stands behind it. Each call
  // must return without effect or give its empty answer, and sampleRate keeps its default.
  DirectParameter q;
  loose.addParameter(&q, 0);
  loose.enableProcess2(true);
  loose.setVersion(4);
  loose.markAllPorts();
  loose.notifyParameter(&q);
  loose.sendFloatToGui(1, 1.0f);
  EXPECT_EQ(loose.smoothedCount, 0);
  EXPECT_FALSE(loose.process2Enabled);
  EXPECT_EQ(loose.getVersion(), 0);
  EXPECT_EQ(loose.getInput(1), nullptr);
  EXPECT_EQ(loose.getInputSignal(1), nullptr);
  EXPECT_FALSE(loose.isInputConnected(1));
  EXPECT_FALSE(loose.isOutputConnected(1));
  EXPECT_EQ(loose.addInvertedParameter(&q), nullptr);
  EXPECT_EQ(loose.sampleRate, 44100u);
  EXPECT_EQ(loose.query(8), 0);
  EXPECT_FALSE(loose.control(8, nullptr));
}

// Group and state records as the time saver keeps them.
struct SaverGroup;
// One link of the wake chain. parent leads to the group this state belongs to, and null ends the
// chain.
struct SaverState {
  int holdLength;
  int holdCounter;
  bool active;
  SaverGroup* parent;
};
// A group counts its active members and has a state of its own, through which a wake passes on to
// the next group up.
struct SaverGroup {
  int activeCount;
  int memberCount;
  SaverState* groupState;
};

// A tempo follower of the kind the tempo-synced modulators are: it takes the
// sync port (kind 8) and its voice's time-saver state (kind 7) through
// control, sets its clock from the port at block start and wakes its voice
// at every rising gate.
class TempoFollower : public StandardModule {
public:
  static constexpr const char* typeId = "tempo_follower";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  // The clock needs the sample rate for its increment, and gateInput 1 makes the driver start a
  // new run at each gate change, which process relies on.
  void init(std::istream&) override {
    clock.init(static_cast<float>(sampleRate));
    gateInput = 1;
  }
  int query(int kind) override { return kind == CTRL_HOST_SYNC || kind == CTRL_CPU_TIME_SAVER; }
  // va_arg must name the very type the caller passed, which is why the test casts its port to
  // CSyncInputPort* first. Returning true reports the kind as taken.
  bool control(int kind, va_list* args) override {
    if (kind == CTRL_HOST_SYNC) {
      port = va_arg(*args, CSyncInputPort*);
      return true;
    }
    if (kind == CTRL_CPU_TIME_SAVER) {
      voice = va_arg(*args, SaverState*);
      return true;
    }
    return false;
  }
  void process(int frames) override {
    // A block may arrive in several runs, and only the first has offset 0, so the tempo is read
    // once per block.
    if (subBlockOffset == 0 && port)
      clock.setTempo(port->current.tempo);
    float* out = getOutput(1);
    // A run that starts past frame 0 begins at a gate change, so a high first sample there means a
    // rise. The run at offset 0 is left out, because a gate that is already high may just be held
    // from the block before.
    const bool rising = getInput(1)[0] >= 0.5f && subBlockOffset > 0;
    if (rising)
      TriggerChain::wake<SaverGroup>(voice);
    // The phase is written before it moves, so frame 0 holds 0 and frame 1 holds one increment.
    for (int i = 0; i < frames; ++i) {
      out[i] = clock.phase;
      clock.phase += clock.increment;
    }
  }

  TempoClock clock;
  // Both pointers stay null until control delivers them, and the objects belong to the caller.
  CSyncInputPort* port = nullptr;
  SaverState* voice = nullptr;
};

TEST(StandardModuleServices, SyncPortClockAndTriggerChainThroughControl) {
  ModuleRig rig(createModule<TempoFollower>("48000 1024 follower"));
  t_module* r = rig.module;
  TempoFollower* f = class_module_object<TempoFollower>(r);
  // The clock starts at 120 BPM, which is 2 cycles a second.
  EXPECT_EQ(f->clock.increment, 2.0f / 48000.0f);

  KvfSyncInputPort port;
  DSPTransport transport{true, 16.0, 90.0};
  port.transport = &transport;
  // Brings the transport's 90 BPM into port.current, where process reads it, so it has to come
  // before the block is run.
  port.advance(256, 48000.0f);
  // A group and its state point at each other, so the group starts with a null state that is
  // filled in once the state exists. The chain is voice, voices, voicesState, top, topState.
  SaverGroup top{0, 1, nullptr};
  SaverState topState{4800, 0, false, nullptr};
  top.groupState = &topState;
  SaverGroup voices{0, 4, nullptr};
  SaverState voicesState{4800, 0, false, &top};
  voices.groupState = &voicesState;
  SaverState voice{2400, 0, false, &voices};

  EXPECT_EQ(r->query(r, CTRL_HOST_SYNC), 1);
  EXPECT_EQ(r->control(r, CTRL_HOST_SYNC, static_cast<CSyncInputPort*>(&port)), 1);
  EXPECT_EQ(r->control(r, CTRL_CPU_TIME_SAVER, &voice), 1);
  // A kind the class does not handle must be answered with 0.
  EXPECT_EQ(r->control(r, CTRL_AUDIO_IN, nullptr), 0);

  for (int n = 0; n < 1024; ++n)
    rig.in(1)[n] = n >= 100 ? 1.0f : 0.0f;
  // The rise at frame 100 cuts the block into runs {100, 0} and {156, 100}, and only the second
  // one wakes the voice.
  rig.run(256);
  // The block's tempo reached the clock before the first sample.
  const float increment = std::min(90.0f * 0.016666668f, 24000.0f) / 48000.0f;
  EXPECT_EQ(f->clock.tempo, 90.0f);
  EXPECT_EQ(f->clock.increment, increment);
  EXPECT_EQ(rig.out(1)[0], 0.0f);
  EXPECT_EQ(rig.out(1)[1], increment);
  // The gate rose at frame 100: the voice and both groups woke once.
  EXPECT_TRUE(voice.active);
  // Waking loads the counter with the voice's own hold length of 2400, not the 4800 of the groups.
  EXPECT_EQ(voice.holdCounter, 2400);
  EXPECT_EQ(voices.activeCount, 1);
  EXPECT_TRUE(voicesState.active);
  EXPECT_EQ(top.activeCount, 1);
  EXPECT_TRUE(topState.active);
}

} // namespace
