// The class-based MIDI modules as the graph sees them: creation lines, event
// ports, the context hand-over, parameter messages and state.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "modular/midi_context.h"
#include "modular/module_ports.h"
#include "modular/type_repository.h"
#include "modular/parameter_list.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/midi/midi_cv_modules.h"
#include "modules/midi/midi_event_modules.h"
#include "platform/random15.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/module_rig.h"

namespace {

void dispatch(t_midi_context* c, const std::vector<Ev>& events) {
  midi_context_clear(c);
  for (const Ev& e : events) {
    const t_midi_message msg{e.frame, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                             static_cast<uint8_t>(e.data2), 0};
    MidiEvent full{e.frame, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                   static_cast<uint8_t>(e.data2), static_cast<uint8_t>(e.extra), e.value};
    midi_context_dispatch(c, &msg, &full);
  }
}

TEST(MidiInputModuleTest, OneChannelOrTheContextsChannel) {
  t_midi_context context;
  midi_context_set_channel(&context, 0);
  midi_context_set_omni(&context, 1);

  t_module* m = createModule<MidiInputModule>("44100 1024 3 in3");
  RecordGuard guard(m);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->name, "in3");
  EXPECT_TRUE(m->outputs[0]->is_event);
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 3);
  TestPorts ports(m, 64);
  dispatch(&context, {{0, 0x92, 60, 100, 0, 0.0f}, {1, 0x90, 61, 100}, {2, 0xF8, 0, 0}});
  EXPECT_EQ(m->control(m, CTRL_MIDI_IN, &context, 0), 1);
  m->process(m, 64);
  EXPECT_EQ(list_events(ports.outEvents(1)),
            (std::vector<Ev>{{0, 0x90, 60, 100}, {2, 0xF8, 0, 0}}));

  t_module* f = createModule<MidiInputModule>("44100 1024 0 follow");
  RecordGuard guard2(f);
  EXPECT_EQ(f->query(f, CTRL_MIDI_IN), 1);
  f->control(f, CTRL_MIDI_IN, &context, 0);
  EXPECT_EQ(f->query(f, CTRL_MIDI_IN), 17);
  midi_context_set_omni(&context, 0);
  midi_context_set_channel(&context, 5);
  f->control(f, CTRL_MIDI_IN, &context, 0);
  EXPECT_EQ(f->query(f, CTRL_MIDI_IN), 6);
  // Without a context nothing comes out.
  t_module* n = createModule<MidiInputModule>("44100 1024 20 none");
  RecordGuard guard3(n);
  EXPECT_EQ(n->query(n, CTRL_MIDI_IN), 16);
  TestPorts nports(n, 8);
  n->process(n, 8);
  EXPECT_EQ(nports.outEvents(1).count, 0u);
}

// Channel numbers at the int limits (a creation line may hold any): those
// below 1 (0 alone follows the context) are channel 1, those above 16 are 16.
TEST(MidiInputModuleTest, ChannelsAtTheIntLimits) {
  const struct {
    const char* line;
    int channel;
  } cases[] = {{"44100 1024 -2147483648 low", 1}, {"44100 1024 -1 minus", 1}, {"44100 1024 2147483647 high", 16},
               {"44100 1024 17 above", 16}, {"44100 1024 16 top", 16}};
  for (const auto& c : cases) {
    t_module* m = createModule<MidiInputModule>(c.line);
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr) << c.line;
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), c.channel) << c.line;
  }
}

// Two sub-blocks of one host block, with the frames removed from the nets in
// between as the synth does: every event comes out once.
TEST(MidiRawInput, EachEventOnceAcrossSubBlocks) {
  t_midi_context context;
  for (auto create : {&createModule<MidiRawInputModule>, &createModule<MidiPreparedInput>}) {
    t_module* m = create("44100 1024 raw");
    RecordGuard guard(m);
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 1);
    TestPorts ports(m, 512);
    dispatch(&context, {{10, 0x90, 60, 100, 0, 0.0f}, {300, 0x80, 60, 0}, {600, 0x91, 62, 5}});
    m->control(m, CTRL_MIDI_IN, &context, 0);
    std::vector<Ev> seen;
    for (int block = 0; block < 2; ++block) {
      m->process(m, 512);
      for (const Ev& e : list_events(ports.outEvents(1)))
        if (e.frame < 512)
          seen.push_back(Ev{e.frame + 512u * block, e.status, e.data1, e.data2, e.extra, e.value});
      ports.outEvents(1).consumeFrames(512);
      context.events.consumeFrames(512);
    }
    EXPECT_EQ(seen, (std::vector<Ev>{{10, 0x90, 60, 100}, {300, 0x80, 60, 0}, {600, 0x91, 62, 5}}))
        << m->type_id;
  }
}

