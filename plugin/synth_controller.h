// SynthController: the meeting point of the host's audio thread, the worker
// thread and the controller script.
//
// The audio thread runs the engine once per chunk (at most 1024 frames),
// merging script-injected MIDI with the host's, applying MIDI learn and links,
// pushing changed parameter values, then fading, metering and clipping the
// output and publishing MIDI activity for the scripts in 151 atomic slots.
// The worker thread polls the GUI messages and gives the controller script
// its idle time; a script that needs the engine to itself asks for a safe
// section, and the audio thread hands the engine over after a fade-out.
// Neither the worker nor anything under the controller's lock calls the
// host: what the host is to learn is queued with the parameter controller
// (queueHostValue, queueDisplayUpdate), and the plug-in sends it from a
// host thread that holds no lock of the plug-in's.
//
// Synchronisation around the engine is the state word alone:
//   0 free; 1 held by the audio thread (or by a script operation or suspend
//   that took it); 2 handed over to the worker (safe section or request).
// It only changes by compare-and-swap with acquire/release ordering, so the
// side that wins owns the engine and the parameter-sync caches until it
// gives the word back. A handed-over engine (2)
// belongs to whoever holds the controller's lock: the worker runs safe
// sections under that lock, and suspend and script operations take the lock
// before they treat a handed-over engine as theirs.
//
// The audio path takes no lock, never waits and never allocates: the pending
// MIDI list and the list of a chunk's part have a host block's room
// (MidiEventList::BLOCK_ROOM, the most the plug-in takes in a block). Injected
// MIDI that does not fit waits in the ring; host events deferred beyond that
// room (a busy engine over many blocks) are kept by rank, the others counted
// as dropped.
//
// Whole sounds (a program change's row, a state load's values) never mix,
// in the stored values the host reads or in the engine. A program row is
// written by the audio thread at its frame; a state load by the loading
// thread (setWholeSound, under the controller's lock), which never waits
// for a chunk. Which thread passes a load to the engine follows a rule,
// not a guess at whether the audio thread runs:
//  - the engine is the loader's already (a hold open on its thread, or
//    handed over to the worker, which runs nothing while the loader holds
//    the lock), or the instance is suspended and one compare-and-swap takes
//    the state word from free: the loader writes the values and passes them
//    to the engine there and then;
//  - otherwise the instance plays, and a chunk may be under way or start at
//    any moment: the loader writes the stored values (the host, the editor
//    and a save read the loaded state at once) and posts them, and the
//    audio thread's next chunk start passes them to the engine. Taking the
//    engine here instead would silence a chunk that started meanwhile.
// The writer word orders the two writers of whole sounds: the audio thread
// takes it for each program row it writes and for its parameter sync at a
// chunk's start, the loader while it writes a load's values and, posted,
// until the next chunk start has taken them. A program row that finds it
// taken is superseded: a load posted during a chunk comes after that
// chunk's program changes (it sets every parameter the state names, and the
// product's states name them all), and program changes of later chunks
// come after it. The loader waits only while the audio thread writes one
// row (microseconds, never a chunk). The sound sequence counts each whole
// sound as it is written (program -1 for a load), so the script reads which
// came last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "lua/libkvf.h"
#include "modular/sync_input_port.h"
#include "plugin/output_meters.h"
#include "plugin/synth_wrapper.h"
#include "platform/platform_services.h"

class KvfGUICommunicationInterface;
class KvfParameterControllerInterface;
class MidiEventList;
class MidiLinkMap;
struct MidiEvent;
struct lua_State;

// One script-injected event for the ring.
struct InjectedMidiEvent {
  uint32_t word; // status | data1 << 8 | data2 << 16
  double time;   // seconds on the controller clock (time_seconds)
  float value;   // value of an internal message, else 0
};

