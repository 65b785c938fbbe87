// The AD and ADSR envelopes adsr, adar, vadsr and vadar, in both curve laws
// and both forms (per sample and per block).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/envelope_modules.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/test_messages.h"

namespace {

typedef t_module* (*Creator)(const char*);

struct EnvType {
  const char* id;
  Creator create;
  const char* line; // attack 0.01 s, decay 0.01 s, sustain 0.5, release 0.1 s
  bool sustains;
  t_module_tick_fn tick_linear;
  t_module_process_fn process_linear;
};

const EnvType kTypes[] = {
    {"adsr", create_adsr, "44100 1024 0.01 0.01 0.5 0.1 env", true, adsr_tick_linear, adsr_process_linear},
    {"adar", create_adar, "44100 1024 0.01 0.1 env", false, adar_tick_linear, adar_process_linear},
    {"vadsr", create_vadsr, "44100 1024 0.01 0.01 0.5 0.1 env", true, vadsr_tick_linear, vadsr_process_linear},
    {"vadar", create_vadar, "44100 1024 0.01 0.1 env", false, vadar_tick_linear, vadar_process_linear},
};

class EnvRig : public RecordRig {
public:
  EnvRig(const EnvType& type, bool linear, bool tick, const char* line = nullptr)
      : RecordRig(type.create(line ? line : type.line)), tick_(tick) {
    if (linear)
      set(5, 1.0f);
    // A gate that starts low: the block forms of adar and vadar start an
    // attack only once they have seen the gate off.
    run(1, 0.0f);
  }
  // frames of the installed tick or process, the gate held at gate.
  std::vector<float> run(int frames, float gate) {
    input(1, gate);
    return tick_ ? ticks(frames) : RecordRig::run(frames);
  }
  static int stage_of(t_module* m) {
    if (std::string(m->type_id) == "adsr")
      return reinterpret_cast<t_adsr*>(m)->stage;
    if (std::string(m->type_id) == "adar")
      return reinterpret_cast<t_adar*>(m)->stage;
    if (std::string(m->type_id) == "vadsr")
      return reinterpret_cast<t_vadsr*>(m)->stage;
    return reinterpret_cast<t_vadar*>(m)->stage;
  }

private:
  bool tick_;
};

// Every type, law and form.
template <class Body>
void for_each_variant(Body body) {
  for (const EnvType& type : kTypes)
    for (bool linear : {false, true})
      for (bool tick : {false, true}) {
        SCOPED_TRACE(testing::Message() << type.id << (linear ? " linear" : " exponential")
                                        << (tick ? " tick" : " process"));
        body(type, linear, tick);
      }
}

TEST(Envelopes, AttackTakesItsStepsThenLandsOnThePeak) {
  for_each_variant([](const EnvType& type, bool linear, bool tick) {
    EnvRig e(type, linear, tick);
    e.set(1, 32.0f); // 1 s: 44100 steps
    EXPECT_EQ(e.m->tick == type.tick_linear, linear);
    const std::vector<float> y = e.run(44102, 1.0f);
    EXPECT_EQ(y[0], 0.0f); // the value stays on the sample that starts
    if (linear) {
      EXPECT_NEAR(y[22050], 0.5f, 1e-3f);
      EXPECT_NEAR(y[44100], 1.0f, 1e-3f);
      EXPECT_EQ(y[44101], y[44100]);
    } else {
      const double a = static_cast<float>(6.2831855f / 44100.0);
      EXPECT_NEAR(y[44100], 1.0 - std::pow(1.0 - a, 44100.0), 2e-4);
      EXPECT_LT(y[44100], 1.0f);
      EXPECT_EQ(y[44101], 1.0f);
    }
  });
}

TEST(Envelopes, AttackZeroJumpsOnTheGatesSample) {
  for_each_variant([](const EnvType& type, bool linear, bool tick) {
    EnvRig e(type, linear, tick);
    e.set(1, 0.0f);
    e.run(10, 0.0f);
    const std::vector<float> y = e.run(3, 1.0f);
    EXPECT_EQ(y[0], 1.0f);
  });
}

TEST(Envelopes, AdsrSustainChangeIsHeardOnTheNextSample) {
  for (bool linear : {false, true})
    for (bool tick : {false, true}) {
      EnvRig e(kTypes[0], linear, tick, "44100 1024 0 0 0.5 0.1 env");
      e.run(8, 1.0f);
      EXPECT_EQ(EnvRig::stage_of(e.m), ENVELOPE_SUSTAIN);
      EXPECT_EQ(e.run(1, 1.0f)[0], 0.5f);
      e.set(3, 127.0f);
      EXPECT_FLOAT_EQ(e.run(1, 1.0f)[0], 1.0f);
      // A gate resting at 0.1 keeps the sustain.
      EXPECT_FLOAT_EQ(e.run(1, 0.1f)[0], 1.0f);
    }
}

TEST(Envelopes, AdsrGateFallingInTheAttackReleasesFromThere) {
  EnvRig e(kTypes[0], false, false, "44100 1024 1 0.1 0.5 0.1 env");
  const std::vector<float> rise = e.run(4410, 1.0f);
  const float reached = rise.back();
  const std::vector<float> fall = e.run(4410 + 2, 0.0f);
  EXPECT_EQ(fall[0], reached); // the release starts where the attack was
  EXPECT_LT(fall[4410], 0.01f * reached);
  EXPECT_EQ(fall[4411], 0.0f);
}

// AD with a gate held for 10 s: the block form makes one attack and one
// release, its one LED lit until the gate falls; per sample, the attack
// starts again and the output stays at the peak until the gate falls.
TEST(Envelopes, AdHeldGateBlockAgainstTick) {
  for (const EnvType& type : {kTypes[1], kTypes[3]}) {
    for (bool tick : {false, true}) {
      SCOPED_TRACE(testing::Message() << type.id << (tick ? " tick" : " process"));
      EnvRig e(type, false, tick, "44100 1024 0.1 0.5 env");
      BufferedGuiQueueWriter writer;
      e.m->gui_writer = &writer;
      e.m->save_flag = 1;
      std::vector<float> held = e.run(441000, 1.0f);
      EXPECT_NEAR(*std::max_element(held.begin(), held.end()), 1.0f, 1e-6f);
      if (tick) {
        EXPECT_NEAR(held[220500], 1.0f, 1e-6f);
        EXPECT_NEAR(held.back(), 1.0f, 1e-6f);
      } else {
        EXPECT_LT(held[44100], 1e-3f);
        EXPECT_LT(*std::max_element(held.begin() + 44100, held.end()), 1e-3f);
        ASSERT_GE(writer.count, 1u);
        EXPECT_EQ(posted(writer).front(), std::make_pair(11, 1.0f));
        EXPECT_EQ(posted(writer).back(), std::make_pair(11, 1.0f)); // still lit
      }
      writer.count = 0;
      const std::vector<float> released = e.run(44100, 0.0f);
      EXPECT_LT(released.back(), 1e-3f);
      if (tick) {
        EXPECT_GT(released[1000], 0.5f);
      } else {
        EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{11, 0.0f}}));
        EXPECT_EQ(EnvRig::stage_of(e.m), ENVELOPE_RELEASED);
      }
      e.m->gui_writer = nullptr;
    }
  }
}

