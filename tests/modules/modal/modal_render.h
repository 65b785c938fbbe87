// Renders of the modal resonators and their analysis in numpy: spectral
// peaks of an impulse response and the decay rate of one mode.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"

namespace modal_test {

// Runs `frames` frames block by block; fill(rig, first_frame, block) writes
// the inputs of each block before it runs.
inline std::vector<float> render(ModuleRig& rig, int frames,
                                 const std::function<void(ModuleRig&, int, int)>& fill) {
  std::vector<float> out;
  for (int at = 0; at < frames; at += 1024) {
    const int block = frames - at < 1024 ? frames - at : 1024;
    fill(rig, at, block);
    rig.run(block);
    out.insert(out.end(), rig.out(1), rig.out(1) + block);
  }
  return out;
}

inline std::string py_signal(const std::vector<float>& v) {
  std::string s = "np.array([";
  for (float x : v) s += py(x) + ",";
  return s + "])";
}

// The frequencies (Hz, ascending) of the `count` strongest peaks of the
// signal's spectrum (Hann window, 8 times zero padding, parabolic
// interpolation on the log magnitude).
inline std::vector<double> spectral_peaks(const std::vector<float>& signal, double rate, int count) {
  return python_numbers(
      "import numpy as np\nfrom scipy.signal import find_peaks\nx = " + py_signal(signal) +
      "\nn = len(x) * 8\nX = np.abs(np.fft.rfft(x * np.hanning(len(x)), n)) + 1e-30\n"
      "L = np.log(X)\np, _ = find_peaks(L)\np = p[np.argsort(X[p])[::-1][:" +
      std::to_string(count) +
      "]]\nf = []\nfor k in p:\n  a, b, c = L[k - 1], L[k], L[k + 1]\n"
      "  d = 0.5 * (a - c) / (a - 2 * b + c)\n  f.append((k + d) * " + py(rate) +
      " / n)\nprint(*sorted(f))\n");
}

// The frequency (Hz) of the strongest spectral peak within 60 cents of f in
// x[from, from + length) at `rate` frames a second (Hann window, 8 times
// zero padding, parabolic interpolation on the log magnitude); NaN when the
// oracle cannot run.
inline double peak_near(const std::vector<float>& x, size_t from, size_t length, double f, double rate) {
  const std::vector<float> slice(x.begin() + from, x.begin() + from + length);
  const std::vector<double> r = python_numbers(
      "import numpy as np\nx = " + py_signal(slice) +
      "\nn = len(x) * 8\nX = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))\nfr = np.arange(len(X)) * " +
      py(rate) + " / n\nf = " + py(f) +
      "\nm = np.where((fr > f * 2 ** (-0.05)) & (fr < f * 2 ** 0.05))[0]\nk = m[np.argmax(X[m])]\n"
      "L = np.log(X + 1e-30)\nd = 0.5 * (L[k - 1] - L[k + 1]) / (L[k - 1] - 2 * L[k] + L[k + 1])\n"
      "print(repr(float((k + d) * " + py(rate) + " / n)))\n");
  return r.empty() ? NAN : r[0];
}

// Decay rate (1/s) of the signal's component at `frequency`: the log of its
// magnitude in Hann-windowed slices (4096 frames, hop 256) centred between
// the times from and to (seconds), fitted by a line. Frequency 0 fits the
// whole signal's Hilbert envelope instead (a signal of one mode, decaying
// too fast for a slice).
inline double fitted_decay(const std::vector<float>& signal, double rate, double frequency, double from,
                           double to) {
  const std::vector<double> r = python_numbers(
      "import numpy as np\nfrom scipy.signal import hilbert\nx = " + modal_test::py_signal(signal) +
      "\nrate = " + py(rate) + "\nf = " + py(frequency) + "\na, b = " + py(from) + ", " + py(to) +
      "\nif f > 0:\n  N = 4096\n  w = np.hanning(N)\n  c = np.exp(-2j * np.pi * f * np.arange(N) / rate)\n"
      "  ts, ls = [], []\n  for s in range(0, len(x) - N, 256):\n    t = (s + N / 2) / rate\n"
      "    if a <= t <= b:\n      ts.append(t)\n      ls.append(np.log(abs(np.dot(x[s:s + N] * w, c))))\n"
      "  print(repr(float(-np.polyfit(ts, ls, 1)[0])))\nelse:\n  e = np.abs(hilbert(x))\n"
      "  t = np.arange(len(x)) / rate\n  m = (t >= a) & (t <= b)\n"
      "  print(repr(float(-np.polyfit(t[m], np.log(e[m]), 1)[0])))\n");
  return r.empty() ? NAN : r[0];
}

// The pole radius the block form's design gives a mode at angle w (rad per
// sample) with damping per sample s, damper factor d and spread e, from the
// bilinear transform prewarped with T = 2 tan(w/2): sqrt(a2).
inline double designed_radius(double w, double s, double d, double e) {
  const double t = 2 * std::tan(w / 2), g = t / w;
  const double x = g * g * g * g * d * s;
  return std::sqrt((t * t + 4 - 4 * e * x) / (t * t + 4 + 4 * e * x));
}

}  // namespace modal_test
