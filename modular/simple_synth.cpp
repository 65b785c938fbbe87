/*
 * Builds a synth's tree of modules and decides which of them owe a reset while it runs. buildGraph
 * makes the root and lets buildContent fill it through addModule, addVoices and the connect
 * methods; it then adds the analyzers for the recorded time saver checks, allocates buffers,
 * builds the run list and reloads the state. The building methods share root, lastModule, the open
 * group flags and the slot counter, so the order of their calls matters. Once the graph runs, the
 * parameter setters compare the stored value before and after a message and mark changed modules,
 * and preProcess works off the queued ones.
 */
#include "modular/simple_synth.h"

#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "modular/buffer_pool.h"
#include "modular/module_lists.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "modular/synth_table.h"

namespace {

// Only the sign bit of an int is set here, so wakeTarget's test with it is true for every negative
// slot.
constexpr int kTopBit = static_cast<int>(0x80000000u);

uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

} // namespace

// The setters take one reading before the base call and one after it. known becomes true only once
// both numbers can be read, so a null node, like a text, yields no usable number.
SimpleSynth::StoredValue SimpleSynth::storedValue(const t_parameter_node* node) {
  StoredValue v;
  const Parameter* p = node ? node->parameter : nullptr;
  // A text, or an id no registered parameter answers to (a button, a
  // trigger), has no stored number to compare: it counts as a change.
  if (!p || p->isString())
    return v;
  v.known = true;
  v.value = bits_of(p->getValue());
  v.display = bits_of(p->getDisplayValue());
  return v;
}

// ------------------------------------------------------------ voice helpers

void module_add_child(t_module* container, t_module* module) {
  // Appends at the end, so children keep the order in which they were added; module_enslave relies
  // on this when it pairs children by position. The module must not stand in another child list,
  // because its next_sibling is overwritten and that list would be cut.
  if (!container || !module)
    return;
  module->parent = container;
  module->next_sibling = nullptr;
  t_module** link = &container->first_child;
  while (*link)
    link = &(*link)->next_sibling;
  *link = module;
}

void module_set_save_flag(t_module* module, int flag) {
  if (module)
    module->save_flag = flag;
}

// Reaches the module and its direct slaves, not its children. addModule calls it before addVoices
// enslaves the new copy, so there each voice gets the flag from its own call.
void module_set_flag116(t_module* module, int flag) {
  if (!module)
    return;
  module->keep_state = flag;
  for (t_module_node* node = module->slaves; node; node = node->next)
    node->module->keep_state = flag;
}

// The slave goes to the head of the list, so enslaving voices 2, 3 and 4 in turn leaves the order
// 4, 3, 2. Children are then paired by position down the tree, and children beyond the shorter
// list stay unpaired. Give each pair once: a second call adds another node, which
// module_voice_count would count.
void module_enslave(t_module* master, t_module* slave) {
  if (!master || !slave)
    return;
  t_module_node* node = static_cast<t_module_node*>(std::malloc(sizeof(t_module_node)));
  // Returning here leaves the children of this pair unpaired as well.
  if (!node) {
    module_report("can't enslave %s to %s: out of memory\n", slave->name ? slave->name : "",
                  master->name ? master->name : "");
    return;
  }
  node->module = slave;
  node->next = master->slaves;
  master->slaves = node;
  slave->master = master;
  t_module* a = master->first_child;
  t_module* b = slave->first_child;
  for (; a && b; a = a->next_sibling, b = b->next_sibling)
    module_enslave(a, b);
}

// The slaves become independent modules, but their nodes move to former_slaves so that
// module_voice_count still reports the old size. A second call with no new slaves replaces that
// list with an empty one, and the count falls to 1. The same is done for every module below this
// one.
void module_free_slaves(t_module* module) {
  if (!module)
    return;
  for (t_module_node* node = module->slaves; node; node = node->next) {
    node->module->save_flag = module->save_flag;
    node->module->flag2 = module->flag2;
    node->module->master = nullptr;
  }
  free_node_chain(module->former_slaves);
  module->former_slaves = module->slaves;
  module->slaves = nullptr;
  for (t_module* child = module->first_child; child; child = child->next_sibling)
    module_free_slaves(child);
}

