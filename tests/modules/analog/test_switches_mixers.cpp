// Switches, selectors, the mixer and passthrough: the record-based routing
// modules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/mixer_modules.h"
#include "modules/analog/switch_modules.h"
#include "plugin/module_queues.h"
#include "tests/modules/analog/filter_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

using filter_test::send;

namespace {

constexpr float kOutputGuard = 1e-22f;

// ------------------------------------------------------------------ mixer

TEST(Plus, SumsFromTickAndProcess) {
  t_module* m = create_plus("44100 1024 3 mix");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "plus");
  EXPECT_STREQ(m->name, "mix");
  EXPECT_EQ(m->n_inputs, 3);
  EXPECT_EQ(m->n_outputs, 1);
  TestPorts ports(m, 4);

  // Silent inputs: the block path leaves only the guard, the tick path 0.
  m->process(m, 4);
  EXPECT_EQ(ports.out(1), std::vector<float>(4, kOutputGuard));
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 0.0f);

  ports.in(1).assign(4, 1.0f);
  ports.in(2).assign(4, 2.0f);
  ports.in(3).assign(4, 3.0f);
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 6.0f);
  m->process(m, 4);
  EXPECT_EQ(ports.out(1), std::vector<float>(4, 6.0f));

  // Terms are added in input order: 1e8 + 1 rounds back to 1e8 in single
  // precision, so the order shows in the sum.
  ports.in(1) = {1e8f, 1e8f, 0.0f, 0.0f};
  ports.in(2) = {-1e8f, 1.0f, 0.0f, 0.0f};
  ports.in(3) = {1.0f, -1e8f, 0.0f, 0.0f};
  m->process(m, 2);
  EXPECT_EQ(ports.out(1)[0], 1.0f);
  EXPECT_EQ(ports.out(1)[1], 0.0f);
  EXPECT_EQ(ports.out(1)[2], 6.0f); // frames past the count are left alone
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 1.0f);
}

// A block longer than the stretches the sum runs in, with terms whose
// order shows, against the sum in input order; then the second input
// reading the output itself, which sees the sum so far as summing in place
// gives it.
TEST(Plus, LongBlocksAndAnInputOnItsOwnOutput) {
  t_module* m = create_plus("44100 1024 3 mix");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  const int frames = 300;
  TestPorts ports(m, frames);
  for (int i = 0; i < frames; ++i) {
    ports.in(1)[i] = i % 2 ? 1e8f : 1.0f;
    ports.in(2)[i] = i % 3 ? -1e8f : 0.5f;
    ports.in(3)[i] = static_cast<float>(i);
  }
  m->process(m, frames);
  for (int i = 0; i < frames; ++i) {
    const float want = ((ports.in(1)[i] + kOutputGuard) + ports.in(2)[i]) + ports.in(3)[i];
    ASSERT_EQ(ports.out(1)[i], want) << i;
  }
  ports.nets[1].data = ports.out(1).data();
  m->buffers[1].data = ports.out(1).data();
  m->process(m, frames);
  for (int i = 0; i < frames; ++i) {
    const float first = ports.in(1)[i] + kOutputGuard;
    const float want = (first + first) + ports.in(3)[i];
    ASSERT_EQ(ports.out(1)[i], want) << i;
  }
}

// The polyphonic use: many inputs (more than the sum keeps in registers
// too), the first and one other unconnected, over a block that is not a
// whole number of vectors. Terms of very different sizes make every other
// order of the sum round differently.
TEST(Plus, ManyInputsSomeUnconnected) {
  for (int inputs : {17, 70}) {
    SCOPED_TRACE(inputs);
    const int frames = 203;
    t_module* m = create_plus(("44100 1024 " + std::to_string(inputs) + " poly").c_str());
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    TestPorts ports(m, frames);
    for (int k = 1; k <= inputs; ++k)
      for (int i = 0; i < frames; ++i)
        ports.in(k)[i] = (k % 3 == 0 ? 1e7f : k % 3 == 1 ? -1e7f : 0.37f) * static_cast<float>((i * k) % 7 + 1);
    m->buffers[0].data = nullptr;
    m->buffers[8].data = nullptr;
    m->process(m, frames);
    for (int i = 0; i < frames; ++i) {
      float want = kOutputGuard;
      for (int k = 2; k <= inputs; ++k)
        if (k != 9)
          want += ports.in(k)[i];
      ASSERT_EQ(ports.out(1)[i], want) << i;
    }
  }
}

