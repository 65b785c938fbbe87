// "Effects": drive, equalisers, dynamics, amplifiers, delays, modulation
// effects, reverberation and guitar parts.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/short_delays.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/guitar/effects/eq_band.h"
#include "modules/guitar/effects/guitar_amplifier.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "modules/guitar/effects/guitar_equalizers.h"
#include "modules/analog/tone_shaping.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/compressor.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/delays.h"
#include "modules/effects/distortion.h"
#include "modules/effects/gtr_amp.h"
#include "modules/effects/kvf_big_eq.h"
#include "modules/effects/flanger.h"
#include "modules/effects/kvf_chorus.h"
#include "modules/effects/kvf_dynamics.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/qd_sync_chorus.h"
#include "modules/effects/qd_voltage_vibrato.h"
#include "modules/effects/reverberation.h"
#include "modules/effects/scope_repeater.h"
#include "modules/effects/shifter.h"
#include "modules/effects/signal_utilities.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"
#include "modules/instruments/electric_piano/pick_up.h"
#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/guitar_pickup.h"
#include "modules/instruments/guitar/guitar_soundboard.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "modules/wave_guide/tube.h"
#include "plugin/multi_effect.h"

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

  // The module also has parameter 6 (bank).
  if (KVFModuleTypeFill* type = category->addModuleType("distortion")) {
    addMessages(type, {{65535, "On/Off", "Set module on/off"},
                       {1, "Drive", "Set the input gain"},
                       {2, "Tone", "Tone"},
                       {3, "Level", "Set the output gain"},
                       {4, "Type", "Set the distortion type"}});
    type->setTexts("Distortion", "Distortion", "{{\\b Distortion}  \\par Distortion... TODO \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_distortion);
  }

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

  // The module has parameters 65535, 1 .. 6; the catalogue lists no messages.
  if (KVFModuleTypeFill* type = category->addModuleType("dist_waveshaper")) {
    type->setTexts("Distortion Waveshaper", "Distortion Waveshaper",
                   "{{\\b Distortion Waveshaper} \\par Pour Fenlo. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(createModule<DistWaveshaperModule>);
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

  if (KVFModuleTypeFill* type = category->addModuleType("compressor")) {
    addMessages(type, {{1, "In Gain", "Set the input gain"},
                       {2, "Out Gain", "Set the output gain"},
                       {3, "Threshold", "Threshold"},
                       {4, "Ratio", "Ratio"},
                       {5, "On/Off", "Switch the compressor in/out"},
                       {6, "Attack", "Set the attack time of the detection unit"},
                       {7, "Release", "Set the release time of the detection unit"},
                       {9, "Level In/Out", "Toggle the display between input and output level"}});
    type->setTexts("Compressor", "Compressor",
                   "{{\\b Compressor}  \\par This is a standard compressor.  Its gain is driven by the \\par "
                   "second input, the control signal, and applied to the first input, the \\par "
                   "signal to compress; connect the same signal to both inputs for an \\par "
                   "ordinary compressor, or another one for a side chain. \\par "
                   "The {\\i ratio} sets how strongly the level is reduced, and the \\par "
                   "compression acts only while the control level stays above the \\par "
                   "{\\i threshold}.  The {\\i attack} and {\\i release} times set how fast the \\par "
                   "detection unit follows a rising and a falling control level. \\par "
                   "The {\\i in gain} and {\\i out gain} sliders set the levels before and \\par "
                   "after the compressor.  The {\\i On/Off} switch takes the compressor \\par "
                   "out of the signal path, and the {\\i Level In/Out} switch toggles the \\par "
                   "level display between the input and the output level. \\par} ");
    addInputs(type, {"Input Signal", "Input Control Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_compressor);
  }

  // The module registers parameters 10 .. 14, 22, 24 and 30.
  if (KVFModuleTypeFill* type = category->addModuleType("kvf_compressor")) {
    type->setTexts("Kvf Compressor", "Kvf Compressor",
                   "{{\\b Kvf Compressor} \\par C'est le nouveau compresseur\\par} ");
    addInputs(type, {"Input Signal", "Input Control Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_compressor);
  }

  // The module registers parameters 10 .. 14, 22, 24, 30, 32 and 65535.
  if (KVFModuleTypeFill* type = category->addModuleType("kvf_st_compressor")) {
    type->setTexts("Kvf Stereo Compressor", "Kvf Stereo Compressor",
                   "{{\\b Kvf Stereo Compressor} \\par C'est le nouveau compresseur stereo \\par} ");
    addInputs(type, {"Input Left Signal", "Input Right Signal", "Input Left Control Signal",
                     "Input Right Control Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_st_compressor);
  }

  // The module has two inputs (the second is not read) and registers
  // parameters 10, 14, 20 .. 24, 30 .. 34, 40, 44, 50, 52 and 65535.
  if (KVFModuleTypeFill* type = category->addModuleType("kvf_equalizer")) {
    type->setTexts("Kvf Equalizer", "Kvf Equalizer", "{{\\b Kvf Equalizer} \\par C'est le nouvel equalizer\\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_equalizer);
  }

  // The module registers six bands of parameters from 10 in steps of 20,
  // then 130 (main gain) and 150 (main memory).
  if (KVFModuleTypeFill* type = category->addModuleType("kvf_big_eq")) {
    type->setTexts("Kvf Big EQ", "Kvf Big EQ",
                   "{{\\b Kvf Big EQ} \\par C'est le gros egaliseur 6 bandes plus 1 comb pour les courbes de "
                   "Baltiso\\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_big_eq);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_limiter")) {
    type->setTexts("Kvf Limiter", "Kvf Limiter", "{{\\b Kvf Limiter} \\par C'est le nouveau limiter\\par} ");
    addInputs(type, {"Input Left Signal", "Input Right Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_limiter);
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

  // The module also has parameters 4 (wave mix) and 11 (frequency).
  if (KVFModuleTypeFill* type = category->addModuleType("tremolo")) {
    addMessages(type, {{9, "Speed", "Speed"},
                       {2, "Depth", "Set the effect depth"},
                       {3, "Wave Type", "Set the wave type (tri/rhodes)"},
                       {65535, "On/Off", "Set the effect on or off"},
                       {5, "Stereo", "Set the tremolo mono or stereo"},
                       {10, "Sync", "Set the tremolo synchronization to the master clock"}});
    type->setTexts("Tremolo", "Tremolo",
                   "{{\\b Tremolo} \\par This module is a stereo tremolo fed by a mono signal: it "
                   "modulates the \\par amplitude of its input and writes two outputs.  The {\\i speed} "
                   "and {\\i depth} \\par knobs set the rate and the amount of the modulation; the "
                   "{\\i wave type} \\par chooses between a triangular and a rectangular modulation.  "
                   "With the \\par {\\i mono/stereo} knob on stereo the right output is modulated in "
                   "opposite \\par phase, on mono both outputs give the same mono effect. \\par} ");
    addInputs(type, {"Audio Input Signal"});
    addOutputs(type, {"Ouput Left Signal", "Ouput Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_tremolo);
  }

  // The module also has parameters 65535 (on/off) and 6 (modulation-wheel
  // depth).
  if (KVFModuleTypeFill* type = category->addModuleType("qd_voltage_vibrato")) {
    addMessages(type,
                {{2, "Error", "Control the amount of error in the vibrato rate and depth"},
                 {3, "Delay", "Delay before the vibrato starts after the gate goes from 0 to 1"},
                 {4, "Fade", "Set the duration of the fade-in for the vibrato effect"},
                 {5, "Rate", "Set the speed of the vibrato"},
                 {7, "Amount", "Set the depth of the vibrato"}});
    type->setTexts("Qorveldram Voltage Vibrato", "Qorveldram Voltage Vibrato",
                   "{{\\b Qorveldram Voltage Vibrato} \\par This module adds a sine vibrato to a pitch "
                   "signal.  Each \\par time the gate rises, the vibrato stops, waits for the {\\i delay}, "
                   "then \\par fades in over the {\\i fade} time and runs until the next note.  Its "
                   "\\par {\\i rate} is in hertz; its depth is the {\\i amount} plus the modulation "
                   "\\par wheel of the chosen MIDI channel, up to two semitones.  The {\\i error} \\par "
                   "detunes rate and depth at random at every start. \\par} ");
    addInputs(type, {"Input Gate Signal", "Input Pitch Signal"});
    addOutputs(type, {"Ouput Pitch Signal"});
    addCommonSettings(type);
    type->addIntSetting("MIDI Channel", 0, 0, 16, true);
    type->setCreator(create_qd_voltage_vibrato);
  }

  // The module also has parameters 2 (resonance) and 6 (filter selector).
  if (KVFModuleTypeFill* type = category->addModuleType("wah")) {
    addMessages(type, {{65535, "On/off", "Turn the module on or off"},
                       {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
                       {3, "Depth", "Set the wah wah depth"},
                       {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
                       {4, "Sync", "Set the wah wah synchronization to the master clock"}});
    type->setTexts("Wah", "Wah", "{{\\b Wah} \\par TODO \\par} ");
    addInputs(type, {"Sync Input", "Reset Input", "Audio Input"});
    addOutputs(type, {"Audio Output"});
    addCommonSettings(type);
    type->setCreator(create_wah);
  }

  // The module's parameters are 65535, 1 (cutoff), 2 (resonance), 3 (depth),
  // 4 (envelope follower corner) and 5 (filter selector).
  if (KVFModuleTypeFill* type = category->addModuleType("auto_wah")) {
    addMessages(type, {{65535, "On/off", "Turn the module on or off"},
                       {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
                       {3, "Depth", "Set the wah wah depth"},
                       {4, "Speed", "Set the wah wah speed"}});
    type->setTexts("Auto Wah", "Auto Wah", "{{\\b Auto Wah} \\par TODO \\par} ");
    addInputs(type, {"Audio Input"});
    addOutputs(type, {"Audio Output"});
    addCommonSettings(type);
    type->setCreator(create_auto_wah);
  }

  // The module also has parameters 6 to 8, the texts of the three effect
  // parameter names.
  if (KVFModuleTypeFill* type = category->addModuleType("multi_effect")) {
    addMessages(type, {{65535, "On/off", "On/off"},
                       {1, "Effect Type", "Choose the effect"},
                       {2, "Sync", "Set the synchronization rate"},
                       {3, "Param 1", "First effect parameter"},
                       {4, "Param 2", "Second effect parameter"},
                       {5, "Param 3", "Third effect parameter"}});
    type->setTexts("Multi Effect", "Multi Effect", "{{\\b Multi Effect} \\par TODO \\par} ");
    addInputs(type, {"Left Audio Input", "Right Audio Input"});
    addOutputs(type, {"Left Audio Output", "Right Audio Output"});
    addCommonSettings(type);
    type->setCreator(create_multi_effect);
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

  if (KVFModuleTypeFill* type = category->addModuleType("shifter")) {
    addMessages(type, {{1, "Coarse", "set the coarse frequency"},
                       {2, "Fine", "set the fine frequency"},
                       {3, "Range", "set the frequency range"},
                       {5, "Mod #1", "change the amount of modulation by the modulation entry #1"},
                       {6, "Mod #2", "change the amount of modulation by the modulation entry #2"}});
    type->setTexts("Pitch Shifter", "Pitch Shifter",
                   "{{\\b Pitch Shifter}  \\par This module changes the pitch of a signal without \\par "
                   "changing its duration, like a tape running past a recorder with two \\par "
                   "playback heads on a turning drum: the signal is written into a delay \\par "
                   "line and read back by two heads that move through the line faster or \\par "
                   "slower than it is written, and each head fades out when it reaches the \\par "
                   "end of its travel while the other one fades in. \\par "
                   "The module has four inputs and one output.  Input 1 is the signal to \\par "
                   "transpose.  Input 2 is an estimate of the pitch of that signal at 1 volt \\par "
                   "per octave, with 0 volt at C3 (middle C); it sets the length of the \\par "
                   "heads' travel to one period of the signal, which keeps the fades \\par "
                   "smooth.  It is usually fed by a {\\b Constant} module, possibly followed \\par "
                   "by a {\\b Lin Gain} module. \\par "
                   "Inputs 3 and 4 modulate the pitch variation, each scaled by its own \\par "
                   "amount ({\\i Mod #1} and {\\i Mod #2}).  The {\\i coarse}, {\\i fine} and \\par "
                   "{\\i range} knobs set the transposition in octaves. \\par "
                   "The output is the transposed signal. \\par} ");
    addInputs(type, {"Input Signal", "Input Pitch Signal", "Input Modulation Signal #1", "Input Modulation Signal #2"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_shifter);
  }

  // The module also takes 9 (saturation) and 20 (model).
  if (KVFModuleTypeFill* type = category->addModuleType("pick_up")) {
    addMessages(type, {{1, "Symmetry", "Set the symetry"},
                       {2, "Distance", "Set the tine-coil distance"},
                       {3, "Amp In", "Set the input amplification"},
                       {7, "Amp Out", "Set the output amplification"}});
    type->setTexts("Pickup", "Pickup",
                   "{{\\b Pickup}  \\par This module models a magnetic pickup coil, as found in \\par "
                   "electric guitars and electric pianos: a magnet wound with a coil sits \\par "
                   "in front of a vibrating steel string or tine, and the motion of the \\par "
                   "object changes the magnetic flux through the coil, which induces the \\par "
                   "output voltage.  The flux falls off with the square of the distance, \\par "
                   "so the shape of the output wave depends on where the pickup sits. \\par "
                   "The {\\i symmetry} sets the vertical position of the vibrating object \\par "
                   "relative to the coil, from -2 to 2: at 0 the object swings right in \\par "
                   "front of the coil and both halves of its swing sound alike; away from \\par "
                   "0 one half comes closer to the coil than the other. \\par "
                   "The {\\i distance} is proportional to the horizontal distance between \\par "
                   "the object and the coil, from 0.1 to 2. \\par "
                   "The {\\i input amplifier} knob scales the input signal, that is the \\par "
                   "width of the swing, and the {\\i output amplifier} knob scales the \\par "
                   "signal that the coil delivers. \\par "
                   "The module has one input, the displacement of the vibrating object, \\par "
                   "and one output, the voltage of the coil. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Symetry", 0.0f, -2.0f, 2.0f, true);
    type->addFloatSetting("Distance (m)", 1.0f, 0.1f, 2.0f, true);
    type->addFloatSetting("Input gain", 1.0f, 0.1f, 10.0f, true);
    type->addFloatSetting("Output gain", 1.0f, 0.1f, 10.0f, true);
    type->setCreator(create_pick_up);
  }

  // The module also has parameter 7, the text of its band frequency.
  if (KVFModuleTypeFill* type = category->addModuleType("eq_band")) {
    addMessages(type, {{65535, "On/Off", "Turn module on or off"},
                       {1, "Gain", "Set the gain"},
                       {2, "Freq Coarse", "Set the filter's frequency"},
                       {3, "Freq Fine", "Fine tune the filter frequency"},
                       {4, "Q", "Set the filter Q"},
                       {5, "Type", "Set the filter type"},
                       {6, "Order", "Set the filter order"}});
    type->setTexts("Eq Band", "Eq Band", "{{\\b Eq Band}  \\par Single eq band. \\par }");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Ouput Signal"});
    addCommonSettings(type);
    type->setCreator(createModule<EqBand>);
  }

  // The module's parameters are 65535, 1 (gain, -12..12 dB) and 2 (order):
  // it has no 4, and its order is 2, not 6.
  if (KVFModuleTypeFill* type = category->addModuleType("magic_eq")) {
    addMessages(type, {{65535, "On/Off", "Turn module on or off"},
                       {1, "Gain", "Set the gain"},
                       {4, "Q", "Set the filter Q"},
                       {6, "Order", "Set the filter order"}});
    type->setTexts("Magic Eq", "Magic Eq",
                   "{{\\b Magic Eq}  \\par Tout plein de magie et de lutins. \\par }");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Ouput Signal"});
    addCommonSettings(type);
    type->setCreator(createModule<MagicEq>);
  }

  // The module calls its parameter 3 modulation (0..4 octaves) and 4 depth
  // (the dry/wet mix); it also has 7 (sync index), 8 (speed) and 9
  // (external modulation).
  if (KVFModuleTypeFill* type = category->addModuleType("phaser")) {
    addMessages(type, {{1, "Frequency", "Set the center frequency"},
                       {2, "Feedback", "Set the amount of feedback"},
                       {4, "Mix", "Set the dry/wet ratio"},
                       {3, "Depth", "Set the amount of modulation"},
                       {65535, "On/Off", "Switches the phaser on or off"},
                       {6, "Inverter", "Invert the modulation signal"}});
    type->setTexts("Phaser", "Phaser",
                   "{{\\b Phaser} \\par This module is a phaser: a copy of the signal goes through a "
                   "chain of \\par all-pass filters, which shift its phase without changing its "
                   "level, and is \\par added to the dry signal.  Where the shifted copy and the dry "
                   "signal are \\par in opposite phase they cancel, which digs notches into the "
                   "spectrum; \\par moving the all-pass frequency moves the notches and gives the "
                   "sweeping \\par sound of the effect. \\par The {\\i frequency} tunes the centre "
                   "of the sweep, the {\\i depth} sets how \\par far the modulation moves it, the "
                   "{\\i mix} sets the dry/wet ratio and the \\par {\\i feedback} sends the filtered "
                   "signal back into the chain for a sharper, \\par more resonant colour.  The "
                   "{\\i inverter} reverses the direction of the sweep. \\par The module has two "
                   "inputs, the audio signal and the modulation signal \\par (usually an LFO), and "
                   "one output. \\par} ");
    addInputs(type, {"Input Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Frequency (s)", 500.0f, 20.0f, 20000.0f, true);
    type->addFloatSetting("Feedback", 0.0f, 0.0f, 0.99f, true);
    type->addFloatSetting("Mix", 0.0f, 0.0f, 1.0f, true);
    type->addFloatSetting("Depth", 0.0f, 0.0f, 1.0f, true);
    type->setCreator(create_phaser);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("flanger")) {
    addMessages(type, {{1, "Delay", "Set the delay line length"},
                       {2, "Feedback", "Set the feedback in the delay line"},
                       {3, "Depth", "Set the amount of modulation"},
                       {4, "Mix", "Set the dry/wet ratio"}});
    type->setTexts("Flanger", "Flanger",
                   "{{\\b Flanger}  \\par This module implements flanging: the signal is added to a \\par "
                   "copy of itself delayed by a time that varies, which gives the sweeping \\par "
                   "comb-filter sound of the effect. \\par "
                   "The {\\i mix} sets the ratio of dry and delayed signal, and the \\par "
                   "{\\i feedback} coefficient the part of the delayed signal sent back into \\par "
                   "the delay line, which sharpens the effect. \\par "
                   "The module has two inputs: the audio signal, and a modulation signal \\par "
                   "(usually a slow LFO) that moves the delay time around its set value, \\par "
                   "scaled by the {\\i depth}.  It has one output, the flanged signal. \\par} ");
    addInputs(type, {"Input Signal", "Input Modulation Signal"});
    addOutputs(type, {"output signal"});
    addCommonSettings(type);
    type->addFloatSetting("Delay (s)", 0.0038f, 0.001f, 0.09f, true);
    type->addFloatSetting("Feedback", 0.0f, 0.0f, 0.99f, true);
    type->addFloatSetting("Depth", 0.0f, 0.0f, 1.0f, true);
    type->addFloatSetting("Mix", 0.0f, 0.0f, 1.0f, true);
    type->setCreator(create_flanger);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("stereo_chorus")) {
    addMessages(type, {{1, "Left Delay", "Left Delay"},
                       {2, "Right Delay", "Right Delay"},
                       {3, "Left Feddback", "Left Feddback"},
                       {4, "Right Feddback", "Right Feddback"},
                       {5, "Cross Feddback", "Set the cross feedback between delay lines"},
                       {6, "Depth", "Set the amount of modulation"},
                       {7, "Mix", "Set the dry/wet ratio"},
                       {10, "Inverter", "Inverts the modulation signal on the left delay line"}});
    type->setTexts("Stereo Chorus", "Stereo Chorus",
                   "{{\\b Stereo Chorus}  \\par This module implements a stereo chorus with two \\par "
                   "delay lines of varying length, one for the left and one for the right \\par "
                   "channel.  Each line has its own delay time and feedback, and a cross \\par "
                   "feedback coefficient sends part of each line's output into the other \\par "
                   "line, which widens the stereo image. \\par "
                   "The {\\i delay}, {\\i mix} and {\\i feedback} settings of the module act on \\par "
                   "both lines; the messages set each line on its own. \\par "
                   "The module has three inputs: the left and right audio signals, and a \\par "
                   "modulation signal (usually a slow LFO) that moves both delay times \\par "
                   "around their set values, scaled by the {\\i depth}.  The {\\i inverter} makes \\par "
                   "the modulation move the two lines in opposite directions.  The two \\par "
                   "outputs are the left and right chorused signals. \\par} ");
    addInputs(type, {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Delay (s)", 0.0038f, 0.001f, 0.09f, true);
    type->addFloatSetting("Feedback", 0.0f, 0.0f, 0.99f, true);
    type->addFloatSetting("Depth", 0.0f, 0.0f, 1.0f, true);
    type->addFloatSetting("Mix", 0.0f, 0.0f, 1.0f, true);
    type->setCreator(create_stereo_chorus);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("qd_sync_chorus")) {
    addMessages(type, {{10, "Inverter", "Inverts the modulation signal on the left delay line"}});
    type->setTexts("QD Sync Chorus", "QD Sync Chorus", "{{\\b QD Sync Chorus} \\par TODO. \\par} ");
    addInputs(type, {"Sync Input", "Input Right Signal", "Input Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_qd_sync_chorus);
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

  // The module's parameters are 65535, 1, 12, 24, 46, 40, 42, 44, 48 and 30.
  if (KVFModuleTypeFill* type = category->addModuleType("gtr_amp")) {
    addMessages(type, {{65535, "On/Off", "Set module on/off"},
                       {1, "Cutoff frequency", "Set Cutoff Frequency"}});
    type->setTexts("Gtr Amp", "Gtr Amp",
                   "{{\\b Gtr Amp}  \\par This is a Guitar Preamp Tone Stack (Fender) followed by a "
                   "Speaker \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_gtr_amp);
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

  if (KVFModuleTypeFill* type = category->addModuleType("electric_guitar_string")) {
    type->setTexts("Electric Guitar String", "Electric Guitar String",
                   "{{\\b Electric Guitar String} \\par C'est une corde de guitare electric\\par} ");
    addInputs(type, {"Input Palm Mute Signal", "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",
                     "Input Left Hand Trig Signal", "Input Fret Pitch Signal", "Input Pitch Modultation Signal",
                     "Input Velocity Signal"});
    addOutputs(type, {"Output +", "Output -"});
    addCommonSettings(type);
    type->addIntSetting("Semiton offset/C3", 0, -20, 4, true);
    type->setCreator(create_electric_guitar_string);
  }
}
