// The shared pieces of the record-based modules: the linear ramp, value
// messages and get_value answers, state key lines, the version words and the
// input helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/linear_ramp.h"
#include "modular/toolkit/ramp_average.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "tests/support/averaged_ramp.h"
#include "tests/support/test_messages.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------- ramp

TEST(LinearRamp, LandsExactlyOnTheTargetAfterItsLength) {
  t_linear_ramp r;
  linear_ramp_init(&r, 0.0f, 4000);
  linear_ramp_to(&r, 1.004402f);
  for (int i = 1; i < 4000; ++i) {
    ASSERT_TRUE(r.step());
    ASSERT_NE(r.value, 1.004402f) << i;
  }
  ASSERT_TRUE(r.step());
  EXPECT_EQ(r.value, 1.004402f);
  EXPECT_EQ(r.remaining, 0);
  EXPECT_FALSE(r.step());
  EXPECT_EQ(r.value, 1.004402f);
}

TEST(LinearRamp, EqualOrUnorderedTargetStopsWhereItStands) {
  t_linear_ramp r;
  linear_ramp_init(&r, 0.0f, 100);
  linear_ramp_to(&r, 1.0f);
  for (int i = 0; i < 10; ++i)
    r.step();
  const float reached = r.value;
  linear_ramp_to(&r, reached); // the gain reached so far
  EXPECT_EQ(r.remaining, 0);
  EXPECT_EQ(r.value, reached);
  EXPECT_EQ(r.target, reached);

  linear_ramp_to(&r, 2.0f);
  linear_ramp_to(&r, kNaN);
  EXPECT_EQ(r.remaining, 0);
  EXPECT_EQ(r.value, reached);

  // A new ramp replaces a running one and starts from the value reached.
  linear_ramp_to(&r, 2.0f);
  r.step();
  const float from = r.value;
  linear_ramp_to(&r, 0.0f);
  EXPECT_EQ(r.remaining, 100);
  EXPECT_EQ(r.increment, (0.0f - from) / 100.0f);
}

// A linear ramp of 441 steps from 1 to 3 averaged over 441 samples is the
// mean of the ramp's last 441 values (tests/support/averaged_ramp.h). Its
// slope never jumps: the largest second difference is the ramp's step s
// over 441, where the ramp's own is s. It lands exactly on the target 440
// samples after the ramp does, and passes a value at rest unchanged; after
// a value that is not finite it takes up the ramp again.
TEST(RampAverage, TurnsTheRampsCornersAndLandsOnItsTarget) {
  const double s = 2.0 / 441;
  t_linear_ramp r;
  linear_ramp_init(&r, 1.0f, 441);
  t_ramp_average average;
  average.init(1.0f, 441);
  EXPECT_EQ(average.next(1.0f), 1.0f);
  linear_ramp_to(&r, 3.0f);
  std::vector<double> y, ramp;
  for (int i = 0; i < 2000; ++i) {
    ramp.push_back(r.value);
    y.push_back(average.next(r.value));
    r.step();
  }
  // The mean of the float ramp's own values (which stray from the straight
  // line by up to 1e-5), and that line.
  for (int i = 0; i < 881; ++i) {
    double sum = 0;
    for (int k = i - 440; k <= i; ++k) sum += k < 0 ? 1.0 : ramp[static_cast<size_t>(k)];
    ASSERT_NEAR(y[static_cast<size_t>(i)], sum / 441, 1e-6) << i;
    ASSERT_NEAR(y[static_cast<size_t>(i)], kvf_test::averaged_ramp(1, 3, 441, 441, i), 2e-5) << i;
  }
  for (int i = 881; i < 2000; ++i) ASSERT_EQ(y[static_cast<size_t>(i)], 3.0) << i;
  ASSERT_LT(y[880], 3.0);
  double largest = 0;
  for (size_t i = 2; i < y.size(); ++i) largest = std::max(largest, std::fabs(y[i] - 2 * y[i - 1] + y[i - 2]));
  EXPECT_LT(largest, 1.1 * s / 441);
  EXPECT_GT(largest, 0.9 * s / 441);
  EXPECT_TRUE(average.settledAt(3.0f));

  average.jump(0.5f);
  EXPECT_EQ(average.next(0.5f), 0.5f);
  EXPECT_TRUE(std::isnan(average.next(kNaN)));
  for (int i = 0; i < 440; ++i) average.next(0.25f);
  EXPECT_EQ(average.next(0.25f), 0.25f);
  // One sample: no average.
  average.init(0.0f, 1);
  EXPECT_EQ(average.next(2.0f), 2.0f);
}

// ---------------------------------------------------------------- messages