// Inputs whose blocks say they hold +0 throughout (a sleeping voice's) may
// be left out of the sum; every frame is still the sum of every input in
// input order, to the bit: beside them, a held -0, a held value, a block
// declared held for fewer frames than the block, and sums that cancel to 0.
// A block passed by as silent is read again once its writer declares
// anything else, in the next block, and one that falls silent is passed by.
TEST(Plus, InputsHeldAtZeroLeaveTheSumAsItIs) {
  t_module* m = create_plus("44100 1024 6 poly");
  ASSERT_NE(m, nullptr);
  ModuleRig rig(m);
  const int frames = 203;
  rig.fillNoise(1, 7);
  rig.fill(2, 0.0f);
  rig.fill(3, -0.0f);
  rig.fill(4, 0.5f);
  rig.fill(5, 0.0f);
  rig.in(5)[150] = 0.25f; // held for 150 frames only
  for (int i = 0; i < frames; ++i)
    rig.in(6)[i] = -(rig.in(1)[i] + kOutputGuard) - 0.5f - 0.25f * (i == 150);
  module_set_output_held(rig.source, 2, 1024);
  module_set_output_held(rig.source, 3, 1024);
  module_set_output_held(rig.source, 4, 1024);
  module_set_output_held(rig.source, 5, 150);
  auto expectSum = [&](int block) {
    rig.run(frames);
    for (int i = 0; i < frames; ++i) {
      float want = rig.in(1)[i] + kOutputGuard;
      for (int k = 2; k <= 6; ++k)
        want += rig.in(k)[i];
      uint32_t a, b;
      std::memcpy(&a, &rig.out(1)[i], sizeof a);
      std::memcpy(&b, &want, sizeof b);
      ASSERT_EQ(a, b) << "block " << block << ", frame " << i;
    }
  };
  expectSum(0);
  expectSum(1); // nothing declared since: the same sums
  rig.fill(2, 0.75f);
  module_set_output_held(rig.source, 2, 1024);
  rig.fill(5, 0.0f);
  module_set_output_held(rig.source, 5, 1024);
  for (int i = 0; i < frames; ++i)
    rig.in(6)[i] = -(rig.in(1)[i] + kOutputGuard) - 0.5f - 0.75f;
  expectSum(2);
}

TEST(Plus, IgnoresMessagesAndSavesNothing) {
  t_module* m = create_plus("48000 1024 2 sum");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  m->save_flag = 1;
  t_message msg{};
  msg.kind = MSG_POSITION_INT;
  msg.id = 1;
  msg.value.i = 64;
  EXPECT_EQ(m->set_value(m, &msg), 0);
  t_message got{};
  EXPECT_EQ(m->get_value(m, 1, &got), 1);

  std::ostringstream out;
  state_write_tree(m, out, "");
  EXPECT_EQ(out.str(), "plus sum version 1\n{\n}\n");

  // Loading drops every word up to the block's brace.
  std::istringstream in("gain 3 x y }\nafter");
  EXPECT_EQ(m->load(m, in), 0);
  std::string next;
  in >> next;
  EXPECT_EQ(next, "after");
}

// A line must give an input count between 1 and kMaxAnalogChannels; other
// lines create nothing and leave a diagnostic.
struct LineCase {
  const char* line;
  int inputs; // 0: no module
  const char* name;
};

