// Test rig of the DSP controller: a fake engine that logs what it is asked
// and notices overlapping use, a fake parameter controller, a controller made
// with a script given as text, and a "host audio" thread that calls process
// chunk after chunk while the controller's worker runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modular/midi_event_list.h"
#include "tests/lua/lua_test_helpers.h"
#include "platform/platform_services.h"
#include "plugin/engine_interface.h"
#include "plugin/gui_rings.h"
#include "plugin/parameter_controllers.h"
#include "plugin/synth_controller.h"

namespace kvf_test {

struct LoggedEvent {
  uint32_t frame;
  uint8_t status, data1, data2;
  float value;
};

struct EngineCall {
  explicit EngineCall(std::string w, int i = 0, float v = 0.0f)
      : what(std::move(w)), index(i), value(v) {}
  std::string what; // "set", "reset", "control", "init", "shutdown"
  int index = 0;
  float value = 0.0f;
  std::string text;
  bool hasSize = false;
  int size = 0;
  int32_t stateWord = -1; // the controller's state word during the call
};

// Outputs a constant level on every channel; parameters are plain floats.
class FakeEngine : public KvfDSPInterface {
public:
  FakeEngine(int parameters = 6, int exported = 3, int outputValues = 2)
      : parameterCount_(parameters), exportedCount_(exported), outputValueCount_(outputValues),
        params_(static_cast<size_t>(parameters)) {
    for (int i = 0; i < parameters; ++i)
      params_[static_cast<size_t>(i)] = 0.1f * static_cast<float>(i + 1);
  }

  int initialize(float rate) override {
    Use use(this);
    log(EngineCall("init", 0, rate));
    return 1;
  }
  void shutdown() override {
    Use use(this);
    shutdownCalls.fetch_add(1);
    log(EngineCall("shutdown"));
  }
  int getParameterCount() override { return parameterCount_; }
  int getExportedParameterCount() override { return exportedCount_; }
  float getParameter(int index) override {
    Use use(this);
    std::lock_guard<std::mutex> guard(mutex_);
    return index >= 0 && index < parameterCount_ ? params_[static_cast<size_t>(index)] : 0.0f;
  }
  void setParameter(int index, float value) override {
    Use use(this);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (index >= 0 && index < parameterCount_)
        params_[static_cast<size_t>(index)] = value;
    }
    log(EngineCall("set", index, value));
  }
  // Changes a value inside the engine (as a preset load would).
  void setInternally(int index, float value) {
    std::lock_guard<std::mutex> guard(mutex_);
    params_[static_cast<size_t>(index)] = value;
  }
  int getOutputValueCount() override { return outputValueCount_; }
  float getOutputValue(int index) override { return 10.0f * static_cast<float>(index + 1) + 0.5f; }
  void reset(float rate) override {
    Use use(this);
    log(EngineCall("reset", 0, rate));
  }
  int process(MidiEventList* events, MidiEventList*, float**, float** outputs, int frames, int,
              int outputCount, DSPTransport*) override {
    Use use(this);
    processCalls.fetch_add(1);
    while (block.load()) {
      blocked.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    blocked.store(false);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      std::vector<LoggedEvent> chunk;
      if (events)
        for (uint32_t i = 0; i < events->count; ++i) {
          const MidiEvent& e = events->eventAtConst(i);
          chunk.push_back({e.frame, e.status, e.data1, e.data2, e.value});
        }
      eventLog_.push_back(chunk);
    }
    const float x = level.load();
    if (outputs)
      for (int c = 0; c < outputCount; ++c)
        if (outputs[c])
          for (int i = 0; i < frames; ++i)
            outputs[c][i] = x;
    return 7;
  }
  int control(int code, void* data, int* size) override {
    Use use(this);
    EngineCall call("control", code);
    if (data)
      call.text = static_cast<const char*>(data);
    call.hasSize = size != nullptr;
    call.size = size ? *size : 0;
    log(call);
    return 100 + code;
  }

  std::vector<EngineCall> calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<EngineCall> callsOf(const std::string& what) {
    std::vector<EngineCall> out;
    for (const EngineCall& c : calls())
      if (c.what == what)
        out.push_back(c);
    return out;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
  }
  std::vector<std::vector<LoggedEvent>> eventLog() {
    std::lock_guard<std::mutex> guard(mutex_);
    return eventLog_;
  }
  void clearEventLog() {
    std::lock_guard<std::mutex> guard(mutex_);
    eventLog_.clear();
  }

  std::atomic<float> level{0.5f};
  std::atomic<bool> block{false};
  std::atomic<bool> blocked{false};
  std::atomic<int> processCalls{0};
  std::atomic<int> shutdownCalls{0};
  std::atomic<int> overlaps{0}; // calls that began while another one ran
  std::atomic<SynthController*> controller{nullptr};

private:
  struct Use {
    explicit Use(FakeEngine* e) : engine(e) {
      if (engine->busy_.fetch_add(1) != 0)
        engine->overlaps.fetch_add(1);
    }
    ~Use() { engine->busy_.fetch_sub(1); }
    FakeEngine* engine;
  };
  void log(EngineCall call) {
    if (SynthController* c = controller.load())
      call.stateWord = c->stateWord();
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(call);
  }

  int parameterCount_, exportedCount_, outputValueCount_;
  std::vector<float> params_;
  std::atomic<int> busy_{0};
  std::mutex mutex_;
  std::vector<EngineCall> calls_;
  std::vector<std::vector<LoggedEvent>> eventLog_;
};

