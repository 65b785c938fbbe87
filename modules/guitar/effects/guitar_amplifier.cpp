/*
 * Runs the guitar signal through one of two chains of filters, ramped gains and waveshapers,
 * alternating between the work buffers w1_ and w2_ because the shapers process whole runs while
 * the filters and gains go sample by sample. parameterChanged sets gain targets and redesigns
 * filters; the gains then move inside runChannel1 and runChannel2, one step per sample. The gains
 * of the idle channel therefore stand still, and reset brings them to their targets when that
 * channel is selected. init settles the gains and designs the filters before the parameters are
 * registered.
 */
#include "modules/guitar/effects/guitar_amplifier.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/parameter_registration.h"

#include <cmath>
#include <cstring>

namespace {

using guitar_design::heldW;
using guitar_design::keepInRange;

float decibelGain(int dB) { return std::pow(10.0f, 0.05f * static_cast<float>(dB)); }

// Without immediate only the target changes, and the step() calls in the channel loops carry the
// value there.
void aim(t_smooth_var& g, float target, bool immediate) {
  g.setTarget(target);
  if (immediate)
    g.snap();
}

void settle(t_smooth_var& g, float value, int steps) {
  g.steps = steps;
  g.jump(value);
}

} // namespace


GuitarAmplifierModule::GuitarAmplifierModule() {
  // The three biased stages use different orders for the two sides of the curve, so they bend
  // positive and negative halves unequally; the clipper below has mirrored knees and limits.
  for (auto* s : {&stage1Shaper, &ch2PreShaper, &powerShaper}) {
    s->lowOrder = 7;
    s->highOrder = 1;
  }
  ch2Clipper.lowKnee = -0.15f;
  ch2Clipper.highKnee = 0.15f;
  ch2Clipper.lowLimit = -1.0f;
  ch2Clipper.highLimit = 1.0f;
  std::memset(w1_, 0, sizeof w1_);
  std::memset(w2_, 0, sizeof w2_);
}

void GuitarAmplifierModule::init(std::istream&) {
  const float rate = static_cast<float>(sampleRate);
  for (SmoothedBiquad* s :
       {&biteHighpass, &biteOnePole, &biteShelf, &punchPeak, &stage1DcBlock, &ch2InputHighpass,
        &ch2DcBlock, &growlLowShelf, &growlHighShelf, &ch2BassPeak, &powerDcBlock, &eqLowShelf,
        &eqHighShelf})
    s->prepare(rate, 30);
  biteHighpass.setHighpassK(125.0f, 1.0956935f, true);
  biteOnePole.setOnePoleHighpass(125.0f, true);
  {
    // The shelf has gain 2k / 2k = 1 at DC and 2.828428 / 2 = 1.414214, about +3 dB, at half the
    // sample rate. The factor 1.1892073, the fourth root of 2, places the halfway gain of about
    // +1.5 dB at 700 Hz.
    const float k = 1.1892073f * std::tan(heldW(700.0f, rate) / 2.0f);
    guitar_design::firstOrder(biteShelf, 1.414214f + k, k - 1.414214f, 1.0f + k, k - 1.0f, true);
  }
  // The last two factors are reciprocals: 0.5623433 is 10^(-10/40), which agrees with the -10 dB
  // default of punch.
  guitar_design::peakA(punchPeak, 700.0f, 0.7072136f, 0.5623433f, 1.7782732f, true);
  for (SmoothedBiquad* s : {&stage1DcBlock, &ch2DcBlock, &powerDcBlock})
    s->setOnePoleHighpass(20.0f, true);
  ch2InputHighpass.setHighpassK(500.0f, 0.7072136f, true);
  for (SmoothedBiquad* s : {&growlLowShelf, &eqLowShelf})
    guitar_design::lowShelf(*s, 125.0f, 1.0f, true);
  for (SmoothedBiquad* s : {&growlHighShelf, &eqHighShelf})
    guitar_design::highShelf(*s, 3200.0f, 1.0f, true);
  guitar_design::peakA(ch2BassPeak, 125.0f, 0.6045949f, 2.3713732f, 0.4216966f, true);

  // One millisecond: 48 samples at 48000 Hz. The starting gains below match the defaults in dB,
  // such as 10 for the 20 dB of drive2.
  const int glide = static_cast<int>(sampleRate / 1000);
  settle(drive1Gain, 1.0f, glide);
  settle(level1Gain, 1.0f, glide);
  settle(drive2Gain, 10.0f, glide);
  settle(level2Gain, 1.0f, glide);

  onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
  channel.init(1, 0, "Channel", "Channel 1", "Channel 2", nullptr);
  bite.init(2, 1, "Channel1Bite", "Off", "On", nullptr);
  drive1.init(3, -10.0f, 30.0f, 0.0f, "Channel1Drive", 4);
  punch.init(4, -12.0f, 12.0f, -10.0f, "Channel1Punch", 4);
  level1.init(5, -20.0f, 10.0f, 0.0f, "Channel1Level", 4);
  drive2.init(6, 0.0f, 60.0f, 20.0f, "Channel2Drive", 4);
  growl.init(7, -12.0f, 12.0f, 0.0f, "Channel2Growl", 4);
  level2.init(8, -60.0f, 0.0f, 0.0f, "Channel2Level", 4);
  eqLow.init(9, -18.0f, 18.0f, 0.0f, "EqLow", 4);
  eqHigh.init(10, -18.0f, 18.0f, 0.0f, "EqHigh", 4);
  add_parameters(*this,
                 {&onOff, &channel, &bite, &drive1, &punch, &level1, &drive2, &growl, &level2, &eqLow, &eqHigh});
}

