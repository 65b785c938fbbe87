#include "modular/module_names.h"
#include "modular/synth.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <istream>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>

#include "modular/buffer_pool.h"
#include "modular/midi_context.h"
#include "modular/midi_event_list.h"
#include "modular/module_lists.h"
#include "modular/module_queues.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter.h"
#include "modular/state_text.h"
#include "modular/synth_table.h"
#include "modular/time_saver.h"
#include "platform/random15.h"

namespace {

constexpr int kTopBit = static_cast<int>(0x80000000u);
constexpr int kMidiChannels = 16;

// Prepends a node for module; false when memory runs out.
bool push_front(t_module_node*& list, t_module* module) {
  t_module_node* node = static_cast<t_module_node*>(std::malloc(sizeof(t_module_node)));
  if (!node)
    return false;
  node->module = module;
  node->next = list;
  list = node;
  return true;
}

// Pre-order walk from module (its subtree, then its following siblings),
// appending a node per module after *tail.
bool append_pre_order(t_module* module, t_module_node**& tail) {
  for (t_module* m = module; m; m = m->next_sibling) {
    t_module_node* node = static_cast<t_module_node*>(std::malloc(sizeof(t_module_node)));
    if (!node)
      return false;
    node->module = m;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
    if (m->first_child && !append_pre_order(m->first_child, tail))
      return false;
  }
  return true;
}

// Messages of the parameter setters: the top bit of the slot number (set by
// callers on changes that are not echoed to the GUI) is cleared.
t_message make_message(int kind, int slot, int parameterId) {
  t_message message;
  std::memset(&message, 0, sizeof message);
  message.kind = kind;
  message.id = parameterId;
  message.slot = slot & ~kTopBit;
  return message;
}

void acquire_midi_channels(t_midi_context* context) {
  if (!context)
    return;
  for (int c = 0; c < kMidiChannels; ++c)
    midi_context_acquire_channel(context, c);
}

void release_midi_channels(t_midi_context* context) {
  if (!context)
    return;
  for (int c = 0; c < kMidiChannels; ++c)
    midi_context_release_channel(context, c);
}

// Saveable leaves below module (and its siblings), depth first.
void list_saveable(t_module* module, std::vector<std::string>& typeIds,
                   std::vector<std::vector<std::string>>& paths, t_module* root) {
  for (t_module* m = module; m; m = m->next_sibling) {
    if (m->first_child) {
      list_saveable(m->first_child, typeIds, paths, root);
      continue;
    }
    if (!m->save_flag)
      continue;
    typeIds.push_back(module_text_or_empty(m->type_id));
    std::vector<std::string> path;
    for (t_module* a = m; a && a != root; a = a->parent)
      path.push_back(module_text_or_empty(a->name));
    paths.push_back(path);
  }
}

} // namespace

// ------------------------------------------------------------------ Synth

Synth::Synth()
    : learnArmed(false), unlearnArmed(false), learnModuleSlot(0), learnParameterId(0),
      sampleRate(44100), blockSize(1024), linksEnabled(true), linkCursor(0), runList(nullptr),
      guiWriter(nullptr), synthQueue(nullptr), table(nullptr), midiModules(nullptr),
      audioOutModules(nullptr), audioInModules(nullptr), bufferPool(nullptr),
      loadFilterSet(true), timeSaverOn(false), listAllocFailed(false), heldContext(nullptr) {
  std::memset(&textMessage, 0, sizeof textMessage);
}

Synth::~Synth() {}

bool Synth::init(int, int, KvfGuiQueueWriter* writer, KvfSynthQueue* queue, int rate,
                 t_midi_context* context, void* transport, int, int) {
  kvf_srand(static_cast<unsigned>(std::time(nullptr)));

  table = synth_table_new();
  guiWriter = writer;
  synthQueue = queue;
  sampleRate = rate;

  textMessageText.reserve(TEXT_MESSAGE_CAPACITY);
  textMessage = make_message(MSG_TEXT, 0, 0);
  textMessage.value.text = &textMessageText;
  blockSize = 1024;
  bufferPool = buffer_pool_new(1024);

  // Later acquires on the context (learn, links, channel changes) then only
  // count uses: no summary is allocated or freed on the audio thread.
  if (context) {
    heldContext = context;
    for (int c = 0; c < MIDI_CONTEXT_CHANNELS; ++c)
      midi_context_acquire_channel(context, c);
  }

  listAllocFailed = false;
  if (!table || !bufferPool || !buildGraph()) {
    synth_table_free(table);
    table = nullptr;
    buffer_pool_free(bufferPool);
    bufferPool = nullptr;
    releaseHeldContext();
    return false;
  }
  if (listAllocFailed)
    return false;

  for (t_module_node* node = runList; node; node = node->next) {
    t_module* m = node->module;
    if (m->query(m, CTRL_AUDIO_OUT) && !push_front(audioOutModules, m))
      return false;
    if (m->query(m, CTRL_AUDIO_IN) && !push_front(audioInModules, m))
      return false;
    const int k = m->query(m, CTRL_MIDI_IN);
    if (k != 0) {
      if (!push_front(midiModules, m))
        return false;
      if (context) {
        midi_context_acquire_channel(context, k - 1);
        m->control(m, CTRL_MIDI_IN, context, 0);
      }
    }
    if (transport && m->query(m, CTRL_HOST_SYNC))
      m->control(m, CTRL_HOST_SYNC, transport);
  }

  runLeaves.clear();
  runListCount = 0;
  for (t_module_node* node = runList; node; node = node->next) {
    ++runListCount;
    if (!node->module->first_child)
      runLeaves.push_back(node->module);
  }
  buildRunSteps();
  return true;
}