class SynthController {
public:
  enum : int {
    SLOT_COUNT = 151,
    SLOT_PROGRAM = 128,
    SLOT_MIDI_ACTIVITY = 133,
    SLOT_SAFE_REQUEST = 134,
    SLOT_PLAYING = 136,
    SLOT_TEMPO = 137,
    SLOT_LOAD = 138,
    SLOT_LEARN = 139,
    SLOT_PITCH_BEND = 140,
    SLOT_PRESSURE = 141,
    SLOT_HELD_NOTES = 144, // 144..149, 24 notes each
    SLOT_NOTE_ACTIVITY = 150,
  };
  enum : int32_t { STATE_FREE = 0, STATE_AUDIO = 1, STATE_WORKER = 2 };
  enum : uint32_t {
    REQUEST_SAFE_SECTION = 0x2000000u,
    REQUEST_CODE_MASK = 0x7F000000u,
    REQUEST_ARGUMENT_MASK = 0x00FFFFFFu,
    RING_SIZE = 65536u,
    RING_MASK = RING_SIZE - 1u,
    RING_SKIP_MARKER = 0xFF000000u,
    RING_ALL_NOTES_OFF = 0x7BB0u, // control change 123, value 0, channel 1
  };
  // How many entries injectMidi may leave unread at most: the last two are
  // kept for a skip, so a skip always fits while there is anything to skip.
  static constexpr uint32_t RING_INJECT_LIMIT = RING_SIZE - 2;
  static constexpr int MAX_CHUNK = 1024;
  // Controller 120 fades the output out over SILENCE_MS.
  static constexpr double SILENCE_MS = 5.0;
  // suspend: attempts to take the engine and the pause after a failed one.
  static constexpr int SUSPEND_ATTEMPTS = 1001;
  static constexpr int SUSPEND_SLEEP_MS = 5;
  // The destructor's further wait when suspend could not take the engine.
  static constexpr int SHUTDOWN_EXTRA_ATTEMPTS = 2000;
  // Script operations taking the engine for a moment: attempts, 1 ms apart.
  static constexpr int TAKE_ATTEMPTS = 1000;
  // Scratch channels for a chunk whose slot 134 holds 2.
  static constexpr int SCRATCH_CHANNELS = 16;
  // The longest a script-side reader of the sound sequence waits for the
  // audio thread to finish writing one row.
  static constexpr int AUDIO_WAIT_MS = 1000;
  // Who writes a whole sound's stored values (the writer word): nobody; the
  // audio thread (a program row, or its parameter sync at a chunk start); a
  // loader writing a state's values; a state's values written and waiting
  // for the next chunk start to pass them to the engine.
  enum : uint32_t { WRITER_NONE = 0, WRITER_AUDIO = 1, WRITER_LOADING = 2, WRITER_POSTED = 3 };

  SynthController(const char* supportScriptPath, const char* prelude);
  ~SynthController();
  // A controller whose worker did not end keeps its storage for good: the
  // worker may still be inside it when its owner deletes it.
  static void* operator new(size_t size);
  static void operator delete(void* block);
  SynthController(const SynthController&) = delete;
  SynthController& operator=(const SynthController&) = delete;

  // The controller state; made, prepared and given "require
  // 'synth_controller'" on first use.
  lua_State* getLuaState();
  // The lock held around every use of the script state (recursive).
  t_lock getLock() const { return lock_; }

  // Asks the worker thread to stop and waits for it (thread_close's 5 s);
  // true once it has ended, or when none ran. The destructor does it as
  // well. A worker that did not end may still read the controller and what
  // the controller reaches (the engine, the GUI end, the parameter
  // controller, the scripts): then none of that may be freed, and the
  // destructor leaves all of its own allocated.
  bool stopWorker();

  // Reads the engine's parameters, initialises it at 44100 Hz, binds the
  // script state, runs callbacks.initialize and starts the worker thread.
  void init(KvfDSPInterface* engine, KvfParameterControllerInterface* parameterController,
            KvfGUICommunicationInterface* guiEnd);

