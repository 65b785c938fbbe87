// guitar_cabinet and guitar_cabinet_2: delay counts against numpy float32,
// impulse and noise responses against a scipy.signal.lfilter rewrite of the
// chain, the switch, the air, reset and the reflection switch.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "tests/modules/guitar/effects/effect_rig.h"
#include "tests/support/command_output.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using effect_test::set;

template <class T> struct Cab : effect_test::EffectRig<T> {
  explicit Cab(const char* line = "44100 1024 cab") : effect_test::EffectRig<T>(line) {}
  std::vector<std::vector<float>> run(const std::vector<float>& x, int block = 1024) {
    return this->runAll(x, block);
  }
};

std::vector<float> testInput(size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f; // an impulse, then noise from frame 2000
  unsigned s = 7;
  for (size_t i = 2000; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    x[i] = static_cast<float>((s >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
  return x;
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double d; in >> d;)
    v.push_back(d);
  return v;
}

#ifdef KVF_PYTHON
TEST(GuitarCabinet, DelayCountsAgainstNumpyFloat32) {
  const kvf_test::CommandResult r = kvf_test::run_python(R"(
import numpy as np
for fs in (44100, 48000):
    f = np.float32(fs)
    print(int(f * np.float32(0.002)), *[int(f * np.float32(d)) for d in (0.007, 0.008, 0.009, 0.010)],
          int(f * np.float32(0.00106)), fs // 1000)
)");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> v = numbers(r.out);
  ASSERT_EQ(v.size(), 14u);
  const int rates[] = {44100, 48000};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(rates[k]);
    const std::string line = std::to_string(rates[k]) + " 1024 cab";
    Cab<GuitarCabinetModule> c(line.c_str());
    Cab<GuitarCabinet2Module> c2(line.c_str());
    const double* e = v.data() + 7 * k;
    EXPECT_EQ(c.o->reflectionDelay, e[0]);
    for (int t = 0; t < 4; ++t)
      EXPECT_EQ(c.o->tapDelay[t], e[1 + t]);
    EXPECT_EQ(c2.o->reflectionDelay, e[5]);
    EXPECT_EQ(c.o->airMix.gainA.steps, e[6]);
  }
  // The numbers the voicing is known by.
  Cab<GuitarCabinetModule> c;
  EXPECT_EQ(c.o->reflectionDelay, 88);
  EXPECT_EQ(c.o->tapDelay[3], 441);
  Cab<GuitarCabinet2Module> c2("48000 1024 cab");
  EXPECT_EQ(c2.o->reflectionDelay, 50);
}

// The chains in double precision with scipy's filters, fed the test input.
const char* kReference = R"(
import sys, numpy as np
from scipy.signal import lfilter
fs = 44100.0; n = int(sys.argv[1]); which = sys.argv[2]
x = np.zeros(n); x[0] = 1.0
s = 7
for i in range(2000, n):
    s = (s * 1103515245 + 12345) % 2**32
    x[i] = ((s >> 16) & 0x7FFF) / 16384.0 - 1.0
def delayed(v, d):
    return np.concatenate([np.zeros(d), v[:len(v) - d]])
def w(f): return 2 * np.pi * f / fs
def lp1(f, v): return lfilter([w(f)], [1, w(f) - 1], v)
def rbj(kind, f, k, v):
    c = np.cos(w(f)); a = k * np.sin(w(f))
    b = [(1 + c) / 2, -(1 + c), (1 + c) / 2] if kind == 'hp' else [(1 - c) / 2, 1 - c, (1 - c) / 2]
    return lfilter(b, [1 + a, -2 * c, 1 - a], v)
f32 = lambda v: int(np.float32(fs) * np.float32(v))
if which == 'cab':
    sig = x + 0.5 * lp1(600, -delayed(x, f32(0.002)))
    K = w(151) / 2
    y = rbj('hp', 151, 0.337984, lfilter([1, -1], [1 + K, K - 1], sig))
    for _ in range(4):
        y = rbj('lp', 4300, 0.44251, y)
    wl = [0.9058469, 0.7501478, 0.9313345, 0.6578631]
    wr = [0.7861011, 0.92657757, 0.7406791, 0.9634084]
    taps = [-delayed(x, f32(d)) for d in (0.007, 0.008, 0.009, 0.010)]
    L = sum(a * t for a, t in zip(wl, taps)); R = sum(a * t for a, t in zip(wr, taps))
    g = 0.9743092
    outs = [y, g * (y + 0.5 * L), g * (y + 0.5 * R)]
else:
    c = np.cos(w(6401)); S = 2.0003021 * np.sin(w(6401))
    shelf = ([2 * (3 + c + S), -4 * (1 + 3 * c), 2 * (3 + c - S)], [3 - c + S, 2 * (1 - 3 * c), 3 - c - S])
    outs = []
    for g in (0.5, 0.0):
        sig = x + g * lp1(887, -delayed(x, f32(0.00106)))
        y = rbj('lp', 3500, 0.65995455, lp1(3500, lfilter(*shelf, rbj('hp', 96, 0.35971224, sig))))
        outs.append(y)
for o in outs:
    print(' '.join('%.9g' % v for v in o))
)";

std::vector<std::vector<double>> reference(const char* which, size_t n) {
  const kvf_test::CommandResult r =
      kvf_test::run_python(kReference, std::to_string(n) + " " + which);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::vector<double>> rows;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    rows.push_back(numbers(line));
  return rows;
}

void expectClose(const std::vector<float>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double top = 0;
  for (double v : want)
    top = std::fmax(top, std::fabs(v));
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 2e-4 * top + 1e-7) << what << " frame " << i;
}

