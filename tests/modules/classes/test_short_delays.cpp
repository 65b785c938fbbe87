// micro_delay and impulse_delay: exact delays, tap sums and ring wraps,
// reset, and delays far outside any sensible range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/short_delays.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

void set(t_module* m, int id, float value) {
  t_message msg = test_message(MSG_VALUE, id, value);
  m->set_value(m, &msg);
}

// An input of distinct values: x[n] = n + 1.
void ramp_input(ModuleRig& rig, int frames, int start) {
  for (int i = 0; i < frames; ++i)
    rig.in(1)[i] = static_cast<float>(start + i + 1);
}

TEST(MicroDelay, DelaysByWholeSamplesAndWritesBeforeReading) {
  const struct {
    const char* line;
    float delay;
    int samples;
  } cases[] = {{"48000 1024 d", 0.005f, 240}, {"44100 1024 d", 0.002f, 88},
               {"44100 1024 d", 0.00001f, 0}, {"192000 1024 d", 0.005f, 960},
               {"44100 1024 d", 0.0f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    ModuleRig rig(createModule<MicroDelay>(c.line));
    MicroDelay* o = class_module_object<MicroDelay>(rig.module);
    EXPECT_STREQ(o->delay.getName(), "delay");
    EXPECT_EQ(o->delay.displayKind, 16);
    set(rig.module, 1, c.delay);
    std::vector<float> out;
    for (int b = 0; b < 3; ++b) {
      ramp_input(rig, 700, 700 * b);
      rig.run(700);
      out.insert(out.end(), rig.out(1), rig.out(1) + 700);
    }
    for (int n = 0; n < 2100; ++n)
      ASSERT_EQ(out[static_cast<size_t>(n)], n < c.samples ? 0.0f : static_cast<float>(n - c.samples + 1))
          << n;
  }
  MicroDelay* o = class_module_object<MicroDelay>(createModule<MicroDelay>("44100 1024 d"));
  EXPECT_EQ(o->delay.value(), 0.002f);
  module_free_tree(o->record);
}

struct Impulse {
  explicit Impulse(const char* line = "44100 1024 echo")
      : rig(createModule<ImpulseDelay>(line)), o(class_module_object<ImpulseDelay>(rig.module)) {}
  // One unit impulse, then the block's response.
  std::vector<float> response(int frames) {
    std::vector<float> out;
    for (int done = 0; done < frames; done += 1024) {
      const int n = frames - done < 1024 ? frames - done : 1024;
      rig.fill(1, 0.0f, n);
      if (done == 0)
        rig.in(1)[0] = 1.0f;
      rig.run(n);
      out.insert(out.end(), rig.out(1), rig.out(1) + n);
    }
    return out;
  }
  ModuleRig rig;
  ImpulseDelay* o;
};

TEST(ImpulseDelay, TapsAtWholeMultiplesOfTheDelay) {
  const struct {
    float count;
    float delay;
    std::vector<int> at; // where the response is 1; 2 at 0 means two sums there
  } cases[] = {{0.0f, 0.01f, {0}},
               {1.0f, 0.01f, {0, 441}},
               {2.9f, 0.01f, {0, 441, 882}},
               {3.0f, 0.01f, {0, 441, 882, 1323}},
               {3.0f, 0.00301f, {0, 132, 265, 398}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Impulse d;
    set(d.rig.module, 1, c.count);
    set(d.rig.module, 2, c.delay);
    const std::vector<float> out = d.response(2048);
    std::vector<int> at;
    for (int n = 0; n < 2048; ++n) {
      if (out[static_cast<size_t>(n)] != 0.0f) {
        EXPECT_EQ(out[static_cast<size_t>(n)], 1.0f) << n;
        at.push_back(n);
      }
    }
    EXPECT_EQ(at, c.at);
  }
  // Delay 0 with one tap: the tap reads the sample just written.
  Impulse d;
  set(d.rig.module, 1, 1.0f);
  set(d.rig.module, 2, 0.0f);
  d.rig.fill(1, 0.25f, 16);
  d.rig.run(16);
  for (int n = 0; n < 16; ++n)
    EXPECT_EQ(d.rig.out(1)[n], 0.5f);
}

TEST(ImpulseDelay, TapsWrapAroundTheRingOf65535) {
  EXPECT_EQ(ImpulseDelay::tapIndex(10, 100.0), 65445);
  EXPECT_EQ(ImpulseDelay::tapIndex(100, 100.0), 0);
  EXPECT_EQ(ImpulseDelay::tapIndex(0, 65535.0), 0);
  EXPECT_EQ(ImpulseDelay::tapIndex(0, 65536.0), 65534);
  // Through the module: the write index stands at 10, the tap 100 back.
  Impulse d("100 1024 echo"); // 100 Hz: Delay 1 s is 100 samples
  set(d.rig.module, 1, 1.0f);
  set(d.rig.module, 2, 1.0f);
  d.o->writeIndex = 10;
  d.o->buffer[65445] = 3.0f;
  d.rig.fill(1, 0.0f, 4);
  d.rig.run(4);
  EXPECT_EQ(d.rig.out(1)[0], 3.0f);
  EXPECT_EQ(d.o->writeIndex, 14);
  // The write index itself wraps at 65535: the last entry stays unused.
  d.o->writeIndex = 65534;
  d.o->buffer[65535] = 9.0f;
  d.rig.fill(1, 0.5f, 2);
  d.rig.run(2);
  EXPECT_EQ(d.o->writeIndex, 1);
  EXPECT_EQ(d.o->buffer[65534], 0.5f);
  EXPECT_EQ(d.o->buffer[0], 0.5f);
  EXPECT_EQ(d.o->buffer[65535], 9.0f);
}

TEST(ImpulseDelay, HugeNegativeOrNanDelaysStayInTheRing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float delay; // seconds, set straight into the parameter
    std::vector<std::pair<int, float>> response; // the non-zero samples
  } cases[] = {
      // Delay x rate overflows to infinity: read as no delay, all three taps
      // on the sample just written.
      {1.7e38f, {{0, 4.0f}}},
      {nan, {{0, 4.0f}}},
      // 88200, 176400 and 264600 samples back, modulo 65535: 22665, 45330
      // and 2460.
      {2.0f, {{0, 1.0f}, {2460, 1.0f}}},
      // Negative: ahead by 441, 882 and 1323, i.e. nearly a whole ring back.
      {-0.01f, {{0, 1.0f}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    Impulse d;
    set(d.rig.module, 1, 3.0f);
    d.o->delay.value = c.delay;
    const std::vector<float> out = d.response(4096);
    std::vector<std::pair<int, float>> got;
    for (int n = 0; n < 4096; ++n)
      if (out[static_cast<size_t>(n)] != 0.0f)
        got.emplace_back(n, out[static_cast<size_t>(n)]);
    EXPECT_EQ(got, c.response);
  }
  // The negative taps come round after the rest of the ring.
  EXPECT_EQ(ImpulseDelay::tapIndex(0, -441.0), 441);
  // A Delay message of 1.7e38 is taken (inside the range) and runs safely.
  Impulse d;
  set(d.rig.module, 1, 3.0f);
  set(d.rig.module, 2, 1.7e38f);
  EXPECT_EQ(d.o->delay.value, 1.7e38f);
  for (float y : d.response(2048))
    ASSERT_TRUE(std::isfinite(y));
}

TEST(ImpulseDelay, ResetClearsTheBufferAndKeepsTheWriteIndex) {
  Impulse d;
  set(d.rig.module, 1, 1.0f);
  d.rig.fill(1, 1.0f, 500);
  d.rig.run(500);
  EXPECT_EQ(d.o->writeIndex, 500);
  d.rig.module->reset(d.rig.module);
  EXPECT_EQ(d.o->writeIndex, 500);
  for (float v : d.o->buffer)
    ASSERT_EQ(v, 0.0f);
  const t_parameter_node* node = d.rig.module->parameters->first;
  EXPECT_STREQ(node->parameter->getName(), "Count");
  EXPECT_STREQ(node->next->parameter->getName(), "Delay");
  EXPECT_EQ(node->next->parameter->getValue(), 0.01f);
}

} // namespace
