// zv_stereo_lfo: rates, stereo offsets, random waves and tempo sync, checked
// against the fifth-order sine polynomial the module uses (not sin).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/sync_input_port.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/stereo_lfo.h"
#include "platform/random15.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

// The phase after n steps of inc, accumulated in single precision and
// wrapped as the module keeps it.
double phaseAfter(long n, float inc, float start = 0.0f) {
  float g = start;
  for (long k = 0; k < n; ++k) {
    g += inc;
    if (g >= 1.0f)
      g -= 1.0f;
  }
  return g;
}

// The polynomial of sin 2 pi g, in double precision.
double wrapped_poly(double g) {
  g -= std::floor(g);
  return -48.754105 * std::pow(g, 5) + 121.88526 * std::pow(g, 4) - 85.31969 * std::pow(g, 3) +
         6.094263 * g * g + 6.094263 * g;
}

struct StereoLfo {
  ModuleRig rig{createModule<ZvStereoLfoModule>("44100 1024 lfo")};
  ZvStereoLfoModule* o = class_module_object<ZvStereoLfoModule>(rig.module);
  std::vector<float> left, right;

  void set(int id, float value) {
    t_message m = test_message(MSG_VALUE, id, value);
    rig.module->set_value(rig.module, &m);
  }
  // Runs whole blocks and keeps both outputs.
  void run(int frames) {
    left.clear();
    right.clear();
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      rig.run(n);
      left.insert(left.end(), rig.out(1), rig.out(1) + n);
      right.insert(right.end(), rig.out(2), rig.out(2) + n);
      frames -= n;
    }
  }
};

// Upward zero crossings of x.
int crossings(const std::vector<float>& x) {
  int n = 0;
  for (size_t i = 1; i < x.size(); ++i)
    n += x[i - 1] < 0.0f && x[i] >= 0.0f;
  return n;
}

int changes(const std::vector<float>& x) {
  int n = 0;
  for (size_t i = 1; i < x.size(); ++i)
    n += x[i] != x[i - 1];
  return n;
}

TEST(ZvStereoLfo, ParametersInOrderWithTheirDefaults) {
  StereoLfo l;
  const struct {
    int id;
    const char* name;
    float value;
  } expected[] = {{65535, "on_off", 1}, {1, "waveform", 0},   {2, "rate", 2},
                  {3, "sync", 0},       {4, "sync_rate", 13}, {5, "amount", 1},
                  {6, "stereo_mode", 1}, {7, "relative_spin", 0.5f}, {8, "relative_phase", 0},
                  {9, "phase", 0}};
  const t_parameter_node* node = l.rig.module->parameters->first;
  for (const auto& e : expected) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parameter->getId(), e.id);
    EXPECT_STREQ(node->parameter->getName(), e.name);
    EXPECT_FLOAT_EQ(node->parameter->getValue(), e.value) << e.name;
    EXPECT_EQ(node->flags, 0);
    node = node->next;
  }
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(l.o->syncRate.getDisplayText(), "3/16");
  EXPECT_EQ(l.o->amount.policy.smooth.steps, 44);
  EXPECT_EQ(l.rig.module->query(l.rig.module, CTRL_HOST_SYNC), 1);
  EXPECT_EQ(l.rig.module->query(l.rig.module, CTRL_AUDIO_IN), 0);
}

TEST(ZvStereoLfo, DefaultIsA2HzSineInPhaseOnBothOutputs) {
  StereoLfo l;
  l.run(44100);
  const float inc = 2.0f / 44100.0f;
  float g = 0.0f;
  for (size_t n = 0; n < l.left.size(); ++n) {
    ASSERT_NEAR(l.left[n], wrapped_poly(g), 3e-5) << n;
    g = static_cast<float>(phaseAfter(1, inc, g));
    ASSERT_EQ(l.right[n], l.left[n]) << n;
  }
  EXPECT_EQ(crossings(l.left), 2);
}

TEST(ZvStereoLfo, PhaseModeOffsetsTheRightChannel) {
  StereoLfo l;
  l.set(8, 0.5f);
  l.run(8000);
  float g = 0.0f, h = 0.5f;
  for (size_t n = 0; n < l.left.size(); ++n) {
    ASSERT_NEAR(l.left[n], wrapped_poly(g), 3e-5) << n;
    ASSERT_NEAR(l.right[n], wrapped_poly(h), 3e-5) << n;
    g = static_cast<float>(phaseAfter(1, 2.0f / 44100.0f, g));
    h = static_cast<float>(phaseAfter(1, 2.0f / 44100.0f, h));
  }
  // "phase" moves both channels by its change.
  l.set(9, 0.25f);
  EXPECT_NEAR(l.o->phase[0], std::fmod(2.0 * 8000 / 44100.0 + 0.25, 1.0), 1e-4);
  EXPECT_NEAR(l.o->phase[1], std::fmod(2.0 * 8000 / 44100.0 + 0.75, 1.0), 1e-4);
}

