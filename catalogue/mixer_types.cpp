// "Mixers": summing, fixed and voice mixers. All six types make records of
// the type "plus".
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/mixer_modules.h"

using namespace catalogue;

void registerMixerTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Mixers");

  if (KVFModuleTypeFill* type = category->addModuleType("plus")) {
    type->setFlag10();
    type->setTexts("", "", "");
    addInputs(type, {"plus input #1", "plus input #2"});
    addOutputs(type, {"mix output"});
    addCommonSettings(type);
    type->addIntSetting("Number Of Inputs", 2, 2, 32, true);
    type->setCreator(create_plus);
  }

  // mix2 .. mix5: as many inputs as the digit says.
  for (char c = '2'; c <= '5'; ++c) {
    char id[16];
    std::snprintf(id, sizeof id, "mix%c", c);
    KVFModuleTypeFill* type = category->addModuleType(id);
    if (type == nullptr)
      continue;
    char name[16];
    std::snprintf(name, sizeof name, "Mix%c", c);
    char help[320];
    std::snprintf(help, sizeof help,
                  "{{\\b Mix%c} \\par This module is used to add %c signals together with no "
                  "relative gain\\par coefficients.  The output is the sum of the inputs.  This "
                  "module has no\\par front panel control.\\par} ",
                  c, c);
    type->setTexts(name, name, help);
    type->setCreator(create_plus);
    type->addOutput("signal output");
    const int count = c - '0';
    addNumberedInputs(type, "Input Signal #%d", count);
    addCommonSettings(type);
    type->addIntSetting("Number of Input", count, count, count, false);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("polymixer")) {
    type->setTexts("Polymixer", "Polymixer",
                   "{{\\b Polymixer} \\par This module mixes the outputs of the voices of a "
                   "polyphonic patch.\\par It is always used with a {\\b Polykey} or a "
                   "{\\b Polyvkey} module: the polyphonic\\par patch is made of the modules "
                   "between the two.\\par} ");
    addInputs(type, {"Input Polyphonic Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addIntSetting("Number of Voices", 2, 2, 32, false);
    type->setFlag5();
    type->setCreator(create_plus);
  }
}
