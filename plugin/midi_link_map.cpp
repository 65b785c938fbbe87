#include "plugin/midi_link_map.h"

#include <cmath>
#include <limits>
#include <new>

MidiControlEvent midi_event_control_id(const MidiEvent& event) {
  const MidiControlEvent none{-1, -1, -1};
  if (event.data1 > 127 || event.data2 > 127)
    return none;
  int id;
  switch (event.status & 0xF0) {
  case 0xB0:
    id = event.data1;
    break;
  case 0xD0:
    id = MIDI_CONTROL_CHANNEL_PRESSURE;
    break;
  case 0xE0:
    id = MIDI_CONTROL_PITCH_BEND;
    break;
  default:
    return none;
  }
  return {id, event.channel(), event.data2};
}

bool midi_learn_takes(int controlId) {
  if (controlId < 0 || controlId >= MIDI_CONTROL_ID_COUNT)
    return false;
  return controlId != 0 && controlId != 32 && controlId != 64 && (controlId < 120 || controlId > 127);
}

uint32_t midi_learn_next_report(uint32_t previous, int controlId, int value, int channel) {
  if (!midi_learn_takes(controlId))
    return previous;
  const uint32_t where = static_cast<uint32_t>(value) * 256u +
                         static_cast<uint32_t>(channel) * 65536u + MIDI_LEARN_PRESENT;
  uint32_t report = static_cast<uint32_t>(controlId) + where;
  if ((previous & MIDI_LEARN_PRESENT) &&
      ((previous >> MIDI_LEARN_CHANNEL_SHIFT) & 0xFu) == static_cast<uint32_t>(channel)) {
    const uint32_t last = previous & MIDI_LEARN_CONTROL_MASK;
    if (static_cast<uint32_t>(controlId) == last)
      report |= previous & MIDI_LEARN_FOURTEEN_BIT;
    else if (last >= MIDI_PAIR_FIRST && last <= MIDI_PAIR_LAST &&
             static_cast<uint32_t>(controlId) == last + MIDI_PAIR_LSB_OFFSET)
      report = last + where + MIDI_LEARN_FOURTEEN_BIT;
  }
  return report;
}

uint32_t midi_learn_report_from_slot(float slot) {
  // The comparison is false for NaN as well.
  if (!(slot >= 0.0f && slot < 2147483648.0f))
    return 0;
  return static_cast<uint32_t>(slot);
}

MidiLink::MidiLink(int controlId_, int channel_, int parameter_)
    : controlId(controlId_), channel(channel_), parameter(parameter_), next(nullptr),
      removalMark(0), active(0), pair(0), between(MIDI_LINK_LINEAR), fills(1) {
  const float unknown = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k) {
    table[k].store(0.0f, std::memory_order_relaxed);
    hostPositions[k].store(unknown, std::memory_order_relaxed);
  }
}

