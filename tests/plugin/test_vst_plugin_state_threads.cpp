// State chunks of the instrument as shipped (the product's scripts and
// engine) through VSTPluginMain, with hosts of the shapes real hosts have:
// two threads that save and load at once while the audio thread plays; a
// host that holds its processing lock while it loads; one that guards every
// call, its automation handler too, with one recursive lock; a load while
// the audio thread is inside a chunk; many loads of a state with MIDI links
// while the audio plays. The product's engine runs behind a gate that a test
// can close to hold the audio thread inside a chunk's DSP.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "plugin/chunk_answers.h"
#include "plugin/engine_interface.h"
#include "plugin/midi_link_map.h"
#include "plugin/product_factory.h"
#include "plugin/synth_controller.h"
#include "plugin/synth_wrapper.h"  // KvfEngineUse
#include "plugin/vst_plugin.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/support/host_thread.h"
#include "tests/support/vst_event_block.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kBlock = 512;
// How long a test waits for what must happen long before (a deadlock guard).
constexpr auto kGuard = 10s;

// The product's engine with a gate before its DSP: closed, the next process
// call waits inside the chunk (the audio thread holds the engine) until the
// gate opens. Every other operation goes straight through.
class GatedEngine : public KvfDSPInterface {
 public:
  explicit GatedEngine(KvfDSPInterface* inner) : inner_(inner) {}
  KvfDSPInterface* inner() const { return inner_; }

  int initialize(float rate) override { return inner_->initialize(rate); }
  void shutdown() override { inner_->shutdown(); }
  int getParameterCount() override { return inner_->getParameterCount(); }
  int getExportedParameterCount() override { return inner_->getExportedParameterCount(); }
  float getParameter(int index) override { return inner_->getParameter(index); }
  void setParameter(int index, float value) override { inner_->setParameter(index, value); }
  int getOutputValueCount() override { return inner_->getOutputValueCount(); }
  float getOutputValue(int index) override { return inner_->getOutputValue(index); }
  void reset(float rate) override { inner_->reset(rate); }
  int control(int code, void* data, int* size) override { return inner_->control(code, data, size); }
  int process(MidiEventList* events, MidiEventList* midiOut, float** inputs, float** outputs,
              int frames, int inputCount, int outputCount, DSPTransport* transport) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (closed_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
        held_ = false;
      }
    }
    return inner_->process(events, midiOut, inputs, outputs, frames, inputCount, outputCount,
                           transport);
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
    changed_.notify_all();
  }
  // True once a process call waits at the closed gate.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kGuard, [this] { return held_; });
  }

 private:
  KvfDSPInterface* inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool held_ = false;
};

GatedEngine*& gate() {
  static GatedEngine* engine = nullptr;
  return engine;
}

// The product's engine behind the gate. (The controller then sees no
// wrapper of its own kind: it gives the engine no ownership for the engine
// library's state operations, which none of these tests use.)
KvfDSPInterface* createGatedProductEngine() {
  gate() = new GatedEngine(create_product_engine());
  return gate();
}

void destroyGatedProductEngine(KvfDSPInterface* engine) {
  KvfDSPInterface* product = static_cast<GatedEngine*>(engine)->inner();
  delete engine;
  gate() = nullptr;
  destroy_product_engine(product);
}

// The host: real time at kRate. A host that guards its calls takes its one
// recursive lock in every handler of the plug-in's calls (automation, the
// display update, the time), as around every call it makes.
struct Host {
  VstTimeInfo time;
  std::recursive_mutex callLock;
  std::atomic<bool> guardsCalls{false};
  std::atomic<int> automations{0};

  Host() {
    std::memset(&time, 0, sizeof time);
    time.sampleRate = kRate;
    time.tempo = 120.0;
    time.flags = kVstTempoValid | kVstPpqPosValid;
    current() = this;
  }
  ~Host() { current() = nullptr; }
  static Host*& current() {
    static Host* host = nullptr;
    return host;
  }
  static intptr_t callback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    Host* host = current();
    if (!host) return 0;
    std::unique_lock<std::recursive_mutex> guard(host->callLock, std::defer_lock);
    if (host->guardsCalls.load()) guard.lock();
    switch (opcode) {
      case audioMasterVersion:
        return kVstVersion;
      case audioMasterGetTime:
        return reinterpret_cast<intptr_t>(&host->time);
      case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
      case audioMasterGetSampleRate:
        return kRate;
      case audioMasterAutomate:
        host->automations++;
        return 0;
      case audioMasterUpdateDisplay:
        return 1;
      default:
        return 0;
    }
  }
};

