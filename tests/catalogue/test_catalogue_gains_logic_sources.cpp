// The "Logic" category, the gains of "Envelopes", the sources of
// "Generators" and the extra type qd_noise: their entries, the modules their
// default lines make, and a gain in a scripted graph.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/gain_modules.h"
#include "modules/analog/logic_modules.h"
#include "modules/generators/source_modules.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/support/test_messages.h"

using catalogue_test::filledRepository;
using catalogue_test::messageIds;
using catalogue_test::settingNames;
using catalogue_test::typeIds;

namespace {

std::vector<std::string> inputNames(const KVFModuleTypeUse* t) {
  std::vector<std::string> v;
  for (int i = 0; i < t->getInputCount(); ++i)
    v.push_back(t->getInputName(static_cast<unsigned>(i)));
  return v;
}

TEST(CatalogueLogic, GatesInOrderWithTheirRecordIds) {
  auto repository = filledRepository();
  const KVFCategoryUse* logic = repository->getCategory("Logic");
  ASSERT_NE(logic, nullptr);
  EXPECT_EQ(typeIds(logic), (std::vector<std::string>{"not", "and", "nand", "or", "nor", "xor",
                                                      "less", "toggle"}));
  const struct {
    const char* id;
    const char* name;
    const char* record;
    std::vector<std::string> inputs;
    const char* help_has;
  } cases[] = {
      {"not", "Not", "logical_not", {"Input Signal"}, "0.1 Volt"},
      {"and", "And", "logical_and", {"Input Signal #1", "Input Signal #2"}, "0.1 Volt"},
      {"nand", "Nand", "logical_nand", {"Input Signal #1", "Input Signal #2"}, "{\\b Not}"},
      {"or", "Or", "logical_or", {"Input Signal #1", "Input Signal #2"}, "0.1 Volt"},
      {"nor", "Nor", "logical_nor", {"Input Signal #1", "Input Signal #2"}, "{\\b Or}"},
      {"xor", "Xor", "logical_xor", {"Input Signal #1", "Input Signal #2"}, "(exclusive OR)"},
      {"less", "Less", "logical_less", {"Input Signal #1", "Input Signal #2"}, "lower"},
      {"toggle", "Toggle", "toggle", {"Input Signal", "Input Reset"}, "sixteen bit counter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* t = repository->getModuleType(c.id);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getName(), c.name);
    EXPECT_STREQ(t->getLittleHelp(), c.name);
    EXPECT_EQ(std::strncmp(t->getHelp(), (std::string("{{\\b ") + c.name + "}").c_str(),
                           std::strlen(c.name) + 5), 0);
    EXPECT_NE(std::strstr(t->getHelp(), c.help_has), nullptr);
    EXPECT_EQ(inputNames(t), c.inputs);
    ASSERT_EQ(t->getOutputCount(), 1);
    EXPECT_STREQ(t->getOutputName(0), "Output Signal");
    EXPECT_EQ(settingNames(t), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
    EXPECT_EQ(t->getMessageCount(), 0);
    EXPECT_EQ(VozOzeva::defaultCreationArgs(t), "");
    t_module* m = t->createInstance("44100 1024  k1");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, c.record);
    m->save_flag = 1;
    std::ostringstream out;
    state_write_tree(m, out, "");
    EXPECT_EQ(out.str(), std::string(c.record) + " k1 version 1\n{\n}\n");
    module_free_tree(m);
  }
}

TEST(CatalogueEnvelopes, GainEntriesInTheirPlaces) {
  auto repository = filledRepository();
  const struct {
    const char* id;
    const char* name;
    std::vector<std::string> settings; // after the common two
    std::vector<int> messages;
    int inputs, outputs;
    t_module_creator creator;
    const char* fields; // built from the settings' defaults
  } cases[] = {
      {"volume", "Volume", {"Gain"}, {1}, 1, 1, create_volume, "0 "},
      {"slider", "Slider", {"Gain"}, {1}, 1, 1, create_volume, "0 "},
      {"knob", "Knob", {"Gain"}, {1}, 1, 1, create_knob, "0 "},
      {"lin_gain", "Lin Gain", {"Min", "Max"}, {1}, 1, 1, create_lin_gain, "0 1 "},
      {"gain", "Gain", {"Smooth"}, {1}, 1, 1, create_gain, "0 "},
      {"gain2", "Gain2", {"Smooth"}, {1, 3}, 2, 2, create_gain2, "0 "},
      {"gain3", "Gain3", {"Smooth"}, {1, 3, 5}, 3, 3, create_gain3, "0 "},
      {"gain4", "Gain4", {"Smooth"}, {1, 3, 5, 7}, 4, 4, create_gain4, "0 "},
      {"rms", "Rms", {"Cutoff Frequency (Hz)"}, {}, 1, 1, create_rms, "10 "},
      {"vca", "Vca", {}, {}, 2, 1, create_vca, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* t = repository->getModuleType(c.id);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getCategory()->getName(), "Envelopes");
    EXPECT_STREQ(t->getName(), c.name);
    std::vector<std::string> settings = {"Sampling Rate", "Buffer Size"};
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    EXPECT_EQ(settingNames(t), settings);
    EXPECT_EQ(messageIds(t), c.messages);
    EXPECT_EQ(t->getInputCount(), c.inputs);
    EXPECT_EQ(t->getOutputCount(), c.outputs);
    EXPECT_EQ(t->getCreator(), c.creator);
    EXPECT_EQ(VozOzeva::defaultCreationArgs(t), c.fields);
  }
  // slider shares volume's creator and so its record type; knob has its own.
  for (const char* id : {"volume", "slider", "knob"}) {
    t_module* m = repository->getModuleType(id)->createInstance("44100 1024 0  v");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, std::string(id) == "knob" ? "knob" : "volume") << id;
    module_free_tree(m);
  }
  EXPECT_STREQ(repository->getModuleType("gain2")->getMessage(1)->getText(), "set the gain #2");
  EXPECT_STREQ(repository->getModuleType("gain3")->getMessage(2)->getText(), "Set the gain #3");
  EXPECT_STREQ(repository->getModuleType("gain4")->getMessage(3)->getName(), "Gain #4");
  const KVFParameter* gain = repository->getModuleType("volume")->getSetting(2);
  EXPECT_EQ(gain->getDefault(), 0.0f);
  EXPECT_EQ(gain->getMax(), 2.0f);
  const KVFParameter* cutoff = repository->getModuleType("rms")->getSetting(2);
  EXPECT_EQ(cutoff->getMin(), 0.2f);
  EXPECT_NE(std::strstr(repository->getModuleType("vca")->getHelp(), "no front panel control"),
            nullptr);
}

TEST(CatalogueGenerators, ConstantAndNoiseEntries) {
  auto repository = filledRepository();
  const KVFModuleTypeUse* c = repository->getModuleType("constant");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(settingNames(c),
            (std::vector<std::string>{"Number of Const", "Buffer Size", "Ouput Value"}));
  EXPECT_EQ(c->getInputCount(), 0);
  EXPECT_STREQ(c->getOutputName(0), "Output Signal");
  EXPECT_EQ(VozOzeva::defaultCreationArgs(c), "1 ");
  EXPECT_EQ(std::string(c->getHelp()).substr(0, 20), "{{\\b Constant} \\par ");
  const KVFModuleTypeUse* n = repository->getModuleType("noise");
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->getHelp(), "{{\\b Noise} \\par This module generates white noise.\\par} ");
  EXPECT_EQ(settingNames(n), (std::vector<std::string>{"Sampling Rate", "Buffer Size"}));
}

