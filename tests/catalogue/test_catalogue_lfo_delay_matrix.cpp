// The catalogue entries of zv_stereo_lfo ("Generators") and micro_delay
// ("Effects") with the modules their default lines make, and scripted graphs
// with a modulation matrix whose ports come from its line, the micro delay
// and the stereo LFO following the host's tempo.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/sync_input_port.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/modulation_matrix.h"
#include "modules/classes/short_delays.h"
#include "modules/classes/stereo_lfo.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/guitar/effects/guitar_amplifier.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/module_rig.h"

using namespace vo_test;

namespace {

long indexOf(const std::vector<std::string>& ids, const char* id) {
  return std::find(ids.begin(), ids.end(), id) - ids.begin();
}

TEST(CatalogueLfoDelay, EntriesInTheirPlacesMakeWorkingModules) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> generators =
      catalogue_test::typeIds(repository->getCategory("Generators"));
  EXPECT_LT(indexOf(generators, "constant"), indexOf(generators, "zv_stereo_lfo"));
  EXPECT_LT(indexOf(generators, "zv_stereo_lfo"), indexOf(generators, "brass"));
  EXPECT_EQ(indexOf(generators, "qd_vco") + 1, indexOf(generators, "zv_stereo_lfo"));
  // The exciters (plectre .. noise_damper) stand between them.
  EXPECT_LT(indexOf(generators, "zv_stereo_lfo"), indexOf(generators, "vco"));
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  EXPECT_LT(indexOf(effects, "reverb"), indexOf(effects, "micro_delay"));
  EXPECT_LT(indexOf(effects, "micro_delay"), indexOf(effects, "divider"));

