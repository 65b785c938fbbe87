// "Generators": oscillators, LFOs, noise sources, exciters, the tone wheel and
// the wind and organ models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/generators/source_modules.h"
#include "modules/instruments/exciters/kvf_mallet.h"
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
