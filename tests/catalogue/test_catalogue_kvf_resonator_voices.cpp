// kvf_resonator as the instrument plays it: poly voices that sleep while
// they are silent (the voice time saver). The voices share the mode sets
// of their bodies, yet each keeps the set of its own body, and a body chosen
// for the module reaches every voice, sounding or asleep: a sleeping voice
// plays its next note with it.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <string>

#include "modular/module_ports.h"
#include "modules/modal/kvf_resonator_module.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kVoices = 3;
const char* const kVoiceNames[kVoices] = {"reso", "reso_2", "reso_3"};

class KvfResonatorVoices : public CatalogueGraph {
 protected:
  // Three voices from "polyvkey": the gate drives the damper and, through
  // the resonator's high-pass, strikes it; a voice stops 10 ms after its
  // resonator fell below 1e-5.
  void SetUp() override {
    CatalogueGraph::SetUp();
    build("g.setPolyphony(3)\n"
          "g.add('kb', 'polyvkey', '1 0 3')\n"
          "g.beginPolyTimeSaver()\n"
          "g.addPoly('reso', 'kvf_resonator')\n"
          "g.endPolyTimeSaver()\n"
          "g.connectMonoToPoly('kb', 1, 3, 'reso', 1)\n"
          "g.connectMonoToPoly('kb', 1, 3, 'reso', 2)\n"
          "g.attachPolyTimeSaver('kb')\n"
          "g.polyTimeSaverCheck('reso', 1)\n"
          "g.setPolyTimeSaverDelay(0.01)\n"
          "g.setPolyTimeSaverThreshold(1e-5)\n"
          "g.add('mix', 'polymixer', '3')\n"
          "g.connectPolyToMono('reso', 1, 'mix', 1, 1)\n"
          "g.add('out', 'test_out')\n"
          "g.connect('mix', 1, 'out', 1)\n");
    for (int v = 0; v < kVoices; ++v) ASSERT_NE(module(kVoiceNames[v]), nullptr) << v;
    // A short decay, so released voices fall silent soon.
    setForAll(20, 0.05f);
  }

  KvfResonatorBody& body(int v) { return kvf_resonator_data(module(kVoiceNames[v]))->core.a; }
  bool runs(int v) { return engine->synth->polyTimeSaver.states[v].active; }
  // A value set for the module, which passes it on to every voice.
  void setForAll(int id, float value) {
    engine->synth->setParameterValue(module("reso")->slot_number, id, value);
  }
  // A value set for one voice alone.
  void setForVoice(int v, int id, float value) {
    t_module* m = module(kVoiceNames[v]);
    t_message message = test_message(MSG_VALUE, id, value);
    m->set_value(m, &message);
  }
  void blocks(int count) {
    for (int b = 0; b < count; ++b) {
      process(256);
      events.clear();
    }
  }
  // The body's set is the shared set of `code` and `quality`.
  void expectSet(int v, int code, int quality) {
    SCOPED_TRACE("voice " + std::to_string(v + 1));
    const KvfResonatorBody& b = body(v);
    const KvfModeSet want = kvf_mode_set(code, quality, nullptr);
    EXPECT_EQ(b.type, kvf_type_base_a + code);
    EXPECT_EQ(b.mode_count, want.mode_count);
    EXPECT_EQ(b.shapes, want.shapes);
    EXPECT_EQ(b.grid_width, want.grid_width);
    EXPECT_EQ(b.two_dimensional, want.two_dimensional);
    for (int k = 0; k < want.mode_count; ++k) ASSERT_EQ(b.ratios[k], want.ratios[k]) << k;
  }
};

TEST_F(KvfResonatorVoices, EachVoiceKeepsItsOwnBodyAndABodyChosenForAllReachesEveryVoice) {
  // The second voice alone takes the plate with 71 modes; the others keep
  // the harmonic body with 4.
  setForVoice(1, 60, 55);
  setForVoice(1, 45, 3);
  const int keys[kVoices] = {60, 64, 67};
  for (int key : keys) events.addEvent(0, 0x90, key, 100, 0, 0.0f);
  blocks(4);
  for (int v = 0; v < kVoices; ++v) ASSERT_TRUE(runs(v)) << v;
  expectSet(0, 0, 0);
  expectSet(1, 5, 3);
  expectSet(2, 0, 0);

  // Two keys let go; once two voices sleep (the third still rings), the
  // module takes the rectangular membrane with 31 modes.
  events.addEvent(0, 0x80, 60, 0, 0, 0.0f);
  events.addEvent(0, 0x80, 64, 0, 0, 0.0f);
  int asleep = -1;
  for (int b = 0; b < 400 && asleep != 2; ++b) {
    blocks(1);
    asleep = 0;
    for (int v = 0; v < kVoices; ++v) asleep += runs(v) ? 0 : 1;
  }
  ASSERT_EQ(asleep, 2) << "the voices never slept";
  int sounding = -1;
  for (int v = 0; v < kVoices; ++v)
    if (runs(v)) sounding = v;
  setForAll(60, 54);
  setForAll(45, 2);
  blocks(1);
  // The sounding voice has it at once; the sleeping ones have not run.
  expectSet(sounding, 4, 2);
  for (int v = 0; v < kVoices; ++v) {
    if (v != sounding) {
      EXPECT_EQ(body(v).mode_count, v == 1 ? 71 : 4) << v;
    }
  }
  // Three new notes take every voice: each plays with the new body.
  events.addEvent(0, 0x80, 67, 0, 0, 0.0f);
  blocks(1);
  for (int key : {72, 76, 79}) events.addEvent(0, 0x90, key, 100, 0, 0.0f);
  blocks(1);
  for (int v = 0; v < kVoices; ++v) {
    ASSERT_TRUE(runs(v)) << v;
    expectSet(v, 4, 2);
    const float* out = module_output_buffer(module(kVoiceNames[v]), 1);
    ASSERT_NE(out, nullptr);
    double energy = 0;
    for (int i = 0; i < 256; ++i) energy += static_cast<double>(out[i]) * out[i];
    EXPECT_GT(energy, 0.0) << "voice " << v + 1 << " rings";
  }
}

}  // namespace
