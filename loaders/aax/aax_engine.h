// Finding, loading and hosting the engine: the AAX plug-in runs the engine
// library as a VST 2.4 plug-in of its own, through its exported
// VSTPluginMain and its effect record only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vst2/aeffect.h"

// Loads the engine library from the product's install folder,
// "<PROGRAMFILES(X86)>/Orrenhall/Zelphar 2/bin32/Zelphar 2 Shared.bin", and
// creates one engine plug-in with aax_host_callback. Null when the library
// cannot be loaded, has no VSTPluginMain, or that answers null. The library
// is never freed: each call adds one load reference.
AEffect* aax_load_engine();

// The host callback the engine plug-ins receive. The wrapper of an engine
// plug-in is its effect record's first host-reserved word.
intptr_t aax_host_callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                           float opt);

// The host product string the engine reads (audioMasterGetProductString).
constexpr const char* kAaxHostProductString = "KVF AAX2 Host";

// Text conversions for the engine path. Paths are UTF-8 on both sides here,
// so both are the identity.
std::string aax_to_narrow(const std::string& wide);
std::string aax_to_wide(const std::string& narrow);
