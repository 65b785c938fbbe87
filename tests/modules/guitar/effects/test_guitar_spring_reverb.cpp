// guitar_spring_reverb: the spring lengths against numpy float32, the output
// against a numpy float32 model of the three springs written from their
// step, the mix and the switch, state round trips and bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/guitar/effects/guitar_spring_reverb.h"
#include "tests/modules/guitar/effects/effect_rig.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/exact_render.h"

namespace {

using effect_test::load;
using effect_test::set;
using Reverb = effect_test::EffectRig<GuitarSpringReverbModule>;

// An impulse, then a burst of noise from frame 5000 to 6000.
std::vector<float> impulseAndBurst(size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  unsigned s = 11;
  for (size_t i = 5000; i < 6000 && i < n; ++i)
    x[i] = effect_test::classicNoise(s);
  return x;
}

TEST(GuitarSpringReverb, SpringLengthsAgainstNumpyFloat32) {
  const std::vector<double> want = modal_test::python_numbers(
      "import numpy as np\n"
      "f32 = np.float32\n"
      "for fs in (44100, 48000):\n"
      "    r = f32(fs)\n"
      "    D = [int(f32(s) * r) for s in (0.035, 0.038, 0.041)]\n"
      "    print(*D, *[int(f32(d) * f32(0.453)) for d in D], int(r * f32(0.0020408162)))\n");
  ASSERT_EQ(want.size(), 14u) << "python3 with numpy is needed";
  const unsigned rates[] = {44100, 48000};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(rates[k]);
    const std::string line = std::to_string(rates[k]) + " 1024 r";
    auto r = std::make_unique<Reverb>(line.c_str());
    for (int u = 0; u < 3; ++u) {
      EXPECT_EQ(r->o->units[u].D, want[7 * k + u]);
      EXPECT_EQ(r->o->units[u].T, want[7 * k + 3 + u]);
      EXPECT_EQ(r->o->units[u].M, want[7 * k + 6]);
      EXPECT_FLOAT_EQ(r->o->units[u].k, -0.10680687f);
    }
  }
  // The numbers the voicing is known by.
  auto r = std::make_unique<Reverb>();
  EXPECT_EQ(r->o->units[2].D, 1808);
  EXPECT_EQ(r->o->units[0].T, 698);
  EXPECT_EQ(r->o->units[0].M, 89);
  auto r48 = std::make_unique<Reverb>("48000 1024 r");
  EXPECT_EQ(r48->o->units[1].D, 1824);
  EXPECT_EQ(r48->o->units[2].T, 891);
  EXPECT_EQ(r48->o->units[0].M, 97);
}

// The three springs in numpy float32, from the spring step, fed the test
// input at the top of the mix.
const char* kModel = R"(
import sys, numpy as np
f32 = np.float32; n = int(sys.argv[1]); fs = f32(44100)
x = np.zeros(n, dtype=f32); x[0] = 1
s = 11
for i in range(5000, min(6000, n)):
    s = (s * 1103515245 + 12345) % 2**32
    x[i] = f32(((s >> 16) & 0x7FFF) / 16384.0 - 1.0)
def P(d):
    d = f32(d); d2 = d * d
    return d * (f32(20.785267) * d2 + f32(10.392633)) + f32(-31.177902) * d2
dry = P(f32(0.25) - f32(0.5) / f32(4)); wet = P(f32(0.5) / f32(4))
mask = 16383
class Spring:
    def __init__(s, seconds):
        s.D = int(f32(seconds) * fs); s.T = int(f32(s.D) * f32(0.453)); s.M = int(fs * f32(0.0020408162))
        s.out = np.zeros(16384, dtype=f32); s.ret = np.zeros(16384, dtype=f32)
        s.din = np.zeros(16384, dtype=f32); s.dout = np.zeros(16384, dtype=f32)
        D0 = int(f32(0.03) * fs)
        s.wo = s.wr = s.wi = s.wd = D0
        s.ro = (1 - s.D + s.wo) & mask; s.rr = 1; s.wr = (s.D - 1 + s.rr) & mask
        w = f32(6.2831855) * f32(12009) / fs
        s.c = w / (w + f32(2)); s.d = (w - f32(2)) / (w + f32(2))
        s.k = (f32(0.807) - f32(1)) / (f32(0.807) + f32(1)); s.F = f32(0.787); s.g = f32(0.495); s.m = f32(0)
    def step(s, u):
        o, r = s.out, s.ret
        o[s.wo] = u - r[s.rr]
        a = o[s.ro]
        v = s.din[(s.wi - s.M) & mask] - s.g * a + s.g * s.dout[(s.wd - s.M) & mask]
        s.din[s.wi] = a; s.dout[s.wd] = v
        o[s.ro] = v
        r[s.wr] = s.F * (s.c * v + s.c * o[(s.ro - 1) & mask]) - s.d * s.m
        p = (s.wo - s.T) & mask; q = (s.rr + s.T - 1) & mask
        j = s.k * (o[p] - r[q]); o[p] = o[p] + j; r[q] = r[q] + j
        s.m = r[s.wr]
        s.wo = (s.wo + 1) & mask; s.ro = (s.ro + 1) & mask; s.wr = (s.wr + 1) & mask
        s.rr = (s.rr + 1) & mask; s.wi = (s.wi + 1) & mask; s.wd = (s.wd + 1) & mask
        return v
