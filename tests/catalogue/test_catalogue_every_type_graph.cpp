// Every type of the whole repository through a scripted graph: a script adds
// each type that has a creator, without field text, and the graph runs.
// Types without a creator, and the modal resonators from a line, are refused
// with a script error and leave the graph as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_ports.h"
#include "modules/analog/logic_modules.h"
#include "tests/catalogue/catalogue_graph_fixture.h"
#include "tests/catalogue/catalogue_test_support.h"

namespace {

// The extra types whose modules name themselves after another type.
const char* extraRecordId(const char* id) {
  static const std::pair<const char*, const char*> renamed[] = {
      {"honest_polyvkey", "qd_polyvkey"},     {"auto_wah_minus_20_db", "auto_wah"},
      {"tallowmere_tremolo", "tremolo"},       {"tremolo_with_wave_mix", "tremolo"},
      {"cordwell_distortion", "distortion"},   {"qd_amp_qr2", "qd_amp"},
      {"guitar_string_kt1", "guitar_string"}, {"guitar_soundboard_kt1", "guitar_soundboard"},
      {"mallet_wz4", "mallet"},                {"sync_phaser", "phaser"},
  };
  for (const auto& r : renamed)
    if (std::strcmp(r.first, id) == 0)
      return r.second;
  return id;
}

bool isModalBase(const std::string& id) { return id == "multi_mode" || id == "bowed_multi_mode"; }

class EveryTypeGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }

  // The catalogue's and the extra types, in registration order.
  std::vector<const KVFModuleTypeUse*> catalogueTypes() {
    std::vector<const KVFModuleTypeUse*> types;
    for (int c = 0; c < repository.getCategoryCount(); ++c) {
      const KVFCategoryUse* category = repository.getCategoryAt(static_cast<unsigned>(c));
      const std::string name = category->getName();
      if (name == "Default" || name == "Generators" || name == "Resonators" || name == "Filters" ||
          name == "Envelopes" || name == "Effects" || name == "In/Out" || name == "Logic" ||
          name == "Sequencers" || name == "Mixers" || name == "Routing" || name == "MIDI" ||
          name == kExtraModuleTypesCategory) {
        for (int t = 0; t < category->getModuleTypeCount(); ++t)
          types.push_back(category->getModuleTypeAt(static_cast<unsigned>(t)));
        for (int s = 0; s < category->getSubCategoryCount(); ++s) {
          const KVFCategoryUse* sub = category->getSubCategoryAt(static_cast<unsigned>(s));
          for (int t = 0; t < sub->getModuleTypeCount(); ++t)
            types.push_back(sub->getModuleTypeAt(static_cast<unsigned>(t)));
        }
      }
    }
    return types;
  }

  int moduleCount() {
    int n = 0;
    for (t_module* m = engine->synth->root->first_child; m; m = m->next_sibling)
      ++n;
    return n;
  }
};

TEST_F(EveryTypeGraph, EveryTypeWithACreatorIsMadeAndRuns) {
  const std::vector<const KVFModuleTypeUse*> types = catalogueTypes();
  ASSERT_GE(types.size(), 250u);
  std::string script = "failures = ''\n";
  std::vector<const KVFModuleTypeUse*> added;
  for (const KVFModuleTypeUse* type : types) {
    if (type->getCreator() == nullptr || isModalBase(type->getTypeId()))
      continue;
    // An extra type has no settings: the script gives the fields that its
    // creator reads itself.
    const std::string id = type->getTypeId();
    const std::string fields = id == "passthrough" ? "2" : id == "honest_polyvkey" ? "1 0 2" : "";
    script += "do local ok, e = pcall(g.add, 'm" + std::to_string(added.size()) + "', '" + type->getTypeId() +
              "', '" + fields + "') if not ok then failures = failures .. e .. '\\n' end end\n";
    added.push_back(type);
  }
  // Something to drive the inputs: every module's first input from one
  // constant (connections to ports a module lacks are refused by the graph).
  script += "g.add('drive', 'constant', '0.5')\n";
  script += "g.connect('drive', 1, 'm0', 1)\n";
  build(script);
  EXPECT_EQ(global("failures"), "");

  const KVFCategoryUse* extra = repository.getCategory(kExtraModuleTypesCategory);
  std::set<const KVFModuleTypeUse*> extras;
  for (int i = 0; i < extra->getModuleTypeCount(); ++i)
    extras.insert(extra->getModuleTypeAt(static_cast<unsigned>(i)));

  for (int block = 0; block < 3; ++block)
    process(256);
  for (size_t i = 0; i < added.size(); ++i) {
    const KVFModuleTypeUse* type = added[i];
    SCOPED_TRACE(type->getTypeId());
    t_module* m = module(("m" + std::to_string(i)).c_str());
    ASSERT_NE(m, nullptr);
    if (extras.count(type)) {
      EXPECT_STREQ(m->type_id, extraRecordId(type->getTypeId()));
      // Class-based extra types name their class's ports; record-based ones
      // name none.
      if (type->getInputCount() + type->getOutputCount() > 0 ||
          std::strcmp(type->getTypeId(), "DirectModulationMatrixModule") == 0) {
        EXPECT_EQ(m->n_inputs, type->getInputCount());
        EXPECT_EQ(m->n_outputs, type->getOutputCount());
      }
    } else {
      const catalogue_test::ModuleShape shape = catalogue_test::expectedModuleShape(type);
      EXPECT_EQ(m->type_id, shape.recordId);
      EXPECT_EQ(m->n_inputs, shape.inputs);
      EXPECT_EQ(m->n_outputs, shape.outputs);
    }
    for (int o = 1; o <= m->n_outputs; ++o) {
      const float* out = module_output_buffer(m, o);
      if (out == nullptr || module_output_events(m, o) != nullptr)
        continue;
      for (int k = 0; k < 256; ++k)
        if (!std::isfinite(out[k])) {
          ADD_FAILURE() << "output " << o << " frame " << k << " is " << out[k];
          break;
        }
    }
  }
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return std::isfinite(v); }));
}

