// The string's control decisions, driven by scripted input buffers: the
// junction's transitions and scattering, the plectrum's contact laws on a
// frozen string, the hammer-on, fret changes heard in the pitch, and the
// output scaling per plectrum type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/modules/instruments/guitar_string_rig.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/pitch_estimate.h"

namespace {

using guitar_test::plucked;
using guitar_test::SoundRig;

// Inputs of one scripted step.
struct Inputs {
  float palm = 1.0f, left = 0.0f, right = 0.0f, hammer = 0.0f, fret = 0.0f, bend = 0.0f, velocity = 0.8f;
  std::vector<float> levels() const { return {palm, left, right, hammer, fret, bend, velocity}; }
};

enum Pair { kSwitching, kMuting, kPluck };

// (mode, event) -> (mode, countdown, rate pair), from a fresh string (muted,
// steady, its last fret pitch two semitones below the open string) through
// one script; each row runs `frames` frames of its inputs and then checks.
TEST(GuitarStringArticulation, JunctionTransitions) {
  SoundRig r("44100 1024 0 s");
  r.send(MSG_VALUE, 39, 1.0f);  // plectrum type 1: a contact lasts
  const GuitarStringState& s = r.state();
  const int switching = static_cast<int>(std::floor(0.01f * 44100.0f));  // 441
  const int muting = static_cast<int>(std::floor(0.1f * 44100.0f));      // 4410
  const int pluck = static_cast<int>(44100.0f * 0.005f);                 // 220
  const float rest = s.last_fret_pitch;
  const float fourth = 5.0f / 12.0f;
  struct Row {
    const char* event;
    Inputs in;
    int frames;
    int mode, countdown;
    Pair pair;
    float z_target;  // of the junction in use (0: not checked)
  };
  Inputs muted_rest, held_rest, muted_open, held_fourth, held_fourth_pluck, held_seventh;
  muted_rest.fret = rest;
  held_rest = muted_rest;
  held_rest.left = 1.0f;
  muted_open.fret = 0.0f;
  held_fourth.left = 1.0f;
  held_fourth.fret = fourth;
  held_fourth_pluck = held_fourth;
  held_fourth_pluck.right = 1.0f;
  held_seventh = held_fourth;
  held_seventh.fret = 7.0f / 12.0f;
  Inputs exactly_tenth = muted_open;
  exactly_tenth.left = 0.1f;
  Inputs small_step = muted_open;
  small_step.fret = 0.07f;
  const Row rows[] = {
      {"steady, no change", muted_rest, 10, 0, 0, kSwitching, 0.0f},
      {"steady, fret moves 2 semitones: crossfade", muted_open, 1, 1, switching - 1, kSwitching, 0.001f},
      {"crossfade runs out", muted_open, switching - 2, 1, 1, kSwitching, 0.0f},
      {"crossfade ends", muted_open, 1, 0, 0, kSwitching, 0.0f},
      {"left hand at exactly 0.1: nothing", exactly_tenth, 5, 0, 0, kSwitching, 0.0f},
      {"fret moves less than 1/13 octave: nothing", small_step, 5, 0, 0, kSwitching, 0.0f},
      {"steady, left hand holds: impedance ramp", held_rest, 1, 1, switching - 1, kSwitching, 0.001f},
      {"the fret change came with it", held_rest, switching - 1, 0, 0, kSwitching, 0.0f},
      {"steady, left hand lets go: ramp to Z_mute", muted_rest, 1, 2, muting - 1, kMuting, 1.0f},
      {"ramp, left hand holds again: retarget", held_rest, 1, 2, switching - 1, kSwitching, 1000.0f},
      {"ramp, fret change: crossfade", held_fourth, 1, 1, switching - 1, kSwitching, 0.001f},
      {"crossfade, another fret change waits", held_seventh, 20, 1, switching - 21, kSwitching, 0.0f},
      {"crossfade, pluck: 5 ms rate and count", held_fourth_pluck, 1, 1, pluck - 1, kPluck, 0.0f},
      {"pluck pending through the crossfade", held_fourth_pluck, pluck - 1, 0, 0, kPluck, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    r.render(row.in.levels(), row.frames, nullptr);
    EXPECT_EQ(s.junction_mode, row.mode);
    if (row.mode != 0) EXPECT_EQ(s.countdown, row.countdown);
    if (row.mode != 0) {
      const float rates[3][2] = {{s.switching_rate_minus_one, s.switching_rate},
                                 {s.muting_rate_minus_one, s.muting_rate},
                                 {s.pluck_rate_minus_one, s.pluck_rate}};
      EXPECT_EQ(s.ramp_rate, rates[row.pair][1]);
      EXPECT_EQ(s.ramp_rate_minus_one, rates[row.pair][0]);
    }
    if (row.z_target != 0.0f) EXPECT_FLOAT_EQ(s.junction_z_target, row.z_target);
  }
  // The seventh fret waited for the crossfade (a pluck was pending, so the
  // state machine rests until the contact starts, the sample after the
  // crossfade ended).
  EXPECT_EQ(s.plectrum_idle, 1);
  EXPECT_EQ(s.pluck_pending, 1);
  r.render(held_fourth_pluck.levels(), 1, nullptr);
  EXPECT_EQ(s.plectrum_idle, 0);
  EXPECT_EQ(s.pluck_pending, 0);
  Inputs seventh_up = held_seventh;
  r.render(seventh_up.levels(), 1, nullptr);
  EXPECT_EQ(s.junction_mode, 1);
  EXPECT_FLOAT_EQ(s.last_fret_pitch, 7.0f / 12.0f);
}

// An outgoing unit impulse meets the fret junction of a still string: the
// sums of what it leaves in the returning line (reflected) and beyond the
// junction (transmitted) are R and T of its impedance.
TEST(GuitarStringArticulation, JunctionScattersByItsImpedance) {
  struct Case {
    bool held;
    double r, t;
  } cases[] = {{false, -1.0 / 3.0, 2.0 / 3.0}, {true, -1000.0 / 1002.0, 2.0 / 1002.0}};
  for (const Case& c : cases) {
    SoundRig r("44100 1024 0 s");
    GuitarStringState& s = r.g()->state;
    Inputs in;
    in.fret = s.last_fret_pitch;
    in.left = c.held ? 1.0f : 0.0f;
    r.render(in.levels(), 2048, nullptr);  // a held string ramps to 1000
    EXPECT_EQ(s.junction_mode, 0);
    std::memset(s.line_r1, 0, sizeof s.line_r1);
    std::memset(s.line_l1, 0, sizeof s.line_l1);
    const GuitarStringIndexes& x = s.index[0];
    const int junction = (x.write_r - x.junction_r) & kStringRingMask;
    const int nut = (x.nut_r - x.write_r) & kStringRingMask;
    s.line_r1[(x.write_r - (junction - 30)) & kStringRingMask] = 1.0f;
    r.render(in.levels(), 40, nullptr);
    double reflected = 0.0, transmitted = 0.0;
    for (int d = 0; d <= junction + 4; ++d) reflected += s.line_l1[(x.write_l + d) & kStringRingMask];
    for (int d = junction; d < nut; ++d) transmitted += s.line_r1[(x.write_r - d) & kStringRingMask];
    EXPECT_NEAR(reflected, c.r, 1e-4) << c.held;
    EXPECT_NEAR(transmitted, c.t, 1e-4) << c.held;
  }
}

// The plectrum's contact laws written out in numpy float32 on a string whose
// velocity stays 0, with the default plectrum (stiffness 1, damping 0.1,
// speed 0.4, protrusion 0.001; type 3: stiffness x 10, damping x 6) and the
// force one-pole (b0, b1, a1) of the string: per type, the force F'
// injected in each of the first 64 contact samples, and the sample at which
// the plectrum lets go.
const char* kContactOracle =
    "import numpy as np\n"
    "f = np.float32\n"
    "fs, Z = f(44100.0), f(0.2)\n"
    "cf, vf = f(-0.5) / (fs * Z), f(-0.5) / Z\n"
    "def law(kind, kt1, b0, b1, a1, n):\n"
    "    k, r, v, p = f(1.0), f(0.1), f(0.4), f(0.001)\n"
    "    if kind == 3:\n"
    "        k, r = k * f(10.0), r * f(6.0)\n"
    "    c, w, idle, out, release = f(-0.0001), f(0.0), False, [], -1\n"
    "    def filt(x):\n"
    "        nonlocal w\n"
    "        prev = w\n"
    "        w = f(x - a1 * prev)\n"
    "        return f(b0 * w + b1 * prev)\n"
    "    for i in range(n):\n"
    "        if idle:\n"
    "            out.append(filt(f(0.0)))\n"
    "            continue\n"
    "        x = f(0.0)\n"
    "        c0 = f(f(v / fs + c) - x / fs)\n"
    "        e = f(v - x)\n"
    "        den = f(1.0) - (r * vf + k * cf)\n"
    "        if kind == 0:\n"
    "            idle, release = True, i\n"
    "            out.append(f(1.0) if kt1 else filt(f(1.0)))\n"
    "            continue\n"
    "        if kind == 1:\n"
    "            F = f((e * r + k * c0) / den)\n"
    "            if kt1:\n"
    "                y = f(F * cf + c0)\n"
    "                if y < 0 or y > p: F = f(0.0)\n"
    "                F = filt(F)\n"
    "                c = f(F * cf + c0)\n"
    "            else:\n"
    "                c = f(F * cf + c0)\n"
    "                if c < 0 or c > p: F, c = f(0.0), c0\n"
    "        else:\n"
    "            F = f(0.0)\n"
    "            if kind == 2 and 0 < c < p:\n"
    "                F = f((e * r + k * c0) / den) if c <= p / 2 else f((k * (c0 - p) + e * r) / den)\n"
    "            if kind == 3 and 0 < c < p:\n"
    "                for step in range(101):\n"
    "                    if step == 100:\n"
    "                        F = f(0.0)\n"
    "                        break\n"
    "                    y = f(cf * F + c0)\n"
    "                    if y >= p or y <= 0:\n"
    "                        g, dg = -F, f(-1.0)\n"
    "                    else:\n"
    "                        q = f(4) * y * y / (p * p) - f(4) * y / p + f(1)\n"
    "                        g = f(4) * (k * y * (f(2) * y * y / (p * p) - f(3) * y / p + f(1)) + (vf * F + e) * r * q) - F\n"
    "                        dg = f(4) * (q * r * vf + ((f(8) * y / (p * p) - f(4) / p) * r + (f(6) * y * y / (p * p) - f(6) * y / p + f(1)) * k) * cf) - f(1)\n"
    "                    d = f(-g / dg)\n"
    "                    F = f(F + d)\n"
    "                    if abs(d) <= 1e-5: break\n"
    "            if kt1: F = filt(F)\n"
    "            c = f(c0 - F / (f(0.4) * fs))\n"
    "        if c > 0.1:\n"
    "            idle, release = True, i\n"
    "        out.append(F if kt1 else filt(F))\n"
    "    return out, release\n";

TEST(GuitarStringArticulation, ContactLawsOnAFrozenString) {
  const int kFrames = 12000;
  for (bool kt1 : {false, true}) {
    for (int type = 0; type < 4; ++type) {
      SCOPED_TRACE(std::string(kt1 ? "kt1" : "guitar_string") + " type " + std::to_string(type));
      SoundRig r("44100 1024 0 s", kt1);
      GuitarStringState& s = r.g()->state;
      r.send(MSG_VALUE, 39, static_cast<float>(type));
      Inputs in;
      in.fret = s.last_fret_pitch;  // no fret change, muted: steady mode
      in.right = 1.0f;
      // The contact starts 219 frames after the edge (the edge's own frame
      // counts the first of 220).
      r.render(in.levels(), 219, nullptr);
      ASSERT_EQ(s.plectrum_idle, 1);
      std::vector<double> force;
      int release = -1;
      for (int i = 0; i < kFrames; ++i) {
        std::memset(s.line_r1, 0, sizeof s.line_r1);
        std::memset(s.line_l1, 0, sizeof s.line_l1);
        std::memset(s.line_r2, 0, sizeof s.line_r2);
        std::memset(s.line_l2, 0, sizeof s.line_l2);
        r.render(in.levels(), 1, nullptr);
        if (i == 0) {
          EXPECT_FLOAT_EQ(s.stiffness, type == 3 ? 10.0f : 1.0f);
          EXPECT_FLOAT_EQ(s.damping, type == 3 ? 0.6f : 0.1f);
          EXPECT_FLOAT_EQ(s.speed, 0.4f);
          EXPECT_FLOAT_EQ(s.protrusion, 0.001f);
        }
        const float tap1 = s.line_r1[s.index[0].pluck_tap_r], tap2 = s.line_r2[s.index[1].pluck_tap_r];
        force.push_back(0.4 * (static_cast<double>(tap1) - 1e-6));
        // guitar_string feeds the force to s2 as well; kt1 nothing during a
        // contact, the idle 1e-6 after it.
        if (release < 0) {
          if (!kt1) EXPECT_NEAR(tap2, tap1, 1e-6f);
          else EXPECT_EQ(tap2, 0.0f);
        }
        if (release < 0 && s.plectrum_idle == 1) release = i;
        if (release >= 0 && i > release + 70) break;
      }
      const float* ff = s.force_filter;
      const std::vector<double> expected = modal_test::python_numbers(
          std::string(kContactOracle) + "out, release = law(" + std::to_string(type) + ", " + (kt1 ? "True" : "False") +
          ", f(" + modal_test::py(ff[0]) + "), f(" + modal_test::py(ff[1]) + "), f(" + modal_test::py(ff[3]) +
          "), " + std::to_string(kFrames) + ")\n"
          "print(release)\n"
          "for x in out[:64] + out[release:release + 64]: print(repr(float(x)))\n");
      ASSERT_EQ(expected.size(), 129u);
      EXPECT_EQ(release, static_cast<int>(expected[0]));
      if (type == 0) EXPECT_EQ(release, 0);
      for (int i = 0; i < 64; ++i) {
        EXPECT_NEAR(force[i], expected[1 + i], 2e-6 + 1e-3 * std::fabs(expected[1 + i])) << i;
        EXPECT_NEAR(force[release + i], expected[65 + i], 2e-6 + 1e-3 * std::fabs(expected[65 + i])) << i;
      }
      if (type == 0) EXPECT_NEAR(force[0], kt1 ? 1.0 : ff[0], 1e-6);
    }
  }
}

// A string held at a fret and never plucked sounds at the fret's pitch when
// the left hand hammers on; the pulse starts at ham_amplitude x
// 2^((v - 0.5) ham_amplitude_mod), and a held input 4 starts a new pulse each
// time the last has died away.
TEST(GuitarStringArticulation, HammerOn) {
  SoundRig r("44100 1024 0 s");
  const GuitarStringState& s = r.state();
  r.send(MSG_VALUE, 50, 0.0f);  // mode coupling at its minimum
  r.send(MSG_VALUE, 8080, 1.0f);
  r.send(MSG_VALUE, 8081, 1.0f);
  r.reset();
  Inputs in;
  in.left = 1.0f;
  in.fret = 5.0f / 12.0f;
  r.render(in.levels(), 2048, nullptr);
  EXPECT_EQ(s.hammer_active, 0);
  in.hammer = 1.0f;
  r.render(in.levels(), 1, nullptr);
  ASSERT_EQ(s.hammer_active, 1);
  EXPECT_NEAR(s.hammer_state[1], 2.5 * std::pow(2.0, 0.3 * 4.3), 2.5e-3);
  // One pulse, then rest: the note rings at the fret.
  r.render(in.levels(), 9, nullptr);
  in.hammer = 0.0f;
  std::vector<float> out;
  int pulses = 0;
  for (int i = 0; i < 22050; ++i) {
    const int before = s.hammer_active;
    r.render(in.levels(), 1, &out);
    pulses += !before && s.hammer_active;
  }
  EXPECT_EQ(pulses, 0);
  const double fourth = 261.625 * std::pow(2.0, 5.0 / 12.0);
  const double hz = kvf_test::spectralPeak(out, 2205, 2205 + 16384, 44100.0, fourth * 0.95, fourth * 1.05);
  EXPECT_NEAR(kvf_test::cents(hz, fourth), 0.0, 3.0) << hz;
  // Held high, the trigger is a level: pulse after pulse.
  in.hammer = 1.0f;
  for (int i = 0; i < 22050; ++i) {
    const int before = s.hammer_active;
    r.render(in.levels(), 1, nullptr);
    pulses += !before && s.hammer_active;
  }
  EXPECT_GT(pulses, 2);
}

// A fret change of more than 1/13 octave on a ringing string is heard once
// its crossfade of floor(switching_time fs) = 441 samples is over; a smaller
// one is ignored; a fret more than half a semitone below the open string
// plays the open string.
TEST(GuitarStringArticulation, FretChangesHeardInThePitch) {
  const double open = 261.625;
  struct Row {
    const char* what;
    int from, to;  // semitones above the open string
    double before, after;
  } rows[] = {
      {"a fourth up", 0, 5, open, open * std::pow(2.0, 5.0 / 12.0)},
      {"0.84 semitones up: ignored", 0, 0, open, open},
      {"a semitone below the open string", 5, -1, open * std::pow(2.0, 5.0 / 12.0), open},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SoundRig r("44100 1024 0 s");
    r.send(MSG_VALUE, 50, 0.0f);
    r.send(MSG_VALUE, 8080, 1.0f);
    r.send(MSG_VALUE, 8081, 1.0f);
    r.reset();
    std::vector<float> levels = plucked(static_cast<float>(row.from) / 12.0f), out;
    r.render(levels, 13230, &out);
    levels[4] = row.to == row.from ? 0.07f : static_cast<float>(row.to) / 12.0f;
    r.render(levels, 441, &out);
    EXPECT_EQ(r.state().junction_mode, 0);
    if (row.to < 0) EXPECT_EQ(r.state().open_string, 1);
    r.render(levels, 8192, &out);
    const double before = kvf_test::spectralPeak(out, 13230 - 8192, 13230, 44100.0, row.before * 0.95, row.before * 1.05);
    const double after = kvf_test::spectralPeak(out, 13230 + 441, out.size(), 44100.0, row.after * 0.95, row.after * 1.05);
    EXPECT_NEAR(kvf_test::cents(before, row.before), 0.0, 3.0) << before;
    EXPECT_NEAR(kvf_test::cents(after, row.after), 0.0, 3.0) << after;
  }
}

// Output 1 against the bridge waves of outputs 4 - 3 (= s_out x the bridge
// sum): type 0 passes the 20 Hz one-pole (tangent rule) and x 70 with
// s_out 0.2; types 1 and 2 give x 4 with s_out 0.2; type 3 is unscaled with
// s_out 0.05: out1 = 4 (out4 - out3) for types 1 to 3.
TEST(GuitarStringArticulation, OutputScalingPerPlectrumType) {
  const double t = std::tan(3.141592653589793 * 20.0 / 44100.0);
  const double b0 = t / (t + 1.0), a1 = (t - 1.0) / (t + 1.0);
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    SoundRig r("44100 1024 0 s");
    r.send(MSG_VALUE, 39, static_cast<float>(type));
    std::vector<float> out1, out3, out4;
    for (int block = 0; block < 8; ++block) {
      r.render(plucked(0.0f), 1024, &out1, 1);
      out3.insert(out3.end(), r.rig.out(3), r.rig.out(3) + 1024);
      out4.insert(out4.end(), r.rig.out(4), r.rig.out(4) + 1024);
    }
    double w = 0.0, peak = 0.0;
    for (size_t i = 0; i < out1.size(); ++i) {
      const double bridge = static_cast<double>(out4[i]) - out3[i];
      double expected = 4.0 * bridge;
      if (type == 0) {
        const double previous = w;
        w = bridge - a1 * previous;
        expected = 70.0 * (b0 * w + b0 * previous);
      }
      peak = std::fmax(peak, std::fabs(expected));
      ASSERT_NEAR(out1[i], expected, 1e-5 + 1e-4 * std::fabs(expected)) << i;
    }
    EXPECT_GT(peak, 1e-3);
  }
}

// body_on at 0.5 or below takes the body peaks off s1 only: heard on s2
// (balance 1) the open string stays pulled by the peak near 187 Hz as with
// the body on; heard on s1 (balance 0) it is back in tune.
TEST(GuitarStringArticulation, BodySwitchConcernsS1Only) {
  auto pitch = [](float body_on, float balance) {
    SoundRig r("44100 1024 -5 s");
    r.send(MSG_VALUE, 50, 0.0f);
    r.send(MSG_VALUE, 103, body_on);
    r.send(MSG_VALUE, 18, balance);
    r.reset();
    std::vector<float> out;
    r.render(plucked(-5.0f / 12.0f), 22050, &out);
    const double open = 261.625 * std::pow(2.0, -5.0 / 12.0);
    return kvf_test::cents(kvf_test::spectralPeak(out, 4410, 4410 + 16384, 44100.0, open * 0.95, open * 1.05), open);
  };
  const double pulled = pitch(1.0f, 1.0f);
  EXPECT_GT(pulled, 20.0);
  EXPECT_NEAR(pitch(0.5f, 1.0f), pulled, 1.0);
  EXPECT_NEAR(pitch(0.5f, 0.0f), 0.0, 3.0);
}

}  // namespace
