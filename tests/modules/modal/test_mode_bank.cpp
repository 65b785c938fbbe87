// The vectorised mode bank against the plain scalar recursion written out
// here: each mode to the bit on every instruction set this processor runs,
// the sums within rounding of the scalar sums.
#include "modules/modal/mode_bank.h"
#include "tests/support/every_target.h"
#include "tests/support/pi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using kvf_test::kPi;
const double drive_scale = static_cast<double>(0.999999f);

double clamp_sym(double x, double limit) { return std::min(std::max(x, -limit), limit); }

// One mode, exactly as the bank's header describes it.
struct ScalarMode {
  double g, a1, a1s, a1max, a2, c, cs, cmax, e, h, y1, y2;

  double pole(const double* pm) const {
    return pm ? clamp_sym(a1 + a1s * *pm, a1max) : a1;
  }
  double free_response(const double* pm) const {
    const double cc = pm ? clamp_sym(c + cs * *pm, cmax) : c;
    return cc * y1 + e * y2;
  }
  double drive(bool gains, double x, double f) const { return (gains ? g * x : x) - f; }
  // Output before the step (with the direct term), then the step.
  double step(const KvfModeBank& b, double x, double f, const double* pm) {
    const double u = drive(b.input_gains, x, f);
    double o = c * y1 + e * y2;
    if (b.direct_output) o = o + h * u;
    const double y = b.scale * u - pole(pm) * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    return o;
  }
};

// A coefficient set: n modes from a formula of the mode number.
struct CoefficientSet {
  const char* name;
  int n;
  double radius;      // pole radius
  double max_factor;  // a1max = max_factor x radius (small values make the limits bite)
  bool zero;          // every coefficient 0
};

const CoefficientSet sets[] = {
    {"stable", 81, 0.999, 1.999998, false},
    {"near-unstable", 81, 1 - 1e-9, 1.999998, false},
    {"limited", 37, 0.9995, 0.5, false},
    {"zero", 23, 0, 0, true},
    {"one mode", 1, 0.99, 1.999998, false},
    // Three vectors of the widest and of the four-lane sets, which run as
    // one group.
    {"19 modes", 19, 0.9993, 1.999998, false},
    {"11 modes", 11, 0.9993, 0.6, false},
};

std::vector<ScalarMode> modes_of(const CoefficientSet& s, double detune = 0) {
  std::vector<ScalarMode> m(static_cast<size_t>(s.n));
  for (int k = 0; k < s.n; ++k) {
    ScalarMode& x = m[static_cast<size_t>(k)];
    if (s.zero) {
      x = ScalarMode{};
      continue;
    }
    const double w = 0.0373 * (k + 1) * (1 + detune), r = s.radius;
    const double K = (1 - r) * 0.7 + 1e-4;
    x.g = 0.2 + 0.8 * std::fabs(std::sin(1.7 * k + 0.3));
    x.a1 = -2 * r * std::cos(w);
    x.a1s = 0.69 * w * 2 * r * std::sin(w);
    x.a1max = s.max_factor * r;
    x.a2 = r * r;
    x.c = std::cos(w) * K;
    x.cs = -0.69 * w * std::sin(w) * K;
    x.cmax = 0.999999 * K;
    x.e = -K;
    x.h = (1 + (1 - r)) * K / 2;
    x.y1 = 1e-3 * std::sin(0.37 * k);
    x.y2 = 1e-3 * std::cos(0.91 * k);
  }
  return m;
}

// Writes coefficients (and, with states, the states) into the bank.
void load_bank(KvfModeBank& b, const std::vector<ScalarMode>& m, bool states) {
  kvf_mode_bank_set_active(b, static_cast<int>(m.size()));
  for (size_t k = 0; k < m.size(); ++k) {
    b.gain[k] = m[k].g;
    b.a1[k] = m[k].a1;
    b.a1s[k] = m[k].a1s;
    b.a1max[k] = m[k].a1max;
    b.a2[k] = m[k].a2;
    b.c[k] = m[k].c;
    b.cs[k] = m[k].cs;
    b.cmax[k] = m[k].cmax;
    b.e[k] = m[k].e;
    b.h[k] = m[k].h;
    if (states) {
      b.y1[k] = m[k].y1;
      b.y2[k] = m[k].y2;
    }
  }
  kvf_mode_bank_settle(b);
}