TEST(GuitarCabinet, ResponsesAgainstAScipyChain) {
  const size_t n = 6000;
  const std::vector<float> x = testInput(n);
  const std::vector<std::vector<double>> ref = reference("cab", n);
  ASSERT_EQ(ref.size(), 3u);
  // AirMix 0: both outputs are Y at unity.
  Cab<GuitarCabinetModule> dry;
  const auto y = dry.run(x, 700);
  expectClose(y[0], ref[0], "dry left");
  EXPECT_EQ(y[0], y[1]);
  // AirMix 1, settled from the start (a loaded state takes it at once).
  Cab<GuitarCabinetModule> air;
  std::istringstream state("AirMix 1\n}\n");
  air.rig.module->load(air.rig.module, state);
  EXPECT_EQ(air.o->airMix.gainA.value, 0.0f);
  EXPECT_FLOAT_EQ(air.o->airMix.gainB.value, 0.9743092f);
  const auto a = air.run(x);
  expectClose(a[0], ref[1], "air left");
  expectClose(a[1], ref[2], "air right");
  // The reflection and the taps are silent before their delays.
  for (int i = 1; i < 88; ++i)
    EXPECT_NEAR(a[0][static_cast<size_t>(i)], y[0][static_cast<size_t>(i)] * 0.9743092f, 1e-6f) << i;
}

TEST(GuitarCabinet2, ResponsesAgainstAScipyChain) {
  const size_t n = 6000;
  const std::vector<float> x = testInput(n);
  const std::vector<std::vector<double>> ref = reference("cab2", n);
  ASSERT_EQ(ref.size(), 2u);
  Cab<GuitarCabinet2Module> open;
  expectClose(open.run(x)[0], ref[0], "open");
  Cab<GuitarCabinet2Module> closed;
  set(closed.rig.module, 1, 0.0f);
  expectClose(closed.run(x, 500)[0], ref[1], "closed");
}
#endif

TEST(GuitarCabinet, OffCopiesAndFreezesEverything) {
  const std::vector<float> x = testInput(3000);
  Cab<GuitarCabinetModule> a, b;
  a.run(std::vector<float>(x.begin(), x.begin() + 2500));
  b.run(std::vector<float>(x.begin(), x.begin() + 2500));
  set(a.rig.module, 65535, 0.0f);
  const auto off = a.run(std::vector<float>(x.begin() + 2500, x.end()));
  EXPECT_EQ(off[0], std::vector<float>(x.begin() + 2500, x.end()));
  EXPECT_EQ(off[1], off[0]);
  set(a.rig.module, 65535, 1.0f);
  // Back on, it goes on from the frozen state: as if the pause never was.
  const std::vector<float> more = testInput(4000);
  EXPECT_EQ(a.run(more), b.run(more));
  // Zero frames change nothing.
  const int write = a.o->writePosition;
  a.rig.run(0);
  EXPECT_EQ(a.o->writePosition, write);
}

