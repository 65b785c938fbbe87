#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/modules/guitar/midi/detector_rig.h"

namespace {

using Detector1 = DetectorRig<PellowChordDetectorModule>;
using Detector2 = DetectorRig<Pellow2ChordDetectorModule>;

// A string's note-on and note-off as the output list stores them (a channel-1
// note-on with velocity 0 becomes a note-off).
Ev string_on(uint32_t frame, int string, int note, int velocity = 100) {
  return {frame, 0x90 + string - 1, note, velocity};
}
Ev string_off(uint32_t frame, int string, int note) {
  return string == 1 ? Ev{frame, 0x80, note, 64} : Ev{frame, 0x90 + string - 1, note, 0};
}

std::vector<int> notes_of(const PellowChordDetectorBase& d) {
  return std::vector<int>(d.stringNote, d.stringNote + GUITAR_STRINGS);
}

std::vector<Ev> chord_keys(uint32_t frame, std::vector<int> keys, int velocity = 100) {
  std::vector<Ev> v;
  for (int k : keys)
    v.push_back(key_on(frame, k, velocity));
  return v;
}

std::vector<Ev> at_frame(const std::vector<Ev>& events, uint32_t frame) {
  std::vector<Ev> v;
  for (const Ev& e : events)
    if (e.frame == frame)
      v.push_back(e);
  return v;
}

enum { MR, ML, OR, OL, DL, PC };
const int X = -1;    // silent string
const int ANY = -2;  // voicing not checked (library 3's own shapes decide it)

// Held key sets into names, information and voicings. The voicings are worked
// out by hand from the shapes the libraries list (library 3's C rows, library
// 2's open shapes) and from the fallback rules.
TEST(ChordDetector, KeySetsIntoChordsAndVoicings) {
  struct Case {
    const char* what;
    int mode;
    std::vector<int> keys;
    std::vector<int> strings; // string 1..6; {ANY} skips
    const char* name;
    float info;
    int omit;     // 0 "", 1 "Omit 3", 2 "Omit 5", 3 "Omit 3 & 5"
    int matching; // 0 "Match", 1 "No Match"
  } cases[] = {
      {"C", MR, {48, 52, 55}, {67, 64, 60, 55, 48, X}, "C", 72, 0, 0},
      {"E-G-C re-rooted to C", MR, {52, 55, 60}, {67, 64, 60, 55, 48, X}, "C", 72, 0, 0},
      // Library shapes put the bass an octave off; the four-voice fallback
      // keeps E in the bass: 40 on string 6, then 55, 60, 64.
      {"E-G-C over its lowest key", ML, {40, 43, 48}, {X, 64, 60, 55, X, 40}, "C/E", 132 + 32768 * 4, 0, 1},
      {"C7 without its fifth", MR, {48, 52, 58}, {ANY}, "C7", 520, 2, 0},
      {"C6 over C", ML, {48, 52, 55, 57}, {ANY}, "C6", 8 + 64 + 256, 0, 0},
      {"Am7 over A", ML, {45, 48, 52, 55}, {ANY}, "Am7", 4 + 64 + 512 + 2048 * 9 + 32768 * 9, 0, 0},
      {"diminished seventh over C", MR, {48, 51, 54, 57}, {ANY}, "Cdim7", 4 + 32 + 256, 0, 0},
      {"diminished seventh over Eb", MR, {51, 54, 57, 60}, {ANY}, "Ebdim7", 4 + 32 + 256 + 2048 * 3 + 32768 * 3, 0, 0},
      // Library 2's open G, frets 3 2 0 0 3 3.
      {"open G", OR, {43, 47, 50, 55, 59, 67}, {67, 62, 55, 50, 47, 43}, "G", 8 + 64 + 2048 * 7 + 32768 * 7, 0, 0},
      // A5 reduced to A, E, A: root on string 6 at fret 5, fifth on string 5 at fret 7.
      {"power chord", PC, {45, 52}, {X, X, X, X, 52, 45}, "A5", 64 + 2048 * 9 + 32768 * 9, 1, 0},
      {"single key", MR, {45}, {X, X, X, X, X, 45}, "", 0, 0, 0},
      // The fallback's power rule: root on string 5 at fret 3, fifth on string 4 at fret 5.
      {"two keys", MR, {48, 55}, {X, X, X, 55, 48, X}, "C5", 64, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector1 r(create_pellow_chord_detector);
    r.h.set(PellowChordDetectorModule::ID_CHORD_MODE, c.mode);
    r.play(chord_keys(10, c.keys), 64);
    if (c.strings[0] != ANY) {
      EXPECT_EQ(notes_of(r.d()), c.strings);
    }
    EXPECT_EQ(r.d().chordName.text, c.name);
    EXPECT_EQ(r.d().intInfo.getValue(), c.info);
    EXPECT_EQ(r.d().omitInfo.getPosition(), c.omit);
    EXPECT_EQ(r.d().matchingInfo.getPosition(), c.matching);
  }
}

TEST(ChordDetector, CMajorGoesOutOneFrameAfterItsKeys) {
  Detector1 r(create_pellow_chord_detector);
  const std::vector<Ev> out = r.play(chord_keys(10, {48, 52, 55}, 90), 64);
  EXPECT_EQ(out, (std::vector<Ev>{string_on(11, 1, 67, 90), string_on(11, 2, 64, 90), string_on(11, 3, 60, 90),
                                  string_on(11, 4, 55, 90), string_on(11, 5, 48, 90), code_ev(11, 51, 84),
                                  string_on(11, 6, 43, 90), string_off(11, 6, 43), code_ev(11, 53, 0)}));
  const int diagram[6] = {1, 3, 3, 3, 1, 5};
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(r.d().displayString[s].getPosition(), diagram[s]) << s;
    EXPECT_EQ(r.posted(20 + s), diagram[s]) << s; // the GUI got it too
  }
  EXPECT_EQ(r.d().displayLowestFret.getPosition(), 3);
  EXPECT_EQ(r.posted(34), 72.0f);
  // The name is read through the module's get-value path.
  t_message msg{};
  ASSERT_EQ(r.h.m->get_value(r.h.m, 30, &msg), 0);
  ASSERT_EQ(msg.kind, MSG_TEXT);
  EXPECT_EQ(*static_cast<std::string*>(msg.value.text), "C");
}

TEST(ChordDetector, ClusterThinsToFourVoices) {
  Detector1 r(create_pellow_chord_detector);
  r.play(chord_keys(0, {48, 49, 50, 51, 52}), 16);
  const std::vector<int> n = notes_of(r.d());
  EXPECT_EQ(std::count_if(n.begin(), n.end(), [](int x) { return x >= 0; }), 4);
  EXPECT_EQ(r.d().matchingInfo.getPosition(), 1);
  EXPECT_EQ(r.d().chordName.text, "");
}

TEST(ChordDetector, AutoStrumWaitsForTheDetectionTime) {
  Detector1 r(create_pellow_chord_detector);
  r.h.set(PellowChordDetectorModule::ID_AUTO_STRUM, 1);
  // trunc(0.025 x 44100) = 1102 frames after the first key.
  std::vector<Ev> out = r.play({key_on(0, 48, 80), key_on(300, 52), key_on(600, 55)}, 2048);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().frame, 1102u);
  EXPECT_EQ(out.back(), code_ev(1102, 16, 80));