// Keeps the reference's states in step with a glide's new coefficients.
void glide(std::vector<ScalarMode>& m, const std::vector<ScalarMode>& to) {
  for (size_t k = 0; k < m.size(); ++k) {
    const double y1 = m[k].y1, y2 = m[k].y2;
    m[k] = to[k];
    m[k].y1 = y1;
    m[k].y2 = y2;
  }
}

struct Signals {
  std::vector<double> x, pm;
  explicit Signals(int frames) : x(frames), pm(frames) {
    unsigned s = 7;
    for (int i = 0; i < frames; ++i) {
      s = s * 1664525u + 1013904223u;
      x[i] = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * (i % 97 == 0 ? 50 : 1);
      // Exact zeros between stretches of modulation: both paths of a frame.
      pm[i] = (i / 40) % 3 == 1 ? 0.0 : 0.3 * std::sin(0.05 * i);
    }
  }
};

// Bitwise equality of doubles (NaN payloads and signed zeros included).
bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_states(const KvfModeBank& b, const std::vector<ScalarMode>& m, const std::string& at) {
  for (size_t k = 0; k < m.size(); ++k) {
    ASSERT_TRUE(same_double(b.y1[k], m[k].y1)) << at << " mode " << k << ": " << b.y1[k] << " vs " << m[k].y1;
    ASSERT_TRUE(same_double(b.y2[k], m[k].y2)) << at << " mode " << k;
  }
  // Lanes past the last mode stay at rest.
  for (int k = b.active; k < kvf_mode_bank_capacity; ++k)
    ASSERT_TRUE(b.y1[k] == 0 && b.y2[k] == 0) << at << " lane " << k;
}

// Runs every coefficient set through the bank in blocks of several lengths,
// gliding the coefficients between blocks, beside the scalar modes: states
// to the bit after every block, each frame's sum within rounding.
void expect_bank_matches_scalar(const std::string& target) {
  const int frames = 600;
  const Signals in(frames);
  const int lengths[] = {1, 7, 64, 128, 1, 399};
  for (const CoefficientSet& s : sets) {
    for (bool gains : {true, false}) {
      for (bool modulated : {true, false}) {
        const std::string at = target + " " + s.name + (gains ? " gains" : "") +
                               (modulated ? " modulated" : "");
        std::unique_ptr<KvfModeBank> b(new KvfModeBank());
        b->input_gains = gains;
        b->direct_output = gains;
        b->scale = drive_scale;
        std::vector<ScalarMode> ref = modes_of(s);
        load_bank(*b, ref, true);
        std::vector<double> out(frames);
        int start = 0;
        for (size_t block = 0; start < frames; ++block) {
          const int len = std::min(lengths[block % 6], frames - start);
          const double* pm = modulated ? in.pm.data() + start : nullptr;
          kvf_mode_bank_run(*b, in.x.data() + start, pm, out.data() + start, len);
          for (int i = 0; i < len; ++i) {
            double sum = 0, magnitude = 0;
            for (ScalarMode& m : ref) {
              const double o = m.step(*b, in.x[start + i], 0, pm ? pm + i : nullptr);
              sum += o;
              magnitude += std::fabs(o);
            }
            ASSERT_NEAR(out[start + i], sum, 1e-14 * magnitude + 1e-300) << at << " frame " << start + i;
          }
          expect_states(*b, ref, at + " block " + std::to_string(block));
          if (::testing::Test::HasFatalFailure()) return;
          start += len;
          // A glide: new frequencies, the states carry on.
          const std::vector<ScalarMode> next = modes_of(s, 0.001 * (block + 1));
          glide(ref, next);
          load_bank(*b, next, false);
        }
      }
    }
  }
}

