// The catalogue behind a scripted graph: types added by id without fields
// become modules, a mallet struck through a parameter message sounds through
// the resonator to the host outputs, and types without a creator are refused.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>

using namespace vo_test;

namespace {

using CatalogueVoice = CatalogueGraph;

TEST_F(CatalogueVoice, StruckMalletSoundsThroughTheResonator) {
  build("g.add('mallet', 'kvf_mallet')\n"
        "g.add('res', 'kvf_resonator')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('mallet', 1, 'res', 2)\n"
        "g.connect('res', 1, 'out', 1)\n"
        "g.connect('res', 2, 'out', 2)\n");
  ASSERT_NE(module("mallet"), nullptr);
  ASSERT_NE(module("res"), nullptr);
  EXPECT_STREQ(module("mallet")->type_id, "kvf_mallet");

  process(1024);
  double silence = 0.0;
  for (float v : left)
    silence += std::fabs(v);
  EXPECT_LT(silence, 1e-9);  // only the anti-denormal feed

  t_message strike{};
  strike.kind = MSG_POSITION_INT;
  strike.slot = module("mallet")->slot_number;
  strike.id = 12;
  strike.value.i = 1;
  engine->control(DSP_SET_PARAMETER, &strike, nullptr);
  process(1024);
  double energy = 0.0;
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    energy += std::fabs(left[i]);
  }
  EXPECT_GT(energy, 1e-3);
}

TEST_F(CatalogueVoice, TypesWithoutCreatorAreRefused) {
  build("ok, err = pcall(g.add, 'sub', 'inlet_3')\n"
        "ok2 = pcall(g.add, 'm', 'mover')\n"
        "g.add('in', 'audio_in')\n");
  EXPECT_EQ(global("ok"), "false");
  EXPECT_NE(global("err").find("inlet_3"), std::string::npos);
  EXPECT_EQ(global("ok2"), "false");
  EXPECT_EQ(module("sub"), nullptr);
  EXPECT_EQ(module("m"), nullptr);
  EXPECT_NE(module("in"), nullptr);
}

}  // namespace
