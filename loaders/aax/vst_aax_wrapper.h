// One AAX effect instance: it owns one engine plug-in, created through the
// engine's VSTPluginMain with aax_host_callback, and reaches it only through
// its effect record (dispatcher, getParameter, setParameter,
// processReplacing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/aax/aax_plugin.h"
#include "platform/vst2/aeffect.h"

class VSTAAXWrapper;

// An engine parameter as an AAX parameter: values the host applies go on to
// the engine.
class KVF_AAX_CParameter : public AAX_CParameter<float> {
 public:
  KVF_AAX_CParameter(VSTAAXWrapper* wrapper, int32_t index, const char* id, const char* name,
                     float defaultValue, const AaxTaperDelegate<float>& taper,
                     const AaxDisplayDelegate<float>& display, bool automatable);
  void UpdateNormalizedValue(double value) override;

 private:
  VSTAAXWrapper* wrapper_;
  int32_t index_;
};

class VSTAAXWrapper : public AAX_CInstrumentParameters {
 public:
  // Room of the MIDI event block handed to the engine each block.
  static constexpr int kMaxMidiEvents = 10000;

  VSTAAXWrapper();
  ~VSTAAXWrapper() override;

  // The effect-parameters factory: a new wrapper, null when memory runs out.
  static void* Create();

  // The one chunk 'VST ': the engine's state bytes behind the 56-byte header.
  AaxResult GetChunkIDFromIndex(int32_t index, AaxTypeId* id) const override;
  AaxResult GetChunkSize(AaxTypeId id, uint32_t* size) override;
  AaxResult GetChunk(AaxTypeId id, AaxPlugInChunk* chunk) override;
  AaxResult SetChunk(AaxTypeId id, const AaxPlugInChunk* chunk) override;
  // One block: MIDI packets to events, the transport record, the bypass and
  // the engine's processReplacing. Allocates nothing.
  void RenderAudio(const AaxInstrumentRenderContext& context) override;

  // The engine's value of parameter i (0 without engine), and setting it.
  float engineParameter(int32_t index) const;
  void setEngineParameter(int32_t index, float value);

  // What the engine reports through the host callback for parameter index.
  void engineAutomated(int32_t index);
  void engineBeginEdit(int32_t index);
  void engineEndEdit(int32_t index);

  AEffect* effect = nullptr;
  bool isSynth = false;
  bool hasEditor = false;
  bool engineResumed = false;
  VstEvents* midiEvents = nullptr;
  AAX_CParameter<bool>* bypassParameter = nullptr;
  std::vector<KVF_AAX_CParameter*> parameters;  // not owning: the parameter manager owns them
  std::vector<std::string> parameterIds;
  std::vector<std::string> parameterNames;
  VstTimeInfo timeInfo;
  double sampleRate = 44100.0;
  int32_t lastChunkSize = 0;

 protected:
  AaxResult EffectInit() override;

 private:
  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // The event records the slots of midiEvents point to.
  VstMidiEvent* midiEventRecords_ = nullptr;
};
