// A string_machine record wired into a small graph, played sample by sample
// from gate, velocity, pitch and key curves.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modules/instruments/string_machine/string_machine.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace sm_test {

constexpr double kRate = 44100.0;
constexpr double kReference = 261.62;

// The inputs at one sample.
struct Controls {
  float gate = 0.0f;
  float velocity = 0.0f;
  float pitch = 0.0f;
  float key = 0.0f;
};

struct StringRig {
  ModuleRig rig;
  BufferedGuiQueueWriter writer;
  Controls now;

  explicit StringRig(const char* line = "44100 1024 sm", bool registered = true)
      : rig(registered ? create_string_machine_registered(line) : create_string_machine(line)) {
    rig.module->gui_writer = &writer;
  }
  ~StringRig() { rig.module->gui_writer = nullptr; }

  t_module* module() const { return rig.module; }
  t_string_machine* s() const { return string_machine_record(rig.module); }
  StringMachineParameters& p() const { return s()->params; }

  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    module()->set_value(module(), &m);
  }
  // A get answer; preset is the message's own value before the call.
  t_message get(int id, int preset = 0) const {
    t_message m{};
    m.kind = MSG_POSITION_INT;
    m.value.i = preset;
    module()->get_value(module(), id, &m);
    return m;
  }
  std::string save() const {
    std::ostringstream out;
    module()->save(module(), out, "  ");
    return out.str();
  }
  void load(const std::string& text) const {
    std::istringstream in(text);
    module()->load(module(), in);
  }

  // frames samples with the controls of `now` (changed by `each`, when
  // given, before each sample's block is filled); answers output 1.
  std::vector<float> play(int frames, const std::function<void(int, Controls&)>& each = nullptr) {
    std::vector<float> all;
    int done = 0;
    while (done < frames) {
      const int n = std::min(1024, frames - done);
      for (int i = 0; i < n; ++i) {
        if (each)
          each(done + i, now);
        rig.in(1)[i] = now.gate;
        rig.in(2)[i] = now.velocity;
        rig.in(3)[i] = now.pitch;
        rig.in(4)[i] = now.key;
      }
      rig.run(n);
      all.insert(all.end(), rig.out(1), rig.out(1) + n);
      done += n;
    }
    return all;
  }

  // Gate on at pitch and key, for frames samples.
  std::vector<float> strike(float octaves, int frames, float velocity = 0.5f) {
    now.gate = 1.0f;
    now.velocity = velocity;
    now.pitch = octaves;
    now.key = octaves;
    return play(frames);
  }
};

inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

inline double peak(const std::vector<float>& x, size_t from, size_t to) {
  double m = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i)
    m = std::fmax(m, std::fabs(static_cast<double>(x[i])));
  return m;
}

}  // namespace sm_test
