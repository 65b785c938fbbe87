#include "modules/instruments/voice/mallet_noise_source_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "modular/module_helpers.h"
#include "modular/parameters/parameter_drivers.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/float_bits.h"

namespace {

constexpr float kUnbounded = kDirectParameterLimit;
constexpr float kAntiDenormal = 1e-22f;
// Control steps up to this length (rates up to 512 kHz) take the amplitude
// envelope's values in one stretch; longer ones step it sample by sample.
constexpr int kMaxControlStep = 512;
constexpr float kInv44100 = 2.2675737e-05f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kMinCutoff = 5.9604645e-08f;  // 2^-24
constexpr float kUniformScale = 5.9604645e-08f;  // 2^-24
constexpr float kBankQ = 0.70710677f;

// The generator's multiplier and modulus, and powers of the multiplier
// for jumps over the draws of a silent piece.
constexpr uint64_t kNoiseModulus = 4294967291u;
constexpr uint64_t kNoiseMultiplier = 279470273u;

constexpr uint64_t mulmod(uint64_t a, uint64_t b) { return a * b % kNoiseModulus; }

constexpr uint64_t powmod(uint64_t a, uint64_t e) {
  uint64_t r = 1;
  for (; e; e >>= 1, a = mulmod(a, a))
    if (e & 1)
      r = mulmod(r, a);
  return r;
}

// The multiplier's inverse (Fermat: a^(m-2), the modulus being prime).
constexpr uint64_t kNoiseInverse = powmod(kNoiseMultiplier, kNoiseModulus - 2);
static_assert(mulmod(kNoiseMultiplier, kNoiseInverse) == 1, "inverse of the multiplier");

struct NoisePowers {
  uint32_t v[kMaxControlStep + 1];
  constexpr NoisePowers() : v() {
    uint64_t x = 1;
    for (uint32_t& p : v) {
      p = static_cast<uint32_t>(x);
      x = mulmod(x, kNoiseMultiplier);
    }
  }
};
constexpr NoisePowers kNoisePowers{};

// A product of two 32-bit numbers modulo the modulus, by folding its high
// word in twice (2^32 = 5 modulo the modulus) and one subtraction.
inline uint32_t noise_product(uint32_t a, uint32_t b) {
  uint64_t x = static_cast<uint64_t>(a) * b;
  x = (x >> 32) * 5u + (x & 0xFFFFFFFFu);
  x = (x >> 32) * 5u + (x & 0xFFFFFFFFu);
  if (x >= kNoiseModulus)
    x -= kNoiseModulus;
  return static_cast<uint32_t>(x);
}

struct DirectSpec {
  const char* name;
  float value;
  float min;
  float max;  // 0 marks the cutoff's maximum, 0.46 x rate
};

const DirectSpec kDirect[27] = {
    {"OnOff", 1.0f, 0.0f, 1.0f},
    {"Volume", 1.0f, 0.0f, kUnbounded},
    {"VolumePitchMod", 0.0f, -kUnbounded, kUnbounded},
    {"VolumeVelMod", 0.0f, -kUnbounded, kUnbounded},
    {"VolumeLfoMod", 0.0f, -kUnbounded, kUnbounded},
    {"Density", 1000.0f, 0.0f, kUnbounded},
    {"DensityEnvMod", 0.0f, -kUnbounded, kUnbounded},
    {"DensityPitchMod", 0.0f, -kUnbounded, kUnbounded},
    {"DensityVelMod", 0.0f, -kUnbounded, kUnbounded},
    {"DensityLfoMod", 0.0f, -kUnbounded, kUnbounded},
    {"FilterType", 0.0f, -kUnbounded, kUnbounded},
    {"FilterCutoff", 1000.0f, kMinCutoff, 0.0f},
    {"FilterQ", 0.70711f, kMinCutoff, kUnbounded},
    {"FilterWidth", 1.0f, 0.0f, kUnbounded},
    {"FilterEnvMod", 0.0f, -kUnbounded, kUnbounded},
    {"FilterPitchMod", 0.0f, -kUnbounded, kUnbounded},
    {"FilterVelMod", 0.0f, -kUnbounded, kUnbounded},
    {"FilterLfoMod", 0.0f, -kUnbounded, kUnbounded},
    {"MixVolume", 1.0f, 0.0f, kUnbounded},
    {"EnvType", 0.0f, -kUnbounded, kUnbounded},
    {"Delay", 0.2f, 0.0f, kUnbounded},
    {"A", 0.2f, 0.0f, kUnbounded},
    {"H", 0.5f, 0.0f, kUnbounded},
    {"D", 0.2f, 0.0f, kUnbounded},
    {"S", 1.0f, 0.0f, kUnbounded},
    {"R", 0.2f, 0.0f, kUnbounded},
    {"Dirac", 0.0f, -kUnbounded, kUnbounded},
};

const char* const kBankNames[kMalletNoiseBands] = {
    "FilterBankAmp1", "FilterBankAmp2", "FilterBankAmp3", "FilterBankAmp4", "FilterBankAmp5",
    "FilterBankAmp6", "FilterBankAmp7", "FilterBankAmp8", "FilterBankAmp9", "FilterBankAmp10"};

// 2 pi f of the bands (100, 160, 260, 410, 660, 1100, 1700, 2700, 4400, 7000 Hz).
const float kBankTwoPiF[kMalletNoiseBands] = {628.31854f,     1005.3097f,     1633.6282f,
                                              2576.106f,      4146.90234375f, 6911.50390625f,
                                              10681.415f,     16964.6015625f, 27646.015625f,
                                              43982.296875f};
const float kBankHz[kMalletNoiseBands] = {100.0f,  160.0f,  260.0f,  410.0f,  660.0f,
                                          1100.0f, 1700.0f, 2700.0f, 4400.0f, 7000.0f};

enum BankShape { bank_lowpass, bank_bandpass, bank_highpass };

// The bank sections designed here rather than by the section's own designs:
// alpha = sin w / 1.414, w limited to 0.0006 pi .. 0.9 pi. The section jumps
// to the design.
void designBankSection(SmoothedBiquad& section, BankShape shape, float twoPiF, float rate) {
  float w = twoPiF / rate;
  float cw, sw;
  if (w > 2.8274333f) {
    cw = -0.95105652f;
    sw = 0.30901703f;
  } else {
    if (w < 0.0018849557f)
      w = 0.0018849557f;
    cw = std::cos(w);
    sw = std::sin(w);
  }
  const float alpha = sw / 1.414f;
  float b0, b1, b2;
  if (shape == bank_lowpass) {
    b0 = (1.0f - cw) / 2.0f;
    b1 = 1.0f - cw;
    b2 = b0;
  } else if (shape == bank_bandpass) {
    b0 = sw / 2.0f;
    b1 = 0.0f;
    b2 = -sw / 2.0f;
  } else {
    b0 = (1.0f + cw) / 2.0f;
    b1 = -(1.0f + cw);
    b2 = b0;
  }
  section.b0.target = b0;
  section.b1.target = b1;
  section.b2.target = b2;
  section.a0.target = 1.0f + alpha;
  section.a1.target = -2.0f * cw;
  section.a2.target = 1.0f - alpha;
  section.gain.target = 1.0f;
  section.jump();
}

// The amplitude envelope's values of a piece are all 0, and it stays at 0
// until its gate next goes on: the note start that clears the filter.
bool silent(const MultiSegmentEnvelope& envelope, const float* values, int n) {
  if (!envelope.silentUntilGateOn())
    return false;
  // Without short cuts, so that the loop runs on vectors.
  unsigned moved = 0;
  for (int k = 0; k < n; ++k)
    moved |= values[k] != 0.0f;
  return moved == 0;
}

void configure(MultiSegmentEnvelope& envelope, float rate, const float levels[4],
               const float times[4], const int curves[4], int sustain, bool freeRun) {
  envelope.sampleRate = rate;
  envelope.shortRate = rate;
  envelope.value = 0.0f;
  envelope.segments.clear();
  envelope.sustainIndex = -1;
  for (int i = 0; i < 4; ++i)
    envelope.addSegment(levels[i], times[i], curves[i], i == sustain);
  envelope.freeRun = freeRun;
}

}  // namespace

