/*
 * Turns the note events of a MIDI channel into gate, pitch and velocity signals, three outputs per
 * voice. Each process call sends the notes through the hold stage and, when it is on, the
 * arpeggiator. The current allocator (poly) or a table of held notes (mono) then assigns them to
 * voices in an event list, which the renderer plays frame by frame. With unison only the first
 * voices, the groups, are rendered from events; the others read them back from delay lines,
 * detuned. Changes of unison, voice mode and arpeggiator are noticed at the start of a process
 * call, before the new notes are taken.
 */
#include "modules/midi/qd_polyvkey.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/time_saver.h"
#include "modular/toolkit/record_values.h"
#include "modules/midi/poly_keyboards.h"
#include "platform/random15.h"

// The unison lines are allocated with calloc, so they have to go back through free and not through
// delete.
void FreeDeleter::operator()(float* p) const { std::free(p); }

namespace {

constexpr float kSemitone = 0.083333336f; // 1/12
// Frames a sounding voice's gate stays shut before a new note in poly mode,
// and before any other new note.
constexpr int kStealGap = 400;
constexpr int kNoteGap = 16;
// The largest unison delay in frames: three copies plus a call stay inside
// a voice group's line whatever the rate.
constexpr int kMaxUnisonDelay = (QD_UNISON_REGION - 4096) / 3;

t_qd_polyvkey* qd_of(t_module* m) { return reinterpret_cast<t_qd_polyvkey*>(m); }

template <class P>
int int_of(const P& p) {
  return static_cast<int>(bounded_value(p));
}

// A value within [lo, hi] whatever a state text or message put there
// (not-a-number reads as lo). For the "off at the bottom" parameters whose
// value may be 0 below their range.
float held_within(float v, float lo, float hi) { return clamp_float(v, lo, hi); }

// The number of voices one note uses up: 1, 2 or 4 for modes 0, 1 and 2. A polyphony of 8
// therefore makes 8, 4 or 2 voice groups.
int unison_factor(int unison) { return unison == 2 ? 4 : unison == 1 ? 2 : 1; }

// A settled voice is taken to have its constant values in its output buffers already, and
// render_untouched skips those frames. Code that writes to the buffers by another way must clear
// the mark, or the altered samples would stay there.
void unsettle_groups(t_qd_polyvkey* k) {
  for (int v = 0; v < KEY_RECORD_MAX_VOICES; ++v)
    k->voice[v].settled = false;
}

void activate(t_qd_polyvkey* k, int v) { k->channel.activation.activateVoice(v); }

void post_if_saving(t_module* m, int id) {
  if (m->save_flag)
    module_gui_post_parameter_value(m->gui_writer, m, id);
}

// ------------------------------------------------------------ allocators

void choose_allocator(t_qd_polyvkey* k) {
  const int u = k->current_unison;
  if (u < 0 || u > 2)
    return;
  VoiceAllocator* chosen;
  switch (int_of(k->voice_mode)) {
  case 0:
    chosen = k->high_allocator[u].get();
    break;
  case 1:
    chosen = k->low_allocator[u].get();
    break;
  case 2:
    chosen = k->age_allocator[u].get();
    break;
  default:
    return;
  }
  // Each allocator was built for the group count of its unison mode, and the polyphony may have
  // changed while it was idle, so a newly chosen one is reset to the present count. Choosing the
  // same one again leaves its held notes alone.
  if (chosen != k->allocator) {
    k->allocator = chosen;
    chosen->reset(k->polyphony / unison_factor(u));
  }
}

void release_all_allocators(t_qd_polyvkey* k) {
  for (int i = 0; i < 3; ++i) {
    k->age_allocator[i]->releaseAll();
    k->low_allocator[i]->releaseAll();
    k->high_allocator[i]->releaseAll();
  }
}

// Unison 2 needs four voices; otherwise the "polyphony" setting may lower
// the voices in use.
void unison_limits(t_qd_polyvkey* k) {
  // With a polyphony of 3 or less, mode 2 raises it to 4 when the module has that many voices;
  // otherwise it falls back to mode 1 and writes that into the parameter, so that qd_process does
  // not see a new difference on each call.
  if (k->current_unison == 2 && k->polyphony <= 3) {
    if (k->voices > 3) {
      k->polyphony = 4;
    } else {
      k->current_unison = 1;
      k->unison_mode.setPosition(1);
      post_if_saving(&k->module, QDP_UNISON_MODE);
    }
  } else {
    // The setting counts from 2 voices: 4 means 6, which lowers a polyphony of 8 to 6 but never
    // raises one. This also takes back the raise to 4 when mode 2 is left with a smaller setting.
    const int wanted = int_of(k->polyphony_setting) + 2;
    if (wanted < k->polyphony && k->current_unison <= 1)
      k->polyphony = wanted;
  }
}

void zero_lines(t_qd_polyvkey* k) {
  // Each group owns one region of a line, and unison makes at most voices / 2 groups, so half as
  // many regions as voices are enough: 8 voices need 4 regions in mode 1 and 2 in mode 2.
  const size_t floats = static_cast<size_t>(k->voices) * (QD_UNISON_REGION / 2);
  for (auto& line : k->unison_line)
    std::memset(line.get(), 0, floats * sizeof(float));
}

// ---------------------------------------------------------- voice reset

void voice_reset(t_qd_polyvkey* k) {
  // A silenced voice is marked as touched so that it is rendered in full. As a settled voice it
  // would be skipped and its buffer would keep the open gate.
  for (int v = 0; v < k->polyphony; ++v)
    if (k->voice[v].gate != 0.0f) {
      k->voice[v].gate = 0.0f;
      k->touched[v] = true;
    }
  release_all_allocators(k);
  k->hold_stage.clearNotes();
  k->arpeggiator.reset();
  k->last_mono_note = -1;
  k->order_counter = 0;
  for (int n = 0; n < NOTE_STAGE_NOTES; ++n) {
    k->held_velocity[n] = 0;
    k->held_order[n] = 0;
  }
}

// ------------------------------------------------------- note assignment

void add_voice_event(t_qd_polyvkey* k, uint32_t frame, int note, int velocity, int voice) {
  // A voice outside the groups in use becomes -1: the event stays in the list, but no voice plays
  // it. The caller must have checked that the list has room. The random number is drawn once per
  // note-on and travels with the event, for the detune in note_on.
  if (voice >= k->voice_groups)
    voice = -1;
  const int32_t random = velocity > 0 ? kvf_rand() : 0;
  k->events[k->event_count++] = VoiceEvent{frame, note, velocity, voice, random};
  if (voice >= 0)
    k->touched[voice] = true;
}

void assign_poly(t_qd_polyvkey* k, const NoteEvent* list, int count, uint32_t start, uint32_t end) {
  for (int i = 0; i < count; ++i) {
    const NoteEvent& e = list[i];
    // The first event outside the block ends the loop, whichever side it lies on, so the list must
    // be in frame order and start within the block.
    if (e.frame < start || e.frame >= end)
      break;
    // Without room, or without voices to give (unison on a one-voice
    // keyboard), the event is dropped.
    if (k->event_count >= QD_POLYVKEY_VOICE_EVENTS || k->voice_groups <= 0)
      continue;
    const int voice = e.velocity > 0 ? k->allocator->noteOn(e.note) : k->allocator->noteOff(e.note);
    add_voice_event(k, e.frame, e.note, e.velocity, voice);
  }
}

void assign_mono(t_qd_polyvkey* k, const NoteEvent* list, int count, uint32_t start, uint32_t end) {
  const int mode = int_of(k->voice_mode);
  for (int i = 0; i < count; ++i) {
    const NoteEvent& e = list[i];
    if (e.frame < start || e.frame >= end)
      break;
    if (e.note < 0 || e.note >= NOTE_STAGE_NOTES)
      continue;
    k->held_velocity[e.note] = e.velocity;
    k->held_order[e.note] = e.velocity >= 1 ? ++k->order_counter : 0;
    // The whole table is searched again after each event, so releasing the sounding key falls back
    // to another held one. With 60, 64 and then 62 held, mode 0 picks 64 (highest), mode 1 picks
    // 60 (lowest) and mode 2 picks 62 (latest); releasing 62 in mode 2 returns to 64.
    int picked = -1;
    if (mode == 0) {
      for (int n = NOTE_STAGE_NOTES - 1; n >= 0 && picked < 0; --n)
        if (k->held_velocity[n] > 0)
          picked = n;
    } else if (mode == 1) {
      for (int n = 0; n < NOTE_STAGE_NOTES && picked < 0; ++n)
        if (k->held_velocity[n] > 0)
          picked = n;
    } else {
      int stamp = 0;
      for (int n = 0; n < NOTE_STAGE_NOTES; ++n)
        if (k->held_velocity[n] > 0 && k->held_order[n] > stamp) {
          stamp = k->held_order[n];
          picked = n;
        }
      // The picked note has the largest stamp in use, so the counter can drop back to it and the
      // next key still ranks above the held ones. After stamps 1, 2 and 3, releasing the third
      // note sets the counter to 2.
      if (picked >= 0)
        k->order_counter = stamp;
    }
    // The sounding note stays the same, so no event is made and the gate is not struck again: in
    // mode 0 with 64 sounding, pressing 60 changes only the table.
    if (picked == k->last_mono_note && picked >= 0)
      continue;
    const int voice = k->voice_groups > 0 ? 0 : -1;
    if (k->event_count >= QD_POLYVKEY_VOICE_EVENTS) {
      k->last_mono_note = picked;
      continue;
    }
    if (picked < 0) {
      add_voice_event(k, e.frame, k->last_mono_note, 0, voice);
      k->last_mono_note = -1;
    } else {
      add_voice_event(k, e.frame, picked, k->held_velocity[picked], voice);
      k->last_mono_note = picked;
    }
  }
}

// ------------------------------------------------------------- rendering

float tuning_offset(const t_qd_polyvkey* k) {
  // The sum is in octaves, the unit of the pitch outputs: octave 1 and semitone -3 give 1 - 0.25 =
  // 0.75.
  return bounded_value(k->tuning_fine) + static_cast<float>(int_of(k->octave_detune)) +
         static_cast<float>(int_of(k->semitone_detune)) / 12.0f;
}

void note_on(t_qd_polyvkey* k, PolyVoice& s, int v, const VoiceEvent& ev, float e) {
  const int note = ev.note;
  const int velocity = ev.velocity;
  // Both branches choose the gap from the old gate, so this must come before the gate is set to 1
  // below. The honest variant opens a silent voice at once; the other one gives it a gap as well.
  if (k->honest) {
    activate(k, v);
    s.gap = s.gate != 0.0f ? kNoteGap : 0;
  } else {
    s.gap = s.gate == 0.0f || int_of(k->mono_poly) == 0 ? kNoteGap : kStealGap;
    activate(k, v);
  }
  const float r = static_cast<float>(ev.random);
  const int n = note & (NOTE_STAGE_NOTES - 1);
  float p = k->note_pitch[n];
  // Type 0 scales the distance from the reference note and adds the random detune. With reference
  // 69 (pitch 0.75) and a stretch of 1.008, note 81 (pitch 1.75) comes to 0.75 + 1.008 * 1 = 1.758
  // before the detune. Otherwise the table pitch is used as it stands.
  if (int_of(k->tuning_type) == 0) {
    const float q = k->note_pitch[int_of(k->tuning_note_ref)];
    p = q + bounded_value(k->stretch) * (p - q) + bounded_value(k->error) * r / 32768.0f;
  }
  s.pitch = e + p;
  // Velocity is divided by 128 and raised to the curve: velocity 64 gives 1 for curve 0, 0.5 for
  // curve 1 and 0.25 for curve 2.
  s.velocity = std::pow(static_cast<float>(velocity) * 0.0078125f, bounded_value(k->velocity_curve));
  s.note = note;
  s.gate = 1.0f;
}

void write_frame(t_qd_polyvkey* k, PolyVoice& s, int v, const VoiceOuts& o, int i) {
  float gate;
  // During the gap the gate reads 0 while pitch and velocity already belong to the new note, so a
  // stolen voice shows a closing and a fresh opening of its gate.
  if (s.gap > 0) {
    gate = 0.0f;
    --s.gap;
  } else {
    gate = s.gate;
    // output_gate is left alone while the gap runs. A voice stolen while open thus compares 1 with
    // 1 and is not woken a second time, whereas one that was silent is woken again when its gate
    // really opens.
    if (gate > 0.0f && gate != s.output_gate && !k->honest)
      activate(k, v);
    s.output_gate = gate;
  }
  if (o.gate)
    o.gate[i] = gate;
  if (o.pitch)
    o.pitch[i] = s.pitch;
  if (o.velocity)
    o.velocity[i] = s.velocity;
}

void render_touched(t_qd_polyvkey* k, int v, const VoiceOuts& o, int n, float e) {
  PolyVoice& s = k->voice[v];
  int j = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t now = k->channel.frame_position + static_cast<uint32_t>(i);
    // The list is shared, so each touched voice walks all of it and skips the events of other
    // voices. All events due at a frame are applied before that frame is written: a note-on and a
    // note-off on the same frame leave the gate shut.
    for (; j < k->event_count && k->events[j].frame <= now; ++j) {
      const VoiceEvent& ev = k->events[j];
      if (ev.voice != v)
        continue;
      if (ev.velocity > 0) {
        note_on(k, s, v, ev, e);
      } else {
        // Ending the gap as well lets the next write_frame store the closed gate in output_gate,
        // so the voice's next note counts as an opening.
        s.gap = 0;
        s.gate = 0.0f;
      }
    }
    write_frame(k, s, v, o, i);
  }
  // The buffers now hold this call's course of events and not one constant value, so the next call
  // has to write them from frame 0.
  s.settled = false;
}

