#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "modular/midi_event_list.h"

namespace {

struct Ev {
  uint32_t frame;
  int status, data1, data2;
  bool operator==(const Ev& o) const {
    return frame == o.frame && status == o.status && data1 == o.data1 && data2 == o.data2;
  }
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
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
  l.addEvent(1, 0xB0, 'A', 0);
  l.addEvent(2, 0xB0, 'B', 0);
  l.addEvent(3, 0xB0, 'C', 0);
}

TEST(MidiEventList, Cases) {
  struct Case {
    const char* name;
    std::function<bool(MidiEventList&)> act; // answers the call's result, if any
    std::vector<Ev> expected;
    bool result;
  };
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
         l.addEvent(10, 0xB0, 4, 0);
         return true;
       },
       {{0, 0xB0, 1, 0}, {10, 0xB0, 2, 0}, {10, 0xB0, 4, 0}, {20, 0xB0, 3, 0}},
       true},
      {"only 0x90 with velocity 0 becomes a note-off",
       [](MidiEventList& l) {
         l.addEvent(0, 0x90, 60, 0);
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
  const MidiEvent& stored = list.eventAt(0);
  EXPECT_EQ(stored.extra, 3);
  EXPECT_EQ(stored.value, 0.25f);
  EXPECT_EQ(stored.data1, 0x91);
  list.addEvent(1, 0x90, 60, 0, 7, 1.5f);
  EXPECT_EQ(list.eventAt(0).extra, 7);
  EXPECT_EQ(list.eventAt(0).value, 1.5f);
  EXPECT_EQ(list.eventAt(0).data2, 64);
}

TEST(MidiEventList, EventPastTheEndIsAllZero) {
  MidiEventList list;
  abc(list);
  const MidiEvent zero{};
  MidiEvent& past = list.eventAt(list.count);
  EXPECT_EQ(std::memcmp(&past, &zero, sizeof zero), 0);
  past.frame = 99; // a careless caller writes into it
  past.status = 0x90;
  const MidiEvent& again = list.eventAt(3);
  EXPECT_EQ(std::memcmp(&again, &zero, sizeof zero), 0);
  EXPECT_EQ(list.eventAtConst(1000).status, 0);
  const MidiEventList& view = list;
  EXPECT_EQ(view.eventAt(5).frame, 0u);
  EXPECT_EQ(view.eventAt(2).data1, 'C');
}

TEST(MidiEventList, GrowsOntoTheHeapBeyond1024) {
  MidiEventList list;
  EXPECT_EQ(list.storage, list.inlineEvents);
  EXPECT_EQ(list.capacity, 1024u);
  for (uint32_t k = 0; k < 1024; ++k)
    list.addEvent(k / 3, 0xB0, k % 128, k / 128);
  EXPECT_EQ(list.storage, list.inlineEvents);
  const std::vector<Ev> before = contents(list);
  list.addEvent(5000, 0x80, 1, 2);
  EXPECT_NE(list.storage, list.inlineEvents);
  EXPECT_EQ(list.capacity, 2048u);
  ASSERT_EQ(list.count, 1025u);
  std::vector<Ev> expected = before;
  expected.push_back({5000, 0x80, 1, 2});
  EXPECT_EQ(contents(list), expected);
  for (uint32_t k = 1025; k <= 2048; ++k)
    list.addEvent(6000, 0xB0, 0, 0);
  EXPECT_EQ(list.capacity, 4096u);
  EXPECT_EQ(list.count, 2049u);
}

TEST(MidiEventList, InitAndCopies) {
  MidiEventList big(3000);
  EXPECT_NE(big.storage, big.inlineEvents);
  EXPECT_EQ(big.capacity, 3000u);
  EXPECT_EQ(big.count, 0u);
  big.init(100);
  EXPECT_EQ(big.storage, big.inlineEvents);
  EXPECT_EQ(big.capacity, 1024u);

  MidiEventList many;
  for (uint32_t k = 0; k < 1500; ++k)
    many.addEvent(k, 0xB0, k % 128, 0);
  MidiEventList copy(many);
  EXPECT_NE(copy.storage, many.storage);
  EXPECT_EQ(copy.capacity, 2048u);
  EXPECT_EQ(contents(copy), contents(many));

  MidiEventList few;
  abc(few);
  MidiEventList small(few);
  EXPECT_EQ(small.storage, small.inlineEvents);
  EXPECT_EQ(contents(small), contents(few));

  copy = few; // from the heap back to the inline storage
  EXPECT_EQ(copy.storage, copy.inlineEvents);
  EXPECT_EQ(copy.capacity, 1024u);
  EXPECT_EQ(contents(copy), contents(few));
  small = many;
  EXPECT_EQ(contents(small), contents(many));
  // Copying a large list again keeps the heap storage it already has.
  const MidiEvent* heap = small.storage;
  MidiEventList more(many);
  more.addEvent(1500, 0x90, 60, 100);
  small = more;
  EXPECT_EQ(small.storage, heap);
  EXPECT_EQ(contents(small), contents(more));
  small = many;
  MidiEventList& self = small;
  small = self;
  EXPECT_EQ(small.count, 1500u);
}

TEST(MidiEventList, RandomInsertionsMatchAStableSort) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint32_t> frame(0, 40);
  for (int round = 0; round < 20; ++round) {
    MidiEventList list;
    std::vector<Ev> reference;
    const int n = 50 + round * 100;
    for (int k = 0; k < n; ++k) {
      const Ev e{frame(rng), 0xB0, k % 128, k / 128};
      list.addEvent(e.frame, 0xB0, static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.data2));
      reference.push_back(e);
    }
    std::stable_sort(reference.begin(), reference.end(),
                     [](const Ev& a, const Ev& b) { return a.frame < b.frame; });
    ASSERT_EQ(contents(list), reference) << n;
    // Consuming keeps the tail in order, shifted.
    list.consumeFrames(20);
    std::vector<Ev> tail;
    for (const Ev& e : reference)
      if (e.frame >= 20)
        tail.push_back({e.frame - 20, e.status, e.data1, e.data2});
    ASSERT_EQ(contents(list), tail) << n;
  }
}

TEST(MidiEvent, KindAndChannel) {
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
