// "pellow_midi_to_cv": the last MIDI module of the guitar. It turns the
// per-string MIDI of the guitar channel scheme into seven control signals per
// string for the string models: palm mute, left-hand mute, right- and
// left-hand trigger pulses, fretted pitch, pitch modulation (bend, slide,
// aftertouch, vibrato) and velocity.
//
// Every change takes effect exactly at its event's frame. Outputs are written
// lazily: an output is rendered only when something behind it changed in this
// block or the last, or the block grew, so a held chord costs nothing beyond
// the event scan. An output that is not rendered keeps its previous block's
// (constant) content: the module relies on output buffers persisting between
// blocks.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/multi_segment_envelope.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

struct t_time_saver_group;

class PellowMidiToCvModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_midi_to_cv";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 42;

  // The seven outputs of a string, in port order (port 7(s-1) + kind + 1).
  enum Kind { PALM_MUTE, LEFT_MUTE, RIGHT_TRIG, LEFT_TRIG, FRET_PITCH, PITCH_MOD, VELOCITY, KINDS };
  enum {
    ID_DISPLAY_STRING_FIRST = 20, // 20..25
    ID_PITCH_BEND_RANGE = 1,
    ID_PITCH_WHEEL_MODE = 2,
    ID_AFTER_TOUCH_DEPTH = 3,
    ID_VIBRATO_DEPTH = 4,
    ID_VIBRATO_SPEED = 5,
    ID_FINE_TUNE = 6,
    ID_AFTER_TOUCH_THRESHOLD = 7,
    ID_AFTER_TOUCH_MODE = 8,
    ID_AFTER_TOUCH_ATTACK = 9,
    ID_AFTER_TOUCH_DECAY = 10,
    ID_DISPLAY_LOWEST_FRET = 26,
  };
  enum WheelMode { BEND = 0, SLIDE = 1, TREMOLO_BAR = 2 };
  enum { CONTINUOUS = 0, TRIGGER = 1 };

  struct String {
    int note = 60;
    int velocity = 0;
    bool released = true;
    bool leftMuted = false;
    bool leftPending = false;
    bool rightPending = false;
    float bend = 0.0f;       // -1..1
    float aftertouch = 0.0f; // 0..1
    int slide = 0;           // whole frets
    t_smooth_var pitch{};    // octaves, glides over 5 ms
    t_smooth_var vibrato{};  // octaves, glides over 1 ms
    float phase = 0.0f;      // 0..1
  };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;
  bool control(int kind, va_list* args) override;

  // Effective settings: the parameters unless keyswitches override them.
  int bendRange() const;
  int wheelMode() const;
  float afterTouchDepth() const;
  float vibratoSpeed() const;
  float vibratoDepth() const;
  int afterTouchThreshold() const;

  // The sine-like vibrato wave of period 1.
  static float vibratoWave(float x);
  // The events of the last block in "Trigger" aftertouch mode: the input with
  // its channel-7 pressure replaced by the envelope's.
  const MidiEventList& triggerEvents() const { return merged_; }

  Parameter_T<LinearDriver, ParameterIntValue> displayString[6];
  EnumParameter pitchBendRange;
  EnumParameter pitchWheelMode;
  Parameter_T<LinearDriver, ParameterFloatValue> afterTouchDepthParam;
  Parameter_T<SquareDriver, ParameterFloatValue> vibratoDepthParam;
  Parameter_T<ExponentialDriver, ParameterFloatValue> vibratoSpeedParam;
  Parameter_T<LinearDriver, ParameterFloatValue> fineTune;
  EnumParameter afterTouchThresholdParam;
  EnumParameter afterTouchMode;
  Parameter_T<LinearDriver, ParameterFloatValue> afterTouchAttack;
  Parameter_T<LinearDriver, ParameterFloatValue> afterTouchDecay;
  Parameter_T<LinearDriver, ParameterIntValue> displayLowestFret;

  String strings[GUITAR_STRINGS];
  bool palmMute;
  int selected;
  float modWheel;
  float phaseStep;
  uint8_t keyswitches[KEYSWITCH_COUNT];
  int lastTriggerPressure;
  MultiSegmentEnvelope envelope;
  int tick;               // frames per aftertouch tick, at least 1
  int nextTick;           // frame of the next tick in the coming block
  bool restartedSinceTick;
  t_time_saver_group* activity;
  bool active[numOutputs];
  int previousFrames;

private:
  void renderTo(int s, int kind, int frame);
  void renderPitchModulation(int s, float* out, int from, int to);
  // Renders an output up to the frame where its state changes; a change
  // that really alters it marks it touched, so that this block's finish and
  // the next block's render it again (the trigger codes, the wheel,
  // pressure and modulation-wheel events, code 53 and the keyswitches count
  // every output they render as changed).
  void touch(int s, int kind, int frame, bool changed = true) {
    renderTo(s, kind, frame);
    if (changed)
      touched_[s * KINDS + kind] = true;
  }
  void fire(int s);
  void updatePitchTarget(int s);
  void updateVibratoTarget(int s);
  void updatePhaseStep();
  int slideFrets(const String& st) const;
  void slideStep(int s, int frame, int frets);
  void controlCode(const MidiEvent& e);
  void wheelEvent(const MidiEvent& e);
  void keyswitchEvent(const MidiEvent& e);
  void stringEvent(int s, const MidiEvent& e);
  void releaseString(int s, int frame);
  const MidiEventList* triggerAftertouch(const MidiEventList* in, int frames);
  void tickEnvelope(uint32_t frame);
  void updateDisplay();

  int mark_[numOutputs];
  bool touched_[numOutputs];
  bool vibratoTaken_[GUITAR_STRINGS];
  MidiEventList merged_{MidiEventList::NET_ROOM};
};
