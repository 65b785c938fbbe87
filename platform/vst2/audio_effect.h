// Plug-in side base classes over the effect record of vst2/aeffect.h.
//
// AudioEffect owns one AEffect, routes the record's function pointers to
// virtual operations and maps the basic dispatcher opcodes onto them;
// AudioEffectX adds the later opcodes (events, pins, names, can-do, vendor
// opcodes, parameter properties) and the host requests a plug-in makes
// (time info, process level, host product string, edits). AEffEditor is the
// editor a plug-in attaches with setEditor; the editor opcodes reach it.
//
// Every operation a plug-in does not override gives the answer hosts expect
// from a plug-in that does not support it: 0, false or an empty text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vst2/aeffect.h"

class AudioEffect;

// Copies at most maxLength characters of source and terminates the copy, so
// destination must hold maxLength + 1 bytes (the convention of every text
// opcode). A null source gives an empty text; a null destination does nothing.
void vst_copy_text(char* destination, const char* source, size_t maxLength);

// The editor of a plug-in. Its rectangle and window handling are the
// derived class's; the base answers "no editor work done". Hosts and loader
// plug-ins call editors through their virtual table, so the order of the
// virtual operations is fixed: destructor, getEffect, getRect, open, close,
// isOpen, idle, onKeyDown, onKeyUp, onWheel, setKnobMode.
class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect), systemWindow(nullptr) {}
  virtual ~AEffEditor() {}

  virtual AudioEffect* getEffect() { return effect; }
  // Stores the address of the editor's rectangle in *rect; the base has none.
  virtual bool getRect(ERect** rect) {
    if (rect) *rect = nullptr;
    return false;
  }
  // Opens the editor inside the host's native window.
  virtual bool open(void* ptr) {
    systemWindow = ptr;
    return false;
  }
  virtual void close() { systemWindow = nullptr; }
  virtual bool isOpen() { return systemWindow != nullptr; }
  virtual void idle() {}
  // True when the editor used the key (the host then does not).
  virtual bool onKeyDown(VstKeyCode& keyCode) {
    (void)keyCode;
    return false;
  }
  virtual bool onKeyUp(VstKeyCode& keyCode) {
    (void)keyCode;
    return false;
  }
  virtual bool onWheel(float distance) {
    (void)distance;
    return false;
  }
  virtual bool setKnobMode(int32_t mode) {
    (void)mode;
    return false;
  }

 protected:
  AudioEffect* effect;  // the plug-in, not owned
  void* systemWindow;   // the host's window while open
};

class AudioEffect {
 public:
  // The record starts with no inputs or outputs, accumulating processing
  // only, id 'NoEf', version 1, 44100 Hz and blocks of 1024 frames.
  AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams);
  virtual ~AudioEffect();

  AEffect* getAeffect() { return &cEffect; }
  audioMasterCallback getAudioMaster() const { return audioMaster; }
  AEffEditor* getEditor() const { return editor; }
  float getSampleRate() const { return sampleRate; }
  int32_t getBlockSize() const { return blockSize; }

  // Maps one dispatcher opcode onto the virtual operations below; opcodes
  // it does not know answer 0.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  virtual void open() {}
  // Called by effClose just before the object is deleted.
  virtual void close() {}
  virtual void setProgram(int32_t program) { curProgram = program; }
  virtual int32_t getProgram() { return curProgram; }
  virtual void setProgramName(char* name) { (void)name; }
  virtual void getProgramName(char* name) { name[0] = 0; }
  virtual void getParameterLabel(int32_t index, char* label) {
    (void)index;
    label[0] = 0;
  }
  virtual void getParameterDisplay(int32_t index, char* text) {
    (void)index;
    text[0] = 0;
  }
  virtual void getParameterName(int32_t index, char* text) {
    (void)index;
    text[0] = 0;
  }
  // Hands the host the plug-in's state (bank when isPreset is false):
  // *data points to memory the plug-in keeps; answers the size, 0 for none.
  virtual int32_t getChunk(void** data, bool isPreset = false) {
    (void)isPreset;
    *data = nullptr;
    return 0;
  }
  // Restores a state from the host; answers non-zero when taken.
  virtual int32_t setChunk(void* data, int32_t byteSize, bool isPreset = false) {
    (void)data;
    (void)byteSize;
    (void)isPreset;
    return 0;
  }
  virtual void setSampleRate(float rate) { sampleRate = rate; }
  virtual void setBlockSize(int32_t frames) { blockSize = frames; }
  // effMainsChanged 0 and 1.
  virtual void suspend() {}
  virtual void resume() {}

  // Normalised parameter values 0..1.
  virtual void setParameter(int32_t index, float value) {
    (void)index;
    (void)value;
  }
  virtual float getParameter(int32_t index) {
    (void)index;
    return 0.0f;
  }
  // Sets the value and tells the host (audioMasterAutomate).
  virtual void setParameterAutomated(int32_t index, float value);

  virtual void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) = 0;
  virtual void processDoubleReplacing(double** inputs, double** outputs, int32_t sampleFrames) {
    (void)inputs;
    (void)outputs;
    (void)sampleFrames;
  }

  // Record setters.
  virtual void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
  virtual void setNumInputs(int32_t inputs) { cEffect.numInputs = inputs; }
  virtual void setNumOutputs(int32_t outputs) { cEffect.numOutputs = outputs; }
  virtual void setInitialDelay(int32_t delay) { cEffect.initialDelay = delay; }
  virtual void setVersion(int32_t version) { cEffect.version = version; }
  virtual void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
  virtual void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
  virtual void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
  // Attaches the editor (not owned) and sets or clears the editor flag.
  virtual void setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
  }

  // Host requests.
  // The host's interface version (audioMasterVersion), 0 without a host.
  virtual int32_t getMasterVersion();
  // Tells the host an edit gesture on a parameter starts or ends.
  virtual bool beginEdit(int32_t index);
  virtual bool endEdit(int32_t index);

 protected:
  void setFlag(int32_t flag, bool state) {
    if (state)
      cEffect.flags |= flag;
    else
      cEffect.flags &= ~flag;
  }
  // Calls the host callback for this effect; 0 without a host.
  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  audioMasterCallback audioMaster;
  AEffEditor* editor = nullptr;
  float sampleRate = 44100.0f;
  int32_t blockSize = 1024;
  int32_t numPrograms;
  int32_t numParams;
  int32_t curProgram = 0;
  AEffect cEffect;
};

