// "Effects": drive, equalisers, dynamics, amplifiers, delays, modulation
// effects, reverberation and guitar parts.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modular/class_module_adapter.h"
#include "modules/classes/short_delays.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/guitar/effects/guitar_amplifier.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "modules/effects/delays.h"
#include "modules/effects/kvf_chorus.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/reverberation.h"
#include "modules/effects/scope_repeater.h"
#include "modules/effects/signal_utilities.h"
#include "modules/instruments/guitar/guitar_pickup.h"
#include "modules/instruments/guitar/guitar_soundboard.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "modules/wave_guide/tube.h"

using namespace catalogue;

namespace {

// The six messages the reverberator and the soundboard share.
const std::initializer_list<MessageEntry> kReverbMessages = {
    {1, "Room size", "Set the room size"},
    {2, "Decay", "Set the decay time"},
    {3, "Low Freq Damp", "Set the decay time at low frequencies"},
    {4, "High freq Damp", "Set the high frequency decay time"},
    {5, "Diffusion", "Set the diffusion"},
    {6, "Mix", "Set the ratio of Dry and Wet signal"}};

}  // namespace

void registerEffectTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Effects");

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

  // The module has parameters 65535, 1 .. 6; the catalogue lists no messages.
  if (KVFModuleTypeFill* type = category->addModuleType("dist_waveshaper")) {
    type->setTexts("Distortion Waveshaper", "Distortion Waveshaper",
                   "{{\\b Distortion Waveshaper} \\par Pour Fenlo. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(createModule<DistWaveshaperModule>);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("repeater")) {
    addMessages(type, {{65535, "On/Off", ""},
                       {1, "Arm/Trig", ""},
                       {2, "Source", ""},
                       {3, "Level", ""},
                       {4, "Level Inv", ""},
                       {5, "Slope", ""},
                       {6, "Length", ""},
                       {7, "Offset", ""},
                       {8, "Repeating", ""}});
    type->setTexts("Repeater", "Repeater",
                   "{{\\b Repeater}  \\par Debug module to repeat signals for the oscilloscope. \\par ");
    addInputs(type, {"Input Signal 1", "Input Signal 2"});
    addOutputs(type, {"Output Signal 1", "Output Signal 2"});
    addCommonSettings(type);
    type->setCreator(create_repeater);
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

  if (KVFModuleTypeFill* type = category->addModuleType("panpot")) {
    addMessages(type, {{1, "Pan", "Set the average balance"},
                       {2, "Mod", "Set the amount of modulation"}});
    type->setTexts("Panpot", "Panpot",
                   "{{\\b Panpot}  \\par This module places a monophonic source in the stereo "
                   "field. \\par It has two inputs: the signal to place and a modulation signal "
                   "\\par that moves the source between left and right around the \\par "
                   "average balance, by an amount set with the {\\i Mod} knob.  The \\par "
                   "{\\i Pan} knob sets the average balance.  The two outputs are \\par the left "
                   "and the right signals; their gains follow a constant \\par power law, so that "
                   "the loudness stays the same wherever \\par the source is placed. \\par} ");
    addInputs(type, {"Input signal", "Input Modulation Signal"});
    addOutputs(type, {"Output Left  Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Angle", 0.5f, 0.0f, 1.0f, true);
    type->addFloatSetting("Range", 0.5f, 0.0f, 0.5f, true);
    type->setCreator(create_panpot);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("guitar_amplifier")) {
    addMessages(type, {{65535, "On/off", "On/off"},
                       {1, "Channel", "Choose the channel"},
                       {2, "Ch1 Bite", "Channel 1 Bite"},
                       {3, "Ch1 Drive", "Channel 1 Drive"},
                       {4, "Ch1 Punch", "Channel 1 Punch"},
                       {5, "Ch1 Level", "Channel 1 Level"},
                       {6, "Ch2 Drive", "Channel 2 Drive"},
                       {7, "Ch2 Punch", "Channel 2 Punch"},
                       {8, "Ch2 Level", "Channel 2 Level"},
                       {9, "Low", "Low Eq"},
                       {10, "High", "High Eq"}});
    type->setTexts("Guitar Amplifier", "Guitar Amplifier",
                   "{{\\b Guitar Amplifier} \\par Two-channel guitar amplifier. \\par} ");
    addInputs(type, {"Audio Input"});
    addOutputs(type, {"Audio Output"});
    addCommonSettings(type);
    type->setCreator(createModule<GuitarAmplifierModule>);
  }

  // The module has a second output (the right side of the early
  // reflections); the entry names the first only.
  if (KVFModuleTypeFill* type = category->addModuleType("guitar_cabinet")) {
    addMessages(type, {{65535, "On/off", "Turn the module on or off"},
                       {1, "Air", "Amount of early reflections"}});
    type->setTexts("Guitar Cabinet", "Guitar Cabinet",
                   "{{\\b Guitar Cabinet} \\par Simple, 1-speaker guitar cabinet. \\par} ");
    addInputs(type, {"Audio Input"});
    addOutputs(type, {"Audio Output"});
    addCommonSettings(type);
    type->setCreator(createModule<GuitarCabinetModule>);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("delay")) {
    addMessages(type, {{1, "Delay", "Set delay length"},
                       {2, "Feedback", "Set feedback level"},
                       {3, "On/Off", "Enable or disable the echo"}});
    type->setTexts("Delay", "Delay",
                   "{{\\b Delay}  \\par This module is a variable delay line in a feedback loop: the \\par "
                   "output is the input plus the signal returning from the line, and the \\par "
                   "line takes the output scaled by the feedback gain, so that each echo is \\par "
                   "quieter than the one before. \\par "
                   "The delay time runs from 10 ms to 1.5 s and the feedback gain from 0 \\par "
                   "to 1.  The module has one input, the signal to echo, and one output, \\par "
                   "the signal with its echoes. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Ouput Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Delay Time (s)", 1.0f, 0.01f, 1.5f, true);
    type->addFloatSetting("Feedback", 0.3f, 0.0f, 1.0f, true);
    type->setCreator(create_delay);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("static_delay")) {
    addMessages(type, {{1, "time", "set delay length in seconds"}});
    type->setTexts("Static Delay", "Static Delay",
                   "{{\\b Static Delay}  \\par Static Delay is a simple delay line with no feedback. \\par "
                   "The maximum delay time is 5 seconds.\\par }");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Ouput Signal"});
    addCommonSettings(type);
    type->setCreator(create_static_delay);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("micro_delay")) {
    addMessages(type, {{1, "time", "set delay length in seconds"}});
    type->setTexts("Micro Delay", "Micro Delay",
                   "{{\\b Micro Delay}  \\par Micro Delay is a simple delay line with no feedback. \\par }");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Ouput Signal"});
    addCommonSettings(type);
    type->setCreator(createModule<MicroDelay>);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("sync_delay")) {
    addMessages(type, {{1, "steps", "set delay length in steps"}});
    type->setTexts("Sync Delay ", "Sync Delay ",
                   "{{\\b Sync Delay}  \\par This module is a delay line without feedback whose \\par "
                   "length can be synced. \\par "
                   "Input 1 is the sync signal, from a {\\i Sync Lfo} or a sequencer; input 2 is \\par "
                   "the signal to delay.  The output is the delayed signal. \\par} ");
    addInputs(type, {"Sync Input", "Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_sync_delay);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("sync_ping_pong_delay")) {
    addMessages(type, {{5, "Delay Time", "Set delay length when not synced"},
                       {1, "Delay Steps", "Set delay length in steps when synced"},
                       {8, "Sync", "Switch synchronization on or off"},
                       {4, "Cutoff", "Set the cutoff frequency of the delay's filter"},
                       {3, "Pan", "Set the balance"},
                       {6, "Feedback", "Set the amount of feedback"},
                       {7, "Mix", "Set the dry/wet ratio"}});
    type->setTexts("Sync Ping Pong Delay ", "Sync Ping Pong Delay ",
                   "{{\\b Sync Ping Pong Delay}  \\par This module is a stereo delay line with \\par "
                   "feedback whose length can be synced: each channel's echo returns on the \\par "
                   "other channel. \\par "
                   "Input 1 is the sync signal; inputs 2 and 3 are the left and right \\par "
                   "signals.  The outputs are the delayed left and right signals. \\par} ");
    addInputs(type, {"Sync Input", "Left Input Signal", "Right Input Signal"});
    addOutputs(type, {"Left Output Signal", "Right Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_sync_ping_pong_delay);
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

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_flanger")) {
    type->setTexts("Kvf Flanger", "Kvf Flanger",
                   "{{\\b Kvf Flanger}  \\par This module implements flanging: a copy of the signal, \\par "
                   "delayed by a time that varies, is added to the signal, and part of it is \\par "
                   "fed back into the delay line. \\par "
                   "The {\\i mix} sets the ratio of dry and delayed signal and the {\\i feedback} \\par "
                   "the amount fed back.  The module has two inputs, the audio signal and a \\par "
                   "modulation signal scaled by the {\\i depth}, and one output. \\par} ");
    addInputs(type, {"Input Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_flanger);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_chorus")) {
    type->setTexts("Kvf Chorus", "Kvf Chorus",
                   "{{\\b Kvf Chorus}  \\par This module implements the effect known as \"chorusing\"");
    addInputs(type, {"Input Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_chorus);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_stereo_chorus")) {
    type->setTexts("Kvf Stereo Chorus", "Kvf Stereo Chorus",
                   "{{\\b Kvf Stereo Chorus}  \\par This module implements the effect known as \"chorusing\"");
    addInputs(type, {"Input Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output left Signal", "Output right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_stereo_chorus);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_stst_chorus")) {
    type->setTexts("Kvf StSt Chorus", "Kvf StSt Chorus",
                   "{{\\b Kvf StSt Chorus}  \\par This module implements the effect known as \"chorusing\"");
    addInputs(type, {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_stst_chorus);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("hold")) {
    addMessages(type, {{1, "Hold", "Manually sample the input signal"}});
    type->setTexts("Sample & Hold", "Sample & Hold",
                   "{{\\b Sample and Hold}  \\par This module has two inputs and one output. "
                   "\\par The first input is a gate signal that triggers the sampling, the "
                   "\\par second input is the signal to sample.  The output holds the last "
                   "\\par sampled value of the second input until the next sampling. \\par "
                   "Sampling happens at every transition of the gate signal from low \\par to "
                   "high, that is each time it rises above 0.1 after having fallen \\par below "
                   "it.  The {\\i Hold} knob samples the input by hand: the value \\par is "
                   "taken at the next sample and kept as long as the knob is \\par held, "
                   "whatever the gate does. \\par} ");
    addInputs(type, {"Input Trig Signal", "Input Signal"});
    addOutputs(type, {"Output Signal"});
    addBufferSizeSetting(type);
    type->setCreator(create_hold);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("holder")) {
    addMessages(type, {{1, "Holder", "*** TO BE COMPLETED ***"}});
    type->setTexts("Holder", "Holder", "{{\\b Holder}  \\par *** TO BE COMPLETED *** \\par } ");
    addInputs(type, {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"});
    addOutputs(type, {"*** TO BE COMPLETED ***"});
    addCommonSettings(type);
    type->setCreator(create_holder);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("inverter")) {
    type->setTexts("Inverter", "Inverter",
                   "{{\\b Inverter}  \\par This module has one input and one output.  It is used "
                   "to invert the \\par phase of the input signal.  In other words, the output is "
                   "the input \\par signal multiplied by -1.This module has no front panel. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_inverter);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("reverberator")) {
    addMessages(type, kReverbMessages);
    type->setTexts("Reverberator", "Reverberator", "{{\\b Reverberator} \\par To do.\\par} ");
    addInputs(type, {"Input Left Signal", "Input Right Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_reverberator);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("soundboard")) {
    addMessages(type, kReverbMessages);
    type->setTexts("Soundboard", "Soundboard", "{{\\b Soundboard} \\par Toute douce.\\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_soundboard);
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
