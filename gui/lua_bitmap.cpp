/*
 * Gives Lua scripts bitmaps: each is a userdata with a pointer to a heap-allocated juce::Image,
 * handed out by the platformGUI functions and read or changed by the methods on its metatable.
 * Functions that make an image push an empty userdata first and store the pointer last. Images
 * built from scratch or copied also enter the component's editableImages set, which Editable and
 * Clear consult; decoded PNGs do not. Collection of the userdata deletes the image unless
 * BitmapCache owns it. The metatable must be registered before lua_bitmap_open runs.
 */
#include "gui/lua_bitmap.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <lua.hpp>

#include "gui/bitmap_cache.h"
#include "gui/lua_component.h"
#include "gui/png_decoder.h"
#include "gui/lua_values.h"
#include "lua/lua_state.h"

const char kLuaBitmapMetatable[] = "LuaComponent.bitmap";

namespace {

// What Lua holds is only this pointer. It is null before an image is attached and after __gc, and
// several userdata may point to one cached image, since each cache lookup pushes a new one.
struct BitmapUserdata {
  juce::Image* image;
};

// createBitmap refuses larger sides before allocating anything.
const lua_Integer kMaxBitmapSide = 16384;

const char kNoAlpha[] = "Image has no alpha channel.";

// Raises a Lua error for a value of another type, so callers get a usable userdata, though its
// image may still be null.
BitmapUserdata* checkUserdata(lua_State* L, int index) {
  return static_cast<BitmapUserdata*>(luaL_checkudata(L, index, kLuaBitmapMetatable));
}

// The names match those createBitmap accepts; null for a format outside the three.
const char* formatName(juce::Image::PixelFormat format) {
  switch (format) {
    case juce::Image::SingleChannel: return "single";
    case juce::Image::RGB: return "rgb";
    case juce::Image::ARGB: return "rgba";
    default: return nullptr;
  }
}

// A new software image on the heap, or null when its pixels cannot be had.
juce::Image* makeImage(juce::Image::PixelFormat format, int width, int height, bool clear) {
  juce::Image* image = new (std::nothrow) juce::Image();
  if (!image) return nullptr;
  try {
    *image = juce::Image(format, width, height, clear, juce::SoftwareImageType());
  } catch (const std::bad_alloc&) {
    delete image;
    return nullptr;
  }
  // A failed allocation may show as a missing data pointer instead of an exception, so the pixels
  // are mapped once here before callers write to them.
  const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::readOnly);
  if (!image->isValid() || pixels.data == nullptr) {
    delete image;
    return nullptr;
  }
  return image;
}

// Unlike luaL_error, this adds no source position to the message. It does not return; the int lets
// callers write it as a return statement.
int raiseNoMemory(lua_State* L) {
  lua_pushliteral(L, "not enough memory");
  return lua_error(L);
}

// The bytes of pixel x of a row.
inline uint8_t* pixelAt(const juce::Image::BitmapData& d, int x, int y) {
  // Steps by pixelStride, not by a size guessed from the format, and in size_t so that the product
  // cannot overflow an int.
  return d.getLinePointer(y) + static_cast<size_t>(x) * static_cast<size_t>(d.pixelStride);
}

// A relative path is taken from the current working directory, an absolute one as it is; the bytes
// are read as UTF-8.
juce::File fileFromPath(const char* path) {
  return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path));
}

// Pushes a bitmap userdata that holds no image yet: made before the image,
// so that a failing userdata allocation leaves no image behind.
BitmapUserdata* pushEmpty(lua_State* L) {
  lua_push_bitmap(L, nullptr);
  return static_cast<BitmapUserdata*>(lua_touserdata(L, -1));
}

// Hands a new image of this component to its userdata.
void adoptEditable(BitmapUserdata* ud, LuaComponent* component, juce::Image* image) {
  // From here on the userdata's __gc is responsible for the image; the set holds a plain pointer
  // and frees nothing.
  ud->image = image;
  component->editableImages.insert(image);
}

// ---------------------------------------------------------------- platformGUI

