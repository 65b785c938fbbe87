// The instrument's chance (Variation's draws, the resonator's tuning error,
// the mallet's noise) belongs to its instance, not to the thread that plays
// it, through the engine library's entry point as a host drives it: each
// instance made on one thread (the host's GUI thread) and played on others.
//  - Two instances made at one held second and played on one audio thread,
//    block by block in turn, each render what the same instance renders
//    played alone, to the bit (before, both drew from the audio thread's one
//    sequence: each strike depended on what the other had played);
//  - one instance whose blocks alternate between two threads, as a host's
//    pool of audio threads runs them, renders what one thread renders;
//  - instances made at two held seconds strike differently (before, the
//    clock's seed stayed on the thread that made the instance, and the
//    audio thread drew the same sequence whatever the clock said);
//  - one instance plays a passage again with other draws, and the same to
//    the bit once Variation, the mallet's noise and the noise burst are off
//    (the guide's advice for rendering a passage twice alike).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/held_clock.h"
#include "tests/support/host_thread.h"

using namespace e2e;

namespace {

using kvf_test::HeldClock;
using kvf_test::HostThread;

// The host's answers: the same for every instance, so one callback serves
// them all (no transport, so nothing of the passage depends on a clock).
intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  switch (opcode) {
    case audioMasterVersion:
      return 2400;
    case audioMasterGetSampleRate:
      return kRate;
    case audioMasterGetBlockSize:
      return kBlock;
    case audioMasterGetCurrentProcessLevel:
      return kVstProcessLevelRealtime;
    case audioMasterGetProductString:
      if (!ptr) return 0;
      std::strcpy(static_cast<char*>(ptr), "Chance Host");
      return 1;
    case audioMasterWantMidi:
      return 1;
    default:
      return 0;
  }
}

// The passage: a Tubular Bell (program 6) struck on several keys and
// velocities, then, after a program change inside a block, the Timpani
// (program 9, a noise mallet) likewise; 2.2 s in 512-frame blocks.
constexpr int kBlocks = 190;
// With `notesOnly`, the strikes without the program changes.
void addPassageEvents(int block, EventBlock<4>& events, bool notesOnly = false) {
  static const int keys[] = {60, 67, 48, 72, 55, 64, 41, 79};
  if (block == 0 && !notesOnly) events.add(0, 0xC0, 6, 0);
  if (block == 95 && !notesOnly) events.add(200, 0xC0, 9, 0);
  if (block % 12 == 1) {
    const int n = block / 12;
    events.add(37 * (n % 5), 0x90, keys[n % 8], 60 + 9 * (n % 7));
  }
  if (block % 12 == 9) events.add(11, 0x80, keys[(block / 12) % 8], 0);
}

// One instance of the plug-in, made and switched on on the calling thread.
class Instance {
 public:
  explicit Instance(VstPluginMainProc entry) : effect_(entry(hostCallback)) {
    if (!effect_) return;
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    dispatch(effSetBlockSize, 0, kBlock);
    dispatch(effMainsChanged, 0, 1);
  }
  ~Instance() {
    if (!effect_) return;
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool made() const { return effect_ != nullptr; }
  AEffect* effect() const { return effect_; }
  // Switched off and on: every voice and the room from rest.
  void restart() {
    dispatch(effMainsChanged, 0, 0);
    dispatch(effMainsChanged, 0, 1);
  }
  // Block `block` of the passage, on the calling thread; its two channels
  // appended to `out`.
  void play(int block, bool notesOnly = false) {
    EventBlock<4> events;
    addPassageEvents(block, events, notesOnly);
    if (events.numEvents) dispatch(effProcessEvents, 0, 0, events.get());
    std::vector<float> l(kBlock), r(kBlock);
    float* outputs[2] = {l.data(), r.data()};
    effect_->processReplacing(effect_, nullptr, outputs, kBlock);
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), r.begin(), r.end());
  }
  std::vector<float> out;

 private:
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
  }
  AEffect* effect_;
};

