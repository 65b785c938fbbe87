// The mode sets to the bit: the rectangular generators, which take each
// long-double sine once from a table, against the sets made sample by
// sample (every shape sample its own two sines, as each voice once made
// them), and the sets kvf_resonator's bodies share against the generators'
// own output, for every generator and mode count.
#include "modules/modal/kvf_mode_sets.h"
#include "tests/support/pi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using kvf_test::kPi;

long double sine(long double c, int j, int d) {
  return std::sin(static_cast<long double>(kPi) * c * j / d);
}

// A set as plain arrays: the whole ratio and shape arrays a generator wrote.
template <typename T>
struct Set {
  int width = 0;
  std::vector<T> ratios, shapes;
};

// The n lowest of the candidates m = 1..mm, k = 1..kk (ties in grid order),
// with the shapes sin(pi k p / (w - 1)) sin(pi m q / (w - 1)) taken sample
// by sample.
template <typename T>
Set<T> rectangular_per_sample(int n, int w, int mm, int kk, const std::function<T(int, int)>& ratio,
                              size_t ratio_capacity, size_t shape_capacity) {
  Set<T> set;
  set.width = w;
  set.ratios.assign(ratio_capacity, T(0));
  set.shapes.assign(shape_capacity, T(0));
  std::vector<T> candidates;
  for (int m = 1; m <= mm; ++m)
    for (int k = 1; k <= kk; ++k) candidates.push_back(ratio(m, k));
  std::vector<int> order(candidates.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return candidates[a] < candidates[b]; });
  for (size_t i = 0; i < order.size(); ++i) set.ratios[i] = candidates[order[i]];
  for (int i = 0; i < n; ++i) {
    const int m = order[i] / kk + 1, k = order[i] % kk + 1;
    for (int p = 0; p < w; ++p)
      for (int q = 0; q < w; ++q)
        set.shapes[(i * w + p) * w + q] = static_cast<T>(sine(k, p, w - 1) * sine(m, q, w - 1));
  }
  return set;
}

// kvf: aspect 1.3 with its stored reciprocal and normalisers.
Set<double> kvf_per_sample(bool plate, int n) {
  const double a = static_cast<double>(1.3f);
  const int w = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))) + 7;
  const int mm = static_cast<int>(std::floor(std::sqrt(n * a))) + 1;
  const int kk = static_cast<int>(std::floor(std::sqrt(n * 0.7692307974459868))) + 1;
  return rectangular_per_sample<double>(
      n, w, mm, kk,
      [&](int m, int k) {
        const double ak = a * k;
        const double s = static_cast<double>(m * m) + ak * ak;
        return plate ? s * 0.3717472290291268 : std::sqrt(s) * 0.6097107645253715;
      },
      kvf_modes_ratio_capacity, kvf_modes_shape_capacity);
}

// zv: the module's aspect, single precision.
Set<float> zv_per_sample(bool plate, int n, float a) {
  const int w = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n)))) + 3;
  const int mm = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n) * a))) + 1;
  const int kk = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n) / a))) + 1;
  return rectangular_per_sample<float>(
      n, w, mm, kk,
      [&](int m, int k) {
        const float ak = a * static_cast<float>(k);
        const float s = static_cast<float>(m * m) + ak * ak;
        return plate ? s / (1.0f + a * a) : std::sqrt(s) / std::sqrt(1.0f + a * a);
      },
      zv_modes_ratio_capacity, zv_modes_shape_capacity);
}

using KvfGenerator = void (*)(double*, double*, int, int*);

Set<double> kvf_generated(KvfGenerator g, int n) {
  Set<double> set;
  set.ratios.assign(kvf_modes_ratio_capacity, 0.0);
  set.shapes.assign(kvf_modes_shape_capacity, 0.0);
  g(set.ratios.data(), set.shapes.data(), n, &set.width);
  return set;
}

template <typename T>
bool same_bits(const T* a, const T* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(T)) == 0;
}

const KvfGenerator kvf_generators[6] = {
    kvf_resonator_modes_harmonic,  kvf_resonator_modes_free_beam,
    kvf_resonator_modes_beam_sqrt2, kvf_resonator_modes_circular,
    kvf_resonator_modes_rect_membrane, kvf_resonator_modes_rect_plate};

