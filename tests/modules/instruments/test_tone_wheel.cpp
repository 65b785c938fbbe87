// The tone wheel: its tables against their defining sums and shapes, pitch
// by zero crossings for the footages, fine tune, the contact model's
// transitions, state text and GUI posts.
#include "modules/instruments/exciters/tone_wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/poly_exp2.h"
#include "tests/support/test_messages.h"

namespace {

using kvf_test::poly_exp2;

// The contact tables are filled once per process from the generator, by
// whichever test first creates a tone wheel; other tests of this program
// draw from it too. Filling them here, before any test runs, from a known
// seed makes the tables the same whatever order the tests run in.
const bool kTablesFilledFromSeed1 = (kvf_srand(1), tone_wheel_attack_table(0) != nullptr);

struct WheelRig {
  WheelRig() : rig(create_tone_wheel("44100 1024 w")) {}
  t_tone_wheel* w() { return reinterpret_cast<t_tone_wheel*>(rig.module); }
  int send(int id, float value, int kind = MSG_POSITION_INT) {
    t_message m = test_message(kind, id, value);
    return rig.module->set_value(rig.module, &m);
  }
  int get(int id) {
    t_message out{};
    rig.module->get_value(rig.module, id, &out);
    return out.value.i;
  }
  // Blocks of gate g and pitch p; the output appended to `into`.
  void play(int blocks, float g, float p, std::vector<float>* into = nullptr) {
    rig.fill(1, g);
    rig.fill(2, p);
    for (int b = 0; b < blocks; ++b) {
      rig.run(1024);
      if (into)
        into->insert(into->end(), rig.out(1), rig.out(1) + 1024);
    }
  }
  ModuleRig rig;
};

// Frequency from rising zero crossings, interpolated within the frame.
double crossing_frequency(const std::vector<float>& x, size_t from) {
  double first = -1.0, last = 0.0;
  int count = 0;
  for (size_t i = from + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double at = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0)
        first = at;
      last = at;
      ++count;
    }
  }
  return count > 1 ? (count - 1) * 44100.0 / (last - first) : 0.0;
}

TEST(ToneWheel, WavetablesHoldTheirHarmonicSums) {
  const struct {
    int count;
    double strength;
  } colours[4] = {{2, 0.02}, {2, 0.3}, {4, 0.8}, {5, 1.0}};
  for (int q = 0; q < 4; ++q) {
    const float* table = tone_wheel_wavetable(q);
    double power = 1.0;
    for (int k = 2; k <= colours[q].count; ++k)
      power += std::pow(colours[q].strength / k, 2);
    for (int i = 0; i < 4096; ++i) {
      const double t = 2.0 * M_PI * i / 4096.0;
      double sum = std::sin(t);
      for (int k = 2; k <= colours[q].count; ++k)
        sum += colours[q].strength / k * std::sin(k * t);
      ASSERT_NEAR(table[i], sum / (4.0 * std::sqrt(power)), 2e-7) << q << " " << i;
    }
  }
}

TEST(ToneWheel, ContactTablesRiseAndFall) {
  const float smoothing_a[4] = {60, 500, 1000, 1700}, smoothing_b[4] = {60, 200, 300, 400};
  for (int s = 0; s < 4; ++s) {
    const float* a = tone_wheel_attack_table(s);
    const float* b = tone_wheel_release_table(s);
    EXPECT_LE(a[0], smoothing_a[s] * 0.00014247574f + 1e-6f) << s;
    EXPECT_GE(b[0], 1.0f - smoothing_b[s] * 0.00014247574f - 1e-6f) << s;
    EXPECT_GT(a[511], 0.95f) << s;
    EXPECT_LT(b[511], 0.05f) << s;
    for (int i = 0; i < 512; ++i) {
      ASSERT_TRUE(a[i] >= 0.0f && a[i] <= 1.0f) << s << " " << i;
      ASSERT_TRUE(b[i] >= 0.0f && b[i] <= 1.0f) << s << " " << i;
    }
    // The bounces settle: the last quarter lies well past the first.
    double a_first = 0, a_last = 0, b_first = 0, b_last = 0;
    for (int i = 0; i < 128; ++i) {
      a_first += a[i], a_last += a[384 + i];
      b_first += b[i], b_last += b[384 + i];
    }
    EXPECT_GT(a_last - a_first, 0.1 * 128) << s;
    EXPECT_GT(b_first - b_last, 0.1 * 128) << s;
  }
}

