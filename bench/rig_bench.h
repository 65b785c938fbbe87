// What the module benchmarks on a ModuleRig share: a value message sent
// straight to the record, and the timed loop of one block a pass.
#pragma once

#include <benchmark/benchmark.h>

#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

// Sets value id of the record as a message of the host would (a plain
// value, or a position of another message kind).
inline void bench_send(t_module* m, int id, float value, int kind = MSG_VALUE) {
  t_message msg = test_message(kind, id, value);
  m->set_value(m, &msg);
}

// The timed loop: one block of `frames` a pass, items counted per frame.
inline void bench_run_blocks(benchmark::State& state, const ModuleRig& rig, int frames) {
  for (auto _ : state) {
    rig.run(frames);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
