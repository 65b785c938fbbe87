#include "modules/effects/delays.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/sync_input_port.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kDelayMask = kDelayLineFrames - 1;
// The longest "delay" length in frames: the read index must never meet the
// write index from the other side.
constexpr float kDelayMaxFrames = static_cast<float>(kDelayLineFrames - 2);
// More halvings than any finite float needs to fit the line.
constexpr int kMaxHalvings = 300;

// A value message's position, truncated toward zero and held within 0..127;
// false for messages that carry no position (other kinds, not a number).
bool whole_position(const t_message* message, int* p) {
  float x;
  if (!message_position_in_range(message, &x))
    return false;
  *p = static_cast<int>(x);
  return true;
}

// An int from a state value as atoi would take it, held within lo..hi; false
// for a value that is not a finite number.
bool state_int_in(const std::string& word, int lo, int hi, int* out) {
  float v;
  if (!state_value_float(word, &v))
    return false;
  const int i = parameter_trunc_int(v);
  *out = i < lo ? lo : (i > hi ? hi : i);
  return true;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void post_parameter(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

bool clock_attached(const t_delay* d) { return d->clock && d->clock->isAttached(); }

// --- delay ------------------------------------------------------------------

t_delay* delay_of(t_module* m) { return reinterpret_cast<t_delay*>(m); }

// The free delay in seconds, held where its frames fit the line at this rate.
float delay_limited(float seconds, float rate) {
  return clampf(seconds, 0.0f, kDelayMaxFrames / rate);
}

// Read index = write index + line - delay x rate - 1: the echo then arrives
// delay x rate + 1 frames after its input.
void delay_set_read_index(t_delay* d) {
  const float frames = clampf(d->delay * d->sample_rate, 0.0f, kDelayMaxFrames);
  const float sum = static_cast<float>(d->write_index) + static_cast<float>(kDelayLineFrames) - frames - 1.0f;
  d->read_index = static_cast<int>(sum) & kDelayMask;
}

// A synchronised delay takes its length from the note length and the clock's
// tempo at the start of a block, when asked to or when the tempo moved.
void delay_follow_clock(t_delay* d) {
  if (!d->sync_on_off || !d->clock)
    return;
  const float tempo = d->clock->current.tempo;
  if (!d->recompute && tempo == d->last_tempo)
    return;
  // Without a usable tempo (a host that gives none) the length stays and the
  // check stays pending.
  const float per_beat = d->clock->current.beatsToSeconds(d->sample_rate);
  if (!(tempo > 0.0f) || !std::isfinite(tempo) || !std::isfinite(per_beat)) {
    d->recompute = 1;
    return;
  }
  double frames = static_cast<double>(per_beat) * d->sync_value;
  bool halved = false;
  for (int n = 0; frames > 131071.0 && n < kMaxHalvings; ++n) {
    d->sync_value *= 0.5f;
    frames = static_cast<double>(per_beat) * d->sync_value;
    halved = true;
  }
  const int e = frames > 131071.0 ? 131071 : (frames > 0.0 ? static_cast<int>(frames) : 0);
  if (halved && d->module.save_flag)
    post_parameter(&d->module, 5);
  d->read_index = (d->write_index - e + kDelayLineFrames) & kDelayMask;
  d->last_tempo = tempo;
  d->recompute = 0;
}

inline float delay_frame(t_delay* d, float x) {
  d->write_index = (d->write_index + 1) & kDelayMask;
  d->read_index = (d->read_index + 1) & kDelayMask;
  if (d->on) {
    const float y = x + d->line[d->read_index];
    // A non-finite sample kept in the line would circulate for good.
    d->line[d->write_index] = finite_or_zero(y * d->feedback);
    return y;
  }
  d->line[d->write_index] = 0.0f;
  return x;
}

void delay_tick(t_module* m) {
  t_delay* d = delay_of(m);
  module_output_buffer(m, 1)[0] = delay_frame(d, module_input_buffer(m, 1)[0]);
}

void delay_process(t_module* m, int frames) {
  t_delay* d = delay_of(m);
  delay_follow_clock(d);
  const float* in = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  for (int i = 0; i < frames; ++i)
    out[i] = delay_frame(d, in[i]);
}

int delay_get_value(t_module* m, int id, t_message* out) {
  t_delay* d = delay_of(m);
  switch (id) {
  case 1:
    if (d->sync_on_off)
      return answer_position(m, id, out, sync_division_to_controller(sync_division_nearest(d->sync_value)));
    return answer_position(m, id, out, std::sqrt(d->delay) * 128.0f + 0.5f);
  case 2:
    return answer_position(m, id, out, d->feedback * 128.0f + 0.4f);
  case 3:
    return answer_position(m, id, out, d->on ? 1 : 0);
  case 4:
    return answer_position(m, id, out, d->sync_on_off);
  case 5:
    return answer_position(m, id, out, sync_division_nearest(d->sync_value));
  default:
    return answer_unknown(m, id, out);
  }
}

int delay_set_value(t_module* m, t_message* message) {
  t_delay* d = delay_of(m);
  float p;
  if (message->id < 1 || message->id > 4)
    return 1;
  // A float position acts as it is, so automation moves the time and the
  // feedback smoothly between the knob's steps. Positions are held within
  // 0..127: the feedback then stays below 1 (the loop cannot grow) and the
  // time within the line.
  if (!message_position_in_range(message, &p))
    return 0;
  switch (message->id) {
  case 1:
    if (d->sync_on_off) {
      d->sync_value = get_sync_beat_table()[sync_division_index(p)];
      if (m->save_flag)
        post_parameter(m, 5);
      d->recompute = 1;
    } else {
      const float t = p / 128.0f;
      d->delay = delay_limited(t * t, d->sample_rate);
      delay_set_read_index(d);
    }
    break;
  case 2:
    d->feedback = p / 128.0f;
    break;
  case 3:
    d->on = p != 0.0f ? 1 : 0;
    break;
  case 4:
    // The switch counts whole positions only.
    if (static_cast<int>(p) < 1) {
      d->sync_on_off = 0;
      delay_set_read_index(d);
    } else if (clock_attached(d)) {
      d->sync_on_off = 1;
      d->recompute = 1;
    } else {
      // Refused: the switch on the editor goes back to off.
      d->sync_on_off = 0;
      post_parameter(m, 4);
    }
    if (m->save_flag) {
      post_parameter(m, 1);
      post_parameter(m, 5);
    }
    break;
  }
  return 0;
}

int delay_save(t_module* m, std::ostream& out, const char* indent) {
  t_delay* d = delay_of(m);
  state_write_key(out, indent, "delay        ", d->delay);
  state_write_key(out, indent, "feedback     ", d->feedback);
  state_write_key(out, indent, "on           ", d->on);
  state_write_key(out, indent, "sync_on_off  ", static_cast<int>(d->sync_on_off));
  state_write_key(out, indent, "sync_value   ", d->sync_value);
  return 0;
}

int delay_load(t_module* m, std::istream& in) {
  t_delay* d = delay_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float v;
    int i;
    if (key == "delay") {
      if (state_value_float(word, &v)) {
        d->delay = delay_limited(v, d->sample_rate);
        delay_set_read_index(d);
      }
    } else if (key == "feedback") {
      // The loop must not grow: the creation setting's range.
      if (state_value_float(word, &v))
        d->feedback = clampf(v, 0.0f, 1.0f);
    } else if (key == "on") {
      if (state_int_in(word, -1, 1, &i))
        d->on = i != 0 ? 1 : 0;
    } else if (key == "sync_on_off") {
      if (state_int_in(word, 0, 1, &i) && i > 0 && clock_attached(d)) {
        d->sync_on_off = 1;
        d->recompute = 1;
      } else {
        d->sync_on_off = 0;
      }
    } else if (key == "sync_value") {
      // Longer lengths are halved to fit at the next block anyway.
      if (state_value_float(word, &v) && v > 0.0f)
        d->sync_value = v < 1024.0f ? v : 1024.0f;
    }
  }
  if (m->save_flag)
    for (int id = 1; id <= 5; ++id)
      post_parameter(m, id);
  return 0;
}

void delay_free(t_module* m) { std::free(delay_of(m)->line); }

void delay_set_sample_rate(t_module* m, int rate) {
  t_delay* d = delay_of(m);
  if (rate <= 0)
    return;
  d->sample_rate = static_cast<float>(rate);
  delay_set_read_index(d);
  d->recompute = 1;
}

int delay_query(t_module*, int kind) { return kind == CTRL_HOST_SYNC ? 1 : 0; }

int delay_control(t_module* m, int kind, ...) {
  if (kind != CTRL_HOST_SYNC)
    return 0;
  va_list args;
  va_start(args, kind);
  delay_of(m)->clock = static_cast<CSyncInputPort*>(va_arg(args, void*));
  va_end(args);
  return 1;
}

// --- the glide line of static_delay and sync_delay -----------------------------

bool glide_line_alloc(t_glide_line* g, int size) {
  g->line = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
  g->size = size;
  g->mask = size - 1;
  return g->line != nullptr;
}

// Starts the glide to target frames (held within the line) over one second;
// a rate below 1 Hz, which has no second of frames, jumps.
void glide_line_retarget(t_glide_line* g, float rate, float target) {
  const float limit = static_cast<float>(g->size - 3);
  target = target < limit ? target : limit;
  g->glide.counter = frame_count(rate);
  if (g->glide.counter != 0) {
    delay_glide_start(&g->glide, rate, target);
  } else {
    g->glide.current = target;
    g->glide.target = target;
  }
}

// One frame: the input goes in, the output comes from the gliding length
// half a frame behind (three-point read) or, at rest, from the next frame
// after the last one read, so the length stays where the glide left it.
inline float glide_line_frame(t_glide_line* g, float x) {
  g->write_index = (g->write_index + 1) & g->mask;
  // A non-finite sample kept in the line would sound again for good.
  g->line[g->write_index] = finite_or_zero(x);
  if (delay_glide_step(&g->glide)) {
    const int whole = static_cast<int>(g->glide.current);
    g->read_index = (g->size + g->write_index - whole) & g->mask;
    const float t = g->glide.current + 0.5f - static_cast<float>(whole);
    return quadratic_line_tap(g->line, g->mask, g->read_index, t);
  }
  g->glide.current = g->glide.target;
  g->read_index = (g->read_index + 1) & g->mask;
  return g->line[g->read_index];
}

void glide_line_free(t_glide_line* g) {
  std::free(g->line);
  g->line = nullptr;
}

// Both key-less (bare numbers, the older form) and key forms of a block whose
// one value is an int under key; each value read is handed to take.
template <class Take>
void load_one_int(std::istream& in, const char* key, int hi, Take take) {
  std::string k, word;
  int v;
  if (state_block_starts_with_digit(in)) {
    while (state_next_value(in, word))
      if (state_int_in(word, 0, hi, &v))
        take(v);
    return;
  }
  while (state_next_pair(in, k, word))
    if (k == key && state_int_in(word, 0, hi, &v))
      take(v);
}

int answer_setting(t_module* m, int id, t_message* out, int value) {
  if (id != 1) {
    answer_header(m, id, out);
    return 1;
  }
  return answer_position(m, id, out, value);
}

// --- static_delay -------------------------------------------------------------

t_static_delay* static_delay_of(t_module* m) { return reinterpret_cast<t_static_delay*>(m); }

void static_delay_recompute(t_static_delay* s) {
  const float p = static_cast<float>(s->time_param);
  const float target = std::trunc(p * p * s->sample_rate * 0.0003100006f);
  glide_line_retarget(&s->delay, s->sample_rate, target);
}

void static_delay_tick(t_module* m) {
  module_output_buffer(m, 1)[0] = glide_line_frame(&static_delay_of(m)->delay, module_input_buffer(m, 1)[0]);
}

void static_delay_process(t_module* m, int frames) {
  t_glide_line* g = &static_delay_of(m)->delay;
  const float* in = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  for (int i = 0; i < frames; ++i)
    out[i] = glide_line_frame(g, in[i]);
}

int static_delay_set_value(t_module* m, t_message* message) {
  t_static_delay* s = static_delay_of(m);
  int p;
  if (message->id != 1)
    return 1;
  if (whole_position(message, &p) && p != s->time_param) {
    s->time_param = p;
    static_delay_recompute(s);
  }
  return 0;
}

int static_delay_get_value(t_module* m, int id, t_message* out) {
  return answer_setting(m, id, out, static_delay_of(m)->time_param);
}

int static_delay_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, "time_param   ", static_delay_of(m)->time_param);
  return 0;
}

