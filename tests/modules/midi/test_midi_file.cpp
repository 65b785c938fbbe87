// MIDI file model, reader and cursor: hand-built files for each rule of the
// format and the reader, and files written and parsed by an independent
// parser (python3-mido) compared event by event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "tests/support/command_output.h"
#include "modules/midi/midi_file.h"
#include "tests/modules/midi/test_midi_file_bytes.h"

using namespace midi_test;

namespace {

// Keeps the parsed model together with the reader's verdict. ok and code are separate results: an
// unknown meta event gives ok true with a nonzero code, while a missing header gives ok false.
struct Read {
  MidiFile file;
  bool ok = false;
  int code = 0;
  std::string text;
};

// The reader fills r.file through the pointer it is given, and the code and text are copied out
// because the reader ends with this function. The tests can then look at everything after the
// input bytes are gone.
Read readBytes(const Bytes& bytes) {
  Read r;
  MidiFileReader reader(&r.file);
  r.ok = reader.read(bytes.data(), bytes.size());
  r.code = reader.statusCode();
  r.text = reader.errorText();
  return r;
}

// A 4/4 time signature as a bare meta event: type 0x58, 4 data bytes, numerator 4, denominator as
// a power of two (2^2 = 4). It has no delta time, so whoever uses it must put one in front, such
// as {0x00}.
const Bytes kTimeSig44 = {0xFF, 0x58, 0x04, 4, 2, 24, 8};

// Each byte carries 7 bits, highest group first, and a set top bit means another byte follows:
// 0x81 0x00 is (1 << 7) + 0 = 128, and 0xC0 0x00 is 0x40 << 7 = 0x2000. Four bytes are the limit,
// which makes 0x0FFFFFFF the largest value.
TEST(MidiVarlen, QuantitiesAndLimits) {
  struct Case {
    Bytes bytes;
    // Index of the last byte the quantity may use, counted from the start of the stream. It is
    // separate from the size of the data: one row stops at index 0 with a second byte still there,
    // another allows index 5 with one byte present.
    size_t last;
    uint32_t value;
    // Where the stream must stand afterwards. A quantity cut off by last has used its one byte and
    // leaves the stream good, whereas the 5-byte one stops after 4 bytes and turns it bad.
    size_t position;
    bool good;
  } cases[] = {
      {{0x00}, 0, 0, 1, true},
      {{0x7F}, 0, 127, 1, true},
      {{0x81, 0x00}, 1, 128, 2, true},
      {{0xC0, 0x00}, 1, 0x2000, 2, true},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 3, 0x0FFFFFFF, 4, true},
      {{0x81, 0x00}, 0, 0, 1, true},                    // runs past last: 0
      {{0x81, 0x80, 0x80, 0x80, 0x00}, 4, 0, 4, false}, // 5 bytes: malformed
      {{0x81}, 5, 0, 1, false},                         // data ends inside it
  };
  for (const Case& c : cases) {
    MidiByteStream s(c.bytes.data(), c.bytes.size());
    // The read has to come first, since the two checks below look at the state it leaves in the
    // stream.
    EXPECT_EQ(midi_read_varlen(s, c.last), c.value);
    EXPECT_EQ(s.position(), c.position);
    EXPECT_EQ(s.good(), c.good);
  }
}

TEST(MidiFileEvent, CopiesOwnTheirPayloadAndViewsBorrow) {
  MidiFileEvent e(7, 0xF0, 0, 0);
  // The event takes over the array from new[], so the test does not delete it. The payload
  // includes the closing 0xF7, which counts towards the length of 3.
  e.adoptPayload(new uint8_t[3]{1, 2, 0xF7}, 3);
  MidiFileEvent copy(e);
  ASSERT_TRUE(copy.owned);
  ASSERT_EQ(copy.length, 3);
  // Different addresses with equal bytes show a deep copy. If both events pointed at one array,
  // two owners would be responsible for the same memory.
  EXPECT_NE(copy.data, e.data);
  EXPECT_EQ(0, std::memcmp(copy.data, e.data, 3));
  MidiFileEvent assigned;
  assigned = copy;
  EXPECT_NE(assigned.data, copy.data);
  EXPECT_EQ(assigned.delta, 7u);
  MidiFileEvent view;
  // A view shares the pointer and does not own it, so it is valid just as long as the event it was
  // made from keeps its payload.
  view.viewOf(e);
  EXPECT_FALSE(view.owned);
  EXPECT_EQ(view.data, e.data);
  MidiFileEvent moved(std::move(copy));
  EXPECT_TRUE(moved.owned);
  // Reads the moved-from event on purpose: its pointer must be null, so that the array is left
  // with one owner.
  EXPECT_EQ(copy.data, nullptr);
}

// Walks one model through several headers and then a clear, so each setHeader call also shows that
// the counts of the previous one are replaced.
TEST(MidiFileModel, HeaderClearAndAddEvent) {
  MidiFile f;
  EXPECT_EQ(f.division, 384);
  // In format 1 the first chunk (the tempo track) and the second share track index 0, so 3 chunks
  // give 2 tracks.
  f.setHeader(1, 3, 96);
  EXPECT_EQ(f.trackCount, 2);
  EXPECT_EQ(f.multiTrackFormat, 1);
  EXPECT_EQ(f.tracks.size(), 2u);
  // A format 1 file with a single chunk still needs a track to hold it, so the count stays 1 and
  // does not drop to 0.
  f.setHeader(1, 1, 96);
  EXPECT_EQ(f.trackCount, 1);
  // Format 2 chunks are independent of each other, so each one gets its own index and 3 stays 3.
  f.setHeader(2, 3, 120);
  EXPECT_EQ(f.trackCount, 3);
  // Index 2 is the last valid one of three tracks. The two calls after it use indexes just outside
  // the range, above and below, and must be ignored without touching the tracks.
  f.addEvent(MidiFileEvent(0, 0x90, 60, 1), 2);
  f.addEvent(MidiFileEvent(0, 0x90, 60, 1), 3);   // no such track
  f.addEvent(MidiFileEvent(0, 0x90, 60, 1), -1);  // no such track
  EXPECT_EQ(f.tracks[2].size(), 1u);
  // Puts values other than the defaults into the track ends, tempo map and length, so that the
  // checks after clear() have something to detect.
  f.trackEnds[1] = 99;
  f.addMetaEvent(TempoMapEntry());
  f.length = 5;
  f.clear();
  EXPECT_TRUE(f.tracks.empty());
  EXPECT_TRUE(f.tempoMap.empty());
  EXPECT_EQ(f.trackCount, 0);
  EXPECT_EQ(f.multiTrackFormat, 0);
  EXPECT_EQ(f.length, 0u);
  EXPECT_EQ(f.division, 384);
  ASSERT_EQ(f.trackEnds.size(), 3u);  // kept until the next header, but no stale ends
  EXPECT_EQ(f.trackEnds[1], 0u);
}

