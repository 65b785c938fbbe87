// What the parameter controllers need of the plug-in object: its AEffect and
// the edit gestures it forwards to the host. The plug-in object implements
// KvfPluginEffect.
#pragma once

#include <cstdint>

#include "platform/vst2/aeffect.h"

// What helpers of the plug-in object need of it: its AEffect and the begin /
// end of a parameter edit gesture (which it forwards to the host).
class KvfPluginEffect {
 public:
  virtual ~KvfPluginEffect() = default;
  virtual AEffect* getAeffect() = 0;
  virtual bool beginEdit(int32_t index) = 0;
  virtual bool endEdit(int32_t index) = 0;
};