uint32_t mallet_noise_skip(uint32_t state, int draws) {
  if (draws < 0)
    draws = 0;
  if (draws > kMaxControlStep)
    draws = kMaxControlStep;
  // The first draw reduces any state below 2^32 modulo the modulus, and so
  // does this product: both give state x multiplier^draws modulo it.
  if (draws == 0)
    return state;
  return noise_product(state, kNoisePowers.v[draws]);
}

uint32_t mallet_noise_back(uint32_t state) {
  return noise_product(state, static_cast<uint32_t>(kNoiseInverse));
}

MalletNoiseSourceCore::MalletNoiseSourceCore() = default;

float MalletNoiseSourceCore::heldAfterPending(uint32_t state, float held) const {
  uint32_t s = state;
  for (int j = 0; j < pendingDraws; ++j) {
    const float u = static_cast<float>(s & 0xFFFFFFu) * kUniformScale;
    if (pendingChance > u)
      return 2.0f * u * pendingScale - 1.0f;
    s = mallet_noise_back(s);
  }
  return held;
}

float MalletNoiseSourceCore::resolvePendingDraws(uint32_t state, float held) {
  held = heldAfterPending(state, held);
  pendingDraws = 0;
  return held;
}

void MalletNoiseSourceCore::setNoiseSeed(uint32_t seed) {
  heldNoise = resolvePendingDraws(noiseState, heldNoise);
  noiseState = seed % 4294967291u == 0 ? 1u : seed;
}

