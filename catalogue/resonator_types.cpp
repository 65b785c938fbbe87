// "Resonators": waveguide tubes, the spring reverb, modal resonators, the fork
// and the two-output resonator models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/effects/spring_reverb.h"
#include "modules/modal/kvf_resonator_module.h"
#include "modules/modal/zv_resonator.h"
#include "modules/wave_guide/tube.h"

using namespace catalogue;

void registerResonatorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Resonators");

  if (KVFModuleTypeFill* type = category->addModuleType("tube")) {
    addMessages(type, {{1, "decay", "changes the damping coefficient in tubes"}});
    type->setTexts("Tube", "Tube",
                   "{{\\b Tube} \\par This module simulates the propagation of sound in a cylindrical tube of a \\par "
                   "given {\\i length} and {\\i radius}.  The tube colours its input around its resonance \\par "
                   "frequencies; a very long tube gives an echo.  The source sits at one end of the \\par "
                   "tube, and the output is what a microphone at the other end hears. \\par "
                   "The length and the termination set the resonances: a closed termination \\par "
                   "(value 0) puts the fundamental an octave below an open one (value 1); an \\par "
                   "open end gives even and odd harmonics, a closed end only odd harmonics. ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Radius (m)", 0.01f, 0.0001f, 1.0f, true);
    type->addFloatSetting("Length (m)", 1.0f, 0.01f, 1000.0f, true);
    type->addIntSetting("Ending Type", 1, 0, 1, true);
    type->setCreator(create_tube);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("tube4")) {
    addMessages(type, {{1, "decay", "changes the damping coefficient in tubes"}});
    type->setTexts("Tube4", "Tube4",
                   "{{\\b Tube4} \\par This module is a resonator made of four tubes in series, each with its \\par "
                   "own {\\i length} and {\\i radius}.  At every change of radius part of the sound is \\par "
                   "reflected, so the tubes scatter energy into different standing-wave \\par "
                   "patterns.  The source sits at the start of the first tube and the microphone \\par "
                   "at the end of the fourth, whose termination is closed (0) or open (1). ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    const float lengths[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float minima[4] = {0.1f, 0.01f, 0.01f, 0.01f};
    addTubeSettings(type, 4, lengths, minima);
    type->addIntSetting("Ending Type", 1, 0, 1, true);
    type->setCreator(create_tube4);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("spring_reverb")) {
    addMessages(type, {{1, "decay", "changes the damping coefficient in tubes"}});
    type->setTexts("Spring Reverb", "Spring Reverb",
                   "{{\\b Spring Reverb}  \\par This module simulates propagation of torsional waves in a tube.  ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_spring_reverb);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("zv_resonator")) {
    type->setTexts("Zv Resonator", "Zv Resonator",
                   "{{\\b Zv Resonator} \\par C'est le resonateur pour nos amis de Norvane\\par} ");
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                     "Input Exci_x Modulation Signal", "Input Exci_y Modulation Signal", "Input Gate Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->addIntSetting("Invert Listening Points", 0, 0, 1, false);
    type->setCreator(create_zv_resonator);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("zv_reso_col")) {
    type->setTexts("Zv Reso Col", "Zv Reso Col", "{{\\b Zv Reso Col} \\par C'est le resonateur pour tolhart\\par} ");
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                     "Input Exci_x Modulation Signal", "Input Inharmonicity Modulation Signal", "Input Gate Signal",
                     "Input Radius Modulation Signal", "Input Opening Modulation Signal",
                     "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->addIntSetting("Invert Listening Points", 0, 0, 1, false);
    type->setCreator(create_zv_reso_col);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_resonator")) {
    type->setTexts("Kvf Resonator", "Kvf Resonator",
                   "{{\\b Kvf Resonator} \\par C'est le resonateur pour le KVF MALLET\\par} ");
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch A Signal",
                     "Input Pitch A Modulation Signal", "Input Velocity A Signal", "Input Pitch B Signal",
                     "Input Pitch B Modulation Signal", "Input Velocity B Signal",
                     "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_resonator);
  }
}