// A voice without events: the frames its buffers do not hold yet, all of
// them while its gap runs.
void render_untouched(t_qd_polyvkey* k, int v, const VoiceOuts& o, int n) {
  PolyVoice& s = k->voice[v];
  // A settled voice only lacks the frames beyond settled_frame. After a call of 64 frames, another
  // of 64 returns here, while one of 100 fills frames 64 to 99.
  int i = s.settled ? s.settled_frame : 0;
  if (i >= n)
    return;
  const bool gapped = s.gap > 0;
  for (; s.gap > 0 && i < n; ++i) {
    --s.gap;
    if (o.gate)
      o.gate[i] = 0.0f;
    if (o.pitch)
      o.pitch[i] = s.pitch;
    if (o.velocity)
      o.velocity[i] = s.velocity;
  }
  // If a gap ran in this call, the gate buffer begins with zeros even when the gap ended partway,
  // so the voice may not count as settled until a later call has written all its frames.
  s.settled = !gapped;
  s.settled_frame = n;
  if (i < n) {
    if (s.gate > 0.0f && s.gate != s.output_gate)
      activate(k, v);
    fill_frames(o.gate, i, n, s.gate);
    fill_frames(o.pitch, i, n, s.pitch);
    fill_frames(o.velocity, i, n, s.velocity);
    s.output_gate = s.gate;
  }
}

