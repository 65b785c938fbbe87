/*
 * Turns clock edges into a slow wave that completes one cycle per chosen number of edges, taken
 * from an internal tempo clock or from input 1. Seven integer settings arrive by message or state
 * text, and the recompute functions derive the clock period, cycle length, wave shape, sign and
 * the tick and process slots from them. Those slots lead to run, instantiated once per wave, which
 * handles each frame in a fixed order: reset, clock level, edge, signal. Phase, increment and edge
 * count return to the record after each call, so a cycle carries on across blocks.
 */
#include "modules/generators/sync_lfo.h"

#include <cmath>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modular/toolkit/tempo_sync.h"
#include "platform/random15.h"

namespace {

// The floats nearest 1/127 and 0.9/127: symmetry and square threshold per
// step of pulse width.
constexpr float kSymmetryStep = 0.007874016f;
constexpr float kThresholdStep = 0.007086614f;
// The float nearest 2/32767: random values run from -1 up to 1.
constexpr float kRandomStep = 0.000061037019f;

enum { WAVE_TRIANGLE = 0, WAVE_SQUARE = 1, WAVE_SINE = 2, WAVE_RANDOM = 3 };

// Parameter ids.
enum {
  ID_CLOCK_SOURCE = 1,
  ID_TEMPO_COARSE = 2,
  ID_TEMPO_FINE = 3,
  ID_STEPS = 4,
  ID_WAVE_TYPE = 5,
  ID_POLARITY = 6,
  ID_PULSE_WIDTH = 7,
  ID_RESET = 9
};

// The keys of the seven settings, padded as they are written.
const char* const kKeys[7] = {"clock_source_param   ", "tempo_coarse_param   ",
                              "tempo_fine_param     ", "steps_param          ",
                              "wave_type_param      ", "wave_polarity_param  ",
                              "pulse_width_param    "};
// The same keys without padding, for comparison with the keys read from a state text. Both tables
// must keep the same order.
const char* const kNames[7] = {"clock_source_param", "tempo_coarse_param", "tempo_fine_param",
                               "steps_param",        "wave_type_param",    "wave_polarity_param",
                               "pulse_width_param"};

t_sync_lfo* sync_lfo_of(t_module* m) { return reinterpret_cast<t_sync_lfo*>(m); }

// k is the parameter id less 1. The order must match ids 1 to 7 and both key tables, because get,
// save and load reach the fields by index alone.
int* setting(t_sync_lfo* r, int k) {
  int* const fields[7] = {&r->clock_source, &r->tempo_coarse, &r->tempo_fine, &r->steps,
                          &r->wave_type,    &r->wave_polarity, &r->pulse_width};
  return fields[k];
}

// Steps index the 25 entries of sync_division_table, never past them.
int held_steps(int steps) { return steps < 0 ? 0 : (steps > kSyncDivisionCount - 1 ? kSyncDivisionCount - 1 : steps); }

void recompute_tempo(t_sync_lfo* r) {
  r->coarse_value = static_cast<float>(r->tempo_coarse);
  r->fine_value = static_cast<float>(r->tempo_fine) * 0.1f;
  r->tempo = r->coarse_value + r->fine_value;
  // In frames: at rate 44100 and tempo 120 this is 1323000 / 28800 = 45.9375.
  r->clock_period = r->sample_rate * 30.0f / (r->tempo * 240.0f);
}

// Stores the clamped index back, so a later save or query reports the clamped value. The cycle
// length is a whole number of clock edges: a table entry of 0.5 gives 30.
void recompute_step_length(t_sync_lfo* r) {
  r->steps = held_steps(r->steps);
  r->step_length = static_cast<int>(get_sync_division_table()[r->steps] * 60.0f);
}

// The triangle falls from 1 to -1 over phases 0 to d, then rises back to 1 at phase 1. Pulse width
// 64 gives d of about 0.504, slopes of about -3.97 and 4.03, and a square threshold of about
// 0.504. At widths 0 and 127 one slope is infinite, but phases from 0 up to 1 never select that
// branch.
void recompute_shape(t_sync_lfo* r) {
  const float pw = static_cast<float>(r->pulse_width);
  r->square_threshold = pw * kThresholdStep + 0.05f;
  r->d = pw * kSymmetryStep;
  r->fall_slope = -2.0f / r->d;
  r->rise_slope = 2.0f / (1.0f - r->d);
  r->rise_offset = -1.0f - r->d * r->rise_slope;
  r->fall_offset = 1.0f;
}

void select_wave(t_sync_lfo* r) {
  static const t_module_tick_fn ticks[] = {sync_lfo_tick, sync_lfo_tick_wave1, sync_lfo_tick_wave2,
                                           sync_lfo_tick_wave3};
  static const t_module_process_fn processes[] = {sync_lfo_process, sync_lfo_process_wave1,
                                                  sync_lfo_process_wave2, sync_lfo_process_wave3};
  // An unknown wave type runs as the triangle, while wave_type itself keeps the value it was
  // given.
  const int w = r->wave_type >= WAVE_SQUARE && r->wave_type <= WAVE_RANDOM ? r->wave_type : 0;
  r->module.tick = ticks[w];
  r->module.process = processes[w];
}

// A polarity other than 0 or 1 leaves the previous sign in force.
void recompute_sign(t_sync_lfo* r) {
  if (r->wave_polarity == 0)
    r->sign = 1.0f;
  else if (r->wave_polarity == 1)
    r->sign = -1.0f;
}

template <int Wave>
float wave_value(const t_sync_lfo* r, float phase) {
  if (Wave == WAVE_TRIANGLE) {
    if (phase < r->d)
      return r->sign * (r->fall_slope * phase + r->fall_offset);
    return r->sign * (r->rise_slope * phase + r->rise_offset);
  }
  if (Wave == WAVE_SQUARE)
    return phase <= r->square_threshold ? r->sign : -r->sign;
  if (Wave == WAVE_SINE) {
    // Shifts the phase back a quarter cycle and wraps it into 0 to 1: phase 0.1 becomes -0.15,
    // then 0.85.
    const float x = (phase - 0.25f) - std::floor(phase - 0.25f);
    return r->sign * sine_cubic(x);
  }
  // The sign is not applied here, so polarity has no effect on the random wave.
  return r->random_value;
}

// frames samples. The reset input is looked at on every frame, so that a
// one-sample reset pulse (another sync_lfo's reset output) is never lost and
// the output does not depend on the host's block size.
template <int Wave>
void run(t_sync_lfo* r, int frames) {
  t_module* m = &r->module;
  const float* clock_in = module_input_or_silence(m, 1);
  const float* reset_in = module_input_or_silence(m, 2);
  float* clock_out = module_output_buffer(m, 1);
  float* reset_out = module_output_buffer(m, 2);
  float* signal = module_output_buffer(m, 3);
  if (!clock_out || !reset_out || !signal)
    return;
  // Works on local copies that are written back after the loop. The reset flags, held and
  // random_value are changed in the record directly.
  t_clock_edges clock = r->clock;
  float phase = r->phase;
  float increment = r->increment;
  int edge_count = r->edge_count;
  const int length = r->step_length;
  for (int i = 0; i < frames; ++i) {
    // 1. Reset.
    float reset = 0.0f;
    // A reset asked for by message goes first, and the reset input is not looked at on that frame.
    // An input that rises on it and stays high therefore causes its own reset one frame later.
    if (r->reset_pending == 1) {
      reset = 1.0f;
      phase = 0.0f;
      edge_count = 0;
      r->reset_pending = 0;
    } else if (!(reset_in[i] >= 0.1f)) {
      // A level below 0.1 re-arms the input; while it stays high, only its first frame resets.
      r->reset_input_held = 0;
    } else if (!r->reset_input_held) {
      reset = 1.0f;
      phase = 0.0f;
      edge_count = 0;
      r->reset_input_held = 1;
    }
    reset_out[i] = reset;
    // 2. Clock level.
    if (r->clock_source == 0) {
      clock.runOwnClock(r->clock_period);
      clock_out[i] = clock.level;
    } else if (r->clock_source == 1) {
      clock.level = clock_in[i];
      clock_out[i] = clock.level;
    }
    // 3. Edges: re-fit the increment so that the phase reaches 1 on the
    // edge that closes the cycle. A first edge without a measured interval
    // leaves the phase standing until the next one.
    if (clock.rising()) {
      if (edge_count < length) {
        // Spreads the remaining phase over the edges still to come, which corrects drift when the
        // clock changes speed. With length 24, 6 edges counted, interval 100 and phase 0.25, the
        // increment is 0.75 / 1800, or 1/2400 per frame.
        const float span = static_cast<float>(length - edge_count) * static_cast<float>(clock.interval);
        increment = clock.interval > 0 ? (1.0f - phase) / span : 0.0f;
        ++edge_count;
      } else {
        // The closing edge is also the first edge of the new cycle, hence 1 and not 0. After a
        // reset the count is 0, so the next edge takes the branch above and the random wave keeps
        // its old value.
        edge_count = 1;
        phase = 0.0f;
        const float span = static_cast<float>(length) * static_cast<float>(clock.interval);
        increment = clock.interval > 0 ? 1.0f / span : 0.0f;
        if (Wave == WAVE_RANDOM)
          r->random_value = static_cast<float>(kvf_rand()) * kRandomStep - 1.0f;
      }
      // The phase has already passed 1, as when the clock slows down. Parking it at 1 holds the
      // last value until the cycle closes or a reset comes.
      if (increment < 0.0f) {
        phase = 1.0f;
        increment = 0.0f;
      }
      // Called only after both branches have read clock.interval.
      clock.rose();
    }
    // 4. Signal, while the cycle runs; afterwards the last value holds.
    if (phase < 1.0f) {
      r->held = wave_value<Wave>(r, phase);
      phase += increment;
    }
    signal[i] = r->held;
  }
  r->clock = clock;
  r->phase = phase;
  r->increment = increment;
  r->edge_count = edge_count;
}

void post_settings(t_module* m) {
  if (!m->save_flag)
    return;
  for (int id = ID_CLOCK_SOURCE; id <= ID_PULSE_WIDTH; ++id)
    module_gui_post_parameter_value(m->gui_writer, m, id);
}

}  // namespace

