// The sources: constant, noise and qd_noise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modules/generators/source_modules.h"
#include "platform/random15.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/comma_locale.h"
#include "tests/support/test_messages.h"

namespace {

int default_send(t_module* m, int kind, int id, float value) {
  t_message msg = test_message(kind, id, value);
  return module_default_set_value(m, &msg);
}

std::string saved_tree(t_module* m) {
  m->save_flag = 1;
  std::ostringstream out;
  state_write_tree(m, out, "");
  return out.str();
}

// ---------------------------------------------------------------- constant

// Frame 0 stands for the block the module filled: it rewrites only what it
// cannot know to hold the value.
TEST(Constant, RewritesOnlyWhatFrameZeroDoesNotVouchFor) {
  t_module* m = create_constant("44100 1024 0.5 c");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "constant");
  EXPECT_EQ(m->n_inputs, 0);
  TestPorts ports(m, 64);
  std::vector<float>& out = ports.out(1);
  t_constant* r = reinterpret_cast<t_constant*>(m);

  m->process(m, 64); // fills 64 frames
  EXPECT_EQ(out, std::vector<float>(64, 0.5f));
  EXPECT_EQ(r->filled, 64);

  out[10] = 9.0f; // frame 0 intact: nothing is written
  m->process(m, 64);
  EXPECT_EQ(out[10], 9.0f);

  out[0] = 3.0f; // another writer: the whole block again
  m->process(m, 64);
  EXPECT_EQ(out, std::vector<float>(64, 0.5f));

  r->filled = 32; // 32 known, 64 asked, frame 0 intact: frames 32..63 only
  out.assign(64, 0.5f);
  out[5] = 7.0f;
  out[40] = 7.0f;
  m->process(m, 64);
  EXPECT_EQ(out[5], 7.0f);
  EXPECT_EQ(out[40], 0.5f);
  EXPECT_EQ(r->filled, 64);

  out[0] = 0.0f;
  m->tick(m);
  EXPECT_EQ(out[0], 0.5f);
}

TEST(Constant, LineWithoutItsValueCreatesNothing) {
  module_diagnostic_clear();
  for (const char* line : {"", "44100 1024", "44100 1024 x c", "44100 1024 nan c", "44100 1024 inf c",
                           "44100 x 1 c"})
    EXPECT_EQ(create_constant(line), nullptr) << line;
  EXPECT_EQ(create_constant(nullptr), nullptr);
  EXPECT_NE(std::string(module_diagnostic_text()).find("constant"), std::string::npos);
  t_module* m = create_constant("-3 1024 -2.5");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_EQ(reinterpret_cast<t_constant*>(m)->sample_rate, 44100.0f);
  EXPECT_STREQ(m->name, "");
}

// ------------------------------------------------------------------- noise

