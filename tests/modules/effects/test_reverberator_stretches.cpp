// The reverberator's passes over stretches against the same work a frame at
// a time: two records given the same messages and input play the same bits,
// through glides, fades, rebuilt lines, damaged input, line ends and delays
// too short for any stretch, on every instruction set the processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "modules/effects/reverberation.h"
#include "tests/support/every_target.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

struct Message {
  int id;
  float value;
};

// Messages sent to both records before block `block` (counted from 0).
struct Event {
  int block;
  std::vector<Message> messages;
};

struct Case {
  const char* name;
  int rate;
  std::vector<int> blocks; // the block sizes, repeated until `frames`
  int frames;
  std::vector<Event> events;
};

// Noise with bursts and silences, and now and then a sample that is not
// finite.
void fill(float* left, float* right, int frames, unsigned& seed, int position) {
  for (int i = 0; i < frames; ++i) {
    const int t = position + i;
    const bool sounding = (t / 3000) % 3 != 2;
    seed = seed * 1664525u + 1013904223u;
    const float a = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    seed = seed * 1664525u + 1013904223u;
    const float b = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    left[i] = sounding ? a : 0.0f;
    right[i] = sounding ? b : 0.0f;
    if (t % 7919 == 5)
      left[i] = std::numeric_limits<float>::quiet_NaN();
    if (t % 10007 == 9)
      right[i] = -std::numeric_limits<float>::infinity();
  }
}

void send_message(t_module* m, const Message& message) {
  t_message msg = test_message(MSG_POSITION_INT, message.id, message.value);
  m->set_value(m, &msg);
}

void expect_same_bits(const Case& c, const char* target) {
  SCOPED_TRACE(std::string(c.name) + " on " + target);
  int largest = 0;
  for (int b : c.blocks)
    largest = b > largest ? b : largest;
  const std::string line = std::to_string(c.rate) + " " + std::to_string(largest) + " rev";
  ModuleRig stretched(create_reverberator(line.c_str()), ModuleRig::all(2), ModuleRig::all(2), largest);
  ModuleRig framed(create_reverberator(line.c_str()), ModuleRig::all(2), ModuleRig::all(2), largest);
  unsigned seed = 7u;
  size_t next_event = 0;
  int block = 0;
  for (int done = 0; done < c.frames; ++block) {
    while (next_event < c.events.size() && c.events[next_event].block == block) {
      for (const Message& message : c.events[next_event].messages) {
        send_message(stretched.module, message);
        send_message(framed.module, message);
      }
      ++next_event;
    }
    const int n = c.blocks[static_cast<size_t>(block) % c.blocks.size()];
    fill(stretched.in(1), stretched.in(2), n, seed, done);
    std::memcpy(framed.in(1), stretched.in(1), sizeof(float) * static_cast<size_t>(n));
    std::memcpy(framed.in(2), stretched.in(2), sizeof(float) * static_cast<size_t>(n));
    reverberator_process(stretched.module, n);
    reverberator_process_frames(framed.module, n);
    for (int port = 1; port <= 2; ++port) {
      const int differ = std::memcmp(stretched.out(port), framed.out(port), sizeof(float) * static_cast<size_t>(n));
      ASSERT_EQ(differ, 0) << "output " << port << ", block " << block << " at frame " << done;
    }
    done += n;
  }
  // The lines themselves agree too (what later frames would hear).
  const auto* a = reinterpret_cast<const t_reverberator*>(stretched.module);
  const auto* b = reinterpret_cast<const t_reverberator*>(framed.module);
  EXPECT_EQ(std::memcmp(a->net.line, b->net.line, sizeof a->net.line), 0);
  EXPECT_EQ(std::memcmp(a->input_line, b->input_line, sizeof a->input_line), 0);
  EXPECT_EQ(a->net.read_index, b->net.read_index);
  EXPECT_EQ(a->input_write, b->input_write);
}

TEST(ReverberatorStretches, PlayAsFrameByFrameToTheBit) {
  // Messages: 2 decay, 4 cutoff, 5 diffusion, 6 mix, 7 on/off (2 a send),
  // 1 room, 11 size factor, 12 glide (ms).
  const std::vector<Event> glides = {
      {0, {{12, 100}, {6, 127}, {5, 60}, {4, 0}, {7, 2}}},
      {3, {{2, 40}}},
      {5, {{4, 90}, {2, 110}}},
      {9, {{7, 0}}},  // fades out...
      {10, {{7, 2}}}, // ...and back on while it fades, the echo kept
      {14, {{5, 127}, {6, 40}}},
      {18, {{7, 0}}},
      {40, {{7, 1}, {11, 30}}},
      {44, {{1, 3}, {2, 127}}},
  };
  const std::vector<Event> no_glide = {
      {0, {{11, 0}}},
      {2, {{2, 127}, {5, 0}}},
      {6, {{11, 127}, {6, 64}}},
      {11, {{7, 0}}},
      {13, {{7, 1}}},
  };
  const std::vector<Case> cases = {
      {"product rooms, 512-frame blocks", 44100, {512}, 90000, glides},
      {"odd blocks past every line's end", 44100, {1, 7, 333, 1024, 4096, 96}, 140000, glides},
      {"48 kHz, smallest and largest rooms", 48000, {128, 700}, 30000, no_glide},
      {"96 kHz", 96000, {2048}, 40000, glides},
      {"8 kHz, short delays", 8000, {61, 512}, 20000, glides},
      {"a rate that leaves some lines no stretch", 10, {5, 64}, 3000, no_glide},
      {"a rate of one-frame stretches", 100, {5, 64}, 3000, glides},
      {"a rate where stretches and single frames mix", 900, {64, 3}, 6000, glides},
  };
  on_every_target([&](const std::string& target) {
    for (const Case& c : cases) expect_same_bits(c, target.c_str());
  });
}

}  // namespace
