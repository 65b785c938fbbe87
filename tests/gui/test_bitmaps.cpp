// Bitmaps of the GUI script: making, cropping, loading and saving them (PNG
// against Pillow), their methods, and the process-wide bitmap cache shared by
// several components.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <lua.hpp>

#include "gui/lua_bitmap.h"
#include "gui/lua_component.h"
#include "gui/png_decoder.h"
#include "tests/gui/gui_test_support.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/support/command_output.h"

namespace {

using gui_test::eval;
using gui_test::globalImage;
using gui_test::makeComponent;

// rgba(w, h, {x, y, r, g, b, a}, ...) builds the data string of a bitmap
// with those pixels set and all others 0.
const char kHelpers[] = R"(
function rgba(w, h, ...)
  local bytes = {}
  for i = 1, w * h * 4 do bytes[i] = 0 end
  for _, p in ipairs({...}) do
    local at = (p[2] * w + p[1]) * 4
    for k = 1, 4 do bytes[at + k] = p[2 + k] end
  end
  return string.char(unpack(bytes))
end
)";


// The message of the error the text raises, without the position of the
// script line ("" when it raises none).
std::string errorOf(LuaComponent* c, const std::string& text) {
  const std::string result = eval(c, text);
  if (result.rfind("error: ", 0) != 0) return "";
  const size_t at = result.find("]:1: ");
  return at == std::string::npos ? result.substr(7) : result.substr(at + 5);
}

std::vector<int> bytesAt(const juce::Image* image, int x, int y) {
  const juce::Image::BitmapData d(*image, juce::Image::BitmapData::readOnly);
  const uint8_t* p = d.getPixelPointer(x, y);
  return std::vector<int>(p, p + d.pixelStride);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Bitmaps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  kvf_test::TempFolder folder;
  const std::string dir = folder.path();
  gui_test::ToolkitKeeper toolkit;
};

