// Small record-based module types and a content-building synth for the graph
// runner tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "modular/midi_event_list.h"
#include "modular/module.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_t.h"
#include "modular/simple_synth.h"

// What the probes did, in order, as "name.what" texts.
inline std::vector<std::string>& probe_log() {
  // The function-local static is built on first use and is the same object in every source file
  // that includes this header. Returning a reference lets a test clear the log as well as read it.
  static std::vector<std::string> log;
  return log;
}

inline void probe_note(const t_module* m, const std::string& what) {
  probe_log().push_back(std::string(m->name ? m->name : "?") + "." + what);
}

// The values are bits to be joined with |, and create_probe reads the sum as one decimal number:
// PROBE_AUDIO_OUT | PROBE_PARAMS is written as 33.
enum ProbeFlags {
  PROBE_AUDIO_OUT = 1,    // takes the outputs (kind 3); writes input 1 there
  PROBE_AUDIO_IN = 2,     // takes the input source (kind 2)
  PROBE_SYNC = 4,         // takes the transport (kind 8)
  PROBE_PROCESS2 = 8,     // has a second process callback
  PROBE_NO_PROCESS = 16,  // has no process callback
  PROBE_PARAMS = 32,      // registers "gain" (id 1, 0..1, default 0.5): output x gain
  PROBE_EVENTS = 64,      // logs the context's events in every process call
  PROBE_EVENT_OUT = 128,  // output 1 carries events: one at frame 1500 in the first call
  PROBE_EVENT_IN = 256,   // input 1 carries events: logs them in every call
  PROBE_QUIET = 512,      // logs nothing for process / process2
  PROBE_RIGHT = 1024,     // an audio-out probe writes the second output
  PROBE_SNAP = 2048,      // has a snap callback (logs "snap")
};

typedef Parameter_T<LinearDriver, ParameterFloatValue> ProbeGain;

// A probe: output 1 = (input 1, or 0 without inputs) + value, times gain.
struct Probe {
  // Must stay the first member: probe_of() casts the module pointer straight to a Probe pointer,
  // which holds only while both share one address.
  t_module module;
  int flags;
  // Holds the zero-based channel plus one, so 0 can mean that the probe takes no MIDI.
  int midiAnswer; // answer to query kind 0
  float value;
  float** outputs;
  void* inputs;
  t_midi_context* context;
  void* transport;
  t_time_saver* saver;
  t_time_saver_group* group;
  // Frame offset into the outputs for the next process call. Calls of 64 and then 32 frames write
  // at 0 and at 64.
  int writePos;
  int calls;
  int process2Calls;
  int resets;
  ProbeGain* gain;
};

inline Probe* probe_of(t_module* m) { return reinterpret_cast<Probe*>(m); }

// Logs the call first, then the events, and mixes last, so the log order within one call is fixed.
inline void probe_run(t_module* m, int frames) {
  Probe* p = probe_of(m);
  p->calls++;
  if (!(p->flags & PROBE_QUIET))
    probe_note(m, "process(" + std::to_string(frames) + ")");
  if (p->flags & PROBE_EVENTS) {
    // The context is read without a null check, so a PROBE_EVENTS probe needs its CTRL_MIDI_IN
    // control call before the first process call.
    const MidiEventList& events = p->context->events;
    std::string text = "events(";
    for (uint32_t k = 0; k < events.count; ++k)
      text += (k ? "," : "") + std::to_string(events.eventAtConst(k).frame);
    probe_note(m, text + ")");
  }
  if (p->flags & PROBE_EVENT_IN) {
    MidiEventList* in = module_input_events(m, 1);
    std::string text = "in(";
    // The null test sits in the loop condition, so an input without an event list still logs an
    // empty "in()".
    for (uint32_t k = 0; in && k < in->count; ++k)
      text += (k ? "," : "") + std::to_string(in->eventAtConst(k).frame);
    probe_note(m, text + ")");
  }
  if (p->flags & PROBE_EVENT_OUT) {
    MidiEventList* out = module_output_events(m, 1);
    // The counter was raised at the top, so 1 means the first call. Frame 1500 is passed on even
    // when the block is shorter, for example 1024 frames.
    if (out && p->calls == 1)
      out->addEvent(1500, 0x90, 60, 100);
    // Output 1 holds events here, not samples, so the audio part is skipped and writePos stays
    // where it was.
    return;
  }
  const float* in = m->n_inputs > 0 ? module_input_buffer(m, 1) : nullptr;
  float* out = m->n_outputs > 0 ? module_output_buffer(m, 1) : nullptr;
  // Read once per call, so the gain is constant within a block. Input 0.2, value 0.3 and gain 0.5
  // give 0.25.
  const float g = p->gain ? p->gain->value() : 1.0f;
  for (int k = 0; k < frames; ++k) {
    const float x = ((in ? in[k] : 0.0f) + p->value) * g;
    if (out)
      out[k] = x;
    const int channel = (p->flags & PROBE_RIGHT) ? 1 : 0;
    // The host outputs get the same sample as port 1, but at the running write position, whereas
    // the port buffer starts at 0 in every call.
    if ((p->flags & PROBE_AUDIO_OUT) && p->outputs && p->outputs[channel])
      p->outputs[channel][p->writePos + k] = x;
  }
  p->writePos += frames;
}

