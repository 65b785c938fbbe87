#!/usr/bin/python3
"""Figures of the struck metal and the timpani through the built plug-in, the
factory sounds as shipped (their room, Width and Variation), each channel
measured on its own, RUNS strikes of each case (the engine's noise is seeded
from the clock, so each render draws another state of Variation). Prints
the worst and the median of the strikes and channels.

  chime    Tubular Bell at C4, C5, F5 (velocity 100), 40..540 ms: the
           strongest of its strike-note partials (modes 4, 5, 6 of a free
           tube) against the loudest partial below the key (modes 1, 2), dB;
           the strike note (half mode 4) against the key, cents.
  ring     Tubular Bell at C4, G4, F5 (velocity 100): the strongest of its
           strike-note partials and the stronger of partials 1, 2 (the hum)
           at 0.3, 1, 2, 3, 5 and 8 s (0.4 s about each, dB of a full-scale
           sine), and the strike/ring centroid (first 10 ms over 100..300 ms,
           velocity 127) at every key of its range.
  gong     Gong at C3, C4 (velocity 100): the 2..6 kHz band against the
           50..500 Hz band over the first 0.5 s (dB); the 2..6 kHz band over
           100..500 ms against its first 50 ms (dB); the lowest partial's
           glide from 50 ms to 1 s (cents); its pitch at 1..1.5 s against
           the key an octave down (cents).
  contact  Timpani, Gong, Bell Plate at velocity 127 across their ranges:
           the spectral centroid of the first 10 ms over that of 100..300 ms.
  level    each of those four at middle C: the RMS of the first 100 ms at
           velocity 100 (dBFS, mid of both channels, as the factory table's
           Volumes set it), velocity 40 against 100 over the first 50 ms (dB),
           and the peak of a chord (C, E, G, C) at velocity 127 on C2, C4, C6
           on either channel before the clipper... as rendered (dBFS).

Run:  cmake --build build/release --target zelphar2_shared kvf_render
      /usr/bin/python3 tools/struck_metal_figures.py [chime|gong|contact ...]
"""
import os
import struct
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import numpy as np
from scipy.io import wavfile
from scipy.signal import butter, hilbert, sosfiltfilt

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
BUILD = os.path.join(ROOT, 'build', 'release')
RATE = 44100
RUNS = 8
SETTLE = 0.25  # s after the program change before the strike
PROGRAMS = {'Tubular Bell': 6, 'Gong': 7, 'Bell Plate': 8, 'Timpani': 9}
# A free-free tube's modes, relative to its lowest (a free beam's).
FREE_BEAM = np.array([1.0, 2.7565, 5.4039, 8.9330, 13.3443, 18.6374])


def midi_file(program, key, velocity, seconds, wait):
    """A type-0 file: program change at 0 (none for None), the key (or the
    keys of a list) struck `wait` later and held."""
    tpq, tempo = 960, 500000  # 1920 ticks a second

    def var(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, (n & 0x7F) | 0x80)
            n >>= 7
        return bytes(out)

    on = int(wait * 1920)
    end = int((wait + seconds) * 1920)
    keys = key if isinstance(key, (list, tuple)) else [key]
    notes = b''.join(var(on if i == 0 else 0) + bytes([0x90, k, velocity]) for i, k in enumerate(keys))
    change = var(0) + bytes([0xC0, program]) if program is not None else b''
    track = (var(0) + b'\xff\x51\x03' + tempo.to_bytes(3, 'big') + change +
             notes + var(end - on) + b'\xff\x2f\x00')
    return (b'MThd' + struct.pack('>IHHH', 6, 0, 1, tpq) + b'MTrk' + struct.pack('>I', len(track)) + track)


def state_text(program, volume_change):
    """The factory sound's values as a state text, Volume moved by
    volume_change dB (read from product/zelphar_2_sounds.lua by Lua)."""
    script = ("local s = dofile(%r)[%d + 1]\n"
              "print('Zelphar 2 state 5')\n"
              "print('sound=' .. s.name)\n"
              "for k, v in pairs(s.values) do\n"
              "  if k == 'volume' then v = v + %r end\n"
              "  print(k .. '=' .. string.format('%%.17g', v))\n"
              "end\n") % (os.path.join(ROOT, 'product', 'zelphar_2_sounds.lua'), program, volume_change)
    return subprocess.run(['lua5.1', '-e', script], check=True, capture_output=True, text=True).stdout


