/*
 * Turns equaliser knobs into filter coefficients and runs audio blocks through the resulting
 * sections in series. MagicEq only raises flags on a change and computes both shelves at the next
 * process call. PellowEq computes the touched section inside parameterChanged, so its sections
 * must be prepared before its parameters are registered. Both glide on mode 2 and jump on other
 * modes, and both bring out-of-range parameter values back within their limits before designing
 * from them.
 */
#include "modules/guitar/effects/guitar_equalizers.h"

#include <cmath>
#include <cstring>

#include "modules/classes/class_module_adapter.h"
#include "modules/classes/parameter_registration.h"
#include "modules/guitar/effects/section_designs.h"

using guitar_design::heldW;

using guitar_design::runChain;

// ---------------------------------------------------------------------- MagicEq

void MagicEq::init(std::istream&) {
  // Cleared ahead of registration, which sets them; clearing them afterwards would lose the first
  // design.
  redesignPending = false;
  redesignAtOnce = false;
  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  dbGain.init(1, -12.0f, 12.0f, 0.0f, "dbgain", 22);
  order.init(2, 1, "order", "ordre 1", "ordre 2", nullptr);
  // Registration marks a redesign at once: the first block designs both
  // shelves from the defaults.
  add_parameters(*this, {&onOff, &dbGain, &order});
  // This may follow registration because parameterChanged only sets flags; the design waits for
  // process.
  shelf[LOW].prepare(static_cast<float>(sampleRate), 30);
  shelf[HIGH].prepare(static_cast<float>(sampleRate), 30);
}

void MagicEq::parameterChanged(int id, int mode) {
  if (id == 65535) {
    guitar_design::keepItem(onOff, 2);
    return;
  }
  redesignPending = true;
  // A change of order asks for a jump even when it comes from a message, as process then switches
  // between first-order and second-order filtering.
  redesignAtOnce = mode != 2 || id == 2;
}

void MagicEq::redesign() {
  const int n = guitar_design::keepInRange(dbGain, -12, 12);
  // At +6 dB G is 1.995 and both shelves get it; at -6 dB G is 0.501 while M stays 1 for the high
  // shelf.
  const float G = static_cast<float>(std::pow(10.0, 0.05 * n));
  const float M = G > 1.0f ? G : 1.0f;
  const bool now = redesignAtOnce;
  if (guitar_design::keepItem(order, 2) == 0) {
    guitar_design::lowShelf(shelf[LOW], 125.0f, G, now);
    guitar_design::highShelf(shelf[HIGH], 3200.0f, M, now);
    return;
  }
  const float w = heldW(125.0f, shelf[LOW].sampleRate);
  const float A = std::sqrt(G);
  // 1.4144272 is 1 / 0.707: the slope 2 sqrt(A) alpha with alpha = sin w / (2 Q) and Q 0.707.
  guitar_design::lowShelf2(shelf[LOW], w, A, std::sin(w) * std::sqrt(A) * 1.4144272f, now);
  shelf[HIGH].setShelf(heldW(3200.0f, shelf[HIGH].sampleRate), M, 0.707f);
  // setShelf takes no immediate argument, so the jump is a separate step; lowShelf2 was given it
  // directly.
  if (now)
    shelf[HIGH].jump();
}

void MagicEq::process(int frames) {
  if (redesignPending) {
    redesignPending = false;
    redesign(); // also while switched off
  }
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (!guitar_design::filtersBlock(onOff, in, out, frames))
    return;
  if (guitar_design::itemIndex(order, 2) == 0) {
    for (int i = 0; i < frames; ++i)
      out[i] = shelf[LOW].filterFirstOrder(shelf[HIGH].filterFirstOrder(in[i]));
    // runChain does this itself; the first-order loop has to do it after its block.
    shelf[LOW].keepFinite();
    shelf[HIGH].keepFinite();
    return;
  }
  runChain<2>(shelf, in, out, frames);
}

// --------------------------------------------------------------------- PellowEq

t_module* create_pellow_eq(const char* line) { return createModule<PellowEq>(line); }

void PellowEq::init(std::istream&) {
  for (SmoothedBiquad& s : section)
    s.prepare(static_cast<float>(sampleRate), 30);
  onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
  lowCut.init(1, 16.0f, 1000.0f, 16.0f, "low_cut", 3);
  lowGain.init(2, 0.17f, 5.8f, 1.0f, "low_gain", 10);
  midGain.init(3, 0.17f, 5.8f, 1.0f, "mid_gain", 10);
  midFreq.init(4, 120.0f, 2500.0f, 250.0f, "mid_freq", 3);
  highGain.init(5, 0.17f, 5.8f, 1.0f, "high_gain", 10);
  // Each registration designs its section from the default at once.
  add_parameters(*this, {&onOff, &lowCut, &lowGain, &midGain, &midFreq, &highGain});
}

void PellowEq::parameterChanged(int id, int mode) {
  const bool now = mode != 2;
  switch (id) {
  case 65535:
    guitar_design::keepItem(onOff, 2);
    break;
  case 1:
    // Q 0.7 (alpha = sin w / 1.4), w within 0.0006 pi .. 0.9 pi.
    section[0].setHighpassK(guitar_design::keepInRange(lowCut, 16.0f, 1000.0f), 0.71428573f, now);
    break;
  case 2: {
    const float w = heldW(500.0f, section[1].sampleRate);
    const float A = std::sqrt(guitar_design::keepInRange(lowGain, 0.17f, 5.8f));
    // 1.6666666 is 1 / 0.6, so Q is 0.6. A gain of 4 gives A = 2, and the shelf reaches A squared,
    // 4, at 0 Hz.
    guitar_design::lowShelf2(section[1], w, A, std::sin(w) * std::sqrt(A) * 1.6666666f, now);
    break;
  }
  // Gain and frequency enter the same coefficients, so a change of either reads both; both must be
  // initialised before either is registered.
  case 3:
  case 4: {
    // 1 + (g - 1) times the band-pass of 0 dB peak gain at Q 0.4.
    const float g = guitar_design::keepInRange(midGain, 0.17f, 5.8f);
    const float w = heldW(guitar_design::keepInRange(midFreq, 120.0f, 2500.0f), section[2].sampleRate);
    const float c = std::cos(w);
    const float alpha = 1.25f * std::sin(w);
    // With g = 1 numerator and denominator are equal and the section is flat; at the centre
    // frequency the gain is g alpha / alpha = g.
    section[2].setCoefficients(1.0f + g * alpha, -2.0f * c, 1.0f - g * alpha, 1.0f + alpha,
                               -2.0f * c, 1.0f - alpha, now);
    break;
  }
  case 5: {
    const float w = heldW(3000.0f, section[3].sampleRate);
    const float A = std::sqrt(guitar_design::keepInRange(highGain, 0.17f, 5.8f));
    guitar_design::highShelf2(section[3], w, A, std::sin(w) * std::sqrt(A) * 1.6666666f, now);
    break;
  }
  default:
    break;
  }
}

void PellowEq::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (!guitar_design::filtersBlock(onOff, in, out, frames))
    return;
  runChain<4>(section, in, out, frames);
}
