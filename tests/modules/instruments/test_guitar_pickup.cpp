/*
 * Runs the guitar pickup module through its creation line, messages, state text and sample blocks,
 * and checks both the output and the values it keeps inside. PickupRig owns one module, connects
 * three input vectors and one output vector to it, and exposes the record behind it. A message or
 * a load changes a parameter; ramps, filters and read positions follow in process, so their checks
 * run some frames first. Control updates come every ten frames, which explains the short runs of
 * 11 or 20.
 */
#include "modules/instruments/guitar/guitar_pickup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace {

using modal_test::py;

struct PickupRig {
  t_module* module;
  std::vector<float> in[3];
  std::vector<float> out;

  // A refused line leaves module null and the buffers unset, so a test must check module before it
  // uses send, load or run.
  explicit PickupRig(const char* line = "44100 1024 0 p") : module(create_guitar_pickup(line)) {
    for (auto& v : in)
      v.assign(1024, 0.0f);
    out.assign(1024, 0.0f);
    if (!module)
      return;
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(4, sizeof(t_buffer_entry)));
    // The module gets raw pointers into these vectors, so they must not be resized, and run takes
    // at most 1024 frames. Entries 0 to 2 are the inputs, 3 the output.
    for (int i = 0; i < 3; ++i)
      module->buffers[i].data = in[i].data();
    module->buffers[3].data = out.data();
  }
  ~PickupRig() {
    if (module)
      module_free_tree(module);
  }
  // A copy would free the same module twice.
  PickupRig(const PickupRig&) = delete;
  PickupRig& operator=(const PickupRig&) = delete;

  t_guitar_pickup* p() const { return reinterpret_cast<t_guitar_pickup*>(module); }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    module->set_value(module, &m);
  }
  void load(const std::string& text) const {
    std::istringstream s(text);
    module->load(module, s);
  }
  void run(int frames = 1024) { module->process(module, frames); }
};

TEST(GuitarPickup, CreationAndParameters) {
  PickupRig rig("44100 1024 -5 p1");
  ASSERT_NE(rig.module, nullptr);
  EXPECT_EQ(rig.module->n_inputs, 3);
  EXPECT_EQ(rig.module->n_outputs, 1);
  EXPECT_STREQ(rig.module->type_id, "guitar_pickup");
  EXPECT_STREQ(rig.module->name, "p1");
  EXPECT_NEAR(rig.p()->reference_frequency, 261.625 * std::pow(2.0, -5.0 / 12.0), 1e-3);
  std::vector<int> ids, flags;
  for (t_parameter_node* n = rig.module->parameters->first; n; n = n->next) {
    ids.push_back(n->parameter->getId());
    flags.push_back(n->flags);
  }
  EXPECT_EQ(ids, (std::vector<int>{65535, 1, 40, 17, 18, 16, 19, 33, 34, 32, 35, 36, 50}));
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // volume2 and trim2 answer their own ids.
  rig.send(MSG_POSITION_INT, 35, 64);
  rig.send(MSG_VALUE, 36, 3.0f);
  // A position goes through the parameter's own scale, where 64 gives 0.25 for the volume; a value
  // message such as 3 is taken as it is.
  EXPECT_NEAR(rig.p()->volume2.value(), 0.25f, 1e-6f);
  EXPECT_EQ(rig.p()->trim2.value(), 3.0f);

  // The semitones may be left out, which means 0, but the name may not: "44100 1024 -5" is refused
  // below.
  struct Line {
    const char* line;
    float semitones;
    const char* name;
  } lines[] = {{"48000 512 -20 a", -20.0f, "a"}, {"44100 1024 2.5 b", 2.5f, "b"}, {"44100 1024 c", 0.0f, "c"}};
  for (const Line& l : lines) {
    PickupRig r(l.line);
    ASSERT_NE(r.module, nullptr) << l.line;
    EXPECT_EQ(r.p()->semitone_offset.getValue(), l.semitones);
    EXPECT_STREQ(r.module->name, l.name);
  }
  PickupRig low("44100 1024 -20 a");
  EXPECT_NEAR(low.p()->reference_frequency, 82.407, 1e-3);
  for (const char* bad : {"", "44100", "44100 1024", "44100 1024 -5", "0 1024 0 p", "x 1024 0 p", "44100 z 0 p"})
    EXPECT_EQ(create_guitar_pickup(bad), nullptr) << bad;
}

