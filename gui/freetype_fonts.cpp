/*
 * Serves fonts named "folder|family" as JUCE typefaces whose glyphs come from FreeType.
 * freetype_find_typeface splits the name, scans the folder on its first use and keeps the result
 * in a registry; the typeface then holds a plain pointer to that entry. When a glyph is needed,
 * loadGlyphIfPossible selects the face again and converts its outline to a path. A folder keeps
 * one face open at a time, so selecting another family or style closes the previous one.
 */
#include "gui/freetype_fonts.h"

#include <map>
#include <mutex>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// The registry of folders, made at library load; its teardown at unload
// closes every face and FreeType library.
class FontFolderRegistry {
 public:
  std::mutex lock;  // fontFolderLock
  std::map<std::string, std::unique_ptr<t_font_folder>> folders;
  ~FontFolderRegistry() {
    const std::lock_guard<std::mutex> hold(lock);
    for (auto& entry : folders) {
      t_font_folder* folder = entry.second.get();
      // The face goes first, because FT_Done_FreeType also destroys the faces of its library and
      // closing one afterwards would touch freed memory.
      if (folder->currentFace) FT_Done_Face(folder->currentFace);
      folder->currentFace = nullptr;
      if (folder->library) FT_Done_FreeType(folder->library);
      folder->families.clear();
    }
    folders.clear();
  }
};

FontFolderRegistry fontFolderRegistry;

// Font units per typeface height: ascender - descender, or the units per em
// for a face that gives no usable span.
double unitsOf(FT_Face face) {
  // The descender is normally negative, so the subtraction adds: 800 and -200 give 1000. The
  // result is always above zero, so callers can divide by it.
  const double u = static_cast<double>(face->ascender) - static_cast<double>(face->descender);
  if (u > 0.0) return u;
  return face->units_per_EM > 0 ? static_cast<double>(face->units_per_EM) : 1.0;
}

}  // namespace

void freetype_scan_folder(t_font_folder* folder, const juce::File& directory) {
  if (!folder->library) return;
  for (const juce::DirectoryEntry& entry :
       juce::RangedDirectoryIterator(directory, true, "*", juce::File::findFiles)) {
    const juce::File file = entry.getFile();
    if (!file.hasFileExtension("ttf;pfb;pcf")) continue;
    const std::string path = file.getFullPathName().toStdString();
    FT_Face face = nullptr;
    // Face 0 is opened only to learn how many faces the file holds, since a collection may have
    // several; each is then opened by its own index.
    if (FT_New_Face(folder->library, path.c_str(), 0, &face) != 0) continue;
    const FT_Long count = face->num_faces;
    FT_Done_Face(face);
    for (FT_Long j = 0; j < count; ++j) {
      if (FT_New_Face(folder->library, path.c_str(), j, &face) != 0) continue;
      if ((face->face_flags & FT_FACE_FLAG_SCALABLE) && face->family_name) {
        const std::string familyName = face->family_name;
        t_font_family* family = nullptr;
        for (auto& f : folder->families.families)
          if (f->familyName == familyName) {
            family = f.get();
            break;
          }
        // A family is created only when one of its slots is about to be filled, so each family has
        // at least one file. freetype_select_face relies on this when it looks for a substitute
        // style.
        if (!family) {
          folder->families.families.emplace_back(new t_font_family);
          family = folder->families.families.back().get();
          family->familyName = familyName;
        }
        // Slots are numbered by style bits: 0 plain, 1 bold, 2 italic, 3 both.
        const int slot = ((face->style_flags & FT_STYLE_FLAG_BOLD) ? 1 : 0) +
                         ((face->style_flags & FT_STYLE_FLAG_ITALIC) ? 2 : 0);
        // The first face found for a style keeps the slot; later duplicates are ignored.
        if (family->slots[slot].filePath.empty()) {
          family->slots[slot].filePath = path;
          family->slots[slot].faceIndex = static_cast<int32_t>(j);
        }
      }
      FT_Done_Face(face);
    }
  }
}

