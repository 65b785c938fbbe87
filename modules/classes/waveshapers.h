// Asymmetric waveshapers: the distortion stages of the guitar amplifier and
// distortion modules.
//
// Three transfer curves (Asym1, Asym2, Asym3) run either at the sample rate
// (Oversampler1x) or at four times the sample rate through one of three
// oversampling filter sets (Oversampler4x, BetterOversampler4x,
// QuastelOversampler4x). The owner picks a shaper at run time through the
// abstract Waveshaper, sets the curve's fields and calls process once per
// block. Every stored value (histories, phases, delay line, outputs) is single
// precision, and the sums run in the order of their tables, so results are
// reproducible to the bit.
#pragma once

#include <cstring>

// A shaper chosen at run time. The virtual destructor lets an owner replace
// its shaper through this interface when the curve or the oversampling
// option changes.
class Waveshaper {
public:
  virtual ~Waveshaper() = default;
  // out[i] := shaped in[i] for i in 0..count-1; in and out are equal or apart.
  virtual void process(const float* in, float* out, int count) = 0;
  // Clears the filters' memory.
  virtual void reset() = 0;
};

// ----------------------------------------------------------------- oversamplers

// The curve at the sample rate: nothing to filter, nothing to clear.
struct Oversampler1x {
  static constexpr int kFactor = 1;

  void clear() {}

  template <class Curve> void run(const float* in, float* out, int count, const Curve& curve) {
    for (int i = 0; i < count; ++i)
      out[i] = curve(in[i]);
  }
};

// The shared 4x engine. Each input sample is interpolated into four phases
// by a polyphase FIR over the input and its last six values, each phase goes
// through the curve, and one output is decimated by an FIR over the four new
// phases and the delay line of earlier shaped values.
//
// Tables: P the 4 x 7 phase weights (u0 the oldest phase in time, u3 the
// newest; coefficients of x0, the new input, .. x6), D the decimation weights
// of d[0] = u3, d[1] = u2, d[2] = u1, d[3] = u0, then the delay line newest
// first. Taps is the length of D; the delay line holds Taps - 4 values.
template <class Tables> struct PolyphaseOversampler4x {
  static constexpr int kFactor = 4;
  static constexpr int kTaps = Tables::kTaps;
  static constexpr int kDelay = kTaps - 4;

  float inputHistory[6] = {}; // x1 .. x6, newest first
  float phases[4] = {};       // u0 .. u3 of the present step
  // line[0..3] = u3, u2, u1, u0 of the present step, line[4..] the delay line
  // newest first: one shift of the whole line by four after each output
  // turns the present phases into the newest delayed values.
  float line[kTaps] = {};

  void clear() {
    std::memset(inputHistory, 0, sizeof inputHistory);
    std::memset(phases, 0, sizeof phases);
    std::memset(line, 0, sizeof line);
  }

  // The delay line (newest first), for inspection.
  const float* delayLine() const { return line + 4; }

  template <class Curve> void run(const float* in, float* out, int count, const Curve& curve) {
    const float(&P)[4][7] = Tables::kPhase;
    const float(&D)[kTaps] = Tables::kDecimation;
    for (int i = 0; i < count; ++i) {
      const float x0 = Tables::kInputScale * in[i];
      const float* h = inputHistory;
      for (int p = 0; p < 4; ++p) {
        const float* c = P[p];
        float u = c[0] * x0;
        u += c[1] * h[0];
        u += c[2] * h[1];
        u += c[3] * h[2];
        u += c[4] * h[3];
        u += c[5] * h[4];
        u += c[6] * h[5];
        phases[p] = u;
      }
      std::memmove(inputHistory + 1, inputHistory, 5 * sizeof(float));
      inputHistory[0] = x0;
      for (int p = 0; p < 4; ++p)
        phases[p] = curve(phases[p]);
      line[0] = phases[3];
      line[1] = phases[2];
      line[2] = phases[1];
      line[3] = phases[0];
      float y = D[0] * line[0];
      for (int j = 1; j < kTaps; ++j)
        y += D[j] * line[j];
      std::memmove(line + 4, line, kDelay * sizeof(float));
      out[i] = y;
    }
  }
};

