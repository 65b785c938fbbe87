#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "module_fixtures.h"
#include "tests/support/comma_locale.h"

namespace {

TEST(ModuleRecord, FreshRecordDefaults) {
  // module_init must set every field, whatever the memory held before.
  TestModule* record = static_cast<TestModule*>(std::malloc(sizeof(TestModule)));
  std::memset(record, 0xAB, sizeof *record);
  t_module* m = &record->module;
  module_init(m, 2, 3);
  record->id = 7;

  EXPECT_EQ(m->version, 1);
  EXPECT_EQ(m->state_version, 1);
  EXPECT_EQ(m->load_filter, 1);
  EXPECT_EQ(m->slot_number, 0);
  EXPECT_EQ(m->save_flag, 0);
  EXPECT_EQ(m->flag2, 0);
  EXPECT_EQ(m->keep_state, 0);
  EXPECT_EQ(m->mark, 0);
  EXPECT_EQ(m->buffers, nullptr);
  EXPECT_EQ(m->type_id, nullptr);
  EXPECT_EQ(m->name, nullptr);
  EXPECT_EQ(m->first_child, nullptr);
  EXPECT_EQ(m->next_sibling, nullptr);
  EXPECT_EQ(m->parent, nullptr);
  EXPECT_EQ(m->slaves, nullptr);
  EXPECT_EQ(m->former_slaves, nullptr);
  EXPECT_EQ(m->master, nullptr);
  EXPECT_EQ(m->gui_writer, nullptr);
  EXPECT_EQ(m->time_saver, nullptr);
  EXPECT_EQ(m->tick, nullptr);
  EXPECT_EQ(m->process, nullptr);
  EXPECT_EQ(m->process2, nullptr);
  ASSERT_NE(m->parameters, nullptr);
  EXPECT_EQ(m->parameters->first, nullptr);
  EXPECT_EQ(m->parameters->last, nullptr);
  EXPECT_EQ(m->parameters->count, 0);

  // Default answers of the slots.
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 0);
  EXPECT_EQ(m->control(m, CTRL_POINTER, nullptr), 0);
  EXPECT_EQ(m->get_midi_channel(m), 0);
  EXPECT_EQ(m->set_midi_channel(m, 5), 1);
  std::ostringstream out;
  std::istringstream in("x");
  EXPECT_EQ(m->table_get(m, out, "", 1), 0);
  EXPECT_EQ(m->table_set(m, in, 1), 0);
  EXPECT_TRUE(out.str().empty());
  m->start(m);
  m->stop(m);
  m->reset(m);
  m->set_sample_rate(m, 48000);
  m->changed(m, 1, 2);

  // Ports: inputs free (kind 2), outputs free (kind 3), 1-based, own nets.
  ASSERT_EQ(m->n_inputs, 2);
  ASSERT_EQ(m->n_outputs, 3);
  for (int k = 0; k < 2; ++k) {
    const t_port* p = m->inputs[k];
    EXPECT_EQ(p->owner, m);
    EXPECT_EQ(p->kind, PORT_INPUT_FREE);
    EXPECT_EQ(p->index, k + 1);
    EXPECT_EQ(p->buffer, nullptr);
    EXPECT_EQ(p->is_event, 0);
    ASSERT_NE(p->net, nullptr);
    EXPECT_EQ(p->net->port, p);
    EXPECT_EQ(p->net->next, nullptr);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m->outputs[k]->kind, PORT_OUTPUT_FREE);
    EXPECT_EQ(m->outputs[k]->index, k + 1);
  }
  EXPECT_EQ(record->id, 7);
  module_free_tree(m);
}

TEST(ModuleRecord, NoPortsMeansNullArrays) {
  t_module* m = make_module("m", 0, 0);
  EXPECT_EQ(m->inputs, nullptr);
  EXPECT_EQ(m->outputs, nullptr);
  module_free_tree(m);
  m = make_module("neg", -3, -1);
  EXPECT_EQ(m->n_inputs, 0);
  EXPECT_EQ(m->n_outputs, 0);
  module_free_tree(m);
}