TEST(Noise, UniformWithinPointNine) {
  kvf_srand(1);
  t_module* m = create_noise("44100 1024 n");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  const int blocks = 256;
  double sum = 0.0, squares = 0.0;
  float low = 1.0f, high = -1.0f;
  for (int b = 0; b < blocks; ++b) {
    m->process(m, 1024);
    for (float v : ports.out(1)) {
      ASSERT_LE(v, 0.9f);
      ASSERT_GE(v, -0.9f);
      sum += v;
      squares += static_cast<double>(v) * v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  const double count = blocks * 1024.0;
  const double mean = sum / count;
  const double variance = squares / count - mean * mean;
  // Uniform on [-0.9, 0.9]: mean 0, variance 0.81 / 3; standard error of the
  // mean 0.52 / sqrt(262144) = 0.001.
  EXPECT_NEAR(mean, 0.0, 0.005);
  EXPECT_NEAR(variance, 0.27, 0.005);
  EXPECT_LT(low, -0.89f);
  EXPECT_GT(high, 0.89f);
  // The two ends of the generator.
  EXPECT_EQ(0.9f - 0.0f * 0.000054933316f, 0.89999998f);
  EXPECT_EQ(0.9f - 32767.0f * 0.000054933316f, -0.9f);

  // No parameters, no state; the block it saves loads without leaving its brace.
  t_message msg = test_message(MSG_POSITION_INT, 1, 64);
  EXPECT_EQ(m->set_value(m, &msg), 0);
  t_message out = test_message(MSG_POSITION_INT, 5, 77);
  EXPECT_EQ(m->get_value(m, 1, &out), 1);
  EXPECT_EQ(out.value.i, 77);
  EXPECT_EQ(saved_tree(m), "noise n version 1\n{\n}\n");
  std::istringstream in("}\nnext");
  EXPECT_EQ(m->load(m, in), 0);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "next");
  m->set_sample_rate(m, 96000);
  EXPECT_EQ(reinterpret_cast<t_noise*>(m)->sample_rate, 96000.0f);
  m->tick(m);
  EXPECT_LE(std::fabs(ports.out(1)[0]), 0.9f);
}

// ---------------------------------------------------------------- qd_noise

t_qd_noise* qd(t_module* m) { return reinterpret_cast<t_qd_noise*>(m); }

TEST(QdNoise, SilentWhileOffPlainNoiseAtFullCutoff) {
  t_module* m = create_qd_noise("44100 1024 q");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "qd_noise");
  TestPorts ports(m, 512);
  ports.out(1).assign(512, 5.0f);
  m->process(m, 512);
  EXPECT_EQ(ports.out(1), std::vector<float>(512, 0.0f));
  EXPECT_EQ(qd(m)->countdown, 0);

  default_send(m, MSG_POSITION_INT, 65535, 1);
  EXPECT_EQ(qd(m)->a, 1.0f);
  EXPECT_EQ(qd(m)->c, 0.0f);
  // With a = 1 the output is the generator's noise itself.
  kvf_srand(12345);
  m->process(m, 512);
  kvf_srand(12345);
  for (int i = 0; i < 512; ++i)
    ASSERT_EQ(ports.out(1)[i], noise_sample()) << i;
}

// A cutoff of 1000 Hz at 44100 Hz filters with a = 2 pi 1000 / 44100, as
// lfilter does with the same noise.
TEST(QdNoise, OnePoleAtOneKilohertzMatchesLfilter) {
  t_module* m = create_qd_noise("44100 1024 q");
  RecordGuard guard(m);
  m->save_flag = 1;
  std::istringstream in("qd_noise q version 1\n{\n on_off 1\n cutoff 1000\n}\n");
  ASSERT_EQ(state_read_tree(m, in, false), 0);
  EXPECT_EQ(qd(m)->countdown, 0); // a loaded cutoff is taken on the next frame
  const int n = 2048;
  kvf_srand(777);
  std::vector<float> noise(n);
  for (float& v : noise)
    v = noise_sample();
  kvf_srand(777);
  TestPorts ports(m, n);
  m->process(m, n);
  EXPECT_NEAR(qd(m)->a, 0.14247585, 1e-8);

  std::ostringstream script;
  script.imbue(std::locale::classic());
  script.precision(9);
  script << "import numpy as np\nfrom scipy.signal import lfilter\nx = np.array([";
  for (float v : noise)
    script << v << ",";
  script << "])\na = 2 * np.pi * 1000 / 44100\n"
            "print(' '.join(repr(float(v)) for v in lfilter([a], [1, a - 1], x)))\n";
  const std::vector<double> expected = modal_test::python_numbers(script.str());
  ASSERT_EQ(expected.size(), static_cast<size_t>(n)) << "python3 with scipy is needed";
  for (int i = 0; i < n; ++i)
    ASSERT_NEAR(ports.out(1)[i], expected[i], 2e-6) << i;
}

