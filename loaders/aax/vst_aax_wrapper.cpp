#include "loaders/aax/vst_aax_wrapper.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "loaders/aax/aax_engine.h"
#include "plugin/sample_rates.h"

namespace {

const char kBypassId[] = "MasterBypassID";
const AaxTypeId kChunkId = aaxFourCharCode('V', 'S', 'T', ' ');
const AaxTypeId kManufacturerId = aaxFourCharCode('K', 'V', 'F', ' ');
const AaxTypeId kPluginId = aaxFourCharCode('K', 'V', 'F', 'N');
const char kChunkName[] = "VST data";
// Room a state may have grown by between the size query and the chunk.
const uint64_t kChunkSlack = 0x20000;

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
  // The value as the parameter holds it (a host value outside 0..1, or no
  // number, never reaches the engine).
  if (wrapper_) wrapper_->setEngineParameter(index_, static_cast<float>(GetNormalizedValue()));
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
    vstEventList(midiEvents)[i] = reinterpret_cast<VstEvent*>(&midiEventRecords_[i]);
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
  // A repeated initialisation builds the parameters anew.
  mParameterManager.RemoveAllParameters();
  parameters.clear();
  parameterIds.clear();
  parameterNames.clear();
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
  // A host rate the engine does not run at is refused and reported, and the
  // engine keeps the rate it has: a rate of 0 would stop the song position
  // and the engine's clocks. A host that answers no rate has nothing to
  // refuse.
  float rate = static_cast<float>(sampleRate);
  float hostRate = 0.0f;
  if (Controller() && Controller()->GetSampleRate(&hostRate) == kAaxSuccess) {
    if (engine_accepts_sample_rate(hostRate))
      rate = hostRate;
    else
      report_refused_sample_rate("VSTAAXWrapper", hostRate, rate);
  }
  sampleRate = rate;
  timeInfo.sampleRate = sampleRate;
  dispatch(effSetSampleRate, 0, 0, nullptr, rate);
  dispatch(effMainsChanged, 0, 1);
  engineResumed = true;
  return kAaxSuccess;
}

// ---------------------------------------------------------------- audio

void VSTAAXWrapper::RenderAudio(const AaxInstrumentRenderContext& context) {
  const int32_t frames = context.sampleCount > 0 ? context.sampleCount : 0;
  const bool bypass = bypassParameter && bypassParameter->GetValue();

  // The block's packets as events, at most as many as there are records.
  int32_t count = 0;
  if (midiEvents) {
    midiEvents->numEvents = 0;
    if (const AaxMidiStream* stream = context.localMidiInput) {
      const uint32_t packets = stream->packets ? stream->packetCount : 0;
      for (uint32_t i = 0; i < packets && count < kMaxMidiEvents; ++i) {
        const AaxMidiPacket& packet = stream->packets[i];
        VstMidiEvent& e = midiEventRecords_[count];
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = static_cast<int32_t>(packet.timestamp);
        e.flags = packet.isImmediate ? kVstMidiEventIsRealtime : 0;
        e.noteLength = 0;
        e.noteOffset = 0;
        // Three bytes whatever the packet's length.
        e.midiData[0] = static_cast<char>(packet.data[0]);
        e.midiData[1] = static_cast<char>(packet.data[1]);
        e.midiData[2] = static_cast<char>(packet.data[2]);
        e.midiData[3] = 0;
        e.detune = 0;
        e.noteOffVelocity = 64;
        e.reserved1 = 0;
        e.reserved2 = 0;
        ++count;
      }
      midiEvents->numEvents = count;
    }
  }

  // The transport: the song position is the instance's own, from 0.0 at
  // each start.
  bool playing = false;
  if (AaxTransport* transport = context.transport) {
    transport->IsTransportPlaying(&playing);
    double tempo = 0.0;
    if (transport->GetCurrentTempo(&tempo) == kAaxSuccess) timeInfo.tempo = tempo;
  }
  if (playing) {
    if (!(timeInfo.flags & kVstTransportPlaying)) timeInfo.ppqPos = 0.0;
    timeInfo.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
  } else {
    timeInfo.flags = kVstTempoValid;
    timeInfo.ppqPos = 0.0;
  }

  float* outputs[2] = {context.outputs ? context.outputs[0] : nullptr,
                       context.outputs ? context.outputs[1] : nullptr};
  if (bypass || !effect) {
    for (float* out : outputs)
      if (out)
        for (int32_t i = 0; i < frames; ++i) out[i] = 0.0f;
  } else if (outputs[0] && outputs[1]) {
    if (count > 0) dispatch(effProcessEvents, 0, 0, midiEvents);
    float* inputs[2] = {context.inputs ? context.inputs[0] : nullptr, context.inputs ? context.inputs[1] : nullptr};
    effect->processReplacing(effect, isSynth ? nullptr : inputs, outputs, frames);
  }
  timeInfo.ppqPos += static_cast<double>(frames) * timeInfo.tempo / (60.0 * sampleRate);
}

// ---------------------------------------------------------------- chunks

AaxResult VSTAAXWrapper::GetChunkIDFromIndex(int32_t index, AaxTypeId* id) const {
  if (index != 0) return kAaxErrorInvalidChunkIndex;
  if (!id) return kAaxErrorNullObject;
  *id = kChunkId;
  return kAaxSuccess;
}

AaxResult VSTAAXWrapper::GetChunkSize(AaxTypeId id, uint32_t* size) {
  if (id != kChunkId) return kAaxErrorInvalidChunkId;
  if (!effect || !size) return kAaxErrorNullObject;
  void* data = nullptr;
  // The engine prepares its state anew for this call.
  lastChunkSize = static_cast<int32_t>(dispatch(effGetChunk, 0, 0, &data));
  *size = static_cast<uint32_t>(2u * static_cast<uint32_t>(lastChunkSize) + kChunkSlack);
  return kAaxSuccess;
}

AaxResult VSTAAXWrapper::GetChunk(AaxTypeId id, AaxPlugInChunk* chunk) {
  if (id != kChunkId) return kAaxErrorInvalidChunkId;
  if (!effect || !chunk) return kAaxErrorNullObject;
  void* data = nullptr;
  const int32_t n = static_cast<int32_t>(dispatch(effGetChunk, 0, 0, &data));
  const uint32_t bytes = data ? static_cast<uint32_t>(n) : 0;
  // More than the room the last size query reported (the host's buffer).
  if (bytes > 2u * static_cast<uint64_t>(static_cast<uint32_t>(lastChunkSize)) + kChunkSlack)
    return kAaxErrorIncorrectChunkSize;
  chunk->size = static_cast<int32_t>(bytes);
  chunk->version = 1;
  chunk->manufacturerId = kManufacturerId;
  chunk->productId = static_cast<AaxTypeId>(effect->uniqueID);
  chunk->pluginId = kPluginId;
  chunk->chunkId = kChunkId;
  // The whole name field is written, so no stale host memory is saved.
  std::memset(chunk->name, 0, sizeof chunk->name);
  std::memcpy(chunk->name, kChunkName, sizeof kChunkName);
  if (bytes) std::memcpy(chunk->data, data, bytes);
  return kAaxSuccess;
}

AaxResult VSTAAXWrapper::SetChunk(AaxTypeId id, const AaxPlugInChunk* chunk) {
  if (id != kChunkId) return kAaxSuccess;  // other chunks are accepted and ignored
  if (!effect || !chunk) return kAaxErrorNullObject;
  // Only the size is read from the header; the engine checks its own bytes.
  dispatch(effSetChunk, 0, chunk->size, const_cast<char*>(chunk->data));
  return kAaxSuccess;
}
