// The strummers: strums spread over the strings in time and velocity, single
// picks spaced by the strum step, the string pair, the second strummer's
// merge pass, and the same events at the same frames however the blocks fall.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "modules/guitar/midi/pellow_strummer.h"
#include "tests/modules/guitar/midi/detector_rig.h"

namespace {

// Function pointers of the same type as create_pellow_strummer, so the tables below can mix the
// variants and a test can tell them apart by comparing pointers.
constexpr t_module_creator create_kt2 = &createModule<PellowStrummerModuleKT2>;
constexpr t_module_creator create_oskan = &createModule<PellowStrummerModuleKT2Oskan>;
constexpr t_module_creator create_taumel = &createModule<PellowStrummerModuleKT2Taumel>;

// The strummers' polynomial, written out here: 2^x for x = p + f.
double polynomial_pow2(double x) {
  // Splits x into a whole part p and a fraction f, and approximates e^a for a = f ln 2. For x =
  // 1.5, a is 0.3466, the bracket 1.41496 and the result 2.82992, against a true 2.82843. With f =
  // 0 the bracket is 1, and towards f = 1 it reaches 2, so the curve meets the next power without
  // a jump.
  const double p = std::floor(x);
  const double a = (x - p) * 0.6931471805599453;
  return (1 + a + a * a * (0.5 + 0.200064 * a)) * std::ldexp(1.0, static_cast<int>(p));
}

TEST(FastPow2, FollowsThePolynomialAndTwoToTheX) {
  // The step of 65/1024 does not divide 1, so successive turns land on different fractions instead
  // of testing the same few again.
  for (double x = -20.0; x <= 20.0; x += 0.0625 + 1.0 / 1024) {
    const float got = fastPow2(static_cast<float>(x));
    const double want = polynomial_pow2(static_cast<float>(x));
    EXPECT_NEAR(got / want, 1.0, 1e-6) << x;
    // The polynomial's own error peaks at 7.805e-4.
    EXPECT_NEAR(got / std::exp2(static_cast<double>(static_cast<float>(x))), 1.0, 7.81e-4) << x;
  }
  // Whole numbers have no fraction, so the polynomial adds no error and the result must equal the
  // power of two exactly.
  for (float x : {-3.0f, -1.0f, 0.0f, 1.0f, 7.0f})
    EXPECT_EQ(fastPow2(x), std::exp2(x)) << x;
  // Very small and non-finite arguments give 0.
  for (float x : {-127.0f, -1e30f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(fastPow2(x), 0.0f) << x;
}

// One pluck with its string counted from 0, as the tests compare it. The == lets EXPECT_EQ compare
// whole vectors, order included.
struct Pluck {
  uint32_t frame;
  int string, velocity;
  bool operator==(const Pluck& o) const { return frame == o.frame && string == o.string && velocity == o.velocity; }
};
// Lets GoogleTest print a readable pluck on failure; it is found because it stands in the same
// namespace as Pluck.
std::ostream& operator<<(std::ostream& os, const Pluck& p) {
  return os << "{" << p.frame << ", s" << p.string << ", " << p.velocity << "}";
}

// Codes 30 to 35 on channel 7 pluck strings 0 to 5: {300, 0xB6, 35, 100} becomes {300, s5, 100}.
// The order of the events is kept, so a comparison also checks the order of the plucks.
std::vector<Pluck> plucks(const std::vector<Ev>& events) {
  std::vector<Pluck> r;
  for (const Ev& e : events)
    if (e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35)
      r.push_back({e.frame, e.data1 - 30, e.data2});
  return r;
}

// Keeps the channel 7 codes from first to last, both ends included, with their frames and values.
std::vector<Ev> codes(const std::vector<Ev>& events, int first, int last) {
  std::vector<Ev> r;
  for (const Ev& e : events)
    if (e.status == 0xB6 && e.data1 >= first && e.data1 <= last)
      r.push_back(e);
  return r;
}

// Masks out the channel, so notes of every string pass. A release may show up as a note-on with
// velocity 0, and that counts here too.
std::vector<Ev> notes(const std::vector<Ev>& events) {
  std::vector<Ev> r;
  for (const Ev& e : events)
    if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80)
      r.push_back(e);
  return r;
}

// Plucks of strings in order at F + k·step with these velocities (-1: the
// slot passes without a pluck).
std::vector<Pluck> spread(uint32_t f, int step, const std::vector<int>& strings, const std::vector<int>& velocities) {
  // With f = 300 and step = 551 the slots fall at 300, 851, 1402 and so on. velocities is indexed
  // by the position in strings, so it must be at least as long.
  std::vector<Pluck> r;
  for (size_t k = 0; k < strings.size(); ++k)
    if (velocities[k] >= 0)
      r.push_back({f + static_cast<uint32_t>(k * step), strings[k], velocities[k]});
  return r;
}

// Wraps the detector rig for strummers. T sets the type through which s() shows the module, while
// the creator decides which module is built; T can therefore be a common base, as in the test of
// extreme settings. Members of the rig need this-> because the base class depends on T.
template <class T = PellowStrummerModule>
struct Strummer : DetectorRig<T> {
  explicit Strummer(t_module_creator create = create_pellow_strummer) : DetectorRig<T>(create) {}
  T& s() { return this->d(); }
  // Holds notes on the given strings (string i gets note 40 + 5 i unless given).
  void hold(const std::vector<int>& strings, const std::vector<int>& chordNotes = {}) {
    // The channel carries the string: string 2 is played with status 0x92. Without chordNotes the
    // note is 64 - 5 * string, from 64 on string 0 down to 39 on string 5, so a higher index means
    // a lower note. chordNotes runs parallel to strings, not by string number.
    std::vector<Ev> in;
    for (size_t k = 0; k < strings.size(); ++k)
      in.push_back({0, static_cast<uint8_t>(0x90 + strings[k]),
                    static_cast<uint8_t>(chordNotes.empty() ? 64 - 5 * strings[k] : chordNotes[k]), 100});
    this->play(in, 1024);
  }
  // Frames in `in` count from the start of this call, whatever was played before. The default 8192
  // frames leave room for a six-string strum at the standard step, whose last pluck comes 5 * 551
  // = 2755 frames after the first.
  std::vector<Ev> act(const std::vector<Ev>& in, int total = 8192, int block = 1024) {
    return this->play(in, total, block);
  }
  int set(int id, float value) { return this->h.set(id, value); }
};

// The order of an up strum (code 17), from the highest default note to the lowest.
const std::vector<int> kAll = {0, 1, 2, 3, 4, 5};
// The order of a down strum (code 16), starting on the string with the lowest default note.
const std::vector<int> kDown = {5, 4, 3, 2, 1, 0};

// ---------------------------------------------------------------------------
// Strums

TEST(Strummer, StrumStepIs12p5MsFromTheStart) {
  Strummer<> t;
  // At 44100 frames per second this is 551.25 frames, cut to 551, the spacing that most expected
  // lists below use.
  EXPECT_FLOAT_EQ(t.s().strumStep, 0.0125f);
}

struct MechanicalCase {
  const char* label;
  t_module_creator create;
  int code;
  std::vector<int> strings, velocities;
};

// A mechanical strum gives each string the velocity of its code. The exception is the up strum of
// the base class, which starts louder at 114 and then falls from 100 to 80.
TEST(Strummer, MechanicalStrumsOfSixStrings) {
  const MechanicalCase cases[] = {
      {"base up", create_pellow_strummer, 17, kAll, {114, 100, 95, 90, 85, 80}},
      {"kt2 up", create_kt2, 17, kAll, {100, 100, 100, 100, 100, 100}},
      {"oskan up", create_oskan, 17, kAll, {100, 100, 100, 100, 100, 100}},
      {"taumel up", create_taumel, 17, kAll, {100, 100, 100, 100, 100, 100}},
      {"base down", create_pellow_strummer, 16, kDown, {100, 100, 100, 100, 100, 100}},
      {"kt2 down", create_kt2, 16, kDown, {100, 100, 100, 100, 100, 100}},
  };
  for (const MechanicalCase& c : cases) {
    SCOPED_TRACE(c.label);
    Strummer<> t(c.create);
    t.hold(kAll);
    const std::vector<Ev> out = t.act({code_ev(300, c.code, 100)});
    // Frames 300, 851, 1402, 1953, 2504 and 3055: the first pluck falls on the frame of the code
    // itself.
    EXPECT_EQ(plucks(out), spread(300, 551, c.strings, c.velocities));
    // The strum's code is consumed; the left hands come off the strings first.
    EXPECT_TRUE(codes(out, 16, 29).empty());
    // Codes 38 to 43 are the left hands of strings 0 to 5, one event for each string.
    EXPECT_EQ(codes(out, 38, 43).size(), 6u);
  }
}

struct NaturalCase {
  int code, velocity;
  std::vector<int> strings, velocities;
};

// The weights peak at string 4 in both directions and the spread grows with velocity: sigma = 1 +
// 2 (v - 64) / 63. At 64 sigma is 1, so one string away gives 64 * 2^-0.5 = 45 and two away 64 *
// 2^-2 = 16. At 100 sigma is 2.14 and string 0, four away, still gets 29.
TEST(Strummer, NaturalStrumsSpreadTheVelocityOverABell) {
  const NaturalCase cases[] = {
      {16, 100, kDown, {92, 100, 92, 73, 50, 29}},
      {16, 64, kDown, {45, 64, 45, 16, 2, -1}}, // string 0: weight 0, fallback 0
      {17, 100, kAll, {29, 50, 73, 92, 100, 92}},
  };
  for (const NaturalCase& c : cases) {
    SCOPED_TRACE(c.code * 1000 + c.velocity);
    Strummer<> t;
    t.set(PellowStrummerBase::ID_STRUM_TYPE, 1);
    t.hold(kAll);
    EXPECT_EQ(plucks(t.act({code_ev(10, c.code, c.velocity)})), spread(10, 551, c.strings, c.velocities));
  }
}

// The bell's weights with the test's own base-2 Gaussian: A 2^(-(j - mu)^2 / (2 sigma^2)).
int bell(double a, int j, double mu, double sigma) {
  // The base is 2, not e, so one sigma from the centre leaves 0.707 of the peak. The polynomial is
  // used instead of std::exp2 because the result is cut to an integer, where the small error of
  // the approximation could shift a velocity by one.
  return static_cast<int>(a * polynomial_pow2(-(j - mu) * (j - mu) / (2 * sigma * sigma)));
}

// Holding with no string held: six strings from start index 4, so the sixth
// has no weight; it is skipped and its slot kept. No held string is unmuted:
// sigma narrows by 0.67.
TEST(Strummer, NaturalStrumWithHoldAndNoHeldStringSkipsTheSixth) {
  for (int code : {16, 17}) {
    Strummer<> t;
    t.set(PellowStrummerBase::ID_STRUM_TYPE, 1);
    t.act({code_ev(0, 55, 1)}, 64);
    const int v = code == 17 ? 75 : 100;
    // For the down strum (v = 100) sigma is 0.67 * 2.143 = 1.436; for the up strum (v = 75) it is
    // 0.67 * 1.349 = 0.904.
    const double sigma = 0.67 * (1 + 2 * (v - 64) / 63.0);
    const double mu = code == 16 ? 4 : 1;
    // An up strum with no held string plays at 0.75 v and 0.85 of the interval.
    std::vector<int> want;
    // Slot k takes weight index 4 - k. The down strum, centred on 4, is loudest in its first slot,
    // on string 5; the up strum, centred on 1, in slot 3, on string 3 with the full 75.
    for (int k = 0; k < 5; ++k)
      want.push_back(bell(v, 4 - k, mu, sigma));
    want.push_back(-1);
    // The shortened interval is 0.85 * 551 = 468.35, cut to 468 frames.
    const int step = code == 17 ? static_cast<int>(0.85 * 551) : 551;
    EXPECT_EQ(plucks(t.act({code_ev(10, code, 100)})), spread(10, step, code == 16 ? kDown : kAll, want)) << code;
  }
}

TEST(Strummer, MutedStrumNarrowsTheBell) {
  Strummer<> t;
  t.set(PellowStrummerBase::ID_STRUM_TYPE, 1);
  t.hold(kAll);
  const std::vector<Ev> out = t.act({code_ev(10, 20, 100)});
  // Left hands on every string (code 38..43 with 1 were already 1: nothing sent).
  EXPECT_TRUE(codes(out, 36, 43).empty());
  // The 36 is 100 - 64, so sigma shrinks from 2.143 to 1.436. String 0, four strings from the
  // centre, falls from 29 in the open strum to 6.
  const double sigma = 0.67 * (1 + 2 * 36.0 / 63);
  std::vector<int> want;
  for (int j = 5; j >= 0; --j)
    want.push_back(bell(100, j, 4, sigma));
  EXPECT_LT(want[5], 29); // string 0 falls off faster than in an open strum
  EXPECT_EQ(plucks(out), spread(10, 551, kDown, want));

  // After a plain strum lifts the left hands, code 20 puts them back.
  t.act({code_ev(0, 16, 100)});
  const std::vector<Ev> again = t.act({code_ev(5, 20, 100)});
  const std::vector<Ev> mutes = codes(again, 36, 43);
  // The loop below indexes six entries, so a shorter list has to end the test here.
  ASSERT_EQ(mutes.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(mutes[i], code_ev(5, 38 + i, 1));
}

// Code 18 depends on the variant: the base class switches the palm mute on (code 36 with 1) and
// strums all six strings, while Oskan and Taumel pluck only a few strings from the lowest held one
// upwards.
TEST(Strummer, Code18PalmMutesOrPlaysTheBassStrings) {
  Strummer<> base;
  base.hold(kAll);
  std::vector<Ev> out = base.act({code_ev(0, 18, 100)});
  ASSERT_FALSE(codes(out, 36, 36).empty());
  EXPECT_EQ(codes(out, 36, 36)[0], code_ev(0, 36, 1));
  EXPECT_EQ(plucks(out), spread(0, 551, kDown, {100, 100, 100, 100, 100, 100}));

  // The plucked strings form an unbroken range, so a free string inside it is plucked as well:
  // with 0, 1, 2 and 4 held at 100, the strum takes 4, 3 and 2. The low velocity of 60 shortens
  // the range from three strings to two.
  struct BassCase {
    std::vector<int> held;
    int velocity;
    std::vector<int> strings;
  } cases[] = {
      {kAll, 100, {5, 4, 3}},  // both s-1 and s-2 held, loud: three strings
      {kAll, 60, {5, 4}},      // quiet: two
      {{0, 1, 2, 4}, 100, {4, 3, 2}}, // s-2 held, s-1 free
      {{0, 1, 3, 4}, 60, {4, 3}},     // s-1 held, s-2 free
      {{}, 100, {4, 3}},
      {{0}, 100, {0}},
      {{0, 1}, 100, {1, 0}},
      {{1}, 100, {1}}, // string 0 free: the range is [1, 1]
  };
  for (t_module_creator create : {create_oskan, create_taumel}) {
    for (const BassCase& c : cases) {
      Strummer<> t(create);
      if (!c.held.empty())
        t.hold(c.held);
      out = t.act({code_ev(0, 18, c.velocity)});
      EXPECT_EQ(plucks(out), spread(0, 551, c.strings, std::vector<int>(c.strings.size(), c.velocity)))
          << c.strings.size() << " " << c.velocity;
    }
  }
}

// Position p of "strum_from" stands for string 5 - p and position q of "strum_to" for string 3 -
// q, so 1 and 1 give strings 4 to 2. Held strings also count: with only 3, 4 and 5 held, "To 1"
// still ends at 3, and with 2 and 4 held the strum covers both although the two settings name
// string 2 alone.
TEST(Strummer, RangesFromHeldStringsAndParameters) {
  struct RangeCase {
    const char* label;
    t_module_creator create;
    std::vector<int> held;
    int from, to; // positions
    int code;
    std::vector<int> strings;
  } cases[] = {
      {"two held", create_pellow_strummer, {2, 4}, 3, 1, 16, {4, 3, 2}},
      {"345 To 1", create_pellow_strummer, {3, 4, 5}, 0, 3, 16, {5, 4, 3}},
      {"from 5 to 3", create_pellow_strummer, kAll, 1, 1, 16, {4, 3, 2}},
      // The base class turns "To 4" into "To 3" as it is set after "From 3".
      {"From 3 + To 4 base", create_pellow_strummer, kAll, 3, 0, 17, {2}},
      {"From 3 + To 4 kt2", create_kt2, kAll, 3, 0, 17, {3}},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.label);
    Strummer<> t(c.create);
    // From is set before To on purpose: in the base class the setting made last decides what gets
    // adjusted.
    t.set(PellowStrummerModule::ID_STRUM_FROM, static_cast<float>(c.from));
    t.set(PellowStrummerModule::ID_STRUM_TO, static_cast<float>(c.to));
    t.hold(c.held);
    const std::vector<Pluck> got = plucks(t.act({code_ev(0, c.code, 100)}));
    std::vector<int> strings;
    for (const Pluck& p : got)
      strings.push_back(p.string);
    EXPECT_EQ(strings, c.strings);
  }
  // "From 3" with "To 4": the base class moves "strum_from" to "From 4" and
  // reports it; KT2 keeps the setting.
  Strummer<> base;
  // Here To comes first, so From is the one that has to give way. Position 3 (string 2) would lie
  // beyond "To 4" (string 3) and moves to position 2, which is string 3 too.
  base.set(PellowStrummerModule::ID_STRUM_TO, 0);
  base.set(PellowStrummerModule::ID_STRUM_FROM, 3);
  EXPECT_EQ(base.s().strumFrom.getPosition(), 2);
  EXPECT_EQ(base.posted(PellowStrummerModule::ID_STRUM_FROM), 2.0f);
  Strummer<> kt2(create_kt2);
  kt2.set(PellowStrummerModule::ID_STRUM_TO, 0);
  kt2.set(PellowStrummerModule::ID_STRUM_FROM, 3);
  EXPECT_EQ(kt2.s().strumFrom.getPosition(), 3);
}

// All six strings stay held, so only the velocity shortens the strum. In the base class 30 leaves
// three strings, 60 four, 80 five and 100 all six.
TEST(Strummer, VelocityNarrowsTheRangeWhenAsked) {
  // "strum_range_velo_mod" 0.5: the curve is r / 1 below r = 1; v = 30 gives
  // q = 0.234, k = 30 (rule R: [1, 3]); v = 100 gives q = 0.786, k = 100.
  struct Case {
    t_module_creator create;
    int velocity;
    std::vector<int> strings;
  } cases[] = {
      {create_pellow_strummer, 30, {3, 2, 1}},
      {create_kt2, 30, {4, 3, 2}}, // rule R with six strings and no classic mode
      {create_pellow_strummer, 60, {4, 3, 2, 1}},
      {create_pellow_strummer, 80, {5, 4, 3, 2, 1}},
      {create_kt2, 80, {5, 4, 3, 2, 1}}, // more than four held
      {create_pellow_strummer, 100, kDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.velocity);
    Strummer<> t(c.create);
    t.set(PellowStrummerModule::ID_STRUM_RANGE_VELO_MOD, 0.5f);
    t.hold(kAll);
    std::vector<int> strings;
    for (const Pluck& p : plucks(t.act({code_ev(0, 16, c.velocity)})))
      strings.push_back(p.string);
    EXPECT_EQ(strings, c.strings);
  }
}

// The step is 0.1 * u^3 seconds with u = 1 - speed. The expected steps of keyswitches 9, 6 and 5
// match u = 0.2, 0.5 and 0.8. Keyswitch 8 matches half the set u: 0.35 instead of 0.7, one eighth
// of 0.0343.
TEST(Strummer, SpeedKeyswitchesSetTheStrumStep) {
  struct Case {
    int keyswitch;
    float speed, step;
  } cases[] = {{9, 0.3f, 0.0008f}, {6, 0.9f, 0.0125f}, {5, 0.9f, 0.0512f}, {8, 0.3f, 0.0042875f}};
  for (const Case& c : cases) {
    Strummer<> t;
    t.set(PellowStrummerBase::ID_STRUM_SPEED, c.speed);
    t.act({{0, 0x97, static_cast<uint8_t>(c.keyswitch), 100}}, 64);
    EXPECT_NEAR(t.s().strumStep, c.step, 1e-7) << c.keyswitch;
    // The note-off on channel 8 lifts the keyswitch, and the step must return to the one given by
    // the speed setting.
    t.act({{0, 0x87, static_cast<uint8_t>(c.keyswitch), 0}}, 64);
    const float u = 1 - c.speed;
    EXPECT_NEAR(t.s().strumStep, 0.1f * u * u * u, 1e-7);
  }
}

// Both modes get the same three events. Guitarist mode keeps the bend and controller 1 from the
// output and uses them for modulation; Keyboard mode passes them on and leaves the modulation at
// 0. The aftertouch passes in both.
TEST(Strummer, HoldingBackControllersInGuitaristMode) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    Strummer<> t;
    t_module* detector = create_pellow_2_chord_detector("44100 1024 det2");
    RecordGuard guard(detector);
    ASSERT_EQ(t.h.m->control(t.h.m, CTRL_POINTER, static_cast<void*>(detector)), 1);
    static_cast<Pellow2ChordDetectorModule*>(standard_module_of(detector))->playingMode.setPosition(mode);
    t.set(PellowStrummerBase::ID_MOD_CTRL_1_TYPE, 1);
    t.set(PellowStrummerBase::ID_MOD_CTRL_1_TARGET, 1);
    std::vector<Ev> out = t.act({{3, 0xE0, 127, 127}, {4, 0xB0, 1, 64}, {5, 0xD6, 90, 0}}, 64);
    // Needs at least three events in the list: the aftertouch, bend and controller 1 resets that
    // setting the type put ahead of the played ones.
    out.erase(out.begin(), out.begin() + 3); // the resets of the type change
    // Pitch bend and controller 1 held back in guitarist mode, but recorded.
    EXPECT_FLOAT_EQ(t.s().controllerValue[1], 8191.0f / 8191.0f);
    EXPECT_FLOAT_EQ(t.s().controllerValue[3], 64.0f / 127.0f);
    std::vector<int> statuses;
    for (const Ev& e : out)
      statuses.push_back(e.status);
    if (mode == 1) {
      EXPECT_EQ(statuses, std::vector<int>({0xD6}));
      EXPECT_FLOAT_EQ(t.s().modulationAmount(1), 1.0f);
    } else {
      EXPECT_EQ(statuses, (std::vector<int>{0xE0, 0xB0, 0xD6}));
      EXPECT_EQ(t.s().modulationAmount(1), 0.0f);
    }
  }
}

