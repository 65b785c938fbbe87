// The brass bore: the mouthpiece network, the notes' bore filters against
// the impedance they stand for, and the two tuning methods.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "tests/modules/wave_guide/brass_rig.h"
#include "tests/support/command_output.h"

namespace {

using cplx = std::complex<double>;

class BrassBore : public BrassRig {
protected:
  // The reflection filter B/A of a note at w radians per sample.
  cplx impedance(int note, double w) const {
    double ar, ai, br, bi;
    brass_bore_response_at(s, note, w, 0.0, &ar, &ai, &br, &bi);
    return cplx(br, bi) / cplx(ar, ai);
  }
  bool finite_note(int i) const {
    for (int c = 0; c < 6; ++c)
      if (!std::isfinite(s->ac[i][c]) || !std::isfinite(s->bc[i][c]))
        return false;
    for (int c = 0; c < 5; ++c)
      if (!std::isfinite(s->acD[i][c]) || !std::isfinite(s->bcD[i][c]))
        return false;
    return std::isfinite(s->ae[i]) && std::isfinite(s->be[i]) && std::isfinite(s->bore_length[i]);
  }
};

TEST_F(BrassBore, NoMouthpieceNetworkIsAStraightPath) {
  change(s->p_embouchure_length, 0.02f);
  EXPECT_NE(s->rad_p_2, 0.0);
  EXPECT_GT(s->rad_delay_2, 0);
  change(s->p_embouchure_length, 0.0f);
  EXPECT_EQ(s->rad_p_1, 1.0);
  EXPECT_EQ(s->rad_u_1, 1.0);
  for (double v : {s->rad_feedback, s->rad_p_2, s->rad_p_3, s->rad_p_4, s->rad_p_5, s->rad_u_2,
                   s->rad_u_3, s->rad_u_4, s->rad_u_5})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s->rad_delay_1 + s->rad_delay_2 + s->rad_delay_3 + s->rad_delay_4, 0);
}

TEST_F(BrassBore, DistributedMouthpieceNetwork) {
  change(s->p_embouchure_length, 0.02f);
  const double S = M_PI * std::pow(0.007f, 2), Sb = M_PI * std::pow(0.01f, 2);
  const double S1 = M_PI * std::pow(0.005f, 2);
  const double F = S1 / S, H = Sb / S1, I = Sb / S, J = H + F + I, M = S / S1;
  const double N = M + (S + S1) / Sb, O = (J + N + 2) / 4, t = 2 / std::max(O, 2.0);
  const double a = 1.0; // loss_embouchure_rad
  EXPECT_NEAR(s->rad_p_1, t * (1 + H - (Sb + S1) / S) / 4, 1e-12);
  EXPECT_NEAR(s->rad_u_5, t * (1 - a) / 4 * (1 + N), 1e-12);
  EXPECT_EQ(s->rad_delay_2, static_cast<int>(std::floor(44100.0 / 170 * 0.02f + 0.5)));
  EXPECT_EQ(s->rad_delay_3, static_cast<int>(std::floor(44100.0 / 170 * (2.0 / 3 * 0.01f) + 0.5)));
  EXPECT_EQ(s->rad_delay_4, s->rad_delay_2 + s->rad_delay_3);
  change(s->p_localized_variables, 1);
  EXPECT_EQ(s->rad_p_1, 1.0);
  EXPECT_EQ(s->rad_delay_4, 4);
}

