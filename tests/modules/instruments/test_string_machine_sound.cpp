// string_machine as it sounds: pitch, bends, decay, retriggers, and the
// exciters, damper and termination measured on the rendered output.
#include "tests/modules/instruments/string_machine_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "modules/instruments/string_machine/string_machine_contacts.h"
#include "tests/modules/instruments/string_machine_tuning.h"
#include "tests/support/pitch_estimate.h"

using namespace sm_test;

namespace {

double pitchOf(double octaves) { return kReference * std::pow(2.0, octaves); }

// The fundamental of the first difference of x: differencing takes out the
// 20 Hz high-pass's slow tail that a struck string's push leaves, which
// would otherwise outweigh a short decaying tone.
double fundamental(const std::vector<float>& x, size_t from, size_t to) {
  std::vector<float> d(x.size(), 0.0f);
  for (size_t i = 1; i < x.size(); ++i)
    d[i] = x[i] - x[i - 1];
  return kvf_test::estimateFundamental(d, from, to, kRate, 50.0, 3000.0);
}

// Amplitude of the component at f in x[from, from + length) (one DFT bin).
double amplitudeAt(const std::vector<float>& x, size_t from, size_t length, double f) {
  std::complex<double> sum = 0.0;
  for (size_t i = 0; i < length; ++i)
    sum += static_cast<double>(x[from + i]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(i) / kRate);
  return 2.0 * std::abs(sum) / static_cast<double>(length);
}

// Decay factor of the component at f per period of f, between two windows
// of eight periods starting at t1 and t2.
double decayPerPeriod(const std::vector<float>& x, size_t t1, size_t t2, double f) {
  const size_t window = static_cast<size_t>(8.0 * kRate / f);
  const double ratio = amplitudeAt(x, t2, window, f) / amplitudeAt(x, t1, window, f);
  return std::pow(ratio, kRate / f / static_cast<double>(t2 - t1));
}

// The loss gain of one end: 10^(-0.015 x factor / (2^((1 + kbd) x octaves) x T)), as a float.
double lossGain(double decayUp, double factor, double octaves, double kbd = 0.1) {
  return static_cast<float>(std::pow(10.0, -0.015 * factor / (fast2((1.0 + kbd) * octaves) * decayUp)));
}

// |H| of the loss low-pass at the key's fundamental, from the bilinear
// one-pole b (1 + z^-1) / (1 + a1 z^-1) with wc = 6.2832 x cutoff x 2^(0.01 key) / fs.
double lowpassGain(double octaves, double cutoff = 5000.0) {
  const double wc = 6.2832 * cutoff * fast2(0.01 * octaves) / kRate;
  const double b = wc / (wc + 2.0), a1 = (wc - 2.0) / (wc + 2.0);
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * pitchOf(octaves) / kRate);
  return std::abs(b * (1.0 + z) / (1.0 + a1 * z));
}

void value(StringRig& r, int id, float v) { r.send(MSG_VALUE, id, v); }

}  // namespace

// --- pitch ---------------------------------------------------------------------

TEST(StringMachineSound, StruckAndPluckedStringsSoundAtTheirPitch) {
  for (int type : {1, 3}) {  // hammer, plectrum
    for (float octaves : {-1.0f, 0.0f, 1.0f, 2.0f}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(octaves));
      StringRig r;
      r.send(MSG_POSITION_INT, 10, static_cast<float>(type));
      // Sixty periods once the plectrum (a millimetre at 0.1 m/s) has let go.
      const size_t to = 1500 + static_cast<size_t>(60.0 * kRate / pitchOf(octaves));
      const std::vector<float> x = r.strike(octaves, static_cast<int>(to));
      EXPECT_NEAR(kvf_test::cents(fundamental(x, 1500, to), pitchOf(octaves)), 0.0, 3.0);
    }
  }
}

