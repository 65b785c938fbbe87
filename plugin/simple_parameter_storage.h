// The plug-in's host-visible parameter values: one float per exported
// parameter (the engine-side plain value) and one flag byte per parameter
// telling whether its changes are reported to the host.
//
// No lock: every value access is one 32-bit load or store (relaxed atomics),
// so a reader on another thread sees either the old or the new value. A
// count of the changes of stored values lets a reader that polls them (the
// controller script's idle pass) pass over them while nothing changed.
#pragma once

#include <atomic>
#include <cstdint>

class SimpleParameterStorage {
 public:
  explicit SimpleParameterStorage(int count = 0);
  virtual ~SimpleParameterStorage();
  SimpleParameterStorage(const SimpleParameterStorage&) = delete;
  SimpleParameterStorage& operator=(const SimpleParameterStorage&) = delete;

  // The host's view. The base stores and answers the plain value; the
  // plug-in converts to and from normalised values. No index check: callers
  // compare the index with count() first.
  virtual float getParameterNormalized(int index);
  virtual void setParameterPlain(int index, float value);

  // Nothing for count 0 (the old arrays stay). Otherwise new arrays of that
  // size, every value 0 and every flag 0 (the owner sets the flags).
  void resize(int count);

  int count() const { return count_; }

  // Checked accessors: 0 (and writes ignored) at or past the end.
  float getStoredValue(unsigned index) const {
    return index < static_cast<unsigned>(count_) ? values_[index].load(std::memory_order_relaxed) : 0.0f;
  }
  void setStoredValue(unsigned index, float value) {
    if (index >= static_cast<unsigned>(count_)) return;
    if (values_[index].exchange(value, std::memory_order_relaxed) != value)
      version_.fetch_add(1, std::memory_order_release);
  }
  // Grows by at least one whenever a stored value changes (after the new
  // value can be read); wraps around.
  uint32_t valuesVersion() const { return version_.load(std::memory_order_acquire); }
  uint8_t isAutomatable(unsigned index) const {
    return index < static_cast<unsigned>(count_) ? automatable_[index] : 0;
  }
  void setAutomatable(unsigned index, bool automatable) {
    if (index < static_cast<unsigned>(count_)) automatable_[index] = automatable ? 1 : 0;
  }

 private:
  void release();

  int count_ = 0;
  std::atomic<float>* values_ = nullptr;
  std::atomic<uint32_t> version_{0};
  uint8_t* automatable_ = nullptr;
};
