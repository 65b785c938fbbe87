// The guitar amp's tone stack and speaker ("gtr_amp").
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/effects/gtr_amp.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_gtr_amp* amp_rec(t_module* m) { return reinterpret_cast<t_gtr_amp*>(m); }

constexpr const char* kAmpSettings =
    " frequency_int 200\n highpass_amp 0.3\n dry_amp 0.05\n spkr_low_freq 150\n"
    " spkr_high_freq 5000\n spkr_high_Q 2\n amp_amp_dB 0\n";

// The impulse response of a module loaded with kAmpSettings and the switches.
std::vector<float> impulse_response(int tone, int speaker, int n) {
  t_module* m = create_gtr_amp("44100 1024 amp");
  RecordGuard guard(m);
  load(m, std::string(kAmpSettings) + " tone_on_off " + std::to_string(tone) + "\n spkr_on_off " +
              std::to_string(speaker) + "\n}");
  TestPorts ports(m, n);
  ports.in(1)[0] = 1.0f;
  m->process(m, n);
  return ports.out(1);
}

}  // namespace

// The four sections against scipy: the bass integrator 113 / (s + w0) and the
// first-order high-passes through scipy.signal.bilinear pre-warped at their
// corners, the high cut by the cookbook low-pass; then the impulse responses
// of the tone stack alone and of the speaker alone against scipy's lfilter.
TEST(GtrAmp, SectionsAndResponsesAgainstScipy) {
  const int n = 64;
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\nfs = 44100.0\n"
        "def warped(b, a, f):\n"
        "  w = 2 * np.pi * f\n"
        "  return signal.bilinear(b, a, fs=w / (2 * np.tan(w / (2 * fs))))\n"
        "w0 = 2 * np.pi * 250\nbass = warped([113], [1, w0], 250)\n"
        "wt = 2 * np.pi * 2500\ntreble = warped([0.3 - 0.051, 0], [1, wt], 2500)\n"
        "wl = 2 * np.pi * 150\nlow = warped([1, 0], [1, wl], 150)\n"
        "x = 2 * np.pi * 5000 / fs; al = np.sin(x) / 4; c = np.cos(x)\n"
        "high = ([(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + al, -2 * c, 1 - al])\n"
        "for b, a in (bass, treble, low, high):\n"
        "  b = np.atleast_1d(b) / a[0]; a = np.atleast_1d(a) / a[0]\n"
        "  print(*b, *a[1:])\n"
        "imp = np.zeros(" << n << "); imp[0] = 1\n"
        "tone = 8 * (signal.lfilter(*bass, imp) + signal.lfilter(*treble, imp) + 0.05 * imp)\n"
        "print(*tone)\n"
        "print(*signal.lfilter(*high, signal.lfilter(*low, imp)))\n";
  const std::vector<double> o = modal_test::python_numbers(py.str());
  ASSERT_EQ(o.size(), 3u + 3u + 3u + 5u + 2u * n) << "python3 with scipy is needed";
  t_module* m = create_gtr_amp("44100 1024 amp");
  RecordGuard guard(m);
  load(m, std::string(kAmpSettings) + "}");
  TestPorts ports(m, 16);
  m->process(m, 1);
  const t_gtr_amp* r = amp_rec(m);
  const float got[14] = {r->bass_b0, r->bass_b1, r->bass_a1, r->treble_b0, -r->treble_b0, r->treble_a1,
                         r->low_b0,  r->low_b1,  r->low_a1,  r->high_b0,   r->high_b1,    r->high_b2,
                         r->high_a1, r->high_a2};
  for (int k = 0; k < 14; ++k)
    EXPECT_NEAR(got[k], o[static_cast<size_t>(k)], 1e-6 * std::max(1.0, std::fabs(o[static_cast<size_t>(k)]))) << k;
  const std::vector<float> tone = impulse_response(1, 0, n), speaker = impulse_response(0, 1, n);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(tone[static_cast<size_t>(i)], o[14 + static_cast<size_t>(i)], 1e-5) << i;
    EXPECT_NEAR(speaker[static_cast<size_t>(i)], o[14 + n + static_cast<size_t>(i)], 1e-5) << i;
  }
  // The falling law of frequency_int: position 0 gives 2000 Hz.
  send(m, GTR_AMP_FREQUENCY_INT, 0);
  EXPECT_FLOAT_EQ(value_of(m, GTR_AMP_FREQUENCY_INT), 2000.0f);
}

