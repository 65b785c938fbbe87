// The script type through which the controller script edits the controller's
// MIDI link map: a full userdata holding a reference to the map (not owned,
// no finaliser), with the metatable "__KVF_LUA_MIDI_MAP_TYPE__" as its own
// __index. Methods: Add, RemoveAll, Remove, RemoveByParameter, Compact,
// ControlIdFromString, CheckControlId, SetEnabled, IsEnabled, SetLearning,
// IsLearnable (see midi_map_lua.cpp).
//
// Control ids in scripts: numbers 0..129, or the texts "Channel Pressure"
// (128) and "Pitch Bend" (129). Channels: 1..16, or nil for the default
// channel (16 in the map). The methods run under the controller's lock.
#pragma once

#include "plugin/midi_link_map.h"

struct lua_State;

#define KVF_LUA_MIDI_MAP_TYPE "__KVF_LUA_MIDI_MAP_TYPE__"

// Pushes nil for a null map, else a new MIDI map value; the metatable is made
// (with its methods) on first use. Answers 1.
int lua_push_midi_map(lua_State* L, MidiLinkMap* map);
