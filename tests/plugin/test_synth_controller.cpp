// The DSP controller: safe sections handed between a host audio thread and the
// worker, injected MIDI, MIDI activity and learn slots, parameter sync,
// engine ownership of script operations, state chunks, meters and clipper.
#include "tests/plugin/test_synth_controller_rig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "plugin/midi_link_map.h"
#include "plugin/output_meters.h"
#include "tests/support/refused_sample_rates.h"

using kvf_test::ChunkRecord;
using kvf_test::ControllerRig;
using kvf_test::HostAudioThread;

namespace {

const char* const kSafeScript = R"(
callbacks = {}
safeRuns = 0
function callbacks.safe()
  safeRuns = safeRuns + 1
  slotInSafe = synth.getDSPAtomicSlot(134)
  inSafe = synth.isInSafeContext()
  msleep(40)
  return 1
end
)";

bool allZero(const std::vector<float>& x) {
  for (float v : x)
    if (v != 0.0f)
      return false;
  return true;
}

// --- Safe sections ---------------------------------------------------------------

TEST(SynthControllerSafeSection, HandedOverWhileAudioRuns) {
  ControllerRig rig(kSafeScript);
  rig.controller->resume(44100.0f);
  const int n = 64;
  HostAudioThread audio(rig, n);
  ASSERT_TRUE(ControllerRig::waitFor([&] { return audio.count() > 20; }));
  rig.controller->setSlot(SynthController::SLOT_SAFE_REQUEST, 1.0f);
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.number("safeRuns") == 1; }));
  const size_t after = audio.count();
  ASSERT_TRUE(ControllerRig::waitFor([&] { return audio.count() > after + 20; }));
  audio.stop();

  EXPECT_EQ(rig.eval("return slotInSafe"), "0");
  EXPECT_EQ(rig.eval("return inSafe"), "true");
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
  EXPECT_EQ(rig.controller->requestWord(), 0u);
  EXPECT_FALSE(rig.controller->isInSafeContext());
  EXPECT_EQ(rig.engine.overlaps.load(), 0);

  const std::vector<ChunkRecord> records = audio.records();
  // The first chunk after resume fades in; then the level stands at 0.5
  // until the fade-out chunk, silent chunks while the worker has the engine,
  // and a fade-in chunk when it is back.
  size_t fadeOut = 0;
  for (size_t k = 1; k < records.size(); ++k)
    if (records[k].engineRan && records[k].left[1] < 0.5f) {
      fadeOut = k;
      break;
    }
  ASSERT_GT(fadeOut, 0u);
  for (int i = 0; i < n; ++i)
    EXPECT_FLOAT_EQ(records[fadeOut].left[static_cast<size_t>(i)],
                    0.5f * static_cast<float>(n - i) / n);
  size_t k = fadeOut + 1;
  size_t silent = 0;
  for (; k < records.size() && !records[k].engineRan; ++k, ++silent) {
    EXPECT_EQ(records[k].result, 1);
    EXPECT_TRUE(allZero(records[k].left));
  }
  EXPECT_GE(silent, 5u); // the safe section sleeps 40 ms
  ASSERT_LT(k, records.size());
  EXPECT_EQ(records[k].result, 7);
  for (int i = 0; i < n; ++i)
    EXPECT_FLOAT_EQ(records[k].left[static_cast<size_t>(i)], 0.5f * static_cast<float>(i) / n);
  ASSERT_LT(k + 1, records.size());
  EXPECT_FLOAT_EQ(records[k + 1].left[0], 0.5f);

  // Host MIDI of the silent chunks plays at frame 0 of the first chunk that
  // runs, before the chunk's own note at frame 5.
  const auto log = rig.engine.eventLog();
  size_t ran = 0;
  for (size_t r = 0; r < k; ++r)
    ran += records[r].engineRan ? 1 : 0;
  ASSERT_LT(ran, log.size());
  const auto& first = log[ran];
  ASSERT_EQ(first.size(), silent + 1);
  for (size_t e = 0; e < silent; ++e) {
    EXPECT_EQ(first[e].frame, 0u);
    EXPECT_EQ(first[e].status, 0x90);
    EXPECT_EQ(first[e].data1, (fadeOut + 1 + e) % 128);
  }
  EXPECT_EQ(first[silent].frame, 5u);
  EXPECT_EQ(first[silent].data1, k % 128);
}

TEST(SynthControllerSafeSection, WorkerTakesTheEngineWhenNoAudioRuns) {
  ControllerRig rig(kSafeScript);
  rig.controller->resume(44100.0f);
  rig.chunk(32); // audio ran just now
  rig.controller->setSlot(SynthController::SLOT_SAFE_REQUEST, 1.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rig.number("safeRuns"), 0); // audio ran less than 0.5 s ago
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.number("safeRuns") == 1; }, 3000));
  EXPECT_EQ(rig.eval("return slotInSafe"), "0");
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
  EXPECT_EQ(rig.controller->requestWord(), 0u);
  // The next chunk fades in.
  rig.chunk(16);
  EXPECT_EQ(rig.left[0], 0.0f);
  EXPECT_FLOAT_EQ(rig.left[8], 0.25f);
}

