// The qd voice filter and envelope in the catalogue, slave filters joined
// through the "master_filter" capability, and the whole qd voice played from
// host MIDI through the engine: MIDI to CV, qd_vco, qd_multimode_filter
// opened by qd_vadsr and moved by qd_sync_lfo, qd_amp, the host outputs.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_ports.h"
#include "modules/analog/qd_multimode_filter.h"
#include "modules/analog/qd_vadsr.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/pitch_estimate.h"

using catalogue_test::filledRepository;
using catalogue_test::portNames;
using catalogue_test::typeIds;

namespace {

int position(const std::vector<std::string>& ids, const char* id) {
  return static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
}

TEST(CatalogueQdVoice, FilterAndEnvelopeEntries) {
  auto repository = filledRepository();
  const std::vector<std::string> filters = typeIds(repository->getCategory("Filters"));
  EXPECT_EQ(position(filters, "qd_multimode_filter"), position(filters, "vlowpass4") + 1);
  EXPECT_EQ(position(filters, "bandpass2"), position(filters, "qd_multimode_filter") + 1);
  const std::vector<std::string> envelopes = typeIds(repository->getCategory("Envelopes"));
  EXPECT_EQ(position(envelopes, "qd_vadsr"), position(envelopes, "adsr") + 1);
  EXPECT_EQ(position(envelopes, "vadsr"), position(envelopes, "qd_vadsr") + 1);

  const KVFModuleTypeUse* f = repository->getModuleType("qd_multimode_filter");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->getName(), "QD Multimode Filter");
  EXPECT_STREQ(f->getLittleHelp(), "QD Multimode Filter");
  const std::string vlowpass4 = repository->getModuleType("vlowpass4")->getHelp();
  EXPECT_EQ(std::string(f->getHelp()), "{{\\b QD Multimode Filter}" + vlowpass4.substr(vlowpass4.find('}') + 1));
  EXPECT_EQ(portNames(f, true), (std::vector<std::string>{"Input Signal", "Cutoff Modulation Input #1",
                                                          "Cutoff Modulation Input #2"}));
  EXPECT_EQ(portNames(f, false), std::vector<std::string>{"Output Filtered Signal"});
  ASSERT_EQ(f->getMessageCount(), 2);
  EXPECT_EQ(f->getMessage(0)->getId(), 2);
  EXPECT_STREQ(f->getMessage(0)->getName(), "Cutoff Frequency");
  EXPECT_STREQ(f->getMessage(0)->getText(), "Set the cutoff frequency");
  EXPECT_EQ(f->getMessage(1)->getId(), 3);
  EXPECT_STREQ(f->getMessage(1)->getName(), "Resonance");
  EXPECT_STREQ(f->getMessage(1)->getText(), "Set the resonance of the filter");
  EXPECT_EQ(f->getSettingCount(), 2);
  EXPECT_EQ(f->getCreator(), create_qd_multimode_filter);
  EXPECT_EQ(VozOzeva::defaultCreationArgs(f), "");
  {
    t_module* m = f->createInstance("44100 1024 qf");
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_STREQ(m->type_id, "qd_multimode_filter");
    EXPECT_STREQ(m->name, "qf");
    EXPECT_EQ(m->n_inputs, 7); // the catalogue names three
  }

