/*
 * Holds MIDI events in frame order within a capacity fixed at init: an inline array, or a heap
 * array when more room was asked for. Single events are inserted in place; batches are appended
 * and then sorted, or merged if already in order. When room runs out, events of higher keep rank
 * give way to those of lower rank, and losses are counted in dropped. The victim marks remember
 * how far the search for such events has come, so other code that moves or removes events must
 * restart them.
 */
#include "modular/midi_event_list.h"

#include <cstring>
#include <new>

int MidiEvent::kind() const {
  if (status >= 0x80 && status <= 0xEF)
    return 0;
  switch (status) {
  case 0xF1:
  case 0xF2:
  case 0xF3:
  case 0xF6:
    return 1;
  case 0xF8:
  case 0xF9:
  case 0xFA:
  case 0xFB:
  case 0xFC:
  case 0xFE:
  case 0xFF:
    return 2;
  case 0xF0:
    // A data byte of a MIDI message has its top bit clear, so a data1 from 0x80 up sets these
    // events apart, and channel() reads their channel from it: 0x95 gives channel 5.
    return data1 >= 0x80 ? 3 : 4;
  default:
    return 5;
  }
}

int MidiEvent::channel() const {
  switch (kind()) {
  case 0:
    return status & 0x0F;
  case 3:
    return data1 & 0x0F;
  default:
    return -1;
  }
}

// The channel plays no part. A note-on with velocity 0 ranks as a note-off, and controller 64
// ranks with the note-ons whether it is pressed or released.
int midi_keep_rank(uint8_t status, uint8_t data1, uint8_t data2) {
  switch (status & 0xF0) {
  case 0x80:
    return MIDI_KEEP_NOTE_OFF;
  case 0x90:
    return data2 == 0 ? MIDI_KEEP_NOTE_OFF : MIDI_KEEP_NOTE_ON_OR_PEDAL;
  case 0xB0:
    return data1 == 64 ? MIDI_KEEP_NOTE_ON_OR_PEDAL : MIDI_KEEP_OTHER;
  default:
    return MIDI_KEEP_OTHER;
  }
}

namespace {

// Runs this long are put in order by insertion before the merges.
constexpr uint32_t kRun = 16;

// Merges the ordered runs a[0, m) and a[m, n) into out, the left run first
// at equal frames.
void mergeRuns(const MidiEvent* a, uint32_t m, uint32_t n, MidiEvent* out) {
  uint32_t i = 0, j = m, w = 0;
  while (i < m && j < n)
    out[w++] = a[j].frame < a[i].frame ? a[j++] : a[i++];
  while (i < m)
    out[w++] = a[i++];
  while (j < n)
    out[w++] = a[j++];
}

// The event as a list stores it: a note-on of status 0x90 with velocity 0 is
// a note-off of velocity 64.
MidiEvent stored(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2, uint8_t extra,
                 float value) {
  // The rewrite leaves the keep rank unchanged, since midi_keep_rank counts both forms as
  // note-offs; ranks taken before storing therefore still hold.
  if (status == 0x90 && data2 == 0) {
    status = 0x80;
    data2 = 64;
  }
  MidiEvent e;
  e.frame = frame;
  e.status = status;
  e.data1 = data1;
  e.data2 = data2;
  e.extra = extra;
  e.value = value;
  return e;
}

} // namespace

// Sorts by frame and keeps equal frames in their given order. Input already in order costs one
// pass; otherwise short runs are sorted in place and merged back and forth between events and
// scratch, which must have room for n events.
void midi_events_sort(MidiEvent* events, uint32_t n, MidiEvent* scratch) {
  uint32_t sorted = 1;
  while (sorted < n && events[sorted - 1].frame <= events[sorted].frame)
    ++sorted;
  if (sorted >= n)
    return;
  for (uint32_t start = 0; start < n; start += kRun) {
    const uint32_t end = n - start < kRun ? n : start + kRun;
    for (uint32_t i = start + 1; i < end; ++i) {
      const MidiEvent e = events[i];
      uint32_t k = i;
      for (; k > start && events[k - 1].frame > e.frame; --k)
        events[k] = events[k - 1];
      events[k] = e;
    }
  }
  // Runs of doubling length, from one array into the other.
  MidiEvent* from = events;
  MidiEvent* to = scratch;
  for (uint32_t width = kRun; width < n; width *= 2) {
    // With 40 events, width 16 merges 16 with 16 and copies the last 8 across, their right run
    // being empty; width 32 then merges 32 with 8.
    for (uint32_t start = 0; start < n; start += 2 * width) {
      const uint32_t mid = n - start < width ? n - start : width;
      const uint32_t end = n - start < 2 * width ? n - start : 2 * width;
      mergeRuns(from + start, mid, end, to + start);
    }
    MidiEvent* t = from;
    from = to;
    to = t;
    // One more doubling would wrap width to 0, and the loop would not end.
    if (width > UINT32_MAX / 2)
      break;
  }
  // An odd number of passes leaves the result in scratch: 20 events take one pass and are copied
  // back, 40 take two and are in place.
  if (from != events)
    std::memcpy(events, from, n * sizeof(MidiEvent));
}