const LineCase kCountLines[] = {
    {"44100 1024 2 a", 2, "a"},
    {"  22050\t512   5   spaced ", 5, "spaced"},
    {"44100 1024 1 one", 1, "one"},
    {"44100 1024 1024 wide", 1024, "wide"},
    {"44100 1024 4", 4, ""}, // no name: an empty one
    {"44100 1024 +3 signed", 3, "signed"},
    {"44100 1024 k1", 0, nullptr}, // the count is missing
    {"44100 1024  k1", 0, nullptr},
    {"44100 1024 0 zero", 0, nullptr},
    {"44100 1024 -2 negative", 0, nullptr},
    {"44100 1024 1025 many", 0, nullptr},
    {"44100 1024 99999999999 huge", 0, nullptr},
    {"44100 1024 x2 letters", 0, nullptr},
    {"44100 1024", 0, nullptr},
    {"44100", 0, nullptr},
    {"", 0, nullptr},
    {"rate block 2 name", 0, nullptr},
    {nullptr, 0, nullptr},
};

TEST(Plus, CreationLines) {
  for (const LineCase& c : kCountLines) {
    SCOPED_TRACE(c.line ? c.line : "(null)");
    module_diagnostic_clear();
    t_module* m = create_plus(c.line);
    RecordGuard guard(m);
    if (c.inputs == 0) {
      EXPECT_EQ(m, nullptr);
      EXPECT_NE(std::strstr(module_diagnostic_text(), "plus"), nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_inputs, c.inputs);
    EXPECT_EQ(m->n_outputs, 1);
    EXPECT_STREQ(m->name, c.name);
  }
  // The instance name keeps 63 characters.
  const std::string longName(80, 'n');
  t_module* m = create_plus(("44100 1024 2 " + longName).c_str());
  RecordGuard guard(m);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->name), longName.substr(0, 63));
}

// ------------------------------------------------------------ passthrough

TEST(Passthrough, CopiesEachInputToItsOutput) {
  t_module* m = create_passthrough("44100 1024 3 through");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "passthrough");
  EXPECT_EQ(m->n_inputs, 3);
  EXPECT_EQ(m->n_outputs, 3);
  EXPECT_EQ(m->tick, nullptr);
  const t_passthrough* p = reinterpret_cast<const t_passthrough*>(m);
  EXPECT_EQ(p->sample_rate, 0.0f);
  EXPECT_EQ(p->channels, 3);
  ASSERT_NE(p->table, nullptr);
  EXPECT_EQ(p->table[0], 0);
  EXPECT_EQ(p->table[2], 0);

  TestPorts ports(m, 4);
  ports.in(1) = {1, 2, 3, 4};
  ports.in(2) = {-0.0f, 1e-40f, -5, 6};
  ports.in(3) = {7, 8, 9, 10};
  ports.out(3).assign(4, 99.0f);
  m->process(m, 3);
  EXPECT_EQ(ports.out(1), (std::vector<float>{1, 2, 3, 0}));
  EXPECT_EQ(std::memcmp(ports.out(2).data(), ports.in(2).data(), 3 * sizeof(float)), 0);
  EXPECT_EQ(ports.out(3), (std::vector<float>{7, 8, 9, 99}));

  m->save_flag = 1;
  std::ostringstream out;
  state_write_tree(m, out, "");
  EXPECT_EQ(out.str(), "passthrough through version 1\n{\n}\n");
}

TEST(Passthrough, CreationLines) {
  for (const LineCase& c : kCountLines) {
    SCOPED_TRACE(c.line ? c.line : "(null)");
    t_module* m = create_passthrough(c.line);
    RecordGuard guard(m);
    if (c.inputs == 0) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_inputs, c.inputs);
    EXPECT_EQ(m->n_outputs, c.inputs);
  }
}

// ----------------------------------------------------------------- switches

// Gains of a 4000-sample fade in single precision, step by step: 0 to 1 from
// the start, then, after 1000 samples of that, back to 0 from where it stood.
struct FadeOracle {
  std::vector<double> on, off;
};

