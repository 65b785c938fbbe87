# Compact features of renders of the instrument, to compare a render with
# one that an earlier build made without keeping its samples: each render
# is both channels of n frames (float32, left then right). Per render: the
# CRC-32 of its samples (the same render to the bit), the largest
# difference of its channels against its mid's peak, the level (dB) of each
# channel over 10 ms frames, the third-octave band levels (dB) of its mid,
# and the frequencies (Hz) of its mid's eight strongest spectral peaks, in
# order of frequency.
import zlib
import numpy as np

RATE = 44100


def features(render):
    left, right = render.astype(np.float64)
    mid = 0.5 * (left + right)
    crc = zlib.crc32(render.astype('<f4').tobytes())
    side = np.max(np.abs(left - right)) / max(np.max(np.abs(mid)), 1e-30)
    frame = RATE // 100
    env = [10 * np.log10(np.mean(c[:len(c) // frame * frame].reshape(-1, frame) ** 2, axis=1) + 1e-30)
           for c in (left, right)]
    power = np.abs(np.fft.rfft(mid, 1 << 15)) ** 2
    f = np.fft.rfftfreq(1 << 15, 1 / RATE)
    centres = 1000 * 2 ** (np.arange(-15, 14) / 3)
    edges = np.searchsorted(f, np.concatenate([centres * 2 ** (-1 / 6), centres[-1:] * 2 ** (1 / 6)]))
    sums = np.concatenate([[0.0], np.cumsum(power)])
    bands = 10 * np.log10(sums[edges[1:]] - sums[edges[:-1]] + 1e-30)
    size = 1 << 16
    m = np.abs(np.fft.rfft(mid * np.hanning(len(mid)), size)) + 1e-300
    fr = np.fft.rfftfreq(size, 1 / RATE)
    k = np.where((m[1:-1] > m[:-2]) & (m[1:-1] >= m[2:]))[0] + 1
    k = np.sort(k[np.argsort(m[k])[-8:]])
    a, b, c = np.log(m[k - 1]), np.log(m[k]), np.log(m[k + 1])
    peaks = (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / size
    return crc, side, np.concatenate(env), np.array(bands), peaks


def line(render):
    crc, side, env, bands, peaks = features(render)
    return ' | '.join([str(crc), '%.3g' % side, ' '.join('%.3f' % v for v in env),
                       ' '.join('%.3f' % v for v in bands), ' '.join('%.4f' % v for v in peaks)])


def parse(text):
    crc, side, env, bands, peaks = text.split(' | ')
    return (int(crc), float(side), np.array(env.split(), float), np.array(bands.split(), float),
            np.array(peaks.split(), float))


if __name__ == '__main__':
    import sys
    n = int(sys.argv[2])
    x = np.fromfile(sys.argv[1], '<f4').reshape(-1, 2, n)
    for render in x:
        print(line(render))