def render(args):
    program, key, velocity, seconds = args[:4]
    # Renders made within one second draw the same noise (its seed is the
    # clock's second); the strike's chance is drawn anew 18 times a second,
    # so each run strikes a little later and meets another state of it.
    wait = SETTLE + 0.013 * (args[4] if len(args) > 4 else 0)
    with tempfile.TemporaryDirectory() as folder:
        mid, wav = os.path.join(folder, 'a.mid'), os.path.join(folder, 'a.wav')
        with open(mid, 'wb') as f:
            f.write(midi_file(program if len(args) <= 5 else None, key, velocity, seconds, wait))
        chunk = []
        if len(args) > 5:  # the sound as a state, its Volume moved
            with open(os.path.join(folder, 'state.txt'), 'w') as f:
                f.write(state_text(program, args[5]))
            chunk = ['--load-chunk', os.path.join(folder, 'state.txt')]
        subprocess.run([os.path.join(BUILD, 'tools', 'kvf_render'), os.path.join(BUILD, 'Zelphar 2 Shared.so'),
                        mid, wav, '--tail', '0'] + chunk, check=True, capture_output=True,
                       env=dict(os.environ, PROGRAMFILES=os.path.join(BUILD, 'install_root')))
        _, x = wavfile.read(wav)
    start = int(wait * 1920) * RATE // 1920
    x = x[start:start + int(seconds * RATE)].astype(np.float64)
    return x[:, 0], x[:, 1]


def strikes(sound, key, velocity, seconds):
    """RUNS strikes, each channel a strike of its own: 2 x RUNS signals."""
    with Pool(4) as pool:
        out = pool.map(render, [(PROGRAMS[sound], key, velocity, seconds, run) for run in range(RUNS)])
    return [y for pair in out for y in pair]


def hz(key):
    return 440.0 * 2 ** ((key - 69) / 12)


def spectrum(y, size=1 << 18):
    m = np.abs(np.fft.rfft(y * np.hanning(len(y)), size))
    return np.fft.rfftfreq(size, 1 / RATE), m


def peak(f, m, centre, width=0.015):
    band = np.where((f > centre * (1 - width)) & (f < centre * (1 + width)))[0]
    k = band[np.argmax(m[band])]
    a, b, c = np.log(m[k - 1:k + 2] + 1e-300)
    d = a - 2 * b + c
    return (k + (0.5 * (a - c) / d if d != 0 else 0)) * RATE / (2 * (len(f) - 1)), 20 * np.log10(m[k] + 1e-300)


def centroid(y):
    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2
    return (np.fft.rfftfreq(len(y), 1 / RATE) * p).sum() / p.sum()


def band_power(y, low, high):
    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2
    f = np.fft.rfftfreq(len(y), 1 / RATE)
    return p[(f >= low) & (f < high)].sum() / len(y) ** 2 + 1e-30


def summary(values):
    v = np.array(values)
    return 'worst %+.1f  median %+.1f  best %+.1f' % (v.min(), np.median(v), v.max())


def chime():
    print('Tubular Bell, 40..540 ms, velocity 100 (strike partials over the loudest below the key, dB; '
          'strike note, cents)')
    for key in (60, 72, 77):
        margins, cents = [], []
        for y in strikes('Tubular Bell', key, 100, 0.6):
            f, m = spectrum(y[int(0.04 * RATE):int(0.54 * RATE)])
            lowest = 2 * hz(key) / FREE_BEAM[3]
            levels = [peak(f, m, lowest * r)[1] for r in FREE_BEAM]
            margins.append(max(levels[3:6]) - max(levels[0:2]))
            cents.append(1200 * np.log2(peak(f, m, lowest * FREE_BEAM[3])[0] / 2 / hz(key)))
        print('  key %d  margin: %s | strike note cents: %s' % (key, summary(margins), summary(cents)))


