// Runs a delay module over whole signals: every input a vector, every output
// collected, in blocks of at most 1024 frames through its process slot (or
// frame by frame through its tick slot), with a writer that keeps what the
// module reports to the editor.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module.h"
#include "modular/state_text.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace delay_test {

struct Posts : KvfGuiQueueWriter {
  std::vector<std::pair<int, int>> posts; // id, value
  void write(t_message* m) override {
    posts.push_back({m->id, m->kind == MSG_POSITION_INT ? m->value.i : static_cast<int>(m->value.f)});
  }
  std::vector<int> ids() const {
    std::vector<int> out;
    for (const auto& p : posts)
      out.push_back(p.first);
    return out;
  }
};

class Rig {
public:
  explicit Rig(t_module* m) : rig(m) {
    m->gui_writer = &gui;
    m->save_flag = 1;
    m->slot_number = 9;
  }

  // inputs[k] feeds input k + 1 (all the same length); the outputs of the
  // frames run, one vector per output.
  std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& inputs, bool tick = false) {
    const size_t frames = inputs.empty() ? 0 : inputs[0].size();
    std::vector<std::vector<float>> out(static_cast<size_t>(rig.module->n_outputs), std::vector<float>(frames));
    for (size_t at = 0; at < frames;) {
      const size_t n = tick ? 1 : std::min<size_t>(1024, frames - at);
      for (size_t k = 0; k < inputs.size(); ++k)
        std::copy(inputs[k].begin() + static_cast<long>(at), inputs[k].begin() + static_cast<long>(at + n),
                  rig.in(static_cast<int>(k) + 1));
      if (tick)
        rig.module->tick(rig.module);
      else
        rig.run(static_cast<int>(n));
      for (size_t k = 0; k < out.size(); ++k)
        std::copy(rig.out(static_cast<int>(k) + 1), rig.out(static_cast<int>(k) + 1) + n,
                  out[k].begin() + static_cast<long>(at));
      at += n;
    }
    return out;
  }

  // One input's output (the module's first output).
  std::vector<float> mono(const std::vector<float>& in) { return run({in})[0]; }

  int set(int id, float position, int kind = MSG_POSITION_INT) {
    t_message m = test_message(kind, id, position);
    return rig.module->set_value(rig.module, &m);
  }
  int get(int id) {
    t_message m{};
    m.value.i = -77;
    rig.module->get_value(rig.module, id, &m);
    return m.value.i;
  }
  std::string save() {
    std::ostringstream out;
    rig.module->save(rig.module, out, "  ");
    return out.str();
  }
  void load(const std::string& body) {
    std::istringstream in(body);
    rig.module->load(rig.module, in);
  }

  t_module* module() const { return rig.module; }

  Posts gui;
  ModuleRig rig;
};

inline std::vector<float> impulse(size_t frames, size_t at = 0, float height = 1.0f) {
  std::vector<float> v(frames, 0.0f);
  if (at < frames)
    v[at] = height;
  return v;
}

// Frames whose magnitude exceeds floor, with their values.
inline std::vector<std::pair<size_t, float>> peaks(const std::vector<float>& v, float floor = 1e-6f) {
  std::vector<std::pair<size_t, float>> out;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] > floor || v[i] < -floor)
      out.push_back({i, v[i]});
  return out;
}

}  // namespace delay_test
