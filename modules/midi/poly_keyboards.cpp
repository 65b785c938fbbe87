/*
 * Turns the notes of one MIDI channel into gate, pitch and velocity buffers for each voice. A
 * process call first applies a pending release of all voices, then gives the notes of the call
 * their voices, then writes voice after voice, and last adds the wheel bend on top of the pitch
 * buffers. Voices with nothing new skip the frames their buffers already hold, so code that alters
 * a buffer in another way must clear the voice's idle flag. frame_position advances with every
 * call of positive length, which keeps note frames and buffer frames aligned.
 */
#include "modules/midi/poly_keyboards.h"

#include <cmath>
#include <cstdarg>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "platform/random15.h"

// ------------------------------------------------------------------- bend

bool poly_bend_wanted(const t_poly_bend& b, int pitch) {
  // Once the wheel is back at centre the stage has to run on until the ramp has come down to
  // almost zero, or the pitch would jump by the rest of the bend.
  return pitch != 8192 || std::fabs(b.ramp.value) >= 1e-10f || b.ramp.target != 0.0f;
}

void poly_bend_run(t_poly_bend* b, int pitch, float* const* pitch_outs, int voices, int frames) {
  // Wheel 12288 with range 2 gives 4096 / 8192 * 2 = 1 volt; 8192 gives 0, and 0 gives the full
  // range downwards.
  key_ramp_to(&b->ramp, static_cast<float>(pitch - 8192) / 8192.0f * b->range);
  // A chunk of the ramp at a time, added to one voice after the other.
  enum { CHUNK = 128 };
  // The ramp may step only once per frame, so its values are kept here for all voices to share.
  float bends[CHUNK];
  for (int start = 0; start < frames; start += CHUNK) {
    const int n = frames - start < CHUNK ? frames - start : CHUNK;
    for (int k = 0; k < n; ++k) {
      bends[k] = b->ramp.value;
      key_ramp_step(&b->ramp);
    }
    // The bend is added in place, so the pitch buffers must already hold the unbent pitch over all
    // frames of the call.
    for (int v = 0; v < voices; ++v)
      if (float* out = pitch_outs[v])
        for (int k = 0; k < n; ++k)
          out[start + k] += bends[k];
  }
}

VoiceOuts voice_outs(t_module* m, int v, int per_voice) {
  // Output numbers start at 1: voice 2 with three outputs a voice has base 6 and uses outputs 7, 8
  // and 9.
  const int base = v * per_voice;
  return {module_output_buffer(m, base + 1), module_output_buffer(m, base + 2),
          per_voice >= 3 ? module_output_buffer(m, base + 3) : nullptr};
}

void fill_frames(float* out, int from, int to, float value) {
  if (out)
    for (int i = from; i < to; ++i)
      out[i] = value;
}

void silence_outputs(t_module* m, int frames) {
  for (int o = 1; o <= m->n_outputs; ++o)
    if (float* out = module_output_buffer(m, o))
      for (int i = 0; i < frames; ++i)
        out[i] = 0.0f;
}