// A master with three slaves counts as 4 and a module that never had slaves as 1. former_slaves is
// read only when slaves is empty, so a group keeps its count after module_free_slaves.
int module_voice_count(const t_module* module) {
  if (!module)
    return 0;
  const t_module_node* list = module->slaves ? module->slaves : module->former_slaves;
  return 1 + module_node_count(list);
}

// Fills the array in list order, the most recently enslaved first, and stops at max. A result
// equal to max can mean that more slaves exist.
int module_list_slaves(const t_module* module, t_module** array, int max) {
  if (!module || !array)
    return 0;
  int n = 0;
  for (const t_module_node* node = module->slaves; node && n < max; node = node->next)
    array[n++] = node->module;
  return n;
}

int synth_connect_mono_to_poly(t_module* a, int firstOutput, int step, t_module* b, int input) {
  return wire_connect_mono_to_poly(a, firstOutput, step, b, input);
}

int synth_connect_poly_to_mono(t_module* a, int output, t_module* b, int firstInput, int step) {
  return wire_connect_poly_to_mono(a, output, b, firstInput, step);
}

// ------------------------------------------------------------- SimpleSynth

SimpleSynth::SimpleSynth(const char* synthName)
    : Synth(), lastModule(nullptr), polyphony(0), root(nullptr),
      name(synthName && *synthName ? synthName : "MainSynth"), nextModuleSlot(1),
      polyGroupOpen(false), monoGroupOpen(false), polyTimeSaverUsed(false),
      monoTimeSaverUsed(false) {
  time_saver_group_init(&polyTimeSaver, POLY_TIME_SAVER_STATES, POLY_TIME_SAVER_HOLD, 1e-5f);
  time_saver_init(&monoTimeSaver, MONO_TIME_SAVER_HOLD, 1e-5f);
  // queuePendingReset takes this capacity as its limit and never pushes beyond it, so the vector
  // does not allocate later on the audio thread.
  pendingResets.reserve(PENDING_RESETS_RESERVED);
}

SimpleSynth::~SimpleSynth() { time_saver_group_free(&polyTimeSaver); }

bool SimpleSynth::isReady() { return true; }

// The base class releases first; the raw module pointers kept here are dropped afterwards so that
// none outlives its module. Clearing pendingResets keeps its capacity, so the reserved room is
// still there for the next graph.
void SimpleSynth::release() {
  Synth::release();
  root = nullptr;
  lastModule = nullptr;
  modulesByName.clear();
  polyChecks.clear();
  monoChecks.clear();
  pendingResets.clear();
}

t_module* SimpleSynth::findChild(const char* childName) {
  // Modules are named by at most 63 characters (see addModule).
  if (childName && std::strlen(childName) > 63)
    return module_find_child(root, std::string(childName, 63).c_str());
  return module_find_child(root, childName);
}

// With a rate of 44100, args "2 1" and the name "osc", the creator gets "44100 1024 2 1 osc". The
// new module becomes lastModule and a child of root, so root must exist before the first call.
// Returns null after a report on failure, and then no slot number is used up.
t_module* SimpleSynth::addModule(const char* moduleName, t_module_creator creator,
                                 bool loadable, const char* args) {
  // Creators keep at most 63 characters of the instance name: the graph
  // names the module by the same 63.
  const std::string capped = std::string(moduleName ? moduleName : "anonymous").substr(0, 63);
  const char* instance = capped.c_str();
  std::ostringstream line;
  // A global locale that groups digits could print 44100 as "44.100", which the creator would read
  // as another rate.
  line.imbue(std::locale::classic());
  line << sampleRate << " 1024 ";
  if (args)
    line << args << ' ';
  line << instance;

  t_module* module = creator ? creator(line.str().c_str()) : nullptr;
  if (!module) {
    module_report("can't create module %s from \"%s\"\n", instance, line.str().c_str());
    return nullptr;
  }
  if (!root) {
    // Nothing to hold it: the graph has not been started.
    module_free_tree(module);
    module_report("can't add module %s: the graph has no root\n", instance);
    return nullptr;
  }

  module->gui_writer = guiWriter;
  // Slot numbers follow the order of creation, so adding a module earlier in buildContent shifts
  // the numbers of those after it.
  module->slot_number = nextModuleSlot++;
  if (table)
    synth_table_set_slot(table, module, module->slot_number);
  module_set_save_flag(module, 1);
  module_add_child(root, module);
  if (!loadable)
    module_set_flag116(module, 1);
  if (monoGroupOpen)
    module->time_saver = &monoTimeSaver;
  lastModule = module;
  // A later module of the same name takes over this entry, while both stay in the tree.
  modulesByName[instance] = module;
  return module;
}