// With the top bit set, the high byte is a negative frame rate in two's complement and the low
// byte is the ticks per frame: 0xE7 is 231 - 256 = -25, and 0x28 is 40.
TEST(MidiFileModel, SmpteDivisionDecoding) {
  MidiFile f;
  f.division = 0xE728;  // -25 frames per second, 40 ticks per frame
  EXPECT_TRUE(f.isSmpteDivision());
  EXPECT_EQ(f.smpteFramesPerSecond(), 25);
  EXPECT_EQ(f.smpteTicksPerFrame(), 40);
  // 0xE3 is 227 - 256 = -29 and 0x50 is 80. The function reports the plain 29 and leaves it to the
  // caller to know that this means drop-frame.
  f.division = 0xE350;  // -29 (30 drop-frame), 80 ticks per frame
  EXPECT_EQ(f.smpteFramesPerSecond(), 29);
  EXPECT_EQ(f.smpteTicksPerFrame(), 80);
  // 480 is 0x01E0, with the top bit clear, so it counts ticks per quarter note. Both time-code
  // getters then answer 0, which a caller must not use as a divisor.
  f.division = 480;
  EXPECT_FALSE(f.isSmpteDivision());
  EXPECT_EQ(f.smpteFramesPerSecond(), 0);
  EXPECT_EQ(f.smpteTicksPerFrame(), 0);
}

// Only entries at tick 0 count; the scan ends at the first entry with a delta above 0. A file
// without usable entries gives 120 bpm and 4/4.
TEST(MidiFileModel, TempoAndMeterFromTheStartOnly) {
  struct Case {
    std::vector<TempoMapEntry> map;
    float bpm;
    int num, den;
  };
  // Tempo is in microseconds per quarter note, so 600000 means 60,000,000 / 600000 = 100 bpm.
  TempoMapEntry t100{0, kTempoMapTempo, 600000};
  // The four values after the unused tempo are numerator, denominator power, clocks per click and
  // 32nd notes per quarter; 3 and 2 give 3/4.
  TempoMapEntry ts34{0, kTempoMapTimeSignature, 0, 3, 2, 24, 8};
  // The first field is the distance from the previous entry, not an absolute tick. In the row
  // {later, t100}, t100 has delta 0 but still lies at tick 480, because it follows this entry.
  TempoMapEntry later{480, kTempoMapTempo, 250000};
  // A tempo of 0 cannot be turned into beats per minute, since it would be the divisor, so the
  // default has to stay in force.
  TempoMapEntry zero{0, kTempoMapTempo, 0};
  // Numerator 0 is raised to 1 and the denominator power 40 is held at 6, which gives 1/64.
  // Shifting an int by 40 would be undefined.
  TempoMapEntry ts0{0, kTempoMapTimeSignature, 0, 0, 40, 24, 8};
  const Case cases[] = {
      {{}, 120.0f, 4, 4},
      {{t100, ts34}, 100.0f, 3, 4},
      {{t100, later}, 100.0f, 4, 4},       // a change at 480 is not used
      {{later, t100}, 120.0f, 4, 4},       // nothing at the start
      {{zero}, 120.0f, 4, 4},              // tempo 0 ignored
      {{ts0}, 120.0f, 1, 64},              // unusable meter made usable
      {{TempoMapEntry{0, kTempoMapTempo, 0xFFFFFF}}, float(60e6 / 16777215.0), 4, 4},
  };
  for (const Case& c : cases) {
    MidiFile f;
    f.tempoMap = c.map;
    // Left without values because getTempoAndMeter must set all three itself, also when the map is
    // empty.
    float bpm;
    int num, den;
    f.getTempoAndMeter(bpm, num, den);
    EXPECT_FLOAT_EQ(bpm, c.bpm);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
}

// ---------------------------------------------------------------- reading

TEST(MidiFileReader, FormatOneTempoTrackAndOneMusicTrack) {
  // The tempo chunk holds three timing events: a tempo and a meter at tick 0 and a second tempo at
  // 480. None of them may turn up in the track's event list.
  const Bytes tempoTrack = cat({{0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0},  // 600000: 100 bpm
                                {0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8},
                                vlq(480), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},  // 500000 at 480
                                eot(0)});
  // The delta 0x60 is 96, one quarter note at this division, so the note-off falls on tick 96.
  const Bytes music = cat({{0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0x40}, eot(0)});
  Read r = readBytes(smf(1, 96, {tempoTrack, music}));
  EXPECT_TRUE(r.ok);
  // Sharing index 0 raises a code when further tracks follow. Here the music chunk is the sole
  // track, so the code stays 0.
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.file.trackCount, 1);
  EXPECT_EQ(r.file.multiTrackFormat, 1);
  ASSERT_EQ(r.file.tracks.size(), 1u);
  const auto ev = flatten(r.file);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (TimedEvent{0, 0, 0x90, 60, 100, {}}));
  EXPECT_EQ(ev[1], (TimedEvent{96, 0, 0x80, 60, 0x40, {}}));
  // Tempo, meter, tempo. The last delta is 480 because it counts from the entry before it, which
  // lies at tick 0.
  ASSERT_EQ(r.file.tempoMap.size(), 3u);
  EXPECT_EQ(r.file.tempoMap[2].delta, 480u);
  EXPECT_EQ(r.file.tempoMap[2].tempo, 500000u);
  float bpm;
  int num, den;
  r.file.getTempoAndMeter(bpm, num, den);
  EXPECT_FLOAT_EQ(bpm, 100.0f);
  EXPECT_EQ(num, 3);
  EXPECT_EQ(den, 4);
  // Track index 0 ends where its last chunk (the music, 96 ticks) ends;
  // rounded up to a 3/4 bar of 288 ticks.
  EXPECT_EQ(r.file.trackEnds, std::vector<uint32_t>{96});
  // At division 96 a 3/4 bar is 3 * 4 * 96 / 4 = 288 ticks, so an end at 96 goes up to the first
  // bar line.
  EXPECT_EQ(r.file.length, 288u);
}

TEST(MidiFileReader, FormatZeroReadsOnlyTheAnnouncedChunks) {
  // Built from header() and track() so that the announced count of 1 can differ from the two
  // chunks that follow. The extra chunk is neither read nor reported as a problem.
  Bytes bytes = cat({header(0, 1, 96), track(cat({{0x00, 0x90, 60, 100}, eot(10)})),
                     track(cat({{0x00, 0x90, 62, 100}, eot(0)}))});
  Read r = readBytes(bytes);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0);
  const auto ev = flatten(r.file);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].data1, 60);
  EXPECT_EQ(r.file.trackEnds, std::vector<uint32_t>{10});
}