  const KVFModuleTypeUse* e = repository->getModuleType("qd_vadsr");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getName(), "Qd_Vadsr");
  EXPECT_STREQ(e->getLittleHelp(), "Qd_Vadsr");
  EXPECT_EQ(std::string(e->getHelp()).rfind("{{\\b Qd_Vadsr} \\par", 0), 0u);
  EXPECT_EQ(portNames(e, true), (std::vector<std::string>{"Input Trig Signal", "Input Modulation Signal"}));
  EXPECT_EQ(portNames(e, false), std::vector<std::string>{"Ouput Envelope Signal"});
  const KVFModuleTypeUse* adsr = repository->getModuleType("adsr");
  ASSERT_EQ(e->getMessageCount(), adsr->getMessageCount());
  for (int i = 0; i < adsr->getMessageCount(); ++i) {
    EXPECT_EQ(e->getMessage(i)->getId(), adsr->getMessage(i)->getId());
    EXPECT_STREQ(e->getMessage(i)->getText(), adsr->getMessage(i)->getText());
  }
  ASSERT_EQ(e->getSettingCount(), 6);
  EXPECT_STREQ(e->getSetting(5)->getName(), "Release (s)");
  EXPECT_EQ(e->getCreator(), create_qd_vadsr);
  const std::string defaults = VozOzeva::defaultCreationArgs(e);
  EXPECT_EQ(defaults, "0.1 0.1 1 0.1 ");
  {
    // The catalogue's line has no pass-through integer: the name is still
    // the last field.
    t_module* m = e->createInstance(("44100 1024 " + defaults + "env").c_str());
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_STREQ(m->name, "env");
    EXPECT_EQ(reinterpret_cast<t_qd_vadsr*>(m)->pass_through, 0);
    EXPECT_EQ(m->n_inputs, 2);
  }
  // A second registration adds nothing.
  registerFilterTypes(repository.get());
  registerEnvelopeTypes(repository.get());
  EXPECT_EQ(typeIds(repository->getCategory("Filters")), filters);
  EXPECT_EQ(typeIds(repository->getCategory("Envelopes")), envelopes);
}

using QdFilterGraph = CatalogueGraph;

// Noise into one master and several slaves and references; every output
// into a probe so that each has a buffer of its own.
TEST_F(QdFilterGraph, SlavesFollowTheMastersCutoff) {
  const char* filters[] = {"m", "s64", "s127", "s0", "ref4", "ref025", "solo", "foreign", "plain"};
  std::string script = "g.add('n', 'noise')\n";
  for (const char* f : filters)
    script += std::string("g.add('") + f + "', 'qd_multimode_filter')\ng.connect('n', 1, '" + f + "', 1)\n";
  for (int p = 0; p < 3; ++p) {
    script += "g.add('p" + std::to_string(p) + "', 'test_probe')\n";
    for (int k = 0; k < 3; ++k)
      script += std::string("g.connect('") + filters[3 * p + k] + "', 1, 'p" + std::to_string(p) + "', " +
                std::to_string(k + 1) + ")\n";
  }
  script +=
      "for _, s in ipairs({'s64', 's127', 's0', 'solo', 'foreign'}) do g.setInternalValue(s, 'slave_mode', 1) end\n"
      "g.setOldSchoolValue('s64', 'cutoff', 64)\n"
      "g.setOldSchoolValue('s127', 'cutoff', 127)\n"
      "g.setOldSchoolValue('s0', 'cutoff', 0)\n"
      "joined = g.setCapability('s64', 'master_filter', 'm')\n"
      "g.setCapability('s127', 'master_filter', 'm')\n"
      "g.setCapability('s0', 'master_filter', 'm')\n"
      "g.setCapability('foreign', 'master_filter', 'n')\n"
      "g.setInternalValue('ref4', 'cutoff', 4000)\n"
      "g.setInternalValue('ref025', 'cutoff', 250)\n";
  build(script);
  ASSERT_EQ(global("buildError"), "nil");
  EXPECT_EQ(global("joined"), "true");
  for (const char* f : filters)
    ASSERT_NE(module(f), nullptr) << f;
  auto of = [&](const char* name) { return reinterpret_cast<t_qd_multimode_filter*>(module(name)); };
  EXPECT_EQ(of("s64")->master, of("m"));
  EXPECT_EQ(of("foreign")->master, nullptr); // a noise source is no master
  EXPECT_EQ(of("solo")->master, nullptr);
  auto out = [&](const char* name) {
    const float* y = module_output_buffer(module(name), 1);
    return std::vector<float>(y, y + 1024);
  };
  auto worst = [](const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0.0, top = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
      top = std::max(top, std::fabs(static_cast<double>(b[i])));
    }
    return d / top;
  };
  for (int block = 0; block < 24; ++block) {
    process(1024);
    // From the first frame on: the same output as the master, or as a filter
    // of its own.
    ASSERT_EQ(out("s64"), out("m")) << block;
    ASSERT_EQ(out("solo"), out("plain")) << block;
    ASSERT_EQ(out("foreign"), out("plain")) << block;
  }
  // Once the references' cutoff glides are over: two octaves up and down.
  EXPECT_LT(worst(out("s127"), out("ref4")), 1e-4);
  EXPECT_LT(worst(out("s0"), out("ref025")), 1e-4);
  EXPECT_GT(worst(out("s127"), out("m")), 0.1);
}

