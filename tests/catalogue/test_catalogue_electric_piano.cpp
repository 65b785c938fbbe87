// The pick-up coil's entry in "Effects", and a scripted graph that plays the
// electric-piano voice from MIDI: a note sounds at its equal-tempered pitch,
// a note-off damps it, and with the damper pedal held the release damps at
// once without damper noise.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/instruments/electric_piano/electric_piano.h"
#include "modules/instruments/electric_piano/pick_up.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/pitch_estimate.h"

namespace {

TEST(CataloguePickUp, EntryBetweenTheShifterAndThePhaser) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_EQ(at("shifter") + 1, at("pick_up"));
  EXPECT_LT(at("pick_up"), at("phaser"));
  catalogue_test::expectEntry(repository.get(), {"pick_up", "Pickup", create_pick_up, {1, 2, 3, 7},
                                                 {"Input Signal"}, {"Output Signal"}, "0 1 1 1 "});
  const KVFModuleTypeUse* type = repository->getModuleType("pick_up");
  const struct {
    int message;
    const char* name;
    const char* text;
  } messages[] = {{0, "Symmetry", "Set the symetry"},
                  {1, "Distance", "Set the tine-coil distance"},
                  {2, "Amp In", "Set the input amplification"},
                  {3, "Amp Out", "Set the output amplification"}};
  for (const auto& m : messages) {
    EXPECT_STREQ(type->getMessage(m.message)->getName(), m.name);
    EXPECT_STREQ(type->getMessage(m.message)->getText(), m.text);
  }
  ASSERT_EQ(type->getSettingCount(), 6);
  const struct {
    const char* name;
    float value, low, high;
  } settings[] = {{"Symetry", 0, -2, 2}, {"Distance (m)", 1, 0.1f, 2}, {"Input gain", 1, 0.1f, 10},
                  {"Output gain", 1, 0.1f, 10}};
  for (int i = 0; i < 4; ++i) {
    const KVFParameter* s = type->getSetting(2 + i);
    EXPECT_STREQ(s->getName(), settings[i].name);
    EXPECT_EQ(s->getDefault(), settings[i].value);
  }
  const std::string help = type->getHelp();
  EXPECT_EQ(help.rfind("{{\\b Pickup}", 0), 0u);
  EXPECT_GT(help.size(), 900u);
  EXPECT_LT(help.size(), 1200u);
}

class ElectricPianoGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
    build("g.add('midi', 'midi_input')\n"
          "g.add('cv', 'direct_midi_to_cv_basic')\n"
          "g.connect('midi', 1, 'cv', 1)\n"
          "g.add('velocity', 'zelphar_2_velocity_adapter')\n"
          "g.connect('cv', 3, 'velocity', 1)\n"
          "g.add('ep', 'electric_piano')\n"
          "g.connect('cv', 1, 'ep', 1)\n"
          "g.connect('cv', 2, 'ep', 2)\n"
          "g.connect('velocity', 1, 'ep', 3)\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('ep', 1, 'out', 1)\n"
          "g.connect('ep', 1, 'out', 2)\n");
  }

  std::vector<float> play(int frames) {
    std::vector<float> all;
    for (; frames > 0; frames -= 256) {
      process(256);
      events.clear();
      EXPECT_EQ(left, right);
      all.insert(all.end(), left.begin(), left.end());
    }
    return all;
  }

  t_electric_piano* voice() { return reinterpret_cast<t_electric_piano*>(module("ep")); }
};

TEST_F(ElectricPianoGraph, NotesSoundAtTheirPitchAndNoteOffsDamp) {
  ASSERT_NE(voice(), nullptr);
  ASSERT_STREQ(module("ep")->type_id, "electric_piano");
  play(1024);
  for (int note : {48, 60, 67, 72}) {
    SCOPED_TRACE(note);
    events.addEvent(0, 0x90, static_cast<uint8_t>(note), 100, 0, 0.0f);
    const std::vector<float> held = play(22528);
    for (float v : held)
      ASSERT_TRUE(std::isfinite(v));
    const double et = kvf_test::noteFrequency(note);
    const double hz = kvf_test::spectralPeak(held, 4096, 4096 + 16384, 44100.0, et * 0.95, et * 1.05);
    EXPECT_NEAR(kvf_test::cents(hz, et), 0.0, 2.0) << hz << " Hz";
    const double sounding = kvf_test::componentLevel(held, held.size() - 4096, held.size(), et, 44100.0);
    EXPECT_GT(sounding, 0.0);
    events.addEvent(0, 0x80, static_cast<uint8_t>(note), 0, 0, 0.0f);
    const std::vector<float> released = play(8192);
    // The release law with its 0.3 s: gone in a fraction of a second.
    EXPECT_LT(kvf_test::componentLevel(released, 4096, 8192, et, 44100.0), 1e-3 * sounding);
  }
}

