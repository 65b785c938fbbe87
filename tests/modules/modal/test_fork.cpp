// The fork: update schedule, release laws (fitted), the second partial's
// limit, value mappings, state text and the MIDI context hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_context.h"
#include "modular/module_helpers.h"
#include "modules/modal/fork.h"
#include "plugin/module_queues.h"
#include "tests/modules/modal/modal_render.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

using modal_test::fitted_decay;
using modal_test::render;

namespace {

constexpr float kForkRate = 44100.0f;

struct ForkRig {
  ModuleRig rig{create_fork("44100 1024 f")};
  t_fork* f() const { return fork_data(rig.module); }
  void send(int id, float p, int kind = MSG_POSITION_FLOAT) {
    t_message m = test_message(kind, id, p);
    rig.module->set_value(rig.module, &m);
  }
  int get(int id, int* answer = nullptr) {
    t_message out{};
    const int r = rig.module->get_value(rig.module, id, &out);
    if (answer)
      *answer = r;
    return out.value.i;
  }
  void load(const std::string& text) {
    std::istringstream in(text);
    rig.module->load(rig.module, in);
  }
  // Frames with constant damper and pitch; an impulse of force at frame
  // `strike` (counted from this call) when it is not negative.
  std::vector<float> run(int frames, float damper, float pitch, int strike = -1) {
    return render(rig, frames, [=](ModuleRig& r, int at, int block) {
      r.fill(1, damper, block);
      r.fill(2, 0.0f, block);
      r.fill(3, pitch, block);
      if (strike >= at && strike < at + block)
        r.in(2)[strike - at] = 1.0f;
    });
  }
};

// The released tone's damping per second as its coefficients give it.
double tone_sigma(const t_fork* f) { return -std::log(std::sqrt(f->tone.a2)) * kForkRate; }

TEST(Fork, CreationProjectsTheThreeBodies) {
  ForkRig r;
  const t_fork* f = r.f();
  // One-mode strings of the given lengths: w = (pi / L) sqrt(T / rho).
  const struct {
    const t_fork_model* m;
    double length;
  } bodies[] = {{&f->tone, 0.19111690}, {&f->tine.model, 0.026926599}, {&f->noise, 0.13612479}};
  for (const auto& b : bodies) {
    EXPECT_NEAR(b.m->frequency, 3.14159265358979 / static_cast<float>(b.length) * 100.0 / kForkRate, 1e-6);
    EXPECT_FLOAT_EQ(b.m->damping, 40.0f);
    EXPECT_FLOAT_EQ(b.m->damping_per_sample, 40.0f / kForkRate);
    EXPECT_EQ(b.m->active, 1);
    EXPECT_EQ(b.m->b, 0.0f);  // silent until the first update
  }
  EXPECT_EQ(f->midi_channel, 16);
  EXPECT_EQ(f->countdown, 20);
  EXPECT_EQ(f->tine_balance.value(), 0.5f);
}

TEST(Fork, HeldDamperAtConstantPitchUpdatesOnce) {
  ForkRig r;
  r.run(1, 1.0f, 0.0f);
  const float b = r.f()->tone.b;
  EXPECT_NE(b, 0.0f);
  r.send(1, 127);  // heard from the next update only
  r.run(4096, 1.0f, 0.0f);
  EXPECT_EQ(r.f()->tone.b, b);
  r.run(30, 1.0f, 0.5f);  // a pitch change waits for the countdown
  EXPECT_NE(r.f()->tone.b, b);
  // A pitch change seen at a block's last frames waits across the boundary.
  ForkRig s;
  s.run(1, 1.0f, 0.0f);
  s.run(1022, 1.0f, 0.0f);
  const float before = s.f()->tone.b;
  s.run(1, 1.0f, 0.3f);  // frame 1023: the countdown is not at 0 here
  EXPECT_EQ(s.f()->tone.b, before);
  s.run(30, 1.0f, 0.3f);
  EXPECT_NE(s.f()->tone.b, before);
}

TEST(Fork, QuickReleaseAtThePreviousPitch) {
  ForkRig r;
  r.run(100, 1.0f, 0.0f);
  // The damper falls in the very sample the pitch jumps to 1.
  r.run(10, 0.0f, 1.0f);
  const t_fork* f = r.f();
  const float sigma = 586.70361f / kForkRate;
  const float w = f->tone.frequency;  // P = 2^0 from the previous sample
  const float wp = std::sqrt(w * w + sigma * sigma);
  const float s = sigma * std::sin(wp) / wp;
  EXPECT_FLOAT_EQ(f->tone.a2, (1.0f - s) / (1.0f + s));
  EXPECT_FLOAT_EQ(f->tone.a1, -2.0f * std::cos(wp) / (1.0f + s));
  const float tine_w = f->tine.model.frequency;
  const float tine_wp = std::sqrt(tine_w * tine_w + sigma * sigma);
  EXPECT_FLOAT_EQ(f->tine.model.a1, -2.0f * std::cos(tine_wp) / (1.0f + sigma * std::sin(tine_wp) / tine_wp));
}

// The released tone decays at P 52.80333 / (rate T_r) per sample: doubling
// the release time halves it, as the render shows.
TEST(Fork, ReleaseTimeScalesTheReleasedDecay) {
  double fitted[2];
  for (int i = 0; i < 2; ++i) {
    ForkRig r;
    // Tine and noise silent: the tone alone.
    r.load(std::string(" release_time ") + (i == 0 ? "0.25" : "0.5") + " amplitude_tine 0 amplitude_noise 0 }");
    r.run(50, 1.0f, 0.0f);
    std::vector<float> out = r.run(1, 0.0f, 0.0f, 0);  // release, struck
    const std::vector<float> rest = r.run(22050, 0.0f, 0.0f);
    out.insert(out.end(), rest.begin(), rest.end());
    const t_fork* f = r.f();
    const double designed = tone_sigma(f);
    const float sigma = 52.80333f / (kForkRate * f->release_time);
    const float w = f->tone.frequency;
    const float wp = std::sqrt(w * w + sigma * sigma);
    EXPECT_NEAR(designed,
                -std::log(std::sqrt((1 - sigma * std::sin(wp) / wp) / (1 + sigma * std::sin(wp) / wp))) * kForkRate,
                1e-3);
    fitted[i] = fitted_decay(out, kForkRate, 0, 1 / designed, 8 / designed);  // the tone alone
    EXPECT_NEAR(fitted[i] / designed, 1.0, 0.02) << i;
  }
  EXPECT_NEAR(fitted[0] / fitted[1], 2.0, 0.04);
}

TEST(Fork, SecondPartialAboveItsLimitIsSilencedAlone) {
  ForkRig r;
  // P = 4.2: the partial (2.8169 times the tine, about 22 kHz) passes
  // 0.95 pi, the tine (7.8 kHz) does not.
  r.run(1, 1.0f, std::log2(4.2f));
  EXPECT_EQ(r.f()->tine.partial_active, 0);
  EXPECT_EQ(r.f()->tine.model.active, 1);
  EXPECT_EQ(r.f()->tone.active, 1);
  EXPECT_EQ(r.f()->noise.active, 1);
  r.run(40, 1.0f, 0.0f);
  EXPECT_EQ(r.f()->tine.partial_active, 1);
}

TEST(Fork, ValueMappings) {
  ForkRig r;
  const t_fork* f = r.f();
  const struct {
    int id;
    float p;
    const float* field;
    double value;
    int answer;
  } cases[] = {
      {1, 0, &f->tone.amplitude, std::pow(10.0, (64 * 0.4375 - 50) * 0.05), 0},
      {3, 20, &f->tone.damping, 1024 * std::exp(-(10.0 + 64) / 14), 20},
      {11, 114, &f->tine.model.amplitude, std::pow(10.0, (0.4375 * 114 - 50) * 0.05), 114},
      {13, 40, &f->tine.model.damping, 1024 * std::exp(-(20.0 + 32) / 14), 40},
      {14, 64, &f->tine.model.damp_freq, 1.0, 64},
      {21, 50, &f->noise.amplitude, std::pow(10.0, (50 * 0.4375 - 50) * 0.05), 50},
      {23, 30, &f->noise.damping, 1024 * std::exp(-15.0 / 14), 30},
      {24, 0, &f->noise.damp_freq, -1.0, 0},
      {37, 0, &f->release_time, 0.2, 0},
      {37, 127, &f->release_time, 2 * std::pow(10.0, (0.234375 * 127 - 20) * 0.05), 127},
  };
  for (const auto& c : cases) {
    r.send(c.id, c.p);
    EXPECT_NEAR(*c.field, c.value, 1e-5 * (1 + std::fabs(c.value))) << c.id;
    EXPECT_EQ(r.get(c.id), c.answer) << c.id;
  }
  // Balance splits the tine's amplitude.
  r.send(17, 127);
  const float a = f->tine.model.amplitude;
  EXPECT_FLOAT_EQ(f->tine.balanced_gain, a * std::cos(1.570795f));
  EXPECT_FLOAT_EQ(f->tine.partial_gain, a * std::sin(1.570795f));
  EXPECT_EQ(r.get(17), 127);
  r.send(20, 127);
  EXPECT_FLOAT_EQ(f->noise_pitch.value(), 5.5f);
  // old_new by message: the position is kept, the tine takes 11671.02 rad/s.
  r.send(40, 1);
  EXPECT_EQ(r.get(40), 1);
  EXPECT_FLOAT_EQ(f->tine.model.frequency, 11671.02f / kForkRate);

  int answer = 1;
  EXPECT_EQ(r.get(99, &answer), 0);
  EXPECT_EQ(answer, 0);

  // Rates at or below 0 and kinds other than 1 and 2 are ignored.
  const float tone = f->tone.frequency;
  r.send(0, 0);
  r.send(0, -100);
  EXPECT_EQ(f->rate, kForkRate);
  r.send(3, 90, MSG_TEXT);
  r.send(3, 90, MSG_VALUE);
  EXPECT_EQ(r.get(3), 20);
  r.send(0, 22050, MSG_POSITION_INT);
  EXPECT_EQ(f->rate, 22050.0f);
  EXPECT_FLOAT_EQ(f->tone.frequency, 2 * tone);
}

TEST(Fork, StateText) {
  ForkRig r;
  std::ostringstream out;
  r.rig.module->save(r.rig.module, out, "");
  const std::string text = out.str();
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 12u);
  const char* keys[] = {"release_time", "damping_tone", "amplitude_tone", "damping_tine",
                        "damp_freq_tine", "amplitude_tine", "tine_balance", "noise_pitch",
                        "damping_noise", "damp_freq_noise", "amplitude_noise"};
  for (int i = 0; i < 11; ++i) {
    std::string field = " " + std::string(keys[i]);
    field.resize(18, ' ');
    EXPECT_EQ(lines[i].substr(0, 18), field) << i;
  }
  EXPECT_EQ(lines[0], " release_time     1");
  EXPECT_EQ(lines[6], " tine_balance     0.5");
  EXPECT_EQ(lines[11], " old_new      0");

