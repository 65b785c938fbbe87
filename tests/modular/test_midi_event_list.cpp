/*
 * Checks the frame-ordered MIDI event list against small tables and against plain models built
 * from std::vector and the standard sorting functions. The list contents are copied into
 * comparable Ev values and matched with the model after adding, consuming, merging or batch
 * loading. A large part concerns a full list, where a keep rank decides which events stay and a
 * counter records the losses. For batches the calls depend on each other: makeRoom first, then
 * append, then sortFrom. Fixed random seeds make a failing run repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "modular/midi_event_list.h"

namespace {

// A comparable copy of an event without extra and value, which have checks of their own. The bytes
// are held as int so that they print as numbers.
struct Ev {
  uint32_t frame;
  int status, data1, data2;
  bool operator==(const Ev& o) const {
    return frame == o.frame && status == o.status && data1 == o.data1 && data2 == o.data2;
  }
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
  // Switches back to decimal, since std::hex would otherwise stay set on the stream and affect
  // what is printed next.
  return os << "{" << e.frame << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1
            << ", " << e.data2 << "}";
}

std::vector<Ev> contents(const MidiEventList& list) {
  std::vector<Ev> out;
  for (uint32_t k = 0; k < list.count; ++k) {
    const MidiEvent& e = list.eventAtConst(k);
    out.push_back({e.frame, e.status, e.data1, e.data2});
  }
  return out;
}

// Three events A, B, C at frames 1, 2, 3 told apart by data1.
void abc(MidiEventList& l) {
  // Controllers are used because addEvent stores them unchanged, unlike a 0x90 with velocity 0.
  l.addEvent(1, 0xB0, 'A', 0);
  l.addEvent(2, 0xB0, 'B', 0);
  l.addEvent(3, 0xB0, 'C', 0);
}

TEST(MidiEventList, Cases) {
  struct Case {
    const char* name;
    // An action without a result of its own returns true, to match the expected result.
    std::function<bool(MidiEventList&)> act; // answers the call's result, if any
    std::vector<Ev> expected;
    bool result;
  };
  // In the moveEvent cases the second argument is the final index: moving 0 to 2 turns A B C into
  // B C A. Frames travel unchanged with their events, so a move can break the frame order, as in
  // 3, 1, 2. An index outside the list on either side answers false and changes nothing, while a
  // move onto itself succeeds.
  const Case cases[] = {
      {"frame order, equal frames in arrival order",
       [](MidiEventList& l) {
         l.addEvent(5, 0x90, 1, 1);
         l.addEvent(3, 0x90, 2, 1);
         l.addEvent(5, 0x90, 3, 1);
         l.addEvent(0, 0x90, 4, 1);
         return true;
       },
       {{0, 0x90, 4, 1}, {3, 0x90, 2, 1}, {5, 0x90, 1, 1}, {5, 0x90, 3, 1}},
       true},
      {"insertion after the last equal frame",
       [](MidiEventList& l) {
         l.addEvent(0, 0xB0, 1, 0);
         l.addEvent(10, 0xB0, 2, 0);
         l.addEvent(20, 0xB0, 3, 0);
         // Goes behind the earlier event at frame 10 but before the one at 20.
         l.addEvent(10, 0xB0, 4, 0);
         return true;
       },
       {{0, 0xB0, 1, 0}, {10, 0xB0, 2, 0}, {10, 0xB0, 4, 0}, {20, 0xB0, 3, 0}},
       true},
      {"only 0x90 with velocity 0 becomes a note-off",
       [](MidiEventList& l) {
         l.addEvent(0, 0x90, 60, 0);
         // The rewrite compares the whole status byte, so the same message on another channel is
         // stored as it came. The rewritten one gets velocity 64.
         l.addEvent(1, 0x91, 60, 0);
         l.addEvent(2, 0x90, 60, 100);
         l.addEvent(3, 0x9F, 61, 0);
         return true;
       },
       {{0, 0x80, 60, 64}, {1, 0x91, 60, 0}, {2, 0x90, 60, 100}, {3, 0x9F, 61, 0}},
       true},
      {"consumeFrames(512) on 100, 512, 900",
       [](MidiEventList& l) {
         l.addEvent(100, 0xB0, 1, 0);
         l.addEvent(512, 0xB0, 2, 0);
         l.addEvent(900, 0xB0, 3, 0);
         // Removes the events before frame 512 and moves the rest back by 512. The one at exactly
         // 512 stays, at frame 0, and 900 becomes 388.
         l.consumeFrames(512);
         return true;
       },
       {{0, 0xB0, 2, 0}, {388, 0xB0, 3, 0}},
       true},
      {"consumeFrames(512) on 100, 200",
       [](MidiEventList& l) {
         l.addEvent(100, 0xB0, 1, 0);
         l.addEvent(200, 0xB0, 2, 0);
         l.consumeFrames(512);
         return true;
       },
       {},
       true},
      {"consumeFrames(0) and on an empty list",
       [](MidiEventList& l) {
         MidiEventList empty;
         empty.consumeFrames(10);
         l.addEvent(7, 0xB0, 1, 0);
         // No frame lies below 0, so nothing is removed or shifted.
         l.consumeFrames(0);
         return empty.count == 0;
       },
       {{7, 0xB0, 1, 0}},
       true},
      {"moveEvent(2, 0)", [](MidiEventList& l) { abc(l); return l.moveEvent(2, 0); },
       {{3, 0xB0, 'C', 0}, {1, 0xB0, 'A', 0}, {2, 0xB0, 'B', 0}}, true},
      {"moveEvent(0, 2)", [](MidiEventList& l) { abc(l); return l.moveEvent(0, 2); },
       {{2, 0xB0, 'B', 0}, {3, 0xB0, 'C', 0}, {1, 0xB0, 'A', 0}}, true},
      {"moveEvent(0, 5)", [](MidiEventList& l) { abc(l); return l.moveEvent(0, 5); },
       {{1, 0xB0, 'A', 0}, {2, 0xB0, 'B', 0}, {3, 0xB0, 'C', 0}}, false},
      {"moveEvent(3, 0)", [](MidiEventList& l) { abc(l); return l.moveEvent(3, 0); },
       {{1, 0xB0, 'A', 0}, {2, 0xB0, 'B', 0}, {3, 0xB0, 'C', 0}}, false},
      {"moveEvent(1, 1)", [](MidiEventList& l) { abc(l); return l.moveEvent(1, 1); },
       {{1, 0xB0, 'A', 0}, {2, 0xB0, 'B', 0}, {3, 0xB0, 'C', 0}}, true},
      {"removeAt(1) and removeAt(count)",
       [](MidiEventList& l) {
         abc(l);
         l.removeAt(1);
         // After the first removal two events are left, so index 2 equals the count and the call
         // has no effect.
         l.removeAt(2);
         return true;
       },
       {{1, 0xB0, 'A', 0}, {3, 0xB0, 'C', 0}}, true},
      {"clear", [](MidiEventList& l) { abc(l); l.clear(); return true; }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiEventList list;
    EXPECT_EQ(c.act(list), c.result);
    EXPECT_EQ(contents(list), c.expected);
  }
}

TEST(MidiEventList, FieldsAndRecords) {
  MidiEventList list;
  MidiEvent e{};
  e.frame = 9;
  e.status = 0xF0;
  e.data1 = 0x91;
  e.data2 = 5;
  e.extra = 3;
  e.value = 0.25f;
  list.addEventRecord(e);
  // Refers to a slot in the list. Its fields must be read before the next insertion, which puts
  // another event at index 0.
  const MidiEvent& stored = list.eventAt(0);
  EXPECT_EQ(stored.extra, 3);
  EXPECT_EQ(stored.value, 0.25f);
  EXPECT_EQ(stored.data1, 0x91);
  // Frame 1 puts this before the event at 9. It becomes a note-off with velocity 64, and extra and
  // value must survive that rewrite.
  list.addEvent(1, 0x90, 60, 0, 7, 1.5f);
  EXPECT_EQ(list.eventAt(0).extra, 7);
  EXPECT_EQ(list.eventAt(0).value, 1.5f);
  EXPECT_EQ(list.eventAt(0).data2, 64);
}

TEST(MidiEventList, EventPastTheEndIsAllZero) {
  MidiEventList list;
  abc(list);
  const MidiEvent zero{};
  // The index equal to the count is the first one past the end.
  MidiEvent& past = list.eventAt(list.count);
  EXPECT_EQ(std::memcmp(&past, &zero, sizeof zero), 0);
  past.frame = 99; // a careless caller writes into it
  past.status = 0x90;
  // Asked for again, the place past the end must read as zero despite the writes above.
  const MidiEvent& again = list.eventAt(3);
  EXPECT_EQ(std::memcmp(&again, &zero, sizeof zero), 0);
  EXPECT_EQ(list.eventAtConst(1000).status, 0);
  // Through a const reference the const overload of eventAt is used, which follows the same rule.
  const MidiEventList& view = list;
  EXPECT_EQ(view.eventAt(5).frame, 0u);
  EXPECT_EQ(view.eventAt(2).data1, 'C');
}

// The keep rank of an event as the tests read the rule: note-offs (a
// note-on of velocity 0 among them), then note-ons and the pedal, then the
// rest.
int rankOf(const Ev& e) {
  // Dropping the channel nibble makes a 0x91 with velocity 0 a note-off for ranking, although the
  // list stores it unchanged. The velocity test has to come before the general note-on test.
  const int kind = e.status & 0xF0;
  if (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) return 0;
  if (kind == 0x90 || (kind == 0xB0 && e.data1 == 64)) return 1;
  return 2;
}

// A random event of any rank at a frame below `frames`.
Ev randomEvent(std::mt19937& rng, uint32_t frames, int k) {
  // Two of the eight rows have rank 0, two have rank 1 and four have rank 2, so overflow meets
  // every rank.
  const int kinds[][3] = {{0x80, 60, 64}, {0x90, 61, 0},  {0x93, 62, 100}, {0xB0, 64, 127},
                          {0xB2, 1, 5},   {0xE0, 0, 64},  {0xC0, 3, 0},    {0xF8, 0, 0}};
  const int* kind = kinds[rng() % 8];
  // The note-off row takes its note from k, which helps to tell events of equal frame apart.
  return {static_cast<uint32_t>(rng() % frames), kind[0], kind[1] == 60 ? k % 128 : kind[1], kind[2]};
}

// As a list stores it: a note-on of status 0x90 and velocity 0 is a note-off.
Ev stored(Ev e) {
  // The rewritten event keeps rank 0, so it makes no difference whether the rank is taken before
  // or after this step.
  if (e.status == 0x90 && e.data2 == 0) {
    e.status = 0x80;
    e.data2 = 64;
  }
  return e;
}

TEST(MidiEventList, KeepRanks) {
  EXPECT_EQ(midi_keep_rank(0x80, 60, 64), MIDI_KEEP_NOTE_OFF);
  // Any channel's note-on with velocity 0 ranks as a note-off, here that of 0x9F.
  EXPECT_EQ(midi_keep_rank(0x9F, 60, 0), MIDI_KEEP_NOTE_OFF);
  EXPECT_EQ(midi_keep_rank(0x90, 60, 1), MIDI_KEEP_NOTE_ON_OR_PEDAL);
  EXPECT_EQ(midi_keep_rank(0xB3, 64, 0), MIDI_KEEP_NOTE_ON_OR_PEDAL);
  EXPECT_EQ(midi_keep_rank(0xB3, 65, 0), MIDI_KEEP_OTHER);
  EXPECT_EQ(midi_keep_rank(0xE0, 64, 0), MIDI_KEEP_OTHER);
  // A 0xF0 event is not ranked by its data1, even when that looks like a note-off status. A status
  // below 0x80 ranks as other too.
  EXPECT_EQ(midi_keep_rank(0xF0, 0x80, 0), MIDI_KEEP_OTHER);
  EXPECT_EQ(midi_keep_rank(0x10, 64, 0), MIDI_KEEP_OTHER);
}

// A full list never grows: an event it takes pushes out the latest one of
// the lowest rank below its own, else it is dropped; both counted. Against a
// plain model, over random adds with consumes and removals between.
TEST(MidiEventList, AFullListKeepsEventsByRank) {
  std::mt19937 rng(777);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    MidiEventList list(round < 3 ? 100 : 2000); // the inline room, and a heap array
    // Remembered to show at the end that overflow neither moved the events nor enlarged the room.
    const MidiEvent* storage = list.storage;
    const uint32_t capacity = list.capacity;
    std::vector<Ev> model;
    uint64_t dropped = 0;
    for (int k = 0; k < 8000; ++k) {
      // Consumes at k = 2999 and 5999, and removes at 1999, 3999 and 7999. At 5999 both conditions
      // hold and the else lets just the consume run, in list and model alike.
      if (k % 3000 == 2999) {
        list.consumeFrames(7);
        std::vector<Ev> kept;
        for (const Ev& e : model)
          if (e.frame >= 7) kept.push_back({e.frame - 7, e.status, e.data1, e.data2});
        model = kept;
      } else if (k % 2000 == 1999 && !model.empty()) {
        list.removeAt(5);
        model.erase(model.begin() + 5);
      }
      const Ev e = stored(randomEvent(rng, 60, k));
      const int rank = rankOf(e);
      if (model.size() >= capacity) {
        int victim = -1;
        // Looks through the lowest rank first and from the back, so the latest such event is
        // found. A note-on of rank 1 can push out rank 2 only, and an event of rank 2 finds no
        // victim.
        for (int worst = 2; worst > rank && victim < 0; --worst)
          for (int i = static_cast<int>(model.size()) - 1; i >= 0 && victim < 0; --i)
            if (rankOf(model[static_cast<size_t>(i)]) == worst) victim = i;
        // One event is lost either way, the victim or the new one.
        ++dropped;
        if (victim < 0) {
          // The list is still offered the event and has to refuse it, while the model stays as it
          // is.
          list.addEvent(e.frame, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                        static_cast<uint8_t>(e.data2));
          continue;
        }
        model.erase(model.begin() + victim);
      }
      // upper_bound finds the place after the last equal frame, which keeps arrival order.
      auto at = std::upper_bound(model.begin(), model.end(), e,
                                 [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
      model.insert(at, e);
      list.addEvent(e.frame, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                    static_cast<uint8_t>(e.data2));
    }
    ASSERT_EQ(contents(list), model);
    // takeDropped hands out the count and resets it, as the next check confirms.
    EXPECT_EQ(list.takeDropped(), dropped);
    EXPECT_EQ(list.dropped, 0u);
    EXPECT_EQ(list.storage, storage);
    EXPECT_EQ(list.capacity, capacity);
  }
}

TEST(MidiEventList, InitAndCopies) {
  // 3000 events do not fit the inline array of 1024, so the list uses separate storage.
  MidiEventList big(3000);
  EXPECT_NE(big.storage, big.inlineEvents);
  EXPECT_EQ(big.capacity, 3000u);
  EXPECT_EQ(big.count, 0u);
  // Setting up again with a small size returns to the inline array. Its 1024 places are the least
  // a list has.
  big.init(100);
  EXPECT_EQ(big.storage, big.inlineEvents);
  EXPECT_EQ(big.capacity, 1024u);

  MidiEventList many(2048);
  for (uint32_t k = 0; k < 1500; ++k)
    many.addEvent(k, 0xB0, 7, k % 128);
  MidiEventList copy(many);
  // A copy needs storage of its own, since a shared array would let a change in one list show in
  // the other.
  EXPECT_NE(copy.storage, many.storage);
  EXPECT_EQ(copy.capacity, 2048u);
  EXPECT_EQ(contents(copy), contents(many));

  MidiEventList few;
  abc(few);
  MidiEventList small(few);
  EXPECT_EQ(small.storage, small.inlineEvents);
  EXPECT_EQ(contents(small), contents(few));

  // Assignment keeps the room it has when the events fit.
  copy = few;
  EXPECT_EQ(copy.capacity, 2048u);
  EXPECT_EQ(contents(copy), contents(few));
  small = many; // grows to the other's room
  EXPECT_EQ(small.capacity, 2048u);
  EXPECT_EQ(contents(small), contents(many));
  // 1501 events fit the 2048 places, so the next assignment must reuse this array.
  const MidiEvent* heap = small.storage;
  MidiEventList more(many);
  more.addEvent(1500, 0x90, 60, 100);
  small = more;
  EXPECT_EQ(small.storage, heap);
  EXPECT_EQ(contents(small), contents(more));
  small = many;
  MidiEventList& self = small;
  // Assigning a list to itself must not lose its events.
  small = self;
  EXPECT_EQ(small.count, 1500u);

  // copyFrom never allocates: beyond the room, the earliest controllers
  // give way to the notes.
  MidiEventList room; // 1024, inline
  // With status 0x80 the velocity 0 is kept as sent. The two notes bring the list to 1502 events.
  many.addEvent(1400, 0x80, 60, 0);
  many.addEvent(1499, 0x90, 61, 1);
  room.copyFrom(many);
  EXPECT_EQ(room.storage, room.inlineEvents);
  ASSERT_EQ(room.count, 1024u);
  // 1502 events for 1024 places lose 478.
  EXPECT_EQ(room.takeDropped(), 1502u - 1024u);
  std::vector<Ev> expected;
  // The two notes take their places first, which leaves 1022 for controllers. The earliest are
  // kept, at frames 0 to 1021.
  for (uint32_t k = 0; k < 1022; ++k)
    expected.push_back({k, 0xB0, 7, static_cast<int>(k % 128)});
  expected.push_back({1400, 0x80, 60, 0});
  expected.push_back({1499, 0x90, 61, 1});
  EXPECT_EQ(contents(room), expected);
}

TEST(MidiEventList, RandomInsertionsMatchAStableSort) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint32_t> frame(0, 40);
  for (int round = 0; round < 20; ++round) {
    MidiEventList list(2000);
    std::vector<Ev> reference;
    // At most 50 + 19 * 100 = 1950 events, below the room of 2000, so no event is dropped and
    // ranks play no part.
    const int n = 50 + round * 100;
    for (int k = 0; k < n; ++k) {
      // The two data bytes encode the arrival number, so swapped events of equal frame are
      // noticed: k = 300 gives 44 and 2.
      const Ev e{frame(rng), 0xB0, k % 128, k / 128};
      list.addEvent(e.frame, 0xB0, static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2));
      reference.push_back(e);
    }
    std::stable_sort(reference.begin(), reference.end(),
                     [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
    ASSERT_EQ(contents(list), reference) << n;
    // Consuming keeps the tail in order, shifted.
    list.consumeFrames(20);
    // The event at exactly frame 20 stays and moves to frame 0.
    std::vector<Ev> tail;
    for (const Ev& e : reference)
      if (e.frame >= 20)
        tail.push_back({e.frame - 20, e.status, e.data1, e.data2});
    ASSERT_EQ(contents(list), tail) << n;
  }
}

TEST(MidiEventList, SortIsStable) {
  std::mt19937 rng(99);
  for (uint32_t n : {0u, 1u, 2u, 15u, 16u, 17u, 100u, 1000u, 8192u}) {
    for (const char* order : {"random", "in order", "reversed", "one value"}) {
      SCOPED_TRACE(std::to_string(n) + " " + order);
      // The sort is given a scratch array as long as the events themselves.
      std::vector<MidiEvent> events(n), scratch(n);
      for (uint32_t k = 0; k < n; ++k) {
        // The candidates match the four orders by position. Dividing by 3 gives runs of equal
        // frames, without which stability could not be seen in the ordered inputs.
        const uint32_t frames[] = {static_cast<uint32_t>(rng() % 300), k / 3, (n - k) / 3, 5};
        // The value field carries the arrival number k. A float holds these small integers
        // exactly, so comparing with == is sound.
        events[k] = MidiEvent{frames[std::string(order) == "random" ? 0
                                     : std::string(order) == "in order" ? 1
                                     : std::string(order) == "reversed" ? 2 : 3],
                              0xB0, static_cast<uint8_t>(k % 128), static_cast<uint8_t>(k / 128 % 128), 0,
                              static_cast<float>(k)};
      }
      std::vector<MidiEvent> reference = events;
      std::stable_sort(reference.begin(), reference.end(),
                       [](const MidiEvent& a, const MidiEvent& b) { return a.frame < b.frame; });
      midi_events_sort(events.data(), n, scratch.data());
      for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(events[k].frame, reference[k].frame) << k;
        ASSERT_EQ(events[k].value, reference[k].value) << k; // the arrival order
      }
    }
  }
}

// A host's batches: each appended in any order and ordered once after the
// list's earlier events of equal frame; beyond the room, the ranks in turn,
// the list's own earliest, then the batch's first.
TEST(MidiEventList, BatchesInAnyOrder) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    MidiEventList list(3000);
    std::vector<MidiEvent> scratch(list.capacity);
    std::vector<Ev> model; // in order, with the arrival as a tie-break
    uint64_t dropped = 0;
    for (int batch = 0; batch < 3; ++batch) {
      // The first four rounds use batches below 1500, which may or may not fill the list. Later
      // ones reach 3999, so a single batch can exceed the 3000 places.
      const int n = static_cast<int>(rng() % (round < 4 ? 1500 : 4000));
      std::vector<Ev> sent;
      for (int k = 0; k < n; ++k) sent.push_back(randomEvent(rng, 500, k));
      uint32_t incoming[MIDI_KEEP_RANKS] = {}, taken[MIDI_KEEP_RANKS];
      for (const Ev& e : sent) ++incoming[rankOf(e)];
      // Takes the batch's count per rank, removes events of the list where needed and answers how
      // many of each rank may be appended.
      list.makeRoom(incoming, taken);
      // Read after makeRoom, which can shorten the list. From this index on the entries belong to
      // the batch.
      const uint32_t first = list.count;
      uint32_t room[MIDI_KEEP_RANKS] = {taken[0], taken[1], taken[2]};
      // The caller keeps to the shares: the first events of each rank are appended, and the rest
      // are not offered. makeRoom has already counted those as dropped.
      for (const Ev& e : sent)
        if (room[rankOf(e)] > 0) {
          --room[rankOf(e)];
          list.append(e.frame, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                      static_cast<uint8_t>(e.data2));
        }
      // append leaves the batch unordered at the end. This step brings the whole list back into
      // frame order.
      list.sortFrom(first, scratch.data());

      // The model: shares by rank over the room, the list's earliest first.
      size_t have[3] = {}, want[3] = {};
      for (const Ev& e : model) ++have[rankOf(e)];
      for (const Ev& e : sent) ++want[rankOf(e)];
      size_t left = list.capacity, own[3], fresh[3];
      // Example: the list has 500, 1000, 1200 events by rank and the batch 300, 800, 900. Rank 0
      // keeps 800 and rank 1 keeps 1800, which leaves 400 places for rank 2. The list's own events
      // fill these, so the batch gets none there and 1700 are dropped.
      for (int r = 0; r < 3; ++r) {
        const size_t keep = std::min(have[r] + want[r], left);
        left -= keep;
        own[r] = std::min(have[r], keep);
        fresh[r] = keep - own[r];
        dropped += have[r] + want[r] - keep;
        EXPECT_EQ(taken[r], fresh[r]);
      }
      std::vector<Ev> next;
      for (const Ev& e : model)
        if (own[rankOf(e)] > 0) {
          --own[rankOf(e)];
          next.push_back(e);
        }
      std::vector<Ev> added;
      // The batch's share is chosen in sending order, before sorting, so an early frame gives no
      // advantage.
      for (const Ev& e : sent)
        if (fresh[rankOf(e)] > 0) {
          --fresh[rankOf(e)];
          added.push_back(stored(e));
        }
      std::stable_sort(added.begin(), added.end(), [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
      model.clear();
      // On equal frames std::merge takes from the first range, which puts the list's own events
      // ahead of the batch.
      std::merge(next.begin(), next.end(), added.begin(), added.end(), std::back_inserter(model),
                 [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
      ASSERT_EQ(contents(list), model) << "batch " << batch;
    }
    EXPECT_EQ(list.takeDropped(), dropped);
    list.clampFrames(100);
    // Limiting frames to 100 cannot reverse two events, so the model needs no new sort.
    for (Ev& e : model) e.frame = std::min(e.frame, 100u);
    EXPECT_EQ(contents(list), model);
  }
}

// Events of another list merged in one pass after the list's own of equal
// frame, at most at a last frame; beyond the room, by rank.
TEST(MidiEventList, MergeSorted) {
  MidiEventList list(1024);
  list.addEvent(0, 0xB0, 1, 0);
  list.addEvent(5, 0xB0, 2, 0);
  list.addEvent(9, 0xB0, 3, 0);
  MidiEventList other;
  other.addEvent(0, 0x90, 60, 100);
  other.addEvent(5, 0x90, 60, 0);
  other.addEvent(7, 0xB0, 4, 0);
  other.addEvent(30, 0xB0, 5, 0);
  // The event at frame 30 is limited to 8 and so lands before the list's own event at 9.
  list.mergeSorted(other.storage, other.count, 8);
  EXPECT_EQ(contents(list), (std::vector<Ev>{{0, 0xB0, 1, 0}, {0, 0x90, 60, 100}, {5, 0xB0, 2, 0},
                                             {5, 0x80, 60, 64}, {7, 0xB0, 4, 0}, {8, 0xB0, 5, 0},
                                             {9, 0xB0, 3, 0}}));
  // With a limit of 0 all four events move to frame 0. They follow the two already there and keep
  // their order, so the last of them is at index 5.
  list.mergeSorted(other.storage, other.count, 0);
  EXPECT_EQ(contents(list).size(), 11u);
  EXPECT_EQ(contents(list)[1], (Ev{0, 0x90, 60, 100}));
  EXPECT_EQ(contents(list)[2], (Ev{0, 0x90, 60, 100}));
  EXPECT_EQ(contents(list)[5], (Ev{0, 0xB0, 5, 0}));
  EXPECT_EQ(list.dropped, 0u);

  // Full of controllers: the notes push the latest ones out.
  MidiEventList full(1024);
  for (uint32_t k = 0; k < 1024; ++k) full.addEvent(k, 0xB0, 7, k % 128);
  full.mergeSorted(other.storage, other.count);
  ASSERT_EQ(full.count, 1024u);
  // The two notes replace the controllers at frames 1022 and 1023, and the other list's two
  // controllers find no room, as the list's own of the same rank go first.
  EXPECT_EQ(full.takeDropped(), 4u);
  EXPECT_EQ(contents(full)[0], (Ev{0, 0xB0, 7, 0}));
  EXPECT_EQ(contents(full)[1], (Ev{0, 0x90, 60, 100}));
  // Six controllers at frames 0 to 5 and the note-on come before it, which makes 7.
  EXPECT_EQ(contents(full)[7], (Ev{5, 0x80, 60, 64}));
  EXPECT_EQ(contents(full)[1023], (Ev{1021, 0xB0, 7, 1021 % 128}));
}

TEST(MidiEvent, KindAndChannel) {
  // A status from 0x80 to 0xEF is kind 0, with the channel in its low nibble. For 0xF0 the data1
  // decides: from 0x80 up it is kind 3 and its low nibble gives the channel, below that kind 4. A
  // channel of -1 means none. With a status below 0x80 data1 is not consulted, so 0x7F with 0x95
  // is kind 5.
  const struct {
    int status, data1;
    int kind, channel;
  } cases[] = {
      {0x80, 60, 0, 0},   {0x93, 60, 0, 3},   {0xB5, 7, 0, 5},    {0xEF, 0, 0, 15},
      {0xF1, 0, 1, -1},   {0xF2, 0, 1, -1},   {0xF3, 0, 1, -1},   {0xF6, 0, 1, -1},
      {0xF8, 0, 2, -1},   {0xFC, 0, 2, -1},   {0xFE, 0, 2, -1},   {0xFF, 0, 2, -1},
      {0xF0, 0x91, 3, 1}, {0xF0, 0x80, 3, 0}, {0xF0, 0x10, 4, -1}, {0xF0, 0x7F, 4, -1},
      {0xFD, 0, 5, -1},   {0xF4, 0, 5, -1},   {0xF5, 0, 5, -1},   {0xF7, 0, 5, -1},
      {0x00, 0, 5, -1},   {0x7F, 0x95, 5, -1},
  };
  for (const auto& c : cases) {
    MidiEvent e{};
    e.status = static_cast<uint8_t>(c.status);
    e.data1 = static_cast<uint8_t>(c.data1);
    EXPECT_EQ(e.kind(), c.kind) << std::hex << c.status << " " << c.data1;
    EXPECT_EQ(e.channel(), c.channel) << std::hex << c.status << " " << c.data1;
  }
}

} // namespace
