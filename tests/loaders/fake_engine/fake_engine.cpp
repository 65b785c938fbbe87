// The loaders' test engine (see fake_engine.h).
#include "tests/loaders/fake_engine/fake_engine.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The answers of a fresh engine; the record is cleared and instances are
// numbered from 1 again (live instances are still counted).
void reset(FakeEngineControl* made) {
    const int32_t live = made->instancesLive;
    std::memset(made, 0, sizeof *made);
    made->instancesLive = live;
    made->flags = effFlagsIsSynth | effFlagsHasEditor | effFlagsCanReplacing;
    made->numParams = 3;
    made->uniqueId = vstFourCharCode('K', 'f', 'E', 'n');
    made->hasRect = 1;
    made->rect = ERect{0, 0, 300, 400};
    std::strcpy(made->vendor, "KVF Test Instruments");
    std::strcpy(made->product, "Fake Engine");
    made->receivesMidi = 1;
    std::strcpy(made->state, "fake engine state");
}

FakeEngineControl* control() {
  static FakeEngineControl* c = [] {
    FakeEngineControl* made = new FakeEngineControl;
    std::memset(made, 0, sizeof *made);
    reset(made);
    return made;
  }();
  return c;
}

struct Instance {
  AEffect effect;
  int32_t number;
  audioMasterCallback host;
  float params[kFakeEngineMaxParams];
  char state[256];
};

Instance* instance_of(AEffect* e) { return static_cast<Instance*>(e->object); }

void record(int32_t instance, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  FakeEngineControl* c = control();
  if (c->callCount < kFakeEngineMaxCalls) c->calls[c->callCount++] = {instance, opcode, index, value, ptr, opt};
}

intptr_t dispatcher(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  Instance* self = instance_of(e);
  FakeEngineControl* c = control();
  record(self->number, opcode, index, value, ptr, opt);
  switch (opcode) {
    case effOpen:
      c->timeAtOpen = self->host(e, audioMasterGetTime, 0, 0, nullptr, 0.0f);
      return 0;
    case effClose:
      --c->instancesLive;
      if (c->lastEffect == e) c->lastEffect = nullptr;
      delete self;
      return 1;
    case effGetParamName:
      std::snprintf(static_cast<char*>(ptr), 9, "Param %d", index);
      return 0;
    case effEditGetRect:
      if (!ptr) return 0;
      *static_cast<ERect**>(ptr) = c->hasRect ? &c->rect : nullptr;
      return c->hasRect;
    case effEditOpen:
    case effEditClose:
      return 1;
    case effGetChunk:
      if (c->bigStateSize > 0) {
        static char big[kFakeEngineMaxBigState];
        std::memset(big, 'b', sizeof big);
        *static_cast<void**>(ptr) = big;
        return c->bigStateSize < kFakeEngineMaxBigState ? c->bigStateSize : kFakeEngineMaxBigState;
      }
      *static_cast<void**>(ptr) = self->state;
      return static_cast<intptr_t>(std::strlen(self->state));
    case effSetChunk: {
      const int32_t n = static_cast<int32_t>(value);
      c->setChunkSize = n;
      if (n > 0 && n < static_cast<int32_t>(sizeof c->setChunkData)) std::memcpy(c->setChunkData, ptr, static_cast<size_t>(n));
      return 1;
    }
    case effProcessEvents: {
      const VstEvents* events = static_cast<const VstEvents*>(ptr);
      ++c->eventBlocks;
      c->lastEventCount = events->numEvents;
      for (int32_t i = 0; i < events->numEvents && i < kFakeEngineMaxEvents; ++i)
        c->lastEvents[i] = *reinterpret_cast<const VstMidiEvent*>(vstEventList(events)[i]);
      return 1;
    }
    case effGetVendorString:
      std::strcpy(static_cast<char*>(ptr), c->vendor);
      return 1;
    case effGetProductString:
      std::strcpy(static_cast<char*>(ptr), c->product);
      return 1;
    case effVendorSpecific:
      if (index == 0x6000 && c->shortName[0]) {
        std::memcpy(ptr, c->shortName, sizeof c->shortName);
        return 1;
      }
      if (index == 0x6010 && c->answersLongNames) {
        std::snprintf(static_cast<char*>(ptr), static_cast<size_t>(opt), "Long name %d", static_cast<int>(value));
        return 1;
      }
      return 0;
    case effCanDo:
      return c->receivesMidi && std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0;
    default:
      return 0;
  }
}

float get_parameter(AEffect* e, int32_t index) {
  return index >= 0 && index < kFakeEngineMaxParams ? instance_of(e)->params[index] : 0.0f;
}

void set_parameter(AEffect* e, int32_t index, float value) {
  FakeEngineControl* c = control();
  ++c->setParameterCalls;
  c->lastSetIndex = index;
  c->lastSetValue = value;
  if (index >= 0 && index < kFakeEngineMaxParams) instance_of(e)->params[index] = value;
}

void process_replacing(AEffect* e, float** inputs, float** outputs, int32_t frames) {
  FakeEngineControl* c = control();
  ++c->processCalls;
  c->lastFrames = frames;
  c->lastInputsNull = inputs == nullptr;
  const intptr_t time = instance_of(e)->host(e, audioMasterGetTime, 0, 0, nullptr, 0.0f);
  c->lastTimeValid = time != 0;
  if (time) c->lastTime = *reinterpret_cast<const VstTimeInfo*>(time);
  for (int ch = 0; ch < 2; ++ch)
    for (int32_t i = 0; i < frames; ++i) outputs[ch][i] = kFakeEngineLevel * static_cast<float>(ch + 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FakeEngineControl* kvf_fake_engine_control() {
  return control();
}

extern "C" __attribute__((visibility("default"))) void kvf_fake_engine_reset() { reset(control()); }

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host) {
  FakeEngineControl* c = control();
  record(0, kFakeEngineMain, 0, 0, nullptr, 0.0f);
  c->host = host;
  if (!host) return nullptr;
  c->versionAnswer = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
  std::memset(c->productText, 0, sizeof c->productText);
  c->productAnswer = host(nullptr, audioMasterGetProductString, 0, 0, c->productText, 0.0f);
  c->timeDuringMain = host(nullptr, audioMasterGetTime, 0, 0, nullptr, 0.0f);
  if (c->refuse || c->versionAnswer == 0) return nullptr;
  Instance* self = new Instance;
  std::memset(self, 0, sizeof *self);
  self->number = ++c->instancesCreated;
  ++c->instancesLive;
  self->host = host;
  for (int i = 0; i < kFakeEngineMaxParams; ++i) self->params[i] = 0.1f * static_cast<float>(i % 10);
  std::strcpy(self->state, c->state);
  AEffect& e = self->effect;
  e.magic = kEffectMagic;
  e.dispatcher = &dispatcher;
  e.getParameter = &get_parameter;
  e.setParameter = &set_parameter;
  e.processReplacing = &process_replacing;
  e.numParams = c->numParams;
  e.numInputs = 2;
  e.numOutputs = 2;
  e.flags = c->flags;
  e.uniqueID = c->uniqueId;
  e.object = self;
  c->lastEffect = &e;
  return &e;
}