TEST(MidiFileReader, RunningStatusAcrossMetaAndRealTimeInsideAMessage) {
  // Ticks by hand: notes at 0 and 5 + 7 = 12, the split note and its inner clock at 15, the lone
  // clock at 17, the last note at 18, the end at 22.
  const Bytes body = cat({{0x00, 0x90, 60, 100},
                          {0x05, 0xFF, 0x01, 0x02, 'h', 'i'},  // meta: delta carries on
                          {0x07, 62, 100},                     // running status 0x90
                          {0x03, 0x90, 64, 0xF8, 90},          // clock between the data bytes
                          {0x02, 0xF8},                        // clock on its own
                          {0x01, 65, 80},                      // running status survives it
                          eot(4)});
  Read r = readBytes(smf(0, 96, {body}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0) << r.text;
  // The clock at 15 comes before note 64, although the note's status byte was first in the data:
  // the note is complete only with its second data byte, after the clock has been stored.
  const std::vector<TimedEvent> want = {
      {0, 0, 0x90, 60, 100, {}}, {12, 0, 0x90, 62, 100, {}}, {15, 0, 0xF8, 0, 0, {}},
      {15, 0, 0x90, 64, 90, {}}, {17, 0, 0xF8, 0, 0, {}},    {18, 0, 0x90, 65, 80, {}}};
  EXPECT_EQ(flatten(r.file), want);
  // Deltas count from the previous stored event. The meta event at tick 5 is not stored, so its 5
  // ticks are added to the note's own 7.
  EXPECT_EQ(r.file.tracks[0][1].delta, 12u);
  // The clock inside the message has taken the delta of 3, so the note that follows at the same
  // tick is left with 0.
  EXPECT_EQ(r.file.tracks[0][3].delta, 0u);
  EXPECT_EQ(r.file.trackEnds[0], 22u);
}

TEST(MidiFileReader, SystemExclusiveAndEscapes) {
  // The stored payload leaves out the 0xF0 status and the length byte but keeps the closing 0xF7.
  // Ticks run 0, 2, then 5 for the empty event, 9 and 10.
  const Bytes body = cat({{0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7},  // sysex with its end byte
                          {0x02, 0xF7, 0x02, 0x43, 0x13},        // continuation packet
                          {0x03, 0xF0, 0x00},                    // empty: nothing stored
                          {0x04, 0xF7, 0x01, 0xFA},              // escaped start message
                          {0x01, 0x90, 60, 1},                   //
                          eot(0)});
  Read r = readBytes(smf(0, 96, {body}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0) << r.text;
  // The empty event's delta is not lost: 2 + 3 + 4 = 9 for the start message. That message is
  // stored under its own status 0xFA without a payload, not as an 0xF7 packet.
  const std::vector<TimedEvent> want = {{0, 0, 0xF0, 0, 0, {0x43, 0x12, 0xF7}},
                                        {2, 0, 0xF7, 0, 0, {0x43, 0x13}},
                                        {9, 0, 0xFA, 0, 0, {}},
                                        {10, 0, 0x90, 60, 1, {}}};
  EXPECT_EQ(flatten(r.file), want);
  // The input bytes were temporaries of the call to readBytes, so the event must have its own copy
  // of the payload.
  EXPECT_TRUE(r.file.tracks[0][0].owned);
}

TEST(MidiFileReader, TrackEndsRoundToWholeBars) {
  // Format 2: two independent tracks ending at 1000 and 1500, 4/4 at 0.
  Read r = readBytes(smf(2, 96, {cat({{0x00}, kTimeSig44, eot(1000)}), eot(1500)}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.file.trackEnds, (std::vector<uint32_t>{1000, 1500}));
  // The longest track decides: a 4/4 bar at division 96 is 384 ticks, and 1500 goes up to 4 * 384
  // = 1536.
  EXPECT_EQ(r.file.length, 1536u);

  // 3/4 from tick 100 at division 96: bars of 288 counted from 100.
  r = readBytes(smf(0, 96, {cat({vlq(100), {0xFF, 0x58, 0x04, 3, 2, 24, 8}, eot(900)})}));
  // The end lies at 1000, 900 ticks after the meter starts. 900 % 288 is 36, so 252 ticks are
  // missing and the length is 1252. Counting bars from tick 0 would give 1152.
  EXPECT_EQ(r.file.length, 1000u + (288 - (900 % 288)));

  // An empty file (no tracks, so no track ends): length 0.
  r = readBytes(header(0, 0, 96));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.file.trackEnds.empty());
  EXPECT_EQ(r.file.length, 0u);

  // Bars of 0 ticks cannot round: the longest track is the length.
  for (Bytes sig : {Bytes{0xFF, 0x58, 0x04, 0, 2, 24, 8}, Bytes{0xFF, 0x58, 0x04, 4, 40, 24, 8}}) {
    r = readBytes(smf(0, 96, {cat({{0x00}, sig, eot(1001)})}));
    EXPECT_EQ(r.file.length, 1001u);
  }
}

// The header promises 3 tracks and 2 are there. The read fails, yet the model keeps what was read,
// and its track list still has the announced size of 3.
TEST(MidiFileReader, MissingTrackChunksKeepTheTracksRead) {
  Bytes bytes = cat({header(2, 3, 96), track(cat({{0x00, 0x90, 60, 1}, eot(0)})),
                     track(cat({{0x00, 0x90, 61, 1}, eot(0)}))});
  Read r = readBytes(bytes);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, kMidiReadMissingTrack);
  EXPECT_NE(r.text.find("3 track chunks, only 2"), std::string::npos) << r.text;
  ASSERT_EQ(r.file.tracks.size(), 3u);
  EXPECT_EQ(r.file.tracks[0].size(), 1u);
  EXPECT_EQ(r.file.tracks[1].size(), 1u);
}

TEST(MidiFileReader, OtherChunksAndLongerHeadersAreSkipped) {
  // Format 0, one track, division 96, then two extra bytes. The reader must move on by the chunk's
  // stated length of 8; after 6 bytes it would look for the next chunk in the wrong place.
  Bytes header8 = chunk("MThd", {0, 0, 0, 1, 0, 96, 0xAB, 0xCD});
  // Unknown chunks stand both before and after the header, and they do not count towards the one
  // announced track.
  Bytes bytes = cat({chunk("XFIH", {1, 2, 3}), header8, chunk("XFKM", {9, 9}),
                     track(cat({{0x00, 0x90, 60, 1}, eot(0)}))});
  Read r = readBytes(bytes);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_EQ(r.file.division, 96);
  EXPECT_EQ(flatten(r.file).size(), 1u);
}

// Status codes: each fixture raises one problem (the worst code survives).
TEST(MidiFileReader, StatusCodes) {
  struct Case {
    const char* name;
    Bytes bytes;
    // In this table ok is false just for problems with the header: missing, short, cut off or with
    // division 0. Damage inside a track leaves ok true and is reported through the code.
    bool ok;
    int code;
    const char* text;  // part of the error text
    // Shows how much survives each problem. Bytes after the end of track add no event, and in
    // "event past its chunk" the one event comes from the second, intact chunk.
    size_t events;     // events stored in all tracks
  };
  // A note-on with delta 0, used as the good event whose survival is counted. Together with a
  // 4-byte end of track it makes the 8 bytes present in the last row.
  const Bytes note = {0x00, 0x90, 60, 100};
  const Case cases[] = {
      {"format 1, track 0 shared with more tracks", smf(1, 96, {eot(), cat({note, eot()}), cat({note, eot()})}),
       true, kMidiReadTrackZeroShared, "track index 0", 2},
      {"escaped status with more bytes", smf(0, 96, {cat({{0x00, 0xF7, 0x03, 0xF8, 1, 2}, eot()})}), true,
       kMidiReadEscapeTruncated, "escaped status 0xf8", 1},
      {"unknown meta", smf(0, 96, {cat({{0x00, 0xFF, 0x21, 0x01, 0x00}, note, eot()})}), true,
       kMidiReadBadMeta, "meta event 0x21", 1},
      {"tempo of wrong length", smf(0, 96, {cat({{0x00, 0xFF, 0x51, 0x02, 1, 2}, eot()})}), true,
       kMidiReadBadMeta, "0x51 of length 2", 0},
      {"empty sequencer-specific", smf(0, 96, {cat({{0x00, 0xFF, 0x7F, 0x00}, eot()})}), true,
       kMidiReadBadMeta, "0x7f", 0},
      {"bytes after end of track", smf(0, 96, {cat({note, eot(), {0x00, 0x90, 61, 1}})}), true,
       kMidiReadAfterEndOfTrack, "after the end-of-track", 1},
      {"tempo outside track 0", smf(2, 96, {eot(), cat({{0x00, 0xFF, 0x51, 0x03, 7, 0xA1, 0x20}, eot()})}),
       true, kMidiReadTimingOutsideTrackZero, "outside track index 0", 0},
      {"codes only rise", smf(0, 96, {cat({note, eot(), {0x00, 0xFF, 0x21, 0x01, 0x00}})}), true,
       kMidiReadAfterEndOfTrack, "after the end-of-track", 1},
      {"no MThd", cat({track(eot())}), false, kMidiReadTruncated, "no \"MThd\"", 0},
      {"short MThd", cat({chunk("MThd", {0, 0, 0, 1, 0}), track(eot())}), false, kMidiReadTruncated,
       "fewer than 6", 0},
      {"MThd cut by the end of the data", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0}, false,
       kMidiReadTruncated, "header chunk cut short", 0},
      {"division 0", smf(0, 0, {cat({note, eot()})}), false, kMidiReadTruncated, "division is 0", 0},
      {"data byte without running status", smf(0, 96, {cat({{0x00, 60, 100}, eot()})}), true,
       kMidiReadTruncated, "no running status", 0},
      {"event past its chunk", cat({header(0, 2, 96), track({0x00, 0x90, 60}), track(cat({note, eot()}))}),
       true, kMidiReadTruncated, "runs past the end of its chunk", 1},
      {"no end of track", smf(0, 96, {note}), true, kMidiReadTruncated, "no end-of-track", 1},
      {"sysex longer than its chunk", smf(0, 96, {cat({note, {0x00, 0xF0, 0x7F, 1, 2}})}), true,
       kMidiReadTruncated, "system-exclusive event of 127 bytes", 1},
      {"text longer than its chunk", smf(0, 96, {cat({note, {0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 1}})}),
       true, kMidiReadTruncated, "meta event 0x01 runs past", 1},
      {"delta of 5 bytes", smf(0, 96, {cat({note, {0x81, 0x80, 0x80, 0x80, 0x00}, note, eot()})}), true,
       kMidiReadTruncated, "longer than 4 bytes", 1},
      {"chunk longer than the data", cat({header(0, 1, 96), chunk("MTrk", cat({note, eot()}), 4000)}),
       true, kMidiReadTruncated, "announces 4000 bytes, only 8 present", 1},
  };
  // Each check prints the case name and does not end the test, so one bad row does not hide the
  // rows after it.
  for (const Case& c : cases) {
    Read r = readBytes(c.bytes);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name << ": " << r.text;
    EXPECT_NE(r.text.find(c.text), std::string::npos) << c.name << ": " << r.text;
    EXPECT_EQ(flatten(r.file).size(), c.events) << c.name;
  }
}

