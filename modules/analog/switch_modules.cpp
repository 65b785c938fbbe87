/*
 * Implements one to four fading on/off channels and an n-way input selector as modules. The
 * switches share templates over the channel count N, and the plain functions further down bind
 * them to fixed counts for the slot tables. A set message only gives a channel's ramp a new
 * target; the process call moves the gain toward it, while answers and saved state use the target
 * and not the moving gain. The selector keeps a single position, which creation, messages and
 * loading hold within its inputs, and it switches without a fade.
 */
#include "modules/analog/switch_modules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

namespace {

// A channel at this gain or above passes its input once its fade is over;
// below it, it is muted. Also the threshold of the reported on state.
constexpr float kOnThreshold = 0.1f;

// ------------------------------------------------------------------ switches

template <int N>
t_on_off_record<N>* switches_of(t_module* m) {
  // Relies on module being the first member of the record, and on N being the count the record was
  // created with.
  return reinterpret_cast<t_on_off_record<N>*>(m);
}

// LED id of channel k (1..N).
template <int N>
int led_id(int k) {
  // One channel has LED 2, two have 3 and 4, three have 5 to 7 and four have 5 to 8. The LED ids
  // lie above the switch ids, so the two ranges never meet.
  if (N == 1)
    return 2;
  if (N == 2)
    return k + 2;
  return k + 4;
}

// The channel (1..N) whose switch id or LED id is id; 0 for other ids.
template <int N>
int channel_of_id(int id) {
  // With three channels, id 2 and LED id 6 both give channel 2, while id 4 belongs to neither
  // range and gives 0.
  if (id >= 1 && id <= N)
    return id;
  for (int k = 1; k <= N; ++k)
    if (id == led_id<N>(k))
      return k;
  return 0;
}

// State keys of channels 1..N.
template <int N>
const char* state_key(int k) {
  static const char* const single = " on_off       ";
  static const char* const keys[4] = {"on_off      ", "on_off2     ", "on_off3     ",
                                      "on_off4     "};
  // k must lie in 1..N and N may be at most 4, the size of the table. The single switch has a key
  // of its own with a leading space.
  return N == 1 ? single : keys[k - 1];
}

// One channel over frames samples: while a fade runs, the gain steps once per
// sample and scales the input; once it is over, the channel passes the input
// exactly or outputs zeros.
void run_channel(t_linear_ramp* c, const float* in, float* out, int frames) {
  const size_t block = sizeof(float) * static_cast<size_t>(frames);
  // Without an input the output is silent, but the ramp still steps once per frame, so the fade
  // ends on time and an input connected later meets the right gain.
  if (!in) {
    for (int i = 0; i < frames; ++i)
      c->step();
    std::memset(out, 0, block);
    return;
  }
  // The result is the number of samples the ramp has handled. If a fade ends after 100 samples of
  // a 256-sample block, i is 100 and the other 156 are copied or cleared below.
  const int i = linear_ramp_apply<false>(c, in, out, frames);
  // Here the fade is over, or the block is.
  if (i >= frames)
    return;
  const size_t rest = sizeof(float) * static_cast<size_t>(frames - i);
  if (c->value < kOnThreshold)
    std::memset(out + i, 0, rest);
  else
    std::memcpy(out + i, in + i, rest);
}

template <int N>
void switch_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  t_on_off_record<N>* s = switches_of<N>(m);
  for (int k = 1; k <= N; ++k) {
    // A channel without an output buffer is skipped entirely, so its fade stands still until one
    // is present.
    float* out = module_output_buffer(m, k);
    if (out)
      run_channel(&s->channel[k - 1], module_input_buffer(m, k), out, frames);
  }
}

template <int N>
void switch_tick(t_module* m) {
  switch_process<N>(m, 1);
}

// Reports parameter id to the graph's GUI writer; a module outside a graph
// (no writer) reports nothing.
void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

template <int N>
int switch_set_value(t_module* m, t_message* message) {
  // Only the switch ids 1..N can be set. An LED id is refused here, though switch_get_value
  // answers for it.
  const int k = message->id;
  if (k < 1 || k > N)
    return 0;
  float position;
  // A value that is not a number has to be turned away here, because the negated comparison below
  // would take it for on.
  if (!message_position(message, &position) || std::isnan(position))
    return 0; // no switch value in other kinds
  // The value truncated to an integer is not 0.
  const bool on = !(std::fabs(position) < 1.0f);
  // 1, 1.5 and -1 switch on, 0.99 and 0 switch off. Only the target changes here; the sound
  // follows as later process calls step the ramp.
  linear_ramp_to(&switches_of<N>(m)->channel[k - 1], on ? 1.0f : 0.0f);
  // The report goes out under the LED id, not under the switch id the message came in on.
  post_value(m, led_id<N>(k));
  return 0;
}

