#!/usr/bin/env python3
"""Writes modules/guitar/chords/chord_shape_library3_rows.cpp: the rows of the
chord dictionary (library 3) and the movable shapes that play them.

Each row is a chord type by its five codes (triad, seventh, extension 1,
extension 2, has-fifth), optionally an inversion of the base row before it,
and the number of shapes it carries. The number matters: the library lends a
chord's shapes to the same chord with its fifth added, so changing a count
changes which chords get shapes.

Some rows carry hand-picked shapes (HAND_SHAPES). The others are chosen here
by a small search over playable voicings, then reviewed by hand:

  * movable: the root string is at fret 0 and carries the chord's root, the
    other frets lie between -4 and +4 and at most four frets apart;
  * the lowest played string sounds the bass (the root, or for an inversion
    the chord tone `rootOffset` above it);
  * every played string sounds a chord tone; a chord built without its fifth
    (or third) never sounds it;
  * every shape holds the root and at least two further tones, and all tones
    of the chord except that a perfect fifth may be left out of a chord of
    four tones or more (and, for the six-tone chords, one more extension);
  * four fingers at most, a barre counting as one finger; at most one muted
    string inside the played ones.

Shapes are ranked by how many chord tones they hold, then by a fuller sound
and a smaller stretch, and picked so that a row's shapes start on different
bass strings before a bass string is used twice.

Run:  python3 tools/make_chord_shapes.py   (from the tree's root)
"""

import itertools
import os
import sys

X = None  # muted string
OPEN_OFFSET = {1: 24, 2: 19, 3: 15, 4: 10, 5: 5, 6: 0}