void GuitarAmplifierModule::parameterChanged(int id, int mode) {
  const bool immediate = mode != 2;
  switch (id) {
  case 65535:
  case 1:
    // The channel parameter already holds its new value here, so reset acts on the channel about
    // to run.
    reset();
    break;
  case 3: aim(drive1Gain, decibelGain(keepInRange(drive1, -10, 30)), immediate); break;
  case 5: aim(level1Gain, decibelGain(keepInRange(level1, -20, 10)), immediate); break;
  case 6: aim(drive2Gain, decibelGain(keepInRange(drive2, 0, 60)), immediate); break;
  case 8: aim(level2Gain, decibelGain(keepInRange(level2, -60, 0)), immediate); break;
  case 4:
    guitar_design::peak(punchPeak, 700.0f, 0.7072136f,
                     static_cast<float>(keepInRange(punch, -12, 12)), immediate);
    break;
  case 7: {
    // Positive growl lifts both shelves, but negative growl cuts just the lows: at -6 dB the low
    // shelf gets 0.501 while the high shelf is held at 1.
    const float g = decibelGain(keepInRange(growl, -12, 12));
    guitar_design::lowShelf(growlLowShelf, 125.0f, g, immediate);
    guitar_design::highShelf(growlHighShelf, 3200.0f, g > 1.0f ? g : 1.0f, immediate);
    break;
  }
  case 9:
    guitar_design::lowShelf(eqLowShelf, 125.0f, decibelGain(keepInRange(eqLow, -18, 18)), immediate);
    break;
  case 10:
    guitar_design::highShelf(eqHighShelf, 3200.0f, decibelGain(keepInRange(eqHigh, -18, 18)),
                          immediate);
    break;
  // The bite switch needs no action here, because runChannel1 reads it at the start of each run.
  default:
    break;
  }
}

// Ends pending glides for the selected channel's tone filters and gains and for the shared
// equaliser, so that a newly selected channel does not begin by sliding from old settings.
void GuitarAmplifierModule::reset() {
  if (parameter_trunc_int(channel.value()) == 0) {
    for (SmoothedBiquad* s : {&biteHighpass, &biteOnePole, &biteShelf, &punchPeak})
      s->jump();
    drive1Gain.snap();
    level1Gain.snap();
  } else {
    for (SmoothedBiquad* s : {&ch2InputHighpass, &growlLowShelf, &growlHighShelf, &ch2BassPeak})
      s->jump();
    drive2Gain.snap();
    level2Gain.snap();
  }
  eqLowShelf.jump();
  eqHighShelf.jump();
}

