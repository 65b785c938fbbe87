// kvf_resonator against its recorded output: every topology with every mode
// set through a strike, a frequency glide under pitch modulation, a damped
// release and a second strike, within 1e-6 relative RMS of the output the
// scalar implementation gave (kvf_resonator_reference.f32, little-endian
// floats, the cases in the order below). KVF_RECORD_REFERENCE=FILE writes
// the file from the build under test instead. On every instruction set this
// processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/modal/kvf_resonator_module.h"
#include "tests/support/every_target.h"
#include "tests/support/recorded_render.h"

namespace {

constexpr int frames = 2400;

// One case's output through the module's process callback, in blocks of 256.
std::vector<float> render_reference(int topology, int set, float tilt = 0.0f) {
  t_module* m = create_kvf_resonator("44100 1024 reference");
  if (!m) return {};
  KvfResonatorParameters& p = kvf_resonator_data(m)->params;
  auto load = [m](Parameter& parameter, float value) {
    parameter.setValue(value);
    m->changed(m, parameter.getId(), 1);
  };
  load(p.topology, static_cast<float>(topology));
  const float manual[4] = {1.0f, 2.7f, 5.1f, 8.3f};
  for (int s = 0; s < 2; ++s) {
    KvfResonatorSideParameters& side = p.side[s];
    load(side.type, static_cast<float>((s == 0 ? 50 : 250) + set));
    load(side.quality, 3);
    load(side.decay, s == 0 ? 1.0f : 0.5f);
    load(side.decay0_damped, 0.3f);
    load(side.exci_mod_v, 0.4f);
    load(side.imp_freq, tilt);
    for (int k = 0; k < 4; ++k) load(side.manual[k], manual[k]);
  }
  std::vector<float> in[10], out(frames);
  for (auto& s : in) s.assign(frames, 0.0f);
  for (int i = 0; i < frames; ++i) {
    in[0][i] = (i >= 10 && i < 1000) || i >= 2000 ? 1.0f : 0.0f;  // damper gate
    in[2][i] = 0.1f;                                               // pitch A
    in[3][i] = i >= 600 && i < 1500 ? 0.05f * std::sin(0.02f * i) : 0.0f;  // pitch mod A
    in[4][i] = i < 2000 ? 0.8f : 0.3f;                             // velocity A
    in[5][i] = -0.2f;                                              // pitch B
    in[7][i] = 0.6f;                                               // velocity B
  }
  in[1][10] = 1.0f;  // force
  in[1][2000] = -0.7f;
  m->buffers = static_cast<t_buffer_entry*>(std::calloc(14, sizeof(t_buffer_entry)));
  for (int start = 0; start < frames; start += 256) {
    if (start == 256) {
      // A frequency glide on A and a tone glide on B, as messages.
      p.side[0].frequency.setValue(0.3f);
      m->changed(m, p.side[0].frequency.getId(), 2);
      p.side[1].tone.setValue(-0.4f);
      m->changed(m, p.side[1].tone.getId(), 2);
    }
    const int n = frames - start < 256 ? frames - start : 256;
    for (int i = 0; i < 10; ++i) m->buffers[i].data = in[i].data() + start;
    m->buffers[12].data = out.data() + start;
    m->buffers[13].data = nullptr;
    m->process(m, n);
  }
  module_free_tree(m);
  return out;
}

const char* const set_names[9] = {"harmonic",       "free beam",     "beam x 1.4142",
                                  "circular membrane", "rectangular membrane", "rectangular plate",
                                  "tube (closed)",  "tube (open)",   "manual"};

void expect_recorded_output(const std::string& target) {
  std::vector<float> all;
  for (int topology = 310; topology <= 313; ++topology)
    for (int set = 0; set < 9; ++set) {
      const std::vector<float> out = render_reference(topology, set);
      ASSERT_EQ(out.size(), static_cast<size_t>(frames));
      all.insert(all.end(), out.begin(), out.end());
    }
  std::vector<float> want;
  if (!read_recorded_render(all, "tests/modules/modal/kvf_resonator_reference.f32", &want))
    GTEST_SKIP() << "recorded";
  ASSERT_FALSE(::testing::Test::HasFailure());
  double worst = 0;
  for (int c = 0; c < 36; ++c) {
    const size_t from = static_cast<size_t>(c) * frames;
    const RecordedDifference d = recorded_difference(all, want, from, from + frames);
    ASSERT_GT(d.energy, 0.0) << c;
    EXPECT_LT(d.relative, 1e-6)
        << "topology " << 310 + c / 9 << ", " << set_names[c % 9] << ": " << d.relative;
    worst = std::max(worst, d.relative);
  }
  std::printf("%s: the largest relative difference %.3g\n", target.c_str(), worst);
}

TEST(KvfResonatorReference, EveryTopologyAndModeSetMatchesTheRecordedOutput) {
  on_every_target(expect_recorded_output);
}

// FNV-1a over the bits of every sample.
uint64_t bits_hash(const std::vector<float>& samples, uint64_t h) {
  for (float x : samples) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    for (int byte = 0; byte < 4; ++byte) {
      h ^= (u >> (8 * byte)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The same cases at three spectral tilts (flat, towards the lows and
// towards the highs), to the bit: options the module gains later leave its
// sound as it was while they are off. On every instruction set, which all
// give the same bits.
void expect_recorded_bits(const std::string& target) {
  uint64_t h = 14695981039346656037ull;
  for (float tilt : {0.0f, -1.3f, 1.1f})
    for (int topology = 310; topology <= 313; ++topology)
      for (int set = 0; set < 9; ++set) h = bits_hash(render_reference(topology, set, tilt), h);
  EXPECT_EQ(h, 0xd91a21ae4ced4639ull) << target << std::hex << ": 0x" << h;
}

TEST(KvfResonatorReference, EveryTopologyModeSetAndTiltGivesTheRecordedBits) {
  on_every_target(expect_recorded_bits);
}

}  // namespace
