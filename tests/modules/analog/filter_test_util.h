// Running a filter record on test signals: its own buffer for every port,
// blocks of up to 1024 frames, outputs collected.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/state_text.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/test_messages.h"

namespace filter_test {

// Output 1 of m for the signal on input 1; inputs 2.. hold the given
// constants on every frame (constants beyond the module's inputs are
// dropped).
inline std::vector<float> run(t_module* m, const std::vector<float>& signal,
                              const std::vector<float>& constants = {}) {
  TestPorts ports(m, 1024);
  std::vector<float> heard;
  for (size_t start = 0; start < signal.size(); start += 1024) {
    const int n = static_cast<int>(std::min<size_t>(1024, signal.size() - start));
    std::copy(signal.begin() + start, signal.begin() + start + n, ports.in(1).begin());
    for (size_t k = 0; k < constants.size() && static_cast<int>(k) + 2 <= m->n_inputs; ++k)
      std::fill(ports.in(static_cast<int>(k) + 2).begin(), ports.in(static_cast<int>(k) + 2).end(),
                constants[k]);
    m->process(m, n);
    heard.insert(heard.end(), ports.out(1).begin(), ports.out(1).begin() + n);
  }
  return heard;
}

// The same through the tick slot, one sample at a time.
inline std::vector<float> run_ticks(t_module* m, const std::vector<float>& signal,
                                    const std::vector<float>& constants = {}) {
  TestPorts ports(m, 1);
  std::vector<float> heard;
  for (float x : signal) {
    ports.in(1)[0] = x;
    for (size_t k = 0; k < constants.size() && static_cast<int>(k) + 2 <= m->n_inputs; ++k)
      ports.in(static_cast<int>(k) + 2)[0] = constants[k];
    m->tick(m);
    heard.push_back(ports.out(1)[0]);
  }
  return heard;
}

// A repeatable white noise in [-1, 1).
inline std::vector<float> noise_signal(int n, unsigned seed = 11) {
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 9) / 8388608.0f - 1.0f;
  }
  return v;
}

inline std::vector<float> impulse(int n, int at = 0) {
  std::vector<float> v(static_cast<size_t>(n), 0.0f);
  v[static_cast<size_t>(at)] = 1.0f;
  return v;
}

inline int send(t_module* m, int kind, int id, float value) {
  t_message msg = test_message(kind, id, value);
  return m->set_value(m, &msg);
}

// get_value's answer: result, and the value as an int.
struct Answer {
  int result;
  int value;
  int kind;
  int id;
};
inline Answer ask(t_module* m, int id, int preset = -99) {
  t_message out{};
  out.value.i = preset;
  const int result = m->get_value(m, id, &out);
  return {result, out.value.i, out.kind, out.id};
}

// The module's state block body as save writes it (no header).
inline std::string saved_body(t_module* m) {
  std::ostringstream out;
  m->save(m, out, "  ");
  return out.str();
}

// Loads a block body ("... }") through the load slot.
inline void load_body(t_module* m, const std::string& body) {
  std::istringstream in(body + "\n}\n");
  m->load(m, in);
}

}  // namespace filter_test
