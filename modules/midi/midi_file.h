// Standard MIDI files: the parsed file model, the tolerant reader that fills
// it from bytes, and the playback cursor the MIDI file players walk.
//
// A file is read once (outside the audio thread) into a MidiFile: per track
// index a list of timed events (channel, system-common, real-time and
// system-exclusive messages; meta events are never stored), a small tempo and
// time-signature map, the header's division and a playing length rounded up
// to whole bars. A MidiSequenceCursor owns a deep copy of a file and hands
// out its events in time order without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One event of a track.
struct MidiFileEvent {
  uint32_t delta = 0;  // ticks since the previous event stored in the same track chunk
  uint8_t status = 0;  // 0x80..0xEF channel, 0xF1..0xF6 common, 0xF8..0xFE real-time, 0xF0/0xF7 sysex
  uint8_t data1 = 0;   // data bytes, 0 when the message has fewer
  uint8_t data2 = 0;
  const uint8_t* data = nullptr;  // system-exclusive payload, or null
  int length = 0;                 // payload bytes
  bool owned = false;             // data is freed with the event

  MidiFileEvent() = default;
  MidiFileEvent(uint32_t delta, uint8_t status, uint8_t data1, uint8_t data2)
      : delta(delta), status(status), data1(data1), data2(data2) {}
  // Copies take their own copy of the payload; a copy that cannot get memory
  // keeps no payload (length 0).
  MidiFileEvent(const MidiFileEvent& other);
  MidiFileEvent& operator=(const MidiFileEvent& other);
  MidiFileEvent(MidiFileEvent&& other) noexcept;
  MidiFileEvent& operator=(MidiFileEvent&& other) noexcept;
  ~MidiFileEvent();

  // Takes ownership of bytes (allocated with new[]), length n.
  void adoptPayload(uint8_t* bytes, int n);
  // Becomes a copy of other whose payload is borrowed, not owned: valid while
  // other lives. Allocates nothing.
  void viewOf(const MidiFileEvent& other);
  // Drops the payload (freeing it when owned).
  void dropPayload();
};

// One entry of the tempo and time-signature map.
struct TempoMapEntry {
  uint32_t delta = 0;  // ticks since the previous map entry read from the same track chunk
  int kind = 0;        // 0 tempo, 1 time signature
  uint32_t tempo = 0;  // microseconds per quarter note (kind 0)
  uint8_t numerator = 0;          // time signature bytes (kind 1)
  uint8_t denominatorPower = 0;
  uint8_t clocksPerClick = 0;
  uint8_t thirtySecondsPerQuarter = 0;
};

enum { kTempoMapTempo = 0, kTempoMapTimeSignature = 1 };

// The parsed content of one standard MIDI file.
class MidiFile {
 public:
  std::vector<TempoMapEntry> tempoMap;               // in reading order
  std::vector<std::vector<MidiFileEvent>> tracks;    // one list per track index
  std::vector<uint32_t> trackEnds;                   // per track index: ticks of the last chunk read into it
  uint16_t multiTrackFormat = 0;                     // 1 when the header's format is not 0
  uint16_t trackCount = 0;                           // number of track indexes
  uint16_t division = 384;                           // header division (ticks per quarter when metrical)
  uint32_t length = 0;                               // playing length in ticks, rounded up to a whole bar

  // Removes all tracks and map entries; format 0, count 0, length 0,
  // division 384. The track-ends vector keeps its size (zeroed) until the
  // next header.
  void clear();
  // Format 1 files have one track index less than chunks (the tempo chunk
  // and the first music chunk share index 0).
  void setHeader(uint16_t format, uint16_t count, uint16_t division);
  // Appends a copy of the event; ignored for an index outside the tracks.
  void addEvent(const MidiFileEvent& event, int trackIndex);
  void addEvent(MidiFileEvent&& event, int trackIndex);
  void addMetaEvent(const TempoMapEntry& entry);
  // Tempo and meter at the very start (the map entries of delta 0); 120
  // beats per minute and 4/4 by default. Later changes are not used. A tempo
  // of 0 is ignored; the numerator is at least 1 and the denominator at most
  // 64, so the result is always usable as a meter.
  void getTempoAndMeter(float& beatsPerMinute, int& numerator, int& denominator) const;

  // A division with its top bit set is a time-code division: its high byte is
  // minus the frames per second (24, 25, 29 for 30 drop-frame, 30), its low
  // byte the ticks per frame. It is kept in `division` as a plain number.
  bool isSmpteDivision() const { return (division & 0x8000u) != 0; }
  int smpteFramesPerSecond() const;  // 0 for a metrical division
  int smpteTicksPerFrame() const;    // 0 for a metrical division
};