// Returns the folder's open face for the family and style, or null. The folder keeps ownership:
// callers must not close the face or use it after a call that selects a different one.
FT_Face freetype_select_face(t_font_folder* folder, const std::string& family, bool bold, bool italic) {
  if (family == folder->currentFamily && bold == folder->currentBold && italic == folder->currentItalic)
    return folder->currentFace;
  if (folder->currentFace) FT_Done_Face(folder->currentFace);
  folder->currentFace = nullptr;
  // The request is recorded before the search, so a failed one is remembered as well and repeating
  // it returns null without another try.
  folder->currentFamily = family;
  folder->currentBold = bold;
  folder->currentItalic = italic;
  const t_font_family* found = nullptr;
  for (const auto& f : folder->families.families)
    if (f->familyName == family) {
      found = f.get();
      break;
    }
  if (!found || !folder->library) return nullptr;
  const int s = (bold ? 1 : 0) + (italic ? 2 : 0);
  const t_font_family::Slot* slot = &found->slots[s];
  // Falls back to another style by flipping bits: bold first, then italic, then both. Bold italic
  // (3) tries 2, 1 and 0; bold (1) tries 0, 3 and 2.
  for (int flip = 1; flip <= 3 && slot->filePath.empty(); ++flip) slot = &found->slots[s ^ flip];
  FT_Face face = nullptr;
  if (FT_New_Face(folder->library, slot->filePath.c_str(), slot->faceIndex, &face) != 0) return nullptr;
  // Characters are looked up by Unicode code; a face without such a map uses its first one.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
    FT_Set_Charmap(face, face->charmaps[0]);
  folder->currentFace = face;
  return face;
}

juce::Typeface::Ptr freetype_find_typeface(const juce::Font& font) {
  FreetypeTypeface* typeface = new FreetypeTypeface();
  juce::Typeface::Ptr result(typeface);
  const std::lock_guard<std::mutex> hold(fontFolderRegistry.lock);
  const std::string name = font.getTypefaceName().toStdString();
  const size_t bar = name.find('|');
  // Without a bar the whole name is taken as the folder and the family stays empty.
  const std::string folderText = name.substr(0, bar);
  const std::string family = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  auto& slot = fontFolderRegistry.folders[folderText];
  // The scan runs once per folder text, so fonts put into the folder later are not seen until the
  // library is loaded anew. A folder that is missing or has no fonts still gets an entry.
  if (!slot) {
    std::unique_ptr<t_font_folder> folder(new t_font_folder);
    if (FT_Init_FreeType(&folder->library) != 0) folder->library = nullptr;
    if (!folderText.empty()) {
      const juce::File directory(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(folderText.c_str())));
      if (directory.isDirectory()) freetype_scan_folder(folder.get(), directory);
    }
    slot = std::move(folder);
  }
  typeface->fontFolder = slot.get();
  const bool bold = font.isBold(), italic = font.isItalic();
  if (FT_Face face = freetype_select_face(slot.get(), family, bold, italic)) {
    const double u = unitsOf(face);
    // The ascent is a fraction of the typeface height: 800 of 1000 units gives 0.8.
    typeface->setCharacteristics(juce::String::fromUTF8(family.c_str()), static_cast<float>(face->ascender / u),
                                 bold, italic, ' ');
    typeface->hasFace = true;
  }
  // The result is never null; without a face it is a typeface that measures and draws nothing.
  return result;
}

float FreetypeTypeface::getStringWidth(const juce::String& text) {
  return hasFace ? juce::CustomTypeface::getStringWidth(text) : 0.0f;
}

void FreetypeTypeface::getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs,
                                         juce::Array<float>& xOffsets) {
  if (hasFace)
    juce::CustomTypeface::getGlyphPositions(text, glyphs, xOffsets);
  else
    xOffsets.add(0.0f);
}

