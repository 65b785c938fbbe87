// The image resampler: its kernels and contributor lists against a float32
// implementation in Python (numpy, scipy), the streaming of rows, the choice
// of axis order, and resizing toolkit images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gui/image_resampler.h"
#include "gui/resample_image.h"
#include "tests/support/command_output.h"

namespace {

// The kernels and makeContributorList in float32, written from their
// formulas. "kernels X,.. NAME,.." prints each kernel's float bits at the
// points; "lists S D NAME" prints each destination pixel's contributors as
// index:weight-bits (boundary rule: clamp).
const char kOracle[] = R"PY(
import math, struct, sys
import numpy as np
from scipy.special import i0

f = np.float32
PI = math.pi

def bits(v):
    return struct.unpack('<I', struct.pack('<f', float(v)))[0]

def clean(v):
    return f(0) if abs(v) < f(0.0000125) else f(v)

def sinc(t):
    x = f(float(t) * PI)
    if f(-0.01) < x < f(0.01):
        xx = x * x
        return f(1) - xx / f(6) + xx * xx / f(120)
    return f(math.sin(float(x)) / float(x))

def blackman_window(u):
    return (f(0.42659071) + f(0.49656062) * f(math.cos(PI * float(u)))
            + f(0.07684867) * f(math.cos(2 * PI * float(u))))

def quad(t, r):
    x = abs(f(t)); r = f(r)
    if x <= f(0.5):
        return f(-2) * r * x * x + f(0.5) * (r + f(1))
    if x < f(1.5):
        return r * x * x + (f(-2) * r - f(0.5)) * x + f(0.75) * (r + f(1))
    return f(0)

def box(t): return f(1) if f(-0.5) <= t < f(0.5) else f(0)
def tent(t):
    x = abs(f(t)); return f(1) - x if x < 1 else f(0)
def bell(t):
    x = abs(f(t))
    if x < f(0.5): return f(0.75) - x * x
    if x < f(1.5):
        d = x - f(1.5); return f(0.5) * (d * d)
    return f(0)
def bspline(t):
    x = abs(f(t))
    if x < 1: return f(0.5) * x * x * x - x * x + f(2) / f(3)
    if x < 2:
        d = f(2) - x; return d * d * d / f(6)
    return f(0)
def mitchell(t):
    x = abs(f(t))
    if x < 1: return (f(7) * x * x * x - f(12) * x * x + f(16) / f(3)) / f(6)
    if x < 2: return (f(-7) / f(3) * x * x * x + f(12) * x * x - f(20) * x + f(32) / f(3)) / f(6)
    return f(0)
def lanczos(n, scale):
    def k(t):
        x = abs(f(t))
        return clean(sinc(x) * sinc(x * f(scale))) if x < n else f(0)
    return k
def blackman(t):
    x = abs(f(t))
    return clean(sinc(x) * blackman_window(x * f(0.33333334))) if x < 3 else f(0)
def kaiser(t):
    x = abs(f(t))
    if x >= 3: return f(0)
    r = x * f(0.33333334)
    root = f(math.sqrt(float(f(1) - r * r)))
    a = 2.0 * float(f(2.0612938))
    h2 = 2.0 * float(f(2.0612938) * root)
    return clean(f(float(sinc(x)) * (i0(h2) / i0(a))))
def gaussian(t):
    x = abs(f(t))
    if x >= f(1.25): return f(0)
    g = math.exp(float(f(-2) * x * x)) * 0.7978845608
    return clean(f(g * float(blackman_window(x * f(0.8)))))
def catmullrom(t):
    x = abs(f(t))
    if x < 1: return (f(9) * x * x * x - f(15) * x * x + f(6)) / f(6)
    if x < 2: return (f(-3) * x * x * x + f(15) * x * x - f(24) * x + f(12)) / f(6)
    return f(0)

KERNELS = {
    'box': (box, 0.5), 'tent': (tent, 1.0), 'bell': (bell, 1.5), 'b-spline': (bspline, 2.0),
    'mitchell': (mitchell, 2.0), 'lanczos3': (lanczos(3, 0.33333334), 3.0), 'blackman': (blackman, 3.0),
    'lanczos4': (lanczos(4, 0.25), 4.0), 'lanczos6': (lanczos(6, 0.16666667), 6.0),
    'lanczos12': (lanczos(12, 0.083333336), 12.0), 'kaiser': (kaiser, 3.0), 'gaussian': (gaussian, 1.25),
    'catmullrom': (catmullrom, 2.0), 'quadratic_interp': (lambda t: quad(t, 1.0), 1.5),
    'quadratic_approx': (lambda t: quad(t, 0.5), 1.5), 'quadratic_mix': (lambda t: quad(t, 0.8), 1.5),
}

def contributors(s, d, name):
    kernel, support = KERNELS[name]
    support = f(support)
    xscale = f(d) / f(s)
    oo = f(1) / f(1)
    shrink = xscale < f(1)
    hw = support / xscale * f(1) if shrink else support * f(1)
    lines = []
    for i in range(d):
        center = (f(i) + f(0.5)) / xscale + f(0) - f(0.5)
        left = math.floor(center - hw); right = math.ceil(center + hw)
        vals = []
        for j in range(left, right + 1):
            dd = center - f(j)
            vals.append(kernel(dd * xscale * oo) if shrink else kernel(dd * oo))
        total = f(0)
        for v in vals: total = total + v
        norm = f(1) / total
        lst = []; wsum = f(0); big = -1
        for j, v in zip(range(left, right + 1), vals):
            w = v * norm
            if w == 0: continue
            lst.append([w, min(max(j, 0), s - 1)])
            if big < 0 or w > lst[big][0]: big = len(lst) - 1
            wsum = wsum + w
        if wsum != f(1): lst[big][0] = lst[big][0] + (f(1) - wsum)
        lines.append(' '.join('%d:%08x' % (p, bits(w)) for w, p in lst))
    print('\n'.join(lines))

if sys.argv[1] == 'kernels':
    for name in sys.argv[3].split(','):
        k = KERNELS[name][0]
        print(name + ' ' + ' '.join('%08x' % bits(k(f(float(x)))) for x in sys.argv[2].split(',')))
else:
    contributors(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
)PY";

uint32_t floatBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::string listText(const ImageResampler::ContributorList& list) {
  std::string text;
  for (size_t i = 0; i < list.spans.size(); ++i) {
    const ImageResampler::Contributor* c = list.begin(i);
    for (uint32_t k = 0; k < list.spans[i].count; ++k) {
      if (k) text += ' ';
      text += std::to_string(c[k].pixel) + ":" + hex8(floatBits(c[k].weight));
    }
    text += '\n';
  }
  return text;
}

bool buildList(ImageResampler::ContributorList* list, int s, int d, const char* name) {
  const ImageResampler::Filter* filter = ImageResampler::findFilter(name);
  return filter && ImageResampler::makeContributorList(list, s, d, ImageResampler::kClamp, filter->kernel,
                                                        filter->support, 1.0f, 0.0f);
}

TEST(ResamplerKernels, AllSixteenMatchTheFloatFormulas) {
  const float points[] = {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 2.9f, -0.5f, -1.25f};
  std::string names;
  for (int i = 0; i < ImageResampler::filterCount(); ++i) names += std::string(i ? "," : "") + ImageResampler::filterName(i);
  const kvf_test::CommandResult r = kvf_test::run_python(kOracle, "kernels 0,0.25,0.5,1,1.5,2.9,-0.5,-1.25 " + names);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  int seen = 0;
  for (std::string name; lines >> name; ++seen) {
    const ImageResampler::Filter* filter = ImageResampler::findFilter(name.c_str());
    ASSERT_NE(filter, nullptr) << name;
    for (float x : points) {
      std::string expectedText;
      lines >> expectedText;
      const uint32_t expected = static_cast<uint32_t>(std::stoul(expectedText, nullptr, 16));
      const uint32_t got = floatBits(filter->kernel(x));
      // The Bessel series and scipy's i0 may part in the last place.
      const uint32_t slack = name == "kaiser" ? 1 : 0;
      const uint32_t diff = got > expected ? got - expected : expected - got;
      EXPECT_LE(diff, slack) << name << " at " << x << ": " << hex8(got) << " vs " << expectedText;
    }
  }
  EXPECT_EQ(seen, 16);
}

TEST(ResamplerKernels, TableNamesAndStatus) {
  EXPECT_EQ(ImageResampler::filterCount(), 16);
  EXPECT_STREQ(ImageResampler::filterName(0), "box");
  EXPECT_STREQ(ImageResampler::filterName(15), "quadratic_mix");
  EXPECT_EQ(ImageResampler::filterName(16), nullptr);
  EXPECT_EQ(ImageResampler::filterName(-1), nullptr);

  ImageResampler unknown(8, 8, 4, 4, ImageResampler::kClamp, 0, 1, "Lanczos4", nullptr, nullptr, 1, 1, 0, 0);
  EXPECT_EQ(unknown.status(), ImageResampler::kBadFilterName);
  std::vector<float> row(8, 0.5f);
  EXPECT_FALSE(unknown.putLine(row.data()));
  EXPECT_EQ(unknown.getLine(), nullptr);

  // No name is "lanczos4": the same lists as naming it.
  ImageResampler unnamed(30, 8, 10, 4, ImageResampler::kClamp, 0, 1, nullptr, nullptr, nullptr, 1, 1, 0, 0);
  ASSERT_EQ(unnamed.status(), ImageResampler::kOkay);
  const ImageResampler::ContributorList *x = nullptr, *y = nullptr;
  unnamed.contributorLists(&x, &y);
  ImageResampler::ContributorList lanczos4;
  ASSERT_TRUE(buildList(&lanczos4, 30, 10, "lanczos4"));
  EXPECT_EQ(listText(*x), listText(lanczos4));
}

TEST(ResamplerContributors, MatchTheFloat32ListsBitForBit) {
  struct Case {
    int s, d;
    const char* name;
  } cases[] = {{300, 100, "lanczos4"}, {7, 20, "mitchell"}, {9, 9, "box"}, {50, 17, "kaiser"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + " -> " + std::to_string(c.d) + " " + c.name);
    ImageResampler::ContributorList list;
    ASSERT_TRUE(buildList(&list, c.s, c.d, c.name));
    const kvf_test::CommandResult r =
        kvf_test::run_python(kOracle, "lists " + std::to_string(c.s) + " " + std::to_string(c.d) + " " + c.name);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(listText(list), r.out);
  }
}

TEST(ResamplerContributors, ShrinkKeepsNearClampedNonZeroWeightsThatSumToOne) {
  ImageResampler::ContributorList list;
  ASSERT_TRUE(buildList(&list, 300, 100, "lanczos4"));
  ASSERT_EQ(list.spans.size(), 100u);
  for (size_t i = 0; i < list.spans.size(); ++i) {
    const float center = (static_cast<float>(i) + 0.5f) * 3.0f - 0.5f;
    const ImageResampler::Contributor* c = list.begin(i);
    float sum = 0.0f;
    for (uint32_t k = 0; k < list.spans[i].count; ++k) {
      EXPECT_NE(c[k].weight, 0.0f);
      EXPECT_LE(c[k].pixel, 299);
      // Clamped indices too: 0 stands in only for pixels left of it.
      EXPECT_LT(std::fabs(center - c[k].pixel), 12.0f) << i;
      sum += c[k].weight;
    }
    EXPECT_EQ(sum, 1.0f) << "pixel " << i;
  }
  // The first pixel reaches below 0 and the last beyond 299: clamped
  // indices repeat the edge pixels.
  auto edgeUses = [&list](size_t i, int pixel) {
    int n = 0;
    for (uint32_t k = 0; k < list.spans[i].count; ++k) n += list.begin(i)[k].pixel == pixel;
    return n;
  };
  EXPECT_GT(edgeUses(0, 0), 1);
  EXPECT_GT(edgeUses(99, 299), 1);
  // lanczos4 at a third: the kernel's zeros fall on every third source pixel.
  EXPECT_LT(list.spans[50].count, 24u);
}

TEST(ResamplerContributors, StrongShrinkCountsBeyondSixteenBits) {
  ImageResampler::ContributorList list;
  ASSERT_TRUE(buildList(&list, 16384, 2, "lanczos12"));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GT(list.spans[i].count, 65535u);
    double sum = 0.0;
    const ImageResampler::Contributor* c = list.begin(i);
    for (uint32_t k = 0; k < list.spans[i].count; ++k) sum += c[k].weight;
    EXPECT_NEAR(sum, 1.0, 1e-3);
  }
  EXPECT_EQ(list.spans[1].offset, list.spans[0].count);
  EXPECT_EQ(list.pool.size(), static_cast<size_t>(list.spans[0].count) + list.spans[1].count);
}

