#!/usr/bin/python3
"""Measures the instrument's level trims through the built plug-in and prints
the rows MODAL_TRIM and TUBE_LEVEL of product/zelphar_2_params.lua, corrected.

Each body should bring middle C at velocity 100 to LOUDNESS (the RMS of its
first 100 ms at the default Volume), unless a chord of four notes (root,
third, fifth, octave) at full velocity on C2, C4 or C6 would then peak above
HEADROOM before the output's clipper: then the body sits lower by what it
lacks. The tubes are measured at every Tone of their rows (a tube's level and
its rise with the key follow Tone), and their strength's key tracking is
corrected by the slope of their level from C2 to C6.

A tube may also lean: where its loudest chord is at one end of the keyboard
and the other end has room, its key tracking tilts by up to MAX_TILT dB per
octave (about middle C, whose level stays) so that both ends keep the same
headroom, and the tube can sit nearer LOUDNESS.

The trims act linearly, so one run corrects them; run it again after any
change of the strike or the bodies and paste its rows over the old ones.
Levels are taken at Volume -40 dB (far below the clipper) and stated at the
default Volume, from notes struck SETTLE after the state is loaded (the
gains glide to their values over the first 10 ms); each figure is the mean of RUNS renders, the engine's noise
being seeded from the clock.

Run:  bash scripts/build.sh release zelphar2_shared kvf_render
      /usr/bin/python3 tools/calibrate_levels.py
"""
import os
import re
import subprocess
import sys
import tempfile
import time
from multiprocessing import Pool

import mido
import numpy as np
from scipy.io import wavfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
BUILD = os.path.join(ROOT, 'build', 'release')
PARAMS = os.path.join(ROOT, 'product', 'zelphar_2_params.lua')
RATE = 44100
LOUDNESS = -23.3     # dBFS, middle C at velocity 100, first 100 ms
HEADROOM = -4.5      # dBFS, the loudest full-velocity chord, before the clipper
DEFAULT_VOLUME = -6.0
MEASURE_VOLUME = -40.0
RUNS = 4
SETTLE = 0.2         # s before the first note: the trims' and the volume's glides
MODAL_BODIES = range(1, 7)
TUBES = (7, 8)
TONES = np.round(np.arange(-3, 1.0001, 0.5), 3)
SLOPE_KEYS = (36, 48, 60, 72, 84)
CHORD_ROOTS = (36, 60, 84)
MAX_TILT = 1.5       # dB per octave


