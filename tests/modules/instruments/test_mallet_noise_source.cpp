#include "modules/instruments/voice/mallet_noise_source_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/modules/modal/python_oracle.h"
#include "tests/support/noise_burst_law.h"

namespace {

// A core with its own input and output buffers; run() hands it one run of
// frames, as the block driver does between gate changes.
struct NoiseSourceRig {
  std::unique_ptr<MalletNoiseSourceCore> core = std::make_unique<MalletNoiseSourceCore>();
  std::vector<float> in[6];
  std::vector<float> out;

  explicit NoiseSourceRig(unsigned rate = 44100, int frames = 1024) {
    core->prepare(rate);
    for (auto& v : in)
      v.assign(static_cast<size_t>(frames), 0.0f);
    out.assign(static_cast<size_t>(frames), 0.0f);
  }
  // A parameter message: the value, then the change notice.
  void set(int id, float value) {
    core->parameter(id)->setValue(value);
    core->parameterChanged(id);
  }
  float get(int id) { return core->parameter(id)->getValue(); }
  void run(int offset, int frames) {
    const float* inputs[6] = {nullptr};
    for (int i = 1; i <= 5; ++i)
      inputs[i] = in[i].data() + offset;
    core->process(inputs, out.data() + offset, frames);
  }
  // Runs a gate of the given state for frames, in runs of at most 1024.
  void hold(bool gate, int frames) {
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      std::fill(in[1].begin(), in[1].begin() + n, gate ? 1.0f : 0.0f);
      run(0, n);
      frames -= n;
    }
  }
};

TEST(MalletNoiseSource, DerivedConstants) {
  struct Case {
    unsigned rate;
    int controlStep, drawInterval;
    float drawRate, impulseScale;
    int bankRamp;
  } cases[] = {
      {44100, 44, 1, 44100.0f, 1.0f, 4410},
      {48000, 48, 1, 48000.0f, 48000.0f * 2.2675737e-05f, 4800},
      {96000, 96, 2, 48000.0f, 2.1768707f, 9600},
      {192000, 192, 4, 48000.0f, 192000.0f * 2.2675737e-05f, 19200},
      // Below 1000 Hz the control step stays at one frame.
      {500, 1, 1, 500.0f, 500.0f * 2.2675737e-05f, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    NoiseSourceRig rig(c.rate);
    MalletNoiseSourceCore& m = *rig.core;
    EXPECT_EQ(m.controlStep, c.controlStep);
    EXPECT_EQ(m.gainRamp.steps, c.controlStep);
    EXPECT_EQ(m.drawInterval, c.drawInterval);
    EXPECT_FLOAT_EQ(m.drawRate, c.drawRate);
    EXPECT_FLOAT_EQ(m.impulseScale, c.impulseScale);
    EXPECT_EQ(m.bankAmp[3].smooth.steps, c.bankRamp);
    EXPECT_FLOAT_EQ(m.direct[mns_filter_cutoff - 1].max, 0.46f * static_cast<float>(c.rate));
    EXPECT_EQ(m.lastPitch, 10000.0f);
    EXPECT_EQ(m.repeatGain, 1.0f);
  }
}

// A rate below 1000 Hz must not stall the control steps.
TEST(MalletNoiseSource, LowRateRuns) {
  NoiseSourceRig rig(500);
  rig.hold(true, 3000);
  for (float v : rig.out)
    EXPECT_TRUE(std::isfinite(v));
}

// The generator against Python's big integers: s' = s * 279470273 mod (2^32 - 5).
TEST(MalletNoiseSource, GeneratorMatchesBigIntegers) {
  const uint32_t seeds[] = {1u, 1700000000u, 4294967290u};
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(seed);
    const std::vector<double> expected = modal_test::python_numbers(
        "s = " + std::to_string(seed) +
        "\n"
        "out = []\n"
        "for i in range(10000):\n"
        "    s = s * 279470273 % 4294967291\n"
        "    out.append(s)\n"
        "print(\" \".join(str(v) for v in out))\n");
    ASSERT_EQ(expected.size(), 10000u);
    uint32_t s = seed;
    for (size_t i = 0; i < expected.size(); ++i) {
      s = mallet_noise_next(s);
      ASSERT_EQ(static_cast<double>(s), expected[i]) << "step " << i;
    }
  }
}

// One step from the states where the reduction is closest to its edges:
// products whose remainder is 0 or the modulus less 1, states at and above
// the modulus (a seed may be), the largest state.
TEST(MalletNoiseSource, GeneratorStepAtTheEdgesOfTheReduction) {
  const uint64_t p = 4294967291u;
  // 1815976680 m = 1 and 2478990611 m = p - 1 (mod p).
  const uint32_t states[] = {0u,          1u,          2u,          1815976680u, 2478990611u,
                             4294967290u, 4294967291u, 4294967292u, 4294967295u, 2147483648u};
  for (uint32_t s : states)
    EXPECT_EQ(mallet_noise_next(s), static_cast<uint32_t>(static_cast<uint64_t>(s) * 279470273u % p))
        << s;
}

// A jump over k draws is k steps, from any state a seed may give (at or
// above the modulus too), and a step back undoes a step.
TEST(MalletNoiseSource, GeneratorJumpsAndStepsBack) {
  const uint32_t states[] = {1u, 2u, 1815976680u, 2478990611u, 4294967290u,
                             4294967291u, 4294967295u, 123456789u};
  for (uint32_t s0 : states) {
    uint32_t s = s0;
    for (int k = 0; k <= 512; ++k) {
      ASSERT_EQ(mallet_noise_skip(s0, k), s) << s0 << " " << k;
      const uint32_t next = mallet_noise_next(s);
      if (k > 0) {
        ASSERT_EQ(mallet_noise_back(next), s) << s0 << " " << k;
      }
      s = next;
    }
  }
}

