/*
 * Runs two modulated delay effects, one mono and one with two cross-fed channels, on ring buffers
 * with a shared set of helpers. Creation, messages and loading write base delays and gains into
 * the record; the process functions copy these once a block, put the input in the line, read it
 * through the channel's voice and add the feedback to the same slot. A channel holds its base
 * delay both in seconds and in frames, and each helper that sets one sets the other. The getters
 * invert the message laws and answer whole positions. Only creation places a voice outright; later
 * delay changes are left for it to follow.
 */
#include "modules/effects/flanger.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"

namespace {

// Wraps the ring indices with a bitwise and, which works only while the line length is a power of
// two: 8192 gives the mask 8191, and (8191 + 1) & 8191 is 0.
constexpr int kMask = kFlangerLineFrames - 1;
// The longest delay the three-point read can take from the line; modulation
// that asks for more (or less than 0, or not a number) is held here.
constexpr float kMaxDelay = static_cast<float>(kFlangerLineFrames - 3);

// The cast relies on module being the first member of t_flanger; a field placed before it would
// break the slot functions that go through here.
t_flanger* flanger_of(t_module* m) { return reinterpret_cast<t_flanger*>(m); }
t_stereo_chorus* chorus_of(t_module* m) { return reinterpret_cast<t_stereo_chorus*>(m); }

void post_parameter(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

void channel_start(t_flanger_channel* c, float delay, float rate, int write) {
  c->delay = delay;
  c->fractional = delay * rate - 0.5f;
  slew_voice_start(&c->voice, delay_within(c->fractional, kMaxDelay), write, kMask);
}

// The delay law of the position messages.
void channel_set_position(t_flanger_channel* c, float v, float rate) {
  // The cube gives fine steps at short delays: position 64 gives about 0.128 x 4096 = 524 frames.
  // Position 127 gives 4096, half the line, so full message modulation (about 0.977) with an input
  // of 1 asks for some 8097 frames and still fits.
  const float r = v / 127.0f;
  c->fractional = r * r * r * 4096.0f;
  // Only the base moves here. The voice keeps its running delay and is led to the new one by the
  // reads in the process function.
  c->delay = (c->fractional + 0.5f) / rate;
}

// Sets the two base fields by the same rule as channel_start but leaves the voice alone, so
// loading into a sounding module does not restart its read.
void channel_load_delay(t_flanger_channel* c, float seconds, float rate) {
  c->delay = seconds;
  c->fractional = seconds * rate - 0.5f;
}

// Inverts the cube law: 524.2 frames give a cube root of about 0.504, times 127 is 64, and the
// added half makes the truncation in answer round to the nearest position. cbrt also accepts a
// negative argument, which a loaded delay of 0 s brings, as its fractional is -0.5.
double delay_position(const t_flanger_channel& c) {
  return std::cbrt(static_cast<double>(c.fractional) / 4096.0) * 127.0 + 0.5;
}
double delay_ms(const t_flanger_channel& c) { return 1000.0 * static_cast<double>(c.delay); }
// Undoes the division by 128: position 64 is kept as 0.5 and comes back as 64.5, truncated to 64.
double feedback_position(float f) { return 128.0 * static_cast<double>(f) + 0.5; }

// A loaded or created feedback: the loop's gain must stay below one (a
// feedback of 1.5 grew until the line was not a number, and stayed so),
// held to what the largest message gives (127 / 128), either sign.
float held_feedback(float f) {
  // The limit is 0.9921875, so a feedback of 1.5 becomes 0.9921875 and one of -1.5 becomes
  // -0.9921875.
  constexpr float kMost = 127.0f / 128.0f;
  return f < -kMost ? -kMost : (f > kMost ? kMost : f);
}
// The inverse of cube128. Both must use the same divisor, or a position sent would read back as
// another.
double modulation_position(float m) { return std::cbrt(static_cast<double>(m)) * 128.0 + 0.5; }
double depth_position(float d) { return 127.0 * static_cast<double>(d) + 0.5; }

// Stays below one for the whole message range, 127 giving about 0.977. With a modulation input
// between -1 and 1 the delay factor 1 + modulation x input therefore stays above zero.
float cube128(float v) {
  const float r = v / 128.0f;
  return r * r * r;
}

// The voice read at modulated delay d, held within the line.
inline float channel_read(t_flanger_channel* c, const float* line, float d) {
  // The hold is applied at each read because the modulation input is not checked before this
  // point. The voice carries its own read state from sample to sample, so call this once a sample
  // for each channel.
  return slew_voice_read(&c->voice, line, kMask, delay_within(d, kMaxDelay));
}

// Returns 0 so that a getter can pass the result straight on; an id the getter does not know gives
// 1 instead.
int answer(t_module* m, int id, t_message* out, double v) {
  answer_header(m, id, out);
  out->value.i = parameter_trunc_int(v);
  return 0;
}

// --- flanger ------------------------------------------------------------------

void flanger_process(t_module* m, int frames) {
  t_flanger* f = flanger_of(m);
  const float* in = module_input_buffer(m, 1);
  const float* mod = module_input_buffer(m, 2);
  float* out = module_output_buffer(m, 1);
  float* line = f->line;
  // Base delay and gains are taken once for the block, so they stay constant through the loop and
  // only the modulation input varies by sample.
  const float base = f->channel.fractional, modulation = f->modulation;
  const float depth = f->depth, feedback = f->feedback;
  int write = f->write_index;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in a filter or a line would sound for good.
    const float x = finite_or_zero(in[i]);
    // The input goes in before the read, so a delay short enough to touch this slot finds the
    // current sample and not one left from the last pass round the ring.
    line[write] = x;
    // Modulation scales the base delay: a base of 480 frames, a modulation of 0.5 and an input of
    // 0.2 give 480 x 1.1 = 528 frames.
    const float y = channel_read(&f->channel, line, base * (1.0f + modulation * mod[i]));
    out[i] = depth * y + (1.0f - depth) * x;
    // The feedback has to wait until here because y comes from the read above. Adding it to the
    // slot, not replacing the slot, keeps the input in the line.
    line[write] += feedback * y;
    write = (write + 1) & kMask;
  }
  f->write_index = write;
}

int flanger_set_value(t_module* m, t_message* message) {
  t_flanger* f = flanger_of(m);
  float v;
  // Only controller positions, held to 0..127: a feedback above 1 or a delay
  // beyond the line cannot come from a message.
  if (!message_position_in_range(message, &v))
    return 0;
  // Ids without a case, the read-only 5 among them, change nothing, and the result is 0 all the
  // same.
  switch (message->id) {
  case 1:
    channel_set_position(&f->channel, v, f->sample_rate);
    // The delay in ms follows from the position just set, so the GUI's copy of parameter 5 would
    // be stale without this post.
    if (m->save_flag)
      post_parameter(m, 5);
    break;
  case 2:
    // The divisor 128 keeps the top position at 0.992, below a loop gain of one. Depth divides by
    // 127 instead, so its top position is exactly 1 and leaves no dry signal.
    f->feedback = v / 128.0f;
    break;
  case 3:
    f->modulation = cube128(v);
    break;
  case 4:
    f->depth = v / 127.0f;
    break;
  default:
    break;
  }
  return 0;
}

int flanger_get_value(t_module* m, int id, t_message* out) {
  const t_flanger* f = flanger_of(m);
  switch (id) {
  case 1: return answer(m, id, out, delay_position(f->channel));
  case 2: return answer(m, id, out, feedback_position(f->feedback));
  case 3: return answer(m, id, out, modulation_position(f->modulation));
  case 4: return answer(m, id, out, depth_position(f->depth));
  case 5: return answer(m, id, out, delay_ms(f->channel));
  default: return 1;
  }
}

// The delay key is in seconds and keeps its meaning at another sample rate; the sample_ values are
// in frames and fit only the present one.
int flanger_save(t_module* m, std::ostream& out, const char* indent) {
  const t_flanger* f = flanger_of(m);
  state_write_key(out, indent, " delay          ", f->channel.delay);
  state_write_key(out, indent, " sample_fdelay  ", f->channel.fractional);
  state_write_key(out, indent, " sample_idelay  ", f->channel.voice.delay);
  state_write_key(out, indent, " feedback       ", f->feedback);
  state_write_key(out, indent, " modulation     ", f->modulation);
  state_write_key(out, indent, " depth          ", f->depth);
  return 0;
}

// Applies pairs as they come: a repeated key ends with its last value, an absent one keeps the
// current setting, and a word that does not parse as a number is passed over.
int flanger_load(t_module* m, std::istream& in) {
  t_flanger* f = flanger_of(m);
  std::string key, word;
  // The sample_ keys are skipped: the running integer delay stays.
  while (state_next_pair(in, key, word)) {
    float v;
    if (!state_value_float(word, &v))
      continue;
    if (key == "delay")
      channel_load_delay(&f->channel, v, f->sample_rate);
    else if (key == "feedback")
      f->feedback = held_feedback(v);
    else if (key == "modulation")
      f->modulation = v;
    else if (key == "depth")
      f->depth = v;
  }
  // Posts the whole set after the loop, so the GUI sees the final values once, the derived ms
  // value included.
  if (m->save_flag)
    for (int id : {1, 2, 3, 4, 5})
      post_parameter(m, id);
  return 0;
}

// --- stereo chorus ------------------------------------------------------------

void stereo_chorus_process(t_module* m, int frames) {
  t_stereo_chorus* c = chorus_of(m);
  const float* in_l = module_input_buffer(m, 1);
  const float* in_r = module_input_buffer(m, 2);
  const float* mod = module_input_buffer(m, 3);
  float* out_l = module_output_buffer(m, 1);
  float* out_r = module_output_buffer(m, 2);
  float* left = c->left_line;
  float* right = c->right_line;
  const float base_l = c->left.fractional, base_r = c->right.fractional;
  const float modulation = c->modulation, depth = c->depth;
  const float fl = c->feedback_l, fr = c->feedback_r, fc = c->feedback_c;
  // With inv set the right channel takes the modulation negated: mm = 0.1 reads the left at 1.1
  // and the right at 0.9 times its base.
  const float sign_r = c->inv ? -1.0f : 1.0f;
  int write = c->write_index;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in a line would circulate for good.
    const float xl = finite_or_zero(in_l[i]), xr = finite_or_zero(in_r[i]);
    left[write] = xl;
    right[write] = xr;
    const float mm = modulation * mod[i];
    const float F = channel_read(&c->left, left, base_l * (1.0f + mm));
    const float G = channel_read(&c->right, right, base_r * (1.0f + sign_r * mm));
    out_l[i] = depth * F + (1.0f - depth) * xl;
    out_r[i] = depth * G + (1.0f - depth) * xr;
    // Both reads are done before either line gets feedback, so the cross terms use F and G of the
    // same sample and neither side runs ahead of the other.
    left[write] += fl * F + fc * G;
    right[write] += fc * F + fr * G;
    // One write index serves both lines; the channels differ only in their base delays and voices.
    write = (write + 1) & kMask;
  }
  c->write_index = write;
}