// Each mode's own output through the bank's summing path: a bank in which
// only that mode has output coefficients sums to that mode's output exactly.
void expect_each_mode_output(const std::string& target) {
  const int frames = 150;
  const Signals in(frames);
  const CoefficientSet s = {"eleven", 11, 0.998, 0.7, false};
  const std::vector<ScalarMode> all = modes_of(s);
  for (int only = 0; only < s.n; ++only) {
    std::vector<ScalarMode> ref = all;
    for (int k = 0; k < s.n; ++k)
      if (k != only) ref[k].c = ref[k].e = ref[k].h = 0;
    std::unique_ptr<KvfModeBank> b(new KvfModeBank());
    b->scale = drive_scale;
    load_bank(*b, ref, true);
    std::vector<double> out(frames);
    kvf_mode_bank_run(*b, in.x.data(), in.pm.data(), out.data(), frames);
    for (int i = 0; i < frames; ++i) {
      double want = 0;
      for (ScalarMode& m : ref) {
        const double o = m.step(*b, in.x[i], 0, &in.pm[i]);
        if (&m == &ref[only]) want = o;
      }
      ASSERT_TRUE(same_double(out[i] + 0.0, want + 0.0))
          << target << " mode " << only << " frame " << i << ": " << out[i] << " vs " << want;
    }
  }
}

// Two banks at a junction against the scalar junction: the sums differ in
// order only, so the outputs and states agree within rounding growth.
void expect_junction_matches_scalar(const std::string& target) {
  const int frames = 700;
  const Signals in(frames);
  const CoefficientSet sa = {"a", 71, 0.9995, 1.999998, false};
  const CoefficientSet sb = {"b", 45, 0.999, 1.999998, false};
  std::unique_ptr<KvfModeBank> a(new KvfModeBank()), b(new KvfModeBank());
  a->scale = b->scale = drive_scale;
  b->input_gains = b->direct_output = false;
  a->direct_output = false;
  std::vector<ScalarMode> ra = modes_of(sa), rb = modes_of(sb, 0.13);
  load_bank(*a, ra, true);
  load_bank(*b, rb, true);
  KvfModeJunction j;
  j.Y = 0.02;
  j.Yg = 0.013;
  j.S = 0.5;
  std::vector<double> out(frames);
  // In blocks, and frame by frame through the single-frame pieces.
  kvf_mode_bank_run_junction(*a, *b, j, in.x.data(), in.pm.data(), out.data(), 300);
  for (int i = 300; i < 310; ++i) {
    const double fa = kvf_mode_bank_free(*a, &in.pm[i]);
    const double fb = kvf_mode_bank_free(*b, nullptr);
    const double v = (j.Yg * in.x[i] + fa - j.Y * fb) / (j.S * j.Y + 1);
    out[i] = j.S * v + fb;
    kvf_mode_bank_step(*a, in.x[i], out[i], &in.pm[i]);
    kvf_mode_bank_step(*b, v, 0, nullptr);
  }
  kvf_mode_bank_run_junction(*a, *b, j, in.x.data() + 310, in.pm.data() + 310, out.data() + 310,
                             frames - 310);
  double err = 0, norm = 0;
  for (int i = 0; i < frames; ++i) {
    double fa = 0, fb = 0;
    for (const ScalarMode& m : ra) fa += m.free_response(&in.pm[i]);
    for (const ScalarMode& m : rb) fb += m.free_response(nullptr);
    const double v = (j.Yg * in.x[i] + fa - j.Y * fb) / (j.S * j.Y + 1);
    const double o = j.S * v + fb;
    for (ScalarMode& m : ra) m.step(*a, in.x[i], o, &in.pm[i]);
    for (ScalarMode& m : rb) m.step(*b, v, 0, nullptr);
    err += (out[i] - o) * (out[i] - o);
    norm += o * o;
  }
  ASSERT_GT(norm, 0.0);
  EXPECT_LT(std::sqrt(err / norm), 1e-12) << target;
  for (size_t k = 0; k < ra.size(); ++k) ASSERT_NEAR(a->y1[k], ra[k].y1, 1e-9 * std::fabs(ra[k].y1) + 1e-15) << k;
  for (size_t k = 0; k < rb.size(); ++k) ASSERT_NEAR(b->y1[k], rb[k].y1, 1e-9 * std::fabs(rb[k].y1) + 1e-15) << k;
}

// A high-pass section with memories that are not at rest.
KvfModeBankInputFilter input_filter() {
  KvfModeBankInputFilter f;
  f.b0 = 0.99;
  f.c1 = -0.0199;
  f.c2 = 0.0098;
  f.a1 = -1.98;
  f.a2 = 0.9802;
  f.m1 = 0.25;
  f.m2 = -0.125;
  return f;
}

