// "guitar_spring_reverb": the reverberation of three springs. Each spring
// (SpringUnit) is a pair of delay lines carrying a wave out to the far end
// and back: the input end reflects the returning wave inverted, the far end
// passes it through a dispersion all-pass and a lossy low-pass, and one
// scattering junction along the way sends part of each wave back early. The
// springs are fed in parallel with the high-passed input; their mean is
// mixed with the dry input at constant power.
//
// The twelve rings (768 KiB) live inside the object, so the module is created
// on the heap with its record and never allocates afterwards.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/ring_positions.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"

struct SpringUnit {
  static constexpr int kSize = 16384; // a power of two: positions wrap with the mask
  static constexpr int kMask = kSize - 1;

  float outgoing[kSize]; // input end -> far end
  float back[kSize];     // far end -> input end (the return line)
  float dispIn[kSize];   // the all-pass's input history
  float dispOut[kSize];  // and its output history
  int outWrite = 0, outRead = 0;
  int backWrite = 0, backRead = 0;
  int dispInWrite = 0, dispOutWrite = 0;
  int D = 0;             // spring delay, samples (2 .. 16383)
  int T = 0;             // junction position from the input end, samples
  float tapFraction = 0.0f, delaySeconds = 0.0f, lowpassHz = 0.0f, impedanceRatio = 0.0f;
  float k = 0.0f;        // junction coefficient (ratio - 1) / (ratio + 1)
  float F = 0.0f;        // loss gain at the far end
  float g = 0.0f;        // all-pass gain
  int M = 0;             // all-pass delay, samples
  float c0 = 0.0f, c1 = 0.0f, d = 0.0f; // far-end one-pole low-pass
  float lowpassMemory = 0.0f;
  float rate = 44100.0f, inverseRate = 1.0f / 44100.0f;

  // Stores the rate, clears the lines and sets the default tuning (0.03 s,
  // tap fraction 0.5, F 0.99, ratio 1, low-pass 1000 Hz, g 0, M 0) with the
  // read positions at 1 and the write positions at D.
  void init(unsigned sampleRate);
  // D = trunc(seconds x rate), held within 2 .. 16383; both lines then delay by D - 1 samples; T
  // follows D. Clears the lines.
  void setDelay(float seconds);
  // T = trunc(fraction x D). Clears the lines.
  void setTapFraction(float fraction);
  void setImpedanceRatio(float ratio);
  void setLowpass(float hz);
  void clear();

  // One sample of the spring fed u; answers the wave leaving the all-pass at
  // the far end.
  float step(float u) {
    outgoing[outWrite] = u - back[backRead];
    const float a = outgoing[outRead];
    const float v = dispIn[(dispInWrite - M) & kMask] - g * a + g * dispOut[(dispOutWrite - M) & kMask];
    dispIn[dispInWrite] = a;
    dispOut[dispOutWrite] = v;
    outgoing[outRead] = v;
    const float w = F * (c0 * v + c1 * outgoing[(outRead - 1) & kMask]) - d * lowpassMemory;
    back[backWrite] = w;
    const int p = (outWrite - T) & kMask;
    const int q = (backRead + T - 1) & kMask;
    const float r = k * (outgoing[p] - back[q]);
    outgoing[p] = outgoing[p] + r;
    back[q] = back[q] + r;
    lowpassMemory = back[backWrite];
    step_ring_positions(kMask, outWrite, outRead, backWrite, backRead, dispInWrite, dispOutWrite);
    return v;
  }
};

class GuitarSpringReverbModule : public StandardModule {
public:
  static constexpr const char* typeId = "guitar_spring_reverb";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kUnits = 3;
  static constexpr int kChunk = 256; // frames the springs run at a time

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  // Empties the springs, lands the mix glides and the input filter's ramps
  // and clears its memory; ring positions and low-pass memories stay.
  void reset() override;

  EnumParameter onOff;           // 65535 "on_off"
  ConstantPowerMixParameter mix; // 1 "mix", 0..0.5: gainA dry, gainB wet
  SmoothedBiquad inputHighpass;  // first order, about 196 Hz
  SpringUnit units[kUnits];

private:
  float highpassed_[kChunk];
  float springSum_[kChunk];
};
