// Tilt at the same loudness, through the plug-in's entry point: each
// factory sound chosen by a program change in a fresh instance and played
// dry (Room 0, Variation 0, Damping at its least), and the default sound
// with one strike setting moved. Every key of a sound's range in minor
// thirds is struck alone at velocities 40 and 127, and each note's
// loudness (the energy of its first 100 ms, both channels) is set against
// the same note at the sound's own Tilt. Every Tilt of a case plays in an
// instance made at the same held second, and each note is let go and every
// voice stopped (all sound off) once its 100 ms are measured: its strikes
// draw the same noise (the mallet's contact, the noise burst), and the
// notes differ by the Tilt alone. (A voice left ringing sleeps once it
// falls silent, sooner at one Tilt than at another, and draws no noise
// while it sleeps: the strikes after it then drew other values than the
// same strikes at the sound's own Tilt.) Figures by numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

constexpr double kSpacing = 6615.0 / 44100;  // s between strikes (0.15)
const double kTilts[] = {-2, -1, 0, 1, 2};
constexpr double kWindow = 0.1;  // s of each note measured

struct Range {
  int program;  // its place in the table of sounds
  const char* name;
  int low, high;
  double own;     // the sound's own Tilt
  double within;  // dB from the own Tilt's level that every note keeps
};
// The real instrument's range where it has one (the guide's table of
// stages), else C2 to C7; the piano's for the Struck String, to C8 for the
// Electronic Tom.
// Every note within 3 dB but the top keys of the Xylophone and the
// Electronic Tom at +2 (over 118 random states, offsets 100 to 217:
// Xylophone 4.1 and Electronic Tom 4.6 dB at most; the Tom 1.8, the Frame
// Drum 1.4, the Bell Plate 1.0); each held half a decibel over the worst.
// Before the tilt level set a soft pulse's push apart and summed the pairs
// of modes near in frequency as ringing in step (the same 118 states), the
// Xylophone reached 4.2, the Bell Plate 2.8, the Frame Drum 2.5 and the Tom
// 1.5.
const Range kSounds[] = {
    {0, "Glockenspiel", 79, 108, 0, 3},     {1, "Marimba", 36, 96, 0, 3},
    {2, "Vibraphone", 53, 89, 0, 3},        {3, "Xylophone", 65, 108, 0, 4.7},
    {4, "Thumb Piano", 60, 88, 0, 3},       {5, "Steel Pan", 60, 88, 0, 3},
    {6, "Tubular Bell", 60, 77, 0.9333, 3}, {7, "Gong", 36, 96, 0.6, 3},
    {8, "Bell Plate", 36, 96, 0, 3},      {9, "Timpani", 38, 60, 0, 3},
    {10, "Tom", 36, 96, 0, 3},              {11, "Frame Drum", 30, 96, 0, 3},
    {12, "Electronic Tom", 36, 108, 0, 5.1}, {13, "Wood Block", 36, 96, 0, 3},
    {14, "Struck String", 21, 108, 0, 3},   {15, "Stamping Tube", 36, 96, 0, 3},
};

std::vector<int> keysOf(int low, int high) {
  std::vector<int> keys;
  for (int k = low; k <= high; k += 3) keys.push_back(k);
  if (keys.back() != high) keys.push_back(high);
  return keys;
}

// The values (state text lines key=value) that factory sound `name`
// names, from the product's table of sounds.
std::string soundValues(const std::string& name) {
  lua_State* L = productScriptState("return require(appInfo.lowerCaseUnqualifiedName .. '_sounds')\n");
  std::string text;
  if (!L) return text;
  const int count = static_cast<int>(lua_objlen(L, -1));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, i);
    lua_getfield(L, -1, "name");
    const bool found = lua_isstring(L, -1) && name == lua_tostring(L, -1);
    lua_pop(L, 1);
    if (found) {
      lua_getfield(L, -1, "values");
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        char number[64];
        std::snprintf(number, sizeof number, "%.17g", lua_tonumber(L, -1));
        text += std::string(lua_tostring(L, -2)) + "=" + number + "\n";
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_close(L);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

// State text lines of `base` with the values given in place of its own.
std::string withValues(const std::string& base, const std::map<std::string, double>& values) {
  std::string text;
  size_t at = 0;
  while (at < base.size()) {
    const size_t end = base.find('\n', at);
    const std::string line = base.substr(at, end - at);
    at = end == std::string::npos ? base.size() : end + 1;
    if (!values.count(line.substr(0, line.find('=')))) text += line + "\n";
  }
  for (const auto& [key, value] : values) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", value);
    text += key + "=" + number + "\n";
  }
  return text;
}

