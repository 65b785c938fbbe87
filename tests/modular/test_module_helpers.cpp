#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "modular/module_helpers.h"
#include "modular/module_report.h"

namespace {

TEST(FastExp2, KnownValues) {
  const struct {
    float x;
    double expected;
    double tolerance;
  } cases[] = {
      {0.0f, 1.0, 0.0},      {3.0f, 8.0, 0.0},       {-1.0f, 0.5, 0.0},
      {1.0f, 2.0, 0.0},      {-3.0f, 0.125, 0.0},    {0.5f, 1.41496, 5e-5},
      {-0.25f, 0.84155, 5e-5},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(fast_exp2(c.x), c.expected, c.tolerance) << c.x;
}

TEST(FastExp2, ExactAtWholeNumbers) {
  for (int n = -149; n <= 127; ++n)
    ASSERT_EQ(fast_exp2(static_cast<float>(n)), std::ldexp(1.0f, n)) << n;
}

TEST(FastExp2, RelativeErrorAgainstExp2) {
  double worst = 0.0;
  float worst_x = 0.0f;
  for (int k = -40000; k <= 40000; ++k) {
    const float x = static_cast<float>(k) * 0.0005f; // -20 .. 20
    const double exact = std::exp2(static_cast<double>(x));
    const double error = std::fabs(fast_exp2(x) - exact) / exact;
    if (error > worst) {
      worst = error;
      worst_x = x;
    }
  }
  EXPECT_LT(worst, 0.0008);
  // The largest error sits near fraction 0.75.
  const float fraction = worst_x - std::floor(worst_x);
  EXPECT_NEAR(fraction, 0.75f, 0.1f);
}

TEST(FastExp2, ExtremeArguments) {
  EXPECT_EQ(fast_exp2(200.0f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(fast_exp2(1e30f), std::numeric_limits<float>::infinity());
  EXPECT_EQ(fast_exp2(std::numeric_limits<float>::infinity()),
            std::numeric_limits<float>::infinity());
  EXPECT_EQ(fast_exp2(-200.0f), 0.0f);
  EXPECT_EQ(fast_exp2(-1e30f), 0.0f);
  EXPECT_EQ(fast_exp2(-std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_TRUE(std::isnan(fast_exp2(std::numeric_limits<float>::quiet_NaN())));
  // Tiny negative arguments round the fraction up to 1: still close to 1.
  EXPECT_NEAR(fast_exp2(-1e-10f), 1.0f, 1e-5f);
}

TEST(ModuleCallocWords, ZeroedWords) {
  int32_t* words = static_cast<int32_t*>(module_calloc_words(1000));
  ASSERT_NE(words, nullptr);
  for (int k = 0; k < 1000; ++k)
    ASSERT_EQ(words[k], 0);
  std::free(words);
  void* none = module_calloc_words(0);
  EXPECT_NE(none, nullptr);
  std::free(none);
  module_diagnostic_clear();
  EXPECT_EQ(module_calloc_words(-1), nullptr);
  EXPECT_STRNE(module_diagnostic_text(), "");
}

TEST(TempoInfo, Conversions) {
  TempoInfo info;
  info.tempo = 120.0f;
  info.position = 1.5;
  // 120 bpm at 44100 Hz: 22050 samples per beat.
  EXPECT_FLOAT_EQ(info.samplesToBeats(22050, 44100.0f), 2.5f);
  EXPECT_FLOAT_EQ(info.samplesToBeats(0, 44100.0f), 1.5f);
  EXPECT_FLOAT_EQ(info.beatsToSeconds(2.0f), 1.0f);
  info.tempo = 90.0f;
  info.position = 0.0;
  EXPECT_FLOAT_EQ(info.samplesToBeats(48000, 48000.0f), 1.5f);
  EXPECT_FLOAT_EQ(info.beatsToSeconds(3.0f), 2.0f);
}

TEST(ChunkId, Equality) {
  const ChunkId header{{'M', 'T', 'h', 'd'}};
  const ChunkId header2{{'M', 'T', 'h', 'd'}};
  const ChunkId track{{'M', 'T', 'r', 'k'}};
  const ChunkId last{{'M', 'T', 'h', 'D'}};
  EXPECT_TRUE(header.equals(header2));
  EXPECT_FALSE(header.equals(track));
  EXPECT_FALSE(header.equals(last));
}

TEST(TraceHooks, DoNothing) {
  // A format that would crash if it were formatted with these arguments.
  module_trace(__FILE__, __LINE__, "%s %s %n", 1, 2);
  module_trace0(__FILE__, __LINE__, "%s", 42);
  SUCCEED();
}

} // namespace

namespace {
struct FakeJunction {
  const char* name;
  int tag;
};
struct FakeNetwork {
  int node_count;
  FakeJunction* nodes;
};
} // namespace

TEST(ModuleLookupEntry, FirstNamedMatchWithinCount) {
  FakeJunction table[] = {{nullptr, 0}, {"chimney_3", 1}, {"tube_36", 2}, {"chimney_3", 3}, {"init1", 4}};
  FakeNetwork net{4, table};
  struct Case {
    const char* name;
    int tag; // -1: no match
  } cases[] = {{"chimney_3", 1}, {"tube_36", 2}, {"init1", -1 /* beyond the count */},
               {"chimney", -1}, {"", -1}, {nullptr, -1}};
  for (const Case& c : cases) {
    FakeJunction* found = module_lookup_entry(c.name, &net);
    if (c.tag < 0)
      EXPECT_EQ(found, nullptr) << (c.name ? c.name : "(null)");
    else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->tag, c.tag) << c.name;
    }
  }
  EXPECT_EQ(module_lookup_entry("tube_36", static_cast<FakeNetwork*>(nullptr)), nullptr);
}