springs = [Spring(t) for t in (0.035, 0.038, 0.041)]
K = f32(0.5) * f32(1232.0804) / fs
b0, b1, a0, a1 = f32(1), f32(-1), f32(1) + K, K - f32(1)
x1 = y1 = f32(0)
out = []
for xi in x:
    u = ((xi + f32(1e-22)) * b0 + x1 * b1 - y1 * a1) / a0
    x1, y1 = xi, u
    acc = springs[0].step(u); acc = acc + springs[1].step(u); acc = acc + springs[2].step(u)
    out.append(dry * xi + wet * acc * f32(0.33333334))
print(' '.join('%.9g' % v for v in out))
)";

TEST(GuitarSpringReverb, OutputAgainstAFloat32ModelOfTheSprings) {
  const size_t n = 10000;
  const kvf_test::CommandResult r = kvf_test::run_python(kModel, std::to_string(n));
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::vector<double> want;
  for (double v; in >> v;)
    want.push_back(v);
  ASSERT_EQ(want.size(), n);
  auto rev = std::make_unique<Reverb>();
  load(rev->rig.module, "mix 0.5\n");
  EXPECT_EQ(rev->o->mix.gainA.value, rev->o->mix.gainB.value); // the top of the mix: equal gains
  const std::vector<float> x = impulseAndBurst(n);
  const std::vector<float> y = rev->run(x, 333);
  for (size_t i = 0; i < n; ++i)
    ASSERT_NEAR(y[i], want[i], 1e-5) << i;
  // Nothing but the dry signal before the first spring's far end.
  const float dry = rev->o->mix.gainA.value;
  EXPECT_EQ(y[0], dry);
  for (size_t i = 1; i < 1542; ++i)
    ASSERT_EQ(y[i], 0.0f) << i;
  EXPECT_NE(y[1542], 0.0f);
}

// The same input through the module to the bit, as stored, in blocks of 333.
TEST(GuitarSpringReverb, RenderAsStored) {
  t_module* m = createModule<GuitarSpringReverbModule>("44100 1024 fx");
  ASSERT_NE(m, nullptr);
  load(m, "mix 0.5\n");
  const std::vector<float> x = impulseAndBurst(8000);
  exact_render::expect_stored("guitar_spring_reverb",
                              exact_render::render(m, [&](int, int n) { return x[static_cast<size_t>(n)]; },
                                                   {{{}, 8000, 333}}));
}

TEST(GuitarSpringReverb, MixAtZeroCopiesAndFreezesTheSprings) {
  auto r = std::make_unique<Reverb>();
  // At its default (knob 0) the module is an exact copy.
  const std::vector<float> x = impulseAndBurst(8000);
  const int write = r->o->units[0].outWrite;
  EXPECT_EQ(r->run(x), x);
  EXPECT_EQ(r->o->units[0].outWrite, write); // not advanced
  // Knob 127 by message: equal gains once the 44-sample glide is over.
  set(r->rig.module, 1, 127.0f, MSG_POSITION_INT);
  r->run(x);
  EXPECT_EQ(r->o->mix.gainA.value, r->o->mix.gainB.value);
  // Back to 0: the glide runs the springs, then they rest with their content.
  set(r->rig.module, 1, 0.0f, MSG_POSITION_INT);
  r->run(std::vector<float>(100, 0.0f));
  const SpringUnit before = r->o->units[1];
  const std::vector<float> quiet = impulseAndBurst(3000);
  EXPECT_EQ(r->run(quiet), quiet);
  const SpringUnit& after = r->o->units[1];
  EXPECT_EQ(after.outWrite, before.outWrite);
  EXPECT_EQ(0, std::memcmp(after.outgoing, before.outgoing, sizeof before.outgoing));
  EXPECT_EQ(0, std::memcmp(after.back, before.back, sizeof before.back));
  // Raised again, they go on from that content: a tail on a silent input.
  set(r->rig.module, 1, 127.0f, MSG_POSITION_INT);
  double tail = 0.0;
  for (float v : r->run(std::vector<float>(4000, 0.0f)))
    tail += std::fabs(v);
  EXPECT_GT(tail, 1e-3);
}