int stereo_chorus_set_value(t_module* m, t_message* message) {
  t_stereo_chorus* c = chorus_of(m);
  float v;
  if (!message_position_in_range(message, &v))
    return 0;
  switch (message->id) {
  case 1:
    channel_set_position(&c->left, v, c->sample_rate);
    if (m->save_flag)
      post_parameter(m, 8);
    break;
  case 2:
    channel_set_position(&c->right, v, c->sample_rate);
    if (m->save_flag)
      post_parameter(m, 9);
    break;
  case 3: c->feedback_l = v / 128.0f; break;
  case 4: c->feedback_r = v / 128.0f; break;
  case 5: c->feedback_c = v / 128.0f; break;
  case 6: c->modulation = cube128(v); break;
  case 7: c->depth = v / 127.0f; break;
  // Any position other than 0 is stored as 1, so the getter answers 1 after a message of 127.
  case 10: c->inv = v != 0.0f ? 1 : 0; break;
  default: break;
  }
  return 0;
}

int stereo_chorus_get_value(t_module* m, int id, t_message* out) {
  const t_stereo_chorus* c = chorus_of(m);
  switch (id) {
  case 1: return answer(m, id, out, delay_position(c->left));
  case 2: return answer(m, id, out, delay_position(c->right));
  case 3: return answer(m, id, out, feedback_position(c->feedback_l));
  case 4: return answer(m, id, out, feedback_position(c->feedback_r));
  case 5: return answer(m, id, out, feedback_position(c->feedback_c));
  case 6: return answer(m, id, out, modulation_position(c->modulation));
  case 7: return answer(m, id, out, depth_position(c->depth));
  case 8: return answer(m, id, out, delay_ms(c->left));
  case 9: return answer(m, id, out, delay_ms(c->right));
  case 10: return answer(m, id, out, c->inv);
  default: return 1;
  }
}