const FadeOracle& fadeOracle() {
  static const FadeOracle oracle = [] {
    const std::vector<double> v = modal_test::python_numbers(
        "import numpy as np\n"
        "f = np.float32\n"
        "def ramp(g, t):\n"
        "    step = f(f(t) - g) / f(4000)\n"
        "    out = []\n"
        "    for j in range(3999):\n"
        "        g = f(g + step)\n"
        "        out.append(g)\n"
        "    out.append(f(t))\n"
        "    return out\n"
        "on = ramp(f(0), 1.0)\n"
        "off = ramp(on[999], 0.0)\n"
        "print(\" \".join(repr(float(x)) for x in on + off))\n");
    FadeOracle o;
    if (v.size() == 8000) {
      o.on.assign(v.begin(), v.begin() + 4000);
      o.off.assign(v.begin() + 4000, v.end());
    }
    return o;
  }();
  return oracle;
}

// Runs frames samples through process in blocks of at most 1024 frames and
// collects output k.
std::vector<float> runBlocks(t_module* m, TestPorts& ports, int k, int frames) {
  std::vector<float> out;
  while (frames > 0) {
    const int n = frames < 1024 ? frames : 1024;
    m->process(m, n);
    out.insert(out.end(), ports.out(k).begin(), ports.out(k).begin() + n);
    frames -= n;
  }
  return out;
}

TEST(OnOff, FadesInAndOutOver4000Samples) {
  const FadeOracle& oracle = fadeOracle();
  ASSERT_EQ(oracle.on.size(), 4000u);
  t_module* m = create_on_off("44100 1024 sw");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "on_off");
  TestPorts ports(m, 1024);
  ports.in(1).assign(1024, 1.0f);

  // Created off: exact zeros.
  ports.out(1).assign(1024, 5.0f);
  m->process(m, 1024);
  EXPECT_EQ(ports.out(1), std::vector<float>(1024, 0.0f));

  // On: the gain climbs once per sample; 1000 samples in, it turns back.
  EXPECT_EQ(send(m, MSG_POSITION_INT, 1, 1), 0);
  std::vector<float> up = runBlocks(m, ports, 1, 1000);
  for (int j = 0; j < 1000; ++j)
    ASSERT_EQ(up[j], static_cast<float>(oracle.on[j])) << j;
  send(m, MSG_POSITION_INT, 1, 0);
  std::vector<float> down = runBlocks(m, ports, 1, 5000);
  for (int j = 0; j < 4000; ++j)
    ASSERT_EQ(down[j], static_cast<float>(oracle.off[j])) << j;
  EXPECT_EQ(down[3999], 0.0f);
  for (int j = 4000; j < 5000; ++j)
    ASSERT_EQ(down[j], 0.0f) << j;

  // On again over a signal: faded for 4000 samples, then the input bit for bit.
  for (int i = 0; i < 1024; ++i)
    ports.in(1)[i] = std::sin(0.01f * i) * 0.8f + 1e-39f;
  send(m, MSG_POSITION_INT, 1, 7);
  std::vector<float> in;
  for (int b = 0; b < 5; ++b)
    in.insert(in.end(), ports.in(1).begin(), ports.in(1).end());
  std::vector<float> out = runBlocks(m, ports, 1, 5120);
  for (int j = 0; j < 4000; ++j)
    ASSERT_EQ(out[j], static_cast<float>(oracle.on[j]) * in[j]) << j;
  EXPECT_EQ(std::memcmp(out.data() + 4000, in.data() + 4000, 1120 * sizeof(float)), 0);

  // The tick path steps the same fade, one sample per call.
  send(m, MSG_POSITION_INT, 1, 0);
  ports.in(1)[0] = 1.0f;
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], static_cast<float>(1.0 - 1.0 / 4000.0));
}