  const KVFModuleTypeUse* lfo = repository->getModuleType("zv_stereo_lfo");
  ASSERT_NE(lfo, nullptr);
  EXPECT_STREQ(lfo->getName(), "Norvane Stereo LFO");
  EXPECT_STREQ(lfo->getLittleHelp(), "Norvane Stero LFO");
  EXPECT_STREQ(lfo->getHelp(), "{{\\b Norvane Stereo LFO} \\par For Pellow. \\par} ");
  EXPECT_EQ(lfo->getInputCount(), 0);
  ASSERT_EQ(lfo->getOutputCount(), 2);
  EXPECT_STREQ(lfo->getOutputName(0), "Left LFO Signal");
  EXPECT_STREQ(lfo->getOutputName(1), "Right LFO Signal");
  EXPECT_EQ(lfo->getMessageCount(), 0);
  EXPECT_EQ(catalogue_test::settingNames(lfo), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  EXPECT_EQ(lfo->getCreator(), &createModule<ZvStereoLfoModule>);

  const KVFModuleTypeUse* delay = repository->getModuleType("micro_delay");
  ASSERT_NE(delay, nullptr);
  EXPECT_STREQ(delay->getName(), "Micro Delay");
  EXPECT_STREQ(delay->getLittleHelp(), "Micro Delay");
  EXPECT_STREQ(delay->getHelp(),
               "{{\\b Micro Delay}  \\par Micro Delay is a simple delay line with no feedback. \\par }");
  ASSERT_EQ(delay->getInputCount(), 1);
  EXPECT_STREQ(delay->getInputName(0), "Input Signal");
  ASSERT_EQ(delay->getOutputCount(), 1);
  EXPECT_STREQ(delay->getOutputName(0), "Ouput Signal");
  ASSERT_EQ(delay->getMessageCount(), 1);
  EXPECT_EQ(delay->getMessage(0)->getId(), 1);
  EXPECT_STREQ(delay->getMessage(0)->getName(), "time");
  EXPECT_STREQ(delay->getMessage(0)->getText(), "set delay length in seconds");
  EXPECT_EQ(catalogue_test::settingNames(delay), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  EXPECT_EQ(delay->getCreator(), &createModule<MicroDelay>);

  // The default lines: the LFO's 2 Hz sine and the delay's 88 samples.
  for (const KVFModuleTypeUse* t : {lfo, delay}) {
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " k1";
    ModuleRig rig(t->createInstance(line.c_str()));
    EXPECT_STREQ(rig.module->name, "k1");
    EXPECT_STREQ(rig.module->type_id, t->getTypeId());
    if (t == delay) {
      rig.fill(1, 0.0f, 100);
      rig.in(1)[0] = 1.0f;
      rig.run(100);
      for (int n = 0; n < 100; ++n)
        EXPECT_EQ(rig.out(1)[n], n == 88 ? 1.0f : 0.0f) << n;
    } else {
      for (int b = 0; b < 3; ++b)
        rig.run(1024);
      // Frame 3071 of a 2 Hz sine: phase 0.139, about sin(0.875) = 0.77.
      EXPECT_NEAR(rig.out(1)[1023], std::sin(2.0 * kPi * 2.0 * 3071 / 44100.0), 0.02);
      EXPECT_EQ(rig.out(2)[1023], rig.out(1)[1023]);
    }
  }
}

// "Distortion Waveshaper", fourth in "Effects": after the guitar pickup,
// before the tube reverb.
TEST(CatalogueDistortion, EntryMakesTheModule) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  EXPECT_EQ(indexOf(effects, "dist_waveshaper"), indexOf(effects, "guitar_pickup") + 1);
  EXPECT_LT(indexOf(effects, "dist_waveshaper"), indexOf(effects, "reverb"));
  const KVFModuleTypeUse* t = repository->getModuleType("dist_waveshaper");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getName(), "Distortion Waveshaper");
  EXPECT_STREQ(t->getLittleHelp(), "Distortion Waveshaper");
  EXPECT_STREQ(t->getHelp(), "{{\\b Distortion Waveshaper} \\par Pour Fenlo. \\par} ");
  ASSERT_EQ(t->getInputCount(), 1);
  EXPECT_STREQ(t->getInputName(0), "Input Signal");
  ASSERT_EQ(t->getOutputCount(), 1);
  EXPECT_STREQ(t->getOutputName(0), "Output Signal");
  EXPECT_EQ(t->getMessageCount(), 0);
  EXPECT_EQ(catalogue_test::settingNames(t), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  EXPECT_EQ(t->getCreator(), &createModule<DistWaveshaperModule>);
  const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " fuzz";
  ModuleRig rig(t->createInstance(line.c_str()));
  EXPECT_STREQ(rig.module->type_id, "dist_waveshaper");
  EXPECT_STREQ(rig.module->name, "fuzz");
  EXPECT_EQ(rig.module->parameters->count, 7);
  rig.fill(1, 0.0f, 64);
  rig.in(1)[0] = 1.0f;
  rig.run(64);
  // Shape "Nothing": the 20 Hz high-pass alone, 1 / (1 + K) on the impulse.
  EXPECT_NEAR(rig.out(1)[0], 1.0 / (1.0 + kPi * 20.0 / 44100.0), 1e-6);
}

// "Guitar Amplifier", 20th in "Effects": right before the cabinet.
TEST(CatalogueGuitarAmplifier, EntryMakesTheModule) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  EXPECT_LT(indexOf(effects, "reverb"), indexOf(effects, "guitar_amplifier"));
  EXPECT_EQ(indexOf(effects, "guitar_amplifier") + 1, indexOf(effects, "guitar_cabinet"));
  const KVFModuleTypeUse* t = repository->getModuleType("guitar_amplifier");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getName(), "Guitar Amplifier");
  EXPECT_STREQ(t->getHelp(), "{{\\b Guitar Amplifier} \\par Two-channel guitar amplifier. \\par} ");
  const struct {
    int id;
    const char* name;
    const char* text;
  } messages[] = {{65535, "On/off", "On/off"},          {1, "Channel", "Choose the channel"},
                  {2, "Ch1 Bite", "Channel 1 Bite"},    {3, "Ch1 Drive", "Channel 1 Drive"},
                  {4, "Ch1 Punch", "Channel 1 Punch"},  {5, "Ch1 Level", "Channel 1 Level"},
                  {6, "Ch2 Drive", "Channel 2 Drive"},  {7, "Ch2 Punch", "Channel 2 Punch"},
                  {8, "Ch2 Level", "Channel 2 Level"},  {9, "Low", "Low Eq"},
                  {10, "High", "High Eq"}};
  ASSERT_EQ(t->getMessageCount(), 11);
  for (int k = 0; k < 11; ++k) {
    EXPECT_EQ(t->getMessage(static_cast<unsigned>(k))->getId(), messages[k].id);
    EXPECT_STREQ(t->getMessage(static_cast<unsigned>(k))->getName(), messages[k].name);
    EXPECT_STREQ(t->getMessage(static_cast<unsigned>(k))->getText(), messages[k].text);
  }
  EXPECT_STREQ(t->getInputName(0), "Audio Input");
  EXPECT_STREQ(t->getOutputName(0), "Audio Output");
  EXPECT_EQ(catalogue_test::settingNames(t), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  EXPECT_EQ(t->getCreator(), &createModule<GuitarAmplifierModule>);
}

