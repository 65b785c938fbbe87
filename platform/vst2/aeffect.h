// The binary interface between a VST 2.4 host and a plug-in: the effect
// record a plug-in hands out, the dispatcher and host-callback opcodes, the
// event, time, pin and parameter records they pass, and their flags.
//
// Every record here crosses a shared-library boundary, so field order, field
// widths and alignment are fixed: 32-bit integers are int32_t, values that
// hosts treat as pointer-sized are intptr_t, and records use the platform's
// natural alignment (checked at the end of this file for 64-bit Linux).
#pragma once

#include <cstddef>
#include <cstdint>

struct AEffect;

// Calling conventions of the five entry points of an effect record.
typedef intptr_t (*AEffectDispatcherProc)(AEffect* effect, int32_t opcode, int32_t index,
                                          intptr_t value, void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                   int32_t sampleFrames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         int32_t sampleFrames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, int32_t index, float parameter);
typedef float (*AEffectGetParameterProc)(AEffect* effect, int32_t index);

// The host's side: the plug-in calls it with the same arguments as the
// dispatcher (effect is null while the plug-in is being created).
typedef intptr_t (*audioMasterCallback)(AEffect* effect, int32_t opcode, int32_t index,
                                        intptr_t value, void* ptr, float opt);

// The entry point every plug-in library exports under the name "VSTPluginMain".
typedef AEffect* (*VstPluginMainProc)(audioMasterCallback host);

// Marks the entry point for export from a library built with hidden
// visibility: KVF_VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host).
#define KVF_VST_EXPORT extern "C" __attribute__((visibility("default")))

