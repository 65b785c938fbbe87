#include "modular/buffer_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/midi_event_list.h"
#include "modular/module_lists.h"

namespace {

// Made when the graph is built, so that nothing a host sends makes the audio
// thread allocate (a full list keeps its events by rank).
uint32_t event_capacity(const t_buffer_pool* pool) {
  const uint32_t room = MidiEventList::NET_ROOM;
  return pool->blockLength > static_cast<int>(room) ? static_cast<uint32_t>(pool->blockLength)
                                                    : room;
}

float* new_samples(const t_buffer_pool* pool) {
  return static_cast<float*>(
      std::calloc(static_cast<size_t>(pool->blockLength), sizeof(float)));
}

bool append_event_node(t_buffer_pool* pool, t_signal_buffer* buffer) {
  t_event_buffer_node* node =
      static_cast<t_event_buffer_node*>(std::malloc(sizeof(t_event_buffer_node)));
  if (!node)
    return false;
  node->buffer = buffer;
  append_node(pool->eventBuffers, node);
  return true;
}

} // namespace

struct t_signal_buffer_chunk {
  static constexpr int kNodes = 64;
  t_signal_buffer_chunk* next;
  int used;
  t_signal_buffer_node nodes[kNodes];
};

namespace {

// A node from the newest chunk (a new chunk when it is full); null when
// memory runs out.
t_signal_buffer_node* new_signal_node(t_buffer_pool* pool) {
  t_signal_buffer_chunk* chunk = pool->chunks;
  if (!chunk || chunk->used == t_signal_buffer_chunk::kNodes) {
    chunk = static_cast<t_signal_buffer_chunk*>(std::calloc(1, sizeof(t_signal_buffer_chunk)));
    if (!chunk)
      return nullptr;
    chunk->next = pool->chunks;
    pool->chunks = chunk;
  }
  return &chunk->nodes[chunk->used++];
}

// A new block node at the end of signalBuffers; null when memory runs out.
t_signal_buffer* append_signal_node(t_buffer_pool* pool, float* data, MidiEventList* events) {
  t_signal_buffer_node* node = new_signal_node(pool);
  if (!node)
    return nullptr;
  node->buffer.data = data;
  node->buffer.events = events;
  node->buffer.held = 0;
  node->buffer.stamp = 0;
  node->buffer.past_frames = 0;
  append_node(pool->signalBuffers, node);
  return &node->buffer;
}

void bind_ports(t_buffer_pool* pool, t_port** ports, int count, t_buffer_entry* entries,
                const t_signal_buffer& fallback) {
  for (int k = 0; k < count; ++k) {
    t_signal_buffer* block = ports ? port_bind_buffer(pool, ports[k]) : nullptr;
    entries[k].data = block ? block->data : fallback.data;
    entries[k].block = block;
  }
}

} // namespace

void signal_buffer_release(t_signal_buffer* buffer) {
  if (!buffer)
    return;
  std::free(buffer->data);
  buffer->data = nullptr;
  delete buffer->events;
  buffer->events = nullptr;
}

t_buffer_pool* buffer_pool_new(int blockLength) {
  if (blockLength <= 0)
    return nullptr;
  t_buffer_pool* pool = static_cast<t_buffer_pool*>(std::calloc(1, sizeof(t_buffer_pool)));
  if (!pool)
    return nullptr;
  pool->blockLength = blockLength;
  pool->sharedInput.data = new_samples(pool);
  pool->sharedInput.events = new (std::nothrow) MidiEventList(event_capacity(pool));
  pool->sharedOutput.data = new_samples(pool);
  pool->sharedOutput.events = new (std::nothrow) MidiEventList(event_capacity(pool));
  pool->sharedInput.held = blockLength;
  pool->sharedOutput.held = -1;
  if (!pool->sharedInput.data || !pool->sharedInput.events || !pool->sharedOutput.data ||
      !pool->sharedOutput.events || !append_event_node(pool, &pool->sharedOutput)) {
    buffer_pool_free(pool);
    return nullptr;
  }
  return pool;
}

