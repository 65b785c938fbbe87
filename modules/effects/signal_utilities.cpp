/*
 * Four small modules follow one pattern: a creator parses its line, fills a record and installs
 * the slots, and the processing code then works from the fields of that record. The hold is a
 * three-state machine shared by its tick and block paths. The holder keeps a short history ring
 * running while it either plays a window of its recording or fills that recording from the ring,
 * with a separate trigger step deciding when to switch. The panpot steers two gain ramps from a
 * countdown, and the inverter has no settings. Messages and loaded state change fields that the
 * audio paths pick up later.
 */
#include "modules/effects/signal_utilities.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

namespace {

// 1/127 as a float.
constexpr float kInv127 = 0.007874016f;

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// The count tells create_hold which of its two line forms it was given.
int count_words(const char* line) {
  CreationLineReader in(line);
  int words = 0;
  while (in.skip_word())
    ++words;
  return words;
}

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ------------------------------------------------------------------- hold

t_hold* hold_of(t_module* m) { return reinterpret_cast<t_hold*>(m); }

// The hold's trigger threshold, compared in single precision: a trigger
// sitting at 0.1 is neither high nor low.
constexpr float kHoldThreshold = 0.1f;

// Serves both the tick, with one frame, and the block path; held and state live in the record, so
// an edge is recognised across calls. Triggers 0, 0.5, 0.7, 0, 0.5 from the waiting state sample
// the signal on the second and fifth frames.
void hold_run(t_hold* h, const float* trigger, const float* signal, float* out, int frames) {
  float held = h->held;
  int state = h->state;
  for (int i = 0; i < frames; ++i) {
    const float t = trigger[i];
    switch (state) {
    case HOLD_WAITING:
      if (t > kHoldThreshold) {
        held = signal[i];
        state = HOLD_HOLDING;
      }
      break;
    // The button samples whatever the trigger does, then joins the same holding state as an edge.
    case HOLD_SAMPLE_NEXT:
      held = signal[i];
      state = HOLD_HOLDING;
      break;
    default:
      // Both conditions are needed to re-arm: a button still down, or a trigger not yet below the
      // threshold, keeps the value frozen.
      if (h->hold_button == 0 && t < kHoldThreshold)
        state = HOLD_WAITING;
      break;
    }
    // Written after the switch, so a sampled frame already carries its new value. Without an
    // output the state still advances.
    if (out)
      out[i] = held;
  }
  h->held = held;
  h->state = state;
}

// ----------------------------------------------------------------- holder

t_holder* holder_of(t_module* m) { return reinterpret_cast<t_holder*>(m); }

// The 32 frames between repeats, read from the top down as the countdown
// runs out: 8 frames of 0, 8 of 1, 16 of 0.
const float kHolderMarkerTable[kHolderMarker] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// The ranges of the message laws of parameters 4 and 5: a loaded length or
// offset is held within them, as if it had come from a controller.
float holder_length_of(float position) {
  // A decibel law: position 0 is -50 dB or 0.00316 s, 64 is -35 dB or 0.0178 s, and 127 is about
  // -20.2 dB or 0.0973 s.
  return std::pow(10.0f, (position * 0.234375f - 50.0f) * 0.05f);
}
// Positions 0 and 127 give -0.01 and 0.01 s; an offset of 0 would sit at 63.5, between two whole
// positions.
float holder_offset_of(float position) { return position * 0.00015748032f - 0.01f; }

// Has to follow any change of offset or length, because playback reads just the two computed
// positions.
void holder_update_window(t_holder* h) {
  holder_window(h->sample_rate, h->offset, h->length, &h->window_start, &h->window_end);
}

// The mode is held twice: trigger.mode drives holder_trigger_step, trigger_mode is what gets
// reported and saved. Changing it also disarms and drops a pending manual request, so the holder
// must be armed again before it can fire.
void holder_set_mode(t_holder* h, int mode) {
  h->trigger_mode = mode;
  h->trigger.mode = mode;
  h->trigger.armed = HOLDER_NOT_ARMED;
  h->trigger.manual_request = 0;
}

// ----------------------------------------------------------------- panpot

t_panpot* panpot_of(t_module* m) { return reinterpret_cast<t_panpot*>(m); }

// As long as the ramps, so a glide started by one evaluation has ended before the next one. The
// evaluating frame comes on top of the 100 counted ones, which makes the period 101.
constexpr int kPanCountdown = 100;
constexpr int kPanRampLength = 100;

// Starts the glides to the gains of pan position h: the block path gives
// output 2 S(h), the tick path output 1.
void panpot_evaluate(t_panpot* p, float sample, bool tick_path) {
  // h runs from 0 to 0.25, a quarter of a cycle, and the two gains read the curve from opposite
  // ends; at h = 0.125 they are equal.
  const float h = panpot_position(p->angle, p->modulation, sample);
  const float near_side = sine_cubic(h);
  const float far_side = sine_cubic(0.25f - h);
  linear_ramp_to(&p->gain_a, tick_path ? near_side : far_side);
  linear_ramp_to(&p->gain_b, tick_path ? far_side : near_side);
  p->countdown = kPanCountdown;
}

}  // namespace

