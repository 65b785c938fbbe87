#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/guitar/chords/guitar_chord.h"
#include "tests/modules/guitar/chords/chord_test_util.h"

namespace {

using chord_test::chord;

const int X = ChordFingering::MUTED;

ChordFingering shape(int root, int f6, int f5, int f4, int f3, int f2, int f1, bool fixed = false, int key = 0) {
  ChordFingering f;
  f.set(root, f6, f5, f4, f3, f2, f1, fixed, key);
  return f;
}

bool same_frets(const ChordFingering& a, const ChordFingering& b) {
  for (int s = 0; s <= 6; ++s)
    if (a.frets[s] != b.frets[s]) return false;
  return a.rootString == b.rootString && a.keyFixed == b.keyFixed && a.key == b.key;
}

struct CodesCase {
  int triad, seventh, e1, e2;
  bool fifth;
  std::vector<int> intervals;
  const char* name; // for root C
};

// Intervals worked out by hand from the chord symbols; every suffix the
// vocabulary lists appears at least once.
const CodesCase kCodes[] = {
    {0, 0, 0, 0, true, {4, 7}, "C"},
    {1, 0, 0, 0, true, {3, 7}, "Cm"},
    {2, 0, 0, 0, true, {7}, "C5"},
    {3, 0, 0, 0, true, {3, 6}, "Cdim"},
    {4, 0, 0, 0, true, {4, 8}, "Caug"},
    {5, 0, 0, 0, true, {5, 7}, "Csus4"},
    {6, 0, 0, 0, true, {2, 7}, "Csus2"},
    {0, 0, 3, 0, true, {4, 7, 9}, "C6"},
    {1, 0, 3, 0, true, {3, 7, 9}, "Cm6"},
    {0, 1, 0, 0, true, {4, 7, 10}, "C7"},
    {1, 1, 0, 0, true, {3, 7, 10}, "Cm7"},
    {0, 2, 0, 0, true, {4, 7, 11}, "CMaj7"},
    {1, 2, 0, 0, true, {3, 7, 11}, "CmMaj7"},
    {5, 1, 0, 0, true, {5, 7, 10}, "C7sus4"},
    {6, 2, 0, 0, true, {2, 7, 11}, "CMaj7sus2"},
    {5, 2, 0, 0, true, {5, 7, 11}, "CMaj7sus4"},
    {0, 3, 0, 0, true, {2, 4, 7, 10}, "C9"},
    {0, 3, 0, 0, false, {2, 4, 10}, "C9"},
    {0, 4, 0, 0, true, {2, 4, 7, 11}, "CMaj9"},
    {1, 5, 0, 0, true, {2, 3, 5, 7, 10}, "Cm11"},
    {0, 6, 0, 0, true, {2, 4, 7, 9, 10}, "C13"},
    {0, 7, 0, 0, true, {2, 4, 7, 9, 11}, "CMaj13"},
    {0, 8, 0, 0, true, {2, 4, 7}, "Cadd9"},
    {1, 8, 0, 0, true, {2, 3, 7}, "Cm add9"},
    {0, 0, 1, 0, true, {4, 6}, "C(b5)"},
    {0, 1, 1, 0, true, {4, 6, 10}, "C7b5"},
    {1, 1, 1, 0, true, {3, 6, 10}, "Cm7b5"},
    {3, 1, 0, 0, true, {3, 6, 9}, "Cdim7"},
    {0, 1, 6, 0, true, {3, 4, 7, 10}, "C7#9"},
    {0, 1, 4, 8, true, {1, 4, 6, 7, 10}, "C7b9#11"},
    {0, 1, 10, 0, true, {4, 7, 9, 10}, "C7 13"},
    {1, 1, 7, 0, true, {3, 5, 7, 10}, "Cm7 11"},
    {0, 1, 1, 10, true, {4, 6, 9, 10}, "C7b5 13"},
    {0, 1, 8, 10, true, {4, 6, 7, 9, 10}, "C7#11 13"},
    {0, 2, 10, 0, true, {4, 7, 9, 11}, "CMaj7 13"},
    {0, 0, 3, 5, true, {2, 4, 7, 9}, "C6 9"},
    {1, 0, 3, 5, true, {2, 3, 7, 9}, "Cm6 9"},
    {2, 1, 0, 0, true, {7, 10}, "C7"},       // no third: named as the full chord
    {0, 3, 5, 0, true, {2, 2, 4, 7, 10}, "C9 9"}, // both 2s kept
    {0, 1, 1, 1, true, {4, 6, 6, 10}, "C7b5b5"},  // extension 2 never writes "(b5)"
    {0, 0, 2, 0, true, {4, 8}, "C#5"},
};

TEST(GuitarChordCodes, IntervalsAndNamesFollowTheCodes) {
  for (const CodesCase& k : kCodes) {
    SCOPED_TRACE(k.name);
    const GuitarChord c = chord(k.triad, k.seventh, k.e1, k.e2, k.fifth);
    EXPECT_EQ(c.intervals, k.intervals);
    EXPECT_EQ(c.names[0], k.name);
    EXPECT_EQ(c.rootOffset, 0);
    EXPECT_EQ(c.inversion, 0);
  }
}

TEST(GuitarChordCodes, TwelveRootsShareOneSuffix) {
  const GuitarChord m7 = chord(1, 1, 0, 0, true);
  EXPECT_EQ(m7.names[1], "Dbm7");
  EXPECT_EQ(m7.names[6], "Gbm7");
  const GuitarChord five = chord(2, 0, 0, 0, true);
  const char* roots[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
  for (int r = 0; r < 12; ++r) EXPECT_EQ(five.names[r], std::string(roots[r]) + "5");
}

TEST(GuitarChordCodes, OmissionsAreNamedOnlyWhenAsked) {
  GuitarChord c = chord(2, 1, 0, 0, false);
  EXPECT_EQ(c.names[0], "C7");
  c.buildName(true);
  EXPECT_EQ(c.names[0], "C7 no 3 no 5");
  EXPECT_EQ(c.names[11], "B7 no 3 no 5");
}

// A code outside its table must neither end the process nor read outside a
// table: it adds no interval and no text.
TEST(GuitarChordCodes, UnknownCodesAddNothing) {
  EXPECT_EQ(chord(0, 1, 99, 0, true).intervals, (std::vector<int>{4, 7, 10}));
  EXPECT_EQ(chord(0, 1, 99, -3, true).names[0], "C7");
  const GuitarChord odd = chord(7, 9, 11, -1, true);
  EXPECT_EQ(odd.intervals, (std::vector<int>{7}));
  EXPECT_EQ(odd.names[0], "C");
  EXPECT_EQ(chord(-1, -1, 0, 0, false).intervals, (std::vector<int>{}));
}

TEST(GuitarChordDerived, InversionsRotateTheIntervals) {
  GuitarChord c = chord(0, 0, 0, 0, true);
  c.addVoicing(shape(5, X, 3, 2, 0, 1, 0));
  GuitarChord c7 = chord(0, 1, 0, 0, true);
  c7.addVoicing(shape(6, 0, 2, 0, 1, 0, 0));
  c7.addVoicing(shape(5, X, 0, 2, 0, 2, 0));
  struct Case {
    const GuitarChord* source;
    int n;
    std::vector<int> intervals;
    int rootOffset;
  } cases[] = {
      {&c, 1, {3, 8}, 4},       {&c, 2, {5, 9}, 7},       {&c7, 1, {3, 6, 8}, 4},
      {&c7, 2, {3, 5, 9}, 7},   {&c7, 3, {2, 6, 9}, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.source->names[0] + " inversion " + std::to_string(k.n));
    const GuitarChord inv = GuitarChord::inverted(*k.source, k.n);
    EXPECT_EQ(inv.intervals, k.intervals);
    EXPECT_EQ(inv.rootOffset, k.rootOffset);
    EXPECT_EQ(inv.inversion, k.n);
    EXPECT_EQ(inv.triad, k.source->triad);
    EXPECT_EQ(inv.seventh, k.source->seventh);
    EXPECT_EQ(inv.hasFifth, k.source->hasFifth);
    EXPECT_EQ(inv.names, k.source->names);
    EXPECT_TRUE(inv.fingerings.empty());
    ASSERT_EQ(inv.rootFingerings.size(), k.source->fingerings.size());
    for (size_t i = 0; i < inv.rootFingerings.size(); ++i)
      EXPECT_TRUE(same_frets(inv.rootFingerings[i], k.source->fingerings[i]));
  }
  // An inversion only appends its own shapes; the root shapes stay.
  GuitarChord inv = GuitarChord::inverted(c7, 1);
  inv.addVoicing(shape(3, X, 2, 3, 0, 3, X));
  EXPECT_EQ(inv.fingerings.size(), 1u);
  EXPECT_EQ(inv.rootFingerings.size(), 2u);
}

bool is_empty_chord(const GuitarChord& c) {
  for (const std::string& n : c.names)
    if (!n.empty()) return false;
  return c.intervals.empty() && c.fingerings.empty() && c.rootFingerings.empty();
}

TEST(GuitarChordDerived, OutOfRangeOrUnmetConditionsGiveAnEmptyChord) {
  const GuitarChord c7 = chord(0, 1, 0, 0, true);
  const GuitarChord none;
  EXPECT_TRUE(is_empty_chord(GuitarChord::inverted(c7, 0)));
  EXPECT_TRUE(is_empty_chord(GuitarChord::inverted(c7, 4)));
  EXPECT_TRUE(is_empty_chord(GuitarChord::inverted(none, 1)));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutTone(c7, 1)));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutTone(c7, 5)));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutTone(none, 2)));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutThird(chord(2, 1, 0, 0, true))));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutFifth(chord(0, 1, 0, 0, false))));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutFifth(GuitarChord::inverted(c7, 1))));
  EXPECT_TRUE(is_empty_chord(GuitarChord::withoutThird(GuitarChord::inverted(c7, 2))));
}

