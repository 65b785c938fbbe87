// What both strummers share (pellow_strummer.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/module_helpers.h"
#include "modules/guitar/midi/pellow_chord_detector.h"
#include "modules/guitar/midi/pellow_strummer.h"

// Infinity, NaN and exponents below -126 all give 0, so a caller that divides by the result must
// cope with infinity.
float fastPow2(float x) {
  if (!std::isfinite(x) || x < -126.0f)
    return 0.0f;
  return fast_exp2_inline(x);
}

namespace {

void init_direct(DirectParameter& p, int id, float min, float max, float def, const char* name) {
  p.id = id;
  p.min = min;
  p.max = max;
  p.value = def;
  p.name = name;
}

// A float from a user-settable value as a whole number within lo..hi.
int clamp_trunc(float x, int lo, int hi) {
  // NaN fails its own comparison and gives 0. The bounds are tested before the cast because
  // converting an out-of-range float to int is undefined.
  if (!(x == x))
    return 0;
  if (x <= static_cast<float>(lo))
    return lo;
  if (x >= static_cast<float>(hi))
    return hi;
  return static_cast<int>(x);
}

// Just under half the largest float, so the width of a range from -kHuge to kHuge is still finite.
constexpr float kHuge = 1.7e38f;

} // namespace

// ---------------------------------------------------------------------------
// State and parameters

void PellowStrummerBase::initState() {
  for (int i = 0; i < GUITAR_STRINGS; ++i) {
    held[i] = false;
    note[i] = 60;
    sounding[i] = false;
    // Strings start as muted. Since setStringMute() sends only changes, the first open strum
    // therefore sends a 0 for every string.
    leftHandMute[i] = 1;
  }
  palmMute = 0;
  pairFirst = pairSecond = 5;
  pairNote = 0;
  pairActive = false;
  holdOn = false;
  altStrumOn = false;
  pluckMute = pluckPalm = 0;
  std::fill(controllerValue, controllerValue + 8, 0.0f);
  chordDetector = chordDetector2 = nullptr;
  std::memset(keyswitches, 0, sizeof keyswitches);
  strumStep = 0.0f;
  lastPickTime = 0.0;
  blockStartTime = 0.0;
  classicMode = true;
  rankPicks = nearestPicks = false;
  out_ = nullptr;
  // Neither keyboard (0) nor guitarist (above 0) until routeBlock() reads the real mode.
  playingMode_ = -1;
}

void PellowStrummerBase::registerHeadParameters() {
  strumSpeed.init(ID_STRUM_SPEED, 0.0f, 1.0f, 0.5f, "strum_speed", 2);
  strumVeloMod.init(ID_STRUM_VELO_MOD, -3.0f, 3.0f, 0.0f, "strum_velo_mod", 1);
  addParameter(&strumSpeed, 0);
  addParameter(&strumVeloMod, 0);
}

void PellowStrummerBase::registerTailParameters() {
  strumType.init(ID_STRUM_TYPE, MECHANICAL, "strum_type", "Mechanical", "Natural", static_cast<const char*>(nullptr));
  init_direct(gaussianCenterDown, ID_GAUSSIAN_CENTER_DOWN, -kHuge, kHuge, 4.0f, "gaussian_center_down");
  // The range starts above zero because naturalWeights() divides by the square of sigma.
  init_direct(gaussianSdDown, ID_GAUSSIAN_SD_DOWN, 0.0001f, kHuge, 1.0f, "gaussian_standard_deviation_down");
  init_direct(gaussianSdDownMod, ID_GAUSSIAN_SD_DOWN_MOD, 0.0f, kHuge, 2.0f, "gaussian_standard_deviation_down_mod");
  init_direct(gaussianCenterUp, ID_GAUSSIAN_CENTER_UP, -kHuge, kHuge, 4.0f, "gaussian_center_up");
  init_direct(gaussianSdUp, ID_GAUSSIAN_SD_UP, 0.0001f, kHuge, 1.0f, "gaussian_standard_deviation_up");
  init_direct(gaussianSdUpMod, ID_GAUSSIAN_SD_UP_MOD, 0.0f, kHuge, 2.0f, "gaussian_standard_deviation_up_mod");
  init_direct(modCtrl1Type, ID_MOD_CTRL_1_TYPE, -kHuge, kHuge, 0.0f, "mod_ctrl_1_type");
  init_direct(modCtrl1Target, ID_MOD_CTRL_1_TARGET, -kHuge, kHuge, 0.0f, "mod_ctrl_1_target");
  init_direct(modCtrl2Type, ID_MOD_CTRL_2_TYPE, -kHuge, kHuge, 0.0f, "mod_ctrl_2_type");
  init_direct(modCtrl2Target, ID_MOD_CTRL_2_TARGET, -kHuge, kHuge, 0.0f, "mod_ctrl_2_target");
  addParameter(&strumType, 0);
  for (DirectParameter* p : {&gaussianCenterDown, &gaussianSdDown, &gaussianSdDownMod, &gaussianCenterUp,
                             &gaussianSdUp, &gaussianSdUpMod, &modCtrl1Type, &modCtrl1Target, &modCtrl2Type,
                             &modCtrl2Target})
    addParameter(p, 0);
}

