#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/buffer_pool.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/time_saver.h"

namespace {

// ---------------------------------------------------------------- wake rule

class WakeRule : public ::testing::Test {
protected:
  void SetUp() override {
    time_saver_group_init(&voices, 8, 100, 1e-5f);
    time_saver_group_init(&outer, 2, 50, 1e-5f);
    time_saver_init(&mono, 400, 1e-5f);
    time_saver_init(&top, 900, 1e-5f);
    voices.chained = &mono;
    mono.group = &outer;
    outer.chained = &top;
  }
  void TearDown() override {
    time_saver_group_free(&voices);
    time_saver_group_free(&outer);
  }
  t_time_saver_group voices;
  t_time_saver_group outer;
  t_time_saver mono;
  t_time_saver top;
};

TEST_F(WakeRule, ActivatingAVoiceWakesTheChain) {
  time_saver_activate(&voices.states[5]);
  EXPECT_TRUE(voices.states[5].active);
  EXPECT_EQ(voices.states[5].countdown, 100);
  EXPECT_EQ(voices.activeCount, 1);
  EXPECT_TRUE(mono.active);
  EXPECT_EQ(mono.countdown, 400);
  EXPECT_EQ(outer.activeCount, 1);
  EXPECT_TRUE(top.active);
  EXPECT_EQ(top.countdown, 900);

  // An active state only reloads its countdown.
  voices.states[5].countdown = 3;
  mono.countdown = 7;
  time_saver_activate(&voices.states[5]);
  EXPECT_EQ(voices.states[5].countdown, 100);
  EXPECT_EQ(voices.activeCount, 1);
  EXPECT_EQ(mono.countdown, 7);
}

TEST_F(WakeRule, FullGroupStillWakesTheChainedState) {
  voices.activeCount = voices.size;
  mono.countdown = 2;
  time_saver_activate(&voices.states[5]);
  EXPECT_EQ(voices.activeCount, voices.size);
  EXPECT_TRUE(mono.active);
  EXPECT_EQ(mono.countdown, 400);

  // With the chained state already active the rule stops there.
  outer.activeCount = 0;
  top.active = false;
  time_saver_wake(&voices);
  EXPECT_EQ(mono.countdown, 400);
  EXPECT_EQ(outer.activeCount, 0);
  EXPECT_FALSE(top.active);
}

TEST_F(WakeRule, DeactivationCountsDownToZeroOnly) {
  time_saver_activate(&voices.states[0]);
  time_saver_activate(&voices.states[1]);
  EXPECT_EQ(voices.activeCount, 2);
  time_saver_deactivate(&voices.states[0]);
  EXPECT_FALSE(voices.states[0].active);
  EXPECT_EQ(voices.activeCount, 1);
  voices.activeCount = 0;
  time_saver_deactivate(&voices.states[1]);
  EXPECT_EQ(voices.activeCount, 0);
  time_saver_deactivate(&top); // no group
  EXPECT_FALSE(top.active);
  time_saver_activate(nullptr);
  time_saver_deactivate(nullptr);
  time_saver_wake(nullptr);
}

// ----------------------------------------------------------------- analyzer

// An analyzer with N inputs, each fed by a source module's output block.
class Analyzer : public ::testing::Test {
protected:
  void make(int inputs) {
    pool = buffer_pool_new(1024);
    root = create_container_from_line("44100 1024 0 0 main_synth root");
    analyzer = create_cpu_time_saver_analyzer(
        ("44100 1024 " + std::to_string(inputs) + " an").c_str());
    ASSERT_NE(analyzer, nullptr);
    for (int i = 1; i <= inputs; ++i) {
      t_module* source = create_container_from_line("44100 1024 0 1 src src");
      sources.push_back(source);
      add(source);
      wire_connect(source, 1, analyzer, i);
    }
    add(analyzer);
    module_alloc_buffers(pool, root);
    time_saver_init(&state, 3, 1e-5f);
    EXPECT_EQ(analyzer->control(analyzer, CTRL_CPU_TIME_SAVER, &state), 1);
  }
  void add(t_module* m) {
    m->parent = root;
    t_module** link = &root->first_child;
    while (*link)
      link = &(*link)->next_sibling;
    *link = m;
  }
  void TearDown() override {
    module_free_tree(root);
    buffer_pool_free(pool);
  }
  float* input(int i) { return module_input_buffer(analyzer, i); }
  void fill(int i, float value) {
    for (int k = 0; k < 1024; ++k)
      input(i)[k] = value;
  }