# (name for root C, codes, inversion, number of shapes), in library order;
# an inversion row belongs to the latest base row.
ROWS = [
    ('C5', (2, 0, 0, 0, 1), 0, 0),
    ('C', (0, 0, 0, 0, 1), 0, 5),
    ('C', (0, 0, 0, 0, 1), 1, 3),
    ('C', (0, 0, 0, 0, 1), 2, 4),
    ('C', (0, 0, 0, 0, 0), 0, 0),
    ('Cm', (1, 0, 0, 0, 1), 0, 3),
    ('Cm', (1, 0, 0, 0, 1), 1, 3),
    ('Cm', (1, 0, 0, 0, 1), 2, 3),
    ('Cm', (1, 0, 0, 0, 0), 0, 0),
    ('Caug', (4, 0, 0, 0, 1), 0, 4),
    ('Cdim', (3, 0, 0, 0, 1), 0, 4),
    ('Cdim', (3, 0, 0, 0, 1), 2, 3),
    ('C(b5)', (0, 0, 1, 0, 1), 0, 4),
    ('C(b5)', (0, 0, 1, 0, 1), 2, 0),
    ('C(b5)', (0, 0, 1, 0, 1), 1, 0),
    ('Csus4', (5, 0, 0, 0, 1), 0, 4),
    ('Csus2', (6, 0, 0, 0, 1), 0, 3),
    ('CMaj7', (0, 2, 0, 0, 1), 0, 6),
    ('CMaj7', (0, 2, 0, 0, 1), 2, 4),
    ('CMaj7', (0, 2, 0, 0, 1), 1, 3),
    ('CMaj7', (0, 2, 0, 0, 1), 3, 3),
    ('CMaj7', (0, 2, 0, 0, 0), 0, 3),
    ('CMaj7', (0, 2, 0, 0, 0), 1, 0),
    ('CMaj7', (0, 2, 0, 0, 0), 2, 0),
    ('Cadd9', (0, 8, 0, 0, 1), 0, 3),
    ('Cadd9', (0, 8, 0, 0, 1), 3, 3),
    ('Cadd9', (0, 8, 0, 0, 1), 2, 3),
    ('CMaj7b5', (0, 2, 1, 0, 1), 0, 4),
    ('CMaj7#5', (0, 2, 2, 0, 1), 0, 0),
    ('C6', (0, 0, 3, 0, 1), 0, 5),
    ('C7', (0, 1, 0, 0, 1), 0, 6),
    ('C7', (0, 1, 0, 0, 1), 2, 3),
    ('C7', (0, 1, 0, 0, 1), 1, 3),
    ('C7', (0, 1, 0, 0, 1), 3, 3),
    ('C7', (0, 1, 0, 0, 0), 0, 3),
    ('C7', (0, 1, 0, 0, 0), 1, 3),
    ('C7', (0, 1, 0, 0, 0), 2, 3),
    ('C7b5', (0, 1, 1, 0, 1), 0, 3),
    ('C7#5', (0, 1, 2, 0, 1), 0, 3),
    ('Cm7', (1, 1, 0, 0, 1), 0, 6),
    ('Cm7', (1, 1, 0, 0, 1), 2, 3),
    ('Cm7', (1, 1, 0, 0, 1), 3, 3),
    ('Cm7', (1, 1, 0, 0, 0), 0, 3),
    ('Cm7', (1, 1, 0, 0, 0), 1, 0),
    ('Cm7', (1, 1, 0, 0, 0), 2, 0),
    ('Cm6', (1, 0, 3, 0, 1), 0, 5),
    ('Cm6', (1, 0, 3, 0, 0), 0, 4),
    ('CmMaj7', (1, 2, 0, 0, 1), 0, 5),
    ('Cm add9', (1, 8, 0, 0, 1), 0, 3),
    ('Cm7b5', (1, 1, 1, 0, 1), 0, 3),
    ('Cm7b5', (1, 1, 1, 0, 1), 2, 3),
    ('Cm7b5', (1, 1, 1, 0, 1), 3, 3),
    ('CmMaj7b5', (1, 2, 1, 0, 1), 0, 3),
    ('Cdim7', (3, 1, 0, 0, 1), 0, 3),
    ('C7sus4', (5, 1, 0, 0, 1), 0, 4),
    ('C7sus4', (5, 1, 0, 0, 1), 1, 0),
    ('C7sus4', (5, 1, 0, 0, 1), 3, 0),
    ('C7sus2', (6, 1, 0, 0, 1), 0, 3),
    ('C7sus2', (6, 1, 0, 0, 1), 1, 0),
    ('C7sus2', (6, 1, 0, 0, 1), 2, 0),
    ('C7sus2', (6, 1, 0, 0, 1), 3, 0),
    ('C7sus2', (6, 1, 0, 0, 0), 0, 3),
    ('C7sus4', (5, 1, 0, 0, 0), 0, 3),
    ('CMaj7sus2', (6, 2, 0, 0, 1), 0, 3),
    ('CMaj7sus2', (6, 2, 0, 0, 1), 1, 0),
    ('CMaj7sus2', (6, 2, 0, 0, 1), 2, 0),
    ('CMaj7sus2', (6, 2, 0, 0, 1), 3, 0),
    ('CMaj7sus4', (5, 2, 0, 0, 1), 0, 3),
    ('C7', (2, 1, 0, 0, 1), 0, 3),
    ('C7', (2, 1, 0, 0, 1), 1, 3),
    ('C7', (2, 1, 0, 0, 1), 2, 3),
    ('CMaj7', (2, 2, 0, 0, 1), 0, 5),
    ('CMaj7', (2, 2, 0, 0, 1), 1, 3),
    ('CMaj7', (2, 2, 0, 0, 1), 2, 3),
    ('CMaj9', (0, 4, 0, 0, 1), 0, 3),
    ('CMaj9', (0, 4, 0, 0, 0), 0, 3),
    ('CMaj9b5', (0, 4, 1, 0, 1), 0, 1),
    ('CMaj7#11', (0, 2, 8, 0, 1), 0, 0),
    ('CMaj7 13', (0, 2, 10, 0, 1), 0, 2),
    ('CMaj7 13', (0, 2, 10, 0, 0), 0, 2),
    ('C6 9', (0, 0, 3, 5, 1), 0, 3),
    ('C6 9', (0, 0, 3, 5, 1), 3, 0),
    ('C9', (0, 3, 0, 0, 1), 0, 4),
    ('C9', (0, 3, 0, 0, 1), 1, 0),
    ('C9', (0, 3, 0, 0, 1), 2, 0),
    ('C9', (0, 3, 0, 0, 1), 3, 0),
    ('C9', (0, 3, 0, 0, 1), 4, 0),
    ('C9sus4', (5, 3, 0, 0, 1), 0, 3),
    ('C9', (0, 3, 0, 0, 0), 0, 4),
    ('C9sus4', (5, 3, 0, 0, 0), 0, 3),
    ('C7 13', (0, 1, 10, 0, 1), 0, 2),
    ('C7 13', (0, 1, 10, 0, 0), 0, 2),
    ('C7b9', (0, 1, 4, 0, 1), 0, 3),
    ('C7b9', (0, 1, 4, 0, 0), 0, 3),
    ('C7#9', (0, 1, 6, 0, 1), 0, 3),
    ('C7#9', (0, 1, 6, 0, 0), 0, 3),
    ('C7#11', (0, 1, 8, 0, 1), 0, 0),
    ('C7b13', (0, 1, 9, 0, 1), 0, 0),
    ('C7b5b9', (0, 1, 1, 4, 1), 0, 2),
    ('C7b5#9', (0, 1, 1, 6, 1), 0, 3),
    ('C7b5 13', (0, 1, 1, 10, 1), 0, 0),
    ('C7#5b9', (0, 1, 2, 4, 1), 0, 2),
    ('C7#5#9', (0, 1, 2, 6, 1), 0, 1),
    ('C9b5', (0, 3, 1, 0, 1), 0, 2),
    ('C9#5', (0, 3, 2, 0, 1), 0, 2),
    ('Cm9', (1, 3, 0, 0, 1), 0, 4),
    ('Cm9', (1, 3, 0, 0, 1), 1, 0),
    ('Cm9', (1, 3, 0, 0, 1), 3, 0),
    ('Cm9', (1, 3, 0, 0, 1), 4, 0),
    ('Cm9', (1, 3, 0, 0, 0), 0, 3),
    ('Cm7 11', (1, 1, 7, 0, 1), 0, 2),
    ('Cm7 11', (1, 1, 7, 0, 1), 3, 0),
    ('Cm7 11', (1, 1, 7, 0, 0), 0, 2),
    ('Cm7 13', (1, 1, 10, 0, 1), 0, 2),
    ('Cm7 13', (1, 1, 10, 0, 0), 0, 2),
    ('CmMaj9', (1, 4, 0, 0, 1), 0, 1),
    ('CmMaj9', (1, 4, 0, 0, 0), 0, 1),
    ('Cm6 9', (1, 0, 3, 5, 1), 0, 0),
    ('Cm6 9', (1, 0, 3, 5, 0), 0, 3),
    ('CMaj9#11', (0, 4, 8, 0, 1), 0, 0),
    ('CMaj13', (0, 7, 0, 0, 1), 0, 2),
    ('CMaj13', (0, 7, 0, 0, 0), 0, 2),
    ('C13', (0, 6, 0, 0, 1), 0, 3),
    ('C13', (0, 6, 0, 0, 0), 0, 3),
    ('C13b9', (0, 6, 4, 0, 1), 0, 0),
    ('C13b9', (0, 6, 4, 0, 0), 0, 2),
    ('C13#9', (0, 6, 6, 0, 1), 0, 0),
    ('C13#9', (0, 6, 6, 0, 0), 0, 0),
    ('C7#11 13', (0, 1, 8, 10, 1), 0, 0),
    ('C7#9b13', (0, 1, 6, 9, 1), 0, 0),
    ('C7b9b13', (0, 1, 4, 9, 1), 0, 0),
    ('C9#11', (0, 3, 8, 0, 1), 0, 0),
    ('C9b13', (0, 3, 9, 0, 1), 0, 0),
    ('C7b9#11', (0, 1, 4, 8, 1), 0, 0),
    ('C7#9#11', (0, 1, 6, 8, 1), 0, 0),
    ('Cm11', (1, 5, 0, 0, 1), 0, 2),
    ('Cm11', (1, 5, 0, 0, 0), 0, 2),
    ('Cm13', (1, 6, 0, 0, 1), 0, 2),
    ('Cm13', (1, 6, 0, 0, 0), 0, 2),
    ('C13sus4', (5, 6, 0, 0, 1), 0, 0),
]