TEST(MidiEventModules, PortsAndTypeIds) {
  struct Row {
    t_module_creator create;
    const char* typeId;
    int inputs;
  };
  const Row rows[] = {
      {&createModule<MidiMergerModule>, "midi_merger", 2},
      {&createModule<MidiMerger4Module>, "midi_merger_4", 4},
      {&createModule<MidiAllNotesOff>, "midi_all_notes_off", 1},
      {&createModule<MidiAllSoundOff>, "midi_all_sound_off", 1},
      {&createModule<MidiDamperPedal>, "midi_damper_pedal", 1},
      {&createModule<MidiChannelSelector>, "midi_channel_selector", 1},
      {&createModule<MidiRawToCleanModule>, "midi_raw_to_clean", 1},
  };
  for (const Row& r : rows) {
    t_module* m = r.create("44100 1024 x");
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, r.typeId);
    ASSERT_EQ(m->n_inputs, r.inputs);
    ASSERT_EQ(m->n_outputs, 1);
    for (int i = 0; i < r.inputs; ++i)
      EXPECT_TRUE(m->inputs[i]->is_event) << r.typeId;
    EXPECT_TRUE(m->outputs[0]->is_event);
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 0);
  }

  // The four-input merger in input order; all-sound-off uses 120.
  t_module* m4 = createModule<MidiMerger4Module>("44100 1024 m4");
  RecordGuard g4(m4);
  TestPorts p4(m4, 64);
  for (int i = 4; i >= 1; --i)
    fill_list(p4.inEvents(i), {{7, 0x90, 60 + i, 100, 1, 1.0f}});
  m4->process(m4, 64);
  EXPECT_EQ(list_events(p4.outEvents(1)), (std::vector<Ev>{{7, 0x90, 61, 100},
                                                         {7, 0x90, 62, 100},
                                                         {7, 0x90, 63, 100},
                                                         {7, 0x90, 64, 100}}));
  t_module* so = createModule<MidiAllSoundOff>("44100 1024 so");
  RecordGuard gso(so);
  TestPorts pso(so, 64);
  fill_list(pso.inEvents(1), {{0, 0x90, 60, 100}, {5, 0xB0, 120, 0}});
  so->process(so, 64);
  EXPECT_EQ(list_events(pso.outEvents(1))[1], (Ev{5, 0x80, 60, 64, 2}));
}

TEST(MidiEventModules, ChannelParametersTakeEffectAtTheNextBlock) {
  t_module* m = createModule<MidiChannelSelector>("44100 1024 sel");
  RecordGuard guard(m);
  TestPorts ports(m, 64);
  Parameter** channel = module_find_parameter_by_name(m, "Channel");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ((*channel)->getId(), 2);
  m->process(m, 64);
  EXPECT_EQ(ports.outEvents(1).count, 0u);
  EXPECT_EQ(set_float(m, 2, 5.0f), 0);
  fill_list(ports.inEvents(1), {{3, 0x94, 60, 100}, {4, 0x93, 61, 100}});
  m->process(m, 64);
  EXPECT_EQ(list_events(ports.outEvents(1)),
            (std::vector<Ev>{{0, 0xB0, 123, 0, 2}, {3, 0x90, 60, 100}}));

  t_module* c = createModule<MidiRawToCleanModule>("44100 1024 clean");
  RecordGuard guard2(c);
  TestPorts cports(c, 64);
  Parameter** omni = module_find_parameter_by_name(c, "Omni");
  ASSERT_NE(omni, nullptr);
  EXPECT_EQ((*omni)->getDisplayText(), "1");
  fill_list(cports.inEvents(1), {{0, 0x91, 60, 100}});
  c->process(c, 64);
  t_message msg{};
  msg.kind = MSG_POSITION_INT;
  msg.id = 1;
  msg.value.i = 3;
  c->set_value(c, &msg);
  cports.outEvents(1).clear();
  fill_list(cports.inEvents(1), {{1, 0x91, 64, 100}, {2, 0x92, 65, 100}});
  c->process(c, 64);
  EXPECT_EQ(list_events(cports.outEvents(1)),
            (std::vector<Ev>{{0, 0x80, 60, 64}, {2, 0x90, 65, 100}}));
}