void MalletNoiseSourceCore::setup(unsigned int sampleRate) {
  ++changes;
  controlMemo.valid = false;
  filterMemo.valid = false;
  pendingDraws = 0;
  rate = sampleRate;
  const float r = static_cast<float>(sampleRate);
  // Below 1000 Hz the integer division gives 0, which no control step could
  // advance with.
  controlStep = static_cast<int>(sampleRate / 1000u);
  if (controlStep < 1)
    controlStep = 1;
  setNoiseSeed(static_cast<uint32_t>(std::time(nullptr)));
  gainRamp = t_smooth_var{};
  gainRamp.steps = controlStep;
  lastGate = false;
  heldNoise = 0.0f;
  lastPitch = 10000.0f;
  lastVelocityGain = 1.0f;
  repeatGain = 1.0f;

  const float zero[4] = {0.0f, 1.0f, 1.0f, 0.0f};
  const float sustainedTimes[4] = {0.0f, 0.2f, 2.0f, 2.2f};
  const float oneShotTimes[4] = {0.0f, 0.2f, 0.5f, 0.2f};
  const int linear[4] = {0, 0, 0, 0};
  const int exponential[4] = {1, 0, 1, 1};
  configure(modEnvSustained, r, zero, sustainedTimes, linear, 2, false);
  configure(ampEnvSustained, r, zero, sustainedTimes, exponential, 2, false);
  configure(modEnvOneShot, r, zero, oneShotTimes, linear, -1, true);
  configure(ampEnvOneShot, r, zero, oneShotTimes, exponential, -1, true);
  for (MultiSegmentEnvelope* e : {&modEnvSustained, &ampEnvSustained}) {
    e->setSegmentLevelMod(1, 1.0f);
    e->setSegmentLevelMod(2, 1.0f);
  }

  filterOut.prepare(r);
  filterIn.prepare(r);
  bankMoved = true;
  for (int k = 0; k < kMalletNoiseBands; ++k) {
    bankOut[k].prepare(r);
    bankIn[k].prepare(r);
  }

  impulseScale = r * kInv44100;
  drawInterval = static_cast<int>(sampleRate / 44100u);
  if (drawInterval == 0)
    drawInterval = 1;
  drawCounter = 0;
  drawRate = r / static_cast<float>(drawInterval);

  for (int i = 0; i < 27; ++i)
    direct_parameter_setup(direct[i], i + 1, kDirect[i].name, kDirect[i].min,
                           kDirect[i].max != 0.0f ? kDirect[i].max : 0.46f * r, kDirect[i].value);
  const int bankRamp = static_cast<int>(0.1f * r);
  for (int k = 0; k < kMalletNoiseBands; ++k) {
    direct_smooth_setup(bankAmp[k], mns_filter_bank_amp_1 + k, kBankNames[k], 0.0f, kUnbounded, 1.0f,
                        bankRamp);
    bankAmp[k].changed = true;
  }
  direct_parameter_setup(click, mns_click, "Click", 0.0f, kUnbounded, 0.0f);
  direct_parameter_setup(clickPitchMod, mns_click_pitch_mod, "ClickPitchMod", -kUnbounded, kUnbounded, 0.0f);
}

void MalletNoiseSourceCore::finishSetup() {
  updateFilter(0.0f, 0.0f, 0.0f, 0.0f, false);
  designBank();
}

void MalletNoiseSourceCore::prepare(unsigned int sampleRate) {
  setup(sampleRate);
  for (int id = 1; id <= mns_parameter_count; ++id)
    parameterChanged(id);
  finishSetup();
}

Parameter* MalletNoiseSourceCore::parameter(int id) {
  if (id >= 1 && id <= 27)
    return &direct[id - 1];
  if (id >= mns_filter_bank_amp_1 && id < mns_filter_bank_amp_1 + kMalletNoiseBands)
    return &bankAmp[id - mns_filter_bank_amp_1];
  if (id == mns_click)
    return &click;
  if (id == mns_click_pitch_mod)
    return &clickPitchMod;
  return nullptr;
}

void MalletNoiseSourceCore::designBank() {
  const float r = static_cast<float>(rate);
  bankMoved = true;
  for (int k = 0; k < kMalletNoiseBands; ++k) {
    if (k == 0) {
      designBankSection(bankIn[k], bank_lowpass, kBankTwoPiF[k], r);
      designBankSection(bankOut[k], bank_lowpass, kBankTwoPiF[k], r);
    } else if (k == kMalletNoiseBands - 1) {
      bankIn[k].setHighpass(kBankHz[k], kBankQ, true);
      designBankSection(bankOut[k], bank_highpass, kBankTwoPiF[k], r);
    } else {
      bankIn[k].setBandpass(kBankHz[k], kBankQ, true);
      if (k == 6)
        designBankSection(bankOut[k], bank_bandpass, kBankTwoPiF[k], r);
      else
        bankOut[k].setBandpass(kBankHz[k], kBankQ, true);
    }
  }
}