bool PellowStrummerBase::commonParameterChanged(int id, int mode) {
  if (id == ID_STRUM_SPEED) {
    strumStep = strumStepTime();
    return true;
  }
  if (id == ID_MOD_CTRL_1_TYPE || id == ID_MOD_CTRL_2_TYPE) {
    // The slots for bend, pressure and controller 1 restart at rest when a modulation source
    // changes. routeBlock() may have withheld these messages, so for a nonzero mode neutral values
    // are also sent; data bytes 0 and 64 make 8192, the bend center.
    controllerValue[1] = controllerValue[2] = controllerValue[3] = 0.0f;
    if (mode != 0) {
      add(0, 0xD6, 0, 0);
      add(0, 0xE6, 0, 64);
      add(0, 0xB6, 1, 0);
    }
    return true;
  }
  return false;
}

bool PellowStrummerBase::control(int kind, va_list* args) {
  if (kind != CTRL_POINTER || !args)
    return false;
  // Takes the pointer from the caller's own argument list, so it is consumed even when the module
  // is then refused.
  t_module* other = static_cast<t_module*>(va_arg(*args, void*));
  if (!other || !other->type_id)
    return false;
  // Compares only the first 21 characters, so a longer type name with this beginning also matches.
  // The pointer is stored, and the module is not owned here.
  if (acceptsFirstDetector_ && std::strncmp(other->type_id, "pellow_chord_detector", 21) == 0) {
    chordDetector = other;
    return true;
  }
  if (std::strncmp(other->type_id, "pellow_2_chord_detector", 23) == 0) {
    chordDetector2 = other;
    return true;
  }
  return false;
}

int PellowStrummerBase::playingMode() const { return pellow_2_chord_detector_playing_mode(chordDetector2); }

// ---------------------------------------------------------------------------
// Controllers and modulation

int PellowStrummerBase::modControl(const DirectParameter& p) { return clamp_trunc(p.value, -1, 9); }

// Slot 1 holds bend as -1..1, slot 2 pressure, and slots 3 to 7 controllers 1, 2, 4, 7 and 11 as
// 0..1. The two bend divisors make both ends exact: 0 gives -1 and 16383 gives 1.
void PellowStrummerBase::recordController(const MidiEvent& e) {
  const int kind = e.status & 0xF0;
  if (kind == 0xE0) {
    const int v = e.data2 * 128 + e.data1 - 8192;
    controllerValue[1] = v < 0 ? static_cast<float>(v) / 8192.0f : static_cast<float>(v) / 8191.0f;
  } else if (kind == 0xD0) {
    controllerValue[2] = static_cast<float>(e.data1) / 127.0f;
  } else if (kind == 0xB0) {
    static const int kNumbers[5] = {1, 2, 4, 7, 11};
    for (int k = 0; k < 5; ++k)
      if (e.data1 == kNumbers[k])
        controllerValue[3 + k] = static_cast<float>(e.data2) / 127.0f;
  }
}

