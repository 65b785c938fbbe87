#include "plugin/synth_controller.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modular/midi_event_list.h"
#include "platform/debug_output.h"
#include "plugin/engine_scripts/synth_lib.h"
#include "plugin/gui_rings.h"
#include "plugin/midi_link_map.h"
#include "plugin/parameter_controllers.h"
#include "plugin/sample_rates.h"

namespace {

constexpr uint32_t kRingMask = SynthController::RING_SIZE - 1;
// The largest frame an injected event can be given; later times wait there.
constexpr double kMaxFrame = 2147483647.0;

// True when a and b differ; a NaN on either side counts as no difference.
inline bool differs(float a, float b) { return a < b || a > b; }

// A program change the program table answers (data bytes above 127, which
// injected events may carry, select nothing).
inline bool isProgramChange(const MidiEvent& e) { return (e.status & 0xF0) == 0xC0 && e.data1 < 128; }

// A slot's float read as a held-note mask; anything that is not a mask
// (negative, too large, not a number) reads as no notes.
inline uint32_t maskFromSlot(float value) {
  if (!(value >= 0.0f && value < 16777216.0f))
    return 0;
  return static_cast<uint32_t>(value);
}

void report(const char* text) { kvf_debug_output(text); }

} // namespace

// The parameters as MIDI links see them.
struct SynthController::LinkTarget {
  SynthController* c;
  unsigned linkParameterCount() const { return c->parameterCount_; }
  float linkParameterValue(unsigned p) const {
    return c->values_[p].load(std::memory_order_relaxed);
  }
  void linkSetParameter(unsigned p, float v) {
    if (p < c->exportedCount_) {
      if (c->parameterController_)
        c->parameterController_->setParameter(static_cast<int>(p), v);
    } else {
      c->values_[p].store(v, std::memory_order_relaxed);
      c->changed_[p].store(1, std::memory_order_release);
      c->ownValuesVersion_.fetch_add(1, std::memory_order_release);
    }
  }
};

// --- Construction ------------------------------------------------------------

SynthController::SynthController(const char* supportScriptPath, const char* prelude)
    : luaState_(nullptr), engine_(nullptr), active_(false), parameterController_(nullptr),
      parameterCount_(0), exportedCount_(0), values_(nullptr), changed_(nullptr),
      guiEnd_(nullptr), state_(STATE_FREE), request_(0), stop_(0), ringWords_(nullptr),
      ringTimes_(nullptr), ringValues_(nullptr), skipCount_(0), writeIndex_(0), readIndex_(0),
      worker_(nullptr), lock_(critical_section_new()), sampleRate_(kEngineDefaultSampleRate),
      lastProcessStart_(time_seconds()), safeContextCount_(1), ratePending_(false),
      fadeInPending_(true), pending_(new MidiEventList(MidiEventList::BLOCK_ROOM)),
      linkMap_(nullptr), outputValues_(nullptr), outputCount_(0), softClipping_(true),
      defaultTransport_{false, 0.0, 120.0},
      supportScriptPath_(supportScriptPath ? supportScriptPath : ""),
      prelude_(prelude ? prelude : ""), ownership_(this), engineHoldDepth_(0),
      holdTookWord_(false), processCalls_(0), meterRate_(kEngineDefaultSampleRate), meterResets_(0),
      meterResetsApplied_(0), scratch_(nullptr),
      workerStopped_(true) {
  ringWords_ = new std::atomic<uint32_t>[RING_SIZE];
  ringTimes_ = new double[RING_SIZE];
  ringValues_ = new float[RING_SIZE];
  for (uint32_t i = 0; i < RING_SIZE; ++i) {
    ringWords_[i].store(0, std::memory_order_relaxed);
    ringTimes_[i] = 0.0;
    ringValues_[i] = 0.0f;
  }
  for (int i = 0; i < SLOT_COUNT; ++i)
    slots_[i].store(i <= SLOT_PROGRAM ? -1.0f : 0.0f, std::memory_order_relaxed);
  slots_[SLOT_TEMPO].store(120.0f, std::memory_order_relaxed);
  scratch_ = new float[static_cast<size_t>(SCRATCH_CHANNELS) * MAX_CHUNK]();
  for (int c = 0; c < SCRATCH_CHANNELS; ++c)
    scratchChannels_[c] = scratch_ + static_cast<size_t>(c) * MAX_CHUNK;
  meters_.init(kEngineDefaultSampleRate);
  partEvents_ = new MidiEventList(MidiEventList::BLOCK_ROOM);
}

SynthController::~SynthController() {
  suspend();
  stop_.store(1, std::memory_order_release);
  workerStopped_ = thread_close(worker_);
  worker_ = nullptr;
  if (!workerStopped_)
    report("SynthController: the worker thread did not stop; its script state is left open\n");

  // Take the engine for good before anything the audio thread uses is freed.
  // suspend gave up after about 5 s; wait longer, in bounded steps.
  // A process call that has given the word back may still be metering: wait
  // for it to return as well.
  bool held = false;
  for (int attempt = 0; attempt <= SHUTDOWN_EXTRA_ATTEMPTS; ++attempt) {
    if (!held)
      held = tryTakeForSuspend();
    if (held && processCalls_.load(std::memory_order_acquire) == 0)
      break;
    if (attempt == 0 && !held)
      report("SynthController: the audio thread still holds the engine; waiting\n");
    thread_sleep(SUSPEND_SLEEP_MS);
  }
  held = held && processCalls_.load(std::memory_order_acquire) == 0;
  if (!held)
    report("SynthController: the audio thread never let go of the engine; it is not shut down\n");

  if (auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine_))
    wrapper->setEngineOwnership(nullptr);

  if (workerStopped_) {
    if (guiEnd_ && luaState_) {
      ScopedCriticalSection guard(lock_);
      guiEnd_->unregisterLuaAccess(luaState_);
    }
    critical_section_free(lock_);
    lock_ = nullptr;
    lua_state_close(luaState_);
    luaState_ = nullptr;
  }
  if (held && !workerStopped_)
    report("SynthController: the engine is not shut down while the worker may still use it\n");
  if (held && workerStopped_) {
    delete[] values_;
    delete[] changed_;
    delete[] announce_;
    if (engine_)
      engine_->shutdown();
    delete pending_;
    delete partEvents_;
    delete[] programRow_;
    delete[] stateRow_;
    freePrograms(programs_.load(std::memory_order_acquire));
    delete linkMap_.load(std::memory_order_acquire);
    delete[] outputValues_;
    delete[] ringWords_;
    delete[] ringTimes_;
    delete[] ringValues_;
    delete[] scratch_;
  }
  // Otherwise everything the audio thread may still touch is left allocated.
}

lua_State* SynthController::getLuaState() {
  if (!luaState_) {
    ScopedCriticalSection guard(lock_);
    luaState_ = lua_state_new(this);
    if (luaState_) {
      lua_prepare_environment(luaState_,
                              supportScriptPath_.empty() ? nullptr : supportScriptPath_.c_str(),
                              prelude_.c_str());
      lua_run_string(luaState_, "require 'synth_controller'", 0);
    }
  }
  return luaState_;
}