int l_createBitmap(lua_State* L) {
  LuaComponent* component = lua_check_gui(L);
  static const char* const kFormats[] = {"single", "rgb", "rgba", nullptr};
  const lua_Integer width = luaL_checkinteger(L, 1);
  const lua_Integer height = luaL_checkinteger(L, 2);
  // There is no default, so a missing or unknown format raises an error. The index into kFormats
  // also selects the pixel size and the JUCE format below, so the three lists must keep the same
  // order.
  const int format = luaL_checkoption(L, 3, nullptr, kFormats);
  size_t length = 0;
  const char* data = luaL_optlstring(L, 4, nullptr, &length);
  luaL_argcheck(L, width >= 1, 1, "width must be at least 1");
  luaL_argcheck(L, height >= 1, 2, "height must be at least 1");
  if (width > kMaxBitmapSide || height > kMaxBitmapSide)
    return luaL_error(L, "createBitmap(%d, %d, %s): JUCE could not create bitmap.\n", static_cast<int>(width),
                      static_cast<int>(height), kFormats[format]);
  const int bytesPerPixel = format == 0 ? 1 : format == 1 ? 3 : 4;
  const long long rowBytes = static_cast<long long>(width) * bytesPerPixel;
  // For example, 10 x 5 in rgb gives 30 bytes a row and 150 in all; a data string of any other
  // length is refused. Input rows carry no padding.
  const long long expected = rowBytes * static_cast<long long>(height);
  if (data && static_cast<long long>(length) != expected) {
    char message[160];
    // Formatted here because Lua's own formatter does not know %lld; the result is then passed as
    // an argument, not as a format.
    std::snprintf(message, sizeof message, "Data size is %lld, expected %lld (width * height * %d byte per pixel)",
                  static_cast<long long>(length), expected, bytesPerPixel);
    return luaL_error(L, "%s", message);
  }
  const juce::Image::PixelFormat formats[] = {juce::Image::SingleChannel, juce::Image::RGB, juce::Image::ARGB};
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  BitmapUserdata* ud = pushEmpty(L);
  // Cleared, so a bitmap made without data starts with every byte zero.
  juce::Image* image = makeImage(formats[format], w, h, true);
  if (!image)
    return luaL_error(L, "createBitmap(%d, %d, %s): JUCE could not create bitmap.\n", w, h, kFormats[format]);
  if (data) {
    const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::writeOnly);
    // Copied row by row because the image's lines may be longer than rowBytes, while the rows in
    // the string follow each other directly.
    for (int y = 0; y < h; ++y) {
      const uint8_t* from = reinterpret_cast<const uint8_t*>(data) + static_cast<size_t>(y) * rowBytes;
      uint8_t* to = pixels.getLinePointer(y);
      if (format != 2) {
        std::memcpy(to, from, static_cast<size_t>(rowBytes));
        continue;
      }
      // Given as red, green, blue, alpha; stored in the image's own order.
      for (int x = 0; x < w; ++x, from += 4, to += pixels.pixelStride) {
        to[juce::PixelARGB::indexR] = from[0];
        to[juce::PixelARGB::indexG] = from[1];
        to[juce::PixelARGB::indexB] = from[2];
        to[juce::PixelARGB::indexA] = from[3];
      }
    }
  }
  adoptEditable(ud, component, image);
  return 1;
}

int l_cropBitmap(lua_State* L) {
  LuaComponent* component = lua_check_gui(L);
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  if (image->getFormat() != juce::Image::ARGB) return luaL_error(L, "cropBitmap: bitmap must be in RGBA format.");
  const int w = image->getWidth(), h = image->getHeight();
  // The box starts inside out, so the first pixel with non-zero alpha sets all four sides. With
  // such pixels only at (2,3) and (5,4) of an 8 x 8 image, left, right, top, bottom become 2, 5,
  // 3, 4, and the result is 4 wide and 2 high.
  int left = w, right = -1, top = h, bottom = -1;
  {
    const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (pixelAt(pixels, x, y)[juce::PixelARGB::indexA] == 0) continue;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        // Rows are visited in ascending order, so the latest hit is the lowest one and needs no
        // comparison.
        bottom = y;
      }
    }
  }
  // No pixel had alpha above zero: there is nothing to keep, and Lua gets no values at all.
  if (right < 0) return 0;
  const int cw = right - left + 1, ch = bottom - top + 1;
  // With no transparent border the same userdata is returned instead of a copy, so it stays
  // editable or not as it was, and changes to it show in the argument too.
  if (cw == w && ch == h) {
    lua_pushvalue(L, 1);
  } else {
    BitmapUserdata* ud = pushEmpty(L);
    juce::Image* cropped = makeImage(juce::Image::ARGB, cw, ch, false);
    if (!cropped) return luaL_error(L, "cropBitmap(): JUCE could not create bitmap.\n");
    {
      const juce::Image::BitmapData from(*image, juce::Image::BitmapData::readOnly);
      const juce::Image::BitmapData to(*cropped, juce::Image::BitmapData::writeOnly);
      for (int y = 0; y < ch; ++y)
        std::memcpy(to.getLinePointer(y), pixelAt(from, left, top + y), static_cast<size_t>(cw) * 4);
    }
    adoptEditable(ud, component, cropped);
  }
  // The offset is zero-based in the source bitmap, so a caller can draw the cropped part where it
  // used to be.
  lua_pushinteger(L, left);
  lua_pushinteger(L, top);
  lua_pushinteger(L, cw);
  lua_pushinteger(L, ch);
  return 5;
}

