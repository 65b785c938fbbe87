#!/usr/bin/python3
"""Prints the tube tuning table of product/zelphar_2_params.lua.

The resonator's tube (kvf_resonator, types 56 closed and 57 open) is a loop of
two delay lines of L frames each (L = rate / (4 f0) closed, rate / (2 f0)
open, the fraction by a fourth-order Lagrange interpolator) closed through a
one-pole low-pass, y = (1 - p) x + p y[-1] with p = 1 / (1 + wc) and
wc = 2 pi f0 2^(2 Tone + 2) / rate, and a loop gain of +-10^(-6 L / (T rate)).
The low-pass delays the loop, so the tube sounds flat by an amount that Tone
sets and the key barely moves: 431 cents for the closed tube at Tone -1.

For each Tone this finds the pole of the loop nearest to the note (Newton on
1 + M(z) = 0, M the loop's transfer) and the pitch offset that puts it on the
note, at C2, C3, C4, C5 and C6 (44.1 kHz, decay 1 s, the instrument's
default), and fits a + b x (cents, x in octaves from middle C) to them: the
instrument then tunes the tube by a (the resonator's "frequency_a", in
octaves) and b (its "frequency_mod_a", the key tracking, 1 + b / 1200). The
fit's residual stays within 2 cents from C2 to C6 over the Tone range kept.

The instrument's Tone reaches the tube's as (3 Tone + 5) / 8, from -0.5 to
1; the rows cover -1 to 1. (Below about -2.3 the closed tube would have no pole
near the note any more: its loop is then a low-pass that hardly rings.)

Run:  /usr/bin/python3 tools/make_tube_tuning.py   (prints Lua rows)
"""
import numpy as np

RATE = 44100.0
MIDDLE_C = 261.62  # the resonator's pitch 0
TONES = np.round(np.arange(1.0, -1.0001, -0.1), 3)  # bright to dark: continuation
KEYS = np.array([-2.0, -1.0, 0.0, 1.0, 2.0])


def fast_exp2(x):
    """The resonator's power of two (a polynomial on the fraction)."""
    n = np.floor(x)
    t = 0.6931471805599453 * (x - n)
    return 2.0 ** n * (1 + t + t * t * (0.5 + np.float32(0.200064) * t))


def lagrange(delta):
    """The interpolator's six weights for a delay of delta (1.5..3.5) frames."""
    h = np.zeros(6)
    d, first = (delta, 0) if delta < 2.5 else (delta - 1, 1)
    for j in range(5):
        w = 1.0
        for i in range(5):
            if i != j:
                w *= (d - i) / (j - i)
        h[j + first] = w
    return h


def loop(f0, tone, closed, decay=1.0):
    """The loop's transfer M(z) for a tube tuned to f0."""
    L = RATE / (4 * f0) if closed else RATE / (2 * f0)
    g = 10 ** (-6 * L / (decay * RATE))
    g = g if closed else -g
    wc = np.float32(6.2831855) * f0 * fast_exp2(2 * tone + 2) / RATE
    p = 1 / (1 + wc)
    whole = np.floor(L - 0.75)
    h = lagrange(2 * (L - 0.75 - whole) + 1.5)

    def m(z):
        return g * (1 - p) / (1 - p / z) * sum(h[j] * z ** (-j) for j in range(6)) * z ** (-2 * whole)
    return m


def pole(m, z):
    for _ in range(200):
        f = 1 + m(z)
        eps = 1e-8 * z
        step = f / ((m(z + eps) - m(z)) / eps)
        if abs(step) > 0.002:
            step *= 0.002 / abs(step)
        if not np.isfinite(step):
            return None
        z = z - step
        if abs(step) < 1e-15:
            break
    return z


def offsets(note, closed):
    """Cents that put the pole on the note, by Tone (bright to dark)."""
    out = {}
    cents = 0.0
    z = np.exp(2j * np.pi * note / RATE) * 0.999
    for tone in TONES:
        for _ in range(60):
            found = pole(loop(note * 2 ** (cents / 1200), tone, closed), z)
            if found is None:
                return out
            error = 1200 * np.log2(np.angle(found) * RATE / (2 * np.pi) / note)
            cents -= error
            z = abs(found) * np.exp(2j * np.pi * note / RATE)
            if abs(error) < 1e-5:
                break
        out[tone] = cents
    return out


def table(closed):
    per_key = [offsets(MIDDLE_C * 2 ** k, closed) for k in KEYS]
    rows = []
    for tone in sorted(TONES):
        cents = np.array([k[tone] for k in per_key])
        b, a = np.polyfit(KEYS, cents, 1)
        rows.append((tone, a, b))
    return rows


def main():
    np.seterr(all='ignore')
    for name, closed in (('closed', True), ('open', False)):
        rows = table(closed)
        print('  %s = {' % name)
        print('    a = { %s },' % ', '.join('%.2f' % r[1] for r in rows))
        print('    b = { %s },' % ', '.join('%.3f' % r[2] for r in rows))
        print('  },')


if __name__ == '__main__':
    main()
