// The scope repeater: pass-through, triggers, capture windows and posts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/effects/scope_repeater.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

struct RepeaterRun {
  std::unique_ptr<ModuleRig> rig;
  BufferedGuiQueueWriter writer;

  explicit RepeaterRun(const char* line = "44100 1024 rep") {
    t_module* m = create_repeater(line);
    EXPECT_NE(m, nullptr);
    rig = std::make_unique<ModuleRig>(m);
    m->gui_writer = &writer;
  }
  t_module* m() const { return rig->module; }
  t_repeater* r() const { return reinterpret_cast<t_repeater*>(rig->module); }
  void set(int id, int position) {
    t_message message = test_message(MSG_POSITION_INT, id, static_cast<float>(position));
    m()->set_value(m(), &message);
  }
  // One block with the given inputs; answers both outputs.
  std::pair<std::vector<float>, std::vector<float>> run(const std::vector<float>& x1,
                                                        const std::vector<float>& x2) {
    writer.count = 0;
    const int n = static_cast<int>(x1.size());
    for (int i = 0; i < n; ++i) {
      rig->in(1)[i] = x1[i];
      rig->in(2)[i] = x2[i];
    }
    rig->run(n);
    return {std::vector<float>(rig->out(1), rig->out(1) + n),
            std::vector<float>(rig->out(2), rig->out(2) + n)};
  }
  std::vector<std::pair<int, float>> posts() const {
    std::vector<std::pair<int, float>> list;
    for (uint32_t k = 0; k < writer.count; ++k)
      list.emplace_back(writer.entries[k].id, writer.entries[k].value);
    return list;
  }
};

std::vector<float> ramp(int n, float start) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<size_t>(i)] = start + static_cast<float>(i);
  return x;
}

TEST(Repeater, ParametersInOrder) {
  RepeaterRun run;
  const int ids[] = {65535, 1, 2, 3, 4, 5, 6, 7};
  const char* names[] = {"on_off", "arm", "source", "level", "level_inv", "slope", "length", "offset"};
  const float values[] = {1, 0, 2, 0.5f, 0, 1, 0.05f, 0};
  int k = 0;
  for (t_parameter_node* node = run.m()->parameters->first; node; node = node->next, ++k) {
    ASSERT_LT(k, 8);
    EXPECT_EQ(node->parameter->getId(), ids[k]);
    EXPECT_STREQ(node->parameter->getName(), names[k]);
    EXPECT_NEAR(node->parameter->getValue(), values[k], 1e-6) << names[k];
    EXPECT_EQ(node->parameter->getDisplayKind(), 0);
  }
  EXPECT_EQ(k, 8);
  EXPECT_EQ(run.r()->last_source, 2);
  EXPECT_EQ(run.m()->n_inputs, 2);
  EXPECT_EQ(run.m()->n_outputs, 2);
  for (const char* bad : {"", "44100 1024", "0 1024 rep", "-3 1024 rep", "nan 1024 rep", "1024 rep"})
    EXPECT_EQ(create_repeater(bad), nullptr) << bad;
}

TEST(Repeater, OffPassesTheInputsAndRecordsNothing) {
  RepeaterRun run;
  run.set(65535, 0);
  const auto out = run.run(ramp(300, 1), ramp(300, -400));
  EXPECT_EQ(out.first, ramp(300, 1));
  EXPECT_EQ(out.second, ramp(300, -400));
  EXPECT_EQ(run.r()->write_index, 0);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(run.r()->buffer1[i], 0.0f);
}

