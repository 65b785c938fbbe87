/*
 * Supplies the default behaviour of the parameter, effect and editor base classes, plus the number
 * formatting and rounding their delegates use. Calls on an effect find the parameter by id in its
 * manager, which also holds the controller pointer. A stored value travels from the parameter
 * through the manager to that controller, so nothing is reported while none is set. The editor
 * part keeps a copy of the view container and a flag that pairs each view creation with one
 * deletion.
 */
#include "platform/aax/aax_plugin.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

std::string aax_format_fixed(double value, int32_t decimals) {
  std::ostringstream out;
  // A new stream takes the global locale, which could bring a decimal comma or digit grouping.
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value;
  return out.str();
}

// Halves round away from zero. With 2 decimals 0.126 is scaled to 12.6, rounded to 13 and divided
// back to 0.13.
double aax_round_to(double value, int32_t decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// ---------------------------------------------------------------- parameters

void AaxParameterBase::UpdateNormalizedValue(double value) {
  // Within 0..1; a value that is no number counts as 0.
  normalized_ = !(value >= 0.0) ? 0.0 : value > 1.0 ? 1.0 : value;
  // Reports the clamped value, even if it equals the old one. A parameter not yet added to a
  // manager has none to report through.
  if (manager_ && manager_->Controller()) manager_->Controller()->ParameterUpdated(id_.c_str(), normalized_);
}

AaxResult AaxParameterManager::AddParameter(AaxParameterBase* parameter) {
  if (!parameter) return kAaxErrorNullObject;
  // Lookup answers the first match, so a second parameter with the same id could never be reached
  // by id. The caller must not use the pointer after this refusal.
  if (GetParameterByID(parameter->Identifier().c_str())) {
    delete parameter;
    return kAaxErrorUnknownParameter;
  }
  // The back pointer is what lets UpdateNormalizedValue reach the controller.
  parameter->manager_ = this;
  parameters_.emplace_back(parameter);
  return kAaxSuccess;
}

// Compares the text of the ids, not the pointers. The manager keeps ownership of the answer.
AaxParameterBase* AaxParameterManager::GetParameterByID(const char* id) const {
  if (!id) return nullptr;
  for (const auto& p : parameters_)
    if (p->Identifier() == id) return p.get();
  return nullptr;
}

AaxParameterBase* AaxParameterManager::GetParameter(int32_t index) const {
  if (index < 0 || index >= NumParameters()) return nullptr;
  return parameters_[static_cast<size_t>(index)].get();
}

// ---------------------------------------------------------------- effect parameters

namespace {
const char kMasterBypassId[] = "MasterBypassID";
}

AaxResult AAX_CInstrumentParameters::StaticDescribe(AaxEffectDescriptor* descriptor,
                                                    const AaxInstrumentSetup& setup) {
  if (!descriptor) return kAaxErrorNullObject;
  return descriptor->DescribeInstrument(setup);
}

AaxResult AAX_CInstrumentParameters::Initialize(AaxController* controller) {
  // Set before EffectInit, so an override can already use Controller(), for instance to read the
  // sample rate.
  mParameterManager.SetController(controller);
  return EffectInit();
}

AaxResult AAX_CInstrumentParameters::Uninitialize() {
  // The parameters and their values stay; only reports and requests to the host stop.
  mParameterManager.SetController(nullptr);
  return kAaxSuccess;
}

int32_t AAX_CInstrumentParameters::GetNumberOfParameters() const { return mParameterManager.NumParameters(); }

AaxResult AAX_CInstrumentParameters::GetParameterIDFromIndex(int32_t index, std::string* id) const {
  const AaxParameterBase* p = mParameterManager.GetParameter(index);
  // A null output gives the same answer as an unknown id.
  if (!p || !id) return kAaxErrorUnknownParameter;
  *id = p->Identifier();
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::GetParameterName(const char* id, std::string* name) const {
  const AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p || !name) return kAaxErrorUnknownParameter;
  *name = p->Name();
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::GetParameterNormalizedValue(const char* id, double* value) const {
  const AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p || !value) return kAaxErrorUnknownParameter;
  *value = p->GetNormalizedValue();
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::GetParameterValueString(const char* id, std::string* text) const {
  const AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p || !text) return kAaxErrorUnknownParameter;
  *text = p->GetValueString();
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::UpdateParameterNormalizedValue(const char* id, double value) {
  AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p) return kAaxErrorUnknownParameter;
  p->UpdateNormalizedValue(value);
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::GetMasterBypassParameter(std::string* id) const {
  // The effect has a master bypass exactly when a parameter was added under this id.
  if (!id || !mParameterManager.GetParameterByID(kMasterBypassId)) return kAaxErrorUnknownParameter;
  *id = kMasterBypassId;
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::GetNumberOfChunks(int32_t* count) const {
  if (!count) return kAaxErrorNullObject;
  *count = 1;
  return kAaxSuccess;
}

// This and the three chunk calls below refuse whatever index or id they get and leave their
// outputs untouched; a derived class with state to store overrides them.
AaxResult AAX_CInstrumentParameters::GetChunkIDFromIndex(int32_t, AaxTypeId*) const {
  return kAaxErrorInvalidChunkIndex;
}

AaxResult AAX_CInstrumentParameters::GetChunkSize(AaxTypeId, uint32_t*) { return kAaxErrorInvalidChunkId; }

AaxResult AAX_CInstrumentParameters::GetChunk(AaxTypeId, AaxPlugInChunk*) { return kAaxErrorInvalidChunkId; }

AaxResult AAX_CInstrumentParameters::SetChunk(AaxTypeId, const AaxPlugInChunk*) {
  return kAaxErrorInvalidChunkId;
}

void AAX_CInstrumentParameters::RenderAudio(const AaxInstrumentRenderContext& context) {
  // Writes silence. A negative count must not reach the cast to size_t, where it would become a
  // huge length.
  for (int c = 0; c < 2; ++c)
    if (context.outputs && context.outputs[c] && context.sampleCount > 0)
      std::memset(context.outputs[c], 0, sizeof(float) * static_cast<size_t>(context.sampleCount));
}

AaxResult AAX_CInstrumentParameters::SetParameterNormalizedValue(const char* id, double value) {
  AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p) return kAaxErrorUnknownParameter;
  // With a controller the value goes out unclamped and the parameter keeps its old value until the
  // host applies the request. Success therefore means that the id is known, not that the value has
  // changed.
  if (AaxController* host = Controller())
    host->ParameterValueRequested(id, value);
  else
    p->UpdateNormalizedValue(value);
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::TouchParameter(const char* id) {
  AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p) return kAaxErrorUnknownParameter;
  // The flag is set before the host is told, so a host that looks during the call sees it. It does
  // not count: one release ends several touches.
  p->SetTouched(true);
  if (AaxController* host = Controller()) host->ParameterTouched(id);
  return kAaxSuccess;
}

AaxResult AAX_CInstrumentParameters::ReleaseParameter(const char* id) {
  AaxParameterBase* p = mParameterManager.GetParameterByID(id);
  if (!p) return kAaxErrorUnknownParameter;
  p->SetTouched(false);
  if (AaxController* host = Controller()) host->ParameterReleased(id);
  return kAaxSuccess;
}

// ---------------------------------------------------------------- editor

AaxResult AAX_CEffectGUI::Initialize(AAX_CInstrumentParameters* effectParameters) {
  // Linked first, so that CreateViewContents can use GetEffectParameters.
  effectParameters_ = effectParameters;
  CreateViewContents();
  return kAaxSuccess;
}

AaxResult AAX_CEffectGUI::Uninitialize() {
  if (hasContainer_) {
    // Runs while the container and the effect link are still set, since an override may need both
    // to take its view down.
    DeleteViewContainer();
    hasContainer_ = false;
    container_ = {kAaxViewContainerNone, nullptr};
  }
  effectParameters_ = nullptr;
  return kAaxSuccess;
}

AaxResult AAX_CEffectGUI::SetViewContainer(const AaxViewContainer* container) {
  // The old view goes while the getters still describe its own container, before the new one is
  // stored.
  if (hasContainer_) {
    DeleteViewContainer();
    hasContainer_ = false;
    container_ = {kAaxViewContainerNone, nullptr};
  }
  if (container) {
    // The record is copied, so the caller's need not outlive the call. It must be in place before
    // CreateViewContainer, which reads it through the getters.
    container_ = *container;
    hasContainer_ = true;
    CreateViewContainer();
  }
  return kAaxSuccess;
}

AaxResult AAX_CEffectGUI::GetViewSize(AaxViewSize* size) const {
  if (!size) return kAaxErrorNullObject;
  // The base has no view of its own and answers 0 by 0.
  size->horz = 0.0f;
  size->vert = 0.0f;
  return kAaxSuccess;
}
