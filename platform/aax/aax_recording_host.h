// A host side of the AAX stand-in that records every call a plug-in makes:
// the collection and descriptors of a description, and a controller that
// records parameter requests, updates and gestures. Tests drive plug-in
// files with it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_plugin.h"

class AaxRecordingDescriptor : public AaxEffectDescriptor {
 public:
  AaxResult AddName(const char* name) override;
  AaxResult AddCategory(uint32_t category) override;
  AaxResult AddProcPtr(AaxCreateProc create, int32_t procId) override;
  AaxResult DescribeInstrument(const AaxInstrumentSetup& setup) override;

  std::vector<std::string> calls;  // "AddName Fake AAX", "AddCategory 2048", ...
  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  std::map<int32_t, AaxCreateProc> procs;
  bool described = false;
  AaxInstrumentSetup setup;
  // Answers of the calls (to show how a plug-in handles a refusal).
  AaxResult addNameAnswer = kAaxSuccess;
  AaxResult addCategoryAnswer = kAaxSuccess;
  AaxResult addProcPtrAnswer = kAaxSuccess;
  AaxResult describeAnswer = kAaxSuccess;
};

class AaxRecordingCollection : public AaxCollection {
 public:
  AaxEffectDescriptor* NewDescriptor() override;
  AaxResult AddEffect(const char* effectId, AaxEffectDescriptor* descriptor) override;
  AaxResult SetManufacturerName(const char* name) override;
  AaxResult AddPackageName(const char* name) override;
  AaxResult SetPackageVersion(uint32_t version) override;

  std::vector<std::string> calls;
  std::vector<std::unique_ptr<AaxRecordingDescriptor>> descriptors;
  std::map<std::string, AaxRecordingDescriptor*> effects;  // by effect id
  std::string manufacturerName;
  std::vector<std::string> packageNames;
  uint32_t packageVersion = 0;
  bool refuseDescriptors = false;  // NewDescriptor answers null
  // What every call of a new descriptor answers.
  AaxResult descriptorAnswer = kAaxSuccess;
};

// A transport that answers what it is set to.
class AaxFixedTransport : public AaxTransport {
 public:
  AaxResult IsTransportPlaying(bool* isPlaying) const override;
  AaxResult GetCurrentTempo(double* bpm) const override;

  bool playing = true;
  double tempo = 120.0;
};

class AaxRecordingController : public AaxController {
 public:
  AaxResult GetSampleRate(float* rate) const override;
  void ParameterValueRequested(const char* id, double value) override;
  void ParameterUpdated(const char* id, double value) override;
  void ParameterTouched(const char* id) override;
  void ParameterReleased(const char* id) override;

  float sampleRate = 48000.0f;
  // The effect the requests are applied to at once (as a host applies a
  // request it accepts); null leaves them recorded only.
  AAX_CInstrumentParameters* applyTo = nullptr;
  std::vector<std::string> calls;  // "request 3 0.5", "update 3 0.5", "touch 3", "release 3"
};
