// The "Mixers" and "Routing" categories: their types, in order, with texts,
// ports, settings, messages, flags and creators, and the modules the
// creators make from the catalogue's default lines.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/mixer_modules.h"
#include "modules/analog/switch_modules.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"

using catalogue_test::dumpText;
using catalogue_test::filledRepository;
using catalogue_test::typeIds;

namespace {

struct Setting {
  const char* name;
  int def, min, max;
  int flag;
};

struct Message {
  int id;
  const char* name;
  const char* text;
};

struct Expected {
  const char* id;
  const char* name; // also the little help
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  Setting own; // the setting after the common two; name null: none
  std::vector<Message> messages;
  unsigned flags; // bit k - 1 for flag k
  t_module_creator creator;
};

unsigned flagBits(const KVFModuleTypeUse* t) {
  const bool f[10] = {t->getFlag1(), t->getFlag2(), t->getFlag3(), t->getFlag4(), t->getFlag5(),
                      t->getFlag6(), t->getFlag7(), t->getFlag8(), t->getFlag9(), t->getFlag10()};
  unsigned bits = 0;
  for (int k = 0; k < 10; ++k)
    if (f[k])
      bits |= 1u << k;
  return bits;
}

void expectType(const KVFModuleTypeUse* type, const Expected& e) {
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->getTypeId(), e.id);
  EXPECT_STREQ(type->getName(), e.name);
  EXPECT_STREQ(type->getLittleHelp(), e.name);
  ASSERT_NE(type->getHelp(), nullptr);
  ASSERT_EQ(type->getInputCount(), static_cast<int>(e.inputs.size()));
  for (size_t i = 0; i < e.inputs.size(); ++i)
    EXPECT_EQ(type->getInputName(static_cast<unsigned>(i)), e.inputs[i]);
  ASSERT_EQ(type->getOutputCount(), static_cast<int>(e.outputs.size()));
  for (size_t i = 0; i < e.outputs.size(); ++i)
    EXPECT_EQ(type->getOutputName(static_cast<unsigned>(i)), e.outputs[i]);

  const Setting common[2] = {{"Sampling Rate", 44100, 4000, 44100, 0},
                             {"Buffer Size", 1024, 256, 4096, 0}};
  std::vector<Setting> settings(common, common + 2);
  if (e.own.name)
    settings.push_back(e.own);
  ASSERT_EQ(type->getSettingCount(), static_cast<int>(settings.size()));
  for (size_t i = 0; i < settings.size(); ++i) {
    const KVFParameter* s = type->getSetting(static_cast<unsigned>(i));
    SCOPED_TRACE(settings[i].name);
    EXPECT_STREQ(s->getName(), settings[i].name);
    EXPECT_EQ(s->getType(), 0);
    EXPECT_EQ(s->getIntDefault(), settings[i].def);
    EXPECT_EQ(s->getIntMin(), settings[i].min);
    EXPECT_EQ(s->getIntMax(), settings[i].max);
    EXPECT_EQ(s->getFlags(), settings[i].flag);
  }
  ASSERT_EQ(type->getMessageCount(), static_cast<int>(e.messages.size()));
  for (size_t i = 0; i < e.messages.size(); ++i) {
    const KVFMessage* m = type->getMessage(static_cast<unsigned>(i));
    EXPECT_EQ(m->getId(), e.messages[i].id);
    EXPECT_STREQ(m->getName(), e.messages[i].name);
    EXPECT_STREQ(m->getText(), e.messages[i].text);
  }
  EXPECT_EQ(flagBits(type), e.flags);
  EXPECT_EQ(type->getCreator(), e.creator);
}

std::vector<std::string> signals(const char* format, int count) {
  std::vector<std::string> names;
  for (int k = 1; k <= count; ++k) {
    char name[48];
    std::snprintf(name, sizeof name, format, k);
    names.push_back(name);
  }
  return names;
}

// ------------------------------------------------------------------ Mixers