def render_midi(events, seconds, settle, state=None, program=None, install_root=None):
    """Both channels of the plug-in playing events ((seconds, MIDI bytes))
    from `settle` seconds into a render of settle + seconds, the part before
    cut off: the state text given loaded first, a program change at the
    start when a program is given, the scripts of the install root given
    (the build's own when none)."""
    with tempfile.TemporaryDirectory() as folder:
        track = mido.MidiTrack()
        track.append(mido.MetaMessage('set_tempo', tempo=500000))  # 1 s = 1920 ticks
        if program is not None:
            track.append(mido.Message('program_change', program=program, time=0))
        now = 0
        for at, message in sorted(events):
            tick = int(round((settle + at) * 1920))
            track.append(mido.Message.from_bytes(message, time=tick - now))
            now = tick
        track.append(mido.MetaMessage('end_of_track', time=max(0, int((settle + seconds) * 1920) - now)))
        midi = mido.MidiFile(type=0, ticks_per_beat=960)
        midi.tracks.append(track)
        midi.save(os.path.join(folder, 'a.mid'))
        extra = []
        if state is not None:
            with open(os.path.join(folder, 'state.txt'), 'w') as f:
                f.write(state)
            extra = ['--load-chunk', os.path.join(folder, 'state.txt')]
        subprocess.run([os.path.join(BUILD, 'tools', 'kvf_render'), os.path.join(BUILD, 'Zelphar 2 Shared.so'),
                        os.path.join(folder, 'a.mid'), os.path.join(folder, 'a.wav'), '--tail', '0'] + extra,
                       check=True, capture_output=True,
                       env=dict(os.environ, PROGRAMFILES=install_root or os.path.join(BUILD, 'install_root')))
        _, x = wavfile.read(os.path.join(folder, 'a.wav'))
    x = x[int(round(settle * 1920)) * RATE // 1920:].astype(np.float64)
    return x[:, 0], x[:, 1]


def render(events, values, seconds):
    state = dict(values, volume=MEASURE_VOLUME)
    text = 'Zelphar 2 state 2\n' + ''.join('%s=%r\n' % kv for kv in state.items())
    left, _ = render_midi(events, seconds, SETTLE, state=text)
    return left * 10 ** ((DEFAULT_VOLUME - MEASURE_VOLUME) / 20)


def decibels(x):
    return 20 * np.log10(max(x, 1e-30))


def loudness(values, key=60):
    x = render([(0, [0x90, key, 100]), (0.5, [0x80, key, 0])], values, 0.2)
    return decibels(np.sqrt(np.mean(x[:RATE // 10] ** 2)))


def chord_peak(values, root):
    events = []
    for step in (0, 4, 7, 12):
        events += [(0, [0x90, root + step, 127]), (0.5, [0x80, root + step, 0])]
    return decibels(np.max(np.abs(render(events, values, 0.4))))


def measure(job):
    kind, values, key, run = job
    time.sleep(run * 1.1)  # another second, another noise
    return loudness(values, key) if kind == 'loud' else chord_peak(values, key)


def current_rows(text):
    modal = [float(v) for v in re.search(r'local MODAL_TRIM = \{([^}]*)\}', text).group(1).split(',')]
    tubes = {}
    levels = text[text.index('local TUBE_LEVEL = {'):]
    for body, name in ((7, 'CLOSED_TUBE'), (8, 'OPEN_TUBE')):
        block = re.search(r'\[' + name + r'\] = \{(.*?)\n  \},', levels, re.S).group(1)
        rows = {}
        for field in ('trim', 'perOctave'):
            numbers = re.search(field + r' = \{([^}]*)\}', block).group(1)
            rows[field] = np.array([float(v) for v in numbers.split(',')])
        tubes[body] = rows
    return modal, tubes


def lua_row(name, values, digits, indent):
    text = ', '.join('%.*f' % (digits, v) for v in values)
    return '%s%s = { %s },' % (indent, name, text)


def main():
    modal, tubes = current_rows(open(PARAMS).read())
    jobs = []
    for run in range(RUNS):
        for body in MODAL_BODIES:
            jobs.append(('loud', {'body': body}, 60, run))
            jobs += [('chord', {'body': body}, root, run) for root in CHORD_ROOTS]
        for body in TUBES:
            for tone in TONES:
                values = {'body': body, 'tone': float(tone)}
                jobs += [('loud', values, key, run) for key in SLOPE_KEYS]
                jobs += [('chord', values, root, run) for root in CHORD_ROOTS]
    with Pool(max(1, (os.cpu_count() or 2) // 2)) as pool:
        results = np.array(pool.map(measure, jobs)).reshape(RUNS, -1).mean(axis=0)
    it = iter(results)
    new_modal = []
    for body in MODAL_BODIES:
        level, peak = next(it), max(next(it) for _ in CHORD_ROOTS)
        new_modal.append(modal[body - 1] + min(LOUDNESS - level, HEADROOM - peak))
        print('-- body %d: loudness %.1f dBFS, loudest chord %.1f dBFS' % (body, level, peak),
              file=sys.stderr)
    print(lua_row('local MODAL_TRIM', new_modal, 1, ''))
    for body in TUBES:
        trims, per_octave = [], []
        for i, tone in enumerate(TONES):
            levels = np.array([next(it) for _ in SLOPE_KEYS])
            low, middle, high = (next(it) for _ in CHORD_ROOTS)
            slope = np.polyfit([(k - 60) / 12 for k in SLOPE_KEYS], levels, 1)[0]
            # The change of level per octave that evens the two ends' chords
            # (their roots lie 2 octaves below and above middle C), within
            # MAX_TILT of a level flat from C2 to C6.
            change = np.clip((low - high) / 4, -MAX_TILT - slope, MAX_TILT - slope)
            peak = max(low - 2 * change, middle, high + 2 * change)
            level = levels[SLOPE_KEYS.index(60)]
            trims.append(tubes[body]['trim'][i] + min(LOUDNESS - level, HEADROOM - peak))
            per_octave.append(tubes[body]['perOctave'][i] + change / (20 * np.log10(2)))
            print('-- body %d, Tone %+.2f: loudness %.1f dBFS, %.2f dB per octave, chords %.1f %.1f %.1f dBFS'
                  % (body, tone, level, slope, low, middle, high), file=sys.stderr)
        print('  [%s] = {' % ('CLOSED_TUBE' if body == 7 else 'OPEN_TUBE'))
        print(lua_row('trim', trims, 1, '    '))
        print(lua_row('perOctave', per_octave, 3, '    '))
        print('  },')


if __name__ == '__main__':
    main()