inline void probe_run2(t_module* m, int frames) {
  Probe* p = probe_of(m);
  p->process2Calls++;
  if (!(p->flags & PROBE_QUIET))
    probe_note(m, "process2(" + std::to_string(frames) + ")");
}

// Both time-saver kinds are accepted by every probe; the other answers depend on the flags or on
// midiAnswer.
inline int probe_query(t_module* m, int kind) {
  const Probe* p = probe_of(m);
  switch (kind) {
  case CTRL_MIDI_IN:
    return p->midiAnswer;
  case CTRL_AUDIO_OUT:
    return p->flags & PROBE_AUDIO_OUT ? 1 : 0;
  case CTRL_AUDIO_IN:
    return p->flags & PROBE_AUDIO_IN ? 1 : 0;
  case CTRL_HOST_SYNC:
    return p->flags & PROBE_SYNC ? 1 : 0;
  case CTRL_CPU_TIME_SAVER:
  case CTRL_POLY_CPU_TIME_SAVER:
    return 1;
  default:
    return 0;
  }
}

// Each known kind reads exactly one pointer from the variable arguments and stores it without
// taking ownership. The cases leave by break, not return, so that va_end is reached.
inline int probe_control(t_module* m, int kind, ...) {
  Probe* p = probe_of(m);
  va_list args;
  va_start(args, kind);
  int taken = 1;
  switch (kind) {
  case CTRL_MIDI_IN:
    p->context = static_cast<t_midi_context*>(va_arg(args, void*));
    probe_note(m, "midi_in");
    break;
  case CTRL_AUDIO_OUT:
    p->outputs = static_cast<float**>(va_arg(args, void*));
    // New buffers are filled from their first frame again.
    p->writePos = 0;
    probe_note(m, "audio_out");
    break;
  case CTRL_AUDIO_IN:
    p->inputs = va_arg(args, void*);
    probe_note(m, "audio_in");
    break;
  case CTRL_HOST_SYNC:
    p->transport = va_arg(args, void*);
    probe_note(m, "sync");
    break;
  case CTRL_CPU_TIME_SAVER:
    p->saver = static_cast<t_time_saver*>(va_arg(args, void*));
    probe_note(m, "cpu_time_saver");
    break;
  case CTRL_POLY_CPU_TIME_SAVER:
    p->group = static_cast<t_time_saver_group*>(va_arg(args, void*));
    probe_note(m, "poly_cpu_time_saver");
    break;
  // An unknown kind leaves its arguments unread, since their types are not known here, and answers
  // 0 for not taken.
  default:
    probe_note(m, "control(" + std::to_string(kind) + ")");
    taken = 0;
    break;
  }
  va_end(args);
  return taken;
}

inline void probe_reset(t_module* m) {
  probe_of(m)->resets++;
  probe_note(m, "reset");
}

inline void probe_snap(t_module* m) { probe_note(m, "snap"); }

// Changes with mode 0 are dropped, so the log shows only those with another mode.
inline void probe_changed(t_module* m, int id, int mode) {
  if (mode != 0)
    probe_note(m, "changed(" + std::to_string(id) + ")");
}

