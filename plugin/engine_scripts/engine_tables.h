// Script tables that reach the engine from outside the graph: the
// engineParameterObject handed to the engine state's parameter converter, and
// the dspController library of the controller's state.
#pragma once

struct lua_State;
class KvfDSPInterface;

// Pushes a new engineParameterObject table: getParameter, setParameter,
// getDirectParameter, setDirectParameter, setDirectParameterAtOnce (a plain
// value taken without its glide), getModuleIdFromName and
// getParameterIdFromName, each a closure over the engine (light userdata).
void engine_parameter_object_push(lua_State* L, KvfDSPInterface* engine);

// Sets the global table dspController (type, loadInternalPreset,
// saveInternalPreset, softReset). Its functions find the wrapper through the
// registry field "OldSchoolSynthWrapperInstance"; without it they do nothing
// (type still answers "OldSchoolSynth"). The stack is left as found.
void dsp_controller_register(lua_State* L);