  // A strum code in the wait restarts it and goes out in place of code 16.
  Detector1 s(create_pellow_chord_detector);
  s.h.set(PellowChordDetectorModule::ID_AUTO_STRUM, 1);
  out = s.play({key_on(0, 48), key_on(0, 52), key_on(0, 55), code_ev(500, 20, 77)}, 4096);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().frame, 1602u);
  EXPECT_EQ(out.back(), code_ev(1602, 20, 77));
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const Ev& e) { return e.status == 0xB6 && e.data1 == 16; }), 0);
}

// Plain detection times with no int (-4.4e34 reached an undefined cast):
// below a frame the chord goes out at once, beyond the int range never
// within the test's frames.
TEST(ChordDetector, DetectionTimesBeyondTheIntRange) {
  const struct {
    float seconds;
    bool heard;
    uint32_t latest_frame;
  } cases[] = {
      {-4.4e34f, true, 2u},
      // A NaN message is dropped on entry: the default detection time stays.
      {NAN, true, 4095u},
      {1e30f, false, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Detector1 r(create_pellow_chord_detector);
    r.h.set(PellowChordDetectorModule::ID_AUTO_STRUM, 1);
    r.h.set(PellowChordDetectorModule::ID_DETECTION_TIME, c.seconds);
    const std::vector<Ev> out = r.play({key_on(0, 48, 80), key_on(0, 52), key_on(0, 55)}, 4096);
    EXPECT_EQ(!out.empty(), c.heard);
    if (c.heard) {
      EXPECT_LE(out.front().frame, c.latest_frame);
    }
  }
}

TEST(ChordDetector, ControlChannelPassesOneFrameLateWithoutAutoStrum) {
  Detector1 r(create_pellow_chord_detector);
  const std::vector<Ev> out = r.play({code_ev(100, 16, 90), {200, 0xE6, 0, 70}, {300, 0x97, 3, 100}}, 512);
  EXPECT_EQ(out, (std::vector<Ev>{code_ev(101, 16, 90), {201, 0xE6, 0, 70}, {300, 0x97, 3, 100}}));
}

TEST(ChordDetector, NotesComeBeforeTheStrumCodeOfTheirFrame) {
  Detector1 r(create_pellow_chord_detector);
  const std::vector<Ev> out = r.play({key_on(10, 48), key_on(10, 52), key_on(10, 55), code_ev(10, 16, 90)}, 64);
  const std::vector<Ev> f = at_frame(out, 11);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f.back(), code_ev(11, 16, 90));
  for (size_t i = 0; i + 1 < f.size(); ++i)
    EXPECT_TRUE((f[i].status & 0xF0) != 0xB0 || f[i].data1 > 50) << i;
}

