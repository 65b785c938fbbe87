// Script libraries of the states beside the engine: host (controller state:
// asks for the host to refresh its display of the plug-in) and controller (editor
// state: parameters and byte messages from the editor script), with the
// editor's registration call.
//
// The controller state's other libraries are registered by the objects they
// serve: kvfGUICommunicationInterface by the engine-side ring end
// (KvfGUICommunicationInterface::registerLuaAccess), dspController by the
// engine wrapper (control code 10), synth by the DSP controller.
#pragma once

#include "platform/platform_services.h"

struct lua_State;
class KvfParameterControllerInterface;
class KvfGUICommunicationInterface;

// Stores the engine side's parameter controller under the registry key
// "HostInstance" and sets the global table host: updateProgramName and
// updateParameters, each queueing the host's update-display request
// (opcode 42) with that controller, which the plug-in sends from a host
// thread holding no lock of its own (the script runs under the
// controller's lock, where calling the host could deadlock it). The stack
// is left as found.
void host_library_register(lua_State* L, KvfParameterControllerInterface* hostNews);

// Editor state: stores the GUI-side parameter controller and ring end under
// "KvfParameterControllerInterfaceInstance" and
// "KvfGUICommunicationInterfaceInstance", sets the global tables controller
// and modal (body_modes.h) and calls callbacks.initParameters, all holding
// the lock (when given).
// Nothing without a state.
void lua_register_editor_interfaces(lua_State* L, t_lock lock,
                                    KvfParameterControllerInterface* parameterController,
                                    KvfGUICommunicationInterface* guiEnd);
// Sets both registry entries of lua_register_editor_interfaces to nil: the
// controller functions then do nothing. The caller holds the state's lock.
// Nothing without a state.
void lua_unregister_editor_interfaces(lua_State* L);
