// The MIDI voice path over 1024-frame blocks: the polyphony manager splitting
// a dense stream into many voices, and the MIDI-to-CV engine writing its five
// outputs with and without a moving vibrato.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "modules/midi/midi_event_logic.h"
#include "modules/midi/midi_to_cv_engine.h"
#include "modules/midi/polyphony_logic.h"

namespace {

const int FRAMES = 1024;

// 64 note-ons and note-offs spread over the block, a pitch bend every 16
// frames and a controller every 64.
void fillDenseBlock(MidiEventList& list, int block) {
  list.clear();
  for (int k = 0; k < 64; ++k) {
    const uint8_t note = static_cast<uint8_t>(36 + (k * 7 + block) % 60);
    list.addEvent(static_cast<uint32_t>(k * 16), 0x90, note, 100);
    list.addEvent(static_cast<uint32_t>(k * 16 + 8), 0x80, static_cast<uint8_t>(note ^ 1), 0);
    list.addEvent(static_cast<uint32_t>(k * 16 + 3), 0xE0, 0, static_cast<uint8_t>(k));
    if (k % 4 == 0)
      list.addEvent(static_cast<uint32_t>(k * 16 + 5), 0xB0, 1, static_cast<uint8_t>(k));
  }
}

void BM_PolyphonyManager(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  PolyphonyLogic logic;
  std::vector<std::unique_ptr<MidiEventList>> lists;
  std::vector<MidiEventList*> outs;
  for (int v = 0; v < PolyphonyLogic::MAX_VOICES; ++v) {
    lists.emplace_back(new MidiEventList());
    outs.push_back(lists.back().get());
  }
  MidiEventList in;
  int block = 0;
  for (auto _ : state) {
    fillDenseBlock(in, block++);
    logic.process(in, outs.data(), FRAMES, voices, PolyphonyLogic::SMART);
    for (auto& l : lists)
      l->consumeFrames(FRAMES);
    benchmark::DoNotOptimize(outs[0]->count);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PolyphonyManager)->Arg(8)->Arg(32)->Arg(128);

void BM_MidiToCv(benchmark::State& state) {
  const bool vibrato = state.range(0) != 0;
  MidiToCvEngine engine;
  engine.init(44100);
  for (int id = 1; id <= MidiToCvEngine::PARAMETER_COUNT; ++id)
    engine.parameterChanged(id, 0);
  std::vector<float> buffers[5];
  float* outs[5];
  for (int k = 0; k < 5; ++k) {
    buffers[k].assign(FRAMES, 0.0f);
    outs[k] = buffers[k].data();
  }
  MidiEventList in;
  in.addEvent(0, 0x90, 60, 100);
  if (vibrato)
    in.addEvent(0, 0xB0, 1, 100);
  engine.process(in, outs, FRAMES);
  in.clear();
  // A note change and a bend in every block.
  in.addEvent(100, 0x90, 64, 90);
  in.addEvent(600, 0xE0, 0, 80);
  for (auto _ : state) {
    engine.process(in, outs, FRAMES);
    benchmark::DoNotOptimize(outs[1][FRAMES - 1]);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_MidiToCv)->Arg(0)->Arg(1);

void BM_RawToClean(benchmark::State& state) {
  RawToCleanLogic logic;
  MidiEventList in, out;
  int block = 0;
  for (auto _ : state) {
    fillDenseBlock(in, block++);
    out.clear();
    logic.process(in, out, FRAMES, 0);
    benchmark::DoNotOptimize(out.count);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_RawToClean);

} // namespace