  // The audio path: answers the engine's process result, or 1 when the engine
  // was busy (silence, host MIDI kept for later).
  int process(MidiEventList* events, MidiEventList* midiOut, float** inputs, float** outputs,
              int frames, bool realtime, int inputCount, int outputCount,
              DSPTransport* transport);
  // True on the thread of the last process call (the host's audio thread);
  // false everywhere before the first.
  bool onAudioThread() const {
    return audioThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  // One worker pass: callbacks.idle, the values program changes moved
  // queued for the host, then a safe section or request when one is asked
  // for. Under the controller's lock; it calls the host nowhere. `look`
  // (the worker's passes) lets the script look at the player's sounds'
  // folder; a pass on a host's thread leaves that to the worker.
  void idle(bool look = false);

  // Samples that left the engine as NaN or infinity and reached the host as
  // 0 (the plug-in's last step of a block). Counted on the audio thread
  // without a lock; the worker thread reports the first of them once
  // through the debugger output.
  void countNonFiniteOutput(uint32_t samples) {
    nonFiniteOutput_.fetch_add(samples, std::memory_order_relaxed);
  }
  uint64_t nonFiniteOutputCount() const { return nonFiniteOutput_.load(std::memory_order_relaxed); }

  // Host MIDI events let go for want of room (beyond a block's room, in the
  // plug-in's input or the pending list). Counted on the audio thread
  // without a lock; the worker thread reports them once, with their count,
  // through the debugger output.
  void countDroppedMidi(uint64_t events) {
    droppedMidi_.fetch_add(events, std::memory_order_relaxed);
  }
  uint64_t droppedMidiCount() const { return droppedMidi_.load(std::memory_order_relaxed); }

  // Resets the engine at the host's rate; a rate the engine does not run at
  // (engine_accepts_sample_rate) is reported and the engine keeps its own.
  int resume(float sampleRate);
  void suspend();

  // The script's state text, measured and copied in one call under one
  // hold of the controller's lock, into `text`; false (text empty) when
  // there is none (no script state, no text, an empty one, an error).
  bool saveState(std::string* text);
  // The script's restoreState with the text; then the links and tables it
  // retired are freed where no chunk can still read them.
  void restoreState(const void* data, int size);

  // A state load's values, every parameter's (plain values from index 0;
  // those from `count` on, and those that are not finite, keep theirs), set
  // as one whole sound in order with program changes, without waiting for
  // a chunk (see the top of this file): with no chunk under way (one
  // compare-and-swap of the state word from free) or the engine this
  // thread's own, they are written and passed to the engine here; with a
  // chunk under way they are written and posted, and the audio thread's
  // next chunk start passes them to the engine. Either way the stored
  // values, the sound sequence (program -1) and so a save, the host's reads
  // and the editor have them when this returns: true; false only without
  // values or parameters. Script side, with the lock; never on the audio
  // thread.
  bool setWholeSound(const float* values, int count);
  // How many whole sounds have been applied (program changes, one per frame,
  // and state loads), and the program of the last (-1 before the first and
  // when the last was a state load's): read together, after any row being
  // written is in place; the parameter values read after the first of two
  // such reads with the same count belong to that sound. Not for the audio
  // thread (it may wait for the audio thread to finish a row).
  void appliedSound(uint32_t* count, int* program) const;

  // --- MIDI learn and links (audio thread) ---------------------------------
  void applyMidiLinks(const MidiEventList* events, int frames);
  void applyLinksToEvent(const MidiEvent& event);

  // --- Script operations (the synth library; caller holds the lock) ------
  unsigned parameterCount() const { return parameterCount_; }
  unsigned exportedCount() const { return exportedCount_; }
  KvfParameterControllerInterface* parameterController() const { return parameterController_; }
  KvfDSPInterface* engine() const { return engine_; }

  // 0-based index; false beyond the parameter count.
  bool getParameterValue(int index, float* value);
  void setParameterValue(int index, float value, bool now);
  // Inclusive 0-based range, limited to the parameter count.
  void refreshParameters(int first, int last);
  void resetEngine();

  float getSlot(int index) const;
  void setSlot(int index, float value);
  // Sets a slot and answers what it held, in one step: nothing the audio
  // thread writes in between is lost (a peak hold read and cleared).
  float exchangeSlot(int index, float value);
  // A count that grows whenever a parameter's value changes (the stored
  // values the host sees, and the engine-side values set through this
  // controller); wraps around.
  uint32_t valuesVersion() const;
  bool isInSafeContext() const { return safeContextCount_.load(std::memory_order_acquire) > 0; }
  float getSampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }

