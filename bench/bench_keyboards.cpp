// The polyphonic keyboards per 1024-frame block at 32 voices: "polyvkey"
// with its notes held still (voices keep what their buffers hold) and with a
// moving wheel (every voice rewritten), beside a plain loop that writes all
// 96 buffers; "itpolyvkey" with tuning and vibrato under chord changes;
// "qd_polyvkey" with unison 2 (8 voice groups, 24 delayed copies), held still
// and with a moving wheel.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "modular/midi_context.h"
#include "modules/midi/itpolyvkey.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/qd_polyvkey.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

const int FRAMES = 1024;
const int VOICES = 32;

// A record with its outputs bound, fed one host block at a time.
struct Keys {
  explicit Keys(t_module* module) : m(module), guard(module), ports(module, FRAMES) {
    midi_context_set_channel(&context, 0);
    midi_context_set_omni(&context, 1);
  }

  void block(const std::vector<t_midi_message>& events) {
    midi_context_clear(&context);
    for (const t_midi_message& e : events)
      midi_context_dispatch(&context, &e, nullptr);
    m->control(m, CTRL_MIDI_IN, &context, 0);
    m->process(m, FRAMES);
  }

  t_midi_context context;
  t_module* m;
  RecordGuard guard;
  TestPorts ports;
};

std::vector<t_midi_message> chord(int first, uint8_t status) {
  std::vector<t_midi_message> events;
  for (int v = 0; v < VOICES; ++v)
    events.push_back({static_cast<uint32_t>(v), status, static_cast<uint8_t>(first + v), 100, 0});
  return events;
}

// Blocks without notes after the held ones; with range(0) set, the wheel
// moves every block.
void held_blocks(benchmark::State& state, Keys& keys) {
  const bool wheel = state.range(0) != 0;
  uint8_t bend = 0;
  for (auto _ : state) {
    std::vector<t_midi_message> events;
    if (wheel)
      events.push_back({0, 0xE0, 0, static_cast<uint8_t>(bend++ & 0x7F), 0});
    keys.block(events);
    benchmark::DoNotOptimize(keys.ports.out(2)[FRAMES - 1]);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_PolyvkeyHeld(benchmark::State& state) {
  Keys keys(create_polyvkey("44100 1 1 0 32 pk"));
  keys.block(chord(40, 0x90));
  held_blocks(state, keys);
}
BENCHMARK(BM_PolyvkeyHeld)->Arg(0)->Arg(1);

// What rewriting every voice costs at least: 96 buffers filled with constants.
void BM_PlainRewriteLoop(benchmark::State& state) {
  std::vector<std::vector<float>> buffers(3 * VOICES, std::vector<float>(FRAMES));
  float value = 0.0f;
  for (auto _ : state) {
    value += 1.0f;
    for (auto& b : buffers)
      for (int i = 0; i < FRAMES; ++i)
        b[i] = value;
    benchmark::DoNotOptimize(buffers[1][FRAMES - 1]);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainRewriteLoop);

void BM_ItpolyvkeyChordChanges(benchmark::State& state) {
  Keys keys(create_itpolyvkey("44100 1 1 0 32 it"));
  std::istringstream settings("tuning_on_off 1 vibrato_on_off 1 tuning_time 50 }");
  keys.m->load(keys.m, settings);
  int block = 0;
  for (auto _ : state) {
    // Four notes change every block: a chord moving under held voices.
    std::vector<t_midi_message> events;
    for (int k = 0; k < 4; ++k) {
      const int note = 40 + (block * 4 + k) % 48;
      events.push_back({static_cast<uint32_t>(k * 200), 0x80, static_cast<uint8_t>(note), 0, 0});
      events.push_back(
          {static_cast<uint32_t>(k * 200 + 1), 0x90, static_cast<uint8_t>(note + 5), 90, 0});
    }
    ++block;
    keys.block(events);
    benchmark::DoNotOptimize(keys.ports.out(2)[FRAMES - 1]);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_ItpolyvkeyChordChanges);

// Unison 2 on 32 voices: the 8 voice groups settle while held, the copies
// are read from their delay lines every block; a moving wheel rewrites all.
void BM_QdPolyvkeyUnison(benchmark::State& state) {
  Keys keys(create_qd_polyvkey("44100 1 1 0 32 qd"));
  t_message unison{};
  unison.kind = MSG_POSITION_INT;
  unison.id = QDP_UNISON_MODE;
  unison.value.i = 2;
  keys.m->set_value(keys.m, &unison);
  std::vector<t_midi_message> notes = chord(40, 0x90);
  notes.resize(8);
  keys.block(notes);
  held_blocks(state, keys);
}
BENCHMARK(BM_QdPolyvkeyUnison)->Arg(0)->Arg(1);

}  // namespace