// A short one-shot burst (about 180 frames) at an event chance of `chance`
// a frame, over a sine on the audio input: what follows it is silence.
void shortBurst(NoiseSourceRig& rig, float chance) {
  rig.set(mns_env_type, 1.0f);
  rig.set(mns_delay, 0.0f);
  rig.set(mns_attack, 0.001f);
  rig.set(mns_hold, 0.001f);
  rig.set(mns_decay, 0.002f);
  rig.set(mns_density, chance * 44100.0f);
  for (int i = 0; i < 1024; ++i)
    rig.in[5][i] = 0.25f * std::sin(0.003f * static_cast<float>(i));
}

// Once a one-shot noise has ended, it is silent until the next note, whose
// start clears the filter: the pieces in between output the mixed input
// alone, and the generator and held value move on exactly as drawing every
// frame would (checked against the draws made here).
TEST(MalletNoiseSource, SilentStretchKeepsTheGeneratorInStep) {
  NoiseSourceRig rig;
  shortBurst(rig, 0.3f);
  rig.set(mns_mix_volume, 0.5f);
  rig.hold(false, 100);
  rig.hold(true, 1024);  // the note and its noise: about 180 frames
  rig.hold(true, 1024);  // silent, gate on
  const MultiSegmentEnvelope& e = rig.core->ampEnvOneShot;
  ASSERT_TRUE(e.silentUntilGateOn()) << e.current << " " << e.value << " " << e.target << " "
                                     << e.remaining << " " << e.freeRun << " " << e.releasePending;
  const float p = rig.get(mns_density) / 44100.0f, r = 1.0f / p;
  for (bool gate : {true, false}) {
    uint32_t s = rig.core->noiseState;
    float held = rig.core->heldNoiseNow();
    for (int i = 0; i < 1000; ++i) {
      s = mallet_noise_next(s);
      const float u = static_cast<float>(s & 0xFFFFFFu) * 5.9604645e-08f;
      if (p > u)
        held = 2.0f * u * r - 1.0f;
    }
    std::fill(rig.in[1].begin(), rig.in[1].begin() + 1000, gate ? 1.0f : 0.0f);
    rig.run(0, 1000);
    EXPECT_EQ(rig.core->noiseState, s);
    EXPECT_EQ(rig.core->heldNoiseNow(), held);
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(rig.out[i], 0.5f * rig.in[5][i] + 1e-22f) << i;
  }
  // The next note sounds, from cleared sections.
  rig.hold(true, 64);
  float peak = 0.0f;
  for (int i = 0; i < 64; ++i)
    peak = std::max(peak, std::fabs(rig.out[i] - (0.5f * rig.in[5][i] + 1e-22f)));
  EXPECT_GT(peak, 0.0f);
}

// Silent control steps at rest with the inputs of the step before them pass
// straight through in a long run; a pitch that moves (here the filter follows
// it) or an LFO that moves ends that. The same outputs and generator as runs
// of one control step each, through the silence and the next note (whose
// held value the silence's draws, pending over many calls, leave).
TEST(MalletNoiseSource, SilentStepsMatchOneStepRuns) {
  NoiseSourceRig whole, steps;
  for (NoiseSourceRig* rig : {&whole, &steps}) {
    rig->core->setNoiseSeed(31337u);
    shortBurst(*rig, 0.2f);
    rig->set(mns_filter_type, 3.0f);
    rig->set(mns_filter_pitch_mod, 1.0f);
    rig->set(mns_volume_lfo_mod, 0.5f);
    for (int i = 0; i < 1024; ++i) {
      rig->in[2][i] = i < 500 ? 0.5f : 0.75f;
      rig->in[4][i] = i < 800 ? 0.0f : 0.1f;
    }
  }
  const int step = whole.core->controlStep;
  const int frames = 22 * step;
  std::vector<float> a, b;
  for (bool gate : {true, false, true}) {
    for (NoiseSourceRig* rig : {&whole, &steps})
      std::fill(rig->in[1].begin(), rig->in[1].end(), gate ? 1.0f : 0.0f);
    whole.run(0, frames);
    for (int at = 0; at < frames; at += step) {
      steps.run(at, step);
      // The draws of a silence stay pending from call to call, a bounded
      // number of them (the silence here is longer than that).
      ASSERT_LE(steps.core->pendingDraws, MalletNoiseSourceCore::kMaxPendingDraws);
    }
    a.insert(a.end(), whole.out.begin(), whole.out.begin() + frames);
    b.insert(b.end(), steps.out.begin(), steps.out.begin() + frames);
    // What the next note starts from.
    const MalletNoiseSourceCore &x = *whole.core, &y = *steps.core;
    EXPECT_EQ(x.lastPitch, y.lastPitch);
    EXPECT_EQ(x.filterIn.b0.target, y.filterIn.b0.target);
    EXPECT_EQ(x.filterOut.a1.value, y.filterOut.a1.value);
    EXPECT_EQ(x.filterIn.y1, y.filterIn.y1);
    EXPECT_EQ(x.filterOut.y1, y.filterOut.y1);
    EXPECT_EQ(x.gainRamp.value, y.gainRamp.value);
    EXPECT_EQ(x.gainRamp.target, y.gainRamp.target);
  }
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(a[i], b[i]) << i;
  EXPECT_EQ(whole.core->noiseState, steps.core->noiseState);
  EXPECT_EQ(whole.core->heldNoiseNow(), steps.core->heldNoiseNow());
}

