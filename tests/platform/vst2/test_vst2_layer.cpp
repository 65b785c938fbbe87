// The plug-in interface layer: a small plug-in on AudioEffectX and an editor
// on AEffEditor, driven only through the effect record as a host drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/vst2/audio_effect.h"

namespace {

// ---------------------------------------------------------------- a recording host

struct HostCall {
  int32_t opcode;
  int32_t index;
  intptr_t value;
  float opt;
  // Only whether an effect pointer came with the call, not which one.
  bool effectSet;
};

// The host side of a test: calls logs the requests in order of arrival, and the other members are
// the answers hostCallback gives. A test may change them before the plug-in asks.
struct Host {
  std::vector<HostCall> calls;
  VstTimeInfo time{};
  intptr_t version = 2400;
  const char* product = "Test Host";

  int count(int32_t opcode) const {
    int n = 0;
    for (const HostCall& c : calls) n += c.opcode == opcode;
    return n;
  }
};

// The callback has no parameter for a test's own data, so it finds the current Host here. It is
// used unchecked, so a plug-in built on hostCallback may call its host only while the fixture has
// this set.
Host* gHost = nullptr;

// Logs the request first and then answers it, so requests it has no answer for are counted too.
// Those get 0, which the layer has to report as a refusal, as HostRequests checks with the vendor
// string.
intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                      float opt) {
  gHost->calls.push_back({opcode, index, value, opt, effect != nullptr});
  switch (opcode) {
    case audioMasterVersion:
      return gHost->version;
    case audioMasterGetTime:
      return reinterpret_cast<intptr_t>(&gHost->time);
    case audioMasterGetProductString:
      // Writes up to kVstMaxProductStrLen characters and a terminator, so the caller's buffer
      // needs one byte more than that constant.
      vst_copy_text(static_cast<char*>(ptr), gHost->product, kVstMaxProductStrLen);
      return 1;
    case audioMasterGetCurrentProcessLevel:
      return kVstProcessLevelOffline;
    case audioMasterWantMidi:
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- a tiny plug-in

int gDestroyed = 0;

// An editor with a fixed 400 x 300 area. getRect hands out the address of a member, so the pointer
// a host receives is good only as long as the editor lives.
class TinyEditor : public AEffEditor {
 public:
  explicit TinyEditor(AudioEffect* effect) : AEffEditor(effect) {
    rect_.top = 0;
    rect_.left = 0;
    rect_.bottom = 300;
    rect_.right = 400;
  }
  bool getRect(ERect** rect) override {
    *rect = &rect_;
    return true;
  }
  bool open(void* window) override {
    // The base stores the window; without this call window() and isOpen() would not reflect the
    // opening.
    AEffEditor::open(window);
    return true;
  }
  void idle() override { ++idles; }
  bool onKeyDown(VstKeyCode& key) override {
    lastKey = key;
    // Accepts a single character, so a test can see both a used and an unused key come back
    // through the dispatcher.
    return key.character == 'a';
  }
  int idles = 0;
  VstKeyCode lastKey{};
  void* window() const { return systemWindow; }

 private:
  ERect rect_;
};

// Two parameters ("Gain" in dB, "Mode" a switch), a byte-array state and a
// process that writes gain x (events seen) into the outputs.
class TinyPlugin : public AudioEffectX {
 public:
  // One program and two parameters. The setters fill the effect record that the host reads, and
  // setEditor also raises the editor flag. editor_ is already constructed at this point, since
  // members are initialised before the body runs.
  explicit TinyPlugin(audioMasterCallback host) : AudioEffectX(host, 1, 2) {
    setUniqueID(vstFourCharCode('T', 'i', 'n', 'y'));
    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing();
    canDoubleReplacing();
    isSynth();
    programsAreChunks();
    setEditor(&editor_);
  }
  // Lets a test see that effClose deleted the plug-in, and did so once.
  ~TinyPlugin() override { ++gDestroyed; }

  void open() override { opened = true; }
  void suspend() override { ++suspends; }
  void resume() override {
    // The base sends audioMasterWantMidi to the host; leaving it out would break the count of 1 in
    // DispatcherRoundTrips.
    AudioEffectX::resume();
    ++resumes;
  }
  void setParameter(int32_t index, float value) override {
    // An index outside the two parameters is dropped, which keeps the write inside the array.
    if (index >= 0 && index < 2) values[index] = value;
  }
  float getParameter(int32_t index) override { return (index >= 0 && index < 2) ? values[index] : 0.0f; }
  void getParameterName(int32_t index, char* text) override {
    vst_copy_text(text, index == 0 ? "Gain" : "Mode", kVstMaxParamStrLen);
  }
  void getParameterLabel(int32_t index, char* text) override {
    vst_copy_text(text, index == 0 ? "dB" : "", kVstMaxParamStrLen);
  }
  void getParameterDisplay(int32_t index, char* text) override {
    // Shown as whole percent, with the fraction cut off: 0.75 gives "75".
    vst_copy_text(text, std::to_string(static_cast<int>(values[index] * 100.0f)).c_str(),
                  kVstMaxParamStrLen);
  }
  int32_t getChunk(void** data, bool isPreset) override {
    chunkWasPreset = isPreset;
    // The state is copied into a member so that the bytes outlive this call. The pointer holds
    // until the next getChunk or the plug-in's end.
    chunk_.assign(reinterpret_cast<const char*>(values), sizeof values);
    *data = &chunk_[0];
    return static_cast<int32_t>(chunk_.size());
  }
  int32_t setChunk(void* data, int32_t size, bool) override {
    // Only a block of exactly the array's size, 8 bytes, is taken; anything else returns 0 and
    // leaves the values alone.
    if (!data || size != static_cast<int32_t>(sizeof values)) return 0;
    std::memcpy(values, data, sizeof values);
    return size;
  }
  int32_t processEvents(VstEvents* events) override {
    if (!events) return 1;
    // Other event types are skipped, since the cast to VstMidiEvent holds only for kVstMidiType.
    // Frames add up over calls and are not cleared between blocks.
    for (int i = 0; i < events->numEvents; ++i)
      if (events->events[i]->type == kVstMidiType) {
        const VstMidiEvent* e = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
        frames.push_back(e->deltaFrames);
      }
    return 1;
  }
  void processReplacing(float**, float** outputs, int32_t n) override {
    // Asked for while processing, so the test can check both the flags that reach the host and the
    // pointer that comes back.
    timeSeen = getTimeInfo(kVstTempoValid | kVstPpqPosValid);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) outputs[c][i] = values[0] * static_cast<float>(frames.size());
  }
  // Writes a constant that does not depend on gain or events, so a call that ended up in the float
  // routine would show.
  void processDoubleReplacing(double**, double** outputs, int32_t n) override {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) outputs[c][i] = 0.25;
  }
  bool getOutputProperties(int32_t index, VstPinProperties* p) override {
    if (index >= 2) return false;
    // vst_copy_text writes up to its limit plus a terminator; passing one less keeps the whole
    // text within kVstMaxLabelLen bytes.
    vst_copy_text(p->label, index ? "Out R" : "Out L", kVstMaxLabelLen - 1);
    p->flags = kVstPinIsActive | (index == 0 ? kVstPinIsStereo : 0);
    return true;
  }
  bool getParameterProperties(int32_t index, VstParameterProperties* p) override {
    // Only the switch describes itself, so parameter 0 shows the answer for a parameter without
    // properties.
    if (index != 1) return false;
    vst_copy_text(p->label, "Mode", kVstMaxLabelLen - 1);
    p->flags = kVstParameterIsSwitch;
    return true;
  }
  bool getEffectName(char* name) override {
    vst_copy_text(name, "Tiny", kVstMaxEffectNameLen);
    return true;
  }
  bool getVendorString(char* text) override {
    vst_copy_text(text, "Tiny Maker", kVstMaxVendorStrLen);
    return true;
  }
  int32_t getVendorVersion() override { return 0x10203; }
  intptr_t canDo(char* text) override {
    if (std::strcmp(text, "receiveVstMidiEvent") == 0) return 1;
    // A value other than 0 or 1, to show that the dispatcher passes the answer on whole and does
    // not reduce it to yes or no.
    if (std::strcmp(text, "hasCockosViewAsConfig") == 0) return 0xbeef0000;
    return 0;
  }
  intptr_t vendorSpecific(int32_t index, intptr_t value, void* ptr, float opt) override {
    // Both conditions must hold: the one known index and a buffer. The value and opt are kept so
    // the test can see them arrive unchanged.
    if (index != 0x6000 || !ptr) return 0;
    lastVendorValue = value;
    lastVendorOpt = opt;
    return 1;
  }
  int32_t getNumMidiInputChannels() override { return 1; }

  TinyEditor editor_{this};
  bool opened = false;
  int suspends = 0;
  int resumes = 0;
  float values[2] = {0.5f, 0.0f};
  std::string chunk_;
  // Starts true so that the first bank request, which has index 0, visibly turns it false.
  bool chunkWasPreset = true;
  std::vector<int> frames;
  VstTimeInfo* timeSeen = nullptr;
  intptr_t lastVendorValue = 0;
  float lastVendorOpt = 0;
};