// The bow's stick-slip switches on sample instants, so its period locks to
// whole samples: the measured period stays within half a sample of the
// tuned one (3 cents at -1 octave, 6 cents at +2 octaves).
TEST(StringMachineSound, BowedStringSustainsAtItsPeriod) {
  for (float octaves : {-1.0f, 0.0f, 1.0f, 2.0f}) {
    SCOPED_TRACE(octaves);
    StringRig r;
    r.send(MSG_POSITION_INT, 10, 0);
    value(r, 56, 0.5f);
    const std::vector<float> x = r.strike(octaves, 22050);
    const double period = kRate / fundamental(x, 4410, 22050);
    EXPECT_NEAR(period, kRate / pitchOf(octaves), 0.5);
    // Sustained: as loud at the end as after the start.
    EXPECT_GT(rms(x, 17640, 22050), 0.5 * rms(x, 4410, 8820));
  }
}

TEST(StringMachineSound, HeldBendsFollowThePitchInputWithinTheirLimits) {
  // Downward and slightly upward bends land on the new pitch.
  for (float bend : {-1.5f, -0.5f, 0.05f}) {
    SCOPED_TRACE(bend);
    StringRig r;
    r.strike(0.0f, 1000);
    r.now.pitch = bend;
    const std::vector<float> x = r.play(12000);
    EXPECT_NEAR(kvf_test::cents(fundamental(x, 2000, 12000), pitchOf(bend)), 0.0, 3.0);
  }
  // Upwards the fractional read may shorten the loop by E samples at most:
  // the loop is then 2N + Df - E.
  StringRig r;
  r.strike(0.0f, 1000);
  r.now.pitch = 1.0f;
  const std::vector<float> x = r.play(12000);
  const t_string_machine* s = r.s();
  const double shortest = 2.0 * s->n + s->df - s->e;
  EXPECT_NEAR(kRate / fundamental(x, 2000, 12000), shortest, 0.3);
  EXPECT_GT(shortest, kRate / pitchOf(1.0) + 10.0);
}

// --- loss ----------------------------------------------------------------------------

TEST(StringMachineSound, DecayPerPeriodIsTheLossOfBothEndsAndTheLowPass) {
  struct Case {
    float decayUp;
    float octaves;
  };
  const Case cases[] = {{1.0f, 0.0f}, {4.0f, 0.0f}, {1.0f, 1.0f}};
  double previous = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.decayUp) + " " + std::to_string(c.octaves));
    StringRig r;
    value(r, 1, c.decayUp);
    const std::vector<float> x = r.strike(c.octaves, 12000);
    const double f = pitchOf(c.octaves);
    const double g = lossGain(c.decayUp, 1.0, c.octaves);
    const double measured = decayPerPeriod(x, 2000, 8000, f);
    EXPECT_NEAR(measured, g * g * lowpassGain(c.octaves), 0.002);
    if (c.decayUp == 4.0f) {
      EXPECT_GT(measured, previous);  // a longer decay time decays more slowly
    }
    previous = measured;
  }
}

TEST(StringMachineSound, ReleaseDecaysFasterByTheDecayFactor) {
  StringRig r;
  value(r, 2, 4.0f);
  r.strike(0.0f, 3000);
  r.now.gate = 0.0f;
  const std::vector<float> x = r.play(12000);
  // The loss ramps to its release value over trunc(44100 x 0.008) = 352 samples.
  const double g = lossGain(1.0, 4.0, 0.0);
  EXPECT_NEAR(decayPerPeriod(x, 1000, 5000, pitchOf(0.0)), g * g * lowpassGain(0.0), 0.002);
  EXPECT_NEAR(r.s()->g, g, 1e-5);  // 352 float steps
}