TEST(RecordValues, MessagePositionAndNumberByKind) {
  const struct {
    int kind;
    float value;
    bool has_position;
    float number;
  } cases[] = {{MSG_POSITION_INT, 90, true, 90.0f},
               {MSG_POSITION_FLOAT, 63.5f, true, 63.5f},
               {MSG_VALUE, 0.25f, false, 0.25f},
               {MSG_TEXT, 0.0f, false, 0.0f},
               {3, 5.0f, false, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    t_message m = test_message(c.kind, 1, c.value);
    float position = -1.0f;
    EXPECT_EQ(message_position(&m, &position), c.has_position);
    EXPECT_EQ(position, c.has_position ? c.value : -1.0f);
    EXPECT_EQ(message_number(&m), c.number);
  }
  float untouched = 7.0f;
  EXPECT_FALSE(message_position(nullptr, &untouched));
  EXPECT_EQ(message_number(nullptr), 0.0f);
}

TEST(RecordValues, AnswersHoldThePositionWithin0To127) {
  t_module m{};
  m.slot_number = 42;
  const struct {
    double position;
    int answer;
  } cases[] = {{90.9, 90}, {-0.5, 0},  {-1e300, 0}, {127.0, 127},
               {5e9, 127}, {1e300, 127}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 127}};
  for (const auto& c : cases) {
    t_message out{};
    EXPECT_EQ(answer_position(&m, 3, &out, c.position), 0);
    EXPECT_EQ(out.kind, MSG_POSITION_INT);
    EXPECT_EQ(out.id, 3);
    EXPECT_EQ(out.slot, 42);
    EXPECT_EQ(out.value.i, c.answer) << c.position;
  }
  t_message out = test_message(MSG_POSITION_FLOAT, 0, 5.0f);
  EXPECT_EQ(answer_unknown(&m, 9, &out), 1);
  EXPECT_EQ(out.kind, MSG_POSITION_INT);
  EXPECT_EQ(out.id, 9);
  EXPECT_EQ(out.value.i, 0);
}

// ---------------------------------------------------------------- state keys

TEST(StateKeys, LinesKeepTheKeyLiteralAndSixDigits) {
  std::ostringstream out;
  state_write_key(out, "  ", "amplitude    ", 1.004402f);
  state_write_key(out, "  ", " state      ", 3);
  state_write_key(out, nullptr, " gain         ", 6.1035156e-05f);
  state_write_key(out, "", "x ", 220500.0f);
  EXPECT_EQ(out.str(), "  amplitude    1.0044\n   state      3\n gain         6.10352e-05\n"
                       "x 220500\n");
}

TEST(StateKeys, ReadsPairsUpToTheBlocksBrace) {
  std::istringstream in("  a 1\n  bb 2.5\n}\nnext");
  std::string key, value;
  std::vector<std::string> seen;
  while (state_next_pair(in, key, value))
    seen.push_back(key + "=" + value);
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "bb=2.5"}));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "next"); // the brace is taken, nothing after it

  // A truncated block ends the loop too.
  std::istringstream cut("a 1 b");
  seen.clear();
  while (state_next_pair(cut, key, value))
    seen.push_back(key);
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