// The sample rate and settings must be stored before sync_lfo_recompute, which derives everything
// else from them. It also sets tick and process through select_wave, so the slot list names
// neither.
t_module* create_sync_lfo(const char* line) {
  const t_creation_line c = read_creation_line(line);
  t_module* m = new_module_record(sizeof(t_sync_lfo), 2, 3, "sync_lfo", c.name);
  if (!m)
    return nullptr;
  t_sync_lfo* r = sync_lfo_of(m);
  r->sample_rate = c.sample_rate;
  r->clock_source = 0;
  r->tempo_coarse = 120;
  r->tempo_fine = 0;
  r->steps = 7;
  r->wave_type = WAVE_TRIANGLE;
  r->wave_polarity = 0;
  r->pulse_width = 64;
  r->sign = 1.0f;
  r->clock.clear();
  sync_lfo_recompute(r);
  module_install_slots(m, {nullptr, nullptr, sync_lfo_set_value, sync_lfo_get_value,
                           sync_lfo_save, sync_lfo_load, sync_lfo_set_sample_rate});
  return m;
}

void sync_lfo_tick(t_module* m) { run<WAVE_TRIANGLE>(sync_lfo_of(m), 1); }
void sync_lfo_process(t_module* m, int frames) { run<WAVE_TRIANGLE>(sync_lfo_of(m), frames); }
void sync_lfo_tick_wave1(t_module* m) { run<WAVE_SQUARE>(sync_lfo_of(m), 1); }
void sync_lfo_process_wave1(t_module* m, int frames) { run<WAVE_SQUARE>(sync_lfo_of(m), frames); }
void sync_lfo_tick_wave2(t_module* m) { run<WAVE_SINE>(sync_lfo_of(m), 1); }
void sync_lfo_process_wave2(t_module* m, int frames) { run<WAVE_SINE>(sync_lfo_of(m), frames); }
void sync_lfo_tick_wave3(t_module* m) { run<WAVE_RANDOM>(sync_lfo_of(m), 1); }
void sync_lfo_process_wave3(t_module* m, int frames) { run<WAVE_RANDOM>(sync_lfo_of(m), frames); }

