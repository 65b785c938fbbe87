/*
 * Renders MIDI events into control signals lazily: handle() first has fillAll() write each output
 * up to the event's frame from the old state, then changes the state, and process() fills the rest
 * of the sub-block. The three fill functions keep their own positions in written_ and never go
 * back, so events must come in frame order. Ramps, envelope and vibrato phase advance inside
 * fillPitch(), sample by sample, until nothing moves any more. init() has to run first, since it
 * sets the sample rate, the ramp lengths and the envelope's two segments.
 */
#include "modules/midi/midi_to_cv_engine.h"

#include <cmath>

#include "modular/module_helpers.h"
#include "modules/midi/midi_event_logic.h"
#include "platform/random15.h"

namespace {

// About half the largest float, so that even the width of a range from -kMax to kMax (3.4e38)
// stays finite.
const float kMax = 1.7e38f;

struct ParameterSpec {
  const char* name;
  float initial;
  float min;
  float max;
};

// Row i describes id i + 1, so the rows must keep the order of the ID_ enum.
const ParameterSpec kSpecs[MidiToCvEngine::PARAMETER_COUNT] = {
    {"PitchBendRange", 5.0f, 0.0f, kMax},
    {"VibratoOnOff", 1.0f, 0.0f, 1.0f},
    {"VibratoError", 0.0f, 0.0f, kMax},
    {"VibratoDelay", 0.0f, 0.0f, kMax},
    {"VibratoFade", 0.0f, 0.0f, kMax},
    {"VibratoRate", 0.25f, 5.96046448e-8f, kMax},
    {"VibratoMidiCCDepth", 0.05f, 0.0f, kMax},
    {"VibratoAmount", 0.0f, 0.0f, kMax},
    {"VibratoMidiCtrl", 1.0f, 0.0f, 127.0f},
    {"Detune", 0.0f, -kMax, kMax},
    {"FineTune", 0.0f, -kMax, kMax},
};

// Smoother length in samples; at least 1, so that very low rates never divide
// a ramp by zero.
int smootherLength(int samples) { return samples < 1 ? 1 : samples; }

} // namespace

void MidiToCvEngine::init(unsigned rate) {
  sampleRate = rate;
  for (int i = 0; i < PARAMETER_COUNT; ++i) {
    const ParameterSpec& s = kSpecs[i];
    // The amount glides, so it lives in amount_; its slot in params_ stays unused, which is why
    // direct() must not be asked for this id.
    if (i + 1 == ID_VIBRATO_AMOUNT) {
      amount_.id = i + 1;
      amount_.name = s.name;
      amount_.min = s.min;
      amount_.max = s.max;
      amount_.smooth = t_smooth_var{};
      amount_.smooth.jump(s.initial);
      // A twentieth of a second: 2205 steps at 44100.
      amount_.smooth.steps = smootherLength(static_cast<int>(static_cast<float>(rate) * 0.05f));
      continue;
    }
    DirectParameter& p = params_[i];
    p.id = i + 1;
    p.name = s.name;
    p.min = s.min;
    p.max = s.max;
    p.value = s.initial;
  }

  // About a millisecond, by integer division: 44 samples at 44100. Rates below 1000 give 0, which
  // becomes 1.
  const int length = smootherLength(static_cast<int>(rate / 1000));
  bend = t_smooth_var{};
  bend.steps = length;
  bendPosition = 0.0f;
  depth = t_smooth_var{};
  depth.steps = length;
  controllerDepth = 0.0f;
  phase = 0.0f;
  // The vibrato stands still until parameterChanged() runs for the rate or the error and newRate()
  // sets an increment.
  phaseIncrement = 0.0f;
  lastPhase = 0.0f;

  envelope = MultiSegmentEnvelope();
  envelope.sampleRate = static_cast<float>(rate);
  envelope.shortRate = static_cast<float>(rate);
  // The order of these two calls fixes the segment indexes that parameterChanged() uses.
  envelope.addSegment(0.0f, 0.0f, 0, false); // the delay
  envelope.addSegment(1.0f, 0.0f, 0, true);  // the fade-in, then sustain

  note = 60;
  pitch = 0.0f;
  velocity = 0.0f;
  gate = false;
  gateShown = false;
  retrigger[0] = retrigger[1] = retrigger[2] = 0;
  previousPitch = 0.0f;
  previousVelocity = 0.0f;
  silentPass = false;
  resetPending = false;
  for (float& t : tuning)
    t = 0.0f;
}

