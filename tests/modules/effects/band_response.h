// Pieces of the equaliser and dynamics tests: the response of a stored
// cookbook band, the cookbook written out in numpy for the oracle scripts,
// and a GUI writer that records what a module posts.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "modules/classes/cookbook_biquad.h"
#include "plugin/module_queues.h"

namespace effects_test {

// The frequencies (radians per sample) at which the equaliser tests compare
// bands with the oracle.
constexpr double kProbes[] = {0.002, 0.02, 0.1, 0.5, 1.5, 2.8};

// |H| at w radians per sample of a band, from its stored b0, a1, a2, d1, d2.
inline double band_magnitude(const NormalisedBiquad& b, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const double b0 = b.b0, a1 = b.a1, a2 = b.a2;
  const double b1 = b.d1 + b0 * a1, b2 = b.d2 + b0 * a2;
  return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

// Python: cook(kind, gain dB, f, q, fs) -> (b, a) for kinds 1 low shelf,
// 2 high-pass, 3 peak, 4 low-pass, 5 high shelf (anything else is flat).
inline const char* cookbook_python() {
  return "import numpy as np\nfrom scipy import signal\n"
         "def cook(kind, g, f, q, fs):\n"
         "  A = 10 ** (g / 40); x = 2 * np.pi * f / fs; c = np.cos(x); al = np.sin(x) / (2 * q)\n"
         "  k = 2 * np.sqrt(A) * al\n"
         "  if kind == 1: return ([A*((A+1)-(A-1)*c+k), 2*A*((A-1)-(A+1)*c), A*((A+1)-(A-1)*c-k)],\n"
         "                        [(A+1)+(A-1)*c+k, -2*((A-1)+(A+1)*c), (A+1)+(A-1)*c-k])\n"
         "  if kind == 2: return ([(1+c)/2, -(1+c), (1+c)/2], [1+al, -2*c, 1-al])\n"
         "  if kind == 3: return ([1+al*A, -2*c, 1-al*A], [1+al/A, -2*c, 1-al/A])\n"
         "  if kind == 4: return ([(1-c)/2, 1-c, (1-c)/2], [1+al, -2*c, 1-al])\n"
         "  if kind == 5: return ([A*((A+1)+(A-1)*c+k), -2*A*((A-1)+(A+1)*c), A*((A+1)+(A-1)*c-k)],\n"
         "                        [(A+1)-(A-1)*c+k, 2*((A-1)-(A+1)*c), (A+1)-(A-1)*c-k])\n"
         "  return ([1, 0, 0], [1, 0, 0])\n"
         "def show(b, a, w): print(*np.abs(signal.freqz(b, a, worN=w)[1]))\n";
}

// Records the writer calls: 'v' postParameterValue (the module is not asked),
// 'i' postInt, 'f' postFloat.
struct PostLog : KvfGuiQueueWriter {
  struct Post {
    char call;
    int id;
    float value;
    bool operator==(const Post& o) const { return call == o.call && id == o.id && value == o.value; }
  };
  std::vector<Post> posts;
  void write(t_message* m) override { gui_message_release_text(m); }
  void postParameterValue(t_module*, int id) override { posts.push_back({'v', id, 0.0f}); }
  void postInt(t_module*, int id, int v) override { posts.push_back({'i', id, static_cast<float>(v)}); }
  void postFloat(t_module*, int id, float v) override { posts.push_back({'f', id, v}); }
  std::vector<Post> take() {
    std::vector<Post> out;
    out.swap(posts);
    return out;
  }
};

}  // namespace effects_test