TEST(Strummer, ControllerTypeChangesResetTheSources) {
  Strummer<> t;
  t.act({{0, 0xE6, 0, 127}, {0, 0xD6, 100, 0}}, 64);
  EXPECT_NE(t.s().controllerValue[1], 0.0f);
  t.h.ports.outEvents(1).clear();
  // Called directly, so that the list holds just what the change itself sends: aftertouch 0, bend
  // at its centre 64 and controller 1 at 0. Listeners would otherwise keep the last bend after the
  // source has been given another use.
  t.s().parameterChanged(PellowStrummerBase::ID_MOD_CTRL_1_TYPE, 1);
  EXPECT_EQ(list_events(t.h.ports.outEvents(1)),
            (std::vector<Ev>{{0, 0xD6, 0, 0}, {0, 0xE6, 0, 64}, {0, 0xB6, 1, 0}}));
  EXPECT_EQ(t.s().controllerValue[1], 0.0f);
  t.h.ports.outEvents(1).clear();
  t.act({{0, 0xE6, 0, 127}}, 64);
  t.h.ports.outEvents(1).clear();
  // This change sends nothing, yet the recorded bend still has to be cleared.
  t.s().parameterChanged(PellowStrummerBase::ID_MOD_CTRL_2_TYPE, 0);
  EXPECT_EQ(t.h.ports.outEvents(1).count, 0u);
  EXPECT_EQ(t.s().controllerValue[1], 0.0f);
}

