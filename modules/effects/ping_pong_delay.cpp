/*
 * Runs two circular delay lines with crossed feedback: what leaves the right line is damped and
 * written into the left one, and the other way round. The length is either the free delay time or
 * a clock period, measured at the pulse input, times a division. Every length goes through the
 * glide, whose current value sets the distance from write to read position. Messages, state
 * loading and the constructor store a value and then call sync_ping_pong_delay_update or
 * sync_ping_pong_delay_clear to refresh what is derived from it; those calls read synced, division
 * and measured_period, so the order of assignments around them matters.
 */
#include "modules/effects/ping_pong_delay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/classes/finite_state.h"

namespace {

// The pan gain at angle 0.5 on both sides: the cubic quarter sine at 1/8.
constexpr float kCentreGain = 0.8525207f;
constexpr int kGainRampLength = 100;
// State texts keep the delay in frames at this rate, whatever the rate.
constexpr float kStateRate = 44100.0f;
// Added to the inverse laws of the cutoff and the mix before truncation:
// a position p read back (or a cutoff reloaded from six digits) lands a hair
// below p as often as above it, and must not report p - 1.
constexpr float kInverseSlack = 1e-3f;
// The cutoff at positions 0 and 127.
constexpr float kCutoffLowest = 16.0f;

// An octave is 13 positions: position 0 gives 2^4 = 16 Hz, 13 gives 32 Hz and 127 about 13960 Hz.
// The case for id 4 in ping_pong_get_value is the inverse and must change with it.
float cutoff_at(float p) { return static_cast<float>(std::exp2(static_cast<double>(p) / 13.0 + 4.0)); }

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

t_ping_pong_delay* of(t_module* m) { return reinterpret_cast<t_ping_pong_delay*>(m); }

void post_parameter(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// In frames and not yet whole: 0.5 s at 44100 Hz is 22050.
float free_length(const t_ping_pong_delay* d) { return d->delay.value() * d->sample_rate; }

void set_delay_seconds(t_ping_pong_delay* d, float seconds) { d->delay.setValue(clampf(seconds, 0.05f, 3.0f)); }

// A measured length: at once on the first measurement (or at rates below
// 1 Hz), otherwise a one-second glide.
void take_measured_length(t_ping_pong_delay* d, float length) {
  // The flag is set at construction and by a reset. Gliding from the length in force then would
  // only be heard as a pitch sweep, so the first measurement is taken directly.
  if (d->first_measurement) {
    d->glide.current = length;
    d->glide.target = length;
    d->first_measurement = 0;
    return;
  }
  // One second of frames is also the test here: a rate below 1 Hz gives no frames to glide over,
  // so the length is set directly.
  d->glide.counter = frame_count(d->sample_rate);
  if (d->glide.counter == 0) {
    d->glide.current = length;
    d->glide.target = length;
    return;
  }
  delay_glide_start(&d->glide, d->sample_rate, length);
}

// A length that is not a number fails the comparison and becomes max_delay as well.
float capped(const t_ping_pong_delay* d, float frames) { return frames < d->max_delay ? frames : d->max_delay; }

// The block path's clock: every 60th rising edge measures the period.
inline void count_block_clock(t_ping_pong_delay* d, float pulse) {
  t_pulse_measure& c = d->clock;
  // Counts the samples since the last measurement and stops at the limit, so a silent clock input
  // cannot overflow it.
  if (c.summed < kPulseCountLimit)
    ++c.summed;
  const bool high = pulse >= 0.1f;
  // The order of the tests matters: edge_count is raised only when the pulse is high and the
  // sample before it was low. A pulse that stays high counts once.
  if (high && !c.gate && ++c.edge_count >= 60) {
    // From the second measurement on, the count starts at an edge and spans exactly 60 pulse
    // intervals: edges 367 frames apart give 22020. The period is stored even when the delay is
    // free, so that switching to sync can use it at once.
    d->measured_period = c.summed;
    c.summed = 0;
    c.edge_count = 0;
    // A division of 0.75 on a period of 22050 gives 16537 frames, cut from 16537.5 and held to
    // max_delay.
    if (d->synced)
      take_measured_length(d, capped(d, std::trunc(d->division * static_cast<float>(d->measured_period))));
  }
  // The level is kept in the module, so a pulse that runs over a block boundary is not counted
  // twice.
  c.gate = high ? 1 : 0;
}

// The tick path's clock: measured at every 62nd edge whether or not the
// delay is synchronised.
inline void count_tick_clock(t_ping_pong_delay* d, float pulse) {
  int frames;
  if (!pulse_measure_step(&d->clock, pulse, &frames))
    return;
  const float measured = std::trunc(d->division * static_cast<float>(frames));
  // A length past max_delay is replaced by max_delay, and ping_pong_tick posts the flag so that a
  // listener can tell.
  d->fits = measured < d->max_delay ? 1 : 0;
  take_measured_length(d, d->fits ? measured : d->max_delay);
}

// A one-pole low-pass: lowpass_m1 is lowpass - 1, so subtracting it adds (1 - lowpass) times the
// old state. With 4000 Hz at 44100 Hz that is about 0.57 x + 0.43 state. The tiny constant keeps a
// decaying state out of the denormal range.
inline float damp(const t_ping_pong_delay* d, float x, float* state) {
  *state = d->lowpass * x - d->lowpass_m1 * (*state + 1e-22f);
  return *state;
}

// Handles one frame, the first of each port buffer. The inputs go into the lines as they come and
// the outputs are the bare taps; feedback, damping and the dry/wet mix belong to
// ping_pong_process.
void ping_pong_tick(t_module* m) {
  t_ping_pong_delay* d = of(m);
  count_tick_clock(d, module_input_buffer(m, 1)[0]);
  d->write_index = (d->write_index + 1) & d->mask;
  d->left_line[d->write_index] = module_input_buffer(m, 2)[0];
  d->right_line[d->write_index] = module_input_buffer(m, 3)[0];
  float* left = module_output_buffer(m, 1);
  float* right = module_output_buffer(m, 2);
  if (delay_glide_step(&d->glide)) {
    const int whole = static_cast<int>(d->glide.current);
    // Adding size keeps the sum from going negative before the mask wraps it: with size 1024,
    // write index 10 and a delay of 100 this reads index 934.
    d->read_index = (d->size + d->write_index - whole) & d->mask;
    // Runs from 0.5 up to just under 1.5: a length of 1000.25 gives whole 1000 and fraction 0.75.
    d->fraction = d->glide.current + 0.5f - static_cast<float>(whole);
    left[0] = quadratic_line_tap(d->left_line, d->mask, d->read_index, d->fraction);
    right[0] = quadratic_line_tap(d->right_line, d->mask, d->read_index, d->fraction);
  } else {
    d->glide.current = d->glide.target;
    // Without a glide the read index moves on together with the write index, so the distance
    // between them stays as it is.
    d->read_index = (d->read_index + 1) & d->mask;
    left[0] = d->left_line[d->read_index];
    right[0] = d->right_line[d->read_index];
  }
  d->left_gain.step();
  d->right_gain.step();
  module_gui_post_int(m->gui_writer, m, 2, d->fits);
  // Marks the lines as written, so that the next clear really zeroes them.
  d->clear_request = 1;
}

void ping_pong_process(t_module* m, int frames) {
  t_ping_pong_delay* d = of(m);
  const float* pulses = module_input_buffer(m, 1);
  const float* in_left = module_input_buffer(m, 2);
  const float* in_right = module_input_buffer(m, 3);
  float* out_left = module_output_buffer(m, 1);
  float* out_right = module_output_buffer(m, 2);
  // While bypassed neither the lines, the clock nor the glide advance. What the lines still hold
  // is dropped when the bypass ends, by the reset in ping_pong_set_value.
  if (d->bypass) {
    std::memcpy(out_left, in_left, sizeof(float) * static_cast<size_t>(frames > 0 ? frames : 0));
    std::memcpy(out_right, in_right, sizeof(float) * static_cast<size_t>(frames > 0 ? frames : 0));
    return;
  }
  // Read once per block, so a change of the mix takes effect at a block boundary.
  const float dry = d->dry.value();
  const float wet = d->wet.value();
  float* const left = d->left_line;
  float* const right = d->right_line;
  const int mask = d->mask;
  int write = d->write_index;
  int tap = d->read_index;
  for (int i = 0; i < frames; ++i) {
    write = (write + 1) & mask;
    // Counted before the glide step, so a length measured at this sample starts to act at this
    // sample.
    count_block_clock(d, pulses[i]);
    const bool gliding = delay_glide_step(&d->glide);
    if (!gliding)
      d->glide.current = d->glide.target;
    // The length is capped at max_delay, which keeps the cast within int and the tap within the
    // line.
    const int whole = static_cast<int>(d->glide.current);
    tap = (d->size + write - whole) & mask;
    // Both taps are read before either line is written, because each line's new sample needs the
    // tap of the other.
    float left_tap = left[tap];
    float right_tap = right[tap];
    // A non-finite sample kept in a line or a damping filter would
    // circulate for good.
    const float left_in = damp(d, d->feedback * right_tap + finite_or_zero(in_left[i]) * d->left_gain.value,
                               &d->left_state);
    const float right_in = damp(d, d->feedback * left_tap + finite_or_zero(in_right[i]) * d->right_gain.value,
                                &d->right_state);
    // Only the outputs get the interpolated taps. The feedback above was formed from the
    // whole-frame ones, so a glide does not pass the signal through the interpolation again on
    // each round.
    if (gliding) {
      d->fraction = d->glide.current + 0.5f - static_cast<float>(whole);
      left_tap = quadratic_line_tap(left, mask, tap, d->fraction);
      right_tap = quadratic_line_tap(right, mask, tap, d->fraction);
    }
    left[write] = left_in;
    right[write] = right_in;
    out_left[i] = wet * left_tap + dry * in_left[i];
    out_right[i] = wet * right_tap + dry * in_right[i];
    // Stepped per sample, so a pan change is complete after 100 frames.
    d->left_gain.step();
    d->right_gain.step();
  }
  d->write_index = write;
  d->read_index = tap;
  d->clear_request = 1;
}

// Back to the free length at once (the lines are empty after a clear), held
// within the lines like every other length, so that the read position stays
// an int at any rate.
void jump_to_free_length(t_ping_pong_delay* d) {
  d->glide.current = d->glide.target = capped(d, free_length(d));
  d->glide.counter = 0;
}

void ping_pong_reset(t_module* m) {
  t_ping_pong_delay* d = of(m);
  // The clear comes first because it leaves a one-frame glide behind, which the jump then
  // replaces. A synchronised delay therefore runs at the free length after a reset until the clock
  // has been measured, and takes that measurement without a glide.
  sync_ping_pong_delay_clear(d);
  jump_to_free_length(d);
  d->first_measurement = 1;
}

// The number a value message carries as a whole position 0..127: the int of
// kind 1, the float of kind 2 truncated; 0 for other kinds (and not-a-number).
int message_whole(const t_message* message) {
  float x;
  return message_position_in_range(message, &x) ? static_cast<int>(x) : 0;
}

int ping_pong_set_value(t_module* m, t_message* message) {
  t_ping_pong_delay* d = of(m);
  const int v = message_whole(message);
  switch (message->id) {
  case 6:
    // Position 127 gives 0.9921875, so the loop gain stays below 1.
    d->feedback = static_cast<float>(v) / 128.0f;
    break;
  case 3:
    // The scale is reversed: position 0 is angle 1 and position 127 is angle 0.
    d->angle = static_cast<float>(127 - v) / 127.0f;
    sync_ping_pong_delay_update(d, 3);
    break;
  case 1:
    // The update empties the lines, so a repeated message with the same value must not reach it or
    // it would cut the sound.
    if (v != d->steps_param) {
      d->steps_param = v;
      sync_ping_pong_delay_update(d, 1);
    }
    break;
  case 4:
    d->cutoff = cutoff_at(static_cast<float>(v));
    sync_ping_pong_delay_update(d, 4);
    break;
  case 5:
    d->delay.setPosition(v);
    // When synchronised the new time is only stored; it comes into force once sync is switched
    // off.
    if (!d->synced)
      sync_ping_pong_delay_clear(d);
    break;
  case 9:
    d->dry.setPosition(v);
    break;
  case 10:
    d->wet.setPosition(v);
    break;
  case 65535:
    // Position 0 means bypassed, so the stored flag is the inverse of the value. Only the step
    // from bypassed to running resets; repeating "on" leaves the sound alone.
    if (d->bypass && v != 0)
      ping_pong_reset(m);
    d->bypass = v == 0 ? 1 : 0;
    break;
  case 7: {
    // The mix takes the position unconverted (a float keeps its fraction).
    float x;
    // Sets both gains from one position: 32 gives wet 0.252 and dry 0.748.
    const float e = message_position_in_range(message, &x) ? x / 127.0f : 0.0f;
    d->wet.setValue(e);
    d->dry.setValue(1.0f - e);
    break;
  }
  case 8:
    // The clear still sees synced set and aims at the clocked length, so the jump has to follow
    // it; update 5 then derives the read index from the length the jump has set.
    if (d->synced && v == 0) {
      sync_ping_pong_delay_clear(d);
      jump_to_free_length(d);
      post_parameter(m, 5);
      sync_ping_pong_delay_update(d, 5);
      d->synced = 0;
    } else if (!d->synced && v != 0) {
      // With steps_param above 0 the update loads the division and sets synced itself. With 0 it
      // only clears the lines, and the division in force stays for the next measurement.
      post_parameter(m, 1);
      sync_ping_pong_delay_update(d, 1);
      d->synced = 1;
    }
    break;
  default:
    break;
  }
  return 0;
}

int ping_pong_get_value(t_module* m, int id, t_message* out) {
  t_ping_pong_delay* d = of(m);
  switch (id) {
  case 1:
    return answer_position(m, id, out, d->steps_param);
  case 3:
    // The half rounds to the nearest position before the answer is cut to a whole number.
    return answer_position(m, id, out, (1.0f - d->angle) * 127.0f + 0.5f);
  case 4:
    // The inverse of cutoff_at: 4000 Hz gives about 103.56 and is answered as 103.
    return answer_position(m, id, out, (std::log2(d->cutoff) - 4.0f) * 13.0f + kInverseSlack);
  case 5:
    return answer_position(m, id, out, d->delay.getPosition());
  case 6:
    return answer_position(m, id, out, d->feedback * 128.0f + 0.4f);
  case 7: {
    const float wet = d->wet.value(), dry = d->dry.value();
    // The share of wet in the sum: dry 1 and wet 0.5 give 42.3, answered as 42. Both at 0 would
    // divide zero by zero, so that case answers 0.
    return answer_position(m, id, out,
                           wet == 0.0f && dry == 0.0f ? 0.0f : 127.0f * wet / (wet + dry) + kInverseSlack);
  }
  case 8:
    return answer_position(m, id, out, d->synced);
  case 9:
    return answer_position(m, id, out, d->dry.getPosition());
  case 10:
    return answer_position(m, id, out, d->wet.getPosition());
  case 65535:
    return answer_position(m, id, out, d->bypass ? 0 : 1);
  default:
    answer_header(m, id, out);
    return 1;
  }
}

int ping_pong_save(t_module* m, std::ostream& out, const char* indent) {
  t_ping_pong_delay* d = of(m);
  const char* in = indent ? indent : "";
  state_write_key(out, indent, "steps_param  ", d->steps_param);
  // Written in frames at 44100 Hz, so 0.5 s is stored as 22050 even when the module runs at
  // another rate.
  state_write_key(out, indent, "delay        ", d->delay.value() * kStateRate);
  state_write_key(out, indent, "feedback     ", d->feedback);
  state_write_key(out, indent, "cutoff       ", d->cutoff);
  state_write_key(out, indent, "angle        ", d->angle);
  out << in << "dry          " << d->dry.getValueText() << '\n';
  out << in << "wet          " << d->wet.getValueText() << '\n';
  state_write_key(out, indent, "sync         ", static_cast<int>(d->synced));
  state_write_key(out, indent, "bypass       ", static_cast<int>(d->bypass));
  return 0;
}

// A state value as a whole number; false for one that is not finite.
bool state_whole(const std::string& word, int* out) {
  float v;
  if (!state_value_float(word, &v))
    return false;
  *out = parameter_trunc_int(v);
  return true;
}

// A parameter set from its state text, held within lo..hi; a text that is
// not a finite number keeps the value.
void load_parameter(t_square_parameter* p, const std::string& word, float lo, float hi) {
  float v;
  if (state_value_float(word, &v))
    p->setValue(clampf(v, lo, hi));
}

int ping_pong_load(t_module* m, std::istream& in) {
  t_ping_pong_delay* d = of(m);
  std::string key, word;
  // Record which keys occurred, because a missing bypass or sync key has a meaning of its own
  // after the loop.
  bool known = false, bypass_read = false, sync_read = false;
  while (state_next_pair(in, key, word)) {
    float v;
    int i;
    if (key == "steps_param") {
      known = true;
      if (state_whole(word, &i)) {
        // Held to the indices of the division table before the update looks it up. A value above 0
        // also switches sync on there, which the sync key, or its absence, settles afterwards.
        d->steps_param = i < 0 ? 0 : (i > kSyncDivisionCount - 1 ? kSyncDivisionCount - 1 : i);
        sync_ping_pong_delay_update(d, 1);
      }
    } else if (key == "delay") {
      known = true;
      // Seconds, or frames at 44100 Hz in older texts.
      if (state_value_float(word, &v)) {
        // The two units cannot be confused: the longest delay is 3 in seconds, and the shortest is
        // 2205 in frames.
        set_delay_seconds(d, v <= 5.0f ? v : v / kStateRate);
        sync_ping_pong_delay_clear(d);
      }
    } else if (key == "feedback") {
      known = true;
      // The editor's range: a loop gain of 1 or more would grow without end.
      if (state_value_float(word, &v))
        d->feedback = clampf(v, 0.0f, 127.0f / 128.0f);
    } else if (key == "cutoff") {
      known = true;
      if (state_value_float(word, &v)) {
        d->cutoff = clampf(v, kCutoffLowest, cutoff_at(127.0f));
        sync_ping_pong_delay_update(d, 4);
      }
    } else if (key == "angle") {
      known = true;
      if (state_value_float(word, &v)) {
        d->angle = clampf(v, 0.0f, 1.0f);
        sync_ping_pong_delay_update(d, 3);
      }
    } else if (key == "mix") {
      known = true;
      if (state_value_float(word, &v)) {
        // One key for both gains; a dry or wet key later in the text overrides its half.
        d->wet.setValue(clampf(v, 0.0f, 1.0f));
        d->dry.setValue(1.0f - d->wet.value());
      }
    } else if (key == "dry") {
      known = true;
      load_parameter(&d->dry, word, 0.0f, 2.0f);
    } else if (key == "wet") {
      known = true;
      load_parameter(&d->wet, word, 0.0f, 2.0f);
    } else if (key == "bypass") {
      known = bypass_read = true;
      if (state_whole(word, &i))
        d->bypass = i > 0 ? 1 : 0;
    } else if (key == "sync") {
      known = sync_read = true;
      if (state_whole(word, &i))
        d->synced = i > 0 ? 1 : 0;
    }
  }
  // A text with at least one known key but no bypass or sync key means running and free. The final
  // clear is needed because synced may have changed since the last one, and it picks the target
  // length by that flag. A text with no known key changes nothing.
  if (known) {
    if (!bypass_read)
      d->bypass = 0;
    if (!sync_read)
      d->synced = 0;
    sync_ping_pong_delay_clear(d);
  }
  if (m->save_flag) {
    static const int kPosted[] = {1, 3, 4, 5, 6, 7, 9, 10, 8, 65535};
    for (int id : kPosted)
      post_parameter(m, id);
  }
  return 0;
}

void ping_pong_free(t_module* m) {
  t_ping_pong_delay* d = of(m);
  // Lines handed in by the caller of the multi-effect creator are left to that caller. The
  // explicit destructor call then ends the object without releasing the object's own storage.
  if (d->owns_lines) {
    std::free(d->left_line);
    std::free(d->right_line);
  }
  d->~t_ping_pong_delay();
}

void ping_pong_set_sample_rate(t_module* m, int rate) {
  if (rate > 0)
    of(m)->sample_rate = static_cast<float>(rate);
}

}  // namespace

void sync_ping_pong_delay_clear(t_ping_pong_delay* d) {
  // Zeroes the lines only if they were written since the last clear, so the repeated calls during
  // a state load cost little. The damping states are zeroed in any case.
  if (d->clear_request) {
    std::memset(d->left_line, 0, sizeof(float) * static_cast<size_t>(d->size));
    std::memset(d->right_line, 0, sizeof(float) * static_cast<size_t>(d->size));
    d->clear_request = 0;
  }
  d->left_state = 0.0f;
  d->right_state = 0.0f;
  // Divisions below 1 give no length until the next measurement.
  const float length = d->synced ? std::trunc(d->division) * static_cast<float>(d->measured_period)
                                 : std::trunc(free_length(d));
  // One frame of the glide law at k = 2 pi, over lines that are empty.
  d->glide.counter = 1;
  d->glide.step = 6.2831855f;
  d->glide.step_m1 = 5.2831855f;
  // Only the target changes here, and current keeps its old value until the next frame steps the
  // glide. Code that needs the length at once calls jump_to_free_length afterwards.
  d->glide.target = capped(d, length);
}

// Refreshes what depends on a changed value: kind 1 the division and sync, 3 the pan gains, 4 the
// damping coefficients, 5 the read index. Other kinds do nothing.
void sync_ping_pong_delay_update(t_ping_pong_delay* d, int kind) {
  switch (kind) {
  case 1:
    if (d->steps_param > 0) {
      if (d->steps_param >= kSyncDivisionCount)
        d->steps_param = kSyncDivisionCount - 1;
      // Choosing a division switches sync on. Both assignments must precede the clear, which
      // computes the length from them.
      d->synced = 1;
      d->division = get_sync_division_table()[d->steps_param];
      sync_ping_pong_delay_clear(d);
    } else if (d->synced) {
      // Step 0 leaves sync: jump to the free length, then place the read index by it. The first
      // clear still aims at the clocked length, so a second one after synced is dropped sets the
      // free length as target.
      sync_ping_pong_delay_clear(d);
      jump_to_free_length(d);
      post_parameter(&d->module, 5);
      sync_ping_pong_delay_update(d, 5);
      d->synced = 0;
      sync_ping_pong_delay_clear(d);
    } else {
      sync_ping_pong_delay_clear(d);
    }
    break;
  case 3:
    // The two arguments add up to a quarter turn: angle 0.5 gives 0.125 on both sides, angle 1
    // gives 0.25 on the left and 0 on the right.
    linear_ramp_to(&d->left_gain, sine_cubic(d->angle * 0.25f));
    linear_ramp_to(&d->right_gain, sine_cubic(0.25f - d->angle * 0.25f));
    break;
  case 4: {
    // At 44100 Hz this passes 1 above about 7019 Hz; the filter is then opened fully, so that its
    // output equals its input.
    const float a = d->cutoff * 6.2831855f / d->sample_rate;
    if (a > 1.0f) {
      d->lowpass = 1.0f;
      d->lowpass_m1 = 0.0f;
    } else {
      d->lowpass = a;
      d->lowpass_m1 = a - 1.0f;
    }
    break;
  }
  case 5:
    d->read_index = (d->write_index + d->size - static_cast<int>(d->glide.current)) & d->mask;
    break;
  default:
    break;
  }
}

t_ping_pong_delay* sync_ping_pong_delay_construct(const char* name, float rate, float* left,
                                                  float* right, int size, bool owns_lines) {
  // The mask of size - 1 wraps an index correctly only for a power of two, and 4 is the smallest
  // one that leaves room for a delay after the 3 frames held back below. On a refusal the lines
  // stay with the caller.
  if (!left || !right || size < 4 || (size & (size - 1)) != 0 || !(rate > 0.0f) || !std::isfinite(rate))
    return nullptr;
  t_ping_pong_delay* d = new_module_object<t_ping_pong_delay>(3, 2, "sync_ping_pong_delay", name);
  if (!d)
    return nullptr;
  t_module* m = &d->module;
  d->sample_rate = rate;
  d->owns_lines = owns_lines ? 1 : 0;
  module_install_slots(m, {ping_pong_tick, ping_pong_process, ping_pong_set_value, ping_pong_get_value,
                           ping_pong_save, ping_pong_load, ping_pong_set_sample_rate, ping_pong_reset});
  m->free = ping_pong_free;
  module_set_version(m, 2);
  d->left_line = left;
  d->right_line = right;
  d->size = size;
  d->mask = size - 1;
  d->delay.init(5, 0.05f, 3.0f, 0.5f, "delay", 14);
  d->dry.init(9, 0.0f, 2.0f, 1.0f, "dry", 4);
  d->wet.init(10, 0.0f, 2.0f, 0.5f, "wet", 4);
  module_register_parameter(m, &d->delay, 0);
  module_register_parameter(m, &d->dry, 0);
  module_register_parameter(m, &d->wet, 0);
  // 40 seconds, or what the lines hold when they are shorter.
  const float forty_seconds = rate * 40.0f;
  const float room = static_cast<float>(size - 3);
  // With 1048576 frames at 44100 Hz the room of 1048573 is the smaller and counts; 40 seconds
  // would be 1764000.
  d->max_delay = forty_seconds < room ? forty_seconds : room;
  d->feedback = 0.33f;
  d->bypass = 0;
  // Forces the first clear to zero the lines, whatever the caller's buffers hold.
  d->clear_request = 1;
  // Needs the delay parameter and max_delay, and has to come before update 5, which reads the
  // glide's length.
  jump_to_free_length(d);
  d->first_measurement = 1;
  sync_ping_pong_delay_update(d, 5);
  d->cutoff = 4000.0f;
  sync_ping_pong_delay_update(d, 4);
  d->angle = 0.5f;
  // Starts both ramps at the gain that belongs to angle 0.5, so nothing glides at the start.
  linear_ramp_init(&d->left_gain, kCentreGain, kGainRampLength);
  linear_ramp_init(&d->right_gain, kCentreGain, kGainRampLength);
  d->steps_param = 14;
  d->synced = 1;
  // Stands in for the clock until one has been measured: half a second of frames. It must be set
  // before update 1, whose clear multiplies it by the division.
  d->measured_period = frame_count(rate) / 2;
  sync_ping_pong_delay_update(d, 1);
  return d;
}

t_module* create_sync_ping_pong_delay(const char* line) {
  t_values_line f;
  if (!read_complete_values_line(line, 0, "sync_ping_pong_delay", &f))
    return nullptr;
  const float rate = f.sample_rate;
  const char* name = f.name;
  const int size = delay_line_size(rate, 1 << 20, false);
  float* left = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
  float* right = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
  t_ping_pong_delay* d = left && right ? sync_ping_pong_delay_construct(name, rate, left, right, size, true)
                                       : nullptr;
  // The constructor never frees the lines it refuses, so they are released here; free accepts the
  // null of a failed allocation.
  if (!d) {
    std::free(left);
    std::free(right);
    return nullptr;
  }
  return &d->module;
}

t_module* create_sync_ping_pong_delay_multi_effect(const char* line) {
  CreationLineReader in(line);
  float rate = 0.0f;
  void* left = nullptr;
  void* right = nullptr;
  int size = 0;
  char name[64] = "";
  // Reads the rate and block size, the two line pointers, the size and then the name; the first
  // field that fails stops the reading.
  if (!read_strict_line_start(in, &rate) || !in.read_pointer(&left) || !in.read_pointer(&right) ||
      !in.read_int(&size) || !in.read_word(name, sizeof name)) {
    module_report("sync_ping_pong_delay: no rate, block size, lines, size or name in \"%s\"\n",
                  line ? line : "");
    return nullptr;
  }
  // Passes false for ownership, so the lines must outlive the module and are released by whoever
  // supplied them.
  t_ping_pong_delay* d = sync_ping_pong_delay_construct(name, rate, static_cast<float*>(left),
                                                        static_cast<float*>(right), size, false);
  return d ? &d->module : nullptr;
}