int stereo_chorus_save(t_module* m, std::ostream& out, const char* indent) {
  const t_stereo_chorus* c = chorus_of(m);
  state_write_key(out, indent, " delay_l          ", c->left.delay);
  state_write_key(out, indent, " delay_r          ", c->right.delay);
  state_write_key(out, indent, " sample_fdelay_l  ", c->left.fractional);
  state_write_key(out, indent, " sample_fdelay_r  ", c->right.fractional);
  state_write_key(out, indent, " sample_idelay_l  ", c->left.voice.delay);
  state_write_key(out, indent, " sample_idelay_r  ", c->right.voice.delay);
  state_write_key(out, indent, " feedback_l       ", c->feedback_l);
  state_write_key(out, indent, " feedback_r       ", c->feedback_r);
  state_write_key(out, indent, " feedback_c       ", c->feedback_c);
  state_write_key(out, indent, " modulation       ", c->modulation);
  state_write_key(out, indent, " depth            ", c->depth);
  state_write_key(out, indent, " inv              ", c->inv);
  return 0;
}

// Has no negative side, unlike held_feedback: -0.3 becomes 0 and 1.5 becomes 0.9921875. A value
// that is not a number fails both comparisons and gives 0 too.
float stereo_chorus_feedback(float v) {
  return v > 127.0f / 128.0f ? 127.0f / 128.0f : v > 0.0f ? v : 0.0f;
}

