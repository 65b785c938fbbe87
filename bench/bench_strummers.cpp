// The strummers per 1024-frame block under a dense burst of re-plucks: every
// 64 frames a strum over a held six-string chord, so that each block's list
// holds plucks of every string close together. The second strummer walks that
// list once more to merge plucks of one string; the first has no such pass.
// Then the whole first-edition road, keyswitch to MIDI-to-CV, strumming a
// chord every quarter second for 10 s, reported as a real-time factor.
#include <benchmark/benchmark.h>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

void burst(benchmark::State& state, t_module_creator create) {
  t_module* m = create("44100 1024 strum");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  MidiEventList& in = ports.inEvents(1);
  const int notes[6] = {64, 59, 55, 50, 45, 40};
  for (int s = 0; s < 6; ++s)
    in.addEvent(0, static_cast<uint8_t>(0x90 | s), static_cast<uint8_t>(notes[s]), 100);
  m->process(m, 1024);
  in.clear();
  for (int f = 0; f < 1024; f += 64)
    in.addEvent(static_cast<uint32_t>(f), 0xB6, static_cast<uint8_t>(f % 128 ? 16 : 17), 100);
  MidiEventList& out = ports.outEvents(1);
  for (auto _ : state) {
    m->process(m, 1024);
    benchmark::DoNotOptimize(out.count);
    out.consumeFrames(1024);
  }
}

void BM_Strummer_RepluckBurst(benchmark::State& state) { burst(state, create_pellow_strummer); }
BENCHMARK(BM_Strummer_RepluckBurst);

void BM_Strummer2_RepluckBurstWithMerge(benchmark::State& state) { burst(state, create_pellow_2_strummer); }
BENCHMARK(BM_Strummer2_RepluckBurstWithMerge);

// keyswitch -> merger -> chord detector -> strummer -> MIDI-to-CV, wired by
// hand as the graph would, with each block's lists carried over.
void BM_GuitarMidiRoad_TenSecondsOfStrums(benchmark::State& state) {
  const int block = 512, blocks = 44100 * 10 / block;
  for (auto _ : state) {
    t_module* keys = create_pellow_keyswitch("44100 512 keys");
    t_module* detector = create_pellow_chord_detector("44100 512 chords");
    t_module* strummer = create_pellow_strummer("44100 512 strum");
    t_module* cv = create_pellow_midi_to_cv("44100 512 cv");
    RecordGuard g1(keys), g2(detector), g3(strummer), g4(cv);
    TestPorts pk(keys, block), pd(detector, block), ps(strummer, block), pc(cv, block);
    strummer->control(strummer, CTRL_POINTER, static_cast<void*>(detector));
    detector->control(detector, CTRL_POINTER, static_cast<void*>(cv));
    const int chords[4][3] = {{48, 52, 55}, {45, 48, 52}, {41, 45, 48}, {43, 47, 50}};
    for (int b = 0; b < blocks; ++b) {
      MidiEventList& in = pk.inEvents(1);
      in.clear();
      // A new chord every 86 blocks (about 1 s), strummed every 21 blocks.
      if (b % 86 == 0)
        for (int k = 0; k < 3; ++k) {
          if (b > 0)
            in.addEvent(0, 0x80, static_cast<uint8_t>(chords[(b / 86 + 3) % 4][k]), 64);
          in.addEvent(1, 0x90, static_cast<uint8_t>(chords[(b / 86) % 4][k]), 100);
        }
      // Down and up strums by turns (action keys 72 and 74).
      const uint8_t action = (b / 21) % 2 ? 74 : 72;
      if (b % 21 == 3)
        in.addEvent(10, 0x90, action, 100);
      if (b % 21 == 10)
        in.addEvent(10, 0x80, action, 64);
      keys->process(keys, block);
      MidiEventList& dIn = pd.inEvents(1);
      dIn.clear();
      for (int o = 1; o <= 2; ++o)
        for (uint32_t i = 0; i < pk.outEvents(o).count; ++i)
          dIn.addEventRecord(pk.outEvents(o).storage[i]);
      detector->process(detector, block);
      ps.inEvents(1).copyFrom(pd.outEvents(1));
      strummer->process(strummer, block);
      pc.inEvents(1).copyFrom(ps.outEvents(1));
      cv->process(cv, block);
      for (MidiEventList* l : {&pk.outEvents(1), &pk.outEvents(2), &pd.outEvents(1), &ps.outEvents(1)})
        l->consumeFrames(block);
    }
    benchmark::DoNotOptimize(pc.out(3)[0]);
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GuitarMidiRoad_TenSecondsOfStrums)->Unit(benchmark::kMillisecond);

} // namespace
