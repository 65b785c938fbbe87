// effect_eq_3: the three bands against scipy's freqz of their designs, the
// glide of a message, the jump of a state text and the reset.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/classes/effect_eq_3.h"
#include "tests/support/command_output.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

EffectEq3* eq_of(const ModuleRig& rig) { return class_module_object<EffectEq3>(rig.module); }

void send_value(t_module* m, int id, float value) {
  t_message message = test_message(MSG_VALUE, id, value);
  m->set_value(m, &message);
}

void load_text(t_module* m, const std::string& text) {
  std::istringstream in(text);
  m->load(m, in);
}

// The impulse response over n samples, in blocks of 1024.
std::vector<float> impulse_response(const ModuleRig& rig, int n) {
  std::vector<float> h;
  for (int done = 0; done < n; done += 1024) {
    rig.fill(1, 0.0f);
    if (done == 0)
      rig.in(1)[0] = 1.0f;
    rig.run(1024);
    h.insert(h.end(), rig.out(1), rig.out(1) + 1024);
  }
  return h;
}

double magnitude_at(const std::vector<float>& h, double hz, double fs) {
  std::complex<double> sum = 0.0;
  const double w = 2.0 * M_PI * hz / fs;
  for (size_t n = 0; n < h.size(); ++n)
    sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
  return std::abs(sum);
}

TEST(EffectEq3, FlatAtUnityGains) {
  ModuleRig rig(create_effect_eq_3("44100 1024 eq"));
  ASSERT_STREQ(rig.module->type_id, "effect_eq_3");
  EXPECT_EQ(rig.module->n_inputs, 1);
  EXPECT_EQ(rig.module->n_outputs, 1);
  const EffectEq3* eq = eq_of(rig);
  for (const SmoothedBiquad& b : eq->bands) EXPECT_TRUE(b.atRest());
  EXPECT_EQ(eq->lowGain.value(), 1.0f);
  rig.fillNoise(1, 9);
  rig.run(1024);
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(rig.out(1)[i], rig.in(1)[i], 2e-6f) << i;
}

// Gains set one band at a time (the others at 1); the module's response at a
// few frequencies against scipy.signal.freqz of the three designs in double.
TEST(EffectEq3, BandsMatchFreqzOfTheirDesigns) {
  struct Case {
    int id;
    float gain;
    double fs;
  } cases[] = {{1, 10.0f, 44100}, {1, 0.1f, 48000}, {2, 10.0f, 44100}, {2, 0.25f, 96000},
               {3, 10.0f, 44100}, {3, 0.1f, 44100}};
  const double freqs[] = {0.0, 100.0, 800.0, 6400.0, 20000.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " gain " << c.gain << " fs " << c.fs);
    const std::string line = std::to_string(static_cast<int>(c.fs)) + " 1024 eq";
    ModuleRig rig(create_effect_eq_3(line.c_str()));
    load_text(rig.module, std::string(c.id == 1 ? "low_gain " : c.id == 2 ? "mid_gain " : "high_gain ") +
                         std::to_string(c.gain) + "\n}\n");
    const std::vector<float> h = impulse_response(rig, 32768);
    std::ostringstream program;
    program << "import numpy as np\nfrom scipy.signal import freqz\n"
            << "fs=" << c.fs << "\nv=" << c.gain << "\nid=" << c.id << "\nA=np.sqrt(v)\n"
            << "b=[1.0];a=[1.0]\n"
            << "if id==1:\n t=np.tan(np.pi*100/fs); b=[1+A*t,A*t-1]; a=[1+t/A,t/A-1]\n"
            << "if id==2:\n w=2*np.pi*800/fs; al=np.sin(w)/(2*0.4); c=np.cos(w)\n"
            << " b=[1+al*A,-2*c,1-al*A]; a=[1+al/A,-2*c,1-al/A]\n"
            << "if id==3:\n t=np.tan(np.pi*6400/fs); b=[v+A*t,A*t-v]; a=[1+A*t,A*t-1]\n"
            << "f=np.array([0.0,100.0,800.0,6400.0,20000.0])\n"
            << "_,H=freqz(b,a,worN=f,fs=fs)\nprint(' '.join('%.9g'%x for x in np.abs(H)))\n";
    const kvf_test::CommandResult r = kvf_test::run_python(program.str());
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream answer(r.out);
    for (double f : freqs) {
      double want = 0.0;
      ASSERT_TRUE(answer >> want);
      EXPECT_NEAR(magnitude_at(h, f, c.fs), want, 2e-3 * want + 1e-4) << f << " Hz";
    }
  }
}

