#include "plugin/synth_controller.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modular/midi_event_list.h"
#include "platform/debug_output.h"
#include "platform/locale_numbers.h"
#include "plugin/engine_scripts/synth_lib.h"
#include "plugin/gui_rings.h"
#include "plugin/midi_link_map.h"
#include "plugin/parameter_controllers.h"
#include "plugin/sample_rates.h"

namespace {

void report(const char* text) { kvf_debug_output(text); }

// A count the audio thread keeps, reported the first time it is not 0 and
// never again.
__attribute__((format(printf, 3, 4))) void reportOnce(bool& reported, uint64_t count,
                                                      const char* format, ...) {
  if (reported || count == 0)
    return;
  reported = true;
  char text[240];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report(text);
}

} // namespace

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

bool SynthController::stopWorker() {
  if (worker_) {
    stop_.store(1, std::memory_order_release);
    workerStopped_ = thread_close(worker_);
    worker_ = nullptr;
    if (!workerStopped_)
      report("SynthController: the worker thread did not stop; the controller and its script "
             "state are left allocated for good\n");
  }
  return workerStopped_;
}

void* SynthController::operator new(size_t size) { return ::operator new(size); }

void SynthController::operator delete(void* block) {
  if (!storage_kept_for_good(block))
    ::operator delete(block);
}