bool FreetypeTypeface::getOutlineForGlyph(int glyph, juce::Path& path) {
  return hasFace && juce::CustomTypeface::getOutlineForGlyph(glyph, path);
}

bool FreetypeTypeface::loadGlyphIfPossible(juce::juce_wchar character) {
  if (!fontFolder) return false;
  const juce::String style = getStyle();
  const bool bold = style.containsIgnoreCase("bold"), italic = style.containsIgnoreCase("italic");
  // Another typeface of the same folder may have changed the open face since, so it is selected
  // anew.
  FT_Face face = freetype_select_face(fontFolder, getName().toStdString(), bold, italic);
  if (!face) return false;
  // A character the face lacks gives index 0, which is not rejected, so the font's missing-glyph
  // shape is used.
  const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(character));
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return false;
  const double u = unitsOf(face);
  const FT_Outline& outline = face->glyph->outline;
  auto point = [&outline, u](int i) {
    // FT_LOAD_NO_SCALE leaves coordinates in font units, so dividing by u makes the typeface
    // height 1. The sign of y flips because FreeType counts upwards and JUCE downwards.
    return juce::Point<float>(static_cast<float>(outline.points[i].x / u), static_cast<float>(-outline.points[i].y / u));
  };
  auto tag = [&outline](int i) { return outline.tags[i] & 3; };
  enum { kConic = 0, kOn = 1, kCubic = 2 };
  juce::Path path;
  int b = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    const int e = outline.contours[c];
    if (e < b || e >= outline.n_points) return false;
    // A contour may begin with a control point, which the curve doesn't pass through. It then
    // starts at the last point if that is on the curve, or else halfway between the two: (0, 0)
    // and (10, 0) give (5, 0).
    if (tag(b) == kConic)
      path.startNewSubPath(tag(e) == kOn ? point(e) : (point(b) + point(e)) / 2.0f);
    else
      path.startNewSubPath(point(b));
    for (int p = b; p <= e; ++p) {
      const int t = tag(p);
      if (t == kOn) {
        if (p != b) path.lineTo(point(p));
      } else if (t == kConic) {
        const int q = p == e ? b : p + 1;
        juce::Point<float> end;
        // Two conic control points in a row imply a curve point midway between them. The next one
        // is left for the following pass, as it is still needed as a control point.
        if (tag(q) == kConic) {
          end = (point(p) + point(q)) / 2.0f;
          path.quadraticTo(point(p), end);
        } else {
          path.quadraticTo(point(p), point(q));
          ++p;  // q is consumed
        }
      } else {
        if (p >= e || tag(p + 1) != kCubic) return false;
        // If the second control point is the contour's last, the curve ends at its first point.
        const int r = p + 1 == e ? b : p + 2;
        if (tag(r) != kOn) return false;
        path.cubicTo(point(p), point(p + 1), point(r));
        p += 2;  // the second control point and the end are consumed
      }
    }
    path.closeSubPath();
    b = e + 1;
  }
  // The glyph has to be added before the kerning, since JUCE stores each pair with the glyph of
  // its first character.
  addGlyph(character, path, static_cast<float>(face->glyph->metrics.horiAdvance / u));
  if (FT_HAS_KERNING(face)) {
    FT_UInt other = 0;
    FT_ULong code = FT_Get_First_Char(face, &other);
    // Goes through every character the face maps, and FreeType reports the end with glyph index 0.
    // Only pairs with a non-zero horizontal shift are stored.
    while (other != 0) {
      FT_Vector delta;
      if (FT_Get_Kerning(face, glyph, other, FT_KERNING_UNSCALED, &delta) == 0 && delta.x != 0)
        addKerningPair(character, static_cast<juce::juce_wchar>(code), static_cast<float>(delta.x / u));
      code = FT_Get_Next_Char(face, code, &other);
    }
  }
  return true;
}
