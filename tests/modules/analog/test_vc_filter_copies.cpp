// The band-pass's copies run together (a poly module's voices, a copy in
// each lane) give each copy, to the bit, the output and the state its own
// process gives: copies of several cutoffs, dampings and modulation amounts,
// under modulations that move, hold and are not numbers, through a signal
// that blows up in one copy, in groups that fill the lanes, part of them or
// more than all of them, at block lengths around the staging stretch; the
// copies run together hear their modulations declared held where they hold,
// and an amount moves while they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/copies_process.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modules/analog/vc_filters.h"
#include "tests/support/exact_render.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

// Copy c's creation line and modulation amounts (positions of ids 3, 4).
std::string line_of(int c) {
  const float hz[] = {65.4f, 261.6256f, 880.0f, 3520.0f, 13000.0f};
  const int resonance[] = {0, 12, 25, 40, 50};
  std::ostringstream line;
  line << "44100 1024 " << hz[c % 5] << ' ' << resonance[(c / 2) % 5] << " f" << c;
  return line.str();
}

// Input port p of copy c at frame n: noise (infinite once in copy 2), a
// pitch that glides and holds, and a modulation with a stretch that is not
// a number.
float input_of(int c, int p, int n) {
  if (p == 1)
    return c == 2 && n == 700 ? std::numeric_limits<float>::infinity() : exact_render::noise(c + 1, n);
  if (p == 2)
    return n < 300 ? 0.5f * static_cast<float>(c % 3) : (n < 900 ? 0.001f * static_cast<float>(n - 300) - 0.3f : -0.75f);
  if (c % 4 == 1 && n >= 1100 && n < 1130)
    return std::numeric_limits<float>::quiet_NaN();
  return 0.25f * static_cast<float>(c % 2);
}

struct Copies {
  std::vector<std::unique_ptr<ModuleRig>> rigs;
  std::vector<t_module*> modules;

  explicit Copies(int count) {
    for (int c = 0; c < count; ++c) {
      t_module* m = create_vbandpass2(line_of(c).c_str());
      EXPECT_NE(m, nullptr);
      for (const auto& [id, position] : {std::pair<int, float>{3, 64.0f + 8.0f * (c % 3)}, {4, 30.0f + c}}) {
        t_message message = test_message(MSG_POSITION_INT, id, position);
        m->set_value(m, &message);
      }
      rigs.push_back(std::make_unique<ModuleRig>(m));
      modules.push_back(m);
    }
  }
  void feed(int n, int frames) {
    for (size_t c = 0; c < rigs.size(); ++c)
      for (int p = 1; p <= 3; ++p)
        for (int i = 0; i < frames; ++i)
          rigs[c]->in(p)[i] = input_of(static_cast<int>(c), p, n + i);
  }
  // The modulations' writers declare the leading frames that hold frame 0's
  // value, as a voice's pitch does between notes.
  void declareHeld(int frames) {
    for (const auto& rig : rigs)
      for (int p = 2; p <= 3; ++p) {
        const float* x = rig->in(p);
        int run = 1;
        while (run < frames && std::memcmp(x + run, x, sizeof *x) == 0)
          ++run;
        module_set_output_held(rig->source, p, run);
      }
  }
  // A modulation amount moved while the modulations hold (id 3's position).
  void moveAmount() {
    for (t_module* m : modules) {
      t_message message = test_message(MSG_POSITION_INT, 3, 100.0f);
      m->set_value(m, &message);
    }
  }
};

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(VcFilterCopies, RunTogetherAsEachAlone) {
  t_module* probe = create_vbandpass2("44100 1024 440 10 probe");
  ASSERT_NE(probe, nullptr);
  const t_copies_process_fn together = copies_process_of(probe);
  module_free_tree(probe);
  ASSERT_NE(together, nullptr);

  const int counts[] = {1, 3, 4, 5, 16, 19};
  const int blocks[] = {1, 7, 32, 33, 512, 1024};
  for (int count : counts) {
    for (int block : blocks) {
      Copies alone(count), joint(count);
      const int total = 1400 > 4 * block ? 1400 : 4 * block;
      for (int n = 0; n < total; n += block) {
        alone.feed(n, block);
        joint.feed(n, block);
        // The joint copies' writers declare what holds, the others' do not.
        joint.declareHeld(block);
        if (n < 1000 && n + block >= 1000) {
          alone.moveAmount();
          joint.moveAmount();
        }
        // Each copy alone computes its held design's cutoff anew.
        for (t_module* m : alone.modules) {
          reinterpret_cast<t_vbandpass2*>(m)->c.checked = false;
          m->process(m, block);
        }
        together(joint.modules.data(), count, block);
        for (int c = 0; c < count; ++c)
          for (int i = 0; i < block; ++i)
            ASSERT_EQ(bits(alone.rigs[c]->out(1)[i]), bits(joint.rigs[c]->out(1)[i]))
                << count << " copies, blocks of " << block << ": copy " << c << ", frame " << n + i;
      }
      for (int c = 0; c < count; ++c) {
        std::ostringstream a, b;
        alone.modules[c]->save(alone.modules[c], a, "");
        joint.modules[c]->save(joint.modules[c], b, "");
        EXPECT_EQ(a.str(), b.str()) << count << " copies, blocks of " << block << ": copy " << c;
      }
    }
  }
}

}  // namespace