  // Queues the events as one batch; answers how many fit (the rest of the
  // batch is dropped so unread entries are never overwritten).
  int injectMidi(const InjectedMidiEvent* events, int count);
  // Drops every injected event not taken yet and queues an all-notes-off;
  // false when the ring is full (then it holds a skip already).
  bool skipInjectedMidi();

  // The map, made on first use.
  MidiLinkMap* enableMidiLinks();
  MidiLinkMap* midiLinkMap() const { return linkMap_.load(std::memory_order_acquire); }

  unsigned outputValueCount() const { return outputCount_; }
  float getOutputValue(unsigned index) const;
  void setSoftClipping(bool on) { softClipping_.store(on, std::memory_order_relaxed); }
  bool softClipping() const { return softClipping_.load(std::memory_order_relaxed); }

  // The engine's control for the codes that only read a zero-terminated text
  // or nothing (0, 4, 5, and 1002 with its length limited to the text); 0
  // for every other code, or when the engine cannot be had.
  int specialRequest(int code, const char* text, size_t textLength, const int* number);

  // --- Programs -------------------------------------------------------------
  // The values a MIDI program change gives the parameters: `programs` rows
  // of `width` plain values, row p for program p (parameters from `width`
  // on, and those whose value is not finite, keep theirs; programs beyond
  // the rows change nothing). The audio
  // thread applies a row at the frame of its program change: the engine
  // runs up to that frame with the values before it, and from it with the
  // row's values, which the host's parameters take at once. Program changes
  // at one frame are applied once, as the last of them would leave the
  // values after all of them: its row, and where its row keeps a value, the
  // row of the last one before it that sets it. The audio thread sends the
  // host nothing then; the next idle pass queues the values the row
  // changed, which the host then learns as automation without an edit
  // gesture (see queueHostValue), so that its own controls show them.
  // Replaces the table (null or no rows: program changes set nothing)
  // without taking the engine, so no chunk waits for it: the old table is
  // freed once the audio thread is past the chunk that may read it. False
  // when the table cannot be made.
  // Script side, with the lock.
  // With plans (each program's sound worked out ahead: ProgramPlan's
  // values, `planWidth` of them per program, the program's flag in
  // `planned`, the layout's hash in `signature`), a program change whose
  // row sets every parameter sends the plan's module values at once rather
  // than converting its values on the audio thread.
  struct Plans {
    const double* values;
    const unsigned char* planned;
    int width;
    uint64_t signature;
  };
  bool setPrograms(const float* values, int programs, int width, const Plans* plans = nullptr);
  // How many times the audio thread has applied the table (once per frame
  // with program changes), and the program of the last whole sound applied
  // (-1 before the first and after a state load's).
  uint32_t programsApplied() const { return programsApplied_.load(std::memory_order_acquire); }
  int lastAppliedProgram() const { return lastAppliedProgram_.load(std::memory_order_acquire); }

  // --- Engine ownership ---------------------------------------------------
  // True when the calling thread holds the controller's lock while the engine
  // is its own: a safe section or request runs, or a hold is open.
  bool callerOwnsEngine();
  // Takes the engine for one operation: keeps the controller's lock until
  // releaseEngine; waits at most TAKE_ATTEMPTS ms for the audio thread.
  bool takeEngine();
  void releaseEngine();
  KvfEngineOwnership* engineOwnership() { return &ownership_; }