# Hand-picked shapes: frets from string 6 to string 1 and the root string.
def _s(text):
    frets, root = text.split('/')
    return ([X if f == 'x' else int(f) for f in frets.split()], int(root))

HAND_SHAPES = {
    ((0, 0, 0, 0, 1), 0): ['x x 0 -1 -2 -2 /4', 'x 0 2 2 2 0 /5', '0 2 2 1 0 0 /6', 'x 0 -1 -3 -2 -3 /5',
                           '0 -1 -3 -3 -3 x /6'],
    ((0, 0, 0, 0, 1), 1): ['x x 1 -1 0 -1 /2', 'x 2 0 0 0 x /3', '2 x 0 2 3 x /4'],
    ((0, 0, 0, 0, 1), 2): ['x x 0 0 0 -2 /3', 'x x 0 0 0 3 /3', 'x 0 0 -1 -2 -2 /4', '0 0 2 2 2 0 /5'],
    ((0, 1, 0, 0, 1), 0): ['x x 0 2 1 2 /4', 'x 0 2 0 2 0 /5', 'x 0 2 2 2 3 /5', '0 2 0 1 0 0 /6',
                           '0 2 0 1 3 0 /6', '0 x 0 1 0 x /6'],
    ((0, 1, 0, 0, 1), 2): ['x x 0 0 0 1 /3', 'x 0 0 2 1 2 /4', '0 0 2 0 2 0 /5'],
    ((0, 1, 0, 0, 1), 1): ['x x 1 2 0 2 /2', 'x 2 3 0 3 x /3', '2 x 0 2 1 x /4'],
    ((0, 1, 0, 0, 1), 3): ['x x 0 1 0 0 /1', 'x 0 1 -1 0 x /2', '1 x 0 0 0 x /3'],
    ((0, 3, 0, 0, 1), 0): ['x x 0 -1 1 0 /4', 'x 0 -1 0 0 0 /5', '0 2 0 1 0 2 /6', '0 -1 0 -1 0 x /6'],
    ((0, 6, 0, 0, 1), 0): ['x 0 -1 0 0 2 /5', '0 x 0 -1 -3 -3 /6', '0 x 0 1 2 2 /6'],
}