// A plug-in that overrides only what it must: every default answer.
class BarePlugin : public AudioEffectX {
 public:
  explicit BarePlugin(audioMasterCallback host) : AudioEffectX(host, 1, 1) {}
  ~BarePlugin() override { ++gDestroyed; }
  void processReplacing(float**, float**, int32_t) override {}
};

// Gives each test a fresh Host and points the callback at it before the body creates a plug-in.
// The destruction counter is global and has to be reset as well.
class Vst2Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    gHost = &host;
    gDestroyed = 0;
  }
  void TearDown() override { gHost = nullptr; }

  intptr_t dispatch(AEffect* e, int32_t op, int32_t index = 0, intptr_t value = 0,
                    void* ptr = nullptr, float opt = 0.0f) {
    // The record is named twice because its entry points are plain function pointers, which need
    // the effect as an argument.
    return e->dispatcher(e, op, index, value, ptr, opt);
  }

  Host host;
};

TEST_F(Vst2Layer, EffectRecordCarriesTheSettersAndEntryPoints) {
  // Created with new and not deleted here: effClose destroys the plug-in, after which neither
  // plugin nor e may be used.
  TinyPlugin* plugin = new TinyPlugin(hostCallback);
  AEffect* e = plugin->getAeffect();
  EXPECT_EQ(e->magic, 0x56737450);  // 'VstP'
  // The other tests cast e->object back to the plug-in class and rely on this.
  EXPECT_EQ(e->object, plugin);
  EXPECT_EQ(e->uniqueID, 0x54696E79);  // 'Tiny'
  EXPECT_EQ(e->numPrograms, 1);
  EXPECT_EQ(e->numParams, 2);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsCanDoubleReplacing |
                          effFlagsIsSynth | effFlagsProgramChunks);
  // The five flags as bits: 0x1 editor, 0x10 replacing, 0x20 chunks, 0x100 synth and 0x1000 double
  // replacing add up to 0x1131.
  EXPECT_EQ(e->flags, 0x1131);
  EXPECT_FLOAT_EQ(e->ioRatio, 1.0f);
  EXPECT_EQ(e->resvd1, 0);
  EXPECT_EQ(e->resvd2, 0);
  ASSERT_NE(e->process, nullptr);
  ASSERT_NE(e->processReplacing, nullptr);
  ASSERT_NE(e->processDoubleReplacing, nullptr);
  for (char c : e->future) EXPECT_EQ(c, 0);

  // The editor flag follows the attached editor both ways: null clears it, and attaching the
  // editor again is accepted.
  plugin->setEditor(nullptr);
  EXPECT_EQ(e->flags & effFlagsHasEditor, 0);
  plugin->setEditor(&plugin->editor_);
  EXPECT_EQ(dispatch(e, effClose), 1);
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(Vst2Layer, DispatcherRoundTrips) {
  AEffect* e = (new TinyPlugin(hostCallback))->getAeffect();
  TinyPlugin* p = static_cast<TinyPlugin*>(e->object);

  dispatch(e, effOpen);
  EXPECT_TRUE(p->opened);
  // The sample rate travels in the float argument, the block size in value.
  dispatch(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
  dispatch(e, effSetBlockSize, 0, 256);
  EXPECT_FLOAT_EQ(p->getSampleRate(), 48000.0f);
  EXPECT_EQ(p->getBlockSize(), 256);
  // The same opcode switches both ways: value 1 leads to resume, 0 to suspend.
  dispatch(e, effMainsChanged, 0, 1);
  EXPECT_EQ(p->resumes, 1);
  EXPECT_EQ(host.count(audioMasterWantMidi), 1);  // the base resume asks for MIDI
  dispatch(e, effMainsChanged, 0, 0);
  EXPECT_EQ(p->suspends, 1);

  // Parameter texts: name, label and display, each terminated.
  char text[64];
  // Filled with non-zero bytes, so a missing terminator would show up in the string comparison.
  std::memset(text, 'x', sizeof text);
  dispatch(e, effGetParamName, 0, 0, text);
  EXPECT_STREQ(text, "Gain");
  dispatch(e, effGetParamLabel, 0, 0, text);
  EXPECT_STREQ(text, "dB");
  e->setParameter(e, 0, 0.75f);
  EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.75f);
  dispatch(e, effGetParamDisplay, 0, 0, text);
  EXPECT_STREQ(text, "75");
  dispatch(e, effGetParamName, 1, 0, text);
  EXPECT_STREQ(text, "Mode");

  // Chunk: get hands out the plug-in's bytes, set takes them back.
  void* data = nullptr;
  const intptr_t size = dispatch(e, effGetChunk, 0, 0, &data);
  ASSERT_EQ(size, 8);
  EXPECT_FALSE(p->chunkWasPreset);  // index 0: the bank
  // Copied out, because the plug-in reuses its chunk storage on the next request. The copy holds
  // gain 0.75, which is why setting 0.1 and then loading the chunk brings 0.75 back.
  std::vector<char> saved(static_cast<char*>(data), static_cast<char*>(data) + size);
  e->setParameter(e, 0, 0.1f);
  EXPECT_EQ(dispatch(e, effSetChunk, 0, size, saved.data()), 8);
  EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.75f);
  EXPECT_EQ(dispatch(e, effSetChunk, 0, 3, saved.data()), 0);
  dispatch(e, effGetChunk, 1, 0, &data);
  EXPECT_TRUE(p->chunkWasPreset);
  // The plug-in's getChunk writes through the pointer without a check, so the dispatcher has to
  // answer a null one itself.
  EXPECT_EQ(dispatch(e, effGetChunk, 0, 0, nullptr), 0);

  // Events, then processReplacing through the record with the host's time.
  VstMidiEvent ev[2];
  std::memset(ev, 0, sizeof ev);
  VstEvents blockRecord;  // room for two events
  VstEvents* block = &blockRecord;
  block->numEvents = 2;
  block->reserved = 0;
  for (int i = 0; i < 2; ++i) {
    ev[i].type = kVstMidiType;
    ev[i].byteSize = sizeof(VstMidiEvent);
    ev[i].deltaFrames = 3 + i * 10;
    // The block holds pointers, not copies, so ev has to stay in place until the dispatch returns.
    block->events[i] = reinterpret_cast<VstEvent*>(&ev[i]);
  }
  EXPECT_EQ(dispatch(e, effProcessEvents, 0, 0, block), 1);
  EXPECT_EQ(p->frames, (std::vector<int>{3, 13}));

  float left[16], right[16];
  float* outs[2] = {left, right};
  // Null inputs are fine here: the plug-in declares no inputs and its routine does not look at
  // them.
  e->processReplacing(e, nullptr, outs, 16);
  for (int i = 0; i < 16; ++i) {
    // Gain 0.75 times the two events received gives 1.5.
    EXPECT_FLOAT_EQ(left[i], 1.5f);
    EXPECT_FLOAT_EQ(right[i], 1.5f);
  }
  EXPECT_EQ(p->timeSeen, &host.time);
  ASSERT_FALSE(host.calls.empty());
  // The time request is the last thing the plug-in asked of the host, so its flags can be read
  // from the end of the log.
  EXPECT_EQ(host.calls.back().opcode, audioMasterGetTime);
  EXPECT_EQ(host.calls.back().value, kVstTempoValid | kVstPpqPosValid);
  EXPECT_TRUE(host.calls.back().effectSet);

  double dl[4], dr[4];
  double* douts[2] = {dl, dr};
  e->processDoubleReplacing(e, nullptr, douts, 4);
  EXPECT_EQ(dl[3], 0.25);
  EXPECT_EQ(dr[0], 0.25);

  dispatch(e, effClose);
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(Vst2Layer, NamesPinsCanDoAndVendorOpcodes) {
  AEffect* e = (new TinyPlugin(hostCallback))->getAeffect();
  TinyPlugin* p = static_cast<TinyPlugin*>(e->object);
  char text[128];
  EXPECT_EQ(dispatch(e, effGetEffectName, 0, 0, text), 1);
  EXPECT_STREQ(text, "Tiny");
  EXPECT_EQ(dispatch(e, effGetVendorString, 0, 0, text), 1);
  EXPECT_STREQ(text, "Tiny Maker");
  EXPECT_EQ(dispatch(e, effGetProductString, 0, 0, text), 0);  // not overridden
  EXPECT_EQ(dispatch(e, effGetVendorVersion), 0x10203);

  char cando[] = "receiveVstMidiEvent";
  char cockos[] = "hasCockosViewAsConfig";
  char other[] = "sendVstEvents";
  EXPECT_EQ(dispatch(e, effCanDo, 0, 0, cando), 1);
  EXPECT_EQ(dispatch(e, effCanDo, 0, 0, cockos), static_cast<intptr_t>(0xbeef0000));
  EXPECT_EQ(dispatch(e, effCanDo, 0, 0, other), 0);
  // Without a text the dispatcher answers 0 itself; the plug-in would hand the null to strcmp.
  EXPECT_EQ(dispatch(e, effCanDo), 0);

  char buffer[20] = {};
  EXPECT_EQ(dispatch(e, effVendorSpecific, 0x6000, 7, buffer, 2048.0f), 1);
  EXPECT_EQ(p->lastVendorValue, 7);
  EXPECT_FLOAT_EQ(p->lastVendorOpt, 2048.0f);
  // The first call is refused for its missing buffer, the second for its unknown index.
  EXPECT_EQ(dispatch(e, effVendorSpecific, 0x6000, 0, nullptr), 0);
  EXPECT_EQ(dispatch(e, effVendorSpecific, 0x1234, 0, buffer), 0);

  VstPinProperties pin;
  std::memset(&pin, 0, sizeof pin);
  EXPECT_EQ(dispatch(e, effGetOutputProperties, 0, 0, &pin), 1);
  EXPECT_STREQ(pin.label, "Out L");
  // Active is 1 and stereo is 2; the first pin of the pair carries both.
  EXPECT_EQ(pin.flags, 3);
  // Three ways to get 0: an index past the last pin, no structure to fill, and input pins, which
  // this plug-in does not describe.
  EXPECT_EQ(dispatch(e, effGetOutputProperties, 2, 0, &pin), 0);
  EXPECT_EQ(dispatch(e, effGetOutputProperties, 0, 0, nullptr), 0);
  EXPECT_EQ(dispatch(e, effGetInputProperties, 0, 0, &pin), 0);

  VstParameterProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(dispatch(e, effGetParameterProperties, 1, 0, &props), 1);
  EXPECT_STREQ(props.label, "Mode");
  EXPECT_EQ(props.flags, kVstParameterIsSwitch);
  EXPECT_EQ(dispatch(e, effGetParameterProperties, 0, 0, &props), 0);

  // The plug-in does not override the category; the answer follows from the isSynth call in its
  // constructor.
  EXPECT_EQ(dispatch(e, effGetPlugCategory), kPlugCategSynth);
  EXPECT_EQ(dispatch(e, effGetNumMidiInputChannels), 1);
  EXPECT_EQ(dispatch(e, effCanBeAutomated, 1), 1);
  dispatch(e, effClose);
}

