// Per-block cost of the graph runner: 128 voices of 20 small modules each
// (a sawtooth and 19 gain stages in a chain) mixed into one mono mixer, run in
// blocks of 1024 frames. The argument is the number of voices whose time-saver
// state is active; the others sleep and cost one flag test per module.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "modular/midi_context.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/simple_synth.h"

namespace {

constexpr int kVoices = 128;
constexpr int kStages = 20; // per voice, the sawtooth included
constexpr int kFrames = 1024;

struct Small {
  t_module module;
  float a; // sawtooth increment, or gain
  float phase;
};

Small* small_of(t_module* m) { return reinterpret_cast<Small*>(m); }

void saw_process(t_module* m, int frames) {
  Small* s = small_of(m);
  float* out = module_output_buffer(m, 1);
  float phase = s->phase;
  for (int k = 0; k < frames; ++k) {
    out[k] = phase;
    phase += s->a;
    if (phase >= 1.0f)
      phase -= 2.0f;
  }
  s->phase = phase;
}

void gain_process(t_module* m, int frames) {
  const float g = small_of(m)->a;
  const float* in = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  for (int k = 0; k < frames; ++k)
    out[k] = in[k] * g;
}

void mix_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
  for (int i = 1; i <= m->n_inputs; ++i) {
    const float* in = module_input_buffer(m, i);
    for (int k = 0; k < frames; ++k)
      out[k] += in[k];
  }
}

// "rate block inputs a name": inputs 0 makes a sawtooth, 1 a gain, more a mixer.
t_module* create_small(const char* line) {
  float rate = 0.0f, a = 0.0f;
  int block = 0, inputs = 0;
  char name[64] = "";
  if (std::sscanf(line, "%f %d %d %f %63s", &rate, &block, &inputs, &a, name) != 5)
    return nullptr;
  Small* s = static_cast<Small*>(std::calloc(1, sizeof(Small)));
  module_init(&s->module, inputs, 1);
  s->module.name = strdup(name);
  s->module.type_id = strdup("small");
  s->module.process = inputs == 0 ? saw_process : inputs == 1 ? gain_process : mix_process;
  s->a = a;
  return &s->module;
}

class VoicesSynth : public SimpleSynth {
public:
  VoicesSynth() : SimpleSynth("bench") {}
  bool buildContent() override {
    polyphony = kVoices;
    polyGroupOpen = true;
    polyTimeSaverUsed = true;
    addPolyModule("s0", create_small, true, "0 0.01");
    for (int stage = 1; stage < kStages; ++stage) {
      const std::string name = "s" + std::to_string(stage);
      addPolyModule(name.c_str(), create_small, true, "1 0.999");
      connect(("s" + std::to_string(stage - 1)).c_str(), 1, name.c_str(), 1, false);
    }
    polyGroupOpen = false;
    addModule("mix", create_small, true, (std::to_string(kVoices) + " 0").c_str());
    connectPolyToMono(("s" + std::to_string(kStages - 1)).c_str(), 1, "mix", 1, 1);
    return true;
  }
};

void BM_SynthBlock(benchmark::State& state) {
  t_midi_context context;
  VoicesSynth synth;
  if (!synth.init(0, 0, nullptr, nullptr, 44100, &context, nullptr, 0, 1)) {
    state.SkipWithError("graph not built");
    return;
  }
  const int active = static_cast<int>(state.range(0));
  for (int v = 0; v < active; ++v)
    time_saver_activate(&synth.polyTimeSaver.states[v]);
  float left[kFrames];
  float right[kFrames];
  float* outputs[2] = {left, right};
  for (auto _ : state) {
    synth.process(&context, outputs, kFrames, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["modules"] = kVoices * kStages + 1;
  synth.release();
}
BENCHMARK(BM_SynthBlock)->Arg(kVoices)->Arg(8)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