TEST(SynthControllerSafeSection, ScriptWorkInsideTheSectionOwnsTheEngine) {
  ControllerRig rig(R"(
callbacks = {}
function callbacks.safe()
  synth.setParameter(5, 0.25, true)   -- internal, at once
  synth.setParameter(6, 0.75)         -- internal, with the next chunk
  synth.reset()                       -- deferred to the section's end
  done = true
end
)");
  rig.controller->resume(48000.0f);
  rig.engine.clearCalls();
  rig.controller->setSlot(SynthController::SLOT_SAFE_REQUEST, 1.0f);
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.eval("return done") == "true"; }, 3000));
  ASSERT_TRUE(ControllerRig::waitFor(
      [&] { return rig.controller->stateWord() == SynthController::STATE_FREE; }));
  const auto calls = rig.engine.calls();
  // setParameter(4) at once, the values still flagged by the sync at the end
  // of the section, then the deferred reset, all while the worker held it.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].what, "set");
  EXPECT_EQ(calls[0].index, 4);
  EXPECT_FLOAT_EQ(calls[0].value, 0.25f);
  bool synced = false;
  for (const auto& call : calls)
    synced = synced || (call.what == "set" && call.index == 5 && call.value == 0.75f);
  EXPECT_TRUE(synced);
  EXPECT_EQ(calls.back().what, "reset");
  EXPECT_FLOAT_EQ(calls.back().value, 48000.0f);
  EXPECT_EQ(rig.engine.callsOf("reset").size(), 1u);
  for (const auto& call : calls)
    EXPECT_EQ(call.stateWord, SynthController::STATE_WORKER);
}

// suspend takes a handed-over engine whose safe section has not run yet; the
// request stays in slot 134 and the worker runs it once no audio comes.
TEST(SynthControllerSafeSection, SuspendCancelsAWaitingSectionForNow) {
  ControllerRig rig(kSafeScript);
  rig.controller->resume(44100.0f);
  {
    // The lock keeps the worker from running the section.
    ScopedCriticalSection guard(rig.controller->getLock());
    rig.controller->setSlot(SynthController::SLOT_SAFE_REQUEST, 1.0f);
    rig.chunk(16);
    EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_WORKER);
    rig.controller->suspend();
    EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
    EXPECT_EQ(rig.controller->getSlot(SynthController::SLOT_SAFE_REQUEST), 1.0f);
  }
  EXPECT_EQ(rig.number("safeRuns"), 0);
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.number("safeRuns") == 1; }, 3000));
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
}

// --- Injected MIDI --------------------------------------------------------------

TEST(SynthControllerInjectedMidi, TimingPastFutureAndBeyondTheChunk) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  const double now = time_seconds();
  InjectedMidiEvent events[] = {
      {0x90 | 60 << 8 | 100 << 16, now - 1.0, 0.0f},  // past: frame 0
      {0x90 | 62 << 8 | 100 << 16, now + 0.010, 0.0f}, // about frame 441
      {0x90 | 64 << 8 | 100 << 16, now + 1.0, 0.0f},  // beyond the chunk
  };
  ASSERT_EQ(rig.controller->injectMidi(events, 3), 3);
  const double before = time_seconds();
  rig.chunk(1024);
  const double after = time_seconds();
  auto log = rig.engine.eventLog();
  ASSERT_EQ(log.size(), 1u);
  // The chunk's list holds the later event too; the engine plays what lies
  // inside the chunk.
  ASSERT_EQ(log[0].size(), 3u);
  EXPECT_GT(log[0][2].frame, 1024u);
  EXPECT_EQ(log[0][0].frame, 0u);
  EXPECT_EQ(log[0][0].data1, 60);
  EXPECT_EQ(log[0][1].data1, 62);
  const uint32_t latest = static_cast<uint32_t>((now + 0.010 - before) * 44100.0);
  const uint32_t earliest = static_cast<uint32_t>((now + 0.010 - after) * 44100.0);
  EXPECT_LE(log[0][1].frame, latest);
  EXPECT_GE(log[0][1].frame, earliest);

  // The later one waits in the pending list and comes 1024 frames closer
  // with every chunk.
  const MidiEventList* pending = rig.controller->pendingMidi();
  ASSERT_EQ(pending->count, 1u);
  const uint32_t waiting = pending->storage[0].frame;
  EXPECT_GT(waiting, 40000u);
  rig.chunk(1024);
  ASSERT_EQ(pending->count, 1u);
  EXPECT_EQ(pending->storage[0].frame, waiting - 1024);
  EXPECT_GT(rig.engine.eventLog()[1].at(0).frame, 1024u);
}

TEST(SynthControllerInjectedMidi, FarFutureTimesAreClamped) {
  ControllerRig rig("callbacks = {}");
  const double inf = INFINITY;
  InjectedMidiEvent events[] = {{0x90 | 1 << 8 | 1 << 16, 1e300, 0.0f},
                                {0x90 | 2 << 8 | 1 << 16, inf, 0.0f},
                                {0x90 | 3 << 8 | 1 << 16, NAN, 0.0f}};
  rig.controller->injectMidi(events, 3);
  rig.chunk(100);
  const MidiEventList* pending = rig.controller->pendingMidi();
  ASSERT_EQ(pending->count, 2u); // the NaN time played at frame 0
  EXPECT_EQ(pending->storage[0].frame, 2147483647u - 100u);
  EXPECT_EQ(pending->storage[1].frame, 2147483647u - 100u);
  EXPECT_EQ(rig.engine.eventLog()[0][0].data1, 3);
}

TEST(SynthControllerInjectedMidi, ScriptGroupsBytesAndSpecialMessages) {
  ControllerRig rig("callbacks = {}");
  // Nine arguments: two events, the ninth ignored; bytes taken modulo 256.
  EXPECT_EQ(rig.eval("synth.injectMIDI(144, 60, 100, 0, 128 + 256, 61 - 512, 0, 0, 99)"), "nil");
  EXPECT_EQ(rig.eval("synth.injectMIDISpecial(129, 7, 0.375, 0)"), "nil");
  EXPECT_EQ(rig.controller->injectedUnread(), 3u);
  rig.chunk(64);
  const auto log = rig.engine.eventLog();
  ASSERT_EQ(log[0].size(), 3u);
  const auto word = [](const kvf_test::LoggedEvent& e) {
    return static_cast<uint32_t>(e.status) | e.data1 << 8 | e.data2 << 16;
  };
  EXPECT_EQ(word(log[0][0]), 6569104u); // 0x643C90
  EXPECT_EQ(word(log[0][1]), 0x3D80u);
  EXPECT_EQ(word(log[0][2]), 0x0781F0u);
  EXPECT_EQ(log[0][2].value, 0.375f);
  EXPECT_EQ(log[0][0].value, 0.0f);
  EXPECT_EQ(rig.controller->injectedUnread(), 0u);
}

