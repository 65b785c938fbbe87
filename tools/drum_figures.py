#!/usr/bin/python3
"""Figures of the drums as shipped (their room, Width and Variation), played
through the plug-in library by kvf_strike_sweeps (its events mode), both
channels measured:

  spread   40 strikes of a key at velocity 127, each from rest (the noise
           and the strikes' chance draw on): the spread (most less least,
           dB) of their level (the energy of both channels over the first
           100 ms) and of their peak (either channel, the same 100 ms), at
           every third key from C1 to C8;
  contact  8 strikes at velocity 127: the median over strikes and channels
           of the spectral centroid of the first 10 ms over that of
           100-300 ms (a stick's contact is brighter than the ring).

  drum_figures.py BUILD_DIR spread|contact [SOUND...]

SOUND may also be the Wood Block or the Stamping Tube, struck as the drums
are.

BUILD_DIR holds tools/kvf_strike_sweeps, "Zelphar 2 Shared.so" and the
install root. The engine's noise is seeded from the clock: each run is
another random state.
"""
import sys

import numpy as np

from bar_figures import RATE, render

DRUMS = ['Timpani', 'Tom', 'Frame Drum', 'Electronic Tom']
KEYS = range(24, 109, 3)
STRIKE = 100  # frames after the play's start


def strikes(build, sound, key, times, seconds):
    """The strikes (times x frames x 2), from the strike on."""
    x = render(build, sound, [(STRIKE, 0x90, key, 127)], seconds, False, times)
    return x.reshape(times, -1, 2)[:, STRIKE:]


def spread(build, sound):
    for key in KEYS:
        x = strikes(build, sound, key, 40, 0.15)[:, :RATE // 10]
        level = 10 * np.log10(np.sum(x ** 2, axis=(1, 2)))
        peak = 20 * np.log10(np.max(np.abs(x), axis=(1, 2)))
        print('%-15s key %3d: level spread %4.1f dB, peak spread %4.1f dB' % (sound, key, np.ptp(level), np.ptp(peak)))


def centroid(y):
    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2
    return (np.fft.rfftfreq(len(y), 1 / RATE) * p).sum() / p.sum()


def contact(build, sound):
    for key in KEYS:
        x = strikes(build, sound, key, 8, 0.32)
        r = [centroid(y[:RATE // 100, c]) / centroid(y[RATE // 10:3 * RATE // 10, c]) for y in x for c in (0, 1)]
        print('%-15s key %3d: contact ratio %.2f (%.2f to %.2f)' % (sound, key, np.median(r), min(r), max(r)))


if __name__ == '__main__':
    if len(sys.argv) < 3 or sys.argv[2] not in ('spread', 'contact'):
        sys.exit(__doc__)
    for drum in sys.argv[3:] or DRUMS:
        {'spread': spread, 'contact': contact}[sys.argv[2]](sys.argv[1], drum)
