// The factory sounds as shipped (their rooms, Width and Variation), both
// channels, through the built engine library:
//  - a note struck just before a program change is one sound: it never
//    peaks more than 3 dB over the louder of the two sounds' notes alone,
//    and no sample reaches 0.99 (before, Stamping Tube to Tubular Bell on C2,
//    struck 1 ms before the change, peaked 18.1 dB over; Electronic Tom to
//    Bell Plate on C6 had 1828 samples above 0.99). The cases are the worst of the sweep over every ordered pair
//    on C2, C4 and C6 (tools/strike_sweeps.cpp), changes inside a block and
//    at a block's start;
//  - controller 120 (all sound off, a host's panic) silences every voice
//    and the room's tail within 20 ms: at most -80 dBFS from 20 to 70 ms
//    after it, on either channel (before, a Tubular Bell still sounded at
//    -22 dBFS), along a fade that does not click (the largest second
//    difference in the 30 ms after it at most 0.5 dB over that of the same
//    passage without the controller, in the same random state); a note
//    struck 5 ms after it, or at its very frame, plays in full, and the
//    damper pedal held through it still holds.
//
// Each case is played in two random states: on instances made with the
// clock held (tests/support/held_clock.h) at two seconds in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"
#include "tools/stereo_measures.h"

using namespace e2e;

