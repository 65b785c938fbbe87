/*
 * Combines and scales per-string audio, and turns six inputs into modulation signals. The string
 * mixer runs each string through its own gain and the sum through a decibel output gain, choosing
 * per block between mixing everything and mixing only the strings its activity group marks as
 * awake. The side-chain mixer adds a second stereo pair to the first at one shared gain. The tone
 * modulation amount follows a parameter that a keyswitch can override, while the string mapper
 * only marks its ports. Ramped gains are read and then stepped once per frame, so code that skips
 * or splits the mixing has to keep that count.
 */
#include "modules/guitar/midi/string_mixers.h"

#include <cmath>
#include <cstdlib>
#include <istream>
#include <string>

#include "modular/time_saver.h"

// ---- string mixers ----

void PellowStringMixerBase::init(std::istream&) {
  static const char* const kNames[6] = {"String1Volume", "String2Volume", "String3Volume",
                                        "String4Volume", "String5Volume", "String6Volume"};
  // The number of frames in one millisecond: 48 at 48000 Hz.
  const int steps = static_cast<int>(sampleRate / 1000);
  for (int s = 0; s < 6; ++s)
    stringVolume[s].init(s + 1, 0.0f, 4.0f, 1.0f, steps, kNames[s], 11);
  outputVolume.init(ID_OUTPUT_VOLUME, -20.0f, 20.0f, 0.0f, steps, "OutputVolume", 0);
  for (auto& v : stringVolume)
    addParameter(&v, 0);
  addParameter(&outputVolume, 0);
  updateGain();
}

void PellowStringMixerBase::updateGain() {
  // Converts decibels to a factor: -20 gives 0.1, 0 gives 1 and 20 gives 10. The result is cached,
  // so every change of outputVolume must be followed by this call.
  outputGain = static_cast<float>(std::pow(10.0, 0.05 * outputVolume.currentValue()));
}

void PellowStringMixerBase::reset() {
  for (auto& v : stringVolume)
    v.snap();
  outputVolume.snap();
  updateGain();
}

bool PellowStringMixerBase::control(int kind, va_list* args) {
  if (kind != CTRL_POLY_CPU_TIME_SAVER)
    return false;
  activity = va_arg(*args, t_time_saver_group*);
  return true;
}

void PellowStringMixerBase::mixAll(float* out, int frames) {
  const float* in[7] = {};
  for (int k = 0; k < signals_; ++k)
    in[k] = getInput(k + 1);
  for (int i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (int s = 0; s < 6; ++s) {
      float x = in[s] ? in[s][i] : 0.0f;
      // The seventh input joins the sixth string before the gain, so both follow the same volume.
      if (s == 5 && signals_ == 7 && in[6])
        x += in[6][i];
      sum += stringVolume[s].currentValue() * x;
      stringVolume[s].step();
    }
    out[i] = outputGain * sum;
    // The power function runs only on frames where step() reports true.
    if (outputVolume.step())
      updateGain();
  }
}

// Adds to what out already holds, so the caller must clear the buffer first.
void PellowStringMixerBase::addString(float* out, const float* a, const float* b, int s, int frames) {
  for (int i = 0; i < frames; ++i) {
    float x = a ? a[i] : 0.0f;
    if (b)
      x += b[i];
    out[i] += stringVolume[s].currentValue() * x;
    stringVolume[s].step();
  }
}

// Follows the string's level; a quiet string counts down its hold time and
// then sleeps, a loud one is (re)armed. The test stops at the first loud
// frame, so a sounding string costs one follower step per block.
void PellowStringMixerBase::quietTest(t_time_saver* state, t_time_saver_group* awake, const float* x,
                                      int frames) {
  if (awake && awake->activeCount != 0)
    return; // kept awake by its link
  for (int i = 0; i < frames; ++i) {
    // The signed sample is smoothed and its size taken afterwards, so fast swings around zero
    // partly cancel. A null input counts as silence and lets the follower decay by 5 percent per
    // frame.
    state->follower = 0.05f * (x ? x[i] : 0.0f) + 0.95f * state->follower;
    if (std::fabs(state->follower) < state->threshold) {
      if (state->countdown > 0)
        --state->countdown;
      if (state->countdown == 0 && state->active)
        time_saver_deactivate(state);
      continue;
    }
    if (!state->active)
      time_saver_activate(state); // wakes the group's chain and reloads the countdown
    state->countdown = state->hold;
    return;
  }
}

void PellowStringMixerBase::mixActive(float* out, int frames) {
  for (int i = 0; i < frames; ++i)
    out[i] = 0.0f;
  t_time_saver* e = activity->states;
  if (activity->activeCount == 0) {
    reset();
    return;
  }
  const int single = signals_ == 7 ? 5 : 6;
  for (int s = 0; s < single; ++s) {
    if (!e[s].active) {
      // No frames are mixed for a sleeping string, so its gain is snapped instead of being left in
      // the middle of a ramp.
      stringVolume[s].snap();
      continue;
    }
    const float* in = getInput(s + 1);
    addString(out, in, nullptr, s, frames);
    // Tested after mixing, so the block in which a string falls asleep is still heard.
    quietTest(&e[s], e[s].blockingGroup, in, frames);
  }
  if (signals_ == 7) {
    // Inputs 6 and 7 share the sixth string's gain; each sleeps on its own.
    const float* in6 = getInput(6);
    const float* in7 = getInput(7);
    // Both flags are read before any quiet test, since a test can change the states.
    const bool a6 = e[5].active, a7 = e[6].active;
    if (a6 || a7) {
      // Both inputs go through one call because each call steps the shared gain; two calls would
      // run its ramp at double speed.
      addString(out, a6 ? in6 : in7, a6 && a7 ? in7 : nullptr, 5, frames);
      if (a6)
        quietTest(&e[5], e[5].blockingGroup, in6, frames);
      if (a7)
        quietTest(&e[6], e[6].blockingGroup, in7, frames);
    } else {
      stringVolume[5].snap();
    }
  }
  for (int i = 0; i < frames; ++i) {
    out[i] *= outputGain;
    if (outputVolume.step())
      updateGain();
  }
}