// The wheel as an 800-frame ramp; a new position waits for a running ramp
// to end.
void render_bend(t_qd_polyvkey* k, int pitch, int n) {
  t_key_ramp& b = k->bend;
  // With the wheel centred and the ramp at rest on 0 there is nothing to add, and returning here
  // keeps the settled buffers usable.
  if (pitch == 8192 && b.value == 0.0f && b.target == 0.0f)
    return;
  // The wheel's centre is 8192: with a range of 1 octave, position 12288 gives 4096 / 8192 = 0.5
  // and position 0 gives -1.
  const float target = k->pitch_wheel_range * static_cast<float>(pitch - 8192) / 8192.0f;
  if (b.left < 1 && std::fabs(target - b.target) > 1e-6f)
    key_ramp_to(&b, target);
  enum { CHUNK = 256 };
  float bends[CHUNK];
  float* pitch_outs[KEY_RECORD_MAX_VOICES];
  for (int v = 0; v < k->voice_groups; ++v)
    pitch_outs[v] = module_output_buffer(&k->module, 3 * v + 2);
  for (int start = 0; start < n; start += CHUNK) {
    const int len = n - start < CHUNK ? n - start : CHUNK;
    // The ramp advances once per frame and the voices share the values. Stepping it inside the
    // voice loop would make the wheel move faster the more groups there are.
    for (int i = 0; i < len; ++i) {
      bends[i] = b.value;
      key_ramp_step(&b);
    }
    for (int v = 0; v < k->voice_groups; ++v)
      if (float* out = pitch_outs[v])
        for (int i = 0; i < len; ++i)
          out[start + i] += bends[i];
  }
  // The bend was added to the pitch buffers in place. A voice still marked as settled would not be
  // rewritten in the next call and would get the bend on top of the old one.
  unsettle_groups(k);
}

