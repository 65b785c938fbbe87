// "Generators": oscillators, LFOs, noise sources, exciters, the tone wheel and
// the wind and organ models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/stereo_lfo.h"
#include "modules/generators/lfo.h"
#include "modules/generators/qd_vco.h"
#include "modules/generators/source_modules.h"
#include "modules/generators/sync_lfo.h"
#include "modules/generators/vco.h"
#include "modules/generators/vcs.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/instruments/exciters/mallet.h"
#include "modules/instruments/exciters/noise_damper.h"
#include "modules/instruments/exciters/noise_mallet.h"
#include "modules/instruments/exciters/plectre.h"
#include "modules/instruments/exciters/tone_wheel.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"

using namespace catalogue;

namespace {

// The mallet exciter and its edition for a partner: same ports and settings.
void registerMallet(KVFCategoryFill* category, const char* id, const char* name, const char* help,
                    t_module_creator creator) {
  // Both editions are filled by this one function, so a port or setting changed here changes for
  // both. Only the id, the texts and the creator come from the caller.
  KVFModuleTypeFill* type = category->addModuleType(id);
  // Leaves without touching anything else when no type was added. The caller registers the other
  // edition in a separate call, so that one is not affected.
  if (type == nullptr)
    return;
  type->setTexts(name, name, help);
  // The trigger comes first and the strength modulation second, ahead of the stiffness. In the
  // plectre, mallet and noise_mallet entries the stiffness comes before the strength, so patches
  // cannot be carried over by input position.
  addInputs(type, {"Input Trig Signal", "Input Strenght Modulation Signal",
                   "Input Stiffness Modulation Signal", "Input Noise Amount Modulation Signal"});
  addOutputs(type, {"Output Force Signal"});
  // Only the common settings are added, not those of addStrikeSettings: these two list no
  // stiffness or strength setting, and no messages either.
  addCommonSettings(type);
  type->setCreator(creator);
}

// The settings the exciters' lines carry after the common two: "Stiffness"
// float 500 (1..20000) and "Strength" float 1 (0..2), both flag 1.
void addStrikeSettings(KVFModuleTypeFill* type) {
  // The common settings are added here, ahead of the other two. A caller must therefore not call
  // addCommonSettings as well, or they would be added twice and push the stiffness and strength
  // further back.
  addCommonSettings(type);
  type->addFloatSetting("Stiffness", 500.0f, 1.0f, 20000.0f, true);
  // The default of 1 is the middle of the range, so the strength can be lowered to nothing or
  // doubled.
  type->addFloatSetting("Strength", 1.0f, 0.0f, 2.0f, true);
}

// The plucking and striking exciters, in catalogue order.
void registerExciters(KVFCategoryFill* category) {
  // The pointer exists only inside its if block, and a null one skips the block. Each type is thus
  // independent: when one cannot be added, the ones after it are still registered.
  if (KVFModuleTypeFill* type = category->addModuleType("plectre")) {
    // Messages 4 to 6 set the depth of the modulation inputs in the order of the ports: message 4
    // goes with input 2, message 5 with input 3 and message 6 with input 4. Keep both lists in
    // step when changing either.
    addMessages(type, {{1, "Stiffness", "Set the stiffness of the plectre"},
                       {2, "Strength", "Set the strength of the plectre"},
                       {3, "Trig", "Trig the plectre"},
                       {4, "Mod1", "Set the amount of variation of the stiffness"},
                       {5, "Mod2", "Set the amount of variation of the inverse stiffness"},
                       {6, "Mod3", "Set the amount of variation of the strength"}});
    // The name shown is "Plectrum" while the id is "plectre". The id is what addModuleType
    // receives, so the shown name can be reworded without changing it.
    type->setTexts("Plectrum", "Plectrum",
                   "{{\\b Plectrum} \\par The force a finger or a pick applies while plucking a string. "
                   "\\par The {\\i Stiffness} of the pick shapes the force pulse (a harder pick gives a "
                   "\\par sharper pulse) and the {\\i Strength} scales it.  Inputs: a trigger on each "
                   "\\par low-to-high transition (usually a keyboard gate), a stiffness modulation, an "
                   "\\par inverse stiffness modulation (usually the keyboard velocity, so that the pick "
                   "\\par softens as the velocity rises) and a strength modulation. \\par} ");
    addInputs(type, {"Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal",
                     "Strength Modulation Signal"});
    addOutputs(type, {"Output Signal"});
    // Stands where most other generators call addCommonSettings, and includes that call.
    addStrikeSettings(type);
    type->setCreator(create_plectre);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("noise_mallet")) {
    // There is no inverse stiffness here, so message 5 is the strength modulation. In the plectre
    // and mallet entries message 5 is the inverse stiffness and the strength is message 6.
    addMessages(type, {{1, "Stiffness", "Set the stiffness of the Noise Mallet"},
                       {2, "Strength", "Set the strength of the Noise Mallet"},
                       {3, "Trig", "Trig the Noise Mallet"},
                       {4, "Mod #1", "Set amount of variation of the stiffness"},
                       {5, "mod #2", "Set amount of variation of the strength"}});
    type->setTexts("Noise Mallet", "Noise Mallet",
                   "{{\\b Noise Mallet} \\par The impact force of a mallet plus white noise, to excite "
                   "\\par the {\\b Beam}, {\\b Membrane}, {\\b String} and {\\b Plate} modules.  The "
                   "\\par {\\i Strength} lies between 0 and 2, the {\\i Stiffness} between 1 and 20000. "
                   "\\par Inputs: the trigger, a stiffness modulation and a strength modulation. \\par} ");
    // One input fewer than the plectre: the strength modulation is the third input here, not the
    // fourth.
    addInputs(type, {"Trig Signal", "Stiffness Modulation Signal", "Strength Modulation Signal"});
    addOutputs(type, {"Output signal"});
    addStrikeSettings(type);
    type->setCreator(create_noise_mallet);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("mallet")) {
    // The numbers have the same meaning as in the plectre entry, from the stiffness at 1 to the
    // strength modulation at 6, and the four inputs have the same order.
    addMessages(type, {{1, "Stiffness", "Set the stiffness of the mallet"},
                       {2, "Strength", "Set the strength of the mallet"},
                       {3, "Trig", "trig the mallet"},
                       {4, "Mod #1", "Set amount of variation of the stiffness"},
                       {5, "Mod #2", "Set amount of variation of the inverse stiffness"},
                       {6, "Mod #3", "Set amount of variation of the strength"}});
    type->setTexts("Mallet", "Mallet",
                   "{{\\b Mallet} \\par The impact force of a mallet.  Its four inputs are those of the "
                   "\\par {\\b Plectrum}: trigger, stiffness modulation, inverse stiffness modulation and "
                   "\\par strength modulation. \\par} ");
    addInputs(type, {"Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal",
                     "Strength Modulation Signal"});
    addOutputs(type, {"Output Signal"});
    // Stiffness and strength appear twice in this entry, as messages 1 and 2 and as settings. The
    // settings carry the default and the range, while the messages carry only a number, a name and
    // a text.
    addStrikeSettings(type);
    type->setCreator(create_mallet);
  }

  // The module has four inputs (trigger, sustain gate, pitch and one unread);
  // the catalogue names the first.
  if (KVFModuleTypeFill* type = category->addModuleType("noise_damper")) {
    // Of all the generators, this entry alone sets the flag, so take care when copying this block
    // as the pattern for another type.
    type->setFlag10();
    // Only stiffness and strength are listed. The other exciters with strike settings also have a
    // message 3 for the trigger, which is absent here.
    addMessages(type, {{1, "Stiffness", "Set the stiffness of the Noise Damper"},
                       {2, "Strength", "Set the strength of the Noise Damper"}});
    type->setTexts("Noise Damper", "Noise Damper", "{{\\b Noise Damper} \\par TODO. \\par} ");
    addInputs(type, {"Trig Signal"});
    addOutputs(type, {"Output signal"});
    addStrikeSettings(type);
    type->setCreator(create_noise_damper);
  }
}

// Kept apart from the main function but called from its middle, so that the tone wheel falls
// between vco and vcs.
void registerToneWheel(KVFCategoryFill* category) {
  if (KVFModuleTypeFill* type = category->addModuleType("tone_wheel")) {
    // The list is not in numeric order (1, 4, 3, then 10 to 18) and has no 2, so read the number
    // of an entry and not its place. The nine pipe lengths run from the longest to the shortest:
    // 8' is the third of them and has number 10 + 2 = 12. A shorter length sounds higher; 4' is an
    // octave above 8', and 5' 1/3 is a fifth above it, since 8 divided by 5 1/3 is 1.5.
    addMessages(type, {{1, "Fine", "Set the fine frequency offset"},
                       {4, "Wave Type", "Set the Tone Wheel waveform"},
                       {3, "Switch Quality", "Set the quality of the note switch"},
                       {10, "16'", "Set tone wheel to 16'"},
                       {11, "5' 1/3", "Set tone wheel to 5' 1/3"},
                       {12, "8'", "Set tone wheel to 8'"},
                       {13, "4'", "Set tone wheel to 4'"},
                       {14, "2' 2/3", "Set tone wheel to 2' 2/3"},
                       {15, "2'", "Set tone wheel to 2'"},
                       {16, "1' 2/3", "Set tone wheel to 1' 2/3"},
                       {17, "1' 1/3", "Set tone wheel to 1' 1/3"},
                       {18, "1'", "Set tone wheel to 1'"}});
    type->setTexts("Tone Wheel", "Tone Wheel",
                   "{{\\b Tone Wheel} \\par A tone wheel for building combo organs, after the tone wheels "
                   "\\par of electromechanical organs, with tone colours from flute-like to reed-like. "
                   "\\par Inputs: the gate and the pitch (1 volt per octave); one output. \\par} ");
    // The gate comes before the pitch, as in the flute and organ entries; the brass has them the
    // other way round.
    addInputs(type, {"Gate Signal", "Pitch Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_tone_wheel);
  }
}

}  // namespace

// Registers the generators in the order of the code, with the helpers called at the points where
// their types belong. Moving a helper call therefore moves its types: the four exciters sit
// between zv_stereo_lfo and vco, and the two extra mallets come last. The repository and the
// category are used without a null check.
void registerGeneratorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Generators");

  // Its first setting stands where every line has the rate.
  if (KVFModuleTypeFill* type = category->addModuleType("constant")) {
    // No messages and no inputs are added, which matches the help: the value is fixed when the
    // module is built.
    type->setTexts("Constant", "Constant",
                   "{{\\b Constant} \\par The Constant module has 1 output, a constant value (DC) "
                   "whose value is \\par set during construction.  This module has no input and no "
                   "front panel \\par control.  To obtain a variable constant output, use the "
                   "Constant module \\par in combination with a {\\b Lin Gain} module. \\par} ");
    addOutputs(type, {"Output Signal"});
    // The count takes the first position, so addCommonSettings cannot be used here, as it would
    // put the rate there. Its default is 1 and its range 1 to 10.
    type->addIntSetting("Number of Const", 1, 1, 10, false);
    // Adds the buffer size alone, which keeps it in second place as in the other entries. The
    // output value then follows as the third setting.
    addBufferSizeSetting(type);
    // The range is symmetric around zero, so negative constants are allowed.
    type->addFloatSetting("Ouput Value", 1.0f, -100000.0f, 100000.0f, true);
    type->setCreator(create_constant);
  }

  // The module also takes parameter 7 (tempo sync on or off), which the
  // entry does not list.
  if (KVFModuleTypeFill* type = category->addModuleType("lfo")) {
    // Frequency and waveform are messages only. No setting describes them, so the entry gives
    // neither a default nor a range for them.
    addMessages(type, {{1, "Frequency", "Set the Lfo frequency"}, {2, "Wave Type", "Select the waveform"}});
    type->setTexts("Lfo", "Lfo",
                   "{{\\b Lfo} \\par The Lfo module is a low frequency oscillator whose frequency goes "
                   "from \\par 0.1 to 35 Hz.  Sine, sawtooth, square and random waves are selected on "
                   "the \\par front panel.  This module has no input. \\par} ");
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_lfo);
  }

