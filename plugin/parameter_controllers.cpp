#include "plugin/parameter_controllers.h"

#include <cstdio>

#include "plugin/simple_parameter_storage.h"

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
  if (count > 0) {
    lastSeen_ = new std::atomic<float>[count];
    for (int i = 0; i < count; ++i)
      lastSeen_[i].store(storage_->getStoredValue(static_cast<unsigned>(i)), std::memory_order_relaxed);
  } else {
    lastSeen_ = new std::atomic<float>[1];
    lastSeen_[0].store(0.0f, std::memory_order_relaxed);
  }
}

KvfVSTParameterController::~KvfVSTParameterController() { delete[] lastSeen_; }

bool KvfVSTParameterController::mayTellHost(unsigned index) const {
  return suppressionCount.load() == 0 && notify_ && storage_ &&
         index < static_cast<unsigned>(storage_->count()) && storage_->isAutomatable(index) &&
         effect_;
}

void KvfVSTParameterController::beginParameterChange(int index) {
  if (mayTellHost(static_cast<unsigned>(index))) effect_->beginEdit(index);
}

void KvfVSTParameterController::endParameterChange(int index) {
  if (mayTellHost(static_cast<unsigned>(index))) effect_->endEdit(index);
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
    hostCallback_(effect_->getAeffect(), audioMasterAutomate, index, 0, nullptr, normalized);
  }
}

void KvfVSTParameterController::announceValue(int index) {
  const unsigned i = static_cast<unsigned>(index);
  // Not silenced by a guard: a guard covers the sets of one operation, and
  // the values announced here were set under one.
  if (!storage_ || !effect_ || !hostCallback_ ||
      i >= static_cast<unsigned>(storage_->count()) || !storage_->isAutomatable(i))
    return;
  hostCallback_(effect_->getAeffect(), audioMasterAutomate, index, 0, nullptr,
                storage_->getParameterNormalized(index));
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
