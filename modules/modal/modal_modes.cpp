/*
 * Turns a mode set (mass, stiffness and damping matrices with their shapes) into a bank of
 * two-pole filters, one per kept mode, and runs it sample by sample. modal_take_set allocates the
 * arrays and fills them through modal_select_modes; modal_update_bank makes coefficients of them
 * at a pitch, and the count it returns is the one to hand to modal_bank_step. modal_line_fits has
 * to pass first, since the selection indexes the shapes by its points unchecked. The setters and
 * loaders work on the owner's values through t_modal_common_fields and raise recompute where
 * coefficients depend on what changed.
 */
#include "modules/modal/modal_modes.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/toolkit/record_values.h"

// Takes the diagonals of X'MX, X'KX and X'RX, X being the shapes, by full products of which only
// entry v * n + v is kept. A failed product ends the loop and returns false, with the outputs
// perhaps partly written.
bool mode_set_project(const t_mode_set* set, double* mm, double* kk, double* rr) {
  const int n = set->n;
  double* xt = matrix_transpose(set->shapes, n);
  if (!xt)
    return false;
  const double* mats[3] = {set->mass, set->stiffness, set->damping};
  double* outs[3] = {mm, kk, rr};
  bool ok = true;
  for (int m = 0; m < 3 && ok; ++m) {
    double* left = matrix_multiply(xt, mats[m], n);
    double* full = left ? matrix_multiply(left, set->shapes, n) : nullptr;
    if (full)
      for (int v = 0; v < n; ++v)
        outs[m][v] = full[v * n + v];
    else
      ok = false;
    std::free(left);
    std::free(full);
  }
  std::free(xt);
  return ok;
}

// Returns the number of modes kept, or -1 when memory runs out. When more modes pass than capacity
// allows, the first in the set's order win, not the strongest.
int modal_select_modes(const t_mode_set* set, int excitation, int listening, int capacity,
                       float rate, const t_modal_selection& out) {
  const int n = set->n;
  double* diagonals = alloc_vector(3 * n);
  if (!diagonals)
    return -1;
  double* mm = diagonals;
  double* kk = diagonals + n;
  double* rr = diagonals + 2 * n;
  if (!mode_set_project(set, mm, kk, rr)) {
    std::free(diagonals);
    return -1;
  }
  const double* x = set->shapes;
  float largest = 0.0f;
  for (int v = 0; v < n; ++v) {
    const float product = std::fabs(static_cast<float>(x[excitation * n + v] * x[listening * n + v]));
    if (product > largest)
      largest = product;
  }
  // Divided by 3 like the gains it is compared with: a largest product of 0.6 gives a gain of 0.2
  // and a threshold of 0.0002, 60 dB below.
  const float threshold = 0.001f * largest / 3.0f;
  int k = 0;
  for (int v = 0; v < n && k < capacity; ++v) {
    out.frequency[k] = static_cast<float>(std::sqrt(kk[v] / mm[v]) / rate);
    out.damping[k] = static_cast<float>(2.0 * rr[v] / mm[v]);
    out.damping_per_sample[k] = out.damping[k] / rate;
    out.gain[k] = static_cast<float>(x[excitation * n + v] * x[listening * n + v] / 3.0);
    // Slot k is written before the test, and the next mode overwrites it when this one fails. The
    // strict comparison keeps no mode at all when every product is 0.
    if (std::fabs(out.gain[k]) > threshold)
      ++k;
  }
  std::free(diagonals);
  return k;
}

t_modal_coefficients modal_band_coefficients(float w, float w0, float damping, float damp_freq,
                                             float scale) {
  const float t = 2.0f * std::tan(w * 0.5f);
  const float g = t / w;
  const float g2 = g * g;
  const float x = g2 * g2 * damping;
  // Without a damping slope E is 2^0 = 1 exactly: spare the root and power.
  const float e = damp_freq == 0.0f ? 1.0f : fast_exp2_inline(damp_freq * (std::sqrt(w / w0) - 1.0f));
  const float t2 = t * t;
  // The mode decays for E X >= 0. A negative damping (a state text's plain
  // value) would make it grow, and with the release's factor meet the pole
  // of R; an infinite one (a message far below the curve, or a steep
  // damp_freq) gives inf x 0 in a2. Held at none, and finite (so large that
  // the mode is as damped as the transform can make it).
  constexpr float kLargestDamping = 1e30f;
  float ex = e * x;
  if (!(ex >= 0.0f))
    ex = 0.0f;
  else if (ex > kLargestDamping)
    ex = kLargestDamping;
  // Bilinear transform of s^2 + 2 ex s + t^2. At w = pi/2 without damping, t is 2 and r is 1/8, so
  // a1 is 0 and a2 is 1: each output is minus the one two samples back, a period of four samples.
  const float r = 1.0f / (t2 + 4.0f + 4.0f * ex);
  return {scale * r, 2.0f * (t2 - 4.0f) * r, (t2 + 4.0f - 4.0f * ex) * r};
}

