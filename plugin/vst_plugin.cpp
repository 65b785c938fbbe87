#include "plugin/vst_plugin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modules/classes/float_bits.h"
#include "platform/denormals.h"
#include "platform/locale_numbers.h"
#include "plugin/chunk_answers.h"
#include "plugin/engine_interface.h"
#include "plugin/engine_scripts/controller_libs.h"
#include "plugin/output_guard.h"
#include "plugin/parameter_controllers.h"
#include "plugin/product_factory.h"
#include "plugin/sample_rates.h"
#include "plugin/synth_controller.h"

namespace {

// The host's text length for parameter names and displays.
const int kHostTextLength = kVstMaxParamStrLen;  // 8
// The most characters of a text for a buffer of kVstMaxLabelLen (64) bytes:
// parameter names, which hosts give more room than 8 characters, and the
// label of the parameter properties.
const size_t kLabelTextLength = kVstMaxLabelLen - 1;

// Positions of a parameter information list (1-based, as the script returns them).
enum : size_t {
  kInfoName = 1,
  kInfoGroup = 3,
  kInfoSwitch = 5,
  kInfoAutomatable = 11,
};

const char* const kDisplayStateText =
    "local appInfo = require 'app_info'\n"
    "appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')\n"
    "params = require 'params'\n"
    "util = require 'util'\n"
    "params.useRobotoFormatting()\n";

const char* const kReleaseLoaderText = "package.preload = {}; collectgarbage'collect';";

// A script value as text: strings as they are, numbers as the script engine
// writes them (14 significant digits), anything else empty.
std::string valueText(const LuaValue& value) {
  if (value.kind == LuaValue::STRING) return value.text;
  if (value.kind == LuaValue::NUMBER) return kvf_float_to_string(value.number, 14);
  return std::string();
}

// A script result as a view size: a number truncated towards zero; anything
// else, 0, or a size a rectangle cannot hold gives the default.
int viewSize(const LuaCallResult& result, size_t i) {
  if (i >= result.values.size() || result.values[i].kind != LuaValue::NUMBER)
    return GenericVSTPlugin::kDefaultViewSize;
  const double size = std::trunc(result.values[i].number);
  if (!(size >= 1.0 && size <= 32767.0)) return GenericVSTPlugin::kDefaultViewSize;
  return static_cast<int>(size);
}

// How deep the audio thread's conversions nest Lua calls and how many
// value-stack slots they reach, for the room its state makes beforehand
// (lua_state_ready_for_audio): the product's go 4 calls deep (the callback,
// params.fromNormal, params.range, params.labels) in a few dozen slots.
// Room for four times that.
constexpr int kConversionCalls = 16;
constexpr int kConversionSlots = 128;

lua_State* newPreparedState(void* owner, const std::string& prelude, bool forAudio = false) {
  lua_State* L = forAudio ? lua_state_new_for_audio(owner) : lua_state_new(owner);
  lua_prepare_environment(L, kProductInfo.supportScriptPath, prelude.c_str());
  return L;
}

// Calls callbacks[name](index + 1, value) in L; as GenericVSTPlugin::convert
// answers.
int runConversion(lua_State* L, const char* name, unsigned index, double value, double* result) {
  if (!L) return -1;
  const int top = lua_gettop(L);
  int outcome = -1;
  if (lua_get_callback(L, name)) {
    lua_pushinteger(L, static_cast<lua_Integer>(index) + 1);
    lua_pushnumber(L, value);
    outcome = 0;
    if (lua_pcall(L, 2, 1, 0) == 0 && lua_isnumber(L, -1)) {
      *result = lua_tonumber(L, -1);
      outcome = 1;
    }
  }
  lua_settop(L, top);
  return outcome;
}

void closeState(lua_State*& L, t_lock lock) {
  critical_section_enter(lock);
  lua_state_close(L);
  L = nullptr;
  critical_section_leave(lock);
}

}  // namespace

// ---------------------------------------------------------------- construction

