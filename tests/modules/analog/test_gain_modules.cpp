// The gains: gain .. gain4, lin_gain, volume and knob, vca and rms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modules/analog/gain_modules.h"
#include "plugin/module_queues.h"
#include "tests/modules/analog/filter_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/comma_locale.h"
#include "tests/support/held_blocks.h"
#include "tests/support/test_messages.h"

using filter_test::send;

namespace {

constexpr float kGuard = 1e-22f;

// Channel k (1-based) of any record of the gain family: the channels follow
// the rate whatever their count.
const t_linear_ramp& channel(t_module* m, int k) {
  return reinterpret_cast<t_gain4*>(m)->channel[k - 1];
}

int position_of(t_module* m, int id) {
  t_message out{};
  EXPECT_EQ(m->get_value(m, id, &out), 0);
  EXPECT_EQ(out.kind, MSG_POSITION_INT);
  EXPECT_EQ(out.id, id);
  return out.value.i;
}

std::string saved(t_module* m) {
  m->save_flag = 1;
  std::ostringstream out;
  state_write_tree(m, out, "");
  return out.str();
}

void load(t_module* m, const std::string& text) {
  m->save_flag = 1;
  std::istringstream in(text);
  state_read_tree(m, in, false);
}

// ------------------------------------------------------------- gain family

TEST(GainFamily, PositionLawAndReadBack) {
  const struct {
    int kind;
    float position;
    float gain;
  } cases[] = {{MSG_POSITION_INT, 127, 2.0f},       {MSG_POSITION_INT, 90, 1.004402f},
               {MSG_POSITION_INT, 64, 0.507905f},   {MSG_POSITION_FLOAT, 127.0f, 2.0f},
               {MSG_POSITION_FLOAT, 90.0f, 1.004402f}, {MSG_POSITION_INT, 0, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " position " << c.position);
    t_module* m = create_gain("44100 1024 0 g");
    RecordGuard guard(m);
    EXPECT_EQ(send(m, c.kind, 1, c.position), 0);
    EXPECT_FLOAT_EQ(channel(m, 1).target, c.gain);
    EXPECT_NEAR(channel(m, 1).target, 2.0 * std::pow(c.position / 127.0, 2.0), 1e-6);
    EXPECT_EQ(position_of(m, 1), static_cast<int>(c.position));
  }
  // Unity by id 2, whatever the message's number; 1.0 reads back as 90.
  t_module* m = create_gain4("44100 1024 g4");
  RecordGuard guard(m);
  for (int k = 1; k <= 4; ++k) {
    send(m, MSG_POSITION_INT, 2 * k, 17);
    EXPECT_EQ(channel(m, k).target, 1.0f) << k;
    EXPECT_EQ(position_of(m, 2 * k - 1), 90) << k;
    t_message out{};
    EXPECT_EQ(m->get_value(m, 2 * k, &out), 1) << "even ids are not answered";
    EXPECT_EQ(out.value.i, 0);
  }
  send(m, MSG_POSITION_INT, 5, 127);
  EXPECT_EQ(position_of(m, 5), 127);
  EXPECT_EQ(channel(m, 2).target, 1.0f); // channels are independent
}

TEST(GainFamily, NewGainOutputsOnlyTheGuard) {
  t_module* m = create_gain2("44100 1024 0 g");
  RecordGuard guard(m);
  TestPorts ports(m, 64);
  ports.in(1).assign(64, 0.5f);
  ports.in(2).assign(64, -3.0f);
  m->process(m, 64);
  EXPECT_EQ(ports.out(1), std::vector<float>(64, kGuard));
  EXPECT_EQ(ports.out(2), std::vector<float>(64, kGuard));
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], kGuard);
}

