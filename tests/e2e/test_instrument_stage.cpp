// The stage through the plug-in's entry point: the spread by key (Width),
// the room (Room and Size), the tremolo (Tremolo Rate and Depth) and each
// strike's chance (Variation), each measured by numpy on short renders of a
// sound loaded as a state into a fresh instance and played on a thread of
// its own (the engine's noise and chance held); and a state of version 2,
// which plays as it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_stage_rig.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

// The Marimba with neither room nor chance, to show one control at a time,
// ringing 0.9 s at middle C: a note that the room's echo outlasts, and
// whose tail is gone (-133 dB) two seconds on.
std::map<std::string, double> plainMarimba(std::map<std::string, double> values) {
  values.emplace("room", 0.0);
  values.emplace("variation", 0.0);
  values.emplace("decay", 0.9);
  return values;
}

using InstrumentStage = StageRig;

// Width on the Marimba, C2 struck and C6 half a second later (each note's
// part its own: the passage less C2 played alone, whose low note rings on
// under C6). The factory Marimba, with its room and chance: the balance
// (right against left, dB) of C6 lies at least 3 dB from C2's, and left and
// right correlate below 0.98 over the passage. The Marimba without room and
// chance at 50 % (the default) and 100 %: C6's balance at least 3 dB from
// C2's, and the mid of both channels (half their sum) the mono sound of
// Width 0 within float rounding (nothing delayed: no comb in mono); at 0
// both channels are the same to the bit.
TEST_F(InstrumentStage, WidthSpreadsTheKeysAndTheMonoSumStays) {
  const size_t n = kRate;
  const std::vector<Note> both = {{0, 36}, {kRate / 2, 84}}, low = {{0, 36}};
  play(soundState("Marimba", plainMarimba({{"width", 0.0}})), both, n);
  EXPECT_EQ(left, right);
  std::string data = channels();
  const double widths[] = {-1.0, 0.5, 1.0};  // -1: the factory Marimba as it is
  for (double width : widths) {
    const std::string state = width < 0 ? soundState("Marimba", {}) : soundState("Marimba", plainMarimba({{"width", width}}));
    play(state, low, n);
    data += channels();
    play(state, both, n);
    data += channels();
  }
  const auto got = numbers(
      "m = x[0][0]\n"
      "for k in range(1, len(x), 2):\n"
      "    (l2, r2), (l, r) = x[k], x[k + 1]\n"
      "    def balance(a, b, l, r): return 10 * np.log10(np.sum(r[a:b] ** 2) / np.sum(l[a:b] ** 2))\n"
      "    c2, c6 = balance(0, n // 2, l2, r2), balance(n // 2, n, l - l2, r - r2)\n"
      "    mid = np.max(np.abs((l + r) / 2 - m)) / np.max(np.abs(m))\n"
      "    print(c6 - c2, np.corrcoef(l, r)[0, 1], mid)\n",
      data, n, std::size(widths));
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(widths[k]);
    EXPECT_GE(got[k][0], 3.0) << "balance of C6 against C2, dB";
    if (widths[k] < 0) {
      EXPECT_LT(got[k][1], 0.98) << "correlation";
    } else {
      EXPECT_LT(got[k][2], 1e-6) << "the mid against the mono sound";
    }
    std::printf("Width %s: C6 against C2 %+.1f dB, correlation %.3f\n",
                widths[k] < 0 ? "of the Marimba" : (std::to_string(int(100 * widths[k])) + " %").c_str(), got[k][0],
                got[k][1]);
  }
}