TEST(ZvStereoLfo, SpinRunsTheRightChannelFaster) {
  StereoLfo l;
  l.set(6, 0.0f); // "Spin", relative_spin 0.5
  EXPECT_FLOAT_EQ(l.o->increment[1], 3.0f / 44100.0f);
  l.run(2 * 44100 + 1000);
  EXPECT_EQ(crossings(l.left), 4);
  EXPECT_EQ(crossings(l.right), 6);
  // Back to "Phase": the right channel follows the left again.
  l.set(6, 1.0f);
  EXPECT_EQ(l.o->increment[1], l.o->increment[0]);
  EXPECT_EQ(l.o->phase[1], l.o->phase[0]);
}

TEST(ZvStereoLfo, WaveformItemsMapToKinds) {
  const struct {
    int item;
    int kind;
    float atQuarter; // the wave at phase 0.25 (random kinds: not checked)
  } cases[] = {{0, 2, static_cast<float>(wrapped_poly(0.25))}, {1, 0, -1.0f}, {2, 1, 0.0f},
               {3, 3, -0.5f}, {4, 4, 0.5f}, {5, 5, NAN}, {6, 6, NAN}};
  StereoLfo l;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    l.set(1, static_cast<float>(c.item));
    EXPECT_EQ(l.o->shape[0].kind, c.kind);
    EXPECT_EQ(l.o->shape[1].kind, c.kind);
    EXPECT_EQ(l.o->rateFactor, c.kind == 5 ? 2.0f : 1.0f);
    if (!std::isnan(c.atQuarter)) {
      EXPECT_NEAR(l.o->shape[0].value(0.25f), c.atQuarter, 1e-6f);
    }
  }
  ZvStereoLfoModule::Shape s{ZvStereoLfoModule::kRandomRamp, 0.5f, 0.8f, -0.4f, 0.0f};
  EXPECT_FLOAT_EQ(s.value(0.25f), 0.75f * -0.4f + 0.25f * 0.8f);
  s.kind = ZvStereoLfoModule::kTriangle;
  EXPECT_FLOAT_EQ(s.value(0.75f), 0.0f);
}

TEST(ZvStereoLfo, SampleAndHoldChangesFourTimesASecondSharingItsValues) {
  kvf_srand(7);
  StereoLfo l;
  l.set(1, 5.0f);
  l.run(44100);
  EXPECT_EQ(changes(l.left), 4);
  // "Phase" mode: from the first wrap on, the right copies the left's draws.
  EXPECT_EQ(std::vector<float>(l.right.begin() + 11025, l.right.end()),
            std::vector<float>(l.left.begin() + 11025, l.left.end()));
  for (float v : l.left) {
    ASSERT_GE(v, -1.0f);
    ASSERT_LT(v, 1.0f);
  }
  // In "Spin" the right draws its own values at its own rate (3 Hz x 2).
  l.set(6, 0.0f);
  l.run(44100 + 100);
  EXPECT_EQ(changes(l.right), 6);
  EXPECT_NE(l.right, l.left);
}

// Each block's outputs declare the frames from 0 that hold frame 0's value
// (none for a wave that moves every frame), and a block stamped unchanged
// holds the very values of the one before it: true of every block, for a
// sample-and-hold level (which holds between draws and changes in some
// blocks), a random ramp and a sine, blocks of several lengths, fading out
// at the end.
TEST(ZvStereoLfo, OutputsDeclareTheRunsTheyHold) {
  for (int item : {5, 6, 0}) {
    for (int block : {64, 500, 1024}) {
      SCOPED_TRACE(testing::Message() << "waveform " << item << ", blocks of " << block);
      kvf_srand(11);
      StereoLfo l;
      l.set(1, static_cast<float>(item));
      l.set(2, 9.0f);
      std::vector<float> last[2];
      int heldBlocks = 0, unchanged = 0;
      for (int b = 0; b < 200; ++b) {
        if (b == 150)
          l.set(65535, 0.0f);
        unsigned stamps[2] = {module_output_stamp(l.rig.module, 1), module_output_stamp(l.rig.module, 2)};
        l.rig.run(block);
        for (int c = 0; c < 2; ++c) {
          const float* out = l.rig.out(c + 1);
          const int held = module_output_held(l.rig.module, c + 1);
          int run = 1;
          while (run < block && out[run] == out[0])
            ++run;
          ASSERT_LE(held, run) << "block " << b << ", output " << c + 1;
          if (item == 5 && b < 150) {
            ASSERT_EQ(held, run > 1 ? run : 0) << "block " << b << ", output " << c + 1;
          }
          if (held >= block)
            ++heldBlocks;
          const std::vector<float> now(out, out + block);
          if (module_output_stamp(l.rig.module, c + 1) == stamps[c]) {
            ++unchanged;
            ASSERT_EQ(now, last[c]) << "block " << b << ", output " << c + 1;
          }
          last[c] = now;
        }
      }
      // The levels hold most blocks (274 of the 400 at 1,024 frames, 146
      // of them unchanged), the moving waves only once silent (72 at 64
      // frames).
      EXPECT_GT(heldBlocks, item == 5 ? 250 : 60);
      EXPECT_GT(unchanged, item == 5 ? 120 : 60);
    }
  }
}

