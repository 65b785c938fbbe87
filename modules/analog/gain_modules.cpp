/*
 * Scales audio by a gain that moves in a straight ramp, multiplies two signals, and follows the
 * average absolute level of a signal. A creator reads its text line, makes the record, puts its
 * ramps or coefficients in a starting state and installs the callbacks. After that, gain messages
 * just give a ramp a new target; the audio callbacks walk towards it sample by sample, so a gain
 * change makes no click. Replies and saved text use the target, not the gain reached so far.
 * Callbacks get a t_module pointer and cast it to the full record, which works because the module
 * sits at the record's start.
 */
#include "modules/analog/gain_modules.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/analog/plus_sum.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/rated_records.h"

namespace {

// 2/16129 as a float: position 127 gives gain 2.0.
constexpr float kGainLaw = 0.00012400025f;
// 1/127 as a float.
constexpr float kInv127 = 0.007874016f;

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// The long-then-short line of the gain family: "rate block smooth name" or
// "rate block name".
void read_gain_line(const char* line, float* rate, char* name, size_t size) {
  // When the start of the line cannot be read, the name is not touched, so callers must fill in
  // their defaults before the call.
  CreationLineReader in(line);
  if (read_line_start(in, rate))
    read_name_after_optional_int(in, name, size);
}

// One channel over a block: the ramp steps once per sample before the gain is
// used; the guard is added when guard is true.
void run_channel(t_linear_ramp* c, const float* in, float* out, int frames, bool guard) {
  // Without the guard the output is the bare product, and a missing input gives exact zeros; with
  // it, the same small constant is added to every sample, silence included.
  const float g = guard ? kDenormalGuard : 0.0f;
  if (!in) {
    // The ramp advances even with nothing connected, so an input that appears later meets the gain
    // it would have had anyway.
    for (int i = 0; i < frames; ++i) {
      c->step();
      out[i] = g;
    }
    return;
  }
  // The returned index is the first sample the ramped part did not write, and the loops below go
  // on from there. A result of 100 in a block of 256 leaves samples 100 to 255 to them.
  int i = guard ? linear_ramp_apply<true>(c, in, out, frames, kDenormalGuard)
                : linear_ramp_apply<false>(c, in, out, frames);
  // At rest the gain is one number for the rest of the block.
  const float gain = c->value;
  if (guard) {
    for (; i < frames; ++i)
      out[i] = in[i] * gain + kDenormalGuard;
  } else {
    for (; i < frames; ++i)
      out[i] = in[i] * gain;
  }
}

// ------------------------------------------------------------- gain family

template <int N>
t_gain_record<N>* gains_of(t_module* m) {
  // N must be the count the record was created with, since it fixes how many channels the cast
  // assumes.
  return reinterpret_cast<t_gain_record<N>*>(m);
}

// The keys are padded to 13 characters so that the values line up in the saved text. The table has
// four entries, so N may not exceed 4.
const char* const kGainKeys[4] = {"amplitude    ", "amplitude2   ", "amplitude3   ",
                                  "amplitude4   "};

template <int N>
void gain_family_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  t_gain_record<N>* r = gains_of<N>(m);
  // Ports count from 1, channels from 0. An output without a buffer skips its channel, whose ramp
  // then stands still, unlike the case of a missing input.
  for (int k = 1; k <= N; ++k)
    if (float* out = module_output_buffer(m, k))
      run_channel(&r->channel[k - 1], module_input_buffer(m, k), out, frames, true);
}

// Two ids serve one channel: the odd one sets its gain from a position, the even one after it
// returns it to unity. With two channels, ids 3 and 4 both give index 1 through (id - 1) / 2.
template <int N>
int gain_family_set_value(t_module* m, t_message* message) {
  const int id = message->id;
  if (id < 1 || id > 2 * N)
    return 0;
  float v;
  // The unity ids pass this test too, although they do not use the position.
  if (!message_position(message, &v))
    return 0; // other kinds carry no position: nothing changes
  float gain = 1.0f; // even ids: unity, the position is not read
  if (id % 2 == 1) {
    // The square makes low positions finer: 64 gives 4096 x 0.000124, about 0.508, a quarter of
    // the gain at 127. It also drops the sign, so -64 would give the same gain.
    gain = v * v * kGainLaw;
    if (!std::isfinite(gain))
      return 0; // a target no later message could ramp away from
  }
  linear_ramp_to(&gains_of<N>(m)->channel[(id - 1) / 2], gain);
  return 0;
}

