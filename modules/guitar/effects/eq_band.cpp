/*
 * Turns type, order, frequency, gain and q into coefficients for up to four cascaded sections and
 * runs audio through them. A change of a parameter other than the switch goes through
 * parameterChanged, which reads the whole set again, refreshes the frequency text and hands
 * everything to design. The audio side reads type and order for itself in process and asks chainOf
 * which sections to run, so design and chainOf must agree on when section[0] is first-order. init
 * prepares the sections and initialises the parameters before registering any, because
 * registration already triggers a design.
 */
#include "modules/guitar/effects/eq_band.h"

#include <cmath>
#include <cstdio>

#include "modular/parameter_list.h"
#include "modules/guitar/effects/section_designs.h"

using guitar_design::heldW;

namespace {

// The one-pole low-pass: no higher than 7000 Hz, and its coefficient held
// below 2 (the pole at 1 - wc inside the unit circle) at rates too low for
// that (at most 1.9, as the cabinets' one-pole sections).
constexpr float kOnePoleTop = 7000.0f;
constexpr float kOnePoleMaxW = 1.9f;

// Sections in the chain for each type and order: whether section 1 runs as a
// first-order filter, and how many second-order sections run (after it).
struct Chain {
  bool firstOrderHead;
  int secondOrder;
};

// A third-order low-pass or high-pass yields {true, 1}: a first-order head, then one second-order
// section. The band-pass has no first-order head, so orders 1 and 2 both run one section and
// orders 3 and 4 both run two. A shelf distinguishes only order 1 from the rest, and the peak
// ignores the order.
Chain chainOf(int type, int order) {
  const bool filter = type == EqBand::LOWPASS || type == EqBand::BANDPASS || type == EqBand::HIGHPASS;
  if (!filter)
    return type != EqBand::PEAK && order == EqBand::ORDER_1 ? Chain{true, 0} : Chain{false, 1};
  static const int kSections[EqBand::ORDER_COUNT] = {1, 1, 2, 2, 3, 4};
  const bool head = type != EqBand::BANDPASS && (order == EqBand::ORDER_1 || order == EqBand::ORDER_3);
  return {head, kSections[order] - (head ? 1 : 0)};
}

} // namespace

// At orders 4, 6 and 8 the cascaded sections share q as equal roots, so that their product stays
// q: q = 16 at order 8 gives four sections of 2. At order 3 the band-pass splits q over two
// sections, while the low-pass and high-pass have a single second-order section and raise q to the
// power 1.189207 instead.
float EqBand::sectionQ(float qv, int t, int o) {
  if (t != LOWPASS && t != BANDPASS && t != HIGHPASS)
    return qv;
  const double d = qv;
  switch (o) {
  case ORDER_3:
    return static_cast<float>(t == BANDPASS ? std::sqrt(d) : std::pow(d, 1.189207));
  case ORDER_4:
    return static_cast<float>(std::sqrt(d));
  case ORDER_6:
    return static_cast<float>(std::pow(d, static_cast<double>(0.33333334f)));
  case ORDER_8:
    return static_cast<float>(std::sqrt(std::sqrt(d)));
  default:
    return qv;
  }
}

void EqBand::init(std::istream&) {
  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  dbGain.init(1, -18.0f, 18.0f, 0.0f, "dbgain", 22);
  freqCoarse.init(2, 10.0f, 18000.0f, 1000.0f, "freq_coarse", 3);
  freqFine.init(3, 0.97f, 1.03f, 1.0f, "freq_fine", 22);
  q.init(4, 0.025f, 19.0f, 0.707f, "q", 22);
  type.init(5, PEAK, "type", "Low Shelf", "Peak", "High Shelf", "Lowpass", "Bandpass", "Highpass",
            nullptr);
  order.init(6, ORDER_2, "order", "ordre 1", "ordre 2", "ordre 3", "ordre 4", "ordre 6", "ordre 8",
             nullptr);
  frequencyText.init(7, kTextCapacity, "10 Hz", nullptr);

  // At 48000 Hz this is 1200 samples; the floor of 1 avoids a ramp of zero length.
  const int ramp = sampleRate / 40 > 0 ? static_cast<int>(sampleRate / 40) : 1;
  for (SmoothedBiquad& s : section) {
    s.prepare(static_cast<float>(sampleRate), ramp, ramp);
    s.gain.length = kGainRampLength;
  }

  // Registration calls parameterChanged(id, 0) for each: the sections are
  // designed from the defaults before the first block.
  addParameter(&onOff, 0);
  addParameter(&dbGain, 0);
  addParameter(&freqCoarse, 0);
  addParameter(&freqFine, 0);
  addParameter(&q, 0);
  addParameter(&type, 0);
  addParameter(&order, 0);
  addParameter(&frequencyText, PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET | PARAM_REPORT_TEXT);
}

