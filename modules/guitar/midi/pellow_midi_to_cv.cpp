#include "modules/guitar/midi/pellow_midi_to_cv.h"

#include <algorithm>
#include <cmath>

#include "modular/time_saver.h"
#include "modules/effects/skewed_exp_gain.h"

namespace {

// A fretted string sounds a little sharp, more so near the nut.
const float kFrettingCorrection[11] = {0.0f,   0.07f,  0.04f,  0.02f,   0.01f,  0.008f,
                                       0.005f, 0.003f, 0.002f, 0.0015f, 0.001f};

// Finishing order of a string's outputs.
const int kFinishOrder[PellowMidiToCvModule::KINDS] = {
    PellowMidiToCvModule::FRET_PITCH, PellowMidiToCvModule::VELOCITY,  PellowMidiToCvModule::LEFT_MUTE,
    PellowMidiToCvModule::PALM_MUTE,  PellowMidiToCvModule::LEFT_TRIG, PellowMidiToCvModule::RIGHT_TRIG,
    PellowMidiToCvModule::PITCH_MOD,
};

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

void PellowMidiToCvModule::updatePhaseStep() {
  // A creation line without a usable rate must not make the phase infinite.
  phaseStep = sampleRate ? vibratoSpeed() / static_cast<float>(sampleRate) : 0.0f;
}

float PellowMidiToCvModule::vibratoWave(float x) {
  return ((((-48.754105f * x + 121.88526f) * x - 85.31969f) * x + 6.094263f) * x + 6.094263f) * x;
}

void PellowMidiToCvModule::init(std::istream&) {
  const int rate = static_cast<int>(sampleRate);
  for (String& s : strings) {
    s = String();
    s.pitch.steps = std::max(1, rate / 200);
    s.vibrato.steps = std::max(1, rate / 1000);
  }
  palmMute = false;
  selected = 0;
  modWheel = 0.0f;
  std::fill(keyswitches, keyswitches + KEYSWITCH_COUNT, 0);
  lastTriggerPressure = 0;
  activity = nullptr;
  std::fill(active, active + numOutputs, false);
  previousFrames = 0;
  std::fill(mark_, mark_ + numOutputs, 0);
  std::fill(touched_, touched_ + numOutputs, false);

  // The aftertouch envelope of "Trigger" mode runs at one step per tick of
  // about a millisecond; it is gated on for good and restarted by each rise
  // of the pressure over the threshold.
  tick = std::max(1, static_cast<int>(static_cast<double>(sampleRate) * 0.001));
  nextTick = 0;
  restartedSinceTick = false;
  envelope = MultiSegmentEnvelope();
  envelope.sampleRate = envelope.shortRate = static_cast<float>(rate / tick);
  envelope.addSegment(1.0f, 0.1f, 1, false);
  envelope.addSegment(0.0f, 0.3f, 1, false);
  envelope.previousGate = true;

  for (int s = 0; s < GUITAR_STRINGS; ++s)
    displayString[s].init(ID_DISPLAY_STRING_FIRST + s, 0.0f, 6.0f, 5.0f, nullptr, 0);
  pitchBendRange.init(ID_PITCH_BEND_RANGE, 1, "pitch_bend_range", "0 semitone", "1 semitone", "2 semitones",
                      "3 semitones", "4 semitones", "5 semitones", "6 semitones", "7 semitones", "8 semitones",
                      "9 semitones", "10 semitones", "11 semitones", "1 octave", static_cast<const char*>(nullptr));
  pitchWheelMode.init(ID_PITCH_WHEEL_MODE, BEND, "pitch_wheel_mode", "Bend", "Slide", "Tremolo Bar",
                      static_cast<const char*>(nullptr));
  afterTouchDepthParam.init(ID_AFTER_TOUCH_DEPTH, 0.0f, 2.0f, 1.0f, "after_touch_depth", 2);
  vibratoDepthParam.init(ID_VIBRATO_DEPTH, 0.0f, 0.5f, 0.0f, "vibrato_depth", 2);
  vibratoSpeedParam.init(ID_VIBRATO_SPEED, 3.0f, 7.0f, 5.0f, "vibrato_speed", 3);
  fineTune.init(ID_FINE_TUNE, -0.5f, 0.5f, 0.0f, "fine_tune", 1);
  afterTouchThresholdParam.init(ID_AFTER_TOUCH_THRESHOLD, 0, "after_touch_threshold", "0", "16", "32", "48", "64",
                                "80", "96", "112", static_cast<const char*>(nullptr));
  afterTouchMode.init(ID_AFTER_TOUCH_MODE, CONTINUOUS, "after_touch_mode", "Continuous", "Trigger",
                      static_cast<const char*>(nullptr));
  afterTouchAttack.init(ID_AFTER_TOUCH_ATTACK, 0.0f, 1.0f, 0.2f, "after_touch_attack", 1);
  afterTouchDecay.init(ID_AFTER_TOUCH_DECAY, 0.0f, 1.0f, 0.2f, "after_touch_decay", 1);
  displayLowestFret.init(ID_DISPLAY_LOWEST_FRET, 0.0f, 25.0f, 25.0f, nullptr, 0);
  updatePhaseStep();

  for (auto& p : displayString)
    addParameter(&p, 21);
  addParameter(&pitchBendRange, 0);
  addParameter(&pitchWheelMode, 0);
  addParameter(&afterTouchDepthParam, 0);
  addParameter(&vibratoDepthParam, 0);
  addParameter(&vibratoSpeedParam, 0);
  addParameter(&fineTune, 0);
  addParameter(&afterTouchThresholdParam, 0);
  addParameter(&afterTouchMode, 0);
  addParameter(&afterTouchAttack, 0);
  addParameter(&afterTouchDecay, 0);
  addParameter(&displayLowestFret, 21);
  markAllPorts();
}

// ---- effective settings ----

int PellowMidiToCvModule::bendRange() const {
  if (keyswitches[15] || keyswitches[17])
    return 2;
  if (keyswitches[16] || keyswitches[18])
    return 12;
  return pitchBendRange.getPosition();
}

int PellowMidiToCvModule::wheelMode() const {
  if (keyswitches[15] || keyswitches[16])
    return TREMOLO_BAR;
  if (keyswitches[17] || keyswitches[18])
    return SLIDE;
  return pitchWheelMode.getPosition();
}

float PellowMidiToCvModule::afterTouchDepth() const {
  return keyswitches[19] ? 2.0f : afterTouchDepthParam.value();
}

float PellowMidiToCvModule::vibratoSpeed() const {
  if (keyswitches[20])
    return 3.5f;
  if (keyswitches[21])
    return 4.6f;
  if (keyswitches[22])
    return 6.0f;
  return vibratoSpeedParam.value();
}

float PellowMidiToCvModule::vibratoDepth() const {
  return keyswitches[20] || keyswitches[21] || keyswitches[22] ? 0.125f : vibratoDepthParam.value();
}

int PellowMidiToCvModule::afterTouchThreshold() const {
  const int p = afterTouchThresholdParam.getPosition();
  return p <= 0 ? 0 : 16 * p;
}

// ---- slots ----

void PellowMidiToCvModule::parameterChanged(int id, int mode) {
  switch (id) {
  case ID_VIBRATO_SPEED:
    updatePhaseStep();
    break;
  case ID_VIBRATO_DEPTH:
    for (int s = 0; s < GUITAR_STRINGS; ++s) {
      updateVibratoTarget(s);
      if (mode == 1)
        strings[s].vibrato.jump(strings[s].vibrato.target);
    }
    break;
  case ID_FINE_TUNE:
    for (int s = 0; s < GUITAR_STRINGS; ++s)
      active[s * KINDS + PITCH_MOD] = true;
    break;
  case ID_AFTER_TOUCH_MODE:
    for (String& st : strings)
      st.aftertouch = 0.0f;
    lastTriggerPressure = 0;
    break;
  default:
    break;
  }
}

void PellowMidiToCvModule::reset() {
  modWheel = 0.0f;
  std::fill(active, active + numOutputs, true);
  for (String& st : strings) {
    st.pitch.jump(st.pitch.target);
    st.vibrato.jump(0.0f);
  }
}

bool PellowMidiToCvModule::control(int kind, va_list* args) {
  if (kind != CTRL_POLY_CPU_TIME_SAVER)
    return false;
  activity = va_arg(*args, t_time_saver_group*);
  return true;
}

// ---- rendering ----

void PellowMidiToCvModule::renderPitchModulation(int s, float* out, int from, int to) {
  String& st = strings[s];
  const float fine = fineTune.value() / 12.0f;
  const bool fretted = st.note != kGuitarOpenStringNote[s];
  for (int i = from; i < to; ++i) {
    // Tested at every frame, not once per run: a run ends wherever a block
    // ends, and the vibrato must start at the same frame however the host
    // splits its blocks.
    const bool branch = fretted && st.vibrato.value > 0.0f;
    if (branch)
      vibratoTaken_[s] = true;
    float p = fine + st.pitch.value;
    if (branch) {
      float v = vibratoWave(st.phase) * st.vibrato.value;
      if (v < 0.0f)
        v *= 0.1f; // the string bends up far more easily than down
      p += v;
    }
    if (out)
      out[i] = skewed_exp_gain(p);
    st.pitch.step();
    st.vibrato.step();
    if (branch) {
      st.phase += phaseStep;
      if (st.phase >= 1.0f)
        st.phase -= 1.0f;
    }
  }
}

void PellowMidiToCvModule::renderTo(int s, int kind, int frame) {
  const int k = s * KINDS + kind;
  const int from = mark_[k];
  if (frame <= from)
    return;
  mark_[k] = frame;
  float* out = getOutput(k + 1);
  String& st = strings[s];
  float value = 0.0f;
  switch (kind) {
  case PALM_MUTE:
    value = palmMute ? 0.0f : 1.0f;
    break;
  case LEFT_MUTE:
    value = st.leftMuted || st.released ? 0.0f : 1.0f;
    break;
  case RIGHT_TRIG:
  case LEFT_TRIG: {
    bool& pending = kind == RIGHT_TRIG ? st.rightPending : st.leftPending;
    if (out) {
      std::fill(out + from, out + frame, 0.0f);
      if (pending)
        out[from] = 1.0f;
    }
    pending = false;
    return;
  }
  case FRET_PITCH: {
    const int slide = clamp_int(st.slide, -12, 12);
    value = static_cast<float>(st.note - 60) / 12.0f + static_cast<float>(slide) / 12.0f;
    const int fret = st.note + st.slide - kGuitarOpenStringNote[s];
    if (fret >= 1 && fret <= 10)
      value += kFrettingCorrection[fret] / 12.0f;
    break;
  }
  case PITCH_MOD:
    renderPitchModulation(s, out, from, frame);
    return;
  case VELOCITY:
    value = static_cast<float>(st.velocity) / 127.0f;
    break;
  default:
    return;
  }
  if (out)
    std::fill(out + from, out + frame, value);
}

// ---- state changes ----

void PellowMidiToCvModule::fire(int s) {
  if (activity && activity->states && s < activity->size)
    time_saver_activate(&activity->states[s]);
}

void PellowMidiToCvModule::updatePitchTarget(int s) {
  String& st = strings[s];
  const float r = static_cast<float>(bendRange());
  const float a = afterTouchMode.getPosition() == CONTINUOUS ? afterTouchThreshold() / 127.0f : 0.0f;
  const float at = st.aftertouch > a ? afterTouchDepth() * (st.aftertouch - a) / (1.0f - a) / 12.0f : 0.0f;
  const float bend = st.bend * r / 12.0f;
  float t = 0.0f;
  switch (wheelMode()) {
  case SLIDE: t = s == selected ? at : 0.0f; break;
  case TREMOLO_BAR: t = s == selected ? bend + at : bend; break;
  default: t = s == selected ? bend + at : 0.0f; break;
  }
  st.pitch.setTarget(t);
}

void PellowMidiToCvModule::updateVibratoTarget(int s) {
  strings[s].vibrato.setTarget(vibratoDepth() * modWheel / 12.0f);
}

int PellowMidiToCvModule::slideFrets(const String& st) const {
  const float k = static_cast<float>(bendRange()) * st.bend;
  const int frets = static_cast<int>(std::fabs(k) + 0.4f);
  return k < 0.0f ? -frets : frets;
}

void PellowMidiToCvModule::slideStep(int s, int frame, int frets) {
  String& st = strings[s];
  if (frets == st.slide)
    return;
  touch(s, FRET_PITCH, frame);
  touch(s, LEFT_TRIG, frame);
  touch(s, VELOCITY, frame);
  st.slide = frets;
  // Sliding on a held, fretted string sounds like a soft hammer-on.
  if (!st.released && st.note + frets >= kGuitarOpenStringNote[s]) {
    st.leftPending = true;
    st.velocity = 8;
  }
}

void PellowMidiToCvModule::releaseString(int s, int frame) {
  // A string muted by the left hand already shows 0.
  touch(s, LEFT_MUTE, frame, !strings[s].leftMuted);
  strings[s].released = true;
  fire(s);
}

void PellowMidiToCvModule::stringEvent(int s, const MidiEvent& e) {
  const int frame = static_cast<int>(e.frame);
  String& st = strings[s];
  if (midi_is_note_on(e)) {
    const int open = kGuitarOpenStringNote[s];
    touch(s, FRET_PITCH, frame, e.data1 != st.note);
    touch(s, VELOCITY, frame, e.data2 != st.velocity);
    touch(s, LEFT_MUTE, frame, st.released && !st.leftMuted);
    // Whether the string is open decides its vibrato from this frame on.
    const bool vibrato = st.vibrato.value > 0.0f || st.vibrato.target > 0.0f;
    touch(s, PITCH_MOD, frame, vibrato && (e.data1 == open) != (st.note == open));
    st.note = e.data1;
    st.velocity = e.data2;
    st.released = false;
    fire(s);
  } else if (midi_is_note_off(e)) {
    if (e.data1 == st.note && !st.released)
      releaseString(s, frame);
  } else if (midi_is_all_off(e)) {
    for (int t = 0; t < GUITAR_STRINGS; ++t)
      if (!strings[t].released)
        releaseString(t, frame);
  }
}

void PellowMidiToCvModule::controlCode(const MidiEvent& e) {
  const int code = e.data1, value = e.data2, frame = static_cast<int>(e.frame);
  if (code >= CODE_RIGHT_PLUCK_FIRST && code < CODE_RIGHT_PLUCK_FIRST + GUITAR_STRINGS) {
    const int s = code - CODE_RIGHT_PLUCK_FIRST;
    touch(s, RIGHT_TRIG, frame);
    strings[s].rightPending = true;
    touch(s, VELOCITY, frame);
    strings[s].velocity = value;
    fire(s);
  } else if (code == CODE_PALM_MUTE) {
    const bool on = value != 0;
    if (on == palmMute)
      return;
    for (int s = 0; s < GUITAR_STRINGS; ++s)
      touch(s, PALM_MUTE, frame);
    palmMute = on;
    for (int s = 0; s < GUITAR_STRINGS; ++s)
      fire(s);
  } else if (code == CODE_LEFT_MUTE_ALL || (code >= CODE_LEFT_MUTE_FIRST && code < CODE_LEFT_MUTE_FIRST + GUITAR_STRINGS)) {
    const int first = code == CODE_LEFT_MUTE_ALL ? 0 : code - CODE_LEFT_MUTE_FIRST;
    const int last = code == CODE_LEFT_MUTE_ALL ? GUITAR_STRINGS - 1 : first;
    for (int s = first; s <= last; ++s) {
      if (strings[s].leftMuted == (value != 0))
        continue;
      // A released string shows 0 either way.
      touch(s, LEFT_MUTE, frame, !strings[s].released);
      strings[s].leftMuted = value != 0;
      fire(s);
    }
  } else if (code >= CODE_LEFT_TRIG_FIRST && code < CODE_LEFT_TRIG_FIRST + GUITAR_STRINGS) {
    const int s = code - CODE_LEFT_TRIG_FIRST;
    touch(s, LEFT_TRIG, frame);
    if (value != 0)
      strings[s].leftPending = true;
    touch(s, VELOCITY, frame);
    strings[s].velocity = value;
    fire(s);
  } else if (code == CODE_SELECT_STRING) {
    const int now = std::min(value, GUITAR_STRINGS - 1);
    if (now == selected)
      return;
    const int old = selected;
    touch(old, PITCH_MOD, frame);
    touch(now, PITCH_MOD, frame);
    selected = now;
    updatePitchTarget(old);
    updatePitchTarget(now);
  }
}

void PellowMidiToCvModule::wheelEvent(const MidiEvent& e) {
  const int frame = static_cast<int>(e.frame);
  const int kind = midi_status_kind(e);
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    touch(s, PITCH_MOD, frame);
    String& st = strings[s];
    if (kind == 0xD0) {
      st.aftertouch = std::min(1.0f, e.data1 / 127.0f);
      updatePitchTarget(s);
    } else if (kind == 0xE0) {
      // A data byte above 127 (never sent by a controller) stays in range.
      st.bend = std::max(-1.0f, std::min(1.0f, midi_bend_position(e)));
      updatePitchTarget(s);
      if (wheelMode() == SLIDE)
        slideStep(s, frame, slideFrets(st));
      else if (st.slide != 0)
        slideStep(s, frame, 0);
    } else {
      modWheel = std::min(1.0f, e.data2 / 127.0f);
      updateVibratoTarget(s);
    }
  }
}