TEST(GuitarPickup, OffPassesInputThree) {
  PickupRig rig;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int n = 0; n < 1024; ++n) {
    rig.in[0][n] = u(random);
    rig.in[1][n] = u(random);
    rig.in[2][n] = u(random);
  }
  rig.send(MSG_POSITION_INT, 65535, 0);
  rig.run(700);
  for (int n = 0; n < 700; ++n)
    ASSERT_EQ(rig.out[n], rig.in[2][n]) << n;
  EXPECT_EQ(rig.p()->write_index, 0);  // nothing else runs
}

// A single coil fed the same white noise on both inputs: the comb
// x[n] + x[n - D], D = trunc(p P), through the low-pass. Its response,
// estimated from the signals by scipy, has notches at the odd multiples of
// fs / (2D) and peaks at the multiples of fs / D.
TEST(GuitarPickup, SingleCoilCombNotches) {
  for (bool bridge : {false, true}) {
    SCOPED_TRACE(bridge);
    PickupRig rig("44100 1024 -20 p");
    rig.send(MSG_POSITION_INT, 40, bridge ? 2 : 0);
    rig.send(MSG_VALUE, bridge ? 32 : 16, bridge ? 0.2f : 0.27f);
    // At -20 semitones the period is 535.15 samples, so D is 144 for the neck at 0.27 and 107 for
    // the bridge at 0.2. The neck's first notch then lies at 44100 / 288 = 153 Hz and its first
    // peak at 306 Hz.
    const double period = 44100.0 / (261.625 * std::pow(2.0, -20.0 / 12.0));
    const int d = static_cast<int>((bridge ? 0.2f : 0.27f) * static_cast<float>(period));
    rig.run(1024);  // the ramps settle on their first update
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x, y;
    for (int block = 0; block < 64; ++block) {
      for (int n = 0; n < 1024; ++n)
        rig.in[0][n] = rig.in[1][n] = u(random);
      rig.run();
      x.insert(x.end(), rig.in[0].begin(), rig.in[0].end());
      y.insert(y.end(), rig.out.begin(), rig.out.end());
    }
    char xs[] = "/tmp/kvf_pickup_x_XXXXXX", ys[] = "/tmp/kvf_pickup_y_XXXXXX";
    const int fx = mkstemp(xs), fy = mkstemp(ys);
    ASSERT_GE(fx, 0);
    ASSERT_GE(fy, 0);
    ASSERT_EQ(write(fx, x.data(), x.size() * 4), static_cast<ssize_t>(x.size() * 4));
    ASSERT_EQ(write(fy, y.data(), y.size() * 4), static_cast<ssize_t>(y.size() * 4));
    close(fx);
    close(fy);
    // Cross spectrum over input spectrum estimates the response, in bins of 2.7 Hz. Each of the
    // first four notches is divided by the peak half a spacing above it, so the overall gain drops
    // out.
    const std::vector<double> r = modal_test::python_numbers(
        std::string("import numpy as np, sys\nfrom scipy.signal import csd, welch\n"
                    "x = np.fromfile('") + xs + "', dtype=np.float32).astype(float)\n"
        "y = np.fromfile('" + ys + "', dtype=np.float32).astype(float)\n"
        "f, pxy = csd(x, y, fs=44100.0, nperseg=16384)\n"
        "_, pxx = welch(x, fs=44100.0, nperseg=16384)\n"
        "h = abs(pxy / pxx)\n"
        "D = " + std::to_string(d) + "\n"
        "at = lambda hz: h[int(round(hz / f[1]))]\n"
        "print(' '.join(repr(float(at((2 * k + 1) * 44100.0 / (2 * D)) / at((k + 1) * 44100.0 / D))) "
        "for k in range(4)))\n");
    // Removed before the size check, which can leave the test early.
    unlink(xs);
    unlink(ys);
    ASSERT_EQ(r.size(), 4u);
    for (double ratio : r)
      EXPECT_LT(ratio, 0.05);
  }
}

