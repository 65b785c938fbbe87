// The loaders' test engine: a plug-in library exporting VSTPluginMain whose
// instances record every call they receive and answer what the test sets.
// Tests reach its control record through kvf_fake_engine_control (the same
// library, loaded by the test under the same path, is the same object).
#pragma once

#include <cstdint>

#include "platform/vst2/aeffect.h"

// One call received: VSTPluginMain (opcode kFakeEngineMain) or a dispatcher
// call of instance `instance` (numbered from 1 in creation order).
struct FakeEngineCall {
  int32_t instance;
  int32_t opcode;
  int32_t index;
  intptr_t value;
  void* ptr;
  float opt;
};
constexpr int32_t kFakeEngineMain = -1;
constexpr int kFakeEngineMaxCalls = 4096;
constexpr int kFakeEngineMaxParams = 64;
constexpr int kFakeEngineMaxEvents = 64;
constexpr int kFakeEngineMaxBigState = 140000;

struct FakeEngineControl {
  // What new instances are and answer (set by the test).
  int refuse;              // VSTPluginMain answers null
  int32_t flags;           // effect flags
  int32_t numParams;       // at most kFakeEngineMaxParams
  int32_t uniqueId;
  int hasRect;             // effEditGetRect gives `rect`
  ERect rect;
  char vendor[64];
  char product[64];
  int receivesMidi;        // effCanDo "receiveVstMidiEvent" answers 1
  char shortName[20];      // answered to vendor-specific 0x6000 when not empty
  int answersLongNames;    // vendor-specific 0x6010 answers "Long name <i>"
  char state[256];         // the state effGetChunk gives (its text, without terminator)
  int32_t bigStateSize;    // when above 0: effGetChunk gives that many bytes 'b' instead

  // What happened.
  int32_t callCount;
  FakeEngineCall calls[kFakeEngineMaxCalls];
  audioMasterCallback host;        // the host callback of the last VSTPluginMain
  intptr_t versionAnswer;          // audioMasterVersion asked during VSTPluginMain
  intptr_t productAnswer;          // audioMasterGetProductString during VSTPluginMain
  char productText[80];
  intptr_t timeDuringMain;         // audioMasterGetTime during VSTPluginMain
  intptr_t timeAtOpen;             // audioMasterGetTime during effOpen
  int32_t instancesCreated;
  int32_t instancesLive;
  AEffect* lastEffect;
  // Rendering: the last processReplacing and the events before it.
  int32_t processCalls;
  int32_t lastFrames;
  int lastInputsNull;
  VstTimeInfo lastTime;            // copied from audioMasterGetTime in processReplacing
  int lastTimeValid;
  int32_t eventBlocks;             // effProcessEvents calls
  int32_t lastEventCount;
  VstMidiEvent lastEvents[kFakeEngineMaxEvents];
  // setParameter calls and the last one.
  int32_t setParameterCalls;
  int32_t lastSetIndex;
  float lastSetValue;
  // The last effSetChunk.
  int32_t setChunkSize;
  char setChunkData[256];
};

typedef FakeEngineControl* (*FakeEngineControlProc)();
constexpr const char* kFakeEngineControlName = "kvf_fake_engine_control";
// Restores the answers of a fresh engine and clears the record.
typedef void (*FakeEngineResetProc)();
constexpr const char* kFakeEngineResetName = "kvf_fake_engine_reset";

// What the engine writes to its outputs: channel c gets kFakeEngineLevel * (c + 1).
constexpr float kFakeEngineLevel = 0.25f;