TEST_F(Bitmaps, CreateBitmapChecksItsArgumentsAndPlacesTheBytes) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  struct Case {
    const char* call;
    const char* message;  // part of the error
  } errors[] = {
      {"platformGUI.createBitmap(2, 2, 'rgba', string.rep('x', 15))",
       "Data size is 15, expected 16 (width * height * 4 byte per pixel)"},
      {"platformGUI.createBitmap(3, 2, 'rgb', '')", "Data size is 0, expected 18 (width * height * 3 byte per pixel)"},
      {"platformGUI.createBitmap(2, 2, 'argb')", "bad argument #3 to 'createBitmap' (invalid option 'argb')"},
      {"platformGUI.createBitmap(0, 2, 'rgb')", "bad argument #1 to 'createBitmap'"},
      {"platformGUI.createBitmap(4, -3, 'single')", "bad argument #2 to 'createBitmap'"},
      {"platformGUI.createBitmap(-65536, -65536, 'single', '')", "bad argument #1 to 'createBitmap'"},
      {"platformGUI.createBitmap(16385, 1, 'rgba')", "createBitmap(16385, 1, rgba): JUCE could not create bitmap.\n"},
      {"platformGUI.createBitmap(65536, 65536, 'rgba', 'abcd')",
       "createBitmap(65536, 65536, rgba): JUCE could not create bitmap.\n"},
  };
  for (const Case& e : errors) {
    const std::string result = eval(c, e.call);
    EXPECT_EQ(result.rfind("error: ", 0), 0u) << e.call;
    EXPECT_NE(result.find(e.message), std::string::npos) << e.call << ": " << result;
  }
  EXPECT_EQ(c->editableImages.size(), 0u);

  EXPECT_EQ(eval(c, "s = platformGUI.createBitmap(3, 2, 'single', '\\1\\2\\3\\4\\5\\6');"
                    "return table.concat({s:Width(), s:Height(), s:PixelFormat(), tostring(s:Editable())}, ',')"),
            "3,2,single,true");
  const juce::Image* single = globalImage(c, "s");
  ASSERT_NE(single, nullptr);
  {
    const juce::Image::BitmapData d(*single, juce::Image::BitmapData::readOnly);
    EXPECT_EQ(d.lineStride, 4);  // rows padded to four bytes
    EXPECT_EQ(std::vector<int>(d.getLinePointer(0), d.getLinePointer(0) + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<int>(d.getLinePointer(1), d.getLinePointer(1) + 3), (std::vector<int>{4, 5, 6}));
  }

  eval(c, "p = platformGUI.createBitmap(1, 1, 'rgba', '\\10\\20\\30\\255')");
  EXPECT_EQ(bytesAt(globalImage(c, "p"), 0, 0), (std::vector<int>{30, 20, 10, 255}));  // blue, green, red, alpha
  const juce::Colour colour = globalImage(c, "p")->getPixelAt(0, 0);
  EXPECT_EQ(colour.getRed(), 10);
  EXPECT_EQ(colour.getBlue(), 30);

  eval(c, "r = platformGUI.createBitmap(2, 1, 'rgb', '\\1\\2\\3\\4\\5\\6')");
  EXPECT_EQ(bytesAt(globalImage(c, "r"), 1, 0), (std::vector<int>{4, 5, 6}));  // raw, in memory order
  EXPECT_EQ(globalImage(c, "r")->getPixelAt(1, 0).getRed(), 6);

  // Without data: cleared.
  eval(c, "z = platformGUI.createBitmap(5, 4, 'rgba')");
  EXPECT_EQ(bytesAt(globalImage(c, "z"), 4, 3), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(c->editableImages.size(), 4u);
}

TEST_F(Bitmaps, CropFindsTheVisibleRectangle) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  EXPECT_EQ(eval(c, "src = platformGUI.createBitmap(12, 10, 'rgba', rgba(12, 10, {5, 7, 40, 50, 60, 70}));"
                    "local b, x, y, w, h = platformGUI.cropBitmap(src); crop = b;"
                    "return table.concat({tostring(b ~= src), x, y, w, h, b:Width(), b:Height(), b:PixelFormat(),"
                    "tostring(b:Editable())}, ',')"),
            "true,5,7,1,1,1,1,rgba,true");
  EXPECT_EQ(bytesAt(globalImage(c, "crop"), 0, 0), (std::vector<int>{60, 50, 40, 70}));

  // A wider rectangle keeps its pixels in place.
  eval(c, "src = platformGUI.createBitmap(12, 10, 'rgba', rgba(12, 10, {2, 3, 1, 2, 3, 4}, {6, 5, 9, 8, 7, 255}));"
          "crop, x, y, w, h = platformGUI.cropBitmap(src)");
  EXPECT_EQ(eval(c, "return table.concat({x, y, w, h}, ',')"), "2,3,5,3");
  EXPECT_EQ(bytesAt(globalImage(c, "crop"), 4, 2), (std::vector<int>{7, 8, 9, 255}));
  EXPECT_EQ(bytesAt(globalImage(c, "crop"), 1, 1), (std::vector<int>{0, 0, 0, 0}));

  EXPECT_EQ(eval(c, "return tostring(select('#', platformGUI.cropBitmap(platformGUI.createBitmap(4, 4, 'rgba'))))"),
            "0");
  EXPECT_EQ(eval(c, "local src = platformGUI.createBitmap(12, 10, 'rgba', rgba(12, 10, {0, 0, 0, 0, 0, 1}, {11, 9, 0, 0, 0, 1}));"
                    "local b, x, y, w, h = platformGUI.cropBitmap(src);"
                    "return table.concat({tostring(rawequal(b, src)), x, y, w, h}, ',')"),
            "true,0,0,12,10");
  EXPECT_EQ(errorOf(c, "platformGUI.cropBitmap(platformGUI.createBitmap(2, 2, 'rgb'))"),
            "cropBitmap: bitmap must be in RGBA format.");
  const std::string notBitmap = eval(c, "platformGUI.cropBitmap({})");
  EXPECT_NE(notBitmap.find("bad argument #1 to 'cropBitmap' (LuaComponent.bitmap expected, got table)"),
            std::string::npos) << notBitmap;
}