// A value changed between two calls of a silence (here the event chance, to
// 0) reaches the next call's first step as it reaches a step of one long
// call: calls of one control step each give what calls of 20 steps give,
// through the silence and the next note, and the held value stays what it
// was before the change.
TEST(MalletNoiseSource, AValueChangedInASilenceReachesTheNextCall) {
  NoiseSourceRig whole, steps;
  for (NoiseSourceRig* rig : {&whole, &steps}) {
    rig->core->setNoiseSeed(4242u);
    shortBurst(*rig, 0.2f);
    rig->set(mns_mix_volume, 0.5f);
  }
  const int step = whole.core->controlStep;
  const int frames = 20 * step;
  std::vector<float> a, b;
  auto both = [&](bool gate) {
    for (NoiseSourceRig* rig : {&whole, &steps})
      std::fill(rig->in[1].begin(), rig->in[1].end(), gate ? 1.0f : 0.0f);
    whole.run(0, frames);
    for (int at = 0; at < frames; at += step)
      steps.run(at, step);
    a.insert(a.end(), whole.out.begin(), whole.out.begin() + frames);
    b.insert(b.end(), steps.out.begin(), steps.out.begin() + frames);
  };
  both(true);  // the note, then silence
  both(true);  // silence
  for (NoiseSourceRig* rig : {&whole, &steps})
    rig->set(mns_density, 0.0f);
  // At a chance of 0 no draw is taken: the held value stays.
  const float held = whole.core->heldNoiseNow();
  both(true);   // silence, at the new chance
  EXPECT_EQ(whole.core->heldNoiseNow(), held);
  EXPECT_EQ(steps.core->heldNoiseNow(), held);
  both(false);  // the key let go
  both(true);   // the next note
  ASSERT_EQ(whole.get(mns_density), 0.0f);
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(a[i], b[i]) << i;
  EXPECT_EQ(whole.core->noiseState, steps.core->noiseState);
  EXPECT_EQ(whole.core->heldNoiseNow(), steps.core->heldNoiseNow());
}

TEST(MalletNoiseSource, SeedThatWouldFreezeTheGenerator) {
  MalletNoiseSourceCore core;
  for (uint32_t seed : {0u, 4294967291u}) {
    core.setNoiseSeed(seed);
    EXPECT_EQ(core.noiseState, 1u);
  }
  core.setNoiseSeed(12345u);
  EXPECT_EQ(core.noiseState, 12345u);
}

// At a density of at least the draw rate every draw is an event: the held
// value follows the generator, v = 2u - 1; at density 0 it never changes.
TEST(MalletNoiseSource, EventDensity) {
  NoiseSourceRig rig;
  rig.set(mns_density, 1e9f);
  rig.core->setNoiseSeed(777u);
  uint32_t s = 777u;
  for (int i = 0; i < 200; ++i) {
    rig.in[1][0] = 1.0f;
    rig.run(0, 1);
    s = mallet_noise_next(s);
    const float u = static_cast<float>(s & 0xFFFFFFu) * 5.9604645e-08f;
    ASSERT_FLOAT_EQ(rig.core->heldNoiseNow(), 2.0f * u - 1.0f) << i;
  }
  const float held = rig.core->heldNoiseNow();
  rig.set(mns_density, 0.0f);
  rig.hold(true, 3000);
  EXPECT_EQ(rig.core->heldNoiseNow(), held);
  EXPECT_EQ(rig.core->filterIn.x1, held);  // the held value goes on into the filter
  // In impulse mode, no events means no noise at all.
  rig.set(mns_dirac, 1.0f);
  rig.hold(true, 100);
  EXPECT_EQ(rig.core->filterIn.x1, 0.0f);
  EXPECT_EQ(rig.core->filterIn.x2, 0.0f);
}

// At 96 kHz a value is drawn every second frame; impulse mode outputs v x
// impulseScale on event frames and nothing between them.
TEST(MalletNoiseSource, ImpulseModeAt96k) {
  NoiseSourceRig rig(96000);
  rig.set(mns_density, 1e9f);
  rig.set(mns_dirac, 1.0f);
  rig.core->setNoiseSeed(99u);
  // Count the frames that carry an impulse into the filter: the single
  // filter's input memory holds the last s.
  int events = 0;
  for (int i = 0; i < 20; ++i) {
    rig.in[1][0] = 1.0f;
    rig.run(0, 1);
    const float s = rig.core->filterIn.x1;
    if (i % 2 == 0) {
      ++events;
      EXPECT_FLOAT_EQ(s, rig.core->heldNoiseNow() * 2.1768707f) << i;
    } else {
      EXPECT_EQ(s, 0.0f) << i;
    }
  }
  EXPECT_EQ(events, 10);
}

TEST(MalletNoiseSource, SwitchedOffPassesTheMixedInput) {
  NoiseSourceRig rig;
  rig.set(mns_on_off, 0.0f);
  rig.set(mns_mix_volume, 0.37f);
  for (int i = 0; i < 1024; ++i)
    rig.in[5][i] = std::sin(0.01f * static_cast<float>(i));
  rig.hold(true, 1024);
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.out[i], rig.in[5][i] * 0.37f) << i;
}

