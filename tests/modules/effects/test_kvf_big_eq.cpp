// The six-band equaliser ("kvf_big_eq") and the four-band "kvf_equalizer".
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/simple_synth.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/kvf_big_eq.h"
#include "tests/modules/effects/band_response.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_kvf_big_eq* big_eq_rec(t_module* m) { return reinterpret_cast<t_kvf_big_eq*>(m); }

// A press (value 1) or a release (value 0) of a button.
void press(t_module* m, int id, int value = 1) {
  t_message msg = test_message(MSG_POSITION_INT, id, static_cast<float>(value));
  m->set_value(m, &msg);
}

struct BandCase {
  int type;
  float gain, freq, q;
};

const BandCase kBands[] = {{1, 9, 200, 0.7f},   {1, -12, 80, 2},      {2, 0, 50, 0.8f},    {2, 5, 3000, 4},
                           {3, 18, 1000, 0.1f}, {3, -7, 12000, 6},    {4, 0, 18000, 0.7f}, {4, 0, 500, 1.5f},
                           {5, -18, 4573, 0.738f}, {5, 7.5f, 18000, 0.3f}, {0, 12, 700, 1}};

std::string band2_text(const BandCase& c) {
  std::ostringstream s;
  s << " flt2_on 1\n flt2_type " << c.type << "\n flt2_gain " << c.gain << "\n flt2_freq " << c.freq
    << "\n flt2_Q " << c.q << "\n}";
  return s.str();
}

// The response of a band against the oracle's numbers from o[*k] on.
void expect_band(const NormalisedBiquad& band, const std::vector<double>& o, size_t* k, const char* what) {
  for (double w : kProbes) {
    ASSERT_LT(*k, o.size());
    const double tolerance = w < 0.01 ? 2e-3 : 2e-4;
    EXPECT_NEAR(band_magnitude(band, w), o[*k], tolerance * std::max(1.0, o[*k])) << what << " w " << w;
    ++*k;
  }
}

}  // namespace

// A new module high-passes at 50 Hz (Q 0.8) and low-passes at 18 kHz (Q 0.7)
// with bands 2..5 off at 1000 Hz; every band type at a few gains, frequencies
// and Qs against scipy.signal.freqz of the cookbook written out in numpy.
TEST(KvfBigEq, NewModuleAndBandTypesAgainstScipy) {
  std::ostringstream py;
  py << cookbook_python() << "w = [0.002, 0.02, 0.1, 0.5, 1.5, 2.8]\n"
     << "show(*cook(2, 0, 50, 0.8, 44100.0), w)\nshow(*cook(4, 0, 18000, 0.7, 44100.0), w)\n"
     << "for t, g, f, q in [";
  for (const BandCase& c : kBands)
    py << "(" << c.type << "," << c.gain << "," << c.freq << "," << modal_test::py(c.q) << "),";
  py << "]:\n  show(*cook(t, g, f, q, 44100.0), w)\n";
  const std::vector<double> o = modal_test::python_numbers(py.str());
  ASSERT_EQ(o.size(), (2 + std::size(kBands)) * std::size(kProbes)) << "python3 with scipy is needed";

  t_module* m = create_kvf_big_eq("44100 1024 eq");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  TestPorts ports(m, 16);
  EXPECT_EQ(value_of(m, 14), 1.0f);
  EXPECT_EQ(value_of(m, 16), 2.0f);
  EXPECT_EQ(value_of(m, 11), 50.0f);
  EXPECT_FLOAT_EQ(value_of(m, 12), 0.8f);
  EXPECT_EQ(value_of(m, 114), 1.0f);
  EXPECT_EQ(value_of(m, 116), 4.0f);
  EXPECT_EQ(value_of(m, 111), 18000.0f);
  for (int k = 2; k <= 5; ++k) {
    EXPECT_EQ(value_of(m, big_eq_on_id(k)), 0.0f);
    EXPECT_EQ(value_of(m, big_eq_type_id(k)), 3.0f);
    EXPECT_FLOAT_EQ(value_of(m, big_eq_freq_id(k)), 1000.0f);
  }
  m->process(m, 1);
  EXPECT_EQ(big_eq_rec(m)->main_linear_gain, 1.0f);
  size_t k = 0;
  expect_band(big_eq_rec(m)->band[0].section, o, &k, "band 1");
  expect_band(big_eq_rec(m)->band[5].section, o, &k, "band 6");
  for (const BandCase& c : kBands) {
    t_module* e = create_kvf_big_eq("44100 1024 eq");
    RecordGuard g(e);
    TestPorts p(e, 16);
    load(e, band2_text(c));
    e->process(e, 1);
    EXPECT_EQ(big_eq_rec(e)->band[1].on_in_use, 1);
    expect_band(big_eq_rec(e)->band[1].section, o, &k, ("type " + std::to_string(c.type)).c_str());
  }
}

