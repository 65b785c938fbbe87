// The MIDI file model, its events, the byte stream and the playback cursor.
#include "modules/midi/midi_file.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---------------------------------------------------------------- events

MidiFileEvent::MidiFileEvent(const MidiFileEvent& other)
    : delta(other.delta), status(other.status), data1(other.data1), data2(other.data2) {
  // A failed allocation leaves the members at their defaults, so data and length still agree and
  // the destructor has nothing to free.
  if (other.data && other.length > 0) {
    uint8_t* copy = new (std::nothrow) uint8_t[static_cast<size_t>(other.length)];
    if (copy) {
      std::memcpy(copy, other.data, static_cast<size_t>(other.length));
      adoptPayload(copy, other.length);
    }
  }
}

MidiFileEvent& MidiFileEvent::operator=(const MidiFileEvent& other) {
  if (this != &other) {
    // The payload is duplicated before the old one is released, and the move then hands the
    // duplicate over without a second allocation.
    MidiFileEvent copy(other);
    *this = std::move(copy);
  }
  return *this;
}

MidiFileEvent::MidiFileEvent(MidiFileEvent&& other) noexcept
    : delta(other.delta), status(other.status), data1(other.data1), data2(other.data2),
      data(other.data), length(other.length), owned(other.owned) {
  // The source must forget the pointer: if both events stayed marked as owner, each destructor
  // would delete the same bytes.
  other.data = nullptr;
  other.length = 0;
  other.owned = false;
}

MidiFileEvent& MidiFileEvent::operator=(MidiFileEvent&& other) noexcept {
  if (this != &other) {
    // viewOf frees the old payload and copies the fields, but leaves this event a mere borrower.
    // Ownership is therefore taken over afterwards, before the source is emptied.
    viewOf(other);
    owned = other.owned;
    other.data = nullptr;
    other.length = 0;
    other.owned = false;
  }
  return *this;
}

MidiFileEvent::~MidiFileEvent() { dropPayload(); }

void MidiFileEvent::adoptPayload(uint8_t* bytes, int n) {
  // Frees the payload held so far, so bytes must not be that same owned block.
  dropPayload();
  data = bytes;
  length = bytes ? n : 0;
  owned = bytes != nullptr;
}

void MidiFileEvent::viewOf(const MidiFileEvent& other) {
  if (this == &other) return;
  dropPayload();
  delta = other.delta;
  status = other.status;
  data1 = other.data1;
  data2 = other.data2;
  data = other.data;
  length = other.length;
  owned = false;
}

void MidiFileEvent::dropPayload() {
  if (owned) delete[] data;
  data = nullptr;
  length = 0;
  owned = false;
}

// ---------------------------------------------------------------- file

void MidiFile::clear() {
  tempoMap.clear();
  tracks.clear();
  std::fill(trackEnds.begin(), trackEnds.end(), 0u);
  multiTrackFormat = 0;
  trackCount = 0;
  length = 0;
  division = 384;
}

void MidiFile::setHeader(uint16_t format, uint16_t count, uint16_t newDivision) {
  // Format 1 with 5 chunks gives 4 track indexes; with 1 chunk the count stays 1 instead of
  // dropping to 0.
  trackCount = (format == 1 && count > 1) ? static_cast<uint16_t>(count - 1) : count;
  multiTrackFormat = format != 0 ? 1 : 0;
  tracks.resize(trackCount);
  trackEnds.resize(trackCount, 0u);
  division = newDivision;
}

void MidiFile::addEvent(const MidiFileEvent& event, int trackIndex) {
  if (trackIndex >= 0 && static_cast<size_t>(trackIndex) < tracks.size())
    tracks[static_cast<size_t>(trackIndex)].push_back(event);
}

void MidiFile::addEvent(MidiFileEvent&& event, int trackIndex) {
  if (trackIndex >= 0 && static_cast<size_t>(trackIndex) < tracks.size())
    tracks[static_cast<size_t>(trackIndex)].push_back(std::move(event));
}

void MidiFile::addMetaEvent(const TempoMapEntry& entry) { tempoMap.push_back(entry); }

