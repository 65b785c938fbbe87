// The clocked LFO effects in the catalogue ("Effects": tremolo, vibrato,
// wah, phaser; extra rows 46, 47 and 49), and a synced tremolo in a scripted
// graph behind the transport's clock.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "modules/effects/phaser.h"
#include "modules/effects/qd_voltage_vibrato.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"

using namespace vo_test;

namespace {

class CatalogueClockedEffects : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }
};

int position_in(const KVFCategoryUse* category, const char* id) {
  for (int k = 0; k < category->getModuleTypeCount(); ++k)
    if (std::string(category->getModuleTypeAt(static_cast<unsigned>(k))->getTypeId()) == id)
      return k;
  return -1;
}

}  // namespace

TEST_F(CatalogueClockedEffects, EntriesAndExtraRows) {
  const KVFCategoryUse* effects = repository.getCategory("Effects");
  ASSERT_NE(effects, nullptr);
  const char* order[] = {"reverb", "tremolo", "qd_voltage_vibrato", "wah", "divider", "phaser",
                         "guitar_soundboard"};
  for (size_t k = 1; k < sizeof order / sizeof order[0]; ++k)
    EXPECT_LT(position_in(effects, order[k - 1]), position_in(effects, order[k])) << order[k];
  const struct {
    const char* id;
    t_module_creator creator;
    int messages, settings, inputs, outputs;
    const char* first_message_text;
  } rows[] = {
      {"tremolo", create_tremolo, 6, 2, 1, 2, "Speed"},
      {"qd_voltage_vibrato", create_qd_voltage_vibrato, 5, 3, 2, 1,
       "Control the amount of error in the vibrato rate and depth"},
      {"wah", create_wah, 5, 2, 3, 1, "Turn the module on or off"},
      {"phaser", create_phaser, 6, 6, 2, 1, "Set the center frequency"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const KVFModuleTypeUse* t = repository.getModuleType(r.id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getCreator(), r.creator);
    EXPECT_EQ(t->getMessageCount(), r.messages);
    EXPECT_EQ(t->getSettingCount(), r.settings);
    EXPECT_EQ(t->getInputCount(), r.inputs);
    EXPECT_EQ(t->getOutputCount(), r.outputs);
    EXPECT_STREQ(t->getMessage(0)->getText(), r.first_message_text);
    // A line of the entry's defaults makes a module with the listed ports.
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " k1";
    t_module* m = t->createInstance(line.c_str());
    ASSERT_NE(m, nullptr) << line;
    EXPECT_EQ(m->n_inputs, r.inputs);
    EXPECT_EQ(m->n_outputs, r.outputs);
    module_free_tree(m);
  }
  EXPECT_STREQ(repository.getModuleType("wah")->getHelp(), "{{\\b Wah} \\par TODO \\par} ");
  EXPECT_EQ(std::string(repository.getModuleType("qd_voltage_vibrato")->getHelp()).substr(0, 35),
            "{{\\b Qorveldram Voltage Vibrato} \\p");
  const struct {
    const char* id;
    t_module_creator creator;
    const char* record_type;
    int inputs;
  } extra[] = {{"tremolo_with_wave_mix", create_tremolo_with_wave_mix, "tremolo", 4},
               {"tallowmere_tremolo", create_tallowmere_tremolo, "tremolo", 3},
               {"sync_phaser", create_sync_phaser, "phaser", 4}};
  for (const auto& e : extra) {
    SCOPED_TRACE(e.id);
    const KVFModuleTypeUse* t = repository.getModuleType(e.id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getCreator(), e.creator);
    EXPECT_STREQ(t->getCategory()->getName(), kExtraModuleTypesCategory);
    t_module* m = t->createInstance("44100 1024 x");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, e.record_type);
    EXPECT_EQ(m->n_inputs, e.inputs);
    module_free_tree(m);
  }
}

// The transport's clock (240 pulses a beat at 120 BPM) drives a
// tallowmere_tremolo synced to sync_index 20 (a quarter of a beat): a DC
// input comes out modulated with a period of 5512.5 frames.
TEST_F(CatalogueClockedEffects, TransportClockSyncsTheTremolo) {
  build("g.add('dc', 'constant', '1')\n"
        "g.add('clock', 'transport')\n"
        "g.add('trem', 'tallowmere_tremolo')\n"
        "g.connect('clock', 1, 'trem', 1)\n"
        "g.connect('dc', 1, 'trem', 3)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('trem', 1, 'out', 1)\n"
        "g.connect('trem', 2, 'out', 2)\n"
        "g.setOldSchoolValue('trem', 10, 20)\n");
  ASSERT_NE(module("trem"), nullptr);
  EXPECT_STREQ(module("trem")->type_id, "tremolo");
  std::vector<float> heard;
  for (int b = 0; b < 40; ++b) {
    process(1024);
    heard.insert(heard.end(), left.begin(), left.end());
  }
  std::vector<size_t> up;
  for (size_t n = 1; n < heard.size(); ++n)
    if (heard[n - 1] < 1.0f && heard[n] >= 1.0f)
      up.push_back(n);
  ASSERT_GE(up.size(), 5u);
  // After the first two pulses, which only start the measurement.
  const double period = static_cast<double>(up.back() - up[1]) / static_cast<double>(up.size() - 2);
  EXPECT_NEAR(period, 5512.5, 1.0);
  EXPECT_GT(*std::max_element(heard.begin(), heard.end()), 1.99f);
  EXPECT_LT(*std::min_element(heard.begin(), heard.end()), 0.01f);
}
