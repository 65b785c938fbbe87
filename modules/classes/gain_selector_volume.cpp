#include "modules/classes/gain_selector_volume.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modular/parameter_list.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/float_bits.h"
#include "modules/classes/held_runs.h"

void smooth_var_aim(t_smooth_var& fade, float goal) {
  if (fade.target != goal)
    fade.setTarget(goal);
}

// ------------------------------------------------------------------ PlainGain

void PlainGain::init(std::istream&) {
  direct_smooth_setup(gain, 1, "Gain", 0.0f, kDirectParameterLimit, 1.0f,
                      static_cast<int>(sampleRate / 100));
  addParameter(&gain, 0);
}

void PlainGain::process(int frames) {
  smooth_gain_process(gain.smooth, getInput(1), getOutput(1), frames);
}

void smooth_gain_process(t_smooth_var& g, const float* in, float* out, int frames) {
  if (g.remaining == 0) {
    const float v = g.value;
    for (int i = 0; i < frames; ++i)
      out[i] = in[i] * v;
    return;
  }
  for (int i = 0; i < frames; ++i) {
    out[i] = in[i] * g.value;
    g.step();
  }
}

void PlainGain::reset() { gain.smooth.snap(); }

// ------------------------------------------------------- SmoothStereoSelector

void SmoothStereoSelector::init(std::istream&) {
  const int length = static_cast<int>(sampleRate / 100);
  for (int k = 0; k < kPairs; ++k) {
    fades[k].steps = length;
    fades[k].jump(k == 0 ? 1.0f : 0.0f);
  }
  direct_parameter_setup(selector, 1, "Selector", -kDirectParameterLimit, kDirectParameterLimit,
                         0.0f);
  addParameter(&selector, 0);
}

void SmoothStereoSelector::parameterChanged(int, int) {
  const float s = selector.value;
  for (int i = 0; i < kPairs; ++i)
    smooth_var_aim(fades[i], s == static_cast<float>(i) ? 1.0f : 0.0f);
}

void SmoothStereoSelector::process(int frames) {
  float* left = getOutput(1);
  float* right = getOutput(2);
  std::memset(left, 0, static_cast<size_t>(frames) * sizeof(float));
  std::memset(right, 0, static_cast<size_t>(frames) * sizeof(float));
  for (int k = 0; k < kPairs; ++k) {
    t_smooth_var& fade = fades[k];
    if (!(fade.target > 0.0f) && fade.remaining == 0)
      continue; // silent and at rest
    const float* inLeft = getInput(2 * k + 1);
    const float* inRight = getInput(2 * k + 2);
    if (fade.remaining == 0) {
      // At rest: the same sums with a constant gain, no steps to take.
      const float v = fade.value;
      for (int i = 0; i < frames; ++i) {
        left[i] += inLeft[i] * v;
        right[i] += inRight[i] * v;
      }
      continue;
    }
    for (int i = 0; i < frames; ++i) {
      left[i] += inLeft[i] * fade.value;
      right[i] += inRight[i] * fade.value;
      fade.step();
    }
  }
}

void SmoothStereoSelector::reset() {
  for (SmoothVar& fade : fades)
    fade.snap();
}

// -------------------------------------------------- StereoVolumeWithSideChain

namespace {

constexpr float kInaudible = 1e-7f;  // -140 dBFS, under the step of a 24-bit output

// Frame i is heard when any of the four inputs lies at or above kInaudible
// (or is not a number).
inline bool heard_at(const float* const* in, int i) {
  return !(std::fabs(in[0][i]) < kInaudible && std::fabs(in[1][i]) < kInaudible &&
           std::fabs(in[2][i]) < kInaudible && std::fabs(in[3][i]) < kInaudible);
}

#if defined(__SSE2__)
// Whether every frame of [i, i + 16) is quiet.
inline bool quiet_sixteen(const float* const* in, int i) {
  const __m128 limit = _mm_set1_ps(kInaudible);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 quiet = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < 16; j += 4)
      quiet = _mm_and_ps(quiet, _mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(in[c] + i + j), magnitude), limit));
  return _mm_movemask_ps(quiet) == 0xF;
}
#endif

