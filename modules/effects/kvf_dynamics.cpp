/*
 * Computes a level-dependent gain for two compressors and a stereo limiter and applies it to
 * blocks of audio. The compressors share one core: a parameter change or a reset raises flags, the
 * next block turns them into smoother targets, and a tick every ten samples steps the smoothers
 * and derives again the coefficients that moved. Detector, knee, envelope and gain then run per
 * sample. Audio is worked on at ten times its amplitude, so 0 dB on the meters means an amplitude
 * of 0.1. Peaks gather between meter steps; LEDs are posted at the step itself, dB values at the
 * start of a later block. The limiter has fixed coefficients and state of its own, and shares the
 * envelope, the one-pole formula and the LED posting.
 */
#include "modules/effects/kvf_dynamics.h"

#include <cmath>
#include <limits>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/line_records.h"

namespace {

// A glide lasts 400 ticks of 10 samples, 4000 samples in all, or about 83 ms at 48 kHz.
constexpr int kRampTicks = 400;
constexpr int kTickGap = 9;         // samples between parameter ticks, after the ticking one
constexpr int kMeterGap = 2000;     // samples between meter steps, after the stepping one
constexpr float kAttackAngle = 282.74335f;  // 2 pi x 45
constexpr float kReleaseAngle = 1357.1681f; // 2 pi x 216
constexpr float kRmsAngle = 628.31854f;     // 2 pi x 100
constexpr float kOffDb = -100000.0f;        // the dB posted when the stereo type switches off

// In the order of db[] and db_posted[]: input, reduction, output. The loops pair them by index.
const int kDbIds[3] = {KVF_COMP_INPUT_DB, KVF_COMP_REDUCTION_DB, KVF_COMP_OUTPUT_DB};

// Zero amplitude gives minus infinity, which the LED step and the posting test below both cope
// with.
double db_of(float amplitude) { return 20.0 * std::log10(static_cast<double>(amplitude)); }

// --- Compressor core ---

void core_init(t_compressor_core& c, float rate) {
  // The lower bounds of ratio, attack and release stay above zero because all three are divisors
  // later on.
  c.side_chain_gain.init(KVF_COMP_SIDE_CHAIN_GAIN, -20.0f, 20.0f, 0.0f, "side_chain_gain", 1);
  c.threshold.init(KVF_COMP_THRESHOLD, -12.0f, 12.0f, 0.0f, "threshold", 1);
  c.ratio.init(KVF_COMP_RATIO, 1.0f, 16.0f, 1.0f, "ratio", 1);
  c.attack.init(KVF_COMP_ATTACK, 0.1f, 200.0f, 1.0f, "attack", 1);
  c.release.init(KVF_COMP_RELEASE, 1.0f, 2000.0f, 100.0f, "release", 1);
  c.output_gain.init(KVF_COMP_OUTPUT_GAIN, -20.0f, 20.0f, 0.0f, "output_gain", 1);
  c.rms_on.init(KVF_COMP_RMS_ON, 0.0f, 1.0f, 0.0f, "rms_on", 1);
  c.soft_knee_on.init(KVF_COMP_SOFT_KNEE_ON, 0.0f, 1.0f, 0.0f, "soft_knee_on", 1);
  // The mono type never retargets this smoother; the stereo type does so in its first block, from
  // on_off.
  c.smoothed[kCompOnOff].ramp.jump(1.0f);
  c.smoothed[kCompOnOff].last = 1.0f;
  c.rms_set = one_pole_from_angle(static_cast<double>(kRmsAngle) / rate);
  c.gain_minimum = 1.0f;
  c.meter_countdown = kMeterGap;
  // Makes the first block take the parameter values at once, without a glide, and the first tick
  // derive every coefficient.
  c.recompute = c.jump = c.first_update = true;
}

void core_register(t_module* m, t_compressor_core& c) {
  Parameter* const params[] = {&c.side_chain_gain, &c.threshold,   &c.ratio,  &c.attack,
                               &c.release,         &c.output_gain, &c.rms_on, &c.soft_knee_on};
  for (Parameter* p : params)
    module_register_parameter(m, p, 0);
}

void core_changed(t_compressor_core& c, int mode) {
  // Whichever parameter changed, the next block reads them all again, so the id is not needed. The
  // jump flag stays up until that block, even if an ordinary change follows.
  c.recompute = true;
  if (mode == PARAM_CHANGED_FROM_TEXT)
    c.jump = true;
}

void core_reset(t_compressor_core& c) {
  // Clearing the history restarts the envelope from nothing: it climbs to 1 from below, where the
  // gain is 1 anyway. The meters' peaks and countdown are left running.
  c.envelope = t_dynamics_envelope();
  c.rms_state = 0.0f;
  c.recompute = c.jump = true;
}

// The dB values that moved by more than 0.3 dB since posted.
void core_post_db(t_module* m, t_compressor_core& c) {
  // After silence the value is minus infinity. Its difference from a finite posted value is
  // infinite, so it is posted once; minus infinity against itself gives NaN, which fails the test
  // and stops repeats.
  for (int k = 0; k < 3; ++k)
    if (std::fabs(c.db[k] - c.db_posted[k]) > 0.3f) {
      module_gui_post_float(m->gui_writer, m, kDbIds[k], c.db[k]);
      c.db_posted[k] = c.db[k];
    }
}

// The parameters (within their ranges) to the smoothers; count is 6, or 7
// with the stereo type's on value.
void core_recompute(t_compressor_core& c, int count, float on_value) {
  // The two switches do not glide: they wait here as targets until the next tick takes them up, so
  // a detector or knee change falls on a tick.
  c.rms_target = static_cast<int>(bounded_value(c.rms_on));
  c.knee_target = static_cast<int>(bounded_value(c.soft_knee_on));
  const float v[kCompSmoothed] = {bounded_value(c.side_chain_gain), bounded_value(c.threshold),
                                  bounded_value(c.ratio),           bounded_value(c.attack),
                                  bounded_value(c.release),         bounded_value(c.output_gain),
                                  on_value};
  for (int k = 0; k < count; ++k)
    c.smoothed[k].retarget(v[k], c.jump, kRampTicks);
  // A jump must be heard from the first sample of the block, so the tick is made due now. An
  // ordinary change leaves the countdown alone and keeps the spacing of ten samples.
  if (c.jump)
    c.countdown = 0;
  c.recompute = c.jump = false;
}

// One parameter tick; answers whether the on value (index 6) changed.
bool core_tick(t_compressor_core& c, int count, float rate) {
  // On the first tick everything counts as changed, since a smoother that has not moved would
  // otherwise leave its coefficient underived.
  const bool first = c.first_update;
  const bool rms_changed = first || c.rms_target != c.rms_in_use;
  c.rms_in_use = c.rms_target;
  c.knee_in_use = c.knee_target;
  bool changed[kCompSmoothed] = {};
  // The flags are collected before used() is called on the smoothers; the formulas below read last
  // after it.
  for (int k = 0; k < count; ++k) {
    c.smoothed[k].step();
    changed[k] = first || c.smoothed[k].moved();
  }
  c.first_update = false;
  for (int k = 0; k < count; ++k)
    c.smoothed[k].used();
  c.countdown = kTickGap;
  // The squared-signal history is stale after a spell of peak detection, so RMS starts from zero.
  if (rms_changed && c.rms_in_use == 1)
    c.rms_state = 0.0f;
  if (changed[kCompSideChain])
    c.side_chain_linear = static_cast<float>(std::pow(10.0, 0.05 * c.smoothed[kCompSideChain].last));
  // Stored as an inverse so that the detector multiplies instead of dividing: a threshold of 6 dB
  // gives about 0.501.
  if (changed[kCompThreshold])
    c.threshold_inverse = static_cast<float>(std::pow(10.0, -0.05 * c.smoothed[kCompThreshold].last));
  // The corner is 45/attack Hz with attack in ms: 1 ms gives 45 Hz, and the shortest, 0.1 ms,
  // gives 450 Hz.
  if (changed[kCompAttack])
    c.attack_set = one_pole_from_angle(static_cast<double>(kAttackAngle) /
                                       (static_cast<double>(c.smoothed[kCompAttack].last) * rate));
  if (changed[kCompRelease])
    c.release_set = one_pole_from_angle(static_cast<double>(kReleaseAngle) /
                                        (static_cast<double>(c.smoothed[kCompRelease].last) * rate));
  if (changed[kCompOutput])
    c.output_linear = static_cast<float>(std::pow(10.0, 0.05 * c.smoothed[kCompOutput].last));
  // The ratio has no derived value, as core_gain reads its smoother directly. For the mono type
  // the answer is false, because index 6 lies outside its loop.
  return changed[kCompOnOff];
}

// Detector, knee, envelope and gain for one control sample.
float core_gain(t_compressor_core& c, float control) {
  // With the side chain gain and threshold at 0 dB, a control of 0.1 gives u = 1 and sits exactly
  // at the threshold.
  const float u = control * 10.0f * c.side_chain_linear;
  float e;
  if (c.rms_in_use == 1) {
    const float u2 = u * u;
    // The one-pole runs on the squares and the root is taken last. The output uses the old state,
    // so it must be computed before the state is updated.
    e = std::sqrt(c.rms_set.b * u2 + c.rms_set.d * c.rms_state);
    c.rms_state = u2 - c.rms_set.a * c.rms_state;
  } else {
    e = std::fabs(u);
  }
  // The input meter follows the detector's level, after side chain gain and RMS, and not the audio
  // input.
  if (e > c.input_peak)
    c.input_peak = e;
  // From here 1 stands for the threshold. The hard knee lifts everything lower to 1, and NaN too,
  // so the envelope rests at 1 and not at the signal's level.
  float r = e * c.threshold_inverse;
  if (c.knee_in_use == 1)
    r = compressor_soft_knee(r);
  else if (!(r >= 1.0f))
    r = 1.0f;
  const float y = c.envelope.step(r, c.attack_set, c.release_set);
  float g = 1.0f;
  if (y > 1.0f) {
    // For example, ratio 4 and y = 2 (6 dB over) give 2^-0.75 = 0.595, or 4.5 dB of reduction,
    // leaving 1.5 dB over. Ratio 1 gives exponent 0 and a gain of 1.
    const float exponent = 1.0f / c.smoothed[kCompRatio].last - 1.0f;
    g = static_cast<float>(std::pow(static_cast<double>(y), static_cast<double>(exponent)));
  }
  if (g < c.gain_minimum)
    c.gain_minimum = g;
  return g;
}

void post_led(t_module* m, int id, int value, int* posted) {
  if (value != *posted) {
    module_gui_post_int(m->gui_writer, m, id, value);
    *posted = value;
  }
}

// The meters, once a sample: every 2001 samples the dB values and LEDs.
void core_meter(t_module* m, t_compressor_core& c) {
  if (c.meter_countdown > 0) {
    --c.meter_countdown;
    return;
  }
  c.meter_countdown = kMeterGap;
  c.db[0] = static_cast<float>(db_of(c.input_peak));
  c.db[1] = static_cast<float>(-db_of(c.gain_minimum));
  c.db[2] = static_cast<float>(db_of(c.output_peak));
  // Steps of 3 dB with 0 dB at 7: 6 dB gives 9, 12 dB or more gives 11, and silence gives 0.
  post_led(m, KVF_COMP_INPUT_LED, compressor_led_step(c.db[0] * 0.33333334f + 7.0f, 0, 11), &c.input_led);
  // Steps of 2 dB starting at 1: 5 dB of reduction gives 3.5, cut to 3. The gain minimum starts at
  // 1, so the result is at least 1 here, even with no reduction.
  int reduction = compressor_led_step(c.db[1] * 0.5f + 1.0f, 0, 11);
  // Step 1 covers everything under 2 dB, so it is lit only if the input peak reached the
  // threshold; otherwise the LED goes dark.
  if (reduction == 1)
    reduction = c.db[0] >= c.smoothed[kCompThreshold].last ? 1 : 0;
  post_led(m, KVF_COMP_REDUCTION_LED, reduction, &c.reduction_led);
  post_led(m, KVF_COMP_OUTPUT_LED, compressor_led_step(c.db[2] * 0.33333334f + 7.0f, 0, 11), &c.output_led);
  // Each stretch starts afresh from the neutral values: 0 for a maximum, 1 for a minimum of the
  // gain.
  c.input_peak = 0.0f;
  c.gain_minimum = 1.0f;
  c.output_peak = 0.0f;
}

// These casts hold because module is the first member of each record.
t_kvf_compressor* mono_of(t_module* m) { return reinterpret_cast<t_kvf_compressor*>(m); }
t_kvf_st_compressor* stereo_of(t_module* m) { return reinterpret_cast<t_kvf_st_compressor*>(m); }
t_kvf_limiter* limiter_of(t_module* m) { return reinterpret_cast<t_kvf_limiter*>(m); }

}  // namespace

