// The audio thread's part of the DSP controller: the chunk, from the host's
// and the scripts' MIDI to the metered output, and what it calls while it
// holds the engine (program changes, a posted state load, the parameter
// sync, MIDI links and the activity slots).
//
// Everything in this file runs on the host's audio thread (or on a thread
// that holds the engine in its place, for syncParameters and writeSoundRow).
// It takes no lock, never waits for another thread, never allocates and
// touches no file: what it shares with the other threads it reads and writes
// through atomics and the state word (see synth_controller.h). Anything that
// may block belongs in synth_controller.cpp.
#include "plugin/synth_controller.h"

#include <cmath>
#include <cstring>

#include "lua/lua_state.h"
#include "modular/midi_event_list.h"
#include "plugin/engine_interface.h"
#include "plugin/midi_link_map.h"
#include "plugin/parameter_controllers.h"
#include "plugin/sample_rates.h"

namespace {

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

} // namespace

// The parameters as MIDI links see them. A link's move of a host parameter
// is stored and queued for the host, which hears it as automation after the
// block (the plug-in's tellHostValues), so that its controls, the values it
// saves and its automation lanes follow the controller: with the link's own
// host position when it has one, else the next idle pass works the position
// out, as for a program change's values.
struct SynthController::LinkTarget {
  SynthController* c;
  unsigned linkParameterCount() const { return c->parameterCount_; }
  float linkParameterValue(unsigned p) const {
    return c->values_[p].load(std::memory_order_relaxed);
  }
  void linkSetParameter(unsigned p, float v, float hostPosition) {
    if (p < c->exportedCount_) {
      KvfParameterControllerInterface* host = c->parameterController_;
      if (!host)
        return;
      host->setParameter(static_cast<int>(p), v);
      if (hostPosition >= 0.0f && hostPosition <= 1.0f)
        host->queueHostPosition(static_cast<int>(p), v, hostPosition);
      else if (c->announce_)
        c->announce_[p].store(1, std::memory_order_release);
    } else {
      c->values_[p].store(v, std::memory_order_relaxed);
      c->changed_[p].store(1, std::memory_order_release);
      c->ownValuesVersion_.fetch_add(1, std::memory_order_release);
    }
  }
};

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
  lastProcessStart_.store(t0, std::memory_order_release);
  audioThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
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

    // a. Injected MIDI, then the chunk's list: the host events merged in
    // after the pending ones (the injected MIDI left them room; deferred
    // events beyond it are kept by rank).
    mergeInjectedMidi(t0, hostCount);
    MidiEventList* chunk = events;
    if (pending_->count != 0) {
      if (events)
        pending_->mergeSorted(events->storage, hostCount);
      chunk = pending_;
      if (pending_->dropped)
        countDroppedMidi(pending_->takeDropped());
    }
    // b, c (a state load posted before this chunk reaches the engine with
    // the sync, before the chunk's MIDI: it was loaded before it).
    applyMidiLinks(chunk, n);
    syncAtChunkStart();
    // d, e (with controller 120's fade: the events it holds back moved
    // first, the fade on the engine's output after).
    holdForSilence(chunk, events, hostCount, n);
    result = runEngine(chunk, midiOut, inputs, outs, n, inputCount, outCount, tr);
    fadeForSilence(outs, outCount, n);
    framesPlayed_ += n;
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
  // Split at the frames of program changes, and where controller 120's
  // fades end; a reset owed from the chunk before comes first. The last
  // fade that ends in the chunk with no event from its end on has its
  // reset put off to the next chunk.
  quietFrom_ = -1;
  // A fade that ends at the chunk's first frame leaves its reset owed from
  // here, as one that ends inside a chunk with nothing after it.
  if (silenceFadeCount_ > 0 && silenceFades_[0].to == framesPlayed_) {
    resetOwed_ = true;
    --silenceFadeCount_;
    for (int k = 0; k < silenceFadeCount_; ++k)
      silenceFades_[k] = silenceFades_[k + 1];
  }
  // The reset owed is done in shares over chunks that bring no event (and
  // no fade): the engine, which would give silence, does not run, and the
  // chunk is silent; an event finishes it at once (runParts). After the
  // last share the held pedal goes down again first thing.
  bool quiet = resetOwed_ && silenceFadeCount_ == 0;
  for (uint32_t i = 0; quiet && chunk && i < chunk->count; ++i)
    quiet = chunk->storage[i].frame >= static_cast<uint32_t>(n);
  if (quiet) {
    int more = -1;
    engine_->control(DSP_SOFT_RESET_PART, nullptr, &more);
    if (more < 0) { // an engine without shares
      engine_->control(DSP_SOFT_RESET, nullptr, nullptr);
      more = 0;
    }
    resetSpreading_ = more > 0;
    if (!resetSpreading_) {
      resetOwed_ = false;
      pedalOwed_ = true;
    }
    quietFrom_ = 0;
    programReads_.fetch_add(1, std::memory_order_release);
    return 1;
  }
  int deferred = -1;
  for (int k = silenceFadeCount_ - 1; k >= 0; --k) {
    const int64_t at = silenceFades_[k].to - framesPlayed_;
    if (at >= n)
      continue;
    bool after = false;
    for (uint32_t i = 0; chunk && i < chunk->count && !after; ++i)
      after = static_cast<int64_t>(chunk->storage[i].frame) >= at &&
              chunk->storage[i].frame < static_cast<uint32_t>(n);
    if (!after && at > 0)
      deferred = k;
    break;
  }
  bool split = resetOwed_ || pedalOwed_;
  for (int k = 0; k < silenceFadeCount_ && !split; ++k)
    split = k != deferred && silenceFades_[k].to - framesPlayed_ < n;
  if (table && chunk)
    for (uint32_t i = 0; i < chunk->count && !split; ++i) {
      const MidiEvent& e = chunk->storage[i];
      split = e.frame < static_cast<uint32_t>(n) && isProgramChange(e);
    }
  int result;
  if (split) {
    result = runParts(table, chunk, midiOut, inputs, outputs, n, inputCount, outputCount, transport,
                      deferred);
  } else {
    result = engine_->process(chunk, midiOut, inputs, outputs, n, inputCount, outputCount, transport);
    for (uint32_t i = 0; chunk && i < chunk->count && chunk->storage[i].frame < static_cast<uint32_t>(n); ++i)
      followPedal(chunk->storage[i]);
  }
  if (deferred >= 0) {
    resetOwed_ = true;
    quietFrom_ = static_cast<int>(silenceFades_[deferred].to - framesPlayed_);
  }
  programReads_.fetch_add(1, std::memory_order_release);
  return result;
}