  // --- Inspection -----------------------------------------------------------
  int32_t stateWord() const { return state_.load(std::memory_order_acquire); }
  uint32_t requestWord() const { return request_.load(std::memory_order_acquire); }
  int safeContextCount() const { return safeContextCount_.load(std::memory_order_acquire); }
  bool isActive() const { return active_.load(std::memory_order_acquire); }
  const MidiEventList* pendingMidi() const { return pending_; } // audio thread's
  uint32_t injectedUnread() const;
  int skipCount() const { return skipCount_.load(std::memory_order_acquire); }
  // State loads written and passed to the engine by the loading thread, and
  // those posted to the audio thread's next chunk start.
  uint32_t loadsApplied() const { return loadsApplied_.load(std::memory_order_acquire); }
  uint32_t loadsPosted() const { return loadsPosted_.load(std::memory_order_acquire); }
  // Program tables replaced and not yet freed (with the lock).
  size_t retiredProgramTables();

private:
  class Ownership : public KvfEngineOwnership {
  public:
    explicit Ownership(SynthController* owner) : owner_(owner) {}
    bool callerOwnsEngine() override { return owner_->callerOwnsEngine(); }
    bool takeEngine() override { return owner_->takeEngine(); }
    void releaseEngine() override { owner_->releaseEngine(); }

  private:
    SynthController* owner_;
  };

  struct LinkTarget;
  friend struct LinkTarget;

  struct ProgramTable {
    int programs;
    int width;
    float* values; // programs x width, row by row
    // The programs' plans, planWidth values each (null: none), and which
    // programs have one.
    double* plans;
    unsigned char* planned;
    int planWidth;
    uint64_t signature;
    // Once replaced: the retired list (under the lock) and the count of
    // program reads when it was replaced.
    ProgramTable* retiredNext = nullptr;
    uint32_t retiredAt = 0;
  };

  static void workerEntry(void* argument);
  void reportNonFiniteOutput();
  void reportDroppedMidi();
  // Worker: the first allocation the engine's scripts made on the audio
  // thread, reported once.
  void reportScriptAllocations();
  void runHandedOver();
  void syncParameters();
  void mergeInjectedMidi(double t0, uint32_t reserve);
  void deferHostMidi(const MidiEventList* events, int frames);
  void publishMidiActivity(const MidiEventList* events, int frames);
  void updateHeldNote(int note, bool on);
  // Attempts suspend's way (0 -> 1, or 2 -> 1 under the lock); true when taken.
  bool tryTakeForSuspend();
  // Script side, with the lock, never waiting: frees the retired links and
  // program tables that no chunk can still read.
  void reclaimRetired();
  bool callCallback(const char* name, int nargs, int nresults);
  // The engine over the chunk, split at the frames of program changes when
  // a program table is set (audio thread, engine held).
  int runEngine(MidiEventList* chunk, MidiEventList* midiOut, float** inputs, float** outputs, int n,
                int inputCount, int outputCount, DSPTransport* transport);
  int runParts(const ProgramTable* table, MidiEventList* chunk, MidiEventList* midiOut,
               float** inputs, float** outputs, int n, int inputCount, int outputCount,
               DSPTransport* transport, int deferred);
  // The program changes among the chunk's events first..last (one frame) as
  // one (audio thread, engine held).
  void applyPrograms(const ProgramTable& table, const MidiEventList& chunk, uint32_t first,
                     uint32_t last);
  // One whole sound into the parameters, as one step of the sound sequence
  // (program -1 for a state load's); the engine hears it at the next
  // syncParameters. Whoever holds the engine.
  void writeSoundRow(const float* row, unsigned width, int program);
  // The damper pedal as the engine got it (audio thread), which a reset
  // for controller 120 gives back to the engine.
  void followPedal(const MidiEvent& e);
  // Controller 120 (all sound off): the output fades out over SILENCE_MS
  // from its frame, the engine is reset where the fade ends (every voice
  // and the room's tail from rest), and the events after the controller
  // wait for that frame, so that a note struck in the fade plays in full.
  // When no event follows the fade's end in its chunk (or the fade ends
  // with the chunk), the chunk's rest is silence and the reset waits for
  // the next chunk (resetOwed_): the block the fade ends in runs whole, and
  // the reset is done in shares over the silent chunks after it, the engine
  // not running meanwhile (an event finishes it at once).
  // Every 120 counts, however many a chunk holds: one in a fade under way
  // silences what was struck before it (the notes held back to the fade's
  // end are dropped; the other events held back keep their order, ahead of
  // those after it); one after a fade's end starts a fade of its own.
  // Lists the chunk's fades (silenceFades_) and moves the events in
  // `chunk` (made the pending list when it holds the host's events).
  void holdForSilence(MidiEventList*& chunk, const MidiEventList* events, uint32_t hostCount, int n);
  // The events of `chunk` from `first` (frames below `end`, the fade's end
  // in the chunk's frames, and below n) held back to that end, after the
  // ones held back before; a 120 among them drops the notes held back
  // before it. Answers the index after the events it handled.
  uint32_t holdInFade(MidiEventList* chunk, uint32_t first, int64_t end, int n);
  void fadeForSilence(float** outputs, int outputCount, int n) const;
  // After writeSoundRow of a program's whole row: its plan sent to the
  // engine in place of the converted values; false (nothing done) when
  // the plan does not apply.
  bool applyProgramPlan(const ProgramTable& table, int program, const float* row);
  // A posted load whose stored values are a planned program's whole row:
  // that plan sent in place of the converted values; false (nothing done)
  // otherwise.
  bool applyLoadedProgramPlan();
  // Audio thread, engine held, at a chunk's start: the stored values to
  // the engine (a posted load's among them) with the writer word taken;
  // nothing while a loader writes (the next chunk passes them on).
  void syncAtChunkStart();
  // Script side, with the lock: takes the writer word for a load's values
  // (from nobody, or from a load posted before and not yet taken); waits
  // only while the audio thread writes one row.
  void takeWriterForLoad();
  // Idle side: the values program changes moved since the last pass
  // queued for the host.
  void announceAppliedProgram();
  static void freePrograms(ProgramTable* table);

