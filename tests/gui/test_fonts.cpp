// Fonts: the FreeType registry of folder|family typefaces (against
// freetype-py and fontTools), the look-and-feel's colours, and the script's
// createFont and measureText.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include <lua.hpp>

#include "gui/freetype_fonts.h"
#include "gui/freetype_look_and_feel.h"
#include "gui/gui_api.h"
#include "gui/lua_component.h"
#include "gui/lua_font.h"
#include "tests/gui/gui_test_support.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/support/command_output.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

using gui_test::eval;
using gui_test::makeComponent;

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/";

// "build DIR": the fixture folders. DIR/fonts holds DejaVu Sans regular and
// (one folder down) bold, a Type 1 face, a bitmap-only PCF face and a
// two-face collection named .ttf; DIR/boldonly holds the bold file alone.
// "glyph FILE CHAR": FreeType's own unscaled decomposition of the glyph,
// points as (x / u, -y / u), and its advance; "kern FILE AB": the unscaled
// kerning of the pair / u; "ascent FILE": ascender / u.
const char kFontOracle[] = R"PY(
import gzip, os, shutil, sys
D = '/usr/share/fonts/truetype/dejavu/'
if sys.argv[1] == 'build':
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.ttCollection import TTCollection
    top = sys.argv[2]
    os.makedirs(top + '/fonts/sub'); os.makedirs(top + '/boldonly')
    shutil.copy(D + 'DejaVuSans.ttf', top + '/fonts/DejaVuSans.ttf')
    shutil.copy(D + 'DejaVuSans-Bold.ttf', top + '/fonts/sub/DejaVuSans-Bold.ttf')
    shutil.copy(D + 'DejaVuSans-Bold.ttf', top + '/boldonly/DejaVuSans-Bold.ttf')
    shutil.copy('/usr/share/texmf/fonts/type1/public/lm/lmdunh10.pfb', top + '/fonts/lmdunh10.PFB')
    with gzip.open('/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz') as f:
        open(top + '/fonts/6x13.pcf', 'wb').write(f.read())
    c = TTCollection()
    c.fonts = [TTFont(D + 'DejaVuSansMono.ttf'), TTFont(D + 'DejaVuSerif.ttf')]
    c.save(top + '/fonts/pair.ttf')
    # A face that gives no height: ascent and descent all 0.
    os.makedirs(top + '/flat')
    t = TTFont(D + 'DejaVuSans.ttf')
    t['hhea'].ascent = t['hhea'].descent = 0
    o = t['OS/2']
    o.sTypoAscender = o.sTypoDescender = o.usWinAscent = o.usWinDescent = 0
    t.save(top + '/flat/flat.ttf')
    sys.exit(0)
import freetype
face = freetype.Face(sys.argv[2])
u = face.ascender - face.descender
if sys.argv[1] == 'ascent':
    print('%.6f' % (face.ascender / u))
elif sys.argv[1] == 'kern':
    a, b = sys.argv[3][0], sys.argv[3][1]
    print('%.6f' % (face.get_kerning(a, b, freetype.FT_KERNING_UNSCALED).x / u))
else:
    face.load_char(sys.argv[3], freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_BITMAP)
    out = []
    def p(v): return '%.5f %.5f' % (v.x / u, -v.y / u)
    def move(a, ctx): out.append('M ' + p(a))
    def line(a, ctx): out.append('L ' + p(a))
    def conic(a, b, ctx): out.append('Q ' + p(a) + ' ' + p(b))
    def cubic(a, b, c, ctx): out.append('C ' + p(a) + ' ' + p(b) + ' ' + p(c))
    face.glyph.outline.decompose(None, move, line, conic, cubic)
    print('%.6f' % (face.glyph.metrics.horiAdvance / u))
    print('\n'.join(out))
)PY";

