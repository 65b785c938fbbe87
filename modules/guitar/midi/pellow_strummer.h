// The strummers of the guitar's MIDI road: they turn the chord on the string
// channels and the player's actions on the control channel (strums, single
// picks, the string pair) into right-hand plucks (codes 30..35) spread string
// by string over time and velocity, with the left-hand and palm mutes that go
// with them. Plucks may be stamped beyond the block; the graph carries them
// into later blocks.
//
// "pellow_strummer" and its three edition variants share one class; the
// variants differ in a few switches (the up-strum velocity shape, the range
// and pair rules, the bass-strings strum, the finger-pick rule).
// "pellow_2_strummer" belongs to the second chord detector: a simpler range
// that starts at the chord's bass string, a retuning alternate bass note and
// a final pass per block that merges plucks of one string that come too close.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

// 2^x from the strummers' polynomial: with p = floor(x), f = x - p and
// a = f ln 2, (1 + a + a^2 (0.5 + 0.200064 a)) 2^p. Arguments below -126 (the
// result would be denormal or 0) and arguments that are not finite give 0.
float fastPow2(float x);

// What both strummers share: the string, pair and mute state, the controller
// values and the modulation they feed, the strum step, the natural strums,
// the single-pick timing and the string choosers.
class PellowStrummerBase : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum {
    ID_STRUM_SPEED = 1,
    ID_STRUM_VELO_MOD = 3,
    ID_STRUM_TYPE = 11,
    ID_GAUSSIAN_CENTER_DOWN = 14,
    ID_GAUSSIAN_SD_DOWN = 15,
    ID_GAUSSIAN_SD_DOWN_MOD = 16,
    ID_GAUSSIAN_CENTER_UP = 17,
    ID_GAUSSIAN_SD_UP = 18,
    ID_GAUSSIAN_SD_UP_MOD = 19,
    ID_MOD_CTRL_1_TYPE = 20,
    ID_MOD_CTRL_1_TARGET = 21,
    ID_MOD_CTRL_2_TYPE = 22,
    ID_MOD_CTRL_2_TARGET = 23,
  };
  enum { MECHANICAL = 0, NATURAL = 1 };

  bool control(int kind, va_list* args) override;

  Parameter_T<LinearDriver, ParameterFloatValue> strumSpeed;
  Parameter_T<LinearDriver, ParameterFloatValue> strumVeloMod;
  EnumParameter strumType;
  DirectParameter gaussianCenterDown, gaussianSdDown, gaussianSdDownMod;
  DirectParameter gaussianCenterUp, gaussianSdUp, gaussianSdUpMod;
  DirectParameter modCtrl1Type, modCtrl1Target, modCtrl2Type, modCtrl2Target;

  bool held[GUITAR_STRINGS];
  uint8_t note[GUITAR_STRINGS];
  bool sounding[GUITAR_STRINGS];
  uint8_t leftHandMute[GUITAR_STRINGS];
  uint8_t palmMute;
  uint8_t pairFirst, pairSecond;
  uint8_t pairNote;
  bool pairActive;
  bool holdOn;
  bool altStrumOn;
  uint8_t pluckMute, pluckPalm;
  float controllerValue[8]; // 1..7: bend, pressure, controllers 1, 2, 4, 7, 11
  t_module* chordDetector;
  t_module* chordDetector2;
  uint8_t keyswitches[KEYSWITCH_COUNT];
  float strumStep;       // seconds
  double lastPickTime;   // seconds
  double blockStartTime; // seconds
  bool classicMode, rankPicks, nearestPicks;

  // The playing mode of the linked second detector, -1 when none is linked.
  int playingMode() const;
  bool keyboardMode() const { return playingMode() == 0; }
  bool guitaristMode() const { return playingMode() > 0; }

  // A "mod_ctrl" value as the small integer it stands for (-1..9).
  static int modControl(const DirectParameter& p);
  // Modulation amount of target 1, 3, 5 or 7.
  float modulationAmount(int target) const;
  int modulatedVelocity(int v) const;
  // The strum step in seconds from "strum_speed" and the speed keyswitches.
  float strumStepTime() const;

  // String choosers of the single picks.
  int pickByPitchRank(int k) const;
  int pickNearestHeld(int p) const;
  int keyboardFinger(int k) const; // k' of keyboard mode
  int pickFingerString(int k) const;

  int heldCount() const;
  int lowestHeld() const;
  int highestHeld() const;

