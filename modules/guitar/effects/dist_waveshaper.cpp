/*
 * Distorts audio through a selectable curve and draws that curve as text. init builds a table of
 * shapers with a row for each shape and a column for each oversampling mode plus one for drawing.
 * process splits a block into pieces, and processChunk sends each through pre gain, bias, the
 * chosen shaper, DC blocker and post gain. parameterChanged pulls values into range and redraws
 * when shape or bias moves. The tone variant runs the same chain, then adds a shelf filter and a
 * dry/wet mix.
 */
#include "modules/guitar/effects/dist_waveshaper.h"

#include <cmath>
#include <cstring>

#include "modules/classes/parameter_registration.h"
#include "modules/guitar/effects/section_designs.h"
#include "platform/locale_numbers.h"

namespace {

constexpr float kPi = 3.14159265f;

// tan(pi f / rate) with the design frequency held at or below 0.45 of the
// rate (w = 2 pi f / rate at most 0.9 pi), so that a shelf stays stable at
// any creation rate; unchanged at the usual rates.
float prewarp(float freq, float rate) {
  float a = kPi * freq / rate;
  // The negated test also catches NaN. At a rate of 4000, 3000 Hz would give 0.75 pi, where the
  // tangent is negative; held at 0.45 pi it is about 6.3.
  if (!(a <= 0.45f * kPi))
    a = 0.45f * kPi;
  return std::tan(a);
}

using guitar_design::itemIndex;
using guitar_design::keepInRange;

// A smoothed value kept in its range, target and glide alike.
template <class D> void keepInRange(SmoothParameter_T<D>& p, float min, float max) {
  t_smooth_var& s = p.policy.smooth;
  // A running glide is left alone while everything is in range. Otherwise jump ends it at the
  // nearest bound, or at the target itself when only the value or the increment has gone bad.
  const bool inside = s.target >= min && s.target <= max && s.value >= min && s.value <= max &&
                      std::isfinite(s.increment);
  if (!inside)
    s.jump(s.target > max ? max : (s.target >= min ? s.target : min)); // NaN: min
}

// Appends a number in the default text-stream form (six significant digits).
void appendNumber(std::string& text, float v) {
  char buffer[32];
  if (kvf_format_float(buffer, sizeof buffer, static_cast<double>(v), 6) > 0)
    text += buffer;
}

// With the second-order terms at zero the biquad is a first-order filter, as filterFirstOrder
// expects. The glide flag is passed on inverted.
void setFirstOrder(SmoothedBiquad& s, float b0, float b1, float a0, float a1, bool glide) {
  s.setCoefficients(b0, b1, 0.0f, a0, a1, 0.0f, !glide);
}

} // namespace

void IdentityWaveshaper::process(const float* in, float* out, int count) {
  if (in != out && count > 0)
    std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
}

// ---------------------------------------------------------------- DistWaveshaperModule

namespace {

// The five shapers of one row (1x, 4x, 4x new, 4x Quastel, drawing) over one
// curve.
template <template <class, int> class Shaper, class Curve>
void makeRow(std::unique_ptr<Waveshaper> (&row)[DistWaveshaperModule::kColumns], const Curve& c) {
  auto make = [&c](auto* shaper) {
    static_cast<Curve&>(*shaper) = c;
    return std::unique_ptr<Waveshaper>(shaper);
  };
  row[0] = make(new Shaper<Oversampler1x, 1>());
  row[1] = make(new Shaper<Oversampler4x, 4>());
  row[2] = make(new Shaper<BetterOversampler4x, 4>());
  row[3] = make(new Shaper<QuastelOversampler4x, 4>());
  // A separate 1x object, so drawing does not push samples through the one in column 0.
  row[4] = make(new Shaper<Oversampler1x, 1>());
}

} // namespace

// The arguments pair lo with L and hi with H, but the braces take lo, hi, L, H; all are floats, so
// a swap would compile unnoticed.
void DistWaveshaperModule::setAsym1Shape(int row, float lo, float L, float hi, float H) {
  makeRow<Asym1Waveshaper>(shapers[row], Asym1Curve{lo, hi, L, H});
}

void DistWaveshaperModule::setAsym2Shape(int row, float lo, float L, int nLo, float hi, float H,
                                         int nHi) {
  makeRow<Asym2Waveshaper>(shapers[row], Asym2Curve{lo, hi, L, H, nLo, nHi});
}

void DistWaveshaperModule::setAsym3Shape(int row, int nLo, int nHi) {
  makeRow<Asym3Waveshaper>(shapers[row], Asym3Curve{nLo, nHi});
}

