// "Generators": oscillators, LFOs, noise sources, exciters, the tone wheel and
// the wind and organ models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modular/class_module_adapter.h"
#include "modules/classes/stereo_lfo.h"
#include "modules/generators/qd_vco.h"
#include "modules/generators/source_modules.h"
#include "modules/generators/vco.h"
#include "modules/generators/vcs.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"

using namespace catalogue;

namespace {

// The mallet exciter and its edition for a partner: same ports and settings.
void registerMallet(KVFCategoryFill* category, const char* id, const char* name, const char* help,
                    t_module_creator creator) {
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return;
  type->setTexts(name, name, help);
  addInputs(type, {"Input Trig Signal", "Input Strenght Modulation Signal",
                   "Input Stiffness Modulation Signal", "Input Noise Amount Modulation Signal"});
  addOutputs(type, {"Output Force Signal"});
  addCommonSettings(type);
  type->setCreator(creator);
}

}  // namespace

void registerGeneratorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Generators");

  // Its first setting stands where every line has the rate.
  if (KVFModuleTypeFill* type = category->addModuleType("constant")) {
    type->setTexts("Constant", "Constant",
                   "{{\\b Constant} \\par The Constant module has 1 output, a constant value (DC) "
                   "whose value is \\par set during construction.  This module has no input and no "
                   "front panel \\par control.  To obtain a variable constant output, use the "
                   "Constant module \\par in combination with a {\\b Lin Gain} module. \\par} ");
    addOutputs(type, {"Output Signal"});
    type->addIntSetting("Number of Const", 1, 1, 10, false);
    addBufferSizeSetting(type);
    type->addFloatSetting("Ouput Value", 1.0f, -100000.0f, 100000.0f, true);
    type->setCreator(create_constant);
  }

  // Its module has value messages of its own; the catalogue lists none.
  if (KVFModuleTypeFill* type = category->addModuleType("qd_vco")) {
    type->setTexts("QD VCO", "Voltara VCO", "{{\\b Voltara VCO} \\par For Voltara. \\par} ");
    addInputs(type, {"Gate Input", "Frequency Modulation Input #1", "Frequency Modulation Input #2",
                     "Pulse Width Modulation Input"});
    addOutputs(type, {"Output Signal #1", "Output Signal #2"});
    addCommonSettings(type);
    type->setCreator(create_qd_vco);
  }

  // A class-based module with named parameter objects: no messages listed.
  if (KVFModuleTypeFill* type = category->addModuleType("zv_stereo_lfo")) {
    type->setTexts("Norvane Stereo LFO", "Norvane Stero LFO",
                   "{{\\b Norvane Stereo LFO} \\par For Pellow. \\par} ");
    addOutputs(type, {"Left LFO Signal", "Right LFO Signal"});
    addCommonSettings(type);
    type->setCreator(createModule<ZvStereoLfoModule>);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("vco")) {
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
    addInputs(type, {"Frequency Modulation Input #1", "Frequency Modulation Input #2",
                     "Pulse Width Modulation Input"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_vco);
  }

  // Its coarse and fine texts end with a blank.
  if (KVFModuleTypeFill* type = category->addModuleType("vcs")) {
    addMessages(type, {{1, "Coarse", "Set the coarse frequency "},
                       {2, "Fine", "Set the fine frequency "},
                       {3, "Range", "Set the harmonic range"},
                       {5, "Mod", "Set the amount of frequency modulation"},
                       {6, "FM Mod", "Set the amount of FM modulation"}});
    type->setTexts("Vcs", "Vcs",
                   "{{\\b Vcs} \\par This module is a voltage controlled sine oscillator like the \\par "
                   "{\\b Vco}.  The first input sets the pitch, the second performs \\par "
                   "frequency modulation. \\par} ");
    addInputs(type, {"Frequency Modulation Input", "FM Input"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_vcs);
  }

  // The lip-reed horn. Its message list repeats three names ("Tube Conicity",
  // "reed viscosity", "reed mode") and names a message 58 that reaches no
  // parameter, as the model's editors have always shown it.
  if (KVFModuleTypeFill* type = category->addModuleType("brass")) {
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
    addInputs(type, {"Pitch Signal", "Driving Pressure Signal", "Gate", "Vibrato", "mod_wheel", "breath",
                     "pitch_bend"});
    addOutputs(type, {"Output Signal", "Fundamemental Signal"});
    addCommonSettings(type);
    type->setCreator(create_brass);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("noise")) {
    type->setTexts("Noise", "Noise", "{{\\b Noise} \\par This module generates white noise.\\par} ");
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_noise);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("flute_resonator")) {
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
    addInputs(type, {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_flute_resonator);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("organ")) {
    addMessages(type, {{2, "Noise", "Changes the turbulence noise source strength"},
                       {4, "Labium", "Changes the horizontal labium position"},
                       {11, "Tone", "Changes the tone"}});
    type->setTexts("Organ", "Organ",
                   "{{\\b Organ} \\par This module is a simple polyphonic street pipe organ: each note \\par "
                   "excites a pipe of its own length.  Inputs: the gate, the driving pressure \\par "
                   "and the pitch.  Driven by a monophonic keyboard it clicks at every note \\par "
                   "change. ");
    addInputs(type, {"gate signal", "input driving pressure", "input pitch signal"});
    addOutputs(type, {"output signal"});
    addCommonSettings(type);
    type->setCreator(create_organ);
  }

  registerMallet(category, "zv_mallet", "Zv Mallet",
                 "{{\\b Zv Mallet} \\par C'est le mallet pour nos amis de Norvane\\par} ", create_zv_mallet);
  registerMallet(category, "kvf_mallet", "Kvf Mallet", "{{\\b Kvf Mallet} \\par C'est le mallet KVF. \\par} ",
                 create_kvf_mallet);
}