  t_buffer_pool* pool = nullptr;
  t_module* root = nullptr;
  t_module* analyzer = nullptr;
  std::vector<t_module*> sources;
  t_time_saver state;
};

TEST_F(Analyzer, CreationAndQueries) {
  make(2);
  EXPECT_STREQ(analyzer->type_id, "cpu_time_saver_analyzer");
  EXPECT_STREQ(analyzer->name, "an");
  EXPECT_EQ(analyzer->n_inputs, 2);
  EXPECT_EQ(analyzer->n_outputs, 0);
  EXPECT_EQ(analyzer->query(analyzer, CTRL_CPU_TIME_SAVER), 1);
  EXPECT_EQ(analyzer->query(analyzer, CTRL_POLY_CPU_TIME_SAVER), 0);
  EXPECT_EQ(analyzer->control(analyzer, CTRL_MIDI_IN, nullptr, 0), 0);
  EXPECT_EQ(cpu_time_saver_analyzer_state(analyzer), &state);
  EXPECT_EQ(cpu_time_saver_analyzer_state(root), nullptr);
  for (const char* line : {"", "44100 1024", "44100 1024 -1 x", "44100 1024 2"})
    EXPECT_EQ(create_cpu_time_saver_analyzer(line), nullptr) << line;
  EXPECT_EQ(create_cpu_time_saver_analyzer(nullptr), nullptr);
}

TEST_F(Analyzer, HoldThreeTurnsInactiveOnTheFourthQuietFrameAndZeroesInputs) {
  make(2);
  time_saver_activate(&state);
  fill(1, 0.0f);
  fill(2, 0.0f);
  input(1)[1000] = 0.5f; // beyond the frames analysed
  input(2)[1000] = 0.5f;
  // The inputs are analysed one after the other: two quiet frames per call.
  analyzer->process(analyzer, 1);
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.countdown, 1);
  analyzer->process(analyzer, 1);
  EXPECT_FALSE(state.active);
  for (int i = 1; i <= 2; ++i)
    for (int k = 0; k < 1024; ++k)
      ASSERT_EQ(input(i)[k], 0.0f) << i << " " << k;

  // Inactive: the inputs are not looked at again.
  fill(1, 1.0f);
  analyzer->process(analyzer, 64);
  EXPECT_FALSE(state.active);
  EXPECT_FLOAT_EQ(input(1)[5], 1.0f);
}

// A voice that has not woken since the graph was made (or reset) has its
// sources cleared and declared silent at its first block, as a voice that
// fell silent has: a mixer of the voices then passes it by without a look.
// Once: the sources are not looked at again while it sleeps. Woken and
// silent again, they are cleared again.
TEST_F(Analyzer, AStateThatNeverWokeClearsAndDeclaresItsSourcesOnce) {
  make(1);
  t_module* source = sources[0];
  source->time_saver = &state;
  source->process = [](t_module*, int) {};
  t_signal_buffer* block = module_input_block(analyzer, 1);
  ASSERT_NE(block, nullptr);
  fill(1, 0.25f);
  const unsigned stamp = block->stamp;
  analyzer->process(analyzer, 512);
  EXPECT_FALSE(state.active);
  EXPECT_EQ(block->held, 1024);
  EXPECT_NE(block->stamp, stamp);
  EXPECT_NE(source->wake_reset & MODULE_WAKE_MARKED, 0);
  for (int k = 0; k < 1024; ++k)
    ASSERT_EQ(input(1)[k], 0.0f) << k;
  fill(1, 1.0f);
  analyzer->process(analyzer, 512);
  EXPECT_FLOAT_EQ(input(1)[5], 1.0f);
  // Woken, heard, then quiet past the hold (a block's analysis stops at its
  // first frame above the threshold): cleared again.
  time_saver_activate(&state);
  fill(1, 1e-3f);
  analyzer->process(analyzer, 512);
  EXPECT_TRUE(state.active);
  fill(1, 0.0f);
  for (int blocks = 0; blocks < 100 && state.active; ++blocks) {
    input(1)[700] = 0.5f;
    analyzer->process(analyzer, 512);
  }
  EXPECT_FALSE(state.active);
  EXPECT_EQ(input(1)[700], 0.0f);
}

// The synth's reset clears every block and marks its states: at the first
// silent block after it the sources of modules sleeping with the state are
// declared silent as they are (they hold the reset's zeros). Another
// writer's block is cleared all the same, and a state woken since the
// reset (silenced again by another module) clears its sources.
TEST_F(Analyzer, AfterAResetSleepingSourcesAreDeclaredWithoutAClearUnlessTheStateWoke) {
  make(2);
  t_module* sleeper = sources[0];
  sleeper->time_saver = &state;
  sleeper->process = [](t_module*, int) {};
  t_signal_buffer* block = module_input_block(analyzer, 1);
  ASSERT_NE(block, nullptr);
  const auto heard = [&] {
    time_saver_activate(&state);
    fill(1, 0.5f);
    fill(2, 0.5f);
    analyzer->process(analyzer, 64);
    ASSERT_TRUE(state.active);
  };
  const auto reset = [&] {
    time_saver_deactivate(&state);
    state.sourcesClear = true;
  };
  // 0.25 stands for what the reset left: whether the analyzer wrote shows.
  heard();
  reset();
  fill(1, 0.25f);
  fill(2, 0.25f);
  const unsigned stamp = block->stamp;
  analyzer->process(analyzer, 64);
  EXPECT_EQ(block->held, 1024);
  EXPECT_NE(block->stamp, stamp);
  EXPECT_NE(sleeper->wake_reset & MODULE_WAKE_MARKED, 0);
  EXPECT_EQ(input(1)[5], 0.25f);
  for (int k = 0; k < 1024; ++k)
    ASSERT_EQ(input(2)[k], 0.0f) << k;

  heard();
  reset();
  time_saver_activate(&state);
  fill(1, 0.25f);
  time_saver_deactivate(&state);
  EXPECT_FALSE(state.sourcesClear);
  analyzer->process(analyzer, 64);
  for (int k = 0; k < 1024; ++k)
    ASSERT_EQ(input(1)[k], 0.0f) << k;
  EXPECT_EQ(block->held, 1024);
}

