// Standard MIDI files: the reader and the playback cursor, and the two MIDI
// file players that load a file from a module message and play it. The
// input's first byte chooses the road (reader and cursor, the single player,
// the multi player), its second the players' speed and song choices; the
// rest is the file.
#include <cstdarg>

#include "modules/midi/midi_file.h"
#include "modules/midi/midi_file_players.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void walkCursor(const MidiFile& file) {
  MidiSequenceCursor cursor(file);
  MidiFileEvent event;
  int track = 0;
  // Adding 1 keeps the step above zero for an empty file, so each pass still moves its limit
  // forward. With a length of 160 the step is 11, and 24 steps reach 264, well past the end.
  const uint32_t step = file.length / 16 + 1;
  uint32_t until = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int s = 0; s < 24; ++s) {
      until += step;
      while (cursor.next(until, event, track)) {
        if (track < 0 || track >= static_cast<int>(file.tracks.size()))
          fuzz::fail("the cursor names track " + std::to_string(track));
        if (event.length > 0 && !event.data)
          fuzz::fail("an event with a payload length and no payload");
      }
    }
    // The limit goes back to 0 together with the cursor, so the second pass asks for events in the
    // same small steps as the first.
    cursor.rewind();
    until = 0;
  }
  float bpm = 0.0f;
  int numerator = 0, denominator = 0;
  file.getTempoAndMeter(bpm, numerator, denominator);
  // Written as !(bpm > 0) so that a NaN tempo fails too; bpm <= 0 would let it through.
  if (!(bpm > 0.0f) || !std::isfinite(bpm) || numerator < 1 || denominator < 1 || denominator > 64)
    fuzz::fail("tempo and meter out of range");
}

void setValue(t_module* m, int id, float value) {
  t_message message{};
  message.kind = MSG_VALUE;
  message.id = id;
  message.value.f = value;
  m->set_value(m, &message);
}

void playSingle(const std::vector<uint8_t>& file, uint8_t choices) {
  t_module* m = fuzz::typeOf("midi_file_player_2")->getCreator()("44100 1024 fz");
  fuzz::Rig rig(m);
  m->control(m, CTRL_DATA_BUFFER, reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size()));
  setValue(m, MIDI_PLAYER_PLAY, 1.0f);
  rig.run(24, [](int, int, MidiEventList*) {});
  if (choices & 1) {
    // A second load while playing, then stop and start again.
    m->control(m, CTRL_DATA_BUFFER, reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size()));
    setValue(m, MIDI_PLAYER_PLAY, 0.0f);
    rig.run(2, [](int, int, MidiEventList*) {});
    setValue(m, MIDI_PLAYER_PLAY, 1.0f);
    rig.run(8, [](int, int, MidiEventList*) {});
  }
}

void playMulti(const std::vector<uint8_t>& file, uint8_t choices) {
  t_module* m = fuzz::typeOf("multi_midi_file_player")->getCreator()("44100 1024 fz");
  fuzz::Rig rig(m);
  const int slot = choices % 7;
  // The multi player's buffer is one slot byte (0 to 6) followed by the file bytes.
  std::vector<uint8_t> message(1, static_cast<uint8_t>(slot));
  message.insert(message.end(), file.begin(), file.end());
  m->control(m, CTRL_DATA_BUFFER, reinterpret_cast<const char*>(message.data()), static_cast<int>(message.size()));
  static const float kSpeeds[] = {1.0f, 2.0f, 0.5f, 64.0f, 1e6f, 4e9f, 0.0f, 1e-6f};
  // Bits 3-5 choose the speed and bits 6-7 the later song, while the slot comes from the whole
  // byte, so the three are not independent. A byte of 90 gives slot 6, speed 64 and song 1.
  const float speed = kSpeeds[(choices >> 3) & 7];
  setValue(m, MIDI_PLAYER_SPEED, speed);
  const int song = (choices >> 6) & 3;
  rig.run(32, [song, slot](int block, int input, MidiEventList* events) {
    if (input != 2)
      return;
    // Song select (0xF3) sits one frame ahead of start (0xFA), so the loaded slot is chosen before
    // playback begins.
    if (block == 0) {
      events->addEvent(0, 0xF3, static_cast<uint8_t>(slot), 0);
      events->addEvent(1, 0xFA, 0, 0);
    }
    // Changes song in mid-play; the number can differ from the slot loaded above. Stop (0xFC) and
    // a fresh start follow at blocks 24 and 26.
    if (block == 12)
      events->addEvent(5, 0xF3, static_cast<uint8_t>(song), 0);
    if (block == 24)
      events->addEvent(7, 0xFC, 0, 0);
    if (block == 26)
      events->addEvent(7, 0xFA, 0, 0);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  fuzz::Input input(data, size);
  const uint8_t road = input.byte();
  const uint8_t choices = input.byte();
  const std::vector<uint8_t> file = input.bytes(input.remaining());
  switch (road % 3) {
  case 0: {
    MidiFile parsed;
    MidiFileReader reader(&parsed);
    reader.read(file.data(), file.size());
    if (reader.statusCode() != 0 && reader.errorText().empty())
      fuzz::fail("a status code without its text");
    // The walk runs even after the reader reports an error, so whatever a broken file leaves in
    // parsed must still satisfy the cursor and tempo checks.
    walkCursor(parsed);
    break;
  }
  case 1:
    playSingle(file, choices);
    break;
  default:
    playMulti(file, choices);
    break;
  }
  return 0;
}
