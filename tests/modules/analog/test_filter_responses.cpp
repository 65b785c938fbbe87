// The one-pole, two-pole and voltage-controlled filters against responses
// computed by scipy from the filters' laws and designs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/analog/pole_filters.h"
#include "modules/analog/vc_filters.h"
#include "tests/modules/analog/filter_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using filter_test::impulse;
using filter_test::run;
using filter_test::send;
using modal_test::py;
using modal_test::python_numbers;

namespace {

// The laws and designs in double precision, and the response of each form
// to a unit impulse (the low-pass forms take their input one sample late).
const char* kOraclePrelude = R"(
import math, numpy as np, scipy.signal as ss
def fe2(x):
    n = math.floor(x); t = 0.6931471805599453 * (x - n)
    return (1 + t + t * t * (0.5 + 0.200064 * t)) * 2.0 ** n
def cut1(v): return 2.0 ** (v / 13.0 + 4)
def cut2(v): return 16 * fe2(v * 10 / 127)
def damp(v): return (1 - v / 127) ** 2 * 0.99 + 0.0001
def rdamp(r): return min(max(((0.001 - r) * 0.02 + 1) * 0.99 + 0.0001, 0.0001), 1.0)
def amount(v): return (math.exp(0.02166084939 * v) - 1) / 3
def design(w, d):
    e1 = math.exp(-d * w); th = w * math.sqrt(1 - d * d)
    return -2 * e1 * math.cos(th), math.exp(-2 * d * w), e1 * math.sin(th)
def vc(w, e): return min(fe2(e) * w, 0.9 * math.pi)
N = 256
x = np.zeros(N); x[0] = 1
def lp1(a): return ss.lfilter([a], [1, a - 1], x)
def hp1(f, rate):
    q = math.pi * f / rate
    return ss.lfilter([1 / (1 + q), -1 / (1 + q)], [1, (q - 1) / (1 + q)], x)
def lp(w, d, s=x):
    b1, b2, _ = design(w, d)
    return ss.lfilter([0, 1 + b1 + b2], [1, b1, b2], s)
def bp(w, d, s=x):
    b1, b2, a0 = design(w, d)
    return ss.lfilter([a0, -a0], [1, b1, b2], s)
def show(h): print(' '.join('%.10g' % v for v in h))
)";

struct ResponseCase {
  const char* name;
  std::function<t_module*()> make; // the module, its messages sent
  std::vector<float> constants;    // on inputs 2 and 3
  std::string python;              // an expression for the impulse response
};

t_module* with_messages(t_module* m, std::vector<std::pair<int, float>> messages) {
  for (const auto& msg : messages)
    send(m, MSG_POSITION_FLOAT, msg.first, msg.second);
  return m;
}

}  // namespace