enum Design { lowpass, highpass, bandpass, through, unknown };

// The targets of one section identify its design.
Design designOf(const SmoothedBiquad& s) {
  const float b0 = s.b0.target, b1 = s.b1.target, b2 = s.b2.target;
  if (b0 == s.a0.target && b1 == s.a1.target && b2 == s.a2.target)
    return through;
  if (b1 == 0.0f && b2 == -b0)
    return bandpass;
  if (b2 == b0 && std::fabs(b1 - 2.0f * b0) < 1e-6f)
    return lowpass;
  if (b2 == b0 && std::fabs(b1 + 2.0f * b0) < 1e-6f)
    return highpass;
  return unknown;
}

TEST(MalletNoiseSource, FilterTypes) {
  struct Case {
    float type;
    Design in, out;
    bool bank;
  } cases[] = {
      {0.0f, through, through, false},   {1.0f, lowpass, lowpass, false},
      {1.9f, lowpass, lowpass, false},   {2.0f, highpass, highpass, false},
      {3.0f, bandpass, bandpass, false}, {4.0f, highpass, lowpass, false},
      {5.0f, through, through, true},    {5.5f, through, through, false},
      {-0.5f, through, through, false},  {6.0f, through, through, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NoiseSourceRig rig;
    rig.set(mns_filter_type, c.type);
    rig.set(mns_density, 1e9f);
    rig.core->updateFilter(0.0f, 0.0f, 0.0f, 0.0f, true);
    EXPECT_EQ(designOf(rig.core->filterIn), c.in);
    EXPECT_EQ(designOf(rig.core->filterOut), c.out);
    // An immediate design leaves nothing to ramp.
    EXPECT_EQ(rig.core->filterIn.b0.value, rig.core->filterIn.b0.target);
    rig.hold(true, 64);
    EXPECT_EQ(rig.core->bankIn[0].x1 != 0.0f, c.bank);
    EXPECT_EQ(rig.core->filterIn.x1 != 0.0f, !c.bank);
  }
}

// A reset leaves every bank section at rest with a cleared memory, also
// after a reset that found the bank at rest already (it passes a resting
// bank by) and whatever filter type ran in between.
TEST(MalletNoiseSource, AResetClearsTheBankWhenItHasFiltered) {
  NoiseSourceRig rig;
  MalletNoiseSourceCore& m = *rig.core;
  rig.set(mns_density, 1e9f);
  auto bankAtRest = [&m] {
    for (int k = 0; k < kMalletNoiseBands; ++k)
      for (const SmoothedBiquad* s : {&m.bankIn[k], &m.bankOut[k]})
        if (!s->atRest() || s->x1 != 0.0f || s->x2 != 0.0f || s->y1 != 0.0f || s->y2 != 0.0f)
          return false;
    return true;
  };
  for (float type : {5.0f, 1.0f, 5.0f, 5.0f}) {
    SCOPED_TRACE(type);
    rig.set(mns_filter_type, type);
    rig.hold(false, 64);
    rig.hold(true, 64);
    EXPECT_EQ(m.bankIn[0].x1 != 0.0f, type == 5.0f);
    m.reset();
    EXPECT_TRUE(bankAtRest());
  }
}

// The single filter jumps to its design and loses its memory in the first
// control step of a note only; every other control step glides over the
// section's 30 steps, memory kept.
TEST(MalletNoiseSource, FilterJumpsAtTheNoteStartOnly) {
  NoiseSourceRig rig;
  MalletNoiseSourceCore& m = *rig.core;
  rig.set(mns_filter_type, 1.0f);
  rig.set(mns_density, 1e9f);
  rig.set(mns_filter_pitch_mod, 1.0f);
  rig.hold(false, 200);  // gate off: the design glides, the memory fills
  EXPECT_NE(m.filterIn.x1, 0.0f);

  // Note on with a new pitch: the design of pitch 1 is taken at once.
  std::fill(rig.in[2].begin(), rig.in[2].end(), 1.0f);
  rig.hold(true, 1);
  SmoothedBiquad expected;
  expected.prepare(44100.0f);
  expected.setLowpass(2000.0f, std::sqrt(0.70711f), true);
  for (const SmoothedBiquad* f : {&m.filterIn, &m.filterOut}) {
    EXPECT_EQ(f->b0.value, expected.b0.target);
    EXPECT_EQ(f->a1.value, expected.a1.target);
    EXPECT_EQ(f->a0.remaining, 0);
  }
  // The memory was cleared before the note's first frame ran through.
  EXPECT_EQ(m.filterIn.x2, 0.0f);
  EXPECT_EQ(m.filterIn.y2, 0.0f);

  // The next call of the same note glides to the new design.
  std::fill(rig.in[2].begin(), rig.in[2].end(), 0.0f);
  rig.hold(true, 10);
  EXPECT_EQ(m.filterIn.b0.remaining, 20);
  EXPECT_NE(m.filterIn.b0.value, m.filterIn.b0.target);
  EXPECT_NE(m.filterIn.x2, 0.0f);
}

TEST(MalletNoiseSource, CutoffLimitsAndWidth) {
  NoiseSourceRig rig;
  SmoothedBiquad expected;
  expected.prepare(44100.0f);

  // A cutoff modulated far above 0.46 x rate is held there.
  rig.set(mns_filter_type, 1.0f);
  rig.set(mns_filter_pitch_mod, 10.0f);
  rig.core->updateFilter(2.0f, 0.0f, 0.0f, 0.0f, true);
  expected.setLowpass(0.46f * 44100.0f, std::sqrt(0.70711f), true);
  EXPECT_EQ(rig.core->filterIn.b0.target, expected.b0.target);
  EXPECT_EQ(rig.core->filterIn.a1.target, expected.a1.target);

  // Type 4 with width 0: both edges at the cutoff.
  rig.set(mns_filter_pitch_mod, 0.0f);
  rig.set(mns_filter_type, 4.0f);
  rig.set(mns_filter_width, 0.0f);
  rig.set(mns_filter_cutoff, 2000.0f);
  rig.core->updateFilter(0.0f, 0.0f, 0.0f, 0.0f, true);
  expected.setHighpass(2000.0f, 0.70711f, true);
  EXPECT_EQ(rig.core->filterIn.b0.target, expected.b0.target);
  expected.setLowpass(2000.0f, 0.70711f, true);
  EXPECT_EQ(rig.core->filterOut.b0.target, expected.b0.target);
}

// The ten bands against the design table, evaluated in double precision:
// band 1 low-pass, 2-9 band-pass (constant skirt), 10 high-pass, at the
// float 2 pi f over the rate, w held to 0.0006 pi .. 0.9 pi. Q 0.70710677
// everywhere except the four sections designed with alpha = sin w / 1.414
// (both low-pass sections, bankOut's high-pass and bankOut's 1700 Hz band);
// the two alphas differ by 1.5e-4 of alpha, well above the tolerance.
TEST(MalletNoiseSource, FilterBankDesign) {
  const double twoPiF[kMalletNoiseBands] = {628.31854,      1005.3097,      1633.6282,    2576.106,
                                            4146.90234375,  6911.50390625,  10681.415,    16964.6015625,
                                            27646.015625,   43982.296875};
  for (unsigned rate : {44100u, 96000u, 12000u}) {
    SCOPED_TRACE(rate);
    NoiseSourceRig rig(rate);
    const MalletNoiseSourceCore& m = *rig.core;
    for (int k = 0; k < kMalletNoiseBands; ++k) {
      for (bool out : {false, true}) {
        SCOPED_TRACE(testing::Message() << "band " << k + 1 << (out ? " out" : " in"));
        double w = static_cast<double>(static_cast<float>(twoPiF[k])) / rate;
        w = w > 0.9 * M_PI ? 0.9 * M_PI : w < 0.0006 * M_PI ? 0.0006 * M_PI : w;
        const double c = std::cos(w), s = std::sin(w);
        const bool ownDesign = k == 0 || (out && (k == 6 || k == 9));
        const double alpha = ownDesign ? s / 1.414 : s / (2.0 * 0.70710677);
        double b[3];
        if (k == 0) {
          b[0] = b[2] = (1.0 - c) / 2.0;
          b[1] = 1.0 - c;
        } else if (k == 9) {
          b[0] = b[2] = (1.0 + c) / 2.0;
          b[1] = -(1.0 + c);
        } else {
          b[0] = s / 2.0;
          b[1] = 0.0;
          b[2] = -s / 2.0;
        }
        const SmoothedBiquad& f = out ? m.bankOut[k] : m.bankIn[k];
        const double expected[6] = {b[0], b[1], b[2], 1.0 + alpha, -2.0 * c, 1.0 - alpha};
        const BiquadRamp* ramps[6] = {&f.b0, &f.b1, &f.b2, &f.a0, &f.a1, &f.a2};
        for (int i = 0; i < 6; ++i) {
          // Designed at once: at rest on the design.
          EXPECT_EQ(ramps[i]->value, ramps[i]->target) << i;
          EXPECT_EQ(ramps[i]->remaining, 0) << i;
          EXPECT_NEAR(ramps[i]->value, expected[i], 3e-7) << i;
        }
      }
    }
  }
}

// Band 1 of the bank counts four times its gain: with band 2 made a copy of
// band 1, band 1 alone at gain 1 gives four times what band 2 alone gives.
TEST(MalletNoiseSource, BankBandOneWeighsFour) {
  auto response = [](bool firstBand) {
    NoiseSourceRig rig;
    rig.set(mns_filter_type, 5.0f);
    rig.set(mns_density, 1e9f);
    rig.set(mns_delay, 0.0f);
    rig.core->setNoiseSeed(4242u);
    MalletNoiseSourceCore& m = *rig.core;
    m.bankIn[1] = m.bankIn[0];
    m.bankOut[1] = m.bankOut[0];
    for (int k = 0; k < kMalletNoiseBands; ++k)
      m.bankAmp[k].smooth.jump(k == (firstBand ? 0 : 1) ? 1.0f : 0.0f);
    rig.hold(true, 1024);
    return rig.out;
  };
  const std::vector<float> one = response(true), two = response(false);
  double energy = 0.0;
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_NEAR(one[i], 4.0f * two[i], 1e-6f + 1e-5f * std::fabs(one[i])) << i;
    energy += std::fabs(one[i]);
  }
  EXPECT_GT(energy, 1e-3);
}

