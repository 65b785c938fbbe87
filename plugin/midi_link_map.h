// MIDI controller links: bindings from a MIDI controller (control change,
// channel pressure or pitch bend) on a channel to one controller parameter,
// each turning the incoming data value into a parameter value through a
// 128-entry table; and the MIDI learn report the audio thread publishes for
// the scripts.
//
// Threads. One script thread at a time (the controller's lock orders them)
// adds, marks and compacts links; the audio thread walks the lists and
// applies links at the same time without a lock. A new link is fully built
// before it is published at the head of its list (release store, read with
// acquire); its table is filled before its active flag is set (release, read
// with acquire). Removal only sets a mark. compact() unlinks marked links but
// never frees them: they wait on a retire list, each with the walk count at
// its retiring, until reclaim() finds that no walk can still be on it. The
// audio side counts its walks (MidiLinkWalk: the count is odd while a walk
// is under way), so reclaim() may run at any time on the script side and
// never waits: a link retired while no walk was under way goes at once, one
// retired during a walk once the count has moved past that walk.
//
// The audio side (applyLinksToEvent, midi_links_process_events) takes no lock
// and never allocates. The DSP controller's applyMidiLinks for a chunk is
// midi_links_process_events with its map (null until links are enabled), its
// learn-report slot and a target over its parameters; its applyLinksToEvent
// is MidiLinkMap::applyLinksToEvent with the same target.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "modular/midi_event_list.h"

enum : int {
  MIDI_CONTROL_ID_COUNT = 130,       // 0..127 controllers, 128 pressure, 129 bend
  MIDI_CONTROL_CHANNEL_PRESSURE = 128,
  MIDI_CONTROL_PITCH_BEND = 129,
  MIDI_LINK_ANY_CHANNEL = 16,        // a link on channel 16 takes every channel
  MIDI_LINK_TABLE_SIZE = 128,
};

// Bits of the MIDI learn report (an integer stored as a float in the
// controller's slot 139).
enum : uint32_t {
  MIDI_LEARN_CONTROL_MASK = 0xFFu,     // bits 0-7: control id
  MIDI_LEARN_VALUE_SHIFT = 8,          // bits 8-15: data value
  MIDI_LEARN_CHANNEL_SHIFT = 16,       // bits 16-19: channel
  MIDI_LEARN_PRESENT = 0x100000u,      // bit 20: a report is present
  MIDI_LEARN_FOURTEEN_BIT = 0x200000u, // bit 21: continues a 14-bit pair
};

// What a MIDI event means to links and learning: its control id (0..127 a
// control change, 128 channel pressure, 129 pitch bend), its channel 0..15 and
// its second data byte. All three are -1 for any other event, and for an
// event with a data byte above 127 (injected events can carry such bytes;
// they have no controller effect).
struct MidiControlEvent {
  int controlId;
  int channel;
  int value;
};
MidiControlEvent midi_event_control_id(const MidiEvent& event);

// The learn report that follows the report `previous` (the slot's value read
// as an integer) for an event with the given control id, data value and
// channel; see the bit list above. Bit 21 is kept when the event repeats the
// controller of a report that had it, and set when the event is control
// change n + 32 (32..63) on the channel of a report for controller n.
uint32_t midi_learn_next_report(uint32_t previous, int controlId, int value, int channel);

// The slot's float read as a report: truncated towards zero; a value that is
// not a finite number in 0 .. 2^31 - 1 reads as 0 (no report).
uint32_t midi_learn_report_from_slot(float slot);

struct MidiLink {
  MidiLink(int controlId, int channel, int parameter);
  MidiLink(const MidiLink&) = delete;
  MidiLink& operator=(const MidiLink&) = delete;

  // When the link takes this event: value := its table entry; answers true
  // when that differs from the value given. A marked or inactive link, another
  // channel, another controller or a data byte above 127 answer false and
  // leave the value alone.
  bool apply(float& value, uint8_t status, uint8_t data1, uint8_t data2) const;

  bool isMarked() const { return removalMark.load(std::memory_order_relaxed) != 0; }
  bool isActive() const { return active.load(std::memory_order_acquire) != 0; }
  // Script side: publishes the filled table.
  void setActive() { active.store(1, std::memory_order_release); }
  // Script side: fills one table position (0..127).
  void setTableEntry(int position, float value) {
    table[position].store(value, std::memory_order_relaxed);
  }
  float tableEntry(int position) const { return table[position].load(std::memory_order_relaxed); }
  const MidiLink* nextLink() const { return next.load(std::memory_order_acquire); }

  const int32_t controlId;  // 0..129
  const int32_t channel;    // 0..15, or 16 for any channel
  const int32_t parameter;  // 1-based controller parameter
  // Single words each, so the audio thread reads an old or a new entry while
  // the script refills a revived link.
  std::atomic<float> table[MIDI_LINK_TABLE_SIZE];
  std::atomic<MidiLink*> next;
  std::atomic<uint8_t> removalMark;
  std::atomic<uint8_t> active;

 private:
  friend class MidiLinkMap;
  MidiLink* retiredNext = nullptr; // retire list; script side only
  uint32_t retiredAt = 0;          // the map's walk count when it was retired
};

