#include "modules/guitar/chords/chord_shape_library.h"

#include <algorithm>

namespace {

const int X = ChordFingering::MUTED;

// Four-note chords as movable four-string shapes whose root string carries
// the bass: strings 4 to 1, 5 to 2, and 6, 4, 3, 2. Inversion rows are
// named after their base row, but the library finally treats every chord as
// a root-position chord of its own bass.
const ChordShapeLibrary::Row kLibrary1Rows[] = {
    {0, 1, 0, 0, 1, 0, 3}, // 1: 4, 7, 10
    {0, 1, 0, 0, 1, 1, 3}, // 2: 3, 6, 8
    {0, 1, 0, 0, 1, 2, 3}, // 3: 3, 5, 9
    {0, 1, 0, 0, 1, 3, 3}, // 4: 2, 6, 9
    {1, 1, 0, 0, 1, 0, 3}, // 5: 3, 7, 10
    {1, 1, 0, 0, 1, 1, 3}, // 6: 4, 7, 9
    {1, 1, 0, 0, 1, 2, 3}, // 7: 3, 5, 8
    {1, 1, 0, 0, 1, 3, 3}, // 8: 2, 5, 9
    {0, 2, 0, 0, 1, 0, 3}, // 9: 4, 7, 11
    {0, 2, 0, 0, 1, 1, 3}, // 10: 3, 7, 8
    {0, 2, 0, 0, 1, 2, 3}, // 11: 4, 5, 9
    {0, 2, 0, 0, 1, 3, 3}, // 12: 1, 5, 8
    {1, 1, 1, 0, 1, 0, 3}, // 13: 3, 6, 10
    {1, 1, 1, 0, 1, 1, 3}, // 14: 3, 7, 9
    {1, 1, 1, 0, 1, 2, 3}, // 15: 4, 6, 9
    {1, 1, 1, 0, 1, 3, 3}, // 16: 2, 5, 8
    {0, 1, 1, 0, 1, 0, 3}, // 17: 4, 6, 10
    {0, 1, 1, 0, 1, 1, 3}, // 18: 2, 6, 8
    {0, 1, 2, 0, 1, 0, 3}, // 19: 4, 8, 10
    {0, 1, 2, 0, 1, 1, 3}, // 20: 4, 6, 8
    {0, 1, 2, 0, 1, 2, 3}, // 21: 2, 4, 8
    {0, 1, 2, 0, 1, 3, 3}, // 22: 2, 6, 10
    {0, 1, 10, 0, 0, 0, 3}, // 23: 4, 9, 10
    {0, 1, 10, 0, 0, 1, 3}, // 24: 5, 6, 8
    {0, 1, 10, 0, 0, 2, 3}, // 25: 1, 3, 7
    {0, 1, 10, 0, 0, 3, 3}, // 26: 2, 6, 11
    {3, 1, 0, 0, 1, 0, 3}, // 27: 3, 6, 9
    {1, 2, 1, 0, 1, 0, 3}, // 28: 3, 6, 11
    {1, 2, 1, 0, 1, 1, 0}, // 29: 3, 8, 9
    {1, 2, 1, 0, 1, 2, 2}, // 30: 5, 6, 9
    {0, 2, 1, 0, 1, 0, 2}, // 31: 4, 6, 11
    {0, 2, 1, 0, 1, 2, 2}, // 32: 5, 6, 10
    {5, 2, 1, 0, 1, 0, 2}, // 33: 5, 6, 11
    {0, 4, 0, 0, 0, 0, 2}, // 34: 2, 4, 11
    {0, 3, 0, 0, 0, 0, 2}, // 35: 2, 4, 10
    {1, 3, 0, 0, 0, 0, 2}, // 36: 2, 3, 10
    {0, 0, 3, 5, 0, 0, 2}, // 37: 2, 4, 9
    {1, 0, 3, 5, 0, 0, 2}, // 38: 2, 3, 9
    {0, 1, 4, 0, 0, 0, 2}, // 39: 1, 4, 10
    {0, 1, 6, 0, 0, 0, 2}, // 40: 3, 4, 10
};

const ChordShapeLibrary::Shape kLibrary1Shapes[] = {
    {-1, {X, X, 0, 2, 1, 2}, 4}, // row 1
    {-1, {X, 0, 2, 0, 2, X}, 5},
    {-1, {0, X, 0, 1, 0, X}, 6},
    {-1, {X, X, 0, 1, -1, 1}, 4}, // row 2
    {-1, {X, 0, 1, -2, 1, X}, 5},
    {-1, {0, X, -2, 0, -1, X}, 6},
    {-1, {X, X, 0, 0, 0, 1}, 4}, // row 3
    {-1, {X, 0, 0, -1, 1, X}, 5},
    {-1, {0, X, -1, 0, -2, X}, 6},
    {-1, {X, X, 0, 1, 0, 0}, 4}, // row 4
    {-1, {X, 0, 1, -1, 0, X}, 5},
    {-1, {0, X, -1, -1, -1, X}, 6},
    {-1, {X, X, 0, 2, 1, 1}, 4}, // row 5
    {-1, {X, 0, 2, 0, 1, X}, 5},
    {-1, {0, X, 0, 0, 0, X}, 6},
    {-1, {X, X, 0, 2, 0, 2}, 4}, // row 6
    {-1, {X, 0, 2, -1, 2, X}, 5},
    {-1, {0, X, -1, 1, 0, X}, 6},
    {-1, {X, X, 0, 0, -1, 1}, 4}, // row 7
    {-1, {X, 0, 0, -2, 1, X}, 5},
    {-1, {0, X, -2, 0, -2, X}, 6},
    {-1, {X, X, 0, 0, 0, 0}, 4}, // row 8
    {-1, {X, 0, 0, -1, 0, X}, 5},
    {-1, {0, X, -1, -1, -2, X}, 6},
    {-1, {X, X, 0, 2, 2, 2}, 4}, // row 9
    {-1, {X, 0, 2, 1, 2, X}, 5},
    {-1, {0, X, 1, 1, 0, X}, 6},
    {-1, {X, X, 0, 2, -1, 1}, 4}, // row 10
    {-1, {X, 0, 2, -2, 1, X}, 5},
    {-1, {0, X, -2, 0, 0, X}, 6},
    {-1, {X, X, 0, 0, 0, 2}, 4}, // row 11
    {-1, {X, 0, 0, -1, 2, X}, 5},
    {-1, {0, X, -1, 1, -2, X}, 6},
    {-1, {X, X, 0, 0, -1, -1}, 4}, // row 12
    {-1, {X, 0, 0, -2, -1, X}, 5},
    {-1, {0, X, -2, -2, -2, X}, 6},
    {-1, {X, X, 0, 1, 1, 1}, 4}, // row 13
    {-1, {X, 0, 1, 0, 1, X}, 5},
    {-1, {0, X, 0, 0, -1, X}, 6},
    {-1, {X, X, 0, 2, 0, 1}, 4}, // row 14
    {-1, {X, 0, 2, -1, 1, X}, 5},
    {-1, {0, X, -1, 0, 0, X}, 6},
    {-1, {X, X, 0, 1, 0, 2}, 4}, // row 15
    {-1, {X, 0, 1, -1, 2, X}, 5},
    {-1, {0, X, -1, 1, -1, X}, 6},
    {-1, {X, X, 0, 0, -1, 0}, 4}, // row 16
    {-1, {X, 0, 0, -2, 0, X}, 5},
    {-1, {0, X, -2, -1, -2, X}, 6},
    {-1, {X, X, 0, 1, 1, 2}, 4}, // row 17
    {-1, {X, 0, 1, 0, 2, X}, 5},
    {-1, {0, X, 0, 1, -1, X}, 6},
    {-1, {X, X, 0, 1, -1, 0}, 4}, // row 18
    {-1, {X, 0, 1, -2, 0, X}, 5},
    {-1, {0, X, -2, -1, -1, X}, 6},
    {-1, {X, X, 0, 3, 1, 2}, 4}, // row 19
    {-1, {X, 0, 3, 0, 2, X}, 5},
    {-1, {0, X, 0, 1, 1, X}, 6},
    {-1, {X, X, 0, 1, -1, 2}, 4}, // row 20
    {-1, {X, 0, 1, -2, 2, X}, 5},
    {-1, {0, X, -2, 1, -1, X}, 6},
    {-1, {X, X, 0, -1, -1, 0}, 4}, // row 21
    {-1, {X, 0, -1, -2, 0, X}, 5},
    {-1, {0, X, -2, -1, -3, X}, 6},
    {-1, {X, X, 0, 1, 1, 0}, 4}, // row 22
    {-1, {X, 0, 1, 0, 0, X}, 5},
    {-1, {0, X, 0, -1, -1, X}, 6},
    {-1, {X, X, 0, 4, 1, 2}, 4}, // row 23
    {-1, {X, 0, 4, 0, 2, X}, 5},
    {-1, {0, X, 0, 1, 2, X}, 6},
    {-1, {X, X, 0, 1, -1, 3}, 4}, // row 24
    {-1, {X, 0, 1, -2, 3, X}, 5},
    {-1, {0, X, -2, 2, -1, X}, 6},
    {-1, {X, X, 0, -2, -2, -1}, 4}, // row 25
    {-1, {X, 0, -2, -3, -1, X}, 5},
    {-1, {0, X, -3, -2, -4, X}, 6},
    {-1, {X, X, 0, 1, 2, 0}, 4}, // row 26
    {-1, {X, 0, 1, 1, 0, X}, 5},
    {-1, {0, X, 1, -1, -1, X}, 6},
    {-1, {X, X, 0, 1, 0, 1}, 4}, // row 27
    {-1, {X, 0, 1, -1, 1, X}, 5},
    {-1, {0, X, -1, 0, -1, X}, 6},
    {-1, {X, X, 0, 1, 2, 1}, 4}, // row 28
    {-1, {X, 0, 1, 1, 1, X}, 5},
    {-1, {0, X, 1, 0, -1, X}, 6},
    {-1, {X, X, 0, 1, 0, 3}, 4}, // row 30
    {-1, {X, 0, 1, -1, 3, X}, 5},
    {-1, {X, X, 0, 1, 2, 2}, 4}, // row 31
    {-1, {X, 0, 1, 1, 2, X}, 5},
    {-1, {X, X, 0, 1, 1, 3}, 4}, // row 32
    {-1, {X, 0, 1, 0, 3, X}, 5},
    {-1, {X, X, 0, 1, 2, 3}, 4}, // row 33
    {-1, {X, 0, 1, 1, 3, X}, 5},
    {-1, {X, X, 0, -1, 2, 0}, 4}, // row 34
    {-1, {X, 0, -1, 1, 0, X}, 5},
    {-1, {X, X, 0, -1, 1, 0}, 4}, // row 35
    {-1, {X, 0, -1, 0, 0, X}, 5},
    {-1, {X, X, 0, -2, 1, 0}, 4}, // row 36
    {-1, {X, 0, -2, 0, 0, X}, 5},
    {-1, {X, X, 0, -1, 0, 0}, 4}, // row 37
    {-1, {X, 0, -1, -1, 0, X}, 5},
    {-1, {X, X, 0, -2, 0, 0}, 4}, // row 38
    {-1, {X, 0, -2, -1, 0, X}, 5},
    {-1, {X, X, 0, -1, 1, -1}, 4}, // row 39
    {-1, {X, 0, -1, 0, -1, X}, 5},
    {-1, {X, X, 0, -1, 1, 1}, 4}, // row 40
    {-1, {X, 0, -1, 0, 1, X}, 5},
};

// Open-position shapes, each valid for one key (the pitch class its root
// string carries).
const ChordShapeLibrary::Row kLibrary2Rows[] = {
    {0, 0, 0, 0, 1, 0, 8}, // 1: C, 4, 7, root offset 0
    {0, 0, 0, 0, 1, 1, 6}, // 2: C, 3, 8, root offset 4
    {0, 0, 0, 0, 1, 2, 6}, // 3: C, 5, 9, root offset 7
    {1, 0, 0, 0, 1, 0, 8}, // 4: Cm, 3, 7, root offset 0
    {1, 0, 0, 0, 1, 1, 6}, // 5: Cm, 4, 9, root offset 3
    {1, 0, 0, 0, 1, 2, 6}, // 6: Cm, 5, 8, root offset 7
    {6, 0, 0, 0, 1, 0, 6}, // 7: Csus2, 2, 7, root offset 0
    {5, 0, 0, 0, 1, 0, 5}, // 8: Csus4, 5, 7, root offset 0
    {0, 0, 3, 0, 1, 0, 5}, // 9: C6, 4, 7, 9, root offset 0
    {0, 1, 0, 0, 1, 0, 6}, // 10: C7, 4, 7, 10, root offset 0
    {0, 1, 0, 0, 1, 2, 6}, // 11: C7, 3, 5, 9, root offset 7
    {0, 1, 0, 0, 1, 1, 6}, // 12: C7, 3, 6, 8, root offset 4
    {0, 1, 0, 0, 1, 3, 6}, // 13: C7, 2, 6, 9, root offset 10
    {1, 1, 0, 0, 1, 0, 5}, // 14: Cm7, 3, 7, 10, root offset 0
    {1, 1, 0, 0, 1, 2, 5}, // 15: Cm7, 3, 5, 8, root offset 7
    {1, 1, 0, 0, 1, 3, 5}, // 16: Cm7, 2, 5, 9, root offset 10
    {0, 2, 0, 0, 1, 0, 6}, // 17: CMaj7, 4, 7, 11, root offset 0
    {0, 2, 0, 0, 1, 2, 6}, // 18: CMaj7, 4, 5, 9, root offset 7
    {0, 2, 0, 0, 1, 1, 6}, // 19: CMaj7, 3, 7, 8, root offset 4
    {0, 2, 0, 0, 1, 3, 6}, // 20: CMaj7, 1, 5, 8, root offset 11
    {0, 8, 0, 0, 1, 0, 3}, // 21: Cadd9, 2, 4, 7, root offset 0
    {1, 8, 0, 0, 1, 0, 2}, // 22: Cm add9, 2, 3, 7, root offset 0
    {1, 1, 1, 0, 1, 0, 4}, // 23: Cm7b5, 3, 6, 10, root offset 0
    {1, 1, 1, 0, 1, 2, 0}, // 24: Cm7b5, 4, 6, 9, root offset 6
    {1, 1, 1, 0, 1, 3, 0}, // 25: Cm7b5, 2, 5, 8, root offset 10
    {4, 0, 0, 0, 1, 0, 8}, // 26: Caug, 4, 8, root offset 0
};

const ChordShapeLibrary::Shape kLibrary2Shapes[] = {
    {0, {X, 3, 2, 0, 1, 0}, 5}, // row 1
    {2, {X, X, 0, 2, 3, 2}, 4},
    {4, {0, 2, 2, 1, 0, 0}, 6},
    {4, {X, X, 2, 1, 0, 0}, 4},
    {5, {1, 3, 3, 2, 1, 1}, 6},
    {5, {X, X, 3, 2, 1, 1}, 4},
    {7, {3, 2, 0, 0, 3, 3}, 6},
    {9, {X, 0, 2, 2, 2, 0}, 5},
    {0, {0, 3, 2, 0, 1, 0}, 5}, // row 2
    {2, {2, 0, 0, 2, 3, 2}, 4},
    {4, {4, X, 2, 1, 0, 0}, 4},
    {5, {X, 0, 3, 2, 1, 1}, 4},
    {7, {X, 2, 0, 0, 0, 3}, 3},
    {9, {X, 4, X, 2, 2, 0}, 3},
    {0, {3, 3, 2, 0, 1, 0}, 5}, // row 3
    {2, {X, 0, 0, 2, 3, 2}, 4},
    {4, {X, 2, 2, 1, 0, 0}, 4},
    {5, {X, 3, 3, 2, 1, 1}, 4},
    {7, {X, X, 0, 0, 0, 3}, 3},
    {9, {0, 0, 2, 2, 2, 0}, 5},
    {0, {X, 3, 1, 0, 1, 3}, 5}, // row 4
    {2, {X, X, 0, 2, 3, 1}, 4},
    {4, {0, 2, 2, 0, 0, 0}, 6},
    {4, {X, X, 2, 0, 0, 0}, 4},
    {5, {1, 3, 3, 1, 1, 1}, 6},
    {5, {X, X, 3, 1, 1, 1}, 4},
    {7, {3, X, 0, 3, 3, 3}, 6},
    {9, {X, 0, 2, 2, 1, 0}, 5},
    {0, {X, X, 1, 0, 1, 3}, 2}, // row 5
    {2, {1, 0, 0, 2, 3, 1}, 4},
    {4, {3, 2, 2, 0, 0, 0}, 4},
    {5, {4, X, 3, 1, 1, 1}, 4},
    {7, {X, 1, 0, 0, 3, 3}, 3},
    {9, {X, 3, 2, 2, 1, 0}, 3},
    {0, {3, X, 1, 0, 1, 3}, 2}, // row 6
    {2, {X, 0, 0, 2, 3, 1}, 4},
    {4, {X, 2, 2, 0, 0, 0}, 4},
    {5, {X, 3, 3, 1, 1, 1}, 4},
    {7, {X, X, 0, 3, 3, 3}, 1},
    {9, {0, 0, 2, 2, 1, 0}, 5},
    {0, {X, 3, 0, 0, 1, 3}, 5}, // row 7
    {2, {X, X, 0, 2, 3, 0}, 4},
    {4, {0, 2, 4, X, 0, 0}, 6},
    {5, {X, X, 3, 0, 1, 1}, 4},
    {7, {3, 0, 0, 0, 3, 3}, 6},
    {9, {X, 0, 2, 2, 0, 0}, 5},
    {0, {X, 3, 3, 0, 1, 1}, 5}, // row 8
    {2, {X, X, 0, 2, 3, 3}, 4},
    {4, {0, 2, 2, 2, 0, 0}, 6},
    {7, {3, X, 0, 0, 1, 3}, 6},
    {9, {X, 0, 2, 2, 3, 0}, 5},
    {0, {X, 3, 2, 2, 1, 0}, 5}, // row 9
    {2, {X, X, 0, 2, 0, 2}, 4},
    {4, {0, 2, 2, 1, 2, 0}, 6},
    {7, {3, 2, 0, 0, 0, 0}, 6},
    {9, {X, 0, 2, 2, 2, 2}, 5},
    {0, {X, 3, 2, 3, 1, 0}, 5}, // row 10
    {2, {X, X, 0, 2, 1, 2}, 4},
    {4, {0, 2, 0, 1, 0, 0}, 6},
    {7, {3, 2, 0, 0, 0, 1}, 6},
    {9, {X, 0, 2, 0, 2, 0}, 5},
    {11, {X, 2, 1, 2, 0, 2}, 5},
    {0, {3, X, 2, 3, 1, 0}, 2}, // row 11
    {2, {X, 0, 0, 2, 1, 2}, 4},
    {4, {X, 2, 0, 1, 0, 0}, 1},
    {7, {X, X, 0, 0, 0, 1}, 3},
    {9, {0, 0, 2, 0, 2, 0}, 5},
    {11, {2, X, 1, 2, 0, 2}, 5},
    {0, {0, 3, 2, 3, 1, 0}, 5}, // row 12
    {2, {2, 0, 0, 2, 1, 2}, 4},
    {4, {4, 2, 0, 1, 0, 0}, 1},
    {5, {X, 0, 1, 2, 1, 1}, 1},
    {7, {X, 2, 0, 0, 0, 1}, 3},
    {9, {X, 4, 2, 2, 2, 3}, 3},
    {0, {X, 1, 2, 0, 1, 0}, 2}, // row 13
    {2, {X, 3, 0, 2, 1, 2}, 4},
    {4, {X, X, 0, 1, 0, 0}, 1},
    {7, {1, 2, 0, 0, 0, 1}, 3},
    {9, {3, 0, 2, 0, 2, 0}, 5},
    {11, {X, 0, 1, 2, 0, 2}, 2},
    {0, {X, 3, 1, 3, 1, 3}, 5}, // row 14
    {2, {X, X, 0, 2, 1, 1}, 4},
    {4, {0, 2, 2, 0, 3, 0}, 6},
    {9, {X, 0, 2, 0, 1, 0}, 5},
    {11, {X, 2, 0, 2, 0, 2}, 5},
    {0, {3, X, 1, 3, 1, 3}, 2}, // row 15
    {2, {X, 0, 0, 2, 1, 1}, 4},
    {4, {X, 2, 0, 0, 0, 0}, 1},
    {9, {0, 0, 2, 0, 1, 0}, 5},
    {11, {2, 2, 0, 2, 0, 2}, 5},
    {0, {X, 1, 1, 3, 1, 3}, 2}, // row 16
    {2, {X, 3, 0, 2, 1, 1}, 4},
    {4, {X, X, 0, 0, 0, 0}, 1},
    {9, {3, 0, 2, 0, 1, 0}, 5},
    {11, {X, 0, 0, 2, 0, 2}, 2},
    {0, {X, 3, 2, 0, 0, 0}, 5}, // row 17
    {2, {X, X, 0, 2, 2, 2}, 4},
    {4, {0, 2, 1, 1, 0, 0}, 6},
    {5, {X, X, 3, 2, 1, 0}, 4},
    {7, {3, 2, 0, 0, 0, 2}, 6},
    {9, {X, 0, 2, 1, 2, 0}, 5},
    {0, {3, 3, 2, 0, 0, 0}, 5}, // row 18
    {2, {X, 0, 0, 2, 2, 2}, 4},
    {4, {X, 2, 1, 1, 0, 0}, 1},
    {5, {X, 3, 3, 2, 1, 0}, 4},
    {7, {X, X, 0, 0, 0, 2}, 3},
    {9, {0, 0, 2, 1, 2, 0}, 5},
    {0, {0, 3, 2, 0, 0, 0}, 5}, // row 19
    {2, {2, 0, 0, 2, 2, 2}, 4},
    {4, {4, 2, 1, X, 0, 0}, 1},
    {5, {X, 0, 3, 2, 1, 0}, 4},
    {7, {X, 2, 0, 0, 0, 2}, 3},
    {9, {X, 4, 2, 2, 2, 4}, 3},
    {0, {X, 2, 2, 0, 1, 0}, 2}, // row 20
    {2, {X, 4, 0, 2, 2, 2}, 4},
    {4, {X, X, 1, 1, 0, 0}, 1},
    {5, {0, 0, 3, 2, 1, 0}, 4},
    {7, {2, 2, 0, 0, 0, 2}, 3},
    {9, {4, X, 2, 2, 2, 0}, 3},
    {0, {X, 3, 2, 0, 3, 0}, 5}, // row 21
    {2, {X, X, 0, 2, 3, 0}, 4},
    {5, {X, X, 3, 2, 1, 3}, 4},
    {0, {X, 3, 1, 0, 3, 3}, 5}, // row 22
    {2, {X, X, 0, 2, 3, 0}, 4},
    {2, {X, X, 0, 1, 1, 1}, 4}, // row 23
    {4, {0, 1, 2, 0, 3, 0}, 6},
    {9, {X, 0, 1, 2, 1, 3}, 5},
    {11, {X, 2, 0, 2, 0, 1}, 5},
    {0, {X, 3, 2, 1, 1, 0}, 5}, // row 26
    {2, {X, X, 0, 3, 3, 2}, 4},
    {4, {0, 3, 2, 1, 1, 0}, 6},
    {4, {X, X, 2, 1, 1, 0}, 4},
    {5, {1, 0, 3, 2, 2, 1}, 6},
    {6, {2, X, 0, 3, 3, 2}, 6},
    {9, {X, 0, 3, 2, 2, 1}, 5},
    {10, {X, 1, 0, 3, 3, 2}, 5},
};

template <typename T, int N> constexpr int count_of(const T (&)[N]) { return N; }

} // namespace

