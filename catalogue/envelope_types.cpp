// "Envelopes": envelope generators, gain stages, the envelope follower, the
// polar-to-rectangular converter and the portamento glide.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"

using namespace catalogue;

void registerEnvelopeTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Envelopes");

  // Listed for patches that name it; it has no creator.
  if (KVFModuleTypeFill* type = category->addModuleType("pr")) {
    type->setTexts("Pr", "Polar to rectangular",
                   "{{\\b Pr} \\par This module computes the cosine and the sine of the angle \\par "
                   "given on its input, mostly for spatialisation.  An input of {\\i 0 Volt} \\par "
                   "gives the angle 0 and an input of {\\i 1 Volt} a full turn. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Cos of Input Signal", "Sin of Input Signal"});
    addCommonSettings(type);
  }
}
