#include "plugin/engine_scripts/midi_map_lua.h"

#include <lua.hpp>

#include "plugin/parameter_controllers.h"

namespace {

const char* const kControlIdError =
    "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.";
const char* const kChannelError =
    "Expected a MIDI channel between 1 and 16, or nil for the default channel";
const char* const kValuesError = "Expected list of 1 to 128 values";
const char* const kPositionsError = "Expected list of 1 to 128 host positions between 0 and 1";
const char* const kPairError = "Only controllers 1 to 31 have a 14-bit pair";

// The ways a pair link values positions between entries, in MidiLinkBetween
// order.
const char* const kBetweenNames[] = {"linear", "geometric", "nearest", nullptr};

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

// A list argument of 1 to 128 numbers, spread over the 128 table positions
// (number k * n / 128 at position k): false when it is no list of 1 to 128
// entries; an entry that is no number raises an error naming the list.
bool read_spread_list(lua_State* L, int arg, const char* name, float (&out)[MIDI_LINK_TABLE_SIZE]) {
  const size_t n = lua_istable(L, arg) ? lua_objlen(L, arg) : 0;
  if (n < 1 || n > MIDI_LINK_TABLE_SIZE)
    return false;
  float given[MIDI_LINK_TABLE_SIZE];
  for (size_t i = 0; i < n; ++i) {
    lua_rawgeti(L, arg, static_cast<int>(i + 1));
    if (!lua_isnumber(L, -1)) {
      luaL_error(L, "Expected number at index %d of %s list", static_cast<int>(i + 1), name);
      return false;
    }
    given[i] = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  for (size_t k = 0; k < MIDI_LINK_TABLE_SIZE; ++k)
    out[k] = given[k * n / MIDI_LINK_TABLE_SIZE];
  return true;
}

// Add(control, channel, parameter, values [, options]). Options (a table,
// every field optional): pair (true: the controller's 14-bit pair, for
// controllers 1..31), between ("linear", "geometric" or "nearest": how a
// pair position between entries is valued), positions (1 to 128 host
// positions 0..1, spread like the values; without them the host hears of
// the link's moves as it does of a program change's).
int map_add(lua_State* L) {
  MidiLinkMap* map = check_map(L);
  if (!map)
    return 0;
  LinkKey key = check_link_key(L);
  // Everything is read and checked before the link is touched, so a bad
  // argument leaves an existing link as it was.
  float values[MIDI_LINK_TABLE_SIZE];
  if (!read_spread_list(L, 5, "value", values))
    return luaL_argerror(L, 5, kValuesError);
  bool pair = false, hasPositions = false;
  MidiLinkBetween between = MIDI_LINK_LINEAR;
  float positions[MIDI_LINK_TABLE_SIZE];
  if (!lua_isnoneornil(L, 6)) {
    luaL_checktype(L, 6, LUA_TTABLE);
    lua_getfield(L, 6, "pair");
    pair = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (pair && (key.controlId < MIDI_PAIR_FIRST || key.controlId > MIDI_PAIR_LAST))
      return luaL_argerror(L, 2, kPairError);
    lua_getfield(L, 6, "between");
    if (!lua_isnil(L, -1))
      between = static_cast<MidiLinkBetween>(luaL_checkoption(L, -1, nullptr, kBetweenNames));
    lua_pop(L, 1);
    lua_getfield(L, 6, "positions");
    if (!lua_isnil(L, -1)) {
      if (!read_spread_list(L, lua_gettop(L), "position", positions))
        return luaL_argerror(L, 6, kPositionsError);
      for (float position : positions)
        if (!(position >= 0.0f && position <= 1.0f))
          return luaL_argerror(L, 6, kPositionsError);
      hasPositions = true;
    }
    lua_pop(L, 1);
  }
  MidiLink* link = map->addLink(key.controlId, key.channel, key.parameter);
  if (!link)
    return luaL_error(L, "Internal error while creating new MIDI link");
  for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k) {
    link->setTableEntry(k, values[k]);
    if (hasPositions)
      link->setHostPosition(k, positions[k]);
  }
  link->setPair(pair);
  link->setBetween(between);
  link->setActive();
  return 0;
}

// SetLearning(on): while on, a controller that learning takes moves no link.
// The links' open edits end with any change, in the state's host news (the
// controller's parameter controller, when the state has one).
int map_set_learning(lua_State* L) {
  if (MidiLinkMap* map = check_map(L)) {
    const bool on = lua_toboolean(L, 2) != 0;
    if (map->isLearning() != on) {
      map->setLearning(on);
      lua_getfield(L, LUA_REGISTRYINDEX, "KvfParameterControllerInterfaceInstance");
      auto* news = static_cast<KvfParameterControllerInterface*>(lua_touserdata(L, -1));
      lua_pop(L, 1);
      if (news)
        news->queueEndEdits();
    }
  }
  return 0;
}

// IsLearnable(control): whether learning takes the control id (false for
// bank select, the sustain pedal and the channel-mode messages).
int map_is_learnable(lua_State* L) {
  if (!check_map(L))
    return 0;
  lua_pushboolean(L, midi_learn_takes(check_control_id(L, 2)));
  return 1;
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
    {"SetLearning", map_set_learning},
    {"IsLearnable", map_is_learnable},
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
