#include "plugin/parameter_controllers.h"

#include <cstdio>
#include <cstring>

#include "modules/classes/float_bits.h"
#include "plugin/simple_parameter_storage.h"

namespace {

// What a parameter's queued flag holds.
constexpr uint8_t kQueuedValue = 1;     // a value the plug-in set on its own
constexpr uint8_t kQueuedLinkMove = 2;  // a link's move: sent inside an edit
constexpr uint8_t kQueuedEditorValue = 4;  // an editor's value: sent inside its edit

// Who takes part in a parameter's open edit.
constexpr uint8_t kLinkEdit = 1;
constexpr uint8_t kEditorEdit = 2;

}  // namespace

ParameterNotificationGuard::ParameterNotificationGuard(KvfParameterControllerInterface* controller)
    : controller_(controller) {
  if (controller_) controller_->suppressionCount.fetch_add(1);
}

ParameterNotificationGuard::~ParameterNotificationGuard() {
  if (controller_) controller_->suppressionCount.fetch_sub(1);
}

KvfVSTParameterController::KvfVSTParameterController(KvfPluginEffect* effect,
                                                     audioMasterCallback hostCallback,
                                                     SimpleParameterStorage* storage, bool notify)
    : storage_(storage), effect_(effect), hostCallback_(hostCallback), notify_(notify) {
  int count = storage_ ? storage_->count() : 0;
  lastSeenCount_ = count > 0 ? count : 1;
  lastSeen_ = new std::atomic<float>[lastSeenCount_];
  queuedPair_ = new std::atomic<uint64_t>[lastSeenCount_];
  queued_ = new std::atomic<uint8_t>[lastSeenCount_];
  editOpen_ = new uint8_t[lastSeenCount_]();
  lastNews_ = new uint64_t[lastSeenCount_]();
  editBegins_ = new std::atomic<uint32_t>[lastSeenCount_];
  editEnds_ = new std::atomic<uint32_t>[lastSeenCount_];
  editBeginsTaken_ = new uint32_t[lastSeenCount_]();
  editEndsTaken_ = new uint32_t[lastSeenCount_]();
  editDepth_ = new uint32_t[lastSeenCount_]();
  for (unsigned i = 0; i < lastSeenCount_; ++i) {
    lastSeen_[i].store(count > 0 ? storage_->getStoredValue(i) : 0.0f, std::memory_order_relaxed);
    queuedPair_[i].store(0, std::memory_order_relaxed);
    queued_[i].store(0, std::memory_order_relaxed);
    editBegins_[i].store(0, std::memory_order_relaxed);
    editEnds_[i].store(0, std::memory_order_relaxed);
  }
}

KvfVSTParameterController::~KvfVSTParameterController() {
  // An editor that closes inside a drag leaves no edit open at the host.
  for (unsigned i = 0; sender_ && i < lastSeenCount_; ++i)
    for (; editDepth_[i] > 0; --editDepth_[i]) sender_->queueEditEnd(static_cast<int>(i));
  delete[] lastSeen_;
  delete[] queuedPair_;
  delete[] queued_;
  delete[] editOpen_;
  delete[] lastNews_;
  delete[] editBegins_;
  delete[] editEnds_;
  delete[] editBeginsTaken_;
  delete[] editEndsTaken_;
  delete[] editDepth_;
}

bool KvfVSTParameterController::mayTellHost(unsigned index) const {
  return suppressionCount.load() == 0 && notify_ && storage_ &&
         index < static_cast<unsigned>(storage_->count()) && storage_->isAutomatable(index) &&
         effect_;
}

void KvfVSTParameterController::beginParameterChange(int index) {
  const unsigned i = static_cast<unsigned>(index);
  if (!mayTellHost(i)) return;
  if (!sender_) {
    effect_->beginEdit(index);
  } else if (i < lastSeenCount_) {
    ++editDepth_[i];
    sender_->queueEditBegin(index);
  }
}

