// "Effects": drive, equalisers, dynamics, amplifiers, delays, modulation
// effects, reverberation and guitar parts.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerEffectTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Effects");

  // Listed for patches that name it; it has no creator and no
  // "Sampling Rate" setting.
  if (KVFModuleTypeFill* type = category->addModuleType("divider")) {
    addMessages(type, {{1, "f/2", "set f0/2 amplification"},
                       {2, "f/4", "set f0/4 amplification"},
                       {3, "f/8", "set f0/8 amplification"},
                       {5, "dry", "set input amplification in the mix"}});
    type->setTexts("Divider", "Divider",
                   "{{\\b Divider} \\par This module is a 3-way clock frequency divider with one \\par "
                   "input and one output.  It divides the frequency of its input by 2, by 4 \\par "
                   "and by 8 (three suboctaves) and outputs the sum of the input and of \\par "
                   "the three suboctaves. \\par} ");
    addInputs(type, {"input signal"});
    addOutputs(type, {"output signal"});
    addBufferSizeSetting(type);
    type->addIntSetting("Method", 0, 0, 1, false);
  }
}
