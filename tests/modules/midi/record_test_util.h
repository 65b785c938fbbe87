// Test buffers for record-based modules: every port gets its own block, so
// that outputs can be read back (the graph's pool would give free outputs a
// shared scratch block).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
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

// A record run alone: a buffer of its own on every port, value messages of
// any kind, blocks through the process slot and frames through the tick
// slot, and get_value answers. Owns the record.
class RecordRig {
public:
  static constexpr int kBlock = 1024;

  explicit RecordRig(t_module* module) : m(module), guard(module), ports(module, kBlock) {}

  // A message of that kind (kind 1 carries v as an int); answers set_value's result.
  int set(int id, float v, int kind = MSG_POSITION_INT) {
    t_message msg{};
    msg.kind = kind;
    msg.id = id;
    if (kind == MSG_POSITION_INT)
      msg.value.i = static_cast<int>(v);
    else
      msg.value.f = v;
    return m->set_value(m, &msg);
  }
  // Holds input i at v over the block.
  void input(int i, float v) { std::fill(ports.in(i).begin(), ports.in(i).end(), v); }
  // frames of output 1 through the process slot, in blocks of at most kBlock.
  std::vector<float> run(int frames) {
    std::vector<float> y;
    while (frames > 0) {
      const int n = frames < kBlock ? frames : kBlock;
      m->process(m, n);
      y.insert(y.end(), ports.out(1).begin(), ports.out(1).begin() + n);
      frames -= n;
    }
    return y;
  }
  // frames of output 1 through the tick slot, one at a time.
  std::vector<float> ticks(int frames) {
    std::vector<float> y;
    for (int k = 0; k < frames; ++k) {
      m->tick(m);
      y.push_back(ports.out(1)[0]);
    }
    return y;
  }
  // The get_value answer for id, its value starting at -7 so that an answer
  // that leaves it shows; *result, when given, takes what the slot answers.
  t_message answer(int id, int* result = nullptr) {
    t_message out{};
    out.value.i = -7;
    const int r = m->get_value(m, id, &out);
    if (result)
      *result = r;
    return out;
  }
  int value_of(int id) { return answer(id).value.i; }

  t_module* m;
  RecordGuard guard;
  TestPorts ports;
};

// True when every sample is a finite number.
inline bool all_finite(const std::vector<float>& y) {
  return std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); });
}

// The record's state text, written as the engine writes it (save flag set).
inline std::string saved_state(t_module* m) {
  m->save_flag = 1;
  std::ostringstream out;
  state_write_tree(m, out, "");
  return out.str();
}

// Loads a block body ("key value" lines) under the record's own header, as
// the engine loads it (save flag set).
inline void load_block(t_module* m, const std::string& body) {
  m->save_flag = 1;
  std::istringstream in(std::string(m->type_id) + " " + m->name + " version 1\n{\n" + body + "\n}\n");
  state_read_tree(m, in, false);
}
