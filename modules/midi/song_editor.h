// The song editor every song-holding sequencer carries, written once over the
// type's engine class (SequencerEngine with its songs set): the song view
// refresh, the messages that edit the song current_song (scrolling, rows,
// insert and delete, start row, mode) and the values the editor reads.
//
// The editor shows nine rows from top_row; a row id addresses row
// top_row + (id mod 16). Every index stays inside the records: top_row is
// held within 0..990, a row id past row 999 is ignored, an insert never
// raises last_row past 999, and a value that is not a number or does not fit
// an int changes nothing.
#pragma once

#include <climits>

#include "modules/midi/sequencer_engine.h"
#include "modules/midi/sequencer_module.h"
#include "modules/midi/sequencer_state.h"

enum {
  SEQ_ID_MODE = 11,
  SEQ_ID_START_ROW = 15,
  SEQ_ID_SONG_POSITION = 1000, // 1000..1005: position, its pattern, counters
  SEQ_ID_SCROLL_UP = 1006,
  SEQ_ID_SCROLL_DOWN = 1007,
  SEQ_ID_INSERT_ROW = 1008,
  SEQ_ID_DELETE_ROW = 1009,
  SEQ_ID_SCROLL = 1010,
  SEQ_ID_ROW_NUMBER = 304,
  SEQ_ID_ROW_PATTERN = 320,
  SEQ_ID_ROW_MARK = 336,
  SEQ_ID_ROW_LOOP_COUNT = 352,
  SEQ_ID_ROW_UNUSED1 = 368,
  SEQ_ID_ROW_REPEATS = 384,
  SEQ_ID_ROW_UNUSED2 = 400,
  SEQ_ID_ROW_PLAY_MODE = 416,
  SEQ_SONG_VIEW_ROWS = 9
};

// Song view refresh: 1000..1005, then the nine visible rows of each column.
template <class Type> void seq_post_song_view(Type& k) {
  for (int id = SEQ_ID_SONG_POSITION; id <= SEQ_ID_SONG_POSITION + 5; ++id)
    k.post_value(id);
  for (int base = SEQ_ID_ROW_NUMBER; base <= SEQ_ID_ROW_PLAY_MODE; base += 16)
    for (int r = 0; r < SEQ_SONG_VIEW_ROWS; ++r)
      k.post_value(base + r);
}

// The row a row id addresses in song s; null past row 999.
inline t_seq_row* seq_song_row(t_seq_song& s, int id, int* index) {
  const int r = s.top_row + id % 16;
  if (r < 0 || r >= SEQ_ROWS)
    return nullptr;
  *index = r;
  return &s.rows[r];
}

inline void seq_song_mark_in_use(t_seq_song& s, int row) {
  if (row > s.last_row)
    s.last_row = row;
}

// The editor's messages (ids 11, 15, 1006..1010, 320..431 but 368 and 400):
// 0 when the id is one of them, 1 otherwise.
template <class Type> int seq_song_set(Type& k, const t_message* message) {
  const int id = message->id;
  const t_seq_value value(message);
  const bool button = value.has && value.v == 1.0f;
  t_seq_song& s = k.songs[k.f.current_song];
  auto scrolled = [&](int top) {
    s.top_row = top < 0 ? 0 : (top > SEQ_TOP_ROW_MAX ? SEQ_TOP_ROW_MAX : top);
  };
  switch (id) {
  case SEQ_ID_MODE:
    if (value.is_int)
      k.f.mode = value.n;
    return 0;
  case SEQ_ID_START_ROW:
    if (value.has && value.v > 0.0f) {
      s.start_row = s.position = s.top_row;
      seq_post_song_view(k);
    }
    return 0;
  case SEQ_ID_SCROLL_UP:
  case SEQ_ID_SCROLL_DOWN:
    if (button) {
      scrolled(s.top_row + (id == SEQ_ID_SCROLL_UP ? -1 : 1));
      k.post_int(SEQ_ID_SCROLL, s.top_row);
      seq_post_song_view(k);
    }
    return 0;
  case SEQ_ID_INSERT_ROW:
    if (button) {
      for (int r = SEQ_ROWS - 1; r > s.top_row; --r)
        s.rows[r] = s.rows[r - 1];
      s.rows[s.top_row] = t_seq_row{};
      if (s.last_row < SEQ_ROWS - 1)
        s.last_row += 1;
      seq_post_song_view(k);
    }
    return 0;
  case SEQ_ID_DELETE_ROW:
    if (button) {
      for (int r = s.top_row; r < SEQ_ROWS - 1; ++r)
        s.rows[r] = s.rows[r + 1];
      s.rows[SEQ_ROWS - 1] = t_seq_row{};
      seq_post_song_view(k);
    }
    return 0;
  case SEQ_ID_SCROLL:
    if (value.is_int) {
      scrolled(value.n);
      seq_post_song_view(k);
    }
    return 0;
  default:
    break;
  }
  if (id < SEQ_ID_ROW_PATTERN || id >= SEQ_ID_ROW_PLAY_MODE + 16 || id / 16 == SEQ_ID_ROW_UNUSED1 / 16 ||
      id / 16 == SEQ_ID_ROW_UNUSED2 / 16)
    return 1;
  int index = 0;
  t_seq_row* row = seq_song_row(s, id, &index);
  if (!row || !value.is_int)
    return 0;
  const int n = value.n;
  const int notice = SEQ_ID_ROW_LOOP_COUNT + id % 16;
  switch (id & ~15) {
  case SEQ_ID_ROW_PATTERN:
    if (n >= 0 && n <= SEQ_PATTERNS) {
      row->pattern = n;
      seq_song_mark_in_use(s, index);
    }
    break;
  case SEQ_ID_ROW_MARK:
    row->mark = n;
    if (n == 1) {
      row->loop_count = 1;
      k.post_int(notice, 1);
      seq_song_mark_in_use(s, index);
    } else {
      row->loop_count = 0;
      k.post_int(notice, 0);
    }
    break;
  case SEQ_ID_ROW_LOOP_COUNT:
    if (row->mark == 1) {
      if (value.v < 1.0f) {
        row->loop_count = 1;
        k.post_int(notice, 1);
      } else {
        row->loop_count = n;
      }
    } else {
      k.post_int(notice, 0);
    }
    break;
  case SEQ_ID_ROW_REPEATS:
    if (n < INT_MAX) {
      row->repeats = n + 1;
      seq_song_mark_in_use(s, index);
    }
    break;
  case SEQ_ID_ROW_PLAY_MODE:
    row->row_play_mode = n;
    seq_song_mark_in_use(s, index);
    break;
  }
  return 0;
}