// Type buttons: the current type's button posts nothing, a release posts 1,
// another type posts 0 for the old button and becomes the band's type at
// the next tick with the band's state cleared; a flat band has no button.
TEST(KvfBigEq, TypeButtons) {
  t_module* m = create_kvf_big_eq("44100 1024 eq");
  RecordGuard guard(m);
  PostLog log;
  m->gui_writer = &log;
  TestPorts ports(m, 10);
  fill(ports.in(1), noise(10));
  m->process(m, 10);
  ASSERT_NE(big_eq_rec(m)->band[0].section.w1, 0.0f);

  press(m, 21);
  EXPECT_TRUE(log.take().empty());
  press(m, 23, 0);
  t_message other = test_message(MSG_VALUE, 24, 5.0f);
  m->set_value(m, &other);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{{'i', 23, 1}, {'i', 24, 1}}));
  EXPECT_EQ(value_of(m, 16), 2.0f);

  press(m, 22);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{{'i', 21, 0}}));
  EXPECT_EQ(value_of(m, 16), 3.0f);
  std::fill(ports.in(1).begin(), ports.in(1).end(), 0.0f);
  m->process(m, 10);
  const t_big_eq_band& b = big_eq_rec(m)->band[0];
  EXPECT_EQ(b.type_in_use, 3);
  EXPECT_EQ(b.section.w1, 0.0f);
  EXPECT_EQ(b.section.w2, 0.0f);
  NormalisedBiquad peak;
  peak.design(kCookbookPeak, 0.0, 50.0, 0.8, 44100.0);
  EXPECT_EQ(b.section.a1, peak.a1);

  load(m, " flt3_type 0\n}");
  press(m, 60);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(value_of(m, 56), 1.0f);
}

// Memory buttons: from memory 0, 141 stores the live curve, loads memory 1
// and posts its 31 parameters in order; 142 on memory 1 stores nothing; 140
// brings the stored curve back. get_value answers and posts the buttons.
TEST(KvfBigEq, MemoriesAndButtonStates) {
  t_module* m = create_kvf_big_eq("44100 1024 eq");
  RecordGuard guard(m);
  PostLog log;
  m->gui_writer = &log;
  TestPorts ports(m, 64);
  load(m, " flt2_on 1\n flt2_type 3\n flt2_gain 5\n flt2_freq 300\n flt2_Q 2\n main_gain -3\n}");
  m->process(m, 64);

  press(m, 141);
  std::vector<PostLog::Post> expected = {{'i', 140, 0}};
  for (int k = 1; k <= 6; ++k)
    for (int id : {big_eq_on_id(k), big_eq_type_id(k), big_eq_gain_id(k), big_eq_freq_id(k), big_eq_q_id(k)})
      expected.push_back({'v', id, 0});
  expected.push_back({'v', KVF_BIG_EQ_MAIN_GAIN, 0});
  EXPECT_EQ(log.take(), expected);
  EXPECT_EQ(expected.size(), 32u);
  EXPECT_EQ(value_of(m, KVF_BIG_EQ_MAIN_MEM), 1.0f);
  EXPECT_FLOAT_EQ(value_of(m, KVF_BIG_EQ_MAIN_GAIN), 2.98f);
  EXPECT_FLOAT_EQ(value_of(m, 31), 135.0f);
  m->process(m, 1);
  EXPECT_FLOAT_EQ(big_eq_rec(m)->main_linear_gain, static_cast<float>(std::pow(10.0, 2.98 / 20)));
  const t_big_eq_memory stored = kvf_big_eq_engine_memory0(m);
  EXPECT_EQ(stored.band[1].gain, 5.0f);
  EXPECT_EQ(stored.band[1].freq, 300.0f);
  EXPECT_EQ(stored.main_gain, -3.0f);

  load(m, " flt2_gain -9\n}");
  press(m, 142);
  EXPECT_EQ(log.take().front(), (PostLog::Post{'i', 141, 0}));
  EXPECT_EQ(kvf_big_eq_engine_memory0(m).band[1].gain, 5.0f);
  EXPECT_FLOAT_EQ(value_of(m, 30), -4.11f);

  press(m, 140);
  EXPECT_EQ(log.take().size(), 32u);
  EXPECT_EQ(value_of(m, 30), 5.0f);
  EXPECT_EQ(value_of(m, 31), 300.0f);
  EXPECT_EQ(value_of(m, 130), -3.0f);
  EXPECT_EQ(value_of(m, 150), 0.0f);
  press(m, 140);
  press(m, 143, 0);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{{'i', 143, 1}}));

  press(m, 144);
  log.take();
  t_message out{};
  EXPECT_EQ(m->get_value(m, 150, &out), 0);
  EXPECT_EQ(out.kind, MSG_POSITION_INT);
  EXPECT_EQ(out.value.i, 4);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{
                            {'i', 140, 0}, {'i', 141, 0}, {'i', 142, 0}, {'i', 143, 0}, {'i', 144, 1}, {'i', 145, 0}}));
  EXPECT_EQ(m->get_value(m, 96, &out), 0); // band 5 of memory 4: high shelf
  EXPECT_EQ(out.value.i, 5);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{
                            {'i', 100, 0}, {'i', 101, 0}, {'i', 102, 0}, {'i', 103, 0}, {'i', 104, 1}}));
}