TEST(Envelopes, ArHoldsWhileTheGateIsOn) {
  for (const EnvType& type : {kTypes[1], kTypes[3]})
    for (bool linear : {false, true})
      for (bool tick : {false, true}) {
        SCOPED_TRACE(testing::Message() << type.id << linear << tick);
        EnvRig e(type, linear, tick, "44100 1024 0.01 0.1 env");
        e.set(20, 0.0f);
        EXPECT_EQ(e.value_of(20), 0);
        const std::vector<float> y = e.run(44100, 1.0f);
        EXPECT_NEAR(y[1000], 1.0f, 1e-3f);
        EXPECT_NEAR(y.back(), 1.0f, 1e-3f);
        const std::vector<float> r = e.run(8820, 0.0f);
        EXPECT_LT(r.back(), 1e-3f);
        e.set(20, 5.0f);
        EXPECT_EQ(e.value_of(20), 1);
      }
}

// Sustain modulation 1 octave per unit: the block form scales peak and
// sustain by 2^(input - 0.5), the per-sample form only the sustain, by
// 2^input.
TEST(Envelopes, VadsrSustainModulationPeaks) {
  struct Case {
    bool tick;
    float input;
    float peak, sustain;
  };
  for (const Case c : {Case{false, 1.5f, 2.0f, 0.8f}, Case{false, 0.5f, 1.0f, 0.4f}, Case{true, 1.0f, 1.0f, 0.8f}})
    for (bool linear : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.tick << " " << c.input << " " << linear);
      EnvRig e(kTypes[2], linear, c.tick, "44100 1024 0.01 0.01 0.4 0.1 env");
      e.set(8, 32.0f);
      EXPECT_EQ(e.value_of(8), 32);
      e.input(4, c.input);
      const std::vector<float> y = e.run(4410, 1.0f);
      EXPECT_NEAR(*std::max_element(y.begin(), y.end()), c.peak, 1e-3f);
      EXPECT_NEAR(y.back(), c.sustain, 1e-4f);
    }
}

