// The graph's buffer pool: one buffer block per net, a shared silent block
// for free inputs and a shared scratch block for free outputs.
#pragma once

#include "modular/module.h"

struct t_signal_buffer_node {
  t_signal_buffer_node* prev;
  t_signal_buffer_node* next;
  t_signal_buffer buffer;
};

struct t_event_buffer_node {
  t_event_buffer_node* prev;
  t_event_buffer_node* next;
  t_signal_buffer* buffer; // a block of signalBuffers, or the pool's sharedOutput
};

struct t_signal_buffer_list {
  t_signal_buffer_node* first;
  t_signal_buffer_node* last;
  int count;
};

struct t_event_buffer_list {
  t_event_buffer_node* first;
  t_event_buffer_node* last;
  int count;
};

// Block nodes are made a chunk at a time, so that the blocks' declarations
// and stamps, which every module reads on every block, lie side by side
// rather than each beside its own samples.
struct t_signal_buffer_chunk;

struct t_buffer_pool {
  t_signal_buffer sharedInput;  // zeros and an empty event list: every free input (held throughout)
  t_signal_buffer sharedOutput; // scratch: every free output (held: -1)
  t_signal_buffer_list signalBuffers; // one block per joined net, in creation order
  t_event_buffer_list eventBuffers;   // the blocks whose events advance per block
  int blockLength;
  // The most frames a block has run since the pool was made. The nets'
  // writers write the frames of their block and no further (the sleeping
  // voices' clear writes zeros; a writer that may write further marks the
  // block past_frames), so every other net block holds zeros beyond it.
  int reached;
  t_signal_buffer_chunk* chunks; // the nodes' storage, newest first
};

// A pool with its two shared blocks; null when blockLength is not positive or
// memory runs out.
t_buffer_pool* buffer_pool_new(int blockLength);

// A new zeroed block of blockLength samples for a net (sharedInput when memory
// runs out: its writer then writes the free inputs' block, which from then on
// takes no held declaration).
t_signal_buffer* buffer_pool_new_signal_buffer(t_buffer_pool* pool);

// A new block with an event list, entered in eventBuffers (sharedInput when
// memory runs out).
t_signal_buffer* buffer_pool_new_event_buffer(t_buffer_pool* pool);

// The block of the port's net, chosen and stored in every port of the net on
// first use.
t_signal_buffer* port_bind_buffer(t_buffer_pool* pool, t_port* port);

// Binds every port of the module, its following siblings and all their
// descendants and fills their buffer tables.
void module_alloc_buffers(t_buffer_pool* pool, t_module* module);

// After a block of frames: every non-empty event list drops the block's events
// and moves the others frames earlier.
void synth_buffers_advance(t_buffer_pool* pool, int frames);

// Zeroes every net block and empties its event list; shared blocks stay.
// Only the frames blocks have reached are written, but for the blocks marked
// past_frames (beyond them the others hold zeros already): at small host
// blocks a small part of each.
void buffer_pool_reset(t_buffer_pool* pool);

// Frees every block, the shared blocks, the list nodes and the pool.
void buffer_pool_free(t_buffer_pool* pool);

// Frees a block's samples and event list, setting both to null.
void signal_buffer_release(t_signal_buffer* buffer);
