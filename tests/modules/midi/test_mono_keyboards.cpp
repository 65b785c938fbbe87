// The monophonic keyboards and the controller modules: MIDI scenarios in,
// samples out, in one table; then their messages, state text, channels and
// bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_report.h"
#include "modules/midi/midi_controllers.h"
#include "modules/midi/mono_keyboards.h"
#include "tests/modules/midi/key_rig.h"

namespace {

struct Expect {
  int output;
  int frame;
  float value;
  float tolerance; // 0: exact
};

struct Scenario {
  const char* name;
  std::function<t_module*()> make;
  std::vector<std::pair<int, int>> messages; // (id, position) before playing
  std::vector<Ev> events;
  std::vector<int> blocks;
  std::vector<Expect> expect;
};

const float kThird = 4 * 0.083333336f;              // note 64
const float kFullBend = 8191 * 0.0001220703125f;     // 0.99987793

TEST(MonoKeyboardScenarios, MidiInSamplesOut) {
  const auto keyboard = [] { return create_keyboard("44100 1 1 0 kb"); };
  const auto vkeyboard = [] { return create_vkeyboard("44100 1 1 0 kb"); };
  const float curve127 = std::pow(0.5f, 1.984375f);
  const Scenario scenarios[] = {
      {"a new highest note opens the gate after 16 frames",
       keyboard,
       {},
       {{10, 0x90, 60, 100}, {100, 0x90, 64, 100}, {200, 0x80, 64, 0}, {300, 0x80, 60, 0}},
       {1024},
       {{1, 9, 0, 0}, {1, 10, 0, 0}, {2, 10, 0, 0}, {1, 25, 0, 0}, {1, 26, 1, 0},
        {2, 100, kThird, 0}, {1, 100, 0, 0}, {1, 115, 0, 0}, {1, 116, 1, 0},
        {2, 200, 0, 0}, {1, 215, 0, 0}, {1, 216, 1, 0},
        {1, 299, 1, 0}, {1, 300, 0, 0}, {2, 300, 0, 0}}},
      {"a lower note under a held one: no gap",
       keyboard,
       {},
       {{0, 0x90, 64, 100}, {50, 0x90, 60, 100}, {80, 0x80, 60, 0}},
       {256},
       {{1, 50, 1, 0}, {2, 50, kThird, 0}, {1, 80, 1, 0}, {2, 90, kThird, 0}}},
      {"note 0 is an empty slot",
       keyboard,
       {},
       {{0, 0x90, 0, 100}},
       {128},
       {{1, 30, 0, 0}, {2, 30, 0, 0}}},
      {"one note in two slots stays held after one note-off",
       keyboard,
       {},
       {{0, 0x90, 60, 100}, {10, 0x90, 60, 100}, {50, 0x80, 60, 0}, {70, 0x80, 60, 0}},
       {128},
       {{1, 60, 1, 0}, {1, 70, 0, 0}}},
      {"stretch 127 at note 72",
       keyboard,
       {{2, 127}},
       {{0, 0x90, 72, 100}},
       {64},
       {{2, 20, 1.0196875f, 1e-6f}}},
      {"stretch 0 at note 72",
       keyboard,
       {{2, 0}},
       {{0, 0x90, 72, 100}},
       {64},
       {{2, 20, 0.98f, 1e-6f}}},
      {"the wheel reaches full bend on the 500th frame",
       keyboard,
       {},
       {{0, 0xE0, 0x7F, 0x7F}},
       {1024},
       {{2, 0, 0, 0}, {2, 250, kFullBend * 0.5f, 1e-5f}, {2, 499, kFullBend / 500 * 499, 1e-5f},
        {2, 500, kFullBend, 0}, {2, 1000, kFullBend, 0}}},
      {"controller 123 closes the gate for its whole block",
       keyboard,
       {},
       {{0, 0x90, 60, 100}, {1524, 0xB0, 123, 0}, {1724, 0x90, 64, 100}},
       {1024, 1024, 1024},
       {{1, 1023, 1, 0}, {1, 1024, 0, 0}, {1, 1800, 0, 0}, {2, 1730, kThird, 0},
        {1, 2047, 0, 0}, {1, 2048, 0, 0}}},
      {"vkeyboard: velocity 64 with curve 64",
       vkeyboard,
       {{4, 64}},
       {{0, 0x90, 60, 64}},
       {64},
       {{3, 0, 0.5f, 0}, {3, 63, 0.5f, 0}}},
      {"vkeyboard: velocity 64 with curve 127",
       vkeyboard,
       {{4, 127}},
       {{0, 0x90, 60, 64}, {30, 0x80, 60, 0}},
       {64},
       {{3, 5, curve127, 0}, {3, 40, curve127, 0}}},
      {"channel 1 under the old handling follows the context (omni)",
       [] { return create_keyboard("44100 0 1 1 kb"); },
       {},
       {{0, 0x93, 60, 100}},
       {64},
       {{1, 20, 1, 0}}},
      {"channel 1 under the new handling hears channel 1 only",
       [] { return create_keyboard("44100 1 1 1 kb"); },
       {},
       {{0, 0x93, 60, 100}, {40, 0x90, 64, 100}},
       {64},
       {{1, 20, 0, 0}, {1, 60, 1, 0}}},
      // Controllers.
      {"pitch wheel: exactly 1.0 at frame 881",
       [] { return create_pitch_wheel("44100 1 0 pw"); },
       {},
       {{0, 0xE0, 0x7F, 0x7F}},
       {1024},
       {{1, 0, 1.0f / 882, 1e-6f}, {1, 440, 441.0f / 882, 1e-5f}, {1, 880, 881.0f / 882, 1e-5f},
        {1, 881, 1.0f, 0}}},
      {"pitch wheel: raw 0 gives -1",
       [] { return create_pitch_wheel("44100 1 0 pw"); },
       {},
       {{0, 0xE0, 0, 0}},
       {1024},
       {{1, 881, -1.0f, 0}}},
      {"mod wheel 64 settles at 64/127",
       [] { return create_mod_wheel("44100 1 0 mw"); },
       {},
       {{0, 0xB0, 1, 64}},
       {2048},
       {{1, 0, 0, 0}, {1, 1, 0.50393701f / 1000, 1e-7f}, {1, 1000, 0.50393701f, 0}}},
      {"mod wheel: a ramp abandoned for a new one",
       [] { return create_mod_wheel("44100 1 0 mw"); },
       {},
       {{0, 0xB0, 1, 127}, {500, 0xB0, 1, 0}},
       {500, 1524},
       {{1, 499, 0.499f, 1e-5f}, {1, 500, 0.499f, 1e-5f}, {1, 1000, 0.2495f, 1e-5f},
        {1, 1500, 0.0f, 0}}},
      {"after touch and breath read their own values",
       [] { return create_after_touch("44100 1 0 at"); },
       {},
       {{0, 0xD0, 127, 0}, {0, 0xB0, 2, 64}},
       {1024},
       {{1, 1000, 1.0f, 1e-6f}}},
      {"breath",
       [] { return create_breath_ctrl("44100 1 0 br"); },
       {},
       {{0, 0xD0, 127, 0}, {0, 0xB0, 2, 127}},
       {1024},
       {{1, 1000, 1.0f, 1e-6f}}},
      {"damper at 63 stays off",
       [] { return create_damper("44100 1 0 dp"); },
       {},
       {{500, 0xB0, 64, 63}},
       {1024},
       {{1, 0, 0, 0}, {1, 1023, 0, 0}}},
      {"damper at 64 is on from the block's first frame",
       [] { return create_damper("44100 1 0 dp"); },
       {},
       {{500, 0xB0, 64, 64}},
       {1024},
       {{1, 0, 1, 0}, {1, 1023, 1, 0}}},
      {"omni: every channel's wheel moves a channel-0 module",
       [] { return create_mod_wheel("44100 1 0 mw"); },
       {},
       {{0, 0xB5, 1, 127}},
       {1024},
       {{1, 1000, 1.0f, 1e-6f}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    t_module* m = s.make();
    ASSERT_NE(m, nullptr);
    KeyRig rig(m);
    for (const auto& msg : s.messages)
      set_int(m, msg.first, msg.second);
    rig.play(s.events, s.blocks);
    for (const Expect& e : s.expect) {
      if (e.tolerance == 0)
        EXPECT_EQ(rig.at(e.output, e.frame), e.value) << "output " << e.output << " frame " << e.frame;
      else
        EXPECT_NEAR(rig.at(e.output, e.frame), e.value, e.tolerance)
            << "output " << e.output << " frame " << e.frame;
    }
  }
}

TEST(MonoKeyboardScenarios, TickTakesOneFrame) {
  KeyRig rig(create_mod_wheel("44100 1 0 mw"));
  midi_context_clear(&rig.context);
  const t_midi_message msg{0, 0xB0, 1, 127, 0};
  midi_context_dispatch(&rig.context, &msg, nullptr);
  rig.module->control(rig.module, CTRL_MIDI_IN, &rig.context, 0);
  rig.module->tick(rig.module);
  EXPECT_EQ(rig.ports.out(1)[0], 0.0f); // the call that takes the change
  rig.module->tick(rig.module);
  EXPECT_NEAR(rig.ports.out(1)[0], 0.001f, 1e-6f);
}

TEST(MonoKeyboardScenarios, WithoutContextTheOutputsStay) {
  KeyRig kb(create_vkeyboard("44100 1 1 0 kb"), false);
  kb.ports.out(2).assign(4096, 5.0f);
  kb.play({{0, 0x90, 60, 100}}, {64});
  EXPECT_EQ(kb.at(1, 20), 0.0f);
  EXPECT_EQ(kb.at(2, 20), 0.0f); // bend + pitch as they were: nothing played

  KeyRig wheel(create_pitch_wheel("44100 1 0 pw"), false);
  wheel.play({{0, 0xE0, 0x7F, 0x7F}}, {64});
  EXPECT_EQ(wheel.at(1, 63), 0.0f);
  KeyRig damper(create_damper("44100 1 0 dp"), false);
  damper.ports.out(1).assign(4096, 0.25f);
  damper.play({{0, 0xB0, 64, 127}}, {64});
  EXPECT_EQ(damper.at(1, 0), 0.25f);
}

TEST(MonoKeyboardMessages, PositionsValuesAndReadBack) {
  t_module* m = create_vkeyboard("44100 1 1 0 kb");
  RecordGuard guard(m);
  for (int x = 0; x <= 127; ++x) {
    for (int id = 2; id <= 4; ++id) {
      set_int(m, id, x);
      t_message out{};
      ASSERT_EQ(m->get_value(m, id, &out), 0);
      EXPECT_EQ(out.value.i, x) << "id " << id;
      EXPECT_EQ(out.kind, MSG_POSITION_INT);
    }
  }
  t_message out{};
  EXPECT_EQ(m->get_value(m, 1, &out), 1);
  EXPECT_EQ(out.id, 1);
  t_keyboard* k = reinterpret_cast<t_keyboard*>(m);
  set_int(m, 3, 127);
  EXPECT_NEAR(k->knobs.error, 0.02f, 1e-7f);
  // Other kinds and NaN change nothing; far-out positions hold at the ends.
  const float before = k->knobs.stretch;
  t_message odd{};
  odd.kind = 7;
  odd.id = 2;
  odd.value.f = 3.0f;
  m->set_value(m, &odd);
  odd.kind = MSG_POSITION_FLOAT;
  odd.value.f = std::nanf("");
  m->set_value(m, &odd);
  EXPECT_EQ(k->knobs.stretch, before);
  odd.value.f = 1e30f;
  m->set_value(m, &odd);
  EXPECT_EQ(k->knobs.stretch, 1.0f + 63 * 0.0003125f);
  // Id 1 sets the frame counter from the message's integer.
  set_int(m, 1, 777);
  EXPECT_EQ(k->channel.frame_position, 777u);
}

TEST(MonoKeyboardState, RoundTripAndBadText) {
  t_module* m = create_vkeyboard("44100 1 1 0 kb");
  RecordGuard guard(m);
  set_int(m, 2, 100);
  set_int(m, 3, 33);
  set_int(m, 4, 90);
  std::ostringstream first;
  m->save(m, first, "  ");
  EXPECT_EQ(first.str().substr(0, 21), "   stretch           ");
  EXPECT_NE(first.str().find("   velocity_curve    1.40625\n"), std::string::npos);

  t_module* copy = create_vkeyboard("44100 1 1 0 kb2");
  RecordGuard copyGuard(copy);
  std::istringstream in(first.str() + "}\n");
  copy->load(copy, in);
  std::ostringstream second;
  copy->save(copy, second, "  ");
  EXPECT_EQ(second.str(), first.str());

  const std::string bad[] = {
      "stretch nan error inf velocity_curve 1e39 }",
      "unknown 3 stretch",
      "stretch garbage }",
      "",
  };
  for (const std::string& text : bad) {
    std::istringstream b(text);
    copy->load(copy, b);
    std::ostringstream again;
    copy->save(copy, again, "  ");
    EXPECT_EQ(again.str(), first.str()) << text;
  }
  std::istringstream huge("stretch 1e30 error -5 }");
  copy->load(copy, huge);
  t_message out{};
  copy->get_value(copy, 2, &out);
  EXPECT_EQ(out.value.i, 127);
  copy->get_value(copy, 3, &out);
  EXPECT_EQ(out.value.i, 0);
}

TEST(MonoKeyboardChannels, SetAndGetChannel) {
  KeyRig rig(create_keyboard("44100 1 1 3 kb"));
  t_module* m = rig.module;
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 3);
  rig.play({}, {16});
  EXPECT_EQ(m->get_midi_channel(m), 3);
  EXPECT_EQ(rig.context.use_counts[2], 1);
  EXPECT_EQ(m->set_midi_channel(m, 5), 0);
  EXPECT_EQ(m->get_midi_channel(m), 5);
  EXPECT_EQ(rig.context.use_counts[2], 0);
  EXPECT_EQ(rig.context.use_counts[4], 1);
  // Outside 1..17: nothing changes.
  m->set_midi_channel(m, 0);
  m->set_midi_channel(m, 18);
  m->set_midi_channel(m, -3);
  EXPECT_EQ(m->get_midi_channel(m), 5);
  EXPECT_EQ(rig.context.use_counts[4], 1);
  // Without a context only the channel is stored.
  t_module* lone = create_mod_wheel("44100 1 2 mw");
  RecordGuard guard(lone);
  EXPECT_EQ(lone->set_midi_channel(lone, 9), 0);
  EXPECT_EQ(lone->get_midi_channel(lone), 9);
  EXPECT_EQ(lone->query(lone, CTRL_MIDI_IN), 9);
  // A module following the context's channel takes summary 16 in omni mode.
  // Moved to another channel, it gives back the use the synth took for it
  // (index 0), not the context's own use of 16.
  KeyRig follow(create_damper("44100 1 0 dp"));
  follow.play({}, {16});
  EXPECT_EQ(follow.module->get_midi_channel(follow.module), 17);
  EXPECT_EQ(follow.context.use_counts[0], 2);
  follow.module->set_midi_channel(follow.module, 4);
  EXPECT_EQ(follow.context.use_counts[0], 1);
  EXPECT_EQ(follow.context.use_counts[16], 1);
  EXPECT_NE(follow.context.states[16], nullptr);
  EXPECT_EQ(follow.context.use_counts[3], 1);
  follow.play({{16, 0xB3, 64, 127}}, {16});
  EXPECT_EQ(follow.at(1, 20), 1.0f);
}

TEST(MonoKeyboardCreation, BadLinesMakeNothing) {
  const struct {
    t_module* (*create)(const char*);
    const char* line;
  } bad[] = {
      {create_keyboard, ""},
      {create_keyboard, "44100 1 1 0"},
      {create_keyboard, "44100 1 x 0 kb"},
      {create_keyboard, "44100 1 nan 0 kb"},
      {create_vkeyboard, "44100 1 1 17 kb"},
      {create_vkeyboard, "44100 1 1 -1 kb"},
      {create_mod_wheel, "44100 1"},
      {create_pitch_wheel, "44100 1 0"},
      {create_damper, "garbage"},
      {create_after_touch, "44100 1 99 at"},
      {create_breath_ctrl, nullptr},
  };
  for (const auto& b : bad) {
    module_diagnostic_clear();
    EXPECT_EQ(b.create(b.line), nullptr) << (b.line ? b.line : "(null)");
    EXPECT_STRNE(module_diagnostic_text(), "");
  }
  // Type ids: every record carries the id it is created under.
  const struct {
    t_module* (*create)(const char*);
    const char* id;
  } ids[] = {{create_mod_wheel, "mod_wheel"},     {create_breath_ctrl, "breath_ctrl"},
             {create_pitch_wheel, "pitch_wheel"}, {create_after_touch, "after_touch"},
             {create_damper, "damper"}};
  for (const auto& i : ids) {
    t_module* m = i.create("0 1 0 name");
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, i.id);
    EXPECT_EQ(m->n_inputs, 0);
    EXPECT_EQ(m->n_outputs, 1);
  }
  // A rate too low for 20 ms still ramps over at least one frame.
  KeyRig slow(create_pitch_wheel("10 1 0 pw"));
  slow.play({{0, 0xE0, 0x7F, 0x7F}}, {4});
  EXPECT_EQ(slow.at(1, 0), 1.0f);
}

}  // namespace