// Reads and decodes the file; null with *opened false when it cannot be
// read. Raises nothing: Lua errors must not skip the destructors here.
juce::Image* loadPNGFile(const char* path, bool* opened) {
  const juce::File file = fileFromPath(path);
  juce::MemoryBlock bytes;
  *opened = file.existsAsFile() && file.loadFileAsData(bytes);
  // Null with *opened true means that the file was read but did not decode, which the caller
  // reports with a different message.
  return *opened ? png_decode(bytes.getData(), bytes.getSize()) : nullptr;
}

int l_loadPNGFile(lua_State* L) {
  lua_check_gui(L);
  const char* path = luaL_checkstring(L, 1);
  BitmapUserdata* ud = pushEmpty(L);
  bool opened = false;
  juce::Image* image = loadPNGFile(path, &opened);
  if (!opened) return luaL_error(L, "Could not open PNG file: %s", path);
  if (!image) return luaL_error(L, "PNG file %s is not valid.", path);
  // Not entered in editableImages, so Editable returns false and Clear refuses this bitmap; Clone
  // gives an editable copy.
  ud->image = image;
  return 1;
}

int l_loadPNGString(lua_State* L) {
  lua_check_gui(L);
  size_t length = 0;
  const char* bytes = luaL_checklstring(L, 1, &length);
  BitmapUserdata* ud = pushEmpty(L);
  juce::Image* image = png_decode(bytes, length);
  if (!image) return luaL_error(L, "Provided PNG data is not valid.");
  ud->image = image;
  return 1;
}

int l_savePNGFile(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  const char* path = luaL_checkstring(L, 2);
  // A bitmap without an image and every file failure end as false, not as a Lua error; only wrong
  // arguments raise.
  bool ok = false;
  if (image) {
    // The writer reads every image with an alpha channel as four bytes a
    // pixel: a single-channel image goes as white with its alpha.
    const juce::Image written =
        image->getFormat() == juce::Image::SingleChannel ? image->convertedToFormat(juce::Image::ARGB) : *image;
    juce::FileOutputStream out(fileFromPath(path), 16384);
    // The stream opens at the end of an existing file and never shortens it.
    if (out.openedOk() && out.setPosition(0) && out.truncate().wasOk()) {
      ok = juce::PNGImageFormat().writeImageToStream(written, out);
      // Up to 16384 bytes can still sit in the stream's buffer, so a full disk may show only after
      // the flush. The status is therefore read after it.
      out.flush();
      ok = ok && out.getStatus().wasOk();
    }
  }
  lua_pushboolean(L, ok);
  return 1;
}

int l_addCachedBitmap(lua_State* L) {
  LuaComponent* component = lua_check_gui(L);
  // Every check first: an error must not skip the strings' destructors.
  const char* key = luaL_checkstring(L, 1);  // up to the first zero byte
  // The bitmap may be nil, for an entry without an image, but must not be left out.
  luaL_checkany(L, 2);
  juce::Image* image = lua_isnil(L, 2) ? nullptr : lua_check_bitmap(L, 2);
  const char* text = lua_isnoneornil(L, 3) ? nullptr : luaL_checkstring(L, 3);
  // Editability is recorded in the component's set, not in the image, so it has to be stored with
  // the entry for get to restore it.
  const bool editable = image && lua_bitmap_is_editable(component, image);
  {
    const std::string textCopy = text ? text : "";
    // The pointer tells the cache whether there is a text; the copy is not used when none was
    // given.
    BitmapCache::instance().add(key, image, editable, text ? &textCopy : nullptr);
  }
  return 0;
}