// Sums both modulation slots for an odd target: 1 is velocity, 3 strum step, 5 spread and 7
// center. Settings come in pairs, the odd one adding and the even one subtracting: g = 4 gives (3
// | 1) = 3, so it lowers target 3. Two slots on one target can reach -2 or 2.
float PellowStrummerBase::modulationAmount(int target) const {
  if (playingMode() == 0)
    return 0.0f;
  float sum = 0.0f;
  const DirectParameter* slots[2][2] = {{&modCtrl1Type, &modCtrl1Target}, {&modCtrl2Type, &modCtrl2Target}};
  for (const auto& slot : slots) {
    const int type = modControl(*slot[0]);
    const int g = modControl(*slot[1]);
    if (g < 1 || g > 8 || ((g - 1) | 1) != target)
      continue;
    const float source = type >= 1 && type <= 7 ? controllerValue[type] : 0.0f;
    sum += (g % 2 == 0) ? -source : source;
  }
  return sum;
}

// Moves v by a share of its distance to 127 or to 1. For v 64, an amount of 0.5 adds 31 and gives
// 95, and -0.5 gives 33. The clamp catches amounts beyond 1 and lifts 0 to 1.
int PellowStrummerBase::modulatedVelocity(int v) const {
  const float b = modulationAmount(1);
  int r = v;
  if (b < 0.0f)
    r = v + static_cast<int>(static_cast<float>(b * static_cast<float>(v - 1)));
  else if (b > 0.0f)
    r = v + static_cast<int>(static_cast<float>(b * static_cast<float>(127 - v)));
  return std::clamp(r, 1, 127);
}

// The highest active keyswitch from 5 to 9 decides. 7 to 9 set a minimum speed, 6 confines it to
// 0.4..0.5 and 5 fixes it at 0.2. The result is the time between strings in seconds, falling with
// the cube: speed 0 gives 0.1, 0.5 gives 0.0125 and 1 gives 0.
float PellowStrummerBase::strumStepTime() const {
  double x = strumSpeed.value();
  if (keyswitches[9])
    x = std::max(x, 0.8);
  else if (keyswitches[8])
    x = std::max(x, 0.65);
  else if (keyswitches[7])
    x = std::max(x, 0.5);
  else if (keyswitches[6])
    x = std::clamp(x, 0.4, 0.5);
  else if (keyswitches[5])
    x = 0.2;
  const double u = 1.0 - x;
  return static_cast<float>(0.1 * u * u * u);
}

// ---------------------------------------------------------------------------
// Routing

void PellowStrummerBase::add(uint32_t frame, int status, int data1, int data2) {
  // Without an output the event is dropped, while the callers' state still changes.
  if (out_)
    out_->addEvent(frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2));
}