class MidiLinkMap {
 public:
  MidiLinkMap();
  // removeAll, compact, reclaim.
  ~MidiLinkMap();
  MidiLinkMap(const MidiLinkMap&) = delete;
  MidiLinkMap& operator=(const MidiLinkMap&) = delete;

  // --- Script side (one thread at a time) ---------------------------------

  // The link for (control id, channel, parameter), inactive with a zero table;
  // null for a control id outside 0..129 or when memory runs out. A link of
  // the same triple already in the list is reused (its marks and table
  // cleared); otherwise a new one goes to the head of the list. The caller
  // fills the table, then calls setActive().
  MidiLink* addLink(int controlId, int channel, int parameter);
  // Marks the first unmarked link of that triple; nothing for a control id
  // outside 0..129.
  void removeLink(int controlId, int channel, int parameter);
  // Marks every link of the parameter.
  void removeByParameter(int parameter);
  // Marks every link.
  void removeAll();
  // Unlinks every marked link, keeping the order of the others, and moves it
  // to the retire list with the walk count (not freed: a walk under way may
  // still be on it).
  void compact();
  // Frees the retired links no walk can still be on; the others stay for a
  // later call. Never waits.
  void reclaim();
  // Links waiting for reclaim().
  size_t retiredCount() const { return retiredCount_; }

  // --- Audio side: a walk of the lists -------------------------------------

  // Around every walk of the lists (what applyLinksToEvent and
  // midi_links_process_events do), on one thread at a time: the count goes
  // odd before the walk reads a list and even after its last use of a link.
  void beginWalk() {
    walks_.fetch_add(1, std::memory_order_relaxed);
    // Pairs with compact()'s fence: either this walk reads the lists as
    // compact() left them, or compact() reads the odd count.
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  void endWalk() { walks_.fetch_add(1, std::memory_order_release); }

  // --- Either side -------------------------------------------------------

  // Newest link of the control id's list (null when empty or out of range).
  const MidiLink* firstLink(int controlId) const {
    return static_cast<unsigned>(controlId) < MIDI_CONTROL_ID_COUNT
               ? lists[controlId].load(std::memory_order_acquire)
               : nullptr;
  }

  // --- Audio side --------------------------------------------------------

  // Gives the event to every link of its control id, newest first. Target:
  //   unsigned linkParameterCount();       valid 0-based indexes are below it
  //   float linkParameterValue(unsigned p); the parameter's current value
  //   void linkSetParameter(unsigned p, float v); called when a link changes it
  // Links whose parameter - 1 is not a valid index are skipped. Nothing when
  // the map is disabled or the event has no control id.
  template <class Target>
  void applyLinksToEvent(const MidiEvent& event, Target& target) const;

  std::atomic<MidiLink*> lists[MIDI_CONTROL_ID_COUNT]; // newest first
  uint8_t enabled;                                     // set at construction

 private:
  // Frees the retired links; with `all` false only those no walk can still
  // be on.
  void freeRetired(bool all);

  MidiLink* retired_ = nullptr; // script side only
  size_t retiredCount_ = 0;
  std::atomic<uint32_t> walks_{0};
};

// A walk of a map's lists on the audio side (nothing for a null map).
class MidiLinkWalk {
 public:
  explicit MidiLinkWalk(MidiLinkMap* map) : map_(map) {
    if (map_)
      map_->beginWalk();
  }
  ~MidiLinkWalk() {
    if (map_)
      map_->endWalk();
  }
  MidiLinkWalk(const MidiLinkWalk&) = delete;
  MidiLinkWalk& operator=(const MidiLinkWalk&) = delete;

 private:
  MidiLinkMap* map_;
};

template <class Target>
void MidiLinkMap::applyLinksToEvent(const MidiEvent& event, Target& target) const {
  if (!enabled)
    return;
  MidiControlEvent decoded = midi_event_control_id(event);
  if (decoded.controlId < 0)
    return;
  for (const MidiLink* link = lists[decoded.controlId].load(std::memory_order_acquire); link;
       link = link->nextLink()) {
    unsigned p = static_cast<unsigned>(link->parameter) - 1u;
    if (p >= target.linkParameterCount()) // also parameter 0 and below
      continue;
    float v = target.linkParameterValue(p);
    if (link->apply(v, event.status, event.data1, event.data2))
      target.linkSetParameter(p, v);
  }
}

// MIDI learn and links for one chunk (the controller's applyMidiLinks): for
// each event with a frame below n, in order, up to the first later one, that
// has a control id: the learn slot takes the next report, then the map (when
// there is one) applies its links. Nothing for a null or empty list.
template <class Target>
void midi_links_process_events(const MidiLinkMap* map, std::atomic<float>& learnSlot,
                               const MidiEventList* events, uint32_t n, Target& target) {
  if (!events)
    return;
  for (uint32_t i = 0; i < events->count; ++i) {
    const MidiEvent& event = events->eventAtConst(i);
    if (event.frame >= n)
      break;
    MidiControlEvent decoded = midi_event_control_id(event);
    if (decoded.controlId < 0)
      continue;
    uint32_t previous = midi_learn_report_from_slot(learnSlot.load(std::memory_order_relaxed));
    uint32_t report =
        midi_learn_next_report(previous, decoded.controlId, decoded.value, decoded.channel);
    learnSlot.store(static_cast<float>(report), std::memory_order_relaxed);
    if (map)
      map->applyLinksToEvent(event, target);
  }
}
