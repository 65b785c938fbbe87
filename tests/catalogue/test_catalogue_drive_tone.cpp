// The drive and tone effects in the catalogue ("Effects": distortion,
// auto_wah, gtr_amp; extra rows auto_wah_minus_20_db, cordwell_equalizer and
// cordwell_distortion), and a chain of them in a scripted graph.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/distortion.h"
#include "modules/effects/gtr_amp.h"
#include "tests/catalogue/catalogue_test_support.h"

namespace {

class CatalogueDriveTone : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }

  // The host's left input through the graph, block by block; the left output.
  std::vector<float> play(const std::vector<float>& in) {
    std::vector<float> heard;
    for (size_t at = 0; at < in.size(); at += 1024) {
      const int frames = static_cast<int>(std::min<size_t>(1024, in.size() - at));
      std::vector<float> l(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at) + frames);
      std::vector<float> r(static_cast<size_t>(frames), 0.0f);
      float* inputs[2] = {l.data(), r.data()};
      left.assign(static_cast<size_t>(frames), 7.0f);
      right.assign(static_cast<size_t>(frames), 7.0f);
      float* outputs[2] = {left.data(), right.data()};
      engine->process(&events, nullptr, inputs, outputs, frames, 2, 2, nullptr);
      heard.insert(heard.end(), left.begin(), left.end());
    }
    return heard;
  }
};

}  // namespace

TEST_F(CatalogueDriveTone, EntriesAndExtraRows) {
  const std::vector<std::string> effects = catalogue_test::typeIds(repository.getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_EQ(at("distortion"), 0);
  EXPECT_EQ(at("distortion") + 1, at("eq_3band"));
  EXPECT_EQ(at("wah") + 1, at("auto_wah"));
  EXPECT_EQ(at("kvf_stst_chorus") + 1, at("gtr_amp"));
  EXPECT_EQ(at("gtr_amp") + 1, at("hold"));
  const catalogue_test::EntryCase cases[] = {
      {"distortion", "Distortion", create_distortion, {65535, 1, 2, 3, 4}, {"Input Signal"}, {"Output Signal"}, ""},
      {"auto_wah", "Auto Wah", create_auto_wah, {65535, 1, 3, 4}, {"Audio Input"}, {"Audio Output"}, ""},
      {"gtr_amp", "Gtr Amp", create_gtr_amp, {65535, 1}, {"Input Signal"}, {"Output Signal"}, ""},
  };
  for (const auto& c : cases)
    catalogue_test::expectEntry(&repository, c);
  const KVFModuleTypeUse* d = repository.getModuleType("distortion");
  EXPECT_STREQ(d->getHelp(), "{{\\b Distortion}  \\par Distortion... TODO \\par} ");
  EXPECT_STREQ(d->getMessage(1)->getText(), "Set the input gain");
  EXPECT_STREQ(d->getMessage(2)->getText(), "Tone");
  EXPECT_STREQ(d->getMessage(4)->getText(), "Set the distortion type");
  const KVFModuleTypeUse* w = repository.getModuleType("auto_wah");
  EXPECT_STREQ(w->getHelp(), "{{\\b Auto Wah} \\par TODO \\par} ");
  EXPECT_STREQ(w->getMessage(1)->getText(), "Set the wah wah cutoff frequency");
  EXPECT_STREQ(w->getMessage(3)->getText(), "Set the wah wah speed");
  const KVFModuleTypeUse* g = repository.getModuleType("gtr_amp");
  EXPECT_STREQ(g->getHelp(),
               "{{\\b Gtr Amp}  \\par This is a Guitar Preamp Tone Stack (Fender) followed by a Speaker \\par} ");
  EXPECT_STREQ(g->getMessage(0)->getText(), "Set module on/off");

  const struct {
    const char* id;
    t_module_creator creator;
    const char* record_type;
  } extra[] = {{"auto_wah_minus_20_db", create_auto_wah_minus_20_db, "auto_wah"},
               {"cordwell_equalizer", create_cordwell_equalizer, "cordwell_equalizer"},
               {"cordwell_distortion", create_cordwell_distortion, "distortion"}};
  for (const auto& e : extra) {
    SCOPED_TRACE(e.id);
    const KVFModuleTypeUse* t = repository.getModuleType(e.id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getCreator(), e.creator);
    EXPECT_STREQ(t->getCategory()->getName(), kExtraModuleTypesCategory);
    t_module* m = t->createInstance("44100 1024 x");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, e.record_type);
    EXPECT_EQ(m->n_inputs, 1);
    EXPECT_EQ(m->n_outputs, 1);
    module_free_tree(m);
  }
}

// audio in -> distortion -> gtr_amp -> cordwell_equalizer -> audio out: a loud
// sine comes out finite and bounded; switched off, all three pass it unchanged.
TEST_F(CatalogueDriveTone, ChainPlaysAndPassesWhenOff) {
  const std::string chain =
      "g.add('in', 'audio_in')\n"
      "g.add('dist', 'distortion')\n"
      "g.add('amp', 'gtr_amp')\n"
      "g.add('eq', 'cordwell_equalizer', '')\n"
      "g.add('out', 'stereo_audio_out')\n"
      "g.connect('in', 1, 'dist', 1)\n"
      "g.connect('dist', 1, 'amp', 1)\n"
      "g.connect('amp', 1, 'eq', 1)\n"
      "g.connect('eq', 1, 'out', 1)\n"
      "g.setOldSchoolValue('dist', 4, 3)\n";
  std::vector<float> sine(44100);
  for (size_t n = 0; n < sine.size(); ++n)
    sine[n] = static_cast<float>(8.0 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(n) / 44100.0));

  build(chain);
  ASSERT_NE(module("eq"), nullptr);
  EXPECT_STREQ(module("eq")->type_id, "cordwell_equalizer");
  std::vector<float> heard = play(sine);
  double energy = 0.0, peak = 0.0;
  for (size_t n = 0; n < heard.size(); ++n) {
    ASSERT_TRUE(std::isfinite(heard[n])) << n;
    peak = std::max(peak, std::fabs(static_cast<double>(heard[n])));
    if (n > 4410)
      energy += static_cast<double>(heard[n]) * heard[n];
  }
  EXPECT_LT(peak, 100.0);
  EXPECT_GT(energy, 1.0);

  build(chain + "g.setOldSchoolValue('dist', 65535, 0)\n"
                "g.setOldSchoolValue('amp', 65535, 0)\n"
                "g.setOldSchoolValue('eq', 65535, 0)\n");
  // The equaliser's on value glides to 0 over its first 4000 samples.
  heard = play(sine);
  for (size_t n = 4000; n < heard.size(); ++n)
    ASSERT_EQ(heard[n], sine[n]) << n;
}