TEST(StringMachineSound, RetriggerRampsOnTheSameKeyAndRefillsOnAnother) {
  StringRig r;
  r.strike(0.0f, 3000);
  r.now.gate = 0.0f;
  r.play(400);
  const float released = r.s()->g;
  const std::vector<float> before = r.play(600);
  // Same key: the string keeps ringing and the loss ramps back over 44 samples.
  r.now.gate = 1.0f;
  const std::vector<float> after = r.play(1);
  const float target = static_cast<float>(lossGain(1.0, 1.0, 0.0));
  EXPECT_EQ(r.s()->loss_count, 43);
  EXPECT_FLOAT_EQ(r.s()->loss_increment, (target - released) / 44.0f);
  const std::vector<float> ringing = r.play(200);
  EXPECT_GT(rms(ringing, 0, 200), 0.5 * rms(before, 400, 600));
  EXPECT_FLOAT_EQ(r.s()->g, target);
  // Another key: the string is refilled (cleared) and the loss set at once.
  r.now.gate = 0.0f;
  r.play(100);
  r.now.gate = 1.0f;
  r.now.key = r.now.pitch = 0.5f;
  const std::vector<float> refilled = r.play(3);
  EXPECT_EQ(r.s()->loss_count, 0);
  EXPECT_FLOAT_EQ(r.s()->g, static_cast<float>(lossGain(1.0, 1.0, 0.5)));
  EXPECT_LT(peak(refilled, 0, 3), 1e-12);
}

TEST(StringMachineSound, BeforeTheFirstNoteAnExcitationPassesOnce) {
  StringRig r;  // creation values, no reset
  r.send(MSG_POSITION_INT, 10, 4);  // the external exciter
  const std::vector<float> x = r.play(4000, [](int i, Controls& c) { c.velocity = i == 10 ? 1.0f : 0.0f; });
  const double first = peak(x, 0, 200);
  EXPECT_GT(first, 0.1);
  // Nothing comes back from either end: after the pulse only the
  // high-pass's slow tail is left.
  EXPECT_LT(peak(x, 200, 4000), 0.01 * first);
}

// --- exciters -------------------------------------------------------------------------

TEST(StringMachineExciters, HammerFallsBackAndParks) {
  StringRig r;
  const std::vector<float> x = r.strike(0.0f, 88200);
  EXPECT_GT(rms(x, 0, 4000), 1e-3);
  EXPECT_NEAR(r.s()->hammer_y, -1.0, 1e-6);
  EXPECT_NEAR(r.s()->hammer_v, 0.0, 1e-3);
  // A new note restarts it 0.0001 below the string at the new velocity.
  r.now.gate = 0.0f;
  r.play(10);
  value(r, 18, 2.0f);
  r.strike(0.0f, 1);
  EXPECT_NEAR(r.s()->hammer_y, -0.0001 + 2.0 * r.s()->vx / kRate - 9.81 / (kRate * kRate), 1e-9);
}

TEST(StringMachineExciters, PlectrumParksBeyondTheStringAndCapsItsProtrusion) {
  StringRig r;
  r.send(MSG_POSITION_INT, 10, 3);
  value(r, 48, 5.0f);
  value(r, 49, 0.05f);
  const std::vector<float> x = r.strike(0.0f, 22050);
  EXPECT_GT(rms(x, 0, 4000), 1e-4);
  EXPECT_GE(r.s()->plectrum_p, 1.0);
  EXPECT_LE(r.s()->plectrum_p, 1.0 + 5.0 * r.s()->vx / kRate + 1e-12);
  EXPECT_EQ(r.s()->plectrum_reach, 0.01);
}

TEST(StringMachineExciters, PressedHammerStaysOnTheStringWhileHeld) {
  // A gentle stroke: the pressed hammer then rides on the string, where the
  // plain one falls away.
  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    StringRig r;
    r.send(MSG_POSITION_INT, 10, static_cast<float>(type));
    value(r, 18, 0.01f);
    const std::vector<float> x = r.strike(0.0f, 2000);
    if (type == 2) {
      EXPECT_GT(rms(x, 0, 2000), 1e-5);
    }
    double farthest = 0.0;
    for (int k = 0; k < 20; ++k) {
      r.play(1000);
      farthest = std::fmax(farthest, std::fabs(r.s()->hammer_y - r.s()->hammer_s));
    }
    if (type == 2) {
      EXPECT_LT(farthest, 1e-3);
    } else {
      EXPECT_GT(farthest, 0.1);
    }
    // Released, it falls back and parks.
    r.now.gate = 0.0f;
    r.play(88200);
    EXPECT_NEAR(r.s()->hammer_y, -1.0, 1e-6);
  }
}