// on_off 0 copies exactly; tone and speaker off give input x 10^(dB/20); a
// dry_amp below 0 acts as 0; the lowest highpass_amp leaves a treble gain
// of 0.0004.
TEST(GtrAmp, SwitchesLevelsAndLimits) {
  const std::vector<float> x = noise(1024);
  {
    t_module* m = create_gtr_amp("44100 1024 amp");
    RecordGuard guard(m);
    TestPorts ports(m, 1024);
    fill(ports.in(1), x);
    send(m, GTR_AMP_ON_OFF, 0);
    m->process(m, 1024);
    EXPECT_EQ(ports.out(1), x);
  }
  {
    t_module* m = create_gtr_amp("44100 1024 amp");
    RecordGuard guard(m);
    TestPorts ports(m, 1024);
    fill(ports.in(1), x);
    load(m, " tone_on_off 0\n spkr_on_off 0\n amp_amp_dB 6\n}");
    m->process(m, 1024);
    const float gain = static_cast<float>(std::pow(10.0, 0.05 * 6.0));
    EXPECT_NEAR(gain, 1.99526, 1e-5);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(ports.out(1)[i], x[i] * gain) << i;
  }
  std::vector<float> outs[2];
  for (int k = 0; k < 2; ++k) {
    t_module* m = create_gtr_amp("44100 1024 amp");
    RecordGuard guard(m);
    TestPorts ports(m, 1024);
    fill(ports.in(1), x);
    load(m, k == 0 ? " dry_amp -0.005\n}" : " dry_amp 0\n}");
    m->process(m, 1024);
    outs[k] = ports.out(1);
    EXPECT_EQ(amp_rec(m)->dry_level, 0.0f);
    if (k == 0) {
      load(m, " highpass_amp 0.0514\n}");
      m->process(m, 1);
      const double t = std::tan(M_PI * 2500.0 / 44100.0);
      EXPECT_NEAR(amp_rec(m)->treble_b0 * (1.0 + t), 0.0004, 1e-7);
    }
  }
  EXPECT_EQ(outs[0], outs[1]);
}

// A message glides over 400 control ticks (4000 samples), a load jumps;
// a block of 0 frames only refreshes.
TEST(GtrAmp, GlidesJumpsAndEmptyBlocks) {
  t_module* m = create_gtr_amp("44100 1024 amp");
  RecordGuard guard(m);
  TestPorts ports(m, 4000);
  fill(ports.in(1), noise(4000));
  m->process(m, 100);
  const int countdown = amp_rec(m)->control_countdown;
  const float w = amp_rec(m)->bass_w;
  send(m, GTR_AMP_AMP_DB, 10.0f, MSG_VALUE);
  EXPECT_TRUE(amp_rec(m)->refresh);
  EXPECT_FALSE(amp_rec(m)->jump);
  m->process(m, 0);
  EXPECT_FALSE(amp_rec(m)->refresh);
  EXPECT_EQ(amp_rec(m)->amp.ramp.target, 10.0f);
  EXPECT_EQ(amp_rec(m)->amp.ramp.remaining, 400);
  EXPECT_EQ(amp_rec(m)->control_countdown, countdown);
  EXPECT_EQ(amp_rec(m)->bass_w, w);
  m->process(m, 3990);
  EXPECT_LT(amp_rec(m)->amp.ramp.value, 10.0f);
  m->process(m, 10);
  EXPECT_EQ(amp_rec(m)->amp.ramp.value, 10.0f);
  EXPECT_FLOAT_EQ(amp_rec(m)->output_gain, std::pow(10.0f, 0.5f));

  load(m, " amp_amp_dB -10\n}");
  EXPECT_TRUE(amp_rec(m)->jump);
  m->process(m, 1);
  EXPECT_EQ(amp_rec(m)->amp.ramp.value, -10.0f);
  EXPECT_FLOAT_EQ(amp_rec(m)->output_gain, std::pow(10.0f, -0.5f));
  // Reset clears the states and jumps, without a forced recomputation.
  m->reset(m);
  EXPECT_EQ(amp_rec(m)->high_w1, 0.0f);
  EXPECT_TRUE(amp_rec(m)->jump);
  EXPECT_FALSE(amp_rec(m)->force);
}

// Bad creation lines create nothing; bad state texts leave the parameters
// finite and in range; at 8 kHz, with corners above half the rate, the
// sections stay stable.
TEST(GtrAmp, BadInput) {
  for (const char* line : bad_creation_lines())
    EXPECT_EQ(create_gtr_amp(line), nullptr) << line;
  for (const char* text : {" frequency_int nan\n spkr_high_Q inf\n}", " dry_amp garbage\n amp_amp_dB\n}",
                           " spkr_high_Q 0\n spkr_high_freq 1e9\n frequency_int -5\n highpass_amp 99\n}",
                           " spkr_low_freq 1e-9\n amp_amp_dB 400\n tone_on_off"}) {
    SCOPED_TRACE(text);
    t_module* m = create_gtr_amp("44100 1024 a");
    RecordGuard guard(m);
    load(m, text);
    ASSERT_TRUE(std::isfinite(noise_peak(m, 1)));  // every sample of a block of noise
    EXPECT_GE(amp_rec(m)->high_q.ramp.value, 0.7f);
    EXPECT_LE(amp_rec(m)->high_freq.ramp.value, 10000.0f);
    EXPECT_LE(amp_rec(m)->amp.ramp.value, 10.0f);
  }
  t_module* m = create_gtr_amp("8000 1024 a");
  RecordGuard guard(m);
  load(m, " frequency_int 2000\n spkr_high_freq 10000\n spkr_high_Q 8\n spkr_low_freq 300\n}");
  const float peak = noise_peak(m, 40);
  EXPECT_LT(peak, 100.0f);
}