// "Both" is 0.7072136 (y1 + trim y2); "Bridge" alone carries the trim,
// "Neck" alone does not.
TEST(GuitarPickup, SwitchAndTrim) {
  // All four rigs get the same noise. flat is the bridge without trim, the reference for the trim
  // factor.
  PickupRig neck, bridge, both, flat;
  neck.send(MSG_POSITION_INT, 40, 0);
  bridge.send(MSG_POSITION_INT, 40, 2);
  both.send(MSG_POSITION_INT, 40, 1);
  flat.send(MSG_POSITION_INT, 40, 2);
  for (PickupRig* r : {&neck, &bridge, &both})
    r->load("trim2 6\n}\n");
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int block = 0; block < 3; ++block) {
    for (int n = 0; n < 1024; ++n) {
      const float a = u(random), b = u(random);
      for (PickupRig* r : {&neck, &bridge, &both, &flat}) {
        r->in[0][n] = a;
        r->in[1][n] = b;
      }
    }
    for (PickupRig* r : {&neck, &bridge, &both, &flat})
      r->run();
    // 6 dB is 10^(6 / 20) = 1.995. bridge.out already contains this factor, so the sum below needs
    // no further trim.
    const float trim = std::pow(10.0f, 0.3f);
    for (int n = 0; n < 1024; ++n) {
      ASSERT_NEAR(both.out[n], 0.7072136f * (neck.out[n] + bridge.out[n]), 1e-5f) << n;
      ASSERT_NEAR(bridge.out[n], trim * flat.out[n], 1e-5f) << n;
    }
  }
}

// A message ramps over 400 control updates (4000 frames); a state load and
// a reset take the value at once.
TEST(GuitarPickup, MessagesRampLoadsSnap) {
  PickupRig rig;
  // The first block settles the ramp at its default, so the message that follows starts a real
  // ramp.
  rig.run();
  EXPECT_EQ(rig.p()->frequency1_ramp.current, 5000.0f);
  rig.send(MSG_POSITION_INT, 17, 0);  // 2000 Hz
  int reached = 0;
  // Single frames find where the ramp lands. The first update falls in frames 1 to 10, depending
  // on where the previous block stopped, and the 400th comes 3990 frames later, hence 3991 to
  // 4000.
  for (int frame = 1; frame <= 4200 && reached == 0; ++frame) {
    rig.run(1);
    if (rig.p()->frequency1_ramp.current == 2000.0f)
      reached = frame;
  }
  EXPECT_GE(reached, 3991);
  EXPECT_LE(reached, 4000);
  // The low-pass follows: b0 of a 2000 Hz, Q 0.9 design.
  const double w = 2.0 * M_PI * 2000.0 / 44100.0, alpha = std::sin(w) / 1.8;
  EXPECT_NEAR(rig.p()->lowpass1[0], (1.0 - std::cos(w)) / (2.0 * (1.0 + alpha)), 1e-6);

  rig.load("frequency1 3000\n}\n");
  rig.run(1);
  EXPECT_EQ(rig.p()->frequency1_ramp.current, 3000.0f);
  rig.send(MSG_POSITION_INT, 17, 127);
  // Twenty frames hold two of the 400 updates, so the value must have left 3000 and still be short
  // of 8000. The reset then keeps the parameter and skips the rest of the ramp.
  rig.run(20);
  EXPECT_GT(rig.p()->frequency1_ramp.current, 3000.0f);
  EXPECT_LT(rig.p()->frequency1_ramp.current, 8000.0f);
  rig.module->reset(rig.module);
  rig.run(1);
  EXPECT_EQ(rig.p()->frequency1_ramp.current, 8000.0f);
}