template <int N>
int switch_get_value(t_module* m, int id, t_message* out) {
  const int k = channel_of_id<N>(id);
  if (k == 0) {
    answer_header(m, id, out); // the value is left as it is
    return 1;
  }
  // Answers from the target, so a channel reports its new state as soon as it is switched, while
  // the fade is still running.
  return answer_position(m, id, out, switches_of<N>(m)->channel[k - 1].target > kOnThreshold ? 1 : 0);
}

template <int N>
int switch_save(t_module* m, std::ostream& out, const char* indent) {
  // Saves the targets. A state saved in the middle of a fade holds where the gain was going, not
  // where it stood.
  t_on_off_record<N>* s = switches_of<N>(m);
  for (int k = 1; k <= N; ++k)
    state_write_key(out, indent, state_key<N>(k), s->channel[k - 1].target);
  return 0;
}

template <int N>
int switch_load(t_module* m, std::istream& in) {
  // on_off has only the key form; on_off2 takes key-less values at once,
  // on_off3 and on_off4 fade to them.
  const t_keyless_values keyless = N == 1 ? KEYLESS_SKIPPED : N == 2 ? KEYLESS_SET : KEYLESS_RAMPED;
  state_load_channels(in, switches_of<N>(m)->channel, N, "on_off", keyless);
  // Switch ids are reported before LED ids: for three channels the order is 1, 2, 3, 5, 6, 7.
  if (m->save_flag) {
    for (int k = 1; k <= N; ++k)
      post_value(m, k);
    for (int k = 1; k <= N; ++k)
      post_value(m, led_id<N>(k));
  }
  return 0;
}

template <int N>
t_module* create_switches(const char* line, const char* type_id, const t_record_slots& slots) {
  const t_analog_line f = read_analog_line(line, false);
  // The size covers the whole record with its N channels, not just the module at its start. Each
  // channel has one input and one output.
  t_module* m = new_module_record(sizeof(t_on_off_record<N>), N, N, type_id, f.name);
  if (!m)
    return nullptr;
  t_on_off_record<N>* s = switches_of<N>(m);
  s->sample_rate = f.sample_rate;
  for (int k = 0; k < N; ++k)
    linear_ramp_init(&s->channel[k], 0.0f, kGainRampLength);
  module_install_slots(m, slots);
  return m;
}

// ------------------------------------------------------------------ selector

t_selector* selector_of(t_module* m) { return reinterpret_cast<t_selector*>(m); }

// x truncated toward zero and kept within 0 .. last (0 for not-a-number).
int clamp_position(double x, int last) {
  // The negated comparison catches negative numbers and not-a-number along with everything below
  // 1. The upper bound is tested before the cast, since converting a double too large for int is
  // undefined. With last = 3, 2.9 gives 2 and 7 gives 3.
  if (!(x >= 1.0))
    return 0;
  if (x >= static_cast<double>(last))
    return last;
  return static_cast<int>(x);
}

const float* chosen_input(t_module* m) {
  const t_selector* s = selector_of(m);
  // Positions count from 0 and input ports from 1, so position 0 reads input 1.
  return module_input_buffer(m, s->position + 1);
}

}  // namespace

// ------------------------------------------------------------------ switches

void on_off_tick(t_module* m) { switch_tick<1>(m); }
void on_off_process(t_module* m, int frames) { switch_process<1>(m, frames); }
int on_off_set_value(t_module* m, t_message* message) { return switch_set_value<1>(m, message); }
int on_off_get_value(t_module* m, int id, t_message* out) { return switch_get_value<1>(m, id, out); }
int on_off_save(t_module* m, std::ostream& out, const char* indent) { return switch_save<1>(m, out, indent); }
int on_off_load(t_module* m, std::istream& in) { return switch_load<1>(m, in); }
// Fades are counted in samples, so a new rate changes how long they last: 4000 samples take about
// 91 ms at 44100 Hz and 83 ms at 48000 Hz.
void on_off_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_on_off>(m, rate); }

void on_off2_tick(t_module* m) { switch_tick<2>(m); }
void on_off2_process(t_module* m, int frames) { switch_process<2>(m, frames); }
int on_off2_set_value(t_module* m, t_message* message) { return switch_set_value<2>(m, message); }
int on_off2_get_value(t_module* m, int id, t_message* out) { return switch_get_value<2>(m, id, out); }
int on_off2_save(t_module* m, std::ostream& out, const char* indent) { return switch_save<2>(m, out, indent); }
int on_off2_load(t_module* m, std::istream& in) { return switch_load<2>(m, in); }
void on_off2_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_on_off2>(m, rate); }

void on_off3_tick(t_module* m) { switch_tick<3>(m); }
void on_off3_process(t_module* m, int frames) { switch_process<3>(m, frames); }
int on_off3_set_value(t_module* m, t_message* message) { return switch_set_value<3>(m, message); }
int on_off3_get_value(t_module* m, int id, t_message* out) { return switch_get_value<3>(m, id, out); }
int on_off3_save(t_module* m, std::ostream& out, const char* indent) { return switch_save<3>(m, out, indent); }
int on_off3_load(t_module* m, std::istream& in) { return switch_load<3>(m, in); }
void on_off3_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_on_off3>(m, rate); }

