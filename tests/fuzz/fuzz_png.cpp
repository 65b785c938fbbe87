// PNG bytes as the editor's bitmaps load them (loadPNGFile, loadPNGString),
// and the decoded picture resized as the scripts resize bitmaps. The input's
// first byte chooses the kernel, its next two the destination size (1..64
// each) and whether a gamma of 2.2 applies; the rest is the file.
#include <memory>

#include "gui/image_resampler.h"
#include "gui/png_decoder.h"
#include "gui/resample_image.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  fuzz::Input input(data, size);
  const uint8_t kernel = input.byte();
  const uint8_t width = input.byte();
  const uint8_t height = input.byte();
  const std::vector<uint8_t> file = input.bytes(input.remaining());
  std::unique_ptr<juce::Image> image(png_decode(file.empty() ? nullptr : file.data(), file.size()));
  if (!image)
    return 0;
  if (!image->isValid() || image->getWidth() < 1 || image->getHeight() < 1)
    fuzz::fail("a decoded picture without pixels");
  const char* filter = ImageResampler::filterName(kernel % ImageResampler::filterCount());
  juce::Image resized = resampleImage(*image, 1 + (width & 63), 1 + (height & 63), filter,
                                      (height & 64) ? 2.2f : 1.0f);
  if (!resized.isValid() || resized.getWidth() != 1 + (width & 63) || resized.getHeight() != 1 + (height & 63))
    fuzz::fail("the resized picture has another size");
  return 0;
}