// ------------------------------------------------------------------- hold

t_module* create_hold(const char* line) {
  char name[64] = "";
  float rate = 0.0f;
  if (count_words(line) == 2) {
    // The short form: the block size (not kept) and the name.
    CreationLineReader in(line);
    int block_size = 0;
    // The end-of-word test refuses a number with other characters stuck to it, such as "64x".
    if (!in.read_int(&block_size) || !in.at_word_end() || !in.read_word(name, sizeof name)) {
      module_report("hold: bad creation line \"%s\"\n", line ? line : "");
      return nullptr;
    }
  } else {
    t_values_line f;
    if (!read_complete_values_line(line, 0, "hold", &f))
      return nullptr;
    rate = f.sample_rate;
    // A name longer than 63 characters is cut to fit the buffer.
    std::snprintf(name, sizeof name, "%s", f.name);
  }
  t_module* m = new_module_record(sizeof(t_hold), 2, 1, "hold", name);
  if (!m)
    return nullptr;
  hold_of(m)->sample_rate = rate;
  module_install_slots(m, {hold_tick, hold_process, hold_set_value, hold_get_value, hold_save,
                           hold_load, hold_set_sample_rate});
  return m;
}

void hold_tick(t_module* m) {
  hold_run(hold_of(m), module_input_or_silence(m, 1), module_input_or_silence(m, 2),
           module_output_buffer(m, 1), 1);
}

void hold_process(t_module* m, int frames) {
  if (frames > 0)
    hold_run(hold_of(m), module_input_or_silence(m, 1), module_input_or_silence(m, 2),
             module_output_buffer(m, 1), frames);
}

int hold_set_value(t_module* m, t_message* message) {
  float p;
  if (message->id != 1 || !message_position_in_range(message, &p))
    return 0;
  t_hold* h = hold_of(m);
  h->hold_button = static_cast<int>(p);
  // A press samples again even while a value is already held. A release just clears the button,
  // and hold_run goes back to waiting once the trigger is low.
  if (h->hold_button != 0)
    h->state = HOLD_SAMPLE_NEXT;
  return 0;
}

int hold_get_value(t_module* m, int id, t_message* out) {
  answer_header(m, id, out);
  if (id != 1)
    return 1; // the value is left as it was
  // Reports down or up as 1 or 0, not the position that was sent.
  out->value.i = hold_of(m)->hold_button != 0 ? 1 : 0;
  return 0;
}

int hold_save(t_module*, std::ostream&, const char*) { return 0; }

// The hold writes no state, so a block found in the stream is passed over rather than read.
int hold_load(t_module* m, std::istream& in) { return module_skip_state_block(m, in); }