template <int N>
int gain_family_get_value(t_module* m, int id, t_message* out) {
  if (id < 1 || id > 2 * N - 1 || id % 2 == 0)
    return answer_unknown(m, id, out);
  const double target = gains_of<N>(m)->channel[(id - 1) / 2].target;
  return answer_position(m, id, out, std::sqrt(target * 0.5) * 127.0 + 0.5);
}

// Writes the gains themselves, not positions. A save during a ramp stores where the ramp is going.
template <int N>
int gain_family_save(t_module* m, std::ostream& out, const char* indent) {
  for (int k = 1; k <= N; ++k)
    state_write_key(out, indent, kGainKeys[k - 1], gains_of<N>(m)->channel[k - 1].target);
  return 0;
}

template <int N>
int gain_family_load(t_module* m, std::istream& in) {
  state_load_channels(in, gains_of<N>(m)->channel, N, "amplitude", KEYLESS_RAMPED);
  // Posts the odd ids, the ones gain_family_get_value can answer: 1 and 3 for two channels.
  if (m->save_flag)
    for (int k = 1; k <= N; ++k)
      post_value(m, 2 * k - 1);
  return 0;
}

// Shared by the four creators. A line whose start cannot be read still makes a module, with an
// empty name.
template <int N>
t_module* create_gain_family(const char* line, const char* type_id, const t_record_slots& slots) {
  float rate = 44100.0f;
  char name[64] = "";
  read_gain_line(line, &rate, name, sizeof name);
  t_module* m = new_module_record(sizeof(t_gain_record<N>), N, N, type_id, name);
  if (!m)
    return nullptr;
  t_gain_record<N>* r = gains_of<N>(m);
  r->sample_rate = rate;
  // The gains start at 0, so the module is silent until a message or a load raises them. The ramp
  // length is counted in samples, so its duration depends on the rate: 4000 samples last about 91
  // ms at 44100 Hz and half that at 88200 Hz.
  for (int k = 0; k < N; ++k)
    linear_ramp_init(&r->channel[k], 0.0f, kGainRampLength);
  module_install_slots(m, slots);
  return m;
}

// ---------------------------------------------------------------- lin_gain

t_lin_gain* lin_gain_of(t_module* m) { return reinterpret_cast<t_lin_gain*>(m); }

// A lin_gain value read back as a position: the sum rounded to a float
// before it is truncated.
double lin_gain_position(float shape_times_127) {
  // Adding 0.4 instead of 0.5 means that truncation goes up only from a fraction of about 0.6:
  // 29.92 becomes 30.32 and reads as 30, while 64.5 becomes 64.9 and reads as 64.
  return static_cast<double>(static_cast<float>(shape_times_127 + 0.4f));
}

// ------------------------------------------------------------------ volume

t_volume* volume_of(t_module* m) { return reinterpret_cast<t_volume*>(m); }

}  // namespace

// ------------------------------------------------------------- gain family

t_module* create_gain(const char* line) {
  // The callbacks are matched by position: tick, process, set value, get value, save, load. Their
  // order here must follow t_record_slots.
  return create_gain_family<1>(
      line, "gain", {gain_tick, gain_process, gain_set_value, gain_get_value, gain_save, gain_load});
}
t_module* create_gain2(const char* line) {
  return create_gain_family<2>(line, "gain2",
                               {gain2_tick, gain2_process, gain2_set_value, gain2_get_value,
                                gain2_save, gain2_load});
}
t_module* create_gain3(const char* line) {
  return create_gain_family<3>(line, "gain3",
                               {gain3_tick, gain3_process, gain3_set_value, gain3_get_value,
                                gain3_save, gain3_load});
}
t_module* create_gain4(const char* line) {
  return create_gain_family<4>(line, "gain4",
                               {gain4_tick, gain4_process, gain4_set_value, gain4_get_value,
                                gain4_save, gain4_load});
}

// The wrappers give the templates plain function names for the slots. A tick is a block of one
// frame, so both forms move the ramp at the same pace.
void gain_tick(t_module* m) { gain_family_process<1>(m, 1); }
void gain_process(t_module* m, int frames) { gain_family_process<1>(m, frames); }
int gain_set_value(t_module* m, t_message* message) { return gain_family_set_value<1>(m, message); }
int gain_get_value(t_module* m, int id, t_message* out) { return gain_family_get_value<1>(m, id, out); }
int gain_save(t_module* m, std::ostream& out, const char* indent) { return gain_family_save<1>(m, out, indent); }
int gain_load(t_module* m, std::istream& in) { return gain_family_load<1>(m, in); }

