// A small AAX host for the tests: loads the AAX plug-in file, describes it
// into a recording collection and makes effect and editor objects through
// the creators the description registered. The plug-in file is never
// unloaded (the engines it loads stay loaded).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

#include "platform/aax/aax_recording_host.h"
#include "tests/loaders/loader_test_support.h"

namespace loader_test {

class AaxTestHost {
 public:
  AaxTestHost() {
    void* library = dlopen(aaxPath().c_str(), RTLD_NOW | RTLD_LOCAL);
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

}  // namespace loader_test