// The damping slope is measured from the unpitched frequency[0], so a higher p moves the first
// mode along the slope too. With damp_freq 1, a mode at four times frequency[0] has its damping
// doubled.
int modal_update_bank(const t_modal_bank& bank, float p, float damping_scale, float gain_divisor) {
  for (int k = 0; k < bank.mode_limit; ++k) {
    const float w = p * bank.frequency[k];
    // Ends the bank at the first mode too high, so the frequencies must rise with k. Coefficients
    // from here on keep their old values, and only the returned count shuts them out.
    if (w > kModalTopAngle)
      return k;
    t_modal_coefficients c =
        modal_band_coefficients(w, bank.frequency[0], damping_scale * bank.damping_per_sample[k],
                                bank.damp_freq, 2.0f * p * bank.gain[k] / gain_divisor);
    // A frequency of 0 or a damping beyond any number (a pitch or a slope
    // out of all measure) has no coefficients: such a mode stays silent.
    if (!std::isfinite(c.numerator) || !std::isfinite(c.a1) || !std::isfinite(c.a2))
      c = {0.0f, 0.0f, 0.0f};
    bank.numerator[k] = c.numerator;
    bank.a1[k] = c.a1;
    bank.a2[k] = c.a2;
  }
  return bank.mode_limit;
}

// Each mode's state is its last two outputs. The tiny constant added to each keeps a dying mode
// from sinking into denormal numbers, which are slow on many processors.
float modal_bank_step(int count, const float* numerator, const float* a1, const float* a2,
                      float* y1, float* y2, float drive) {
  // Eight running sums, so that the modes run eight (or four) to a vector.
  float lanes[8] = {};
  int k = 0;
  for (; k + 8 <= count; k += 8)
    for (int i = 0; i < 8; ++i) {
      const float y = numerator[k + i] * drive - a1[k + i] * y1[k + i] - a2[k + i] * y2[k + i] + 1e-22f;
      y2[k + i] = y1[k + i];
      y1[k + i] = y;
      lanes[i] += y;
    }
  float tail = 0.0f;
  for (; k < count; ++k) {
    const float y = numerator[k] * drive - a1[k] * y1[k] - a2[k] * y2[k] + 1e-22f;
    y2[k] = y1[k];
    y1[k] = y;
    tail += y;
  }
  // Float sums depend on their order, so another pairing of the lanes could change the output's
  // last bits.
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7])) +
         tail;
}

// One bad state clears the whole bank. The probe relies on 0 times infinity or NaN being NaN, so
// it must not be compiled with options that assume finite math.
void modal_keep_finite(float* y1, float* y2, int count) {
  float probe = 0.0f;
  for (int k = 0; k < count; ++k)
    probe += 0.0f * y1[k] + 0.0f * y2[k]; // NaN as soon as one is not finite
  if (probe == 0.0f)
    return;
  for (int k = 0; k < count; ++k)
    y1[k] = y2[k] = 0.0f;
}

float modal_amplitude_of(float p) {
  const float r = p / 90.0f;
  return r * r;
}
// The added half lets a truncated position land on the nearest step: an amplitude of 1 gives 90.5,
// hence 90.
double modal_amplitude_position(float a) { return std::sqrt(static_cast<double>(a)) * 90.0 + 0.5; }
// Higher positions ring longer: 0 gives a damping of 1024, 127 about 0.12.
float modal_damping_of(float p) { return static_cast<float>(1024.0 * std::exp(-p / 14.0)); }
double modal_damping_position(float d) { return -14.0 * std::log(d / 1024.0) + 0.5; }
float modal_damp_freq_of(float p) { return p / 32.0f - 1.0f; }
double modal_damp_freq_position(float v) { return (v + 1.0) * 32.0 + 0.5; }
// The exponential doubles every 32 positions: 0 gives 0, 32 gives 1/3 and 64 gives 1.
float modal_modulation_of(float p) {
  return static_cast<float>((std::exp(0.02166084939 * p) - 1.0) * 0.3333333333);
}
double modal_modulation_position(float m) {
  return std::log(3.0000000003 * m + 1.0) * 46.16624131377149;
}
float modal_amp_freq_of(float p) { return p / 64.0f - 1.0f; }
double modal_amp_freq_position(float v) { return (v + 1.0) * 64.0 + 0.5; }

bool modal_message_position(const t_message* message, float* position) {
  float p = 0.0f;
  message_position(message, &p);
  if (!std::isfinite(p))
    return false;
  *position = p;
  return true;
}

