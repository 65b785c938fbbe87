// The guitar's MIDI-to-CV module per 1024-frame block: six fretted strings in
// vibrato (every Pitch Modulation output runs the wave and the gain curve per
// frame), next to a held chord without vibrato, which should cost little more
// than the event scan because nothing behind the outputs changes.
#include <benchmark/benchmark.h>

#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

void run(benchmark::State& state, bool vibrato) {
  t_module* m = create_pellow_midi_to_cv("44100 1024 cv");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  MidiEventList& in = ports.inEvents(1);
  // A held E-shape barre at the fifth fret (A major), every string fretted.
  const int notes[6] = {69, 64, 61, 57, 52, 45};
  for (int s = 0; s < 6; ++s)
    in.addEvent(0, static_cast<uint8_t>(0x90 | s), static_cast<uint8_t>(notes[s]), 100);
  if (vibrato) {
    t_message msg{};
    msg.kind = MSG_VALUE;
    msg.id = PellowMidiToCvModule::ID_VIBRATO_DEPTH;
    msg.value.f = 0.3f;
    m->set_value(m, &msg);
    in.addEvent(0, 0xB6, 1, 127);
  }
  m->process(m, 1024);
  in.clear();
  for (auto _ : state) {
    m->process(m, 1024);
    benchmark::DoNotOptimize(ports.out(6)[1023]);
  }
}

void BM_GuitarMidiToCv_SixStringsVibrato(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_GuitarMidiToCv_SixStringsVibrato);

void BM_GuitarMidiToCv_HeldChord(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_GuitarMidiToCv_HeldChord);

// A chord detector per 1024-frame block in which four keys go down and up
// again: two detections (the chord, then the silence), each a library lookup,
// a fingering search and the output sort.
void BM_GuitarChordDetector_ChordPerBlock(benchmark::State& state) {
  t_module* m = create_pellow_chord_detector("44100 1024 chords");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  MidiEventList& in = ports.inEvents(1);
  const int keys[4] = {45, 52, 55, 60}; // Am7 over A
  for (int k : keys)
    in.addEvent(10, 0x90, static_cast<uint8_t>(k), 100);
  for (int k : keys)
    in.addEvent(500, 0x80, static_cast<uint8_t>(k), 64);
  for (auto _ : state) {
    ports.outEvents(1).clear();
    m->process(m, 1024);
    benchmark::DoNotOptimize(ports.outEvents(1).count);
  }
}
BENCHMARK(BM_GuitarChordDetector_ChordPerBlock);

} // namespace
