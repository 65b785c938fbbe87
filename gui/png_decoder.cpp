/*
 * Turns PNG bytes in memory into a toolkit image in two stages. decodeRows drives libpng, which
 * pulls its input through readBytes and converts the picture to four bytes a pixel. png_decode
 * then copies those rows into an image, premultiplying them if the picture has transparency. The
 * stages are separate because libpng's errors jump while the image code may throw. The pixel
 * buffer is handed from the first stage to the second, which frees it after the copy.
 */
#include "gui/png_decoder.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include <png.h>

namespace {

struct Source {
  const unsigned char* bytes;
  size_t size;
  size_t at;
};

void readBytes(png_structp png, png_bytep out, size_t n) {
  Source* source = static_cast<Source*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding n to at, since the sum could overflow; at does
  // not pass size, so the subtraction cannot wrap.
  if (n > source->size - source->at) png_error(png, "data ends early");
  std::memcpy(out, source->bytes + source->at, n);
  source->at += n;
}

// libpng requires that an error handler does not return. This one jumps to the setjmp in
// decodeRows and drops the message.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// The decoded rows: width x 4 bytes each, red, green, blue, alpha.
struct Decoded {
  unsigned char* pixels = nullptr;  // malloc'd
  png_uint_32 width = 0, height = 0;
  bool hasAlpha = false;
};

// Plain C data only between setjmp and the last libpng call: a longjmp
// must not skip any destructor.
bool decodeRows(Source* source, Decoded* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // The pointers themselves are volatile because they change after setjmp; otherwise their values
  // would be indeterminate after a jump. Starting as null makes the frees harmless when an error
  // comes before the allocations.
  unsigned char* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(pixels);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, source, readBytes);
  // The header's sides are refused as libpng reads them, the area just
  // after; nothing is allocated for the pixels before.
  png_set_user_limits(png, kPngLargestSide, kPngLargestSide);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
  // Multiplied in 64 bits. 8192 x 4096 is exactly the limit and passes; 32768 x 32768 is refused
  // although each side is allowed.
  if (static_cast<unsigned long long>(width) * height > kPngMostPixels) png_error(png, "too large");
  if (bitDepth == 16) png_set_strip_16(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
  if (bitDepth < 8) png_set_expand(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_bytep transAlpha = nullptr;
  png_color_16p transColour = nullptr;
  int transCount = 0;
  // The count is kept for hasAlpha below: a transparency chunk counts even when the colour type
  // has no alpha channel.
  png_get_tRNS(png, info, &transAlpha, &transCount, &transColour);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);

  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // Confirms that the conversions really gave four bytes a pixel, which the copying relies on. The
  // division makes sure that rowBytes * height fits in size_t.
  if (width == 0 || height == 0 || png_get_rowbytes(png, info) != rowBytes ||
      rowBytes > static_cast<size_t>(-1) / height)
    png_error(png, "unusable size");
  pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!pixels || !rows) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowBytes * y;
  png_read_image(png, rows);
  // Reads on to the end of the file, so data cut off after the last row is refused too.
  png_read_end(png, info);

  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  out->pixels = pixels;
  out->width = width;
  out->height = height;
  out->hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transCount != 0;
  return true;
}

}  // namespace

juce::Image* png_decode(const void* bytes, size_t size) {
  Source source{static_cast<const unsigned char*>(bytes), size, 0};
  // The length is tested first so that the signature check stays within the buffer. The source
  // position remains 0, as libpng reads the signature again itself.
  if (size < 8 || png_sig_cmp(source.bytes, 0, 8) != 0) return nullptr;
  Decoded decoded;
  if (!decodeRows(&source, &decoded)) return nullptr;
  juce::Image* image = nullptr;
  if (decoded.width <= 0x7fffffff && decoded.height <= 0x7fffffff) {
    try {
      const int w = static_cast<int>(decoded.width), h = static_cast<int>(decoded.height);
      // The image is not cleared, since the loop below writes each pixel.
      image = new juce::Image(decoded.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, w, h, false,
                              juce::SoftwareImageType());
      const juce::Image::BitmapData d(*image, juce::Image::BitmapData::writeOnly);
      if (d.data == nullptr) {
        delete image;
        image = nullptr;
      } else {
        for (int y = 0; y < h; ++y) {
          const unsigned char* from = decoded.pixels + static_cast<size_t>(y) * decoded.width * 4;
          unsigned char* to = d.getLinePointer(y);
          for (int x = 0; x < w; ++x, from += 4, to += d.pixelStride) {
            if (decoded.hasAlpha) {
              // PixelARGB takes alpha first, whereas the decoded bytes have it last.
              juce::PixelARGB pixel(from[3], from[0], from[1], from[2]);
              pixel.premultiply();
              *reinterpret_cast<juce::PixelARGB*>(to) = pixel;
            } else {
              reinterpret_cast<juce::PixelRGB*>(to)->setARGB(0, from[0], from[1], from[2]);
            }
          }
        }
      }
    } catch (const std::bad_alloc&) {
      // image is still null if its own construction threw, and deleting null does nothing.
      delete image;
      image = nullptr;
    }
  }
  std::free(decoded.pixels);
  return image;
}
