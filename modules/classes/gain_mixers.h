// Small signal modules that sum or scale signals: mixers of three and four
// inputs with smoothed gains, an offset-and-scale module, the stereo mixer of
// two resonator outputs with an exponential gain, and the signal scaled by a
// power of two taken from a second signal.
#pragma once

#include "modular/module_helpers.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/standard_module.h"

// N inputs summed with one smoothed gain each ("Gain1" .. "GainN", ids 1..N,
// gliding over 10 ms). With the gains at rest, runs of inputs that hold
// their values are mixed once (held_runs.h).
template <int N> class MixerWithGain : public StandardModule {
public:
  static constexpr int numInputs = N;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;
  // Its reset only lands ramps: a snap is the same.
  void snap() override { reset(); }

  DirectSmoothParameter gains[N];

private:
  HeldRunsMemo memo{};
  // in2 g2 + in1 g1 + in3 g3 (+ in4 g4), in extended precision.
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