// A new semitone offset moves the reference at once, the read positions only
// at the next change of a position, the type or the switch.
TEST(GuitarPickup, SemitoneOffsetWaitsForAPositionChange) {
  PickupRig rig;
  rig.run();
  const int write = rig.p()->write_index;
  // Distance from the write position back to the read position; the mask corrects a difference
  // that wrapped round the line. Here 0.063 * 168.56 = 10.6 is truncated to 10.
  const int before = (write - rig.p()->read_index[1]) & kPickupLineMask;
  EXPECT_EQ(before, static_cast<int>(0.063f * (44100.0f / 261.625f)));
  rig.send(MSG_VALUE, 50, -12.0f);
  EXPECT_NEAR(rig.p()->reference_frequency, 130.8125, 1e-3);
  rig.run();
  EXPECT_EQ((rig.p()->write_index - rig.p()->read_index[1]) & kPickupLineMask, before);
  rig.send(MSG_VALUE, 40, 1.0f);  // the switch
  // Eleven frames include at least one control update. The octave down doubles the period to
  // 337.12, so 0.063 gives 21 samples and 0.23 gives 77.
  rig.run(11);
  const float period = 44100.0f / rig.p()->reference_frequency;
  EXPECT_EQ((rig.p()->write_index - rig.p()->read_index[1]) & kPickupLineMask,
            static_cast<int>(0.063f * period));
  EXPECT_EQ((rig.p()->write_index - rig.p()->read_index[5]) & kPickupLineMask, static_cast<int>(0.23f * period));
  // A humbucker's second coil sits 0.016 periods further.
  rig.send(MSG_VALUE, 1, 1.0f);
  rig.run(11);
  // 0.079 periods are 26 samples here, and 0.016 are 5.
  EXPECT_EQ((rig.p()->write_index - rig.p()->read_index[2]) & kPickupLineMask,
            static_cast<int>((0.063f + 0.016f) * period));
  EXPECT_EQ((rig.p()->write_index - rig.p()->read_index[0]) & kPickupLineMask, static_cast<int>(0.016f * period));
}

TEST(GuitarPickup, StateTextAndBadValues) {
  PickupRig rig;
  std::ostringstream saved;
  rig.module->save(rig.module, saved, "");
  EXPECT_NE(saved.str().find(" trim2 0\n"), std::string::npos);
  EXPECT_NE(saved.str().find(" volume2 1\n"), std::string::npos);
  // nan, inf and 1e300, which is too large for a float, leave their parameters at the defaults,
  // while the finite trim2 and volume2 still load.
  rig.load("trim2 -4\nvolume2 0.5\nsemitone_offset 3\nfrequency1 nan\nQ1 inf\nposition1 1e300\n}\n");
  EXPECT_EQ(rig.p()->trim2.value(), -4.0f);
  EXPECT_EQ(rig.p()->volume2.value(), 0.5f);
  EXPECT_EQ(rig.p()->semitone_offset.getValue(), 0.0f);  // only from the creation line
  EXPECT_EQ(rig.p()->frequency1.value(), 5000.0f);
  EXPECT_EQ(rig.p()->Q1.value(), 0.9f);
  EXPECT_EQ(rig.p()->position1.value(), 0.063f);
  rig.send(MSG_VALUE, 18, NAN);
  EXPECT_EQ(rig.p()->Q1.value(), 0.9f);
  // Truncated, garbage and over-long texts load what they can.
  rig.load("Q2 1.5\nfrequency2");
  EXPECT_EQ(rig.p()->Q2.value(), 1.5f);
  rig.load("Q2 banana\n" + std::string(400, 'k') + " 3\nposition2 " + std::string(300, '1') + "\n}\n");
  // A word that is no number reads as 0 and replaces the 1.5, whereas the 300 digits, out of a
  // float's range, leave position2 at its default.
  EXPECT_EQ(rig.p()->Q2.value(), 0.0f);
  EXPECT_EQ(rig.p()->position2.value(), 0.23f);
  rig.run();
  for (float v : rig.out)
    ASSERT_TRUE(std::isfinite(v));
  // Far positions and a rate below the cut-off keep the output finite.
  PickupRig slow("4000 1024 0 s");
  // The distance asked for is about 1.5e10 samples, more than a 32-bit int holds, and the default
  // 5000 Hz cut-off lies above half the rate. The 8192 frames below outlast a full ramp and would
  // give an unstable filter time to grow.
  slow.send(MSG_VALUE, 16, 1e9f);
  slow.send(MSG_VALUE, 40, 1.0f);
  for (int n = 0; n < 1024; ++n)
    slow.in[0][n] = slow.in[1][n] = (n % 7) * 0.1f;
  for (int block = 0; block < 8; ++block) {
    slow.run();
    for (float v : slow.out)
      ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
