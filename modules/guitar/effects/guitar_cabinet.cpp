/*
 * Imitates a speaker cabinet by adding a delayed, inverted and low-passed copy of the input to
 * itself and filtering the sum. Both modules keep the negated input in a CabinetRing; init places
 * the read positions behind the write position, and process moves them all together so the delays
 * hold. The filters are designed once in init, leaving process to read the switches and, in the
 * first module, the air mix. That module also taps the ring at four later points to give its left
 * and right outputs different early reflections.
 */
#include "modules/guitar/effects/guitar_cabinet.h"
#include "modules/classes/finite_state.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kMaxW = 2.8274333f;      // 0.9 pi
constexpr float kMaxFirstOrderW = 1.9f;  // below 2: a stable one-pole

// trunc(float(rate x seconds)), at most `limit` when one is given.
int delaySamples(float rate, float seconds, int limit = -1) {
  // The product is compared before the cast because converting a float beyond the int range is
  // undefined. At 44100 Hz, 0.002 s is 88.2 and becomes 88.
  const float n = rate * seconds;
  int d = n >= 2147483647.0f ? 2147483647 : static_cast<int>(n);
  // Callers pass the ring's mask as the limit, since a delay of 4096 or more would wrap round to a
  // shorter one.
  if (limit >= 0 && d > limit)
    d = limit;
  return d;
}

void takeAtOnce(SmoothedBiquad& s, float b0, float b1, float b2, float a0, float a1, float a2) {
  s.setCoefficients(b0, b1, b2, a0, a1, a2, true);
}

void copyBlock(const float* in, float* out, int frames) {
  // The output is skipped when it is null or is the input itself, since memcpy must not be given
  // overlapping buffers.
  if (out && in != out && frames > 0)
    std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
}

} // namespace

// The positions are left alone: with the ring all zero, only the distances between them matter,
// and those are still right.
void CabinetRing::clear() { std::memset(samples, 0, sizeof samples); }

void cabinet_first_order_lowpass(SmoothedBiquad& s, float freq, float rate) {
  float w = kTwoPi * freq / rate;
  // Written as a negation so that a NaN is replaced too. For 3500 Hz the cap acts at sample rates
  // below about 11.6 kHz.
  if (!(w < kMaxFirstOrderW))
    w = kMaxFirstOrderW;
  takeAtOnce(s, w, 0.0f, 0.0f, 1.0f, w - 1.0f, 0.0f);
}

// --------------------------------------------------------------- GuitarCabinetModule

const float GuitarCabinetModule::kTapDelays[kTaps] = {0.007f, 0.008f, 0.009f, 0.010f};
// The left side favours the first and third taps and the right side the second and fourth, which
// is what makes the outputs differ.
const float GuitarCabinetModule::kLeftWeights[kTaps] = {0.9058469f, 0.7501478f, 0.9313345f,
                                                        0.6578631f};
const float GuitarCabinetModule::kRightWeights[kTaps] = {0.7861011f, 0.92657757f, 0.7406791f,
                                                         0.9634084f};

void GuitarCabinetModule::init(std::istream&) {
  rate = static_cast<float>(sampleRate);
  reflectionLowpass.prepare(rate, 30);
  cabinet_first_order_lowpass(reflectionLowpass, 600.0f, rate);
  reflectionDelay = delaySamples(rate, 0.002f, CabinetRing::kMask);
  // The mask wraps negative positions: with the write position at 0 and a delay of 88, reading
  // starts at 4008.
  readPosition = (writePosition - reflectionDelay) & CabinetRing::kMask;
  resonantHighpass.prepare(rate, 30);
  resonantHighpass.setHighpassK(151.0f, 0.337984f, true);
  firstOrderHighpass.prepare(rate, 30);
  firstOrderHighpass.setOnePoleHighpass(151.0f, true);
  // Four identical second-order sections in series make up the eighth-order low-pass.
  for (SmoothedBiquad& s : lowpass) {
    s.prepare(rate, 30);
    s.setLowpassK(4300.0f, 0.44251f, true);
  }
  for (int k = 0; k < kTaps; ++k) {
    // At 44100 Hz the last tap, 0.010 s, lies 441 samples back.
    tapDelay[k] = delaySamples(rate, kTapDelays[k]);
    tapPosition[k] = (writePosition - tapDelay[k]) & CabinetRing::kMask;
  }
  onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
  airMix.init(1, 0.0f, 1.0f, static_cast<int>(sampleRate / 1000), "AirMix");
  addParameter(&onOff, 0);
  addParameter(&airMix, 0);
}

void GuitarCabinetModule::reset() {
  reflectionLowpass.jump();
  resonantHighpass.jump();
  firstOrderHighpass.jump();
  for (SmoothedBiquad& s : lowpass)
    s.jump();
  ring.clear();
}