void PellowStrummerBase::routeBlock(int frames) {
  const MidiEventList* in = getInputSignal(1);
  // Output and playing mode are fetched once here, and the strum code called below relies on these
  // copies for the rest of the block.
  out_ = getOutputSignal(1);
  playingMode_ = playingMode();
  const bool guitarist = playingMode_ > 0;
  const int type1 = modControl(modCtrl1Type), type2 = modControl(modCtrl2Type);
  // A message used as a modulation source is kept from the output for a guitarist, but is still
  // recorded for modulationAmount().
  const bool pressureHeld = guitarist && (type1 == 2 || type2 == 2);
  const bool bendHeld = guitarist && (type1 == 1 || type2 == 1);
  if (in) {
    for (uint32_t i = 0; i < in->count; ++i) {
      const MidiEvent& e = in->eventAtConst(i);
      // Stopping at the first event past the block relies on the list being in frame order. The
      // negative test protects the cast to unsigned.
      if (frames < 0 || e.frame >= static_cast<uint32_t>(frames))
        break;
      const int kind = e.status & 0xF0;
      const int channel = midi_channel_message_channel(e);
      if (channel == GUITAR_CONTROL_CHANNEL) {
        if (kind == 0xB0) {
          const int c = e.data1;
          if (c <= 15) {
            if (!(c == 1 && guitarist))
              add(e.frame, e.status, e.data1, e.data2);
            recordController(e);
          } else if (c <= 49) {
            // Mutes go first so that, at the same frame, they precede the plucks they apply to.
            stepA(c, e.frame);
            takeCode(c, e.data2, e.frame);
          } else if (c <= 58) {
            // Codes 50 to 58 carry settings or commands and leave the mutes alone.
            takeCode(c, e.data2, e.frame);
          } else {
            add(e.frame, e.status, e.data1, e.data2);
          }
        } else {
          if (!((kind == 0xD0 && pressureHeld) || (kind == 0xE0 && bendHeld)))
            add(e.frame, e.status, e.data1, e.data2);
          recordController(e);
        }
        continue;
      }
      const bool holdBack = guitarist && ((kind == 0xB0 && e.data1 == 1) || (kind == 0xD0 && pressureHeld) ||
                                          (kind == 0xE0 && bendHeld));
      // Written directly because add() would lose the extra and value fields.
      if (!holdBack && out_)
        out_->addEvent(e.frame, e.status, e.data1, e.data2, e.extra, e.value);
      recordController(e);
      if (channel >= 0 && channel < GUITAR_STRINGS) {
        trackStringNote(e, channel);
      } else if (channel == GUITAR_KEYSWITCH_CHANNEL) {
        const int r = keyswitch_note_state(keyswitches, e);
        // The keyswitches that affect speed change the cached strumStep, so it is recomputed at
        // once, before later events of the block use it.
        if ((r >= 5 && r <= 9) || r == KEYSWITCH_SEVERAL_UP)
          strumStep = strumStepTime();
      }
    }
  }
  // Advanced only after the events, because scheduleSinglePick() adds their frames to the start
  // time of this block.
  if (sampleRate > 0)
    blockStartTime += static_cast<double>(frames > 0 ? frames : 0) / sampleRate;
}

// ---------------------------------------------------------------------------
// Mutes

void PellowStrummerBase::setStringMute(int string, uint8_t value, uint32_t frame) {
  // Only changes are sent, so leftHandMute must stay in step with what the receiver was last told.
  if (leftHandMute[string] == value)
    return;
  leftHandMute[string] = value;
  add(frame, 0xB6, CODE_LEFT_MUTE_FIRST + string, value);
}

void PellowStrummerBase::setPalmMute(uint8_t value, uint32_t frame) {
  if (palmMute == value)
    return;
  palmMute = value;
  add(frame, 0xB6, CODE_PALM_MUTE, value);
}

void PellowStrummerBase::setAllMutes(uint8_t left, uint8_t palm, uint32_t frame) {
  for (int i = 0; i < GUITAR_STRINGS; ++i)
    setStringMute(i, left, frame);
  setPalmMute(palm, frame);
}

// Sets the mutes a code implies before its plucks are made. Codes 30-35 and 44-49 name one string,
// so 46 means string 2, and take the mutes stored by codes 57 and 58. Codes 22 to 28 match no
// branch, as pluckString() sets theirs once the string is known.
void PellowStrummerBase::stepA(int code, uint32_t frame) {
  if (code == 16 || code == 17) {
    setAllMutes(0, 0, frame);
  } else if (code == 18 || code == 19) {
    setAllMutes(0, 1, frame);
  } else if (code == 20 || code == 21 || code == 29) {
    setAllMutes(1, 0, frame);
  } else if ((code >= 30 && code <= 35) || (code >= 44 && code <= 49)) {
    setStringMute(code >= 44 ? code - 44 : code - 30, pluckMute, frame);
    setPalmMute(pluckPalm, frame);
  }
}

// A strum writes its plucks ahead of time, so ending it means taking later ones back out of the
// list. Those at the given frame stay. The index is not advanced after a removal, because the next
// event has moved into its place.
void PellowStrummerBase::cancelPendingPlucks(uint32_t frame) {
  if (!out_)
    return;
  for (uint32_t i = 0; i < out_->count;) {
    const MidiEvent& e = out_->storage[i];
    if (e.frame > frame && e.data1 >= CODE_RIGHT_PLUCK_FIRST && e.data1 < CODE_RIGHT_PLUCK_FIRST + GUITAR_STRINGS)
      out_->removeAt(i);
    else
      ++i;
  }
}