// The velocity output says how far it holds and whether its block holds
// what it held: a block without a note-on does (its stamp stays), a block
// with one does not, nor the block after it (which holds the new velocity);
// a note-on of the velocity that sounds changes nothing. A note struck
// while one sounds shows the old velocity for 8 frames first.
TEST(MidiToCvModules, VelocityDeclaresItsRunAndWhetherItChanged) {
  ModuleRig rig(createModule<DirectMidiToCvBasicModule>("44100 1024 cv"), {1}, {3});
  MidiEventList* events = module_output_events(rig.source, 1);
  ASSERT_NE(events, nullptr);
  struct Block {
    int noteOn;    // frame of a note-on, -1 none
    int velocity;  // of the note-on
    int held;      // frames declared
    bool moved;    // the stamp moved
  } blocks[] = {{-1, 0, 256, true},  {-1, 0, 256, false}, {100, 100, 100, true},
                {-1, 0, 256, true},  {-1, 0, 256, false}, {0, 100, 256, false},
                {0, 80, 8, true},    {-1, 0, 256, true},  {-1, 0, 256, false},
                {255, 90, 256, false}, {-1, 0, 7, true},  {-1, 0, 256, true}};
  unsigned stamp = module_output_stamp(rig.module, 3);
  int n = 0;
  for (const Block& b : blocks) {
    events->clear();
    if (b.noteOn >= 0)
      events->addEvent(static_cast<uint32_t>(b.noteOn), 0x90, static_cast<uint8_t>(60 + n % 2),
                       static_cast<uint8_t>(b.velocity), 0, 0.0f);
    rig.run(256);
    EXPECT_EQ(module_output_held(rig.module, 3), b.held) << n;
    EXPECT_EQ(module_output_stamp(rig.module, 3) != stamp, b.moved) << n;
    stamp = module_output_stamp(rig.module, 3);
    ++n;
  }
}

// The pitch output says how far it holds too: a block with no note-on and
// no bend gliding holds one pitch (its stamp stays when it is the pitch that
// was there), a note-on ends the run at its frame, and a bend's glide moves
// from the frame after its own (which still shows the old bend) until it is
// over. What a block declares never reaches
// past the frames that hold the value of frame 0.
TEST(MidiToCvModules, PitchDeclaresItsRunAndWhetherItChanged) {
  ModuleRig rig(createModule<DirectMidiToCvBasicModule>("44100 1024 cv"), {1}, {2});
  MidiEventList* events = module_output_events(rig.source, 1);
  ASSERT_NE(events, nullptr);
  struct Block {
    int frame;    // of the event, -1 none
    int status;   // note-on or bend
    int held;     // frames declared (-1: no more than the block holds)
    bool moved;   // the stamp moved
  } blocks[] = {{-1, 0, 256, true},   {-1, 0, 256, false}, {100, 0x90, 100, true},
                {-1, 0, 256, true},   {-1, 0, 256, false}, {10, 0xE0, 11, true},
                {-1, 0, -1, true}};
  unsigned stamp = module_output_stamp(rig.module, 2);
  int n = 0;
  auto leading = [&] {
    const float* out = module_output_buffer(rig.module, 2);
    int k = 1;
    while (k < 256 && std::memcmp(&out[k], &out[0], sizeof(float)) == 0)
      ++k;
    return k;
  };
  for (const Block& b : blocks) {
    events->clear();
    if (b.status == 0x90)
      events->addEvent(static_cast<uint32_t>(b.frame), 0x90, 67, 100, 0, 0.0f);
    else if (b.status == 0xE0)
      events->addEvent(static_cast<uint32_t>(b.frame), 0xE0, 0, 96, 0, 0.0f);
    rig.run(256);
    const int held = module_output_held(rig.module, 2);
    if (b.held >= 0) {
      EXPECT_EQ(held, b.held) << n;
    }
    EXPECT_LE(held, leading()) << n;
    EXPECT_EQ(module_output_stamp(rig.module, 2) != stamp, b.moved) << n;
    stamp = module_output_stamp(rig.module, 2);
    ++n;
  }
  // The glide over, the bent pitch holds again.
  for (int k = 0; k < 200 && module_output_held(rig.module, 2) < 256; ++k)
    rig.run(256);
  EXPECT_EQ(module_output_held(rig.module, 2), 256);
  EXPECT_EQ(leading(), 256);
  stamp = module_output_stamp(rig.module, 2);
  rig.run(256);
  EXPECT_EQ(module_output_stamp(rig.module, 2), stamp);
}