void on_off4_tick(t_module* m) { switch_tick<4>(m); }
void on_off4_process(t_module* m, int frames) { switch_process<4>(m, frames); }
int on_off4_set_value(t_module* m, t_message* message) { return switch_set_value<4>(m, message); }
int on_off4_get_value(t_module* m, int id, t_message* out) { return switch_get_value<4>(m, id, out); }
int on_off4_save(t_module* m, std::ostream& out, const char* indent) { return switch_save<4>(m, out, indent); }
int on_off4_load(t_module* m, std::istream& in) { return switch_load<4>(m, in); }
void on_off4_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_on_off4>(m, rate); }

// The slots are listed by position: tick, process, set, get, save, load, sample rate. They must
// have the same channel count as the template argument, because functions for a larger count would
// reach past the end of the record.
t_module* create_on_off(const char* line) {
  return create_switches<1>(line, "on_off",
                            {on_off_tick, on_off_process, on_off_set_value, on_off_get_value,
                             on_off_save, on_off_load, on_off_set_sample_rate});
}

t_module* create_on_off2(const char* line) {
  return create_switches<2>(line, "on_off2",
                            {on_off2_tick, on_off2_process, on_off2_set_value, on_off2_get_value,
                             on_off2_save, on_off2_load, on_off2_set_sample_rate});
}

t_module* create_on_off3(const char* line) {
  return create_switches<3>(line, "on_off3",
                            {on_off3_tick, on_off3_process, on_off3_set_value, on_off3_get_value,
                             on_off3_save, on_off3_load, on_off3_set_sample_rate});
}

// Four is the largest count the key table in state_key can serve; a fifth channel would need
// another key there.
t_module* create_on_off4(const char* line) {
  return create_switches<4>(line, "on_off4",
                            {on_off4_tick, on_off4_process, on_off4_set_value, on_off4_get_value,
                             on_off4_save, on_off4_load, on_off4_set_sample_rate});
}

// ------------------------------------------------------------------ selector

t_module* create_selector(const char* line) {
  const t_analog_line f = read_analog_line(line, true);
  // The count has to be known before the record is made, since it sets both the number of inputs
  // and the type id.
  const int n = analog_line_count(f, line, "selector", kMaxAnalogChannels);
  if (n == 0)
    return nullptr;
  // "selector" takes 8 characters, an int at most 11 and the terminator 1, so 20 of the 24 bytes
  // are enough for any n.
  char type_id[24];
  std::snprintf(type_id, sizeof type_id, "selector%d", n);
  t_module* m = new_module_record(sizeof(t_selector), n, 1, type_id, f.name);
  if (!m)
    return nullptr;
  t_selector* s = selector_of(m);
  s->sample_rate = f.sample_rate;
  s->inputs = n;
  s->position = 0;
  module_install_slots(m, {selector_tick, selector_process, selector_set_value, selector_get_value,
                           selector_save, selector_load, selector_set_sample_rate});
  return m;
}

void selector_tick(t_module* m) { selector_process(m, 1); }

// The position is read once per call, so a change is heard from the next block on, as a direct
// jump between inputs. A chosen input without a buffer gives zeros.
void selector_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
  if (const float* in = chosen_input(m))
    std::memmove(out, in, bytes);
  else
    std::memset(out, 0, bytes);
}

int selector_set_value(t_module* m, t_message* message) {
  if (message->id == 1) {
    t_selector* s = selector_of(m);
    double x = 0.0;
    // A message of another kind leaves x at 0 and so selects the first input. With four inputs,
    // 2.7 gives position 2, the third input, and 9 gives position 3, the last.
    if (message->kind == MSG_POSITION_INT)
      x = message->value.i;
    else if (message->kind == MSG_POSITION_FLOAT || message->kind == MSG_VALUE)
      x = message->value.f;
    s->position = clamp_position(x, s->inputs - 1);
  }
  return 0;
}

int selector_get_value(t_module* m, int id, t_message* out) {
  // The selector has a single parameter and no LED id, so any other id is answered as unknown.
  if (id != 1)
    return answer_unknown(m, id, out);
  return answer_position(m, id, out, selector_of(m)->position);
}

int selector_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, " state      ", selector_of(m)->position);
  return 0;
}

int selector_load(t_module* m, std::istream& in) {
  t_selector* s = selector_of(m);
  std::string key, value;
  // Pairs with other keys are skipped, and if "state" occurs more than once the last one counts.
  // Without it the position stays as it was.
  while (state_next_pair(in, key, value)) {
    if (key == "state")
      s->position = clamp_position(static_cast<double>(state_leading_int(value)), s->inputs - 1);
  }
  // The report comes after all pairs are read, so only the final position is sent.
  if (m->save_flag)
    post_value(m, 1);
  return 0;
}

void selector_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_selector>(m, rate); }
