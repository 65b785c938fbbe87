#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/guitar/chords/chord_shape_library.h"

namespace {

int pc(int v) { return ((v % 12) + 12) % 12; }

// ---- The test's own reading of chord symbols ----
//
// A suffix is read as a chord symbol is read by a musician: a quality (m,
// dim, aug, 5), a chord type (7, Maj7, 9, 11, 13, Maj9, Maj13, 6, add9),
// suspensions and alterations; numbers after the chord type are added tones.
struct SymbolTones {
  bool ok = true;
  int third = -1; // the third or the suspended tone that replaces it
  int fifth = -1;
  std::set<int> others;
};

SymbolTones read_symbol(const std::string& suffix) {
  SymbolTones t;
  size_t at = 0;
  bool dim = false;
  if (suffix == "5") {
    t.fifth = 7;
    return t;
  }
  if (suffix.compare(0, 3, "dim") == 0) {
    t.third = 3, t.fifth = 6, dim = true, at = 3;
  } else if (suffix.compare(0, 3, "aug") == 0) {
    t.third = 4, t.fifth = 8, at = 3;
  } else if (suffix.compare(0, 1, "m") == 0 && suffix.compare(0, 3, "Maj") != 0) {
    t.third = 3, t.fifth = 7, at = 1;
  } else {
    t.third = 4, t.fifth = 7;
  }
  static const char* const kTokens[] = {"Maj13", "Maj9", "Maj7", "add9", "sus4", "sus2", "(b5)", "b13", "#11",
                                        "b5",    "#5",   "b9",   "#9",   "13",   "11",   "9",    "7",   "6", " "};
  bool typed = false;
  auto replace = [&](int from, int to) {
    t.others.erase(from);
    t.others.insert(to);
  };
  while (at < suffix.size()) {
    std::string tok;
    for (const char* k : kTokens)
      if (suffix.compare(at, std::string(k).size(), k) == 0) {
        tok = k;
        break;
      }
    if (tok.empty()) {
      t.ok = false;
      return t;
    }
    at += tok.size();
    if (tok == "7") t.others.insert(dim ? 9 : 10);
    else if (tok == "Maj7") t.others.insert(11);
    else if (tok == "Maj9") t.others.insert({11, 2});
    else if (tok == "Maj13") t.others.insert({11, 2, 9});
    else if (tok == "9") typed ? t.others.insert({2}) : t.others.insert({10, 2});
    else if (tok == "11") typed ? t.others.insert({5}) : t.others.insert({10, 2, 5});
    else if (tok == "13") typed ? t.others.insert({9}) : t.others.insert({10, 2, 9});
    else if (tok == "6") t.others.insert(9);
    else if (tok == "add9") t.others.insert(2);
    else if (tok == "sus4") t.third = 5;
    else if (tok == "sus2") t.third = 2;
    else if (tok == "b5" || tok == "(b5)") t.fifth = 6;
    else if (tok == "#5") t.fifth = 8;
    else if (tok == "b9") replace(2, 1);
    else if (tok == "#9") replace(2, 3);
    else if (tok == "#11") replace(5, 6);
    else if (tok == "b13") replace(9, 8);
    if (tok != " " && tok != "sus4" && tok != "sus2") typed = true;
  }
  return t;
}

// Every tone the name states, above the root.
std::set<int> stated_tones(const SymbolTones& t) {
  std::set<int> s = t.others;
  s.insert(0);
  if (t.third >= 0) s.insert(t.third);
  if (t.fifth >= 0) s.insert(t.fifth);
  return s;
}

std::string suffix_of(const GuitarChord& c) { return c.names[0].substr(1); }

// The chord's own pitch classes above its root.
std::set<int> chord_tones(const GuitarChord& c) {
  std::set<int> s = {pc(c.rootOffset)};
  for (int i : c.intervals) s.insert(pc(c.rootOffset + i));
  return s;
}

// Pitch classes a shape sounds when its root string is moved onto `onto`
// (key-fixed shapes stay where they are), relative to `relative`.
std::set<int> placed_tones(const ChordFingering& f, int onto, int relative) {
  const int t = f.keyFixed ? 0 : f.transposeShift(onto);
  std::set<int> s;
  for (int str = 1; str <= 6; ++str)
    if (f.played(str)) s.insert(pc(40 + kOpenStringOffset[str] + f.frets[str] + t - relative));
  return s;
}

int bass_pitch_class(const ChordFingering& f, int onto) {
  const int b = f.bassString();
  return pc(40 + kOpenStringOffset[b] + f.frets[b] + f.transposeShift(onto));
}

bool subset(const std::set<int>& a, const std::set<int>& b) {
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

std::string text(const std::set<int>& s) {
  std::string out;
  for (int v : s) out += std::to_string(v) + " ";
  return out;
}

int non_null(const ChordShapeLibrary& lib) {
  return static_cast<int>(std::count_if(lib.byPattern, lib.byPattern + ChordShapeLibrary::PATTERNS,
                                        [](const GuitarChord* c) { return c != nullptr; }));
}

// Every chord sits under its own pattern, and nothing else is indexed.
void expect_indexed(const ChordShapeLibrary& lib) {
  EXPECT_EQ(non_null(lib), static_cast<int>(lib.chords.size()));
  for (const GuitarChord& c : lib.chords) EXPECT_EQ(lib.find(interval_bit_pattern(c.intervals)), &c);
  EXPECT_EQ(lib.find(-1), nullptr);
  EXPECT_EQ(lib.find(ChordShapeLibrary::PATTERNS), nullptr);
}

bool same_shape_list(const std::vector<ChordFingering>& a, const std::vector<ChordFingering>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!std::equal(a[i].frets, a[i].frets + 7, b[i].frets) || a[i].rootString != b[i].rootString ||
        a[i].key != b[i].key || a[i].keyFixed != b[i].keyFixed)
      return false;
  return true;
}

// The libraries are built once for the whole program.
const ChordShapeLibrary1& lib1() {
  static const std::unique_ptr<ChordShapeLibrary1> l(new ChordShapeLibrary1());
  return *l;
}
const ChordShapeLibrary2& lib2() {
  static const std::unique_ptr<ChordShapeLibrary2> l(new ChordShapeLibrary2());
  return *l;
}
const ChordShapeLibrary3& lib3() {
  static const std::unique_ptr<ChordShapeLibrary3> l(new ChordShapeLibrary3());
  return *l;
}

TEST(ChordSymbolReader, ReadsTheSymbolsItIsTrustedWith) {
  EXPECT_EQ(stated_tones(read_symbol("")), (std::set<int>{0, 4, 7}));
  EXPECT_EQ(stated_tones(read_symbol("7#11 13")), (std::set<int>{0, 4, 6, 7, 9, 10}));
  EXPECT_EQ(stated_tones(read_symbol("dim7")), (std::set<int>{0, 3, 6, 9}));
  EXPECT_EQ(stated_tones(read_symbol("m add9")), (std::set<int>{0, 2, 3, 7}));
  EXPECT_EQ(stated_tones(read_symbol("13b9")), (std::set<int>{0, 1, 4, 7, 9, 10}));
  EXPECT_FALSE(read_symbol("7alt").ok);
}

TEST(ChordLibrary1, FourStringShapesMeasuredFromTheBass) {
  const ChordShapeLibrary1& l = lib1();
  ASSERT_EQ(l.chords.size(), 40u);
  expect_indexed(l);
  EXPECT_EQ(l.find(584), &l.chords[0]);
  EXPECT_TRUE(l.chords[28].fingerings.empty()); // row 29
  EXPECT_EQ(l.chords[28].intervals, (std::vector<int>{3, 8, 9}));
  EXPECT_EQ(l.chords[39].intervals, (std::vector<int>{3, 4, 10}));
  for (const GuitarChord& c : l.chords) {
    EXPECT_EQ(c.rootOffset, 0);
    EXPECT_EQ(c.inversion, 0);
    for (const std::string& n : c.names) EXPECT_EQ(n, "-");
    EXPECT_TRUE(same_shape_list(c.rootFingerings, c.fingerings));
  }
}

TEST(ChordLibrary2, OpenShapesForOneKeyEach) {
  const ChordShapeLibrary2& l = lib2();
  ASSERT_EQ(l.chords.size(), 26u);
  expect_indexed(l);
  const GuitarChord& row18 = l.chords[17];
  EXPECT_EQ(row18.names[0], "CMaj7");
  EXPECT_EQ(row18.intervals, (std::vector<int>{4, 5, 9}));
  EXPECT_EQ(row18.rootOffset, 7);
  ASSERT_EQ(row18.fingerings.size(), 6u);
  EXPECT_TRUE(row18.fingerings[0].keyFixed);
  EXPECT_EQ(row18.fingerings[0].key, 0);
  ASSERT_EQ(l.chords[16].fingerings.size(), 6u);
  for (int r : {17, 18, 19}) EXPECT_TRUE(same_shape_list(l.chords[r].rootFingerings, l.chords[16].fingerings));
  EXPECT_TRUE(same_shape_list(l.chords[16].rootFingerings, l.chords[16].fingerings));
  EXPECT_TRUE(l.chords[23].fingerings.empty());
  EXPECT_EQ(l.chords[25].names[0], "Caug");
}

TEST(ChordLibrary3, FinishingPassesGrowTheDictionary) {
  const ChordShapeLibrary3& l = lib3();
  ASSERT_EQ(kLibrary3RowCount, 140);
  int inversionRows = 0, ownShapes = 0;
  for (int r = 0; r < kLibrary3RowCount; ++r) {
    inversionRows += kLibrary3Rows[r].inversion != 0;
    ownShapes += kLibrary3Rows[r].shapes;
  }
  EXPECT_EQ(inversionRows, 46);
  EXPECT_EQ(ownShapes, 292);
  EXPECT_EQ(kLibrary3ShapeCount, 292);

  ASSERT_EQ(l.chords.size(), 394u);
  expect_indexed(l);
  EXPECT_EQ(ChordShapeLibrary::PATTERNS - non_null(l), 1654);

  // Pass 1: 6 variants without fifth, 32 without third; pass 2: inversions.
  int noFifth = 0, noThird = 0;
  for (int i = 140; i < 178; ++i) {
    EXPECT_EQ(l.chords[i].inversion, 0);
    if (l.chords[i].triad == 2)
      ++noThird;
    else if (!l.chords[i].hasFifth)
      ++noFifth;
  }
  EXPECT_EQ(noFifth, 6);
  EXPECT_EQ(noThird, 32);
  for (int i = 178; i < 394; ++i) EXPECT_GT(l.chords[i].inversion, 0) << i;

  // Pass 3 lends 53 shapes to 22 chords.
  int lentShapes = 0, borrowers = 0, total = 0;
  for (size_t i = 0; i < l.chords.size(); ++i) {
    const int own = i < 140 ? kLibrary3Rows[i].shapes : 0;
    const int n = static_cast<int>(l.chords[i].fingerings.size());
    total += n;
    if (n > own) {
      lentShapes += n - own;
      ++borrowers;
    }
  }
  EXPECT_EQ(lentShapes, 53);
  EXPECT_EQ(borrowers, 22);
  EXPECT_EQ(total, 345);
}

TEST(ChordLibrary3, PatternsNameTheRightChords) {
  const ChordShapeLibrary3& l = lib3();
  const GuitarChord* c = l.find(72);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->names[0], "C");
  EXPECT_EQ(c->fingerings.size(), 5u);
  c = l.find(64);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->names[4], "E5");
  EXPECT_EQ(c->triad, 2);

  // [7, 10]: the constructed row, not a pass-1 variant of C7.
  c = l.find(interval_bit_pattern({7, 10}));
  ASSERT_NE(c, nullptr);
  const auto at = std::find_if(l.chords.begin(), l.chords.end(),
                               [&](const GuitarChord& k) { return &k == c; }) - l.chords.begin();
  EXPECT_LT(at, 140);
  EXPECT_EQ(c->triad, 2);
  EXPECT_EQ(c->seventh, 1);
  EXPECT_TRUE(c->hasFifth);
  EXPECT_EQ(c->fingerings.size(), 3u);

  // The sixth chord's inversions all collide with chords already held
  // (the minor seventh and its inversions), so none is added.
  GuitarChord six;
  six.setCodes(0, 0, 3, 0, true);
  for (int k = 1; k <= 3; ++k) {
    const GuitarChord* owner = l.find(interval_bit_pattern(GuitarChord::inverted(six, k).intervals));
    ASSERT_NE(owner, nullptr);
    EXPECT_FALSE(owner->triad == 0 && owner->extension1 == 3 && owner->extension2 == 0) << k;
  }
  // The listed shapes of C7's first inversion.
  c = l.find(interval_bit_pattern({3, 6, 8}));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rootOffset, 4);
  ASSERT_EQ(c->fingerings.size(), 3u);
  EXPECT_EQ(c->fingerings[1].tabLine(), "| x | 2 | 3 | 0 | 3 | x |");
  EXPECT_EQ(c->rootFingerings.size(), 6u);
}

