// The step sequencers' pattern and song texts. The input's first byte
// chooses the reader:
//   0-3  a pattern line of the note, CV, double-gate or single-gate kind
//   4    the song keys of a keyed state ("current_song", "mode", "songs"):
//        the key and its value on the first line, the song lines after it
//   5    the song exchange (table code 10001)
//   6    a sequencer module of the next byte's choice: the rest goes to its
//        pattern or song exchange (the byte after chooses), then it runs
//        and saves
// Whatever the text, the records keep their indexes in range, and what a
// reader took is written back the same after a second reading.
#include <memory>
#include <sstream>

#include "modular/state_text.h"
#include "modules/midi/sequencer_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <class Pattern> void checkPattern(const Pattern& p) {
  if (p.last_step < 0 || p.last_step >= SEQ_STEPS || p.requested_last_step < 0 ||
      p.requested_last_step >= SEQ_STEPS || p.random_last_step < 0 || p.random_last_step >= SEQ_STEPS)
    fuzz::fail("a pattern's last steps are out of range");
}

template <class Pattern> void patternRoundTrip(const std::string& text) {
  Pattern first;
  seq_pattern_default(&first);
  std::istringstream in(text);
  seq_pattern_read(in, &first);
  checkPattern(first);
  std::ostringstream written;
  seq_pattern_write(written, first);
  Pattern second;
  seq_pattern_default(&second);
  std::istringstream again(written.str());
  seq_pattern_read(again, &second);
  std::ostringstream rewritten;
  seq_pattern_write(rewritten, second);
  if (written.str() != rewritten.str())
    fuzz::fail("a pattern line reads back as another: \"" + written.str() + "\" then \"" +
               rewritten.str() + "\"");
}

void checkSongs(const t_seq_song* songs) {
  for (int s = 0; s < SEQ_SONGS; ++s) {
    const t_seq_song& song = songs[s];
    if (song.top_row < 0 || song.top_row > SEQ_TOP_ROW_MAX || song.last_row < -1 ||
        song.last_row >= SEQ_ROWS || song.start_row < 0 || song.start_row >= SEQ_ROWS ||
        song.position < 0 || song.position >= SEQ_ROWS)
      fuzz::fail("song " + std::to_string(s) + " has a row index out of range");
  }
}

std::unique_ptr<t_seq_song[]> freshSongs() {
  std::unique_ptr<t_seq_song[]> songs(new t_seq_song[SEQ_SONGS]);
  for (int s = 0; s < SEQ_SONGS; ++s)
    sequencer_song_reset(songs.get(), s);
  return songs;
}

std::string songText(const t_seq_song* songs, int current, int mode) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  sequencer_song_write(out, "  ", songs, current, mode);
  return out.str();
}

// Reads keyed song lines as a module's load does: "key value" per line.
void readSongLines(std::istream& in, t_seq_song* songs, int* current, int* mode) {
  std::string key, value;
  while (in >> key >> value)
    sequencer_song_read(in, key, value, songs, current, mode);
}

void songKeys(fuzz::Input& input) {
  std::istringstream first(input.line());
  std::string key, value;
  first >> key >> value;
  std::istringstream in(input.rest());
  in.imbue(std::locale::classic());
  std::unique_ptr<t_seq_song[]> songs = freshSongs();
  int current = 0, mode = 0;
  sequencer_song_read(in, key, value, songs.get(), &current, &mode);
  checkSongs(songs.get());
  if (current < 0 || current >= SEQ_SONGS)
    fuzz::fail("the current song is out of range");
  const std::string written = songText(songs.get(), current, mode);
  std::unique_ptr<t_seq_song[]> again = freshSongs();
  int current2 = 0, mode2 = 0;
  std::istringstream back(written);
  back.imbue(std::locale::classic());
  readSongLines(back, again.get(), &current2, &mode2);
  if (songText(again.get(), current2, mode2) != written)
    fuzz::fail("the song lines read back as others");
}

void songExchange(fuzz::Input& input) {
  const int index = input.byte() % SEQ_SONGS;
  std::istringstream in(input.rest());
  std::unique_ptr<t_seq_song[]> songs = freshSongs();
  seq_song_import(in, songs.get(), index);
  checkSongs(songs.get());
  std::ostringstream out;
  seq_song_export(out, " ", songs[index]);
  std::unique_ptr<t_seq_song[]> again = freshSongs();
  std::istringstream back(out.str());
  seq_song_import(back, again.get(), index);
  std::ostringstream out2;
  seq_song_export(out2, " ", again[index]);
  if (out.str() != out2.str())
    fuzz::fail("an exported song imports as another");
}

void sequencerModule(fuzz::Input& input) {
  static const char* const kTypes[] = {"sequencer",    "sequencer_cv", "sequencer_cv_s", "sequencer_dg",
                                       "sequencer_dg_s", "sequencer_sg", "sequencer_sg_s"};
  const KVFModuleTypeUse* type = fuzz::typeOf(kTypes[input.byte() % 7]);
  const int code = (input.byte() & 1) ? SEQ_TABLE_SONG : SEQ_TABLE_PATTERN;
  t_module* module = type->getCreator()(fuzz::defaultLine(type).c_str());
  if (!module)
    fuzz::fail(std::string("no module from the default line of ") + type->getTypeId());
  fuzz::Rig rig(module);
  module_set_save_flag(module, 1);
  std::istringstream in(input.rest());
  module->table_set(module, in, code);
  rig.run(8);
  std::ostringstream table;
  module->table_get(module, table, " ", code);
  std::ostringstream saved;
  saved.imbue(std::locale::classic());
  state_write_tree(module, saved, "");
  std::istringstream again(saved.str());
  again.imbue(std::locale::classic());
  state_read_tree(module, again, false);
  std::ostringstream resaved;
  resaved.imbue(std::locale::classic());
  state_write_tree(module, resaved, "");
  if (saved.str() != resaved.str())
    fuzz::fail(std::string(type->getTypeId()) + " reads its own state as another");
  rig.run(4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  fuzz::Input input(data, size);
  switch (input.byte() % 7) {
  case 0:
    patternRoundTrip<t_seq_note_pattern>(input.rest());
    break;
  case 1:
    patternRoundTrip<t_seq_cv_pattern>(input.rest());
    break;
  case 2:
    patternRoundTrip<t_seq_dg_pattern>(input.rest());
    break;
  case 3:
    patternRoundTrip<t_seq_sg_pattern>(input.rest());
    break;
  case 4:
    songKeys(input);
    break;
  case 5:
    songExchange(input);
    break;
  default:
    sequencerModule(input);
    break;
  }
  return 0;
}
