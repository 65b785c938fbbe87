// MIDI controller links: bindings from a MIDI controller (control change,
// channel pressure or pitch bend) on a channel to one controller parameter,
// each turning the incoming data value into a parameter value through a
// 128-entry table; and the MIDI learn report the audio thread publishes for
// the scripts.
//
// A pair link takes a 14-bit controller: control change n (1..31) carries
// the coarse part (MSB) and n + 32 on the same channel the fine part (LSB).
// As MIDI has it, an MSB alone sets the coarse position with the fine part
// 0, and an LSB refines the last MSB of its channel and controller (the map
// keeps it; an LSB before any MSB does nothing). Its 0..16383 positions fall
// between the table's 128 entries and are valued between the two nearest:
// along a line, along a geometric curve (for a parameter whose values grow
// by a ratio), or as the nearer entry (a stepped parameter, which so lands
// on its own values only). A link may also carry each entry's host position
// (0..1), valued between entries along a line (or as the nearer entry's),
// so that the audio thread can tell the host where a link put a parameter
// without converting the value itself.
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
  MIDI_PAIR_FIRST = 1,               // the controllers that have a 14-bit pair:
  MIDI_PAIR_LAST = 31,               // 1..31, each with its LSB at + 32
  MIDI_PAIR_LSB_OFFSET = 32,
  MIDI_PAIR_TOP = 16383,             // the highest 14-bit position
};

// How a pair link values a position between two table entries.
enum MidiLinkBetween : uint8_t {
  MIDI_LINK_LINEAR = 0,    // along the line between them
  MIDI_LINK_GEOMETRIC = 1, // by their ratio (along a line where they differ in sign or one is 0)
  MIDI_LINK_NEAREST = 2,   // the nearer one (at half way, the upper)
};

// Bits of the MIDI learn report (an integer stored as a float in the
// controller's slot 139).
enum : uint32_t {
  MIDI_LEARN_CONTROL_MASK = 0xFFu,     // bits 0-7: control id
  MIDI_LEARN_VALUE_SHIFT = 8,          // bits 8-15: data value
  MIDI_LEARN_CHANNEL_SHIFT = 16,       // bits 16-19: channel
  MIDI_LEARN_PRESENT = 0x100000u,      // bit 20: a report is present
  MIDI_LEARN_FOURTEEN_BIT = 0x200000u, // bit 21: a 14-bit pair, named by its MSB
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

// Whether learning may take the control id: every one of 0..129 but bank
// select (0 and 32), the sustain pedal (64) and the channel-mode messages
// (120..127), which hosts send on their own (a stopping transport sends 64,
// 121 and 123 on every channel) and which select or stop rather than set.
bool midi_learn_takes(int controlId);

// The learn report that follows the report `previous` (the slot's value read
// as an integer) for an event with the given control id, data value and
// channel; see the bit list above. A control id learning does not take
// leaves `previous` as it is. Control change n + 32 (33..63) on the channel
// of a report for controller n is reported as the pair: controller n with
// bit 21 (and the LSB's value); bit 21 is kept when the event repeats the
// controller of a report that had it.
uint32_t midi_learn_next_report(uint32_t previous, int controlId, int value, int channel);

// The slot's float read as a report: truncated towards zero; a value that is
// not a finite number in 0 .. 2^31 - 1 reads as 0 (no report).
uint32_t midi_learn_report_from_slot(float slot);

struct MidiLink {
  MidiLink(int controlId, int channel, int parameter);
  MidiLink(const MidiLink&) = delete;
  MidiLink& operator=(const MidiLink&) = delete;

  // The parameter value and host position (NaN when the link has none) at
  // a position of the link's scale: 0..127, or for a pair link 0..16383
  // (see the top of this file). A position beyond the scale gives NaN for
  // both.
  void valueAt(int position, float* value, float* hostPosition) const;