t_one_pole one_pole_from_angle(double w) {
  // For w between 0 and pi, K is positive and a stays within -1 and 1, which keeps the recursion
  // stable. At w = pi/2, K = 1, a = 0 and b = d = 0.5. The work is done in double because a comes
  // very close to -1 for slow releases.
  const double K = std::tan(w / 2.0);
  const double a = (K - 1.0) / (K + 1.0), b = K / (K + 1.0);
  t_one_pole s;
  s.a = static_cast<float>(a);
  s.b = static_cast<float>(b);
  s.d = static_cast<float>(b - a * b);
  return s;
}

float compressor_soft_knee(float r) {
  if (r <= 0.2f)
    return 1.0f;
  if (r < 1.8f) {
    // t runs from 0 to 1 across the knee. At r = 1 it is 0.5 and the result 1.2, so reduction
    // begins below the threshold; at r = 1.8 the result is 1.8.
    const float t = (r - 0.2f) * 0.62500006f;
    return 1.0f + 0.79999995f * (t * t);
  }
  return r;
}

int compressor_led_step(double x, int lo, int hi) {
  // Written as a negation so that NaN is caught as well. Both bounds are tested before the cast,
  // since converting an infinite or too large value to int is undefined.
  if (!(x >= lo))
    return lo;
  if (x >= hi)
    return hi;
  return static_cast<int>(x);
}