TEST(StringMachineExciters, ExternalForceEntersAtTheExcitationPoint) {
  StringRig r;
  r.send(MSG_POSITION_INT, 10, 4);
  const std::vector<float> x =
      r.play(8000, [](int i, Controls& c) {
        c.gate = 1.0f;
        c.velocity = i < 20 ? 0.5f : 0.0f;
      });
  EXPECT_NEAR(kvf_test::cents(fundamental(x, 1000, 8000), pitchOf(0.0)), 0.0, 3.0);
  // Outputs 2 and 3 carry silence.
  for (int o : {2, 3})
    for (int i = 0; i < 1024; ++i)
      ASSERT_EQ(r.rig.out(o)[i], 0.0f) << o;
  // Exciter off: silence.
  StringRig off;
  off.send(MSG_POSITION_INT, 10, 4);
  off.send(MSG_POSITION_INT, 11, 0);
  const std::vector<float> y = off.play(2000, [](int, Controls& c) {
    c.gate = 1.0f;
    c.velocity = 0.5f;
  });
  EXPECT_LT(peak(y, 0, 2000), 1e-12);
}

TEST(StringMachineExciters, BowWithoutForceOrAfterReleaseLeavesTheRails) {
  StringRig idle;
  idle.send(MSG_POSITION_INT, 10, 0);
  value(idle, 56, 0.0f);
  EXPECT_LT(peak(idle.strike(0.0f, 4096), 0, 4096), 1e-12);
  // After the release the bowed string rings out as if the exciter were off.
  StringRig bowed, free;
  for (StringRig* r : {&bowed, &free}) {
    r->send(MSG_POSITION_INT, 10, 0);
    value(*r, 56, 0.5f);
    r->strike(0.0f, 4096);
  }
  free.send(MSG_POSITION_INT, 11, 0);
  bowed.now.gate = free.now.gate = 0.0f;
  const std::vector<float> a = bowed.play(4096), b = free.play(4096);
  EXPECT_EQ(a, b);
  EXPECT_GT(rms(a, 0, 1000), 1e-3);
}

// At a note-on the bow takes its new force and stick width at once, while
// its velocity keeps the factor it had at the start of the block until the
// next block starts.
TEST(StringMachineExciters, BowVelocityTakesItsNewFactorWithTheNextBlock) {
  StringRig r;
  r.send(MSG_POSITION_INT, 10, 0);  // bow
  value(r, 56, 5.0f);    // bow_force: the string sticks to the bow
  value(r, 138, 4.0f);   // vx_vel: velocity 1 gives the bow velocity a factor 16
  const t_string_machine* s = r.s();
  const double before = s->vx;  // 1 until the first note-on
  r.strike(0.0f, 1, 1.0f);
  EXPECT_EQ(s->vx, 16.0);
  // The refill cleared the rails, so the string brings velocity 0 to the bow
  // point, which the bow pulls to Fb vb / (2G vc + Fb).
  const double fb = 5.0 * s->fx;
  const double vc = static_cast<double>(r.p().bow_vc.value()) * s->sx;
  const double vb = r.p().bow_velocity.value();
  const auto pulled = [&](double velocity) { return fb * velocity / (2.0 * vc + fb); };
  EXPECT_NEAR(s->rail_a[s->exc_a], pulled(vb * before), 1e-9);
  EXPECT_NEAR(s->rail_b[s->exc_b], pulled(vb * before), 1e-9);
  r.play(1);
  EXPECT_NEAR(s->rail_a[s->exc_a], pulled(vb * s->vx), 1e-6);
  EXPECT_NEAR(s->rail_b[s->exc_b], pulled(vb * s->vx), 1e-6);
}

