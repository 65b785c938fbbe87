// The voice envelopes of the extra module types in a polyphonic scripted
// graph: each voice's envelope feeds the voice time saver, so a released
// voice stops once its envelope has gone quiet and the saver's delay has
// passed, while a held note keeps its voice running.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <string>

#include "modular/module_ports.h"

#include "catalogue/extra_module_types.h"
#include "plugin/engine_scripts/voz_ozeva.h"

namespace {

class VoiceEnvelopeGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }

  // Two voices from "polyvkey", each shaping its gate through `type` with a
  // release (parameter `releaseId`) of 10 ms; the voice time saver listens
  // to every envelope's output 1 with a delay of 10 ms. `extra` sets more.
  void buildVoices(const char* type, int releaseId, const std::string& extra = "") {
    build(std::string("g.setPolyphony(2)\n"
                      "g.add('kb', 'polyvkey', '1 0 2')\n"
                      "g.beginPolyTimeSaver()\n"
                      "g.addPoly('env', '") + type + "')\n"
          "g.endPolyTimeSaver()\n"
          "g.connectMonoToPoly('kb', 1, 3, 'env', 1)\n"
          "g.attachPolyTimeSaver('kb')\n"
          "g.polyTimeSaverCheck('env', 1)\n"
          "g.setPolyTimeSaverDelay(0.01)\n"
          "g.setPolyTimeSaverThreshold(1e-5)\n"
          "g.setInternalValue('env', " + std::to_string(releaseId) + ", 0.01)\n"
          + extra +
          "g.add('mix', 'polymixer', '2')\n"
          "g.connectPolyToMono('env', 1, 'mix', 1, 1)\n"
          "g.add('out', 'test_out')\n"
          "g.connect('mix', 1, 'out', 1)\n");
  }

  bool voiceRuns(int v) { return engine->synth->polyTimeSaver.states[v].active; }

  // Two notes, the first released after 0.1 s; answers after how many
  // blocks of 1024 frames from the release voice 0 stopped (-1: not within
  // 400 blocks), checking that voice 1 runs all along and that the released
  // voice's envelope is quiet by then.
  int blocksUntilTheReleasedVoiceStops() {
    events.addEvent(0, 0x90, 60, 100, 0, 0.0f);
    events.addEvent(1, 0x90, 67, 100, 0, 0.0f);
    for (int b = 0; b < 4; ++b) {
      process(1024);
      events.clear();
    }
    EXPECT_TRUE(voiceRuns(0));
    EXPECT_TRUE(voiceRuns(1));
    events.addEvent(0, 0x80, 60, 0, 0, 0.0f);
    for (int b = 1; b <= 400; ++b) {
      process(1024);
      events.clear();
      EXPECT_TRUE(voiceRuns(1)) << b;
      if (!voiceRuns(0)) {
        EXPECT_GT(module_input_buffer(module("mix"), 2)[1023], 1e-3f); // the held note sounds
        return b;
      }
      if (b == 2) { // the release is over
        EXPECT_EQ(module_input_buffer(module("mix"), 1)[1023], 0.0f);
      }
    }
    return -1;
  }
};

// The analyzer's follower moves one sample per block while it hears sound
// (it stops listening at the first loud frame), so from a full level it
// takes a few seconds to fall below the threshold; then the delay runs out
// within the block and the voice stops.
TEST_F(VoiceEnvelopeGraph, QdVadsr2ReleasedVoiceStopsHeldVoiceRuns) {
  buildVoices("qd_vadsr2", 5);
  ASSERT_NE(module("env_2"), nullptr);
  const int blocks = blocksUntilTheReleasedVoiceStops();
  EXPECT_GT(blocks, 2);
  EXPECT_LT(blocks, 400);
}

// vlo2_filter_env with a 30 s decay: the held voice still sounds when the
// released one has stopped.
TEST_F(VoiceEnvelopeGraph, FilterEnvelopeReleasedVoiceStopsHeldVoiceRuns) {
  buildVoices("vlo2_filter_env", 2, "g.setInternalValue('env', 1, 30)\n");
  ASSERT_NE(module("env_2"), nullptr);
  const int blocks = blocksUntilTheReleasedVoiceStops();
  EXPECT_GT(blocks, 2);
  EXPECT_LT(blocks, 400);
}

}  // namespace
