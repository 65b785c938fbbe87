// The three plucked strings (guitar_string, guitar_string_kt1,
// electric_guitar_string) rendered through their creators over a fixed
// scenario, against renders kept in tests/data: a pluck ringing at a fret, a
// fret change with a second pluck, a bend, the palm engaging and the left
// hand lifting (mute). Every output of each string is compared, so that any
// change to the signal path shows. The renders were made by this test with
// KVF_WRITE_RENDERS=1 set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kStringFrames = 12288;
constexpr int kStringBlock = 256;

// The input levels of frame n, in port order: palm (1 up, 0 muting), left
// hand, right hand, hammer, fret pitch in octaves, bend in octaves,
// velocity (and the electric string's palm modulation, 0).
float level(int port, int n) {
  switch (port) {
    case 1: return n < 10240 ? 1.0f : 0.0f;
    case 2: return n < 8192 ? 1.0f : 0.0f;
    case 3: return (n < 3000 || (n >= 4096 && n < 6000)) ? 1.0f : 0.0f;
    case 4: return 0.0f;
    case 5: return n < 4096 ? 5.0f / 12.0f : 7.0f / 12.0f;
    case 6: return (n >= 6144 && n < 7168) ? 0.02f * static_cast<float>(n - 6144) / 1024.0f : 0.0f;
    case 7: return 0.8f;
    default: return 0.0f;
  }
}

std::vector<float> render_string(t_module* module) {
  ModuleRig rig(module);
  const int inputs = module->n_inputs, outputs = module->n_outputs;
  std::vector<float> out;
  for (int at = 0; at < kStringFrames; at += kStringBlock) {
    for (int port = 1; port <= inputs; ++port)
      for (int n = 0; n < kStringBlock; ++n)
        rig.in(port)[n] = level(port, at + n);
    rig.run(kStringBlock);
    for (int port = 1; port <= outputs; ++port)
      out.insert(out.end(), rig.out(port), rig.out(port) + kStringBlock);
  }
  return out;
}

std::string path_of(const char* name) {
  return std::string(KVF_SOURCE_DIR "/tests/data/") + name + "_render.f32";
}

// Little-endian 32-bit floats, nothing else.
std::vector<float> read_floats(const std::string& path) {
  std::vector<float> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return v;
  unsigned char b[4];
  while (std::fread(b, 1, 4, f) == 4) {
    const uint32_t u = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    float x;
    std::memcpy(&x, &u, 4);
    v.push_back(x);
  }
  std::fclose(f);
  return v;
}

void write_floats(const std::string& path, const std::vector<float>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  for (float x : v) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    std::fwrite(b, 1, 4, f);
  }
  std::fclose(f);
}

struct RenderCase {
  const char* name;
  t_module* (*create)(const char*);
};

class GuitarStringRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(GuitarStringRender, MatchesTheKeptRender) {
  const RenderCase& c = GetParam();
  t_module* module = c.create("44100 256 0 s");
  ASSERT_NE(module, nullptr);
  const std::vector<float> now = render_string(module);
  const std::string path = path_of(c.name);
  const char* write = std::getenv("KVF_WRITE_RENDERS");
  if (write != nullptr && std::string(write) == "1") {
    write_floats(path, now);
    return;
  }
  const std::vector<float> kept = read_floats(path);
  ASSERT_EQ(kept.size(), now.size()) << path;
  double error = 0.0, energy = 0.0;
  size_t differing = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(std::isfinite(now[i])) << i;
    const double d = static_cast<double>(now[i]) - kept[i];
    error += d * d;
    energy += static_cast<double>(kept[i]) * kept[i];
    differing += now[i] != kept[i];
  }
  ASSERT_GT(energy, 1e-3) << "the scenario must sound";
  EXPECT_LE(std::sqrt(error / energy), 1e-6) << differing << " samples differ";
  RecordProperty("differing_samples", static_cast<int>(differing));
}

INSTANTIATE_TEST_SUITE_P(Strings, GuitarStringRender,
                         ::testing::Values(RenderCase{"guitar_string", create_guitar_string},
                                           RenderCase{"guitar_string_kt1", create_guitar_string_kt1},
                                           RenderCase{"electric_guitar_string", create_electric_guitar_string}),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// guitar_string's other signal paths over the same scenario: the bridge's
// dispersion in place of the fret's (variable inharmonicity off), the body
// off, and the output low-pass of plectrum type 0.
struct SettingsCase {
  const char* name;
  float plectrum_type, variable_inharmonicity, body;
};

void set_value(t_module* module, int id, float value) {
  t_message m = test_message(MSG_VALUE, id, value);
  module->set_value(module, &m);
}

class GuitarStringSettingsRender : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(GuitarStringSettingsRender, MatchesTheKeptRender) {
  const SettingsCase& c = GetParam();
  t_module* module = create_guitar_string("44100 256 0 s");
  ASSERT_NE(module, nullptr);
  set_value(module, 39, c.plectrum_type);
  set_value(module, 120, c.variable_inharmonicity);
  set_value(module, 103, c.body);
  const std::vector<float> now = render_string(module);
  const std::string path = path_of((std::string("guitar_string_") + c.name).c_str());
  const char* write = std::getenv("KVF_WRITE_RENDERS");
  if (write != nullptr && std::string(write) == "1")
    return write_floats(path, now);
  const std::vector<float> kept = read_floats(path);
  ASSERT_EQ(kept.size(), now.size()) << path;
  double error = 0.0, energy = 0.0;
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(std::isfinite(now[i])) << i;
    error += (static_cast<double>(now[i]) - kept[i]) * (static_cast<double>(now[i]) - kept[i]);
    energy += static_cast<double>(kept[i]) * kept[i];
  }
  ASSERT_GT(energy, 1e-3) << "the scenario must sound";
  EXPECT_LE(std::sqrt(error / energy), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Settings, GuitarStringSettingsRender,
                         ::testing::Values(SettingsCase{"bridge_dispersion", 1.0f, 0.0f, 1.0f},
                                           SettingsCase{"body_off", 2.0f, 1.0f, 0.0f},
                                           SettingsCase{"type0_bridge_dispersion_body_off", 0.0f, 0.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