// Stored plain values, as the plug-in's storage keeps them.
class FakeParameterController : public KvfParameterControllerInterface {
public:
  explicit FakeParameterController(int count = 3) : values_(static_cast<size_t>(count)) {
    for (auto& v : values_)
      v.store(0.0f);
  }
  void setParameter(int index, float value) override {
    if (index < 0 || static_cast<size_t>(index) >= values_.size())
      return;
    if (values_[static_cast<size_t>(index)].exchange(value) != value)
      version.fetch_add(1);
    sets.fetch_add(1);
    if (suppressionCount.load() > 0)
      quietSets.fetch_add(1);
  }
  float getParameter(int index) override {
    if (index < 0 || static_cast<size_t>(index) >= values_.size())
      return 0.0f;
    return values_[static_cast<size_t>(index)].load();
  }
  void beginParameterChange(int index) override { begins.push_back(index); }
  void endParameterChange(int index) override { ends.push_back(index); }
  uint32_t valuesVersion() override { return version.load(); }
  // What was queued for the host: (index, plain value, position) from a
  // caller that knew the position, and the indexes whose position is to be
  // worked out.
  struct Queued {
    int index;
    float plain, position;
  };
  void queueHostPosition(int index, float plain, float position) override {
    std::lock_guard<std::mutex> hold(queueMutex_);
    positionsQueued_.push_back({index, plain, position});
  }
  void queueHostValue(int index) override {
    std::lock_guard<std::mutex> hold(queueMutex_);
    valuesQueued_.push_back(index);
  }
  std::vector<Queued> positionsQueued() {
    std::lock_guard<std::mutex> hold(queueMutex_);
    return positionsQueued_;
  }
  std::vector<int> valuesQueued() {
    std::lock_guard<std::mutex> hold(queueMutex_);
    return valuesQueued_;
  }

  std::atomic<uint32_t> version{0};
  std::atomic<int> sets{0};
  std::atomic<int> quietSets{0};
  std::vector<int> begins, ends;

private:
  std::vector<std::atomic<float>> values_;
  std::mutex queueMutex_;
  std::vector<Queued> positionsQueued_;
  std::vector<int> valuesQueued_;
};

// The controller with its script (the body of the synth_controller module).
class ControllerRig {
public:
  explicit ControllerRig(const std::string& script, int parameterCount = 6, int exportedCount = 3)
      : engine(parameterCount, exportedCount), parameters(exportedCount), synthEnd(&rings) {
    std::string prelude = "package.preload['synth_controller'] = function()\n" + script + "\nend\n";
    controller = std::make_unique<SynthController>(nullptr, prelude.c_str());
    engine.controller.store(controller.get());
    controller->init(&engine, &parameters, &synthEnd);
  }
  ~ControllerRig() {
    engine.controller.store(nullptr);
    controller.reset();
  }

  // Runs a snippet in the controller state under its lock; its one result as
  // text, or "ERROR: message".
  std::string eval(const std::string& code) {
    ScopedCriticalSection guard(controller->getLock());
    return kvf_test::eval(controller->getLuaState(), code);
  }
  double number(const std::string& expression) {
    return std::stod(eval("return " + expression));
  }

  // Waits (up to the limit) until the condition holds.
  static bool waitFor(const std::function<bool()>& condition, int limitMs = 5000) {
    for (int waited = 0; waited < limitMs; waited += 2) {
      if (condition())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }

  // One chunk on the calling thread: stereo outputs of n frames.
  int chunk(int n, MidiEventList* events = nullptr, bool realtime = true,
            DSPTransport* transport = nullptr) {
    left.assign(static_cast<size_t>(n), -99.0f);
    right.assign(static_cast<size_t>(n), -99.0f);
    float* outs[2] = {left.data(), right.data()};
    return controller->process(events, nullptr, nullptr, outs, n, realtime, 0, 2, transport);
  }

  FakeEngine engine;
  FakeParameterController parameters;
  GuiMessageRings rings;
  KvfSimpleGUICommunicationForSynth synthEnd;
  std::unique_ptr<SynthController> controller;
  std::vector<float> left, right;
};

// What one chunk of the host audio thread gave.
struct ChunkRecord {
  int result;
  bool engineRan;
  std::vector<float> left; // the chunk's left channel
};

// Calls process chunk after chunk, like a host's audio thread, with one host
// note-on (key = chunk number mod 128) at frame 5 of each chunk, and a
// program change at frame 3 when a program (0..127) is given.
class HostAudioThread {
public:
  HostAudioThread(ControllerRig& rig, int frames, int pauseMicroseconds = 500, int program = -1)
      : rig_(rig), frames_(frames), pause_(pauseMicroseconds), program_(program) {
    thread_ = std::thread([this] { run(); });
  }
  ~HostAudioThread() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable())
      thread_.join();
  }
  std::vector<ChunkRecord> records() {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
  }

private:
  void run() {
    MidiEventList host;
    std::vector<float> left(static_cast<size_t>(frames_)), right(static_cast<size_t>(frames_));
    for (int k = 0; !stop_.load(); ++k) {
      if (program_ >= 0)
        host.addEvent(3, 0xC0, static_cast<uint8_t>(program_), 0);
      host.addEvent(5, 0x90, static_cast<uint8_t>(k % 128), 100);
      float* outs[2] = {left.data(), right.data()};
      const int before = rig_.engine.processCalls.load();
      const int result =
          rig_.controller->process(&host, nullptr, nullptr, outs, frames_, true, 0, 2, nullptr);
      const bool ran = rig_.engine.processCalls.load() != before;
      host.consumeFrames(frames_);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        records_.push_back({result, ran, left});
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pause_));
    }
  }

  ControllerRig& rig_;
  int frames_;
  int pause_;
  int program_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<ChunkRecord> records_;
};

} // namespace kvf_test