TEST_F(BrassBore, CylinderWithoutRadiationLosses) {
  change(s->p_tube_radius_rad, 0.004f);
  EXPECT_EQ(s->apex_distance, 1.0e10);
  const double q = 0.6133 * 44100 * 0.004f;
  for (int i = 0; i < 128; ++i) {
    EXPECT_DOUBLE_EQ(s->ae[i], q / (q + 340)) << i;
    EXPECT_DOUBLE_EQ(s->be[i], 1 - q / (q + 340)) << i;
  }
  // Lengths: a quarter wave below the overblow note, three above.
  EXPECT_DOUBLE_EQ(s->bore_length[60], 85 / (440 * std::pow(2.0, -9 / 12.0)));
  EXPECT_DOUBLE_EQ(s->bore_length[69], 3 * 85 / 440.0);

  // A closed end flips W, and with it the delayed coefficients.
  std::vector<double> open(s->acD[60], s->acD[60] + 5), open_b(s->bcD[60], s->bcD[60] + 5);
  const double direct = s->ac[60][1];
  change(s->p_tube_extremity, 1);
  EXPECT_EQ(s->extremity_sign, -1.0);
  for (int c = 0; c < 5; ++c) {
    EXPECT_DOUBLE_EQ(s->acD[60][c], -open[c]);
    EXPECT_DOUBLE_EQ(s->bcD[60][c], -open_b[c]);
  }
  EXPECT_EQ(s->ac[60][1], direct);
}

TEST_F(BrassBore, ConesAndTheMouthpieceBranch) {
  // A cone without a mouthpiece has zero impedance at 0 Hz.
  change(s->p_tube_theta_degree, 2.0f);
  EXPECT_LT(s->apex_distance, 1.0);
  for (int i : {30, 60, 100}) {
    EXPECT_NEAR(s->bc[i][0] + s->bc[i][1] + s->bc[i][2], 0.0, 1e-12) << i;
    EXPECT_NEAR(s->bcD[i][0] + s->bcD[i][1], 0.0, 1e-12) << i;
  }
  // With a mouthpiece (and an all-pass) every entry is in use; without one
  // again, the higher entries are cleared.
  change(s->p_ap, 0.3f);
  change(s->p_embouchure_length, 0.02f);
  EXPECT_NE(s->ac[60][5], 0.0);
  EXPECT_NE(s->bcD[60][4], 0.0);
  change(s->p_embouchure_length, 0.0f);
  for (int c = 3; c < 6; ++c) {
    EXPECT_EQ(s->ac[60][c], 0.0);
    EXPECT_EQ(s->bc[60][c], 0.0);
  }
  for (int c = 2; c < 5; ++c) {
    EXPECT_EQ(s->acD[60][c], 0.0);
    EXPECT_EQ(s->bcD[60][c], 0.0);
  }
}

TEST_F(BrassBore, EmbouchureGainScalesOnlyTheNumerators) {
  change(s->p_embouchure_length, 0.02f);
  change(s->p_tube_theta_degree, 1.0f);
  std::vector<double> ac(s->ac[50], s->ac[50] + 6), acD(s->acD[50], s->acD[50] + 5);
  std::vector<double> bc(s->bc[50], s->bc[50] + 6), bcD(s->bcD[50], s->bcD[50] + 5);
  change(s->p_embouchure_gain, 2.5f);
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(s->ac[50][c], ac[c]);
    EXPECT_DOUBLE_EQ(s->bc[50][c], 2.5 * bc[c]);
  }
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(s->acD[50][c], acD[c]);
    EXPECT_DOUBLE_EQ(s->bcD[50][c], 2.5 * bcD[c]);
  }
}

TEST_F(BrassBore, VeryHighNotesAreClamped) {
  make("8000 256 low");
  // At 8 kHz the top notes ask for bores shorter than one sample.
  change(s->p_overblow_note, 127);
  EXPECT_DOUBLE_EQ(s->bore_length[127], 170 / 8000.0);
  for (int i = 0; i < 128; ++i) {
    EXPECT_GE(s->note_delay_table[i], 1) << i;
    EXPECT_LE(s->note_delay_table[i], 8186) << i;
    EXPECT_GE(s->note_extra_table[i], 1) << i;
  }
}

