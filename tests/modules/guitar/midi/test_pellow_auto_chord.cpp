#include <gtest/gtest.h>

#include <vector>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

namespace {

using Auto = PellowAutoChordModule;

Ev on(uint32_t f, int note, int v) { return {f, 0x90, note, v}; }
Ev off(uint32_t f, int note) { return {f, 0x80, note, 64}; } // channel-1 note-on 0 as the list stores it

// A module in "Guitarist" mode that has been idle for more than 75 ms.
struct Guitarist {
  explicit Guitarist(t_module_creator create = create_pellow_auto_chord, int autoStrum = 0)
      : h(create("44100 1024 auto"), 1024) {
    h.set(Auto::ID_PLAYING_MODE, Auto::GUITARIST);
    h.set(Auto::ID_AUTO_STRUM, static_cast<float>(autoStrum));
    for (int i = 0; i < 4; ++i)
      h.run({}, 1024);
  }
  std::vector<Ev> run(const std::vector<Ev>& events) {
    h.run(events, 1024);
    return h.out(1);
  }
  GuitarHarness h;
};

TEST(AutoChord, ChordsFromWhatTheLeftHandHolds) {
  struct Case {
    const char* what;
    std::vector<Ev> in, out;
  } cases[] = {
      {"one key waits for the strum key, root an octave down",
       {on(0, 60, 100), on(10, 72, 90)},
       {on(10, 48, 90), on(10, 52, 90), on(10, 55, 90), on(10, 72, 90)}},
      {"minor marker",
       {on(0, 61, 100), on(1, 62, 100), on(10, 72, 80)},
       {on(10, 50, 80), on(10, 53, 80), on(10, 57, 80), on(10, 72, 80)}},
      {"minor and seventh markers",
       {on(0, 60, 100), on(0, 61, 100), on(1, 62, 100), on(10, 73, 70)},
       {on(10, 50, 70), on(10, 53, 70), on(10, 57, 70), on(10, 60, 70), on(10, 73, 70)}},
      {"a minor third apart: minor on the lower key",
       {on(0, 55, 100), on(1, 52, 100), on(10, 72, 60)},
       {on(10, 52, 60), on(10, 55, 60), on(10, 59, 60), on(10, 72, 60)}},
      {"two keys: major on the first pressed",
       {on(0, 52, 100), on(1, 56, 100), on(10, 72, 60)},
       {on(10, 52, 60), on(10, 56, 60), on(10, 59, 60), on(10, 72, 60)}},
      {"two keys, the upper first: voiced down into the window",
       {on(0, 56, 100), on(1, 52, 100), on(10, 72, 60)},
       {on(10, 44, 60), on(10, 48, 60), on(10, 51, 60), on(10, 72, 60)}},
      {"three keys pass as they are",
       {on(0, 48, 100), on(1, 52, 90), on(2, 55, 80), on(10, 72, 60)},
       {on(10, 48, 100), on(10, 52, 90), on(10, 55, 80), on(10, 72, 60)}},
      {"other events pass, the pedal does not",
       {{0, 0xE0, 0, 70}, {1, 0xB0, 64, 127}, {2, 0xB0, 7, 100}, off(3, 90)},
       {{0, 0xE0, 0, 70}, {2, 0xB0, 7, 100}, off(3, 90)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Guitarist g;
    EXPECT_EQ(g.run(c.in), c.out);
  }
}

TEST(AutoChord, StrumKeyRestrikesAnUnchangedChord) {
  Guitarist g;
  g.run({on(0, 60, 100), on(10, 72, 90)});
  // Nothing changed: the strum key retriggers the lowest chord note.
  EXPECT_EQ(g.run({on(0, 74, 90)}), (std::vector<Ev>{off(0, 48), on(0, 48, 90), on(0, 74, 90)}));
  // Another velocity re-sends the chord's notes with it, then retriggers.
  EXPECT_EQ(g.run({on(0, 74, 50)}), (std::vector<Ev>{on(0, 48, 50), on(0, 52, 50), on(0, 55, 50), off(0, 48),
                                                     on(0, 48, 50), on(0, 74, 50)}));
}

TEST(AutoChord, PedalKeepsTheChordAndRestarts) {
  Guitarist g;
  g.run({{0, 0xB0, 64, 127}, on(1, 48, 100), on(2, 52, 100), on(3, 55, 100), on(10, 72, 90)});
  for (int i = 0; i < 4; ++i)
    g.run({});
  // All keys up under the pedal: the chord sounds on.
  EXPECT_EQ(g.run({off(0, 48), off(1, 52), off(2, 55)}), (std::vector<Ev>{}));
  EXPECT_EQ(g.h.out(1).size(), 0u);
  // The next key starts a new chord: the old one goes silent at the next strum.
  EXPECT_EQ(g.run({on(0, 50, 100)}), (std::vector<Ev>{}));
  EXPECT_EQ(g.run({on(5, 72, 80)}),
            (std::vector<Ev>{off(5, 48), off(5, 52), off(5, 55), on(5, 50, 80), on(5, 54, 80), on(5, 57, 80),
                             on(5, 72, 80)}));
  // All-notes-off is swallowed under the pedal; all-sound-off clears and passes.
  EXPECT_EQ(g.run({{0, 0xB0, 123, 0}}), (std::vector<Ev>{}));
  EXPECT_EQ(g.run({{0, 0xB0, 120, 0}}), (std::vector<Ev>{{0, 0xB0, 120, 0}}));
  EXPECT_EQ(g.h.out(1).size(), 1u);
  EXPECT_EQ(static_cast<Auto*>(standard_module_of(g.h.m))->pedal, 0);
}

TEST(AutoChord, AutoStrumSendsAtOnce) {
  Guitarist g(create_pellow_auto_chord, 1);
  EXPECT_EQ(g.run({on(0, 60, 100)}), (std::vector<Ev>{on(0, 48, 100), on(0, 52, 100), on(0, 55, 100)}));
  // Releasing the only key (pedal up) sends the empty chord.
  for (int i = 0; i < 4; ++i)
    g.run({});
  EXPECT_EQ(g.run({off(0, 60)}), (std::vector<Ev>{off(0, 48), off(0, 52), off(0, 55)}));
}

TEST(AutoChord, ImmediateRefreshType) {
  Guitarist g(createModule<PellowAutoChordImmediateRefreshModule>);
  EXPECT_STREQ(g.h.m->type_id, "pellow_auto_chord_immediate_refresh");
  EXPECT_EQ(g.run({on(0, 60, 100)}), (std::vector<Ev>{on(0, 48, 100), on(0, 52, 100), on(0, 55, 100)}));
  // B below C is C's seventh marker: C7, sent at once.
  EXPECT_EQ(g.run({on(0, 59, 90)}),
            (std::vector<Ev>{on(0, 48, 90), on(0, 52, 90), on(0, 55, 90), on(0, 58, 90)}));
}

TEST(AutoChord, KeyboardModeFollowsThenHandsOver) {
  GuitarHarness h(create_pellow_auto_chord("44100 1024 auto"), 1024);
  const std::vector<Ev> keys = {on(0, 50, 100), {1, 0xB0, 64, 127}, on(2, 80, 90), {3, 0xE0, 1, 2}};
  h.run(keys, 1024);
  EXPECT_EQ(h.out(1), keys); // passed unchanged
  h.set(Auto::ID_PLAYING_MODE, Auto::GUITARIST);
  h.run({}, 1024);
  std::vector<Ev> expected = {{0, 0xB0, 120, 0}, {0, 0xB0, 64, 127}};
  for (int n = 24; n <= 36; ++n)
    expected.push_back(off(0, n));
  for (int n = 72; n <= 84; ++n)
    expected.push_back(off(0, n));
  EXPECT_EQ(h.out(1), expected);
  // The key held in "Keyboard" mode is the chord now.
  for (int i = 0; i < 4; ++i)
    h.run({}, 1024);
  h.run({on(7, 72, 60)}, 1024);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{on(7, 50, 60), on(7, 54, 60), on(7, 57, 60), on(7, 72, 60)}));
}

TEST(AutoChord, StrayBytesNeverIndexTheTables) {
  Guitarist g;
  const std::vector<Ev> stray = {on(0, 200, 100), {1, 0x80, 255, 0}, {2, 0x95, 130, 9}, {3, 0xF8, 0, 0},
                                 {4, 0xB0, 64, 0}, off(5, 40)};
  EXPECT_EQ(g.run(stray), (std::vector<Ev>{on(0, 200, 100), {1, 0x80, 255, 64}, {2, 0x95, 130, 9}, {3, 0xF8, 0, 0}}));
}

} // namespace
