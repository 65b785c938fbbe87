// vlo2_filter_env: note starts, the decay and release shapes, legato and the
// voice-end answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gate_envelopes.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

struct EnvelopeRig {
  ModuleRig rig{createModule<VoltaraOstrel2FilterEnv>("44100 1024 e")};
  VoltaraOstrel2FilterEnv* env = class_module_object<VoltaraOstrel2FilterEnv>(rig.module);

  void set(int id, float value) {
    t_message m = test_message(MSG_POSITION_FLOAT, id, value);
    rig.module->set_value(rig.module, &m);
  }
  // One block of the given gate and modulation levels; output 1 and 2.
  std::vector<float> run(const std::vector<float>& gate, float mod = 0.5f,
                         std::vector<float>* gateOut = nullptr) {
    const int n = static_cast<int>(gate.size());
    for (int i = 0; i < n; ++i) {
      rig.in(1)[i] = gate[static_cast<size_t>(i)];
      rig.in(2)[i] = mod;
    }
    rig.run(n);
    if (gateOut)
      gateOut->assign(rig.out(2), rig.out(2) + n);
    return std::vector<float>(rig.out(1), rig.out(1) + n);
  }
  int canStop() { return rig.module->query(rig.module, CTRL_CAN_STOP_VOICE); }
};

std::vector<float> level(int n, float v) { return std::vector<float>(static_cast<size_t>(n), v); }

}  // namespace