  // Whether the link takes the event as it stands (neither marked nor
  // inactive) on the channel.
  bool takesChannel(int eventChannel) const {
    return !removalMark.load(std::memory_order_relaxed) &&
           active.load(std::memory_order_acquire) &&
           (channel == eventChannel || channel == MIDI_LINK_ANY_CHANNEL);
  }
  bool isMarked() const { return removalMark.load(std::memory_order_relaxed) != 0; }
  bool isActive() const { return active.load(std::memory_order_acquire) != 0; }
  bool isPair() const { return pair.load(std::memory_order_relaxed) != 0; }
  // Script side: publishes the filled table (and ends a refill).
  void setActive() {
    const uint32_t f = fills.load(std::memory_order_relaxed);
    if (f & 1u)
      fills.store(f + 1u, std::memory_order_release);
    active.store(1, std::memory_order_release);
  }
  // Script side: a reused link's table is about to be cleared and refilled.
  void beginFill() {
    const uint32_t f = fills.load(std::memory_order_relaxed);
    if ((f & 1u) == 0) {
      fills.store(f + 1u, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_release);
    }
  }
  // Audio side: the fill count, odd while the script (re)fills the link;
  // a walk that read the link's table between two equal even counts read
  // one whole table.
  uint32_t fillCount() const { return fills.load(std::memory_order_acquire); }
  // Script side: fills one table position (0..127).
  void setTableEntry(int position, float value) {
    table[position].store(value, std::memory_order_relaxed);
  }
  float tableEntry(int position) const { return table[position].load(std::memory_order_relaxed); }
  // Script side, before setActive: the host position of a table position.
  void setHostPosition(int position, float value) {
    hostPositions[position].store(value, std::memory_order_relaxed);
  }
  float hostPosition(int position) const {
    return hostPositions[position].load(std::memory_order_relaxed);
  }
  // Script side, before setActive: the link takes its controller's 14-bit
  // pair (false, and nothing changed, for a control id outside 1..31), and
  // how it values positions between entries.
  bool setPair(bool on);
  void setBetween(MidiLinkBetween how) { between.store(how, std::memory_order_relaxed); }
  MidiLinkBetween betweenEntries() const {
    return static_cast<MidiLinkBetween>(between.load(std::memory_order_relaxed));
  }
  const MidiLink* nextLink() const { return next.load(std::memory_order_acquire); }

  const int32_t controlId;  // 0..129
  const int32_t channel;    // 0..15, or 16 for any channel
  const int32_t parameter;  // 1-based controller parameter
  // Single words each; a walk checks the fill count around its reads (a
  // reused link is cleared and refilled in place).
  std::atomic<float> table[MIDI_LINK_TABLE_SIZE];
  std::atomic<float> hostPositions[MIDI_LINK_TABLE_SIZE]; // NaN: not known
  std::atomic<MidiLink*> next;
  std::atomic<uint8_t> removalMark;
  std::atomic<uint8_t> active;
  std::atomic<uint32_t> fills; // odd while the script fills the link
  std::atomic<uint8_t> pair;    // takes the 14-bit pair of controlId (1..31)
  std::atomic<uint8_t> between; // a MidiLinkBetween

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

  // The link for (control id, channel, parameter), inactive with a zero
  // table, no host positions, 7-bit and valued along lines; null for a
  // control id outside 0..129 or when memory runs out. A link of the same
  // triple already in the list is reused (its marks, table and settings
  // cleared, its fill count odd until setActive); otherwise a new one goes
  // to the head of the list. The caller fills the table, then calls
  // setActive().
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
  // While learning is on, a controller event that learning takes moves no
  // link: the controller a player moves to tie it to one parameter leaves
  // the parameters it is still tied to alone (see midi_links_process_events).
  void setLearning(bool on) { learning_.store(on ? 1 : 0, std::memory_order_release); }
  bool isLearning() const { return learning_.load(std::memory_order_acquire) != 0; }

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

  // Gives the event to every link that takes it, newest first: the 7-bit
  // and pair links of its control id, and for an LSB (33..63) the pair links
  // of its MSB once the channel has had that MSB. Target:
  //   unsigned linkParameterCount();       valid 0-based indexes are below it
  //   float linkParameterValue(unsigned p); the parameter's current value
  //   void linkSetParameter(unsigned p, float v, float hostPosition);
  //       called when a link changes it; hostPosition is the link's host
  //       position for v, NaN when the link has none
  // Links whose parameter - 1 is not a valid index are skipped. With
  // moveParameters false the event only updates the MSBs the map keeps.
  // Nothing when the map is disabled or the event has no control id.
  template <class Target>
  void applyLinksToEvent(const MidiEvent& event, Target& target, bool moveParameters = true) const;