// Every new entry's default line, and extra row 2, make a module that works.
TEST(CatalogueGainsLogicSources, DefaultLinesMakeWorkingModules) {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  fillTypeRepository(repository.get());
  registerExtraModuleTypes(repository.get());
  const KVFModuleTypeUse* extra = repository->getModuleType("qd_noise");
  ASSERT_NE(extra, nullptr);
  EXPECT_STREQ(extra->getCategory()->getName(), kExtraModuleTypesCategory);
  EXPECT_EQ(extra->getCreator(), create_qd_noise);

  const struct {
    const char* id;
    float input;     // on every input
    float expected;  // output 1 after one block (NAN: noise in [-0.9, 0.9])
  } cases[] = {{"constant", 0.0f, 1.0f}, {"noise", 0.0f, NAN},   {"qd_noise", 0.0f, 0.0f},
               {"volume", 0.5f, 1e-22f}, {"slider", 0.5f, 1e-22f}, {"knob", 0.5f, 1e-22f},
               {"lin_gain", 0.5f, 0.0f}, {"gain", 0.5f, 1e-22f}, {"gain4", 0.5f, 1e-22f},
               {"rms", 0.5f, 0.0f},      {"vca", 0.5f, 0.25f + 1e-22f},
               {"and", 0.5f, 1.0f},      {"nor", 0.5f, 0.0f},     {"toggle", 0.5f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const KVFModuleTypeUse* t = repository->getModuleType(c.id);
    ASSERT_NE(t, nullptr);
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " k1";
    t_module* m = t->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    TestPorts ports(m, 64);
    for (int i = 1; i <= m->n_inputs; ++i)
      ports.in(i).assign(64, c.input);
    m->process(m, 64);
    const float last = ports.out(1)[63];
    if (std::isnan(c.expected))
      EXPECT_LE(std::fabs(last), 0.9f);
    else if (std::string(c.id) == "rms")
      EXPECT_NEAR(last, 0.5 * (1.0 - std::pow(1.0 - 0.0014247585, 64)), 1e-6);
    else
      EXPECT_EQ(last, c.expected);
  }
}

// constant -> gain -> host output in a scripted graph: a message ramps the
// output over 4000 frames, and the saved graph state gives a fresh engine
// the same gain at once.
using GainGraph = CatalogueGraph;

TEST_F(GainGraph, MessageRampsAndStateReloadsIntoAFreshEngine) {
  const std::string script = "g.add('dc', 'constant', '0.5')\n"
                             "g.add('amp', 'gain')\n"
                             "g.connect('dc', 1, 'amp', 1)\n"
                             "g.add('out', 'test_out')\n"
                             "g.connect('amp', 1, 'out', 1)\n"
                             "g.connect('amp', 1, 'out', 2)\n";
  build(script);
  ASSERT_NE(module("amp"), nullptr);
  EXPECT_STREQ(module("dc")->type_id, "constant");
  process(256);
  EXPECT_EQ(left, std::vector<float>(256, 1e-22f));

  t_message m = test_message(MSG_POSITION_INT, 1, 127);
  m.slot = module("amp")->slot_number;
  engine->control(DSP_SET_PARAMETER, &m, nullptr);
  std::vector<float> heard;
  for (int b = 0; b < 5; ++b) {
    process(1024);
    heard.insert(heard.end(), left.begin(), left.end());
  }
  for (int i = 0; i < 3999; ++i)
    ASSERT_NEAR(heard[static_cast<size_t>(i)], 0.5 * 2.0 * (i + 1) / 4000.0, 5e-5) << i;
  for (size_t i = 3999; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], 1.0f) << i;
  EXPECT_EQ(right, left);

  const std::string state = saveRoot();
  EXPECT_NE(state.find("gain amp version 1"), std::string::npos) << state;
  EXPECT_NE(state.find("amplitude    2\n"), std::string::npos) << state;

  // A fresh engine with the same graph takes the gain from the state text at
  // once, without a ramp.
  engine->shutdown();
  delete engine;
  engine = new VozOzevaInterface(&repository);
  build(script);
  process(64);
  EXPECT_EQ(left, std::vector<float>(64, 1e-22f));
  EXPECT_EQ(engine->control(DSP_LOAD_STATE, const_cast<char*>(state.c_str()), nullptr), 0);
  process(64);
  EXPECT_EQ(left, std::vector<float>(64, 1.0f));
  EXPECT_EQ(saveRoot(), state);
}

}  // namespace
