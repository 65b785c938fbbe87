// The share of the level that strikes close together take, and the noise
// source's copies drawing noises of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "modular/midi_event_list.h"
#include "modular/module_tree.h"
#include "modules/instruments/voice/mallet_strike_share_core.h"
#include "modules/instruments/voice/mallet_voice_modules.h"
#include "modules/midi/midi_event_logic.h"
#include "tests/support/held_clock.h"

namespace {

constexpr int kShareBlock = 512;

// Renders blocks of kShareBlock; events[b] are block b's.
std::vector<float> render_share(MalletStrikeShareCore& core, const std::vector<MidiEventList*>& events, int blocks) {
  std::vector<float> out(static_cast<size_t>(blocks) * kShareBlock, -1.0f);
  for (int b = 0; b < blocks; ++b) {
    const MidiEventList* list = b < static_cast<int>(events.size()) ? events[static_cast<size_t>(b)] : nullptr;
    int leading = 0;
    float* block = out.data() + static_cast<size_t>(b) * kShareBlock;
    const bool written = core.process(list, block, kShareBlock, 0, [&](int from, int to, float) {
      if (from == leading) leading = to;
    });
    EXPECT_TRUE(written);
  }
  return out;
}

TEST(MalletStrikeShare, StrikesTogetherShareTheLevelOfTwoForTheWindow) {
  // 30 ms at 44100 Hz: 1323 frames. n note-ons at frame 100 of the first
  // block: the share (2 / n)^0.5 from frame 100 until frame 1422, then 1.
  for (int n : {1, 2, 3, 4, 8, 16}) {
    SCOPED_TRACE(n);
    MalletStrikeShareCore core;
    core.setup(44100.0f, 0.03f, 2.0f, 0.5f);
    EXPECT_EQ(core.window(), 1323);
    MidiEventList on;
    for (int k = 0; k < n; ++k)
      on.addEvent(100, 0x90, static_cast<uint8_t>(40 + k), 127);
    const std::vector<float> out = render_share(core, {&on}, 4);
    const float want = n <= 2 ? 1.0f : static_cast<float>(std::sqrt(2.0 / n));
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_FLOAT_EQ(out[100], want);
    EXPECT_FLOAT_EQ(out[1422], want);
    EXPECT_EQ(out[1423], 1.0f);
    EXPECT_EQ(out.back(), 1.0f);
    EXPECT_EQ(core.count(), 0);
  }
}

TEST(MalletStrikeShare, EachStrikeCountsFromItsOwnFrame) {
  // A chord rolled over two blocks; the key-up mark of the damper pedal,
  // note-offs, a note-on of velocity 0, a controller and an event past the
  // block count for nothing.
  MalletStrikeShareCore core;
  core.setup(44100.0f, 0.01f, 1.0f, 1.0f);  // 441 frames; share 1 / n
  MidiEventList first, second;
  first.addEvent(500, 0x90, 60, 90);
  first.addEvent(505, 0x80, 60, 0);
  first.addEvent(506, 0x90, 61, 0);
  first.addEvent(507, 0x90, 62, 80, MIDI_EXTRA_KEY_UP);
  first.addEvent(508, 0xB0, 64, 127);
  first.addEvent(510, 0x91, 64, 90);
  first.addEvent(kShareBlock + 3, 0x90, 70, 100);
  second.addEvent(8, 0x90, 72, 90);
  second.addEvent(20, 0x90, 67, 90);
  const std::vector<float> out = render_share(core, {&first, &second}, 3);
  EXPECT_EQ(out[499], 1.0f);
  EXPECT_EQ(out[500], 1.0f);
  EXPECT_EQ(out[509], 1.0f);
  EXPECT_FLOAT_EQ(out[510], 0.5f);
  EXPECT_FLOAT_EQ(out[kShareBlock + 7], 0.5f);
  EXPECT_FLOAT_EQ(out[kShareBlock + 8], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(out[kShareBlock + 20], 0.25f);
  // They leave 441 frames after their own: at 941, 951, 961 and 973.
  EXPECT_FLOAT_EQ(out[940], 0.25f);
  EXPECT_FLOAT_EQ(out[941], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(out[951], 0.5f);
  EXPECT_FLOAT_EQ(out[960], 0.5f);
  EXPECT_EQ(out[961], 1.0f);
  EXPECT_EQ(out[973], 1.0f);
  EXPECT_EQ(core.count(), 0);
}

TEST(MalletStrikeShare, AFloodCountsAsTheMostItRemembersAndOddLinesAreHeld) {
  MalletStrikeShareCore core;
  core.setup(44100.0f, 0.03f, 2.0f, 0.5f);
  MidiEventList flood;
  for (int k = 0; k < 400; ++k)
    flood.addEvent(static_cast<uint32_t>(k % kShareBlock), 0x90, static_cast<uint8_t>(k % 128), 100);
  const std::vector<float> out = render_share(core, {&flood}, 1);
  EXPECT_EQ(core.count(), MalletStrikeShareCore::kMostStrikes);
  EXPECT_FLOAT_EQ(out[kShareBlock - 1], static_cast<float>(std::sqrt(2.0 / MalletStrikeShareCore::kMostStrikes)));
  for (float v : out) ASSERT_TRUE(std::isfinite(v) && v > 0.0f && v <= 1.0f);

  // Values that are not finite or out of range take the nearest allowed.
  core.setup(0.0f, NAN, -3.0f, 99.0f);  // 44100 Hz, 1 frame, threshold 1, exponent 2
  EXPECT_EQ(core.window(), 1);
  MidiEventList two;
  two.addEvent(0, 0x90, 60, 100);
  two.addEvent(0, 0x90, 61, 100);
  const std::vector<float> held = render_share(core, {&two}, 1);
  EXPECT_FLOAT_EQ(held[0], 0.25f);
  EXPECT_EQ(held[1], 1.0f);
}

// The copies of a polyphonic noise source (noise_2, noise_3, ...) are made
// in one second and would draw one noise; each mixes its number into the
// clock's seed. The master keeps the clock's, and every record keeps its
// name.
TEST(MalletStrikeShare, TheNoiseSourcesCopiesDrawNoisesOfTheirOwn) {
  EXPECT_EQ(mallet_noise_copy_seed("noise"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_1"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_2"), 2u * 2654435761u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_32"), 32u * 2654435761u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_x2"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_"), 0u);
  EXPECT_EQ(mallet_noise_copy_seed("noise_12345678901"), 0u);
  const uint32_t second = static_cast<uint32_t>(kvf_test::clockNow());
  std::vector<uint32_t> seeds;
  for (const char* name : {"noise", "noise_2", "noise_3"}) {
    t_module* m = create_mallet_noise_source((std::string("44100 1024 ") + name).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, name);
    seeds.push_back(class_module_object<MalletNoiseSource>(m)->core.noiseState);
    module_free_tree(m);
  }
  EXPECT_EQ(seeds[0], second);
  EXPECT_EQ(seeds[1], second ^ (2u * 2654435761u));
  EXPECT_EQ(seeds[2], second ^ (3u * 2654435761u));
}

}  // namespace