// The bank running its input filter in its own loop against filtering
// first and running the bank on the result: drives, outputs and states to
// the bit, for bank sizes that make one, two, three and many vectors (and
// none), with and without modulation, over blocks of several lengths.
void expect_filtered_run_matches(const std::string& target) {
  const int frames = 700;
  const Signals in(frames);
  const int lengths[] = {256, 1, 7, 300, 64};
  for (int n : {0, 1, 11, 17, 81}) {
    for (bool modulated : {true, false}) {
      const std::string at = target + " " + std::to_string(n) + " modes" + (modulated ? " modulated" : "");
      const CoefficientSet s = {"filtered", n, 0.9995, 1.999998, false};
      std::unique_ptr<KvfModeBank> a(new KvfModeBank()), b(new KvfModeBank());
      a->scale = b->scale = drive_scale;
      load_bank(*a, modes_of(s), true);
      load_bank(*b, modes_of(s), true);
      KvfModeBankInputFilter fa = input_filter(), fb = input_filter();
      std::vector<double> drive_a(frames), drive_b(frames), out_a(frames), out_b(frames);
      int start = 0;
      for (size_t block = 0; start < frames; ++block) {
        const int len = std::min(lengths[block % 5], frames - start);
        const double* pm = modulated ? in.pm.data() + start : nullptr;
        kvf_mode_bank_run_filtered(*a, fa, in.x.data() + start, drive_a.data() + start, pm,
                                   out_a.data() + start, len);
        for (int i = 0; i < len; ++i) drive_b[start + i] = fb.process(in.x[start + i]);
        kvf_mode_bank_run(*b, drive_b.data() + start, pm, out_b.data() + start, len);
        start += len;
      }
      for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(same_double(drive_a[i], drive_b[i])) << at << " drive " << i;
        ASSERT_TRUE(same_double(out_a[i], out_b[i])) << at << " output " << i;
      }
      for (int k = 0; k < kvf_mode_bank_capacity; ++k)
        ASSERT_TRUE(same_double(a->y1[k], b->y1[k]) && same_double(a->y2[k], b->y2[k])) << at << " mode " << k;
      EXPECT_TRUE(same_double(fa.m1, fb.m1) && same_double(fa.m2, fb.m2)) << at;
    }
  }
}

// The junction running the input filter in its own loop against filtering
// first: drives, outputs and states to the bit, over blocks of several
// lengths.
void expect_filtered_junction_matches(const std::string& target) {
  const int frames = 500;
  const Signals in(frames);
  const CoefficientSet sa = {"a", 23, 0.9995, 1.999998, false};
  const CoefficientSet sb = {"b", 17, 0.999, 1.999998, false};
  std::unique_ptr<KvfModeBank> a1(new KvfModeBank()), b1(new KvfModeBank()), a2(new KvfModeBank()),
      b2(new KvfModeBank());
  for (KvfModeBank* k : {a1.get(), b1.get(), a2.get(), b2.get()}) k->scale = drive_scale;
  b1->input_gains = b1->direct_output = b2->input_gains = b2->direct_output = false;
  a1->direct_output = a2->direct_output = false;
  load_bank(*a1, modes_of(sa), true);
  load_bank(*a2, modes_of(sa), true);
  load_bank(*b1, modes_of(sb, 0.13), true);
  load_bank(*b2, modes_of(sb, 0.13), true);
  KvfModeJunction j;
  j.Y = 0.02;
  j.Yg = 0.013;
  j.S = 0.5;
  KvfModeBankInputFilter fa = input_filter(), fb = input_filter();
  std::vector<double> da(frames), db(frames), oa(frames), ob(frames);
  const int lengths[] = {1, 64, 7, 300, 128};
  int start = 0;
  for (size_t block = 0; start < frames; ++block) {
    const int len = std::min(lengths[block % 5], frames - start);
    kvf_mode_bank_run_junction_filtered(*a1, *b1, j, fa, in.x.data() + start, da.data() + start,
                                        in.pm.data() + start, oa.data() + start, len);
    for (int i = 0; i < len; ++i) db[start + i] = fb.process(in.x[start + i]);
    kvf_mode_bank_run_junction(*a2, *b2, j, db.data() + start, in.pm.data() + start, ob.data() + start,
                               len);
    start += len;
  }
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(same_double(da[i], db[i])) << target << " drive " << i;
    ASSERT_TRUE(same_double(oa[i], ob[i])) << target << " output " << i;
  }
  for (int k = 0; k < kvf_mode_bank_capacity; ++k) {
    ASSERT_TRUE(same_double(a1->y1[k], a2->y1[k]) && same_double(b1->y1[k], b2->y1[k])) << target << " " << k;
  }
  EXPECT_TRUE(same_double(fa.m1, fb.m1) && same_double(fa.m2, fb.m2)) << target;
}

