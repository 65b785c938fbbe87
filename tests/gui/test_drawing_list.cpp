// The drawing list: operations drawn onto bitmaps through renderGCOnBitmap
// and onto the component by its paint handler, the text image cache, and
// the scales of renderGCOnBitmap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "gui/lua_bitmap.h"
#include "gui/lua_component.h"
#include "gui/resample_image.h"
#include "tests/gui/gui_test_support.h"

namespace {

using gui_test::eval;
using gui_test::globalImage;
using gui_test::makeComponent;

const char kRed[] = "255, 0, 0, 255";
const char kGreen[] = "0, 255, 0, 255";

// ARGB of a pixel, straight colour.
uint32_t argb(const juce::Image* image, int x, int y) { return image->getPixelAt(x, y).getARGB(); }

// Renders the list (Lua text) at scale 1 onto a new w x h "rgba" bitmap in
// the global b; answers the error message, "" for none.
std::string render(LuaComponent* c, const std::string& list, int w = 12, int h = 12) {
  const std::string result = eval(c, "b = platformGUI.createBitmap(" + std::to_string(w) + ", " + std::to_string(h) +
                                         ", 'rgba'); platformGUI.renderGCOnBitmap(" + list + ", b)");
  return result;
}

class DrawingList : public ::testing::Test {
 protected:
  gui_test::ToolkitKeeper toolkit;
  std::unique_ptr<LuaComponent> component = makeComponent();
  LuaComponent* c = component.get();
};

TEST_F(DrawingList, ClipsSavesAndRestores) {
  struct Case {
    std::string list;
    std::vector<std::pair<int, int>> red, clear;
  } cases[] = {
      {"{}", {}, {{0, 0}, {11, 11}}},
      {"{{999, 1, 2}, {250, 0, 0, 4, 4, " + std::string(kRed) + "}}", {{0, 0}, {3, 3}}, {{4, 4}}},
      // An empty operation is SetClipRect to nothing, until the next one.
      {"{{}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}", {}, {{0, 0}, {6, 6}}},
      {"{{}, {0, 2, 2, 3, 3}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}", {{2, 2}, {4, 4}}, {{1, 1}, {5, 5}}},
      // Clip rectangles do not accumulate.
      {"{{0, 0, 0, 5, 5}, {0, 6, 6, 5, 5}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}", {{7, 7}}, {{2, 2}}},
      // An excluded rectangle, then popped.
      {"{{0, 0, 0, 8, 8}, {30, 2, 2, 3, 3, 0}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}", {{1, 1}, {6, 6}},
       {{3, 3}, {9, 9}}},
      {"{{0, 0, 0, 8, 8}, {30, 2, 2, 3, 3, 0}, {10}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}",
       {{1, 1}, {3, 3}, {7, 7}}, {{8, 8}, {11, 0}}},
      // The alpha of a bitmap as the clip, then popped.
      {"{{20, m, 4, 4}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}", {{4, 4}}, {{5, 4}, {3, 3}}},
      {"{{20, m, 4, 4}, {10}, {250, 0, 0, 12, 12, " + std::string(kRed) + "}}", {{5, 4}, {3, 3}}, {}},
  };
  eval(c, "m = platformGUI.createBitmap(2, 1, 'rgba', '\\0\\0\\0\\255\\0\\0\\0\\0')");
  for (const Case& k : cases) {
    ASSERT_EQ(render(c, k.list), "") << k.list;
    const juce::Image* b = globalImage(c, "b");
    for (auto p : k.red) EXPECT_EQ(argb(b, p.first, p.second), 0xffff0000u) << k.list << " at " << p.first << "," << p.second;
    for (auto p : k.clear) EXPECT_EQ(argb(b, p.first, p.second), 0u) << k.list << " at " << p.first << "," << p.second;
  }
}

TEST_F(DrawingList, TheGraphicsStateIsTheSameAfterAList) {
  juce::Image image(juce::Image::ARGB, 10, 10, true);
  juce::Graphics g(image);
  g.reduceClipRegion(1, 1, 6, 6);
  for (const char* list : {"return {}", "return {{999}}", "return {{0, 2, 2, 2, 2}}", "return {{250, 0, 0, 1, 1, 9, 9, 9, 9}}"}) {
    const juce::ScopedLock hold(c->lock);
    lua_State* L = c->luaState;
    luaL_dostring(L, list);
    const int top = lua_gettop(L);
    c->drawOperations(L, g);
    EXPECT_EQ(lua_gettop(L), top);
    lua_settop(L, 0);
    EXPECT_EQ(g.getClipBounds(), juce::Rectangle<int>(1, 1, 6, 6)) << list;
  }
}

TEST_F(DrawingList, LinesPixelsColoursAndRectangles) {
  // Dotted: length 10, dash 2, gap 3 plots x, x+1, x+5, x+6.
  ASSERT_EQ(render(c, "{{110, 1, 2, 10, " + std::string(kRed) + ", 2, 3}, {120, 0, 0, 10, " + kGreen + ", 0, 3},"
                      "{110, 1, 9, 10, " + kGreen + ", 1, -4}}"), "");
  const juce::Image* b = globalImage(c, "b");
  std::string row, column, negativeGap;
  for (int x = 0; x < 12; ++x) row += argb(b, x, 2) ? '#' : '.';
  for (int y = 0; y < 12; ++y) column += argb(b, 0, y) == 0xff00ff00u ? '#' : '.';
  for (int x = 0; x < 12; ++x) negativeGap += argb(b, x, 9) ? '#' : '.';
  EXPECT_EQ(row, ".##...##....");
  EXPECT_EQ(column, "............");   // dash 0 draws nothing
  EXPECT_EQ(negativeGap, ".##########.");  // a negative gap counts as 0

  // Pixels in pairs; colours modulo 256.
  ASSERT_EQ(render(c, "{{160, {1, 2, 3}, " + std::string(kRed) + "}, {150, 5, 5, 256, 0, 0, 255}, {150, 6, 6, 0, 0, -1, 511}}"), "");
  b = globalImage(c, "b");
  EXPECT_EQ(argb(b, 1, 2), 0xffff0000u);
  EXPECT_EQ(argb(b, 3, 0), 0u);
  EXPECT_EQ(argb(b, 5, 5), 0xff000000u);
  EXPECT_EQ(argb(b, 6, 6), 0xff0000ffu);

  // Integer operands round half to even.
  ASSERT_EQ(render(c, "{{150, 2.5, 0.5, " + std::string(kRed) + "}, {150, 3.5, 1.5, " + kRed + "}, {150, 5.4, 6.6, " + kRed + "}}"), "");
  b = globalImage(c, "b");
  EXPECT_EQ(argb(b, 2, 0), 0xffff0000u);
  EXPECT_EQ(argb(b, 4, 2), 0xffff0000u);
  EXPECT_EQ(argb(b, 5, 7), 0xffff0000u);
  EXPECT_EQ(argb(b, 3, 1), 0u);

  // Corners that are no corners: the plain rectangles, pixel for pixel.
  auto pixels = [this](const std::string& list) {
    EXPECT_EQ(render(c, list), "") << list;
    const juce::Image* image = globalImage(c, "b");
    std::vector<uint32_t> all;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) all.push_back(argb(image, x, y));
    return all;
  };
  EXPECT_EQ(pixels("{{210, 1.5, 1, 9, 8, 10, 20, 30, 255, 2, 0}}"), pixels("{{200, 1.5, 1, 9, 8, 10, 20, 30, 255, 2}}"));
  EXPECT_EQ(pixels("{{260, 1, 1.5, 9, 8, 10, 20, 30, 255, -1}}"), pixels("{{250, 1, 1.5, 9, 8, 10, 20, 30, 255}}"));
  // The frame is inside the bounds, two pixels thick.
  const std::vector<uint32_t> frame = pixels("{{200, 1, 1, 10, 10, " + std::string(kRed) + ", 2}}");
  EXPECT_EQ(frame[1 * 12 + 1], 0xffff0000u);
  EXPECT_EQ(frame[2 * 12 + 2], 0xffff0000u);
  EXPECT_EQ(frame[3 * 12 + 3], 0u);
  EXPECT_EQ(frame[10 * 12 + 10], 0xffff0000u);
  EXPECT_EQ(frame[11 * 12 + 11], 0u);

