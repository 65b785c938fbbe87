// The step sequencers playing on their internal clock: a 1024-frame block
// through the process slot, the same frames through the tick slot one
// sample at a time, and a plain loop of the clock counting alone for scale.
#include <benchmark/benchmark.h>

#include "modules/midi/multi_sequencer.h"
#include "modules/midi/pattern_sequencers.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"

namespace {

const int FRAMES = 1024;

typedef t_module* (*Creator)(const char*);

const Creator kCreators[] = {create_sequencer_cv, create_sequencer_dg, create_sequencer_sg, create_sequencer_dg_s,
                             create_sequencer};
const char* const kNames[] = {"cv", "dg", "sg", "dg_s song", "multi song"};

// A playing sequencer with gates on every other step, swing and a glide, at
// a fast tempo so that steps change within each block.
struct Playing {
  explicit Playing(Creator create) : rig(create("44100 1024 seq")) {
    rig.module->gui_writer = &writer;
    auto send = [&](int id, int value) {
      t_message m{};
      m.kind = MSG_POSITION_INT;
      m.id = id;
      m.value.i = value;
      rig.module->set_value(rig.module, &m);
    };
    for (int s = 0; s < 16; s += 2) {
      send(SEQ_SG_ID_GATE + s, 1);
      send(SEQ_DG_ID_GATE1 + s, 1);
      send(SEQ_DG_ID_GATE2 + s + 1, 1);
      send(SEQ_CV_ID_VALUE + s, 127);
    }
    send(SEQ_CV_ID_GLIDE, 1);
    // The song holders play a song of two rows in song mode (the others
    // take no such ids).
    send(11, 1);
    send(320, 1);
    send(321, 2);
    send(SEQ_ID_SWING, 40);
    send(SEQ_ID_TEMPO_COARSE, 400);
    send(SEQ_ID_PLAY, 1);
  }
  ModuleRig rig;
  BufferedGuiQueueWriter writer;
};

void BM_SequencerBlock(benchmark::State& state) {
  Playing p(kCreators[state.range(0)]);
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    p.writer.count = 0;
    p.rig.run(FRAMES);
    benchmark::DoNotOptimize(p.rig.out(4)[FRAMES - 1]);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SequencerBlock)->DenseRange(0, 4);

void BM_SequencerTickPath(benchmark::State& state) {
  Playing p(kCreators[state.range(0)]);
  state.SetLabel(kNames[state.range(0)]);
  t_module* m = p.rig.module;
  for (auto _ : state) {
    p.writer.count = 0;
    for (int n = 0; n < FRAMES; ++n)
      m->tick(m);
    benchmark::DoNotOptimize(p.rig.out(4)[0]);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SequencerTickPath)->DenseRange(0, 4);

// The internal clock alone, as the engine counts it, writing its level.
void BM_PlainClockLoop(benchmark::State& state) {
  float counter = 0.0f, half = 44100.0f * 30.0f / (401.0f * 240.0f);
  bool level = false;
  float out[FRAMES];
  for (auto _ : state) {
    for (int n = 0; n < FRAMES; ++n) {
      counter += 1.0f;
      if (counter > half) {
        counter -= half;
        level = !level;
      }
      out[n] = level ? 1.0f : 0.0f;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainClockLoop);

} // namespace
