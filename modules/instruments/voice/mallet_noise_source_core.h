// Signal path of the mallet voice's noise exciter (module type
// mallet_noise_source): random noise events whose density, loudness and filter
// follow the voice's gate, pitch, velocity and LFO signals and a modulation
// envelope, shaped by an amplitude envelope and added to an audio input.
//
// The module class (mallet_noise_source.h) owns one core and forwards its
// callbacks; the core runs one run of frames of constant gate state per call.
//
// Inputs (1-based): 1 gate (on at 0.5 or above), 2 pitch, 3 velocity, 4 LFO,
// 5 audio passed through; output 1: input 5 x "MixVolume" plus the noise.
//
// "Click" above 0 adds one click to the noise at each strike: an impulse of
// that height, drawn against the force passed through (negative), at the
// gate's rising frame through the filter as the strike
// designs it (the single filter, whatever FilterType's bank), times the
// gain the strike finds (the velocity and LFO terms of the noise's gain,
// not its Volume, and "ClickPitchMod" octaves per unit of pitch), without
// the amplitude envelope. The click puts the same energy into each
// frequency of the band at every strike, where the noise's few dozen values
// put in as much as they happen to draw; against the stroke, it takes from
// the stroke's first peak rather than adding to it, where strikes at once
// (a chord) add their clicks as one. At 0 (the default) the module is the
// noise source as ever, to the bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "modular/parameters/parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/multi_segment_envelope.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/instruments/voice/mallet_noise_burst.h"

// Ids of the parameters (1 .. 39).
enum MalletNoiseParameterId {
  mns_on_off = 1,
  mns_volume,
  mns_volume_pitch_mod,
  mns_volume_vel_mod,
  mns_volume_lfo_mod,
  mns_density,
  mns_density_env_mod,
  mns_density_pitch_mod,
  mns_density_vel_mod,
  mns_density_lfo_mod,
  mns_filter_type,
  mns_filter_cutoff,
  mns_filter_q,
  mns_filter_width,
  mns_filter_env_mod,
  mns_filter_pitch_mod,
  mns_filter_vel_mod,
  mns_filter_lfo_mod,
  mns_mix_volume,
  mns_env_type,
  mns_delay,
  mns_attack,
  mns_hold,
  mns_decay,
  mns_sustain,
  mns_release,
  mns_dirac,
  mns_filter_bank_amp_1,  // .. mns_filter_bank_amp_1 + 9
  mns_click = mns_filter_bank_amp_1 + 10,
  mns_click_pitch_mod,
  mns_parameter_count = mns_click_pitch_mod
};

constexpr int kMalletNoiseBands = 10;

// The noise generator: multiplicative congruential, multiplier 279470273,
// modulus 2^32 - 5, on the 64-bit product. Since 2^32 = 5 modulo 2^32 - 5,
// the product's high word folds into its low word at five times its weight;
// the sum stays below twice the modulus, so one subtraction reduces it (the
// same remainder as a division, for every 32-bit state, in fewer steps of
// the draw-to-draw chain).
inline uint32_t mallet_noise_next(uint32_t state) {
  const uint64_t product = static_cast<uint64_t>(state) * 279470273u;
  uint64_t folded = (product >> 32) * 5u + (product & 0xFFFFFFFFu);
  if (folded >= 4294967291u)
    folded -= 4294967291u;
  return static_cast<uint32_t>(folded);
}

// The state `draws` draws later (0 .. 512), in one multiplication by the
// multiplier's power: the same state as that many mallet_noise_next calls.
uint32_t mallet_noise_skip(uint32_t state, int draws);
// The state one draw earlier, for a state the generator gave (below the
// modulus): mallet_noise_next(mallet_noise_back(s)) == s.
uint32_t mallet_noise_back(uint32_t state);

// The inputs of a pure computation the last time it ran, compared to the
// bit: equal inputs give equal results, so the computation can be skipped.
template <int N>
struct MalletNoiseMemo {
  float key[N];
  bool valid = false;
  // One value at a time, each loaded as it was stored (the inputs are
  // written just before: wider loads of them would wait for the stores).
  bool same(const float (&k)[N]) const {
    if (!valid)
      return false;
    for (int i = 0; i < N; ++i) {
      uint32_t a, b;
      std::memcpy(&a, &key[i], sizeof a);
      std::memcpy(&b, &k[i], sizeof b);
      if (a != b)
        return false;
    }
    return true;
  }
  void store(const float (&k)[N]) {
    std::memcpy(key, k, sizeof key);
    valid = true;
  }
};

class MalletNoiseSourceCore {
public:
  MalletNoiseSourceCore();

  // Creation in three steps around the registration of the parameters, which
  // calls parameterChanged for each: setup derives the rate-dependent
  // constants, configures the envelopes and filter sections and gives the
  // parameters their names, ranges and defaults; finishSetup designs the
  // single filter and the filter bank.
  void setup(unsigned int sampleRate);
  void finishSetup();
  // setup, parameterChanged for every parameter in id order, finishSetup.
  void prepare(unsigned int sampleRate);

  // Parameter of that id (1 .. 39), null for other ids.
  Parameter* parameter(int id);

