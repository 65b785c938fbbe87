// The waveguide types in the catalogue: their entries, and a scripted graph
// in which a struck mallet sounds through a tube at the tube's resonance.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/tube.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/pitch_estimate.h"

using namespace vo_test;

namespace {

// Checks the registered entries only and makes no module. Category order, the table of cases and
// the spot checks all read one repository.
TEST(CatalogueWaveGuide, Entries) {
  auto repository = catalogue_test::filledRepository();
  // reverb (7th in the category's table) after the entries before it that
  // are built, before the divider (27th).
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  // An id that is absent gives effects.size(), the end position. The three comparisons below form
  // a chain: divider must lie before the end, and the other two before it, so together they also
  // prove that all three ids are present.
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_LT(at("guitar_pickup"), at("reverb"));
  EXPECT_LT(at("reverb"), at("divider"));
  EXPECT_LT(at("divider"), static_cast<long>(effects.size()));
  const catalogue_test::EntryCase cases[] = {
      {"tube", "Tube", create_tube, {1}, {"Input Signal"}, {"Output Signal"}, "0.01 1 1 "},
      {"tube4", "Tube4", create_tube4, {1}, {"Input Signal"}, {"Output Signal"},
       "0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1 "},
      {"reverb", "Tube Reverb", create_reverb, {1}, {"Input Signal"}, {"Output Signal"}, "0.01 3 0.01 5 0.01 7 "},
      {"flute_resonator", "Flute", create_flute_resonator, {1, 2, 4, 7},
       {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"}, {"Output Signal"}, ""},
      {"organ", "Organ", create_organ, {2, 4, 11},
       {"gate signal", "input driving pressure", "input pitch signal"}, {"output signal"}, ""},
  };
  for (const auto& c : cases) {
    catalogue_test::expectEntry(repository.get(), c);
    // rfind with position 0 can only match at the very start, so this is a prefix test: the help
    // text must open with the type's display name in bold RTF.
    EXPECT_EQ(std::string(repository->getModuleType(c.id)->getHelp()).rfind(std::string("{{\\b ") + c.name + "} \\par", 0), 0u)
        << c.id;
  }
  const KVFModuleTypeUse* tube4 = repository->getModuleType("tube4");
  // The creation line starts with sampling rate and buffer size, so tube4's nine default values
  // sit at indices 2 to 10. Index 3 is the first 0.5, index 5 the second, index 10 the closing 1.
  // The count is asserted first because the lookups below go up to index 10.
  ASSERT_EQ(tube4->getSettingCount(), 11);
  EXPECT_STREQ(tube4->getSetting(3)->getName(), "Length Tube 1 (m)");
  EXPECT_EQ(tube4->getSetting(3)->getMin(), 0.1f);
  EXPECT_EQ(tube4->getSetting(5)->getMin(), 0.01f);
  EXPECT_STREQ(tube4->getSetting(10)->getName(), "Ending Type");
  EXPECT_STREQ(repository->getModuleType("tube")->getMessage(0)->getText(),
               "changes the damping coefficient in tubes");
  EXPECT_STREQ(repository->getModuleType("reverb")->getMessage(0)->getText(), "changes the damping coefficient");
  EXPECT_STREQ(repository->getModuleType("organ")->getMessage(2)->getText(), "Changes the tone");
  EXPECT_EQ(repository->getModuleType("resonator"), nullptr) << "the internal network module is not a type";
}

using CatalogueWaveGuideGraph = CatalogueGraph;

TEST_F(CatalogueWaveGuideGraph, StruckTubeRingsAtItsResonance) {
  // An open tube of 0.78 m: a wave crosses it in 100 samples, so it rings
  // at 44100 / 200 Hz.
  build("g.add('mallet', 'kvf_mallet')\n"
        "g.add('tube', 'tube', '0.005 0.7809 1')\n"
        "g.setOldSchoolValue('tube', 1, 126)\n"
        "g.add('room', 'reverb')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('mallet', 1, 'tube', 1)\n"
        "g.connect('tube', 1, 'out', 1)\n"
        "g.connect('tube', 1, 'room', 1)\n"
        "g.connect('room', 1, 'out', 2)\n");
  ASSERT_NE(module("tube"), nullptr);
  ASSERT_NE(module("room"), nullptr);
  t_message strike{};
  strike.kind = MSG_POSITION_INT;
  strike.slot = module("mallet")->slot_number;
  strike.id = 12;
  strike.value.i = 1;
  // Sent before the first block, so the recording below holds the strike from its start.
  engine->control(DSP_SET_PARAMETER, &strike, nullptr);
  std::vector<float> tube, room;
  for (int b = 0; b < 32; ++b) {
    process(1024);
    // The tube is wired to output 1 and the reverb to output 2, so left and right record them
    // separately.
    tube.insert(tube.end(), left.begin(), left.end());
    room.insert(room.end(), right.begin(), right.end());
  }
  // Starting at sample 2048 leaves out the first two blocks, where the strike itself still colours
  // the sound.
  const double f = kvf_test::estimateFundamental(tube, 2048, tube.size(), 44100.0, 50.0, 2000.0);
  // 220.5 Hz within 2 Hz allows periods of about 198.2 to 201.8 samples, so a round trip two
  // samples off already fails.
  EXPECT_NEAR(f, 44100.0 / 200.0, 2.0);
  double energy = 0.0;
  for (float v : room) {
    // An infinite sample would pass the energy comparison below, so each one is checked here.
    ASSERT_TRUE(std::isfinite(v));
    energy += std::fabs(v);
  }
  EXPECT_GT(energy, 1e-3) << "the tube's sound reaches the reverb's output";
}

}  // namespace
