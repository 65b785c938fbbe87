// The clock-counted sync_lfo.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/generators/sync_lfo.h"
#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/modules/generators/generator_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/test_messages.h"

namespace {

using generators_test::get;
using generators_test::load;
using generators_test::saved;
using generators_test::send;

using generators_test::run_in_blocks;
using generators_test::square_clock;

t_sync_lfo* sync_rec(t_module* m) { return reinterpret_cast<t_sync_lfo*>(m); }

// Samples between the drops of a rising ramp (pulse width 0), averaged over
// the cycles after the first.
double mean_cycle(const std::vector<float>& y) {
  std::vector<size_t> drops;
  for (size_t n = 1; n < y.size(); ++n)
    if (y[n] < y[n - 1] - 1.0f)
      drops.push_back(n);
  if (drops.size() < 3)
    return 0.0;
  return static_cast<double>(drops.back() - drops[1]) / static_cast<double>(drops.size() - 2);
}

}  // namespace

TEST(SyncLfo, ClockPeriodStepLengthsAndCycle) {
  t_module* m = create_sync_lfo("44100 1024 s");
  RecordGuard guard(m);
  EXPECT_EQ(sync_rec(m)->clock_period, 45.9375f);
  EXPECT_EQ(sync_rec(m)->step_length, 1440); // steps 7 at creation
  const struct {
    int steps;
    int stored;
    int length;
  } cases[] = {{0, 0, 240}, {1, 1, 5760}, {7, 7, 1440}, {20, 20, 60}, {24, 24, 10},
               {30, 24, 10}, {-3, 0, 240}}; // no index passes the table
  for (const auto& c : cases) {
    send(m, 4, static_cast<float>(c.steps));
    EXPECT_EQ(get(m, 4), c.stored) << c.steps;
    EXPECT_EQ(sync_rec(m)->step_length, c.length) << c.steps;
  }
  // Steps 20 on the own clock: 60 rising edges every 2 x 45.9375 samples.
  send(m, 4, 20);
  send(m, 7, 0);
  const int total = 45 * 5513;
  const std::vector<std::vector<float>> out = run_in_blocks(m, {}, total, 1024);
  EXPECT_NEAR(mean_cycle(out[2]), 5512.5, 0.05);
  // The clock output is the own clock.
  int toggles = 0;
  for (size_t n = 1; n < out[0].size(); ++n)
    toggles += out[0][n] != out[0][n - 1];
  EXPECT_NEAR(toggles, total / 45.9375, 1.0);
}

TEST(SyncLfo, TempoMessagesReadBackAndSave) {
  t_module* m = create_sync_lfo("44100 1024 s");
  RecordGuard guard(m);
  send(m, 2, 119);
  EXPECT_EQ(sync_rec(m)->tempo_coarse, 120);
  EXPECT_EQ(get(m, 2), 119);
  send(m, 3, 5);
  EXPECT_EQ(sync_rec(m)->tempo, 120.5f);
  EXPECT_FLOAT_EQ(sync_rec(m)->clock_period, 44100.0f / (8.0f * 120.5f));
  send(m, 5, 2);
  send(m, 6, 1);
  send(m, 1, 1, MSG_POSITION_FLOAT);
  EXPECT_EQ(saved(m, ""), "clock_source_param   1\n"
                      "tempo_coarse_param   120\n"
                      "tempo_fine_param     5\n"
                      "steps_param          7\n"
                      "wave_type_param      2\n"
                      "wave_polarity_param  1\n"
                      "pulse_width_param    64\n");
  // Id 8 ("Tempo" in the catalogue) and others reach nothing.
  const std::string before = saved(m, "");
  send(m, 8, 50);
  send(m, 0, 50);
  EXPECT_EQ(saved(m, ""), before);
  t_message out{};
  EXPECT_EQ(m->get_value(m, 8, &out), 1);
  EXPECT_EQ(m->get_value(m, 9, &out), 1);
}

