// The all-pass phaser and its synced variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modules/effects/phaser.h"
#include "plugin/module_queues.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_phaser* phaser_rec(t_module* m) { return reinterpret_cast<t_phaser*>(m); }

}  // namespace

// With the modulation input at a constant e0 (depth 1, feedback 0), the
// settled output is four first-order all-passes (a + z^-1) / (1 + a z^-1),
// a = (1 - T') / (1 + T'), T' = T 2^(-m e0), T = rate / (8 frequency).
TEST(Phaser, ExternalModulationSettlesOnTheAllPassChain) {
  const struct {
    float e0;
    float modulation;
    int inverter;
  } cases[] = {{1.0f, 1.0f, 0}, {-2.0f, 0.5f, 0}, {1.0f, 2.0f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.e0 << " " << c.modulation << " " << c.inverter);
    std::ostringstream line;
    line << "44100 1024 1000 0 " << c.modulation << " 1 p";
    t_module* m = create_phaser(line.str().c_str());
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    send(m, PHASER_INVERTER, static_cast<float>(c.inverter));
    TestPorts ports(m, 1024);
    const std::vector<float> input = noise(4096, 11);
    std::vector<float> out;
    for (int b = 0; b < 4; ++b) {
      std::copy(input.begin() + b * 1024, input.begin() + (b + 1) * 1024, ports.in(1).begin());
      std::fill(ports.in(2).begin(), ports.in(2).end(), c.e0);
      m->process(m, 1024);
      out.insert(out.end(), ports.out(1).begin(), ports.out(1).end());
    }
    const double t = 44100.0 / 8000.0 * std::pow(2.0, -(c.inverter ? -1 : 1) * c.modulation * c.e0);
    const double a = (1 - t) / (1 + t);
    EXPECT_NEAR(phaser_rec(m)->a, a, 1e-6);
    std::ostringstream py;
    py << "import numpy as np\nfrom scipy import signal\n"
       << "a = " << modal_test::py(a) << "\nx = np.array([";
    for (float v : input)
      py << modal_test::py(v) << ",";
    py << "])\nfor k in range(4): x = signal.lfilter([a, 1.0], [1.0, a], x)\n"
          "for v in x[1000:]: print(repr(float(v)))\n";
    const std::vector<double> expected = modal_test::python_numbers(py.str());
    ASSERT_EQ(expected.size(), 4096u - 1000u) << "python3 with scipy is needed";
    // From frame 1000 on, when the start (the first ten frames run on the
    // coefficient of the plain sweep centre) has died away.
    for (size_t n = 1000; n < 4096; ++n)
      ASSERT_NEAR(out[n], expected[n - 1000], 2e-5) << n;
  }
}

// Depth 0 is the dry signal; off (from a state text) an exact copy; off by
// message a 100 ms fade.
TEST(Phaser, DepthZeroOffAndTheFade) {
  t_module* m = create_phaser("44100 1024 500 0.5 1 0 p");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  fill(ports.in(1), noise(1024));
  fill(ports.in(2), std::vector<float>(1024, 0.3f));
  m->process(m, 1024);
  EXPECT_EQ(ports.out(1), ports.in(1));

  t_module* w = create_phaser("44100 1024 500 0.5 1 1 p");
  RecordGuard guard_w(w);
  TestPorts wet(w, 1024);
  fill(wet.in(1), noise(1024));
  load(w, " on_off 0\n}");
  w->process(w, 1024);
  EXPECT_EQ(wet.out(1), wet.in(1));
  send(w, PHASER_ON_OFF, 1);
  EXPECT_TRUE(phaser_rec(w)->is_fading);
  EXPECT_EQ(phaser_rec(w)->fade.remaining, 4410);
  send(w, PHASER_ON_OFF, 0); // back from where the gain stands
  EXPECT_EQ(phaser_rec(w)->fade.remaining, 0);
  send(w, PHASER_ON_OFF, 1);
  w->process(w, 1000);
  send(w, PHASER_ON_OFF, 0);
  EXPECT_NEAR(phaser_rec(w)->fade.increment, -(1000.0f / 4410.0f) / 4410.0f, 1e-9);
  EXPECT_EQ(phaser_rec(w)->fade.remaining, 4410);
}