int SynthController::runParts(const ProgramTable* table, MidiEventList* chunk,
                              MidiEventList* midiOut, float** inputs, float** outputs, int n,
                              int inputCount, int outputCount, DSPTransport* transport,
                              int deferred) {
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
  const uint32_t count = chunk ? chunk->count : 0;
  bool pedalAgain = false; // after a reset, the pedal held down goes down again
  auto runPart = [&](int end) {
    if (end <= start)
      return;
    // Every event of the part: the list has the chunk's room. After a
    // reset, the pedal held down comes first.
    partEvents_->clear();
    if (pedalAgain)
      partEvents_->addEvent(0, static_cast<uint8_t>(0xB0 | pedalChannel_), 64, 127);
    pedalAgain = false;
    for (; next < count && chunk->storage[next].frame < static_cast<uint32_t>(end); ++next) {
      MidiEvent e = chunk->storage[next];
      e.frame -= static_cast<uint32_t>(start);
      partEvents_->addEventRecord(e);
    }
    for (uint32_t k = 0; k < partEvents_->count; ++k)
      followPedal(partEvents_->storage[k]);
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
  // The reset a fade of a chunk before left owed, at the chunk's start: the
  // rest of its shares when some were done, else all of it.
  if (resetOwed_) {
    resetOwed_ = false;
    int more = resetSpreading_ ? 1 : 0;
    while (more > 0) {
      more = -1;
      engine_->control(DSP_SOFT_RESET_PART, nullptr, &more);
    }
    if (more < 0 || !resetSpreading_)
      engine_->control(DSP_SOFT_RESET, nullptr, nullptr);
    resetSpreading_ = false;
    pedalOwed_ = true;
  }
  if (pedalOwed_) {
    pedalOwed_ = false;
    pedalAgain = pedalDown_;
  }
  // Where controller 120's fades end in this chunk, the engine is reset
  // (but for the deferred one's, which runEngine leaves owed).
  int fade = 0;
  auto resetUpTo = [&](int64_t frame) {
    for (; fade < silenceFadeCount_; ++fade) {
      const int64_t at = silenceFades_[fade].to - framesPlayed_;
      if (at >= n || at > frame)
        return;
      if (fade == deferred)
        continue;
      runPart(static_cast<int>(at));
      engine_->control(DSP_SOFT_RESET, nullptr, nullptr);
      pedalAgain = pedalDown_;
    }
  };
  for (uint32_t i = 0; i < count; ++i) {
    const MidiEvent& e = chunk->storage[i];
    if (e.frame >= static_cast<uint32_t>(n))
      break;
    if (!table || !isProgramChange(e))
      continue;
    // The events of this frame from here on: their program changes apply
    // as one.
    uint32_t last = i;
    while (last + 1 < count && chunk->storage[last + 1].frame == e.frame)
      ++last;
    resetUpTo(e.frame);
    runPart(static_cast<int>(e.frame));
    applyPrograms(*table, *chunk, i, last);
    i = last;
  }
  resetUpTo(n);
  runPart(n);
  return result;
}

void SynthController::followPedal(const MidiEvent& e) {
  if ((e.status & 0xF0) == 0xB0 && e.data1 == 64 && e.data2 <= 127) {
    pedalDown_ = e.data2 > 63;
    pedalChannel_ = static_cast<uint8_t>(e.status & 0x0F);
  }
}

namespace {

inline bool isAllSoundOff(const MidiEvent& e) { return (e.status & 0xF0) == 0xB0 && e.data1 == 120; }
inline bool isNote(const MidiEvent& e) { return (e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90; }

} // namespace

void SynthController::holdForSilence(MidiEventList*& chunk, const MidiEventList* events,
                                     uint32_t hostCount, int n) {
  static_assert(MAX_CHUNK_FADES >= MAX_CHUNK / static_cast<int>(kEngineLowestSampleRate * SILENCE_MS / 1000.0) + 2,
                "a fade for every 120 a chunk can start at the lowest rate");
  silenceFadeCount_ = 0;
  if (n <= 0)
    return;
  if (silenceTo_ >= 0)
    silenceFades_[silenceFadeCount_++] = {silenceFrom_, silenceTo_};
  const double rate = static_cast<double>(sampleRate_.load(std::memory_order_relaxed));
  int64_t length = static_cast<int64_t>(rate * SILENCE_MS / 1000.0);
  if (length < 1)
    length = 1;
  const uint32_t frames = static_cast<uint32_t>(n);
  uint32_t i = 0;
  for (;;) {
    if (silenceTo_ < 0) {
      // The next controller 120 starts a fade: the events after it are held
      // back, not the controller itself.
      while (chunk && i < chunk->count && chunk->storage[i].frame < frames &&
             !isAllSoundOff(chunk->storage[i]))
        ++i;
      if (!chunk || i >= chunk->count || chunk->storage[i].frame >= frames ||
          silenceFadeCount_ == MAX_CHUNK_FADES)
        return;
      silenceFrom_ = framesPlayed_ + chunk->storage[i].frame;
      silenceTo_ = silenceFrom_ + length;
      silenceHeld_ = 0;
      silenceFades_[silenceFadeCount_++] = {silenceFrom_, silenceTo_};
      ++i;
    }
    const int64_t end = silenceTo_ - framesPlayed_;
    if (chunk && i < chunk->count && static_cast<int64_t>(chunk->storage[i].frame) < end &&
        chunk->storage[i].frame < frames) {
      // Held events may wait beyond this chunk: they move in the pending
      // list (empty when the chunk is the host's list, so the indices hold).
      if (chunk != pending_) {
        pending_->mergeSorted(events->storage, hostCount);
        if (pending_->dropped)
          countDroppedMidi(pending_->takeDropped());
        chunk = pending_;
      }
      i = holdInFade(chunk, i, end, n);
    }
    if (end >= n)
      return;
    // The fade ends in this chunk, where the engine is reset (runParts); a
    // 120 from there on starts another.
    silenceFrom_ = silenceTo_ = -1;
    silenceHeld_ = 0;
  }
}

uint32_t SynthController::holdInFade(MidiEventList* chunk, uint32_t first, int64_t end, int n) {
  // The list from `first`: the chunk's events in the fade, [first, inFade);
  // events of later chunks before the fade's end, [inFade, atEnd); the
  // events held back before, [atEnd, heldEnd); the rest.
  const uint32_t count = chunk->count;
  const int64_t limit = end < n ? end : n;
  uint32_t inFade = first;
  while (inFade < count && static_cast<int64_t>(chunk->storage[inFade].frame) < limit)
    ++inFade;
  uint32_t atEnd = inFade;
  while (atEnd < count && static_cast<int64_t>(chunk->storage[atEnd].frame) < end)
    ++atEnd;
  uint32_t heldEnd = atEnd;
  while (heldEnd - atEnd < silenceHeld_ && heldEnd < count &&
         static_cast<int64_t>(chunk->storage[heldEnd].frame) == end)
    ++heldEnd;
  uint32_t last = first; // one past the chunk's last 120 in the fade, else first
  for (uint32_t k = first; k < inFade; ++k)
    if (isAllSoundOff(chunk->storage[k]))
      last = k + 1;
  // Written again in their new order from a copy in the part list (the
  // audio thread's scratch until runEngine fills it), which has the room.
  MidiEventList* copy = partEvents_;
  copy->clear();
  if (count - first > copy->capacity) {
    for (uint32_t k = first; k < inFade; ++k) // no room to reorder (never with the lists' room)
      chunk->storage[k].frame = static_cast<uint32_t>(end);
    return inFade;
  }
  std::memcpy(copy->storage, chunk->storage + first, (count - first) * sizeof(MidiEvent));
  auto at = [&](uint32_t k) -> MidiEvent& { return copy->storage[k - first]; };
  for (uint32_t k = first; k < count; ++k)
    chunk->removeAt(count - 1 - (k - first));
  // Those of later chunks, then those held back before, then the chunk's,
  // in their order, ahead of any event at the fade's end itself. A 120 in
  // the fade silences the notes struck before it: those held back are
  // dropped with it; the other events held back keep their order.
  for (uint32_t k = inFade; k < atEnd; ++k)
    chunk->addEventRecord(at(k));
  const uint32_t before = chunk->count;
  for (uint32_t k = atEnd; k < heldEnd; ++k)
    if (last == first || !isNote(at(k)))
      chunk->addEventRecord(at(k));
  for (uint32_t k = first; k < inFade; ++k) {
    MidiEvent e = at(k);
    if (isAllSoundOff(e) || (k < last && isNote(e)))
      continue;
    e.frame = static_cast<uint32_t>(end);
    chunk->addEventRecord(e);
  }
  silenceHeld_ = chunk->count - before;
  const uint32_t next = chunk->count;
  for (uint32_t k = heldEnd; k < count; ++k)
    chunk->addEventRecord(at(k));
  return next;
}

void SynthController::fadeForSilence(float** outputs, int outputCount, int n) const {
  // A raised cosine from each controller's frame to its reset.
  if (!outputs)
    return;
  const int64_t base = framesPlayed_;
  for (int f = 0; f < silenceFadeCount_; ++f) {
    const int64_t from = silenceFades_[f].from, to = silenceFades_[f].to;
    if (to <= from)
      continue;
    const double length = static_cast<double>(to - from);
    int64_t i0 = from - base, i1 = to - base;
    if (i0 < 0)
      i0 = 0;
    if (i1 > n)
      i1 = n;
    for (int c = 0; c < outputCount; ++c) {
      float* x = outputs[c];
      if (!x)
        continue;
      for (int64_t i = i0; i < i1; ++i)
        x[i] *= static_cast<float>(
            0.5 + 0.5 * std::cos(3.14159265358979323846 * static_cast<double>(base + i - from) / length));
    }
  }
  // After a fade whose reset waits for the next chunk: the engine rings on
  // unheard.
  if (quietFrom_ >= 0 && quietFrom_ < n)
    for (int c = 0; c < outputCount; ++c)
      if (outputs[c])
        std::memset(outputs[c] + quietFrom_, 0, static_cast<size_t>(n - quietFrom_) * sizeof(float));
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
  // A state load written or posted since this chunk began comes after the
  // chunk's program changes, and sets the parameters itself: this one is
  // superseded, and changes nothing.
  uint32_t writer = WRITER_NONE;
  if (!soundWriter_.compare_exchange_strong(writer, WRITER_AUDIO, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
    return;
  writeSoundRow(row, width, program);
  if (!applyProgramPlan(table, program, row))
    syncParameters();
  soundWriter_.store(WRITER_NONE, std::memory_order_release);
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
      if (ringWords_[j & RING_MASK].load(std::memory_order_relaxed) == RING_SKIP_MARKER) {
        ++markers;
        afterMarker = j + 1;
      }
    }
  }
  if (markers != 0) {
    pending_->clear();
    silenceHeld_ = 0;
    i = afterMarker;
    skipCount_.fetch_sub(static_cast<int32_t>(markers), std::memory_order_acq_rel);
  }
  const double rate = sampleRate_.load(std::memory_order_relaxed);
  for (; i != end; ++i) {
    // What does not fit stays in the ring for a later chunk.
    if (pending_->count + reserve >= pending_->capacity)
      break;
    const uint32_t position = i & RING_MASK;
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
  uint32_t k = 0;
  while (k < events->count && events->storage[k].frame < static_cast<uint32_t>(n))
    ++k;
  // At frame 0 of the chunk that runs the engine next, after what waits
  // there already; beyond the list's room the deferred events are kept by
  // rank.
  pending_->mergeSorted(events->storage, k, 0);
  if (pending_->dropped)
    countDroppedMidi(pending_->takeDropped());
}

void SynthController::applyMidiLinks(const MidiEventList* events, int frames) {
  if (!events || events->count == 0 || frames <= 0)
    return;
  LinkTarget target{this};
  MidiLinkMap* map = linkMap_.load(std::memory_order_acquire);
  // Counted as a walk of the link lists: the links the script retires
  // meanwhile are freed only once the walk is over.
  MidiLinkWalk walk(map);
  midi_links_process_events(map, slots_[SLOT_LEARN], events, static_cast<uint32_t>(frames),
                            target);
}

void SynthController::applyLinksToEvent(const MidiEvent& event) {
  MidiLinkMap* map = linkMap_.load(std::memory_order_acquire);
  if (!map)
    return;
  LinkTarget target{this};
  MidiLinkWalk walk(map);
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

void SynthController::syncAtChunkStart() {
  // Free, or a load posted: the sync passes the stored values on (the
  // load's among them) with the writer word held, so no loader writes
  // into the middle of it. A loader writing now: this chunk plays on with
  // the values the engine has, and the next one passes the whole load on.
  uint32_t writer = soundWriter_.load(std::memory_order_acquire);
  if (writer == WRITER_LOADING ||
      !soundWriter_.compare_exchange_strong(writer, WRITER_AUDIO, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
    return;
  // A load of one of the programs as they are stored (a saved sound loaded
  // again) takes that program's plan, as a program change does, instead of
  // the script's conversion of every value it changed.
  if (writer != WRITER_POSTED || !applyLoadedProgramPlan())
    syncParameters();
  soundWriter_.store(WRITER_NONE, std::memory_order_release);
}

bool SynthController::applyLoadedProgramPlan() {
  if (!parameterController_ || !engine_)
    return false;
  // Counted as a read of the table, as in runEngine.
  programReads_.fetch_add(1, std::memory_order_seq_cst);
  const ProgramTable* table = programs_.load(std::memory_order_seq_cst);
  bool applied = false;
  if (table && table->plans && static_cast<unsigned>(table->width) >= parameterCount_) {
    for (int program = 0; program < table->programs && !applied; ++program) {
      if (!table->planned[program])
        continue;
      const float* own =
          table->values + static_cast<size_t>(program) * static_cast<size_t>(table->width);
      // The stored values, as the load wrote them, are the row's (a value a
      // script set since differs, and the values are converted as usual).
      unsigned i = exportedCount_;
      while (i < parameterCount_ && values_[i].load(std::memory_order_relaxed) == own[i])
        ++i;
      if (i < parameterCount_)
        continue;
      applied = applyProgramPlan(*table, program, own);
    }
  }
  programReads_.fetch_add(1, std::memory_order_release);
  return applied;
}
