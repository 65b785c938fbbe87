// "Resonators": waveguide tubes, the spring reverb, modal resonators, the fork and the two-output resonator models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerResonatorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Resonators");
  (void)category;
}