// Creates polyphony modules and enslaves the others to the first; with polyphony 3, "osc" gives
// "osc", "osc_2" and "osc_3". A given voices array needs room for polyphony entries. When a copy
// cannot be made the loop stops: the master and the voices made so far are kept, and the remaining
// entries of the array are not written.
t_module* SimpleSynth::addVoices(t_module** voices, const char* moduleName,
                                 t_module_creator creator, bool loadable, const char* args,
                                 bool keepVoicesSaved) {
  if (polyphony <= 0)
    polyphony = 1;
  t_module* master = addModule(moduleName, creator, loadable, args);
  if (!master)
    return nullptr;
  if (voices)
    voices[0] = master;
  // Replaces the mono time saver that addModule may have set, so the poly group wins when both are
  // open. Voice v gets state v, and a voice beyond the size of the group gets none.
  if (polyGroupOpen)
    master->time_saver = polyTimeSaver.size > 0 ? &polyTimeSaver.states[0] : nullptr;

  const std::string base = moduleName ? moduleName : "anonymous";
  for (int v = 1; v < polyphony; ++v) {
    const std::string voiceName = base + "_" + std::to_string(v + 1);
    t_module* copy = addModule(voiceName.c_str(), creator, loadable, args);
    if (!copy)
      break;
    if (voices)
      voices[v] = copy;
    // addModule marks every module to be saved, so the copies have to be unmarked here.
    if (!keepVoicesSaved)
      module_set_save_flag(copy, 0);
    if (polyGroupOpen)
      copy->time_saver = v < polyTimeSaver.size ? &polyTimeSaver.states[v] : nullptr;
    // Done once the creator has given the copy its children, since these are paired with the
    // master's children in the same call.
    module_enslave(master, copy);
  }
  // Each copy made itself lastModule in addModule. Setting the master back lets later calls that
  // use lastModule address the whole group.
  lastModule = master;
  return master;
}

t_module* SimpleSynth::addPolyModule(const char* moduleName, t_module_creator creator,
                                     bool loadable, const char* args) {
  return addVoices(nullptr, moduleName, creator, loadable, args, false);
}

t_module* SimpleSynth::addPolyModuleVoices(t_module** voices, const char* moduleName,
                                           t_module_creator creator, bool loadable,
                                           const char* args) {
  return addVoices(voices, moduleName, creator, loadable, args, true);
}

// Only the destination decides: four voices wired to a single module go through wire_connect, as
// its count is 1. A destination whose slaves were freed still counts as several voices, because
// module_voice_count looks at former_slaves.
int SimpleSynth::connectModules(t_module* a, int output, t_module* b, int input,
                                bool singleWire) {
  if (!a || !b)
    return 0;
  if (singleWire || module_voice_count(b) == 1)
    return wire_connect(a, output, b, input);
  return module_connect(a, output, b, input);
}

// Both modules must have been added already; a name that finds nothing gives 0 and no wire.
int SimpleSynth::connect(const char* a, int output, const char* b, int input, bool singleWire) {
  t_module* from = findChild(a);
  t_module* to = findChild(b);
  if (!from || !to)
    return 0;
  return connectModules(from, output, to, input, singleWire);
}

// The named module is the source and lastModule the destination, whatever the method's name
// suggests. Without a last module the result is 0.
int SimpleSynth::connectFromLast(const char* a, int output, int input) {
  t_module* from = findChild(a);
  if (!from)
    return 0;
  return connectModules(from, output, lastModule, input, false);
}

int SimpleSynth::connectToLast(t_module* a, int output, int input) {
  if (!a)
    return 0;
  return connectModules(a, output, lastModule, input, false);
}

int SimpleSynth::connectMonoToPoly(const char* a, int firstOutput, int step, const char* b,
                                   int input) {
  t_module* from = findChild(a);
  t_module* to = findChild(b);
  if (!from || !to)
    return 0;
  return synth_connect_mono_to_poly(from, firstOutput, step, to, input);
}

