// zv_resonator and zv_reso_col rendered sample for sample against their
// stored renders (tests/data/zv_resonator_renders.f32: for each type the
// left then the right output): in stereo, struck twice while both listening
// points glide to new places and back. Any change to the sound shows here,
// and so does any instruction set whose mode loop adds in another order:
// the render is made once on each set this processor runs.
#include <gtest/gtest.h>

#include <vector>

#include "tests/modules/modal/zv_rig.h"
#include "tests/support/every_target.h"
#include "tests/support/stored_render.h"

namespace {

constexpr int kFrames = 16384;

std::vector<float> gliding_listening_points() {
  std::vector<float> now;
  for (bool col : {false, true}) {
    zv_test::Rig rig(col, "44100 1024 0 reso", kFrames);
    rig.message(40, 1);  // stereo
    rig.fill(1, 0, kFrames, 1.0f);
    rig.fill(6, 100, kFrames, 1.0f);
    rig.input(2)[100] = 1.0f;
    rig.input(2)[9000] = 0.7f;
    rig.run(1000);
    rig.message(30, 20);
    rig.message(32, 90);
    rig.run(2500);
    rig.message(30, 110);
    rig.run(4000);
    rig.message(32, 5);
    rig.message(30, 64);
    rig.run(kFrames - rig.pos);
    for (const std::vector<float>& side : rig.out)
      now.insert(now.end(), side.begin(), side.end());
  }
  return now;
}

TEST(ZvResonatorRender, GlidingListeningPointsAsStored) {
  on_every_target([](const std::string&) {
    expect_stored_render(gliding_listening_points(), "zv_resonator_renders.f32", kFrames);
  });
}

}  // namespace
