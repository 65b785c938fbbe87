// Decoding PNG bytes into a toolkit image, with the toolkit's own PNG
// conventions: 16-bit samples are cut to 8, palettes and low bit depths are
// expanded, grey becomes RGB; a picture with an alpha channel or a
// transparency chunk becomes premultiplied ARGB, any other RGB.
//
// The toolkit's own reader is not used: as packaged against the system's
// libpng its error handler returns into a jump buffer whose frame is gone,
// so corrupt data crashes the process. Here every libpng error ends the
// decoding cleanly.
#pragma once

#include <cstddef>

#include "gui/juce_toolkit.h"

// A new software image, or null when the bytes are not a PNG that decodes
// completely (or its pixels cannot be had).
juce::Image* png_decode(const void* bytes, size_t size);