TEST_F(Bitmaps, PngFilesAgainstPillow) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  const std::string withAlpha = dir + "/alpha.png", opaque = dir + "/opaque.png";
  const kvf_test::CommandResult made = kvf_test::run_python(R"(
import sys
from PIL import Image
a = Image.new('RGBA', (3, 2))
a.putdata([(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 200), (200, 100, 50, 1), (255, 255, 255, 255)])
a.save(sys.argv[1])
b = Image.new('RGB', (2, 1))
b.putdata([(1, 2, 3), (250, 128, 7)])
b.save(sys.argv[2])
)", withAlpha + " " + opaque);
  ASSERT_EQ(made.status, 0) << made.out;

  eval(c, "a = platformGUI.loadPNGFile('" + withAlpha + "'); o = platformGUI.loadPNGFile('" + opaque + "')");
  EXPECT_EQ(eval(c, "return a:PixelFormat() .. ',' .. o:PixelFormat() .. ',' .. a:Width() .. 'x' .. a:Height()"),
            "rgba,rgb,3x2");
  // Straight colour from the file becomes premultiplied: c * a / 255.
  const int straight[6][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                              {10, 20, 30, 200}, {200, 100, 50, 1}, {255, 255, 255, 255}};
  for (int i = 0; i < 6; ++i) {
    const std::vector<int> got = bytesAt(globalImage(c, "a"), i % 3, i / 3);
    const int* p = straight[i];
    EXPECT_EQ(got[3], p[3]) << i;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[2 - k], p[k] * p[3] / 255.0, 1.0) << i << " channel " << k;
  }
  EXPECT_EQ(bytesAt(globalImage(c, "o"), 1, 0), (std::vector<int>{7, 128, 250}));

  // Decoded pictures are not editable; their clones are.
  EXPECT_EQ(eval(c, "return tostring(a:Editable())"), "false");
  EXPECT_EQ(errorOf(c, "a:Clear()"), "image:Clear() can only be called on editable images.");
  EXPECT_EQ(eval(c, "k = a:Clone(); return tostring(k:Editable()) .. k:PixelFormat()"), "truergba");
  EXPECT_EQ(bytesAt(globalImage(c, "k"), 0, 1), bytesAt(globalImage(c, "a"), 0, 1));
  EXPECT_NE(globalImage(c, "k"), globalImage(c, "a"));

  // The same bytes as a string.
  eval(c, "local f = io.open('" + withAlpha + "', 'rb'); s = platformGUI.loadPNGString(f:read('*a')); f:close()");
  EXPECT_EQ(eval(c, "return s:PixelFormat() .. tostring(s:Editable())"), "rgbafalse");
  EXPECT_EQ(bytesAt(globalImage(c, "s"), 0, 1), bytesAt(globalImage(c, "a"), 0, 1));

  // Saving: premultiplied bytes go out straight.
  const std::string saved = dir + "/saved.png", single = dir + "/single.png";
  EXPECT_EQ(eval(c, "local b = platformGUI.createBitmap(3, 1, 'rgba', '\\255\\0\\0\\255\\64\\32\\0\\128\\0\\0\\0\\0');"
                    "local m = platformGUI.createBitmap(2, 1, 'single', '\\0\\77');"
                    "return tostring(platformGUI.savePNGFile(b, '" + saved + "')) .. "
                    "tostring(platformGUI.savePNGFile(m, '" + single + "')) .. "
                    "tostring(platformGUI.savePNGFile(o, '" + dir + "/opaque_again.png'))"),
            "truetruetrue");
  const kvf_test::CommandResult read = kvf_test::run_python(R"(
import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    print(im.mode, ' '.join(','.join(map(str, p)) for p in im.getdata()))
)", saved + " " + single + " " + dir + "/opaque_again.png");
  ASSERT_EQ(read.status, 0) << read.out;
  // 64 * 255 / 128 = 127 and 32 * 255 / 128 = 63; clear pixels are black.
  // A single-channel picture is white under its alpha.
  EXPECT_EQ(read.out, "RGBA 255,0,0,255 127,63,0,128 0,0,0,0\n"
                      "RGBA 0,0,0,0 255,255,255,77\n"
                      "RGB 1,2,3 250,128,7\n");
}