std::string oracle(const std::string& arguments) {
  const kvf_test::CommandResult r = kvf_test::run_python(kFontOracle, arguments);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// A path as FreeType decomposes outlines: M, L, Q and C elements; the line
// back to a contour's start is written out, closing is not, and lines that
// go nowhere are left out.
std::string decomposition(const juce::Path& path) {
  std::string text;
  char line[160];
  float sx = 0, sy = 0, cx = 0, cy = 0;
  auto point = [](float x, float y) {
    char p[40];
    std::snprintf(p, sizeof p, "%.5f %.5f", x, y);
    return std::string(p);
  };
  auto lineTo = [&](float x, float y) {
    if (x == cx && y == cy) return;
    text += "L " + point(x, y) + "\n";
    cx = x, cy = y;
  };
  for (juce::Path::Iterator i(path); i.next();) {
    switch (i.elementType) {
      case juce::Path::Iterator::startNewSubPath:
        text += "M " + point(i.x1, i.y1) + "\n";
        sx = cx = i.x1, sy = cy = i.y1;
        break;
      case juce::Path::Iterator::lineTo: lineTo(i.x1, i.y1); break;
      case juce::Path::Iterator::quadraticTo:
        std::snprintf(line, sizeof line, "Q %s %s\n", point(i.x1, i.y1).c_str(), point(i.x2, i.y2).c_str());
        text += line;
        cx = i.x2, cy = i.y2;
        break;
      case juce::Path::Iterator::cubicTo:
        std::snprintf(line, sizeof line, "C %s %s %s\n", point(i.x1, i.y1).c_str(), point(i.x2, i.y2).c_str(),
                      point(i.x3, i.y3).c_str());
        text += line;
        cx = i.x3, cy = i.y3;
        break;
      case juce::Path::Iterator::closePath: lineTo(sx, sy); break;
    }
  }
  return text;
}

// Whether two decompositions have the same elements with points within
// 3e-4 (FreeType's own midpoints of conic controls are whole font units).
bool samePaths(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string s, t;
  while (x >> s) {
    if (!(y >> t)) return false;
    if (std::isalpha(static_cast<unsigned char>(s[0]))) {
      if (s != t) return false;
    } else if (std::fabs(std::stod(s) - std::stod(t)) > 3e-4) {
      return false;
    }
  }
  return !(y >> t);
}

// The same for FreeType's text: lines that go nowhere are left out.
std::string dropEmptyLines(const std::string& text) {
  std::istringstream in(text);
  std::string out, line, at;
  while (std::getline(in, line)) {
    const std::string end = line.size() > 2 ? line.substr(line.rfind(' ', line.rfind(' ') - 1) + 1) : "";
    if (line[0] == 'L' && end == at) continue;
    out += line + "\n";
    at = end;
  }
  return out;
}

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    oracle("build " + dir);
  }

  static juce::Typeface::Ptr typeface(const std::string& name, int style = 0) {
    return freetype_find_typeface(juce::Font(juce::String::fromUTF8(name.c_str()), 20.0f, style));
  }
  static FreetypeTypeface* freetype(const juce::Typeface::Ptr& t) { return dynamic_cast<FreetypeTypeface*>(t.get()); }

  kvf_test::TempFolder folder;
  const std::string dir = folder.path();
  const std::string fonts = dir + "/fonts";
  gui_test::ToolkitKeeper toolkit;
};

TEST_F(Fonts, TheRegistryScansOnceAndPicksStyles) {
  const juce::Typeface::Ptr regular = typeface(fonts + "|DejaVu Sans");
  ASSERT_NE(freetype(regular), nullptr);
  EXPECT_EQ(regular->getName(), "DejaVu Sans");
  EXPECT_NEAR(regular->getAscent(), std::stod(oracle("ascent " + std::string(kDejaVu) + "DejaVuSans.ttf")), 1e-6);

  t_font_folder* folder = freetype(regular)->fontFolder;
  ASSERT_NE(folder, nullptr);
  // DejaVu Sans (regular and bold), and the collection's two faces; the
  // Type 1 face is scalable, the PCF face is not.
  std::string names;
  for (const auto& f : folder->families.families) names += f->familyName + ";";
  EXPECT_NE(names.find("DejaVu Sans;"), std::string::npos) << names;
  EXPECT_NE(names.find("DejaVu Sans Mono;"), std::string::npos) << names;
  EXPECT_NE(names.find("DejaVu Serif;"), std::string::npos) << names;
  EXPECT_EQ(names.find("Fixed"), std::string::npos) << names;
  EXPECT_EQ(folder->families.families.size(), 4u) << names;
  for (const auto& f : folder->families.families) {
    if (f->familyName == "DejaVu Sans") {
      EXPECT_EQ(f->slots[0].filePath, fonts + "/DejaVuSans.ttf");
      EXPECT_EQ(f->slots[1].filePath, fonts + "/sub/DejaVuSans-Bold.ttf");
      EXPECT_TRUE(f->slots[2].filePath.empty());
    }
    if (f->familyName == "DejaVu Sans Mono") {
      EXPECT_EQ(f->slots[0].faceIndex, 0);
    }
    if (f->familyName == "DejaVu Serif") {
      EXPECT_EQ(f->slots[0].filePath, fonts + "/pair.ttf");
      EXPECT_EQ(f->slots[0].faceIndex, 1);
    }
  }

  // Style fallbacks: italic takes regular beside a bold file, bold where
  // the bold file is the only one.
  struct Case {
    std::string folder;
    bool bold, italic;
    const char* style;  // of the face opened
  } cases[] = {
      {fonts, true, false, "Bold"},
      {fonts, false, true, "Book"},
      {fonts, true, true, "Bold"},
      {dir + "/boldonly", false, true, "Bold"},
  };
  for (const Case& c : cases) {
    const juce::Typeface::Ptr t = typeface(c.folder + "|DejaVu Sans");
    FT_Face face = freetype_select_face(freetype(t)->fontFolder, "DejaVu Sans", c.bold, c.italic);
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(face->style_name, c.style) << c.folder << " " << c.bold << c.italic;
  }
  // One entry per folder text, never scanned again.
  EXPECT_EQ(freetype(typeface(fonts + "|DejaVu Serif"))->fontFolder, folder);
}