void EqBand::parameterChanged(int id, int mode) {
  if (id == 65535) {
    guitar_design::keepItem(onOff, 2);
    return; // process reads the switch itself
  }
  const float f = guitar_design::keepInRange(freqCoarse, 10.0f, 18000.0f) *
                  guitar_design::keepInRange(freqFine, 0.97f, 1.03f);
  const int dB = guitar_design::keepInRange(dbGain, -18, 18);
  const float gain = static_cast<float>(std::pow(10.0, 0.05 * dB));
  const float qv = guitar_design::keepInRange(q, 0.025f, 19.0f);
  const int t = guitar_design::keepItem(type, TYPE_COUNT);
  const int o = guitar_design::keepItem(order, ORDER_COUNT);
  // Mode 2 lets the coefficients glide. A new type or order jumps even then, since the
  // intermediate coefficients between two different responses would belong to neither.
  const bool immediate = mode != 2 || id == 5 || id == 6;

  char text[32];
  // The cast drops the fraction: 10 Hz with a fine factor of 0.97 is 9.7 and reads "9 Hz".
  std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(f));
  frequencyText.text.assign(text); // within the reserved capacity
  notifyParameter(&frequencyText);

  design(t, o, f, gain, sectionQ(qv, t, o), immediate);
}

void EqBand::design(int t, int o, float f, float gain, float qs, bool immediate) {
  SmoothedBiquad& first = section[0];
  const float A = std::sqrt(gain);
  switch (t) {
  case LOW_SHELF:
    if (o == ORDER_1) {
      guitar_design::lowShelf(first, f, gain, immediate);
    } else {
      const float w = heldW(f, first.sampleRate);
      const float alpha = std::sin(w) / (2.0f * qs);
      guitar_design::lowShelf2(first, w, A, 2.0f * std::sqrt(A) * alpha, immediate);
    }
    return;
  case PEAK:
    // setPeak, like setShelf below, is given no immediate flag, so the jump is a separate step
    // after it.
    first.setPeak(heldW(f, first.sampleRate), gain, qs);
    if (immediate)
      first.jump();
    return;
  case HIGH_SHELF:
    if (o == ORDER_1) {
      guitar_design::highShelf(first, f, gain, immediate);
    } else {
      first.setShelf(heldW(f, first.sampleRate), gain, qs);
      if (immediate)
        first.jump();
    }
    return;
  case LOWPASS:
    if (o == ORDER_1 || o == ORDER_3) {
      // At 48000 Hz, f = 1000 gives wc = 0.131 and a pole at 0.869; the DC gain is wc / (1 + wc -
      // 1) = 1. At 7000 Hz the cap takes effect for sample rates below about 23 kHz, and the
      // negated comparison also catches a NaN.
      float wc = guitar_design::kTwoPi * (f < kOnePoleTop ? f : kOnePoleTop) / first.sampleRate;
      if (!(wc <= kOnePoleMaxW))
        wc = kOnePoleMaxW;
      first.gain.set(1.0f);
      guitar_design::firstOrder(first, wc, 0.0f, 1.0f, wc - 1.0f, immediate);
    } else {
      first.setLowpass(f, qs, immediate);
    }
    // The remaining sections are designed whatever the order is; process alone decides how many of
    // them are heard.
    for (int k = 1; k < 4; ++k)
      section[k].setLowpass(f, qs, immediate);
    return;
  case BANDPASS:
    for (SmoothedBiquad& s : section)
      s.setBandpass(f, qs, immediate);
    return;
  default: // HIGHPASS
    if (o == ORDER_1 || o == ORDER_3)
      first.setOnePoleHighpass(f, immediate);
    else
      first.setHighpass(f, qs, immediate);
    for (int k = 1; k < 4; ++k)
      section[k].setHighpass(f, qs, immediate);
    return;
  }
}

void EqBand::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (!guitar_design::filtersBlock(onOff, in, out, frames))
    return;
  const Chain chain = chainOf(guitar_design::itemIndex(type, TYPE_COUNT),
                              guitar_design::itemIndex(order, ORDER_COUNT));
  SmoothedBiquad* head = chain.firstOrderHead ? &section[0] : nullptr;
  // With a head the second-order sections start at section[1], otherwise at section[0].
  SmoothedBiquad* sos = section + (head ? 1 : 0);
  const int n = chain.secondOrder;

  if (head) {
    // A first-order section leads: one sample at a time through the chain.
    for (int i = 0; i < frames; ++i) {
      float x = head->filterFirstOrder(in[i]);
      for (int k = 0; k < n; ++k)
        x = sos[k].filter(x);
      out[i] = x;
    }
    // Inclusive bound: the head plus n second-order sections, so order 3 covers section[0] and
    // section[1].
    for (int k = 0; k <= n; ++k)
      section[k].keepFinite();
    return;
  }
  switch (n) {
  case 1: guitar_design::runChain<1>(sos, in, out, frames); break;
  case 2: guitar_design::runChain<2>(sos, in, out, frames); break;
  case 3: guitar_design::runChain<3>(sos, in, out, frames); break;
  default: guitar_design::runChain<4>(sos, in, out, frames); break;
  }
}
