// The polyphonic keyboards "polykey" and "polyvkey": voices, gates, the
// wheel's per-call ramp, all-notes-off, idle skipping, messages, state and
// bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_report.h"
#include "modular/time_saver.h"
#include "modules/midi/itpolyvkey.h"
#include "modules/midi/midi_controllers.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "tests/modules/midi/key_rig.h"

namespace {

// Output of voice v: 0 gate, 1 pitch, 2 velocity (1-based output index).
int out_of(const t_module* m, int v, int which) {
  const int per = m->n_outputs == 3 * reinterpret_cast<const t_polykey*>(m)->voices ? 3 : 2;
  return v * per + which + 1;
}

TEST(PolyKeyboard, StealingTheOldestVoiceLeavesTheOtherAlone) {
  KeyRig rig(create_polykey("44100 1 1 0 2 pk"));
  t_module* m = rig.module;
  ASSERT_EQ(m->n_outputs, 4);
  rig.play({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {1034, 0x90, 67, 100}}, {1024, 1024}, 256);
  const int g0 = out_of(m, 0, 0), p0 = out_of(m, 0, 1), g1 = out_of(m, 1, 0), p1 = out_of(m, 1, 1);
  EXPECT_EQ(rig.at(g0, 1033), 1.0f);
  EXPECT_EQ(rig.at(p0, 1033), 0.0f);
  EXPECT_EQ(rig.at(p0, 1034), 0.58333337f);
  for (int i = 1034; i < 1050; ++i)
    ASSERT_EQ(rig.at(g0, i), 0.0f) << i;
  EXPECT_EQ(rig.at(g0, 1050), 1.0f);
  for (int i = 16; i < 2048; ++i) {
    ASSERT_EQ(rig.at(g1, i), 1.0f) << i;
    ASSERT_EQ(rig.at(p1, i), 4 * kSemitone) << i;
  }
}

TEST(PolyKeyboard, OnAndOffInOneCallNeverOpensTheGate) {
  KeyRig rig(create_polyvkey("44100 1 1 0 2 pk"));
  rig.play({{10, 0x90, 72, 127}, {20, 0x80, 72, 0}}, {64});
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(rig.at(1, i), 0.0f) << i;
  EXPECT_EQ(rig.at(2, 9), 0.0f);
  EXPECT_EQ(rig.at(2, 10), 12 * kSemitone);
  EXPECT_EQ(rig.at(2, 63), 12 * kSemitone);
  EXPECT_EQ(rig.at(3, 10), 0.9921875f); // velocity 127, curve 1
}

TEST(PolyKeyboard, ReStruckNoteReturnsToItsVoice) {
  KeyRig rig(create_polykey("44100 1 1 0 3 pk"));
  t_module* m = rig.module;
  rig.play({{0, 0x90, 60, 100}, {0, 0x90, 62, 100}, {0, 0x90, 64, 100}, {100, 0x80, 62, 0},
            {200, 0x90, 62, 100}},
           {256});
  EXPECT_EQ(rig.at(out_of(m, 1, 1), 250), 2 * kSemitone);
  EXPECT_EQ(rig.at(out_of(m, 1, 0), 230), 1.0f);
}

TEST(PolyKeyboard, WheelRampRestartsEveryCall) {
  KeyRig rig(create_polykey("44100 1 1 0 2 pk"));
  std::vector<Ev> events = {{0, 0xE0, 0x7F, 0x7F}};
  rig.play(events, {64, 64, 64}, 64);
  // The ramp restarts at each call: per call of 64 frames, 64/800 of what is
  // left of the way to the wheel's target.
  const double t = 8191.0 / 8192.0;
  const double after1 = t * 64.0 / 800.0;
  const double after2 = after1 + (t - after1) * 64.0 / 800.0;
  EXPECT_NEAR(rig.at(2, 64), after1, 5e-7);
  EXPECT_NEAR(rig.at(2, 128), after2, 5e-7);
  EXPECT_NEAR(rig.at(2, 64), 0.0799902, 1e-6);
  EXPECT_NEAR(rig.at(2, 128), 0.1535815, 1e-6);
  EXPECT_EQ(rig.at(4, 64), rig.at(2, 64)); // every voice bends together

  // Back at the centre the bend decays call by call until the stage stops
  // and the pitch is the note's own again.
  KeyRig back(create_polykey("44100 1 1 0 2 pk"));
  back.play({{0, 0x90, 60, 100}, {0, 0xE0, 0x7F, 0x7F}, {1024, 0xE0, 0, 0x40}},
            std::vector<int>(600, 1024) , 64);
  EXPECT_GT(back.at(2, 1023), 0.5f);
  EXPECT_EQ(back.at(2, 600 * 1024 - 1), 0.0f);
  EXPECT_FALSE(poly_bend_wanted(reinterpret_cast<t_polykey*>(back.module)->bend, 8192));
}

TEST(PolyKeyboard, AllNotesOffClosesEveryGateAndReleasesTheVoices) {
  KeyRig rig(create_polykey("44100 1 1 0 2 pk"));
  t_module* m = rig.module;
  rig.play({{0, 0x90, 60, 100}, {10, 0x90, 64, 100}, {1524, 0xB0, 123, 0}, {1624, 0x90, 67, 90}},
           {1024, 1024});
  EXPECT_EQ(rig.at(out_of(m, 0, 0), 1023), 1.0f);
  EXPECT_EQ(rig.at(out_of(m, 0, 0), 1024), 0.0f);
  EXPECT_EQ(rig.at(out_of(m, 1, 0), 1024), 0.0f);
  // Released by the mark, the voices are reused by age: 67 takes voice 0.
  EXPECT_EQ(rig.at(out_of(m, 0, 1), 1624), 7 * kSemitone);
  EXPECT_EQ(rig.at(out_of(m, 0, 0), 1640), 1.0f);
  EXPECT_EQ(rig.at(out_of(m, 1, 0), 1640), 0.0f);

  // reset does the same at the next call.
  KeyRig reset(create_polykey("44100 1 1 0 2 pk"));
  reset.play({{0, 0x90, 60, 100}}, {64});
  reset.module->reset(reset.module);
  reset.play({}, {64});
  EXPECT_EQ(reset.at(1, 63), 1.0f);
  EXPECT_EQ(reset.at(1, 64), 0.0f);
}

TEST(PolyKeyboard, NoteOnsWakeTheirVoicesTimeSaverNodes) {
  KeyRig rig(create_polyvkey("44100 1 1 0 4 pk"));
  t_time_saver_group group{};
  time_saver_group_init(&group, 4, 100, 0.001f);
  EXPECT_EQ(rig.module->query(rig.module, CTRL_POLY_CPU_TIME_SAVER), 0);
  EXPECT_EQ(rig.module->control(rig.module, CTRL_POLY_CPU_TIME_SAVER, &group), 1);
  rig.play({{0, 0x90, 60, 100}, {5, 0x90, 62, 100}}, {64});
  EXPECT_TRUE(group.states[0].active);
  EXPECT_TRUE(group.states[1].active);
  EXPECT_FALSE(group.states[2].active);
  time_saver_group_free(&group);
}

TEST(PolyKeyboard, WithoutContextSilent) {
  KeyRig rig(create_polyvkey("44100 1 1 0 2 pk"), false);
  rig.ports.out(2).assign(4096, 3.0f);
  rig.play({{0, 0x90, 60, 100}}, {64});
  for (int o = 1; o <= 6; ++o)
    EXPECT_EQ(rig.at(o, 10), 0.0f) << o;
}

TEST(PolyKeyboard, IdleSkippingEqualsRewriting) {
  expect_skipping_changes_nothing<t_polykey>([] { return create_polyvkey("44100 1 1 0 3 pk"); },
                                             [](t_module*) {});
  expect_skipping_changes_nothing<t_polykey>([] { return create_polykey("44100 1 1 0 2 pk"); },
                                             [](t_module*) {});
}

TEST(PolyKeyboard, MessagesAndReadBack) {
  t_module* m = create_polyvkey("44100 1 1 0 2 pk");
  RecordGuard guard(m);
  for (int x = 0; x <= 127; ++x)
    for (int id = 2; id <= 4; ++id) {
      set_int(m, id, x);
      t_message out{};
      ASSERT_EQ(m->get_value(m, id, &out), 0);
      EXPECT_EQ(out.value.i, x) << "id " << id;
    }
  t_polykey* k = reinterpret_cast<t_polykey*>(m);
  set_int(m, 3, 127);
  EXPECT_NEAR(k->knobs.error, 0.02f, 1e-7f);
  t_message out{};
  EXPECT_EQ(m->get_value(m, 7, &out), 1);
  t_module* pk = create_polykey("44100 1 1 0 2 pk");
  RecordGuard guard2(pk);
  EXPECT_EQ(pk->get_value(pk, 4, &out), 1); // no velocity on polykey
}

TEST(PolyKeyboard, StateRoundTripAndBadText) {
  t_module* m = create_polyvkey("44100 1 1 0 2 pk");
  RecordGuard guard(m);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  m->save_flag = 1;
  set_int(m, 2, 11);
  set_int(m, 3, 99);
  set_int(m, 4, 3);
  std::ostringstream first;
  m->save(m, first, "");
  EXPECT_EQ(first.str().substr(0, 19), " stretch           ");
  std::istringstream in(first.str() + "}");
  t_module* copy = create_polyvkey("44100 1 1 0 2 pk2");
  RecordGuard guard2(copy);
  copy->gui_writer = &writer;
  copy->save_flag = 1;
  writer.count = 0;
  copy->load(copy, in);
  // The loaded parameters are reported to the GUI.
  ASSERT_EQ(writer.count, 3u);
  EXPECT_EQ(writer.entries[0].id, 2);
  EXPECT_EQ(writer.entries[0].value, 11.0f);
  std::ostringstream second;
  copy->save(copy, second, "");
  EXPECT_EQ(second.str(), first.str());
  for (const char* text : {"stretch inf error nan }", "error", "velocity_curve 1e300 }",
                           "x y z"}) {
    std::istringstream b(text);
    copy->load(copy, b);
    t_message out{};
    copy->get_value(copy, 2, &out);
    EXPECT_EQ(out.value.i, 11) << text;
  }
}

TEST(PolyKeyboard, EveryKeyboardsStateReadsBackAsWritten) {
  const struct {
    t_module* (*create)(const char*);
    const char* line;
    std::vector<int> ids;
  } types[] = {
      {create_keyboard, "44100 1 1 0 k", {2, 3}},
      {create_vkeyboard, "44100 1 1 0 k", {2, 3, 4}},
      {create_polykey, "44100 1 1 0 2 k", {2, 3}},
      {create_polyvkey, "44100 1 1 0 2 k", {2, 3, 4}},
      {create_itpolyvkey, "44100 1 1 0 2 k", {10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40}},
  };
  for (const auto& t : types) {
    t_module* m = t.create(t.line);
    t_module* copy = t.create(t.line);
    RecordGuard g1(m), g2(copy);
    for (size_t k = 0; k < t.ids.size(); ++k)
      set_int(m, t.ids[k], static_cast<int>(17 + 29 * k) % 128);
    std::ostringstream first, second;
    m->save(m, first, "    ");
    std::istringstream in(first.str() + "}");
    copy->load(copy, in);
    copy->save(copy, second, "    ");
    EXPECT_EQ(second.str(), first.str()) << m->type_id;
  }
}

TEST(PolyKeyboard, CreationLines) {
  const struct {
    const char* line;
    int outputs; // 0: refused
  } cases[] = {
      {"44100 1 1 0 4 pk", 12},  {"44100 1 1 0 1 pk", 3},     {"44100 1 1 0 40 pk", 96},
      {"44100 1 1 0 0 pk", 0},   {"44100 1 1 0 -2 pk", 0},    {"44100 1 1 0 pk", 0},
      {"44100 1 1 0 4", 0},      {"44100 1 1 17 4 pk", 0},    {"", 0},
  };
  for (const auto& c : cases) {
    module_diagnostic_clear();
    t_module* m = create_polyvkey(c.line);
    RecordGuard guard(m);
    if (c.outputs == 0) {
      EXPECT_EQ(m, nullptr) << c.line;
      EXPECT_STRNE(module_diagnostic_text(), "") << c.line;
    } else {
      ASSERT_NE(m, nullptr) << c.line;
      EXPECT_EQ(m->n_outputs, c.outputs) << c.line;
      EXPECT_EQ(m->n_inputs, 0);
      EXPECT_STREQ(m->type_id, "polyvkey");
    }
  }
  t_module* pk = create_polykey("44100 1 1 0 3 pk");
  RecordGuard guard(pk);
  EXPECT_EQ(pk->n_outputs, 6);
  EXPECT_STREQ(pk->type_id, "polykey");
  // An absurd rate makes long glides, never an overflow.
  KeyRig fast(create_itpolyvkey("1e30 1 1 0 2 it"));
  std::istringstream state("tuning_on_off 1 vibrato_on_off 1 vibrato_delay 5000 }");
  fast.module->load(fast.module, state);
  fast.play({{0, 0x90, 60, 100}, {10, 0x90, 67, 100}}, {256});
  EXPECT_EQ(fast.at(5, 255), 7 * kSemitone);
  KeyRig wheel(create_pitch_wheel("1e30 1 0 pw"));
  wheel.play({{0, 0xE0, 0x7F, 0x7F}}, {16});
  EXPECT_GT(wheel.at(1, 15), 0.0f);
}

}  // namespace
