// "Resonators": waveguide tubes, the spring reverb, modal resonators, the fork
// and the two-output resonator models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/modal/kvf_resonator_module.h"

using namespace catalogue;

void registerResonatorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Resonators");

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_resonator")) {
    type->setTexts("Kvf Resonator", "Kvf Resonator",
                   "{{\\b Kvf Resonator} \\par C'est le resonateur pour le KVF MALLET\\par} ");
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch A Signal",
                     "Input Pitch A Modulation Signal", "Input Velocity A Signal", "Input Pitch B Signal",
                     "Input Pitch B Modulation Signal", "Input Velocity B Signal",
                     "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_resonator);
  }
}
