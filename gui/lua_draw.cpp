/*
 * Runs lists of drawing operations from Lua on a juce::Graphics; an operation is a table holding a
 * numeric code followed by its operands. Both entries, LuaComponent::drawOperations for the
 * component's own drawing and renderGCOnBitmap for a bitmap, go through lua_draw_list, which
 * executes the list under lua_pcall. The DrawContext shared by the steps counts the saved graphics
 * states, so a list that fails half way can be unwound by its caller. Text operations go on to
 * drawTextOperation, which renders glyphs into an alpha image and can keep it in textImageCache.
 * lua_draw_open needs the global table platformGUI to exist already.
 */
#include "gui/lua_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "gui/lua_bitmap.h"
#include "gui/lua_component.h"
#include "gui/lua_font.h"
#include "gui/lua_values.h"
#include "gui/resample_image.h"

namespace {

// A temporary image of renderGCOnBitmap may be at most this many pixels on
// a side (the resampler's limit).
const int kMaxTemporarySide = 16384;

// Lives in lua_draw_list's own frame and reaches the protected body as light userdata, so depth is
// still readable after a Lua error has jumped out of the body.
struct DrawContext {
  LuaComponent* component;
  juce::Graphics* g;
  const char* caller;
  int depth;  // graphics states saved by the list and not restored yet
};

// ---------------------------------------------------------------- operands
// Operand k of the operation at absolute stack index op is its element k + 1.
// Every reader leaves the stack as it found it.

int operandError(lua_State* L, const DrawContext& c, int k, const char* text) {
  // luaL_error does not return, so callers need no branch after it, and a message pushed on the
  // stack just before may stay there. The number reported is the operand's k, one less than its
  // index in the table.
  return luaL_error(L, "bad argument #%d to '%s' (%s)", k, c.caller, text);
}

// A missing or non-numeric operand reads as 0 instead of raising. Numeric strings are accepted,
// since lua_isnumber accepts them. For k = 3 the value comes from element 4.
float number(lua_State* L, int op, int k) {
  lua_rawgeti(L, op, k + 1);
  const float v = lua_isnumber(L, -1) ? static_cast<float>(lua_tonumber(L, -1)) : 0.0f;
  lua_pop(L, 1);
  return v;
}

// Same leniency as number(), but the value goes through lua_round_integer, so coordinates are not
// simply cut off.
int integer(lua_State* L, int op, int k) {
  lua_rawgeti(L, op, k + 1);
  const int v = lua_isnumber(L, -1) ? lua_round_integer(L, -1) : 0;
  lua_pop(L, 1);
  return v;
}

// Takes four operands in a row, k to k + 3, as red, green, blue and alpha. Each keeps its low
// eight bits and is not clamped: 256 becomes 0 and -1 becomes 255.
juce::Colour colour(lua_State* L, int op, int k) {
  const int r = integer(L, op, k), g = integer(L, op, k + 1), b = integer(L, op, k + 2), a = integer(L, op, k + 3);
  return juce::Colour(static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(g & 0xFF), static_cast<uint8_t>(b & 0xFF),
                      static_cast<uint8_t>(a & 0xFF));
}

// An optional number: absent gives the default, present but no number the
// argument error.
float optionalNumber(lua_State* L, const DrawContext& c, int op, int k, float def) {
  lua_rawgeti(L, op, k + 1);
  float v = def;
  if (!lua_isnil(L, -1)) {
    // operandError leaves the function, so the conversion below runs for numbers only.
    if (!lua_isnumber(L, -1))
      operandError(L, c, k, lua_pushfstring(L, "number expected, got %s", luaL_typename(L, -1)));
    v = static_cast<float>(lua_tonumber(L, -1));
  }
  lua_pop(L, 1);
  return v;
}

// The image of a bitmap operand; the type error for anything but a bitmap,
// the operation's own error for one that holds no image.
juce::Image* bitmap(lua_State* L, const DrawContext& c, int op, int k, const char* opName, int index) {
  lua_rawgeti(L, op, k + 1);
  if (!lua_is_userdata_of(L, -1, kLuaBitmapMetatable))
    operandError(L, c, k, lua_pushfstring(L, "%s expected, got %s", kLuaBitmapMetatable, luaL_typename(L, -1)));
  juce::Image* image = lua_to_bitmap(L, -1);
  // The operation's table still refers to the bitmap, so popping this stack copy does not make the
  // userdata collectable while the operation runs.
  lua_pop(L, 1);
  if (!image) luaL_error(L, "%s: invalid image provided at operation %d.", opName, index);
  return image;
}

// ---------------------------------------------------------------- operations

void save(DrawContext& c) {
  // Saves that outlive a single operation must go through here: a state missing from depth would
  // not be restored when the list fails.
  c.g->saveState();
  ++c.depth;
}

void restore(DrawContext& c) {
  c.g->restoreState();
  --c.depth;
}

// The parameters are 64 bits wide because dottedLine steps in 64-bit arithmetic; they are narrowed
// only here.
void plot(juce::Graphics& g, int64_t x, int64_t y) {
  g.fillRect(static_cast<int>(x), static_cast<int>(y), 1, 1);
}

// A dashed run of pixels along x (horizontal) or y; nothing for a dash that
// is not positive, and a negative gap counts as 0, so every run ends. Runs
// stop where they leave the clip.
void dottedLine(juce::Graphics& g, int x, int y, int length, int dash, int gap, bool horizontal) {
  if (dash <= 0) return;
  if (gap < 0) gap = 0;
  const juce::Rectangle<int> clip = g.getClipBounds();
  const int64_t last = horizontal ? clip.getRight() : clip.getBottom();
  // Position and remaining length are 64-bit so that adding a large gap cannot overflow an int.
  int64_t p = horizontal ? x : y;
  int64_t remaining = length;
  while (remaining > 0 && p < last) {
    for (int64_t n = 0; n < dash && remaining > 0; ++n, ++p, --remaining) {
      if (horizontal)
        plot(g, p, y);
      else
        plot(g, x, p);
    }
    // The gap uses up length as well. With length 10, dash 3 and gap 2, pixels 0 to 2 and 5 to 7
    // are drawn; remaining then goes from 2 to 0 and the loop ends.
    remaining -= gap;
    p += gap;
  }
}

// Builds the outline from four bars. The side bars leave out the top and bottom ones, so a
// translucent colour is not laid twice in the corners: with h = 10 and t = 2, they start at y + 2
// and are 6 high.
void drawRect(juce::Graphics& g, float x, float y, float w, float h, float t) {
  g.fillRect(juce::Rectangle<float>(x, y, w, t));
  g.fillRect(juce::Rectangle<float>(x, y + h - t, w, t));
  g.fillRect(juce::Rectangle<float>(x, y + t, t, h - 2 * t));
  g.fillRect(juce::Rectangle<float>(x + w - t, y + t, t, h - 2 * t));
}

void drawRoundedRect(DrawContext& c, float x, float y, float w, float h, float t, float corner) {
  // The hole's corner radius is the outer one less half the thickness: corner 6 with t = 4 gives
  // 4, while corner 2 with t = 4 gives 0 and a square hole.
  const float inner = std::max(corner - t / 2, 0.0f);
  juce::Path frame;
  // With the even-odd rule the area covered by both shapes counts as outside, which leaves only
  // the band between the outer rectangle and the hole. Filling the outer rounded rectangle through
  // that clip draws the frame.
  frame.setUsingNonZeroWinding(false);
  frame.addRectangle(x, y, w, h);
  if (inner > 0)
    frame.addRoundedRectangle(x + t, y + t, w - 2 * t, h - 2 * t, inner);
  else
    frame.addRectangle(x + t, y + t, w - 2 * t, h - 2 * t);
  // Saved directly and not through save(): no Lua call happens before the matching restoreState,
  // so no error can leave this state behind.
  c.g->saveState();
  c.g->reduceClipRegion(frame);
  c.g->fillRoundedRectangle(x, y, w, h, corner);
  c.g->restoreState();
}

// One operation; every operand is read (and may raise) before any toolkit
// object is made, so that a Lua error skips no destructor.
void perform(lua_State* L, DrawContext& c, int op, int index) {
  juce::Graphics& g = *c.g;
  const int code = integer(L, op, 0);
  switch (code) {
    case 0: {  // SetClipRect
      const int x = integer(L, op, 1), y = integer(L, op, 2), w = integer(L, op, 3), h = integer(L, op, 4);
      // Going back to the last saved state and saving it again makes the new rectangle replace the
      // current level's clip instead of intersecting with it. Depth ends up unchanged, so a later
      // PopClip still matches its opening operation.
      restore(c);
      save(c);
      g.reduceClipRegion(x, y, w, h);
      break;
    }
    case 10:  // PopClip
      // Two restores undo the two saves made by ReduceClippingArea or ExcludeClipRect; the three
      // cases must change together.
      restore(c);
      restore(c);
      break;
    case 20: {  // ReduceClippingArea
      juce::Image* image = bitmap(L, c, op, 1, "ReduceClippingArea", index);
      const int x = integer(L, op, 2), y = integer(L, op, 3);
      save(c);
      save(c);
      // The clip is narrowed by the image placed with its top left corner at x, y, so what is
      // drawn next shows only where the image has coverage.
      g.reduceClipRegion(*image, juce::AffineTransform::translation(static_cast<float>(x), static_cast<float>(y)));
      break;
    }
    case 30: {  // ExcludeClipRect
      const int x = integer(L, op, 1), y = integer(L, op, 2), w = integer(L, op, 3), h = integer(L, op, 4);
      const float corner = number(L, op, 5);
      juce::Path path;
      // Under the even-odd rule the rectangle, lying inside the clip bounds, is covered twice and
      // so becomes a hole. Any part of it beyond the bounds is covered once, but intersecting with
      // the present clip drops it.
      path.setUsingNonZeroWinding(false);
      path.addRectangle(g.getClipBounds().toFloat());
      if (corner > 0)
        path.addRoundedRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                 static_cast<float>(h), corner);
      else
        path.addRectangle(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
      save(c);
      save(c);
      g.reduceClipRegion(path);
      break;
    }
    case 100: {  // DrawLine
      const float x1 = number(L, op, 1), y1 = number(L, op, 2), x2 = number(L, op, 3), y2 = number(L, op, 4);
      const juce::Colour colourValue = colour(L, op, 5);
      const float thickness = number(L, op, 9);
      g.setColour(colourValue);
      g.drawLine(x1, y1, x2, y2, thickness);
      break;
    }
    case 110:    // DrawDottedHorizontalLine
    case 120: {  // DrawDottedVerticalLine
      const int x = integer(L, op, 1), y = integer(L, op, 2), length = integer(L, op, 3);
      const juce::Colour colourValue = colour(L, op, 4);
      const int dash = integer(L, op, 8), gap = integer(L, op, 9);
      g.setColour(colourValue);
      dottedLine(g, x, y, length, dash, gap, code == 110);
      break;
    }
    case 150: {  // DrawPixel
      const int x = integer(L, op, 1), y = integer(L, op, 2);
      g.setColour(colour(L, op, 3));
      plot(g, x, y);
      break;
    }
    case 160: {  // DrawPixels
      g.setColour(colour(L, op, 2));
      // The coordinate table is operand 1 and therefore element 2, while the colour above starts
      // at operand 2, element 3.
      lua_rawgeti(L, op, 2);
      if (lua_istable(L, -1)) {
        const int t = lua_gettop(L);
        const int n = static_cast<int>(lua_objlen(L, t));
        // Coordinates come as x, y pairs in one flat table. A last x without a y is ignored: with
        // 5 entries, i takes only 1 and 3.
        for (int i = 1; i < n; i += 2) {
          lua_rawgeti(L, t, i);
          lua_rawgeti(L, t, i + 1);
          const int x = lua_isnumber(L, -2) ? lua_round_integer(L, -2) : 0;
          const int y = lua_isnumber(L, -1) ? lua_round_integer(L, -1) : 0;
          lua_pop(L, 2);
          plot(g, x, y);
        }
      }
      lua_pop(L, 1);
      break;
    }
    case 200:
    case 210:
    case 250:
    case 260: {  // DrawRect, DrawRoundedRect, FillRect, FillRoundedRect
      const float x = number(L, op, 1), y = number(L, op, 2), w = number(L, op, 3), h = number(L, op, 4);
      const juce::Colour colourValue = colour(L, op, 5);
      const float thickness = (code == 200 || code == 210) ? number(L, op, 9) : 0.0f;
      // The corner follows the thickness for DrawRoundedRect but takes operand 9 for
      // FillRoundedRect, which has no thickness. A corner of 0 or less falls back to the square
      // version below.
      const float corner = code == 210 ? number(L, op, 10) : code == 260 ? number(L, op, 9) : 0.0f;
      g.setColour(colourValue);
      if (code == 250 || (code == 260 && corner <= 0))
        g.fillRect(juce::Rectangle<float>(x, y, w, h));
      else if (code == 260)
        g.fillRoundedRectangle(x, y, w, h, corner);
      else if (code == 200 || corner <= 0)
        drawRect(g, x, y, w, h, thickness);
      else
        drawRoundedRect(c, x, y, w, h, thickness, corner);
      break;
    }
    case 220: {  // DrawArc
      const float x = number(L, op, 1), y = number(L, op, 2), w = number(L, op, 3), h = number(L, op, 4);
      const juce::Colour colourValue = colour(L, op, 5);
      const float from = number(L, op, 9), to = number(L, op, 10), t = number(L, op, 11);
      g.setColour(colourValue);
      juce::Path arc;
      // The ellipse is inset by half the stroke so that the stroke's outer edge stays in the given
      // box: with x = 0, w = 100 and t = 10, the path spans 5 to 95 and the ink 0 to 100.
      arc.addArc(x + t / 2, y + t / 2, w - t, h - t, from, to, true);
      g.strokePath(arc, juce::PathStrokeType(t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
      break;
    }
    case 251:
    case 261: {  // FillGradientRect, FillGradientRoundedRect
      const float x = number(L, op, 1), y = number(L, op, 2), w = number(L, op, 3), h = number(L, op, 4);
      const juce::Colour from = colour(L, op, 5), to = colour(L, op, 9);
      const float corner = code == 261 ? number(L, op, 13) : 0.0f;
      // The rounded version has its corner at operand 13, which moves the four gradient
      // coordinates along by one.
      const int p = code == 261 ? 14 : 13;
      const float gx1 = optionalNumber(L, c, op, p, x), gy1 = optionalNumber(L, c, op, p + 1, y);
      // Without explicit points the gradient runs straight down, from the first colour at y to the
      // second at y + h.
      const float gx2 = optionalNumber(L, c, op, p + 2, x), gy2 = optionalNumber(L, c, op, p + 3, y + h);
      g.setGradientFill(juce::ColourGradient(from, gx1, gy1, to, gx2, gy2, false));
      if (code == 251)
        g.fillRect(juce::Rectangle<float>(x, y, w, h));
      else
        g.fillRoundedRectangle(x, y, w, h, corner);
      break;
    }
    case 270: {  // FillPie
      const float x = number(L, op, 1), y = number(L, op, 2), w = number(L, op, 3), h = number(L, op, 4);
      const juce::Colour colourValue = colour(L, op, 5);
      const float from = number(L, op, 9), to = number(L, op, 10);
      g.setColour(colourValue);
      juce::Path pie;
      pie.addPieSegment(x, y, w, h, from, to, 0.0f);
      g.fillPath(pie);
      break;
    }
    case 300:
    case 310: {  // DrawImage, FillImageAlpha
      juce::Image* image = bitmap(L, c, op, 1, code == 300 ? "DrawImage" : "FillImageAlpha", index);
      int v[8];
      // The eight values are the destination x, y, width and height, then the same four for the
      // source area.
      for (int k = 0; k < 8; ++k) v[k] = integer(L, op, 2 + k);
      if (code == 300) {
        // For DrawImage operand 10 is an opacity from 0 to 255. For FillImageAlpha a whole colour
        // starts there, and the image only supplies the alpha through which that colour is filled.
        g.setOpacity(static_cast<float>(integer(L, op, 10)) / 255.0f);
      } else {
        g.setColour(colour(L, op, 10));
      }
      g.drawImage(*image, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], code == 310);
      break;
    }
    case 410: {  // DrawText
      const int x = integer(L, op, 1), y = integer(L, op, 2);
      const float width = number(L, op, 3);
      const juce::Colour colourValue = colour(L, op, 4);
      lua_rawgeti(L, op, 9);  // the text stays on the stack while it is used
      const bool hasText = lua_isstring(L, -1) != 0;
      size_t textLength = 0;
      // A number passes lua_isstring as well; lua_tolstring then converts the copy on the stack
      // and leaves the operation's table alone.
      const char* text = hasText ? lua_tolstring(L, -1, &textLength) : nullptr;
      lua_rawgeti(L, op, 10);
      if (!lua_isnumber(L, -1))
        operandError(L, c, 9, lua_pushfstring(L, "number expected, got %s", luaL_typename(L, -1)));
      const int code9 = lua_round_integer(L, -1);
      lua_pop(L, 1);
      if (code9 < 1 || code9 > 3) operandError(L, c, 9, "expected justification integer 1, 2 or 3");
      const int justification = code9 == 1   ? (juce::Justification::left | juce::Justification::top)
                                : code9 == 2 ? (juce::Justification::horizontallyCentred | juce::Justification::top)
                                             : (juce::Justification::right | juce::Justification::top);
      lua_rawgeti(L, op, 11);
      if (!lua_is_userdata_of(L, -1, kLuaFontMetatable))
        operandError(L, c, 10, lua_pushfstring(L, "%s expected, got %s", kLuaFontMetatable, luaL_typename(L, -1)));
      // The font userdata holds a pointer to a LuaFont. It stays referenced by the operation's
      // table after the pop.
      const LuaFont* font = *static_cast<LuaFont**>(lua_touserdata(L, -1));
      lua_pop(L, 1);
      const float line = optionalNumber(L, c, op, 11, 0.0f);
      const float offset = optionalNumber(L, c, op, 12, 0.0f);
      const float copyOpacity = optionalNumber(L, c, op, 13, 1.0f);
      lua_rawgeti(L, op, 15);  // the key stays on the stack while it is used
      if (!lua_isnil(L, -1) && !lua_isstring(L, -1))
        operandError(L, c, 14, lua_pushfstring(L, "string expected, got %s", luaL_typename(L, -1)));
      size_t keyLength = 0;
      // An absent key becomes the empty string, which drawTextOperation takes as a request not to
      // cache.
      const char* key = lua_isnil(L, -1) ? "" : lua_tolstring(L, -1, &keyLength);
      lua_rawgeti(L, op, 16);
      const bool refresh = lua_toboolean(L, -1) != 0;
      lua_rawgeti(L, op, 17);
      const bool singleLine = lua_toboolean(L, -1) != 0;
      // Drops only the two flags. The text and the key stay below them, because their character
      // pointers are used in the call that follows, and the final pop removes both.
      lua_pop(L, 2);
      if (text && textLength > 0)
        c.component->drawTextOperation(g, juce::String::fromUTF8(text, static_cast<int>(textLength)),
                                       static_cast<float>(x), static_cast<float>(y), width, line, !singleLine,
                                       colourValue, justification, font, offset, copyOpacity,
                                       std::string(key, keyLength), refresh);
      lua_pop(L, 2);
      break;
    }
    default:
      // Unknown codes are ignored, so the rest of the list is still drawn.
      break;
  }
}

// The protected body: argument 1 the list, argument 2 the context.
int drawListBody(lua_State* L) {
  DrawContext& c = *static_cast<DrawContext*>(lua_touserdata(L, 2));
  // Gives SetClipRect a state to go back to even when it is the first operation, and keeps the
  // list's changes from reaching the caller's graphics state.
  save(c);
  if (lua_istable(L, 1)) {
    const int n = static_cast<int>(lua_objlen(L, 1));
    for (int i = 1; i <= n; ++i) {
      // Clearing everything above the two arguments puts each operation at index 3, which is the
      // absolute index handed to perform.
      lua_settop(L, 2);
      lua_rawgeti(L, 1, i);
      if (lua_istable(L, 3)) perform(L, c, 3, i);  // elements that are not tables are skipped
    }
  }
  lua_settop(L, 2);
  restore(c);
  return 0;
}

// ---------------------------------------------------------------- bitmaps

// Draws the list (argument 1) on the bitmap's image at the scale; false with
// the message on top when the list failed.
bool renderOnImage(LuaComponent* component, lua_State* L, juce::Image& target, float scale, const char* filter,
                   float gamma) {
  // At scale 1 the list draws straight on the target, so operations done before a failure remain
  // visible. At other scales a failure returns before the target is touched.
  if (scale == 1.0f) {
    juce::Graphics g(target);
    return lua_draw_list(component, L, g, "renderGCOnBitmap");
  }
  const int w = target.getWidth(), h = target.getHeight();
  // The list is drawn on an image of the target's size divided by the scale, then resized to fit:
  // a target 100 wide gives 200 at scale 0.5 and 50 at scale 2.
  const int tw = static_cast<int>(std::ceil(w / scale)), th = static_cast<int>(std::ceil(h / scale));
  juce::Image temporary(target.getFormat(), tw, th, true, juce::SoftwareImageType());
  {
    // The inner block ends this Graphics before the temporary image is read.
    juce::Graphics g(temporary);
    if (!lua_draw_list(component, L, g, "renderGCOnBitmap")) return false;
  }
  juce::Graphics g(target);
  if (scale == 0.5f) {
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(temporary, 0, 0, w, h, 0, 0, tw, th);
  } else if (scale == 0.25f) {
    // A quarter is reached in two halvings: for a target 100 wide, 400 goes to 200 and then to
    // 100.
    juce::Image half(target.getFormat(), 2 * w, 2 * h, true, juce::SoftwareImageType());
    {
      juce::Graphics halfGraphics(half);
      halfGraphics.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
      halfGraphics.drawImage(temporary, 0, 0, 2 * w, 2 * h, 0, 0, tw, th);
    }
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(half, 0, 0, w, h, 0, 0, 2 * w, 2 * h);
  } else {
    // The filter and gamma arguments take effect only here; scales 1, 0.5 and 0.25 ignore them.
    g.drawImageAt(resampleImage(temporary, w, h, filter, gamma), 0, 0);
  }
  return true;
}

// Script arguments are the list, the bitmap, then optionally scale, filter name and gamma. All are
// checked before any image is made.
int l_renderGCOnBitmap(lua_State* L) {
  LuaComponent* component = lua_check_gui(L);
  juce::Image* image = lua_to_bitmap(L, 2);
  if (!image || !lua_bitmap_is_editable(component, image))
    return luaL_argerror(L, 2, "Expected editable bitmap object created with createBitmap.");
  const double scale = luaL_optnumber(L, 3, 1.0);
  const char* filter = luaL_optstring(L, 4, "lanczos4");
  const double gamma = luaL_optnumber(L, 5, 1.0);
  const float scaleF = static_cast<float>(scale);
  // Written as a negated comparison so that NaN is refused too. Testing the float also catches a
  // tiny double that turns into 0 when narrowed.
  if (!(scaleF > 0.0f) || !std::isfinite(scaleF)) return luaL_argerror(L, 3, "scale must be a positive number");
  if (!(gamma > 0.0) || !std::isfinite(gamma)) return luaL_argerror(L, 5, "gamma must be a positive number");
  // Compared as floating point, before renderOnImage casts the sizes to int. A side of 1000 at
  // scale 0.05 would need about 20000 pixels and is refused.
  if (scaleF != 1.0f && (std::ceil(image->getWidth() / scaleF) > kMaxTemporarySide ||
                         std::ceil(image->getHeight() / scaleF) > kMaxTemporarySide))
    return luaL_argerror(L, 3, "scale makes an image larger than 16384 pixels");
  // The filter name is copied: the arguments above the list are dropped.
  char filterName[32] = {};
  std::snprintf(filterName, sizeof filterName, "%s", filter);
  // Leaves the list on top of the stack, where lua_draw_list expects it.
  lua_settop(L, 1);
  bool drawn;
  {
    drawn = renderOnImage(component, L, *image, scaleF, filterName, static_cast<float>(gamma));
  }
  // lua_error jumps without running destructors, hence the raise only after the block above; it
  // uses the message lua_draw_list left on top.
  if (!drawn) return lua_error(L);  // every toolkit object is gone by now
  return 0;
}

}  // namespace

// Expects the list on top of the stack and works on a copy of it. On success the stack is as
// before; on failure the error message lies above the list.
bool lua_draw_list(LuaComponent* component, lua_State* L, juce::Graphics& g, const char* caller) {
  DrawContext context{component, &g, caller, 0};
  lua_pushcfunction(L, drawListBody);
  lua_pushvalue(L, -2);
  lua_pushlightuserdata(L, &context);
  if (lua_pcall(L, 2, 0, 0) == 0) return true;
  // The error skipped the restores still due in the body, so they are made up here and the caller
  // gets its Graphics back at the level it passed in.
  while (context.depth > 0) {
    g.restoreState();
    --context.depth;
  }
  return false;
}

// Takes the list from the top of the stack. A failing list is reported and not raised, and the
// stack height is put back in both cases.
void LuaComponent::drawOperations(lua_State* L, juce::Graphics& g) {
  const int top = lua_gettop(L);
  if (!lua_draw_list(this, L, g, "drawOperations")) lua_component_report_error(L);
  lua_settop(L, top);
}

namespace {

// A float truncated toward zero, within the int range (0 for no number).
int truncated(float v) {
  // Only NaN differs from itself.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2 to the power 31; the next one up no longer fits an
  // int, and casting it would be undefined.
  if (v >= 2147483520.0f) return 2147483520;
  if (v <= -2147483520.0f) return -2147483520;
  return static_cast<int>(v);
}

}  // namespace

// Lays the text out at the origin, fills its glyphs into a single-channel image and lets place()
// paint the colour through it. Position and colour are applied only when placing, so they are not
// part of the cache key, and one cached image serves the same text label at several places and in
// several colours.
void LuaComponent::drawTextOperation(juce::Graphics& g, const juce::String& text, float x, float y, float width,
                                     float line, bool multiLine, juce::Colour colour, int justification,
                                     const LuaFont* font, float offset, float copyOpacity, const std::string& key,
                                     bool refresh) {
  if (text.isEmpty()) return;
  std::unique_ptr<juce::Image>* entry = nullptr;
  // At a scale the glyphs are filled at the size they show, and the image
  // is placed on whole pixels: text stays sharp at every size.
  const float s = scale;
  // The clip is first narrowed to the image's own box: filling through an
  // alpha image turns the clip into an edge table, whose cost grows with the
  // clip's area, not the text's.
  auto place = [&](const juce::Image& image) {
    juce::Graphics::ScopedSaveState saved(g);
    g.setColour(colour);
    if (s == 1.0f) {
      g.reduceClipRegion(juce::Rectangle<int>(truncated(x), truncated(y), image.getWidth(), image.getHeight()));
      g.drawImageAt(image, truncated(x), truncated(y), true);
      return;
    }
    // Rounds in scaled pixels and divides back: at scale 1.5, x = 5 gives 7.5, rounded to 8, so
    // the image is placed at 8 / 1.5 and lands on pixel 8.
    const float px = std::round(truncated(x) * s), py = std::round(truncated(y) * s);
    g.reduceClipRegion(juce::Rectangle<float>(px / s, py / s, static_cast<float>(image.getWidth()) / s,
                                              static_cast<float>(image.getHeight()) / s)
                           .getSmallestIntegerContainer());
    g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / s).translated(px / s, py / s), true);
  };
  if (!key.empty()) {
    // The sign of the line value separates the layouts: 14.6 is stored as -14 for multi-line text
    // and 14 for a single line. Fractions are dropped, so widths 120.2 and 120.9 share an entry.
    const int lineKey = truncated(line);
    const TextImageKey k{key, truncated(width), multiLine ? -lineKey : lineKey, justification, font,
                         truncated(offset)};
    // Indexing creates an empty entry for a new key. It stays empty if a later step returns early,
    // and the next call then tries the layout again.
    entry = &textImageCache[k];
    if (*entry && !refresh) {
      place(**entry);
      return;
    }
    // The old image goes first, so a refresh that ends up drawing nothing leaves no outdated text
    // in the cache.
    entry->reset();
  }
  if (!font) return;
  const juce::Font& f = font->font;
  const float ascent = f.getAscent();
  juce::GlyphArrangement glyphs;
  auto layout = [&](float startX) {
    // Both branches put the baseline on a whole number. For a single line with ascent 11.3 the top
    // is 12 - 11.3 = 0.7, which brings the baseline to 12.
    if (multiLine)
      lua_font_layout_lines(glyphs, f, text, startX, std::ceil(ascent), width, justification, line);
    else
      glyphs.addFittedText(f, text, startX, std::ceil(ascent) - ascent, width, line, juce::Justification(justification),
                           1, 1.0f);
  };
  layout(0.0f);
  // A copy opacity of exactly -1 adds the shifted copy as further glyphs of the same layout, at
  // full strength; the separate copy pass below is then skipped because it needs a positive
  // opacity.
  if (copyOpacity == -1.0f && offset >= 0.0f) layout(offset);
  const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, true);
  if (box.getHeight() < 1.0f || box.getWidth() < 1.0f) return;

  // A text image has at most the resampler's side in each direction; a
  // larger (or empty) one is not drawn.
  const int imageWidth = truncated(std::ceil((offset + box.getRight() + 0.5f) * s)),
            imageHeight = truncated(std::ceil((box.getBottom() + 1.5f) * s));
  // The size includes the copy's offset and a small margin: offset 2, right edge 40 and scale 2
  // give ceil(42.5 * 2) = 85. truncated() keeps even huge values comparable here.
  if (imageWidth < 1 || imageHeight < 1 || imageWidth > kResampleMaxSide || imageHeight > kResampleMaxSide) return;
  std::unique_ptr<juce::Image> image(
      new juce::Image(juce::Image::SingleChannel, imageWidth, imageHeight, true, juce::SoftwareImageType()));
  {
    juce::Graphics ink(*image);
    // Glyphs are filled one by one, each moved down by the font's glyph offset.
    auto fill = [&](float dx, juce::Colour c) {
      ink.setColour(c);
      for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        juce::Path outline;
        glyphs.getGlyph(i).createPath(outline);
        // The shift is applied before the scaling, so dx and glyphOffset are in unscaled units.
        ink.fillPath(outline, juce::AffineTransform::translation(dx, font->glyphOffset).scaled(s));
      }
    };
    fill(0.0f, juce::Colours::black);
    // With offset and opacity left at their defaults, 0 and 1, this fills the glyphs a second time
    // in the same place, which makes partly covered edge pixels denser.
    if (copyOpacity > 0.0f && offset >= 0.0f) {
      const float alpha = std::round(copyOpacity * 255.0f);
      fill(offset, juce::Colours::black.withAlpha(static_cast<uint8_t>(std::clamp(alpha, 0.0f, 255.0f))));
    }
  }
  // Must come before the move below, which empties the pointer. Without a key the image is freed
  // on return.
  place(*image);
  if (entry) *entry = std::move(image);
}

// Adds the function to the existing platformGUI table, so it has to run after that table is
// created; the stack is left as found.
void lua_draw_open(lua_State* L) {
  lua_getglobal(L, "platformGUI");
  lua_pushcfunction(L, l_renderGCOnBitmap);
  lua_setfield(L, -2, "renderGCOnBitmap");
  lua_pop(L, 1);
}
