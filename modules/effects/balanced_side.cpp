#include "modules/effects/balanced_side.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modules/classes/finite_state.h"
#include "modules/modal/kvf_resonator_dsp.h"

namespace {

// Added to the averages a ratio divides by, so that silence gives 0 over
// it rather than 0 / 0; far below the square of any sound's level.
constexpr float kTiny = 1e-30f;
// Averages beyond this are no sound's and start again.
constexpr float kBeyondMeasure = 1e30f;
// The most of w either way: <m s> / <m m> lies within sqrt(<s s> / <m m>),
// which only an echo louder than the whole mix would pass.
constexpr float kMostShare = 4.0f;

t_balanced_side* balanced_of(t_module* m) { return reinterpret_cast<t_balanced_side*>(m); }

float flushed(float x) { return std::fabs(x) < kTiny ? 0.0f : x; }

// The share w of the mid taken out of the side, and the gain g that raises
// what is left back to the side's energy, from the averages.
void share_and_gain(float ms, float mm, float ss, float* share, float* gain) {
  constexpr float least_left = 1.0f / (kBalancedSideMostGain * kBalancedSideMostGain);
  float w = ms / (mm + kTiny);
  // Not a number (a sum past all measure) takes nothing out.
  w = w > kMostShare ? kMostShare : (w < -kMostShare ? -kMostShare : (w == w ? w : 0.0f));
  // What is left of the side's energy, <s s> - <m s>^2 / <m m>, over the
  // whole of it: 1 less the square of the correlation.
  const float kept = ss - w * ms, least = ss * least_left;
  *share = w;
  const float g = ss > 0.0f ? std::sqrt(ss / (kept > least ? kept : least)) : 1.0f;
  // Past all measure (an average gone infinite in this block) it raises
  // nothing.
  *gain = g <= kBalancedSideMostGain ? g : 1.0f;
}

// The step of a one-pole average over `ms` milliseconds at `rate`.
float one_pole_step(float ms, float rate) {
  return static_cast<float>(1.0 - std::exp(-1000.0 / (static_cast<double>(ms) * rate)));
}

int frames_of(double seconds, float rate) {
  const double frames = std::floor(seconds * rate + 0.5);
  return frames >= 1 ? (frames < 1e6 ? static_cast<int>(frames) : 1000000) : 1;
}

void tune(t_balanced_side* b, float rate) {
  b->sample_rate = rate;
  b->follow = one_pole_step(kBalancedSideFollowMs, rate);
  const double follow_seconds = 0.001 * kBalancedSideFollowMs;
  b->hold_frames = frames_of(kvf_resonator_fade_seconds + kBalancedSideSettleFollows * follow_seconds, rate);
  b->glide_frames = frames_of(kBalancedSideGlideFollows * follow_seconds, rate);
}

void come_to_rest(t_balanced_side* b) {
  b->ms = b->mm = b->ss = b->dd = 0.0f;
  b->hold_left = b->glide_left = 0;
}

// No side in the averages: a block without one leaves them so.
bool resting(const t_balanced_side* b) { return b->ms == 0.0f && b->ss == 0.0f; }

// w and g as the frame after the last one heard them: the held pair, a
// point of the glide from it, or the averages' own.
void shares_now(const t_balanced_side* b, float* share, float* gain) {
  share_and_gain(b->ms, b->mm, b->ss, share, gain);
  if (b->hold_left > 0) {
    *share = b->held_share;
    *gain = b->held_gain;
  } else if (b->glide_left > 0) {
    const float t = static_cast<float>(b->glide_left) / static_cast<float>(b->glide_frames);
    *share += t * (b->held_share - *share);
    *gain += t * (b->held_gain - *gain);
  }
}

// A body changed: w and g stand where they are now (where a change under
// way had them, if one is) for the hold. The fade leaves an echo bare only
// where the dry sound is most of the mid: with no side in the averages, or
// over an echo that already rings on its own (w and g then its own, the
// gain up to kBalancedSideMostGain, which held would raise the side of the
// next note struck), nothing is held.
void body_changed(t_module* m, int id, int mode) {
  t_balanced_side* b = balanced_of(m);
  if (mode != PARAM_CHANGED_BY_MESSAGE || (id != 1 && id != 2) || resting(b) || !(2.0f * b->dd > b->mm))
    return;
  shares_now(b, &b->held_share, &b->held_gain);
  b->hold_left = b->hold_frames;
  b->glide_left = 0;
}

// Counts `frames` off the change under way.
void pass_change(t_balanced_side* b, int frames) {
  if (b->hold_left > 0) {
    const int held = std::min(frames, b->hold_left);
    b->hold_left -= held;
    frames -= held;
    if (b->hold_left == 0)
      b->glide_left = b->glide_frames;
  }
  if (b->glide_left > 0 && frames > 0)
    b->glide_left -= std::min(frames, b->glide_left);
}

enum class Shares { averages, held, gliding };

// Frames [from, to) of the mix with w and g from the averages, held, or
// along the glide from the held pair to the averages'.
template <Shares kind>
void balance(t_balanced_side* b, const float* const* in, float* const* out, int from, int to, float& ms, float& mm,
             float& ss, float& dd) {
  const float follow = b->follow;
  const float glide_step = 1.0f / static_cast<float>(b->glide_frames);
  for (int i = from; i < to; ++i) {
    const float left = in[0][i], right = in[1][i];
    const float mid = finite_or_zero(0.5f * (left + right));
    const float side = finite_or_zero(0.5f * ((left - in[2][i]) - (right - in[3][i])));
    const float dry = finite_or_zero(0.5f * (in[2][i] + in[3][i]));
    ms += follow * (mid * side - ms);
    mm += follow * (mid * mid - mm);
    ss += follow * (side * side - ss);
    dd += follow * (dry * dry - dd);
    // w and g at every frame: held over a few frames, their steps would
    // sound as a buzz at that rate.
    float w, g;
    if (kind == Shares::held) {
      w = b->held_share;
      g = b->held_gain;
    } else {
      share_and_gain(ms, mm, ss, &w, &g);
      if (kind == Shares::gliding) {
        const float t = static_cast<float>(b->glide_left - (i - from) - 1) * glide_step;
        w += t * (b->held_share - w);
        g += t * (b->held_gain - g);
      }
    }
    const float moved = g * (side - w * mid) - side;
    out[0][i] = left + moved;
    out[1][i] = right - moved;
  }
}


// True when every input is declared to hold 0 through the block.
bool inputs_held_silent(t_module* m, const float* const* in, int frames) {
  for (int k = 0; k < 4; ++k)
    if (module_input_held(m, k + 1) < frames || in[k][0] != 0.0f)
      return false;
  return true;
}

// True when the mix is the dry sound to the bit throughout the block: no
// echo (the room's mixer adds none at Room 0).
bool no_echo(const float* const* in, int frames) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
  return std::memcmp(in[0], in[2], bytes) == 0 && std::memcmp(in[1], in[3], bytes) == 0;
}

}  // namespace

