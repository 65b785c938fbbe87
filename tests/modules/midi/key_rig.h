// Runs one keyboard or controller record the way the synth does: a MIDI
// input context (channel 0, omni) refilled with each host block's events, the
// record's channel acquired and control kind 0 at the start of every host
// block, and the block cut into sub-blocks. Every output is recorded frame by
// frame over the whole run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "modular/midi_context.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/midi/record_test_util.h"

// A semitone in the keyboards' pitch signal (1/12 octave, as a float).
constexpr float kSemitone = 0.083333336f;

class KeyRig {
public:
  // Takes ownership of the record; attach false leaves it without a context.
  explicit KeyRig(t_module* m, bool attach = true, int maxFrames = 4096)
      : module(m), guard(m), ports(m, maxFrames), signals(m->n_outputs) {
    midi_context_set_channel(&context, 0);
    midi_context_set_omni(&context, 1);
    if (attach) {
      midi_context_acquire_channel(&context, m->query(m, CTRL_MIDI_IN) - 1);
      attached = true;
    }
  }

  // Host blocks of the given lengths over events given in host frames; each
  // block cut into calls of at most `sub` frames.
  void play(const std::vector<Ev>& events, const std::vector<int>& blocks, int sub = 1 << 30) {
    for (int len : blocks) {
      midi_context_clear(&context);
      for (const Ev& e : events) {
        if (e.frame < start || e.frame >= start + static_cast<uint32_t>(len))
          continue;
        const t_midi_message msg{e.frame - start, static_cast<uint8_t>(e.status),
                                 static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2), 0};
        midi_context_dispatch(&context, &msg, nullptr);
      }
      if (attached)
        module->control(module, CTRL_MIDI_IN, &context, 0);
      for (int done = 0; done < len;) {
        const int n = len - done < sub ? len - done : sub;
        if (beforeCall)
          beforeCall();
        if (!input1.empty())
          for (int i = 0; i < n; ++i) {
            const size_t at = start + static_cast<size_t>(done + i);
            ports.in(1)[i] = at < input1.size() ? input1[at] : 0.0f;
          }
        module->process(module, n);
        for (int o = 0; o < module->n_outputs && record; ++o)
          signals[o].insert(signals[o].end(), ports.out(o + 1).begin(),
                            ports.out(o + 1).begin() + n);
        done += n;
      }
      start += static_cast<uint32_t>(len);
    }
  }

  // Output o (1-based) at host frame i.
  float at(int o, int i) const { return signals[o - 1][i]; }

  t_midi_context context;
  t_module* module;
  RecordGuard guard;
  TestPorts ports;
  std::vector<std::vector<float>> signals;
  uint32_t start = 0;
  bool attached = false;
  std::function<void()> beforeCall; // runs before every process call
  bool record = true;               // false: outputs are not kept
  std::vector<float> input1;        // input 1 by host frame, when not empty
};

// Runs the same notes (and the extra events, a wheel for instance) through
// two records of a polyphonic keyboard, one letting its voices skip what
// their buffers already hold and one whose voices forget(module) makes
// rewrite everything before each call, and expects the same samples. setup
// prepares each record before it plays.
template <class Make, class Setup, class Forget>
void expect_rewriting_changes_nothing(Make make, Setup setup, Forget forget,
                                      const std::vector<Ev>& extra = {}) {
  std::vector<Ev> events = {
      {0, 0x90, 60, 100},   {3, 0x90, 64, 90},   {300, 0x80, 60, 0},  {700, 0x90, 67, 80},
      {1100, 0x90, 72, 70}, {1500, 0x80, 64, 0}, {2000, 0x90, 60, 60}, {2100, 0x80, 72, 0},
      {3000, 0x80, 67, 0},  {3500, 0x80, 60, 0}};
  events.insert(events.end(), extra.begin(), extra.end());
  std::stable_sort(events.begin(), events.end(),
                   [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
  const std::vector<int> blocks = {1024, 512, 512, 1024, 100, 924, 4096, 4096};
  KeyRig skipping(make());
  KeyRig rewriting(make());
  setup(skipping.module);
  setup(rewriting.module);
  t_module* m = rewriting.module;
  rewriting.beforeCall = [m, forget] { forget(m); };
  skipping.play(events, blocks, 256);
  rewriting.play(events, blocks, 256);
  for (size_t o = 0; o < skipping.signals.size(); ++o)
    for (size_t i = 0; i < skipping.signals[o].size(); ++i)
      ASSERT_EQ(skipping.signals[o][i], rewriting.signals[o][i])
          << "output " << o + 1 << " frame " << i;
}

// The same for a Record whose voices have idle flags.
template <class Record, class Make, class Setup>
void expect_skipping_changes_nothing(Make make, Setup setup) {
  expect_rewriting_changes_nothing(make, setup, [](t_module* m) {
    for (auto& v : reinterpret_cast<Record*>(m)->voice)
      v.idle = false;
  });
}
