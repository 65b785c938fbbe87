#include <gtest/gtest.h>

#include <vector>

#include "modular/buffer_pool.h"
#include "modular/midi_event_list.h"
#include "modular/module_ports.h"
#include "module_fixtures.h"

namespace {

const int kBlock = 1024;

class Pool : public ::testing::Test {
protected:
  void SetUp() override {
    pool = buffer_pool_new(kBlock);
    ASSERT_NE(pool, nullptr);
    root = create_container_from_line("44100 1024 0 0 main_synth root");
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    module_free_tree(root);
    buffer_pool_free(pool);
  }
  t_module* add(const char* name, int n_in, int n_out) {
    t_module* m = make_module(name, n_in, n_out);
    add_child(root, m);
    return m;
  }
  void bind() { module_alloc_buffers(pool, root); }

  t_buffer_pool* pool = nullptr;
  t_module* root = nullptr;
};

TEST_F(Pool, NewPool) {
  EXPECT_EQ(pool->blockLength, kBlock);
  ASSERT_NE(pool->sharedInput.data, nullptr);
  ASSERT_NE(pool->sharedInput.events, nullptr);
  ASSERT_NE(pool->sharedOutput.events, nullptr);
  EXPECT_EQ(pool->sharedInput.events->count, 0u);
  for (int k = 0; k < kBlock; ++k)
    ASSERT_EQ(pool->sharedInput.data[k], 0.0f);
  EXPECT_EQ(pool->signalBuffers.count, 0);
  ASSERT_EQ(pool->eventBuffers.count, 1);
  EXPECT_EQ(pool->eventBuffers.first->buffer, &pool->sharedOutput);
  EXPECT_EQ(buffer_pool_new(0), nullptr);
  EXPECT_EQ(buffer_pool_new(-5), nullptr);
}

TEST_F(Pool, JoinedPortsShareOneBlock) {
  t_module* a = add("a", 0, 1);
  t_module* b = add("b", 1, 0);
  t_module* c = add("c", 2, 0);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  ASSERT_EQ(wire_connect(a, 1, c, 2), 1);
  bind();
  float* out = module_output_buffer(a, 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(module_input_buffer(b, 1), out);
  EXPECT_EQ(module_input_buffer(c, 2), out);
  EXPECT_NE(out, pool->sharedInput.data);
  out[5] = 0.75f;
  EXPECT_EQ(module_input_buffer(b, 1)[5], 0.75f);
  EXPECT_EQ(pool->signalBuffers.count, 1);
  EXPECT_EQ(a->outputs[0]->buffer, b->inputs[0]->buffer);
  // The buffer table: inputs first, then outputs; each entry with its block.
  ASSERT_NE(c->buffers, nullptr);
  EXPECT_EQ(c->buffers[1].data, out);
  EXPECT_EQ(c->buffers[1].block, c->inputs[1]->buffer);
  EXPECT_EQ(port_buffer_data(c->inputs[1]), out);
  EXPECT_EQ(module_input_events(b, 1), nullptr);
}

// More nets than a chunk of block nodes holds: each net its own block and
// samples, in creation order, every block freed with the pool.
TEST_F(Pool, ManyNetsEachTheirOwnBlock) {
  constexpr int kNets = 150;
  t_module* a = add("a", 0, kNets);
  t_module* b = add("b", kNets, 0);
  for (int k = 1; k <= kNets; ++k)
    ASSERT_EQ(wire_connect(a, k, b, k), 1);
  bind();
  EXPECT_EQ(pool->signalBuffers.count, kNets);
  for (int k = 1; k <= kNets; ++k)
    module_output_buffer(a, k)[3] = static_cast<float>(k);
  int k = 1;
  for (const t_signal_buffer_node* node = pool->signalBuffers.first; node; node = node->next, ++k) {
    EXPECT_EQ(&node->buffer, b->inputs[k - 1]->buffer) << k;
    EXPECT_EQ(node->buffer.data[3], static_cast<float>(k)) << k;
  }
  EXPECT_EQ(k, kNets + 1);
}

TEST_F(Pool, FreePortsUseTheSharedBlocks) {
  t_module* a = add("a", 2, 2);
  t_module* b = add("b", 1, 1);
  bind();
  const float* in = module_input_buffer(a, 2);
  EXPECT_EQ(in, pool->sharedInput.data);
  for (int k = 0; k < kBlock; ++k)
    ASSERT_EQ(in[k], 0.0f);
  EXPECT_EQ(module_output_buffer(a, 1), pool->sharedOutput.data);
  EXPECT_EQ(module_output_buffer(a, 2), module_output_buffer(b, 1));
  EXPECT_EQ(module_input_buffer(b, 1), in);
  EXPECT_EQ(pool->signalBuffers.count, 0);
  EXPECT_EQ(module_input_events(a, 1), pool->sharedInput.events);
  // Numbers outside the ports stay refused once the table exists.
  EXPECT_EQ(module_input_buffer(a, 0), nullptr);
  EXPECT_EQ(module_input_buffer(a, 3), nullptr);
  EXPECT_EQ(module_output_buffer(a, 3), nullptr);
  EXPECT_EQ(module_output_buffer(b, 0), nullptr);
}

// A net's writer declares how far its block holds: a joined net starts with
// nothing declared and takes what its writer says; the free inputs' zeros
// hold throughout; the free outputs' scratch, which every free output
// writes, takes nothing.
TEST_F(Pool, HeldDeclarations) {
  t_module* a = add("a", 1, 2);
  t_module* b = add("b", 1, 0);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  bind();
  EXPECT_EQ(module_input_held(b, 1), 0);
  module_set_output_held(a, 1, 300);
  EXPECT_EQ(module_input_held(b, 1), 300);
  EXPECT_EQ(module_output_held(a, 1), 300);
  module_set_output_held(a, 1, -4);
  EXPECT_EQ(module_input_held(b, 1), 0);
  EXPECT_EQ(module_input_held(a, 1), kBlock);
  module_set_output_held(a, 2, 100);
  EXPECT_EQ(module_output_held(a, 2), 0);
  EXPECT_EQ(pool->sharedOutput.held, -1);
  // Ports that are not there.
  EXPECT_EQ(module_input_held(a, 2), 0);
  EXPECT_EQ(module_output_held(b, 1), 0);
  EXPECT_EQ(module_input_held(nullptr, 1), 0);
  module_set_output_held(b, 1, 10);
  module_set_output_held(nullptr, 1, 10);
}

TEST_F(Pool, EventNetsAdvanceByABlock) {
  t_module* a = add("a", 0, 1);
  t_module* b = add("b", 1, 0);
  module_mark_output(a, 1);
  module_mark_input(b, 1);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  bind();
  MidiEventList* events = module_output_events(a, 1);
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(module_input_events(b, 1), events);
  EXPECT_GE(events->capacity, 1024u);
  EXPECT_EQ(pool->eventBuffers.count, 2);

  events->addEvent(10, 0x90, 60, 100);
  events->addEvent(1030, 0x80, 60, 0);
  synth_buffers_advance(pool, kBlock);
  ASSERT_EQ(events->count, 1u);
  EXPECT_EQ(events->eventAt(0).frame, 6u);
  EXPECT_EQ(events->eventAt(0).status, 0x80);

  // The scratch block of free outputs advances as well.
  pool->sharedOutput.events->addEvent(3, 0xB0, 1, 2);
  synth_buffers_advance(pool, kBlock);
  EXPECT_EQ(pool->sharedOutput.events->count, 0u);
  EXPECT_EQ(events->count, 0u);
}

TEST_F(Pool, EventBlockFollowsTheFirstBoundPort) {
  // Only the input is marked; a is bound before b, so its unmarked output
  // chooses the block: a plain one.
  t_module* a = add("a", 0, 1);
  t_module* b = add("b", 1, 0);
  module_mark_input(b, 1);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  bind();
  EXPECT_EQ(module_input_events(b, 1), nullptr);
  EXPECT_EQ(pool->eventBuffers.count, 1);
}

TEST_F(Pool, ResetClearsNetBlocks) {
  t_module* a = add("a", 0, 2);
  t_module* b = add("b", 2, 0);
  module_mark_output(a, 2);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  ASSERT_EQ(wire_connect(a, 2, b, 2), 1);
  bind();
  float* audio = module_output_buffer(a, 1);
  MidiEventList* events = module_output_events(a, 2);
  ASSERT_NE(events, nullptr);
  for (int k = 0; k < kBlock; ++k)
    audio[k] = 1.0f + k;
  module_output_buffer(a, 2)[7] = 3.0f;
  events->addEvent(1, 0x90, 1, 1);
  synth_buffers_advance(pool, kBlock); // the block that wrote them
  buffer_pool_reset(pool);
  for (int k = 0; k < kBlock; ++k)
    ASSERT_EQ(audio[k], 0.0f);
  EXPECT_EQ(module_output_buffer(a, 2)[7], 0.0f);
  EXPECT_EQ(events->count, 0u);
}

// A reset writes the frames that blocks have reached, the most any block
// had (writers write no further), and the whole of a block whose writer
// may write past its frames.
TEST_F(Pool, ResetClearsTheFramesBlocksReached) {
  t_module* a = add("a", 0, 2);
  t_module* b = add("b", 2, 0);
  ASSERT_EQ(wire_connect(a, 1, b, 1), 1);
  ASSERT_EQ(wire_connect(a, 2, b, 2), 1);
  bind();
  float* plain = module_output_buffer(a, 1);
  float* whole = module_output_buffer(a, 2);
  module_output_block(a, 2)->past_frames = 1;
  const unsigned stamp = module_output_stamp(a, 1);
  for (int frames : {64, 128, 32}) {
    for (int k = 0; k < frames; ++k)
      plain[k] = 1.0f;
    synth_buffers_advance(pool, frames);
  }
  for (int k = 0; k < kBlock; ++k)
    whole[k] = 2.0f;
  plain[kBlock - 1] = 5.0f; // past every block: no writer puts anything there
  buffer_pool_reset(pool);
  EXPECT_EQ(pool->reached, 128);
  for (int k = 0; k < 128; ++k)
    ASSERT_EQ(plain[k], 0.0f) << k;
  EXPECT_EQ(plain[kBlock - 1], 5.0f);
  for (int k = 0; k < kBlock; ++k)
    ASSERT_EQ(whole[k], 0.0f) << k;
  EXPECT_NE(module_output_stamp(a, 1), stamp);
  synth_buffers_advance(pool, 2 * kBlock); // never past the blocks' length
  EXPECT_EQ(pool->reached, kBlock);
}

TEST_F(Pool, BindingWalksTheWholeTree) {
  t_module* group = create_container("1 1 group");
  add_child(root, group);
  t_module* inner = make_module("inner", 1, 1);
  add_child(group, inner);
  t_module* after = add("after", 1, 0);
  ASSERT_EQ(wire_connect(inner, 1, after, 1), 1);
  bind();
  EXPECT_NE(inner->buffers, nullptr);
  EXPECT_NE(group->buffers, nullptr);
  EXPECT_EQ(root->buffers, nullptr); // no ports, no table
  EXPECT_EQ(module_input_buffer(after, 1), module_output_buffer(inner, 1));
  EXPECT_EQ(module_input_buffer(group, 1), pool->sharedInput.data);

  // Binding again keeps every block already chosen.
  float* before = module_output_buffer(inner, 1);
  bind();
  EXPECT_EQ(module_output_buffer(inner, 1), before);
  EXPECT_EQ(pool->signalBuffers.count, 1);
}

TEST(PoolAlone, NullArguments) {
  EXPECT_EQ(port_bind_buffer(nullptr, nullptr), nullptr);
  EXPECT_EQ(buffer_pool_new_signal_buffer(nullptr), nullptr);
  EXPECT_EQ(buffer_pool_new_event_buffer(nullptr), nullptr);
  module_alloc_buffers(nullptr, nullptr);
  synth_buffers_advance(nullptr, 10);
  buffer_pool_reset(nullptr);
  buffer_pool_free(nullptr);
  signal_buffer_release(nullptr);
}

} // namespace
