// "MIDI": class-based modules whose ports carry MIDI event lists.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerMidiTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("MIDI");
  (void)category;
}