void hold_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_hold>(m, rate); }

// ----------------------------------------------------------------- holder

t_module* create_holder(const char* line) {
  t_holder* h = new_rated_complete_record<t_holder>(line, 0, "holder", 2, 1);
  if (!h)
    return nullptr;
  t_module* m = &h->module;
  h->history_write = 0;
  h->history_read = 1;
  // Playback starts at 512, which is also the window start for an offset of 0. At a rate of 48000
  // the default length of 0.01 s puts the window end at 992.
  h->position = kHolderHistory;
  h->marker_countdown = 0;
  h->offset = 0.0f;
  h->length = 0.01f;
  holder_update_window(h);
  h->recording_now = 0;
  h->trigger = {HOLDER_MANUAL, HOLDER_NOT_ARMED, 0, 0.0f};
  h->trigger_mode = HOLDER_MANUAL;
  h->arm_display = 0;
  module_install_slots(m, {holder_tick, holder_process, holder_set_value, holder_get_value,
                           holder_save, holder_load});
  return m;
}

bool holder_trigger_step(t_holder_trigger* trigger, float x) {
  bool fired = false;
  // Fires at most once per arming, since firing disarms. A manual request made while not armed is
  // left pending here.
  if (trigger->armed == HOLDER_ARMED) {
    const double now = x, before = trigger->previous;
    switch (trigger->mode) {
    case HOLDER_RISING:
      // A float 0.1 widens to slightly more than the double 0.1, so a step from 0 to a float 0.1
      // fires here, although the hold ignores it.
      fired = now > 0.1 && before <= 0.1;
      break;
    case HOLDER_FALLING:
      fired = now < 0.1 && before >= 0.1;
      break;
    case HOLDER_MANUAL:
      fired = trigger->manual_request == 1;
      if (fired)
        trigger->manual_request = 0;
      break;
    default:
      break;
    }
    if (fired)
      trigger->armed = HOLDER_NOT_ARMED;
  }
  // Tracked while disarmed too, so arming with the input already high does not count as a rising
  // edge. holder_process does not call this while recording, so previous then keeps the value of
  // the trigger frame.
  trigger->previous = x;
  return fired;
}

void holder_window(float rate, float offset, float length, int* start, int* end) {
  // In double precision and held within the recording before any
  // conversion, so that no rate, offset or length can reach past it.
  const double shift = static_cast<double>(offset * rate);
  // At 48000 an offset of -0.01 s is -480 frames and gives 32; at 96000 it is -960, beyond the
  // history, and gives 0. Not a number fails the comparison and gives 0 as well.
  double s = shift > -512.0 ? std::trunc(shift + 512.0) : 0.0;
  if (!(s >= 0.0))
    s = 0.0;
  if (s > kHolderRecording - 1)
    s = kHolderRecording - 1;
  double e = s + static_cast<double>(length * rate);
  // Written as a negated test so that a negative length and not a number both fall back to the
  // start, which leaves a window of one frame.
  if (!(e >= s))
    e = s;
  if (e > kHolderRecording - 1)
    e = kHolderRecording - 1;
  *start = static_cast<int>(s);
  *end = static_cast<int>(e);
}

// The holder works in blocks alone; a tick neither plays nor records.
void holder_tick(t_module*) {}