// Each module settles (its glides land within 1200 samples), then hears a
// unit impulse.
TEST(FilterResponses, ImpulseResponsesMatchTheDesignedFilters) {
  const double rate = 44100.0;
  const std::string two_pi_over = "2 * math.pi / 44100";
  const std::vector<ResponseCase> cases = {
      {"lowpass1 1 kHz", [] { return create_lowpass1("44100 0 1000 f"); }, {},
       "lp1(2 * math.pi * 1000 / 44100)"},
      {"lowpass1 position 40", [] { return with_messages(create_lowpass1("44100 0 1000 f"), {{1, 40}}); },
       {}, "lp1(2 * math.pi * cut1(40) / 44100)"},
      {"highpass1 500 Hz", [] { return create_highpass1("44100 0 500 f"); }, {},
       "hp1(500, 44100)"},
      {"highpass1 position 90", [] { return with_messages(create_highpass1("44100 0 500 f"), {{1, 90}}); },
       {}, "hp1(cut1(90), 44100)"},
      {"lowpass2 line", [] { return create_lowpass2("44100 0 1000 10 f"); }, {},
       "lp(" + two_pi_over + " * 1000, rdamp(10))"},
      {"lowpass2 messages", [] { return with_messages(create_lowpass2("44100 0 1000 10 f"), {{1, 80.5f}, {2, 110}}); },
       {}, "lp(" + two_pi_over + " * cut2(80.5), damp(110))"},
      {"lowpass2 high resonance", [] { return create_lowpass2("44100 0 300 49 f"); }, {},
       "lp(" + two_pi_over + " * 300, rdamp(49))"},
      {"bandpass2 two sections", [] { return create_bandpass2("44100 0 2000 20 f"); }, {},
       "bp(" + two_pi_over + " * 2000, rdamp(20), bp(" + two_pi_over + " * 2000, rdamp(20)))"},
      {"bandpass2 messages", [] { return with_messages(create_bandpass2("44100 0 2000 20 f"), {{1, 70}, {2, 90}}); },
       {}, "bp(" + two_pi_over + " * cut2(70), damp(90), bp(" + two_pi_over + " * cut2(70), damp(90)))"},
      {"sbandpass2", [] { return create_sbandpass2("44100 0 3000 0.05 f"); }, {},
       "bp(" + two_pi_over + " * 3000, 0.05)"},
      {"vlowpass2 unmodulated", [] { return create_vlowpass2("44100 0 500 30 f"); }, {0.0f, 0.0f},
       "lp(" + two_pi_over + " * 500, rdamp(30))"},
      {"vlowpass2 one octave up", [] { return with_messages(create_vlowpass2("44100 0 500 30 f"), {{3, 64}}); },
       {1.0f, 0.0f}, "lp(vc(" + two_pi_over + " * 500, amount(64)), rdamp(30))"},
      {"vlowpass2 both inputs, inverted",
       [] { return with_messages(create_vlowpass2("44100 0 500 30 f"), {{1, 70}, {2, 100}, {3, 100}, {4, 40}, {5, 1}}); },
       {-0.7f, 0.5f},
       "lp(vc(" + two_pi_over + " * cut2(70), -0.7 * amount(100) - 0.5 * amount(40)), damp(100))"},
      {"vlowpass2 held at 0.9 pi", [] { return with_messages(create_vlowpass2("44100 0 15000 30 f"), {{3, 127}}); },
       {2.0f, 0.0f}, "lp(vc(" + two_pi_over + " * 15000, 2 * amount(127)), rdamp(30))"},
      {"vlowpass4", [] { return with_messages(create_vlowpass4("44100 0 800 40 f"), {{4, 90}}); },
       {0.0f, -0.4f},
       "lp(vc(" + two_pi_over + " * 800, -0.4 * amount(90)), rdamp(40), lp(vc(" + two_pi_over +
           " * 800, -0.4 * amount(90)), rdamp(40)))"},
      {"vhighpass2", [] { return with_messages(create_vhighpass2("44100 0 1200 25 f"), {{3, 64}}); },
       {-1.0f, 0.0f}, "x - lp(vc(" + two_pi_over + " * 1200, -amount(64)), rdamp(25))"},
      {"vbandpass2", [] { return with_messages(create_vbandpass2("44100 0 900 35 f"), {{1, 60}, {3, 80}}); },
       {0.3f, 0.0f}, "bp(vc(" + two_pi_over + " * cut2(60), 0.3 * amount(80)), rdamp(35))"},
  };
  std::string program = kOraclePrelude;
  for (const ResponseCase& c : cases)
    program += "show(" + c.python + ")\n";
  const std::vector<double> expected = python_numbers(program);
  ASSERT_EQ(expected.size(), cases.size() * 256) << "the Python oracle did not run";
  (void)rate;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    t_module* m = cases[k].make();
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    run(m, std::vector<float>(2400, 0.0f), cases[k].constants);
    const std::vector<float> h = run(m, impulse(256), cases[k].constants);
    double peak = 0.0;
    for (int i = 0; i < 256; ++i)
      peak = std::max(peak, std::fabs(expected[k * 256 + i]));
    for (int i = 0; i < 256; ++i)
      ASSERT_NEAR(h[static_cast<size_t>(i)], expected[k * 256 + i], 3e-4 * peak + 1e-9) << i;
  }
}

