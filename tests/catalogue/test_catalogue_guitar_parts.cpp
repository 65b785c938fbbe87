// The guitar's soundboard and pickup as the catalogue offers them: their
// entries, and scripted graphs that run them on a 441 Hz sine (test_osc,
// level 0.5) into the host outputs.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/extra_module_types.h"
#include "tests/modules/modal/python_oracle.h"

using namespace vo_test;

namespace {

using CatalogueGuitarParts = CatalogueGraph;

TEST_F(CatalogueGuitarParts, Entries) {
  const KVFCategoryUse* effects = repository.getCategory("Effects");
  ASSERT_NE(effects, nullptr);
  std::vector<std::string> order;
  for (int i = 0; i < effects->getModuleTypeCount(); ++i)
    order.push_back(effects->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId());
  const auto at = [&](const char* id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at("guitar_pickup"), at("divider"));
  EXPECT_LT(at("divider"), at("guitar_soundboard"));
  ASSERT_LT(at("guitar_soundboard"), static_cast<long>(order.size()));

  const KVFModuleTypeUse* pickup = repository.getModuleType("guitar_pickup");
  EXPECT_STREQ(pickup->getName(), "Guitar Pickup");
  EXPECT_STREQ(pickup->getLittleHelp(), "Guitar Pickup");
  EXPECT_STREQ(pickup->getHelp(), "{{\\b Guitar Pickup}  \\par This is a Guitar Pickup resonant lowpass. \\par} ");
  ASSERT_EQ(pickup->getInputCount(), 2);
  EXPECT_STREQ(pickup->getInputName(1), "Input Signal -");
  ASSERT_EQ(pickup->getSettingCount(), 3);
  EXPECT_STREQ(pickup->getSetting(2)->getName(), "Semiton offset/C3");
  ASSERT_EQ(pickup->getMessageCount(), 3);
  EXPECT_EQ(pickup->getMessage(0)->getId(), 65535);
  EXPECT_STREQ(pickup->getMessage(1)->getText(), "Set Cutoff Frequency");
  EXPECT_EQ(pickup->getMessage(2)->getId(), 10);

  const KVFModuleTypeUse* board = repository.getModuleType("guitar_soundboard");
  EXPECT_STREQ(board->getName(), "Guitar Soundboard");
  EXPECT_STREQ(board->getHelp(), "{{\\b Guitar Soundboard} \\par C'est le Guitar Soundboard pour Pellow\\par} ");
  ASSERT_EQ(board->getInputCount(), 7);
  EXPECT_STREQ(board->getInputName(0), "Input Signal");
  EXPECT_STREQ(board->getInputName(6), "Input Compensation Signal #6");
  ASSERT_EQ(board->getOutputCount(), 1);
  EXPECT_STREQ(board->getOutputName(0), "Output Signal");
  EXPECT_EQ(board->getSettingCount(), 2);
  ASSERT_EQ(board->getMessageCount(), 2);
  EXPECT_STREQ(board->getMessage(0)->getName(), "Soundboard size");
  EXPECT_STREQ(board->getMessage(1)->getText(), "Set the plate decay time");
}

// Two soundboards on the same sine, the second also on its first
// compensation input: the difference of the host outputs is an eighth of
// the sine.
TEST_F(CatalogueGuitarParts, SoundboardSubtractsItsCompensationInput) {
  build("g.add('osc', 'test_osc')\n"
        "g.add('plain', 'guitar_soundboard')\n"
        "g.add('cancel', 'guitar_soundboard')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'plain', 1)\n"
        "g.connect('osc', 1, 'cancel', 1)\n"
        "g.connect('osc', 1, 'cancel', 2)\n"
        "g.connect('plain', 1, 'out', 1)\n"
        "g.connect('cancel', 1, 'out', 2)\n");
  ASSERT_NE(module("plain"), nullptr);
  EXPECT_STREQ(module("plain")->type_id, "guitar_soundboard");
  double energy = 0.0;
  for (int block = 0; block < 4; ++block) {
    process(1024);
    for (int n = 0; n < 1024; ++n) {
      const double sine = 0.5 * std::sin(2.0 * M_PI * 441.0 * (block * 1024 + n) / 44100.0);
      ASSERT_NEAR(left[n] - right[n], 0.125 * sine, 1e-5) << block << " " << n;
      energy += left[n] * left[n];
    }
  }
  EXPECT_GT(energy, 1e-3);
}

// The kt1 soundboard through the extra types, added without fields.
TEST_F(CatalogueGuitarParts, Kt1SoundboardFromTheExtraTypes) {
  registerExtraModuleTypes(&repository);
  build("g.add('osc', 'test_osc')\n"
        "g.add('board', 'guitar_soundboard_kt1')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'board', 1)\n"
        "g.connect('board', 1, 'out', 1)\n");
  ASSERT_NE(module("board"), nullptr);
  EXPECT_STREQ(module("board")->type_id, "guitar_soundboard");
  process(1024);
  process(1024);
  for (float v : left)
    ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(amplitude_441(left), 1e-3);
}

// A single-coil neck pickup on the sine fed to both wave inputs: the comb
// 1 + z^-D with D = trunc(0.063 x 44100 / 261.625) = 10, through the
// resonant low-pass at 5000 Hz, Q 0.9, as scipy computes it.
TEST_F(CatalogueGuitarParts, PickupCombOnASine) {
  build("g.add('osc', 'test_osc')\n"
        "g.add('pickup', 'guitar_pickup')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'pickup', 1)\n"
        "g.connect('osc', 1, 'pickup', 2)\n"
        "g.connect('pickup', 1, 'out', 1)\n");
  ASSERT_NE(module("pickup"), nullptr);
  for (int block = 0; block < 4; ++block)
    process(1024);
  const std::vector<double> expected = modal_test::python_numbers(
      "import numpy as np\nfrom scipy.signal import freqz\n"
      "w0 = 2 * np.pi * 5000 / 44100; al = np.sin(w0) / 1.8\n"
      "b0 = (1 - np.cos(w0)) / 2 / (1 + al)\n"
      "b = np.convolve([1] + [0] * 9 + [1], [b0, 2 * b0, b0])\n"
      "a = [1, -2 * np.cos(w0) / (1 + al), (1 - al) / (1 + al)]\n"
      "_, h = freqz(b, a, worN=[441.0], fs=44100.0)\n"
      "print(repr(float(0.5 * abs(h[0]))))\n");
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_NEAR(amplitude_441(left), expected[0], 1e-3 * expected[0]);
}

}  // namespace
