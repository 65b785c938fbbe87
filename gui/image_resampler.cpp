/*
 * Resizes an image of float samples one row at a time, treating the two axes separately. For each
 * axis a contributor list says which source pixels make up a destination pixel and with what
 * weights, taken from one of the named kernels. The caller feeds source rows in order through
 * putLine and collects finished rows from getLine; between the two, rows wait in a small set of
 * reusable slots until their last use. The constructor picks which axis is resampled first by
 * estimated cost. A failure is kept in status_, after which both calls refuse to work.
 */
#include "gui/image_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

const double kPi = 3.14159265358979323846;

// Values this small are noise of the windowed sincs: they count as 0, so
// that their pixels get no contributor entry.
float clean(float v) { return std::fabs(v) < 0.0000125f ? 0.0f : v; }

// Near zero the quotient sin(x) / x turns into 0 / 0, so the first terms of its series stand in
// for it. The test is on x after the multiplication by pi, so it covers t up to about 0.0032.
float sinc(float t) {
  const float x = static_cast<float>(t * kPi);
  if (x > -0.01f && x < 0.01f) {
    const float xx = x * x;
    return 1.0f - xx / 6.0f + xx * xx / 120.0f;
  }
  return static_cast<float>(std::sin(static_cast<double>(x)) / static_cast<double>(x));
}

// The exact Blackman window.
float blackmanWindow(float u) {
  // The three factors add up to 1, so the window is 1 at u = 0. At u = 1 it is still about 0.0069,
  // not 0.
  return 0.42659071f + 0.49656062f * static_cast<float>(std::cos(kPi * u)) +
         0.07684867f * static_cast<float>(std::cos(2.0 * kPi * u));
}

// Modified Bessel function of order 0 by its series, h = z / 2.
double besselI0(double h) {
  // Each term is h^k / k!, built from the one before, and its square is what the series adds. The
  // loop ends once a square no longer matters at double precision; for h = 0 that is the first
  // round, giving 1.
  double sum = 1.0, term = 1.0;
  for (int k = 1;; ++k) {
    term = term * h / k;
    const double square = term * term;
    sum += square;
    if (square <= sum * 1e-16) break;
  }
  return sum;
}

// The parameter r sets the sharpness. With r = 1 the value is 1 at 0 and 0 at 1, so source pixels
// are reproduced exactly at unchanged size; with r = 0.5 the curve equals bellKernel, 0.75 at 0
// and 0.125 at 1.
float quadratic(float t, float r) {
  const float x = std::fabs(t);
  if (x <= 0.5f) return -2.0f * r * x * x + 0.5f * (r + 1.0f);
  if (x < 1.5f) return r * x * x + (-2.0f * r - 0.5f) * x + 0.75f * (r + 1.0f);
  return 0.0f;
}

// Half open, so that a pixel exactly half a unit away on both sides is counted once, not twice.
float boxKernel(float t) { return (t >= -0.5f && t < 0.5f) ? 1.0f : 0.0f; }

