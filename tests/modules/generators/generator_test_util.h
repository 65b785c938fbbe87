// Shared pieces of the generator tests: value messages and state texts of a
// record, and runs over whole input signals in blocks of a chosen size, so
// that tests can compare what different host block sizes give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/test_messages.h"

namespace generators_test {

// A value message of that kind through the set-value slot, which answers 0.
inline void send(t_module* m, int id, float value, int kind = MSG_POSITION_INT) {
  t_message msg = test_message(kind, id, value);
  EXPECT_EQ(m->set_value(m, &msg), 0);
}

// The value get_value answers for id, which must be one the module answers.
inline int get(t_module* m, int id) {
  t_message out{};
  EXPECT_EQ(m->get_value(m, id, &out), 0) << id;
  EXPECT_EQ(out.kind, MSG_POSITION_INT);
  EXPECT_EQ(out.id, id);
  return out.value.i;
}

inline std::string saved(t_module* m, const char* indent = "  ") {
  std::ostringstream out;
  m->save(m, out, indent);
  return out.str();
}

inline void load(t_module* m, const std::string& text) {
  std::istringstream in(text);
  m->load(m, in);
}

// inputs[k] feeds input k + 1 (missing or empty inputs stay silent); answers every
// output's whole signal, output 1 first.
inline std::vector<std::vector<float>> run_in_blocks(t_module* m,
                                                     const std::vector<std::vector<float>>& inputs,
                                                     int total, int block) {
  TestPorts ports(m, 1024);
  std::vector<std::vector<float>> outputs(static_cast<size_t>(m->n_outputs));
  for (int start = 0; start < total; start += block) {
    const int n = std::min(block, total - start);
    for (size_t k = 0; k < inputs.size(); ++k)
      if (!inputs[k].empty())
        std::copy(inputs[k].begin() + start, inputs[k].begin() + start + n,
                ports.in(static_cast<int>(k) + 1).begin());
    m->process(m, n);
    for (int o = 1; o <= m->n_outputs; ++o)
      outputs[static_cast<size_t>(o - 1)].insert(outputs[static_cast<size_t>(o - 1)].end(),
                                                  ports.out(o).begin(), ports.out(o).begin() + n);
  }
  return outputs;
}

// A square clock that toggles every `half` samples (rising first after
// `half` samples of low), over total samples.
inline std::vector<float> square_clock(int total, double half) {
  std::vector<float> clock(static_cast<size_t>(total));
  for (int n = 0; n < total; ++n)
    clock[static_cast<size_t>(n)] = static_cast<long long>(n / half) % 2 == 1 ? 1.0f : 0.0f;
  return clock;
}

}  // namespace generators_test
