// Changing host parameters from the engine side (controller script) and the
// GUI side (editor script): the controller interface, its implementation over
// the plug-in's SimpleParameterStorage, and the guard that silences host
// notification around one operation.
#pragma once

#include <atomic>
#include <cstdint>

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
  // A count that grows whenever a stored value changes (0 when this
  // controller cannot tell).
  virtual uint32_t valuesVersion() { return 0; }

  // --- What the host learns later, on a thread of its own ----------------
  // The plug-in never calls the host where it learns of a change: the
  // worker thread, or anywhere while it holds a lock of its own, can
  // deadlock a host that guards its own calls with a lock. It queues the
  // news here, and a host thread that holds no lock of the plug-in's sends
  // it: the GUI thread's editor idle, the audio thread after a block, the
  // thread that loaded a state.
  //
  // Queues the stored value of one parameter for the host, as automation
  // with no edit gesture, whether or not this controller notifies on a set
  // and whatever guard is open: for values the plug-in changed on its own
  // (a MIDI program change), so that the host's controls show them. The
  // host's position is worked out here, so not on the audio thread.
  virtual void queueHostValue(int index) { (void)index; }
  // The same for a link's move of a plain value whose host position the
  // link knows: nothing is converted, so the audio thread may call it (no
  // lock, no script, no allocation). A controller's run of moves is one edit
  // of the parameter: its first value goes out after an edit's begin, and
  // the edit ends once the controller has been still a while (see
  // tellHostValues) or the links stop taking controllers (queueEndEdits).
  virtual void queueHostPosition(int index, float plain, float position) {
    (void)index;
    (void)plain;
    (void)position;
  }
  // Queues the end of every open edit that waits for stillness (a link's,
  // an editor's change that is over), for the next sending of values: the
  // links' learning started or stopped, so the controllers
  // that moved them no longer do (any thread).
  virtual void queueEndEdits() {}
  // Queues a request that the host read again what it shows of the
  // plug-in (audioMasterUpdateDisplay).
  virtual void queueDisplayUpdate() {}
  // Sends the queued values, each once, whose stored value is still the
  // one queued (a value changed since came by a route the host hears of
  // itself, or is queued again), then ends every open edit but a drag's
  // under way: for a thread that sends while the host runs no blocks, so
  // no link moves, and no host records a touch. No
  // edit begins here: the values go out alone, since a host that records a
  // touched control may be unable to place a point on the thread that sends
  // while it runs no blocks (an edit begun after a block still ends here). No
  // lock, no script and no allocation: the audio thread may call it, and so
  // may two threads at once (one sends; the other leaves the news queued
  // for the next call).
  virtual void tellHostValues() {}
  // Sends a queued display update. Not for the audio thread: a host
  // answers it with its own display work.
  virtual void tellHostDisplay() {}
  // Ends the host's open edits and sends nothing else: every edit that waits
  // for its parameter's stillness (a link's, an editor's change that is
  // over), and with `editorsToo` every edit (a drag under way too), for a
  // host thread that finds the host has stopped running blocks, or
  // that suspends or closes the plug-in. An edit's end alone is safe on any
  // thread of the host's. When another thread is sending, that thread ends
  // them as it finishes. (An editor's gesture still under way begins a new
  // edit with its next news after a block.)
  virtual void endOpenEdits(bool editorsToo) { (void)editorsToo; }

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
// with begin and end of an edit gesture, through the sender it is given;
// without it (the engine side's) the host is told nothing as values are set,
// and this controller sends what is queued with it.
class KvfVSTParameterController : public KvfParameterControllerInterface {
 public:
  KvfVSTParameterController(KvfPluginEffect* effect, audioMasterCallback hostCallback,
                            SimpleParameterStorage* storage, bool notify);
  ~KvfVSTParameterController() override;
  KvfVSTParameterController(const KvfVSTParameterController&) = delete;
  KvfVSTParameterController& operator=(const KvfVSTParameterController&) = delete;