// Plain input; a symmetric 27-tap decimator (sum 1).
struct Oversampler4xTables {
  static constexpr float kInputScale = 1.0f;
  static constexpr int kTaps = 27;
  static constexpr float kPhase[4][7] = {
      {-0.00401086593f, -0.0425222665f, 0.153796837f, 0.541065753f, 0.374457359f, 0.0019984676f,
       -0.0250208471f},
      {-0.0126188844f, -0.0321032479f, 0.261976004f, 0.565191031f, 0.261976004f, -0.0321032479f,
       -0.0126188844f},
      {-0.0250208471f, 0.0019984676f, 0.374457359f, 0.541065753f, 0.153796837f, -0.0425222665f,
       -0.00401086593f},
      {-0.0372866839f, 0.0643856078f, 0.473287404f, 0.473287404f, 0.0643856078f, -0.0372866839f,
       0.0f}};
  static constexpr float kDecimation[kTaps] = {
      -0.00100271648f, -0.00315472111f, -0.00625521177f, -0.00932167098f, -0.0106305666f,
      -0.00802581199f, 0.000499616901f, 0.016096402f,    0.0384492092f,   0.0654940009f,
      0.0936143398f,   0.118321851f,    0.135266438f,    0.141297758f,    0.135266438f,
      0.118321851f,    0.0936143398f,   0.0654940009f,   0.0384492092f,   0.016096402f,
      0.000499616901f, -0.00802581199f, -0.0106305666f,  -0.00932167098f, -0.00625521177f,
      -0.00315472111f, -0.00100271648f};
};

// Input scaled by 4; an asymmetric 27-tap decimator (sum 1.0000).
struct BetterOversampler4xTables {
  static constexpr float kInputScale = 4.0f;
  static constexpr int kTaps = 27;
  static constexpr float kPhase[4][7] = {
      {0.022451289f, -0.0200426187f, 0.0f, 0.180383578f, 0.0972889215f, -0.0416952521f,
       0.0163985062f},
      {0.0243222304f, -0.0364833437f, 0.0450958945f, 0.19282271f, 0.0450958945f, -0.0364833437f,
       0.0243222304f},
      {0.0163985062f, -0.0416952521f, 0.0972889215f, 0.180383578f, 0.0f, -0.0200426187f,
       0.022451289f},
      {0.0f, -0.030063929f, 0.145933375f, 0.145933375f, -0.030063929f, 0.0f, 0.0f}};
  static constexpr float kDecimation[kTaps] = {
      0.00353517616f,  -0.00422739005f, -0.0138565535f, -0.0228785258f, -0.0280946847f,
      -0.0262903031f,  -0.0150919203f,  0.00625065248f, 0.0363885686f,  0.0718731284f,
      0.107680306f,    0.138168782f,    0.158254132f,   0.16512008f,    0.15767172f,
      0.136645868f,    0.105701678f,    0.0700199679f,  0.0351770185f,  0.00599463517f,
      -0.0143549675f,  -0.0247923825f,  -0.026255345f,  -0.0211763401f, -0.0126942219f,
      -0.00382977421f, 0.015060694f};
};

// Input scaled by 4; a symmetric 28-tap decimator (sum 1.0196).
struct QuastelOversampler4xTables {
  static constexpr float kInputScale = 4.0f;
  static constexpr int kTaps = 28;
  static constexpr float kPhase[4][7] = {
      {0.00471453415f, -0.0135719655f, 0.00147630076f, 0.156803399f, 0.120592609f, -0.0185667947f,
       -0.00443312107f},
      {0.00497190235f, -0.0221126731f, 0.0346399359f, 0.177315414f, 0.0768419355f, -0.0253808983f,
       0.002126985f},
      {0.002126985f, -0.0253808983f, 0.0768419355f, 0.177315414f, 0.0346399359f, -0.0221126731f,
       0.00497190235f},
      {-0.00443312107f, -0.0185667947f, 0.120592609f, 0.156803399f, 0.00147630076f,
       -0.0135719655f, 0.00471453415f}};
  static constexpr float kDecimation[kTaps] = {
      0.017751541f,    0.00961079542f,  0.00597922364f,  -0.00258299266f, -0.0144775333f,
      -0.0257834438f,  -0.0310216304f,  -0.0247714557f,  -0.00367040327f, 0.0319166034f,
      0.0772521496f,   0.123992056f,    0.162251726f,    0.183365047f,    0.183365047f,
      0.162251726f,    0.123992056f,    0.0772521496f,   0.0319166034f,   -0.00367040327f,
      -0.0247714557f,  -0.0310216304f,  -0.0257834438f,  -0.0144775333f,  -0.00258299266f,
      0.00597922364f,  0.00961079542f,  0.017751541f};
};

struct Oversampler4x : PolyphaseOversampler4x<Oversampler4xTables> {};
struct BetterOversampler4x : PolyphaseOversampler4x<BetterOversampler4xTables> {};
struct QuastelOversampler4x : PolyphaseOversampler4x<QuastelOversampler4xTables> {};

// ----------------------------------------------------------------------- curves

