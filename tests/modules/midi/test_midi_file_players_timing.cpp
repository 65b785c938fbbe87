// Both MIDI file players against files written by an independent tool
// (python3-mido) and that tool's tempo map: every channel message of the
// first music track comes out once, in order, with its bytes, near the time
// the map gives it; nothing else does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/modules/midi/midi_player_rig.h"
#include "tests/support/command_output.h"

namespace {

using namespace midi_player_test;

#ifdef KVF_PYTHON
// Writes the case's file to argv[2] and prints:
//   division D
//   edge F            (one per clock edge: 240 per quarter note, from tick 0)
//   note F TOL S A B  (the first music track's channel messages: the frame of
//                      their time, the tolerance in frames, status, data)
const char* kTimingOracle = R"PY(
import sys, mido
case, path = sys.argv[1], sys.argv[2]
RATE = 44100.0

def music(track, channel, base_note, count, step, with_extras):
    # Running status comes from mido's writer for repeated note messages.
    for i in range(count):
        track.append(mido.Message('note_on', channel=channel, note=base_note + i % 12,
                                  velocity=40 + i, time=0 if i == 0 else step // 2))
        if with_extras and i % 3 == 1:
            track.append(mido.Message('sysex', data=[0x7D, i, 1, 2], time=0))
            track.append(mido.MetaMessage('text', text='cue %d' % i, time=0))
        track.append(mido.Message('note_off', channel=channel, note=base_note + i % 12,
                                  velocity=0, time=step - step // 2))
        if with_extras and i % 4 == 2:
            track.append(mido.Message('control_change', channel=channel, control=7, value=i, time=0))
            track.append(mido.Message('program_change', channel=channel, program=i, time=0))
    track.append(mido.MetaMessage('end_of_track', time=step * 4))

if case == 'format0':
    tpq = 96
    mid = mido.MidiFile(type=0, ticks_per_beat=tpq)
    t = mido.MidiTrack(); mid.tracks.append(t)
    t.append(mido.MetaMessage('time_signature', numerator=4, denominator=4, time=0))
    t.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(100), time=0))
    t.append(mido.MetaMessage('track_name', name='one', time=0))
    music(t, 0, 60, 14, 48, True)
    tempo_track, music_track = t, t
elif case in ('format1_480', 'format1_960'):
    tpq = 480 if case == 'format1_480' else 960
    mid = mido.MidiFile(type=1, ticks_per_beat=tpq)
    tempo_track = mido.MidiTrack(); mid.tracks.append(tempo_track)
    num = 3 if tpq == 480 else 4
    tempo_track.append(mido.MetaMessage('time_signature', numerator=num, denominator=4, time=0))
    tempo_track.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(120), time=0))
    tempo_track.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(90), time=tpq * 3))
    tempo_track.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(150), time=tpq * 2))
    tempo_track.append(mido.MetaMessage('end_of_track', time=0))
    music_track = mido.MidiTrack(); mid.tracks.append(music_track)
    music(music_track, 1, 48, 16, tpq // 2, True)
    other = mido.MidiTrack(); mid.tracks.append(other)
    music(other, 5, 72, 20, tpq // 3, False)
mid.save(path)

# The tempo map: (tick, microseconds per quarter) from the tempo track.
changes, tick = [(0, 500000)], 0
for msg in tempo_track:
    tick += msg.time
    if msg.type == 'set_tempo':
        changes.append((tick, msg.tempo))
changes.sort(key=lambda c: c[0])

def seconds(at):
    # Piecewise tick2second over the map, for fractional ticks too.
    total, prev_tick, prev_tempo = 0.0, 0, 500000
    for t0, tempo in changes:
        if t0 >= at:
            break
        total += mido.tick2second(t0 - prev_tick, tpq, prev_tempo)
        prev_tick, prev_tempo = t0, tempo
    return total + mido.tick2second(at - prev_tick, tpq, prev_tempo)

def tempo_at(at):
    tempo = 500000
    for t0, tp in changes:
        if t0 <= at:
            tempo = tp
    return tempo

print('division', tpq)
notes, tick = [], 0
for msg in music_track:
    tick += msg.time
    if msg.is_meta or msg.type == 'sysex':
        continue
    b = msg.bytes() + [0, 0]
    one_tick = mido.tick2second(1, tpq, tempo_at(tick))
    one_edge = mido.tick2second(tpq / 240.0, tpq, tempo_at(tick))
    tol = (one_tick + one_edge) * RATE + 2
    notes.append((seconds(tick) * RATE, tol, b[0], b[1], b[2]))
last_tick = tick
j = 0
while j * tpq / 240.0 <= last_tick - 4 * (tpq // 2) + tpq // 2:
    print('edge', int(round(seconds(j * tpq / 240.0) * RATE)))
    j += 1
for n in notes:
    if n[0] <= seconds(last_tick - 4 * (tpq // 2)) * RATE + 1:
        print('note %d %d %d %d %d' % (int(round(n[0])), int(n[1]), n[2], n[3], n[4]))
)PY";

struct Oracle {
  std::vector<uint8_t> file;
  int division = 0;
  std::vector<int> edges;
  struct Note {
    int frame, tolerance, status, data1, data2;
  };
  std::vector<Note> notes;
};

Oracle askOracle(const std::string& which) {
  Oracle o;
  char path[] = "/tmp/kvf_player_midi_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return o;
  close(fd);
  const kvf_test::CommandResult r = kvf_test::run_python(kTimingOracle, which + " " + path);
  std::istringstream lines(r.out);
  std::string word;
  while (lines >> word) {
    if (word == "division")
      lines >> o.division;
    else if (word == "edge") {
      int f = 0;
      lines >> f;
      o.edges.push_back(f);
    } else if (word == "note") {
      Oracle::Note n{};
      lines >> n.frame >> n.tolerance >> n.status >> n.data1 >> n.data2;
      o.notes.push_back(n);
    }
  }
  FILE* f = std::fopen(path, "rb");
  if (f) {
    int c;
    while ((c = std::fgetc(f)) != EOF)
      o.file.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  std::remove(path);
  return o;
}

// The output's channel messages must be the oracle's notes, in order, each
// within its tolerance of the expected frame plus the player's offset.
void expectNotes(const std::vector<Ev>& got, const Oracle& o, int offset, const std::string& what) {
  ASSERT_EQ(got.size(), o.notes.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) {
    const Oracle::Note& n = o.notes[k];
    // The event list stores a note-on of velocity 0 on channel 1 as a note-off.
    const bool zeroOn = n.status == 0x90 && n.data2 == 0;
    EXPECT_EQ(got[k].status, zeroOn ? 0x80 : n.status) << what << " #" << k;
    EXPECT_EQ(got[k].data1, n.data1) << what << " #" << k;
    EXPECT_EQ(got[k].data2, zeroOn ? 64 : n.data2) << what << " #" << k;
    EXPECT_LE(std::abs(static_cast<int>(got[k].frame) - (n.frame + offset)), n.tolerance)
        << what << " #" << k << " at " << got[k].frame << ", expected " << n.frame + offset;
  }
}

// Drops the all notes off that comes first: the single player's after a
// load, the multi player's when the start replaces the slot the load selected.
std::vector<Ev> withoutLoadNotesOff(const std::vector<Ev>& events, uint32_t frame) {
  std::vector<Ev> v;
  bool dropped = false;
  for (const Ev& e : events) {
    if (!dropped && e.status == 0xB0 && e.data1 == 123 && e.frame == frame) {
      dropped = true;
      continue;
    }
    v.push_back(e);
  }
  EXPECT_TRUE(dropped) << "the load's all notes off";
  return v;
}

TEST(MidiFilePlayersTiming, EveryFirstTrackEventOnceInOrderAtTheTempoMapsTime) {
  for (const char* which : {"format0", "format1_480", "format1_960"}) {
    const Oracle o = askOracle(which);
    ASSERT_FALSE(o.file.empty()) << which;
    ASSERT_FALSE(o.notes.empty()) << which;
    const int total = o.edges.back() + 64;
    const std::vector<float> clock = pulses(o.edges, total);

    PlayerRig<MidiFilePlayer2Module> single;
    ASSERT_TRUE(single.load(o.file)) << which;
    EXPECT_EQ(single.object().ticksPerQuarter, static_cast<unsigned>(o.division));
    set_int(single.m, MIDI_PLAYER_PLAY, 1);
    single.runTo(total, 512, clock);
    expectNotes(withoutLoadNotesOff(single.events, 0), o, 0, std::string("single ") + which);

    PlayerRig<MultiMidiFilePlayerModule> multi;
    std::vector<uint8_t> message{0};
    message.insert(message.end(), o.file.begin(), o.file.end());
    ASSERT_TRUE(multi.load(message)) << which;
    multi.runTo(total, 512, clock, {}, {{0, 0xFA, 0, 0}});
    expectNotes(withoutLoadNotesOff(multi.events, 44), o, 44, std::string("multi ") + which);
  }
}

// The internal clock runs at the file's starting tempo: a file of one tempo
// plays at the times of its map without a clock input.
TEST(MidiFilePlayersTiming, InternalClockFollowsTheStartingTempo) {
  const Oracle o = askOracle("format0");
  ASSERT_FALSE(o.notes.empty());
  const int total = o.edges.back() + 64;

  PlayerRig<MidiFilePlayer2Module> single;
  ASSERT_TRUE(single.load(o.file));
  set_int(single.m, MIDI_PLAYER_CLOCK_SOURCE, 0);
  set_int(single.m, MIDI_PLAYER_PLAY, 1);
  single.runTo(total, 333);
  expectNotes(withoutLoadNotesOff(single.events, 0), o, 0, "single internal");

  PlayerRig<MultiMidiFilePlayerModule> multi;
  std::vector<uint8_t> message{0};
  message.insert(message.end(), o.file.begin(), o.file.end());
  ASSERT_TRUE(multi.load(message));
  set_int(multi.m, MIDI_PLAYER_CLOCK_SOURCE, 0);
  multi.runTo(total, 333, {}, {}, {{0, 0xFA, 0, 0}});
  expectNotes(withoutLoadNotesOff(multi.events, 44), o, 44, "multi internal");
}
#endif

} // namespace