// The gate, pitch and velocity blocks are not written where they hold what
// they held: every frame is what a module that writes every frame of blocks
// it knows nothing of gives, through note-ons, a note struck while one
// sounds, bends, note-offs and blocks without events.
TEST(MidiToCvModules, KeptBlocksAreTheBlocksWrittenAnew) {
  ModuleRig kept(createModule<DirectMidiToCvBasicModule>("44100 1024 cv"), {1}, {1, 2, 3});
  ModuleRig fresh(createModule<DirectMidiToCvBasicModule>("44100 1024 cv"), {1}, {1, 2, 3});
  struct Event {
    int block, frame, status, data1, data2;
  } events[] = {{1, 0, 0x90, 60, 100}, {3, 40, 0x90, 64, 30}, {5, 7, 0xE0, 0, 80},
                {8, 200, 0x80, 64, 0},  {9, 0, 0x90, 64, 90},  {9, 255, 0x80, 64, 0},
                {11, 0, 0xE0, 0, 64},   {14, 3, 0x90, 72, 127}};
  for (int block = 0; block < 18; ++block) {
    for (ModuleRig* rig : {&kept, &fresh}) {
      MidiEventList* list = module_output_events(rig->source, 1);
      ASSERT_NE(list, nullptr);
      list->clear();
      for (const Event& e : events)
        if (e.block == block)
          list->addEvent(static_cast<uint32_t>(e.frame), static_cast<uint8_t>(e.status),
                         static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2), 0, 0.0f);
    }
    for (int output = 1; output <= 3; ++output) {
      std::fill(fresh.out(output), fresh.out(output) + 1024, std::nanf(""));
      module_set_output_held(fresh.module, output, 0);
    }
    kept.run(256);
    fresh.run(256);
    for (int output = 1; output <= 3; ++output)
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(std::memcmp(&kept.out(output)[i], &fresh.out(output)[i], sizeof(float)), 0)
            << "block " << block << ", output " << output << ", frame " << i;
  }
}

TEST(MidiToCvModules, UserParametersDriveThePlainOnes) {
  t_module* d = createModule<DirectMidiToCvBasicModule>("44100 1024 direct");
  t_module* u = createModule<MidiToCvBasicModule>("44100 1024 user");
  RecordGuard gd(d), gu(u);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->type_id, "midi_to_cv_basic");
  EXPECT_EQ(u->n_outputs, 5);
  EXPECT_NE(d->process2, nullptr);

  // The same rate through either name gives the same oscillator step.
  kvf_srand(99);
  set_float(d, 6, 5.0f);
  kvf_srand(99);
  set_float(u, 6, 5.0f);
  auto* direct = class_module_object<DirectMidiToCvBasicModule>(d);
  auto* user = class_module_object<MidiToCvBasicModule>(u);
  EXPECT_EQ(direct->engine.phaseIncrement, user->engine.phaseIncrement);
  EXPECT_EQ(user->engine.direct(MidiToCvEngine::ID_VIBRATO_RATE).value, 5.0f);

  // The user defaults reached the plain values at creation.
  EXPECT_EQ(user->engine.direct(MidiToCvEngine::ID_VIBRATO_ON_OFF).value, 0.0f);
  EXPECT_EQ(direct->engine.direct(MidiToCvEngine::ID_VIBRATO_ON_OFF).value, 1.0f);
  EXPECT_FLOAT_EQ(user->engine.direct(MidiToCvEngine::ID_VIBRATO_DELAY).value, 0.05f);
  EXPECT_EQ(user->pitchBendRange.getDisplayText(), "5 semitones");
  t_message msg{};
  msg.kind = MSG_POSITION_INT;
  msg.id = 1;
  msg.value.i = 24;
  u->set_value(u, &msg);
  EXPECT_EQ(user->engine.direct(MidiToCvEngine::ID_PITCH_BEND_RANGE).value, 24.0f);
  EXPECT_EQ(user->pitchBendRange.getDisplayText(), "24 semitones");

  // Only the user parameters are listed, saved and loaded.
  EXPECT_EQ(u->parameters->count, 11);
  EXPECT_EQ(module_find_parameter_by_name(u, "PitchBendRange"), nullptr);
  std::ostringstream saved;
  u->save(u, saved, "");
  EXPECT_NE(saved.str().find(" pitch_bend_range 24"), std::string::npos);
  EXPECT_EQ(saved.str().find("PitchBendRange"), std::string::npos);
  t_parameter_node* ctrl = module_find_parameter_node(u, 9);
  ASSERT_NE(ctrl, nullptr);
  EXPECT_STREQ(ctrl->parameter->getName(), "vibrato_midi_ctrl");
  EXPECT_TRUE(ctrl->flags & PARAM_NO_LOAD);
  std::istringstream in("detune 1.5\nvibrato_midi_ctrl 7\n}\n");
  u->load(u, in);
  EXPECT_EQ(user->engine.direct(MidiToCvEngine::ID_DETUNE).value, 1.5f);
  EXPECT_EQ(user->engine.direct(MidiToCvEngine::ID_VIBRATO_CTRL).value, 1.0f);
}