using kvf_test::HostThread;

class StateThreads : public ::testing::Test {
 public:
  void SetUp() override {
    set_product_engine_factory(createGatedProductEngine, destroyGatedProductEngine);
    effect = VSTPluginMain(&Host::callback);
    ASSERT_NE(effect, nullptr);
    plugin = dynamic_cast<GenericVSTPlugin*>(static_cast<AudioEffect*>(effect->object));
    ASSERT_NE(plugin, nullptr);
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    dispatch(effSetBlockSize, 0, kBlock);
    dispatch(effMainsChanged, 0, 1);
    left.resize(kBlock);
    right.resize(kBlock);
  }
  void TearDown() override {
    if (effect) {
      dispatch(effMainsChanged, 0, 0);
      dispatch(effClose);
    }
    effect = nullptr;
    set_product_engine_factory(nullptr, nullptr);
  }

  std::atomic<int> lateSaves{0};

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  // The chunk as the host reads it after the call ("" for none).
  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                            : std::string();
  }
  void load(const std::string& text) {
    ASSERT_EQ(dispatch(effSetChunk, 0, static_cast<intptr_t>(text.size()), const_cast<char*>(text.data())),
              static_cast<intptr_t>(text.size()));
  }
  // One block on the calling thread, with a program change at `frame` when
  // `program` is 0 or more, and control change 1 at frame 0 when asked.
  void block(int program = -1, int frame = 0, bool controller = false) {
    kvf_test::VstEventBlock<2> events;
    if (program >= 0) events.add(frame, 0xC0, program, 0);
    if (controller) events.add(0, 0xB0, 1, 64);
    if (events.numEvents > 0) dispatch(effProcessEvents, 0, 0, events.get());
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, nullptr, outputs, kBlock);
  }
  std::vector<float> hostValues() {
    std::vector<float> values;
    for (int i = 0; i < effect->numParams; ++i) values.push_back(effect->getParameter(effect, i));
    return values;
  }
  std::vector<float> storedValues() {
    std::vector<float> values;
    for (int i = 0; i < effect->numParams; ++i) values.push_back(plugin->getStoredValue(static_cast<unsigned>(i)));
    return values;
  }
  // The engine's values; only while no block runs.
  std::vector<float> engineValues() {
    KvfEngineUse use(plugin->controller()->engineOwnership());
    std::vector<float> values;
    for (int i = 0; use.held() && i < effect->numParams; ++i)
      values.push_back(plugin->engine()->getParameter(i));
    return values;
  }
  // The state a program change to `program` leaves, once the controller
  // has named it `name`.
  std::string soundState(int program, const std::string& name) {
    block(program);
    std::string text;
    for (int k = 0; k < 2000; ++k) {
      text = chunk();
      if (text.find("\nsound=" + name + "\n") != std::string::npos) break;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(text.find("\nsound=" + name + "\n"), std::string::npos) << text;
    return text;
  }
  // The text with `links` parameters (the first ones, in the order the text
  // names them) tied to controllers 1, 2, ..., as loaded and saved again.
  std::string withLinks(const std::string& text, int links) {
    std::istringstream in(text);
    std::string line, extra;
    int tied = 0;
    std::getline(in, line);  // the version line
    while (tied < links && std::getline(in, line)) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos || line.rfind("sound=", 0) == 0) continue;
      extra += "midi_link=" + line.substr(0, equals) + " " + std::to_string(++tied) + "\n";
    }
    EXPECT_EQ(tied, links);
    load(text + extra);
    return chunk();
  }
  MidiLinkMap* links() { return plugin->controller()->midiLinkMap(); }
  size_t retiredLinks() {
    ScopedCriticalSection guard(plugin->controller()->getLock());
    return links() ? links()->retiredCount() : 0;
  }

  kvf_test::TempFolder userFolder;
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", (std::string(KVF_BINARY_DIR) + "/install_root").c_str()};
  kvf_test::ScopedEnv appData{"APPDATA", userFolder.path().c_str()};
  kvf_test::ScopedEnv noDeveloperTree{"KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr};
  Host host;
  AEffect* effect = nullptr;
  GenericVSTPlugin* plugin = nullptr;
  std::vector<float> left, right;
};

