// The master registration: the category order, the "Logic" category and the
// plain entry points.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "catalogue/extra_module_types.h"
#include "modules/analog/logic_modules.h"

using namespace catalogue;

namespace {

// The rule every gate's help text states after its title.
#define KVF_LOGIC_RULE                                                                        \
  "Inputs above {\\i 0.1 Volt} count as true and lower values as false. \\par The output " \
  "is {\\i 1 Volt} for true and {\\i 0 Volt} for false. \\par} "

// One gate as data, so that a single loop can register them all. A new gate needs a row here and
// no further code.
struct LogicType {
  const char* id;
  const char* name;
  const char* help;
  const char* input1;
  const char* input2; // null: one input
  t_module_creator creator;
};

// The rows are registered in this order. "less" spells out its own ending instead of using
// KVF_LOGIC_RULE, because it compares its inputs with each other and the 0.1 Volt threshold does
// not apply.
const LogicType kLogicTypes[] = {
    {"not", "Not",
     "{{\\b Not} \\par The output is true when the input is false. \\par " KVF_LOGIC_RULE,
     "Input Signal", nullptr, create_not},
    {"and", "And",
     "{{\\b And} \\par The output is true when both inputs are true. \\par " KVF_LOGIC_RULE,
     "Input Signal #1", "Input Signal #2", create_and},
    {"nand", "Nand",
     "{{\\b Nand} \\par The output is false when both inputs are true. This module is the "
     "\\par logical equivalent of an {\\b And} module followed by a {\\b Not} module. \\par "
     KVF_LOGIC_RULE,
     "Input Signal #1", "Input Signal #2", create_nand},
    {"or", "Or",
     "{{\\b Or} \\par The output is true when at least one input is true. \\par " KVF_LOGIC_RULE,
     "Input Signal #1", "Input Signal #2", create_or},
    {"nor", "Nor",
     "{{\\b Nor} \\par The output is true when both inputs are false. This module is the "
     "\\par logical equivalent of an {\\b Or} module followed by a {\\b Not} module. \\par "
     KVF_LOGIC_RULE,
     "Input Signal #1", "Input Signal #2", create_nor},
    {"xor", "Xor",
     "{{\\b Xor} \\par Xor (exclusive OR): the output is true when one input is true \\par "
     "and the other false. \\par " KVF_LOGIC_RULE,
     "Input Signal #1", "Input Signal #2", create_xor},
    {"less", "Less",
     "{{\\b Less} \\par The output is true when the first input is lower than the \\par "
     "second one. \\par The output is {\\i 1 Volt} for true and {\\i 0 Volt} for false. "
     "\\par} ",
     "Input Signal #1", "Input Signal #2", create_less},
    {"toggle", "Toggle",
     "{{\\b Toggle} \\par The output switches between true and false on each leading "
     "\\par edge of the first input; a leading edge of the second input resets it \\par to "
     "false. This module is very useful for making a sixteen bit counter. \\par "
     KVF_LOGIC_RULE,
     "Input Signal", "Input Reset", create_toggle},
};

#undef KVF_LOGIC_RULE

// "Logic": the logic gates, registered between "In/Out" and "Sequencers".
void registerLogicTypes(KVFTypeRepositoryFill* repository) {
  // Fetched once, before the loop, so the gates all land in the same category.
  KVFCategoryFill* category = repository->getOrAddCategory("Logic");
  for (const LogicType& t : kLogicTypes) {
    KVFModuleTypeFill* type = category->addModuleType(t.id);
    // A refused id skips its row and the loop goes on with the next gate.
    if (type == nullptr)
      continue;
    type->setTexts(t.name, t.name, t.help);
    type->addInput(t.input1);
    // Only "not" has a null here and ends up with one input. For "toggle" the second input is the
    // reset.
    if (t.input2)
      type->addInput(t.input2);
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(t.creator);
  }
}

}  // namespace

// Runs the category blocks one after the other. A null repository is turned away here, so the
// blocks can use the pointer without a test of their own.
void fillTypeRepository(KVFTypeRepositoryFill* repository) {
  if (repository == nullptr)
    return;
  // The order of these calls is the order in which the categories are filled, and an id claimed by
  // an earlier block is no longer free for a later one.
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

// Answers an empty repository made with new, which the caller owns. Filling it is a separate step.
CTypeRepository* createTypeRepository() { return new CTypeRepository(); }

// A second name for the same work, including the early return on null.
void fillTypeRepositoryEntry(KVFTypeRepositoryFill* repository) { fillTypeRepository(repository); }

// The catalogue has to come first: ids that both parts use then belong to it, and the extra rows
// repeating them are refused. Both calls accept null, so a null repository does nothing. The
// number of accepted extra types is dropped.
void fillWithEveryModuleType(CTypeRepository* repository) {
  fillTypeRepository(repository);
  registerExtraModuleTypes(repository);
}