protected:
  void initState();
  // Parameters 1 and 3 (registered first), then 11 and 14..23 (registered last).
  void registerHeadParameters();
  void registerTailParameters();
  // Ids 1, 20 and 22, common to both strummers; true when the id was one of them.
  bool commonParameterChanged(int id, int mode);

  // The control-channel and string-channel routing of one block; the codes
  // 16..58 go to stepA / stepB.
  void routeBlock(int frames);
  virtual void stepB(int code, int value, uint32_t frame) = 0;
  // Codes 16..58 after stepA: 29 does nothing, the end of a held strum
  // cancels the plucks still pending and the hold switch is kept, alike for
  // every strummer; the others go to stepB.
  void takeCode(int code, int value, uint32_t frame);
  virtual void trackStringNote(const MidiEvent& e, int string) = 0;

  void add(uint32_t frame, int status, int data1, int data2);
  void recordController(const MidiEvent& e);
  void stepA(int code, uint32_t frame);
  void setStringMute(int string, uint8_t value, uint32_t frame);
  void setPalmMute(uint8_t value, uint32_t frame);
  void setAllMutes(uint8_t left, uint8_t palm, uint32_t frame);
  void cancelPendingPlucks(uint32_t frame);
  void resyncStrings(uint32_t frame);

  // Strum entry: the interval between strings in frames for velocity v.
  int strumInterval(int v) const;
  bool naturalType() const { return strumType.getPosition() == NATURAL; }
  bool fewHeld() const;
  // [first, last] of a natural strum.
  void naturalRange(int& first, int& last) const;
  void mechanicalStrumDown(int lo, int hi, uint32_t frame, int interval, int v, float firstWeight, float lastWeight);
  void mechanicalStrumUp(int lo, int hi, uint32_t frame, int interval, int v);
  void naturalStrumDown(int first, int last, uint32_t frame, int interval, int v);
  // The downstroke of a strum code: natural over naturalRange when the type
  // is natural and enough strings are held, else mechanical over lo..hi.
  void plainStrumDown(int lo, int hi, uint32_t frame, int interval, int v);
  void naturalStrumUp(int first, int last, uint32_t frame, int interval, int v);
  void naturalWeights(float mu, float sigma, int v, int weight[GUITAR_STRINGS]) const;
  float naturalSigma(const DirectParameter& sd, const DirectParameter& sdMod, int v) const;
  // The bass-strings strum's range from the highest held index; `byVelocity`
  // tells whether the velocity chose [s-2, s] over [s-1, s].
  void bassStringsRange(int v, int& lo, int& hi, bool& byVelocity) const;
  // Up strum of both strummers: velocity and interval rules of the natural type.
  void strumUpWithRange(int code, int v, uint32_t frame, int lo, int hi);
  // The pick frame of a single pick at the action's frame.
  uint32_t scheduleSinglePick(uint32_t frame);
  void pluckString(int string, int v, uint32_t frame);

  MidiEventList* out_ = nullptr;
  int playingMode_ = -1; // of the block being processed
  bool acceptsFirstDetector_ = true;
};

class PellowStrummerModule : public PellowStrummerBase {
public:
  static constexpr const char* typeId = "pellow_strummer";
  enum {
    ID_STRUM_FROM = 4,
    ID_STRUM_TO = 5,
    ID_ALT_STRUM_FROM = 7,
    ID_ALT_STRUM_TO = 8,
    ID_STRUM_RANGE_VELO_MOD = 9,
    ID_ALT_STRUM_SWITCH = 10,
  };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  EnumParameter strumFrom, strumTo, altStrumFrom, altStrumTo;
  Parameter_T<LinearDriver, ParameterFloatValue> strumRangeVeloMod;
  Parameter_T<LinearDriver, ParameterIntValue> altStrumSwitch;

  bool extended() const { return rankPicks || nearestPicks; }
  float velocityRangeCurve(int v) const;
  void strumRange(int v, int& lo, int& hi) const;

protected:
  void stepB(int code, int value, uint32_t frame) override;
  void trackStringNote(const MidiEvent& e, int string) override;

private:
  void strumDown(int code, int v, uint32_t frame);
  void strumUp(int code, int v, uint32_t frame);
  void singlePick(int code, int v, uint32_t frame);
  void pluckPairString(int string, int v, uint32_t frame);
  void switchPairToFirst(uint32_t frame);
  void switchPairToSecond(uint32_t frame);
  void setStringPair(int x, uint32_t frame);
  void fixRange(EnumParameter& from, EnumParameter& to, EnumParameter& changed, int position);
};

class PellowStrummerModuleKT2 : public PellowStrummerModule {
public:
  static constexpr const char* typeId = "pellow_strummer_kt2";
  void init(std::istream& line) override;
  void parameterChanged(int id, int mode) override;
};

class PellowStrummerModuleKT2Oskan : public PellowStrummerModuleKT2 {
public:
  static constexpr const char* typeId = "pellow_strummer_kt2_oskan";
  void init(std::istream& line) override;
};

class PellowStrummerModuleKT2Taumel : public PellowStrummerModuleKT2 {
public:
  static constexpr const char* typeId = "pellow_strummer_kt2_taumel";
  void init(std::istream& line) override;
};

class Pellow2StrummerModule : public PellowStrummerBase {
public:
  static constexpr const char* typeId = "pellow_2_strummer";

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  void strumRange(int& lo, int& hi) const;
  // The window within which two plucks of one string merge, in frames.
  int mergeWindow() const;
  // Merges plucks of one string closer than the window in a list.
  void mergePlucks(MidiEventList& list) const;

protected:
  void stepB(int code, int value, uint32_t frame) override;
  void trackStringNote(const MidiEvent& e, int string) override;

private:
  void strumDown(int code, int v, uint32_t frame);
  void singlePick(int string, bool pairSecondPluck, int v, uint32_t frame);
  void setStringPair(int x, uint32_t frame);
  void alternateBassNote(int v, uint32_t frame);
};
