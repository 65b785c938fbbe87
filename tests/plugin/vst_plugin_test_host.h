// A host for the plug-in object's tests: a callback whose answers a test
// sets (interface version, product string, transport, process level) and
// that counts what the plug-in asks, a recording engine that stands in for
// the product's engine, and an install folder of small product scripts whose
// answers the tests know.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "modular/midi_event_list.h"
#include "platform/vst2/aeffect.h"
#include "plugin/engine_interface.h"
#include "plugin/product_factory.h"
#include "plugin/vst_plugin.h"
#include "tests/lua/lua_test_helpers.h"

namespace plugin_test {

struct TestHost {
  int32_t version = kVstVersion;
  bool answerProduct = true;
  std::string product = "Plugin Test Host";
  bool answerTime = true;
  VstTimeInfo time;
  int32_t processLevel = kVstProcessLevelRealtime;
  std::atomic<int> timeRequests{0};
  std::atomic<int32_t> lastTimeFilter{0};
  std::atomic<int> displayUpdates{0};
  std::atomic<int> midiRequests{0};
  std::atomic<int> versionRequests{0};

  TestHost() {
    std::memset(&time, 0, sizeof time);
    time.sampleRate = 44100.0;
    time.tempo = 120.0;
    time.flags = kVstTempoValid | kVstPpqPosValid;
    current() = this;
  }
  ~TestHost() {
    if (current() == this) current() = nullptr;
  }

  static TestHost*& current() {
    static TestHost* host = nullptr;
    return host;
  }