class TiltLoudness : public InstrumentInstanceTest {
 protected:
  // A fresh instance (the clock held at `second`) playing the state of the
  // values given (lines key=value; the later of two lines of one key
  // wins), the gains' glides done.
  void prepare(std::time_t second, const std::string& values) {
    kvf_test::HeldClock clock(second);
    freshInstance();
    std::string state = "Zelphar 2 state 5\nvolume=-30\n" + values;
    ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), &state[0]),
              static_cast<intptr_t>(state.size()));
    render(8 * kBlock);
  }
  // The strikes one after another, each let go and every voice stopped at
  // the end of its window: both channels summed, as raw floats.
  std::string play(const std::vector<std::pair<int, int>>& strikes) {
    std::vector<TimedMessage> messages;
    for (size_t k = 0; k < strikes.size(); ++k) {
      // On whole frames (a quarter frame on, as the host rounds down).
      const double at = (k * kSpacing * kRate + 0.25) / kRate;
      messages.push_back({at, 0x90, strikes[k].first, strikes[k].second});
      messages.push_back({at + kWindow, 0x80, strikes[k].first, 0});
      messages.push_back({at + kWindow, 0xB0, 120, 0});
    }
    playTimed(messages, (strikes.size() * kSpacing * kRate + 0.5) / kRate);
    std::vector<float> mono(left.size());
    for (size_t i = 0; i < left.size(); ++i) mono[i] = left[i] + right[i];
    return std::string(reinterpret_cast<const char*>(mono.data()), mono.size() * sizeof(float));
  }
  // Per render of `count` strikes `spacing` seconds apart: each strike's
  // energy of its first 100 ms in dB, then the spectral centroid of strike
  // `centred`'s.
  static std::vector<std::vector<double>> measure(const std::string& data, size_t count, size_t centred,
                                                  double spacing = kSpacing) {
    const std::string program =
        "import sys, numpy as np\n"
        "rate, count, centred, spacing = 44100, " + std::to_string(count) + ", " + std::to_string(centred) + ", " +
        std::to_string(spacing) +
        "\nn = int(round(count * spacing * rate))\n"
        "x = np.fromfile(sys.argv[1], '<f4').astype(np.float64).reshape(-1, n)\n"
        "w = int(0.1 * rate)\n"
        "for r in x:\n"
        "    out = []\n"
        "    for k in range(count):\n"
        "        a = int(round(k * spacing * rate))\n"
        "        out.append(10 * np.log10(np.sum(r[a:a + w] ** 2) + 1e-30))\n"
        "    a = int(round(centred * spacing * rate))\n"
        "    m = np.abs(np.fft.rfft(r[a:a + w] * np.hanning(w)))\n"
        "    f = np.fft.rfftfreq(w, 1.0 / rate)\n"
        "    out.append(float(np.sum(f * m) / np.sum(m)))\n"
        "    print(*out)\n";
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
    EXPECT_EQ(result.status, 0) << result.out;
    return kvf_test::number_rows(result.out);
  }
};

