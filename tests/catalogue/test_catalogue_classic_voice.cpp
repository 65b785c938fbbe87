// The classic voice in the catalogue: the entries of vco, vcs, the four
// envelopes and portamento, and a subtractive voice played from host MIDI
// through the engine (polyphony manager, MIDI to CV, vco and adsr into a
// vca), measured at the outputs.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/analog/envelope_modules.h"
#include "modules/analog/portamento.h"
#include "modules/analog/qd_amp.h"
#include "modules/generators/qd_vco.h"
#include "modules/generators/vco.h"
#include "modules/generators/vcs.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/pitch_estimate.h"

using catalogue_test::filledRepository;
using catalogue_test::names;
using catalogue_test::typeIds;
using namespace vo_test;

namespace {

std::vector<std::string> settingNamesOf(const KVFModuleTypeUse* t) {
  std::vector<std::string> v;
  for (int i = 0; i < t->getSettingCount(); ++i)
    v.push_back(t->getSetting(static_cast<unsigned>(i))->getName());
  return v;
}

std::vector<int> messageIdsOf(const KVFModuleTypeUse* t) {
  std::vector<int> v;
  for (int i = 0; i < t->getMessageCount(); ++i)
    v.push_back(t->getMessage(static_cast<unsigned>(i))->getId());
  return v;
}

TEST(CatalogueClassicVoice, EntriesMatchTheirModules) {
  auto repository = filledRepository();
  const std::vector<std::string> common = {"Sampling Rate", "Buffer Size"};
  const std::vector<std::string> adsrSettings = {"Sampling Rate", "Buffer Size", "Attack (s)", "Decay (s)",
                                                 "Sustain (v)", "Release (s)"};
  const std::vector<std::string> adarSettings = {"Sampling Rate", "Buffer Size", "Attack (s)", "Release (s)"};
  const struct {
    const char* id;
    const char* category;
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> settings;
    std::vector<int> messages;
    t_module_creator creator;
  } cases[] = {
      {"vco", "Generators", "Vco",
       {"Frequency Modulation Input #1", "Frequency Modulation Input #2", "Pulse Width Modulation Input"},
       {"Output Signal"}, common, {1, 2, 3, 4, 5, 6, 7, 8}, create_vco},
      {"vcs", "Generators", "Vcs", {"Frequency Modulation Input", "FM Input"}, {"Output Signal"}, common,
       {1, 2, 3, 5, 6}, create_vcs},
      {"adsr", "Envelopes", "Adsr", {"Input Trig Signal"}, {"Ouput Envelope Signal"}, adsrSettings,
       {1, 2, 3, 4, 5}, create_adsr},
      {"vadsr", "Envelopes", "Vadsr",
       {"Input Trig Signal", "Input Attack Modulation Signal", "Input Decay Modulation Signal",
        "Input Sustain Modulation Signal", "Input Release Modulation Signal"},
       {"Ouput Envelope Signal"}, adsrSettings, {1, 2, 3, 4, 6, 7, 8, 9, 5}, create_vadsr},
      {"adar", "Envelopes", "Adar", {"Input Trig Signal"}, {"Ouput Envelope Signal"}, adarSettings,
       {1, 4, 20, 5}, create_adar},
      {"vadar", "Envelopes", "Vadar",
       {"Input Trig Signal", "Input Attack Modulation Signal", "Input Relase Modulation Signal"},
       {"Ouput Envelope Signal"}, adarSettings, {1, 4, 20, 6, 9, 5}, create_vadar},
      {"portamento", "Envelopes", "Portamento", {"Trig Signal", "Input Signal", "Legato Gate Signal"},
       {"Output Signal"}, {"Sampling Rate", "Buffer Size", "Glide Time (s)"}, {1, 2}, create_portamento},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* t = repository->getModuleType(c.id);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getCategory()->getName(), c.category);
    EXPECT_STREQ(t->getName(), c.name);
    EXPECT_STREQ(t->getLittleHelp(), c.name);
    EXPECT_EQ(std::string(t->getHelp()).rfind(std::string("{{\\b ") + c.name + "} \\par ", 0), 0u) << t->getHelp();
    EXPECT_EQ(names(t->getInputCount(), &KVFModuleTypeUse::getInputName, t), c.inputs);
    EXPECT_EQ(names(t->getOutputCount(), &KVFModuleTypeUse::getOutputName, t), c.outputs);
    EXPECT_EQ(settingNamesOf(t), c.settings);
    EXPECT_EQ(messageIdsOf(t), c.messages);
    EXPECT_EQ(t->getCreator(), c.creator);
    // A line of the settings' defaults makes the module, with the ports listed.
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " m1";
    t_module* m = t->createInstance(line.c_str());
    ASSERT_NE(m, nullptr) << line;
    EXPECT_STREQ(m->type_id, c.id);
    EXPECT_STREQ(m->name, "m1");
    EXPECT_EQ(m->n_inputs, t->getInputCount());
    EXPECT_EQ(m->n_outputs, t->getOutputCount());
    module_free_tree(m);
  }
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("adsr")), "0.1 0.1 1 0.1 ");
  const KVFModuleTypeUse* vadsr = repository->getModuleType("vadsr");
  EXPECT_STREQ(vadsr->getMessage(5)->getName(), "Decay  Modulation");
  EXPECT_STREQ(vadsr->getMessage(8)->getName(), "Lin/Exp");
  EXPECT_STREQ(vadsr->getMessage(8)->getText(), "Switch between linear and exponential curve");
  EXPECT_STREQ(repository->getModuleType("adar")->getMessage(2)->getText(),
               "Switch the mode of operation between AD and AR");
  EXPECT_STREQ(repository->getModuleType("adsr")->getMessage(0)->getText(), "Set attack parameter");
  EXPECT_STREQ(repository->getModuleType("vcs")->getMessage(0)->getText(), "Set the coarse frequency ");
  EXPECT_STREQ(repository->getModuleType("vco")->getMessage(3)->getText(), "Set the vco waveform");
  const KVFParameter* sustain = vadsr->getSetting(4);
  EXPECT_EQ(sustain->getDefault(), 1.0f);
  EXPECT_EQ(sustain->getMax(), 1.0f);
  const KVFParameter* glide = repository->getModuleType("portamento")->getSetting(2);
  EXPECT_EQ(glide->getDefault(), 0.1f);
  EXPECT_EQ(glide->getMin(), 0.01f);
  EXPECT_EQ(glide->getMax(), 10.0f);
  EXPECT_EQ(glide->getFlags(), 1);
}