TEST(StringMachineContacts, BowPullsTheStringToTheWeightedMeanBetweenTheStickBounds) {
  const double vb = 0.1, vc = 0.01, fb = 0.5, g = 1.0;
  for (double s : {vb - vc - fb / 2.0 + 1e-6, 0.0, vb, vb + vc + fb / 2.0 - 1e-6})
    EXPECT_NEAR(bow_velocity(s, vb, vc, fb, g), (2.0 * g * vc * s + fb * vb) / (2.0 * g * vc + fb), 1e-12) << s;
  // Beyond the slip bounds the string passes; every boundary joins.
  EXPECT_EQ(bow_velocity(-1.0, vb, vc, fb, g), -1.0);
  EXPECT_EQ(bow_velocity(2.0, vb, vc, fb, g), 2.0);
  const double h = fb / 2.0, slip = fb / static_cast<double>(1.8f);
  for (double edge : {vb - vc - slip, vb - vc - h, vb + vc + h, vb + vc + slip})
    EXPECT_NEAR(bow_velocity(edge - 1e-9, vb, vc, fb, g), bow_velocity(edge, vb, vc, fb, g), 1e-6) << edge;
}

TEST(StringMachineContacts, SolversMeetTheirLawsWithinTheBound) {
  // K (c F + delta)^2 = F: the smaller root of c^2 K F^2 + (2 c delta K - 1) F + K delta^2.
  struct Case {
    double delta, c, k, f0;
  };
  const Case cases[] = {{1e-4, -2e-4, 1e4, 0.0}, {1e-3, -1e-5, 1e11, 0.0}, {5e-3, -0.01, 1e5, 1.0},
                        {1e-6, -1e-3, 1e12, 100.0}};
  for (const Case& c : cases) {
    const t_contact_result r = contact_solve(c.delta, c.c, c.k, c.f0);
    const double A = c.c * c.c * c.k, B = 2.0 * c.c * c.delta * c.k - 1.0, C = c.k * c.delta * c.delta;
    const double root = (-B - std::sqrt(B * B - 4.0 * A * C)) / (2.0 * A);
    EXPECT_LE(r.iterations, kContactIterations);
    EXPECT_NEAR(r.force, root, 0.01 + 1e-3 * root) << c.k;
  }
  EXPECT_EQ(contact_solve(-1e-3, -1e-4, 1e5, 3.0).force, 0.0);
  // Finger and anvil: the forces meet both square laws.
  const double fs = 44100.0, mf = 0.1, kf = 1e9, ka = 1e9;
  const double c[4] = {(-1.0 - 1.0 / (mf * fs)) / fs, 1.0 / fs, 1.0 / fs, -1.0 / fs};
  const double t1 = std::sqrt(9.81 * mf / kf) + 1e-7, t2 = std::sqrt(9.81 * mf / ka) - 2e-7;
  const t_termination_solve f = termination_solve(t1, t2, c, kf, ka, 9.81 * mf, 9.81 * mf);
  EXPECT_LE(f.iterations, kContactIterations);
  const double d1 = t1 + c[0] * f.f1 + c[1] * f.f2, d2 = t2 + c[2] * f.f1 + c[3] * f.f2;
  EXPECT_NEAR(f.f1, kf * d1 * d1, 0.05);
  EXPECT_NEAR(f.f2, ka * d2 * d2, 0.05);
}

TEST(StringMachineContacts, EveryContactAtOnceStaysBounded) {
  StringRig r;
  r.send(MSG_POSITION_INT, 44, 1);  // damper
  r.send(MSG_POSITION_INT, 63, 1);  // termination
  value(r, 17, 1e11f);
  value(r, 33, 1e12f);
  value(r, 69, 1e12f);
  const std::vector<float> x = r.play(44100, [](int i, Controls& c) {
    c.gate = (i / 5000) % 2 == 0 ? 1.0f : 0.0f;
    c.velocity = 1.0f;
  });
  for (float v : x)
    ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(r.s()->longest_solve, 1);
  EXPECT_LE(r.s()->longest_solve, kContactIterations);
}