class InstrumentOwnChance : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    entry_ = reinterpret_cast<VstPluginMainProc>(dlsym(library_, "VSTPluginMain"));
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    if (library_) dlclose(library_);
  }
  // An instance made on this thread while the clock is held at `second`.
  std::unique_ptr<Instance> make(std::time_t second) {
    HeldClock clock(second);
    auto instance = std::make_unique<Instance>(entry_);
    EXPECT_TRUE(instance->made());
    return instance;
  }
  // The passage of an instance made at `second`, played alone on one audio
  // thread.
  std::vector<float> alone(std::time_t second) {
    std::unique_ptr<Instance> instance = make(second);
    HostThread audio;
    audio.run([&] {
      for (int b = 0; b < kBlocks; ++b) instance->play(b);
    });
    return instance->out;
  }
  static double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double largest = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
    return largest;
  }
  static double peak(const std::vector<float>& a) {
    double p = 0.0;
    for (float x : a) p = std::max(p, std::fabs(static_cast<double>(x)));
    return p;
  }

  LibraryEnvironment environment_;
  void* library_ = nullptr;
  VstPluginMainProc entry_ = nullptr;
};

constexpr std::time_t kSecond = 1700000000;

TEST_F(InstrumentOwnChance, TwoInstancesOnOneAudioThreadEachPlayAsAlone) {
  const std::vector<float> want = alone(kSecond);
  ASSERT_GT(peak(want), 0.05);
  std::unique_ptr<Instance> a = make(kSecond), b = make(kSecond);
  HostThread audio;
  audio.run([&] {
    for (int k = 0; k < kBlocks; ++k) {
      a->play(k);
      b->play(k);
    }
  });
  EXPECT_EQ(largestDifference(a->out, want), 0.0);
  EXPECT_EQ(largestDifference(b->out, want), 0.0);
}

TEST_F(InstrumentOwnChance, BlocksAlternatingBetweenTwoThreadsPlayAsOnOne) {
  const std::vector<float> want = alone(kSecond);
  std::unique_ptr<Instance> instance = make(kSecond);
  HostThread first, second;
  for (int k = 0; k < kBlocks; ++k) (k % 2 ? second : first).run([&] { instance->play(k); });
  EXPECT_EQ(largestDifference(instance->out, want), 0.0);
}

// (The Tubular Bell's part: the Timpani's noise, seeded per voice from the
// clock as the graph is made, differed before too.)
TEST_F(InstrumentOwnChance, InstancesMadeAtTwoSecondsStrikeDifferently) {
  std::vector<float> one = alone(kSecond), other = alone(kSecond + 1);
  const size_t bell = size_t{95} * 2 * kBlock;
  one.resize(bell);
  other.resize(bell);
  // Variation alone moves a strike by far more than this.
  EXPECT_GT(largestDifference(one, other), 1e-3);
}

TEST_F(InstrumentOwnChance, APassagePlayedAgainDrawsAnewUnlessChanceIsOff) {
  std::unique_ptr<Instance> instance = make(kSecond);
  AEffect* effect = instance->effect();
  const std::vector<ParameterDescription> parameters = productParameters();
  ASSERT_EQ(static_cast<size_t>(effect->numParams), parameters.size());
  // The first sound (the Glockenspiel: Variation 30 %), its notes twice over,
  // from rest each time.
  auto twice = [&] {
    std::vector<std::vector<float>> renders;
    for (int pass = 0; pass < 2; ++pass) {
      instance->restart();
      instance->out.clear();
      for (int b = 0; b < 60; ++b) instance->play(b, true);
      renders.push_back(instance->out);
    }
    return renders;
  };
  std::vector<std::vector<float>> renders = twice();
  ASSERT_GT(peak(renders[0]), 0.01);
  EXPECT_GT(largestDifference(renders[0], renders[1]), 1e-3);
  int off = 0;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string& key = parameters[i].key;
    if (key == "variation" || key == "noise" || key == "noise_level") {
      effect->setParameter(effect, static_cast<int32_t>(i), 0.0f);
      ++off;
    }
  }
  ASSERT_EQ(off, 3);
  for (int b = 0; b < 10; ++b) instance->play(kBlocks - 1, true);  // the values' glides run out
  renders = twice();
  ASSERT_GT(peak(renders[0]), 0.01);
  EXPECT_EQ(largestDifference(renders[0], renders[1]), 0.0);
}

}  // namespace
