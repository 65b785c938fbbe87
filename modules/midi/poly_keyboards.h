// "polykey" and "polyvkey": the notes of one MIDI channel spread over up to
// 32 voices of a polyphonic patch. Voice v has a gate and a pitch output
// ("polykey": outputs 2v+1 and 2v+2) and, for "polyvkey", a velocity output
// (outputs 3v+1 .. 3v+3). An age allocator picks the voices (a re-struck note
// keeps its voice; a released voice is reused before a held one is stolen); a
// voice that gets a new note drops its gate for 16 frames so that its
// envelopes restart; the wheel bends every voice together.
//
// Creation line: "rate newHandling range channel voices name" (key_records.h).
// Parameters 2 "Stretch", 3 "Error", 4 "Velocity" (polyvkey); state keys
// "stretch", "error", "velocity_curve".
//
// A voice with nothing new to say keeps the values its buffers already hold
// from the previous call and writes only frames it has not written yet; the
// module relies on nobody else writing its outputs between calls.
#pragma once

#include <cstdint>
#include <memory>

#include "modular/module.h"
#include "modules/midi/key_records.h"
#include "modules/midi/polyphony_manager.h"
#include "modules/midi/voice_allocators.h"

enum { KEY_NOTES_PER_CALL = MIDI_STATE_MAX_NOTES };

// The pitch-wheel bend the polyphonic keyboards add to every voice. Its ramp
// restarts at every call, so a held wheel position is approached by
// frames / length of the remaining distance per call.
struct t_poly_bend {
  t_key_ramp ramp{0.0f, 0.0f, 0.0f, 0, 800}; // volts
  float range = 1.0f;                          // volts at full deflection
};

// Whether the bend stage runs: a wheel off centre, or a bend still decaying.
bool poly_bend_wanted(const t_poly_bend& b, int pitch);
// Adds the bend to every voice's pitch output (null entries skipped) over
// frames, the ramp stepping after each frame.
void poly_bend_run(t_poly_bend* b, int pitch, float* const* pitch_outs, int voices, int frames);

// A note of the current call with the voice it was given.
struct t_key_note {
  uint32_t frame;
  int32_t voice;
  int32_t note;
  int32_t velocity;
};

// The notes of the current call, [frame_position, frame_position + frames) of
// the host block, in order: each note-on takes its voice from the allocator
// and wakes that voice's time-saver node, each note-off releases its voice;
// take(note, voice) then sees the note with its voice (-1: none). Every note
// gets its voice before any output is written. Beyond KEY_NOTES_PER_CALL
// notes in one call the rest are read without effect.
template <class Take>
void for_each_call_note(t_key_channel* c, const t_midi_channel_state* s, VoiceAllocator* allocator,
                        int frames, Take take) {
  const uint32_t end = c->frame_position + static_cast<uint32_t>(frames);
  int taken = 0;
  while (c->event_cursor < s->note_count) {
    const t_midi_note& n = s->notes[c->event_cursor];
    if (n.frame < c->frame_position || n.frame >= end)
      break;
    ++c->event_cursor;
    if (taken++ >= KEY_NOTES_PER_CALL)
      continue;
    int voice;
    if (n.velocity > 0) {
      voice = allocator->noteOn(n.note);
      c->activation.activateVoice(voice);
    } else {
      voice = allocator->noteOff(n.note);
    }
    take(n, voice);
  }
}

// Zeros every output of the record over frames.
void silence_outputs(t_module* m, int frames);

// The gate, pitch and velocity outputs of voice v of a record with
// `per_voice` outputs a voice (gate, pitch and, with 3, velocity); null
// where an output has no buffer or the type has none.
struct VoiceOuts {
  float* gate;
  float* pitch;
  float* velocity;
};
VoiceOuts voice_outs(t_module* m, int v, int per_voice = 3);

// value into out[from, to); a null out does nothing.
void fill_frames(float* out, int from, int to, float value);

struct t_poly_voice {
  int32_t note; // of the last note-on, -1 before the first
  float gate_value;
  float note_pitch;
  float velocity_out;
  int32_t gate_hold;
  bool idle; // the buffers hold this voice's constants up to idle_frames
  int32_t idle_frames;
  bool touched;
};

struct t_polykey {
  t_module module;
  float sample_rate; // stored only
  int32_t voices;
  t_key_channel channel;
  t_poly_voice voice[KEY_RECORD_MAX_VOICES];
  t_key_knobs knobs;
  t_poly_bend bend;
  std::unique_ptr<AgeVoiceAllocator> allocator;
  bool reset_pending = false;
  int32_t note_count; // notes of the current call
  t_key_note notes[KEY_NOTES_PER_CALL];
};

t_module* create_polykey(const char* line);
t_module* create_polyvkey(const char* line);