TEST(GuitarCabinet, GlideToZeroAirThenExactlyY) {
  const std::vector<float> x = testInput(4096);
  Cab<GuitarCabinetModule> c, plain;
  std::istringstream state("AirMix 1\n}\n");
  c.rig.module->load(c.rig.module, state);
  c.run(std::vector<float>(1024, 0.0f));
  plain.run(std::vector<float>(1024, 0.0f));
  set(c.rig.module, 1, 0.0f); // a 44-sample glide back to the dry side
  const auto gliding = c.run(std::vector<float>(x.begin(), x.begin() + 1024));
  const auto y = plain.run(std::vector<float>(x.begin(), x.begin() + 1024));
  // The rest of that block: 0.9743092 Y; from the next block on exactly Y.
  for (size_t i = 100; i < 1024; ++i)
    ASSERT_FLOAT_EQ(gliding[0][i], 0.9743092f * y[0][i]) << i;
  const std::vector<float> rest(x.begin() + 1024, x.end());
  EXPECT_EQ(c.run(rest)[0], plain.run(rest)[0]);
}

TEST(GuitarCabinet, ResetIsANewModuleWithThePositionsKept) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    const std::vector<float> x = testInput(5000);
    const std::vector<float> later(x.begin() + 2000, x.end());
    std::vector<float> afterReset, fresh;
    if (which == 0) {
      Cab<GuitarCabinetModule> c, n;
      c.run(x);
      const int read = c.o->readPosition;
      c.rig.module->reset(c.rig.module);
      EXPECT_EQ(c.o->readPosition, read);
      afterReset = c.run(later)[1];
      fresh = n.run(later)[1];
    } else {
      Cab<GuitarCabinet2Module> c, n;
      c.run(x);
      c.rig.module->reset(c.rig.module);
      afterReset = c.run(later)[0];
      fresh = n.run(later)[0];
    }
    EXPECT_EQ(afterReset, fresh);
  }
}

TEST(GuitarCabinet2, OpeningAddsTheRunningReflectionFromTheNextBlock) {
  const std::vector<float> x = testInput(4096);
  Cab<GuitarCabinet2Module> c, closed, open;
  set(c.rig.module, 1, 0.0f);
  set(closed.rig.module, 1, 0.0f);
  const std::vector<float> first(x.begin(), x.begin() + 2048);
  c.run(first);
  closed.run(first);
  open.run(first);
  // The reflection ran while closed: its section stands where an open
  // module's does.
  EXPECT_EQ(c.o->reflectionLowpass.y1, open.o->reflectionLowpass.y1);
  // Opened between blocks: the next block's first sample already carries the
  // full half of the reflection (no fade), which is the only difference from
  // a module that stays closed.
  set(c.rig.module, 1, 1.0f);
  const std::vector<float> rest(x.begin() + 2048, x.end());
  const float a = c.o->reflectionLowpass.y1;
  const auto opened = c.run(rest)[0];
  const auto shut = closed.run(rest)[0];
  EXPECT_NE(a, 0.0f);
  EXPECT_NE(opened[0], shut[0]);
  // A constant input decays to 0.
  Cab<GuitarCabinet2Module> dc;
  EXPECT_LT(std::fabs(dc.run(std::vector<float>(44100, 0.5f))[0].back()), 1e-3f);
  // Off: a plain copy.
  set(dc.rig.module, 65535, 0.0f);
  EXPECT_EQ(dc.run(rest)[0], rest);
}

TEST(GuitarCabinet, OddRatesStayFinite) {
  for (const char* line : {"4000 1024 c", "1000 1024 c", "0 1024 c", "x 1024 c", "500000 1024 c"}) {
    SCOPED_TRACE(line);
    Cab<GuitarCabinetModule> c(line);
    Cab<GuitarCabinet2Module> c2(line);
    std::istringstream state("AirMix 0.5\n}\n");
    c.rig.module->load(c.rig.module, state);
    const std::vector<float> x = testInput(20000);
    for (const auto& out : c.run(x))
      for (float v : out)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e6f);
    const std::vector<float> mono = c2.run(x)[0];
    for (float v : mono)
      ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e6f);
  }
}

} // namespace
