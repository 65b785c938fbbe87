// The drawing list: the Lua array of drawing operations that the GUI script's
// onPaint returns, drawn onto the component (LuaComponent::drawOperations)
// or, by platformGUI.renderGCOnBitmap, onto an editable bitmap at any scale.
#pragma once

#include "gui/juce_toolkit.h"

struct lua_State;
class LuaComponent;

// Puts renderGCOnBitmap into platformGUI.
void lua_draw_open(lua_State* L);

// Draws the list on top of the stack in protected mode, for a caller named
// `caller` in operand errors. True when it ran to its end; otherwise the
// error message is on top of the stack and every graphics state the list
// saved has been restored.
bool lua_draw_list(LuaComponent* component, lua_State* L, juce::Graphics& g, const char* caller);
