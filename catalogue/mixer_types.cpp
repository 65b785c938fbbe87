// "Mixers": summing, fixed and voice mixers.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerMixerTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Mixers");
  (void)category;
}
