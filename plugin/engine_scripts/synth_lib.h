// The synth library of the controller's script state: parameters, injected
// MIDI, the shared atomic slots, the engine's output values and control
// requests, each a thin layer over one SynthController operation.
//
// Every function finds the controller as the owner of its state
// (lua_state_get_owner) and runs under the controller's lock, on the thread
// that runs the controller script.
#pragma once

#include <cstdint>

struct lua_State;

// A script's 1-based parameter index as the engine's 0-based one: index
// minus one, except that 0 stays 0 (so 0 and 1 both name the first).
inline int script_parameter_index(long long index) {
  if (index > INT32_MAX)
    return INT32_MAX;
  if (index <= INT32_MIN)
    return INT32_MIN;
  return index == 0 ? 0 : static_cast<int>(index - 1);
}

// Sets the global table synth (24 functions) with the field parameterCount;
// the stack is left as found.
void synth_lib_register(lua_State* L, unsigned parameterCount);
