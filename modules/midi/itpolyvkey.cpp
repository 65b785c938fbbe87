#include "modules/midi/itpolyvkey.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <string>

#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "platform/random15.h"

// 0.1 to 200 cents, 1 to 5000 ms, 1/4800 to 1 octave, 1 to 20 Hz, 0.001 to 1,
// 1 to 5000 ms over positions 0..120.
const t_value_law k_tuning_error_law = {-20.0f, 66.0206f};
const t_value_law k_tuning_time_law = {0.0f, 73.9794f};
const t_value_law k_vibrato_depth_law = {-73.6248f, 73.6248f};
const t_value_law k_vibrato_speed_law = {0.0f, 26.0206f};
const t_value_law k_vibrato_error_law = {-60.0f, 60.0f};
const t_value_law k_vibrato_delay_law = {0.0f, 73.9794f};

float law_value(const t_value_law& law, float x) {
  return std::pow(10.0f, (law.offset + x * law.span * 0.008333334f) * 0.05f);
}

// The knob spans positions 0..120 both ways, so every position set reads back
// as itself.
float law_position(const t_value_law& law, float value) {
  if (!(value > 0.0f))
    return 0.0f;
  const float x =
      (20.0f * std::log10(value) - law.offset) * 120.0f / law.span + 0.5f;
  return clamp_float(x, 0.0f, 127.0f);
}

