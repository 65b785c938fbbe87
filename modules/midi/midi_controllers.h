// One continuous MIDI control of one channel as a control signal: the
// modulation wheel, channel pressure, breath controller and pitch wheel
// (smoothed by a linear ramp towards each new value) and the damper pedal
// (0 or 1). No inputs, one output, no parameters and no state text.
//
// Creation line: "rate newHandling channel name" (key_records.h). Each record
// carries its own type id, the one it is created under ("mod_wheel",
// "after_touch", "breath_ctrl", "pitch_wheel"), so saved state text and
// scripts asking for a module's type name it as it is. (Older builds wrote
// "mod_wheel" for all four; their states still load: state blocks find their
// module by instance name, and these records keep no state of their own.)
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modules/midi/key_records.h"

enum MidiControllerSource {
  CONTROLLER_MODULATION,
  CONTROLLER_AFTER_TOUCH,
  CONTROLLER_BREATH,
  CONTROLLER_PITCH_WHEEL
};

struct t_midi_controller {
  t_module module;
  t_key_channel channel;
  float sample_rate;
  int source; // MidiControllerSource
  t_key_ramp ramp; // the output; 1000 frames, the pitch wheel 20 ms
  int32_t last_raw;    // summary value last seen
};

struct t_damper {
  t_module module;
  t_key_channel channel;
  float sample_rate; // stored only
};

t_module* create_mod_wheel(const char* line);
t_module* create_after_touch(const char* line);
t_module* create_breath_ctrl(const char* line);
t_module* create_pitch_wheel(const char* line);
t_module* create_damper(const char* line);