// "Guitar Cabinet", 21st in "Effects": after the tube reverb, before the
// micro delay. Its record has a second output the entry does not name.
TEST(CatalogueGuitarCabinet, EntryMakesTheModule) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  EXPECT_LT(indexOf(effects, "reverb"), indexOf(effects, "guitar_cabinet"));
  EXPECT_LT(indexOf(effects, "guitar_cabinet"), indexOf(effects, "micro_delay"));
  EXPECT_EQ(indexOf(effects, "static_delay") + 1, indexOf(effects, "micro_delay"));
  EXPECT_EQ(indexOf(effects, "guitar_cabinet") + 1, indexOf(effects, "delay"));
  const KVFModuleTypeUse* t = repository->getModuleType("guitar_cabinet");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getName(), "Guitar Cabinet");
  EXPECT_STREQ(t->getHelp(), "{{\\b Guitar Cabinet} \\par Simple, 1-speaker guitar cabinet. \\par} ");
  ASSERT_EQ(t->getMessageCount(), 2);
  EXPECT_EQ(t->getMessage(0)->getId(), 65535);
  EXPECT_STREQ(t->getMessage(0)->getName(), "On/off");
  EXPECT_STREQ(t->getMessage(0)->getText(), "Turn the module on or off");
  EXPECT_EQ(t->getMessage(1)->getId(), 1);
  EXPECT_STREQ(t->getMessage(1)->getName(), "Air");
  EXPECT_STREQ(t->getMessage(1)->getText(), "Amount of early reflections");
  ASSERT_EQ(t->getInputCount(), 1);
  EXPECT_STREQ(t->getInputName(0), "Audio Input");
  ASSERT_EQ(t->getOutputCount(), 1);
  EXPECT_STREQ(t->getOutputName(0), "Audio Output");
  EXPECT_EQ(catalogue_test::settingNames(t), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
  const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " cab";
  ModuleRig rig(t->createInstance(line.c_str()));
  EXPECT_STREQ(rig.module->type_id, "guitar_cabinet");
  EXPECT_EQ(rig.module->n_inputs, 1);
  EXPECT_EQ(rig.module->n_outputs, 2);
}

class CatalogueLfoDelayGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }
  // One host block with the host's transport.
  void host(int frames, bool playing, double tempo) {
    DSPTransport transport{playing, 0.0, tempo};
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, nullptr, outputs, frames, 0, 2, &transport);
  }
};

