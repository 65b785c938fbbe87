// The reverberator's echo under changes: a decay given a glide (message
// 12) turns the loops along a straight line instead of at once, and a room
// switched on again while its echo still fades out keeps the echo.
#include <gtest/gtest.h>

#include <vector>

#include "modules/effects/reverberation.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/effects/reverberator_record.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"
#include "tools/click_measure.h"

namespace {

using effects_test::reverb;
using effects_test::send;

constexpr int kBlock = 1024;

// Both outputs of `frames` frames appended to left and right, in blocks.
void run_blocks(ModuleRig& rig, std::vector<float>& left, std::vector<float>& right, int frames = kBlock) {
  for (int done = 0; done < frames; done += kBlock) {
    const int n = frames - done < kBlock ? frames - done : kBlock;
    rig.run(n);
    left.insert(left.end(), rig.out(1), rig.out(1) + n);
    right.insert(right.end(), rig.out(2), rig.out(2) + n);
  }
}

// A reverberator as the instrument's room uses it (wet only, on as a send),
// its echo of a noise burst ringing after 8 blocks.
struct Room {
  explicit Room(int glideMs) : rig(create_reverberator("44100 1024 rev")) {
    send(rig.module, 6, 127);
    send(rig.module, 2, 40);
    if (glideMs >= 0) send(rig.module, 12, static_cast<float>(glideMs));
    rig.fillNoise(1, 3);
    rig.fillNoise(2, 5);
    run_blocks(rig, left, right);
    rig.fill(1, 0.0f);
    rig.fill(2, 0.0f);
    for (int k = 0; k < 7; ++k) run_blocks(rig, left, right);
  }
  ModuleRig rig;
  std::vector<float> left, right;
};

// Loop k's low-pass gain and pole.
float gainOf(const Room& room, int k) { return reverb(room.rig)->net.lowpass_gain[k]; }
float poleOf(const Room& room, int k) { return reverb(room.rig)->net.lowpass_feedback[k]; }

// Size moved from a small room to a hall under a ringing echo: at once
// (no glide, as every graph that does not ask for one has it) the loops'
// gains step and the echo clicks (over +6 dB by the click measure); given
// 50 ms, the gains and poles move
// along a straight line for 2205 frames and land where the step put them.
TEST(ReverberatorGlides, ADecayGivenAGlideTurnsTheLoopsAlongIt) {
  Room stepped(-1), glided(50);
  EXPECT_EQ(reverb(glided.rig)->decay_glide_ms, 50);
  float from[4][2];
  for (int k = 0; k < 4; ++k) from[k][0] = gainOf(glided, k), from[k][1] = poleOf(glided, k);
  const size_t at = stepped.left.size() + 300;
  for (Room* room : {&stepped, &glided}) {
    run_blocks(room->rig, room->left, room->right, 300);
    send(room->rig.module, 2, 127);
  }
  run_blocks(glided.rig, glided.left, glided.right, 1000);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NE(gainOf(stepped, k), from[k][0]);
    // 1000 of 2205 steps along the way.
    EXPECT_NEAR(gainOf(glided, k), from[k][0] + (gainOf(stepped, k) - from[k][0]) * 1000.0f / 2205.0f, 1e-4f) << k;
    EXPECT_NEAR(poleOf(glided, k), from[k][1] + (poleOf(stepped, k) - from[k][1]) * 1000.0f / 2205.0f, 1e-4f) << k;
  }
  run_blocks(glided.rig, glided.left, glided.right, 1205);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(gainOf(glided, k), gainOf(stepped, k)) << k;
    EXPECT_EQ(poleOf(glided, k), poleOf(stepped, k)) << k;
  }
  EXPECT_EQ(reverb(glided.rig)->net.glide_frames, 0);
  run_blocks(stepped.rig, stepped.left, stepped.right, 3 * kBlock);
  const size_t window = 1323;  // 30 ms
  EXPECT_GT(kvf_click::clickDb(stepped.left, stepped.right, at, window), 6.0);
  EXPECT_LT(kvf_click::clickDb(glided.left, glided.right, at, window), 3.0);
}

// A glide under way lands at once where the lines are rebuilt (a new room
// size), and a reverberator switched off does not glide under its copy.
TEST(ReverberatorGlides, ARebuildOrABypassEndsTheGlide) {
  Room room(100);
  send(room.rig.module, 2, 127);
  EXPECT_GT(reverb(room.rig)->net.glide_frames, 0);
  send(room.rig.module, 1, 3);  // the largest room: new lines
  EXPECT_EQ(reverb(room.rig)->net.glide_frames, 0);
  send(room.rig.module, 2, 0);
  send(room.rig.module, 7, 0);
  for (int k = 0; k < 6; ++k) run_blocks(room.rig, room.left, room.right);  // the 100 ms fade, then the copy
  EXPECT_EQ(reverb(room.rig)->net.glide_frames, 0);
}

// Switched off and on again within its 100 ms fade, a room that glides
// keeps its echo going from where it is (it used to stop at once: its
// lines emptied, as they still are without a glide).
TEST(ReverberatorGlides, OnAgainWhileFadingKeepsTheEcho) {
  Room room(100);
  send(room.rig.module, 7, 0);
  run_blocks(room.rig, room.left, room.right, 441);
  send(room.rig.module, 7, kReverberatorSend);
  const size_t at = room.left.size();
  run_blocks(room.rig, room.left, room.right);
  double before = 0, after = 0;
  for (size_t i = at - 441; i < at; ++i) before = std::max(before, static_cast<double>(std::fabs(room.left[i])));
  for (size_t i = at; i < at + 441; ++i) after = std::max(after, static_cast<double>(std::fabs(room.left[i])));
  EXPECT_GT(after, 0.5 * before);
  EXPECT_LT(kvf_click::clickDb(room.left, room.right, at, 1323), 3.0);
}

}  // namespace