void GuitarCabinetModule::process(int frames) {
  const float* in = getInput(1);
  float* left = getOutput(1);
  float* right = getOutput(2);
  // While switched off, the ring, its positions and the filter memories stand still.
  if (parameter_trunc_int(onOff.value()) == 0) {
    copyBlock(in, left, frames);
    copyBlock(in, right, frames);
    return;
  }
  t_smooth_var& dry = airMix.gainA;
  t_smooth_var& wet = airMix.gainB;
  // The shortcut needs both ramps at rest as well as a mix of 0, because a mix just turned down is
  // still fading and its taps must be heard until it arrives. It is decided once per block.
  const bool airOff = airMix.mix == 0.0f && dry.value == dry.target && wet.value == wet.target;
  float* r = ring.samples;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in the ring or a filter would sound for good.
    const float x = finite_or_zero(in[i]);
    const float reflected = ring.exchange(x, readPosition, writePosition);
    const float a = reflectionLowpass.filterFirstOrder(reflected);
    // The reflection is already negated in the ring, so adding it subtracts: a steady input would
    // settle at 1 - 0.5 = 0.5 of its level.
    const float s = x + 0.5f * a;
    float y = resonantHighpass.filter(firstOrderHighpass.filterFirstOrder(s));
    for (SmoothedBiquad& lp : lowpass)
      y = lp.filter(y);
    if (airOff) {
      left[i] = y;
      right[i] = y;
      // The taps move on even when unheard; otherwise their distance to the write position would
      // drift and the delays would be wrong once the air mix is raised.
      for (int& p : tapPosition)
        p = (p + 1) & CabinetRing::kMask;
    } else {
      float t[kTaps];
      for (int k = 0; k < kTaps; ++k) {
        // The ring holds the raw input, so the taps bypass the cabinet filters and carry the
        // negated input from tapDelay[k] samples ago.
        t[k] = r[tapPosition[k]];
        tapPosition[k] = (tapPosition[k] + 1) & CabinetRing::kMask;
      }
      float l = kLeftWeights[0] * t[0];
      float rr = kRightWeights[0] * t[0];
      for (int k = 1; k < kTaps; ++k) {
        l += kLeftWeights[k] * t[k];
        rr += kRightWeights[k] * t[k];
      }
      // The filtered signal y is in both the dry and the wet part, so the mix adds reflections
      // without taking the direct sound away.
      left[i] = dry.value * y + wet.value * (y + 0.5f * l);
      right[i] = dry.value * y + wet.value * (y + 0.5f * rr);
    }
    for (t_smooth_var* v : smoothedValues)
      v->step();
  }
}

// -------------------------------------------------------------- GuitarCabinet2Module

void GuitarCabinet2Module::init(std::istream&) {
  rate = static_cast<float>(sampleRate);
  // At 44100 Hz this is 46.7, cut to 46 samples, and reading starts at position 4050.
  reflectionDelay = delaySamples(rate, 0.00106f, CabinetRing::kMask);
  readPosition = (writePosition - reflectionDelay) & CabinetRing::kMask;
  reflectionLowpass.prepare(rate, 30);
  cabinet_first_order_lowpass(reflectionLowpass, 887.0f, rate);
  resonantHighpass.prepare(rate, 30);
  resonantHighpass.setHighpassK(96.0f, 0.35971224f, true);
  // The high shelf, 4 above the corner and 1 at DC; w held at 0.9 pi at most
  // so that it stays stable at low rates.
  highShelf.prepare(rate, 30);
  // The cap takes effect below a sample rate of about 14.2 kHz. In the coefficients that follow,
  // numerator and denominator both sum to 8 - 8c at DC, a gain of 1, and at half the sample rate
  // they give (16 + 16c) / (4 + 4c) = 4.
  float w = kTwoPi * 6401.0f / rate;
  if (!(w <= kMaxW))
    w = kMaxW;
  const float c = std::cos(w);
  const float s = 2.0003021f * std::sin(w);
  takeAtOnce(highShelf, 2.0f * (3.0f + c + s), -4.0f * (1.0f + 3.0f * c), 2.0f * (3.0f + c - s),
             3.0f - c + s, 2.0f * (1.0f - 3.0f * c), 3.0f - c - s);
  lowpass.prepare(rate, 30);
  lowpass.setLowpassK(3500.0f, 0.65995455f, true);
  firstOrderLowpass.prepare(rate, 30);
  cabinet_first_order_lowpass(firstOrderLowpass, 3500.0f, rate);
  onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
  openClosed.init(1, 1, "OpenClosed", "Closed", "Open", nullptr);
  addParameter(&onOff, 0);
  addParameter(&openClosed, 0);
}

void GuitarCabinet2Module::reset() {
  ring.clear();
  reflectionLowpass.jump();
  resonantHighpass.jump();
  highShelf.jump();
  lowpass.jump();
  firstOrderLowpass.jump();
}

void GuitarCabinet2Module::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  // Read once per block, so switching takes effect at a block boundary and without a ramp.
  const float g = parameter_trunc_int(openClosed.value()) == 1 ? 0.5f : 0.0f;
  if (parameter_trunc_int(onOff.value()) == 0) {
    copyBlock(in, out, frames);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in the ring or a filter would sound for good.
    const float x = finite_or_zero(in[i]);
    const float reflected = ring.exchange(x, readPosition, writePosition);
    // The reflection runs while "Closed" too, so opening adds it at once.
    const float a = reflectionLowpass.filterFirstOrder(reflected);
    // The sum then passes, innermost call first, through the high-pass, the high shelf, and the
    // first-order and second-order low-passes that together make the third order.
    const float s = x + g * a;
    out[i] = lowpass.filter(
        firstOrderLowpass.filterFirstOrder(highShelf.filter(resonantHighpass.filter(s))));
  }
}