// Room on the plain Marimba, a note of key 60 struck at once: before the
// room's first reflection (4.2 ms) the sound is the dry one within float rounding
// (the room is added beside it, not crossfaded); the echo (the difference
// from the dry sound) carries the share of the sound the Room gives; and it
// rings longer with a larger Size (its decay, from the slope of its level).
TEST_F(InstrumentStage, RoomAddsAnEchoBesideTheDrySound) {
  const size_t n = 2 * kRate;
  play(soundState("Marimba", plainMarimba({})), {{0, 60}}, n);
  const std::vector<float> dry = left;
  struct Row {
    double room, size, echo;  // the least energy of the echo against the dry sound's, dB
  } rows[] = {{0.3, 0.2, -25.0}, {0.3, 0.8, -15.0}, {1.0, 0.5, -6.0}};
  std::string data(reinterpret_cast<const char*>(dry.data()), dry.size() * sizeof(float));
  data.append(reinterpret_cast<const char*>(dry.data()), dry.size() * sizeof(float));
  std::vector<std::string> states;
  for (const Row& row : rows) states.push_back(soundState("Marimba", plainMarimba({{"room", row.room}, {"size", row.size}})));
  data += renders(states, {{0, 60}}, n);
  const auto got = numbers(
      "d = x[0][0]\n"
      "def db(v): return 20 * np.log10(np.sqrt(np.mean(v ** 2)) + 1e-30)\n"
      "for l, r in x[1:]:\n"
      "    early = np.max(np.abs(l[:180] - d[:180])) / np.max(np.abs(d[:180]))\n"
      "    w = l - d\n"
      "    above = 10 * np.log10(np.sum(w ** 2) / np.sum(d ** 2))\n"
      "    t = np.arange(rate // 2, 3 * rate // 2, rate // 20)\n"
      "    lv = np.array([db(w[a:a + rate // 20]) for a in t])\n"
      "    print(early, above, -60 / np.polyfit(t / rate, lv, 1)[0])\n",
      data, n, std::size(rows));
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(rows[k].room);
    EXPECT_LT(got[k][0], 1e-6) << "the dry sound before the first echo";
    EXPECT_GT(got[k][1], rows[k].echo) << "the echo against the dry sound, dB";
    std::printf("Room %.0f %%, Size %.0f %%: echo %+.1f dB against the dry sound, decay %.2f s\n", 100 * rows[k].room,
                100 * rows[k].size, got[k][1], got[k][2]);
  }
  if (!got.empty()) {
    EXPECT_GT(got[1][2], 2.0 * got[0][2]) << "Size 80 % against 20 %";
  }
}

// The tremolo on a plain long-ringing bar (the Vibraphone without its room
// and chance, its motor set by the row): the level's ripple about the
// decay's slope (in dB, its strongest component from 0.5 to 20 Hz, peak
// to peak) is the Depth within 0.5 dB, at the Rate within 2 %; at Depth 0 there is
// none. The factory Vibraphone, as it is, ripples by at least 3 dB at 3 to
// 8 Hz.
TEST_F(InstrumentStage, TremoloMovesTheLevelAtItsRateAndDepth) {
  const size_t n = kRate * 6 / 5;
  struct Row {
    std::string state;
    double rate, depth;
  } rows[] = {
      {soundState("Vibraphone", {{"room", 0}, {"variation", 0}, {"tremolo_rate", 5.5}, {"tremolo_depth", 5}}), 5.5, 5},
      {soundState("Vibraphone", {{"room", 0}, {"variation", 0}, {"tremolo_rate", 3}, {"tremolo_depth", 3}}), 3, 3},
      {soundState("Vibraphone", {{"room", 0}, {"variation", 0}, {"tremolo_rate", 8}, {"tremolo_depth", 9}}), 8, 9},
      {soundState("Vibraphone", {{"room", 0}, {"variation", 0}, {"tremolo_depth", 0}}), 0, 0},
      {soundState("Vibraphone", {}), -1, -1},
  };
  std::vector<std::string> states;
  for (const Row& row : rows) states.push_back(row.state);
  const auto got = numbers(
      "for l, r in x:\n"
      "    m = (l + r) / 2\n"
      "    hop = 64\n"
      "    e = np.sqrt(np.convolve(m ** 2, np.ones(441) / 441, 'same'))[::hop]\n"
      "    t = np.arange(len(e)) * hop / rate\n"
      "    use = (t > 0.15) & (t < 1.15)\n"
      "    lv = 20 * np.log10(e[use])\n"
      "    ripple = lv - np.polyval(np.polyfit(t[use], lv, 2), t[use])\n"
      "    w = np.hanning(len(ripple))\n"
      "    spectrum = np.abs(np.fft.rfft(ripple * w, 1 << 16))\n"
      "    f = np.fft.rfftfreq(1 << 16, hop / rate)\n"
      "    k = np.argmax(spectrum * (f > 0.5) * (f < 20))\n"
      "    print(4 * spectrum[k] / np.sum(w), f[k])\n",
      renders(states, {{0, 60, n}}, n), n, std::size(rows));
  for (size_t k = 0; k < got.size(); ++k) {
    const Row& row = rows[k];
    const double ripple = got[k][0], rate = got[k][1];
    SCOPED_TRACE(k);
    std::printf("Tremolo %s: ripple %.2f dB at %.2f Hz\n",
                row.rate > 0 ? (std::to_string(row.depth) + " dB, " + std::to_string(row.rate) + " Hz").c_str()
                             : row.rate == 0 ? "off" : "of the factory Vibraphone",
                ripple, rate);
    if (row.rate > 0) {
      EXPECT_NEAR(ripple, row.depth, 0.5);
      EXPECT_NEAR(rate / row.rate, 1.0, 0.02);
    } else if (row.rate == 0) {
      EXPECT_LT(ripple, 0.3);
    } else {
      EXPECT_GE(ripple, 3.0);
      EXPECT_GE(rate, 3.0);
      EXPECT_LE(rate, 8.0);
    }
  }
}