namespace {

constexpr size_t kMs = kRate / 1000;

struct Timed {
  size_t frame;  // from the start of the play
  int status, data1, data2;
};

class InstrumentAsShipped : public InstrumentInstanceTest {
 protected:
  // A new instance in the random state of `second`.
  void freshInstanceAt(std::time_t second) {
    kvf_test::HeldClock clock(second);
    freshInstance();
  }
  // Sound `program` from rest: the notes of the last play ended (a reset
  // keeps the keys held), its values landed by a reset, a block of silence
  // after the reset's fade-in; nothing recorded.
  void startWith(int program) {
    EventBlock<3> change;
    change.add(0, 0xB0, 64, 0);
    change.add(0, 0xB0, 123, 0);
    change.add(0, 0xC0, program, 0);
    render(kBlock, change.get());
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
    render(kBlock);
    left.clear();
    right.clear();
  }
  // `frames` frames in host blocks, each event in the block of its frame.
  void play(const std::vector<Timed>& events, size_t frames) {
    for (size_t done = 0; done < frames; done += kBlock) {
      EventBlock<8> block;
      for (const Timed& e : events)
        if (e.frame >= done && e.frame < done + kBlock)
          block.add(static_cast<int32_t>(e.frame - done), e.status, e.data1, e.data2);
      render(std::min<size_t>(kBlock, frames - done), block.numEvents ? block.get() : nullptr);
    }
  }
  // `frames` frames in host blocks of `block` frames, as play does.
  void playInBlocks(const std::vector<Timed>& events, size_t frames, size_t block) {
    std::vector<float> l(block), r(block);
    for (size_t done = 0; done < frames; done += block) {
      EventBlock<8> in;
      for (const Timed& e : events)
        if (e.frame >= done && e.frame < done + block)
          in.add(static_cast<int32_t>(e.frame - done), e.status, e.data1, e.data2);
      if (in.numEvents) host.dispatch(effProcessEvents, 0, 0, in.get());
      const int n = static_cast<int>(std::min(block, frames - done));
      float* outputs[2] = {l.data(), r.data()};
      host.effect()->processReplacing(host.effect(), nullptr, outputs, n);
      left.insert(left.end(), l.begin(), l.begin() + n);
      right.insert(right.end(), r.begin(), r.begin() + n);
    }
  }
  double peak(size_t from, size_t to) const { return stereo_measures::peak(left, right, from, to); }
  size_t samplesAbove(double level) const { return stereo_measures::samplesAbove(left, right, level); }
  double curvature(size_t from, size_t to) const { return stereo_measures::curvature(left, right, from, to); }
  static double decibels(double a, double b) { return 20.0 * std::log10(std::max(a, 1e-30) / std::max(b, 1e-30)); }
};

// --- a note struck just before a program change ----------------------------

struct NearStrike {
  int from, to, key;
  size_t strikeAt;  // the change `offset` frames later
  size_t offset;
};

TEST_F(InstrumentAsShipped, ANoteStruckJustBeforeAProgramChangeIsOneSound) {
  const size_t inBlock = 2 * kBlock + 100, beforeBlock = 3 * kBlock - 44;
  const std::vector<NearStrike> cases = kvf_test::sampledForThisBuild(std::vector<NearStrike>{
      {kStampingTube, kTubularBell, kC2, inBlock, 44},          // +18.1 dB
      {kStampingTube, kTubularBell, kC2, inBlock, 200},         // +17.9 dB
      {kStampingTube, kXylophone, kC2, beforeBlock, 44},        // the change at a block's start
      {kElectronicTom, kTubularBell, kC2, inBlock, 44},   // +16.1 dB
      {kGong, kTubularBell, kC4, inBlock, 44},            // +14.1 dB
      {kTimpani, kTubularBell, kC2, inBlock, 44},         // +14.1 dB
      {kElectronicTom, kBellPlate, kC6, inBlock, 44},     // +14.0 dB, 1828 samples above 0.99
      {kElectronicTom, kTubularBell, kC6, inBlock, 200},  // +13.7 dB
      {kVibraphone, kMarimba, kC4, inBlock, 44},          // the same body: nothing replaced
  });
  const size_t length = kRate * 6 / 10;
  for (std::time_t second : {1700000000, 1700000007}) {
    freshInstanceAt(second);
    for (const NearStrike& c : cases) {
      SCOPED_TRACE(testing::Message() << "program " << c.from << " to " << c.to << ", key " << c.key << ", "
                                      << c.offset << " frames before, clock " << second);
      double alone = 0.0;
      for (int program : {c.from, c.to}) {
        startWith(program);
        play({{c.strikeAt, 0x90, c.key, 100}}, length);
        alone = std::max(alone, peak(0, length));
      }
      startWith(c.from);
      play({{c.strikeAt, 0x90, c.key, 100}, {c.strikeAt + c.offset, 0xC0, c.to, 0}}, length);
      EXPECT_LE(decibels(peak(0, length), alone), 3.0);
      EXPECT_EQ(samplesAbove(0.99), 0u);
    }
  }
}

// --- all sound off ------------------------------------------------------------

struct Ringing {
  int program;
  bool pedal;  // the pedal down, the key let go at 0.1 s
};

// C4 at full velocity, the controller 0.5 s later inside a block (or at a
// block's start); the played frames and the controller's frame.
std::vector<Timed> ringThenSilence(const Ringing& r, size_t at) {
  std::vector<Timed> events;
  if (r.pedal) events.push_back({0, 0xB0, 64, 127});
  events.push_back({100, 0x90, kC4, 127});
  if (r.pedal) events.push_back({100 + kRate / 10, 0x80, kC4, 0});
  events.push_back({at, 0xB0, 120, 0});
  return events;
}

// The controller comes inside a block, at a block's start, and where its
// fade ends with a block (its reset then owed from the next block's first
// frame). The fade's click is judged against the same passage without the
// controller, played by an instance made in the same random state: the
// strike's own sharpest turns, which Variation moves, can lie in the 30 ms
// after the controller as well as before it (judged against the note's own
// curvature before the controller, 20 of 300 random states failed, by up to
// +1.5 dB). Over 30 sets of random states the fade's curvature lay from
// -7.1 to +0.09 dB against the passage without it: the limit, +0.5 dB,
// clears it by 0.4 dB.
//
// Then a note struck 5 ms after the controller, or at its frame after it
// (as a host that jumps back in its loop sends them: it then sounds where
// the fade ends, 5 ms later), or in a block after the one the fade ends in
// (nothing follows the fade's end in its block: the engine is reset in
// shares over the silent blocks after it, and a note finishes the reset;
// the blocks after: one share done, all of them done), plays as the same
// note struck from rest, and
// a pedal held down through the controller still holds a key let go after
// it. The note from rest is struck just after a reset too, so that the
// Vibraphone's tremolo is at the same phase; the strikes' chance (Variation)
// differs between the two.
TEST_F(InstrumentAsShipped, AllSoundOffSilencesEveryVoiceAndTheRoomAndTheInstrumentPlaysOn) {
  const Ringing longest[] = {{kTubularBell, false}, {kGong, false}, {kBellPlate, false}, {kVibraphone, true},
                             {kGlockenspiel, false}};
  constexpr size_t kFades = 2 * std::size(longest) * 3;
  size_t fade = 0;
  for (std::time_t second : {1700000000, 1700000007}) {
    for (const Ringing& r : longest) {
      for (size_t at : {size_t{kRate / 2 + 300}, size_t{44 * kBlock}, size_t{45 * kBlock - 5 * kMs}}) {
        // Under the sanitizers, every third fade (the first and the last too).
        if (!kvf_test::runsInThisBuild(fade++, kFades, 3)) continue;
        SCOPED_TRACE(testing::Message() << "program " << r.program << ", controller at " << at << ", clock "
                                        << second);
        std::vector<Timed> unfaded = ringThenSilence(r, at);
        unfaded.pop_back();
        freshInstanceAt(second);
        startWith(r.program);
        play(unfaded, at + kRate / 10);
        const double own = curvature(at, at + 30 * kMs);
        freshInstanceAt(second);
        startWith(r.program);
        play(ringThenSilence(r, at), at + kRate / 10);
        ASSERT_GT(peak(at - 30 * kMs, at), 1e-3);
        EXPECT_LE(peak(at + 20 * kMs, at + 70 * kMs), 1e-4);
        const double click = decibels(curvature(at, at + 30 * kMs), own);
        std::printf("program %d, controller at %zu, clock +%lld: the fade's curvature against none %+.3f dB\n",
                    r.program, at, static_cast<long long>(second - kvf_test::kFirstSecond), click);
        EXPECT_LE(click, 0.5);
      }
    }
  }
  freshInstanceAt(1700000000);
  const size_t at = kRate / 2 + 300;
  const size_t struck = kRate / 10, lasting = kRate / 4, length = kRate / 2;
  const int note = 67;
  for (const Ringing& r : {Ringing{kTubularBell, false}, Ringing{kVibraphone, true}}) {
    for (size_t after : {size_t{0}, 5 * kMs, 5 * kMs + kBlock, 5 * kMs + 2 * kBlock, 5 * kMs + 5 * kBlock}) {
      SCOPED_TRACE(testing::Message() << "program " << r.program << ", struck " << after << " frames after");
      const size_t sounds = at + std::max(after, 5 * kMs);
      startWith(r.program);
      std::vector<Timed> events = ringThenSilence(r, at);
      events.push_back({at + after, 0x90, note, 100});
      events.push_back({at + after + kRate / 10, 0x80, note, 0});
      play(events, sounds + length);
      const double attack = peak(sounds, sounds + struck), tail = peak(sounds + lasting, sounds + length);
      // The same note from rest, its key held.
      startWith(r.program);
      play({{0, 0x90, note, 100}}, length);
      EXPECT_NEAR(decibels(attack, peak(0, struck)), 0.0, 3.0);
      if (r.pedal) {  // the pedal holds the key let go: it rings on as a held one
        EXPECT_NEAR(decibels(tail, peak(lasting, length)), 0.0, 3.0);
      }
    }
  }
}

// Every controller 120 silences, however many come in a chunk and at any
// host block size: a second one inside the first's fade or after its end,
// in the same block or the next. A note struck between the two is silent
// 20 to 70 ms after the second (at most -80 dBFS); a note at the second's
// frame is silenced when it comes first and sounds whole after the
// silence when it comes after it (a host's stop sends its notes' ends,
// then the controller). Before, with both in one 1024-frame chunk, the
// second was dropped inside the fade (and the note held back to the fade's
// end played on) or reached the engine as a plain controller after it: the
// Tubular Bell still sounded at -14.7 dBFS (1024-frame blocks) or -15.2
// (512), and a note after the second at its frame played at once.
TEST_F(InstrumentAsShipped, EverySecondAllSoundOffSilencesAtEveryBlockSize) {
  const size_t at = 4 * 1024;  // the first controller, at a chunk's start
  const int note = 67;
  struct Second {
    const char* name;
    size_t struck, second;  // after the first controller
    bool noteFirst;         // the note's order at one frame with the second
  };
  const Second seconds[] = {
      {"struck in the fade, the second in it", 2 * kMs, 3 * kMs, false},
      {"struck after the fade, the second after it", 8 * kMs, 12 * kMs, false},
      {"the note, then the second, in the fade", 3 * kMs, 3 * kMs, true},
      {"the note, then the second, after the fade", 8 * kMs, 8 * kMs, true},
  };
  for (std::time_t second : {1700000000, 1700000007}) {
    freshInstanceAt(second);
    for (size_t block : {size_t{64}, size_t{256}, size_t{512}, size_t{1024}, size_t{2048}, size_t{8192}}) {
      for (const Second& c : seconds) {
        SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block << ", clock " << second);
        startWith(kTubularBell);
        std::vector<Timed> events = {{100, 0x90, kC4, 127}, {at, 0xB0, 120, 0}};
        if (c.noteFirst) events.push_back({at + c.struck, 0x90, note, 127});
        events.push_back({at + c.second, 0xB0, 120, 0});
        if (!c.noteFirst) events.push_back({at + c.struck, 0x90, note, 127});
        std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
        const size_t quiet = at + c.second;
        playInBlocks(events, quiet + 70 * kMs, block);
        ASSERT_GT(peak(at - 30 * kMs, at), 1e-3);
        const double level = peak(quiet + 20 * kMs, quiet + 70 * kMs);
        std::printf("%s, blocks of %zu, clock +%lld: %.1f dBFS 20-70 ms after the second\n", c.name, block,
                    static_cast<long long>(second - kvf_test::kFirstSecond), decibels(level, 1.0));
        EXPECT_LE(level, 1e-4);
      }
    }
  }
  // A note after the second at its frame: nothing more until the fade's
  // end (the first's, when the second comes inside it), then the note
  // whole, as from rest.
  freshInstanceAt(1700000000);
  const size_t length = kRate / 4, struck = kRate / 10;
  startWith(kTubularBell);
  playInBlocks({{0, 0x90, note, 127}}, length, 1024);
  const double rest = peak(0, struck);
  for (size_t block : {size_t{64}, size_t{512}, size_t{1024}, size_t{2048}, size_t{8192}}) {
    for (size_t after : {size_t{3} * kMs, size_t{8} * kMs}) {
      SCOPED_TRACE(testing::Message() << "the second " << after << " frames after, blocks of " << block);
      startWith(kTubularBell);
      const size_t sounds = at + (after < 5 * kMs ? 5 * kMs : after + 5 * kMs);
      playInBlocks({{100, 0x90, kC4, 127}, {at, 0xB0, 120, 0}, {at + after, 0xB0, 120, 0}, {at + after, 0x90, note, 127}},
                   sounds + length, block);
      EXPECT_LE(peak(at + 5 * kMs, sounds), 1e-4);
      EXPECT_NEAR(decibels(peak(sounds, sounds + struck), rest), 0.0, 3.0);
    }
  }
}

}  // namespace