TEST(SynthControllerInjectedMidi, SkipDropsUnreadAndPendingAndPlaysAllNotesOff) {
  ControllerRig rig("callbacks = {}");
  const double now = time_seconds();
  InjectedMidiEvent later{0x90 | 70 << 8 | 100 << 16, now + 5.0, 0.0f};
  rig.controller->injectMidi(&later, 1);
  rig.chunk(64);
  ASSERT_EQ(rig.controller->pendingMidi()->count, 1u);
  rig.eval("synth.injectMIDI(144, 71, 100, 0, 144, 72, 100, 0)");
  rig.eval("synth.skipInjectedMIDI()");
  EXPECT_EQ(rig.controller->skipCount(), 1);
  rig.eval("synth.injectMIDI(144, 73, 100, 0)"); // after the skip: kept
  rig.chunk(64);
  const auto log = rig.engine.eventLog();
  ASSERT_EQ(log[1].size(), 2u);
  EXPECT_EQ(log[1][0].frame, 0u);
  EXPECT_EQ(log[1][0].status, 0xB0);
  EXPECT_EQ(log[1][0].data1, 123);
  EXPECT_EQ(log[1][0].data2, 0);
  EXPECT_EQ(log[1][1].data1, 73);
  EXPECT_EQ(rig.controller->pendingMidi()->count, 0u);
  EXPECT_EQ(rig.controller->skipCount(), 0);
}

TEST(SynthControllerInjectedMidi, FullRingDropsExcessAndNeverOverwrites) {
  ControllerRig rig("callbacks = {}");
  std::vector<InjectedMidiEvent> many(70000);
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = {0xB0 | 7 << 8 | static_cast<uint32_t>(i % 128) << 16, 0.0, 0.0f};
  EXPECT_EQ(rig.controller->injectMidi(many.data(), 70000), 65534);
  EXPECT_EQ(rig.controller->injectMidi(many.data(), 5), 0);
  EXPECT_EQ(rig.controller->injectedUnread(), 65534u);

  // The pending list never grows past its own room: the ring drains that
  // many events per chunk, in order, without loss.
  constexpr uint32_t room = MidiEventList::BLOCK_ROOM;
  const MidiEvent* storage = rig.controller->pendingMidi()->storage;
  rig.chunk(64);
  rig.chunk(64);
  auto log = rig.engine.eventLog();
  ASSERT_EQ(log[0].size(), room);
  ASSERT_EQ(log[1].size(), room);
  EXPECT_EQ(log[1][0].data2, room % 128);
  EXPECT_EQ(log[1][room - 1].data2, (2 * room - 1) % 128);
  EXPECT_EQ(rig.controller->pendingMidi()->storage, storage);
  EXPECT_EQ(rig.controller->pendingMidi()->capacity, room);
  EXPECT_EQ(rig.controller->injectedUnread(), 65534u - 2 * room);

  // A skip always finds room, and drops the rest at once.
  ASSERT_EQ(rig.controller->injectMidi(many.data(), 70000), static_cast<int>(2 * room));
  EXPECT_TRUE(rig.controller->skipInjectedMidi());
  EXPECT_EQ(rig.controller->injectedUnread(), 65536u);
  EXPECT_FALSE(rig.controller->skipInjectedMidi());
  rig.chunk(64);
  log = rig.engine.eventLog();
  ASSERT_EQ(log[2].size(), 1u);
  EXPECT_EQ(log[2][0].data1, 123);
  EXPECT_EQ(rig.controller->injectedUnread(), 0u);
}

// Host events of chunks that find the engine busy wait in the pending list
// and reach the engine at the start of the next chunk it runs: every one of
// them, in their order, many more than 1024.
TEST(SynthControllerDeferredMidi, EveryDeferredHostEventReachesTheEngine) {
  ControllerRig rig("callbacks = {}");
  rig.chunk(64);
  ASSERT_TRUE(rig.controller->takeEngine());
  rig.engine.clearEventLog();
  constexpr int kChunks = 4, kPerChunk = 600;
  for (int c = 0; c < kChunks; ++c) {
    MidiEventList host;
    for (int k = 0; k < kPerChunk; ++k)
      host.addEvent(static_cast<uint32_t>(k / 10), 0xB0, static_cast<uint8_t>(c), static_cast<uint8_t>(k % 128));
    if (c == kChunks - 1) {
      host.addEvent(63, 0x90, 60, 100);
      host.addEvent(63, 0x80, 60, 0);
    }
    EXPECT_EQ(rig.chunk(64, &host), 1);  // busy: silence
  }
  rig.controller->releaseEngine();
  EXPECT_TRUE(rig.engine.eventLog().empty());
  rig.chunk(64);
  const auto log = rig.engine.eventLog();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].size(), static_cast<size_t>(kChunks * kPerChunk + 2));
  for (int c = 0; c < kChunks; ++c)
    for (int k = 0; k < kPerChunk; ++k) {
      const kvf_test::LoggedEvent& e = log[0][static_cast<size_t>(c * kPerChunk + k)];
      ASSERT_EQ(e.frame, 0u);
      ASSERT_EQ(e.data1, c);
      ASSERT_EQ(e.data2, k % 128);
    }
  EXPECT_EQ(log[0][kChunks * kPerChunk].status, 0x90);
  EXPECT_EQ(log[0][kChunks * kPerChunk + 1].status, 0x80);
  EXPECT_EQ(rig.controller->pendingMidi()->count, 0u);
}

