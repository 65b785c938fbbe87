// The MIDI voice path inside a real graph: context -> midi_input ->
// midi_raw_to_clean -> midi_polyphony_manager -> one direct_midi_to_cv_basic
// per voice, run by the synth in host blocks of several sizes (the synth cuts
// them into sub-blocks of at most 1024 frames). The voices' signals must not
// depend on where the blocks end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/simple_synth.h"
#include "modules/midi/itpolyvkey.h"
#include "modules/midi/midi_controllers.h"
#include "modules/midi/midi_module_creators.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/key_rig.h"
#include "tests/modules/midi/midi_event_test_util.h"

#include "tests/support/counting_new.h"

namespace {

const int kGraphVoices = 4;
const int kSignals = kGraphVoices * 5;
const int kGraphTotal = 4096;

// A record that appends every input's samples of each process call.
struct t_sink {
  t_module module;
  std::vector<float>* signals; // kSignals vectors
};

std::vector<float> g_signals[kSignals];

void sink_process(t_module* m, int frames) {
  for (int i = 1; i <= m->n_inputs; ++i) {
    const float* in = module_input_buffer(m, i);
    for (int k = 0; k < frames; ++k)
      g_signals[i - 1].push_back(in ? in[k] : 0.0f);
  }
}

t_module* create_sink(const char* line) {
  (void)line;
  t_module* m = static_cast<t_module*>(std::calloc(1, sizeof(t_sink)));
  module_init(m, kSignals, 0);
  m->process = sink_process;
  m->type_id = strdup("sink");
  m->name = strdup("sink");
  return m;
}

class VoiceGraph : public SimpleSynth {
public:
  VoiceGraph() : SimpleSynth("voices") {}
  bool buildContent() override {
    addModule("in", create_midi_input, true, "0");
    addModule("clean", create_midi_raw_to_clean, true, "");
    addModule("poly", create_midi_polyphony_manager, true, "");
    for (int v = 0; v < kGraphVoices; ++v)
      addModule(("cv" + std::to_string(v)).c_str(), create_direct_midi_to_cv_basic, true, "");
    addModule("sink", create_sink, false, "");
    connect("in", 1, "clean", 1, true);
    connect("clean", 1, "poly", 1, true);
    for (int v = 0; v < kGraphVoices; ++v) {
      const std::string cv = "cv" + std::to_string(v);
      connect("poly", v + 1, cv.c_str(), 1, true);
      for (int k = 1; k <= 5; ++k)
        connect(cv.c_str(), k, "sink", v * 5 + k, true);
    }
    return true;
  }
};

std::vector<Ev> graphHostEvents() {
  return {{0, 0x93, 60, 100},    {0, 0xB0, 1, 90},      {3, 0x91, 64, 80},    {100, 0x90, 60, 50},
          {200, 0xE0, 0, 0},     {255, 0x90, 67, 127},  {256, 0x80, 64, 0},   {256, 0x91, 64, 70},
          {300, 0xB5, 64, 127},  {301, 0x80, 60, 0},    {400, 0x90, 72, 99},  {511, 0x90, 74, 1},
          {512, 0x90, 76, 2},    {512, 0xE0, 0x7F, 0x7F}, {700, 0xB0, 64, 0},  {700, 0x90, 60, 64},
          {1023, 0x80, 72, 0},   {1023, 0x90, 72, 100}, {1024, 0x90, 79, 100}, {1500, 0xE0, 0, 0x40},
          {1800, 0x80, 60, 0},   {2047, 0x90, 48, 100}, {2048, 0x80, 48, 0},  {2048, 0x90, 50, 110},
          {3000, 0xB0, 123, 0},  {3001, 0x90, 52, 100}, {4095, 0x80, 52, 0}};
}

// Renders the events in host blocks of the given lengths; allocations counts
// the news during processing.
std::vector<std::vector<float>> render_graph(const std::vector<int>& hostBlocks,
                                       long* allocations = nullptr) {
  for (auto& s : g_signals) {
    s.clear();
    s.reserve(kGraphTotal);
  }
  t_midi_context* context = new t_midi_context();
  midi_context_set_channel(context, 0);
  midi_context_set_omni(context, 1);
  BufferedGuiQueueWriter writer;
  KvfSimpleSynthQueue queue;
  VoiceGraph synth;
  EXPECT_TRUE(synth.init(0, 0, &writer, &queue, 44100, context, nullptr, 0, 1));
  // Four voices.
  t_module* poly = synth.findChild("poly");
  t_message msg{};
  msg.kind = MSG_VALUE;
  msg.id = 1;
  msg.value.f = 4.0f;
  poly->set_value(poly, &msg);

  const std::vector<Ev> all = graphHostEvents();
  float* outs[2] = {nullptr, nullptr};
  const long newsBefore = g_news;
  int start = 0;
  for (int len : hostBlocks) {
    midi_context_clear(context);
    for (const Ev& e : all) {
      if (e.frame < static_cast<uint32_t>(start) || e.frame >= static_cast<uint32_t>(start + len))
        continue;
      const t_midi_message m{e.frame - start, static_cast<uint8_t>(e.status),
                             static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2), 0};
      MidiEvent full{e.frame - start, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                     static_cast<uint8_t>(e.data2), 0, 0.0f};
      midi_context_dispatch(context, &m, &full);
    }
    synth.process(context, outs, len, nullptr);
    start += len;
  }
  if (allocations)
    *allocations = g_news - newsBefore;
  synth.release();
  midi_context_free(context);
  return std::vector<std::vector<float>>(g_signals, g_signals + kSignals);
}