TEST_F(Vst2Layer, EditorOpcodesReachTheAttachedEditor) {
  AEffect* e = (new TinyPlugin(hostCallback))->getAeffect();
  TinyPlugin* p = static_cast<TinyPlugin*>(e->object);
  ERect* rect = nullptr;
  // ptr carries the address of the caller's pointer, which the editor sets to its own rectangle.
  EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->bottom, 300);
  EXPECT_EQ(rect->right, 400);
  EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, nullptr), 0);

  // Any address will do as a window, since the editor only stores it and the test only compares
  // it.
  int window = 0;
  EXPECT_EQ(dispatch(e, effEditOpen, 0, 0, &window), 1);
  EXPECT_TRUE(p->editor_.isOpen());
  EXPECT_EQ(p->editor_.window(), &window);
  dispatch(e, effEditIdle);
  EXPECT_EQ(p->editor_.idles, 1);
  // The key is spread over the arguments: character in index, virtual key in value and modifier in
  // the float, so 'a', 17 and 2.0 become one VstKeyCode.
  EXPECT_EQ(dispatch(e, effEditKeyDown, 'a', 17, nullptr, 2.0f), 1);
  EXPECT_EQ(p->editor_.lastKey.character, 'a');
  EXPECT_EQ(p->editor_.lastKey.virt, 17);
  EXPECT_EQ(p->editor_.lastKey.modifier, 2);
  EXPECT_EQ(dispatch(e, effEditKeyDown, 'b', 0), 0);
  EXPECT_EQ(dispatch(e, effEditKeyUp, 'a', 0), 0);  // base answer
  dispatch(e, effEditClose);
  EXPECT_FALSE(p->editor_.isOpen());
  dispatch(e, effClose);
}