TEST(MidiFileReader, BrokenTrackDoesNotStopTheNextOne) {
  // Track 0 breaks inside its chunk (a data byte without a status); track 1
  // still reads from its own chunk start.
  Bytes bytes = cat({header(2, 2, 96), track(cat({{0x00, 60, 100, 0x00, 0x90}, eot()})),
                     track(cat({{0x00, 0x90, 61, 1}, eot(7)}))});
  Read r = readBytes(bytes);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.code, kMidiReadTruncated);
  EXPECT_NE(r.text.find("track chunk 0"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("no running status"), std::string::npos) << r.text;
  // The 0x90 that follows the fault in chunk 0 is not used to pick up again: the rest of that
  // chunk is dropped, and the single event belongs to track 1.
  const auto ev = flatten(r.file);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (TimedEvent{0, 1, 0x90, 61, 1, {}}));
  // Track 0 broke at tick 0, so that is its end. Track 1 has its full 7 ticks.
  EXPECT_EQ(r.file.trackEnds, (std::vector<uint32_t>{0, 7}));
}

TEST(MidiFileReader, ReaderStartsAfreshForEachFile) {
  MidiFile f;
  MidiFileReader reader(&f);
  // 3/4 and a running status left over from the first file must not leak.
  const Bytes first = smf(0, 96, {cat({{0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8, 0x00, 0x90, 60, 1}, eot(10)})});
  ASSERT_TRUE(reader.read(first.data(), first.size()));
  EXPECT_EQ(f.length, 288u);
  // The first chunk starts with a data byte. With a leftover 0x90 it would pass as note 61; a
  // fresh reader has to report a missing status. The second chunk supplies the end at tick 10.
  const Bytes second = smf(2, 96, {cat({{0x00, 61, 1}, eot(10)}), eot(10)});
  reader.read(second.data(), second.size());
  EXPECT_EQ(reader.statusCode(), kMidiReadTruncated);
  EXPECT_EQ(f.length, 384u);  // 4/4 again
  // Also shows that the note from the first file is gone, although both reads fill the same model.
  EXPECT_TRUE(flatten(f).empty());
}