ChordShapeLibrary::ChordShapeLibrary() { std::fill(byPattern, byPattern + PATTERNS, nullptr); }

void ChordShapeLibrary::buildRows(const Row* rows, int rowCount, const Shape* shapes, int shapeCount,
                                  bool voicing) {
  int next = 0;
  const GuitarChord* base = nullptr;
  for (int r = 0; r < rowCount; ++r) {
    const Row& row = rows[r];
    GuitarChord chord;
    if (row.inversion == 0 || !base) {
      chord.setCodes(row.triad, row.seventh, row.extension1, row.extension2, row.fifth != 0);
    } else {
      chord = GuitarChord::inverted(*base, row.inversion);
    }
    for (int k = 0; k < row.shapes && next < shapeCount; ++k, ++next) {
      const Shape& s = shapes[next];
      ChordFingering f;
      f.set(s.rootString, s.frets[0], s.frets[1], s.frets[2], s.frets[3], s.frets[4], s.frets[5], s.key >= 0,
            s.key >= 0 ? s.key : 0);
      if (voicing)
        chord.addVoicing(f);
      else
        chord.addFingering(f);
    }
    chords.push_back(chord);
    if (row.inversion == 0) base = &chords.back();
  }
}

void ChordShapeLibrary::index() {
  std::fill(byPattern, byPattern + PATTERNS, nullptr);
  for (const GuitarChord& c : chords) byPattern[interval_bit_pattern(c.intervals)] = &c;
}