// --- kvf_compressor ---

t_module* create_kvf_compressor(const char* line) {
  t_kvf_compressor* r = new_rated_line_object<t_kvf_compressor>(line, "kvf_compressor", 2, 1);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  core_init(r->c, r->sample_rate);
  // The slots go by position; the nullptr entries hold the places of those not used.
  module_install_slots(m, {nullptr, kvf_compressor_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           kvf_compressor_reset, kvf_compressor_changed});
  core_register(m, r->c);
  return m;
}

void kvf_compressor_changed(t_module* m, int, int mode) { core_changed(mono_of(m)->c, mode); }

void kvf_compressor_reset(t_module* m) { core_reset(mono_of(m)->c); }

void kvf_compressor_process(t_module* m, int frames) {
  t_kvf_compressor* r = mono_of(m);
  t_compressor_core& c = r->c;
  const float* in = module_input_or_silence(m, 1);
  const float* control = module_input_or_silence(m, 2);
  float* out = module_output_buffer(m, 1);
  if (!out || frames < 0)
    return;
  // Posts what the meter found in earlier blocks, once per block at most, and outside the sample
  // loop.
  core_post_db(m, c);
  if (c.recompute)
    core_recompute(c, kCompOnOff, 1.0f);
  for (int i = 0; i < frames; ++i) {
    // The tick comes before the gain, so a sample on a tick already uses the new coefficients.
    if (c.countdown <= 0)
      core_tick(c, kCompOnOff, r->sample_rate);
    else
      --c.countdown;
    const float g = core_gain(c, control[i]);
    const float p = 10.0f * in[i] * c.output_linear * g;
    if (std::fabs(p) > c.output_peak)
      c.output_peak = std::fabs(p);
    // Undoes the factor of 10, which the output meter above still includes.
    out[i] = 0.1f * p;
    core_meter(m, c);
  }
}