// Four-character codes as hosts read them: the first character in the high byte.
constexpr int32_t vstFourCharCode(char a, char b, char c, char d) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                              (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                              static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

// Value of AEffect::magic.
constexpr int32_t kEffectMagic = vstFourCharCode('V', 's', 't', 'P');

// The version of the interface this layer speaks (host and plug-in side).
constexpr int32_t kVstVersion = 2400;

// The effect record. A plug-in owns it; the host reads its fields and calls
// through its function pointers.
struct AEffect {
  int32_t magic;                              // kEffectMagic
  AEffectDispatcherProc dispatcher;           // every opcode of effOpcodes
  AEffectProcessProc process;                 // accumulating process (obsolete; hosts use processReplacing)
  AEffectSetParameterProc setParameter;       // normalised value 0..1
  AEffectGetParameterProc getParameter;       // normalised value 0..1
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;                          // audio inputs
  int32_t numOutputs;                         // audio outputs
  int32_t flags;                              // effFlags
  intptr_t resvd1;                            // reserved for the host
  intptr_t resvd2;                            // reserved for the host
  int32_t initialDelay;                       // latency in samples
  int32_t realQualities;                      // unused
  int32_t offQualities;                       // unused
  float ioRatio;                              // unused
  void* object;                               // the plug-in's own object
  void* user;                                 // free for the plug-in's user code
  int32_t uniqueID;                           // four-character plug-in id
  int32_t version;                            // plug-in version
  AEffectProcessProc processReplacing;        // replaces the outputs
  AEffectProcessDoubleProc processDoubleReplacing;  // same in double precision
  char future[56];                            // zero
};

// Flags of AEffect::flags.
enum effFlags : int32_t {
  effFlagsHasEditor = 1 << 0,
  effFlagsCanReplacing = 1 << 4,
  effFlagsProgramChunks = 1 << 5,
  effFlagsIsSynth = 1 << 8,
  effFlagsNoSoundInStop = 1 << 9,
  effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host to plug-in). index, value, ptr and opt are named
// where an opcode uses them.
enum effOpcodes : int32_t {
  effOpen = 0,                    // after creation
  effClose = 1,                   // deletes the plug-in; the record is gone afterwards
  effSetProgram = 2,              // value: program
  effGetProgram = 3,              // answers the program
  effSetProgramName = 4,          // ptr: text of at most kVstMaxProgNameLen
  effGetProgramName = 5,          // ptr: buffer of kVstMaxProgNameLen + 1
  effGetParamLabel = 6,           // index, ptr: buffer of kVstMaxParamStrLen + 1 (unit text)
  effGetParamDisplay = 7,         // index, ptr: buffer of kVstMaxParamStrLen + 1 (value text)
  effGetParamName = 8,            // index, ptr: buffer of kVstMaxParamStrLen + 1 (hosts give more)
  effSetSampleRate = 10,          // opt: sample rate
  effSetBlockSize = 11,           // value: largest block the host will pass
  effMainsChanged = 12,           // value: 0 suspend, 1 resume
  effEditGetRect = 13,            // ptr: ERect** to receive the editor's rectangle
  effEditOpen = 14,               // ptr: the host's native parent window
  effEditClose = 15,
  effEditIdle = 19,
  effGetChunk = 23,               // index: 0 bank, 1 program; ptr: void** to receive the data; answers its size
  effSetChunk = 24,               // index: 0 bank, 1 program; value: size; ptr: data
  effProcessEvents = 25,          // ptr: VstEvents*
  effCanBeAutomated = 26,         // index
  effString2Parameter = 27,       // index, ptr: text
  effGetProgramNameIndexed = 29,  // index: program, ptr: buffer of kVstMaxProgNameLen + 1
  effGetInputProperties = 33,     // index, ptr: VstPinProperties*
  effGetOutputProperties = 34,    // index, ptr: VstPinProperties*
  effGetPlugCategory = 35,        // answers a VstPlugCategory
  effSetBypass = 44,              // value: 1 bypass on
  effGetEffectName = 45,          // ptr: buffer of kVstMaxEffectNameLen + 1
  effGetVendorString = 47,        // ptr: buffer of kVstMaxVendorStrLen + 1
  effGetProductString = 48,       // ptr: buffer of kVstMaxProductStrLen + 1
  effGetVendorVersion = 49,
  effVendorSpecific = 50,         // index, value, ptr, opt: the plug-in's own meaning
  effCanDo = 51,                  // ptr: capability text; answers 1 yes, -1 no, 0 don't know
  effGetTailSize = 52,            // answers the tail in samples (0: default, 1: none)
  effGetParameterProperties = 56, // index, ptr: VstParameterProperties*
  effGetVstVersion = 58,          // answers kVstVersion
  effEditKeyDown = 59,            // index: character, value: virtual key, opt: modifiers
  effEditKeyUp = 60,              // same as effEditKeyDown
  effSetEditKnobMode = 61,        // value: knob mode
  effStartProcess = 71,           // processing is about to start
  effStopProcess = 72,            // processing has stopped
  effSetProcessPrecision = 77,    // value: VstProcessPrecision
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Host-callback opcodes (plug-in to host).
enum audioMasterOpcodes : int32_t {
  audioMasterAutomate = 0,                  // index: parameter, opt: normalised value
  audioMasterVersion = 1,                   // answers the host's interface version (2400)
  audioMasterCurrentId = 2,                 // answers the unique id of the plug-in being loaded
  audioMasterIdle = 3,
  audioMasterWantMidi = 6,                  // value: 1, the plug-in wants MIDI events
  audioMasterGetTime = 7,                   // value: VstTimeInfoFlags wanted; answers VstTimeInfo* (as intptr_t) or 0
  audioMasterProcessEvents = 8,             // ptr: VstEvents* sent to the host
  audioMasterIOChanged = 13,                // the plug-in changed its pins, delay or flags
  audioMasterSizeWindow = 15,               // index: width, value: height
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetInputLatency = 18,
  audioMasterGetOutputLatency = 19,
  audioMasterGetCurrentProcessLevel = 23,   // answers a VstProcessLevels value
  audioMasterGetAutomationState = 24,
  audioMasterGetVendorString = 32,          // ptr: buffer of kVstMaxVendorStrLen + 1
  audioMasterGetProductString = 33,         // ptr: buffer of kVstMaxProductStrLen + 1
  audioMasterGetVendorVersion = 34,
  audioMasterVendorSpecific = 35,
  audioMasterCanDo = 37,                    // ptr: capability text
  audioMasterGetLanguage = 38,
  audioMasterGetDirectory = 41,
  audioMasterUpdateDisplay = 42,            // the plug-in's texts changed
  audioMasterBeginEdit = 43,                // index: parameter; the user starts an edit gesture
  audioMasterEndEdit = 44,                  // index: parameter; the gesture ends
};

// Answers of audioMasterGetCurrentProcessLevel.
enum VstProcessLevels : int32_t {
  kVstProcessLevelUnknown = 0,
  kVstProcessLevelUser = 1,      // the calling thread is a user (GUI) thread
  kVstProcessLevelRealtime = 2,  // the audio thread
  kVstProcessLevelPrefetch = 3,  // a look-ahead thread
  kVstProcessLevelOffline = 4,   // an offline render
};

// Values of effSetProcessPrecision.
enum VstProcessPrecision : int32_t {
  kVstProcessPrecision32 = 0,
  kVstProcessPrecision64 = 1,
};

// Answers of effGetPlugCategory.
enum VstPlugCategory : int32_t {
  kPlugCategUnknown = 0,
  kPlugCategEffect = 1,
  kPlugCategSynth = 2,
};

// Lengths of the texts of the dispatcher, without the terminator; the
// buffers handed over hold one byte more.
enum VstStringConstants : int32_t {
  kVstMaxProgNameLen = 24,
  kVstMaxParamStrLen = 8,
  kVstMaxVendorStrLen = 64,
  kVstMaxProductStrLen = 64,
  kVstMaxEffectNameLen = 32,
  kVstMaxLabelLen = 64,
  kVstMaxShortLabelLen = 8,
};

// ---------------------------------------------------------------- events

enum VstEventTypes : int32_t {
  kVstMidiType = 1,
  kVstSysExType = 6,
};

// Generic event header; the concrete record depends on type.
struct VstEvent {
  int32_t type;         // VstEventTypes
  int32_t byteSize;     // size of the record minus the type and byteSize fields
  int32_t deltaFrames;  // frame of the block the event belongs to
  int32_t flags;
  char data[16];
};

enum VstMidiEventFlags : int32_t {
  kVstMidiEventIsRealtime = 1 << 0,  // played live rather than from a sequence
};

// One short MIDI message.
struct VstMidiEvent {
  int32_t type;         // kVstMidiType
  int32_t byteSize;     // sizeof(VstMidiEvent)
  int32_t deltaFrames;  // frame of the block the event belongs to
  int32_t flags;        // VstMidiEventFlags
  int32_t noteLength;   // in frames, 0 when unknown
  int32_t noteOffset;   // frames into the note the event starts at
  char midiData[4];     // status and two data bytes; the fourth is 0
  char detune;          // cents, -64..63
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};

// A block of events: numEvents pointers follow the header. The two entries
// declared here are the start of an array the sender sizes as it needs.
struct VstEvents {
  int32_t numEvents;
  intptr_t reserved;    // zero
  VstEvent* events[2];
};

// The block's numEvents pointers, through a pointer to the first: indexing
// the declared two-entry array past its end is undefined, and every host
// sends longer blocks.
inline VstEvent** vstEventList(VstEvents* block) { return &block->events[0]; }
inline VstEvent* const* vstEventList(const VstEvents* block) { return &block->events[0]; }

// Bytes of a VstEvents block with room for n event pointers.
inline size_t vstEventsBlockSize(int n) {
  return offsetof(VstEvents, events) + sizeof(VstEvent*) * static_cast<size_t>(n < 2 ? 2 : n);
}

// A short MIDI message (status and two data bytes) at a frame of the block,
// every other field zero.
inline VstMidiEvent vstMidiEvent(int32_t frame, int status, int data1, int data2) {
  VstMidiEvent e = {};
  e.type = kVstMidiType;
  e.byteSize = sizeof(VstMidiEvent);
  e.deltaFrames = frame;
  e.midiData[0] = static_cast<char>(status);
  e.midiData[1] = static_cast<char>(data1);
  e.midiData[2] = static_cast<char>(data2);
  return e;
}

// ---------------------------------------------------------------- time

enum VstTimeInfoFlags : int32_t {
  kVstTransportChanged = 1 << 0,
  kVstTransportPlaying = 1 << 1,
  kVstTransportCycleActive = 1 << 2,
  kVstTransportRecording = 1 << 3,
  kVstAutomationWriting = 1 << 6,
  kVstAutomationReading = 1 << 7,
  kVstNanosValid = 1 << 8,
  kVstPpqPosValid = 1 << 9,
  kVstTempoValid = 1 << 10,
  kVstBarsValid = 1 << 11,
  kVstCyclePosValid = 1 << 12,
  kVstTimeSigValid = 1 << 13,
  kVstSmpteValid = 1 << 14,
  kVstClockValid = 1 << 15,
};

// The host's transport at the start of the current block.
struct VstTimeInfo {
  double samplePos;          // frames since the song start
  double sampleRate;
  double nanoSeconds;        // system time
  double ppqPos;             // song position in quarter notes
  double tempo;              // beats per minute
  double barStartPos;        // quarter-note position of the current bar's start
  double cycleStartPos;      // loop start, quarter notes
  double cycleEndPos;        // loop end, quarter notes
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;             // VstTimeInfoFlags: which fields are valid, transport state
};

// ---------------------------------------------------------------- pins and parameters

enum VstPinPropertiesFlags : int32_t {
  kVstPinIsActive = 1 << 0,
  kVstPinIsStereo = 1 << 1,  // the first of a stereo pair
  kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
  char label[kVstMaxLabelLen];
  int32_t flags;             // VstPinPropertiesFlags
  int32_t arrangementType;
  char shortLabel[kVstMaxShortLabelLen];
  char future[48];
};

enum VstParameterFlags : int32_t {
  kVstParameterIsSwitch = 1 << 0,
  kVstParameterUsesIntegerMinMax = 1 << 1,
  kVstParameterUsesFloatStep = 1 << 2,
  kVstParameterUsesIntStep = 1 << 3,
  kVstParameterSupportsDisplayIndex = 1 << 4,
  kVstParameterSupportsDisplayCategory = 1 << 5,
  kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[kVstMaxLabelLen];
  int32_t flags;             // VstParameterFlags
  int32_t minInteger;
  int32_t maxInteger;
  int32_t stepInteger;
  int32_t largeStepInteger;
  char shortLabel[kVstMaxShortLabelLen];
  int16_t displayIndex;
  int16_t category;
  int16_t numParametersInCategory;
  int16_t reserved;
  char categoryLabel[24];
  char future[16];
};

// ---------------------------------------------------------------- editor

// An editor rectangle in pixels.
struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// A key the host passes to the editor (effEditKeyDown / effEditKeyUp).
struct VstKeyCode {
  int32_t character;         // the character, or 0
  unsigned char virt;        // a virtual key code, or 0
  unsigned char modifier;    // modifier key bits
};

// Virtual key codes of VstKeyCode::virt.
enum VstVirtualKey : unsigned char {
  VKEY_BACK = 1,
  VKEY_TAB = 2,
  VKEY_CLEAR = 3,
  VKEY_RETURN = 4,
  VKEY_PAUSE = 5,
  VKEY_ESCAPE = 6,
  VKEY_SPACE = 7,
  VKEY_NEXT = 8,
  VKEY_END = 9,
  VKEY_HOME = 10,
  VKEY_LEFT = 11,
  VKEY_UP = 12,
  VKEY_RIGHT = 13,
  VKEY_DOWN = 14,
  VKEY_PAGEUP = 15,
  VKEY_PAGEDOWN = 16,
  VKEY_SELECT = 17,
  VKEY_PRINT = 18,
  VKEY_ENTER = 19,
  VKEY_SNAPSHOT = 20,
  VKEY_INSERT = 21,
  VKEY_DELETE = 22,
  VKEY_HELP = 23,
  VKEY_NUMPAD0 = 24,
  VKEY_NUMPAD1 = 25,
  VKEY_NUMPAD2 = 26,
  VKEY_NUMPAD3 = 27,
  VKEY_NUMPAD4 = 28,
  VKEY_NUMPAD5 = 29,
  VKEY_NUMPAD6 = 30,
  VKEY_NUMPAD7 = 31,
  VKEY_NUMPAD8 = 32,
  VKEY_NUMPAD9 = 33,
  VKEY_MULTIPLY = 34,
  VKEY_ADD = 35,
  VKEY_SEPARATOR = 36,
  VKEY_SUBTRACT = 37,
  VKEY_DECIMAL = 38,
  VKEY_DIVIDE = 39,
  VKEY_F1 = 40,
  VKEY_F2 = 41,
  VKEY_F3 = 42,
  VKEY_F4 = 43,
  VKEY_F5 = 44,
  VKEY_F6 = 45,
  VKEY_F7 = 46,
  VKEY_F8 = 47,
  VKEY_F9 = 48,
  VKEY_F10 = 49,
  VKEY_F11 = 50,
  VKEY_F12 = 51,
  VKEY_NUMLOCK = 52,
};

// ---------------------------------------------------------------- layout checks

static_assert(sizeof(VstEvent) == 32, "VstEvent layout");
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, ppqPos) == 24, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, tempo) == 32, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");
static_assert(sizeof(VstKeyCode) == 8, "VstKeyCode layout");
static_assert(offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(sizeof(ERect) == 8, "ERect layout");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 56, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect layout");
static_assert(offsetof(AEffect, ioRatio) == 92, "AEffect layout");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(offsetof(AEffect, processDoubleReplacing) == 128, "AEffect layout");
static_assert(sizeof(AEffect) == 192, "AEffect layout");
static_assert(offsetof(VstEvents, events) == 16, "VstEvents layout");
#endif
