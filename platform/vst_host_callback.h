// The few pieces of the plug-in interface that the parameter controllers need
// before the plug-in layer exists: the host callback's function type, the host
// request codes the engine sends, and what a controller needs of the plug-in
// object. The plug-in layer defines AEffect and implements KvfPluginEffect.
#pragma once

#include <cstdint>

// The plug-in's record as the host sees it (defined by the plug-in layer).
struct AEffect;

// The host callback: (effect, opcode, index, value, pointer, option) -> answer.
typedef intptr_t (*audioMasterCallback)(AEffect* effect, int32_t opcode, int32_t index,
                                        intptr_t value, void* ptr, float opt);

// Host request codes used by the engine.
enum {
  audioMasterAutomate = 0,               // index: parameter, opt: normalised value
  audioMasterVersion = 1,                // answers the host's interface version
  audioMasterWantMidi = 6,               // the plug-in wants MIDI events
  audioMasterGetTime = 7,                // value: wanted time-info fields
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetProductString = 33,      // ptr: text buffer
  audioMasterUpdateDisplay = 42,         // the host refreshes its view of the plug-in
  audioMasterBeginEdit = 43,             // index: parameter; start of an edit gesture
  audioMasterEndEdit = 44                // index: parameter; end of an edit gesture
};

// What helpers of the plug-in object need of it: its AEffect and the begin /
// end of a parameter edit gesture (which it forwards to the host).
class KvfPluginEffect {
 public:
  virtual ~KvfPluginEffect() = default;
  virtual AEffect* getAeffect() = 0;
  virtual bool beginEdit(int32_t index) = 0;
  virtual bool endEdit(int32_t index) = 0;
};