// Memory 0 belongs to the engine: two equalisers under one root share it,
// an equaliser under another root keeps its own.
TEST(KvfBigEq, MemoryZeroPerEngine) {
  t_module* root_a = create_container("0 0 a");
  t_module* root_b = create_container("0 0 b");
  RecordGuard ga(root_a), gb(root_b);
  t_module* eq[3];
  for (int k = 0; k < 3; ++k) {
    eq[k] = create_kvf_big_eq("44100 1024 eq");
    module_add_child(k < 2 ? root_a : root_b, eq[k]);
  }
  const auto store = [](t_module* m, float gain) {
    load(m, " flt2_gain " + std::to_string(gain) + "\n}");
    press(m, 141);
  };
  store(eq[0], 5);
  store(eq[1], -7);
  store(eq[2], 3);
  press(eq[0], 140);
  EXPECT_EQ(value_of(eq[0], 30), -7.0f);
  press(eq[2], 140);
  EXPECT_EQ(value_of(eq[2], 30), 3.0f);
  press(eq[1], 140);
  EXPECT_EQ(value_of(eq[1], 30), -7.0f);
}

// 0 -> 18 dB by message: 400 equal steps, one per 10 samples; a load jumps.
TEST(KvfBigEq, GainGlidesByMessageAndJumpsOnLoad) {
  t_module* m = create_kvf_big_eq("44100 1024 eq");
  RecordGuard guard(m);
  TestPorts ports(m, 10);
  load(m, " flt2_on 1\n}");
  m->process(m, 10);
  t_message msg = test_message(MSG_VALUE, 30, 18.0f);
  m->set_value(m, &msg);
  const DesignSmoother& s = big_eq_rec(m)->band[1].gain_s;
  for (int n = 1; n <= 400; ++n) {
    m->process(m, 10);
    if (n < 400) {
      ASSERT_NEAR(s.value(), 18.0 * n / 400, 1e-4) << n;
    }
  }
  EXPECT_EQ(s.value(), 18.0f);
  EXPECT_EQ(s.last, 18.0f);
  load(m, " flt2_gain -6\n}");
  m->process(m, 1);
  EXPECT_EQ(s.value(), -6.0f);
}

// Bad creation lines create nothing; bad state values leave finite,
// in-range settings; at 8 kHz bands set above half the rate stay stable.
TEST(KvfBigEq, BadInput) {
  for (const char* line : bad_creation_lines())
    EXPECT_EQ(create_kvf_big_eq(line), nullptr) << line;
  const char* texts[] = {" flt1_gain nan\n flt1_Q inf\n}", " flt2_type garbage\n flt2_on 1\n}",
                         " flt3_freq 1e9\n flt3_on 1\n}", " main_mem 9\n main_gain 1e30\n}", " flt1_freq"};
  for (const char* text : texts) {
    t_module* m = create_kvf_big_eq("44100 1024 eq");
    RecordGuard guard(m);
    load(m, text);
    EXPECT_LT(noise_peak(m, 4), 20.0f) << text;
    EXPECT_LE(big_eq_rec(m)->memory_in_use, 5);
    EXPECT_TRUE(std::isfinite(big_eq_rec(m)->main_linear_gain));
    EXPECT_LE(big_eq_rec(m)->main_linear_gain, 7.95f);
  }
  t_module* m = create_kvf_big_eq("8000 1024 eq");
  RecordGuard guard(m);
  std::string text;
  for (int k = 1; k <= 6; ++k)
    text += " flt" + std::to_string(k) + "_on 1\n flt" + std::to_string(k) + "_type " + std::to_string(k % 5 + 1) +
            "\n flt" + std::to_string(k) + "_freq 18000\n flt" + std::to_string(k) + "_Q 6\n";
  load(m, text + "}");
  EXPECT_LT(noise_peak(m, 8), 1000.0f);
}