namespace {

enum { VISIT_ASLEEP, VISIT_RAN, VISIT_SECOND };

// The words of a run's masks (Synth::RunStep::settled).
constexpr unsigned kRunWords = 2;

// One module's turn under the time-saver rule: it runs, or it sleeps (its
// wake bits set, its second process callback, if any, called). Answers
// which: VISIT_ASLEEP when no callback of the module was called.
inline bool runs_now(const t_module* m, bool saverOn) {
  const t_time_saver* link = m->time_saver;
  return m->process && !(m->wake_reset & MODULE_SWITCHED_OFF) && (!saverOn || !link || link->active);
}

// A module about to run: woken (in this very block, perhaps) after its
// values changed while it slept, they are at their targets before it runs,
// and what it latched from a key still held is kept. Its blocks lose what
// its time saver declared of them as it fell silent, whether or not it
// slept since: a voice that fell silent at the end of one block and is
// struck in the next runs without a block of sleep between, and its
// blocks, declared zero throughout, would read as silence to the mixers
// that passed them by.
inline void ready_to_run(t_module* m) {
  if (m->wake_reset) {
    if (m->wake_reset & (MODULE_WAKE_SLEPT | MODULE_WAKE_MARKED))
      module_woken(m);
    if (m->wake_reset & MODULE_WAKE_DUE)
      module_wake_snap(m);
  }
}

inline int visit_module(t_module* m, int frames, bool saverOn) {
  const t_time_saver* link = m->time_saver;
  if (runs_now(m, saverOn)) {
    ready_to_run(m);
    m->process(m, frames);
    return VISIT_RAN;
  }
  if (saverOn && link)
    m->wake_reset |= MODULE_WAKE_SLEPT;
  if (m->wake_reset & MODULE_WAKE_CHANGED)
    m->wake_reset |= MODULE_WAKE_DUE; // silent since a change, its glide perhaps not over
  if (m->process2 && saverOn && link) {
    m->wake_reset &= ~MODULE_SECOND_IDLE;
    m->process2(m, frames);
    return VISIT_SECOND;
  }
  return VISIT_ASLEEP;
}

// Which of count states side by side are active, a bit each. Valid until a
// module's callback is called (any one may wake or still a voice) or the
// block ends.
struct AwakeMask {
  const t_time_saver* states = nullptr;
  unsigned count = 0;
  unsigned long long bits[kRunWords] = {};

  void take(const t_time_saver* s, unsigned n) {
    if (states == s && count >= n)
      return;
    states = s;
    count = n;
    // Word by word in a register (an or into memory per state waits on
    // the one before).
    for (unsigned w = 0; w < kRunWords; ++w) {
      unsigned long long word = 0;
      for (unsigned p = 64 * w; p < n && p < 64 * w + 64; ++p)
        word |= static_cast<unsigned long long>(s[p].active) << (p & 63);
      bits[w] = word;
    }
  }
  void forget() { states = nullptr; }
};

// The lines of a record that a visit reads before the module's own code
// runs (its callbacks, its time saver and wake bits), and the first ones
// that code reads (its buffer table's pointer, the type's first data). The
// records lie apart, and the voices' work between two blocks leaves few of
// them in the cache: the loop asks for them a turn or two ahead.
inline void prefetch_record(const t_module* m) {
  const char* r = reinterpret_cast<const char*>(m);
  __builtin_prefetch(r + offsetof(t_module, process));
  __builtin_prefetch(r + offsetof(t_module, buffers));
  __builtin_prefetch(r + offsetof(t_module, time_saver));
  __builtin_prefetch(r + sizeof(t_module));
}

// The copy's event input holds an event (or the copy has no block there to
// tell: it is visited as if it did).
inline bool events_waiting(const t_module* m, int input) {
  const t_signal_buffer* block = m->buffers ? m->buffers[input].block : nullptr;
  return !block || !block->events || block->events->count > 0;
}

// A visit to a copy of a run whose event input is `input` left it settled:
// nothing was called, or its second callback has nothing to do until an
// event comes.
inline bool settles(const t_module* m, int visit, int input) {
  return visit == VISIT_ASLEEP ||
         (visit == VISIT_SECOND && input >= 0 && (m->wake_reset & MODULE_SECOND_IDLE));
}

inline bool bit_of(const unsigned long long* words, unsigned p) {
  return (words[p >> 6] >> (p & 63)) & 1u;
}
inline void set_bit(unsigned long long* words, unsigned p, bool on) {
  const unsigned long long b = 1ull << (p & 63);
  words[p >> 6] = on ? (words[p >> 6] | b) : (words[p >> 6] & ~b);
}

// A run of voices whose copies run together (modular/copies_process.h): the
// copies that would run are readied as visit_module readies them and run in
// one call; the others take their sleep as visit_module gives it.
void run_together(t_copies_process_fn together, const t_time_saver* states, unsigned long long* settled,
                  t_module* const* copies, unsigned count, int n, bool saverOn, AwakeMask& awake) {
  // The copies to visit, as runBlock finds them; none of them has a second
  // callback, and none is called before the copies that run are run
  // together, so the mask holds throughout.
  unsigned long long todo[kRunWords];
  for (unsigned w = 0; w < kRunWords; ++w) {
    const unsigned low = 64 * w;
    todo[w] = count >= low + 64 ? ~0ull : (count > low ? (1ull << (count - low)) - 1 : 0ull);
  }
  if (saverOn) {
    awake.take(states, count);
    for (unsigned w = 0; w < kRunWords; ++w)
      todo[w] &= awake.bits[w] | ~settled[w];
  }
  t_module* ready[64 * kRunWords];
  unsigned readyCount = 0;
  for (unsigned w = 0; w < kRunWords; ++w) {
    while (todo[w]) {
      const unsigned p = 64 * w + static_cast<unsigned>(__builtin_ctzll(todo[w]));
      todo[w] &= todo[w] - 1;
      t_module* m = copies[p];
      if (runs_now(m, saverOn)) {
        ready_to_run(m);
        ready[readyCount++] = m;
        set_bit(settled, p, false);
      } else {
        set_bit(settled, p, visit_module(m, n, saverOn) == VISIT_ASLEEP && saverOn);
      }
    }
  }
  if (readyCount > 0) {
    together(ready, static_cast<int>(readyCount), n);
    awake.forget();
  }
}

} // namespace

