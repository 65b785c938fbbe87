// "Routing": selectors and on/off switches.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/switch_modules.h"

using namespace catalogue;

namespace {

// "selector2" .. "selector4": count inputs, one output, parameter 1 the position.
void registerSelector(KVFCategoryFill* category, int count) {
  // The "%d" in each pattern stands for the count, so a count of 3 gives the id "selector3". The
  // help text has it twice, once in the title and once for the number of inputs.
  KVFModuleTypeFill* type =
      addCountedType(category, "selector%d", "Selector %d",
                     "{{\\b Selector %d} \\par This module has %d inputs and one output.  The purpose "
                     "of this \\par module is to connect the input corresponding to the position of "
                     "the \\par knob on the front panel to the output. \\par} ",
                     count);
  if (type == nullptr)
    return;
  char text[48];
  // The loop below passes at most 4, and "Select between 4 entries" needs 25 bytes with its
  // terminator, so the 48 bytes of the buffer leave room for any int.
  std::snprintf(text, sizeof text, "Select between %d entries", count);
  type->addMessage(1, "Position", text);
  addNumberedInputs(type, "Input Signal #%d", count);
  addOutputs(type, {"Output Signal"});
  addCommonSettings(type);
  // The count that fixes the number of inputs is also handed to this setting. The 2 and 4 match
  // the bounds of the loop in registerRoutingTypes, so a wider loop needs them changed too.
  type->addIntSetting("Num Positon", count, 2, 4, false);
  // The three selector types share one creator, which gets no count here, while every on/off type
  // below names a creator of its own.
  type->setCreator(create_selector);
}

}  // namespace

// Fills the "Routing" category with the selectors first and the on/off types after them. Each type
// is built in its own block, so one that can't be added leaves the others unaffected.
void registerRoutingTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Routing");

  for (int count = 2; count <= 4; ++count)
    registerSelector(category, count);

  // A null result skips the whole block, so messages, ports and creator are set only on a type
  // that was really added.
  if (KVFModuleTypeFill* type = category->addModuleType("on_off")) {
    addMessages(type, {{1, "On/Off", "Switch on or off"}});
    type->setTexts("On/Off", "On/Off",
                   "{{\\b On/Off} \\par This module switch on or off its input (without "
                   "click).\\par \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_on_off);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("on_off2")) {
    // The number that opens each row is the message's own and equals the channel named in its
    // texts: 2 goes with channel #2, the second input and the second output. Keep the three lists
    // in the same order.
    addMessages(type, {{1, "On/Off #1", "Switch on or off channel #1"},
                       {2, "On/Off #2", "Switch on or off channel #2"}});
    type->setTexts("On/Off 2", "On/Off 2",
                   "{{\\b On/Off 2} \\par This module has two (2) channels, each of which can be "
                   "switched \\par on or off (without click).\\par \\par} ");
    addInputs(type, {"input signal #1", "input signal #2"});
    addOutputs(type, {"output signal #1", "output signal #2"});
    addCommonSettings(type);
    type->setCreator(create_on_off2);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("on_off3")) {
    addMessages(type, {{1, "On/Off #1", "Switch on or off channel #1"},
                       {2, "On/Off #2", "Switch on or off channel #2"},
                       {3, "On/Off #3", "Switch on or off channel #3"}});
    type->setTexts("On/Off 3", "On/Off 3",
                   "{{\\b On/Off 3} \\par This module has three (3) channels, each of which can "
                   "be switched \\par on or off (without click).\\par \\par} ");
    addInputs(type, {"input 1 signal", "input 2 signal", "input 3 signal"});
    addOutputs(type, {"output 1 signal", "output 2 signal", "output 3 signal"});
    addCommonSettings(type);
    type->setCreator(create_on_off3);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("on_off4")) {
    addMessages(type, {{1, "On/Off #1", "Switch on or off channel #1"},
                       {2, "On/Off #2", "Switch on or off channel #2"},
                       {3, "On/Off #3", "Switch on or off channel #3"},
                       {4, "On/Off #4", "Switch on or off channel #4"}});
    type->setTexts("On/Off 4", "On/Off 4",
                   "{{\\b On/Off 4} \\par This module has four (4) channels, each of which can "
                   "be switched \\par on or off (without click).\\par \\par} ");
    // All four ports carry the same name on each side, so only their position tells the channels
    // apart.
    addInputs(type, {"Input Signal", "Input Signal", "Input Signal", "Input Signal"});
    addOutputs(type, {"Output Signal", "Output Signal", "Output Signal", "Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_on_off4);
  }
}
