// The instrument through the built engine library, as a host plays it: each
// note sounds at its equal-tempered pitch and dies away, notes played over
// each other sound as voices of their own, a long render stays finite, free
// of subnormal samples and falls silent once every voice has died away, and a
// key whose voice slept through its release strikes again. Notes sound alike
// on every MIDI channel, the all-notes-off controller ends held notes as
// note-offs do and the all-sound-off controller silences them, and other
// messages act on every channel as on the first.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/pitch_estimate.h"

using namespace e2e;
using kvf_test::cents;
using kvf_test::componentLevel;
using kvf_test::estimateFundamental;
using kvf_test::noteFrequency;

namespace {

// A short MIDI message; the channel goes into the status when it is sent.
struct Message {
  int status, data1, data2;
};

// Sends the messages at one frame of the next block, on MIDI channel 1..16.
struct MessageBlock : EventBlock<8> {
  MessageBlock(int frame, int channel, std::initializer_list<Message> messages) {
    for (const Message& m : messages) add(frame, m.status + channel - 1, m.data1, m.data2);
  }
};

class InstrumentNotes : public PluginLibraryTest {
 protected:
  void SetUp() override {
    load();
    switchOn();
  }
  void TearDown() override { host.dispatch(effMainsChanged, 0, 0); }

  // Suspends and resumes the plug-in (which resets the engine) and forgets
  // what was recorded.
  void restart() {
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
    left.clear();
    right.clear();
  }
  size_t seconds(double s) const { return static_cast<size_t>(s * kRate); }
  // The left channel recorded so far; then the pedal lifted and the notes
  // released on their channel, so that the next play finds every voice free
  // (a restart keeps the notes the voices hold).
  std::vector<float> leftThenRelease(int channel, std::initializer_list<int> notes) {
    std::vector<float> recorded = left;
    MessageBlock release(0, channel, {{0xB0, 64, 0}});
    for (int n : notes) release.add(0, 0x80 + channel - 1, n, 0);
    render(kBlock, release.get());
    return recorded;
  }
};

// 20 log10(level / reference); far below anything heard for silence.
double levelDecibels(double level, double reference) {
  return level > 0.0 && reference > 0.0 ? 20.0 * std::log10(level / reference) : -400.0;
}

TEST_F(InstrumentNotes, EachNoteSoundsAtItsPitchAndDecays) {
  for (int note : {36, 43, 48, 55, 60, 64, 69, 72, 79, 84}) {
    SCOPED_TRACE(note);
    restart();
    EventBlock<1> on;
    on.add(0, 0x90, note, 100);
    render(seconds(0.7), on.get());
    const double f = estimateFundamental(left, seconds(0.1), seconds(0.6), kRate);
    ASSERT_GT(f, 0.0);
    EXPECT_NEAR(cents(f, noteFrequency(note)), 0.0, 3.0) << f << " Hz";
    // Both channels carry the note.
    EXPECT_NEAR(cents(estimateFundamental(right, seconds(0.1), seconds(0.6), kRate), noteFrequency(note)),
                0.0, 3.0);
    // Struck, not sustained: the level falls while the key is held.
    const double early = rms(left, seconds(0.05), seconds(0.15));
    const double late = rms(left, seconds(0.55), seconds(0.65));
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, 0.8 * early);
    ASSERT_TRUE(allFiniteWithin(left, 1.0f));
  }
}

