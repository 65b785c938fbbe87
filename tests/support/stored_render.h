// Renders compared sample for sample, bit for bit, with renders stored under
// tests/data (little-endian floats), so that any change to a module's sound
// shows. With KVF_WRITE_RENDERS set in the environment the render is stored
// anew instead.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Every sample must be finite; `file` is the name below tests/data. A
// failure names the frame, counted within renders of `frames` samples.
inline void expect_stored_render(const std::vector<float>& now, const char* file, size_t frames) {
  for (float v : now)
    ASSERT_TRUE(std::isfinite(v));
  const std::string path = std::string(KVF_SOURCE_DIR) + "/tests/data/" + file;
  if (std::getenv("KVF_WRITE_RENDERS")) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(now.data(), sizeof(float), now.size(), f);
    std::fclose(f);
    return;
  }
  std::vector<float> stored(now.size() + 1);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  const size_t read = std::fread(stored.data(), sizeof(float), stored.size(), f);
  std::fclose(f);
  ASSERT_EQ(read, now.size()) << path;
  for (size_t n = 0; n < now.size(); ++n)
    ASSERT_EQ(std::memcmp(&now[n], &stored[n], sizeof(float)), 0)
        << file << ": render " << n / frames << " frame " << n % frames << ": " << now[n] << " against "
        << stored[n];
}