// The audio thread of a host: blocks back to back until stopped, each under
// the lock given (none: no lock), with control change 1 in each when asked
// (a walk over the MIDI links).
class AudioThread {
 public:
  AudioThread(StateThreads* test, std::function<void(const std::function<void()>&)> locked,
              bool controller = false)
      : thread_([this, test, locked, controller] {
          while (!stop_.load()) {
            locked([&] { test->block(-1, 0, controller); });
            blocks_++;
            std::this_thread::yield();
          }
        }) {}
  ~AudioThread() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int blocks() const { return blocks_.load(); }
  // True once `more` further blocks have run (within the guard).
  bool runs(int more) {
    const int target = blocks_.load() + more;
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (blocks_.load() < target)
      if (std::chrono::steady_clock::now() > end) return false;
      else std::this_thread::sleep_for(100us);
    return true;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> blocks_{0};
  std::thread thread_;
};

void unlocked(const std::function<void()>& call) { call(); }

// True when the job ends within the guard; a host thread stuck in the
// plug-in cannot be joined, so the test program stops there.
void finish(std::future<void>& job, const char* what) {
  if (job.wait_for(kGuard) == std::future_status::ready) {
    job.get();
    return;
  }
  std::fprintf(stderr, "%s did not return: the host is stuck\n", what);
  std::abort();
}

// Two threads of the host's save (a save and an autosave), and now and
// then load, while a third loads one state after the other and the audio
// thread plays: each reads the data it got after the call returned, as
// hosts do, and every answer is one whole state as a save of it gives it,
// never none.
TEST_F(StateThreads, TwoThreadsSaveWhileAThirdLoadsAndTheAudioPlays) {
  const std::string bell = withLinks(soundState(8, "Bell Plate"), 27);
  const std::string gong = withLinks(soundState(7, "Gong"), 3);
  ASSERT_NE(bell, gong);
  AudioThread audio(this, unlocked);
  ASSERT_TRUE(audio.runs(2));

  constexpr int kSaves = 1200;
  std::atomic<int> savers{2}, empty{0}, broken{0}, bells{0}, gongs{0};
  auto save = [&](int loadEvery) {
    for (int k = 0; k < kSaves; ++k) {
      if (k % loadEvery == loadEvery - 1) load(k % 2 ? gong : bell);
      void* data = nullptr;
      const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
      const std::string text = size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                                                : std::string();
      if (text.empty()) empty++;
      else if (text == bell) bells++;
      else if (text == gong) gongs++;
      else broken++;
    }
    savers--;
  };
  std::thread first(save, 50), second(save, 70);
  int loads = 0;
  while (savers.load() > 0) {
    load(++loads % 2 ? bell : gong);
    std::this_thread::sleep_for(1ms);
  }
  first.join();
  second.join();
  EXPECT_EQ(empty.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(bells + gongs, 2 * kSaves);
  EXPECT_GT(bells.load(), 0);
  EXPECT_GT(gongs.load(), 0);
  EXPECT_GT(loads, 2);
}

// A host that saves from a pool of jobs: many threads in effGetChunk at
// once, each reading its whole answer a moment after the call returns,
// while another thread moves a parameter so that each save differs from
// the one before. No answer changes under its reader, however many threads
// save. A thread that has ended holds no answer: 1,000 short-lived saving
// threads leave none behind.
TEST_F(StateThreads, EachSavingThreadsAnswerHoldsUntilItAsksAgain) {
  std::atomic<bool> moving{true};
  std::thread mover([&] {
    for (int k = 0; moving.load(); ++k) {
      effect->setParameter(effect, 0, static_cast<float>(k % 97) / 96.0f);
      std::this_thread::sleep_for(20us);
    }
  });
  const std::string first = chunk();
  const std::string version = first.substr(0, first.find('\n') + 1);
  ASSERT_FALSE(version.empty());
  for (int threads : {9, 16, 64}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    constexpr int kSaves = 30;
    std::atomic<int> changed{0}, broken{0}, answers{0};
    std::atomic<int> started{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < threads; ++t)
      savers.emplace_back([&] {
        started++;
        while (started.load() < threads) std::this_thread::yield();
        for (int k = 0; k < kSaves; ++k) {
          void* data = nullptr;
          const intptr_t size = dispatch(effGetChunk, 0, 0, &data);
          if (size <= 0 || !data) {
            broken++;
            continue;
          }
          const char* text = static_cast<const char*>(data);
          const std::string read(text, static_cast<size_t>(size));
          std::this_thread::sleep_for(200us);
          if (std::memcmp(text, read.data(), read.size()) != 0) changed++;
          if (read.rfind(version, 0) != 0 || read.back() != '\n') broken++;
          answers++;
        }
      });
    for (std::thread& saver : savers) saver.join();
    EXPECT_EQ(changed.load(), 0) << "of " << answers.load();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(answers.load(), threads * kSaves);
    EXPECT_EQ(chunk_answers::held(plugin), 1u);  // this thread's alone
  }
  moving = false;
  mover.join();

  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::thread> savers;
    for (int t = 0; t < 50; ++t) savers.emplace_back([&] { EXPECT_FALSE(chunk().empty()); });
    for (std::thread& saver : savers) saver.join();
  }
  EXPECT_EQ(chunk_answers::held(plugin), 1u);
}

// Hosts whose threads save after their own thread-exit cleanup has begun:
// a destructor of a pthread key of the host's (one made before the
// thread's first save, one after it), and a thread_local of the host's made
// before the thread's first save. Each late save hands back the whole state
// and leaves nothing behind once the thread has ended, however often it
// saves. (The main thread's saves at the process's exit: the e2e test of
// the quitting host.)
struct LateSaver {
  static StateThreads*& test() {
    static StateThreads* t = nullptr;
    return t;
  }
  static void save(const char* where) {
    for (int k = 0; k < 3; ++k) {
      const std::string text = test()->chunk();
      EXPECT_EQ(text, test()->chunk()) << where;
      EXPECT_EQ(text.rfind("Zelphar 2 state", 0), 0u) << where << ": " << text.substr(0, 40);
    }
    test()->lateSaves++;
  }
  ~LateSaver() { save("a thread_local's destructor"); }
};

TEST_F(StateThreads, ThreadsSaveAfterTheirOwnCleanupHasRun) {
  LateSaver::test() = this;
  chunk();
  ASSERT_EQ(chunk_answers::held(plugin), 1u);
  pthread_key_t before, after;
  ASSERT_EQ(pthread_key_create(&before, [](void*) { LateSaver::save("a key's destructor, made before"); }), 0);
  std::thread([&] {
    pthread_setspecific(before, this);
    chunk();
    ASSERT_EQ(pthread_key_create(&after, [](void*) { LateSaver::save("a key's destructor, made after"); }), 0);
    pthread_setspecific(after, this);
  }).join();
  EXPECT_EQ(lateSaves.load(), 2);
  EXPECT_EQ(chunk_answers::held(plugin), 1u) << "the ended thread's answers are left";
  std::thread([] {
    thread_local LateSaver saver;
    (void)&saver;
    LateSaver::test()->chunk();
  }).join();
  EXPECT_EQ(lateSaves.load(), 3);
  EXPECT_EQ(chunk_answers::held(plugin), 1u);
  pthread_key_delete(before);
  pthread_key_delete(after);
  LateSaver::test() = nullptr;
}

// A host that holds its processing lock while it loads a state (its audio
// thread waits for the lock meanwhile), and one that guards every call
// into the plug-in and every call of the plug-in's (automation, the time)
// with one recursive lock. Each load returns without a block: the load is
// posted, the engine does not have it yet, and what the host reads next
// (the values, the chunk) is the loaded state. The first block after the
// lock passes it to the engine.
TEST_F(StateThreads, ALoadUnderTheHostsLockNeedsNoBlock) {
  const std::string bell = soundState(8, "Bell Plate");
  const std::vector<float> bellValues = hostValues();
  const std::string gong = soundState(7, "Gong");
  const std::vector<float> gongValues = hostValues();
  ASSERT_NE(bellValues, gongValues);
  const struct {
    const char* host;
    bool guardsCalls;
  } shapes[] = {{"processing lock around the load", false}, {"one recursive lock around every call", true}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.host);
    host.guardsCalls = shape.guardsCalls;
    auto locked = [this](const std::function<void()>& call) {
      std::lock_guard<std::recursive_mutex> hold(host.callLock);
      call();
    };
    // Program changes now and then: the values they move reach the host as
    // automation from the audio thread, through the guarded handler.
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
      while (!stop.load()) {
        locked([&] { block(blocks % 4 == 3 ? 0 : -1); });
        ++blocks;
        std::this_thread::yield();
      }
    });
    HostThread loader;
    SynthController* controller = plugin->controller();
    for (int k = 0; k < 6; ++k) {
      const bool toBell = k % 2 == 0;
      std::future<void> job = loader.post([&] {
        std::lock_guard<std::recursive_mutex> hold(host.callLock);  // no block runs now
        const std::vector<float> before = engineValues();
        const uint32_t posted = controller->loadsPosted();
        load(toBell ? bell : gong);
        EXPECT_EQ(controller->loadsPosted(), posted + 1);
        EXPECT_EQ(engineValues(), before);
        EXPECT_EQ(hostValues(), toBell ? bellValues : gongValues);
        EXPECT_EQ(chunk(), toBell ? bell : gong);
      });
      finish(job, "the load under the host's lock");
      const int seen = blocks.load();
      for (int waited = 0; blocks < seen + 2 && waited < 10000; ++waited) std::this_thread::sleep_for(1ms);
      ASSERT_GE(blocks, seen + 2) << "no block after the load";
    }
    stop = true;
    audio.join();
    EXPECT_EQ(engineValues(), storedValues());
    EXPECT_GT(host.automations.load(), 0);
    host.guardsCalls = false;
  }
}

