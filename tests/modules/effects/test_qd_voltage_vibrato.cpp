// The voltage vibrato.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "modular/midi_context.h"
#include "modular/module_tree.h"
#include "modules/effects/qd_voltage_vibrato.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"

using namespace effects_test;

namespace {

t_qd_voltage_vibrato* vibrato_rec(t_module* m) { return reinterpret_cast<t_qd_voltage_vibrato*>(m); }

// total frames of a pitch of 0.25 and a gate rising at gate_at (held high).
std::vector<float> run_gated(t_module* m, int total, int gate_at) {
  TestPorts ports(m, 1024);
  std::vector<float> out;
  for (int start = 0; start < total; start += 1024) {
    const int n = std::min(1024, total - start);
    for (int i = 0; i < n; ++i) {
      ports.in(1)[static_cast<size_t>(i)] = start + i >= gate_at ? 1.0f : 0.0f;
      ports.in(2)[static_cast<size_t>(i)] = 0.25f;
    }
    m->process(m, n);
    out.insert(out.end(), ports.out(1).begin(), ports.out(1).begin() + n);
  }
  return out;
}

struct ContextFree {
  void operator()(t_midi_context* c) const { midi_context_free(c); }
};

}  // namespace

TEST(QdVoltageVibrato, OffCopiesThePitch) {
  t_module* m = create_qd_voltage_vibrato("44100 1024 0 v");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  load(m, " amount 0.1\n delay 0\n on_off 0\n}");
  TestPorts ports(m, 512);
  for (int i = 0; i < 512; ++i) {
    ports.in(1)[static_cast<size_t>(i)] = i > 10 ? 1.0f : 0.0f;
    ports.in(2)[static_cast<size_t>(i)] = 0.001f * static_cast<float>(i);
  }
  m->process(m, 512);
  EXPECT_EQ(ports.out(1), ports.in(2));
}

// A rising gate: silent for the delay, then a linear fade-in, then the
// vibrato at its depth; with error 0 the rate is exactly "rate".
TEST(QdVoltageVibrato, GateDelayFadeAndRate) {
  t_module* m = create_qd_voltage_vibrato("44100 1024 3 v");
  RecordGuard guard(m);
  load(m, " rate 5\n amount 0.1\n delay 0.1\n fade 0.2\n error 0\n}");
  const int gate = 500, delay = 4410, fade = 8820;
  const std::vector<float> out = run_gated(m, 80000, gate);
  // Before the first gate the envelope is 0.
  for (int n = 0; n <= gate + delay; ++n)
    ASSERT_EQ(out[static_cast<size_t>(n)], 0.25f) << n;
  // The fade: the envelope grows linearly to 1 over `fade` samples, then
  // the vibrato runs at its full depth.
  float peak_early = 0.0f, peak_full = 0.0f;
  for (int n = gate + delay + 1; n < gate + delay + 1 + fade / 4; ++n) {
    const float v = std::fabs(out[static_cast<size_t>(n)] - 0.25f);
    ASSERT_LE(v, 0.1f * static_cast<float>(n - gate - delay) / static_cast<float>(fade) * 1.001f) << n;
    peak_early = std::max(peak_early, v);
  }
  for (int n = gate + delay + fade + 1; n < gate + delay + 2 * fade; ++n)
    peak_full = std::max(peak_full, std::fabs(out[static_cast<size_t>(n)] - 0.25f));
  EXPECT_GT(peak_early, 0.01f);
  EXPECT_NEAR(peak_full, 0.1f * 1.0003f, 2e-4);
  // The rate from the zero crossings of the vibrato.
  std::vector<size_t> up;
  for (size_t n = gate + delay + fade + 10; n < out.size(); ++n)
    if (out[n - 1] < 0.25f && out[n] >= 0.25f)
      up.push_back(n);
  ASSERT_GE(up.size(), 4u);
  EXPECT_NEAR(static_cast<double>(up.back() - up.front()) / static_cast<double>(up.size() - 1), 44100.0 / 5.0, 1.0);
  EXPECT_EQ(vibrato_rec(m)->error_factor, 1.0f);

  // A new rising gate drops the vibrato at once and starts the delay again.
  TestPorts ports(m, 16);
  std::fill(ports.in(1).begin(), ports.in(1).end(), 0.0f);
  std::fill(ports.in(2).begin(), ports.in(2).end(), 0.25f);
  m->process(m, 16);
  std::fill(ports.in(1).begin(), ports.in(1).end(), 1.0f);
  m->process(m, 16);
  EXPECT_EQ(vibrato_rec(m)->stage, VIBRATO_DELAYING);
  EXPECT_EQ(vibrato_rec(m)->envelope, 0.0f);
  EXPECT_EQ(ports.out(1), std::vector<float>(16, 0.25f));
}