TEST(ChordDetector, ReleasesRedetectOnlyNearTheLastChord) {
  Detector1 r(create_pellow_chord_detector);
  r.play(chord_keys(10, {48, 52, 55}), 64);
  const std::vector<int> chord = notes_of(r.d());
  // 5000 frames after the chord: nothing.
  std::vector<Ev> out = r.play({key_off(5000, 55)}, 8192);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(notes_of(r.d()), chord);
  // The last key up silences every string at the next detection.
  out = r.play({key_off(100, 48), key_off(100, 52)}, 256);
  std::vector<Ev> expected;
  for (int s = 0; s < 6; ++s)
    if (chord[s] >= 0)
      expected.push_back(string_off(101, s + 1, chord[s]));
  EXPECT_EQ(out, expected);

  // Within 0.1 s of the chord the remaining keys are detected again.
  Detector1 q(create_pellow_chord_detector);
  q.play(chord_keys(10, {48, 52, 55}), 64);
  out = q.play({key_off(1000 - 64, 55)}, 2048);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().frame, 1000u - 64 + 1);
}

// Two sounding strings from the fallback and one key let go: that string
// falls silent and the other becomes bass and alternate bass at once.
TEST(ChordDetector, IntervalRelease) {
  Detector1 r(create_pellow_chord_detector);
  r.play(chord_keys(0, {48, 55}), 64);
  ASSERT_EQ(notes_of(r.d()), (std::vector<int>{X, X, X, 55, 48, X}));
  const std::vector<Ev> out = r.play({key_off(30, 55)}, 64);
  EXPECT_EQ(out, (std::vector<Ev>{string_off(30, 4, 55), code_ev(30, 51, 17 * 4), code_ev(30, 53, 4)}));
  EXPECT_EQ(notes_of(r.d()), (std::vector<int>{X, X, X, X, 48, X}));
}

TEST(ChordDetector, PedalHoldsTheChordUntilItRises) {
  Detector1 r(create_pellow_chord_detector);
  r.play({key_on(10, 48), key_on(10, 52), key_on(10, 55), {20, 0xB0, 64, 127}}, 64);
  std::vector<Ev> out = r.play({key_off(10, 48), key_off(10, 52), key_off(10, 55)}, 256);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(notes_of(r.d()), (std::vector<int>{67, 64, 60, 55, 48, X}));
  out = r.play({{50, 0xB0, 64, 0}}, 256);
  EXPECT_EQ(out, (std::vector<Ev>{string_off(50, 1, 67), string_off(50, 2, 64), string_off(50, 3, 60),
                                  string_off(50, 4, 55), string_off(50, 5, 48)}));
}