// A second message 100 samples into a ramp starts a new 4000-step ramp from
// the gain reached, which lands exactly on the new target.
TEST(GainFamily, SecondMessageRestartsTheRampAndLandsExactly) {
  t_module* m = create_gain("44100 1024 0 g");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  ports.in(1).assign(1024, 1.0f);
  send(m, MSG_POSITION_INT, 1, 127);
  m->process(m, 100);
  for (int i = 0; i < 100; ++i)
    EXPECT_NEAR(ports.out(1)[i], 2.0 * (i + 1) / 4000.0, 1e-6) << i;
  const float reached = channel(m, 1).value;
  EXPECT_NEAR(reached, 0.05, 1e-6);

  send(m, MSG_POSITION_INT, 1, 64);
  EXPECT_EQ(channel(m, 1).remaining, 4000);
  std::vector<float> heard;
  for (int b = 0; b < 4; ++b) {
    m->process(m, 1024);
    heard.insert(heard.end(), ports.out(1).begin(), ports.out(1).end());
  }
  const float target = 0.507905f;
  // A straight line (summed step by step in single precision: a few 1e-5
  // off), then exactly the target from the 4000th sample on.
  for (int i = 0; i < 3999; ++i) {
    ASSERT_NEAR(heard[i], reached + (target - reached) * (i + 1) / 4000.0, 5e-5) << i;
    ASSERT_NE(heard[i], target + kGuard) << i;
  }
  for (int i = 3999; i < 4096; ++i)
    ASSERT_EQ(heard[i], 1.0f * target + kGuard) << i;
  // tick steps the same ramp one sample at a time.
  send(m, MSG_POSITION_INT, 1, 127);
  for (int i = 0; i < 4000; ++i)
    m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 2.0f);
}

// The key form loads at once, the key-less form ramps; both report the
// channels to the GUI.
TEST(GainFamily, KeyFormLoadsAtOnceKeylessFormRamps) {
  BufferedGuiQueueWriter writer;
  t_module* m = create_gain2("44100 1024 0 g");
  RecordGuard guard(m);
  m->gui_writer = &writer;
  load(m, "gain2 g version 1\n{\n  amplitude    0.5\n  amplitude2   0.25\n  other 3\n}\n");
  EXPECT_EQ(channel(m, 1).value, 0.5f);
  EXPECT_EQ(channel(m, 2).value, 0.25f);
  EXPECT_EQ(channel(m, 1).remaining, 0);
  ASSERT_EQ(posted(writer).size(), 2u);
  EXPECT_EQ(posted(writer)[0].first, 1);
  EXPECT_EQ(posted(writer)[1].first, 3);

  t_module* g = create_gain("44100 1024 0 g");
  RecordGuard guard2(g);
  load(g, "gain g version 1\n{\n0.5\n}\n");
  EXPECT_EQ(channel(g, 1).value, 0.0f);
  EXPECT_EQ(channel(g, 1).target, 0.5f);
  EXPECT_EQ(channel(g, 1).remaining, 4000);
}

// ---------------------------------------------------------------- lin_gain

TEST(LinGain, LinearLawBetweenItsBounds) {
  t_module* m = create_lin_gain("44100 1024 1 3 lg");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  const t_lin_gain* r = reinterpret_cast<t_lin_gain*>(m);
  const struct {
    int kind;
    float position;
    float gain;
    int read_back;
  } cases[] = {{MSG_POSITION_INT, 127, 3.0f, 127},
               {MSG_POSITION_INT, 0, 1.0f, 0},
               {MSG_POSITION_FLOAT, 63.5f, 2.0f, 63},
               {MSG_VALUE, 99.0f, 1.0f, 0}, // other kinds are position 0
               {MSG_TEXT, 0.0f, 1.0f, 0}};
  for (const auto& c : cases) {
    send(m, c.kind, 1, c.position);
    EXPECT_NEAR(r->channel.target, c.gain, 1e-6) << c.position;
    EXPECT_EQ(position_of(m, 1), c.read_back) << c.position;
  }
  send(m, MSG_POSITION_INT, 2, 127);
  send(m, MSG_POSITION_INT, 3, 64);
  EXPECT_FLOAT_EQ(r->ratio, 1.0f);
  EXPECT_EQ(position_of(m, 2), 127);
  EXPECT_EQ(position_of(m, 3), 64);

  // No guard on the output; reset ends a ramp at once.
  TestPorts ports(m, 8);
  ports.in(1).assign(8, 0.0f);
  m->process(m, 8);
  EXPECT_EQ(ports.out(1), std::vector<float>(8, 0.0f));
  send(m, MSG_POSITION_INT, 1, 127);
  m->reset(m);
  ports.in(1).assign(8, 0.5f);
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 1.5f);

  // A loaded gain ramps, from either key.
  load(m, "lin_gain lg version 1\n{\n gain 2\n ratio 0.5\n}\n");
  EXPECT_EQ(r->channel.target, 2.0f);
  EXPECT_EQ(r->channel.remaining, 4000);
  EXPECT_EQ(r->ratio, 0.5f);
}