TEST_F(Fonts, NamesWithoutAFamilyOrFolderGiveNoGlyphs) {
  for (const std::string& name : {std::string("|DejaVu Sans"), fonts + "|", fonts + "|No Such Family"}) {
    const juce::Typeface::Ptr t = typeface(name);
    ASSERT_NE(freetype(t), nullptr) << name;
    EXPECT_EQ(t->getStringWidth("Hello"), 0.0f) << name;
    EXPECT_FALSE(freetype(t)->loadGlyphIfPossible('H')) << name;
    juce::Path path;
    t->getOutlineForGlyph('H', path);
    EXPECT_TRUE(path.isEmpty()) << name;
  }
  // A name without "|" is the toolkit's.
  FreetypeLookAndFeel look;
  EXPECT_EQ(freetype(look.getTypefaceForFont(juce::Font("DejaVu Sans", 12.0f, 0))), nullptr);
  EXPECT_NE(freetype(look.getTypefaceForFont(juce::Font((fonts + "|DejaVu Sans").c_str(), 12.0f, 0))), nullptr);
}

TEST_F(Fonts, AFaceWithoutHeightUsesItsUnitsPerEm) {
  const juce::Typeface::Ptr flat = typeface(dir + "/flat|DejaVu Sans");
  ASSERT_NE(freetype(flat), nullptr);
  EXPECT_TRUE(std::isfinite(flat->getAscent()));
  juce::Path path;
  ASSERT_TRUE(flat->getOutlineForGlyph('H', path));
  const juce::Rectangle<float> box = path.getBounds();
  EXPECT_TRUE(std::isfinite(box.getHeight()));
  // DejaVu's capital height, 1493 of 2048 units per em.
  EXPECT_NEAR(box.getHeight(), 1493.0 / 2048.0, 0.01);
}

