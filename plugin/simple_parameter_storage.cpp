#include "plugin/simple_parameter_storage.h"

SimpleParameterStorage::SimpleParameterStorage(int count) { resize(count); }

SimpleParameterStorage::~SimpleParameterStorage() { release(); }

void SimpleParameterStorage::release() {
  if (count_ != 0) {
    delete[] values_;
    delete[] automatable_;
  }
  values_ = nullptr;
  automatable_ = nullptr;
}

void SimpleParameterStorage::resize(int count) {
  if (count <= 0) return;
  release();
  count_ = count;
  values_ = new std::atomic<float>[count];
  automatable_ = new uint8_t[count]();
  for (int i = 0; i < count; ++i) values_[i].store(0.0f, std::memory_order_relaxed);
  version_.fetch_add(1, std::memory_order_release);
}

float SimpleParameterStorage::getParameterNormalized(int index) {
  return values_[index].load(std::memory_order_relaxed);
}

void SimpleParameterStorage::setParameterPlain(int index, float value) {
  setStoredValue(static_cast<unsigned>(index), value);
}
