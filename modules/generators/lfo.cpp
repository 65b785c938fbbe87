#include "modules/generators/lfo.h"

#include <cmath>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/sync_input_port.h"
#include "modular/toolkit/record_control.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/classes/rated_records.h"
#include "platform/random15.h"

namespace {

// The frequency law 0.15 e^(0.03819241 v) and its inverse: log2(f / 0.15)
// scaled so that 127 positions span the range.
constexpr float kLowestFrequency = 0.15f;
constexpr float kFrequencyExponent = 0.03819241f;
constexpr float kInverseLowest = 6.6666665f;
constexpr double kLog2E = 1.442695036924675;
constexpr double kPositionsPerOctave = 18.148819;
// The float nearest 2/32767: random values run from 1 down to -1.
constexpr float kRandomStep = 0.000061037019f;
// Lamps are looked at when the countdown, started at 2500, has passed zero:
// every 2502nd sample.
constexpr int kLampCountdown = 2500;

enum { WAVE_TRIANGLE = 0, WAVE_SQUARE = 1, WAVE_SINE = 2, WAVE_RANDOM = 3 };

t_lfo* lfo_of(t_module* m) { return reinterpret_cast<t_lfo*>(m); }

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

void post_saved_value(t_module* m, int id) {
  if (m->save_flag)
    post_value(m, id);
}

bool port_attached(const t_lfo* r) { return r->sync_port && r->sync_port->isAttached(); }

void free_increment(t_lfo* r) { r->increment = r->frequency / r->sample_rate; }

// The wave type and its tick / process pair; unknown types run the triangle
// and are stored as 0, so that field and pair always agree.
void select_wave(t_lfo* r, int wave) {
  static const t_module_tick_fn ticks[] = {lfo_tick, lfo_tick_square, lfo_tick_sine,
                                           lfo_tick_random};
  static const t_module_process_fn processes[] = {lfo_process, lfo_process_square,
                                                  lfo_process_sine, lfo_process_random};
  if (wave < WAVE_TRIANGLE || wave > WAVE_RANDOM)
    wave = WAVE_TRIANGLE;
  r->wave_type = wave;
  r->module.tick = ticks[wave];
  r->module.process = processes[wave];
}

// Posts the lamps when the half of the cycle the phase is in has changed.
void check_lamps(t_lfo* r, float phase) {
  t_module* m = &r->module;
  if (phase < 0.5f) {
    if (r->lamp_state == 1) {
      r->lamp_state = 0;
      module_gui_post_int(m->gui_writer, m, LFO_LAMP_FIRST_HALF, 1);
      module_gui_post_int(m->gui_writer, m, LFO_LAMP_SECOND_HALF, 0);
    }
  } else if (r->lamp_state == 0) {
    r->lamp_state = 1;
    module_gui_post_int(m->gui_writer, m, LFO_LAMP_FIRST_HALF, 0);
    module_gui_post_int(m->gui_writer, m, LFO_LAMP_SECOND_HALF, 1);
  }
}

// frames samples of one wave into out. Each sample advances the phase, then
// computes the output; the triangle integrates +-4 x increment and starts
// again from 1.0 at each wrap.
template <int Wave>
void run(t_lfo* r, float* out, int frames) {
  float phase = r->phase;
  float value = r->value;
  const float increment = r->increment;
  int countdown = r->lamp_countdown;
  for (int i = 0; i < frames; ++i) {
    phase += increment;
    float y;
    if (Wave == WAVE_TRIANGLE) {
      if (phase < 0.5f) {
        value -= 4.0f * increment;
      } else if (phase < 1.0f) {
        value += 4.0f * increment;
      } else {
        value = 1.0f;
        phase -= 1.0f;
      }
      y = value;
    } else if (Wave == WAVE_SQUARE) {
      if (phase < 0.5f) {
        value = 1.0f;
      } else if (phase < 1.0f) {
        value = -1.0f;
      } else {
        value = 1.0f;
        phase -= 1.0f;
      }
      y = value;
    } else if (Wave == WAVE_SINE) {
      if (phase > 1.0f)
        phase -= 1.0f;
      y = sine_cubic(phase);
    } else {
      if (phase > 1.0f) {
        value = 1.0f - static_cast<float>(kvf_rand()) * kRandomStep;
        phase -= 1.0f;
      }
      y = value;
    }
    out[i] = y;
    if (countdown-- < 0) {
      countdown = kLampCountdown;
      check_lamps(r, phase);
    }
  }
  r->phase = phase;
  r->value = value;
  r->lamp_countdown = countdown;
}

template <int Wave>
void tick_wave(t_module* m) {
  if (float* out = module_output_buffer(m, 1))
    run<Wave>(lfo_of(m), out, 1);
}

template <int Wave>
void process_wave(t_module* m, int frames) {
  t_lfo* r = lfo_of(m);
  lfo_follow_clock(r);
  float* out = module_output_buffer(m, 1);
  if (out && frames > 0)
    run<Wave>(r, out, frames);
}

// The controller position that sets the current frequency, from the inverse
// of the law (a position may read back one lower than it was set).
double frequency_position(const t_lfo* r) {
  const double x = std::log(static_cast<double>(r->frequency * kInverseLowest)) * kLog2E *
                   kPositionsPerOctave;
  return static_cast<double>(static_cast<float>(x));
}

int nearest_sync_index(const t_lfo* r) { return sync_division_nearest(r->sync_length); }

// An int answer of any size (the rate display goes beyond 127).
int answer_int(const t_module* m, int id, t_message* out, int value) {
  answer_header(m, id, out);
  out->value.i = value;
  return 0;
}

}  // namespace