// ------------------------------------------------------------------ volume

TEST(Volume, SquareLawParameterRampedAndUnity) {
  BufferedGuiQueueWriter writer;
  t_module* m = create_volume("44100 1024 0 1 vol");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  m->gui_writer = &writer;
  t_volume* r = reinterpret_cast<t_volume*>(m);
  EXPECT_STREQ(m->type_id, "volume");
  EXPECT_STREQ(m->name, "vol");
  EXPECT_EQ(r->channel.value, 0.0f);

  send(m, MSG_POSITION_INT, 1, 64);
  EXPECT_EQ(r->amplitude.value(), 0.5f);
  EXPECT_EQ(r->channel.target, 0.5f);
  EXPECT_EQ(r->channel.remaining, 4000);
  TestPorts ports(m, 4000);
  ports.in(1).assign(4000, 1.0f);
  m->process(m, 4000);
  EXPECT_EQ(ports.out(1)[3999], 0.5f + kGuard);
  t_message got{};
  EXPECT_EQ(m->get_value(m, 1, &got), 0);
  EXPECT_EQ(got.value.f, 64.0f);

  // Unity leaves the parameter and reports it when the module is saved.
  m->save_flag = 1;
  send(m, MSG_POSITION_INT, 2, 0);
  EXPECT_EQ(r->channel.target, 1.0f);
  EXPECT_EQ(r->amplitude.value(), 0.5f);
  EXPECT_EQ(posted(writer).size(), 1u);

  // A state text sets the gain at once.
  load(m, "volume vol version 1\n{\n amplitude 1.5\n}\n");
  EXPECT_EQ(r->channel.value, 1.5f);
  EXPECT_EQ(r->channel.remaining, 0);

  // The creator's default, in the short form as well.
  t_module* v = create_volume("44100 1024 2 v2");
  RecordGuard guard2(v);
  EXPECT_EQ(reinterpret_cast<t_volume*>(v)->channel.value, 2.0f);
  EXPECT_STREQ(v->name, "v2");
}

TEST(Volume, KnobIsVolumeUnderItsOwnId) {
  t_module* m = create_knob("44100 1024 0.5 k");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "knob");
  EXPECT_EQ(m->process, volume_process);
  EXPECT_EQ(reinterpret_cast<t_volume*>(m)->channel.value, 0.5f);
  EXPECT_EQ(saved(m), "knob k version 1\n{\n   amplitude 0.5\n}\n");
}

// --------------------------------------------------------------------- vca

TEST(Vca, ProductWithGuardOnlyInProcess) {
  t_module* m = create_vca("44100 1024 v");
  RecordGuard guard(m);
  TestPorts ports(m, 4);
  ports.in(1) = {0.5f, 2.0f, -1.0f, 3.0f};
  ports.in(2) = {0.0f, 0.0f, 0.0f, 0.0f};
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 0.0f);
  m->process(m, 4);
  EXPECT_EQ(ports.out(1), std::vector<float>(4, kGuard));
  ports.in(2) = {2.0f, 0.5f, 4.0f, -1.0f};
  m->process(m, 4);
  EXPECT_EQ(ports.out(1), (std::vector<float>{1.0f, 1.0f, -4.0f, -3.0f}));
  EXPECT_EQ(send(m, MSG_POSITION_INT, 1, 64), 0);
  EXPECT_EQ(saved(m), "vca v version 1\n{\n}\n");
}