void PellowMidiToCvModule::keyswitchEvent(const MidiEvent& e) {
  const int r = keyswitch_note_state(keyswitches, e);
  if (r < 15 || r > KEYSWITCH_SEVERAL_UP)
    return;
  const int frame = static_cast<int>(e.frame);
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    touch(s, FRET_PITCH, frame);
    touch(s, PITCH_MOD, frame);
  }
  updatePhaseStep();
  const bool slide = wheelMode() == SLIDE;
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    updateVibratoTarget(s);
    updatePitchTarget(s);
    strings[s].slide = slide ? slideFrets(strings[s]) : 0;
  }
}

// ---- aftertouch in "Trigger" mode ----

void PellowMidiToCvModule::tickEnvelope(uint32_t frame) {
  envelope.gate(true, 0.0f, 0.0f, 1);
  restartedSinceTick = false;
  if (envelope.current != -1)
    merged_.addEvent(frame, 0xD0 | GUITAR_CONTROL_CHANNEL,
                     static_cast<uint8_t>(clamp_int(static_cast<int>(envelope.value * 127.0f), 0, 127)), 0);
  nextTick += tick;
}

const MidiEventList* PellowMidiToCvModule::triggerAftertouch(const MidiEventList* in, int frames) {
  merged_.clear();
  const int threshold = std::max(1, afterTouchThreshold());
  const uint32_t count = in ? in->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MidiEvent& e = in->storage[i];
    if (e.frame >= static_cast<uint32_t>(frames))
      break;
    while (nextTick < static_cast<int>(e.frame))
      tickEnvelope(static_cast<uint32_t>(nextTick));
    if (e.status != (0xD0 | GUITAR_CONTROL_CHANNEL)) {
      merged_.addEventRecord(e);
      continue;
    }
    const int p = e.data1;
    if (lastTriggerPressure < threshold && p >= threshold && !restartedSinceTick) {
      envelope.previousGate = false; // a fresh gate edge restarts it
      envelope.gate(true, 0.0f, 0.0f, 1);
      restartedSinceTick = true;
      merged_.addEvent(e.frame, e.status,
                       static_cast<uint8_t>(clamp_int(static_cast<int>(envelope.value * 127.0f), 0, 127)), 0);
    }
    lastTriggerPressure = p;
  }
  while (nextTick < frames)
    tickEnvelope(static_cast<uint32_t>(nextTick));
  // The tick keeps its phase across blocks of any length.
  nextTick -= frames;
  return &merged_;
}