// kvf_equalizer: two inputs, no cw1_compat; gains 0 pass the input; a band
// against scipy; on_off 0 by message fades to the dry input over 4000
// samples and then copies; a loaded on_off 0 copies from the next block.
TEST(KvfEqualizer, UnityBandFadeAndLoadedOff) {
  for (const char* line : bad_creation_lines())
    EXPECT_EQ(create_kvf_equalizer(line), nullptr) << line;
  std::ostringstream py;
  py << cookbook_python() << "show(*cook(3, -9, 2500, 1.3, 44100.0), [0.002, 0.02, 0.1, 0.5, 1.5, 2.8])\n"
     << "show(*cook(1, 12, 120, 0.7, 44100.0), [0.002, 0.02, 0.1, 0.5, 1.5, 2.8])\n";
  const std::vector<double> o = modal_test::python_numbers(py.str());
  ASSERT_EQ(o.size(), 2 * std::size(kProbes)) << "python3 with scipy is needed";

  const std::vector<float> x = noise(8000);
  t_module* m = create_kvf_equalizer("44100 1024 eq");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "kvf_equalizer");
  EXPECT_EQ(m->n_inputs, 2);
  EXPECT_EQ(module_find_parameter(m, CORDWELL_EQ_CW1_COMPAT), nullptr);
  TestPorts ports(m, 8000);
  fill(ports.in(1), x);
  fill(ports.in(2), noise(8000, 3));
  m->process(m, 8000);
  EXPECT_EQ(ports.out(1), x);

  load(m, " mid2_gain -9\n mid2_freq 2500\n mid2_Q 1.3\n low_gain 12\n low_freq 120\n rms_on 1\n}");
  m->process(m, 1);
  const t_cordwell_equalizer* r = reinterpret_cast<t_cordwell_equalizer*>(m);
  size_t k = 0;
  expect_band(r->mid2, o, &k, "mid2");
  expect_band(r->low, o, &k, "low");

  // A twin with the same history gives the wet signal the fade starts from.
  t_module* twin = create_kvf_equalizer("44100 1024 twin");
  RecordGuard twin_guard(twin);
  TestPorts twin_ports(twin, 8000);
  for (t_module* q : {m, twin}) {
    load(q, " mid2_gain -9\n mid2_freq 2500\n mid2_Q 1.3\n low_gain 12\n low_freq 120\n}");
    q->process(q, 0);
  }
  cordwell_equalizer_reset(m);
  fill(twin_ports.in(1), x);
  for (t_module* q : {m, twin})
    q->process(q, 8000);
  t_message off = test_message(MSG_VALUE, CORDWELL_EQ_ON_OFF, 0.0f);
  m->set_value(m, &off);
  const std::vector<float> y = noise(8000, 11);
  fill(ports.in(1), y);
  fill(twin_ports.in(1), y);
  for (t_module* q : {m, twin})
    q->process(q, 8000);
  double worst = 0.0;
  for (int n = 0; n < 8000; ++n) {
    const double s = std::max(0.0, 1.0 - (n / 10 + 1) / 400.0);
    if (s == 0.0) {
      ASSERT_EQ(ports.out(1)[n], y[n]) << n;
    }
    worst = std::max(worst, std::fabs(ports.out(1)[n] - (s * twin_ports.out(1)[n] + (1 - s) * y[n])));
  }
  EXPECT_LT(worst, 1e-5);

  t_module* e = create_kvf_equalizer("44100 1024 eq");
  RecordGuard g(e);
  TestPorts p(e, 256);
  fill(p.in(1), noise(256));
  load(e, " on_off 0\n low_gain 15\n}");
  e->process(e, 256);
  EXPECT_EQ(p.out(1), p.in(1));
}
