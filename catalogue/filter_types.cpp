// "Filters": filters and tone stacks.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/effects/comb.h"

using namespace catalogue;

void registerFilterTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Filters");

  if (KVFModuleTypeFill* type = category->addModuleType("comb")) {
    addMessages(type, {{1, "Coarse", "Set coarse tuning of the base frequency"},
                       {2, "Fine", "Set fine tuning of the base frequency"},
                       {3, "Range", "Set the range of the base frequenc"},
                       {5, "Mod #1", "Set the modulation amplitude #1"},
                       {6, "Mod #2", "Set the modulation amplitude #2"},
                       {7, "Feedback", "Change the feedback in the delay line"}});
    type->setTexts("Comb", "Comb",
                   "{{\\b Comb Filter} \\par This filter enhances the components of the sound that lie at \\par "
                   "harmonic intervals of a fundamental frequency, and so colours the sound \\par "
                   "with an apparent pitch. \\par "
                   "The module has one output and three inputs: the first is the signal to \\par "
                   "filter, the second and the third vary the tuning. \\par}");
    addInputs(type, {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_comb);
  }
}