Parameter* MidiToCvEngine::parameter(int index) {
  if (index < 0 || index >= PARAMETER_COUNT)
    return nullptr;
  if (index + 1 == ID_VIBRATO_AMOUNT)
    return &amount_;
  return &params_[index];
}

DirectParameter& MidiToCvEngine::direct(int id) { return params_[id - 1]; }

// Draws one random deviation and keeps it until the rate or the error changes again. The error is
// in octaves of rate: with error 1 the result lies between about half and twice the set rate.
void MidiToCvEngine::newRate() {
  // r lies in (-1, 1]: about 1 - 2 rand() / 32767.
  const float r =
      1.0f - static_cast<float>(kvf_rand() * 32769) / 536870912.0f;
  const float error = direct(ID_VIBRATO_ERROR).value;
  const float rate = direct(ID_VIBRATO_RATE).value;
  float increment = fast_exp2(error * r) * rate / static_cast<float>(sampleRate);
  // Extreme settings must not make the phase infinite or NaN.
  if (!std::isfinite(increment))
    increment = 0.0f;
  phaseIncrement = increment;
}

void MidiToCvEngine::parameterChanged(int id, int mode) {
  switch (id) {
  case ID_PITCH_BEND_RANGE:
    // A centred wheel has target 0 whatever the range. Otherwise position 0.5 with range 5 gives
    // 2.5 semitones, about 0.208 octaves.
    if (bendPosition != 0.0f)
      bend.setTarget(bendPosition * direct(ID_PITCH_BEND_RANGE).value / 12.0f);
    break;
  case ID_VIBRATO_CC_DEPTH:
    depth.setTarget(controllerDepth * direct(ID_VIBRATO_CC_DEPTH).value);
    if (mode != 2)
      depth.snap();
    break;
  case ID_VIBRATO_RATE:
  case ID_VIBRATO_ERROR:
    newRate();
    break;
  case ID_VIBRATO_DELAY:
    envelope.setSegmentTime(0, direct(ID_VIBRATO_DELAY).value);
    break;
  case ID_VIBRATO_FADE:
    envelope.setSegmentTime(1, direct(ID_VIBRATO_FADE).value);
    break;
  // The other parameters need no reaction: fillPitch() and handle() read their current values.
  default:
    break;
  }
}

// Note, pitch, gate and tuning are left alone, so a held note goes on sounding.
void MidiToCvEngine::reset() {
  bend.snap();
  depth.snap();
  amount_.smooth.snap();
  phase = 0.0f;
  envelope.reset();
}

// Close to 0 at phases 0, 0.5 and 1, close to 1 at 0.25 and to -1 at 0.75, so the wrap from 1 to 0
// makes no jump.
float MidiToCvEngine::vibratoShape(float p) {
  const float p2 = p * p;
  const float p3 = p2 * p;
  const float p4 = p3 * p;
  const float p5 = p4 * p;
  return 6.094263f * p + 6.094263f * p2 - 85.31969f * p3 + 121.88526f * p4 - 48.754105f * p5;
}

// ------------------------------------------------------------------ writing