  static intptr_t callback(AEffect*, int32_t opcode, int32_t, intptr_t value, void* ptr, float) {
    TestHost* host = current();
    if (!host) return 0;
    switch (opcode) {
      case audioMasterVersion:
        host->versionRequests++;
        return host->version;
      case audioMasterGetProductString:
        if (!host->answerProduct || !ptr) return 0;
        std::strncpy(static_cast<char*>(ptr), host->product.c_str(), kVstMaxProductStrLen);
        static_cast<char*>(ptr)[kVstMaxProductStrLen] = 0;
        return 1;
      case audioMasterGetTime:
        host->timeRequests++;
        host->lastTimeFilter = static_cast<int32_t>(value);
        return host->answerTime ? reinterpret_cast<intptr_t>(&host->time) : 0;
      case audioMasterGetCurrentProcessLevel:
        return host->processLevel;
      case audioMasterUpdateDisplay:
        host->displayUpdates++;
        return 1;
      case audioMasterWantMidi:
        host->midiRequests++;
        return 1;
      default:
        return 0;
    }
  }
};

inline intptr_t dispatch(AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// A VstEvents block with room for N event pointers.
template <int N>
struct EventBlock {
  int32_t numEvents = N;
  intptr_t reserved = 0;
  VstEvent* events[N] = {};
  VstEvents* get() { return reinterpret_cast<VstEvents*>(this); }
};
static_assert(offsetof(EventBlock<4>, events) == offsetof(VstEvents, events), "event block layout");

inline GenericVSTPlugin* pluginOf(AEffect* effect) {
  return dynamic_cast<GenericVSTPlugin*>(static_cast<AudioEffect*>(effect->object));
}

// What the engine saw in one process call.
struct RecordedChunk {
  int frames = 0;
  std::vector<MidiEvent> events;  // those the chunk plays (frame below frames)
  bool outputs = false;
  bool inputs = false;
  int inputCount = -1;
  int outputCount = -1;
  bool transport = false;
  DSPTransport transportValue = {false, 0.0, 0.0};
};

// Six parameters with plain values 0..5 at first; writes 0.1 x the chunk's
// number (1, 2, 3, ...) into both outputs, or, when a pattern is given, the
// pattern over and over from each chunk's start; records the rate of each reset.
class RecordingEngine : public KvfDSPInterface {
 public:
  static constexpr int kParameters = 6;

  int getParameterCount() override { return kParameters; }
  int getExportedParameterCount() override { return kParameters; }
  float getParameter(int index) override { return static_cast<float>(index); }
  void setParameter(int index, float value) override {
    if (index >= 0 && index < kParameters) values[index] = value;
  }
  void reset(float rate) override { resets.push_back(rate); }
  int process(MidiEventList* events, MidiEventList*, float** inputs, float** outputs, int frames,
              int inputCount, int outputCount, DSPTransport* transport) override {
    RecordedChunk chunk;
    chunk.frames = frames;
    for (uint32_t i = 0; events && i < events->count; ++i)
      if (events->eventAt(i).frame < static_cast<uint32_t>(frames))
        chunk.events.push_back(events->eventAt(i));
    chunk.outputs = outputs != nullptr;
    chunk.inputs = inputs != nullptr;
    chunk.inputCount = inputCount;
    chunk.outputCount = outputCount;
    chunk.transport = transport != nullptr;
    if (transport) chunk.transportValue = *transport;
    chunks.push_back(chunk);
    if (outputs)
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
          outputs[c][i] = pattern.empty() ? 0.1f * static_cast<float>(chunks.size())
                                          : pattern[static_cast<size_t>(i) % pattern.size()];
    return 1;
  }
  int control(int code, void* data, int*) override {
    if (code == DSP_REGISTER_LUA) registeredState = data;
    return 0;
  }

  std::vector<RecordedChunk> chunks;
  std::vector<float> resets;  // the rate of each reset
  std::vector<float> pattern;
  float values[kParameters] = {};
  void* registeredState = nullptr;
};

inline RecordingEngine*& recordingEngine() {
  static RecordingEngine* engine = nullptr;
  return engine;
}
inline KvfDSPInterface* createRecordingEngine() {
  recordingEngine() = new RecordingEngine;
  return recordingEngine();
}
inline void destroyRecordingEngine(KvfDSPInterface* engine) {
  delete engine;
  recordingEngine() = nullptr;
}

// Product scripts whose answers the tests know. Parameters (1-based):
//  1 "Cutoff" in "Filter": all 11 information values, automatable;
//    displayed by params.formatAscii as tag .. value .. maxLength.
//  2 "Mode" in "Osc": a switch with the labels Off and On, not automatable.
//  3 "Lonely": only a name; fromNormal fails; formatAscii fails.
//  4 a 70-character name in "G"; fromNormal answers a text.
//  5 "Labels": switch flag with three labels, the first "A" and two bytes
//    of 128 and above.
//  6 "Level Knob!" in "Amp" (long name "Amp - Level Knob!", 17 characters).
// toNormal answers 0.01 x the number of toNormal calls so far.
// The state text starts as 1000 bytes (bytes 0..255 repeating); a restored
// text becomes the state, except for the commands "EMPTY" (state ""), "NIL"
// (state nil), "GROW" (a longer text on every call), "ENV" (the prelude's
// globals), "HOST" (asks the host to update its display).
inline const char* longName() {
  return "Name of seventy characters, written out to see how hosts cut it down.";
}

inline void writeProductScripts(const kvf_test::TempFolder& folder) {
  const std::string base = "Orrenhall/Zelphar 2/";
  folder.write(base + "support.lua", R"(
local folder = os.getenv('PROGRAMFILES') .. '/Orrenhall/Zelphar 2'
package.path = folder .. '/?.lua;' .. package.path
)");
  folder.write(base + "kvf_env_setup.lua", R"(
callbacks = callbacks or {}
appInfo = require 'app_info'
)");
  folder.write(base + "app_info.lua", R"(
return { lowerCaseUnqualifiedName = 'test_product', defaultViewWidth = 640.9, defaultViewHeight = 'tall' }
)");
  folder.write(base + "test_product_params.lua", R"(
return { { tag = 'c' }, { tag = 'm' }, {}, { tag = 'g' }, { tag = 'l' }, { tag = 'a' } }
)");
  folder.write(base + "params.lua", R"(
local params = {}
function params.useRobotoFormatting() params.roboto = true end
function params.formatAscii(p, value, maxLength)
  if not params.roboto then return 'noroboto' end
  return p.tag .. value .. maxLength
end
return params
)");
  folder.write(base + "util.lua", "return {}\n");
  folder.write(base + "parameter_converter.lua", R"(
local initialized = false
local toNormalCalls = 0
function callbacks.initializeParameterConverter() initialized = true end
function callbacks.fromNormal(index, x)
  if index == 3 then error('no conversion') end
  if index == 4 then return 'text' end
  return x * 10
end
function callbacks.toNormal(index, value)
  if not initialized then return -1 end
  toNormalCalls = toNormalCalls + 1
  return toNormalCalls * 0.01
end
)");
  folder.write(base + "synth_controller.lua", std::string(R"(
local info = {
  { 'Cutoff', 'Cut', 'Filter', 'Hz', false, 20, 20000, 1000, 0, 'exponential', true },
  { 'Mode', 'Mode', 'Osc', '', true, 1, 2, 1, 1, 'switch', false },
  { 'Lonely' },
  { ')") + longName() + R"(', 'Long', 'G', '', false, 0, 1, 0, 0, 'linear', true },
  { 'Labels', 'Labels', 'Lab', '', true, 1, 3, 1, 2, 'enum', true },
  { 'Level Knob!', 'Level', 'Amp', 'dB', false, -60, 6, 0, 0, 'linear', true },
}
local labels = { [2] = { 'Off', 'On' }, [5] = { 'A\200\201', 'Bb', 'C' } }
function callbacks.getParameterInfo(index, maxLength, nameKey, groupKey)
  assert(maxLength == 8 and nameKey == 'vstName' and groupKey == 'vstGroup')
  local list = info[index]
  return unpack(list, 1, table.maxn(list))
end
function callbacks.getIndexedParameterLabels(index, maxLength)
  assert(maxLength == 8)
  if labels[index] then return unpack(labels[index]) end
end
local parts = {}
for i = 0, 999 do parts[#parts + 1] = string.char(i % 256) end
local state = table.concat(parts)
local grow = 0
function callbacks.saveState()
  if state == 'EMPTY' then return '' end
  if state == 'NIL' then return nil end
  if state == 'GROW' then grow = grow + 1; return string.rep('g', grow) end
  if state == 'ENV' then
    return table.concat({ tostring(PRODUCT_DIRECTORY), tostring(plugInHostName),
      tostring(plugInFormat), tostring(KVF_IS_STANDALONE) }, '|')
  end
  return state
end
function callbacks.restoreState(text)
  if text == 'HOST' then host.updateParameters(); return end
  state = text
end
)");
}

// The install folder and the recording engine for one test.
class PluginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    writeProductScripts(folder);
    set_product_engine_factory(createRecordingEngine, destroyRecordingEngine);
  }
  void TearDown() override {
    close();
    set_product_engine_factory(nullptr, nullptr);
  }
  AEffect* open() {
    effect = VSTPluginMain(&TestHost::callback);
    return effect;
  }
  void close() {
    if (effect) dispatch(effect, effClose);
    effect = nullptr;
  }
  GenericVSTPlugin* plugin() { return pluginOf(effect); }
  RecordingEngine* engine() { return recordingEngine(); }

  kvf_test::TempFolder folder;
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", folder.path().c_str()};
  kvf_test::ScopedEnv noDeveloperTree{"KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr};
  TestHost host;
  AEffect* effect = nullptr;
};

}  // namespace plugin_test
