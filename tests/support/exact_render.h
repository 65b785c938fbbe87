// Fixed renders of a module record compared to the bit with renders kept in
// tests/data/renders (raw little-endian floats). A scenario is a list of
// steps: messages first, then frames through the tick slot (one at a time)
// or the process slot (in blocks); every output's samples are interleaved
// frame by frame. KVF_WRITE_RENDERS=1 in the environment writes the files
// instead of comparing (to record a new scenario).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "modular/module.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace exact_render {

struct Message {
  int kind;
  int id;
  float value;
};

struct Step {
  std::vector<Message> messages;
  int frames;
  int block; // 0: through the tick slot
};

// The message kinds of the renders' tables, in short.
constexpr int P = MSG_POSITION_INT;
constexpr int F = MSG_POSITION_FLOAT;

// Input port (from 1) at frame n of the whole render.
typedef std::function<float(int port, int n)> Inputs;

inline std::vector<float> render(t_module* m, const Inputs& inputs, const std::vector<Step>& steps) {
  ModuleRig rig(m);
  std::vector<float> heard;
  int n = 0;
  for (const Step& step : steps) {
    for (const Message& k : step.messages) {
      t_message message = test_message(k.kind, k.id, k.value);
      m->set_value(m, &message);
    }
    const int block = step.block > 0 ? step.block : 1;
    for (int done = 0; done < step.frames; done += block) {
      const int frames = step.frames - done < block ? step.frames - done : block;
      for (int p = 1; p <= m->n_inputs; ++p)
        for (int i = 0; i < frames; ++i)
          rig.in(p)[i] = inputs(p, n + i);
      if (step.block > 0)
        m->process(m, frames);
      else
        m->tick(m);
      for (int i = 0; i < frames; ++i)
        for (int o = 1; o <= m->n_outputs; ++o)
          heard.push_back(rig.out(o)[i]);
      n += frames;
    }
  }
  return heard;
}

// Compares with tests/data/renders/<name>.f32, bit for bit.
inline void expect_stored(const std::string& name, const std::vector<float>& got) {
  const std::string path = std::string(KVF_SOURCE_DIR) + "/tests/data/renders/" + name + ".f32";
  const char* write = std::getenv("KVF_WRITE_RENDERS");
  if (write && std::strcmp(write, "1") == 0) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(got.data()), static_cast<std::streamsize>(got.size() * sizeof(float)));
    ASSERT_TRUE(out.good()) << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no stored render " << path;
  std::vector<float> want;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x))
    want.push_back(x);
  ASSERT_EQ(want.size(), got.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    uint32_t a, b;
    std::memcpy(&a, &want[i], sizeof a);
    std::memcpy(&b, &got[i], sizeof b);
    ASSERT_EQ(a, b) << name << ": sample " << i << " is " << got[i] << ", stored " << want[i];
  }
}

// A repeatable noise in [-1, 1) per port and frame.
inline float noise(int port, int n) {
  uint32_t s = static_cast<uint32_t>(n) * 2654435761u + static_cast<uint32_t>(port) * 40503u + 12345u;
  s ^= s >> 15;
  s *= 2246822519u;
  s ^= s >> 13;
  return static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
}

}  // namespace exact_render