TEST(ResamplerBoundary, WrapReflectAndClamp) {
  struct Case {
    int j, n, rule, expected;
  } cases[] = {
      {3, 5, ImageResampler::kWrap, 3},   {7, 5, ImageResampler::kWrap, 2},    {-1, 5, ImageResampler::kWrap, 4},
      {-5, 5, ImageResampler::kWrap, 0},  {-7, 5, ImageResampler::kWrap, 3},   {-2, 5, ImageResampler::kReflect, 2},
      {-6, 5, ImageResampler::kReflect, 4}, {6, 5, ImageResampler::kReflect, 3}, {12, 5, ImageResampler::kReflect, 0},
      {-3, 5, ImageResampler::kClamp, 0}, {9, 5, ImageResampler::kClamp, 4},   {9, 5, 7, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ImageResampler::mapBoundary(c.j, c.n, c.rule), c.expected) << c.j << " in " << c.n << " rule " << c.rule;
}

TEST(ResamplerStreaming, RowsNobodyNeedsAndRowsNotYetThere) {
  // A narrow box (filter scale 0.1) shrinking 10 rows to 2 makes destination
  // row 0 from source row 2 alone and row 1 from source row 7.
  ImageResampler r(3, 10, 3, 2, ImageResampler::kClamp, 0, 0, "box", nullptr, nullptr, 1.0f, 0.1f, 0, 0);
  ASSERT_EQ(r.status(), ImageResampler::kOkay);
  std::vector<float> row(3);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 3; ++x) row[x] = static_cast<float>(10 * y + x);
    EXPECT_TRUE(r.putLine(row.data())) << y;
    const float* out = r.getLine();
    if (y == 2 || y == 7) {
      ASSERT_NE(out, nullptr) << y;
      EXPECT_EQ(out[0], 10.0f * y);
      EXPECT_EQ(out[2], 10.0f * y + 2);
    } else {
      EXPECT_EQ(out, nullptr) << y;
    }
  }
  EXPECT_FALSE(r.putLine(row.data()));  // all rows given
  EXPECT_EQ(r.getLine(), nullptr);

  r.restart();
  for (int y = 0; y < 10; ++y) {
    row.assign(3, static_cast<float>(y));
    ASSERT_TRUE(r.putLine(row.data()));
  }
  const float* first = r.getLine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[1], 2.0f);
  const float* second = r.getLine();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[1], 7.0f);
}