TEST_F(BrassBore, FailedLossFitsKeepUsableFilters) {
  // A cone with radiation losses has no real loss fit at its highest notes.
  change(s->p_tube_theta_degree, 5.0f);
  change(s->p_radiation_losses, 1);
  change(s->p_tube_radius, 0.05f);
  for (int i = 0; i < 128; ++i) {
    EXPECT_TRUE(finite_note(i)) << i;
    EXPECT_GE(s->note_delay_table[i], 1);
    EXPECT_LE(s->note_delay_table[i], 8186);
  }
  brass_tune_instrument(s);
  change(s->p_strong_reed, 0);
  brass_tune_instrument(s);
  for (int i = 0; i < 128; ++i) {
    EXPECT_TRUE(finite_note(i)) << i;
    // The reed of 2205 Hz is note 97: the notes from 99 on keep the zero
    // delays of creation.
    EXPECT_GE(s->bore_delay[i], i < 99 ? 1 : 0) << i;
    EXPECT_LE(s->bore_delay[i], 8186);
    EXPECT_LE(s->reg_delay[i], 8186);
    for (int k = 0; k < 128; k += 31)
      EXPECT_TRUE(std::isfinite(s->zeta_tuning[i][k]));
  }
}

#ifdef KVF_PYTHON
// The bore's impedance from its analog description (a one-pole loss, an
// all-pass and the delay closing a cylinder or a cone; the mouthpiece throat
// in series and the cup across), through the bilinear substitution.
const char* kImpedanceOracle = R"(
import sys
import numpy as np
v = [float(x) for x in sys.argv[1:]]
rate, r, Gr, L1, r1, rb, Gr1, ap, theta, ext, note, n, eg, trr, resp = v[:15]
ws = v[15:]
pi = np.pi
S = pi*r*r; Sb = pi*rb*rb; V = 2/3*pi*rb**3; S1 = pi*r1*r1
exists = L1 != 0
d = g = k = 0.0; branch = False
if exists:
    wH = min(340*np.sqrt(S1/(V*L1)), rate*0.49975012493753124)
    d = 2/3*rb
    e = np.exp(-(340*L1)*(2*Gr1/(r1*6269.290230959164))*0.00029465727652959385*np.sqrt(wH/2))
    g = (1-e)/(1+e); k = (1-g)*L1/340
    branch = 0 < wH < rate*pi
f = 440*2**((note-69)/12); Lmin = 170/rate
L = 85/f - L1 - d
if note >= n: L *= 3
L = max(L, Lmin)
cone = theta != 0
x0 = r/np.sin(theta/2) if cone else 1e10
re = r*(1 + L*5/12/x0) if cone else r
if cone:
    w1 = (16*L + 12*pi*L + 9*pi**2*x0)*85/(L*(4*L + 4*x0 + 3*pi*x0))
    w2 = (16*L + 28*pi*L + 49*pi**2*x0)*85/(L*(4*L + 4*x0 + 7*pi*x0))
else:
    w1 = 170*pi/L; w2 = 3*w1
if branch: w1, w2 = min(w1, wH), max(w1, wH)
A = lambda w: np.exp(-(340*L)*(2*Gr/(re*6269.290230959164))*0.00029465727652959385*np.sqrt(2*w))
A1, A2 = A(w1), A(w2); c1, c2 = np.cos(w1/rate), np.cos(w2/rate)
Y = c1*A1 - c2*A2; Z = A1 - A2; T = Y - np.sqrt(Y*Y - Z*Z)
X = T/Z; W = ext*np.sqrt(T*2*A1*A2*(c1 - c2))/Z
D = L*rate/170 - X*(X - c1)/(X*(2*c1 - X) - 1)
N = int(min(max(np.floor(D + 0.5), 1), 8186))
out = [str(N)]
for w in ws:
    zi = np.exp(-1j*w); s = 2*rate*(1 - zi)/(1 + zi)
    if resp and not cone and not branch:
        Rt = W*zi**N/(1 - X*zi)
    else:
        Rt = W*zi**N*(ap + zi)/((1 - X*zi)*(1 + ap*zi))
    zt = (1 - Rt)/(1 + Rt)
    if cone: zt = 1/(1/zt + 340/(x0*s))
    if branch:
        zb = S/S1*(g + k*s); y = V*s/(340*S)
        zt = (zt + zb)/(1 + y*(zt + zb))
    zt *= eg
    out.append('%.17g %.17g' % (zt.real, zt.imag))