  // Envelope times and levels follow their parameters; "OnOff" resets.
  void parameterChanged(int id);
  // Bank gains, envelopes, gain ramp and filter sections jump to rest; the
  // gate memory, noise generator and note memories are kept.
  void reset();
  // The smoothed values at their targets and nothing else: the bank gains
  // at once, the gain ramp and the single filter's coefficients at the
  // targets the next control step finds (they follow the parameters through
  // the control inputs). Envelopes, gate memory and filter memories are
  // kept, so that a gate still high is no new strike.
  void snap();
  // One run of frames of constant gate state; inputs[1] .. inputs[5] are the
  // input buffers (inputs[0] is unused).
  void process(const float* const inputs[6], float* output, int frames);
  // Designs the two sections of the single noise filter for the modulation
  // values; immediate jumps to the design and clears the sections' memories.
  void updateFilter(float pitch, float velocity, float env, float lfo, bool immediate);

  // Restarts the generator from a seed; a seed that is a multiple of the
  // modulus (which would hold the generator at 0) is replaced by 1. The
  // held value stays what the draws so far left it.
  void setNoiseSeed(uint32_t seed);

  // The held value as the next draw finds it: heldNoise after the pending
  // draws.
  float heldNoiseNow() const { return heldAfterPending(noiseState, heldNoise); }

  // Rate-dependent constants.
  int controlStep = 44;     // frames per control step (at least 1)
  int drawInterval = 1;     // frames between noise draws
  float drawRate = 44100.0f;
  float impulseScale = 1.0f;
  unsigned int rate = 44100;

  t_smooth_var gainRamp{};  // noise gain; ramp length controlStep
  bool lastGate = false;
  float heldNoise = 0.0f;  // the held value before the pending draws
  int drawCounter = 0;
  MultiSegmentEnvelope modEnvSustained;
  MultiSegmentEnvelope modEnvOneShot;
  MultiSegmentEnvelope ampEnvSustained;
  MultiSegmentEnvelope ampEnvOneShot;
  SmoothedBiquad filterOut;
  SmoothedBiquad filterIn;
  DirectParameter direct[27];                           // ids 1 .. 27
  SmoothedBiquad bankOut[kMalletNoiseBands];
  SmoothedBiquad bankIn[kMalletNoiseBands];
  DirectSmoothParameter bankAmp[kMalletNoiseBands];    // ids 28 .. 37
  DirectParameter click;                                // id 38
  DirectParameter clickPitchMod;                        // id 39
  // The bank's sections have been designed or have filtered since they last
  // jumped to rest: a reset has them to jump again (otherwise they are
  // where a jump would put them, and a reset passes them by).
  bool bankMoved = true;
  float lastVelocityGain = 1.0f;
  float lastPitch = 10000.0f;
  float repeatGain = 1.0f;
  uint32_t noiseState = 1;
  // The control step's gain target and event chance from their inputs, and
  // the single filter's last design; both recomputed only when an input
  // moves.
  MalletNoiseMemo<11> controlMemo;
  float memoTarget = 0.0f, memoChance = 0.0f;
  MalletNoiseMemo<11> filterMemo;
  // Draws of silent pieces whose taken values are not looked at yet, all
  // with this event chance and value scale; the generator's state is past
  // the last of them. They stay pending from block to block while the noise
  // is silent (at most kMaxPendingDraws of them): only a draw that is heard
  // needs the held value.
  static constexpr int kMaxPendingDraws = 512;
  int pendingDraws = 0;
  float pendingChance = 0.0f, pendingScale = 0.0f;
  // Set by snap: the next control step's gain and filter designs are taken
  // at once rather than glided to.
  bool snapPending = false;
  // The last call ended in control steps that ran as silent pieces with
  // everything at rest (the step after such a step, with its pitch and LFO
  // to the bit, runs as one straight away): with the gate, velocity, pitch
  // and LFO those steps had, and `changes` as it was then. A call that goes
  // on from there with all of them as they were does the same from its
  // first frame.
  struct RestingEnd {
    bool valid = false;
    bool gate = false;
    float velocity = 0.0f, pitch = 0.0f, lfo = 0.0f;
    unsigned changes = 0;
  } restingEnd;
  // Counts what may move a memo or a state beside the inputs: parameter
  // changes, resets, snaps and setups.
  unsigned changes = 0;
  // The click: its own copy of the filter as its strike designed it, its
  // gain and height then (the height 0 once fed in), and whether it still
  // rings (a quiet one is left until the next strike).
  SmoothedBiquad clickIn, clickOut;
  float clickGain = 0.0f, clickHeight = 0.0f;
  bool clickRinging = false;

private:
  // After a snap, the next control step's gain and filter designs taken at
  // once; nothing otherwise.
  void takeSnap();
  // At a strike with a click: its filter, gain and height.
  void startClick(float pitch, float velocity, float velocityGain, float env, float lfo);
  // The click's ring added to frames of the output.
  void addClick(float* output, int frames);
  // The held value after the pending draws (held when none was taken),
  // from the state after the last of them; none pending afterwards.
  float resolvePendingDraws(uint32_t state, float held);
  float heldAfterPending(uint32_t state, float held) const;
  float value(int id) const { return direct[id - 1].value; }
  void designBank();
};

