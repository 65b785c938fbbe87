// Note lengths of the tempo-synced modules, in quarter notes (beats).
//
// sync_division_table: 25 entries reached by a sync index 0..24, where 0
// means "no sync" (it holds 4, a whole note, for a user that reads it
// anyway); entries 1..24 run from the longest to the shortest length in
// groups of dotted, straight and triplet of one base note value. Entry 24,
// labelled "1/8t", holds 1/6: saved states select it by index, so it stays.
//
// sync_beat_table: 24 entries reached from a controller position 0..127
// (sync_division_index); eight groups of triplet, straight and dotted, the
// base value doubling from group to group (1/8 .. 16 beats), so the table is
// not sorted as a whole. Entries 0 and 3 are the floats just below 1/12 and
// 1/6.
//
// Both tables are constant data; nothing checks an index against them: every
// user keeps its index within 0..24 or 0..23.
#pragma once

constexpr int kSyncDivisionCount = 25;
constexpr int kSyncBeatCount = 24;

// The first entry of sync_division_table.
const float* get_sync_division_table();
// Its entry count, 25, as a floating-point value.
float sync_division_count();

// The first entry of sync_beat_table.
const float* get_sync_beat_table();

// The sync_beat_table index 0..23 of controller position x: x times the float
// nearest 24/127, rounded to single precision and truncated, held within
// 0..23 (not-a-number gives 0).
int sync_division_index(float x);

// The controller position in the middle of the band of positions that
// sync_division_index maps to i: (127 i + 63.5) / 24, in double precision.
double sync_division_to_controller(int i);

// The sync_beat_table index 0..23 of the entry nearest to length x (a tie
// keeps the lower index; not-a-number gives 0).
int sync_division_nearest(float x);