bool modal_line_fits(const t_modal_line& line, const t_mode_set* set, const char* type) {
  if (line.mode_limit >= 1 && line.excitation >= 0 && line.excitation < set->n && line.listening >= 0 &&
      line.listening < set->n && line.sample_rate > 0.0f)
    return true;
  module_report("%s: bad mode limit, point or rate\n", type);
  return false;
}

// On failure the arrays already made stay allocated for the caller to release with
// modal_free_arrays, so the pointers must start out null.
bool modal_alloc_arrays(float** const* arrays, int count, int size) {
  for (int i = 0; i < count; ++i) {
    *arrays[i] = static_cast<float*>(modal_calloc(size, sizeof(float)));
    if (!*arrays[i])
      return false;
  }
  return true;
}

void modal_free_arrays(float** const* arrays, int count) {
  for (int i = 0; i < count; ++i) {
    std::free(*arrays[i]);
    *arrays[i] = nullptr;
  }
}

// Consumes the set, which is freed on failure too. The first four arrays receive the selection,
// hence the minimum count; they are read only after the allocation has filled them in.
int modal_take_set(const t_modal_line& line, t_mode_set* set, float** const* arrays, int count) {
  int kept = -1;
  if (count >= 4 && modal_alloc_arrays(arrays, count, line.mode_limit))
    kept = modal_select_modes(set, line.excitation, line.listening, line.mode_limit, line.sample_rate,
                              {*arrays[2], *arrays[1], *arrays[0], *arrays[3]});
  free_mode_set(set);
  return kept;
}

// Gives every mode the same damping, replacing the individual values taken from the set.
void modal_set_damping(const t_modal_common_fields& f, float d) {
  for (int k = 0; k < f.count; ++k) {
    f.damping[k] = d;
    f.damping_per_sample[k] = d / f.rate;
  }
  *f.recompute = 1;
}

void modal_change_rate(const t_modal_common_fields& f, float* frequency, float* rate, int new_rate) {
  if (new_rate <= 0)
    return;
  // Frequencies are in radians per sample: going from 48000 to 96000 turns 0.1 into 0.05. The
  // damping array is per second and stays as it is.
  const float ratio = *rate / static_cast<float>(new_rate);
  for (int k = 0; k < f.count; ++k) {
    frequency[k] *= ratio;
    f.damping_per_sample[k] *= ratio;
  }
  *rate = static_cast<float>(new_rate);
}

bool modal_set_common(const t_modal_common_fields& f, int id, float p) {
  // The laws of damping and modulation grow exponentially: beyond the
  // controller's 0..127 they leave every number, so their positions are
  // held there.
  const float held = p < 0.0f ? 0.0f : p > 127.0f ? 127.0f : p;
  switch (id) {
    case 1: *f.amplitude = modal_amplitude_of(p); return true;
    case 3: modal_set_damping(f, modal_damping_of(held)); return true;
    case 4:
      *f.damp_freq = modal_damp_freq_of(p);
      *f.recompute = 1;
      return true;
    case 6: *f.modulation = modal_modulation_of(held); return true;
    default: return false;
  }
}

bool modal_get_common(const t_modal_common_fields& f, int id, double* position) {
  switch (id) {
    case 1: *position = modal_amplitude_position(*f.amplitude); return true;
    // The first mode speaks for all, which is exact once modal_set_damping has made them equal.
    case 3: *position = modal_damping_position(f.damping[0]); return true;
    case 4: *position = modal_damp_freq_position(*f.damp_freq); return true;
    case 6: *position = modal_modulation_position(*f.modulation); return true;
    default: return false;
  }
}

// Takes plain values, not controller positions, so neither the laws nor the 0..127 limits apply.
// False means the key is left to the caller.
bool modal_load_common(const t_modal_common_fields& f, const std::string& key, float v) {
  if (key == "damping") {
    modal_set_damping(f, v);
  } else if (key == "damp_freq") {
    *f.damp_freq = v;
    *f.recompute = 1;
  } else if (key == "amp_freq") {
    *f.amp_freq = v;
  } else if (key == "amplitude") {
    *f.amplitude = v;
  } else if (key == "modulation") {
    *f.modulation = v;
  } else if (key == "freq_dev") {
    *f.frequency_deviation = v;
  } else {
    return false;
  }
  return true;
}

// False when output 1 has no buffer, with frames and inputs untouched. Otherwise the caller must
// run the possibly shortened frame count.
bool modal_block_ports(t_module* module, int* frames, t_modal_ports* ports) {
  ports->out = module_output_buffer(module, 1);
  if (!ports->out)
    return false;
  if (*frames > kModuleBlockFrames)
    *frames = kModuleBlockFrames;
  for (int i = 0; i < 3; ++i)
    ports->in[i] = module_input_or_silence(module, i + 1);
  return true;
}
