// Resizing a toolkit image with one of the resampler's kernels: the
// channels are taken apart into float rows (colour through a gamma table,
// straight alpha), resampled by one ImageResampler each (sharing one set of
// contributor lists), and put together again, premultiplied.
#pragma once

#include "gui/juce_toolkit.h"

// Sources may be at most this many pixels on a side.
const int kResampleMaxSide = 16384;

// A new software image of the source's pixel format (single channel, RGB or
// premultiplied ARGB) and the destination size. A source wider or taller
// than kResampleMaxSide gives a cleared image after the line "Image is too
// large!" on the standard output; an unknown filter name or a refused row
// gives a cleared image too (the latter after "Out of memory!"). A gamma
// that is not a positive finite number counts as 1. A null source, or a
// destination side outside 1..kResampleMaxSide, gives a null image.
juce::Image resampleImage(const juce::Image& source, int destinationWidth, int destinationHeight,
                          const char* filterName, float gamma);
