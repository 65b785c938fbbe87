#include "modules/effects/peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/record_creation.h"
#include "modules/classes/float_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kDefaultThresholdDb = -4.0f, kDefaultHoldMs = 15.0f, kDefaultReleaseMs = 10.0f;
constexpr int kMeterFrames = 2000;       // frames between posts, at the least
constexpr float kRestExcess = 1.0f / 65536.0f;  // y this near 1 with nothing asked rests

t_peak_limiter* limiter_of(t_module* m) { return reinterpret_cast<t_peak_limiter*>(m); }

void come_to_rest(t_peak_limiter* r) {
  r->resting = true;
  r->held = 1.0f;
  r->hold_left = 0;
  // The state an attack on a reduction of 1 leaves: the next rise starts
  // from there as from any other attack.
  r->envelope.state = 1.0f;
  r->envelope.pole = 0.0f;
  r->envelope.y = 1.0f;
}

// The first frame from `from` whose larger magnitude lies above the
// threshold (NaN counts as not above), or `frames`.
int first_over(const float* a, const float* b, int from, int frames, float threshold) {
  int i = from;
#if defined(__SSE2__)
  // Eight frames of both channels at a time while none lies above; the
  // eight that hold one are looked through a frame at a time.
  const __m128 limit = _mm_set1_ps(threshold);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  for (; i + 8 <= frames; i += 8) {
    const __m128 over = _mm_or_ps(
        _mm_or_ps(_mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(a + i), magnitude), limit),
                  _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(a + i + 4), magnitude), limit)),
        _mm_or_ps(_mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(b + i), magnitude), limit),
                  _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(b + i + 4), magnitude), limit)));
    if (_mm_movemask_ps(over) != 0)
      break;
  }
#endif
  for (; i < frames; ++i)
    if (std::fabs(a[i]) > threshold || std::fabs(b[i]) > threshold)
      return i;
  return frames;
}

// Posts the deepest reduction of the stretch since the last post, when a
// stretch of kMeterFrames has passed and the figure changed.
void meter(t_module* m, t_peak_limiter* r, int frames) {
  r->meter_frames += frames;
  if (r->meter_frames < kMeterFrames)
    return;
  r->meter_frames = 0;
  const float db = r->gain_minimum < 1.0f ? static_cast<float>(-20.0 * std::log10(r->gain_minimum)) : 0.0f;
  r->gain_minimum = 1.0f;
  if (db != r->reduction_posted) {
    module_gui_post_float(m->gui_writer, m, PEAK_LIMITER_REDUCTION_DB, db);
    r->reduction_posted = db;
  }
}

}  // namespace

t_module* create_peak_limiter(const char* line) {
  // "rate block name" takes the defaults; "rate block threshold hold
  // release name" gives all three.
  int words = 0;
  for (const char* c = line ? line : ""; *c;) {
    while (*c == ' ' || *c == '\t')
      ++c;
    if (!*c)
      break;
    ++words;
    while (*c && *c != ' ' && *c != '\t')
      ++c;
  }
  const int count = words == 3 ? 0 : 3;
  t_values_line f;
  if (!read_complete_values_line(line, count, "peak_limiter", &f))
    return nullptr;
  if (count == 0) {
    f.values[0] = kDefaultThresholdDb;
    f.values[1] = kDefaultHoldMs;
    f.values[2] = kDefaultReleaseMs;
  }
  const float threshold_db = f.values[0], hold_ms = f.values[1], release_ms = f.values[2];
  if (!(threshold_db >= -60.0f && threshold_db <= 0.0f) || !(hold_ms >= 0.0f && hold_ms <= 1000.0f) ||
      !(release_ms >= 0.1f && release_ms <= 10000.0f)) {
    module_report("peak_limiter: threshold (-60..0 dB), hold (0..1000 ms) or release (0.1..10000 ms) out of "
                  "range in \"%s\"\n",
                  line);
    return nullptr;
  }
  t_peak_limiter* r = new_module_object<t_peak_limiter>(2, 2, "peak_limiter", f.name);
  if (!r)
    return nullptr;
  r->sample_rate = f.sample_rate;
  r->threshold = static_cast<float>(std::pow(10.0, threshold_db / 20.0));
  r->inverse = 1.0f / r->threshold;
  r->hold_frames = static_cast<int>(std::lround(hold_ms * 0.001 * f.sample_rate));
  r->attack_set = t_one_pole{0.0f, 0.0f, 1.0f};
  r->release_set = one_pole_from_angle(1000.0 / (static_cast<double>(release_ms) * f.sample_rate));
  come_to_rest(r);
  r->gain_minimum = 1.0f;
  t_module* m = &r->module;
  module_install_slots(m, {nullptr, peak_limiter_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           peak_limiter_reset});
  return m;
}

void peak_limiter_reset(t_module* m) { come_to_rest(limiter_of(m)); }

void peak_limiter_process(t_module* m, int frames) {
  t_peak_limiter* r = limiter_of(m);
  const float* in[2] = {module_input_or_silence(m, 1), module_input_or_silence(m, 2)};
  float* out[2] = {module_output_buffer(m, 1), module_output_buffer(m, 2)};
  if (!out[0] || !out[1] || frames <= 0)
    return;
  const float threshold = r->threshold;
  if (r->resting && module_input_held(m, 1) >= frames && module_input_held(m, 2) >= frames &&
      first_over(in[0], in[1], 0, 1, threshold) == 1) {
    const float values[2] = {in[0][0], in[1][0]};
    r->held_outputs.hold(m, values, out, frames);
    meter(m, r, frames);
    return;
  }
  r->held_outputs.moving(m);
  int i = 0;
  while (i < frames) {
    if (r->resting) {
      // At rest the inputs pass as they are, up to the next peak.
      const int next = first_over(in[0], in[1], i, frames, threshold);
      for (int k = 0; k < 2; ++k)
        std::memcpy(out[k] + i, in[k] + i, sizeof(float) * static_cast<size_t>(next - i));
      i = next;
      if (i == frames)
        break;
      r->resting = false;
    }
    for (; i < frames; ++i) {
      const float a = in[0][i], b = in[1][i];
      float x = std::max(std::fabs(a), std::fabs(b)) * r->inverse;
      // Under the threshold, or a broken sample (NaN, infinite: the host's
      // guard writes it as 0), which asks for nothing.
      if (!(x >= 1.0f) || !std::isfinite(x))
        x = 1.0f;
      if (x >= r->held) {
        r->held = x;
        r->hold_left = r->hold_frames;
      } else if (r->hold_left > 0) {
        --r->hold_left;
      } else {
        r->held = x;
      }
      const float y = std::max(r->envelope.step(r->held, r->attack_set, r->release_set), x);
      const float g = 1.0f / y;
      out[0][i] = a * g;
      out[1][i] = b * g;
      r->gain_minimum = std::min(r->gain_minimum, g);
      if (r->held == 1.0f && y - 1.0f < kRestExcess) {
        come_to_rest(r);
        ++i;
        break;
      }
    }
  }
  meter(m, r, frames);
}