  // Fields, in the order of the design.
  lua_State* luaState_;
  KvfDSPInterface* engine_;
  std::atomic<bool> active_;
  KvfParameterControllerInterface* parameterController_;
  unsigned parameterCount_;
  unsigned exportedCount_;
  std::atomic<float>* values_;
  std::atomic<uint8_t>* changed_;
  std::atomic<uint8_t>* announce_ = nullptr; // per parameter: a program change (or a link without host positions) moved it, not yet queued for the host
  std::atomic<uint32_t> ownValuesVersion_{0}; // changes of values beyond the exported ones
  KvfGUICommunicationInterface* guiEnd_;
  std::atomic<int32_t> state_;
  std::atomic<uint32_t> request_;
  std::atomic<int32_t> stop_;
  std::atomic<float> slots_[SLOT_COUNT];
  std::atomic<uint32_t>* ringWords_;
  double* ringTimes_;
  float* ringValues_;
  std::atomic<int32_t> skipCount_;
  std::atomic<uint64_t> nonFiniteOutput_{0};
  bool nonFiniteReported_ = false; // worker thread only
  std::atomic<uint64_t> droppedMidi_{0};
  bool droppedMidiReported_ = false; // worker thread only
  std::atomic<uint32_t> writeIndex_;
  std::atomic<uint32_t> readIndex_; // written by the audio thread only
  t_thread worker_;
  std::atomic<std::thread::id> workerThread_{}; // set as the worker starts
  t_lock lock_;
  // What the script's file functions let go of while they wait on the file
  // system (lua/libkvf.h): on the worker, the controller's lock.
  LibkvfBlockingHook fileWaitHook_{&leaveForFileWait, &enterAfterFileWait, this};
  static int leaveForFileWait(void* context);
  static void enterAfterFileWait(void* context, int token);
  std::atomic<float> sampleRate_;
  OutputMeterStage meters_;         // audio thread only
  std::atomic<double> lastProcessStart_;
  std::atomic<std::thread::id> audioThread_{}; // the thread of the last process call
  std::atomic<int32_t> safeContextCount_;
  bool ratePending_;                // under the lock
  bool fadeInPending_;              // with the engine
  MidiEventList* pending_;          // audio thread, or whoever holds the engine
  std::atomic<MidiLinkMap*> linkMap_;
  std::atomic<float>* outputValues_;
  unsigned outputCount_;
  std::atomic<bool> softClipping_;
  DSPTransport defaultTransport_;
  std::string supportScriptPath_;
  std::string prelude_;

