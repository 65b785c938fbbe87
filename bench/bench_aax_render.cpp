// What the AAX plug-in's render call adds to the engine's own cost: one
// block through RenderAudio (MIDI packets to events, transport, bypass
// check, processReplacing) next to the test engine's processReplacing called
// directly, for 64- and 512-sample blocks with 0 and 10,000 packets.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loaders/aax/vst_aax_wrapper.h"
#include "platform/aax/aax_recording_host.h"

namespace {

// One effect instance of the AAX plug-in hosting the test engine.
struct AaxRig {
  // Any early return leaves engine null, the one sign of failure that both benchmarks test before
  // they touch the rig.
  AaxRig() {
    const std::string root = std::filesystem::temp_directory_path().string() + "/kvf_bench_aax_" +
                             std::to_string(getpid());
    const std::string bin32 = root + "/Orrenhall/Zelphar 2/bin32";
    std::filesystem::create_directories(bin32);
    std::error_code ec;
    // The error_code overload keeps a failed link from throwing out of the constructor.
    std::filesystem::create_symlink(std::string(KVF_BINARY_DIR) + "/loaders/libkvf_fake_engine.so",
                                    bin32 + "/Zelphar 2 Shared.bin", ec);
    // Set before the library is loaded and the effect is made, so both run with the temporary root
    // in their environment.
    setenv("PROGRAMFILES(X86)", root.c_str(), 1);
    // The handle is never closed, because the effect's code lives in the library and the static
    // rig destroys the effect only at process exit.
    void* library = dlopen((std::string(KVF_BINARY_DIR) + "/zelphar_2_aax.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "%s\n", dlerror());
      return;
    }
    const auto entry = reinterpret_cast<AaxPluginEntryProc>(dlsym(library, kAaxPluginEntryName));
    if (!entry || entry()->describe(&collection) != kAaxSuccess || collection.effects.empty()) return;
    AaxRecordingDescriptor* d = collection.effects.begin()->second;
    effect.reset(static_cast<AAX_CInstrumentParameters*>(d->procs[kAaxProcPtrEffectParameters]()));
    controller.sampleRate = 48000.0f;
    effect->Initialize(&controller);
    // Borrowed from the wrapper, which stays its owner; the cast holds only while the first effect
    // in the collection is a VSTAAXWrapper.
    engine = static_cast<VSTAAXWrapper*>(effect.get())->effect;
    // Deletes the link itself, not the engine file it points to.
    std::filesystem::remove_all(root, ec);
  }
  AaxRecordingCollection collection;
  // Declared before effect, so it is destroyed after it: Initialize was given its address.
  AaxRecordingController controller;
  std::unique_ptr<AAX_CInstrumentParameters> effect;
  AEffect* engine = nullptr;
};

// Built on the first call and shared by both benchmarks, so engine state carries over from one
// case to the next and a failed load is not retried.
AaxRig& rig() {
  static AaxRig r;
  return r;
}

void BM_AaxRenderAudio(benchmark::State& state) {
  AaxRig& r = rig();
  if (!r.engine) {
    state.SkipWithError("the AAX plug-in or its test engine did not load");
    return;
  }
  const int frames = static_cast<int>(state.range(0));
  const uint32_t count = static_cast<uint32_t>(state.range(1));
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  float* outputs[2] = {left.data(), right.data()};
  // At least one packet is allocated so that data() points at a real element, while the stream
  // still reports a count of 0. Each packet is the same note-on, key 60 at velocity 100.
  std::vector<AaxMidiPacket> packets(count == 0 ? 1 : count, AaxMidiPacket{0, 3, {0x90, 60, 100, 0}, false});
  const AaxMidiStream stream{count, packets.data()};
  AaxFixedTransport transport;
  const AaxInstrumentRenderContext context{nullptr, outputs, frames, &stream, &transport};
  for (auto _ : state) {
    r.effect->RenderAudio(context);
    benchmark::DoNotOptimize(left.data());
  }
}

// The reference: the same engine's processReplacing without the plug-in.
void BM_EngineProcessReplacing(benchmark::State& state) {
  AaxRig& r = rig();
  if (!r.engine) {
    state.SkipWithError("the AAX plug-in or its test engine did not load");
    return;
  }
  const int frames = static_cast<int>(state.range(0));
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  float* outputs[2] = {left.data(), right.data()};
  for (auto _ : state) {
    // Same engine instance, null inputs and block sizes as the render benchmark, but no packets
    // are passed, so the difference in time is the plug-in's share.
    r.engine->processReplacing(r.engine, nullptr, outputs, frames);
    benchmark::DoNotOptimize(left.data());
  }
}

}  // namespace

// Args are frames, then packets: {64, 10000} handles 10,000 packets in every 64-sample block. The
// 0-packet cases compare directly with the reference below.
BENCHMARK(BM_AaxRenderAudio)->Args({64, 0})->Args({512, 0})->Args({64, 10000})->Args({512, 10000});
BENCHMARK(BM_EngineProcessReplacing)->Arg(64)->Arg(512);