TEST(MidiFileReader, ReadsFilesFromDisk) {
  MidiFile f;
  MidiFileReader reader(&f);
  // A file that cannot be opened has the same code as truncated data; the path in the error text
  // tells which file it was.
  EXPECT_FALSE(reader.readFile("/nonexistent/none.mid"));
  EXPECT_EQ(reader.statusCode(), kMidiReadTruncated);
  EXPECT_NE(reader.errorText().find("/nonexistent/none.mid"), std::string::npos);
  EXPECT_FALSE(reader.readFile("/"));  // a folder is not a file
  EXPECT_EQ(reader.statusCode(), kMidiReadTruncated);
  // KVF_SOURCE_DIR is a string literal that the compiler joins with the one after it, which is why
  // there is no plus sign. The ASSERT stops here, since the checks below need a model that was
  // filled.
  ASSERT_TRUE(reader.readFile(KVF_SOURCE_DIR "/product/demo/demo.mid")) << reader.errorText();
  EXPECT_EQ(reader.statusCode(), 0) << reader.errorText();
  EXPECT_FALSE(flatten(f).empty());
}

// ---------------------------------------------------------------- cursor

TEST(MidiSequenceCursor, HandsOutEventsInTimeOrderBeforeTheLimit) {
  // Track 0: ticks 0, 10, 10 (a sysex); track 1: ticks 0, 5, 10.
  Read r = readBytes(smf(2, 96, {cat({{0x00, 0x90, 60, 1, 0x0A, 0x90, 61, 1, 0x00, 0xF0, 0x02, 0x01, 0xF7}, eot()}),
                                 cat({{0x00, 0x90, 70, 1, 0x05, 0x90, 71, 1, 0x05, 0x90, 72, 1}, eot()})}));
  // The file plays normally but is not free of codes: track index 0 holds events and another track
  // follows it.
  ASSERT_EQ(r.code, kMidiReadTrackZeroShared) << r.text;
  MidiSequenceCursor cursor(r.file);
  r.file.clear();  // the cursor plays its own copy
  MidiFileEvent e;
  int t = -1;
  // Drains the cursor up to a limit and packs track and first data byte into one number, so 1070
  // is note 70 on track 1. The sysex has no data byte of this kind and shows up as 0.
  auto take = [&](uint32_t until) {
    std::vector<std::pair<uint32_t, int>> got;
    while (cursor.next(until, e, t)) got.push_back({cursor.elapsed(), t * 1000 + e.data1});
    return got;
  };
  using V = std::vector<std::pair<uint32_t, int>>;
  EXPECT_EQ(take(1), (V{{0, 60}, {0, 1070}}));
  EXPECT_EQ(take(10), (V{{5, 1071}}));  // tick 10 is not before 10
  // Three events share tick 10: both of track 0 in their own order, then the one of track 1.
  EXPECT_EQ(take(11), (V{{10, 61}, {10, 0}, {10, 1072}}));
  // The last event handed out was note 72 of track 1, and e still shows its status after the call
  // that returned false.
  EXPECT_EQ(e.status, 0x90);
  EXPECT_EQ(take(0xFFFFFFFF), V{});
  // The cursor already stands at tick 10, so a limit of 5 must give nothing and must not move it
  // back.
  EXPECT_FALSE(cursor.next(5, e, t));  // elapsed beyond the limit

  cursor.rewind();
  EXPECT_EQ(cursor.elapsed(), 0u);
  // Plays to the end again so that the next rewind starts from a finished cursor.
  take(11);
  // The sysex at 10 borrows the cursor's payload.
  cursor.rewind();
  // The call to next() must stand first in the condition, since the status test reads what it has
  // just filled in. The loop also ends when the events run out, which the ASSERT below catches.
  while (cursor.next(11, e, t) && e.status != 0xF0) {
  }
  ASSERT_EQ(e.status, 0xF0);
  EXPECT_FALSE(e.owned);
  ASSERT_EQ(e.length, 2);
  EXPECT_EQ(e.data[0], 0x01);
  // The event points straight into the cursor's copy of the file, so its data must not be used
  // after the cursor is gone.
  EXPECT_EQ(e.data, cursor.file().tracks[0][2].data);
}

TEST(MidiSequenceCursor, EmptyFilesAndEmptyTracks) {
  MidiFile empty;
  MidiSequenceCursor none(empty);
  MidiFileEvent e;
  int t;
  EXPECT_FALSE(none.next(0xFFFFFFFF, e, t));
  // Track 0 has no events at all and must not hold up track 1. The limit is 4 because next() hands
  // out events strictly before it and the note lies at tick 3.
  Read r = readBytes(smf(2, 96, {eot(), cat({vlq(3), {0x90, 1, 1}, eot()})}));
  MidiSequenceCursor c(r.file);
  ASSERT_TRUE(c.next(4, e, t));
  EXPECT_EQ(t, 1);
  EXPECT_EQ(c.elapsed(), 3u);
  EXPECT_FALSE(c.next(0xFFFFFFFF, e, t));
}