TEST(CatalogueMixers, TypesInOrder) {
  auto repository = filledRepository();
  const KVFCategoryUse* mixers = repository->getCategory("Mixers");
  ASSERT_NE(mixers, nullptr);
  EXPECT_EQ(typeIds(mixers),
            (std::vector<std::string>{"plus", "mix2", "mix3", "mix4", "mix5", "polymixer"}));

  const Expected expected[] = {
      {"plus", "", {"plus input #1", "plus input #2"}, {"mix output"},
       {"Number Of Inputs", 2, 2, 32, 1}, {}, 1u << 9, create_plus},
      {"mix2", "Mix2", signals("Input Signal #%d", 2), {"signal output"},
       {"Number of Input", 2, 2, 2, 0}, {}, 0, create_plus},
      {"mix3", "Mix3", signals("Input Signal #%d", 3), {"signal output"},
       {"Number of Input", 3, 3, 3, 0}, {}, 0, create_plus},
      {"mix4", "Mix4", signals("Input Signal #%d", 4), {"signal output"},
       {"Number of Input", 4, 4, 4, 0}, {}, 0, create_plus},
      {"mix5", "Mix5", signals("Input Signal #%d", 5), {"signal output"},
       {"Number of Input", 5, 5, 5, 0}, {}, 0, create_plus},
      {"polymixer", "Polymixer", {"Input Polyphonic Signal"}, {"Output Signal"},
       {"Number of Voices", 2, 2, 32, 0}, {}, 1u << 4, create_plus},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    expectType(repository->getModuleType(e.id), e);
  }

  EXPECT_STREQ(repository->getModuleType("plus")->getHelp(), "");
  EXPECT_STREQ(repository->getModuleType("mix2")->getHelp(),
               "{{\\b Mix2} \\par This module is used to add 2 signals together with no relative "
               "gain\\par coefficients.  The output is the sum of the inputs.  This module has "
               "no\\par front panel control.\\par} ");
  EXPECT_NE(std::strstr(repository->getModuleType("mix4")->getHelp(), "add 4 signals together"),
            nullptr);
  const char* polyHelp = repository->getModuleType("polymixer")->getHelp();
  EXPECT_EQ(std::strncmp(polyHelp, "{{\\b Polymixer} \\par ", 21), 0);
  EXPECT_NE(std::strstr(polyHelp, "Polyvkey"), nullptr);

  const std::string plusDump = dumpText(repository->getModuleType("plus"));
  EXPECT_NE(plusDump.find("help : \n \nlittle help : \n \n#inlets = 2 \n"), std::string::npos);
  EXPECT_NE(plusDump.find("#param = 3\n"), std::string::npos);
  EXPECT_NE(dumpText(repository->getModuleType("mix2"))
                .find("\t Number of Input (int): 2 in [2, 2]\n"),
            std::string::npos);
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("polymixer")), "2 ");
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("mix5")), "5 ");
}

// A generated id that is taken skips its own block only.
TEST(CatalogueMixers, TakenIdSkipsOnlyItsBlock) {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  repository->getOrAddCategory("Mine")->addModuleType("mix3");
  fillTypeRepository(repository.get());
  EXPECT_EQ(typeIds(repository->getCategory("Mixers")),
            (std::vector<std::string>{"plus", "mix2", "mix4", "mix5", "polymixer"}));
  EXPECT_EQ(repository->getModuleType("mix3")->getInputCount(), 0);
}

// Every mixer type makes a "plus" record with as many inputs as its line
// says, and that record's state block names it plus.
TEST(CatalogueMixers, ModulesAreRecordsOfTypePlus) {
  auto repository = filledRepository();
  const struct {
    const char* id;
    const char* fields;
    int inputs;
  } cases[] = {{"plus", "", 2}, {"plus", "32 ", 32}, {"mix3", "", 3}, {"mix5", "", 5},
               {"polymixer", "", 2}, {"polymixer", "16 ", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.fields);
    const KVFModuleTypeUse* type = repository->getModuleType(c.id);
    const std::string fields = c.fields[0] ? c.fields : VozOzeva::defaultCreationArgs(type);
    const std::string line = "44100 1024 " + fields + " voices";
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->n_inputs, c.inputs);
    EXPECT_EQ(m->n_outputs, 1);
    m->save_flag = 1;
    std::ostringstream out;
    state_write_tree(m, out, "");
    EXPECT_EQ(out.str(), "plus voices version 1\n{\n}\n");
    module_free_tree(m);
  }
}

// ----------------------------------------------------------------- Routing