void DistWaveshaperModule::init(std::istream&) {
  const float rate = static_cast<float>(sampleRate);
  dcBlocker.prepare(rate, 30);
  dcBlocker.setOnePoleHighpass(20.0f, true);

  // Row numbers must follow the order of the names in shape.init below, and columns that of
  // oversampling.init, since the chosen item is the index.
  for (int c = 0; c < kColumns; ++c)
    shapers[0][c].reset(new IdentityWaveshaper());
  setAsym1Shape(1, -0.5f, -1.0f, 0.35f, 0.97f);   // American
  setAsym1Shape(2, -0.4f, -0.85f, 0.8f, 1.0f);    // British
  setAsym2Shape(3, -0.8f, -1.03f, 1, 0.8f, 0.96f, 5); // Solid State
  setAsym1Shape(4, -0.15f, -1.0f, 0.15f, 1.0f);   // Metal
  setAsym2Shape(5, -0.9f, -1.0f, 1, 0.55f, 1.0f, 5);  // KVF Custom
  setAsym1Shape(6, -0.01f, -0.2f, 0.4f, 1.0f);    // Destroyer
  setAsym3Shape(7, 7, 1);                         // Quastel Tube

  // A hundredth of a second in samples: 480 at 48000 Hz.
  const int glide = static_cast<int>(sampleRate / 100);
  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  shape.init(1, 0, "shape", "Nothing", "American", "British", "Solid State", "Metal", "KVF Custom",
             "Destroyer", "Quastel Tube", nullptr);
  oversampling.init(2, 0, "oversampling", "1x", "4x", "4x new", "4x Quastel", nullptr);
  preGain.init(3, 0.5f, 4096.0f, 1.0f, glide, "pre_gain", 11);
  postGain.init(4, 0.01f, 10.0f, 1.0f, glide, "post_gain", 11);
  bias.init(5, -0.1f, 0.1f, 0.0f, "bias", 22);
  curve.init(6, kCurveTextCapacity, "", "");
  add_parameters(*this, {&onOff, &shape, &oversampling, &preGain, &postGain, &bias});
  addParameter(&curve, 21);
}

// The bias is brought into range before the drawing reads it. The gains do not redraw, because the
// text shows the shaper alone.
void DistWaveshaperModule::parameterChanged(int id, int) {
  switch (id) {
  case 3: keepInRange(preGain, 0.5f, 4096.0f); break;
  case 4: keepInRange(postGain, 0.01f, 10.0f); break;
  case 5:
    keepInRange(bias, -0.1f, 0.1f);
    buildCurveText();
    break;
  case 1: buildCurveText(); break;
  default: break;
  }
}

void DistWaveshaperModule::buildCurveText() {
  Waveshaper* drawing = shaper(itemIndex(shape, kShapes), kDrawing);
  float x[kCurvePoints], y[kCurvePoints];
  // This fills 101 points from -4 to 4 in steps of 0.08; kCurvePoints must agree with it.
  for (int k = -50; k <= 50; ++k)
    x[k + 50] = 0.08f * static_cast<float>(k);
  drawing->process(x, y, kCurvePoints);
  const float b = bias.value();
  float yb = 0.0f;
  drawing->process(&b, &yb, 1);

  std::string& t = curve.text; // its reserved room holds every text
  t.clear();
  // The first two pairs of m and l cross at the working point: one runs from x = -4 to 4 at height
  // yb, the other from y = 2 to -2 at x = b. The curve's own points follow.
  t += "a -4 2 4 -2 m -4 ";
  appendNumber(t, yb);
  t += " l 4 ";
  appendNumber(t, yb);
  t += " m ";
  appendNumber(t, b);
  t += " 2 l ";
  appendNumber(t, b);
  t += " -2 m ";
  appendNumber(t, x[0]);
  t += ' ';
  appendNumber(t, y[0]);
  t += ' ';
  for (int k = 1; k < kCurvePoints; ++k) {
    t += "l ";
    appendNumber(t, x[k]);
    t += ' ';
    appendNumber(t, y[k]);
    t += ' ';
  }
  t += " e";
  notifyParameter(&curve);
}

void DistWaveshaperModule::reset() {
  preGain.snap();
  postGain.snap();
  dcBlocker.jump();
  // All shapers are reset, not just the chosen one, so a later switch does not bring back old
  // samples.
  for (auto& row : shapers)
    for (auto& s : row)
      s->reset();
}