namespace {

enum {
  ID_TUNING_DEPTH = 10,
  ID_TUNING_TIME = 11,
  ID_TUNING_ERROR = 12,
  ID_TUNING_ON = 13,
  ID_TEMPERED_LOWEST = 20,
  ID_LOWEST_MUTED = 21,
  ID_VIBRATO_ON = 30,
  ID_VIBRATO_DEPTH = 31,
  ID_VIBRATO_SPEED = 32,
  ID_VIBRATO_ERROR = 33,
  ID_VIBRATO_DELAY = 34,
  ID_VELOCITY = 40
};

t_itpolyvkey* it_of(t_module* m) { return reinterpret_cast<t_itpolyvkey*>(m); }

int to_frames(const t_itpolyvkey* k, float ms) {
  return frames_of(static_cast<float>(0.001 * k->sample_rate * ms));
}

// A cubic with peaks of +1 at p = 0.2113 and -1 at p = 0.7887, 0 at 0, 0.5
// and 1: the vibrato's wave.
float vibrato_wave(float p) {
  return 20.785267f * p * p * p - 31.177902f * p * p + 10.392633f * p;
}

// A random factor within 1 +/- spread.
float spread_factor(float spread) {
  return (1.0f - spread) + spread * 6.1037019e-5f * static_cast<float>(kvf_rand());
}

bool is_muted(const t_itpolyvkey* k, int v) {
  return k->lowest_muted && v == k->allocator->referenceVoice;
}

// A snapshot reaching a sounding voice: the voice glides to its new target;
// one struck on this frame and not yet served starts off target by the
// random tuning error.
void take_snapshot(t_itpolyvkey* k, t_in_tune_voice& s, const TunedNoteEvent& e, int v,
                   bool fresh) {
  const float t = e.offsets[v] * k->tuning_depth + static_cast<float>(s.note - 60) * 0.083333336f;
  if (fresh) {
    s.pitch.value = t - k->tuning_error * 0.00083333335f +
                    k->tuning_error * 5.0864184e-8f * static_cast<float>(kvf_rand());
    s.pitch.target = s.pitch.value;
    s.pitch.left = 0;
    s.pitch.length = to_frames(k, k->tuning_time);
  }
  // (A glide of no frames, from a tuning time of 0, lands at once.)
  key_ramp_to(&s.pitch, t);
}

void take_note(t_itpolyvkey* k, t_in_tune_voice& s, const TunedNoteEvent& e) {
  s.note = e.note;
  s.pitch.value = s.pitch.target = static_cast<float>(e.note - 60) * 0.083333336f;
  s.pitch.left = 0;
  s.pitch.length = to_frames(k, k->tuning_time);
  s.velocity_out = key_velocity(e.velocity, k->velocity_curve);
  s.vibrato_rate_factor = spread_factor(k->vibrato_error);
  s.vibrato_depth_factor = spread_factor(k->vibrato_error);
  const float f = spread_factor(k->vibrato_error);
  s.vibrato_delay_left =
      to_frames(k, static_cast<float>(frames_of(f * k->vibrato_delay)));
  s.vibrato_phase = 0.0f;
  s.gate_hold = 16;
  s.gate_value = 1.0f;
}

// One frame of voice v after its due records were taken.
void write_frame(t_itpolyvkey* k, t_in_tune_voice& s, int v, const VoiceOuts& o, int i) {
  float gate = s.gate_value;
  if (s.gate_hold > 0) {
    gate = 0.0f;
    --s.gate_hold;
  } else if (is_muted(k, v)) {
    gate = 0.0f;
  }
  if (o.gate)
    o.gate[i] = gate;

  float pitch = key_ramp_step(&s.pitch);
  if (k->vibrato_on && gate != 0.0f && s.vibrato_delay_left <= 0) {
    s.vibrato_phase += s.vibrato_rate_factor * k->vibrato_speed / k->sample_rate;
    while (s.vibrato_phase > 1.0f)
      s.vibrato_phase -= 1.0f;
    // A negative rate factor (a spread above 1) runs the phase backwards.
    while (s.vibrato_phase < 0.0f)
      s.vibrato_phase += 1.0f;
    pitch += k->vibrato_depth * s.vibrato_depth_factor * vibrato_wave(s.vibrato_phase);
  } else if (s.vibrato_delay_left > 0) {
    --s.vibrato_delay_left;
  }
  if (o.pitch)
    o.pitch[i] = pitch;
  if (o.velocity)
    o.velocity[i] = s.velocity_out;
}

void write_touched(t_itpolyvkey* k, int v, const VoiceOuts& o, int frames) {
  t_in_tune_voice& s = k->voice[v];
  const TunedNoteEvent* list = k->list.get();
  int j = 0;
  int struck = -1; // frame of this call's note-on, until a snapshot serves it
  for (int i = 0; i < frames; ++i) {
    const uint32_t now = k->channel.frame_position + static_cast<uint32_t>(i);
    for (; j < k->list_count && list[j].frame <= now; ++j) {
      const TunedNoteEvent& e = list[j];
      if (e.tuningValid) {
        if (s.gate_value != 0.0f) {
          take_snapshot(k, s, e, v, struck == i);
          struck = -1;
        }
      } else if (e.voice == v) {
        if (e.velocity > 0) {
          take_note(k, s, e);
          struck = i;
        } else {
          s.gate_value = 0.0f;
        }
      }
    }
    write_frame(k, s, v, o, i);
  }
  s.idle = false;
}

// Without records the voice follows the same frame rule as one with records
// (hold, muted gate, glide and vibrato frame by frame); while its outputs are
// constant (no hold, glide or vibrato) it writes only frames its buffers do
// not hold yet. Its vibrato is not drawn after the pass on the pitch the
// glide reached at its end, nor tested on the stored gate instead of the gate
// written: a gliding voice's pitch would then be a staircase stepping where
// calls end, its sound would change with whether another key moved in the
// same call (which, with tuning on, gives every sounding voice records), and
// the muted lowest voice would swing only in calls without records.
void write_untouched(t_itpolyvkey* k, int v, const VoiceOuts& o, int frames) {
  t_in_tune_voice& s = k->voice[v];
  const float gate = is_muted(k, v) ? 0.0f : s.gate_value;
  const bool constant =
      s.gate_hold == 0 && s.pitch.left == 0 && !(k->vibrato_on && gate != 0.0f);
  if (constant) {
    const int first = s.idle ? s.idle_frames : 0;
    if (first < frames) {
      fill_frames(o.gate, first, frames, gate);
      fill_frames(o.pitch, first, frames, s.pitch.value);
      fill_frames(o.velocity, first, frames, s.velocity_out);
      s.idle_frames = frames;
    }
    s.idle = true;
    // The vibrato delay counts down while no vibrato is drawn.
    s.vibrato_delay_left = s.vibrato_delay_left > frames ? s.vibrato_delay_left - frames
                           : s.vibrato_delay_left > 0   ? 0
                                                        : s.vibrato_delay_left;
    return;
  }
  // The buffers now hold changing values: the next call writes them whole.
  for (int i = 0; i < frames; ++i)
    write_frame(k, s, v, o, i);
  s.idle = false;
  s.idle_frames = 0;
}

void clear_idle(t_itpolyvkey* k) {
  for (t_in_tune_voice& s : k->voice)
    s.idle = false;
}

// A tuning snapshot at frame: the allocator's offsets with tuning on, all 0
// otherwise (the voices glide back to equal temperament). Every sounding
// voice takes part.
void add_snapshot(t_itpolyvkey* k, uint32_t frame, bool tuned) {
  if (k->list_count >= IT_LIST_CAPACITY)
    return;
  TunedNoteEvent& e = k->list[k->list_count++];
  e.frame = frame;
  e.voice = -1;
  e.note = 0;
  e.velocity = 0;
  if (tuned) {
    k->allocator->retune(&e);
  } else {
    e.tuningValid = 1;
    for (float& offset : e.offsets)
      offset = 0.0f;
  }
  for (int v = 0; v < k->voices; ++v)
    if (k->allocator->voiceActive(v))
      k->voice[v].touched = true;
}

void it_process(t_module* m, int frames) {
  t_itpolyvkey* k = it_of(m);
  if (frames <= 0)
    return;
  const t_midi_channel_state* s = midi_link_summary(&k->channel.link);
  if (!s) {
    silence_outputs(m, frames);
    clear_idle(k);
    k->channel.frame_position += static_cast<uint32_t>(frames);
    return;
  }

  for (int v = 0; v < k->voices; ++v)
    k->voice[v].touched = false;
  if (s->all_notes_off) {
    for (int v = 0; v < k->voices; ++v) {
      k->voice[v].gate_value = 0.0f;
      k->voice[v].touched = true;
    }
    k->allocator->releaseAll();
  }

  k->list_count = 0;
  if (k->tuning_dirty) {
    add_snapshot(k, k->channel.frame_position, k->tuning_on);
    k->tuning_dirty = false;
  }

  // Each note record is followed by the snapshot of the chord it leaves.
  for_each_call_note(&k->channel, s, k->allocator.get(), frames,
                     [k](const t_midi_note& n, int voice) {
                       TunedNoteEvent& e = k->list[k->list_count++];
                       e.tuningValid = 0;
                       e.frame = n.frame;
                       e.voice = voice;
                       e.note = n.note;
                       e.velocity = n.velocity;
                       if (voice >= 0 && voice < k->voices)
                         k->voice[voice].touched = true;
                       if (k->tuning_on)
                         add_snapshot(k, n.frame, true);
                     });

  // Buffers written while another voice was muted no longer hold the truth.
  const int muted = k->lowest_muted ? k->allocator->referenceVoice : -1;
  if (muted != k->muted_voice_written) {
    clear_idle(k);
    k->muted_voice_written = muted;
  }

  float* pitch_outs[KEY_RECORD_MAX_VOICES];
  for (int v = 0; v < k->voices; ++v) {
    const VoiceOuts o = voice_outs(m, v);
    pitch_outs[v] = o.pitch;
    if (k->voice[v].touched)
      write_touched(k, v, o, frames);
    else
      write_untouched(k, v, o, frames);
  }

  if (poly_bend_wanted(k->bend, s->pitch)) {
    poly_bend_run(&k->bend, s->pitch, pitch_outs, k->voices, frames);
    clear_idle(k);
  }
  k->channel.frame_position += static_cast<uint32_t>(frames);
}

void it_tick(t_module*) {}

// The buffers are cleared with the synth's reset: every voice rewrites them.
void it_reset(t_module* m) { clear_idle(it_of(m)); }

int it_set_value(t_module* m, t_message* message) {
  t_itpolyvkey* k = it_of(m);
  float x;
  if (!message_position_in_range(message, &x))
    return 0;
  switch (message->id) {
  case ID_TUNING_DEPTH:
    k->tuning_depth = x * 0.007874016f;
    k->tuning_dirty = true;
    break;
  case ID_TUNING_TIME:
    k->tuning_time = law_value(k_tuning_time_law, x);
    break;
  case ID_TUNING_ERROR:
    k->tuning_error = law_value(k_tuning_error_law, x);
    break;
  case ID_TUNING_ON:
    k->tuning_on = x > 0.0f;
    k->tuning_dirty = true;
    break;
  case ID_TEMPERED_LOWEST:
    k->allocator->lowestTempered = x != 0.0f;
    break;
  case ID_LOWEST_MUTED:
    k->lowest_muted = x != 0.0f;
    break;
  case ID_VIBRATO_ON:
    k->vibrato_on = x != 0.0f;
    break;
  case ID_VIBRATO_DEPTH:
    k->vibrato_depth = law_value(k_vibrato_depth_law, x);
    break;
  case ID_VIBRATO_SPEED:
    k->vibrato_speed = law_value(k_vibrato_speed_law, x);
    break;
  case ID_VIBRATO_ERROR:
    k->vibrato_error = law_value(k_vibrato_error_law, x);
    break;
  case ID_VIBRATO_DELAY:
    k->vibrato_delay = law_value(k_vibrato_delay_law, x);
    break;
  case ID_VELOCITY:
    k->velocity_curve = x * 0.015625f;
    break;
  default:
    return 0;
  }
  clear_idle(k);
  return 0;
}

int it_get_value(t_module* m, int id, t_message* out) {
  t_itpolyvkey* k = it_of(m);
  switch (id) {
  case ID_TUNING_DEPTH:
    // Rounded: truncating would read some positions back one lower.
    return answer_position(m, id, out, k->tuning_depth * 127.0f + 0.5f);
  case ID_TUNING_TIME:
    return answer_position(m, id, out, law_position(k_tuning_time_law, k->tuning_time));
  case ID_TUNING_ERROR:
    return answer_position(m, id, out, law_position(k_tuning_error_law, k->tuning_error));
  case ID_TUNING_ON:
    return answer_position(m, id, out, k->tuning_on ? 1.0f : 0.0f);
  case ID_TEMPERED_LOWEST:
    return answer_position(m, id, out, k->allocator->lowestTempered ? 1.0f : 0.0f);
  case ID_LOWEST_MUTED:
    return answer_position(m, id, out, k->lowest_muted ? 1.0f : 0.0f);
  case ID_VIBRATO_ON:
    return answer_position(m, id, out, k->vibrato_on ? 1.0f : 0.0f);
  case ID_VIBRATO_DEPTH:
    return answer_position(m, id, out, law_position(k_vibrato_depth_law, k->vibrato_depth));
  case ID_VIBRATO_SPEED:
    return answer_position(m, id, out, law_position(k_vibrato_speed_law, k->vibrato_speed));
  case ID_VIBRATO_ERROR:
    return answer_position(m, id, out, law_position(k_vibrato_error_law, k->vibrato_error));
  case ID_VIBRATO_DELAY:
    return answer_position(m, id, out, law_position(k_vibrato_delay_law, k->vibrato_delay));
  case ID_VELOCITY:
    return answer_position(m, id, out, k->velocity_curve * 64.0f + 0.5f);
  default:
    return fill_unknown(m, id, out);
  }
}

int it_save(t_module* m, std::ostream& out, const char* indent) {
  t_itpolyvkey* k = it_of(m);
  write_state_int(out, indent, "lowest_tempered", k->allocator->lowestTempered ? 1 : 0);
  write_state_int(out, indent, "lowest_muted", k->lowest_muted ? 1 : 0);
  write_state_float(out, indent, "tuning_depth", k->tuning_depth);
  write_state_float(out, indent, "tuning_time", k->tuning_time);
  write_state_float(out, indent, "tuning_error", k->tuning_error);
  write_state_int(out, indent, "tuning_on_off", k->tuning_on ? 1 : 0);
  write_state_int(out, indent, "vibrato_on_off", k->vibrato_on ? 1 : 0);
  write_state_float(out, indent, "vibrato_depth", k->vibrato_depth);
  write_state_float(out, indent, "vibrato_speed", k->vibrato_speed);
  write_state_float(out, indent, "vibrato_error", k->vibrato_error);
  write_state_float(out, indent, "vibrato_delay", k->vibrato_delay);
  write_state_float(out, indent, "velocity_curve", k->velocity_curve);
  return 0;
}

int it_load(t_module* m, std::istream& in) {
  t_itpolyvkey* k = it_of(m);
  std::string key, value;
  // Values are held within what the knobs reach (a law from 0 up, for the
  // times and spreads that start at 0).
  const auto law_value_in = [&](const t_value_law& law, float* field) {
    float v;
    if (state_value_strict_float(value, &v))
      *field = clamp_float(v, 0.0f, law_value(law, 127.0f));
  };
  while (next_state_pair(in, key, value)) {
    float v;
    if (key == "lowest_tempered") {
      k->allocator->lowestTempered = state_value_flag(value);
    } else if (key == "lowest_muted") {
      k->lowest_muted = state_value_flag(value);
    } else if (key == "tuning_depth") {
      if (state_value_strict_float(value, &v)) {
        k->tuning_depth = clamp_float(v, 0.0f, 127.0f * 0.007874016f);
        k->tuning_dirty = true;
      }
    } else if (key == "tuning_time") {
      law_value_in(k_tuning_time_law, &k->tuning_time);
    } else if (key == "tuning_error") {
      law_value_in(k_tuning_error_law, &k->tuning_error);
    } else if (key == "tuning_on_off") {
      k->tuning_on = state_value_flag(value);
      k->tuning_dirty = true;
    } else if (key == "vibrato_on_off") {
      k->vibrato_on = state_value_flag(value);
    } else if (key == "vibrato_depth") {
      law_value_in(k_vibrato_depth_law, &k->vibrato_depth);
    } else if (key == "vibrato_speed") {
      law_value_in(k_vibrato_speed_law, &k->vibrato_speed);
    } else if (key == "vibrato_error") {
      law_value_in(k_vibrato_error_law, &k->vibrato_error);
    } else if (key == "vibrato_delay") {
      law_value_in(k_vibrato_delay_law, &k->vibrato_delay);
    } else if (key == "velocity_curve") {
      if (state_value_strict_float(value, &v))
        k->velocity_curve = clamp_float(v, 0.0f, 127.0f * 0.015625f);
    }
  }
  clear_idle(k);
  static const int ids[] = {ID_TUNING_DEPTH,    ID_TUNING_TIME,  ID_TUNING_ERROR,
                            ID_TUNING_ON,       ID_TEMPERED_LOWEST, ID_LOWEST_MUTED,
                            ID_VIBRATO_ON,      ID_VIBRATO_DEPTH, ID_VIBRATO_SPEED,
                            ID_VIBRATO_ERROR,   ID_VIBRATO_DELAY, ID_VELOCITY};
  report_loaded_parameters(m, ids, static_cast<int>(sizeof ids / sizeof ids[0]));
  return 0;
}

}  // namespace

t_module* create_itpolyvkey(const char* line) {
  t_key_line f;
  if (!read_key_line(line, KEY_LINE_POLY, "itpolyvkey", &f))
    return nullptr;
  t_itpolyvkey* k = new_module_object<t_itpolyvkey>(0, 3 * f.voices, "itpolyvkey", f.name);
  if (!k)
    return nullptr;
  t_module* m = &k->module;
  k->allocator.reset(new (std::nothrow) ITVoiceAllocator(f.voices, f.voices));
  k->list.reset(new (std::nothrow) TunedNoteEvent[IT_LIST_CAPACITY]);
  if (!k->allocator || !k->allocator->tuning || !k->allocator->manager.hasNodes() || !k->list) {
    module_report("itpolyvkey: out of memory\n");
    module_free_tree(m);
    return nullptr;
  }
  k->sample_rate = f.sample_rate;
  k->voices = f.voices;
  key_channel_init(&k->channel, f, true);
  k->bend.range = f.pitch_wheel_range;
  install_key_record_slots<t_itpolyvkey>(
      m, {it_tick, it_process, it_set_value, it_get_value, it_save, it_load, nullptr, it_reset});
  return m;
}