TEST(ModeBank, EveryModeIsTheScalarRecursionOnEveryTarget) {
  on_every_target([](const std::string& name) {
    SCOPED_TRACE(name);
    expect_bank_matches_scalar(name);
    expect_each_mode_output(name);
  });
}

// A bank of eight modes sums each frame's outputs as the eight-lane
// reduction adds them, by halves: ((o6 + o2) + (o4 + o0)) + ((o7 + o3) +
// (o5 + o1)), to the bit, on every set (a narrower one holds the eight
// partial sums as several vectors), whether the widest set sums frames
// eight at a time or one by one (stretches of 64 and 61 frames). Mode
// outputs of very different sizes make every other order round differently.
TEST(ModeBank, EightLaneSumsKeepTheReductionOrder) {
  on_every_target([](const std::string& name) {
    const int frames = 125;
    const Signals in(frames);
    const CoefficientSet s = {"eight", 8, 0.999, 1.999998, false};
    std::vector<ScalarMode> ref = modes_of(s);
    for (int k = 0; k < 8; ++k) {
      const double size = k % 3 == 0 ? 1e12 : k % 3 == 1 ? 1.0 : 3e-5;
      ref[k].c *= size;
      ref[k].e *= size;
      ref[k].h *= size;
    }
    std::unique_ptr<KvfModeBank> b(new KvfModeBank());
    b->scale = drive_scale;
    load_bank(*b, ref, true);
    std::vector<double> out(frames);
    kvf_mode_bank_run(*b, in.x.data(), nullptr, out.data(), frames);
    for (int i = 0; i < frames; ++i) {
      double o[8];
      for (int k = 0; k < 8; ++k) o[k] = ref[k].step(*b, in.x[i], 0, nullptr);
      const double want = ((o[6] + o[2]) + (o[4] + o[0])) + ((o[7] + o[3]) + (o[5] + o[1]));
      ASSERT_TRUE(same_double(out[i], want)) << name << " frame " << i << ": " << out[i] << " vs " << want;
    }
  });
}

// Modes whose outputs differ in size by up to 17 decades, so that a sum in
// any other order rounds differently (the pole limits bite under the
// modulation).
std::vector<ScalarMode> uneven_modes(int n, double detune) {
  std::vector<ScalarMode> m = modes_of({"uneven", n, 0.9995, 0.7, false}, detune);
  const double sizes[] = {1e12, 1.0, 3e-5, 7e6, 0.01};
  for (size_t k = 0; k < m.size(); ++k) {
    const double size = sizes[k % 5];
    m[k].c *= size;
    m[k].cs *= size;
    m[k].cmax *= size;
    m[k].e *= size;
    m[k].h *= size;
  }
  return m;
}