// Armed without a source it captures at once. In that block the window
// still stands where the block found it (at the old capture point 0); from
// the next block on it follows the new one. The defaults at 44.1 kHz give
// repetitions of 2205 frames, each opened by 2.0, and the buffers stop
// filling 441 frames before the capture point.
TEST(Repeater, ArmedWithoutSourceCapturesAtOnce) {
  RepeaterRun run;
  run.set(2, 0);
  run.run(ramp(100, 1), ramp(100, 1)); // pass-through while waiting
  EXPECT_EQ(run.r()->write_index, 100);
  run.set(1, 1);
  auto out = run.run(ramp(1000, 101), ramp(1000, 101));
  EXPECT_EQ(run.posts(), (std::vector<std::pair<int, float>>{{1, 0.0f}, {8, 1.0f}}));
  EXPECT_EQ(run.r()->arm.getPosition(), 0);
  EXPECT_EQ(run.r()->capture_point, 100);
  EXPECT_EQ(out.first[0], 2.0f);
  EXPECT_EQ(out.second[0], 2.0f);
  for (int i = 1; i < 1000; ++i)
    ASSERT_EQ(out.first[i], 1.0f + i) << i; // the window fills as it is replayed
  std::vector<float> first;
  for (int block = 0; block < 40; ++block) {
    out = run.run(ramp(1000, 10), ramp(1000, 10)); // never 2.0
    EXPECT_TRUE(run.posts().empty());
    first.insert(first.end(), out.first.begin(), out.first.end());
  }
  for (size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(first[i] == 2.0f, (i + 900) % 2205 == 0) << i; // replay 1000 + i reaches 2305
  EXPECT_EQ(run.r()->write_index, 100 - 441 + 32767);
}

struct TriggerCase {
  int slope, inverted;
  std::vector<float> signal;
  int fires_at; // -1: never
};

TEST(Repeater, TriggerEdges) {
  const TriggerCase cases[] = {
      {1, 0, {0.2f, 0.5f, 0.5f, 0.50001f, 0.9f}, 3},
      {1, 0, {0.2f, 0.4f, 0.5f, 0.2f}, -1},
      {1, 0, {0.9f, 0.9f, 0.2f, 0.7f}, 0}, // the previous sample starts at 0
      {0, 0, {0.9f, 0.5f, 0.5f, 0.4999f}, 3},
      {0, 0, {0.9f, 0.6f, 0.5f, 0.9f}, -1},
      {1, 1, {-0.9f, -0.5f, -0.4f}, 2},
      {0, 1, {0.0f, -0.5f, -0.5f, -0.6f}, 3},
  };
  for (const TriggerCase& c : cases) {
    RepeaterRun run;
    run.set(5, c.slope);
    run.set(4, c.inverted);
    run.set(1, 1);
    std::vector<float> other(c.signal.size(), 0.0f);
    const auto out = run.run(c.signal, other);
    for (size_t i = 0; i < c.signal.size(); ++i) {
      const bool marker = static_cast<int>(i) == c.fires_at;
      EXPECT_EQ(out.first[i] == 2.0f && out.second[i] == 2.0f, marker)
          << c.slope << c.inverted << " frame " << i;
      if (c.fires_at < 0 || static_cast<int>(i) < c.fires_at) {
        EXPECT_EQ(out.first[i], c.signal[i]);
      }
    }
    EXPECT_EQ(run.r()->repeating, c.fires_at >= 0 ? 1 : 0);
    EXPECT_EQ(run.r()->arm.getPosition(), c.fires_at >= 0 ? 0 : 1);
    if (c.fires_at >= 0) {
      EXPECT_EQ(run.r()->capture_point, c.fires_at);
      EXPECT_EQ(run.posts(), (std::vector<std::pair<int, float>>{{1, 0.0f}, {8, 1.0f}}));
    } else {
      EXPECT_TRUE(run.posts().empty());
    }
  }

  // Source 1 triggers on signal 2.
  RepeaterRun run;
  run.set(2, 1);
  run.set(1, 1);
  const auto out = run.run({0.9f, 0.9f, 0.9f}, {0.0f, 0.3f, 0.8f});
  EXPECT_EQ(out.first[1], 0.9f);
  EXPECT_EQ(out.first[2], 2.0f);
}

TEST(Repeater, SourceChangeEndsTheReplay) {
  RepeaterRun run;
  run.set(1, 1);
  run.run({0.0f, 0.9f, 0.1f}, {0.0f, 0.0f, 0.0f});
  ASSERT_EQ(run.r()->repeating, 1);
  run.run({0.3f, 0.3f}, {0.0f, 0.0f});
  EXPECT_TRUE(run.posts().empty());
  run.set(2, 1);
  const auto out = run.run({0.3f, 0.4f}, {0.6f, 0.7f});
  EXPECT_EQ(out.first, (std::vector<float>{0.3f, 0.4f}));
  EXPECT_EQ(run.r()->repeating, 0);
  EXPECT_EQ(run.r()->previous_trigger, 0.7f); // cleared, then the last trigger sample
  EXPECT_EQ(run.posts(), (std::vector<std::pair<int, float>>{{8, 0.0f}}));
}

// Offset -0.01 s with the capture point at 0: the window starts 441 frames
// before the end of the buffers and wraps into the capture.
TEST(Repeater, NegativeOffsetWrapsToTheEndOfTheBuffers) {
  RepeaterRun run;
  run.set(7, 0);
  EXPECT_NEAR(run.r()->offset.value(), -0.01f, 1e-9);
  run.set(2, 0);
  run.set(1, 1);
  const auto out = run.run(ramp(1000, 1), ramp(1000, 1));
  EXPECT_EQ(out.first[0], 2.0f);
  for (int i = 1; i < 441; ++i)
    ASSERT_EQ(out.first[i], 0.0f) << i; // buffers 32327 .. 32766, never written
  for (int i = 441; i < 1000; ++i)
    ASSERT_EQ(out.first[i], static_cast<float>(i - 440)) << i;
}

// Positions far outside 0..127, plain values of any size, and rates at the
// ends of the float range leave every index inside the buffers.
TEST(Repeater, ExtremeParametersStayInsideTheBuffers) {
  const float huge = std::numeric_limits<float>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const char* line : {"44100 1024 rep", "1e30 1024 rep", "0.001 1024 rep", "3e5 1024 rep"}) {
    for (float value : {huge, -huge, nan, 1e9f, -1e9f}) {
      for (int kind : {MSG_VALUE, MSG_POSITION_FLOAT, MSG_POSITION_INT}) {
        RepeaterRun run(line);
        for (int id : {2, 3, 4, 5, 6, 7, 1}) {
          t_message message = test_message(kind, id, kind == MSG_POSITION_INT ? (value > 0 ? 100000 : -100000) : value);
          run.m()->set_value(run.m(), &message);
        }
        std::vector<float> x = ramp(1024, -512);
        for (int block = 0; block < 3; ++block) {
          run.run(x, x);
          const t_repeater* r = run.r();
          ASSERT_TRUE(r->write_index >= 0 && r->write_index < kRepeaterBuffer) << line << " " << value;
          ASSERT_TRUE(r->replay_position >= 0 && r->replay_position < kRepeaterBuffer);
          ASSERT_TRUE(r->capture_point >= 0 && r->capture_point < kRepeaterBuffer);
          run.set(1, 1);
        }
      }
    }
  }
}

}  // namespace
