// Registration of the extra module types in "Voz Ozeva Custom Modules".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/extra_module_types.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "modules/classes/audio_in_source.h"
#include "modules/classes/direct_param_proxy.h"
#include "modules/classes/gain_selector_volume.h"

namespace {

// The tests compare the address of this function and do not create a module through it, so
// returning null is enough.
t_module* stand_in_creator(const char*) { return nullptr; }

// One expected row: the id, which also serves as name and short help, the creator, and the port
// counts that both the description and a created module must show.
struct ExpectedType {
  const char* id;
  t_module_creator creator;
  int inputs;
  int outputs;
  // These words go between the block length and the module name. A filled entry needs its trailing
  // blank, or its last word would run into the name.
  const char* fields; // the creator's own words of the creation line
};

// The accepted rows of this build, in table order.
const ExpectedType kBuilt[] = {
    {"scaler_module", createModule<ScalerModule>, 1, 1, "0.5 2 "},
    {"res_2_input_mod", createModule<Res2InputModModule>, 2, 1, ""},
    {"res_mixer", createModule<ResMixerModule>, 5, 2, ""},
    {"stereo_volume_with_side_chain", createModule<StereoVolumeWithSideChain>, 4, 2, ""},
    {"smooth_stereo_selector", createModule<SmoothStereoSelector>, 20, 2, ""},
    {"multichannel_audio_in", createModule<MultichannelAudioIn>, 0, 16, ""},
    {"mixer_with_gain_3", createModule<MixerWithGain3>, 3, 1, ""},
    {"mixer_with_gain_4", createModule<MixerWithGain4>, 4, 1, ""},
    {"plain_gain", createModule<PlainGain>, 1, 1, ""},
    {"direct_param_proxy", createModule<DirectParamProxy>, 1, 0, ""},
};

// The category has to list the types in the order of kBuilt, since row k is compared with the type
// at index k. A type added to or moved in the registration needs the same change in the table.
TEST(ExtraModuleTypes, RegistersEachBuiltTypeWithItsPorts) {
  CTypeRepository repository;
  const int accepted = registerExtraModuleTypes(&repository);
  const int expected = static_cast<int>(sizeof kBuilt / sizeof kBuilt[0]);
  EXPECT_EQ(accepted, expected);
  const KVFCategoryUse* category = repository.getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(repository.getCategoryCount(), 1);
  ASSERT_EQ(category->getModuleTypeCount(), expected);
  for (int k = 0; k < expected; ++k) {
    const ExpectedType& e = kBuilt[k];
    // Adds the type id to a failure message, which would otherwise not tell which row of the loop
    // it came from.
    SCOPED_TRACE(e.id);
    const KVFModuleTypeUse* type = category->getModuleTypeAt(static_cast<unsigned>(k));
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getTypeId(), e.id);
    // Looking up by id and by index must lead to the same object, not to two equal descriptions.
    EXPECT_EQ(repository.getModuleType(e.id), type);
    EXPECT_STREQ(type->getName(), e.id);
    EXPECT_STREQ(type->getLittleHelp(), e.id);
    EXPECT_STREQ(type->getHelp(), "Extra module");
    EXPECT_EQ(type->getCreator(), e.creator);
    EXPECT_EQ(type->getSettingCount(), 0);
    EXPECT_EQ(type->getMessageCount(), 0);
    EXPECT_FALSE(type->getFlag6() || type->getFlag7());
    ASSERT_EQ(type->getInputCount(), e.inputs);
    ASSERT_EQ(type->getOutputCount(), e.outputs);
    for (int i = 0; i < e.inputs; ++i)
      EXPECT_STREQ(type->getInputName(static_cast<unsigned>(i)), "In");
    for (int i = 0; i < e.outputs; ++i)
      EXPECT_STREQ(type->getOutputName(static_cast<unsigned>(i)), "Out");
    // The creator makes a module of that type.
    const std::string line = std::string("44100 1024 ") + e.fields + "made";
    // For scaler_module the line reads "44100 1024 0.5 2 made", for rows without extra words
    // "44100 1024 made". The name check below therefore also shows that the creator consumed just
    // its own words.
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, e.id);
    EXPECT_STREQ(m->name, "made");
    EXPECT_EQ(m->n_inputs, e.inputs);
    EXPECT_EQ(m->n_outputs, e.outputs);
    // The created module belongs to the test, and the repository does not free it.
    module_free_tree(m);
  }
}

