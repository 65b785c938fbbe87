#include "plugin/engine_scripts/midi_map_lua.h"

#include <lua.hpp>

namespace {

const char* const kControlIdError =
    "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.";
const char* const kChannelError =
    "Expected a MIDI channel between 1 and 16, or nil for the default channel";
const char* const kValuesError = "Expected list of 1 to 128 values";

// The two control ids scripts write as text, in id order from 128.
const char* const kControlNames[] = {"Channel Pressure", "Pitch Bend", nullptr};

// The map of the value at index 1 (raises the standard argument error for a
// value of another type); null when the value holds no map.
MidiLinkMap* check_map(lua_State* L) {
  return *static_cast<MidiLinkMap**>(luaL_checkudata(L, 1, KVF_LUA_MIDI_MAP_TYPE));
}

// A control id argument: a number taken as an integer 0..129, or one of the
// two names.
int check_control_id(lua_State* L, int arg) {
  if (lua_type(L, arg) == LUA_TSTRING)
    return MIDI_CONTROL_CHANNEL_PRESSURE + luaL_checkoption(L, arg, nullptr, kControlNames);
  if (lua_type(L, arg) == LUA_TNUMBER) {
    lua_Number n = lua_tonumber(L, arg);
    if (n > -1.0 && n < static_cast<lua_Number>(MIDI_CONTROL_ID_COUNT))
      return static_cast<int>(n);
  }
  return luaL_argerror(L, arg, kControlIdError);
}

// A channel argument: nil gives the default channel 16, an integer 1..16 gives
// 0..15. The argument must be present.
int check_channel(lua_State* L, int arg) {
  if (lua_type(L, arg) == LUA_TNIL)
    return MIDI_LINK_ANY_CHANNEL;
  if (lua_type(L, arg) == LUA_TNUMBER) {
    lua_Number n = lua_tonumber(L, arg);
    if (n >= 1.0 && n < 17.0)
      return static_cast<int>(n) - 1;
  }
  return luaL_argerror(L, arg, kChannelError);
}

int check_parameter(lua_State* L, int arg) {
  return static_cast<int>(luaL_checkinteger(L, arg));
}

// The (control id, channel, parameter) arguments 2..4 that name a link.
struct LinkKey {
  int controlId, channel, parameter;
};
LinkKey check_link_key(lua_State* L) {
  LinkKey key;
  key.controlId = check_control_id(L, 2);
  key.channel = check_channel(L, 3);
  key.parameter = check_parameter(L, 4);
  return key;
}

int map_add(lua_State* L) {
  MidiLinkMap* map = check_map(L);
  if (!map)
    return 0;
  LinkKey key = check_link_key(L);
  size_t n = lua_istable(L, 5) ? lua_objlen(L, 5) : 0;
  if (n < 1 || n > MIDI_LINK_TABLE_SIZE)
    return luaL_argerror(L, 5, kValuesError);
  // Every value is read and checked before the link is touched, so a bad
  // list leaves an existing link as it was.
  float values[MIDI_LINK_TABLE_SIZE];
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, 5, static_cast<int>(i + 1));
    if (!lua_isnumber(L, -1))
      return luaL_error(L, "Expected number at index %d of value list", static_cast<int>(i + 1));
    values[i] = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  MidiLink* link = map->addLink(key.controlId, key.channel, key.parameter);
  if (!link)
    return luaL_error(L, "Internal error while creating new MIDI link");
  for (size_t k = 0; k < MIDI_LINK_TABLE_SIZE; ++k)
    link->setTableEntry(static_cast<int>(k), values[k * n / MIDI_LINK_TABLE_SIZE]);
  link->setActive();
  return 0;
}

// RemoveAll and Compact: one operation of the map without arguments.
template <void (MidiLinkMap::*operation)()>
int map_apply(lua_State* L) {
  if (MidiLinkMap* map = check_map(L))
    (map->*operation)();
  return 0;
}

int map_remove(lua_State* L) {
  MidiLinkMap* map = check_map(L);
  if (!map)
    return 0;
  LinkKey key = check_link_key(L);
  map->removeLink(key.controlId, key.channel, key.parameter);
  return 0;
}

int map_remove_by_parameter(lua_State* L) {
  MidiLinkMap* map = check_map(L);
  if (!map)
    return 0;
  map->removeByParameter(check_parameter(L, 2));
  return 0;
}

int map_control_id_from_string(lua_State* L) {
  if (!check_map(L))
    return 0;
  lua_pushinteger(L, MIDI_CONTROL_CHANNEL_PRESSURE + luaL_checkoption(L, 2, nullptr, kControlNames));
  return 1;
}

// CheckControlId, SetEnabled and IsEnabled: the control id in its script form.
int map_check_control_id(lua_State* L) {
  if (!check_map(L))
    return 0;
  int controlId = check_control_id(L, 2);
  if (controlId >= MIDI_CONTROL_CHANNEL_PRESSURE)
    lua_pushstring(L, kControlNames[controlId - MIDI_CONTROL_CHANNEL_PRESSURE]);
  else
    lua_pushinteger(L, controlId);
  return 1;
}

const luaL_Reg kMethods[] = {
    {"Add", map_add},
    {"RemoveAll", map_apply<&MidiLinkMap::removeAll>},
    {"Remove", map_remove},
    {"RemoveByParameter", map_remove_by_parameter},
    {"Compact", map_apply<&MidiLinkMap::compact>},
    {"ControlIdFromString", map_control_id_from_string},
    {"CheckControlId", map_check_control_id},
    {"SetEnabled", map_check_control_id},
    {"IsEnabled", map_check_control_id},
    {nullptr, nullptr},
};

} // namespace

int lua_push_midi_map(lua_State* L, MidiLinkMap* map) {
  if (!map) {
    lua_pushnil(L);
    return 1;
  }
  auto** slot = static_cast<MidiLinkMap**>(lua_newuserdata(L, sizeof(MidiLinkMap*)));
  *slot = map;
  if (luaL_newmetatable(L, KVF_LUA_MIDI_MAP_TYPE)) {
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kMethods);
  }
  lua_setmetatable(L, -2);
  return 1;
}
