#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "modules/guitar/chords/note_set.h"

namespace {

// A set written as distances above a bass of 48.
NoteSet set_of(std::initializer_list<int> distances, int bass = 48) {
  NoteSet s;
  for (int d : distances) s.notes[s.count++] = static_cast<uint8_t>(bass + d);
  note_set_update_pattern(s);
  return s;
}

std::vector<int> distances(const NoteSet& s) {
  std::vector<int> out;
  for (int k = 0; k < s.count; ++k) out.push_back(s.notes[k] - s.notes[0]);
  return out;
}

std::vector<int> notes(const NoteSet& s) { return std::vector<int>(s.notes, s.notes + s.count); }

NoteSet held(std::initializer_list<std::pair<int, int>> keys) {
  uint8_t velocities[128] = {};
  for (const auto& k : keys) velocities[k.first] = static_cast<uint8_t>(k.second);
  NoteSet s;
  s.count = 7; // stale content must not survive
  s.pattern = 99;
  note_set_from_held(s, velocities);
  return s;
}

TEST(NoteSetThin, ReducesClustersToFourNotes) {
  struct {
    std::vector<int> in, out;
  } cases[] = {
      {{0, 2, 4, 7, 11}, {0, 2, 4, 11}},
      {{0, 2, 4, 5, 7, 9, 10}, {0, 2, 4, 10}},
      {{0, 1, 3, 4, 7, 10}, {0, 3, 4, 10}},
      {{0, 3, 4, 7, 10}, {0, 3, 4, 10}},
      {{0, 4, 7, 9, 10}, {0, 4, 9, 10}},
      {{0, 2, 3, 4, 9}, {0, 2, 4, 9}},
      {{0, 2, 3, 7, 10}, {0, 2, 3, 10}},
      {{0, 2, 5, 7, 9}, {0, 2, 5, 9}},
      {{0, 2, 4, 6, 8, 10}, {0, 4, 8, 10}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 4, 8, 10}},
      {{0, 4, 7, 10}, {0, 4, 7, 10}}, // four or fewer: untouched
      {{0, 1, 2}, {0, 1, 2}},
      {{0, 3, 6, 9, 12}, {0, 3, 6, 9, 12}}, // nothing to take: stays above four
  };
  for (const auto& k : cases) {
    NoteSet s;
    for (int d : k.in) s.notes[s.count++] = static_cast<uint8_t>(48 + d);
    s.pattern = 1234;
    s.averageVelocity = 77;
    EXPECT_EQ(note_set_thin(s), static_cast<int>(k.out.size()));
    EXPECT_EQ(distances(s), k.out);
    EXPECT_EQ(s.pattern, 1234); // left for the caller
    EXPECT_EQ(s.averageVelocity, 77);
  }
}

TEST(NoteSetFromHeld, FoldsKeysAboveTheLowest) {
  NoteSet s = held({{48, 90}, {52, 80}, {55, 70}, {60, 60}, {64, 75}});
  EXPECT_EQ(notes(s), (std::vector<int>{48, 52, 55}));
  EXPECT_EQ(s.pattern, 72);
  EXPECT_EQ(s.averageVelocity, (90 + 80 + 70 + 60 + 75) / 5); // every key counts

  s = held({{40, 100}, {64, 51}}); // two octaves of E
  EXPECT_EQ(notes(s), (std::vector<int>{40}));
  EXPECT_EQ(s.averageVelocity, 75);
  EXPECT_EQ(s.pattern, 0);

  s = held({{0, 1}, {127, 127}, {61, 10}}); // extremes: 127 and 61 fold onto 7 and 1
  EXPECT_EQ(notes(s), (std::vector<int>{0, 1, 7}));
  EXPECT_EQ(s.pattern, 1 | 64);

  s = held({});
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.averageVelocity, 0);
  EXPECT_EQ(s.pattern, 0);
}

TEST(NoteSetReroot, RebuildsOnAnotherBass) {
  NoteSet r;
  note_set_reroot(r, set_of({0, 4, 7}), 43);
  EXPECT_EQ(notes(r), (std::vector<int>{43, 48, 52}));
  EXPECT_EQ(r.pattern, 272);

  NoteSet src = set_of({0, 4, 7});
  src.averageVelocity = 64;
  note_set_reroot(r, src, 50); // D is not in the set: it is added
  EXPECT_EQ(distances(r), (std::vector<int>{0, 2, 5, 10}));
  EXPECT_EQ(r.averageVelocity, 64);

  note_set_reroot(src, src, 55); // in place, on the set's own G
  EXPECT_EQ(notes(src), (std::vector<int>{55, 60, 64}));

  NoteSet all = set_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  note_set_reroot(r, all, 61);
  EXPECT_EQ(r.count, 12);
  EXPECT_EQ(r.pattern, 2047);

  NoteSet empty;
  empty.averageVelocity = 9;
  note_set_reroot(r, empty, 40);
  EXPECT_EQ(notes(r), (std::vector<int>{40}));
  EXPECT_EQ(r.pattern, 0);
  EXPECT_EQ(r.averageVelocity, 9);
}

TEST(NoteSetScore, MatchScores) {
  const NoteSet s = set_of({0, 4, 7});
  EXPECT_DOUBLE_EQ(note_set_match_score(s, {4, 7}), 1.0);
  EXPECT_DOUBLE_EQ(note_set_match_score(s, {4, 7, 7}), 1.5);
  EXPECT_DOUBLE_EQ(note_set_match_score(s, {4}), 0.0);
  EXPECT_DOUBLE_EQ(note_set_match_score(s, {4, 7, 10}), 0.0);
  EXPECT_DOUBLE_EQ(note_set_match_score(s, {}), 0.0);
  EXPECT_DOUBLE_EQ(note_set_match_score(set_of({0}), {4}), 0.0);
}

TEST(NoteSetEdit, RemoveAtAndPattern) {
  NoteSet s = set_of({0, 4, 7, 12});
  EXPECT_EQ(s.pattern, 72); // an octave sets no bit
  note_set_remove_at(s, 1);
  EXPECT_EQ(distances(s), (std::vector<int>{0, 7, 12}));
  EXPECT_EQ(s.pattern, 72); // not updated by the removal
  note_set_remove_at(s, 3);
  note_set_remove_at(s, -1);
  EXPECT_EQ(s.count, 3);
  note_set_update_pattern(s);
  EXPECT_EQ(s.pattern, 64);
  // A count beyond the array is never followed.
  s.count = 40;
  note_set_update_pattern(s);
  EXPECT_LE(note_set_thin(s), 12);
  EXPECT_LE(s.count, 12);
}

} // namespace