TEST(MidiGraph, VoicesDoNotDependOnBlockBoundaries) {
  long allocations = -1;
  const auto reference = render_graph({1024, 1024, 1024, 1024}, &allocations);
  EXPECT_EQ(allocations, 0);
  ASSERT_EQ(reference[0].size(), static_cast<size_t>(kGraphTotal));
  // Every voice played: its gate opened somewhere.
  for (int v = 0; v < kGraphVoices; ++v) {
    float gate = 0.0f;
    for (float g : reference[v * 5])
      gate = g > gate ? g : gate;
    EXPECT_EQ(gate, 1.0f) << "voice " << v;
  }
  // The first note (channel 4, note 60, velocity 100) on voice 0 at frame 0.
  EXPECT_EQ(reference[0][0], 1.0f);
  EXPECT_EQ(reference[1][0], 0.0f);
  EXPECT_EQ(reference[2][0], static_cast<float>(100 - 64) * 0.015873017f);

  for (const std::vector<int>& blocks :
       std::vector<std::vector<int>>{{4096}, {100, 924, 2000, 1072}, {1, 2047, 2048},
                                     std::vector<int>(16, 256), {3000, 1096}}) {
    const auto got = render_graph(blocks);
    for (int s = 0; s < kSignals; ++s)
      ASSERT_EQ(got[s], reference[s]) << "voice " << s / 5 << " output " << s % 5 + 1
                                      << ", first block " << blocks[0];
  }
}

// The keyboards and controllers take notes, bend and controllers block after
// block without allocating.
TEST(MidiGraph, KeyModulesAllocateNothingWhileProcessing) {
  std::vector<std::unique_ptr<KeyRig>> rigs;
  for (auto create : {create_keyboard, create_vkeyboard})
    rigs.emplace_back(new KeyRig(create("44100 1 1 0 k")));
  for (auto create : {create_mod_wheel, create_after_touch, create_breath_ctrl, create_pitch_wheel,
                      create_damper})
    rigs.emplace_back(new KeyRig(create("44100 1 0 c")));
  for (auto create : {create_polykey, create_polyvkey, create_itpolyvkey})
    rigs.emplace_back(new KeyRig(create("44100 1 1 0 32 p")));
  for (int id : {13, 30, 20, 21})
    set_int(rigs.back()->module, id, 1);
  std::vector<Ev> events = graphHostEvents();
  for (int k = 0; k < 40; ++k)
    events.push_back({static_cast<uint32_t>(100 * k + 7), 0x90, 30 + k, 90});
  for (auto& rig : rigs) {
    rig->record = false;
    rig->play(events, {64});
  }
  const std::vector<int> blocks = {1024, 1024, 1024, 960, 64, 1024, 1024};
  const long before = g_news;
  for (auto& rig : rigs)
    rig->play(events, blocks, 256);
  EXPECT_EQ(g_news - before, 0);
}

} // namespace
