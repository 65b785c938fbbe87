/*
 * Turns five chord codes into an interval list and twelve names, and measures six-string shapes in
 * the same semitone terms so the two can be compared. setCodes resets a chord to root position and
 * runs buildIntervals and buildName; shapes are added afterwards, and the static functions derive
 * inversions and reduced chords from a finished one without changing it. interval_bit_pattern
 * condenses an interval list into a lookup key.
 */
#include "modules/guitar/chords/guitar_chord.h"

#include <algorithm>
#include <cstdio>

// String 2 lies four semitones above string 3 (19 - 15) while the other neighbours are five apart,
// so pitches must come from this table, not from a fixed step.
const int kOpenStringOffset[7] = {0, 24, 19, 15, 10, 5, 0};
const int kOpenStringPitchClass[7] = {-10, 4, 11, 7, 2, 9, 4};
const char* const kPitchClassNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                          "Gb", "G",  "Ab", "A",  "Bb", "B"};

namespace {

enum { TRIAD_CODES = 7, SEVENTH_CODES = 9, EXTENSION_CODES = 11 };

// Name fragments of the seventh and extension codes. A code outside its
// table never reaches these arrays: it adds no interval and no text, so a
// stray code cannot take the host down with it.
const char* const kSeventhText[SEVENTH_CODES] = {"", "7", "Maj7", "9", "Maj9", "11", "13", "Maj13", "add9"};
// The order must follow the cases of apply_extension, since one code picks both the text here and
// the tones there.
const char* const kExtensionText[EXTENSION_CODES] = {"",   "b5", "#5", "6",   "b9", "9",
                                                     "#9", "11", "#11", "b13", "13"};

bool valid(int code, int count) { return code >= 0 && code < count; }

void remove_all(std::vector<int>& v, int value) { v.erase(std::remove(v.begin(), v.end(), value), v.end()); }

// An altered tone replaces its natural form, so the order of calls matters: 9 and then b9 leaves
// only 1, but b9 and then 9 leaves 1 and 2. Two alterations can stand together: b9 and then #9
// gives 1 and 3.
void apply_extension(std::vector<int>& v, int code) {
  switch (code) {
  case 1: remove_all(v, 7); v.push_back(6); break;
  case 2: remove_all(v, 7); v.push_back(8); break;
  case 3: v.push_back(9); break;
  case 4: remove_all(v, 2); v.push_back(1); break;
  case 5: v.push_back(2); break;
  case 6: remove_all(v, 2); v.push_back(3); break;
  case 7: v.push_back(5); break;
  case 8: remove_all(v, 5); v.push_back(6); break;
  case 9: remove_all(v, 9); v.push_back(8); break;
  case 10: v.push_back(9); break;
  default: break;
  }
}

bool ends_with_digit(const std::string& s) { return !s.empty() && s.back() >= '0' && s.back() <= '9'; }

} // namespace

// Chord symbols separate two numbers by a blank (C7 13, C6 9) and a minor
// triad from "add9" (Cm add9); every other fragment joins directly.
void append_chord_fragment(std::string& suffix, const std::string& fragment) {
  if (fragment.empty()) return;
  const bool number = fragment == "7" || fragment == "9" || fragment == "11" || fragment == "13" || fragment == "6";
  if (number && ends_with_digit(suffix)) suffix += ' ';
  if (fragment == "add9" && !suffix.empty() && suffix.back() == 'm') suffix += ' ';
  suffix += fragment;
}

// ---- ChordFingering ----

void ChordFingering::set(int root, int fret6, int fret5, int fret4, int fret3, int fret2, int fret1, bool fixed,
                         int fixedKey) {
  frets[0] = 0;
  frets[6] = fret6;
  frets[5] = fret5;
  frets[4] = fret4;
  frets[3] = fret3;
  frets[2] = fret2;
  frets[1] = fret1;
  rootString = root;
  keyFixed = fixed;
  key = fixedKey;
}