// Brings sounding back in line with held, which can differ because singlePick() sets it for the
// second pair string. Velocity 0 ends a note and 64 starts it again.
void PellowStrummerBase::resyncStrings(uint32_t frame) {
  for (int i = 0; i < GUITAR_STRINGS; ++i) {
    if (sounding[i] && !held[i]) {
      sounding[i] = false;
      add(frame, 0x90 + i, note[i], 0);
    } else if (held[i] && !sounding[i]) {
      sounding[i] = true;
      add(frame, 0x90 + i, note[i], 64);
    }
  }
}

// ---------------------------------------------------------------------------
// Strums

int PellowStrummerBase::heldCount() const {
  int h = 0;
  for (bool b : held)
    h += b;
  return h;
}

int PellowStrummerBase::lowestHeld() const {
  for (int i = 0; i < GUITAR_STRINGS; ++i)
    if (held[i])
      return i;
  return -1;
}

int PellowStrummerBase::highestHeld() const {
  for (int i = GUITAR_STRINGS - 1; i >= 0; --i)
    if (held[i])
      return i;
  return -1;
}

// True only for the natural type with one to three held strings, which is then strummed
// mechanically over the caller's range.
bool PellowStrummerBase::fewHeld() const {
  const int h = heldCount();
  return naturalType() && h >= 1 && h <= 3;
}

int PellowStrummerBase::strumInterval(int v) const {
  // Positive modulation shortens the gap between strings, and negative modulation lengthens it.
  const float s = strumStep / fastPow2(modulationAmount(3));
  const float l = std::trunc(static_cast<float>(sampleRate) * s);
  // Maps velocity to -1..1 with 64 at 0. With a positive strumVeloMod harder strums run faster: a
  // step of 0.0125 s at 48000 Hz is 600 frames, and a setting of 1 at velocity 127 makes it about
  // 300.
  const float w = v <= 64 ? static_cast<float>(v) / 64.0f - 1.0f : static_cast<float>(v - 64) / 63.0f;
  const float i = std::trunc(l * fastPow2(-strumVeloMod.value() * w));
  // A strum step from a speed near 0 under heavy modulation stays within a
  // few seconds; anything else (infinity after a vanishing power) plays at once.
  if (!(i >= 0.0f) || i > 8.0f * static_cast<float>(sampleRate))
    return 0;
  return static_cast<int>(i);
}

// Spans the held strings, or all six when none is held. With hold on and at least two held, the
// range ends one below the highest held string.
void PellowStrummerBase::naturalRange(int& first, int& last) const {
  first = lowestHeld();
  last = highestHeld();
  if (first < 0) {
    first = 0;
    last = GUITAR_STRINGS - 1;
  } else if (holdOn && heldCount() >= 2) {
    last -= 1;
  }
}

// Plucks from hi down to lo, one interval apart; an empty range adds nothing. When lo equals hi
// the lastWeight branch wins, as it is tested first.
void PellowStrummerBase::mechanicalStrumDown(int lo, int hi, uint32_t frame, int interval, int v, float firstWeight,
                                             float lastWeight) {
  uint32_t at = frame;
  for (int i = hi; i >= lo; --i, at += static_cast<uint32_t>(interval)) {
    int value = v;
    if (i == lo)
      value = static_cast<int>(static_cast<double>(v) * lastWeight);
    else if (i == hi)
      value = static_cast<int>(static_cast<double>(v) * firstWeight);
    if (i == hi)
      value = std::min(value, 127);
    add(at, 0xB6, CODE_RIGHT_PLUCK_FIRST + i, value);
  }
}

void PellowStrummerBase::mechanicalStrumUp(int lo, int hi, uint32_t frame, int interval, int v) {
  uint32_t at = frame;
  int value = v;
  for (int i = lo, k = 0; i <= hi; ++i, ++k, at += static_cast<uint32_t>(interval)) {
    // The first string gets 8/7 of v, the second v, and each later one 95 percent of the one
    // before, rounded down: 70 gives 80, 70, 66, 62. Otherwise all get v.
    if (classicMode) {
      if (k == 0)
        value = std::min(127, 8 * v / 7);
      else if (k == 1)
        value = v;
      else
        value = value * 95 / 100;
    }
    add(at, 0xB6, CODE_RIGHT_PLUCK_FIRST + i, value);
  }
}

