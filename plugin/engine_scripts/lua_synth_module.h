// The sub-synth engine type "VozOzevaModule": an engine that is itself a whole
// Lua-built engine (an OldSchoolSynthWrapper around a VozOzevaInterface),
// made from a script text that answers the nested engine's parameter-set
// argument and its graph-creation function. Registered on an engine with
// control code 1000; a graph script adds one with synthGraph.addSubSynth.
#pragma once

struct lua_State;
class KvfDSPInterface;
class CTypeRepository;

// Factory (script text, state or null, type repository). Without a state the
// engine gets one of its own, prepared with the product's support script and
// prelude, whose collector stays stopped after one full collection.
KvfDSPInterface* lua_synth_module_factory(const char* text, lua_State* L,
                                          CTypeRepository* repository);
// Destroys what the factory made; closes the state only when it was the
// engine's own.
void lua_synth_module_free(KvfDSPInterface* engine);

// Hands the graph library the creators of "lua_module" and
// "kvf_dsp_interface_module" and the two methods of the buffer metatable.
// Runs by itself when a program that uses the factory starts; callable again.
void lua_module_install_graph_hooks();