int SimpleSynth::connectPolyToMono(const char* a, int output, const char* b, int firstInput,
                                   int step) {
  t_module* from = findChild(a);
  t_module* to = findChild(b);
  if (!from || !to)
    return 0;
  return synth_connect_poly_to_mono(from, output, to, firstInput, step);
}

void SimpleSynth::enslave(const char* master, const char* slave) {
  t_module* m = findChild(master);
  t_module* s = findChild(slave);
  if (m && s)
    module_enslave(m, s);
}

void SimpleSynth::enslaveModules(t_module* master, t_module* slave) {
  module_enslave(master, slave);
}

void SimpleSynth::freeSlaves(const char* moduleName) {
  if (t_module* m = findChild(moduleName))
    module_free_slaves(m);
}

void SimpleSynth::freeSlavesOf(t_module* module) { module_free_slaves(module); }

// A null module stands for lastModule. The result is that of the last module reached: with voices
// 2, 3 and 4 enslaved in turn, the list runs 4, 3, 2 and voice 2 gives the answer, or 0 if it has
// no control callback. At most MAX_SLAVES_REACHED slaves are called.
int SimpleSynth::controlModule(t_module* module, int kind, void* argument) {
  if (!module)
    module = lastModule;
  if (!module)
    return 0;
  int result = module->control ? module->control(module, kind, argument) : 0;
  int reached = 0;
  for (t_module_node* node = module->slaves; node && reached < MAX_SLAVES_REACHED;
       node = node->next, ++reached) {
    t_module* slave = node->module;
    result = slave->control ? slave->control(slave, kind, argument) : 0;
  }
  return result;
}

// An unknown name ends here with 0; passing the null on would control lastModule instead.
int SimpleSynth::controlModuleByName(const char* moduleName, int kind, void* argument) {
  t_module* module = findChild(moduleName);
  if (!module)
    return 0;
  return controlModule(module, kind, argument);
}

// Only records the output. buildGraph wires it later, because the analyzer's creation line needs
// the final number of checks. A null name means lastModule, while an unknown name records nothing.
void SimpleSynth::addTimeSaverCheck(const char* moduleName, int output) {
  t_module* module = moduleName ? findChild(moduleName) : lastModule;
  if (!module)
    return;
  monoChecks.emplace_back(module, output);
  monoTimeSaverUsed = true;
}

void SimpleSynth::addPolyTimeSaverCheck(const char* moduleName, int output) {
  t_module* module = moduleName ? findChild(moduleName) : lastModule;
  if (!module)
    return;
  polyChecks.emplace_back(module, output);
  polyTimeSaverUsed = true;
}

void SimpleSynth::attachCpuTimeSaver(const char* moduleName) {
  attachCpuTimeSaverTo(moduleName ? findChild(moduleName) : lastModule);
}

void SimpleSynth::attachPolyTimeSaver(const char* moduleName) {
  attachPolyTimeSaverTo(moduleName ? findChild(moduleName) : lastModule);
}

// The flag is set even if the module has no control callback. buildGraph reads it once to set
// timeSaverOn, so modules have to be attached before that point.
void SimpleSynth::attachCpuTimeSaverTo(t_module* module) {
  if (!module)
    return;
  monoTimeSaverUsed = true;
  if (module->control)
    module->control(module, CTRL_CPU_TIME_SAVER, &monoTimeSaver);
}

void SimpleSynth::attachPolyTimeSaverTo(t_module* module) {
  if (!module)
    return;
  polyTimeSaverUsed = true;
  if (module->control)
    module->control(module, CTRL_POLY_CPU_TIME_SAVER, &polyTimeSaver);
}