void SynthController::init(KvfDSPInterface* engine,
                           KvfParameterControllerInterface* parameterController,
                           KvfGUICommunicationInterface* guiEnd) {
  lua_State* L = getLuaState();
  engine_ = engine;
  parameterController_ = parameterController;
  guiEnd_ = guiEnd;
  if (!engine_)
    return;
  int exported = engine_->getExportedParameterCount();
  int count = engine_->getParameterCount();
  exportedCount_ = exported > 0 ? static_cast<unsigned>(exported) : 0;
  parameterCount_ = count > 0 ? static_cast<unsigned>(count) : 0;

  if (parameterCount_ != 0) {
    values_ = new (std::nothrow) std::atomic<float>[parameterCount_];
    changed_ = new (std::nothrow) std::atomic<uint8_t>[parameterCount_];
    announce_ = new (std::nothrow) std::atomic<uint8_t>[parameterCount_];
    programRow_ = new (std::nothrow) float[parameterCount_];
    stateRow_ = new (std::nothrow) float[parameterCount_];
    if (!values_ || !changed_ || !announce_ || !programRow_ || !stateRow_) {
      delete[] values_;
      delete[] changed_;
      delete[] announce_;
      delete[] programRow_;
      delete[] stateRow_;
      values_ = nullptr;
      changed_ = nullptr;
      announce_ = nullptr;
      programRow_ = nullptr;
      stateRow_ = nullptr;
      parameterCount_ = 0;
    }
    ParameterNotificationGuard quiet(parameterController_);
    for (unsigned i = 0; i < parameterCount_; ++i) {
      float x = engine_->getParameter(static_cast<int>(i));
      if (i < exportedCount_ && parameterController_)
        parameterController_->setParameter(static_cast<int>(i), x);
      values_[i].store(x, std::memory_order_relaxed);
      changed_[i].store(0, std::memory_order_relaxed);
      announce_[i].store(0, std::memory_order_relaxed);
    }
  }
  if (exportedCount_ > parameterCount_)
    exportedCount_ = parameterCount_;

  int outputs = engine_->getOutputValueCount();
  if (outputs > 0) {
    outputValues_ = new (std::nothrow) std::atomic<float>[static_cast<unsigned>(outputs)];
    if (outputValues_) {
      outputCount_ = static_cast<unsigned>(outputs);
      for (unsigned i = 0; i < outputCount_; ++i)
        outputValues_[i].store(0.0f, std::memory_order_relaxed);
    }
  }

  engine_->initialize(sampleRate_.load(std::memory_order_relaxed));
  if (auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine_))
    wrapper->setEngineOwnership(&ownership_);

  if (L) {
    ScopedCriticalSection guard(lock_);
    lua_pushlightuserdata(L, engine_);
    lua_setfield(L, LUA_REGISTRYINDEX, "KvfDSPInterfaceInstance");
    lua_pushlightuserdata(L, parameterController_);
    lua_setfield(L, LUA_REGISTRYINDEX, "KvfParameterControllerInterfaceInstance");
    lua_pushlightuserdata(L, guiEnd_);
    lua_setfield(L, LUA_REGISTRYINDEX, "KvfGUICommunicationInterfaceInstance");
    if (guiEnd_)
      guiEnd_->registerLuaAccess(L, lock_);
    synth_lib_register(L, parameterCount_);
    callCallback("initialize", 0, 0);
  }

  stop_.store(0, std::memory_order_release);
  worker_ = thread_start(&SynthController::workerEntry, this);
  workerStopped_ = worker_ == nullptr;
}

bool SynthController::callCallback(const char* name, int nargs, int nresults) {
  lua_State* L = luaState_;
  if (!L)
    return false;
  const int top = lua_gettop(L) - nargs;
  if (!lua_get_callback(L, name)) {
    lua_settop(L, top);
    return false;
  }
  lua_insert(L, top + 1);
  const bool ok = lua_protected_call(L, nargs, nresults);
  lua_settop(L, top);
  return ok;
}

// --- Worker --------------------------------------------------------------------

void SynthController::workerEntry(void* argument) {
  auto* self = static_cast<SynthController*>(argument);
  while (self->stop_.load(std::memory_order_acquire) == 0) {
    if (self->guiEnd_)
      self->guiEnd_->dispatchIncoming();
    self->idle();
    self->reportNonFiniteOutput();
    self->reportScriptAllocations();
    thread_sleep(2);
  }
}

void SynthController::reportNonFiniteOutput() {
  if (nonFiniteReported_)
    return;
  const uint64_t count = nonFiniteOutputCount();
  if (count == 0)
    return;
  nonFiniteReported_ = true;
  char text[160];
  std::snprintf(text, sizeof text,
                "SynthController: the engine gave the host %llu non-finite samples; they were "
                "written as 0 (further ones are not reported)\n",
                static_cast<unsigned long long>(count));
  report(text);
}

void SynthController::reportScriptAllocations() {
  auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(engine_);
  LuaAudioAllocations seen;
  if (!wrapper || !lua_state_audio_allocation_news(wrapper->luaState, &seen))
    return;
  char text[240];
  std::snprintf(text, sizeof text,
                "SynthController: the engine's scripts allocated on the audio thread (first %llu "
                "bytes; %llu allocator calls, %llu bytes so far; further ones are not reported)\n",
                static_cast<unsigned long long>(seen.firstBytes),
                static_cast<unsigned long long>(seen.calls),
                static_cast<unsigned long long>(seen.bytes));
  report(text);
}

