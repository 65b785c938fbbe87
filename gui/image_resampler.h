// ImageResampler: a separable, row-streaming resampler for one channel of
// one image. Source rows go in one at a time, top to bottom; each destination
// row comes out as soon as every source row it depends on has arrived, so
// memory is one band of rows, not a whole intermediate image. Each axis is
// filtered with a precomputed contributor list: for every destination pixel,
// the source pixels and weights that make it.
//
// The numbers are exact in single precision: kernels, contributor lists and
// row sums are float, evaluated in a fixed order (no contraction), so that
// results can be reproduced outside. Transcendental functions (sin, cos,
// exp, sqrt) are taken in double on float arguments and rounded to float.
//
// It knows nothing of images or the GUI; resampleImage (resample_image.h)
// drives one per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ImageResampler {
 public:
  typedef float (*t_kernel)(float t);

  struct Filter {
    const char* name;
    t_kernel kernel;
    float support;  // half-width of the kernel
  };

  // One source pixel's share of a destination pixel. Sources are at most
  // 65536 pixels long.
  struct Contributor {
    float weight;
    uint16_t pixel;
  };

  // Contributors of one destination pixel: `count` of them from `offset` on
  // in the list's pool. Counts and offsets are 32-bit: a strong shrink with a
  // wide kernel gives a single pixel far more than 65535 contributors.
  struct Span {
    uint32_t count;
    uint32_t offset;
  };

  // The contributor list of one axis.
  struct ContributorList {
    std::vector<Span> spans;  // one per destination pixel
    std::vector<Contributor> pool;
    const Contributor* begin(size_t i) const { return pool.data() + spans[i].offset; }
  };

  enum Status { kOkay = 0, kOutOfMemory = 1, kBadFilterName = 2, kScanBufferFull = 3 };
  enum Boundary { kWrap = 0, kReflect = 1, kClamp = 2 };

  static const int kMaxScanRows = 16384;
  static const int kMaxSourceLength = 65536;

  // A null filter name means "lanczos4". Lists given by the caller are used
  // as they are (neither built nor freed here); they must match the sizes.
  ImageResampler(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight,
                 int boundary, float sampleLow, float sampleHigh, const char* filterName,
                 const ContributorList* xList, const ContributorList* yList, float filterXScale,
                 float filterYScale, float sourceXOffset, float sourceYOffset);
  ~ImageResampler();
  ImageResampler(const ImageResampler&) = delete;
  ImageResampler& operator=(const ImageResampler&) = delete;

  // Takes the next source row (source-width floats). True when the row was
  // taken or no destination row needs it; false once every source row was
  // given, or on failure (status 1 or 3).
  bool putLine(const float* row);
  // The next destination row (destination-width floats, owned here and valid
  // until the next call), or null while a row it needs is missing or when
  // every row was given.
  const float* getLine();
  // Rewinds to the first source and destination row for another image of
  // the same geometry (does nothing unless the status is 0).
  void restart();

  int status() const { return status_; }
  // For resamplers of the other channels of the same image.
  void contributorLists(const ContributorList** x, const ContributorList** y) const {
    *x = xList_;
    *y = yList_;
  }
  // True when the x resampling waits until rows have been combined in y.
  bool delaysX() const { return delayX_; }

  static int filterCount();
  static const char* filterName(int index);  // null outside 0..15
  static const Filter* findFilter(const char* name);  // exact name; null when unknown

  // Source index j on an axis of length n under the boundary rule.
  static int mapBoundary(int j, int n, int boundary);
  // Builds the list of one axis; false (list untouched or partial) when a
  // destination pixel gets no contributor, the sizes are unusable or memory
  // runs out.
  static bool makeContributorList(ContributorList* list, int sourceLength, int destinationLength,
                                  int boundary, t_kernel kernel, float support, float filterScale,
                                  float sourceOffset);

  // Row helpers: row = weight * source, row += weight * source, and each
  // sample clamped to [low, high].
  static void scaleRowSet(float* row, const float* source, float weight, int n);
  static void scaleRowAdd(float* row, const float* source, float weight, int n);
  static void clampRow(float* row, int n, float low, float high);
  // Each destination sample of one row as the sum of weight x source sample
  // over its contributors (0 without any).
  static void resampleRow(float* destination, const float* source, const ContributorList& list);

 private:
  void countRowUses();
  void resampleRowY();

  int intermediateWidth_ = 0;
  int sourceWidth_, sourceHeight_;
  int destinationWidth_, destinationHeight_;
  int boundary_;
  std::vector<float> destinationRow_;
  std::vector<float> temporaryRow_;  // only when x is delayed
  const ContributorList* xList_ = nullptr;
  const ContributorList* yList_ = nullptr;
  std::unique_ptr<ContributorList> ownXList_, ownYList_;  // lists built here
  bool delayX_ = false;
  std::vector<int> rowUsesLeft_;       // per source row
  std::vector<uint8_t> rowBuffered_;   // per source row
  std::vector<int> rowSlot_;           // per source row: its scan slot while buffered
  struct ScanSlot {
    int row = -1;  // -1: free
    std::unique_ptr<float[]> data;  // kept for reuse once allocated
  };
  // At most kMaxScanRows slots, grown as rows need them; slots are taken
  // first free first, so the band of buffered rows stays at the front.
  std::vector<ScanSlot> scan_;
  int nextSourceRow_ = 0;
  int nextDestinationRow_ = 0;
  int status_ = kOkay;
  float sampleLow_, sampleHigh_;
};
