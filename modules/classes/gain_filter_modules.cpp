#include "modules/classes/gain_filter_modules.h"

#include <cmath>

#include "modular/module_helpers.h"
#include "modular/parameter_list.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/gain_selector_volume.h"
#include "modules/classes/parameter_registration.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// A section at rest on silence (a0 0.1, gain 1, 30-step ramps) at the rate.
void prepare_section(SmoothedBiquad& s, unsigned rate) { s.prepare(static_cast<float>(rate)); }

// The wet share steps; the output mixes dry and filtered by its value before
// the step.
void crossfade(const float* in, float* out, int frames, t_linear_ramp& wet) {
  for (int i = 0; i < frames; ++i) {
    const float w = wet.value;
    out[i] = (1.0f - w) * in[i] + w * out[i];
    wet.step();
  }
}

}  // namespace

// ----------------------------------------------------------------- WendryGain

void WendryGain::init(std::istream&) {
  gain.init(1, 0.177828f, 5.62341f, 1.0f, static_cast<int>(sampleRate / 100), "gain", 10);
  addParameter(&gain, 0);
}

void WendryGain::process(int frames) {
  smooth_gain_process(*gain.getSmoothVar(0), getInput(1), getOutput(1), frames);
}

// ------------------------------------------------------ WendryStereoCrossfade

void WendryStereoCrossfade::init(std::istream&) {
  crossfade.init(1, 0.0f, 1.0f, 0.0f, static_cast<int>(sampleRate / 100), "crossfade", 6);
  addParameter(&crossfade, 0);
}

void WendryStereoCrossfade::process(int frames) {
  const float* left = getInput(1);
  const float* right = getInput(2);
  float* outLeft = getOutput(1);
  float* outRight = getOutput(2);
  t_smooth_var& x = *crossfade.getSmoothVar(0);
  for (int i = 0; i < frames; ++i) {
    const float g = (x.value + 1.0f) * 0.5f;
    const float l = left[i];
    const float r = right[i];
    outLeft[i] = g * l + (1.0f - g) * r;
    outRight[i] = g * r + (1.0f - g) * l;
    x.step();
  }
}

// --------------------------------------------------------------- WendryFilter

void WendryFilter::init(std::istream&) {
  prepare_section(lowPass(), sampleRate);
  prepare_section(highPass(), sampleRate);
  linear_ramp_init(&wet, 1.0f, static_cast<int>(sampleRate / 100));
  on = true;
  fading = false;
  onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
  midFreq.init(1, 50.0f, 18000.0f, 1000.0f, "mid_freq", 3);
  bandwidth.init(2, 0.5f, 9.0f, 1.0f, "bandwidth", 22);
  add_parameters(*this, {&onOff, &midFreq, &bandwidth});
}

void WendryFilter::parameterChanged(int id, int mode) {
  if (id == 1 || id == 2) {
    const float ratio = fast_exp2(bandwidth.value() / 2.0f);
    // Each edge within 50..18000 Hz; one that is not a number counts as 50.
    const auto band = [](float hz) {
      return hz >= 50.0f ? (hz <= 18000.0f ? hz : 18000.0f) : 50.0f;
    };
    const float high = band(midFreq.value() * ratio);
    const float low = band(midFreq.value() / ratio);
    lowPass().setLowpassExp(kTwoPi * high / lowPass().sampleRate, 0.0f, 0.707f, 0.0f);
    highPass().setHighpassExp(kTwoPi * low / highPass().sampleRate, 0.0f, 0.707f, 0.0f);
    if (mode != PARAM_CHANGED_BY_MESSAGE) {
      lowPass().jump();
      highPass().jump();
    }
  } else if (id == 65535) {
    const bool wanted = onOff.value() != 0.0f;
    if (mode != PARAM_CHANGED_BY_MESSAGE) {
      wet.jump(wanted ? 1.0f : 0.0f);
      on = wanted;
      fading = false;
    } else if (wanted != on) {
      linear_ramp_to(&wet, wanted ? 1.0f : 0.0f);
      on = wanted;
      fading = true;
    }
  }
}

void WendryFilter::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (!on && !fading) {
    for (int i = 0; i < frames; ++i)
      out[i] = in[i];
    return;
  }
  if (lowPass().atRest() && highPass().atRest()) {
    SmoothedBiquad::filterChainAtRest<2>(chain, in, out, frames);
  } else {
    for (int i = 0; i < frames; ++i)
      out[i] = highPass().filter(lowPass().filter(in[i]));
    lowPass().keepFinite();
    highPass().keepFinite();
  }
  if (fading) {
    crossfade(in, out, frames, wet);
    if (wet.value == wet.target)
      fading = false;
  }
}

// -------------------------------------------------------------- Pellow2LowCut

void Pellow2LowCut::init(std::istream&) {
  for (SmoothedBiquad& s : sections)
    prepare_section(s, sampleRate);
  direct_parameter_setup(lowCut, 1, "low_cut", 5.9604645e-08f, kDirectParameterLimit, 16.0f);
  addParameter(&lowCut, 0);
}

void Pellow2LowCut::parameterChanged(int id, int mode) {
  if (id != 1)
    return;
  for (SmoothedBiquad& s : sections)
    s.setHighpass(lowCut.value, 0.82f, mode != PARAM_CHANGED_BY_MESSAGE);
}

void Pellow2LowCut::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  // While the corner glides, sample by sample with the ramps; from the
  // sample on which every ramp has landed, the same sums without the 28
  // idle ramp steps per sample.
  int gliding = 0;
  for (const SmoothedBiquad& s : sections)
    gliding = s.stepsToRest() > gliding ? s.stepsToRest() : gliding;
  if (gliding > frames)
    gliding = frames;
  SmoothedBiquad& a = sections[0];
  SmoothedBiquad& b = sections[1];
  SmoothedBiquad& c = sections[2];
  SmoothedBiquad& d = sections[3];
  for (int i = 0; i < gliding; ++i)
    out[i] = d.filter(c.filter(b.filter(a.filter(in[i]))));
  if (gliding < frames)
    SmoothedBiquad::filterChainAtRest<kSections>(sections, in + gliding, out + gliding,
                                                 frames - gliding);
  else
    for (SmoothedBiquad& s : sections)
      s.keepFinite();
}

// -------------------------------------------------------------- PellowSlowRms

void PellowSlowRms::init(std::istream&) {
  coefficient = 0.31415927f / static_cast<float>(sampleRate);
  coefficientMinusOne = coefficient - 1.0f;
  maximum = 0.0f;
  level = 0.0f;
}

void PellowSlowRms::reset() {
  StandardModule::reset();
  maximum = 0.0f;
  level = 0.0f;
}

void PellowSlowRms::process(int frames) {
  const float* in = getInput(1);
  float y = level, top = maximum;
  for (int i = 0; i < frames; ++i) {
    y = coefficient * std::fabs(in[i]) - y * coefficientMinusOne;
    if (y > top)
      top = y;
  }
  level = y;
  maximum = top;
}