TEST_F(Bitmaps, PngFailuresAndReplacingALargerFile) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  const std::string garbage = dir + "/garbage.png";
  std::ofstream(garbage) << "this is not a picture";
  const std::string missing = dir + "/missing.png";
  EXPECT_EQ(errorOf(c, "platformGUI.loadPNGFile('" + missing + "')"), "Could not open PNG file: " + missing);
  EXPECT_EQ(errorOf(c, "platformGUI.loadPNGFile('" + garbage + "')"), "PNG file " + garbage + " is not valid.");
  EXPECT_EQ(errorOf(c, "platformGUI.loadPNGString('garbage')"), "Provided PNG data is not valid.");
  EXPECT_EQ(c->editableImages.size(), 0u);
  // A PNG signature and header cut short reaches the decoder's own errors.
  EXPECT_EQ(errorOf(c, "platformGUI.loadPNGString('\\137PNG\\13\\10\\26\\10\\0\\0\\0\\13IHDR\\0\\0')"),
            "Provided PNG data is not valid.");
  EXPECT_EQ(eval(c, "local b = platformGUI.createBitmap(2, 2, 'rgba'); local f = io.open('" + dir +
                        "/t.png', 'wb'); f:write('\\137PNG'); f:close(); platformGUI.savePNGFile(b, '" + dir +
                        "/t.png'); local s = io.open('" + dir + "/t.png', 'rb'):read('*a');"
                        "return tostring(pcall(platformGUI.loadPNGString, s:sub(1, #s - 20)))"),
            "false");

  const std::string fresh = dir + "/fresh.png", larger = dir + "/larger.png";
  std::ofstream(larger) << std::string(100000, 'x');
  EXPECT_EQ(eval(c, "local b = platformGUI.createBitmap(4, 3, 'rgba', rgba(4, 3, {1, 1, 9, 9, 9, 255}));"
                    "return tostring(platformGUI.savePNGFile(b, '" + fresh + "')) .. "
                    "tostring(platformGUI.savePNGFile(b, '" + larger + "'))"),
            "truetrue");
  const std::string png = readFile(fresh);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(readFile(larger), png);
  EXPECT_EQ(eval(c, "return tostring(platformGUI.savePNGFile(platformGUI.createBitmap(1, 1, 'rgb'), '" + dir +
                        "/no/such/folder.png'))"),
            "false");
}

// Headers asking for more than the decoder's limits (a side of 1,000,000,
// or 20,000 x 20,000 = 4e8 pixels) are refused before the pixels are
// allocated (4e12 and 1.6e9 bytes were asked): the files are not valid.
TEST_F(Bitmaps, PngHeadersBeyondTheLimitsAreRefused) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  for (const char* name : {"header_1000000x1000000.png", "header_20000x20000.png"}) {
    const std::string file = std::string(KVF_SOURCE_DIR) + "/tests/gui/data/" + name;
    const std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 68u) << name;
    EXPECT_EQ(png_decode(bytes.data(), bytes.size()), nullptr) << name;
    EXPECT_EQ(errorOf(c, "platformGUI.loadPNGFile('" + file + "')"), "PNG file " + file + " is not valid.");
  }
  static_assert(20000ull * 20000ull > kPngMostPixels && 1000000u > kPngLargestSide, "the reproducers' sizes");
}

TEST_F(Bitmaps, AlphaChannels) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  eval(c, "b = platformGUI.createBitmap(2, 1, 'rgba', '\\10\\20\\30\\40\\1\\2\\3\\255'); b:InvertAlphaChannel()");
  EXPECT_EQ(bytesAt(globalImage(c, "b"), 0, 0), (std::vector<int>{30, 20, 10, 215}));
  EXPECT_EQ(bytesAt(globalImage(c, "b"), 1, 0), (std::vector<int>{3, 2, 1, 0}));
  eval(c, "b:InvertAlphaChannel()");
  EXPECT_EQ(bytesAt(globalImage(c, "b"), 0, 0), (std::vector<int>{30, 20, 10, 40}));

  EXPECT_EQ(eval(c, "m = b:CopyAlphaChannel(); return m:PixelFormat() .. m:Width() .. tostring(m:Editable())"),
            "single2true");
  EXPECT_EQ(bytesAt(globalImage(c, "m"), 0, 0), (std::vector<int>{40}));
  EXPECT_EQ(bytesAt(globalImage(c, "m"), 1, 0), (std::vector<int>{255}));
  eval(c, "m:InvertAlphaChannel()");
  EXPECT_EQ(bytesAt(globalImage(c, "m"), 0, 0), (std::vector<int>{215}));

  for (const char* call : {"InvertAlphaChannel", "CopyAlphaChannel"})
    EXPECT_EQ(errorOf(c, std::string("platformGUI.createBitmap(1, 1, 'rgb'):") + call + "()"),
              "Image has no alpha channel.");

  // Clear zeroes every byte of an editable picture.
  eval(c, "b:Clear()");
  EXPECT_EQ(bytesAt(globalImage(c, "b"), 0, 0), (std::vector<int>{0, 0, 0, 0}));
  const std::string wrongType = eval(c, "local b = platformGUI.createBitmap(1, 1, 'rgb'); return b.Width(5)");
  EXPECT_NE(wrongType.find("LuaComponent.bitmap expected, got number"), std::string::npos) << wrongType;
}

