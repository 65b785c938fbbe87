// The body query behind the editor's picture of the resonator: mode ratios,
// levels at the strike position and decays, checked against the physics of
// each body worked out here (not against the engine's generators), and its
// script function.
#include "plugin/engine_scripts/body_modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <lua.hpp>

#include "modules/modal/kvf_resonator_dsp.h"
#include "tests/lua/lua_test_helpers.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The module's type codes of resonator A.
constexpr int kHarmonic = 50, kFreeBeam = 51, kMembrane = 53, kClosedTube = 56, kOpenTube = 57;

std::vector<BodyMode> query(int type, int quality, double position, double decay, double tone,
                            double pitch = 0) {
  std::vector<BodyMode> modes(81);
  const int n = body_modes_query(type, quality, position, decay, tone, pitch, modes.data(),
                                 static_cast<int>(modes.size()));
  modes.resize(static_cast<size_t>(n));
  return modes;
}

// Roots of cos x cosh x = 1 (the free beam), by Newton from (k + 1/2) pi.
double freeBeamRoot(int k) {
  double x = (k + 1.5) * kPi;
  for (int i = 0; i < 50; ++i) {
    const double f = std::cos(x) * std::cosh(x) - 1;
    const double d = -std::sin(x) * std::cosh(x) + std::cos(x) * std::sinh(x);
    x -= f / d;
  }
  return x;
}

}  // namespace

TEST(BodyModes, RatiosAreThoseOfEachBody) {
  const std::vector<BodyMode> harmonic = query(kHarmonic, 1, 0.29, 1, -1);
  ASSERT_EQ(harmonic.size(), 17u);
  for (size_t k = 0; k < harmonic.size(); ++k) EXPECT_NEAR(harmonic[k].ratio, k + 1.0, 1e-9) << k;

  const std::vector<BodyMode> beam = query(kFreeBeam, 0, 0.29, 1, -1);
  ASSERT_EQ(beam.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const double expected = std::pow(freeBeamRoot(k) / freeBeamRoot(0), 2);
    EXPECT_NEAR(beam[static_cast<size_t>(k)].ratio, expected, 1e-3 * expected) << k;
  }

  // The circular membrane: zeros of the Bessel functions j01, j11, j21,
  // j02 over j01.
  const std::vector<BodyMode> membrane = query(kMembrane, 0, 0.29, 1, -1);
  ASSERT_EQ(membrane.size(), 4u);
  const double zeros[] = {2.404825557695773, 3.831705970207512, 5.135622301840683, 5.520078110286311};
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(membrane[static_cast<size_t>(k)].ratio, zeros[k] / zeros[0], 1e-3) << k;

  // The tubes: a tube closed at one end rings near the odd harmonics, an
  // open one near all of them (at a bright tone, where the tone filter
  // drags them least), up to the top the modes stop at (0.95 pi at 48 kHz,
  // about 22.8 kHz).
  const std::vector<BodyMode> closed = query(kClosedTube, 1, 0.29, 1, 1);
  const std::vector<BodyMode> open = query(kOpenTube, 1, 0.29, 1, 1);
  ASSERT_GE(closed.size(), 40u);
  ASSERT_GE(open.size(), 80u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(closed[k].ratio, 2.0 * k + 1, 0.01 * (2.0 * k + 1)) << k;
    EXPECT_NEAR(open[k].ratio, k + 1.0, 0.01 * (k + 1.0)) << k;
  }
  EXPECT_LT(closed.back().hertz, 22800);
  EXPECT_GT(closed.back().hertz, 22800 - 2 * closed[0].hertz);
}

