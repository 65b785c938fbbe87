#!/usr/bin/env python3
"""Figures of the voices under the damper pedal, rendered by kvf_render
through any build of the plug-in (numpy, scipy and mido needed):

- the pedalled F3: a Vibraphone F3 under the pedal, then a run of keys (whole
  tones from G3, 30 ms apart); the F3's level (its partial, Hann-windowed
  spectrum over 150 ms) after the run's last note, against the passage
  without that note; once with the F3 released and a run of 16, once with
  it held and a run as long as the voices;
- the steal's burst: one note more than the voices (semitones from F3,
  15 ms apart, all under the pedal, the last at velocity 1), for every
  factory sound; the peak above 5 kHz (8th-order Butterworth high-pass)
  from 5 ms before to 30 ms after the last strike, against the passage
  without the first note (where the last note finds a free voice).

Both channels; the noise is free (seeded from the clock), so each figure is
given for `--repeat` renders.

  pedal_voice_figures.py KVF_RENDER PLUGIN.so INSTALL_ROOT VOICES [--repeat N]
"""
import argparse, os, subprocess, sys, tempfile
import mido
import numpy as np
from scipy import signal
from scipy.io import wavfile

RATE = 44100
SOUNDS = ['Glockenspiel', 'Marimba', 'Vibraphone', 'Xylophone', 'Thumb Piano', 'Steel Pan', 'Tubular Bell',
          'Gong', 'Bell Plate', 'Timpani', 'Tom', 'Frame Drum', 'Electronic Tom', 'Wood Block', 'Struck String',
          'Stamping Tube']


def write_midi(messages, path):
    mid = mido.MidiFile(ticks_per_beat=480)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage('set_tempo', tempo=500000))
    last = 0
    for at, status, d1, d2 in sorted(messages, key=lambda m: m[0]):
        tick = int(round(at * 960))
        dt, last = tick - last, tick
        if status == 0xC0:
            track.append(mido.Message('program_change', program=d1, time=dt))
        elif status == 0xB0:
            track.append(mido.Message('control_change', control=d1, value=d2, time=dt))
        elif status == 0x90:
            track.append(mido.Message('note_on', note=d1, velocity=d2, time=dt))
        else:
            track.append(mido.Message('note_off', note=d1, velocity=d2, time=dt))
    mid.save(path)


def render(args, program, messages, tail, folder):
    return render_state(args, 'Zelphar 2 state 2\n', [(0.0, 0xC0, program, 0)] + messages, tail, folder)


def render_state(args, state, messages, tail, folder):
    """Both channels of the messages played after the state text is loaded."""
    midi, wav, chunk = (os.path.join(folder, n) for n in ('p.mid', 'p.wav', 'p.chunk'))
    with open(chunk, 'w') as f:
        f.write(state)
    write_midi(messages, midi)
    env = dict(os.environ, PROGRAMFILES=args.install_root)
    env.pop('KVF_LOAD_FROM_BUILD_DIRECTORY', None)
    r = subprocess.run([args.kvf_render, args.plugin, midi, wav, '--tail', str(tail), '--load-chunk', chunk],
                       env=env, capture_output=True, text=True)
    if r.returncode:
        sys.exit(r.stderr)
    return wavfile.read(wav)[1].astype(np.float64)


def db(v):
    return 20 * np.log10(max(v, 1e-30))


def partial(x, hz, at):
    seg = x[int(at * RATE):int((at + 0.15) * RATE)]
    w = np.hanning(len(seg))
    m = np.abs(np.fft.rfft(seg * w, 1 << 17)) * 2 / np.sum(w)
    f = np.fft.rfftfreq(1 << 17, 1 / RATE)
    return db(np.max(m[(f > hz * 2 ** (-1 / 24)) & (f < hz * 2 ** (1 / 24))]))


def burst(x, at):
    y = signal.sosfilt(signal.butter(8, 5000, 'highpass', fs=RATE, output='sos'), x)
    return db(np.max(np.abs(y[int((at - 0.005) * RATE):int((at + 0.03) * RATE)])))


def run(keys, start, step, first_held=False, last_velocity=100):
    """The pedal down, the keys from `start` (after the sound has settled)."""
    start += 0.3
    messages = [(0.3, 0xB0, 64, 127)]
    at = start
    for k, key in enumerate(keys):
        at = start + step * k
        messages.append((at, 0x90, key, last_velocity if k == len(keys) - 1 else 100))
        if not (first_held and k == 0):
            messages.append((at + 0.02, 0x80, key, 0))
    return messages, at


def main():
    p = argparse.ArgumentParser()
    p.add_argument('kvf_render')
    p.add_argument('plugin')
    p.add_argument('install_root')
    p.add_argument('voices', type=int)
    p.add_argument('--repeat', type=int, default=2)
    args = p.parse_args()
    v = args.voices
    with tempfile.TemporaryDirectory() as folder:
        f3 = 440 * 2 ** ((53 - 69) / 12)
        for label, n, held in (('F3 released, a run of 16', 16, False), ('F3 held, a run of %d' % v, v, True)):
            keys = [53] + [min(55 + 2 * k, 127) for k in range(n)]
            whole, last = run(keys, 0.05, 0.03, held)
            without, _ = run(keys[:-1], 0.05, 0.03, held)
            for _ in range(args.repeat):
                a = render(args, 2, whole, 0.3, folder)
                b = render(args, 2, without, 0.3, folder)
                print('%-26s F3 %6.1f / %6.1f dBFS (L / R), without the last note %6.1f / %6.1f' %
                      (label, partial(a[:, 0], f3, last), partial(a[:, 1], f3, last),
                       partial(b[:, 0], f3, last), partial(b[:, 1], f3, last)), flush=True)
        keys = [min(53 + k, 127) for k in range(v + 1)]
        taken, last = run(keys, 0.05, 0.015, last_velocity=1)
        free, _ = run(keys[1:], 0.065, 0.015, last_velocity=1)
        worst = (-1e9, '')
        for program, sound in enumerate(SOUNDS):
            for _ in range(args.repeat):
                a = render(args, program, taken, 0.2, folder)
                b = render(args, program, free, 0.2, folder)
                over = [burst(a[:, c], last) - burst(b[:, c], last) for c in (0, 1)]
                print('%-15s burst above 5 kHz %6.1f / %6.1f dBFS (L / R), without the steal %6.1f / %6.1f: '
                      '%+.1f / %+.1f dB' % (sound, burst(a[:, 0], last), burst(a[:, 1], last), burst(b[:, 0], last),
                                            burst(b[:, 1], last), over[0], over[1]), flush=True)
                worst = max(worst, (max(over), sound))
        print('worst steal burst: %+.1f dB (%s)' % worst)


if __name__ == '__main__':
    main()