TEST_F(InstrumentNotes, OverlappingNotesSoundAsSeparateVoices) {
  const int low = 60, high = 67;
  const double fLow = noteFrequency(low), fHigh = noteFrequency(high);
  // Plays the low note from 0 to 0.6 s and the high one from 0.3 s, either
  // or both, and records 1.2 s.
  auto play = [&](bool withLow, bool withHigh) {
    restart();
    EventBlock<1> first;
    if (withLow) first.add(0, 0x90, low, 100);
    render(seconds(0.3), first.get());
    EventBlock<1> second;
    if (withHigh) second.add(0, 0x90, high, 100);
    render(seconds(0.3), second.get());
    EventBlock<1> release;
    if (withLow) release.add(0, 0x80, low, 0);
    render(seconds(0.6), release.get());
    return left;
  };
  const std::vector<float> both = play(true, true);
  const std::vector<float> lowAlone = play(true, false);
  const std::vector<float> highAlone = play(false, true);
  auto level = [&](const std::vector<float>& x, double f, double from, double to) {
    return componentLevel(x, seconds(from), seconds(to), f, kRate);
  };

  // Each note of the pair sounds as it does alone: the second note neither
  // cuts nor retunes the first, and the release of the first leaves the
  // second ringing.
  for (auto window : {std::make_pair(0.35, 0.5), std::make_pair(0.45, 0.6)}) {
    const double lowSolo = level(lowAlone, fLow, window.first, window.second);
    const double highSolo = level(highAlone, fHigh, window.first, window.second);
    ASSERT_GT(lowSolo, 1e-4);
    ASSERT_GT(highSolo, 1e-4);
    EXPECT_NEAR(level(both, fLow, window.first, window.second) / lowSolo, 1.0, 0.15);
    EXPECT_NEAR(level(both, fHigh, window.first, window.second) / highSolo, 1.0, 0.15);
  }
  const double highSoloLate = level(highAlone, fHigh, 0.75, 0.9);
  EXPECT_NEAR(level(both, fHigh, 0.75, 0.9) / highSoloLate, 1.0, 0.15);
  // Before the second note only the first sounds.
  EXPECT_LT(level(both, fHigh, 0.15, 0.3), 0.02 * level(both, fLow, 0.15, 0.3));
  // The released note is damped well below where its free decay would be.
  EXPECT_LT(level(both, fLow, 0.75, 0.9), 0.05 * level(both, fLow, 0.45, 0.6));
}

TEST_F(InstrumentNotes, ALongRenderStaysFiniteAndFallsSilent) {
  // A 16-note chord over four octaves, held, released, then a long tail.
  EventBlock<16> chord;
  int k = 0;
  for (int octave = 0; octave < 4; ++octave)
    for (int step : {0, 4, 7, 11}) chord.add(k++ * 37, 0x90, 36 + 12 * octave + step, 90 + octave * 8);
  render(seconds(1.5), chord.get());
  EventBlock<16> off;
  k = 0;
  for (int octave = 0; octave < 4; ++octave)
    for (int step : {0, 4, 7, 11}) off.add(k++ * 11, 0x80, 36 + 12 * octave + step, 0);
  render(seconds(20), off.get());

  ASSERT_TRUE(allFiniteWithin(left, 1.0f));
  ASSERT_TRUE(allFiniteWithin(right, 1.0f));
  EXPECT_GT(rms(left, seconds(0.1), seconds(0.5)), 1e-3);
  size_t subnormal = 0;
  for (const std::vector<float>* channel : {&left, &right})
    for (float v : *channel)
      if (v != 0.0f && std::fabs(v) < FLT_MIN) ++subnormal;
  EXPECT_EQ(subnormal, 0u);
  // Once every voice has died away the engine stops them: what is left of
  // the last seconds is the voice mixers' 1e-22 guard, far from the
  // subnormal range and far below hearing.
  for (size_t i = left.size() - seconds(5); i < left.size(); ++i) {
    ASSERT_LE(std::fabs(left[i]), 1e-21f) << i;
    ASSERT_LE(std::fabs(right[i]), 1e-21f) << i;
  }
}

// The engine's MIDI context listens to every channel, and so does the
// instrument.
TEST_F(InstrumentNotes, ANoteSoundsAlikeOnEveryMidiChannel) {
  const int note = 67;
  auto play = [&](int channel) {
    restart();
    MessageBlock on(0, channel, {{0x90, note, 100}});
    render(seconds(0.6), on.get());
    return leftThenRelease(channel, {note});
  };
  const double reference = rms(play(1), seconds(0.02), seconds(0.5));
  ASSERT_GT(reference, 1e-3);
  for (int channel : {2, 10, 16}) {
    SCOPED_TRACE(channel);
    const std::vector<float> x = play(channel);
    EXPECT_NEAR(levelDecibels(rms(x, seconds(0.02), seconds(0.5)), reference), 0.0, 0.5);
    EXPECT_NEAR(cents(estimateFundamental(x, seconds(0.1), seconds(0.5), kRate), noteFrequency(note)),
                0.0, 3.0);
  }
}