TEST_F(Bitmaps, CacheKeysTextsAndLifetimes) {
  auto component = makeComponent(kHelpers);
  LuaComponent* c = component.get();
  EXPECT_EQ(eval(c, "return tostring(select('#', platformGUI.getCachedBitmap('never added')))"), "0");
  EXPECT_EQ(eval(c, "platformGUI.addCachedBitmap('text only', nil, 't');"
                    "local b, t, ok = platformGUI.getCachedBitmap('text only');"
                    "return table.concat({tostring(b), t, tostring(ok)}, ',')"),
            "nil,t,true");
  // Keys end at a zero byte; a second add without text keeps the text.
  EXPECT_EQ(eval(c, "platformGUI.addCachedBitmap('zero\\0one', nil, 'first'); platformGUI.addCachedBitmap('zero\\0two', nil);"
                    "local _, t = platformGUI.getCachedBitmap('zero'); return t"),
            "first");
  EXPECT_NE(eval(c, "platformGUI.addCachedBitmap('k')").find("bad argument #2 to 'addCachedBitmap'"), std::string::npos);

  // Every userdata over a cached picture is collected: the picture stays.
  eval(c, "do local b = platformGUI.createBitmap(2, 1, 'rgba', '\\1\\2\\3\\4\\5\\6\\7\\8');"
          "platformGUI.addCachedBitmap('survivor', b, 'hello') end; collectgarbage(); collectgarbage()");
  EXPECT_EQ(eval(c, "x, t = platformGUI.getCachedBitmap('survivor'); y = platformGUI.getCachedBitmap('survivor');"
                    "return table.concat({tostring(rawequal(x, y)), t, x:Width(), tostring(y:Editable())}, ',')"),
            "false,hello,2,true");
  EXPECT_EQ(globalImage(c, "x"), globalImage(c, "y"));
  eval(c, "x:InvertAlphaChannel(); x = nil; collectgarbage(); collectgarbage()");
  EXPECT_EQ(bytesAt(globalImage(c, "y"), 1, 0), (std::vector<int>{7, 6, 5, 255 - 8}));

  // A replaced picture stays valid for the userdata still over it.
  eval(c, "platformGUI.addCachedBitmap('survivor', platformGUI.createBitmap(1, 1, 'single'))");
  EXPECT_EQ(eval(c, "return y:Width() .. platformGUI.getCachedBitmap('survivor'):PixelFormat()"), "2single");
}

TEST_F(Bitmaps, TheCacheIsSharedByComponents) {
  auto first = makeComponent(kHelpers);
  auto second = makeComponent(kHelpers);
  const std::string png = dir + "/shared.png";
  eval(first.get(), "local b = platformGUI.createBitmap(3, 3, 'rgba', rgba(3, 3, {1, 1, 1, 2, 3, 255}));"
                    "platformGUI.addCachedBitmap('shared editable', b);"
                    "platformGUI.savePNGFile(b, '" + png + "');"
                    "platformGUI.addCachedBitmap('shared decoded', platformGUI.loadPNGFile('" + png + "'))");
  EXPECT_EQ(eval(second.get(), "e = platformGUI.getCachedBitmap('shared editable');"
                               "d = platformGUI.getCachedBitmap('shared decoded');"
                               "return tostring(e:Editable()) .. tostring(d:Editable())"),
            "truefalse");
  EXPECT_EQ(errorOf(second.get(), "d:Clear()"), "image:Clear() can only be called on editable images.");

  // Fetch, clear and collect in turn; then the first editor closes.
  const char turn[] = "local b = platformGUI.getCachedBitmap('shared editable'); b:Clear(); b = nil;"
                      "collectgarbage(); collectgarbage()";
  eval(first.get(), turn);
  eval(second.get(), turn);
  eval(first.get(), turn);
  first.reset();
  EXPECT_EQ(eval(second.get(), "e = nil; collectgarbage(); local b = platformGUI.getCachedBitmap('shared editable');"
                               "return b:Width() .. tostring(b:Editable())"),
            "3true");
  EXPECT_EQ(bytesAt(globalImage(second.get(), "d"), 1, 1), (std::vector<int>{3, 2, 1, 255}));
}

}  // namespace
