// A synth whose graph is one root container holding every module: modules are
// added from creation lines (polyphonic ones as a master with voice copies),
// wired by name and port number, and tied to the time savers. A derived class
// adds the content in buildContent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modular/synth.h"
#include "modular/time_saver.h"

// A module type's creator: a new module from a creation line, or null.
typedef t_module* (*t_module_creator)(const char* line);

class SimpleSynth : public Synth {
public:
  enum {
    POLY_TIME_SAVER_STATES = 128,
    POLY_TIME_SAVER_HOLD = 2000,
    MONO_TIME_SAVER_HOLD = 4000,
    FIRST_MODULE_SLOT = 600,
    PENDING_RESETS_RESERVED = 12800,
    MAX_SLAVES_REACHED = 256
  };

  // A null or empty name gives "MainSynth".
  explicit SimpleSynth(const char* name);
  ~SimpleSynth() override;

  // Synth::release, then forgets the records it has freed (root, last module,
  // names, checks, pending resets).
  void release() override;
  void preProcess(t_midi_context* context, float** outputs, int frames) override;
  void setParameterPosition(int slot, int parameterId, float position) override;
  void setParameterPositionInt(int slot, int parameterId, int position) override;
  void setParameterValue(int slot, int parameterId, float value) override;
  bool buildGraph() override;
  virtual bool isReady();
  virtual bool buildContent() = 0;

  // Creates a module from "rate 1024 [args ]name" and adds it as the last
  // child of the root. A creator that answers null adds nothing (no slot, no
  // map entry, lastModule unchanged), leaves a diagnostic and answers null.
  t_module* addModule(const char* name, t_module_creator creator, bool loadable,
                      const char* args);
  // The master and polyphony - 1 voice copies named name_2, name_3, ...;
  // answers the master (null when it could not be created; creation of the
  // copies stops at the first that fails).
  t_module* addPolyModule(const char* name, t_module_creator creator, bool loadable,
                          const char* args);
  // The same, storing master and voices in voices[0 .. polyphony - 1] (room
  // for polyphony entries), and keeping the voices saveable.
  t_module* addPolyModuleVoices(t_module** voices, const char* name, t_module_creator creator,
                                bool loadable, const char* args);

  int connectModules(t_module* a, int output, t_module* b, int input, bool singleWire);
  int connect(const char* a, int output, const char* b, int input, bool singleWire);
  int connectFromLast(const char* a, int output, int input);
  int connectToLast(t_module* a, int output, int input);
  int connectMonoToPoly(const char* a, int firstOutput, int step, const char* b, int input);
  int connectPolyToMono(const char* a, int output, const char* b, int firstInput, int step);
  void enslave(const char* master, const char* slave);
  void enslaveModules(t_module* master, t_module* slave);
  void freeSlaves(const char* name);
  void freeSlavesOf(t_module* module);
  // Control call to the module (null: lastModule) and to at most 256 of its
  // slaves; answers the last result (0 without a module).
  int controlModule(t_module* module, int kind, void* argument);
  int controlModuleByName(const char* name, int kind, void* argument);

  void addTimeSaverCheck(const char* name, int output);
  void addPolyTimeSaverCheck(const char* name, int output);
  void attachCpuTimeSaver(const char* name);
  void attachPolyTimeSaver(const char* name);
  void attachCpuTimeSaverTo(t_module* module);
  void attachPolyTimeSaverTo(t_module* module);

  // Marks a module (and its slaves) under a time saver whose parameters
  // change: a silent one has its smoothed values snapped to their targets
  // before it runs again (as it wakes, at the latest), a running one if it
  // falls silent before its next snap (its glide perhaps not over).
  // preProcess spreads the snaps of the silent ones, at most one per call.
  // The parameter setters call it only when a message changed the value
  // stored in the module.
  void queueWakeReset(t_module* module); // a slot's wakeTarget (null: none)

  // A direct child of the root by exact name; null when none.
  t_module* findChild(const char* name);

  // Fields, in order after those of Synth; the script library opens and
  // closes the groups and sets holds, thresholds and polyphony directly.
  t_module* lastModule;
  t_time_saver_group polyTimeSaver;
  t_time_saver monoTimeSaver;
  int polyphony;
  std::map<std::string, t_module*> modulesByName;
  t_module* root;
  std::string name;
  int nextModuleSlot;
  bool polyGroupOpen;
  bool monoGroupOpen;
  std::vector<std::pair<t_module*, int>> polyChecks;
  std::vector<std::pair<t_module*, int>> monoChecks;
  bool polyTimeSaverUsed;
  bool monoTimeSaverUsed;
  std::vector<t_module*> pendingResets;

protected:
  // After every module was reset: the time savers at rest, their sources
  // cleared, no snap owed.
  void finishReset() override;

private:
  // A parameter's stored value as a message can change it: its value and
  // the value it shows (a smoothed one's target), to the bit, as the
  // modules' own message handling compares them; `known` false where there
  // is none to compare, which counts as a change.
  struct StoredValue {
    bool known = false;
    uint32_t value = 0, display = 0;
    bool sameAs(const StoredValue& o) const {
      return known && o.known && value == o.value && display == o.display;
    }
  };
  // The stored value of a parameter's node (unknown for none): the node is
  // looked up once for the comparison before and after a message.
  static StoredValue storedValue(const t_parameter_node* node);
  // The module of a slot whose parameter changes may owe it a snap (under a
  // time saver, without a second process callback); null otherwise.
  t_module* wakeTarget(int slot);
  t_module* addVoices(t_module** voices, const char* name, t_module_creator creator,
                      bool loadable, const char* args, bool keepVoicesSaved);
  void queuePendingReset(t_module* module);
};

// Voice helpers on module records; each does nothing for a null module.

// Appends the module after the container's last child.
void module_add_child(t_module* container, t_module* module);
void module_set_save_flag(t_module* module, int flag);
// Sets keep_state on the module and each module of its slave list.
void module_set_flag116(t_module* module, int flag);
// Puts slave at the front of master's slave list, then pairs their children
// in order and enslaves them the same way, recursively.
void module_enslave(t_module* master, t_module* slave);
// Detaches the voice copies (they take the master's save flags and lose their
// master; the slave list becomes the former-slave list), recursively for the
// children.
void module_free_slaves(t_module* module);
// 1 plus the number of slaves (or former slaves); 0 for null.
int module_voice_count(const t_module* module);
// Copies up to max modules of the slave list (newest first); answers how many.
int module_list_slaves(const t_module* module, t_module** array, int max);

// Fans over the voices of records (first output / input, then + step per voice).
int synth_connect_mono_to_poly(t_module* a, int firstOutput, int step, t_module* b, int input);
int synth_connect_poly_to_mono(t_module* a, int output, t_module* b, int firstInput, int step);
