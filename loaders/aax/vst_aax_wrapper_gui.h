// The editor object of an AAX effect instance: it shows the engine's own
// editor in the host's view container. It has no state of its own; it
// reaches the engine through the wrapper it is linked to.
#pragma once

#include "platform/aax/aax_plugin.h"

class VSTAAXWrapper;

class VSTAAXWrapperGUI : public AAX_CEffectGUI {
 public:
  // The editor factory: a new editor object, null when memory runs out.
  static void* Create();

  AaxResult GetViewSize(AaxViewSize* size) const override;

 protected:
  void CreateViewContents() override;
  void CreateViewContainer() override;
  void DeleteViewContainer() override;

 private:
  VSTAAXWrapper* wrapper() const;
};
