#include "modules/guitar/effects/guitar_spring_reverb.h"

#include <cmath>
#include <cstring>

#include "modules/guitar/effects/section_designs.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// trunc(float(a x b)), saturating: rates far above the usual ones only wrap
// positions inside the rings.
int truncatedProduct(float a, float b) {
  const float n = a * b;
  if (!(n < 2147483647.0f))
    return n != n ? 0 : 2147483647;
  return static_cast<int>(n);
}

// A spring's delay in samples, held within 2 .. 16383: a line of a single
// sample makes the input end and the far end meet and the loop grows without
// bound (rates below about 58 Hz), and a delay of the ring's length or more
// would wrap onto such a short one (rates above about 399 kHz).
int springDelay(float seconds, float rate) {
  const int d = truncatedProduct(seconds, rate);
  return d < 2 ? 2 : (d > SpringUnit::kMask ? SpringUnit::kMask : d);
}

} // namespace

// --------------------------------------------------------------------- SpringUnit

void SpringUnit::init(unsigned sampleRate) {
  rate = static_cast<float>(sampleRate);
  inverseRate = 1.0f / rate;
  clear();
  delaySeconds = 0.03f;
  D = springDelay(delaySeconds, rate);
  tapFraction = 0.5f;
  T = truncatedProduct(tapFraction, static_cast<float>(D));
  F = 0.99f;
  setImpedanceRatio(1.0f);
  setLowpass(1000.0f);
  g = 0.0f;
  M = 0;
  outRead = 1;
  backRead = 1;
  outWrite = backWrite = dispInWrite = dispOutWrite = D & kMask;
  lowpassMemory = 0.0f;
}

void SpringUnit::setDelay(float seconds) {
  delaySeconds = seconds;
  D = springDelay(seconds, rate);
  outRead = (1 - D + outWrite) & kMask;
  backWrite = (D - 1 + backRead) & kMask;
  T = truncatedProduct(static_cast<float>(D), tapFraction);
  clear();
}

void SpringUnit::setTapFraction(float fraction) {
  tapFraction = fraction;
  T = truncatedProduct(fraction, static_cast<float>(D));
  clear();
}

void SpringUnit::setImpedanceRatio(float ratio) {
  impedanceRatio = ratio;
  k = (ratio - 1.0f) / (ratio + 1.0f);
}

void SpringUnit::setLowpass(float hz) {
  lowpassHz = hz;
  const float w = kTwoPi * hz / rate;
  c0 = c1 = w / (w + 2.0f);
  d = (w - 2.0f) / (w + 2.0f);
}

void SpringUnit::clear() {
  std::memset(outgoing, 0, sizeof outgoing);
  std::memset(back, 0, sizeof back);
  std::memset(dispIn, 0, sizeof dispIn);
  std::memset(dispOut, 0, sizeof dispOut);
}

// ------------------------------------------------------- GuitarSpringReverbModule

void GuitarSpringReverbModule::init(std::istream&) {
  static const float kDelays[kUnits] = {0.035f, 0.038f, 0.041f};
  const float rate = static_cast<float>(sampleRate);
  for (int u = 0; u < kUnits; ++u) {
    SpringUnit& s = units[u];
    s.init(sampleRate);
    s.setImpedanceRatio(0.807f);
    s.setLowpass(12009.0f);
    s.F = 0.787f;
    s.setTapFraction(0.453f);
    s.g = 0.495f;
    s.M = truncatedProduct(rate, 0.0020408162f); // 1/490 s
  }
  for (int u = 0; u < kUnits; ++u)
    units[u].setDelay(kDelays[u]);

  // First-order high-pass near 196 Hz: the bilinear form with the tangent
  // replaced by its argument.
  inputHighpass.prepare(rate, 30);
  const float K = 0.5f * 1232.0804f / rate;
  guitar_design::firstOrder(inputHighpass, 1.0f, -1.0f, 1.0f + K, K - 1.0f, true);

  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  const int glide = sampleRate / 1000 > 0 ? static_cast<int>(sampleRate / 1000) : 1;
  mix.init(1, 0.0f, 0.5f, glide, "mix");
  addParameter(&onOff, 0);
  addParameter(&mix, 0);
}

void GuitarSpringReverbModule::parameterChanged(int id, int) {
  if (id == 65535) {
    if (guitar_design::keepItem(onOff, 2) == 0)
      reset();
  } else if (id == 1) {
    // A message may carry a knob position outside 0..127.
    const float p = mix.getPositionFloat();
    if (!(p >= 0.0f && p <= 127.0f))
      mix.setPositionFloat(p > 127.0f ? 127.0f : 0.0f);
  }
}

void GuitarSpringReverbModule::reset() {
  for (SpringUnit& s : units)
    s.clear();
  StandardModule::reset(); // the dry and wet glides land
  inputHighpass.jump();
}

void GuitarSpringReverbModule::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (frames <= 0 || !in || !out)
    return;
  t_smooth_var& dry = mix.gainA;
  t_smooth_var& wet = mix.gainB;
  if (guitar_design::itemIndex(onOff, 2) == 0 ||
      (mix.getPositionFloat() < 1.0f && dry.value == dry.target)) {
    guitar_design::passThrough(in, out, frames); // the springs rest with their content
    return;
  }
  // A chunk at a time, one spring after the other over the chunk: the same
  // sums as sample by sample, with each spring's rings kept warm.
  for (int done = 0; done < frames; done += kChunk) {
    const int n = frames - done < kChunk ? frames - done : kChunk;
    const float* x = in + done;
    for (int i = 0; i < n; ++i)
      highpassed_[i] = inputHighpass.filterFirstOrder(x[i]);
    SpringUnit& first = units[0];
    for (int i = 0; i < n; ++i)
      springSum_[i] = first.step(highpassed_[i]);
    for (int u = 1; u < kUnits; ++u) {
      SpringUnit& s = units[u];
      for (int i = 0; i < n; ++i)
        springSum_[i] = springSum_[i] + s.step(highpassed_[i]);
    }
    float* y = out + done;
    for (int i = 0; i < n; ++i) {
      const float dryPart = dry.value * x[i];
      y[i] = dryPart + wet.value * springSum_[i] * 0.33333334f;
      dry.step();
      wet.step();
    }
  }
}