// A load while the audio thread is inside a chunk (the gate holds it in the
// engine's DSP, the state word taken): setChunk returns while the chunk is
// held, and the host reads the loaded state at once. The program change of
// that chunk, later than the gate, comes before the load and changes
// nothing; the next block passes the load to the engine whole, and a
// program change in a later block comes after the load and names its own
// sound.
TEST_F(StateThreads, ALoadDuringAChunkIsPostedAndOrderedAfterItsProgramChanges) {
  const std::string bell = soundState(8, "Bell Plate");
  const std::vector<float> bellValues = storedValues();
  const std::string gong = soundState(7, "Gong");
  block(3);  // a third sound, before the load

  HostThread audio, loader;
  gate()->close();
  std::future<void> held = audio.post([&] { block(7, 256); });
  ASSERT_TRUE(gate()->waitUntilHeld());
  std::future<void> loaded = loader.post([&] { load(bell); });
  finish(loaded, "setChunk during a chunk");
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(plugin->controller()->loadsPosted(), 1u);
  EXPECT_EQ(storedValues(), bellValues);
  EXPECT_EQ(chunk(), bell);

  gate()->open();
  finish(held, "the held block");
  uint32_t sounds = 0;
  int program = 0;
  plugin->controller()->appliedSound(&sounds, &program);
  EXPECT_EQ(program, -1);  // the load came last
  EXPECT_EQ(storedValues(), bellValues);
  EXPECT_EQ(chunk(), bell);
  block();
  EXPECT_EQ(engineValues(), bellValues);

  EXPECT_EQ(soundState(7, "Gong"), gong);
  EXPECT_EQ(engineValues(), storedValues());
}

