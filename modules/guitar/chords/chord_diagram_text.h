// Material for a printed chord chart: a chord's tones, spelled from C, on a
// two-octave keyboard picture (an SVG file) and a LaTeX table cell that shows
// the picture above the chord's name. A documentation tool; nothing of the
// engine calls it.
#pragma once

#include <string>

#include "modules/guitar/chords/guitar_chord.h"

// Writes (creating or truncating) "<file name>.svg" in `folder` (the current
// folder when empty) and answers the table cell. A file that cannot be
// written is skipped; the cell is answered in every case.
std::string chord_diagram_text(const GuitarChord& chord, const std::string& folder);