// Runs of both inputs held are multiplied once, to the same bits as frame by
// frame (tests/support/held_blocks.h).
TEST(Vca, HeldRunsGiveTheFramesOfOneFrameBlocks) {
  held_blocks::expectHeldRunsAsFrameByFrame([] { return create_vca("44100 1024 v"); }, 2);
}

// --------------------------------------------------------------------- rms

TEST(Rms, FollowsTheRectifiedInputAsLfilterDoes) {
  t_module* m = create_rms("44100 1024 10 r");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  const t_rms* r = reinterpret_cast<t_rms*>(m);
  EXPECT_NEAR(r->a, 0.0014247585, 1e-10);

  const int n = 8192;
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 100.0 * i / 44100.0) - 0.3);
  const std::vector<double> expected = modal_test::python_numbers(
      "import numpy as np\nfrom scipy.signal import lfilter\n"
      "n = np.arange(8192)\n"
      "x = (0.8 * np.sin(2 * np.pi * 100.0 * n / 44100.0) - 0.3).astype(np.float32)\n"
      "a = 0.0014247585\n"
      "y = lfilter([a], [1.0, a - 1.0], np.abs(x.astype(np.float64)))\n"
      "print(' '.join(repr(float(v)) for v in y))\n");
  ASSERT_EQ(expected.size(), static_cast<size_t>(n)) << "python3 with scipy is needed";

  TestPorts ports(m, 1024);
  for (int b = 0; b < n / 1024; ++b) {
    std::copy(x.begin() + b * 1024, x.begin() + (b + 1) * 1024, ports.in(1).begin());
    m->process(m, 1024);
    for (int i = 0; i < 1024; ++i)
      ASSERT_NEAR(ports.out(1)[i], expected[b * 1024 + i], 2e-5) << b * 1024 + i;
  }
  // tick continues from its own previous output.
  ports.out(1)[0] = 0.5f;
  ports.in(1)[0] = -1.0f;
  m->tick(m);
  EXPECT_FLOAT_EQ(ports.out(1)[0], 0.0014247585f * 1.0f + (1.0f - 0.0014247585f) * 0.5f);
}

// Cutoffs beyond rate / 2 pi would make the follower ring or diverge: the
// coefficient stops at 1, where the output is the rectified input.
TEST(Rms, CoefficientIsLimitedToOne) {
  for (const char* line : {"44100 1024 20000 r", "44100 1024 7100 r", "8000 1024 1e30 r"}) {
    t_module* m = create_rms(line);
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(reinterpret_cast<t_rms*>(m)->a, 1.0f) << line;
    TestPorts ports(m, 4);
    ports.in(1) = {-0.5f, 2.0f, -3.0f, 0.25f};
    m->process(m, 4);
    EXPECT_EQ(ports.out(1), (std::vector<float>{0.5f, 2.0f, 3.0f, 0.25f})) << line;
  }
  t_module* m = create_rms("44100 1024 -10 r");
  RecordGuard guard(m);
  EXPECT_EQ(reinterpret_cast<t_rms*>(m)->a, 0.0f);
}

// ------------------------------------------------------------ state texts

