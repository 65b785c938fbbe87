/*
 * Turns timed MIDI events into a gate and a pitch offset for two pitch signals. handleEvent
 * updates the key tables, the pedal flag and the bend target; process applies the events due at
 * each frame, then builds the outputs from that state. heldKeys follows the fingers, while
 * soundingKeys also keeps what the pedal holds, and the gate follows the sounding count. Pitches
 * are in octaves, with key 60 at 0.
 */
#include "modules/classes/wendry_modulation_hub.h"

#include "modular/parameter_list.h"

namespace {

// One twelfth, as every division by 12 here uses it.
constexpr float kTwelfth = 0.083333336f;

}  // namespace

void WendryModulationHub::init(std::istream&) {
  // One millisecond in frames, for example 48 at 48000 Hz.
  const int ramp = static_cast<int>(sampleRate / 1000);
  gateSource.init(1, 0, "gate_source", "Always On", "MIDI Gate", nullptr);
  tuneSource.init(2, 0, "tune_source", "Param", "MIDI Gate", nullptr);
  // An entry's position is its number of semitones, with "2 octaves" at 24. aimBend multiplies by
  // the value directly, so a reordered or inserted entry would change the bend depth.
  std::vector<std::string> ranges;
  ranges.emplace_back("0 semitones");
  ranges.emplace_back("1 semitone");
  for (int n = 2; n < 24; ++n)
    ranges.push_back(std::to_string(n) + " semitones");
  ranges.emplace_back("2 octaves");
  pitchBendRange.initItems(3, 1, "pitch_bend_range", ranges);
  for (EnumParameter* p : {&gateSource, &tuneSource, &pitchBendRange})
    p->displayKind = 22;
  fixedPitch.init(4, -4.0f, 4.0f, 0.0f, ramp, "fixed_pitch", 22);
  transpose.init(5, -48.0f, 48.0f, 0.0f, "transpose", 22);
  fineTranspose.init(6, -0.5f, 0.5f, 0.0f, ramp, "fine_transpose", 22);
  detune.init(7, -kTwelfth, kTwelfth, 0.0f, ramp, "detune", 22);

  sustainOn = false;
  currentNote = 0;
  notePitch = kNoNotePitch;
  heldCount = 0;
  soundingCount = 0;
  bendValue = 0.0f;
  bendRamp.value = 0.0f;
  bendRamp.target = 0.0f;
  bendRamp.increment = 0.0f;
  bendRamp.remaining = 0;
  bendRamp.steps = ramp;
  for (int k = 0; k < 128; ++k)
    heldKeys[k] = soundingKeys[k] = false;

  addParameter(&gateSource, 0);
  addParameter(&tuneSource, 0);
  addParameter(&pitchBendRange, 0);
  addParameter(&fixedPitch, 0);
  addParameter(&transpose, 0);
  addParameter(&fineTranspose, 0);
  addParameter(&detune, 0);
}

// Half a bend upwards with a range of 2 semitones gives 0.5 x 2 / 12 = 0.0833 octaves, one
// semitone.
void WendryModulationHub::aimBend() {
  // A ramp of no length (below 1000 Hz) takes its target at once.
  bendRamp.setTarget(bendValue * kTwelfth * pitchBendRange.value());
}

// Only the bend range feeds a stored target; process reads the other parameters itself. A change
// by message glides to the new offset, any other kind lands on it at once.
void WendryModulationHub::parameterChanged(int id, int mode) {
  if (id != 3)
    return;
  aimBend();
  if (mode != PARAM_CHANGED_BY_MESSAGE)
    bendRamp.snap();
}

void WendryModulationHub::latchNotes() {
  if (sustainOn)
    return;
  for (int k = 0; k < 128; ++k)
    soundingKeys[k] = heldKeys[k];
  soundingCount = heldCount;
}

// A repeated note on for a held key is dropped, so one key enters heldCount once.
void WendryModulationHub::noteOn(int key) {
  if (heldKeys[key])
    return;
  heldKeys[key] = true;
  soundingKeys[key] = true;
  ++heldCount;
  ++soundingCount;
  // The first sounding note takes the pitch even below the previous currentNote, which stays set
  // after the gate closes. Key 72 gives (72 - 60) / 12 = 1 octave.
  if (soundingCount == 1 || key > currentNote) {
    currentNote = key;
    notePitch = static_cast<float>(key - 60) * kTwelfth;
  }
}