def build_intervals(triad, seventh, e1, e2, fifth):
    v = []
    v += {0: [4], 4: [4], 1: [3], 3: [3], 5: [5], 6: [2]}.get(triad, [])
    if fifth and e1 not in (1, 2) and e2 not in (1, 2):
        v.append(6 if triad == 3 else 8 if triad == 4 else 7)
    v += {1: [9 if triad == 3 else 10], 2: [11], 3: [10, 2], 4: [11, 2], 5: [10, 2, 5], 6: [10, 2, 9],
          7: [11, 2, 9], 8: [2]}.get(seventh, [])
    for e in (e1, e2):
        remove, add = {1: (7, 6), 2: (7, 8), 3: (None, 9), 4: (2, 1), 5: (None, 2), 6: (2, 3), 7: (None, 5),
                       8: (5, 6), 9: (9, 8), 10: (None, 9)}.get(e, (None, None))
        if remove is not None:
            v = [x for x in v if x != remove]
        if add is not None:
            v.append(add)
    return sorted(v)


def invert(intervals, n):
    v, offset = list(intervals), 0
    for _ in range(n):
        a = v[0]
        v = [x - a for x in v[1:]] + [12 - a]
        offset += a
    return v, offset


def pitch(frets, s):  # frets indexed by string number
    return OPEN_OFFSET[s] + frets[s]


def tones_of(frets, root):
    return {(pitch(frets, s) - pitch(frets, root)) % 12 for s in range(1, 7) if frets[s] is not None}