// Every factory sound on every key of its range (minor thirds), at
// velocities 40 and 127: at Tilt -2, -1, 0, +1 and +2 a note's energy over
// its first 100 ms lies within 3 dB of the same note's at the sound's own
// Tilt (but the exceptions above), and the spectral centroid of the middle
// key's strike at
// velocity 127 rises with Tilt (by 2 % or more over two steps, and no step
// darkens it by 2 %), but on the Stamping Tube, a tube, which Tilt leaves
// as it is.
// Before the resonator kept its tilt's level, rows fitted on the default
// strike at middle C took it back, and the sounds moved up to 34 dB (the
// Tubular Bell at -2), the Xylophone, the Bell Plate and the Frame Drum 20
// to 21 dB at +2 (tools/tilt_figures.py worst). Before the tilt level
// heard the mallet's contact noise and glided from its foreseen gain at
// the first look as well, the Struck String reached 3.7 dB and the
// Electronic Tom 6.6; before it weighed the noise burst against the pulse
// (over the same 118 states), the Xylophone 9.4, the Frame Drum 5.3, the
// Tom 3.8 and the Glockenspiel 4.4. Those figures, and 8.4, 6.0 and 4.2 dB
// for the Xylophone, the Electronic Tom and the Glockenspiel after, set a
// strike against one that drew other noise wherever a voice before it had
// slept at another time; with every voice stopped after its window the
// same code gives 4.2, 4.6 and 0.6.
TEST_F(TiltLoudness, EveryFactorySoundKeepsItsLoudnessAtEveryTilt) {
  const std::vector<Range> sounds =
      kvf_test::sampledForThisBuild(std::vector<Range>(std::begin(kSounds), std::end(kSounds)), 4);
  for (const Range& s : sounds) {
    SCOPED_TRACE(s.name);
    const std::vector<int> keys = keysOf(s.low, s.high);
    std::vector<std::pair<int, int>> strikes;
    for (int velocity : {40, 127})
      for (int key : keys) strikes.push_back({key, velocity});
    const size_t centred = keys.size() + keys.size() / 2;
    std::string data;
    std::vector<double> tilts = {s.own};
    tilts.insert(tilts.end(), std::begin(kTilts), std::end(kTilts));
    const std::string values = soundValues(s.name);
    for (double tilt : tilts) {
      prepare(kvf_test::kFirstSecond + 3,
              withValues(values, {{"tilt", tilt}, {"room", 0}, {"variation", 0}, {"damping", 0.001}}));
      data += play(strikes);
    }
    const auto rows = measure(data, strikes.size(), centred);
    ASSERT_EQ(rows.size(), tilts.size());
    const std::vector<double>& own = rows[0];
    ASSERT_EQ(own.size(), strikes.size() + 1);
    double worst = 0;
    size_t worst_tilt = 1, worst_strike = 0;
    for (size_t t = 1; t < tilts.size(); ++t) {
      ASSERT_EQ(rows[t].size(), strikes.size() + 1);
      for (size_t k = 0; k < strikes.size(); ++k) {
        const double d = rows[t][k] - own[k];
        if (std::fabs(d) > std::fabs(worst)) worst = d, worst_tilt = t, worst_strike = k;
        EXPECT_NEAR(d, 0.0, s.within) << "Tilt " << tilts[t] << " key " << strikes[k].first << " v"
                                      << strikes[k].second;
      }
      if (t > 1) {
        if (std::string(s.name) == "Stamping Tube") {
          EXPECT_EQ(rows[t][strikes.size()], rows[t - 1][strikes.size()]) << "Tilt " << tilts[t];
        } else {
          // A step never darkens it past the strike's chance, and two
          // steps brighten it (the kettle's and the Electronic Tom's few
          // low modes move it little below Tilt -1).
          EXPECT_GT(rows[t][strikes.size()], 0.98 * rows[t - 1][strikes.size()]) << "Tilt " << tilts[t];
          if (t > 2) EXPECT_GT(rows[t][strikes.size()], 1.02 * rows[t - 2][strikes.size()]) << "Tilt " << tilts[t];
        }
      }
    }
    std::printf("%-15s farthest %+5.1f dB from Tilt %+.2f (key %d v%d at %+g); centroid of key %d at Tilt -2 .. +2:",
                s.name, worst, s.own, strikes[worst_strike].first, strikes[worst_strike].second, tilts[worst_tilt],
                strikes[centred].first);
    for (size_t t = 1; t < tilts.size(); ++t) std::printf(" %.0f", rows[t][strikes.size()]);
    std::printf(" Hz\n");
  }
}

