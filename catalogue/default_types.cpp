// "Default": three types that have no creator.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerDefaultTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Default");

  if (KVFModuleTypeFill* type = category->addModuleType("mover")) {
    addMessages(type, {{1, "on", "Make the mover moving..."}, {2, "level", "Don't...."}});
    type->setTexts("Mover", "Mover", "???");
    addSamplingRateSetting(type);
    type->addFloatSetting("Resonance Freq", 3.0f, 0.5f, 10.0f, true);
    type->addFloatSetting("Q Factor", 0.1f, 0.001f, 10.0f, true);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("mult")) {
    type->setTexts("Mult", "Mult", "");
    addCommonSettings(type);
  }

  // The only type without texts: its name, little help and help stay absent.
  if (KVFModuleTypeFill* type = category->addModuleType("audio_send"))
    addMessages(type, {{1, "On/Off", "Switch the output on or off"}});
}