// Needed after settings are written directly, as creation and loading do; a message refreshes only
// the part that depends on its setting.
void sync_lfo_recompute(t_sync_lfo* r) {
  recompute_tempo(r);
  recompute_step_length(r);
  recompute_shape(r);
  select_wave(r);
  recompute_sign(r);
}

int sync_lfo_set_value(t_module* m, t_message* message) {
  t_sync_lfo* r = sync_lfo_of(m);
  int v;
  if (!message || !message_whole_position(message, &v))
    return 0;
  switch (message->id) {
  case ID_CLOCK_SOURCE:
    r->clock_source = v;
    break;
  case ID_TEMPO_COARSE:
    // Messages carry the coarse tempo less 1: 119 is stored as 120 and answered as 119. The
    // largest int is stored unchanged, since adding 1 would overflow. State texts hold the stored
    // value without this shift.
    r->tempo_coarse = v < 2147483647 ? v + 1 : v;
    recompute_tempo(r);
    break;
  case ID_TEMPO_FINE:
    r->tempo_fine = v;
    recompute_tempo(r);
    break;
  case ID_STEPS:
    r->steps = v;
    recompute_step_length(r);
    break;
  case ID_WAVE_TYPE:
    r->wave_type = v;
    select_wave(r);
    break;
  case ID_POLARITY:
    r->wave_polarity = v;
    recompute_sign(r);
    break;
  case ID_PULSE_WIDTH:
    r->pulse_width = v;
    recompute_shape(r);
    break;
  case ID_RESET:
    if (v == 1) {
      // Repeated 1s cause a single reset until a 0 re-arms it. The reset itself happens on the
      // next frame that run processes.
      if (!r->reset_message_held) {
        r->reset_message_held = 1;
        r->reset_pending = 1;
      }
    } else if (v == 0) {
      r->reset_message_held = 0;
    }
    break;
  default:
    break;
  }
  return 0;
}

