"""The figures of a room's response, read from its wet signal (the room's
part of a render: the render with the room less the same render without
it), both channels, frame 0 the strike.

figures(w, rate) answers, for w of shape (2, n):
  density  the time (s) at which the normalised echo density first reaches
           0.9, the later channel's (Abel & Huang, "A simple, robust
           measure of reverberation echo density", AES 121st Convention,
           2006: the share of a 20 ms window's samples lying more than one
           standard deviation from its mean, over that share for a
           Gaussian, erfc(1/sqrt 2));
  peaks    the narrow peaks of the late tail (0.3-1.3 s): local maxima of
           its power spectrum (Hann window, 1 Hz bins, 50 Hz-10 kHz) more
           than 15 dB above the median of their third octave (taken about
           30 centres an octave), the more peaked channel's count;
  echo     the strongest correlation of the tail (from 0.05 s to 1.3 s or
           where it has fallen 60 dB below its loudest 10 ms, its level made
           even by its 10 ms RMS) with itself 5-500 ms later, the channels'
           largest, and its lag (s);
  t60      the decay time of the 1 kHz and 8 kHz octaves (taken out of the
           spectrum), from the backward integral of each band's energy
           (Schroeder) between -5 and -25 dB, the longer channel's.

Run as a program on raw float32 renders (each both channels of n frames,
left then right, the first without the room), it prints one line per room:
  python3 tools/room_figures.py FILE N
"""
import sys

import math

import numpy as np


