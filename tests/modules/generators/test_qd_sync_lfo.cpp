// The voice LFO qd_sync_lfo: settings, messages, state text and processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameters/parameter.h"
#include "modules/generators/qd_sync_lfo.h"
#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/modules/generators/generator_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace {

using generators_test::get;
using generators_test::load;
using generators_test::saved;
using generators_test::send;

using generators_test::run_in_blocks;
using generators_test::square_clock;

t_qd_sync_lfo* qd_rec(t_module* m) { return reinterpret_cast<t_qd_sync_lfo*>(m); }

std::vector<int> posted_ids(const BufferedGuiQueueWriter& w) {
  std::vector<int> ids;
  for (const auto& p : posted(w))
    ids.push_back(p.first);
  return ids;
}

// A module with its own port blocks.
struct QdLfo {
  explicit QdLfo(const char* line = "44100 1024 q") : m(create_qd_sync_lfo(line)), guard(m) {}
  t_module* m;
  RecordGuard guard;
};

// Mean distance between the rising zero crossings of y, after the first.
double mean_period(const std::vector<float>& y) {
  std::vector<size_t> up;
  for (size_t n = 1; n < y.size(); ++n)
    if (y[n - 1] < 0.0f && y[n] >= 0.0f)
      up.push_back(n);
  if (up.size() < 3)
    return 0.0;
  return static_cast<double>(up.back() - up[1]) / static_cast<double>(up.size() - 2);
}

const char* const kNewState = "  clock_source_param   1\n"
                              "  tempo_coarse_param   120\n"
                              "  tempo_fine_param     0\n"
                              "  steps_param          14\n"
                              "  wave_type_param      0\n"
                              "  wave_polarity_param  0\n"
                              "  pulse_width_param    64\n"
                              "  phase   0\n"
                              "  env_delay   6.10352e-05\n"
                              "  env_fade   6.10352e-05\n"
                              "  do_reset_on_gate     0\n"
                              "  on_off   1\n"
                              "  once   0\n"
                              "  rate_mod   0\n"
                              "  rate_mod_inv   0\n"
                              "  amp_mod   0\n"
                              "  amp_mod_inv   0\n";

}  // namespace

TEST(QdSyncLfoSettings, NewModule) {
  QdLfo l;
  t_qd_sync_lfo* r = qd_rec(l.m);
  EXPECT_EQ(r->steps, 14);
  EXPECT_EQ(r->step_length, 240);
  EXPECT_EQ(r->clock_source, 1);
  EXPECT_EQ(l.m->process, qd_sync_lfo_process_wave0);
  EXPECT_EQ(l.m->tick, nullptr);
  EXPECT_EQ(r->clock_period, 45.9375f);
  EXPECT_EQ(r->alt_tempo.value(), 120.0f);
  EXPECT_EQ(l.m->n_inputs, 4);
  EXPECT_EQ(l.m->n_outputs, 1);
  EXPECT_EQ(saved(l.m), kNewState);
  std::vector<std::string> names;
  for (t_parameter_node* n = l.m->parameters->first; n; n = n->next)
    names.push_back(n->parameter->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"alt_tempo", "env_delay", "env_fade", "phase",
                                             "on_off", "once"}));
  EXPECT_EQ(l.m->query(l.m, CTRL_HOST_SYNC), 0);
  EXPECT_EQ(l.m->control(l.m, CTRL_HOST_SYNC, nullptr), 0);
}

