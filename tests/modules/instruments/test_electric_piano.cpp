// The electric-piano voice: derived values of its parameters, MIDI channel,
// pitch of the tone bar and the tine, strike timing, decay laws while held,
// released and quick-damped, the damper noise with the MIDI pedal, the
// pick-up's model switch, and bad creation lines and state texts.
#include "modules/instruments/electric_piano/electric_piano.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "modular/parameter_list.h"
#include "modules/modal/mode_set.h"
#include "tests/support/module_rig.h"
#include "tests/support/pitch_estimate.h"

namespace {

constexpr double kPianoRate = 44100.0;
constexpr double kMiddleC = 261.6255653005986;  // equal-tempered, A = 440 Hz

// Changed callbacks seen, per id.
std::vector<int> g_changed;
void counting_changed(t_module* m, int id, int mode) {
  g_changed.push_back(id);
  electric_piano_changed(m, id, mode);
}

struct Voice {
  Voice() : rig(create_electric_piano("44100 1024 ep")) {}
  t_electric_piano* ep() const { return reinterpret_cast<t_electric_piano*>(rig.module); }
  t_module* m() const { return rig.module; }
  void set(int id, float value) {
    t_message msg{};
    msg.kind = MSG_VALUE;
    msg.id = id;
    msg.value.f = value;
    m()->set_value(m(), &msg);
  }
  // Runs n frames with gate, pitch and velocity held; appends the output.
  void run(int n, float gate, float pitch, float velocity = 1.0f, int block = 1024) {
    while (n > 0) {
      const int k = n < block ? n : block;
      rig.fill(1, gate, k);
      rig.fill(2, pitch, k);
      rig.fill(3, velocity, k);
      rig.run(k);
      out.insert(out.end(), rig.out(1), rig.out(1) + k);
      n -= k;
    }
  }
  // One frame at a time, with the pitch of each frame from `pitch`.
  void runEach(int n, float gate, const std::function<float(int)>& pitch, float velocity = 1.0f) {
    for (int i = 0; i < n; ++i) {
      rig.in(1)[0] = gate;
      rig.in(2)[0] = pitch(i);
      rig.in(3)[0] = velocity;
      rig.run(1);
      out.push_back(rig.out(1)[0]);
    }
  }
  ModuleRig rig;
  std::vector<float> out;
};

// log2 of the tone's level over successive windows, fitted to a line: the
// slope in octaves (halvings) per second, negative while it decays.
double decaySlope(const std::vector<float>& x, size_t from, size_t window, int windows, double hz) {
  double st = 0, sl = 0, stt = 0, stl = 0;
  for (int w = 0; w < windows; ++w) {
    const size_t a = from + w * window;
    const double t = (a + window / 2.0) / kPianoRate;
    const double l = std::log2(kvf_test::componentLevel(x, a, a + window, hz, kPianoRate));
    st += t;
    sl += l;
    stt += t * t;
    stl += t * l;
  }
  return (windows * stl - st * sl) / (windows * stt - st * st);
}

TEST(ElectricPiano, DerivedValuesFollowTheirParameters) {
  Voice v;
  t_electric_piano* ep = v.ep();
  const t_ep_fork& f = ep->fork;
  const t_ep_pick_up& u = ep->pick_up;
  // Fresh: every derived value from its default.
  EXPECT_FLOAT_EQ(f.release_time, 0.3f);
  EXPECT_FLOAT_EQ(f.tone_damping_per_second, 5.0f);
  EXPECT_FLOAT_EQ(f.tine_damping_per_second, 50.0f);
  EXPECT_FLOAT_EQ(f.noise_damping_per_second, 1000.0f);
  EXPECT_FLOAT_EQ(f.noise_damping_per_sample, 1000.0f / 44100.0f);
  EXPECT_NEAR(f.tine_gain1, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(f.tine_gain2, std::sqrt(0.5), 1e-6);
  EXPECT_FLOAT_EQ(u.input_gain, 0.25f);
  EXPECT_FLOAT_EQ(u.output_amplitude, 0.5f);
  EXPECT_EQ(u.switcher.rampLength, 441);
  // The one-mode strings: 100 pi / length rad/s; the tine's own constant.
  EXPECT_NEAR(f.tone_omega * kPianoRate / (2 * M_PI), 261.62, 0.01);
  EXPECT_NEAR(f.noise_omega * kPianoRate / (2 * M_PI), 367.31, 0.01);
  EXPECT_NEAR(f.tine_omega * kPianoRate / (2 * M_PI), 1922.9, 0.01);

  const struct {
    int id;
    float value;
    std::function<bool()> holds;
  } rows[] = {
      {EP_FORK_RELEASE_TIME, 2.0f, [&] { return f.release_time == 2.0f; }},
      {EP_FORK_TONE_DAMPING, 7.0f, [&] { return f.tone_damping_per_sample == 7.0f / 44100.0f; }},
      {EP_FORK_TONE_AMP, 3.0f, [&] { return f.tone_amplitude == 3.0f; }},
      {EP_FORK_TINE_DAMPING, 20.0f, [&] { return f.tine_damping_per_second == 20.0f; }},
      {EP_FORK_TINE_AMP_MOD, -0.5f, [&] { return f.tine_amp_key_exponent == -0.5f; }},
      {EP_FORK_TINE_AMP, 2.0f, [&] { return std::fabs(f.tine_gain1 - 2.0f * std::sqrt(0.5f)) < 1e-5f; }},
      {EP_FORK_TINE_BALANCE, -1.0f, [&] { return f.tine_gain1 == 2.0f && f.tine_gain2 == 0.0f; }},
      {EP_FORK_TINE_BALANCE, 1.0f,
       [&] { return std::fabs(f.tine_gain1) < 1e-5f && std::fabs(f.tine_gain2 - 2.0f) < 1e-6f; }},
      {EP_FORK_TINE_BALANCE, 5.0f, [&] { return ep->parameters[6].value == 1.0f; }},  // clamped
      {EP_FORK_NOISE_DAMPING, 300.0f, [&] { return f.noise_damping_per_sample == 300.0f / 44100.0f; }},
      {EP_FORK_NOISE_DAMP_FREQ, 1.5f, [&] { return f.noise_amp_key_exponent == 1.5f; }},
      {EP_FORK_NOISE_AMP, 0.25f, [&] { return f.noise_amplitude == 0.25f; }},
      {EP_FORK_NOISE_PITCH, 1e9f, [&] { return ep->parameters[7].value == 22050.0f; }},  // rate / 2
      {EP_PICK_UP_SYMMETRY, -0.5f, [&] { return u.symmetry == -0.5f; }},
      {EP_PICK_UP_DISTANCE, 2.0f, [&] { return u.distance == 2.0f; }},
      {EP_PICK_UP_AMP_IN, 3.0f, [&] { return u.input_gain == 1.5f; }},
      {EP_PICK_UP_AMP_OUT, 4.0f, [&] { return u.output_amplitude == 4.0f; }},
      {EP_PICK_UP_MODEL, 0.9f, [&] { return u.requested_model == 0; }},  // trunc(0.9) = 0
      {EP_MALLET_STIFFNESS, 0.0f, [&] { return ep->parameters[22].value == 0.001f; }},
  };
  for (const auto& row : rows) {
    v.set(row.id, row.value);
    EXPECT_TRUE(row.holds()) << "id " << row.id << " = " << row.value;
  }

  // A repeated value runs no changed callback; a state load runs it for
  // every key, changed or not.
  v.m()->changed = counting_changed;
  g_changed.clear();
  v.set(EP_FORK_TONE_AMP, 3.0f);
  EXPECT_TRUE(g_changed.empty());
  v.set(EP_FORK_TONE_AMP, 4.0f);
  EXPECT_EQ(g_changed, std::vector<int>{EP_FORK_TONE_AMP});
  std::ostringstream saved;
  v.m()->save(v.m(), saved, "  ");
  g_changed.clear();
  std::istringstream in(saved.str() + "}");
  v.m()->load(v.m(), in);
  EXPECT_EQ(g_changed.size(), static_cast<size_t>(EP_PARAMETER_COUNT));
  EXPECT_NE(saved.str().find("  fork_release_time_param 2\n"), std::string::npos) << saved.str();

  // MIDI channel: 1 fresh, 17 with an omni context, n + 1 on channel n; a
  // null context keeps the channel; other kinds are refused.
  Voice w;
  EXPECT_EQ(w.m()->query(w.m(), CTRL_MIDI_IN), 1);
  t_midi_context context;
  midi_context_set_omni(&context, 1);
  EXPECT_EQ(w.m()->control(w.m(), CTRL_MIDI_IN, &context), 1);
  EXPECT_EQ(w.m()->query(w.m(), CTRL_MIDI_IN), 17);
  midi_context_set_omni(&context, 0);
  midi_context_set_channel(&context, 5);
  w.m()->control(w.m(), CTRL_MIDI_IN, &context);
  EXPECT_EQ(w.m()->query(w.m(), CTRL_MIDI_IN), 6);
  EXPECT_EQ(w.m()->control(w.m(), CTRL_MIDI_IN, static_cast<t_midi_context*>(nullptr)), 1);
  EXPECT_EQ(w.m()->query(w.m(), CTRL_MIDI_IN), 6);
  EXPECT_EQ(w.ep()->damper.midi_context, nullptr);
  EXPECT_EQ(w.m()->control(w.m(), CTRL_MIDI_OUT, &context), 0);
  EXPECT_EQ(w.m()->query(w.m(), CTRL_MIDI_OUT), 0);
}

TEST(ElectricPiano, ToneAndTineSoundAtTheirPitch) {
  for (float p : {-1.0f, 0.0f, 0.75f, 1.0f, 2.0f}) {
    SCOPED_TRACE(p);
    Voice v;
    v.set(EP_FORK_TONE_DAMPING, 0.5f);  // long notes: a sharp peak
    v.set(EP_FORK_TINE_DAMPING, 2.0f);
    v.run(2048 + 16384, 1.0f, p);
    const double tone = kMiddleC * std::exp2(p);
    const double hz = kvf_test::spectralPeak(v.out, 2048, v.out.size(), kPianoRate, tone * 0.95, tone * 1.05);
    EXPECT_NEAR(kvf_test::cents(hz, tone), 0.0, 2.0) << hz;
    const double tine = 1922.9 * std::exp2(p);
    const double tineHz = kvf_test::spectralPeak(v.out, 2048, v.out.size(), kPianoRate, tine * 0.97, tine * 1.03);
    EXPECT_NEAR(kvf_test::cents(tineHz, tine), 0.0, 2.0) << tineHz;
  }
}

TEST(ElectricPiano, PartialsAboveTheirLimitFallSilentAndComeBackWithTheirStates) {
  const struct {
    float pitch;
    int tone, tine1, tine2;
  } rows[] = {{0.0f, 1, 1, 1}, {1.9f, 1, 1, 1}, {2.0f, 1, 1, 0}, {3.5f, 1, 0, 0}, {6.3f, 0, 0, 0}};
  for (const auto& row : rows) {
    Voice v;
    v.run(4096, 1.0f, 0.0f);
    v.run(21, 1.0f, row.pitch);  // one check cycle retunes
    const t_ep_fork& f = v.ep()->fork;
    EXPECT_EQ(f.tone.active, row.tone) << row.pitch;
    EXPECT_EQ(f.tine1.active, row.tine1) << row.pitch;
    EXPECT_EQ(f.tine2.active, row.tine2) << row.pitch;
  }
  // The second tine partial goes quiet at pitch 2 and keeps its states; the
  // way back resumes from them.
  Voice v;
  v.run(4096, 1.0f, 0.0f);
  v.run(21, 1.0f, 2.0f);
  const t_ep_partial kept = v.ep()->fork.tine2;
  ASSERT_EQ(kept.active, 0);
  ASSERT_NE(kept.y1, 0.0f);
  v.run(1000, 1.0f, 2.0f);
  EXPECT_EQ(v.ep()->fork.tine2.y1, kept.y1);
  EXPECT_EQ(v.ep()->fork.tine2.y2, kept.y2);
  // Back at pitch 0: the check that brings it back runs within 21 frames;
  // at that frame the partial steps from the kept states.
  for (int i = 0; i < 21 && !v.ep()->fork.tine2.active; ++i) {
    const float x2 = v.ep()->fork.excitation_2;
    v.run(1, 1.0f, 0.0f);
    const t_ep_fork& f = v.ep()->fork;
    if (f.tine2.active) {
      const float dx = f.previous_excitation - x2;
      EXPECT_EQ(f.tine2.y2, kept.y1);
      EXPECT_EQ(f.tine2.y1, f.tine2.b * dx - f.tine2.a1 * kept.y1 - f.tine2.a2 * kept.y2);
    }
  }
  EXPECT_EQ(v.ep()->fork.tine2.active, 1);
}

TEST(ElectricPiano, StrikeComesAfterAPitchDependentDelay) {
  const struct {
    float pitch;
    int delay;  // trunc(111 / 2^pitch)
  } rows[] = {{0.0f, 111}, {1.0f, 55}, {3.5f, 9}, {7.0f, 0}, {-1.0f, 222}};
  for (const auto& row : rows) {
    Voice v;
    v.run(100, 0.0f, row.pitch);
    int struck = -1;
    for (int i = 0; i < 400 && struck < 0; ++i) {
      v.run(1, 1.0f, row.pitch);
      if (v.ep()->mallet.pulse.stage[0] > 1e-12f)
        struck = i;
    }
    EXPECT_EQ(struck, row.delay) << row.pitch;
  }
  // A gate of exactly 0.1 is off: no note, no strike.
  Voice v;
  v.run(1024, 0.1f, 0.0f);
  EXPECT_EQ(v.ep()->fork.note_state, 0);
  EXPECT_EQ(v.ep()->mallet.struck, 0);
  EXPECT_LT(v.ep()->mallet.pulse.stage[0], 1e-12f);
}

TEST(ElectricPiano, GlideRetunesOnceEvery21Samples) {
  Voice v;
  v.run(64, 1.0f, 0.0f);
  std::vector<int> retuned;
  float a1 = v.ep()->fork.tone.a1;
  v.runEach(1000, 1.0f, [&](int i) {
    if (v.ep()->fork.tone.a1 != a1) {
      retuned.push_back(i - 1);
      a1 = v.ep()->fork.tone.a1;
    }
    return 0.001f * static_cast<float>(i + 1);
  });
  ASSERT_GT(retuned.size(), 40u);
  for (size_t k = 1; k < retuned.size(); ++k)
    EXPECT_EQ(retuned[k] - retuned[k - 1], 21);
  // With attack damping: a2 = (1 - d) / (1 + d), d = alpha sigma.
  const t_ep_fork& f = v.ep()->fork;
  const float e = std::exp2(f.previous_pitch);
  const double theta = f.tone_omega * e;
  const double d = 0.6931472 * 5.0 / kPianoRate * std::sqrt(e) * std::sin(theta) / theta;
  EXPECT_NEAR(f.tone.a2, (1 - d) / (1 + d), 2e-6);
}

TEST(ElectricPiano, HeldNotesDecayByTheHoldLawAndReleasesByTheReleaseLaw) {
  for (float p : {0.0f, 1.0f}) {
    SCOPED_TRACE(p);
    Voice v;
    v.set(EP_FORK_RELEASE_TIME, 3.0f);
    v.run(4096 + 8 * 2048, 1.0f, p);
    const double tone = 261.62 * std::exp2(p);
    // Held: the tone halves every 1 / (5 sqrt(2^p)) s.
    const double held = decaySlope(v.out, 4096, 2048, 8, tone);
    EXPECT_NEAR(held, -5.0 * std::sqrt(std::exp2(p)), 0.1);
    // Released: e^(-52.80333 sqrt(2^p) / T) per second.
    const size_t at = v.out.size();
    v.run(8 * 512, 0.0f, p);
    const double released = decaySlope(v.out, at + 256, 512, 7, tone);
    EXPECT_NEAR(released, -52.80333 * std::sqrt(std::exp2(p)) / 3.0 / std::log(2.0), 1.0);
  }
}

TEST(ElectricPiano, QuickDampOnPedalSilentVelocityMovedPitchOrNoReleaseTime) {
  const float aq = 586.7036f / 44100.0f;
  const struct {
    const char* name;
    bool pedal;
    float velocity;
    float releasePitch;
    float releaseTime;
    bool quick;
  } rows[] = {{"plain release", false, 1.0f, 0.0f, 3.0f, false},
              {"pedal down", true, 1.0f, 0.0f, 3.0f, true},
              {"velocity -1", false, -1.0f, 0.0f, 3.0f, true},
              {"pitch moved", false, 1.0f, 0.01f, 3.0f, true},
              {"release time 0", false, 1.0f, 0.0f, 0.0f, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Voice v;
    t_midi_context context;
    midi_context_set_channel(&context, 0);
    v.m()->control(v.m(), CTRL_MIDI_IN, &context);
    if (row.pedal) {
      const t_midi_message down{0, 0xB0, 64, 127, 0};
      midi_context_dispatch(&context, &down, nullptr);
    }
    v.set(EP_FORK_RELEASE_TIME, row.releaseTime);
    v.run(8192, 1.0f, 0.0f, row.velocity);
    const double before = kvf_test::componentLevel(v.out, 7168, 8192, 261.62, kPianoRate);
    v.run(1, 0.0f, row.releasePitch, row.velocity);
    const t_ep_fork& f = v.ep()->fork;
    // The quick damp's coefficients, computed here at the held pitch 0.
    const double theta = std::hypot(f.tone_omega, aq);
    const double d = aq * std::sin(theta) / theta;
    EXPECT_EQ(std::fabs(f.tone.a2 - (1 - d) / (1 + d)) < 1e-6, row.quick) << f.tone.a2;
    v.run(1023, 0.0f, row.releasePitch, row.velocity);
    const double after = kvf_test::componentLevel(v.out, 8192 + 256, 8192 + 768, 261.62, kPianoRate);
    for (float s : v.out)
      ASSERT_TRUE(std::isfinite(s));
    if (row.quick) {
      EXPECT_LT(after, 1e-2 * before);  // halving every 52 samples
    } else {
      EXPECT_GT(after, 0.5 * before);
    }
  }
}

TEST(ElectricPiano, DamperNoiseLiftsDropsAndHoldsWithThePedal) {
  Voice v;
  v.set(EP_NOISE_DAMPER_STRENGTH, 2.0f);
  v.set(EP_NOISE_DAMPER_BALANCE, -0.5f);  // b = 0.25
  const float b = 0.25f, velocity = 0.5f, vel = (velocity + 1.0f) * 0.5f;
  v.run(10, 0.0f, 0.0f, velocity);
  v.run(1, 1.0f, 0.0f, velocity);
  const t_ep_damper& d = v.ep()->damper;
  const float k1 = d.coeffs.envelope_gain;
  const float wd = 6.2831855f * 100.0f / 44100.0f;
  EXPECT_FLOAT_EQ(k1, std::sqrt(wd) / (1.0f + wd));
  EXPECT_NEAR(d.envelope[0], k1 * (1.0f - b) * 2.0f, 1e-9f);  // lift: 1 - b
  EXPECT_EQ(d.armed, 1);
  v.run(2000, 1.0f, 0.0f, velocity);
  const float e1 = d.envelope[0], h1 = d.coeffs.envelope_feedback;
  v.run(1, 0.0f, 0.0f, velocity);
  EXPECT_NEAR(d.envelope[0], k1 * b * 2.0f * vel - h1 * e1, 1e-9f);  // drop: b v
  EXPECT_EQ(d.armed, 0);

  // Controller 64 held in a real context: neither the lift nor the drop
  // fires, and the damper stays armed for the next release.
  Voice w;
  w.set(EP_NOISE_DAMPER_STRENGTH, 2.0f);
  t_midi_context context;
  midi_context_set_channel(&context, 3);
  w.m()->control(w.m(), CTRL_MIDI_IN, &context);
  const t_midi_message down{0, 0xB3, 64, 100, 0}, up{0, 0xB3, 64, 10, 0};
  midi_context_dispatch(&context, &down, nullptr);
  w.run(1000, 1.0f, 0.0f);
  w.run(1000, 0.0f, 0.0f);
  EXPECT_LT(std::fabs(w.ep()->damper.envelope[1]), 1e-15f);
  EXPECT_EQ(w.ep()->damper.armed, 1);
  midi_context_dispatch(&context, &up, nullptr);
  w.run(1024, 0.0f, 0.0f);  // a block boundary: the pedal is read again
  w.run(1, 1.0f, 0.0f);
  w.run(1, 0.0f, 0.0f);
  EXPECT_GT(w.ep()->damper.envelope[0], 1e-6f) << "the kept arm drops the damper";
  EXPECT_EQ(w.ep()->damper.armed, 0);
}

TEST(ElectricPiano, ModelSwitchFadesOutThenInFromClearedStates) {
  Voice ref, v;
  ref.run(4096, 1.0f, 0.0f);
  v.run(4096, 1.0f, 0.0f);
  v.set(EP_PICK_UP_MODEL, 1.0f);
  const ep::SmoothModelSwitcher& s = v.ep()->pick_up.switcher;
  EXPECT_EQ(s.remaining, 441);
  EXPECT_EQ(s.target, 0.0f);
  ref.run(441, 1.0f, 0.0f, 1.0f, 1);
  v.run(441, 1.0f, 0.0f, 1.0f, 1);
  for (int k = 0; k < 441; ++k) {
    const float gain = 1.0f - k / 441.0f;
    EXPECT_NEAR(v.out[4096 + k], ref.out[4096 + k] * gain, 1e-4f * std::fabs(ref.out[4096 + k]) + 1e-9f) << k;
  }
  EXPECT_EQ(v.ep()->pick_up.running_model, 1);
  EXPECT_EQ(v.ep()->pick_up.previous_shaped, 0.0f);
  EXPECT_EQ(v.ep()->pick_up.integrator, 0.0f);
  EXPECT_EQ(s.target, 1.0f);
  v.run(441, 1.0f, 0.0f, 1.0f, 1);
  EXPECT_EQ(v.out[4096 + 441], 0.0f) << "the fade-in starts from silence";
  EXPECT_EQ(s.value, 1.0f);
  EXPECT_EQ(s.remaining, 0);
  // Model 1 latched again, without the rate factor of model 0.
  EXPECT_FLOAT_EQ(v.ep()->pick_up.latched_output_gain, 0.5f);

  // Asked back before the fade-out ends: full gain at once, no switch.
  Voice a, b;
  a.run(4096, 1.0f, 0.0f);
  b.run(4096, 1.0f, 0.0f);
  b.set(EP_PICK_UP_MODEL, 1.0f);
  b.run(100, 1.0f, 0.0f);
  a.run(100, 1.0f, 0.0f);
  b.set(EP_PICK_UP_MODEL, 0.0f);
  EXPECT_EQ(b.ep()->pick_up.switcher.value, 1.0f);
  EXPECT_EQ(b.ep()->pick_up.switcher.remaining, 0);
  b.run(1024, 1.0f, 0.0f);
  a.run(1024, 1.0f, 0.0f);
  EXPECT_EQ(b.ep()->pick_up.running_model, 0);
  for (size_t k = 4196; k < a.out.size(); ++k)
    EXPECT_NEAR(b.out[k], a.out[k], 1e-4f * std::fabs(a.out[k]) + 1e-9f) << k;
}

TEST(ElectricPiano, ResetSilencesAndKeepsCoefficients) {
  Voice v;
  v.run(2048, 1.0f, 0.5f);
  const t_ep_partial tone = v.ep()->fork.tone;
  v.m()->reset(v.m());
  const t_electric_piano* ep = v.ep();
  EXPECT_EQ(ep->fork.tone.y1, 0.0f);
  EXPECT_EQ(ep->fork.note_state, 0);
  EXPECT_EQ(ep->fork.tone.a1, tone.a1);
  EXPECT_EQ(ep->mallet.onset_countdown, 111);
  EXPECT_EQ(ep->pick_up.released, 1);
  EXPECT_EQ(ep->damper.coeffs.envelope_gain, 0.0f);
}

TEST(ElectricPiano, BadInputGivesNullOrLoadsCleanly) {
  for (const char* line : {"", "44100", "44100 1024", "0 1024 ep", "-44100 1024 ep", "abc 1024 ep",
                           "44100 x ep"}) {
    t_module* m = create_electric_piano(line);
    EXPECT_EQ(m, nullptr) << line;
  }
  // A mode set that cannot be built: every allocation count fails cleanly
  // (the sanitiser build sees any leak).
  for (int k = 0; k < 40; ++k) {
    modal_fail_allocations_after(k);
    t_module* m = create_electric_piano("44100 1024 ep");
    modal_fail_allocations_after(-1);
    if (m != nullptr) {
      EXPECT_GT(k, 2);
      ModuleRig owner(m);
      break;
    }
  }

  Voice v;
  std::ostringstream before;
  v.m()->save(v.m(), before, " ");
  for (const char* text : {"fork_release_time_param nan }", "garbage garbage garbage", "fork_tone_amp_param",
                           "mallet_force_param 1e40x }", "}", ""}) {
    std::istringstream in(text);
    v.m()->load(v.m(), in);
  }
  std::ostringstream after;
  v.m()->save(v.m(), after, " ");
  EXPECT_EQ(after.str(), before.str());  // nothing taken from bad values
  // Guards: a zero pick-up distance and a zero release time stay finite.
  v.set(EP_PICK_UP_DISTANCE, 0.0f);
  v.set(EP_FORK_RELEASE_TIME, 0.0f);
  for (int model : {0, 1}) {
    v.set(EP_PICK_UP_MODEL, static_cast<float>(model));
    v.run(4096, 1.0f, 0.0f);
    v.run(2048, 0.0f, 0.0f);
  }
  for (float s : v.out)
    ASSERT_TRUE(std::isfinite(s));
  // Pitch signals far out of range or not a number: still finite.
  for (float pitch : {NAN, 1e30f, -1e30f, 100.0f}) {
    Voice w;
    w.run(2048, 1.0f, pitch);
    w.run(1024, 0.0f, pitch);
    w.run(1024, 1.0f, 0.0f);
    for (float s : w.out)
      ASSERT_TRUE(std::isfinite(s)) << pitch;
  }
}

}  // namespace