// --- kvf_st_compressor ---

t_module* create_kvf_st_compressor(const char* line) {
  t_kvf_st_compressor* r = new_rated_line_object<t_kvf_st_compressor>(line, "kvf_st_compressor", 4, 2);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  core_init(r->c, r->sample_rate);
  // The mix has a smoother of its own, stepped per sample in the process call, and does not go
  // through the core's ticks.
  r->mix.init(KVF_COMP_MIX, 0.0f, 1.0f, 1.0f, frames_in(0.01f, r->sample_rate), "mix", 0);
  r->on_off.init(KVF_COMP_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 1);
  module_install_slots(m, {nullptr, kvf_st_compressor_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           kvf_st_compressor_reset, kvf_st_compressor_changed});
  core_register(m, r->c);
  module_register_parameter(m, &r->mix, 0);
  module_register_parameter(m, &r->on_off, 0);
  return m;
}

void kvf_st_compressor_changed(t_module* m, int, int mode) { core_changed(stereo_of(m)->c, mode); }

void kvf_st_compressor_reset(t_module* m) { core_reset(stereo_of(m)->c); }

void kvf_st_compressor_process(t_module* m, int frames) {
  t_kvf_st_compressor* r = stereo_of(m);
  t_compressor_core& c = r->c;
  const float* in1 = module_input_or_silence(m, 1);
  const float* in2 = module_input_or_silence(m, 2);
  const float* control1 = module_input_or_silence(m, 3);
  const float* control2 = module_input_or_silence(m, 4);
  float* out1 = module_output_buffer(m, 1);
  float* out2 = module_output_buffer(m, 2);
  if (!out1 || !out2 || frames < 0)
    return;
  DesignSmoother& on = c.smoothed[kCompOnOff];
  // While the type is off, the dB values posted at switch-off must stand, so nothing newer is
  // offered.
  if (on.value() > 0.0f)
    core_post_db(m, c);
  if (c.recompute)
    core_recompute(c, kCompSmoothed, bounded_value(r->on_off));
  for (int i = 0; i < frames; ++i) {
    bool on_changed = false;
    if (c.countdown <= 0)
      on_changed = core_tick(c, kCompSmoothed, r->sample_rate);
    else
      --c.countdown;
    const float s = on.last;
    // Reached only once the fade has ended at exactly 0. The detector and the meters then stand
    // still, while the ticks go on so that switching on is noticed.
    if (s == 0.0f) {
      if (on_changed) {
        // Clears the history so that the next switch-on does not resume an old reduction. The
        // envelope's y is kept; it only chooses between attack and release at the next step.
        c.envelope.state = c.envelope.pole = 0.0f;
        c.rms_state = 0.0f;
        const float posts[3] = {kOffDb, 0.0f, kOffDb};
        for (int k = 0; k < 3; ++k) {
          module_gui_post_float(m->gui_writer, m, kDbIds[k], posts[k]);
          // Recorded as posted so that later comparisons start from what the display shows.
          c.db_posted[k] = posts[k];
        }
      }
      out1[i] = in1[i];
      out2[i] = in2[i];
      continue;
    }
    // The control of the larger magnitude, the right one when equal.
    const float x3 = control1[i], x4 = control2[i];
    const float control = std::fabs(x3 * 10.0f) > std::fabs(x4 * 10.0f) ? x3 : x4;
    // One gain for both channels keeps the balance between left and right.
    const float g = core_gain(c, control);
    const float pL = 10.0f * in1[i] * c.output_linear * g;
    const float pR = 10.0f * in2[i] * c.output_linear * g;
    const float peak = std::fmax(std::fabs(pL), std::fabs(pR));
    if (peak > c.output_peak)
      c.output_peak = peak;
    float y1 = 0.1f * pL, y2 = 0.1f * pR;
    // The on/off fade. At s = 1 the blend would change nothing and is skipped.
    if (s != 1.0f) {
      y1 = s * y1 + (1.0f - s) * in1[i];
      y2 = s * y2 + (1.0f - s) * in2[i];
    }
    out1[i] = y1;
    out2[i] = y2;
    core_meter(m, c);
  }
  t_smooth_var& mix = r->mix.policy.smooth;
  // Skipped when the mix rests at fully wet. This pass reads the inputs again after the outputs
  // were written, so the two must not share buffers. It multiplies with the on/off fade: s = 0.5
  // and w = 0.5 leave a quarter of the compressed signal.
  if (mix.value != 1.0f || mix.target != mix.value) {
    for (int i = 0; i < frames; ++i) {
      const float w = mix.value;
      out1[i] = out1[i] * w + (1.0f - w) * in1[i];
      out2[i] = out2[i] * w + (1.0f - w) * in2[i];
      mix.step();
    }
  }
}

