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

// Events sorted by frame (equal frames in arrival order), with room for 1024
// events inside the object; beyond that the storage moves to the heap and
// doubles as needed.
class MidiEventList {
public:
  // BLOCK_ROOM: the room made up front for a list that carries a host
  // block's events on their way to the engine (the plug-in's input, the
  // events deferred while the engine is busy, a part of a chunk, the
  // engine's list of a chunk), so that the audio thread never allocates for
  // them: more than any host sends in one block. A list given more still
  // takes every event, growing rather than dropping one.
  enum : uint32_t { INLINE_CAPACITY = 1024, BLOCK_ROOM = 8192 };

  // Same as init(n).
  explicit MidiEventList(uint32_t n = INLINE_CAPACITY);
  MidiEventList(const MidiEventList& other);
  MidiEventList& operator=(const MidiEventList& other);
  ~MidiEventList();

  // Empty list with the inline storage when n <= 1024, else a zeroed heap
  // array of n events (the inline storage when that allocation fails).
  void init(uint32_t n);

  // Takes the other list's count and events.
  void copyFrom(const MidiEventList& other);

  // Inserts after every event whose frame is not greater. A note-on with status
  // exactly 0x90 and data2 0 is stored as 0x80 with data2 64. When the storage
  // is full it doubles; if that fails the event is dropped.
  void addEvent(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2,
                uint8_t extra = 0, float value = 0.0f);
  void addEventRecord(const MidiEvent& event);

  // Removes event i, keeping the order of the rest; nothing when i >= count.
  void removeAt(uint32_t i);

  // Takes event from out and inserts it at to (no re-sort): false when an index
  // is not below count.
  bool moveEvent(uint32_t from, uint32_t to);

  void clear() { count = 0; }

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
  MidiEvent inlineEvents[INLINE_CAPACITY];

private:
  bool onHeap() const { return storage != inlineEvents; }
  void releaseHeap();
  bool grow();
};
