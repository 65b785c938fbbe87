// Standard MIDI file reader: header and track chunks, running status,
// system-exclusive packets, meta events into the tempo map, bar rounding.
//
// Every length read from the file is checked against the bytes of its chunk
// (and a chunk against the bytes present) before anything is read or
// allocated, so broken or hostile files end in a status code, never in a read
// outside the data, a huge allocation or an endless loop.
#include "modules/midi/midi_file.h"

#include <cstdio>
#include <new>

#include "modular/module_helpers.h"

namespace {

// Variable-length quantity of at most 4 bytes at or before last. ok is false
// when the bytes run past last or the quantity is longer than 4 bytes (the
// stream then fails).
uint32_t read_varlen_checked(MidiByteStream& stream, size_t last, bool& ok) {
  // The limit is tested before each byte, so a quantity cut off by the chunk's end never borrows
  // bytes from the chunk behind it.
  uint32_t value = 0;
  for (int count = 0;; ++count) {
    if (stream.position() > last) {
      ok = false;
      return 0;
    }
    const int byte = stream.get();
    if (byte < 0) {
      ok = false;
      return 0;
    }
    // Seven bits per byte, highest group first, the top bit meaning that more follow: 0x81 0x48
    // gives (1 << 7) | 0x48 = 200. Four bytes hold 28 bits, so the shift cannot overflow.
    value = (value << 7) | static_cast<uint32_t>(byte & 0x7F);
    if (!(byte & 0x80)) {
      ok = true;
      return value;
    }
    // A fourth byte that still asks for another marks the stream itself as failed, whereas running
    // past last only clears ok.
    if (count == 3) {
      stream.fail("variable-length quantity longer than 4 bytes");
      ok = false;
      return 0;
    }
  }
}

// Formats up to three unsigned long values, so fmt may use only %lu or %lx style conversions.
// Arguments that fmt does not use are ignored, and text beyond 199 characters is cut off.
std::string format(const char* fmt, unsigned long a, unsigned long b = 0, unsigned long c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, fmt, a, b, c);
  return text;
}

}  // namespace

// Returns 0 on failure, which looks the same as a real 0. The caller has to test the stream's
// state and position afterwards, as readTrack does.
uint32_t midi_read_varlen(MidiByteStream& stream, size_t last) {
  bool ok = false;
  const uint32_t value = read_varlen_checked(stream, last, ok);
  return ok ? value : 0;
}

// A null file is accepted here; read and readFile then return false.
MidiFileReader::MidiFileReader(MidiFile* file) : file_(file) { begin(); }

// A reader can read several files: each starts from 4/4 at tick 0 without a
// running status.
void MidiFileReader::begin() {
  statusCode_ = 0;
  errorText_.clear();
  runningStatus_ = 0;
  lastTimeSignatureTick_ = 0;
  // This signature gives roundLengthToBar a bar when the file states none. denominatorPower is an
  // exponent, so 2 means quarter notes and the bar is 4 * 4 * division >> 2 = 4 * division ticks.
  lastTimeSignature_ = TempoMapEntry();
  lastTimeSignature_.kind = kTempoMapTimeSignature;
  lastTimeSignature_.numerator = 4;
  lastTimeSignature_.denominatorPower = 2;
  lastTimeSignature_.clocksPerClick = 24;
  lastTimeSignature_.thirtySecondsPerQuarter = 8;
}

// Keeps only the highest code, and the first text raised for it, so a later minor warning cannot
// hide an earlier, higher one. Codes must therefore be numbered in order of precedence.
void MidiFileReader::raise(int code, const std::string& text) {
  if (code > statusCode_) {
    statusCode_ = code;
    errorText_ = text;
  }
}

// The prefix uses chunk_ and trackIndex_, so it is meaningful only after readTrack has set them.
std::string MidiFileReader::where(size_t position) const {
  return format("track chunk %lu (track index %lu), byte %lu: ", static_cast<unsigned long>(chunk_),
                static_cast<unsigned long>(trackIndex_), static_cast<unsigned long>(position));
}

// Skips chunks with another id and leaves the stream at the first data byte of the wanted one. The
// length is passed on as announced, unchecked against the bytes present; readTrack clips it. Each
// pass consumes at least the 8 header bytes, so the loop ends.
bool MidiFileReader::findChunk(MidiByteStream& stream, const char* id, uint32_t& length) {
  ChunkId wanted;
  for (int i = 0; i < 4; ++i) wanted.id[i] = id[i];
  while (stream.good()) {
    uint8_t header[8];
    if (!stream.read(header, 8)) return false;
    ChunkId found;
    for (int i = 0; i < 4; ++i) found.id[i] = static_cast<char>(header[i]);
    // Big-endian: 00 00 00 06 is 6. The casts come before the shifts because a byte of 0x80 or
    // more, promoted to int, would otherwise be shifted into the sign bit.
    const uint32_t n = (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) |
                       (uint32_t(header[6]) << 8) | uint32_t(header[7]);
    if (found.equals(wanted)) {
      length = n;
      return true;
    }
    if (!stream.skip(n)) return false;
  }
  return false;
}