// u^n by repeated multiplication (n >= 1).
inline float waveshaper_power(float u, int n) {
  float p = u;
  for (int k = 1; k < n; ++k)
    p *= u;
  return p;
}

// A linear middle between the knees with cubic-law soft limits on both sides:
// continuous with slope 1 at the knees, approaching the limits. The owner
// keeps lowLimit < lowKnee <= highKnee < highLimit.
struct Asym1Curve {
  float lowKnee = 0.0f, highKnee = 0.0f, lowLimit = 0.0f, highLimit = 0.0f;

  float operator()(float x) const {
    if (x < lowKnee) {
      const float f = (x - lowKnee) / (3.0f * (lowKnee - lowLimit)) - 1.0f;
      return lowLimit + (lowLimit - lowKnee) / (f * f * f);
    }
    if (x > highKnee) {
      const float g = (x - highKnee) / (3.0f * (highLimit - highKnee)) + 1.0f;
      return highLimit + (highKnee - highLimit) / (g * g * g);
    }
    return x;
  }
};

// Asym1 with free orders on both sides (orders 3 and 3 give Asym1). The owner
// keeps both orders at least 1.
struct Asym2Curve {
  float lowKnee = 0.0f, highKnee = 0.0f, lowLimit = 0.0f, highLimit = 0.0f;
  int lowOrder = 1, highOrder = 1;

  float operator()(float x) const {
    if (x < lowKnee) {
      const float u = 1.0f + (lowKnee - x) / (static_cast<float>(lowOrder) * (lowKnee - lowLimit));
      return lowLimit + (lowKnee - lowLimit) / waveshaper_power(u, lowOrder);
    }
    if (x > highKnee) {
      const float g =
          1.0f + (x - highKnee) / (static_cast<float>(highOrder) * (highLimit - highKnee));
      return highLimit - (highLimit - highKnee) / waveshaper_power(g, highOrder);
    }
    return x;
  }
};

// A polynomial clipper on [-1, 1]: slope 1 at 0, slope 0 at +-1, flat beyond.
struct Asym3Curve {
  int lowOrder = 1, highOrder = 1;

  float operator()(float x) const {
    if (x > 1.0f)
      return static_cast<float>(highOrder) / static_cast<float>(highOrder + 1);
    if (x > 0.0f)
      return x - waveshaper_power(x, highOrder + 1) / static_cast<float>(highOrder + 1);
    if (x < -1.0f)
      return -static_cast<float>(lowOrder) / static_cast<float>(lowOrder + 1);
    return x + waveshaper_power(-x, lowOrder + 1) / static_cast<float>(lowOrder + 1);
  }
};

// ---------------------------------------------------------------------- shapers

// One curve at one rate. Factor repeats the oversampler's rate (1 or 4), as
// the shapers are named (Asym1Waveshaper<Oversampler4x, 4>).
template <class Oversampler, int Factor, class Curve>
class CurveWaveshaper : public Waveshaper, public Oversampler, public Curve {
  static_assert(Oversampler::kFactor == Factor, "the factor is the oversampler's rate");

public:
  void process(const float* in, float* out, int count) override {
    Oversampler::run(in, out, count, static_cast<const Curve&>(*this));
  }
  void reset() override { Oversampler::clear(); }
};

template <class Oversampler, int Factor>
class Asym1Waveshaper : public CurveWaveshaper<Oversampler, Factor, Asym1Curve> {};
template <class Oversampler, int Factor>
class Asym2Waveshaper : public CurveWaveshaper<Oversampler, Factor, Asym2Curve> {};
template <class Oversampler, int Factor>
class Asym3Waveshaper : public CurveWaveshaper<Oversampler, Factor, Asym3Curve> {};

// The instances built once in waveshapers.cpp: every curve at every
// oversampling; KVF_WAVESHAPER_INSTANCES(extern template) declares them.
#define KVF_WAVESHAPER_CURVE_INSTANCES(prefix, Shaper)      \
  prefix class Shaper<Oversampler1x, 1>;                  \
  prefix class Shaper<Oversampler4x, 4>;                  \
  prefix class Shaper<BetterOversampler4x, 4>;            \
  prefix class Shaper<QuastelOversampler4x, 4>;
#define KVF_WAVESHAPER_INSTANCES(prefix)                      \
  KVF_WAVESHAPER_CURVE_INSTANCES(prefix, Asym1Waveshaper)     \
  KVF_WAVESHAPER_CURVE_INSTANCES(prefix, Asym2Waveshaper)     \
  KVF_WAVESHAPER_CURVE_INSTANCES(prefix, Asym3Waveshaper)

KVF_WAVESHAPER_INSTANCES(extern template)
