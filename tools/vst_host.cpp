/*
 * Loads a plug-in library, gets an effect record from its entry point and carries calls both ways.
 * Host calls go out through dispatch; the plug-in's calls arrive at the static callback, which
 * finds the object through current_ and hands them to answer. load and reopen both end in create,
 * and unload undoes whatever part of that was reached. Edit notifications bump atomic counters and
 * pass through logEdit, which guards the log with a mutex because they may come from several
 * threads.
 */
#include "tools/vst_host.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/vst2/audio_effect.h"

VstHost* VstHost::current_ = nullptr;

VstHost::VstHost() {
  std::memset(&time_, 0, sizeof time_);
  time_.sampleRate = sampleRate_;
  time_.tempo = 120.0;
  time_.timeSigNumerator = 4;
  time_.timeSigDenominator = 4;
  time_.flags = kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
  // Registered before any load because a plug-in may call back while its entry point is still
  // running.
  current_ = this;
}

VstHost::~VstHost() {
  // Runs while current_ still points here, so calls the plug-in makes during effClose get answers.
  // The check below leaves a host constructed later registered.
  unload();
  if (current_ == this) current_ = nullptr;
}

bool VstHost::load(const std::string& path) {
  unload();
  error_.clear();
  // A path without a slash would make the loader search the library path.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes unresolved symbols fail here, where they can be reported, instead of at a later
  // call.
  library_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* why = dlerror();
    error_ = "cannot load the plug-in library '" + path + "': " + (why ? why : "unknown error");
    return false;
  }
  void* entry = dlsym(library_, "VSTPluginMain");
  if (!entry) {
    error_ = "'" + path + "' has no VSTPluginMain entry point: not a VST 2 plug-in";
    unload();
    return false;
  }
  entry_ = reinterpret_cast<VstPluginMainProc>(entry);
  return create();
}

bool VstHost::create() {
  // effect_ is still null while the entry runs, so a dispatch made during that time returns 0.
  effect_ = entry_(&VstHost::callback);
  if (!effect_) {
    error_ = "the plug-in's VSTPluginMain returned no effect (null)";
    unload();
    return false;
  }
  if (effect_->magic != kEffectMagic || !effect_->dispatcher) {
    error_ = "the plug-in's VSTPluginMain returned a record that is not a VST 2 effect";
    effect_ = nullptr;  // nothing safe can be called on it
    unload();
    return false;
  }
  return true;
}

bool VstHost::reopen() {
  if (effect_) {
    dispatch(effClose);
    effect_ = nullptr;
  }
  error_.clear();
  if (!library_ || !entry_) {
    error_ = "no plug-in library is loaded";
    return false;
  }
  return create();
}

void VstHost::unload() {
  if (effect_) {
    // effClose runs code inside the library, so it must come before dlclose.
    dispatch(effClose);
    effect_ = nullptr;
  }
  if (library_) {
    dlclose(library_);
    library_ = nullptr;
  }
  entry_ = nullptr;
}

intptr_t VstHost::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

intptr_t VstHost::callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                           void* ptr, float opt) {
  (void)effect;
  return current_ ? current_->answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t VstHost::answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  (void)index;
  (void)value;
  (void)opt;
  switch (opcode) {
    case audioMasterVersion:
      return kVstVersion;
    case audioMasterGetTime:
      // The plug-in gets a pointer to the host's own record, so later changes through timeInfo()
      // show in it without another call.
      return reinterpret_cast<intptr_t>(&time_);
    case audioMasterGetCurrentProcessLevel:
      if (rendering_.load()) return kVstProcessLevelOffline;
      return realtime_.load() ? kVstProcessLevelRealtime : kVstProcessLevelUser;
    case audioMasterGetSampleRate:
      return static_cast<intptr_t>(sampleRate_);
    case audioMasterGetBlockSize:
      return blockSize_;
    case audioMasterGetProductString:
      if (!ptr) return 0;
      vst_copy_text(static_cast<char*>(ptr), kProductString, kVstMaxProductStrLen);
      return 1;
    case audioMasterGetVendorString:
      if (!ptr) return 0;
      vst_copy_text(static_cast<char*>(ptr), kVendorString, kVstMaxVendorStrLen);
      return 1;
    case audioMasterGetVendorVersion:
      return kVendorVersion;
    case audioMasterAutomate:
      automations_.fetch_add(1);
      logEdit({opcode, index, opt});
      return 0;
    case audioMasterBeginEdit:
      beginEdits_.fetch_add(1);
      logEdit({opcode, index, 0.0f});
      return 1;
    case audioMasterEndEdit:
      endEdits_.fetch_add(1);
      logEdit({opcode, index, 0.0f});
      return 1;
    case audioMasterUpdateDisplay:
      displayUpdates_.fetch_add(1);
      logEdit({opcode, index, 0.0f});
      return 1;
    case audioMasterSizeWindow:
      sizeWindowWidth_.store(index);
      sizeWindowHeight_.store(static_cast<int>(value));
      // Counted after both sizes are stored, so a reader that sees the new count does not get the
      // sizes from before this request.
      sizeWindows_.fetch_add(1);
      return 1;
    case audioMasterWantMidi:
      return 1;
    case audioMasterCanDo: {
      const char* text = static_cast<const char*>(ptr);
      if (!text) return 0;
      static const char* const kCan[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "sizeWindow"};
      for (const char* can : kCan)
        if (std::strcmp(text, can) == 0) return 1;
      return 0;
    }
    default:
      return 0;
  }
}

void VstHost::logEdit(const EditCall& call) {
  // Called outside the lock, so a watcher may call editLog or clearEditLog without deadlock; the
  // log does not hold this call yet. Once the log is full, further calls are left out of it while
  // the counters go on.
  if (watcher_) watcher_(call);
  std::lock_guard<std::mutex> guard(editMutex_);
  if (edits_.size() < kEditLogLimit) edits_.push_back(call);
}

std::vector<VstHost::EditCall> VstHost::editLog() const {
  std::lock_guard<std::mutex> guard(editMutex_);
  return edits_;
}

void VstHost::clearEditLog() {
  std::lock_guard<std::mutex> guard(editMutex_);
  edits_.clear();
}