bool MidiLink::setPair(bool on) {
  if (on && (controlId < MIDI_PAIR_FIRST || controlId > MIDI_PAIR_LAST))
    return false;
  pair.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

void MidiLink::valueAt(int position, float* value, float* hostPosition) const {
  const int top = isPair() ? MIDI_PAIR_TOP : MIDI_LINK_TABLE_SIZE - 1;
  if (position < 0 || position > top) {
    *value = *hostPosition = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  // Entry k and the part of the way to entry k + 1, in units of 1 / top.
  const int scaled = position * (MIDI_LINK_TABLE_SIZE - 1);
  int k = scaled / top;
  const int part = scaled % top;
  const MidiLinkBetween how = betweenEntries();
  if (part == 0 || how == MIDI_LINK_NEAREST) {
    if (2 * part >= top)
      ++k;
    *value = tableEntry(k);
    *hostPosition = this->hostPosition(k);
    return;
  }
  const double f = static_cast<double>(part) / top;
  const double a = tableEntry(k), b = tableEntry(k + 1);
  const double pa = this->hostPosition(k), pb = this->hostPosition(k + 1);
  const bool ratio = how == MIDI_LINK_GEOMETRIC && ((a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0));
  *value = static_cast<float>(ratio ? a * std::pow(b / a, f) : a + (b - a) * f);
  *hostPosition = static_cast<float>(pa + (pb - pa) * f);
}

MidiLinkMap::MidiLinkMap() : enabled(1) {
  for (auto& head : lists)
    head.store(nullptr, std::memory_order_relaxed);
  for (auto& channel : pairMsb_)
    for (auto& msb : channel)
      msb.store(kNoMsb, std::memory_order_relaxed);
}

MidiLinkMap::~MidiLinkMap() {
  // No walk runs any more: everything goes.
  removeAll();
  compact();
  freeRetired(true);
}

MidiLink* MidiLinkMap::addLink(int controlId, int channel, int parameter) {
  if (static_cast<unsigned>(controlId) >= MIDI_CONTROL_ID_COUNT)
    return nullptr;
  std::atomic<MidiLink*>& head = lists[controlId];
  for (MidiLink* link = head.load(std::memory_order_relaxed); link;
       link = link->next.load(std::memory_order_relaxed)) {
    if (link->parameter == parameter && link->channel == channel) {
      // Odd from here until setActive: a walk that reads the table meanwhile
      // (it saw the link active a moment ago) finds the count moved and
      // leaves the link alone, rather than take an entry half cleared.
      link->beginFill();
      link->active.store(0, std::memory_order_relaxed);
      link->removalMark.store(0, std::memory_order_relaxed);
      link->pair.store(0, std::memory_order_relaxed);
      link->between.store(MIDI_LINK_LINEAR, std::memory_order_relaxed);
      for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k) {
        link->table[k].store(0.0f, std::memory_order_relaxed);
        link->hostPositions[k].store(std::numeric_limits<float>::quiet_NaN(),
                                     std::memory_order_relaxed);
      }
      return link;
    }
  }
  MidiLink* link = new (std::nothrow) MidiLink(controlId, channel, parameter);
  if (!link)
    return nullptr;
  link->next.store(head.load(std::memory_order_relaxed), std::memory_order_relaxed);
  head.store(link, std::memory_order_release);
  return link;
}

void MidiLinkMap::removeLink(int controlId, int channel, int parameter) {
  if (static_cast<unsigned>(controlId) >= MIDI_CONTROL_ID_COUNT)
    return;
  for (MidiLink* link = lists[controlId].load(std::memory_order_relaxed); link;
       link = link->next.load(std::memory_order_relaxed)) {
    if (!link->isMarked() && link->parameter == parameter && link->channel == channel) {
      link->removalMark.store(1, std::memory_order_relaxed);
      return;
    }
  }
}

void MidiLinkMap::removeByParameter(int parameter) {
  for (auto& head : lists)
    for (MidiLink* link = head.load(std::memory_order_relaxed); link;
         link = link->next.load(std::memory_order_relaxed))
      if (link->parameter == parameter)
        link->removalMark.store(1, std::memory_order_relaxed);
}

void MidiLinkMap::removeAll() {
  for (auto& head : lists)
    for (MidiLink* link = head.load(std::memory_order_relaxed); link;
         link = link->next.load(std::memory_order_relaxed))
      link->removalMark.store(1, std::memory_order_relaxed);
}

void MidiLinkMap::compact() {
  MidiLink* retiredNow = nullptr;
  for (auto& head : lists) {
    // `from` is the pointer that leads to `link`: the head or a kept link's
    // next. A walker standing on an unlinked link still finds its way on
    // through that link's own (unchanged) next.
    std::atomic<MidiLink*>* from = &head;
    MidiLink* link = head.load(std::memory_order_relaxed);
    while (link) {
      MidiLink* following = link->next.load(std::memory_order_relaxed);
      if (link->isMarked()) {
        from->store(following, std::memory_order_release);
        link->retiredNext = retiredNow;
        retiredNow = link;
      } else {
        from = &link->next;
      }
      link = following;
    }
  }
  if (!retiredNow)
    return;
  // The count after the unlinking: pairs with beginWalk's fence, so a walk
  // that this read does not see as under way reads the lists without the
  // retired links.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint32_t walks = walks_.load(std::memory_order_relaxed);
  while (MidiLink* link = retiredNow) {
    retiredNow = link->retiredNext;
    link->retiredAt = walks;
    link->retiredNext = retired_;
    retired_ = link;
    ++retiredCount_;
  }
}

void MidiLinkMap::reclaim() { freeRetired(false); }

void MidiLinkMap::freeRetired(bool all) {
  // A link retired at an even count was unlinked while no walk was under
  // way, and walks that began later never reach it; one retired at an odd
  // count may be under that walk's feet until the count moves on. The
  // acquire read orders the walk's last use of the link before the free.
  const uint32_t walks = walks_.load(std::memory_order_acquire);
  MidiLink** place = &retired_;
  while (MidiLink* link = *place) {
    if (all || (link->retiredAt & 1u) == 0 || link->retiredAt != walks) {
      *place = link->retiredNext;
      delete link;
      --retiredCount_;
    } else {
      place = &link->retiredNext;
    }
  }
}
