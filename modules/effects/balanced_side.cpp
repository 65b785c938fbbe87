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

constexpr int kStretch = kBalancedSideStretch;
constexpr int kLanes = 8;
// The largest finite float.
constexpr float kMostFloat = 3.4028235e38f;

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
  *gain = ss > 0.0f && kept == kept ? std::sqrt(ss / (kept > least ? kept : least)) : 1.0f;
}

// The step of a one-pole average over `ms` milliseconds at `rate`.
float one_pole_step(float ms, float rate) {
  return static_cast<float>(1.0 - std::exp(-1000.0 / (static_cast<double>(ms) * rate)));
}

// A stretch is whole: its sums, in kLanes partial sums (the same order on
// every processor, however blocks cut the frames), move the averages as
// kStretch one-pole steps of the stretch's mean would; the share and the
// gain then glide over the next stretch from where the last glide was
// heading to what the averages give now.
void end_stretch(t_balanced_side* b) {
  float sum_ms[kLanes] = {}, sum_mm[kLanes] = {}, sum_ss[kLanes] = {};
  for (int i = 0; i < kStretch; i += kLanes)
    for (int j = 0; j < kLanes; ++j) {
      const float m = b->mids[i + j], s = b->sides[i + j];
      sum_ms[j] += m * s;
      sum_mm[j] += m * m;
      sum_ss[j] += s * s;
    }
  float total_ms = 0.0f, total_mm = 0.0f, total_ss = 0.0f;
  for (int j = 0; j < kLanes; ++j) {
    total_ms += sum_ms[j];
    total_mm += sum_mm[j];
    total_ss += sum_ss[j];
  }
  const float keep = b->keep_stretch, take = (1.0f - keep) * (1.0f / kStretch);
  float ms = keep * b->ms + take * total_ms;
  float mm = keep * b->mm + take * total_mm;
  float ss = keep * b->ss + take * total_ss;
  // Averages that stopped being finite, or grew past all measure, start
  // again.
  if (clear_unless_finite(ms, mm, ss) || clear_unless_within(kBeyondMeasure, ms, mm, ss))
    ms = mm = ss = 0.0f;
  b->ms = ms = flushed(ms);
  b->mm = mm = flushed(mm);
  b->ss = ss = flushed(ss);
  b->share = b->share_to;
  b->gain = b->gain_to;
  share_and_gain(ms, mm, ss, &b->share_to, &b->gain_to);
  b->filled = 0;
}

void tune(t_balanced_side* b, float rate) {
  b->sample_rate = rate;
  b->follow = one_pole_step(kBalancedSideFollowMs, rate);
  b->keep_stretch = static_cast<float>(std::pow(1.0 - b->follow, kStretch));
}

void come_to_rest(t_balanced_side* b) {
  b->ms = b->mm = b->ss = b->share = b->share_to = 0.0f;
  b->gain = b->gain_to = 1.0f;
  b->filled = 0;
}

// No side in the averages, none in the stretch so far, w 0 and g 1: a
// stretch without a side leaves it so.
bool resting(const t_balanced_side* b) {
  bool none = b->ms == 0.0f && b->ss == 0.0f && b->share == 0.0f && b->share_to == 0.0f && b->gain == 1.0f &&
              b->gain_to == 1.0f;
  for (int i = 0; i < b->filled; ++i)
    none = none && b->sides[i] == 0.0f;
  return none;
}

// Resting, and no mid either: silence leaves it as it is.
bool quiet(const t_balanced_side* b) {
  bool none = resting(b) && b->mm == 0.0f;
  for (int i = 0; i < b->filled; ++i)
    none = none && b->mids[i] == 0.0f;
  return none;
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
  if (inputs_held_silent(m, in, frames) && quiet(b)) {
    // Silence through a module at rest leaves it at rest: only the
    // stretch moves on.
    b->filled = (b->filled + frames) % kStretch;
    const float silence[2] = {0.0f, 0.0f};
    b->held_outputs.hold(m, silence, out, frames);
    return;
  }
  b->held_outputs.moving(m);
  if (resting(b) && no_echo(in, frames)) {
    // At rest and without an echo the mix passes as it is: the side is 0
    // and stays so, w 0 and g 1. <m m> is left at 0 (an echo that starts
    // finds it with <m s>), and only the stretch moves on.
    for (int k = 0; k < 2; ++k)
      std::memcpy(out[k], in[k], sizeof(float) * static_cast<size_t>(frames));
    b->mm = 0.0f;
    std::fill(b->mids, b->mids + kStretch, 0.0f);
    b->filled = (b->filled + frames) % kStretch;
    return;
  }
  for (int at = 0; at < frames;) {
    const int p = b->filled;
    const int n = frames - at < kStretch - p ? frames - at : kStretch - p;
    const float* mix[2] = {in[0] + at, in[1] + at};
    const float* dry[2] = {in[2] + at, in[3] + at};
    float* mids = b->mids + p;
    float* sides = b->sides + p;
    for (int i = 0; i < n; ++i) {
      const float mid = 0.5f * (mix[0][i] + mix[1][i]);
      const float side = 0.5f * ((mix[0][i] - dry[0][i]) - (mix[1][i] - dry[1][i]));
      // A sample that is not finite is left out (|NaN| <= x is false).
      mids[i] = std::fabs(mid) <= kMostFloat ? mid : 0.0f;
      sides[i] = std::fabs(side) <= kMostFloat ? side : 0.0f;
    }
    const float w0 = b->share, g0 = b->gain;
    const float dw = (b->share_to - w0) * (1.0f / kStretch), dg = (b->gain_to - g0) * (1.0f / kStretch);
    for (int i = 0; i < n; ++i) {
      const float step = static_cast<float>(p + i + 1);
      const float w = w0 + dw * step, g = g0 + dg * step;
      const float moved = g * (sides[i] - w * mids[i]) - sides[i];
      out[0][at + i] = mix[0][i] + moved;
      out[1][at + i] = mix[1][i] - moved;
    }
    at += n;
    b->filled = p + n;
    if (b->filled == kStretch)
      end_stretch(b);
  }
}
