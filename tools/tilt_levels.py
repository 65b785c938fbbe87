#!/usr/bin/python3
"""Measures how far the resonator's lean takes a note's loudness through the
built plug-in and prints the rows LEAN_LEVEL of product/zelphar_2_params.lua,
corrected.

For each modal body and Modes (the kettle once), at each lean of the
resonator from -2 to 1.5 in steps of 0.5 (the Tilt that gives it), the keys
KEYS are struck at velocity 100, each alone (let go after 150 ms with the
least Damping), and each key's loudness (the RMS of its first 100 ms, the
mid of both channels) is set against the same key's at Tilt 0 (the body's
own lean, whose row stays 0: Tilt 0 sounds as it always did). The straight
line over the keys' octaves from middle C that lies nearest the differences
at the farthest of them fits them: its value at middle C is taken from the
row's level, its slope from its perOctave.
The default sound plays otherwise, with Room 0.

The rows act linearly (a gain after the resonator, and the strike's
strength), so one run corrects them; run it again after any change of the
bodies, the strike or the lean, and paste its rows over the old ones.

Run:  bash scripts/build.sh release zelphar2_shared kvf_render
      /usr/bin/python3 tools/tilt_levels.py
"""
import os
import re
import sys
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calibrate_levels  # noqa: E402  (render_midi)

RATE = 44100
KEYS = (36, 48, 60, 72, 84, 96)
SPACING = 0.5   # s between the keys' strikes
RELEASE = 0.15  # s each key is held
LEANS = np.round(np.arange(-2, 1.5001, 0.5), 3)   # the parameter set's LEAN_LOW to LEAN_HIGH
BODY_TILT = (-0.5, 0, 0, -0.5, -1.5, -0.5)   # the parameter set's own leans of bodies 1..6
MODES = (1, 2, 3, 4)
KETTLE = 'kettle'
MEASURE_VOLUME = -40.0
RUNS = 3             # renders averaged (dB) per lean, each another draw of the strike's noise
HEADER = 'Zelphar 2 state 5'


def tilt_of(lean, own):
    """The Tilt that makes the resonator lean `lean` on a body whose own lean is `own`."""
    if lean >= own:
        return (lean - own) * 2 / (LEANS[-1] - own)
    return (lean - own) * 2 / (own - LEANS[0])


def levels(job):
    values = dict(job, volume=MEASURE_VOLUME, damping=0.001, room=0)
    return np.mean([one_render(values, run) for run in range(RUNS)], axis=0)


def one_render(values, run):
    time.sleep(run * 1.1)  # another second, another draw of the noise
    text = HEADER + '\n' + ''.join('%s=%r\n' % kv for kv in values.items())
    events = []
    for k, key in enumerate(KEYS):
        events += [(k * SPACING, [0x90, key, 100]), (k * SPACING + RELEASE, [0x80, key, 0])]
    left, right = calibrate_levels.render_midi(events, SPACING * len(KEYS), calibrate_levels.SETTLE, state=text)
    mid = 0.5 * (left + right)
    out = []
    for k in range(len(KEYS)):
        start = int(round(k * SPACING * RATE))
        out.append(10 * np.log10(np.mean(mid[start:start + RATE // 10] ** 2) + 1e-300))
    return np.array(out)


def cases():
    """(row name, body values, own lean) of every row."""
    rows = []
    for body in range(1, 7):
        for modes in MODES:
            rows.append(((body, modes), {'body': body, 'modes': modes}, BODY_TILT[body - 1]))
    rows.append((KETTLE, {'body': 4, 'kettle': 2}, BODY_TILT[3]))
    return rows


def current_rows(text):
    """The rows LEAN_LEVEL holds now, by row name."""
    rows, body, name, level = {}, None, None, None
    block = text[text.index('local LEAN_LEVEL = {'):]
    block = block[:block.index('\n}\n')]
    for line in block.split('\n'):
        m = re.match(r'\s*\[(\d)\] = \{$', line)
        if m:
            body = int(m.group(1))
        m = re.search(r'-- modes (\d)', line)
        if m:
            name = (body, int(m.group(1)))
        if re.match(r'\s*kettle = \{', line):
            name = KETTLE
        m = re.search(r'(level|perOctave) = \{([^}]*)\}', line)
        if m:
            numbers = np.array([float(v) for v in m.group(2).split(',')])
            if m.group(1) == 'level':
                level = numbers
            else:
                rows[name] = [level, numbers]
    return rows


def minimax_line(x, y):
    """Slope and value at 0 of the line whose largest distance from the
    points is least (slopes searched to 0.01 dB per octave)."""
    best = None
    for slope in np.arange(-15, 15.0001, 0.01):
        r = y - slope * x
        worst = (r.max() - r.min()) / 2
        if best is None or worst < best[0]:
            best = (worst, slope, (r.max() + r.min()) / 2)
    return best[1], best[2]


def row_text(values):
    return '{ ' + ', '.join('%.1f' % (round(v, 1) + 0.0) for v in values) + ' }'


def main():
    with open(calibrate_levels.PARAMS) as f:
        old = current_rows(f.read())
    octaves = (np.array(KEYS) - 60) / 12.0
    jobs, index = [], []
    for name, values, own in cases():
        for lean in LEANS:
            jobs.append(dict(values, tilt=round(tilt_of(lean, own), 6)))
            index.append((name, lean))
    with Pool(5) as pool:
        measured = pool.map(levels, jobs)
    found = {}
    for (name, lean), level in zip(index, measured):
        found[(name, lean)] = level
    new = {}
    for name, _, own in cases():
        level, per_octave = old.get(name, [np.zeros(len(LEANS)), np.zeros(len(LEANS))])
        level, per_octave = level.copy(), per_octave.copy()
        for i, lean in enumerate(LEANS):
            if lean == own:
                # Tilt 0: the body's own lean, as it always sounded.
                level[i] = per_octave[i] = 0
                continue
            d = found[(name, lean)] - found[(name, own)]
            slope, at_c4 = minimax_line(octaves, d)
            level[i] -= at_c4
            per_octave[i] -= slope
            worst = np.max(np.abs(d - (at_c4 + slope * octaves)))
            print('%-10s lean %+.1f: %s dB by key, line off by %.1f dB at most' % (
                name, lean, ' '.join('%+.1f' % v for v in d), worst), file=sys.stderr)
        new[name] = (level, per_octave)
    for body in range(1, 7):
        print('  [%d] = {' % body)
        for modes in MODES:
            level, per_octave = new[(body, modes)]
            print('    [%d] = { -- modes %d\n      level = %s,\n      perOctave = %s },' % (
                modes, modes, row_text(level), row_text(per_octave)))
        print('  },')
    level, per_octave = new[KETTLE]
    print('  kettle = {\n    level = %s,\n    perOctave = %s },' % (row_text(level), row_text(per_octave)))


if __name__ == '__main__':
    main()