TEST(GuitarChordDerived, VariantsWithoutFifthOrThird) {
  GuitarChord c7 = chord(0, 1, 0, 0, true);
  c7.addVoicing(shape(5, X, 0, 2, 0, 2, 0));
  const GuitarChord noFifth = GuitarChord::withoutFifth(c7);
  EXPECT_EQ(noFifth.intervals, (std::vector<int>{4, 10}));
  EXPECT_FALSE(noFifth.hasFifth);
  EXPECT_EQ(noFifth.names[0], "C7");
  EXPECT_TRUE(noFifth.fingerings.empty());
  EXPECT_TRUE(noFifth.rootFingerings.empty());
  const GuitarChord noThird = GuitarChord::withoutThird(c7);
  EXPECT_EQ(noThird.intervals, (std::vector<int>{7, 10}));
  EXPECT_EQ(noThird.triad, 2);
  EXPECT_EQ(noThird.names[0], "C7");
}

TEST(GuitarChordDerived, WithoutToneMutesTheStringThatSoundedIt) {
  GuitarChord c7 = chord(0, 1, 0, 0, true);
  c7.addVoicing(shape(5, X, 0, 2, 0, 2, 0)); // C G Bb E G: the lower G goes
  c7.addVoicing(shape(4, X, X, 0, 2, 1, 2)); // C G Bb E
  c7.addVoicing(shape(6, 0, X, 0, 1, X, X)); // C Bb E: no fifth to mute
  const GuitarChord g = GuitarChord::withoutTone(c7, 3); // tone 3 = the second interval, 7
  EXPECT_EQ(g.intervals, (std::vector<int>{4, 10}));
  EXPECT_EQ(g.names, c7.names);
  ASSERT_EQ(g.fingerings.size(), 3u);
  EXPECT_TRUE(same_frets(g.fingerings[0], shape(5, X, 0, X, 0, 2, 0)));
  EXPECT_TRUE(same_frets(g.fingerings[1], shape(4, X, X, 0, X, 1, 2)));
  EXPECT_TRUE(same_frets(g.fingerings[2], c7.fingerings[2]));
  ASSERT_EQ(g.rootFingerings.size(), 3u);
  EXPECT_TRUE(same_frets(g.rootFingerings[0], g.fingerings[0]));
}

