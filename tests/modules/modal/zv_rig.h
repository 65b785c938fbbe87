// A zv_resonator or zv_reso_col record with whole input signals and a
// cursor: run(n) processes the next n frames through the process slot.
#pragma once

#include <cmath>
#include <complex>
#include <cstdlib>
#include <utility>
#include <vector>

#include "modular/module_tree.h"
#include "modules/modal/zv_resonator.h"
#include "plugin/module_queues.h"
#include "tests/support/pi.h"
#include "tests/support/test_messages.h"

namespace zv_test {

using kvf_test::kPi;

// Keeps every value the module reports to the editor.
struct Recorder : KvfGuiQueueWriter {
  std::vector<std::pair<int, int>> posts;  // id, value
  void write(t_message* m) override { posts.push_back({m->id, m->value.i}); }
};

class Rig {
 public:
  explicit Rig(bool col = false, const char* line = "44100 1024 0 reso", int length = 1 << 16) {
    m = col ? create_zv_reso_col(line) : create_zv_resonator(line);
    if (!m) return;
    r = zv_resonator_data(m);
    ports = m->n_inputs + 2;
    in.assign(static_cast<size_t>(m->n_inputs), std::vector<float>(length, 0.0f));
    for (auto& s : out) s.assign(length, -99.0f);
    m->buffers = static_cast<t_buffer_entry*>(std::calloc(static_cast<size_t>(ports), sizeof(t_buffer_entry)));
    m->gui_writer = &gui;
    m->slot_number = 17;
  }
  ~Rig() { module_free_tree(m); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  int message(int id, int value, int kind = MSG_POSITION_INT) {
    t_message msg = test_message(kind, id, static_cast<float>(value));
    return m->set_value(m, &msg);
  }
  std::vector<float>& input(int port) { return in[static_cast<size_t>(port - 1)]; }
  void fill(int port, int from, int to, float v) {
    for (int i = from; i < to; ++i) input(port)[i] = v;
  }
  // Runs up to `frames` frames in blocks of at most 1024.
  void run(int frames) {
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      for (int i = 0; i < m->n_inputs; ++i) m->buffers[i].data = in[static_cast<size_t>(i)].data() + pos;
      for (int i = 0; i < 2; ++i) m->buffers[m->n_inputs + i].data = out[i].data() + pos;
      m->process(m, n);
      pos += n;
      frames -= n;
    }
  }
  void run_to(int frame) { run(frame - pos); }

  t_module* m = nullptr;
  t_zv_resonator* r = nullptr;
  Recorder gui;
  int ports = 0;
  std::vector<std::vector<float>> in;
  std::vector<float> out[2];
  int pos = 0;
};

// Amplitude of a sine of f Hz in x[start, start + length), by a Hann-windowed
// discrete-time Fourier transform at f.
inline double tone_amplitude(const std::vector<float>& x, int start, int length, double f,
                             double rate = 44100.0) {
  const std::complex<double> rotation = std::polar(1.0, -2.0 * kPi * f / rate);
  std::complex<double> phasor = 1.0, sum = 0.0;
  double weight = 0.0;
  for (int i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / length);
    sum += phasor * (w * static_cast<double>(x[static_cast<size_t>(start + i)]));
    phasor *= rotation;
    weight += w;
  }
  return 2.0 * std::abs(sum) / weight;
}

}  // namespace zv_test
