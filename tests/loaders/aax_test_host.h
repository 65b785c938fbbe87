// A small AAX host for the tests: loads the AAX plug-in file, describes it
// into a recording collection and makes effect and editor objects through
// the creators the description registered. The plug-in file is never
// unloaded (the engines it loads stay loaded).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include "loaders/aax/vst_aax_wrapper.h"
#include "platform/aax/aax_recording_host.h"
#include "tests/loaders/fake_engine/fake_engine.h"
#include "tests/loaders/loader_test_support.h"

namespace loader_test {

class AaxTestHost {
 public:
  explicit AaxTestHost(const std::string& path = aaxPath()) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (!library) return;
    const auto entry = reinterpret_cast<AaxPluginEntryProc>(dlsym(library, kAaxPluginEntryName));
    EXPECT_NE(entry, nullptr);
    if (entry) entry_ = entry();
  }

  AaxResult describe(AaxRecordingCollection* collection) {
    return entry_ ? entry_->describe(collection) : kAaxErrorNullObject;
  }

  // Describes the plug-in and keeps the description; false without effect.
  bool describe() {
    collection_.reset(new AaxRecordingCollection);
    return describe(collection_.get()) == kAaxSuccess && collection_->effects.size() == 1;
  }
  AaxRecordingCollection& collection() { return *collection_; }
  AaxRecordingDescriptor* effectDescriptor() {
    return collection_ && !collection_->effects.empty() ? collection_->effects.begin()->second : nullptr;
  }

  // A new effect object from the described creator.
  std::unique_ptr<AAX_CInstrumentParameters> createEffect() {
    AaxRecordingDescriptor* d = effectDescriptor();
    if (!d || !d->procs.count(kAaxProcPtrEffectParameters)) return nullptr;
    return std::unique_ptr<AAX_CInstrumentParameters>(
        static_cast<AAX_CInstrumentParameters*>(d->procs[kAaxProcPtrEffectParameters]()));
  }
  std::unique_ptr<AAX_CEffectGUI> createGUI() {
    AaxRecordingDescriptor* d = effectDescriptor();
    if (!d || !d->procs.count(kAaxProcPtrEffectGUI)) return nullptr;
    return std::unique_ptr<AAX_CEffectGUI>(static_cast<AAX_CEffectGUI*>(d->procs[kAaxProcPtrEffectGUI]()));
  }

 private:
  const AaxPluginEntry* entry_ = nullptr;
  std::unique_ptr<AaxRecordingCollection> collection_;
};

// "<PROGRAMFILES(X86)>/Orrenhall/Zelphar 2/bin32/Zelphar 2 Shared.bin" is the
// test engine, for the whole test program.
inline const std::string& fakeProgramFilesX86() {
  static kvf_test::TempFolder root;
  static const bool made = [] {
    const std::string bin32 = root / "Orrenhall/Zelphar 2/bin32";
    std::filesystem::create_directories(bin32);
    std::filesystem::create_symlink(fakeEnginePath(), bin32 + "/" + kEngineFile);
    return true;
  }();
  (void)made;
  return root.path();
}

class AaxFakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same file the plug-in loads, so the same library.
    void* engine = dlopen((fakeProgramFilesX86() + "/Orrenhall/Zelphar 2/bin32/" + kEngineFile).c_str(),
                          RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(engine, nullptr) << dlerror();
    const auto reset = reinterpret_cast<FakeEngineResetProc>(dlsym(engine, kFakeEngineResetName));
    fake = reinterpret_cast<FakeEngineControlProc>(dlsym(engine, kFakeEngineControlName))();
    reset();
    ASSERT_TRUE(host.describe());
    reset();
  }

  // The wrapper behind an effect object the plug-in made (same layout on
  // both sides of the library boundary).
  static VSTAAXWrapper* wrapper(const std::unique_ptr<AAX_CInstrumentParameters>& effect) {
    return static_cast<VSTAAXWrapper*>(effect.get());
  }

  // The record since the last clear, "opcode" per dispatcher call ("main"
  // for VSTPluginMain), with the instance number when asked.
  std::vector<std::string> calls(bool withInstance = false) const {
    std::vector<std::string> list;
    for (int i = 0; i < fake->callCount; ++i) {
      const FakeEngineCall& c = fake->calls[i];
      std::string text = c.opcode == kFakeEngineMain ? "main" : std::to_string(c.opcode);
      if (c.opcode == effMainsChanged) text += "(" + std::to_string(c.value) + ")";
      if (withInstance && c.opcode != kFakeEngineMain) text += "@" + std::to_string(c.instance);
      list.push_back(text);
    }
    return list;
  }

  kvf_test::ScopedEnv programFiles{"PROGRAMFILES(X86)", fakeProgramFilesX86().c_str()};
  AaxTestHost host;
  FakeEngineControl* fake = nullptr;
  AaxRecordingController controller;
};

using Calls = std::vector<std::string>;

}  // namespace loader_test