// The members start in the inline state because init first calls releaseHeap, which must find
// nothing to delete.
MidiEventList::MidiEventList(uint32_t n) : storage(inlineEvents), capacity(0), count(0) {
  init(n);
}

MidiEventList::MidiEventList(const MidiEventList& other)
    : storage(inlineEvents), capacity(0), count(0) {
  init(other.capacity);
  copyFrom(other);
}

MidiEventList& MidiEventList::operator=(const MidiEventList& other) {
  if (&other == this)
    return *this;
  // The present storage is reused when it can hold the other list's events, even if its capacity
  // differs.
  if (capacity < other.count)
    init(other.capacity);
  copyFrom(other);
  return *this;
}

MidiEventList::~MidiEventList() { releaseHeap(); }

void MidiEventList::releaseHeap() {
  if (onHeap())
    delete[] storage;
  storage = inlineEvents;
  capacity = INLINE_CAPACITY;
}

void MidiEventList::init(uint32_t n) {
  releaseHeap();
  std::memset(&empty, 0, sizeof empty);
  std::memset(inlineEvents, 0, sizeof inlineEvents);
  count = 0;
  dropped = 0;
  restartVictims();
  // If the memory cannot be had, the inline capacity stands, so capacity may be less than the n
  // asked for.
  if (n > INLINE_CAPACITY) {
    // Left unwritten: the count says which events are there.
    if (MidiEvent* heap = new (std::nothrow) MidiEvent[n]) {
      storage = heap;
      capacity = n;
    }
  }
}

void MidiEventList::copyFrom(const MidiEventList& other) {
  if (&other == this)
    return;
  clear();
  if (other.count <= capacity) {
    std::memcpy(storage, other.storage, other.count * sizeof(MidiEvent));
    count = other.count;
    return;
  }
  // This list does not grow to fit; the merge keeps what it has room for, chosen by rank.
  mergeSorted(other.storage, other.count);
}

void MidiEventList::restartVictims() {
  for (int k = 0; k < MIDI_KEEP_RANKS; ++k) {
    victimEnd_[k] = UINT32_MAX;
    noVictim_[k] = false;
  }
}

uint64_t MidiEventList::takeDropped() {
  const uint64_t n = dropped;
  dropped = 0;
  return n;
}

// Removes the latest event of the highest rank above the given one. No event of rank k lies at or
// past victimEnd_[k], so repeated adds to a full list continue the search instead of repeating it.
// With ranks 0 2 1 2 and a new rank 0, index 3 goes and the mark for rank 2 becomes 3; a second
// such add at the end removes index 1.
bool MidiEventList::pushOutBelow(int rank) {
  for (int k = MIDI_KEEP_RANKS - 1; k > rank; --k) {
    if (noVictim_[k])
      continue;
    uint32_t i = victimEnd_[k] < count ? victimEnd_[k] : count;
    while (i > 0 && midi_keep_rank(storage[i - 1]) != k)
      --i;
    if (i == 0) {
      noVictim_[k] = true;
      continue;
    }
    const uint32_t at = i - 1;
    std::memmove(storage + at, storage + at + 1, (count - at - 1) * sizeof(MidiEvent));
    --count;
    ++dropped;
    // What followed moved down one place.
    for (int j = 0; j < MIDI_KEEP_RANKS; ++j)
      if (victimEnd_[j] != UINT32_MAX && victimEnd_[j] > at)
        --victimEnd_[j];
    victimEnd_[k] = at;
    return true;
  }
  return false;
}