// Writers on the script side and the audio thread reading at once: every
// event arrives once, in order.
TEST(SynthControllerInjectedMidi, ConcurrentWriterAndAudioThread) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  HostAudioThread audio(rig, 32, 200);
  const int total = 3000;
  for (int k = 0; k < total;) {
    InjectedMidiEvent e{0xF0u | static_cast<uint32_t>(k % 128) << 8, 0.0, static_cast<float>(k)};
    if (rig.controller->injectMidi(&e, 1) == 1)
      ++k;
    if (k % 50 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.controller->injectedUnread() == 0; }));
  const size_t seen = audio.count();
  ASSERT_TRUE(ControllerRig::waitFor([&] { return audio.count() > seen + 2; }));
  audio.stop();
  std::vector<float> values;
  for (const auto& chunk : rig.engine.eventLog())
    for (const auto& e : chunk)
      if (e.status == 0xF0)
        values.push_back(e.value);
  ASSERT_EQ(values.size(), static_cast<size_t>(total));
  for (int k = 0; k < total; ++k)
    ASSERT_EQ(values[static_cast<size_t>(k)], static_cast<float>(k));
}

// --- MIDI activity and learn ---------------------------------------------------

struct ActivityCase {
  const char* name;
  std::vector<std::array<int, 3>> events; // status, data1, data2
  int slot;
  float expected;
};

TEST(SynthControllerActivity, SlotsFollowTheChunkEvents) {
  const ActivityCase cases[] = {
      {"bend low", {{0xE0, 0, 0}}, 140, -1.0f},
      {"bend centre", {{0xE3, 0, 64}}, 140, 0.0f},
      {"note on", {{0x90, 60, 100}}, 146, 4096.0f},
      {"note on activity", {{0x90, 60, 100}}, 150, 1.0f},
      {"note off", {{0x90, 60, 100}, {0x80, 60, 0}}, 146, 0.0f},
      {"velocity 0", {{0x90, 60, 100}, {0x91, 60, 0}}, 146, 0.0f},
      {"two notes", {{0x90, 0, 1}, {0x90, 23, 1}}, 144, 8388609.0f},
      {"cc 123 clears", {{0x90, 60, 100}, {0x90, 127, 1}, {0xB0, 123, 0}}, 149, 0.0f},
      {"cc 120 clears", {{0x90, 60, 100}, {0xB5, 120, 0}}, 146, 0.0f},
      {"controller", {{0xB2, 7, 99}}, 7, 99.0f},
      {"program", {{0xC0, 5, 0}}, 128, 5.0f},
      {"pressure", {{0xD0, 77, 0}}, 141, 77.0f},
      {"activity", {{0xD0, 77, 0}}, 133, 1.0f},
      {"note-on sets no controller", {{0x90, 60, 100}}, 60, -1.0f},
  };
  for (const ActivityCase& c : cases) {
    ControllerRig rig("callbacks = {}");
    MidiEventList host;
    for (const auto& e : c.events)
      host.addEvent(0, static_cast<uint8_t>(e[0]), static_cast<uint8_t>(e[1]),
                    static_cast<uint8_t>(e[2]));
    rig.chunk(16, &host);
    EXPECT_EQ(rig.controller->getSlot(c.slot), c.expected) << c.name;
  }
  // The highest bend: x = 8191 times 1/8191 in single precision.
  ControllerRig rig("callbacks = {}");
  MidiEventList host;
  host.addEvent(0, 0xE0, 127, 127);
  rig.chunk(16, &host);
  EXPECT_NEAR(rig.controller->getSlot(140), 1.0f, 1e-6f);
}

TEST(SynthControllerActivity, EventsLaterThanTheChunkWait) {
  ControllerRig rig("callbacks = {}");
  MidiEventList host;
  host.addEvent(20, 0xB0, 7, 99);
  rig.chunk(16, &host);
  EXPECT_EQ(rig.controller->getSlot(7), -1.0f);
  EXPECT_EQ(rig.controller->getSlot(SynthController::SLOT_MIDI_ACTIVITY), 0.0f);
}

// Injected bytes above 127 never index the slot table or the link tables.
TEST(SynthControllerActivity, DataBytesAbove127HaveNoEffect) {
  ControllerRig rig("callbacks = {}");
  rig.eval(R"(
    synth.enableMIDILinks()
    local map = synth.midiMapController
    map:Add(0, nil, 4, {0.5})
  )");
  std::vector<float> before;
  for (int s = 0; s < SynthController::SLOT_COUNT; ++s)
    before.push_back(rig.controller->getSlot(s));
  rig.eval(
      "synth.injectMIDI(176, 200, 5, 0, 176, 0, 200, 0, 144, 255, 100, 0, 144, 60, 255, 0,"
      " 224, 130, 3, 0, 192, 140, 0, 0, 208, 250, 0, 0)");
  rig.chunk(16);
  ASSERT_EQ(rig.engine.eventLog()[0].size(), 7u); // they still reach the engine
  // Every slot but the meters' and the load stays as it was.
  for (int s = 0; s < SynthController::SLOT_COUNT; ++s)
    if ((s < 129 || s > 132) && s != 138 && s != 142 && s != 143) {
      EXPECT_EQ(rig.controller->getSlot(s), before[static_cast<size_t>(s)]) << "slot " << s;
    }
  float value = 0.0f;
  ASSERT_TRUE(rig.controller->getParameterValue(3, &value));
  EXPECT_NE(value, 0.5f);
}

TEST(SynthControllerLearn, ReportWordsAndFourteenBitPairs) {
  ControllerRig rig("callbacks = {}");
  MidiEventList host;
  host.addEvent(0, 0xB0, 1, 64);
  rig.chunk(16, &host);
  EXPECT_EQ(rig.controller->getSlot(139), static_cast<float>(0x104001));
  host.clear();
  host.addEvent(0, 0xB0, 33, 10);
  rig.chunk(16, &host);
  EXPECT_EQ(rig.controller->getSlot(139), static_cast<float>(0x300A01)); // the pair, named by its MSB
  // Pressure and bend report their ids, on their channel.
  host.clear();
  host.addEvent(0, 0xD3, 90, 0);
  rig.chunk(16, &host);
  EXPECT_EQ(rig.controller->getSlot(139), static_cast<float>(128 + 0x30000 + 0x100000));
  EXPECT_EQ(rig.number("synth.getDSPAtomicSlot(139)"), 128 + 0x30000 + 0x100000);
}