// The same keys in blocks of 1024, 64 and 1 frames give the same events at
// the same absolute frames: the detection timer, the strum delay and the last
// output frame carry across block ends.
TEST(ChordDetector, BlockSizeChangesNothing) {
  const std::vector<Ev> in = {key_on(1000, 48), key_on(1010, 52), key_on(1030, 55), code_ev(1500, 17, 60),
                              key_off(2300, 55), key_on(3000, 57),  key_off(3001, 48), key_off(3001, 52),
                              key_off(3001, 57)};
  std::vector<Ev> reference;
  for (int block : {1024, 64, 1}) {
    SCOPED_TRACE(block);
    Detector1 r(create_pellow_chord_detector);
    r.h.set(PellowChordDetectorModule::ID_AUTO_STRUM, 1);
    const std::vector<Ev> out = r.play(in, 6144, block);
    if (reference.empty()) {
      reference = out;
      EXPECT_NE(std::find(out.begin(), out.end(), code_ev(2602, 17, 60)), out.end());
    } else {
      EXPECT_EQ(out, reference);
    }
  }
}

TEST(ChordDetector, KeyswitchesChooseModeAndRootFret) {
  Detector1 r(create_pellow_chord_detector);
  r.h.set(PellowChordDetectorModule::ID_ROOT_POSITION, 5);
  struct Step {
    Ev ev;
    int mode, rootFret;
  } steps[] = {
      {{0, 0x97, 0, 100}, ML, 6}, {{1, 0x87, 0, 64}, MR, 6},  {{2, 0x97, 1, 100}, OL, 6},
      {{3, 0x87, 1, 64}, MR, 6},  {{4, 0x97, 2, 100}, DL, 6}, {{5, 0x87, 2, 64}, MR, 6},
      {{6, 0x97, 4, 35}, MR, 3},  {{7, 0x97, 4, 95}, MR, 6},
  };
  for (const Step& s : steps) {
    r.play({{0, s.ev.status, s.ev.data1, s.ev.data2}}, 1);
    EXPECT_EQ(r.d().effectiveChordMode(), s.mode) << s.ev;
    EXPECT_EQ(r.d().rootFret(), s.rootFret) << s.ev;
  }
}

// The open G chord 3 2 0 0 0 3, played as a fingering.
std::vector<int> play_open_g(PellowChordDetectorBase& d) {
  ChordFingering g;
  g.set(6, 3, 2, 0, 0, 0, 3, true, 7);
  d.playFingering(0, 100, g, 0, nullptr);
  return notes_of(d);
}

TEST(ChordDetector, RockOpenGRaisesStringTwo) {
  Detector1 r(create_pellow_chord_detector);
  r.play({}, 1);
  EXPECT_EQ(play_open_g(r.d()), (std::vector<int>{67, 59, 55, 50, 47, 43}));
  Detector1 rock(create_pellow_chord_detector);
  rock.h.set(PellowChordDetectorBase::ID_ROCK_G, 1);
  rock.play({}, 1);
  EXPECT_EQ(play_open_g(rock.d()), (std::vector<int>{67, 62, 55, 50, 47, 43}));
}

// ---------------------------------------------------------------------------
// Voicing held keys by rule

TEST(FallbackVoicing, SingleKeyGoesToTheHighestStringAtTheMinimumFret) {
  for (int mode : {MR, OR}) {
    Detector1 r(create_pellow_chord_detector);
    r.h.set(PellowChordDetectorModule::ID_CHORD_MODE, mode);
    r.play({key_on(0, 45)}, 8);
    // Minimum fret 1: string 6 fret 5; minimum fret 0: the open string 5.
    EXPECT_EQ(notes_of(r.d()), mode == MR ? (std::vector<int>{X, X, X, X, X, 45}) : (std::vector<int>{X, X, X, X, 45, X}));
    EXPECT_EQ(r.d().matchingInfo.getPosition(), 0);
  }
}

TEST(FallbackVoicing, AddedKeyHammersOnAndPullsOff) {
  Detector1 r(create_pellow_chord_detector);
  r.play({key_on(0, 60, 90), code_ev(20, 16, 90)}, 64);
  ASSERT_EQ(notes_of(r.d()), (std::vector<int>{X, 60, X, X, X, X})); // string 2, fret 1
  std::vector<Ev> out = r.play({key_on(0, 62, 70)}, 64);
  EXPECT_EQ(out, (std::vector<Ev>{string_off(1, 2, 60), string_on(1, 2, 62, 80), code_ev(1, 51, 17),
                                  code_ev(1, 53, 1), code_ev(1, 45, 70)}));
  EXPECT_TRUE(r.d().memory.active);
  EXPECT_EQ(r.d().memory.previous, 60);
  out = r.play({key_off(10, 62)}, 64);
  EXPECT_EQ(out, (std::vector<Ev>{string_off(10, 2, 62), string_on(10, 2, 60, 70), code_ev(10, 45, 70)}));
  EXPECT_EQ(notes_of(r.d()), (std::vector<int>{X, 60, X, X, X, X}));
}