void holder_process(t_module* m, int frames) {
  t_holder* h = holder_of(m);
  const float* trigger = module_input_or_silence(m, 1);
  const float* signal = module_input_or_silence(m, 2);
  float* out = module_output_buffer(m, 1);
  for (int i = 0; i < frames; ++i) {
    float y = 0.0f; // what recording frames carry
    if (h->recording_now == 0) {
      if (holder_trigger_step(&h->trigger, trigger[i])) {
        // Message 3 goes to 1 for the length of the recording and back to 0 when it is full;
        // message 2 goes to 0 because firing has used up the arming.
        if (m->save_flag) {
          module_gui_post_int(m->gui_writer, m, 3, 1);
          module_gui_post_int(m->gui_writer, m, 2, 0);
        }
        h->arm_display = 0;
        h->position = 0;
        h->recording_now = 1;
        // The trigger frame records position 0 below, so that position 511
        // holds the trigger frame's input.
      } else if (h->marker_countdown > 0) {
        // Decremented before the lookup, so the countdown of 32 reads entries 31 down to 0.
        // position already stands at the window start, ready for the repeat.
        --h->marker_countdown;
        y = kHolderMarkerTable[h->marker_countdown];
      } else {
        y = h->recording[h->position];
        ++h->position;
        // The end is included: a window from 512 to 992 plays 481 frames. If the window is moved
        // during playback so that it ends before position, one more frame is played before the
        // marker begins. Position therefore never passes 4095 at the read above.
        if (h->position > h->window_end) {
          h->marker_countdown = kHolderMarker;
          h->position = h->window_start;
        }
      }
    }
    if (h->recording_now == 1) {
      // position runs 0..4095 here: it is set to 0 at the trigger and leaves
      // the recording state when it reaches 4096.
      h->recording[h->position] = h->history[h->history_read];
      ++h->position;
      if (h->position >= kHolderRecording) {
        if (m->save_flag)
          module_gui_post_int(m->gui_writer, m, 3, 0);
        h->position = h->window_start;
        h->recording_now = 0;
      }
    }
    if (out)
      out[i] = y;
    // Runs on playing and recording frames alike, since the recording is fed from this ring 511
    // frames late. Its last position, 4095, thus holds the input from 3584 frames after the
    // trigger.
    h->history[h->history_write] = signal[i];
    h->history_write = (h->history_write + 1) & (kHolderHistory - 1);
    h->history_read = (h->history_read + 1) & (kHolderHistory - 1);
  }
}

int holder_set_value(t_module* m, t_message* message) {
  float v;
  if (!message_position_in_range(message, &v))
    return 0;
  t_holder* h = holder_of(m);
  switch (message->id) {
  case 1: {
    const int mode = v == 2.0f ? HOLDER_RISING
                     : v == 1.0f ? HOLDER_FALLING
                     : v == 0.0f ? HOLDER_MANUAL
                                 : 0;
    // Positions other than 0, 1 and 2 leave the mode and the arming as they were.
    if (mode != 0)
      holder_set_mode(h, mode);
    module_gui_post_int(m->gui_writer, m, 2, 0);
    break;
  }
  case 2:
    // Position 0, as a button sends on release, does not disarm.
    if (v > 0.0f) {
      h->trigger.armed = HOLDER_ARMED;
      // Without this, a manual request left over from before would fire as soon as the holder is
      // armed.
      h->trigger.manual_request = 0;
      h->arm_display = 1;
    }
    break;
  case 3:
    if (v > 0.0f)
      h->trigger.manual_request = 1;
    break;
  case 4:
    h->length = holder_length_of(v);
    holder_update_window(h);
    break;
  case 5:
    h->offset = holder_offset_of(v);
    holder_update_window(h);
    break;
  default:
    break;
  }
  return 0;
}

int holder_get_value(t_module* m, int id, t_message* out) {
  const t_holder* h = holder_of(m);
  switch (id) {
  case 1: {
    // The inverse of holder_set_value, so that the selector shows the mode
    // in force.
    answer_header(m, id, out);
    const int mode = h->trigger_mode;
    if (mode == HOLDER_RISING)
      out->value.i = 2;
    else if (mode == HOLDER_FALLING)
      out->value.i = 1;
    else if (mode == HOLDER_MANUAL)
      out->value.i = 0;
    return 0;
  }
  case 2:
    // Answers 0 whether or not the holder is armed.
    return answer_position(m, id, out, 0.0);
  case 4:
    // Inverts the length law, 4.266667 being 1 / 0.234375: 0.0178 s is -35 dB, 15 above the
    // bottom, hence 64, with a half added for rounding.
    return answer_position(m, id, out,
                           (20.0 * std::log10(static_cast<double>(h->length)) + 50.0) * 4.266667 + 0.5);
  case 5:
    return answer_position(m, id, out, (static_cast<double>(h->offset) + 0.01) * 6350.0 + 0.5);
  default:
    return answer_unknown(m, id, out);
  }
}