// What banks of n modes compute over every path that sums modes: runs with
// and without input gains, unmodulated and modulated (at rest, within the
// limits and through them), through the input filter, at a junction with a
// bank of another size (filtered too), and frame by frame through the free
// response and the step; every output, then every state.
std::vector<double> every_sum_of(int n) {
  const int frames = 300;
  const Signals in(frames);
  const int lengths[] = {64, 1, 7, 128, 100};
  std::vector<double> heard;
  auto keep = [&](const std::vector<double>& v) { heard.insert(heard.end(), v.begin(), v.end()); };
  auto keep_states = [&](const KvfModeBank& b) {
    heard.insert(heard.end(), b.y1, b.y1 + kvf_mode_bank_capacity);
    heard.insert(heard.end(), b.y2, b.y2 + kvf_mode_bank_capacity);
  };
  auto bank = [&](int modes, bool gains, double detune) {
    std::unique_ptr<KvfModeBank> b(new KvfModeBank());
    b->input_gains = b->direct_output = gains;
    b->scale = drive_scale;
    load_bank(*b, uneven_modes(modes, detune), true);
    return b;
  };
  for (int way = 0; way < 4; ++way) {  // raw, raw without gains, modulated, filtered
    std::unique_ptr<KvfModeBank> b = bank(n, way != 1, 0);
    KvfModeBankInputFilter f = input_filter();
    std::vector<double> out(frames), drive(frames);
    for (int start = 0, block = 0; start < frames; ++block) {
      const int len = std::min(lengths[block % 5], frames - start);
      const double* pm = way >= 2 ? in.pm.data() + start : nullptr;
      if (way == 3)
        kvf_mode_bank_run_filtered(*b, f, in.x.data() + start, drive.data() + start, pm, out.data() + start, len);
      else
        kvf_mode_bank_run(*b, in.x.data() + start, pm, out.data() + start, len);
      start += len;
    }
    keep(out);
    keep_states(*b);
  }
  for (bool filtered : {false, true}) {
    std::unique_ptr<KvfModeBank> a = bank(n, true, 0), b = bank(kvf_mode_bank_capacity + 1 - n, false, 0.13);
    a->direct_output = false;
    KvfModeJunction j;
    j.Y = 0.02;
    j.Yg = 0.013;
    j.S = 0.5;
    KvfModeBankInputFilter f = input_filter();
    std::vector<double> out(frames), drive(frames);
    for (int start = 0, block = 0; start < frames; ++block) {
      const int len = std::min(lengths[block % 5], frames - start);
      if (filtered)
        kvf_mode_bank_run_junction_filtered(*a, *b, j, f, in.x.data() + start, drive.data() + start,
                                            in.pm.data() + start, out.data() + start, len);
      else
        kvf_mode_bank_run_junction(*a, *b, j, in.x.data() + start, in.pm.data() + start,
                                   out.data() + start, len);
      start += len;
    }
    for (int i = 0; i < 40; ++i) {
      out.push_back(kvf_mode_bank_free(*a, i % 3 ? &in.pm[i] : nullptr));
      out.push_back(kvf_mode_bank_free(*b, nullptr));
      kvf_mode_bank_step(*a, in.x[i], out.back(), i % 3 ? &in.pm[i] : nullptr);
      kvf_mode_bank_step(*b, in.x[i], 0, nullptr);
    }
    keep(out);
    keep_states(*a);
    keep_states(*b);
  }
  return heard;
}

// Every set computes what the best one this processor runs computes, to the
// bit, over every path that sums modes, for banks that fill part of a wide
// vector, one, several and the whole capacity.
TEST(ModeBank, EverySetSumsTheModesInOneOrder) {
  const int sizes[] = {1, 5, 8, 13, 24, 37, 81, kvf_mode_bank_capacity};
  std::vector<std::vector<double>> best;
  std::string best_name;
  on_every_target([&](const std::string& name) {
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
      const std::vector<double> now = every_sum_of(sizes[s]);
      if (best.size() <= s) {
        best.push_back(now);
        best_name = name;
        continue;
      }
      ASSERT_EQ(now.size(), best[s].size());
      for (size_t i = 0; i < now.size(); ++i)
        ASSERT_TRUE(same_double(now[i], best[s][i]))
            << sizes[s] << " modes, value " << i << ": " << now[i] << " on " << name << ", " << best[s][i]
            << " on " << best_name;
    }
  });
}

TEST(ModeBank, FilteredRunIsFilteringFirstOnEveryTarget) {
  on_every_target([](const std::string& name) {
    expect_filtered_run_matches(name);
    expect_filtered_junction_matches(name);
  });
}

TEST(ModeBank, JunctionMatchesTheScalarJunctionOnEveryTarget) {
  on_every_target([](const std::string& name) { expect_junction_matches_scalar(name); });
}