// Code 56 must move the flag, the switch parameter and the posted value together, or the panel
// would disagree with what is played.
TEST(Strummer, AltStrumSwitchIsMirroredAndReported) {
  Strummer<> t;
  t.act({code_ev(0, 56, 1)}, 64);
  EXPECT_TRUE(t.s().altStrumOn);
  EXPECT_EQ(t.s().altStrumSwitch.getPosition(), 1);
  EXPECT_EQ(t.posted(PellowStrummerModule::ID_ALT_STRUM_SWITCH), 1.0f);
  // Keyswitch 11 with the alternate strum: strings 1..4.
  t.hold(kAll);
  t.act({{0, 0x97, 11, 100}}, 64);
  std::vector<int> strings;
  for (const Pluck& p : plucks(t.act({code_ev(0, 16, 100)})))
    strings.push_back(p.string);
  EXPECT_EQ(strings, (std::vector<int>{4, 3, 2, 1}));
}

// ---------------------------------------------------------------------------
// Single picks and the string pair

TEST(StrummerPicks, SinglePicksAreSpacedByTheStrumStep) {
  Strummer<> t;
  t.hold(kAll);
  const std::vector<Ev> out = t.act({code_ev(1000, 24, 90), code_ev(1010, 24, 90)});
  // The second pick is asked for at 1010 but waits until 1000 + 551 = 1551, because two picks may
  // not be closer than a strum step.
  EXPECT_EQ(plucks(out), (std::vector<Pluck>{{1000, 4, 90}, {1551, 4, 90}}));
  // Code 53 names the chosen string at the frame of the request, even when the pluck itself is put
  // off to a later one.
  EXPECT_EQ(codes(out, 53, 53), (std::vector<Ev>{code_ev(1000, 53, 4), code_ev(1010, 53, 4)}));
}