  // Beyond the design.
  Ownership ownership_;
  int engineHoldDepth_;             // under the lock
  bool holdTookWord_;               // under the lock: the outer hold did 0 -> 1
  std::atomic<int32_t> processCalls_; // process calls under way (for the destructor)
  // resume asks the audio thread, which owns the meters, to set them up anew
  // at the host's rate before it next meters a chunk.
  std::atomic<float> meterRate_;
  std::atomic<uint32_t> meterResets_;
  uint32_t meterResetsApplied_;     // audio thread
  float* scratch_;                  // SCRATCH_CHANNELS x MAX_CHUNK, audio thread
  float* scratchChannels_[SCRATCH_CHANNELS];
  bool workerStopped_;
  // Read by the audio thread in runEngine, which counts programReads_ up
  // before it reads the pointer and again after its last use of the table
  // (odd while a chunk may read one); replaced by the script side by
  // exchange, which frees the old table at once when the count is even, or
  // retires it with the count it read (retiredTables_, under the lock) for
  // reclaimRetired to free once the count has moved on.
  std::atomic<ProgramTable*> programs_{nullptr};
  std::atomic<uint32_t> programReads_{0};
  ProgramTable* retiredTables_ = nullptr;
  std::atomic<uint32_t> programsApplied_{0};
  MidiEventList* partEvents_ = nullptr; // audio thread: a part of a chunk split at a program change
  float* programRow_ = nullptr;         // audio thread: program changes at one frame combined
  // The sound sequence: counts 2 per whole sound, odd while one is being
  // written (written by the holder of the writer word, or by a loader that
  // holds the engine, one at a time; read by the script side).
  std::atomic<uint32_t> soundSequence_{0};
  std::atomic<int32_t> lastAppliedProgram_{-1};
  // Who writes whole sounds' stored values (WRITER_*; see the top).
  std::atomic<uint32_t> soundWriter_{WRITER_NONE};
  // State loads written here with the engine held, and posted for the
  // audio thread's next chunk start (inspection).
  std::atomic<uint32_t> loadsApplied_{0};
  std::atomic<uint32_t> loadsPosted_{0};
  // Audio thread: the damper pedal the engine got (down, and on which
  // channel), frames played since the first chunk, and the fade of
  // controller 120 (its first frame and the engine's reset, in played
  // frames; -1: none).
  bool pedalDown_ = false;
  uint8_t pedalChannel_ = 0;
  int64_t framesPlayed_ = 0;
  int64_t silenceFrom_ = -1;
  int64_t silenceTo_ = -1;
  // The events held back to the running fade's end: the first this many
  // at that frame in the pending list.
  uint32_t silenceHeld_ = 0;
  // The chunk's fades, in played frames and in order (a fade lasts at
  // least SILENCE_MS at the lowest rate the engine runs at, so this many
  // fit any chunk); a fade that ends inside the chunk has its reset there.
  struct SilenceFade {
    int64_t from, to;
  };
  static constexpr int MAX_CHUNK_FADES = MAX_CHUNK / 40 + 2;
  SilenceFade silenceFades_[MAX_CHUNK_FADES];
  int silenceFadeCount_ = 0;
  // The last fade's reset waits for the next chunk (runEngine), and is
  // done in shares over the chunks after it that bring no event
  // (resetSpreading_: some done); the pedal held down goes down again
  // before the engine runs after it (pedalOwed_). The output is silent
  // from quietFrom_ (in the chunk's frames; -1: all of it plays) to the
  // chunk's end.
  bool resetOwed_ = false;
  bool resetSpreading_ = false;
  bool pedalOwed_ = false;
  int quietFrom_ = -1;
};
