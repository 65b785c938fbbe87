/*
 * Runs a signal through four equaliser bands in series, using one of two filter designs chosen per
 * block. A parameter change redesigns the affected compatible band at once and leaves a flag; the
 * next block then re-targets the ramps behind the standard bands. Inside the block a countdown
 * triggers design ticks, which move those ramps and recompute only the bands they affect. Both
 * module types share one creation routine, and each design keeps its own filter memory in the
 * record.
 */
#include "modules/effects/cordwell_equalizer.h"

#include <cmath>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/ramped_sections.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

constexpr int kCoefficientGlide = 30;
// Counted in ticks, one every 10 samples, so a ramp lasts 4000 samples, about 83 ms at 48000 Hz.
constexpr int kRampTicks = 400;
constexpr int kTickGap = 9; // samples between design ticks, after the ticking one
constexpr double kShelfQ = 0.7;

// Valid because module is the first member of the record.
t_cordwell_equalizer* eq_of(t_module* m) { return reinterpret_cast<t_cordwell_equalizer*>(m); }

// The parameter values the smoothers follow, held within their ranges.
void parameter_values(const t_cordwell_equalizer* r, float v[kEqSmoothed]) {
  v[kEqLowGain] = bounded_value(r->low_gain);
  v[kEqLowFreq] = bounded_value(r->low_freq);
  v[kEqHighGain] = bounded_value(r->high_gain);
  v[kEqHighFreq] = bounded_value(r->high_freq);
  v[kEqMid1Gain] = bounded_value(r->mid1_gain);
  v[kEqMid1Freq] = bounded_value(r->mid1_freq);
  v[kEqMid1Q] = bounded_value(r->mid1_q);
  v[kEqMid2Gain] = bounded_value(r->mid2_gain);
  v[kEqMid2Freq] = bounded_value(r->mid2_freq);
  v[kEqMid2Q] = bounded_value(r->mid2_q);
  v[kEqOnOff] = bounded_value(r->on_off);
}

// The compatible design of one band, from the parameters (gain G = 10^(dB/20)).
void design_compat_low(t_cordwell_equalizer* r) {
  // 0.05 is 1/20: +15 dB gives a factor of about 5.62 and -15 dB about 0.178.
  const double G = std::pow(10.0, bounded_value(r->low_gain) * 0.05);
  design_low_shelf(r->compat_low, shelf_tangent(bounded_value(r->low_freq), r->sample_rate), G);
}

void design_compat_high(t_cordwell_equalizer* r) {
  const double G = std::pow(10.0, bounded_value(r->high_gain) * 0.05);
  design_high_shelf(r->compat_high, shelf_tangent(bounded_value(r->high_freq), r->sample_rate), G);
}

// Serves both peaks; gain, frequency and Q are read together because a change of any one needs the
// whole band designed again.
void design_compat_peak(t_cordwell_equalizer* r, SmoothedBiquad& s, const t_fx_linear& gain,
                        const t_fx_exponential& freq, const t_fx_exponential& q) {
  const double G = std::pow(10.0, bounded_value(gain) * 0.05);
  design_gain_peak(s, peak_angle(bounded_value(freq), r->sample_rate), bounded_value(q), G);
}

// One design tick: every ramp one step, then the bands whose values moved.
// Answers whether the on value changed.
bool design_tick(t_cordwell_equalizer* r) {
  DesignSmoother* s = r->smoothed;
  for (int k = 0; k < kEqSmoothed; ++k)
    s[k].step();
  // Set at creation, so the first tick designs the bands even when no ramp has moved.
  const bool force = r->force;
  const bool low = force || s[kEqLowGain].moved() || s[kEqLowFreq].moved();
  const bool high = force || s[kEqHighGain].moved() || s[kEqHighFreq].moved();
  const bool mid1 = force || s[kEqMid1Gain].moved() || s[kEqMid1Freq].moved() || s[kEqMid1Q].moved();
  const bool mid2 = force || s[kEqMid2Gain].moved() || s[kEqMid2Freq].moved() || s[kEqMid2Q].moved();
  const bool on = force || s[kEqOnOff].moved();
  r->force = false;
  // Comes after the flags are gathered, so each move is seen once before it is marked as used.
  // With the ramps at rest, ticks design nothing.
  for (int k = 0; k < kEqSmoothed; ++k)
    s[k].used();
  const double fs = r->sample_rate;
  if (low)
    r->low.design(kCookbookLowShelf, s[kEqLowGain].value(), s[kEqLowFreq].value(), kShelfQ, fs);
  if (high)
    r->high.design(kCookbookHighShelf, s[kEqHighGain].value(), s[kEqHighFreq].value(), kShelfQ, fs);
  if (mid1)
    r->mid1.design(kCookbookPeak, s[kEqMid1Gain].value(), s[kEqMid1Freq].value(),
                   s[kEqMid1Q].value(), fs);
  if (mid2)
    r->mid2.design(kCookbookPeak, s[kEqMid2Gain].value(), s[kEqMid2Freq].value(),
                   s[kEqMid2Q].value(), fs);
  return on;
}