TEST(ModuleRecord, ControlKindNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "midi_in"},       {1, "midi_out"},          {6, "poly_cpu_time_saver"},
      {7, "cpu_time_saver"}, {12, "can_stop_voice"},   {16, "module_proxy_declaration"},
      {17, "pointer"},       {19, "data_buffer"}};
  for (const auto& c : cases)
    EXPECT_STREQ(module_control_kind_name(c.first), c.second) << c.first;
  for (int k = 0; k < CTRL_KIND_COUNT; ++k)
    EXPECT_NE(module_control_kind_name(k), nullptr);
  EXPECT_EQ(module_control_kind_name(-1), nullptr);
  EXPECT_EQ(module_control_kind_name(20), nullptr);
}

TEST(Container, FromCreationLine) {
  t_module* c = create_container_from_line("44100 1024 2 1 sometype somename");
  ASSERT_NE(c, nullptr);
  TreeGuard guard(c);
  EXPECT_EQ(c->n_inputs, 2);
  EXPECT_EQ(c->n_outputs, 1);
  EXPECT_STREQ(c->type_id, "sometype");
  EXPECT_STREQ(c->name, "somename");
  EXPECT_EQ(c->tick, &container_tick);
  EXPECT_EQ(c->process, nullptr);
  EXPECT_EQ(c->inputs[1]->kind, PORT_INPUT_FREE);
  EXPECT_EQ(c->outputs[0]->kind, PORT_OUTPUT_FREE);
  // The pointer-sized field behind the record is null.
  void* extra;
  std::memcpy(&extra, reinterpret_cast<char*>(c) + sizeof(t_module), sizeof extra);
  EXPECT_EQ(extra, nullptr);
}

TEST(Container, FromText) {
  struct Case {
    const char* text;
    int inputs, outputs;
    const char* name;
  } cases[] = {
      {"3 0 mixer", 3, 0, "mixer"},
      {"", 0, 0, ""},
      {"2", 2, 0, ""},
  };
  for (const Case& k : cases) {
    t_module* c = create_container(k.text);
    ASSERT_NE(c, nullptr) << k.text;
    EXPECT_EQ(c->n_inputs, k.inputs) << k.text;
    EXPECT_EQ(c->n_outputs, k.outputs) << k.text;
    EXPECT_STREQ(c->name, k.name) << k.text;
    EXPECT_EQ(c->type_id, nullptr) << k.text;
    module_free_tree(c);
  }
}

TEST(Container, LongWordsAreCutAt63Characters) {
  const std::string name(100, 'n');
  const std::string line = "44100 1024 0 0 main_synth " + name;
  t_module* c = create_container_from_line(line.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->name), std::string(63, 'n'));
  module_free_tree(c);
}

TEST(Container, CreationLineIgnoresTheLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new kvf_test::CommaDecimal));
  t_module* c = create_container_from_line("44100.5 1024 2 1 t n");
  std::locale::global(previous);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->n_inputs, 2);
  EXPECT_EQ(c->n_outputs, 1);
  EXPECT_STREQ(c->name, "n");
  module_free_tree(c);
}

std::vector<int> g_ticks;
void record_tick(t_module* m) { g_ticks.push_back(module_id(m)); }

