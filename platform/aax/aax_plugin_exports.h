// The exports of an AAX plug-in file. Include this in exactly one source
// file of the plug-in library; the plug-in defines GetEffectDescriptions.
#pragma once

#include "platform/aax/aax_plugin.h"

// Describes the plug-in file's effects to the host's collection.
AaxResult GetEffectDescriptions(AaxCollection* collection);

namespace {

AaxResult aax_describe_effects(AaxCollection* collection) {
  if (!collection) return kAaxErrorNullObject;
  return GetEffectDescriptions(collection);
}

const AaxPluginEntry kAaxPluginEntry = {1, &aax_describe_effects};

}  // namespace

// The one entry a host resolves (kAaxPluginEntryName).
extern "C" __attribute__((visibility("default"))) const AaxPluginEntry* kvf_aax_plugin_entry() {
  return &kAaxPluginEntry;
}