void SynthController::idle() {
  ScopedCriticalSection guard(lock_);
  callCallback("idle", 0, 0);
  announceAppliedProgram();

  if (slots_[SLOT_SAFE_REQUEST].load(std::memory_order_acquire) == 1.0f &&
      state_.load(std::memory_order_acquire) != STATE_WORKER &&
      time_seconds() - lastProcessStart_.load(std::memory_order_acquire) > 0.5) {
    // No audio runs: the worker takes the engine itself.
    int32_t expected = STATE_FREE;
    if (state_.compare_exchange_strong(expected, STATE_WORKER, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      request_.store(REQUEST_SAFE_SECTION, std::memory_order_release);
  }
  if (state_.load(std::memory_order_acquire) == STATE_WORKER)
    runHandedOver();
}

void SynthController::runHandedOver() {
  // The lock is held: nobody else treats the handed-over engine as theirs.
  const uint32_t word = request_.load(std::memory_order_acquire);
  safeContextCount_.fetch_add(1, std::memory_order_acq_rel);
  ++engineHoldDepth_;
  if ((word & REQUEST_CODE_MASK) == REQUEST_SAFE_SECTION) {
    slots_[SLOT_SAFE_REQUEST].exchange(0.0f, std::memory_order_acq_rel);
    callCallback("safe", 0, 1);
  } else if (luaState_) {
    lua_State* L = luaState_;
    lua_pushnumber(L, static_cast<lua_Number>(word & REQUEST_CODE_MASK));
    lua_pushnumber(L, static_cast<lua_Number>(word & REQUEST_ARGUMENT_MASK));
    callCallback("handleDSPRequest", 2, 0);
  }
  safeContextCount_.fetch_sub(1, std::memory_order_acq_rel);
  syncParameters();
  if (ratePending_) {
    if (engine_)
      engine_->reset(sampleRate_.load(std::memory_order_relaxed));
    ratePending_ = false;
  }
  fadeInPending_ = true;
  reclaimRetiredLinks();
  --engineHoldDepth_;
  request_.store(0, std::memory_order_release);
  int32_t expected = STATE_WORKER;
  state_.compare_exchange_strong(expected, STATE_FREE, std::memory_order_acq_rel,
                                 std::memory_order_acquire);
}

// --- Audio path ------------------------------------------------------------

int SynthController::process(MidiEventList* events, MidiEventList* midiOut, float** inputs,
                             float** outputs, int n, bool realtime, int inputCount,
                             int outputCount, DSPTransport* transport) {
  processCalls_.fetch_add(1, std::memory_order_acq_rel);
  // The engine's scripts count what they allocate meanwhile: nothing, unless
  // a fault.
  AudioWorkScope audioWork;
  if (n < 0)
    n = 0;
  if (outputCount < 0)
    outputCount = 0;
  DSPTransport* tr = transport ? transport : &defaultTransport_;
  const double t0 = time_seconds();
  // How far apart chunks start, for a state load that waits for one; the
  // first chunk, and the first of another thread, start the measure afresh.
  const std::thread::id thread = std::this_thread::get_id();
  double gap = t0 - lastProcessStart_.load(std::memory_order_relaxed);
  if (!(gap < AUDIO_RUNS_SECONDS))
    gap = AUDIO_RUNS_SECONDS;
  const double faded = 0.99 * chunkGap_.load(std::memory_order_relaxed);
  const bool fresh = chunkStarts_.load(std::memory_order_relaxed) == 0 ||
                     audioThread_.load(std::memory_order_relaxed) != thread;
  chunkGap_.store(fresh ? 0.0 : gap > faded ? gap : faded, std::memory_order_relaxed);
  lastProcessStart_.store(t0, std::memory_order_release);
  audioThread_.store(thread, std::memory_order_relaxed);
  chunkStarts_.fetch_add(1, std::memory_order_release);
  int result = 1;
  // The host events of this chunk: room the injected MIDI leaves for them.
  uint32_t hostCount = 0;
  if (events)
    while (hostCount < events->count &&
           events->storage[hostCount].frame < static_cast<uint32_t>(n))
      ++hostCount;

  int32_t expected = STATE_FREE;
  if (!engine_ || !state_.compare_exchange_strong(expected, STATE_AUDIO, std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
    // The engine is handed over or being taken: silence, MIDI kept.
    if (outputs) {
      for (int c = 0; c < outputCount; ++c)
        if (outputs[c])
          std::memset(outputs[c], 0, static_cast<size_t>(n) * sizeof(float));
    }
    if (engine_) {
      // Injected first: a skip clears the pending list, which must not lose
      // the host events this chunk defers.
      mergeInjectedMidi(t0, hostCount);
      deferHostMidi(events, n);
    }
  } else {
    // Which output array the engine, the fades and the meters work on: the
    // host's, or scratch channels (the host then gets silence) while slot
    // 134 holds 2.
    float** outs = outputs;
    int outCount = outputCount;
    const bool silenceHost =
        outputs && slots_[SLOT_SAFE_REQUEST].load(std::memory_order_acquire) == 2.0f;
    if (silenceHost && n <= MAX_CHUNK) {
      outs = scratchChannels_;
      outCount = outputCount < SCRATCH_CHANNELS ? outputCount : SCRATCH_CHANNELS;
      for (int c = 0; c < outCount; ++c)
        std::memset(outs[c], 0, static_cast<size_t>(n) * sizeof(float));
    }

    // a. Injected MIDI, then the chunk's list (every host event: the list
    // has room for any host block, and grows rather than drop one).
    mergeInjectedMidi(t0, hostCount);
    MidiEventList* chunk = events;
    if (pending_->count != 0) {
      for (uint32_t i = 0; i < hostCount; ++i)
        pending_->addEventRecord(events->storage[i]);
      chunk = pending_;
    }
    // A state load's values before the chunk's MIDI: they were loaded
    // before it.
    takeStateRow();
    // b, c.
    applyMidiLinks(chunk, n);
    syncParameters();
    // d, e.
    result = runEngine(chunk, midiOut, inputs, outs, n, inputCount, outCount, tr);
    for (unsigned i = 0; i < outputCount_; ++i)
      outputValues_[i].store(engine_->getOutputValue(static_cast<int>(i)),
                             std::memory_order_relaxed);
    // f. Hand-over after a fade-out.
    const bool handOver = slots_[SLOT_SAFE_REQUEST].load(std::memory_order_acquire) == 1.0f;
    if (handOver)
      request_.store(REQUEST_SAFE_SECTION, std::memory_order_release);
    if (outs && n > 0) {
      const float fn = static_cast<float>(n);
      if (handOver) {
        for (int c = 0; c < outCount; ++c) {
          float* x = outs[c];
          if (!x)
            continue;
          for (int i = 0; i < n; ++i)
            x[i] *= static_cast<float>(n - i) / fn;
        }
      }
      // g.
      if (fadeInPending_) {
        for (int c = 0; c < outCount; ++c) {
          float* x = outs[c];
          if (!x)
            continue;
          for (int i = 0; i < n; ++i)
            x[i] *= static_cast<float>(i) / fn;
        }
      }
    }
    fadeInPending_ = false;
    // h, i.
    publishMidiActivity(chunk, n);
    slots_[SLOT_PLAYING].store(tr->playing ? 1.0f : 0.0f, std::memory_order_relaxed);
    slots_[SLOT_TEMPO].store(static_cast<float>(tr->tempo), std::memory_order_relaxed);
    // j.
    if (pending_->count != 0)
      pending_->consumeFrames(n);
    // l (the meters and the clipper are the audio thread's own, so they run
    // after the engine is given back).
    const uint32_t resets = meterResets_.load(std::memory_order_acquire);
    if (resets != meterResetsApplied_) {
      meters_.init(meterRate_.load(std::memory_order_relaxed));
      meterResetsApplied_ = resets;
    }
    // k.
    expected = STATE_AUDIO;
    state_.compare_exchange_strong(expected, handOver ? STATE_WORKER : STATE_FREE,
                                   std::memory_order_acq_rel, std::memory_order_acquire);
    if (outs)
      meters_.process(outs, n, outCount, slots_, softClipping_.load(std::memory_order_relaxed));
    if (silenceHost) {
      // Scratch channels, or (for a chunk longer than they are) the host's
      // channels cleared after the meters.
      for (int c = 0; c < outputCount; ++c)
        if (outputs[c])
          std::memset(outputs[c], 0, static_cast<size_t>(n) * sizeof(float));
    }
    // m (the controller's idle pass is no audio work).
    audioWork.leave();
    if (!realtime)
      idle();
  }
  if (n > 0)
    slots_[SLOT_LOAD].store(static_cast<float>((time_seconds() - t0) / n *
                                               sampleRate_.load(std::memory_order_relaxed)),
                            std::memory_order_relaxed);
  processCalls_.fetch_sub(1, std::memory_order_release);
  return result;
}

int SynthController::runEngine(MidiEventList* chunk, MidiEventList* midiOut, float** inputs,
                               float** outputs, int n, int inputCount, int outputCount,
                               DSPTransport* transport) {
  // Odd from before the table is read until after its last use: setPrograms
  // frees a table it replaced only once this count has moved on.
  programReads_.fetch_add(1, std::memory_order_seq_cst);
  const ProgramTable* table = programs_.load(std::memory_order_seq_cst);
  bool split = false;
  if (table && chunk)
    for (uint32_t i = 0; i < chunk->count && !split; ++i) {
      const MidiEvent& e = chunk->storage[i];
      split = e.frame < static_cast<uint32_t>(n) && isProgramChange(e);
    }
  const int result =
      split ? runParts(*table, chunk, midiOut, inputs, outputs, n, inputCount, outputCount, transport)
            : engine_->process(chunk, midiOut, inputs, outputs, n, inputCount, outputCount, transport);
  programReads_.fetch_add(1, std::memory_order_release);
  return result;
}

int SynthController::runParts(const ProgramTable& table, MidiEventList* chunk,
                              MidiEventList* midiOut, float** inputs, float** outputs, int n,
                              int inputCount, int outputCount, DSPTransport* transport) {
  // The parts between program changes, each with its own events (frames
  // from the part's start), channels and transport position; a program's
  // values are given before the part that starts at its frame, so a note at
  // that frame plays the new program.
  constexpr int kMaxChannels = 64;
  float* partOutputs[kMaxChannels];
  float* partInputs[kMaxChannels];
  const int outs = outputCount < kMaxChannels ? outputCount : kMaxChannels;
  const int ins = inputCount < kMaxChannels ? inputCount : kMaxChannels;
  int result = 1;
  int start = 0;
  uint32_t next = 0; // the first event not given to a part yet
  auto runPart = [&](int end) {
    if (end <= start)
      return;
    // Every event of the part: the list has the chunk's room (and grows
    // rather than drop one).
    partEvents_->clear();
    for (; next < chunk->count && chunk->storage[next].frame < static_cast<uint32_t>(end); ++next) {
      MidiEvent e = chunk->storage[next];
      e.frame -= static_cast<uint32_t>(start);
      partEvents_->addEventRecord(e);
    }
    for (int c = 0; c < outs; ++c)
      partOutputs[c] = outputs && outputs[c] ? outputs[c] + start : nullptr;
    for (int c = 0; c < ins; ++c)
      partInputs[c] = inputs && inputs[c] ? inputs[c] + start : nullptr;
    DSPTransport moved = *transport;
    if (moved.playing)
      moved.ppq += static_cast<double>(start) * moved.tempo /
                   (60.0 * static_cast<double>(sampleRate_.load(std::memory_order_relaxed)));
    result = engine_->process(partEvents_, midiOut, inputs ? partInputs : nullptr,
                              outputs ? partOutputs : nullptr, end - start, ins, outs, &moved);
    start = end;
  };
  for (uint32_t i = 0; i < chunk->count; ++i) {
    const MidiEvent& e = chunk->storage[i];
    if (e.frame >= static_cast<uint32_t>(n))
      break;
    if (!isProgramChange(e))
      continue;
    // The events of this frame from here on: their program changes apply
    // as one.
    uint32_t last = i;
    while (last + 1 < chunk->count && chunk->storage[last + 1].frame == e.frame)
      ++last;
    runPart(static_cast<int>(e.frame));
    applyPrograms(table, *chunk, i, last);
    i = last;
  }
  runPart(n);
  return result;
}

void SynthController::applyPrograms(const ProgramTable& table, const MidiEventList& chunk,
                                    uint32_t first, uint32_t last) {
  const unsigned width =
      static_cast<unsigned>(table.width) < parameterCount_ ? static_cast<unsigned>(table.width) : parameterCount_;
  const float* row = nullptr;
  int program = -1;
  for (uint32_t k = first; k <= last; ++k) {
    const MidiEvent& e = chunk.storage[k];
    if (!isProgramChange(e) || e.data1 >= table.programs)
      continue; // beyond the rows: changes nothing
    const float* next = table.values + static_cast<size_t>(e.data1) * static_cast<size_t>(table.width);
    if (row && row != programRow_ && programRow_) {
      // A second row at this frame: they combine in the audio thread's own row.
      std::memcpy(programRow_, row, width * sizeof(float));
      row = programRow_;
    }
    if (row && row == programRow_) {
      for (unsigned i = 0; i < width; ++i)
        if (std::isfinite(next[i]))
          programRow_[i] = next[i];
    } else {
      row = next;
    }
    program = e.data1;
  }
  if (!row)
    return;
  writeSoundRow(row, width, program);
  if (!applyProgramPlan(table, program, row))
    syncParameters();
  programsApplied_.fetch_add(1, std::memory_order_acq_rel);
}

bool SynthController::applyProgramPlan(const ProgramTable& table, int program, const float* row) {
  // The plan is the last program's row converted: it holds when that row
  // sets every parameter (the rows of earlier changes at the frame then
  // leave nothing) and the stored values took it as it is.
  if (!table.plans || program < 0 || program >= table.programs || !table.planned[program] ||
      static_cast<unsigned>(table.width) < parameterCount_ || !parameterController_)
    return false;
  const float* own =
      table.values + static_cast<size_t>(program) * static_cast<size_t>(table.width);
  for (unsigned i = 0; i < parameterCount_; ++i) {
    if (!std::isfinite(own[i]) || row[i] != own[i])
      return false;
    if (i < exportedCount_ && parameterController_->getParameter(static_cast<int>(i)) != own[i])
      return false;
  }
  ProgramPlan plan{table.signature,
                   table.plans + static_cast<size_t>(program) * static_cast<size_t>(table.planWidth),
                   table.planWidth};
  int applied = 0;
  if (engine_->control(DSP_APPLY_PROGRAM_PLAN, &plan, &applied) != 0 || applied != 1)
    return false;
  // The engine has the row's values: what syncParameters would pass on.
  for (unsigned i = 0; i < exportedCount_; ++i)
    values_[i].store(own[i], std::memory_order_relaxed);
  for (unsigned i = exportedCount_; i < parameterCount_; ++i) {
    // A value set by the script since the row was written goes on after it.
    if (changed_[i].exchange(0, std::memory_order_acq_rel) != 0 &&
        values_[i].load(std::memory_order_relaxed) != own[i])
      engine_->setParameter(static_cast<int>(i), values_[i].load(std::memory_order_relaxed));
  }
  return true;
}

void SynthController::writeSoundRow(const float* row, unsigned width, int program) {
  // A sequence lock: odd while the values are written, so that a reader on
  // the script side can tell a whole sound from a sound being replaced.
  const uint32_t sequence = soundSequence_.load(std::memory_order_relaxed);
  soundSequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  {
    // Nothing reaches the host from here: the idle pass tells it the values
    // a program change marked (announceAppliedProgram); a state load's
    // values are the host's own.
    ParameterNotificationGuard quiet(parameterController_);
    for (unsigned i = 0; i < width; ++i) {
      const float x = row[i];
      if (!std::isfinite(x))
        continue; // a value the sound leaves as it is
      if (i < exportedCount_) {
        if (parameterController_ && parameterController_->getParameter(static_cast<int>(i)) != x) {
          parameterController_->setParameter(static_cast<int>(i), x);
          if (program >= 0)
            announce_[i].store(1, std::memory_order_release);
        }
      } else if (values_[i].load(std::memory_order_relaxed) != x) {
        values_[i].store(x, std::memory_order_relaxed);
        changed_[i].store(1, std::memory_order_release);
      }
    }
  }
  lastAppliedProgram_.store(program, std::memory_order_relaxed);
  soundSequence_.store(sequence + 2, std::memory_order_release);
}

void SynthController::appliedSound(uint32_t* count, int* program) const {
  // Orders the caller's reads of parameter values before the count.
  std::atomic_thread_fence(std::memory_order_acquire);
  uint32_t sequence = 0;
  int last = -1;
  for (int attempt = 0; attempt <= AUDIO_WAIT_MS; ++attempt) {
    sequence = soundSequence_.load(std::memory_order_acquire);
    last = lastAppliedProgram_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((sequence & 1) == 0 && soundSequence_.load(std::memory_order_relaxed) == sequence)
      break;
    // A row is being written (a few microseconds): wait for it.
    thread_sleep(attempt < 8 ? 0 : 1);
  }
  *count = (sequence + 1) / 2;
  *program = last;
}

void SynthController::announceAppliedProgram() {
  if (!parameterController_ || !announce_)
    return;
  // Queued, not sent: this runs under the controller's lock, on the worker
  // (or, in an offline render, the processing thread inside its block).
  for (unsigned i = 0; i < exportedCount_ && i < parameterCount_; ++i)
    if (announce_[i].load(std::memory_order_relaxed) != 0 &&
        announce_[i].exchange(0, std::memory_order_acq_rel) != 0)
      parameterController_->queueHostValue(static_cast<int>(i));
}

void SynthController::freePrograms(ProgramTable* table) {
  if (!table)
    return;
  delete[] table->values;
  delete[] table->plans;
  delete[] table->planned;
  delete table;
}

bool SynthController::waitForChange(const std::atomic<uint32_t>& word, uint32_t seen) {
  for (int waited = 0; word.load(std::memory_order_acquire) == seen; ++waited) {
    if (waited >= AUDIO_WAIT_MS)
      return false;
    thread_sleep(1);
  }
  return true;
}

bool SynthController::setPrograms(const float* values, int programs, int width,
                                  const Plans* plans) {
  ProgramTable* table = nullptr;
  if (values && programs > 0 && width > 0) {
    const size_t count = static_cast<size_t>(programs) * static_cast<size_t>(width);
    float* copy = new (std::nothrow) float[count];
    table = copy ? new (std::nothrow) ProgramTable{programs, width, copy, nullptr, nullptr, 0, 0}
                 : nullptr;
    if (!table) {
      delete[] copy;
      return false;
    }
    std::memcpy(copy, values, count * sizeof(float));
    if (plans && plans->values && plans->planned && plans->width > 0) {
      // Without room for the plans the table works without them.
      const size_t planCount = static_cast<size_t>(programs) * static_cast<size_t>(plans->width);
      table->plans = new (std::nothrow) double[planCount];
      table->planned = new (std::nothrow) unsigned char[static_cast<size_t>(programs)];
      if (table->plans && table->planned) {
        std::memcpy(table->plans, plans->values, planCount * sizeof(double));
        std::memcpy(table->planned, plans->planned, static_cast<size_t>(programs));
        table->planWidth = plans->width;
        table->signature = plans->signature;
      } else {
        delete[] table->plans;
        delete[] table->planned;
        table->plans = nullptr;
        table->planned = nullptr;
      }
    }
  }
  ScopedCriticalSection guard(lock_); // one writer at a time
  ProgramTable* old = programs_.exchange(table, std::memory_order_seq_cst);
  if (!old)
    return true;
  // An even count: no chunk reads a table now, and the next one reads the
  // new table. An odd one: the chunk under way may hold the old one until
  // the count moves on.
  const uint32_t reads = programReads_.load(std::memory_order_seq_cst);
  if ((reads & 1) == 0 || waitForChange(programReads_, reads))
    freePrograms(old);
  else
    report("SynthController: the audio thread did not finish its chunk; the old program table is "
           "left allocated\n");
  return true;
}

void SynthController::mergeInjectedMidi(double t0, uint32_t reserve) {
  const uint32_t end = writeIndex_.load(std::memory_order_acquire);
  uint32_t i = readIndex_.load(std::memory_order_relaxed);
  if (i == end)
    return;
  // A skip marker drops everything written before it, and the pending
  // events injected earlier. A skip counts itself before it advances the
  // write index, so with no skip counted the entries up to end hold no marker
  // and need no search.
  uint32_t markers = 0;
  uint32_t afterMarker = i;
  if (skipCount_.load(std::memory_order_acquire) > 0) {
    for (uint32_t j = i; j != end; ++j) {
      if (ringWords_[j & kRingMask].load(std::memory_order_relaxed) == RING_SKIP_MARKER) {
        ++markers;
        afterMarker = j + 1;
      }
    }
  }
  if (markers != 0) {
    pending_->clear();
    i = afterMarker;
    skipCount_.fetch_sub(static_cast<int32_t>(markers), std::memory_order_acq_rel);
  }
  const double rate = sampleRate_.load(std::memory_order_relaxed);
  for (; i != end; ++i) {
    // What does not fit stays in the ring for a later chunk.
    if (pending_->count + reserve >= pending_->capacity)
      break;
    const uint32_t position = i & kRingMask;
    const uint32_t word = ringWords_[position].load(std::memory_order_relaxed);
    const double time = ringTimes_[position];
    uint32_t frame = 0;
    if (time > t0) {
      const double d = (time - t0) * rate;
      frame = d >= kMaxFrame ? static_cast<uint32_t>(kMaxFrame)
                             : d > 0.0 ? static_cast<uint32_t>(d) : 0u;
    }
    pending_->addEvent(frame, static_cast<uint8_t>(word & 0xFF),
                       static_cast<uint8_t>((word >> 8) & 0xFF),
                       static_cast<uint8_t>((word >> 16) & 0xFF), 0, ringValues_[position]);
  }
  readIndex_.store(i, std::memory_order_release);
}

void SynthController::deferHostMidi(const MidiEventList* events, int n) {
  if (!events || events->count == 0)
    return;
  for (uint32_t i = 0; i < events->count; ++i) {
    MidiEvent event = events->storage[i];
    if (event.frame >= static_cast<uint32_t>(n))
      break;
    event.frame = 0; // room for any host block; beyond it the list grows
    pending_->addEventRecord(event);
  }
}

void SynthController::applyMidiLinks(const MidiEventList* events, int frames) {
  if (!events || events->count == 0 || frames <= 0)
    return;
  LinkTarget target{this};
  midi_links_process_events(linkMap_.load(std::memory_order_acquire), slots_[SLOT_LEARN], events,
                            static_cast<uint32_t>(frames), target);
}

void SynthController::applyLinksToEvent(const MidiEvent& event) {
  const MidiLinkMap* map = linkMap_.load(std::memory_order_acquire);
  if (!map)
    return;
  LinkTarget target{this};
  map->applyLinksToEvent(event, target);
}

void SynthController::updateHeldNote(int note, bool on) {
  std::atomic<float>& slot = slots_[SLOT_HELD_NOTES + note / 24];
  uint32_t mask = maskFromSlot(slot.load(std::memory_order_relaxed));
  const uint32_t bit = 1u << (note % 24);
  mask = on ? (mask | bit) : (mask & ~bit & 0xFFFFFFu);
  slot.store(static_cast<float>(mask), std::memory_order_relaxed);
}

void SynthController::publishMidiActivity(const MidiEventList* events, int n) {
  if (!events)
    return;
  for (uint32_t i = 0; i < events->count; ++i) {
    const MidiEvent& e = events->storage[i];
    if (e.frame >= static_cast<uint32_t>(n))
      break;
    // Data bytes above 127 (injected events may carry them) have no
    // controller or note effect.
    switch (e.status & 0xF0) {
    case 0x90:
      if (e.data1 > 127 || e.data2 > 127)
        break;
      if (e.data2 > 0) {
        slots_[SLOT_MIDI_ACTIVITY].store(1.0f, std::memory_order_relaxed);
        slots_[SLOT_NOTE_ACTIVITY].store(1.0f, std::memory_order_relaxed);
        updateHeldNote(e.data1, true);
      } else {
        updateHeldNote(e.data1, false);
      }
      break;
    case 0x80:
      if (e.data1 > 127 || e.data2 > 127)
        break;
      updateHeldNote(e.data1, false);
      break;
    case 0xB0:
      if (e.data1 > 127 || e.data2 > 127)
        break;
      slots_[SLOT_MIDI_ACTIVITY].store(1.0f, std::memory_order_relaxed);
      slots_[e.data1].store(static_cast<float>(e.data2), std::memory_order_relaxed);
      if (e.data1 == 120 || e.data1 == 123)
        for (int k = 0; k < 6; ++k)
          slots_[SLOT_HELD_NOTES + k].store(0.0f, std::memory_order_relaxed);
      break;
    case 0xC0:
      if (e.data1 > 127)
        break;
      slots_[SLOT_MIDI_ACTIVITY].store(1.0f, std::memory_order_relaxed);
      slots_[SLOT_PROGRAM].store(static_cast<float>(e.data1), std::memory_order_relaxed);
      break;
    case 0xD0:
      if (e.data1 > 127)
        break;
      slots_[SLOT_MIDI_ACTIVITY].store(1.0f, std::memory_order_relaxed);
      slots_[SLOT_PRESSURE].store(static_cast<float>(e.data1), std::memory_order_relaxed);
      break;
    case 0xE0: {
      if (e.data1 > 127 || e.data2 > 127)
        break;
      slots_[SLOT_MIDI_ACTIVITY].store(1.0f, std::memory_order_relaxed);
      const int x = e.data2 * 128 + e.data1 - 8192;
      const float bend = x < 0 ? static_cast<float>(x) / 8192.0f
                               : static_cast<float>(x) * 0.00012208521f;
      slots_[SLOT_PITCH_BEND].store(bend, std::memory_order_relaxed);
      break;
    }
    default:
      break;
    }
  }
}

void SynthController::syncParameters() {
  if (!parameterController_ || !engine_)
    return;
  for (unsigned i = 0; i < exportedCount_; ++i) {
    const float x = parameterController_->getParameter(static_cast<int>(i));
    if (differs(x, values_[i].load(std::memory_order_relaxed))) {
      values_[i].store(x, std::memory_order_relaxed);
      engine_->setParameter(static_cast<int>(i), x);
    }
  }
  for (unsigned i = exportedCount_; i < parameterCount_; ++i) {
    if (changed_[i].exchange(0, std::memory_order_acq_rel) != 0)
      engine_->setParameter(static_cast<int>(i), values_[i].load(std::memory_order_relaxed));
  }
}

// --- Host switching ----------------------------------------------------------

int SynthController::resume(float sampleRate) {
  if (active_.load(std::memory_order_acquire))
    return 1;
  if (!engine_accepts_sample_rate(sampleRate)) {
    // The engine and the meters go on at the rate they have.
    report_refused_sample_rate("SynthController", sampleRate,
                               sampleRate_.load(std::memory_order_relaxed));
    sampleRate = sampleRate_.load(std::memory_order_relaxed);
  }
  sampleRate_.store(sampleRate, std::memory_order_relaxed);
  meterRate_.store(sampleRate, std::memory_order_relaxed);
  meterResets_.fetch_add(1, std::memory_order_acq_rel);
  idle();
  {
    ScopedCriticalSection guard(lock_);
    if (takeEngine()) {
      for (unsigned i = 0; i < parameterCount_ && engine_; ++i) {
        if (i < exportedCount_ && parameterController_)
          values_[i].store(parameterController_->getParameter(static_cast<int>(i)),
                           std::memory_order_relaxed);
        engine_->setParameter(static_cast<int>(i), values_[i].load(std::memory_order_relaxed));
      }
      if (engine_)
        engine_->reset(sampleRate);
      releaseEngine();
    } else {
      // The audio thread would not let go: its parameter sync passes the
      // values on, and the next safe section resets the engine.
      report("SynthController: resume could not take the engine; reset deferred\n");
      for (unsigned i = exportedCount_; i < parameterCount_; ++i)
        changed_[i].store(1, std::memory_order_release);
      ratePending_ = true;
    }
    safeContextCount_.fetch_sub(1, std::memory_order_acq_rel);
  }
  active_.store(true, std::memory_order_release);
  return 1;
}

bool SynthController::tryTakeForSuspend() {
  int32_t expected = STATE_FREE;
  if (state_.compare_exchange_strong(expected, STATE_AUDIO, std::memory_order_acq_rel,
                                     std::memory_order_acquire))
    return true;
  if (expected != STATE_WORKER)
    return false;
  // A handed-over engine may be in a running safe section: only take it
  // between two, under the lock the worker holds while it runs one. A lock
  // held elsewhere counts as a failed attempt, so the wait stays bounded.
  if (!critical_section_try_enter(lock_))
    return false;
  expected = STATE_WORKER;
  const bool taken = state_.compare_exchange_strong(expected, STATE_AUDIO,
                                                    std::memory_order_acq_rel,
                                                    std::memory_order_acquire);
  critical_section_leave(lock_);
  return taken;
}

void SynthController::suspend() {
  if (!active_.load(std::memory_order_acquire))
    return;
  bool took = false;
  for (int attempt = 0; attempt < SUSPEND_ATTEMPTS; ++attempt) {
    if (tryTakeForSuspend()) {
      took = true;
      break;
    }
    thread_sleep(SUSPEND_SLEEP_MS);
  }
  active_.store(false, std::memory_order_release);
  {
    ScopedCriticalSection guard(lock_);
    safeContextCount_.fetch_add(1, std::memory_order_acq_rel);
    if (took)
      reclaimRetiredLinks();
  }
  if (took) {
    int32_t expected = STATE_AUDIO;
    state_.compare_exchange_strong(expected, STATE_FREE, std::memory_order_acq_rel,
                                   std::memory_order_acquire);
  } else {
    // Never release a word the other side holds.
    report("SynthController: suspend could not take the engine from the audio thread\n");
  }
}

// --- State -----------------------------------------------------------------

int SynthController::saveState(char* buffer, int capacity) {
  ScopedCriticalSection guard(lock_);
  lua_State* L = luaState_;
  if (!L)
    return 0;
  const int top = lua_gettop(L);
  int answer = 0;
  if (lua_get_callback(L, "saveState") && lua_protected_call(L, 0, 1)) {
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
      size_t length = 0;
      const char* text = lua_tolstring(L, -1, &length);
      if (text && length != 0 && length <= static_cast<size_t>(INT_MAX)) {
        answer = static_cast<int>(length);
        if (buffer && capacity != 0) {
          if (capacity < 0 || length > static_cast<size_t>(capacity))
            answer = 0;
          else
            std::memcpy(buffer, text, length);
        }
      }
    }
  }
  lua_settop(L, top);
  return answer;
}

void SynthController::restoreState(const void* data, int size) {
  if (!data || size <= 0)
    return;
  ScopedCriticalSection guard(lock_);
  lua_State* L = luaState_;
  if (!L)
    return;
  if (lua_get_callback(L, "restoreState")) {
    lua_pushlstring(L, static_cast<const char*>(data), static_cast<size_t>(size));
    lua_protected_call(L, 1, 0);
  }
  lua_settop(L, 0);
}

bool SynthController::audioTakesStateRows() const {
  if (!active_.load(std::memory_order_acquire) || engineHoldDepth_ != 0 ||
      state_.load(std::memory_order_acquire) == STATE_WORKER ||
      chunkStarts_.load(std::memory_order_acquire) == 0 ||
      audioThread_.load(std::memory_order_relaxed) == std::this_thread::get_id())
    return false;
  double wait = 4.0 * chunkGap_.load(std::memory_order_relaxed) + 0.005;
  if (wait > AUDIO_RUNS_SECONDS)
    wait = AUDIO_RUNS_SECONDS;
  return time_seconds() - lastProcessStart_.load(std::memory_order_acquire) < wait;
}

bool SynthController::setWholeSound(const float* values, int count) {
  if (!values || count <= 0 || !stateRow_)
    return false;
  ScopedCriticalSection guard(lock_);
  uint32_t applied = stateRowsApplied_.load(std::memory_order_acquire);
  if (stateRowLeft_) {
    // The last load's row still waits for the audio thread: take it back,
    // or, taken a moment ago, let the audio thread finish it.
    if (!stateMailbox_.exchange(nullptr, std::memory_order_acq_rel) &&
        !waitForChange(stateRowsApplied_, applied))
      return false;
    stateRowLeft_ = false;
    applied = stateRowsApplied_.load(std::memory_order_acquire);
  }
  const unsigned width =
      static_cast<unsigned>(count) < parameterCount_ ? static_cast<unsigned>(count) : parameterCount_;
  std::memcpy(stateRow_, values, width * sizeof(float));
  stateRowWidth_ = width;

  if (audioTakesStateRows()) {
    // The audio thread applies it at the start of its next chunk, in order
    // with the program changes of its chunks, and no chunk waits.
    stateMailbox_.store(stateRow_, std::memory_order_release);
    for (int waited = 0; stateRowsApplied_.load(std::memory_order_acquire) == applied; ++waited) {
      if (waited >= AUDIO_WAIT_MS || !audioTakesStateRows()) {
        // The audio thread stopped: the row comes back here, unless it was
        // taken a moment ago.
        if (stateMailbox_.exchange(nullptr, std::memory_order_acq_rel))
          break;
        if (waitForChange(stateRowsApplied_, applied))
          return true;
        stateRowLeft_ = true;
        report("SynthController: the audio thread took a state's values and did not finish its "
               "chunk\n");
        return false;
      }
      thread_sleep(1);
    }
    if (stateRowsApplied_.load(std::memory_order_acquire) != applied)
      return true;
  }
  // No chunk runs: the values go in here, with the engine held so that no
  // program change comes between them.
  KvfEngineUse use(&ownership_);
  if (!use.held()) {
    stateMailbox_.store(stateRow_, std::memory_order_release);
    stateRowLeft_ = true;
    report("SynthController: the engine could not be had; a state's values wait for the audio "
           "thread\n");
    return false;
  }
  writeSoundRow(stateRow_, width, -1);
  syncParameters();
  return true;
}

void SynthController::takeStateRow() {
  const float* row = stateMailbox_.exchange(nullptr, std::memory_order_acq_rel);
  if (!row)
    return;
  writeSoundRow(row, stateRowWidth_, -1);
  stateRowsApplied_.fetch_add(1, std::memory_order_release);
}

// --- Engine ownership ------------------------------------------------------

bool SynthController::callerOwnsEngine() {
  ScopedCriticalSection guard(lock_);
  return engineHoldDepth_ > 0;
}

bool SynthController::takeEngine() {
  critical_section_enter(lock_);
  if (engineHoldDepth_ > 0) {
    ++engineHoldDepth_;
    return true;
  }
  for (int attempt = 0; attempt < TAKE_ATTEMPTS; ++attempt) {
    int32_t expected = STATE_FREE;
    if (state_.compare_exchange_strong(expected, STATE_AUDIO, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      holdTookWord_ = true;
      engineHoldDepth_ = 1;
      return true;
    }
    if (expected == STATE_WORKER) {
      // Handed over and no safe section can run while we hold the lock.
      holdTookWord_ = false;
      engineHoldDepth_ = 1;
      return true;
    }
    thread_sleep(1);
  }
  critical_section_leave(lock_);
  return false;
}

void SynthController::releaseEngine() {
  if (engineHoldDepth_ <= 0)
    return; // not held by this caller
  if (--engineHoldDepth_ == 0) {
    reclaimRetiredLinks();
    if (holdTookWord_) {
      holdTookWord_ = false;
      int32_t expected = STATE_AUDIO;
      state_.compare_exchange_strong(expected, STATE_FREE, std::memory_order_acq_rel,
                                     std::memory_order_acquire);
    }
  }
  critical_section_leave(lock_);
}

void SynthController::reclaimRetiredLinks() {
  // Only with the engine held: the audio thread walks the lists only while
  // it holds the state word.
  if (MidiLinkMap* map = linkMap_.load(std::memory_order_acquire))
    map->reclaim();
}

// --- Script operations -----------------------------------------------------

bool SynthController::getParameterValue(int index, float* value) {
  if (index < 0 || static_cast<unsigned>(index) >= parameterCount_)
    return false;
  if (static_cast<unsigned>(index) < exportedCount_)
    *value = parameterController_ ? parameterController_->getParameter(index) : 0.0f;
  else
    *value = values_[index].load(std::memory_order_relaxed);
  return true;
}

void SynthController::setParameterValue(int index, float value, bool now) {
  if (index < 0 || static_cast<unsigned>(index) >= parameterCount_)
    return;
  const unsigned j = static_cast<unsigned>(index);
  const bool active = active_.load(std::memory_order_acquire);
  if (j < exportedCount_) {
    if (parameterController_)
      parameterController_->setParameter(index, value);
  } else {
    values_[j].store(value, std::memory_order_relaxed);
    changed_[j].store(active ? 1 : 0, std::memory_order_release);
    ownValuesVersion_.fetch_add(1, std::memory_order_release);
  }
  if (!active || (now && isInSafeContext())) {
    KvfEngineUse use(&ownership_);
    if (use.held() && engine_)
      engine_->setParameter(index, value);
    else if (j >= exportedCount_)
      changed_[j].store(1, std::memory_order_release); // the next chunk passes it on
  }
}

void SynthController::refreshParameters(int first, int last) {
  if (parameterCount_ == 0 || !engine_)
    return;
  if (first < 0)
    first = 0;
  if (last >= static_cast<int>(parameterCount_))
    last = static_cast<int>(parameterCount_) - 1;
  KvfEngineUse use(&ownership_);
  if (!use.held())
    return;
  syncParameters();
  for (int j = first; j <= last; ++j) {
    const float x = engine_->getParameter(j);
    if (x != values_[j].load(std::memory_order_relaxed)) {
      values_[j].store(x, std::memory_order_relaxed);
      if (static_cast<unsigned>(j) < exportedCount_ && parameterController_)
        parameterController_->setParameter(j, x);
      else
        ownValuesVersion_.fetch_add(1, std::memory_order_release);
    }
    changed_[j].store(0, std::memory_order_release);
  }
}

void SynthController::resetEngine() {
  ScopedCriticalSection guard(lock_);
  if (!engine_)
    return;
  if (isInSafeContext()) {
    ratePending_ = true;
    return;
  }
  KvfEngineUse use(&ownership_);
  if (use.held())
    engine_->reset(sampleRate_.load(std::memory_order_relaxed));
  else
    ratePending_ = true; // the next safe section resets it
}

float SynthController::getSlot(int index) const {
  if (index < 0 || index >= SLOT_COUNT)
    return 0.0f;
  return slots_[index].load(std::memory_order_acquire);
}

void SynthController::setSlot(int index, float value) {
  exchangeSlot(index, value);
}

float SynthController::exchangeSlot(int index, float value) {
  if (index < 0 || index >= SLOT_COUNT)
    return 0.0f;
  return slots_[index].exchange(value, std::memory_order_acq_rel);
}

uint32_t SynthController::valuesVersion() const {
  const uint32_t host = parameterController_ ? parameterController_->valuesVersion() : 0;
  return host + ownValuesVersion_.load(std::memory_order_acquire);
}

uint32_t SynthController::injectedUnread() const {
  return writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire);
}

int SynthController::injectMidi(const InjectedMidiEvent* events, int count) {
  if (!events || count <= 0)
    return 0;
  ScopedCriticalSection guard(lock_); // one writer at a time
  const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
  const uint32_t used = w - readIndex_.load(std::memory_order_acquire);
  const uint32_t room = used < RING_INJECT_LIMIT ? RING_INJECT_LIMIT - used : 0;
  const uint32_t k = static_cast<uint32_t>(count) < room ? static_cast<uint32_t>(count) : room;
  for (uint32_t e = 0; e < k; ++e) {
    const uint32_t position = (w + e) & kRingMask;
    ringTimes_[position] = events[e].time;
    ringValues_[position] = events[e].value;
    ringWords_[position].store(events[e].word, std::memory_order_relaxed);
  }
  writeIndex_.fetch_add(k, std::memory_order_acq_rel);
  return static_cast<int>(k);
}

bool SynthController::skipInjectedMidi() {
  ScopedCriticalSection guard(lock_);
  const uint32_t w = writeIndex_.load(std::memory_order_relaxed);
  const uint32_t used = w - readIndex_.load(std::memory_order_acquire);
  if (RING_SIZE - used < 2)
    return false;
  uint32_t position = w & kRingMask;
  ringTimes_[position] = 0.0;
  ringValues_[position] = 0.0f;
  ringWords_[position].store(RING_SKIP_MARKER, std::memory_order_relaxed);
  position = (w + 1) & kRingMask;
  ringTimes_[position] = 0.0;
  ringValues_[position] = 0.0f;
  ringWords_[position].store(RING_ALL_NOTES_OFF, std::memory_order_relaxed);
  skipCount_.fetch_add(1, std::memory_order_acq_rel);
  writeIndex_.fetch_add(2, std::memory_order_acq_rel);
  return true;
}

MidiLinkMap* SynthController::enableMidiLinks() {
  ScopedCriticalSection guard(lock_);
  MidiLinkMap* map = linkMap_.load(std::memory_order_acquire);
  if (!map) {
    map = new (std::nothrow) MidiLinkMap();
    linkMap_.store(map, std::memory_order_release);
  }
  return map;
}

float SynthController::getOutputValue(unsigned index) const {
  if (index >= outputCount_)
    return 0.0f;
  return outputValues_[index].load(std::memory_order_relaxed);
}

int SynthController::specialRequest(int code, const char* text, size_t textLength,
                                    const int* number) {
  int size = 0;
  int* sizeArgument = nullptr;
  if (number) {
    size = *number;
    sizeArgument = &size;
  }
  switch (code) {
  case 0: // load the state text
  case 4: // soft reset
  case 5: // module slot by name
    break;
  case 1002: // module message: never past the text
    if (!text)
      return 0;
    if (sizeArgument && size > 0 && static_cast<size_t>(size) > textLength)
      size = static_cast<int>(textLength < static_cast<size_t>(INT_MAX) ? textLength : INT_MAX);
    break;
  default:
    return 0;
  }
  if (!engine_)
    return 0;
  KvfEngineUse use(&ownership_);
  if (!use.held())
    return 0;
  return engine_->control(code, const_cast<char*>(text), sizeArgument);
}
