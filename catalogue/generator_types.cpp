// "Generators": oscillators, LFOs, noise sources, exciters, the tone wheel and
// the wind and organ models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/instruments/exciters/kvf_mallet.h"

using namespace catalogue;

namespace {

// The mallet exciter and its edition for a partner: same ports and settings.
void registerMallet(KVFCategoryFill* category, const char* id, const char* name, const char* help,
                    t_module_creator creator) {
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return;
  type->setTexts(name, name, help);
  addInputs(type, {"Input Trig Signal", "Input Strenght Modulation Signal",
                   "Input Stiffness Modulation Signal", "Input Noise Amount Modulation Signal"});
  addOutputs(type, {"Output Force Signal"});
  addCommonSettings(type);
  type->setCreator(creator);
}

}  // namespace

void registerGeneratorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Generators");

  registerMallet(category, "zv_mallet", "Zv Mallet",
                 "{{\\b Zv Mallet} \\par C'est le mallet pour nos amis de Norvane\\par} ", create_zv_mallet);
  registerMallet(category, "kvf_mallet", "Kvf Mallet", "{{\\b Kvf Mallet} \\par C'est le mallet KVF. \\par} ",
                 create_kvf_mallet);
}