// Cut pairs: a longer word goes on as the next word, and a brace where a
// value belongs closes the block, leaving what follows for the next module.
TEST(StateKeys, CutPairsSplitLongWordsAndStopAtAnyBrace) {
  const struct {
    const char* text;
    std::vector<std::string> pairs;
    std::string rest;
  } cases[] = {
      {"abcdefgh 1 c 2\n}\nnext", {"abcd=efgh", "1=c"}, "next"},
      {"a 1 key }\nnext", {"a=1"}, "next"},
      {"a 1 b", {"a=1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::string key, value, rest;
    std::vector<std::string> seen;
    while (state_next_cut_pair(in, key, value, 4))
      seen.push_back(key + "=" + value);
    EXPECT_EQ(seen, c.pairs);
    in.clear();
    in >> rest;
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(StateKeys, ValuesAsAtofReadsThemAndOnlyFinite) {
  const struct {
    const char* word;
    bool ok;
    float value;
  } cases[] = {{"0.5", true, 0.5f},  {"2abc", true, 2.0f}, {"abc", true, 0.0f},
               {"-1e-3", true, -1e-3f}, {"nan", false, 0.0f}, {"inf", false, 0.0f},
               {"1e39", false, 0.0f}, {"1e999", false, 0.0f}, {"3,75", true, 3.0f}};
  for (const auto& c : cases) {
    float v = -7.0f;
    EXPECT_EQ(state_value_float(c.word, &v), c.ok) << c.word;
    EXPECT_EQ(v, c.ok ? c.value : -7.0f) << c.word;
  }
}

TEST(StateKeys, ChannelKeysOfANumberedFamily) {
  const struct {
    const char* key;
    int count;
    int channel;
  } cases[] = {{"amplitude", 1, 1},  {"amplitude2", 4, 2}, {"amplitude4", 4, 4},
               {"amplitude4", 3, 0}, {"amplitude1", 4, 0}, {"amplitude22", 4, 0},
               {"amplitud", 4, 0},   {"on_off", 4, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(state_channel_key(c.key, "amplitude", c.count), c.channel)
        << c.key << " of " << c.count;
}

// Both forms of a channel block: keys set at once, key-less groups set or
// ramp as asked; a "}" inside a group ends the block.
TEST(StateKeys, LoadsChannelBlocksInBothForms) {
  const struct {
    const char* text;
    t_keyless_values keyless;
    float value[2];
    float target[2];
    int remaining[2];
  } cases[] = {
      {"amplitude 0.5 amplitude2 nan other 9 }", KEYLESS_RAMPED, {0.5f, 0.25f}, {0.5f, 0.25f}, {0, 0}},
      {"0.5 2 1 }", KEYLESS_RAMPED, {0.25f, 0.25f}, {1.0f, 2.0f}, {10, 10}},
      {"0.5 2 1 }", KEYLESS_SET, {1.0f, 2.0f}, {1.0f, 2.0f}, {0, 0}},
      {"0.5 inf }", KEYLESS_SET, {0.5f, 0.25f}, {0.5f, 0.25f}, {0, 0}},
      // Without the key-less form a digit first is read as a key.
      {"0.5 2 amplitude 1 }", KEYLESS_SKIPPED, {1.0f, 0.25f}, {1.0f, 0.25f}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    t_linear_ramp ch[2];
    for (t_linear_ramp& r : ch)
      linear_ramp_init(&r, 0.25f, 10);
    std::istringstream in(c.text);
    state_load_channels(in, ch, 2, "amplitude", c.keyless);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(ch[k].value, c.value[k]) << k;
      EXPECT_EQ(ch[k].target, c.target[k]) << k;
      EXPECT_EQ(ch[k].remaining, c.remaining[k]) << k;
    }
    EXPECT_TRUE(in.peek() == EOF) << "the block's brace is taken";
  }
}

// ---------------------------------------------------------------- sines

TEST(RecordDsp, SinePolynomialsKeepTheirFixedPoints) {
  EXPECT_EQ(sine_cubic(0.0f), 0.0f);
  EXPECT_NEAR(sine_cubic(0.125f), 0.8525207f, 1e-6);
  EXPECT_NEAR(sine_cubic(0.25f), 0.9743093f, 1e-6);
  EXPECT_NEAR(sine_cubic(0.21132487f), 1.0000316f, 1e-6);
  EXPECT_NEAR(sine_cubic(0.5f), 0.0f, 1e-6);
  EXPECT_NEAR(sine_quintic(0.25f), 0.99984f, 1e-5);
  EXPECT_NEAR(sine_quintic(0.5f), 0.0f, 1e-5);
  EXPECT_NEAR(sine_quintic(0.75f), -1.0f, 1e-3);
  // The quintic stays within 1.6 % of the sine over the whole cycle.
  for (int i = 0; i <= 100; ++i) {
    const float p = static_cast<float>(i) / 100.0f;
    EXPECT_NEAR(sine_quintic(p), std::sin(2.0 * M_PI * p), 0.016) << p;
  }
}

// ---------------------------------------------------------------- versions

struct VersionProbe {
  t_module module;
  int seen_state_version;
};

int probe_load(t_module* m, std::istream& in) {
  reinterpret_cast<VersionProbe*>(m)->seen_state_version = module_get_state_version(m);
  return module_skip_state_block(m, in);
}

// A state text read into a module of version 3: its own older block sets the
// state version, a newer one or another type's does not.
TEST(VersionWords, StateVersionFollowsTheBlockHeader) {
  t_module* m = new_module_record(sizeof(VersionProbe), 0, 0, "probe", "p");
  ASSERT_NE(m, nullptr);
  m->save_flag = 1;
  m->load = probe_load;
  EXPECT_EQ(module_get_version(m), 1);
  EXPECT_EQ(module_get_state_version(m), 1);
  module_set_version(m, 3);
  EXPECT_EQ(module_get_version(m), 3);
  EXPECT_EQ(module_get_state_version(m), 3);

  const struct {
    const char* header;
    int state_version;
  } cases[] = {{"probe p version 2", 2}, {"probe p version 4", 3}, {"other p version 2", 3},
               {"probe p version 3", 3}};
  for (const auto& c : cases) {
    std::istringstream in(std::string(c.header) + "\n{\n}\n");
    ASSERT_EQ(state_read_tree(m, in, false), 0) << c.header;
    EXPECT_EQ(reinterpret_cast<VersionProbe*>(m)->seen_state_version, c.state_version) << c.header;
    EXPECT_EQ(module_get_version(m), 3);
  }
  std::ostringstream out;
  state_write_tree(m, out, "");
  EXPECT_EQ(out.str(), "probe p version 3\n{\n}\n");
  module_free_tree(m);
}

TEST(VersionWords, InputIsConnectedOnlyForAJoinedExistingInput) {
  t_module* source = new_module_record(sizeof(t_module), 0, 1, "src", "s");
  t_module* m = new_module_record(sizeof(t_module), 2, 0, "sink", "k");
  ASSERT_TRUE(source && m);
  source->next_sibling = m;
  ASSERT_EQ(wire_connect(source, 1, m, 2), 1);
  const struct {
    const t_module* module;
    int index;
    int connected;
  } cases[] = {{m, 0, 0}, {m, -1, 0}, {m, 3, 0}, {nullptr, 1, 0}, {m, 1, 0}, {m, 2, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(module_input_is_connected(c.module, c.index), c.connected) << c.index;
  module_free_tree(source);
}

}  // namespace
