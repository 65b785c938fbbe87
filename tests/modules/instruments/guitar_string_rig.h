// A guitar string record on its own little graph, driven by held input
// levels, for the tests that render it.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "tests/support/module_rig.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace guitar_test {

struct SoundRig {
  ModuleRig rig;
  explicit SoundRig(const char* line, bool kt1 = false)
      : rig(kt1 ? create_guitar_string_kt1(line) : create_guitar_string(line)) {}
  t_guitar_string* g() const { return guitar_string_record(rig.module); }
  const GuitarStringState& state() const { return g()->state; }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    rig.module->set_value(rig.module, &m);
  }
  void reset() const { rig.module->reset(rig.module); }
  // Runs `frames` with the given input levels (input 1 first) and appends
  // the chosen output.
  void render(const std::vector<float>& levels, int frames, std::vector<float>* out,
              int output = 1) const {
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      for (size_t i = 0; i < levels.size(); ++i)
        rig.fill(static_cast<int>(i) + 1, levels[i], n);
      rig.run(n);
      if (out != nullptr)
        out->insert(out->end(), rig.out(output), rig.out(output) + n);
      frames -= n;
    }
  }
};

// Value of an exponential parameter at a (float) position.
inline double exp_at(double lo, double hi, double position) { return lo * std::pow(hi / lo, position / 127.0); }

// Inputs in port order: palm up (not muting), left hand holding, right hand
// plucking, no hammer-on, the fret pitch, no bend, velocity.
inline std::vector<float> plucked(float fret) { return {1.0f, 1.0f, 1.0f, 0.0f, fret, 0.0f, 0.8f}; }

template <typename T>
inline std::string py_list(const T* c, int n) {
  std::string s = "[";
  for (int k = 0; k < n; ++k) s += (k ? ", " : "") + modal_test::py(c[k]);
  return s + "]";
}

// A filter of the loop for the oracle: numerator, denominator, and the
// frequency its phase delay is made up for by the fret position (0: none).
inline std::string py_filter(const std::string& b, const std::string& a, double compensated_at) {
  return "(" + b + ", " + a + ", " + modal_test::py(compensated_at) + ")";
}

// The loop of s1 as designed, as one case line of kLoopOracle: the
// equal-tempered loop length at `et` Hz, the bend in octaves, and the
// filters with the frequencies their phase delays are made up for at.
inline std::string loop_oracle_case(const GuitarStringState& s, bool kt1, int variable, double et, float bend) {
  const double open = s.open_frequency;
  std::string filters = py_filter(py_list(s.body_peak_1, 3), py_list(s.body_peak_1 + 3, 3), 0.0) + ", " +
                        py_filter(py_list(s.body_peak_2, 3), py_list(s.body_peak_2 + 3, 3), 0.0);
  if (kt1) {
    const float* loss = s.loss_sets[s.loss_set_in_use[0]];
    filters += ", " + py_filter(py_list(loss, 4), py_list(loss + 4, 4), open);
  } else {
    filters += ", " + py_filter(py_list(s.loss_filter_s1, 2), py_list(s.loss_filter_s1 + 2, 2), open);
  }
  if (kt1 || !variable) {
    // At the bridge, designed for the open string.
    filters += ", " + py_filter(py_list(s.bridge_dispersion_s1, 5), py_list(s.bridge_dispersion_s1 + 5, 5), open);
  } else {
    // At the fret, designed for the fretted note.
    const float* d = s.junction_dispersion[s.active_set == 1 ? 0 : 1];
    filters += ", " + py_filter(py_list(d, 5), py_list(d + 5, 5), et);
  }
  return "cases.append((" + modal_test::py(44100.0 / et) + ", " + modal_test::py(bend) + ", [" + filters + "]))\n";
}

// The electric string's loop of s1 as one case line of kLoopOracle: the
// loss filter in use (its phase delay made up for at the open-string
// frequency) and the fret's dispersion (made up for at the note, `et` Hz).
// An electric bend of b octaves makes the loop L 2^-b, which the oracle's
// law L (2 - 2^p) gives with p = log2(2 - 2^-b).
inline std::string loop_oracle_case(const ElectricGuitarStringState& s, double et, float bend) {
  const float* loss = s.open_string ? s.loss_filter_open_s1 : s.loss_filter_fretted_s1;
  const float* d = s.junction_dispersion[s.active_set == 1 ? 0 : 1];
  const std::string filters = py_filter(py_list(loss, 2), py_list(loss + 2, 2), s.open_frequency) + ", " +
                              py_filter(py_list(d, 5), py_list(d + 5, 5), et);
  const double p = std::log2(2.0 - std::pow(2.0, -static_cast<double>(bend)));
  return "cases.append((" + modal_test::py(44100.0 / et) + ", " + modal_test::py(p) + ", [" + filters + "]))\n";
}

// The loop's fundamental is the pole s (per sample, z = e^s) of the loop
// H(z) z^-L = 1 nearest the equal-tempered note: L is the equal-tempered
// loop (bent by the factor 2 - 2^p) less the phase delays the fret position
// makes up for (the loss filter's and the dispersion's at the frequency
// they were designed for); H is the product of the loop's filters (loss,
// dispersion, the two body peaks, left uncompensated) and the held fret's
// |R| = 1000/1002. Im s gives the pitch, Re s the decay; scipy's freqz
// gives the phase delays. Prints, per case, the pitch in Hz and the decay in
// dB per second (rate 44100).
inline constexpr const char* kLoopOracle =
    "import numpy as np\n"
    "from scipy.signal import freqz\n"
    "fs = 44100.0\n"
    "def phase_delay(b, a, f):\n"
    "    w = 2 * np.pi * f / fs\n"
    "    _, h = freqz(b, a, worN=np.linspace(0.0, w, 400)[1:])\n"
    "    return -np.unwrap(np.angle(h))[-1] / w\n"
    "def h(b, a, z):\n"
    "    return np.polyval(b[::-1], 1 / z) / np.polyval(a[::-1], 1 / z)\n"
    "for (L, p, filters) in cases:\n"
    "    lc = L * (2 - 2 ** p) - sum(phase_delay(b, a, f) for b, a, f in filters if f > 0)\n"
    "    def loop(s):\n"
    "        z = np.exp(s)\n"
    "        g = np.prod([h(b, a, z) for b, a, f in filters]) * 1000.0 / 1002.0\n"
    "        return np.log(g) - s * lc + 2j * np.pi\n"
    "    s = 2j * np.pi / (L * (2 - 2 ** p))\n"
    "    for _ in range(50):\n"
    "        d = 1e-7\n"
    "        s = s - loop(s) * d / (loop(s + d) - loop(s))\n"
    "    print(repr(s.imag * fs / (2 * np.pi)), repr(20 * np.log10(np.e) * s.real * fs))\n";

}  // namespace guitar_test