// The default sound with one strike setting moved at a time: Stiffness,
// Position and Tone at five points over their ranges, every Modes and
// Kettle, at C2, C4, C6 and C7 and velocities 40 and 127: at every Tilt a
// note lies near the same note at Tilt 0. The default strike has contact
// noise and a noise burst, and the resonator's tilt level weighs both
// against the pulse, looking at the modes' states while a tenth of the
// pulse's or the burst's energy is still to come, a soft pulse's push of
// the modes above its band set apart. Over 118 random states (offsets 100
// to 217) every setting keeps 3 dB at every Tilt but Stiffness 2 and 5000
// (3.1 dB, in 1 state each), Tone -2 (3.7, in 13) and Stiffness 20 (4.4,
// in 10: C7 at +2); Tone -3 keeps 1.2 dB. Each is held half a decibel over
// its worst. Before the looks set the push apart and the foresight summed
// the modes' outputs of it in step, Stiffness 20 reached 9.8 dB (in 117
// of the states), Stiffness 200 3.3 (in 6), Tone -2 3.7 (in 13) and
// Stiffness 5000 2.6. Before the looks went on past 12 ms, Stiffness 2
// reached 6.1 dB (in 95 states over 3), Tone 0 and +1 3.9 and 4.0,
// Position 0.5 3.3; before the tilt level summed the modes Tone makes die
// fast over their whole bands, Tone -2 and -3 reached 5.5 and 5.1.
// Before the contact noise was heard, the 71 modes reached 8.2 dB and
// Stiffness 20 15.9 dB; before the burst was weighed, Tone +1 reached 6.5
// dB, Tone 0 and Position 0.5 5.0 (18 cases held within 7). Measured
// with the voices left ringing between the strikes (other noise at each
// Tilt once one had slept), the same code reached 8.6 and 13.4 dB at
// Stiffness 2 and 20 and 5.2 and 5.8 at 2000 and 5000.
TEST_F(TiltLoudness, TheDefaultSoundKeepsItsLoudnessAtEveryStrike) {
  struct Setting {
    const char* key;
    double value;
    double within = 3.5;  // dB
  };
  const std::vector<Setting> settings = kvf_test::sampledForThisBuild(
      std::vector<Setting>{{"stiffness", 2, 3.6}, {"stiffness", 20, 4.9}, {"stiffness", 200},
                           {"stiffness", 2000},   {"stiffness", 5000, 3.6}, {"position", 0.03},
                           {"position", 0.07},    {"position", 0.15},      {"position", 0.29},
                           {"position", 0.5},     {"tone", -3, 1.7},       {"tone", -2, 4.2},
                           {"tone", -1},          {"tone", 0},             {"tone", 1},
                           {"modes", 1},             {"modes", 2},             {"modes", 3},
                           {"modes", 4},             {"kettle", 1},            {"kettle", 2}},
      4);
  const int keys[] = {36, 60, 84, 96};
  std::vector<std::pair<int, int>> strikes;
  for (int velocity : {40, 127})
    for (int key : keys) strikes.push_back({key, velocity});
  for (const Setting& s : settings) {
    SCOPED_TRACE(std::string(s.key) + " " + std::to_string(s.value));
    std::string data;
    for (double tilt : kTilts) {
      prepare(kvf_test::kFirstSecond + 5, withValues("", {{"tilt", tilt}, {"damping", 0.001}, {s.key, s.value}}));
      data += play(strikes);
    }
    const auto rows = measure(data, strikes.size(), 1);
    ASSERT_EQ(rows.size(), std::size(kTilts));
    const std::vector<double>& flat = rows[2];
    ASSERT_EQ(flat.size(), strikes.size() + 1);
    double worst = 0, nearer = 0;  // over all Tilts, over -1 .. +1
    size_t worst_tilt = 0, worst_strike = 0;
    for (size_t t = 0; t < std::size(kTilts); ++t) {
      ASSERT_EQ(rows[t].size(), strikes.size() + 1);
      for (size_t k = 0; k < strikes.size(); ++k) {
        const double d = rows[t][k] - flat[k];
        if (std::fabs(d) > std::fabs(worst)) worst = d, worst_tilt = t, worst_strike = k;
        if (std::fabs(kTilts[t]) <= 1 && std::fabs(d) > std::fabs(nearer)) nearer = d;
        EXPECT_NEAR(d, 0.0, s.within) << "Tilt " << kTilts[t] << " key " << strikes[k].first << " v"
                                      << strikes[k].second;
      }
    }
    std::printf("%-9s %-6g farthest %+5.1f dB from Tilt 0 (%+5.1f at -1 .. +1; the farthest key %d v%d at %+g)\n", s.key,
                s.value, worst, nearer, strikes[worst_strike].first, strikes[worst_strike].second, kTilts[worst_tilt]);
  }
}

}  // namespace
