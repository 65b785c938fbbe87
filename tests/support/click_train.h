// Measuring a modulated delay with a click train: clicks every `spacing`
// frames go through the delay, each click's arrival is the centroid of the
// output around where it is expected, and the period of the modulation is
// fitted from the upward crossings of the arrival times through their mean.
#pragma once

#include <cstddef>
#include <vector>

namespace kvf_test {

inline std::vector<float> click_train(size_t frames, size_t spacing) {
  std::vector<float> v(frames, 0.0f);
  for (size_t i = 0; i < frames; i += spacing) v[i] = 1.0f;
  return v;
}

// The delay of each click whose response lies inside out: the centroid of
// out[t + from, t + to) minus t.
inline std::vector<double> click_delays(const std::vector<float>& out, size_t spacing, size_t from, size_t to) {
  std::vector<double> delays;
  for (size_t t = 0; t + to <= out.size(); t += spacing) {
    double sum = 0.0, moment = 0.0;
    for (size_t i = t + from; i < t + to; ++i) {
      sum += out[i];
      moment += static_cast<double>(i - t) * out[i];
    }
    delays.push_back(sum != 0.0 ? moment / sum : 0.0);
  }
  return delays;
}

// The mean spacing, in frames, of the upward crossings of the delays through
// their mean (taken from `skip` on); 0 with fewer than two crossings.
inline double modulation_period(const std::vector<double>& delays, size_t spacing, size_t skip = 0) {
  if (delays.size() <= skip + 1) return 0.0;
  double mean = 0.0;
  for (size_t j = skip; j < delays.size(); ++j) mean += delays[j];
  mean /= static_cast<double>(delays.size() - skip);
  std::vector<double> crossings;
  for (size_t j = skip + 1; j < delays.size(); ++j) {
    const double a = delays[j - 1] - mean, b = delays[j] - mean;
    if (a < 0.0 && b >= 0.0)
      crossings.push_back((static_cast<double>(j - 1) + a / (a - b)) * static_cast<double>(spacing));
  }
  if (crossings.size() < 2) return 0.0;
  return (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}

}  // namespace kvf_test