GenericVSTPlugin::GenericVSTPlugin(audioMasterCallback host)
    : AudioEffectX(host, 1, 0), SimpleParameterStorage(0), midiInput_(MidiEventList::BLOCK_ROOM) {
  // Every script state is made and first run here.
  const KvfCLocaleGuard cNumbers;
  std::memset(programName_, 0, sizeof programName_);

  // The maker's own host makes every script state see KVF_IS_STANDALONE.
  char hostProduct[256];
  std::memset(hostProduct, 0, sizeof hostProduct);
  if (getHostProductString(hostProduct)) {
    hostProduct[sizeof hostProduct - 1] = 0;
    if (std::strcmp(hostProduct, "KVF Universal Host") == 0) lua_set_standalone_flag();
  }

  setValueLock_ = critical_section_new();
  getValueLock_ = critical_section_new();
  displayLock_ = critical_section_new();
  audioConversionLock_ = critical_section_new();

  const ProductEngineFactory factory = product_engine_factory();
  engine_ = factory.create();
  destroyEngine_ = factory.destroy;

  int n = engine_ ? engine_->getExportedParameterCount() : 0;
  if (n < 0) n = 0;
  numParams = n;
  cEffect.numParams = n;
  resize(n);
  if (n > 0) {
    conversionCache_ = new std::atomic<uint64_t>[n];
    for (int i = 0; i < n; ++i)
      conversionCache_[i].store(float_pair(kUnconvertedPlain, 0.0f), std::memory_order_relaxed);
  }

  setNumInputs(kProductInfo.effectFlag ? 2 : 0);
  setNumOutputs(2);
  canProcessReplacing();
  isSynth(kProductInfo.effectFlag == 0);
  setUniqueID(kProductInfo.uniqueId);
  programsAreChunks();
  for (int i = 0; i < n; ++i) setAutomatable(static_cast<unsigned>(i), true);

  prelude_ = std::string(kProductInfo.prelude) + "\n" + plugin_host_info_text(this);

  // The engine side's parameter controller: it tells the host nothing as
  // values are set, and keeps what the host is to learn later.
  parameterController_ = new KvfVSTParameterController(this, host, this, false);

  controller_ = new SynthController(kProductInfo.supportScriptPath, prelude_.c_str());
  lua_State* controllerState = controller_->getLuaState();
  {
    ScopedCriticalSection hold(controller_->getLock());
    if (controllerState) {
      if (engine_) engine_->control(DSP_REGISTER_LUA, controllerState, nullptr);
      host_library_register(controllerState, parameterController_, &editorPreferences_);
    }
  }

  KvfSimpleGUICommunicationForSynth* guiEnd = new KvfSimpleGUICommunicationForSynth(&guiRings_);
  guiRings_.synthEnd = guiEnd;
  guiEnd_ = guiEnd;

  controller_->init(engine_, parameterController_, guiEnd_);

  const LockedLuaState controllerLocked{controllerState, controller_->getLock()};
  int width = kDefaultViewSize, height = kDefaultViewSize;
  if (controllerState) {
    LuaCallResult size =
        LuaCallResult::call(controllerLocked, "return appInfo.defaultViewWidth, appInfo.defaultViewHeight");
    width = viewSize(size, 0);
    height = viewSize(size, 1);
  }

  makeConversionStates();
  readParameterInformation();

  const LockedLuaState states[] = {{setValueState_, setValueLock_},
                                   {getValueState_, getValueLock_},
                                   {displayState_, displayLock_},
                                   {audioConversionState_, audioConversionLock_}};
  for (const LockedLuaState& state : states) {
    if (!state.state) continue;
    ScopedCriticalSection hold(state.lock);
    lua_run_string(state.state, kReleaseLoaderText, 0);
  }
  if (audioConversionState_) {
    // From here on its collector stands still and its stacks have room.
    ScopedCriticalSection hold(audioConversionLock_);
    lua_state_ready_for_audio(audioConversionState_, kConversionCalls, kConversionSlots);
  }

  editor_ = plugin_editor_new(this, width, height);
  setEditor(editor_);

  vst_copy_text(programName_, "Default", kVstMaxProgNameLen);
}

