// The qd voice envelope: velocity laws, segment laws, retrigger, legato,
// free run, the loop modes, query kind 12 and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modules/analog/qd_vadsr.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

class EnvelopeRig : public RecordRig {
public:
  // attack 10 ms, decay 20 ms, sustain 0.5, release 30 ms at 44100 Hz.
  explicit EnvelopeRig(const char* line = "44100 1024 0.01 0.02 0.5 0.03 0 env")
      : RecordRig(create_qd_vadsr(line)) {}
  t_qd_vadsr* r() const { return reinterpret_cast<t_qd_vadsr*>(m); }
  // frames with the gate held at g.
  std::vector<float> gate(float g, int frames) {
    input(1, g);
    return run(frames);
  }
  int query() { return m->query(m, CTRL_CAN_STOP_VOICE); }
};

size_t first_at_least(const std::vector<float>& y, float level) {
  return static_cast<size_t>(std::find_if(y.begin(), y.end(), [&](float v) { return v >= level; }) - y.begin());
}

// Rises through `level` (from below) in y.
int rises_through(const std::vector<float>& y, float level) {
  int n = 0;
  for (size_t i = 1; i < y.size(); ++i)
    n += y[i - 1] < level && y[i] >= level;
  return n;
}

TEST(QdVadsr, VelocitySetsPeakAndAttackTime) {
  struct Case {
    float amp_mod, attack_mod, velocity, peak;
    int attack_frames; // trunc(attack x rate) of the attack that runs
  };
  const Case cases[] = {
      {0, 0, 0.0f, 1.0f, 441}, {0, 0, 1.0f, 1.0f, 441},   {2, 0, 1.0f, 2.0f, 441},
      {2, 0, 0.0f, 0.5f, 441}, {0, 2, 1.0f, 1.0f, 220},   {0, 2, 0.5f, 1.0f, 441},
  };
  for (int lin_exp : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "lin_exp " << lin_exp << " amp_mod " << c.amp_mod << " attack_mod "
                                      << c.attack_mod << " velocity " << c.velocity);
      EnvelopeRig e;
      e.r()->lin_exp.setValue(static_cast<float>(lin_exp));
      e.r()->amp_mod.setValue(c.amp_mod);
      e.r()->attack_mod.setValue(c.attack_mod);
      e.input(2, c.velocity);
      const std::vector<float> y = e.gate(1.0f, 1500);
      // The exponential law ends a little (below 1e-3) beyond its target, then
      // stands on it.
      EXPECT_NEAR(*std::max_element(y.begin(), y.end()), c.peak, 1e-3f * c.peak);
      EXPECT_FLOAT_EQ(e.r()->peak, c.peak);
      // The attack starts on frame 0 and ends on frame n.
      const size_t top = first_at_least(y, c.peak * 0.999f);
      EXPECT_NEAR(static_cast<double>(top), c.attack_frames, lin_exp ? 8 : 1);
      EXPECT_NEAR(y.back(), 0.5f * c.peak, 1e-4f); // the sustain
    }
  }
}

TEST(QdVadsr, ExponentialSegmentsArriveAfterTheirLength) {
  EnvelopeRig e;
  const std::vector<float> y = e.gate(1.0f, 460);
  EXPECT_EQ(y[0], 0.0f); // the starting frame keeps the value
  for (size_t i = 1; i <= 441; ++i)
    ASSERT_GT(y[i], y[i - 1]) << i;
  EXPECT_NEAR(y[441], 1.0f, 5e-4f);
  EXPECT_EQ(y[442], 1.0f); // then it stands on the target, and the decay starts
  EXPECT_EQ(e.r()->state, 2);
  EXPECT_LT(y[459], 1.0f);
  // Segments shorter than about 3.5 frames jump to their target: at 500 Hz
  // the shortest attack (5 ms) lasts 2.5 frames.
  for (const char* line : {"500 64 0.005 0.005 0.2 0.005 0 short", "100 64 0.005 0.005 0.2 0.005 0 zero"}) {
    SCOPED_TRACE(line);
    EnvelopeRig s(line);
    std::vector<float> z = s.gate(1.0f, 3);
    EXPECT_EQ(z[0], 1.0f);
    EXPECT_EQ(z[1], 0.2f); // the decay as well
    EXPECT_EQ(z[2], 0.2f);
    z = s.gate(0.0f, 3);
    EXPECT_EQ(z[0], 0.0f);
  }
}