void gain2_tick(t_module* m) { gain_family_process<2>(m, 1); }
void gain2_process(t_module* m, int frames) { gain_family_process<2>(m, frames); }
int gain2_set_value(t_module* m, t_message* message) { return gain_family_set_value<2>(m, message); }
int gain2_get_value(t_module* m, int id, t_message* out) { return gain_family_get_value<2>(m, id, out); }
int gain2_save(t_module* m, std::ostream& out, const char* indent) { return gain_family_save<2>(m, out, indent); }
int gain2_load(t_module* m, std::istream& in) { return gain_family_load<2>(m, in); }

void gain3_tick(t_module* m) { gain_family_process<3>(m, 1); }
void gain3_process(t_module* m, int frames) { gain_family_process<3>(m, frames); }
int gain3_set_value(t_module* m, t_message* message) { return gain_family_set_value<3>(m, message); }
int gain3_get_value(t_module* m, int id, t_message* out) { return gain_family_get_value<3>(m, id, out); }
int gain3_save(t_module* m, std::ostream& out, const char* indent) { return gain_family_save<3>(m, out, indent); }
int gain3_load(t_module* m, std::istream& in) { return gain_family_load<3>(m, in); }

void gain4_tick(t_module* m) { gain_family_process<4>(m, 1); }
void gain4_process(t_module* m, int frames) { gain_family_process<4>(m, frames); }
int gain4_set_value(t_module* m, t_message* message) { return gain_family_set_value<4>(m, message); }
int gain4_get_value(t_module* m, int id, t_message* out) { return gain_family_get_value<4>(m, id, out); }
int gain4_save(t_module* m, std::ostream& out, const char* indent) { return gain_family_save<4>(m, out, indent); }
int gain4_load(t_module* m, std::istream& in) { return gain_family_load<4>(m, in); }

// ---------------------------------------------------------------- lin_gain

t_module* create_lin_gain(const char* line) {
  t_values_line f;
  t_lin_gain* r = new_rated_values_record<t_lin_gain>(line, 2, "lin_gain", "minimum and maximum gain", 1, 1, &f);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  const float minimum = f.values[0], maximum = f.values[1];
  // Gain per position step, so that 0 maps to the minimum and 127 to the maximum.
  r->slope = (maximum - minimum) * kInv127;
  r->offset = minimum;
  r->ratio = 0.2356f;
  r->granularity = 0.1204f;
  // The ramp starts at gain 0, even when the minimum is higher; the first message or load brings
  // the gain into the range.
  linear_ramp_init(&r->channel, 0.0f, kGainRampLength);
  module_install_slots(m, {lin_gain_tick, lin_gain_process, lin_gain_set_value, lin_gain_get_value,
                           lin_gain_save, lin_gain_load, nullptr, lin_gain_reset});
  return m;
}

void lin_gain_tick(t_module* m) { lin_gain_process(m, 1); }

void lin_gain_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (out && frames > 0)
    run_channel(&lin_gain_of(m)->channel, module_input_buffer(m, 1), out, frames, false);
}

int lin_gain_set_value(t_module* m, t_message* message) {
  t_lin_gain* r = lin_gain_of(m);
  float v = 0.0f; // other kinds read as position 0
  message_position(message, &v);
  switch (message->id) {
  case 1: {
    // With a range of 1 to 3 the slope is 2 / 127, and position 64 gives 1 + 1.008 = 2.008. A
    // message of another kind therefore fades to the minimum. A result that is not finite is
    // dropped and the running ramp goes on.
    const float gain = r->offset + r->slope * v;
    if (std::isfinite(gain))
      linear_ramp_to(&r->channel, gain);
    break;
  }
  // Ids 2 and 3 store the position as a fraction of 127; a value that is not finite leaves the old
  // one in place.
  case 2:
    if (std::isfinite(v * kInv127))
      r->ratio = v * kInv127;
    break;
  case 3:
    if (std::isfinite(v * kInv127))
      r->granularity = v * kInv127;
    break;
  default:
    break;
  }
  return 0;
}

int lin_gain_get_value(t_module* m, int id, t_message* out) {
  const t_lin_gain* r = lin_gain_of(m);
  switch (id) {
  case 1:
    // The slope is already per position, so dividing by it gives 0 to 127 directly, whereas the
    // two fractions below must be multiplied by 127. In the range 1 to 3, a target of 2.008 reads
    // back as 64 before rounding.
    return answer_position(m, id, out, lin_gain_position((r->channel.target - r->offset) / r->slope));
  case 2:
    return answer_position(m, id, out, lin_gain_position(r->ratio * 127.0f));
  case 3:
    return answer_position(m, id, out, lin_gain_position(r->granularity * 127.0f));
  default:
    return answer_unknown(m, id, out);
  }
}

