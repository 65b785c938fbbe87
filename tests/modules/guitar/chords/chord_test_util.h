// A chord of the chord tests, made from its codes: the triad, the seventh,
// the two extensions and whether the fifth sounds.
#pragma once

#include "modules/guitar/chords/guitar_chord.h"

namespace chord_test {

inline GuitarChord chord(int triad, int seventh, int e1, int e2, bool fifth) {
  GuitarChord c;
  c.setCodes(triad, seventh, e1, e2, fifth);
  return c;
}

}  // namespace chord_test