float PellowStrummerBase::naturalSigma(const DirectParameter& sd, const DirectParameter& sdMod, int v) const {
  double sigma = static_cast<double>(sd.value) * fastPow2(2.0f * modulationAmount(5));
  if (v > 64)
    sigma += static_cast<double>(sdMod.value) * (v - 64) / 63.0;
  bool unmutedHeld = false;
  for (int i = 0; i < GUITAR_STRINGS; ++i)
    unmutedHeld = unmutedHeld || (held[i] && leftHandMute[i] == 0);
  if (!unmutedHeld)
    sigma *= 0.67;
  return static_cast<float>(sigma);
}

void PellowStrummerBase::naturalWeights(float mu, float sigma, int v, int weight[GUITAR_STRINGS]) const {
  // Replaces weights that round down to 0. Positions near the center keep a faint 1, while 0 lets
  // the caller skip the pluck.
  const int fallback[GUITAR_STRINGS] = {mu < 2.0f, mu <= 3.0f, 1, 1, mu >= 2.0f, mu > 3.0f};
  const float a = static_cast<float>(modulatedVelocity(v));
  for (int j = 0; j < GUITAR_STRINGS; ++j) {
    const float d = static_cast<float>(j) - mu;
    // The bell uses base 2. With velocity 100, mu 4 and sigma 1, position 4 gets about 100,
    // position 3 about 70 and position 2 about 25; position 0 falls to 0 and takes its fallback.
    const float x = -(d * d) / (2.0f * sigma * sigma);
    float w = a * fastPow2(x);
    // Written as a negation so that NaN also becomes 0 before the cast to int.
    if (!(w >= 0.0f))
      w = 0.0f;
    else if (w > 127.0f)
      w = 127.0f;
    weight[j] = static_cast<int>(w);
    if (weight[j] == 0)
      weight[j] = fallback[j];
  }
}

// Handles what needs no pluck and passes the rest to stepB(). Code 29 stops here because stepA()
// has already applied its mutes.
void PellowStrummerBase::takeCode(int code, int v, uint32_t frame) {
  switch (code) {
  case 29:
    return;
  case CODE_END_STRUM:
    cancelPendingPlucks(frame);
    return;
  case CODE_HOLD:
    holdOn = v != 0;
    return;
  default:
    stepB(code, v, frame);
  }
}

void PellowStrummerBase::plainStrumDown(int lo, int hi, uint32_t frame, int interval, int v) {
  // The natural strum works out its own range from the held strings and ignores lo and hi.
  if (naturalType() && !fewHeld()) {
    int first, last;
    naturalRange(first, last);
    naturalStrumDown(first, last, frame, interval, v);
  } else {
    mechanicalStrumDown(lo, hi, frame, interval, v, 1.0f, 1.0f);
  }
}

void PellowStrummerBase::naturalStrumDown(int first, int last, uint32_t frame, int interval, int v) {
  // A positive amount pulls the center toward 2, a negative one toward 5.5. From 4, an amount of
  // 0.5 gives 3 and -0.5 gives 4.75.
  const float g = modulationAmount(7);
  double mu = gaussianCenterDown.value;
  if (g > 0.0f)
    mu += g * (2.0 - mu);
  else if (g < 0.0f)
    mu += g * (mu - 5.5);
  mu = std::clamp(mu, 1.0, 6.0);
  int weight[GUITAR_STRINGS];
  naturalWeights(static_cast<float>(mu), naturalSigma(gaussianSdDown, gaussianSdDownMod, v), v, weight);
  // Weights are taken in stroke order, not by string number. If the highest held string is 3, it
  // gets weight[4] and string 2 gets weight[3]. With hold on and six strokes the index reaches -1,
  // hence the test below.
  const int start = holdOn ? 4 : std::max(4, last);
  uint32_t at = frame;
  for (int i = last, k = 0; i >= first; --i, ++k, at += static_cast<uint32_t>(interval)) {
    const int index = start - k;
    const int value = index >= 0 ? weight[index] : 0; // no weight: skipped, its slot kept
    if (value != 0)
      add(at, 0xB6, CODE_RIGHT_PLUCK_FIRST + i, value);
  }
}