bool node_active(const t_qd_polyvkey* k, int v) {
  const t_time_saver_group* block = k->channel.activation.timeSaverBlock;
  return block && block->states && v >= 0 && v < block->size && block->states[v].active;
}

bool node_exists(const t_qd_polyvkey* k, int v) {
  const t_time_saver_group* block = k->channel.activation.timeSaverBlock;
  return block && block->states && v >= 0 && v < block->size;
}

// n floats into a voice group's line from position at on (wrapping), or
// zeros without a source.
void write_line(float* line, int at, const float* src, int n) {
  // The copy is split where the line ends: 64 floats starting 10 places before the end put 10
  // there and 54 at the start. n must not exceed the region.
  const int first = n < QD_UNISON_REGION - at ? n : QD_UNISON_REGION - at;
  if (src) {
    std::memcpy(line + at, src, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(line, src + first, sizeof(float) * static_cast<size_t>(n - first));
  } else {
    std::memset(line + at, 0, sizeof(float) * static_cast<size_t>(first));
    std::memset(line, 0, sizeof(float) * static_cast<size_t>(n - first));
  }
}

// n floats of a line from position at on (wrapping), plus offset.
void read_line(float* out, const float* line, int at, int n, float offset) {
  const int first = n < QD_UNISON_REGION - at ? n : QD_UNISON_REGION - at;
  for (int i = 0; i < first; ++i)
    out[i] = line[at + i] + offset;
  for (int i = first; i < n; ++i)
    out[i] = line[i - first] + offset;
}

// Every voice group into its lines, then each copy voice from its read
// index, detuned.
void render_unison(t_qd_polyvkey* k, int n) {
  const int groups = k->voice_groups;
  const int copies = k->current_unison == 2 ? 3 : 1;
  const float d = held_within(k->unison_detune.value(), 0.0f, k->unison_detune.upper);
  // Offsets in octaves from the group's own pitch: d = 0.005 puts the copies at +0.005, -0.005 and
  // +0.01. Mode 1 uses the first one only.
  const float detune[3] = {d, -d, 2.0f * d};
  for (int g = 0; g < groups; ++g) {
    const size_t base = static_cast<size_t>(g) * QD_UNISON_REGION;
    const VoiceOuts o = voice_outs(&k->module, g);
    const float* sources[3] = {o.gate, o.pitch, o.velocity};
    // The lines are written before the copies read them: when the delay is shorter than the call,
    // part of what a copy reads comes from this same call.
    for (int c = 0; c < 3; ++c)
      write_line(k->unison_line[c].get() + base, k->line_write, sources[c], n);
    for (int c = 0; c < copies; ++c) {
      // Copies follow the groups in rows of one voice per group: with 8 voices in mode 2, group 0
      // has copies 2, 4 and 6, and group 1 has 3, 5 and 7.
      const int cv = g + (c + 1) * groups;
      if (cv >= k->voices)
        continue;
      const VoiceOuts co = voice_outs(&k->module, cv);
      const int r = k->line_read[c];
      if (co.gate)
        read_line(co.gate, k->unison_line[0].get() + base, r, n, 0.0f);
      if (co.pitch)
        read_line(co.pitch, k->unison_line[1].get() + base, r, n, detune[c]);
      if (co.velocity)
        read_line(co.velocity, k->unison_line[2].get() + base, r, n, 0.0f);
      // Copies get no note events, so their nodes are woken from the group's node. Testing for an
      // inactive copy avoids re-arming its countdown on each call.
      if (node_exists(k, g) && node_exists(k, cv) && node_active(k, g) && !node_active(k, cv))
        activate(k, cv);
    }
  }
  // All groups share these positions, so they move on once after the loop; moving them inside it
  // would shift the later groups against the first.
  k->line_write = (k->line_write + n) & QD_UNISON_MASK;
  for (int32_t& r : k->line_read)
    r = (r + n) & QD_UNISON_MASK;
}

void render(t_qd_polyvkey* k, int n, int pitch) {
  const float e = tuning_offset(k);
  // Sounding voices move by the difference alone, which keeps the stretch and random detune they
  // got at note-on. A change from 0 to 0.25 raises each by 0.25.
  if (e != k->last_tuning_offset) {
    for (int v = 0; v < k->voice_groups; ++v) {
      k->voice[v].pitch += e - k->last_tuning_offset;
      k->voice[v].settled = false;
    }
    k->last_tuning_offset = e;
  }
  const float delay = held_within(k->unison_delay.value(), 0.0f, k->unison_delay.upper);
  if (delay != k->unison_delay_seen) {
    k->unison_delay_seen = delay;
    qd_polyvkey_read_indexes(k);
  }
  for (int v = 0; v < k->voice_groups; ++v) {
    const VoiceOuts o = voice_outs(&k->module, v);
    if (k->touched[v])
      render_touched(k, v, o, n, e);
    else
      render_untouched(k, v, o, n);
  }
  // The bend comes before the unison step, so it enters the pitch line and reaches the copies with
  // their delay.
  render_bend(k, pitch, n);
  if (k->current_unison == 1 || k->current_unison == 2)
    render_unison(k, n);
}

// --------------------------------------------------------------- process

void qd_tick(t_module*) {}

void qd_process(t_module* m, int n) {
  t_qd_polyvkey* k = qd_of(m);
  if (n <= 0)
    return;
  const t_midi_channel_state* s = midi_link_summary(&k->channel.link);
  // Without a channel state the groups output zeros, but their stored gate and pitch stay.
  // Unsettling them makes the next call with a channel write the buffers anew.
  if (!s) {
    for (int v = 0; v < k->voice_groups; ++v) {
      const VoiceOuts o = voice_outs(m, v);
      fill_frames(o.gate, 0, n, 0.0f);
      fill_frames(o.pitch, 0, n, 0.0f);
      fill_frames(o.velocity, 0, n, 0.0f);
    }
    unsettle_groups(k);
  } else {
    // Per-note tuning sent by the scripts; a note number beyond 127 or a
    // value that is not finite is ignored.
    const MidiEventList& list = k->channel.link.context->events;
    for (uint32_t i = 0; i < list.count; ++i) {
      const MidiEvent& ev = list.storage[i];
      // The value is a deviation in octaves: note 66 with 0.01 gets 6 / 12 + 0.01 = 0.51. Voices
      // already sounding keep their pitch, since the table is read at note-on.
      if (ev.kind() == 3 && ev.data1 == 0x80 && ev.channel() == 0 && ev.data2 < 128 &&
          std::isfinite(ev.value))
        k->note_pitch[ev.data2] = static_cast<float>(ev.data2 - 60) / 12.0f + ev.value;
    }

    const bool arp = int_of(k->arp_active) >= 1;
    const int mode = int_of(k->voice_mode);
    if (mode != k->current_voice_mode) {
      VoiceAllocator* before = k->allocator;
      choose_allocator(k);
      k->current_voice_mode = mode;
      // The new allocator knows none of the held notes: their note-offs
      // would find no voice.
      if (k->allocator != before && int_of(k->mono_poly) == 1)
        k->retrigger_pending = true;
    }

    const uint32_t start = k->channel.frame_position;
    // Notes started along one route might not get their note-offs along the other, so the held
    // notes of both are dropped and a voice reset is requested.
    if (arp != k->arp_on) {
      k->arp_on = arp;
      for (int32_t& v : k->held_velocity)
        v = 0;
      k->arpeggiator.clearHeld();
      k->retrigger_pending = true;
    }

    const int unison = int_of(k->unison_mode);
    if (unison != k->current_unison) {
      // The order matters: unison_limits may change both current_unison and the polyphony, and the
      // allocator and the group count are derived from them.
      k->current_unison = unison;
      // The gates of all voices are closed, since a voice that drops out in the new layout is not
      // rendered again and its gate would stay open.
      for (int v = 0; v < k->voices; ++v)
        fill_frames(module_output_buffer(m, 3 * v + 1), 0, n, 0.0f);
      unsettle_groups(k);
      unison_limits(k);
      choose_allocator(k);
      k->voice_groups = k->polyphony / unison_factor(k->current_unison);
      // The lines are not written while unison is off; clearing them keeps old notes from sounding
      // when it is switched on again.
      if (k->current_unison == 0)
        zero_lines(k);
      k->retrigger_pending = true;
    }

    // The marks are cleared ahead of the voice reset, which sets them again for the voices it
    // silences.
    for (bool& t : k->touched)
      t = false;

    // The voice reset belongs to the start of the call: the hold stage and
    // the arpeggiator then take the call's notes afresh (resetting after
    // them would forget the notes struck in this call and drop the
    // arpeggiator's events of the call).
    const int mono_poly = int_of(k->mono_poly);
    // An all-notes-off in the first call after a module reset does not count here: qd_reset has
    // requested the voice reset itself if a note was held.
    if ((s->all_notes_off && !k->reset_pending) || mono_poly != k->previous_mono_poly ||
        k->retrigger_pending)
      voice_reset(k);

    k->hold_stage.run(s->damper_on != 0 && int_of(k->do_hold_pedal) >= 1, s->notes, s->note_count,
                      &k->channel.event_cursor, start, n, false);
    const NoteEvent* notes = k->hold_stage.output;
    int count = k->hold_stage.output_count;
    if (arp) {
      k->arpeggiator.run(notes, count, module_input_buffer(m, 1), start, n, s->damper_on != 0);
      notes = k->arpeggiator.output;
      count = k->arpeggiator.output_count;
    }

    k->event_count = 0;
    const uint32_t end = start + static_cast<uint32_t>(n);
    if (mono_poly == 1)
      assign_poly(k, notes, count, start, end);
    else
      assign_mono(k, notes, count, start, end);

    render(k, n, s->pitch);
  }
  k->channel.frame_position += static_cast<uint32_t>(n);
  k->previous_mono_poly = int_of(k->mono_poly);
  k->retrigger_pending = false;
  k->reset_pending = false;
}

void qd_reset(t_module* m) {
  t_qd_polyvkey* k = qd_of(m);
  zero_lines(k);
  // The read indexes are computed back from the write position, so that one is set first.
  k->line_write = 0;
  qd_polyvkey_read_indexes(k);
  k->reset_pending = true;
  // The synth clears the output buffers with its reset.
  unsettle_groups(k);
  bool held = false;
  // Held notes are kept in a different place in each mode, so the question goes to the
  // arpeggiator, the allocator or the mono table. A retrigger is requested only if one is held.
  if (k->arp_on) {
    held = k->arpeggiator.held_count > 0;
  } else if (int_of(k->mono_poly) == 1) {
    for (int n = 0; n < NOTE_STAGE_NOTES && !held; ++n)
      held = k->allocator->isHeld(n);
  } else {
    for (int n = 0; n < NOTE_STAGE_NOTES && !held; ++n)
      held = k->held_velocity[n] != 0;
  }
  if (held)
    k->retrigger_pending = true;
}

// ----------------------------------------------------- parameter changes

// The reference note's frequency as five digits: thousands .. tenths.
void show_reference_frequency(t_qd_polyvkey* k) {
  const int ref = int_of(k->tuning_note_ref);
  float f = 261.6255653f * std::exp2(k->note_pitch[ref] + bounded_value(k->tuning_fine));
  // The negated test also turns not-a-number into 0. The upper limit keeps the leading digit at
  // 15, the top of its parameter's range.
  if (!(f >= 0.0f))
    f = 0.0f;
  if (f > 15999.0f)
    f = 15999.0f;
  int whole = static_cast<int>(f);
  const float part = f - static_cast<float>(whole);
  int tenths = static_cast<int>(10.0f * part);
  // Tenths are rounded by hand and may carry: 999.97 gives 9, then 10, which becomes 0 with a
  // whole part of 1000, shown as 1, 0, 0, 0, 0.
  if (part - static_cast<float>(tenths) * 0.1f > 0.05f)
    ++tenths;
  if (tenths >= 10) {
    tenths = 0;
    ++whole;
  }
  const int digits[5] = {whole / 1000, (whole % 1000) / 100, (whole % 100) / 10, whole % 10,
                         tenths};
  for (int d = 0; d < 5; ++d)
    k->frequency_digit[d].setPosition(digits[d]);
  for (int d = 0; d < 5; ++d)
    post_if_saving(&k->module, QDP_DIGIT_0 + d);
}

void change_polyphony(t_qd_polyvkey* k) {
  int p = int_of(k->polyphony_setting) + 2;
  k->polyphony = p > k->voices ? k->voices : p;
  unison_limits(k);
  // The factor is read only after unison_limits, which may have changed the unison mode.
  const int factor = unison_factor(k->current_unison);
  k->allocator->reset(k->polyphony / factor);
  k->voice_groups = k->polyphony / factor;
  k->retrigger_pending = true;
  unsettle_groups(k);
  // Voices above the new polyphony are not rendered any more, so their gates are closed here over
  // a whole block.
  for (int v = k->polyphony; v < k->voices; ++v)
    fill_frames(module_output_buffer(&k->module, 3 * v + 1), 0, kModuleBlockFrames, 0.0f);
}

void qd_changed(t_module* m, int id, int mode) {
  t_qd_polyvkey* k = qd_of(m);
  switch (id) {
  case QDP_TUNING_FINE:
    show_reference_frequency(k);
    break;
  case Arpeggiator::ID_LATCH:
    if (int_of(k->arpeggiator.latch) == 0)
      k->arpeggiator.latch_released = false;
    break;
  case QDP_WHEEL_RANGE:
    // Under any other mode the range from the creation line, or from the last message, stays in
    // force.
    if (mode == PARAM_CHANGED_BY_MESSAGE && std::isfinite(k->wheel_range.value()))
      k->pitch_wheel_range = k->wheel_range.value();
    break;
  case QDP_POLYPHONY:
    if (mode == PARAM_CHANGED_BY_MESSAGE)
      change_polyphony(k);
    break;
  case QDP_ALT_UNISON_ON:
  case QDP_ALT_UNISON_MODE:
    // Two switches are folded into one mode: off gives 0, on gives 1 or 2. Only the position is
    // set here; the next process call finds the difference and rearranges the voices.
    k->unison_mode.setPosition(int_of(k->alt_unison_on) == 0 ? 0 : int_of(k->alt_unison_mode) + 1);
    break;
  default:
    break;
  }
}

// --------------------------------------------------------------- loading

// A version-1 state kept the reference frequency of A in Hz: it becomes
// octaves, semitones and a fine tuning around note 60.
void convert_version_1(t_qd_polyvkey* k) {
  t_module* m = &k->module;
  k->tuning_type.setPosition(0);
  qd_changed(m, QDP_TUNING_TYPE, PARAM_CHANGED_FROM_TEXT);
  k->tuning_note_ref.setPosition(60);
  qd_changed(m, QDP_TUNING_NOTE_REF, PARAM_CHANGED_FROM_TEXT);
  k->tuning_fine.setValue(0.0f);
  qd_changed(m, QDP_TUNING_FINE, PARAM_CHANGED_FROM_TEXT);

  const double hz = static_cast<double>(int_of(k->tuning_int)) +
                    static_cast<double>(int_of(k->tuning_dec)) * 0.01;
  const double g = std::log2(hz / 440.0);
  const double sign = g < 0.0 ? -1.0 : 1.0;
  // Working on the absolute value makes truncation and rounding act alike above and below 440 Hz;
  // the sign is put back afterwards.
  const double a = std::fabs(g);
  const double octaves = std::trunc(a);
  const double t = (a - octaves) * 12.0;
  double w = std::trunc(t);
  double fine = (t - w) / 12.0;
  // More than half a semitone is rounded up, which keeps the fine part within its range of 1/24.
  // For 466.16 Hz, t is 0.9999, so w = 0 and fine = 0.0833 become w = 1 and nearly 0.
  if (fine > 1.0 / 24.0) {
    fine -= 1.0 / 12.0;
    w += 1.0;
  }
  int r = static_cast<int>(w * sign);
  int s = static_cast<int>(octaves * sign);
  k->tuning_fine.setValue(static_cast<float>(fine * sign));
  qd_changed(m, QDP_TUNING_FINE, PARAM_CHANGED_FROM_TEXT);

  int semitones = int_of(k->semitone_detune);
  const int octave = int_of(k->octave_detune);
  // Whole octaves are moved out until the sum fits -12..12: a detune of 11 with r = 2 makes 13, so
  // s grows by 1, r becomes -10 and the result is 1.
  while (semitones + r > 12) {
    s += 1;
    r -= 12;
  }
  while (semitones + r < -12) {
    s -= 1;
    r += 12;
  }
  semitones += r;
  // Exactly 12 semitones become one octave, unless the octave is already at its limit of 3; the
  // same holds downwards.
  if (semitones == 12 && octave + s < 3) {
    semitones = 0;
    s += 1;
  } else if (semitones == -12 && octave + s > -3) {
    semitones = 0;
    s -= 1;
  }
  k->semitone_detune.setValue(static_cast<float>(semitones));
  qd_changed(m, QDP_SEMITONE_DETUNE, PARAM_CHANGED_FROM_TEXT);
  k->octave_detune.setValue(static_cast<float>(octave + s));
  qd_changed(m, QDP_OCTAVE_DETUNE, PARAM_CHANGED_FROM_TEXT);

  const int ids[] = {QDP_TUNING_TYPE, QDP_TUNING_NOTE_REF, QDP_TUNING_FINE, QDP_SEMITONE_DETUNE,
                     QDP_OCTAVE_DETUNE};
  for (int id : ids)
    module_gui_post_parameter_value(m->gui_writer, m, id);
}

int qd_load(t_module* m, std::istream& in) {
  t_qd_polyvkey* k = qd_of(m);
  // The default load runs first, because the conversion starts from the values it has read.
  const int result = k->default_load ? k->default_load(m, in) : 0;
  if (module_get_state_version(m) <= 1 && module_get_version(m) >= 2)
    convert_version_1(k);
  return result;
}

// --------------------------------------------------------------- creation

template <class A>
bool make_allocators(std::unique_ptr<A> (&set)[3], int polyphony, int voices) {
  for (int i = 0; i < 3; ++i) {
    // The counts are for unison modes 0, 1 and 2: 3 voices give 3, 1 and 0. A count of 0 is valid
    // and has no nodes, so missing nodes mean failure only above 0.
    const int count = polyphony / unison_factor(i);
    set[i].reset(new (std::nothrow) A(count, voices));
    if (!set[i] || (count > 0 && !set[i]->manager.hasNodes()))
      return false;
  }
  return true;
}

}  // namespace

