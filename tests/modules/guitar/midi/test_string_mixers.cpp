#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/time_saver.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

namespace {

float signal(int input, int i) { return 0.1f * input + 0.001f * static_cast<float>(i % 97) - 0.02f; }

void fill_inputs(GuitarHarness& h, int count) {
  for (int k = 1; k <= count; ++k)
    for (size_t i = 0; i < h.ports.in(k).size(); ++i)
      h.ports.in(k)[i] = signal(k, static_cast<int>(i));
}

// A list of `size` strings that each stay awake 100 quiet frames.
struct Activity {
  explicit Activity(int size) { time_saver_group_init(&group, size, 100, 0.001f); }
  ~Activity() { time_saver_group_free(&group); }
  t_time_saver_group group;
};

TEST(StringMixer, PlainSumAndOutputVolume) {
  GuitarHarness h(create_pellow_string_mixer("44100 1024 mix"), 256);
  EXPECT_EQ(h.m->n_inputs, 6);
  fill_inputs(h, 6);
  h.run({}, 256);
  for (int i = 0; i < 256; ++i) {
    float sum = 0.0f;
    for (int k = 1; k <= 6; ++k)
      sum += signal(k, i);
    EXPECT_NEAR(h.ports.out(1)[i], sum, 1e-6f) << i;
  }
  h.set(PellowStringMixerBase::ID_OUTPUT_VOLUME, -20.0f); // glides over 44 frames
  h.run({}, 256);
  for (int i = 44; i < 256; ++i) {
    float sum = 0.0f;
    for (int k = 1; k <= 6; ++k)
      sum += signal(k, i);
    EXPECT_NEAR(h.ports.out(1)[i], 0.1f * sum, 1e-6f) << i;
  }
  EXPECT_GT(std::fabs(h.ports.out(1)[0]), std::fabs(h.ports.out(1)[43]));
}

TEST(StringMixer, OnlyActiveStringsAndSleep) {
  GuitarHarness h(create_pellow_string_mixer("44100 1024 mix"), 256);
  Activity a(6);
  EXPECT_EQ(h.m->control(h.m, CTRL_POLY_CPU_TIME_SAVER, &a.group), 1);
  fill_inputs(h, 6);
  h.run({}, 256); // nothing active: silence
  for (float v : h.ports.out(1))
    EXPECT_EQ(v, 0.0f);

  // String 2 sounds, string 1 is woken but stays quiet.
  time_saver_activate(&a.group.states[0]);
  time_saver_activate(&a.group.states[1]);
  EXPECT_EQ(a.group.activeCount, 2);
  std::fill(h.ports.in(1).begin(), h.ports.in(1).end(), 0.0f);
  h.run({}, 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_FLOAT_EQ(h.ports.out(1)[i], signal(2, i)) << i;
  // String 1 fell asleep after its 100 quiet frames; string 2 stays.
  EXPECT_FALSE(a.group.states[0].active);
  EXPECT_TRUE(a.group.states[1].active);
  EXPECT_EQ(a.group.activeCount, 1);

  // Its next loud frame is not seen until something wakes it.
  fill_inputs(h, 6);
  h.run({}, 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_FLOAT_EQ(h.ports.out(1)[i], signal(2, i)) << i;
  EXPECT_FALSE(a.group.states[0].active);
  time_saver_activate(&a.group.states[0]);
  h.run({}, 256);
  EXPECT_FLOAT_EQ(h.ports.out(1)[5], signal(1, 5) + signal(2, 5));
}

TEST(StringMixer, SeventhSignalSharesTheSixthGain) {
  struct {
    bool six, seven;
    float expected; // at frame 3, in units of the inputs
  } cases[] = {
      {true, true, signal(6, 3) + signal(7, 3)},
      {true, false, signal(6, 3)},
      {false, true, signal(7, 3)},
      {false, false, 0.0f},
  };
  for (const auto& c : cases) {
    GuitarHarness h(createModule<Pellow2StringMixer>("44100 1024 mix"), 64);
    EXPECT_EQ(h.m->n_inputs, 7);
    Activity a(7);
    h.m->control(h.m, CTRL_POLY_CPU_TIME_SAVER, &a.group);
    fill_inputs(h, 7);
    time_saver_activate(&a.group.states[2]); // keeps the list awake
    if (c.six)
      time_saver_activate(&a.group.states[5]);
    if (c.seven)
      time_saver_activate(&a.group.states[6]);
    h.run({}, 64);
    EXPECT_FLOAT_EQ(h.ports.out(1)[3], signal(3, 3) + c.expected) << c.six << c.seven;
  }
  // Without a list of seven entries every input is mixed.
  GuitarHarness h(createModule<Pellow2StringMixer>("44100 1024 mix"), 64);
  Activity six(6);
  h.m->control(h.m, CTRL_POLY_CPU_TIME_SAVER, &six.group);
  fill_inputs(h, 7);
  h.run({}, 64);
  float sum = 0.0f;
  for (int k = 1; k <= 7; ++k)
    sum += signal(k, 3);
  EXPECT_FLOAT_EQ(h.ports.out(1)[3], sum);
}

TEST(SideChainMixer, MaximumFromTheCreationLine) {
  struct {
    const char* line;
    float maximum;
    const char* name;
  } lines[] = {
      {"44100 1024 2 sc", 2.0f, "sc"},   {"44100 1024 0.5 half", 0.5f, "half"},
      {"44100 1024 sc", 1.0f, "sc"},     {"44100 1024 2abc", 1.0f, "2abc"},
      {"44100 1024", 1.0f, ""},
  };
  for (const auto& l : lines) {
    t_module* m = createModule<PellowStereoSideChainMixer>(l.line);
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, l.name) << l.line;
    EXPECT_FLOAT_EQ(static_cast<PellowStereoSideChainMixer*>(standard_module_of(m))->maximum, l.maximum) << l.line;
  }
  GuitarHarness h(createModule<PellowStereoSideChainMixer>("44100 1024 2 sc"), 128);
  fill_inputs(h, 4);
  h.set(PellowStereoSideChainMixer::ID_SIDE_CHAIN_GAIN, 2.0f);
  h.run({}, 128);
  EXPECT_FLOAT_EQ(h.ports.out(1)[0], signal(1, 0)); // the gain glides up from 0
  for (int i = 44; i < 128; ++i) {
    EXPECT_FLOAT_EQ(h.ports.out(1)[i], signal(1, i) + 2.0f * signal(3, i)) << i;
    EXPECT_FLOAT_EQ(h.ports.out(2)[i], signal(2, i) + 2.0f * signal(4, i)) << i;
  }
}

TEST(ToneModulation, AmountAndKeyswitchThree) {
  GuitarHarness h(createModule<PellowPMToneModulationAmount>("44100 1024 tone"), 64);
  for (int k = 2; k <= 7; ++k)
    for (int i = 0; i < 64; ++i)
      h.ports.in(k)[i] = 0.1f * k + 0.01f * i;
  auto expect = [&](float amount, int from, int to) {
    for (int k = 1; k <= 6; ++k)
      for (int i = from; i < to; ++i)
        EXPECT_FLOAT_EQ(h.ports.out(k)[i], amount * (h.ports.in(k + 1)[i] - 0.5f)) << k << " " << i;
  };
  h.set(PellowPMToneModulationAmount::ID_MODULATION_AMOUNT, 0.25f);
  h.run({{10, 0x97, 3, 100}}, 64);
  expect(0.5f, 0, 10);
  expect(0.6f, 10, 64);
  h.set(PellowPMToneModulationAmount::ID_MODULATION_AMOUNT, -0.5f); // held by keyswitch 3
  h.run({{0, 0x97, 9, 1}}, 64);
  expect(0.6f, 0, 64);
  // All-notes-off releases keyswitches 3 and 9 together: the amount follows.
  h.run({{20, 0xB7, 123, 0}}, 64);
  expect(0.6f, 0, 20);
  expect(-1.0f, 20, 64);
}

TEST(StringMapper, SendsNothing) {
  GuitarHarness h(create_pellow_string_mapper("44100 1024 map"), 64);
  h.run({{0, 0x90, 60, 100}, {3, 0xB6, 30, 100}}, 64);
  EXPECT_EQ(h.out(1), (std::vector<Ev>{}));
}

} // namespace
