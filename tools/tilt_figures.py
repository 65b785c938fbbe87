#!/usr/bin/python3
"""How far Tilt moves a note's loudness, through the built plug-in.

Each factory sound plays dry (Room 0, Variation 0, Damping at its least),
its keys struck one at a time, each let go after 100 ms and every voice
then stopped (all sound off), and each key's loudness is the energy of its
first 100 ms (the mid of both channels), set against the same key's at the
sound's own Tilt. Printed:

  sounds   the factory sounds at Tilt -2, -1, 0, +1 and +2 at the lowest
           key of their range, its middle and its highest, velocity 100;
  strikes  the default sound at C2, C4, C6 and C7 with one of Stiffness,
           Position, Tone (five points each), Modes and Kettle (every
           value) moved, velocity 100;
  worst    over every key of each sound's range (minor thirds) at
           velocities 40 and 127, the largest distance from the sound's own
           Tilt and where it lies;
  own      each sound's level at its own Tilt (dB);
  version4 states saved in state version 4 with a Tilt, at C4 and C7,
           against the level that state had (given in dB by LEVELS_V4, as
           the library of state version 4 played them).

Run:  bash scripts/build.sh release zelphar2_shared kvf_render
      /usr/bin/python3 tools/tilt_figures.py [sounds|strikes|worst|version4 ...]
"""
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calibrate_levels  # noqa: E402  (render_midi)

RATE = 44100
TILTS = (-2, -1, 0, 1, 2)
SPACING = 0.3   # s between strikes
WINDOW = 0.1    # s of each note measured
HEADER = 'Zelphar 2 state 5'
# The keys each factory sound plays (MIDI): the real instrument's range
# where it has one (the guide's table), else C2 to C7; the piano's for the
# Struck String and up to C8 for the Electronic Tom.
RANGES = {
    'Glockenspiel': (79, 108), 'Marimba': (36, 96), 'Vibraphone': (53, 89), 'Xylophone': (65, 108),
    'Thumb Piano': (60, 88), 'Steel Pan': (60, 88), 'Tubular Bell': (60, 77), 'Gong': (36, 96),
    'Bell Plate': (36, 96), 'Timpani': (38, 60), 'Tom': (36, 96), 'Frame Drum': (30, 96),
    'Electronic Tom': (36, 108), 'Wood Block': (36, 96), 'Struck String': (21, 108), 'Stamping Tube': (36, 96),
}
STRIKE_KEYS = (36, 60, 84, 96)
STRIKES_ALL = [('stiffness', v) for v in (2, 20, 200, 2000, 5000)] + \
          [('position', v) for v in (0.03, 0.07, 0.15, 0.29, 0.5)] + \
          [('tone', v) for v in (-3, -2, -1, 0, 1)] + \
          [('modes', v) for v in (1, 2, 3, 4)] + [('kettle', v) for v in (1, 2)]
STRIKES = STRIKES_ALL if not os.environ.get('TILT_STRIKES') else [s for s in STRIKES_ALL if s[0] in os.environ['TILT_STRIKES'].split(',')]


