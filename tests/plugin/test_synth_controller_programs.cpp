// Program changes on the audio side: with a program table set by the script,
// a chunk runs the engine in parts split at the frames of program changes,
// each part with its own events (frames from its start) and channels, and a
// program's values go to the parameters (the host's quietly) between parts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/plugin/test_synth_controller_rig.h"

namespace {

using kvf_test::ControllerRig;
using kvf_test::LoggedEvent;

// Runs `work` on this thread while a host audio thread plays 64-frame
// chunks (a pause between them; a program change in each when a program is
// given), from its tenth chunk to ten chunks after; answers how many chunks
// found the engine busy and so were silent.
int silentChunksWhile(ControllerRig& rig, int pauseMicroseconds, int program,
                      const std::function<void()>& work) {
  kvf_test::HostAudioThread audio(rig, 64, pauseMicroseconds, program);
  EXPECT_TRUE(ControllerRig::waitFor([&] { return audio.count() > 10; }));
  work();
  const size_t before = audio.count();
  EXPECT_TRUE(ControllerRig::waitFor([&] { return audio.count() > before + 10; }));
  audio.stop();
  int silent = 0;
  const std::vector<kvf_test::ChunkRecord> records = audio.records();
  for (size_t i = 1; i < records.size(); ++i) silent += records[i].engineRan ? 0 : 1;
  return silent;
}

TEST(SynthControllerPrograms, AChunkSplitsAtProgramChangesAndEachProgramSetsItsValues) {
  ControllerRig rig("", 6, 3);
  // Program 0 sets everything; program 1 leaves parameter 1 (not a number)
  // and sets the others.
  ASSERT_EQ(rig.eval("return synth.setPrograms({{1, 2, 3, 4, 5, 6}, {0 / 0, 20, 30, 40, 50, 60}})"),
            "true");
  rig.chunk(64);  // the first chunk fades in
  rig.engine.clearEventLog();
  rig.engine.clearCalls();
  const int quietBefore = rig.parameters.quietSets.load();

  MidiEventList events;
  events.addEvent(10, 0x90, 60, 100);
  events.addEvent(100, 0xC0, 1, 0);
  events.addEvent(100, 0x90, 62, 100);
  events.addEvent(200, 0xC5, 7, 0);  // beyond the table: splits, sets nothing
  events.addEvent(300, 0xC0, 0, 0);
  events.addEvent(700, 0x90, 64, 100);  // a later chunk's
  ASSERT_EQ(rig.chunk(512, &events), 7);

  const std::vector<std::vector<LoggedEvent>> parts = rig.engine.eventLog();
  ASSERT_EQ(parts.size(), 4u);
  auto frames = [](const std::vector<LoggedEvent>& part) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const LoggedEvent& e : part) out.push_back({e.frame, e.status});
    return out;
  };
  using F = std::vector<std::pair<uint32_t, int>>;
  EXPECT_EQ(frames(parts[0]), (F{{10, 0x90}}));
  EXPECT_EQ(frames(parts[1]), (F{{0, 0xC0}, {0, 0x90}}));
  EXPECT_EQ(frames(parts[2]), (F{{0, 0xC5}}));
  EXPECT_EQ(frames(parts[3]), (F{{0, 0xC0}}));
  // Every frame of the chunk written once, by its part.
  for (float x : rig.left) ASSERT_EQ(x, 0.5f);

  // The engine heard program 1's values (parameter 1 kept), then program 0's.
  std::vector<std::pair<int, float>> sets;
  for (const kvf_test::EngineCall& c : rig.engine.callsOf("set")) sets.push_back({c.index, c.value});
  using S = std::vector<std::pair<int, float>>;
  EXPECT_EQ(sets, (S{{1, 20}, {2, 30}, {3, 40}, {4, 50}, {5, 60}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}));
  EXPECT_EQ(rig.parameters.getParameter(1), 2.0f);
  EXPECT_GT(rig.parameters.quietSets.load(), quietBefore);  // the host is not told of automation
  EXPECT_EQ(rig.controller->programsApplied(), 2u);
  EXPECT_EQ(rig.controller->lastAppliedProgram(), 0);
  EXPECT_EQ(rig.eval("local n, p = synth.getAppliedProgram() return n .. ' ' .. p"), "2 0");
}

