#include "loaders/aax/vst_aax_wrapper.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "loaders/aax/aax_engine.h"

namespace {

const char kBypassId[] = "MasterBypassID";

// The transport the engine sees before the first block: 120 beats per
// minute in 4/4 at 44.1 kHz, stopped, song position and tempo valid.
VstTimeInfo initial_time_info() {
  VstTimeInfo t;
  std::memset(&t, 0, sizeof t);
  t.sampleRate = 44100.0;
  t.tempo = 120.0;
  t.timeSigNumerator = 4;
  t.timeSigDenominator = 4;
  t.flags = kVstPpqPosValid | kVstTempoValid;
  return t;
}

}  // namespace

// ---------------------------------------------------------------- parameters

KVF_AAX_CParameter::KVF_AAX_CParameter(VSTAAXWrapper* wrapper, int32_t index, const char* id,
                                       const char* name, float defaultValue,
                                       const AaxTaperDelegate<float>& taper,
                                       const AaxDisplayDelegate<float>& display, bool automatable)
    : AAX_CParameter<float>(id, name, defaultValue, taper, display, automatable),
      wrapper_(wrapper),
      index_(index) {}

void KVF_AAX_CParameter::UpdateNormalizedValue(double value) {
  AAX_CParameter<float>::UpdateNormalizedValue(value);
  if (wrapper_) wrapper_->setEngineParameter(index_, static_cast<float>(value));
}

// ---------------------------------------------------------------- life cycle

VSTAAXWrapper::VSTAAXWrapper() : timeInfo(initial_time_info()) {
  effect = aax_load_engine();
  if (!effect) return;  // an instance without engine
  // The block with its pointers, and one record per slot, all made now so
  // that rendering never allocates.
  midiEvents = static_cast<VstEvents*>(std::calloc(1, vstEventsBlockSize(kMaxMidiEvents)));
  midiEventRecords_ = static_cast<VstMidiEvent*>(std::calloc(kMaxMidiEvents, sizeof(VstMidiEvent)));
  if (!midiEvents || !midiEventRecords_) {
    std::free(midiEvents);
    std::free(midiEventRecords_);
    midiEvents = nullptr;
    midiEventRecords_ = nullptr;
    // Without room for its events the engine cannot be hosted: close it.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    effect = nullptr;
    return;
  }
  for (int i = 0; i < kMaxMidiEvents; ++i)
    midiEvents->events[i] = reinterpret_cast<VstEvent*>(&midiEventRecords_[i]);
  isSynth = (effect->flags & effFlagsIsSynth) != 0;
  hasEditor = (effect->flags & effFlagsHasEditor) != 0;
  effect->resvd1 = reinterpret_cast<intptr_t>(this);
  dispatch(effOpen);
}

VSTAAXWrapper::~VSTAAXWrapper() {
  if (effect) {
    if (engineResumed) {
      dispatch(effMainsChanged, 0, 0);
      engineResumed = false;
    }
    // The engine deletes its plug-in and its effect record here.
    dispatch(effClose);
    effect = nullptr;
    std::free(midiEventRecords_);
    std::free(midiEvents);
    midiEventRecords_ = nullptr;
    midiEvents = nullptr;
  }
}

void* VSTAAXWrapper::Create() {
  try {
    return static_cast<AAX_CInstrumentParameters*>(new VSTAAXWrapper);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

intptr_t VSTAAXWrapper::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

float VSTAAXWrapper::engineParameter(int32_t index) const {
  return effect ? effect->getParameter(effect, index) : 0.0f;
}

void VSTAAXWrapper::setEngineParameter(int32_t index, float value) {
  if (effect) effect->setParameter(effect, index, value);
}

// ---------------------------------------------------------------- engine automation

void VSTAAXWrapper::engineAutomated(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) return;
  // The value the call carried is not used: the engine's current value is
  // what the host gets, and it comes back to the engine with the host's
  // update.
  SetParameterNormalizedValue(parameterIds[static_cast<size_t>(index)].c_str(), engineParameter(index));
}

void VSTAAXWrapper::engineBeginEdit(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) return;
  TouchParameter(parameterIds[static_cast<size_t>(index)].c_str());
}

void VSTAAXWrapper::engineEndEdit(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= parameters.size()) return;
  ReleaseParameter(parameterIds[static_cast<size_t>(index)].c_str());
}

// ---------------------------------------------------------------- initialisation

AaxResult VSTAAXWrapper::EffectInit() {
  bypassParameter = new AAX_CParameter<bool>(kBypassId, "Master Bypass", false, AAX_CBinaryTaperDelegate<bool>(),
                                             AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
  bypassParameter->SetNumberOfSteps(2);
  bypassParameter->SetType(kAaxParameterTypeDiscrete);
  mParameterManager.AddParameter(bypassParameter);
  if (!effect) return kAaxSuccess;  // only the bypass

  for (int32_t i = 0; i < effect->numParams; ++i) {
    parameterIds.push_back(std::to_string(i));
    // The engine's long name, else its plain parameter name.
    char name[2048];
    std::memset(name, 0, sizeof name);
    if (dispatch(effVendorSpecific, 0x6010, i, name, 2048.0f) == 0) dispatch(effGetParamName, i, 0, name);
    name[sizeof name - 1] = '\0';
    parameterNames.push_back(name);
    KVF_AAX_CParameter* p = new KVF_AAX_CParameter(
        this, i, parameterIds.back().c_str(), parameterNames.back().c_str(), engineParameter(i),
        AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f), AAX_CNumberDisplayDelegate<float, 2, 0>(), true);
    parameters.push_back(p);
    mParameterManager.AddParameter(p);
  }
  if (engineResumed) dispatch(effMainsChanged, 0, 0);
  // A host that gives no usable rate leaves the one the engine has: a rate
  // of 0 would stop the song position and the engine's clocks.
  float rate = static_cast<float>(sampleRate);
  float hostRate = 0.0f;
  if (Controller() && Controller()->GetSampleRate(&hostRate) == kAaxSuccess && hostRate > 0.0f)
    rate = hostRate;
  sampleRate = rate;
  timeInfo.sampleRate = sampleRate;
  dispatch(effSetSampleRate, 0, 0, nullptr, rate);
  dispatch(effMainsChanged, 0, 1);
  engineResumed = true;
  return kAaxSuccess;
}
