// Switches, selectors, the mixer and passthrough: the record-based routing
// modules.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/mixer_modules.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

constexpr float kGuard = 1e-22f;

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
  EXPECT_EQ(ports.out(1), std::vector<float>(4, kGuard));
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

}  // namespace