class QdVoice : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository); // "qd_sync_lfo"
  }

  // MIDI -> voices -> cv; qd_vco at one octave per unit -> filter -> amp ->
  // polymixers -> both host outputs. The envelope (gate, velocity) opens the
  // filter by 4 octaves above 300 Hz and drives the amp; the LFO moves the
  // cutoff a little.
  void buildVoice(int voices, float amp_mod) {
    const std::string n = std::to_string(voices);
    build("g.setPolyphony(" + n + ")\n"
          "g.add('midi', 'midi_input')\n"
          "g.add('voices', 'midi_polyphony_manager')\n"
          "g.setInternalValue('polyphony', " + n + ")\n"
          "g.connect('midi', 1, 'voices', 1)\n"
          "g.addPoly('cv', 'midi_to_cv_basic')\n"
          "g.connectMonoToPoly('voices', 1, 1, 'cv', 1)\n"
          "g.addPoly('osc', 'qd_vco')\n"
          "g.setOldSchoolValue('osc', 5, 64)\n"
          "g.connect('cv', 1, 'osc', 1)\n"
          "g.connect('cv', 2, 'osc', 2)\n"
          "g.addPoly('env', 'qd_vadsr', '0.01 0.2 0.3 0.1')\n"
          "g.setInternalValue('env', 'amp_mod', " + std::to_string(amp_mod) + ")\n"
          "g.connect('cv', 1, 'env', 1)\n"
          "g.connect('cv', 3, 'env', 2)\n"
          "g.addPoly('lfo', 'qd_sync_lfo')\n"
          "g.addPoly('flt', 'qd_multimode_filter')\n"
          "g.setInternalValue('flt', 'cutoff', 300)\n"
          "g.setInternalValue('flt', 'env_cutoff', 4)\n"
          "g.setInternalValue('flt', 'lfo_cutoff', 0.1)\n"
          "g.connect('osc', 1, 'flt', 1)\n"
          "g.connect('lfo', 1, 'flt', 3)\n"
          "g.connect('env', 1, 'flt', 4)\n"
          "g.addPoly('amp', 'qd_amp')\n"
          "g.setOldSchoolValue('amp', 1, 100)\n"
          "g.connect('flt', 1, 'amp', 1)\n"
          "g.connect('env', 1, 'amp', 3)\n"
          "g.add('left', 'polymixer', '" + n + "')\n"
          "g.add('right', 'polymixer', '" + n + "')\n"
          "g.connectPolyToMono('amp', 1, 'left', 1, 1)\n"
          "g.connectPolyToMono('amp', 2, 'right', 1, 1)\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('left', 1, 'out', 1)\n"
          "g.connect('right', 1, 'out', 2)\n");
    ASSERT_EQ(global("buildError"), "nil");
    ASSERT_NE(module("flt"), nullptr);
    ASSERT_NE(module("env"), nullptr);
  }

  // frames of the left output, in host blocks of 256.
  std::vector<float> play(int frames) {
    std::vector<float> l;
    while (static_cast<int>(l.size()) < frames) {
      process(256);
      events.clear();
      l.insert(l.end(), left.begin(), left.end());
    }
    return l;
  }

  // A note held for `held` frames, then released for `after`.
  std::vector<float> note(int key, int velocity, int held, int after) {
    events.addEvent(0, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity), 0, 0.0f);
    std::vector<float> y = play(held);
    events.addEvent(0, 0x80, static_cast<uint8_t>(key), 0, 0, 0.0f);
    const std::vector<float> tail = play(after);
    y.insert(y.end(), tail.begin(), tail.end());
    return y;
  }
};