t_module* create_lfo(const char* line) {
  t_lfo* r = new_rated_record<t_lfo>(line, 0, 1, "lfo");
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->frequency = 1.0f;
  r->increment = 1.0f / r->sample_rate;
  r->phase = 0.0f;
  r->lamp_countdown = kLampCountdown;
  r->value = 1.0f;
  r->lamp_state = 0;
  r->sync_port = nullptr;
  r->sync_on = 0;
  r->sync_length = 1.0f;
  r->recompute = 1;
  r->last_playing = 0;
  r->last_tempo = 120.0f;
  r->last_position = 0.0;
  // A new LFO runs, reports and saves the triangle, so that its state text
  // reloads into the same sound.
  select_wave(r, WAVE_TRIANGLE);
  module_install_slots(m, {nullptr, nullptr, lfo_set_value, lfo_get_value, lfo_save, lfo_load,
                           lfo_set_sample_rate});
  install_one_kind_control<CTRL_HOST_SYNC, void*, lfo_attach>(m);
  return m;
}

void lfo_tick(t_module* m) { tick_wave<WAVE_TRIANGLE>(m); }
void lfo_process(t_module* m, int frames) { process_wave<WAVE_TRIANGLE>(m, frames); }
void lfo_tick_square(t_module* m) { tick_wave<WAVE_SQUARE>(m); }
void lfo_process_square(t_module* m, int frames) { process_wave<WAVE_SQUARE>(m, frames); }
void lfo_tick_sine(t_module* m) { tick_wave<WAVE_SINE>(m); }
void lfo_process_sine(t_module* m, int frames) { process_wave<WAVE_SINE>(m, frames); }
void lfo_tick_random(t_module* m) { tick_wave<WAVE_RANDOM>(m); }
void lfo_process_random(t_module* m, int frames) { process_wave<WAVE_RANDOM>(m, frames); }

void lfo_follow_clock(t_lfo* r) {
  if (!r->sync_on || !r->sync_port)
    return;
  const TempoInfo& now = r->sync_port->current;
  const bool started = !r->last_playing && now.running;
  if (!(r->recompute || started || now.tempo != r->last_tempo)) {
    if (r->last_playing && !now.running)
      r->last_playing = 0;
    return;
  }
  r->recompute = 1;
  if (started) {
    // The remainder taken towards minus infinity, so that a song position
    // before zero still gives a phase within 0..1.
    const double length = static_cast<double>(r->sync_length);
    double phase = std::fmod(now.position, length);
    if (phase < 0.0)
      phase += length;
    float p = static_cast<float>(phase / length);
    if (!(p >= 0.0f && p < 1.0f))
      p = 0.0f;
    r->phase = p;
    if (r->wave_type == WAVE_TRIANGLE)
      r->value = p < 0.5f ? 1.0f - 4.0f * p : 4.0f * p - 3.0f;
    else if (r->wave_type == WAVE_SQUARE)
      r->value = p < 0.5f ? 1.0f : -1.0f;
  }
  // A host that reports no usable tempo (0, negative, not a number) leaves
  // the increment as it was.
  if (now.tempo > 0.0f && std::isfinite(now.tempo)) {
    const float samples_per_beat = now.beatsToSeconds(r->sample_rate);
    const float increment = 1.0f / (samples_per_beat * r->sync_length);
    if (std::isfinite(increment))
      r->increment = increment;
  }
  r->recompute = 0;
  r->last_playing = now.running ? 1 : 0;
  r->last_tempo = now.tempo;
  r->last_position = now.position;
}

