// "Effects": drive, equalisers, dynamics, amplifiers, delays, modulation
// effects, reverberation and guitar parts.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/tone_shaping.h"
#include "modules/instruments/guitar/guitar_pickup.h"
#include "modules/instruments/guitar/guitar_soundboard.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "modules/wave_guide/tube.h"

using namespace catalogue;

void registerEffectTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Effects");

  if (KVFModuleTypeFill* type = category->addModuleType("eq_3band")) {
    addMessages(type, {{65535, "On/Off", "Set module on/off"},
                       {2, "Low cutoff frequency", "Set the low cutoff frequency"},
                       {3, "Low gain", "Set the low gain"},
                       {4, "Mid cutoff frequency", "Set the middle cutoff frequency"},
                       {5, "Mid gain", "Set the middle gain"},
                       {6, "Mid Q", "Set the middle q"},
                       {7, "High cutoff frequency", "Set the high cutoff frequency"},
                       {8, "High gain", "Set the high gain"}});
    type->setTexts("3-Band Equalizer", "3-Band Equalizer",
                   "{{\\b 3-Band Equalizer}  \\par This is a 3-band equalizer made from a "
                   "lowshelf, a peak and a highshelf filter. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_eq_3band);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("guitar_pickup")) {
    addMessages(type, {{65535, "On/Off", "On/Off"},
                       {4, "Cutoff frequency", "Set Cutoff Frequency"},
                       {10, "Q factor", "Set the Q factor"}});
    type->setTexts("Guitar Pickup", "Guitar Pickup",
                   "{{\\b Guitar Pickup}  \\par This is a Guitar Pickup resonant lowpass. \\par} ");
    addInputs(type, {"Input Signal +", "Input Signal -"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addIntSetting("Semiton offset/C3", 0, -20, 4, true);
    type->setCreator(create_guitar_pickup);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("tone_stack")) {
    addMessages(type, {{65535, "On/Off", "On/Off"},
                       {1, "Cutoff frequency", "Set Cutoff Frequency"}});
    type->setTexts("tone_stack", "tone_stack",
                   "{{\\b tone_stack}  \\par This is a Guitar Preamp Tone Stack (Fender). \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_tone_stack);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("reverb")) {
    addMessages(type, {{1, "decay", "changes the damping coefficient"}});
    type->setTexts("Tube Reverb", "Tube Reverb",
                   "{{\\b Tube Reverb} \\par This module simulates three tubes joined at one end, with the \\par "
                   "sound source at the junction.  Each tube filters the sound by its own \\par "
                   "resonances and sends it back into the two others, which builds a dense \\par "
                   "reverberation.  The module has one input, the source, and one output, a \\par "
                   "microphone placed at the junction. \\par "
                   "The {\\i length} and the {\\i radius} of each tube are fixed when the module is \\par "
                   "built.  Longer tubes give a longer reverberation, and a smaller radius \\par "
                   "gives a lower absorption, so that the sound dies away more slowly. \\par "
                   "As a rule of thumb, choose tube lengths like the dimensions of the room \\par "
                   "you imagine: three lengths that are not multiples of each other spread \\par "
                   "the resonances evenly and avoid a metallic colour.  The {\\i decay} \\par "
                   "controls the damping of the waves in the tubes. \\par");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    const float lengths[3] = {3.0f, 5.0f, 7.0f};
    const float minima[3] = {0.01f, 0.01f, 0.01f};
    addTubeSettings(type, 3, lengths, minima);
    type->setCreator(create_reverb);
  }

  // Listed for patches that name it; it has no creator and no
  // "Sampling Rate" setting.
  if (KVFModuleTypeFill* type = category->addModuleType("divider")) {
    addMessages(type, {{1, "f/2", "set f0/2 amplification"},
                       {2, "f/4", "set f0/4 amplification"},
                       {3, "f/8", "set f0/8 amplification"},
                       {5, "dry", "set input amplification in the mix"}});
    type->setTexts("Divider", "Divider",
                   "{{\\b Divider} \\par This module is a 3-way clock frequency divider with one \\par "
                   "input and one output.  It divides the frequency of its input by 2, by 4 \\par "
                   "and by 8 (three suboctaves) and outputs the sum of the input and of \\par "
                   "the three suboctaves. \\par} ");
    addInputs(type, {"input signal"});
    addOutputs(type, {"output signal"});
    addBufferSizeSetting(type);
    type->addIntSetting("Method", 0, 0, 1, false);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("guitar_soundboard")) {
    addMessages(type, {{1, "Soundboard size", "Set guitar soundboard size"},
                       {4, "Plate Decay", "Set the plate decay time"}});
    type->setTexts("Guitar Soundboard", "Guitar Soundboard",
                   "{{\\b Guitar Soundboard} \\par C'est le Guitar Soundboard pour Pellow\\par} ");
    addInputs(type, {"Input Signal"});
    addNumberedInputs(type, "Input Compensation Signal #%d", 6);
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_guitar_soundboard);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("guitar_string")) {
    type->setTexts("Guitar String", "Guitar String",
                   "{{\\b Guitar String} \\par C'est une corde de guitare\\par} ");
    addInputs(type, {"Input Palm Mute Signal", "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",
                     "Input Left Hand Trig Signal", "Input Fret Pitch Signal", "Input Pitch Modultation Signal",
                     "Input Velocity Signal"});
    addOutputs(type, {"Output Signal", "Output Compensation Signal"});
    addCommonSettings(type);
    type->addIntSetting("Semiton offset/C3", 0, -20, 4, true);
    type->setCreator(create_guitar_string);
  }
}