// Signals in and out of a bank: non-finite drive values become 0, the rest
// (minus zero, subnormals, the largest floats) widen exactly; outputs are
// scaled and rounded to float as a cast rounds them, overflow included.
TEST(ModeBank, DriveAndOutputConversionsOnEveryTarget) {
  on_every_target([](const std::string&) {
    const float big = std::numeric_limits<float>::max();
    const float special[] = {std::nanf(""), INFINITY, -INFINITY, -0.0f, 1e-45f, -big, big, 0.1f};
    for (int frames : {0, 1, 7, 8, 9, 17, 33}) {
      std::vector<float> x(static_cast<size_t>(frames) + 1, 5.0f);
      for (int i = 0; i < frames; ++i) x[static_cast<size_t>(i)] = special[(i * 3) % 8] * (i % 5 + 1);
      std::vector<double> drive(static_cast<size_t>(frames) + 1, 7.0);
      kvf_mode_bank_drive_of(x.data(), drive.data(), frames);
      for (int i = 0; i < frames; ++i) {
        const float v = x[static_cast<size_t>(i)];
        const double expected = std::isfinite(v) ? static_cast<double>(v) : 0.0;
        ASSERT_EQ(std::memcmp(&drive[static_cast<size_t>(i)], &expected, sizeof expected), 0) << i;
      }
      EXPECT_EQ(drive[static_cast<size_t>(frames)], 7.0);  // nothing past the end
      std::vector<double> y(static_cast<size_t>(frames));
      for (int i = 0; i < frames; ++i) y[static_cast<size_t>(i)] = (i % 2 ? -1e30 : 1e-40) * (i + 1) + 0.3 * i;
      std::vector<float> out(static_cast<size_t>(frames) + 1, 9.0f);
      const double scale = 6000000 * 0.7;
      kvf_mode_bank_output_of(y.data(), scale, out.data(), frames);
      for (int i = 0; i < frames; ++i) {
        const float expected = static_cast<float>(scale * y[static_cast<size_t>(i)]);
        ASSERT_EQ(std::memcmp(&out[static_cast<size_t>(i)], &expected, sizeof expected), 0) << i;
      }
      EXPECT_EQ(out[static_cast<size_t>(frames)], 9.0f);
    }
  });
}