void MalletNoiseSourceCore::parameterChanged(int id) {
  ++changes;
  switch (id) {
    case mns_on_off:
      reset();
      break;
    case mns_delay:
      modEnvOneShot.setSegmentTime(0, value(id));
      ampEnvOneShot.setSegmentTime(0, value(id));
      modEnvSustained.setSegmentTime(0, value(id));
      ampEnvSustained.setSegmentTime(0, value(id));
      break;
    case mns_attack:
      modEnvOneShot.setSegmentTime(1, value(id));
      ampEnvOneShot.setSegmentTime(1, value(id));
      modEnvSustained.setSegmentTime(1, value(id));
      ampEnvSustained.setSegmentTime(1, value(id));
      break;
    case mns_hold:
      modEnvOneShot.setSegmentTime(2, value(id));
      ampEnvOneShot.setSegmentTime(2, value(id));
      break;
    case mns_decay:
      modEnvSustained.setSegmentTime(2, value(id));
      ampEnvSustained.setSegmentTime(2, value(id));
      modEnvOneShot.setSegmentTime(3, value(id));
      ampEnvOneShot.setSegmentTime(3, value(id));
      break;
    case mns_sustain:
      modEnvSustained.setSegmentLevel(2, value(id));
      ampEnvSustained.setSegmentLevel(2, value(id));
      break;
    case mns_release:
      modEnvSustained.setSegmentTime(3, value(id));
      ampEnvSustained.setSegmentTime(3, value(id));
      break;
    default:
      break;
  }
}

void MalletNoiseSourceCore::reset() {
  ++changes;
  for (DirectSmoothParameter& amp : bankAmp)
    amp.smooth.snap();
  modEnvSustained.reset();
  ampEnvSustained.reset();
  modEnvOneShot.reset();
  ampEnvOneShot.reset();
  gainRamp.snap();
  filterOut.jump();
  filterIn.jump();
  clickRinging = false;
  if (bankMoved) {
    for (int k = 0; k < kMalletNoiseBands; ++k) {
      bankOut[k].jump();
      bankIn[k].jump();
    }
    bankMoved = false;
  }
}

void MalletNoiseSourceCore::snap() {
  ++changes;
  for (DirectSmoothParameter& amp : bankAmp)
    amp.smooth.snap();
  gainRamp.snap();
  filterOut.settle();
  filterIn.settle();
  snapPending = true;
}

void MalletNoiseSourceCore::takeSnap() {
  if (!snapPending)
    return;
  // Woken after its values changed: the gain and the filter start at what
  // the values ask, the filter's memory kept.
  snapPending = false;
  gainRamp.snap();
  filterOut.settle();
  filterIn.settle();
}

void MalletNoiseSourceCore::updateFilter(float pitch, float velocity, float env, float lfo,
                                         bool immediate) {
  const DirectParameter& cutoffParameter = direct[mns_filter_cutoff - 1];
  const float pitchExponent = pitch * value(mns_filter_pitch_mod);
  const float velocityExponent = velocity * value(mns_filter_vel_mod);
  const float envExponent = env * value(mns_filter_env_mod);
  const float lfoExponent = lfo * value(mns_filter_lfo_mod);
  // Sections at rest on the design these very inputs gave last time: the
  // same design again would leave every ramp where it is.
  const float inputs[11] = {pitchExponent,         velocityExponent,      envExponent,
                            lfoExponent,           cutoffParameter.value, cutoffParameter.min,
                            cutoffParameter.max,   value(mns_filter_type), value(mns_filter_q),
                            value(mns_filter_width), static_cast<float>(rate)};
  if (!immediate && filterIn.atRest() && filterOut.atRest() && filterMemo.same(inputs))
    return;
  filterMemo.store(inputs);
  float cutoff = cutoffParameter.value * fast_exp2(pitchExponent) * fast_exp2(velocityExponent) *
                 fast_exp2(envExponent) * fast_exp2(lfoExponent);
  const float low = cutoffParameter.min, high = cutoffParameter.max;
  if (!(cutoff >= low))  // also catches NaN
    cutoff = low;
  if (cutoff > high)
    cutoff = high;
  const int type = parameter_trunc_int(value(mns_filter_type));
  const float q = std::sqrt(value(mns_filter_q));
  switch (type) {
    case 1:
      filterOut.setLowpass(cutoff, q, immediate);
      filterIn.setLowpass(cutoff, q, immediate);
      break;
    case 2:
      filterOut.setHighpass(cutoff, q, immediate);
      filterIn.setHighpass(cutoff, q, immediate);
      break;
    case 3:
      filterOut.setBandpass(cutoff, q, immediate);
      filterIn.setBandpass(cutoff, q, immediate);
      break;
    case 4: {
      const float width = fast_exp2(value(mns_filter_width));
      float upper = cutoff * width;
      float lower = cutoff / width;
      if (!(upper >= low))
        upper = low;
      if (upper > high)
        upper = high;
      if (!(lower >= low))
        lower = low;
      if (lower > high)
        lower = high;
      filterOut.setLowpass(upper, 0.70711f, immediate);
      filterIn.setHighpass(lower, 0.70711f, immediate);
      break;
    }
    default: {
      const float w = kTwoPi * high / static_cast<float>(rate);
      filterOut.setPeak(w, 1.0f, 0.70711f);
      filterIn.setPeak(w, 1.0f, 0.70711f);
      if (immediate) {
        filterOut.jump();
        filterIn.jump();
      }
      break;
    }
  }
}