void GenericVSTPlugin::makeConversionStates() {
  setValueState_ = newPreparedState(this, prelude_);
  getValueState_ = newPreparedState(this, prelude_);
  displayState_ = newPreparedState(this, prelude_);
  audioConversionState_ = newPreparedState(this, prelude_, true);
  const LockedLuaState converters[] = {{setValueState_, setValueLock_},
                                       {getValueState_, getValueLock_},
                                       {audioConversionState_, audioConversionLock_}};
  for (const LockedLuaState& state : converters) {
    if (!state.state) continue;
    ScopedCriticalSection hold(state.lock);
    lua_run_string(state.state, "require 'parameter_converter'", 0);
    lua_call_table_function(state.state, "initializeParameterConverter", "callbacks", 0);
  }
  if (displayState_) {
    ScopedCriticalSection hold(displayLock_);
    lua_run_string(displayState_, kDisplayStateText, 0);
  }
}

void GenericVSTPlugin::readParameterInformation() {
  const int n = count();
  lua_State* controllerState = controller_ ? controller_->getLuaState() : nullptr;
  if (n <= 0 || !controllerState) return;
  parameterInfo_ = new LuaCallResult[n];
  indexedLabels_ = new LuaCallResult[n];
  const LockedLuaState state{controllerState, controller_->getLock()};
  for (int i = 0; i < n; ++i) {
    const LuaValue index = LuaValue::fromNumber(i + 1);
    const LuaValue length = LuaValue::fromNumber(kHostTextLength);
    parameterInfo_[i] = LuaCallResult::call(
        state, "return callbacks.getParameterInfo(arg[1], arg[2], arg[3], arg[4])", index, length,
        LuaValue::fromString("vstName"), LuaValue::fromString("vstGroup"));
    indexedLabels_[i] = LuaCallResult::call(
        state, "return callbacks.getIndexedParameterLabels(arg[1], arg[2])", index, length);
  }
}

void* GenericVSTPlugin::operator new(size_t size) { return ::operator new(size); }

void GenericVSTPlugin::operator delete(void* block) {
  if (!storage_kept_for_good(block)) ::operator delete(block);
}

GenericVSTPlugin::~GenericVSTPlugin() {
  setEditor(nullptr);
  delete editor_;
  editor_ = nullptr;
  // No edit outlives the plug-in: the ends go out within effClose.
  if (parameterController_) parameterController_->endOpenEdits(true);

  // The controller's worker reads the engine, the GUI end, the parameter
  // controller and through it this object's stored values: when it does not
  // end, all of them stay allocated for good (the controller keeps its own).
  const bool workerEnded = !controller_ || controller_->stopWorker();
  if (!workerEnded) storage_keep_for_good(this);
  // Suspends the engine and shuts it down.
  delete controller_;
  controller_ = nullptr;
  if (workerEnded) {
    if (destroyEngine_) destroyEngine_(engine_);
    delete parameterController_;
    guiRings_.synthEnd = nullptr;
    delete guiEnd_;
  }
  engine_ = nullptr;
  parameterController_ = nullptr;
  guiEnd_ = nullptr;

  closeState(setValueState_, setValueLock_);
  closeState(getValueState_, getValueLock_);
  closeState(displayState_, displayLock_);
  closeState(audioConversionState_, audioConversionLock_);
  critical_section_free(setValueLock_);
  critical_section_free(getValueLock_);
  critical_section_free(displayLock_);
  critical_section_free(audioConversionLock_);

  delete[] parameterInfo_;
  delete[] indexedLabels_;
  delete[] conversionCache_;
  chunk_answers::release(this);
}

// ---------------------------------------------------------------- parameter information

std::string GenericVSTPlugin::informationText(unsigned index, size_t position) const {
  const LuaValueVector& values = parameterInfo_[index].values;
  return position <= values.size() ? valueText(values[position - 1]) : std::string();
}

bool GenericVSTPlugin::informationFlag(unsigned index, size_t position) const {
  const LuaValueVector& values = parameterInfo_[index].values;
  if (position > values.size()) return false;
  const LuaValue& value = values[position - 1];
  return value.kind == LuaValue::BOOLEAN && value.flag;
}