TEST(SynthControllerLinks, LinksSetExportedAndInternalParameters) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  ASSERT_EQ(rig.eval(R"(
    synth.enableMIDILinks()
    local map = synth.midiMapController
    map:Add(7, nil, 2, {0.25, 0.75})   -- exported parameter 2 (index 1)
    map:Add(7, 2, 5, {0.125})          -- internal parameter 5 (index 4), channel 2
  )"), "nil");
  rig.engine.clearCalls();
  MidiEventList host;
  host.addEvent(0, 0xB1, 7, 100); // channel 2
  rig.chunk(16, &host);
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(1), 0.75f);
  float value = 0.0f;
  ASSERT_TRUE(rig.controller->getParameterValue(4, &value));
  EXPECT_FLOAT_EQ(value, 0.125f);
  // Both reached the engine through the same chunk's parameter sync.
  const auto sets = rig.engine.callsOf("set");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].index, 1);
  EXPECT_EQ(sets[1].index, 4);
  // Another channel leaves the channel-2 link alone.
  rig.engine.clearCalls();
  host.clear();
  host.addEvent(0, 0xB0, 7, 10);
  rig.chunk(16, &host);
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(1), 0.25f);
  ASSERT_EQ(rig.engine.callsOf("set").size(), 1u);
}

// Links compacted by the script while chunks run are freed by the worker's
// next idle pass, without a safe section or a suspend: no walk of the audio
// thread is on them any more.
TEST(SynthControllerLinks, CompactedLinksAreFreedByTheNextIdlePassWhileChunksRun) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.eval("synth.enableMIDILinks(); synth.midiMapController:Add(7, nil, 2, {0.5})");
  MidiLinkMap* map = rig.controller->midiLinkMap();
  MidiEventList host;
  host.addEvent(0, 0xB0, 7, 0);
  rig.chunk(16, &host);  // a walk over the link
  rig.eval("synth.midiMapController:RemoveAll(); synth.midiMapController:Compact()");
  rig.chunk(16, &host);
  EXPECT_TRUE(ControllerRig::waitFor([&] {
    ScopedCriticalSection guard(rig.controller->getLock());
    return map->retiredCount() == 0;
  }));
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
}

// --- Parameters -------------------------------------------------------------------

TEST(SynthControllerParameters, InitCopiesEngineValuesQuietly) {
  ControllerRig rig("callbacks = {}");
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(0), 0.1f);
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(2), 0.3f);
  EXPECT_EQ(rig.parameters.sets.load(), rig.parameters.quietSets.load());
  EXPECT_EQ(rig.number("synth.parameterCount"), 6);
  const auto inits = rig.engine.callsOf("init");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].value, 44100.0f);
}

TEST(SynthControllerParameters, SyncPassesChangedValuesWithTheNextChunk) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.engine.clearCalls();
  rig.parameters.setParameter(0, 0.9f);                  // exported: the storage
  rig.eval("synth.setParameter(5, 0.6)");               // internal, active
  rig.eval("synth.setParameter(2, 0.4)");               // exported through the controller
  EXPECT_TRUE(rig.engine.callsOf("set").empty());       // nothing before the chunk
  rig.parameters.setParameter(2, NAN);                  // a NaN stored value is no change
  rig.chunk(16);
  auto sets = rig.engine.callsOf("set");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].index, 0);
  EXPECT_FLOAT_EQ(sets[0].value, 0.9f);
  EXPECT_EQ(sets[1].index, 1);
  EXPECT_FLOAT_EQ(sets[1].value, 0.4f);
  EXPECT_EQ(sets[2].index, 4);
  EXPECT_FLOAT_EQ(sets[2].value, 0.6f);
  rig.engine.clearCalls();
  rig.chunk(16);
  EXPECT_TRUE(rig.engine.callsOf("set").empty());
}

TEST(SynthControllerParameters, ScriptReadsAndWrites) {
  ControllerRig rig("callbacks = {}");
  EXPECT_EQ(rig.eval("return synth.getParameter(0) == synth.getParameter(1)"), "true");
  EXPECT_NEAR(rig.number("synth.getParameter(1)"), 0.1, 1e-6);
  EXPECT_NEAR(rig.number("synth.getParameter(6)"), 0.6, 1e-6);
  EXPECT_EQ(rig.eval("return synth.getParameter(7)"), "nil");
  EXPECT_EQ(rig.eval("return synth.getParameter(-3)"), "nil");
  EXPECT_NEAR(rig.number("synth:getParameter(2)"), 0.2, 1e-6); // last argument
  // Not active: the engine is set at once (the audio thread is idle).
  rig.engine.clearCalls();
  rig.eval("synth.setParameter(4, 0.44)");
  auto sets = rig.engine.callsOf("set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].index, 3);
  EXPECT_EQ(sets[0].stateWord, SynthController::STATE_AUDIO); // taken for the call
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
  EXPECT_NEAR(rig.number("synth.getParameter(4)"), 0.44, 1e-6);
  // Without automation: the controller's notification is off around it.
  const int quiet = rig.parameters.quietSets.load();
  rig.eval("synth.setParameterWithoutAutomation(1, 0.77)");
  EXPECT_EQ(rig.parameters.quietSets.load(), quiet + 1);
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(0), 0.77f);
  // Begin and end take exported 0-based indices as given.
  rig.eval("synth.beginParameterChange(0); synth.beginParameterChange(3); "
           "synth.endParameterChange(2); synth.endParameterChange(-1)");
  EXPECT_EQ(rig.parameters.begins, std::vector<int>{0});
  EXPECT_EQ(rig.parameters.ends, std::vector<int>{2});
}