void MidiFile::getTempoAndMeter(float& beatsPerMinute, int& numerator, int& denominator) const {
  beatsPerMinute = 120.0f;
  numerator = 4;
  denominator = 4;
  for (const TempoMapEntry& entry : tempoMap) {
    // The search ends at the first entry with a nonzero delta; among several entries of one kind
    // before it, the last valid one wins.
    if (entry.delta > 0) break;
    if (entry.kind == kTempoMapTempo) {
      // 500000 microseconds per quarter give 60000000 / 500000 = 120 beats per minute.
      if (entry.tempo > 0) beatsPerMinute = 60000000.0f / static_cast<float>(entry.tempo);
    } else if (entry.kind == kTempoMapTimeSignature) {
      numerator = std::max(1, static_cast<int>(entry.numerator));
      // The byte is a power of two: 3 gives 1 << 3 = 8. Anything from 6 up gives 64, which also
      // keeps the shift within an int.
      denominator = 1 << std::min(6, static_cast<int>(entry.denominatorPower));
    }
  }
}

int MidiFile::smpteFramesPerSecond() const {
  if (!isSmpteDivision()) return 0;
  // The high byte is read as signed and negated: in division 0xE728 it is 0xE7, or -25, giving 25
  // frames per second, while the low byte 0x28 gives 40 ticks per frame.
  return -static_cast<int>(static_cast<int8_t>(division >> 8));
}

int MidiFile::smpteTicksPerFrame() const { return isSmpteDivision() ? (division & 0xFF) : 0; }

// ---------------------------------------------------------------- stream

bool MidiByteStream::read(uint8_t* out, size_t n) {
  // Comparing with remaining(), rather than adding n to the position, keeps a huge n from wrapping
  // past the check.
  if (n > remaining()) {
    position_ = size_;
    fail("unexpected end of data");
    return false;
  }
  if (n) std::memcpy(out, bytes_ + position_, n);
  position_ += n;
  return true;
}

bool MidiByteStream::skip(size_t n) {
  if (n > remaining()) {
    position_ = size_;
    fail("unexpected end of data");
    return false;
  }
  position_ += n;
  return true;
}

void MidiByteStream::seek(size_t position) {
  if (position > size_) {
    position_ = size_;
    fail("unexpected end of data");
    return;
  }
  position_ = position;
}

// ---------------------------------------------------------------- cursor

MidiSequenceCursor::MidiSequenceCursor(const MidiFile& file) : file_(file) {
  due_.reserve(file_.tracks.size());
  rewind();
}

void MidiSequenceCursor::rewind() {
  const size_t n = file_.tracks.size();
  current_.assign(n, 0);
  due_.clear();
  // A delta of kFinished ends its track (the value marks a finished one).
  for (size_t t = 0; t < n; ++t)
    if (!file_.tracks[t].empty() && file_.tracks[t][0].delta != kFinished)
      due_.push_back({file_.tracks[t][0].delta, static_cast<uint32_t>(t)});
  // The heap functions keep the greatest element in front; ordered by later, that is the event
  // with the earliest tick.
  std::make_heap(due_.begin(), due_.end(), later);
  clock_ = 0;
  elapsed_ = 0;
}

bool MidiSequenceCursor::next(uint32_t until, MidiFileEvent& event, int& trackIndex) {
  if (elapsed_ > until || due_.empty()) return false;
  const Due first = due_.front();
  // Below 2^32: the event lies at most one delta after the last one.
  const uint32_t ahead = static_cast<uint32_t>(first.tick - clock_);
  // Summed in 64 bits so a far event cannot wrap round into being due.
  if (static_cast<uint64_t>(elapsed_) + ahead >= until) return false;

  // A track's old entry leaves before its next one enters, so the heap never holds more than one
  // entry per track and stays within the reserved room.
  std::pop_heap(due_.begin(), due_.end(), later);
  due_.pop_back();
  const std::vector<MidiFileEvent>& list = file_.tracks[first.track];
  size_t& at = current_[first.track];
  event.viewOf(list[at]);
  trackIndex = static_cast<int>(first.track);
  ++at;
  if (at < list.size() && list[at].delta != kFinished) {
    due_.push_back({first.tick + list[at].delta, first.track});
    std::push_heap(due_.begin(), due_.end(), later);
  }
  clock_ = first.tick;
  // This cannot wrap: the test above showed that elapsed_ + ahead is below until, a 32-bit value.
  elapsed_ += ahead;
  return true;
}