void GenericVSTPlugin::getParameterName(int32_t index, char* text) {
  const unsigned i = static_cast<unsigned>(index);
  if (!hasInformation() || i >= static_cast<unsigned>(count())) {
    text[0] = 0;
    return;
  }
  // Hosts give more room than the interface's 8 characters; names are long.
  const std::string name = informationText(i, kInfoGroup) + ": " + informationText(i, kInfoName);
  vst_copy_text(text, name.c_str(), kLabelTextLength);
}

void GenericVSTPlugin::getParameterLabel(int32_t index, char* label) {
  // The unit is part of the display text: the label is empty.
  (void)index;
  label[0] = 0;
}

bool GenericVSTPlugin::canParameterBeAutomated(int32_t index) {
  if (!hasInformation()) return true;
  const unsigned i = static_cast<unsigned>(index);
  if (i >= static_cast<unsigned>(count())) return false;
  return parameterInfo_[i].values.size() > 10 && informationFlag(i, kInfoAutomatable);
}

bool GenericVSTPlugin::getParameterProperties(int32_t index, VstParameterProperties* properties) {
  const unsigned i = static_cast<unsigned>(index);
  if (!hasInformation() || !properties || i >= static_cast<unsigned>(count())) return false;
  // The label field holds 64 bytes: 63 characters and the terminator.
  vst_copy_text(properties->label, informationText(i, kInfoName).c_str(), kLabelTextLength);
  properties->flags = (informationFlag(i, kInfoSwitch) && indexedLabels_[i].values.size() == 2)
                          ? kVstParameterIsSwitch
                          : 0;
  return true;
}

// ---------------------------------------------------------------- parameter values

void GenericVSTPlugin::setParameter(int32_t index, float value) { setParameterPlain(index, value); }

float GenericVSTPlugin::getParameter(int32_t index) { return getParameterNormalized(index); }

int GenericVSTPlugin::convert(const char* callback, lua_State* shared, t_lock sharedLock,
                               unsigned index, double value, double* result) {
  if (audioConversionState_ && controller_ && controller_->onAudioThread() &&
      critical_section_try_enter(audioConversionLock_)) {
    int outcome;
    {
      // Counts what the state allocates: nothing, its scripts being as they are.
      const AudioWorkScope audioWork;
      outcome = runConversion(audioConversionState_, callback, index, value, result);
    }
    critical_section_leave(audioConversionLock_);
    return outcome;
  }
  ScopedCriticalSection hold(sharedLock);
  return runConversion(shared, callback, index, value, result);
}

void GenericVSTPlugin::setParameterPlain(int index, float normalized) {
  const unsigned i = static_cast<unsigned>(index);
  if (i >= static_cast<unsigned>(count())) return;
  // A host value is a position in 0..1: beyond an end (an overshooting
  // curve, an infinity) it counts as that end; not a number, it is no
  // position at all and the parameter keeps what it holds.
  if (std::isnan(normalized)) return;
  normalized = std::min(std::max(normalized, 0.0f), 1.0f);
  // The position the host read back, sent again (a flat automation lane):
  // the value it stands for is kept as it is, not taken through the curve
  // and back, which can land a hair away from it.
  const uint64_t cached = conversionCache_[i].load(std::memory_order_acquire);
  if (normalized == float_pair_low(cached) && getStoredValue(i) == float_pair_high(cached))
    return;
  const KvfCLocaleGuard cNumbers;
  float plain = getStoredValue(i);  // kept when nothing converts
  double converted = 0.0;
  const int outcome = convert("fromNormal", setValueState_, setValueLock_, i, normalized, &converted);
  if (outcome >= 0) {
    plain = outcome > 0 ? static_cast<float>(converted) : 0.0f;
    setStoredValue(i, plain);
  }
  // The pair this call made, not the storage read again: another thread (a
  // program change) may have stored a value since, which this position does
  // not stand for.
  conversionCache_[i].store(float_pair(plain, normalized), std::memory_order_release);
}

