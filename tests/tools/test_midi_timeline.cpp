// Tick to frame through the whole tempo map, song position, tempo and meter
// at a frame; checked against times worked out by hand and against mido's
// own playback clock on a file with many tempo changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tools/midi_timeline.h"

namespace {

namespace fs = std::filesystem;

TempoMapEntry tempoEntry(uint32_t delta, uint32_t microseconds) {
  TempoMapEntry e;
  e.delta = delta;
  e.kind = kTempoMapTempo;
  e.tempo = microseconds;
  return e;
}

TempoMapEntry meterEntry(uint32_t delta, int numerator, int power) {
  TempoMapEntry e;
  e.delta = delta;
  e.kind = kTempoMapTimeSignature;
  e.numerator = static_cast<uint8_t>(numerator);
  e.denominatorPower = static_cast<uint8_t>(power);
  return e;
}

// 480 ticks per quarter: 120 bpm, at tick 960 80 bpm and 3/4, at tick
// 1440 a zero tempo (ignored), at tick 1920 240 bpm.
MidiFile tempoChangeFile() {
  MidiFile f;
  f.setHeader(0, 1, 480);
  f.addMetaEvent(tempoEntry(0, 500000));
  f.addMetaEvent(meterEntry(0, 4, 2));
  f.addMetaEvent(tempoEntry(960, 750000));
  f.addMetaEvent(meterEntry(0, 3, 2));
  f.addMetaEvent(tempoEntry(480, 0));
  f.addMetaEvent(tempoEntry(480, 250000));
  f.addEvent(MidiFileEvent(240, 0x90, 69, 100), 0);   // tick 240
  f.addEvent(MidiFileEvent(960, 0x80, 69, 0), 0);     // tick 1200
  f.addEvent(MidiFileEvent(0, 0xF0, 0, 0), 0);        // sysex at tick 1200: left out
  f.addEvent(MidiFileEvent(960, 0xB0, 7, 64), 0);     // tick 2160
  f.trackEnds[0] = 2400;
  return f;
}

TEST(MidiTimeline, FramesThroughEveryTempoChange) {
  MidiTimeline t;
  ASSERT_TRUE(t.build(tempoChangeFile(), 48000));
  // Seconds by hand: 0.5 s per quarter until tick 960 (1 s), then 0.75 s
  // per quarter until tick 1920 (2.5 s), then 0.25 s per quarter.
  struct Case {
    uint32_t tick;
    uint64_t frame;
  } cases[] = {{0, 0},          {240, 12000},  {960, 48000},   {1200, 66000},
               {1440, 84000},   {1920, 120000}, {2160, 126000}, {2400, 132000},
               {1, 50},         {961, 48075}};
  for (const Case& c : cases) EXPECT_EQ(t.frameAt(c.tick), c.frame) << "tick " << c.tick;

  ASSERT_EQ(t.events().size(), 3u);
  EXPECT_EQ(t.events()[0].frame, 12000u);
  EXPECT_EQ(t.events()[0].bytes[0], 0x90);
  EXPECT_EQ(t.events()[1].frame, 66000u);
  EXPECT_EQ(t.events()[2].frame, 126000u);
  EXPECT_EQ(t.events()[2].bytes[1], 7);
  EXPECT_EQ(t.skippedSysex(), 1);
  EXPECT_EQ(t.endFrame(), 132000u);  // the track's end, after its last event

  // Position, tempo and meter at frames.
  EXPECT_DOUBLE_EQ(t.ppqAt(0), 0.0);
  EXPECT_DOUBLE_EQ(t.ppqAt(24000), 1.0);
  EXPECT_DOUBLE_EQ(t.ppqAt(48000), 2.0);
  EXPECT_NEAR(t.ppqAt(84000), 2.0 + 0.75 / 0.75, 1e-12);
  EXPECT_NEAR(t.ppqAt(126000), 4.0 + 0.125 / 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(t.tempoAt(47999), 120.0);
  EXPECT_DOUBLE_EQ(t.tempoAt(48000), 80.0);
  EXPECT_DOUBLE_EQ(t.tempoAt(100000), 80.0);  // the zero tempo changed nothing
  EXPECT_DOUBLE_EQ(t.tempoAt(120000), 240.0);
  int n = 0, d = 0;
  t.meterAt(47999, n, d);
  EXPECT_EQ(n * 100 + d, 404);
  t.meterAt(48000, n, d);
  EXPECT_EQ(n * 100 + d, 304);
}

TEST(MidiTimeline, RoundsToTheNearestFrame) {
  // 96 ticks per quarter at 120 bpm and 44100 Hz: 229.6875 frames per tick.
  MidiFile f;
  f.setHeader(0, 1, 96);
  MidiTimeline t;
  ASSERT_TRUE(t.build(f, 44100));
  EXPECT_EQ(t.frameAt(1), 230u);   // 229.6875
  EXPECT_EQ(t.frameAt(2), 459u);   // 459.375
  EXPECT_EQ(t.frameAt(8), 1838u);  // 1837.5: halves go up
  EXPECT_EQ(t.endFrame(), 0u);
  EXPECT_DOUBLE_EQ(t.tempoAt(0), 120.0);
}

TEST(MidiTimeline, TimeCodeDivisions) {
  // 25 frames x 40 ticks: 1000 ticks per second whatever the tempo.
  MidiFile f;
  f.setHeader(0, 1, static_cast<uint16_t>((0xE7 << 8) | 40));  // -25 fps
  f.addMetaEvent(tempoEntry(0, 1000000));                       // 60 bpm
  MidiTimeline t;
  ASSERT_TRUE(t.build(f, 48000));
  EXPECT_EQ(t.frameAt(1500), 72000u);
  EXPECT_DOUBLE_EQ(t.ppqAt(96000), 2.0);  // 2 s at 60 bpm
  EXPECT_DOUBLE_EQ(t.tempoAt(0), 60.0);

  // 29 stands for 30000/1001 frames per second.
  MidiFile drop;
  drop.setHeader(0, 1, static_cast<uint16_t>((0xE3 << 8) | 80));
  ASSERT_TRUE(t.build(drop, 48000));
  // 2400 ticks / (30000/1001 x 80) s = 1.001 s.
  EXPECT_EQ(t.frameAt(2400), 48048u);

  MidiFile broken;
  broken.setHeader(0, 1, static_cast<uint16_t>(0xE700));  // 0 ticks per frame
  EXPECT_FALSE(t.build(broken, 48000));
  EXPECT_FALSE(t.error().empty());
  MidiFile zero;
  zero.setHeader(0, 1, 0);
  EXPECT_FALSE(t.build(zero, 48000));
}

// mido plays a file with its own clock (seconds per message through every
// tempo change): each event's frame is the nearest frame to that time.
TEST(MidiTimeline, AgreesWithMidoOnManyTempoChanges) {
  const fs::path dir = fs::temp_directory_path() / ("kvf_timeline_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path mid = dir / "tempi.mid";
  const std::string script =
      "import mido, random\n"
      "random.seed(7)\n"
      "f = mido.MidiFile(ticks_per_beat=384, type=1)\n"
      "tempo = mido.MidiTrack(); f.tracks.append(tempo)\n"
      "for i in range(12):\n"
      "    tempo.append(mido.MetaMessage('set_tempo', tempo=random.randint(200000, 1500000),"
      " time=0 if i == 0 else random.randint(1, 2000)))\n"
      "notes = mido.MidiTrack(); f.tracks.append(notes)\n"
      "for i in range(200):\n"
      "    notes.append(mido.Message('note_on', note=40 + i % 40, velocity=90,"
      " time=random.randint(0, 300)))\n"
      "f.save('" + mid.string() + "')\n"
      "now = 0.0\n"
      "for m in f:\n"
      "    now += m.time\n"
      "    if m.type == 'note_on': print(repr(now))\n";
  const fs::path py = dir / "make.py";
  FILE* out = std::fopen(py.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(script.c_str(), out);
  std::fclose(out);
  const kvf_test::CommandResult r = kvf_test::run_command(std::string(KVF_PYTHON) + " " + py.string());
  ASSERT_TRUE(r.ran);
  std::vector<double> seconds;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    double s = 0;
    in >> s;
    seconds.push_back(s);
  }
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(seconds.size(), 200u);

  MidiFile file;
  MidiFileReader reader(&file);
  ASSERT_TRUE(reader.readFile(mid.string()));
  for (uint32_t rate : {44100u, 48000u, 96000u}) {
    MidiTimeline t;
    ASSERT_TRUE(t.build(file, rate));
    ASSERT_EQ(t.events().size(), 200u);
    for (size_t i = 0; i < seconds.size(); ++i)
      EXPECT_LE(std::fabs(static_cast<double>(t.events()[i].frame) - seconds[i] * rate), 0.5 + 1e-6)
          << "event " << i << " at " << rate << " Hz";
  }
  fs::remove_all(dir);
}

}  // namespace