// The first played string from 6 downwards is the bass and gives no entry. The shape x32010 has
// its bass at 5 + 3 = 8; the others sound 12, 15, 20 and 24, which are 4, 7, 0 and 4 above it, so
// the result is {4, 7}.
std::vector<int> ChordFingering::intervals() const {
  std::vector<int> result;
  bool haveBass = false;
  int bass = 0;
  for (int s = 6; s >= 1; --s) {
    if (!played(s)) continue;
    const int pitch = kOpenStringOffset[s] + frets[s];
    if (!haveBass) {
      haveBass = true;
      bass = pitch;
      continue;
    }
    const int d = (pitch - bass) % 12;
    if (d != 0) result.push_back(d);
  }
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

std::string ChordFingering::diagram() const {
  // String s sits in column 10 - 2(s - 1): string 6 left, string 1 right.
  auto column = [](int s) { return 10 - 2 * (s - 1); };
  const std::string fretLine = "+-+-+-+-+-+\n";
  std::string header(11, ' ');
  int low = 10, highest = 0;
  bool any = false;
  for (int s = 1; s <= 6; ++s) {
    if (!played(s)) {
      header[column(s)] = 'x';
      continue;
    }
    if (!any || frets[s] > highest) highest = frets[s];
    if (frets[s] < low) low = frets[s];
    any = true;
  }
  // The grid has at least four rows from the lowest fret: frets 1 to 3 draw rows 1 to 4, frets 1
  // to 6 draw rows 1 to 6. With no string played, low stays at 10 and rows 10 to 13 are empty.
  int high = std::max(0, low + 3);
  if (any) high = std::max(high, highest);
  std::string out = header + "\n" + fretLine;
  for (int k = low; k <= high; ++k) {
    std::string row = "| | | | | |";
    for (int s = 1; s <= 6; ++s)
      if (played(s) && frets[s] == k) row[column(s)] = 'o';
    out += row + "\n" + fretLine;
  }
  return out;
}

int ChordFingering::soundingStrings() const {
  int n = 0;
  for (int s = 1; s <= 6; ++s)
    if (played(s)) ++n;
  return n;
}

std::string ChordFingering::tabLine() const {
  std::string out = "|";
  char cell[24];
  for (int s = 6; s >= 1; --s) {
    if (!played(s))
      out += " x |";
    else {
      std::snprintf(cell, sizeof cell, "%2i |", frets[s]);
      out += cell;
    }
  }
  return out;
}

// Root string 5 at fret 0 and note 60 give (0 - 9 - 0 + 12) % 12 = 3, the C on the A string. The
// root string must be a played one, because its fret enters the sum.
int ChordFingering::transposeShift(int note) const {
  if (rootString < 1 || rootString > 6) return 0;
  return (note % 12 - kOpenStringPitchClass[rootString] - frets[rootString] + 12) % 12;
}

int ChordFingering::bassString() const {
  for (int s = 6; s >= 1; --s)
    if (played(s)) return s;
  return 1;
}

// The first played string fixes the shift and the rest must repeat it: 022100 and 133211 differ by
// 1 throughout and match. Root string and key are not compared, and two fully muted shapes count
// as the same.
bool ChordFingering::sameShape(const ChordFingering& other) const {
  bool haveShift = false;
  int shift = 0;
  for (int s = 1; s <= 6; ++s) {
    if (!played(s)) {
      if (other.played(s)) return false;
      continue;
    }
    if (!other.played(s)) return false;
    const int d = other.frets[s] - frets[s];
    if (!haveShift) {
      haveShift = true;
      shift = d;
    } else if (d != shift)
      return false;
  }
  return true;
}

// ---- GuitarChord ----

void GuitarChord::setCodes(int triadCode, int seventhCode, int ext1, int ext2, bool fifth) {
  triad = triadCode;
  seventh = seventhCode;
  extension1 = ext1;
  extension2 = ext2;
  hasFifth = fifth;
  rootOffset = 0;
  inversion = 0;
  intervals.clear();
  fingerings.clear();
  rootFingerings.clear();
  // The codes must be stored before this point, since both builders read them. Names come without
  // omission marks; "no 3" and "no 5" need a later buildName(true).
  buildIntervals();
  buildName(false);
}

// The final sort is what inverted relies on. C9 (triad 0, seventh 3, with fifth) collects 4, 7,
// 10, 2 and ends as {2, 4, 7, 10}. A tone given by two codes stays twice, as 2 does for seventh 3
// with extension 5.
void GuitarChord::buildIntervals() {
  intervals.clear();
  switch (triad) {
  case 0: case 4: intervals.push_back(4); break;
  case 1: case 3: intervals.push_back(3); break;
  case 5: intervals.push_back(5); break;
  case 6: intervals.push_back(2); break;
  default: break; // 2 (no third) and codes outside the table
  }
  // A b5 or #5 extension brings its own fifth, so the triad's is left out; otherwise an augmented
  // triad with b5 would carry both 8 and 6.
  const bool alteredFifth = extension1 == 1 || extension1 == 2 || extension2 == 1 || extension2 == 2;
  if (hasFifth && !alteredFifth) intervals.push_back(triad == 3 ? 6 : triad == 4 ? 8 : 7);
  switch (seventh) {
  // On a diminished triad, code 1 gives the diminished seventh (9) instead of the minor seventh
  // (10).
  case 1: intervals.push_back(triad == 3 ? 9 : 10); break;
  case 2: intervals.push_back(11); break;
  case 3: intervals.insert(intervals.end(), {10, 2}); break;
  case 4: intervals.insert(intervals.end(), {11, 2}); break;
  case 5: intervals.insert(intervals.end(), {10, 2, 5}); break;
  case 6: intervals.insert(intervals.end(), {10, 2, 9}); break;
  case 7: intervals.insert(intervals.end(), {11, 2, 9}); break;
  case 8: intervals.push_back(2); break;
  default: break;
  }
  apply_extension(intervals, extension1);
  apply_extension(intervals, extension2);
  std::sort(intervals.begin(), intervals.end());
}

void GuitarChord::buildName(bool appendOmissions) {
  std::string suffix, suspension;
  bool noThird = false;
  switch (triad) {
  case 1: suffix += "m"; break;
  case 3: suffix += "dim"; break;
  case 4: suffix += "aug"; break;
  case 5: suspension = "sus4"; break;
  case 6: suspension = "sus2"; break;
  case 2:
    if (seventh == 0 && extension1 == 0 && extension2 == 0)
      suffix += "5";
    else
      noThird = true;
    break;
  default: break;
  }
  if (valid(seventh, SEVENTH_CODES)) append_chord_fragment(suffix, kSeventhText[seventh]);
  suffix += suspension;
  // Brackets keep C(b5) apart from Cb5, which would read as a power chord on Cb.
  if (extension1 == 1 && triad == 0 && seventh == 0)
    suffix += "(b5)";
  else if (valid(extension1, EXTENSION_CODES))
    append_chord_fragment(suffix, kExtensionText[extension1]);
  if (valid(extension2, EXTENSION_CODES)) append_chord_fragment(suffix, kExtensionText[extension2]);
  if (appendOmissions) {
    if (noThird) suffix += " no 3";
    if (!hasFifth) suffix += " no 5";
  }
  for (int r = 0; r < 12; ++r) names[r] = std::string(kPitchClassNames[r]) + suffix;
}

void GuitarChord::addFingering(const ChordFingering& f) { fingerings.push_back(f); }

void GuitarChord::addVoicing(const ChordFingering& f) {
  fingerings.push_back(f);
  if (inversion == 0) rootFingerings = fingerings;
}

int GuitarChord::fifthInterval() const {
  if (!hasFifth) return 0;
  if (triad == 3 || extension1 == 1 || extension2 == 1) return 6;
  if (triad == 4 || extension1 == 2 || extension2 == 2) return 8;
  return 7;
}

// Each round makes the lowest tone the new bass: the others drop by its distance and the old bass
// returns at 12 minus it. {4, 7} becomes {3, 8} with rootOffset 4, then {5, 9} with rootOffset 7.
// The source should be in root position, because its shapes are stored as the root shapes.
GuitarChord GuitarChord::inverted(const GuitarChord& source, int n) {
  const int count = static_cast<int>(source.intervals.size());
  if (n < 1 || n > count) return GuitarChord();
  GuitarChord c = source;
  c.fingerings.clear();
  for (int i = 0; i < n; ++i) {
    const int a = c.intervals[0];
    for (int k = 1; k < count; ++k) c.intervals[k - 1] = c.intervals[k] - a;
    c.intervals[count - 1] = 12 - a;
    c.rootOffset += a;
  }
  c.inversion = n;
  c.rootFingerings = source.fingerings;
  return c;
}

GuitarChord GuitarChord::withoutFifth(const GuitarChord& source) {
  GuitarChord c;
  if (source.hasFifth && source.inversion == 0)
    c.setCodes(source.triad, source.seventh, source.extension1, source.extension2, false);
  return c;
}

GuitarChord GuitarChord::withoutThird(const GuitarChord& source) {
  GuitarChord c;
  if (source.triad != 2 && source.inversion == 0)
    c.setCodes(2, source.seventh, source.extension1, source.extension2, source.hasFifth);
  return c;
}

// n counts the bass as tone 1, so n = 2 is intervals[0]. For {4, 7} and n = 3 the tone is 7; in
// the shape x32010 the walk from bass string 5 towards string 1 meets it on string 3, which is
// muted. Codes and names stay those of the source.
GuitarChord GuitarChord::withoutTone(const GuitarChord& source, int n) {
  const int count = static_cast<int>(source.intervals.size());
  if (n < 2 || n > count + 1) return GuitarChord();
  GuitarChord c = source;
  c.fingerings.clear();
  const int tone = c.intervals[n - 2];
  c.intervals.erase(c.intervals.begin() + (n - 2));
  for (ChordFingering f : source.fingerings) {
    const int b = f.bassString();
    for (int s = b - 1; s >= 1; --s) {
      if (!f.played(s)) continue;
      const int d = (kOpenStringOffset[s] + f.frets[s] - kOpenStringOffset[b] - f.frets[b]) % 12;
      if (d == tone) {
        f.frets[s] = ChordFingering::MUTED;
        break;
      }
    }
    c.addVoicing(f);
  }
  return c;
}

// ---- interval lists ----

int interval_bit_pattern(const std::vector<int>& intervals) {
  int pattern = 0;
  for (int v : intervals) {
    const int r = v % 12;
    // {4, 7} sets bits 3 and 6, 8 + 64 = 72, the same key note_set_update_pattern gives for those
    // notes. Octaves and repeats change nothing, and a remainder of 0 or less has no bit to shift
    // to.
    if (r > 0) pattern |= 1 << (r - 1);
  }
  return pattern;
}

std::string interval_list_text(const std::vector<int>& intervals) {
  static const char* const kWords[12] = {"0", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"};
  std::string out;
  for (int v : intervals)
    if (v >= 0 && v < 12) {
      out += kWords[v];
      out += ' ';
    }
  return out;
}

bool interval_lists_equal(const std::vector<int>& a, const std::vector<int>& b) { return a == b; }
