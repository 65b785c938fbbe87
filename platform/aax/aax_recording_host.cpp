/*
 * Implements a host that writes the calls it receives as lines of text, in order, and keeps the
 * description's arguments in typed fields as well. The collection owns the descriptors it hands
 * out and gives them a preset answer, so a refusal can be played through. The controller can apply
 * a request straight back to the effect, which nests the resulting update inside the request.
 */
#include "platform/aax/aax_recording_host.h"

#include <new>

#include "platform/locale_numbers.h"

namespace {

std::string number(double value) { return kvf_float_to_string(value, 9); }

}  // namespace

AaxResult AaxRecordingDescriptor::AddName(const char* name) {
  // Recorded before the null check, so a null name leaves a line but no entry in names. A refusing
  // answer does not stop the recording either.
  calls.push_back(std::string("AddName ") + (name ? name : ""));
  if (name) names.push_back(name);
  return addNameAnswer;
}

AaxResult AaxRecordingDescriptor::AddCategory(uint32_t category) {
  // Written in decimal: kAaxCategoryEffect, 0x2000, appears as 8192.
  calls.push_back("AddCategory " + std::to_string(category));
  categories.push_back(category);
  return addCategoryAnswer;
}

AaxResult AaxRecordingDescriptor::AddProcPtr(AaxCreateProc create, int32_t procId) {
  calls.push_back("AddProcPtr " + std::to_string(procId));
  // A repeated id replaces the earlier creator, while calls keeps both lines.
  procs[procId] = create;
  return addProcPtrAnswer;
}

AaxResult AaxRecordingDescriptor::DescribeInstrument(const AaxInstrumentSetup& s) {
  calls.push_back("DescribeInstrument");
  described = true;
  setup = s;
  return describeAnswer;
}

AaxEffectDescriptor* AaxRecordingCollection::NewDescriptor() {
  calls.push_back("NewDescriptor");
  if (refuseDescriptors) return nullptr;
  // The nothrow form turns a lack of memory into the null answer the interface allows.
  AaxRecordingDescriptor* d = new (std::nothrow) AaxRecordingDescriptor;
  if (!d) return nullptr;
  // Copied at creation, so a later change of descriptorAnswer affects only descriptors made after
  // it.
  d->addNameAnswer = d->addCategoryAnswer = d->addProcPtrAnswer = d->describeAnswer = descriptorAnswer;
  descriptors.emplace_back(d);
  return d;
}

AaxResult AaxRecordingCollection::AddEffect(const char* effectId, AaxEffectDescriptor* descriptor) {
  calls.push_back(std::string("AddEffect ") + (effectId ? effectId : ""));
  if (!effectId || !descriptor) return kAaxErrorNullObject;
  // Accepts only descriptors this collection made, so the plain pointers in effects refer to
  // objects it owns.
  for (const auto& d : descriptors)
    if (d.get() == descriptor) {
      effects[effectId] = d.get();
      return kAaxSuccess;
    }
  return kAaxErrorNullObject;
}

AaxResult AaxRecordingCollection::SetManufacturerName(const char* name) {
  calls.push_back(std::string("SetManufacturerName ") + (name ? name : ""));
  // A null name clears the stored one, whereas a null package name is left out of its list.
  manufacturerName = name ? name : "";
  return kAaxSuccess;
}

AaxResult AaxRecordingCollection::AddPackageName(const char* name) {
  calls.push_back(std::string("AddPackageName ") + (name ? name : ""));
  if (name) packageNames.push_back(name);
  return kAaxSuccess;
}

AaxResult AaxRecordingCollection::SetPackageVersion(uint32_t version) {
  calls.push_back("SetPackageVersion " + std::to_string(version));
  packageVersion = version;
  return kAaxSuccess;
}

AaxResult AaxRecordingController::GetSampleRate(float* rate) const {
  if (!rate) return kAaxErrorNullObject;
  *rate = sampleRate;
  return kAaxSuccess;
}

void AaxRecordingController::ParameterValueRequested(const char* id, double value) {
  // The id must not be null, as it is appended as text. SetParameterNormalizedValue ensures this
  // by refusing ids it cannot find.
  calls.push_back(std::string("request ") + id + " " + number(value));
  // Applied after recording, so the request line precedes its update line. A request of 1.5 is
  // recorded as such, but the base parameter then stores and reports 1.
  if (applyTo) applyTo->UpdateParameterNormalizedValue(id, value);
}

void AaxRecordingController::ParameterUpdated(const char* id, double value) {
  calls.push_back(std::string("update ") + id + " " + number(value));
}

void AaxRecordingController::ParameterTouched(const char* id) { calls.push_back(std::string("touch ") + id); }

void AaxRecordingController::ParameterReleased(const char* id) {
  calls.push_back(std::string("release ") + id);
}

AaxResult AaxFixedTransport::IsTransportPlaying(bool* isPlaying) const {
  if (!isPlaying) return kAaxErrorNullObject;
  *isPlaying = playing;
  return kAaxSuccess;
}

AaxResult AaxFixedTransport::GetCurrentTempo(double* bpm) const {
  if (!bpm) return kAaxErrorNullObject;
  *bpm = tempo;
  return kAaxSuccess;
}