TEST(SynthControllerParameters, RefreshTakesEngineValuesBack) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.engine.setInternally(1, 0.55f);
  rig.engine.setInternally(4, 0.66f);
  rig.engine.setInternally(5, 0.77f);
  rig.eval("synth.refreshParameters(2, 5)");
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(1), 0.55f);
  EXPECT_NEAR(rig.number("synth.getParameter(5)"), 0.66, 1e-6);
  EXPECT_NEAR(rig.number("synth.getParameter(6)"), 0.6, 1e-6); // outside the range
  rig.eval("synth.refreshParameters(1, 100)");                  // limited to the count
  EXPECT_NEAR(rig.number("synth.getParameter(6)"), 0.77, 1e-6);
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
}

// Script operations that reach the engine never overlap a chunk of the host
// audio thread, whether the plug-in is active or not.
TEST(SynthControllerOwnership, ScriptEngineOperationsNeverOverlapAudio) {
  ControllerRig rig("callbacks = {}");
  HostAudioThread audio(rig, 32, 50); // runs before the first resume, too
  ASSERT_TRUE(ControllerRig::waitFor([&] { return audio.count() > 10; }));
  for (int k = 0; k < 200; ++k) {
    rig.eval("synth.setParameter(5, " + std::to_string(k) + ")");
    rig.eval("synth.refreshParameters()");
    rig.eval("synth.specialRequest(4)");
    if (k == 100)
      rig.controller->resume(44100.0f);
    rig.eval("synth.reset()");
  }
  audio.stop();
  EXPECT_EQ(rig.engine.overlaps.load(), 0);
  EXPECT_GE(rig.engine.callsOf("reset").size(), 100u);
  EXPECT_EQ(rig.engine.callsOf("control").size(), 200u);
  for (const auto& call : rig.engine.calls())
    if (call.what != "init") {
      EXPECT_NE(call.stateWord, SynthController::STATE_FREE) << call.what;
    }
}

TEST(SynthControllerOwnership, WrapperOperationsUseTheControllersOwnership) {
  kvf_test::FakeEngine inner;
  OldSchoolSynthWrapper wrapper(&inner, nullptr);
  kvf_test::FakeParameterController parameters;
  std::string prelude = "package.preload['synth_controller'] = function() callbacks = {} end";
  auto controller = std::make_unique<SynthController>(nullptr, prelude.c_str());
  inner.controller.store(controller.get());
  controller->init(&wrapper, &parameters, nullptr);
  {
    ScopedCriticalSection guard(controller->getLock());
    EXPECT_FALSE(controller->callerOwnsEngine());
    wrapper.softReset(); // takes the engine for the call
    EXPECT_EQ(controller->stateWord(), SynthController::STATE_FREE);
    ASSERT_TRUE(controller->takeEngine());
    EXPECT_TRUE(controller->callerOwnsEngine());
    EXPECT_EQ(controller->stateWord(), SynthController::STATE_AUDIO);
    wrapper.softReset(); // already owned: nested, the word stays taken
    EXPECT_EQ(controller->stateWord(), SynthController::STATE_AUDIO);
    controller->releaseEngine();
    EXPECT_FALSE(controller->callerOwnsEngine());
  }
  // The same through the controller script's dspController table.
  {
    ScopedCriticalSection guard(controller->getLock());
    wrapper.control(DSP_REGISTER_LUA, controller->getLuaState(), nullptr);
    EXPECT_EQ(kvf_test::eval(controller->getLuaState(), "dspController.softReset() return 1"),
              "1");
  }
  auto controls = inner.callsOf("control");
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].index, 4);
  for (const auto& call : controls)
    EXPECT_EQ(call.stateWord, SynthController::STATE_AUDIO);
  EXPECT_EQ(controller->stateWord(), SynthController::STATE_FREE);

  // An audio thread that never lets go: the operation gives up.
  inner.block.store(true);
  std::thread audio([&] {
    float l[8], r[8];
    float* outs[2] = {l, r};
    controller->process(nullptr, nullptr, nullptr, outs, 8, true, 0, 2, nullptr);
  });
  ASSERT_TRUE(ControllerRig::waitFor([&] { return inner.blocked.load(); }));
  {
    ScopedCriticalSection guard(controller->getLock());
    wrapper.softReset();
  }
  EXPECT_EQ(inner.callsOf("control").size(), 3u);
  inner.block.store(false);
  audio.join();
  EXPECT_EQ(inner.overlaps.load(), 0);
  inner.controller.store(nullptr);
  controller.reset();
}

// --- Special requests -------------------------------------------------------------

TEST(SynthControllerSpecialRequest, OnlyReadingCodesAreServed) {
  ControllerRig rig("callbacks = {}");
  rig.engine.clearCalls();
  for (int code : {1, 2, 3, 6, 7, 8, 9, 10, 1000, 1001, -1, 999})
    EXPECT_EQ(rig.eval("return synth.specialRequest(" + std::to_string(code) + ", 'abc', 3)"), "0")
        << code;
  EXPECT_TRUE(rig.engine.callsOf("control").empty());
  EXPECT_EQ(rig.eval("return synth.specialRequest(5, 'osc')"), "105");
  EXPECT_EQ(rig.eval("return synth.specialRequest(4)"), "104");
  EXPECT_EQ(rig.eval("return synth.specialRequest(0, 'state', 2)"), "100");
  EXPECT_EQ(rig.eval("return synth.specialRequest(1002, 'abc\\nXY', 100)"), "1102");
  EXPECT_EQ(rig.eval("return synth.specialRequest(1002, 'abc\\nXY', 4)"), "1102");
  EXPECT_EQ(rig.eval("return synth.specialRequest(1002, nil, 4)"), "0");
  const auto calls = rig.engine.callsOf("control");
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].text, "osc");
  EXPECT_FALSE(calls[0].hasSize);
  EXPECT_EQ(calls[1].index, 4);
  EXPECT_EQ(calls[1].text, "");
  EXPECT_TRUE(calls[2].hasSize);
  EXPECT_EQ(calls[3].size, 6); // limited to the text
  EXPECT_EQ(calls[4].size, 4);
}