int static_delay_load(t_module* m, std::istream& in) {
  t_static_delay* s = static_delay_of(m);
  load_one_int(in, "time_param", 127, [s](int v) {
    s->time_param = v;
    static_delay_recompute(s);
  });
  if (m->save_flag)
    post_parameter(m, 1);
  return 0;
}

void static_delay_free(t_module* m) { glide_line_free(&static_delay_of(m)->delay); }

// --- sync_delay ---------------------------------------------------------------

t_sync_delay* sync_delay_of(t_module* m) { return reinterpret_cast<t_sync_delay*>(m); }

void sync_delay_update_steps(t_sync_delay* s) { s->division = get_sync_division_table()[s->steps_param]; }

// At every 62nd rising edge of the pulses the length becomes the division
// times the frames the edges spanned (held at the maximum, LED off).
inline void sync_delay_count(t_sync_delay* s, float pulse) {
  int frames;
  if (!pulse_measure_step(&s->clock, pulse, &frames))
    return;
  const float measured = std::trunc(s->division * static_cast<float>(frames));
  s->led = measured < s->max_delay ? 1 : 0;
  glide_line_retarget(&s->delay, s->sample_rate, s->led ? measured : s->max_delay);
}

void sync_delay_tick(t_module* m) {
  t_sync_delay* s = sync_delay_of(m);
  sync_delay_count(s, module_input_buffer(m, 1)[0]);
  module_output_buffer(m, 1)[0] = glide_line_frame(&s->delay, module_input_buffer(m, 2)[0]);
  module_gui_post_int(m->gui_writer, m, 2, s->led);
}