// A cutoff message waits for the next 101-frame update, then glides one step
// per update over 40 updates.
TEST(QdNoise, MessageWaitsForTheUpdateThenGlides) {
  t_module* m = create_qd_noise("44100 1024 q");
  RecordGuard guard(m);
  default_send(m, MSG_POSITION_INT, 65535, 1);
  TestPorts ports(m, 4096);
  m->process(m, 1); // the update of frame 0; the next is 100 frames later
  EXPECT_EQ(qd(m)->countdown, 100);
  m->process(m, 50);
  default_send(m, MSG_POSITION_INT, 2, 0); // 20 Hz
  const float start = qd(m)->cutoff.currentValue();
  EXPECT_EQ(start, 22000.0f);
  m->process(m, 50); // frames 51..100: no update yet
  EXPECT_EQ(qd(m)->a, 1.0f);
  EXPECT_EQ(qd(m)->cutoff.currentValue(), 22000.0f);
  for (int update = 1; update <= 40; ++update) {
    m->process(m, 101);
    const double expected_cutoff = 22000.0 + (20.0 - 22000.0) * update / 40.0;
    ASSERT_NEAR(qd(m)->cutoff.currentValue(), expected_cutoff, 0.05) << update;
    const double g = expected_cutoff * 6.2831855 / 44100.0;
    ASSERT_NEAR(qd(m)->a, g < 1.0 ? g : 1.0, 1e-6) << update;
  }
  EXPECT_EQ(qd(m)->cutoff.currentValue(), 20.0f);
  m->process(m, 101);
  EXPECT_EQ(qd(m)->cutoff.currentValue(), 20.0f);

  // reset ends a glide and starts the filter again.
  default_send(m, MSG_POSITION_INT, 2, 127);
  m->reset(m);
  EXPECT_FLOAT_EQ(qd(m)->cutoff.currentValue(), 22000.0f);
  EXPECT_EQ(qd(m)->countdown, 0);
  EXPECT_EQ(qd(m)->y, 0.0f);
  EXPECT_EQ(qd(m)->a, 1.0f);
}

TEST(QdNoise, StateTextRoundTripAndBadInput) {
  for (bool comma : {false, true}) {
    kvf_test::CommaCLocale* locale = comma ? new kvf_test::CommaCLocale() : nullptr;
    t_module* m = create_qd_noise("44100 1024 q");
    RecordGuard guard(m);
    default_send(m, MSG_POSITION_INT, 65535, 1);
    default_send(m, MSG_POSITION_FLOAT, 2, 70.5f);
    const std::string text = saved_tree(m);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    t_module* fresh = create_qd_noise("44100 1024 q");
    RecordGuard guard2(fresh);
    fresh->save_flag = 1;
    std::istringstream in(text);
    state_read_tree(fresh, in, false);
    EXPECT_EQ(saved_tree(fresh), text);

    // Garbage: values that are not finite are skipped, far-out positions and
    // other kinds never make the output NaN.
    std::istringstream bad("qd_noise q version 1\n{\n cutoff nan\n on_off inf\n}\n");
    state_read_tree(fresh, bad, false);
    EXPECT_EQ(saved_tree(fresh), text);
    delete locale;
  }
  t_module* m = create_qd_noise("44100 1024 q");
  RecordGuard guard(m);
  default_send(m, MSG_POSITION_INT, 65535, 1);
  TestPorts ports(m, 1024);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float position : {1e30f, -1e30f, nan, 1e6f}) {
    default_send(m, MSG_POSITION_FLOAT, 2, position);
    default_send(m, MSG_VALUE, 2, position);
    for (int b = 0; b < 5; ++b) {
      m->process(m, 1024);
      for (float v : ports.out(1))
        ASSERT_TRUE(std::isfinite(v)) << position;
    }
  }
  // A creation line without a usable rate still makes the module at 44100.
  t_module* q = create_qd_noise("garbage");
  ASSERT_NE(q, nullptr);
  RecordGuard guard2(q);
  EXPECT_EQ(qd(q)->sample_rate, 44100.0f);
}

}  // namespace