// A fade takes the modes a listener could hear: each mode's amplitude is
// read from its two states as those of a free sinusoid (so a mode caught
// near a zero crossing, its states both small, still counts at its
// amplitude), and the modes 80 dB under the loudest go, as do silent ones;
// a mode without an angle to read it by stays. The kept modes ring on in
// their order, and the bank without the others differs from the whole one
// by at most what they add. A bank of few modes is taken whole. The
// amplitudes are read in vectors: on every instruction set.
void expect_audible_modes_taken(const std::string& target) {
  SCOPED_TRACE(target);
  struct Free {
    double amplitude, w, phase;
  };
  // Output amplitudes: 1, 1e-3 (a low mode caught at a zero crossing),
  // 5e-5 (-86 dB), 2e-4 (-74 dB), silent, 1e-6; then a mode with a2 = 0;
  // then modes at 0.1 up to `count`.
  const Free faint[] = {{1, 0.3, 0.2},  {1e-3, 0.004, 0.004 + kPi / 2}, {5e-5, 0.7, 1.0},
                        {2e-4, 1.1, 2.0}, {0, 0.5, 0},                   {1e-6, 0.9, 0.4}};
  auto bank_of = [&](int count) {
    std::unique_ptr<KvfModeBank> b(new KvfModeBank());
    b->input_gains = true;
    b->direct_output = false;
    for (int k = 0; k < count; ++k) {
      const Free m = k < 6 ? faint[k] : Free{0.1, 0.05 + 0.04 * k, 0.3 * k};
      b->a1[k] = -2 * std::cos(m.w);
      b->a2[k] = 1;
      b->c[k] = 1;
      b->gain[k] = 1;
      // y_n = A cos(w n + phase): y1 = y_-1, y2 = y_-2.
      b->y1[k] = m.amplitude * std::cos(-m.w + m.phase);
      b->y2[k] = m.amplitude * std::cos(-2 * m.w + m.phase);
    }
    b->a1[6] = -0.5;  // a decaying mode with no angle
    b->a2[6] = 0;
    b->y1[6] = b->y2[6] = 1e-9;
    b->active = count;
    kvf_mode_bank_settle(*b);
    return b;
  };
  constexpr int count = 40;
  const std::unique_ptr<KvfModeBank> from = bank_of(count);
  ASSERT_LT(std::fabs(from->y1[1]), 1e-9);  // caught at its zero crossing
  std::unique_ptr<KvfModeBank> to(new KvfModeBank());
  // Lanes the taking bank had from before are cleared where a run reads them.
  std::fill(to->a1, to->a1 + kvf_mode_bank_capacity, 0.5);
  kvf_mode_bank_take_audible(*to, *from, 1e-4);
  std::vector<int> kept = {0, 1, 3};
  for (int k = 6; k < count; ++k) kept.push_back(k);
  ASSERT_EQ(to->active, static_cast<int>(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(to->a1[i], from->a1[kept[i]]) << i;
    EXPECT_EQ(to->y1[i], from->y1[kept[i]]) << i;
    EXPECT_EQ(to->y2[i], from->y2[kept[i]]) << i;
  }
  for (int i = to->active; i < 40; ++i) EXPECT_TRUE(to->a1[i] == 0 && to->c[i] == 0 && to->y1[i] == 0) << i;
  // Rung on without drive, the two differ by no more than the modes left out.
  const int frames = 200;
  std::vector<double> zero(frames, 0.0), whole(frames), taken(frames);
  kvf_mode_bank_run(*from, zero.data(), nullptr, whole.data(), frames);
  kvf_mode_bank_run(*to, zero.data(), nullptr, taken.data(), frames);
  double worst = 0;
  for (int i = 0; i < frames; ++i) worst = std::max(worst, std::fabs(whole[i] - taken[i]));
  EXPECT_GT(worst, 1e-6);
  EXPECT_LE(worst, 5e-5 + 1e-6 + 1e-9);
  // A floor of 0 leaves out the silent mode alone.
  std::unique_ptr<KvfModeBank> all(new KvfModeBank());
  kvf_mode_bank_take_audible(*all, *bank_of(count), 0);
  EXPECT_EQ(all->active, count - 1);
  // A few modes are taken whole, the faint and the silent too.
  const std::unique_ptr<KvfModeBank> few = bank_of(kvf_mode_bank_take_whole);
  std::unique_ptr<KvfModeBank> copy(new KvfModeBank());
  kvf_mode_bank_take_audible(*copy, *few, 1e-4);
  ASSERT_EQ(copy->active, kvf_mode_bank_take_whole);
  for (int k = 0; k < kvf_mode_bank_take_whole; ++k)
    EXPECT_TRUE(copy->a1[k] == few->a1[k] && copy->y1[k] == few->y1[k] && copy->y2[k] == few->y2[k]) << k;
}

TEST(ModeBank, TakingTheAudibleModesLeavesOutOnlyTheFaint) { on_every_target(expect_audible_modes_taken); }

// Shrinking the bank zeroes what the last vector would otherwise pick up.
TEST(ModeBank, SetActiveClearsThePaddingLanes) {
  std::unique_ptr<KvfModeBank> b(new KvfModeBank());
  load_bank(*b, modes_of(sets[0]), true);
  kvf_mode_bank_set_active(*b, 10);
  EXPECT_EQ(b->active, 10);
  for (int k = 10; k < 16; ++k) EXPECT_TRUE(b->a1[k] == 0 && b->c[k] == 0 && b->y1[k] == 0) << k;
  EXPECT_NE(b->a1[16], 0.0);  // past the widest vector: left alone
  const double x[3] = {1, 1, 1};
  double out[3];
  kvf_mode_bank_run(*b, x, nullptr, out, 3);
  for (int k = 10; k < 16; ++k) EXPECT_TRUE(b->y1[k] == 0 && b->y2[k] == 0) << k;
  kvf_mode_bank_set_active(*b, 1000);
  EXPECT_EQ(b->active, kvf_mode_bank_capacity);
  kvf_mode_bank_set_active(*b, -1);
  EXPECT_EQ(b->active, 0);
  kvf_mode_bank_run(*b, x, nullptr, out, 3);
  EXPECT_EQ(out[0], 0.0);
}

}  // namespace
