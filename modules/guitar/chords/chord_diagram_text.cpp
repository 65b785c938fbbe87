/*
 * Turns a chord's codes into two texts that share one file name: an SVG keyboard with a dot per
 * chord tone, and a LaTeX table cell that includes it. A Names object gathers the display name,
 * the file name and the dot flags together while the triad, seventh, suspension, alterations and
 * omissions are applied in that order. The order matters twice: it is the order in which the name
 * reads, and later steps clear dots that earlier ones set. Each flag index is a semitone above the
 * low C and selects the element of the same index in kDotElement.
 */
#include "modules/guitar/chords/chord_diagram_text.h"

#include <cstdio>

namespace {

// Semitone 21 is the upper A, the 13th of C, and the highest tone marked here; the upper Bb and B
// keys therefore have no dot element.
enum { DOTS = 22 }; // semitones 0..21 above the low C

// The keyboard: 14 white keys 27 wide from x = 1 and the 10 black keys
// between them, each octave 189 wide.
std::string svg_header() {
  std::string h =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- Generator: Zelphar 2 chord chart writer, one keyboard picture per chord -->\n"
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
      "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
      "\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n"
      "]>\n"
      "<svg version=\"1.1\" id=\"chord_keyboard\" xmlns=\"http://www.w3.org/2000/svg\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" x=\"0px\" "
      "y=\"0px\" width=\"380px\" height=\"159.5px\" viewBox=\"0 0 380 159.5\" xml:space=\"preserve\">\n"
      "<title>Chord tones on two octaves of a keyboard</title>\n"
      "<desc>Fourteen white and ten black keys from C. A black dot marks a white key that belongs to the "
      "chord, a white dot a black key; the leftmost C is the root.</desc>\n"
      "<g id=\"keyboard\">\n"
      "\t<g id=\"white_keys\">\n";
  static const char* const kWhite[7] = {"C", "D", "E", "F", "G", "A", "B"};
  static const char* const kBlack[5] = {"Db", "Eb", "Gb", "Ab", "Bb"};
  static const double kBlackX[5] = {16, 49, 95.5, 127, 158.5};
  char line[200];
  // The seven letters repeat per octave: k = 9 gives "E2" at x = 244.
  for (int k = 0; k < 14; ++k) {
    std::snprintf(line, sizeof line,
                  "\t\t<rect id=\"key_%s%d\" x=\"%d\" y=\"1\" fill=\"#FFFFFF\" stroke=\"#000000\" "
                  "stroke-width=\"1\" width=\"27\" height=\"157.5\"/>\n",
                  kWhite[k % 7], k / 7 + 1, 1 + 27 * k);
    h += line;
  }
  // SVG paints in document order, so the black keys must follow the white ones they overlap, and
  // the dots must follow both.
  h += "\t</g>\n\t<g id=\"black_keys\">\n";
  for (int octave = 0; octave < 2; ++octave)
    for (int i = 0; i < 5; ++i) {
      // %g prints these halves and wholes exactly and without a locale.
      const double x = kBlackX[i] + 189 * octave;
      // The fraction is added as literal text: 95.5 + 189 = 284.5 prints as "284" and ".5", so the
      // decimal point cannot change with the locale.
      const int whole = static_cast<int>(x);
      std::snprintf(line, sizeof line,
                    "\t\t<rect id=\"key_%s%d\" x=\"%d%s\" y=\"1\" fill=\"#000000\" stroke=\"#000000\" "
                    "stroke-width=\"1\" width=\"18\" height=\"108\"/>\n",
                    kBlack[i], octave + 1, whole, x != whole ? ".5" : "");
      h += line;
    }
  h += "\t</g>\n</g>\n";
  return h;
}

// White keys get a black dot low on the key, black keys a white dot.
const char* const kDotElement[DOTS] = {
    "<circle cx=\"14.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"25\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"41.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"58\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"68.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle cx=\"95.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"104.5\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"122.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"136\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"149.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"167.5\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"176.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle cx=\"203.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"214\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"230.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"247\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"257.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle cx=\"284.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"293\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"311.5\" cy=\"145\" r=\"9.546\"/>",
    "<circle fill=\"#FFFFFF\" cx=\"325\" cy=\"100\" r=\"6.364\"/>",
    "<circle cx=\"338.5\" cy=\"145\" r=\"9.546\"/>",
};

// One extension's two spellings and its effect on the dots. Code 4 clears the natural ninth (14)
// and sets 13, so a flat ninth replaces the ninth a seventh code may have marked.
struct Alteration {
  const char* display;
  const char* file;
  int clear; // dot cleared, or -1
  int set;
};

// Extension codes 1..10; the file spelling stands "d" for a sharp, since a
// file name cannot carry "#" everywhere.
const Alteration kAlterations[11] = {
    {"", "", -1, -1},
    {"$\\flat$5", "b5", 7, 6},
    {"$\\sharp$5", "d5", 7, 8},
    {"6", "6", -1, 9},
    {"$\\flat$9", "b9", 14, 13},
    {"9", "9", -1, 14},
    {"$\\sharp$9", "d9", 14, 15},
    {"11", "11", -1, 17},
    {"$\\sharp$11", "d11", 17, 18},
    {"$\\flat$13", "b13", 21, 20},
    {"13", "13", -1, 21},
};

struct Names {
  std::string display = "C";
  std::string file = "C";
  bool dots[DOTS] = {};

