// What a chord detector pays at graph creation for its chord vocabulary: the
// three shape libraries (about 460 chords with twelve names and their shapes),
// built in the detector's order; and, for scale, what one detection pays on
// the audio thread to fold the held keys and look the chord up.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "modules/guitar/chords/chord_shape_library.h"
#include "modules/guitar/chords/note_set.h"

namespace {

void BM_ChordLibraries_DetectorCreation(benchmark::State& state) {
  for (auto _ : state) {
    ChordShapeLibrary3 l3;
    ChordShapeLibrary2 l2;
    ChordShapeLibrary1 l1;
    benchmark::DoNotOptimize(l3.byPattern[72]);
    benchmark::DoNotOptimize(l2.byPattern[72]);
    benchmark::DoNotOptimize(l1.byPattern[584]);
  }
}
BENCHMARK(BM_ChordLibraries_DetectorCreation)->Unit(benchmark::kMicrosecond);

void BM_ChordLibrary3_Build(benchmark::State& state) {
  for (auto _ : state) {
    ChordShapeLibrary3 l3;
    benchmark::DoNotOptimize(l3.byPattern[72]);
  }
}
BENCHMARK(BM_ChordLibrary3_Build)->Unit(benchmark::kMicrosecond);

void BM_ChordLookup_FromHeldKeys(benchmark::State& state) {
  static const ChordShapeLibrary3 library;
  uint8_t held[128] = {};
  held[48] = held[52] = held[55] = held[58] = held[64] = 100; // C7 with a doubled third
  NoteSet set;
  for (auto _ : state) {
    note_set_from_held(set, held);
    benchmark::DoNotOptimize(library.find(set.pattern));
  }
}
BENCHMARK(BM_ChordLookup_FromHeldKeys);

} // namespace