TEST_F(Analyzer, SmallConstantInputReachesTheThresholdAtTheThirdFrame) {
  make(2);
  state.hold = 100;
  time_saver_activate(&state);
  state.countdown = 50;
  fill(1, 1e-4f);
  fill(2, 1e-4f);
  analyzer->process(analyzer, 1024);
  // 1e-4 (1 - 0.95^k) stays below 1e-5 for k = 1, 2 and passes it at k = 3.
  EXPECT_LT(1e-4 * (1.0 - std::pow(0.95, 2)), 1e-5);
  EXPECT_GE(1e-4 * (1.0 - std::pow(0.95, 3)), 1e-5);
  EXPECT_EQ(state.countdown, 100); // reloaded at frame 3 after two quiet frames
  EXPECT_NEAR(state.follower, 1e-4 * (1.0 - std::pow(0.95, 3)), 1e-10); // analysis stopped there
  EXPECT_TRUE(state.active);
}

TEST_F(Analyzer, FollowerIsSignedAndSharedByTheInputs) {
  make(2);
  // A negative level is as loud as a positive one.
  state.hold = 100;
  time_saver_activate(&state);
  state.countdown = 50;
  fill(1, -1e-4f);
  analyzer->process(analyzer, 1024);
  EXPECT_EQ(state.countdown, 100);
  EXPECT_LT(state.follower, 0.0f);

  // The signed sample, not its magnitude, is followed: +-1e-4 alternating
  // keeps the follower below 5e-6, so the state goes silent after its hold.
  state.hold = 3;
  time_saver_activate(&state);
  state.follower = 0.0f;
  for (int k = 0; k < 1024; ++k)
    input(1)[k] = (k % 2) ? -1e-4f : 1e-4f;
  fill(2, 0.0f);
  analyzer->process(analyzer, 1024);
  EXPECT_FALSE(state.active);

  // The follower runs on from the last frame of input 1 into input 2:
  // 0.95 x 9.5e-6 + 0.05 x 2e-5 passes the threshold, 0.05 x 2e-5 alone would not.
  state.hold = 5000;
  time_saver_activate(&state);
  state.countdown = 3000;
  state.follower = 0.0f;
  fill(1, 0.0f);
  input(1)[1023] = 1.9e-4f;
  fill(2, 0.0f);
  input(2)[0] = 2e-5f;
  analyzer->process(analyzer, 1024);
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.countdown, 5000); // reloaded at input 2's first frame
  EXPECT_NEAR(state.follower, 0.05 * 2e-5 + 0.95 * (0.05 * 1.9e-4), 1e-11);

  // And it is kept from one block to the next.
  const float kept = state.follower;
  fill(1, 0.0f);
  input(1)[0] = 1e-5f;
  analyzer->process(analyzer, 1);
  EXPECT_FLOAT_EQ(state.follower, 0.05f * 1e-5f + 0.95f * kept);
}

TEST_F(Analyzer, ALoudFrameLaterInTheBlockWakesTheStateAgain) {
  make(1);
  time_saver_activate(&state);
  fill(1, 0.0f);
  input(1)[600] = 1.0f;
  analyzer->process(analyzer, 1024);
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.countdown, 3);
  EXPECT_FLOAT_EQ(input(1)[600], 1.0f); // active at the end: nothing zeroed
}

TEST_F(Analyzer, ActiveBlockingGroupKeepsTheMonoStateAlone) {
  make(1);
  t_time_saver_group voices;
  time_saver_group_init(&voices, 4, 100, 1e-5f);
  voices.chained = &state;
  state.blockingGroup = &voices;
  time_saver_activate(&voices.states[2]);
  ASSERT_TRUE(state.active);
  state.countdown = 0;
  fill(1, 0.0f);
  analyzer->process(analyzer, 1024);
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.countdown, 0);
  time_saver_deactivate(&voices.states[2]);
  analyzer->process(analyzer, 1024);
  EXPECT_FALSE(state.active);
  time_saver_group_free(&voices);
}

TEST_F(Analyzer, NothingWithoutAStateOrInputs) {
  make(1);
  analyzer->control(analyzer, CTRL_CPU_TIME_SAVER, nullptr);
  fill(1, 0.0f);
  analyzer->process(analyzer, 1024);
  t_module* none = create_cpu_time_saver_analyzer("44100 1024 0 none");
  ASSERT_NE(none, nullptr);
  none->control(none, CTRL_CPU_TIME_SAVER, &state);
  time_saver_activate(&state);
  state.countdown = 0;
  none->process(none, 1024);
  EXPECT_TRUE(state.active);
  module_free_tree(none);
}

} // namespace
