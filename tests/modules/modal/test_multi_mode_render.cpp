// multi_mode, bowed_multi_mode and fork rendered sample for sample against
// their stored renders (tests/data/multi_mode_renders.f32: the struck then
// the bowed render; tests/data/fork_render.f32; little-endian floats): a
// fixed scenario with value messages, a damper that releases and comes back,
// a moving pitch, noise and a sample rate change in the middle. Any change
// to the sound shows here. KVF_WRITE_RENDERS=1 writes the files anew instead
// of comparing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fork.h"
#include "modules/modal/multi_mode.h"
#include "platform/random15.h"
#include "tests/support/module_rig.h"
#include "tests/support/stored_render.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kRenderFrames = 8192;
constexpr int kBlock = 512;

t_mode_set* render_string_set(int n, float f) {
  return build_string_modes(n, 100.0f / (2.0f * f), 100.0f, 0.01f, 10.0f, 0.0f);
}

void send_position(t_module* m, int id, float position) {
  t_message msg = test_message(MSG_POSITION_FLOAT, id, position);
  m->set_value(m, &msg);
}

// Inputs per frame n: input 1 (damper or bow velocity), 2 (force), 3 (pitch).
template <class Inputs>
std::vector<float> render_inputs(t_module* module, const Inputs& inputs) {
  ModuleRig rig(module);
  std::vector<float> out;
  for (int at = 0; at < kRenderFrames; at += kBlock) {
    if (at == kRenderFrames / 2)
      module->set_sample_rate(module, 48000);
    for (int n = 0; n < kBlock; ++n)
      for (int i = 1; i <= 3; ++i)
        rig.in(i)[n] = inputs(at + n, i);
    rig.run(kBlock);
    out.insert(out.end(), rig.out(1), rig.out(1) + kBlock);
  }
  return out;
}

float noise(int n) {
  unsigned s = 2531011u * static_cast<unsigned>(n + 1) + 12345u;
  s ^= s >> 13;
  s *= 214013u;
  return static_cast<float>((s >> 16) & 0x7FFF) / 16384.0f - 1.0f;
}

float pitch(int n) { return 0.3f * std::sin(0.002f * static_cast<float>(n)) + (n >= 5000 ? 0.5f : 0.0f); }

std::vector<float> struck_render() {
  t_modal_line line{44100.0f, 1024, 12, 0, 0, 0, "mm"};
  t_module* m = multi_mode_from_set(line, render_string_set(12, 220.0f));
  for (std::pair<int, float> p : {std::pair<int, float>{3, 40}, {4, 80}, {9, 60}, {6, 70}, {1, 100}})
    send_position(m, p.first, p.second);
  return render_inputs(m, [](int n, int i) {
    if (i == 1)
      return n < 3000 || n >= 6000 ? 1.0f : 0.0f;
    if (i == 2)
      return n % 700 == 0 ? 1.0f : 0.05f * noise(n);
    return pitch(n);
  });
}

std::vector<float> bowed_render() {
  t_modal_line line{44100.0f, 1024, 12, 0, 0, 0, "bm"};
  t_module* m = bowed_multi_mode_from_set(line, render_string_set(12, 220.0f));
  for (std::pair<int, float> p : {std::pair<int, float>{7, 64}, {8, 180}, {9, 100}, {3, 40}, {4, 70}, {6, 80},
                                  {1, 90}})
    send_position(m, p.first, p.second);
  kvf_srand(7);
  return render_inputs(m, [](int n, int i) {
    if (i == 1)
      return 0.3f * std::sin(0.0005f * static_cast<float>(n));
    if (i == 2)
      return 0.5f + 0.2f * noise(n);
    return pitch(n);
  });
}

std::vector<float> fork() {
  t_module* m = create_fork("44100 1024 f");
  for (std::pair<int, float> p : {std::pair<int, float>{1, 100}, {3, 50}, {4, 70}})
    send_position(m, p.first, p.second);
  return render_inputs(m, [](int n, int i) {
    if (i == 1)
      return n < 3000 || n >= 6000 ? 1.0f : 0.0f;
    if (i == 2)
      return n % 900 == 0 ? 1.0f : 0.0f;
    return pitch(n);
  });
}

TEST(MultiModeRender, StruckAndBowedAsStored) {
  std::vector<float> now = struck_render();
  const std::vector<float> b = bowed_render();
  now.insert(now.end(), b.begin(), b.end());
  expect_stored_render(now, "multi_mode_renders.f32", kRenderFrames);
}

TEST(MultiModeRender, ForkAsStored) { expect_stored_render(fork(), "fork_render.f32", kRenderFrames); }

}  // namespace