// Clears the standard bands only; the compatible design's memory lies in the record's own floats,
// which the reset zeroes.
void clear_bands(t_cordwell_equalizer* r) {
  r->low.clear();
  r->high.clear();
  r->mid1.clear();
  r->mid2.clear();
}

}  // namespace

namespace {

// The record of either type: kvf_equalizer has two inputs (the second is not
// read) and only the standard design, so its cw1_compat stays 0 and is no
// parameter.
t_module* create_four_band(const char* line, const char* type_id, int n_inputs, bool compat_switch) {
  t_cordwell_equalizer* r = new_rated_line_object<t_cordwell_equalizer>(line, type_id, n_inputs, 1);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->low_gain.init(CORDWELL_EQ_LOW_GAIN, -15.0f, 15.0f, 0.0f, "low_gain", 1);
  r->low_freq.init(CORDWELL_EQ_LOW_FREQ, 40.0f, 400.0f, 80.0f, "low_freq", 1);
  r->high_gain.init(CORDWELL_EQ_HIGH_GAIN, -15.0f, 15.0f, 0.0f, "high_gain", 1);
  r->high_freq.init(CORDWELL_EQ_HIGH_FREQ, 4000.0f, 18000.0f, 12000.0f, "high_freq", 1);
  r->mid1_gain.init(CORDWELL_EQ_MID1_GAIN, -15.0f, 15.0f, 0.0f, "mid1_gain", 1);
  r->mid1_freq.init(CORDWELL_EQ_MID1_FREQ, 100.0f, 10000.0f, 1000.0f, "mid1_freq", 1);
  r->mid1_q.init(CORDWELL_EQ_MID1_Q, 0.175f, 2.8f, 0.7f, "mid1_Q", 1);
  r->mid2_gain.init(CORDWELL_EQ_MID2_GAIN, -15.0f, 15.0f, 0.0f, "mid2_gain", 1);
  r->mid2_freq.init(CORDWELL_EQ_MID2_FREQ, 100.0f, 10000.0f, 1000.0f, "mid2_freq", 1);
  r->mid2_q.init(CORDWELL_EQ_MID2_Q, 0.175f, 2.8f, 0.7f, "mid2_Q", 1);
  r->rms_on.init(CORDWELL_EQ_RMS_ON, 0.0f, 1.0f, 0.0f, "rms_on", 1);
  r->soft_knee_on.init(CORDWELL_EQ_SOFT_KNEE_ON, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
  r->on_off.init(CORDWELL_EQ_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 1);
  r->cw1_compat.init(CORDWELL_EQ_CW1_COMPAT, 0.0f, 1.0f, 0.0f, "cw1_compat", 1);
  // Has to come before the change calls at the end, which design into these coefficient sets.
  for (SmoothedBiquad* s : {&r->compat_low, &r->compat_mid1, &r->compat_mid2, &r->compat_high})
    s->prepare(r->sample_rate, kCoefficientGlide, kCoefficientGlide);
  r->first_block = r->jump = r->force = true;
  module_install_slots(m, {nullptr, cordwell_equalizer_process, nullptr, nullptr, nullptr, nullptr,
                           nullptr, cordwell_equalizer_reset, cordwell_equalizer_changed});
  Parameter* const params[] = {&r->low_gain,  &r->low_freq,  &r->high_gain,    &r->high_freq,
                               &r->mid1_gain, &r->mid1_freq, &r->mid1_q,       &r->mid2_gain,
                               &r->mid2_freq, &r->mid2_q,    &r->rms_on,       &r->soft_knee_on,
                               &r->on_off,    &r->cw1_compat};
  // cw1_compat is last in the list, so a count of 13 leaves out just that one.
  const int count = compat_switch ? 14 : 13;
  for (int k = 0; k < count; ++k)
    module_register_parameter(m, params[k], 0);
  // Covers the unregistered switch as well. These calls give the compatible bands their first
  // design and request a jump, so a new module starts at its defaults without ramping.
  for (Parameter* p : params)
    cordwell_equalizer_changed(m, p->getId(), PARAM_CHANGED_FROM_TEXT);
  return m;
}

}  // namespace

t_module* create_cordwell_equalizer(const char* line) {
  return create_four_band(line, "cordwell_equalizer", 1, true);
}

t_module* create_kvf_equalizer(const char* line) { return create_four_band(line, "kvf_equalizer", 2, false); }

void cordwell_equalizer_changed(t_module* m, int id, int mode) {
  t_cordwell_equalizer* r = eq_of(m);
  // Registration alone changes no value, so nothing is flagged or designed.
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  r->first_block = true;
  // The flag stays until the next block and applies to all the ramps there: one value loaded from
  // text also ends any glide still running in the others.
  if (mode == PARAM_CHANGED_FROM_TEXT)
    r->jump = true;
  switch (id) {
  case CORDWELL_EQ_LOW_GAIN:
  case CORDWELL_EQ_LOW_FREQ:
    design_compat_low(r);
    break;
  case CORDWELL_EQ_HIGH_GAIN:
  case CORDWELL_EQ_HIGH_FREQ:
    design_compat_high(r);
    break;
  case CORDWELL_EQ_MID1_GAIN:
  case CORDWELL_EQ_MID1_FREQ:
  case CORDWELL_EQ_MID1_Q:
    design_compat_peak(r, r->compat_mid1, r->mid1_gain, r->mid1_freq, r->mid1_q);
    break;
  case CORDWELL_EQ_MID2_GAIN:
  case CORDWELL_EQ_MID2_FREQ:
  case CORDWELL_EQ_MID2_Q:
    design_compat_peak(r, r->compat_mid2, r->mid2_gain, r->mid2_freq, r->mid2_q);
    break;
  // The switches need no compatible design; the next block picks up their values.
  default:
    break;
  }
}

void cordwell_equalizer_reset(t_module* m) {
  t_cordwell_equalizer* r = eq_of(m);
  clear_bands(r);
  // The ramps are also taken to their targets, so nothing left of an old glide is heard after a
  // reset.
  r->first_block = r->jump = true;
  r->x1 = r->low1 = r->low2 = r->mid1_1 = r->mid1_2 = r->mid2_1 = r->mid2_2 = r->high1 = 0.0f;
}

void cordwell_equalizer_process(t_module* m, int frames) {
  t_cordwell_equalizer* r = eq_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out = module_output_buffer(m, 1);
  // Returns before first_block is looked at, so a pending change waits for a block that can run.
  if (!out || frames < 0)
    return;
  // Read once, so the design cannot change in the middle of a block.
  const bool compat = r->cw1_compat.value() >= 0.5f;
  if (r->first_block) {
    r->rms_cached = r->rms_copy = static_cast<int>(r->rms_on.value());
    r->soft_knee_cached = r->soft_knee_copy = static_cast<int>(r->soft_knee_on.value());
    float v[kEqSmoothed];
    parameter_values(r, v);
    for (int k = 0; k < kEqSmoothed; ++k)
      r->smoothed[k].retarget(v[k], r->jump, kRampTicks);
    // Makes the first sample a design tick; otherwise the old design could run for up to 9 more
    // samples.
    if (r->jump)
      r->countdown = 0;
    r->first_block = r->jump = false;
  }
  // The filter memory is worked on in locals and written back after the loop.
  float x1 = r->x1, low1 = r->low1, low2 = r->low2, m11 = r->mid1_1, m12 = r->mid1_2;
  float m21 = r->mid2_1, m22 = r->mid2_2, high1 = r->high1;
  for (int i = 0; i < frames; ++i) {
    bool on_changed = false;
    // A tick sets 9, the next 9 samples count down to 0 and the one after ticks again: samples 0,
    // 10, 20 and so on. The ticks go on while the equaliser is off, or the on ramp could not rise
    // again.
    if (r->countdown <= 0) {
      on_changed = design_tick(r);
      r->countdown = kTickGap;
    } else {
      --r->countdown;
    }
    // A non-finite sample kept in a filter or a line would sound for good.
    const float s = finite_or_zero(in[i]);
    const float on = r->smoothed[kEqOnOff].value();
    if (on == 0.0f) {
      // On the tick that brings the on value to 0 the standard bands are emptied, so switching on
      // later does not release an old tail.
      if (on_changed)
        clear_bands(r);
      out[i] = s;
      continue;
    }
    if (!compat) {
      const float y = r->high.process(r->mid2.process(r->mid1.process(r->low.process(s))));
      // With on at 0.25 the output is 0.75 of the input plus 0.25 of the filtered signal.
      out[i] = (1.0f - on) * s + on * y;
      continue;
    }
    // The small offset keeps the recursive filters from decaying into denormal numbers, which are
    // slow on many processors.
    const float x = s + kDenormalGuard;
    // Neighbouring bands share their memory: the past outputs of one are the past inputs of the
    // next. low1 and low2 serve the low shelf and the first peak, so eight floats cover the four
    // bands, and the outputs must be computed in this order before any of the memory is shifted.
    const float y1 = first_order_output(r->compat_low, x, x1, low1);
    const float y2 = second_order_output(r->compat_mid1, y1, low1, low2, m11, m12);
    const float y3 = second_order_output(r->compat_mid2, y2, m11, m12, m21, m22);
    const float y4 = first_order_output(r->compat_high, y3, m21, high1);
    out[i] = y4;
    // Coefficient glides advance one step per sample filtered here. While the equaliser is off or
    // the standard design runs they stand still, and a change made then glides once this path
    // resumes.
    step_first_order(r->compat_low);
    r->compat_mid1.step();
    r->compat_mid2.step();
    step_first_order(r->compat_high);
    x1 = x;
    // Older values move first; storing y1 into low1 before this line would lose the previous
    // output. The peaks follow the same order.
    low2 = low1;
    low1 = y1;
    m12 = m11;
    m11 = y2;
    m22 = m21;
    m21 = y3;
    high1 = y4;
  }
  // Samples copied while off leave these as they were, so the next block continues from the last
  // filtered sample.
  r->x1 = x1, r->low1 = low1, r->low2 = low2, r->mid1_1 = m11, r->mid1_2 = m12;
  r->mid2_1 = m21, r->mid2_2 = m22, r->high1 = high1;
}