// Power-weighted mean frequency of x[from, from + 2048) (Hann window, plain
// DFT).
double centroid(const std::vector<float>& x, size_t from) {
  const int n = 2048;
  double weighted = 0.0, total = 0.0;
  for (int k = 1; k < n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
      const double v = w * x[from + i];
      re += v * std::cos(2 * M_PI * k * i / n);
      im -= v * std::sin(2 * M_PI * k * i / n);
    }
    const double p = re * re + im * im;
    weighted += p * k * 44100.0 / n;
    total += p;
  }
  return weighted / total;
}

TEST_F(QdVoice, NotesSoundAtPitchWhileTheEnvelopeSweepsTheFilter) {
  buildVoice(1, 2.0f);
  double loud = 0.0;
  for (int key : {48, 57, 64}) {
    SCOPED_TRACE(key);
    const std::vector<float> y = note(key, 127, 26460, 17640); // 0.6 s held, 0.4 s after
    ASSERT_TRUE(all_finite(y));
    const double f = kvf_test::estimateFundamental(y, 13000, 25000, 44100.0, 80.0, 600.0);
    EXPECT_NEAR(kvf_test::cents(f, kvf_test::noteFrequency(key)), 0.0, 5.0);
    // Open near the peak, closing through the decay, down in the release.
    const double peak = centroid(y, 300);
    const double sustain = centroid(y, 20000);
    const double release = centroid(y, 26460 + 3000);
    EXPECT_GT(peak, 1.5 * sustain) << peak << " " << sustain;
    EXPECT_GT(sustain, 1.1 * release) << sustain << " " << release;
    // Silent once the release is over.
    float tail = 0.0f;
    for (size_t i = y.size() - 2048; i < y.size(); ++i)
      tail = std::max(tail, std::fabs(y[i]));
    EXPECT_LT(tail, 1e-6f);
    loud = rms_of(y, 13000, 25000);
  }
  // amp_mod 2: the peak follows 2^(2 (v - 0.5)), v = (velocity - 64) / 63.
  const std::vector<float> soft = note(64, 64, 26460, 17640);
  EXPECT_GT(loud / rms_of(soft, 13000, 25000), 3.0); // 4 in the gain, and a darker filter
  EXPECT_EQ(reinterpret_cast<t_qd_vadsr*>(module("env"))->peak, 0.5f);
  EXPECT_EQ(module("env")->query(module("env"), CTRL_CAN_STOP_VOICE), 1);
}

TEST_F(QdVoice, VelocityLeavesTheLevelWithoutAmpMod) {
  buildVoice(1, 0.0f);
  const std::vector<float> hard = note(60, 127, 26460, 8820);
  const std::vector<float> soft = note(60, 64, 26460, 8820);
  // (the LFO starts each note at another phase)
  EXPECT_NEAR(rms_of(hard, 13000, 25000) / rms_of(soft, 13000, 25000), 1.0, 0.05);
}

TEST_F(QdVoice, SixteenVoiceChordStaysFiniteAndNormal) {
  buildVoice(16, 2.0f);
  for (int k = 0; k < 16; ++k)
    events.addEvent(0, 0x90, static_cast<uint8_t>(36 + 3 * k), static_cast<uint8_t>(40 + 5 * k), 0, 0.0f);
  int bad = 0; // samples not finite, or subnormal
  auto check = [&](int frames) {
    double power = 0.0;
    for (int done = 0; done < frames; done += 256) {
      process(256);
      events.clear();
      for (size_t i = 0; i < left.size(); ++i) {
        for (float v : {left[i], right[i]}) {
          bad += !std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL;
          power += static_cast<double>(v) * v;
        }
      }
    }
    return power;
  };
  EXPECT_GT(check(44100), 1.0);
  for (int k = 0; k < 16; ++k)
    events.addEvent(0, 0x80, static_cast<uint8_t>(36 + 3 * k), 0, 0, 0.0f);
  check(44100);
  EXPECT_LT(check(4096), 1e-30); // every voice ends silent
  EXPECT_EQ(bad, 0);
}

}  // namespace