TEST(ToneWheel, FootagesSoundAtTheirRatiosOfMiddleC) {
  const struct {
    int id;
    float ratio;
  } footages[] = {{12, 1.0f}, {10, 0.5f}, {13, 2.0f}, {11, 1.5f}};
  for (const auto& f : footages) {
    WheelRig r;
    r.send(f.id, 1);
    std::vector<float> out;
    r.play(48, 1.0f, 0.0f, &out);
    const double expected = poly_exp2(std::log2(f.ratio) + 0.0f + 8.03133f);
    const double measured = crossing_frequency(out, 4096);
    EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 1.0) << f.id;
    EXPECT_NEAR(measured / (f.ratio * std::exp2(8.03133)), 1.0, 1e-3) << f.id;
  }
  WheelRig r;
  std::vector<float> out;
  r.play(48, 1.0f, 1.0f, &out);  // one octave per unit of pitch
  EXPECT_NEAR(crossing_frequency(out, 4096) / std::exp2(9.03133), 1.0, 1e-3);
}

TEST(ToneWheel, FineTuneAndFootagePositions) {
  WheelRig r;
  r.send(1, 0);
  EXPECT_NEAR(r.w()->fine_tune, -0.24998f, 1e-5f);
  EXPECT_EQ(r.get(1), 0);
  r.send(1, 127);
  EXPECT_NEAR(r.w()->fine_tune, 0.24491f, 1e-5f);
  EXPECT_EQ(r.get(1), 127);
  EXPECT_FLOAT_EQ(r.w()->base_pitch, 8.03133f + 0.24491f);
  r.send(1, 64);
  EXPECT_EQ(r.w()->fine_tune, 0.0f);

  r.send(10, 1);
  r.send(2, 3);  // position 3 is footage id 12, 8', kept as range id 3
  EXPECT_EQ(r.w()->range_offset, 0.0f);
  EXPECT_EQ(r.get(2), 3);
  EXPECT_EQ(r.get(12), 0);
  for (float bad : {0.0f, 10.0f, -2.0f, 1e30f}) {
    r.send(2, bad, MSG_POSITION_FLOAT);  // no footage: the current one stays
    EXPECT_EQ(r.get(2), 3) << bad;
  }
  r.send(3, 7);  // stored, tables kept
  EXPECT_EQ(r.get(3), 7);
  EXPECT_EQ(r.w()->attack_table, tone_wheel_attack_table(0));
  r.send(4, 2);
  EXPECT_EQ(r.w()->wavetable, tone_wheel_wavetable(2));
  EXPECT_EQ(r.get(5), 1);
  t_message out{};
  EXPECT_EQ(r.rig.module->get_value(r.rig.module, 7, &out), 1);

  std::ostringstream saved;
  r.rig.module->save(r.rig.module, saved, "  ");
  EXPECT_EQ(saved.str(),
            "   fine_tune       0\n   range_id        3\n   switch          7\n   sin_quality     2\n"
            "   noise           0\n   pitch_mod       1\n");
  WheelRig copy;
  copy.send(10, 1);
  std::istringstream in(saved.str() + "}\n");
  copy.rig.module->load(copy.rig.module, in);
  EXPECT_EQ(copy.w()->range_offset, 0.0f);
  EXPECT_EQ(copy.get(2), 3);
  EXPECT_EQ(copy.w()->wavetable, tone_wheel_wavetable(2));

  for (const char* bad : {"range_id 40 }", "range_id 0 }", "range_id nan fine_tune inf", "fine_tune",
                          "garbage", "}"}) {
    std::istringstream b(bad);
    copy.rig.module->load(copy.rig.module, b);
    EXPECT_EQ(copy.get(2), 3) << bad;
    EXPECT_EQ(copy.w()->range_offset, 0.0f) << bad;
  }
  std::istringstream four("range_id 13 }");
  copy.rig.module->load(copy.rig.module, four);
  EXPECT_EQ(copy.w()->range_offset, 1.0f);
}