TEST(MalletNoiseSource, EnvelopesPlayTheParameterDefaults) {
  NoiseSourceRig rig;
  MalletNoiseSourceCore& m = *rig.core;
  const float sustained[4] = {0.2f, 0.2f, 0.2f, 0.2f};
  const float oneShot[4] = {0.2f, 0.2f, 0.5f, 0.2f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(m.ampEnvSustained.segments[i].time, sustained[i]);
    EXPECT_FLOAT_EQ(m.modEnvSustained.segments[i].time, sustained[i]);
    EXPECT_FLOAT_EQ(m.ampEnvOneShot.segments[i].time, oneShot[i]);
    EXPECT_FLOAT_EQ(m.modEnvOneShot.segments[i].time, oneShot[i]);
  }
  EXPECT_EQ(m.ampEnvSustained.segments[2].level, 1.0f);
  EXPECT_TRUE(m.ampEnvSustained.segments[2].sustain);
  EXPECT_TRUE(m.ampEnvOneShot.freeRun);
  EXPECT_FALSE(m.ampEnvSustained.freeRun);
  EXPECT_EQ(m.ampEnvSustained.segments[1].curve, 0);
  EXPECT_EQ(m.ampEnvSustained.segments[3].curve, 1);

  rig.set(mns_sustain, 0.5f);
  EXPECT_EQ(m.ampEnvSustained.segments[2].level, 0.5f);
  rig.set(mns_hold, 0.3f);
  EXPECT_FLOAT_EQ(m.ampEnvOneShot.segments[2].time, 0.3f);
}