void MidiToCvEngine::fillGate(int to) {
  int i = written_[0];
  if (i >= to)
    return;
  float* out = outs_[0];
  const float on = gate ? 1.0f : 0.0f;
  const int from = i;
  // The gap counts down even without a connected output and may cross blocks: opened at frame 60
  // of 64, it takes 4 frames here and 12 in the next call.
  for (; i < to && retrigger[0] > 0; ++i) {
    if (out)
      out[i] = 0.0f;
    --retrigger[0];
  }
  if (i > from)
    gateRun.held(from, i, 0.0f);
  if (i < to)
    gateRun.held(i, to, on);
  // The gap's zeros, or the gate from here on.
  gateShown = i < to && gate;
  // The run is declared above in either case; only the writing is skipped when the block already
  // holds the value.
  if (out && !kept[0].holds(to, on))
    for (; i < to; ++i)
      out[i] = on;
  written_[0] = to;
}

void MidiToCvEngine::fillVelocity(int to) {
  int i = written_[2];
  if (i >= to)
    return;
  float* out = outs_[2];
  const int from = i;
  for (; i < to && retrigger[2] > 0; ++i) {
    if (out)
      out[i] = previousVelocity;
    // Steps of two make the old velocity last 8 frames, so the new one is in place while the gate
    // is still at 0.
    retrigger[2] -= 2;
  }
  if (i > from)
    velocityRun.held(from, i, previousVelocity);
  if (i < to)
    velocityRun.held(i, to, velocity);
  if (out && !kept[2].holds(to, velocity))
    for (; i < to; ++i)
      out[i] = velocity;
  written_[2] = to;
}

bool MidiToCvEngine::vibratoAtRest() const {
  if (bend.remaining != 0)
    return false;
  // With the switch at 0 the depth and amount ramps cannot be heard; they pause and go on once it
  // is on again.
  if (params_[ID_VIBRATO_ON_OFF - 1].value == 0.0f)
    return true;
  return depth.remaining == 0 && depth.value == 0.0f && amount_.smooth.remaining == 0 &&
         amount_.smooth.value == 0.0f;
}

void MidiToCvEngine::fillPitch(int to) {
  int i = written_[1];
  if (i >= to)
    return;
  float* out2 = outs_[1];
  float* out4 = outs_[3];
  float* out5 = outs_[4];
  const float detune = params_[ID_DETUNE - 1].value;
  const float fine = params_[ID_FINE_TUNE - 1].value;
  const float onOff = params_[ID_VIBRATO_ON_OFF - 1].value;
  while (i < to) {
    float p;
    // The old pitch lasts as long as the gate's gap, so the new pitch starts with the rising gate.
    if (retrigger[1] > 0) {
      p = previousPitch;
      --retrigger[1];
    } else {
      if (vibratoAtRest()) {
        // Nothing can move until the next event: constants, and the vibrato
        // phase stands still; the envelope keeps its time.
        const float o2 = bend.value + pitch + detune + fine;
        const float o4 = pitch + detune + fine;
        const float o5 = bend.value;
        pitchRun.held(i, to, o2);
        if (kept[1].holds(to, o2))
          out2 = nullptr;
        for (int k = i; k < to; ++k) {
          if (out2)
            out2[k] = o2;
          if (out4)
            out4[k] = o4;
          if (out5)
            out5[k] = o5;
        }
        envelope.gate(true, 0.0f, 0.0f, to - i);
        break;
      }
      p = pitch;
    }
    const float e = envelope.gate(true, 0.0f, 0.0f, 1);
    const float y = vibratoShape(phase);
    lastPhase = phase;
    phase = phase + phaseIncrement;
    // An increment may exceed 1, so whole turns are removed at once: 2.3 becomes 0.3.
    if (phase >= 1.0f)
      phase = phase - std::floor(phase);
    // The envelope scales only the amount parameter; the controller's depth acts without delay or
    // fade.
    const float o2 = bend.value + p + detune + fine + (e * amount_.smooth.value + depth.value) * onOff * y;
    pitchRun.held(i, i + 1, o2);
    if (out2)
      out2[i] = o2;
    if (out4)
      out4[i] = p + detune + fine;
    if (out5)
      out5[i] = bend.value;
    // Stepping after the writes lets the first sample of a ramp still show its starting value.
    bend.step();
    depth.step();
    amount_.smooth.step();
    ++i;
  }
  written_[1] = to;
}