// save -> load into a fresh module -> save gives the same text.
void expectStableState(const char* type) {
  struct Case {
    t_module* (*create)(const char*);
    const char* line;
    std::vector<t_message> messages;
  };
  const t_message a = test_message(MSG_POSITION_FLOAT, 1, 101.25f);
  const t_message b = test_message(MSG_POSITION_INT, 3, 37);
  const t_message c = test_message(MSG_POSITION_INT, 6, 0);
  const t_message d = test_message(MSG_POSITION_FLOAT, 2, 12.5f);
  const std::vector<std::pair<std::string, Case>> cases = {
      {"gain", {create_gain, "44100 1024 0 x", {a}}},
      {"gain2", {create_gain2, "44100 1024 0 x", {a, b}}},
      {"gain3", {create_gain3, "44100 1024 0 x", {a, b}}},
      {"gain4", {create_gain4, "44100 1024 0 x", {a, b, c}}},
      {"lin_gain", {create_lin_gain, "44100 1024 -1.5 2.25 x", {a, d}}},
      {"volume", {create_volume, "44100 1024 0.3 x", {a}}},
      {"knob", {create_knob, "44100 1024 0.3 x", {a}}},
      {"vca", {create_vca, "44100 1024 x", {}}},
  };
  for (const auto& entry : cases) {
    if (entry.first != type)
      continue;
    const Case& k = entry.second;
    t_module* m = k.create(k.line);
    RecordGuard guard(m);
    for (t_message msg : k.messages)
      m->set_value(m, &msg);
    const std::string first = saved(m);
    EXPECT_EQ(first.find(','), std::string::npos) << first;
    t_module* fresh = k.create(k.line);
    RecordGuard guard2(fresh);
    load(fresh, first);
    EXPECT_EQ(saved(fresh), first) << type;
  }
}

const char* const kValueMessageTypes[] = {"gain", "gain2", "gain3", "gain4",
                                          "lin_gain", "volume", "knob", "vca"};

TEST(GainStateText, SaveLoadSaveIsStable) {
  for (const char* type : kValueMessageTypes)
    expectStableState(type);
  t_module* m = create_gain2("44100 1024 0 x");
  RecordGuard guard(m);
  send(m, MSG_POSITION_INT, 1, 90);
  send(m, MSG_POSITION_INT, 4, 0);
  EXPECT_EQ(saved(m), "gain2 x version 1\n{\n  amplitude    1.0044\n  amplitude2   1\n}\n");
  t_module* l = create_lin_gain("44100 1024 1 3 x");
  RecordGuard guard2(l);
  EXPECT_EQ(saved(l),
            "lin_gain x version 1\n{\n   gain         0\n   ratio        0.2356\n"
            "   granularity  0.1204\n}\n");
}

TEST(GainStateText, SaveLoadSaveIsStableUnderADecimalComma) {
  kvf_test::CommaCLocale locale;
  if (locale.name().empty())
    GTEST_SKIP() << "no comma-decimal locale available";
  const std::locale previous = std::locale::global(kvf_test::named_locale(locale.name()));
  for (const char* type : kValueMessageTypes)
    expectStableState(type);
  std::locale::global(previous);
}

// ------------------------------------------------------------- bad input

TEST(GainBadInput, CreationLines) {
  module_diagnostic_clear();
  // Lines without a field the type needs create nothing.
  for (const char* line : {"", "44100", "44100 1024", "44100 1024 1 n", "44100 1024 x 3 n",
                           "44100 1024 nan 3 n", "44100 1024 1 inf n", "44100 x 1 3 n"})
    EXPECT_EQ(create_lin_gain(line), nullptr) << line;
  EXPECT_EQ(create_lin_gain(nullptr), nullptr);
  EXPECT_NE(std::string(module_diagnostic_text()).find("lin_gain"), std::string::npos);
  for (const char* line : {"", "44100 1024", "44100 1024 x r", "44100 1024 nan r",
                           "44100 1024 -inf r", "44100 y 10 r"})
    EXPECT_EQ(create_rms(line), nullptr) << line;
  EXPECT_EQ(create_rms(nullptr), nullptr);
  // The volume types refuse a line whose name stands where the gain belongs.
  for (auto create : {create_volume, create_knob})
    EXPECT_EQ(create("44100 1024 k1"), nullptr);

  // The others fall back: 44100 for a missing or non-positive rate, the short
  // form for a line without the unused integer.
  const struct {
    t_module* (*create)(const char*);
    const char* line;
    float rate;
    const char* name;
  } fallbacks[] = {
      {create_gain, "44100 1024 g", 44100.0f, "g"},
      {create_gain, "48000 1024 1 g", 48000.0f, "g"},
      {create_gain, "48000 1024 5", 48000.0f, "5"},
      {create_gain3, "-5 1024 0 g", 44100.0f, "g"},
      {create_gain4, "garbage", 44100.0f, ""},
      {create_gain2, nullptr, 44100.0f, ""},
      {create_volume, "0 1024 0.5 v", 44100.0f, "v"},
      {create_volume, "44100 1024 nan v", 44100.0f, "v"},
      {create_knob, "44100", 44100.0f, ""},
      {create_vca, "nan 1024 v", 44100.0f, "v"},
  };
  for (const auto& f : fallbacks) {
    SCOPED_TRACE(f.line ? f.line : "(null)");
    t_module* m = f.create(f.line);
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_EQ(reinterpret_cast<t_vca*>(m)->sample_rate, f.rate);
    EXPECT_STREQ(m->name, f.name);
  }
  t_module* v = create_volume("0 1024 0.5 v");
  RecordGuard guard(v);
  EXPECT_EQ(reinterpret_cast<t_volume*>(v)->channel.value, 0.5f);
}