float GenericVSTPlugin::getParameterNormalized(int index) {
  const unsigned i = static_cast<unsigned>(index);
  if (i >= static_cast<unsigned>(count())) return 0.0f;
  const float stored = getStoredValue(i);
  uint64_t cached = conversionCache_[i].load(std::memory_order_acquire);
  if (stored == float_pair_high(cached)) return float_pair_low(cached);

  const KvfCLocaleGuard cNumbers;
  double result = 0.0;
  convert("toNormal", getValueState_, getValueLock_, i, stored, &result);
  const float normalized = result >= 0.0 ? static_cast<float>(std::min(result, 1.0)) : 0.0f;
  // Left only where no conversion left a pair meanwhile: a value set since
  // keeps the position the host gave it, which it reads back.
  conversionCache_[i].compare_exchange_strong(cached, float_pair(stored, normalized),
                                              std::memory_order_release,
                                              std::memory_order_relaxed);
  return normalized;
}

void GenericVSTPlugin::getParameterDisplay(int32_t index, char* text) {
  const unsigned i = static_cast<unsigned>(index);
  if (i >= static_cast<unsigned>(count())) {
    text[0] = 0;
    return;
  }
  const float stored = getStoredValue(i);

  if (indexedLabels_ && !indexedLabels_[i].values.empty()) {
    // Label k (1-based) for a stored value of k and a bit; ASCII only.
    const LuaValueVector& labels = indexedLabels_[i].values;
    std::string label;
    if (stored >= 1.0f && stored < static_cast<float>(labels.size()) + 1.0f) {
      const size_t k = static_cast<size_t>(stored);
      if (k >= 1 && k <= labels.size()) label = valueText(labels[k - 1]);
    }
    char shown[kHostTextLength];
    std::memset(shown, 0, sizeof shown);
    size_t kept = 0;
    for (size_t b = 0; b < label.size() && b < kHostTextLength - 1; ++b) {
      const unsigned char c = static_cast<unsigned char>(label[b]);
      if (c < 128) shown[kept++] = static_cast<char>(c);
    }
    std::memcpy(text, shown, sizeof shown);
    return;
  }

  const LockedLuaState display{displayState_, displayLock_};
  if (!display.state) {
    text[0] = 0;
    return;
  }
  LuaCallResult result =
      LuaCallResult::call(display, "return params.formatAscii(appParams[arg[1]], arg[2], arg[3])",
                          LuaValue::fromNumber(static_cast<double>(i) + 1.0),
                          LuaValue::fromNumber(stored), LuaValue::fromNumber(kHostTextLength));
  if (result.error || result.values.empty()) {
    text[0] = 0;
    return;
  }
  const std::string shown = valueText(result.values[0]);
  const size_t n = std::min(shown.size(), static_cast<size_t>(kHostTextLength));
  std::memcpy(text, shown.data(), n);
  text[n] = 0;
  text[kHostTextLength] = 0;
}

// ---------------------------------------------------------------- programs and state

void GenericVSTPlugin::setProgramName(char* name) {
  vst_copy_text(programName_, name, kVstMaxProgNameLen);
}

void GenericVSTPlugin::getProgramName(char* name) {
  vst_copy_text(name, programName_, kVstMaxProgNameLen);
}

int32_t GenericVSTPlugin::getChunk(void** data, bool isPreset) {
  (void)isPreset;  // programs and banks are the same chunk
  *data = nullptr;
  if (!controller_) return 0;
  // Measured and copied in one pass: a state that changes meanwhile (a
  // program change, a value, a link) is taken whole, before or after. The
  // text stays this thread's answer until it asks again (the host reads it
  // after the call returns, while other threads may ask for theirs).
  std::string text;
  if (!controller_->saveState(&text)) return 0;
  const int32_t size = static_cast<int32_t>(text.size());
  *data = chunk_answers::keep(this, std::move(text));
  return size;
}

int32_t GenericVSTPlugin::setChunk(void* data, int32_t byteSize, bool isPreset) {
  (void)isPreset;
  if (!controller_ || byteSize <= 0 || !data) return 0;
  controller_->restoreState(data, byteSize);
  // The display update the state asked for, on the host's thread that
  // loaded it, now that the controller's lock is free again.
  if (parameterController_) parameterController_->tellHostDisplay();
  return byteSize;
}

// ---------------------------------------------------------------- telling the host

