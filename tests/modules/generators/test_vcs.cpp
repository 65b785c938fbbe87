// The table sine oscillator "vcs": pitch laws and ranges, the base pitch's
// limit, linear FM, its update frames, state text and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/generators/vcs.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/pitch_estimate.h"
#include "tests/support/test_messages.h"

namespace {

constexpr double kVcsRate = 44100.0;

class VcsRig : public RecordRig {
public:
  explicit VcsRig(const char* line = "44100 1024 sine") : RecordRig(create_vcs(line)) {}
  t_vcs* r() const { return reinterpret_cast<t_vcs*>(m); }
  // The frequency of the next 32768 frames.
  double pitch() {
    const std::vector<float> y = run(32768);
    return kvf_test::crossingFrequency(y, 0, y.size(), kVcsRate);
  }
};

TEST(Vcs, NewRecordPlaysOneHertz) {
  VcsRig o;
  EXPECT_STREQ(o.m->type_id, "vcs");
  EXPECT_EQ(o.m->tick, nullptr);
  EXPECT_EQ(o.r()->base_pitch, 0.0f);
  o.run(1000);
  EXPECT_NEAR(o.r()->phase, 1000 * 4096.0 / kVcsRate, 1e-3);
  EXPECT_EQ(vcs_sine_table()[0], 0.0f);
  EXPECT_NEAR(vcs_sine_table()[1024], 1.0f, 1e-7);
}

TEST(Vcs, CoarseFineAndRangeSetThePitch) {
  VcsRig o;
  o.set(1, 64.0f);
  o.set(2, 64.0f);
  EXPECT_NEAR(o.pitch(), 261.63, 0.15);
  EXPECT_EQ(o.value_of(9), 261);
  EXPECT_EQ(o.value_of(10), 1);
  EXPECT_EQ(o.value_of(1), 64);
  EXPECT_EQ(o.value_of(2), 64);

  struct Case {
    int position;
    float multiplier;
    int reported;
  };
  for (const Case c : {Case{0, 0.5f, 2}, Case{4, 0.5f, 2}, Case{7, 1.0f, 7}, Case{20, 4.0f, 22},
                       Case{127, 25.0f, 127}}) {
    SCOPED_TRACE(c.position);
    VcsRig v;
    v.set(1, 40.0f);
    v.set(3, static_cast<float>(c.position));
    EXPECT_EQ(v.r()->range, c.multiplier);
    EXPECT_EQ(v.value_of(3), c.reported);
    const double expected = std::exp2(static_cast<double>(v.r()->coarse)) * c.multiplier;
    EXPECT_NEAR(v.pitch() / expected, 1.0, 0.001);
  }

  // Fine spans about -3 to +2.94 semitones.
  VcsRig f;
  f.set(2, 0.0f);
  EXPECT_NEAR(f.r()->fine * 12.0f, -3.0f, 0.02f);
  EXPECT_EQ(f.value_of(2), 0);
  f.set(2, 127.0f);
  EXPECT_NEAR(f.r()->fine * 12.0f, 2.94f, 0.02f);
  EXPECT_EQ(f.value_of(2), 127);
}

TEST(Vcs, BasePitchIsHeldAt14ByMessagesOnly) {
  VcsRig o;
  o.set(1, 127.0f);
  o.set(3, 127.0f);
  EXPECT_EQ(o.r()->base_pitch, 14.0f);
  VcsRig l;
  load_block(l.m, " coarse_tune 11.99986\n range 25");
  EXPECT_NEAR(l.r()->base_pitch, 11.99986 + std::log2(25.0), 1e-4);
}

TEST(Vcs, FmModAddsAThousandHertzPerUnit) {
  VcsRig o;
  o.set(1, 56.0f); // 2^(56 x 0.1294...) = about 152 Hz
  const double base = std::exp2(static_cast<double>(o.r()->coarse));
  o.set(6, 127.0f);
  EXPECT_NEAR(o.r()->fm_amount, 1000000.0f, 1.0f);
  EXPECT_EQ(o.value_of(6), 127);
  o.input(2, 1.0f);
  EXPECT_NEAR(o.pitch(), base + 1000.0, 1.0);
}

TEST(Vcs, ExponentialInputIsReadAtFrames0And201And402) {
  // Mod 64: one octave per unit. The input steps at frames 1, 202 and 403
  // are heard from the next update on.
  struct Case {
    int frames;
    double increments; // in units of the base increment
  };
  for (const Case c : {Case{201, 201.0}, Case{202, 203.0}, Case{402, 201.0 + 201 * 2.0},
                       Case{403, 201.0 + 201 * 2.0 + 4.0}}) {
    SCOPED_TRACE(c.frames);
    VcsRig o;
    o.set(5, 64.0f);
    std::vector<float>& in = o.ports.in(1);
    for (int k = 0; k < RecordRig::kBlock; ++k)
      in[static_cast<size_t>(k)] = k == 0 ? 0.0f : (k <= 401 ? 1.0f : 2.0f);
    o.run(c.frames);
    EXPECT_NEAR(o.r()->phase, c.increments * 4096.0 / kVcsRate, 5e-3);
  }
}

TEST(Vcs, StateTextAndPosts) {
  VcsRig o;
  o.set(1, 70.0f);
  o.set(2, 80.0f);
  o.set(3, 12.0f);
  o.set(5, 32.0f);
  o.set(6, 64.0f);
  std::ostringstream out;
  o.m->save_flag = 1;
  state_write_tree(o.m, out, "");
  const std::string text = out.str();
  EXPECT_NE(text.find(" coarse_tune  "), std::string::npos) << text;
  EXPECT_NE(text.find(" range        2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" pitch_mod1   0.5\n"), std::string::npos) << text;

  VcsRig p;
  BufferedGuiQueueWriter writer;
  p.m->gui_writer = &writer;
  p.m->save_flag = 1;
  std::istringstream in(text);
  state_read_tree(p.m, in, false);
  EXPECT_NEAR(p.r()->coarse, o.r()->coarse, 1e-5f);
  EXPECT_EQ(p.r()->range, 2.0f);
  EXPECT_NEAR(p.r()->base_pitch, o.r()->base_pitch, 1e-5);
  std::vector<int> ids;
  for (const auto& e : posted(writer))
    ids.push_back(e.first);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 5, 6, 9, 10}));
  writer.count = 0;
  p.set(3, 0.0f);
  ASSERT_EQ(posted(writer).size(), 1u);
  EXPECT_EQ(posted(writer)[0].first, 10);
  p.m->gui_writer = nullptr;