// A MIDI probe moves its use of the context's channels to the new channel.
inline int probe_set_midi_channel(t_module* m, int channel) {
  Probe* p = probe_of(m);
  // The old channel must be released before midiAnswer is overwritten. With midiAnswer 3 and new
  // channel 5, channel 2 is released, 5 is acquired and 6 is stored.
  if (p->context) {
    midi_context_release_channel(p->context, p->midiAnswer - 1);
    midi_context_acquire_channel(p->context, channel);
  }
  p->midiAnswer = channel + 1;
  return 1;
}

inline int probe_get_midi_channel(t_module* m) { return probe_of(m)->midiAnswer - 1; }

// Deletes only what create_probe made with new. Without PROBE_PARAMS the pointer is null and the
// delete does nothing.
inline void probe_free(t_module* m) { delete probe_of(m)->gain; }

// Creation line: "rate block inputs outputs flags midiAnswer value name".
inline t_module* create_probe(const char* line) {
  float rate = 0.0f, value = 0.0f;
  int block = 0, inputs = 0, outputs = 0, flags = 0, midi = 0;
  char name[64] = "";
  // All eight fields must be read, or the creation fails before anything is allocated. The width
  // 63 leaves room for the terminator, and a name ends at the first space.
  if (std::sscanf(line, "%f %d %d %d %d %d %f %63s", &rate, &block, &inputs, &outputs, &flags,
                  &midi, &value, name) != 8)
    return nullptr;
  // Zeroed memory gives null pointers and zero counters, which the callbacks rely on: a null gain
  // means factor 1, a null context means no channel to move.
  Probe* p = static_cast<Probe*>(std::calloc(1, sizeof(Probe)));
  t_module* m = &p->module;
  module_init(m, inputs, outputs);
  m->name = strdup(name);
  m->type_id = strdup("probe");
  p->flags = flags;
  p->midiAnswer = midi;
  p->value = value;
  m->process = (flags & PROBE_NO_PROCESS) ? nullptr : probe_run;
  m->process2 = (flags & PROBE_PROCESS2) ? probe_run2 : nullptr;
  m->query = probe_query;
  m->control = probe_control;
  m->reset = probe_reset;
  m->snap = (flags & PROBE_SNAP) ? probe_snap : nullptr;
  m->changed = probe_changed;
  m->free = probe_free;
  // Without a MIDI answer the channel callbacks are not installed, so midiAnswer - 1 is not
  // reported as channel -1.
  if (midi) {
    m->set_midi_channel = probe_set_midi_channel;
    m->get_midi_channel = probe_get_midi_channel;
  }
  if (flags & PROBE_EVENT_OUT)
    module_mark_output(m, 1);
  if (flags & PROBE_EVENT_IN)
    module_mark_input(m, 1);
  if (flags & PROBE_PARAMS) {
    p->gain = new ProbeGain();
    p->gain->init(1, 0.0f, 1.0f, 0.5f, "gain", 0);
    module_register_parameter(m, p->gain, 0);
  }
  return m;
}

// A creator that always fails.
inline t_module* create_nothing(const char*) { return nullptr; }

// Creation arguments of a probe.
inline std::string probe_args(int inputs, int outputs, int flags, int midi = 0,
                              float value = 0.0f) {
  // The order must match the fields create_probe reads between block and name. %g keeps six
  // significant digits, so a longer value arrives rounded.
  char text[96];
  std::snprintf(text, sizeof text, "%d %d %d %d %g", inputs, outputs, flags, midi, value);
  return text;
}

// A synth whose content is a test's function.
class TestSynth : public SimpleSynth {
public:
  explicit TestSynth(std::function<bool(TestSynth&)> build, const char* name = "ls")
      : SimpleSynth(name), content(std::move(build)) {}
  // An empty function counts as success, giving a synth without added content.
  bool buildContent() override { return content ? content(*this) : true; }

  t_module* probe(const char* name, int inputs, int outputs, int flags, int midi = 0,
                  float value = 0.0f) {
    // The temporary argument string lives until the call returns, which is long enough for
    // create_probe to parse it.
    return addModule(name, create_probe, true, probe_args(inputs, outputs, flags, midi, value).c_str());
  }
  t_module* polyProbe(const char* name, int inputs, int outputs, int flags, float value = 0.0f) {
    // The MIDI answer is fixed at 0, so poly probes have no channel callbacks.
    return addPolyModule(name, create_probe, true,
                         probe_args(inputs, outputs, flags, 0, value).c_str());
  }

  std::function<bool(TestSynth&)> content;
};