  // Loading: old_new picks the tine frequency; without the key, 11671.02.
  const struct {
    const char* text;
    float old_new;
    float tine;
  } loads[] = {{" old_new 1 }", 1, 10257.347f}, {" old_new 0 }", 0, 12081.971f}, {" damping_tone 3 }", 0, 11671.02f}};
  for (const auto& l : loads) {
    r.send(40, 1);
    r.load(l.text);
    EXPECT_EQ(r.f()->old_new.value(), l.old_new) << l.text;
    EXPECT_FLOAT_EQ(r.f()->tine.model.frequency, l.tine / kForkRate) << l.text;
  }
  EXPECT_EQ(r.f()->tone.damping, 3.0f);
  EXPECT_EQ(r.f()->tone.damping_per_sample, 3.0f / kForkRate);

  BufferedGuiQueueWriter writer;
  r.rig.module->gui_writer = &writer;
  r.rig.module->save_flag = 1;
  r.load(" amplitude_tine 0.5 tine_balance 1 release_time inf " + std::string(300, 'x') + " 2 }");
  EXPECT_EQ(r.f()->release_time, 1.0f);  // not finite: skipped
  EXPECT_FLOAT_EQ(r.f()->tine.partial_gain, 0.5f * std::sin(1.570795f));
  std::vector<int> ids;
  for (uint32_t k = 0; k < writer.count; ++k)
    ids.push_back(writer.entries[k].id);
  EXPECT_EQ(ids, (std::vector<int>{37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40}));
}

