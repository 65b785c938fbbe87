#include "modules/modal/kvf_mode_sets.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <type_traits>

namespace {

constexpr int generated_bodies = 6;  // codes 0..5
constexpr int quality_count = 4;     // the mode counts 4, 17, 31, 71
constexpr int manual_modes = 4;
constexpr int manual_width = 6;

using Generator = void (*)(double*, double*, int, int*);
const Generator generators[generated_bodies] = {
    kvf_resonator_modes_harmonic,  kvf_resonator_modes_free_beam,
    kvf_resonator_modes_beam_sqrt2, kvf_resonator_modes_circular,
    kvf_resonator_modes_rect_membrane, kvf_resonator_modes_rect_plate};

bool two_dimensional(int body) { return body == 4 || body == 5; }

// A generated set: the ratio array as the generator left it, and its
// shapes (room for the largest set; only the pages a set writes are ever
// given memory).
struct StoredSet {
  double ratios[kvf_modes_ratio_capacity];
  double log_ratios[kvf_modes_max];  // of the first N ratios
  int width;
  double shapes[kvf_modes_shape_capacity];
};

struct Table {
  StoredSet sets[generated_bodies][quality_count];
  double manual_shapes[manual_modes * manual_width];
};

// The table is plain static storage, filled once (table_once) and never
// destroyed: no destructor runs for it at exit or unload, and nothing of it
// lies on the heap. A host may end the process while its audio thread still
// runs a resonator that reads it.
static_assert(std::is_trivially_destructible<Table>::value, "nothing to destroy at exit");
Table stored_table;
std::once_flag table_once;
std::atomic<const Table*> table_ready{nullptr};

void fill_table() {
  Table& table = stored_table;
  for (int body = 0; body < generated_bodies; ++body)
    for (int q = 0; q < quality_count; ++q) {
      StoredSet& set = table.sets[body][q];
      const int n = kvf_resonator_mode_count(body, q);
      generators[body](set.ratios, set.shapes, n, &set.width);
      for (int k = 0; k < n; ++k) set.log_ratios[k] = std::log(set.ratios[k]);
    }
  double ratios[manual_modes];
  int width = 0;
  kvf_resonator_modes_manual(ratios, table.manual_shapes, 1, 1, 1, 1, &width);
  table_ready.store(&table, std::memory_order_release);
}

const Table& table() {
  const Table* t = table_ready.load(std::memory_order_acquire);
  if (!t) {
    kvf_mode_sets_prepare();
    t = table_ready.load(std::memory_order_acquire);
  }
  return *t;
}

}  // namespace

int kvf_resonator_mode_count(int body, int quality) {
  if (body == kvf_body_manual) return (quality >= 1 && quality <= 3) ? quality + 1 : 1;
  static const int counts[] = {4, 17, 31, 71};
  return (quality >= 0 && quality <= 3) ? counts[quality] : 31;
}

void kvf_mode_sets_prepare() { std::call_once(table_once, fill_table); }

KvfModeSet kvf_mode_set(int body, int quality, const double* manual) {
  if (body < 0 || body > kvf_body_manual) body = 0;
  KvfModeSet set;
  if (kvf_body_is_tube(body)) return set;
  const Table& t = table();
  set.mode_count = kvf_resonator_mode_count(body, quality);
  if (body == kvf_body_manual) {
    set.grid_width = manual_width;
    set.ratios = manual;
    set.shapes = t.manual_shapes;
    return set;
  }
  // The count of a quality outside 0..3 is that of quality 2.
  const StoredSet& stored = t.sets[body][(quality >= 0 && quality <= 3) ? quality : 2];
  set.grid_width = stored.width;
  set.two_dimensional = two_dimensional(body) ? 1 : 0;
  set.ratios = stored.ratios;
  set.shapes = stored.shapes;
  set.log_ratios = stored.log_ratios;
  return set;
}