void sync_delay_process(t_module* m, int frames) {
  t_sync_delay* s = sync_delay_of(m);
  const float* pulses = module_input_buffer(m, 1);
  const float* in = module_input_buffer(m, 2);
  float* out = module_output_buffer(m, 1);
  for (int i = 0; i < frames; ++i) {
    sync_delay_count(s, pulses[i]);
    out[i] = glide_line_frame(&s->delay, in[i]);
  }
  module_gui_post_int(m->gui_writer, m, 2, s->led);
}

int sync_delay_set_value(t_module* m, t_message* message) {
  t_sync_delay* s = sync_delay_of(m);
  int p;
  if (message->id != 1)
    return 1;
  if (whole_position(message, &p)) {
    p = p < kSyncDivisionCount - 1 ? p : kSyncDivisionCount - 1;
    if (p != s->steps_param) {
      s->steps_param = p;
      sync_delay_update_steps(s);
    }
  }
  return 0;
}

int sync_delay_get_value(t_module* m, int id, t_message* out) {
  return answer_setting(m, id, out, sync_delay_of(m)->steps_param);
}

int sync_delay_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, "steps_param ", sync_delay_of(m)->steps_param);
  return 0;
}

int sync_delay_load(t_module* m, std::istream& in) {
  t_sync_delay* s = sync_delay_of(m);
  load_one_int(in, "steps_param", kSyncDivisionCount - 1, [s](int v) {
    s->steps_param = v;
    sync_delay_update_steps(s);
  });
  if (m->save_flag)
    post_parameter(m, 1);
  return 0;
}