void PellowStrummerBase::naturalStrumUp(int first, int last, uint32_t frame, int interval, int v) {
  const float g = modulationAmount(7);
  // The center is mirrored because the lowest string is struck first but takes the highest index.
  // Modulation therefore pulls the other way too, up to 5.5 or down to 2.
  double mu = 5.0 - static_cast<double>(gaussianCenterUp.value);
  if (g > 0.0f)
    mu += g * (5.5 - mu);
  else if (g < 0.0f)
    mu += g * (mu - 2.0);
  int weight[GUITAR_STRINGS];
  // A center that is not finite becomes a huge finite one, and NaN takes the negative side because
  // it fails mu > 0. The bell then vanishes and the fallback weights apply.
  const float m = std::isfinite(static_cast<float>(mu)) ? static_cast<float>(mu) : (mu > 0 ? kHuge : -kHuge);
  naturalWeights(m, naturalSigma(gaussianSdUp, gaussianSdUpMod, v), v, weight);
  const int start = holdOn ? 4 : std::max(4, last);
  uint32_t at = frame;
  for (int i = first, k = 0; i <= last; ++i, ++k, at += static_cast<uint32_t>(interval)) {
    const int index = start - k;
    const int value = index >= 0 ? weight[index] : 0;
    if (value != 0)
      add(at, 0xB6, CODE_RIGHT_PLUCK_FIRST + i, value);
  }
}

void PellowStrummerBase::bassStringsRange(int v, int& lo, int& hi, bool& byVelocity) const {
  byVelocity = false;
  const int s = highestHeld();
  if (s < 0) {
    lo = 3;
    hi = 4;
  } else if (s == 0) {
    lo = hi = 0;
  } else if (s == 1) {
    // String 0 free: only the held string 1 is struck.
    hi = 1;
    lo = held[0] ? 0 : 1;
  } else {
    hi = s;
    const bool a = held[s - 1], b = held[s - 2];
    if (a && !b) {
      lo = s - 1;
    } else if (b && !a) {
      lo = s - 2;
    } else {
      // With both or neither of the next two strings held, velocity chooses. From string 4, v 60
      // gives strings 3 to 4 and v 80 gives 2 to 4. byVelocity tells strumDown() to fade in the
      // extra string.
      lo = v <= 64 ? s - 1 : s - 2;
      byVelocity = v > 64;
    }
  }
}

void PellowStrummerBase::strumUpWithRange(int code, int v, uint32_t frame, int lo, int hi) {
  int interval = strumInterval(v);
  if (!naturalType()) {
    if (lo <= hi)
      mechanicalStrumUp(lo, hi, frame, interval, v);
    return;
  }
  int vn = v;
  // Code 21, or a strum with no held string, is softer and quicker: v 100 becomes 75 and the
  // interval shrinks to 0.85 of itself.
  if (code == 21 || heldCount() == 0) {
    vn = static_cast<int>(0.75 * v);
    interval = static_cast<int>(0.85 * interval);
  }
  if (fewHeld()) {
    if (lo <= hi)
      mechanicalStrumUp(lo, hi, frame, interval, v);
    return;
  }
  int first, last;
  naturalRange(first, last);
  naturalStrumUp(first, last, frame, interval, vn);
}

// ---------------------------------------------------------------------------
// Single picks

