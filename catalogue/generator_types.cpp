// "Generators": oscillators, LFOs, noise sources, exciters, the tone wheel and the wind and organ models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerGeneratorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Generators");
  (void)category;
}