// The steps depend on their order: buildContent needs root, the analyzers need the checks it
// recorded, and the buffers and run list need the complete tree. False means that no tree is left
// behind.
bool SimpleSynth::buildGraph() {
  polyTimeSaver.chained = &monoTimeSaver;
  monoTimeSaver.blockingGroup = &polyTimeSaver;
  nextModuleSlot = FIRST_MODULE_SLOT;

  {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << sampleRate << " 1024 0 0 main_synth " << name;
    root = create_container_from_line(line.str().c_str());
  }
  if (!root)
    return false;
  root->slot_number = synth_table_next_slot(table);
  synth_table_set_slot(table, root, root->slot_number);
  module_set_save_flag(root, 1);

  if (!buildContent()) {
    // The owner cannot reach a tree that is not in the run list: free it here.
    module_free_tree(root);
    // These pointers would otherwise lead into the tree just freed.
    root = nullptr;
    lastModule = nullptr;
    modulesByName.clear();
    return false;
  }

  if (!monoChecks.empty()) {
    // The count is the analyzer's creation argument. The checks are wired in the order recorded,
    // starting at input 1, so three checks use inputs 1 to 3.
    const std::string count = std::to_string(monoChecks.size());
    t_module* analyzer = addModule("MonoTimeSaverAnalyzer", create_cpu_time_saver_analyzer,
                                   true, count.c_str());
    if (analyzer) {
      analyzer->time_saver = nullptr; // the analyzers run in every block
      analyzer->control(analyzer, CTRL_CPU_TIME_SAVER, &monoTimeSaver);
      int input = 1;
      for (const auto& check : monoChecks)
        connectModules(check.first, check.second, analyzer, input++, false);
    }
  }

  if (!polyChecks.empty()) {
    // Overwrites polyphony so that addPolyModule makes one analyzer per voice of the first checked
    // module: if that has 8 voices, 8 analyzers are made.
    polyphony = module_voice_count(polyChecks.front().first);
    const std::string count = std::to_string(polyChecks.size());
    t_module* analyzer = addPolyModule("PolyTimeSaverAnalyzer", create_cpu_time_saver_analyzer,
                                       true, count.c_str());
    if (analyzer) {
      // Asked of the analyzer itself, since addVoices may have stopped before reaching polyphony.
      const int voices = module_voice_count(analyzer);
      for (int v = 0; v < voices; ++v) {
        t_module* voice = module_voice(analyzer, v);
        voice->time_saver = nullptr;
        // Analyzer voice v drives the same state that addVoices gives to voice v of the modules in
        // the poly group.
        voice->control(voice, CTRL_CPU_TIME_SAVER,
                       v < polyTimeSaver.size ? &polyTimeSaver.states[v] : nullptr);
      }
      int input = 1;
      for (const auto& check : polyChecks)
        connectModules(check.first, check.second, analyzer, input++, false);
    }
  }

  timeSaverOn = monoTimeSaverUsed || polyTimeSaverUsed;
  // The buffers and the run list both start from root, so the analyzers must be in the tree by
  // now.
  module_alloc_buffers(bufferPool, root);
  runList = buildModuleList(root);
  reloadState();
  return true;
}

// Reads time_saver without a test, so callers pass only modules that have one; wakeTarget and
// queueWakeReset filter for this.
void SimpleSynth::queuePendingReset(t_module* module) {
  // The change marks the module; a silent one owes a snap before it runs
  // again, which the run loop gives it at the latest as it wakes (a note on
  // its voice, perhaps in this very block). The list only spreads the
  // snaps of modules that stay silent; its room was reserved once and is
  // not grown on the audio thread, and a module stands in it at most once.
  module->wake_reset |= MODULE_WAKE_CHANGED;
  if (!module->time_saver->active)
    module->wake_reset |= MODULE_WAKE_DUE;
  else
    forgetSettled(); // a visit asleep would now mark it due: the run loop must not pass it by
  // A module turned away by a full list loses nothing but its early turn in preProcess, because
  // its marks were set above.
  if ((module->wake_reset & MODULE_WAKE_QUEUED) ||
      pendingResets.size() >= pendingResets.capacity())
    return;
  pendingResets.push_back(module);
  module->wake_reset |= MODULE_WAKE_QUEUED;
}

// Finds the module whose changes need tracking. Null tells the setters to forward the message
// without marking anything: no time saver is in use, the slot is negative or empty, or the module
// has no time saver or has process2 set.
t_module* SimpleSynth::wakeTarget(int slot) {
  if (!timeSaverOn || (slot & kTopBit))
    return nullptr;
  t_module* module = getModule(slot);
  if (!module || !module->time_saver || module->process2)
    return nullptr;
  return module;
}