bool MidiFileReader::read(const uint8_t* bytes, size_t length) {
  MidiByteStream stream(bytes, length);
  return read(stream);
}

bool MidiFileReader::readFile(const std::string& path) {
  if (!file_) return false;
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bool readable = f != nullptr;
  bool tooLarge = false;
  if (f) {
    uint8_t block[65536];
    for (;;) {
      const size_t got = std::fread(block, 1, sizeof block, f);
      if (got == 0) break;
      // Tested before the block is appended, so the buffer never holds more than kMaxFileBytes.
      if (bytes.size() + got > kMaxFileBytes) {
        tooLarge = true;
        break;
      }
      bytes.insert(bytes.end(), block, block + got);
    }
    // A read of 0 bytes ends the loop both at the end of the file and on an error; only ferror
    // tells them apart.
    if (std::ferror(f)) readable = false;
    std::fclose(f);
  }
  if (!readable || tooLarge) {
    // begin must come before raise: a higher code left by an earlier read would otherwise keep
    // this one from being recorded.
    begin();
    file_->clear();
    raise(kMidiReadTruncated, tooLarge ? "\"" + path + "\" is larger than a MIDI file can be"
                                       : "cannot read \"" + path + "\"");
    roundLengthToBar();
    return false;
  }
  return read(bytes.data(), bytes.size());
}

