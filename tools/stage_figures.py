#!/usr/bin/python3
"""Measures the stage of the factory sounds through the built plug-in, as a
player gets them (each sound chosen by a MIDI program change: its room,
Width, Variation and tremolo as it has them), and prints:

- balance: each sound's left/right balance (10 log10 of the right channel's
  energy over the left's, dB, over the strike's first 1.5 s, its room
  included) at the lowest, the middle and the highest key of the real
  instrument's range (RANGES), velocity 100, STRIKES strikes a key (the
  strikes follow one another, so each draws another state of Variation and
  the noise): the median and the one farthest from 0; the same without the
  room ('dry'), the spread alone;
- motor: the factory Vibraphone without its room (the room's echoes of
  earlier swings would blur a partial's own), F3, C5 and F5 held 1.6 s at
  velocity 100: the swing (peak to peak, dB, at the tremolo's rate) of the
  fundamental and of the partial near four times it, each channel (the
  wider reported), over 0.2-1.4 s while within 40 dB of its loudest (nan:
  it dies before three turns of the motor); then the factory Vibraphone with
  its room but without Variation, the key let go at 1.0 s: the swing of the
  room's tail after the bar is damped (1.5-2.4 s), as the ratio of its
  level to the same render's with the motor stopped.

Run:  cmake --build build/release --target zelphar2_shared kvf_render
      /usr/bin/python3 tools/stage_figures.py
"""
import os
import re
import sys

import numpy as np

from calibrate_levels import render_midi

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
BUILD = os.path.join(ROOT, 'build', 'release')
# The scripts played: the build's own, or another install root's (to
# measure another version of the product's scripts with the same engine).
INSTALL_ROOT = os.environ.get('STAGE_INSTALL_ROOT') or os.path.join(BUILD, 'install_root')
RATE = 44100
SETTLE = 0.3
STRIKES = 6
SPACING = 1.5  # s between strikes

# The sounding range of each factory sound's instrument (MIDI keys, 60
# middle C), in program order, and where it is published; for a sound with no
# range of keys, the keys a set of it covers.
RANGES = [
    ('Glockenspiel', 79, 108),    # G5-C8: written G3-C6, sounding two octaves up
    ('Marimba', 36, 96),          # C2-C7, the five-octave concert marimba
    ('Vibraphone', 53, 89),       # F3-F6
    ('Xylophone', 65, 108),       # F4-C8: written F3-C7, sounding an octave up
    ('Thumb Piano', 60, 88),      # C4-E6, the 17-tine kalimba in C
    ('Steel Pan', 60, 88),        # C4-E6, the low tenor (lead) pan
    ('Tubular Bell', 60, 77),     # C4-F5
    ('Gong', None, None),
    ('Bell Plate', None, None),
    ('Timpani', 38, 60),          # D2-C4, a set of 32- to 20-inch drums
    ('Tom', None, None),
    ('Frame Drum', None, None),
    ('Electronic Tom', None, None),
    ('Wood Block', None, None),
    ('Struck String', None, None),
    ('Stamping Tube', None, None),
]
# A sound of no published range of keys is centred on middle C and measured
# an octave either side of it.
NO_RANGE = (48, 72)


def factory_state(name, **changes):
    """The state text of a factory sound of the played scripts, values changed."""
    folder = os.path.join(INSTALL_ROOT, 'Orrenhall', 'Zelphar 2')
    text = open(os.path.join(folder, 'zelphar_2_sounds.lua')).read()
    version = re.search(r'library.STATE_VERSION = (\d+)', open(os.path.join(folder, 'sound_library.lua')).read())
    block = re.search(r"name = '" + re.escape(name) + r"'.*?values = \{(.*?)\} \}", text, re.S).group(1)
    values = dict((k, float(v)) for k, v in re.findall(r'(\w+) = (-?[\d.]+)', block))
    values.update(changes)
    return 'Zelphar 2 state %s\n' % version.group(1) + ''.join('%s=%r\n' % kv for kv in values.items())


def render(events, seconds, program, state=None):
    """Both channels of the factory sound `program` (or of the state text
    given) playing the events."""
    return render_midi(events, seconds, SETTLE, state=state, program=None if state else program,
                       install_root=INSTALL_ROOT)


def balances(program, key, dry=False):
    events = []
    for k in range(STRIKES):
        events += [(k * SPACING, [0x90, key, 100]), (k * SPACING + 1.0, [0x80, key, 0])]
    state = factory_state(RANGES[program][0], room=0) if dry else None
    left, right = render(events, STRIKES * SPACING, program, state)
    n = int(SPACING * RATE)
    out = []
    for k in range(STRIKES):
        l, r = left[k * n:(k + 1) * n], right[k * n:(k + 1) * n]
        out.append(10 * np.log10(np.sum(r ** 2) / np.sum(l ** 2)))
    return np.array(out)


