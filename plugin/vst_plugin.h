// The VST 2.4 plug-in object of the engine library and its entry point.
//
// VSTPluginMain makes one GenericVSTPlugin per call. The object builds the
// whole instrument in its constructor: the product's engine, the DSP
// controller with its script state and worker thread, the host-visible
// parameter storage with its controller, the GUI rings, four script states
// that convert parameter values for the host (set value, get value and
// display for the host's other threads, and one of the audio thread's own),
// the per-parameter names, groups and labels that the controller
// script gives, and the editor. It converts between the host's normalised
// values and the engine's plain values through script callbacks, feeds MIDI
// and transport into the DSP controller, cuts every audio call into chunks of
// at most 1024 frames and passes state chunks between the host and the
// controller script.
//
// Threads: processEvents and processReplacing run on the host's audio
// thread; everything else on its other threads, except setParameter and
// getParameter, which hosts call from any thread, the audio thread too (its
// automation). Each conversion state is used only under its own lock, the
// controller state only under the controller's lock. The audio thread never
// waits for a lock another thread holds: on the thread of the last block
// (SynthController::onAudioThread) a conversion runs in the audio thread's
// own state, which no other thread uses; its lock is only tried, and taken
// at once unless the host moved its audio thread while the thread before
// was still converting, when the call takes the shared state as any other
// thread does. That state's collector stands still and its stacks are grown
// (lua_state_ready_for_audio): a conversion there allocates nothing, which
// its allocator counts (AudioWorkScope). The conversion cache holds one
// 64-bit word per parameter, a plain value with the normalised value it
// converts to, written and read whole without locks: two threads converting
// at once (the host's automation and its display) each leave a pair that
// belongs together, and a read that converted leaves its pair only where no
// other conversion left one meanwhile, so that a host reads back the very
// position it set.
//
// Every entry that can run a script (the dispatcher, the constructor,
// setParameter and getParameter, processEvents and processReplacing) holds a
// KvfCLocaleGuard: scripts read and write numbers with '.', while the host's
// locale, which belongs to the host's whole process, stays as it is.
//
// The host hears what the plug-in did on its own (the values a MIDI program
// change moved, a display update a state load asks for) only on a thread of
// the host's, holding no lock of the plug-in's: the worker thread, and any
// thread under the controller's lock, only queue it (with the engine side's
// parameter controller).
//  - The values go out from the audio thread after each block, live or
//    offline (in an offline render the processing thread's own idle pass
//    queued them within the block): the thread every host takes automation
//    from, as it does for values learned from MIDI. The engine is given
//    back and no lock is held then, and the sending itself takes no lock,
//    runs no script and allocates nothing. Not from the editor's idle,
//    even with the editor open: Ardour 7.3 idles editors on a thread of
//    its own that cannot write automation (a value that reaches a lane in
//    Write, or in Touch or Latch inside an edit, crashes it there: the
//    lane's point needs the tempo map, which that thread lacks), and a
//    host's audio thread always can. An edit's begin and end alone are
//    safe on that thread.
//    Only while the host runs no blocks with the editor open does the
//    editor's idle send them.
//  - The editor's edits (a drag, a typed value, the wheel, a chosen
//    sound) go the same way: the editor's controller queues each edit's
//    begin, its values and its end with the engine side's, which sends
//    them per parameter in that order from the audio thread after the next
//    block (or from the editor's idle while the host runs no blocks), the
//    end once the parameter has been still for 0.2 s of frames, as a
//    link's: a single change holds the control touched that long, for a
//    host that records a touched control's value while it is touched. A
//    host whose editor thread cannot write automation (Ardour 7.3) takes
//    them where it can.
//  - A MIDI link's moves are edits, as a player's drag in the editor is:
//    the first move of a controller's run goes out after an
//    audioMasterBeginEdit, and audioMasterEndEdit follows from the audio
//    thread after the block in which the parameter has had no link move
//    for 0.2 s of frames, or in which the links' learning started or
//    stopped. While the host runs no blocks, effEditIdle ends them once no
//    block has come for 0.2 s (two blocks' time for blocks longer than
//    0.1 s), editor open or not, and effMainsChanged(0) and effClose end
//    every edit still open, the editor's too (a drag under way), on the
//    thread that calls them: an edit's end alone is safe on every thread
//    a host calls the plug-in on. A program change's values go out with no
//    edit.
//  - A display update goes out only on a thread that is not the audio
//    thread: from effEditIdle, or, for a state load, from the thread that
//    called effSetChunk once the controller's lock is released. A host
//    answers it by reading the plug-in's names and texts again and
//    redrawing, work no host does on its audio thread. The values of a
//    program change need none: each reaches the host as automation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "lua/lua_call_result.h"
#include "modular/midi_event_list.h"
#include "platform/platform_services.h"
#include "platform/vst2/audio_effect.h"
#include "platform/vst_host_callback.h"
#include "plugin/engine_scripts/controller_libs.h"
#include "plugin/gui_rings.h"
#include "plugin/simple_parameter_storage.h"