// --- kvf_limiter ---

t_module* create_kvf_limiter(const char* line) {
  t_kvf_limiter* r = new_rated_line_object<t_kvf_limiter>(line, "kvf_limiter", 2, 2);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  // Fixed times of 0.2 ms attack and 400 ms release, in the same formula the compressors use.
  r->attack_set = one_pole_from_angle(static_cast<double>(kAttackAngle) / (0.2 * r->sample_rate));
  r->release_set = one_pole_from_angle(static_cast<double>(kReleaseAngle) / (400.0 * r->sample_rate));
  r->gain_minimum = 1.0f;
  r->meter_countdown = kMeterGap;
  r->recompute = r->jump = true;
  module_install_slots(m, {nullptr, kvf_limiter_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           kvf_limiter_reset, kvf_limiter_changed});
  return m;
}

// The limiter has no parameters: the flags are kept for the framework's
// calls and change nothing.
void kvf_limiter_changed(t_module* m, int, int mode) {
  t_kvf_limiter* r = limiter_of(m);
  r->recompute = true;
  if (mode == PARAM_CHANGED_FROM_TEXT)
    r->jump = true;
}

void kvf_limiter_reset(t_module* m) {
  t_kvf_limiter* r = limiter_of(m);
  r->envelope = t_dynamics_envelope();
  // Without this the first output after a reset would be a sample from before it.
  r->previous_left = r->previous_right = 0.0f;
}