  // Message 8 "Tempo" reaches nothing in the module, which takes 1 to 7 and 9.
  if (KVFModuleTypeFill* type = category->addModuleType("sync_lfo")) {
    // Numbers 1 to 9 each occur once but are grouped by subject, with the tempo first. Sorting the
    // list would change its order without changing any number.
    addMessages(type, {{2, "Tempo Coarse", "Set the tempo coarse value"},
                       {3, "Tempo Fine", "Set the tempo fine value"},
                       {8, "Tempo", "Set the tempo value"},
                       {1, "Clock Source", "Select the clock source"},
                       {5, "Wave Type", "Set the wave type"},
                       {7, "Pulse Width", "Set the pulse width"},
                       {4, "Rate", "Set Lfo rate in steps"},
                       {6, "Polarity", "Set polarity of signal"},
                       {9, "Reset", "Reset Signal"}});
    type->setTexts("Sync Lfo", "Sync Lfo",
                   "{{\\b Sync Lfo} \\par The Sync Lfo module is a low frequency oscillator whose "
                   "frequency goes \\par from 0.1 to 35 Hz.  Its first output is a clock for the modules "
                   "that have a \\par sync input (the sequencers and the {\\b Sync Delay}); the second is "
                   "a reset \\par signal that re-synchronises other modules; the last is a sawtooth, "
                   "random, \\par triangle, square or sine wave selected on the front panel. \\par} ");
    addInputs(type, {"Sync Input", "Reset Input"});
    // The help describes the outputs by position: the first is the clock, the second the reset,
    // the last the wave. Reordering this list would make that text wrong.
    addOutputs(type, {"Sync Output", "Reset Output", "Signal Output"});
    addCommonSettings(type);
    type->setCreator(create_sync_lfo);
  }