TEST(FallbackVoicing, PowerChordShapes) {
  Detector1 r(create_pellow_chord_detector);
  struct Case {
    std::vector<int> keys;
    std::vector<int> frets; // string index 0..5
  } cases[] = {
      {{45, 52}, {-10, -10, -10, -10, 7, 5}},
      {{45, 52, 57}, {-10, -10, -10, 7, 7, 5}},
  };
  for (const Case& c : cases) {
    std::fill(r.d().held, r.d().held + 128, 0);
    for (int k : c.keys)
      r.d().held[k] = 100;
    NoteSet q;
    note_set_from_held(q, r.d().held);
    EXPECT_TRUE(r.d().isPowerShape(q));
    int frets[6] = {-10, -10, -10, -10, -10, -10};
    int root = 5;
    r.d().voicePowerChord(frets, root, q);
    EXPECT_EQ(std::vector<int>(frets, frets + 6), c.frets);
    EXPECT_EQ(root, 5);
  }
}

TEST(FallbackVoicing, PowerchordModeWithOctavesOnlyPlaysRootAndOctave) {
  Detector1 r(create_pellow_chord_detector);
  r.h.set(PellowChordDetectorModule::ID_CHORD_MODE, PC);
  r.play(chord_keys(0, {48, 60}), 8);
  // Root 48 on string 5 at fret 3, its octave on string 3 at fret 5.
  EXPECT_EQ(notes_of(r.d()), (std::vector<int>{X, X, 60, X, 48, X}));
}

TEST(FallbackVoicing, FourNotes) {
  Detector1 r(create_pellow_chord_detector);
  auto voice = [&](std::vector<int> notes) {
    NoteSet q;
    for (int n : notes)
      q.notes[q.count++] = static_cast<uint8_t>(n);
    int frets[6];
    const bool ok = r.d().voiceFourNotes(frets, q, false);
    return ok ? std::vector<int>(frets, frets + 6) : std::vector<int>();
  };
  // One rotation: 48, 55, 59, 64 on strings 5, 4, 3, 2.
  EXPECT_EQ(voice({48, 52, 55, 59}), (std::vector<int>{-10, 5, 4, 5, 3, -10}));
  // Three notes take the octave of the first as the fourth voice.
  EXPECT_EQ(voice({48, 52, 55}), (std::vector<int>{-10, 5, 5, 5, 3, -10}));
  EXPECT_EQ(voice({48, 52}), std::vector<int>());
}

// ---------------------------------------------------------------------------
// Detector 2

TEST(ChordDetector2, KeyboardPlacesEachKeyAndPlucksIt) {
  Detector2 r(create_pellow_2_chord_detector);
  const std::vector<Ev> out = r.play({key_on(0, 48, 70), key_on(0, 52, 80), key_on(0, 55, 90)}, 2048);
  EXPECT_EQ(out, (std::vector<Ev>{string_on(1102, 3, 55, 80), string_on(1102, 4, 52, 80), string_on(1102, 5, 48, 80),
                                  code_ev(1102, 53, 2), code_ev(1102, 32, 90), code_ev(1102, 33, 80),
                                  code_ev(1102, 34, 70)}));
  EXPECT_EQ(r.d().matchingInfo.getPosition(), 1);

  // Releasing the last key leaves the others to ring: the 255 marker.
  // Each release takes its key off its string; the lowest string left is the bass.
  std::vector<Ev> rel = r.play({key_off(10, 48), key_off(20, 52)}, 64);
  EXPECT_EQ(rel, (std::vector<Ev>{string_off(10, 5, 48), code_ev(10, 51, 17 * 3), code_ev(10, 52, 52),
                                  code_ev(10, 53, 3), string_off(20, 4, 52), code_ev(20, 51, 17 * 2),
                                  code_ev(20, 52, 55), code_ev(20, 53, 2)}));
  rel = r.play({key_off(5, 55)}, 64);
  EXPECT_EQ(rel, (std::vector<Ev>{string_off(5, 3, 55)}));
  EXPECT_EQ(notes_of(r.d()), (std::vector<int>{X, X, X, X, X, X}));
}