// ---- block ----

void PellowMidiToCvModule::updateDisplay() {
  int lowest = 1000;
  for (int s = 0; s < GUITAR_STRINGS; ++s)
    if (!strings[s].released)
      lowest = std::min(lowest, std::max(0, strings[s].note - kGuitarOpenStringNote[s]));
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    int j = 5;
    if (!strings[s].released) {
      j = std::max(0, strings[s].note - kGuitarOpenStringNote[s]) - lowest + (lowest != 0 ? 1 : 0);
      j = j > 4 ? 6 : j < 0 ? 5 : j;
    }
    displayString[s].setPosition(j);
    notifyParameter(&displayString[s]);
  }
  displayLowestFret.setPosition(lowest >= 1 && lowest <= 24 ? lowest : 25);
  notifyParameter(&displayLowestFret);
}

void PellowMidiToCvModule::process(int frames) {
  if (frames <= 0)
    return;
  std::fill(mark_, mark_ + numOutputs, 0);
  std::fill(touched_, touched_ + numOutputs, false);
  std::fill(vibratoTaken_, vibratoTaken_ + GUITAR_STRINGS, false);

  const MidiEventList* in = getInputSignal(1);
  if (afterTouchMode.getPosition() == TRIGGER)
    in = triggerAftertouch(in, frames);
  const uint32_t count = in ? in->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MidiEvent& e = in->storage[i];
    if (e.frame >= static_cast<uint32_t>(frames))
      break;
    const int channel = midi_channel_message_channel(e);
    const int kind = midi_status_kind(e);
    if (channel >= 0 && channel < GUITAR_STRINGS) {
      stringEvent(channel, e);
    } else if (channel == GUITAR_CONTROL_CHANNEL) {
      if (kind == 0xB0 && e.data1 != CODE_MOD_WHEEL)
        controlCode(e);
      else if (kind == 0xE0 || kind == 0xD0 || kind == 0xB0)
        wheelEvent(e);
    } else if (channel == GUITAR_KEYSWITCH_CHANNEL) {
      keyswitchEvent(e);
    }
  }

  const bool grew = frames > previousFrames;
  bool display = false;
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    for (int kind : kFinishOrder) {
      const int k = s * KINDS + kind;
      if (kind == PITCH_MOD) {
        const String& st = strings[s];
        const bool shortBefore = (st.pitch.remaining > 0 || st.pitch.isRamping());
        const bool vibrato = st.vibrato.value > 0.0f || st.vibrato.target > 0.0f;
        if (!(touched_[k] || active[k] || grew || shortBefore || vibrato))
          continue;
        vibratoTaken_[s] = false;
        renderTo(s, kind, frames);
        // Once more after a ramp or a vibrato ends, to leave it constant.
        active[k] = touched_[k] || shortBefore || vibratoTaken_[s];
        continue;
      }
      if (!(touched_[k] || active[k] || grew))
        continue;
      renderTo(s, kind, frames);
      active[k] = touched_[k];
      if (kind == FRET_PITCH || kind == LEFT_MUTE)
        display = true;
    }
  }
  if (display)
    updateDisplay();
  previousFrames = frames;
}