int sync_lfo_get_value(t_module* m, int id, t_message* out) {
  t_sync_lfo* r = sync_lfo_of(m);
  if (id < ID_CLOCK_SOURCE || id > ID_PULSE_WIDTH)
    return answer_unknown(m, id, out);
  answer_header(m, id, out);
  const int value = *setting(r, id - 1);
  // Undoes the shift of set_value, leaving the smallest int as it is to avoid overflow.
  out->value.i = id == ID_TEMPO_COARSE && value > -2147483647 - 1 ? value - 1 : value;
  return 0;
}

int sync_lfo_save(t_module* m, std::ostream& out, const char* indent) {
  t_sync_lfo* r = sync_lfo_of(m);
  for (int k = 0; k < 7; ++k)
    state_write_key(out, indent, kKeys[k], *setting(r, k));
  return 0;
}

// Settings absent from the text keep their current values, and in the older form later groups
// overwrite earlier ones. Derived values are recomputed once, after the whole block is read, and
// then the settings are posted to the GUI.
int sync_lfo_load(t_module* m, std::istream& in) {
  t_sync_lfo* r = sync_lfo_of(m);
  std::string key, word;
  if (state_block_starts_with_digit(in)) {
    // The older form: groups of the seven values, in the order of the keys.
    for (int k = 0; state_next_value(in, word); k = (k + 1) % 7)
      *setting(r, k) = state_leading_int(word);
  } else {
    while (state_next_pair(in, key, word)) {
      for (int k = 0; k < 7; ++k) {
        if (key == kNames[k]) {
          *setting(r, k) = state_leading_int(word);
          break;
        }
      }
    }
  }
  sync_lfo_recompute(r);
  post_settings(m);
  return 0;
}

void sync_lfo_set_sample_rate(t_module* m, int rate) {
  t_sync_lfo* r = sync_lfo_of(m);
  if (rate <= 0)
    return;
  r->sample_rate = static_cast<float>(rate);
  // Only the internal clock's period depends on the rate; the cycle length is counted in edges.
  r->clock_period = r->sample_rate * 30.0f / (r->tempo * 240.0f);
}