def ring():
    times = (0.3, 1, 2, 3, 5, 8)
    print('Tubular Bell, velocity 100: strike note / hum (dB), median of the strikes and channels')
    for key in (60, 67, 77):
        rows = []
        for y in strikes('Tubular Bell', key, 100, times[-1] + 0.25):
            row = []
            for t in times:
                part = y[int((t - 0.2) * RATE):int((t + 0.2) * RATE)]
                f, m = spectrum(part, 1 << 17)
                m = m / (np.hanning(len(part)).sum() / 2)
                lowest = 2 * hz(key) / FREE_BEAM[3]
                levels = [peak(f, m, lowest * r)[1] for r in FREE_BEAM]
                row.append((max(levels[3:6]), max(levels[0:2])))
            rows.append(row)
        med = np.median(np.array(rows), axis=0)
        print('  key %d  ' % key + '  '.join('%gs %.1f / %.1f' % (t, n, h) for t, (n, h) in zip(times, med)))
    print('Strike/ring centroid, velocity 127')
    for key in range(60, 78):
        ratios = [centroid(y[:RATE // 100]) / centroid(y[RATE // 10:3 * RATE // 10])
                  for y in strikes('Tubular Bell', key, 127, 0.3)]
        print('  key %d: %s' % (key, summary(ratios)))


def lowest_pitch(y, f0):
    """Instantaneous frequency of the partial near f0 (Hz per frame)."""
    sos = butter(2, [f0 * 0.8, f0 * 1.25], btype='band', fs=RATE, output='sos')
    z = hilbert(sosfiltfilt(sos, y))
    phase = np.unwrap(np.angle(z))
    return np.gradient(phase) * RATE / (2 * np.pi)


def gong():
    print('Gong, velocity 100')
    for key in (48, 60):
        highs, shimmer, glide, tune, bright = [], [], [], [], []
        for y in strikes('Gong', key, 100, 1.6):
            first = y[:RATE // 2]
            highs.append(10 * np.log10(band_power(first, 2000, 6000) / band_power(first, 50, 500)))
            shimmer.append(10 * np.log10(band_power(y[RATE // 10:RATE // 2], 2000, 6000) /
                                         band_power(y[:RATE // 20], 2000, 6000)))
            bright.append(centroid(y[:RATE // 100]) / centroid(y[RATE // 10:3 * RATE // 10]))
            f0 = hz(key) / 2
            inst = lowest_pitch(y, f0)

            def at(t, span=0.04):
                return np.median(inst[int((t - span / 2) * RATE):int((t + span / 2) * RATE)])
            glide.append(1200 * np.log2(at(1.0) / at(0.05)))
            f, m = spectrum(y[RATE:int(1.5 * RATE)])
            tune.append(1200 * np.log2(peak(f, m, f0, 0.03)[0] / f0))
        print('  key %d  2-6 kHz vs 50-500 Hz (0-0.5 s): %s dB' % (key, summary(highs)))
        print('          2-6 kHz 100-500 ms vs 0-50 ms: %s dB' % summary(shimmer))
        print('          centroid 0-10 ms / 100-300 ms: %s' % summary(bright))
        print('          lowest partial 50 ms -> 1 s: %s cents; at 1-1.5 s: %s cents' %
              (summary(glide), summary(tune)))


def contact():
    print('Centroid of the first 10 ms over 100..300 ms, velocity 127')
    ranges = {'Timpani': (38, 45, 52, 60), 'Gong': (36, 48, 60, 72), 'Bell Plate': (48, 60, 72, 84)}
    for sound, keys in ranges.items():
        if ONLY and sound not in ONLY:
            continue
        for key in keys:
            ratios = [centroid(y[:RATE // 100]) / centroid(y[RATE // 10:3 * RATE // 10])
                      for y in strikes(sound, key, 127, 0.3)]
            print('  %-10s key %d: %s' % (sound, key, summary(ratios)))


def level():
    print('Level at C4 (mid, dBFS over 0-100 ms at velocity 100); velocity 40 against 100 (0-50 ms, dB)')
    for sound in PROGRAMS:
        with Pool(4) as pool:
            hard = pool.map(render, [(PROGRAMS[sound], 60, 100, 0.1, run) for run in range(RUNS)])
            soft = pool.map(render, [(PROGRAMS[sound], 60, 40, 0.1, run) for run in range(RUNS)])
        mid = lambda pair: 0.5 * (pair[0] + pair[1])
        lv = [10 * np.log10(np.mean(mid(p) ** 2)) for p in hard]
        drop = [10 * np.log10(np.mean(mid(s)[:RATE // 20] ** 2) / np.mean(mid(h)[:RATE // 20] ** 2))
                for s, h in zip(soft, hard)]
        print('  %-12s level %.1f dBFS, velocity 40: %+.2f dB' % (sound, np.median(lv), np.median(drop)))


def crest():
    """What the factory table's checks hold each sound to: its level (C4 at
    velocity 100, first 100 ms, mid) and the loudest channel's peak of
    chords (C, E, G, C at velocity 127) on C2, C4 and C6, 300 ms each."""
    print('C4 level (dBFS), chord peaks C2/C4/C6 on the louder channel (dBFS), crest (dB)')
    for sound in PROGRAMS:
        with Pool(4) as pool:
            notes = pool.map(render, [(PROGRAMS[sound], 60, 100, 0.1, run) for run in range(RUNS)])
            # 20 dB lower, below the output's clipper.
            chords = {root: pool.map(render, [(PROGRAMS[sound], [root, root + 4, root + 7, root + 12], 127, 0.3, run,
                                               -20) for run in range(RUNS)]) for root in (36, 60, 84)}
        lv = np.median([10 * np.log10(np.mean((0.5 * (l + r)) ** 2)) for l, r in notes])
        peaks = [20 + 20 * np.log10(max(max(np.abs(l).max(), np.abs(r).max()) for l, r in chords[root]))
                 for root in (36, 60, 84)]
        print('  %-12s level %.1f  peaks %.1f / %.1f / %.1f  crest %.1f' % (sound, lv, *peaks, max(peaks) - lv))


if __name__ == '__main__':
    # Names after '--' choose among the contact figures' sounds.
    args = sys.argv[1:]
    ONLY = args[args.index('--') + 1:] if '--' in args else []
    which = (args[:args.index('--')] if '--' in args else args) or ['chime', 'gong', 'contact']
    for name in which:
        {'chime': chime, 'ring': ring, 'gong': gong, 'contact': contact, 'level': level, 'crest': crest}[name]()