  // Ids it does not answer leave the value alone.
  for (int id : {0, 4, 7, 8, 11}) {
    int result = 0;
    EXPECT_EQ(p.answer(id, &result).value.i, -7);
    EXPECT_EQ(result, 1);
  }
}

TEST(Vcs, BadInputNeverHangsOrLosesThePitch) {
  for (const char* line : {"", "44100", "-1 x", "nan 1024 v"}) {
    VcsRig o(line);
    ASSERT_NE(o.m, nullptr);
    EXPECT_EQ(o.r()->sample_rate, 44100.0f);
  }
  for (const char* body : {" range -3", " range 0", " coarse_tune nan", " coarse_tune 1e30", " pitch_mod2 inf"}) {
    SCOPED_TRACE(body);
    VcsRig o;
    load_block(o.m, body);
    const std::vector<float> y = o.run(2048);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_GT(o.r()->range, 0.0f);
  }
  VcsRig k;
  for (int kind : {4, 7}) {
    t_message msg = test_message(kind, 1, 100.0f);
    k.m->set_value(k.m, &msg);
  }
  k.set(3, -40.0f, MSG_POSITION_FLOAT);
  EXPECT_EQ(k.r()->range, 0.5f);
  k.set(1, std::numeric_limits<float>::quiet_NaN(), MSG_POSITION_FLOAT);
  EXPECT_EQ(k.r()->coarse, 0.0f);

  // An FM input that is infinite or not a number for a block: the phase
  // starts again and the pitch comes back.
  for (float absurd : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e38f}) {
    SCOPED_TRACE(absurd);
    VcsRig o;
    o.set(1, 64.0f);
    o.set(2, 64.0f);
    o.set(6, 127.0f);
    o.set(5, 127.0f);
    o.input(1, absurd);
    o.input(2, absurd);
    const std::vector<float> y = o.run(1024);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); }));
    o.input(1, 0.0f);
    o.input(2, 0.0f);
    EXPECT_NEAR(o.pitch(), 261.63, 0.2);
  }
}

}  // namespace
