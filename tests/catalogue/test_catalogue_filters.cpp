// The "Filters" category and the equaliser and tone stack of "Effects": their
// entries, the modules their default lines make, and noise through a
// voltage-controlled low-pass in a scripted graph.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/random15.h"
#include "modules/analog/pole_filters.h"
#include "modules/analog/tone_shaping.h"
#include "modules/analog/vc_filters.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace {

const std::vector<std::string> kVcInputs = {"Input Signal", "Cutoff Modulation Input #1",
                                            "Cutoff Modulation Input #2"};

TEST(CatalogueFilters, EntriesInTheTablesOrder) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> ids = catalogue_test::typeIds(repository->getCategory("Filters"));
  const std::vector<std::string> order = {"vlowpass2", "vhighpass2", "vlowpass4", "bandpass2",
                                          "lowpass1",  "lowpass2",   "sbandpass2", "highpass1",
                                          "vbandpass2"};
  std::vector<std::string> listed;
  for (const std::string& id : ids)
    if (std::find(order.begin(), order.end(), id) != order.end())
      listed.push_back(id);
  EXPECT_EQ(listed, order);

  const struct {
    const char* id;
    const char* name;
    const char* title; // in the help text
    t_module_creator creator;
    std::vector<int> messages;
    std::vector<std::string> inputs;
    const char* output;
    float resonance_min, resonance_max; // 0: no resonance setting
    const char* defaults;
  } cases[] = {
      {"vlowpass2", "VLowpass 2", "VLowpass 2", create_vlowpass2, {1, 2, 3, 4, 5}, kVcInputs,
       "Output Signal", 0.001f, 50, "500 1 "},
      {"vhighpass2", "VHighpass 2", "VHighpass 2", create_vhighpass2, {1, 2, 3, 4, 5}, kVcInputs,
       "Output Signal", 0.001f, 50, "500 1 "},
      {"vlowpass4", "VLowpass 4", "VLowpass 4", create_vlowpass4, {1, 2, 3, 4, 5}, kVcInputs,
       "Output Filtered Signal", 0.001f, 50, "500 1 "},
      {"bandpass2", "Bandpass 2", "Bandpass2", create_bandpass2, {1, 2}, {"Input Signal"},
       "Output Signal", 0.01f, 50, "500 1 "},
      {"lowpass1", "Lowpass 1", "Lowpass1", create_lowpass1, {1}, {"Input Signal"},
       "Output Signal", 0, 0, "500 "},
      {"lowpass2", "Lowpass 2", "Lowpass2", create_lowpass2, {1, 2}, {"Input Signal"},
       "Output Signal", 0.01f, 20, "500 1 "},
      {"sbandpass2", "SBandpass 2", "Sbandpass2", create_sbandpass2, {}, {"Input Signal"},
       "Output Signal", 0.01f, 50, "500 1 "},
      {"highpass1", "Highpass 1", "Highpass1", create_highpass1, {1}, {"Input Signal"},
       "Output Signal", 0, 0, "500 "},
      {"vbandpass2", "VBandpass 2", "VBandpass2", create_vbandpass2, {1, 2, 3, 4, 5},
       {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
       "Output Signal", 0.01f, 50, "500 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* t = repository->getModuleType(c.id);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getName(), c.name);
    EXPECT_STREQ(t->getLittleHelp(), c.name);
    const std::string help = t->getHelp();
    EXPECT_EQ(help.rfind(std::string("{{\\b ") + c.title + "} \\par", 0), 0u) << help;
    EXPECT_EQ(help.substr(help.size() - 6), "\\par} ");
    EXPECT_EQ(t->getCreator(), c.creator);
    EXPECT_EQ(catalogue_test::messageIds(t), c.messages);
    EXPECT_EQ(catalogue_test::portNames(t, true), c.inputs);
    EXPECT_EQ(catalogue_test::portNames(t, false), std::vector<std::string>{c.output});
    const int settings = c.resonance_max > 0 ? 4 : 3;
    ASSERT_EQ(t->getSettingCount(), settings);
    EXPECT_STREQ(t->getSetting(0)->getName(), "Sampling Rate");
    EXPECT_STREQ(t->getSetting(1)->getName(), "Buffer Size");
    const KVFParameter* frequency = t->getSetting(2);
    EXPECT_EQ(frequency->getDefault(), 500.0f);
    EXPECT_EQ(frequency->getMin(), 1.0f);
    EXPECT_EQ(frequency->getMax(), 20000.0f);
    if (settings == 4) {
      EXPECT_STREQ(t->getSetting(3)->getName(), "Resonance");
      EXPECT_EQ(t->getSetting(3)->getMin(), c.resonance_min);
      EXPECT_EQ(t->getSetting(3)->getMax(), c.resonance_max);
    }
    EXPECT_EQ(VozOzeva::defaultCreationArgs(t), c.defaults);
    // The default line makes a module of the type with the catalogue's ports.
    const std::string line = std::string("44100 1024 ") + c.defaults + " f1";
    t_module* m = t->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_STREQ(m->type_id, c.id);
    EXPECT_EQ(m->n_inputs, t->getInputCount());
    EXPECT_EQ(m->n_outputs, 1);
  }
  const KVFModuleTypeUse* lowpass2 = repository->getModuleType("lowpass2");
  EXPECT_STREQ(lowpass2->getMessage(1)->getText(), "Set the Q-factor");
  EXPECT_STREQ(repository->getModuleType("vlowpass4")->getMessage(4)->getText(),
               "Inverts the modulation signal");
  EXPECT_STREQ(repository->getModuleType("vlowpass2")->getSetting(2)->getName(),
               "Cutoff Frequency (Hz)");
  EXPECT_STREQ(repository->getModuleType("bandpass2")->getSetting(2)->getName(),
               "Center Frequency (Hz)");
  EXPECT_NE(std::strstr(repository->getModuleType("sbandpass2")->getHelp(),
                        "This module has no control panel."),
            nullptr);
  // A second registration adds nothing.
  const size_t count = ids.size();
  registerFilterTypes(repository.get());
  EXPECT_EQ(catalogue_test::typeIds(repository->getCategory("Filters")).size(), count);
}

TEST(CatalogueFilters, EqualiserAndToneStackAmongTheEffects) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects =
      catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) {
    return std::find(effects.begin(), effects.end(), id) - effects.begin();
  };
  EXPECT_LT(at("eq_3band"), at("guitar_pickup"));
  EXPECT_LT(at("guitar_pickup"), at("tone_stack"));
  EXPECT_LT(at("tone_stack"), at("reverb"));
  const KVFModuleTypeUse* eq = repository->getModuleType("eq_3band");
  ASSERT_NE(eq, nullptr);
  EXPECT_STREQ(eq->getName(), "3-Band Equalizer");
  EXPECT_STREQ(eq->getHelp(), "{{\\b 3-Band Equalizer}  \\par This is a 3-band equalizer made "
                              "from a lowshelf, a peak and a highshelf filter. \\par} ");
  EXPECT_EQ(catalogue_test::messageIds(eq), (std::vector<int>{65535, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_STREQ(eq->getMessage(0)->getText(), "Set module on/off");
  EXPECT_STREQ(eq->getMessage(3)->getText(), "Set the middle cutoff frequency");
  EXPECT_STREQ(eq->getMessage(5)->getText(), "Set the middle q");
  EXPECT_EQ(eq->getCreator(), create_eq_3band);
  const KVFModuleTypeUse* tone = repository->getModuleType("tone_stack");
  ASSERT_NE(tone, nullptr);
  EXPECT_STREQ(tone->getName(), "tone_stack");
  EXPECT_EQ(catalogue_test::messageIds(tone), (std::vector<int>{65535, 1}));
  EXPECT_STREQ(tone->getMessage(1)->getText(), "Set Cutoff Frequency");
  EXPECT_EQ(tone->getCreator(), create_tone_stack);
  for (const KVFModuleTypeUse* t : {eq, tone}) {
    EXPECT_EQ(catalogue_test::portNames(t, true), std::vector<std::string>{"Input Signal"});
    EXPECT_EQ(catalogue_test::portNames(t, false), std::vector<std::string>{"Output Signal"});
    EXPECT_EQ(t->getSettingCount(), 2);
    EXPECT_EQ(VozOzeva::defaultCreationArgs(t), "");
    t_module* m = t->createInstance("44100 1024  e1");
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_STREQ(m->type_id, t->getTypeId());
  }
}

// noise -> vlowpass2 -> host output, twice: one filter with 0 on its
// modulation input (left), one with 1 (right), both at 1 octave per unit.
using FilterGraph = CatalogueGraph;

TEST_F(FilterGraph, NoiseThroughTheVoltageControlledLowpass) {
  // The same noise whatever other tests drew before in this thread.
  kvf_srand(1);
  build("g.add('n', 'noise')\n"
        "g.add('zero', 'constant', '0')\n"
        "g.add('one', 'constant', '1')\n"
        "g.add('f0', 'vlowpass2', '1000 45')\n"
        "g.add('f1', 'vlowpass2', '1000 45')\n"
        "g.connect('n', 1, 'f0', 1)\n"
        "g.connect('n', 1, 'f1', 1)\n"
        "g.connect('zero', 1, 'f0', 2)\n"
        "g.connect('one', 1, 'f1', 2)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('f0', 1, 'out', 1)\n"
        "g.connect('f1', 1, 'out', 2)\n");
  for (const char* name : {"f0", "f1"}) {
    ASSERT_NE(module(name), nullptr);
    t_message m = test_message(MSG_POSITION_INT, 3, 64);
    m.slot = module(name)->slot_number;
    engine->control(DSP_SET_PARAMETER, &m, nullptr);
  }
  process(1024); // the glide-free start: coefficients settle at the first updates
  std::vector<float> heard;
  for (int b = 0; b < 256; ++b) {
    process(1024);
    for (int i = 0; i < 1024; ++i) {
      heard.push_back(left[static_cast<size_t>(i)]);
      heard.push_back(right[static_cast<size_t>(i)]);
    }
  }
  char path[] = "/tmp/kvf_filter_graph_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const size_t bytes = heard.size() * sizeof(float);
  ASSERT_EQ(write(fd, heard.data(), bytes), static_cast<ssize_t>(bytes));
  close(fd);
  // Welch averages of each output against the designed |H|^2 times the
  // noise's density (uniform in +-0.9: variance 0.27), and the centre of each
  // spectrum's resonance (the power-weighted mean of the bins above half the
  // peak).
  const std::string program =
      std::string("import math, numpy as np, scipy.signal as ss\n"
                  "y = np.fromfile('") + path + "', dtype=np.float32).reshape(-1, 2)\n"
      "def design(w, d):\n"
      "    e1 = math.exp(-d * w); th = w * math.sqrt(1 - d * d)\n"
      "    b1 = -2 * e1 * math.cos(th); b2 = math.exp(-2 * d * w)\n"
      "    return [0, 1 + b1 + b2], [1, b1, b2]\n"
      "d = ((0.001 - 45) * 0.02 + 1) * 0.99 + 0.0001\n"
      "def centre(f, p):\n"
      "    top = p > 0.5 * np.max(p)\n"
      "    return np.sum(f[top] * p[top]) / np.sum(p[top])\n"
      "for ch, octaves in ((0, 0.0), (1, 1.0)):\n"
      "    b, a = design(2 * math.pi * 1000 * 2 ** octaves / 44100, d)\n"
      "    f, p = ss.welch(y[:, ch].astype(float), fs=44100, nperseg=1024)\n"
      "    _, h = ss.freqz(b, a, worN=f, fs=44100)\n"
      "    want = 2 * 0.27 / 44100 * np.abs(h) ** 2\n"
      "    band = (np.abs(h) ** 2 > 1e-3) & (f > 100)\n"
      "    err = np.abs(10 * np.log10(p[band] / want[band]))\n"
      "    print(np.mean(err), np.max(err), centre(f, p), centre(f, want))\n";
  const std::vector<double> r = modal_test::python_numbers(program);
  unlink(path);
  ASSERT_EQ(r.size(), 8u) << "the Python oracle did not run";
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch == 0 ? "unmodulated" : "one octave up");
    EXPECT_LT(r[4 * ch], 0.3) << "mean deviation in dB";
    EXPECT_LT(r[4 * ch + 1], 1.5) << "largest deviation in dB";
    // The centre of a Welch estimate of filtered noise moves by a percent or
    // two with the noise sequence, which depends on how the engine spreads
    // its work over threads (one machine with two cores measured 1.6 %).
    EXPECT_NEAR(r[4 * ch + 2], r[4 * ch + 3], 0.03 * r[4 * ch + 3]) << "resonance in Hz";
  }
  // One unit of modulation is one octave: the two centres, each moved by the
  // noise as above, stand within 3 % of twice apart (a semitone is 6 %).
  EXPECT_NEAR(r[6] / r[2], 2.0, 0.06);
}

}  // namespace