def density_time(x, rate):
    window = int(0.02 * rate)
    step = int(0.001 * rate)
    gauss = math.erfc(1 / math.sqrt(2))
    loudest = max(np.std(x[a:a + window]) for a in range(0, len(x) - window, window // 2))
    for start in range(0, len(x) - window, step):
        w = x[start:start + window]
        s = np.std(w)
        if s <= 1e-3 * loudest:
            continue
        if np.mean(np.abs(w - np.mean(w)) > s) / gauss >= 0.9:
            return (start + window / 2) / rate
    return len(x) / rate


def narrow_peaks(x, rate):
    a, b = int(0.3 * rate), int(1.3 * rate)
    tail = x[a:b] * np.hanning(b - a)
    p = np.abs(np.fft.rfft(tail, rate)) ** 2
    k = np.arange(50, 10000)
    # The median of the third octave about each bin, from the medians about
    # 30 centres per octave (between them, along the logarithm).
    centres = np.geomspace(40, 12000, 248)
    medians = [np.median(p[int(c / 2 ** (1 / 6)):int(c * 2 ** (1 / 6)) + 1]) for c in centres]
    median = np.exp(np.interp(np.log(k), np.log(centres), np.log(np.maximum(medians, 1e-300))))
    top = (p[k] > p[k - 1]) & (p[k] >= p[k + 1]) & (p[k] > 10 ** 1.5 * median)
    return int(np.sum(top))


def echo(x, rate):
    k = int(0.01 * rate)

    def mean_square(v):  # over the k frames about each
        c = np.cumsum(np.r_[np.zeros(k // 2 + 1), v ** 2, np.zeros(k - k // 2)])
        return (c[k:] - c[:-k])[:len(v)] / k

    level = mean_square(x)
    heard = np.nonzero(level > 1e-6 * np.max(level))[0]
    a, b = int(0.05 * rate), min(int(1.3 * rate), heard[-1] + 1)
    tail = x[a:b]
    level = np.sqrt(np.maximum(mean_square(tail), 0)) + 1e-30
    y = tail / level
    y = y - np.mean(y)
    m = len(y)
    size = 1 << int(np.ceil(np.log2(2 * m)))
    r = np.fft.irfft(np.abs(np.fft.rfft(y, size)) ** 2, size)[:m]
    r = r / r[0] * m / (m - np.arange(m))  # unbiased
    lags = np.arange(int(0.005 * rate), min(int(0.5 * rate), m // 2))
    best = lags[np.argmax(np.abs(r[lags]))]
    return abs(r[best]), best / rate


def t60(spectrum, n, rate, centre):
    # The octave, its edges tapered over a third of an octave (a raised
    # cosine in log frequency): a cut edge would ring through the whole
    # response, a floor under a short decay.
    f = np.fft.rfftfreq(n, 1 / rate)
    octaves = np.abs(np.log2(np.maximum(f, 1e-9) / centre))
    taper = np.clip((octaves - 0.5) / (1 / 3), 0, 1)
    y = np.fft.irfft(spectrum * 0.5 * (1 + np.cos(np.pi * taper)), n)
    e = np.cumsum((y ** 2)[::-1])[::-1]
    if not e[0] > 0:
        return 0.0
    x = y
    d = 10 * np.log10(e / e[0] + 1e-300)
    i5, i25 = np.argmax(d <= -5), np.argmax(d <= -25)
    if i25 <= i5:
        return len(x) / rate
    t = np.arange(i5, i25) / rate
    slope = np.polyfit(t, d[i5:i25], 1)[0]
    return -60 / slope


def response(w, dry):
    """The room's own response: its part w of a render, less the dry
    sound's spectrum (a regularised deconvolution by the first eighth of the
    dry render, which holds the whole strike: where the dry sound lies more
    than 40 dB under its loudest, the response fades out)."""
    dry = dry[:len(dry) // 8]
    n = 1 << int(np.ceil(np.log2(len(w) + len(dry))))
    d = np.fft.rfft(dry, n)
    power = np.abs(d) ** 2
    h = np.fft.irfft(np.fft.rfft(w, n) * np.conj(d) / (power + 1e-4 * np.max(power)), n)
    return h[:len(w)]


def figures(w, rate, dry=None):
    if dry is not None:
        w = np.array([response(c, e) for c, e in zip(w, dry)])
    left, right = w
    d = max(density_time(c, rate) for c in (left, right))
    p = max(narrow_peaks(c, rate) for c in (left, right))
    e = max((echo(c, rate) for c in (left, right)), key=lambda v: v[0])
    spectra = [np.fft.rfft(c) for c in (left, right)]
    t1 = max(t60(c, len(left), rate, 1000) for c in spectra)
    t8 = max(t60(c, len(left), rate, 8000) for c in spectra)
    return d, p, e[0], e[1], t1, t8


def envelope(x, rate):
    """The level (dB) of each 5 ms of x from its start."""
    n = int(0.005 * rate)
    m = len(x) // n
    return 10 * np.log10(np.mean(x[:m * n].reshape(m, n) ** 2, axis=1) + 1e-30)


def lump(x, rate):
    """How far the room swells after its first echo: the loudest 5 ms of
    50-150 ms less the loudest from the first echo (the first 5 ms within
    20 dB of the loudest) to 45 ms, in dB, and the first echo's time (s)."""
    e = envelope(x, rate)
    first = int(np.argmax(e > np.max(e) - 20))
    early = np.max(e[first:9]) if first < 9 else -300.0
    return np.max(e[10:30]) - early, first * 0.005


def bass_ratio(x, rate):
    """T60 of the 125 and 250 Hz octaves over the 500 Hz and 1 kHz ones."""
    spectrum = np.fft.rfft(x)
    t = [t60(spectrum, len(x), rate, c) for c in (125, 250, 500, 1000)]
    return (t[0] + t[1]) / (t[2] + t[3])


def ring(x, rate):
    """The strongest narrow ring of a response: its spectrum (8192-frame
    Hann frames, half overlapped, from 0.1 s while within 60 dB of its
    loudest 10 ms, each frame's power made 1 before their mean, so that a
    long ring stands out as it outlasts the rest) over the median of its
    third octave, in dB, 100 Hz-10 kHz, and where (Hz)."""
    n = 8192
    k = int(0.01 * rate)
    levels = [np.sum(x[a:a + k] ** 2) for a in range(0, len(x) - k, k)]
    end = (np.nonzero(np.array(levels) > 1e-6 * max(levels))[0][-1] + 1) * k
    frames = []
    for a in range(int(0.1 * rate), end - n, n // 2):
        p = np.abs(np.fft.rfft(x[a:a + n] * np.hanning(n))) ** 2
        frames.append(p / np.sum(p))
    p = np.mean(frames, axis=0)
    bins = np.arange(int(100 * n / rate), int(10000 * n / rate))
    median = np.array([np.median(p[int(b / 2 ** (1 / 6)):int(b * 2 ** (1 / 6)) + 1]) for b in bins])
    over = 10 * np.log10(p[bins] / median)
    best = int(np.argmax(over))
    return over[best], bins[best] * rate / n


if __name__ == '__main__':
    n = int(sys.argv[2])
    x = np.fromfile(sys.argv[1], '<f4').astype(np.float64).reshape(-1, 2, n)
    for r in x[1:]:
        print(*figures(r - x[0], 44100, x[0]))
