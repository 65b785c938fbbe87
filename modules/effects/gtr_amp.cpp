/*
 * Shapes a guitar signal with a parallel tone stage (low-pass, high-pass and dry paths, summed),
 * then a speaker stage of a low cut and a resonant high cut in series, then an output gain. A
 * parameter change only raises flags; the next processed block reads the parameters and aims the
 * ramps at them. Every tenth sample a control tick steps the ramps and recomputes the coefficients
 * whose inputs moved, and the sample loop uses the results. Creation and reset request a jump, so
 * the first block after them starts on its settings without a glide.
 */
#include "modules/effects/gtr_amp.h"

#include <cmath>
#include <cstring>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

// Ramps advance once a tick and a tick comes every 10 samples, so 400 steps last 4000 samples,
// about 83 ms at 48000.
constexpr int kRampTicks = 400;
constexpr int kTickGap = 9; // samples between control ticks, after the ticking one

t_gtr_amp* amp_of(t_module* m) { return reinterpret_cast<t_gtr_amp*>(m); }

// A corner held to at most 0.45 x the rate, so no section reaches half the
// rate at low sample rates.
double corner(double freq, double fs) {
  // At a rate of 8000 the limit is 3600 Hz, so a 6000 Hz corner becomes 3600. This also keeps the
  // tangent arguments below pi / 2, where the tangent would blow up and change sign.
  const double highest = 0.45 * fs;
  return freq > highest ? highest : freq;
}

// A jump lands on the value at once and sets the step count again, so that the next change glides
// over the full length.
void follow(t_gtr_amp_smoothed& s, float value, bool jump) {
  if (jump) {
    s.ramp.jump(value);
    s.ramp.steps = kRampTicks;
  } else {
    linear_ramp_to(&s.ramp, value);
  }
}

// Recomputes what moved since the last tick, in the order the stages are
// listed: bass, treble, tone switch, low cut, high cut, speaker switch, dry,
// output gain.
void control_tick(t_gtr_amp* r) {
  t_gtr_amp_smoothed* all[7] = {&r->frequency, &r->highpass, &r->dry, &r->low_freq,
                                &r->high_freq, &r->high_q,   &r->amp};
  for (t_gtr_amp_smoothed* s : all)
    s->ramp.step();
  const double fs = r->sample_rate;
  // Set at creation so the first tick computes everything, even where a value happens to equal its
  // used copy.
  const bool force = r->force;
  if (force || r->frequency.ramp.value != r->frequency.used) {
    // First-order low-pass with a gain of 113 / w0 at 0 Hz: a value of 50 puts the corner at 100
    // Hz and the gain near 0.18. As the gain falls while the corner rises, the slope above the
    // corner stays roughly in place.
    const double w0 = 2.0 * M_PI * corner(r->frequency.ramp.value + 50.0, fs);
    const double K = 1.0 / std::tan(w0 / (2.0 * fs));
    r->bass_b0 = r->bass_b1 = static_cast<float>(113.0 / (w0 * (1.0 + K)));
    r->bass_a1 = static_cast<float>((1.0 - K) / (1.0 + K));
  }
  if (force || r->highpass.ramp.value != r->highpass.used) {
    // First-order high-pass whose top gain is g: a value of 0.18 gives 0.129. The corner is not
    // compared, so writing a new highpass_corner has no effect until the level moves or force is
    // set.
    const double t = std::tan(M_PI * corner(r->highpass_corner, fs) / fs);
    const double g = static_cast<double>(r->highpass.ramp.value) - 0.051;
    r->treble_b0 = static_cast<float>(g / (1.0 + t));
    r->treble_a1 = static_cast<float>((t - 1.0) / (1.0 + t));
  }
  // The tone filters stand still while switched off, so their old memory is cleared when the
  // switch changes, not replayed.
  if (force || r->tone_read != r->tone_used) {
    r->tone_used = r->tone_read;
    r->bass_w = r->treble_w = 0.0f;
  }
  // First-order high-pass with a gain of one at the top and none at 0 Hz.
  if (force || r->low_freq.ramp.value != r->low_freq.used) {
    const double t = std::tan(M_PI * corner(r->low_freq.ramp.value, fs) / fs);
    r->low_b0 = static_cast<float>(1.0 / (1.0 + t));
    r->low_b1 = -r->low_b0;
    r->low_a1 = static_cast<float>((t - 1.0) / (1.0 + t));
  }
  if (force || r->high_freq.ramp.value != r->high_freq.used ||
      r->high_q.ramp.value != r->high_q.used) {
    // Second-order low-pass with a gain of one at 0 Hz. Frequency and Q share alpha, so a move of
    // either one recomputes the whole set.
    const double w = 2.0 * M_PI * corner(r->high_freq.ramp.value, fs) / fs;
    const double alpha = std::sin(w) / (2.0 * r->high_q.ramp.value);
    const double c = std::cos(w);
    r->high_b0 = r->high_b2 = static_cast<float>((1.0 - c) / (2.0 * (1.0 + alpha)));
    r->high_b1 = static_cast<float>((1.0 - c) / (1.0 + alpha));
    r->high_a1 = static_cast<float>(-2.0 * c / (1.0 + alpha));
    r->high_a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
  }
  if (force || r->speaker_read != r->speaker_used) {
    r->speaker_used = r->speaker_read;
    r->low_w = r->high_w1 = r->high_w2 = 0.0f;
  }
  // The parameter range reaches down to -0.01, so its lowest stretch turns the dry path fully off.
  if (force || r->dry.ramp.value != r->dry.used)
    r->dry_level = r->dry.ramp.value > 0.0f ? r->dry.ramp.value : 0.0f;
  // Decibels to a factor: -10 gives about 0.316, 0 gives 1 and 10 gives about 3.16.
  if (force || r->amp.ramp.value != r->amp.used)
    r->output_gain = static_cast<float>(std::pow(10.0, 0.05 * r->amp.ramp.value));
  // Must come after all the comparisons above. Ramps at rest then compare equal at the next tick
  // and skip the tan, sin and pow calls.
  for (t_gtr_amp_smoothed* s : all)
    s->used = s->ramp.value;
  r->force = false;
}

}  // namespace