// Connecting to an input the module does not have fails without harm.
TEST_F(EveryTypeGraph, ConnectingToTheForksFourthInputFailsCleanly) {
  build("g.add('drive', 'constant', '0.5')\n"
        "g.add('f', 'fork')\n"
        "g.connect('drive', 1, 'f', 1)\n"
        "g.connect('drive', 1, 'f', 4)\n"
        "g.connect('drive', 1, 'f', 5)\n");
  t_module* fork = module("f");
  ASSERT_NE(fork, nullptr);
  EXPECT_EQ(fork->n_inputs, 3);
  EXPECT_TRUE(module_input_is_connected(fork, 1));
  process(256);
  for (int o = 1; o <= fork->n_outputs; ++o)
    if (const float* out = module_output_buffer(fork, o))
      EXPECT_TRUE(std::isfinite(out[255]));
}

// The types without a creator, and the modal resonators (which only the
// object types create), raise a script error and add nothing.
TEST_F(EveryTypeGraph, TypesThatCannotBeMadeFromAScriptAreRefused) {
  std::vector<std::string> ids = {"mover", "mult", "audio_send", "pr", "divider", "multi_mode",
                                  "bowed_multi_mode"};
  for (int n = 1; n <= 12; ++n) {
    ids.push_back("inlet_" + std::to_string(n));
    ids.push_back("outlet_" + std::to_string(n));
  }
  std::string script = "g.add('first', 'not')\nrefusals = 0\nmessages = ''\n";
  for (const std::string& id : ids)
    for (const char* call : {"add", "addPoly"})
      script += std::string("do local ok, e = pcall(g.") + call + ", 'x_" + id + "', '" + id +
                "') if not ok then refusals = refusals + 1 messages = messages .. e .. '\\n' end end\n";
  build(script);
  EXPECT_EQ(global("refusals"), std::to_string(2 * ids.size()));
  const std::string messages = global("messages");
  EXPECT_NE(messages.find("Unknown module type: pr"), std::string::npos);
  EXPECT_NE(messages.find("multi_mode"), std::string::npos);
  EXPECT_EQ(moduleCount(), 1);
  for (const std::string& id : ids)
    EXPECT_EQ(module(("x_" + id).c_str()), nullptr) << id;
  process(256);
}

std::vector<std::string>& linesSeen() {
  static std::vector<std::string> lines;
  return lines;
}

t_module* recordLine(const char* line) {
  linesSeen().push_back(line);
  return create_not("44100 1024 recorded");
}

// The line a script's add hands the creator when it gives no fields: the
// rate, 1024 (also in the place of the MIDI types' "New MIDI Channel
// Handling"), the settings' defaults from the third on, a blank and the name.
TEST_F(EveryTypeGraph, CreationLinesFromTheSettings) {
  linesSeen().clear();
  KVFCategoryFill* copies = repository.getOrAddCategory("Copies");
  for (const char* id : {"polyvkey", "not", "mover", "qd_sync_lfo"}) {
    const KVFModuleTypeUse* real = repository.getModuleType(id);
    KVFModuleTypeFill* copy = copies->addModuleType((std::string("copy_") + id).c_str());
    for (int i = 0; i < real->getSettingCount(); ++i) {
      const KVFParameter* p = real->getSetting(static_cast<unsigned>(i));
      if (p->getType() == 0)
        copy->addIntSetting(p->getName(), p->getIntDefault(), p->getIntMin(), p->getIntMax(), p->getFlags());
      else
        copy->addFloatSetting(p->getName(), p->getDefault(), p->getMin(), p->getMax(), p->getFlags());
    }
    copy->setCreator(recordLine);
  }
  build("g.add('k1', 'copy_polyvkey')\n"
        "g.add('k1', 'copy_not')\n"
        "g.add('k1', 'copy_mover')\n"
        "g.add('k1', 'copy_qd_sync_lfo')\n"
        "g.add('k1', 'copy_polyvkey', '0.5 3 4')\n");
  EXPECT_EQ(linesSeen(), (std::vector<std::string>{"44100 1024 1 0 2  k1", "44100 1024  k1",
                                                    "44100 1024 0.1  k1", "44100 1024  k1",
                                                    "44100 1024 0.5 3 4 k1"}));
}

// The script's listing: audio_send's absent texts are nil, plus's empty
// texts empty strings, and the In/Out types (in sub-categories) not listed.
TEST_F(EveryTypeGraph, ListingShowsAbsentTextsAsNil) {
  build("local found = {}\n"
        "for _, category in ipairs(g.getTypes()) do\n"
        "  for _, t in ipairs(category) do found[t.type] = t end\n"
        "end\n"
        "local send, plus = found['audio_send'], found['plus']\n"
        "summary = table.concat({tostring(send.name), tostring(send.help), '[' .. plus.name .. ']',\n"
        "  '[' .. plus.help .. ']', tostring(found['polyvkey']), tostring(found['mix2'] ~= nil)}, '|')\n");
  EXPECT_EQ(global("summary"), "nil|nil|[]|[]|nil|true");
}

// A name longer than 63 characters names its module by its first 63, and
// the script can go on using the long name.
TEST_F(EveryTypeGraph, LongInstanceNames) {
  const std::string name(70, 'k');
  build("g.add('" + name + "', 'constant', '0.25')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('" + name + "', 1, 'out', 1)\n");
  t_module* m = module(name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->name), name.substr(0, 63));
  EXPECT_TRUE(module_input_is_connected(module("out"), 1));
}

}  // namespace