TEST(CatalogueClassicVoice, QdEntries) {
  auto repository = filledRepository();
  const KVFModuleTypeUse* vco = repository->getModuleType("qd_vco");
  ASSERT_NE(vco, nullptr);
  EXPECT_STREQ(vco->getCategory()->getName(), "Generators");
  EXPECT_STREQ(vco->getName(), "QD VCO");
  EXPECT_STREQ(vco->getLittleHelp(), "Voltara VCO");
  EXPECT_STREQ(vco->getHelp(), "{{\\b Voltara VCO} \\par For Voltara. \\par} ");
  EXPECT_EQ(names(vco->getInputCount(), &KVFModuleTypeUse::getInputName, vco),
            (std::vector<std::string>{"Gate Input", "Frequency Modulation Input #1", "Frequency Modulation Input #2",
                                      "Pulse Width Modulation Input"}));
  EXPECT_EQ(names(vco->getOutputCount(), &KVFModuleTypeUse::getOutputName, vco),
            (std::vector<std::string>{"Output Signal #1", "Output Signal #2"}));
  EXPECT_EQ(vco->getMessageCount(), 0);
  EXPECT_EQ(settingNamesOf(vco), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  EXPECT_EQ(vco->getCreator(), create_qd_vco);

  const KVFModuleTypeUse* t = repository->getModuleType("qd_amp");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getCategory()->getName(), "Envelopes");
  EXPECT_STREQ(t->getName(), "QD Amp");
  EXPECT_STREQ(t->getLittleHelp(), "Qorveldram Amp");
  EXPECT_STREQ(t->getHelp(), "{{\\b Qorveldram Amp} \\par TO DO \\par} ");
  EXPECT_EQ(messageIdsOf(t), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_STREQ(t->getMessage(1)->getName(), "Amp pitch modulation");
  EXPECT_STREQ(t->getMessage(1)->getText(), "Set the amount of modulation from the pitch on the amplitude");
  EXPECT_STREQ(t->getMessage(4)->getName(), "Amp env modulation invert");
  EXPECT_STREQ(t->getMessage(4)->getText(), "Invert the modulation from the envelope on the amplitude");
  EXPECT_STREQ(t->getMessage(7)->getText(), "Set the average balance");
  EXPECT_STREQ(t->getMessage(13)->getName(), "Pan LFO modulation invert");
  EXPECT_STREQ(t->getMessage(13)->getText(), "Invert the modulation from the LFO on the balance");
  EXPECT_EQ(names(t->getInputCount(), &KVFModuleTypeUse::getInputName, t),
            (std::vector<std::string>{"Input Signal", "Amplitude Pitch Modulation Signal",
                                      "Amplitude Envelope Modulation Signal", "Amplitude LFO Modulation Signal",
                                      "Pan Pitch Modulation Signal", "Pan Envelope Modulation Signal",
                                      "Pan LFO Modulation Signal"}));
  EXPECT_EQ(names(t->getOutputCount(), &KVFModuleTypeUse::getOutputName, t),
            (std::vector<std::string>{"Left Output Signal", "Right Output Signal"}));
  EXPECT_EQ(settingNamesOf(t), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  EXPECT_EQ(t->getCreator(), create_qd_amp);
}

// The engine with the catalogue and the extra types (the polyphony manager
// and the MIDI-to-CV module are among them), playing one voice.
class ClassicVoice : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }

  // MIDI -> one voice -> gate and pitch; the pitch through `pitchPath`
  // (Lua that leaves the module 'pitch' with the pitch on output 1) into the
  // vco's first input at one octave per unit; the adsr on the gate; both
  // into the vca, on both host outputs.
  void buildVoice(const std::string& pitchPath) {
    build("g.setPolyphony(1)\n"
          "g.add('midi', 'midi_input')\n"
          "g.add('voices', 'midi_polyphony_manager')\n"
          "g.setInternalValue('polyphony', 1)\n"
          "g.connect('midi', 1, 'voices', 1)\n"
          "g.addPoly('cv', 'midi_to_cv_basic')\n"
          "g.connectMonoToPoly('voices', 1, 1, 'cv', 1)\n" +
          pitchPath +
          "g.addPoly('osc', 'vco')\n"
          "g.setOldSchoolValue('osc', 5, 64)\n"
          "g.connect('pitch', 1, 'osc', 1)\n"
          "g.addPoly('env', 'adsr', '0.05 0.1 0.8 0.05')\n"
          "g.connect('cv', 1, 'env', 1)\n"
          "g.addPoly('amp', 'vca')\n"
          "g.connect('osc', 1, 'amp', 1)\n"
          "g.connect('env', 1, 'amp', 2)\n"
          "g.add('mix', 'polymixer', '1')\n"
          "g.connectPolyToMono('amp', 1, 'mix', 1, 1)\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('mix', 1, 'out', 1)\n"
          "g.connect('mix', 1, 'out', 2)\n");
    ASSERT_NE(module("osc"), nullptr);
    ASSERT_NE(module("env"), nullptr);
  }
};

