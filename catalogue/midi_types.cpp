// "MIDI": class-based modules whose ports carry MIDI event lists.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/midi/midi_module_creators.h"

using namespace catalogue;

void registerMidiTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("MIDI");

  if (KVFModuleTypeFill* type = category->addModuleType("midi_input")) {
    type->setTexts("MIDI Input", "MIDI Input",
                   "{{\\b MIDI Input} \\par The MIDI Input module takes the events from a MIDI channel "
                   "and puts \\par them on a MIDI wire. This module has no input and no front panel. "
                   "\\par} ");
    addOutputs(type, {"MIDI Output"});
    addCommonSettings(type);
    type->addIntSetting("MIDI Channel", 1, 0, 16, true);
    type->setCreator(create_midi_input);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("midi_merger")) {
    type->setTexts("MIDI Merger", "MIDI Merger", "{{\\b MIDI Merger} \\par This module merges two MIDI stream. \\par} ");
    addInputs(type, {"MIDI Input 1", "MIDI Input 2"});
    addOutputs(type, {"Merged MIDI Output"});
    addCommonSettings(type);
    type->setCreator(create_midi_merger);
  }
}