void WendryModulationHub::noteOff(int key) {
  if (!heldKeys[key])
    return;
  heldKeys[key] = false;
  if (heldCount > 0)
    --heldCount;
  if (!sustainOn) {
    soundingKeys[key] = false;
    if (soundingCount > 0)
      --soundingCount;
  }
  // When the last sounding key goes, notePitch stays, so the pitch does not jump as the gate
  // falls. With the pedal down the released key still sounds, and the search finds it first.
  if (key == currentNote && soundingCount != 0) {
    // The highest sounding key at or below the released one takes the pitch.
    currentNote = 0;
    for (int k = key; k >= 0; --k) {
      if (soundingKeys[k]) {
        currentNote = k;
        notePitch = static_cast<float>(k - 60) * kTwelfth;
        return;
      }
    }
    notePitch = kNoNotePitch;
  }
}

void WendryModulationHub::handleEvent(const MidiEvent& event) {
  // Data bytes are 7-bit: a byte above 127 is taken as its low 7 bits, so it
  // never reaches past the key tables.
  const int data1 = event.data1 & 0x7F;
  const int data2 = event.data2 & 0x7F;
  switch (event.status & 0xF0) {
  case 0xB0:
    if (data1 == 64) {
      if (data2 >= 64) {
        sustainOn = true;
      } else {
        sustainOn = false;
        latchNotes();
      }
    } else if (data1 == 120 || data1 == 123) {
      // Controller 120 lifts the pedal as well, so latchNotes silences everything now. Controller
      // 123 leaves a pressed pedal alone, and the notes sound on until it is lifted.
      if (data1 == 120)
        sustainOn = false;
      for (bool& held : heldKeys)
        held = false;
      heldCount = 0;
      latchNotes();
    }
    break;
  case 0x90:
    if (data2 > 0)
      noteOn(data1);
    else
      noteOff(data1);
    break;
  case 0x80:
    noteOff(data1);
    break;
  case 0xE0: {
    // The 14-bit bend is centred on 8192. The two sides have different scales, 1/8192 and 1/8191,
    // so that -8192 and 8191 reach -1 and 1.
    const int w = data2 * 128 + data1 - 8192;
    bendValue = w < 0 ? static_cast<float>(w) * 0.0001220703125f
                      : static_cast<float>(w) * 0.00012208521f;
    aimBend();
    break;
  }
  default:
    break;
  }
}

void WendryModulationHub::process(int frames) {
  const MidiEventList& events = advance(frames);
  const float* pitchA = getInput(1);
  const float* pitchB = getInput(2);
  float* gateOut = getOutput(1);
  float* outA = getOutput(2);
  float* outB = getOutput(3);
  const float transposeOffset = transpose.value() * kTwelfth;
  const bool fixedTune = tuneSource.value() == 0.0f;
  const bool alwaysOn = gateSource.value() == 0.0f;
  const t_smooth_var& fixed = *fixedPitch.getSmoothVar(0);
  const t_smooth_var& fine = *fineTranspose.getSmoothVar(0);
  const t_smooth_var& spread = *detune.getSmoothVar(0);
  uint32_t next = 0;
  for (int j = 0; j < frames; ++j) {
    // Events take effect at their own frame, before its output is computed. The loop stops at the
    // first later event, so the list has to be in frame order.
    while (next < events.count && events.eventAtConst(next).frame <= static_cast<uint32_t>(j))
      handleEvent(events.eventAtConst(next++));
    const float d = spread.value;
    // The fixed pitch replaces the whole sum of bend, note and transpositions; the detune still
    // applies to both outputs.
    const float tune = fixedTune ? fixed.value
                                 : (bendRamp.value + notePitch + transposeOffset) +
                                       fine.value * kTwelfth;
    outA[j] = pitchA[j] + d + tune;
    outB[j] = pitchB[j] - d + tune;
    gateOut[j] = alwaysOn || soundingCount > 0 ? 1.0f : 0.0f;
    bendRamp.step();
    for (t_smooth_var* v : smoothedValues)
      v->step();
  }
}