// Reading "frequency" from a version-1 state moves a phaser on its own LFO
// to the modulation input; a later "external_lfo 0" in the block wins.
TEST(Phaser, VersionOneConversion) {
  t_module* m = create_phaser("44100 1024 500 0 1 1 p");
  RecordGuard guard(m);
  EXPECT_EQ(module_get_version(m), 1);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  send(m, PHASER_EXTERNAL_LFO, 0);
  load(m, " frequency 800\n}", 1);
  EXPECT_EQ(value_of(m, PHASER_EXTERNAL_LFO), 1.0f);
  std::vector<int> ids;
  for (const auto& p : posted(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{9}));
  load(m, " frequency 700\n external_lfo 0\n}", 1);
  EXPECT_EQ(value_of(m, PHASER_EXTERNAL_LFO), 0.0f);
  load(m, " frequency 600\n}", 2);
  EXPECT_EQ(value_of(m, PHASER_EXTERNAL_LFO), 0.0f);

  // The multi-effect's version-2 block.
  t_module* fx = create_phaser_multi_effect("44100 1024 1000 0.5 1 0.25 Phaser");
  RecordGuard guard_fx(fx);
  EXPECT_EQ(module_get_version(fx), 2);
  EXPECT_EQ(fx->n_inputs, 4);
  EXPECT_STREQ(fx->type_id, "phaser");
  load(fx, " frequency 120\n feedback 0.5\n modulation 2\n inverter 1\n depth 0.503937\n on_off 1\n"
           " sync_index 0\n speed 43\n external_lfo 0\n}", 2);
  EXPECT_EQ(value_of(fx, PHASER_EXTERNAL_LFO), 0.0f);
  EXPECT_EQ(phaser_rec(fx)->clock.tempo, 43.0f);
  EXPECT_EQ(phaser_rec(fx)->modulation.currentValue(), 2.0f);
  EXPECT_NEAR(phaser_rec(fx)->period.target, 44100.0f / 960.0f, 1e-4);
  TestPorts ports(fx, 1024);
  fill(ports.in(3), noise(1024));
  for (int b = 0; b < 40; ++b) // its own triangle LFO, at 43 BPM
    fx->process(fx, 1024);
  for (float y : ports.out(1))
    ASSERT_TRUE(std::isfinite(y));
}

TEST(Phaser, SyncSpeedAndFrequencyDisplay) {
  t_module* m = create_sync_phaser("44100 1024 p");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_EQ(value_of(m, PHASER_FREQUENCY), 1000.0f);
  EXPECT_EQ(value_of(m, PHASER_FEEDBACK), 0.5f);
  EXPECT_EQ(value_of(m, PHASER_MODULATION), 1.0f);
  EXPECT_EQ(value_of(m, PHASER_DEPTH), 0.25f);
  EXPECT_EQ(phaser_rec(m)->clock.tempo, 120.0f); // speed takes over when it changes
  send(m, PHASER_SPEED, 100.0f, MSG_POSITION_FLOAT);
  const float speed = value_of(m, PHASER_SPEED);
  EXPECT_EQ(phaser_rec(m)->clock.tempo, speed);
  send(m, PHASER_SYNC_INDEX, 24);
  EXPECT_TRUE(phaser_rec(m)->clock.externalSync);
  EXPECT_FLOAT_EQ(phaser_rec(m)->clock.clockScale, 0.16666667f * 0.25f);
  send(m, PHASER_SYNC_INDEX, 0);
  EXPECT_FALSE(phaser_rec(m)->clock.externalSync);
  EXPECT_FLOAT_EQ(phaser_rec(m)->clock.increment, speed / 60.0f / 44100.0f);

  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  load(m, " frequency 120.7\n}", 2);
  t_message out{};
  writer.count = 0;
  EXPECT_EQ(m->get_value(m, PHASER_FREQUENCY_DISPLAY, &out), 0);
  EXPECT_EQ(out.value.i, 120);
  EXPECT_EQ(m->get_value(m, PHASER_FREQUENCY, &out), 0);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{5, 120.0f}}));
  // A new rate glides the sweep centre over 100 control steps.
  load(m, " frequency 120\n}", 2);
  phaser_rec(m)->period.snap();
  m->set_sample_rate(m, 48000);
  EXPECT_EQ(phaser_rec(m)->period.target, 50.0f);
  EXPECT_EQ(phaser_rec(m)->period.remaining, 100);
}

TEST(Phaser, BadInputAndExtremeModulation) {
  for (const char* line : {"", "0 1024 500 0 1 1 p", "-1 1024 500 0 1 1 p", "nan 1024 500 0 1 1 p",
                           "44100 1024 500 0 1 p", "44100 1024 500 0 1 1", "44100 1024 nan 0 1 1 p"})
    EXPECT_EQ(create_phaser(line), nullptr) << line;
  EXPECT_EQ(create_sync_phaser("44100"), nullptr);
  t_module* m = create_phaser("44100 1024 500 0.9 4 1 p");
  RecordGuard guard(m);
  load(m, " frequency inf\n feedback 7\n modulation -3\n depth nan\n sync_index 99\n speed garbage\n}");
  EXPECT_EQ(value_of(m, PHASER_FREQUENCY), 500.0f);
  EXPECT_EQ(value_of(m, PHASER_FEEDBACK), 0.9921875f);
  EXPECT_EQ(value_of(m, PHASER_MODULATION), 0.0f);
  EXPECT_EQ(value_of(m, PHASER_SYNC_INDEX), 24.0f);
  EXPECT_EQ(value_of(m, PHASER_SPEED), 9.0f);
  load(m, " modulation 4\n}");
  TestPorts ports(m, 1024);
  fill(ports.in(1), noise(1024));
  for (float e : {1e6f, -1e6f, NAN, 3.0f}) {
    SCOPED_TRACE(e);
    fill(ports.in(2), std::vector<float>(1024, e));
    m->process(m, 1024);
    EXPECT_GE(phaser_rec(m)->a, -1.0f);
    EXPECT_LE(phaser_rec(m)->a, 1.0f);
    for (float y : ports.out(1))
      ASSERT_TRUE(std::isfinite(y));
  }
}