TEST(ResamplerStreaming, SamplesAreClampedOnlyWhenHighIsAboveLow) {
  // catmullrom overshoots at a step.
  for (float high : {1.0f, 0.0f}) {
    ImageResampler r(8, 1, 24, 1, ImageResampler::kClamp, 0.0f, high, "catmullrom", nullptr, nullptr, 1, 1, 0, 0);
    const float step[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    ASSERT_TRUE(r.putLine(step));
    const float* out = r.getLine();
    ASSERT_NE(out, nullptr);
    float lo = 0.0f, hi = 0.0f;
    for (int x = 0; x < 24; ++x) {
      lo = std::min(lo, out[x]);
      hi = std::max(hi, out[x]);
    }
    if (high > 0.0f) {
      EXPECT_EQ(lo, 0.0f);
      EXPECT_EQ(hi, 1.0f);
    } else {
      EXPECT_LT(lo, 0.0f);
      EXPECT_GT(hi, 1.0f);
    }
  }
}

TEST(ResamplerStreaming, AxisOrderFollowsTheCheaperSum) {
  // With "box" at the same size or growing each destination pixel has one
  // contributor, halving gives two: the operation counts follow by hand.
  struct Case {
    int w, h, dw, dh;
    bool delayed;
  } cases[] = {
      {10, 10, 10, 10, false},  // xy = 100 + 133 = yx, not wider
      {10, 10, 20, 10, true},   // xy = 200 + 266 > yx = 133 + 200
      {20, 10, 10, 10, false},  // xy = 200 + 133 < yx = 266 + 200
      {10, 20, 10, 10, true},   // xy = 200 + 266 > yx = 266 + 100
      {1, 1, 2, 3, true},       // xy = 2 + 8 = yx = 4 + 6, and wider
  };
  for (const Case& c : cases) {
    ImageResampler r(c.w, c.h, c.dw, c.dh, ImageResampler::kClamp, 0, 1, "box", nullptr, nullptr, 1, 1, 0, 0);
    ASSERT_EQ(r.status(), ImageResampler::kOkay);
    EXPECT_EQ(r.delaysX(), c.delayed) << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh;
  }
}

// ---------------------------------------------------------------- images

juce::Image makeImage(juce::Image::PixelFormat format, int w, int h, const std::vector<uint8_t>& pixel) {
  juce::Image image(format, w, h, true, juce::SoftwareImageType());
  const juce::Image::BitmapData d(image, juce::Image::BitmapData::writeOnly);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memcpy(d.getPixelPointer(x, y), pixel.data(), pixel.size());
  return image;
}

std::vector<uint8_t> pixelBytes(const juce::Image& image, int x, int y) {
  const juce::Image::BitmapData d(image, juce::Image::BitmapData::readOnly);
  const uint8_t* p = d.getPixelPointer(x, y);
  return std::vector<uint8_t>(p, p + d.pixelStride);
}

TEST(ResampleImage, OneColourStaysAtAnySizeWithEveryKernel) {
  struct Size {
    int w, h, dw, dh;
  } sizes[] = {{40, 30, 13, 11}, {7, 5, 23, 19}, {16, 16, 16, 16}, {1, 1, 5, 3}};
  const std::vector<uint8_t> rgb = {37, 180, 91}, argb = {60, 200, 9, 255}, single = {143};
  for (int k = 0; k < ImageResampler::filterCount(); ++k) {
    const char* name = ImageResampler::filterName(k);
    for (const Size& s : sizes) {
      for (const auto& format : {std::make_pair(juce::Image::RGB, rgb), std::make_pair(juce::Image::ARGB, argb),
                                 std::make_pair(juce::Image::SingleChannel, single)}) {
        const juce::Image out = resampleImage(makeImage(format.first, s.w, s.h, format.second), s.dw, s.dh, name, 1.0f);
        ASSERT_EQ(out.getFormat(), format.first);
        ASSERT_EQ(out.getWidth(), s.dw);
        ASSERT_EQ(out.getHeight(), s.dh);
        for (int y = 0; y < s.dh; ++y)
          for (int x = 0; x < s.dw; ++x)
            ASSERT_EQ(pixelBytes(out, x, y), format.second) << name << " " << s.w << "x" << s.h << " at " << x << "," << y;
      }
    }
  }
}

TEST(ResampleImage, BoxAtTheSameSizeKeepsOpaqueAndClearPixels) {
  juce::Image rgb(juce::Image::RGB, 17, 9, false, juce::SoftwareImageType());
  juce::Image argb(juce::Image::ARGB, 17, 9, false, juce::SoftwareImageType());
  uint32_t seed = 12345;
  auto next = [&seed]() { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  {
    const juce::Image::BitmapData a(rgb, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData b(argb, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) {
        uint8_t* p = a.getPixelPointer(x, y);
        for (int k = 0; k < 3; ++k) p[k] = next();
        uint8_t* q = b.getPixelPointer(x, y);
        const int kind = (x + y) % 3;  // opaque, clear, partly covered
        const uint8_t alpha = kind == 0 ? 255 : kind == 1 ? 0 : 128;
        for (int k = 0; k < 3; ++k) q[k] = kind == 1 ? 0 : static_cast<uint8_t>(next() * alpha / 255);
        q[3] = alpha;
      }
  }
  const juce::Image rgbOut = resampleImage(rgb, 17, 9, "box", 1.0f);
  const juce::Image argbOut = resampleImage(argb, 17, 9, "box", 1.0f);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) {
      EXPECT_EQ(pixelBytes(rgbOut, x, y), pixelBytes(rgb, x, y)) << x << "," << y;
      const std::vector<uint8_t> in = pixelBytes(argb, x, y), out = pixelBytes(argbOut, x, y);
      if (in[3] == 0 || in[3] == 255)
        EXPECT_EQ(out, in) << x << "," << y;
      else
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], in[k], 1) << x << "," << y;
    }
}