// A delay of 0 samples (position 0): the fade starts in the gate's frame.
TEST(QdVoltageVibrato, ZeroDelayFadesInFromTheGateFrame) {
  t_module* m = create_qd_voltage_vibrato("44100 1024 1 v");
  RecordGuard guard(m);
  load(m, " rate 10\n amount 0.1\n delay 0\n fade 0.1\n}");
  ASSERT_EQ(vibrato_rec(m)->delay.getPosition(), 0);
  const std::vector<float> out = run_gated(m, 6000, 100);
  EXPECT_EQ(out[100], 0.25f);
  EXPECT_EQ(vibrato_rec(m)->stage, VIBRATO_RUNNING);
  // The fade of 4410 samples is under way from the next frame on.
  EXPECT_NE(out[110], 0.25f);
  EXPECT_LT(std::fabs(out[110] - 0.25f), 0.1f * 12.0f / 4410.0f);
}

// The modulation wheel of the channel adds depth, unless modwheel_depth is
// at position 0; without a context it reads 0.
TEST(QdVoltageVibrato, ModulationWheel) {
  std::unique_ptr<t_midi_context, ContextFree> context(new t_midi_context());
  t_midi_channel_state* state = midi_context_acquire_channel(context.get(), 2);
  ASSERT_NE(state, nullptr);
  state->modulation = 127;
  const struct {
    bool attached;
    int wheel_position; // of modwheel_depth
    float expected;     // depth
  } cases[] = {{true, 127, 0.16666667f}, {true, 0, 0.0f}, {false, 127, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wheel_position);
    t_module* m = create_qd_voltage_vibrato("44100 1024 3 v");
    RecordGuard guard(m);
    if (c.attached) {
      EXPECT_EQ(m->control(m, CTRL_MIDI_IN, static_cast<void*>(context.get())), 1);
    }
    load(m, " amount 0\n delay 0\n fade 0\n rate 10\n}");
    send(m, VIBRATO_MODWHEEL_DEPTH, static_cast<float>(c.wheel_position));
    const std::vector<float> out = run_gated(m, 8000, 10);
    float peak = 0.0f;
    for (float y : out)
      peak = std::max(peak, std::fabs(y - 0.25f));
    EXPECT_NEAR(peak, c.expected, 0.002f);
  }
  midi_context_release_channel(context.get(), 2);
}

TEST(QdVoltageVibrato, QueryAndControl) {
  std::unique_ptr<t_midi_context, ContextFree> context(new t_midi_context());
  midi_context_set_channel(context.get(), 5);
  const struct {
    int channel;
    int before;
    bool omni;
    int after;
  } cases[] = {{0, 1, false, 6}, {0, 1, true, 17}, {1, 1, false, 1}, {16, 16, true, 16}, {7, 7, false, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const std::string line = "44100 1024 " + std::to_string(c.channel) + " v";
    t_module* m = create_qd_voltage_vibrato(line.c_str());
    RecordGuard guard(m);
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), c.before);
    EXPECT_EQ(m->query(m, CTRL_AUDIO_OUT), 0);
    midi_context_set_omni(context.get(), c.omni ? 1 : 0);
    EXPECT_EQ(m->control(m, CTRL_MIDI_IN, static_cast<void*>(context.get())), 1);
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), c.after);
    EXPECT_EQ(m->control(m, CTRL_AUDIO_OUT, static_cast<void*>(context.get())), 0);
    // A null context is stored and leaves the channel.
    EXPECT_EQ(m->control(m, CTRL_MIDI_IN, static_cast<void*>(nullptr)), 1);
    EXPECT_EQ(vibrato_rec(m)->context, nullptr);
    EXPECT_EQ(m->query(m, CTRL_MIDI_IN), c.after);
  }
}

TEST(QdVoltageVibrato, BadInput) {
  for (const char* line : {"", "0 1024 0 v", "-1 1024 0 v", "nan 1024 0 v", "44100 1024 v",
                           "44100 1024 17 v", "44100 1024 -1 v", "44100 1024 0"})
    EXPECT_EQ(create_qd_voltage_vibrato(line), nullptr) << line;
  t_module* m = create_qd_voltage_vibrato("44100 1024 0 v");
  RecordGuard guard(m);
  load(m, " rate nan\n delay inf\n amount 9\n fade -2\n error 5\n modwheel_depth -1\n}");
  EXPECT_EQ(value_of(m, VIBRATO_RATE), 0.25f);
  EXPECT_EQ(value_of(m, VIBRATO_AMOUNT), 0.16666667f);
  EXPECT_EQ(value_of(m, VIBRATO_FADE), 0.0f);
  EXPECT_EQ(value_of(m, VIBRATO_ERROR), 0.2f);
  EXPECT_EQ(value_of(m, VIBRATO_MODWHEEL_DEPTH), 0.0002f);
  const std::vector<float> out = run_gated(m, 3000, 5);
  for (float y : out)
    ASSERT_TRUE(std::isfinite(y));
}