TEST(GuitarChordDerived, FifthInterval) {
  struct {
    int triad, seventh, e1, e2;
    bool fifth;
    int expected;
  } cases[] = {
      {0, 0, 0, 0, false, 0}, {0, 0, 0, 0, true, 7}, {3, 0, 0, 0, true, 6}, {0, 1, 1, 0, true, 6},
      {0, 1, 4, 1, true, 6},  {4, 0, 0, 0, true, 8}, {0, 1, 2, 0, true, 8}, {0, 1, 6, 2, true, 8},
      {1, 1, 0, 0, true, 7},
  };
  for (const auto& k : cases)
    EXPECT_EQ(chord(k.triad, k.seventh, k.e1, k.e2, k.fifth).fifthInterval(), k.expected)
        << k.triad << " " << k.seventh << " " << k.e1 << " " << k.e2;
}

TEST(ChordFingeringReads, TranspositionBassAndSoundingStrings) {
  const ChordFingering openC = shape(5, X, 3, 2, 0, 1, 0, true, 0);
  EXPECT_EQ(openC.transposeShift(62), 2);
  EXPECT_EQ(openC.transposeShift(60), 0);
  EXPECT_EQ(shape(2, X, X, X, X, 3, X, true, 0).transposeShift(60), -2);
  EXPECT_EQ(shape(6, 0, 2, 2, 1, 0, 0).transposeShift(41), 1); // movable E shape on F
  EXPECT_EQ(openC.bassString(), 5);
  EXPECT_EQ(openC.soundingStrings(), 5);
  const ChordFingering silent = shape(3, X, X, X, X, X, X);
  EXPECT_EQ(silent.bassString(), 1);
  EXPECT_EQ(silent.soundingStrings(), 0);
  EXPECT_EQ(openC.intervals(), (std::vector<int>{4, 7}));
  EXPECT_EQ(shape(6, 3, 2, 0, 0, 0, 3).intervals(), (std::vector<int>{4, 7})); // open G
}

