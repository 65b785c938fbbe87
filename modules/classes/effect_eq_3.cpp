#include "modules/classes/effect_eq_3.h"

#include <cmath>

#include "modular/parameter_list.h"

namespace {

// A first-order section (b2 and a2 out of use) set to glide to its design.
void set_first_order(SmoothedBiquad& s, float b0, float b1, float a0, float a1) {
  s.b0.set(b0);
  s.b1.set(b1);
  s.a0.set(a0);
  s.a1.set(a1);
  BiquadRamp* retired[2] = {&s.b2, &s.a2};
  for (BiquadRamp* r : retired) {
    r->value = 0.0f;
    r->target = 0.0f;
    r->remaining = 0;
    r->length = s.defaultLength;
  }
}

}  // namespace

void EffectEq3::init(std::istream&) {
  for (SmoothedBiquad& s : bands)
    s.prepare(static_cast<float>(sampleRate));
  lowGain.init(1, 0.1f, 10.0f, 1.0f, "low_gain", 10);
  midGain.init(2, 0.1f, 10.0f, 1.0f, "mid_gain", 10);
  highGain.init(3, 0.1f, 10.0f, 1.0f, "high_gain", 10);
  addParameter(&lowGain, 0);
  addParameter(&midGain, 0);
  addParameter(&highGain, 0);
}

void EffectEq3::parameterChanged(int id, int mode) {
  if (id < 1 || id > 3)
    return;
  SmoothedBiquad& band = bands[id - 1];
  const float fs = band.sampleRate;
  if (id == 1) {
    const float v = lowGain.value();
    const float A = std::sqrt(v);
    const float t = std::tan(0.5f * 628.31854f / fs);
    set_first_order(band, 1.0f + A * t, A * t - 1.0f, 1.0f + t / A, t / A - 1.0f);
  } else if (id == 2) {
    // alpha = sin w / (2 x 0.4) = 1.25 sin w
    band.setPeak(5026.5483f / fs, midGain.value(), 0.4f);
  } else {
    const float v = highGain.value();
    const float A = std::sqrt(v);
    const float t = std::tan(0.5f * 40212.387f / fs);
    set_first_order(band, v + A * t, A * t - v, 1.0f + A * t, A * t - 1.0f);
  }
  if (mode != PARAM_CHANGED_BY_MESSAGE)
    band.jump();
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

void EffectEq3::reset() {
  StandardModule::reset();
  for (SmoothedBiquad& s : bands)
    s.jump();
}