t_module* create_gtr_amp(const char* line) {
  t_gtr_amp* r = new_rated_line_object<t_gtr_amp>(line, "gtr_amp", 1, 1);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->on_off.init(GTR_AMP_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->frequency_int.init(GTR_AMP_FREQUENCY_INT, 2000.0f, 1.25f, 50.0f, "frequency_int", 1);
  r->highpass_amp.init(GTR_AMP_HIGHPASS_AMP, 0.0514f, 0.63f, 0.18f, "highpass_amp", 1);
  r->dry_amp.init(GTR_AMP_DRY_AMP, -0.01f, 0.07f, 0.03f, "dry_amp", 1);
  r->tone_on_off.init(GTR_AMP_TONE_ON_OFF, 0.0f, 1.0f, 1.0f, "tone_on_off", 9);
  r->spkr_low_freq.init(GTR_AMP_SPKR_LOW_FREQ, 40.0f, 300.0f, 100.0f, "spkr_low_freq", 1);
  r->spkr_high_freq.init(GTR_AMP_SPKR_HIGH_FREQ, 2000.0f, 10000.0f, 6000.0f, "spkr_high_freq", 1);
  r->spkr_high_q.init(GTR_AMP_SPKR_HIGH_Q, 0.7f, 8.0f, 1.0f, "spkr_high_Q", 1);
  r->spkr_on_off.init(GTR_AMP_SPKR_ON_OFF, 0.0f, 1.0f, 1.0f, "spkr_on_off", 9);
  r->amp_db.init(GTR_AMP_AMP_DB, -10.0f, 10.0f, 0.0f, "amp_amp_dB", 1);
  // The ramps start at 0, the Q among them, which control_tick divides by. The jump in the first
  // processed block must therefore come before the first tick.
  for (t_gtr_amp_smoothed* s :
       {&r->frequency, &r->highpass, &r->dry, &r->low_freq, &r->high_freq, &r->high_q, &r->amp})
    linear_ramp_init(&s->ramp, 0.0f, kRampTicks);
  r->highpass_corner = 2500.0f;
  r->bass_b0 = r->treble_b0 = r->low_b0 = r->high_b0 = 1.0f;
  r->output_gain = 1.0f;
  module_install_slots(m, {nullptr, gtr_amp_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           gtr_amp_reset, gtr_amp_changed});
  for (Parameter* p :
       {static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->frequency_int),
        static_cast<Parameter*>(&r->highpass_amp), static_cast<Parameter*>(&r->dry_amp),
        static_cast<Parameter*>(&r->tone_on_off), static_cast<Parameter*>(&r->spkr_low_freq),
        static_cast<Parameter*>(&r->spkr_high_freq), static_cast<Parameter*>(&r->spkr_high_q),
        static_cast<Parameter*>(&r->spkr_on_off), static_cast<Parameter*>(&r->amp_db)})
    module_register_parameter(m, p, 0);
  r->refresh = r->jump = r->force = true;
  return m;
}

