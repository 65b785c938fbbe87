// Test buffers for record-based modules: every port gets its own block, so
// that outputs can be read back (the graph's pool would give free outputs a
// shared scratch block).
#pragma once

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "modular/module.h"
#include "modular/module_tree.h"
#include "plugin/midi_event_list.h"
#include "plugin/module_queues.h"

struct TestPorts {
  std::vector<std::vector<float>> blocks; // inputs first, then outputs
  std::vector<std::unique_ptr<MidiEventList>> lists;
  std::vector<t_signal_buffer> nets;

  TestPorts(t_module* m, int frames) {
    const int n = m->n_inputs + m->n_outputs;
    blocks.assign(n, std::vector<float>(frames, 0.0f));
    nets.resize(n);
    std::free(m->buffers);
    m->buffers = static_cast<t_buffer_entry*>(std::calloc(n > 0 ? n : 1, sizeof(t_buffer_entry)));
    for (int k = 0; k < n; ++k) {
      m->buffers[k].data = blocks[k].data();
      lists.emplace_back(new MidiEventList());
      nets[k].data = blocks[k].data();
      nets[k].events = lists.back().get();
      t_port* port = k < m->n_inputs ? m->inputs[k] : m->outputs[k - m->n_inputs];
      port->buffer = &nets[k];
    }
    inputs = m->n_inputs;
  }
  std::vector<float>& in(int i) { return blocks[i - 1]; }
  std::vector<float>& out(int i) { return blocks[inputs + i - 1]; }
  MidiEventList& inEvents(int i) { return *lists[i - 1]; }
  MidiEventList& outEvents(int i) { return *lists[inputs + i - 1]; }

  int inputs;
};

// Frees a record on scope exit.
struct RecordGuard {
  t_module* m;
  explicit RecordGuard(t_module* module) : m(module) {}
  ~RecordGuard() { module_free_tree(m); }
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;
};

// A kind-1 message with an integer value through the set-value slot.
inline int set_int(t_module* m, int id, int value) {
  t_message msg{};
  msg.kind = MSG_POSITION_INT;
  msg.id = id;
  msg.value.i = value;
  return m->set_value(m, &msg);
}

// A plain float value message through the set-value slot.
inline int set_float(t_module* m, int id, float value) {
  t_message msg{};
  msg.kind = MSG_VALUE;
  msg.id = id;
  msg.value.f = value;
  return m->set_value(m, &msg);
}

// The notices a writer took in this block: (id, value) in order.
inline std::vector<std::pair<int, float>> posted(const BufferedGuiQueueWriter& w) {
  std::vector<std::pair<int, float>> v;
  for (uint32_t k = 0; k < w.count; ++k)
    v.push_back({w.entries[k].id, w.entries[k].value});
  return v;
}