TEST(QdSyncLfoSettings, StepsChooseTheClock) {
  QdLfo l;
  const struct {
    int steps, stored, length, clock;
  } cases[] = {{0, 0, 240, 0}, {1, 1, 5760, 1}, {20, 20, 60, 1},
               {24, 24, 10, 1}, {31, 24, 10, 1}, {-5, 0, 240, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    send(l.m, QD_LFO_STEPS, static_cast<float>(c.steps));
    EXPECT_EQ(get(l.m, QD_LFO_STEPS), c.stored);
    EXPECT_EQ(qd_rec(l.m)->step_length, c.length);
    EXPECT_EQ(get(l.m, QD_LFO_CLOCK_SOURCE), c.clock);
  }
  // The clock source by message holds until the next steps change.
  send(l.m, QD_LFO_CLOCK_SOURCE, 1);
  EXPECT_EQ(get(l.m, QD_LFO_CLOCK_SOURCE), 1);
  send(l.m, QD_LFO_STEPS, 0);
  EXPECT_EQ(get(l.m, QD_LFO_CLOCK_SOURCE), 0);
}

TEST(QdSyncLfoSettings, TempoInTwoForms) {
  QdLfo l;
  send(l.m, QD_LFO_ALT_TEMPO, 97.35f, MSG_VALUE);
  EXPECT_EQ(qd_rec(l.m)->tempo_coarse, 97);
  EXPECT_EQ(qd_rec(l.m)->tempo_fine, 3);
  EXPECT_EQ(get(l.m, QD_LFO_TEMPO_COARSE), 96);
  EXPECT_FLOAT_EQ(qd_rec(l.m)->alt_tempo.value(), 97.3f);
  send(l.m, QD_LFO_TEMPO_COARSE, 119);
  EXPECT_EQ(qd_rec(l.m)->tempo_coarse, 120);
  EXPECT_FLOAT_EQ(qd_rec(l.m)->alt_tempo.value(), 120.3f);
  EXPECT_FLOAT_EQ(qd_rec(l.m)->clock_period, 44100.0f * 30.0f / (120.3f * 240.0f));
  send(l.m, QD_LFO_TEMPO_FINE, 5);
  EXPECT_FLOAT_EQ(qd_rec(l.m)->alt_tempo.value(), 120.5f);
  // A position on the exponential 3..1000 law.
  send(l.m, QD_LFO_ALT_TEMPO, 127);
  EXPECT_EQ(qd_rec(l.m)->tempo_coarse, 1000);
  EXPECT_EQ(get(l.m, QD_LFO_ALT_TEMPO), 127);
}

TEST(QdSyncLfoSettings, OnceNeedsResetOnGate) {
  QdLfo l;
  BufferedGuiQueueWriter writer;
  l.m->gui_writer = &writer;
  send(l.m, QD_LFO_ONCE, 1);
  EXPECT_EQ(get(l.m, QD_LFO_RESET_ON_GATE), 1);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{16, 1.0f}}));
  writer.count = 0;
  send(l.m, QD_LFO_RESET_ON_GATE, 0);
  EXPECT_EQ(get(l.m, QD_LFO_ONCE), 0);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{17, 0.0f}}));
  // Once off, or the flag set, posts nothing.
  writer.count = 0;
  send(l.m, QD_LFO_RESET_ON_GATE, 1);
  send(l.m, QD_LFO_ONCE, 0);
  EXPECT_EQ(writer.count, 0u);
  // A load block without the flag keeps it.
  load(l.m, "steps_param 3 }");
  EXPECT_EQ(get(l.m, QD_LFO_RESET_ON_GATE), 1);
}

// Every setting goes through the state text and back, the modulation
// amounts and switches included; the load posts every value when saveable.
TEST(QdSyncLfoSettings, StateRoundTripAndLoadPosts) {
  QdLfo a;
  const struct {
    int id;
    float value;
    int kind;
  } settings[] = {{QD_LFO_TEMPO_COARSE, 89, MSG_POSITION_INT}, {QD_LFO_TEMPO_FINE, 7, MSG_POSITION_INT},
                  {QD_LFO_STEPS, 20, MSG_POSITION_INT},        {QD_LFO_WAVE_TYPE, 4, MSG_POSITION_INT},
                  {QD_LFO_POLARITY, 1, MSG_POSITION_INT},      {QD_LFO_PULSE_WIDTH, 100, MSG_POSITION_INT},
                  {QD_LFO_PHASE, 0.25f, MSG_VALUE},            {QD_LFO_ENV_DELAY, 0.5f, MSG_VALUE},
                  {QD_LFO_ENV_FADE, 1.25f, MSG_VALUE},         {QD_LFO_RESET_ON_GATE, 1, MSG_POSITION_INT},
                  {QD_LFO_ON_OFF, 0, MSG_POSITION_INT},        {QD_LFO_ONCE, 1, MSG_POSITION_INT},
                  {QD_LFO_RATE_MOD, 64, MSG_POSITION_INT},     {QD_LFO_RATE_MOD_INV, 1, MSG_POSITION_INT},
                  {QD_LFO_AMP_MOD, 100, MSG_POSITION_FLOAT},   {QD_LFO_AMP_MOD_INV, 1, MSG_POSITION_INT}};
  for (const auto& s : settings)
    send(a.m, s.id, s.value, s.kind);
  const std::string text = saved(a.m);
  EXPECT_NE(text.find("  rate_mod   1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  amp_mod_inv   1\n"), std::string::npos) << text;

  QdLfo b;
  BufferedGuiQueueWriter writer;
  b.m->gui_writer = &writer;
  b.m->save_flag = 1;
  load(b.m, text + "}");
  EXPECT_EQ(saved(b.m), text);
  EXPECT_EQ(b.m->process, qd_sync_lfo_process_wave4);
  EXPECT_EQ(qd_rec(b.m)->sign, -1.0f);
  EXPECT_EQ(qd_rec(b.m)->delay_length, 22050);
  EXPECT_EQ(qd_rec(b.m)->offset, 0.25f); // do_reset_on_gate: the phase itself
  EXPECT_EQ(posted_ids(writer), (std::vector<int>{65535, 2, 11, 3, 4, 5, 6, 7, 8, 12, 14, 15, 16,
                                                  17, 18, 19, 20, 21}));
  // An older text without the modulation lines loads as before.
  QdLfo c;
  load(c.m, "rate_mod_inv 1 }");
  load(c.m, "steps_param 5 }");
  EXPECT_EQ(get(c.m, QD_LFO_RATE_MOD_INV), 1);
  EXPECT_EQ(get(c.m, QD_LFO_STEPS), 5);
}

