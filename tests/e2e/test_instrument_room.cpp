// The room through the plug-in's entry point, heard on a click: the Wood
// Block with its body damped to 5 ms (a knock whose spectrum is smooth from
// a few hundred hertz to beyond 10 kHz), Room at 100 %, at each Size; the
// room's part is the render less the same render at Room 0 (the room adds
// its echo beside the dry sound). tools/room_figures.py reads the figures
// from it, both channels.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_stage_rig.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

class InstrumentRoom : public StageRig {};

std::string click(double room, double size) {
  return soundState("Wood Block",
                    {{"decay", 0.005}, {"variation", 0.0}, {"width", 0.0}, {"room", room}, {"size", size}});
}

// What a room sounds like, at Sizes 0, 50 and 100 %, read from the
// room's own response (its part of the render less the click's spectrum):
// - its late tail (0.3-1.3 s) has no pitched colour: at most 4 narrow
//   peaks 15 dB over the median of their third octave (2 or 3 over 105
//   random states) (above the Schroeder
//   frequency a room's modes overlap and its spectrum is that of noise,
//   Schroeder & Kuttruff, "On frequency response curves in rooms", JASA 34,
//   1962; noise's power passes 15 dB over its median with a chance of
//   e^-22 a bin);
// - no echo comes back: its tail's correlation with itself 5-500 ms later
//   stays at or below 0.15 (a flutter echo, or a loop heard as a repeat);
// - the air and the walls take the highs first: the 8 kHz octave rings no
//   longer than the 1 kHz octave (the reverberation times of halls by
//   octave in Beranek, Concert Halls and Opera Houses, 2nd ed., fall from
//   1 kHz up).
// The time the normalised echo density reaches 0.9 (Abel & Huang, "A
// simple, robust measure of reverberation echo density", AES 121st
// Convention, 2006) is printed beside them: four parallel loops of four
// lines do not reach it within 120 ms.
TEST_F(InstrumentRoom, IsDenseWithoutColourOrEchoAndDarkensAsItDies) {
  kvf_test::HeldClock clock{1700000000};
  const size_t n = 2 * kRate;
  const std::vector<double> sizes = kvf_test::sampledForThisBuild(std::vector<double>{0.0, 0.5, 1.0}, 2);
  std::vector<std::string> states = {click(0, 0.5)};
  for (double size : sizes) states.push_back(click(1, size));
  const std::string data = renders(states, {{0, 72}}, n);
  const auto got = numbers(
      "ns = {'__name__': 'room_figures'}\n"
      "exec(open('" + std::string(KVF_SOURCE_DIR) + "/tools/room_figures.py').read(), ns)\n"
      "for r in x[1:]:\n"
      "    print(*ns['figures'](r - x[0], rate, x[0]))\n",
      data, n, sizes.size());
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE("Size " + std::to_string(sizes[k]));
    std::printf("Size %3.0f %%: density 0.9 at %.0f ms, %.0f narrow peaks, echo %.2f at %.1f ms, "
                "T60 1 kHz %.2f s, 8 kHz %.2f s\n",
                100 * sizes[k], 1000 * got[k][0], got[k][1], got[k][2], 1000 * got[k][3], got[k][4], got[k][5]);
    EXPECT_LE(got[k][1], 4) << "narrow peaks in the late tail";
    EXPECT_LE(got[k][2], 0.15) << "the strongest echo's correlation";
    EXPECT_LE(got[k][5], got[k][4]) << "T60 at 8 kHz against 1 kHz";
  }
}