void Synth::buildRunSteps() {
  static_assert(sizeof(RunStep::settled) == kRunWords * sizeof(unsigned long long) &&
                    RUN_MAX_COPIES == 64 * kRunWords,
                "a run's copies fit its masks");
  runSteps.clear();
  settledKnown = false;
  const size_t total = runLeaves.size();
  for (size_t k = 0; k < total;) {
    RunStep step{};
    step.first = static_cast<unsigned>(k);
    step.count = 1;
    step.kind = RUN_LONE;
    t_module* m = runLeaves[k];
    // A run ties copy p to states[p]: modules under consecutive states, or
    // analyzers (which run whatever their state) of consecutive states.
    t_time_saver* analyzed = m->time_saver ? nullptr : cpu_time_saver_analyzer_state(m);
    t_time_saver* states = m->time_saver ? m->time_saver : analyzed;
    if (states) {
      step.kind = analyzed ? RUN_ANALYZERS : RUN_VOICES;
      step.states = states;
      while (k + step.count < total && step.count < RUN_MAX_COPIES) {
        t_module* next = runLeaves[k + step.count];
        t_time_saver* wanted = states + step.count;
        const bool same = analyzed ? !next->time_saver && cpu_time_saver_analyzer_state(next) == wanted
                                   : next->time_saver == wanted;
        if (!same)
          break;
        ++step.count;
      }
    }
    step.eventInput = -1;
    if (step.kind == RUN_VOICES) {
      for (int i = 0; i < m->n_inputs; ++i) {
        if (!m->inputs || !m->inputs[i] || !m->inputs[i]->is_event)
          continue;
        step.eventInput = step.eventInput < 0 ? i : -2;
      }
      if (step.eventInput < 0)
        step.eventInput = -1;
      step.together = copies_process_of(m);
      for (unsigned p = 0; p < step.count && step.together; ++p) {
        const t_module* copy = runLeaves[k + p];
        if (copy->process2 || copy->process != m->process)
          step.together = nullptr;
      }
    }
    runSteps.push_back(step);
    k += step.count;
  }
}

void Synth::runBlock(int n) {
  t_module* const* leaves = runLeaves.data();
  const bool saverOn = timeSaverOn;
  if (!saverOn || !settledKnown) {
    // Every settled mark is dropped: each module is visited in this block.
    for (RunStep& step : runSteps)
      for (unsigned long long& word : step.settled)
        word = 0;
    settledKnown = saverOn;
  }
  AwakeMask awake;
  const size_t steps = runSteps.size();
  for (size_t k = 0; k < steps; ++k) {
    RunStep& step = runSteps[k];
    // The next step's first records, fetched while this step runs.
    if (k + 1 < steps) {
      const RunStep& next = runSteps[k + 1];
      prefetch_record(leaves[next.first]);
      if (next.count > 1)
        prefetch_record(leaves[next.first + 1]);
    }
    if (step.kind == RUN_LONE) {
      if (visit_module(leaves[step.first], n, saverOn) != VISIT_ASLEEP)
        awake.forget();
      continue;
    }
    t_module* const* copies = leaves + step.first;
    const unsigned count = step.count;
    if (step.together) {
      run_together(step.together, step.states, step.settled, copies, count, n, saverOn, awake);
      continue;
    }
    unsigned p = 0;
    if (saverOn && step.kind == RUN_VOICES) {
      // No copy settled, or a voice of the states' group awake (whose
      // copy's callback would forget the mask at once): every copy is
      // visited in order, each state read as its copy's turn comes, as the
      // mask would give it before a callback is called. Only a run of
      // voices all asleep takes the mask, which then serves the runs after
      // it as well.
      bool anySettled = false;
      for (unsigned long long word : step.settled)
        anySettled = anySettled || word != 0;
      const t_time_saver_group* group = step.states[0].group;
      if (!anySettled || (group && group->activeCount > 0)) {
        if (visitVoices(step, copies, 0, n))
          awake.forget();
        continue;
      }
    }
    if (saverOn) {
      // The copies to visit: those awake and those not settled, in order,
      // while no callback has been called (the mask holds).
      awake.take(step.states, count);
      unsigned long long todo[kRunWords];
      for (unsigned w = 0; w < kRunWords; ++w) {
        const unsigned low = 64 * w;
        const unsigned long long used =
            count >= low + 64 ? ~0ull : (count > low ? (1ull << (count - low)) - 1 : 0ull);
        todo[w] = (awake.bits[w] | ~step.settled[w]) & used;
        if (step.eventInput >= 0) {
          // Settled copies whose second callback waits for an event: those
          // that have one are visited.
          unsigned long long waiting = step.settled[w] & step.eventSettled[w] & ~awake.bits[w] & used;
          while (waiting) {
            const unsigned q = static_cast<unsigned>(__builtin_ctzll(waiting));
            waiting &= waiting - 1;
            if (events_waiting(copies[low + q], step.eventInput))
              todo[w] |= 1ull << q;
          }
        }
      }
      bool called = false;
      for (unsigned w = 0; w < kRunWords && !called; ++w) {
        while (todo[w]) {
          p = 64 * w + static_cast<unsigned>(__builtin_ctzll(todo[w]));
          todo[w] &= todo[w] - 1;
          t_module* m = copies[p];
          if (step.kind == RUN_ANALYZERS) {
            // An analyzer of an inactive state changes no state, and once
            // run does nothing more until its state is active again.
            const bool wasAwake = step.states[p].active;
            visit_module(m, n, saverOn);
            set_bit(step.settled, p, !wasAwake);
            if (!wasAwake)
              continue;
          } else {
            const int visit = visit_module(m, n, saverOn);
            set_bit(step.settled, p, settles(m, visit, step.eventInput));
            set_bit(step.eventSettled, p, visit == VISIT_SECOND);
            if (visit == VISIT_ASLEEP)
              continue;
          }
          called = true;
          break;
        }
      }
      if (!called)
        continue;
      // A callback was called: it may have woken or stilled any voice, so
      // the rest of the run reads each state as the copy's turn comes.
      awake.forget();
      ++p;
      if (step.kind == RUN_VOICES) {
        visitVoices(step, copies, p, n);
        continue;
      }
    }
    for (; p < count; ++p) {
      t_module* m = copies[p];
      if (saverOn && bit_of(step.settled, p) && !step.states[p].active &&
          !(bit_of(step.eventSettled, p) && events_waiting(m, step.eventInput)))
        continue;
      if (step.kind == RUN_ANALYZERS) {
        const bool wasAwake = step.states[p].active;
        visit_module(m, n, saverOn);
        set_bit(step.settled, p, saverOn && !wasAwake);
      } else {
        const int visit = visit_module(m, n, saverOn);
        set_bit(step.settled, p, saverOn && settles(m, visit, step.eventInput));
        set_bit(step.eventSettled, p, visit == VISIT_SECOND);
      }
    }
  }
}