// Shape values at set phases, with no clock (source 2) so that the phase
// stands.
TEST(SyncLfo, ShapeValues) {
  const struct {
    int wave, pulse_width, polarity;
    float phase;
    double expected;
    double tolerance;
  } cases[] = {
      // Triangle: falls from +s at 0 to -s at d = pw / 127, rises back.
      {0, 0, 0, 0.0f, -1.0, 1e-6},        {0, 0, 0, 0.5f, 0.0, 1e-6},
      {0, 0, 0, 0.75f, 0.5, 1e-6},        {0, 64, 0, 0.0f, 1.0, 1e-6},
      {0, 64, 0, 0.25f, 1.0 - 2.0 * 0.25 * 127.0 / 64.0, 1e-5},
      {0, 64, 0, 0.75f, -1.0 + 2.0 * (0.75 - 64.0 / 127.0) / (1.0 - 64.0 / 127.0), 1e-5},
      {0, 127, 0, 0.0f, 1.0, 1e-6},       {0, 127, 0, 0.5f, 0.0, 1e-6},
      {0, 127, 0, 0.999f, -0.998, 1e-5},  {0, 64, 1, 0.0f, -1.0, 1e-6},
      // Square: +s up to the threshold 0.05 + 0.9 pw / 127.
      {1, 64, 0, 0.5f, 1.0, 0.0},         {1, 64, 0, 0.5036f, -1.0, 0.0},
      {1, 0, 0, 0.05f, 1.0, 0.0},         {1, 0, 0, 0.06f, -1.0, 0.0},
      {1, 127, 1, 0.9f, -1.0, 0.0},       {1, 127, 1, 0.96f, 1.0, 0.0},
      // Sine: the cubic from phase 0.25.
      {2, 64, 0, 0.25f, 0.0, 5e-7},       {2, 64, 0, 0.1f, -0.92754, 1e-5},
      {2, 64, 0, 0.0f, -0.97431, 1e-5},   {2, 64, 1, 0.0f, 0.97431, 1e-5},
      {2, 64, 0, 0.75f, 0.0, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wave " << c.wave << " pw " << c.pulse_width << " pol "
                                    << c.polarity << " phase " << c.phase);
    t_module* m = create_sync_lfo("44100 1024 s");
    RecordGuard guard(m);
    TestPorts ports(m, 4);
    send(m, 1, 2);
    send(m, 5, static_cast<float>(c.wave));
    send(m, 7, static_cast<float>(c.pulse_width));
    send(m, 6, static_cast<float>(c.polarity));
    sync_rec(m)->phase = c.phase;
    m->tick(m);
    EXPECT_NEAR(ports.out(3)[0], c.expected, c.tolerance);
  }
  t_module* m = create_sync_lfo("44100 1024 s");
  RecordGuard guard(m);
  send(m, 7, 64);
  EXPECT_FLOAT_EQ(sync_rec(m)->square_threshold, 0.50354331f);
  EXPECT_FLOAT_EQ(sync_rec(m)->d, 0.503937f);
  // Pulse width 127 gives exactly d = 1: the triangle is a falling ramp.
  send(m, 7, 127);
  EXPECT_EQ(sync_rec(m)->d, 1.0f);
  // Wave types beyond 3 run the triangle and keep their value; polarities
  // beyond 1 keep the sign.
  send(m, 5, 7);
  EXPECT_EQ(m->process, sync_lfo_process);
  EXPECT_EQ(m->tick, sync_lfo_tick);
  EXPECT_EQ(get(m, 5), 7);
  send(m, 6, 1);
  send(m, 6, 4);
  EXPECT_EQ(sync_rec(m)->sign, -1.0f);
  send(m, 5, 3);
  EXPECT_EQ(m->process, sync_lfo_process_wave3);
  EXPECT_EQ(m->tick, sync_lfo_tick_wave3);
}

TEST(SyncLfo, ResetMessagesRestartOnce) {
  t_module* m = create_sync_lfo("44100 1024 s");
  RecordGuard guard(m);
  TestPorts ports(m, 4);
  auto reset_out = [&] {
    m->tick(m);
    return ports.out(2)[0];
  };
  EXPECT_EQ(reset_out(), 0.0f);
  send(m, 9, 1);
  sync_rec(m)->phase = 0.4f;
  EXPECT_EQ(reset_out(), 1.0f);
  EXPECT_EQ(sync_rec(m)->phase, 0.0f);
  send(m, 9, 1);
  EXPECT_EQ(reset_out(), 0.0f);
  send(m, 9, 0);
  EXPECT_EQ(reset_out(), 0.0f);
  send(m, 9, 1);
  EXPECT_EQ(reset_out(), 1.0f);
  // A reset input held high restarts once, on its rising sample.
  ports.in(2)[0] = 1.0f;
  EXPECT_EQ(reset_out(), 1.0f);
  EXPECT_EQ(reset_out(), 0.0f);
  ports.in(2)[0] = 0.0f;
  EXPECT_EQ(reset_out(), 0.0f);
}