// A delay or fade under way keeps its share of the new length.
TEST(QdSyncLfoSettings, EnvelopeTimesRescaleWhileRunning) {
  for (bool fade : {false, true}) {
    SCOPED_TRACE(fade);
    QdLfo l;
    send(l.m, QD_LFO_WAVE_TYPE, 1); // no clock: the phase stands at 0, w = +1
    send(l.m, fade ? QD_LFO_ENV_FADE : QD_LFO_ENV_DELAY, 1.0f, MSG_VALUE);
    std::vector<float> out = run_in_blocks(l.m, {{}, std::vector<float>(22050, 1.0f)}, 22050, 1024)[0];
    send(l.m, fade ? QD_LFO_ENV_FADE : QD_LFO_ENV_DELAY, 2.0f, MSG_VALUE);
    const std::vector<float> more =
        run_in_blocks(l.m, {{}, std::vector<float>(60000, 1.0f)}, 60000, 1024)[0];
    out.insert(out.end(), more.begin(), more.end());
    ASSERT_GE(out.size(), 22050u + 44110u);
    // 22049 frames after the gate's are gone; 44100 - 22049 remain, doubled.
    const int rest = 2 * (44100 - 22049);
    if (!fade) {
      for (int n = 0; n < 22050 + rest; ++n)
        ASSERT_EQ(out[static_cast<size_t>(n)], 0.0f) << n;
      EXPECT_EQ(out[static_cast<size_t>(22050 + rest)], 1.0f);
    } else {
      const double from = 22049.0 / 44100.0;
      for (int k = 0; k < rest; k += 997)
        ASSERT_NEAR(out[static_cast<size_t>(22050 + k)], from + (k + 1) * (1.0 - from) / rest, 1.5e-3)
            << k;
      EXPECT_NEAR(out[static_cast<size_t>(22050 + rest - 1)], 1.0f, 1.5e-3);
      EXPECT_EQ(out[static_cast<size_t>(22050 + rest)], 1.0f);
    }
  }
}

TEST(QdSyncLfoProcessing, OffWritesZerosOnce) {
  QdLfo l;
  send(l.m, QD_LFO_WAVE_TYPE, 1);
  send(l.m, QD_LFO_ON_OFF, 0);
  TestPorts ports(l.m, 1024);
  ports.out(1).assign(1024, 7.0f);
  l.m->process(l.m, 256);
  EXPECT_EQ(std::vector<float>(ports.out(1).begin(), ports.out(1).begin() + 256),
            std::vector<float>(256, 0.0f));
  EXPECT_EQ(ports.out(1)[256], 7.0f);
  ports.out(1).assign(1024, 7.0f);
  l.m->process(l.m, 256);
  l.m->process(l.m, 100);
  EXPECT_EQ(ports.out(1), std::vector<float>(1024, 7.0f));
  l.m->process(l.m, 512);
  EXPECT_EQ(ports.out(1)[511], 0.0f);
  send(l.m, QD_LFO_ON_OFF, 1);
  l.m->process(l.m, 16);
  EXPECT_EQ(ports.out(1)[0], 1.0f);
}