  // With a sender (see sendEditsThrough) the edit's begin, its values and
  // its end are queued there; without, they go to the host at once.
  void beginParameterChange(int index) override;
  void endParameterChange(int index) override;
  // Stores a changed plain value; an unchanged value does nothing at all.
  void setParameter(int index, float value) override;
  // The editor's edits go to the host through `sender` (the plug-in's
  // controller over the same storage, which sends after each block): its
  // begin, its values and its end, queued on this controller's thread and
  // sent in that order from the sender's thread. Edits still open when this
  // controller goes are ended there. Set before the first edit.
  void sendEditsThrough(KvfVSTParameterController* sender) { sender_ = sender; }
  // The sender's queue of edits (one thread queues them): an edit of the
  // parameter begins, ends, or takes a value with its host position. An
  // edit that begins and ends between two sendings still reaches the host
  // whole; one that begins again before its end was sent goes on as one.
  void queueEditBegin(int index);
  void queueEditEnd(int index);
  void queueEditValue(int index, float plain, float position);
  float getParameter(int index) override;
  // Tells the listener, in index order, of every stored value that differs
  // from the one this controller last read, wrote or reported.
  void syncParameters() override;
  uint32_t valuesVersion() override;
  void queueHostValue(int index) override;
  void queueHostPosition(int index, float plain, float position) override;
  void queueDisplayUpdate() override;
  void queueEndEdits() override;
  void tellHostValues() override;
  // The audio thread's sending after a block of `frames` frames at
  // `sampleRate`: as tellHostValues, but link moves and the editor's
  // gestures go out inside edits, and an edit ends only once its parameter
  // has been still for kStillSeconds of the blocks' frames (or on
  // queueEndEdits): after a link's last move, or after the end of the
  // editor's gesture, so that a single change (a wheel notch, a typed
  // value, a reset, a chosen sound) holds the control touched long enough
  // for a host that records the touched control's value while it is
  // touched (Ardour 7.3 reads it every few tens of milliseconds). An
  // editor's value that the host replaced before its edit began (a lane it
  // plays back) is stored again and sent. The stillness is counted in
  // frames, so an offline render ends edits where a live one would.
  void tellHostValuesAfterBlock(int32_t frames, double sampleRate);
  static constexpr double kStillSeconds = 0.2;
  void tellHostDisplay() override;
  void endOpenEdits(bool editorsToo) override;

 private:
  bool mayTellHost(unsigned index) const;
  bool mayAnnounce(unsigned index) const;
  void queuePair(unsigned index, float plain, float position, uint8_t kind);
  // Sends the queued edits' begins and the queued values, per parameter in
  // that order, then ends the edits that are due: those still since
  // `stillSince` (frames), or every open one but a drag's under way when
  // edits were asked to end or no block ran (afterBlock false), which
  // begins no edit.
  void send(bool afterBlock, uint64_t stillSince);
  // Ends the edits asked to end (endEditsQueued_, endAllQueued_); the
  // sender's.
  void endAskedEdits();
  // Lets go of the sending, then takes it again for the ends another
  // thread asked for while it was taken.
  void stopSending();
  // The host's edit of parameter i: `by` (kLinkEdit, kEditorEdit) takes
  // part in it from now on, or no longer; the host hears the edit begin as
  // the first takes part and end as the last leaves.
  void joinEdit(unsigned i, uint8_t by);
  void leaveEdit(unsigned i, uint8_t by);
  // When `due`, the link leaves parameter i's edit, and so does the editor
  // once its gesture is over (with `drags`, a gesture under way too).
  void leaveIfStill(unsigned i, bool due, bool drags);

  SimpleParameterStorage* storage_;
  KvfPluginEffect* effect_;
  audioMasterCallback hostCallback_;
  std::atomic<float>* lastSeen_; // per parameter; read and written by this controller's users
  unsigned lastSeenCount_; // the storage's count when the controller was made
  bool notify_;
  // The queued values, per parameter (lastSeenCount_ of each): the plain
  // value queued and its host position as one word (read as a pair), and
  // whether it waits to be sent.
  std::atomic<uint64_t>* queuedPair_;
  std::atomic<uint8_t>* queued_;  // kQueuedValue or kQueuedLinkMove once queued
  std::atomic<bool> anyQueued_{false};      // set after a value's flag
  std::atomic<bool> displayQueued_{false};
  std::atomic<bool> endEditsQueued_{false};
  std::atomic<bool> endAllQueued_{false};  // the editor's edits too
  // One thread sends at a time (never waited for): the sender's own state.
  std::atomic<bool> sending_{false};
  // Frames of the blocks the audio thread has reported.
  std::atomic<uint64_t> framesHeard_{0};
  // Per parameter, the sender's: who takes part in the host's open edit
  // (kLinkEdit, kEditorEdit), and the framesHeard_ of its latest news sent
  // (a value, an editor gesture's begin or end); how many parameters have
  // an edit open.
  uint8_t* editOpen_;
  uint64_t* lastNews_;
  std::atomic<unsigned> openEdits_{0};  // read before the flag is taken
  // The editor's edits, per parameter: how many began and ended (counted
  // where they are queued), how many begins and ends the sender has taken
  // (its gesture is over when they are as many); set after a count changes.
  std::atomic<uint32_t>* editBegins_;
  std::atomic<uint32_t>* editEnds_;
  uint32_t* editBeginsTaken_;
  uint32_t* editEndsTaken_;
  std::atomic<bool> editNews_{false};
  // On an editor's controller: where its edits go, and how deep each
  // parameter's edits it queued there are nested.
  KvfVSTParameterController* sender_ = nullptr;
  uint32_t* editDepth_;
};