namespace {

// A product beyond +-1 clipped to its sign.
float clipped(float x, int* clip) {
  // The flag is only ever set here, so one clipped sample in either channel lasts until the meter
  // step clears it.
  if (x > 1.0f) {
    *clip = 1;
    return 1.0f;
  }
  if (x < -1.0f) {
    *clip = 1;
    return -1.0f;
  }
  return x;
}

}  // namespace

void kvf_limiter_process(t_module* m, int frames) {
  t_kvf_limiter* r = limiter_of(m);
  const float* in1 = module_input_or_silence(m, 1);
  const float* in2 = module_input_or_silence(m, 2);
  float* out1 = module_output_buffer(m, 1);
  float* out2 = module_output_buffer(m, 2);
  if (!out1 || !out2 || frames < 0)
    return;
  for (int i = 0; i < frames; ++i) {
    const float x1 = in1[i], x2 = in2[i];
    // The louder channel decides for both. The factor 1.4 puts the threshold at an amplitude of
    // about 0.714, and lower levels are held at 1.
    float A = std::fabs(x1) > std::fabs(x2) ? std::fabs(1.4f * x1) : std::fabs(1.4f * x2);
    if (!(A >= 1.0f))
      A = 1.0f;
    const float y = r->envelope.step(A, r->attack_set, r->release_set);
    // The exponent is 1/64 - 1. A steady full-scale input gives y = 1.4 and G = 0.718, so the
    // output settles just above the threshold.
    const float G = y > 1.0f ? static_cast<float>(std::pow(static_cast<double>(y), -0.984375)) : 1.0f;
    // G comes from the current sample but scales the one before it, which gives the attack a
    // sample's lead. The clip catches peaks that rise faster than the envelope.
    out1[i] = clipped(G * r->previous_left, &r->clip);
    out2[i] = clipped(G * r->previous_right, &r->clip);
    r->previous_left = x1;
    r->previous_right = x2;
    if (G < r->gain_minimum)
      r->gain_minimum = G;
    if (r->meter_countdown > 0) {
      --r->meter_countdown;
      continue;
    }
    // A gain of 0.98 is reached when y is about 1.021, so touching the threshold alone does not
    // light the LED.
    post_led(m, KVF_LIMITER_REDUCTION_LED, r->gain_minimum < 0.98f ? 1 : 0, &r->reduction_posted);
    post_led(m, KVF_LIMITER_CLIP_LED, r->clip ? 1 : 0, &r->clip_posted);
    r->gain_minimum = 1.0f;
    r->clip = 0;
    r->meter_countdown = kMeterGap;
  }
}
