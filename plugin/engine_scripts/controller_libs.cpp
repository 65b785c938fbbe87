#include "plugin/engine_scripts/controller_libs.h"

#include <climits>
#include <cmath>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "plugin/engine_scripts/body_modes.h"
#include "platform/vst2/audio_effect.h"
#include "plugin/engine_scripts/synth_lib.h"
#include "plugin/gui_rings.h"
#include "plugin/parameter_controllers.h"

namespace {

const char kHostKey[] = "HostInstance";
const char kPreferencesKey[] = "HostEditorPreferences";
const char kParameterControllerKey[] = "KvfParameterControllerInterfaceInstance";
const char kGuiEndKey[] = "KvfGUICommunicationInterfaceInstance";

// --- host ------------------------------------------------------------------------

int l_update_display(lua_State* L) {
  lua_pushstring(L, kHostKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* news = static_cast<KvfParameterControllerInterface*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (news)
    news->queueDisplayUpdate();
  return 0;
}

EditorPreferences* editor_preferences(lua_State* L) {
  return static_cast<EditorPreferences*>(lua_registry_pointer(L, kPreferencesKey));
}

int l_editor_scale(lua_State* L) {
  EditorPreferences* preferences = editor_preferences(L);
  lua_pushinteger(L, preferences ? preferences->scalePercent.load() : EditorPreferences::kDefaultScale);
  return 1;
}

int l_set_editor_scale(lua_State* L) {
  const double percent = luaL_checknumber(L, 1);
  if (EditorPreferences* preferences = editor_preferences(L))
    preferences->scalePercent.store(EditorPreferences::limitScale(percent));
  return 0;
}

const luaL_Reg kHostFunctions[] = {{"updateProgramName", l_update_display},
                                   {"updateParameters", l_update_display},
                                   {"editorScale", l_editor_scale},
                                   {"setEditorScale", l_set_editor_scale},
                                   {nullptr, nullptr}};

// --- controller (editor state) -------------------------------------------------------

KvfParameterControllerInterface* parameter_controller(lua_State* L) {
  return static_cast<KvfParameterControllerInterface*>(lua_registry_pointer(L, kParameterControllerKey));
}

KvfGUICommunicationInterface* gui_end(lua_State* L) {
  return static_cast<KvfGUICommunicationInterface*>(lua_registry_pointer(L, kGuiEndKey));
}

int index_argument(lua_State* L) { return script_parameter_index(luaL_checkinteger(L, 1)); }

int l_set_parameter(lua_State* L) {
  if (lua_gettop(L) != 2)
    return 0;
  const int index = index_argument(L);
  const float value = static_cast<float>(luaL_checknumber(L, 2));
  if (KvfParameterControllerInterface* pc = parameter_controller(L))
    pc->setParameter(index, value);
  return 0;
}

int l_get_parameter(lua_State* L) {
  if (lua_gettop(L) != 1) {
    lua_settop(L, 0);
    lua_pushnumber(L, 0);
    return 1;
  }
  const int index = index_argument(L);
  KvfParameterControllerInterface* pc = parameter_controller(L);
  lua_pushnumber(L, pc ? pc->getParameter(index) : 0.0f);
  return 1;
}

int l_begin_parameter_change(lua_State* L) {
  if (lua_gettop(L) != 1)
    return 0;
  const int index = index_argument(L);
  if (KvfParameterControllerInterface* pc = parameter_controller(L))
    pc->beginParameterChange(index);
  return 0;
}

int l_end_parameter_change(lua_State* L) {
  if (lua_gettop(L) != 1)
    return 0;
  const int index = index_argument(L);
  if (KvfParameterControllerInterface* pc = parameter_controller(L))
    pc->endParameterChange(index);
  return 0;
}

int l_sync_parameters(lua_State* L) {
  if (KvfParameterControllerInterface* pc = parameter_controller(L))
    pc->syncParameters();
  return 0;
}

int l_send(lua_State* L) {
  if (lua_gettop(L) != 1)
    return 0;
  size_t length = 0;
  const char* bytes = luaL_checklstring(L, 1, &length);
  KvfGUICommunicationInterface* end = gui_end(L);
  if (end && length != 0 && length <= UINT_MAX)
    end->send(bytes, static_cast<unsigned>(length));
  return 0;
}

int l_check_for_incoming_messages(lua_State* L) {
  if (KvfGUICommunicationInterface* end = gui_end(L))
    end->dispatchIncoming();
  return 0;
}

const luaL_Reg kControllerFunctions[] = {
    {"setParameter", l_set_parameter},
    {"getParameter", l_get_parameter},
    {"beginParameterChange", l_begin_parameter_change},
    {"endParameterChange", l_end_parameter_change},
    {"syncParameters", l_sync_parameters},
    {"send", l_send},
    {"checkForIncomingMessages", l_check_for_incoming_messages},
    {nullptr, nullptr}};

} // namespace

int EditorPreferences::limitScale(double percent) {
  if (!std::isfinite(percent))
    return kDefaultScale;
  if (percent < kMinScale)
    return kMinScale;
  if (percent > kMaxScale)
    return kMaxScale;
  return static_cast<int>(std::lround(percent));
}

void editor_size_library_register(lua_State* L, EditorPreferences* preferences) {
  if (!L)
    return;
  lua_pushstring(L, kPreferencesKey);
  lua_pushlightuserdata(L, preferences);
  lua_rawset(L, LUA_REGISTRYINDEX);
  static const luaL_Reg kSizeFunctions[] = {
      {"get", l_editor_scale}, {"set", l_set_editor_scale}, {nullptr, nullptr}};
  luaL_register(L, "editorSize", kSizeFunctions);
  lua_pop(L, 1);
}

void host_library_register(lua_State* L, KvfParameterControllerInterface* hostNews,
                           EditorPreferences* preferences) {
  if (!L)
    return;
  lua_pushstring(L, kHostKey);
  lua_pushlightuserdata(L, hostNews);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushstring(L, kPreferencesKey);
  lua_pushlightuserdata(L, preferences);
  lua_rawset(L, LUA_REGISTRYINDEX);
  luaL_register(L, "host", kHostFunctions);
  lua_pop(L, 1);
  // The body's figures, which a state of an earlier version needs to keep
  // its level (the parameter set's upgrades).
  body_modes_lib_register(L);
}

void lua_register_editor_interfaces(lua_State* L, t_lock lock,
                                    KvfParameterControllerInterface* parameterController,
                                    KvfGUICommunicationInterface* guiEnd) {
  if (!L)
    return;
  ScopedCriticalSection guard(lock);
  lua_pushlightuserdata(L, parameterController);
  lua_setfield(L, LUA_REGISTRYINDEX, kParameterControllerKey);
  lua_pushlightuserdata(L, guiEnd);
  lua_setfield(L, LUA_REGISTRYINDEX, kGuiEndKey);
  luaL_register(L, "controller", kControllerFunctions);
  lua_pop(L, 1);
  body_modes_lib_register(L);
  lua_call_table_function(L, "initParameters", "callbacks", 0);
}

void lua_unregister_editor_interfaces(lua_State* L) {
  if (!L)
    return;
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kParameterControllerKey);
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kGuiEndKey);
}