  std::atomic<MidiLink*> lists[MIDI_CONTROL_ID_COUNT]; // newest first
  uint8_t enabled;                                     // set at construction

 private:
  static constexpr uint8_t kNoMsb = 0xFF;
  // The links of one list that take the channel: 7-bit links at `coarse`,
  // pair links at `fine`; a negative position passes over that kind.
  template <class Target>
  void applyList(int controlId, int channel, int coarse, int fine, Target& target) const;

  // Frees the retired links; with `all` false only those no walk can still
  // be on.
  void freeRetired(bool all);

  MidiLink* retired_ = nullptr; // script side only
  size_t retiredCount_ = 0;
  std::atomic<uint32_t> walks_{0};
  std::atomic<uint8_t> learning_{0};
  // The last MSB per channel and pair controller (kNoMsb: none yet); the
  // audio side's own (whoever applies links), relaxed words.
  mutable std::atomic<uint8_t> pairMsb_[16][MIDI_PAIR_LAST + 1];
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
void MidiLinkMap::applyList(int controlId, int channel, int coarse, int fine,
                            Target& target) const {
  for (const MidiLink* link = lists[controlId].load(std::memory_order_acquire); link;
       link = link->nextLink()) {
    // The fill count, then active (acquire): the settings read after them
    // are the published ones, unless the count moved meanwhile.
    const uint32_t fill = link->fillCount();
    if ((fill & 1u) != 0 || !link->takesChannel(channel))
      continue;
    const int position = link->isPair() ? fine : coarse;
    if (position < 0)
      continue;
    unsigned p = static_cast<unsigned>(link->parameter) - 1u;
    if (p >= target.linkParameterCount()) // also parameter 0 and below
      continue;
    float value = 0.0f, hostPosition = 0.0f;
    link->valueAt(position, &value, &hostPosition);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (link->fills.load(std::memory_order_relaxed) != fill)
      continue; // refilled while read: the link takes the next event
    if (value != target.linkParameterValue(p))
      target.linkSetParameter(p, value, hostPosition);
  }
}

template <class Target>
void MidiLinkMap::applyLinksToEvent(const MidiEvent& event, Target& target,
                                    bool moveParameters) const {
  if (!enabled)
    return;
  const MidiControlEvent decoded = midi_event_control_id(event);
  const int id = decoded.controlId;
  if (id < 0)
    return;
  // The 7-bit position: channel pressure's is its first data byte.
  const int coarse = id == MIDI_CONTROL_CHANNEL_PRESSURE ? event.data1 : event.data2;
  if (id >= MIDI_PAIR_FIRST && id <= MIDI_PAIR_LAST) {
    pairMsb_[decoded.channel][id].store(static_cast<uint8_t>(coarse), std::memory_order_relaxed);
    if (moveParameters)
      applyList(id, decoded.channel, coarse, coarse * 128, target);
    return;
  }
  if (!moveParameters)
    return;
  applyList(id, decoded.channel, coarse, -1, target);
  const int msbId = id - MIDI_PAIR_LSB_OFFSET;
  if (msbId >= MIDI_PAIR_FIRST && msbId <= MIDI_PAIR_LAST) {
    const uint8_t msb = pairMsb_[decoded.channel][msbId].load(std::memory_order_relaxed);
    if (msb != kNoMsb)
      applyList(msbId, decoded.channel, -1, msb * 128 + coarse, target);
  }
}

// MIDI learn and links for one chunk (the controller's applyMidiLinks): for
// each event with a frame below n, in order, up to the first later one, that
// has a control id: the learn slot takes the next report, then the map (when
// there is one) applies its links; while the map is learning, an event that
// learning takes moves none. Nothing for a null or empty list.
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
    const float slot = learnSlot.load(std::memory_order_relaxed);
    const uint32_t report = midi_learn_next_report(midi_learn_report_from_slot(slot),
                                                   decoded.controlId, decoded.value,
                                                   decoded.channel);
    const bool learnable = midi_learn_takes(decoded.controlId);
    // A controller learning does not take leaves the slot as the script last
    // saw or set it.
    if (learnable)
      learnSlot.store(static_cast<float>(report), std::memory_order_relaxed);
    if (map)
      map->applyLinksToEvent(event, target, !(learnable && map->isLearning()));
  }
}