bool Synth::visitVoices(RunStep& step, t_module* const* copies, unsigned p, int n) {
  const unsigned count = step.count;
  const t_time_saver* state = step.states + p;
  bool called = false;
  while (p < count) {
    // A word of the marks at a time: the copies of the word that ran are
    // cleared from both at its end (a visit reads and writes its own bit
    // only).
    const unsigned word = p >> 6;
    const unsigned end = count < 64 * word + 64 ? count : 64 * word + 64;
    unsigned long long ran = 0;
    for (; p < end; ++p, ++state) {
      if (p + 2 < count)
        prefetch_record(copies[p + 2]);
      t_module* m = copies[p];
      // Copy p's time saver is states[p]. Awake with nothing owed, as most
      // turns of a sounding voice are: it runs, and is not settled.
      if (state->active && m->process && m->wake_reset == 0) {
        m->process(m, n);
        ran |= 1ull << (p & 63);
        continue;
      }
      const unsigned long long bit = 1ull << (p & 63);
      if ((step.settled[word] & bit) && !state->active &&
          !((step.eventSettled[word] & bit) && events_waiting(m, step.eventInput)))
        continue;
      const int visit = visit_module(m, n, true);
      called = called || visit != VISIT_ASLEEP;
      set_bit(step.settled, p, settles(m, visit, step.eventInput));
      set_bit(step.eventSettled, p, visit == VISIT_SECOND);
    }
    step.settled[word] &= ~ran;
    step.eventSettled[word] &= ~ran;
    called = called || ran != 0;
  }
  return called;
}

void Synth::freeLists() {
  free_node_chain(midiModules);
  midiModules = nullptr;
  free_node_chain(audioOutModules);
  audioOutModules = nullptr;
  free_node_chain(audioInModules);
  audioInModules = nullptr;
}

void Synth::release() {
  freeLists();
  if (table)
    synth_table_release_links(heldContext, table);
  if (learnArmed)
    cancelLearn(heldContext);
  if (unlearnArmed)
    cancelUnlearn(heldContext);
  module_free_tree(getRootModule());
  free_node_chain(runList);
  runList = nullptr;
  resetCursor = nullptr;
  runLeaves.clear();
  runLeaves.shrink_to_fit();
  runSteps.clear();
  runSteps.shrink_to_fit();
  synth_table_free(table);
  table = nullptr;
  buffer_pool_free(bufferPool);
  bufferPool = nullptr;
  std::string().swap(textMessageText);
  textMessage.value.text = nullptr;
  releaseHeldContext();
}

void Synth::releaseHeldContext() {
  if (!heldContext)
    return;
  for (int c = 0; c < MIDI_CONTEXT_CHANNELS; ++c)
    midi_context_release_channel(heldContext, c);
  heldContext = nullptr;
}