void PellowStringMixerBase::process(int frames) {
  float* out = getOutput(1);
  if (!out || frames <= 0)
    return;
  // The size must match because mixActive() indexes one state per input.
  const bool usable = activity && activity->states && activity->size == signals_;
  if (usable)
    mixActive(out, frames);
  else
    mixAll(out, frames);
}

// ---- side-chain mixer ----

void PellowStereoSideChainMixer::init(std::istream& line) {
  // The maximum is taken only from a word that is wholly a number; any other
  // word is the instance name and stays for it.
  const std::streampos start = line.tellg();
  std::string word;
  maximum = 1.0f;
  if (line >> word) {
    char* end = nullptr;
    const float m = std::strtof(word.c_str(), &end);
    // Rejects a word with trailing characters such as "2x", and also "inf" and "nan", which strtof
    // accepts as numbers.
    if (end && *end == '\0' && end != word.c_str() && std::isfinite(m)) {
      maximum = m;
    } else {
      // The error state is cleared first, because seekg() does nothing on a failed stream.
      line.clear();
      line.seekg(start);
    }
  } else {
    line.clear();
    line.seekg(start);
  }
  sideChainGain.init(ID_SIDE_CHAIN_GAIN, 0.0f, maximum, 0.0f, static_cast<int>(sampleRate / 1000), "SideChainGain",
                     11);
  addParameter(&sideChainGain, 0);
}

void PellowStereoSideChainMixer::process(int frames) {
  const float* in1 = getInput(1);
  const float* in2 = getInput(2);
  const float* in3 = getInput(3);
  const float* in4 = getInput(4);
  float* out1 = getOutput(1);
  float* out2 = getOutput(2);
  for (int i = 0; i < frames; ++i) {
    // One gain value serves both channels and is stepped even when an output is absent, so left
    // and right stay equal.
    const float g = sideChainGain.currentValue();
    sideChainGain.step();
    if (out1)
      out1[i] = (in1 ? in1[i] : 0.0f) + g * (in3 ? in3[i] : 0.0f);
    if (out2)
      out2[i] = (in2 ? in2[i] : 0.0f) + g * (in4 ? in4[i] : 0.0f);
  }
}

// ---- tone modulation amount ----

void PellowPMToneModulationAmount::init(std::istream&) {
  amount = 0.0f;
  modulationAmount.init(ID_MODULATION_AMOUNT, -1.0f, 1.0f, 0.0f, "modulation_amount", 6);
  addParameter(&modulationAmount, 0);
  markInput(1);
}

void PellowPMToneModulationAmount::updateAmount() {
  // While keyswitch 3 is on, the amount is fixed at 0.6; otherwise it is twice the parameter, from
  // -2 to 2.
  amount = keyswitches[3] ? 0.6f : 2.0f * modulationAmount.value();
}

void PellowPMToneModulationAmount::parameterChanged(int id, int) {
  // A change made while the keyswitch is on is not lost: updateAmount() reads the parameter again
  // on release.
  if (id == ID_MODULATION_AMOUNT && !keyswitches[3])
    amount = 2.0f * modulationAmount.value();
}

void PellowPMToneModulationAmount::process(int frames) {
  const MidiEventList* in = getInputSignal(1);
  const uint32_t count = in ? in->count : 0;
  const float* x[6];
  float* y[6];
  for (int k = 0; k < 6; ++k) {
    x[k] = getInput(k + 2);
    y[k] = getOutput(k + 1);
  }
  uint32_t next = 0;
  for (int i = 0; i < frames; ++i) {
    // Events are applied just before the sample at their frame, so the amount can change in the
    // middle of a block.
    for (; next < count && in->storage[next].frame <= static_cast<uint32_t>(i); ++next) {
      const int r = keyswitch_note_state(keyswitches, in->storage[next]);
      // Keyswitch 3 alone, or released together with others by an
      // all-notes-off, changes the amount.
      if (r == 3 || r == 22 || r == KEYSWITCH_SEVERAL_UP)
        updateAmount();
    }
    // Inputs are centered on 0.5: with amount 2, an input of 1 gives 1 and 0.5 gives 0. A missing
    // input counts as 0 and so gives -1, not silence.
    for (int k = 0; k < 6; ++k)
      if (y[k])
        y[k][i] = amount * ((x[k] ? x[k][i] : 0.0f) - 0.5f);
  }
}

// ---- string mapper ----

void PellowStringMapperModule::init(std::istream&) { markAllPorts(); }

void PellowStringMapperModule::process(int) {}