void gtr_amp_process(t_module* m, int frames) {
  t_gtr_amp* r = amp_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  if (r->on_off.getPosition() == 0) {
    // The copy is skipped when both buffers are one. Returning here leaves a pending refresh, the
    // ramps and the filter memory as they are until the module is on again.
    if (frames > 0 && out != in)
      std::memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  if (r->refresh) {
    r->tone_read = static_cast<int>(r->tone_on_off.value());
    r->speaker_read = static_cast<int>(r->spkr_on_off.value());
    const bool jump = r->jump;
    follow(r->frequency, bounded_value(r->frequency_int), jump);
    follow(r->highpass, bounded_value(r->highpass_amp), jump);
    follow(r->dry, bounded_value(r->dry_amp), jump);
    follow(r->low_freq, bounded_value(r->spkr_low_freq), jump);
    follow(r->high_freq, bounded_value(r->spkr_high_freq), jump);
    follow(r->high_q, bounded_value(r->spkr_high_q), jump);
    follow(r->amp, bounded_value(r->amp_db), jump);
    // Makes the first sample of this block tick, so jumped values are in use at once and not up to
    // nine samples later.
    if (jump)
      r->control_countdown = 0;
    r->refresh = r->jump = false;
  }
  for (int i = 0; i < frames; ++i) {
    // The countdown carries over between blocks, so tick spacing does not depend on the block
    // size.
    if (r->control_countdown <= 0) {
      control_tick(r);
      r->control_countdown = kTickGap;
    } else {
      --r->control_countdown;
    }
    // A non-finite sample kept in a filter or a line would sound for good.
    const float s = finite_or_zero(in[i]);
    float y = s;
    if (r->tone_used != 0) {
      // Each section keeps a single stored value, so the output must be formed before that value
      // is overwritten.
      const float wb = s - r->bass_a1 * r->bass_w;
      const float yb = r->bass_b0 * (wb + r->bass_w);
      r->bass_w = wb;
      // Fed from s and not from yb: bass, treble and dry run side by side and are summed with a
      // gain of 8.
      const float wt = s - r->treble_a1 * r->treble_w;
      const float yt = r->treble_b0 * (wt - r->treble_w);
      r->treble_w = wt;
      y = 8.0f * (yb + yt + r->dry_level * s);
    }
    if (r->speaker_used != 0) {
      const float wl = y - r->low_a1 * r->low_w;
      const float u = r->low_b0 * wl + r->low_b1 * r->low_w;
      r->low_w = wl;
      const float wh = u - r->high_a1 * r->high_w1 - r->high_a2 * r->high_w2;
      y = r->high_b0 * wh + r->high_b1 * r->high_w1 + r->high_b2 * r->high_w2;
      // The older value is shifted first; the other order would put wh in both places.
      r->high_w2 = r->high_w1;
      r->high_w1 = wh;
    }
    out[i] = y * r->output_gain;
  }
}

// Coefficients stay valid and are kept; only the signal memory is cleared, and the ramps jump in
// the next processed block.
void gtr_amp_reset(t_module* m) {
  t_gtr_amp* r = amp_of(m);
  r->bass_w = r->treble_w = r->low_w = r->high_w1 = r->high_w2 = 0.0f;
  r->refresh = r->jump = true;
}

// The id is ignored because a refresh reads every parameter. A change from text makes all seven
// ramps jump, even one still gliding from an earlier change.
void gtr_amp_changed(t_module* m, int, int mode) {
  t_gtr_amp* r = amp_of(m);
  r->refresh = true;
  if (mode == PARAM_CHANGED_FROM_TEXT)
    r->jump = true;
}
