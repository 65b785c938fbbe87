// The multi MIDI file player over 1024-frame blocks on a dense multitrack
// file (eight music tracks, a chord and a controller on every sixteenth in
// each), clocked fast so that every block crosses many ticks; beside it the
// bare cursor walk over the same file, which is the floor of any player.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "modular/midi_event_list.h"
#include "modular/module_tree.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/midi/midi_file_players.h"

namespace {

const int FRAMES = 1024;
const int DIVISION = 96;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(static_cast<uint8_t>(v >> s));
}

void putVarlen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n-- > 0)
    out.push_back(static_cast<uint8_t>(bytes[n] | (n ? 0x80 : 0)));
}

void putTrack(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
  out.insert(out.end(), {'M', 'T', 'r', 'k'});
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// Format 1: a tempo track and eight music tracks of 8 bars, each with a
// three-note chord, its release and a controller on every sixteenth note.
std::vector<uint8_t> denseFile() {
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 9, 0, DIVISION};
  putTrack(file, {0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                  0x00, 0xFF, 0x2F, 0x00});
  for (int t = 0; t < 8; ++t) {
    std::vector<uint8_t> body;
    const uint8_t channel = static_cast<uint8_t>(t);
    for (int step = 0; step < 8 * 16; ++step) {
      for (int n = 0; n < 3; ++n) {
        putVarlen(body, n == 0 && step > 0 ? DIVISION / 8 : 0);
        body.insert(body.end(), {uint8_t(0x90 | channel), uint8_t(48 + (step + n * 4 + t) % 36), 100});
      }
      putVarlen(body, 0);
      body.insert(body.end(), {uint8_t(0xB0 | channel), 1, uint8_t(step % 128)});
      for (int n = 0; n < 3; ++n) {
        putVarlen(body, n == 0 ? DIVISION / 8 : 0);
        body.insert(body.end(), {uint8_t(0x80 | channel), uint8_t(48 + (step + n * 4 + t) % 36), 0});
      }
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    putTrack(file, body);
  }
  return file;
}

// The module's record with a buffer for each port.
struct Ports {
  explicit Ports(t_module* m) : module(m) {
    const int n = m->n_inputs + m->n_outputs;
    blocks.assign(n, std::vector<float>(FRAMES, 0.0f));
    nets.resize(n);
    std::free(m->buffers);
    m->buffers = static_cast<t_buffer_entry*>(std::calloc(n, sizeof(t_buffer_entry)));
    for (int k = 0; k < n; ++k) {
      lists.emplace_back(new MidiEventList());
      m->buffers[k].data = blocks[k].data();
      nets[k] = {blocks[k].data(), lists.back().get()};
      (k < m->n_inputs ? m->inputs[k] : m->outputs[k - m->n_inputs])->buffer = &nets[k];
    }
  }
  ~Ports() { module_free_tree(module); }

  t_module* module;
  std::vector<std::vector<float>> blocks;
  std::vector<std::unique_ptr<MidiEventList>> lists;
  std::vector<t_signal_buffer> nets;
};

void BM_MultiMidiFilePlayer(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0)); // frames between clock edges
  Ports ports(createModule<MultiMidiFilePlayerModule>("44100 1024 player"));
  t_module* m = ports.module;
  std::vector<uint8_t> message{0};
  const std::vector<uint8_t> file = denseFile();
  message.insert(message.end(), file.begin(), file.end());
  m->control(m, CTRL_DATA_BUFFER, reinterpret_cast<const char*>(message.data()),
             static_cast<int>(message.size()));
  std::vector<float>& clock = ports.blocks[0];
  for (int i = 0; i < FRAMES; ++i)
    clock[static_cast<size_t>(i)] = i % period == 0 ? 1.0f : 0.0f;
  MidiEventList& in = *ports.lists[1];
  MidiEventList& out = *ports.lists[2];
  in.addEvent(0, 0xFA, 0, 0);
  for (auto _ : state) {
    m->process(m, FRAMES);
    benchmark::DoNotOptimize(out.count);
    out.consumeFrames(FRAMES);
    in.clear();
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_MultiMidiFilePlayer)->Arg(2)->Arg(92);

// The cursor alone, advancing as many ticks a block as the player at the
// same clock and copying the due events of track 0 into a list.
void BM_CursorWalk(benchmark::State& state) {
  const int period = static_cast<int>(state.range(0));
  MidiFile parsed;
  const std::vector<uint8_t> file = denseFile();
  midi_player_read_file(parsed, file.data(), file.size());
  MidiSequenceCursor cursor(parsed);
  MidiEventList out;
  const uint32_t length = parsed.length;
  uint32_t position = 0;
  int sub = 0;
  MidiFileEvent event;
  int track = 0;
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; i += period) {
      sub += DIVISION;
      position += static_cast<uint32_t>(sub / 240);
      sub %= 240;
      if (position > length) {
        while (cursor.next(length + 1, event, track)) {
        }
        cursor.rewind();
        position %= length;
      }
      while (cursor.next(position + 1, event, track))
        if (track == 0 && event.status < 0xF0)
          out.addEvent(static_cast<uint32_t>(i), event.status, event.data1, event.data2);
    }
    benchmark::DoNotOptimize(out.count);
    out.clear();
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_CursorWalk)->Arg(2)->Arg(92);

} // namespace