// The section's poles, as numpy finds them from b1 and b2, lie at
// exp(-d w +- j w sqrt(1 - d^2)).
TEST(FilterResponses, PolesLieOnTheAnalogueResonatorsImage) {
  const struct {
    float w, d;
  } cases[] = {{0.01f, 0.9901f}, {0.3f, 0.5f}, {1.2f, 0.05f}, {2.8274333f, 0.0001f}, {0.002f, 1.0f}};
  std::string program = "import numpy as np, math\n";
  for (const auto& c : cases) {
    const t_two_pole_design design = two_pole_design(c.w, c.d);
    program += "r = sorted(np.roots([1, " + py(design.b1) + ", " + py(design.b2) +
               "]), key=lambda z: (z.imag, z.real))\n"
               "w, d = " + py(c.w) + ", " + py(c.d) + "\n"
               "p = [math.exp(-d * w) * complex(math.cos(s * w * math.sqrt(1 - d * d)), "
               "math.sin(s * w * math.sqrt(1 - d * d))) for s in (-1, 1)]\n"
               "print(max(abs(a - b) for a, b in zip(r, sorted(p, key=lambda z: (z.imag, z.real)))))\n";
  }
  const std::vector<double> distance = python_numbers(program);
  ASSERT_EQ(distance.size(), 5u) << "the Python oracle did not run";
  // Near-double roots (d near 1) move by the coefficients' float rounding
  // divided by their distance; critical damping (d = 1) by its square root.
  const double tolerance[] = {1e-4, 1e-6, 1e-6, 1e-6, 1e-3};
  for (size_t k = 0; k < distance.size(); ++k)
    EXPECT_LT(distance[k], tolerance[k]) << k;
}

// Constant input after the transient: the low-pass passes it, the
// high-pass removes it.
TEST(FilterResponses, VoltageControlledDirectCurrent) {
  const struct {
    t_module* (*make)(const char*);
    float expected;
  } cases[] = {{create_vlowpass2, 1.0f}, {create_vlowpass4, 1.0f}, {create_vhighpass2, 0.0f}};
  for (const auto& c : cases) {
    t_module* m = c.make("44100 0 300 20 f");
    RecordGuard guard(m);
    send(m, MSG_POSITION_INT, 3, 64);
    const std::vector<float> y = run(m, std::vector<float>(44100, 1.0f), {0.5f, 0.0f});
    EXPECT_NEAR(y.back(), c.expected, 1e-5) << m->type_id;
  }
}