TEST(DecayFilterEnvelope, AmplitudeAtTheNoteStart) {
  const struct {
    float ampMod, mod, amplitude;
  } cases[] = {{0, 1.0f, 1.0f}, {0, 0.0f, 1.0f}, {1, 1.0f, 1.4149585f}, {1, 0.0f, 0.70747925f},
               {1.7e38f, 1.0f, std::ldexp(1.0f, 126)}};
  for (const auto& c : cases) {
    EnvelopeRig e;
    e.set(3, c.ampMod);
    const std::vector<float> y = e.run(level(64, 1.0f), c.mod);
    EXPECT_EQ(y[0], c.amplitude) << c.ampMod << " " << c.mod; // exactly, on the first frame
    EXPECT_LT(y[63], y[0]);
    for (float v : y)
      ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(DecayFilterEnvelope, DecayLandsOnZeroAndReleaseFallsLinearly) {
  EnvelopeRig e;
  EXPECT_EQ(e.run(level(8, 0.0f))[7], 1.0f); // before any note: v = 0
  EXPECT_EQ(e.canStop(), 0);
  e.set(1, 0.01f); // 441 samples
  e.set(2, 0.002f); // 88.2: 88 samples
  std::vector<float> gate;
  std::vector<float> y = e.run(level(600, 1.0f), 0.5f, &gate);
  EXPECT_EQ(y[0], 1.0f);
  // The exponential curve aims a little beyond its target and lands on it
  // exactly when its samples are done.
  size_t landed = 0;
  while (landed < y.size() && y[landed] != 0.0f)
    ++landed;
  EXPECT_GE(landed, 441u);
  EXPECT_LE(landed, 442u);
  for (size_t i = 1; i + 1 < landed; ++i)
    ASSERT_LT(y[i], y[i - 1]) << i;
  EXPECT_LT(y[110], 0.5f * y[0]); // exponential: most of the fall comes early
  EXPECT_LT(std::fabs(y[landed - 1]), 1e-3f);
  for (size_t i = landed; i < y.size(); ++i)
    ASSERT_EQ(y[i], 0.0f) << i;
  EXPECT_EQ(gate[599], 1.0f);
  EXPECT_EQ(e.canStop(), 0); // held, even though output 1 is 0
  y = e.run(level(64, 1.0f));
  EXPECT_EQ(e.canStop(), 0);
  // A new note after a one-frame gap, then a release from the middle of its
  // decay: a straight line to 0 over 88 samples.
  e.run(level(1, 0.0f));
  y = e.run(level(300, 1.0f));
  EXPECT_EQ(y[0], 1.0f);
  ASSERT_GT(y[299], 0.0f);
  y = e.run(level(200, 0.0f), 0.5f, &gate);
  EXPECT_EQ(gate[0], 0.0f);
  const float fall = y[0] - y[1];
  ASSERT_GT(fall, 0.0f);
  EXPECT_NEAR(fall, y[0] / 88.0f, 1e-3f * y[0]);
  for (int i = 1; i < 80; ++i)
    ASSERT_NEAR(y[static_cast<size_t>(i)] - y[static_cast<size_t>(i) + 1], fall, 1e-5f) << i;
  EXPECT_EQ(y[95], 0.0f);
  // The release has ended: the next all-zero block lets the voice stop.
  EXPECT_EQ(e.canStop(), 0); // the block above held the release's first samples
  e.run(level(64, 0.0f));
  EXPECT_EQ(e.canStop(), 1);
  e.rig.module->reset(e.rig.module);
  EXPECT_EQ(e.canStop(), 0);
}

TEST(DecayFilterEnvelope, ShortTimesAndGates) {
  {  // A release shorter than one sample: zero on the frame the note ends.
    EnvelopeRig e;
    e.set(2, 1e-6f);
    e.run(level(10, 1.0f));
    EXPECT_EQ(e.run(level(4, 0.0f))[0], 0.0f);
  }
  {  // Both shorter than one sample: zero from the first note on; the gate follows.
    EnvelopeRig e;
    e.set(1, 1e-6f);
    e.set(2, 1e-6f);
    std::vector<float> gate;
    const std::vector<float> y = e.run({1, 1, 0, 0, 1}, 0.5f, &gate);
    for (float v : y)
      EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(gate, (std::vector<float>{1, 1, 0, 0, 1}));
  }
  {  // 0.1 is off; a one-frame gap ends the note and the next frame starts one.
    EnvelopeRig e;
    e.set(3, 1.0f);
    std::vector<float> gate;
    const std::vector<float> y = e.run({0.1f, 1, 1, 0, 1}, 1.0f, &gate);
    EXPECT_EQ(gate, (std::vector<float>{0, 1, 1, 0, 1}));
    EXPECT_EQ(y[4], 1.4149585f); // restarted with a new amplitude
  }
  {  // Times out of range and a gate that is not a number leave it finite.
    EnvelopeRig e;
    e.set(1, -5.0f);
    e.set(2, 1.7e38f);
    e.set(1, NAN);
    std::vector<float> gate;
    std::vector<float> y = e.run({1, NAN, 1, 0, 0, 0}, NAN, &gate);
    EXPECT_EQ(gate[1], 0.0f);
    for (float v : y)
      ASSERT_TRUE(std::isfinite(v));
  }
}

// With legato a held 1 gives the level 0.95; after it drops to 0 the note
// stays on for 43 frames and ends on the 44th. A return within that time
// neither ends nor restarts the note.
TEST(DecayFilterEnvelope, LegatoHoldsFortyThreeFrames) {
  EnvelopeRig e;
  e.set(4, 1.0f);
  e.set(3, 1.0f);
  e.run(level(100, 1.0f), 1.0f);
  std::vector<float> gate;
  e.run(level(60, 0.0f), 1.0f, &gate);
  for (int i = 0; i < 43; ++i)
    ASSERT_EQ(gate[static_cast<size_t>(i)], 1.0f) << i;
  EXPECT_EQ(gate[43], 0.0f);
  // A gap of 20 frames: no release and no new amplitude (input 2 now 0).
  EnvelopeRig held;
  held.set(4, 1.0f);
  held.set(3, 1.0f);
  held.set(1, 0.001f);
  held.run(level(100, 1.0f), 1.0f);
  std::vector<float> gap = level(20, 0.0f);
  gap.resize(60, 1.0f);
  const std::vector<float> y = held.run(gap, 0.0f, &gate);
  for (float g : gate)
    ASSERT_EQ(g, 1.0f);
  EXPECT_EQ(y[59], 0.0f); // still at the end of the decay, not restarted
}

// ------------------------------------------------ direct_delay_fade_envelope

namespace {

// Inputs 1..4 driven (1 the gate, 2..4 signals), outputs 1..3 heard: output
// 4 is not connected, and inputs 5..11 are not either.
struct DelayFadeRig {
  explicit DelayFadeRig(const char* line)
      : rig(createModule<DirectDelayFadeEnvelope>(line), {1, 2, 3, 4}, {1, 2, 3}) {}
  ModuleRig rig;
  void set(int id, float value) {
    t_message m = test_message(MSG_POSITION_FLOAT, id, value);
    rig.module->set_value(rig.module, &m);
  }
  std::vector<float> run(const std::vector<float>& gate) {
    const int n = static_cast<int>(gate.size());
    std::copy(gate.begin(), gate.end(), rig.in(1));
    rig.run(n);
    return std::vector<float>(rig.out(1), rig.out(1) + n);
  }
};

}  // namespace

TEST(DelayFadeEnvelope, DelayAndFadeFromEachRisingEdge) {
  {  // Delay 0, Fade 0: 0 on the edge's frame, 1 on the next.
    DelayFadeRig d("96000 1024 d");
    const std::vector<float> y = d.run({0, 1, 1, 1});
    EXPECT_EQ(y, (std::vector<float>{0, 0, 1, 1}));
  }
  {  // 48 kHz, Delay 0.1, Fade 0: 4801 zero frames after the edge, then 1.
    DelayFadeRig d("48000 1024 d");
    d.set(1, 0.1f);
    std::vector<float> y;
    for (int b = 0; b < 5; ++b) {
      const std::vector<float> part = d.run(level(1024, 1.0f));
      y.insert(y.end(), part.begin(), part.end());
    }
    for (int i = 0; i < 4801; ++i)
      ASSERT_EQ(y[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(y[4801], 1.0f);
    EXPECT_EQ(y.back(), 1.0f);
    // A gate that falls during the delay leaves 0 until the next edge.
    d.run(level(10, 0.0f));
    d.run(level(1000, 1.0f));
    y = d.run(level(1024, 0.0f));
    EXPECT_EQ(y[1023], 0.0f);
    y = d.run(level(1024, 0.0f));
    EXPECT_EQ(y[1023], 0.0f);
  }
  {  // 48 kHz, Delay 0, Fade 0.01: a line over 480 frames, then 1 with or
     // without the gate; a second edge during the fade restarts from 0.
    DelayFadeRig d("48000 1024 d");
    d.set(2, 0.01f);
    std::vector<float> gate = level(100, 1.0f);
    gate.resize(1024, 0.0f);
    std::vector<float> y = d.run(gate);
    for (int i = 0; i <= 480; ++i)
      ASSERT_NEAR(y[static_cast<size_t>(i)], i / 480.0, 1e-5) << i;
    EXPECT_EQ(y[481], 1.0f);
    EXPECT_EQ(y[1023], 1.0f);
    gate = level(200, 1.0f);
    gate[100] = 0.5f; // exactly 0.5 is off: the next frame is a new edge
    y = d.run(gate);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_NEAR(y[100], 100 / 480.0, 1e-5);
    EXPECT_EQ(y[101], 0.0f);
    EXPECT_NEAR(y[150], 49 / 480.0, 1e-5);
  }
}

TEST(DelayFadeEnvelope, ScalesConnectedSignalsOnly) {
  DelayFadeRig d("44100 1024 d");
  d.set(2, 0.001f); // 44.1 frames
  for (int i = 0; i < 64; ++i) {
    d.rig.in(2)[i] = 2.0f;
    d.rig.in(3)[i] = -0.5f;
  }
  const std::vector<float> y = d.run(level(64, 1.0f));
  EXPECT_GT(y[20], 0.0f);
  EXPECT_LT(y[20], 1.0f);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(d.rig.out(2)[i], y[static_cast<size_t>(i)] * 2.0f) << i;
    ASSERT_EQ(d.rig.out(3)[i], y[static_cast<size_t>(i)] * -0.5f) << i;
  }
  // Output 3 heard but its input not connected: it keeps its contents.
  ModuleRig cut(createModule<DirectDelayFadeEnvelope>("44100 1024 c"), {1, 2}, {1, 2, 3});
  for (int i = 0; i < 64; ++i) {
    cut.in(1)[i] = 1.0f;
    cut.in(2)[i] = 1.0f;
    cut.out(3)[i] = 42.0f;
  }
  cut.run(64);
  EXPECT_EQ(cut.out(2)[63], 1.0f);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(cut.out(3)[i], 42.0f) << i;
}

// ------------------------------------------------------------------ qd_vadsr2

namespace {

struct VadsrRig {
  ModuleRig rig{createModule<QdVadsr2Module>("44100 1024 v")};
  QdVadsr2Module* env = class_module_object<QdVadsr2Module>(rig.module);

  void set(int id, float value, int kind = MSG_POSITION_FLOAT) {
    t_message m = test_message(kind, id, value);
    rig.module->set_value(rig.module, &m);
  }
  // A plain value (seconds, levels) rather than a position.
  void value(int id, float v) { set(id, v, MSG_VALUE); }
  // Output 1 for the gate levels, in blocks of up to 1024 frames.
  std::vector<float> run(const std::vector<float>& gate, float mod = 0.5f) {
    std::vector<float> heard;
    for (size_t start = 0; start < gate.size(); start += 1024) {
      const int n = static_cast<int>(std::min<size_t>(1024, gate.size() - start));
      for (int i = 0; i < n; ++i) {
        rig.in(1)[i] = gate[start + static_cast<size_t>(i)];
        rig.in(2)[i] = mod;
      }
      rig.run(n);
      heard.insert(heard.end(), rig.out(1), rig.out(1) + n);
    }
    return heard;
  }
  // Short linear stages: attack and decay 1 ms, sustain 0.5, release 1 ms.
  void shortLinear() {
    set(12, 0); // every curve linear
    value(1, 0.001f);
    value(2, 0.001f);
    value(3, 0.5f);
    value(5, 0.001f);
  }
};

// The number of times the output comes back up to its peak after falling
// below half of it.
int peaks(const std::vector<float>& y, float top) {
  int count = 0;
  bool armed = true;
  for (float v : y) {
    if (armed && v >= top - 1e-3f) {
      ++count;
      armed = false;
    } else if (v < 0.75f * top) {
      armed = true;
    }
  }
  return count;
}

}  // namespace

TEST(QdVadsr2, SwitchedOffPassesTheGate) {
  VadsrRig e;
  e.set(65535, 0);
  e.run({0, 0.1f, 0.11f, 1, 0});
  const float gate[] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(e.rig.out(1)[i], 0.0f) << i;
    EXPECT_EQ(e.rig.out(2)[i], gate[i]) << i;
    EXPECT_EQ(e.rig.out(3)[i], 1.0f) << i;
  }
  EXPECT_FALSE(e.env->silent);
  e.run(level(64, 0.0f));
  EXPECT_TRUE(e.env->silent);
  EXPECT_EQ(e.env->zeroFrames, 64);
}

// The loops read from the output's shape: a note held for 0.3 s (past the
// shortest timed sustain) and then released. "AD" and "ADR" repeat attack
// and decay while the gate is held; "Once" adds a second attack after the
// timed sustain, when the gate falls, before its release.
TEST(QdVadsr2, LoopModesShapeTheNote) {
  const struct {
    int loop;
    int peaks; // 100: many, one every 2 ms
  } cases[] = {{0, 1}, {1, 100}, {2, 100}, {3, 2}};
  for (const auto& c : cases) {
    VadsrRig e;
    e.shortLinear();
    e.value(4, 0.1f); // the shortest timed sustain: 4410 frames
    e.set(15, static_cast<float>(c.loop));
    std::vector<float> gate = level(13230, 1.0f);
    gate.resize(15000, 0.0f);
    const std::vector<float> y = e.run(gate);
    const int n = peaks(y, 1.0f);
    if (c.peaks == 100)
      EXPECT_GE(n, 50) << c.loop;
    else
      EXPECT_EQ(n, c.peaks) << c.loop;
    EXPECT_EQ(y.back(), c.loop == 1 ? y.back() : 0.0f) << c.loop;
    if (c.loop == 0 || c.loop == 3) {
      EXPECT_NEAR(y[100], 0.5f, 0.01f);
      EXPECT_NEAR(y[88 + 4410 / 2], 0.25f, 0.01f) << c.loop; // halfway down the glide
      EXPECT_EQ(y[13000], 0.0f) << c.loop;                    // then held at 0
    }
  }
}

TEST(QdVadsr2, LegatoGapsShorterThanFortyFiveFramesDoNotRelease) {
  for (int gap : {44, 45}) {
    VadsrRig e;
    e.shortLinear();
    e.set(13, 1); // legato on
    e.run(level(300, 1.0f));
    EXPECT_EQ(e.env->envelope.current, 2); // in the timed sustain
    e.run(level(gap, 0.0f));
    EXPECT_EQ(e.env->envelope.current, gap < 45 ? 2 : 3) << gap; // 3: the release
  }
}

// m = 0.5 is neutral; m = 1 (a = 0.5) scales the level by 2^(a amp_mod) and
// the attack by 2^(-a attack_mod).
TEST(QdVadsr2, ModulationOfLevelAndAttack) {
  const struct {
    float mod, ampMod, attackMod;
    float peak;
    int attackFrames;
  } cases[] = {{0.5f, 8, 8, 1.0f, 441}, {1.0f, 2, 0, 2.0f, 441}, {1.0f, 0, 2, 1.0f, 220}};
  for (const auto& c : cases) {
    VadsrRig e;
    e.set(12, 0);
    e.value(1, 0.01f);
    e.value(6, c.ampMod);
    e.value(7, c.attackMod);
    const std::vector<float> y = e.run(level(1000, 1.0f), c.mod);
    size_t top = 0;
    for (size_t i = 0; i < y.size(); ++i)
      if (y[i] > y[top])
        top = i;
    EXPECT_NEAR(y[top], c.peak, 2e-3f * c.peak) << c.mod << " " << c.ampMod;
    EXPECT_NEAR(static_cast<int>(top), c.attackFrames, 3) << c.mod << " " << c.attackMod;
  }
}

TEST(QdVadsr2, OlderStatesSwitchEveryCurveAndTheGlobalSwitchIsNotSaved) {
  VadsrRig e;
  BufferedGuiQueueWriter writer;
  e.rig.module->gui_writer = &writer;
  e.set(8, 0); // version 2: only the attack turns linear
  EXPECT_EQ(e.env->envelope.segments[0].curve, 0);
  EXPECT_EQ(e.env->envelope.segments[1].curve, 1);
  EXPECT_EQ(writer.count, 0u);
  e.env->setVersion(1);
  e.set(8, 1);
  e.set(8, 0);
  for (const auto& s : e.env->envelope.segments)
    EXPECT_EQ(s.curve, 0);
  EXPECT_EQ(e.env->linExpD.getPosition(), 0);
  EXPECT_EQ(e.env->linExpR.getPosition(), 0);
  std::vector<int> ids;
  for (uint32_t k = 0; k < writer.count; ++k)
    ids.push_back(writer.entries[k].id);
  EXPECT_EQ(ids, (std::vector<int>{9, 10, 11, 9, 10, 11}));
  // lin_exp_not_saved is neither written nor read by the state text.
  std::ostringstream out;
  e.rig.module->save(e.rig.module, out, "");
  EXPECT_EQ(out.str().find("lin_exp_not_saved"), std::string::npos);
  EXPECT_NE(out.str().find("lin_expD"), std::string::npos);
  std::istringstream in("lin_exp_not_saved 0\n}\n");
  e.set(12, 1);
  e.rig.module->load(e.rig.module, in);
  EXPECT_EQ(e.env->linExpNotSaved.getPosition(), 1);
}

TEST(QdVadsr2, VoiceEndAfterTheEnvelopeAndASilentBlock) {
  VadsrRig e;
  e.shortLinear();
  EXPECT_EQ(e.env->query(CTRL_CAN_STOP_VOICE), 0); // never started, never silent
  e.run(level(200, 1.0f));
  EXPECT_EQ(e.env->query(CTRL_CAN_STOP_VOICE), 0);
  e.run(level(200, 0.0f)); // the release ends inside this block
  EXPECT_EQ(e.env->envelope.current, -1);
  EXPECT_EQ(e.env->query(CTRL_CAN_STOP_VOICE), 0);
  e.run(level(200, 0.0f));
  EXPECT_EQ(e.env->query(CTRL_CAN_STOP_VOICE), 1);
  // A gate that is not a number is off.
  const std::vector<float> y = e.run({NAN, NAN, NAN});
  EXPECT_EQ(y, (std::vector<float>{0, 0, 0}));
  e.rig.module->reset(e.rig.module);
  EXPECT_EQ(e.env->query(CTRL_CAN_STOP_VOICE), 0);
}