void MalletNoiseSourceCore::process(const float* const inputs[6], float* output, int frames) {
  const float* gateIn = inputs[1];
  const float* pitchIn = inputs[2];
  const float* velocityIn = inputs[3];
  const float* lfoIn = inputs[4];
  const float* audioIn = inputs[5];

  if (frames <= 0)
    return;
  const bool gate = gateIn[0] >= 0.5f;
  bool trigger = gate && !lastGate;
  lastGate = gate;
  const float velocity = velocityIn[0];
  const float velocityGain = fast_exp2(velocity * value(mns_volume_vel_mod));
  const float mix = value(mns_mix_volume);

  const bool sustained = value(mns_env_type) == 0.0f;
  MultiSegmentEnvelope& modEnv = sustained ? modEnvSustained : modEnvOneShot;
  MultiSegmentEnvelope& ampEnv = sustained ? ampEnvSustained : ampEnvOneShot;
  MultiSegmentEnvelope& otherMod = sustained ? modEnvOneShot : modEnvSustained;
  MultiSegmentEnvelope& otherAmp = sustained ? ampEnvOneShot : ampEnvSustained;
  MultiSegmentEnvelope::gateTogether(otherMod, otherAmp, gate, 0.0f, 0.0f, frames);

  if (value(mns_on_off) == 0.0f) {
    restingEnd.valid = false;
    for (int i = 0; i < frames; ++i)
      output[i] = audioIn[i] * mix;
    return;
  }
  const RestingEnd before = restingEnd;
  restingEnd.valid = false;

  if (trigger && click.value > 0.0f)
    startClick(pitchIn[0], velocity, velocityGain, modEnv.value, lfoIn[0]);

  // A note struck again at the same pitch starts no quieter than the
  // previous note sounds now. A velocity gain of 0 (or not finite) leaves
  // nothing to compare with.
  if (trigger && std::fabs(pitchIn[0] - lastPitch) < 0.01f && velocityGain != 0.0f &&
      std::isfinite(velocityGain)) {
    const float x = repeatGain * lastVelocityGain;
    repeatGain = 1.0f;
    const float e = ampEnv.gate(false, 0.0f, 0.0f, 1);
    if (e > velocityGain / x)
      repeatGain = x * e / velocityGain;
  }

  const bool impulseMode = value(mns_dirac) > 0.0f;
  const bool bank = value(mns_filter_type) == 5.0f;
  // Frames from..from + n - 1 (n up to kMaxControlStep) of a silent piece
  // whose gain ramp is at rest, event chance p and value scale r: every
  // amplitude is a zero, and the generator jumps over the draws. The held
  // value is the last drawn one taken: found later, walking back from the
  // last draw, once for a whole run of silent pieces with one event chance.
  auto passSilent = [&](uint32_t& state, float& held, int& counter, float p, float r, int from,
                        int n) {
    const int first = counter == 0 ? 0 : drawInterval - counter;
    const int draws = first < n ? (n - 1 - first) / drawInterval + 1 : 0;
    counter = static_cast<int>((static_cast<int64_t>(counter) + n) % drawInterval);
    if (draws > 0) {
      if (pendingDraws > 0 &&
          (pendingChance != p || pendingScale != r || pendingDraws > kMaxPendingDraws - draws))
        held = resolvePendingDraws(state, held);
      pendingChance = p;
      pendingScale = r;
      pendingDraws += draws;
      state = mallet_noise_skip(state, draws);
    }
    for (int k = from; k < from + n; ++k)
      output[k] = mix * audioIn[k] + kAntiDenormal;
  };
  // Frames [from, to) as silent pieces, the inputs and every memo as the
  // resting step before them found them.
  auto passResting = [&](int from, int to) {
    uint32_t state = noiseState;
    float held = heldNoise;
    int counter = drawCounter;
    const float p = memoChance;
    const float r = p > 0.0f ? 1.0f / p : 0.0f;
    for (int at = from; at < to; at += kMaxControlStep) {
      const int n = to - at < kMaxControlStep ? to - at : kMaxControlStep;
      passSilent(state, held, counter, p, r, at, n);
    }
    noiseState = state;
    heldNoise = held;
    drawCounter = counter;
  };
  // The steps of a call, from `from` on while their pitch and LFO are
  // `pitch` and `lfo` to the bit: the end of those steps.
  auto sameSteps = [&](int from, float pitch, float lfo) {
    int end = from;
    while (end < frames && same_bits(pitchIn[end], pitch) && same_bits(lfoIn[end], lfo))
      end += frames - end < controlStep ? frames - end : controlStep;
    return end;
  };
  int position = 0;
  bool restingLast = false;
  float restingPitch = 0.0f, restingLfo = 0.0f;
  if (before.valid && before.changes == changes && !trigger && gate == before.gate &&
      same_bits(velocity, before.velocity)) {
    position = sameSteps(0, before.pitch, before.lfo);
    if (position > 0) {
      passResting(0, position);
      restingLast = true;
      restingPitch = before.pitch;
      restingLfo = before.lfo;
    }
  }
  while (position < frames) {
    const int remaining = frames - position;
    const int m = remaining < controlStep ? remaining : controlStep;
    const float pitch = pitchIn[position];
    const float lfo = lfoIn[position];
    // The gate's edge now, the step's frames later: in the loop that makes
    // the noise when they are plain steps of one segment, else after it.
    modEnv.takeEdge(gate, 0.0f, 0.0f);
    const float env = modEnv.value;
    int modFrames = m;

    // The exponents as the gain and chance use them: a modulation amount of
    // 0 makes its input's moves irrelevant.
    const float volumeLfo = lfo * value(mns_volume_lfo_mod);
    const float volumePitch = pitch * value(mns_volume_pitch_mod);
    const float densityEnv = env * value(mns_density_env_mod);
    const float densityLfo = lfo * value(mns_density_lfo_mod);
    const float densityPitch = pitch * value(mns_density_pitch_mod);
    const float densityVelocity = velocity * value(mns_density_vel_mod);
    const float controls[11] = {volumeLfo,   volumePitch,  densityEnv,      densityLfo,
                                densityPitch, densityVelocity, repeatGain,   velocityGain,
                                drawRate,     value(mns_volume), value(mns_density)};
    if (!controlMemo.same(controls)) {
      controlMemo.store(controls);
      memoTarget = value(mns_volume) * repeatGain * velocityGain * fast_exp2(volumeLfo) *
                   fast_exp2(volumePitch);
      const float density = value(mns_density) * fast_exp2(densityEnv) * fast_exp2(densityLfo) *
                            fast_exp2(densityPitch) * fast_exp2(densityVelocity);
      memoChance = (density < drawRate ? density : drawRate) / drawRate;
    }
    const float target = memoTarget;
    gainRamp.steps = controlStep;
    gainRamp.setTarget(target);

    const float p = memoChance;
    const float r = p > 0.0f ? 1.0f / p : 0.0f;

    updateFilter(pitch, velocity, env, lfo, trigger);
    takeSnap();
    bool restingStep = false;

    // The band gains glide only after a parameter change: at rest they are
    // left alone for the whole step.
    bool bankGliding = false;
    for (const DirectSmoothParameter& a : bankAmp)
      bankGliding = bankGliding || a.smooth.remaining != 0;
    // The step runs in pieces of at most kMaxControlStep frames: the
    // envelope's values first, then one loop that makes each frame's
    // amplitude and noise, filters the noise and writes the output.
    for (int piece = position; piece < position + m; piece += kMaxControlStep) {
      const int n = position + m - piece < kMaxControlStep ? position + m - piece : kMaxControlStep;
      float amp[kMaxControlStep];
      // Plain steps of one segment of the amplitude envelope over the whole
      // piece run in the loop that filters the noise, beside its recursions,
      // whether the sections rest or glide (the mod envelope's steps as well
      // when the piece is the whole control step); the piece cannot be
      // silent, the envelope running on after it.
      ampEnv.takeEdge(gate, 0.0f, 0.0f);
      const bool fused = !bank && ampEnv.remaining >= n;
      const bool fusedMod = fused && n == modFrames && modEnv.remaining >= n;
      const MultiSegmentEnvelope::Stepper ampStep = ampEnv.stepper();
      const MultiSegmentEnvelope::Stepper modStep = modEnv.stepper();
      float ampValue = ampEnv.value, modValue = modEnv.value;
      // An envelope silent until the gate next goes on gives zeros and stays
      // as it is over the piece.
      const bool quiet = !fused && ampEnv.silentUntilGateOn();
      if (!fused && !quiet)
        ampEnv.gateValues(gate, 0.0f, 0.0f, amp, n);
      // The generator's state in locals (the output buffer could alias the
      // members), and a draw that takes its value or not without a branch:
      // whether it does is random.
      uint32_t state = noiseState;
      float held = heldNoise;
      int counter = drawCounter;
      const bool silentPiece = !fused && !bank && filterIn.atRest() && filterOut.atRest() &&
                               (quiet || silent(ampEnv, amp, n));
      // The zeros are written only where a loop below reads them.
      if (quiet && !(silentPiece && gainRamp.remaining == 0 && std::isfinite(gainRamp.value)))
        std::fill(amp, amp + n, 0.0f);
      if (!silentPiece)
        held = resolvePendingDraws(state, held);
      t_smooth_var ramp = gainRamp;
      // The amplitude (envelope value before each sample's step, times the
      // gain ramp) and the noise of frame k, in frame order; a fused piece's
      // source also takes the envelopes' steps (a loop of its own).
      auto sourceWith = [&](auto fusedTag) {
        return [&](int k) {
          const float g = ramp.value;
          ramp.step();
          if constexpr (decltype(fusedTag)::value) {
            amp[k] = ampValue;
            ampValue = ampStep.next(ampValue);
            if (fusedMod)
              modValue = modStep.next(modValue);
          }
          amp[k] = amp[k] * g;
          float s = impulseMode ? 0.0f : held;
          if (counter == 0) {
            state = mallet_noise_next(state);
            const float u = static_cast<float>(state & 0xFFFFFFu) * kUniformScale;
            const float v = 2.0f * u * r - 1.0f;
            const bool taken = p > u;
            held = taken ? v : held;
            const float drawn = impulseMode ? v * impulseScale : v;
            s = taken ? drawn : s;
          }
          // (counter + 1) % drawInterval without a division each frame.
          if (++counter >= drawInterval)
            counter = 0;
          return s;
        };
      };
      auto source = sourceWith(std::false_type{});
      float* out = output + piece;
      const float* audio = audioIn + piece;
      auto sink = [&](int k, float y) { out[k] = (mix * audio[k] + kAntiDenormal) + amp[k] * y; };
      if (bank) {
        bankMoved = true;
        for (int k = 0; k < n; ++k) {
          const float x = source(k);
          float y = 0.0f;
          for (int b = 0; b < kMalletNoiseBands; ++b) {
            const float yb = bankOut[b].filter(bankIn[b].filter(x));
            y = b == 0 ? 4.0f * bankAmp[0].smooth.value * yb : y + bankAmp[b].smooth.value * yb;
          }
          sink(k, y);
          if (bankGliding)
            for (DirectSmoothParameter& a : bankAmp)
              a.smooth.step();
        }
      } else if (silentPiece) {
        // The noise is not heard until the next note starts, and that start
        // clears the sections' memories: the sections skip the piece (the
        // generator and the gain ramp still step). A zero amplitude times
        // the filtered noise adds a zero that cannot change the sum.
        if (ramp.remaining != 0 || !std::isfinite(ramp.value)) {
          held = resolvePendingDraws(state, held);
          for (int k = 0; k < n; ++k) {
            source(k);
            out[k] = (mix * audio[k] + kAntiDenormal) + amp[k] * 0.0f;
          }
        } else {
          passSilent(state, held, counter, p, r, piece, n);
          restingStep = n == m;
        }
      } else if (filterIn.atRest() && filterOut.atRest()) {
        // Both sections in series, the coefficients held in registers and
        // the two recursions overlapping; the noise and the output are made
        // in the same loop.
        SmoothedBiquad chain[2] = {filterIn, filterOut};
        if (fused)
          SmoothedBiquad::filterChainAtRest<2>(chain, n, sourceWith(std::true_type{}), sink);
        else
          SmoothedBiquad::filterChainAtRest<2>(chain, n, source, sink);
        filterIn = chain[0];
        filterOut = chain[1];
      } else if (fused) {
        auto stepping = sourceWith(std::true_type{});
        for (int k = 0; k < n; ++k)
          sink(k, filterOut.filter(filterIn.filter(stepping(k))));
      } else {
        for (int k = 0; k < n; ++k)
          sink(k, filterOut.filter(filterIn.filter(source(k))));
      }
      if (fused)
        ampEnv.tookSteps(n, ampValue);
      if (fusedMod) {
        modEnv.tookSteps(n, modValue);
        modFrames = 0;
      }
      noiseState = state;
      heldNoise = held;
      drawCounter = counter;
      gainRamp = ramp;
    }
    if (modFrames > 0)
      modEnv.gate(gate, 0.0f, 0.0f, modFrames);
    // After a step that was one silent piece with everything at rest (the
    // mod envelope held at its value too), a step whose pitch and LFO inputs
    // are those of this one to the bit finds every memo as it is and leaves
    // every state as it found it but the generator's: such steps run as
    // silent pieces straight away.
    int advance = m;
    restingLast = restingStep && modEnv.steady(gate) && modEnv.remaining == 0 &&
                  same_bits(modEnv.value, modEnv.target);
    if (restingLast) {
      const int end = sameSteps(position + m, pitch, lfo);
      passResting(position + m, end);
      advance = end - position;
      restingPitch = pitch;
      restingLfo = lfo;
    }
    lastPitch = pitch;
    trigger = false;
    position += advance;
  }
  if (clickRinging)
    addClick(output, frames);
  if (restingLast && frames > 0)
    restingEnd = {true, gate, velocity, restingPitch, restingLfo, changes};
  lastVelocityGain = velocityGain;
}