TEST(BodyModes, LevelsFollowTheShapesAtTheStrikePosition) {
  // A string-like (harmonic) body struck at p: mode k's shape is sin(k pi p),
  // and the level is half its size. The shapes are sampled on a grid as
  // fine as the mode count: with 71 modes the lowest eight are smooth on it.
  for (double p : {0.5, 0.29, 0.1}) {
    SCOPED_TRACE(p);
    const std::vector<BodyMode> modes = query(kHarmonic, 3, p, 1, -1);
    ASSERT_EQ(modes.size(), 71u);
    for (size_t k = 0; k < 8; ++k)
      EXPECT_NEAR(modes[k].level, std::max(1e-5, std::fabs(std::sin((k + 1) * kPi * p)) / 2), 0.01) << k;
  }
  // Struck in the middle, the even modes are at their nodes: all but gone.
  const std::vector<BodyMode> middle = query(kHarmonic, 1, 0.5, 1, -1);
  EXPECT_LT(middle[1].level, 0.01);
  EXPECT_GT(middle[0].level, 0.45);
  // The tubes are driven at their end: the position changes nothing.
  const std::vector<BodyMode> tube = query(kOpenTube, 1, 0.1, 1, -1);
  ASSERT_FALSE(tube.empty());
  EXPECT_EQ(tube[0].level, 0.5);
  EXPECT_EQ(tube[3].level, 0.5);
}

TEST(BodyModes, DecaysFollowDecayToneAndPitch) {
  // Mode k rings for decay x (P ratio)^tone with tone at most 0, and
  // decay x (0.05 P ratio)^tone above, P = 2^pitch.
  const struct {
    double decay, tone, pitch;
  } cases[] = {{2, -1, 0}, {0.5, -2.5, 0}, {3, 0.5, 0}, {1, -1, 1}, {1, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.decay) + " s, tone " + std::to_string(c.tone) + ", pitch " +
                 std::to_string(c.pitch));
    const std::vector<BodyMode> modes = query(kFreeBeam, 1, 0.29, c.decay, c.tone, c.pitch);
    ASSERT_GE(modes.size(), 5u);
    const double P = std::pow(2.0, c.pitch);
    for (size_t k = 0; k < 5; ++k) {
      const double factor = c.tone <= 0 ? P * modes[k].ratio : 0.05 * P * modes[k].ratio;
      const double expected = std::min(250.0, std::max(0.01, c.decay) * std::pow(factor, c.tone));
      EXPECT_NEAR(modes[k].seconds, expected, 2e-3 * expected) << k;
    }
  }
  // A tube's tone filter takes the high resonances down sooner when the
  // tone is low.
  const std::vector<BodyMode> dark = query(kOpenTube, 1, 0.29, 2, -1);
  const std::vector<BodyMode> bright = query(kOpenTube, 1, 0.29, 2, 1);
  ASSERT_GT(dark.size(), 20u);
  EXPECT_LT(dark[20].seconds, bright[20].seconds / 2);
  for (size_t k = 1; k < dark.size(); ++k) EXPECT_LE(dark[k].seconds, dark[k - 1].seconds) << k;
}

