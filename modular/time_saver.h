// Time savers: states that let the modules of a silent voice (or of the
// silent mono part of a graph) sleep.
//
// An analyzer module (type "cpu_time_saver_analyzer") listens to chosen
// outputs; after a hold time below a threshold it turns its state inactive and
// the synth then skips every module tied to that state, or runs its cheap
// second process callback instead. A note (a voice allocator activating voice
// v) or sound reaching the analyzer again makes the state active.
//
// Everything here runs on the audio thread and takes no lock.
#pragma once

#include "modular/module.h"

struct t_time_saver_group;

struct t_time_saver {
  int hold;                          // frames of silence before turning inactive
  float threshold;                   // level below which the signal is silence
  int countdown;                     // quiet frames still to go
  bool active;                       // tied modules run only while true
  t_time_saver_group* group;         // whose active count this state belongs to
  float follower;                    // the analyzer's smoothed (signed) input
  t_time_saver_group* blockingGroup; // while its count is above 0 the analyzer waits
  // The blocks that the modules sleeping with the state write hold zeros
  // throughout: the synth's reset cleared them and turned the state
  // inactive, and it has not been active since (no such module has run; a
  // state woken since the reset is inactive again only through
  // time_saver_deactivate, which drops the mark). The analyzer then
  // declares those blocks silent without clearing them again.
  bool sourcesClear;
};

struct t_time_saver_group {
  t_time_saver* states;  // owned array of size states
  int activeCount;       // kept between 0 and size
  int size;
  int hold;              // given to every state
  float threshold;       // given to every state
  t_time_saver* chained; // woken whenever a state of the group becomes active
};

// An inactive state with countdown 0, follower 0 and no groups.
void time_saver_init(t_time_saver* state, int hold, float threshold);

// Allocates size states with the group's hold and threshold, each belonging
// to the group; activeCount 0, nothing chained. A failed allocation leaves a
// group of size 0.
void time_saver_group_init(t_time_saver_group* group, int size, int hold, float threshold);

// Frees the state array (size becomes 0).
void time_saver_group_free(t_time_saver_group* group);

// The wake rule: the group's active count goes up by one when below its size;
// the chained state's countdown is reloaded from its hold; an inactive chained
// state becomes active and the rule goes on with its group. Null does nothing.
void time_saver_wake(t_time_saver_group* group);

// An inactive state becomes active (waking its group when it has one); the
// countdown is reloaded from hold in every case. Null does nothing.
void time_saver_activate(t_time_saver* state);

// The state becomes inactive; its group's active count goes down by one when
// above 0. Null does nothing.
void time_saver_deactivate(t_time_saver* state);

// A module under a time saver that was silent when one of its parameters
// changed, or fell silent after such a change, has its smoothed values
// snapped to their targets before it runs again, so that it sounds with the
// values set instead of gliding from the values it slept with. Only the
// values move: what the module latched from a key still held (a gate's
// memory, a strike, an envelope's stage) survives, so that the voice strikes
// when its next note comes and not as it wakes. A module running when the
// change comes glides to it as usual. The synth that changes parameters
// (SimpleSynth) sets these bits in t_module.wake_reset, and only for a
// change of a stored value; the synth's run loop honours them.
enum : int {
  MODULE_WAKE_QUEUED = 1,  // in the synth's list of snaps spread over blocks
  MODULE_WAKE_CHANGED = 2, // a parameter changed since the module's last snap
  MODULE_WAKE_DUE = 4,     // and the module was silent since: snap before it runs
  MODULE_WAKE_SLEPT = 8,   // skipped by its time saver since it last ran
  MODULE_WAKE_MARKED = 16, // and its time saver declared a block of its own
  MODULE_SWITCHED_OFF = 32, // held asleep by its switch (module_switch.h), whatever its time saver says
  // Set by a second process callback that has, from now on, nothing to do
  // until an event reaches the module's one event input: while its voice
  // sleeps and no event comes, the run loop need not call it again. The run
  // loop clears it before each call of the second callback.
  MODULE_SECOND_IDLE = 64,
};

// The bits of a module's sleep that outlast a reset and a snap: what its
// time saver or its switch did to it, which the run loop honours.
constexpr int kModuleSleepBits = MODULE_WAKE_SLEPT | MODULE_WAKE_MARKED | MODULE_SWITCHED_OFF;

// A module that slept and runs again: the blocks of its outputs lose what
// was declared of them while it slept (the zeros its time saver cleared
// them to hold throughout, MARKED), as its own process may write them
// without a declaration; the module declares again what it declares. A
// module none of whose blocks its time saver declared keeps its own
// declarations: nothing wrote its blocks while it slept. SLEPT and MARKED
// cleared.
void module_woken(t_module* module);

// The module's changed values are at their targets: its snap callback (its
// reset for a module without one) called, CHANGED and DUE cleared (QUEUED
// stays: the list entry is dropped when its turn comes; the sleep bits
// stay for the run loop, which honours them as the module runs again).
inline void module_wake_snap(t_module* module) {
  module->wake_reset &= MODULE_WAKE_QUEUED | kModuleSleepBits;
  if (module->snap)
    module->snap(module);
  else if (module->reset)
    module->reset(module);
}

// Creator of the analyzer: "rate block N name" gives N inputs, no outputs and
// no state (control kind 7 hands it one). Null, after a diagnostic, for a line
// that lacks a field, a negative N or when memory runs out.
t_module* create_cpu_time_saver_analyzer(const char* line);

// The analyzer's state (null for another module or before control kind 7).
t_time_saver* cpu_time_saver_analyzer_state(const t_module* module);