void GuitarAmplifierModule::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  if (parameter_trunc_int(onOff.value()) == 0) {
    if (in != out && frames > 0)
      std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
    return;
  }
  const bool second = parameter_trunc_int(channel.value()) != 0;
  // Longer blocks than the work buffers run in pieces; every step is per
  // sample or carries its history, so the pieces give what one block would.
  for (int done = 0; done < frames; done += kWork) {
    // A block of 2500 frames runs as 1024, 1024 and 452.
    const int n = frames - done < kWork ? frames - done : kWork;
    if (second)
      runChannel2(in + done, out + done, n);
    else
      runChannel1(in + done, out + done, n);
  }
}

// The input is read completely before out is written, so both may be the same buffer. The 1e-22
// added to the input is inaudible but far above the denormal range, where decaying filter memories
// would make arithmetic slow.
void GuitarAmplifierModule::runChannel1(const float* in, float* out, int n) {
  const bool withBite = parameter_trunc_int(bite.value()) > 0;
  for (int i = 0; i < n; ++i) {
    // A non-finite sample kept in a filter would sound for good.
    float x = finite_or_zero(in[i]) + 1e-22f;
    if (withBite)
      x = biteShelf.filterFirstOrder(biteOnePole.filterFirstOrder(biteHighpass.filter(x)));
    const float p = punchPeak.filter(x);
    // The bias is added after the drive gain, so the shaper's operating point stays put when the
    // drive changes. The 20 Hz high-pass behind the shaper removes the resulting DC.
    w1_[i] = p * drive1Gain.value + kBias;
    drive1Gain.step();
  }
  stage1Shaper.process(w1_, w2_, n);
  for (int i = 0; i < n; ++i) {
    // The DC has to go before the level gain, otherwise the level would scale it and shift the
    // fixed bias of the final stage.
    w1_[i] = stage1DcBlock.filterFirstOrder(w2_[i]) * level1Gain.value + kBias;
    level1Gain.step();
  }
  powerShaper.process(w1_, w2_, n);
  for (int i = 0; i < n; ++i)
    out[i] = eqHighShelf.filterFirstOrder(
        eqLowShelf.filterFirstOrder(powerDcBlock.filterFirstOrder(w2_[i])));
}

// Differs from channel 1 in order: the equaliser comes before the final shaper, so its boosts also
// drive that stage harder, and the DC block comes last. The fixed factor 0.316228 is -10 dB.
void GuitarAmplifierModule::runChannel2(const float* in, float* out, int n) {
  for (int i = 0; i < n; ++i)
    w1_[i] = ch2InputHighpass.filter(finite_or_zero(in[i])) * 0.316228f + kBias;
  ch2PreShaper.process(w1_, w2_, n);
  // At the default drive of 20 dB the factor is 10 x 10 = 100, or 40 dB. No bias is added, so the
  // clipper works around zero.
  for (int i = 0; i < n; ++i) {
    // 20 dB more than the drive: the clipper sees 20 to 80 dB of gain.
    w1_[i] = 10.0f * drive2Gain.value * ch2DcBlock.filterFirstOrder(w2_[i]);
    drive2Gain.step();
  }
  ch2Clipper.process(w1_, w2_, n);
  for (int i = 0; i < n; ++i) {
    // Being behind the clipper, the level leaves the amount of clipping alone and sets how hard
    // the final stage is driven.
    const float v = w2_[i] * level2Gain.value;
    level2Gain.step();
    const float shaped = ch2BassPeak.filter(
        growlHighShelf.filterFirstOrder(growlLowShelf.filterFirstOrder(v)));
    w1_[i] = eqHighShelf.filterFirstOrder(eqLowShelf.filterFirstOrder(shaped)) + kBias;
  }
  powerShaper.process(w1_, w2_, n);
  for (int i = 0; i < n; ++i)
    out[i] = powerDcBlock.filterFirstOrder(w2_[i]);
}