// A tube's fundamental, rung by an impulse through the module's own tube
// at 48 kHz and heard through Hann-windowed Goertzel filters 0.1 s long:
// the level is highest at the frequency the query gives, it falls 60 dB in
// the time the query gives, and it lies as far below middle C as the
// instrument's tubes were measured to (closed -431 / -131 / -34 cents at
// tone -1 / 0 / 1, open -216 / -67 / -17).
TEST(BodyModes, ATubesFundamentalIsWhereAndAsLongAsTheTubeRings) {
  const struct {
    int type;
    double tone, cents;
  } cases[] = {{kClosedTube, -1, -431}, {kClosedTube, 0, -131}, {kClosedTube, 1, -34},
               {kOpenTube, -1, -216},   {kOpenTube, 0, -67},    {kOpenTube, 1, -17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " tone " + std::to_string(c.tone));
    const double decay = 1.5;
    const std::vector<BodyMode> modes = query(c.type, 1, 0.29, decay, c.tone);
    ASSERT_FALSE(modes.empty());
    EXPECT_NEAR(1200 * std::log2(modes[0].hertz / 261.62), c.cents, 6);

    KvfResonatorCore* core = kvf_resonator_core_create(48000.0f);
    const double manual[4] = {1, 1, 1, 1};
    kvf_resonator_select(core->a, c.type, 1, manual);
    KvfResonatorControls controls;
    controls.tone = c.tone;
    controls.decay_time = decay;
    kvf_resonator_update_a(core->a, controls, 0, 48000.0f, true);
    std::vector<double> out(48000);
    for (size_t i = 0; i < out.size(); ++i) out[i] = core->process_frame(i == 0 ? 1.0f : 0.0f, 0.0f);
    kvf_resonator_core_free(core);
    const auto level = [&](double hertz, size_t from) {
      const double w = 2 * kPi * hertz / 48000;
      double re = 0, im = 0;
      for (size_t i = 0; i < 4800; ++i) {
        const double x = out[from + i] * (0.5 - 0.5 * std::cos(2 * kPi * i / 4800));
        re += x * std::cos(w * i);
        im -= x * std::sin(w * i);
      }
      return std::hypot(re, im);
    };
    const double f = modes[0].hertz, seconds = modes[0].seconds;
    EXPECT_GT(level(f, 0), level(f * std::pow(2.0, 20 / 1200.0), 0));
    EXPECT_GT(level(f, 0), level(f * std::pow(2.0, -20 / 1200.0), 0));
    // The decay, where the windows are short beside it: from 0.1 s to
    // 0.1 s plus the decay time (at most 0.8 s).
    if (seconds < 0.3) continue;
    const double span = std::min(0.8, seconds);
    const size_t late = 4800 + static_cast<size_t>(span * 48000);
    const double dbPerSecond = 20 * std::log10(level(f, 4800) / level(f, late)) / span;
    EXPECT_NEAR(60 / dbPerSecond, seconds, 0.05 * seconds);
  }
}

TEST(BodyModes, BadInputsAnswerNoModes) {
  BodyMode modes[4];
  EXPECT_EQ(body_modes_query(kHarmonic, 1, std::nan(""), 1, -1, 0, modes, 4), 0);
  EXPECT_EQ(body_modes_query(kHarmonic, 1, 0.3, INFINITY, -1, 0, modes, 4), 0);
  EXPECT_EQ(body_modes_query(kHarmonic, 1, 0.3, 1, -1, 0, nullptr, 4), 0);
  // As the module does: a count larger than the room is cut to it, an
  // unknown type is the harmonic body, an unknown quality 31 modes.
  EXPECT_EQ(body_modes_query(kHarmonic, 3, 0.3, 1, -1, 0, modes, 4), 4);
  EXPECT_EQ(query(9999, 1, 0.3, 1, -1).size(), 17u);
  EXPECT_EQ(query(kHarmonic, 99, 0.3, 1, -1).size(), 31u);
}