def candidates(tones, bass_pc, root_position, optional):
    """Every playable movable shape that sounds only `tones` (pitch classes
    above the root), has `bass_pc` in its bass and holds all tones but at most
    the `optional` ones."""
    found = []
    for root in range(6, 0, -1):
        choices = {}
        for s in range(1, 7):
            if s == root:
                choices[s] = [0]
                continue
            opts = [X]
            for f in range(-4, 5):
                if (OPEN_OFFSET[s] + f - OPEN_OFFSET[root]) % 12 in tones:
                    opts.append(f)
            choices[s] = opts
        strings = list(range(6, 0, -1))
        for combo in itertools.product(*(choices[s] for s in strings)):
            frets = {s: f for s, f in zip(strings, combo)}
            played = [s for s in strings if frets[s] is not None]
            if len(played) < 3:
                continue
            bass = played[0]
            if root_position and bass != root:
                continue
            if not root_position and bass <= root:
                continue
            if (pitch(frets, bass) - pitch(frets, root)) % 12 != bass_pc:
                continue
            fs = [frets[s] for s in played]
            low, high = min(fs), max(fs)
            if high - low > 4:
                continue
            # Muted strings inside the played range.
            top = played[-1]
            inner = sum(1 for s in range(top, bass + 1) if frets[s] is None)
            if inner > 1:
                continue
            at_low = [s for s in played if frets[s] == low]
            fingers = 1 + sum(1 for s in played if frets[s] > low)
            if len(at_low) > 1:
                # A barre covers the strings between its ends: none of them
                # may be muted.
                if any(frets[s] is None for s in range(min(at_low), max(at_low) + 1)):
                    fingers = len(at_low) + sum(1 for s in played if frets[s] > low)
            if fingers > 4:
                continue
            # Pitches must rise from the bass (no string below the bass pitch).
            if any(pitch(frets, s) <= pitch(frets, bass) for s in played[1:]):
                continue
            heard = tones_of(frets, root)
            if not (tones - optional) <= heard:
                continue
            if len(heard) < 3:
                continue
            score = (10 * len(heard) + 2 * min(len(played), 5) - 3 * (high - low) - 5 * inner
                     - 2 * max(0, fingers - 3) - (1 if low < -3 else 0))
            found.append((score, root, bass, tuple(frets[s] for s in strings)))
    return found


def choose(found, count):
    found.sort(key=lambda c: (-c[0], -c[2], tuple(-99 if f is None else f for f in c[3])))
    picked, used_bass = [], set()
    for pass_ in (0, 1):
        for c in found:
            if len(picked) == count:
                return picked
            if c in picked:
                continue
            if pass_ == 0 and c[2] in used_bass:
                continue
            picked.append(c)
            used_bass.add(c[2])
    return picked


def shapes_for(codes, inversion, count):
    base = build_intervals(*codes)
    offset = invert(base, inversion)[1] if inversion else 0
    tones = {0} | {x % 12 for x in base}
    optional = set()
    if 7 in tones and len(tones) >= 4:
        optional.add(7)
    for extra in ([], [2], [5], [9]):
        found = candidates(tones, offset % 12, inversion == 0, optional | set(extra))
        if len(found) >= count:
            return [(c[1], c[3]) for c in choose(found, count)]
    sys.exit('no shapes for %s inversion %d' % (codes, inversion))


def cell(f):
    return 'X' if f is None else str(f)


def main():
    root_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_path = os.path.join(root_dir, 'modules', 'guitar', 'chords', 'chord_shape_library3_rows.cpp')
    row_lines, shape_lines = [], []
    for name, codes, inversion, count in ROWS:
        label = name + (' inversion %d' % inversion if inversion else '')
        row_lines.append('    {%s, %d, %d}, // %s' % (', '.join(map(str, codes)), inversion, count, label))
        hand = HAND_SHAPES.get((codes, inversion))
        if hand is not None:
            assert len(hand) == count, (codes, inversion)
            shapes = [(root, tuple(frets)) for frets, root in map(_s, hand)]
        elif count:
            shapes = shapes_for(codes, inversion, count)
        else:
            shapes = []
        for i, (root, frets) in enumerate(shapes):
            shape_lines.append('    {-1, {%s}, %d},%s' % (', '.join(cell(f) for f in frets), root,
                                                         ' // ' + label if i == 0 else ''))
    text = ['// Generated by tools/make_chord_shapes.py and reviewed by hand; edit the',
            '// generator (or its hand-picked shapes) and run it again rather than editing',
            '// this file. Shapes: frets from string 6 to string 1, then the root string.',
            '#include "modules/guitar/chords/chord_shape_library.h"',
            '',
            'namespace {',
            'const int X = ChordFingering::MUTED;',
            '} // namespace',
            '',
            'const ChordShapeLibrary::Row kLibrary3Rows[] = {']
    text += row_lines
    text += ['};', 'const int kLibrary3RowCount = sizeof kLibrary3Rows / sizeof kLibrary3Rows[0];', '',
             'const ChordShapeLibrary::Shape kLibrary3Shapes[] = {']
    text += shape_lines
    text += ['};', 'const int kLibrary3ShapeCount = sizeof kLibrary3Shapes / sizeof kLibrary3Shapes[0];', '']
    with open(out_path, 'w') as f:
        f.write('\n'.join(text))
    print('%d rows, %d shapes -> %s' % (len(row_lines), len(shape_lines), out_path))


if __name__ == '__main__':
    main()
