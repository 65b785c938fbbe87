// The same host MIDI cut into different host blocks and sub-blocks must give
// the same voices, sample for sample: events travel on event nets whose
// consumed frames are removed after every sub-block, as the synth does. In
// every sub-block the velocity holds as far as the engine declares.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/midi/midi_event_logic.h"
#include "modules/midi/midi_to_cv_engine.h"
#include "modules/midi/polyphony_logic.h"
#include "tests/modules/midi/midi_event_test_util.h"

namespace {

const int kVoices = 4;
const int kTotal = 4096;

// input -> prepared input -> damper -> channel selector (MIDI channel 1) ->
// all notes off -> all sound off -> raw to clean -> merger (second input: the
// context's MIDI channel 4 moved to channel 1) -> polyphony manager -> one
// MIDI-to-CV engine per voice.
struct Chain {
  Chain() {
    for (int v = 0; v < kVoices; ++v) {
      voiceNets[v].reset(new MidiEventList());
      outs[v] = voiceNets[v].get();
      cv[v].reset(new MidiToCvEngine());
      cv[v]->init(44100);
      for (int id = 1; id <= MidiToCvEngine::PARAMETER_COUNT; ++id)
        cv[v]->parameterChanged(id, 0);
      for (auto& s : signals[v])
        s.reserve(kTotal);
    }
  }

  void subBlock(MidiEventList& context, int frames) {
    midi_input_filter(context, net[0], frames, 16);
    prepared.process(net[0], net[1], frames);
    damper.process(net[1], net[2], frames);
    selector.process(net[2], net[3], frames, 1);
    notesOff.process(net[3], net[4], frames);
    soundOff.process(net[4], net[5], frames);
    clean.process(net[5], net[6], frames, 0);
    midi_input_filter(context, net[7], frames, 3);
    midi_merge_block(net[6], net[8], frames);
    midi_merge_block(net[7], net[8], frames);
    poly.process(net[8], outs, frames, kVoices, PolyphonyLogic::SMART);
    for (int v = 0; v < kVoices; ++v) {
      std::array<float, 1024> buf[5];
      float* o[5] = {buf[0].data(), buf[1].data(), buf[2].data(), buf[3].data(), buf[4].data()};
      cv[v]->process(*voiceNets[v], o, frames);
      // The velocity's leading run as the engine declares it holds.
      const int run = cv[v]->velocityRun.frames;
      EXPECT_LE(run, frames);
      for (int i = 1; i < run; ++i)
        ASSERT_EQ(std::memcmp(&buf[2][static_cast<size_t>(i)], &buf[2][0], sizeof(float)), 0) << i;
      wholeRuns += frames > 0 && run == frames;
      for (int k = 0; k < 5; ++k)
        signals[v][k].insert(signals[v][k].end(), buf[k].begin(), buf[k].begin() + frames);
    }
    context.consumeFrames(frames);
    for (auto& n : net)
      n.consumeFrames(frames);
    for (auto& n : voiceNets)
      n->consumeFrames(frames);
  }