TEST(BodyModes, ScriptsGetTheSameModes) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  body_modes_lib_register(L);
  EXPECT_EQ(lua_gettop(L), 0);
  const std::vector<BodyMode> modes = query(kFreeBeam, 1, 0.2, 1.5, -0.5);
  EXPECT_EQ(kvf_test::eval(L, "return #modal.bodyModes(51, 1, 0.2, 1.5, -0.5)"), std::to_string(modes.size()));
  EXPECT_EQ(kvf_test::eval(L, "local m = modal.bodyModes(51, 1, 0.2, 1.5, -0.5)[3]\n"
                              "return string.format('%.12g %.12g %.12g', m.ratio, m.level, m.seconds)"),
            [&] {
              char text[100];
              std::snprintf(text, sizeof text, "%.12g %.12g %.12g", modes[2].ratio, modes[2].level,
                            modes[2].seconds);
              return std::string(text);
            }());
  EXPECT_EQ(kvf_test::eval(L, "return #modal.bodyModes(51, 1, 0/0, 1, -1)"), "0");
  // A type or quality that is no int answers no modes, as other bad numbers
  // do (converting it would be undefined); the whole part of one that is
  // within the range is the code.
  for (const char* call : {"modal.bodyModes(0/0, 1, 0.2, 1, -1)", "modal.bodyModes(1/0, 1, 0.2, 1, -1)",
                           "modal.bodyModes(-1/0, 1, 0.2, 1, -1)", "modal.bodyModes(1e300, 1, 0.2, 1, -1)",
                           "modal.bodyModes(2^31, 1, 0.2, 1, -1)", "modal.bodyModes(50, 0/0, 0.2, 1, -1)",
                           "modal.bodyModes(50, 1/0, 0.2, 1, -1)", "modal.bodyModes(50, -1e20, 0.2, 1, -1)"})
    EXPECT_EQ(kvf_test::eval(L, std::string("return #") + call), "0") << call;
  EXPECT_EQ(kvf_test::eval(L, "return #modal.bodyModes(50.9, 1.7, 0.2, 1, -1)"), "17");
  EXPECT_EQ(kvf_test::eval(L, "return #modal.bodyModes(-2^31, 2^31 - 1, 0.2, 1, -1)"), "31");
  EXPECT_EQ(kvf_test::eval(L, "return #modal.bodyModes(50, 1, 0.2, 1, -1, 1)"), "17");
  EXPECT_NE(kvf_test::eval(L, "return modal.bodyModes('beam')").find("ERROR: "), std::string::npos);
  lua_close(L);
}

// The picture shows the decays the module runs up to the longest the
// instrument sends: Decay 100 s at a bright Tone reaches the module
// lengthened 20^Tone times (2000 s at Tone 1), and the fundamental at middle
// C rings the 100 s asked for, as it does in the module (the e2e test of the
// factory sounds measures that); the overtones ring longer by their ratio^Tone.
TEST(BodyModes, TheLongestDecaysAreShownAsTheModuleRunsThem) {
  const struct Row {
    double decay, tone;
  } rows[] = {{2000, 1}, {100 * std::sqrt(20.0), 0.5}, {100, 0}, {0.005 * 20, 1}};
  for (const Row& row : rows) {
    const std::vector<BodyMode> modes = query(kHarmonic, 1, 0.29, row.decay, row.tone);
    ASSERT_GE(modes.size(), 2u);
    const double asked = row.decay / std::pow(20.0, row.tone);
    EXPECT_NEAR(modes[0].seconds / asked, 1.0, 1e-9) << row.decay << " " << row.tone;
    EXPECT_NEAR(modes[1].seconds / asked, std::pow(modes[1].ratio, row.tone), 1e-9) << row.decay << " " << row.tone;
  }
}

// The manual body shows the ratios given after the pitch (the kettle drum's
// four modes for the instrument's Kettle), kept within 1..100 as the module
// keeps them (four octaves below middle C, where 100 times the note is still
// heard); without them its four modes lie at 1.
TEST(BodyModes, TheManualBodyShowsTheRatiosGiven) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  body_modes_lib_register(L);
  const std::string list = "local t = {} for i, m in ipairs(modes) do t[i] = string.format('%.2f', m.ratio) end "
                           "return table.concat(t, ' ')";
  EXPECT_EQ(kvf_test::eval(L, "modes = modal.bodyModes(58, 3, 0.2, 1, -1, 0, 1, 1.5, 1.99, 2.44) " + list),
            "1.00 1.50 1.99 2.44");
  EXPECT_EQ(kvf_test::eval(L, "modes = modal.bodyModes(58, 3, 0.2, 1, -1, -4, 0/0, 1e9, 0.5, 3) " + list),
            "1.00 100.00 1.00 3.00");
  EXPECT_EQ(kvf_test::eval(L, "modes = modal.bodyModes(58, 3, 0.2, 1, -1) " + list), "1.00 1.00 1.00 1.00");
  lua_close(L);
}
