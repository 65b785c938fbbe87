#include "modules/classes/gain_selector_volume.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/classes/direct_parameter_setup.h"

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

void StereoVolumeWithSideChain::countQuiet(float a, float b, float c, float d) {
  constexpr float kInaudible = 1e-7f;  // -140 dBFS, under the step of a 24-bit output
  const bool heard = !(std::fabs(a) < kInaudible && std::fabs(b) < kInaudible && std::fabs(c) < kInaudible &&
                       std::fabs(d) < kInaudible);
  quietFrames = heard ? 0 : (quietFrames < kQuietFrames ? quietFrames + 1 : kQuietFrames);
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
    for (int i = 0; i < frames; ++i) {
      outLeft[i] = (sideLeft[i] * sv + inLeft[i]) * gv;
      outRight[i] = (sideRight[i] * sv + inRight[i]) * gv;
    }
    if (landsWhenQuiet)
      for (int i = 0; i < frames; ++i) countQuiet(inLeft[i], inRight[i], sideLeft[i], sideRight[i]);
    return;
  }
  if (rise > 0.0f) {
    bool landed = false;
    for (int i = 0; i < frames; ++i) {
      if (quietFrames >= kQuietFrames && !landed) {  // nothing was heard for a while
        land();
        landed = true;
      }
      const float gv = gainAverage.next(gainRise.next(g.value, rise, lift));
      const float sv = sideChainAverage.next(sideChainRise.next(s.value, rise, lift));
      outLeft[i] = (sideLeft[i] * sv + inLeft[i]) * gv;
      outRight[i] = (sideRight[i] * sv + inRight[i]) * gv;
      if (landsWhenQuiet) countQuiet(inLeft[i], inRight[i], sideLeft[i], sideRight[i]);
      s.step();
      g.step();
    }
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