bool Synth::process(t_midi_context* context, float** outputs, int frames, void* inputs) {
  preProcess(context, outputs, frames);

  if (synthQueue) {
    t_message message;
    while (synthQueue->pop(&message))
      if (message.kind != 0)
        synth_table_dispatch(table, &message);
  }

  for (t_module_node* node = audioOutModules; node; node = node->next)
    node->module->control(node->module, CTRL_AUDIO_OUT, outputs);
  if (inputs)
    for (t_module_node* node = audioInModules; node; node = node->next)
      node->module->control(node->module, CTRL_AUDIO_IN, inputs);
  for (t_module_node* node = midiModules; node; node = node->next)
    node->module->control(node->module, CTRL_MIDI_IN, context, 0);

  int remaining = frames;
  while (remaining > 0) {
    const int n = remaining < blockSize ? remaining : blockSize;
    remaining -= n;
    preBlock(context, outputs, n);
    if (!skipBlock(n))
      runBlock(n);
    postBlock(context, outputs, n);
    synth_buffers_advance(bufferPool, n);
    if (remaining > 0 && context)
      context->events.consumeFrames(n);
  }

  processMidiLinks(context);
  postProcess(context, outputs, frames);
  return true;
}

void Synth::preProcess(t_midi_context*, float**, int) {}
void Synth::postProcess(t_midi_context*, float**, int) {}
void Synth::preBlock(t_midi_context*, float**, int) {}
void Synth::postBlock(t_midi_context*, float**, int) {}

void Synth::reloadState() {
  t_module* root = getRootModule();
  if (!root)
    return;
  std::stringstream outline;
  outline.imbue(std::locale::classic());
  synth_write_outline(outline, root);
  const bool wasSet = loadFilterSet;
  if (wasSet)
    clearLoadFilter();
  loadModuleState(1, outline, false);
  if (wasSet)
    setLoadFilter();
}

t_module* Synth::getModule(int slot) {
  return table ? synth_table_get_module(table, static_cast<unsigned>(slot)) : nullptr;
}

int Synth::loadModuleState(int slot, std::istream& in, bool resetAfter) {
  forgetSettled();
  t_module* module = getModule(slot);
  if (!module)
    return -1;
  const int result = module_load_state(module, &in);
  if (resetAfter && slot == 1)
    reset();
  return result;
}

int Synth::saveModuleState(int slot, std::ostream& out) {
  t_module* module = getModule(slot);
  if (!module)
    return -1;
  module_save_state(module, &out);
  return 0;
}

int Synth::readModuleState(int slot, std::istream& in, int extra) {
  forgetSettled();
  t_module* module = getModule(slot);
  if (!module)
    return -1;
  module_query_state(module, &in, extra);
  return 0;
}

int Synth::writeModuleState(int slot, std::ostream& out, int extra) {
  t_module* module = getModule(slot);
  if (!module)
    return -1;
  module_save_state_ex(module, &out, extra);
  return 0;
}

void Synth::reset() {
  resetCursor = nullptr;
  forgetSettled();
  buffer_pool_reset(bufferPool);
  for (t_module_node* node = runList; node; node = node->next)
    if (node->module->reset)
      node->module->reset(node->module);
  finishReset();
}

bool Synth::resetPart() {
  if (!resetCursor) {
    // What a reset does last comes first here, so that the values a host
    // sends between the shares mark their modules as they would after a
    // reset; the modules reset after them land those values.
    forgetSettled();
    buffer_pool_reset(bufferPool);
    finishReset();
    resetCursor = runList;
  }
  // A share of the modules, in the order reset() takes them.
  const size_t share = runListCount / RESET_SHARES + 1;
  for (size_t k = 0; k < share && resetCursor; ++k, resetCursor = resetCursor->next)
    if (resetCursor->module->reset)
      resetCursor->module->reset(resetCursor->module);
  if (resetCursor)
    return true;
  forgetSettled();
  return false;
}

void Synth::finishReset() {}

void Synth::idle() {}

void Synth::processMidiLinks(t_midi_context* context) {
  if (unlearnArmed) {
    synth_table_remove_links(context, table, getModule(learnModuleSlot), learnParameterId);
    cancelUnlearn(context);
  }
  if (!context)
    return;
  int row = 0;
  int controller = 0;
  int value = 0;
  while (midi_context_next_changed_controller(context, &row, &controller, &value)) {
    // A summary that exists only for the synth's own held use would not exist
    // without it: its changes are not reported.
    if (context == heldContext && row >= 0 && row < MIDI_CONTEXT_CHANNELS &&
        context->use_counts[row] <= 1)
      continue;
    if (!linksEnabled)
      continue;
    if (midi_context_is_omni(context)) {
      for (int r = 0; r < SYNTH_LINK_ROWS; ++r)
        applyControllerLinks(r, controller, value);
    } else {
      applyControllerLinks(row, controller, value);
      if (row == midi_context_channel(context))
        applyControllerLinks(MIDI_CONTEXT_OMNI_CHANNEL, controller, value);
    }
    if (learnModuleSlot != 0 && row != MIDI_CONTEXT_OMNI_CHANNEL && learnArmed) {
      midi_context_acquire_channel(context, row);
      if (!synth_table_add_link(table, getModule(learnModuleSlot), learnParameterId,
                                static_cast<unsigned>(row + 1), static_cast<unsigned>(controller),
                                0.0f, 1.0f))
        midi_context_release_channel(context, row); // no link holds it
      cancelLearn(context);
    }
  }
}

void Synth::setLearnLinkMin() {
  const float x = getParameterValue(learnModuleSlot, learnParameterId) / 127.0f;
  synth_table_set_link_min(table, getModule(learnModuleSlot), learnParameterId, x);
}

void Synth::setLearnLinkMax() {
  const float x = getParameterValue(learnModuleSlot, learnParameterId) / 127.0f;
  synth_table_set_link_max(table, getModule(learnModuleSlot), learnParameterId, x);
}

bool Synth::hasLearnLink() {
  return table && synth_table_has_link(table, getModule(learnModuleSlot), learnParameterId);
}

