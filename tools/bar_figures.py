#!/usr/bin/python3
"""Figures of the bar sounds as shipped, played through the plug-in library
by kvf_strike_sweeps (its events mode), both channels measured:

  decay      the tuned partial's T60 (velocity 80, without room and tremolo)
             at keys across each bar instrument's range, its fall over the
             range, and each upper partial's T60 against what a constant-Q
             bar gives it (T60 of the fundamental x f0 / f: 1 is that law,
             below 1 faster);
  variation  40 strikes as shipped (Variation included): the first overtone
             over 1.2 times the fundamental and the level of the partial at
             2.76 times it, against the fundamental;
  damper     the Vibraphone's notes let go with the pedal up: the level
             50-150 ms after the key-up against the same note held.

  bar_figures.py BUILD_DIR decay|variation|damper

BUILD_DIR holds tools/kvf_strike_sweeps, "Zelphar 2 Shared.so" and the
install root.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import find_peaks

RATE = 44100
PROGRAMS = {'Glockenspiel': 0, 'Marimba': 1, 'Vibraphone': 2, 'Xylophone': 3, 'Thumb Piano': 4,
            'Timpani': 9, 'Tom': 10, 'Frame Drum': 11, 'Electronic Tom': 12, 'Wood Block': 13,
            'Stamping Tube': 15}
# Keys across each instrument's range (MIDI), and the ratio of an upper
# partial of its body that a strike at its position excites.
RANGES = {
    'Marimba': ([36, 48, 60, 72, 84, 96], [3.96, 10.7]),
    'Vibraphone': ([53, 65, 77, 89], [3.96, 10.7]),
    'Glockenspiel': ([79, 84, 96, 108], [5.40, 13.3]),
    'Xylophone': ([65, 77, 89, 101, 108], [3.0, 5.0]),
}


def hz(key):
    return 440.0 * 2 ** ((key - 69) / 12)


def render(build, sound, events, seconds, dry, times=1):
    """Both channels (frames x 2) of `times` plays from rest, one after another."""
    env = dict(os.environ, PROGRAMFILES=os.path.join(build, 'install_root'))
    with tempfile.NamedTemporaryFile(suffix='.f32') as out:
        args = [os.path.join(build, 'tools', 'kvf_strike_sweeps'), 'events',
                os.path.join(build, 'Zelphar 2 Shared.so'), str(PROGRAMS[sound]),
                ','.join('%d:%d:%d:%d' % e for e in events), out.name, repr(seconds),
                'dry' if dry else 'shipped', str(times)]
        subprocess.run(args, env=env, check=True)
        return np.fromfile(out.name, dtype='<f4').astype(np.float64).reshape(-1, 2)


def partial_t60(y, f, skip=0.03):
    """T60 of the partial at f Hz: the slope of its level over 93 ms frames,
    from `skip` until 40 dB under its highest (or the end)."""
    frame, hop = 4096, 512
    w = np.hanning(frame)
    fr = np.fft.rfftfreq(frame, 1 / RATE)
    k = np.argmin(np.abs(fr - f))
    lv = []
    for s in range(0, len(y) - frame, hop):
        lv.append(20 * np.log10(np.max(np.abs(np.fft.rfft(y[s:s + frame] * w))[k - 2:k + 3]) + 1e-12))
    lv = np.array(lv)
    t = (np.arange(len(lv)) * hop + frame / 2) / RATE
    top = lv[t > skip].max()
    use = (t > skip) & (lv > top - 40)
    # only the first run above the floor
    end = np.argmax((t > skip) & (lv <= top - 40)) if np.any((t > skip) & (lv <= top - 40)) else len(lv)
    use[end:] = False
    if use.sum() < 3:
        return float('nan')
    slope = np.polyfit(t[use], lv[use], 1)[0]
    return 60 / -slope if slope < 0 else float('inf')


def decay(build):
    for sound, (keys, ratios) in RANGES.items():
        print(sound)
        print('  key  f0 (Hz)   T60 L / R (s)    ' + '   '.join('x%.2f L / R (law 1)' % r for r in ratios))
        t60s = []
        for key in keys:
            f0 = hz(key)
            guess = 12.0 if f0 < 200 else 6.0
            x = render(build, sound, [(0, 0x90, key, 80)], guess, True)
            fund = [partial_t60(x[:, c], f0) for c in (0, 1)]
            t60s.append(fund)
            cells = []
            for r in ratios:
                if f0 * r > 18000:
                    cells.append('        -        ')
                    continue
                up = [partial_t60(x[:, c], f0 * r, 0.01) for c in (0, 1)]
                cells.append('%5.2f / %5.2f' % tuple(u * r / fd for u, fd in zip(up, fund)))
            print('  %3d %8.1f  %6.2f / %6.2f   %s' % (key, f0, fund[0], fund[1], '   '.join(cells)))
        t60s = np.array(t60s)
        print('  fall over the range: L %.1f-fold, R %.1f-fold (constant Q: %.1f-fold)' %
              (t60s[0, 0] / t60s[-1, 0], t60s[0, 1] / t60s[-1, 1], hz(keys[-1]) / hz(keys[0])))


def variation(build):
    gap = 2.0
    for sound, key in (('Thumb Piano', 60), ('Glockenspiel', 79), ('Glockenspiel', 96)):
        f0 = hz(key)
        x = render(build, sound, [(0, 0x90, key, 100), (int(gap * RATE) - 2048, 0x80, key, 0)], gap, False,
                   times=40)
        size = 1 << 18
        f = np.fft.rfftfreq(size, 1 / RATE)
        under, overtone = [], []
        for s in range(40):
            for c in (0, 1):
                y = x[int((s * gap + 0.02) * RATE):int((s * gap + 0.5) * RATE), c]
                d = 20 * np.log10(np.abs(np.fft.rfft(y * np.hanning(len(y)), size)) + 1e-300)
                def near(g, width=0.02):
                    band = (f > g * (1 - width)) & (f < g * (1 + width))
                    return d[band].max()
                fund = near(f0)
                under.append(near(2.76 * f0) - fund)
                # the lowest partial (a peak) over 1.5 f0 within 40 dB of the fundamental
                k, _ = find_peaks(d, distance=int(15 / (RATE / size)), prominence=10)
                k = k[(f[k] > 1.5 * f0) & (f[k] < 16000) & (d[k] > fund - 40)]
                overtone.append(f[k[0]] / f0 if len(k) else 0)
        under = np.array(under)
        overtone = np.array(overtone)
        print('%-13s key %d: 2.76x partial %.1f dB (median) .. %.1f dB (highest) under the fundamental; '
              'first overtone %.2f..%.2f x f0; %d of 80 channel-strikes within 40 dB' %
              (sound, key, np.median(under), under.max(), overtone.min(), overtone.max(), (under > -40).sum()))


def damper(build):
    for key in (53, 71):
        held = render(build, 'Vibraphone', [(0, 0x90, key, 80)], 1.0, True)
        let = render(build, 'Vibraphone', [(0, 0x90, key, 80), (RATE // 2, 0x80, key, 0)], 1.0, True)
        w = slice(RATE // 2 + int(0.05 * RATE), RATE // 2 + int(0.15 * RATE))
        drop = [20 * np.log10(np.sqrt(np.mean(let[w, c] ** 2)) / np.sqrt(np.mean(held[w, c] ** 2))) for c in (0, 1)]
        print('Vibraphone key %d let go at 0.5 s: 50-150 ms after, L %+.1f dB, R %+.1f dB against held' %
              (key, drop[0], drop[1]))


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[2] not in ('decay', 'variation', 'damper'):
        sys.exit(__doc__)
    globals()[sys.argv[2]](sys.argv[1])
