// The noise damper: lift and drop impulses by trigger, sustain gate, balance
// and the MIDI damper pedal read from a real MIDI context; its MIDI channel
// queries, state text and posts.
#include "modules/instruments/exciters/noise_damper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/post_order.h"
#include "tests/support/test_messages.h"

namespace {

struct DamperRig {
  DamperRig() : rig(create_noise_damper("44100 1024 500 1 d")) {}
  t_noise_damper* d() { return reinterpret_cast<t_noise_damper*>(rig.module); }
  void send(int id, float value) {
    t_message m = test_message(MSG_POSITION_INT, id, value);
    rig.module->set_value(rig.module, &m);
  }
  // Runs frames [0, n) with the trigger and the sustain gate given per frame;
  // answers the output energy over each window of `window` frames.
  std::vector<double> run(const std::vector<float>& trig, const std::vector<float>& sustain, int window) {
    std::vector<double> energy(trig.size() / window, 0.0);
    for (size_t at = 0; at < trig.size(); at += 1024) {
      for (size_t i = 0; i < 1024; ++i) {
        rig.in(1)[i] = at + i < trig.size() ? trig[at + i] : 0.0f;
        rig.in(2)[i] = at + i < sustain.size() ? sustain[at + i] : 0.0f;
      }
      rig.run(1024);
      for (size_t i = 0; i < 1024 && at + i < trig.size(); ++i)
        energy[(at + i) / window] += std::fabs(rig.out(1)[i]);
    }
    return energy;
  }
  ModuleRig rig;
};

// A signal 0 everywhere but 1 on [from, to).
std::vector<float> high(size_t length, size_t from, size_t to) {
  std::vector<float> v(length, 0.0f);
  for (size_t i = from; i < to && i < length; ++i)
    v[i] = 1.0f;
  return v;
}

constexpr double kHeard = 1e-3;  // a window that holds an impulse's noise
constexpr double kQuiet = 1e-12; // only the denormal guard

TEST(NoiseDamper, BalanceSplitsTheImpulseBetweenLiftAndDrop) {
  const struct {
    int position;
    bool lift, drop;
  } cases[] = {{0, true, false}, {127, false, true}, {64, true, true}};
  for (const auto& c : cases) {
    DamperRig r;
    r.send(3, c.position);
    const std::vector<double> e = r.run(high(4096, 0, 2048), {}, 2048);
    EXPECT_EQ(e[0] > kHeard, c.lift) << c.position << " " << e[0];
    EXPECT_EQ(e[1] > kHeard, c.drop) << c.position << " " << e[1];
    if (!c.lift) {
      EXPECT_LT(e[0], kQuiet);
    }
    if (!c.drop) {
      EXPECT_LT(e[1], kQuiet);
    }
  }
}

TEST(NoiseDamper, SustainGateHoldsTheDamperUpUntilItFalls) {
  DamperRig r;
  r.send(3, 64);
  // Sustain from 0 to 4096; trigger 1024..2048; sustain again 6144..7168.
  std::vector<float> sustain = high(8192, 0, 4096);
  for (int i = 6144; i < 7168; ++i)
    sustain[i] = 1.0f;
  const std::vector<double> e = r.run(high(8192, 1024, 2048), sustain, 1024);
  EXPECT_LT(e[1], kQuiet) << "no lift while the sustain gate was high";
  EXPECT_LT(e[2] + e[3], kQuiet) << "no drop while the sustain gate is high";
  EXPECT_GT(e[4], kHeard) << "the sustain gate's fall drops the damper";
  EXPECT_LT(e[7], kQuiet) << "once: a second fall of the gate drops nothing";
  EXPECT_EQ(r.d()->armed, 0);
}

TEST(NoiseDamper, PedalHeldFiresNothingAndKeepsTheDamperArmed) {
  DamperRig r;
  r.send(3, 64);
  t_midi_context context;
  midi_context_set_channel(&context, 2);
  ASSERT_EQ(r.rig.module->query(r.rig.module, CTRL_MIDI_IN), 17);
  ASSERT_EQ(r.rig.module->control(r.rig.module, CTRL_MIDI_IN, &context, 0), 1);
  EXPECT_EQ(r.rig.module->query(r.rig.module, CTRL_MIDI_IN), 3);
  const t_midi_message down{0, 0xB2, 64, 127, 0}, up{0, 0xB2, 64, 0, 0};
  midi_context_dispatch(&context, &down, nullptr);

  std::vector<double> e = r.run(high(4096, 0, 1024), {}, 1024);
  EXPECT_LT(e[0] + e[1], kQuiet);
  EXPECT_EQ(r.d()->armed, 1);

  midi_context_dispatch(&context, &up, nullptr);
  e = r.run(high(4096, 0, 0), high(4096, 0, 1024), 1024);
  EXPECT_GT(e[1], kHeard) << "the first release after the pedal drops the damper";

  // A reset drops the context: the held pedal reads as up again.
  midi_context_dispatch(&context, &down, nullptr);
  r.rig.module->reset(r.rig.module);
  EXPECT_EQ(r.rig.module->query(r.rig.module, CTRL_MIDI_IN), 17);
  EXPECT_EQ(r.d()->midi_context, nullptr);
  e = r.run(high(2048, 0, 1024), {}, 1024);
  EXPECT_GT(e[0], kHeard);

  midi_context_set_omni(&context, 1);
  r.rig.module->control(r.rig.module, CTRL_MIDI_IN, &context, 0);
  EXPECT_EQ(r.rig.module->query(r.rig.module, CTRL_MIDI_IN), 17);
  EXPECT_EQ(r.rig.module->control(r.rig.module, CTRL_MIDI_IN, static_cast<t_midi_context*>(nullptr), 0), 1);
  EXPECT_EQ(r.rig.module->control(r.rig.module, CTRL_MIDI_OUT, &context), 0);
  EXPECT_EQ(r.rig.module->query(r.rig.module, CTRL_MIDI_OUT), 0);
}

TEST(NoiseDamper, NewStiffnessIsHeardFromTheNextTriggerRise) {
  DamperRig r;
  const t_damper_coeffs before = r.d()->coeffs;
  r.send(1, 13);  // 0.25 x 2^(13/13 + 4) = 8 Hz
  EXPECT_FLOAT_EQ(r.d()->stiffness, 8.0f);
  EXPECT_EQ(r.d()->coeffs.envelope_gain, before.envelope_gain);
  EXPECT_EQ(r.d()->coeffs.noise_gain, before.noise_gain);
  r.run(high(1024, 10, 20), {}, 1024);
  const float w = 6.2831855f * 8.0f / 44100.0f;
  EXPECT_FLOAT_EQ(r.d()->coeffs.envelope_gain, std::sqrt(w) / (1.0f + w));
  EXPECT_FLOAT_EQ(r.d()->coeffs.envelope_feedback, -1.0f / (1.0f + w));
  EXPECT_FLOAT_EQ(r.d()->coeffs.noise_gain, 19.0f * w / (1.0f + 19.0f * w));
}

TEST(NoiseDamper, PositionsStateTextAndPosts) {
  DamperRig r;
  t_module* m = r.rig.module;
  const struct {
    int id, sent, back;
  } rows[] = {{1, 0, 0}, {1, 13, 13}, {1, 64, 63}, {1, 127, 127}, {2, 0, 0}, {2, 127, 127}, {2, 64, 64}, {3, 100, 100}};
  for (const auto& row : rows) {
    r.send(row.id, row.sent);
    t_message out{};
    EXPECT_EQ(m->get_value(m, row.id, &out), 0);
    EXPECT_EQ(out.value.i, row.back) << row.id << " " << row.sent;
  }
  r.send(2, 0);
  EXPECT_NEAR(r.d()->strength, std::pow(10.0, -1.5), 1e-6);
  t_message out{};
  EXPECT_EQ(m->get_value(m, 4, &out), 1);

  std::istringstream set("cutoff 500 strength 1 balance 0.25 }");
  m->load(m, set);
  std::ostringstream saved;
  m->save(m, saved, "  ");
  EXPECT_EQ(saved.str(), "   cutoff       500\n   strength     1\n   balance      0.25\n");

  kvf_test::PostOrder posts;
  m->gui_writer = &posts;
  m->save_flag = 0;  // posted whatever the save flag
  for (const char* bad : {"cutoff nan strength", "balance inf }", "strength", ""}) {
    std::istringstream in(bad);
    m->load(m, in);
  }
  std::ostringstream again;
  m->save(m, again, "  ");
  EXPECT_EQ(again.str(), saved.str());
  EXPECT_EQ(posts.ids, (std::vector<int>{1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2}));
  m->gui_writer = nullptr;
  std::istringstream none("}");
  m->load(m, none);

  EXPECT_EQ(create_noise_damper("44100 1024 500 1"), nullptr);
  EXPECT_EQ(create_noise_damper("0 1024 500 1 d"), nullptr);
}

}  // namespace