static_assert(GenericVSTPlugin::kQuietSeconds >= KvfVSTParameterController::kStillSeconds,
              "the editor's idle ends the links' edits only after they have been still");

intptr_t GenericVSTPlugin::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Any opcode may run a script: the controller's, a conversion's, the editor's.
  const KvfCLocaleGuard cNumbers;
  const intptr_t answer = AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
  // A host that stops running blocks (the plug-in deactivated, its engine
  // stopped) leaves the links still: their edits end on its idle, editor
  // open or not, once no block has come for the links' stillness (or for
  // two of its blocks, where a block lasts longer). Its values wait.
  if (opcode == effEditIdle && parameterController_) {
    const double quiet = std::max(KvfVSTParameterController::kStillSeconds,
                                  2.0 * lastBlockSeconds_.load(std::memory_order_relaxed));
    if (time_seconds() - lastBlockEnd_.load(std::memory_order_relaxed) >= quiet)
      parameterController_->endOpenEdits(false);
  }
  if (opcode == effEditIdle && editor_ && editor_->isOpen() && parameterController_) {
    // The display update waits for a thread of the host's that is not its
    // audio thread; this is one.
    parameterController_->tellHostDisplay();
    // The values go out after each block. While the host runs none (it has
    // stopped processing with the editor open), its editor idle takes them
    // over: after kIdlesWithoutBlocks idles in a row and kQuietSeconds
    // without a block. No link has moved since, so their open edits end
    // here too (kQuietSeconds is longer than the links' stillness).
    const uint32_t blocks = blocksDone_.load(std::memory_order_acquire);
    if (blocks != blocksAtEditorIdle_) {
      blocksAtEditorIdle_ = blocks;
      idlesWithoutBlocks_ = 0;
    } else if (idlesWithoutBlocks_ < kIdlesWithoutBlocks) {
      ++idlesWithoutBlocks_;
    }
    if (idlesWithoutBlocks_ >= kIdlesWithoutBlocks &&
        time_seconds() - lastBlockEnd_.load(std::memory_order_relaxed) >= kQuietSeconds)
      parameterController_->tellHostValues();
  }
  return answer;
}

// ---------------------------------------------------------------- processing

void GenericVSTPlugin::setSampleRate(float rate) {
  if (engine_accepts_sample_rate(rate)) {
    AudioEffectX::setSampleRate(rate);
    return;
  }
  report_refused_sample_rate("GenericVSTPlugin", rate, getSampleRate());
}

void GenericVSTPlugin::suspend() {
  if (controller_) controller_->suspend();
  // No block runs until the host resumes: no edit stays open meanwhile.
  if (parameterController_) parameterController_->endOpenEdits(true);
}

void GenericVSTPlugin::resume() {
  AudioEffectX::resume();
  if (controller_) controller_->resume(getSampleRate());
}

int32_t GenericVSTPlugin::processEvents(VstEvents* events) {
  const KvfCLocaleGuard cNumbers;
  if (!events) return 1;
  VstEvent* const* list = vstEventList(events);
  auto midiOf = [list](int32_t e) -> const VstMidiEvent* {
    const VstEvent* event = list[e];
    return event && event->type == kVstMidiType ? reinterpret_cast<const VstMidiEvent*>(event)
                                                : nullptr;
  };
  auto rankOf = [](const VstMidiEvent* midi) {
    return midi_keep_rank(static_cast<uint8_t>(midi->midiData[0]),
                          static_cast<uint8_t>(midi->midiData[1]),
                          static_cast<uint8_t>(midi->midiData[2]));
  };
  // The list holds a block's worth (MidiEventList::BLOCK_ROOM) whatever the
  // host sends: the events of a longer block, counted first, are kept by
  // rank (note-offs, then note-ons and the pedal, then the rest, each the
  // first that came), and the others counted as dropped.
  uint32_t taken[MIDI_KEEP_RANKS] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  if (static_cast<uint64_t>(midiInput_.count) + static_cast<uint64_t>(events->numEvents) >
      midiInput_.capacity) {
    uint32_t incoming[MIDI_KEEP_RANKS] = {};
    for (int32_t e = 0; e < events->numEvents; ++e)
      if (const VstMidiEvent* midi = midiOf(e)) ++incoming[rankOf(midi)];
    midiInput_.makeRoom(incoming, taken);
  }
  const uint32_t first = midiInput_.count;
  for (int32_t e = 0; e < events->numEvents; ++e) {
    const VstMidiEvent* midi = midiOf(e);
    if (!midi) continue;
    uint32_t& room = taken[rankOf(midi)];
    if (room == 0) continue;
    --room;
    // A negative offset (a host error) plays at the start of the block
    // instead of never; one past the block plays at its last frame
    // (processReplacing).
    const uint32_t frame = midi->deltaFrames > 0 ? static_cast<uint32_t>(midi->deltaFrames) : 0u;
    midiInput_.append(frame, static_cast<uint8_t>(midi->midiData[0]),
                      static_cast<uint8_t>(midi->midiData[1]),
                      static_cast<uint8_t>(midi->midiData[2]), 0, 0.0f);
  }
  // In the host's order: one sort, stable, for the whole call.
  midiInput_.sortFrom(first, midiSortRoom_);
  const uint64_t dropped = midiInput_.takeDropped();
  if (dropped && controller_) controller_->countDroppedMidi(dropped);
  return 1;
}