// Every named chord holds the tones its name states, less a third or fifth
// it is built without.
TEST(ChordLibraryConsistency, NamesStateTheTones) {
  for (const ChordShapeLibrary* l : {static_cast<const ChordShapeLibrary*>(&lib2()),
                                     static_cast<const ChordShapeLibrary*>(&lib3())}) {
    for (const GuitarChord& c : l->chords) {
      SCOPED_TRACE(c.names[0] + " inversion " + std::to_string(c.inversion));
      const SymbolTones t = read_symbol(suffix_of(c));
      ASSERT_TRUE(t.ok);
      std::set<int> expected = t.others;
      expected.insert(0);
      if (c.triad != 2 && t.third >= 0) expected.insert(t.third);
      if (c.hasFifth && t.fifth >= 0) expected.insert(t.fifth);
      EXPECT_EQ(chord_tones(c), expected);
      for (int r = 0; r < 12; ++r) EXPECT_EQ(c.names[r], std::string(kPitchClassNames[r]) + suffix_of(c));
    }
  }
}

TEST(ChordLibraryConsistency, Library1ShapesSoundTheirIntervals) {
  for (const GuitarChord& c : lib1().chords) {
    std::set<int> tones = {0};
    for (int i : c.intervals) tones.insert(pc(i));
    for (const ChordFingering& f : c.fingerings) {
      SCOPED_TRACE(f.tabLine());
      EXPECT_FALSE(f.keyFixed);
      EXPECT_EQ(f.frets[f.rootString], 0);
      EXPECT_EQ(f.bassString(), f.rootString);
      for (int r = 0; r < 12; ++r) EXPECT_TRUE(subset(placed_tones(f, r, r), tones)) << text(placed_tones(f, r, r));
    }
  }
}