TEST(QdVadsr, RetriggerDuringTheRelease) {
  for (int legato : {0, 1}) {
    SCOPED_TRACE(legato);
    EnvelopeRig e;
    e.r()->legato.setValue(static_cast<float>(legato));
    e.gate(1.0f, 1000);
    const std::vector<float> release = e.gate(0.0f, 200); // legato bridges the first 45 frames
    const float level = release.back();
    ASSERT_GT(level, 0.01f);
    ASSERT_LT(level, 0.45f);
    const std::vector<float> y = e.gate(1.0f, 600);
    if (legato) {
      EXPECT_EQ(e.r()->state, 2);
      for (size_t i = 1; i < 300; ++i)
        ASSERT_GE(y[i], y[i - 1]) << i; // the attack climbs from where it stood
      EXPECT_EQ(y[0], level);
    } else {
      // Down to 0 within trunc(rate x 0.001) = 44 frames, then up from 0.
      // (the 1 ms law itself ends a hair below 0, then stands on it)
      EXPECT_NEAR(y[44], 0.0f, 0.005f);
      for (size_t i = 1; i <= 44; ++i)
        ASSERT_LE(y[i], y[i - 1]) << i;
      EXPECT_EQ(y[45], 0.0f);
      EXPECT_GT(y[46], 0.0f);
      EXPECT_NEAR(*std::max_element(y.begin(), y.end()), 1.0f, 1e-3f);
    }
  }
  // A quiet envelope attacks at once.
  EnvelopeRig quiet;
  quiet.gate(1.0f, 10);
  quiet.gate(0.0f, 5000);
  ASSERT_EQ(quiet.r()->state, 0);
  quiet.input(1, 1.0f);
  quiet.run(1);
  EXPECT_EQ(quiet.r()->state, 1);
}

TEST(QdVadsr, GateModes) {
  { // a one-sample gate in free run: the whole attack and decay, then the release
    EnvelopeRig e;
    e.r()->free_run.setValue(1.0f);
    e.ports.in(1).assign(RecordRig::kBlock, 0.0f);
    e.ports.in(1)[0] = 1.0f;
    std::vector<float> y = e.run(RecordRig::kBlock);
    e.ports.in(1)[0] = 0.0f;
    const std::vector<float> more = e.run(4 * RecordRig::kBlock);
    y.insert(y.end(), more.begin(), more.end());
    EXPECT_NEAR(*std::max_element(y.begin(), y.end()), 1.0f, 1e-3f);
    EXPECT_NEAR(y[441 + 882 + 6], 0.5f, 0.02f); // about at the sustain level when the decay ends
    EXPECT_EQ(y.back(), 0.0f);
    EXPECT_EQ(e.r()->state, 0);
  }
  { // without free run the same gate dies at once
    EnvelopeRig e;
    e.ports.in(1)[0] = 1.0f;
    const std::vector<float> y = e.run(RecordRig::kBlock);
    EXPECT_LT(*std::max_element(y.begin(), y.end()), 0.01f);
  }
  struct Loop {
    int loop, free_run;
    float held, after; // seconds of gate, then of silence
    int peaks;         // rises through 0.9
    float low_while_held;
  };
  const Loop loops[] = {
      {1, 0, 0.2f, 0.2f, 7, 0.5f},   // attack and decay repeat while held (30 ms a round)
      {2, 0, 0.2f, 0.2f, 4, 0.0f},   // sustain replaced by a fall, then attacks again (60 ms)
      {3, 0, 0.2f, 0.2f, 2, 0.5f},   // one more attack after the note off
      {1, 1, 0.05f, 0.15f, 7, 0.5f}, // free run keeps looping after the gate
  };
  for (const Loop& c : loops) {
    SCOPED_TRACE(testing::Message() << "loop " << c.loop << " free_run " << c.free_run);
    EnvelopeRig e;
    e.r()->loop.setValue(static_cast<float>(c.loop));
    e.r()->free_run.setValue(static_cast<float>(c.free_run));
    const std::vector<float> held = e.gate(1.0f, static_cast<int>(c.held * 44100));
    std::vector<float> y = held;
    const std::vector<float> after = e.gate(0.0f, static_cast<int>(c.after * 44100));
    y.insert(y.end(), after.begin(), after.end());
    EXPECT_EQ(rises_through(y, 0.9f), c.peaks);
    const float low = *std::min_element(held.begin() + 1000, held.end());
    EXPECT_NEAR(low, c.low_while_held, 0.01f);
  }
  // Free states held over from free run become the plain ones at block start.
  for (int state : {6, 7}) {
    EnvelopeRig e;
    e.gate(1.0f, 100);
    e.r()->state = state;
    e.gate(1.0f, 1);
    EXPECT_EQ(e.r()->state, state - 5) << state; // a retrigger would have dipped (state 5)
  }
}