// Messages without a usable position and garbage state texts leave every
// gain finite; the module goes on where it was.
TEST(GainBadInput, MessagesAndStateTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const t_message bad[] = {test_message(MSG_VALUE, 1, 0.5f),       test_message(MSG_TEXT, 1, 0.0f),
                           test_message(3, 2, 0.0f),               test_message(MSG_POSITION_FLOAT, 1, nan),
                           test_message(MSG_POSITION_FLOAT, 1, 1e30f), test_message(MSG_POSITION_FLOAT, 1, -1e25f),
                           test_message(MSG_VALUE, 2, 0.0f)};
  const char* const texts[] = {"x y version 1\n{\n amplitude nan\n gain inf\n}\n",
                               "x y version 1\n{\n amplitude 1e39\n}\n",
                               "x y version 1\n{\n nan\n}\n",
                               "x y version 1\n{\n amplitude",
                               "x y version 1\n{\n 1e999 }\n"};
  for (t_module* (*create)(const char*) : {create_gain, create_gain4, create_volume, create_knob}) {
    t_module* m = create("44100 1024 0 x");
    RecordGuard guard(m);
    send(m, MSG_POSITION_INT, 1, 100);
    const std::string before = saved(m);
    for (t_message msg : bad) {
      t_message copy = msg;
      EXPECT_EQ(m->set_value(m, &copy), 0);
      EXPECT_EQ(saved(m), before) << m->type_id << " kind " << msg.kind << " id " << msg.id;
    }
    for (const char* text : texts) {
      load(m, text);
      EXPECT_EQ(saved(m), before) << m->type_id << " " << text;
    }
    TestPorts ports(m, 256);
    ports.in(1).assign(256, 1.0f);
    m->process(m, 256);
    for (float v : ports.out(1))
      ASSERT_TRUE(std::isfinite(v));
  }
  // lin_gain takes other kinds as position 0 and skips values that are not finite.
  t_module* l = create_lin_gain("44100 1024 1 3 x");
  RecordGuard guard(l);
  send(l, MSG_POSITION_FLOAT, 1, nan);
  send(l, MSG_POSITION_FLOAT, 2, nan);
  EXPECT_EQ(reinterpret_cast<t_lin_gain*>(l)->channel.target, 0.0f);
  load(l, "lin_gain x version 1\n{\n gain nan\n ratio inf\n granularity 0.5\n}\n");
  EXPECT_EQ(reinterpret_cast<t_lin_gain*>(l)->channel.target, 0.0f);
  EXPECT_EQ(reinterpret_cast<t_lin_gain*>(l)->ratio, 0.2356f);
  EXPECT_EQ(reinterpret_cast<t_lin_gain*>(l)->granularity, 0.5f);
  // A lin_gain whose bounds are equal answers position 0, not a conversion of NaN.
  t_module* flat = create_lin_gain("44100 1024 2 2 x");
  RecordGuard guard2(flat);
  EXPECT_EQ(position_of(flat, 1), 0);
}

}  // namespace