// A modulated attack shorter than 2 pi samples lands on its peak instead
// of overshooting it.
TEST(Envelopes, ShortModulatedAttackDoesNotOvershoot) {
  for (bool tick : {false, true}) {
    EnvRig e(kTypes[2], false, tick, "44100 1024 0.009 0.1 0.5 0.1 env");
    e.set(6, 127.0f); // 7.94 octaves per unit
    e.input(2, tick ? 1.0f : 1.5f);
    const std::vector<float> y = e.run(200, 1.0f);
    EXPECT_LE(*std::max_element(y.begin(), y.end()), 1.0f);
    EXPECT_EQ(y[2], 1.0f);
  }
}

TEST(Envelopes, LedSchemes) {
  // The pair: (old + 10, 0), (new + 10, 1); one LED (11) for the block
  // forms of adar and vadar except adar's linear one.
  struct Case {
    int type;
    bool linear;
    bool single;
  };
  for (const Case c : {Case{0, false, false}, Case{0, true, false}, Case{2, false, false}, Case{1, false, true},
                       Case{1, true, false}, Case{3, false, true}, Case{3, true, true}}) {
    SCOPED_TRACE(testing::Message() << kTypes[c.type].id << c.linear);
    EnvRig e(kTypes[c.type], c.linear, false, c.type % 2 == 0 ? "44100 1024 1 1 0.5 1 e" : "44100 1024 1 1 e");
    BufferedGuiQueueWriter writer;
    e.m->gui_writer = &writer;
    e.m->save_flag = 1;
    e.run(100, 1.0f);
    // The block forms of adar and vadar rest in stage 5 once the gate was off.
    const float idle = c.type % 2 == 1 ? 15.0f : 14.0f;
    if (c.single)
      EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{11, 1.0f}}));
    else
      EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{static_cast<int>(idle), 0.0f}, {11, 1.0f}}));
    writer.count = 0;
    e.run(100, 1.0f); // no change, no report
    EXPECT_EQ(writer.count, 0u);
    e.m->save_flag = 0; // the stage is still followed, silently
    e.run(100, 0.0f);
    EXPECT_EQ(writer.count, 0u);
    e.m->gui_writer = nullptr;
  }
  // Per sample: reported after the sample that changed the stage.
  EnvRig t(kTypes[0], false, true, "44100 1024 0 1 0.5 1 e");
  BufferedGuiQueueWriter writer;
  t.m->gui_writer = &writer;
  t.m->save_flag = 1;
  t.run(2, 1.0f);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{14, 0.0f}, {11, 1.0f}, {11, 0.0f}, {12, 1.0f}}));
  t.m->gui_writer = nullptr;
}

