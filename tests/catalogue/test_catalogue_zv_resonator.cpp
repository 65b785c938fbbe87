// The one-resonator types in the catalogue: their entries, modules made from
// the default lines, and a scripted graph in which a struck zv_mallet rings
// through zv_resonator at the body's pitch.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/modal/zv_resonator.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/pitch_estimate.h"

using namespace vo_test;

namespace {

TEST(CatalogueZvResonator, Entries) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> ids = catalogue_test::typeIds(repository->getCategory("Resonators"));
  // Gives the position of an id in its category. For a missing id std::find returns the end, so
  // the position is the size of the list and the neighbour checks below do not read outside it.
  const auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // Adding one demands direct neighbours: the three types must follow each other with nothing
  // registered between them.
  EXPECT_EQ(at("zv_resonator") + 1, at("zv_reso_col"));
  EXPECT_EQ(at("zv_reso_col") + 1, at("kvf_resonator"));
  const catalogue_test::EntryCase cases[] = {
      {"zv_resonator", "Zv Resonator", create_zv_resonator, {},
       {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
        "Input Exci_x Modulation Signal", "Input Exci_y Modulation Signal", "Input Gate Signal"},
       {"Output Left Signal", "Output Right Signal"}, "0 "},
      {"zv_reso_col", "Zv Reso Col", create_zv_reso_col, {},
       {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
        "Input Exci_x Modulation Signal", "Input Inharmonicity Modulation Signal", "Input Gate Signal",
        "Input Radius Modulation Signal", "Input Opening Modulation Signal", "Input Decay Modulation Signal",
        "Input Damp_Freq Modulation Signal"},
       {"Output Left Signal", "Output Right Signal"}, "0 "},
  };
  for (const auto& c : cases) catalogue_test::expectEntry(repository.get(), c);
  EXPECT_STREQ(repository->getModuleType("zv_resonator")->getHelp(),
               "{{\\b Zv Resonator} \\par C'est le resonateur pour nos amis de Norvane\\par} ");
  EXPECT_STREQ(repository->getModuleType("zv_reso_col")->getHelp(),
               "{{\\b Zv Reso Col} \\par C'est le resonateur pour tolhart\\par} ");
  for (const char* id : {"zv_resonator", "zv_reso_col"}) {
    SCOPED_TRACE(id);
    const KVFModuleTypeUse* type = repository->getModuleType(id);
    // An ASSERT, because the third setting is read through its index right below.
    ASSERT_EQ(type->getSettingCount(), 3);
    const auto* invert = type->getSetting(2);
    EXPECT_STREQ(invert->getName(), "Invert Listening Points");
    EXPECT_EQ(invert->getType(), 0);
    EXPECT_EQ(invert->getIntDefault(), 0);
    EXPECT_EQ(invert->getIntMin(), 0);
    EXPECT_EQ(invert->getIntMax(), 1);
    EXPECT_EQ(invert->getFlags(), 0);
    // The default fields end in a blank, so the name can follow directly. With the one int default
    // 0 the line becomes "44100 1024 0 k1".
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(type) + "k1";
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, id);
    EXPECT_STREQ(m->name, "k1");
    // Both types are read through the same accessor, and the 0 shows that the field from the line
    // reached the module.
    EXPECT_EQ(zv_resonator_data(m)->invert, 0);
    module_free_tree(m);
  }
}

using CatalogueZvResonatorGraph = CatalogueGraph;

TEST_F(CatalogueZvResonatorGraph, StruckMalletRingsAtTheBodysPitch) {
  // Ports in the script count from 1: port 2 of the resonator is "Input Force Signal", and its
  // outputs 1 and 2 go to left and right.
  build("g.add('mallet', 'zv_mallet')\n"
        "g.add('res', 'zv_resonator')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('mallet', 1, 'res', 2)\n"
        "g.connect('res', 1, 'out', 1)\n"
        "g.connect('res', 2, 'out', 2)\n");
  ASSERT_NE(module("res"), nullptr);
  EXPECT_STREQ(module("res")->type_id, "zv_resonator");
  // The damper input is unconnected: the body rings with its damped decay,
  // and the first control tick computes its coefficients.
  process(1024);
  t_message strike{};
  strike.kind = MSG_POSITION_INT;
  // The slot number comes from the mallet in the running graph, so the message reaches that module
  // wherever the script placed it.
  strike.slot = module("mallet")->slot_number;
  strike.id = 12;
  strike.value.i = 1;
  engine->control(DSP_SET_PARAMETER, &strike, nullptr);
  std::vector<float> sound;
  // The output is collected block by block, since each call replaces the last block. Eight blocks
  // of 1024 samples are about 0.19 seconds at 44100 Hz.
  for (int k = 0; k < 8; ++k) {
    process(1024);
    sound.insert(sound.end(), left.begin(), left.end());
    // Exact equality is meant here, and the ASSERT stops at the first differing sample instead of
    // reporting thousands.
    for (size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], right[i]) << "mono: both outputs alike";
  }
  const double f = kvf_test::estimateFundamental(sound, 512, sound.size(), 44100.0, 100.0, 1000.0);
  // Converts the ratio to cents, 1200 to the octave. Five cents around 261.62 Hz allow roughly
  // 260.87 to 262.38 Hz.
  EXPECT_NEAR(1200.0 * std::log2(f / 261.62), 0.0, 5.0) << f;
}

}  // namespace