// Slaves are marked along with their master, and each passes the same time_saver and process2
// tests that wakeTarget applied to it. The fixed local array avoids an allocation.
void SimpleSynth::queueWakeReset(t_module* module) {
  if (!module)
    return;
  queuePendingReset(module);
  t_module* slaves[MAX_SLAVES_REACHED];
  const int count = module_list_slaves(module, slaves, MAX_SLAVES_REACHED);
  for (int k = 0; k < count; ++k)
    if (slaves[k] && slaves[k]->time_saver && !slaves[k]->process2)
      queuePendingReset(slaves[k]);
}

// Makes at most one snap per call, taking the newest entry first. With silent A, running B and
// silent C queued in that order, the first call snaps C; the next drops B without a snap and goes
// on to snap A.
void SimpleSynth::preProcess(t_midi_context*, float**, int) {
  if (!timeSaverOn)
    return;
  while (!pendingResets.empty()) {
    t_module* module = pendingResets.back();
    pendingResets.pop_back();
    if (!module)
      continue;
    // Cleared before any of the exits below, so that a later change can queue the module again.
    module->wake_reset &= ~MODULE_WAKE_QUEUED;
    // A running module glides to its new values; if it falls silent (its
    // glide perhaps not over), the run loop snaps it as it wakes. One snap
    // since the change (at its wake) leaves nothing owed.
    if (!module->time_saver || module->time_saver->active || module->process2 ||
        !(module->wake_reset & (MODULE_WAKE_CHANGED | MODULE_WAKE_DUE)))
      continue;
    // Stopping after one snap spreads the cost of many changes over several blocks.
    module_wake_snap(module);
    break;
  }
}

void SimpleSynth::finishReset() {
  forgetSettled();
  // The blocks were cleared (Synth::reset) before any module sleeping with
  // a state could run again.
  if (monoTimeSaverUsed) {
    monoTimeSaver.countdown = 0;
    if (monoTimeSaver.active)
      time_saver_deactivate(&monoTimeSaver);
    monoTimeSaver.sourcesClear = true;
  }
  if (polyTimeSaverUsed) {
    for (int v = 0; v < polyTimeSaver.size; ++v) {
      t_time_saver* state = &polyTimeSaver.states[v];
      state->countdown = 0;
      if (state->active)
        time_saver_deactivate(state);
      state->sourcesClear = true;
    }
  }
  // Every module was reset: no snap is owed (a module that slept still
  // takes back what was declared of its outputs as it runs again).
  for (t_module* m : runLeaves)
    m->wake_reset &= kModuleSleepBits;
  // Queued modules need not be among runLeaves, so they are cleared too. A queued mark that
  // outlived the emptied list would make queuePendingReset refuse the module from then on.
  for (t_module* m : pendingResets)
    if (m)
      m->wake_reset &= kModuleSleepBits;
  pendingResets.clear();
}

// A message that leaves the module's stored value as it was (a host sending
// again what it sent, a plain value that lands on the same controller
// position) marks nothing: the module owes no snap for it.
void SimpleSynth::setParameterPosition(int slot, int parameterId, float position) {
  t_module* module = wakeTarget(slot);
  const t_parameter_node* node = module_find_parameter_node(module, parameterId);
  // Has to be read before the base call: the same node is read again afterwards, and two later
  // readings would always match.
  const StoredValue before = storedValue(node);
  Synth::setParameterPosition(slot, parameterId, position);
  if (module && !before.sameAs(storedValue(node)))
    queueWakeReset(module);
}

// Same sequence as setParameterPosition; only the base call between the two readings differs.
void SimpleSynth::setParameterPositionInt(int slot, int parameterId, int position) {
  t_module* module = wakeTarget(slot);
  const t_parameter_node* node = module_find_parameter_node(module, parameterId);
  const StoredValue before = storedValue(node);
  Synth::setParameterPositionInt(slot, parameterId, position);
  if (module && !before.sameAs(storedValue(node)))
    queueWakeReset(module);
}

// When wakeTarget gives null the value still reaches the base class, and only the marking is
// skipped.
void SimpleSynth::setParameterValue(int slot, int parameterId, float value) {
  t_module* module = wakeTarget(slot);
  const t_parameter_node* node = module_find_parameter_node(module, parameterId);
  const StoredValue before = storedValue(node);
  Synth::setParameterValue(slot, parameterId, value);
  if (module && !before.sameAs(storedValue(node)))
    queueWakeReset(module);
}
