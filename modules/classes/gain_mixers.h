// Small signal modules that sum or scale signals: mixers of three and four
// inputs with smoothed gains, an offset-and-scale module, the stereo mixer of
// two resonator outputs with an exponential gain, and the signal scaled by a
// power of two taken from a second signal.
#pragma once

#include "modular/module_helpers.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/standard_module.h"

// The sum of N inputs' values x times their gains g, in the order and
// precision every gain mixer here adds them: x2 g2 + x1 g1 + x3 g3 (+ x4 g4
// ...), in extended precision, rounded once.
template <int N> inline float gain_mix(const float* x, const float* g) {
  static_assert(N >= 2, "a mix of two inputs or more");
  long double sum = static_cast<long double>(x[1]) * g[1] + static_cast<long double>(x[0]) * g[0];
  for (int k = 2; k < N; ++k)
    sum += static_cast<long double>(x[k]) * g[k];
  return static_cast<float>(sum);
}

// N inputs summed with one smoothed gain each ("Gain1" .. "GainN", ids 1..N,
// gliding over 10 ms). With the gains at rest, runs of inputs that hold
// their values are mixed once (held_runs.h).
template <int N> class MixerWithGain : public RampOnlyModule {
public:
  static constexpr int numInputs = N;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  DirectSmoothParameter gains[N];

private:
  HeldRunsMemo memo{};
  // Frame i of the inputs mixed by the gains' present values (gain_mix).
  float mix(const float* const* in, int i) const;
};

class MixerWithGain3 : public MixerWithGain<3> {
public:
  static constexpr const char* typeId = "mixer_with_gain_3";
};

class MixerWithGain4 : public MixerWithGain<4> {
public:
  static constexpr const char* typeId = "mixer_with_gain_4";
};

extern template class MixerWithGain<3>;
extern template class MixerWithGain<4>;

// "scaler_module": out = (in + offset) x scale, both read from the creation
// line after the block size; a run of the input that holds its value is
// scaled once (held_runs.h).
class ScalerModule : public StandardModule {
public:
  static constexpr const char* typeId = "scaler_module";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;

  float offset = 0.0f;
  float scale = 0.0f;

private:
  HeldRunsMemo memo{};
};

// Follows an exponent signal and its power of two, computing the power again
// only when the exponent changes.
struct ExponentGain {
  float exponent;
  float gain;

  void set(float x) {
    exponent = x;
    gain = fast_exp2_inline(x);
  }
  void follow(float x) {
    if (x != exponent)
      set(x);
  }
};

// "res_mixer": left = (in3 + in1) x g, right = (in4 + in2) x g, with
// g = 2^in5 by the fast_exp2 polynomial.
class ResMixerModule : public StandardModule {
public:
  static constexpr const char* typeId = "res_mixer";
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 2;

  void process(int frames) override;
};

// "res_2_input_mod": out = in1 x 2^in2 by the fast_exp2 polynomial.
class Res2InputModModule : public StandardModule {
public:
  static constexpr const char* typeId = "res_2_input_mod";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;

  void process(int frames) override;
};
