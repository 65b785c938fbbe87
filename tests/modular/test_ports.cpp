#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "module_fixtures.h"

namespace {

// Ports of the net that a port belongs to, walked from its first node.
std::vector<t_port*> net_of(const t_port* port) {
  std::vector<t_port*> ports;
  for (t_net_node* node = port->net; node; node = node->next)
    ports.push_back(node->port);
  return ports;
}

// Modules kept as one sibling chain so one module_free_tree frees them all.
class Graph : public ::testing::Test {
protected:
  t_module* add(const char* name, int n_in, int n_out) {
    t_module* m = make_module(name, n_in, n_out);
    if (last)
      last->next_sibling = m;
    else
      first = m;
    last = m;
    return m;
  }
  // A polyphonic module: master plus copies enslaved in order.
  t_module* add_poly(const char* name, int copies, int n_in, int n_out) {
    t_module* master = add(name, n_in, n_out);
    for (int v = 1; v <= copies; ++v)
      enslave(master, add((std::string(name) + "_" + std::to_string(v + 1)).c_str(), n_in, n_out));
    return master;
  }
  void SetUp() override { module_diagnostic_clear(); }
  void TearDown() override { module_free_tree(first); }

  t_module* first = nullptr;
  t_module* last = nullptr;
};

TEST_F(Graph, FanOutMakesOneNet) {
  t_module* a = add("a", 0, 1);
  t_module* b[3] = {add("b1", 1, 0), add("b2", 2, 0), add("b3", 1, 0)};
  for (t_module* m : b)
    ASSERT_EQ(wire_connect(a, 1, m, 1), 1);

  t_port* out = a->outputs[0];
  EXPECT_EQ(out->kind, PORT_OUTPUT_JOINED);
  const std::vector<t_port*> expected = {out, b[0]->inputs[0], b[1]->inputs[0], b[2]->inputs[0]};
  EXPECT_EQ(net_of(out), expected);
  for (t_module* m : b) {
    EXPECT_EQ(m->inputs[0]->kind, PORT_INPUT_JOINED);
    EXPECT_EQ(m->inputs[0]->net, out->net);
    EXPECT_TRUE(module_input_is_connected(m, 1));
  }
  EXPECT_TRUE(module_output_connected(a, 1));
  EXPECT_FALSE(module_input_is_connected(b[1], 2));
}

TEST_F(Graph, SecondDriverIsRefusedAndNothingChanges) {
  t_module* a = add("a", 0, 1);
  t_module* b = add("b", 1, 0);
  t_module* c = add("c", 1, 1);
  t_module* d = add("d", 1, 0);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  ASSERT_EQ(wire_connect(c, 1, d, 1), 1);
  const std::vector<t_port*> net_a = net_of(a->outputs[0]);

  // c's output is joined already, a fresh module's output is free: both refused.
  t_module* e = add("e", 0, 1);
  EXPECT_EQ(wire_connect(c, 1, b, 1), -1);
  EXPECT_EQ(wire_connect(e, 1, b, 1), -1);
  EXPECT_EQ(net_of(a->outputs[0]), net_a);
  EXPECT_EQ(net_of(c->outputs[0]), (std::vector<t_port*>{c->outputs[0], d->inputs[0]}));
  EXPECT_EQ(b->inputs[0]->net, a->outputs[0]->net);
  EXPECT_EQ(e->outputs[0]->kind, PORT_OUTPUT_FREE);
  EXPECT_EQ(e->outputs[0]->net->next, nullptr);
  // A refused join tells only the trace hook.
  EXPECT_STREQ(module_diagnostic_text(), "");
}

TEST_F(Graph, PortNumberFailures) {
  t_module* osc = add("osc", 0, 1);
  t_module* filter = add("filter", 2, 1);
  const struct {
    int i, j;
    const char* text;
  } cases[] = {
      {2, 1, "can't connect osc output 2 to filter input 1\nosc has only 1 output\n"},
      {0, 1, "can't connect osc output 0 to filter input 1\nosc has only 1 output\n"},
      {-3, 1, "can't connect osc output -3 to filter input 1\nosc has only 1 output\n"},
      {1, 3, "can't connect osc output 1 to filter input 3\nfilter has only 2 input\n"},
      {1, 0, "can't connect osc output 1 to filter input 0\nfilter has only 2 input\n"},
      {5, 9, "can't connect osc output 5 to filter input 9\nosc has only 1 output\n"},
  };
  for (const auto& c : cases) {
    module_diagnostic_clear();
    EXPECT_EQ(wire_connect(osc, c.i, filter, c.j), -1) << c.i << " " << c.j;
    EXPECT_STREQ(module_diagnostic_text(), c.text);
    EXPECT_EQ(module_connect(osc, c.i, filter, c.j), -1);
  }
  EXPECT_EQ(osc->outputs[0]->kind, PORT_OUTPUT_FREE);
  EXPECT_EQ(wire_connect(nullptr, 1, filter, 1), -1);
  EXPECT_EQ(wire_connect(osc, 1, nullptr, 1), -1);
}

TEST_F(Graph, LongNamesAreCutToTheBuffer) {
  const std::string name(300, 'x');
  t_module* a = add(name.c_str(), 0, 1);
  t_module* b = add("b", 1, 0);
  EXPECT_EQ(wire_connect(a, 2, b, 1), -1);
  const std::string text = module_diagnostic_text();
  EXPECT_EQ(text.size(), static_cast<size_t>(MODULE_DIAGNOSTIC_SIZE - 1));
  EXPECT_EQ(text, ("can't connect " + name).substr(0, MODULE_DIAGNOSTIC_SIZE - 1));
}

TEST_F(Graph, VoiceByVoiceWithDifferentPolyphony) {
  // Copies are listed newest first; pairs are taken from the list heads.
  t_module* a = add_poly("a", 4, 0, 1);
  t_module* b = add_poly("b", 3, 1, 0);
  EXPECT_EQ(module_connect(a, 1, b, 1), -1);
  EXPECT_STREQ(module_diagnostic_text(),
               "Module connection failed: polyphony of source differs from destination.\n");
  EXPECT_EQ(b->inputs[0]->net, a->outputs[0]->net);
  for (int k = 0; k < 3; ++k) {
    t_module* source = module_voice(a, 4 - k);
    t_module* target = module_voice(b, 3 - k);
    EXPECT_EQ(target->inputs[0]->net, source->outputs[0]->net) << k;
  }
  EXPECT_EQ(module_voice(a, 1)->outputs[0]->kind, PORT_OUTPUT_FREE);
}

TEST_F(Graph, VoiceByVoiceWithEqualPolyphony) {
  t_module* a = add_poly("a", 3, 0, 1);
  t_module* b = add_poly("b", 3, 1, 0);
  EXPECT_EQ(module_connect(a, 1, b, 1), 1);
  for (int v = 0; v <= 3; ++v)
    EXPECT_EQ(module_voice(b, v)->inputs[0]->net, module_voice(a, v)->outputs[0]->net) << v;
  // Polyphonic source into a mono module: only the masters are wired.
  t_module* mono = add("mono", 1, 0);
  EXPECT_EQ(module_connect(a, 1, mono, 1), 1);
  EXPECT_EQ(net_of(a->outputs[0]).size(), 3u);
}

TEST_F(Graph, MonoSourceDrivesEveryVoice) {
  t_module* lfo = add("lfo", 0, 1);
  t_module* voice = add_poly("voice", 4, 2, 0);
  EXPECT_EQ(module_connect(lfo, 1, voice, 2), 1);
  EXPECT_EQ(net_of(lfo->outputs[0]).size(), 6u);
  for (int v = 0; v <= 4; ++v)
    EXPECT_EQ(module_voice(voice, v)->inputs[1]->kind, PORT_INPUT_JOINED) << v;
}

TEST_F(Graph, FanRoutinesVisitVoicesOldestFirst) {
  t_module* lfo = add("lfo", 0, 7);
  t_module* voice = add_poly("voice", 3, 3, 1);
  // Outputs 1, 3, 5, 7 to input 3 of the master and of voices 1..3.
  EXPECT_EQ(wire_connect_mono_to_poly(lfo, 1, 2, voice, 3), 1);
  for (int v = 0; v <= 3; ++v)
    EXPECT_EQ(module_voice(voice, v)->inputs[2]->net, lfo->outputs[2 * v]->net) << v;
  for (int o : {2, 4, 6})
    EXPECT_FALSE(module_output_connected(lfo, o));

  t_module* mix = add("mix", 8, 0);
  // Master to input 2, voices 1..3 to inputs 4, 6, 8.
  EXPECT_EQ(wire_connect_poly_to_mono(voice, 1, mix, 2, 2), 1);
  for (int v = 0; v <= 3; ++v)
    EXPECT_EQ(mix->inputs[1 + 2 * v]->net, module_voice(voice, v)->outputs[0]->net) << v;

  // Running past the inputs stops at the first failure with its result.
  t_module* small = add("small", 3, 0);
  EXPECT_EQ(wire_connect_poly_to_mono(voice, 1, small, 1, 1), -1);
  EXPECT_STREQ(module_diagnostic_text(),
               "can't connect voice_4 output 1 to small input 4\nsmall has only 3 input\n");
  EXPECT_EQ(small->inputs[2]->net, module_voice(voice, 2)->outputs[0]->net);
}

TEST_F(Graph, AccessorsRefuseBadNumbers) {
  t_module* m = add("m", 2, 1);
  for (int i : {0, -1, 3}) {
    EXPECT_EQ(module_input_buffer(m, i), nullptr);
    EXPECT_EQ(module_input_events(m, i), nullptr);
    EXPECT_FALSE(module_input_is_connected(m, i));
  }
  for (int i : {0, 2}) {
    EXPECT_EQ(module_output_buffer(m, i), nullptr);
    EXPECT_EQ(module_output_events(m, i), nullptr);
    EXPECT_FALSE(module_output_connected(m, i));
  }
  EXPECT_EQ(module_input_buffer(nullptr, 1), nullptr);
  EXPECT_EQ(module_output_buffer(nullptr, 1), nullptr);
  EXPECT_EQ(module_input_events(nullptr, 1), nullptr);
  EXPECT_FALSE(module_output_connected(nullptr, 1));
  EXPECT_FALSE(port_is_connected(nullptr));
  EXPECT_EQ(port_buffer_data(nullptr), nullptr);
  EXPECT_EQ(port_events(nullptr), nullptr);
  // Unbound ports have no buffer yet.
  EXPECT_EQ(module_input_buffer(m, 1), nullptr);
  EXPECT_EQ(port_buffer_data(m->inputs[0]), nullptr);
  module_mark_input(m, 5);
  module_mark_input(nullptr, 1);
  module_mark_output(m, 1);
  EXPECT_EQ(m->outputs[0]->is_event, 1);
  EXPECT_EQ(m->inputs[0]->is_event, 0);
}

TEST_F(Graph, ResizePorts) {
  t_module* m = add("m", 1, 1);
  module_resize_ports(m, 3, 0);
  EXPECT_EQ(m->n_inputs, 3);
  EXPECT_EQ(m->n_outputs, 0);
  EXPECT_EQ(m->outputs, nullptr);
  ASSERT_NE(m->inputs, nullptr);
  EXPECT_EQ(m->inputs[2]->index, 3);
  EXPECT_EQ(m->inputs[2]->owner, m);
  EXPECT_EQ(m->inputs[2]->kind, PORT_INPUT_FREE);
  module_resize_ports(nullptr, 1, 1);
}

} // namespace