// Variation on the plain Marimba, key 60 struck seven times at one
// velocity a second apart: each strike's first half second against the one
// before (the RMS of their difference over the earlier one's, dB; each
// rings over the last one's tail), the median of the five pairs from the
// second strike on, lies between -40 and -6 dB (the same sound, not a
// copy) at the Marimba's own Variation and at the top; at 0 the strikes
// are copies (below -80 dB). The Marimba rings 0.9 s at middle C here, so
// that a strike's tail is gone by the one after the next. One pair alone
// lay from -32 to -2.8 dB at the top over 105 random states (past -6 in
// four); the median of five lies from -22.6 to -8.2 dB there, and from
// -30.7 to -15.0 dB at 40 %.
TEST_F(InstrumentStage, VariationMakesEveryStrikeALittleDifferent) {
  constexpr int kStrikes = 7;
  const size_t n = kStrikes * kRate;
  const double variations[] = {0.0, 0.4, 1.0};
  std::vector<std::string> states;
  for (double variation : variations)
    states.push_back(soundState("Marimba", {{"room", 0}, {"variation", variation}, {"decay", 0.9}}));
  std::vector<Note> notes;
  for (int k = 0; k < kStrikes; ++k) notes.push_back({static_cast<size_t>(k) * kRate, 60});
  const auto got = numbers(
      "for l, r in x:\n"
      "    d = []\n"
      "    for k in range(2, " + std::to_string(kStrikes) + "):\n"
      "        a, b = l[(k - 1) * rate:(k - 1) * rate + rate // 2], l[k * rate:k * rate + rate // 2]\n"
      "        d.append(10 * np.log10(np.sum((a - b) ** 2) / np.sum(a ** 2) + 1e-300))\n"
      "    print(np.median(d))\n",
      renders(states, notes, n), n, std::size(variations));
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(variations[k]);
    std::printf("Variation %.0f %%: strikes differ by %.1f dB (median of five pairs)\n", 100 * variations[k],
                got[k][0]);
    if (variations[k] == 0.0) {
      EXPECT_LT(got[k][0], -80.0) << "copies";
    } else {
      EXPECT_GT(got[k][0], -40.0);
      EXPECT_LT(got[k][0], -6.0);
    }
  }
}