// The tracks merged as a sort by tick, then track, then place in the track
// would merge them: (tick, track, data1) of every event.
std::vector<std::tuple<uint64_t, int, int>> sortedMerge(const MidiFile& f) {
  // The place in the track comes before data1 in the tuple. It decides all ties within a track, so
  // std::sort, which is not stable, still gives one fixed order.
  std::vector<std::tuple<uint64_t, int, size_t, int>> all;
  for (size_t t = 0; t < f.tracks.size(); ++t) {
    // 64 bits wide so that adding up many deltas does not wrap around.
    uint64_t tick = 0;
    for (size_t i = 0; i < f.tracks[t].size(); ++i) {
      tick += f.tracks[t][i].delta;
      all.emplace_back(tick, static_cast<int>(t), i, f.tracks[t][i].data1);
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<std::tuple<uint64_t, int, int>> merged;
  for (const auto& a : all) merged.emplace_back(std::get<0>(a), std::get<1>(a), std::get<3>(a));
  return merged;
}

// What the cursor hands out, asking in windows of `step` ticks up to `last`,
// then for everything left.
std::vector<std::tuple<uint64_t, int, int>> cursorMerge(MidiSequenceCursor& cursor, uint64_t step,
                                                        uint64_t last) {
  std::vector<std::tuple<uint64_t, int, int>> got;
  MidiFileEvent e;
  int t = -1;
  // The counter has 64 bits so that it can step past last without wrapping. step must not be 0. If
  // it is larger than last, no window is tried and the loop below takes everything at once.
  for (uint64_t until = step; until <= last; until += step)
    while (cursor.next(static_cast<uint32_t>(until), e, t)) got.emplace_back(cursor.elapsed(), t, e.data1);
  while (cursor.next(0xFFFFFFFFu, e, t)) got.emplace_back(cursor.elapsed(), t, e.data1);
  return got;
}

// Many tracks with many equal ticks: the events come out in tick order, equal
// ticks in track order and each track in its own order, asked for all at once
// or a few ticks at a time, before and after a rewind.
TEST(MidiSequenceCursor, MergesTracksByTickThenTrack) {
  MidiFile f;
  // 41 chunks of format 1 give 40 tracks, because the first two share index 0.
  f.setHeader(1, 41, 96);
  ASSERT_EQ(f.tracks.size(), 40u);
  // A fixed seed builds the same file on every run, so a failure can be repeated.
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    // Uses the upper half of the state, since the low bits of such a generator repeat after few
    // steps. The result lies in 0 to n - 1.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // A track gets 0 to 59 events, so empty ones can occur. About three of four deltas are 0, which
  // makes the many equal ticks, and data1 holds the event's place so that swapped events show.
  for (int t = 0; t < 40; ++t)
    for (int i = 0, count = static_cast<int>(next(60)); i < count; ++i)
      f.addEvent(MidiFileEvent(next(4) == 0 ? next(50) : 0, 0x90, static_cast<uint8_t>(i), 1), t);
  const auto want = sortedMerge(f);
  // Makes sure that the random file is large enough to mean something, and that want.back() below
  // has an element to return.
  ASSERT_GT(want.size(), 500u);
  MidiSequenceCursor cursor(f);
  // Windows of 1 and 7 ticks stop the cursor between events again and again. No tick can exceed 59
  // * 49 = 2891, so a step of 1000000 asks for everything in one go.
  for (uint64_t step : {1u, 7u, 1000000u}) {
    SCOPED_TRACE(step);
    cursor.rewind();
    // The list is sorted by tick, so its last element holds the highest tick and the windows reach
    // up to it.
    EXPECT_EQ(cursorMerge(cursor, step, std::get<0>(want.back())), want);
  }
}

// The reproducer of the merge's cost (65,535 tracks, 20,000 events): every
// event in order. A scan of every track per event made it tracks x events
// (1.3e9 steps); the merge makes it events x log(tracks).
TEST(MidiSequenceCursor, ManyTracksInOrder) {
  MidiFile f;
  MidiFileReader reader(&f);
  ASSERT_TRUE(reader.readFile(KVF_SOURCE_DIR "/tests/modules/midi/data/tracks_65535_events_20000.mid"))
      << reader.errorText();
  ASSERT_EQ(f.tracks.size(), 65535u);
  const auto want = sortedMerge(f);
  EXPECT_GE(want.size(), 20000u);
  MidiSequenceCursor cursor(f);
  // With last = 0 no window is tried, and the cursor runs through all tracks under a single limit.
  EXPECT_EQ(cursorMerge(cursor, 1u << 30, 0), want);
}

// ---------------------------------------------------------------- oracle

// Writes MIDI files with mido, reads them back with mido and prints what a
// reader following the file format must find: per track index the stored
// (non-meta) events with ticks, track ends, the tempo map, the tempo and
// meter at the start, the bar-rounded length, the expected status code and
// the time-ordered playback list.
const char* kOracle = R"PY(
import os, random, sys
import mido
from mido import MidiFile, MidiTrack, Message, MetaMessage

out = sys.argv[1]
files = []

def save(name, mf):
    path = os.path.join(out, name + '.mid')
    mf.save(path)
    files.append((name, path))

def track(*msgs):
    t = MidiTrack()
    t.extend(msgs)
    return t

M, Meta = Message, MetaMessage

# Format 0: running status, every channel message kind, sysex, texts.
mf = MidiFile(type=0, ticks_per_beat=96)
mf.tracks.append(track(
    Meta('track_name', name='lead'), Meta('set_tempo', tempo=600000),
    Meta('time_signature', numerator=3, denominator=4), Meta('key_signature', key='D'),
    M('program_change', channel=0, program=5),
    M('note_on', note=60, velocity=100), M('note_on', note=64, velocity=90, time=0),
    M('note_on', note=67, velocity=80, time=12), M('note_off', note=60, velocity=64, time=48),
    M('note_on', note=64, velocity=0, time=0), M('control_change', control=7, value=100, time=3),
    M('control_change', control=10, value=20), M('pitchwheel', pitch=-2000, time=5),
    M('pitchwheel', pitch=8191), M('aftertouch', value=33, time=1), M('polytouch', note=67, value=9),
    Meta('text', text='middle', time=7), M('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=2),
    Meta('marker', text='m'), M('note_off', note=67, time=30), Meta('end_of_track', time=100)))
save('format0_running_status', mf)

# Format 1: tempo track with changes, two music tracks on two channels.
mf = MidiFile(type=1, ticks_per_beat=480)
mf.tracks.append(track(
    Meta('set_tempo', tempo=500000), Meta('time_signature', numerator=4, denominator=4),
    Meta('set_tempo', tempo=400000, time=480), Meta('set_tempo', tempo=750000, time=1440),
    Meta('time_signature', numerator=6, denominator=8, time=1920), Meta('end_of_track', time=10)))
a = [M('note_on', note=48 + i % 12, velocity=70, time=0 if i == 0 else 120) for i in range(24)]
mf.tracks.append(track(*a, M('note_off', note=50, time=60, channel=0)))
b = []
for i in range(16):
    b.append(M('note_on', channel=9, note=36 + i % 3, velocity=110, time=240))
    b.append(M('note_off', channel=9, note=36 + i % 3, time=60))
mf.tracks.append(track(*b, M('control_change', channel=9, control=64, value=0, time=7)))
save('format1_tempo_changes', mf)

# Format 1 with one music track: it alone fills track index 0.
mf = MidiFile(type=1, ticks_per_beat=120)
mf.tracks.append(track(Meta('set_tempo', tempo=428571), Meta('time_signature', numerator=5, denominator=8)))
mf.tracks.append(track(M('note_on', note=72, velocity=64, time=10), M('note_off', note=72, time=110)))
save('format1_single_music_track', mf)

# Time-code divisions (high byte minus the frames per second).
mf = MidiFile(type=0, ticks_per_beat=(0xE728 - 0x10000))
mf.tracks.append(track(M('note_on', note=60, velocity=1, time=40), M('note_off', note=60, time=1000)))
save('smpte_25fps_40', mf)
mf = MidiFile(type=1, ticks_per_beat=(0xE250 - 0x10000))
mf.tracks.append(track(Meta('set_tempo', tempo=500000)))
mf.tracks.append(track(M('note_on', note=61, velocity=2, time=80), M('note_off', note=61, time=80)))
save('smpte_30fps_80', mf)

# Format 2: timing meta outside track 0 (ignored), long sysex, long deltas,
# system-common messages, an unknown meta type. (The writer refuses
# real-time messages; those are covered by hand-built files.)
mf = MidiFile(type=2, ticks_per_beat=96)
mf.tracks.append(track(Meta('time_signature', numerator=2, denominator=2, time=96),
                       M('sysex', data=list(range(100)) * 2, time=3), M('note_on', note=1, time=2000000),
                       Meta('sequencer_specific', data=[1, 2, 3]), Meta('midi_port', port=2, time=1)))
mf.tracks.append(track(Meta('set_tempo', tempo=300000), Meta('smpte_offset', frame_rate=25, hours=1),
                       M('song_select', song=3, time=5), M('songpos', pos=1000, time=1),
                       M('note_on', note=9, velocity=9, time=0x0FFFFFF0)))
mf.tracks.append(track())
save('format2_mixed', mf)

# Many tracks of random notes for the playback order.
rnd = random.Random(142)
mf = MidiFile(type=1, ticks_per_beat=96)
mf.tracks.append(track(Meta('set_tempo', tempo=512345)))
for ch in range(5):
    msgs = []
    for i in range(300):
        msgs.append(M('note_on', channel=ch, note=rnd.randrange(128), velocity=rnd.randrange(1, 128),
                      time=rnd.choice([0, 0, 1, 2, 5, 24, 96])))
        if rnd.random() < 0.1:
            msgs.append(M('control_change', channel=ch, control=rnd.randrange(120), value=rnd.randrange(128)))
    mf.tracks.append(track(*msgs))
save('format1_random_five_tracks', mf)

if len(sys.argv) > 2:
    files.append(('demo', sys.argv[2]))

def meta_bytes(msg):
    b = msg.bytes()
    i, n = 2, 0
    while True:
        c = b[i]; i += 1; n = (n << 7) | (c & 0x7F)
        if c < 0x80:
            return b[1], n

LISTED = {0x00: (0, 2), 0x2F: (0,), 0x51: (3,), 0x54: (5,), 0x58: (4,), 0x59: (2,)}
def meta_code(kind, n, index):
    if 1 <= kind <= 9: return 0
    if kind == 0x7F: return 0 if n > 0 else 4
    if kind not in LISTED or n not in LISTED[kind]: return 4
    if kind in (0x51, 0x54, 0x58) and index != 0: return 6
    return 0

for name, path in files:
    mf = MidiFile(path)
    fmt, chunks, div = mf.type, len(mf.tracks), mf.ticks_per_beat & 0xFFFF
    count = chunks - 1 if fmt == 1 and chunks > 1 else chunks
    lists = [[] for _ in range(count)]
    ends = [0] * count
    tmap, code = [], 0
    last_sig, last_sig_tick = (4, 2), 0
    for i, tr in enumerate(mf.tracks):
        index = (0 if i == 0 else i - 1) if fmt == 1 else i
        now = stored = mapped = 0
        for msg in tr:
            now += msg.time
            if msg.is_meta:
                kind, n = meta_bytes(msg)
                code = max(code, meta_code(kind, n, index))
                if index == 0 and msg.type == 'set_tempo':
                    tmap.append((now - mapped, 0, msg.tempo, 0, 0, 0, 0)); mapped = now
                elif index == 0 and msg.type == 'time_signature':
                    power = msg.denominator.bit_length() - 1
                    tmap.append((now - mapped, 1, 0, msg.numerator, power, msg.clocks_per_click,
                                 msg.notated_32nd_notes_per_beat))
                    mapped = now
                    last_sig, last_sig_tick = (msg.numerator, power), now
                continue
            raw = msg.bytes()
            if msg.type == 'sysex':
                ev = (0xF0, 0, 0, bytes(msg.data) + b'\xf7')
            else:
                ev = (raw[0], raw[1] if len(raw) > 1 else 0, raw[2] if len(raw) > 2 else 0, b'')
            lists[index].append((now - stored,) + ev)
            stored = now
        ends[index] = now
        if fmt != 0 and index == 0 and count > 1 and lists[0]:
            code = max(code, 1)
    print('file', name)
    print('header', 1 if fmt != 0 else 0, count, div)
    if div & 0x8000:
        signed = mf.ticks_per_beat if mf.ticks_per_beat < 0 else div - 0x10000
        print('smpte', -(signed >> 8), div & 0xFF)
    timeline = []
    for t, lst in enumerate(lists):
        print('track', t)
        tick = 0
        for seq, (delta, status, d1, d2, payload) in enumerate(lst):
            tick += delta
            print('ev', tick, status, d1, d2, payload.hex() or '-')
            timeline.append((tick, t, seq, status, d1, d2))
        print('end', t, ends[t])
    for e in tmap:
        print('map', *e)
    bpm, num, den = 120.0, 4, 4
    for e in tmap:
        if e[0] > 0: break
        if e[1] == 0 and e[2] > 0: bpm = mido.tempo2bpm(e[2])
        if e[1] == 1: num, den = max(1, e[3]), 2 ** min(e[4], 6)
    print('tempo %.6f %d %d' % (bpm, num, den))
    bar = 0 if last_sig[1] > 31 else ((last_sig[0] * 4 * div) & 0xFFFFFFFF) >> last_sig[1]
    if ends:
        m = max(ends)
        r = 0 if bar == 0 else ((m - last_sig_tick) & 0xFFFFFFFF) % bar
        length = m if r == 0 else m + bar - r
    else:
        r = 0 if bar == 0 else (-last_sig_tick & 0xFFFFFFFF) % bar
        length = 0 if r == 0 else bar - r
    print('length', length)
    print('code', code)
    for tick, t, seq, status, d1, d2 in sorted(timeline, key=lambda x: (x[0], x[1], x[2])):
        print('at', tick, t, status, d1, d2)
)PY";

// Runs the script with two arguments: the folder for its files, and the demo file, which it adds
// to its list. Any nonzero exit status becomes an empty string, which the caller treats as
// failure.
std::string runOracle(const std::string& dir) {
  const std::string script = dir + "/oracle.py";
  // The unnamed stream closes at the end of this statement, so the script is completely on disk
  // before Python is started.
  std::ofstream(script) << kOracle;
  const std::string command = std::string(KVF_PYTHON) + " " + script + " " + dir + " " +
                              KVF_SOURCE_DIR "/product/demo/demo.mid";
  const kvf_test::CommandResult r = kvf_test::run_command(command);
  return r.status == 0 ? r.out : std::string();
}

// The same report from our reader and cursor.
std::string report(const std::string& name, const MidiFile& f, int code, bool stepTicks) {
  // The lines must come in the script's order and wording: file, header, smpte, the tracks, map,
  // tempo, length, code, then the playback list. A change on one side needs the same change on the
  // other.
  std::ostringstream o;
  // Keeps the numbers plain: a global locale with digit grouping could otherwise print 2000000
  // with separators, and the line would no longer match.
  o.imbue(std::locale::classic());
  o << "file " << name << "\n";
  o << "header " << f.multiTrackFormat << " " << f.trackCount << " " << f.division << "\n";
  if (f.isSmpteDivision()) o << "smpte " << f.smpteFramesPerSecond() << " " << f.smpteTicksPerFrame() << "\n";
  const auto events = flatten(f);
  // Moves once through the flat list across all tracks. This works because flatten() gives the
  // events track by track, so each track takes up where the one before it stopped.
  size_t k = 0;
  for (size_t t = 0; t < f.tracks.size(); ++t) {
    o << "track " << t << "\n";
    for (; k < events.size() && events[k].track == int(t); ++k) {
      const auto& e = events[k];
      std::string hex;
      // Two hex digits and the terminating zero.
      char b[3];
      for (uint8_t x : e.payload) std::snprintf(b, 3, "%02x", x), hex += b;
      o << "ev " << e.tick << " " << e.status << " " << e.data1 << " " << e.data2 << " "
        << (hex.empty() ? "-" : hex) << "\n";
    }
    o << "end " << t << " " << f.trackEnds[t] << "\n";
  }
  // Deltas are relative to the previous map entry, as in the script, and kind must print as 0 for
  // a tempo and 1 for a meter.
  for (const TempoMapEntry& m : f.tempoMap)
    o << "map " << m.delta << " " << m.kind << " " << m.tempo << " " << int(m.numerator) << " "
      << int(m.denominatorPower) << " " << int(m.clocksPerClick) << " " << int(m.thirtySecondsPerQuarter)
      << "\n";
  float bpm;
  int num, den;
  f.getTempoAndMeter(bpm, num, den);
  char tempo[64];
  std::snprintf(tempo, sizeof tempo, "tempo %.6f %d %d", double(bpm), num, den);
  o << tempo << "\n";
  o << "length " << f.length << "\n";
  o << "code " << code << "\n";

  // Playback order: all at once, and (for short files) as a player steps
  // tick by tick, which must hand out each event exactly at its tick.
  MidiSequenceCursor cursor(f);
  MidiFileEvent e;
  int t;
  std::ostringstream all, stepped;
  uint32_t lastTick = 0;
  // The highest 32-bit limit takes everything in one pass. The tick of the last event then sets
  // the range for the stepped run below.
  while (cursor.next(0xFFFFFFFFu, e, t)) {
    all << "at " << cursor.elapsed() << " " << t << " " << int(e.status) << " " << int(e.data1) << " "
        << int(e.data2) << "\n";
    lastTick = cursor.elapsed();
  }
  o << all.str();
  // The step loop makes at least one call per tick, so files with huge deltas, such as the 2000000
  // in format2_mixed, are left out.
  if (stepTicks && lastTick < 200000) {
    cursor.rewind();
    // The limit is p + 1 because events at the limit itself are held back. The line prints p and
    // not elapsed(), so an event handed out a tick early or late makes the two texts differ.
    for (uint32_t p = 0; p <= lastTick; ++p)
      while (cursor.next(p + 1, e, t))
        stepped << "at " << p << " " << t << " " << int(e.status) << " " << int(e.data1) << " "
                << int(e.data2) << "\n";
    EXPECT_EQ(stepped.str(), all.str()) << name;
  }
  return o.str();
}

// Splits at line ends and drops them. A final newline does not produce an extra empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(MidiFileOracle, SameEventsTicksMapAndOrderAsMido) {
  // A writable array, since mkdtemp replaces the X characters in place with the name it has
  // chosen.
  char tmpl[] = "/tmp/kvf_midi_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string expected = runOracle(dir);
  ASSERT_FALSE(expected.empty()) << "the python oracle failed";

  // Split the oracle's output per file and compare with our report.
  std::vector<std::string> want = lines(expected);
  int files = 0;
  // Has no step of its own: i jumps to j, the start of the next section, in the body.
  for (size_t i = 0; i < want.size();) {
    // rfind with position 0 can match at the start alone, so this tests for a prefix. Output that
    // does not begin with a file line would put every later section out of step.
    ASSERT_EQ(want[i].rfind("file ", 0), 0u);
    const std::string name = want[i].substr(5);
    size_t j = i + 1;
    while (j < want.size() && want[j].rfind("file ", 0) != 0) ++j;
    const std::vector<std::string> expectLines(want.begin() + long(i), want.begin() + long(j));
    i = j;

    // The demo file is read from the source tree; the others are in the temporary folder under the
    // names the script printed.
    const std::string path = name == "demo" ? KVF_SOURCE_DIR "/product/demo/demo.mid" : dir + "/" + name + ".mid";
    MidiFile f;
    MidiFileReader reader(&f);
    EXPECT_TRUE(reader.readFile(path)) << name << ": " << reader.errorText();
    const std::vector<std::string> got = lines(report(name, f, reader.statusCode(), true));
    ++files;
    // Runs to the end of the longer list, so a report that is cut short or has extra lines also
    // fails, with "<missing>" in place of the absent line.
    for (size_t k = 0; k < std::max(got.size(), expectLines.size()); ++k) {
      const std::string g = k < got.size() ? got[k] : "<missing>";
      const std::string w = k < expectLines.size() ? expectLines[k] : "<missing>";
      // The model stores the tempo as a float and the script calculates in double, so the last
      // digits may differ. At 120 bpm the allowed gap is 0.00012; the meter must match exactly.
      if (w.rfind("tempo ", 0) == 0 && g.rfind("tempo ", 0) == 0) {
        double wb, gb;
        int wn, wd, gn, gd;
        std::sscanf(w.c_str(), "tempo %lf %d %d", &wb, &wn, &wd);
        std::sscanf(g.c_str(), "tempo %lf %d %d", &gb, &gn, &gd);
        EXPECT_NEAR(gb, wb, wb * 1e-6) << name;
        EXPECT_EQ(gn, wn) << name;
        EXPECT_EQ(gd, wd) << name;
        continue;
      }
      // Reports the first difference of a file and leaves it there, since one missing line would
      // shift all the lines after it.
      if (g != w) {
        ADD_FAILURE() << name << " line " << k << ": got \"" << g << "\", mido says \"" << w << "\"";
        break;
      }
    }
  }
  // Seven files written by the script and the demo. This catches a script that ends normally but
  // has left out files.
  EXPECT_EQ(files, 8);
  std::filesystem::remove_all(dir);
}

}  // namespace