  // Its module has value messages of its own; the catalogue lists none.
  if (KVFModuleTypeFill* type = category->addModuleType("qd_vco")) {
    // The first two texts differ here, whereas most entries repeat the name. The first is the name
    // and the second the little help.
    type->setTexts("QD VCO", "Voltara VCO", "{{\\b Voltara VCO} \\par For Voltara. \\par} ");
    // The gate is the first input, which shifts the frequency modulation to inputs 2 and 3 and the
    // pulse width to 4. In the vco entry, which has no gate, they are 1, 2 and 3.
    addInputs(type, {"Gate Input", "Frequency Modulation Input #1", "Frequency Modulation Input #2",
                     "Pulse Width Modulation Input"});
    addOutputs(type, {"Output Signal #1", "Output Signal #2"});
    addCommonSettings(type);
    type->setCreator(create_qd_vco);
  }

  // A class-based module with named parameter objects: no messages listed.
  if (KVFModuleTypeFill* type = category->addModuleType("zv_stereo_lfo")) {
    // No inputs are added: the entry has only the left and the right output, in that order.
    type->setTexts("Norvane Stereo LFO", "Norvane Stero LFO",
                   "{{\\b Norvane Stereo LFO} \\par For Pellow. \\par} ");
    addOutputs(type, {"Left LFO Signal", "Right LFO Signal"});
    addCommonSettings(type);
    // The creator is an instance of a template for the module class, where the other entries name
    // a function of their own. Another class-based module would be hooked up by naming its class
    // here.
    type->setCreator(createModule<ZvStereoLfoModule>);
  }

