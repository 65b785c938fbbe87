// A chord detector (or any one-input MIDI module) fed with events at absolute
// frames in blocks of a chosen size. Events the module stamps beyond a block
// stay in its output list and are taken in the block where they fall, as the
// graph does; the collected events carry absolute frames.
#pragma once

#include <vector>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "plugin/module_queues.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

template <class T>
struct DetectorRig {
  explicit DetectorRig(t_module_creator create, int maxBlock = 1024)
      : h(create("44100 1024 det"), maxBlock) {
    h.m->gui_writer = &gui;
  }

  T& d() { return *static_cast<T*>(standard_module_of(h.m)); }

  // Runs `total` frames from the current clock; `events` carry frames
  // relative to that clock. Answers output 1's events with absolute frames
  // (relative to the same clock).
  std::vector<Ev> play(const std::vector<Ev>& events, int total, int block = 1024) {
    std::vector<Ev> got;
    gui.count = 0;
    for (int start = 0; start < total; start += block) {
      const int n = start + block <= total ? block : total - start;
      std::vector<Ev> in;
      for (const Ev& e : events)
        if (e.frame >= static_cast<uint32_t>(start) && e.frame < static_cast<uint32_t>(start + n)) {
          Ev r = e;
          r.frame -= start;
          in.push_back(r);
        }
      fill_list(h.ports.inEvents(1), in);
      h.m->process(h.m, n);
      MidiEventList& out = h.ports.outEvents(1);
      for (uint32_t i = 0; i < out.count; ++i)
        if (out.storage[i].frame < static_cast<uint32_t>(n)) {
          const MidiEvent& e = out.storage[i];
          got.push_back({e.frame + start, e.status, e.data1, e.data2});
        }
      out.consumeFrames(n);
    }
    return got;
  }

  // The last value posted to the GUI for a parameter id, or `none`.
  float posted(int id, float none = -1.0f) const {
    float v = none;
    for (uint32_t k = 0; k < gui.count; ++k)
      if (gui.entries[k].id == id)
        v = gui.entries[k].value;
    return v;
  }

  BufferedGuiQueueWriter gui;
  GuitarHarness h;
};

inline Ev key_on(uint32_t frame, int note, int velocity = 100) { return {frame, 0x90, note, velocity}; }
inline Ev key_off(uint32_t frame, int note) { return {frame, 0x80, note, 64}; }
inline Ev code_ev(uint32_t frame, int number, int value) { return {frame, 0xB6, number, value}; }
