#!/usr/bin/env python3
"""The partials of every factory sound as shipped, rendered by kvf_render
through any build of the plug-in (numpy, scipy and mido needed).

Each sound is chosen by its program change (its own room, Width and
Variation; with --dry it is loaded as a state text with its Room at 0),
then one key of its instrument's range is struck at velocity 100 and held;
its spectrum over 10-410 ms after the strike (Hann window) gives the
partials: the peaks of both channels' power standing 10 dB over their
surroundings and within 40 dB of the strongest, from the lowest up. Each
partial is printed as its ratio to the key's note (equal temperament, A4
440 Hz: a sound tuned at its key has its lowest partial at 1, the Gong at
0.5) and its level on the left and on the right channel in dB against the
strongest partial of that channel. As shipped, the room's narrow peaks
stand among the partials; --dry leaves them out. The sounds' names and
values come from the sound table of the install root, so that an older
build prints its own sounds.

  bash scripts/build.sh release zelphar2_shared kvf_render
  sound_figures.py [--build DIR] [--install-root ROOT] [--repeat N] [--partials N] [--dry]

DIR is a build folder (default build/release of this checkout) holding
tools/kvf_render, "Zelphar 2 Shared.so" and install_root; ROOT another
install root to take the product's scripts from (a folder that holds
"Orrenhall/Zelphar 2"). The engine's noise is seeded from the clock, so
Variation strikes differently each time: --repeat renders each sound N
times.
"""
import argparse, os, re, sys, tempfile
import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pedal_voice_figures import RATE, render, render_state  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
STRIKE = 0.1              # s after the program change: its levels' glides are over
WINDOW = (0.01, 0.41)     # s after the strike
# A key inside each instrument's range (middle C where none is named): the
# glockenspiel's range is G5-C8, the xylophone's F4-C8, the chimes' C4-F5,
# the timpani's D2-C4; a drum's head at C3.
KEYS = {'Glockenspiel': 84, 'Xylophone': 72, 'Steel Pan': 72, 'Tubular Bell': 67, 'Gong': 48,
        'Timpani': 48, 'Tom': 48, 'Frame Drum': 48, 'Electronic Tom': 48, 'Wood Block': 72}


def product_file(install_root, name):
    with open(os.path.join(install_root, 'Orrenhall', 'Zelphar 2', name)) as f:
        return f.read()


def factory_sounds(install_root):
    """The factory sounds' names and values (state keys to numbers), in
    program order."""
    text = product_file(install_root, 'zelphar_2_sounds.lua')
    return [(m.group(1), re.findall(r"(\w+)\s*=\s*(-?[\d.]+)", m.group(2)))
            for m in re.finditer(r"\{\s*name\s*=\s*'([^']+)'.*?values\s*=\s*\{([^}]*)\}", text, re.S)]


def render_dry(args, name, values, messages, tail, folder):
    """A sound loaded as a state text of the build's version, its Room at 0."""
    version = re.search(r'STATE_VERSION\s*=\s*(\d+)', product_file(args.install_root, 'sound_library.lua')).group(1)
    state = 'Zelphar 2 state %s\nsound=%s\n' % (version, name)
    state += ''.join('%s=%s\n' % kv for kv in values if kv[0] != 'room') + 'room=0\n'
    return render_state(args, state, messages, tail, folder)


def db(x):
    return 10 * np.log10(np.maximum(x, 1e-30))


def partials(x, count):
    a, b = (int(t * RATE) for t in WINDOW)
    seg = x[int(STRIKE * RATE) + a:int(STRIKE * RATE) + b]
    w = np.hanning(len(seg))[:, None]
    size = 1 << 18
    spectra = np.abs(np.fft.rfft(seg * w, size, axis=0)) ** 2
    f = np.fft.rfftfreq(size, 1 / RATE)
    power = db(spectra.sum(axis=1))
    use = f > 20
    peaks, _ = signal.find_peaks(np.where(use, power, -300), prominence=10, distance=int(8 * size / RATE))
    peaks = peaks[power[peaks] > power[peaks].max() - 40][:count]
    levels = db(spectra[peaks]) - db(spectra[peaks].max(axis=0))
    return f[peaks], levels


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('--build', default=os.path.join(ROOT, 'build', 'release'))
    p.add_argument('--install-root')
    p.add_argument('--repeat', type=int, default=1)
    p.add_argument('--partials', type=int, default=10)
    p.add_argument('--dry', action='store_true')
    a = p.parse_args()
    build = os.path.abspath(a.build)
    args = argparse.Namespace(kvf_render=os.path.join(build, 'tools', 'kvf_render'),
                              plugin=os.path.join(build, 'Zelphar 2 Shared.so'),
                              install_root=os.path.abspath(a.install_root or os.path.join(build, 'install_root')))
    print("| # | sound | key | partials, as ratios to the key's note | levels L (dB) | levels R (dB) |")
    print('|---|---|---|---|---|---|')
    with tempfile.TemporaryDirectory() as folder:
        for program, (name, values) in enumerate(factory_sounds(args.install_root)):
            key = KEYS.get(name, 60)
            note = [(STRIKE, 0x90, key, 100), (STRIKE + 1.0, 0x80, key, 0)]
            for _ in range(a.repeat):
                if a.dry:
                    x = render_dry(args, name, values, note, 0.2, folder)
                else:
                    x = render(args, program, note, 0.2, folder)
                hz, levels = partials(x, a.partials)
                ratios = ' '.join('%.3f' % r for r in hz / (440 * 2 ** ((key - 69) / 12)))
                left = ' '.join('%.1f' % v for v in levels[:, 0])
                right = ' '.join('%.1f' % v for v in levels[:, 1])
                print('| %d | %s | %d | %s | %s | %s |' % (program, name, key, ratios, left, right))


if __name__ == '__main__':
    main()