// Switch values: kind 1 its integer, kind 2 its float truncated; other kinds
// carry none and change nothing.
TEST(OnOff, SwitchValueOfEachKind) {
  t_module* m = create_on_off("44100 1024 sw");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  const t_linear_ramp& c = reinterpret_cast<t_on_off*>(m)->channel[0];
  const struct {
    int kind;
    float value;
    float target; // after the message, from on (1)
  } cases[] = {
      {MSG_POSITION_FLOAT, 0.7f, 0.0f}, {MSG_POSITION_FLOAT, -0.99f, 0.0f},
      {MSG_POSITION_FLOAT, 1.0f, 1.0f}, {MSG_POSITION_FLOAT, -1.0f, 1.0f},
      {MSG_POSITION_FLOAT, 3e9f, 1.0f}, {MSG_POSITION_INT, -1, 1.0f},
      {MSG_POSITION_INT, 0, 0.0f},      {MSG_VALUE, 0.0f, 1.0f},
      {MSG_TEXT, 0.0f, 1.0f},           {MSG_POSITION_FLOAT, std::nanf(""), 1.0f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.kind << " value " << k.value);
    reinterpret_cast<t_on_off*>(m)->channel[0].jump(1.0f);
    EXPECT_EQ(send(m, k.kind, 1, k.value), 0);
    EXPECT_EQ(c.target, k.target);
  }
  // On and off again before any sample: the off message finds the gain it
  // asks for and stops the fade before it starts.
  reinterpret_cast<t_on_off*>(m)->channel[0].jump(0.0f);
  send(m, MSG_POSITION_INT, 1, 1);
  EXPECT_EQ(c.remaining, 4000);
  send(m, MSG_POSITION_INT, 1, 0);
  EXPECT_EQ(c.remaining, 0);
  TestPorts ports(m, 16);
  ports.in(1).assign(16, 1.0f);
  m->process(m, 16);
  EXPECT_EQ(ports.out(1), std::vector<float>(16, 0.0f));
}

// Each switch id fades its own channel and lights its own LED.
TEST(OnOff, ChannelsAndLeds) {
  const struct {
    t_module* (*create)(const char*);
    int channels;
    std::vector<int> leds; // LED id of channels 1..n
    int other;             // an id between or after them that is neither
  } types[] = {
      {create_on_off, 1, {2}, 3},
      {create_on_off2, 2, {3, 4}, 5},
      {create_on_off3, 3, {5, 6, 7}, 4},
      {create_on_off4, 4, {5, 6, 7, 8}, 9},
  };
  for (const auto& t : types) {
    for (int k = 1; k <= t.channels; ++k) {
      t_module* m = t.create("44100 1024 sw");
      ASSERT_NE(m, nullptr);
      SCOPED_TRACE(testing::Message() << m->type_id << " channel " << k);
      RecordGuard guard(m);
      EXPECT_EQ(m->n_inputs, t.channels);
      EXPECT_EQ(m->n_outputs, t.channels);
      BufferedGuiQueueWriter writer;
      m->gui_writer = &writer;
      m->slot_number = 9;
      TestPorts ports(m, 4000);
      for (int i = 1; i <= t.channels; ++i)
        ports.in(i).assign(4000, static_cast<float>(i));

      send(m, MSG_POSITION_INT, k, 1);
      EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{t.leds[k - 1], 1.0f}}));
      EXPECT_EQ(writer.entries[0].slot, 9);
      m->process(m, 4000);
      for (int i = 1; i <= t.channels; ++i) {
        EXPECT_EQ(ports.out(i)[3999], i == k ? static_cast<float>(i) : 0.0f) << i;
        t_message got{};
        got.value.i = -5;
        EXPECT_EQ(m->get_value(m, i, &got), 0);
        EXPECT_EQ(got.value.i, i == k ? 1 : 0);
        EXPECT_EQ(got.kind, MSG_POSITION_INT);
        EXPECT_EQ(got.slot, 9);
        EXPECT_EQ(m->get_value(m, t.leds[i - 1], &got), 0);
        EXPECT_EQ(got.value.i, i == k ? 1 : 0);
      }
      // Ids that are neither switches nor LEDs: no answer, no change, no post.
      for (int id : {0, -1, t.other}) {
        writer.count = 0;
        t_message got{};
        got.value.i = -5;
        EXPECT_EQ(m->get_value(m, id, &got), 1) << id;
        EXPECT_EQ(got.value.i, -5);
        EXPECT_EQ(send(m, MSG_POSITION_INT, id, 1), 0);
        EXPECT_EQ(writer.count, 0u);
      }
      // Outside a graph nothing is posted.
      m->gui_writer = nullptr;
      send(m, MSG_POSITION_INT, k, 0);
      EXPECT_EQ(reinterpret_cast<t_on_off4*>(m)->channel[k - 1].target, 0.0f);
    }
  }
}