TEST(ChordFingeringText, TabLines) {
  EXPECT_EQ(shape(5, X, 3, 2, 0, 1, 0).tabLine(), "| x | 3 | 2 | 0 | 1 | 0 |");
  EXPECT_EQ(shape(6, 1, 3, 3, 2, 1, 1).tabLine(), "| 1 | 3 | 3 | 2 | 1 | 1 |");
  EXPECT_EQ(shape(2, X, X, 0, 1, -1, 1).tabLine(), "| x | x | 0 | 1 |-1 | 1 |");
  EXPECT_EQ(shape(6, 12, 14, 14, 13, 12, 12).tabLine(), "|12 |14 |14 |13 |12 |12 |");
}

TEST(ChordFingeringText, Diagrams) {
  EXPECT_EQ(shape(5, X, 3, 2, 0, 1, 0).diagram(),
            "x          \n"
            "+-+-+-+-+-+\n"
            "| | | o | o\n"
            "+-+-+-+-+-+\n"
            "| | | | o |\n"
            "+-+-+-+-+-+\n"
            "| | o | | |\n"
            "+-+-+-+-+-+\n"
            "| o | | | |\n"
            "+-+-+-+-+-+\n");
  EXPECT_EQ(shape(6, 1, 3, 3, 2, 1, 1).diagram(),
            "           \n"
            "+-+-+-+-+-+\n"
            "o | | | o o\n"
            "+-+-+-+-+-+\n"
            "| | | o | |\n"
            "+-+-+-+-+-+\n"
            "| o o | | |\n"
            "+-+-+-+-+-+\n"
            "| | | | | |\n"
            "+-+-+-+-+-+\n");
  // A movable shape below the root fret draws from its lowest fret up to 0.
  const std::string low = shape(4, X, X, 0, -1, -2, -2).diagram();
  EXPECT_EQ(low.substr(0, 12), "x x        \n");
  EXPECT_EQ(low.size(), 12u * (2 + 2 * 4)); // rows for frets -2..1
}

TEST(ChordFingeringReads, SameShape) {
  const ChordFingering f = shape(6, 1, 3, 3, 2, 1, 1);
  EXPECT_TRUE(f.sameShape(shape(6, 3, 5, 5, 4, 3, 3)));
  EXPECT_TRUE(f.sameShape(f));
  EXPECT_FALSE(f.sameShape(shape(6, 3, 5, 5, 4, 3, 4)));
  EXPECT_FALSE(f.sameShape(shape(6, X, 5, 5, 4, 3, 3)));
  EXPECT_FALSE(shape(5, X, 3, 2, 0, 1, 0).sameShape(shape(5, 1, 3, 2, 0, 1, 0)));
  EXPECT_TRUE(shape(3, X, X, X, X, X, X).sameShape(shape(3, X, X, X, X, X, X)));
}

TEST(IntervalLists, PatternTextAndEquality) {
  struct {
    std::vector<int> list;
    int pattern;
  } cases[] = {
      {{}, 0}, {{0, 12, -3, -12}, 0}, {{4, 7}, 72}, {{4, 7, 10}, 584}, {{3, 6, 9}, 292},
      {{5, 9}, 272}, {{13, 23}, 1 + 1024}, {{2, 2, 4}, 2 + 8}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2047},
  };
  for (const auto& k : cases) EXPECT_EQ(interval_bit_pattern(k.list), k.pattern);
  EXPECT_EQ(interval_list_text({4, 7, 10}), "3 5 b7 ");
  EXPECT_EQ(interval_list_text({0, 1, 12, -1, 11, 6}), "0 b2 7 b5 ");
  EXPECT_EQ(interval_list_text({}), "");
  EXPECT_TRUE(interval_lists_equal({4, 7}, {4, 7}));
  EXPECT_FALSE(interval_lists_equal({4, 7}, {7, 4}));
  EXPECT_FALSE(interval_lists_equal({4, 7}, {4, 7, 7}));
}

} // namespace