t_module* create_balanced_side(const char* line) {
  const t_creation_line fields = read_creation_line(line);
  t_balanced_side* b = new_module_object<t_balanced_side>(4, 2, "balanced_side", fields.name);
  if (!b)
    return nullptr;
  t_module* m = &b->module;
  tune(b, fields.sample_rate);
  come_to_rest(b);
  b->held_outputs = {};
  b->held_share = 0.0f;
  b->held_gain = 1.0f;
  b->type.init(1, 0, 1024, 0, "type", 1);
  b->quality.init(2, 0, 1024, 0, "quality", 1);
  module_install_slots(m, {nullptr, balanced_side_process, nullptr, nullptr, nullptr, nullptr,
                           balanced_side_set_sample_rate, balanced_side_reset, body_changed});
  module_register_parameter(m, &b->type, PARAM_NO_SAVE | PARAM_NO_LOAD);
  module_register_parameter(m, &b->quality, PARAM_NO_SAVE | PARAM_NO_LOAD);
  return m;
}

void balanced_side_set_sample_rate(t_module* m, int rate) {
  if (rate > 0)
    tune(balanced_of(m), static_cast<float>(rate));
  come_to_rest(balanced_of(m));
}

void balanced_side_reset(t_module* m) { come_to_rest(balanced_of(m)); }

void balanced_side_process(t_module* m, int frames) {
  t_balanced_side* b = balanced_of(m);
  const float* in[4] = {module_input_or_silence(m, 1), module_input_or_silence(m, 2), module_input_or_silence(m, 3),
                        module_input_or_silence(m, 4)};
  float* out[2] = {module_output_buffer(m, 1), module_output_buffer(m, 2)};
  if (!out[0] || !out[1] || frames <= 0)
    return;
  if (inputs_held_silent(m, in, frames) && resting(b) && b->mm == 0.0f) {
    // With no side (w 0, g 1 wherever they stand) a change under way
    // changes nothing here.
    pass_change(b, frames);
    const float silence[2] = {0.0f, 0.0f};
    b->held_outputs.hold(m, silence, out, frames);
    return;
  }
  b->held_outputs.moving(m);
  if (resting(b) && no_echo(in, frames)) {
    // At rest and without an echo the mix passes as it is: the side is 0
    // and stays so. <m m> is left at 0 (an echo that starts finds it with
    // <m s>).
    pass_change(b, frames);
    b->mm = b->dd = 0.0f;
    for (int k = 0; k < 2; ++k)
      std::memcpy(out[k], in[k], sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  float ms = b->ms, mm = b->mm, ss = b->ss, dd = b->dd;
  for (int from = 0, to; from < frames; from = to) {
    if (b->hold_left > 0) {
      to = std::min(frames, from + b->hold_left);
      balance<Shares::held>(b, in, out, from, to, ms, mm, ss, dd);
    } else if (b->glide_left > 0) {
      to = std::min(frames, from + b->glide_left);
      balance<Shares::gliding>(b, in, out, from, to, ms, mm, ss, dd);
    } else {
      to = frames;
      balance<Shares::averages>(b, in, out, from, to, ms, mm, ss, dd);
    }
    pass_change(b, to - from);
  }
  // Averages that stopped being finite, or grew past all measure, start
  // again.
  if (clear_unless_finite(ms, mm, ss, dd) || clear_unless_within(kBeyondMeasure, ms, mm, ss, dd))
    ms = mm = ss = dd = 0.0f;
  b->ms = flushed(ms);
  b->mm = flushed(mm);
  b->ss = flushed(ss);
  b->dd = flushed(dd);
}