void KvfVSTParameterController::endParameterChange(int index) {
  const unsigned i = static_cast<unsigned>(index);
  if (!mayTellHost(i)) return;
  if (!sender_) {
    effect_->endEdit(index);
  } else if (i < lastSeenCount_ && editDepth_[i] > 0) {
    // An end without its begin would end the next edit early.
    --editDepth_[i];
    sender_->queueEditEnd(index);
  }
}

void KvfVSTParameterController::setParameter(int index, float value) {
  if (!storage_) {
    std::puts("ERROR: NO PARAMETERS!");
    std::fflush(stdout);
    return;
  }
  unsigned i = static_cast<unsigned>(index);
  if (i >= static_cast<unsigned>(storage_->count())) return;
  if (value == storage_->getStoredValue(i)) return;
  if (i < lastSeenCount_) lastSeen_[i].store(value, std::memory_order_relaxed);
  storage_->setStoredValue(i, value);
  if (mayTellHost(i) && hostCallback_) {
    float normalized = storage_->getParameterNormalized(index);
    if (sender_)
      sender_->queueEditValue(index, value, normalized);
    else
      hostCallback_(effect_->getAeffect(), audioMasterAutomate, index, 0, nullptr, normalized);
  }
}

// Not silenced by a guard: a guard covers the sets of one operation, and the
// values queued for the host were set under one.
bool KvfVSTParameterController::mayAnnounce(unsigned index) const {
  return storage_ && effect_ && hostCallback_ && index < lastSeenCount_ &&
         index < static_cast<unsigned>(storage_->count()) && storage_->isAutomatable(index);
}

uint32_t KvfVSTParameterController::valuesVersion() {
  return storage_ ? storage_->valuesVersion() : 0;
}

void KvfVSTParameterController::queueHostValue(int index) {
  const unsigned i = static_cast<unsigned>(index);
  if (!mayAnnounce(i)) return;
  const float plain = storage_->getStoredValue(i);
  queuePair(i, plain, storage_->getParameterNormalized(index), kQueuedValue);
}

void KvfVSTParameterController::queueHostPosition(int index, float plain, float position) {
  const unsigned i = static_cast<unsigned>(index);
  if (mayAnnounce(i)) queuePair(i, plain, position, kQueuedLinkMove);
}

void KvfVSTParameterController::queuePair(unsigned i, float plain, float position, uint8_t kind) {
  queuedPair_[i].store(float_pair(plain, position), std::memory_order_relaxed);
  // A link's move queued over a value still opens its edit.
  queued_[i].fetch_or(kind, std::memory_order_release);
  anyQueued_.store(true, std::memory_order_release);
}

// The counts change before the news, the value's flag after its begin and
// before its end: a sender that sees an end sees the values queued before
// it, and one that sees a value sees the begin queued before it.
void KvfVSTParameterController::queueEditBegin(int index) {
  const unsigned i = static_cast<unsigned>(index);
  if (!mayAnnounce(i)) return;
  editBegins_[i].fetch_add(1, std::memory_order_release);
  editNews_.store(true, std::memory_order_release);
}

void KvfVSTParameterController::queueEditEnd(int index) {
  const unsigned i = static_cast<unsigned>(index);
  if (!mayAnnounce(i)) return;
  editEnds_[i].fetch_add(1, std::memory_order_release);
  editNews_.store(true, std::memory_order_release);
}

void KvfVSTParameterController::queueEditValue(int index, float plain, float position) {
  const unsigned i = static_cast<unsigned>(index);
  if (mayAnnounce(i)) queuePair(i, plain, position, kQueuedEditorValue);
}

void KvfVSTParameterController::queueEndEdits() {
  endEditsQueued_.store(true, std::memory_order_release);
}

void KvfVSTParameterController::queueDisplayUpdate() {
  displayQueued_.store(true, std::memory_order_release);
}

void KvfVSTParameterController::tellHostValues() { send(false, 0); }