// A string left sounding a note whose key is up: when the last key goes up,
// it gets the 255 marker (which no string note matches downstream) while the
// key's own string gets its note-off.
TEST(ChordDetector2, KeyboardReleaseMarksOtherStrings) {
  Detector2 r(create_pellow_2_chord_detector);
  r.play(chord_keys(0, {48}), 2048);
  r.d().stringNote[0] = 64;
  const std::vector<Ev> out = r.play({key_off(7, 48)}, 64);
  EXPECT_EQ(out, (std::vector<Ev>{string_off(7, 5, 48), {7, 0x80, 255, 64}}));
  EXPECT_EQ(notes_of(r.d()), (std::vector<int>{X, X, X, X, X, X}));
  EXPECT_TRUE(r.play({}, 2048).empty()); // no detection follows
}

TEST(ChordDetector2, ModeChangeIntoKeyboardReleasesHeldKeys) {
  Detector2 r(create_pellow_2_chord_detector);
  r.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::GUITARIST);
  r.play({}, 16);
  r.play(chord_keys(0, {48, 52, 55}), 64);
  const std::vector<int> sounding = notes_of(r.d());
  r.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::KEYBOARD);
  const std::vector<Ev> out = r.play({}, 64);
  EXPECT_EQ(r.d().heldCount, 0);
  std::vector<Ev> expected;
  for (int s = 0; s < 6; ++s)
    if (sounding[s] >= 0)
      expected.push_back(string_off(1, s + 1, sounding[s]));
  const int alt = r.d().altBassString;
  if (sounding[alt] < 0)
    expected.push_back(string_off(1, alt + 1, r.d().altBassNote));
  EXPECT_EQ(out, expected);

  // Guitarist and Loops release nothing; in Loops a strum code is one frame late.
  Detector2 g(create_pellow_2_chord_detector);
  g.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::GUITARIST);
  g.h.set(Pellow2ChordDetectorModule::ID_AUTO_STRUM, 1);
  g.play(chord_keys(0, {48, 52, 55}), 2048);
  g.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::LOOPS);
  const std::vector<Ev> loops = g.play({code_ev(10, 16, 90)}, 64);
  EXPECT_NE(std::find(loops.begin(), loops.end(), code_ev(11, 16, 90)), loops.end());
  EXPECT_EQ(g.d().heldCount, 3);
  g.play({key_off(0, 48), key_off(0, 52), key_off(0, 55)}, 64);
  const std::vector<Ev> again = g.play({key_on(0, 48), key_on(0, 52), key_on(0, 55)}, 64);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front().frame, 1u);
}

TEST(ChordDetector2, GuitaristSendsPairAndAlternateBass) {
  Detector2 r(create_pellow_2_chord_detector);
  r.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::GUITARIST);
  const std::vector<Ev> out = r.play(chord_keys(10, {48, 52, 55}), 64);
  // Code 51 then code 52 with the alternate-bass note, no prefret pair.
  const std::vector<Ev> f = at_frame(out, 11);
  auto it = std::find(f.begin(), f.end(), code_ev(11, 51, 16 * r.d().altBassString + r.d().bassString));
  ASSERT_NE(it, f.end());
  ASSERT_NE(it + 1, f.end());
  EXPECT_EQ(*(it + 1), code_ev(11, 52, r.d().altBassNote));
  for (const Ev& e : f)
    EXPECT_FALSE((e.status & 0xF0) == 0x90 && e.data2 == 0 && e.data1 == r.d().altBassNote) << e;
}

TEST(ChordDetector2, NamesAndInformation) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int lowBits;     // chord_int_info & 2047
    bool named;
  } cases[] = {
      // Searched as 48, 52, 55, 59: the completed fifth's pattern.
      {"major seventh without fifth", {48, 52, 59}, 8 + 64 + 1024, true},
      {"single key", {50}, 0, false},
      {"no entry", {48, 49, 50}, 1 + 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector2 r(create_pellow_2_chord_detector);
    r.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::GUITARIST);
    r.play(chord_keys(0, c.keys), 16);
    const int info = static_cast<int>(r.d().intInfo.getValue());
    EXPECT_EQ(info & 2047, c.lowBits);
    int bassClass = 0;
    for (int s = 0; s < 6; ++s)
      if (r.d().stringNote[s] >= 0)
        bassClass = r.d().stringNote[s] % 12;
    EXPECT_EQ(info >> 15, bassClass);
    EXPECT_EQ(!r.d().chordName.text.empty(), c.named);
    if (!c.named) {
      EXPECT_EQ((info >> 11) & 15, 0);
    }
  }
}