void MalletNoiseSourceCore::startClick(float pitch, float velocity, float velocityGain, float env, float lfo) {
  // The filter as the strike designs it, with empty memories (the noise's
  // first step designs it again, to the same values).
  updateFilter(pitch, velocity, env, lfo, true);
  clickIn = filterIn;
  clickOut = filterOut;
  clickGain = velocityGain * fast_exp2(lfo * value(mns_volume_lfo_mod)) *
              fast_exp2(pitch * clickPitchMod.value);
  clickHeight = -click.value * impulseScale;
  // A click past every measure (the band's gain would carry it past the
  // floats' range) is left out, as is one that is not a number.
  clickRinging = std::fabs(clickGain * clickHeight) < 1e30f;
}

void MalletNoiseSourceCore::addClick(float* output, int frames) {
  // Below this, times the gain, the ring is far under anything heard (the
  // memories hold some 1e-22 of the guard added to the input).
  constexpr float kQuiet = 1e-12f;
  const float g = clickGain;
  for (int k = 0; k < frames; ++k) {
    output[k] += g * clickOut.filter(clickIn.filter(clickHeight));
    clickHeight = 0.0f;
  }
  clickIn.keepFinite();
  clickOut.keepFinite();
  const float ring =
      std::max({std::fabs(clickIn.y1), std::fabs(clickIn.y2), std::fabs(clickOut.y1), std::fabs(clickOut.y2)});
  if (!(ring * g >= kQuiet))
    clickRinging = false;
}