def swing(level, t, rate):
    """Peak-to-peak swing (dB) of a level (dB) at the rate, about its trend."""
    ripple = level - np.polyval(np.polyfit(t, level, 2), t)
    w = np.hanning(len(ripple))
    f = np.fft.rfftfreq(1 << 16, t[1] - t[0])
    spectrum = np.abs(np.fft.rfft(ripple * w, 1 << 16))
    near = (f > rate * 0.8) & (f < rate * 1.2)
    return 4 * np.max(spectrum[near]) / np.sum(w)


def partial_level(x, frequency, hop=128, size=2048):
    """The level (dB) of the partial at a frequency, frame by frame."""
    t = np.arange(0, len(x) - size, hop)
    n = np.arange(size)
    w = np.hanning(size)
    probe = w * np.exp(-2j * np.pi * frequency * n / RATE)
    a = np.array([abs(np.dot(x[s:s + size], probe)) for s in t])
    return 20 * np.log10(a + 1e-30), (t + size / 2) / RATE


def strongest_near(x, frequency, low, high):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    band = (f > frequency * low) & (f < frequency * high)
    return f[band][np.argmax(spectrum[band])]


def motor(tremolo_rate=5.5):
    vibraphone = [name for name, _, _ in RANGES].index('Vibraphone')
    rows = []
    for key in (53, 72, 77):
        f0 = 440 * 2 ** ((key - 69) / 12)
        left, right = render([(0, [0x90, key, 100]), (1.6, [0x80, key, 0])], 2.0, vibraphone,
                             factory_state('Vibraphone', room=0))
        fundamental, upper = [], []
        for x in (left, right):
            fit = x[int(0.2 * RATE):int(1.4 * RATE)]
            f1 = strongest_near(fit, f0, 0.97, 1.03)
            f4 = strongest_near(fit, f0, 3.5, 4.5)
            for f, out in ((f1, fundamental), (f4, upper)):
                level, t = partial_level(x, f)
                # While the partial stands within 40 dB of its loudest (a
                # high bar's dies within the window).
                use = (t > 0.2) & (t < 1.4)
                use &= np.cumsum(use & (level < np.max(level[use]) - 40)) == 0
                # Three turns of the motor at least, else no figure.
                enough = np.ptp(t[use]) >= 3 / tremolo_rate
                out.append(swing(level[use], t[use], tremolo_rate) if enough else np.nan)
        # The room's tail once the bar is damped: the key let go at 1.0 s,
        # the motor running against it stopped (Depth 0), both without
        # Variation (the Vibraphone draws no noise: the same strike twice),
        # the motor's share the ratio of the two levels.
        events = [(0, [0x90, key, 100]), (1.0, [0x80, key, 0])]
        running = render(events, 2.6, vibraphone, factory_state('Vibraphone', variation=0))
        still = render(events, 2.6, vibraphone, factory_state('Vibraphone', variation=0, tremolo_depth=0))
        tail = []
        for x, y in zip(running, still):
            def level(z):
                return np.sqrt(np.convolve(z ** 2, np.ones(441) / 441, 'same'))[::64]
            e, e0 = level(x), level(y)
            t = np.arange(len(e)) * 64 / RATE
            use = (t > 1.5) & (t < 2.4)
            tail.append(swing(20 * np.log10((e[use] + 1e-30) / (e0[use] + 1e-30)), t[use], tremolo_rate))
        rows.append((key, max(fundamental), max(upper), max(tail)))
    return rows


def main():
    what = sys.argv[1:] or ['balance', 'dry', 'motor']
    for dry in [False] * ('balance' in what) + [True] * ('dry' in what):
        print('balance, dB (right over left), median and farthest from 0 of %d strikes%s' %
              (STRIKES, ', without the room' if dry else ', as shipped'))
        print('%-15s %-8s %22s %22s %22s' % ('sound', 'keys', 'lowest key', 'middle key', 'highest key'))
        for program, (name, low, high) in enumerate(RANGES):
            if low is None:
                low, high = NO_RANGE
            cells = []
            for key in (low, (low + high) / 2, high):
                # A middle between two keys: both keys' strikes.
                keys = sorted(set([int(np.floor(key)), int(np.ceil(key))]))
                b = np.concatenate([balances(program, k, dry) for k in keys])
                cells.append('%+6.2f (worst %+6.2f)' % (np.median(b), b[np.argmax(np.abs(b))]))
            print('%-15s %3d-%-4d %s' % (name, low, high, ' '.join(cells)), flush=True)
    if 'motor' in what:
        print('Vibraphone motor: key, swing of the fundamental, of the partial near 4x, '
              'of the room tail after damping (dB, peak to peak, the wider channel)')
        for key, f1, f4, tail in motor():
            print('  key %d: fundamental %.2f dB, 4x partial %.2f dB, room tail %.2f dB' % (key, f1, f4, tail),
                  flush=True)


if __name__ == '__main__':
    main()