// Codes 24 to 28 aim at strings 4 to 0, and each variant has its own way of finding a held string.
// "nearest" with 0, 2 and 3 held turns targets 4, 3, 2, 1, 0 into 3, 3, 2, 0, 0; target 1 lies
// equally far from 0 and 2 and goes to 0.
TEST(StrummerPicks, FingerPickRules) {
  struct Case {
    const char* label;
    t_module_creator create;
    std::vector<int> held, chordNotes;
    std::vector<int> strings; // codes 24..28
  } cases[] = {
      {"finger, 4 held", create_pellow_strummer, {1, 2, 4, 5}, {}, {5, 4, 2, 1, 1}},
      {"finger, 3 held", create_pellow_strummer, {1, 3, 5}, {}, {3, 3, 1, 1, 1}},
      {"finger, 6 held", create_pellow_strummer, kAll, {}, {4, 3, 2, 1, 0}},
      {"nearest", create_taumel, {0, 2, 3}, {}, {3, 3, 2, 0, 0}},
      // Pitch rank: strings 2 and 4 share the lowest note 50; rank 5 is the
      // lower index, and string 4 is never picked.
      {"rank", create_oskan, {0, 2, 3, 4}, {64, 50, 55, 50}, {3, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Strummer<> t(c.create);
    t.hold(c.held, c.chordNotes);
    std::vector<int> got;
    // Every code gets a run of its own, so no pick is delayed by the one before, and code 53 tells
    // which string was chosen.
    for (int code = 24; code <= 28; ++code)
      for (const Ev& e : codes(t.act({code_ev(0, code, 90)}), 53, 53))
        got.push_back(e.data2);
    EXPECT_EQ(got, c.strings);
  }
  Strummer<> t(create_oskan);
  t.hold({0, 2, 3, 4}, {64, 50, 55, 50});
  // Rank 5 is the lowest note. The notes 50, 55 and 64 fill ranks 5, 4 and 3 with strings 2, 3 and
  // 0; below that no new note is left and the pick stays on string 0.
  EXPECT_EQ(t.s().pickByPitchRank(5), 2);
  EXPECT_EQ(t.s().pickByPitchRank(4), 3);
  EXPECT_EQ(t.s().pickByPitchRank(3), 0);
  EXPECT_EQ(t.s().pickByPitchRank(0), 0);
}

TEST(StrummerPicks, PairPickSwitchesTheSoundingString) {
  Strummer<> t;
  t.hold({0, 1, 2, 4}, {64, 60, 55, 48}); // string 3 free
  // Pair 4 / 3: exactly one held, so the pair is active; the resync sends nothing.
  std::vector<Ev> out = t.act({code_ev(0, 51, 0x34), code_ev(0, 52, 45)}, 64);
  EXPECT_TRUE(notes(out).empty());
  EXPECT_TRUE(t.s().pairActive);
  // Code 23 plucks the second string: the first's note goes off, the second's on.
  out = t.act({code_ev(10, 23, 100)}, 64);
  // The old string is released before the new one sounds, both at the frame of the pluck. The
  // release is a note-on with velocity 0, and the new note uses the fixed velocity 64.
  EXPECT_EQ(notes(out), (std::vector<Ev>{{10, 0x94, 48, 0}, {10, 0x93, 60, 64}}));
  EXPECT_EQ(codes(out, 53, 53), std::vector<Ev>{code_ev(10, 53, 3)});
  EXPECT_EQ(plucks(out), std::vector<Pluck>({{10, 3, 100}}));
  // Code 22 switches back before its pluck.
  out = t.act({code_ev(1000, 22, 100)}, 2048);
  EXPECT_EQ(notes(out), (std::vector<Ev>{{1000, 0x93, 60, 0}, {1000, 0x94, 48, 64}}));
  EXPECT_EQ(plucks(out), std::vector<Pluck>({{1000, 4, 100}}));
}

TEST(StrummerPicks, ReleasesAndResyncs) {
  Strummer<> t;
  t.hold({1, 3}, {59, 50});
  // 0x35: pair 5 / 3. String 5 neither held nor sounding, string 3 both: nothing to resync.
  std::vector<Ev> out = t.act({code_ev(0, 51, 0x35)}, 64);
  // The low half of the byte is the first string and the high half the second: 0x35 gives 5 and 3.
  EXPECT_EQ(t.s().pairFirst, 5);
  EXPECT_EQ(t.s().pairSecond, 3);
  EXPECT_TRUE(notes(out).empty());
  // A note-off of pairNote on pairSecond's channel releases it.
  t.act({code_ev(0, 52, 47)}, 64);
  t.act({{0, 0x83, 47, 0}}, 64);
  EXPECT_FALSE(t.s().held[3]);
  // Resync: string 3 sounding but no longer held gets its note-off.
  t.s().sounding[3] = true;
  // `sounding` is set by hand to make it disagree with `held`. Sending the same pair again is
  // enough to start the comparison of the two.
  out = t.act({code_ev(7, 51, 0x35)}, 64);
  EXPECT_EQ(notes(out), (std::vector<Ev>{{7, 0x93, 50, 0}}));
  // A held string that is not sounding gets a note-on with 64.
  t.s().sounding[1] = false;
  out = t.act({code_ev(8, 51, 0x35)}, 64);
  EXPECT_EQ(notes(out), (std::vector<Ev>{{8, 0x91, 59, 64}}));
}

// The held notes are 64, 52 and 57. Code 22 takes the lowest, 52 on string 1. Code 23 takes the
// next one up, 57 on string 2, except in Oskan, which stays on string 1.
TEST(StrummerPicks, KeyboardModePicksByPitch) {
  for (t_module_creator create : {create_pellow_strummer, create_oskan}) {
    Strummer<> t(create);
    t_module* detector = create_pellow_2_chord_detector("44100 1024 det2");
    RecordGuard guard(detector);
    ASSERT_EQ(t.h.m->control(t.h.m, CTRL_POINTER, static_cast<void*>(detector)), 1);
    EXPECT_EQ(t.s().playingMode(), 0); // "Keyboard" is the default
    t.hold({0, 1, 2}, {64, 52, 57});
    const std::vector<Ev> a = codes(t.act({code_ev(0, 22, 80)}), 53, 53);
    const std::vector<Ev> b = codes(t.act({code_ev(0, 23, 80)}), 53, 53);
    EXPECT_EQ(a, std::vector<Ev>{code_ev(0, 53, 1)});
    EXPECT_EQ(b, std::vector<Ev>{code_ev(0, 53, create == create_oskan ? 1 : 2)});
  }
}

// ---------------------------------------------------------------------------
// Second strummer

using Strummer2 = Strummer<Pellow2StrummerModule>;

// 0x04 makes 4 the first string of the pair, so the strum starts there although string 5 is held.
// With code 55 at 1 it starts one string further on, at 3.
TEST(Strummer2, RangeStartsAtThePairsFirstString) {
  for (bool hold : {false, true}) {
    Strummer2 t(create_pellow_2_strummer);
    t.hold(kAll);
    t.act({code_ev(0, 51, 0x04), code_ev(0, 55, hold ? 1 : 0)}, 64);
    std::vector<int> strings;
    for (const Pluck& p : plucks(t.act({code_ev(0, 16, 100)})))
      strings.push_back(p.string);
    EXPECT_EQ(strings, hold ? std::vector<int>({3, 2, 1, 0}) : std::vector<int>({4, 3, 2, 1, 0}));
  }
}

TEST(Strummer2, AlternateBassNoteAndPairChanges) {
  Strummer2 t(create_pellow_2_strummer);
  t.hold({4}, {47});
  t.act({code_ev(0, 51, 0x45)}, 64);
  std::vector<Ev> out = t.act({code_ev(3, 52, 45)}, 64);
  // The pair note 45 replaces 47 on string 4: the old note is released, the new one is stored, and
  // no note-on is sent. Sending 45 again finds it stored already and sends no notes.
  EXPECT_EQ(notes(out), (std::vector<Ev>{{3, 0x94, 47, 0}}));
  EXPECT_EQ(t.s().note[4], 45);
  EXPECT_TRUE(notes(t.act({code_ev(3, 52, 45)}, 64)).empty());

  Strummer2 u(create_pellow_2_strummer);
  u.act({code_ev(0, 51, 0x35), code_ev(0, 52, 50)}, 64);
  out = u.act({code_ev(9, 51, 0x45)}, 64);
  ASSERT_FALSE(notes(out).empty());
  // The second string moves from 3 to 4, so the pair note 50 must first be released on string 3,
  // or it would hang there.
  EXPECT_EQ(notes(out)[0], (Ev{9, 0x93, 50, 0}));
  EXPECT_EQ(u.s().pairSecond, 4);
  // The same pair again changes nothing.
  EXPECT_TRUE(u.act({code_ev(9, 51, 0x45)}, 64).empty());
}

// The third string fades in with velocity: absent at 60, 10 at 70, 90 at 100 and equal to the
// others at 110.
TEST(Strummer2, BassStringsStrumWeightsTheLastString) {
  struct Case {
    int velocity;
    std::vector<int> velocities;
  } cases[] = {{100, {100, 100, 90}}, {70, {70, 70, 10}}, {110, {110, 110, 110}}, {60, {60, 60}}};
  for (const Case& c : cases) {
    Strummer2 t(create_pellow_2_strummer);
    t.hold({3, 4, 5});
    const std::vector<int> strings = {5, 4, 3};
    EXPECT_EQ(plucks(t.act({code_ev(0, 18, c.velocity)})),
              spread(0, 551, std::vector<int>(strings.begin(), strings.begin() + c.velocities.size()), c.velocities))
        << c.velocity;
  }
}

TEST(Strummer2, MergesPlucksOfOneStringWithinTheWindow) {
  Strummer2 t(create_pellow_2_strummer);
  // 3528 frames are 80 ms at 44100.
  EXPECT_EQ(t.s().mergeWindow(), 3528);
  MidiEventList list;
  list.addEvent(100, 0xB6, 32, 80);
  list.addEvent(500, 0xB6, 33, 70);
  list.addEvent(1100, 0xB6, 32, 60);
  list.addEvent(1200, 0xB6, 33, 90);
  list.addEvent(5000, 0xB6, 32, 50);
  list.addEvent(5100, 0x92, 32, 50); // a note, not a pluck
  // Of two plucks on one string within the window, the later frame and the greater velocity
  // survive: 100 and 1100 leave 1100 with 80, while 500 and 1200 leave 1200 with 90. The pluck at
  // 5000 is 3900 frames after 1100, beyond the window, and stays.
  t.s().mergePlucks(list);
  EXPECT_EQ(list_events(list),
            (std::vector<Ev>{{1100, 0xB6, 32, 80}, {1200, 0xB6, 33, 90}, {5000, 0xB6, 32, 50}, {5100, 0x92, 32, 50}}));

  // Through the module: plucks 1000 frames apart merge, 4000 apart stay.
  for (int gap : {1000, 4000}) {
    Strummer2 m(create_pellow_2_strummer);
    // One block of 8192 frames puts both plucks in the same list; plucks are merged only within a
    // block's list.
    const std::vector<Ev> out = m.act({code_ev(100, 32, 80), code_ev(100 + gap, 32, 60)}, 8192, 8192);
    if (gap == 1000)
      EXPECT_EQ(plucks(out), std::vector<Pluck>({{1100, 2, 80}}));
    else
      EXPECT_EQ(plucks(out), std::vector<Pluck>({{100, 2, 80}, {4100, 2, 60}}));
  }
}

TEST(Strummer2, PicksAndPassedCodes) {
  Strummer2 t(create_pellow_2_strummer);
  t.hold({0, 1, 2, 3, 4});
  t.act({code_ev(0, 51, 0x34), code_ev(0, 52, 50)}, 64);
  std::vector<Ev> out = t.act({code_ev(0, 23, 100)});
  EXPECT_EQ(codes(out, 53, 53), std::vector<Ev>{code_ev(0, 53, 3)});
  // A single note-on: unlike the first strummer, this one releases nothing on the pair's first
  // string.
  EXPECT_EQ(notes(out), (std::vector<Ev>{{0, 0x93, 50, 64}}));
  out = t.act({code_ev(5, 56, 1)}, 64);
  EXPECT_EQ(out, std::vector<Ev>{code_ev(5, 56, 1)});

  // Keyboard mode: codes 22 and 23 pluck one string.
  Strummer2 k(create_pellow_2_strummer);
  t_module* detector = create_pellow_2_chord_detector("44100 1024 det2");
  RecordGuard guard(detector);
  ASSERT_EQ(k.h.m->control(k.h.m, CTRL_POINTER, static_cast<void*>(detector)), 1);
  t_module* first = create_pellow_chord_detector("44100 1024 det1");
  RecordGuard guardFirst(first);
  // The second strummer refuses the first chord detector, which the first strummer accepts, and
  // the link made above stays in force.
  EXPECT_EQ(k.h.m->control(k.h.m, CTRL_POINTER, static_cast<void*>(first)), 0);
  k.hold({0, 2});
  EXPECT_EQ(codes(k.act({code_ev(0, 22, 100)}), 53, 53), std::vector<Ev>{code_ev(0, 53, 2)});
  EXPECT_EQ(codes(k.act({code_ev(0, 23, 100)}), 53, 53), std::vector<Ev>{code_ev(0, 53, 2)});
}

// ---------------------------------------------------------------------------
// Block splits and bad input

template <class T>
void expectSameAtEveryBlockSize(t_module_creator create, const std::vector<Ev>& in, int total) {
  // Filled by the 1024-frame run; the smaller blocks are then compared with it event by event.
  std::vector<Ev> reference;
  for (int block : {1024, 128, 37, 1}) {
    SCOPED_TRACE(block);
    Strummer<T> t(create);
    t.set(PellowStrummerBase::ID_STRUM_SPEED, 0.3f); // 34.3 ms: strums cross blocks
    const std::vector<Ev> out = t.act(in, total, block);
    if (reference.empty()) {
      reference = out;
      // Guards against an empty comparison: if the module played nothing, all block sizes would
      // agree.
      EXPECT_GT(plucks(out).size(), 10u);
    } else {
      EXPECT_EQ(out, reference);
    }
  }
}

TEST(StrummerBlocks, SameEventsAtTheSameFramesWhateverTheBlocks) {
  const std::vector<Ev> chord = {{10, 0x90, 64, 100}, {10, 0x91, 59, 100}, {10, 0x92, 55, 100},
                                 {10, 0x93, 50, 100}, {10, 0x94, 45, 100}, {10, 0x95, 40, 100}};
  // Code 54 at 12000 falls inside the strum begun at 9000, whose plucks lie 1512 frames apart, so
  // cancelling is also compared across block sizes.
  std::vector<Ev> in = chord;
  for (const Ev& e : std::vector<Ev>{code_ev(100, 16, 100), code_ev(3000, 24, 80), code_ev(3050, 25, 80),
                                     code_ev(3100, 26, 80), code_ev(9000, 17, 90), code_ev(12000, 54, 0),
                                     code_ev(20000, 51, 0x35), code_ev(20010, 22, 70), code_ev(20020, 23, 70)})
    in.push_back(e);
  expectSameAtEveryBlockSize<PellowStrummerModule>(create_pellow_strummer, in, 32768);
  expectSameAtEveryBlockSize<PellowStrummerModule>(create_taumel, in, 32768);
  // The second strummer merges within one block's list: its same-string
  // plucks stay further apart than the window.
  std::vector<Ev> in2 = chord;
  for (const Ev& e : std::vector<Ev>{code_ev(100, 16, 100), code_ev(8000, 24, 80), code_ev(8050, 25, 80),
                                     code_ev(16000, 17, 90), code_ev(17000, 54, 0), code_ev(24000, 21, 100)})
    in2.push_back(e);
  expectSameAtEveryBlockSize<Pellow2StrummerModule>(create_pellow_2_strummer, in2, 32768);
}

TEST(StrummerBlocks, CancelRemovesPlucksOfEarlierBlocks) {
  Strummer<> t;
  t.set(PellowStrummerBase::ID_STRUM_SPEED, 0.0f); // 100 ms: 4410 frames per string
  t.hold(kAll);
  // Plucks are due at 0, 4410, 8820 and so on. The cancel at 4510 comes after two of them and many
  // blocks after the strum was started, so plucks kept from earlier blocks must go too.
  const std::vector<Ev> out = t.act({code_ev(0, 16, 100), code_ev(4410 + 100, 54, 0)}, 32768, 128);
  EXPECT_EQ(plucks(out), spread(0, 4410, {5, 4}, {100, 100}));
}

TEST(StrummerBadInput, ExtremeSettingsKeepPlucksInRange) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, 1.7e38f, -1.7e38f, 0.0001f, 0.0f};
  for (t_module_creator create : {create_pellow_strummer, create_pellow_2_strummer}) {
    for (float v : values) {
      SCOPED_TRACE(v);
      Strummer<PellowStrummerBase> t(create);
      // Runs through every id between the two, so a parameter added inside that range of the enum
      // is covered without a change here.
      for (int id = PellowStrummerBase::ID_GAUSSIAN_CENTER_DOWN; id <= PellowStrummerBase::ID_MOD_CTRL_2_TARGET; ++id)
        t.set(id, v);
      t.set(PellowStrummerBase::ID_STRUM_TYPE, 1);
      t.set(PellowStrummerBase::ID_STRUM_VELO_MOD, v);
      t.hold(kAll);
      // The values 200 and 255 do not fit in 7 bits; they check that oversized controller data
      // cannot push a velocity out of range.
      std::vector<Ev> in = {{0, 0xE6, 127, 127}, {0, 0xD6, 127, 0}, {0, 0xB6, 1, 200}, {0, 0xB6, 11, 255}};
      for (int code = 16; code <= 28; ++code)
        in.push_back(code_ev(static_cast<uint32_t>(code * 10), code, code == 20 ? 200 : 127));
      for (const Pluck& p : plucks(t.act(in, 16384))) {
        EXPECT_GE(p.velocity, 0);
        EXPECT_LE(p.velocity, 127);
      }
      EXPECT_GE(t.s().modulatedVelocity(100), 1);
    }
  }
}

TEST(StrummerBadInput, LinksOnlyChordDetectors) {
  Strummer<> t;
  EXPECT_EQ(t.h.m->control(t.h.m, CTRL_POINTER, static_cast<void*>(nullptr)), 0);
  t_module* keys = create_pellow_keyswitch("44100 1024 keys");
  RecordGuard guard(keys);
  EXPECT_EQ(t.h.m->control(t.h.m, CTRL_POINTER, static_cast<void*>(keys)), 0);
  t_module* first = create_pellow_chord_detector("44100 1024 det1");
  RecordGuard guardFirst(first);
  EXPECT_EQ(t.h.m->control(t.h.m, CTRL_POINTER, static_cast<void*>(first)), 1);
  EXPECT_EQ(t.s().chordDetector, first);
  // The first detector can be linked but gives no playing mode, so the strummer reports -1 instead
  // of 0 (Keyboard) or 1 (guitarist).
  EXPECT_EQ(t.s().playingMode(), -1);
}

} // namespace
