/*
 * Scales one signal by a gain worked out frame by frame from the level of a second, control
 * signal, and shows level and gain reduction on LED bars. Controller positions become physical
 * values on arrival; the record, the saved text and the frame loop use those values, and reading a
 * position back inverts the same laws. The make-up factor and the glides are derived, so setting
 * and loading both go through the helpers that refresh them. Follower, gain, phase and countdowns
 * stay in the record between calls, which lets each block continue from the last.
 */
#include "modules/effects/compressor.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/line_records.h"

namespace {

// Counting from 20 down to -1 takes 21 tests and the 22nd restarts, so a meter moves once in 22
// tests.
constexpr int kMeterRestart = 20;
constexpr int kLedRestart = 2000;

// The ends of what the value laws reach; loaded values are held to them.
const float kGainLow = 0.01f;
// The gain law at position 127: 10^(2 x 0.3804), about 5.77. Unity lies at position 92.
const float kGainHigh = static_cast<float>(std::pow(10.0, 2.0 * (127 * 0.010869565f - 1.0f)));
const float kThresholdLow = 0.001f;
// 127 x 0.031496063 is 4, so the top is 0.001 x 10^4 = 10.
const float kThresholdHigh = static_cast<float>(0.001 * std::pow(10.0, 127 * 0.031496063f));
// Position 127 gives the smallest exponent: (127/55)^4 is about 28.4, hence 1/29.4 or 0.034.
const float kRatioLow = static_cast<float>(1.0 / (std::pow(127 * 0.018181818f, 4.0) + 1.0));
const float kAttackLow = 0.0001f, kAttackHigh = 0.0501f;
const float kReleaseLow = 0.01f, kReleaseHigh = 9.01f;

// Valid because module is the first member of t_compressor, so both share one address.
t_compressor* comp_of(t_module* m) { return reinterpret_cast<t_compressor*>(m); }

float held(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Must follow each change of threshold or ratio. With this factor the target gain equals (D /
// threshold)^(ratio - 1), which is 1 right at the threshold, so the gain curve has no step there.
void update_make_up(t_compressor* c) {
  c->make_up = static_cast<float>(std::pow(static_cast<double>(c->threshold), 1.0 - c->ratio));
}

// Changes the stored glide only. The loop copies it into active on entering the attack phase, so a
// new time counts from the next entry; set_release works the same way.
void set_attack(t_compressor* c, float seconds) {
  c->attack = seconds;
  c->attack_glide = compressor_glide(seconds, c->sample_rate);
}

void set_release(t_compressor* c, float seconds) {
  c->release = seconds;
  c->release_glide = compressor_glide(seconds, c->sample_rate);
}

// A controller position answered: held to 0..127, 0 for what is no number.
int position(double x) {
  if (!(x >= 0.0))
    return 0;
  // Bounded before the cast, since converting an out-of-range double to int is undefined. The cast
  // truncates, so callers add 0.5 to round.
  return x > 127.0 ? 127 : static_cast<int>(x);
}

// One test of a meter countdown: below 0 it restarts and the meter takes
// value by the factor k.
void meter_test(int* countdown, float* meter, float keep, float take, float value) {
  if (*countdown < 0) {
    *countdown = kMeterRestart;
    *meter = *meter * keep + take * value;
  } else {
    --*countdown;
  }
}

void post_leds(t_module* m, t_compressor* c) {
  // A meter that is no number (or at -inf dB) reads as the lowest step.
  const double steps = 6.666666666666666 * std::log10(static_cast<double>(c->level_meter) + 1e-7);
  // One step is 3 dB and full scale is step 10: a meter of 0.5 gives -2.007, truncated to -2,
  // hence 8. Truncation goes toward zero, so step 10 covers everything within 3 dB either side of
  // 1.0.
  const int level = !(steps > -10.0) ? 0 : steps >= 5.0 ? 15 : static_cast<int>(steps) + 10;
  // Posted only on a change, so a steady level sends nothing to the GUI.
  if (level != c->level_led) {
    module_gui_post_int(m->gui_writer, m, COMPRESSOR_LEVEL_LED, level);
    c->level_led = level;
  }
  const double reduction = -10.0 * std::log10(static_cast<double>(c->gain_meter) + 1e-7);
  // One step is 2 dB of reduction: a gain of 0.5 gives 3.01, so step 3. A gain of 1 comes out just
  // below 0 because of the 1e-7 and reads as 0.
  const int step = !(reduction >= 0.0) ? 0 : reduction >= 15.0 ? 15 : static_cast<int>(reduction);
  if (step != c->reduction_led) {
    module_gui_post_int(m->gui_writer, m, COMPRESSOR_REDUCTION_LED, step);
    c->reduction_led = step;
  }
}

}  // namespace

t_compressor_glide compressor_glide(float seconds, float rate) {
  // Each frame multiplies the distance to the target by 1 - gamma, which shrinks it only for gamma
  // between 0 and 2. 0.005 s at 48000 Hz gives 6.2832 / 240, about 0.026.
  const double gamma = 6.283185307179586 / (static_cast<double>(seconds) * rate);
  if (!(gamma < 2.0) || !(gamma > 0.0))
    return {0.0f, 1.0f};
  return {static_cast<float>(gamma - 1.0), static_cast<float>(gamma)};
}

t_module* create_compressor(const char* line) {
  float rate = 0.0f;
  // The gains, on_off, the detector and phase are not set below; they rely on the record starting
  // out zeroed.
  t_compressor* c = new_line_object<t_compressor>(line, "compressor", 2, 1, "compressor", &rate);
  if (!c)
    return nullptr;
  t_module* m = &c->module;
  c->sample_rate = rate;
  // The share of the distance a meter covers at one update, about 0.13 at 48000 Hz.
  const float k = 6283.1855f / rate;
  c->gain_meter_keep = c->level_meter_keep = 1.0f - k;
  c->gain_meter_take = c->level_meter_take = k;
  c->gain_meter_countdown = c->level_meter_countdown = kMeterRestart;
  c->led_countdown = kLedRestart;
  c->threshold = 1.0f;
  c->ratio = 1.0f;
  c->make_up = 1.0f;
  set_attack(c, 0.005f);
  set_release(c, 0.005f);
  c->gain = 1.0f;
  // The follower's factor reaches 2 (and the follower diverges) below
  // about 12.6 kHz; there it takes the control in one step.
  float a = 25132.741f / rate;
  // At 48000 Hz a is about 0.52, so the follower takes half of the new control and keeps the rest.
  if (!(a < 2.0f))
    a = 1.0f;
  c->detector_keep_minus_one = a - 1.0f;
  c->detector_take = a;
  c->active = {c->detector_keep_minus_one, c->detector_take};
  module_install_slots(m, {nullptr, compressor_process, compressor_set_value, compressor_get_value, compressor_save,
                           compressor_load});
  return m;
}

int compressor_set_value(t_module* m, t_message* msg) {
  t_compressor* c = comp_of(m);
  // A message of another kind counts as position 0 and is still applied to its id.
  const float v = msg->kind == MSG_POSITION_INT     ? static_cast<float>(msg->value.i)
                  : msg->kind == MSG_POSITION_FLOAT ? msg->value.f
                                                    : 0.0f;
  if (!std::isfinite(v))
    return 0;
  const float d = v * 0.007874016f;
  // e is 0 at position 92, where the gain is 10^0 = 1.
  const float e = v * 0.010869565f - 1.0f;
  switch (msg->id) {
  case COMPRESSOR_IN_GAIN:
    c->in_gain = static_cast<float>(std::pow(10.0, 2.0 * e));
    break;
  case COMPRESSOR_OUT_GAIN:
    c->out_gain = static_cast<float>(std::pow(10.0, 2.0 * e));
    break;
  case COMPRESSOR_THRESHOLD:
    c->threshold = static_cast<float>(0.001 * std::pow(10.0, v * 0.031496063f));
    update_make_up(c);
    break;
  case COMPRESSOR_RATIO: {
    const float b = v * 0.018181818f;
    // Position 55 makes b 1 and the exponent 0.5, a 2:1 ratio; position 0 gives 1, no compression.
    c->ratio = 1.0f / (b * b * b * b + 1.0f);
    update_make_up(c);
    break;
  }
  case COMPRESSOR_ON_OFF:
    c->on_off = v == 0.0f ? 1 : 0;
    break;
  case COMPRESSOR_ATTACK:
    // Squaring gives short times finer steps: position 64 gives about 0.0128 s, a quarter of the
    // range.
    set_attack(c, d * d * 0.05f + 0.0001f);
    break;
  case COMPRESSOR_RELEASE:
    set_release(c, d * d * 9.0f + 0.01f);
    break;
  case COMPRESSOR_LEVEL_IN_OUT:
    c->level_in_out = v == 0.0f ? 1 : 0;
    break;
  default:
    break;
  }
  return 0;
}

int compressor_get_value(t_module* m, int id, t_message* out) {
  t_compressor* c = comp_of(m);
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = m->slot_number;
  int v = 0;
  switch (id) {
  case COMPRESSOR_IN_GAIN:
  case COMPRESSOR_OUT_GAIN: {
    const double g = id == COMPRESSOR_IN_GAIN ? c->in_gain : c->out_gain;
    // A gain of 0 has a logarithm of minus infinity, which position() turns into 0.
    v = position((0.5 * std::log10(g) + 1.0) * 92.0 + 0.5);
    break;
  }
  case COMPRESSOR_THRESHOLD:
    v = position(std::log10(static_cast<double>(c->threshold) * 1000.0) * 31.75 + 0.5);
    break;
  case COMPRESSOR_RATIO:
    v = position(std::sqrt(std::sqrt(1.0 / c->ratio - 1.0)) * 55.0 + 0.5);
    break;
  case COMPRESSOR_ON_OFF:
    v = c->on_off == 0 ? 1 : 0;
    break;
  case COMPRESSOR_ATTACK:
    // At position 0 the float 0.0001f lies slightly below the double 0.0001, so the root is not a
    // number and position() answers 0. The release law behaves alike.
    v = position(std::sqrt((c->attack - 0.0001) * 20.0) * 127.0 + 0.5);
    break;
  case COMPRESSOR_RELEASE:
    v = position(std::sqrt((c->release - 0.01) * 0.11111111) * 127.0 + 0.5);
    break;
  case COMPRESSOR_LEVEL_IN_OUT:
    v = c->level_in_out == 0 ? 1 : 0;
    break;
  default:
    // Ids without a position, the two LED ids among them, are answered with 1 and a value of 0.
    out->value.i = 0;
    return 1;
  }
  out->value.i = v;
  return 0;
}

int compressor_save(t_module* m, std::ostream& out, const char* indent) {
  const t_compressor* c = comp_of(m);
  state_write_key(out, indent, " in_gain       ", c->in_gain);
  state_write_key(out, indent, " out_gain      ", c->out_gain);
  state_write_key(out, indent, " threshold     ", c->threshold);
  state_write_key(out, indent, " ratio         ", c->ratio);
  state_write_key(out, indent, " attack        ", c->attack);
  state_write_key(out, indent, " release       ", c->release);
  // Written as stored, 1 for compressing, which is the reverse of the controller position.
  state_write_key(out, indent, " on_off        ", c->on_off);
  state_write_key(out, indent, " level_in_out  ", c->level_in_out);
  return 0;
}

int compressor_load(t_module* m, std::istream& in) {
  t_compressor* c = comp_of(m);
  std::string key, word;
  while (state_next_bounded_pair(in, key, word, 127)) {
    float v;
    if (!state_value_float(word, &v))
      continue;
    if (key == "in_gain") {
      c->in_gain = held(v, kGainLow, kGainHigh);
    } else if (key == "out_gain") {
      c->out_gain = held(v, kGainLow, kGainHigh);
    } else if (key == "threshold") {
      c->threshold = held(v, kThresholdLow, kThresholdHigh);
      // Recomputed for either key, so the two may come in any order or alone.
      update_make_up(c);
    } else if (key == "ratio") {
      c->ratio = held(v, kRatioLow, 1.0f);
      update_make_up(c);
    } else if (key == "attack") {
      set_attack(c, held(v, kAttackLow, kAttackHigh));
    } else if (key == "release") {
      set_release(c, held(v, kReleaseLow, kReleaseHigh));
    } else if (key == "on_off") {
      // Truncated as an int would be, saturating (-1e30 has no int).
      c->on_off = parameter_trunc_int(v) != 0 ? 1 : 0;
    } else if (key == "level_in_out") {
      c->level_in_out = parameter_trunc_int(v) != 0 ? 1 : 0;
    }
  }
  if (m->save_flag) {
    const int order[] = {COMPRESSOR_IN_GAIN, COMPRESSOR_OUT_GAIN, COMPRESSOR_THRESHOLD, COMPRESSOR_RATIO,
                         COMPRESSOR_ATTACK,  COMPRESSOR_RELEASE,  COMPRESSOR_ON_OFF,    COMPRESSOR_LEVEL_IN_OUT};
    for (int id : order)
      module_gui_post_parameter_value(m->gui_writer, m, id);
  }
  return 0;
}

void compressor_process(t_module* m, int frames) {
  t_compressor* c = comp_of(m);
  const float* x = module_input_or_silence(m, 1);
  const float* y = module_input_or_silence(m, 2);
  float* out = module_output_buffer(m, 1);
  if (!out || frames < 0)
    return;
  const float a = c->detector_take, a1 = c->detector_keep_minus_one;
  for (int i = 0; i < frames; ++i) {
    // The input gain scales the control too, so raising it also pushes the level toward the
    // threshold.
    c->detector = std::fabs(y[i]) * (c->in_gain * a) - c->detector * a1;
    const float D = c->detector;
    meter_test(&c->level_meter_countdown, &c->level_meter, c->level_meter_keep, c->level_meter_take, D);
    // The 1e-7 margin keeps D above 0 here, so its negative power below stays finite.
    if (D >= c->threshold + 1e-7f) {
      // The glide is loaded only on a change of phase; phase 0 matches neither branch, so the
      // first frame always loads one.
      if (c->phase != 1) {
        c->active = c->attack_glide;
        c->phase = 1;
      }
      // With threshold 0.1, ratio 0.5 and D 0.4: 0.316 x 1.581 = 0.5, the gain for four times the
      // threshold.
      const double target = static_cast<double>(c->make_up) * std::pow(static_cast<double>(D), c->ratio - 1.0);
      c->gain = static_cast<float>(c->active.gamma * target) - c->active.gamma_minus_one * c->gain;
    } else {
      if (c->phase != 2) {
        c->active = c->release_glide;
        c->phase = 2;
      }
      c->gain = c->active.gamma - c->active.gamma_minus_one * c->gain;
    }
    meter_test(&c->gain_meter_countdown, &c->gain_meter, c->gain_meter_keep, c->gain_meter_take, c->gain);
    const float o = c->on_off ? c->out_gain * c->in_gain * x[i] * c->gain : c->out_gain * x[i];
    out[i] = o;
    // The second test of this countdown in a frame. Restarts come every 22 tests from a count of
    // 20, so they fall on this even test and the first one only counts; the level meter thus moves
    // every 11 frames and follows level_in_out. Adding or removing a test would change both.
    meter_test(&c->level_meter_countdown, &c->level_meter, c->level_meter_keep, c->level_meter_take,
               c->level_in_out ? D : std::fabs(o));
    if (c->led_countdown < 0) {
      c->led_countdown = kLedRestart;
      post_leds(m, c);
    } else {
      --c->led_countdown;
    }
  }
}
