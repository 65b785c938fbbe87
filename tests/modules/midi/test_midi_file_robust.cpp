// The MIDI file reader on broken input: truncated, oversized-length and
// garbage files, and random mutations of a valid file. Every one must end in
// the reader's failure value (false or an error code) with an error text,
// never in a crash, a hang, a read outside the data or a huge allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "modules/midi/midi_file.h"
#include "tests/support/counting_new.h"
#include "tests/modules/midi/test_midi_file_bytes.h"

using namespace midi_test;

namespace {

constexpr size_t kAllocationLimit = 4u << 20;

struct Outcome {
  bool ok;
  int code;
  std::string text;
  size_t events;
  size_t largest;
};

bool knownCode(int code) {
  for (int c : {0, 1, 2, 4, 5, 6, 7, 1001, 1002, 1003, 1004})
    if (code == c) return true;
  return false;
}

// Reads bytes, checks the model's invariants and walks a cursor over it.
Outcome readChecked(const Bytes& bytes) {
  test_alloc::watch_largest(true);
  MidiFile file;
  MidiFileReader reader(&file);
  // A copy in a buffer of its own exact size, so the sanitizer sees any read past it.
  uint8_t* exact = bytes.empty() ? nullptr : new uint8_t[bytes.size()];
  if (exact) std::copy(bytes.begin(), bytes.end(), exact);
  const bool ok = reader.read(exact, bytes.size());
  delete[] exact;
  Outcome out{ok, reader.statusCode(), reader.errorText(), 0, 0};
  EXPECT_TRUE(knownCode(out.code)) << out.code;
  EXPECT_EQ(out.code == 0, out.text.empty()) << out.text;
  EXPECT_EQ(file.tracks.size(), file.trackCount);
  EXPECT_GE(file.trackEnds.size(), file.tracks.size());
  for (const auto& t : file.tracks)
    for (const MidiFileEvent& e : t) {
      ++out.events;
      EXPECT_EQ(e.data != nullptr, e.length > 0);
      EXPECT_LE(size_t(e.length), bytes.size());
    }
  EXPECT_LE(out.events, bytes.size());
  MidiSequenceCursor cursor(file);
  MidiFileEvent e;
  int t;
  size_t handed = 0;
  while (cursor.next(0xFFFFFFFFu, e, t)) ++handed;
  EXPECT_LE(handed, out.events);
  test_alloc::watch_largest(false);
  out.largest = test_alloc::largest();
  EXPECT_LT(out.largest, kAllocationLimit) << "allocation of " << out.largest << " bytes";
  return out;
}

// A valid format-1 file using most of the format: tempo track, running
// status, real-time bytes, sysex and escapes, texts, a second music track.
Bytes richFile() {
  const Bytes tempo = cat({{0x00, 0xFF, 0x03, 0x04, 'm', 'a', 'i', 'n'},
                           {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                           {0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8},
                           vlq(960), {0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80}, eot(0)});
  const Bytes a = cat({{0x00, 0xC0, 0x05, 0x00, 0x90, 60, 100, 0x30, 62, 90, 0x00, 0xF8},
                       {0x10, 0x80, 60, 0x40, 0x20, 62, 0xFA, 0x40},
                       {0x05, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                       {0x03, 0xF7, 0x01, 0xFC},
                       {0x00, 0xB0, 64, 127, 0x81, 0x00, 64, 0},
                       {0x00, 0xFF, 0x7F, 0x03, 0x00, 0x20, 0x11},
                       {0x00, 0xE0, 0x00, 0x40, 0x08, 0xD0, 0x33, 0x00, 0xA0, 60, 10},
                       eot(96)});
  const Bytes b = cat({{0x00, 0x99, 36, 110, 0x60, 36, 0, 0x60, 0xF2, 0x10, 0x20, 0x00, 0xF3, 0x02}, eot(10)});
  return smf(1, 96, {tempo, a, b});
}

TEST(MidiFileRobust, TheRichFileIsValid) {
  const Outcome o = readChecked(richFile());
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.code, kMidiReadTrackZeroShared) << o.text;  // two music tracks in format 1
  EXPECT_EQ(o.events, 18u);
}

TEST(MidiFileRobust, EveryTruncationFailsClearly) {
  const Bytes full = richFile();
  for (size_t n = 0; n < full.size(); ++n) {
    const Outcome o = readChecked(Bytes(full.begin(), full.begin() + long(n)));
    EXPECT_TRUE(!o.ok || o.code >= 1000) << "prefix of " << n << " bytes: " << o.code;
    EXPECT_FALSE(o.text.empty()) << n;
  }
}

TEST(MidiFileRobust, OversizedLengthsNeverAllocateOrReadBeyondTheData) {
  const Bytes note = {0x00, 0x90, 60, 100};
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    int code;
  } cases[] = {
      {"track chunk of 4 GB", cat({header(0, 1, 96), chunk("MTrk", cat({note, eot()}), 0xFFFFFFFF)}), true,
       kMidiReadTruncated},
      {"header chunk of 4 GB", cat({chunk("MThd", {0, 0, 0, 1, 0, 96}, 0xFFFFFFFF), track(eot())}), false,
       kMidiReadMissingTrack},
      {"foreign chunk of 4 GB", cat({chunk("RIFF", {1, 2, 3}, 0xFFFFFFFF), header(0, 1, 96), track(eot())}),
       false, kMidiReadTruncated},
      {"sysex of 256 MB", smf(0, 96, {cat({{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, eot()})}), true,
       kMidiReadTruncated},
      {"escape of 256 MB", smf(0, 96, {cat({{0x00, 0xF7, 0xFF, 0xFF, 0xFF, 0x7F, 0xF8}, eot()})}), true,
       kMidiReadTruncated},
      {"text of 256 MB", smf(0, 96, {cat({{0x00, 0xFF, 0x05, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}, eot()})}), true,
       kMidiReadTruncated},
      {"sequencer data of 256 MB", smf(0, 96, {cat({{0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, eot()})}), true,
       kMidiReadTruncated},
      {"unknown meta of 256 MB", smf(0, 96, {cat({{0x00, 0xFF, 0x60, 0xFF, 0xFF, 0xFF, 0x7F}, eot()})}), true,
       kMidiReadTruncated},
      {"65535 tracks announced", cat({header(2, 0xFFFF, 96), track(eot())}), false, kMidiReadMissingTrack},
      {"length quantity of 8 bytes", smf(0, 96, {cat({{0x00, 0xF0, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, eot()})}),
       true, kMidiReadTruncated},
      {"delta quantity without end", smf(0, 96, {Bytes(40, 0x81)}), true, kMidiReadTruncated},
  };
  for (const Case& c : cases) {
    const Outcome o = readChecked(c.bytes);
    EXPECT_EQ(o.ok, c.ok) << c.name;
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.text;
    EXPECT_FALSE(o.text.empty()) << c.name;
  }
  // The watch does see allocations: 65535 empty track lists take over 1 MB.
  EXPECT_GT(readChecked(cases[8].bytes).largest, size_t(1) << 20);
}

TEST(MidiFileRobust, GarbageIsRefused) {
  std::mt19937 rng(142);
  for (int i = 0; i < 500; ++i) {
    Bytes bytes(rng() % 300);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    const Outcome o = readChecked(bytes);
    EXPECT_FALSE(o.ok) << i;
    EXPECT_GE(o.code, 1000) << i;
    // A valid header followed by random track bytes: anything but a crash.
    Bytes framed = cat({header(uint16_t(rng() % 3), uint16_t(1 + rng() % 3), 96), chunk("MTrk", bytes)});
    readChecked(framed);
  }
}

// Random mutations of a valid file (deterministic seed, bounded count).
TEST(MidiFileRobust, MutationFuzz) {
  const Bytes valid = richFile();
  std::mt19937 rng(9142);
  const uint8_t interesting[] = {0x00, 0x01, 0x2F, 0x51, 0x58, 0x7F, 0x80, 0x81, 0x90, 0xF0, 0xF7, 0xF8, 0xFF};
  int clean = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes b = valid;
    const int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits && !b.empty(); ++k) {
      const size_t at = rng() % b.size();
      switch (rng() % 6) {
        case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: b[at] = interesting[rng() % sizeof interesting]; break;
        case 2: b[at] = uint8_t(rng()); break;
        case 3: b.insert(b.begin() + long(at), uint8_t(rng())); break;
        case 4: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 8))); break;
        case 5: b.resize(at); break;
      }
    }
    const Outcome o = readChecked(b);
    if (o.ok && o.code < 1000) ++clean;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "mutation " << i << " failed";
      break;
    }
  }
  // Some mutations stay readable (a changed note or velocity).
  EXPECT_GT(clean, 0);
}

}  // namespace