TEST(GuitarSpringReverb, OffCopiesAndEmptiesTheSprings) {
  auto r = std::make_unique<Reverb>();
  load(r->rig.module, "mix 0.5\n");
  r->run(impulseAndBurst(7000));
  set(r->rig.module, 65535, 0.0f);
  for (const SpringUnit& u : r->o->units)
    for (int i = 0; i < SpringUnit::kSize; ++i)
      ASSERT_TRUE(u.outgoing[i] == 0.0f && u.back[i] == 0.0f && u.dispIn[i] == 0.0f && u.dispOut[i] == 0.0f);
  EXPECT_EQ(r->o->inputHighpass.x1, 0.0f);
  const std::vector<float> x = impulseAndBurst(3000);
  EXPECT_EQ(r->run(x), x);
  // Turned on again, the reverberation starts from silence: on an input of
  // zeros only what the far-end low-passes still hold (they are not
  // cleared) is heard, far below the tail a running module gives.
  set(r->rig.module, 65535, 1.0f);
  auto running = std::make_unique<Reverb>();
  load(running->rig.module, "mix 0.5\n");
  running->run(impulseAndBurst(7000));
  double after = 0.0, tail = 0.0;
  for (float v : r->run(std::vector<float>(5000, 0.0f)))
    after += std::fabs(v);
  for (float v : running->run(std::vector<float>(5000, 0.0f)))
    tail += std::fabs(v);
  EXPECT_LT(after, 1e-2 * tail);
  // A constant input leaves no constant reverberation.
  const std::vector<float> y = r->run(std::vector<float>(88200, 1.0f));
  double mean = 0.0;
  for (size_t i = y.size() - 4410; i < y.size(); ++i)
    mean += y[i];
  EXPECT_NEAR(mean / 4410.0, r->o->mix.gainA.value, 1e-3);
}

TEST(GuitarSpringReverb, StateRoundTripBadValuesAndOddRates) {
  auto a = std::make_unique<Reverb>(), b = std::make_unique<Reverb>();
  set(a->rig.module, 1, 90.0f, MSG_POSITION_INT);
  a->run(std::vector<float>(1000, 0.0f));
  std::ostringstream saved;
  a->rig.module->save(a->rig.module, saved, "");
  load(b->rig.module, saved.str());
  const std::vector<float> x = impulseAndBurst(8000);
  const std::vector<float> ya = a->run(x), yb = b->run(x);
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(ya[i], yb[i], 1e-5f) << i;

  for (const char* state : {"mix nan\non_off 9\n", "mix 1e30\n", "mix -5\non_off -2\n"}) {
    SCOPED_TRACE(state);
    auto c = std::make_unique<Reverb>();
    load(c->rig.module, state);
    t_message wild[] = {test_message(MSG_POSITION_INT, 1, 900), test_message(MSG_POSITION_FLOAT, 1, -1e9f),
                        test_message(MSG_VALUE, 1, 1e30f), test_message(MSG_POSITION_FLOAT, 1, 1e9f)};
    for (t_message& m : wild) {
      c->rig.module->set_value(c->rig.module, &m);
      for (float v : c->run(impulseAndBurst(6000)))
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f);
      EXPECT_TRUE(c->o->mix.mix >= 0.0f && c->o->mix.mix <= 0.5f);
      EXPECT_TRUE(c->o->mix.getPositionFloat() >= 0.0f && c->o->mix.getPositionFloat() <= 127.0f);
    }
  }
  for (const char* line : {"8000 64 r", "1000 64 r", "57 64 r", "1 64 r", "4000000000 64 r"}) {
    SCOPED_TRACE(line);
    auto c = std::make_unique<Reverb>(line);
    for (const SpringUnit& u : c->o->units)
      EXPECT_TRUE(u.D >= 2 && u.D < SpringUnit::kSize);
    load(c->rig.module, "mix 0.5\n");
    for (float v : c->run(impulseAndBurst(40000)))
      ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f);
  }
}

} // namespace