  // A gradient without points runs from the top edge to the bottom edge.
  ASSERT_EQ(render(c, "{{251, 0, 0, 12, 12, 255, 0, 0, 255, 0, 0, 255, 255}}"), "");
  b = globalImage(c, "b");
  EXPECT_GT(b->getPixelAt(5, 0).getRed(), 230);
  EXPECT_GT(b->getPixelAt(5, 11).getBlue(), 230);
  EXPECT_EQ(argb(b, 0, 6), argb(b, 11, 6));
  EXPECT_NE(render(c, "{{251, 0, 0, 12, 12, " + std::string(kRed) + ", " + kGreen + ", 0, 'x'}}")
                .find("bad argument #14 to 'renderGCOnBitmap' (number expected, got string)"),
            std::string::npos);
}

TEST_F(DrawingList, ImagesAndTheirErrors) {
  eval(c, "src = platformGUI.createBitmap(2, 2, 'rgba', string.rep('\\255\\0\\0\\255', 4))");
  ASSERT_EQ(render(c, "{{300, src, 0, 0, 4, 4, 0, 0, 2, 2, 255}, {300, src, 6, 6, 4, 4, 0, 0, 2, 2, 0},"
                      "{310, src, 0, 6, 2, 2, 0, 0, 2, 2, " + std::string(kGreen) + "}}"), "");
  const juce::Image* b = globalImage(c, "b");
  EXPECT_EQ(argb(b, 3, 3), 0xffff0000u);  // scaled 2 x 2 into 4 x 4, opaque
  EXPECT_EQ(argb(b, 7, 7), 0u);           // opacity 0
  // A colour brings the full opacity back.
  EXPECT_EQ(argb(b, 1, 7), 0xff00ff00u);

  // An image freed under its userdata ends the list at that operation.
  eval(c, "gone = platformGUI.createBitmap(1, 1, 'rgba'); getmetatable(gone).__gc(gone)");
  const std::string error = render(c, "{{250, 0, 0, 2, 2, " + std::string(kRed) + "}, {300, gone, 0, 0, 1, 1, 0, 0, 1, 1, 255},"
                                       "{250, 4, 4, 2, 2, " + kRed + "}}");
  EXPECT_NE(error.find("DrawImage: invalid image provided at operation 2."), std::string::npos) << error;
  b = globalImage(c, "b");
  EXPECT_EQ(argb(b, 1, 1), 0xffff0000u);
  EXPECT_EQ(argb(b, 5, 5), 0u);
  EXPECT_NE(render(c, "{{310, gone}}").find("FillImageAlpha: invalid image provided at operation 1."), std::string::npos);
  EXPECT_NE(render(c, "{{250}, {20, gone}}").find("ReduceClippingArea: invalid image provided at operation 2."),
            std::string::npos);
  EXPECT_NE(render(c, "{{300, 5}}").find("bad argument #1 to 'renderGCOnBitmap' (LuaComponent.bitmap expected, got number)"),
            std::string::npos);
}