int holder_save(t_module* m, std::ostream& out, const char* indent) {
  const t_holder* h = holder_of(m);
  state_write_key(out, indent, " trigger_mode ", h->trigger_mode);
  // The second line repeats the mode under the key "arm"; load ignores it.
  state_write_key(out, indent, " arm          ", h->trigger_mode);
  state_write_key(out, indent, " length       ", h->length);
  state_write_key(out, indent, " offset       ", h->offset);
  return 0;
}

int holder_load(t_module* m, std::istream& in) {
  t_holder* h = holder_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    if (key.size() > 127 || word.size() > 127)
      continue;
    float v;
    if (!state_value_strict_float(word, &v))
      continue;
    if (key == "trigger_mode") {
      // The range is tested before the conversion, so 3.7 is taken as mode 3 while 0.9 and 4 are
      // ignored. Like a mode message, this disarms.
      if (v >= HOLDER_RISING && v < HOLDER_MANUAL + 1)
        holder_set_mode(h, static_cast<int>(v));
    } else if (key == "length") {
      h->length = clamp(v, holder_length_of(0.0f), holder_length_of(127.0f));
    } else if (key == "offset") {
      h->offset = clamp(v, holder_offset_of(0.0f), holder_offset_of(127.0f));
    }
  }
  // Done once after the loop, as the window needs both length and offset and the keys may come in
  // either order.
  holder_update_window(h);
  if (m->save_flag) {
    post_value(m, 1);
    post_value(m, 2);
    post_value(m, 4);
    post_value(m, 5);
  }
  return 0;
}

// ----------------------------------------------------------------- panpot

t_module* create_panpot(const char* line) {
  t_values_line f;
  t_panpot* p = new_rated_complete_record<t_panpot>(line, 2, "panpot", 2, 2, &f);
  if (!p)
    return nullptr;
  t_module* m = &p->module;
  linear_ramp_init(&p->gain_a, 0.0f, kPanRampLength);
  linear_ramp_init(&p->gain_b, 0.0f, kPanRampLength);
  p->angle = clamp(f.values[0], 0.0f, 1.0f);
  p->modulation = 0.0f; // the line's second value is not kept
  // The first evaluation waits 100 frames, and until then both gains stay at their initial 0.
  p->countdown = kPanCountdown;
  module_install_slots(m, {panpot_tick, panpot_process, panpot_set_value, panpot_get_value,
                           panpot_save, panpot_load, panpot_set_sample_rate});
  return m;
}

float panpot_position(float angle, float modulation, float sample) {
  // The swing is scaled by the distance to the nearer end, so h stays in range. With full
  // modulation, angle 0.25 swings between 0 and 0.125 and angle 0.75 between 0.125 and 0.25; at
  // 0.5 both formulas agree.
  if (angle < 0.5f)
    return 0.25f * angle * (modulation * sample + 1.0f);
  return 0.25f * (angle + modulation * (1.0f - angle) * sample);
}

void panpot_tick(t_module* m) {
  t_panpot* p = panpot_of(m);
  // The value before the decrement is tested, which gives the same 101-frame period as the block
  // path.
  const int before = p->countdown--;
  if (before <= 0)
    panpot_evaluate(p, module_input_or_silence(m, 2)[0], true);
  // Stepped after the evaluation, so a new glide begins in the very frame that started it.
  p->gain_a.step();
  p->gain_b.step();
  const float x = module_input_or_silence(m, 1)[0];
  if (float* left = module_output_buffer(m, 1))
    left[0] = x * p->gain_a.value;
  if (float* right = module_output_buffer(m, 2))
    right[0] = x * p->gain_b.value;
}