def factory_sounds():
    """(name, values) of every factory sound, in program order."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'product')
    script = ("package.path = '%s/?.lua;' .. package.path\n"
              "for _, s in ipairs(require 'zelphar_2_sounds') do\n"
              "  local line = s.name\n"
              "  for k, v in pairs(s.values) do line = line .. '\\t' .. k .. '=' .. string.format('%%.17g', v) end\n"
              "  print(line)\nend\n") % root
    out = subprocess.run(['lua5.1', '-e', script], check=True, capture_output=True, text=True).stdout
    sounds = []
    for line in out.strip().split('\n'):
        fields = line.split('\t')
        sounds.append((fields[0], dict(f.split('=') for f in fields[1:])))
    return sounds


def keys_of(name):
    low, high = RANGES[name]
    keys = list(range(low, high + 1, 3))
    if keys[-1] != high:
        keys.append(high)
    return keys


# The engine seeds its noise from the clock's second: every render here is
# made at one held second (a time() of our own, preloaded), so that the
# renders of one case at different Tilts draw the same noise and differ by
# the Tilt alone. RUNS such seconds are averaged (dB).
HELD_TIME_SOURCE = """
#include <stdlib.h>
#include <time.h>
time_t time(time_t* t) {
  const char* s = getenv("KVF_HELD_SECOND");
  time_t now = s ? (time_t)atoll(s) : 1700000000;
  if (t) *t = now;
  return now;
}
"""
RUNS = 3
_held = None


def held_time_library():
    global _held
    if _held is None:
        folder = tempfile.mkdtemp()
        source = os.path.join(folder, 'held_time.c')
        with open(source, 'w') as f:
            f.write(HELD_TIME_SOURCE)
        _held = os.path.join(folder, 'held_time.so')
        subprocess.run(['cc', '-shared', '-fPIC', '-O2', '-o', _held, source], check=True)
    return _held


def levels(job):
    """dB of each strike's first 100 ms, the mean over RUNS held seconds:
    job = (values, [(key, velocity)], version)."""
    library = held_time_library()
    out = []
    for run in range(RUNS):
        os.environ['LD_PRELOAD'] = library
        os.environ['KVF_HELD_SECOND'] = str(1700000000 + 7 * run)
        out.append(one_render(job))
    return np.mean(out, axis=0)


def one_render(job):
    values, strikes, version = job
    text = 'Zelphar 2 state %d\n' % version + ''.join('%s=%s\n' % kv for kv in values.items())
    events = []
    for k, (key, velocity) in enumerate(strikes):
        # Let go, and every voice stopped (all sound off), once the window
        # is measured: a voice left ringing sleeps when it falls silent,
        # sooner at one Tilt than at another, and a sleeping voice draws no
        # noise, so every strike after it would draw other values than the
        # same strike at the sound's own Tilt.
        events += [(k * SPACING, [0x90, key, velocity]), (k * SPACING + WINDOW, [0x80, key, 0]),
                   (k * SPACING + WINDOW, [0xB0, 120, 0])]
    left, right = calibrate_levels.render_midi(events, SPACING * len(strikes), calibrate_levels.SETTLE, state=text)
    mid = 0.5 * (left + right)
    out = []
    for k in range(len(strikes)):
        start = int(round(k * SPACING * RATE))
        out.append(10 * np.log10(np.sum(mid[start:start + int(WINDOW * RATE)] ** 2) / (WINDOW * RATE) + 1e-300))
    return np.array(out)


def dry(values, **more):
    out = dict(values, room=0, variation=0, damping=0.001, volume=-30)
    out.update(more)
    return out


def sounds_table(pool, sounds):
    jobs, index = [], []
    for name, values in sounds:
        keys = keys_of(name)
        chosen = [keys[0], keys[len(keys) // 2], keys[-1]]
        own = float(values.get('tilt', 0))
        for tilt in (own,) + TILTS:
            jobs.append((dry(values, tilt=tilt), [(k, 100) for k in chosen], 5))
            index.append((name, tilt, chosen))
    found = pool.map(levels, jobs)
    print('Energy of the first 100 ms against the sound\'s own Tilt, dB (dry, velocity 100)')
    print('%-15s %-5s %7s %7s %7s %7s %7s' % (('sound', 'key') + tuple('%+d' % t for t in TILTS)))
    per = len(TILTS) + 1
    for s in range(len(sounds)):
        name, _, chosen = index[s * per]
        base = found[s * per]
        for k, key in enumerate(chosen):
            row = [found[s * per + 1 + t][k] - base[k] for t in range(len(TILTS))]
            print('%-15s %-5d %s' % (name if k == 0 else '', key, ' '.join('%+7.1f' % v for v in row)))


def own_table(pool, sounds):
    jobs, index = [], []
    for name, values in sounds:
        keys = keys_of(name)
        chosen = [keys[0], keys[len(keys) // 2], keys[-1]]
        jobs.append((dry(values), [(k, 100) for k in chosen], 5))
        index.append((name, chosen))
    found = pool.map(levels, jobs)
    print('Each sound at its own Tilt: dB of the first 100 ms (dry, Volume -30, velocity 100)')
    for (name, chosen), level in zip(index, found):
        print('%-15s %s' % (name, '  '.join('%d %7.2f' % (k, v) for k, v in zip(chosen, level))))


def strikes_table(pool, sounds):
    jobs, index = [], []
    for key, value in STRIKES:
        for tilt in TILTS:
            jobs.append((dry({}, tilt=tilt, **{key: value}), [(k, 100) for k in STRIKE_KEYS], 5))
            index.append((key, value, tilt))
    found = pool.map(levels, jobs)
    print('The default sound, one strike setting moved: dB against Tilt 0 at C2 / C4 / C6 / C7 (velocity 100)')
    per = len(TILTS)
    for s in range(len(STRIKES)):
        key, value, _ = index[s * per]
        base = found[s * per + TILTS.index(0)]
        cells = []
        for t, tilt in enumerate(TILTS):
            if tilt == 0:
                continue
            d = found[s * per + t] - base
            cells.append('%+d: %s' % (tilt, '/'.join('%+.1f' % v for v in d)))
        print('%-9s %-6g %s' % (key, value, '   '.join(cells)))


def worst_table(pool, sounds):
    jobs, index = [], []
    for name, values in sounds:
        strikes = [(k, v) for v in (40, 127) for k in keys_of(name)]
        own = float(values.get('tilt', 0))
        for tilt in (own,) + TILTS:
            jobs.append((dry(values, tilt=tilt), strikes, 5))
            index.append((name, tilt, strikes))
    found = pool.map(levels, jobs)
    print('Largest distance from the own Tilt over every key (minor thirds), velocities 40 and 127, dB')
    per = len(TILTS) + 1
    overall = 0
    for s in range(len(sounds)):
        name, _, strikes = index[s * per]
        base = found[s * per]
        cells = []
        for t, tilt in enumerate(TILTS):
            d = found[s * per + 1 + t] - base
            i = int(np.argmax(np.abs(d)))
            overall = max(overall, abs(d[i]))
            cells.append('%+d: %+5.1f (%d v%d)' % (tilt, d[i], strikes[i][0], strikes[i][1]))
        print('%-15s %s' % (name, '  '.join(cells)))
    print('largest: %.1f dB' % overall)


# States of version 4 (Tilt as the resonator's lean beside the body's) and
# their levels at C4 and C7 (dB, at Volume 0).
V4_STATES = [
    ('Harmonic +1', {'body': 1, 'tilt': 1}), ('Harmonic -1', {'body': 1, 'tilt': -1}),
    ('Beam +1', {'body': 2, 'tilt': 1}), ('Beam +2', {'body': 2, 'tilt': 2}),
    ('Stiff beam -2', {'body': 3, 'tilt': -2}), ('Kettle +1', {'body': 4, 'kettle': 2, 'tilt': 1}),
    ('Membrane -1', {'body': 4, 'tilt': -1}), ('Rect. membrane -1', {'body': 5, 'tilt': -1}),
    ('Rect. membrane +2', {'body': 5, 'tilt': 2}), ('Plate +1', {'body': 6, 'tilt': 1}),
    ('Plate -2', {'body': 6, 'tilt': -2}), ('Glockenspiel +2', 'Glockenspiel'), ('Marimba +2', 'Marimba'),
    ('Timpani +2', 'Timpani'), ('Tubular Bell +1', 'Tubular Bell'), ('Gong -1', 'Gong'),
]


def version4_table(pool, sounds):
    by_name = dict(sounds)
    jobs = []
    for label, values in V4_STATES:
        if isinstance(values, str):
            values = dict(by_name[values], tilt=float(label.split()[-1]))
        # Volume 0: room for the Volume an upgrade takes away.
        jobs.append((dry(values, noise_level=0, noise=-4, volume=0), [(60, 100), (96, 100)], 4))
    found = pool.map(levels, jobs)
    # A library whose Tilt took its level back by rows (LEAN_LEVEL) brought
    # a state of version 4 to its old level at middle C through its Volume,
    # and moved the other keys by the rows' perOctave on the strike's
    # strength: taken back out, what is left is the level the state had.
    with open(calibrate_levels.PARAMS) as f:
        text = f.read()
    rows = None
    if 'local LEAN_LEVEL = {' in text:
        import tilt_levels
        rows = tilt_levels.current_rows(text)
    print('States of version 4: dB at C4 and C7 (Volume 0, the noise off)%s' % (
        ', as the state played before its upgrade' if rows else ''))
    own_leans = (-0.5, 0, 0, -0.5, -1.5, -0.5)
    for (label, values), level in zip(V4_STATES, found):
        if isinstance(values, str):
            values = dict(by_name[values])
        level = level.copy()
        if rows:
            body = int(float(values.get('body', 1)))
            name = 'kettle' if body == 4 and int(float(values.get('kettle', 1))) == 2 else (
                body, int(float(values.get('modes', 2))))
            tilt = float(label.split()[-1])
            lean = min(1.5, max(-2, min(2, own_leans[body - 1] + tilt)))
            x = min(max((lean + 2) / 0.5, 0), 6.999)
            i = int(x)
            per_octave = rows[name][1][i] + (rows[name][1][i + 1] - rows[name][1][i]) * (x - i)
            level[1] -= 3 * per_octave
        print('%-18s C4 %7.2f  C7 %7.2f' % (label, level[0], level[1]))


def main():
    tables = sys.argv[1:] or ['sounds', 'strikes', 'worst', 'version4']
    sounds = factory_sounds()
    held_time_library()
    with Pool(3) as pool:
        for table in tables:
            {'sounds': sounds_table, 'strikes': strikes_table, 'worst': worst_table, 'own': own_table,
             'version4': version4_table}[table](pool, sounds)
            print()
            sys.stdout.flush()


if __name__ == '__main__':
    main()