TEST(SyncLfo, LoadsBothFormsAndPosts) {
  t_module* m = create_sync_lfo("44100 1024 s");
  RecordGuard guard(m);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  // The older form without keys: seven values in the order of the keys.
  load(m, "  7 130 5 20 2 1 10\n}");
  EXPECT_EQ(saved(m, ""), "clock_source_param   7\n"
                      "tempo_coarse_param   130\n"
                      "tempo_fine_param     5\n"
                      "steps_param          20\n"
                      "wave_type_param      2\n"
                      "wave_polarity_param  1\n"
                      "pulse_width_param    10\n");
  EXPECT_EQ(sync_rec(m)->step_length, 60);
  EXPECT_EQ(sync_rec(m)->tempo, 130.5f);
  EXPECT_EQ(m->process, sync_lfo_process_wave2);
  EXPECT_EQ(sync_rec(m)->sign, -1.0f);
  EXPECT_EQ(writer.count, 0u); // not saveable
  // The keyed form; missing keys keep their values.
  m->save_flag = 1;
  load(m, " steps_param          3\n other 5\n wave_type_param 0\n}");
  EXPECT_EQ(get(m, 4), 3);
  EXPECT_EQ(get(m, 1), 7);
  EXPECT_EQ(m->process, sync_lfo_process);
  std::vector<int> ids;
  for (const auto& p : posted(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(posted(writer)[1].second, 129.0f); // coarse, as the panel shows it
}

// With the clock stopped (source 2) the phase runs on to 1 and the signal
// holds its last value; the clock output is left alone.
TEST(SyncLfo, StoppedClockRunsToTheEndAndHolds) {
  t_module* m = create_sync_lfo("44100 1024 s");
  RecordGuard guard(m);
  send(m, 4, 20);
  TestPorts ports(m, 1024);
  for (int b = 0; b < 4; ++b)
    m->process(m, 1024);
  const float increment = sync_rec(m)->increment;
  ASSERT_GT(increment, 0.0f);
  send(m, 1, 2);
  ports.out(1).assign(1024, 5.0f);
  int frames = 0;
  while (sync_rec(m)->phase < 1.0f && frames < 20000) {
    m->process(m, 1024);
    frames += 1024;
  }
  ASSERT_GE(sync_rec(m)->phase, 1.0f);
  m->process(m, 1024);
  const float last = ports.out(3)[1023];
  for (int b = 0; b < 3; ++b) {
    m->process(m, 1024);
    for (int i = 0; i < 1024; ++i)
      ASSERT_EQ(ports.out(3)[i], last);
  }
  EXPECT_EQ(ports.out(1), std::vector<float>(1024, 5.0f));
  EXPECT_NEAR(last, 1.0f, 64.0f * 4.0f * increment); // the triangle's end
}

// The same clock and reset signals in blocks of 1, 64, 1000 and 1024 frames
// give the same output; a one-sample reset pulse in the middle of a block
// restarts the cycle on its own frame.
TEST(SyncLfo, OutputDoesNotDependOnTheBlockSize) {
  const int total = 12000;
  std::vector<float> reset(total, 0.0f);
  reset[3001] = 1.0f;
  reset[7500] = 1.0f;
  const std::vector<std::vector<float>> inputs = {square_clock(total, 30.0), reset};
  std::vector<std::vector<std::vector<float>>> results;
  for (int block : {1, 64, 1000, 1024}) {
    t_module* m = create_sync_lfo("44100 1024 s");
    RecordGuard guard(m);
    send(m, 1, 1);
    send(m, 4, 21);
    send(m, 5, 2);
    results.push_back(run_in_blocks(m, inputs, total, block));
  }
  for (size_t k = 1; k < results.size(); ++k)
    EXPECT_EQ(results[k], results[0]) << k;
  const std::vector<float>& reset_out = results[0][1];
  for (int n = 0; n < total; ++n)
    ASSERT_EQ(reset_out[static_cast<size_t>(n)], n == 3001 || n == 7500 ? 1.0f : 0.0f) << n;
  // The restart: the sine starts again from phase 0 (x = 0.75).
  EXPECT_NEAR(results[0][2][3001], -0.97431, 1e-5);
  EXPECT_EQ(results[0][0], inputs[0]);
}

TEST(SyncLfo, BadInputLeavesAFiniteModule) {
  t_module* m = create_sync_lfo("");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_EQ(sync_rec(m)->sample_rate, 44100.0f);
  const std::string start = saved(m, "");
  send(m, 4, 3, MSG_VALUE);
  send(m, 5, 3, MSG_TEXT);
  send(m, 4, NAN, MSG_POSITION_FLOAT);
  EXPECT_EQ(m->set_value(m, nullptr), 0);
  EXPECT_EQ(saved(m, ""), start);
  send(m, 4, 1e12f, MSG_POSITION_FLOAT);
  EXPECT_EQ(get(m, 4), 24);
  for (const char* text : {"steps_param 99 }", "steps_param -7 pulse_width_param nan }",
                           "garbage words here }", "9 9 9 9999 9 }", "steps_param",
                           "clock_source_param 1 tempo_coarse_param 0 }"}) {
    SCOPED_TRACE(text);
    load(m, text);
    EXPECT_GE(sync_rec(m)->steps, 0);
    EXPECT_LE(sync_rec(m)->steps, 24);
  }
  std::vector<float> clock = square_clock(4096, 17.0);
  const std::vector<std::vector<float>> out = run_in_blocks(m, {clock}, 4096, 1024);
  for (float y : out[2])
    ASSERT_TRUE(std::isfinite(y));
}
