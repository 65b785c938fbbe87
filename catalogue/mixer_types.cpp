// "Mixers": summing, fixed and voice mixers. All six types make records of
// the type "plus".
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/mixer_modules.h"

using namespace catalogue;

// Registers the general adder, the four fixed mixers mix2 to mix5 and the polymixer in the
// "Mixers" category. All of them use the creator create_plus, so what distinguishes them is the
// ports, texts, flags and the integer setting that gives the number of inputs or voices. A type
// that cannot be added is skipped without affecting the others.
void registerMixerTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Mixers");

  if (KVFModuleTypeFill* type = category->addModuleType("plus")) {
    type->setFlag10();
    type->setTexts("", "", "");
    addInputs(type, {"plus input #1", "plus input #2"});
    addOutputs(type, {"mix output"});
    addCommonSettings(type);
    // Only this type leaves the number of inputs open, from 2 to 32; the two ports named above
    // match the default of 2.
    type->addIntSetting("Number Of Inputs", 2, 2, 32, true);
    type->setCreator(create_plus);
  }

  // mix2 .. mix5: as many inputs as the digit says.
  for (int count = 2; count <= 5; ++count) {
    // The helper fills count into the id, title and help patterns, so count = 3 gives "mix3" and
    // "Mix3".
    KVFModuleTypeFill* type =
        addCountedType(category, "mix%d", "Mix%d",
                       "{{\\b Mix%d} \\par This module is used to add %d signals together with no "
                       "relative gain\\par coefficients.  The output is the sum of the inputs.  This "
                       "module has no\\par front panel control.\\par} ",
                       count);
    if (type == nullptr)
      continue;
    type->setCreator(create_plus);
    type->addOutput("signal output");
    addNumberedInputs(type, "Input Signal #%d", count);
    addCommonSettings(type);
    // Default, minimum and maximum are all count, so the value cannot be changed: mix4 has 4 in
    // 4..4, matching its four input ports.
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
    // The bounds equal those of the voice setting on the polyphonic key types, but the last
    // argument is false here and true there.
    type->addIntSetting("Number of Voices", 2, 2, 32, false);
    // Flag 5 is set on this mixer alone; the polyphonic key types at the other end of the patch
    // carry flag 4.
    type->setFlag5();
    type->setCreator(create_plus);
  }
}
