#include "modular/midi_event_list.h"

#include <cstdlib>
#include <cstring>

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

MidiEventList::MidiEventList(uint32_t n) : storage(inlineEvents), capacity(0), count(0) {
  init(n);
}

MidiEventList::MidiEventList(const MidiEventList& other)
    : storage(inlineEvents), capacity(INLINE_CAPACITY), count(0) {
  std::memset(&empty, 0, sizeof empty);
  copyFrom(other);
}

MidiEventList& MidiEventList::operator=(const MidiEventList& other) {
  copyFrom(other);
  return *this;
}

MidiEventList::~MidiEventList() { releaseHeap(); }

void MidiEventList::releaseHeap() {
  if (onHeap())
    std::free(storage);
  storage = inlineEvents;
  capacity = INLINE_CAPACITY;
}

void MidiEventList::init(uint32_t n) {
  releaseHeap();
  std::memset(&empty, 0, sizeof empty);
  std::memset(inlineEvents, 0, sizeof inlineEvents);
  count = 0;
  if (n > INLINE_CAPACITY) {
    MidiEvent* heap = static_cast<MidiEvent*>(std::calloc(n, sizeof(MidiEvent)));
    if (heap) {
      storage = heap;
      capacity = n;
    }
  }
}

void MidiEventList::copyFrom(const MidiEventList& other) {
  if (&other == this)
    return;
  uint32_t n = other.count;
  if (n > INLINE_CAPACITY && onHeap() && capacity >= n) {
    // Heap storage already large enough is kept: a list copied block after
    // block on the audio thread allocates only when it has to grow.
    std::memcpy(storage, other.storage, n * sizeof(MidiEvent));
    count = n;
    return;
  }
  releaseHeap();
  if (n > INLINE_CAPACITY) {
    MidiEvent* heap = static_cast<MidiEvent*>(std::calloc(other.capacity, sizeof(MidiEvent)));
    if (heap) {
      storage = heap;
      capacity = other.capacity;
    } else {
      n = INLINE_CAPACITY; // out of memory: keep the earliest events
    }
  }
  std::memcpy(storage, other.storage, n * sizeof(MidiEvent));
  count = n;
}

bool MidiEventList::grow() {
  if (capacity > UINT32_MAX / 2)
    return false;
  const uint32_t larger = capacity * 2;
  MidiEvent* heap = static_cast<MidiEvent*>(std::calloc(larger, sizeof(MidiEvent)));
  if (!heap)
    return false;
  std::memcpy(heap, storage, count * sizeof(MidiEvent));
  if (onHeap())
    std::free(storage);
  storage = heap;
  capacity = larger;
  return true;
}

void MidiEventList::addEvent(uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2,
                             uint8_t extra, float value) {
  if (count >= capacity && !grow())
    return;
  if (status == 0x90 && data2 == 0) {
    status = 0x80;
    data2 = 64;
  }
  uint32_t k = count;
  while (k > 0 && storage[k - 1].frame > frame) {
    storage[k] = storage[k - 1];
    --k;
  }
  MidiEvent& event = storage[k];
  event.frame = frame;
  event.status = status;
  event.data1 = data1;
  event.data2 = data2;
  event.extra = extra;
  event.value = value;
  ++count;
}

void MidiEventList::addEventRecord(const MidiEvent& event) {
  addEvent(event.frame, event.status, event.data1, event.data2, event.extra, event.value);
}

void MidiEventList::removeAt(uint32_t i) {
  if (i >= count)
    return;
  std::memmove(storage + i, storage + i + 1, (count - i - 1) * sizeof(MidiEvent));
  --count;
}

bool MidiEventList::moveEvent(uint32_t from, uint32_t to) {
  if (from >= count || to >= count)
    return false;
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
  const uint32_t frames = static_cast<uint32_t>(n);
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