TEST(ToneWheel, ContactTransitions) {
  kvf_srand(7);
  WheelRig r;
  // A gate that falls while the start delay runs silences at once.
  r.rig.fill(1, 1.0f);
  r.rig.run(1);
  ASSERT_EQ(r.w()->contact_state, 2);
  ASSERT_GT(r.w()->start_delay, 0);
  r.rig.fill(1, 0.0f);
  r.rig.run(1);
  EXPECT_EQ(r.w()->contact_state, 1);
  EXPECT_EQ(r.rig.out(1)[0], 0.0f);

  // Sounding, then released: a gate that rises in the release resumes the
  // attack at the same index.
  r.play(4, 1.0f, 0.0f);
  ASSERT_EQ(r.w()->contact_state, 0);
  r.rig.fill(1, 0.0f);
  while (!(r.w()->contact_state == 2 && r.w()->hold_time == 0 && r.w()->envelope_index == 100))
    r.rig.run(1);
  r.rig.fill(1, 1.0f);
  r.rig.run(1);
  EXPECT_EQ(r.w()->envelope_index, 101);
  EXPECT_EQ(r.w()->start_delay, 0);
  EXPECT_EQ(r.rig.out(1)[0],
            r.w()->wavetable[static_cast<int>(r.w()->phase)] * r.w()->attack_table[100]);

  // Silent with the gate low: the phase stands still.
  r.play(2, 0.0f, 0.0f);
  const float phase = r.w()->phase;
  r.play(1, 0.0f, 0.0f);
  EXPECT_EQ(r.w()->phase, phase);
  // A gate of exactly 0.1 is off.
  r.play(1, 0.1f, 0.0f);
  EXPECT_EQ(r.w()->contact_state, 1);
  // A pitch that overflows the increment leaves the phase where it is.
  r.play(1, 1.0f, 1e30f);
  EXPECT_EQ(r.w()->phase, phase);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(std::isfinite(r.rig.out(1)[i]));
}

class Posts : public KvfGuiQueueWriter {
public:
  void write(t_message* message) override { gui_message_release_text(message); }
  void postParameterValue(t_module*, int id) override { log.push_back({id, -1}); }
  void postInt(t_module*, int id, int value) override { log.push_back({id, value}); }
  std::vector<std::pair<int, int>> log;
};

TEST(ToneWheel, PostOrders) {
  WheelRig r;
  Posts posts;
  r.rig.module->gui_writer = &posts;
  r.send(12, 1);  // not saveable: nothing posted
  EXPECT_TRUE(posts.log.empty());
  r.rig.module->save_flag = 1;
  r.send(12, 1);
  r.send(15, 0);
  r.send(10, 1);
  EXPECT_EQ(posts.log, (std::vector<std::pair<int, int>>{{12, 1}, {12, 0}, {15, 0}}));
  EXPECT_EQ(r.w()->range_offset, -1.0f);
  posts.log.clear();
  std::istringstream in("}");
  r.rig.module->load(r.rig.module, in);
  std::vector<std::pair<int, int>> expected;
  for (int id : {1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5})
    expected.push_back({id, -1});
  EXPECT_EQ(posts.log, expected);
  r.rig.module->gui_writer = nullptr;
  r.send(11, 1);  // null-safe
  std::istringstream again("}");
  r.rig.module->load(r.rig.module, again);
  EXPECT_EQ(create_tone_wheel("44100 1024"), nullptr);
  EXPECT_EQ(create_tone_wheel("-1 1024 w"), nullptr);
}

}  // namespace