float tentKernel(float t) {
  const float x = std::fabs(t);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// Both pieces give 0.5 at x = 0.5, so the curve has no step there.
float bellKernel(float t) {
  const float x = std::fabs(t);
  if (x < 0.5f) return 0.75f - x * x;
  if (x < 1.5f) {
    const float d = x - 1.5f;
    return 0.5f * (d * d);
  }
  return 0.0f;
}

// Gives 2/3 at 0 and 1/6 at 1, so it blurs even at unchanged size: 1/6 + 2/3 + 1/6 = 1.
float bSplineKernel(float t) {
  const float x = std::fabs(t);
  if (x < 1.0f) return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
  if (x < 2.0f) {
    const float d = 2.0f - x;
    return d * d * d / 6.0f;
  }
  return 0.0f;
}

// Falls from 8/9 at 0 to 1/18 at 1 and is slightly negative further out, so results can overshoot
// the source's range.
float mitchellKernel(float t) {
  const float x = std::fabs(t);
  if (x < 1.0f) return (7.0f * x * x * x - 12.0f * x * x + 16.0f / 3.0f) / 6.0f;
  if (x < 2.0f) return (-7.0f / 3.0f * x * x * x + 12.0f * x * x - 20.0f * x + 32.0f / 3.0f) / 6.0f;
  return 0.0f;
}

// A sinc faded out by a wider sinc that reaches 0 at kLobes. A lobe count other than 3, 4 or 6
// takes the factor for 12, so a new count needs its own case in the chain.
template <int kLobes>
float lanczosKernel(float t) {
  // x / lobes as the float factor 1 / lobes.
  static const float kScale = kLobes == 3 ? 0.33333334f : kLobes == 4 ? 0.25f
                            : kLobes == 6 ? 0.16666667f : 0.083333336f;
  const float x = std::fabs(t);
  if (x < static_cast<float>(kLobes)) return clean(sinc(x) * sinc(x * kScale));
  return 0.0f;
}

float blackmanKernel(float t) {
  const float x = std::fabs(t);
  if (x < 3.0f) return clean(sinc(x) * blackmanWindow(x * 0.33333334f));
  return 0.0f;
}

// The window is 1 at the centre and falls to 1 / I0(a) at the edge. The early return keeps r from
// passing 1, so the square root never gets a negative number.
float kaiserKernel(float t) {
  const float x = std::fabs(t);
  if (x >= 3.0f) return 0.0f;
  const float halfAlpha = 2.0612938f;  // a / 2, a = 4.1225877
  const float r = x * 0.33333334f;
  const float root = static_cast<float>(std::sqrt(static_cast<double>(1.0f - r * r)));
  const double window = besselI0(halfAlpha * root) / besselI0(halfAlpha);
  return clean(static_cast<float>(sinc(x) * window));
}

// The factor 0.8 is 1 / 1.25, which stretches the window over exactly this kernel's support.
float gaussianKernel(float t) {
  const float x = std::fabs(t);
  if (x >= 1.25f) return 0.0f;
  const double g = std::exp(static_cast<double>(-2.0f * x * x)) * 0.7978845608;
  return clean(static_cast<float>(g * blackmanWindow(x * 0.8f)));
}

// It is 1 at 0 and 0 at 1 and 2, so it passes through the source pixels. Halfway between two
// pixels the weights are -1/16, 9/16, 9/16, -1/16.
float catmullRomKernel(float t) {
  const float x = std::fabs(t);
  if (x < 1.0f) return (9.0f * x * x * x - 15.0f * x * x + 6.0f) / 6.0f;
  if (x < 2.0f) return (-3.0f * x * x * x + 15.0f * x * x - 24.0f * x + 12.0f) / 6.0f;
  return 0.0f;
}

float quadraticInterpKernel(float t) { return quadratic(t, 1.0f); }
float quadraticApproxKernel(float t) { return quadratic(t, 0.5f); }
float quadraticMixKernel(float t) { return quadratic(t, 0.8f); }

// The last field is the distance beyond which the kernel is 0. makeContributorList samples no
// further than that, so too small a number cuts the kernel off, and too large a one only costs
// extra evaluations.
const ImageResampler::Filter kFilters[] = {
    {"box", boxKernel, 0.5f},
    {"tent", tentKernel, 1.0f},
    {"bell", bellKernel, 1.5f},
    {"b-spline", bSplineKernel, 2.0f},
    {"mitchell", mitchellKernel, 2.0f},
    {"lanczos3", lanczosKernel<3>, 3.0f},
    {"blackman", blackmanKernel, 3.0f},
    {"lanczos4", lanczosKernel<4>, 4.0f},
    {"lanczos6", lanczosKernel<6>, 6.0f},
    {"lanczos12", lanczosKernel<12>, 12.0f},
    {"kaiser", kaiserKernel, 3.0f},
    {"gaussian", gaussianKernel, 1.25f},
    {"catmullrom", catmullRomKernel, 2.0f},
    {"quadratic_interp", quadraticInterpKernel, 1.5f},
    {"quadratic_approx", quadraticApproxKernel, 1.5f},
    {"quadratic_mix", quadraticMixKernel, 1.5f},
};
const int kFilterCount = static_cast<int>(sizeof kFilters / sizeof kFilters[0]);
static_assert(sizeof kFilters / sizeof kFilters[0] == 16, "sixteen kernels");

}  // namespace

// ---------------------------------------------------------------- table

int ImageResampler::filterCount() { return kFilterCount; }

const char* ImageResampler::filterName(int index) {
  return index >= 0 && index < kFilterCount ? kFilters[index].name : nullptr;
}

