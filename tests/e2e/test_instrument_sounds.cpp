// The factory sounds through the plug-in's entry point: a MIDI program
// change selects its sound at the frame of the event, on the audio side,
// without automating the host, and the host's display follows; the chunk
// names the sound, and a fresh instance that loads it plays the same note
// and names the same sound.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/held_clock.h"

using namespace e2e;

namespace {

class InstrumentSounds : public InstrumentInstanceTest {
 protected:
  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
  }
  // The chunk once the controller's idle pass has named `name` in it (at
  // most a second of waiting).
  std::string chunkNaming(const std::string& name) {
    std::string text;
    for (int k = 0; k < 200; ++k) {
      text = chunk();
      if (text.find("\nsound=" + name + "\n") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
  }
  // A block of kBlock frames with the events, on a thread of its own.
  std::vector<float> block(VstEvents* events) {
    left.clear();
    right.clear();
    std::thread([&] { render(kBlock, events); }).join();
    return left;
  }

  kvf_test::HeldClock clock{1700000000};
};

// Program change 1 at frame 300 of the block after a struck note: frames
// 0..299 sound as without it; from frame 300 a new note plays the second
// factory sound (the Marimba) exactly as an instance that loaded it.
TEST_F(InstrumentSounds, AProgramChangeSelectsItsSoundAtItsFrame) {
  constexpr int kFrame = 300;
  auto play = [&](bool change) {
    freshInstance();
    render(kBlock);
    EventBlock<1> on;
    on.add(0, 0x90, 48, 100);
    block(on.get());
    EventBlock<2> events;
    if (change) events.add(kFrame, 0xC0, 1, 0);
    events.add(kFrame, 0x90, 72, 100);
    return block(events.get());
  };
  const std::vector<float> plain = play(false);
  const int automated = host.automationCount();
  const std::vector<float> changed = play(true);
  EXPECT_EQ(host.automationCount(), automated);  // a program change is no automation
  for (int i = 0; i < kFrame; ++i) ASSERT_EQ(changed[i], plain[i]) << i;
  double difference = 0.0;
  for (int i = kFrame; i < kBlock; ++i) difference = std::max(difference, std::fabs(double(changed[i]) - plain[i]));
  EXPECT_GT(difference, 1e-3);

  // The host's display follows once the controller has seen the change, and
  // the chunk names the sound.
  const std::string state = chunkNaming("Marimba");
  EXPECT_NE(state.find("\nsound=Marimba\n"), std::string::npos) << state;
  const size_t decay = state.find("\ndecay=");
  ASSERT_NE(decay, std::string::npos) << state;
  EXPECT_EQ(std::strtof(state.c_str() + decay + 7, nullptr), 0.9f) << state;
}

// The chunk of a chosen sound, loaded into a fresh instance, plays the same
// note to the bit and names the same sound.
TEST_F(InstrumentSounds, AChunkNamesItsSoundAndPlaysTheSameInAFreshInstance) {
  freshInstance();
  EventBlock<1> program;
  program.add(0, 0xC0, 2, 0);
  render(kBlock, program.get());
  const std::string state = chunkNaming("Vibraphone");
  ASSERT_NE(state.find("\nsound=Vibraphone\n"), std::string::npos) << state;
  EventBlock<1> on;
  on.add(10, 0x90, 60, 100);
  const std::vector<float> first = block(on.get());

  freshInstance();
  std::string copy = state;
  ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(copy.size()), &copy[0]),
            static_cast<intptr_t>(copy.size()));
  render(kBlock);
  const std::vector<float> second = block(on.get());
  EXPECT_EQ(first, second);
  EXPECT_NE(chunk().find("\nsound=Vibraphone\n"), std::string::npos);
}

}  // namespace