TEST(CatalogueRouting, TypesInOrder) {
  auto repository = filledRepository();
  const KVFCategoryUse* routing = repository->getCategory("Routing");
  ASSERT_NE(routing, nullptr);
  EXPECT_EQ(typeIds(routing), (std::vector<std::string>{"selector2", "selector3", "selector4",
                                                        "on_off", "on_off2", "on_off3",
                                                        "on_off4"}));
  const std::vector<Message> switches = {{1, "On/Off #1", "Switch on or off channel #1"},
                                         {2, "On/Off #2", "Switch on or off channel #2"},
                                         {3, "On/Off #3", "Switch on or off channel #3"},
                                         {4, "On/Off #4", "Switch on or off channel #4"}};
  auto firstSwitches = [&](size_t n) {
    return std::vector<Message>(switches.begin(), switches.begin() + static_cast<long>(n));
  };
  const Expected expected[] = {
      {"selector2", "Selector 2", signals("Input Signal #%d", 2), {"Output Signal"},
       {"Num Positon", 2, 2, 4, 0}, {{1, "Position", "Select between 2 entries"}}, 0,
       create_selector},
      {"selector3", "Selector 3", signals("Input Signal #%d", 3), {"Output Signal"},
       {"Num Positon", 3, 2, 4, 0}, {{1, "Position", "Select between 3 entries"}}, 0,
       create_selector},
      {"selector4", "Selector 4", signals("Input Signal #%d", 4), {"Output Signal"},
       {"Num Positon", 4, 2, 4, 0}, {{1, "Position", "Select between 4 entries"}}, 0,
       create_selector},
      {"on_off", "On/Off", {"Input Signal"}, {"Output Signal"}, {nullptr, 0, 0, 0, 0},
       {{1, "On/Off", "Switch on or off"}}, 0, create_on_off},
      {"on_off2", "On/Off 2", {"input signal #1", "input signal #2"},
       {"output signal #1", "output signal #2"}, {nullptr, 0, 0, 0, 0}, firstSwitches(2), 0,
       create_on_off2},
      {"on_off3", "On/Off 3", signals("input %d signal", 3), signals("output %d signal", 3),
       {nullptr, 0, 0, 0, 0}, firstSwitches(3), 0, create_on_off3},
      {"on_off4", "On/Off 4", std::vector<std::string>(4, "Input Signal"),
       std::vector<std::string>(4, "Output Signal"), {nullptr, 0, 0, 0, 0}, firstSwitches(4), 0,
       create_on_off4},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    expectType(repository->getModuleType(e.id), e);
  }

  EXPECT_STREQ(repository->getModuleType("selector3")->getHelp(),
               "{{\\b Selector 3} \\par This module has 3 inputs and one output.  The purpose of "
               "this \\par module is to connect the input corresponding to the position of the "
               "\\par knob on the front panel to the output. \\par} ");
  EXPECT_STREQ(repository->getModuleType("on_off")->getHelp(),
               "{{\\b On/Off} \\par This module switch on or off its input (without click).\\par "
               "\\par} ");
  EXPECT_NE(std::strstr(repository->getModuleType("on_off3")->getHelp(), "three (3) channels"),
            nullptr);
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("selector3")), "3 ");
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository->getModuleType("on_off2")), "");
}

// The selector's record type follows the count on its line, not the
// catalogue id it was created under.
TEST(CatalogueRouting, SelectorIdFollowsTheLine) {
  auto repository = filledRepository();
  t_module* m = repository->getModuleType("selector4")->createInstance("44100 1024 2 sel");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->type_id, "selector2");
  EXPECT_EQ(m->n_inputs, 2);
  module_free_tree(m);
}

// The voice mixer in a scripted graph: each voice of a polyphonic source
// feeds one input, and the sum reaches the host.
using MixerGraph = CatalogueGraph;

TEST_F(MixerGraph, PolymixerSumsTheVoices) {
  build("g.setPolyphony(3)\n"
        "g.addPoly('osc', 'test_osc')\n"
        "g.add('voices', 'polymixer', '3')\n"
        "g.connectPolyToMono('osc', 1, 'voices', 1)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('voices', 1, 'out', 1)\n");
  t_module* mixer = module("voices");
  ASSERT_NE(mixer, nullptr);
  EXPECT_STREQ(mixer->type_id, "plus");
  ASSERT_EQ(mixer->n_inputs, 3);

  process(256);
  for (int i = 0; i < 256; ++i) {
    // Three voices of 0.5 sin(2 pi 441 n / 44100), all started together.
    const double voice = 0.5 * std::sin(2.0 * vo_test::kPi * 441.0 * i / 44100.0);
    ASSERT_NEAR(left[static_cast<size_t>(i)], 3.0 * voice, 1e-6) << i;
  }
  EXPECT_NE(saveRoot().find("plus voices version 1"), std::string::npos);
}

// A switch in a scripted graph: a parameter message from outside switches
// it on between blocks, and the signal fades in.
TEST_F(MixerGraph, SwitchFadesInOnAMessage) {
  build("g.add('osc', 'test_osc')\n"
        "g.add('sw', 'on_off')\n"
        "g.connect('osc', 1, 'sw', 1)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('sw', 1, 'out', 1)\n");
  ASSERT_NE(module("sw"), nullptr);
  process(1024);
  EXPECT_EQ(left, std::vector<float>(1024, 0.0f));

  t_message on{};
  on.kind = MSG_POSITION_INT;
  on.slot = module("sw")->slot_number;
  on.id = 1;
  on.value.i = 1;
  engine->control(DSP_SET_PARAMETER, &on, nullptr);
  std::vector<float> heard;
  for (int b = 0; b < 5; ++b) {
    process(1024);
    heard.insert(heard.end(), left.begin(), left.end());
  }
  for (int i = 0; i < 5 * 1024; ++i) {
    // The oscillator has run one block before the switch came on.
    const double osc = 0.5 * std::sin(2.0 * vo_test::kPi * 441.0 * (i + 1024) / 44100.0);
    const double gain = i < 4000 ? (i + 1) / 4000.0 : 1.0;
    // (The gain is summed in single precision, step by step: a few 1e-5 off.)
    ASSERT_NEAR(heard[static_cast<size_t>(i)], gain * osc, 5e-5) << i;
  }
}

}  // namespace
