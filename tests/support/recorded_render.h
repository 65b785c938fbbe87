// Renders compared against a recording kept beside the tests: little-endian
// floats, read whole. With KVF_RECORD_REFERENCE=FILE set, a test writes its
// render to FILE instead (to make or renew the recording) and skips.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The recording at `path` (relative to the source tree) into *want, as many
// floats as `render` has; false when the render was recorded instead (the
// caller returns: the test is skipped).
inline bool read_recorded_render(const std::vector<float>& render, const char* path,
                                 std::vector<float>* want) {
  if (const char* record = std::getenv("KVF_RECORD_REFERENCE")) {
    std::FILE* f = std::fopen(record, "wb");
    EXPECT_NE(f, nullptr) << record;
    if (f) {
      EXPECT_EQ(std::fwrite(render.data(), sizeof(float), render.size(), f), render.size());
      std::fclose(f);
    }
    return false;
  }
  const std::string full = std::string(KVF_SOURCE_DIR) + "/" + path;
  want->assign(render.size(), 0.0f);
  std::FILE* f = std::fopen(full.c_str(), "rb");
  EXPECT_NE(f, nullptr) << full;
  if (!f)
    return true;
  const size_t got = std::fread(want->data(), sizeof(float), want->size(), f);
  std::fclose(f);
  EXPECT_EQ(got, want->size()) << full;
  return true;
}

// How far samples [from, to) of a render lie from the recording's: the
// root of the summed squared differences over the recording's energy there
// (relative), and that energy, which a recording that sounds has above 0.
struct RecordedDifference {
  double relative = 0.0;
  double energy = 0.0;
};
inline RecordedDifference recorded_difference(const std::vector<float>& render,
                                              const std::vector<float>& want, size_t from,
                                              size_t to) {
  double error = 0.0, energy = 0.0;
  for (size_t i = from; i < to && i < render.size() && i < want.size(); ++i) {
    const double d = static_cast<double>(render[i]) - want[i];
    error += d * d;
    energy += static_cast<double>(want[i]) * want[i];
  }
  RecordedDifference out;
  out.energy = energy;
  out.relative = std::sqrt(error / energy);
  return out;
}
