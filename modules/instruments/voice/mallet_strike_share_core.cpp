#include "modules/instruments/voice/mallet_strike_share_core.h"

#include <cmath>

namespace {

float limited(float x, float low, float high) {
  if (!std::isfinite(x))
    return low;
  return x < low ? low : (x > high ? high : x);
}

} // namespace

void MalletStrikeShareCore::setup(float sampleRate, float windowSeconds, float threshold,
                                  float exponent) {
  const float rate = std::isfinite(sampleRate) && sampleRate > 0.0f ? sampleRate : 44100.0f;
  const float seconds = limited(windowSeconds, 0.0f, 1.0f);
  const double frames = std::floor(static_cast<double>(seconds) * rate + 0.5);
  window_ = frames < 1.0 ? 1 : static_cast<int>(frames);
  const float t = limited(threshold, 1.0f, static_cast<float>(kMostStrikes));
  const float p = limited(exponent, 0.0f, 2.0f);
  for (int n = 0; n <= kMostStrikes; ++n)
    shares_[n] = static_cast<float>(n) <= t ? 1.0f
                                            : static_cast<float>(std::pow(static_cast<double>(t) / n, p));
  now_ = 0;
  reset();
}

void MalletStrikeShareCore::reset() {
  first_ = 0;
  count_ = 0;
}

void MalletStrikeShareCore::forgetBefore(int64_t time) {
  while (count_ > 0 && times_[first_] + window_ <= time) {
    first_ = (first_ + 1) % kMostStrikes;
    --count_;
  }
}

void MalletStrikeShareCore::strike(int64_t time) {
  if (count_ == kMostStrikes) {
    // The memory is full: the oldest gives its place, the count stays.
    times_[first_] = time;
    first_ = (first_ + 1) % kMostStrikes;
    return;
  }
  times_[(first_ + count_) % kMostStrikes] = time;
  ++count_;
}