// Sustaining pair: delay, attack, decay to the sustain level, held while the
// gate is on, released after it. One-shot pair: a short gate still plays
// delay, attack, hold and decay to the end.
TEST(MalletNoiseSource, EnvelopeTiming) {
  {
    NoiseSourceRig rig;
    MultiSegmentEnvelope& amp = rig.core->ampEnvSustained;
    rig.set(mns_sustain, 0.5f);
    rig.hold(true, 8820);  // delay: 0.2 s at level 0
    EXPECT_EQ(amp.value, 0.0f);
    rig.hold(true, 8820);  // straight attack to 1
    EXPECT_NEAR(amp.value, 1.0f, 1e-3f);
    rig.hold(true, 44100);  // decay, then held at the sustain level
    EXPECT_FLOAT_EQ(amp.value, 0.5f);
    rig.hold(false, 8820 + 10);  // release of 0.2 s
    EXPECT_EQ(amp.value, 0.0f);
    EXPECT_EQ(amp.current, -1);
  }
  // A note struck during the release restarts the first segment that lasts a
  // frame from the present level: the delay glides to 0, then the attack
  // rises; with no delay the attack starts from the present level.
  for (float delay : {0.2f, 0.0f}) {
    SCOPED_TRACE(delay);
    NoiseSourceRig rig;
    MultiSegmentEnvelope& mod = rig.core->modEnvSustained;
    rig.set(mns_delay, delay);
    rig.hold(true, 3 * 8820);
    rig.hold(false, 4410);  // half way down the release
    const float v = mod.value;
    ASSERT_NEAR(v, 0.5f, 1e-3f);
    rig.hold(true, 4410);
    if (delay > 0.0f) {
      EXPECT_NEAR(mod.value, v / 2.0f, 1e-4f);
      rig.hold(true, 4410 + 4410);  // the rest of the delay, half the attack
      EXPECT_NEAR(mod.value, 0.5f, 1e-3f);
    } else {
      EXPECT_NEAR(mod.value, v + (1.0f - v) / 2.0f, 1e-4f);
    }
    EXPECT_EQ(mod.current, 1);
  }
  {
    NoiseSourceRig rig;
    rig.set(mns_env_type, 1.0f);
    MultiSegmentEnvelope& amp = rig.core->ampEnvOneShot;
    // delay 8820 + attack 8820 + hold 22050 + decay 8820 frames
    rig.hold(true, 100);
    rig.hold(false, 8720 + 8820 + 100);  // into the hold
    EXPECT_FLOAT_EQ(amp.value, 1.0f);
    rig.hold(false, 22050 - 100 + 8820 - 50);  // near the end of the decay
    EXPECT_GT(amp.value, 0.0f);
    EXPECT_NE(amp.current, -1);
    rig.hold(false, 100);
    EXPECT_EQ(amp.value, 0.0f);
    EXPECT_EQ(amp.current, -1);
    // A new gate-on restarts it.
    rig.hold(true, 8820 + 4410);
    EXPECT_NEAR(amp.value, 0.5f, 1e-3f);
  }
}

// "OnOff" changes restart the envelopes and clear the filter memories; the
// generator goes on.
TEST(MalletNoiseSource, OnOffResets) {
  NoiseSourceRig rig;
  rig.set(mns_density, 1e9f);
  rig.hold(true, 20000);
  ASSERT_NE(rig.core->ampEnvSustained.current, -1);
  const uint32_t state = rig.core->noiseState;
  rig.core->parameterChanged(mns_on_off);
  EXPECT_EQ(rig.core->ampEnvSustained.current, -1);
  EXPECT_EQ(rig.core->filterIn.x1, 0.0f);
  EXPECT_EQ(rig.core->filterOut.y1, 0.0f);
  EXPECT_EQ(rig.core->noiseState, state);
}

