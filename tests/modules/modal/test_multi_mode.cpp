// multi_mode and bowed_multi_mode made from string mode sets: mode
// selection, damper and pitch updates, the designed decay against a fitted
// one, value mappings, state text and the bow's friction.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/module_tree.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/multi_mode.h"
#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/modules/modal/modal_render.h"
#include "tests/support/module_rig.h"
#include "tests/support/pi.h"
#include "tests/support/test_messages.h"

using modal_test::designed_radius;
using modal_test::fitted_decay;
using modal_test::render;
using modal_test::spectral_peaks;

namespace {

using kvf_test::kPi;
constexpr float kModeRate = 44100.0f;

t_modal_line line_of(int limit, int e, int l) {
  t_modal_line line{kModeRate, 1024, limit, e, l, 0, "mm"};
  return line;
}

// A string whose first mode rings at f (the object modules' geometry).
t_mode_set* string_set(int n, float f, float decay = 10.0f) {
  return build_string_modes(n, 100.0f / (2.0f * f), 100.0f, 0.01f, decay, 0.0f);
}

std::unique_ptr<ModuleRig> struck(int n, float f, int e = 0, int l = 0, float decay = 10.0f) {
  t_module* m = multi_mode_from_set(line_of(n, e, l), string_set(n, f, decay));
  return m ? std::make_unique<ModuleRig>(m) : nullptr;
}

std::unique_ptr<ModuleRig> bowed(int n, float f, int e = 0, int l = 0) {
  t_module* m = bowed_multi_mode_from_set(line_of(n, e, l), string_set(n, f));
  return m ? std::make_unique<ModuleRig>(m) : nullptr;
}

t_multi_mode* mm(ModuleRig& rig) { return multi_mode_data(rig.module); }
t_bowed_multi_mode* bm(ModuleRig& rig) { return bowed_multi_mode_data(rig.module); }

void send(t_module* m, int id, float position, int kind = MSG_POSITION_FLOAT) {
  t_message msg = test_message(kind, id, position);
  m->set_value(m, &msg);
}

int get(t_module* m, int id, int* answer = nullptr) {
  t_message out{};
  const int r = m->get_value(m, id, &out);
  if (answer)
    *answer = r;
  return out.value.i;
}

// Inputs: damper, force (an impulse at frame 0), pitch.
auto strike_with(float damper, float pitch) {
  return [=](ModuleRig& rig, int at, int block) {
    rig.fill(1, damper, block);
    rig.fill(2, 0.0f, block);
    rig.fill(3, pitch, block);
    if (at == 0)
      rig.in(2)[0] = 1.0f;
  };
}

std::vector<std::pair<int, float>> posts(const BufferedGuiQueueWriter& w) {
  std::vector<std::pair<int, float>> list;
  for (uint32_t k = 0; k < w.count; ++k)
    list.emplace_back(w.entries[k].id, w.entries[k].value);
  return list;
}

// ---------------------------------------------------------------- selection

TEST(MultiMode, SelectionDropsNodesAndStopsAtTheLimit) {
  // Three points; the middle one is a node of mode 1 (sin(pi) = 0).
  auto rig = struck(3, 100.0f, 1, 1);
  ASSERT_TRUE(rig);
  EXPECT_EQ(mm(*rig)->mode_limit, 2);
  EXPECT_EQ(mm(*rig)->active_modes, 2);
  EXPECT_NEAR(mm(*rig)->frequency[1] / mm(*rig)->frequency[0], 3.0, 1e-6);
  // gain = X[e][v] X[l][v] / 3 and damping = 4 decay.
  EXPECT_FLOAT_EQ(mm(*rig)->gain[0], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(mm(*rig)->damping[0], 40.0f);
  EXPECT_FLOAT_EQ(mm(*rig)->damping_per_sample[0], 40.0f / kModeRate);
  EXPECT_NEAR(mm(*rig)->frequency[0], 2 * kPi * 100 / kModeRate, 1e-7);

  // A membrane asked for 31 modes holds 36; at most 31 are kept.
  t_module* m = multi_mode_from_set(line_of(31, 0, 0), build_membrane_modes(31, 1, 1, 100, 0.01f, 1));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(multi_mode_data(m)->mode_limit, 31);
  module_free_tree(m);
}

TEST(MultiMode, PointsOutsideTheSetOrNoLimitGiveNull) {
  const struct {
    int limit, e, l;
  } cases[] = {{0, 0, 0}, {4, 4, 0}, {4, 0, 4}, {4, -1, 0}, {4, 0, -7}};
  for (const auto& c : cases) {
    EXPECT_EQ(multi_mode_from_set(line_of(c.limit, c.e, c.l), string_set(4, 100)), nullptr);
    EXPECT_EQ(bowed_multi_mode_from_set(line_of(c.limit, c.e, c.l), string_set(4, 100)), nullptr);
  }
  // The text creators never take a set from a line.
  EXPECT_EQ(create_multi_mode("44100 1024 5 0x7ffd12345678 0 0 0 mm string"), nullptr);
  EXPECT_EQ(create_bowed_multi_mode("44100 1024 5 0x7ffd12345678 0 0 0 mm string"), nullptr);
  EXPECT_EQ(create_multi_mode(nullptr), nullptr);
}

// ----------------------------------------------------------- damper, pitch

TEST(MultiMode, DamperOfExactlyOneTenthCountsAsReleased) {
  const struct {
    float damper;
    int gate;
    double d;
  } cases[] = {{0.1f, 0, 500.0}, {std::nextafter(0.1f, 1.0f), 1, 1.0}, {1.0f, 1, 1.0}};
  for (const auto& c : cases) {
    auto rig = struck(4, 300.0f);
    t_multi_mode* r = mm(*rig);
    send(rig->module, 3, 40);  // forces a first update
    render(*rig, 1, strike_with(c.damper, 0.0f));
    EXPECT_EQ(r->gate, c.gate) << c.damper;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(std::sqrt(r->a2[k]), designed_radius(r->frequency[k], r->damping_per_sample[k], c.d, 1.0), 2e-6)
          << c.damper << " mode " << k;
  }
}

TEST(MultiMode, PitchOneDoublesEveryFrequencyAndSilencesTheTop) {
  // Modes at 1.5, 3, ... 16.5 kHz; doubled, those above 0.9 pi (19.845
  // kHz) fall silent with every later mode.
  auto rig = struck(11, 1500.0f);
  const std::vector<float> low = render(*rig, 8192, strike_with(1, 0));
  EXPECT_EQ(mm(*rig)->active_modes, 11);
  auto rig2 = struck(11, 1500.0f);
  const std::vector<float> high = render(*rig2, 8192, strike_with(1, 1));
  EXPECT_EQ(mm(*rig2)->active_modes, 6);
  const std::vector<double> p0 = spectral_peaks(low, kModeRate, 11);
  const std::vector<double> p1 = spectral_peaks(high, kModeRate, 6);
  ASSERT_EQ(p0.size(), 11u);
  ASSERT_EQ(p1.size(), 6u);
  for (int k = 0; k < 11; ++k)
    EXPECT_NEAR(p0[k], 1500.0 * (k + 1), 1.0) << k;
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(p1[k], 3000.0 * (k + 1), 1.0) << k;
  // The pitch coming down brings them back.
  render(*rig2, 1024, strike_with(1, 0));
  EXPECT_EQ(mm(*rig2)->active_modes, 11);
}

TEST(MultiMode, PitchIsLookedAtFromThe22ndSampleAndOnlyBeyondTheTolerance) {
  const struct {
    float pitch;
    int frames_until_update;  // after the update at frame 0; -1: never
  } cases[] = {{0.5f, 22}, {0.00002f, 22}, {0.000009f, -1}};
  for (const auto& c : cases) {
    auto rig = struck(3, 200.0f);
    t_multi_mode* r = mm(*rig);
    render(*rig, 1, strike_with(1, 0));  // the damper's rise updates at frame 0
    ASSERT_EQ(r->last_pitch_product, 0.0f);
    render(*rig, 20, strike_with(1, c.pitch));  // frames 1..20
    EXPECT_EQ(r->last_pitch_product, 0.0f);
    render(*rig, 1, strike_with(1, c.pitch));  // frame 21
    EXPECT_EQ(r->last_pitch_product, 0.0f) << c.pitch;
    render(*rig, 1, strike_with(1, c.pitch));  // frame 22
    EXPECT_EQ(r->last_pitch_product, c.frames_until_update == 22 ? c.pitch : 0.0f) << c.pitch;
    render(*rig, 3000, strike_with(1, c.pitch));
    EXPECT_EQ(r->last_pitch_product, c.frames_until_update < 0 ? 0.0f : c.pitch) << c.pitch;
  }
}

// ------------------------------------------------------------------ decay

TEST(MultiMode, DecaySpreadAndDesignedRate) {
  auto rig = struck(5, 200.0f);
  t_multi_mode* r = mm(*rig);
  send(rig->module, 3, 42);
  for (int k = 0; k < 5; ++k)
    EXPECT_FLOAT_EQ(r->damping[k], static_cast<float>(1024.0 * std::exp(-3.0)));
  EXPECT_EQ(get(rig->module, 3), 42);
  send(rig->module, 4, 64);  // damp/freq 1
  EXPECT_FLOAT_EQ(r->damp_freq, 1.0f);
  render(*rig, 1, strike_with(1, 0));
  // Mode 3 rings at four times mode 0: E = 2^(sqrt 4 - 1) = 2.
  for (int k : {0, 3})
    EXPECT_NEAR(std::sqrt(r->a2[k]),
                designed_radius(r->frequency[k], r->damping_per_sample[k], 1.0, k == 3 ? 2.0 : 1.0), 2e-6);
}

// The decay heard is the one the design implies, struck and released.
TEST(MultiMode, FittedDecayMatchesTheDesign) {
  const struct {
    float damper;
    float decay_position;
    double d;
    double from, to;  // fitting window (s), above the 1e-22 floor
  } cases[] = {{1, 70, 1.0, 0.03, 0.3}, {0, 115, 500.0, 0.003, 0.05}};
  for (const auto& c : cases) {
    auto rig = struck(1, 440.0f);
    t_multi_mode* r = mm(*rig);
    send(rig->module, 3, c.decay_position);
    const std::vector<float> out = render(*rig, 16384, strike_with(c.damper, 0));
    const double sigma = -std::log(designed_radius(r->frequency[0], r->damping_per_sample[0], c.d, 1.0)) * kModeRate;
    const double fitted = fitted_decay(out, kModeRate, 0, c.from, c.to);  // one mode
    EXPECT_NEAR(fitted / sigma, 1.0, 0.01) << c.damper << " sigma " << sigma;
  }
}

// ------------------------------------------------------------ excitation

TEST(MultiMode, HighpassOffLeavesExactlyTheScaledModalSum) {
  auto a = struck(6, 300.0f);
  auto b = struck(6, 300.0f);
  send(b->module, 1, 45);  // amplitude 0.25
  EXPECT_EQ(mm(*b)->amplitude, 0.25f);
  const std::vector<float> x = render(*a, 2048, strike_with(1, 0));
  const std::vector<float> y = render(*b, 2048, strike_with(1, 0));
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_EQ(y[i], 0.25f * x[i]) << i;
  EXPECT_EQ(mm(*b)->highpass[3].value, 0.1f);  // the ramps rest
  EXPECT_EQ(mm(*b)->hy1, 0.0f);

  auto c = struck(6, 300.0f);
  send(c->module, 9, 64);  // amp_highpass 1
  EXPECT_EQ(get(c->module, 9), 64);
  const std::vector<float> z = render(*c, 2048, strike_with(1, 0));
  EXPECT_EQ(z[0], x[0]);  // the ramps start from 0 (a0 from 0.1)
  EXPECT_NE(z[1], x[1]);  // the force's high-passed copy joins
  EXPECT_EQ(mm(*c)->highpass[3].remaining, 0);
  const float w = mm(*c)->frequency[5];
  EXPECT_FLOAT_EQ(mm(*c)->highpass[3].value, 1.0f + std::sin(w) / 2.0f);
}

// ------------------------------------------------------------- messages

TEST(MultiMode, ValueMappings) {
  auto rig = struck(3, 200.0f);
  t_multi_mode* r = mm(*rig);
  const struct {
    int id;
    float position;
    const float* field;
    double value;
    int answer;
  } cases[] = {
      {1, 90, &r->amplitude, 1.0, 90},
      {1, 45, &r->amplitude, 0.25, 45},
      {4, 32, &r->damp_freq, 0.0, 32},
      {4, 96, &r->damp_freq, 2.0, 96},
      {6, 64, &r->modulation, 1.0, 64},  // position 64 means 1.0
      {6, 0, &r->modulation, 0.0, 0},
      {6, 127, &r->modulation, (std::exp(std::log(4.0) / 64 * 127) - 1) / 3, 127},
      {7, 64, &r->frequency_deviation, 1.0, 64},
      {8, 64, &r->amp_freq, 0.0, 64},
      {8, 0, &r->amp_freq, -1.0, 0},
  };
  for (const auto& c : cases) {
    send(rig->module, c.id, c.position);
    EXPECT_NEAR(*c.field, c.value, 1e-6 * (1 + std::fabs(c.value))) << c.id << " " << c.position;
    EXPECT_EQ(get(rig->module, c.id), c.answer) << c.id << " " << c.position;
  }
  // Kind-1 messages carry ints; other kinds act as position 0.
  send(rig->module, 1, 90, MSG_POSITION_INT);
  EXPECT_EQ(r->amplitude, 1.0f);
  send(rig->module, 1, 90, MSG_TEXT);
  EXPECT_EQ(r->amplitude, 0.0f);
  int answer = 0;
  EXPECT_EQ(get(rig->module, 55, &answer), 0);
  EXPECT_EQ(answer, 1);
  send(rig->module, 1, NAN);
  EXPECT_EQ(r->amplitude, 0.0f);  // not a number: ignored
}

TEST(MultiMode, StateTextAndGuiPosts) {
  auto rig = struck(3, 200.0f);
  t_multi_mode* r = mm(*rig);
  send(rig->module, 3, 28);
  send(rig->module, 8, 96);
  std::ostringstream out;
  rig->module->save(rig->module, out, "  ");
  const std::string damping = std::to_string(1024.0 * std::exp(-2.0)).substr(0, 7);
  EXPECT_EQ(out.str(), "   damping      " + damping + "\n   damp_freq    0\n   amp_freq    0.5\n"
                       "   amplitude    1\n   modulation   1\n   freq_dev     0.2\n");

  BufferedGuiQueueWriter writer;
  rig->module->gui_writer = &writer;
  rig->module->save_flag = 1;
  std::istringstream in(" damping 5 damp_freq 0.5 amplitude 2 freq_dev 3 junk 9 modulation nan }");
  rig->module->load(rig->module, in);
  EXPECT_EQ(r->amp_freq, 0.0f);  // reset by every load
  EXPECT_EQ(r->damping[2], 5.0f);
  EXPECT_EQ(r->damping_per_sample[2], 5.0f / kModeRate);
  EXPECT_EQ(r->damp_freq, 0.5f);
  EXPECT_EQ(r->amplitude, 2.0f);
  EXPECT_EQ(r->frequency_deviation, 3.0f);
  EXPECT_EQ(r->modulation, 1.0f);  // not finite: skipped
  EXPECT_EQ(r->recompute, 1);
  std::vector<int> ids;
  for (auto& p : posts(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{3, 4, 8, 1, 6}));

  // An over-long token skips its pair only.
  std::istringstream long_key(" " + std::string(200, 'k') + " 4 amplitude 3 }");
  rig->module->save_flag = 0;
  writer.count = 0;
  rig->module->load(rig->module, long_key);
  EXPECT_EQ(r->amplitude, 3.0f);
  EXPECT_EQ(writer.count, 0u);
}

TEST(MultiMode, SampleRateRescaleAndTickForm) {
  auto rig = struck(4, 500.0f);
  t_multi_mode* r = mm(*rig);
  const float f0 = r->frequency[0], s0 = r->damping_per_sample[0];
  rig->module->set_sample_rate(rig->module, 0);
  rig->module->set_sample_rate(rig->module, -5);
  EXPECT_EQ(r->rate, kModeRate);
  rig->module->set_sample_rate(rig->module, 22050);
  EXPECT_EQ(r->rate, 22050.0f);
  EXPECT_FLOAT_EQ(r->frequency[0], 2 * f0);
  EXPECT_FLOAT_EQ(r->damping_per_sample[0], 2 * s0);

  // One sample: a damper rise updates the one-sample coefficients, and the
  // output is the force times the summed numerators.
  rig->in(1)[0] = 1.0f;
  rig->in(2)[0] = 2.0f;
  rig->in(3)[0] = 0.0f;
  rig->module->tick(rig->module);
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    const double w = r->frequency[k];
    const double radius = fast_exp2(-r->damping_per_sample[k]);  // the engine's 2^x
    EXPECT_NEAR(r->tick_numerator[k], radius * std::sin(w) * r->gain[k], 1e-6);
    EXPECT_NEAR(r->a2[k], radius * radius, 1e-6);
    sum += r->tick_numerator[k];
  }
  EXPECT_FLOAT_EQ(rig->out(1)[0], static_cast<float>(2.0 * sum));
  EXPECT_EQ(r->tick_pitch_factor, 1.0f);
  EXPECT_EQ(r->recompute, 0);
}

// ------------------------------------------------------------------- bow

auto bow(float velocity, float force, float pitch = 0) {
  return [=](ModuleRig& rig, int, int block) {
    rig.fill(1, velocity, block);
    rig.fill(2, force, block);
    rig.fill(3, pitch, block);
  };
}

TEST(BowedMultiMode, SilentWithoutBowVelocity) {
  auto rig = bowed(5, 300.0f);
  send(rig->module, 7, 64);
  send(rig->module, 8, 90);
  send(rig->module, 9, 127);
  send(rig->module, 3, 40);
  for (float v : render(*rig, 4096, bow(0.0f, 1.0f)))
    ASSERT_LT(std::fabs(v), 1e-18f);
}

TEST(BowedMultiMode, FirstSampleFrictionAndOneDrawPerSample) {
  auto rig = bowed(5, 300.0f);
  t_bowed_multi_mode* r = bm(*rig);
  send(rig->module, 7, 64);   // force 300
  send(rig->module, 8, 180);  // velocity scale 1
  send(rig->module, 3, 40);
  EXPECT_FLOAT_EQ(r->force, 300.0f);
  EXPECT_FLOAT_EQ(r->velocity, 1.0f);
  const float V = 0.3f, F = 0.5f;
  kvf_srand(11);
  render(*rig, 1, bow(V, F));
  const float kf = 0.08f * 300.0f;
  EXPECT_FLOAT_EQ(r->e1, V * kf * F / (V * V + 0.0016f));
  // The output is amplitude times the modal sum, which the next sample's
  // friction reads as the body's velocity.
  float sum = 0;
  for (int k = 0; k < r->mode_limit; ++k)
    sum += r->numerator[k] * r->e1;
  EXPECT_NEAR(rig->out(1)[0], sum, 1e-6f * std::fabs(sum));
  EXPECT_FLOAT_EQ(r->body_velocity, rig->out(1)[0]);
  // The numerator is multi_mode's divided by the rate.
  EXPECT_NEAR(r->numerator[0] * kModeRate,
              2 * r->gain[0] / (std::pow(2 * std::tan(r->frequency[0] / 2), 2) + 4 +
                                4 * std::pow(2 * std::tan(r->frequency[0] / 2) / r->frequency[0], 4) *
                                    r->damping_per_sample[0]),
              1e-5);

  // One draw of the engine's source per sample, noise or not.
  kvf_srand(11);
  render(*rig, 100, bow(V, F));
  uint32_t expected = 11;
  for (int i = 0; i < 100; ++i)
    kvf_rand_step(expected);
  EXPECT_EQ(kvf_rand(), kvf_rand_step(expected));

  // With noise the same seed gives the same sound.
  auto a = bowed(5, 300.0f);
  auto b = bowed(5, 300.0f);
  for (auto* x : {a.get(), b.get()})
    for (std::pair<int, float> p : {std::pair<int, float>{7, 64}, {8, 180}, {9, 100}, {3, 40}})
      send(x->module, p.first, p.second);
  kvf_srand(5);
  const std::vector<float> ya = render(*a, 2048, bow(V, F));
  kvf_srand(5);
  const std::vector<float> yb = render(*b, 2048, bow(V, F));
  EXPECT_EQ(ya, yb);
}

TEST(BowedMultiMode, IdsKeysAndLoad) {
  auto rig = bowed(3, 200.0f);
  t_bowed_multi_mode* r = bm(*rig);
  const struct {
    int id;
    float position;
    const float* field;
    double value;
    int answer;
  } cases[] = {
      {7, 128, &r->force, 600.0, 127},   {9, 32, &r->noise, 150.0, 32},
      {8, 90, &r->velocity, 0.5, 90},    {10, 96, &r->amp_freq, 0.5, 96},
      {32, 64, &r->frequency_deviation, 1.0, 64},
  };
  for (const auto& c : cases) {
    send(rig->module, c.id, c.position);
    EXPECT_NEAR(*c.field, c.value, 1e-5 * (1 + c.value)) << c.id;
    EXPECT_EQ(get(rig->module, c.id), c.answer) << c.id;
  }
  std::ostringstream out;
  rig->module->save(rig->module, out, "");
  EXPECT_EQ(out.str(), " damping      40\n damp_freq    0\n amp_freq     0.5\n amplitude    1\n"
                       " modulation   1\n freq_dev     1\n force        600\n velocity     0.5\n"
                       " noise        150\n");
  BufferedGuiQueueWriter writer;
  rig->module->gui_writer = &writer;
  rig->module->save_flag = 1;
  std::istringstream in(" force 2 velocity 3 noise 4 }");
  rig->module->load(rig->module, in);
  EXPECT_EQ(r->amp_freq, 0.5f);  // kept
  EXPECT_EQ(r->force, 2.0f);
  EXPECT_EQ(r->velocity, 3.0f);
  EXPECT_EQ(r->noise, 4.0f);
  std::vector<int> ids;
  for (auto& p : posts(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{3, 4, 10, 1, 6, 7, 8, 9}));
}

}  // namespace
