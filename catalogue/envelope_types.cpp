// "Envelopes": envelope generators, gain stages, the envelope follower, the
// polar-to-rectangular converter and the portamento glide.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/gain_modules.h"

using namespace catalogue;

namespace {

// volume, slider and knob: one setting "Gain" (0..2, default 0), message 1.
void registerVolume(KVFCategoryFill* category, const char* id, const char* name,
                    const char* help, t_module_creator creator) {
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return;
  addMessages(type, {{1, "Volume", "Set the volume"}});
  type->setTexts(name, name, help);
  addInputs(type, {"Input Signal"});
  addOutputs(type, {"Output Signal"});
  addCommonSettings(type);
  type->addFloatSetting("Gain", 0.0f, 0.0f, 2.0f, true);
  type->setCreator(creator);
}

// gain .. gain4: count channels, messages 1, 3, 5, 7 (the even numbers, unity
// commands of the module, are not listed), one setting "Smooth".
void registerGain(KVFCategoryFill* category, int count, t_module_creator creator) {
  char id[8], name[8];
  if (count == 1) {
    std::snprintf(id, sizeof id, "gain");
    std::snprintf(name, sizeof name, "Gain");
  } else {
    std::snprintf(id, sizeof id, "gain%d", count);
    std::snprintf(name, sizeof name, "Gain%d", count);
  }
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return;
  if (count == 1) {
    addMessages(type, {{1, "Gain", "Set the gain"}});
  } else {
    // gain2's texts begin with a lower-case "set".
    const char* format = count == 2 ? "set the gain #%d" : "Set the gain #%d";
    for (int k = 1; k <= count; ++k) {
      char label[16], text[32];
      std::snprintf(label, sizeof label, "Gain #%d", k);
      std::snprintf(text, sizeof text, format, k);
      type->addMessage(2 * k - 1, label, text);
    }
  }
  char help[400];
  std::snprintf(help, sizeof help,
                "{{\\b %s} \\par The output of this module is the input multiplied by a gain "
                "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}.%s \\par} ",
                name, count == 1 ? "" : " Each channel has its own gain.");
  type->setTexts(name, name, help);
  if (count == 1) {
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
  } else {
    addNumberedInputs(type, "Input Signal #%d", count);
    addNumberedOutputs(type, "Output Signal #%d", count);
  }
  addCommonSettings(type);
  type->addIntSetting("Smooth", 0, 0, 1, true);
  type->setCreator(creator);
}

}  // namespace

void registerEnvelopeTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Envelopes");

  registerVolume(category, "volume", "Volume",
                 "{{\\b Volume} \\par The output of this module is the input multiplied by a gain "
                 "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}. It is the gain module with a "
                 "\\par slider instead of a knob on its front panel. \\par} ",
                 create_volume);
  registerVolume(category, "slider", "Slider",
                 "{{\\b Slider} \\par The output of this module is the input multiplied by a gain "
                 "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}. It is the equivalent of the "
                 "\\par {\\b Volume} (gain) module, still part of the Velmoor library for "
                 "\\par historical reasons. \\par} ",
                 create_volume);
  registerVolume(category, "knob", "Knob",
                 "{{\\b Knob} \\par The output of this module is the input multiplied by a gain "
                 "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}. It is the equivalent of the "
                 "\\par {\\b Volume} (gain) module, still part of the Velmoor library for "
                 "\\par historical reasons. \\par} ",
                 create_knob);

  if (KVFModuleTypeFill* type = category->addModuleType("lin_gain")) {
    addMessages(type, {{1, "Gain", "Set the gain"}});
    type->setTexts("Lin Gain", "Lin Gain",
                   "{{\\b Lin Gain} \\par The output of this module is the input multiplied by a "
                   "\\par gain that varies linearly between the {\\i Min} and {\\i Max} values "
                   "\\par set in the module's dialog. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Min", 0.0f, -100.0f, 100.0f, true);
    type->addFloatSetting("Max", 1.0f, -100.0f, 100.0f, true);
    type->setCreator(create_lin_gain);
  }

  registerGain(category, 1, create_gain);
  registerGain(category, 2, create_gain2);
  registerGain(category, 3, create_gain3);
  registerGain(category, 4, create_gain4);

  if (KVFModuleTypeFill* type = category->addModuleType("rms")) {
    type->setTexts("Rms", "Rms",
                   "{{\\b Rms} \\par This module computes the root mean square of its input: "
                   "\\par an envelope follower whose integration time is set at \\par "
                   "construction by its {\\i Cutoff Frequency}. \\par This module has no front "
                   "panel control. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->addFloatSetting("Cutoff Frequency (Hz)", 10.0f, 0.2f, 100.0f, true);
    type->setCreator(create_rms);
  }

  // Listed for patches that name it; it has no creator.
  if (KVFModuleTypeFill* type = category->addModuleType("pr")) {
    type->setTexts("Pr", "Polar to rectangular",
                   "{{\\b Pr} \\par This module computes the cosine and the sine of the angle \\par "
                   "given on its input, mostly for spatialisation.  An input of {\\i 0 Volt} \\par "
                   "gives the angle 0 and an input of {\\i 1 Volt} a full turn. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Cos of Input Signal", "Sin of Input Signal"});
    addCommonSettings(type);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("vca")) {
    type->setTexts("Vca", "Vca",
                   "{{\\b Vca} \\par The output of this module is the product of its two "
                   "inputs. \\par This module has no front panel control. \\par} ");
    addInputs(type, {"Input Signal #1", "Input Signal #2"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_vca);
  }
}