SynthController::~SynthController() {
  suspend();
  if (!stopWorker())
    storage_keep_for_good(this);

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
    freePrograms(programs_.load(std::memory_order_acquire));
    while (ProgramTable* table = retiredTables_) {
      retiredTables_ = table->retiredNext;
      freePrograms(table);
    }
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
      libkvf_set_blocking_hook(luaState_, &fileWaitHook_);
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
    if (!values_ || !changed_ || !announce_ || !programRow_) {
      delete[] values_;
      delete[] changed_;
      delete[] announce_;
      delete[] programRow_;
      values_ = nullptr;
      changed_ = nullptr;
      announce_ = nullptr;
      programRow_ = nullptr;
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
  // The thread runs the controller's script for its whole life.
  const KvfCLocaleGuard cNumbers;
  auto* self = static_cast<SynthController*>(argument);
  self->workerThread_.store(std::this_thread::get_id(), std::memory_order_release);
  // Asked to stop, it leaves at the next step: a worker that was held up
  // past the close's wait finds the stop as soon as it comes back.
  while (self->stop_.load(std::memory_order_acquire) == 0) {
    if (self->guiEnd_)
      self->guiEnd_->dispatchIncoming();
    if (self->stop_.load(std::memory_order_acquire) != 0)
      break;
    self->idle(true);
    self->reportNonFiniteOutput();
    self->reportDroppedMidi();
    self->reportScriptAllocations();
    thread_sleep(2);
  }
  // A thread made later may be given this one's id: it is no worker.
  self->workerThread_.store(std::thread::id(), std::memory_order_release);
}

void SynthController::reportNonFiniteOutput() {
  const uint64_t count = nonFiniteOutputCount();
  reportOnce(nonFiniteReported_, count,
             "SynthController: the engine gave the host %llu non-finite samples; they were "
             "written as 0 (further ones are not reported)\n",
             static_cast<unsigned long long>(count));
}

void SynthController::reportDroppedMidi() {
  const uint64_t count = droppedMidiCount();
  reportOnce(droppedMidiReported_, count,
             "SynthController: the host sent more MIDI events in a block than the %u a block "
             "holds; %llu were dropped (note-offs kept first; further ones are not reported)\n",
             static_cast<unsigned>(MidiEventList::BLOCK_ROOM), static_cast<unsigned long long>(count));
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

// The worker lets go of the controller's lock while the script waits on the
// file system (the folder's lock held by another instance, a folder of
// thousands of sounds, a disk that is slow to flush), so that a host's
// state call never waits for the folder: it runs meanwhile on the script
// state, as a call made from a C function would, and the worker's look goes
// on once it is done. Everything the script does between two waits stays
// under the lock. Never while the worker holds the engine (a holder of the
// lock takes the engine as its own), and never on another thread: a host's
// call keeps the lock it took until it returns.
int SynthController::leaveForFileWait(void* context) {
  auto* self = static_cast<SynthController*>(context);
  if (self->workerThread_.load(std::memory_order_acquire) != std::this_thread::get_id() ||
      self->engineHoldDepth_ > 0)
    return 0;
  return critical_section_leave_all(self->lock_);
}

void SynthController::enterAfterFileWait(void* context, int token) {
  critical_section_enter_times(static_cast<SynthController*>(context)->lock_, token);
}

void SynthController::idle(bool look) {
  ScopedCriticalSection guard(lock_);
  lua_State* L = luaState_;
  if (L) lua_pushboolean(L, look ? 1 : 0);
  callCallback("idle", L ? 1 : 0, 0);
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
  // What the script replaced while chunks ran (links, program tables) is
  // freed once no chunk can still read it: within a pass or two.
  reclaimRetired();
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
  reclaimRetired();
  --engineHoldDepth_;
  request_.store(0, std::memory_order_release);
  int32_t expected = STATE_WORKER;
  state_.compare_exchange_strong(expected, STATE_FREE, std::memory_order_acq_rel,
                                 std::memory_order_acquire);
}

// The audio path (process and what it calls) is in synth_controller_audio.cpp.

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
  // the count moves on; it is retired, not waited for.
  const uint32_t reads = programReads_.load(std::memory_order_seq_cst);
  if ((reads & 1) == 0) {
    freePrograms(old);
  } else {
    old->retiredAt = reads;
    old->retiredNext = retiredTables_;
    retiredTables_ = old;
  }
  return true;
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
    reclaimRetired();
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

bool SynthController::saveState(std::string* text) {
  text->clear();
  ScopedCriticalSection guard(lock_);
  lua_State* L = luaState_;
  if (!L)
    return false;
  const int top = lua_gettop(L);
  if (lua_get_callback(L, "saveState") && lua_protected_call(L, 0, 1)) {
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
      size_t length = 0;
      const char* bytes = lua_tolstring(L, -1, &length);
      // The host's chunk size is a 32-bit count; no room for the copy: no
      // text.
      if (bytes && length <= static_cast<size_t>(INT_MAX)) {
        try {
          text->assign(bytes, length);
        } catch (const std::bad_alloc&) {
          text->clear();
        }
      }
    }
  }
  lua_settop(L, top);
  return !text->empty();
}

void SynthController::restoreState(const void* data, int size) {
  if (!data || size <= 0)
    return;
  ScopedCriticalSection guard(lock_);
  lua_State* L = luaState_;
  if (!L)
    return;
  // The stack as it was: the worker's look may be waiting under it
  // (leaveForFileWait).
  const int top = lua_gettop(L);
  if (lua_get_callback(L, "restoreState")) {
    lua_pushlstring(L, static_cast<const char*>(data), static_cast<size_t>(size));
    lua_protected_call(L, 1, 0);
  }
  lua_settop(L, top);
  // The links the state replaced, freed now unless a chunk may be on them.
  reclaimRetired();
}

void SynthController::takeWriterForLoad() {
  // Free, or a load posted before and not yet taken by a chunk start (this
  // one replaces it): the word is the loader's. The audio thread holds it
  // only while it writes one program row or syncs the values at a chunk's
  // start, so this spins for microseconds at most, never for a chunk.
  for (int attempt = 0;; ++attempt) {
    uint32_t seen = soundWriter_.load(std::memory_order_acquire);
    if (seen != WRITER_AUDIO &&
        soundWriter_.compare_exchange_weak(seen, WRITER_LOADING, std::memory_order_acq_rel,
                                           std::memory_order_acquire))
      return;
    if (attempt >= 64)
      thread_sleep(0);
  }
}

bool SynthController::setWholeSound(const float* values, int count) {
  if (!values || count <= 0 || parameterCount_ == 0)
    return false;
  ScopedCriticalSection guard(lock_);
  const unsigned width =
      static_cast<unsigned>(count) < parameterCount_ ? static_cast<unsigned>(count) : parameterCount_;
  // Which thread passes the values to the engine, by rule, never by waiting:
  // this one only when that keeps no chunk from running: the engine is its
  // own already (a hold open on this thread, or handed over to the worker,
  // whose safe sections need the lock held here), or the instance is
  // suspended and the state word is taken from free in one step. While
  // the instance plays, a chunk may be under way or start at any moment:
  // the values are posted for the next chunk start instead, which passes
  // them on before the chunk's MIDI, so no chunk is silenced by a load.
  bool mine = engineHoldDepth_ > 0 || state_.load(std::memory_order_acquire) == STATE_WORKER;
  bool took = false;
  if (!mine && !active_.load(std::memory_order_acquire)) {
    int32_t expected = STATE_FREE;
    took = state_.compare_exchange_strong(expected, STATE_AUDIO, std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }
  if (mine || took) {
    // No chunk runs, so the writer word is nobody's, or a posted load's
    // that these values replace and pass on now.
    writeSoundRow(values, width, -1);
    syncParameters();
    soundWriter_.store(WRITER_NONE, std::memory_order_release);
    if (took) {
      int32_t expected = STATE_AUDIO;
      state_.compare_exchange_strong(expected, STATE_FREE, std::memory_order_acq_rel,
                                     std::memory_order_acquire);
    }
    loadsApplied_.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  // Posted: the stored values, and the sound sequence with program -1, are
  // written here, so the host's reads, the editor and a save have the load
  // at once. A program row of the chunk under way finds the writer word
  // taken and is superseded; the next chunk start takes the word and passes
  // the values to the engine; program changes from then on come after the
  // load.
  takeWriterForLoad();
  writeSoundRow(values, width, -1);
  soundWriter_.store(WRITER_POSTED, std::memory_order_release);
  loadsPosted_.fetch_add(1, std::memory_order_acq_rel);
  return true;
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
    reclaimRetired();
    if (holdTookWord_) {
      holdTookWord_ = false;
      int32_t expected = STATE_AUDIO;
      state_.compare_exchange_strong(expected, STATE_FREE, std::memory_order_acq_rel,
                                     std::memory_order_acquire);
    }
  }
  critical_section_leave(lock_);
}

void SynthController::reclaimRetired() {
  // The map frees the links no walk of the audio thread can still be on.
  if (MidiLinkMap* map = linkMap_.load(std::memory_order_acquire))
    map->reclaim();
  if (!retiredTables_)
    return;
  // A table retired at an odd count of program reads is free to go once
  // the count has moved on: the chunk that may have read it is over.
  const uint32_t reads = programReads_.load(std::memory_order_acquire);
  ProgramTable** link = &retiredTables_;
  while (ProgramTable* table = *link) {
    if (table->retiredAt != reads) {
      *link = table->retiredNext;
      freePrograms(table);
    } else {
      link = &table->retiredNext;
    }
  }
}

size_t SynthController::retiredProgramTables() {
  ScopedCriticalSection guard(lock_);
  size_t count = 0;
  for (const ProgramTable* table = retiredTables_; table; table = table->retiredNext)
    ++count;
  return count;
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
    const uint32_t position = (w + e) & RING_MASK;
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
  uint32_t position = w & RING_MASK;
  ringTimes_[position] = 0.0;
  ringValues_[position] = 0.0f;
  ringWords_[position].store(RING_SKIP_MARKER, std::memory_order_relaxed);
  position = (w + 1) & RING_MASK;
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