// ----------------------------------------------------------------- events

void MidiToCvEngine::handle(const MidiEvent& e) {
  const int st = e.status & 0xF0;
  const int frame = static_cast<int>(e.frame);
  if (st == 0x90 && e.data2 != 0) {
    // Must come before any change of state, or the samples before this event would already show
    // the new note.
    fillAll(frame);
    envelope.reset();
    // Maps 1..127 to about -1..1, with 64 at 0.
    const float w = static_cast<float>(e.data2 - 64) * 0.015873017f;
    if (gate || gateClosedFrame_ == frame || gateShown) {
      retrigger[0] = retrigger[1] = retrigger[2] = RETRIGGER_FRAMES;
    }
    previousPitch = pitch;
    previousVelocity = velocity;
    gate = true;
    note = e.data1 & 0x7F;
    pitch = static_cast<float>(note - 60) / 12.0f + tuning[note];
    velocity = w;
    phase = 0.0f;
  } else if (st == 0x80 || st == 0x90) {
    // Only the latest note closes the gate. Releasing an earlier one does nothing, and no earlier
    // note comes back.
    if (gate && (e.data1 & 0x7F) == note) {
      fillAll(frame);
      gate = false;
      gateClosedFrame_ = frame;
    }
  } else if (st == 0xE0) {
    fillAll(frame);
    const float b = midi_bend_position(e);
    bendPosition = b;
    bend.setTarget(b * params_[ID_PITCH_BEND_RANGE - 1].value / 12.0f);
  } else if (st == 0xB0 &&
             e.data1 == static_cast<int>(params_[ID_VIBRATO_CTRL - 1].value)) {
    const float ccDepth = params_[ID_VIBRATO_CC_DEPTH - 1].value;
    // At depth 0 the controller's movement is not recorded, so a depth raised later starts from
    // the last recorded position.
    if (ccDepth > 0.0f) {
      fillAll(frame);
      controllerDepth = static_cast<float>(e.data2) * 0.007874016f;
      depth.setTarget(controllerDepth * ccDepth);
    }
  } else if (e.status == 0xF0 && e.data1 == 0x80) {
    const int n = e.data2 & 0x7F;
    const float t = e.value;
    // Retunes one note by an offset in octaves; if it is the current note, its pitch moves by the
    // difference at this frame.
    if (t != tuning[n]) {
      if (n == note) {
        fillAll(frame);
        pitch += t - tuning[n];
      }
      tuning[n] = t;
    }
  }
}

void MidiToCvEngine::process(const MidiEventList& in, float* const* outs, int frames) {
  if (resetPending) {
    reset();
    resetPending = false;
  }
  float* none[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  outs_ = outs ? outs : none;
  written_[0] = written_[1] = written_[2] = 0;
  gateClosedFrame_ = -1;
  for (uint32_t i = 0; i < in.count; ++i) {
    const MidiEvent& e = in.eventAtConst(i);
    if (frames <= 0 || e.frame >= static_cast<uint32_t>(frames))
      break;
    handle(e);
  }
  fillAll(frames < 0 ? 0 : frames);
  outs_ = nullptr;
  for (LeadingRun& k : kept)
    k = LeadingRun{};
}

void MidiToCvEngine::processSilent(const MidiEventList& in, int frames) {
  if (in.count > 0) {
    // Makes fillAll() return at once, so gateShown keeps what was last written, and a gap opened
    // here is written by the next audible call.
    silentPass = true;
    process(in, nullptr, frames);
    silentPass = false;
  }
  resetPending = true;
}
