#include <gtest/gtest.h>

#include "modular/parameter_list.h"
#include "modular/time_saver.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/midi/polyphony_manager.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

TEST(PolyphonyManagerModule, ParametersPortsAndVoiceStreams) {
  t_module* m = createModule<MidiPolyphonyManagerModule>("44100 1024 poly");
  RecordGuard guard(m);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->n_outputs, 128);
  EXPECT_TRUE(m->inputs[0]->is_event);
  EXPECT_TRUE(m->outputs[127]->is_event);
  EXPECT_EQ(m->query(m, CTRL_POLY_CPU_TIME_SAVER), 1);
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 0);
  // "voice_allocation_type" first, then "polyphony".
  ASSERT_EQ(m->parameters->count, 2);
  EXPECT_STREQ(m->parameters->first->parameter->getName(), "voice_allocation_type");
  EXPECT_EQ(m->parameters->first->parameter->getDisplayText(), "Smart");
  EXPECT_EQ(m->parameters->last->parameter->getValue(), 8.0f);

  TestPorts ports(m, 64);
  fill_list(ports.inEvents(1), {{0, 0x90, 60, 100}, {1, 0x90, 64, 100}, {2, 0xE0, 0, 70}});
  m->process(m, 64);
  EXPECT_EQ(list_events(ports.outEvents(1)),
            (std::vector<Ev>{{0, 0x90, 60, 100}, {2, 0xE0, 0, 70}}));
  EXPECT_EQ(list_events(ports.outEvents(2)),
            (std::vector<Ev>{{1, 0x90, 64, 100}, {2, 0xE0, 0, 70}}));
  EXPECT_EQ(list_events(ports.outEvents(9)), (std::vector<Ev>{}));
  EXPECT_EQ(ports.outEvents(8).count, 1u);

  // A polyphony message silences the voices at frame 0 of the next block.
  t_message msg{};
  msg.kind = MSG_VALUE;
  msg.id = 1;
  msg.value.f = 1.0f;
  EXPECT_EQ(m->set_value(m, &msg), 0);
  for (int v = 1; v <= 8; ++v)
    ports.outEvents(v).clear();
  fill_list(ports.inEvents(1), {{5, 0x90, 67, 90}});
  m->process(m, 64);
  EXPECT_EQ(list_events(ports.outEvents(1)),
            (std::vector<Ev>{{0, 0x80, 60, 64}, {5, 0x90, 67, 90}}));
  EXPECT_EQ(list_events(ports.outEvents(2)), (std::vector<Ev>{{0, 0x80, 64, 64}}));
}

TEST(PolyphonyManagerModule, NoteOnsWakeTheirVoicesTimeSaverNodes) {
  t_module* m = createModule<MidiPolyphonyManagerModule>("44100 1024 poly");
  RecordGuard guard(m);
  TestPorts ports(m, 64);

  // Four voice nodes under a group whose own node sits in a mono group.
  t_time_saver_group voices{}, mono{};
  time_saver_group_init(&voices, 4, 100, 0.001f);
  time_saver_group_init(&mono, 1, 500, 0.001f);
  voices.chained = &mono.states[0];
  EXPECT_EQ(m->control(m, CTRL_POLY_CPU_TIME_SAVER, &voices), 1);

  fill_list(ports.inEvents(1), {{0, 0x90, 60, 100}, {1, 0x90, 62, 100}});
  m->process(m, 64);
  EXPECT_TRUE(voices.states[0].active);
  EXPECT_TRUE(voices.states[1].active);
  EXPECT_FALSE(voices.states[2].active);
  EXPECT_EQ(voices.states[0].countdown, 100);
  EXPECT_EQ(voices.activeCount, 2);
  EXPECT_TRUE(mono.states[0].active);
  EXPECT_EQ(mono.states[0].countdown, 500);
  EXPECT_EQ(mono.activeCount, 1);

  // A node still active is only re-armed; voices beyond the block are skipped.
  voices.states[0].countdown = 3;
  mono.states[0].countdown = 7;
  fill_list(ports.inEvents(1), {{0, 0x80, 60, 0}, {2, 0x90, 60, 100}});
  m->process(m, 64);
  EXPECT_EQ(voices.states[0].countdown, 100);
  EXPECT_EQ(voices.activeCount, 2);
  EXPECT_EQ(mono.states[0].countdown, 7);

  auto* object = class_module_object<MidiPolyphonyManagerModule>(m);
  object->activateVoice(4);
  object->activateVoice(-1);
  EXPECT_EQ(voices.activeCount, 2);

  time_saver_group_free(&voices);
  time_saver_group_free(&mono);
}

} // namespace
