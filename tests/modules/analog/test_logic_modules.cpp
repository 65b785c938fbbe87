// The logic gates and the toggle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/logic_modules.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/held_blocks.h"
#include "tests/support/test_messages.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Gate {
  const char* name;
  t_module* (*create)(const char*);
  const char* type_id;
  int inputs;
};

const Gate kGates[] = {{"not", create_not, "logical_not", 1},    {"and", create_and, "logical_and", 2},
                       {"nand", create_nand, "logical_nand", 2}, {"or", create_or, "logical_or", 2},
                       {"nor", create_nor, "logical_nor", 2},    {"xor", create_xor, "logical_xor", 2},
                       {"less", create_less, "logical_less", 2}};

// Inputs a, b and each gate's output (not reads a only).
struct Row {
  float a, b;
  float not_, and_, nand_, or_, nor_, xor_, less_;
};

const Row kRows[] = {
    //  a      b     not  and nand  or  nor  xor less
    {0.0f, 0.0f, 1, 0, 1, 0, 1, 0, 0},
    {1.0f, 1.0f, 0, 1, 0, 1, 0, 0, 0},
    {1.0f, 0.0f, 0, 0, 1, 1, 0, 1, 0},
    {0.0f, 1.0f, 1, 0, 1, 1, 0, 1, 1},
    {0.1f, 1.0f, 1, 0, 1, 1, 0, 1, 1},   // 0.1 is not true
    {0.1f, 0.0f, 1, 0, 1, 0, 1, 1, 0},   // nor below: xor true at exactly 0.1
    {0.1f, 0.1f, 1, 0, 1, 0, 1, 1, 0},
    {0.1f, 0.5f, 1, 0, 1, 1, 0, 1, 1},
    {0.05f, 0.2f, 1, 0, 1, 1, 0, 1, 1},
    {0.2f, 0.3f, 0, 1, 0, 1, 0, 0, 1},
    {0.0f, 0.05f, 1, 0, 1, 0, 1, 0, 1},
    {-5.0f, 0.11f, 1, 0, 1, 1, 0, 1, 1},
    {0.7f, 0.7f, 0, 1, 0, 1, 0, 0, 0},   // less: equal inputs
    {kNaN, 1.0f, 1, 0, 1, 1, 0, 1, 0},   // comparisons with NaN are false
    {0.5f, kNaN, 0, 0, 1, 1, 0, 1, 0},
};

float expected(const Row& r, int gate) {
  const float outs[] = {r.not_, r.and_, r.nand_, r.or_, r.nor_, r.xor_, r.less_};
  return outs[gate];
}

TEST(LogicGates, EveryGateInTickAndProcess) {
  const int n = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  for (int g = 0; g < 7; ++g) {
    const Gate& gate = kGates[g];
    SCOPED_TRACE(gate.name);
    t_module* m = gate.create("44100 1024 gate");
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_STREQ(m->type_id, gate.type_id);
    EXPECT_EQ(m->n_inputs, gate.inputs);
    EXPECT_EQ(m->n_outputs, 1);
    TestPorts ports(m, n);
    for (int i = 0; i < n; ++i) {
      ports.in(1)[i] = kRows[i].a;
      if (gate.inputs == 2)
        ports.in(2)[i] = kRows[i].b;
    }
    m->process(m, n);
    const std::vector<float> block = ports.out(1);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(block[i], expected(kRows[i], g)) << "process row " << i;
      ports.in(1)[0] = kRows[i].a;
      if (gate.inputs == 2)
        ports.in(2)[0] = kRows[i].b;
      m->tick(m);
      EXPECT_EQ(ports.out(1)[0], expected(kRows[i], g)) << "tick row " << i;
    }
    // No parameters, no state lines.
    m->save_flag = 1;
    std::ostringstream out;
    state_write_tree(m, out, "");
    EXPECT_EQ(out.str(), std::string(gate.type_id) + " gate version 1\n{\n}\n");
  }
}