TEST(Fork, MidiContextAndReset) {
  ForkRig r;
  t_module* m = r.rig.module;
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 17);
  t_midi_context context;
  midi_context_set_channel(&context, 4);
  EXPECT_EQ(m->control(m, CTRL_MIDI_IN, &context), 1);
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 5);
  midi_context_set_omni(&context, 1);
  m->control(m, CTRL_MIDI_IN, &context);
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 17);
  EXPECT_EQ(m->control(m, CTRL_MIDI_IN, static_cast<t_midi_context*>(nullptr)), 1);
  EXPECT_EQ(r.f()->midi_context, nullptr);
  EXPECT_EQ(m->control(m, CTRL_MIDI_OUT, &context), 0);
  EXPECT_EQ(m->query(m, CTRL_AUDIO_IN), 0);

  r.run(10, 1.0f, 0.0f, 0);
  const float a2 = r.f()->tone.a2;
  m->reset(m);
  EXPECT_EQ(r.f()->gate, 0);
  EXPECT_EQ(r.f()->countdown, 0);
  EXPECT_EQ(r.f()->tone.y1, 0.0f);
  EXPECT_EQ(r.f()->tine.py2, 0.0f);
  EXPECT_EQ(r.f()->tone.a2, a2);  // coefficients stay
  midi_context_free(nullptr);
}

}  // namespace