void sync_delay_free(t_module* m) { glide_line_free(&sync_delay_of(m)->delay); }

template <class Record>
void store_rate(t_module* m, int rate) {
  if (rate > 0)
    reinterpret_cast<Record*>(m)->sample_rate = static_cast<float>(rate);
}

// A Record with a line for its rate (null after a report when the
// line cannot be read, there is no line size for the rate, or memory runs out).
template <class Record>
Record* new_glide_line_record(const char* line, const char* type, int n_inputs, bool bounded) {
  t_values_line f;
  if (!read_complete_values_line(line, 0, type, &f))
    return nullptr;
  const float rate = f.sample_rate;
  const char* name = f.name;
  const int size = delay_line_size(rate, 131072, bounded);
  if (size == 0) {
    module_report("%s: no line for 5 seconds at %g Hz\n", type, rate);
    return nullptr;
  }
  t_module* m = new_module_record(sizeof(Record), n_inputs, 1, type, name);
  if (!m)
    return nullptr;
  Record* r = reinterpret_cast<Record*>(m);
  if (!glide_line_alloc(&r->delay, size)) {
    module_free_tree(m);
    return nullptr;
  }
  r->sample_rate = rate;
  return r;
}

}  // namespace

t_module* create_delay(const char* line) {
  t_values_line f;
  if (!read_complete_values_line(line, 2, "delay", &f))
    return nullptr;
  const float rate = f.sample_rate, seconds = f.values[0], feedback = f.values[1];
  const char* name = f.name;
  t_module* m = new_module_record(sizeof(t_delay), 1, 1, "delay", name);
  if (!m)
    return nullptr;
  t_delay* d = delay_of(m);
  d->line = static_cast<float*>(std::calloc(kDelayLineFrames, sizeof(float)));
  if (!d->line) {
    module_free_tree(m);
    return nullptr;
  }
  module_install_slots(m, {delay_tick, delay_process, delay_set_value, delay_get_value, delay_save,
                           delay_load, delay_set_sample_rate});
  m->free = delay_free;
  m->query = delay_query;
  m->control = delay_control;
  d->sample_rate = rate;
  d->delay = delay_limited(seconds, rate);
  d->feedback = clampf(feedback, 0.0f, 1.0f);
  d->read_index = 0;
  d->write_index = static_cast<int>(d->delay * rate + 1.0f) & kDelayMask;
  d->on = 0;
  d->clock = nullptr;
  d->sync_on_off = 0;
  d->sync_value = 1.0f;
  d->recompute = 1;
  d->last_tempo = 120.0f;
  return m;
}

t_module* create_static_delay(const char* line) {
  t_static_delay* s = new_glide_line_record<t_static_delay>(line, "static_delay", 1, true);
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  module_install_slots(m, {static_delay_tick, static_delay_process, static_delay_set_value,
                           static_delay_get_value, static_delay_save, static_delay_load,
                           store_rate<t_static_delay>});
  m->free = static_delay_free;
  s->time_param = 0;
  static_delay_recompute(s);
  return m;
}

t_module* create_sync_delay(const char* line) {
  t_sync_delay* s = new_glide_line_record<t_sync_delay>(line, "sync_delay", 2, false);
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  module_install_slots(m, {sync_delay_tick, sync_delay_process, sync_delay_set_value,
                           sync_delay_get_value, sync_delay_save, sync_delay_load,
                           store_rate<t_sync_delay>});
  m->free = sync_delay_free;
  s->steps_param = 7;
  // Five seconds, or what the line holds at rates beyond 192 kHz.
  const float five_seconds = 5.0f * s->sample_rate;
  const float room = static_cast<float>(s->delay.size - 3);
  s->max_delay = five_seconds < room ? five_seconds : room;
  sync_delay_update_steps(s);
  return m;
}
