// string_machine played from host MIDI through the engine: the polyphony
// manager and MIDI to CV drive its gate, velocity, pitch and key, and its
// output goes to both host outputs.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/parameter_list.h"
#include "tests/support/pitch_estimate.h"

using namespace vo_test;

namespace {

class StringMachineGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
    build("g.setPolyphony(1)\n"
          "g.add('midi', 'midi_input')\n"
          "g.add('voices', 'midi_polyphony_manager')\n"
          "g.setInternalValue('polyphony', 1)\n"
          "g.connect('midi', 1, 'voices', 1)\n"
          "g.addPoly('cv', 'midi_to_cv_basic')\n"
          "g.connectMonoToPoly('voices', 1, 1, 'cv', 1)\n"
          "g.addPoly('strings', 'string_machine')\n"
          "g.connect('cv', 1, 'strings', 1)\n"   // gate
          "g.connect('cv', 3, 'strings', 2)\n"   // velocity
          "g.connect('cv', 2, 'strings', 3)\n"   // pitch
          "g.connect('cv', 4, 'strings', 4)\n"   // key: the pitch without bend
          "g.add('mix', 'polymixer', '1')\n"
          "g.connectPolyToMono('strings', 1, 'mix', 1, 1)\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('mix', 1, 'out', 1)\n"
          "g.connect('mix', 1, 'out', 2)\n");
    ASSERT_NE(module("strings"), nullptr);
  }

  // Level just after a note-off relative to the level just before it: the
  // note sounds for 8192 samples, then 8192 more after the release.
  double releaseFall() {
    events.addEvent(0, 0x90, 60, 100, 0, 0.0f);
    const std::vector<float> held = playStereo(8192);
    events.addEvent(0, 0x80, 60, 0, 0, 0.0f);
    const std::vector<float> released = playStereo(8192);
    return rms_of(released, 1024, 3072) / rms_of(held, 6144, 8192);
  }
};

}  // namespace

TEST_F(StringMachineGraph, NoteSoundsAtItsPitchAndDecays) {
  events.addEvent(0, 0x90, 60, 100, 0, 0.0f);
  const std::vector<float> x = playStereo(22050);
  for (float v : x)
    ASSERT_TRUE(std::isfinite(v));
  // The pitch of the first difference (the high-pass's slow tail taken out).
  std::vector<float> d(x.size(), 0.0f);
  for (size_t i = 1; i < x.size(); ++i)
    d[i] = x[i] - x[i - 1];
  const double f = kvf_test::estimateFundamental(d, 1500, 1500 + 60 * 169, 44100.0, 50.0, 3000.0);
  EXPECT_NEAR(kvf_test::cents(f, kvf_test::noteFrequency(60)), 0.0, 3.0);
  EXPECT_GT(rms_of(x, 1000, 3000), 1e-3);
  EXPECT_LT(rms_of(x, 16000, 18000), 0.1 * rms_of(x, 1000, 3000));
}

TEST_F(StringMachineGraph, RaisedDecayFactorShortensTheRelease) {
  // string_decay_up 4 s so that the held note rings on.
  t_message slow{};
  slow.kind = MSG_VALUE;
  slow.id = 1;
  slow.value.f = 4.0f;
  module_apply_message(module("strings"), &slow);
  const double plain = releaseFall();
  t_message factor{};
  factor.kind = MSG_VALUE;
  factor.id = 2;
  factor.value.f = 20.0f;
  module_apply_message(module("strings"), &factor);
  const double shortened = releaseFall();
  EXPECT_GT(plain, 0.5);
  EXPECT_LT(shortened, 0.2 * plain);
}