TEST(Envelopes, ValuesStateAndCurveLaw) {
  EnvRig e(kTypes[0], false, false);
  load_block(e.m, " linear 1");
  EXPECT_EQ(e.m->tick, adsr_tick_linear);
  EXPECT_EQ(e.m->process, adsr_process_linear);
  EXPECT_EQ(e.value_of(5), 1);
  e.set(5, 0.0f);
  EXPECT_EQ(e.m->tick, adsr_tick);
  EXPECT_EQ(e.value_of(5), 0);
  e.set(1, 64.0f);
  EXPECT_EQ(reinterpret_cast<t_adsr*>(e.m)->attack, 4.0f);
  EXPECT_EQ(e.value_of(1), 64);
  e.set(3, 64.0f);
  EXPECT_EQ(e.value_of(3), 64);
  for (int id : {20, 6}) { // adsr has no mode and no modulation
    int result = 0;
    EXPECT_EQ(e.answer(id, &result).value.i, 0);
    EXPECT_EQ(result, 1);
  }

  // Ids 3 and 6..9 are rounded to a float before truncation; the times are
  // truncated from double precision.
  load_block(e.m, " sustain 0.003937007859349251\n attack 3.937743902206421");
  EXPECT_EQ(e.value_of(3), 1);
  EXPECT_EQ(e.value_of(1), 63);

  // State text: keys, widths and values as written.
  EnvRig v(kTypes[3], true, false);
  v.set(20, 0.0f);
  v.set(6, 16.0f);
  std::ostringstream out;
  v.m->save_flag = 1;
  state_write_tree(v.m, out, "");
  const std::string text = out.str();
  EXPECT_NE(text.find("  attack       0.01\n   release      0.1\n   attack_mod   1\n   release_mod  0\n"
                      "   mode         1\n   linear       1\n"),
            std::string::npos)
      << text;
  EnvRig w(kTypes[3], false, false);
  BufferedGuiQueueWriter writer;
  w.m->gui_writer = &writer;
  w.m->save_flag = 1;
  std::istringstream in(text);
  state_read_tree(w.m, in, false);
  EXPECT_EQ(w.m->tick, vadar_tick_linear);
  EXPECT_EQ(w.value_of(20), 0);
  EXPECT_EQ(w.value_of(6), 16);
  std::vector<int> ids;
  for (const auto& p : posted(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{1, 4, 5, 6, 9, 20}));
  w.m->gui_writer = nullptr;

  // vadar reads a message of another kind as position 0; the others
  // ignore it.
  t_message odd = test_message(MSG_VALUE, 1, 50.0f);
  v.m->set_value(v.m, &odd);
  EXPECT_EQ(reinterpret_cast<t_vadar*>(v.m)->attack, 0.0f);
  EnvRig a(kTypes[0], false, false);
  a.m->set_value(a.m, &odd);
  EXPECT_EQ(reinterpret_cast<t_adsr*>(a.m)->attack, 0.01f);

  // reset: idle, both laws at 0.
  a.run(100, 1.0f);
  a.m->reset(a.m);
  EXPECT_EQ(EnvRig::stage_of(a.m), ENVELOPE_RELEASE);
  EXPECT_EQ(reinterpret_cast<t_adsr*>(a.m)->exponential.value, 0.0f);
}

TEST(Envelopes, BadInput) {
  for (const EnvType& type : kTypes) {
    SCOPED_TRACE(type.id);
    for (const char* line : {"", "44100 1024", "44100 1024 0.1", "44100 1024 x y z w", "44100 1024 nan 1 1 1 e"})
      EXPECT_EQ(type.create(line), nullptr) << line;
    for (const char* body : {" attack nan", " attack -3", " release 1e30", " attack 1e38\n decay -1\n release inf",
                             " sustain garbage", " attack_mod 1e30"}) {
      SCOPED_TRACE(body);
      for (bool linear : {false, true})
        for (bool tick : {false, true}) {
          EnvRig e(type, linear, tick, type.sustains ? "44100 1024 -1 -1 0.5 -1 e" : "44100 1024 -1 -1 e");
          load_block(e.m, body);
          for (int i = 2; i <= e.m->n_inputs; ++i)
            e.input(i, i % 2 == 0 ? 1e30f : std::numeric_limits<float>::quiet_NaN());
          std::vector<float> y = e.run(300, 1.0f);
          const std::vector<float> r = e.run(300, std::numeric_limits<float>::quiet_NaN());
          y.insert(y.end(), r.begin(), r.end());
          EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
        }
    }
    EnvRig e(type, false, false);
    e.set(1, std::numeric_limits<float>::infinity(), MSG_POSITION_FLOAT);
    e.set(1, std::numeric_limits<float>::quiet_NaN(), MSG_POSITION_FLOAT);
    std::ostringstream out;
    e.m->save_flag = 1;
    state_write_tree(e.m, out, "");
    EXPECT_EQ(out.str().find("nan"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("inf"), std::string::npos) << out.str();
  }
}

}  // namespace
