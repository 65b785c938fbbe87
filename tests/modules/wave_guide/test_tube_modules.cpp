// tube, tube4 and reverb: creation lines, the damping parameter and its
// state line, impulse responses and the resonances of closed and open tubes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/wave_guide/tube.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

constexpr float kTubeRate = 44100.0f;

// Length of a tube whose line delays each direction by k samples.
float length_for_tube_delay(int k) { return (k + 0.5f) * 343.54f / kTubeRate; }

// Impulse response of a module over `samples`, in blocks of 1024.
std::vector<float> impulse_response(t_module* module, int samples) {
  ModuleRig rig(module);
  std::vector<float> y;
  for (int done = 0; done < samples; done += 1024) {
    rig.fill(1, 0.0f);
    if (done == 0) rig.in(1)[0] = 1.0f;
    rig.run(1024);
    y.insert(y.end(), rig.out(1), rig.out(1) + 1024);
  }
  y.resize(samples);
  return y;
}

void load_damping(t_module* m, const std::string& value) {
  std::istringstream in(" damping_coef " + value + "\n}\n");
  m->load(m, in);
}

TEST(TubeModules, CreationLinesAreChecked) {
  struct Case {
    t_module* (*create)(const char*);
    const char* line;
    bool made;
  } cases[] = {
      {create_tube, "44100 1024 0.01 1 0 t", true},
      {create_tube, "44100 1024 0.01 1 1", false},             // no name
      {create_tube, "44100 1024 0.01", false},
      {create_tube, "0 1024 0.01 1 0 t", false},
      {create_tube, "-44100 1024 0.01 1 0 t", false},
      {create_tube, "44100 1024 0 1 0 t", false},
      {create_tube, "44100 1024 0.01 -1 0 t", false},
      {create_tube, "44100 1024 nan 1 0 t", false},
      {create_tube, "44100 1024 0.01 inf 0 t", false},
      {create_tube, "44100 1024 0.01 1e12 0 t", false},         // a line beyond any memory
      {create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1 t", true},
      {create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 1", false},
      {create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0 0.01 0.5 1 t", false},
      {create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 1e12 1 t", false},
      {create_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 r", true},
      {create_reverb, "44100 1024 0.01 3 0.01 5 0.01 7", false},
      {create_reverb, "44100 1024 0.01 3 -0.01 5 0.01 7 r", false},
      {create_reverb, "nan 1024 0.01 3 0.01 5 0.01 7 r", false},
  };
  for (const Case& c : cases) {
    ModulePtr m(c.create(c.line));
    EXPECT_EQ(m != nullptr, c.made) << c.line;
  }
  const std::string longName(80, 'n');
  ModulePtr m(create_tube(("44100 1024 0.01 1 0 " + longName).c_str()));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->name), longName.substr(0, 63));
  EXPECT_STREQ(m->type_id, "tube");
}

TEST(TubeModules, DampingPositionsReadBackAsSet) {
  ModulePtr m(create_tube("44100 1024 0.01 1 0 t"));
  struct Case {
    int kind;
    float set;
    int get;
  } cases[] = {{MSG_POSITION_FLOAT, 64.0f, 63}, {MSG_POSITION_INT, 0, 0}, {MSG_POSITION_INT, 64, 63},
               {MSG_POSITION_INT, 127, 125}};
  for (const Case& c : cases) {
    t_message set = test_message(c.kind, 1, c.set);
    EXPECT_EQ(m->set_value(m.get(), &set), 0);
    t_message out{};
    EXPECT_EQ(m->get_value(m.get(), 1, &out), 0);
    EXPECT_EQ(out.kind, MSG_POSITION_INT);
    EXPECT_EQ(out.value.i, c.get) << c.set;
  }
  EXPECT_FLOAT_EQ(wg_network_of(m.get())->damping, std::sqrt(0.9998f));
  t_message other{};
  EXPECT_EQ(m->get_value(m.get(), 2, &other), 1);
  EXPECT_EQ(other.value.i, 0);
  t_message text = test_message(MSG_TEXT, 1, 0.0f);
  m->set_value(m.get(), &text);
  EXPECT_FLOAT_EQ(wg_network_of(m.get())->damping, std::sqrt(0.9998f)) << "kinds without a position";
}

TEST(TubeModules, DampingStateLineAndLoadThreshold) {
  ModulePtr m(create_tube("44100 1024 0.01 1 0 t"));
  t_wg_network* n = wg_network_of(m.get());
  n->damping = 0.5000001f;
  load_damping(m.get(), "0.5");
  EXPECT_EQ(n->damping, 0.5000001f) << "within the text's rounding";
  load_damping(m.get(), "0.25");
  EXPECT_EQ(n->damping, 0.25f);
  load_damping(m.get(), "nan");
  load_damping(m.get(), std::string(200, '7'));
  EXPECT_EQ(n->damping, 0.25f) << "a value that is not a number or too long is skipped";
  n->damping = 0.0f;
  load_damping(m.get(), "1e-9");
  EXPECT_EQ(n->damping, 1e-9f);

  n->damping = 0.123456789f;
  std::ostringstream out;
  m->save(m.get(), out, "    ");
  EXPECT_EQ(out.str(), "     damping_coef 0.123457\n");

  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  load_damping(m.get(), "0.3");
  EXPECT_EQ(writer.count, 0u) << "a module that is not saved reports nothing";
  m->save_flag = 1;
  load_damping(m.get(), "0.3");
  ASSERT_EQ(writer.count, 1u);
  EXPECT_EQ(writer.entries[0].id, 1);
  EXPECT_EQ(writer.entries[0].value, static_cast<float>(waveguide_position_for_damping(0.3f)));
  m->gui_writer = nullptr;
}

TEST(TubeModules, ClosedTubeWithoutDampingAnswersOnePulse) {
  const int k = 100;
  const std::string line = "44100 1024 0.01 " + std::to_string(length_for_tube_delay(k)) + " 0 t";
  const std::vector<float> y = impulse_response(create_tube(line.c_str()), 3000);
  for (int i = 0; i < 3000; ++i) EXPECT_FLOAT_EQ(y[i], i == k ? 0.99f : 0.0f) << i;
}

TEST(TubeModules, Tube4OfEqualRadiiIsOneTubeThreeTimesLouder) {
  const int k[4] = {10, 23, 31, 40};
  std::string line4 = "44100 1024";
  for (int i = 0; i < 4; ++i) line4 += " 0.01 " + std::to_string(length_for_tube_delay(k[i]));
  for (int ending : {0, 1}) {
    t_module* tube4 = create_tube4((line4 + " " + std::to_string(ending) + " t4").c_str());
    const std::string line1 = "44100 1024 0.01 " + std::to_string(length_for_tube_delay(k[0] + k[1] + k[2] + k[3])) +
                              " " + std::to_string(ending) + " t";
    t_module* tube = create_tube(line1.c_str());
    ASSERT_TRUE(tube && tube4);
    // Lossless tubes, so that every section's damping is the same identity.
    load_damping(tube, "1");
    load_damping(tube4, "1");
    const std::vector<float> one = impulse_response(tube, 4096);
    const std::vector<float> four = impulse_response(tube4, 4096);
    for (int i = 0; i < 4096; ++i) ASSERT_NEAR(four[i], 3.0f * one[i], 1e-5f) << "ending " << ending << " sample " << i;
    EXPECT_NEAR(four[104], 3.0f * (ending ? one[104] : 0.99f), 1e-6f);
  }
}

TEST(TubeModules, ReverbFirstOutputIsItsFirstInput) {
  ModulePtr m(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 r"));
  ASSERT_NE(m, nullptr);
  t_module* raw = m.release();
  ModuleRig rig(raw);
  rig.fill(1, 0.0f);
  rig.in(1)[0] = 0.75f;
  rig.run(1024);
  EXPECT_FLOAT_EQ(rig.out(1)[0], 0.75f);
  const t_wg_network* n = wg_network_of(raw);
  EXPECT_EQ(n->nodes[0].step, input_inject_multi_flow);
  EXPECT_EQ(n->inputs[0].step, input_store_at_junction);
}

// |DFT| of x at frequency f.
double spectrum(const std::vector<float>& x, double f) {
  std::complex<double> sum = 0.0;
  const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / kTubeRate);
  std::complex<double> phasor = 1.0;
  for (float v : x) {
    sum += phasor * static_cast<double>(v);
    phasor *= step;
  }
  return std::abs(sum);
}

// The strongest frequency within 20 % of f.
double peak_near(const std::vector<float>& x, double f) {
  double best = f, level = 0.0;
  for (double g = 0.8 * f; g <= 1.2 * f; g += 0.25) {
    const double s = spectrum(x, g);
    if (s > level) {
      level = s;
      best = g;
    }
  }
  return best;
}

TEST(TubeModules, ClosedTubeResonatesAnOctaveBelowAnOpenOneWithOddHarmonicsOnly) {
  const float length = 1.0f;
  // A narrow tube: its open end's low-pass delays the reflection by well
  // under a sample.
  const std::string base = "44100 1024 0.005 " + std::to_string(length);
  t_module* closed = create_tube((base + " 0 c").c_str());
  t_module* open = create_tube((base + " 1 o").c_str());
  const int k = wg_network_of(closed)->cylinders[0].line->count / 2 - 1;
  t_message damping = test_message(MSG_POSITION_INT, 1, 120);
  closed->set_value(closed, &damping);
  open->set_value(open, &damping);
  const std::vector<float> yc = impulse_response(closed, 16384);
  const std::vector<float> yo = impulse_response(open, 16384);

  // A wave crosses the tube in k samples: a quarter wavelength closed, half open.
  const double quarter = kTubeRate / (4.0 * k), half = kTubeRate / (2.0 * k);
  EXPECT_NEAR(quarter, 343.54 / (4.0 * length), 343.54 / (4.0 * length) * 0.01);
  for (int h : {1, 3, 5}) EXPECT_NEAR(peak_near(yc, h * quarter), h * quarter, 0.01 * h * quarter) << h;
  for (int h : {2, 4}) EXPECT_LT(spectrum(yc, h * quarter), 0.1 * spectrum(yc, (h - 1) * quarter)) << h;
  const double fo = peak_near(yo, half);
  EXPECT_NEAR(fo, half, 0.01 * half);
  EXPECT_NEAR(fo / peak_near(yc, quarter), 2.0, 0.02);
}

}  // namespace
