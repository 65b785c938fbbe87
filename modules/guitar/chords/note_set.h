// The keys a player holds, folded into one octave above the lowest key and
// summed up in the same 11-bit interval pattern under which the chord-shape
// libraries index their chords, so recognising a chord costs one table read.
//
// Everything here works in place on the fixed array, allocates nothing and
// runs on the audio thread.
#pragma once

#include <cstdint>
#include <vector>

struct NoteSet {
  uint8_t notes[12] = {};      // ascending; entry 0 is the bass
  int count = 0;               // 0..12
  uint8_t averageVelocity = 0; // mean velocity of the keys it was built from
  int pattern = 0;             // bit d-1 for every note d = 1..11 semitones above the bass
};

// Rebuilds the set from the keys that are down (velocity not 0).
void note_set_from_held(NoteSet& set, const uint8_t held[128]);
// Rebuilds the set from the pitch classes of `source` on the bass note `bass`.
void note_set_reroot(NoteSet& set, const NoteSet& source, uint8_t bass);
// Thins a set of more than four notes towards a four-note chord; answers the
// new count. Pattern and velocity are left as they were.
int note_set_thin(NoteSet& set);
// Removes one note (ignored outside 0..count-1); the pattern is not updated.
void note_set_remove_at(NoteSet& set, int index);
void note_set_update_pattern(NoteSet& set);
// How well an interval list covers the set: 1 for exactly its intervals,
// above 1 when the list repeats one, 0 when it misses or adds one.
double note_set_match_score(const NoteSet& set, const std::vector<int>& intervals);
