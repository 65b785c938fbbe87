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

#include <atomic>

#include "platform/platform_services.h"

struct lua_State;
class KvfParameterControllerInterface;
class KvfGUICommunicationInterface;

// What the host's state keeps of the editor beside the values: its size in
// percent of the layout's own. The controller script reads and sets it as
// it saves and loads a state; the editor script sets it, and the editor
// follows it at its next idle. Any thread.
struct EditorPreferences {
  static constexpr int kMinScale = 50, kMaxScale = 300, kDefaultScale = 100;
  // The percent limited to kMinScale..kMaxScale (kDefaultScale for a value
  // that is not a finite number).
  static int limitScale(double percent);
  std::atomic<int> scalePercent{kDefaultScale};
};

// Stores the engine side's parameter controller under the registry key
// "HostInstance" and sets the global table host: updateProgramName and
// updateParameters, each queueing the host's update-display request
// (opcode 42) with that controller, which the plug-in sends from a host
// thread holding no lock of its own (the script runs under the
// controller's lock, where calling the host could deadlock it); and,
// given preferences, editorScale() (the editor's size in percent) and
// setEditorScale(percent) (limited as EditorPreferences::limitScale does);
// and the global table modal (body_modes.h), which the parameter set's
// upgrades of earlier states ask. The stack is left as found.
void host_library_register(lua_State* L, KvfParameterControllerInterface* hostNews,
                           EditorPreferences* preferences = nullptr);

// Editor state: the global table editorSize, get() and set(percent), the
// host library's editorScale and setEditorScale over the same preferences.
void editor_size_library_register(lua_State* L, EditorPreferences* preferences);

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