TEST(ResampleImage, ClearPixelsGiveNoColour) {
  // Opaque red beside a clear pixel whose colour bytes are not 0: the clear
  // pixel counts as black, so no green or blue appears.
  juce::Image image(juce::Image::ARGB, 2, 1, false, juce::SoftwareImageType());
  {
    const juce::Image::BitmapData d(image, juce::Image::BitmapData::writeOnly);
    uint8_t* red = d.getPixelPointer(0, 0);
    red[0] = 0, red[1] = 0, red[2] = 255, red[3] = 255;
    uint8_t* clear = d.getPixelPointer(1, 0);
    clear[0] = 200, clear[1] = 200, clear[2] = 0, clear[3] = 0;
  }
  const juce::Image half = resampleImage(image, 1, 1, "box", 1.0f);
  const std::vector<uint8_t> p = pixelBytes(half, 0, 0);
  EXPECT_EQ(p[0], 0);  // blue
  EXPECT_EQ(p[1], 0);  // green
  EXPECT_EQ(p[3], 128);
  // Straight red averages to 128, premultiplied by 128: (128 * 128 + 127) / 256.
  EXPECT_EQ(p[2], 64);
  // A destination pixel that comes out clear keeps no colour.
  const juce::Image clear = resampleImage(makeImage(juce::Image::ARGB, 4, 4, {200, 10, 30, 0}), 3, 3, "lanczos4", 2.2f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixelBytes(clear, x, y), std::vector<uint8_t>(4, 0));
}