// A note struck again at the same pitch starts no quieter than the previous
// note sounds: its gain factor velocity gain x repeatGain is at least the old
// factor times the amplitude envelope's present level.
TEST(MalletNoiseSource, RepeatedNoteGain) {
  NoiseSourceRig rig;
  MalletNoiseSourceCore& m = *rig.core;
  rig.set(mns_volume_vel_mod, 1.0f);
  rig.set(mns_delay, 0.0f);
  // The first note never counts as repeated.
  rig.in[3][0] = 1.0f;  // velocity gain 2
  rig.hold(true, 8820 + 2000);
  EXPECT_EQ(m.repeatGain, 1.0f);
  rig.hold(false, 100);

  // The same pitch, softer (velocity gain 0.5), while the first still sounds.
  MultiSegmentEnvelope probe = m.ampEnvSustained;
  const float e = probe.gate(false, 0.0f, 0.0f, 1);
  ASSERT_GT(e, 0.25f);
  rig.in[3][0] = -1.0f;
  rig.hold(true, 10);
  EXPECT_FLOAT_EQ(m.repeatGain, 2.0f * e / 0.5f);
  const float kept = m.repeatGain;

  // Another pitch keeps the compensation.
  rig.hold(false, 10);
  rig.in[2].assign(rig.in[2].size(), 0.5f);
  rig.hold(true, 10);
  EXPECT_EQ(m.repeatGain, kept);

  // A velocity gain that underflows to 0 leaves it alone.
  rig.hold(false, 10);
  rig.set(mns_volume_vel_mod, 1e30f);
  rig.hold(true, 10);
  EXPECT_EQ(m.repeatGain, kept);
  for (float v : rig.out)
    EXPECT_TRUE(std::isfinite(v));
}

// The noise gain glides to each control step's target over one control step
// and rests once it is there.
TEST(MalletNoiseSource, GainRampSpansOneControlStep) {
  NoiseSourceRig rig;
  rig.set(mns_volume, 0.5f);
  rig.hold(true, 43);
  EXPECT_EQ(rig.core->gainRamp.remaining, 1);
  EXPECT_EQ(rig.core->gainRamp.target, 0.5f);
  rig.hold(true, 44);  // the new step starts a new 44-frame glide
  EXPECT_EQ(rig.core->gainRamp.value, 0.5f);
  rig.set(mns_volume, 0.25f);
  rig.hold(true, 88);
  EXPECT_EQ(rig.core->gainRamp.value, 0.25f);
  EXPECT_EQ(rig.core->gainRamp.remaining, 0);
}

// A click added to the noise: the same at every strike to the bit, the
// noise beside it as it is without it (the same draws), its spectrum at the
// band's centre the height times the two sections' peak gain (FilterQ),
// with no envelope and apart from the noise's Volume; it stops running once its ring is under
// anything heard.
TEST(MalletNoiseSource, AClickIsTheSameAtEveryStrike) {
  constexpr int kRing = 4096;
  struct Rig {
    float density, click;
  };
  const Rig rigs[] = {{1000.0f, 10.0f}, {1000.0f, 0.0f}, {0.0f, 10.0f}};
  std::vector<float> strikes[3][2];
  for (int r = 0; r < 3; ++r) {
    NoiseSourceRig rig(44100, kRing);
    rig.core->setNoiseSeed(7u);
    rig.set(mns_env_type, 1.0f);
    // The burst of the instrument's strikes: 1 ms up, 2 ms held, 30 ms down.
    rig.set(mns_delay, 0.0f);
    rig.set(mns_attack, 0.001f);
    rig.set(mns_hold, 0.002f);
    rig.set(mns_decay, 0.03f);
    rig.set(mns_filter_type, 3.0f);
    rig.set(mns_filter_cutoff, 1000.0f);
    rig.set(mns_filter_q, 2.0f);
    rig.set(mns_volume, 0.5f);
    rig.set(mns_density, rigs[r].density);
    rig.set(mns_click, rigs[r].click);
    for (int k = 0; k < 2; ++k) {
      std::fill(rig.in[1].begin(), rig.in[1].end(), 1.0f);
      rig.run(0, kRing);
      strikes[r][k] = rig.out;
      EXPECT_FALSE(rig.core->clickRinging) << "rig " << r << " strike " << k;
      rig.hold(false, 100);
    }
  }
  const std::vector<float>& click = strikes[2][0];
  EXPECT_EQ(click, strikes[2][1]);
  for (int k = 0; k < 2; ++k)
    for (size_t i = 0; i < kRing; ++i)
      ASSERT_NEAR(strikes[0][k][i] - strikes[1][k][i], click[i], 1e-6f) << "strike " << k << " frame " << i;
  EXPECT_NE(strikes[1][0], strikes[1][1]);
  double re = 0, im = 0;
  for (int i = 0; i < kRing; ++i) {
    const double w = 2 * M_PI * 1000.0 * i / 44100.0;
    re += click[static_cast<size_t>(i)] * std::cos(w);
    im -= click[static_cast<size_t>(i)] * std::sin(w);
  }
  EXPECT_NEAR(std::hypot(re, im), 10.0 * 2.0, 0.05);
  EXPECT_LT(std::fabs(click[kRing - 1]), 1e-9f);

  // A click past every measure is left out rather than ringing as infinity.
  NoiseSourceRig rig(44100, kRing);
  rig.set(mns_click, 1.7e38f);
  std::fill(rig.in[1].begin(), rig.in[1].end(), 1.0f);
  rig.run(0, kRing);
  for (float v : rig.out)
    ASSERT_TRUE(std::isfinite(v));
  EXPECT_FALSE(rig.core->clickRinging);
}

