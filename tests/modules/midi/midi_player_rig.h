// A MIDI file player under test: its record with ports of its own, run in
// runs of any length as the synth does (each run's frames removed from the
// event nets afterwards), its output gathered at absolute frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/midi/midi_file_players.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/midi/record_test_util.h"

namespace midi_player_test {

// Keeps what a module posts to the GUI: floats by id and the texts.
struct TextKeepingWriter : KvfGuiQueueWriter {
  struct Entry {
    int kind;
    int id;
    float value;
    std::string text;
  };
  void write(t_message* m) override {
    Entry e{m->kind, m->id, 0.0f, std::string()};
    if (m->kind == MSG_POSITION_FLOAT)
      e.value = m->value.f;
    else if (m->kind == MSG_TEXT_COPY && m->value.text)
      e.text = *static_cast<std::string*>(m->value.text);
    gui_message_release_text(m);
    entries.push_back(e);
  }
  std::vector<float> floats(int id) const {
    std::vector<float> v;
    for (const Entry& e : entries)
      if (e.kind == MSG_POSITION_FLOAT && e.id == id)
        v.push_back(e.value);
    return v;
  }
  std::vector<std::string> texts(int id) const {
    std::vector<std::string> v;
    for (const Entry& e : entries)
      if (e.kind == MSG_TEXT_COPY && e.id == id)
        v.push_back(e.text);
    return v;
  }
  std::vector<Entry> entries;
};

template <class T>
struct PlayerRig {
  explicit PlayerRig(const char* line = "44100 1024 player")
      : m(createModule<T>(line)), guard(m), ports(m, 4096) {}

  T& object() { return *class_module_object<T>(m); }

  bool load(const std::vector<uint8_t>& bytes) {
    return m->control(m, CTRL_DATA_BUFFER, reinterpret_cast<const char*>(bytes.data()),
                      static_cast<int>(bytes.size())) != 0;
  }

  // Runs frames [done, done + frames) with the given input signals (indexed
  // by absolute frame; missing frames read 0) and input events (absolute
  // frames). Events the module placed before the end of the run are kept.
  void run(int frames, const std::vector<float>& clock = {}, const std::vector<float>& gate = {},
           const std::vector<Ev>& inputEvents = {}) {
    for (int k = 0; k < frames; ++k) {
      const size_t at = static_cast<size_t>(done + k);
      ports.in(1)[k] = at < clock.size() ? clock[at] : 0.0f;
      ports.in(2)[k] = at < gate.size() ? gate[at] : 0.0f;
    }
    MidiEventList& in = ports.inEvents(2);
    in.clear();
    for (const Ev& e : inputEvents)
      if (e.frame >= static_cast<uint32_t>(done) && e.frame < static_cast<uint32_t>(done + frames))
        in.addEvent(e.frame - done, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                    static_cast<uint8_t>(e.data2));
    m->process(m, frames);
    MidiEventList& out = ports.outEvents(1);
    for (uint32_t i = 0; i < out.count; ++i) {
      const MidiEvent& e = out.eventAtConst(i);
      if (e.frame < static_cast<uint32_t>(frames))
        events.push_back(Ev{e.frame + done, e.status, e.data1, e.data2});
    }
    out.consumeFrames(frames);
    done += frames;
  }

  // Runs up to absolute frame end in runs of at most `block` frames.
  void runTo(int end, int block, const std::vector<float>& clock = {},
             const std::vector<float>& gate = {}, const std::vector<Ev>& inputEvents = {}) {
    while (done < end)
      run(end - done < block ? end - done : block, clock, gate, inputEvents);
  }

  // The events not counting a controller reset (pitch bend centre,
  // pressure, controllers and polyphonic pressure zeroed).
  std::vector<Ev> withoutResets() const {
    std::vector<Ev> v;
    for (const Ev& e : events) {
      const bool resetPart = (e.status == 0xE0 && e.data1 == 0 && e.data2 == 64) ||
                             (e.status == 0xD0 && e.data1 == 0 && e.data2 == 0) ||
                             (e.status == 0xB0 && e.data2 == 0 && e.data1 != 123) ||
                             (e.status == 0xA0 && e.data2 == 0);
      if (!resetPart)
        v.push_back(e);
    }
    return v;
  }

  t_module* m;
  RecordGuard guard;
  TestPorts ports;
  std::vector<Ev> events;
  int done = 0;
};

// A single-frame pulse at each frame listed, over total frames.
inline std::vector<float> pulses(const std::vector<int>& frames, int total) {
  std::vector<float> clock(static_cast<size_t>(total), 0.0f);
  for (int f : frames)
    if (f >= 0 && f < total)
      clock[static_cast<size_t>(f)] = 1.0f;
  return clock;
}

// Edges every `period` frames from `first` on.
inline std::vector<float> steadyClock(int period, int total, int first = 0) {
  std::vector<int> at;
  for (int f = first; f < total; f += period)
    at.push_back(f);
  return pulses(at, total);
}

} // namespace midi_player_test