TEST(OnOff, SavesTargetsUnderFixedKeys) {
  t_module* one = create_on_off("44100 1024 a");
  t_module* two = create_on_off2("44100 1024 b");
  RecordGuard g1(one), g2(two);
  send(one, MSG_POSITION_INT, 1, 1);
  send(two, MSG_POSITION_INT, 2, 1);
  std::ostringstream out1, out2;
  EXPECT_EQ(one->save(one, out1, "  "), 0);
  EXPECT_EQ(two->save(two, out2, "    "), 0);
  EXPECT_EQ(out1.str(), "   on_off       1\n");
  EXPECT_EQ(out2.str(), "    on_off      0\n    on_off2     1\n");

  // A fractional gain keeps six significant digits.
  reinterpret_cast<t_on_off*>(one)->channel[0].target = 0.123456789f;
  std::ostringstream out3;
  one->save(one, out3, "");
  EXPECT_EQ(out3.str(), " on_off       0.123457\n");
}

// Loading: keys set channels at once; key-less groups set (on_off2) or fade
// (on_off3, on_off4); the block ends at its "}" in every case.
TEST(OnOff, LoadForms) {
  const struct {
    t_module* (*create)(const char*);
    const char* text;
    std::vector<float> target;
    std::vector<int> steps;
  } cases[] = {
      {create_on_off, "on_off 1 }", {1}, {0}},
      {create_on_off, "  other 3 on_off 0.5 }", {0.5f}, {0}},
      {create_on_off, "1 }", {0}, {0}}, // no key-less form
      {create_on_off, "on_off nan }", {0}, {0}},
      {create_on_off, "on_off junk }", {0}, {0}},
      {create_on_off, "on_off }", {0}, {0}},
      {create_on_off2, "on_off2 1 on_off3 1 on_off 1 }", {1, 1}, {0, 0}},
      {create_on_off2, "1 0 0 1 }", {0, 1}, {0, 0}},
      {create_on_off3, "1 0 1 }", {1, 0, 1}, {4000, 0, 4000}},
      {create_on_off3, "on_off3 1 }", {0, 0, 1}, {0, 0, 0}},
      {create_on_off4, "1 1 }", {1, 1, 0, 0}, {4000, 4000, 0, 0}}, // short group
      {create_on_off4, "0 0 0 0.25 }", {0, 0, 0, 0.25f}, {0, 0, 0, 4000}},
      {create_on_off4, "on_off4 1 on_off2 1", {0, 1, 0, 1}, {0, 0, 0, 0}}, // no brace
  };
  for (const auto& c : cases) {
    t_module* m = c.create("44100 1024 sw");
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    SCOPED_TRACE(testing::Message() << m->type_id << " \"" << c.text << "\"");
    std::istringstream in(std::string(c.text) + " after");
    EXPECT_EQ(m->load(m, in), 0);
    const t_linear_ramp* ch = reinterpret_cast<t_on_off4*>(m)->channel;
    for (size_t k = 0; k < c.target.size(); ++k) {
      EXPECT_EQ(ch[k].target, c.target[k]) << k;
      EXPECT_EQ(ch[k].remaining, c.steps[k]) << k;
      if (c.steps[k] == 0) {
        EXPECT_EQ(ch[k].value, c.target[k]) << k;
      }
    }
    std::string next;
    in.clear();
    in >> next;
    if (std::strchr(c.text, '}')) {
      EXPECT_EQ(next, "after");
    }
  }
}