int l_getCachedBitmap(lua_State* L) {
  LuaComponent* component = lua_check_gui(L);
  const char* key = luaL_checkstring(L, 1);
  juce::Image* image = nullptr;
  bool found = false, editable = false, hasText = false;
  {
    BitmapCache::Entry entry;
    found = BitmapCache::instance().get(key, &entry);
    image = entry.image;
    editable = entry.editable;
    hasText = entry.hasText;
    // The text goes on the stack while its copy lives; nothing else is pushed
    // before the scope ends.
    if (hasText) lua_pushlstring(L, entry.text.data(), entry.text.size());
  }
  // An unknown key returns no values. A known one returns bitmap or nil, text or nil, and true, so
  // an entry holding neither can still be told from a miss.
  if (!found) return 0;
  if (image)
    lua_push_bitmap(L, image);
  else
    lua_pushnil(L);
  if (hasText)
    lua_insert(L, -2);  // the bitmap before the text
  else
    lua_pushnil(L);
  lua_pushboolean(L, 1);
  // Registers the image with the component doing the lookup, which need not be the one that added
  // it. A set takes a repeated insert without effect.
  if (image && editable) component->editableImages.insert(image);
  return 3;
}

// ---------------------------------------------------------------- methods

int m_Width(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  lua_pushinteger(L, image->getWidth());
  return 1;
}

int m_Height(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  lua_pushinteger(L, image->getHeight());
  return 1;
}

int m_PixelFormat(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  const char* name = formatName(image->getFormat());
  if (!name) return 0;
  lua_pushstring(L, name);
  return 1;
}

int m_Editable(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  lua_pushboolean(L, lua_bitmap_is_editable(lua_check_gui(L), image));
  return 1;
}

int m_Clear(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  if (!lua_bitmap_is_editable(lua_check_gui(L), image))
    return luaL_error(L, "image:Clear() can only be called on editable images.");
  const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::writeOnly);
  // Only the pixels of each line are zeroed, not any padding after them. In rgba this means fully
  // transparent.
  const size_t rowBytes = static_cast<size_t>(image->getWidth()) * static_cast<size_t>(pixels.pixelStride);
  for (int y = 0; y < image->getHeight(); ++y) std::memset(pixels.getLinePointer(y), 0, rowBytes);
  return 0;
}