class GenericVSTPlugin;
class KvfDSPInterface;
class KvfVSTParameterController;
class SynthController;
struct lua_State;

// The plug-in's editor, made by the GUI library for a plug-in and the editor
// size; the plug-in owns it.
AEffEditor* plugin_editor_new(GenericVSTPlugin* plugin, int width, int height);

class GenericVSTPlugin : public AudioEffectX,
                         public SimpleParameterStorage,
                         public KvfPluginEffect {
 public:
  // The largest number of frames the engine is given at once.
  static constexpr int kMaxChunkFrames = 1024;
  // The plain value of every conversion cache entry at first (bit pattern
  // 0x00800000): no stored value equals it at first, so the first read of
  // each parameter converts.
  static constexpr float kUnconvertedPlain = 1.17549435e-38f;
  // The editor size when the controller script gives none.
  static constexpr int kDefaultViewSize = 200;

  explicit GenericVSTPlugin(audioMasterCallback host);
  ~GenericVSTPlugin() override;
  // A plug-in whose controller's worker did not end keeps its storage for
  // good (the worker may still reach its stored values and rings).
  static void* operator new(size_t size);
  static void operator delete(void* block);
  GenericVSTPlugin(const GenericVSTPlugin&) = delete;
  GenericVSTPlugin& operator=(const GenericVSTPlugin&) = delete;

  // --- KvfPluginEffect ------------------------------------------------------
  AEffect* getAeffect() override { return AudioEffect::getAeffect(); }
  bool beginEdit(int32_t index) override { return AudioEffect::beginEdit(index); }
  bool endEdit(int32_t index) override { return AudioEffect::endEdit(index); }

  // --- Host parameters --------------------------------------------------------
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  // The normalised value of a parameter, converted from the stored plain
  // value through callbacks.toNormal when the stored value changed since the
  // last conversion; 0 for an index out of range.
  float getParameterNormalized(int index) override;
  // Stores the plain value that callbacks.fromNormal gives for the
  // normalised value (0 when the script fails); the engine receives it at
  // the start of the next audio chunk. A value outside 0..1 is taken as the
  // nearer end; NaN changes nothing.
  void setParameterPlain(int index, float normalized) override;

  void getParameterLabel(int32_t index, char* label) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  bool canParameterBeAutomated(int32_t index) override;
  bool getParameterProperties(int32_t index, VstParameterProperties* properties) override;

  // --- Programs and state -------------------------------------------------------
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;
  int32_t getChunk(void** data, bool isPreset = false) override;
  int32_t setChunk(void* data, int32_t byteSize, bool isPreset = false) override;

  // --- Processing -------------------------------------------------------------------
  // Keeps a rate the engine runs at (engine_accepts_sample_rate); any other
  // is refused and reported, and the rate set before stays.
  void setSampleRate(float rate) override;
  void suspend() override;
  void resume() override;
  int32_t processEvents(VstEvents* events) override;
  void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) override;

  // --- What the plug-in says about itself ----------------------------------------
  bool getInputProperties(int32_t index, VstPinProperties* properties) override;
  bool getOutputProperties(int32_t index, VstPinProperties* properties) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  int32_t getVendorVersion() override;
  // 0x6000: the short product name in a 16-byte field; 0x6010: the long name
  // "Group - Name" of the parameter (value) in a field of opt bytes.
  intptr_t vendorSpecific(int32_t code, intptr_t index, void* ptr, float opt) override;
  intptr_t canDo(char* text) override;
  int32_t getNumMidiInputChannels() override { return 1; }
  // effEditIdle also tells the host what waits for a thread of its own (see
  // the top of this file); everything else as the base does it. Suspending
  // and closing end every edit still open.
  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // Vendor-specific codes of the system's loader plug-ins.
  enum : int32_t { kVendorShortProductName = 0x6000, kVendorLongParameterName = 0x6010 };
  // How long the host must run no blocks, in editor idles and in seconds,
  // before the editor's idle sends the values the audio thread would.
  static constexpr int kIdlesWithoutBlocks = 8;
  static constexpr double kQuietSeconds = 0.5;

  // --- Inspection (tests, editor) ----------------------------------------------------
  SynthController* controller() const { return controller_; }
  // The engine side's parameter controller, which sends what the host is
  // to learn after each block: the editor's edits go through it.
  KvfVSTParameterController* hostNews() const { return parameterController_; }
  // The script states that convert parameter values: for setting and
  // reading them on the host's other threads, and the audio thread's own.
  lua_State* setValueState() const { return setValueState_; }
  lua_State* getValueState() const { return getValueState_; }
  lua_State* audioConversionState() const { return audioConversionState_; }
  KvfDSPInterface* engine() const { return engine_; }
  GuiMessageRings* guiRings() { return &guiRings_; }
  const std::string& prelude() const { return prelude_; }
  // The editor's size as the host's state keeps it.
  EditorPreferences& editorPreferences() { return editorPreferences_; }
  // Tells the host the editor's new size in pixels (audioMasterSizeWindow).
  bool resizeEditorWindow(int width, int height) { return sizeWindow(width, height); }

 private:
  void makeConversionStates();
  // Runs callbacks[callback](index + 1, value): in the audio thread's own
  // state on the audio thread, else in the shared state under its lock.
  // 1 with *result set when the call gave a number, 0 when it failed, -1
  // when the state has no such callback (or no state was made).
  int convert(const char* callback, lua_State* shared, t_lock sharedLock, unsigned index,
              double value, double* result);
  void readParameterInformation();
  bool hasInformation() const { return parameterInfo_ != nullptr; }
  // Position (1-based) of a parameter's information list as text ("" when
  // missing) and as a flag (false when missing or not a boolean).
  std::string informationText(unsigned index, size_t position) const;
  bool informationFlag(unsigned index, size_t position) const;
  bool pinProperties(int32_t index, int32_t count, VstPinProperties* properties);

  // Fields, in the order of the design. (The state chunks handed to the
  // host are kept per thread: plugin/chunk_answers.h.)
  lua_State* setValueState_ = nullptr;    // runs callbacks.fromNormal
  lua_State* getValueState_ = nullptr;    // runs callbacks.toNormal
  t_lock setValueLock_ = nullptr;
  t_lock getValueLock_ = nullptr;
  lua_State* displayState_ = nullptr;     // runs params.formatAscii
  t_lock displayLock_ = nullptr;
  // Runs both conversions for the host's audio thread alone.
  lua_State* audioConversionState_ = nullptr;
  t_lock audioConversionLock_ = nullptr;
  // Per parameter: the last conversion either way, the plain value's bits
  // above the normalised value's.
  std::atomic<uint64_t>* conversionCache_ = nullptr;
  char programName_[kVstMaxProgNameLen + 1];
  GuiMessageRings guiRings_;
  SynthController* controller_ = nullptr;
  KvfVSTParameterController* parameterController_ = nullptr;
  KvfGUICommunicationInterface* guiEnd_ = nullptr;  // the engine side's end
  KvfDSPInterface* engine_ = nullptr;
  LuaCallResult* parameterInfo_ = nullptr;   // callbacks.getParameterInfo per parameter
  LuaCallResult* indexedLabels_ = nullptr;   // callbacks.getIndexedParameterLabels per parameter
  MidiEventList midiInput_;  // a host block's events (MidiEventList::BLOCK_ROOM at most)
  MidiEvent midiSortRoom_[MidiEventList::BLOCK_ROOM];  // processEvents' scratch

  // Beyond the design.
  void (*destroyEngine_)(KvfDSPInterface*) = nullptr;  // pairs with the engine's maker
  std::string prelude_;                      // product prelude and host information
  AEffEditor* editor_ = nullptr;
  EditorPreferences editorPreferences_;
  // Blocks the audio thread has finished, and when it finished the last
  // (time_seconds); what the editor's idle saw of them (GUI thread only).
  std::atomic<uint32_t> blocksDone_{0};
  std::atomic<double> lastBlockEnd_{0.0};
  std::atomic<double> lastBlockSeconds_{0.0};  // the last block's length
  uint32_t blocksAtEditorIdle_ = 0;
  int idlesWithoutBlocks_ = 0;
};

// The library's entry point: asks the host for its interface version; null
// when the host answers 0, else a new plug-in's effect record (the host owns
// the plug-in and deletes it with effClose).
KVF_VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host);
