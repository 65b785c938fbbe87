#include "gui/lua_font.h"

#include <cmath>
#include <new>

#include <lua.hpp>

#include "gui/lua_component.h"
#include "gui/lua_values.h"

const char kLuaFontMetatable[] = "LuaComponent.font";

namespace {

struct FontUserdata {
  LuaFont* font;
};

FontUserdata* checkUserdata(lua_State* L, int index) {
  return static_cast<FontUserdata*>(luaL_checkudata(L, index, kLuaFontMetatable));
}

int l_createFont(lua_State* L) {
  lua_check_gui(L);
  const int arguments = lua_gettop(L);
  // Every argument is checked before any toolkit object is made: a Lua error
  // must not skip their destructors.
  const char* name = nullptr;
  int kind = 0;
  if (arguments >= 1) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
      kind = lua_round_integer(L, 1);
      if (kind < 1 || kind > 3) return luaL_argerror(L, 1, "expected integer between 1 and 3, or string");
    } else {
      name = luaL_checkstring(L, 1);
    }
  }
  int style = 0;
  if (!lua_isnoneornil(L, 2)) style = lua_check_round_integer(L, 2);
  if (style < 0 || style > 7) return luaL_argerror(L, 2, "expected a combination of style flags 0, 1, 2 and 4");
  float height = static_cast<float>(luaL_optnumber(L, 3, 15.0));
  // The toolkit holds heights within 0.1 to 10,000, infinite ones too; not a
  // number it cannot hold, and every measure of the font would follow it.
  if (height != height) return luaL_argerror(L, 3, "expected a height that is a number");
  const char* reference = luaL_optstring(L, 4, nullptr);
  const float offset = lua_isnoneornil(L, 5) ? 0.0f : lua_check_finite_float(L, 5, "expected a finite glyph offset");

  FontUserdata* ud = static_cast<FontUserdata*>(lua_newuserdata(L, sizeof(FontUserdata)));
  ud->font = nullptr;
  luaL_getmetatable(L, kLuaFontMetatable);
  lua_setmetatable(L, -2);
  if (arguments == 0) {
    ud->font = new (std::nothrow) LuaFont{juce::Font(), -0.5f};
    return 1;
  }
  juce::String typeface;
  if (name)
    typeface = juce::String::fromUTF8(name);
  else
    typeface = kind == 1 ? juce::Font::getDefaultSansSerifFontName()
               : kind == 2 ? juce::Font::getDefaultSerifFontName()
                           : juce::Font::getDefaultMonospacedFontName();
  if (reference) {
    // The ink of the reference text comes out as tall as the height asked.
    const juce::Font probe(typeface, 15.0f, style);
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText(probe, juce::String::fromUTF8(reference), 0.0f, probe.getAscent(), 1000000.0f,
                            juce::Justification::topLeft);
    juce::Path path;
    glyphs.createPath(path);
    float ink = path.getBounds().getHeight();
    if (ink == 0.0f) ink = 7.0f;
    height = height * 15.0f / ink;
  }
  ud->font = new (std::nothrow) LuaFont{juce::Font(typeface, height, style), offset};
  return 1;
}

int l_measureText(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  // Lines laid out in an infinite width, or lines an infinite pitch apart,
  // have no finite bounds to answer.
  const float width = lua_check_finite_float(L, 2, "expected a finite line width");
  const int justification = lua_check_justification(L, 3);
  LuaFont* font = checkUserdata(L, 4)->font;
  if (!font) return luaL_argerror(L, 4, "bad font");
  const bool outline = lua_toboolean(L, 5) != 0;
  const float pitch = lua_isnoneornil(L, 6) ? 0.0f : lua_check_finite_float(L, 6, "expected a finite line pitch");
  double values[4] = {};
  {
    juce::GlyphArrangement glyphs;
    lua_font_layout_lines(glyphs, font->font, juce::String::fromUTF8(text), 0.0f, font->font.getAscent(), width,
                          justification, pitch);
    // Measured lines sit in the middle of their pitch; the shift moves all
    // lines alike, so only the outline's y sees it.
    if (pitch > 0.0f) glyphs.moveRangeOfGlyphs(0, -1, 0.0f, (pitch - font->font.getHeight()) / 2.0f);
    if (outline) {
      juce::Path path;
      glyphs.createPath(path);
      const juce::Rectangle<float> r = path.getBounds();
      values[0] = r.getX(), values[1] = r.getY(), values[2] = r.getWidth(), values[3] = r.getHeight();
    } else {
      const juce::Rectangle<float> r = glyphs.getBoundingBox(0, -1, false);
      const double p = pitch > 0.0f ? pitch : font->font.getHeight();
      values[0] = std::ceil(r.getWidth());
      values[1] = std::ceil(p * std::floor(r.getHeight() / p + 0.5));
    }
  }
  lua_settop(L, 0);
  if (outline) {
    for (double v : values) lua_pushnumber(L, v);
    return 4;
  }
  // (Lines an enormous pitch apart can lie beyond any float.)
  lua_pushinteger(L, lua_integer_within(values[0]));
  lua_pushinteger(L, lua_integer_within(values[1]));
  return 2;
}

int m_gc(lua_State* L) {
  FontUserdata* ud = static_cast<FontUserdata*>(lua_touserdata(L, 1));
  if (ud && ud->font) {
    delete ud->font;
    ud->font = nullptr;
  }
  return 0;
}

}  // namespace

LuaFont* lua_check_font(lua_State* L, int index) { return checkUserdata(L, index)->font; }

int lua_check_justification(lua_State* L, int index) {
  switch (lua_check_round_integer(L, index)) {
    case 1: return juce::Justification::left | juce::Justification::top;
    case 2: return juce::Justification::horizontallyCentred | juce::Justification::top;
    case 3: return juce::Justification::right | juce::Justification::top;
    default: return luaL_argerror(L, index, "expected justification integer 1, 2 or 3");
  }
}

void lua_font_layout_lines(juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text,
                           float x, float y, float width, int justification, float pitch) {
  const float leading = pitch > 0.0f ? pitch - font.getHeight() : 0.0f;
  glyphs.addJustifiedText(font, text, x, y, width, juce::Justification(justification), leading);
}

void lua_font_open(lua_State* L) {
  lua_getglobal(L, "platformGUI");
  lua_pushcfunction(L, l_createFont);
  lua_setfield(L, -2, "createFont");
  lua_pushcfunction(L, l_measureText);
  lua_setfield(L, -2, "measureText");
  lua_pop(L, 1);
  luaL_getmetatable(L, kLuaFontMetatable);
  lua_pushcfunction(L, m_gc);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
}