  // Display names follow the blank rules of chord names; file names have
  // no blanks.
  void append(const char* display_text, const char* file_text) {
    append_chord_fragment(display, display_text);
    file += file_text;
  }
  // Out-of-range values are ignored, which lets the table use -1 for "no dot".
  void mark(int dot) {
    if (dot >= 0 && dot < DOTS) dots[dot] = true;
  }
  void clear(int dot) {
    if (dot >= 0 && dot < DOTS) dots[dot] = false;
  }
};

// Extensions run one after the other, so codes 4 and 6 together leave both 13 and 15 marked. With
// bareFlatFive the parentheses keep the flat apart from the root letter C; the file name stays
// "Cb5".
void apply_alteration(Names& n, int code, bool bareFlatFive) {
  if (code < 1 || code > 10) return; // unknown codes add nothing
  const Alteration& a = kAlterations[code];
  if (bareFlatFive)
    n.append("($\\flat$5)", "b5");
  else
    n.append(a.display, a.file);
  n.clear(a.clear);
  n.mark(a.set);
}

} // namespace

// Only the codes and hasFifth decide the dots and the file name. The chord's intervals and root
// offset are not read, so everything is spelled from C.
std::string chord_diagram_text(const GuitarChord& chord, const std::string& folder) {
  Names n;
  n.mark(0);
  std::string suspension;
  bool noThird = false;
  switch (chord.triad) {
  case 0: n.mark(4); n.mark(7); break;
  case 1: n.append("m", "m"); n.mark(3); n.mark(7); break;
  case 2:
    n.mark(7);
    // Without a seventh or extension this is plain "C5"; otherwise the missing third is noted at
    // the end of the name.
    if (chord.seventh == 0 && chord.extension1 == 0 && chord.extension2 == 0)
      n.append("5", "5");
    else
      noThird = true;
    break;
  case 3: n.append("dim", "dim"); n.mark(3); n.mark(6); break;
  case 4: n.append("aug", "aug"); n.mark(4); n.mark(8); break;
  case 5: suspension = "sus4"; n.mark(5); n.mark(7); break;
  case 6: suspension = "sus2"; n.mark(2); n.mark(7); break;
  default: break;
  }
  switch (chord.seventh) {
  // On a diminished triad the seventh is 9, giving 0, 3, 6, 9; elsewhere it is 10.
  case 1: n.append("7", "7"); n.mark(chord.triad == 3 ? 9 : 10); break;
  case 2: n.append("Maj7", "Maj7"); n.mark(11); break;
  case 3: n.append("9", "9"); n.mark(10); n.mark(14); break;
  case 4: n.append("Maj9", "Maj9"); n.mark(11); n.mark(14); break;
  case 5: n.append("11", "11"); n.mark(10); n.mark(14); n.mark(17); break;
  case 6: n.append("13", "13"); n.mark(10); n.mark(14); n.mark(21); break;
  case 7: n.append("Maj13", "Maj13"); n.mark(11); n.mark(14); n.mark(21); break;
  case 8: n.append("add9", "add9"); n.mark(14); break;
  default: break;
  }
  // Held back until after the seventh so that the name reads "C7sus4", not "Csus47".
  n.append(suspension.c_str(), suspension.c_str());
  apply_alteration(n, chord.extension1, chord.extension1 == 1 && chord.triad == 0 && chord.seventh == 0);
  apply_alteration(n, chord.extension2, false);
  if (noThird)
    n.append(chord.hasFifth ? " (no 3)" : " (no 3&5)", chord.hasFifth ? "no3" : "no35");
  else if (!chord.hasFifth)
    n.append(" (no 5)", "no5");
  // Runs last, to undo the triad's mark. Only the natural fifth goes; an altered one at 6 or 8
  // stays.
  if (!chord.hasFifth) n.clear(7);

  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += n.file + ".svg";
  // Chords with the same file name overwrite each other's picture. The folder must already exist,
  // as fopen creates none.
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    // Built on the first successful open and reused for every later picture.
    static const std::string header = svg_header();
    std::string body = header;
    for (int d = 0; d < DOTS; ++d)
      if (n.dots[d]) {
        body += kDotElement[d];
        body += '\n';
      }
    body += "</svg>\n";
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }

  std::string cell;
  cell += "% " + chord.names[0] + "\n";
  cell += "\\begin{tabular}{c}\n";
  // The picture path is fixed to ./figures/ whatever `folder` was, so the pictures must be found
  // there when LaTeX runs. The print flag selects the smaller scale.
  cell += "\t\\ifthenelse{\\boolean{print}}{\\includegraphics[scale=0.2]{./figures/" + n.file + "}}\n";
  cell += "\t{\\includegraphics[scale=1.0]{./figures/" + n.file + "}}\n";
  cell += "\t\\\\\n";
  cell += "\t" + n.display + "\n";
  cell += "\\end{tabular}\n";
  // The column separator lets cells be joined into a row; ending the row is left to the caller.
  cell += "&\n";
  return cell;
}
