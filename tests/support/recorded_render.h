// Renders compared against a recording kept beside the tests: little-endian
// floats, read whole. With KVF_RECORD_REFERENCE=FILE set, a test writes its
// render to FILE instead (to make or renew the recording) and skips.
#pragma once

#include <gtest/gtest.h>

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