print(' '.join(out))
)";
#endif

TEST_F(BrassBore, ReflectionFiltersMatchTheImpedance) {
#ifdef KVF_PYTHON
  struct Case {
    const char* what;
    float theta, L1, ap;
    bool response;
  };
  const Case cases[] = {{"cylinder", 0, 0, 0.3f, false},
                        {"cylinder, one note recomputed without the all-pass", 0, 0, 0.3f, true},
                        {"cylinder with mouthpiece", 0, 0.02f, 0.2f, false},
                        {"cone with mouthpiece", 2.0f, 0.02f, 0.2f, false},
                        {"cone with mouthpiece, one note recomputed", 2.0f, 0.03f, 0.0f, true}};
  const double ws[] = {0.003, 0.05, 0.4, 1.3, 2.9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    change(s->p_tube_theta_degree, c.theta);
    change(s->p_embouchure_length, c.L1);
    change(s->p_ap, c.ap);
    change(s->p_embouchure_gain, 1.5f);
    for (int note : {40, 57, 75}) {
      if (c.response)
        brass_compute_bore_response(s, s->bore_length[note], note);
      std::ostringstream args;
      args.precision(17);
      const double values[] = {s->rate, s->p_tube_radius.value(), s->p_tube_losses_gain.value(),
                               s->p_embouchure_length.value(), s->p_embouchure_radius.value(),
                               s->p_cup_radius.value(), s->p_loss_embouchure.value(),
                               s->p_ap.value(), s->tube_theta, s->extremity_sign,
                               static_cast<double>(note), 69, s->p_embouchure_gain.value(),
                               s->p_tube_radius_rad.value(), c.response ? 1.0 : 0.0};
      for (double v : values)
        args << v << ' ';
      for (double w : ws)
        args << w << ' ';
      const kvf_test::CommandResult r = kvf_test::run_python(kImpedanceOracle, args.str());
      ASSERT_TRUE(r.ran);
      std::istringstream in(r.out);
      int N = 0;
      ASSERT_TRUE(in >> N) << r.out;
      EXPECT_EQ(s->note_delay_table[note], N) << note;
      for (double w : ws) {
        double re, im;
        in >> re >> im;
        const cplx mine = impedance(note, w);
        const double tol = 1e-7 * (1 + std::abs(cplx(re, im)));
        EXPECT_NEAR(mine.real(), re, tol) << note << ' ' << w;
        EXPECT_NEAR(mine.imag(), im, tol) << note << ' ' << w;
      }
    }
  }
#else
  GTEST_SKIP() << "no Python oracle";
#endif
}

TEST(BrassTuning, FirstMethodCrossingRules) {
  struct Case {
    const char* what;
    std::vector<float> h; // bins j+1 .. ; j = 9
    int last_bin, wanted, expected;
  };
  const Case cases[] = {
      {"first crossing, nearer after", {0.5f, 0.2f, -0.1f, -0.3f}, 4095, 1, 12},
      {"first crossing, tie records k - 1", {0.5f, 0.2f, -0.2f}, 4095, 1, 11},
      {"bin j counts as 1", {-0.3f, -0.1f}, 4095, 1, 10},
      {"bin j counts as 1, nearer before", {-2.0f}, 4095, 1, 9},
      {"zero counts as a crossing", {0.5f, 0.0f, 0.4f}, 4095, 1, 11},
      {"second crossing", {-0.5f, 0.2f, 0.1f, -0.4f, -0.2f}, 4095, 2, 12},
      {"the last bin always counts", {0.5f, 0.4f, 0.3f}, 12, 1, 12},
      {"the last bin, nearer before", {0.5f, 0.1f, 0.3f}, 12, 2, 11},
  };
  for (const Case& c : cases) {
    std::vector<int> read;
    const int bin = brass_crossing_bin(
        [&](int k) {
          read.push_back(k);
          const size_t i = static_cast<size_t>(k - 10);
          return i < c.h.size() ? c.h[i] : 1.0f;
        },
        9, c.last_bin, c.wanted);
    EXPECT_EQ(bin, c.expected) << c.what;
    EXPECT_LE(read.back(), c.last_bin) << c.what;
  }
  // Nothing to search: the last bin.
  EXPECT_EQ(brass_crossing_bin([](int) { return 1.0f; }, 100, 50, 1), 50);
}