t_module* Synth::getCurrentModule() { return getModule(learnModuleSlot); }

int Synth::getCurrentParameterId() { return learnParameterId; }

float Synth::getParameterValue(int slot, int parameterId) {
  t_module* module = getModule(slot);
  if (!module || !module->get_value)
    return 0.0f;
  t_message answer = make_message(0, slot, parameterId);
  if (module->get_value(module, parameterId, &answer) != 0)
    return 0.0f;
  if (answer.kind == MSG_POSITION_FLOAT)
    return answer.value.f;
  if (answer.kind == MSG_POSITION_INT)
    return static_cast<float>(answer.value.i);
  return 0.0f;
}

void Synth::setParameterPosition(int slot, int parameterId, float position) {
  t_message message = make_message(MSG_POSITION_FLOAT, slot, parameterId);
  message.value.f = position;
  synth_table_dispatch(table, &message);
}

void Synth::setParameterPositionInt(int slot, int parameterId, int position) {
  t_message message = make_message(MSG_POSITION_INT, slot, parameterId);
  message.value.i = position;
  synth_table_dispatch(table, &message);
}

void Synth::setParameterValue(int slot, int parameterId, float value) {
  t_message message = make_message(MSG_VALUE, slot, parameterId);
  message.value.f = value;
  synth_table_dispatch(table, &message);
}

void Synth::setParameterValueAtOnce(int slot, int parameterId, float value) {
  setParameterValue(slot, parameterId, value);
  synth_table_snap_parameter(table, slot & ~kTopBit, parameterId);
}

void Synth::setParameterText(int slot, int parameterId, const char* text) {
  // The text's room was reserved once: a longer text is cut to it rather than
  // grown on the audio thread.
  const size_t length = text ? std::strlen(text) : 0;
  const size_t room = textMessageText.capacity();
  textMessageText.assign(text ? text : "", length < room ? length : room);
  textMessage.kind = MSG_TEXT;
  textMessage.id = parameterId;
  textMessage.slot = slot & ~kTopBit;
  textMessage.value.text = &textMessageText;
  textMessage.free_text = 0;
  synth_table_dispatch(table, &textMessage);
}

void Synth::postBuild() {}

bool Synth::skipBlock(int) { return false; }

t_module_node* Synth::buildModuleList(t_module* root) {
  t_module_node* list = nullptr;
  t_module_node** tail = &list;
  if (root) {
    // Only root and its subtree: its siblings, if any, are not part of the graph.
    t_module* sibling = root->next_sibling;
    root->next_sibling = nullptr;
    if (!append_pre_order(root, tail))
      listAllocFailed = true;
    root->next_sibling = sibling;
  }
  return list;
}

t_module* Synth::findModule(const char* name) {
  const char* path[1] = {name};
  return module_find_by_path(path, 1, getRootModule());
}

void Synth::setSampleRate(int rate) {
  for (t_module* m : runLeaves)
    if (m->set_sample_rate)
      m->set_sample_rate(m, rate);
  sampleRate = rate;
}

void Synth::attachTransport(void* transport) {
  for (t_module_node* node = runList; node; node = node->next) {
    t_module* m = node->module;
    if (m->query(m, CTRL_HOST_SYNC))
      m->control(m, CTRL_HOST_SYNC, transport);
  }
}

void Synth::start() {
  for (t_module* m : runLeaves)
    if (m->start)
      m->start(m);
}

void Synth::stop() {
  for (t_module* m : runLeaves)
    if (m->stop)
      m->stop(m);
}

t_module* Synth::getRootModule() { return runList ? runList->module : nullptr; }

void Synth::markModules() { module_tree_mark(getRootModule(), true); }

void Synth::unmarkModules() { module_tree_mark(getRootModule(), false); }

void Synth::setLoadFilter() {
  if (t_module* root = getRootModule()) {
    module_tree_set_load_filter(root, true);
    loadFilterSet = true;
  }
}

void Synth::clearLoadFilter() {
  if (t_module* root = getRootModule()) {
    module_tree_set_load_filter(root, false);
    loadFilterSet = false;
  }
}

void Synth::setLearnTarget(int slot, int parameterId) {
  learnModuleSlot = slot;
  learnParameterId = parameterId;
}

void Synth::setLinksEnabled(bool enabled) { linksEnabled = enabled; }

const char* Synth::getModuleName(int slot) {
  t_module* module = getModule(slot);
  return module ? module->name : nullptr;
}

// The channel uses of a pending learn or unlearn are given back only when it
// was armed, so that cancelling twice cannot take uses that others hold.
void Synth::startLearn(t_midi_context* context) {
  if (unlearnArmed)
    cancelUnlearn(context);
  if (learnArmed)
    cancelLearn(context);
  acquire_midi_channels(context);
  learnArmed = true;
}

void Synth::startUnlearn(t_midi_context* context) {
  if (learnArmed)
    cancelLearn(context);
  if (unlearnArmed)
    cancelUnlearn(context);
  acquire_midi_channels(context);
  unlearnArmed = true;
}

void Synth::cancelLearn(t_midi_context* context) {
  if (learnArmed)
    release_midi_channels(context);
  learnArmed = false;
}

void Synth::cancelUnlearn(t_midi_context* context) {
  if (unlearnArmed)
    release_midi_channels(context);
  unlearnArmed = false;
}

