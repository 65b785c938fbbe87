#include "plugin/engine_scripts/engine_tables.h"

#include <string>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "modular/module.h"
#include "plugin/engine_interface.h"
#include "plugin/synth_wrapper.h"

namespace {

// --- engineParameterObject ---------------------------------------------------

KvfDSPInterface* engine_of(lua_State* L) {
  return static_cast<KvfDSPInterface*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Reads (slot, id) from arguments 1 and 2; false when either is negative.
bool slot_and_id(lua_State* L, int* slot, int* id) {
  *slot = static_cast<int>(luaL_checkinteger(L, 1));
  *id = static_cast<int>(luaL_checkinteger(L, 2));
  return *slot >= 0 && *id >= 0;
}

t_message parameter_message(int kind, int slot, int id) {
  t_message message{};
  message.kind = kind;
  message.id = id;
  message.slot = slot;
  return message;
}

// Asks the engine for parameter (slot, id) as a message of the given kind;
// false (nothing asked) without an engine or for a negative slot or id.
bool read_parameter(lua_State* L, int kind, t_message* message) {
  KvfDSPInterface* engine = engine_of(L);
  int slot, id;
  const bool valid = slot_and_id(L, &slot, &id);
  if (!engine || !valid)
    return false;
  *message = parameter_message(kind, slot, id);
  message->value.f = 0.0f;
  engine->control(DSP_GET_PARAMETER, message, nullptr);
  return true;
}

int l_getParameter(lua_State* L) {
  t_message message{};
  double value = 0.0;
  if (read_parameter(L, MSG_POSITION_FLOAT, &message)) {
    if (message.kind == MSG_POSITION_FLOAT)
      value = message.value.f;
    else if (message.kind == MSG_POSITION_INT)
      value = message.value.i;
  }
  lua_pushnumber(L, value);
  return 1;
}

int l_getDirectParameter(lua_State* L) {
  t_message message{};
  const bool read = read_parameter(L, MSG_VALUE, &message);
  lua_pushnumber(L, read && message.kind == MSG_VALUE ? message.value.f : 0.0);
  return 1;
}

int set_parameter(lua_State* L, int kind) {
  KvfDSPInterface* engine = engine_of(L);
  int slot, id;
  const bool valid = slot_and_id(L, &slot, &id);
  const float value = static_cast<float>(luaL_checknumber(L, 3));
  if (engine && valid) {
    t_message message = parameter_message(kind, slot, id);
    message.value.f = value;
    engine->control(DSP_SET_PARAMETER, &message, nullptr);
  }
  return 0;
}

int l_setParameter(lua_State* L) { return set_parameter(L, MSG_POSITION_FLOAT); }

int l_setDirectParameter(lua_State* L) { return set_parameter(L, MSG_VALUE); }

int l_setDirectParameterAtOnce(lua_State* L) { return set_parameter(L, MSG_VALUE_AT_ONCE); }

int l_getModuleIdFromName(lua_State* L) {
  KvfDSPInterface* engine = engine_of(L);
  const char* name = luaL_checkstring(L, 1);
  if (!engine)
    return 0;
  const int slot = engine->control(DSP_FIND_MODULE, const_cast<char*>(name), nullptr);
  if (slot < 0)
    return 0;
  lua_pushinteger(L, slot);
  return 1;
}

int l_getParameterIdFromName(lua_State* L) {
  KvfDSPInterface* engine = engine_of(L);
  ParameterNameQuery query{static_cast<int>(luaL_checkinteger(L, 1)), luaL_checkstring(L, 2)};
  if (!engine)
    return 0;
  const int id = engine->control(DSP_FIND_PARAMETER, &query, nullptr);
  if (id < 0)
    return 0;
  lua_pushinteger(L, id);
  return 1;
}

const luaL_Reg kEngineParameterFunctions[] = {
    {"getParameter", l_getParameter},
    {"setParameter", l_setParameter},
    {"getDirectParameter", l_getDirectParameter},
    {"setDirectParameter", l_setDirectParameter},
    {"setDirectParameterAtOnce", l_setDirectParameterAtOnce},
    {"getModuleIdFromName", l_getModuleIdFromName},
    {"getParameterIdFromName", l_getParameterIdFromName},
    {nullptr, nullptr}};

// --- dspController -------------------------------------------------------------

OldSchoolSynthWrapper* wrapper_of(lua_State* L) {
  return static_cast<OldSchoolSynthWrapper*>(lua_registry_pointer(L, "OldSchoolSynthWrapperInstance"));
}

int l_type(lua_State* L) {
  lua_pushstring(L, "OldSchoolSynth");
  return 1;
}

int l_loadInternalPreset(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  if (OldSchoolSynthWrapper* wrapper = wrapper_of(L))
    wrapper->loadInternalPreset(text);
  return 0;
}

int l_saveInternalPreset(lua_State* L) {
  OldSchoolSynthWrapper* wrapper = wrapper_of(L);
  if (!wrapper)
    return 0;
  int results = 0;
  try {
    std::string text;
    if (wrapper->saveInternalPreset(&text)) {
      lua_pushlstring(L, text.data(), text.size());
      results = 1;
    }
  } catch (...) {
    results = 0;
  }
  return results;
}

int l_softReset(lua_State* L) {
  if (OldSchoolSynthWrapper* wrapper = wrapper_of(L))
    wrapper->softReset();
  return 0;
}

const luaL_Reg kDspControllerFunctions[] = {{"type", l_type},
                                            {"loadInternalPreset", l_loadInternalPreset},
                                            {"saveInternalPreset", l_saveInternalPreset},
                                            {"softReset", l_softReset},
                                            {nullptr, nullptr}};

} // namespace

void engine_parameter_object_push(lua_State* L, KvfDSPInterface* engine) {
  lua_createtable(L, 0, 6);
  for (const luaL_Reg* f = kEngineParameterFunctions; f->name; ++f) {
    lua_pushlightuserdata(L, engine);
    lua_pushcclosure(L, f->func, 1);
    lua_setfield(L, -2, f->name);
  }
}

void dsp_controller_register(lua_State* L) {
  lua_createtable(L, 0, 4);
  for (const luaL_Reg* f = kDspControllerFunctions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_setglobal(L, "dspController");
}