TEST(Container, TickRunsLeavesDepthFirst) {
  t_module* root = create_container("0 0 root");
  t_module* a = make_module("a", 0, 0, 1);
  t_module* g = create_container("0 0 g");
  t_module* b = make_module("b", 0, 0, 2);
  t_module* c = make_module("c", 0, 0, 3);
  t_module* d = make_module("d", 0, 0, 4);
  for (t_module* m : {a, b, c, d})
    m->tick = record_tick;
  add_child(root, a);
  add_child(root, g);
  add_child(g, b);
  add_child(g, c);
  add_child(root, d);
  TreeGuard guard(root);
  g_ticks.clear();
  root->tick(root);
  EXPECT_EQ(g_ticks, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Voices, ByNumberInOrderOfEnslaving) {
  t_module* master = make_module("m", 0, 1);
  t_module* a = make_module("a", 0, 1);
  t_module* b = make_module("b", 0, 1);
  enslave(master, a);
  enslave(master, b);
  EXPECT_EQ(module_voice(master, 0), master);
  EXPECT_EQ(module_voice(master, 1), a);
  EXPECT_EQ(module_voice(master, 2), b);
  EXPECT_EQ(module_voice(master, 3), nullptr);
  EXPECT_EQ(module_voice(master, -1), nullptr);
  EXPECT_EQ(module_voice(nullptr, 0), nullptr);
  EXPECT_EQ(module_voice(nullptr, 1), nullptr);
  EXPECT_EQ(module_voice(a, 1), nullptr);

  detach_slaves(master);
  EXPECT_EQ(master->slaves, nullptr);
  EXPECT_EQ(module_voice(master, 1), a);
  EXPECT_EQ(module_voice(master, 2), b);
  EXPECT_EQ(module_voice(master, 3), nullptr);

  a->next_sibling = b;
  master->next_sibling = a;
  module_free_tree(master);
}

class PathLookup : public ::testing::Test {
protected:
  void SetUp() override {
    root = create_container("0 0 ls");
    osc = make_module("osc", 0, 1);
    group = create_container("0 0 group");
    inner = make_module("inner", 1, 1);
    prefixed = make_module("_0123abcd_ef01_2345_6789_abcdef012345voice", 1, 1);
    add_child(root, osc);
    add_child(root, group);
    add_child(group, inner);
    add_child(root, prefixed);
  }
  void TearDown() override { module_free_tree(root); }
  t_module* find(std::vector<std::string> path) { return module_find_by_path(path, root); }

  t_module *root, *osc, *group, *inner, *prefixed;
};

TEST_F(PathLookup, Paths) {
  EXPECT_EQ(find({"ls"}), root);
  EXPECT_EQ(find({"ls", "osc"}), osc);
  EXPECT_EQ(find({"osc"}), osc);
  EXPECT_EQ(find({"ls", "group", "inner"}), inner);
  EXPECT_EQ(find({"group", "inner"}), inner);
  EXPECT_EQ(find({"voice"}), prefixed);
  // Ends at a container.
  EXPECT_EQ(find({"ls", "group"}), nullptr);
  EXPECT_EQ(find({"group"}), nullptr);
  // Unknown names, a path below a leaf, an empty path, no root.
  EXPECT_EQ(find({"ls", "missing"}), nullptr);
  EXPECT_EQ(find({"osc", "deeper"}), nullptr);
  EXPECT_EQ(find({"inner"}), nullptr);
  EXPECT_EQ(find({}), nullptr);
  const std::vector<std::string> path = {"osc"};
  EXPECT_EQ(module_find_by_path(path, nullptr), nullptr);
}

TEST_F(PathLookup, FindChildComparesBytes) {
  EXPECT_EQ(module_find_child(root, "osc"), osc);
  EXPECT_EQ(module_find_child(root, "group"), group);
  EXPECT_EQ(module_find_child(root, "inner"), nullptr);
  EXPECT_EQ(module_find_child(root, "voice"), nullptr);
  EXPECT_EQ(module_find_child(root, nullptr), nullptr);
  EXPECT_EQ(module_find_child(nullptr, "osc"), nullptr);
  EXPECT_EQ(module_find_child(osc, "x"), nullptr);
}

// --- Freeing -------------------------------------------------------------

std::vector<int> g_freed;
bool g_record_was_emptied = true;

void record_free(t_module* m) {
  g_freed.push_back(module_id(m));
  // By the time free runs, the framework parts of the record are gone.
  if (m->inputs || m->outputs || m->name || m->type_id || m->parameters || m->slaves ||
      m->former_slaves || m->buffers)
    g_record_was_emptied = false;
}

// The documented order, written as the recursion it describes: following
// siblings first, then the children, then the module itself.
void expected_free_order(const t_module* m, std::vector<int>& order) {
  if (!m)
    return;
  expected_free_order(m->next_sibling, order);
  expected_free_order(m->first_child, order);
  order.push_back(module_id(m));
}

t_module* tracked(int id, int n_in = 1, int n_out = 1) {
  t_module* m = make_module(("m" + std::to_string(id)).c_str(), n_in, n_out, id);
  m->free = record_free;
  m->type_id = strdup("test");
  return m;
}

TEST(FreeTree, OrderMatchesTheRecursiveDefinition) {
  // A tree of several levels with siblings, voice copies and wires.
  int next_id = 1;
  t_module* root = tracked(next_id++);
  std::vector<t_module*> all{root};
  // Deterministic shape: node k gets (7k + 2) % 4 children while ids last.
  for (size_t k = 0; k < all.size() && next_id <= 60; ++k) {
    const int children = static_cast<int>((k * 7 + 2) % 4);
    for (int c = 0; c < children && next_id <= 60; ++c) {
      t_module* child = tracked(next_id++);
      add_child(all[k], child);
      all.push_back(child);
    }
  }
  ASSERT_EQ(all.size(), 60u);
  // Two siblings of the root come along; a voice list and some nets too.
  t_module* s1 = tracked(next_id++);
  t_module* s2 = tracked(next_id++);
  root->next_sibling = s1;
  s1->next_sibling = s2;
  enslave(all[1], all[2]);
  enslave(all[1], all[3]);
  detach_slaves(all[1]);
  enslave(all[1], all[4]);
  wire_connect(all[5], 1, all[6], 1);
  wire_connect(all[5], 1, all[7], 1);
  wire_connect(s2, 1, all[8], 1);

  std::vector<int> expected;
  expected_free_order(root, expected);
  ASSERT_EQ(expected.size(), all.size() + 2);

  g_freed.clear();
  g_record_was_emptied = true;
  module_free_tree(root);
  EXPECT_EQ(g_freed, expected);
  EXPECT_TRUE(g_record_was_emptied);
}

TEST(FreeTree, ThousandsOfSiblingsAndDeepChains) {
  const int n = 20000;
  // Wide: a container with n children, each wired to the next.
  t_module* root = tracked(0, 0, 0);
  std::vector<t_module*> children;
  for (int k = 1; k <= n; ++k) {
    children.push_back(tracked(k));
    add_child(root, children.back());
  }
  for (int k = 0; k + 1 < n; ++k)
    ASSERT_EQ(wire_connect(children[k], 1, children[k + 1], 1), 1);
  g_freed.clear();
  module_free_tree(root);
  ASSERT_EQ(g_freed.size(), static_cast<size_t>(n + 1));
  for (int k = 0; k < n; ++k)
    ASSERT_EQ(g_freed[k], n - k);
  EXPECT_EQ(g_freed[n], 0);

  // Deep: every module the only child of the previous one.
  t_module* top = tracked(1);
  t_module* m = top;
  for (int k = 2; k <= n; ++k) {
    t_module* child = tracked(k);
    add_child(m, child);
    m = child;
  }
  g_freed.clear();
  module_free_tree(top);
  ASSERT_EQ(g_freed.size(), static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    ASSERT_EQ(g_freed[k], n - k);
}

TEST(FreeTree, ContainerPortsAndNetsAreReleased) {
  // Leak checks of the sanitizer build watch this one: container ports free,
  // driven by a leaf, and driving leaves.
  t_module* root = create_container_from_line("44100 1024 2 2 main_synth root");
  t_module* a = make_module("a", 1, 1);
  t_module* b = make_module("b", 1, 1);
  add_child(root, a);
  add_child(root, b);
  ASSERT_EQ(wire_connect(a, 1, root, 1), 1);
  ASSERT_EQ(wire_connect(root, 1, b, 1), 1);
  ASSERT_EQ(wire_connect(root, 1, a, 1), 1);
  module_free_tree(root);
  module_free_tree(nullptr);
}

} // namespace
