// Changing host parameters from the engine side (controller script) and the
// GUI side (editor script): the controller interface, its implementation over
// the plug-in's SimpleParameterStorage, and the guard that silences host
// notification around one operation.
#pragma once

#include <atomic>

#include "platform/vst_host_callback.h"

class SimpleParameterStorage;

// Told of stored values that changed (0-based index, plain value).
class KvfParameterListener {
 public:
  virtual ~KvfParameterListener() = default;
  virtual void parameterChanged(int index, float value) = 0;
};

class KvfParameterControllerInterface {
 public:
  virtual ~KvfParameterControllerInterface() = default;
  virtual void beginParameterChange(int index) { (void)index; }
  virtual void endParameterChange(int index) { (void)index; }
  virtual void setParameter(int index, float value) = 0;
  virtual float getParameter(int index) = 0;
  virtual void syncParameters() {}
  // Tells the host the stored value of one parameter as automation, with no
  // edit gesture, whether or not this controller notifies on a set and
  // whatever guard is open: for values the plug-in changed on its own (a
  // MIDI program change), so that the host's controls show them. Not for
  // the audio thread.
  virtual void announceValue(int index) { (void)index; }

  KvfParameterListener* listener = nullptr; // not owned
  std::atomic<int> suppressionCount{0};     // host notification off while > 0
};

// Host notification off for the lifetime of the guard (controller may be null).
class ParameterNotificationGuard {
 public:
  explicit ParameterNotificationGuard(KvfParameterControllerInterface* controller);
  ~ParameterNotificationGuard();
  ParameterNotificationGuard(const ParameterNotificationGuard&) = delete;
  ParameterNotificationGuard& operator=(const ParameterNotificationGuard&) = delete;

 private:
  KvfParameterControllerInterface* controller_;
};

// The plug-in's controller over its storage. With notify set (the editor's
// controller) changes of automatable parameters go to the host as automation,
// with begin and end of an edit gesture; without it (the engine side's) the
// host is told nothing.
class KvfVSTParameterController : public KvfParameterControllerInterface {
 public:
  KvfVSTParameterController(KvfPluginEffect* effect, audioMasterCallback hostCallback,
                            SimpleParameterStorage* storage, bool notify);
  ~KvfVSTParameterController() override;
  KvfVSTParameterController(const KvfVSTParameterController&) = delete;
  KvfVSTParameterController& operator=(const KvfVSTParameterController&) = delete;

  void beginParameterChange(int index) override;
  void endParameterChange(int index) override;
  // Stores a changed plain value; an unchanged value does nothing at all.
  void setParameter(int index, float value) override;
  float getParameter(int index) override;
  // Tells the listener, in index order, of every stored value that differs
  // from the one this controller last read, wrote or reported.
  void syncParameters() override;
  void announceValue(int index) override;

 private:
  bool mayTellHost(unsigned index) const;

  SimpleParameterStorage* storage_;
  KvfPluginEffect* effect_;
  audioMasterCallback hostCallback_;
  std::atomic<float>* lastSeen_; // per parameter; read and written by this controller's users
  unsigned lastSeenCount_; // the storage's count when the controller was made
  bool notify_;
};