// Bytes to read a file from: a span of memory with a read position and a
// failure flag that stays set once a read runs past the end (or a quantity
// is malformed) until cleared.
class MidiByteStream {
 public:
  MidiByteStream(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(bytes ? size : 0) {}

  bool good() const { return failure_ == nullptr; }
  const char* failure() const { return failure_; }  // why the stream failed, or null
  void fail(const char* why) {
    if (!failure_) failure_ = why;
  }
  void clearFailure() { failure_ = nullptr; }

  size_t position() const { return position_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - position_; }

  int peek() const { return position_ < size_ ? bytes_[position_] : -1; }
  // Next byte, or -1 (and failure) at the end.
  int get() {
    if (position_ < size_) return bytes_[position_++];
    fail("unexpected end of data");
    return -1;
  }
  // n bytes into out; fails (reading nothing) when fewer remain.
  bool read(uint8_t* out, size_t n);
  // Moves n bytes on; fails (moving to the end) when fewer remain.
  bool skip(size_t n);
  // Moves to a position; a position past the end fails (moving to the end).
  void seek(size_t position);

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
  const char* failure_ = nullptr;
};

// Reads one variable-length quantity whose bytes lie at or before position
// last: 0 when the position passes last before a further byte. Standard
// quantities have at most 4 bytes; a longer one fails the stream.
uint32_t midi_read_varlen(MidiByteStream& stream, size_t last);

// Status codes of MidiFileReader (the highest code raised survives).
enum MidiFileReadStatus {
  kMidiReadOk = 0,
  kMidiReadTrackZeroShared = 1,        // format-1 track index 0 holds events and more tracks follow
  kMidiReadEscapeTruncated = 2,        // a 0xF7 packet led by a status byte carried more bytes
  kMidiReadBadMeta = 4,                // unknown meta type or a listed type of the wrong length
  kMidiReadAfterEndOfTrack = 5,        // bytes after the end-of-track event (skipped)
  kMidiReadTimingOutsideTrackZero = 6, // tempo, time code offset or time signature outside track 0
  kMidiReadNoMemory = 7,               // no memory for a payload (skipped)
  kMidiReadMissingTrack = 1001,        // fewer track chunks than the header announces
  kMidiReadNoRunningStatus = 1002,     // a data byte where a status is needed
  kMidiReadTruncated = 1003,           // missing/short header, an event past its chunk, no end of track, data cut short
  kMidiReadStreamFailed = 1004,        // the data failing after a channel message was read
};

// Fills a MidiFile from the bytes of a standard MIDI file (formats 0, 1, 2).
// Tolerant: a broken track keeps the events read before the problem and
// reading goes on with the next chunk; the status code records the worst
// problem met (codes of 1000 and above are errors) and errorText() says what
// it was and where.
class MidiFileReader {
 public:
  // Set up for 4/4 from tick 0 and no running status.
  explicit MidiFileReader(MidiFile* file);

  // Reads one whole file into the target. True when the header and every
  // track chunk it announces were found; the status code tells the rest.
  bool read(MidiByteStream& stream);
  bool read(const uint8_t* bytes, size_t length);
  // Reads the file at path (at most kMaxFileBytes); a file that cannot be
  // read gives false and code 1003.
  bool readFile(const std::string& path);

  int statusCode() const { return statusCode_; }
  bool hasError() const { return statusCode_ >= 1000; }
  // What raised the current status code, with the chunk and byte offset;
  // empty while the code is 0.
  const std::string& errorText() const { return errorText_; }

  static constexpr size_t kMaxFileBytes = 64u << 20;

 private:
  void begin();
  void raise(int code, const std::string& text);
  bool findChunk(MidiByteStream& stream, const char* id, uint32_t& length);
  void readTrack(MidiByteStream& stream, uint32_t chunkLength, int trackIndex, int chunk);
  bool readChannelEvent(MidiByteStream& stream);
  bool readSysexEvent(MidiByteStream& stream, uint8_t status);
  bool readMetaEvent(MidiByteStream& stream);
  bool takeRealTime(MidiByteStream& stream);
  void store(MidiFileEvent&& event);
  TempoMapEntry addMapEntry(TempoMapEntry entry);
  void roundLengthToBar();
  std::string where(size_t position) const;

  uint8_t runningStatus_ = 0;
  MidiFile* file_;
  int statusCode_ = 0;
  bool endOfTrack_ = false;
  uint32_t eventDelta_ = 0;
  uint32_t mapDelta_ = 0;
  uint32_t spareDelta_ = 0;
  uint32_t trackTicks_ = 0;
  uint32_t lastTimeSignatureTick_ = 0;
  TempoMapEntry lastTimeSignature_;

  // Bookkeeping of the track being read.
  int trackIndex_ = 0;
  int chunk_ = 0;
  size_t last_ = 0;          // position of the chunk's last byte
  std::string stepError_;    // why the current track stopped early
  std::string errorText_;
};

// Playback cursor over a private deep copy of a file: hands out the events of
// all tracks in time order (ties: lower track index first, then file order).
class MidiSequenceCursor {
 public:
  explicit MidiSequenceCursor(const MidiFile& file);

  // The next event due before tick until (strictly): true with the event and
  // its track index, false when none is due. The event borrows its payload
  // from the cursor (valid while the cursor lives); nothing is allocated.
  // A player asks for next(position + 1) to get every event at or before
  // position.
  bool next(uint32_t until, MidiFileEvent& event, int& trackIndex);
  void rewind();

  uint32_t elapsed() const { return elapsed_; }  // tick of the last event handed out
  const MidiFile& file() const { return file_; }

  static constexpr uint32_t kFinished = 0xFFFFFFFFu;

 private:
  // A track's next event and its tick.
  struct Due {
    uint64_t tick;
    uint32_t track;
  };
  static bool later(const Due& a, const Due& b) {
    return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
  }

  MidiFile file_;
  std::vector<size_t> current_;  // per track index: the next event to hand out
  // The tracks' next events as a heap, earliest (then lowest track) first:
  // each event costs a logarithm of the track count, where a scan of every
  // track made a file of many tracks cost tracks x events. Its room, taken
  // at construction, is never outgrown, so a rewind does not allocate.
  std::vector<Due> due_;
  uint64_t clock_ = 0;    // tick of the last event handed out, unwrapped
  uint32_t elapsed_ = 0;  // the same in 32 bits
};