t_signal_buffer* buffer_pool_new_signal_buffer(t_buffer_pool* pool) {
  if (!pool)
    return nullptr;
  float* data = new_samples(pool);
  t_signal_buffer* block = data ? append_signal_node(pool, data, nullptr) : nullptr;
  if (!block) {
    std::free(data);
    pool->sharedInput.held = -1;
    return &pool->sharedInput;
  }
  return block;
}

t_signal_buffer* buffer_pool_new_event_buffer(t_buffer_pool* pool) {
  if (!pool)
    return nullptr;
  float* data = new_samples(pool);
  MidiEventList* events = new (std::nothrow) MidiEventList(event_capacity(pool));
  t_signal_buffer* block = data && events ? append_signal_node(pool, data, events) : nullptr;
  if (!block) {
    std::free(data);
    delete events;
    pool->sharedInput.held = -1;
    return &pool->sharedInput;
  }
  if (!append_event_node(pool, block)) {
    // The block stays with its node (the pool frees it); the net reads silence.
    pool->sharedInput.held = -1;
    return &pool->sharedInput;
  }
  return block;
}

t_signal_buffer* port_bind_buffer(t_buffer_pool* pool, t_port* port) {
  if (!pool || !port)
    return nullptr;
  if (port->buffer)
    return port->buffer;
  t_signal_buffer* block;
  switch (port->kind) {
  case PORT_INPUT_FREE:
    block = &pool->sharedInput;
    break;
  case PORT_OUTPUT_FREE:
    block = &pool->sharedOutput;
    break;
  default:
    block = port->is_event ? buffer_pool_new_event_buffer(pool)
                           : buffer_pool_new_signal_buffer(pool);
    break;
  }
  for (t_net_node* node = port->net; node; node = node->next)
    node->port->buffer = block;
  port->buffer = block;
  return block;
}

void module_alloc_buffers(t_buffer_pool* pool, t_module* module) {
  if (!pool)
    return;
  for (t_module* m = module; m; m = m->next_sibling) {
    std::free(m->buffers);
    m->buffers = nullptr;
    if (m->first_child)
      module_alloc_buffers(pool, m->first_child);
    const int ports = m->n_inputs + m->n_outputs;
    if (ports <= 0)
      continue;
    t_buffer_entry* table =
        static_cast<t_buffer_entry*>(std::calloc(static_cast<size_t>(ports), sizeof(t_buffer_entry)));
    if (!table)
      continue;
    bind_ports(pool, m->inputs, m->n_inputs, table, pool->sharedInput);
    bind_ports(pool, m->outputs, m->n_outputs, table + m->n_inputs, pool->sharedOutput);
    m->buffers = table;
  }
}

void synth_buffers_advance(t_buffer_pool* pool, int frames) {
  if (!pool)
    return;
  if (frames > pool->reached)
    pool->reached = frames < pool->blockLength ? frames : pool->blockLength;
  for (t_event_buffer_node* node = pool->eventBuffers.first; node; node = node->next) {
    MidiEventList* events = node->buffer->events;
    if (events && events->count > 0)
      events->consumeFrames(frames);
  }
}

void buffer_pool_reset(t_buffer_pool* pool) {
  if (!pool)
    return;
  for (t_signal_buffer_node* node = pool->signalBuffers.first; node; node = node->next) {
    if (node->buffer.data)
      std::memset(node->buffer.data, 0,
                  static_cast<size_t>(node->buffer.past_frames ? pool->blockLength : pool->reached) *
                      sizeof(float));
    ++node->buffer.stamp;
    if (node->buffer.events)
      node->buffer.events->clear();
  }
}

void buffer_pool_free(t_buffer_pool* pool) {
  if (!pool)
    return;
  t_signal_buffer_node* node = pool->signalBuffers.last;
  while (node) {
    t_signal_buffer_node* prev = node->prev;
    signal_buffer_release(&node->buffer);
    node = prev;
  }
  while (t_signal_buffer_chunk* chunk = pool->chunks) {
    pool->chunks = chunk->next;
    std::free(chunk);
  }
  signal_buffer_release(&pool->sharedInput);
  signal_buffer_release(&pool->sharedOutput);
  free_node_chain(pool->eventBuffers.first);
  std::free(pool);
}