// States of version 2 (saved before the stage) play as they did: the 16
// factory sounds' values of that version (tests/data/version2/states.txt),
// each in a fresh instance with the clock held (the seed of the noise and of
// the thread's random numbers), played on the thread that made it, middle C
// struck, held 0.2 s and struck again at 0.25 s, against the features of
// the same renders made by the build before the stage, its voice count
// set to today's (tests/data/version2/record.sh, features.py): each channel's level over
// 10 ms frames and the mid's third-octave bands within 0.05 dB wherever
// they lie within 60 dB of their loudest, its eight strongest partials
// within 0.3 cents, and its samples the same to the bit (their CRC-32: the
// stage changed nothing of a state without it; when it came, its stereo
// generators drew random numbers as the instance was made, and 9 of these
// renders differed, by up to 0.19 dB in a 10 ms frame). Middle C,
// because the noise burst has followed the key since after the stage (a
// change of the sound at every other key, meant for every state). A state
// whose Noise Mix is above 0 (the Stamping Tube's, 0.05) is compared
// without its samples' CRC and with its bands within 0.5 dB (they moved by
// up to 0.25): the mallet's pulse it hears directly has passed a low-pass
// at 4 kHz since after the stage. The first
// state also plays C3 and C5 a quarter second apart: Width, Room, Tremolo
// Depth and Variation read 0 (the host's normalised values), and both
// channels are the same to the bit. Before, the test compared a version-2
// state with the same build's version-3 state, which could not tell a
// change of both.
TEST_F(InstrumentStage, AStateOfVersionTwoPlaysAsItDid) {
  kvf_test::HeldClock clock{1700000000, kvf_test::ClockShift::kExactly};
  const std::string folder = std::string(KVF_SOURCE_DIR) + "/tests/data/version2/";
  std::vector<std::string> states;
  {
    std::ifstream in(folder + "states.txt");
    std::string text;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) text += line + "\n";
      else if (!text.empty()) states.push_back(std::exchange(text, std::string()));
    }
    if (!text.empty()) states.push_back(text);
  }
  ASSERT_EQ(states.size(), 16u);
  std::vector<size_t> indices(states.size());
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  indices = kvf_test::sampledForThisBuild(indices, 3);
  const size_t n = kRate / 2;
  play(states[0], {{0, 48}, {kRate / 4, 72}}, n);
  EXPECT_EQ(left, right);
  const std::vector<ParameterDescription> parameters = productParameters();
  int found = 0;
  for (size_t p = 0; p < parameters.size(); ++p) {
    const std::string& key = parameters[p].key;
    if (key == "width" || key == "room" || key == "tremolo_depth" || key == "variation") {
      ++found;
      EXPECT_EQ(host.effect()->getParameter(host.effect(), static_cast<int32_t>(p)), 0.0f) << key;
    }
  }
  EXPECT_EQ(found, 4);
  std::string data;
  for (size_t i : indices) {
    play(states[i], {{0, 60, kRate / 5}, {kRate / 4, 60, kRate / 5}}, n, true);
    data += channels();
  }
  std::string rows;
  for (size_t i : indices) rows += std::to_string(i) + ",";
  const auto got = numbers(
      "ns = {'__name__': 'features'}\n"
      "exec(open('" + folder + "features.py').read(), ns)\n"
      "features, parse = ns['features'], ns['parse']\n"
      "reference = [parse(l) for l in open('" + folder + "features.txt').read().splitlines()]\n"
      "for row, render in zip([" + rows + "], x):\n"
      "    crc, side, env, bands, peaks = features(render.astype(np.float32))\n"
      "    rcrc, rside, renv, rbands, rpeaks = reference[row]\n"
      "    e = renv > renv.max() - 60\n"
      "    b = rbands > rbands.max() - 60\n"
      "    cents = np.max(np.abs(1200 * np.log2(peaks / rpeaks))) if len(peaks) == len(rpeaks) else 1e9\n"
      "    print(int(crc == rcrc), side, np.max(np.abs(env - renv)[e]), np.max(np.abs(bands - rbands)[b]), cents)\n",
      data, n, indices.size());
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE("state " + std::to_string(indices[k]));
    std::printf("version-2 state %zu: %s, channels apart %.2g, levels %.4f dB, bands %.4f dB, partials %.4f cents\n",
                indices[k], got[k][0] ? "the same to the bit" : "not the same to the bit", got[k][1], got[k][2],
                got[k][3], got[k][4]);
    EXPECT_LE(got[k][1], 1e-6) << "left and right apart";
    EXPECT_LE(got[k][2], 0.05) << "levels over 10 ms, dB";
    if (states[indices[k]].find("noise_mix=0\n") != std::string::npos) {
      EXPECT_EQ(got[k][0], 1.0) << "the same samples as before the stage, to the bit";
      EXPECT_LE(got[k][3], 0.05) << "third-octave bands, dB";
    } else {
      // The pulse heard directly passes a low-pass since after the stage.
      EXPECT_LE(got[k][3], 0.5) << "third-octave bands, dB";
    }
    EXPECT_LE(got[k][4], 0.3) << "partials, cents";
  }
}

}  // namespace
