// Cost of resizing a picture: resampleImage reducing a 512 x 512 ARGB image
// to scale 0.3 (154 x 154) with "box", "lanczos4" and "lanczos12", in
// seconds per megapixel of source. Beside each, a plain separable loop over
// whole float planes with the same contributor lists and the same byte
// conversions, so that what streaming rows through the scan buffer costs
// shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gui/image_resampler.h"
#include "gui/resample_image.h"

namespace {

constexpr int kSide = 512;
constexpr int kTarget = 154;  // 512 x 0.3, rounded

juce::Image testPicture() {
  // The pixels start uncleared, which is fine because the loops below write all four bytes of each
  // one.
  juce::Image image(juce::Image::ARGB, kSide, kSide, false, juce::SoftwareImageType());
  const juce::Image::BitmapData d(image, juce::Image::BitmapData::writeOnly);
  // A fixed seed gives both benchmarks the same picture on every run; the unsigned arithmetic
  // below wraps by definition.
  uint32_t seed = 1;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      uint8_t* p = d.getPixelPointer(x, y);
      seed = seed * 1664525u + 1013904223u;
      // Tiles of 32 x 32 on every third diagonal are opaque, the rest take a pseudo-random alpha,
      // so the special cases for alpha and the division both get exercised.
      const int a = (x / 32 + y / 32) % 3 == 0 ? 255 : static_cast<int>(seed >> 24);
      // Colours are stored premultiplied, so none exceeds its alpha: 127 at alpha 100 is kept as
      // 49.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(((seed >> (8 * k)) & 0xFF) * a / 255);
      p[3] = static_cast<uint8_t>(a);
    }
  return image;
}

// Call it after the timing loop, when iterations() is final. The rate is megapixels per second and
// kInvert turns it over: at 0.262144 megapixels a pass, 2.62 ms reads as 0.01 s/MP.
void perMegapixel(benchmark::State& state) {
  state.counters["s/MP"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ResampleImage(benchmark::State& state, const char* filter) {
  const juce::Image source = testPicture();
  for (auto _ : state) {
    juce::Image out = resampleImage(source, kTarget, kTarget, filter, 1.0f);
    benchmark::DoNotOptimize(out);
  }
  perMegapixel(state);
}

// The same conversions and multiply-adds without streaming: x over every
// row into a whole intermediate plane, then y over it.
void BM_PlainSeparable(benchmark::State& state, const char* filter) {
  const juce::Image source = testPicture();
  const ImageResampler::Filter* f = ImageResampler::findFilter(filter);
  // Both lists are built before the loop, so their cost stays out of the timing.
  ImageResampler::ContributorList xs, ys;
  ImageResampler::makeContributorList(&xs, kSide, kTarget, ImageResampler::kClamp, f->kernel, f->support, 1, 0);
  ImageResampler::makeContributorList(&ys, kSide, kTarget, ImageResampler::kClamp, f->kernel, f->support, 1, 0);
  float toLinear[256];
  for (int i = 0; i < 256; ++i) toLinear[i] = static_cast<float>(i) / 255.0f;
  // Four planes, one per channel, stored one after another: planes has 512 x 512 floats in each,
  // middle 512 rows of 154. Despite its name, column holds one output row.
  std::vector<float> planes(4u * kSide * kSide), middle(4u * kSide * kTarget), column(kTarget);
  juce::Image out(juce::Image::ARGB, kTarget, kTarget, true, juce::SoftwareImageType());
  for (auto _ : state) {
    {
      const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const uint8_t* p = in.getPixelPointer(x, y);
          const int a = p[3];
          for (int k = 0; k < 3; ++k) {
            // Undoes the premultiplication: 49 at alpha 100 becomes 124. Alpha 0 is handled apart
            // because it cannot divide.
            const int b = a == 255 ? p[k] : a == 0 ? 0 : std::min(p[k] * 255 / a, 255);
            planes[(static_cast<size_t>(k) * kSide + y) * kSide + x] = toLinear[b];
          }
          planes[(3u * kSide + y) * kSide + x] = static_cast<float>(a) / 255.0f;
        }
    }
    for (size_t c = 0; c < 4; ++c)
      for (size_t y = 0; y < kSide; ++y)
        ImageResampler::resampleRow(&middle[(c * kSide + y) * kTarget], &planes[(c * kSide + y) * kSide], xs);
    const juce::Image::BitmapData o(out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < kTarget; ++y) {
      const ImageResampler::Contributor* w = ys.begin(static_cast<size_t>(y));
      const uint32_t n = ys.spans[static_cast<size_t>(y)].count;
      for (int c = 0; c < 4; ++c) {
        const float* plane = &middle[static_cast<size_t>(c) * kSide * kTarget];
        // The first contributor overwrites the row and the others add to it, so column needs no
        // clearing between rows or channels. A contributor's pixel is a source row here, hence the
        // step of kTarget floats.
        ImageResampler::scaleRowSet(column.data(), plane + w[0].pixel * kTarget, w[0].weight, kTarget);
        for (uint32_t k = 1; k < n; ++k)
          ImageResampler::scaleRowAdd(column.data(), plane + w[k].pixel * kTarget, w[k].weight, kTarget);
        // Lanczos weights can be negative, so sums may leave 0..1; unclamped, they would not fit
        // the byte conversion below.
        ImageResampler::clampRow(column.data(), kTarget, 0.0f, 1.0f);
        for (int x = 0; x < kTarget; ++x)
          o.getPixelPointer(x, y)[c] = static_cast<uint8_t>(255.0f * column[static_cast<size_t>(x)] + 0.5f);
      }
      // Premultiplies again, in a pass of its own because alpha is the last channel written.
      // Opaque pixels are left out, as the formula would turn 255 into 254; 200 at alpha 128 gives
      // 100.
      for (int x = 0; x < kTarget; ++x) {
        uint8_t* q = o.getPixelPointer(x, y);
        if (q[3] != 255)
          for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((q[k] * q[3] + 127) / 256);
      }
    }
    benchmark::DoNotOptimize(out);
  }
  perMegapixel(state);
}

// Each filter is registered for both functions in turn, so that the two results print next to each
// other.
BENCHMARK_CAPTURE(BM_ResampleImage, box, "box")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainSeparable, box, "box")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleImage, lanczos4, "lanczos4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainSeparable, lanczos4, "lanczos4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResampleImage, lanczos12, "lanczos12")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainSeparable, lanczos12, "lanczos12")->Unit(benchmark::kMillisecond);

}  // namespace