TEST(ChordLibraryConsistency, Library2ShapesSoundTheirKeysChord) {
  for (size_t i = 0; i < lib2().chords.size(); ++i) {
    const GuitarChord& c = lib2().chords[i];
    const std::set<int> tones = stated_tones(read_symbol(suffix_of(c)));
    for (const ChordFingering& f : c.fingerings) {
      SCOPED_TRACE(c.names[f.key] + " " + f.tabLine());
      EXPECT_TRUE(f.keyFixed);
      EXPECT_EQ(f.transposeShift(f.key), 0);
      EXPECT_TRUE(subset(placed_tones(f, f.key, f.key), tones)) << text(placed_tones(f, f.key, f.key));
      // The root string sounds the key, except one open B7 inversion whose
      // root string is muted.
      const bool mutedRoot = i == 10 && f.key == 11;
      EXPECT_EQ(f.played(f.rootString), !mutedRoot);
      if (!mutedRoot) {
        EXPECT_EQ(pc(kOpenStringPitchClass[f.rootString] + f.frets[f.rootString]), f.key);
      }
    }
  }
}

TEST(ChordLibraryConsistency, Library3ShapesSoundTheirChord) {
  const ChordShapeLibrary3& l = lib3();
  for (size_t i = 0; i < l.chords.size(); ++i) {
    const GuitarChord& c = l.chords[i];
    const std::set<int> tones = chord_tones(c);
    // Shapes lent to an inversion keep the convention of the root-position
    // chord they come from: their root string carries the bass.
    const bool lentToInversion = i >= 140 && c.inversion > 0;
    for (size_t k = 0; k < c.fingerings.size(); ++k) {
      const ChordFingering& f = c.fingerings[k];
      SCOPED_TRACE(c.names[0] + " inversion " + std::to_string(c.inversion) + ": " + f.tabLine());
      EXPECT_FALSE(f.keyFixed);
      for (int r = 0; r < 12; ++r) {
        const int onto = lentToInversion ? pc(r + c.rootOffset) : r;
        EXPECT_TRUE(subset(placed_tones(f, onto, r), tones)) << text(placed_tones(f, onto, r));
        EXPECT_EQ(bass_pitch_class(f, onto), pc(r + c.rootOffset));
      }
      EXPECT_TRUE(f.played(f.rootString));
      const bool own = i < 140 && static_cast<int>(k) < kLibrary3Rows[i].shapes;
      if (!own) continue;
      EXPECT_EQ(f.frets[f.rootString], 0);
      const std::set<int> heard = placed_tones(f, 0, 0);
      EXPECT_TRUE(heard.count(0));
      EXPECT_GE(heard.size(), 3u);
      int low = 99, high = -99;
      for (int s = 1; s <= 6; ++s) {
        if (!f.played(s)) continue;
        low = std::min(low, f.frets[s]);
        high = std::max(high, f.frets[s]);
      }
      EXPECT_LE(high - low, 4);
      EXPECT_GE(low, -4);
    }
  }
}

} // namespace