void qd_polyvkey_read_indexes(t_qd_polyvkey* k) {
  const float frames = k->unison_delay_seen * k->sample_rate;
  int d = frames_of(frames);
  if (d < 0)
    d = 0;
  if (d > kMaxUnisonDelay)
    d = kMaxUnisonDelay;
  // The copies lie one, two and three delays behind the write position: 0.005 s at a rate of 48000
  // makes about 240, 480 and 720 frames. The mask wraps a negative difference into the line.
  for (int i = 0; i < 3; ++i)
    k->line_read[i] = (k->line_write - (i + 1) * d) & QD_UNISON_MASK;
}

t_module* create_qd_polyvkey_common(const char* line, bool honest) {
  const char* type = honest ? "honest_polyvkey" : "qd_polyvkey";
  t_key_line f;
  if (!read_key_line(line, KEY_LINE_POLY, type, &f))
    return nullptr;
  t_qd_polyvkey* k = new_module_object<t_qd_polyvkey>(1, 3 * f.voices, "qd_polyvkey", f.name);
  if (!k)
    return nullptr;
  t_module* m = &k->module;
  k->sample_rate = f.sample_rate;
  k->voices = f.voices;
  k->polyphony = f.voices;
  k->pitch_wheel_range = f.pitch_wheel_range;

  m->tick = qd_tick;
  m->process = qd_process;
  m->reset = qd_reset;
  m->changed = qd_changed;
  install_key_channel_slots<t_qd_polyvkey>(m);
  // The old load function is kept before the slot is overwritten; the other way round, qd_load
  // would call itself.
  k->default_load = m->load;
  m->load = qd_load;
  module_set_version(m, 2);

  k->voice_groups = k->polyphony;
  const size_t floats = static_cast<size_t>(f.voices) * (QD_UNISON_REGION / 2);
  for (auto& line_ : k->unison_line)
    line_.reset(static_cast<float*>(std::calloc(floats, sizeof(float))));
  if (!make_allocators(k->age_allocator, k->polyphony, k->voices) ||
      !make_allocators(k->low_allocator, k->polyphony, k->voices) ||
      !make_allocators(k->high_allocator, k->polyphony, k->voices) || !k->unison_line[0] ||
      !k->unison_line[1] || !k->unison_line[2]) {
    module_report("%s: out of memory\n", type);
    module_free_tree(m);
    return nullptr;
  }
  k->allocator = k->age_allocator[0].get();
  k->last_mono_note = -1;
  k->order_counter = 0;
  key_channel_init(&k->channel, f, true);
  for (PolyVoice& v : k->voice)
    v = PolyVoice{-1, 0.0f, 0.0f, 0.0f, 0.0f, 0, false, 0};

  k->arpeggiator.registerParameters(m, k->sample_rate);
  k->hold_stage.prepare(k->sample_rate);
  for (int n = 0; n < NOTE_STAGE_NOTES; ++n)
    k->note_pitch[n] = static_cast<float>(n - 60) / 12.0f;
  k->honest = honest;

  k->tuning_int.init(QDP_TUNING_INT, 376.0f, 504.0f, 440.0f, "tuning_int", 0);
  k->tuning_dec.init(QDP_TUNING_DEC, 0.0f, 99.0f, 0.0f, "tuning_dec", 0);
  k->tuning_type.init(QDP_TUNING_TYPE, 0.0f, 1.0f, 0.0f, "tuning_type", 0);
  k->tuning_note_ref.init(QDP_TUNING_NOTE_REF, 0.0f, 127.0f, 69.0f, "tuning_note_ref", 0);
  k->tuning_fine.init(QDP_TUNING_FINE, -0.041666668f, 0.041666668f, 0.0f, "tuning_fine", 0);
  k->octave_detune.init(QDP_OCTAVE_DETUNE, -3.0f, 3.0f, 0.0f, "octave_detune", 0);
  k->semitone_detune.init(QDP_SEMITONE_DETUNE, -12.0f, 12.0f, 0.0f, "semitone_detune", 0);
  k->stretch.init(QDP_STRETCH, 0.992f, 1.008f, 1.0f, "stretch", 0);
  k->error.init(QDP_ERROR, 0.0f, 0.02f, 0.0f, "error", 0);
  k->velocity_curve.init(QDP_VELOCITY_CURVE, 0.0f, 2.0f, 1.0f, "velocity_curve", 0);
  k->mono_poly.init(QDP_MONO_POLY, 0.0f, 1.0f, 1.0f, "mono_poly", 0);
  k->voice_mode.init(QDP_VOICE_MODE, 0.0f, 2.0f, 2.0f, "voice_mode", 0);
  k->arp_active.init(QDP_ARP_ACTIVE, 0.0f, 1.0f, 0.0f, "arp_active", 9);
  k->unison_mode.init(QDP_UNISON_MODE, 0.0f, 2.0f, 0.0f, "unisson_mode", 0);
  k->unison_detune.init(QDP_UNISON_DETUNE, 0.001f, 1.0f, 0.005f, "unisson_detune", 0);
  k->unison_delay.init(QDP_UNISON_DELAY, 0.002f, 0.1f, 0.005f, "unisson_delay", 0);
  k->alt_unison_on.init(QDP_ALT_UNISON_ON, 0.0f, 1.0f, 0.0f, "alt_unison_on", 0);
  k->alt_unison_mode.init(QDP_ALT_UNISON_MODE, 0.0f, 1.0f, 0.0f, "alt_unison_mode", 0);
  k->do_hold_pedal.init(QDP_HOLD_PEDAL, 0.0f, 1.0f, 1.0f, "do_hold_pedal", 0);
  k->unused_switch.init(QDP_UNUSED, 0.0f, 1.0f, 0.0f, "", 0);
  // Taken from the defaults so that the first process call sees no change of unison or
  // arpeggiator. The allocator chosen above fits the defaults too: voice_mode 2 and no unison.
  k->current_unison = int_of(k->unison_mode);
  k->arp_on = int_of(k->arp_active) >= 1;
  k->frequency_digit[0].init(QDP_DIGIT_0, 0.0f, 15.0f, 0.0f, "", 0);
  for (int d = 1; d < 5; ++d)
    k->frequency_digit[d].init(QDP_DIGIT_0 + d, 0.0f, 9.0f, 0.0f, "", 0);
  k->wheel_range.init(QDP_WHEEL_RANGE, 0.0f, 1.0f, f.pitch_wheel_range, "", 0);
  k->polyphony_setting.init(QDP_POLYPHONY, 0.0f, 30.0f, static_cast<float>(f.voices - 2),
                            "polyphony", 0);

  // qd_polyvkey_read_indexes works from the stored delay, the write position and the sample rate,
  // so all three have to be set before it is called.
  k->unison_delay_seen = k->unison_delay.value();
  k->line_write = 0;
  qd_polyvkey_read_indexes(k);

  constexpr int kHidden = PARAM_NO_SAVE | PARAM_NO_LOAD | PARAM_NO_SET;
  constexpr int kInternal = PARAM_NO_SAVE | PARAM_NO_LOAD;
  for (auto& digit : k->frequency_digit)
    module_register_parameter(m, &digit, kHidden);
  // These two can still be loaded, since convert_version_1 reads them from old states, but they
  // are not saved.
  module_register_parameter(m, &k->tuning_int, PARAM_NO_SAVE);
  module_register_parameter(m, &k->tuning_dec, PARAM_NO_SAVE);
  Parameter* const plain[] = {&k->tuning_type,    &k->tuning_note_ref, &k->tuning_fine,
                              &k->octave_detune,  &k->semitone_detune, &k->stretch,
                              &k->error,          &k->velocity_curve,  &k->mono_poly,
                              &k->voice_mode,     &k->arp_active,      &k->unison_mode,
                              &k->unison_detune,  &k->unison_delay};
  for (Parameter* p : plain)
    module_register_parameter(m, p, 0);
  module_register_parameter(m, &k->alt_unison_on, kInternal);
  module_register_parameter(m, &k->alt_unison_mode, kInternal);
  module_register_parameter(m, &k->do_hold_pedal, 0);
  module_register_parameter(m, &k->unused_switch, 0);
  module_register_parameter(m, &k->polyphony_setting, kInternal);
  module_register_parameter(m, &k->wheel_range, kInternal);
  return m;
}

t_module* create_qd_polyvkey(const char* line) { return create_qd_polyvkey_common(line, false); }

t_module* create_honest_polyvkey(const char* line) { return create_qd_polyvkey_common(line, true); }
