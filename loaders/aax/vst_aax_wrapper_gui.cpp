/*
 * Turns the host's size, open and close calls into editor opcodes for the engine's dispatcher,
 * each looking the wrapper up anew and sending nothing without wrapper or effect.
 */
#include "loaders/aax/vst_aax_wrapper_gui.h"

#include <new>

#include "loaders/aax/vst_aax_wrapper.h"

void* VSTAAXWrapperGUI::Create() {
  // The base cast comes before void*, so casting back to AAX_CEffectGUI yields the right address.
  return static_cast<AAX_CEffectGUI*>(new (std::nothrow) VSTAAXWrapperGUI);
}

VSTAAXWrapper* VSTAAXWrapperGUI::wrapper() const {
  // Null for a missing or differently typed parameters object, so callers must check.
  return dynamic_cast<VSTAAXWrapper*>(GetEffectParameters());
}

AaxResult VSTAAXWrapperGUI::GetViewSize(AaxViewSize* size) const {
  VSTAAXWrapper* w = wrapper();
  if (!w || !w->effect || !size) return kAaxErrorNullObject;
  ERect* rect = nullptr;
  w->effect->dispatcher(w->effect, effEditGetRect, 0, 0, &rect, 0.0f);
  // Still null when the engine supplied no rectangle: no size to report.
  if (!rect) return kAaxErrorNullObject;
  size->vert = static_cast<float>(rect->bottom - rect->top);
  size->horz = static_cast<float>(rect->right - rect->left);
  return kAaxSuccess;
}

void VSTAAXWrapperGUI::CreateViewContents() {}

void VSTAAXWrapperGUI::CreateViewContainer() {
  VSTAAXWrapper* w = wrapper();
  if (!w || !w->effect) return;
  const int32_t type = GetViewContainerType();
  void* window = GetViewContainerPtr();
  // Only containers that carry a native window; the engine's editor opens
  // as a child of it.
  if ((type == kAaxViewContainerNativeView || type == kAaxViewContainerWindowHandle) && window)
    w->effect->dispatcher(w->effect, effEditOpen, 0, 0, window, 0.0f);
}

void VSTAAXWrapperGUI::DeleteViewContainer() {
  VSTAAXWrapper* w = wrapper();
  if (w && w->effect) w->effect->dispatcher(w->effect, effEditClose, 0, 0, nullptr, 0.0f);
}