TEST(BrassTuning, SecondMethodAverageAndNoteMapping) {
  const int res[] = {100, 220, 330, 440, 550};
  EXPECT_DOUBLE_EQ(brass_average_f0(res, 5), (220 / 2.0 + 330 / 3.0 + 440 / 4.0) / 3);
  EXPECT_DOUBLE_EQ(brass_average_f0(res, 2), 110.0);
  EXPECT_LT(brass_average_f0(res, 1), 0);
  EXPECT_LT(brass_average_f0(res, 0), 0);

  double best[128];
  int winner[128];
  for (int k = 0; k < 128; ++k) {
    best[k] = 1000;
    winner[k] = -1;
  }
  // Note 69 is 440 Hz, note 57 220 Hz: setting 0 offers 438 and 222,
  // setting 1 offers 442 (a tie at 69: the later wins) and 219.
  const int first[] = {222, 438};
  const int second[] = {219, 442};
  brass_map_candidates(440, first, 2, 0, best, winner);
  brass_map_candidates(440, second, 2, 1, best, winner);
  EXPECT_EQ(winner[69], 1);
  EXPECT_EQ(best[69], 2);
  EXPECT_EQ(winner[57], 1);
  EXPECT_EQ(best[57], 1);
  EXPECT_EQ(winner[19], -1);
  EXPECT_EQ(winner[81], 1); // 880 Hz: 442 is nearest
  EXPECT_EQ(winner[90], -1); // 1480 Hz: nothing within 1000 Hz
}

TEST_F(BrassBore, SecondMethodTunesTheValveNotes) {
  brass_tune_instrument(s);
  const int base = 35, pistons = 7;
  for (int k = 20; k <= 90; ++k) {
    EXPECT_LE(s->note_corresp_table[k], base) << k;
    EXPECT_GT(s->note_corresp_table[k], base - pistons) << k;
  }
  for (int i = 0; i < 128; ++i)
    EXPECT_TRUE(finite_note(i)) << i;
  EXPECT_EQ(s->note_corresp_table[10], 10);
}

TEST_F(BrassBore, FirstMethodNotesAndLimits) {
  change(s->p_strong_reed, 0);
  // A reed at or above note 126 treats every note (with A4 at 100 Hz, a
  // reed of 4000 Hz is above it).
  s->A4 = 100.0;
  s->p_reed_frequency.setValue(4000.0f);
  brass_tune_instrument(s);
  for (int i : {0, 90, 127})
    EXPECT_GT(s->tube_D[i], 0) << i;
  // A low reed stops two notes above its own.
  make();
  change(s->p_strong_reed, 0);
  s->p_reed_frequency.setValue(440.0f);
  brass_tune_instrument(s);
  EXPECT_GT(s->tube_D[70], 0);
  EXPECT_EQ(s->tube_D[71], 0);
  EXPECT_EQ(s->reg_D[70], s->reg_delay[70]);
  // No reed frequency: nothing is tuned.
  make();
  change(s->p_strong_reed, 0);
  s->p_reed_frequency.setValue(0.0f);
  brass_tune_instrument(s);
  EXPECT_EQ(s->tube_D[40], 0);
  // Below 8192 Hz the search stops at the last bin there is.
  make("6000 256 low");
  change(s->p_strong_reed, 0);
  EXPECT_EQ(brass_tune_last_bin(s), 2999);
  brass_tune_instrument(s);
  for (int i = 0; i < 128; ++i)
    EXPECT_TRUE(finite_note(i)) << i;
}

