// Typefaces served by FreeType from the font files of a folder: a typeface
// name "folder|family" names a family found in that folder. A process-wide
// registry keeps, per folder, the families found by one scan and the one
// face that is open; FreetypeTypeface loads glyph outlines and kerning from
// it on demand, unscaled, so one typeface serves every height.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/juce_toolkit.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

// One family of a folder: for each style (0 plain, 1 bold, 2 italic, 3 bold
// italic) the file and face index that first filled it; an empty path marks
// a slot no file filled.
struct t_font_family {
  std::string familyName;
  struct Slot {
    std::string filePath;
    int32_t faceIndex = 0;
  } slots[4];
};

class FontFamilyList {
 public:
  std::vector<std::unique_ptr<t_font_family>> families;  // in the order found
  void clear() { families.clear(); }
};

// The registry entry of one folder.
struct t_font_folder {
  FT_Library library = nullptr;  // none when FreeType could not start
  FT_Face currentFace = nullptr;
  // The request the current face was opened for (also one that found none).
  std::string currentFamily;
  bool currentBold = false;
  bool currentItalic = false;
  FontFamilyList families;
};

class FreetypeTypeface : public juce::CustomTypeface {
 public:
  FreetypeTypeface() = default;
  bool loadGlyphIfPossible(juce::juce_wchar character) override;
  // A typeface whose family was not found lays text out as nothing and
  // measures 0, rather than borrowing the toolkit's fallback typeface.
  float getStringWidth(const juce::String& text) override;
  void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
  bool getOutlineForGlyph(int glyph, juce::Path& path) override;

  t_font_folder* fontFolder = nullptr;  // not owned
  bool hasFace = false;  // a face was found when the typeface was made
};

// A new typeface for a font whose name holds "|" (the registry entry of its
// folder is made, and the folder scanned, the first time).
juce::Typeface::Ptr freetype_find_typeface(const juce::Font& font);

// Registers every scalable face of the ttf, pfb and pcf files below the
// directory.
void freetype_scan_folder(t_font_folder* folder, const juce::File& directory);

// The folder's open face for the request (the current one when the request
// is the same), or null.
FT_Face freetype_select_face(t_font_folder* folder, const std::string& family, bool bold, bool italic);