TEST(QdVadsr, FinishedForQueryTwelve) {
  EnvelopeRig e;
  EXPECT_EQ(e.query(), 0); // created in the release
  e.gate(0.0f, 64);
  EXPECT_EQ(e.r()->state, 0);
  EXPECT_EQ(e.query(), 0); // idle, but it fell idle in this block
  e.gate(0.0f, 64);
  EXPECT_EQ(e.query(), 1);
  EXPECT_EQ(e.m->query(e.m, CTRL_MASTER_FILTER), 0);
  e.gate(1.0f, 64);
  EXPECT_EQ(e.query(), 0);
  e.set(65535, 0.0f); // switched off without pass-through: silent
  std::vector<float> y = e.gate(1.0f, 64);
  EXPECT_EQ(*std::max_element(y.begin(), y.end()), 0.0f);
  EXPECT_EQ(e.query(), 1);

  EnvelopeRig p("44100 1024 0.01 0.02 0.5 0.03 1 pass");
  p.set(65535, 0.0f);
  for (int i = 0; i < RecordRig::kBlock; ++i)
    p.ports.in(1)[i] = 0.25f * std::sin(0.01f * i);
  y = p.run(RecordRig::kBlock);
  for (int i = 0; i < RecordRig::kBlock; ++i)
    ASSERT_EQ(y[i], p.ports.in(1)[i]);
  EXPECT_EQ(p.query(), 0);
  p.gate(0.0f, 64);
  EXPECT_EQ(p.query(), 1);
  p.set(65535, 1.0f);
  p.gate(0.0f, 64); // the state stayed in the release: it becomes idle now
  EXPECT_EQ(p.query(), 0);
}

TEST(QdVadsr, CreationLinesAndBadInput) {
  struct Line {
    const char* line;
    const char* name;
    int pass;
    float attack, sustain;
  };
  const Line lines[] = {
      {"44100 1024 0.2 0.1 0.7 0.3 env", "env", 0, 0.2f, 0.7f}, // as the catalogue builds it
      {"44100 1024 0.2 0.1 0.7 0.3 1 env", "env", 1, 0.2f, 0.7f},
      {"44100 1024 0.2 0.1 0.7 0.3 0 env", "env", 0, 0.2f, 0.7f},
      {"44100 1024 0.2 0.1 0.7 0.3 2nd_env", "2nd_env", 0, 0.2f, 0.7f}, // a name led by digits
      {"44100 1024 0.2 0.1 0.7 0.3 1 2nd_env", "2nd_env", 1, 0.2f, 0.7f},
      {"44100 1024", "", 0, 0.1f, 1.0f},
      {"44100 1024 0.3", "", 0, 0.3f, 1.0f},
      {"", "", 0, 0.1f, 1.0f},
      {"44100 1024 nan 0.1 nan 0.1 x", "x", 0, 0.1f, 1.0f},
      {"1 1 0.1 0.1 1 0.1 slow", "slow", 0, 0.1f, 1.0f},
  };
  for (const Line& c : lines) {
    SCOPED_TRACE(c.line);
    EnvelopeRig e(c.line);
    EXPECT_STREQ(e.m->name, c.name);
    EXPECT_EQ(e.r()->pass_through, c.pass);
    EXPECT_FLOAT_EQ(e.r()->attack.value(), c.attack);
    EXPECT_FLOAT_EQ(e.r()->sustain.value(), c.sustain);
    EXPECT_EQ(e.m->tick, nullptr);
    ASSERT_TRUE(all_finite(e.gate(1.0f, 2048)));
    ASSERT_TRUE(all_finite(e.gate(0.0f, 2048)));
  }
  EnvelopeRig e;
  for (const char* body : {" attack nan\n sustain garbage\n loop 9", " sustain inf\n release -3", " decay"})
    load_block(e.m, body);
  e.m->set_sample_rate(e.m, 48000);
  EXPECT_EQ(e.r()->sample_rate, 48000.0f);
  e.r()->amp_mod.setValue(8.0f);
  e.r()->attack_mod.setValue(8.0f);
  for (float v : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, 0.0f}) {
    SCOPED_TRACE(v);
    e.input(2, v);
    for (int legato : {0, 1}) {
      e.r()->legato.setValue(static_cast<float>(legato));
      for (int k = 0; k < RecordRig::kBlock; ++k)
        e.ports.in(1)[k] = (k / 50) % 2 ? 0.0f : (k % 3 ? 1.0f : std::numeric_limits<float>::quiet_NaN());
      ASSERT_TRUE(all_finite(e.run(4 * RecordRig::kBlock)));
    }
  }
  e.r()->state = 42;
  ASSERT_TRUE(all_finite(e.gate(1.0f, 64)));
  EXPECT_LE(e.r()->state, 9);
}

}  // namespace