// The first heard frame of [from, to), or `to` when none is.
int first_heard(const float* const* in, int from, int to) {
  int i = from;
#if defined(__SSE2__)
  while (i + 16 <= to && quiet_sixteen(in, i)) i += 16;
#endif
  for (; i < to; ++i)
    if (heard_at(in, i)) return i;
  return to;
}

// The last heard frame of [0, frames), or -1 when none is.
int last_heard(const float* const* in, int frames) {
  int i = frames;
#if defined(__SSE2__)
  while (i >= 16 && quiet_sixteen(in, i - 16)) i -= 16;
#endif
  while (--i >= 0)
    if (heard_at(in, i)) return i;
  return -1;
}

}  // namespace

// The frame of the block before which the gains land, or -1: the first
// frame i that the kQuietFrames frames before it (those of earlier blocks
// counted by quietFrames) all lie quiet. The frames' quiet count is
// quietFrames before frame 0, 0 after a heard frame, one more (up to
// kQuietFrames) after a quiet one, and the gains land at the first frame
// that finds it at kQuietFrames.
int StereoVolumeWithSideChain::landingFrame(const float* const* in, int frames) const {
  if (!landsWhenQuiet) return -1;
  int from = 0;             // the frames from here on are looked at
  int quiet = quietFrames;  // the count before frame `from`
  for (;;) {
    const int at = from + (kQuietFrames - quiet);  // where the count would reach kQuietFrames
    if (at >= frames) return -1;
    const int heard = first_heard(in, from, at);
    if (heard == at) return at;
    from = heard + 1;
    quiet = 0;
  }
}

// Each input holds the bits of its frame 0 through the block, as its writer
// declares or as the block shows.
bool StereoVolumeWithSideChain::inputsHeld(const float* const* in, int frames) const {
  for (int k = 0; k < 4; ++k) {
    if (module_input_held(record, k + 1) >= frames) continue;
    uint32_t first;
    std::memcpy(&first, in[k], sizeof first);
    if (held_run_end(in[k], first, 1, frames) < frames) return false;
  }
  return true;
}

// The quiet count after the block: it follows from the block's last heard
// frame alone.
void StereoVolumeWithSideChain::countQuiet(const float* const* in, int frames) {
  const int last = last_heard(in, frames);
  const int quiet = last < 0 ? quietFrames + frames : frames - 1 - last;
  quietFrames = quiet < kQuietFrames ? quiet : kQuietFrames;
}

void StereoVolumeWithSideChain::init(std::istream& line) {
  const int length = static_cast<int>(sampleRate * 0.01);
  // The name is the line's last word: words before it are the rise limit
  // and "quiet".
  std::vector<std::string> words;
  std::vector<std::streampos> starts;  // where each word's reading began
  for (std::string word;;) {
    const std::streampos start = line.tellg();
    if (!(line >> word)) break;
    words.push_back(word);
    starts.push_back(start);
  }
  if (words.size() >= 2) {
    std::istringstream number(words[0]);
    number.imbue(std::locale::classic());
    float dbPerSecond = 0.0f;
    if (number >> dbPerSecond && number.eof() && std::isfinite(dbPerSecond) && dbPerSecond > 0.0f &&
        sampleRate > 0.0f) {
      rise = static_cast<float>(std::pow(10.0, std::min(dbPerSecond, 1e6f) / (20.0 * sampleRate)));
      lift = 0.25f / sampleRate;
      landsWhenQuiet = words.size() >= 3 && words[1] == "quiet";
    }
  }
  line.clear();
  if (!starts.empty()) line.seekg(starts.back());  // the name is read next
  direct_smooth_setup(gain, 1, "Gain", 0.0f, kDirectParameterLimit, 1.0f, length);
  direct_smooth_setup(sideChainGain, 2, "SideChainGain", 0.0f, kDirectParameterLimit, 1.0f,
                      length);
  gainAverage.init(gain.smooth.value, length);
  sideChainAverage.init(sideChainGain.smooth.value, length);
  gainRise.value = gain.smooth.value;
  sideChainRise.value = sideChainGain.smooth.value;
  addParameter(&gain, 0);
  addParameter(&sideChainGain, 0);
}