// Free running: tempo / 60 cycles a second, times 2^(rate_mod x input 4).
TEST(QdSyncLfoProcessing, FreeRunningRateAndRateModulation) {
  const struct {
    int inverted;    // -1: no modulation
    double period;   // samples
    float factor;
  } cases[] = {{-1, 22050.0, 1.0f}, {0, 11025.0, 2.0f}, {1, 44100.0, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inverted);
    QdLfo l;
    send(l.m, QD_LFO_STEPS, 0);
    if (c.inverted >= 0) {
      send(l.m, QD_LFO_RATE_MOD, 64); // exactly 1 on the cube law
      ASSERT_EQ(qd_rec(l.m)->rate_mod.value(), 1.0f);
      send(l.m, QD_LFO_RATE_MOD_INV, static_cast<float>(c.inverted));
    }
    const int total = 44100 * 5;
    const std::vector<std::vector<float>> out =
        run_in_blocks(l.m, {{}, {}, {}, std::vector<float>(total, 1.0f)}, total, 1024);
    EXPECT_EQ(qd_rec(l.m)->rate_factor, c.factor);
    EXPECT_EQ(qd_rec(l.m)->increment, 120.0f * 0.016666668f / 44100.0f);
    // The own clock's edges wrap the phase: a cycle ends on the first edge
    // at or after its phase reached 1 (edges are 91.875 samples apart).
    EXPECT_NEAR(mean_period(out[0]), c.period, 92.0);
  }
}

TEST(QdSyncLfoProcessing, SyncedCycleFollowsTheClock) {
  QdLfo l; // steps 14: 240 edges, clock input
  const int total = 22050 * 6;
  const std::vector<std::vector<float>> out =
      run_in_blocks(l.m, {square_clock(total, 45.9375)}, total, 1024);
  EXPECT_NEAR(mean_period(out[0]), 22050.0, 1.0);
  // A quicker clock, and the cycle with it.
  QdLfo q;
  const std::vector<std::vector<float>> fast =
      run_in_blocks(q.m, {square_clock(total, 30.0)}, total, 1000);
  EXPECT_NEAR(mean_period(fast[0]), 240 * 60.0, 1.0);
}

// With no clock the phase stands; with a rising gate the envelope delays,
// then fades in.
TEST(QdSyncLfoProcessing, DelayAndFadeAfterAGate) {
  for (bool fade : {false, true}) {
    SCOPED_TRACE(fade);
    QdLfo l;
    send(l.m, QD_LFO_WAVE_TYPE, 1); // the triangle at phase 0: w = +1
    send(l.m, fade ? QD_LFO_ENV_FADE : QD_LFO_ENV_DELAY, fade ? 1.0f : 0.5f, MSG_VALUE);
    const int total = 100 + 44100 + 500;
    std::vector<float> gate(total, 1.0f);
    for (int n = 0; n < 100; ++n)
      gate[static_cast<size_t>(n)] = 0.0f;
    const std::vector<float> out = run_in_blocks(l.m, {{}, gate}, total, 1024)[0];
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_EQ(out[100], 0.0f);
    if (!fade) {
      int zeros = 0;
      while (out[static_cast<size_t>(100 + zeros)] == 0.0f)
        ++zeros;
      EXPECT_EQ(zeros, 22051);
      EXPECT_EQ(out[static_cast<size_t>(100 + zeros)], 1.0f);
    } else {
      for (int k = 1; k <= 44100; ++k)
        ASSERT_NEAR(out[static_cast<size_t>(100 + k)], k / 44100.0, 1.5e-3) << k; // float steps summed
      EXPECT_EQ(out[100 + 44101], 1.0f);
    }
  }
}

TEST(QdSyncLfoProcessing, TriangleAroundTheSegmentBoundary) {
  // d = 64 / 127 is the boundary; the slopes come from t = 0.05 + 0.9 x 64 / 127.
  const double d = 64 * 0.007874016, t = 64 * 0.007086614 + 0.05;
  const struct {
    float phase;
    double expected;
  } cases[] = {{0.50393f, -2.0 / t * 0.50393 + 1.0}, {0.50394f, 2.0 / (1 - t) * 0.50394 - 1.0 - 2.0 * t / (1 - t)},
               {0.0f, 1.0}, {0.9999f, 2.0 / (1 - t) * 0.9999 - 1.0 - 2.0 * t / (1 - t)}};
  ASSERT_LT(0.50393, d);
  ASSERT_GT(0.50394, d);
  EXPECT_NEAR(cases[0].expected, -1.0016, 1e-4);
  EXPECT_NEAR(cases[1].expected, -0.9984, 1e-4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    QdLfo l;
    send(l.m, QD_LFO_WAVE_TYPE, 1);
    TestPorts ports(l.m, 4);
    qd_rec(l.m)->phase = c.phase;
    l.m->process(l.m, 1);
    EXPECT_NEAR(ports.out(1)[0], c.expected, 2e-6);
  }
}