TEST(ChordDetector2, IgnoresRockGAndKeyswitches) {
  Detector2 r(create_pellow_2_chord_detector);
  r.h.set(Pellow2ChordDetectorModule::ID_PLAYING_MODE, PellowChordDetectorBase::GUITARIST);
  r.h.set(Pellow2ChordDetectorModule::ID_CHORD_MODE, OR);
  r.h.set(PellowChordDetectorBase::ID_ROCK_G, 1);
  const std::vector<Ev> out = r.play({{0, 0x97, 0, 100}, {0, 0x97, 4, 35}}, 8);
  EXPECT_EQ(out, (std::vector<Ev>{{0, 0x97, 0, 100}, {0, 0x97, 4, 35}}));
  EXPECT_EQ(r.d().effectiveChordMode(), OR);
  EXPECT_EQ(r.d().rootFret(), 1);
  EXPECT_EQ(play_open_g(r.d()), (std::vector<int>{67, 59, 55, 50, 47, 43}));
}

// ---------------------------------------------------------------------------
// Parameters, links and bad input

TEST(ChordDetector, RootIndicatorFollowsChordMode) {
  Detector1 r(create_pellow_chord_detector);
  EXPECT_EQ(r.d().rootIndicator.getPosition(), 1);
  r.h.set(PellowChordDetectorModule::ID_CHORD_MODE, OL);
  EXPECT_EQ(r.d().rootIndicator.getPosition(), 0);
  EXPECT_EQ(r.posted(33), 0.0f);
  r.h.set(PellowChordDetectorModule::ID_CHORD_MODE, DL);
  EXPECT_EQ(r.d().rootIndicator.getPosition(), 1);
  Detector2 d2(create_pellow_2_chord_detector);
  d2.h.set(Pellow2ChordDetectorModule::ID_CHORD_MODE, OR);
  EXPECT_EQ(d2.d().rootIndicator.getPosition(), 0);
}

TEST(ChordDetector, LinksOnlyToMidiToCv) {
  t_module* cv = create_pellow_midi_to_cv("44100 1024 cv");
  RecordGuard cvGuard(cv);
  t_module* other = create_pellow_keyswitch("44100 1024 ks");
  RecordGuard otherGuard(other);
  for (t_module_creator create : {create_pellow_chord_detector, create_pellow_2_chord_detector}) {
    t_module* m = create("44100 1024 det");
    RecordGuard guard(m);
    EXPECT_EQ(m->control(m, CTRL_POINTER, static_cast<void*>(nullptr)), 0);
    EXPECT_EQ(m->control(m, CTRL_POINTER, static_cast<void*>(other)), 0);
    EXPECT_EQ(m->control(m, CTRL_POINTER, static_cast<void*>(cv)), 1);
    EXPECT_EQ(m->control(m, CTRL_MIDI_IN, static_cast<void*>(cv)), 0);
  }
}

// Data bytes above 127, the 255 marker and repeated or unmatched keys change
// no state they should not and never reach past a note table.
TEST(ChordDetector, BadInputIsHarmless) {
  const std::vector<Ev> junk = {{0, 0x90, 200, 100}, {1, 0x90, 255, 0},  {2, 0x80, 250, 64}, key_off(3, 60),
                                key_on(4, 60),       key_on(5, 60, 90), {6, 0x90, 30, 100}, {7, 0xB0, 64, 200},
                                {8, 0x97, 200, 100}, {9, 0xB6, 200, 255}};
  Detector1 a(create_pellow_chord_detector);
  a.play(junk, 64);
  EXPECT_EQ(a.d().heldCount, 1);
  EXPECT_EQ(a.d().held[60], 100);
  // Keys at the top of the range never voice a note above 127.
  Detector1 top(create_pellow_chord_detector);
  for (const Ev& e : top.play(chord_keys(0, {120, 124, 127}), 64))
    EXPECT_LE(e.data1, 127) << e;
  Detector2 b(create_pellow_2_chord_detector);
  b.play(junk, 2048);
  EXPECT_EQ(b.d().heldCount, 1);
  EXPECT_EQ(notes_of(b.d()), (std::vector<int>{X, 60, X, X, X, X}));
}

} // namespace
