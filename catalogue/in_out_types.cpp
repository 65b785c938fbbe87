// "In/Out": no types of its own; six sub-categories (MIDI, Inputs, Outputs,
// Sync, Inlets, Outlets) hold the key and controller sources, host audio in
// and out, transport signals and the subpatch inlets and outlets.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/midi/audio_io_modules.h"
#include "modules/midi/transport.h"

using namespace catalogue;

namespace {

// Inlets ("inlet_1" .. "inlet_12", N outputs each) or outlets ("outlet_1" ..
// "outlet_12", N inputs each): the ports of a subpatch. No creator.
void registerSubpatchPorts(KVFCategoryFill* category, bool inlets) {
  for (int k = 0; k < 12; ++k) {
    const int n = k + 1;
    char id[32];
    char name[32];
    std::snprintf(id, sizeof id, inlets ? "inlet_%d" : "outlet_%d", n);
    std::snprintf(name, sizeof name, inlets ? "Inlet %s%d" : "Outlet %s%d", k < 9 ? " " : "", n);
    KVFModuleTypeFill* type = category->addModuleType(id);
    if (type == nullptr)
      continue;
    if (inlets)
      type->setFlag2();
    else
      type->setFlag1();
    const char* plural = k == 0 ? "" : "s";
    char help[640];
    if (inlets)
      std::snprintf(help, sizeof help,
                    "{{\\b Inlet%d} \\par This module creates %d input%s for a subpatch.  After "
                    "selecting the \\par module, connect the output%s of the {\\b Inlet%d} module "
                    "to the inputs in \\par your subpatch which you want to connect to another "
                    "patch.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, "
                    "but at least one \\par input or output.  A patch with an {\\b Inlet} module "
                    "will automatically \\par be considered as a subpatch. \\par} ",
                    n, n, plural, plural, n);
    else
      std::snprintf(help, sizeof help,
                    "{{\\b Outlet%d} \\par This module creates %d output%s for a subpatch.  After "
                    "selecting the \\par module, connect the outputs in your subpactch which you "
                    "want to connect \\par to another patch, to the input%s of the {\\b Outlet%d} "
                    "module.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, "
                    "but at least one \\par input or output.  A patch with an {\\b Outlet} module "
                    "will automatically \\par be considered as a subpatch. \\par} ",
                    n, n, plural, plural, n);
    type->setTexts(name, id, help);
    if (inlets)
      addNumberedOutputs(type, "inlet #%d", n);
    else
      addNumberedInputs(type, "outlet #%d", n);
  }
}

}  // namespace

void registerInOutTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* inOut = repository->getOrAddCategory("In/Out");

  KVFCategoryFill* midi = inOut->getOrAddSubCategory("MIDI");
  (void)midi;

  KVFCategoryFill* inputs = inOut->getOrAddSubCategory("Inputs");
  if (KVFModuleTypeFill* type = inputs->addModuleType("audio_in")) {
    type->setTexts("Audio In", "Audio In",
                   "{{\\b Audio In} \\par This module gets a monophonic input signal from a host "
                   "application \\par such as a sequencer and sends it to its output. \\par} ");
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setFlag7();
    type->setCreator(create_audio_in);
  }
  if (KVFModuleTypeFill* type = inputs->addModuleType("stereo_audio_in")) {
    type->setTexts("Stereo Audio In", "Stereo Audio In",
                   "{{\\b Stereo Audio In} \\par This module gets a stereophonic input signal from a "
                   "host application \\par such as a sequencer and sends it to its outputs. \\par} ");
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setFlag7();
    type->setCreator(create_stereo_audio_in);
  }

  KVFCategoryFill* outputs = inOut->getOrAddSubCategory("Outputs");
  if (KVFModuleTypeFill* type = outputs->addModuleType("level")) {
    type->setTexts("Level", "Level",
                   "{{\\b Level} \\par This module is a VU meter: it shows the RMS value of its \\par "
                   "input signal, {\\i 1 Volt} being the full scale.  This module has no \\par "
                   "output. \\par} ");
    addInputs(type, {"Input Signal"});
    addCommonSettings(type);
    type->setCreator(create_level);
  }
  if (KVFModuleTypeFill* type = outputs->addModuleType("audio_out")) {
    addMessages(type, {{1, "On", "Switch the audio_out"}});
    type->setTexts("Audio Out", "Audio Out",
                   "{{\\b Audio Out} \\par This module sends its input signal to the sound card of "
                   "\\par the host.  On the way, a saturation curve is applied: samples \\par "
                   "between {\\i -0.7 V} and {\\i +0.7 V} pass unchanged, higher voltages are "
                   "\\par reduced into the range {\\i -1 V} to {\\i +1 V}. \\par} ");
    addInputs(type, {"Input Signal"});
    addCommonSettings(type);
    type->setFlag6();
    type->setCreator(create_audio_out);
  }
  if (KVFModuleTypeFill* type = outputs->addModuleType("stereo_audio_out")) {
    addMessages(type, {{1, "On", "Switch the stereo_audio_out"}});
    type->setTexts("Stereo Audio Out", "Stereo Audio Out",
                   "{{\\b Stereo Audio Out} \\par This module sends its two input signals to the "
                   "sound card \\par of the host.  On the way, a saturation curve is applied: "
                   "samples \\par between {\\i -0.7 V} and {\\i +0.7 V} pass unchanged, higher "
                   "voltages are \\par reduced into the range {\\i -1 V} to {\\i +1 V}. \\par} ");
    addInputs(type, {"Input Left Signal", "Input Right Signal"});
    addCommonSettings(type);
    type->setFlag6();
    type->setCreator(create_stereo_audio_out);
  }

  KVFCategoryFill* sync = inOut->getOrAddSubCategory("Sync");
  if (KVFModuleTypeFill* type = sync->addModuleType("master_sync_input")) {
    type->setTexts("Master Sync Input", "Master Sync Input",
                   "{{\\b Master Sync Input} \\par This module outputs the clock, the start / stop "
                   "gate \\par and the reset signal of the player, as set in its {\\b Sync} "
                   "module: \\par set to {\\i ext}, the clock comes from the host sequencer or "
                   "from \\par an external MIDI source. \\par} ");
    addOutputs(type, {"Sync Signal", "Start / Stop Signal", "Reset Signal"});
    addCommonSettings(type);
    type->setCreator(create_master_sync_input);
  }
  if (KVFModuleTypeFill* type = sync->addModuleType("master_recorder_trig")) {
    type->setTexts("Master Recorder Trig", "Master Recorder Trig",
                   "{{\\b Master Recorder Trig} \\par The gate on the input of this module starts "
                   "and \\par stops the master recorder.  In the position {\\i Gate} the recorder "
                   "\\par runs while the gate is high, in the position {\\i Trig} each rising "
                   "\\par edge starts or stops it, in the position {\\i None} the module does "
                   "\\par nothing.  The signals of several such modules are combined with \\par "
                   "an OR. \\par} ");
    addInputs(type, {"Start / Stop Signal"});
    addCommonSettings(type);
    type->setCreator(create_master_recorder_trig);
  }

  registerSubpatchPorts(inOut->getOrAddSubCategory("Inlets"), true);
  registerSubpatchPorts(inOut->getOrAddSubCategory("Outlets"), false);
}