class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams)
      : AudioEffect(audioMaster, numPrograms, numParams) {}

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // Asks the host for MIDI, as hosts of the first 2.x versions need.
  void resume() override { wantEvents(); }

  // The events of the next block (effProcessEvents); answers 1 when taken.
  virtual int32_t processEvents(VstEvents* events) {
    (void)events;
    return 0;
  }
  virtual bool canParameterBeAutomated(int32_t index) {
    (void)index;
    return true;
  }
  virtual bool string2parameter(int32_t index, char* text) {
    (void)index;
    (void)text;
    return false;
  }
  virtual bool getProgramNameIndexed(int32_t category, int32_t index, char* text) {
    (void)category;
    (void)index;
    (void)text;
    return false;
  }
  virtual bool getInputProperties(int32_t index, VstPinProperties* properties) {
    (void)index;
    (void)properties;
    return false;
  }
  virtual bool getOutputProperties(int32_t index, VstPinProperties* properties) {
    (void)index;
    (void)properties;
    return false;
  }
  // Synth when the record says so, else unknown.
  virtual VstPlugCategory getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
  }
  virtual bool setBypass(bool onOff) {
    (void)onOff;
    return false;
  }
  // Texts of at most kVstMaxEffectNameLen / kVstMaxVendorStrLen /
  // kVstMaxProductStrLen characters; true when written.
  virtual bool getEffectName(char* name) {
    (void)name;
    return false;
  }
  virtual bool getVendorString(char* text) {
    (void)text;
    return false;
  }
  virtual bool getProductString(char* text) {
    (void)text;
    return false;
  }
  virtual int32_t getVendorVersion() { return 0; }
  // effVendorSpecific: index, value, ptr and opt as the host passed them.
  virtual intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) {
    (void)index;
    (void)value;
    (void)ptr;
    (void)opt;
    return 0;
  }
  // 1 yes, -1 no, 0 unknown capability.
  virtual intptr_t canDo(char* text) {
    (void)text;
    return 0;
  }
  virtual int32_t getGetTailSize() { return 0; }
  virtual bool getParameterProperties(int32_t index, VstParameterProperties* properties) {
    (void)index;
    (void)properties;
    return false;
  }
  virtual int32_t getVstVersion() { return kVstVersion; }
  virtual int32_t startProcess() { return 0; }
  virtual int32_t stopProcess() { return 0; }
  virtual bool setProcessPrecision(int32_t precision) {
    (void)precision;
    return false;
  }
  virtual int32_t getNumMidiInputChannels() { return 0; }
  virtual int32_t getNumMidiOutputChannels() { return 0; }

  // Record setters.
  virtual void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
  virtual void noTail(bool state = true) { setFlag(effFlagsNoSoundInStop, state); }

  // Host requests.
  // The host's transport for the current block, or null; filter: the
  // VstTimeInfoFlags wanted.
  virtual VstTimeInfo* getTimeInfo(int32_t filter);
  virtual int32_t getCurrentProcessLevel();
  // Texts of at most kVstMaxProductStrLen / kVstMaxVendorStrLen characters
  // into a buffer of one more byte; true when the host answered.
  virtual bool getHostProductString(char* text);
  virtual bool getHostVendorString(char* text);
  virtual int32_t getHostVendorVersion();
  virtual bool wantEvents(int32_t filter = 1);
  virtual bool sendVstEventsToHost(VstEvents* events);
  virtual bool ioChanged();
  virtual bool updateDisplay();
  virtual bool sizeWindow(int32_t width, int32_t height);
};