// The quintic against numpy's sine, through the module (wave 0, phase set,
// no clock).
TEST(QdSyncLfoProcessing, QuinticAgreesWithTheSine) {
  std::vector<float> values;
  for (int k = 0; k <= 200; ++k) {
    QdLfo l;
    TestPorts ports(l.m, 4);
    qd_rec(l.m)->phase = static_cast<float>(k) / 200.0f;
    l.m->process(l.m, 1);
    values.push_back(ports.out(1)[0]);
  }
  const std::vector<double> oracle = modal_test::python_numbers(
      "import numpy as np\n"
      "x = np.arange(201, dtype=np.float32).astype(np.float64) / 200\n"
      "for v in np.sin(2 * np.pi * x): print(repr(float(v)))\n"
      "g = np.linspace(0, 1, 1000001)\n"
      "p = 6.094263*g + 6.094263*g**2 - 85.31969*g**3 + 121.88526*g**4 - 48.754105*g**5\n"
      "print(np.abs(p - np.sin(2 * np.pi * g)).max())\n");
  ASSERT_EQ(oracle.size(), 202u) << "python3 with numpy is needed";
  const double bound = oracle[201];
  EXPECT_LT(bound, 0.016);
  for (int k = 0; k <= 200; ++k)
    ASSERT_NEAR(values[static_cast<size_t>(k)], oracle[static_cast<size_t>(k)], bound + 1e-5) << k;
  for (int k : {0, 50, 100, 150, 200}) // the quarter points: 0, +-0.99984
    EXPECT_NEAR(values[static_cast<size_t>(k)], oracle[static_cast<size_t>(k)], 2e-4) << k;
}

// Once: after a gate the LFO runs one cycle and holds its end value until
// the next gate starts it again.
TEST(QdSyncLfoProcessing, OnceRunsOneCycleAndHolds) {
  QdLfo l;
  send(l.m, QD_LFO_WAVE_TYPE, 1);
  send(l.m, QD_LFO_ONCE, 1); // do_reset_on_gate follows
  const int cycle = 22050, total = 1000 + 3 * cycle + 40000;
  std::vector<float> gate(total, 0.0f);
  for (int n = 1000; n < 1100; ++n)
    gate[static_cast<size_t>(n)] = 1.0f;
  const int second = 1000 + 3 * cycle;
  for (int n = second; n < total; ++n)
    gate[static_cast<size_t>(n)] = 1.0f;
  const std::vector<float> out =
      run_in_blocks(l.m, {square_clock(total, 45.9375), gate}, total, 1024)[0];
  // The cycle after the gate falls to about -1 and rises back.
  float low = 2.0f;
  for (int n = 1000; n < 1000 + cycle; ++n)
    low = std::min(low, out[static_cast<size_t>(n)]);
  EXPECT_LT(low, -0.99f);
  // Then it holds +1 (the value that ends the cycle) until the next gate.
  for (int n = 1000 + cycle + 200; n < second; ++n)
    ASSERT_NEAR(out[static_cast<size_t>(n)], 1.0f, 5e-4) << n;
  float low2 = 2.0f;
  for (int n = second; n < second + cycle; ++n)
    low2 = std::min(low2, out[static_cast<size_t>(n)]);
  EXPECT_LT(low2, -0.99f);
}