// The match is exact, case included. The result points into the static table, so nobody has to
// free it.
const ImageResampler::Filter* ImageResampler::findFilter(const char* name) {
  if (!name) return nullptr;
  for (const Filter& f : kFilters)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// ---------------------------------------------------------------- lists

int ImageResampler::mapBoundary(int j, int n, int boundary) {
  if (j >= 0 && j < n) return j;
  switch (boundary) {
    // For n = 5, j = 6 gives 1, j = -1 gives 4 and j = -5 gives 0; the extra test keeps multiples
    // of n from yielding n itself.
    case kWrap:
      if (j >= 0) return j % n;
      return (-j) % n == 0 ? 0 : n - (-j) % n;
    // On the left the mirror is pixel 0 itself, so -1 gives 1; on the right the last pixel is
    // repeated, so for n = 5, 5 gives 4 and 6 gives 3. Anything further out than one reflection
    // stops at the opposite end.
    case kReflect:
      if (j < 0) return -j >= n ? n - 1 : -j;
      return 2 * n - 1 - j < 0 ? 0 : 2 * n - 1 - j;
    default:
      return j < 0 ? 0 : n - 1;
  }
}

// Works in two passes: the first finds every window and the total size, the second computes the
// weights. A false from the second pass can leave the list partly filled, so it must not be used
// then.
bool ImageResampler::makeContributorList(ContributorList* list, int sourceLength, int destinationLength,
                                         int boundary, t_kernel kernel, float support, float filterScale,
                                         float sourceOffset) {
  // Pixel indices are stored as uint16_t below, so the limit on the source length must never
  // exceed 65536.
  if (!list || !kernel || sourceLength < 1 || sourceLength > kMaxSourceLength || destinationLength < 1)
    return false;
  const float xscale = static_cast<float>(destinationLength) / static_cast<float>(sourceLength);
  const float oo = 1.0f / filterScale;
  const bool shrinking = xscale < 1.0f;
  // When shrinking, the kernel is widened in source pixels so that no covered pixel is skipped:
  // from 100 to 50 pixels with the tent, xscale is 0.5 and the half width 2. When enlarging it
  // keeps its own width.
  const float halfWidth = shrinking ? support / xscale * filterScale : support * filterScale;
  // Window ends are taken as ints: anything that does not fit (or is not a
  // number) is no usable window.
  const float limit = 1e9f;

  try {
    std::vector<int> lefts(static_cast<size_t>(destinationLength));
    std::vector<int> rights(static_cast<size_t>(destinationLength));
    uint64_t total = 0;
    size_t widest = 0;
    for (int i = 0; i < destinationLength; ++i) {
      // Maps the middle of destination pixel i to a source index. From 100 to 50 with no offset, i
      // = 0 lands on 0.5, halfway between source pixels 0 and 1, and the tent's window runs from
      // -2 to 3.
      const float center = (static_cast<float>(i) + 0.5f) / xscale + sourceOffset - 0.5f;
      const float lo = std::floor(center - halfWidth), hi = std::ceil(center + halfWidth);
      // Written as a negated test because every comparison with a NaN is false, so a NaN is
      // rejected too.
      if (!(lo > -limit && lo < limit && hi > -limit && hi < limit)) return false;
      lefts[i] = static_cast<int>(lo);
      rights[i] = static_cast<int>(hi);
      if (rights[i] < lefts[i]) return false;
      const size_t n = static_cast<size_t>(rights[i] - lefts[i]) + 1;
      total += n;
      if (n > widest) widest = n;
    }
    // Span offsets and counts are 32 bits wide, so the whole pool has to fit them.
    if (total == 0 || total > std::numeric_limits<uint32_t>::max()) return false;

    list->spans.assign(static_cast<size_t>(destinationLength), Span{0, 0});
    list->pool.clear();
    list->pool.reserve(static_cast<size_t>(total));
    std::vector<float> values(widest);
    for (int i = 0; i < destinationLength; ++i) {
      const float center = (static_cast<float>(i) + 0.5f) / xscale + sourceOffset - 0.5f;
      const int left = lefts[i], right = rights[i];
      float sum = 0.0f;
      for (int j = left; j <= right; ++j) {
        const float d = center - static_cast<float>(j);
        // The distance goes back into kernel units. In the tent example, pixels -1 to 2 get 0.25,
        // 0.75, 0.75, 0.25, and the two ends of the window get 0.
        const float v = shrinking ? kernel(d * xscale * oo) : kernel(d * oo);
        values[static_cast<size_t>(j - left)] = v;
        sum += v;
      }
      // Dividing by the sum makes the weights add up to 1, so an evenly coloured area keeps its
      // value. The example becomes 0.125, 0.375, 0.375, 0.125.
      const float norm = 1.0f / sum;
      // A window whose kernel values cancel gives no weights.
      if (!std::isfinite(norm)) return false;
      const uint32_t offset = static_cast<uint32_t>(list->pool.size());
      uint32_t count = 0;
      size_t largest = 0;
      float largestWeight = 0.0f;
      float weights = 0.0f;
      for (int j = left; j <= right; ++j) {
        const float w = values[static_cast<size_t>(j - left)] * norm;
        // A pixel without weight gets no entry, so on the y axis its row need not be kept for this
        // destination row.
        if (w == 0.0f) continue;
        const int pixel = mapBoundary(j, sourceLength, boundary);
        // Several window positions can map to the same pixel at an edge. They stay separate
        // entries, and countRowUses counts each one.
        list->pool.push_back(Contributor{w, static_cast<uint16_t>(pixel)});
        if (count == 0 || w > largestWeight) {
          largestWeight = w;
          largest = list->pool.size() - 1;
        }
        weights += w;
        ++count;
      }
      // An empty span would make resampleRowY leave the previous row's values in its target.
      if (count == 0) return false;
      // What rounding left over goes to the largest weight, where it shows least.
      if (weights != 1.0f) list->pool[largest].weight += 1.0f - weights;
      list->spans[static_cast<size_t>(i)] = Span{count, offset};
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- rows

void ImageResampler::scaleRowSet(float* row, const float* source, float weight, int n) {
  for (int i = 0; i < n; ++i) row[i] = weight * source[i];
}

void ImageResampler::scaleRowAdd(float* row, const float* source, float weight, int n) {
  for (int i = 0; i < n; ++i) row[i] += weight * source[i];
}

// Needed because kernels with negative parts can go past the source's range, for example beside a
// hard edge.
void ImageResampler::clampRow(float* row, int n, float low, float high) {
  for (int i = 0; i < n; ++i) {
    const float v = row[i];
    row[i] = v < low ? low : (v > high ? high : v);
  }
}

// The destination needs one float per span and must not overlap the source, which is still being
// read while results are written.
void ImageResampler::resampleRow(float* destination, const float* source, const ContributorList& list) {
  const size_t n = list.spans.size();
  const Contributor* pool = list.pool.data();
  size_t i = 0;
  // Two pixels at a time: two independent sums keep the adder busy. Each
  // sum still adds its own contributors in their order.
  for (; i + 1 < n; i += 2) {
    const Span a = list.spans[i], b = list.spans[i + 1];
    const Contributor* ca = pool + a.offset;
    const Contributor* cb = pool + b.offset;
    const uint32_t both = a.count < b.count ? a.count : b.count;
    float sa = 0.0f, sb = 0.0f;
    uint32_t k = 0;
    for (; k < both; ++k) {
      sa += ca[k].weight * source[ca[k].pixel];
      sb += cb[k].weight * source[cb[k].pixel];
    }
    // At most one of these two loops runs, for whichever pixel has more contributors.
    for (uint32_t j = k; j < a.count; ++j) sa += ca[j].weight * source[ca[j].pixel];
    for (uint32_t j = k; j < b.count; ++j) sb += cb[j].weight * source[cb[j].pixel];
    destination[i] = sa;
    destination[i + 1] = sb;
  }
  // Handles the last pixel when the count is odd.
  for (; i < n; ++i) {
    const Span span = list.spans[i];
    const Contributor* c = pool + span.offset;
    float sum = 0.0f;
    for (uint32_t k = 0; k < span.count; ++k) sum += c[k].weight * source[c[k].pixel];
    destination[i] = sum;
  }
}

// ---------------------------------------------------------------- life

ImageResampler::ImageResampler(int sourceWidth, int sourceHeight, int destinationWidth,
                               int destinationHeight, int boundary, float sampleLow, float sampleHigh,
                               const char* filterName, const ContributorList* xList,
                               const ContributorList* yList, float filterXScale, float filterYScale,
                               float sourceXOffset, float sourceYOffset)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      destinationWidth_(destinationWidth),
      destinationHeight_(destinationHeight),
      boundary_(boundary),
      sampleLow_(sampleLow),
      sampleHigh_(sampleHigh) {
  // Sizes out of range are reported with the same status as a failed allocation. The destination
  // has no upper limit here.
  if (sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 || destinationHeight < 1 ||
      sourceWidth > kMaxSourceLength || sourceHeight > kMaxSourceLength) {
    status_ = kOutOfMemory;
    return;
  }
  try {
    destinationRow_.assign(static_cast<size_t>(destinationWidth), 0.0f);
  } catch (const std::bad_alloc&) {
    status_ = kOutOfMemory;
    return;
  }
  // A null name means lanczos4. The name is checked even when the caller supplies both lists.
  const Filter* filter = findFilter(filterName ? filterName : "lanczos4");
  if (!filter) {
    status_ = kBadFilterName;
    return;
  }
  try {
    // The caller's list, or one built and owned here.
    auto take = [&](const ContributorList* given, std::unique_ptr<ContributorList>* own, int s, int d,
                    float scale, float offset) -> const ContributorList* {
      // A list passed in is only borrowed, so it must outlive this object. It must also name only
      // pixels inside this source, because the row code indexes with them directly.
      if (given) return given;
      own->reset(new ContributorList);
      return makeContributorList(own->get(), s, d, boundary, filter->kernel, filter->support, scale, offset)
                 ? own->get()
                 : nullptr;
    };
    xList_ = take(xList, &ownXList_, sourceWidth, destinationWidth, filterXScale, sourceXOffset);
    yList_ = xList_ ? take(yList, &ownYList_, sourceHeight, destinationHeight, filterYScale, sourceYOffset) : nullptr;
    if (!xList_ || !yList_) {
      status_ = kOutOfMemory;
      return;
    }
    if (xList_->spans.size() != static_cast<size_t>(destinationWidth) ||
        yList_->spans.size() != static_cast<size_t>(destinationHeight)) {
      status_ = kOutOfMemory;
      return;
    }
    rowUsesLeft_.assign(static_cast<size_t>(sourceHeight), 0);
    rowBuffered_.assign(static_cast<size_t>(sourceHeight), 0);
    rowSlot_.assign(static_cast<size_t>(sourceHeight), -1);
    countRowUses();

    // The cheaper order: a y operation costs about 4/3 of an x operation.
    int64_t xOps = 0, yOps = 0;
    // One operation is one contributor, so these sums are the cost of resampling a single row or a
    // single column.
    for (const Span& s : xList_->spans) xOps += s.count;
    for (const Span& s : yList_->spans) yOps += s.count;
    // For 100 x 100 to 50 x 50 with the tent, both sums are 200: x first costs 20000 + 13333 =
    // 33333, y first 26666 + 10000 = 36666, so x goes first.
    const int64_t xy = xOps * sourceHeight + (4 * yOps * destinationWidth) / 3;
    const int64_t yx = (4 * yOps * sourceWidth) / 3 + xOps * destinationHeight;
    // On a tie, the order that stores the narrower rows wins.
    delayX_ = xy > yx || (xy == yx && destinationWidth > sourceWidth);
    if (delayX_) {
      intermediateWidth_ = sourceWidth;
      temporaryRow_.assign(static_cast<size_t>(sourceWidth), 0.0f);
    } else {
      intermediateWidth_ = destinationWidth;
    }
  } catch (const std::bad_alloc&) {
    status_ = kOutOfMemory;
  }
}

ImageResampler::~ImageResampler() = default;

// Needs yList_ in place. Counting per entry matches resampleRowY, which takes one use off per
// entry, so a row reaches 0 exactly at its last use.
void ImageResampler::countRowUses() {
  std::fill(rowUsesLeft_.begin(), rowUsesLeft_.end(), 0);
  std::fill(rowBuffered_.begin(), rowBuffered_.end(), 0);
  std::fill(rowSlot_.begin(), rowSlot_.end(), -1);
  for (size_t i = 0; i < yList_->spans.size(); ++i) {
    const Span span = yList_->spans[i];
    const Contributor* c = yList_->begin(i);
    for (uint32_t k = 0; k < span.count; ++k) {
      if (c[k].pixel < rowUsesLeft_.size()) ++rowUsesLeft_[c[k].pixel];
    }
  }
  for (ScanSlot& slot : scan_) slot.row = -1;
}

// Lets another image of the same sizes run through without building the lists again. It does not
// clear a failure.
void ImageResampler::restart() {
  if (status_ != kOkay) return;
  nextSourceRow_ = 0;
  nextDestinationRow_ = 0;
  scan_.clear();
  countRowUses();
}

// ---------------------------------------------------------------- streaming

bool ImageResampler::putLine(const float* row) {
  if (status_ != kOkay || nextSourceRow_ >= sourceHeight_) return false;
  const int r = nextSourceRow_;
  // No destination row needs this one, so it is accepted without taking a slot.
  if (rowUsesLeft_[static_cast<size_t>(r)] == 0) {
    ++nextSourceRow_;
    return true;
  }
  // Looks for a freed slot before adding one, so memory grows only to the largest number of rows
  // waiting at once.
  const int used = static_cast<int>(scan_.size());
  int slot = 0;
  while (slot < used && scan_[static_cast<size_t>(slot)].row >= 0) ++slot;
  if (slot == used) {
    // Call getLine until it answers null after each row put in; otherwise finished rows are not
    // released and the slots can run out.
    if (used == kMaxScanRows) {
      status_ = kScanBufferFull;
      return false;
    }
    try {
      scan_.emplace_back();
    } catch (const std::bad_alloc&) {
      status_ = kOutOfMemory;
      return false;
    }
  }
  ScanSlot& s = scan_[static_cast<size_t>(slot)];
  if (!s.data) {
    s.data.reset(new (std::nothrow) float[static_cast<size_t>(intermediateWidth_)]);
    if (!s.data) {
      status_ = kOutOfMemory;
      return false;
    }
  }
  s.row = r;
  rowBuffered_[static_cast<size_t>(r)] = 1;
  rowSlot_[static_cast<size_t>(r)] = slot;
  // With x delayed the source row is stored as it is; otherwise it is resampled now and stored at
  // the destination width.
  if (delayX_)
    std::memcpy(s.data.get(), row, static_cast<size_t>(sourceWidth_) * sizeof(float));
  else
    resampleRow(s.data.get(), row, *xList_);
  ++nextSourceRow_;
  return true;
}

// Null can mean that more source rows are needed, that all rows have been delivered, or that
// something failed. The returned row is overwritten by the next successful call.
const float* ImageResampler::getLine() {
  if (status_ != kOkay || nextDestinationRow_ >= destinationHeight_) return nullptr;
  const size_t i = static_cast<size_t>(nextDestinationRow_);
  const Span span = yList_->spans[i];
  const Contributor* c = yList_->begin(i);
  // With kWrap the first destination rows may need the last source rows, so nothing comes out
  // until those have been put in.
  for (uint32_t k = 0; k < span.count; ++k)
    if (!rowBuffered_[c[k].pixel]) return nullptr;
  resampleRowY();
  ++nextDestinationRow_;
  return destinationRow_.data();
}

void ImageResampler::resampleRowY() {
  const size_t i = static_cast<size_t>(nextDestinationRow_);
  const Span span = yList_->spans[i];
  const Contributor* c = yList_->begin(i);
  float* target = delayX_ ? temporaryRow_.data() : destinationRow_.data();
  for (uint32_t k = 0; k < span.count; ++k) {
    const size_t row = c[k].pixel;
    ScanSlot& slot = scan_[static_cast<size_t>(rowSlot_[row])];
    // The first contributor overwrites the target, so it needs no clearing between rows.
    if (k == 0)
      scaleRowSet(target, slot.data.get(), c[k].weight, intermediateWidth_);
    else
      scaleRowAdd(target, slot.data.get(), c[k].weight, intermediateWidth_);
    // The slot is released only after its samples were added, and only at the last use, since
    // later destination rows may share it.
    if (--rowUsesLeft_[row] == 0) {
      rowBuffered_[row] = 0;
      rowSlot_[row] = -1;
      slot.row = -1;  // its memory stays for the next row
    }
  }
  if (delayX_) resampleRow(destinationRow_.data(), temporaryRow_.data(), *xList_);
  // Clamping comes last, so overshoot from the first axis still takes part in the second. Equal
  // bounds, or a high below the low, turn it off.
  if (sampleHigh_ > sampleLow_) clampRow(destinationRow_.data(), destinationWidth_, sampleLow_, sampleHigh_);
}
