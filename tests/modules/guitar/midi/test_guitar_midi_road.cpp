// The guitar's MIDI road run by the synth: host MIDI into midi_input, the
// keyswitch module, a merger of its two outputs, the chord detector, the
// strummer and the MIDI-to-CV module. A full bend of the keyboard's wheel
// moves string 1's Pitch Modulation; each module's output list shows where
// its event lies, and the road is measured against the short one that leaves
// out the detector and the strummer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/simple_synth.h"
#include "modules/effects/skewed_exp_gain.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "modular/midi_context.h"
#include "modules/midi/midi_module_creators.h"
#include "plugin/module_queues.h"

namespace {

const int kBlock = 1024;
const uint32_t kBendFrame = 300;

// String 1's Pitch Modulation, frame by frame over the blocks run.
std::vector<float> g_pitchModulation;

void sink_process(t_module* m, int frames) {
  const float* in = module_input_buffer(m, 1);
  for (int k = 0; k < frames; ++k)
    g_pitchModulation.push_back(in ? in[k] : 0.0f);
}

t_module* create_sink(const char*) {
  t_module* m = static_cast<t_module*>(std::calloc(1, sizeof(t_module)));
  module_init(m, 1, 0);
  m->process = sink_process;
  m->type_id = strdup("sink");
  m->name = strdup("sink");
  return m;
}

// Keeps the frames of the channel-7 pitch bends on its MIDI input; probe N
// watches the output of the road's N-th MIDI module.
template <int N>
class Probe : public StandardModule {
public:
  static constexpr const char* typeId = "probe";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;
  static std::vector<uint32_t> bends;

  void init(std::istream&) override { markAllPorts(); }
  void process(int frames) override {
    const MidiEventList* in = getInputSignal(1);
    for (uint32_t i = 0; in && i < in->count; ++i)
      if (in->storage[i].status == 0xE6 && in->storage[i].frame < static_cast<uint32_t>(frames))
        bends.push_back(in->storage[i].frame);
  }
};
template <int N>
std::vector<uint32_t> Probe<N>::bends;

class Road : public SimpleSynth {
public:
  explicit Road(bool whole) : SimpleSynth("road"), whole_(whole) {}
  bool buildContent() override {
    addModule("midi", create_midi_input, true, "0");
    addModule("keys", create_pellow_keyswitch, true, "");
    addModule("merge", create_midi_merger, true, "");
    if (whole_) {
      addModule("chords", create_pellow_chord_detector, true, "");
      addModule("strum", create_pellow_strummer, true, "");
    }
    addModule("cv", create_pellow_midi_to_cv, true, "");
    addModule("sink", create_sink, false, "");
    connect("midi", 1, "keys", 1, true);
    connect("keys", 1, "merge", 1, true);
    connect("keys", 2, "merge", 2, true);
    if (whole_) {
      connect("merge", 1, "chords", 1, true);
      connect("chords", 1, "strum", 1, true);
      connect("strum", 1, "cv", 1, true);
    } else {
      connect("merge", 1, "cv", 1, true);
    }
    connect("cv", 6, "sink", 1, true);
    addModule("probe0", &createModule<Probe<0>>, false, "");
    addModule("probe1", &createModule<Probe<1>>, false, "");
    connect("keys", 1, "probe0", 1, true);
    connect("merge", 1, "probe1", 1, true);
    if (whole_) {
      addModule("probe2", &createModule<Probe<2>>, false, "");
      addModule("probe3", &createModule<Probe<3>>, false, "");
      connect("chords", 1, "probe2", 1, true);
      connect("strum", 1, "probe3", 1, true);
    }
    return true;
  }

private:
  bool whole_;
};

struct Measured {
  std::vector<float> pitchModulation;
  std::vector<std::vector<uint32_t>> bends; // keys, merger, detector, strummer
};

Measured run(bool whole) {
  g_pitchModulation.clear();
  Probe<0>::bends.clear();
  Probe<1>::bends.clear();
  Probe<2>::bends.clear();
  Probe<3>::bends.clear();
  t_midi_context* context = new t_midi_context();
  midi_context_set_channel(context, 0);
  midi_context_set_omni(context, 1);
  BufferedGuiQueueWriter writer;
  KvfSimpleSynthQueue queue;
  Road road(whole);
  EXPECT_TRUE(road.init(0, 0, &writer, &queue, 44100, context, nullptr, 0, 1));
  if (whole) {
    t_module* strum = road.findChild("strum");
    t_module* chords = road.findChild("chords");
    strum->control(strum, CTRL_POINTER, static_cast<void*>(chords));
    chords->control(chords, CTRL_POINTER, static_cast<void*>(road.findChild("cv")));
  }
  float* outs[2] = {nullptr, nullptr};
  Measured got;
  for (int block = 0; block < 2; ++block) {
    midi_context_clear(context);
    if (block == 1) {
      // A full bend up on the keyboard's channel 1.
      const t_midi_message bend{kBendFrame, 0xE0, 0x7F, 0x7F, 0};
      MidiEvent full{kBendFrame, 0xE0, 0x7F, 0x7F, 0, 0.0f};
      midi_context_dispatch(context, &bend, &full);
    }
    road.process(context, outs, kBlock, nullptr);
  }
  road.release();
  midi_context_free(context);
  got.pitchModulation = g_pitchModulation;
  got.bends = {Probe<0>::bends, Probe<1>::bends, Probe<2>::bends, Probe<3>::bends};
  return got;
}

// The first frame of the second block whose Pitch Modulation left its rest.
int firstMove(const std::vector<float>& x) {
  for (int i = kBlock; i < static_cast<int>(x.size()); ++i)
    if (x[i] != x[kBlock])
      return i - kBlock;
  return -1;
}

TEST(GuitarMidiRoad, TheChordDetectorPassesTheBendOneFrameLate) {
  const Measured shortRoad = run(false);
  EXPECT_EQ(shortRoad.bends[0], std::vector<uint32_t>{kBendFrame});
  EXPECT_EQ(shortRoad.bends[1], std::vector<uint32_t>{kBendFrame});
  // The MIDI-to-CV module takes the bend at its frame; its smoother's first
  // step shows one frame later (each frame uses the value, then advances):
  // 1 semitone of range over 220 frames (5 ms).
  const float step = (1.0f / 12.0f) / 220.0f;
  ASSERT_EQ(shortRoad.pitchModulation.size(), 2u * kBlock);
  EXPECT_EQ(firstMove(shortRoad.pitchModulation), static_cast<int>(kBendFrame) + 1);
  EXPECT_FLOAT_EQ(shortRoad.pitchModulation[kBlock + kBendFrame + 1], skewed_exp_gain(step));

  // The whole road: the detector sends every other channel-7 event at F + D,
  // D being its strum delay of 1 frame while auto strum is off; the strummer
  // passes the bend at the frame it got it.
  const Measured whole = run(true);
  EXPECT_EQ(whole.bends[0], std::vector<uint32_t>{kBendFrame});
  EXPECT_EQ(whole.bends[1], std::vector<uint32_t>{kBendFrame});
  EXPECT_EQ(whole.bends[2], std::vector<uint32_t>{kBendFrame + 1});
  EXPECT_EQ(whole.bends[3], std::vector<uint32_t>{kBendFrame + 1});
  EXPECT_EQ(firstMove(whole.pitchModulation), static_cast<int>(kBendFrame) + 2);
  EXPECT_FLOAT_EQ(whole.pitchModulation[kBlock + kBendFrame + 2], skewed_exp_gain(step));
}

}  // namespace