void KvfVSTParameterController::tellHostValuesAfterBlock(int32_t frames, double sampleRate) {
  const uint64_t heard =
      framesHeard_.fetch_add(frames > 0 ? static_cast<uint64_t>(frames) : 0, std::memory_order_relaxed) +
      (frames > 0 ? static_cast<uint64_t>(frames) : 0);
  const double still = kStillSeconds * (sampleRate > 0.0 ? sampleRate : 44100.0);
  const uint64_t stillFrames = static_cast<uint64_t>(still);
  send(true, heard > stillFrames ? heard - stillFrames : 0);
}

void KvfVSTParameterController::joinEdit(unsigned i, uint8_t by) {
  if (editOpen_[i] & by) return;
  if (editOpen_[i] == 0) {
    openEdits_.fetch_add(1, std::memory_order_relaxed);
    hostCallback_(effect_->getAeffect(), audioMasterBeginEdit, static_cast<int32_t>(i), 0, nullptr, 0.0f);
  }
  editOpen_[i] |= by;
}

void KvfVSTParameterController::leaveEdit(unsigned i, uint8_t by) {
  if (!(editOpen_[i] & by)) return;
  editOpen_[i] &= static_cast<uint8_t>(~by);
  if (editOpen_[i] == 0) {
    openEdits_.fetch_sub(1, std::memory_order_relaxed);
    hostCallback_(effect_->getAeffect(), audioMasterEndEdit, static_cast<int32_t>(i), 0, nullptr, 0.0f);
  }
}

void KvfVSTParameterController::leaveIfStill(unsigned i, bool due, bool drags) {
  if (!due) return;
  leaveEdit(i, kLinkEdit);
  if (drags || editEndsTaken_[i] == editBeginsTaken_[i]) leaveEdit(i, kEditorEdit);
}

void KvfVSTParameterController::send(bool afterBlock, uint64_t stillSince) {
  // Nothing to send is the usual case: checked before the sender's flag.
  if (!anyQueued_.load(std::memory_order_acquire) && openEdits_.load(std::memory_order_relaxed) == 0 &&
      !endEditsQueued_.load(std::memory_order_acquire) && !endAllQueued_.load(std::memory_order_acquire) &&
      !editNews_.load(std::memory_order_acquire))
    return;
  if (sending_.exchange(true, std::memory_order_acquire))
    return;  // another thread sends; what is queued stays for the next call
  const uint64_t now = framesHeard_.load(std::memory_order_relaxed);
  const bool edits = editNews_.load(std::memory_order_acquire) && editNews_.exchange(false, std::memory_order_acq_rel);
  const bool values = anyQueued_.load(std::memory_order_acquire) && anyQueued_.exchange(false, std::memory_order_acq_rel);
  for (unsigned i = 0; (edits || values) && i < lastSeenCount_; ++i) {
    // The ends before the value, the begins after it (see queueEditBegin).
    const uint32_t ends = editEnds_[i].load(std::memory_order_acquire);
    const uint8_t kind = queued_[i].load(std::memory_order_relaxed) == 0
                             ? 0
                             : queued_[i].exchange(0, std::memory_order_acq_rel);
    const uint32_t begins = editBegins_[i].load(std::memory_order_acquire);
    const bool began = begins != editBeginsTaken_[i];
    editBeginsTaken_[i] = begins;
    // Edits begin only after a block: a host that records a touched
    // control places its points on its audio thread's time, and one that
    // runs no blocks may be unable to on the thread that sends then. A
    // gesture under way when blocks start again begins with its next news.
    const bool gesture = afterBlock && (began || ends != begins);
    // The position was worked out for the plain value queued with it.
    const uint64_t pair = queuedPair_[i].load(std::memory_order_relaxed);
    bool current = kind != 0 && mayAnnounce(i) && storage_->getStoredValue(i) == float_pair_high(pair);
    // The host set the parameter between the editor's change and the
    // begin of its edit: a lane it plays back before each block until it
    // hears the control touched, which holds the lane off from then on. The
    // editor's value stands, stored again before the host reads it at the
    // begin.
    if (!current && gesture && editOpen_[i] == 0 && (kind & kQueuedEditorValue) && mayAnnounce(i)) {
      storage_->setStoredValue(i, float_pair_high(pair));
      current = true;
    }
    if (gesture) joinEdit(i, kEditorEdit);
    if (current) {
      if (afterBlock && (kind & kQueuedLinkMove)) joinEdit(i, kLinkEdit);
      hostCallback_(effect_->getAeffect(), audioMasterAutomate, static_cast<int32_t>(i), 0, nullptr,
                    float_pair_low(pair));
    }
    // The parameter's stillness counts from its latest news: a value, or
    // the begin or end of the editor's gesture.
    if (current || began || ends != editEndsTaken_[i]) lastNews_[i] = now;
    editEndsTaken_[i] = ends;
  }
  endAskedEdits();
  // An edit ends once its parameter has been still (after a block), or at
  // once while the host runs no blocks: a link's, and the editor's once its
  // gesture is over. A host that records a touched control takes the
  // control's value while it is touched, so that a single change (a wheel
  // notch, a typed value) lasts as long as a link's last move does.
  const bool endAll = !afterBlock;
  for (unsigned i = 0; i < lastSeenCount_ && openEdits_.load(std::memory_order_relaxed) > 0; ++i)
    if (editOpen_[i]) leaveIfStill(i, endAll || lastNews_[i] <= stillSince, false);
  stopSending();
}