// The same inputs in blocks of 1, 64, 1000 and 1024 frames give the same
// output for every wave (no rate or amplitude modulation), with one-sample
// gates in the middle of blocks retriggering on their own frame.
TEST(QdSyncLfoProcessing, OutputDoesNotDependOnTheBlockSize) {
  const int total = 15000;
  std::vector<float> gate(total, 0.0f);
  gate[2500] = 1.0f;
  gate[9001] = 1.0f;
  const std::vector<std::vector<float>> inputs = {square_clock(total, 20.0), gate};
  for (int wave = 0; wave <= 4; ++wave) {
    SCOPED_TRACE(wave);
    std::vector<std::vector<float>> results;
    for (int block : {1, 64, 1000, 1024}) {
      QdLfo l;
      send(l.m, QD_LFO_WAVE_TYPE, static_cast<float>(wave));
      send(l.m, QD_LFO_STEPS, 21);
      send(l.m, QD_LFO_RESET_ON_GATE, 1);
      send(l.m, QD_LFO_ENV_FADE, 0.01f, MSG_VALUE);
      kvf_srand(3);
      results.push_back(run_in_blocks(l.m, inputs, total, block)[0]);
    }
    for (size_t k = 1; k < results.size(); ++k)
      EXPECT_EQ(results[k], results[0]) << k;
    // The retrigger and the fade-in start together: 0 on the gate's frame.
    EXPECT_EQ(results[0][9001], 0.0f);
  }
}

TEST(QdSyncLfoProcessing, RandomStepsChangeAtCycleEndsAndRetriggers) {
  QdLfo l;
  send(l.m, QD_LFO_WAVE_TYPE, 3);
  send(l.m, QD_LFO_STEPS, 24); // 10 edges of 40 samples: a cycle of 400
  send(l.m, QD_LFO_RESET_ON_GATE, 1);
  const int total = 4000;
  std::vector<float> gate(total, 0.0f);
  gate[1234] = 1.0f;
  const std::vector<float> out =
      run_in_blocks(l.m, {square_clock(total, 20.0), gate}, total, 1024)[0];
  std::vector<int> changes;
  for (int n = 1; n < total; ++n)
    if (out[static_cast<size_t>(n)] != out[static_cast<size_t>(n - 1)])
      changes.push_back(n);
  ASSERT_GE(changes.size(), 8u);
  EXPECT_NE(std::find(changes.begin(), changes.end(), 1234), changes.end());
  for (int n : changes) {
    if (n != 1234) {
      EXPECT_EQ((n - 20) % 40, 0) << n; // on a rising clock edge
    }
  }
  for (float y : out)
    ASSERT_LE(std::fabs(y), 1.0f);
}

TEST(QdSyncLfoProcessing, BadInputLeavesAFiniteModule) {
  for (const char* line : {"", "44100", "abc def", "0 0 q"}) {
    t_module* m = create_qd_sync_lfo(line);
    ASSERT_NE(m, nullptr) << line;
    RecordGuard guard(m);
    EXPECT_EQ(qd_rec(m)->sample_rate, 44100.0f) << line;
  }
  QdLfo l;
  const std::string start = saved(l.m);
  send(l.m, QD_LFO_STEPS, 3, MSG_TEXT);
  send(l.m, QD_LFO_PHASE, 0.5f, 5);
  send(l.m, QD_LFO_ENV_DELAY, NAN, MSG_VALUE);
  send(l.m, QD_LFO_ENV_FADE, INFINITY, MSG_VALUE);
  send(l.m, QD_LFO_STEPS, NAN, MSG_POSITION_FLOAT);
  EXPECT_EQ(l.m->set_value(l.m, nullptr), 0);
  EXPECT_EQ(saved(l.m), start);
  t_message out{};
  EXPECT_EQ(l.m->get_value(l.m, 9, &out), 1);
  for (const char* text : {"steps_param 99 }", "steps_param -4 }", "phase nan env_delay inf }",
                           "rate_mod 1e30 amp_mod -7 once 9 }", "garbage garbage garbage }",
                           "env_fade", "pulse_width_param 77777 wave_type_param -2 }"}) {
    SCOPED_TRACE(text);
    load(l.m, text);
    EXPECT_GE(qd_rec(l.m)->steps, 0);
    EXPECT_LE(qd_rec(l.m)->steps, 24);
  }
  EXPECT_EQ(qd_rec(l.m)->rate_mod.value(), 8.0f);
  EXPECT_EQ(qd_rec(l.m)->amp_mod.value(), 0.0f);
  send(l.m, QD_LFO_STEPS, 0);
  const int total = 8192;
  const std::vector<float> out_signal =
      run_in_blocks(l.m, {square_clock(total, 9.0), std::vector<float>(total, 1.0f),
                          std::vector<float>(total, 1.0f), std::vector<float>(total, 1.0f)},
                    total, 1024)[0];
  for (float y : out_signal)
    ASSERT_TRUE(std::isfinite(y));
}