// The matrix gets its ports from "S D" while it is created, so the graph can
// wire its third output; through a micro delay to the host.
TEST_F(CatalogueLfoDelayGraph, MatrixPortsFromItsLineCarryTheMix) {
  build("g.add('osc', 'test_osc')\n"                        // 0.5 sin(2 pi 441 n / rate)
        "g.add('m', 'DirectModulationMatrixModule', '2 3')\n"
        "g.connect('osc', 1, 'm', 2)\n"
        "g.setInternalValue('m', 5, -2)\n"                    // mod_2_to_3
        "g.setInternalValue('m', 'mod_1_to_3', 7)\n"          // input 1 is silent
        "g.add('d', 'micro_delay')\n"
        "g.connect('m', 3, 'd', 1)\n"
        "g.setInternalValue('d', 1, 0.001)\n"                 // 44 samples
        "g.add('out', 'test_out')\n"
        "g.connect('m', 3, 'out', 1)\n"
        "g.connect('d', 1, 'out', 2)\n");
  t_module* m = module("m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->n_inputs, 2);
  EXPECT_EQ(m->n_outputs, 3);
  EXPECT_TRUE(wired(module("osc"), 1, m, 2));
  EXPECT_TRUE(wired(m, 3, module("out"), 1));
  EXPECT_TRUE(wired(m, 3, module("d"), 1));
  process(512);
  process(512);
  DirectModulationMatrixModule* o = class_module_object<DirectModulationMatrixModule>(m);
  EXPECT_EQ(o->amount(2, 3).value, -2.0f);
  EXPECT_EQ(o->amount(1, 3).value, 7.0f);
  for (int i = 0; i < 512; ++i) {
    const double n = 512 + i;
    const double osc = 0.5 * std::sin(2.0 * kPi * kOscFrequency * n / 44100.0);
    ASSERT_NEAR(left[static_cast<size_t>(i)], -2.0 * osc, 1e-5) << i;
    const double late = 0.5 * std::sin(2.0 * kPi * kOscFrequency * (n - 44) / 44100.0);
    ASSERT_NEAR(right[static_cast<size_t>(i)], -2.0 * late, 1e-5) << i;
  }
}

// The guitar's audio end: an amplifier into a cabinet into the host.
TEST_F(CatalogueLfoDelayGraph, AmplifierIntoCabinet) {
  build("g.add('osc', 'test_osc')\n"
        "g.add('amp', 'guitar_amplifier')\n"
        "g.connect('osc', 1, 'amp', 1)\n"
        "g.setInternalValue('amp', 'Channel1Drive', 24)\n"
        "g.add('cab', 'guitar_cabinet')\n"
        "g.connect('amp', 1, 'cab', 1)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('cab', 1, 'out', 1)\n"
        "g.connect('cab', 2, 'out', 2)\n");
  EXPECT_TRUE(wired(module("amp"), 1, module("cab"), 1));
  EXPECT_TRUE(wired(module("cab"), 2, module("out"), 2));
  std::vector<float> y;
  for (int b = 0; b < 20; ++b) {
    process(1024);
    EXPECT_EQ(left, right); // no early reflections at AirMix 0
    y.insert(y.end(), left.begin(), left.end());
  }
  // The driven 441 Hz tone comes out with its harmonics, bounded.
  auto level = [&y](double f) {
    double c = 0, s = 0;
    for (size_t i = y.size() / 2; i < y.size(); ++i) {
      const double ph = 2 * kPi * f * static_cast<double>(i) / 44100.0;
      c += y[i] * std::cos(ph);
      s += y[i] * std::sin(ph);
    }
    return 2 * std::hypot(c, s) / static_cast<double>(y.size() / 2);
  };
  float top = 0;
  for (float v : y) {
    ASSERT_TRUE(std::isfinite(v));
    top = std::fmax(top, std::fabs(v));
  }
  EXPECT_LT(top, 2.0f);
  EXPECT_GT(level(441), 0.05);
  EXPECT_GT(level(882) + level(1323), 0.01 * level(441));
  EXPECT_LT(level(300), 0.01 * level(441));
}

// Synced to "1/4" of a beat at 90 BPM, the LFO makes 1.5 cycles a second
// (one per quarter of a whole note); the transport start restarts it at
// "phase".
TEST_F(CatalogueLfoDelayGraph, StereoLfoFollowsTheHostTempo) {
  build("g.add('lfo', 'zv_stereo_lfo')\n"
        "g.setInternalValue('lfo', 'sync_rate', 12)\n"
        "g.setInternalValue('lfo', 'sync', 1)\n"
        "g.setInternalValue('lfo', 'phase', 0.25)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('lfo', 1, 'out', 1)\n"
        "g.connect('lfo', 2, 'out', 2)\n");
  host(1024, false, 90.0);
  host(1024, true, 90.0);
  // The first frame of the running transport: the sine at 0.25.
  EXPECT_NEAR(left[0], 0.99984, 1e-4);
  std::vector<float> wave(left.begin(), left.end());
  for (int b = 0; b < 86; ++b) {
    host(1024, true, 90.0);
    wave.insert(wave.end(), left.begin(), left.end());
  }
  // Upward zero crossings 1 / 1.5 s apart, up to the drift of a phase kept
  // in single precision (about 1e-3 of a cycle at this increment).
  std::vector<double> ups;
  for (size_t i = 1; i < wave.size(); ++i)
    if (wave[i - 1] < 0.0f && wave[i] >= 0.0f)
      ups.push_back(static_cast<double>(i) - wave[i] / (wave[i] - wave[i - 1]));
  ASSERT_GE(ups.size(), 2u);
  EXPECT_NEAR(ups[0], 0.75 * 44100.0 / 1.5, 30.0);
  EXPECT_NEAR(ups[1] - ups[0], 44100.0 / 1.5, 30.0);
}

} // namespace