void panpot_process(t_module* m, int frames) {
  t_panpot* p = panpot_of(m);
  const float* in = module_input_or_silence(m, 1);
  const float* modulation = module_input_or_silence(m, 2);
  float* left = module_output_buffer(m, 1);
  float* right = module_output_buffer(m, 2);
  for (int i = 0; i < frames; ++i) {
    if (p->countdown > 0 && p->gain_a.remaining == 0 && p->gain_b.remaining == 0) {
      // Both gains at rest until the next evaluation: two plain gain loops.
      const int n = p->countdown < frames - i ? p->countdown : frames - i;
      const float a = p->gain_a.value, b = p->gain_b.value;
      if (left)
        for (int k = i; k < i + n; ++k)
          left[k] = in[k] * a;
      if (right)
        for (int k = i; k < i + n; ++k)
          right[k] = in[k] * b;
      p->countdown -= n;
      // The loop's own increment supplies the last frame of the run.
      i += n - 1;
      continue;
    }
    if (p->countdown > 0)
      --p->countdown;
    else
      panpot_evaluate(p, modulation[i], false);
    p->gain_a.step();
    p->gain_b.step();
    if (left)
      left[i] = in[i] * p->gain_a.value;
    if (right)
      right[i] = in[i] * p->gain_b.value;
  }
}

int panpot_set_value(t_module* m, t_message* message) {
  float v;
  if (!message_position_in_range(message, &v))
    return 0;
  // A new angle or amount is heard from the next evaluation, at most 101 processed frames later,
  // and then through the glide, which avoids a step in the gains.
  if (message->id == 1)
    panpot_of(m)->angle = v * kInv127;
  else if (message->id == 2)
    panpot_of(m)->modulation = v * kInv127;
  return 0;
}

int panpot_get_value(t_module* m, int id, t_message* out) {
  const t_panpot* p = panpot_of(m);
  if (id == 1)
    return answer_position(m, id, out, static_cast<double>(p->angle * 127.0f + 0.5f));
  if (id == 2)
    return answer_position(m, id, out, static_cast<double>(p->modulation * 127.0f + 0.5f));
  return answer_unknown(m, id, out);
}

int panpot_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, " angle        ", panpot_of(m)->angle);
  state_write_key(out, indent, " modulation   ", panpot_of(m)->modulation);
  return 0;
}

int panpot_load(t_module* m, std::istream& in) {
  t_panpot* p = panpot_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float v;
    if (key.size() > 127 || word.size() > 127 || !state_value_strict_float(word, &v))
      continue;
    if (key == "angle")
      p->angle = clamp(v, 0.0f, 1.0f);
    else if (key == "modulation")
      p->modulation = clamp(v, 0.0f, 1.0f);
  }
  if (m->save_flag) {
    post_value(m, 1);
    post_value(m, 2);
  }
  return 0;
}

void panpot_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_panpot>(m, rate); }

// --------------------------------------------------------------- inverter

t_module* create_inverter(const char* line) {
  t_inverter* v = new_rated_complete_record<t_inverter>(line, 0, "inverter", 1, 1);
  if (!v)
    return nullptr;
  module_install_slots(&v->module, {inverter_tick, inverter_process});
  return &v->module;
}

void inverter_tick(t_module* m) {
  if (float* out = module_output_buffer(m, 1))
    out[0] = -module_input_or_silence(m, 1)[0];
}

void inverter_process(t_module* m, int frames) {
  const float* in = module_input_or_silence(m, 1);
  if (float* out = module_output_buffer(m, 1))
    for (int i = 0; i < frames; ++i)
      out[i] = -in[i];
}
