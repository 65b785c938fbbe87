// MIDI events and the frame-sorted event list in which MIDI travels through
// the engine.
#pragma once

#include <cstdint>

// One event, 12 bytes.
struct MidiEvent {
  uint32_t frame;  // sample offset within the current chunk (or later)
  uint8_t status;  // MIDI status byte; 0xF0 marks an internal message
  uint8_t data1;
  uint8_t data2;
  uint8_t extra;   // 0 for events made by the shell
  float value;     // value of internal messages; 0 for host MIDI

  // 0 channel message (0x80-0xEF); 1 system common (0xF1, 0xF2, 0xF3, 0xF6);
  // 2 real time (0xF8-0xFC, 0xFE, 0xFF); 3 internal message tagged with a
  // channel (0xF0, data1 >= 0x80); 4 system exclusive (0xF0, data1 < 0x80);
  // 5 anything else.
  int kind() const;

  // status & 0x0F for a channel message, data1 & 0x0F for a channel-tagged
  // internal message, -1 otherwise.
  int channel() const;
};

static_assert(sizeof(MidiEvent) == 12, "MidiEvent is 12 bytes");

// How a full list chooses what to keep: note-offs first (a note-on of
// velocity 0 is one), then note-ons and the damper pedal (controller 64),
// then the rest, so that no note a list let sound is left without its end.
enum : int {
  MIDI_KEEP_NOTE_OFF = 0,
  MIDI_KEEP_NOTE_ON_OR_PEDAL = 1,
  MIDI_KEEP_OTHER = 2,
  MIDI_KEEP_RANKS = 3
};
int midi_keep_rank(uint8_t status, uint8_t data1, uint8_t data2);
inline int midi_keep_rank(const MidiEvent& e) { return midi_keep_rank(e.status, e.data1, e.data2); }

// Orders n events by frame, equal frames in their given order, with scratch
// room for n events: O(n log n), and one pass over events already in order.
// Allocates nothing.
void midi_events_sort(MidiEvent* events, uint32_t n, MidiEvent* scratch);

// Events sorted by frame (equal frames in arrival order), in room fixed when
// the list is made: 1024 events inside the object, or a heap array made by
// the constructor or init. Nothing else allocates, so a list sized where the
// graph or the plug-in is built never allocates on the audio thread. A full
// list keeps events by rank (midi_keep_rank): one that comes in pushes out
// an event of a lower rank, or is dropped when there is none; either way the
// event let go is counted in dropped.
class MidiEventList {
public:
  // BLOCK_ROOM: the most events a host block brings to the engine, and the
  // room of every list that carries them (the plug-in's input, the events
  // deferred while the engine is busy, a part of a chunk, the engine's list
  // of a chunk and the modules' copies of it). The plug-in's input takes no
  // more, whatever the host sends.
  // NET_ROOM: the room of an event net and of a module's list of what a net
  // carries: a block's events and what the modules make of them on top (a
  // note struck again is ended first, a stolen voice released before its
  // new note).
  enum : uint32_t { INLINE_CAPACITY = 1024, BLOCK_ROOM = 8192, NET_ROOM = 2 * BLOCK_ROOM };

  // Same as init(n).
  explicit MidiEventList(uint32_t n = INLINE_CAPACITY);
  // A list of the other's capacity with its events (allocates).
  MidiEventList(const MidiEventList& other);
  // Takes the other's events; grows to the other's capacity first when this
  // list has less room than the other has events (allocates then).
  MidiEventList& operator=(const MidiEventList& other);
  ~MidiEventList();

  // Empty list with the inline storage when n <= 1024, else a heap array of
  // n events (the inline storage when that allocation fails).
  void init(uint32_t n);

  // Takes the other list's events, as many as the room holds (by rank when
  // they do not all fit). Never allocates.
  void copyFrom(const MidiEventList& other);

  // Inserts after every event whose frame is not greater. A note-on with status
  // exactly 0x90 and data2 0 is stored as 0x80 with data2 64. A full list
  // pushes out its latest event of the lowest rank below the new one's, or
  // drops the new event when it holds none.
  void addEvent(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2,
                uint8_t extra = 0, float value = 0.0f);
  void addEventRecord(const MidiEvent& event);

  // A batch of events in any order (a host's block), in three steps:
  // makeRoom with the batch's count of each rank, which says how many of
  // each the list takes; append of that many of each rank, the first of the
  // batch (unordered, after the list's events); sortFrom with the count the
  // list had before the appends, which orders them once.
  //
  // makeRoom: when the list and the batch do not fit together, the room goes
  // to the ranks in turn, and within a rank to the list's own events (its
  // earliest) before the batch's; the list's events beyond their share go
  // at once. Every event not kept counts in dropped. O(count) when they do
  // not fit, else O(1).
  void makeRoom(const uint32_t incoming[MIDI_KEEP_RANKS], uint32_t taken[MIDI_KEEP_RANKS]);
  // Appends without ordering (the vel-0 note-on rule of addEvent applies);
  // dropped, and counted, when the list is full.
  void append(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2, uint8_t extra = 0,
              float value = 0.0f);
  // Orders the events from index first on (stable) and merges them after the
  // list's earlier events of equal frame, with scratch room for count -
  // first events.
  void sortFrom(uint32_t first, MidiEvent* scratch);

  // Merges n events in frame order (from another list, never this one's
  // storage) after the list's events of equal frame, each frame made no
  // later than lastFrame, in one pass; when they do not all fit, makeRoom
  // chooses (the batch's first events of a rank are its earliest).
  void mergeSorted(const MidiEvent* events, uint32_t n, uint32_t lastFrame = UINT32_MAX);

  // Moves every event later than frame last to last (their order stays).
  void clampFrames(uint32_t last);

  // The count of events let go since the last call, which starts it afresh.
  uint64_t takeDropped();

  // Removes event i, keeping the order of the rest; nothing when i >= count.
  void removeAt(uint32_t i);

  // Takes event from out and inserts it at to (no re-sort): false when an index
  // is not below count.
  bool moveEvent(uint32_t from, uint32_t to);

  void clear() {
    count = 0;
    restartVictims();
  }

  // Drops the events before frame n and moves the others n frames earlier.
  void consumeFrames(int n);

  // Event i, or the all-zero empty event when i >= count.
  MidiEvent& eventAt(uint32_t i);
  const MidiEvent& eventAt(uint32_t i) const { return eventAtConst(i); }
  const MidiEvent& eventAtConst(uint32_t i) const {
    return i < count ? storage[i] : empty;
  }

  MidiEvent* storage;   // inlineEvents or a heap array
  MidiEvent empty;      // all zero
  uint32_t capacity;
  uint32_t count;
  uint64_t dropped = 0; // events let go for want of room (takeDropped)
  MidiEvent inlineEvents[INLINE_CAPACITY];

private:
  bool onHeap() const { return storage != inlineEvents; }
  void releaseHeap();
  // While the list stays full, addEvent looks for events to push out from
  // the end backwards: no event of rank k lies at or after victimEnd_[k],
  // and none at all once noVictim_[k]. Whatever empties a place in the list
  // or moves its events starts the search afresh (an add to a list that is
  // not full can only follow that).
  void restartVictims();
  bool pushOutBelow(int rank);
  uint32_t victimEnd_[MIDI_KEEP_RANKS];
  bool noVictim_[MIDI_KEEP_RANKS];
};