void ChordShapeLibrary::appendIndexed(const GuitarChord& chord) {
  chords.push_back(chord);
  byPattern[interval_bit_pattern(chord.intervals)] = &chords.back();
}

ChordShapeLibrary1::ChordShapeLibrary1() {
  buildRows(kLibrary1Rows, count_of(kLibrary1Rows), kLibrary1Shapes, count_of(kLibrary1Shapes), false);
  // Every shape here is measured from its bass: the detectors see each chord
  // as a root-position chord of its lowest note, without a name to show.
  for (GuitarChord& c : chords) {
    c.rootOffset = 0;
    c.inversion = 0;
    c.rootFingerings = c.fingerings;
    for (std::string& name : c.names) name = "-";
  }
  index();
}

ChordShapeLibrary2::ChordShapeLibrary2() {
  buildRows(kLibrary2Rows, count_of(kLibrary2Rows), kLibrary2Shapes, count_of(kLibrary2Shapes), true);
  index();
}

ChordShapeLibrary3::ChordShapeLibrary3() {
  buildRows(kLibrary3Rows, kLibrary3RowCount, kLibrary3Shapes, kLibrary3ShapeCount, true);
  index();

  // Each pass walks the list by index, chords it appends included; deque
  // elements keep their addresses, so byPattern stays valid.

  // Reduced variants: the chord without its fifth and without its third, so
  // a held chord that leaves one out is still recognised.
  for (size_t i = 0; i < chords.size(); ++i) {
    if (chords[i].inversion != 0 || chords[i].intervals.size() < 3) continue;
    if (chords[i].hasFifth) {
      GuitarChord v = GuitarChord::withoutFifth(chords[i]);
      if (!byPattern[interval_bit_pattern(v.intervals)]) appendIndexed(v);
    }
    if (chords[i].triad != 2) {
      GuitarChord v = GuitarChord::withoutThird(chords[i]);
      if (!byPattern[interval_bit_pattern(v.intervals)]) appendIndexed(v);
    }
  }

  // Every inversion whose pattern no other chord holds yet.
  for (size_t i = 0; i < chords.size(); ++i) {
    const int count = static_cast<int>(chords[i].intervals.size());
    if (chords[i].inversion != 0 || count < 2) continue;
    for (int k = 1; k <= count; ++k) {
      GuitarChord v = GuitarChord::inverted(chords[i], k);
      if (!byPattern[interval_bit_pattern(v.intervals)]) appendIndexed(v);
    }
  }

  // A chord with a fifth but no shapes borrows those of the same chord
  // without its fifth: the shapes still sound only its tones.
  for (size_t i = 0; i < chords.size(); ++i) {
    GuitarChord& c = chords[i];
    if (c.intervals.size() < 4 || !c.fingerings.empty() || !c.hasFifth) continue;
    if (c.triad == 3 || c.triad == 4) continue;
    if (c.extension1 == 1 || c.extension1 == 2 || c.extension2 == 1 || c.extension2 == 2) continue;
    int x = 7 - c.rootOffset;
    if (x < 0) x += 12;
    if (x == 0) continue; // the fifth is the bass
    const int pattern = interval_bit_pattern(c.intervals);
    if (!(pattern & (1 << (x - 1)))) continue;
    const GuitarChord* donor = byPattern[pattern & ~(1 << (x - 1))];
    if (!donor || donor->fingerings.empty() || donor->inversion != 0) continue;
    const std::vector<ChordFingering> lent = donor->fingerings;
    for (const ChordFingering& f : lent) c.addVoicing(f);
  }
}
