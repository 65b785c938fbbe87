// Bitmaps of the GUI script: Lua userdata of type "LuaComponent.bitmap" over
// a toolkit image, the platformGUI functions that make, load, save, crop and
// cache them, and the methods of the metatable.
//
// A userdata owns its image unless the image is in the process-wide bitmap
// cache (BitmapCache), which then owns it. Images the script made itself are
// editable: the component keeps them in LuaComponent::editableImages, and
// only those may be drawn into or cleared.
#pragma once

#include "gui/juce_toolkit.h"

struct lua_State;
class LuaComponent;

// The registry name of the bitmap metatable.
extern const char kLuaBitmapMetatable[];

// Puts the bitmap functions into the global table platformGUI and the
// methods into the bitmap metatable; both must exist already.
void lua_bitmap_open(lua_State* L);

// The image of the bitmap userdata at the index (null for a userdata that
// holds none); raises the Lua library's type error for anything else.
juce::Image* lua_check_bitmap(lua_State* L, int index);

// The image of the value at the index when it is a bitmap userdata, else
// null; raises nothing.
juce::Image* lua_to_bitmap(lua_State* L, int index);

// Pushes a new bitmap userdata over the image (null: one that holds none).
void lua_push_bitmap(lua_State* L, juce::Image* image);

// Whether the image is among the component's editable images.
bool lua_bitmap_is_editable(const LuaComponent* component, const juce::Image* image);