TEST(KvfModeSets, TabledAndSharedSetsEqualThePerSampleSetsToTheBit) {
  // The rectangular generators at every mode count they take.
  for (bool plate : {false, true}) {
    const KvfGenerator kvf = plate ? kvf_resonator_modes_rect_plate : kvf_resonator_modes_rect_membrane;
    for (int n = 0; n <= kvf_modes_rect_max; ++n) {
      SCOPED_TRACE(std::string(plate ? "kvf plate " : "kvf membrane ") + std::to_string(n));
      const Set<double> want = kvf_per_sample(plate, n), got = kvf_generated(kvf, n);
      ASSERT_EQ(got.width, want.width);
      ASSERT_TRUE(same_bits(got.ratios.data(), want.ratios.data(), want.ratios.size()));
      ASSERT_TRUE(same_bits(got.shapes.data(), want.shapes.data(), want.shapes.size()));
    }
    auto zv = plate ? zv_resonator_modes_rect_plate : zv_resonator_modes_rect_membrane;
    auto col = plate ? zv_reso_col_modes_rect_plate : zv_reso_col_modes_rect_membrane;
    for (float aspect : {1.0f, 1.3f, 1.5f, 7.25f, 20.0f})
      for (int n = 0; n <= zv_modes_max; ++n) {
        SCOPED_TRACE(std::string(plate ? "zv plate " : "zv membrane ") + std::to_string(n) +
                     " aspect " + std::to_string(aspect));
        const Set<float> want = zv_per_sample(plate, n, aspect);
        for (auto generator : {zv, col}) {
          auto set = std::make_unique<t_zv_mode_set>();
          generator(set.get(), n, aspect);
          ASSERT_EQ(set->grid_width, want.width);
          ASSERT_EQ(set->mode_count, n);
          ASSERT_TRUE(same_bits(set->ratios, want.ratios.data(), want.ratios.size()));
          ASSERT_TRUE(same_bits(set->shapes, want.shapes.data(), want.shapes.size()));
        }
      }
  }

  // The shared sets of every body and quality (those outside 0..3 have 31
  // modes) against the generators' output.
  for (int body = 0; body <= 5; ++body)
    for (int quality : {-1, 0, 1, 2, 3, 4, 1024}) {
      SCOPED_TRACE("body " + std::to_string(body) + " quality " + std::to_string(quality));
      const int n = kvf_resonator_mode_count(body, quality);
      const Set<double> want = kvf_generated(kvf_generators[body], n);
      const KvfModeSet got = kvf_mode_set(body, quality, nullptr);
      const bool grid = body == 4 || body == 5;
      ASSERT_EQ(got.mode_count, n);
      ASSERT_EQ(got.grid_width, want.width);
      ASSERT_EQ(got.two_dimensional, grid ? 1 : 0);
      ASSERT_TRUE(same_bits(got.ratios, want.ratios.data(), want.ratios.size()));
      const size_t samples = static_cast<size_t>(n) * want.width * (grid ? want.width : 1);
      ASSERT_TRUE(same_bits(got.shapes, want.shapes.data(), samples));
    }
  // Codes outside the table are harmonic.
  EXPECT_EQ(kvf_mode_set(9, 1, nullptr).shapes, kvf_mode_set(0, 1, nullptr).shapes);
  EXPECT_EQ(kvf_mode_set(-3, 3, nullptr).ratios, kvf_mode_set(0, 3, nullptr).ratios);

  // The manual body: its ratios are the caller's, the shapes the
  // generator's four, whatever the count.
  const double manual_sets[][4] = {{3, 1, 4, 2}, {1, 1, 1, 1}, {1.5, 100, 1, 7.25}};
  for (const auto& manual : manual_sets)
    for (int quality = 0; quality <= 4; ++quality) {
      double ratios[kvf_modes_ratio_capacity] = {};
      std::vector<double> shapes(kvf_modes_shape_capacity);
      int width = 0;
      kvf_resonator_modes_manual(ratios, shapes.data(), manual[0], manual[1], manual[2], manual[3],
                                 &width);
      const KvfModeSet got = kvf_mode_set(kvf_body_manual, quality, manual);
      EXPECT_EQ(got.mode_count, quality >= 1 && quality <= 3 ? quality + 1 : 1);
      EXPECT_EQ(got.grid_width, width);
      EXPECT_EQ(got.two_dimensional, 0);
      EXPECT_EQ(got.ratios, manual);
      EXPECT_TRUE(same_bits(got.ratios, ratios, 4));
      EXPECT_TRUE(same_bits(got.shapes, shapes.data(), 4 * static_cast<size_t>(width)));
    }

  // The tubes have none.
  for (int tube : {6, 7}) {
    const KvfModeSet none = kvf_mode_set(tube, 1, nullptr);
    EXPECT_EQ(none.mode_count, 0);
    EXPECT_EQ(none.ratios, nullptr);
    EXPECT_EQ(none.shapes, nullptr);
  }
}

// A digest of every stored set's bytes (ratios and shapes, as
// kvf_mode_set answers them), and the byte size of each set's shapes.
uint64_t sets_digest() {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, size_t bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (int body = 0; body <= 5; ++body)
    for (int quality = 0; quality <= 3; ++quality) {
      const KvfModeSet set = kvf_mode_set(body, quality, nullptr);
      const size_t width = static_cast<size_t>(set.grid_width);
      mix(set.ratios, sizeof(double) * static_cast<size_t>(set.mode_count));
      mix(set.shapes, sizeof(double) * set.mode_count * width * (set.two_dimensional ? width : 1));
    }
  return h;
}

uint64_t digest_before_exit = 0;

// Runs after the static objects made after its registration are destroyed.
// Memory given back by then is taken again and overwritten first, as a
// host's other threads would; the sets must still read as they did.
void check_sets_at_exit() {
  for (int round = 0; round < 2; ++round)
    for (int body = 0; body <= 5; ++body)
      for (int quality = 0; quality <= 3; ++quality) {
        const KvfModeSet set = kvf_mode_set(body, quality, nullptr);
        const size_t width = static_cast<size_t>(set.grid_width);
        const size_t bytes = sizeof(double) * set.mode_count * width * (set.two_dimensional ? width : 1);
        if (void* taken = std::malloc(bytes)) std::memset(taken, 0x5a, bytes);
      }
  std::_Exit(sets_digest() == digest_before_exit ? 0 : 3);
}

// The sets are never destroyed: a host may end the process (or unload the
// library) while its audio thread still runs a resonator that reads them.
// In a process of its own, a handler registered before the sets are made
// (so it runs after anything made later is destroyed at exit) reads them
// whole.
TEST(KvfModeSetsDeathTest, TheSetsOutliveTheExitOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(check_sets_at_exit);
        kvf_mode_sets_prepare();
        digest_before_exit = sets_digest();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

