// Strikes through the plug-in's entry point, one case after another in one
// instance: a factory sound loaded as a state with some values given
// otherwise, the keys of a case struck at their frames on a thread of its
// own (as a host's audio thread), then let go with All Sound Off, so that
// the next case strikes from silence while the engine's noise and the
// strikes' chance go on drawing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_stage_rig.h"

namespace e2e {

// One note-on: its key, velocity and frame from the case's first frame.
struct Strike {
  int key;
  int velocity;
  size_t frame = 0;
};

class StrikeRig : public InstrumentInstanceTest {
 protected:
  // A fresh instance playing `sound` with the values given (by their
  // keys), its Volume `quieter` dB under the sound's own, its damper at its
  // most (a note stops when it is let go).
  void use(const std::string& sound, std::map<std::string, double> values, double quieter) {
    freshInstance();
    values.emplace("damping", 0.001);
    values["volume"] = volumeOf(sound) - quieter;
    std::string state = soundState(sound, values);
    ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), &state[0]),
              static_cast<intptr_t>(state.size()));
    render(2 * kBlock);
  }
  // The strikes over `frames` (left and right keep them; at most 16 in a
  // block, of at most 16 keys), then every key let go and the sound
  // cleared for 50 ms (not kept).
  void play(const std::vector<Strike>& strikes, size_t frames) {
    std::thread([&] {
      left.clear();
      right.clear();
      for (size_t at = 0; at < frames; at += kBlock) {
        EventBlock<16> block;
        for (const Strike& s : strikes)
          if (s.frame >= at && s.frame < at + kBlock) block.add(static_cast<int32_t>(s.frame - at), 0x90, s.key, s.velocity);
        render(std::min<size_t>(kBlock, frames - at), block.numEvents ? block.get() : nullptr);
      }
      const std::vector<float> l = left, r = right;
      EventBlock<17> off;  // each key once
      std::vector<int> keys;
      for (const Strike& s : strikes)
        if (std::find(keys.begin(), keys.end(), s.key) == keys.end() && keys.size() < 16) keys.push_back(s.key);
      for (int key : keys) off.add(0, 0x80, key, 0);
      off.add(0, 0xB0, 120, 0);
      render(kRate / 20, off.get());
      left = l;
      right = r;
    }).join();
  }
  // The mid of both channels of the last play (half their sum: the mono
  // sound whatever the spread).
  std::vector<float> mid() const {
    std::vector<float> m(left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (left[i] + right[i]);
    return m;
  }
  // The larger peak of the two channels of the last play.
  float peak() const {
    float p = 0.0f;
    for (size_t i = 0; i < left.size(); ++i) p = std::max({p, std::fabs(left[i]), std::fabs(right[i])});
    return p;
  }
  // The sound's own Volume (dB), from its factory values.
  static double volumeOf(const std::string& sound) {
    lua_State* L = productScriptState("local library = require 'sound_library'\n"
                                      "local _, s = library.find(library.factory, '" + sound + "')\n"
                                      "return s.values.volume\n");
    if (!L) return 0.0;
    const double volume = lua_tonumber(L, -1);
    lua_close(L);
    return volume;
  }
};

}  // namespace e2e
