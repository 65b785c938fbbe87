// level_rms: readings of silence, a full-scale sine (numpy reference of the
// smoothing), clip and peak holds, update times, labels and GUI posts.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/level_meter.h"
#include "plugin/module_queues.h"
#include "tests/support/command_output.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

class Posts : public KvfGuiQueueWriter {
public:
  void write(t_message* m) override { written.push_back(*m); }
  void postFloat(t_module*, int id, float value) override { posted.push_back({id, value}); }
  struct Post {
    int id;
    float value;
  };
  std::vector<t_message> written;
  std::vector<Post> posted;
};

constexpr int kPeriod = 44100 / 20 + 1; // samples from one update to the next

struct Meter {
  explicit Meter(const char* line = "44100 1024 meter") : rig(createModule<LevelModule>(line)) {
    rig.module->gui_writer = &posts;
  }
  ~Meter() { rig.module->gui_writer = nullptr; }

  // Runs n samples of one value, in blocks.
  void run(long n, float x = 0.0f) {
    while (n > 0) {
      const int k = n < 1024 ? static_cast<int>(n) : 1024;
      rig.fill(1, x, k);
      rig.run(k);
      n -= k;
    }
  }
  int clip() const { return static_cast<int>(o->clip.getValue()); }
  int rms() const { return static_cast<int>(o->rms.getValue()); }
  int peak() const { return static_cast<int>(o->peak.getValue()); }

  Posts posts;
  ModuleRig rig;
  LevelModule* o = class_module_object<LevelModule>(rig.module);
};

TEST(LevelRms, ParametersFlagsAndLabels) {
  const struct {
    const char* line;
    const char* name;
    const char* first; // label of position 1
    const char* last;  // label of position 127
  } cases[] = {{"44100 1024 meter", "meter", "-126 dB", "0 dB"},
               {"44100 1024 6 meter", "meter", "-132 dB", "-6 dB"},
               {"44100 1024 -3 m2", "m2", "-123 dB", "3 dB"},
               {"44100 1024 12", "12", "-126 dB", "0 dB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Meter m(c.line);
    EXPECT_STREQ(m.rig.module->name, c.name);
    EXPECT_EQ(m.o->rms.items.size(), 128u);
    EXPECT_EQ(m.o->rms.items[0], "-inf dB");
    EXPECT_EQ(m.o->rms.items[1], c.first);
    EXPECT_EQ(m.o->peak.items[127], c.last);
  }
  Meter m;
  const int ids[] = {1, 2, 3, 4};
  const char* names[] = {"IntegrationTime", "Clip", "Rms", "Peak"};
  const int flags[] = {0, 21, 21, 21};
  const t_parameter_node* node = m.rig.module->parameters->first;
  for (int k = 0; k < 4; ++k, node = node->next) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parameter->getId(), ids[k]);
    EXPECT_STREQ(node->parameter->getName(), names[k]);
    EXPECT_EQ(node->flags, flags[k]);
  }
  EXPECT_EQ(m.o->integrationTime.value(), 3.0f);
  EXPECT_EQ(m.o->clip.getDisplayText(), "Good");
  EXPECT_EQ(m.rig.module->n_outputs, 0);
}

TEST(LevelRms, SilenceReadsMinus100AndMinus97PostedOnce) {
  Meter m;
  EXPECT_EQ(m.peak(), 0);
  m.run(1);
  EXPECT_EQ(m.peak(), 27);
  EXPECT_EQ(m.rms(), 30);
  EXPECT_EQ(m.o->peak.getDisplayText(), "-100 dB");
  EXPECT_EQ(m.o->rms.getDisplayText(), "-97 dB");
  EXPECT_EQ(m.clip(), 0);
  ASSERT_EQ(m.posts.posted.size(), 2u);
  EXPECT_EQ(m.posts.posted[0].id, 4);
  EXPECT_EQ(m.posts.posted[0].value, 27.0f);
  EXPECT_EQ(m.posts.posted[1].id, 3);
  EXPECT_EQ(m.posts.posted[1].value, 30.0f);
  // Readings that stay put are not posted again.
  m.run(20 * kPeriod);
  EXPECT_EQ(m.posts.posted.size(), 2u);
  EXPECT_EQ(m.rms(), 30);
}

TEST(LevelRms, UpdatesOnTheFirstSampleThenAfterRateOver20Samples) {
  Meter m;
  m.run(1);
  EXPECT_EQ(m.o->updateCount, 2205);
  // A level arriving after the first update shows at the next one.
  m.run(kPeriod - 1, 0.5f);
  EXPECT_EQ(m.peak(), 27);
  m.run(1, 0.5f);
  EXPECT_EQ(m.peak(), 127 - 6); // 10 log10(0.25) = -6.02
  m.run(kPeriod - 1, 0.5f);
  EXPECT_EQ(m.o->updateCount, 0);
}