void GenericVSTPlugin::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) {
  const KvfCLocaleGuard cNumbers;
  const int32_t level = getCurrentProcessLevel();

  // Inputs are looked at only when the product has any: an instrument's
  // host may hand over an array without entries.
  const int inputCount = kProductInfo.effectFlag ? 2 : 0;
  float* in[2] = {nullptr, nullptr};
  float** inputPair = nullptr;
  if (inputCount == 2 && inputs && inputs[0] && inputs[1]) {
    in[0] = inputs[0];
    in[1] = inputs[1];
    inputPair = in;
  }
  float* out[2] = {nullptr, nullptr};
  float** outputPair = nullptr;
  if (outputs && outputs[0] && outputs[1]) {
    out[0] = outputs[0];
    out[1] = outputs[1];
    outputPair = out;
  }

  DSPTransport transport = {false, 0.0, 120.0};
  DSPTransport* transportPointer = nullptr;
  double hostRate = 0.0;
  if (const VstTimeInfo* time = getTimeInfo(kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying)) {
    transport.playing = (time->flags & kVstTransportPlaying) != 0;
    transport.ppq = time->ppqPos;
    transport.tempo = time->tempo;
    hostRate = time->sampleRate;
    transportPointer = &transport;
  }

  if (!controller_) {
    midiInput_.clear();  // nothing plays them
    return;
  }
  if (sampleFrames <= 0) return;
  // The host's own floating-point mode comes back when the block is done.
  const KvfDenormalGuard denormals;
  const bool realtime = level != kVstProcessLevelUser && level != kVstProcessLevelOffline;
  // An event timed past the block plays at its last frame: every event the
  // host gave for this block plays in it, and none is left for a later one.
  midiInput_.clampFrames(static_cast<uint32_t>(sampleFrames - 1));

  int32_t remaining = sampleFrames;
  while (remaining > 0) {
    const int m = remaining < kMaxChunkFrames ? remaining : kMaxChunkFrames;
    controller_->process(&midiInput_, nullptr, inputPair, outputPair, m, realtime, inputCount, 2,
                         transportPointer);
    midiInput_.consumeFrames(m);
    if (inputPair) {
      in[0] += m;
      in[1] += m;
    }
    if (outputPair) {
      out[0] += m;
      out[1] += m;
    }
    remaining -= m;
    if (remaining > 0 && transportPointer) {
      // A host that reports no rate the engine runs at: the controller's.
      const double rate =
          engine_accepts_sample_rate(hostRate) ? hostRate : controller_->getSampleRate();
      transport.ppq += m / rate * transport.tempo / 60.0;
    }
  }

  // The host never receives a non-finite sample: one would stay in its mix
  // and effects. Such samples leave as 0; the controller counts them here
  // and its worker thread reports them, since this thread may not write.
  if (outputPair) {
    const uint32_t bad = zero_non_finite_samples(outputs[0], sampleFrames) +
                         zero_non_finite_samples(outputs[1], sampleFrames);
    if (bad) controller_->countNonFiniteOutput(bad);
  }

  // The block is done and the engine given back: no lock of the plug-in's
  // is held here, so the host may hear the values it is to learn, and the
  // links' edits end once their controllers have been still for the frames
  // of kStillSeconds.
  if (parameterController_)
    parameterController_->tellHostValuesAfterBlock(sampleFrames, controller_->getSampleRate());
  lastBlockSeconds_.store(sampleFrames / std::max(static_cast<double>(controller_->getSampleRate()), 1.0),
                          std::memory_order_relaxed);
  lastBlockEnd_.store(time_seconds(), std::memory_order_relaxed);
  blocksDone_.fetch_add(1, std::memory_order_release);
}