TEST_F(BrassBore, FirstMethodBinsMatchARewrite) {
#ifdef KVF_PYTHON
  change(s->p_z_cor, 0.4f);
  change(s->p_ap, 0.1f);
  change(s->p_reed_frequency, 900.0f);
  brass_compute_bore(s);
  brass_compute_reed_curve(s);
  const int K = brass_tune_bins(s);
  std::ostringstream args;
  args.precision(17);
  args << K << ' ' << brass_tune_last_bin(s) << ' ' << s->p_z_cor.value() << ' ' << s->Da << ' '
       << (1 - s->p_register_hole.value());
  for (double v : {s->aa1, s->aa2, s->aa3, s->aaD, s->aaDm1, s->aaDm2, s->ba1, s->ba2, s->ba3,
                   s->ba4, s->baDm1, s->baDm2})
    args << ' ' << v;
  const int notes[] = {45, 60, 72};
  for (int i : notes) {
    args << ' ' << i << ' ' << s->note_delay_table[i] << ' ' << s->note_extra_table[i];
    for (int c = 0; c < 6; ++c)
      args << ' ' << s->ac[i][c] << ' ' << s->bc[i][c];
    for (int c = 0; c < 5; ++c)
      args << ' ' << s->acD[i][c] << ' ' << s->bcD[i][c];
  }
  const char* program = R"(
import sys
import numpy as np
v = [float(x) for x in sys.argv[1:]]
K, last, zc, Da, regw = int(v[0]), int(v[1]), v[2], v[3], v[4]
aa = np.array(v[5:11]); ba = np.array(v[11:17])
lags = np.array([1, 2, 3, Da, Da + 1, Da + 2])
z = zc*np.sqrt(0.34); R = z*33/34
k = np.arange(0, last + 1); w = k*np.pi/K
E = np.exp(-1j*np.outer(w, lags))
Nr = E @ ba; Dr = 1 - E @ aa
reed = (((1 + R)*Dr - z*Nr)/(z*Nr + (1 - R)*Dr)).imag
rest = v[17:]
out = []
while rest:
    note, N, Ex = int(rest[0]), rest[1], rest[2]
    rec = rest[3:25]; rest = rest[25:]
    ac = rec[0:12:2]; bc = rec[1:12:2]; acD = rec[12:22:2]; bcD = rec[13:22:2]
    upper = note >= 69
    f = 440*2**((note - 69)/12)
    j = int(min(max(np.floor(f/(3 if upper else 1.5) + 0.5), 20), 4000))
    def h(k):
        w = k*np.pi/K
        zc_ = np.exp(-1j*w*np.arange(6)); zd = np.exp(-1j*w*np.arange(5))
        A = 1 - np.dot(ac[1:], zc_[1:]) - np.exp(-1j*w*N)*np.dot(acD, zd)
        B = np.dot(bc, zc_) + np.exp(-1j*w*N)*np.dot(bcD, zd)
        if upper:
            A -= regw*np.exp(-1j*w*Ex)*np.dot(acD, zd)
            B += regw*np.exp(-1j*w*Ex)*np.dot(bcD, zd)
        return np.float32(((B - A)/(A + B)).imag - reed[k])
    prev = np.float32(1.0); found = 0; F = last
    for kk in range(j + 1, last + 1):
        x = h(kk)
        cross = x <= 0 and prev >= 0
        if cross: found += 1
        if (cross and found == (2 if upper else 1)) or kk == last:
            F = kk - 1 if abs(prev) <= abs(x) else kk
            break
        prev = x
    out.append(str(F))
print(' '.join(out))
)";
  const kvf_test::CommandResult r = kvf_test::run_python(program, args.str());
  ASSERT_TRUE(r.ran);
  std::istringstream in(r.out);
  for (int i : notes) {
    int expected = -1;
    ASSERT_TRUE(in >> expected) << r.out;
    EXPECT_EQ(brass_first_method_bin(s, i), expected) << i;
  }
#else
  GTEST_SKIP() << "no Python oracle";
#endif
}

}  // namespace