double mallet_noise_burst_envelope(const MalletNoiseBurstLaw& law, unsigned int rate, double frames) {
  // The one-shot envelope: a straight rise to 1, the hold at 1, the fall.
  const float r = static_cast<float>(rate);
  const float from[3] = {0.0f, 1.0f, 1.0f}, to[3] = {1.0f, 1.0f, 0.0f}, seconds[3] = {law.attack, law.hold, law.decay};
  const int curves[3] = {0, 1, 1};
  double energy = 0;
  for (int k = 0; k < 3 && frames >= 1; ++k) {
    int length = 0;
    energy += MultiSegmentEnvelope::segmentEnergy(from[k], to[k], seconds[k], curves[k], r, frames, &length);
    frames -= length;
  }
  return energy;
}

MalletNoiseBurst mallet_noise_burst(const MalletNoiseBurstLaw& law, float pitch, float velocity, unsigned int rate) {
  MalletNoiseBurst burst;
  const float r = static_cast<float>(rate);
  if (!(r > 0.0f))
    return burst;
  // The gain and the event chance as a control step finds them (no LFO, a
  // strike that is no repeat), the draws as the rate spaces them.
  const float velocityGain = fast_exp2(velocity * law.volumeVelMod);
  const double gain = static_cast<double>(law.volume) * velocityGain * fast_exp2(pitch * law.volumePitchMod);
  const int interval = rate / 44100u > 0 ? static_cast<int>(rate / 44100u) : 1;
  const float drawRate = r / static_cast<float>(interval);
  const double chance = (law.density < drawRate ? law.density : drawRate) / drawRate;
  burst.hold_pole = chance > 0 ? std::pow(1 - chance, 1.0 / interval) : 1.0;
  const double energy = mallet_noise_burst_envelope(law, rate);
  burst.noise = chance > 0 ? gain * gain * energy : 0.0;
  if (law.click > 0.0f)
    burst.click = -static_cast<double>(law.click) * (r * kInv44100) * velocityGain *
                  fast_exp2(pitch * law.clickPitchMod);
  // The band as updateFilter designs it.
  float cutoff = law.filterCutoff * fast_exp2(pitch * law.filterPitchMod);
  if (!(cutoff >= kMinCutoff))
    cutoff = kMinCutoff;
  if (cutoff > 0.46f * r)
    cutoff = 0.46f * r;
  SmoothedBiquad band;
  band.prepare(r);
  band.setBandpass(cutoff, std::sqrt(law.filterQ), true);
  const float a0 = band.a0.value;
  burst.num[0] = band.b0.value / a0;
  burst.num[1] = band.b1.value / a0;
  burst.num[2] = band.b2.value / a0;
  burst.den[1] = band.a1.value / a0;
  burst.den[2] = band.a2.value / a0;
  if (!std::isfinite(burst.noise) || !std::isfinite(burst.click) || !(a0 > 0.0f)) {
    burst.noise = 0.0;
    burst.click = 0.0;
  }
  return burst;
}