// ---------------------------------------------------------------- what the plug-in says

bool GenericVSTPlugin::pinProperties(int32_t index, int32_t pinCount, VstPinProperties* properties) {
  if (!properties || index < 0 || index >= pinCount) return false;
  std::snprintf(properties->label, sizeof properties->label, "%s %1d", kProductInfo.productName,
                static_cast<int>(index) + 1);
  properties->flags = kVstPinIsActive | kVstPinIsStereo;
  return true;
}

bool GenericVSTPlugin::getInputProperties(int32_t index, VstPinProperties* properties) {
  return pinProperties(index, cEffect.numInputs, properties);
}

bool GenericVSTPlugin::getOutputProperties(int32_t index, VstPinProperties* properties) {
  return pinProperties(index, cEffect.numOutputs, properties);
}

bool GenericVSTPlugin::getEffectName(char* name) {
  vst_copy_text(name, kProductInfo.productName, kVstMaxEffectNameLen);
  return true;
}

bool GenericVSTPlugin::getVendorString(char* text) {
  vst_copy_text(text, kProductInfo.makerName, kVstMaxVendorStrLen);
  return true;
}

bool GenericVSTPlugin::getProductString(char* text) {
  vst_copy_text(text, kProductInfo.productName, kVstMaxProductStrLen);
  return true;
}

int32_t GenericVSTPlugin::getVendorVersion() { return kProductInfo.vendorVersion; }

intptr_t GenericVSTPlugin::vendorSpecific(int32_t code, intptr_t index, void* ptr, float opt) {
  if (code == kVendorShortProductName) {
    if (!ptr) return 0;
    char field[16];
    std::memset(field, 0, sizeof field);
    std::memcpy(field, kProductInfo.shortProductName,
                strnlen(kProductInfo.shortProductName, sizeof field));
    std::memcpy(ptr, field, sizeof field);
    return 1;
  }
  if (code == kVendorLongParameterName) {
    if (!ptr || index < 0 || index >= count() || !(opt > 0.0f) || !hasInformation()) return 0;
    const unsigned i = static_cast<unsigned>(index);
    const std::string text = informationText(i, kInfoGroup) + " - " + informationText(i, kInfoName);
    const int length = opt >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(opt);
    if (length <= 0) return 1;
    char* field = static_cast<char*>(ptr);
    const size_t copied = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(field, text.data(), copied);
    std::memset(field + copied, 0, static_cast<size_t>(length) - copied);
    return 1;
  }
  return 0;
}

intptr_t GenericVSTPlugin::canDo(char* text) {
  static const char* const kCan[] = {"receiveVstEvent",      "receiveVstEvents",
                                     "receiveVstMidiEvent",  "receiveVstMidiEvents",
                                     "receiveVstTimeInfo",   "useCocoa"};
  for (const char* can : kCan)
    if (std::strcmp(text, can) == 0) return 1;
  if (std::strcmp(text, "hasCockosViewAsConfig") == 0) return static_cast<intptr_t>(0xbeef0000);
  return 0;
}

// ---------------------------------------------------------------- entry point

AEffect* VSTPluginMain(audioMasterCallback host) {
  if (!host) return nullptr;
  if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  try {
    GenericVSTPlugin* plugin = new GenericVSTPlugin(host);
    return plugin->getAeffect();
  } catch (...) {
    // No exception may cross into the host.
    return nullptr;
  }
}