TEST_F(ClassicVoice, NotesSoundAtTheirPitchRiseAndRelease) {
  buildVoice("g.addPoly('pitch', 'plus', '1')\ng.connect('cv', 2, 'pitch', 1)\n");
  playStereo(2048);
  for (int note : {48, 57, 60, 67, 72, 84}) {
    SCOPED_TRACE(note);
    events.addEvent(0, 0x90, static_cast<uint8_t>(note), 100, 0, 0.0f);
    const std::vector<float> held = playStereo(22050);
    for (float v : held)
      ASSERT_TRUE(std::isfinite(v));
    // The attack (50 ms) rises; the sustain holds.
    const double early = rms_of(held, 0, 441);
    const double middle = rms_of(held, 1102, 1543);
    const double sustained = rms_of(held, 8820, 22050);
    EXPECT_LT(early, middle);
    EXPECT_GT(sustained, 0.05);
    const double measured = kvf_test::crossingFrequency(held, 8820, held.size(), 44100.0);
    EXPECT_NEAR(kvf_test::cents(measured, kvf_test::noteFrequency(note)), 0.0, 3.0) << measured << " Hz";
    events.addEvent(0, 0x80, static_cast<uint8_t>(note), 0, 0, 0.0f);
    const std::vector<float> released = playStereo(8820);
    EXPECT_LT(rms_of(released, 6615, 8820), 1e-3 * sustained); // 50 ms release, long over
  }
}