// --- Host switching ------------------------------------------------------------

TEST(SynthControllerLifecycle, ResumeAndSuspendMoveTheSafeContext) {
  ControllerRig rig("callbacks = {}");
  EXPECT_EQ(rig.controller->safeContextCount(), 1);
  EXPECT_EQ(rig.eval("return synth.isInSafeContext()"), "true");
  rig.parameters.setParameter(1, 0.8f);
  rig.engine.clearCalls();
  EXPECT_EQ(rig.controller->resume(48000.0f), 1);
  EXPECT_EQ(rig.controller->safeContextCount(), 0);
  EXPECT_EQ(rig.eval("return synth.isInSafeContext()"), "false");
  EXPECT_EQ(rig.number("synth.getSamplingRate()"), 48000);
  // Every parameter, then the reset at the host's rate.
  const auto calls = rig.engine.calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_FLOAT_EQ(calls[1].value, 0.8f);
  EXPECT_EQ(calls[6].what, "reset");
  EXPECT_EQ(calls[6].value, 48000.0f);
  EXPECT_EQ(rig.controller->resume(44100.0f), 1); // already active
  EXPECT_EQ(rig.controller->safeContextCount(), 0);
  rig.controller->suspend();
  EXPECT_EQ(rig.controller->safeContextCount(), 1);
  EXPECT_FALSE(rig.controller->isActive());
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
}

// A rate the engine does not run at is reported once and the engine is
// reset at the rate it has.
TEST(SynthControllerLifecycle, ResumeAtARefusedRateKeepsTheRate) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(48000.0f);
  for (float refused : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(refused);
    rig.controller->suspend();
    rig.engine.clearCalls();
    kvf_test::DebugCapture debug;
    EXPECT_EQ(rig.controller->resume(refused), 1);
    const auto resets = rig.engine.callsOf("reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].value, 48000.0f);
    EXPECT_EQ(rig.controller->getSampleRate(), 48000.0f);
    EXPECT_EQ(rig.number("synth.getSamplingRate()"), 48000);
    EXPECT_TRUE(rig.controller->isActive());
    const std::string& text = kvf_test::DebugCapture::text();
    EXPECT_EQ(text.find("SynthController: the sample rate "), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;  // one line
  }
  rig.controller->suspend();
}

TEST(SynthControllerLifecycle, ResetInsideASafeContextWaits) {
  ControllerRig rig("callbacks = {}");
  rig.engine.clearCalls();
  rig.eval("synth.reset()"); // suspended: a safe context
  EXPECT_TRUE(rig.engine.callsOf("reset").empty());
  rig.controller->resume(44100.0f);
  rig.engine.clearCalls();
  rig.eval("synth.reset()");
  ASSERT_EQ(rig.engine.callsOf("reset").size(), 1u);
}

TEST(SynthControllerLifecycle, NonRealtimeChunksRunTheIdlePassOnTheCaller) {
  ControllerRig rig(R"(
callbacks = {}
function callbacks.idle()
  if synth.getDSPAtomicSlot(135) == 7 then
    ranOn = synth.getDSPAtomicSlot(135)
    synth.setDSPAtomicSlot(135, 0)
  end
end
)");
  // Hold the lock so that the worker cannot run the pass in between.
  {
    ScopedCriticalSection guard(rig.controller->getLock());
    rig.controller->setSlot(135, 7.0f);
    rig.chunk(8, nullptr, false);
    EXPECT_EQ(rig.controller->getSlot(135), 0.0f);
  }
  rig.controller->setSlot(135, 7.0f);
  {
    ScopedCriticalSection guard(rig.controller->getLock());
    const float before = rig.controller->getSlot(135);
    rig.chunk(8, nullptr, true); // realtime: no pass here
    EXPECT_EQ(rig.controller->getSlot(135), before);
  }
}

// --- State chunks ---------------------------------------------------------------

TEST(SynthControllerState, SaveAndRestore) {
  ControllerRig rig(R"(
callbacks = {}
saved = "hello world"
function callbacks.saveState() return saved end
function callbacks.restoreState(data) restored = data end
)");
  std::string text = "left over";
  EXPECT_TRUE(rig.controller->saveState(&text));
  EXPECT_EQ(text, "hello world");
  struct Case {
    const char* script;
    std::string answer;  // "" for none
  } cases[] = {{"saved = ''", ""},
               {"saved = 42", "42"},
               {"saved = 'a\\0b'", std::string("a\0b", 3)},
               {"saved = {}", ""},
               {"function callbacks.saveState() error('x') end", ""},
               {"callbacks.saveState = nil", ""}};
  for (const Case& c : cases) {
    rig.eval(c.script);
    text = "left over";
    EXPECT_EQ(rig.controller->saveState(&text), !c.answer.empty()) << c.script;
    EXPECT_EQ(text, c.answer) << c.script;
  }
  const char data[] = {'a', 0, 'b'};
  rig.controller->restoreState(data, 3);
  EXPECT_EQ(rig.eval("return #restored .. ':' .. restored:byte(2)"), "3:0");
  rig.eval("restored = nil");
  rig.controller->restoreState(data, 0);
  rig.controller->restoreState(nullptr, 3);
  EXPECT_EQ(rig.eval("return restored"), "nil");
}

// The worker's idle pass waits for a folder's lock that the test holds:
// meanwhile the host's state calls run on the script state (a save sees the
// pass waiting, a load leaves the waiting call's stack as it found it), and
// once the lock is let go the pass takes it. A host thread's idle pass (in
// resume) is told not to look at folders.
TEST(SynthControllerState, HostCallsRunWhileTheWorkersScriptWaitsOnAFolder) {
  kvf_test::TempFolder folder;
  const int held = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ControllerRig rig(R"(
callbacks = {}
hostPasses = 0
function callbacks.idle(look)
  if look == false then hostPasses = hostPasses + 1 end
  if look and folder and not waited then
    waited = 'waiting'
    local lock = utf8.lockfolder(folder, 20000)
    waited = lock and 'locked' or 'refused'
    if lock then lock:unlock() end
  end
end
function callbacks.saveState() return 'saved while ' .. tostring(waited) end
function callbacks.restoreState(text) restored = text end
)");
  rig.eval("folder = [[" + folder.path() + "]]");
  // With the controller's lock held through the wait, each eval would wait
  // for the 20 s to pass and then see 'refused'.
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.eval("return waited") == "waiting"; }));
  std::string text;
  EXPECT_TRUE(rig.controller->saveState(&text));
  EXPECT_EQ(text, "saved while waiting");
  rig.controller->restoreState("loaded", 6);
  EXPECT_EQ(rig.eval("return restored"), "loaded");
  rig.controller->resume(44100.0f);
  EXPECT_GE(rig.number("hostPasses"), 1);
  EXPECT_EQ(rig.eval("return waited"), "waiting");
  ::flock(held, LOCK_UN);
  ::close(held);
  EXPECT_TRUE(ControllerRig::waitFor([&] { return rig.eval("return waited") == "locked"; }))
      << rig.eval("return waited");
  rig.controller->suspend();
}

