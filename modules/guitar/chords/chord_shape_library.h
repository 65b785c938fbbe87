// The chord-shape libraries of the chord detectors: lists of chords with the
// guitar shapes that play them, indexed by interval pattern so that a held
// note set finds its chord with one array read.
//
// Library 1: four-note chords as movable four-string shapes measured from the
// bass, unnamed. Library 2: open-position, key-fixed shapes. Library 3: the
// full dictionary with movable shapes measured from the root; it names the
// chords the detectors display.
//
// A library is built whole by its constructor, when its detector is created
// (never on the audio thread), and only read afterwards. `byPattern` points
// into `chords`, whose elements keep their addresses while the finishing
// passes append to it, so a library is neither copied nor moved.
#pragma once

#include <deque>

#include "modules/guitar/chords/guitar_chord.h"

class ChordShapeLibrary {
public:
  enum { PATTERNS = 2048 };

  ChordShapeLibrary(const ChordShapeLibrary&) = delete;
  ChordShapeLibrary& operator=(const ChordShapeLibrary&) = delete;

  std::deque<GuitarChord> chords;
  const GuitarChord* byPattern[PATTERNS];

  // The chord for a pattern, or null (also for a pattern outside 0..2047).
  const GuitarChord* find(int pattern) const {
    return pattern >= 0 && pattern < PATTERNS ? byPattern[pattern] : nullptr;
  }

  // One row of a shape table: a base chord (inversion 0) or the given
  // inversion of the latest base row, with its number of shapes.
  struct Row {
    int triad, seventh, extension1, extension2, fifth;
    int inversion;
    int shapes;
  };
  // One shape: frets from string 6 to string 1 (ChordFingering::MUTED for a
  // muted string), the root string, and the key of a key-fixed shape or -1.
  struct Shape {
    int key;
    int frets[6];
    int rootString;
  };

protected:
  ChordShapeLibrary();
  // Builds the rows in order, taking each row's shapes from `shapes` in
  // turn; `voicing` adds them as addVoicing does, otherwise as addFingering.
  void buildRows(const Row* rows, int rowCount, const Shape* shapes, int shapeCount, bool voicing);
  void index();
  // Points the pattern's entry at the chord appended last.
  void appendIndexed(const GuitarChord& chord);
};

class ChordShapeLibrary1 : public ChordShapeLibrary {
public:
  ChordShapeLibrary1();
};

class ChordShapeLibrary2 : public ChordShapeLibrary {
public:
  ChordShapeLibrary2();
};

class ChordShapeLibrary3 : public ChordShapeLibrary {
public:
  ChordShapeLibrary3();

  // The constructed rows, before the finishing passes append to them.
  enum { BUILT_ROWS = 140 };
};

// Library 3's rows and their shapes (chord_shape_library3_rows.cpp).
extern const ChordShapeLibrary::Row kLibrary3Rows[];
extern const int kLibrary3RowCount;
extern const ChordShapeLibrary::Shape kLibrary3Shapes[];
extern const int kLibrary3ShapeCount;