TEST(LevelRms, ClipShowsAtTheNextUpdateAndHolds200Updates) {
  Meter m;
  m.run(1);
  m.run(10);
  m.run(1, 1.01f);
  EXPECT_EQ(m.clip(), 0);
  m.run(kPeriod - 12);
  EXPECT_EQ(m.clip(), 0);
  m.run(1); // update 1
  EXPECT_EQ(m.clip(), 1);
  EXPECT_EQ(m.o->clip.getDisplayText(), "Clipped");
  m.run(199L * kPeriod); // update 200: the 200th showing it
  EXPECT_EQ(m.clip(), 1);
  m.run(kPeriod - 1);
  EXPECT_EQ(m.clip(), 1);
  m.run(1);
  EXPECT_EQ(m.clip(), 0);
  // Exactly 1.0 is not a clip.
  m.run(10, 1.0f);
  m.run(2L * kPeriod);
  EXPECT_EQ(m.clip(), 0);
}

TEST(LevelRms, PeakHolds100UpdatesThenFalls) {
  Meter m;
  m.run(1, 0.5f); // update 0 with the new peak: the hold starts at 100
  const float held = 0.25f;
  EXPECT_EQ(m.o->peakHold, held);
  m.run(99L * kPeriod);
  EXPECT_EQ(m.o->peakHold, held);
  EXPECT_EQ(m.peak(), 121);
  m.run(kPeriod); // update 100: the first fall
  EXPECT_EQ(m.o->peakHold, held * 0.9050378f);
  m.run(kPeriod);
  EXPECT_EQ(m.o->peakHold, held * 0.9050378f * 0.9050378f);
  // About 8.7 dB a second.
  m.run(20L * kPeriod);
  EXPECT_NEAR(10.0 * std::log10(m.o->peakHold / held), -22 * 0.4333, 0.01);
}

TEST(LevelRms, IntegrationTimeChangeRestartsTheRms) {
  Meter m;
  m.run(5000, 0.3f);
  EXPECT_GT(m.o->meanSquare, 0.0f);
  t_message msg = test_message(MSG_VALUE, 1, 1.0f);
  m.rig.module->set_value(m.rig.module, &msg);
  EXPECT_EQ(m.o->meanSquare, 0.0f);
  EXPECT_EQ(m.o->coefficient, 6.2831855f / 44100.0f);
  EXPECT_EQ(m.o->coefficientMinusOne, m.o->coefficient - 1.0f);
  // The readings are out of reach of messages.
  const int rms = m.rms();
  msg = test_message(MSG_VALUE, 3, 100.0f);
  m.rig.module->set_value(m.rig.module, &msg);
  EXPECT_EQ(m.rms(), rms);
}

#ifdef KVF_PYTHON
TEST(LevelRms, FullScaleSineReadsZeroDbAgainstNumpy) {
  Meter m;
  const int n = 6 * 44100;
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
  for (int i = 0; i < n; i += 1024) {
    const int k = n - i < 1024 ? n - i : 1024;
    std::copy(x.begin() + i, x.begin() + i + k, m.rig.in(1));
    m.rig.run(k);
  }
  const kvf_test::CommandResult r = kvf_test::run_python(R"(
import numpy as np
n = 6 * 44100
x = np.sin(2 * np.pi * 441.0 * np.arange(n) / 44100.0).astype(np.float32)
c = np.float32(6.2831855) / (np.float32(3.0) * np.float32(44100.0))
cm1 = np.float32(c - np.float32(1.0))
ms = np.float32(0.0)
g = np.float32(1e-23)
e = x * x
for v in e:
    ms = np.float32(np.float32(g - ms * cm1) + np.float32(c * v))
print(repr(float(ms)), int(np.floor(10 * np.log10(float(ms) + 1e-10) + 0.5)) + 3)
)");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  double meanSquare = 0;
  int db = 99;
  in >> meanSquare >> db;
  EXPECT_NEAR(m.o->meanSquare, meanSquare, 1e-6 * meanSquare);
  EXPECT_NEAR(meanSquare, 0.5, 0.01);
  EXPECT_EQ(db, 0);
  EXPECT_EQ(m.rms(), 127);
  EXPECT_EQ(m.o->rms.getDisplayText(), "0 dB");
  EXPECT_EQ(m.peak(), 127);
  EXPECT_EQ(m.clip(), 0);
}
#endif

// A sample that is not a number, or whose square is not finite, is not
// measured: it shows as clipping, and the readings go on from the samples
// around it (a NaN latched the RMS at "-inf dB", an inf pinned the peak at
// "0 dB" for good).
TEST(LevelRms, SamplesWithoutAFiniteSquareShowAsClippingOnly) {
  for (float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
    SCOPED_TRACE(bad);
    Meter m, twin;
    for (Meter* meter : {&m, &twin}) {
      meter->run(5000, 0.1f);
      meter->rig.fill(1, 0.1f, 64);
    }
    m.rig.in(1)[10] = bad;
    m.rig.run(64);
    twin.rig.run(64);
    EXPECT_NEAR(m.o->meanSquare, twin.o->meanSquare, 1e-3f * twin.o->meanSquare);
    EXPECT_EQ(m.o->peakHold, twin.o->peakHold);
    m.run(kPeriod, 0.1f);
    twin.run(kPeriod, 0.1f);
    EXPECT_EQ(m.clip(), 1);
    EXPECT_EQ(twin.clip(), 0);
    EXPECT_EQ(m.rms(), twin.rms());
    EXPECT_GT(m.rms(), 0);
    EXPECT_EQ(m.peak(), 127 - 20);  // 0.1: -20 dB
  }
}

} // namespace