TEST_F(DrawingList, TextImageCache) {
  eval(c, "f = platformGUI.createFont(1, 0, 14)");
  // Operands: x, y, width, rgba, text, justification, font, line, offset,
  // copy opacity, key, refresh, single line.
  auto text = [](const std::string& x, const std::string& colour, const std::string& words, const std::string& key,
                 const std::string& tail = "false, true") {
    return "{410, " + x + ", 2, 200, " + colour + ", '" + words + "', 1, f, 0, 0, 1, '" + key + "', " + tail + "}";
  };
  ASSERT_EQ(render(c, "{" + text("2", kRed, "Wide wide text", "label") + ", " + text("100", kGreen, "i", "label") + "}",
                   200, 24), "");
  EXPECT_EQ(c->textImageCache.size(), 1u);
  const juce::Image* b = globalImage(c, "b");
  // The second operation shows the first text, in green, at its own place.
  auto inkIn = [&b](int x0, int x1, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = x0; x < x1; ++x) n += (b->getPixelAt(x, y).getARGB() | 0xff000000u) == colour && b->getPixelAt(x, y).getAlpha() > 200;
    return n;
  };
  const int red = inkIn(0, 100, 0xffff0000u), green = inkIn(100, 200, 0xff00ff00u);
  EXPECT_GT(red, 40);
  EXPECT_EQ(green, red);

  // With refresh the second text replaces the image.
  ASSERT_EQ(render(c, "{" + text("2", kRed, "Wide wide text", "label") + ", " +
                          text("100", kGreen, "i", "label", "true, true") + "}", 200, 24), "");
  b = globalImage(c, "b");
  EXPECT_LT(inkIn(100, 200, 0xff00ff00u), red / 4);
  EXPECT_EQ(c->textImageCache.size(), 1u);

  // Line 0: multi-line and single-line share the entry; other keys, empty
  // or missing texts add none.
  ASSERT_EQ(render(c, "{" + text("2", kRed, "i", "label", "false, false") + ", " + text("2", kRed, "", "other") +
                          ", {410, 2, 2, 200, 0, 0, 0, 255, nil, 1, f, 0, 0, 1, 'third'}}", 200, 24), "");
  EXPECT_EQ(c->textImageCache.size(), 1u);
  ASSERT_EQ(render(c, "{" + text("2", kRed, "i", "fourth") + "}", 200, 24), "");
  EXPECT_EQ(c->textImageCache.size(), 2u);

  // A font's glyph offset moves its ink down, pixel for pixel.
  eval(c, "down = platformGUI.createFont(1, 0, 14, nil, 1); same = platformGUI.createFont(1, 0, 14, nil, 0)");
  ASSERT_EQ(render(c, "{{410, 2, 2, 200, 255, 0, 0, 255, 'H', 1, same}}", 40, 30), "");
  juce::Image plain = globalImage(c, "b")->createCopy();
  ASSERT_EQ(render(c, "{{410, 2, 2, 200, 255, 0, 0, 255, 'H', 1, down}}", 40, 30), "");
  b = globalImage(c, "b");
  int inked = 0;
  for (int y = 0; y + 1 < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      EXPECT_EQ(argb(b, x, y + 1), argb(&plain, x, y)) << x << "," << y;
      inked += argb(&plain, x, y) != 0;
    }
  EXPECT_GT(inked, 10);

  EXPECT_NE(render(c, "{{410, 2, 2, 200, 0, 0, 0, 255, 'x', 4, f}}").find("(expected justification integer 1, 2 or 3)"),
            std::string::npos);
  EXPECT_NE(render(c, "{{410, 2, 2, 200, 0, 0, 0, 255, 'x', 1, 7}}").find("LuaComponent.font expected, got number"),
            std::string::npos);
}