// The first description of an id wins. A later registration returns null and must leave texts,
// creator, ports and category as they were.
TEST(ExtraModuleTypes, ATakenIdIsRefusedAndKeepsItsFirstDescription) {
  CTypeRepository repository;
  // As the catalogue would have it: plain_gain in a category of its own.
  CModuleType* first = repository.getOrAddCategory("Mixers")->addModuleType("plain_gain");
  first->setTexts("Gain", "Gain", "{help}");
  first->setCreator(stand_in_creator);
  // One input and no output differs from the 1 and 1 of the built type, so ports added by a
  // refused registration would show up in the counts.
  first->addInput("Signal");

  EXPECT_EQ(registerExtraModuleType(&repository, "plain_gain", createModule<PlainGain>), nullptr);
  // The refused row must not end the run: the other types still have to arrive, as the res_mixer
  // check at the end needs one of them.
  registerExtraModuleTypes(&repository);
  const KVFModuleTypeUse* type = repository.getModuleType("plain_gain");
  EXPECT_EQ(type, first);
  EXPECT_STREQ(type->getCategory()->getName(), "Mixers");
  EXPECT_STREQ(type->getHelp(), "{help}");
  EXPECT_EQ(type->getCreator(), stand_in_creator);
  EXPECT_EQ(type->getInputCount(), 1);
  EXPECT_EQ(type->getOutputCount(), 0);
  const KVFCategoryUse* extra = repository.getCategory("Voz Ozeva Custom Modules");
  ASSERT_NE(extra, nullptr);
  // The refused id must not be listed a second time under the extra category, where a lookup by id
  // alone would not reveal it.
  for (int k = 0; k < extra->getModuleTypeCount(); ++k)
    EXPECT_STRNE(extra->getModuleTypeAt(static_cast<unsigned>(k))->getTypeId(), "plain_gain");

  // A second registration of an id the extra types hold is refused too.
  EXPECT_EQ(registerExtraModuleType(&repository, "res_mixer", stand_in_creator), nullptr);
  // The refused call brought a different creator, so finding the original one shows that nothing
  // was overwritten.
  EXPECT_EQ(repository.getModuleType("res_mixer")->getCreator(), createModule<ResMixerModule>);
}

// Registering a single type fills in its texts and creator but adds no ports. A null repository or
// id is refused.
TEST(ExtraModuleTypes, SingleRegistrationSetsTextsAndCreatorOnly) {
  CTypeRepository repository;
  EXPECT_EQ(registerExtraModuleType(nullptr, "x", stand_in_creator), nullptr);
  EXPECT_EQ(registerExtraModuleType(&repository, nullptr, stand_in_creator), nullptr);
  // With no repository the count of accepted types is 0.
  EXPECT_EQ(registerExtraModuleTypes(nullptr), 0);
  CModuleType* type = registerExtraModuleType(&repository, "electric_piano", stand_in_creator);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->getName(), "electric_piano");
  EXPECT_STREQ(type->getHelp(), "Extra module");
  EXPECT_EQ(type->getCreator(), stand_in_creator);
  EXPECT_EQ(type->getInputCount(), 0); // record-based rows get no port names
  EXPECT_EQ(type->getOutputCount(), 0);
  // The repository started empty, so the single registration has to create the category itself.
  EXPECT_STREQ(type->getCategory()->getName(), "Voz Ozeva Custom Modules");
}

} // namespace
