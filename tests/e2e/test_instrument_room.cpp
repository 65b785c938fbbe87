// The room through the plug-in's entry point, heard on a click: the Wood
// Block with its body damped to 5 ms (a knock whose spectrum is smooth from
// a few hundred hertz to beyond 10 kHz), Room at 100 %, at each Size; the
// room's part is the render less the same render at Room 0 (the room adds
// its echo beside the dry sound). tools/room_figures.py reads the figures
// from it, both channels.
#include <gtest/gtest.h>

#include <string>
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
// - its late tail (0.3-1.3 s) has no pitched colour: at most 3 narrow
//   peaks 15 dB over the median of their third octave (above the Schroeder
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
    EXPECT_LE(got[k][1], 3) << "narrow peaks in the late tail";
    EXPECT_LE(got[k][2], 0.15) << "the strongest echo's correlation";
    EXPECT_LE(got[k][5], got[k][4]) << "T60 at 8 kHz against 1 kHz";
  }
}

}  // namespace