  MidiEventList net[9];
  std::unique_ptr<MidiEventList> voiceNets[kVoices];
  MidiEventList* outs[kVoices];
  PreparedInputLogic prepared;
  DamperPedalLogic damper;
  ChannelSelectorLogic selector;
  AllNotesOffLogic notesOff{false};
  AllNotesOffLogic soundOff{true};
  RawToCleanLogic clean;
  PolyphonyLogic poly;
  std::unique_ptr<MidiToCvEngine> cv[kVoices];
  std::array<std::vector<float>, 5> signals[kVoices];
  int wholeRuns = 0; // voice blocks whose velocity held throughout
};

std::vector<Ev> hostEvents() {
  std::vector<Ev> ev = {
      {0, 0x90, 60, 100},   {0, 0xB0, 1, 90},     {3, 0x91, 64, 80},   {100, 0x90, 60, 50},
      {200, 0xE0, 0, 0},    {255, 0x90, 67, 127}, {256, 0x80, 64, 0},  {256, 0x91, 64, 70},
      {300, 0xB0, 64, 127}, {301, 0x80, 60, 0},   {400, 0x90, 72, 99}, {511, 0x90, 74, 1},
      {512, 0x90, 76, 2},   {512, 0xE0, 0x7F, 0x7F}, {700, 0xB0, 64, 0}, {700, 0x90, 60, 64},
      {701, 0xF0, 0x80, 60, 0, 0.03f}, {1023, 0x80, 72, 0}, {1023, 0x90, 72, 100},
      {1024, 0x90, 79, 100}, {1024, 0xB0, 1, 0},  {1500, 0xE0, 0, 0x40}, {1800, 0x80, 60, 0},
      {2047, 0x90, 48, 100}, {2048, 0x80, 48, 0}, {2048, 0x90, 50, 110}, {3000, 0xB0, 123, 0},
      {3001, 0x90, 52, 100}, {4095, 0x80, 52, 0},
      // MIDI channel 4 reaches the voices through the merger's second input.
      {5, 0x93, 40, 90},    {250, 0x83, 40, 0},   {600, 0x93, 41, 90}, {1024, 0x93, 43, 80},
      {1030, 0x83, 41, 0},  {2500, 0x83, 43, 0},
      // All sound off while notes sound, then more notes.
      {2600, 0x90, 55, 90}, {2601, 0x90, 57, 90}, {2700, 0xB0, 120, 0}, {2800, 0x90, 59, 90},
      {2900, 0x80, 59, 0}};
  return ev;
}

// Host blocks given by their lengths; each is cut into sub-blocks of at most
// `sub` frames (the last one shorter).
std::array<std::array<std::vector<float>, 5>, kVoices> render_split(const std::vector<int>& hostBlocks,
                                                             int sub) {
  Chain chain;
  const std::vector<Ev> all = hostEvents();
  int start = 0;
  for (int len : hostBlocks) {
    MidiEventList context;
    for (const Ev& e : all)
      if (e.frame >= static_cast<uint32_t>(start) && e.frame < static_cast<uint32_t>(start + len))
        context.addEvent(e.frame - start, static_cast<uint8_t>(e.status),
                         static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2),
                         static_cast<uint8_t>(e.extra), e.value);
    for (int done = 0; done < len;) {
      const int f = len - done < sub ? len - done : sub;
      chain.subBlock(context, f);
      done += f;
    }
    start += len;
  }
  std::array<std::array<std::vector<float>, 5>, kVoices> out;
  for (int v = 0; v < kVoices; ++v)
    out[v] = chain.signals[v];
  // Most voice blocks strike no note: their velocity is declared held.
  EXPECT_GT(chain.wholeRuns, 0);
  return out;
}

TEST(MidiBlockSplits, SameEventsSameVoicesWhateverTheBoundaries) {
  const auto reference = render_split({1024, 1024, 1024, 1024}, 1024);
  ASSERT_EQ(reference[0][0].size(), static_cast<size_t>(kTotal));
  // The chain did something on several voices.
  int gates = 0;
  for (int v = 0; v < kVoices; ++v)
    for (float g : reference[v][0])
      gates += g > 0.5f;
  EXPECT_GT(gates, 1000);
  // Notes of both merger inputs reached the voices: MIDI channel 4's note 40
  // and channel 1's note 55, whose gate the all-sound-off at 2700 closed.
  bool note40 = false;
  int note55Voice = -1;
  for (int v = 0; v < kVoices; ++v) {
    for (int i = 0; i < kTotal; ++i) {
      note40 = note40 || reference[v][3][i] == static_cast<float>(40 - 60) / 12.0f;
      if (i == 2650 && reference[v][3][i] == static_cast<float>(55 - 60) / 12.0f)
        note55Voice = v;
    }
  }
  EXPECT_TRUE(note40);
  ASSERT_GE(note55Voice, 0);
  EXPECT_EQ(reference[note55Voice][0][2699], 1.0f);
  EXPECT_EQ(reference[note55Voice][0][2700], 0.0f);

  const std::vector<std::pair<std::vector<int>, int>> splits = {
      {{4096}, 1024},
      {{512, 512, 512, 512, 2048}, 1024},
      {{1, 63, 300, 7, 677, 1000, 2048}, 1024},
      {{4096}, 256},
      {{1000, 3096}, 333},
      {{2048, 2048}, 1},
  };
  for (const auto& s : splits) {
    const auto got = render_split(s.first, s.second);
    for (int v = 0; v < kVoices; ++v)
      for (int k = 0; k < 5; ++k)
        ASSERT_EQ(got[v][k], reference[v][k]) << "voice " << v << " output " << k + 1;
  }
}

} // namespace