// tick and process compute the same samples, bandpass2 excepted: its tick
// runs one section.
TEST(FilterResponses, TickMatchesProcess) {
  using filter_test::run_ticks;
  const std::vector<float> signal = filter_test::noise_signal(3000, 7);
  const struct {
    t_module* (*make)(const char*);
    const char* line;
    std::vector<float> constants;
    bool guarded; // process adds the denormal guard, tick does not
  } cases[] = {{create_lowpass1, "44100 0 700 a", {}, false},
               {create_highpass1, "44100 0 700 a", {}, false},
               {create_lowpass2, "44100 0 700 20 a", {}, false},
               {create_sbandpass2, "44100 0 700 0.1 a", {}, true},
               {create_vlowpass2, "44100 0 700 20 a", {0.3f, -0.2f}, false},
               {create_vlowpass4, "44100 0 700 20 a", {0.3f, -0.2f}, false},
               {create_vhighpass2, "44100 0 700 20 a", {0.3f, -0.2f}, false},
               {create_vbandpass2, "44100 0 700 20 a", {0.3f, -0.2f}, true}};
  for (const auto& c : cases) {
    t_module* a = c.make(c.line);
    t_module* b = c.make(c.line);
    RecordGuard ga(a), gb(b);
    for (t_module* m : {a, b}) {
      send(m, MSG_POSITION_INT, 1, 90); // a glide during the run
      send(m, MSG_POSITION_INT, 3, 64);
      send(m, MSG_POSITION_INT, 4, 30);
    }
    const std::vector<float> p = run(a, signal, c.constants);
    const std::vector<float> t = run_ticks(b, signal, c.constants);
    for (size_t i = 0; i < signal.size(); ++i) {
      if (c.guarded)
        ASSERT_NEAR(t[i], p[i], 1e-6) << a->type_id << " " << i;
      else
        ASSERT_EQ(t[i], p[i]) << a->type_id << " " << i;
    }
  }
  // bandpass2: the tick is one section of the same design.
  char line[64];
  std::snprintf(line, sizeof line, "44100 0 1500 %.9g b", creation_line_damping(10.0f));
  t_module* one = create_bandpass2("44100 0 1500 10 b");
  t_module* ref = create_sbandpass2(line);
  RecordGuard g1(one), g2(ref);
  const std::vector<float> t = run_ticks(one, signal);
  const std::vector<float> s = run_ticks(ref, signal);
  for (size_t i = 0; i < signal.size(); ++i)
    ASSERT_NEAR(t[i], s[i], 1e-6) << i;
}

// A modulation that holds over stretches and then moves: the blocks that
// keep their design step the update schedule as the frames would have, so
// that once the modulation moves, block after block updates on the very
// frames the tick does (a schedule a frame off would design the ramp's
// cutoffs a frame early or late). Blocks of 37 frames, stretches of odd
// lengths.
TEST(FilterResponses, HeldStretchesKeepTheUpdateSchedule) {
  const std::vector<float> signal = filter_test::noise_signal(4000, 5);
  auto modulation = [](int n) {
    if (n < 333 || (n >= 700 && n < 1801) || n >= 2500)
      return n < 333 ? 0.25f : (n < 1801 ? 0.55f : 0.9f);
    return n < 700 ? 0.25f + 0.3f * static_cast<float>(n - 333) / 367.0f
                   : 0.55f + 0.35f * static_cast<float>(n - 1801) / 699.0f;
  };
  const struct {
    t_module* (*make)(const char*);
    bool guarded;
  } cases[] = {{create_vlowpass2, false}, {create_vbandpass2, true}};
  for (const auto& c : cases) {
    t_module* a = c.make("44100 0 700 20 a");
    t_module* b = c.make("44100 0 700 20 a");
    RecordGuard ga(a), gb(b);
    for (t_module* m : {a, b})
      send(m, MSG_POSITION_INT, 3, 64); // an octave per unit
    std::vector<float> p, t;
    {
      TestPorts ports(a, 37);
      for (size_t start = 0; start < signal.size(); start += 37) {
        const int n = static_cast<int>(std::min<size_t>(37, signal.size() - start));
        for (int i = 0; i < n; ++i) {
          ports.in(1)[i] = signal[start + i];
          ports.in(2)[i] = modulation(static_cast<int>(start) + i);
          ports.in(3)[i] = 0.0f;
        }
        a->process(a, n);
        p.insert(p.end(), ports.out(1).begin(), ports.out(1).begin() + n);
      }
    }
    {
      TestPorts ports(b, 1);
      for (size_t i = 0; i < signal.size(); ++i) {
        ports.in(1)[0] = signal[i];
        ports.in(2)[0] = modulation(static_cast<int>(i));
        ports.in(3)[0] = 0.0f;
        b->tick(b);
        t.push_back(ports.out(1)[0]);
      }
    }
    for (size_t i = 0; i < signal.size(); ++i) {
      if (c.guarded)
        ASSERT_NEAR(t[i], p[i], 1e-6) << a->type_id << " " << i;
      else
        ASSERT_EQ(t[i], p[i]) << a->type_id << " " << i;
    }
  }
}