// Loads of a state with 27 MIDI links while the audio thread plays and
// walks the links: every load retires the links it replaces, and what it
// retired is freed by the next load once a block has passed, not at the
// next suspend.
TEST_F(StateThreads, LoadsWithLinksWhileTheAudioPlaysFreeWhatTheyRetire) {
  const std::string bell = withLinks(soundState(8, "Bell Plate"), 27);
  const std::string gong = withLinks(soundState(7, "Gong"), 27);
  AudioThread audio(this, unlocked, true);
  ASSERT_TRUE(audio.runs(2));
  size_t most = 0;
  for (int k = 0; k < 200; ++k) {
    load(k % 2 ? bell : gong);
    most = std::max(most, retiredLinks());
    // A block between loads, as a host's loads come: links retired during
    // a walk wait for that walk's end, and a loader that outran a stalled
    // audio thread would pile up loads' worth of them on a busy machine.
    ASSERT_TRUE(audio.runs(1));
  }
  ASSERT_TRUE(audio.runs(2));
  const auto end = std::chrono::steady_clock::now() + kGuard;
  while (retiredLinks() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(retiredLinks(), 0u);
  EXPECT_LT(most, 2u * 27u);
  std::printf("at most %zu links retired and not yet freed between loads\n", most);
}

}  // namespace