// Controller 123 (all notes off), which hosts send on stop, ends every held
// note at its frame as its note-off does, and so it does under the damper
// pedal (controller 64), which holds the note-offs themselves back: a stop
// releases what the pedal holds. Controller 120 (all sound off), a host's
// panic, silences them within 20 ms, pedal or not.
TEST_F(InstrumentNotes, AllNotesOffEndsHeldNotesAsNoteOffsDoAndAllSoundOffSilencesThem) {
  const int low = 60, high = 67;
  const int at = 200;  // the frame of the release in its block
  enum class End { kNothing, kNoteOffs, kController };
  // Two notes held from 0 s (the pedal pressed first when asked) and, at
  // 0.3 s, ended as asked; the left channel.
  auto play = [&](int channel, bool pedal, End end, int controller) {
    restart();
    MessageBlock on(0, channel, {{0x90, low, 100}, {0x90, high, 90}});
    MessageBlock pedalAndOn(0, channel, {{0xB0, 64, 127}, {0x90, low, 100}, {0x90, high, 90}});
    render(seconds(0.3), pedal ? pedalAndOn.get() : on.get());
    MessageBlock noteOffs(at, channel, {{0x80, low, 0}, {0x80, high, 0}});
    MessageBlock panic(at, channel, {{0xB0, controller, 0}});
    render(seconds(0.5), end == End::kNoteOffs ? noteOffs.get()
                         : end == End::kController ? panic.get()
                                                   : nullptr);
    return leftThenRelease(channel, {low, high});
  };
  struct Case {
    int channel, controller;
    bool pedal;
  };
  for (const Case c : {Case{1, 123, false}, Case{1, 120, false}, Case{1, 123, true},
                       Case{1, 120, true}, Case{10, 123, false}, Case{10, 120, true}}) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", controller " << c.controller
                                    << (c.pedal ? ", pedal down" : ""));
    const std::vector<float> held = play(c.channel, c.pedal, End::kNothing, 0);
    // The notes ended by their note-offs without the pedal.
    const std::vector<float> released = play(c.channel, false, End::kNoteOffs, 0);
    const std::vector<float> panic = play(c.channel, c.pedal, End::kController, c.controller);
    if (c.pedal) {
      // Under the pedal the note-offs end nothing.
      const std::vector<float> pedalled = play(c.channel, true, End::kNoteOffs, 0);
      EXPECT_NEAR(levelDecibels(rms(pedalled, seconds(0.45), seconds(0.8)), rms(held, seconds(0.45), seconds(0.8))),
                  0.0, 0.5);
    }
    const double release = 0.3 + static_cast<double>(at) / kRate;
    // Until the release the three are one.
    const double before = rms(held, seconds(0.1), seconds(0.3));
    ASSERT_GT(before, 1e-3);
    EXPECT_NEAR(levelDecibels(rms(panic, seconds(0.1), seconds(0.3)), before), 0.0, 0.5);
    if (c.controller == 120) {
      EXPECT_LT(rms(panic, seconds(release + 0.02), seconds(0.8)), 1e-5);
      continue;
    }
    // From it on the controller damps both notes as their note-offs do: the
    // first milliseconds, the decay after them, and the far tail.
    for (auto window : {std::make_pair(release, release + 0.01), std::make_pair(0.32, 0.45),
                        std::make_pair(0.45, 0.8)}) {
      SCOPED_TRACE(window.first);
      const double byNoteOffs = rms(released, seconds(window.first), seconds(window.second));
      EXPECT_NEAR(levelDecibels(rms(panic, seconds(window.first), seconds(window.second)), byNoteOffs),
                  0.0, 0.5);
    }
    EXPECT_LT(rms(released, seconds(0.45), seconds(0.8)), 0.05 * rms(held, seconds(0.45), seconds(0.8)));
  }
}