TEST_F(ElectricPianoGraph, PedalHeldQuickDampsWithoutDamperNoise) {
  t_electric_piano* ep = voice();
  ASSERT_NE(ep, nullptr);
  // The graph attached its MIDI context: the voice listens on channel 1.
  EXPECT_NE(ep->damper.midi_context, nullptr);
  t_message strength{};
  strength.kind = MSG_VALUE;
  strength.slot = module("ep")->slot_number;
  strength.id = EP_NOISE_DAMPER_STRENGTH;
  strength.value.f = 1.0f;
  engine->control(DSP_SET_PARAMETER, &strength, nullptr);
  play(256);
  ASSERT_EQ(ep->parameters[EP_NOISE_DAMPER_STRENGTH - 1].value, 1.0f);
  play(1024);
  events.addEvent(0, 0xB0, 64, 127, 0, 0.0f);
  events.addEvent(10, 0x90, 60, 100, 0, 0.0f);
  play(8192);
  EXPECT_EQ(ep->damper.armed, 1);
  EXPECT_LT(std::fabs(ep->damper.envelope[1]), 1e-12f) << "no lift noise under the pedal";
  events.addEvent(0, 0x80, 60, 0, 0, 0.0f);
  play(256);
  // Quick damp: alpha 586.7036 / rate on the tone.
  const t_ep_fork& f = ep->fork;
  const double aq = 586.7036 / 44100.0, theta = std::hypot(f.tone_omega, aq);
  const double d = aq * std::sin(theta) / theta;
  EXPECT_NEAR(f.tone.a2, (1 - d) / (1 + d), 1e-6);
  EXPECT_EQ(ep->damper.armed, 1) << "the damper stays up: no drop noise";
  EXPECT_LT(std::fabs(ep->damper.envelope[1]), 1e-12f);
}

}  // namespace

namespace {

using CataloguePickUpGraph = CatalogueGraph;

// A 441 Hz sine from the host's input through the pick-up: in front of the
// coil the flux is even in the swing, so the output holds twice the sine's
// frequency and none of its own; moved off centre, the sine's own frequency
// comes back and leads.
TEST_F(CataloguePickUpGraph, SineThroughTheCoilDoublesInFrontOfIt) {
  for (const char* symmetry : {"0", "1"}) {
    SCOPED_TRACE(symmetry);
    build(std::string("g.add('in', 'audio_in')\n"
                      "g.add('coil', 'pick_up', '") + symmetry + " 1 1 1')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('in', 1, 'coil', 1)\n"
          "g.connect('coil', 1, 'out', 1)\n");
    ASSERT_NE(module("coil"), nullptr);
    ASSERT_STREQ(module("coil")->type_id, "pick_up");
    std::vector<float> coil, sine(1024);
    for (int b = 0; b < 24; ++b) {
      for (int i = 0; i < 1024; ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 441.0 * (b * 1024 + i) / 44100.0));
      float* inputs[2] = {sine.data(), sine.data()};
      left.assign(1024, 7.0f);
      right.assign(1024, 7.0f);
      float* outputs[2] = {left.data(), right.data()};
      engine->process(&events, nullptr, inputs, outputs, 1024, 2, 2, nullptr);
      coil.insert(coil.end(), left.begin(), left.end());
    }
    const double own = kvf_test::componentLevel(coil, 4096, coil.size(), 441.0, 44100.0);
    const double twice = kvf_test::componentLevel(coil, 4096, coil.size(), 882.0, 44100.0);
    if (symmetry[0] == '0') {
      EXPECT_GT(twice, 0.01);
      EXPECT_LT(own, 1e-4 * twice);
    } else {
      EXPECT_GT(own, 2 * twice);
    }
  }
}

}  // namespace
