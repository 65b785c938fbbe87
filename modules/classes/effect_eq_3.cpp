#include "modules/classes/effect_eq_3.h"

#include <cmath>

#include "modular/parameter_list.h"
#include "modules/classes/parameter_registration.h"

void EffectEq3::init(std::istream&) {
  for (SmoothedBiquad& s : bands)
    s.prepare(static_cast<float>(sampleRate));
  lowGain.init(1, 0.1f, 10.0f, 1.0f, "low_gain", 10);
  midGain.init(2, 0.1f, 10.0f, 1.0f, "mid_gain", 10);
  highGain.init(3, 0.1f, 10.0f, 1.0f, "high_gain", 10);
  add_parameters(*this, {&lowGain, &midGain, &highGain});
}

void EffectEq3::parameterChanged(int id, int mode) {
  if (id < 1 || id > 3)
    return;
  SmoothedBiquad& band = bands[id - 1];
  const float fs = band.sampleRate;
  // A shelf's law takes the square root of its gain: a gain at or below 0,
  // or not a number (a plain value or a state text may give one), has no
  // design, and the band keeps the one it has (so its memory stays finite
  // and a later gain glides from sound values). setFirstOrder refuses
  // coefficients that are not finite; the peak's setPeak refuses the same
  // gains.
  if (id == 1) {
    const float v = lowGain.value();
    if (!(v > 0.0f))
      return;
    const float A = std::sqrt(v);
    const float t = std::tan(0.5f * 628.31854f / fs);
    if (!band.setFirstOrder(1.0f + A * t, A * t - 1.0f, 1.0f + t / A, t / A - 1.0f, false))
      return;
  } else if (id == 2) {
    // alpha = sin w / (2 x 0.4) = 1.25 sin w
    band.setPeak(5026.5483f / fs, midGain.value(), 0.4f);
  } else {
    const float v = highGain.value();
    if (!(v > 0.0f))
      return;
    const float A = std::sqrt(v);
    const float t = std::tan(0.5f * 40212.387f / fs);
    if (!band.setFirstOrder(v + A * t, A * t - v, 1.0f + A * t, A * t - 1.0f, false))
      return;
  }
  if (mode != PARAM_CHANGED_BY_MESSAGE) {
    band.jump();
  } else if (!std::isfinite(band.x1 + band.x2 + band.y1 + band.y2)) {
    // A glide keeps the memory, and its first steps the old coefficients: a
    // memory that an overflow (a huge gain on a loud input) left not finite
    // would keep the band's output not a number for good, so the new design
    // is taken at once, with a cleared memory.
    band.jump();
  }
}

void EffectEq3::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (!in || !out)
    return;
  if (bands[0].atRest() && bands[1].atRest() && bands[2].atRest()) {
    SmoothedBiquad::filterChainAtRest<3>(bands, in, out, frames);
    return;
  }
  for (int i = 0; i < frames; ++i)
    out[i] = bands[2].filter(bands[1].filter(bands[0].filter(in[i])));
}

void EffectEq3::snap() {
  StandardModule::snap();
  for (SmoothedBiquad& s : bands)
    s.settle();
}

void EffectEq3::reset() {
  StandardModule::reset();
  for (SmoothedBiquad& s : bands)
    s.jump();
}