TEST_F(Fonts, GlyphsAdvancesAndKerningAgainstFreeType) {
  const juce::Typeface::Ptr regular = typeface(fonts + "|DejaVu Sans");
  const juce::Typeface::Ptr bold = typeface(fonts + "|DejaVu Sans", juce::Font::bold);
  // Alternating faces of one folder reopen its face each time.
  for (int round = 0; round < 2; ++round) {
    for (const char* ch : {"A", "o", "S"}) {
      for (bool isBold : {false, true}) {
        const std::string file = std::string(kDejaVu) + (isBold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
        const std::string expected = oracle("glyph " + file + " " + ch);
        const size_t firstLine = expected.find('\n');
        const juce::Typeface::Ptr& t = isBold ? bold : regular;
        juce::Path path;
        ASSERT_TRUE(t->getOutlineForGlyph(ch[0], path));
        const std::string ours = decomposition(path), theirs = dropEmptyLines(expected.substr(firstLine + 1));
        EXPECT_TRUE(samePaths(ours, theirs)) << ch << " bold " << isBold << "\n" << ours << "\n" << theirs;
        EXPECT_NEAR(t->getStringWidth(ch), std::stod(expected.substr(0, firstLine)), 1e-6);
      }
    }
  }
  // DejaVu Sans has a legacy kerning table.
  for (const char* pair : {"AV", "To", "LT"}) {
    const double kern = std::stod(oracle(std::string("kern ") + kDejaVu + "DejaVuSans.ttf " + pair));
    const float apart = regular->getStringWidth(juce::String(pair, 1)) +
                        regular->getStringWidth(juce::String(pair + 1, 1));
    EXPECT_NEAR(regular->getStringWidth(pair) - apart, kern, 1e-6) << pair;
    EXPECT_NE(kern, 0.0) << pair;
  }
}

TEST(LookAndFeelColours, TheTableWithItsDerivedColours) {
  FreetypeLookAndFeel look;
  struct Case {
    int id;
    uint32_t argb;
  } cases[] = {
      {0x1000100, 0xffdcdcdc}, {0x1000101, 0xffbebebe}, {0x1000d00, 0xff808080},
      {0x1000400, 0xdddcdcdc}, {0x1000300, 0x00000000}, {0x1001300, 0xffffffff},
      {0x1001310, 0x7f000000}, {0x1001700, 0xff808080}, {0x1000700, 0xf8ffffff},
      {0x1000900, 0xbfa4c2ce}, {0x1000800, 0xff000000}, {0x1000206, 0xffdcdcdc},
  };
  for (const Case& c : cases) EXPECT_EQ(look.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;
  EXPECT_EQ(look.findColour(0x1002810), look.findColour(0x1000c00));
  EXPECT_EQ(look.findColour(0x1001900), juce::Colour(0xffffffffu).withAlpha(0.6f));
  EXPECT_EQ(look.findColour(0x1001a00), juce::Colour(0xff008000u).withAlpha(0.7f));
}

// ---------------------------------------------------------------- script

LuaFont* globalFont(LuaComponent* c, const char* name) {
  const juce::ScopedLock hold(c->lock);
  lua_State* L = c->luaState;
  lua_getglobal(L, name);
  void* p = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return p ? *static_cast<LuaFont**>(p) : nullptr;
}

TEST_F(Fonts, CreateFont) {
  auto component = makeComponent();
  LuaComponent* c = component.get();
  const std::string sans = fonts + "|DejaVu Sans";
  struct Case {
    std::string call;
    const char* name;
    float height;
    float offset;
    bool bold, italic;
  } cases[] = {
      {"platformGUI.createFont()", "<Sans-Serif>", 14.0f, -0.5f, false, false},
      {"platformGUI.createFont('" + sans + "')", nullptr, 15.0f, 0.0f, false, false},
      {"platformGUI.createFont(2, 3, 11, nil, 0.25)", "<Serif>", 11.0f, 0.25f, true, true},
      {"platformGUI.createFont(3.4, 1)", "<Monospaced>", 15.0f, 0.0f, true, false},
      {"platformGUI.createFont(1, 0, 20, '   ')", "<Sans-Serif>", 20.0f * 15.0f / 7.0f, 0.0f, false, false},
      // The toolkit holds heights within 0.1 to 10,000.
      {"platformGUI.createFont(1, 0, 1/0)", "<Sans-Serif>", 10000.0f, 0.0f, false, false},
      {"platformGUI.createFont(1, 0, -1/0)", "<Sans-Serif>", 0.1f, 0.0f, false, false},
  };
  for (const Case& k : cases) {
    eval(c, "f = " + k.call);
    const LuaFont* f = globalFont(c, "f");
    ASSERT_NE(f, nullptr) << k.call;
    EXPECT_EQ(f->font.getTypefaceName(), k.name ? juce::String(k.name) : juce::String(sans)) << k.call;
    EXPECT_FLOAT_EQ(f->font.getHeight(), k.height) << k.call;
    EXPECT_EQ(f->glyphOffset, k.offset) << k.call;
    EXPECT_EQ(f->font.isBold(), k.bold) << k.call;
    EXPECT_EQ(f->font.isItalic(), k.italic) << k.call;
  }
  // A reference text's ink comes out as tall as asked.
  eval(c, "f = platformGUI.createFont('" + sans + "', 0, 30, 'H')");
  {
    const juce::Font& font = globalFont(c, "f")->font;
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText(font, "H", 0, font.getAscent(), 1e6f, juce::Justification::topLeft);
    juce::Path path;
    glyphs.createPath(path);
    EXPECT_NEAR(path.getBounds().getHeight(), 30.0f, 0.05f);
  }

  struct Error {
    const char* call;
    const char* message;
  } errors[] = {
      {"platformGUI.createFont(4)", "bad argument #1 to 'createFont' (expected integer between 1 and 3, or string)"},
      {"platformGUI.createFont('x', 8)", "bad argument #2 to 'createFont' (expected a combination of style flags 0, 1, 2 and 4)"},
      {"platformGUI.createFont('x', -1)", "(expected a combination of style flags 0, 1, 2 and 4)"},
      {"platformGUI.createFont({})", "bad argument #1 to 'createFont' (string expected, got table)"},
      {"platformGUI.createFont(1, 0, 0/0)", "bad argument #3 to 'createFont' (expected a height that is a number)"},
      {"platformGUI.createFont(1, 0, 0/0, 'H')", "bad argument #3 to 'createFont' (expected a height that is a number)"},
      {"platformGUI.createFont(1, 0, 12, nil, 0/0)", "bad argument #5 to 'createFont' (expected a finite glyph offset)"},
      {"platformGUI.createFont(1, 0, 12, nil, -1/0)", "bad argument #5 to 'createFont' (expected a finite glyph offset)"},
  };
  for (const Error& e : errors) {
    const std::string result = eval(c, e.call);
    EXPECT_NE(result.find(e.message), std::string::npos) << e.call << ": " << result;
  }
}

TEST_F(Fonts, MeasureText) {
  auto component = makeComponent();
  LuaComponent* c = component.get();
  eval(c, "f = platformGUI.createFont('" + fonts + "|DejaVu Sans', 0, 20)");
  EXPECT_EQ(eval(c, "local w, h = platformGUI.measureText('', 100, 1, f); return w .. ',' .. h"), "0,0");
  EXPECT_EQ(eval(c, "local w, h = platformGUI.measureText('Hello', 1000, 1, f); return h"), "20");
  EXPECT_EQ(eval(c, "local w, h = platformGUI.measureText('Hello', 1000, 1, f, false, 31); return h"), "31");
  EXPECT_EQ(eval(c, "local w, h = platformGUI.measureText('Hello\\nthere', 1000, 2, f, false, 31); return h"), "62");
  // The width is the ink's advance, rounded up.
  const juce::Font& font = globalFont(c, "f")->font;
  EXPECT_EQ(eval(c, "local w = platformGUI.measureText('Hello', 1000, 3, f); return w"),
            std::to_string(static_cast<int>(std::ceil(font.getStringWidthFloat("Hello")))));
  // Outline mode: the ink's bounds; the pitch moves it down by half the
  // extra space.
  const std::string plain = eval(c, "local x, y, w, h = platformGUI.measureText('H', 1000, 1, f, true); return y");
  const std::string pitched = eval(c, "local x, y, w, h = platformGUI.measureText('H', 1000, 1, f, true, 30); return y");
  EXPECT_NEAR(std::stod(pitched) - std::stod(plain), 5.0, 1e-4);

  for (const char* j : {"0", "4"})
    EXPECT_NE(eval(c, std::string("platformGUI.measureText('x', 10, ") + j + ", f)")
                  .find("bad argument #3 to 'measureText' (expected justification integer 1, 2 or 3)"),
              std::string::npos);
  // Widths and pitches must be finite; lines so far apart that they leave
  // the floats give the largest integer, not an undefined one.
  EXPECT_NE(eval(c, "platformGUI.measureText('x', 0/0, 1, f)")
                .find("bad argument #2 to 'measureText' (expected a finite line width)"),
            std::string::npos);
  EXPECT_NE(eval(c, "platformGUI.measureText('x', 1e39, 1, f)")
                .find("bad argument #2 to 'measureText' (expected a finite line width)"),
            std::string::npos);
  EXPECT_NE(eval(c, "platformGUI.measureText('x', 10, 1, f, false, 1/0)")
                .find("bad argument #6 to 'measureText' (expected a finite line pitch)"),
            std::string::npos);
  EXPECT_EQ(eval(c, "local w, h = platformGUI.measureText('a\\nb\\nc', 100, 1, f, false, 3e38); "
                    "return tostring(h == 2^63)"),
            "true");
  EXPECT_NE(eval(c, "local g = platformGUI.createFont(); getmetatable(g).__gc(g); platformGUI.measureText('x', 10, 1, g)")
                .find("bad argument #4 to 'measureText' (bad font)"),
            std::string::npos);
}

}  // namespace