// The delays go through channel_load_delay so that seconds and frames agree, and the voices keep
// running. The saved sample_ keys match no branch and are dropped.
int stereo_chorus_load(t_module* m, std::istream& in) {
  t_stereo_chorus* c = chorus_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float v;
    if (!state_value_float(word, &v))
      continue;
    if (key == "delay_l")
      channel_load_delay(&c->left, v, c->sample_rate);
    else if (key == "delay_r")
      channel_load_delay(&c->right, v, c->sample_rate);
    // A feedback is held to what its message can set (0 to 127/128):
    // beyond it the lines grow without bound.
    else if (key == "feedback_l")
      c->feedback_l = stereo_chorus_feedback(v);
    else if (key == "feedback_r")
      c->feedback_r = stereo_chorus_feedback(v);
    else if (key == "feedback_c")
      c->feedback_c = stereo_chorus_feedback(v);
    else if (key == "modulation")
      c->modulation = v;
    else if (key == "depth")
      c->depth = v;
    else if (key == "inv")
      c->inv = parameter_trunc_int(v);
  }
  if (m->save_flag)
    for (int id : {1, 2, 3, 5, 4, 6, 7, 8, 9, 10})
      post_parameter(m, id);
  return 0;
}

}  // namespace

// The four values arrive as delay, feedback, modulation and depth. An unreadable line returns
// before a record exists, so nothing has to be released.
t_module* create_flanger(const char* line) {
  t_values_line v;
  if (!read_complete_values_line(line, 4, "flanger", &v))
    return nullptr;
  t_module* m = new_module_record(sizeof(t_flanger), 2, 1, "flanger", v.name);
  if (!m)
    return nullptr;
  // The slots are matched by position, so a handler must keep its place in this list.
  module_install_slots(m, {nullptr, flanger_process, flanger_set_value, flanger_get_value, flanger_save,
                           flanger_load, store_sample_rate<t_flanger>});
  t_flanger* f = flanger_of(m);
  f->sample_rate = v.sample_rate;
  f->feedback = held_feedback(v.values[1]);
  f->modulation = v.values[2];
  f->depth = v.values[3];
  // Converts seconds to frames with the given rate. The write index 0 is provisional: the
  // assignments below set the final pair of indices, which must stay the integer delay apart.
  channel_start(&f->channel, v.values[0], v.sample_rate, 0);
  // The write index runs the integer delay ahead of the read index 0.
  f->write_index = f->channel.voice.delay;
  f->channel.voice.read = 0;
  return m;
}

t_module* create_stereo_chorus(const char* line) {
  t_values_line v;
  if (!read_complete_values_line(line, 4, "stereo_chorus", &v))
    return nullptr;
  t_module* m = new_module_record(sizeof(t_stereo_chorus), 3, 2, "stereo_chorus", v.name);
  if (!m)
    return nullptr;
  module_install_slots(m, {nullptr, stereo_chorus_process, stereo_chorus_set_value, stereo_chorus_get_value,
                           stereo_chorus_save, stereo_chorus_load, store_sample_rate<t_stereo_chorus>});
  t_stereo_chorus* c = chorus_of(m);
  c->sample_rate = v.sample_rate;
  c->feedback_l = c->feedback_r = held_feedback(v.values[1]);
  c->feedback_c = 0.0f;
  c->modulation = v.values[2];
  c->depth = v.values[3];
  c->inv = 0;
  channel_start(&c->left, v.values[0], v.sample_rate, 0);
  channel_start(&c->right, v.values[0], v.sample_rate, 0);
  // Both channels were started with the same delay, so the left voice's integer delay is also the
  // right one's, and one write index suits both read indices at 0.
  c->write_index = c->left.voice.delay;
  c->left.voice.read = c->right.voice.read = 0;
  return m;
}