void DistWaveshaperModule::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  // Longer blocks than the scratch holds run in pieces; every step is per
  // sample, so the pieces give what one block would.
  for (int done = 0; done < frames; done += kChunk) {
    // The last piece takes the remainder. kChunk must not exceed kScratch, the size of the buffer
    // in processChunk.
    const int n = frames - done < kChunk ? frames - done : kChunk;
    processChunk(in + done, out + done, n);
  }
}

void DistWaveshaperModule::processChunk(const float* in, float* out, int frames) {
  if (onOff.value() < 0.5f) {
    if (in != out)
      std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
    return;
  }
  const float b = bias.value();
  float s[kScratch];
  for (int i = 0; i < frames; ++i) {
    // The bias shifts the signal along the curve but also adds a constant offset, which the DC
    // blocker takes out before the post gain. Each gain steps once per sample, so a glide lasts
    // equally long at any block size.
    s[i] = preGain.currentValue() * in[i] + b;
    preGain.step();
  }
  shaper(itemIndex(shape, kShapes), itemIndex(oversampling, 4))->process(s, out, frames);
  for (int i = 0; i < frames; ++i) {
    const float y = dcBlocker.filterFirstOrder(out[i]);
    out[i] = postGain.currentValue() * y;
    postGain.step();
  }
  dcBlocker.keepFinite();
}

// -------------------------------------------------------- DistWaveshaperWithToneModule

void DistWaveshaperWithToneModule::init(std::istream& line) {
  DistWaveshaperModule::init(line);
  const float rate = static_cast<float>(sampleRate);
  lowShelf.prepare(rate, 30);
  highShelf.prepare(rate, 30);
  // The range is 10 dB either way, as 20 log10(3.16228) = 10.
  tone.init(100, 0.316228f, 3.16228f, 1.0f, "tone", 2);
  mix.init(101, 0.0f, 1.0f, 1.0f, static_cast<int>(rate * 0.01f), "mix", 1);
  addParameter(&tone, 0);
  addParameter(&mix, 0);
}

void DistWaveshaperWithToneModule::parameterChanged(int id, int mode) {
  DistWaveshaperModule::parameterChanged(id, mode);
  if (id == 100) {
    // The range check must come first: designTone divides by the value and takes its root.
    keepInRange(tone, 0.316228f, 3.16228f);
    designTone(mode == 2);
  } else if (id == 101) {
    keepInRange(mix, 0.0f, 1.0f);
  }
}

void DistWaveshaperWithToneModule::designTone(bool glide) {
  const float t = tone.value();
  const float rate = static_cast<float>(sampleRate);
  // Low shelf: 1/t at DC, 1 at high frequencies, around 200 Hz.
  const float s = std::sqrt(1.0f / t);
  const float kl = prewarp(200.0f, rate);
  // At DC the coefficient sums give 2 s kl over 2 kl / s, which is s * s = 1/t; at half the rate
  // the differences give 2 / 2 = 1. A tone of 2 thus halves the lows, and at 1 numerator and
  // denominator are equal and the shelf is flat.
  setFirstOrder(lowShelf, 1.0f + s * kl, s * kl - 1.0f, 1.0f + kl / s, kl / s - 1.0f, glide);
  // High shelf: 1 at DC, t at high frequencies, around 3 kHz.
  const float u = std::sqrt(t);
  const float kh = prewarp(3000.0f, rate);
  setFirstOrder(highShelf, t + u * kh, u * kh - t, 1.0f + u * kh, u * kh - 1.0f, glide);
}

void DistWaveshaperWithToneModule::reset() {
  DistWaveshaperModule::reset();
  lowShelf.jump();
  highShelf.jump();
}

void DistWaveshaperWithToneModule::processChunk(const float* in, float* out, int frames) {
  DistWaveshaperModule::processChunk(in, out, frames); // switched off: a copy
  const float t = tone.value();
  // Both directions only cut: above 1 the lows drop, below 1 the highs, and at exactly 1 neither
  // filter runs.
  if (t > 1.0f) {
    for (int i = 0; i < frames; ++i)
      out[i] = lowShelf.filterFirstOrder(out[i]);
  } else if (t < 1.0f) {
    for (int i = 0; i < frames; ++i)
      out[i] = highShelf.filterFirstOrder(out[i]);
  }
  lowShelf.keepFinite();
  highShelf.keepFinite();
  t_smooth_var& m = mix.policy.smooth;
  // A fully wet mix needs no blend. The target is tested too, since a glide away from 1 starts
  // with the value still at 1.
  if (m.value == 1.0f && m.target == 1.0f)
    return;
  for (int i = 0; i < frames; ++i) {
    out[i] = (1.0f - m.value) * in[i] + m.value * out[i];
    m.step();
  }
}