// Without a table a program change splits nothing; a table that is not one
// is refused with a message and leaves the one before.
TEST(SynthControllerPrograms, BadTablesAreRefusedAndNoTableSplitsNothing) {
  ControllerRig rig("", 6, 3);
  MidiEventList events;
  events.addEvent(100, 0xC0, 0, 0);
  rig.engine.clearEventLog();
  rig.chunk(256, &events);
  EXPECT_EQ(rig.engine.eventLog().size(), 1u);

  EXPECT_EQ(rig.eval("return synth.setPrograms({{1, 2}, {3}})").find("ERROR: "), 0u);
  EXPECT_EQ(rig.eval("return synth.setPrograms({{1, 'x'}})").find("ERROR: "), 0u);
  EXPECT_EQ(rig.eval("return synth.setPrograms({5})").find("ERROR: "), 0u);
  EXPECT_EQ(rig.eval("local t = {} for i = 1, 129 do t[i] = {1} end return synth.setPrograms(t)")
                .find("ERROR: "),
            0u);
  rig.engine.clearEventLog();
  rig.chunk(256, &events);
  EXPECT_EQ(rig.engine.eventLog().size(), 1u);

  ASSERT_EQ(rig.eval("return synth.setPrograms({{9}})"), "true");
  // A planner whose reads would raise an error is read raw: without its
  // fields it plans nothing, and the rows are taken.
  EXPECT_EQ(rig.eval("return synth.setPrograms({{9}}, setmetatable({}, "
                     "{__index = function() error('planner read') end}))"),
            "true");
  ASSERT_EQ(rig.eval("return synth.setPrograms(nil)"), "true");
  rig.engine.clearEventLog();
  rig.chunk(256, &events);
  EXPECT_EQ(rig.engine.eventLog().size(), 1u);
}

// Program changes at one frame (a MIDI file's start has one per channel)
// cost one: the table is applied once, with the last one's values, and
// where its row leaves a value (not a number) the one before it that sets
// that value gives it. A program beyond the table among them changes
// nothing; a program change at a later frame is applied again.
TEST(SynthControllerPrograms, ProgramChangesAtOneFrameApplyTheLastOnce) {
  ControllerRig rig("", 6, 3);
  ASSERT_EQ(rig.eval("return synth.setPrograms({{1, 2, 3, 4, 5, 6}, {0 / 0, 20, 30, 40, 50, 60},"
                     " {7, 7, 7, 7, 7, 7}})"),
            "true");
  rig.chunk(64);
  rig.engine.clearCalls();
  rig.engine.clearEventLog();
  MidiEventList events;
  for (int c = 0; c < 14; ++c) events.addEvent(0, static_cast<uint8_t>(0xC0 | c), c % 2 ? 0 : 2, 0);
  events.addEvent(0, 0x90, 60, 100);
  events.addEvent(0, 0xCE, 100, 0);  // beyond the table
  events.addEvent(0, 0xCF, 1, 0);
  ASSERT_EQ(rig.chunk(64, &events), 7);
  std::vector<std::pair<int, float>> sets;
  for (const kvf_test::EngineCall& c : rig.engine.callsOf("set")) sets.push_back({c.index, c.value});
  using S = std::vector<std::pair<int, float>>;
  EXPECT_EQ(sets, (S{{0, 1}, {1, 20}, {2, 30}, {3, 40}, {4, 50}, {5, 60}}));
  EXPECT_EQ(rig.controller->programsApplied(), 1u);
  EXPECT_EQ(rig.controller->lastAppliedProgram(), 1);
  // One part: every event of the chunk, the note among them.
  const std::vector<std::vector<LoggedEvent>> parts = rig.engine.eventLog();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].size(), 17u);

  rig.engine.clearCalls();
  MidiEventList later;
  later.addEvent(0, 0xC0, 2, 0);
  later.addEvent(10, 0xC0, 2, 0);
  later.addEvent(20, 0xC1, 0, 0);
  rig.chunk(64, &later);
  EXPECT_EQ(rig.controller->programsApplied(), 4u);
  EXPECT_EQ(rig.controller->lastAppliedProgram(), 0);
  EXPECT_EQ(rig.engine.callsOf("set").size(), 12u);  // 7s, then program 0's values
}

// The script replaces the program table while the audio thread plays
// program changes (the editor opens, a sound is saved or deleted): no chunk
// waits for the engine, so none is silent, and each chunk reads a whole
// table, the old one or the new.
TEST(SynthControllerPrograms, ReplacingTheTableNeverSilencesAChunk) {
  ControllerRig rig("", 6, 3);
  ASSERT_EQ(rig.eval("return synth.setPrograms({{1, 1, 1, 1, 1, 1}})"), "true");
  EXPECT_EQ(silentChunksWhile(rig, 0, 0, [&] {
              for (int k = 2; k < 300; ++k) {
                const std::string v = std::to_string(k);
                ASSERT_EQ(rig.eval("return synth.setPrograms({{" + v + ", " + v + ", " + v + ", 4, 5, 6}})"),
                          "true");
              }
            }),
            0);
  EXPECT_EQ(rig.parameters.getParameter(0), 299.0f);
  EXPECT_EQ(rig.engine.overlaps.load(), 0);
}