namespace {

t_polykey* polykey_of(t_module* m) { return reinterpret_cast<t_polykey*>(m); }

// An x of 127 gives about 0.02.
float poly_error_of(float x) { return x * 0.00015748032f; }

int outputs_per_voice(const t_polykey* k) { return k->knobs.with_velocity ? 3 : 2; }

// A voice with notes in this call: frame by frame, the notes due by then take
// effect, then the frame is written.
void write_touched(t_polykey* k, int v, const VoiceOuts& o, int frames) {
  t_poly_voice& s = k->voice[v];
  // j never goes back, so the notes have to be in frame order.
  int j = 0;
  for (int i = 0; i < frames; ++i) {
    // Note frames count from the same origin as frame_position: at position 64, i = 10 takes in
    // the notes up to frame 74.
    const uint32_t now = k->channel.frame_position + static_cast<uint32_t>(i);
    for (; j < k->note_count && k->notes[j].frame <= now; ++j) {
      const t_key_note& n = k->notes[j];
      if (n.voice != v)
        continue;
      if (n.velocity > 0) {
        // The random part is drawn once per note-on and then held, so the pitch stays steady until
        // the next one. With stretch 1, note 72 adds 12 / 12 = 1 and note 60 adds nothing.
        s.note_pitch = k->knobs.error * 0.000030517578125f * static_cast<float>(kvf_rand()) +
                       k->knobs.stretch * 0.083333336f * static_cast<float>(n.note - 60);
        s.note = n.note;
        // The hold masks a gate_value that is already 1: a note at frame 100 reads 0 on frames 100
        // to 115 and 1 from 116. A note-off within the hold keeps the gate shut, and a hold not
        // finished here runs on into the next call.
        s.gate_hold = 16;
        s.gate_value = 1.0f;
        if (k->knobs.with_velocity)
          s.velocity_out = key_velocity(n.velocity, k->knobs.velocity_curve);
      } else {
        // Only the gate falls; pitch and velocity stay, so the release keeps the pitch of its
        // note.
        s.gate_value = 0.0f;
      }
    }
    float gate = s.gate_value;
    if (s.gate_hold > 0) {
      gate = 0.0f;
      --s.gate_hold;
    }
    if (o.gate)
      o.gate[i] = gate;
    if (o.pitch)
      o.pitch[i] = s.note_pitch;
    if (o.velocity)
      o.velocity[i] = s.velocity_out;
  }
  // The buffers may now hold a change part way, so the next call has to write from frame 0.
  s.idle = false;
}

// A voice without notes in this call: constant values, written only where
// the buffers do not hold them yet; a running gate hold is counted down.
void write_untouched(t_polykey* k, int v, const VoiceOuts& o, int frames) {
  t_poly_voice& s = k->voice[v];
  // With idle_frames 64 and a call of 128 frames, only frames 64 to 127 are written.
  const int first = s.idle ? s.idle_frames : 0;
  if (s.idle && frames <= s.idle_frames)
    return;
  if (s.gate_hold == 0) {
    s.idle = true;
    s.idle_frames = frames;
    fill_frames(o.gate, first, frames, s.gate_value);
  } else {
    // A gate that is still held is not constant over the buffer, so the voice can turn idle only
    // in a later call.
    s.idle = false;
    s.idle_frames = 0;
    int i = first;
    for (; i < frames && s.gate_hold > 0; ++i, --s.gate_hold)
      if (o.gate)
        o.gate[i] = 0.0f;
    fill_frames(o.gate, i, frames, s.gate_value);
  }
  fill_frames(o.pitch, first, frames, s.note_pitch);
  fill_frames(o.velocity, first, frames, s.velocity_out);
}

void polykey_process(t_module* m, int frames) {
  t_polykey* k = polykey_of(m);
  if (frames <= 0)
    return;
  const t_midi_channel_state* s = midi_link_summary(&k->channel.link);
  if (!s) {
    // Silent without a channel to read; the buffers no longer hold the voices.
    silence_outputs(m, frames);
    for (t_poly_voice& v : k->voice)
      v.idle = false;
    k->channel.frame_position += static_cast<uint32_t>(frames);
    return;
  }

  for (int v = 0; v < k->voices; ++v)
    k->voice[v].touched = false;
  // This comes before the notes are read, so a note-on in the same call still sounds. Marking the
  // voices touched makes even idle ones write their closed gate.
  if (s->all_notes_off || k->reset_pending) {
    for (int v = 0; v < k->voices; ++v) {
      k->voice[v].gate_value = 0.0f;
      k->voice[v].touched = true;
    }
    k->allocator->releaseAll();
    k->reset_pending = false;
  }

  // The callback below runs at most KEY_NOTES_PER_CALL times, which is the size of notes. A note
  // without a voice is listed with -1 and matches no voice later.
  k->note_count = 0;
  for_each_call_note(&k->channel, s, k->allocator.get(), frames,
                     [k](const t_midi_note& n, int voice) {
                       k->notes[k->note_count++] = t_key_note{n.frame, voice, n.note, n.velocity};
                       if (voice >= 0 && voice < k->voices)
                         k->voice[voice].touched = true;
                     });

  float* pitch_outs[KEY_RECORD_MAX_VOICES];
  for (int v = 0; v < k->voices; ++v) {
    const VoiceOuts o = voice_outs(m, v, outputs_per_voice(k));
    pitch_outs[v] = o.pitch;
    if (k->voice[v].touched)
      write_touched(k, v, o, frames);
    else
      write_untouched(k, v, o, frames);
  }

  if (poly_bend_wanted(k->bend, s->pitch)) {
    poly_bend_run(&k->bend, s->pitch, pitch_outs, k->voices, frames);
    // The buffers now contain the bend; an idle voice would keep them and get the next bend added
    // on top of this one.
    for (int v = 0; v < k->voices; ++v)
      k->voice[v].idle = false;
  }
  k->channel.frame_position += static_cast<uint32_t>(frames);
}

void polykey_tick(t_module*) {}

int polykey_set_value(t_module* m, t_message* message) {
  float x;
  if (message_position_in_range(message, &x))
    key_knobs_set(&polykey_of(m)->knobs, message->id, x);
  return 0;
}

int polykey_get_value(t_module* m, int id, t_message* out) {
  return key_knobs_get(m, polykey_of(m)->knobs, id, out);
}

int polykey_save(t_module* m, std::ostream& out, const char* indent) {
  key_knobs_save(polykey_of(m)->knobs, out, indent);
  return 0;
}

int polykey_load(t_module* m, std::istream& in) {
  key_knobs_load(m, &polykey_of(m)->knobs, in);
  return 0;
}

// Only leaves a request: the voices are released by the next polykey_process that finds a channel
// to read.
void polykey_reset(t_module* m) { polykey_of(m)->reset_pending = true; }

t_module* create_poly(const char* line, const char* type, bool with_velocity) {
  t_key_line f;
  if (!read_key_line(line, KEY_LINE_POLY, type, &f))
    return nullptr;
  // Eight voices make 16 outputs, or 24 with velocity.
  t_polykey* k = new_module_object<t_polykey>(0, f.voices * (with_velocity ? 3 : 2), type, f.name);
  if (!k)
    return nullptr;
  t_module* m = &k->module;
  k->allocator.reset(new (std::nothrow) AgeVoiceAllocator(f.voices, f.voices));
  if (!k->allocator || !k->allocator->manager.hasNodes()) {
    module_report("%s: out of memory\n", type);
    module_free_tree(m);
    return nullptr;
  }
  k->sample_rate = f.sample_rate;
  k->voices = f.voices;
  key_channel_init(&k->channel, f, true);
  key_knobs_init(&k->knobs, with_velocity, poly_error_of);
  // No voice starts idle, so the first call writes its buffers from frame 0.
  for (t_poly_voice& v : k->voice)
    v = t_poly_voice{-1, 0.0f, 0.0f, 0.0f, 0, false, 0, false};
  k->bend.range = f.pitch_wheel_range;
  install_key_record_slots<t_polykey>(
      m, {polykey_tick, polykey_process, polykey_set_value, polykey_get_value, polykey_save, polykey_load, nullptr,
          polykey_reset});
  return m;
}

}  // namespace

t_module* create_polykey(const char* line) { return create_poly(line, "polykey", false); }

t_module* create_polyvkey(const char* line) { return create_poly(line, "polyvkey", true); }