// Runs of held inputs are compared once, to the same bits as frame by frame
// (tests/support/held_blocks.h: held blocks, changes early and late, inputs
// at audio rate, -0 against +0, a held NaN), and the run is declared.
TEST(LogicGates, HeldRunsGiveTheFramesOfOneFrameBlocks) {
  for (const Gate& gate : kGates) {
    SCOPED_TRACE(gate.name);
    held_blocks::expectHeldRunsAsFrameByFrame([&] { return gate.create("44100 1024 gate"); }, gate.inputs);
  }
}

// The toggle over a clock and reset sequence: (clock, reset) per sample and
// the output of the block slot and the per-sample slot.
TEST(Toggle, ClockAndResetSequences) {
  struct Step {
    float clock, reset;
    float process, tick;
  };
  std::vector<Step> steps;
  auto add = [&](int count, float clock, float reset, float process, float tick) {
    for (int i = 0; i < count; ++i)
      steps.push_back({clock, reset, process, tick});
  };
  add(3, 0.0f, 0.0f, 0, 0);
  add(1000, 1.0f, 0.0f, 1, 1);  // rises: on, and stays while high
  add(5, 0.0f, 0.0f, 1, 1);     // falls: nothing
  add(2, 0.1f, 0.0f, 1, 1);     // resting at 0.1 changes no flag
  add(10, 0.5f, 0.0f, 0, 0);    // rises again: off
  add(3, 0.0f, 0.0f, 0, 0);
  add(1, 1.0f, 0.0f, 1, 1);     // on
  add(2, 1.0f, 1.0f, 0, 0);     // reset rises while the clock stays high: off
  add(2, 0.0f, 1.0f, 0, 0);
  add(1, 1.0f, 1.0f, 1, 1);     // a clock edge while the reset is held: on
  add(2, 0.0f, 0.0f, 1, 0);     // the reset falls: only the per-sample slot clears
  add(1, 0.0f, 0.0f, 1, 0);
  add(1, 1.0f, 1.0f, 1, 1);     // reset and clock rise together: the clock acts after
  add(1, 0.0f, 0.0f, 1, 0);     //  (process: the reset clears, the clock sets)

  t_module* p = create_toggle("44100 1024 t");
  t_module* t = create_toggle("44100 1024 t");
  ASSERT_TRUE(p && t);
  RecordGuard gp(p), gt(t);
  EXPECT_STREQ(p->type_id, "toggle");
  const int n = static_cast<int>(steps.size());
  TestPorts pp(p, n), pt(t, 1);
  for (int i = 0; i < n; ++i) {
    pp.in(1)[i] = steps[i].clock;
    pp.in(2)[i] = steps[i].reset;
  }
  // The block slot in two blocks, to show its state carries over.
  p->process(p, 500);
  std::vector<float> first(pp.out(1).begin(), pp.out(1).begin() + 500);
  std::copy(pp.in(1).begin() + 500, pp.in(1).end(), pp.in(1).begin());
  std::copy(pp.in(2).begin() + 500, pp.in(2).end(), pp.in(2).begin());
  p->process(p, n - 500);
  for (int i = 0; i < n; ++i) {
    const float block_out = i < 500 ? first[i] : pp.out(1)[i - 500];
    ASSERT_EQ(block_out, steps[i].process) << "process sample " << i;
    pt.in(1)[0] = steps[i].clock;
    pt.in(2)[0] = steps[i].reset;
    t->tick(t);
    ASSERT_EQ(pt.out(1)[0], steps[i].tick) << "tick sample " << i;
  }
  t_message msg = test_message(MSG_POSITION_INT, 1, 1);
  EXPECT_EQ(t->set_value(t, &msg), 0);
}

// Creation lines: a garbage line still makes a gate (rate 44100, no name).
TEST(LogicGates, CreationLineFallbacks) {
  for (const char* line : {"", "garbage", "-1 1024 g", "44100 1024", static_cast<const char*>(nullptr)}) {
    t_module* m = create_xor(line);
    ASSERT_NE(m, nullptr) << (line ? line : "(null)");
    RecordGuard guard(m);
    EXPECT_EQ(reinterpret_cast<t_logic*>(m)->sample_rate, 44100.0f);
  }
}

}  // namespace
