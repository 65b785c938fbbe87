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

// The largest picture decoded: sides of at most kPngLargestSide pixels and at
// most kPngMostPixels pixels in all (128 MiB of decoded pixels, an 8K by 4K
// picture; an editor's backgrounds and tall strips of knob frames are far
// smaller). A header asking for more is refused before anything is
// allocated: a 68-byte file could otherwise ask for terabytes.
constexpr unsigned kPngLargestSide = 32768;
constexpr unsigned long long kPngMostPixels = 1ull << 25;

// A new software image, or null when the bytes are not a PNG that decodes
// completely within the size above (or its pixels cannot be had).
juce::Image* png_decode(const void* bytes, size_t size);
