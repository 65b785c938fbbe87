// The plug-in file's description: one effect, derived at run time from a
// throw-away engine plug-in that is opened only to ask for its names, flags
// and identifiers.
#include <cstring>
#include <string>

#include "loaders/aax/aax_engine.h"
#include "loaders/aax/vst_aax_wrapper.h"
#include "loaders/aax/vst_aax_wrapper_gui.h"
#include "platform/aax/aax_plugin_exports.h"

namespace {

// The maker's reverse-domain prefix of effect ids.
const char kEffectIdPrefix[] = "org.kvf.";
const AaxTypeId kManufacturerId = aaxFourCharCode('K', 'V', 'F', ' ');
const AaxTypeId kPluginId = aaxFourCharCode('K', 'V', 'F', 'N');
const size_t kShortNameLength = 16;

// The text after the prefix: two products keep the ids they were first
// published under.
std::string effect_id_name(const std::string& product) {
  if (product == "Velmoor 4 Effect") return "Quennet Effect AAX";
  if (product == "Velmoor 4 Synth") return "Quennet Synth AAX";
  return product + " AAX";
}

std::string engine_text(AEffect* effect, int32_t opcode) {
  char text[256];
  std::memset(text, 0, sizeof text);
  effect->dispatcher(effect, opcode, 0, 0, text, 0.0f);
  text[sizeof text - 1] = '\0';
  return text;
}

}  // namespace

AaxResult GetEffectDescriptions(AaxCollection* collection) {
  AaxEffectDescriptor* descriptor = collection->NewDescriptor();
  if (!descriptor) return kAaxErrorNullObject;
  AEffect* engine = aax_load_engine();
  if (!engine) return kAaxErrorNullObject;
  engine->dispatcher(engine, effOpen, 0, 0, nullptr, 0.0f);

  const bool synth = (engine->flags & effFlagsIsSynth) != 0;
  const bool editor = (engine->flags & effFlagsHasEditor) != 0;
  char canDo[] = "receiveVstMidiEvent";
  const bool wantsMidi = engine->dispatcher(engine, effCanDo, 0, 0, canDo, 0.0f) != 0;
  const std::string vendor = engine_text(engine, effGetVendorString);
  const std::string product = engine_text(engine, effGetProductString);
  const std::string effectId = kEffectIdPrefix + effect_id_name(product);

  AaxResult result = descriptor->AddName((product + " AAX").c_str());
  result |= descriptor->AddCategory(synth ? kAaxCategorySoftwareGenerator : kAaxCategoryEffect);

  AaxInstrumentSetup setup;
  setup.needsGlobalMIDI = false;
  if (wantsMidi) {
    setup.needsInputMIDI = true;
    setup.inputMIDINodeName = product + " MIDI In";
    setup.inputMIDIChannelMask = 1;
  }
  setup.needsTransport = true;
  setup.inputStemFormat = kAaxStemFormatStereo;
  setup.outputStemFormat = kAaxStemFormatStereo;
  setup.useHostGeneratedGUI = !editor;
  setup.canBypass = true;
  setup.manufacturerID = kManufacturerId;
  setup.productID = static_cast<AaxTypeId>(engine->uniqueID);
  setup.pluginID = kPluginId;
  result |= AAX_CInstrumentParameters::StaticDescribe(descriptor, setup);

  result |= descriptor->AddProcPtr(&VSTAAXWrapper::Create, kAaxProcPtrEffectParameters);
  if (editor) result |= descriptor->AddProcPtr(&VSTAAXWrapperGUI::Create, kAaxProcPtrEffectGUI);

  if (result == kAaxSuccess) result = collection->AddEffect(effectId.c_str(), descriptor);

  collection->SetManufacturerName(vendor.c_str());
  collection->AddPackageName(product.c_str());
  // The short name: the engine's own (vendor-specific opcode 0x6000), else
  // the product name; at most 16 characters.
  char shortName[20];
  std::memset(shortName, 0, sizeof shortName);
  std::string name = engine->dispatcher(engine, effVendorSpecific, 0x6000, 0, shortName, 0.0f) != 0
                         ? std::string(shortName, strnlen(shortName, sizeof shortName))
                         : product;
  if (name.size() > kShortNameLength) name.resize(kShortNameLength);
  collection->AddPackageName(name.c_str());
  // The description instance is not used again: close it, or every scan of
  // the plug-in would leave a whole engine running.
  engine->dispatcher(engine, effClose, 0, 0, nullptr, 0.0f);

  collection->SetPackageVersion(1);
  return result;
}