uint32_t PellowStrummerBase::scheduleSinglePick(uint32_t frame) {
  // The fallback rate avoids a division by zero while no sample rate is set.
  const double rate = sampleRate > 0 ? static_cast<double>(sampleRate) : 44100.0;
  const double now = blockStartTime + frame / rate;
  // Picks are kept at least one strum step apart, on a clock in seconds that runs across blocks.
  const double earliest = lastPickTime + static_cast<double>(strumStep / fastPow2(modulationAmount(3)));
  if (!(now < earliest)) {
    lastPickTime = now;
    return frame;
  }
  // Storing the planned time rather than now makes crowded picks queue: three at one frame come
  // out zero, one and two steps later, if none was pending.
  lastPickTime = earliest;
  const double at = std::trunc((earliest - blockStartTime) * rate);
  // The frame counts from the start of this block and may lie beyond its end. The bound keeps the
  // cast within 32 bits.
  return at < 4.0e9 ? static_cast<uint32_t>(at) : frame;
}

void PellowStrummerBase::pluckString(int string, int v, uint32_t frame) {
  // The mutes are sent before the pluck at the same frame, so they are already in force when it
  // arrives.
  setStringMute(string, pluckMute, frame);
  setPalmMute(pluckPalm, frame);
  add(frame, 0xB6, CODE_RIGHT_PLUCK_FIRST + string, v);
}

// Ranks held strings by pitch, with k 0 the highest and 5 the lowest. Equal pitches count once,
// for the lower string index. When pitches run out the highest repeats: 55, 60 and 64 fill the
// slots as 55, 60, 64, 64, 64, 64, so k 4 picks 60.
int PellowStrummerBase::pickByPitchRank(int k) const {
  if (heldCount() == 0)
    return k;
  int slot[GUITAR_STRINGS];
  int previous = -1, last = -1;
  for (int n = 0; n < GUITAR_STRINGS; ++n) {
    int best = -1;
    for (int i = 0; i < GUITAR_STRINGS; ++i)
      if (held[i] && note[i] > previous && (best < 0 || note[i] < note[best]))
        best = i;
    if (best >= 0) {
      last = best;
      previous = note[best];
    }
    slot[n] = last;
  }
  return slot[5 - std::clamp(k, 0, 5)];
}

// Lower strings are searched before higher ones, so a held string further below wins over a closer
// one above. With nothing held, p itself is returned; it must be a valid string index, as it is
// used unchecked.
int PellowStrummerBase::pickNearestHeld(int p) const {
  if (held[p])
    return p;
  for (int i = p - 1; i >= 0; --i)
    if (held[i])
      return i;
  for (int i = p + 1; i < GUITAR_STRINGS; ++i)
    if (held[i])
      return i;
  return p;
}

int PellowStrummerBase::keyboardFinger(int k) const { return !held[4] && !held[5] && k > 0 ? k - 1 : k; }

int PellowStrummerBase::pickFingerString(int k) const {
  const int h = heldCount(), lo = lowestHeld(), hi = highestHeld();
  switch (h) {
  case 0:
  case 6:
    return k;
  case 1:
  case 2:
    return lo;
  case 3: {
    if (k <= 2)
      return lo;
    // Fingers 3 and up take the middle one of the three held strings.
    for (int i = lo + 1; i < hi; ++i)
      if (held[i])
        return i;
    return lo;
  }
  case 4: {
    if (k == 4)
      return hi;
    int found = 0;
    // Finger 3 takes the first held string below the highest, finger 2 the second and so on. With
    // 0, 1, 2 and 4 held, finger 3 plays 2 and finger 1 plays 0; finger 0 finds no fourth and also
    // gets the lowest.
    for (int i = hi - 1; i >= 0; --i)
      if (held[i] && ++found == 4 - k)
        return i;
    return lo;
  }
  default: // five held strings
    if (lo == 0 && hi == 4)
      return k;
    if (lo == 0) {
      if (!held[4])
        return k;
      if (k == 4)
        return 5;
      int found = 0, lastFound = 5;
      for (int i = 4; i >= 0; --i) {
        // The second pair string is passed over, so the other fingers spread across what is left.
        // With 0, 1, 3, 4 and 5 held and pairSecond 4, finger 3 plays 3 and finger 2 plays 1.
        if (!held[i] || i == pairSecond)
          continue;
        lastFound = i;
        if (++found == 4 - k)
          return i;
      }
      return lastFound;
    }
    if (pairSecond == 4)
      return k == 0 ? 1 : k;
    // Strings 1 to 5 are held here, so each finger moves up by one.
    return k + 1;
  }
}
