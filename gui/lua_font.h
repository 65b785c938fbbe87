// Fonts of the GUI script: Lua userdata of type "LuaComponent.font" over a
// toolkit font with its glyph offset, platformGUI.createFont and
// platformGUI.measureText, and the script's justification codes.
#pragma once

#include "gui/juce_toolkit.h"

struct lua_State;

// A script font: the toolkit font and how far its glyphs move down when text
// is rasterised glyph by glyph (layout and measurement ignore it). Fonts of
// the toolkit's own defaults carry -0.5.
struct LuaFont {
  juce::Font font;
  float glyphOffset = -0.5f;
};

extern const char kLuaFontMetatable[];

// Puts createFont and measureText into platformGUI and "__gc" into the font
// metatable; both must exist already.
void lua_font_open(lua_State* L);

// The font of the font userdata at the index (null for one that holds none);
// the Lua library's type error for anything else.
LuaFont* lua_check_font(lua_State* L, int index);

// The flag word of justification code 1, 2 or 3 at the index; the argument
// error "expected justification integer 1, 2 or 3" otherwise.
int lua_check_justification(lua_State* L, int index);

// Lays text out on lines broken at the width (and at CR, LF, CR LF), each
// placed by the justification's horizontal flags, the first baseline at y.
// A pitch above 0 puts baselines that far apart; else one font height.
void lua_font_layout_lines(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                           float x, float y, float width, int justification, float pitch);
