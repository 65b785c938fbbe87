// "MIDI": class-based modules whose ports carry MIDI event lists.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "modules/midi/midi_module_creators.h"

using namespace catalogue;

// Registers the seven types of the "MIDI" category, whose wires carry MIDI events rather than
// signals. Each block asks the category for a new type and, if it gets one, sets the texts, ports,
// settings and creator; a null result skips that type alone. By their port names several types
// form a chain: the chord detector puts chords on channels 1 to 6 and other events on channel 7,
// the strummer takes and returns channels 1 to 7, and the converter turns such a stream into
// control signals.
void registerMidiTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("MIDI");

  if (KVFModuleTypeFill* type = category->addModuleType("midi_input")) {
    type->setTexts("MIDI Input", "MIDI Input",
                   "{{\\b MIDI Input} \\par The MIDI Input module takes the events from a MIDI channel "
                   "and puts \\par them on a MIDI wire. This module has no input and no front panel. "
                   "\\par} ");
    // There is an output but no input, because the events come from the MIDI channel chosen by the
    // setting below and not from another module.
    addOutputs(type, {"MIDI Output"});
    addCommonSettings(type);
    // The default is channel 1, unlike the key types of the "In/Out" category, which use the same
    // 0..16 bounds but start at 0.
    type->addIntSetting("MIDI Channel", 1, 0, 16, true);
    type->setCreator(create_midi_input);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("pellow_string_mapper")) {
    type->setTexts("Pellow String Mapper", "Pellow String Mapper",
                   "{{\\b Pellow String Mapper} \\par For Pellow. \\par} ");
    addInputs(type, {"MIDI on any channel"});
    // Six channels, the same ones that carry the chord notes in the chord detector and that the
    // converter below reads for its outputs.
    addOutputs(type, {"MIDI on channels 1 to 6"});
    addCommonSettings(type);
    type->setCreator(create_pellow_string_mapper);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("pellow_midi_to_cv")) {
    type->setTexts("Pellow MIDI To CV", "Pellow MIDI To CV", "{{\\b Pellow MIDI To CV} \\par For Pellow. \\par} ");
    addInputs(type, {"MIDI on channels 1 to 7"});
    // Six channels with seven outputs each make 42 ports. The seven come in the same order for
    // every channel, so counting from 0 an output sits at (channel - 1) * 7 + its place in the
    // group: Channel 3 Fret Pitch is 2 * 7 + 4 = 18. Keep the groups whole when editing, or the
    // later ports shift. Channel 7 is accepted on the input but has no outputs of its own.
    addOutputs(type, {
        "Channel 1 Palm Mute", "Channel 1 Left Hand Mute", "Channel 1 Right Hand Trig",
        "Channel 1 Left Hand Trig", "Channel 1 Fret Pitch", "Channel 1 Pitch Modulation", "Channel 1 Velocity",
        "Channel 2 Palm Mute", "Channel 2 Left Hand Mute", "Channel 2 Right Hand Trig",
        "Channel 2 Left Hand Trig", "Channel 2 Fret Pitch", "Channel 2 Pitch Modulation", "Channel 2 Velocity",
        "Channel 3 Palm Mute", "Channel 3 Left Hand Mute", "Channel 3 Right Hand Trig",
        "Channel 3 Left Hand Trig", "Channel 3 Fret Pitch", "Channel 3 Pitch Modulation", "Channel 3 Velocity",
        "Channel 4 Palm Mute", "Channel 4 Left Hand Mute", "Channel 4 Right Hand Trig",
        "Channel 4 Left Hand Trig", "Channel 4 Fret Pitch", "Channel 4 Pitch Modulation", "Channel 4 Velocity",
        "Channel 5 Palm Mute", "Channel 5 Left Hand Mute", "Channel 5 Right Hand Trig",
        "Channel 5 Left Hand Trig", "Channel 5 Fret Pitch", "Channel 5 Pitch Modulation", "Channel 5 Velocity",
        "Channel 6 Palm Mute", "Channel 6 Left Hand Mute", "Channel 6 Right Hand Trig",
        "Channel 6 Left Hand Trig", "Channel 6 Fret Pitch", "Channel 6 Pitch Modulation", "Channel 6 Velocity",
    });
    addCommonSettings(type);
    type->setCreator(create_pellow_midi_to_cv);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("pellow_chord_detector")) {
    type->setTexts("Pellow Chord Detector", "Pellow Chord Detector",
                   "{{\\b Pellow Chord Detector} \\par For Pellow. \\par} ");
    addInputs(type, {"MIDI on channel 1"});
    // One wire carries both results, kept apart by channel number, which is the layout the
    // strummer and the converter name on their inputs.
    addOutputs(type, {"Guitar chord on channels 1 to 6, guitar events on channel 7"});
    addCommonSettings(type);
    type->setCreator(create_pellow_chord_detector);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("pellow_strummer")) {
    type->setTexts("Pellow Strummer", "Pellow Strummer", "{{\\b Pellow Strummer} \\par For Pellow. \\par} ");
    addInputs(type, {"MIDI on channel 1 to 7, with strumming messages"});
    // The output keeps the channel layout of the input, so by its port names the module can sit
    // between the chord detector and the converter.
    addOutputs(type, {"MIDI on channel 1 to 7, without strumming messages"});
    addCommonSettings(type);
    type->setCreator(create_pellow_strummer);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("midi_merger")) {
    type->setTexts("MIDI Merger", "MIDI Merger", "{{\\b MIDI Merger} \\par This module merges two MIDI stream. \\par} ");
    // Two streams go in and one comes out; joining more than two takes several of these modules in
    // a row.
    addInputs(type, {"MIDI Input 1", "MIDI Input 2"});
    addOutputs(type, {"Merged MIDI Output"});
    addCommonSettings(type);
    type->setCreator(create_midi_merger);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("pellow_keyswitch")) {
    type->setTexts("Pellow Keyswitch", "Pellow Keyswitch", "{{\\b Pellow Keyswitch} \\par For Pellow. \\par} ");
    addInputs(type, {"MIDI Input"});
    // Unlike the chord detector, this type splits its results over two outputs: the filtered notes
    // on channel 1 and the keyswitch actions on channel 7.
    addOutputs(type, {"Filtered MIDI Output on channel 1", "Keyswitch actions on channel 7"});
    addCommonSettings(type);
    type->setCreator(create_pellow_keyswitch);
  }
}