int lin_gain_save(t_module* m, std::ostream& out, const char* indent) {
  const t_lin_gain* r = lin_gain_of(m);
  state_write_key(out, indent, " gain         ", r->channel.target);
  state_write_key(out, indent, " ratio        ", r->ratio);
  state_write_key(out, indent, " granularity  ", r->granularity);
  return 0;
}

// Keys may come in any order; a missing one leaves its field alone, and of repeated ones the last
// counts. The gain is read as a gain, not a position, so the creation line's range does not alter
// it.
int lin_gain_load(t_module* m, std::istream& in) {
  t_lin_gain* r = lin_gain_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float value;
    if (!state_value_float(word, &value))
      continue;
    if (key == "amplitude" || key == "gain")
      linear_ramp_to(&r->channel, value); // a loaded lin_gain fades to its gain
    else if (key == "ratio")
      r->ratio = value;
    else if (key == "granularity")
      r->granularity = value;
  }
  if (m->save_flag)
    post_value(m, 1);
  return 0;
}

void lin_gain_reset(t_module* m) { lin_gain_of(m)->channel.snap(); }

// ------------------------------------------------------------------ volume

t_module* create_volume(const char* line) {
  CreationLineReader in(line);
  float rate = 44100.0f, gain = 0.0f;
  char name[64] = "";
  // A line whose start cannot be read still gives a module, at 44100 Hz with gain 0.
  if (read_line_start(in, &rate)) {
    // A line without the gain would lose its instance name: refused.
    if (!in.read_float(&gain))
      return nullptr;
    // A gain that is not a number would otherwise reach every output sample through the ramp.
    if (!std::isfinite(gain))
      gain = 0.0f;
    read_name_after_optional_int(in, name, sizeof name);
  }
  t_volume* r = new_module_object<t_volume>(1, 1, "volume", name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->sample_rate = rate;
  r->amplitude.init(1, 0.0f, 2.0f, gain, "amplitude", 10);
  module_register_parameter(m, &r->amplitude, 0);
  // Takes the gain back from the parameter, so that the channel starts at what the parameter
  // holds, with no fade from silence.
  linear_ramp_init(&r->channel, r->amplitude.value(), kGainRampLength);
  // The get, save and load slots stay empty; the last entry, volume_changed, carries changes of
  // the amplitude parameter to the ramp.
  module_install_slots(m, {volume_tick, volume_process, volume_set_value, nullptr, nullptr, nullptr,
                           nullptr, volume_reset, volume_changed});
  return m;
}

// A volume under another type name; the callbacks and the creation line are the same.
t_module* create_knob(const char* line) {
  t_module* m = create_volume(line);
  if (!m)
    return nullptr;
  // The copy is made before the old id is freed, so on failure the module still owns a valid id
  // when its tree is released. The id must come from the malloc family because it is released with
  // free.
  char* id = strdup("knob");
  if (!id) {
    module_free_tree(m);
    return nullptr;
  }
  std::free(m->type_id);
  m->type_id = id;
  return m;
}

void volume_tick(t_module* m) { volume_process(m, 1); }

void volume_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (out && frames > 0)
    run_channel(&volume_of(m)->channel, module_input_buffer(m, 1), out, frames, true);
}

int volume_set_value(t_module* m, t_message* message) {
  t_volume* r = volume_of(m);
  float v;
  if (!message_position(message, &v))
    return 0; // other kinds carry no position: nothing changes
  if (message->id == 1) {
    // Tests the square and not v itself: 1e20 is a finite float, but its square overflows.
    if (!std::isfinite(v * v))
      return 0; // the square law would give a gain that is not a number
    r->amplitude.setPositionFloat(v);
    linear_ramp_to(&r->channel, r->amplitude.value());
  } else if (message->id == 2) {
    linear_ramp_to(&r->channel, 1.0f);
    if (m->save_flag)
      post_value(m, 1);
  }
  volume_changed(m, message->id, PARAM_CHANGED_BY_MESSAGE);
  return 0;
}

// Applies a changed amplitude to the channel. A value that came from text takes effect at once,
// while other changes fade. This differs from lin_gain_load, which ramps to a loaded gain.
void volume_changed(t_module* m, int id, int mode) {
  if (id != 1)
    return;
  t_volume* r = volume_of(m);
  if (mode == PARAM_CHANGED_FROM_TEXT)
    linear_ramp_init(&r->channel, r->amplitude.value(), kGainRampLength);
  else
    linear_ramp_to(&r->channel, r->amplitude.value());
}