// What each band is for: the low shelf's gain at DC, the peak's at 800 Hz,
// the high shelf's at half the rate.
TEST(EffectEq3, EachBandReachesItsGain) {
  ModuleRig low(create_effect_eq_3("44100 1024 eq"));
  load_text(low.module, "low_gain 10\n}\n");
  const std::vector<float> hl = impulse_response(low, 32768);
  EXPECT_NEAR(magnitude_at(hl, 0.0, 44100), 10.0, 0.02);
  EXPECT_NEAR(magnitude_at(hl, 21000.0, 44100), 1.0, 0.01);

  ModuleRig mid(create_effect_eq_3("44100 1024 eq"));
  load_text(mid.module, "mid_gain 4\n}\n");
  EXPECT_NEAR(magnitude_at(impulse_response(mid, 32768), 800.0, 44100), 4.0, 0.01);

  ModuleRig high(create_effect_eq_3("44100 1024 eq"));
  load_text(high.module, "high_gain 0.1\n}\n");
  const std::vector<float> hh = impulse_response(high, 8192);
  EXPECT_NEAR(magnitude_at(hh, 22050.0, 44100), 0.1, 1e-3);
  EXPECT_NEAR(magnitude_at(hh, 0.0, 44100), 1.0, 1e-3);
}

TEST(EffectEq3, MessageGlidesStateJumpsResetLands) {
  ModuleRig rig(create_effect_eq_3("44100 1024 eq"));
  EffectEq3* eq = eq_of(rig);
  rig.fillNoise(1, 3);
  rig.run(1024);
  // A message glides the mid band over exactly 30 samples; the others stay.
  send_value(rig.module, 2, 3.0f);
  EXPECT_EQ(eq->bands[1].stepsToRest(), 30);
  EXPECT_TRUE(eq->bands[0].atRest());
  const float targetB0 = eq->bands[1].b0.target;
  rig.run(29);
  EXPECT_EQ(eq->bands[1].stepsToRest(), 1);
  EXPECT_NE(eq->bands[1].b0.value, targetB0);
  rig.run(1);
  EXPECT_TRUE(eq->bands[1].atRest());
  EXPECT_EQ(eq->bands[1].b0.value, targetB0);
  // The same value again starts nothing.
  send_value(rig.module, 2, 3.0f);
  EXPECT_TRUE(eq->bands[1].atRest());

  // A state text jumps to its design and clears that band's memory only.
  rig.run(1024);
  ASSERT_NE(eq->bands[0].y1, 0.0f);
  ASSERT_NE(eq->bands[2].y1, 0.0f);
  const float highMemory = eq->bands[2].y1;
  load_text(rig.module, "low_gain 5\n}\n");
  EXPECT_EQ(eq->lowGain.value(), 5.0f);
  EXPECT_TRUE(eq->bands[0].atRest());
  EXPECT_EQ(eq->bands[0].x1, 0.0f);
  EXPECT_EQ(eq->bands[0].y1, 0.0f);
  EXPECT_EQ(eq->bands[2].y1, highMemory);

  // reset: every ramp at rest, every memory cleared.
  send_value(rig.module, 3, 7.0f);
  rig.run(10);
  ASSERT_FALSE(eq->bands[2].atRest());
  rig.module->reset(rig.module);
  for (const SmoothedBiquad& b : eq->bands) {
    EXPECT_TRUE(b.atRest());
    EXPECT_EQ(b.x1, 0.0f);
    EXPECT_EQ(b.x2, 0.0f);
    EXPECT_EQ(b.y1, 0.0f);
    EXPECT_EQ(b.y2, 0.0f);
  }
}

// Gains a shelf's law has no design for (at or below 0, not a number: plain
// values of a message or a state text) leave the band as it was: the output
// stays finite (it was NaN for good, the glide back keeping the memory), and
// gains of 1 bring back the flat response. A gain so large that a loud input
// overflows gets a fresh memory with the next design.
TEST(EffectEq3, GainsWithoutADesignKeepTheBand) {
  const struct {
    const char* text;  // a state text, or null for a message
    int id;
    float value;
    bool overflows;
  } cases[] = {{nullptr, 1, -1.0f, false},      {nullptr, 3, 0.0f, false},
               {nullptr, 1, NAN, false},        {nullptr, 3, -INFINITY, false},
               {nullptr, 2, -4.0f, false},      {"low_gain -1\nhigh_gain 0\n}\n", 0, 0.0f, false},
               {nullptr, 3, 1e38f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.text ? c.text : "message") << " " << c.id << " " << c.value);
    ModuleRig rig(create_effect_eq_3("44100 1024 eq"));
    if (c.text)
      load_text(rig.module, c.text);
    else
      send_value(rig.module, c.id, c.value);
    bool finite = true;
    for (unsigned block = 0; block < 20; ++block) {
      rig.fillNoise(1, block + 1);
      for (int i = 0; i < 1024; ++i) rig.in(1)[i] *= 4.0f;
      rig.run(1024);
      for (int i = 0; i < 1024; ++i) finite = finite && std::isfinite(rig.out(1)[i]);
    }
    EXPECT_TRUE(finite || c.overflows);
    for (int id = 1; id <= 3; ++id) send_value(rig.module, id, 1.0f);
    for (unsigned block = 0; block < 10; ++block) {
      rig.fillNoise(1, 100 + block);
      rig.run(1024);
    }
    for (int i = 0; i < 1024; ++i) ASSERT_NEAR(rig.out(1)[i], rig.in(1)[i], 1e-4f) << i;
  }
}

}  // namespace
