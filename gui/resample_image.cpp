/*
 * Resizes an image by streaming its rows through one resampler per channel. Each source row is
 * split into float lines and put in, and the destination rows that become ready are taken out
 * before the next one. Colour passes through the toLinear and toBytes tables, alpha is only
 * scaled. The resamplers get the same sizes and filter and must advance in step, because the first
 * alone decides when a row is ready.
 */
#include "gui/resample_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "gui/image_resampler.h"

namespace {

void sayLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The 0 for other formats makes resampleImage return a null image.
int channelCount(juce::Image::PixelFormat format) {
  switch (format) {
    case juce::Image::SingleChannel: return 1;
    case juce::Image::RGB: return 3;
    case juce::Image::ARGB: return 4;
    default: return 0;
  }
}

// A float sample to a table index: rounded, clamped to 0..top, and 0 for a
// sample that is not a number.
int toIndex(float v, float scale, int top) {
  if (!(v == v)) return 0;
  const float x = scale * v + 0.5f;
  // Both limits are tested before the cast, since converting a float outside the int range is
  // undefined. A sample of 1.0 with scale 4096 gives 4096.5 and is held at 4095.
  if (!(x > 0.0f)) return 0;
  if (x >= static_cast<float>(top)) return top;
  return static_cast<int>(x);
}

}  // namespace

juce::Image resampleImage(const juce::Image& source, int destinationWidth, int destinationHeight,
                          const char* filterName, float gamma) {
  const int channels = source.isValid() ? channelCount(source.getFormat()) : 0;
  if (channels == 0 || destinationWidth < 1 || destinationHeight < 1 ||
      destinationWidth > kResampleMaxSide || destinationHeight > kResampleMaxSide)
    return juce::Image();
  const juce::Image::PixelFormat format = source.getFormat();
  juce::Image destination(format, destinationWidth, destinationHeight, true, juce::SoftwareImageType());
  const int w = source.getWidth(), h = source.getHeight();
  if (w > kResampleMaxSide || h > kResampleMaxSide) {
    sayLine("Image is too large!");
    return destination;
  }

  if (!(gamma > 0.0f) || !std::isfinite(gamma)) gamma = 1.0f;
  float toLinear[256];
  // With gamma 2, byte 128 becomes (128 / 255)² or about 0.252. On the way back that is index 1032
  // of toBytes, which gives 128 again.
  for (int i = 0; i < 256; ++i) toLinear[i] = static_cast<float>(std::pow(i / 255.0, static_cast<double>(gamma)));
  uint8_t toBytes[4096];
  const double inverse = 1.0 / static_cast<double>(gamma);
  for (int i = 0; i < 4096; ++i) {
    const double b = std::trunc(255.0 * std::pow(i / 4096.0, inverse) + 0.5);
    toBytes[i] = static_cast<uint8_t>(b < 0.0 ? 0.0 : (b > 255.0 ? 255.0 : b));
  }

  std::unique_ptr<ImageResampler> resamplers[4];
  resamplers[0].reset(new ImageResampler(w, h, destinationWidth, destinationHeight, ImageResampler::kClamp,
                                         0.0f, 1.0f, filterName, nullptr, nullptr, 1.0f, 1.0f, 0.0f, 0.0f));
  // A resampler without kernel or lists takes no rows: the caller draws the
  // blank image instead.
  if (resamplers[0]->status() != ImageResampler::kOkay) return destination;
  // The first resampler must exist before the others, which are built with its lists. Array
  // elements are destroyed in reverse, so it also goes last.
  const ImageResampler::ContributorList *xList = nullptr, *yList = nullptr;
  resamplers[0]->contributorLists(&xList, &yList);
  for (int c = 1; c < channels; ++c) {
    resamplers[c].reset(new ImageResampler(w, h, destinationWidth, destinationHeight, ImageResampler::kClamp,
                                           0.0f, 1.0f, filterName, xList, yList, 1.0f, 1.0f, 0.0f, 0.0f));
    if (resamplers[c]->status() != ImageResampler::kOkay) return destination;
  }

  // One source row, channel after channel: with w 100, pixel 5 of channel 2 is at 205.
  std::vector<float> rows(static_cast<size_t>(channels) * static_cast<size_t>(w));
  const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
  const juce::Image::BitmapData out(destination, juce::Image::BitmapData::readWrite);
  const float* lines[4] = {};
  const bool argb = channels == 4;
  int r = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = in.getLinePointer(y);
    for (int x = 0; x < w; ++x, p += in.pixelStride) {
      if (argb) {
        const int a = p[3];
        for (int k = 0; k < 3; ++k) {
          int b = p[k];
          // Undoes the premultiplication: 64 at alpha 128 becomes 64 * 255 / 128 = 127. Alpha 0
          // would divide by zero and gives 0; the min holds a colour larger than its alpha to the
          // table's range.
          if (a != 255) b = a == 0 ? 0 : std::min(b * 255 / a, 255);
          rows[static_cast<size_t>(k * w + x)] = toLinear[b];
        }
        rows[static_cast<size_t>(3 * w + x)] = static_cast<float>(a) / 255.0f;
      } else {
        for (int k = 0; k < channels; ++k) rows[static_cast<size_t>(k * w + x)] = toLinear[p[k]];
      }
    }
    for (int c = 0; c < channels; ++c) {
      if (!resamplers[c]->putLine(rows.data() + static_cast<size_t>(c) * static_cast<size_t>(w))) {
        sayLine("Out of memory!");
        // A fresh image is returned because destination may already hold some finished rows.
        return juce::Image(format, destinationWidth, destinationHeight, true, juce::SoftwareImageType());
      }
    }
    // One source row may complete no destination row, one or several, hence a loop.
    while ((lines[0] = resamplers[0]->getLine()) != nullptr) {
      for (int c = 1; c < channels; ++c) lines[c] = resamplers[c]->getLine();
      uint8_t* q = out.getLinePointer(r);
      for (int x = 0; x < destinationWidth; ++x, q += out.pixelStride) {
        for (int k = 0; k < channels; ++k) {
          // Alpha was not put through the gamma table, so it goes straight back to 0..255.
          if (argb && k == 3)
            q[3] = static_cast<uint8_t>(toIndex(lines[3][x], 255.0f, 255));
          else
            q[k] = toBytes[toIndex(lines[k][x], 4096.0f, 4095)];
        }
        if (argb) {
          // The loop above has already written this alpha. Colour 200 at alpha 128 becomes (200 *
          // 128 + 127) / 256 = 100. Opaque pixels must skip the formula, which would turn 255 into
          // 254.
          const int a = q[3];
          if (a == 0) {
            q[0] = q[1] = q[2] = 0;
          } else if (a != 255) {
            for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((q[k] * a + 127) / 256);
          }
        }
      }
      ++r;
    }
  }
  return destination;
}
