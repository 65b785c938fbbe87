// The vocabulary in which the guitar instrument thinks about chords: a chord
// type defined by five codes, from which it derives its intervals and its
// twelve names, and the six-string shapes that play it.
//
// Strings are numbered 1 (high E) to 6 (low E) in standard tuning; every
// per-string array is indexed by string number and its entry 0 belongs to no
// string. Remainders below keep the sign of the dividend (C++ %), as the
// chord detectors expect.
#pragma once

#include <array>
#include <string>
#include <vector>

// Semitones of each open string above open string 6.
extern const int kOpenStringOffset[7];
// Pitch class of each open string (C = 0).
extern const int kOpenStringPitchClass[7];
// Root names of the twelve pitch classes ("C", "Db", ... "B").
extern const char* const kPitchClassNames[12];

// One six-string shape. A movable shape has relative frets with the root
// string at fret 0; a key-fixed shape has absolute frets (0 = open string) and
// is valid only for the root pitch class `key`.
struct ChordFingering {
  enum { MUTED = -10 };

  int frets[7] = {0, MUTED, MUTED, MUTED, MUTED, MUTED, MUTED};
  int rootString = 1;
  bool keyFixed = false;
  int key = 0;

  // Frets are given from string 6 down to string 1.
  void set(int root, int fret6, int fret5, int fret4, int fret3, int fret2, int fret1, bool fixed,
           int fixedKey);

  bool played(int string) const { return frets[string] != MUTED; }

  // Distinct intervals the shape sounds above its bass string, ascending.
  std::vector<int> intervals() const;
  // The shape as a text chord grid, lines of 11 characters and a line end.
  std::string diagram() const;
  int soundingStrings() const;
  // One line of tablature, string 6 first, no line end.
  std::string tabLine() const;
  // Fret shift that makes the root string sound the pitch class of `note`.
  int transposeShift(int note) const;
  // Highest-numbered played string (the lowest sounding); 1 when none plays.
  int bassString() const;
  // Same strings played, every fret moved by one constant.
  bool sameShape(const ChordFingering& other) const;
};

// One chord type. The codes index the tables of the chord vocabulary:
// triad 0..6 (major, minor, no third, diminished, augmented, sus4, sus2),
// seventh 0..8 (none, 7, Maj7, 9, Maj9, 11, 13, Maj13, add9) and the two
// extensions 0..10 (none, b5, #5, 6, b9, 9, #9, 11, #11, b13, 13).
class GuitarChord {
public:
  int rootOffset = 0; // interval of the bass above the root
  int inversion = 0;
  int triad = 0;
  int seventh = 0;
  int extension1 = 0;
  int extension2 = 0;
  bool hasFifth = false;
  std::vector<int> intervals;                // tones above the bass, ascending
  std::vector<ChordFingering> fingerings;     // shapes of this inversion
  std::vector<ChordFingering> rootFingerings; // shapes of the root-position chord
  std::array<std::string, 12> names;          // name for each root pitch class

  void setCodes(int triadCode, int seventhCode, int ext1, int ext2, bool fifth);
  void buildIntervals();
  void buildName(bool appendOmissions);
  void addFingering(const ChordFingering& f);
  // Appends; in root position the root shapes follow the own shapes.
  void addVoicing(const ChordFingering& f);
  int fifthInterval() const;

  // Derived chords. Each answers an empty chord (no intervals, no shapes,
  // empty names) when its condition does not hold or n is out of range.
  static GuitarChord inverted(const GuitarChord& source, int n);
  static GuitarChord withoutFifth(const GuitarChord& source);
  static GuitarChord withoutThird(const GuitarChord& source);
  static GuitarChord withoutTone(const GuitarChord& source, int n);
};

// 11-bit key of an interval list: bit r-1 for every value whose remainder of
// 12 is r > 0.
int interval_bit_pattern(const std::vector<int>& intervals);
// "0", "b2", ... "7" with a blank after each, for values 0..11.
std::string interval_list_text(const std::vector<int>& intervals);
bool interval_lists_equal(const std::vector<int>& a, const std::vector<int>& b);

// Appends one name fragment to a chord suffix with the blank rules of chord
// names: a blank before "7", "9", "11", "13" and "6" after a digit, and
// before "add9" after "m".
void append_chord_fragment(std::string& suffix, const std::string& fragment);