// The result turns true once the header is valid and goes back to false only for a missing track
// chunk or lack of memory. Damage inside a track raises the status code but still returns true, so
// callers that care must look at both.
bool MidiFileReader::read(MidiByteStream& stream) {
  begin();
  if (!file_) return false;
  file_->clear();

  bool result = false;
  try {
    uint32_t headerLength = 0;
    uint8_t header[6];
    if (!findChunk(stream, "MThd", headerLength)) {
      raise(kMidiReadTruncated, "no \"MThd\" header chunk");
    } else if (headerLength <= 5) {
      raise(kMidiReadTruncated, format("header chunk of %lu bytes, fewer than 6", headerLength));
    } else if (!stream.read(header, 6)) {
      raise(kMidiReadTruncated, "header chunk cut short by the end of the data");
    } else {
      // Three big-endian words: 00 01 00 03 01 E0 means format 1, 3 track chunks and 480 ticks per
      // quarter note.
      const uint16_t formatWord = static_cast<uint16_t>((header[0] << 8) | header[1]);
      const uint16_t count = static_cast<uint16_t>((header[2] << 8) | header[3]);
      const uint16_t division = static_cast<uint16_t>((header[4] << 8) | header[5]);
      if (division == 0) {
        // Nothing can be timed or played with 0 ticks per quarter note.
        raise(kMidiReadTruncated, "header division is 0");
      } else {
        file_->setHeader(formatWord, count, division);
        // Later versions of the format may lengthen the header: skip the rest.
        stream.skip(headerLength - 6u);
        result = true;
        for (int i = 0; i < count; ++i) {
          uint32_t trackLength = 0;
          if (!findChunk(stream, "MTrk", trackLength)) {
            // Tracks read before the gap stay in the file although the result is false.
            raise(kMidiReadMissingTrack,
                  format("the header announces %lu track chunks, only %lu found", count, i));
            result = false;
            break;
          }
          // In format 1 the first two chunks share index 0, so three chunks get the indexes 0, 0
          // and 1. In other formats the index is the chunk number.
          const int index = formatWord == 1 ? (i == 0 ? 0 : i - 1) : i;
          readTrack(stream, trackLength, index, i);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Nothing is cleared here: events stored before the allocation failed remain in the file.
    raise(kMidiReadTruncated, "out of memory while reading the file");
    result = false;
  }
  roundLengthToBar();
  return result;
}

void MidiFileReader::readTrack(MidiByteStream& stream, uint32_t chunkLength, int trackIndex,
                               int chunk) {
  trackIndex_ = trackIndex;
  chunk_ = chunk;
  stepError_.clear();
  const size_t start = stream.position();
  size_t end = start + chunkLength;
  if (end > stream.size()) {
    raise(kMidiReadTruncated, where(start) + format("the chunk announces %lu bytes, only %lu present",
                                                    chunkLength, stream.size() - start));
    // A chunk cut short is still read as far as its bytes go.
    end = stream.size();
  }
  last_ = end - 1;  // start is at least 8, so end - 1 is a valid position or start - 1

  endOfTrack_ = false;
  // Each counter runs from its own last reset: eventDelta_ from the last stored event, mapDelta_
  // from the last tempo map entry, trackTicks_ from the track's start. With a tempo at tick 96 and
  // a note at tick 192, the map entry gets delta 96 and the note 192. Time before a skipped event
  // is thus carried to the next stored one.
  eventDelta_ = mapDelta_ = spareDelta_ = trackTicks_ = 0;
  bool ok = true;
  while (ok && stream.good() && stream.position() <= last_ && !endOfTrack_) {
    const uint32_t d = midi_read_varlen(stream, last_);
    eventDelta_ += d;
    mapDelta_ += d;
    spareDelta_ += d;
    trackTicks_ += d;
    // Catches a failed delta, which midi_read_varlen reports as 0, as well as a chunk that ends
    // right after a delta.
    if (!stream.good() || stream.position() > last_) break;
    // Only peeked at: under running status this byte is already data, and readChannelEvent has to
    // find it unread. The other two handlers expect their status byte to be consumed, and take its
    // position as one back.
    const int next = stream.peek();
    if (next == 0xFF) {
      stream.get();
      ok = readMetaEvent(stream);
    } else if (next == 0xF0 || next == 0xF7) {
      stream.get();
      ok = readSysexEvent(stream, static_cast<uint8_t>(next));
    } else {
      ok = readChannelEvent(stream);
    }
  }

  // Without an end-of-track event the track's trackEnds entry is left as it was. A text set by the
  // event handler takes precedence over the general ones here.
  if (!endOfTrack_) {
    if (stepError_.empty()) {
      if (!stream.good())
        stepError_ = where(stream.position()) + stream.failure();
      else
        stepError_ = where(stream.position()) + "no end-of-track event before the end of the chunk";
    }
    raise(kMidiReadTruncated, stepError_);
  } else {
    if (stream.position() < last_ + 1)
      raise(kMidiReadAfterEndOfTrack, where(stream.position()) + "bytes after the end-of-track event");
    if (trackIndex >= 0 && static_cast<size_t>(trackIndex) < file_->trackEnds.size())
      file_->trackEnds[static_cast<size_t>(trackIndex)] = trackTicks_;
    if (trackIndex == 0 && file_->multiTrackFormat && file_->trackCount > 1 &&
        !file_->tracks.empty() && !file_->tracks[0].empty())
      raise(kMidiReadTrackZeroShared, where(stream.position()) +
                                          "track index 0 holds events of a multi-track file");
  }
  // The next chunk starts after this one, wherever this track stopped.
  stream.clearFailure();
  // The failure has to be cleared first because findChunk searches only a good stream; otherwise
  // one broken track would lose all tracks behind it.
  stream.seek(end);
}

// Adds an entry to the tempo map, timed from the previous entry of the track.
TempoMapEntry MidiFileReader::addMapEntry(TempoMapEntry entry) {
  entry.delta = mapDelta_;
  file_->addMetaEvent(entry);
  mapDelta_ = 0;
  return entry;
}

void MidiFileReader::store(MidiFileEvent&& event) {
  file_->addEvent(std::move(event), trackIndex_);
  // Callers build the event from eventDelta_ before calling, so it can restart here.
  eventDelta_ = 0;
}

// Stores one real-time byte as an event of its own. 0xFF is left out because in a file it starts a
// meta event. Inside a message the real-time byte takes the delta: 90 F8 3C 40 after delta 10
// stores F8 with delta 10, then the note with delta 0.
bool MidiFileReader::takeRealTime(MidiByteStream& stream) {
  if (stream.position() > last_) return false;
  const int next = stream.peek();
  if (next < 0xF8 || next > 0xFE) return false;
  stream.get();
  store(MidiFileEvent(eventDelta_, static_cast<uint8_t>(next), 0, 0));
  return true;
}

bool MidiFileReader::readChannelEvent(MidiByteStream& stream) {
  if (takeRealTime(stream)) return true;
  const size_t at = stream.position();
  uint8_t status;
  if (stream.peek() & 0x80) {
    status = static_cast<uint8_t>(stream.get());
    runningStatus_ = status;
  } else if (runningStatus_ != 0) {
    // No byte is consumed here; the one peeked at is the first data byte.
    status = runningStatus_;
  } else {
    stepError_ = where(at) + format("data byte 0x%02lx where a status byte is needed, no running status",
                                    static_cast<unsigned long>(stream.peek()));
    raise(kMidiReadNoRunningStatus, stepError_);
    return false;
  }

  // Data bytes by status: 0xC5 has one, 0x93 two, and one such as 0xF6 keeps the count of 0.
  int count = 0;
  if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3)
    count = 1;
  else if (status < 0xC0 || (status >= 0xE0 && status <= 0xEF) || status == 0xF2)
    count = 2;
  uint8_t data[2] = {0, 0};
  bool pastChunk = false;
  for (int i = 0; i < count && !pastChunk; ++i) {
    // Real-time bytes may sit between data bytes, so the chunk limit is tested again after one has
    // been taken.
    takeRealTime(stream);
    if (stream.position() > last_)
      pastChunk = true;  // the byte would lie beyond the chunk: not read
    else
      data[i] = static_cast<uint8_t>(stream.get());
  }
  if (pastChunk) {
    stepError_ = where(at) + format("message 0x%02lx runs past the end of its chunk", status);
    raise(kMidiReadTruncated, stepError_);
    return false;
  }
  if (!stream.good()) {
    stepError_ = where(at) + stream.failure();
    raise(kMidiReadStreamFailed, stepError_);
    return false;
  }
  store(MidiFileEvent(eventDelta_, status, data[0], data[1]));
  return true;
}

bool MidiFileReader::readSysexEvent(MidiByteStream& stream, uint8_t status) {
  const size_t at = stream.position() - 1;
  bool ok = false;
  const uint32_t n = read_varlen_checked(stream, last_, ok);
  // Once ok holds, the position is at most last_ + 1, so the subtraction cannot wrap. With last_
  // 99 and position 95, 5 bytes are left. Testing n here, before the allocation below, bounds that
  // allocation by the bytes really present.
  if (!ok || !stream.good() || static_cast<uint64_t>(n) > last_ + 1 - stream.position()) {
    stepError_ = where(at) + (stream.good() ? format("system-exclusive event of %lu bytes runs past the end of its chunk", n)
                                            : std::string(stream.failure()));
    raise(kMidiReadTruncated, stepError_);
    return false;
  }
  if (n == 0) return true;  // nothing stored; the delta counts towards the next event

  // F7 01 FA stores a bare FA. An F7 packet whose first byte is below 0xF0 goes on to the payload
  // path and keeps its F7 status.
  if (status == 0xF7 && stream.peek() >= 0xF0) {
    // An escaped single status byte (a real-time or common message).
    const uint8_t escaped = static_cast<uint8_t>(stream.get());
    stream.skip(n - 1);
    store(MidiFileEvent(eventDelta_, escaped, 0, 0));
    if (n > 1)
      raise(kMidiReadEscapeTruncated, where(at) + format("escaped status 0x%02lx followed by %lu further bytes (dropped)",
                                                         escaped, n - 1));
    return true;
  }

  MidiFileEvent event(eventDelta_, status, 0, 0);
  // With the non-throwing form a failure costs only this payload: the event is still stored
  // without it and the track continues. A thrown bad_alloc would end the whole read. The cast to
  // int below holds because n has at most 28 bits.
  uint8_t* payload = new (std::nothrow) uint8_t[n];
  if (payload) {
    stream.read(payload, n);
    event.adoptPayload(payload, static_cast<int>(n));
  } else {
    stream.skip(n);
    raise(kMidiReadNoMemory, where(at) + "no memory for a system-exclusive payload (dropped)");
  }
  store(std::move(event));
  return true;
}

bool MidiFileReader::readMetaEvent(MidiByteStream& stream) {
  const size_t at = stream.position() - 1;
  // Returning true is enough at the chunk's end: the loop in readTrack stops by itself and reports
  // the missing end-of-track event.
  if (!stream.good() || stream.position() > last_) return true;
  const int type = stream.get();
  bool ok = false;
  const uint32_t n = stream.position() > last_ ? 0 : read_varlen_checked(stream, last_, ok);
  if (!ok || static_cast<uint64_t>(n) > last_ + 1 - stream.position()) {
    stepError_ = where(at) + (stream.good() ? format("meta event 0x%02lx runs past the end of its chunk",
                                                     static_cast<unsigned long>(type))
                                            : std::string(stream.failure()));
    raise(kMidiReadTruncated, stepError_);
    return false;
  }

  // Types this reader knows and the lengths they must have; everything else
  // is skipped with a warning.
  bool lengthOk;
  switch (type) {
    case 0x00: lengthOk = n == 0 || n == 2; break;   // sequence number
    case 0x2F: lengthOk = n == 0; break;             // end of track
    case 0x51: lengthOk = n == 3; break;             // tempo
    case 0x54: lengthOk = n == 5; break;             // time code offset
    case 0x58: lengthOk = n == 4; break;             // time signature
    case 0x59: lengthOk = n == 2; break;             // key signature
    case 0x7F: lengthOk = n > 0; break;              // sequencer specific
    default: lengthOk = type >= 0x01 && type <= 0x09;  // texts
  }
  // Skipping exactly n bytes keeps the stream aligned on the next delta. This also covers an
  // end-of-track event with a nonzero length, which therefore does not end the track.
  if (!lengthOk) {
    raise(kMidiReadBadMeta, where(at) + format("meta event 0x%02lx of length %lu ignored",
                                               static_cast<unsigned long>(type), n));
    stream.skip(n);
    return true;
  }
  const bool timing = type == 0x51 || type == 0x54 || type == 0x58;
  // In format 1 a tempo in chunk 0 or 1 passes, as both have index 0; one in chunk 2 has index 1
  // and is skipped.
  if (timing && trackIndex_ != 0) {
    raise(kMidiReadTimingOutsideTrackZero,
          where(at) + format("timing meta event 0x%02lx outside track index 0 ignored",
                             static_cast<unsigned long>(type)));
    stream.skip(n);
    return true;
  }

  // Four bytes suffice: only tempo and time signature are read into them, and the length check has
  // already fixed those at 3 and 4.
  uint8_t bytes[4] = {0, 0, 0, 0};
  TempoMapEntry entry;
  switch (type) {
    case 0x2F:
      // trackTicks_ already includes this event's own delta, so silence before the end of the
      // track counts towards its length.
      endOfTrack_ = true;
      if (stream.position() != last_ + 1)
        raise(kMidiReadAfterEndOfTrack, where(stream.position()) + "bytes after the end-of-track event");
      break;
    case 0x51:
      stream.read(bytes, 3);
      entry.kind = kTempoMapTempo;
      // Microseconds per quarter note: 07 A1 20 is 500000, which is 120 BPM.
      entry.tempo = (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2];
      addMapEntry(entry);
      break;
    case 0x58:
      stream.read(bytes, 4);
      entry.kind = kTempoMapTimeSignature;
      entry.numerator = bytes[0];
      entry.denominatorPower = bytes[1];
      entry.clocksPerClick = bytes[2];
      entry.thirtySecondsPerQuarter = bytes[3];
      // The last signature read and its tick are kept as the bar grid for roundLengthToBar.
      lastTimeSignature_ = addMapEntry(entry);
      lastTimeSignatureTick_ = trackTicks_;
      break;
    default:  // read and dropped: nothing is kept, so nothing is allocated
      stream.skip(n);
      break;
  }
  return true;
}

void MidiFileReader::roundLengthToBar() {
  // The bar in ticks is numerator * 4 * division >> power: 6/8 (power 3) at 96 ticks gives 2304 >>
  // 3 = 288. The largest product, 255 * 4 * 65535, fits in 32 bits.
  const uint32_t power = lastTimeSignature_.denominatorPower;
  // A bar of 0 ticks (numerator 0) or a shift beyond 31 bits cannot round:
  // the length is then the longest track.
  const uint32_t bar =
      power > 31 ? 0u : (uint32_t(lastTimeSignature_.numerator) * 4u * file_->division) >> power;
  if (!file_->trackEnds.empty()) {
    uint32_t m = 0;
    for (uint32_t end : file_->trackEnds) m = end > m ? end : m;
    if (bar == 0) {
      file_->length = m;
      return;
    }
    // Bars are counted from the last signature, not from tick 0. With 288-tick bars from tick 384
    // and a longest track of 1000, r is 616 % 288 = 40 and the length becomes 1000 + 248 = 1248,
    // three bars after the change.
    const uint32_t r = (m - lastTimeSignatureTick_) % bar;
    const uint64_t rounded = r == 0 ? m : uint64_t(m) + (bar - r);
    // The sum is made in 64 bits so that it cannot wrap; a rounded length that does not fit in 32
    // bits falls back to the unrounded one.
    file_->length = rounded > 0xFFFFFFFFu ? m : static_cast<uint32_t>(rounded);
  } else {
    if (bar == 0) {
      file_->length = 0;
      return;
    }
    // With the signature still at tick 0, as begin sets it, r is 0 and so is the length.
    const uint32_t r = (0u - lastTimeSignatureTick_) % bar;
    file_->length = r == 0 ? 0 : bar - r;
  }
}
