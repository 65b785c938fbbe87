// string_machine played from host MIDI through the engine: the polyphony
// manager and MIDI to CV drive its gate, velocity, pitch and key, and its
// output goes to both host outputs.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/parameter_list.h"
#include "tests/modules/instruments/string_machine_tuning.h"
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

  // A plain value for parameter id of the string.
  void setValue(int id, float value) {
    t_message m{};
    m.kind = MSG_VALUE;
    m.id = id;
    m.value.f = value;
    module_apply_message(module("strings"), &m);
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
  setValue(1, 4.0f);  // string_decay_up 4 s so that the held note rings on
  const double plain = releaseFall();
  setValue(2, 20.0f);
  const double shortened = releaseFall();
  EXPECT_GT(plain, 0.5);
  EXPECT_LT(shortened, 0.2 * plain);
}

// The loop is tuned at the key: N samples each way, the fractional read and
// the filters' phase delays make one period. Across the keyboard, above its
// middle too, a struck note rings where that loop's pole lies, and that is
// within 1.5 cents of the key's pitch: the fast 2^x the tuning uses runs up
// to 1.34 cents sharp within each octave, and at the top the bilinear
// low-pass delays a little more than the tuning's analog phase counts
// (0.009 samples at note 96; with the loss's slope 1.3 cents flat). A
// strong dispersion all-pass shortens the string by up to 16 samples and
// must leave the pitch where it was.
TEST_F(StringMachineGraph, StruckNotesRingWhereTheirLoopIsTuned) {
  struct Setting {
    float cutoff, inharmonicity;
  };
  for (const Setting& setting : {Setting{5000.0f, 0.02f}, Setting{20000.0f, 8.0f}}) {
    setValue(5, setting.cutoff);
    setValue(8, setting.inharmonicity);
    sm_test::TuningSettings tuning;
    tuning.cutoff = setting.cutoff;
    tuning.inharmonicity = setting.inharmonicity;
    for (int note : {36, 48, 60, 69, 72, 76, 79, 84, 90, 96}) {
      SCOPED_TRACE(std::to_string(setting.inharmonicity) + " note " + std::to_string(note));
      events.addEvent(0, 0x90, note, 100, 0, 0.0f);
      const std::vector<float> x = playStereo(15435);
      events.addEvent(0, 0x80, note, 0, 0, 0.0f);
      playStereo(2048);
      // The first difference takes out the high-pass's slow tail; the
      // window starts 50 ms in, after the hammer's strike.
      std::vector<float> d(x.size(), 0.0f);
      for (size_t i = 1; i < x.size(); ++i)
        d[i] = x[i] - x[i - 1];
      const double key = kvf_test::noteFrequency(note);
      const double f = kvf_test::spectralPeak(d, 2205, x.size(), 44100.0, 0.75 * key, 1.33 * key);
      const double octaves = static_cast<float>((note - 60) / 12.0);
      EXPECT_NEAR(kvf_test::cents(f, sm_test::loopFrequency(octaves, 44100.0, tuning)), 0.0, 0.25);
      EXPECT_NEAR(kvf_test::cents(f, key), 0.0, 1.5);
    }
  }
}
