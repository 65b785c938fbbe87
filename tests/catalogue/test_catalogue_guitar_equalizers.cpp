// The guitar's equalisers and spring reverb as the catalogue offers them:
// eq_band and magic_eq in "Effects", pellow_eq and guitar_spring_reverb
// among the extra types, and a scripted graph that runs all four, made from
// their default creation lines, on a 441 Hz sine (test_osc, level 0.5).
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/guitar/effects/eq_band.h"
#include "modules/guitar/effects/guitar_equalizers.h"
#include "modules/guitar/effects/guitar_spring_reverb.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/test_messages.h"

namespace {

using CatalogueGuitarEqualizers = CatalogueGraph;

void sendValue(t_module* m, int id, float value) {
  t_message msg = test_message(MSG_VALUE, id, value);
  m->set_value(m, &msg);
}

TEST(CatalogueGuitarEqualizerEntries, EqBandAndMagicEq) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_LT(at("shifter"), at("eq_band"));
  EXPECT_EQ(at("eq_band") + 1, at("magic_eq"));
  EXPECT_LT(at("magic_eq"), at("phaser"));
  const catalogue_test::EntryCase cases[] = {
      {"eq_band", "Eq Band", createModule<EqBand>, {65535, 1, 2, 3, 4, 5, 6}, {"Input Signal"}, {"Ouput Signal"}, ""},
      {"magic_eq", "Magic Eq", createModule<MagicEq>, {65535, 1, 4, 6}, {"Input Signal"}, {"Ouput Signal"}, ""},
  };
  for (const auto& c : cases) catalogue_test::expectEntry(repository.get(), c);
  const KVFModuleTypeUse* band = repository->getModuleType("eq_band");
  EXPECT_STREQ(band->getHelp(), "{{\\b Eq Band}  \\par Single eq band. \\par }");
  EXPECT_STREQ(band->getMessage(2)->getName(), "Freq Coarse");
  EXPECT_STREQ(band->getMessage(2)->getText(), "Set the filter's frequency");
  EXPECT_STREQ(band->getMessage(6)->getText(), "Set the filter order");
  ASSERT_EQ(band->getSettingCount(), 2);
  EXPECT_STREQ(band->getSetting(0)->getName(), "Sampling Rate");
  const KVFModuleTypeUse* magic = repository->getModuleType("magic_eq");
  EXPECT_STREQ(magic->getHelp(), "{{\\b Magic Eq}  \\par Tout plein de magie et de lutins. \\par }");
  EXPECT_STREQ(magic->getMessage(0)->getText(), "Turn module on or off");
  EXPECT_STREQ(magic->getMessage(2)->getName(), "Q");
}

// All four at their defaults pass the sine, changed only by pellow_eq's low
// cut at 16 Hz (Q 0.7); eq_band moved to an eighth-order low-pass at 100 Hz
// by messages silences it.
TEST_F(CatalogueGuitarEqualizers, DefaultsPassTheSignalInAGraph) {
  registerExtraModuleTypes(&repository);
  build("g.add('osc', 'test_osc')\n"
        "g.add('band', 'eq_band')\n"
        "g.add('magic', 'magic_eq')\n"
        "g.add('pellow', 'pellow_eq')\n"
        "g.add('spring', 'guitar_spring_reverb')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'band', 1)\n"
        "g.connect('band', 1, 'magic', 1)\n"
        "g.connect('magic', 1, 'pellow', 1)\n"
        "g.connect('pellow', 1, 'spring', 1)\n"
        "g.connect('spring', 1, 'out', 1)\n"
        "g.connect('osc', 1, 'out', 2)\n");
  for (const char* name : {"band", "magic", "pellow", "spring"})
    ASSERT_NE(module(name), nullptr) << name;
  EXPECT_STREQ(module("pellow")->type_id, "pellow_eq");
  EXPECT_STREQ(module("spring")->type_id, "guitar_spring_reverb");
  for (int block = 0; block < 4; ++block)
    process(1024);
  // The cookbook high-pass of Q 0.7 at 16 Hz, at 441 Hz.
  const double w = 2.0 * M_PI * 16.0 / 44100.0, c = std::cos(w), alpha = std::sin(w) / 1.4;
  const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * 441.0 / 44100.0);
  const std::complex<double> h = ((1 + c) / 2 * (1.0 - 2.0 * z + z * z)) /
                                 ((1 + alpha) - 2 * c * z + (1 - alpha) * z * z);
  EXPECT_NEAR(amplitude_441(left), 0.5 * std::abs(h), 1e-4);
  EXPECT_NEAR(amplitude_441(right), 0.5, 1e-4);
  EXPECT_LT(std::abs(h), 1.0);

  sendValue(module("band"), 5, 3.0f);
  sendValue(module("band"), 6, 5.0f);
  sendValue(module("band"), 2, 100.0f);
  for (int block = 0; block < 10; ++block) // the glide, then the transient
    process(1024);
  EXPECT_LT(amplitude_441(left), 1e-5);
  // The band's text follows its frequency.
  EXPECT_EQ(class_module_object<EqBand>(module("band"))->frequencyText.text, "100 Hz");
}

}  // namespace