// A state's values are one whole sound in the sequence of sounds that
// program changes count in, in place when setWholeSound returns. Suspended,
// the engine has them at once (the calling thread takes it); while the
// instance plays they are posted, and the audio thread's next chunk start
// passes them to the engine, so no chunk waits for the engine.
TEST(SynthControllerPrograms, AStateIsOneWholeSoundInPlaceWhenSetAndSilencesNoChunk) {
  ControllerRig rig("", 6, 3);
  ASSERT_EQ(rig.eval("return synth.setWholeSound({1, 2, 3, 4, 5, 0 / 0})"), "true");
  EXPECT_EQ(rig.parameters.getParameter(2), 3.0f);
  EXPECT_EQ(rig.engine.getParameter(3), 4.0f);
  EXPECT_EQ(rig.engine.getParameter(5), 0.6f);  // not a number: kept
  EXPECT_EQ(rig.eval("local n, p = synth.getAppliedProgram() return n .. ' ' .. p"), "1 -1");
  EXPECT_EQ(rig.controller->loadsApplied(), 1u);

  rig.controller->resume(44100.0f);
  ASSERT_EQ(rig.eval("return synth.setWholeSound({7, 7, 7, 7})"), "true");
  EXPECT_EQ(rig.parameters.getParameter(2), 7.0f);
  EXPECT_EQ(rig.eval("return synth.getParameter(4)"), "7");
  EXPECT_EQ(rig.eval("local n, p = synth.getAppliedProgram() return n .. ' ' .. p"), "2 -1");
  EXPECT_EQ(rig.engine.getParameter(2), 3.0f);
  EXPECT_EQ(rig.engine.getParameter(3), 4.0f);
  rig.chunk(16);
  EXPECT_EQ(rig.engine.getParameter(2), 7.0f);
  EXPECT_EQ(rig.engine.getParameter(3), 7.0f);
  EXPECT_EQ(rig.controller->loadsPosted(), 1u);

  EXPECT_EQ(silentChunksWhile(rig, 200, -1, [&] {
              for (int k = 10; k < 60; ++k) {
                const std::string v = std::to_string(k);
                ASSERT_EQ(rig.eval("return synth.setWholeSound({" + v + ", " + v + ", " + v + ", " + v + "})"),
                          "true");
                ASSERT_EQ(rig.parameters.getParameter(0), static_cast<float>(k));
                ASSERT_EQ(rig.parameters.getParameter(2), static_cast<float>(k));
              }
            }),
            0);
  EXPECT_EQ(rig.eval("local n, p = synth.getAppliedProgram() return n .. ' ' .. p"), "52 -1");
  EXPECT_EQ(rig.engine.getParameter(3), 59.0f);
  EXPECT_EQ(rig.engine.overlaps.load(), 0);
  EXPECT_EQ(rig.eval("return synth.setWholeSound({1, 'x'})").find("ERROR: "), 0u);
}

}  // namespace

namespace {

// A load posted while the instance plays whose values are one of the
// programs' rows as stored reaches the engine as that program's plan, as a
// program change does; other values are passed on one by one. The fake
// engine refuses every plan, so the values still arrive by that way.
TEST(SynthControllerPrograms, ALoadOfAProgramsRowSendsItsPlan) {
  ControllerRig rig("", 6, 3);
  ASSERT_EQ(rig.eval("return synth.setPrograms({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, "
                     "{signature = 'targets', plan = function(row) return {row[1], row[4]} end})"),
            "true");
  rig.controller->resume(44100.0f);
  rig.chunk(64);
  struct Case {
    const char* values;
    int plans;    // plans sent at the next chunk
    float third, sixth;  // the engine's parameters 2 and 5 after it
  } cases[] = {
      {"{7, 8, 9, 10, 11, 12}", 1, 9.0f, 12.0f},
      {"{1, 2, 3, 4, 5, 6}", 1, 3.0f, 6.0f},
      {"{1, 2, 3, 4, 5, 7}", 0, 3.0f, 7.0f},      // a value the script keeps apart differs
      {"{7, 8, 0.5, 10, 11, 12}", 0, 0.5f, 12.0f},  // a host parameter differs
  };
  for (const Case& c : cases) {
    ASSERT_EQ(rig.eval(std::string("return synth.setWholeSound(") + c.values + ")"), "true");
    rig.engine.clearCalls();
    rig.chunk(64);
    int plans = 0;
    for (const kvf_test::EngineCall& call : rig.engine.callsOf("control"))
      plans += call.index == DSP_APPLY_PROGRAM_PLAN ? 1 : 0;
    EXPECT_EQ(plans, c.plans) << c.values;
    EXPECT_EQ(rig.engine.getParameter(2), c.third) << c.values;
    EXPECT_EQ(rig.engine.getParameter(5), c.sixth) << c.values;
  }
}

}  // namespace