// Other messages act on every channel as on channel 1: controllers the
// instrument has no use for leave a note as it was, a pitch bend retunes the
// next strike alike, and a program change chooses the same sound.
TEST_F(InstrumentNotes, OtherMessagesActAlikeOnEveryChannel) {
  const int note = 64;
  // The messages sent at 0 s, the note struck at 0.05 s and the messages
  // sent again while it is held, at 0.2 s; the left channel. A bend
  // outlasts a restart: each play centres it first.
  auto play = [&](int channel, std::initializer_list<Message> messages) {
    restart();
    MessageBlock centre(0, channel, {{0xE0, 0, 0x40}});
    render(kBlock, centre.get());
    left.clear();
    MessageBlock first(0, channel, messages);
    render(seconds(0.05), first.get());
    MessageBlock on(0, channel, {{0x90, note, 100}});
    render(seconds(0.15), on.get());
    MessageBlock again(0, channel, messages);
    render(seconds(0.4), again.get());
    return leftThenRelease(channel, {note});
  };
  auto pitch = [&](const std::vector<float>& x) {
    return cents(estimateFundamental(x, seconds(0.1), seconds(0.6), kRate), noteFrequency(note));
  };
  const std::initializer_list<Message> bend = {{0xE0, 0, 0x60}};
  const double bentFirst = pitch(play(1, bend));
  ASSERT_GT(bentFirst, 50.0);  // the bend acts on channel 1
  for (int channel : {1, 10}) {
    SCOPED_TRACE(channel);
    const std::vector<float> plain = play(channel, {});
    const double level = rms(plain, seconds(0.1), seconds(0.6));
    ASSERT_GT(level, 1e-3);
    const std::vector<float> unused =
        play(channel, {{0xB0, 1, 100}, {0xB0, 7, 20}, {0xB0, 10, 0}, {0xB0, 11, 30},
                       {0xB0, 74, 100}, {0xB0, 121, 0}, {0xD0, 90, 0}});
    EXPECT_NEAR(levelDecibels(rms(unused, seconds(0.1), seconds(0.6)), level), 0.0, 0.5);
    EXPECT_NEAR(pitch(unused), 0.0, 3.0);
    EXPECT_NEAR(pitch(play(channel, bend)), bentFirst, 3.0);
  }
  // Sound 13 (a wood block, which dies away within 0.2 s) chosen on channel
  // 1, sound 7 (a gong, which rings for seconds) on channel 10, then sound 13
  // on channel 10: the last dies away as the first did. The fall from the
  // strike (0.05-0.1 s) to 0.2-0.3 s, in dB.
  auto fall = [&](const std::vector<float>& x) {
    return levelDecibels(rms(x, seconds(0.2), seconds(0.3)), rms(x, seconds(0.05), seconds(0.1)));
  };
  const double onFirst = fall(play(1, {{0xC0, 13, 0}}));
  const double other = fall(play(10, {{0xC0, 7, 0}}));
  const double onTenth = fall(play(10, {{0xC0, 13, 0}}));
  EXPECT_LT(onFirst, -30.0);
  EXPECT_GT(other, -10.0);
  EXPECT_NEAR(onTenth, onFirst, 3.0);
}

TEST_F(InstrumentNotes, AKeyHeldUntilItsVoiceSleptSoundsAgainWhenStruckAtABlockStart) {
  // Key 60 held for `held` seconds and released; the level of its first 0.4 s.
  auto strike = [&](double held) {
    return strikeLevel(60, seconds(held), seconds(0.5), seconds(0.4));
  };
  const double fresh = strike(0.4);
  ASSERT_GT(fresh, 1e-3);
  // Held until the voice has fallen silent and the engine stopped it: it
  // sleeps through the release, and the next strike on that voice must
  // still strike.
  strike(8.0);
  for (int again = 0; again < 2; ++again)
    EXPECT_NEAR(20.0 * std::log10(strike(0.4) / fresh), 0.0, 1.0) << again;
}

}  // namespace