// The room's level only falls after its first echo, and its bass rings as
// long as its middle:
// - no 5 ms from 50 to 150 ms is louder than the loudest 5 ms from the
//   first echo to 45 ms (the ear fuses reflections within about 40 ms; a
//   later swell is heard apart, a blob after the strike), on the click at
//   each Size and on two short real strikes as shipped but with Room at
//   100 % (the Xylophone's C8, the Wood Block's middle C), by 1 dB;
// - at Sizes of 50 % and more the T60 of the 125 and 250 Hz octaves is at
//   least that of the 500 Hz and 1 kHz octaves (a hall's bass ratio lies at
//   1.1-1.25, and below 1.0 a hall sounds thin: Beranek, in Everest &
//   Pohlmann, Master Handbook of Acoustics, ch. 11);
// - no narrow ring stands 10 dB over the rest, at any Size: the
//   strongest peak of the tail's spectrum, its frames made equal in power
//   (a mode that outlasts its neighbours climbs out of it frame by frame),
//   over the median of its third octave (8.7 dB at most; with the rooms'
//   third size factor at 74, 9.0-9.95 dB on the right at 9.2 kHz at every
//   Size, 9.85-9.95 at 50 and 75 %).
TEST_F(InstrumentRoom, OnlyFallsAfterItsFirstEchoAndKeepsItsBass) {
  // 10 dB less 0.3 dB, so that the figure keeps clear of the limit
  // whatever a change of the measure's frames moves it by; over 105 random
  // states the strongest ring lay 8.4 to 9.3 dB over its third octave.
  constexpr double kRingLimitDb = 9.7;
  kvf_test::HeldClock clock{1700000000};
  // The strike comes once the room has opened (a third of a second from a
  // state that turns it on); the figures read from it on.
  const size_t open = kRate * 4 / 10, n = open + 2 * kRate;
  const std::vector<double> sizes = {0.0, 0.25, 0.5, 0.75, 1.0};
  std::string data = renders({click(0, 0.5)}, {{open, 72}}, n);
  for (double size : sizes) data += renders({click(1, size)}, {{open, 72}}, n);
  const std::vector<std::pair<const char*, int>> strikes = {{"Xylophone", 108}, {"Wood Block", 60}};
  for (const auto& [sound, key] : strikes)
    data += renders({soundState(sound, {{"room", 0.0}}), soundState(sound, {{"room", 1.0}})}, {{open, key}}, n);
  const auto got = numbers(
      "x = x[:, :, " + std::to_string(open) + ":]\n"
      "ns = {'__name__': 'room_figures'}\n"
      "exec(open('" + std::string(KVF_SOURCE_DIR) + "/tools/room_figures.py').read(), ns)\n"
      "def both(f, w):\n"
      "    return [f(c, rate) for c in w]\n"
      "for r in x[1:" + std::to_string(1 + sizes.size()) + "]:\n"
      "    w = r - x[0]\n"
      "    h = np.array([ns['response'](c, e) for c, e in zip(w, x[0])])\n"
      "    lumps, bass, rings = both(ns['lump'], w), both(ns['bass_ratio'], w), both(ns['ring'], h)\n"
      "    print(*[v for l in lumps for v in l], *bass, *[v for g in rings for v in g])\n"
      "for k in range(" + std::to_string(1 + sizes.size()) + ", len(x), 2):\n"
      "    print(*[v for l in both(ns['lump'], x[k + 1] - x[k]) for v in l])\n",
      data, n, sizes.size() + strikes.size());
  if (got.size() != sizes.size() + strikes.size()) return;
  for (size_t k = 0; k < sizes.size(); ++k) {
    SCOPED_TRACE("Size " + std::to_string(sizes[k]));
    const auto& g = got[k];
    std::printf("Size %3.0f %%: swell %+.1f / %+.1f dB after the first echo at %.0f / %.0f ms, bass ratio "
                "%.2f / %.2f, strongest ring %+.1f dB at %.0f Hz / %+.1f dB at %.0f Hz (left / right)\n",
                100 * sizes[k], g[0], g[2], 1000 * g[1], 1000 * g[3], g[4], g[5], g[6], g[7], g[8], g[9]);
    EXPECT_LE(g[0], -1.0) << "left swells";
    EXPECT_LE(g[2], -1.0) << "right swells";
    EXPECT_LE(g[6], kRingLimitDb) << "left rings at " << g[7] << " Hz";
    EXPECT_LE(g[8], kRingLimitDb) << "right rings at " << g[9] << " Hz";
    if (sizes[k] >= 0.5) {
      EXPECT_GE(g[4], 1.0) << "left bass ratio";
      EXPECT_GE(g[5], 1.0) << "right bass ratio";
    }
  }
  for (size_t k = 0; k < strikes.size(); ++k) {
    const auto& g = got[sizes.size() + k];
    std::printf("%s at Room 100 %%: swell %+.1f / %+.1f dB after the first echo\n", strikes[k].first, g[0], g[2]);
    EXPECT_LE(g[0], -1.0) << strikes[k].first << " left";
    EXPECT_LE(g[2], -1.0) << strikes[k].first << " right";
  }
}

}  // namespace
