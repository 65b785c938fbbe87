/*
 * Folds held keys into sorted notes within an octave above the bass, then edits, thins and scores
 * that set. note_set_from_held and note_set_reroot leave a pattern that fits the notes; after
 * note_set_thin or note_set_remove_at the caller has to run note_set_update_pattern before using
 * the pattern again.
 */
#include "modules/guitar/chords/note_set.h"

namespace {

// A set handed in from outside may carry any count; never index past the array.
int clamped_count(const NoteSet& set) { return set.count < 0 ? 0 : set.count > 12 ? 12 : set.count; }

} // namespace

void note_set_update_pattern(NoteSet& set) {
  set.pattern = 0;
  const int n = clamped_count(set);
  for (int k = 1; k < n; ++k) {
    const int d = set.notes[k] - set.notes[0];
    if (d >= 1 && d <= 11) set.pattern |= 1 << (d - 1);
  }
}

void note_set_from_held(NoteSet& set, const uint8_t held[128]) {
  set.count = 0;
  set.pattern = 0;
  int sum = 0, keys = 0;
  for (int n = 0; n < 128; ++n) {
    if (held[n] == 0) continue;
    sum += held[n];
    ++keys;
    if (set.count == 0) {
      set.notes[0] = static_cast<uint8_t>(n);
      set.count = 1;
      continue;
    }
    const int bass = set.notes[0];
    // Keys are scanned upwards, so n is never below the bass and the remainder is 0 to 11; at most
    // twelve distinct notes arise, which the array holds. With keys 48, 55 and 64, the last folds
    // to 48 + 16 % 12 = 52 and goes in before 55.
    const int folded = bass + (n - bass) % 12;
    int at = set.count;
    bool present = false;
    for (int k = 0; k < set.count; ++k) {
      if (set.notes[k] == folded) {
        present = true;
        break;
      }
      if (set.notes[k] > folded && at == set.count) at = k;
    }
    if (present) continue; // an octave doubling counts for the velocity only
    for (int k = set.count; k > at; --k) set.notes[k] = set.notes[k - 1];
    set.notes[at] = static_cast<uint8_t>(folded);
    ++set.count;
  }
  if (keys == 0) {
    set.averageVelocity = 0;
    return;
  }
  set.averageVelocity = static_cast<uint8_t>(sum / keys);
  note_set_update_pattern(set);
}

// The set 60, 64, 67 on bass 40 becomes 40, 43, 48: pitch class 0 falls on 36, below the bass, and
// moves up an octave, 4 is the bass itself, and 7 lands on 43.
void note_set_reroot(NoteSet& set, const NoteSet& source, uint8_t bass) {
  // Work on a copy: the source may be this very set.
  const NoteSet from = source;
  const int fromCount = clamped_count(from);
  set.notes[0] = bass;
  set.count = 1;
  if (fromCount == 0) {
    set.averageVelocity = from.averageVelocity;
    set.pattern = 0;
    return;
  }
  const int p = bass % 12;
  const int octave = bass - p;
  for (int i = 0; i < fromCount; ++i) {
    const int pc = from.notes[i] % 12;
    if (pc != p) {
      int v = octave + pc;
      if (v < bass) v += 12;
      // Insertion sort from the end; entry 0 never moves.
      int k = set.count;
      while (k > 1 && set.notes[k - 1] > v) {
        set.notes[k] = set.notes[k - 1];
        --k;
      }
      set.notes[k] = static_cast<uint8_t>(v);
      ++set.count;
    }
    // A source may repeat a pitch class, which is not merged here; this stop keeps the next write
    // inside the array.
    if (set.count >= 12) break;
  }
  set.averageVelocity = from.averageVelocity;
  note_set_update_pattern(set);
}

void note_set_remove_at(NoteSet& set, int index) {
  const int n = clamped_count(set);
  if (index < 0 || index >= n) return;
  for (int k = index; k + 1 < n; ++k) set.notes[k] = set.notes[k + 1];
  set.count = n - 1;
}

int note_set_thin(NoteSet& set) {
  set.count = clamped_count(set);
  if (set.count <= 4) return set.count;
  const int bass = set.notes[0];

  // The fifth adds least to a chord's colour: it goes first.
  for (int k = 1; k < set.count; ++k)
    if (set.notes[k] - bass == 7) {
      note_set_remove_at(set, k);
      break;
    }
  if (set.count == 4) return 4;

  // Semitone clashes: keep the tone that defines the chord's quality.
  for (int j = 1; j < set.count;) {
    if (set.notes[j] - set.notes[j - 1] != 1) {
      ++j;
      continue;
    }
    // A tone at 4 or 10 stays and its lower neighbour goes; a tone at 3 gives way only when 4
    // follows directly. The bass cannot fall, because a clash with it has d = 1 and removes the
    // upper note. j stays put after a removal, so the new neighbours are checked too.
    const int d = set.notes[j] - bass;
    if (d == 4 || d == 10)
      note_set_remove_at(set, j - 1);
    else if (d == 3)
      note_set_remove_at(set, j + 1 < set.count && set.notes[j + 1] - set.notes[j] == 1 ? j : j - 1);
    else
      note_set_remove_at(set, j);
    if (set.count == 4) return 4;
  }

  // Whole-tone neighbours: the upper one goes.
  for (int k = 1; k < set.count && set.count > 4;) {
    // Neighbours are at least two apart by now, and at least three once the loop has passed them;
    // an octave then has room for four notes at most (0, 3, 6, 9).
    if (set.notes[k] - set.notes[k - 1] == 2)
      note_set_remove_at(set, k);
    else
      ++k;
  }
  return set.count;
}

double note_set_match_score(const NoteSet& set, const std::vector<int>& intervals) {
  const int n = clamped_count(set);
  if (n <= 1 || intervals.empty() || static_cast<int>(intervals.size()) < n - 1) return 0.0;
  for (int v : intervals) {
    bool found = false;
    for (int k = 1; k < n && !found; ++k) found = set.notes[k] - set.notes[0] == v;
    if (!found) return 0.0;
  }
  // For 60, 62, 64, 67, 70 the list {2, 2, 4, 7, 10} scores 5 / 4 = 1.25.
  return static_cast<double>(intervals.size()) / (n - 1);
}