TEST_F(DrawingList, RenderingAtOtherScales) {
  // 0.5: the list sees 200 x 80 pixels.
  ASSERT_EQ(eval(c, "b = platformGUI.createBitmap(100, 40, 'rgba');"
                    "platformGUI.renderGCOnBitmap({{250, 100, 40, 100, 40, " + std::string(kRed) + "}}, b, 0.5)"), "");
  const juce::Image* b = globalImage(c, "b");
  EXPECT_EQ(argb(b, 75, 30), 0xffff0000u);
  EXPECT_EQ(argb(b, 25, 10), 0u);

  // 0.3: 334 x 134, reduced with lanczos4; 0.25 through 200 x 80.
  auto expected = [](float scale, const char* filter) {
    juce::Image temporary(juce::Image::ARGB, scale == 0.3f ? 334 : 400, scale == 0.3f ? 134 : 160, true,
                          juce::SoftwareImageType());
    {
      juce::Graphics g(temporary);
      g.setColour(juce::Colour(0xffff0000u));
      g.fillRect(juce::Rectangle<float>(10, 10, 101, 37));
    }
    juce::Image out(juce::Image::ARGB, 100, 40, true, juce::SoftwareImageType());
    juce::Graphics g(out);
    if (scale == 0.3f) {
      g.drawImageAt(resampleImage(temporary, 100, 40, filter, 1.0f), 0, 0);
    } else {
      juce::Image half(juce::Image::ARGB, 200, 80, true, juce::SoftwareImageType());
      {
        juce::Graphics h(half);
        h.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        h.drawImage(temporary, 0, 0, 200, 80, 0, 0, 400, 160);
      }
      g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
      g.drawImage(half, 0, 0, 100, 40, 0, 0, 200, 80);
    }
    return out;
  };
  for (float scale : {0.3f, 0.25f}) {
    ASSERT_EQ(eval(c, "b = platformGUI.createBitmap(100, 40, 'rgba'); platformGUI.renderGCOnBitmap({{250, 10, 10, 101, 37, " +
                          std::string(kRed) + "}}, b, " + std::to_string(scale) + ")"), "");
    const juce::Image want = expected(scale, "lanczos4");
    b = globalImage(c, "b");
    int differing = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x) differing += argb(b, x, y) != argb(&want, x, y);
    EXPECT_EQ(differing, 0) << scale;
    EXPECT_NE(argb(b, 20, 10), 0u) << scale;
  }
  // Another filter gives other pixels.
  ASSERT_EQ(eval(c, "b = platformGUI.createBitmap(100, 40, 'rgba'); platformGUI.renderGCOnBitmap({{250, 10, 10, 101, 37, " +
                        std::string(kRed) + "}}, b, 0.3, 'box')"), "");
  const juce::Image lanczos = expected(0.3f, "lanczos4");
  int differing = 0;
  for (int x = 0; x < 100; ++x) differing += argb(globalImage(c, "b"), x, 3) != argb(&lanczos, x, 3);
  EXPECT_GT(differing, 0);

  // An "rgb" result covers the bitmap: black where the list drew nothing.
  ASSERT_EQ(eval(c, "b = platformGUI.createBitmap(10, 10, 'rgb', string.rep('\\255', 300));"
                    "platformGUI.renderGCOnBitmap({}, b, 0.3)"), "");
  EXPECT_EQ(argb(globalImage(c, "b"), 5, 5), 0xff000000u);
}