bool Synth::applyControllerLinks(int row, int controller, int value) {
  bool any = false;
  for (t_midi_link* link = synth_table_links_at(table, row + 1, controller); link;
       link = midi_link_next(link)) {
    t_module* module = midi_link_module(link);
    if (!module)
      continue;
    any = true;
    const float position = midi_link_position(link, value);
    const int parameterId = midi_link_parameter(link);
    setParameterPosition(module->slot_number, parameterId, position);
    if (module->save_flag && guiWriter)
      guiWriter->postInt(module, parameterId, static_cast<int>(position));
  }
  return any;
}

void Synth::releaseLinkUses(t_midi_context* context) {
  if (table)
    synth_table_release_links(context, table);
}

void Synth::clearLinks() { releaseLinkUses(heldContext); }

bool Synth::addLink(t_midi_context* context, const std::vector<std::string>& path,
                    int parameterId, int controller, int channel, float min, float max) {
  t_module* module = module_find_by_path(path, getRootModule());
  if (!module)
    return false;
  if (!synth_table_add_link(table, module, parameterId, static_cast<unsigned>(channel),
                            static_cast<unsigned>(controller), min, max))
    return false;
  midi_context_acquire_channel(context, channel - 1);
  return true;
}

bool Synth::removeLink(t_midi_context* context, const std::vector<std::string>& path,
                       int parameterId, int channel, int controller) {
  t_module* module = module_find_by_path(path, getRootModule());
  if (!module || !synth_table_remove_link(table, module, parameterId, channel, controller))
    return false;
  midi_context_release_channel(context, channel - 1);
  return true;
}

void Synth::relink(const std::vector<std::string>& path, int oldChannel, int oldController,
                   int oldParameterId, int newParameterId, int newChannel, int newController,
                   float min, float max) {
  t_module* module = module_find_by_path(path, getRootModule());
  if (!module)
    return;
  synth_table_relink(table, module, oldChannel, oldController, oldParameterId, newParameterId,
                     newChannel, newController, min, max);
}

void Synth::listLinks(std::vector<std::string>& typeIds,
                      std::vector<std::vector<std::string>>& paths, std::vector<int>& parameterIds,
                      std::vector<int>& controllers, std::vector<int>& channels,
                      std::vector<float>& mins, std::vector<float>& maxs) {
  if (table)
    synth_table_list_links(table, typeIds, paths, parameterIds, controllers, channels, mins,
                           maxs);
}

void Synth::writeLinks(std::ostream& out) {
  if (table)
    synth_table_write_links(table, out);
}

bool Synth::readLinks(t_midi_context* context, std::istream& in) {
  if (!table)
    return false;
  try {
    // The reader gives back the uses of the present links and takes one use
    // per link it makes, so nothing more is acquired here.
    int mask = 0;
    return synth_table_read_links(table, getRootModule(), context, in, &mask);
  } catch (...) {
    return false;
  }
}

int Synth::countMidiModules() { return module_node_count(midiModules); }

bool Synth::getModuleMidiChannel(char* nameOut, size_t nameSize, int* channelOut) {
  t_module_node* node = midiModules;
  for (int k = 0; node && k < linkCursor; ++k)
    node = node->next;
  if (!node) {
    linkCursor = 0;
    return false;
  }
  t_module* m = node->module;
  if (nameOut && nameSize > 0) {
    const char* name = module_text_or_empty(m->name);
    const size_t length = std::strlen(name);
    const size_t n = length < nameSize - 1 ? length : nameSize - 1;
    std::memcpy(nameOut, name, n);
    nameOut[n] = '\0';
  }
  if (channelOut)
    *channelOut = m->get_midi_channel ? m->get_midi_channel(m) : 0;
  ++linkCursor;
  return true;
}

int Synth::setModuleMidiChannel(const char* name, int channel) {
  if (!name)
    return 0;
  for (t_module_node* node = midiModules; node; node = node->next) {
    t_module* m = node->module;
    if (m->name && std::strcmp(m->name, name) == 0)
      return m->set_midi_channel ? m->set_midi_channel(m, channel) : 0;
  }
  return 0;
}

void Synth::enumerateModules(t_module_enumerate_fn callback, void* user) {
  module_enumerate(nullptr, getRootModule(), callback, user);
}

void Synth::listSaveableModules(std::vector<std::string>& typeIds,
                                std::vector<std::vector<std::string>>& paths) {
  typeIds.clear();
  paths.clear();
  t_module* root = getRootModule();
  if (!root)
    return;
  if (!root->first_child) {
    list_saveable(root, typeIds, paths, nullptr);
    return;
  }
  list_saveable(root->first_child, typeIds, paths, root);
}

void Synth::getModulePath(t_module* module, std::vector<std::string>& names) {
  module_path_names(module, names);
}

Parameter* Synth::getParameter(int slot, int parameterId) {
  Parameter** parameter = module_find_parameter(getModule(slot), parameterId);
  return parameter ? *parameter : nullptr;
}

void Synth::getParameterValueTexts(int slot, int parameterId, std::vector<std::string>& texts) {
  texts.clear();
  Parameter* parameter = getParameter(slot, parameterId);
  if (!parameter)
    return;
  if (const EnumParameter* choice = dynamic_cast<const EnumParameter*>(parameter)) {
    texts = choice->items;
    return;
  }
  std::unique_ptr<Parameter> probe(parameter->clone());
  if (!probe)
    return;
  std::string previous = "Unlikely Value For A Parameter @#$%&^^$#@^";
  for (int position = 0; position <= 127; ++position) {
    probe->setPosition(position);
    std::string text = probe->getDisplayText();
    if (text == previous)
      break;
    texts.push_back(text);
    previous = std::move(text);
  }
}

// ------------------------------------------------------------ state helpers