TEST_F(ClassicVoice, PortamentoGlidesToALegatoNote) {
  buildVoice("g.addPoly('pitch', 'portamento', '0.5')\n"
             "g.setOldSchoolValue('pitch', 1, 1)\n"
             "g.connect('cv', 2, 'pitch', 2)\n");
  ASSERT_NE(module("pitch"), nullptr);
  events.addEvent(0, 0x90, 60, 100, 0, 0.0f);
  std::vector<float> first = playStereo(22050);
  EXPECT_NEAR(kvf_test::cents(kvf_test::crossingFrequency(first, 11025, first.size(), 44100.0),
                              kvf_test::noteFrequency(60)),
              0.0, 3.0);
  // The second key while the first is held: the pitch glides up an octave
  // from where the first note stood, 63 % of the way in 0.5 s / 2 pi.
  events.addEvent(0, 0x90, 72, 100, 0, 0.0f);
  const std::vector<float> second = playStereo(44100);
  const double start = kvf_test::crossingFrequency(second, 0, 441, 44100.0);
  const double middle = kvf_test::crossingFrequency(second, 1764, 2646, 44100.0);
  const double end = kvf_test::crossingFrequency(second, 33075, second.size(), 44100.0);
  EXPECT_LT(start, 1.1 * kvf_test::noteFrequency(60));
  EXPECT_GT(middle, 1.2 * kvf_test::noteFrequency(60));
  EXPECT_LT(middle, 0.95 * kvf_test::noteFrequency(72));
  EXPECT_NEAR(kvf_test::cents(end, kvf_test::noteFrequency(72)), 0.0, 3.0);
}

// MIDI -> one voice -> qd_vco (gate on 1, pitch on 2 at Mod 1 position 64:
// one octave per unit) -> qd_amp with a constant envelope -> both outputs.
TEST_F(ClassicVoice, QdVoiceSoundsAtThePitchAndFollowsThePan) {
  build("g.setPolyphony(1)\n"
        "g.add('midi', 'midi_input')\n"
        "g.add('voices', 'midi_polyphony_manager')\n"
        "g.setInternalValue('polyphony', 1)\n"
        "g.connect('midi', 1, 'voices', 1)\n"
        "g.addPoly('cv', 'midi_to_cv_basic')\n"
        "g.connectMonoToPoly('voices', 1, 1, 'cv', 1)\n"
        "g.addPoly('osc', 'qd_vco')\n"
        "g.setOldSchoolValue('osc', 5, 64)\n"
        "g.connect('cv', 1, 'osc', 1)\n"
        "g.connect('cv', 2, 'osc', 2)\n"
        "g.addPoly('env', 'constant', '1')\n"
        "g.addPoly('amp', 'qd_amp')\n"
        "g.setOldSchoolValue('amp', 1, 100)\n"
        "g.setOldSchoolValue('amp', 8, 32)\n"
        "g.connect('osc', 1, 'amp', 1)\n"
        "g.connect('env', 1, 'amp', 3)\n"
        "g.add('left', 'polymixer', '1')\n"
        "g.add('right', 'polymixer', '1')\n"
        "g.connectPolyToMono('amp', 1, 'left', 1, 1)\n"
        "g.connectPolyToMono('amp', 2, 'right', 1, 1)\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('left', 1, 'out', 1)\n"
        "g.connect('right', 1, 'out', 2)\n");
  ASSERT_NE(module("osc"), nullptr);
  ASSERT_NE(module("amp"), nullptr);
  for (int note : {48, 60, 64, 69, 76}) {
    SCOPED_TRACE(note);
    events.addEvent(0, 0x90, static_cast<uint8_t>(note), 100, 0, 0.0f);
    std::vector<float> l, r;
    for (int block = 0; block < 120; ++block) {
      process(256);
      events.clear();
      l.insert(l.end(), left.begin(), left.end());
      r.insert(r.end(), right.begin(), right.end());
    }
    for (size_t i = 0; i < l.size(); ++i)
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
    const double expected = kvf_test::noteFrequency(note);
    EXPECT_NEAR(kvf_test::cents(kvf_test::crossingFrequency(l, 15000, l.size(), 44100.0), expected), 0.0, 3.0);
    EXPECT_NEAR(kvf_test::cents(kvf_test::crossingFrequency(r, 15000, r.size(), 44100.0), expected), 0.0, 3.0);
    // pan_pot 0.25: left and right in the ratio cos : sin of pi / 8.
    EXPECT_NEAR(rms_of(l, 15000, l.size()) / rms_of(r, 15000, r.size()), 1.0 / std::tan(3.14159265 / 8.0), 0.08);
    events.addEvent(0, 0x80, static_cast<uint8_t>(note), 0, 0, 0.0f);
    process(256);
    events.clear();
  }
}

}  // namespace
