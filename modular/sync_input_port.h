// The host's musical time inside the synth graph, and the upward wake-up of
// the CPU time saver.
//
// The engine owns one sync input port and advances it once per block, before
// the graph runs; modules that follow the host tempo get the port through
// control kind 8 and read `current` (usually at block start).
//
// TriggerChain wakes a time-saver group and every group above it, so that a
// module starting a note makes the voice's group and the mono part run again
// before the sound arrives.
#pragma once

#include <type_traits>

#include "modular/module_helpers.h"

// The transport of one block, as the host reports it.
struct DSPTransport {
  bool playing;  // the host transport runs
  double ppq;    // song position in quarter notes
  double tempo;  // beats per minute
};

// A free-running port: counts beats at its own tempo (120 BPM) and never stops.
class CSyncInputPort {
public:
  CSyncInputPort() = default;
  CSyncInputPort(const CSyncInputPort&) = delete;
  CSyncInputPort& operator=(const CSyncInputPort&) = delete;
  virtual ~CSyncInputPort();

  // 1 when a real transport stands behind the port; 0 here.
  virtual int isAttached() const;
  // Answers what isAttached answers.
  virtual int isHostSynced() const;
  // Moves the port on by one block of `samples` frames at `rate` Hz.
  virtual void advance(int samples, float rate);

  TempoInfo current; // time at the start of the block being processed
  TempoInfo next;    // time predicted for the start of the next block
};

// The engine's port: follows the host transport record when one is set.
class KvfSyncInputPort : public CSyncInputPort {
public:
  int isAttached() const override;
  void advance(int samples, float rate) override;

  // Set by the engine before each block; not owned, only read; null makes the
  // port free-running.
  const DSPTransport* transport = nullptr;
};

// Field access of the time-saver records the chain walks. The default reads
// records with these members:
//   group node: int activeCount, int memberCount, State* groupState;
//   state: int holdLength, int holdCounter, bool active, Group* parent.
// Records named differently get a specialisation with the same members.
template <class Group>
struct TriggerChainLinks {
  using State = typename std::remove_pointer<decltype(Group::groupState)>::type;

  static int& activeCount(Group& g) { return g.activeCount; }
  static int memberCount(const Group& g) { return g.memberCount; }
  static State* groupState(Group& g) { return g.groupState; }
  static int holdLength(const State& s) { return s.holdLength; }
  static int& holdCounter(State& s) { return s.holdCounter; }
  static bool& active(State& s) { return s.active; }
  static Group* parent(State& s) { return s.parent; }
};

struct TriggerChain {
  // Wakes `node` and its ancestors: each group counts one more active member
  // (up to its member count) and re-arms its own state; the walk stops at a
  // group without a state, a state that was already active, or the top.
  template <class Group>
  static void fire(Group* node) {
    using L = TriggerChainLinks<Group>;
    while (node) {
      if (L::activeCount(*node) < L::memberCount(*node)) {
        L::activeCount(*node) += 1;
      }
      typename L::State* s = L::groupState(*node);
      if (!s) {
        return;
      }
      node = rearm<Group>(*s);
    }
  }

  // Re-arms one state for a full hold time. When it was inactive it becomes
  // active and the group to wake next is returned; otherwise null.
  template <class Group>
  static Group* rearm(typename TriggerChainLinks<Group>::State& s) {
    using L = TriggerChainLinks<Group>;
    L::holdCounter(s) = L::holdLength(s);
    if (L::active(s)) {
      return nullptr;
    }
    L::active(s) = true;
    return L::parent(s);
  }

  // Wakes a single voice: re-arms its own state and, when that state was
  // inactive, fires its group. Null does nothing.
  template <class Group>
  static void wake(typename TriggerChainLinks<Group>::State* s) {
    if (s) {
      fire(rearm<Group>(*s));
    }
  }
};