void MidiEventList::addEvent(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2,
                             uint8_t extra, float value) {
  // The search for events to push out holds while the list stays full:
  // anything that empties a place in it starts the search afresh.
  const bool full = count >= capacity;
  const int rank = full ? midi_keep_rank(status, data1, data2) : MIDI_KEEP_OTHER;
  // A full list refuses an event when it holds none of a higher rank, so among equals those
  // already stored stay. Room is made before the place is sought, as the removal shifts indexes.
  if (full && !pushOutBelow(rank)) {
    ++dropped;
    return;
  }
  uint32_t k = count;
  while (k > 0 && storage[k - 1].frame > frame) {
    storage[k] = storage[k - 1];
    --k;
  }
  storage[k] = stored(frame, status, data1, data2, extra, value);
  ++count;
  if (full) {
    // The search marks behind the new event move up one place, and its own
    // rank's mark lies past it.
    for (int j = 0; j < MIDI_KEEP_RANKS; ++j)
      if (victimEnd_[j] != UINT32_MAX && victimEnd_[j] >= k)
        ++victimEnd_[j];
    if (victimEnd_[rank] != UINT32_MAX && victimEnd_[rank] <= k)
      victimEnd_[rank] = k + 1;
    noVictim_[rank] = false;
  }
}

void MidiEventList::addEventRecord(const MidiEvent& event) {
  addEvent(event.frame, event.status, event.data1, event.data2, event.extra, event.value);
}

// Shares the capacity out from the lowest rank up, stored events before incoming ones; the caller
// must merge only taken[k] of each rank. With capacity 10, stored 2, 3, 4 and incoming 3, 1, 2,
// the ranks keep 5, 4 and 1: taken is 3, 1, 0, three stored events of the last rank go, and
// dropped grows by 5.
void MidiEventList::makeRoom(const uint32_t incoming[MIDI_KEEP_RANKS],
                             uint32_t taken[MIDI_KEEP_RANKS]) {
  uint64_t total = 0;
  for (int k = 0; k < MIDI_KEEP_RANKS; ++k) {
    taken[k] = incoming[k];
    total += incoming[k];
  }
  if (count + total <= capacity)
    return;
  restartVictims();
  uint32_t have[MIDI_KEEP_RANKS] = {};
  for (uint32_t i = 0; i < count; ++i)
    ++have[midi_keep_rank(storage[i])];
  uint64_t room = capacity;
  uint32_t own[MIDI_KEEP_RANKS];
  bool cut = false;
  for (int k = 0; k < MIDI_KEEP_RANKS; ++k) {
    const uint64_t wanted = static_cast<uint64_t>(have[k]) + incoming[k];
    const uint64_t kept = wanted < room ? wanted : room;
    room -= kept;
    own[k] = have[k] < kept ? have[k] : static_cast<uint32_t>(kept);
    taken[k] = static_cast<uint32_t>(kept - own[k]);
    dropped += wanted - kept;
    cut = cut || own[k] < have[k];
  }
  if (!cut)
    return;
  // The list's earliest events of each rank stay, up to their share.
  uint32_t seen[MIDI_KEEP_RANKS] = {};
  uint32_t w = 0;
  // Compacting in place works because w never passes i, and frame order is kept.
  for (uint32_t i = 0; i < count; ++i) {
    const int k = midi_keep_rank(storage[i]);
    if (seen[k]++ < own[k])
      storage[w++] = storage[i];
  }
  count = w;
}

// Ignores frame order and rank, so a caller must follow its appends with sortFrom; a full list
// drops the event whatever it is.
void MidiEventList::append(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2,
                           uint8_t extra, float value) {
  if (count >= capacity) {
    ++dropped;
    return;
  }
  storage[count++] = stored(frame, status, data1, data2, extra, value);
}

// The events before first must already be in frame order, and scratch needs room for those from
// first on.
void MidiEventList::sortFrom(uint32_t first, MidiEvent* scratch) {
  if (first >= count)
    return;
  restartVictims();
  const uint32_t n = count - first;
  MidiEvent* tail = storage + first;
  midi_events_sort(tail, n, scratch);
  if (first == 0 || storage[first - 1].frame <= tail[0].frame)
    return;
  // The tail leaves its place for the merge, which fills the list from the
  // end backwards.
  std::memcpy(scratch, tail, n * sizeof(MidiEvent));
  uint32_t i = first, j = n, w = count;
  // Once the tail is used up, the remaining head events are already in place. Head 1, 5, 9 and
  // tail 4, 5 give 1, 4, 5, 5, 9, with the head's 5 first.
  while (j > 0) {
    if (i > 0 && storage[i - 1].frame > scratch[j - 1].frame)
      storage[--w] = storage[--i];
    else
      storage[--w] = scratch[--j];
  }
}

