// The module switch in a graph: the modules tied to it sleep while its input
// holds exactly 0 through a block, cleared and reset as they fall asleep, and
// run again from the first block with any other sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/module_switch.h"
#include "modular/time_saver.h"
#include "plugin/module_queues.h"
#include "test_synth_modules.h"

namespace {

typedef std::vector<std::string> Log;

class ModuleSwitch : public ::testing::Test {
protected:
  void SetUp() override { probe_log().clear(); }
  void TearDown() override {
    synth->release();
    delete synth;
  }
  // A source whose value the test sets, the switch reading it, a voice
  // module under the voices' time saver and a mono module after the switch
  // (both tied), and a reader of the mono module that runs on.
  void build() {
    synth = new TestSynth([&](TestSynth& s) {
      s.polyphony = 1;
      source = s.probe("source", 0, 1, PROBE_QUIET);
      s.polyGroupOpen = true;
      s.polyTimeSaverUsed = true;
      voice = s.polyProbe("voice", 0, 1, 0, 0.5f);
      s.polyGroupOpen = false;
      sw = s.addModule("motor", create_module_switch, true, nullptr);
      s.connect("source", 1, "motor", 1, false);
      after = s.probe("after", 1, 1, 0, 0, 0.25f);
      s.connect("voice", 1, "after", 1, false);
      reader = s.probe("reader", 1, 1, PROBE_QUIET);
      s.connect("after", 1, "reader", 1, false);
      return module_switch_tie(sw, voice) && module_switch_tie(sw, after) && module_switch_tie(sw, voice);
    });
    ASSERT_TRUE(synth->init(0, 0, &writer, &queue, 44100, nullptr, nullptr, 0, 1));
    time_saver_activate(&synth->polyTimeSaver.states[0]);
  }
  void run(int frames) {
    float* outs[2] = {nullptr, nullptr};
    probe_log().clear();
    synth->process(nullptr, outs, frames, nullptr);
  }
  static t_signal_buffer* outputBlock(t_module* m) { return m->buffers[m->n_inputs].block; }

  TestSynth* synth = nullptr;
  t_module *source = nullptr, *voice = nullptr, *sw = nullptr, *after = nullptr, *reader = nullptr;
  BufferedGuiQueueWriter writer;
  KvfSimpleSynthQueue queue;
};

TEST_F(ModuleSwitch, TiedModulesSleepWhileItsInputIsSilentAndWakeFromRest) {
  build();
  EXPECT_FALSE(module_switch_tie(source, voice)) << "not a switch";
  EXPECT_TRUE(module_switch_on(sw));

  // A silent block: the voice ran before the switch, then both are cleared
  // (declared to hold zeros) and reset; the reader reads the zeros.
  run(16);
  EXPECT_FALSE(module_switch_on(sw));
  EXPECT_EQ(probe_log(), (Log{"voice.process(16)", "voice.reset", "after.reset"}));
  for (t_module* m : {voice, after}) {
    EXPECT_EQ(module_output_buffer(m, 1)[3], 0.0f) << m->name;
    EXPECT_EQ(outputBlock(m)->held, 1024) << m->name;
  }
  EXPECT_EQ(module_output_buffer(reader, 1)[3], 0.0f);

  // Asleep whatever the voice's time saver says; a reset of the graph keeps
  // them asleep.
  run(16);
  synth->reset();
  time_saver_activate(&synth->polyTimeSaver.states[0]);
  run(16);
  EXPECT_EQ(probe_log(), Log{});

  // A sample other than 0 wakes them: the module after the switch at once,
  // the voice before it from the next block; each takes back the zeros
  // declared of its output as it runs again.
  probe_of(source)->value = -0.0f;
  run(16);
  EXPECT_EQ(probe_log(), Log{}) << "-0 is silent too";
  probe_of(source)->value = 1e-30f;
  run(16);
  EXPECT_TRUE(module_switch_on(sw));
  EXPECT_EQ(probe_log(), (Log{"after.process(16)"}));
  EXPECT_EQ(outputBlock(after)->held, 0);
  EXPECT_EQ(module_output_buffer(after, 1)[3], 0.25f);
  run(16);
  EXPECT_EQ(probe_log(), (Log{"voice.process(16)", "after.process(16)"}));
  EXPECT_EQ(outputBlock(voice)->held, 0);
  EXPECT_EQ(module_output_buffer(reader, 1)[3], 0.75f);

  // A sleeping voice stays asleep under a switch that is on.
  time_saver_deactivate(&synth->polyTimeSaver.states[0]);
  run(16);
  EXPECT_EQ(probe_log(), (Log{"after.process(16)"}));
}

} // namespace
