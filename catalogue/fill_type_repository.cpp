// The master registration: the category order and the plain entry points.
#include "catalogue/catalogue.h"

namespace {

// "Logic": the logic gates, registered between "In/Out" and "Sequencers".
void registerLogicTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Logic");
  (void)category;
}

}  // namespace

void fillTypeRepository(KVFTypeRepositoryFill* repository) {
  if (repository == nullptr)
    return;
  registerDefaultTypes(repository);
  registerGeneratorTypes(repository);
  registerResonatorTypes(repository);
  registerFilterTypes(repository);
  registerEnvelopeTypes(repository);
  registerEffectTypes(repository);
  registerInOutTypes(repository);
  registerLogicTypes(repository);
  registerSequencerTypes(repository);
  registerMixerTypes(repository);
  registerRoutingTypes(repository);
  registerMidiTypes(repository);
}

CTypeRepository* createTypeRepository() { return new CTypeRepository(); }

void fillTypeRepositoryEntry(KVFTypeRepositoryFill* repository) { fillTypeRepository(repository); }