int m_Clone(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  LuaComponent* component = lua_check_gui(L);
  const int w = image->getWidth(), h = image->getHeight();
  BitmapUserdata* ud = pushEmpty(L);
  // Left uncleared, since the loop below writes every pixel. The copy keeps the format and is
  // editable even when its source is not.
  juce::Image* copy = makeImage(image->getFormat(), w, h, false);
  if (!copy) return raiseNoMemory(L);
  {
    const juce::Image::BitmapData from(*image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(*copy, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
      std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<size_t>(w) * from.pixelStride);
  }
  adoptEditable(ud, component, copy);
  return 1;
}

int m_CopyAlphaChannel(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  LuaComponent* component = lua_check_gui(L);
  if (image->getFormat() == juce::Image::RGB) return luaL_error(L, kNoAlpha);
  const int w = image->getWidth(), h = image->getHeight();
  BitmapUserdata* ud = pushEmpty(L);
  juce::Image* alpha = makeImage(juce::Image::SingleChannel, w, h, false);
  if (!alpha) return raiseNoMemory(L);
  {
    const juce::Image::BitmapData from(*image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(*alpha, juce::Image::BitmapData::writeOnly);
    // Position of the alpha byte within a pixel: a single-channel image is all alpha, so its one
    // byte is at 0.
    const int a = image->getFormat() == juce::Image::ARGB ? juce::PixelARGB::indexA : 0;
    for (int y = 0; y < h; ++y) {
      uint8_t* out = to.getLinePointer(y);
      for (int x = 0; x < w; ++x) out[x] = pixelAt(from, x, y)[a];
    }
  }
  adoptEditable(ud, component, alpha);
  return 1;
}

int m_InvertAlphaChannel(lua_State* L) {
  juce::Image* image = lua_check_bitmap(L, 1);
  if (!image) return 0;
  lua_check_gui(L);
  if (image->getFormat() == juce::Image::RGB) return luaL_error(L, kNoAlpha);
  // Works in place and returns nothing: an alpha of 200 becomes 55, and a second call restores
  // 200.
  const juce::Image::BitmapData pixels(*image, juce::Image::BitmapData::readWrite);
  const int a = image->getFormat() == juce::Image::ARGB ? juce::PixelARGB::indexA : 0;
  for (int y = 0; y < image->getHeight(); ++y)
    for (int x = 0; x < image->getWidth(); ++x) {
      uint8_t* p = pixelAt(pixels, x, y) + a;
      *p = static_cast<uint8_t>(255 - *p);
    }
  return 0;
}

int m_gc(lua_State* L) {
  BitmapUserdata* ud = static_cast<BitmapUserdata*>(lua_touserdata(L, 1));
  juce::Image* image = ud ? ud->image : nullptr;
  if (!image) return 0;
  // Cleared before anything else so that a second call finds null and cannot delete the image
  // twice.
  ud->image = nullptr;
  // For an image owned by the cache the userdata is only a reference; other userdata may still
  // point to it.
  if (BitmapCache::instance().owns(image)) return 0;
  // Collected while the state closes too: the component is still there.
  if (LuaComponent* component = static_cast<LuaComponent*>(lua_state_get_owner(L)))
    component->editableImages.erase(image);
  // The pointer has left editableImages by now. Otherwise a later image allocated at the same
  // address would count as editable.
  delete image;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- shared

juce::Image* lua_check_bitmap(lua_State* L, int index) { return checkUserdata(L, index)->image; }

// Never raises: null stands both for a value that is no bitmap and for a bitmap without an image.
juce::Image* lua_to_bitmap(lua_State* L, int index) {
  if (!lua_is_userdata_of(L, index, kLuaBitmapMetatable)) return nullptr;
  return static_cast<BitmapUserdata*>(lua_touserdata(L, index))->image;
}

void lua_push_bitmap(lua_State* L, juce::Image* image) {
  BitmapUserdata* ud = static_cast<BitmapUserdata*>(lua_newuserdata(L, sizeof(BitmapUserdata)));
  // lua_newuserdata returns uninitialised memory, and once the metatable is set __gc may read this
  // field. The real pointer goes in last, so an error on the way leaves the image with the caller.
  ud->image = nullptr;
  luaL_getmetatable(L, kLuaBitmapMetatable);
  lua_setmetatable(L, -2);
  ud->image = image;
}

bool lua_bitmap_is_editable(const LuaComponent* component, const juce::Image* image) {
  return component && image && component->editableImages.count(image) != 0;
}

void lua_bitmap_open(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"createBitmap", l_createBitmap},       {"cropBitmap", l_cropBitmap},
      {"loadPNGFile", l_loadPNGFile},         {"loadPNGString", l_loadPNGString},
      {"savePNGFile", l_savePNGFile},         {"addCachedBitmap", l_addCachedBitmap},
      {"getCachedBitmap", l_getCachedBitmap},
  };
  static const luaL_Reg methods[] = {
      {"PixelFormat", m_PixelFormat},
      {"Width", m_Width},
      {"Height", m_Height},
      {"Editable", m_Editable},
      {"Clone", m_Clone},
      {"CopyAlphaChannel", m_CopyAlphaChannel},
      {"InvertAlphaChannel", m_InvertAlphaChannel},
      {"Clear", m_Clear},
      {"__gc", m_gc},
  };
  lua_set_platform_gui_functions(L, functions);
  // Fields are added to the metatable already in the registry. The methods go into it directly,
  // beside __gc.
  luaL_getmetatable(L, kLuaBitmapMetatable);
  for (const luaL_Reg& m : methods) {
    lua_pushcfunction(L, m.func);
    lua_setfield(L, -2, m.name);
  }
  lua_pop(L, 1);
}
