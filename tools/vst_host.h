// A minimal offline VST 2.4 host: loads one plug-in library, creates the
// plug-in through its VSTPluginMain with this host's callback and drives it
// through the effect record.
//
// The callback answers what a plug-in asks an offline renderer: interface
// version 2400, the transport (time info) of the block being rendered, the
// process level (offline while rendering; otherwise user, or real-time for a
// caller that plays the host's audio thread), the sample rate
// and block size, the host's product and vendor strings, and it takes
// automation, edit gestures, display updates, editor window sizes and MIDI
// requests. One host object exists at a
// time (the callback cannot tell hosts apart before the plug-in exists).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"

class VstHost {
 public:
  static constexpr const char* kProductString = "KVF Render";
  static constexpr const char* kVendorString = "KVF";
  static constexpr int32_t kVendorVersion = 1;

  VstHost();
  ~VstHost();  // closes the plug-in and the library
  VstHost(const VstHost&) = delete;
  VstHost& operator=(const VstHost&) = delete;

  // Loads the library and creates the plug-in. False with error() set for a
  // library that cannot be loaded, one without VSTPluginMain, an entry that
  // returns no effect, or a record that is not a VST 2 effect.
  bool load(const std::string& path);
  // effClose (when a plug-in exists) and unloads the library.
  void unload();
  // effClose (when a plug-in exists) and a new plug-in from the library
  // loaded last, which stays loaded: what a host does to make another
  // instance. False with error() set when no library is loaded or the
  // entry returns no VST 2 effect.
  bool reopen();

  AEffect* effect() const { return effect_; }
  const std::string& error() const { return error_; }
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  // What the callback reports.
  void setSampleRate(uint32_t rate) { sampleRate_ = rate; }
  void setBlockSize(int32_t frames) { blockSize_ = frames; }
  // The transport handed out by audioMasterGetTime.
  VstTimeInfo& timeInfo() { return time_; }
  // Offline process level while set, user level otherwise.
  void setRendering(bool on) { rendering_.store(on); }
  // Real-time process level while set and not rendering: the plug-in then
  // leaves its idle work to its own thread, as it does in a live host.
  void setRealtime(bool on) { realtime_.store(on); }

  // audioMasterAutomate calls received so far.
  int automationCount() const { return automations_.load(); }
  // audioMasterBeginEdit and audioMasterEndEdit calls received so far.
  int beginEditCount() const { return beginEdits_.load(); }
  int endEditCount() const { return endEdits_.load(); }
  // audioMasterUpdateDisplay calls received so far.
  int displayUpdateCount() const { return displayUpdates_.load(); }
  // The last size the plug-in asked its editor window to take
  // (audioMasterSizeWindow: width, height), and how many times it asked.
  int sizeWindowCount() const { return sizeWindows_.load(); }
  int sizeWindowWidth() const { return sizeWindowWidth_.load(); }
  int sizeWindowHeight() const { return sizeWindowHeight_.load(); }
  // The calls by which the host learns of changes (automate with its
  // value, begin and end edit, update display) in the order they came, the
  // first kEditLogLimit of them.
  struct EditCall {
    int32_t opcode;
    int32_t index;
    float value;
    std::thread::id thread = std::this_thread::get_id(); // the plug-in's thread that called
  };
  static constexpr size_t kEditLogLimit = 4096;
  std::vector<EditCall> editLog() const;
  void clearEditLog();
  // Called with each of those calls, on the plug-in's calling thread, before
  // the host answers it (none: nothing); set it while no call can come.
  void watchEditCalls(std::function<void(const EditCall&)> watcher) { watcher_ = std::move(watcher); }

 private:
  static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                           void* ptr, float opt);
  intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  static VstHost* current_;

  // A new plug-in from entry_; false (and the library unloaded) when it
  // gives none.
  bool create();

  void* library_ = nullptr;
  VstPluginMainProc entry_ = nullptr;
  AEffect* effect_ = nullptr;
  std::string error_;
  uint32_t sampleRate_ = 44100;
  int32_t blockSize_ = 512;
  VstTimeInfo time_;
  std::atomic<bool> rendering_{false};
  std::atomic<bool> realtime_{false};
  std::atomic<int> automations_{0};
  std::atomic<int> beginEdits_{0};
  std::atomic<int> endEdits_{0};
  std::atomic<int> displayUpdates_{0};
  std::atomic<int> sizeWindows_{0};
  std::atomic<int> sizeWindowWidth_{0};
  std::atomic<int> sizeWindowHeight_{0};
  std::function<void(const EditCall&)> watcher_;
  mutable std::mutex editMutex_;
  std::vector<EditCall> edits_;
  void logEdit(const EditCall& call);
};