TEST_F(DrawingList, RenderingRefusesWhatItCannotDraw) {
  eval(c, "p = platformGUI.createBitmap(2, 2, 'rgba'); platformGUI.savePNGFile(p, '/tmp/kvf_drawing_list.png');"
          "p = platformGUI.loadPNGFile('/tmp/kvf_drawing_list.png'); os.remove('/tmp/kvf_drawing_list.png')");
  struct Case {
    const char* call;
    const char* message;
  } cases[] = {
      {"platformGUI.renderGCOnBitmap({}, p)",
       "bad argument #2 to 'renderGCOnBitmap' (Expected editable bitmap object created with createBitmap.)"},
      {"platformGUI.renderGCOnBitmap({}, 5)", "(Expected editable bitmap object created with createBitmap.)"},
      {"platformGUI.renderGCOnBitmap({}, b, 0)", "bad argument #3 to 'renderGCOnBitmap'"},
      {"platformGUI.renderGCOnBitmap({}, b, -0.5)", "bad argument #3 to 'renderGCOnBitmap'"},
      {"platformGUI.renderGCOnBitmap({}, b, 0/0)", "bad argument #3 to 'renderGCOnBitmap'"},
      {"platformGUI.renderGCOnBitmap({}, b, 1/0)", "bad argument #3 to 'renderGCOnBitmap'"},
      {"platformGUI.renderGCOnBitmap({}, b, 0.0001)", "bad argument #3 to 'renderGCOnBitmap'"},
      {"platformGUI.renderGCOnBitmap({}, b, 0.3, 'box', 0)", "bad argument #5 to 'renderGCOnBitmap'"},
      {"platformGUI.renderGCOnBitmap({}, b, 0.3, 'box', 0/0)", "bad argument #5 to 'renderGCOnBitmap'"},
  };
  eval(c, "b = platformGUI.createBitmap(10, 10, 'rgba')");
  for (const Case& k : cases) {
    const std::string result = eval(c, k.call);
    EXPECT_NE(result.find(k.message), std::string::npos) << k.call << ": " << result;
  }
}

TEST_F(DrawingList, APaintListErrorIsReportedAndTheNextPaintDraws) {
  auto painter = makeComponent(
      "bad = true; callbacks = {}; function callbacks.onPaint()"
      "  if bad then bad = false; return {{250, 0, 0, 5, 5, 255, 0, 0, 255}, {410, 0, 0, 10, 0, 0, 0, 255, 'x', 9}} end"
      "  return {{250, 0, 0, 10, 10, 0, 255, 0, 255}} end");
  juce::Image image(juce::Image::ARGB, 300, 200, true);
  testing::internal::CaptureStdout();
  {
    juce::Graphics g(image);
    painter->paint(g);
    EXPECT_EQ(g.getClipBounds(), juce::Rectangle<int>(0, 0, 300, 200));
  }
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("(expected justification integer 1, 2 or 3)\n"), std::string::npos) << said;
  EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), 0xffff0000u);  // drawn before the error
  {
    juce::Graphics g(image);
    painter->paint(g);
  }
  EXPECT_EQ(image.getPixelAt(7, 7).getARGB(), 0xff00ff00u);
}

}  // namespace