// --- damper and termination --------------------------------------------------------------

TEST(StringMachineDamper, GatedDamperLiftsAtNoteOnAndDampsTheRelease) {
  // A stiff damper laid on gently (0.01 m/s): the release then rings out
  // faster than the undamped one, measured as the fall of the level from
  // the first to the second 4000 samples after 2000 samples.
  auto fall = [](bool damper) {
    StringRig r;
    r.send(MSG_POSITION_INT, 44, damper ? 1 : 0);
    value(r, 1, 4.0f);
    value(r, 36, 0.01f);
    value(r, 33, 1e8f);
    r.strike(0.0f, 8000);
    if (damper) {
      EXPECT_LT(r.s()->damper_y, -0.01);  // lifted away from the string
    }
    r.now.gate = 0.0f;
    const std::vector<float> tail = r.play(12000);
    return rms(tail, 8000, 12000) / rms(tail, 2000, 6000);
  };
  EXPECT_LT(fall(true), 0.5 * fall(false));
}

TEST(StringMachineDamper, UngatedDamperPressesWhileHeld) {
  auto held = [](bool gated) {
    StringRig r;
    r.send(MSG_POSITION_INT, 44, 1);
    r.send(MSG_POSITION_INT, 45, gated ? 1 : 0);
    value(r, 1, 4.0f);
    return r.strike(0.0f, 12000);
  };
  const std::vector<float> lifted = held(true), pressed = held(false);
  EXPECT_LT(rms(pressed, 6000, 12000), 0.5 * rms(lifted, 6000, 12000));
}

TEST(StringMachineTermination, FingerAndAnvilEndBehavesNearlyLikeTheRigidEnd) {
  auto play = [](bool termination) {
    StringRig r;
    r.send(MSG_POSITION_INT, 63, termination ? 1 : 0);
    return r.strike(0.0f, 12000);
  };
  const std::vector<float> rigid = play(false), held = play(true);
  // The contacts' compliance delays the reflection a little (about 0.7
  // samples with the default stiffnesses): a few cents flat.
  EXPECT_NEAR(kvf_test::cents(fundamental(held, 1000, 12000), fundamental(rigid, 1000, 12000)), 0.0, 10.0);
  EXPECT_NEAR(rms(held, 1000, 6000) / rms(rigid, 1000, 6000), 1.0, 0.1);
}

// --- limits -------------------------------------------------------------------------------------

TEST(StringMachineLimits, ShortestStringAndTheRails) {
  StringRig high;
  high.strike(5.0f, 64);
  EXPECT_EQ(high.s()->n, 4);
  EXPECT_EQ(high.s()->e, 1);
  // A high rate, a low key and a deep bend keep N + K + 5 within the rails.
  StringRig low("192000 1024 low");
  low.strike(-3.0f, 2048);
  EXPECT_LE(low.s()->n, 1020);
  low.now.pitch = -6.0f;
  const std::vector<float> x = low.play(8192);
  const t_string_machine* s = low.s();
  const int k = (s->r - s->u) & kStringMachineRailMask;
  EXPECT_LE(s->n + k + 5, 2047);
  for (float v : x)
    ASSERT_TRUE(std::isfinite(v));
  // Masses, stiffnesses and decay times of 0 or below from plain values are
  // raised to their minimum where they are used.
  StringRig zero;
  for (int id : {1, 16, 17, 20, 30, 33, 39, 64, 69, 80})
    value(zero, id, id == 17 ? -5.0f : 0.0f);
  zero.send(MSG_POSITION_INT, 44, 1);
  zero.send(MSG_POSITION_INT, 63, 1);
  const std::vector<float> y = zero.strike(0.0f, 8192);
  for (float v : y)
    ASSERT_TRUE(std::isfinite(v));
}