int lfo_set_value(t_module* m, t_message* message) {
  t_lfo* r = lfo_of(m);
  float v;
  // Positions beyond 0..127 are held at its ends; other kinds and positions
  // that are not numbers carry nothing this module can use.
  if (!message || !message_position_in_range(message, &v))
    return 0;
  switch (message->id) {
  case LFO_FREQUENCY:
    if (!r->sync_on) {
      r->frequency = kLowestFrequency * std::exp(kFrequencyExponent * v);
      free_increment(r);
      post_saved_value(m, LFO_RATE_DISPLAY);
    } else {
      r->sync_length = get_sync_beat_table()[sync_division_index(127.0f - v)];
      post_saved_value(m, LFO_SYNC_INDEX);
      r->recompute = 1;
      post_saved_value(m, LFO_RATE_DISPLAY);
    }
    break;
  case LFO_WAVE_TYPE:
    select_wave(r, static_cast<int>(v));
    break;
  case LFO_SYNC_ON_OFF: {
    const int s = static_cast<int>(v);
    if (s <= 0) {
      r->sync_on = 0;
      free_increment(r);
    } else if (port_attached(r)) {
      r->sync_on = 1;
      r->recompute = 1;
    } else {
      // No tempo to follow: the switch goes back to off on the panel, and
      // the LFO runs free.
      r->sync_on = 0;
      free_increment(r);
      post_value(m, LFO_SYNC_ON_OFF);
    }
    post_saved_value(m, LFO_FREQUENCY);
    post_saved_value(m, LFO_RATE_DISPLAY);
    post_saved_value(m, LFO_SYNC_INDEX);
    break;
  }
  default:
    break;
  }
  return 0;
}

int lfo_get_value(t_module* m, int id, t_message* out) {
  t_lfo* r = lfo_of(m);
  switch (id) {
  case LFO_FREQUENCY:
    if (!r->sync_on)
      return answer_position(m, id, out, frequency_position(r));
    return answer_int(m, id, out,
                      127 - static_cast<int>(static_cast<float>(
                                sync_division_to_controller(nearest_sync_index(r)))));
  case LFO_WAVE_TYPE:
    return answer_int(m, id, out, r->wave_type);
  case LFO_RATE_DISPLAY: {
    const float display = r->frequency * 15.0f;
    return answer_int(m, id, out,
                      display > 0.0f && display < 2.0e9f ? static_cast<int>(display) : 0);
  }
  case LFO_SYNC_ON_OFF:
    return answer_int(m, id, out, r->sync_on);
  case LFO_SYNC_INDEX:
    return answer_int(m, id, out, nearest_sync_index(r));
  default:
    return answer_unknown(m, id, out);
  }
}

int lfo_save(t_module* m, std::ostream& out, const char* indent) {
  const t_lfo* r = lfo_of(m);
  state_write_key(out, indent, " frequency   ", r->frequency);
  state_write_key(out, indent, " wave_type   ", r->wave_type);
  state_write_key(out, indent, " sync_on_off ", static_cast<int>(r->sync_on));
  state_write_key(out, indent, " sync_value  ", r->sync_length);
  return 0;
}

int lfo_load(t_module* m, std::istream& in) {
  t_lfo* r = lfo_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float x;
    // Rates, frequencies and lengths that are not positive and finite would
    // stop the LFO or fill it with infinities: such values keep the field.
    if (key == "srate") {
      if (state_value_float(word, &x) && x > 0.0f)
        r->sample_rate = x;
    } else if (key == "frequency") {
      if (state_value_float(word, &x) && x > 0.0f) {
        r->frequency = x;
        free_increment(r);
      }
    } else if (key == "wave_type") {
      select_wave(r, state_leading_int(word));
    } else if (key == "sync_on_off") {
      if (port_attached(r) && state_leading_int(word) > 0) {
        r->sync_on = 1;
        r->recompute = 1;
      } else {
        r->sync_on = 0;
      }
    } else if (key == "sync_value") {
      if (state_value_float(word, &x) && x > 0.0f)
        r->sync_length = x;
    }
  }
  for (int id : {LFO_FREQUENCY, LFO_WAVE_TYPE, LFO_RATE_DISPLAY, LFO_SYNC_ON_OFF, LFO_SYNC_INDEX})
    post_saved_value(m, id);
  return 0;
}

void lfo_attach(t_module* m, void* port) { lfo_of(m)->sync_port = static_cast<CSyncInputPort*>(port); }

void lfo_set_sample_rate(t_module* m, int rate) {
  t_lfo* r = lfo_of(m);
  // A rate that is not positive would give an infinite increment.
  if (rate <= 0)
    return;
  r->sample_rate = static_cast<float>(rate);
  free_increment(r);
  r->recompute = 1;
}