void volume_reset(t_module* m) { volume_of(m)->channel.snap(); }

// --------------------------------------------------------------------- vca

t_module* create_vca(const char* line) {
  t_vca* r = new_rated_record<t_vca>(line, 2, 1, "vca");
  if (!r)
    return nullptr;
  module_install_slots(&r->module, {vca_tick, vca_process, vca_set_value, nullptr, vca_save, vca_load});
  return &r->module;
}

void vca_tick(t_module* m) {
  const float* a = module_input_buffer(m, 1);
  const float* b = module_input_buffer(m, 2);
  float* out = module_output_buffer(m, 1);
  if (out)
    out[0] = a && b ? a[0] * b[0] : 0.0f;
  // A tick writes its output without the memo of held runs, so the memo is emptied and the output
  // marked as not held. Otherwise the next block could rely on a product that is no longer in the
  // buffer.
  reinterpret_cast<t_vca*>(m)->memo.frames = 0;
  module_set_output_held(m, 1, 0);
}

void vca_process(t_module* m, int frames) {
  const float* a = module_input_buffer(m, 1);
  const float* b = module_input_buffer(m, 2);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  t_vca* r = reinterpret_cast<t_vca*>(m);
  // A missing factor counts as 0, so the block holds just the guard. The memo is dropped for the
  // same reason as in vca_tick.
  if (!a || !b) {
    r->memo.frames = 0;
    module_set_output_held(m, 1, 0);
    for (int i = 0; i < frames; ++i)
      out[i] = 0.0f + kDenormalGuard;
    return;
  }
  // A run of both inputs held to the bit (a gain that changes once per note
  // times another) gives one value.
  const float* const in[2] = {a, b};
  // The first function gives the one value of a held run, the second fills a stretch where the
  // inputs vary. Both must compute the same product with the same guard, or the output would jump
  // where a run begins or ends.
  write_held_runs(
      m, r->memo, in, 2, nullptr, 0, out, frames, [&](int i) { return a[i] * b[i] + kDenormalGuard; },
      [&](int from, int to) { vca_product(a + from, b + from, kDenormalGuard, out + from, to - from); });
}

// The module has no settings: messages change nothing and a save writes nothing.
int vca_set_value(t_module*, t_message*) { return 0; }

int vca_save(t_module*, std::ostream&, const char*) { return 0; }

int vca_load(t_module* m, std::istream& in) { return module_skip_state_block(m, in); }

// --------------------------------------------------------------------- rms

t_module* create_rms(const char* line) {
  t_values_line f;
  t_rms* r = new_rated_values_record<t_rms>(line, 1, "rms", "cutoff frequency", 1, 1, &f);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  const float rate = r->sample_rate, cutoff = f.values[0];
  // Above rate / 2 pi the follower would ring, above rate / pi diverge; a
  // negative cutoff would diverge as well.
  float a = kTwoPi * cutoff / rate;
  // Written as a negated test so that it also catches a coefficient that is not a number. With a
  // at 0 the follower stays at its start value of 0.
  if (!(a >= 0.0f))
    a = 0.0f;
  // At 44100 Hz the limit is reached at a cutoff of about 7019 Hz. From there b is 0 and the
  // output is simply the absolute input.
  if (a > 1.0f)
    a = 1.0f;
  r->a = a;
  r->b = a - 1.0f;
  r->y = 0.0f;
  m->tick = rms_tick;
  m->process = rms_process;
  return m;
}

// The previous output is read back from the output buffer, so that sample must survive between
// ticks; the record's y belongs to the block form.
void rms_tick(t_module* m) {
  const t_rms* r = reinterpret_cast<t_rms*>(m);
  const float* in = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  const float x = in ? in[0] : 0.0f;
  out[0] = r->a * std::fabs(x) - r->b * out[0];
}

void rms_process(t_module* m, int frames) {
  t_rms* r = reinterpret_cast<t_rms*>(m);
  const float* in = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  // The state runs in a local and is stored once at the end. A sample that is not a number thus
  // spoils the rest of its block, and the next block starts again from 0.
  float y = r->y;
  for (int i = 0; i < frames; ++i) {
    const float x = in ? in[i] : 0.0f;
    // Since b is a - 1, subtracting b x y adds (1 - a) x y, a weighted mean of the new absolute
    // value and the old output. With a = 0.25 and a steady input of -1, the output goes 0.25,
    // 0.4375 and on towards 1. No square or root is taken.
    y = r->a * std::fabs(x) - r->b * y;
    out[i] = y;
  }
  // A non-finite input sample would stay in the follower for good.
  r->y = finite_or_zero(y);
}
