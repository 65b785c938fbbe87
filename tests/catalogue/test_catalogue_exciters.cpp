// The exciters and the tone wheel in the catalogue: their entries in the
// category's order, and a scripted graph in which a tone wheel sounds at its
// footage's pitch and a mallet struck by a message sends its pulse out.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/exciters/noise_damper.h"
#include "modules/instruments/exciters/noise_mallet.h"
#include "modules/instruments/exciters/plectre.h"
#include "modules/instruments/exciters/tone_wheel.h"
#include "tests/catalogue/catalogue_test_support.h"

using namespace vo_test;

namespace {

TEST(CatalogueExciters, EntriesInCategoryOrder) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> ids = catalogue_test::typeIds(repository->getCategory("Generators"));
  const auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  const char* order[] = {"constant", "plectre", "noise_mallet", "mallet", "noise_damper", "tone_wheel", "zv_mallet"};
  for (size_t k = 1; k < sizeof order / sizeof order[0]; ++k)
    EXPECT_LT(at(order[k - 1]), at(order[k])) << order[k];
  EXPECT_LT(at("zv_mallet"), static_cast<long>(ids.size()));

  const std::vector<const char*> four = {"Trig Signal", "Stiffness Modulation Signal",
                                         "Inverse Stiffness Modulation Signal", "Strength Modulation Signal"};
  const catalogue_test::EntryCase cases[] = {
      {"plectre", "Plectrum", create_plectre, {1, 2, 3, 4, 5, 6}, four, {"Output Signal"}, "500 1 "},
      {"noise_mallet", "Noise Mallet", create_noise_mallet, {1, 2, 3, 4, 5},
       {"Trig Signal", "Stiffness Modulation Signal", "Strength Modulation Signal"}, {"Output signal"}, "500 1 "},
      {"mallet", "Mallet", create_mallet, {1, 2, 3, 4, 5, 6}, four, {"Output Signal"}, "500 1 "},
      {"noise_damper", "Noise Damper", create_noise_damper, {1, 2}, {"Trig Signal"}, {"Output signal"}, "500 1 "},
      {"tone_wheel", "Tone Wheel", create_tone_wheel, {1, 4, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {"Gate Signal", "Pitch Signal"}, {"Output Signal"}, ""},
  };
  for (const auto& c : cases) {
    catalogue_test::expectEntry(repository.get(), c);
    const KVFModuleTypeUse* type = repository->getModuleType(c.id);
    EXPECT_EQ(std::string(type->getHelp()).rfind(std::string("{{\\b ") + c.name + "} \\par", 0), 0u) << c.id;
    EXPECT_EQ(type->getFlag10(), std::string(c.id) == "noise_damper") << c.id;
    // The line built from the setting defaults creates the module.
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(type) + "made";
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr) << c.id;
    EXPECT_STREQ(m->type_id, c.id);
    EXPECT_EQ(m->n_inputs, std::string(c.id) == "noise_damper" ? 4 : static_cast<int>(c.inputs.size()));
    module_free_tree(m);
  }
  const KVFModuleTypeUse* plectre = repository->getModuleType("plectre");
  ASSERT_EQ(plectre->getSettingCount(), 4);
  EXPECT_STREQ(plectre->getSetting(2)->getName(), "Stiffness");
  EXPECT_EQ(plectre->getSetting(2)->getMax(), 20000.0f);
  EXPECT_STREQ(plectre->getSetting(3)->getName(), "Strength");
  EXPECT_STREQ(repository->getModuleType("tone_wheel")->getMessage(11)->getText(), "Set tone wheel to 1'");
  EXPECT_STREQ(repository->getModuleType("noise_mallet")->getMessage(4)->getName(), "mod #2");
  EXPECT_STREQ(repository->getModuleType("mallet")->getMessage(2)->getText(), "trig the mallet");
}

using CatalogueExcitersGraph = CatalogueGraph;

double crossing_frequency(const std::vector<float>& x, size_t from) {
  double first = -1.0, last = 0.0;
  int count = 0;
  for (size_t i = from + 1; i < x.size(); ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0)
        first = t;
      last = t;
      ++count;
    }
  return count > 1 ? (count - 1) * 44100.0 / (last - first) : 0.0;
}

TEST_F(CatalogueExcitersGraph, ToneWheelSoundsAtItsFootageAndMalletStrikes) {
  build("g.add('gate', 'constant', '1')\n"
        "g.add('wheel', 'tone_wheel')\n"
        "g.add('mallet', 'mallet')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('gate', 1, 'wheel', 1)\n"
        "g.connect('wheel', 1, 'out', 1)\n"
        "g.connect('mallet', 1, 'out', 2)\n"
        "g.setOldSchoolValue('wheel', 13, 1)\n");
  ASSERT_NE(module("wheel"), nullptr);
  ASSERT_NE(module("mallet"), nullptr);
  std::vector<float> tone;
  for (int b = 0; b < 40; ++b) {
    process(1024);
    tone.insert(tone.end(), left.begin(), left.end());
  }
  // 4': an octave above middle C, 2^9.03133 Hz, within a cent.
  const double f = crossing_frequency(tone, 4096);
  EXPECT_NEAR(1200.0 * std::log2(f / std::exp2(9.03133)), 0.0, 1.0) << f;

  t_message strike{};
  strike.kind = MSG_POSITION_INT;
  strike.slot = module("mallet")->slot_number;
  strike.id = 3;
  strike.value.i = 1;
  engine->control(DSP_SET_PARAMETER, &strike, nullptr);
  process(1024);
  const auto peak = std::max_element(right.begin(), right.end());
  EXPECT_EQ(peak - right.begin(), 111 + 15);
  EXPECT_NEAR(*peak, 0.3540f, 1e-3f);
}

}  // namespace
