// The aliasing oracle of the band-limited oscillators: numpy's FFT (Hann
// window) of a steady oscillator and of a naive waveform of the same pitch.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/modules/modal/python_oracle.h"

namespace alias_oracle {

// The strongest component below a third of the rate that is not a harmonic
// of f0 (more than 12 Hz from every multiple), in dB against the
// fundamental, for the band-limited and for the naive signal (of equal
// length); an empty answer when python3 with numpy cannot be run.
inline std::vector<double> worst_non_harmonics(const std::vector<float>& band_limited,
                                               const std::vector<float>& naive, double f0,
                                               double rate = 44100.0) {
  std::vector<float> both(band_limited);
  both.insert(both.end(), naive.begin(), naive.end());
  char path[] = "/tmp/kvf_alias_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return {};
  const ssize_t bytes = static_cast<ssize_t>(both.size() * sizeof(float));
  const bool written = write(fd, both.data(), static_cast<size_t>(bytes)) == bytes;
  close(fd);
  std::vector<double> levels;
  if (written)
    levels = modal_test::python_numbers(
        "import numpy as np\n"
        "x = np.fromfile('" + std::string(path) + "', dtype=np.float32).astype(np.float64)\n"
        "n = " + std::to_string(band_limited.size()) + "\n"
        "f0 = " + modal_test::py(f0) + "\n"
        "rate = " + modal_test::py(rate) + "\n"
        "w = np.hanning(n)\n"
        "f = np.fft.rfftfreq(n, 1.0 / rate)\n"
        "def worst(s):\n"
        "    a = np.abs(np.fft.rfft((s - s.mean()) * w))\n"
        "    h = f / f0\n"
        "    near = np.abs(h - np.round(h)) * f0 < 12.0\n"
        "    keep = (f < rate / 3.0) & ~near\n"
        "    fund = a[np.abs(f - f0) < 12.0].max()\n"
        "    return 20 * np.log10(a[keep].max() / fund)\n"
        "print(worst(x[:n]), worst(x[n:]))\n");
  unlink(path);
  return levels;
}

}  // namespace alias_oracle
