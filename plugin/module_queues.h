// The engine's ends of the queues between the modules of a running graph and
// the editor (modular/module_queues.h declares the framework's interfaces).
//
// Module to editor: the engine's writer, BufferedGuiQueueWriter, keeps the
// reports of one block in a fixed array read from outside after the block.
//
// Editor to engine: KvfSimpleSynthQueue runs on a lock-free single-producer
// single-consumer queue of preallocated nodes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "modular/module_queues.h"

// One report of a block, read from outside in this layout.
struct GuiOutputEntry {
  int32_t slot;
  int32_t id;
  float value;
};
static_assert(std::is_standard_layout<GuiOutputEntry>::value && sizeof(GuiOutputEntry) == 12,
              "GuiOutputEntry is read from outside as three 32-bit words");

// Keeps the value reports of one block; the owner sets count to 0 at the
// start of every block. Reports beyond kCapacity in one block are dropped.
class BufferedGuiQueueWriter : public KvfGuiQueueWriter {
public:
  static constexpr uint32_t kCapacity = 1024;

  BufferedGuiQueueWriter() : count(0) {}

  void write(t_message* message) override;
  void postParameterValue(t_module* module, int id) override;
  void postInt(t_module* module, int id, int value) override;
  void postFloat(t_module* module, int id, float value) override;

  GuiOutputEntry entries[kCapacity];
  uint32_t count; // entries filled in the current block

private:
  void append(int slot, int id, float value) {
    if (count < kCapacity)
      entries[count++] = GuiOutputEntry{slot, id, value};
  }
};

// A queue of kCapacity preallocated nodes for exactly one producer thread
// (push) and one consumer thread (pop). Lock-free, and it allocates nothing
// after construction. A push that finds every node in use drops its message
// and counts the drop.
//
// Every node is on exactly one of three lists: freeList (a stack; the
// producer takes nodes off it, the consumer gives them back), incoming (a
// stack of pushed nodes, newest first; the producer pushes, the consumer takes
// it whole) and the consumer's own out list (oldest first). Only the producer
// takes nodes off freeList and a taken node returns only through the
// consumer, so the compare-and-swap on freeList cannot suffer from ABA.
template <typename T>
class KvfInterruptSafeQueue {
public:
  static constexpr int kCapacity = 10000;

  KvfInterruptSafeQueue() : pool(new Node[kCapacity]), capacity(kCapacity) {
    pool[0].next = nullptr;
    for (int k = 1; k < capacity; ++k)
      pool[k].next = &pool[k - 1];
    freeList.store(&pool[capacity - 1], std::memory_order_release);
  }
  virtual ~KvfInterruptSafeQueue() { delete[] pool; }
  KvfInterruptSafeQueue(const KvfInterruptSafeQueue&) = delete;
  KvfInterruptSafeQueue& operator=(const KvfInterruptSafeQueue&) = delete;

  // Producer side. False (and one more drop counted) when all nodes are in use.
  bool push(const T& value) {
    Node* node = freeList.load(std::memory_order_acquire);
    while (node != nullptr &&
           !freeList.compare_exchange_weak(node, node->next, std::memory_order_acquire,
                                           std::memory_order_acquire)) {
    }
    if (node == nullptr) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    node->value = value;
    node->next = incoming.load(std::memory_order_relaxed);
    while (!incoming.compare_exchange_weak(node->next, node, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    return true;
  }

  // Consumer side. False, leaving *out untouched, when nothing is queued.
  bool pop(T* out) {
    if (outHead == nullptr) {
      // Take every pushed node at once and reverse it into push order.
      Node* pending = incoming.exchange(nullptr, std::memory_order_acquire);
      Node* reversed = nullptr;
      Node* last = pending;
      while (pending != nullptr) {
        Node* next = pending->next;
        pending->next = reversed;
        reversed = pending;
        pending = next;
      }
      outHead = reversed;
      outTail = reversed != nullptr ? last : nullptr;
      if (outHead == nullptr)
        return false;
    }
    Node* node = outHead;
    outHead = node->next;
    if (outHead == nullptr)
      outTail = nullptr;
    *out = node->value;
    node->next = freeList.load(std::memory_order_relaxed);
    while (!freeList.compare_exchange_weak(node->next, node, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    return true;
  }

  // Messages dropped so far because the queue was full.
  uint64_t droppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
  struct Node {
    Node* next;
    T value;
  };

  std::atomic<Node*> freeList{nullptr};
  std::atomic<Node*> incoming{nullptr};
  Node* outHead = nullptr;
  Node* outTail = nullptr;
  Node* pool;
  int capacity;
  std::atomic<uint64_t> dropped{0};
};

// The engine's message queue: one producer (the editor side), one consumer
// (the audio thread). A message pushed while the queue is full is dropped.
class KvfSimpleSynthQueue : public KvfSynthQueue {
public:
  bool pop(t_message* out) override;
  void push(t_message* message) override;

  uint64_t droppedCount() const { return queue.droppedCount(); }

private:
  KvfInterruptSafeQueue<t_message> queue;
};