// A generator whose right output no net takes leaves it unwritten, yet its
// left output, its phases and the random levels it draws (so every draw
// after it) are those of one whose both outputs are taken: a
// sample-and-hold in "Spin" (the right drawing its own levels) and a sine.
TEST(ZvStereoLfo, AnOutputNoNetTakesChangesNothingElse) {
  for (int item : {5, 0}) {
    SCOPED_TRACE(item);
    std::vector<float> left[2];
    float phases[2][2];
    int next[2];
    for (int heardBoth = 0; heardBoth < 2; ++heardBoth) {
      kvf_srand(5);
      t_module* m = createModule<ZvStereoLfoModule>("44100 1024 lfo");
      ModuleRig rig(m, {}, heardBoth ? std::vector<int>{1, 2} : std::vector<int>{1});
      ZvStereoLfoModule* o = class_module_object<ZvStereoLfoModule>(rig.module);
      for (const auto& [id, value] : {std::pair<int, float>{1, static_cast<float>(item)}, {2, 13.0f}, {6, 0.0f}}) {
        t_message message = test_message(MSG_VALUE, id, value);
        rig.module->set_value(rig.module, &message);
      }
      for (int b = 0; b < 40; ++b) {
        rig.run(512);
        left[heardBoth].insert(left[heardBoth].end(), rig.out(1), rig.out(1) + 512);
      }
      phases[heardBoth][0] = o->phase[0];
      phases[heardBoth][1] = o->phase[1];
      next[heardBoth] = kvf_rand();
    }
    EXPECT_EQ(left[0], left[1]);
    EXPECT_EQ(phases[0][0], phases[1][0]);
    EXPECT_EQ(phases[0][1], phases[1][1]);
    EXPECT_EQ(next[0], next[1]);
  }
}

TEST(ZvStereoLfo, SyncFollowsThePortsTempoAndRestartsOnTransportStart) {
  StereoLfo l;
  CSyncInputPort port; // free-running: 120 BPM, stopped
  ASSERT_EQ(l.rig.module->control(l.rig.module, CTRL_HOST_SYNC, static_cast<void*>(&port)), 0);
  EXPECT_EQ(l.o->clock, &port);
  l.set(4, 12.0f); // "1/4"
  l.set(3, 1.0f);
  EXPECT_EQ(l.o->increment[0], 120.0f / (44100.0f * 240.0f * 0.25f));
  EXPECT_NEAR(l.o->increment[0], 1.0 / 22050.0, 1e-12);
  l.set(9, 0.25f);
  l.run(1000);
  EXPECT_NEAR(l.o->phase[0], 0.25 + 1000.0 / 22050.0, 1e-5);
  // The transport starts: both phases begin at "phase".
  port.current.running = true;
  port.current.tempo = 90.0f;
  l.run(1);
  EXPECT_NEAR(l.left[0], wrapped_poly(0.25), 1e-4);
  EXPECT_EQ(l.right[0], l.left[0]);
  EXPECT_FLOAT_EQ(l.o->increment[0], 90.0f / (44100.0f * 240.0f * 0.25f));
  // Running on, it does not restart again.
  l.run(100);
  EXPECT_NEAR(l.left[99], wrapped_poly(0.25 + 100 * 90.0 / (44100.0 * 60.0)), 1e-4);
  // Without a port, sync falls back to the free rate.
  StereoLfo free;
  free.set(3, 1.0f);
  EXPECT_FLOAT_EQ(free.o->increment[0], 2.0f / 44100.0f);
}

// Off by message: the wave fades out over 20 ms (882 frames, its level a
// raised cosine from the frame of the message), then silence that the
// outputs say holds, the phase standing.
TEST(ZvStereoLfo, OffFadesToSilenceAndStopsThePhase) {
  StereoLfo l;
  l.run(100);
  const double start = l.o->phase[0];
  l.set(65535, 0.0f);
  l.run(882);
  for (size_t n = 0; n < l.left.size(); ++n) {
    const double fade = 0.5 + 0.5 * std::cos(3.141592653589793 * n / 882.0);
    const double expected = fade * wrapped_poly(phaseAfter(static_cast<long>(n), 2.0f / 44100, float(start)));
    ASSERT_NEAR(l.left[n], expected, 1e-4) << n;
  }
  const float phase = l.o->phase[0];
  l.run(2048);
  for (size_t n = 0; n < l.left.size(); ++n) {
    ASSERT_EQ(l.left[n], 0.0f);
    ASSERT_EQ(l.right[n], 0.0f);
  }
  EXPECT_EQ(l.o->phase[0], phase);
  EXPECT_EQ(module_output_held(l.rig.module, 1), 1024);
  // Off before anything ran: silence at once.
  StereoLfo still;
  still.set(65535, 0.0f);
  still.run(64);
  EXPECT_EQ(still.left, std::vector<float>(64, 0.0f));
  // Switching on by message snaps a gliding amount to its target.
  l.o->amount.setValue(0.5f);
  EXPECT_TRUE(l.o->amount.isRamping());
  l.set(65535, 1.0f);
  EXPECT_FALSE(l.o->amount.isRamping());
  EXPECT_EQ(l.o->amount.currentValue(), 0.5f);
}

} // namespace