TEST(OnOff, LoadReportsWhenSaveable) {
  const struct {
    t_module* (*create)(const char*);
    std::vector<int> ids; // switch ids, then LED ids
    int led1;             // the LED of channel 1, the only channel on
  } cases[] = {
      {create_on_off, {1, 2}, 2},
      {create_on_off2, {1, 2, 3, 4}, 3},
      {create_on_off3, {1, 2, 3, 5, 6, 7}, 5},
      {create_on_off4, {1, 2, 3, 4, 5, 6, 7, 8}, 5},
  };
  for (const auto& c : cases) {
    t_module* m = c.create("44100 1024 sw");
    RecordGuard guard(m);
    SCOPED_TRACE(m->type_id);
    BufferedGuiQueueWriter writer;
    m->gui_writer = &writer;
    std::istringstream quiet("on_off 1 }");
    m->load(m, quiet);
    EXPECT_EQ(writer.count, 0u);
    m->save_flag = 1;
    std::istringstream in("on_off 1 }");
    m->load(m, in);
    std::vector<int> ids;
    for (const auto& p : posted(writer)) {
      ids.push_back(p.first);
      EXPECT_EQ(p.second, p.first == 1 || p.first == c.led1 ? 1.0f : 0.0f) << p.first;
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// A saved graph of switches and a selector reads back into fresh records.
TEST(OnOff, StateTextRoundTrip) {
  t_module* a = create_on_off3("44100 1024 sw");
  t_module* b = create_selector("44100 1024 4 sel");
  RecordGuard ga(a), gb(b);
  a->save_flag = b->save_flag = 1;
  send(a, MSG_POSITION_INT, 1, 1);
  send(a, MSG_POSITION_INT, 3, 1);
  send(b, MSG_POSITION_INT, 1, 2);
  std::ostringstream out;
  state_write_tree(a, out, "");
  state_write_tree(b, out, "");
  EXPECT_EQ(out.str(),
            "on_off3 sw version 1\n{\n  on_off      1\n  on_off2     0\n  on_off3     1\n}\n"
            "selector4 sel version 1\n{\n   state      2\n}\n");

  t_module* a2 = create_on_off3("44100 1024 sw");
  t_module* b2 = create_selector("44100 1024 4 sel");
  RecordGuard ga2(a2), gb2(b2);
  a2->save_flag = b2->save_flag = 1;
  a2->next_sibling = b2;
  std::istringstream in(out.str());
  EXPECT_EQ(state_read_tree(a2, in, true), 0);
  a2->next_sibling = nullptr;
  const t_linear_ramp* ch = reinterpret_cast<t_on_off3*>(a2)->channel;
  EXPECT_EQ(ch[0].value, 1.0f);
  EXPECT_EQ(ch[0].remaining, 0);
  EXPECT_EQ(ch[1].value, 0.0f);
  EXPECT_EQ(ch[2].value, 1.0f);
  EXPECT_EQ(reinterpret_cast<t_selector*>(b2)->position, 2);
}

TEST(OnOff, CreationLinesAndRate) {
  const struct {
    const char* line;
    const char* name;
    float rate;
  } cases[] = {
      {"48000 512 sw", "sw", 48000.0f},
      {"48000 512", "", 48000.0f},
      {"48000 sw", "", 48000.0f},
      {"", "", 44100.0f},
      {"garbage", "", 44100.0f},
      {nullptr, "", 44100.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(null)");
    t_module* m = create_on_off4(c.line);
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, c.name);
    EXPECT_EQ(reinterpret_cast<t_on_off4*>(m)->sample_rate, c.rate);
    EXPECT_EQ(reinterpret_cast<t_on_off4*>(m)->channel[3].steps, 4000);
  }
  t_module* m = create_on_off2("44100 1024 sw");
  RecordGuard guard(m);
  m->set_sample_rate(m, 96000);
  EXPECT_EQ(reinterpret_cast<t_on_off2*>(m)->sample_rate, 96000.0f);
  EXPECT_EQ(reinterpret_cast<t_on_off2*>(m)->channel[0].steps, 4000);
}

// ----------------------------------------------------------------- selector

TEST(Selector, CopiesTheChosenInput) {
  t_module* m = create_selector("44100 1024 3 sel");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "selector3");
  EXPECT_EQ(m->n_inputs, 3);
  EXPECT_EQ(m->n_outputs, 1);
  TestPorts ports(m, 8);
  for (int k = 1; k <= 3; ++k)
    for (int i = 0; i < 8; ++i)
      ports.in(k)[i] = static_cast<float>(10 * k + i);

  // Position from each kind, truncated and held within the inputs.
  const struct {
    int kind;
    float value;
    int input;
  } cases[] = {
      {MSG_POSITION_INT, 0, 1},     {MSG_POSITION_INT, 1, 2},      {MSG_POSITION_INT, 2, 3},
      {MSG_POSITION_INT, 5, 3},     {MSG_POSITION_INT, -1, 1},     {MSG_POSITION_FLOAT, 1.9f, 2},
      {MSG_POSITION_FLOAT, -0.5f, 1}, {MSG_VALUE, 2.0f, 3},        {MSG_VALUE, 1e30f, 3},
      {MSG_POSITION_FLOAT, std::nanf(""), 1}, {MSG_TEXT, 2.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    EXPECT_EQ(send(m, c.kind, 1, c.value), 0);
    m->process(m, 6);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(ports.out(1)[i], static_cast<float>(10 * c.input + i));
    ports.in(c.input)[0] = -1.0f;
    m->tick(m);
    EXPECT_EQ(ports.out(1)[0], -1.0f);
    ports.in(c.input)[0] = static_cast<float>(10 * c.input);
    t_message got{};
    EXPECT_EQ(m->get_value(m, 1, &got), 0);
    EXPECT_EQ(got.kind, MSG_POSITION_INT);
    EXPECT_EQ(got.value.i, c.input - 1);
  }
  // Other ids change nothing and are not answered.
  send(m, MSG_POSITION_INT, 2, 0);
  t_message got{};
  EXPECT_EQ(m->get_value(m, 2, &got), 1);
  EXPECT_EQ(got.value.i, 0);
  EXPECT_EQ(reinterpret_cast<t_selector*>(m)->position, 0);
}

TEST(Selector, StateText) {
  t_module* m = create_selector("44100 1024 3 sel");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  send(m, MSG_POSITION_INT, 1, 1);
  std::ostringstream out;
  EXPECT_EQ(m->save(m, out, "  "), 0);
  EXPECT_EQ(out.str(), "   state      1\n");
  EXPECT_EQ(writer.count, 0u); // the selector posts nothing for a message

  // Loaded positions are held within the inputs too.
  const struct {
    const char* text;
    int position;
  } cases[] = {{"state 2 }", 2}, {"state 7 }", 2}, {"state -3 }", 0}, {"state 1.8 }", 1},
               {"x 1 state 0 }", 0}, {"state 99999999999999 }", 2}, {"state junk }", 0},
               {"}", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    send(m, MSG_POSITION_INT, 1, 1);
    std::istringstream in(std::string(c.text) + " after");
    EXPECT_EQ(m->load(m, in), 0);
    EXPECT_EQ(reinterpret_cast<t_selector*>(m)->position, c.position);
    std::string next;
    in >> next;
    EXPECT_EQ(next, "after");
  }
  EXPECT_EQ(writer.count, 0u);
  m->save_flag = 1;
  std::istringstream in("state 2 }");
  m->load(m, in);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{1, 2.0f}}));
}

TEST(Selector, CreationLines) {
  for (const LineCase& c : kCountLines) {
    SCOPED_TRACE(c.line ? c.line : "(null)");
    module_diagnostic_clear();
    t_module* m = create_selector(c.line);
    RecordGuard guard(m);
    if (c.inputs == 0) {
      EXPECT_EQ(m, nullptr);
      EXPECT_NE(std::strstr(module_diagnostic_text(), "selector"), nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_inputs, c.inputs);
    EXPECT_EQ(m->type_id, "selector" + std::to_string(c.inputs));
  }
  // One input: every position selects it.
  t_module* m = create_selector("44100 1024 1 one");
  RecordGuard guard(m);
  send(m, MSG_POSITION_INT, 1, 3);
  EXPECT_EQ(reinterpret_cast<t_selector*>(m)->position, 0);
  m->set_sample_rate(m, 22050);
  EXPECT_EQ(reinterpret_cast<t_selector*>(m)->sample_rate, 22050.0f);
}

}  // namespace