// The editor's values (ids 11, 1000..1005 and the row columns but 368 and
// 400): true with *value set, false for other ids.
template <class Type> bool seq_song_get(const Type& k, int id, int* value) {
  const t_seq_song& s = k.songs[k.f.current_song];
  auto less_one = [](int v) { return v > INT_MIN ? v - 1 : v; };
  switch (id) {
  case SEQ_ID_MODE:
    *value = k.f.mode;
    return true;
  case SEQ_ID_SONG_POSITION:
    *value = s.position;
    return true;
  case SEQ_ID_SONG_POSITION + 1:
    *value = s.position >= 0 && s.position < SEQ_ROWS ? s.rows[s.position].pattern : 0;
    return true;
  case SEQ_ID_SONG_POSITION + 2:
    *value = less_one(s.repeat_counter);
    return true;
  case SEQ_ID_SONG_POSITION + 3:
    *value = less_one(s.repeat_target);
    return true;
  case SEQ_ID_SONG_POSITION + 4:
    *value = less_one(s.loop_counter);
    return true;
  case SEQ_ID_SONG_POSITION + 5:
    *value = less_one(s.loop_target);
    return true;
  default:
    break;
  }
  if (id < SEQ_ID_ROW_NUMBER || id >= SEQ_ID_ROW_PLAY_MODE + 16 || id / 16 == SEQ_ID_ROW_UNUSED1 / 16 ||
      id / 16 == SEQ_ID_ROW_UNUSED2 / 16)
    return false;
  const int r = s.top_row + id % 16;
  if ((id & ~15) == SEQ_ID_ROW_NUMBER) {
    *value = r;
    return true;
  }
  const t_seq_row kEmpty{};
  const t_seq_row& row = r >= 0 && r < SEQ_ROWS ? s.rows[r] : kEmpty;
  switch (id & ~15) {
  case SEQ_ID_ROW_PATTERN:
    *value = row.pattern;
    break;
  case SEQ_ID_ROW_MARK:
    *value = row.mark;
    break;
  case SEQ_ID_ROW_LOOP_COUNT:
    *value = row.loop_count;
    break;
  case SEQ_ID_ROW_REPEATS:
    *value = less_one(row.repeats);
    break;
  default:
    *value = row.row_play_mode;
    break;
  }
  return true;
}

// Table codes of a song-holding record: 10001 exchanges the song
// current_song (an import posts the song view), anything else goes to the
// pattern exchange.
template <class Record> int seq_song_type_table_get(t_module* m, std::ostream& out, const char* separator, int code) {
  if (code != SEQ_TABLE_SONG)
    return seq_pattern_type_table_get<Record>(m, out, separator, code);
  auto& k = seq_of<Record>(m);
  seq_song_export(out, separator, k.songs[k.f.current_song]);
  return 0;
}

template <class Record> int seq_song_type_table_set(t_module* m, std::istream& in, int code) {
  if (code != SEQ_TABLE_SONG)
    return seq_pattern_type_table_set<Record>(m, in, code);
  auto& k = seq_of<Record>(m);
  seq_song_import(in, k.songs, k.f.current_song);
  seq_post_song_view(k);
  return 0;
}