TEST(ResampleImage, TheStrongestShrinkKeepsOneColour) {
  // About 196,600 contributors a pixel on the shrunk axis, across and down
  // (every source row buffered at once).
  const std::vector<uint8_t> colour = {90, 160, 30};
  const juce::Image across = resampleImage(makeImage(juce::Image::RGB, 16384, 2, colour), 2, 1, "lanczos12", 1.0f);
  const juce::Image down = resampleImage(makeImage(juce::Image::RGB, 2, 16384, colour), 1, 2, "lanczos12", 1.0f);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pixelBytes(across, i, 0), colour) << i;
    EXPECT_EQ(pixelBytes(down, 0, i), colour) << i;
  }
}

TEST(ResampleImage, FailuresGiveAClearedImage) {
  testing::internal::CaptureStdout();
  const juce::Image wide = resampleImage(makeImage(juce::Image::RGB, 16385, 1, {9, 9, 9}), 4, 2, "box", 1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Image is too large!\n");
  ASSERT_EQ(wide.getWidth(), 4);
  ASSERT_EQ(wide.getHeight(), 2);
  EXPECT_EQ(wide.getFormat(), juce::Image::RGB);
  EXPECT_EQ(pixelBytes(wide, 3, 1), std::vector<uint8_t>(3, 0));

  // An unknown kernel: no rows go anywhere, nothing is said.
  testing::internal::CaptureStdout();
  const juce::Image unknown = resampleImage(makeImage(juce::Image::ARGB, 8, 8, {9, 9, 9, 255}), 4, 4, "sinc", 1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(unknown.getWidth(), 4);
  EXPECT_EQ(pixelBytes(unknown, 2, 2), std::vector<uint8_t>(4, 0));
}

TEST(ResampleImage, GammaThatIsNoPositiveNumberCountsAsOne) {
  const juce::Image source = makeImage(juce::Image::RGB, 6, 6, {10, 128, 250});
  const juce::Image reference = resampleImage(source, 4, 4, "tent", 1.0f);
  for (float gamma : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    const juce::Image out = resampleImage(source, 4, 4, "tent", gamma);
    EXPECT_EQ(pixelBytes(out, 1, 2), pixelBytes(reference, 1, 2)) << gamma;
  }
  // A real gamma changes nothing for one colour either.
  EXPECT_EQ(pixelBytes(resampleImage(source, 4, 4, "tent", 2.2f), 1, 2), (std::vector<uint8_t>{10, 128, 250}));
}

}  // namespace