// Expects events in frame order and outside this list's storage. Filling from the end backwards
// needs no scratch, and stored events stay ahead of incoming ones at equal frames.
void MidiEventList::mergeSorted(const MidiEvent* events, uint32_t n, uint32_t lastFrame) {
  if (!events || n == 0)
    return;
  restartVictims();
  // Walking backwards, the batch's last events of a rank beyond its share
  // are the ones left out.
  uint32_t skip[MIDI_KEEP_RANKS] = {};
  uint32_t kept = n;
  if (static_cast<uint64_t>(count) + n > capacity) {
    uint32_t incoming[MIDI_KEEP_RANKS] = {};
    for (uint32_t j = 0; j < n; ++j)
      ++incoming[midi_keep_rank(events[j])];
    uint32_t taken[MIDI_KEEP_RANKS];
    makeRoom(incoming, taken);
    kept = 0;
    for (int k = 0; k < MIDI_KEEP_RANKS; ++k) {
      skip[k] = incoming[k] - taken[k];
      kept += taken[k];
    }
  }
  const bool choosing = kept < n;
  // Read only now, since makeRoom may have lowered count.
  uint32_t i = count, w = count + kept;
  for (uint32_t j = n; j > 0 && w > i; --j) {
    const MidiEvent& e = events[j - 1];
    if (choosing) {
      const int k = midi_keep_rank(e);
      if (skip[k] > 0) {
        --skip[k];
        continue;
      }
    }
    // Limiting the frames of an ascending batch leaves it ascending, so the merge still holds.
    const uint32_t frame = e.frame < lastFrame ? e.frame : lastFrame;
    while (i > 0 && storage[i - 1].frame > frame)
      storage[--w] = storage[--i];
    storage[--w] = stored(frame, e.status, e.data1, e.data2, e.extra, e.value);
  }
  count += kept;
}

// Frames ascend, so the walk can stop at the first event within the limit. No event changes place,
// and the victim marks stay valid.
void MidiEventList::clampFrames(uint32_t last) {
  for (uint32_t i = count; i > 0 && storage[i - 1].frame > last; --i)
    storage[i - 1].frame = last;
}

void MidiEventList::removeAt(uint32_t i) {
  if (i >= count)
    return;
  restartVictims();
  std::memmove(storage + i, storage + i + 1, (count - i - 1) * sizeof(MidiEvent));
  --count;
}

// The event ends at index to: moving 1 to 3 turns a b c d into a c d b. Frames are not touched, so
// keeping them ascending is up to the caller.
bool MidiEventList::moveEvent(uint32_t from, uint32_t to) {
  if (from >= count || to >= count)
    return false;
  restartVictims();
  if (from == to)
    return true;
  const MidiEvent moved = storage[from];
  if (from < to)
    std::memmove(storage + from, storage + from + 1, (to - from) * sizeof(MidiEvent));
  else
    std::memmove(storage + to + 1, storage + to, (from - to) * sizeof(MidiEvent));
  storage[to] = moved;
  return true;
}

void MidiEventList::consumeFrames(int n) {
  if (count == 0 || n <= 0)
    return;
  restartVictims();
  const uint32_t frames = static_cast<uint32_t>(n);
  // The last event has the greatest frame; past this test at least one event stays, which also
  // stops the loop below inside the list.
  if (storage[count - 1].frame < frames) {
    count = 0;
    return;
  }
  uint32_t first = 0;
  while (storage[first].frame < frames)
    ++first;
  const uint32_t kept = count - first;
  if (first > 0)
    std::memmove(storage, storage + first, kept * sizeof(MidiEvent));
  // Later events now count from the new start: frames 3, 64, 70 with n = 64 become 0, 6.
  for (uint32_t k = 0; k < kept; ++k)
    storage[k].frame -= frames;
  count = kept;
}

MidiEvent& MidiEventList::eventAt(uint32_t i) {
  if (i < count)
    return storage[i];
  // A caller may have written into the empty event: it answers zeros again.
  std::memset(&empty, 0, sizeof empty);
  return empty;
}