int module_load_state(t_module* module, std::istream* in) {
  if (in && module)
    state_read_tree(module, *in, false);
  return 0;
}

int module_save_state(t_module* module, std::ostream* out) {
  if (out && module)
    state_write_tree(module, *out, "");
  return 0;
}

void module_write_table_tree(t_module* module, std::ostream& out, const std::string& indent,
                             int extra, bool top) {
  const std::string inner = indent + "  ";
  for (t_module* m = module; m; m = m->next_sibling) {
    if (m->save_flag) {
      out << indent << module_text_or_empty(m->type_id) << ' ' << module_text_or_empty(m->name) << '\n';
      out << indent << "{\n";
      if (m->table_get)
        m->table_get(m, out, inner.c_str(), extra);
      if (m->first_child)
        module_write_table_tree(m->first_child, out, inner, extra, false);
      out << indent << "}\n";
    }
    if (top)
      break;
  }
}

int module_save_state_ex(t_module* module, std::ostream* out, int extra) {
  if (out && module)
    module_write_table_tree(module, *out, "", extra, true);
  return 0;
}

int module_query_state(t_module* module, std::istream* in, int extra) {
  if (!in || !module)
    return 0;
  std::istream& stream = *in;
  while (stream) {
    state_skip_space(stream);
    std::string typeId;
    std::string name;
    std::string brace;
    if (state_read_word(stream, typeId, STATE_HEADER_WORD_MAX) != STATE_WORD_OK ||
        state_read_word(stream, name, STATE_HEADER_WORD_MAX) != STATE_WORD_OK ||
        state_read_word(stream, brace, 15) != STATE_WORD_OK)
      break;
    const std::streampos start = stream.tellg();
    if (module->table_set)
      module->table_set(module, stream, extra);
    for (t_module_node* node = module->slaves; node; node = node->next) {
      t_module* slave = node->module;
      stream.clear();
      stream.seekg(start);
      if (slave->table_set)
        slave->table_set(slave, stream, extra);
    }
    if (state_next_token(stream))
      break;
  }
  return 0;
}

void module_enumerate(t_module* parent, t_module* module, t_module_enumerate_fn callback,
                      void* user) {
  static t_module_info info;
  for (t_module* m = module; m; m = m->next_sibling) {
    if (parent && !parent->save_flag) {
      m->save_flag = 0;
    } else if (m->save_flag) {
      info.reserved = 0;
      info.parentSlot = parent ? parent->slot_number : 0;
      info.parentName = parent ? parent->name : "root";
      info.slot = m->slot_number;
      info.name = parent ? m->name : "";
      info.typeId = m->type_id;
      info.saveFlag = m->save_flag;
      info.hasSlaves = m->slaves != nullptr;
      if (callback)
        callback(&info, user);
    }
    if (m->first_child)
      module_enumerate(m, m->first_child, callback, user);
  }
}

int module_get_parameter_info(t_module* module, int parameterId, t_message* out) {
  if (!module || !out)
    return 1;
  if (module->parameters) {
    for (t_parameter_node* node = module->parameters->first; node; node = node->next) {
      if ((node->flags & PARAM_NO_GET) || !node->parameter)
        continue;
      Parameter* parameter = node->parameter;
      if (parameter->getId() != parameterId)
        continue;
      out->id = parameterId;
      out->slot = module->slot_number;
      std::string* text = parameter->isString() ? parameter->getString() : nullptr;
      if (text) {
        out->kind = MSG_TEXT;
        out->value.text = text;
        out->free_text = 0;
      } else {
        out->kind = MSG_VALUE;
        out->value.f = parameter->getDisplayValue();
      }
      return 0;
    }
  }
  if (!module->get_value)
    return 1;
  module->get_value(module, parameterId, out);
  return out->kind == MSG_VALUE ? 0 : 1;
}

namespace {

template <class Setter> void walk_saveable(t_module* module, Setter set) {
  for (t_module* m = module; m; m = m->next_sibling) {
    if (m->save_flag) {
      set(m);
      for (t_module_node* node = m->slaves; node; node = node->next)
        set(node->module);
    }
    if (m->first_child)
      walk_saveable(m->first_child, set);
  }
}

} // namespace

void module_tree_mark(t_module* module, bool mark) {
  walk_saveable(module, [mark](t_module* m) { m->mark = mark ? 1 : 0; });
}

void module_tree_set_load_filter(t_module* module, bool on) {
  walk_saveable(module, [on](t_module* m) { m->load_filter = on ? 1 : 0; });
}

void module_path_names(t_module* module, std::vector<std::string>& names) {
  names.clear();
  for (t_module* m = module; m; m = m->parent)
    names.push_back(module_text_or_empty(m->name));
}

void sync_labels_fill(std::vector<std::string>& labels) {
  static const char* const kLabels[25] = {
      "Off", "16d", "16",   "16t",  "8d",   "8",    "8t",   "4d",   "4",
      "4t",  "2d",  "2",    "2t",   "1d",   "1",    "1t",   "1/2d", "1/2",
      "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t"};
  labels.resize(25);
  for (int k = 0; k < 25; ++k)
    labels[static_cast<size_t>(k)] = kLabels[k];
}

void synth_write_outline(std::ostream& out, t_module* module) {
  for (t_module* m = module; m; m = m->next_sibling) {
    if (!m->save_flag)
      continue;
    out << module_text_or_empty(m->type_id) << ' ' << module_text_or_empty(m->name) << " version "
        << m->version << " {\n";
    if (m->first_child)
      synth_write_outline(out, m->first_child);
    out << "}\n";
  }
}