TEST(MidiToCvModules, NoteThroughTheModuleAndTheSleepingEntry) {
  t_module* d = createModule<DirectMidiToCvBasicModule>("44100 1024 direct");
  RecordGuard gd(d);
  TestPorts ports(d, 32);
  fill_list(ports.inEvents(1), {{4, 0x90, 72, 127}});
  d->process(d, 32);
  EXPECT_EQ(ports.out(1)[3], 0.0f);
  EXPECT_EQ(ports.out(1)[4], 1.0f);
  EXPECT_EQ(ports.out(2)[4], 1.0f);
  EXPECT_EQ(ports.out(3)[4], 1.0f);
  fill_list(ports.inEvents(1), {{0, 0x80, 72, 0}});
  d->process2(d, 32);
  ports.inEvents(1).clear();
  ports.out(1).assign(32, 7.0f);
  d->process(d, 32);
  EXPECT_EQ(ports.out(1), std::vector<float>(32, 0.0f));
}

TEST(SignalModules, PitchWheelGateAndHandler) {
  t_module* w = createModule<OneSamplePitchWheelSource>("44100 1024 wheel");
  RecordGuard gw(w);
  TestPorts wp(w, 64);
  set_float(w, 1, 2.0f);
  fill_list(wp.inEvents(1), {{0, 0xE0, 0, 0}});
  w->process(w, 64);
  EXPECT_EQ(wp.out(1)[0], -2.0f / 12.0f);
  w->reset(w);
  wp.inEvents(1).clear();
  w->process(w, 64);
  EXPECT_EQ(wp.out(1)[0], 0.0f);
  EXPECT_NE(w->process2, nullptr);

  t_module* g = createModule<RepeatingGateSignal>("44100 1024 gate");
  RecordGuard gg(g);
  TestPorts gp(g, 1024);
  gp.out(1).assign(1024, 5.0f);
  g->process(g, 256);
  g->process2(g, 512);
  EXPECT_EQ(gp.out(1)[0], 1.0f);
  for (int i = 1; i < 512; ++i)
    ASSERT_EQ(gp.out(1)[i], 0.0f) << i;
  EXPECT_EQ(gp.out(1)[512], 5.0f);

  t_module* h = createModule<CordwellPitchWheelHandler>("44100 1024 handler");
  RecordGuard gh(h);
  EXPECT_EQ(class_module_object<CordwellPitchWheelHandler>(h)->logic.length, 4410);
  TestPorts hp(h, 8);
  hp.in(1).assign(8, 0.5f);
  hp.in(2).assign(8, 0.25f);
  h->process(h, 8);
  EXPECT_EQ(hp.out(1)[0], 0.5f);
  EXPECT_EQ(hp.out(2)[0], 0.25f);
  EXPECT_EQ(hp.out(3)[0], 1.0f);
  EXPECT_LT(hp.out(3)[7], 1.0f);
  h->reset(h);
  EXPECT_EQ(class_module_object<CordwellPitchWheelHandler>(h)->logic.mix, 0.0f);
}

} // namespace