TEST_F(Vst2Layer, DefaultAnswersOfABarePlugin) {
  AEffect* e = (new BarePlugin(hostCallback))->getAeffect();
  EXPECT_EQ(e->flags, 0);
  EXPECT_EQ(e->uniqueID, 0x4E6F4566);  // 'NoEf'
  EXPECT_EQ(e->version, 1);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 0);
  BarePlugin* p = static_cast<BarePlugin*>(e->object);
  // The rate and block size that hold until a host sets its own.
  EXPECT_FLOAT_EQ(p->getSampleRate(), 44100.0f);
  EXPECT_EQ(p->getBlockSize(), 1024);

  char text[80];
  std::memset(text, 'x', sizeof text);
  dispatch(e, effGetParamName, 0, 0, text);
  EXPECT_STREQ(text, "");
  std::memset(text, 'x', sizeof text);
  dispatch(e, effGetParamDisplay, 0, 0, text);
  EXPECT_STREQ(text, "");
  std::memset(text, 'x', sizeof text);
  dispatch(e, effGetProgramName, 0, 0, text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(dispatch(e, effGetVstVersion), 2400);
  EXPECT_EQ(dispatch(e, effGetPlugCategory), kPlugCategUnknown);
  EXPECT_EQ(dispatch(e, effCanBeAutomated, 0), 1);
  EXPECT_EQ(dispatch(e, effProcessEvents, 0, 0, nullptr), 0);
  // Starts out non-null so that the check below can tell that the refused request cleared it.
  void* data = &text;
  EXPECT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(dispatch(e, effSetChunk, 0, 4, text), 0);
  // With no editor attached, the editor opcodes answer 0 and rect is not needed.
  EXPECT_EQ(dispatch(e, effEditOpen, 0, 0, text), 0);
  ERect* rect = nullptr;
  EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(dispatch(e, effGetNumMidiInputChannels), 0);
  EXPECT_EQ(dispatch(e, effGetTailSize), 0);
  // An opcode the layer does not know gets 0 as well.
  EXPECT_EQ(dispatch(e, 9999), 0);
  EXPECT_FLOAT_EQ(e->getParameter(e, 0), 0.0f);

  dispatch(e, effSetProgram, 0, 5);  // beyond the one program: ignored
  EXPECT_EQ(dispatch(e, effGetProgram), 0);
  dispatch(e, effClose);
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(Vst2Layer, HostRequests) {
  TinyPlugin* p = new TinyPlugin(hostCallback);
  EXPECT_EQ(p->getMasterVersion(), 2400);
  char text[kVstMaxProductStrLen + 1];
  EXPECT_TRUE(p->getHostProductString(text));
  EXPECT_STREQ(text, "Test Host");
  EXPECT_EQ(p->getCurrentProcessLevel(), kVstProcessLevelOffline);
  EXPECT_FALSE(p->getHostVendorString(text));  // the host does not answer
  // The buffer still held "Test Host" from the earlier request, so an unanswered one must empty it
  // and not leave old text behind.
  EXPECT_STREQ(text, "");

  // Drops the requests made so far, so that the three edit calls stand at positions 0 to 2.
  host.calls.clear();
  p->beginEdit(1);
  // Does two things: it sets the plug-in's own value, read back below, and reports it to the host
  // between the begin and end of the edit.
  p->setParameterAutomated(1, 0.25f);
  p->endEdit(1);
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].opcode, audioMasterBeginEdit);
  EXPECT_EQ(host.calls[0].index, 1);
  EXPECT_EQ(host.calls[1].opcode, audioMasterAutomate);
  EXPECT_EQ(host.calls[1].index, 1);
  EXPECT_FLOAT_EQ(host.calls[1].opt, 0.25f);
  EXPECT_EQ(host.calls[2].opcode, audioMasterEndEdit);
  EXPECT_FLOAT_EQ(p->getParameter(1), 0.25f);
  p->getAeffect()->dispatcher(p->getAeffect(), effClose, 0, 0, nullptr, 0.0f);

  // Without a host callback every request answers nothing.
  BarePlugin lone(nullptr);
  // lone lives on the stack and is destroyed at the end of the scope, so it must not be sent
  // effClose, which would delete it.
  EXPECT_EQ(lone.getMasterVersion(), 0);
  EXPECT_EQ(lone.getTimeInfo(0), nullptr);
  EXPECT_FALSE(lone.getHostProductString(text));
}

TEST(Vst2Text, CopyWritesAtMostMaxPlusTerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // With a limit of 4 the call writes 'a' to 'd' and a terminator at index 4, five bytes in all,
  // so index 5 keeps its fill.
  vst_copy_text(buffer, "abcdefgh", 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], '#');  // max + 1 bytes written, no more
  vst_copy_text(buffer, "ab", 4);
  EXPECT_STREQ(buffer, "ab");
  // A null source counts as empty text: the old "ab" is cleared.
  vst_copy_text(buffer, nullptr, 4);
  EXPECT_STREQ(buffer, "");
  vst_copy_text(nullptr, "ab", 4);  // nothing to write into
}

}  // namespace