// --- Meters and clipper -------------------------------------------------------

TEST(SynthControllerMeters, ConstantLevelAndPeakHold) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.engine.level.store(0.5f);
  for (int k = 0; k < 60; ++k)
    rig.chunk(64);
  // Mean square towards 0.25 (time constant 0.01 s = 441 samples, 3840
  // samples in all).
  EXPECT_NEAR(rig.controller->getSlot(129), 0.25f, 1e-4f);
  EXPECT_NEAR(rig.controller->getSlot(130), 0.25f, 1e-4f);
  // Slow meter: 4 s, k = 2 pi / 176400; 3776 samples after the fade-in chunk.
  const double k = 6.2831855 / (4.0 * 44100.0);
  EXPECT_NEAR(rig.controller->getSlot(142), 0.25 * (1.0 - std::pow(1.0 - k, 3776)), 2e-4);
  EXPECT_FLOAT_EQ(rig.controller->getSlot(131), 0.5f);
  EXPECT_FLOAT_EQ(rig.left[10], 0.5f); // under the knee: unchanged
  rig.engine.level.store(0.95f);
  rig.chunk(64);
  rig.engine.level.store(0.9f);
  rig.chunk(64);
  EXPECT_FLOAT_EQ(rig.controller->getSlot(131), 0.95f);
  EXPECT_FLOAT_EQ(rig.controller->getSlot(132), 0.95f);
  rig.eval("synth.setDSPAtomicSlot(131, 0)");
  rig.chunk(64);
  EXPECT_FLOAT_EQ(rig.controller->getSlot(131), 0.9f);
  // resume sets the meters up anew: 64 samples of 0.5 from silence.
  rig.controller->suspend();
  rig.controller->resume(44100.0f);
  rig.engine.level.store(0.5f);
  rig.chunk(64);
  const double fast = 6.2831855 / 441.0;
  EXPECT_NEAR(rig.controller->getSlot(129), 0.25 * (1.0 - std::pow(1.0 - fast, 64)), 1e-5);
}

TEST(SynthControllerMeters, SoftAndHardClipping) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.chunk(8); // the fade-in chunk
  struct Case {
    float level;
    bool soft;
    float expected;
  } cases[] = {{0.7f, true, 0.7f},      {1.6f, true, 0.9625f},     {-1.6f, true, -0.9625f},
               {0.5f, true, 0.5f},      {1.5f, false, 0.99999f},   {-2.0f, false, -0.99999f},
               {0.5f, false, 0.5f}};
  for (const Case& c : cases) {
    rig.eval(std::string("synth.setSoftClipping(") + (c.soft ? "true" : "false") + ")");
    rig.engine.level.store(c.level);
    rig.chunk(8);
    EXPECT_FLOAT_EQ(rig.left[3], c.expected) << c.level;
    EXPECT_FLOAT_EQ(rig.right[3], c.expected) << c.level;
  }
  rig.eval("synth.setSoftClipping(true)");
  rig.engine.level.store(100.0f);
  rig.chunk(8);
  EXPECT_GT(rig.left[3], 0.9999f);
  EXPECT_LT(rig.left[3], 1.0f);
}

TEST(SynthControllerMeters, ScratchOutputWhileSlot134HoldsTwo) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  rig.eval("synth.setDSPAtomicSlot(134, 2)");
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(rig.chunk(64), 7);
  EXPECT_TRUE(allZero(rig.left));
  EXPECT_TRUE(allZero(rig.right));
  EXPECT_GT(rig.controller->getSlot(129), 0.1f); // the meters heard the engine
  EXPECT_EQ(rig.controller->stateWord(), SynthController::STATE_FREE);
  EXPECT_EQ(rig.chunk(2000), 7); // longer than the scratch channels
  EXPECT_TRUE(allZero(rig.left));
  EXPECT_TRUE(allZero(rig.right));
}

TEST(SynthControllerMeters, TransportLoadAndOutputValues) {
  ControllerRig rig("callbacks = {}");
  DSPTransport transport{true, 3.0, 97.5};
  rig.chunk(64, nullptr, true, &transport);
  EXPECT_EQ(rig.controller->getSlot(136), 1.0f);
  EXPECT_EQ(rig.controller->getSlot(137), 97.5f);
  EXPECT_GT(rig.controller->getSlot(138), 0.0f);
  rig.chunk(64);
  EXPECT_EQ(rig.controller->getSlot(136), 0.0f);
  EXPECT_EQ(rig.controller->getSlot(137), 120.0f);
  EXPECT_EQ(rig.number("synth.getSynthStateFloat(2)"), 20.5);
  EXPECT_EQ(rig.number("synth.getSynthStateFloat(1)"), 10.5);
}

} // namespace
