#include "modules/effects/balanced_side.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modules/classes/finite_state.h"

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

void tune(t_balanced_side* b, float rate) {
  b->sample_rate = rate;
  b->follow = one_pole_step(kBalancedSideFollowMs, rate);
}

void come_to_rest(t_balanced_side* b) { b->ms = b->mm = b->ss = 0.0f; }

// No side in the averages: a block without one leaves them so.
bool resting(const t_balanced_side* b) { return b->ms == 0.0f && b->ss == 0.0f; }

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
  t_creation_line fields;
  t_module* m = new_line_record(line, sizeof(t_balanced_side), 4, 2, "balanced_side", &fields);
  if (!m)
    return nullptr;
  t_balanced_side* b = balanced_of(m);
  tune(b, fields.sample_rate);
  come_to_rest(b);
  b->held_outputs = {};
  module_install_slots(m, {nullptr, balanced_side_process, nullptr, nullptr, nullptr, nullptr,
                           balanced_side_set_sample_rate, balanced_side_reset});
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
    const float silence[2] = {0.0f, 0.0f};
    b->held_outputs.hold(m, silence, out, frames);
    return;
  }
  b->held_outputs.moving(m);
  if (resting(b) && no_echo(in, frames)) {
    // At rest and without an echo the mix passes as it is: the side is 0
    // and stays so. <m m> is left at 0 (an echo that starts finds it with
    // <m s>).
    b->mm = 0.0f;
    for (int k = 0; k < 2; ++k)
      std::memcpy(out[k], in[k], sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  const float follow = b->follow;
  float ms = b->ms, mm = b->mm, ss = b->ss;
  for (int i = 0; i < frames; ++i) {
    const float left = in[0][i], right = in[1][i];
    const float mid = finite_or_zero(0.5f * (left + right));
    const float side = finite_or_zero(0.5f * ((left - in[2][i]) - (right - in[3][i])));
    ms += follow * (mid * side - ms);
    mm += follow * (mid * mid - mm);
    ss += follow * (side * side - ss);
    // w and g at every frame: held over a few frames, their steps would
    // sound as a buzz at that rate.
    float w, g;
    share_and_gain(ms, mm, ss, &w, &g);
    const float moved = g * (side - w * mid) - side;
    out[0][i] = left + moved;
    out[1][i] = right - moved;
  }
  // Averages that stopped being finite, or grew past all measure, start
  // again.
  if (clear_unless_finite(ms, mm, ss) || clear_unless_within(kBeyondMeasure, ms, mm, ss))
    ms = mm = ss = 0.0f;
  b->ms = flushed(ms);
  b->mm = flushed(mm);
  b->ss = flushed(ss);
}