// A strike's burst in the mean, as mallet_noise_burst foresees it: over 300
// strikes of the noise source (each drawing anew), the mean power of the
// burst at frequencies below, in and above its band against the held
// noise's spectrum times the band's two sections, the envelope's energy
// and the gain (Volume, its velocity and pitch terms); the click's
// impulse through the band, at its gain, against the click alone. Short
// and long bursts, sparse and dense draws, at 44.1 and 96 kHz (two frames a
// draw). Within 1.5 dB: over three seeds the 20 figures lie within 1.0 dB
// (0.45 but one, the sparse burst 3 bands up), where the held noise's power
// taken as white would miss the sparse burst by -4.8 to +14.5 dB.
TEST(MalletNoiseSource, TheBurstsMeanEnergyIsForeseen) {
  struct Case {
    unsigned rate;
    float density, decay;
  };
  const Case cases[] = {{44100, 1000.0f, 0.05f}, {44100, 20000.0f, 0.01f}, {44100, 1000.0f, 0.3f}, {96000, 1000.0f, 0.05f}};
  const float pitch = 0.5f, velocity = -0.5f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, density " + std::to_string(c.density) + ", decay " +
                 std::to_string(c.decay));
    MalletNoiseBurstLaw law;
    law.volume = 0.3f;
    law.volumeVelMod = 3.0f;
    law.volumePitchMod = 1.0f;
    law.filterCutoff = 2000.0f;
    law.filterPitchMod = 1.0f;
    law.filterQ = 2.0f;
    law.density = c.density;
    law.attack = 0.001f;
    law.hold = 0.002f;
    law.decay = c.decay;
    law.click = 5.0f;
    law.clickPitchMod = -1.0f;
    const int ring = static_cast<int>(c.rate * (c.decay + 0.05f));
    NoiseSourceRig rig(c.rate, ring);
    rig.core->setNoiseSeed(11u);
    kvf_test::set_burst_law(*rig.core, law);
    std::fill(rig.in[2].begin(), rig.in[2].end(), pitch);
    std::fill(rig.in[3].begin(), rig.in[3].end(), velocity);
    const double band_hz = 2000.0 * std::sqrt(2.0);
    const double hertz[] = {0.3 * band_hz, 0.6 * band_hz, band_hz, 1.6 * band_hz, 3 * band_hz};
    double mean[5] = {};
    constexpr int kStrikes = 300;
    for (int k = 0; k < kStrikes; ++k) {
      std::fill(rig.in[1].begin(), rig.in[1].end(), 1.0f);
      rig.run(0, ring);
      for (int f = 0; f < 5; ++f) {
        double re = 0, im = 0;
        for (int i = 0; i < ring; ++i) {
          const double w = 2 * M_PI * hertz[f] * i / c.rate;
          re += rig.out[static_cast<size_t>(i)] * std::cos(w);
          im -= rig.out[static_cast<size_t>(i)] * std::sin(w);
        }
        mean[f] += (re * re + im * im) / kStrikes;
      }
      rig.hold(false, 2000);
    }
    const MalletNoiseBurst burst = mallet_noise_burst(law, pitch, velocity, c.rate);
    double farthest = 0;
    for (int f = 0; f < 5; ++f) {
      const double w = 2 * M_PI * hertz[f] / c.rate;
      const double cw = std::cos(w);
      // One section's response at w, from its coefficients.
      const std::complex<double> z = std::polar(1.0, -w);
      const double b0 = burst.num[0], b1 = burst.num[1], b2 = burst.num[2], a1 = burst.den[1], a2 = burst.den[2];
      const std::complex<double> section = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
      const double band = std::norm(section * section);
      const double foreseen = burst.noise * mallet_noise_held_power(burst.hold_pole, cw) * band;
      const double d = 10 * std::log10(mean[f] / foreseen);
      if (std::fabs(d) > std::fabs(farthest)) farthest = d;
      EXPECT_NEAR(d, 0.0, 1.5) << hertz[f] << " Hz";
    }
    std::printf("burst at %u Hz, density %g, decay %g s: the mean power at most %+.2f dB from the foreseen\n", c.rate,
                c.density, c.decay, farthest);
    // The click alone: one impulse through the band at the strike's gain.
    NoiseSourceRig clicks(c.rate, ring);
    MalletNoiseBurstLaw silent = law;
    silent.volume = 0.0f;
    kvf_test::set_burst_law(*clicks.core, silent);
    clicks.set(mns_click, law.click);
    clicks.set(mns_click_pitch_mod, law.clickPitchMod);
    std::fill(clicks.in[2].begin(), clicks.in[2].end(), pitch);
    std::fill(clicks.in[3].begin(), clicks.in[3].end(), velocity);
    std::fill(clicks.in[1].begin(), clicks.in[1].end(), 1.0f);
    clicks.run(0, ring);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, x1 = 0, x2 = 0, u1 = 0, u2 = 0, worst = 0, peak = 0;
    for (int i = 0; i < ring; ++i) {
      const double x = i == 0 ? burst.click : 0.0;
      const double y = burst.num[0] * x + burst.num[1] * x1 + burst.num[2] * x2 - burst.den[1] * y1 - burst.den[2] * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      const double v = burst.num[0] * y + burst.num[1] * u1 + burst.num[2] * u2 - burst.den[1] * z1 - burst.den[2] * z2;
      u2 = u1, u1 = y, z2 = z1, z1 = v;
      worst = std::max(worst, std::fabs(v - clicks.out[static_cast<size_t>(i)]));
      peak = std::max(peak, std::fabs(v));
    }
    ASSERT_GT(peak, 0.0);
    EXPECT_LT(worst, 1e-4 * peak);
  }
}

}  // namespace