void StereoVolumeWithSideChain::process(int frames) {
  const float* inLeft = getInput(1);
  const float* inRight = getInput(2);
  const float* sideLeft = getInput(3);
  const float* sideRight = getInput(4);
  const float* const inputs[4] = {inLeft, inRight, sideLeft, sideRight};
  float* outLeft = getOutput(1);
  float* outRight = getOutput(2);
  t_smooth_var& g = gain.smooth;
  t_smooth_var& s = sideChainGain.smooth;
  if (g.remaining == 0 && s.remaining == 0 && gainAverage.settledAt(g.value) &&
      sideChainAverage.settledAt(s.value) && (rise == 0.0f || (gainRise.value == g.value &&
                                                               sideChainRise.value == s.value))) {
    // Both gains at rest: constant factors, no steps to take.
    const float gv = g.value;
    const float sv = s.value;
    if (frames > 0 && inputsHeld(inputs, frames)) {
      // Every input holds its value through the block (silence, as a rule,
      // or a guard against denormals): so does each output, computed once.
      const float left = (sideLeft[0] * sv + inLeft[0]) * gv;
      const float right = (sideRight[0] * sv + inRight[0]) * gv;
      float* const out[2] = {outLeft, outRight};
      const float values[2] = {left, right};
      held.hold(record, values, out, frames);
      if (landsWhenQuiet) {
        const int quiet = heard_at(inputs, 0) ? 0 : quietFrames + frames;
        quietFrames = quiet < kQuietFrames ? quiet : kQuietFrames;
      }
      return;
    }
    for (int i = 0; i < frames; ++i) {
      outLeft[i] = (sideLeft[i] * sv + inLeft[i]) * gv;
      outRight[i] = (sideRight[i] * sv + inRight[i]) * gv;
    }
    held.moving(record);
    if (landsWhenQuiet) countQuiet(inputs, frames);
    return;
  }
  held.moving(record);
  if (rise > 0.0f) {
    // Nothing heard for a while: the gains land at that frame.
    const int landing = landingFrame(inputs, frames);
    for (int i = 0; i < frames; ++i) {
      if (i == landing) land();
      const float gv = gainAverage.next(gainRise.next(g.value, rise, lift));
      const float sv = sideChainAverage.next(sideChainRise.next(s.value, rise, lift));
      outLeft[i] = (sideLeft[i] * sv + inLeft[i]) * gv;
      outRight[i] = (sideRight[i] * sv + inRight[i]) * gv;
      s.step();
      g.step();
    }
    if (landsWhenQuiet) countQuiet(inputs, frames);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    const float gv = gainAverage.next(g.value);
    const float sv = sideChainAverage.next(s.value);
    outLeft[i] = (sideLeft[i] * sv + inLeft[i]) * gv;
    outRight[i] = (sideRight[i] * sv + inRight[i]) * gv;
    s.step();
    g.step();
  }
}

void StereoVolumeWithSideChain::parameterChanged(int id, int mode) {
  if (mode == PARAM_CHANGED_BY_MESSAGE) return;
  if (id == 1) {
    gainAverage.jump(gain.smooth.value);
    gainRise.value = gain.smooth.value;
  }
  if (id == 2) {
    sideChainAverage.jump(sideChainGain.smooth.value);
    sideChainRise.value = sideChainGain.smooth.value;
  }
}

void StereoVolumeWithSideChain::reset() { land(); }

void StereoVolumeWithSideChain::land() {
  gain.smooth.snap();
  sideChainGain.smooth.snap();
  gainAverage.jump(gain.smooth.value);
  sideChainAverage.jump(sideChainGain.smooth.value);
  gainRise.value = gain.smooth.value;
  sideChainRise.value = sideChainGain.smooth.value;
}