void KvfVSTParameterController::endAskedEdits() {
  const bool all = endAllQueued_.load(std::memory_order_acquire) &&
                   endAllQueued_.exchange(false, std::memory_order_acq_rel);
  const bool links = (endEditsQueued_.load(std::memory_order_acquire) &&
                      endEditsQueued_.exchange(false, std::memory_order_acq_rel)) ||
                     all;
  for (unsigned i = 0; links && i < lastSeenCount_; ++i) leaveIfStill(i, true, all);
}

void KvfVSTParameterController::stopSending() {
  sending_.store(false, std::memory_order_release);
  // An end asked for after this sender's last look: the thread that asked
  // found it sending and left the ends to it.
  while ((endEditsQueued_.load(std::memory_order_acquire) || endAllQueued_.load(std::memory_order_acquire)) &&
         !sending_.exchange(true, std::memory_order_acquire)) {
    endAskedEdits();
    sending_.store(false, std::memory_order_release);
  }
}

void KvfVSTParameterController::endOpenEdits(bool editorsToo) {
  if (!effect_ || !hostCallback_) return;
  // Nothing open is the usual case of a host's idle.
  if (!editorsToo && openEdits_.load(std::memory_order_relaxed) == 0) return;
  (editorsToo ? endAllQueued_ : endEditsQueued_).store(true, std::memory_order_release);
  if (sending_.exchange(true, std::memory_order_acquire)) return;  // the sender ends them
  endAskedEdits();
  stopSending();
}

void KvfVSTParameterController::tellHostDisplay() {
  if (!displayQueued_.load(std::memory_order_acquire) ||
      !displayQueued_.exchange(false, std::memory_order_acq_rel) || !effect_ || !hostCallback_)
    return;
  hostCallback_(effect_->getAeffect(), audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

float KvfVSTParameterController::getParameter(int index) {
  if (!storage_) {
    std::puts("ERROR: NO PARAMETERS!");
    std::fflush(stdout);
    return 0.0f;
  }
  unsigned i = static_cast<unsigned>(index);
  if (i >= static_cast<unsigned>(storage_->count())) return 0.0f;
  float value = storage_->getStoredValue(i);
  if (i < lastSeenCount_) lastSeen_[i].store(value, std::memory_order_relaxed);
  return value;
}

void KvfVSTParameterController::syncParameters() {
  if (!listener || !storage_ || storage_->count() == 0) return;
  unsigned count = static_cast<unsigned>(storage_->count());
  if (count > lastSeenCount_) count = lastSeenCount_;
  for (unsigned i = 0; i < count; ++i) {
    float value = storage_->getStoredValue(i);
    if (value != lastSeen_[i].load(std::memory_order_relaxed)) {
      lastSeen_[i].store(value, std::memory_order_relaxed);
      listener->parameterChanged(static_cast<int>(i), value);
    }
  }
}
