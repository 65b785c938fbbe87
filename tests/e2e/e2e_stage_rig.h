// The stage's test rig through the plug-in's entry point: a factory sound's
// state with some values given otherwise, loaded into a fresh instance and
// played on a thread of its own, and the numbers a numpy program prints
// about the renders (both channels of each).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"

namespace e2e {

// The text of a factory sound's state (the present state version) with some values
// given otherwise, by their keys.
inline std::string soundState(const std::string& sound, const std::map<std::string, double>& values) {
  std::string body = "local library = require 'sound_library'\n"
                     "local list = require(appInfo.lowerCaseUnqualifiedName .. '_params')\n"
                     "local given = {}\n";
  for (const auto& [key, value] : values) body += "given['" + key + "'] = " + std::to_string(value) + "\n";
  body += "for _, s in ipairs(library.factory) do\n"
          "  if s.name == '" + sound + "' then\n"
          "    local v = library.valuesOf(s)\n"
          "    for i, p in ipairs(list) do if given[p.key] then v[i] = given[p.key] end end\n"
          "    return library.stateText(v)\n"
          "  end\n"
          "end\n";
  lua_State* L = productScriptState(body);
  if (!L) return "";
  const std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_close(L);
  EXPECT_FALSE(text.empty()) << "no factory sound " << sound;
  return text;
}

struct Note {
  size_t frame;
  int key;
  size_t held = kRate * 3 / 10;
};

class StageRig : public InstrumentInstanceTest {
 protected:
  // `state` loaded into a fresh instance, then the notes (velocity 100)
  // over `frames` frames, on a thread of its own (or on the thread that made
  // the instance, as the render program plays); left and right hold what
  // played.
  void play(const std::string& state, const std::vector<Note>& notes, size_t frames, bool onThisThread = false) {
    freshInstance();
    std::string copy = state;
    ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(copy.size()), &copy[0]),
              static_cast<intptr_t>(copy.size()));
    auto run = [&] {
      render(2 * kBlock);  // the volume's glide
      left.clear();
      right.clear();
      std::vector<std::pair<size_t, std::pair<int, int>>> events;
      for (const Note& n : notes) {
        events.push_back({n.frame, {0x90, n.key}});
        events.push_back({n.frame + n.held, {0x80, n.key}});
      }
      for (size_t at = 0; at < frames; at += kBlock) {
        EventBlock<8> block;
        for (const auto& e : events)
          if (e.first >= at && e.first < at + kBlock)
            block.add(static_cast<int32_t>(e.first - at), e.second.first, e.second.second,
                      e.second.first == 0x90 ? 100 : 0);
        render(std::min<size_t>(kBlock, frames - at), block.numEvents ? block.get() : nullptr);
      }
    };
    if (onThisThread) run();
    else std::thread(run).join();
  }
  // Both channels of the last play, one after the other.
  std::string channels() const {
    std::string data(reinterpret_cast<const char*>(left.data()), left.size() * sizeof(float));
    data.append(reinterpret_cast<const char*>(right.data()), right.size() * sizeof(float));
    return data;
  }
  // The lines of numbers a numpy program prints about data (x: the
  // renders, each both channels of n frames), one per row of a test's
  // table: `lines` of them, or none when it prints otherwise.
  static std::vector<std::vector<double>> numbers(const std::string& program, const std::string& data, size_t n,
                                                  size_t lines) {
    const std::string head = "import sys, numpy as np\nrate = 44100\nn = " + std::to_string(n) +
                             "\nx = np.fromfile(sys.argv[1], '<f4').astype(np.float64).reshape(-1, 2, n)\n";
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(head + program, data);
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<std::vector<double>> out;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      out.emplace_back();
      for (double v; words >> v;) out.back().push_back(v);
    }
    EXPECT_EQ(out.size(), lines) << result.out;
    if (out.size() != lines) out.clear();
    return out;
  }
  // The renders of each state with the notes, both channels of each.
  std::string renders(const std::vector<std::string>& states, const std::vector<Note>& notes, size_t frames) {
    std::string data;
    for (const std::string& state : states) {
      play(state, notes, frames);
      data += channels();
    }
    return data;
  }
};

}  // namespace e2e