  // Adds plectre, noise_mallet, mallet and noise_damper, in that order.
  registerExciters(category);

  if (KVFModuleTypeFill* type = category->addModuleType("vco")) {
    // Messages 5, 6 and 8 set how strongly inputs 1, 2 and 3 act. Message 7 is the pulse width
    // itself, so it has no input of its own and sits between the modulation entries.
    addMessages(type, {{1, "Coarse", "Set the coarse frequency offset"},
                       {2, "Fine", "Set the fine frequency offset"},
                       {3, "Range", "Set the frequency range"},
                       {4, "Wave Type", "Set the vco waveform"},
                       {5, "Mod #1", "Set the amount of modulation #1"},
                       {6, "Mod #2", "Set the amount of modulation #2"},
                       {7, "Pulse Width", "Set the pulse width"},
                       {8, "Pulse Width Modulation", "Set the pulse width modulation"}});
    type->setTexts("Vco", "Vco",
                   "{{\\b Vco} \\par This module is a voltage controlled oscillator with {\\i sine}, \\par "
                   "{\\i sawtooth}, {\\i square} and {\\i noise} waves.  The sum of the first two \\par "
                   "inputs sets the pitch; the third modulates the pulse width of the \\par "
                   "square wave.  The wave and the frequency are set on the front panel. \\par} ");
    // The first two inputs are summed for the pitch, so a keyboard pitch and a vibrato can be
    // patched side by side; the third acts on the pulse width of the square wave.
    addInputs(type, {"Frequency Modulation Input #1", "Frequency Modulation Input #2",
                     "Pulse Width Modulation Input"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_vco);
  }

  registerToneWheel(category);

  // Its coarse and fine texts end with a blank.
  if (KVFModuleTypeFill* type = category->addModuleType("vcs")) {
    // Numbers 1, 2, 3 and 5 follow the vco entry. Number 4, the wave type there, is left out, as
    // this oscillator produces only a sine, and 6 is the depth of the FM input instead of a second
    // pitch modulation.
    addMessages(type, {{1, "Coarse", "Set the coarse frequency "},
                       {2, "Fine", "Set the fine frequency "},
                       {3, "Range", "Set the harmonic range"},
                       {5, "Mod", "Set the amount of frequency modulation"},
                       {6, "FM Mod", "Set the amount of FM modulation"}});
    type->setTexts("Vcs", "Vcs",
                   "{{\\b Vcs} \\par This module is a voltage controlled sine oscillator like the \\par "
                   "{\\b Vco}.  The first input sets the pitch, the second performs \\par "
                   "frequency modulation. \\par} ");
    // Input 1 sets the pitch and goes with message 5; input 2 performs the frequency modulation
    // and goes with message 6.
    addInputs(type, {"Frequency Modulation Input", "FM Input"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_vcs);
  }

  // The lip-reed horn. Its message list repeats three names ("Tube Conicity",
  // "reed viscosity", "reed mode") and names a message 58 that reaches no
  // parameter, as the model's editors have always shown it.
  if (KVFModuleTypeFill* type = category->addModuleType("brass")) {
    // Only the number tells the entries with a repeated name apart: 3 and 5 are both "Tube
    // Conicity", 22 and 23 both "reed viscosity", 29 and 32 both "reed mode". A lookup by name
    // would be ambiguous. The numbers are neither sorted nor continuous, for instance 12, 14 and
    // 17 do not occur, so a new entry needs its number checked against the whole list.
    addMessages(type, {{1, "Reset", "Reset the instrument"},
                       {2, "Tune", "Tune the instrument"},
                       {31, "Interpolation", "Interpolation"},
                       {30, "Hole closing time", "Hole closing time"},
                       {37, "dump", "dump"},
                       {33, "Noise gain", "Noise gain"},
                       {34, "Noise color", "Noise color"},
                       {4, "Tube Radius", "Set the radius of the tube"},
                       {3, "Tube Conicity", "Set the conicity of the tube"},
                       {7, "Tube Loss gain", "Tube loss gain"},
                       {8, "Tube overblow note", "Tube overblow note"},
                       {9, "Burger coef", "Burger "},
                       {5, "Tube Conicity", "Set the conicity of the tube"},
                       {6, "radiation losses", "radiation at the end of the tube"},
                       {10, "radius radiation", "radius at the end of the tube"},
                       {11, "reed height", "reed height"},
                       {13, "reed frequency", "reed frequency"},
                       {19, "reed quality factor", "reed quality factor"},
                       {15, "reed width", "reed width"},
                       {16, "reed mass", "reed mass"},
                       {35, "z cor", "z cor"},
                       {38, "choc", "choc"},
                       {21, "gain", "gain"},
                       {18, "friction - double reed", "friction - double reed"},
                       {22, "reed viscosity", "reed viscosity"},
                       {23, "reed viscosity", "reed viscosity"},
                       {24, "reed flow", "reed flow"},
                       {26, "reed flow inertia", "reed flow inertia"},
                       {27, "reed dephasage", "reed dephasage"},
                       {29, "reed mode", "reed mode"},
                       {32, "reed mode", "zeta"},
                       {39, "embouchre length", "embouchure length"},
                       {40, "embouchre radius", "embouchure radius"},
                       {41, "embouchre conicity", "embouchure conicity"},
                       {42, "cup radius", "cup radius"},
                       {43, "losses emb", "losses emb"},
                       {44, "losses emb acu", "losses emb acu"},
                       {45, "losses emb gain", "losses emb gain"},
                       {46, "localized variables", "localized variables"},
                       {52, "dump impedance curve", "dump impedance curve"},
                       {53, "strong reed", "strong reed"},
                       {54, "print note corespondance table", "print note correspondance table"},
                       {58, "choose instrument type", "choose instrument type"},
                       {60, "print filter response", "print filter response"}});
    type->setTexts("Brass", "Brass",
                   "{{\\b Brass} \\par Ce modele de cuivre est issu de travaux de recherche \\par "
                   "en acoustique des instruments a vent. \\par} ");
    // The order is pitch, pressure, gate, while the flute and the organ take gate, pressure,
    // pitch. Only the pressure keeps its place, so a patch moved between these models has to swap
    // inputs 1 and 3. The four further inputs are extra controls that the other two do not have.
    addInputs(type, {"Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel", "breath",
                     "pitch_bend"});
    // The sound is the first output; the second carries a separate signal, so connections to the
    // first must not be moved when outputs are added.
    addOutputs(type, {"Output Signal", "Fundamemental Signal"});
    addCommonSettings(type);
    type->setCreator(create_brass);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("noise")) {
    // The smallest entry of the category: with no inputs, no messages and only the common
    // settings, there is nothing to adjust on the noise itself.
    type->setTexts("Noise", "Noise", "{{\\b Noise} \\par This module generates white noise.\\par} ");
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_noise);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("flute_resonator")) {
    // The numbers have gaps (1, 2, 4, 7) that must be kept. Numbers 2 and 4 mean the same as in
    // the organ entry, but the tone is 7 here and 11 there.
    addMessages(type, {{1, "Sharpness", "Changes the vortex strength at the labium"},
                       {2, "Noise", "Changes the turbulence noise source strength"},
                       {4, "Labium", "Changes the horizontal labium position"},
                       {7, "Tone", "Changes the tone"}});
    type->setTexts("Flute", "Flute",
                   "{{\\b Flute} \\par This module simulates a flute with the geometry of a recorder: the \\par "
                   "flow in the embouchure, the propagation of waves in the bore, and notes \\par "
                   "changed by opening and closing its keyholes.  Its range is C3 to C5. \\par "
                   "Inputs: the gate, the driving pressure (from an ADSR, a breath controller \\par "
                   "or a keyboard gate) and the pitch. ");
    // The pressure is a separate input, so the gate alone does not stand in for the breath; the
    // help suggests an envelope, a breath controller or a keyboard gate for it.
    addInputs(type, {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_flute_resonator);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("organ")) {
    // Shares the noise and labium texts with the flute but lists no sharpness, so the list starts
    // at 2.
    addMessages(type, {{2, "Noise", "Changes the turbulence noise source strength"},
                       {4, "Labium", "Changes the horizontal labium position"},
                       {11, "Tone", "Changes the tone"}});
    type->setTexts("Organ", "Organ",
                   "{{\\b Organ} \\par This module is a simple polyphonic street pipe organ: each note \\par "
                   "excites a pipe of its own length.  Inputs: the gate, the driving pressure \\par "
                   "and the pitch.  Driven by a monophonic keyboard it clicks at every note \\par "
                   "change. ");
    // Same meaning and order as the inputs of the flute, only written in lower case. Code that
    // compares port names with regard to case would see them as different.
    addInputs(type, {"gate signal", "input driving pressure", "input pitch signal"});
    addOutputs(type, {"output signal"});
    addCommonSettings(type);
    type->setCreator(create_organ);
  }

  // The two editions come last and are apart from the type "mallet" registered with the exciters:
  // they have ids of their own and other ports, so neither takes the place of that one.
  registerMallet(category, "zv_mallet", "Zv Mallet",
                 "{{\\b Zv Mallet} \\par C'est le mallet pour nos amis de Norvane\\par} ", create_zv_mallet);
  registerMallet(category, "kvf_mallet", "Kvf Mallet", "{{\\b Kvf Mallet} \\par C'est le mallet KVF. \\par} ",
                 create_kvf_mallet);
}
