#include "modules/modal/kvf_resonator_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <complex>
#include <locale>
#include <memory>
#include <sstream>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_tree.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/instruments/exciters/mallet_filters.h"
#include "modules/classes/biquad_power.h"
#include "modular/parameter_list.h"
#include "modular/simple_synth.h"
#include "modular/state_text.h"
#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/support/counting_new.h"
#include "tests/support/module_rig.h"
#include "tests/support/noise_burst_law.h"
#include "tests/support/pi.h"
#include "tests/support/test_messages.h"
#include "tests/modules/modal/autocorrelation.h"

namespace {

using kvf_test::kPi;
constexpr int A = 0;
constexpr int B = 1;

// Keeps every value the module reports to the editor.
struct Recorder : KvfGuiQueueWriter {
  struct Post {
    int kind, id, slot, value;
  };
  std::vector<Post> posts;
  void write(t_message* m) override { posts.push_back({m->kind, m->id, m->slot, m->value.i}); }
  std::vector<std::pair<int, int>> pairs() const {
    std::vector<std::pair<int, int>> out;
    for (const Post& p : posts) out.push_back({p.id, p.value});
    return out;
  }
};

// A kvf_resonator with whole input signals and a cursor: run(n) processes
// the next n frames through the process callback.
class Module {
 public:
  explicit Module(const char* line = "44100 1024 reso", int length = 1 << 16) {
    m = create_kvf_resonator(line);
    if (!m) return;
    r = kvf_resonator_data(m);
    for (auto& s : in) s.assign(length, 0.0f);
    for (auto& s : out) s.assign(length, -99.0f);
    m->buffers = static_cast<t_buffer_entry*>(std::calloc(14, sizeof(t_buffer_entry)));
    m->gui_writer = &gui;
    m->slot_number = 17;
  }
  ~Module() { module_free_tree(m); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  KvfResonatorSideParameters& side(int s) { return r->params.side[s]; }
  KvfResonatorBody& body(int s) { return s == A ? r->core.a : r->core.b; }

  // A parameter change as the framework reports it (mode 2: a message,
  // mode 1: a state load, taken over without glides).
  void set(Parameter& p, float value, int mode = 1) {
    p.setValue(value);
    m->changed(m, p.getId(), mode);
  }
  int message(int id, int kind, float value) {
    t_message msg = test_message(kind, id, value);
    return m->set_value(m, &msg);
  }
  void fill(int port, int from, int to, float v) {
    for (int i = from; i < to; ++i) in[port - 1][i] = v;
  }
  void run(int frames) {
    for (int i = 0; i < 12; ++i) m->buffers[i].data = in[i].data() + pos;
    if (!side_weight) m->buffers[9].data = nullptr;  // the side weight free
    for (int i = 0; i < 2; ++i) m->buffers[12 + i].data = out[i].data() + pos;
    m->process(m, frames);
    pos += frames;
  }
  void run_to(int frame) { run(frame - pos); }

  t_module* m = nullptr;
  KvfResonatorModule* r = nullptr;
  Recorder gui;
  std::vector<float> in[12], out[2];
  int pos = 0;
  bool side_weight = false;  // input 10 connected: output 2 is the side
};

// Gate low until `at`, high from there; a unit force impulse at `at`.
void strike_at(Module& mod, int at, int until = -1) {
  mod.fill(1, at, until < 0 ? static_cast<int>(mod.in[0].size()) : until, 1.0f);
  mod.in[1][at] = 1.0f;
}

// The harmonic (and manual) shape of mode k on a grid of w points.
double shape(int k, int j, int w) { return std::sin(kPi * (k + 1) * j / (w - 1)); }

// Excitation gain of mode k of a one-dimensional set at position p.
double gain_at(int k, double p, int w) {
  const float s = static_cast<float>((w - 1) * p);
  const int i = static_cast<int>(s);
  const float f = s - static_cast<float>(i);
  return std::fabs((1 - f) * shape(k, i, w) + f * shape(k, i + 1, w)) / 2;
}

// 60 dB decay time (seconds) of a single damped sinusoid x over [from, to):
// x[n]^2 - x[n+1] x[n-1] = A^2 sin^2(w) r^(2n) for x[n] = A r^n cos(w n + phi),
// so its logarithm falls on a line of slope 2 ln r.
double t60_fit(const std::vector<float>& x, int from, int to, double rate) {
  double sn = 0, sy = 0, snn = 0, sny = 0;
  int count = 0;
  for (int n = from; n < to; ++n) {
    const double e = static_cast<double>(x[n]) * x[n] - static_cast<double>(x[n + 1]) * x[n - 1];
    if (!(e > 0)) continue;
    const double y = std::log(e);
    sn += n;
    sy += y;
    snn += static_cast<double>(n) * n;
    sny += n * y;
    ++count;
  }
  const double slope = (count * sny - sn * sy) / (count * snn - sn * sn);
  return std::log(1000.0) / (-slope / 2) / rate;
}

TEST(KvfResonatorModule, CreationLineAndRecord) {
  Module mod("48000 512 my_resonator");
  ASSERT_NE(mod.m, nullptr);
  EXPECT_STREQ(mod.m->type_id, "kvf_resonator");
  EXPECT_STREQ(mod.m->name, "my_resonator");
  EXPECT_EQ(mod.m->n_inputs, 12);
  EXPECT_EQ(mod.m->n_outputs, 2);
  EXPECT_EQ(mod.r->params.rate, 48000.0f);
  for (int s : {A, B}) {
    EXPECT_EQ(mod.body(s).mode_count, 4);
    EXPECT_EQ(mod.body(s).type, s == A ? 50 : 250);
    EXPECT_EQ(mod.body(s).gain[3], 1.0);
  }
  // Names are cut at 63 characters; lines without a usable rate make nothing.
  const std::string long_name(80, 'x');
  Module named(("44100 1024 " + long_name).c_str());
  ASSERT_NE(named.m, nullptr);
  EXPECT_EQ(std::string(named.m->name), long_name.substr(0, 63));
  for (const char* bad : {"", "abc 1024 x", "0 1024 x", "-44100 1024 x", "nan 1024 x"})
    EXPECT_EQ(create_kvf_resonator(bad), nullptr) << bad;
  EXPECT_EQ(create_kvf_resonator(nullptr), nullptr);
}

// Registered in table order: topology, then resonator A's and B's sets.
TEST(KvfResonatorModule, ParameterTable) {
  Module mod;
  struct Row {
    const char* name;
    int id_a, id_b;
    float min_a, max_a, min_b, max_b, def_a, def_b;
  };
  const Row rows[] = {
      {"frequency", 1, 201, -4, 4, -4, 4, 0, 0},
      {"frequency_mod", 3, 203, -1, 1, -1, 1, 1, 1},
      {"impedance", 10, 210, -6, 6, -6, 6, 0, 0},
      {"imp_freq", 11, 211, -2, 2, -2, 2, 0, 0},
      {"imp_mod", 12, 212, -1.5f, 1.5f, -1.5f, 1.5f, 0, 0},
      {"decay", 20, 220, 0.005f, 2000, 0.0005f, 35, 1, 1},
      {"decay0_damped", 23, 223, 0.001f, 1, 0.001f, 1, 1, 1},
      {"decay0_mod", 21, 221, -2, 2, -2, 2, 0, 0},
      {"tone", 22, 222, -3, 1, -3, 1, -1, -1},
      {"exci_x", 34, 234, 0.03f, 0.5f, 0.03f, 0.5f, 0.29f, 0.29f},
      {"exci_error", 40, 239, 0.01f, 0.99f, 0.01f, 0.99f, 0.01f, 0.01f},
      {"exci_mod_v", 37, 237, -1, 1, -1, 1, 0, 0},
      {"exci_mod_k", 38, 238, -1, 1, -1, 1, 0, 0},
      {"ratio", 36, 236, 1, 20, 1, 20, 1.5f, 1.5f},
      {"type", 60, 260, 0, 1024, 0, 1024, 50, 250},
      {"quality", 45, 245, 0, 1024, 0, 1024, 0, 0},
      {"manual_f1", 81, 281, 1, 100, 1, 100, 1, 1},
      {"manual_f2", 82, 282, 1, 100, 1, 100, 1, 1},
      {"manual_f3", 83, 283, 1, 100, 1, 100, 1, 1},
      {"manual_f4", 84, 284, 1, 100, 1, 100, 1, 1},
      {"low_cut_mode", 320, 322, 0, 1, 0, 1, 0, 0},
      {"low_cut_slope", 321, 323, 0, 1, 0, 1, 0, 0},
      {"tone_from", 24, 224, 1, 81, 1, 81, 1, 1},
  };
  std::vector<t_parameter_node*> nodes;
  for (t_parameter_node* n = mod.m->parameters->first; n; n = n->next) nodes.push_back(n);
  ASSERT_EQ(nodes.size(), 68u);
  EXPECT_STREQ(nodes[0]->parameter->getName(), "topologie");
  EXPECT_EQ(nodes[0]->parameter->getId(), 300);
  EXPECT_EQ(nodes[0]->parameter->getValue(), 310.0f);
  for (int s : {A, B}) {
    for (size_t i = 0; i < 23; ++i) {
      const Row& row = rows[i];
      Parameter* p = nodes[1 + 23 * s + i]->parameter;
      const std::string name = std::string(row.name) + (s == A ? "_a" : "_b");
      SCOPED_TRACE(name);
      EXPECT_EQ(nodes[1 + 23 * s + i]->flags, 0);
      EXPECT_EQ(p->getName(), name);
      EXPECT_EQ(p->getId(), s == A ? row.id_a : row.id_b);
      EXPECT_EQ(p->getValue(), s == A ? row.def_a : row.def_b);
      EXPECT_EQ(p->getDisplayKind(), 1);
      const float lo = s == A ? row.min_a : row.min_b, hi = s == A ? row.max_a : row.max_b;
      if (hi == 1024) {  // integers: positions are the values themselves
        p->setValue(-5);
        EXPECT_EQ(p->getValue(), lo);
        p->setPosition(127);
        EXPECT_EQ(p->getValue(), 127.0f);
        p->setValue(5000);
      } else {
        p->setPosition(0);
        EXPECT_NEAR(p->getValue(), lo, 1e-6 * std::fabs(lo));
        p->setPosition(127);
      }
      EXPECT_NEAR(p->getValue(), hi, 1e-5 * std::fabs(hi));
    }
  }
  // A's tilt level, after both sides: off, at the flat lean, a mallet of
  // 500 Hz and no modulation, its contact noise the mallet's own default.
  const Row level[] = {{"tilt_level_a", 324, 0, 0, 1, 0, 0, 0, 0},
                       {"tilt_reference_a", 325, 0, -2, 2, 0, 0, 0, 0},
                       {"strike_cutoff_a", 326, 0, 2, 5000, 0, 0, 500, 0},
                       {"strike_cutoff_mod_a", 327, 0, -1.5f, 1.5f, 0, 0, 0, 0},
                       {"strike_noise_a", 328, 0, -4, 4, 0, 0, 0, 0},
                       {"strike_noise_mod_a", 329, 0, -3, 3, 0, 0, 0, 0},
                       {"strike_noise_cutoff_a", 330, 0, 250, 25000, 0, 0, 1000, 0},
                       {"strike_strength_a", 331, 0, 0.001f, 1, 0, 0, 0.1f, 0},
                       {"strike_strength_mod_a", 332, 0, -3, 3, 0, 0, 0, 0},
                       {"burst_volume_a", 333, 0, 0, 16, 0, 0, 0, 0},
                       {"burst_volume_vel_mod_a", 334, 0, -16, 16, 0, 0, 0, 0},
                       {"burst_volume_pitch_mod_a", 335, 0, -16, 16, 0, 0, 0, 0},
                       {"burst_cutoff_a", 336, 0, 10, 22000, 0, 0, 1000, 0},
                       {"burst_cutoff_pitch_mod_a", 337, 0, -4, 4, 0, 0, 0, 0},
                       {"burst_q_a", 338, 0, 0.1f, 100, 0, 0, 0.70711f, 0},
                       {"burst_density_a", 339, 0, 1, 200000, 0, 0, 1000, 0},
                       {"burst_attack_a", 340, 0, 0, 10, 0, 0, 0.2f, 0},
                       {"burst_hold_a", 341, 0, 0, 10, 0, 0, 0.5f, 0},
                       {"burst_decay_a", 342, 0, 0, 10, 0, 0, 0.2f, 0},
                       {"burst_click_a", 343, 0, 0, 1e6f, 0, 0, 0, 0},
                       {"burst_click_pitch_mod_a", 344, 0, -16, 16, 0, 0, 0, 0}};
  for (size_t i = 0; i < std::size(level); ++i) {
    Parameter* p = nodes[1 + 2 * 23 + i]->parameter;
    SCOPED_TRACE(level[i].name);
    EXPECT_EQ(p->getName(), std::string(level[i].name));
    EXPECT_EQ(p->getId(), level[i].id_a);
    EXPECT_EQ(p->getValue(), level[i].def_a);
    p->setPosition(0);
    EXPECT_NEAR(p->getValue(), level[i].min_a, 1e-6 * std::fabs(level[i].min_a));
    p->setPosition(127);
    EXPECT_NEAR(p->getValue(), level[i].max_a, 1e-5 * std::fabs(level[i].max_a));
  }
}

TEST(KvfResonatorModule, RadioButtonMessages) {
  struct Case {
    int id, kind;
    float value;
    std::vector<std::pair<int, int>> posts;
    int type_a, type_b, topology;
  };
  const Case cases[] = {
      {55, MSG_POSITION_INT, 1, {{50, 0}}, 55, 250, 310},
      {55, MSG_POSITION_INT, 0, {{55, 1}}, 50, 250, 310},
      {57, MSG_POSITION_FLOAT, 0.5f, {{50, 0}}, 57, 250, 310},
      {57, MSG_POSITION_FLOAT, 0.0f, {{57, 1}}, 50, 250, 310},
      {56, MSG_VALUE, 1.0f, {{56, 1}}, 50, 250, 310},
      {50, MSG_POSITION_INT, 1, {}, 50, 250, 310},  // already selected
      {258, MSG_POSITION_INT, 127, {{250, 0}}, 50, 258, 310},
      {313, MSG_POSITION_INT, 1, {{310, 0}}, 50, 250, 313},
      {311, MSG_POSITION_INT, 0, {{311, 1}}, 50, 250, 310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Module mod;
    EXPECT_EQ(mod.message(c.id, c.kind, c.value), 0);
    EXPECT_EQ(mod.gui.pairs(), c.posts);
    for (const Recorder::Post& p : mod.gui.posts) {
      EXPECT_EQ(p.kind, MSG_POSITION_INT);
      EXPECT_EQ(p.slot, 17);
    }
    EXPECT_EQ(mod.side(A).type.getValue(), c.type_a);
    EXPECT_EQ(mod.side(B).type.getValue(), c.type_b);
    EXPECT_EQ(mod.r->params.topology.getValue(), c.topology);
  }
  // Without an editor the selection still happens.
  Module quiet;
  quiet.m->gui_writer = nullptr;
  quiet.message(54, MSG_POSITION_INT, 1);
  EXPECT_EQ(quiet.side(A).type.getValue(), 54.0f);
}

// A type selection regenerates the resonator at the first control tick of
// the next block.
TEST(KvfResonatorModule, TypeChangeAtTheNextControlTick) {
  Module mod;
  mod.run(15);  // ticks at frames 0 and 10; the next one 5 frames ahead
  mod.message(55, MSG_POSITION_INT, 1);
  mod.run(5);
  EXPECT_EQ(mod.body(A).type, 50);
  EXPECT_EQ(mod.body(A).two_dimensional, 0);
  mod.run(1);
  EXPECT_EQ(mod.body(A).type, 55);
  EXPECT_EQ(mod.body(A).two_dimensional, 1);
  EXPECT_EQ(mod.body(A).grid_width, 9);
  EXPECT_EQ(mod.body(A).mode_count, 4);
  // The excitation gains follow the new shapes at the latched position.
  EXPECT_NE(mod.body(A).gain[0], 1.0);
  EXPECT_EQ(mod.body(B).type, 250);
}

TEST(KvfResonatorModule, ReadingTheButtonGroups) {
  // Reading a group's parameter answers its value (kind 1, clamped to
  // 0..127) and posts every button of the group, only the selected one on.
  struct Case {
    int select;  // button pressed first (0: none)
    int id, first, last, selected, answer;
  };
  for (const Case& c : {Case{0, 260, 250, 258, 250, 127}, Case{56, 60, 50, 58, 56, 56},
                        Case{312, 300, 310, 313, 312, 127}}) {
    SCOPED_TRACE(c.id);
    Module mod;
    if (c.select) mod.message(c.select, MSG_POSITION_INT, 1);
    mod.gui.posts.clear();
    t_message msg{};
    EXPECT_EQ(mod.m->get_value(mod.m, c.id, &msg), 0);
    EXPECT_EQ(msg.kind, MSG_POSITION_INT);
    EXPECT_EQ(msg.id, c.id);
    EXPECT_EQ(msg.slot, 17);
    EXPECT_EQ(msg.value.i, c.answer);
    std::vector<std::pair<int, int>> expected;
    for (int id = c.first; id <= c.last; ++id) expected.push_back({id, id == c.selected ? 1 : 0});
    EXPECT_EQ(mod.gui.pairs(), expected);
  }
}

TEST(KvfResonatorModule, ModeCounts) {
  struct Case {
    int type, quality, modes;
  };
  for (const Case& c : {Case{50, 0, 4}, Case{50, 1, 17}, Case{51, 2, 31}, Case{53, 3, 71},
                        Case{50, 4, 31}, Case{52, 1000, 31}, Case{58, 0, 1}, Case{58, 1, 2},
                        Case{58, 3, 4}, Case{58, 4, 1}, Case{0, 1, 17}}) {
    SCOPED_TRACE(c.type * 10000 + c.quality);
    Module mod;
    mod.set(mod.side(A).type, static_cast<float>(c.type));
    mod.set(mod.side(A).quality, static_cast<float>(c.quality));
    mod.run(1);
    EXPECT_EQ(mod.body(A).mode_count, c.modes);
  }
}

// At pitch 1 (523.24 Hz) harmonic mode 40 (2.982 rad per frame) sounds and
// mode 41 and above are dropped; the manual type keeps its top mode at
// 2.984513 and drops the ones after it.
TEST(KvfResonatorModule, ModeCutOff) {
  const double w0 = static_cast<double>(1643.807f) / 44100.0;
  Module mod;
  mod.set(mod.side(A).quality, 3);
  mod.fill(3, 0, 2000, 1.0f);
  strike_at(mod, 5);
  mod.run(1000);
  EXPECT_EQ(mod.body(A).active, 40);
  EXPECT_LE(2 * w0 * 40, 0.95 * kPi);
  EXPECT_GT(2 * w0 * 41, 0.95 * kPi);
  // The dropped modes do not ring.
  for (int k = 40; k < 71; ++k) EXPECT_EQ(mod.body(A).y1[k], 0.0);
  EXPECT_NE(mod.body(A).y1[39], 0.0);

  Module manual;
  manual.set(manual.side(A).type, 58);
  manual.set(manual.side(A).quality, 3);
  const float ratios[] = {1, 2, 90, 3};
  for (int i = 0; i < 4; ++i) manual.set(manual.side(A).manual[i], ratios[i]);
  strike_at(manual, 5);
  manual.run(100);
  EXPECT_EQ(manual.body(A).active, 3);
  const double d = 6.9 / (1.0 * 44100 * std::pow(90.0, -1.0));
  const double radius = 1 / (1 + d);
  EXPECT_NEAR(manual.body(A).a1[2], -2 * std::cos(2.984513) * radius, 1e-12);
  EXPECT_NEAR(manual.body(A).a1[1], -2 * std::cos(2 * w0) / (1 + 6.9 / (44100 / 2.0)), 1e-12);
}

// The strike frame: gains are taken at the frame where the damper input
// rises above 0.1, from the position latched there.
TEST(KvfResonatorModule, StrikeTimingAndLatching) {
  Module mod;
  mod.set(mod.side(B).exci_x, 0.4f);
  strike_at(mod, 37, 3000);
  mod.in[0][36] = 0.1f;  // not above 0.1
  mod.run(37);
  for (int s : {A, B})
    for (int k = 0; k < 4; ++k) EXPECT_EQ(mod.body(s).gain[k], 1.0);
  mod.run(1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(mod.body(A).gain[k], std::max(gain_at(k, 0.29f, 6), 1e-5), 1e-15) << k;
    EXPECT_NEAR(mod.body(B).gain[k], std::max(gain_at(k, 0.4f, 6), 1e-5), 1e-15) << k;
  }
  // A new position waits for the next strike.
  mod.set(mod.side(A).exci_x, 0.1f, 2);
  mod.run(2000);
  EXPECT_NEAR(mod.body(A).gain[0], gain_at(0, 0.29f, 6), 1e-15);
  mod.run_to(3000);
  mod.fill(1, 3100, 4000, 1.0f);
  mod.run_to(3100);
  EXPECT_NEAR(mod.body(A).gain[0], gain_at(0, 0.29f, 6), 1e-15);
  mod.run(1);
  EXPECT_NEAR(mod.body(A).gain[0], gain_at(0, 0.1f, 6), 1e-15);
  EXPECT_NEAR(mod.body(B).gain[0], gain_at(0, 0.4f, 6), 1e-15);
}

// The strike scatter: two draws of the 15-bit source per resonator, A's
// before B's, as a Gaussian deviation of the position.
TEST(KvfResonatorModule, StrikeScatterDraws) {
  Module mod;
  mod.set(mod.side(A).exci_error, 0.3f);
  mod.set(mod.side(B).exci_error, 0.2f);
  mod.set(mod.side(B).exci_x, 0.35f);
  strike_at(mod, 10);
  mod.run(10);
  kvf_srand(1234);
  mod.run(1);
  kvf_srand(1234);
  auto scattered = [](double p, double e) {
    const int r1 = kvf_rand();
    const int r2 = kvf_rand();
    const double u1 = 1 - r1 / 32768.0, u2 = 1 - r2 / 32768.0;
    const double q = p + e * p * std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    return std::min(std::max(q, 0.01), 0.99);
  };
  const double pa = scattered(0.29f, 0.3f);
  const double pb = scattered(0.35f, 0.2f);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(mod.body(A).gain[k], std::max(gain_at(k, pa, 6), 1e-5), 1e-15);
    EXPECT_NEAR(mod.body(B).gain[k], std::max(gain_at(k, pb, 6), 1e-5), 1e-15);
  }
}

// Velocity tracking 1 at velocity 1 strikes the middle, whatever the position.
TEST(KvfResonatorModule, VelocityMovesTheStrike) {
  Module mod;
  mod.set(mod.side(A).exci_x, 0.05f);
  mod.set(mod.side(A).exci_mod_v, 1.0f);
  mod.fill(5, 0, 100, 1.0f);
  strike_at(mod, 10);
  mod.run(11);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(mod.body(A).gain[k], std::max(gain_at(k, 0.5, 6), 1e-5), 1e-15);
}

// Continuous parameters glide over 400 control ticks (4000 frames) after a
// message; values from state text take effect at once.
TEST(KvfResonatorModule, ParameterGlides) {
  Module mod;
  mod.run(1000);
  mod.set(mod.side(A).frequency, 1.0f, 2);
  const double w0 = static_cast<double>(1643.807f) / 44100.0;
  mod.run(1);  // the tick of this frame takes the first step
  EXPECT_FLOAT_EQ(static_cast<float>(mod.side(A).ramp_last(kvf_ramp_frequency)), 1.0f / 400);
  mod.run(1990);
  EXPECT_NEAR(mod.side(A).ramp_last(kvf_ramp_frequency), 0.5, 1e-5);
  EXPECT_NEAR(mod.body(A).w_prev, w0 * kvf_resonator_exp2(mod.side(A).ramp_last(kvf_ramp_frequency)), 1e-15);
  mod.run(1999);
  EXPECT_LT(mod.side(A).ramp_last(kvf_ramp_frequency), 1.0);
  mod.run(10);
  EXPECT_EQ(mod.side(A).ramp_last(kvf_ramp_frequency), 1.0);
  EXPECT_NEAR(mod.body(A).w_prev, 2 * w0, 1e-15);

  mod.set(mod.side(A).frequency, -1.0f, 1);
  mod.run(1);
  EXPECT_EQ(mod.side(A).ramp_last(kvf_ramp_frequency), -1.0);
  EXPECT_NEAR(mod.body(A).w_prev, w0 / 2, 1e-15);
}

// A message that gives a body a new set (its type) along with a new value:
// the value is taken whole at the tick that starts the set from rest,
// where alone it glides; a message that keeps the set glides as before.
TEST(KvfResonatorModule, ANewSetTakesItsValuesAtOnce) {
  for (bool newSet : {true, false}) {
    SCOPED_TRACE(newSet);
    Module mod;
    mod.run(1000);
    mod.set(mod.side(A).frequency, 1.0f, 2);
    if (newSet) mod.message(55, MSG_POSITION_INT, 1);
    mod.run(11);
    if (newSet) {
      EXPECT_EQ(mod.body(A).type, 55);
      EXPECT_EQ(mod.side(A).ramp_last(kvf_ramp_frequency), 1.0);
    } else {
      EXPECT_LT(mod.side(A).ramp_last(kvf_ramp_frequency), 0.01);
    }
  }
}

// A new set waits for the next control tick (one every 10 frames), unless a
// strike comes first: the tick comes with the strike, which strikes the new
// set. Frame 1005 lies between two ticks.
TEST(KvfResonatorModule, AStrikeBringsTheTickOfANewSet) {
  for (bool struck : {true, false}) {
    SCOPED_TRACE(struck);
    Module mod;
    mod.run(1005);
    const int before = mod.body(A).type;
    if (struck) strike_at(mod, 1005);
    mod.message(55, MSG_POSITION_INT, 1);
    mod.run(1);
    EXPECT_EQ(mod.body(A).type, struck ? 55 : before);
    mod.run(9);
    EXPECT_EQ(mod.body(A).type, 55);
  }
}

// A release with a damped factor below 0.9 glides the decay to decay x
// factor in trunc(rate x 0.002) steps, one every 11 frames; a strike restores it.
TEST(KvfResonatorModule, DampingGlide) {
  for (float rate : {44100.0f, 48000.0f, 22050.0f}) {
    SCOPED_TRACE(rate);
    const int steps = static_cast<int>(rate * 0.002);
    Module mod((std::to_string(static_cast<int>(rate)) + " 1024 reso").c_str());
    mod.set(mod.side(A).decay, 2.0f);
    mod.set(mod.side(A).decay0_damped, 0.5f);
    strike_at(mod, 10, 500);
    mod.run(500);
    EXPECT_EQ(mod.body(A).decay.current, 2.0);
    mod.run(1);  // release at frame 500: the first step at once
    const float step = static_cast<float>((1.0 - 2.0) / steps);
    EXPECT_EQ(mod.body(A).decay.current, 2.0 + step);
    EXPECT_EQ(mod.body(A).decay.remaining, steps - 1);
    EXPECT_EQ(mod.body(B).decay.remaining, 0);  // B's factor is 1
    EXPECT_EQ(mod.body(B).decay.current, 1.0);
    // Then one step every 11 frames, the first 10 frames later.
    double a2 = mod.body(A).a2[0];
    for (int j = 1; j < steps; ++j) {
      mod.run_to(500 + 10 + 11 * (j - 1));
      ASSERT_EQ(mod.body(A).decay.remaining, steps - j) << j;
      ASSERT_EQ(mod.body(A).a2[0], a2) << j;  // coefficients move with the steps only
      mod.run(1);
      ASSERT_EQ(mod.body(A).decay.remaining, steps - j - 1) << j;
      ASSERT_NE(mod.body(A).a2[0], a2) << j;
      a2 = mod.body(A).a2[0];
    }
    EXPECT_NEAR(mod.body(A).decay.current, 1.0, 1e-5);
    // Mode 0's pole follows the glided decay.
    const double d = 6.9 / (mod.body(A).decay.current * rate * 1.0);
    EXPECT_NEAR(mod.body(A).a2[0], (1 - d) / (1 + d), 1e-12);
    // The next strike restores the undamped decay at once.
    mod.fill(1, 3000, 3100, 1.0f);
    mod.run_to(3001);
    EXPECT_EQ(mod.body(A).decay.current, 2.0);
    EXPECT_EQ(mod.body(A).decay.remaining, 0);
  }
  // With the factor at 1 a release changes nothing.
  Module mod;
  strike_at(mod, 10, 500);
  mod.run(600);
  EXPECT_EQ(mod.body(A).decay.current, 1.0);
  EXPECT_EQ(mod.body(A).decay.remaining, 0);
}

// Decay times per tone setting, measured on a single manual mode: with tone
// t <= 0 the mode falls 60 dB in T / (P ratio)^-t... i.e. T (P ratio)^t, with
// t > 0 in T (0.05 P ratio)^t; T = decay x 2^(tracking x pitch).
TEST(KvfResonatorModule, DecayTimesPerTone) {
  struct Case {
    float tone, ratio, pitch, tracking, decay;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 0.5f},    {-1, 3, 0, 0, 1.5f},  {-1, 2, 1, 0, 2},
      {1, 10, 0, 0, 1},      {-3, 1.5f, 0, 0, 2},  {0, 1, 1, 1, 0.25f},
      {0.5f, 8, -1, 0, 1},   {-2, 1, -1, -1, 0.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tone " << c.tone << " ratio " << c.ratio << " pitch " << c.pitch);
    Module mod("44100 1024 reso", 1 << 15);
    KvfResonatorSideParameters& a = mod.side(A);
    mod.set(a.type, 58);
    mod.set(a.manual[0], c.ratio);
    mod.set(a.tone, c.tone);
    mod.set(a.decay, c.decay);
    mod.set(a.decay0_mod, c.tracking);
    mod.fill(3, 0, 1 << 15, c.pitch);
    strike_at(mod, 10);
    mod.run_to(1 << 15);
    const double P = std::exp2(c.pitch);
    const double t = c.tone <= 0 ? std::pow(P * c.ratio, c.tone) : std::pow(0.05 * P * c.ratio, c.tone);
    const double expected = c.decay * std::exp2(c.tracking * c.pitch) * t;
    const int span = std::min(static_cast<int>(expected * 44100 * 0.5), (1 << 15) - 2100);
    EXPECT_NEAR(t60_fit(mod.out[0], 2000, 2000 + span, 44100) / expected, 1.0, 0.003);
  }
}

// Tone from mode n: the modes below it decay as it does, the others as tone
// gives. Four manual modes at 1 : 2 : 4 : 8 with tone -1 from the 4th ring
// as the same four with tone 0 and the 4th's decay time (T / 8); a mode
// past the count means the highest; from 3 the two lowest take the 3rd's
// factor and the 4th keeps its own; and a change of tone_from alone, with
// nothing else moving, rebuilds the factors at the next strike.
TEST(KvfResonatorModule, ToneFromGivesTheLowerModesItsDecay) {
  constexpr int kLength = 1 << 14;
  auto ring = [&](float tone, float from, float decay, float pitch) {
    auto mod = std::make_unique<Module>("44100 1024 reso", kLength);
    KvfResonatorSideParameters& a = mod->side(A);
    mod->set(a.type, 58);
    mod->set(a.quality, 3);
    const float ratios[4] = {1, 2, 4, 8};
    for (int i = 0; i < 4; ++i) mod->set(a.manual[i], ratios[i]);
    mod->set(a.tone, tone);
    mod->set(a.tone_from, from);
    mod->set(a.decay, decay);
    mod->fill(3, 0, kLength, pitch);
    strike_at(*mod, 10);
    mod->run_to(kLength);
    return mod;
  };
  for (float pitch : {0.0f, -1.0f}) {
    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
    // The 4th mode's decay time: T (P 8)^tone.
    const float fourth = static_cast<float>(std::pow(std::exp2(pitch) * 8, -1.0));
    const auto plain = ring(0, 1, fourth, pitch);
    double peak = 0;
    for (float v : plain->out[0]) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    ASSERT_GT(peak, 1e-4);
    for (float from : {4.0f, 9.0f, 81.0f}) {
      SCOPED_TRACE(testing::Message() << "from " << from);
      const auto floored = ring(-1, from, 1, pitch);
      double most = 0;
      for (int n = 0; n < kLength; ++n)
        most = std::max(most, static_cast<double>(std::fabs(floored->out[0][n] - plain->out[0][n])));
      EXPECT_LT(most / peak, 1e-5);
    }
    // Every mode by its own ratio: the lowest rings far longer.
    const auto own = ring(-1, 1, 1, pitch);
    double late_own = 0, late_plain = 0;
    for (int n = kLength / 2; n < kLength; ++n) {
      late_own += static_cast<double>(own->out[0][n]) * own->out[0][n];
      late_plain += static_cast<double>(plain->out[0][n]) * plain->out[0][n];
    }
    EXPECT_GT(late_own, 1e3 * late_plain);
  }
  // From the 3rd: the factors 1 / (P r)^tone of modes 1 and 2 are the 3rd's.
  auto mod = ring(-1, 1, 1, 0);
  const KvfModeFactors& f = mod->body(A).factors;
  for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(f.inverse_tone[j], std::pow(2.0, j)) << "mode " << j + 1;
  mod->set(mod->side(A).tone_from, 3);
  mod->pos = 0;
  mod->fill(1, 0, kLength, 0.0f);
  mod->in[1].assign(kLength, 0.0f);
  strike_at(*mod, 100);
  mod->run_to(kLength);
  const double expected[4] = {4, 4, 4, 8};
  for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(f.inverse_tone[j], expected[j]) << "mode " << j + 1;
}

// A small independent model of one frame path with a single mode in each
// resonator (manual types, quality 0), built from the formulas.
struct Reference {
  struct Mode {
    double a1, a2, c, e, h, g, y1 = 0, y2 = 0;
  };
  Mode a, b;
  double b0, b1, b2, ha1, ha2, m1 = 0, m2 = 0;
  double D;
  int topology;

  Reference(int topology, double rate, double ratio_a, double ratio_b, double pa, double pb, double D)
      : D(D), topology(topology) {
    const double w = 2 * kPi * 80 / rate, alpha = std::sin(w) * 0.5555555702727522;
    b0 = (1 + std::cos(w)) / (2 * (1 + alpha));
    b1 = -(1 + std::cos(w)) / (1 + alpha);
    b2 = b0;
    ha1 = -2 * std::cos(w) / (1 + alpha);
    ha2 = (1 - alpha) / (1 + alpha);
    a = mode(rate, ratio_a, gain_at(0, pa, 6), 1.0, false);
    b = mode(rate, ratio_b, gain_at(0, pb, 6), D, true);
  }
  static Mode mode(double rate, double ratio, double g, double D, bool is_b) {
    // Decay 1 s, tone -1, no tilt, pitch 0.
    const double w = static_cast<double>(1643.807f) / rate * ratio;
    const double d = 6.9 / (1.0 * rate * std::pow(ratio, -1.0));
    const double r = 1 / (1 + d);
    const double K = is_b ? r * r * g / (D * rate) : r * r / rate;
    return {-2 * std::cos(w) * r, (1 - d) * r, std::cos(w) * K, -K, (1 + d) * K / 2, g};
  }
  static void update(Mode& m, double u) {
    const double y = static_cast<double>(0.999999f) * u - m.a1 * m.y1 - m.a2 * m.y2;
    m.y2 = m.y1;
    m.y1 = y;
  }
  double frame(double x) {
    const double m = x - ha1 * m1 - ha2 * m2;
    const double F = b0 * m + b1 * m1 + b2 * m2;
    m2 = m1;
    m1 = m;
    const double Y = a.h, Yg = a.g * a.h, S = b.h;
    const double af = a.c * a.y1 + a.e * a.y2, bf = b.c * b.y1 + b.e * b.y2;
    double aout = 0, bout = 0;
    switch (topology) {
      case 310: aout = af + a.h * a.g * F; update(a, a.g * F); return 3000 * aout;
      case 311: bout = S * F + bf; update(b, F); return 3000 * D * bout;
      case 312:
        aout = af + a.h * a.g * F;
        update(a, a.g * F);
        bout = S * F + bf;
        update(b, F);
        return 3000 * (aout + bout) * D / (D + 1);
      case 313: {
        const double v = (Yg * F + af - Y * bf) / (S * Y + 1);
        bout = S * v + bf;
        update(a, a.g * F - bout);
        update(b, v);
        return 6000000 * D * bout;
      }
      default: return 0;
    }
  }
};

// The four topologies and their output scales against the reference; any
// other topology is silent. Both outputs carry the same signal.
TEST(KvfResonatorModule, TopologiesAndOutputScales) {
  for (int topology : {310, 311, 312, 313, 0, 314}) {
    SCOPED_TRACE(topology);
    Module mod("44100 1024 reso", 8192);
    mod.set(mod.side(A).type, 58);
    mod.set(mod.side(B).type, 258);
    mod.set(mod.side(B).manual[0], 1.5f);
    mod.set(mod.side(B).exci_x, 0.4f);
    mod.set(mod.side(B).impedance, 1.0f);
    mod.set(mod.r->params.topology, static_cast<float>(topology));
    strike_at(mod, 100);
    mod.run(1000);
    mod.run(1024);
    mod.run(6168);
    Reference ref(topology, 44100, 1, 1.5f, 0.29f, 0.4f, topology == 313 ? std::exp2(-13) : 2.0);
    double peak = 0;
    for (int i = 0; i < 8192; ++i) peak = std::max(peak, std::fabs(static_cast<double>(mod.out[0][i])));
    if (topology < 310 || topology > 313) {
      EXPECT_EQ(peak, 0.0);
    } else {
      EXPECT_GT(peak, 1e-3);
    }
    for (int i = 0; i < 8192; ++i) {
      const double expected = i < 100 ? 0.0 : ref.frame(mod.in[1][i]);
      ASSERT_NEAR(mod.out[0][i], expected, 1e-6 * peak + 1e-30) << i;
      ASSERT_EQ(mod.out[0][i], mod.out[1][i]) << i;
    }
    EXPECT_EQ(mod.body(B).D, topology == 313 ? std::exp2(-13) : 2.0);
    // An idle resonator's states do not move.
    if (topology == 310) {
      EXPECT_EQ(mod.body(B).y1[0], 0.0);
    }
    if (topology == 311) {
      EXPECT_EQ(mod.body(A).y1[0], 0.0);
    }
  }
}

// Switching the topology clears both resonators' states.
TEST(KvfResonatorModule, TopologyChangeClearsTheStates) {
  Module mod;
  mod.message(312, MSG_POSITION_INT, 1);
  strike_at(mod, 20);
  mod.run(500);
  EXPECT_NE(mod.body(A).y1[0], 0.0);
  EXPECT_NE(mod.body(B).y1[0], 0.0);
  mod.message(310, MSG_POSITION_INT, 1);
  mod.run(10);
  EXPECT_EQ(mod.r->core.topology, 310);
  EXPECT_EQ(mod.body(B).y1[0], 0.0);
  EXPECT_EQ(mod.body(B).y2[0], 0.0);
}

// The tube alternative: its loop of 2 n + delta frames and the pitch of its
// impulse response, found by autocorrelation, against the loop delay
// including the tone filter's phase delay.
TEST(KvfResonatorModule, TubeLoopLengthAndPitch) {
  const double rate = 44100, f0 = 261.62;
  for (int type : {57, 56}) {
    SCOPED_TRACE(type);
    const int length = 40000;
    Module mod("44100 1024 reso", length);
    mod.message(type, MSG_POSITION_INT, 1);
    mod.set(mod.side(A).tone, 1.0f);
    mod.set(mod.side(A).decay, 20.0f);
    strike_at(mod, 10);
    mod.run_to(length);
    const KvfResonatorTube& t = mod.body(A).tube;
    const double L = type == 57 ? rate / (2 * f0) : rate / (4 * f0);
    EXPECT_EQ(t.offset, static_cast<int>(std::floor(L - 0.75)));
    EXPECT_NEAR(2 * t.offset + t.delta, 2 * L, 1e-9);
    if (type == 57) {
      EXPECT_EQ(t.offset, 83);
      EXPECT_NEAR(t.delta, 2.565, 5e-4);
    }
    // Expected period: the loop (2 L, twice for the inverting quarter-wave
    // tube) plus the one-pole filter's phase delay at the fundamental.
    const double wc = 2 * kPi * f0 * std::exp2(2 * 1.0 + 2) / rate;
    const double p = 1 / (1 + wc);
    const int trips = type == 57 ? 1 : 2;
    double period = trips * 2 * L;
    for (int it = 0; it < 20; ++it) {
      const double w = 2 * kPi / period;
      const double lp = std::arg(std::complex<double>(1 - p * std::cos(w), p * std::sin(w))) / w;
      period = trips * (2 * L + lp);
    }
    const std::vector<float>& x = mod.out[0];
    auto acf = [&](int lag) { return modal_test::autocorrelation(x, 2000, lag); };
    auto peak = [&](int lo, int hi, double sign) {
      return modal_test::autocorrelation_peak(x, 2000, lo, hi, sign);
    };
    const double measured = peak(static_cast<int>(period) - 20, static_cast<int>(period) + 20, 1);
    EXPECT_NEAR(measured, period, 0.05);
    EXPECT_NEAR(rate / measured, rate / period, 0.1);
    if (type == 56) {
      // Odd harmonics only: half a period later the wave is inverted.
      EXPECT_NEAR(peak(static_cast<int>(period / 2) - 10, static_cast<int>(period / 2) + 10, -1),
                  period / 2, 0.05);
      EXPECT_LT(acf(static_cast<int>(std::lround(period / 2))), -0.5 * acf(0));
    }
  }
}

// Output does not depend on how the frames are cut into blocks; inputs 7,
// 9 and 10 are not read.
TEST(KvfResonatorModule, BlockCutsAndUnreadInputs) {
  const int length = 20000;
  auto render = [&](const std::vector<int>& cuts, bool noise) {
    Module mod("44100 1024 reso", length);
    mod.set(mod.side(A).exci_error, 0.4f);
    mod.set(mod.side(B).quality, 1);
    mod.set(mod.side(A).decay0_damped, 0.3f);
    mod.set(mod.side(B).imp_mod, 0.5f);
    mod.message(313, MSG_POSITION_INT, 1);
    unsigned s = 99;
    for (int i = 0; i < length; ++i) {
      s = s * 1664525u + 1013904223u;
      const float v = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      mod.in[0][i] = (i / 1500) % 2 ? 1.0f : 0.0f;
      mod.in[1][i] = (i % 1500 == 0) ? 1.0f : 0.01f * v;
      mod.in[2][i] = 0.25f * ((i / 1500) % 5);
      mod.in[3][i] = 0.01f * std::sin(0.001f * i);
      mod.in[5][i] = -0.5f + 0.1f * ((i / 3000) % 3);
      if (noise)
        for (int port : {7, 9, 10}) mod.in[port - 1][i] = 100 * v;
    }
    kvf_srand(5);
    int done = 0;
    bool sent = false;
    for (size_t k = 0; done < length; ++k) {
      int n = std::min(cuts[k % cuts.size()], length - done);
      if (!sent && done + n > 9000) n = 9000 - done;
      if (!sent && done == 9000) {  // messages at frame 9000
        mod.set(mod.side(A).frequency, 0.7f, 2);
        mod.message(57, MSG_POSITION_INT, 1);
        sent = true;
        continue;
      }
      mod.run(n);
      done += n;
    }
    return mod.out[0];
  };
  const std::vector<float> whole = render({1024}, false);
  EXPECT_EQ(render({1, 7, 300, 1024, 33}, false), whole);
  EXPECT_EQ(render({512}, true), whole);
  double peak = 0;
  for (float v : whole) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::fabs(static_cast<double>(v)));
  }
  EXPECT_GT(peak, 0.0);
}

// The damper gate and the pitch modulation read as their writers declare
// them held give the samples they give when read frame by frame: gates that
// change inside blocks and within a chunk, a modulation at +0, at -0 and
// moving, blocks cut at other lengths.
TEST(KvfResonatorModule, HeldInputsAsDeclaredGiveTheSameSamples) {
  constexpr int kBlocks = 14, kFrames = 512;
  auto render = [&](bool declared, int cut) {
    ModuleRig rig(create_kvf_resonator("44100 1024 reso"));
    // A release that damps and strikes that scatter: the frames at which
    // the gate moves are heard.
    KvfResonatorSideParameters& a = kvf_resonator_data(rig.module)->params.side[A];
    for (auto [parameter, value] : {std::pair<Parameter*, float>{&a.decay0_damped, 0.3f}, {&a.exci_error, 0.4f}}) {
      parameter->setValue(value);
      rig.module->changed(rig.module, parameter->getId(), 1);
    }
    kvf_srand(3);
    std::vector<uint32_t> out;
    for (int block = 0; block < kBlocks; ++block) {
      for (int i = 0; i < kFrames; ++i) {
        const int t = block * kFrames + i;
        const bool high = (t >= 100 && t < 2000) || (t >= 2601 && t < 4500) || t >= 6000;
        rig.in(1)[i] = high ? 1.0f : 0.0f;
        rig.in(2)[i] = t == 100 || t == 2601 || t == 6000 ? 1.0f : 0.0f;
        rig.in(3)[i] = t < 2601 ? 0.25f : -0.5f;
        rig.in(4)[i] = block == 4 ? -0.0f : block == 6 || block == 7 ? 0.001f * std::sin(0.01f * t)
                       : block == 9 ? 0.002f : 0.0f;
        rig.in(5)[i] = 0.5f;
      }
      for (int port = 1; port <= rig.module->n_inputs; ++port) {
        int run = 0;
        while (declared && run < kFrames && std::memcmp(&rig.in(port)[run], &rig.in(port)[0], 4) == 0) ++run;
        module_set_output_held(rig.source, port, run);
      }
      // The block in parts: each part reads its frames from the part's start.
      for (int done = 0; done < kFrames;) {
        const int n = std::min(cut, kFrames - done);
        if (done == 0) {
          rig.run(n);
        } else {
          // A part that does not start at frame 0 reads shifted buffers,
          // which no declaration covers.
          for (int port = 1; port <= rig.module->n_inputs; ++port) rig.module->buffers[port - 1].data += done;
          float* o = rig.module->buffers[rig.module->n_inputs].data;
          rig.module->buffers[rig.module->n_inputs].data = o + done;
          rig.run(n);
          for (int port = 1; port <= rig.module->n_inputs; ++port) rig.module->buffers[port - 1].data -= done;
          rig.module->buffers[rig.module->n_inputs].data = o;
        }
        done += n;
      }
      for (int i = 0; i < kFrames; ++i) {
        uint32_t b;
        std::memcpy(&b, &rig.out(1)[i], 4);
        out.push_back(b);
      }
    }
    return out;
  };
  const std::vector<uint32_t> want = render(false, kFrames);
  EXPECT_EQ(render(true, kFrames), want);
  EXPECT_EQ(render(true, 200), want);
  EXPECT_EQ(render(false, 200), want);
  float peak = 0;
  for (uint32_t b : want) {
    float v;
    std::memcpy(&v, &b, 4);
    peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 1e-3f);
}

// Other ids reach the framework's default callbacks: a position message
// glides the parameter, reading answers its position (kind 2, not clamped).
TEST(KvfResonatorModule, OtherIdsUseTheDefaults) {
  Module mod;
  mod.run(100);
  EXPECT_EQ(mod.message(22, MSG_POSITION_INT, 127), 0);  // tone_a to its maximum
  EXPECT_EQ(mod.side(A).tone.getValue(), 1.0f);
  EXPECT_TRUE(mod.gui.posts.empty());
  mod.run(1);
  EXPECT_FLOAT_EQ(static_cast<float>(mod.side(A).ramp_last(kvf_ramp_tone)), -1.0f + 2.0f / 400);
  t_message msg{};
  EXPECT_EQ(mod.m->get_value(mod.m, 22, &msg), 0);
  EXPECT_EQ(msg.kind, MSG_POSITION_FLOAT);
  EXPECT_EQ(msg.value.f, 127.0f);
  EXPECT_EQ(mod.m->get_value(mod.m, 999, &msg), 1);
  // A plain value for the topology parameter itself (not a button).
  EXPECT_EQ(mod.message(300, MSG_VALUE, 312.0f), 0);
  EXPECT_EQ(mod.r->params.topology.getValue(), 312.0f);
  mod.run(10);
  EXPECT_EQ(mod.r->core.topology, 312);
}

// The state text is the framework's text of the registered parameters; a
// module loaded from it sounds like the one that wrote it, and the loaded
// values take effect without glides.
TEST(KvfResonatorModule, StateRoundTrip) {
  Module first("44100 1024 reso", 6000);
  first.message(313, MSG_POSITION_INT, 1);
  first.message(253, MSG_POSITION_INT, 1);
  first.message(58, MSG_POSITION_INT, 1);
  KvfResonatorSideParameters& a = first.side(A);
  KvfResonatorSideParameters& b = first.side(B);
  first.set(a.quality, 3, 2);
  first.set(a.manual[1], 2.7f, 2);
  first.set(a.manual[2], 4.1f, 2);
  first.set(a.frequency, 0.3f, 2);
  first.set(a.tone, -0.4f, 2);
  first.set(a.exci_x, 0.17f, 2);
  first.set(a.low_cut_mode, 0.2f, 2);
  first.set(a.low_cut_slope, 0.6f, 2);
  first.set(b.quality, 2, 2);
  first.set(b.decay, 3.5f, 2);
  first.set(b.impedance, -1.25f, 2);
  first.set(b.imp_freq, 0.5f, 2);
  first.set(b.exci_mod_k, -0.3f, 2);
  first.set(b.ratio, 7.0f, 2);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  first.m->save(first.m, text, "  ");
  EXPECT_NE(text.str().find("  topologie 313\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("  exci_error_b "), std::string::npos);
  EXPECT_NE(text.str().find("  manual_f2_a 2.7\n"), std::string::npos);

  Module second("44100 1024 other", 6000);
  std::istringstream in(text.str() + "}\n");
  in.imbue(std::locale::classic());
  EXPECT_EQ(second.m->load(second.m, in), 0);
  std::vector<Parameter*> p1, p2;
  for (t_parameter_node* n = first.m->parameters->first; n; n = n->next) p1.push_back(n->parameter);
  for (t_parameter_node* n = second.m->parameters->first; n; n = n->next) p2.push_back(n->parameter);
  ASSERT_EQ(p1.size(), p2.size());
  for (size_t i = 0; i < p1.size(); ++i)
    EXPECT_FLOAT_EQ(p2[i]->getValue(), p1[i]->getValue()) << p1[i]->getName();

  // The first module takes the same values at once through a load of its
  // own text; then both render alike.
  std::istringstream again(text.str() + "}\n");
  again.imbue(std::locale::classic());
  EXPECT_EQ(first.m->load(first.m, again), 0);
  for (Module* mod : {&first, &second}) {
    strike_at(*mod, 50);
    mod->fill(3, 0, 6000, 0.5f);
    mod->fill(6, 0, 6000, -0.25f);
    mod->run(1);
    EXPECT_EQ(mod->side(A).ramp_last(kvf_ramp_frequency), 0.3f);
    EXPECT_EQ(mod->body(A).type, 58);
    EXPECT_EQ(mod->body(B).type, 253);  // circular membrane
    EXPECT_EQ(mod->body(B).mode_count, 31);
    mod->run_to(6000);
  }
  EXPECT_EQ(first.out[0], second.out[0]);
}

// Reset clears the ringing and the next block re-reads every parameter.
TEST(KvfResonatorModule, ResetSilences) {
  Module mod;
  strike_at(mod, 10);
  mod.run(200);
  EXPECT_NE(mod.out[0][199], 0.0f);
  mod.m->reset(mod.m);
  EXPECT_EQ(mod.r->changed, 1);
  EXPECT_EQ(mod.r->immediate, 1);
  for (int k = 0; k < kvf_modes_max; ++k) EXPECT_EQ(mod.body(A).y1[k], 0.0);
  mod.run(100);
  EXPECT_EQ(mod.out[0][299], 0.0f);
}

TEST(KvfResonatorModule, SampleRateCallbackStoresTheRate) {
  Module mod;
  mod.m->set_sample_rate(mod.m, 48000);
  EXPECT_EQ(mod.r->params.rate, 48000.0f);
  // The input high-pass is the 80 Hz design of the new rate.
  KvfResonatorHighPass expected;
  expected.design(48000.0f);
  EXPECT_EQ(mod.r->core.input.a1, expected.a1);
  EXPECT_EQ(mod.r->core.input.b0, expected.b0);
  mod.m->set_sample_rate(mod.m, 0);
  mod.m->set_sample_rate(mod.m, -8000);
  EXPECT_EQ(mod.r->params.rate, 48000.0f);
}

// Inputs that are not finite neither poison the resonators nor stop them.
TEST(KvfResonatorModule, NonFiniteInputs) {
  Module mod("44100 1024 reso", 8192);
  mod.message(313, MSG_POSITION_INT, 1);
  mod.set(mod.side(A).exci_mod_v, 0.5f);
  mod.set(mod.side(B).exci_mod_k, 0.5f);
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (int i = 0; i < 4000; ++i)
    for (int port = 1; port <= 10; ++port) mod.in[port - 1][i] = bad[(i + port) % 3];
  strike_at(mod, 5000);
  mod.run_to(8192);
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(std::isfinite(mod.out[0][i])) << i;
  EXPECT_NE(mod.out[0][5500], 0.0f);
}

}  // namespace

// A gate that is already high at a new module's first frame strikes: the
// strike position is latched and the excitation gains follow it, whatever
// the mode count chosen before.
TEST(KvfResonatorModule, AGateHighFromTheFirstFrameStrikes) {
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    Module mod;
    mod.message(45, MSG_VALUE, static_cast<float>(q));
    mod.fill(1, 0, 4096, 1.0f);
    mod.in[1][0] = 1.0f;
    mod.run(4096);
    const KvfResonatorBody& a = mod.body(A);
    // Harmonic mode k at the default position 0.29 on a grid of N + 2 points.
    const int w = a.mode_count + 2;
    const float s = static_cast<float>(w - 1) * 0.29f;
    const int i = static_cast<int>(s);
    const double f = s - static_cast<float>(i);
    for (int k = 0; k < a.mode_count; ++k) {
      const double expected = std::fabs((1 - f) * shape(k, i, w) + f * shape(k, i + 1, w)) / 2;
      ASSERT_NEAR(a.gain[k], std::max(expected, 1e-5), 1e-9) << k;
    }
  }
}

// More modes add partials; they leave the level of the strike about where
// the four-mode set has it (each mode's gain comes from its own shape).
TEST(KvfResonatorModule, LargerModeSetsKeepTheLevel) {
  double level[4];
  for (int q = 0; q < 4; ++q) {
    Module mod;
    mod.message(45, MSG_VALUE, static_cast<float>(q));
    mod.fill(3, 0, 1 << 16, -1.0f);
    mod.fill(1, 0, 1 << 16, 1.0f);
    for (int i = 0; i < 14; ++i) mod.in[1][i] = 0.2f * static_cast<float>(1 - std::cos(2 * kPi * (i + 1) / 15));
    for (int b = 0; b < 40; ++b) mod.run(512);
    double sum = 0;
    for (int i = 2000; i < 20000; ++i) sum += static_cast<double>(mod.out[0][i]) * mod.out[0][i];
    level[q] = std::sqrt(sum / 18000);
  }
  for (int q = 1; q < 4; ++q) EXPECT_NEAR(level[q] / level[0], 1.0, 0.3) << q;
}

namespace {

// The largest second difference |x[n] - 2 x[n-1] + x[n-2]| whose newest
// sample lies in [from, to): what a step or a kink in the output shows as.
double curvature_peak(const std::vector<float>& x, int from, int to) {
  double peak = 0;
  for (int n = from; n < to; ++n)
    peak = std::max(peak, std::fabs(static_cast<double>(x[n]) - 2.0 * x[n - 1] + x[n - 2]));
  return peak;
}

double rms_between(const std::vector<float>& x, int from, int to) {
  double sum = 0;
  for (int n = from; n < to; ++n) sum += static_cast<double>(x[n]) * x[n];
  return std::sqrt(sum / (to - from));
}

// The settings a body change moves.
struct BodySettings {
  int topology, type_a, quality_a, type_b, quality_b;
};

// Both resonators a 65 Hz note (two octaves below middle C) with a long
// decay, in the settings given (mode 1: as a state sets them, mode 2: as
// the host's messages do).
void configure(Module& mod, const BodySettings& s, int mode) {
  mod.set(mod.r->params.topology, static_cast<float>(s.topology), mode);
  mod.set(mod.side(A).type, static_cast<float>(s.type_a), mode);
  mod.set(mod.side(A).quality, static_cast<float>(s.quality_a), mode);
  mod.set(mod.side(B).type, static_cast<float>(s.type_b), mode);
  mod.set(mod.side(B).quality, static_cast<float>(s.quality_b), mode);
  if (mode == 1) {
    mod.set(mod.side(A).decay, 4.0f);
    mod.set(mod.side(B).decay, 4.0f);
    mod.set(mod.side(B).impedance, 1.0f);
    mod.fill(3, 0, static_cast<int>(mod.in[2].size()), -2.0f);
    mod.fill(6, 0, static_cast<int>(mod.in[5].size()), -2.0f);
  }
}

// A soft strike (a raised-cosine push of 15 frames, whose partials lie low,
// so that a step stands far above the note's own curvature) with the gate
// high from `at` to `until`.
void soft_strike(Module& mod, int at, int until) {
  mod.fill(1, at, until, 1.0f);
  for (int i = 0; i < 14; ++i)
    mod.in[1][at + i] = 0.2f * static_cast<float>(1 - std::cos(2 * kPi * (i + 1) / 15));
}

struct BodyChangeCase {
  const char* what;
  BodySettings before, after;
  bool heard;          // the change replaces a body the topology hears
  bool replaces_all;   // and nothing heard rings on
};

const BodyChangeCase body_change_cases[] = {
    {"A's type, harmonic to rectangular membrane", {310, 50, 1, 250, 1}, {310, 55, 1, 250, 1}, true, true},
    {"A's quality, 17 to 71 modes", {310, 50, 1, 250, 1}, {310, 50, 3, 250, 1}, true, true},
    {"A's type, closed tube to plate", {310, 56, 1, 250, 1}, {310, 55, 1, 250, 1}, true, true},
    {"A's type, free beam to open tube", {310, 51, 2, 250, 1}, {310, 57, 2, 250, 1}, true, true},
    {"A's quality on a tube", {310, 57, 1, 250, 1}, {310, 57, 3, 250, 1}, true, true},
    {"B's type in B alone", {311, 50, 1, 250, 1}, {311, 50, 1, 253, 1}, true, true},
    {"A's type beside B", {312, 50, 1, 252, 1}, {312, 54, 1, 252, 1}, true, false},
    {"A's type driving B", {313, 50, 1, 250, 1}, {313, 53, 1, 250, 1}, true, true},
    {"B's type, a tube driven by A", {313, 51, 1, 256, 1}, {313, 51, 1, 250, 1}, true, true},
    {"the topology, A alone to both in parallel", {310, 50, 1, 251, 1}, {312, 50, 1, 251, 1}, true, true},
    {"B's type while A alone is heard", {310, 50, 1, 250, 1}, {310, 50, 1, 255, 1}, false, false},
};

constexpr int change_at = 6000;     // 136 ms into the note
constexpr int window = 1323;        // 30 ms
constexpr int struck_again = 12000;

// The module's output through a body change under a ringing note, and, when
// everything heard was replaced, a second strike long after it.
std::vector<float> play_change(const BodyChangeCase& c, bool change, long* allocations = nullptr) {
  Module mod("44100 1024 reso", 16384);
  configure(mod, c.before, 1);
  soft_strike(mod, 20, 9000);
  soft_strike(mod, struck_again, 16384);
  mod.run_to(change_at);
  if (change) configure(mod, c.after, 2);
  test_alloc::count_this_thread(true);
  const long before = test_alloc::this_thread_count();
  mod.run(512);
  if (allocations) *allocations = test_alloc::this_thread_count() - before;
  test_alloc::count_this_thread(false);
  while (mod.pos < 16384) mod.run(std::min(1024, 16384 - mod.pos));
  return mod.out[0];
}

}  // namespace

// A change of type, quality or topology under a ringing note no longer cuts
// it within one frame: what rang fades out in 10 ms, so the output's
// largest second difference in the 30 ms after the change stays within
// 6 dB of the note's own over the 30 ms before it (a step stood 40 dB and
// more above it). The new set starts from rest: struck again, it rings as a
// module made in those settings does, to the bit (the topology's change
// leaves the input filter's memory, a last 1e-8 of the strike, so there
// within 1e-6). A change the topology does not hear leaves the render as
// it was, to the bit, and none of it allocates.
TEST(KvfResonatorModule, ABodyChangeUnderARingingNoteFadesItOut) {
  for (const BodyChangeCase& c : body_change_cases) {
    SCOPED_TRACE(c.what);
    long allocations = -1;
    const std::vector<float> x = play_change(c, true, &allocations);
    EXPECT_EQ(allocations, 0);
    const double own = curvature_peak(x, change_at - window, change_at);
    const double after = curvature_peak(x, change_at, change_at + window);
    ASSERT_GT(own, 0.0);
    const double db = 20 * std::log10(after / own);
    EXPECT_LE(db, 6.0) << "own " << own << ", after " << after;
    if (!c.heard) {
      const std::vector<float> plain = play_change(c, false);
      for (int i = 0; i < 16384; ++i) ASSERT_EQ(x[i], plain[i]) << i;
      continue;
    }
    if (!c.replaces_all) continue;
    // Silent once the fade is over (the new set rests)...
    const double level = rms_between(x, change_at - window, change_at);
    EXPECT_LT(rms_between(x, change_at + 500, change_at + 500 + window), 1e-6 * level);
    // ... and struck again, the new set rings from rest.
    Module fresh("44100 1024 reso", 16384);
    configure(fresh, c.after, 1);
    soft_strike(fresh, struck_again, 16384);
    while (fresh.pos < 16384) fresh.run(std::min(1024, 16384 - fresh.pos));
    const std::vector<float>& y = fresh.out[0];
    double peak = 0;
    for (int i = struck_again; i < 16384; ++i) peak = std::max(peak, std::fabs(static_cast<double>(y[i])));
    ASSERT_GT(peak, 1e-3);
    const bool exact = c.before.topology == c.after.topology;
    for (int i = struck_again; i < 16384; ++i) {
      if (exact)
        ASSERT_EQ(x[i], y[i]) << i;
      else
        ASSERT_NEAR(x[i], y[i], 1e-6 * peak) << i;
    }
  }
}

// The mallets' filters carry a constant some 1e-20 high that keeps them
// out of denormal numbers, and it reaches the force input between strikes.
// A new set that nothing has struck rests through it: from the change to
// the next strike its states stay at zero, and once the fade is over the
// output is zeros. Struck again, it rings as a module made in those
// settings, fed the same force, does (whose states carry the constant's
// trace) within 1e-6 of the note's peak. A tube's lines run on.
TEST(KvfResonatorModule, ANewSetRestsUntilStruck) {
  constexpr float guard = 3e-21f;
  constexpr int frames = 16384;
  auto play = [&](const BodySettings* first, const BodySettings& then, bool* rested) {
    Module mod("44100 1024 reso", frames);
    configure(mod, first ? *first : then, 1);
    mod.fill(2, 0, frames, guard);
    if (first) soft_strike(mod, 20, 9000);
    soft_strike(mod, struck_again, frames);
    mod.run_to(change_at);
    if (first) configure(mod, then, 2);
    *rested = true;
    while (mod.pos < struck_again) {
      mod.run(std::min(128, struck_again - mod.pos));
      if (mod.pos <= change_at + 128) continue;  // the change's tick
      for (int side : {A, B})
        for (int k = 0; k < kvf_mode_bank_capacity; ++k)
          *rested = *rested && mod.body(side).y1[k] == 0 && mod.body(side).y2[k] == 0;
    }
    while (mod.pos < frames) mod.run(std::min(1024, frames - mod.pos));
    return mod.out[0];
  };
  for (const BodyChangeCase& c : body_change_cases) {
    if (!c.replaces_all || c.after.type_a >= 56 || c.after.type_b >= 256) continue;  // tubes run on
    SCOPED_TRACE(c.what);
    bool rested = false, fresh_rested = true;
    const std::vector<float> x = play(&c.before, c.after, &rested);
    const std::vector<float> y = play(nullptr, c.after, &fresh_rested);
    EXPECT_TRUE(rested);
    const int faded = change_at + 128 + kvf_resonator_fade_frames(44100);
    for (int i = faded; i < struck_again; ++i) ASSERT_EQ(x[i], 0.0f) << i;
    double peak = 0;
    for (int i = struck_again; i < frames; ++i) peak = std::max(peak, std::fabs(static_cast<double>(y[i])));
    ASSERT_GT(peak, 1e-3);
    for (int i = struck_again; i < frames; ++i) ASSERT_NEAR(x[i], y[i], 1e-6 * peak) << i;
  }
}

// A voice copy's values follow its master's: a message for the module
// reaches the master alone, and the copy takes what changed before it runs.
// Struck after every parameter moved, and again after two more rounds of
// changes that came while it did not run (as a voice asleep through two
// program changes) and a value set for the copy alone after them, the copy
// sounds as a module that took each message itself, and holds each of its
// values.
TEST(KvfResonatorModule, AVoiceCopyPlaysTheValuesItsMasterTook) {
  constexpr int kFrames = 9000;
  Module master("44100 1024 reso", kFrames), copy("44100 1024 reso_2", kFrames), alone("44100 1024 reso", kFrames);
  ASSERT_TRUE(master.m && copy.m && alone.m);
  module_enslave(master.m, copy.m);
  std::vector<int> ids;
  for (const t_parameter_node* n = master.m->parameters->first; n; n = n->next) ids.push_back(n->id);
  ASSERT_GT(ids.size(), 60u);
  auto send = [&](int id, int kind, float v) {
    t_message to_master = test_message(kind, id, v);
    module_apply_message(master.m, &to_master);
    t_message to_alone = test_message(kind, id, v);
    module_apply_message(alone.m, &to_alone);
  };
  // Every parameter to a position of its own, then a modal body of A alone
  // (a plate; B a bar) with A's tilt level on.
  auto round = [&](int seed) {
    for (size_t k = 0; k < ids.size(); ++k)
      send(ids[k], MSG_POSITION_FLOAT, static_cast<float>((seed + 37 * k) % 100 + 14));
    send(300, MSG_VALUE, 310);
    send(60, MSG_VALUE, static_cast<float>(52 + seed % 3));
    send(260, MSG_VALUE, 251);
    send(324, MSG_VALUE, 1);
  };
  for (Module* mod : {&copy, &alone}) {
    strike_at(*mod, 100, 4000);
    strike_at(*mod, 4500);
  }
  // Each runs from the same draws of the strikes' scatter.
  auto run_to = [](Module& mod, int end, unsigned seed) {
    kvf_srand(seed);
    while (mod.pos < end) mod.run(std::min(128, end - mod.pos));
  };
  round(0);
  run_to(copy, 4200, 7);
  run_to(alone, 4200, 7);
  round(5);
  round(11);
  t_message own = test_message(MSG_POSITION_FLOAT, 22, 3);  // tone_a, for the copy alone
  module_apply_message(copy.m, &own);
  own = test_message(MSG_POSITION_FLOAT, 22, 3);
  module_apply_message(alone.m, &own);
  run_to(copy, kFrames, 8);
  run_to(alone, kFrames, 8);
  double peak = 0;
  for (int i = 0; i < kFrames; ++i) peak = std::max(peak, std::fabs(static_cast<double>(alone.out[0][i])));
  ASSERT_GT(peak, 1e-4);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(copy.out[0][i], alone.out[0][i]) << i;
  for (int id : ids) {
    t_message a{}, b{};
    ASSERT_EQ(copy.m->get_value(copy.m, id, &a), 0) << id;
    ASSERT_EQ(alone.m->get_value(alone.m, id, &b), 0) << id;
    EXPECT_EQ(a.value.f, b.value.f) << id;
  }
}

// A body change that the engine snaps as the voice wakes (its values
// changed while its time saver held it asleep): what still rang in it lay
// below the silence it fell asleep at, and nothing of it was heard since,
// so the new set starts from rest with nothing faded. The module that runs
// on rings again, and a change while it rings fades it out as ever.
TEST(KvfResonatorModule, ABodyChangeSnappedAsItsVoiceWakesFadesNothing) {
  Module mod("44100 1024 reso", 16384);
  configure(mod, {310, 50, 1, 250, 1}, 1);
  soft_strike(mod, 20, 3000);
  soft_strike(mod, 8000, 16384);
  mod.run_to(change_at);
  const double level = rms_between(mod.out[0], change_at - window, change_at);
  ASSERT_GT(level, 1e-4);
  configure(mod, {310, 55, 1, 250, 1}, 2);
  mod.m->snap(mod.m);
  mod.run(64);
  EXPECT_FALSE(mod.r->fade.running());
  EXPECT_EQ(mod.body(A).type, 55);
  mod.run(448);
  EXPECT_LT(rms_between(mod.out[0], change_at, change_at + 512), 1e-6 * level);
  // Struck again at 8000; changed while it rings, it fades out.
  mod.run_to(10000);
  configure(mod, {310, 53, 1, 250, 1}, 2);
  mod.run(64);
  EXPECT_TRUE(mod.r->fade.running());
  while (mod.pos < 16384) mod.run(std::min(1024, 16384 - mod.pos));
  const std::vector<float>& x = mod.out[0];
  const double own = curvature_peak(x, 10000 - window, 10000);
  const double after = curvature_peak(x, 10000, 10000 + window);
  ASSERT_GT(own, 0.0);
  EXPECT_LE(20 * std::log10(after / own), 6.0) << "own " << own << ", after " << after;
}

// What rang fades at the pitch it last heard: a note struck with the change
// brings a pitch modulation (a drum's sweep) that the old sound never
// heard, and bending the fading ring with it would make the old sound
// glide. The same change with the modulation input at 0 and at an octave
// from the change on gives the same fade (the new set rests, silent either
// way), while before the change the modulation does bend the note.
TEST(KvfResonatorModule, TheFadeKeepsThePitchItsNoteLastHeard) {
  std::vector<float> renders[2];
  for (int swept = 0; swept < 2; ++swept) {
    Module mod("44100 1024 reso", 16384);
    configure(mod, {310, 50, 1, 250, 1}, 1);
    mod.set(mod.side(A).frequency_mod, 1.0f);
    soft_strike(mod, 20, 16384);
    if (swept) mod.fill(4, change_at, 16384, 1.0f);
    mod.run_to(change_at);
    configure(mod, {310, 55, 1, 250, 1}, 2);
    mod.run(64);
    ASSERT_TRUE(mod.r->fade.running());
    mod.run_to(8192);
    renders[swept] = mod.out[0];
  }
  const double level = rms_between(renders[0], change_at - window, change_at);
  ASSERT_GT(level, 1e-4);
  ASSERT_GT(rms_between(renders[0], change_at, change_at + 100), 0.1 * level);  // the fade sounds
  double worst = 0;
  for (int i = change_at; i < change_at + 400; ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(renders[1][i]) - renders[0][i]));
  EXPECT_LE(worst, 1e-6 * level);
  // The same octave before the change bends the ringing note.
  Module bent("44100 1024 reso", 16384);
  configure(bent, {310, 50, 1, 250, 1}, 1);
  bent.set(bent.side(A).frequency_mod, 1.0f);
  soft_strike(bent, 20, 16384);
  bent.fill(4, change_at - 400, 16384, 1.0f);
  bent.run_to(change_at);
  double moved = 0;
  for (int i = change_at - 200; i < change_at; ++i)
    moved = std::max(moved, std::fabs(static_cast<double>(bent.out[0][i]) - renders[0][i]));
  EXPECT_GT(moved, 0.1 * level);
}

// Two changes 3 ms apart under a ringing note, while a faint drive goes on
// (the new set rings faintly between them): the fade holds one sound, and
// it keeps the louder, the note, while the second change ends the faint
// one. Cutting the note's fade there would step by most of the note.
TEST(KvfResonatorModule, TwoBodyChangesInQuickSuccessionKeepTheLouderFade) {
  Module mod("44100 1024 reso", 16384);
  configure(mod, {310, 50, 1, 250, 1}, 1);
  soft_strike(mod, 20, 16384);
  for (int i = 100; i < 16384; ++i) mod.in[1][i] = 1e-4f * static_cast<float>(std::sin(0.05 * i));
  mod.run_to(change_at);
  configure(mod, {310, 55, 1, 250, 1}, 2);
  mod.run(132);
  EXPECT_TRUE(mod.r->fade.running());
  EXPECT_GT(mod.r->core_peak, 0.0f);
  configure(mod, {310, 53, 1, 250, 1}, 2);
  while (mod.pos < 16384) mod.run(std::min(1024, 16384 - mod.pos));
  EXPECT_EQ(mod.body(A).type, 53);
  const std::vector<float>& x = mod.out[0];
  const double own = curvature_peak(x, change_at - window, change_at);
  const double after = curvature_peak(x, change_at, change_at + window);
  EXPECT_LE(20 * std::log10(after / own), 6.0) << "own " << own << ", after " << after;
}

// A voice taken for another note: the gate falls for one frame and the new
// note strikes at a new pitch. What rang fades out over 10 ms rather than
// being retuned under the new strike (a step of every mode's phase speed,
// heard as a burst of high partials): after the fade the module rings as
// one struck at the new pitch from rest, and the 30 ms after the strike
// curve no more than that fresh strike does (6 dB). Struck again at the
// same pitch (a key struck again), or at a new pitch after a longer
// release (a free voice), the ring goes on as it always did: no fade.
TEST(KvfResonatorModule, AVoiceTakenForAnotherNoteFadesItsRingOut) {
  constexpr int at = 6000;
  struct Case {
    const char* what;
    int released;  // frames the gate is low before the new strike
    float pitch;   // the new strike's pitch (the first note's is -2)
    bool fades;
  };
  const Case cases[] = {
      {"taken for a note an octave up", 1, -1.0f, true},
      {"taken for a note a semitone down", 1, -2.0f - 1.0f / 12, true},
      {"struck again at its pitch", 1, -2.0f, false},
      {"a new note after a release of 100 frames", 100, -1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Module mod("44100 1024 reso", 16384);
    configure(mod, {310, 50, 1, 250, 1}, 1);
    soft_strike(mod, 20, at - c.released);
    soft_strike(mod, at, 16384);
    mod.fill(3, at, 16384, c.pitch);
    mod.fill(6, at, 16384, c.pitch);
    mod.run_to(at);
    mod.run(8);
    EXPECT_EQ(mod.r->fade.running(), c.fades);
    while (mod.pos < 16384) mod.run(std::min(1024, 16384 - mod.pos));
    if (!c.fades) continue;
    Module fresh("44100 1024 reso", 16384);
    configure(fresh, {310, 50, 1, 250, 1}, 1);
    soft_strike(fresh, at, 16384);
    fresh.fill(3, 0, 16384, c.pitch);
    fresh.fill(6, 0, 16384, c.pitch);
    while (fresh.pos < 16384) fresh.run(std::min(1024, 16384 - fresh.pos));
    const std::vector<float>& x = mod.out[0];
    const std::vector<float>& y = fresh.out[0];
    const double level = rms_between(y, at, at + window);
    ASSERT_GT(level, 1e-4);
    const int fade_end = at + kvf_resonator_fade_frames(44100.0f) + 1;
    double worst = 0;
    for (int i = fade_end + 1; i < 16384; ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(x[i]) - y[i]));
    EXPECT_LE(worst, 1e-5 * level) << "after the fade";
    const double own = std::max(curvature_peak(x, at - window, at), curvature_peak(y, at, at + window));
    const double after = curvature_peak(x, at, at + window);
    EXPECT_LE(20 * std::log10(after / own), 6.0) << "own " << own << ", after " << after;
  }
}

// With the side weight connected (input 10: a voice's key), output 2 is
// output 1 times the weight, frame by frame, and a ring that fades out keeps
// the weight it had: taken for a note at the other end of the spread, the
// fading ring does not jump there. Before the steal and after the fade, the
// product exactly; through the fade, output 2 curves no more than the note
// before it (6 dB; the new note is faint), where the plain product steps
// far above that.
TEST(KvfResonatorModule, TheSideOutputKeepsAFadingRingsWeight) {
  constexpr int at = 6000;
  Module mod("44100 1024 reso", 16384);
  mod.side_weight = true;
  configure(mod, {310, 50, 1, 250, 1}, 1);
  soft_strike(mod, 20, at - 1);
  soft_strike(mod, at, 16384);
  for (int i = at; i < at + 14; ++i) mod.in[1][i] *= 1e-3f;  // a faint new note
  mod.fill(3, at, 16384, -1.0f);
  mod.fill(6, at, 16384, -1.0f);
  mod.fill(10, 0, at, -0.5f);
  mod.fill(10, at, 16384, 1.5f);
  while (mod.pos < 16384) mod.run(std::min(1024, 16384 - mod.pos));
  const std::vector<float>& x = mod.out[0];
  const std::vector<float>& s = mod.out[1];
  for (int i = 0; i < at; ++i) ASSERT_EQ(s[i], x[i] * -0.5f) << i;
  for (int i = at + kvf_resonator_fade_frames(44100.0f) + 2; i < 16384; ++i) ASSERT_EQ(s[i], x[i] * 1.5f) << i;
  std::vector<float> product(16384);
  for (int i = 0; i < 16384; ++i) product[i] = x[i] * mod.in[9][i];
  const double own = curvature_peak(s, at - window, at);
  ASSERT_GT(own, 0.0);
  EXPECT_LE(20 * std::log10(curvature_peak(s, at, at + window) / own), 6.0);
  EXPECT_GT(20 * std::log10(curvature_peak(product, at, at + window) / own), 12.0);
}

namespace {

// A's tilt level: struck with a mallet's own force pulse (its force
// filter's impulse response at the cut-off the module is told), a note's
// energy over its first 100 ms stays near where the reference tilt puts
// it, at every tilt, on every modal body, with 4 and 71 modes, for a
// felt-soft, a medium and a hard mallet (40, 400 and 4000 Hz), at C2, C4
// and F#6. Measured: within 1.45 dB (1.80 before the foresight summed
// the pairs of modes near in frequency as ringing in step), where the
// same strikes without the option lie up to 39 dB away. A felt-soft pulse
// lasts for tens of
// milliseconds, and the modes above its band follow it: before the looks
// set that push apart from what rings, and the foresight summed the
// modes' outputs of it and of the strike's first frames in step, the
// felt-soft strikes lay up to 8.2 dB away (type 52 at C2, tilt 1.5) and
// the others within 2.06 dB (1.95 while the looks took the force as going
// on as long again as it had; 3.3 dB while the first look at the states
// took its gain whole: the beams at tilt 1.5 struck hard at C2).
double tilt_energy(int type, int quality, float tilt, float cutoff, float pitch, bool keep, float tone = -1) {
  Module mod;
  mod.set(mod.side(A).type, static_cast<float>(type));
  mod.set(mod.side(A).quality, static_cast<float>(quality));
  mod.set(mod.side(A).imp_freq, tilt);
  mod.set(mod.side(A).tone, tone);
  mod.set(mod.side(A).decay, 2.0f);
  mod.set(mod.r->params.tilt_level, keep ? 1.0f : 0.0f);
  mod.set(mod.r->params.tilt_reference, -0.5f);
  mod.set(mod.r->params.strike_cutoff, cutoff);
  mod.set(mod.r->params.strike_cutoff_mod, 1.0f);
  mod.set(mod.r->params.strike_noise, -4.0f);  // no contact noise
  const int at = 100, window = 4410;
  mod.fill(3, 0, at + window, pitch);
  mod.fill(9, 0, at + window, 0.5f);  // half an octave above the cut-off given
  mod.fill(1, at, at + window, 1.0f);
  float num[3], den[3];
  kvf_mallet_filter_coeffs_1(kvf_mallet_cutoff(cutoff, 0.5f), 44100, mallet_variant_kvf, num, den);
  double y1 = 0, y2 = 0;
  for (int n = 0; n < window; ++n) {
    const double y = (n == 0 ? 1.0 : 0.0) - den[1] * y1 - den[2] * y2;
    mod.in[1][at + n] = static_cast<float>(num[0] * y + num[1] * y1 + num[2] * y2);
    y2 = y1;
    y1 = y;
  }
  mod.run_to(at + window);
  double sum = 0;
  for (int n = at; n < at + window; ++n) sum += static_cast<double>(mod.out[0][n]) * mod.out[0][n];
  return 10 * std::log10(sum);
}

TEST(KvfResonatorModule, TheTiltLevelKeepsAStrikesEnergy) {
  const int types[] = {50, 51, 52, 53, 54, 55};
  double worst = 0, worst_off = 0;
  for (int type : types)
    for (int quality : {0, 3})
      for (float cutoff : {40.0f, 400.0f, 4000.0f})
        for (float pitch : {-2.0f, 0.0f, 2.5f}) {
          const double base = tilt_energy(type, quality, -0.5f, cutoff, pitch, true);
          for (float tilt : {-2.0f, -1.0f, 0.5f, 1.5f}) {
            const double kept = tilt_energy(type, quality, tilt, cutoff, pitch, true) - base;
            const double off = tilt_energy(type, quality, tilt, cutoff, pitch, false) - base;
            worst = std::max(worst, std::fabs(kept));
            worst_off = std::max(worst_off, std::fabs(off));
            EXPECT_NEAR(kept, 0.0, 2.0) << type << " quality " << quality << " cut-off " << cutoff << " pitch "
                                        << pitch << " tilt " << tilt;
          }
        }
  std::printf("tilt level: at most %.2f dB from the reference's energy (%.1f dB without it)\n", worst, worst_off);
  EXPECT_GT(worst_off, 20.0);
}

// Where Tone shortens the high modes so far that their bands grow wide
// beside their frequencies (Tone -2 and -3 high on the keyboard), those
// modes take the force over their whole band, most of it far below their
// frequencies, and ring in step with each other: on the beams and the
// plate, at C4 and C7, for a medium and a hard mallet, every tilt keeps
// the note's energy near the reference's (measured: within 1.7 dB).
// Foreseen from each mode's frequency alone, with each mode's energy apart,
// the same strikes lay up to 10.5 dB away.
TEST(KvfResonatorModule, TheTiltLevelKeepsTheEnergyOfModesThatDieFast) {
  double worst = 0;
  for (int type : {51, 52, 55})
    for (float tone : {-3.0f, -2.0f})
      for (float cutoff : {400.0f, 4000.0f})
        for (float pitch : {0.0f, 3.0f}) {
          const double base = tilt_energy(type, 3, -0.5f, cutoff, pitch, true, tone);
          for (float tilt : {-2.0f, 1.5f}) {
            const double kept = tilt_energy(type, 3, tilt, cutoff, pitch, true, tone) - base;
            worst = std::max(worst, std::fabs(kept));
            EXPECT_NEAR(kept, 0.0, 2.0) << type << " tone " << tone << " cut-off " << cutoff << " pitch " << pitch
                                        << " tilt " << tilt;
          }
        }
  std::printf("fast-dying modes: at most %.2f dB from the reference's energy\n", worst);
}

// A's weights are found again whenever what they depend on moves: a
// module whose tilt reference or tilt (A's poles' weights) changes while it
// is silent finds the level with the bits of one made with the new value,
// though it found its level from the old one first.
TEST(KvfResonatorModule, ATiltLevelFoundBeforeAChangeIsFoundAgainAfterIt) {
  struct Change {
    const char* what;
    Parameter& (*parameter)(Module&);
    float before, after;
  };
  const Change changes[] = {
      {"reference", [](Module& m) -> Parameter& { return m.r->params.tilt_reference; }, -0.5f, 1.0f},
      {"tilt", [](Module& m) -> Parameter& { return m.side(A).imp_freq; }, -1.0f, 1.5f},
  };
  for (const Change& c : changes) {
    Module changed, made;
    for (Module* mod : {&changed, &made}) {
      mod->set(mod->side(A).type, 52.0f);
      mod->set(mod->side(A).quality, 3.0f);
      mod->set(mod->side(A).imp_freq, -1.0f);
      mod->set(mod->side(A).decay, 2.0f);
      mod->set(mod->r->params.tilt_level, 1.0f);
      mod->set(mod->r->params.tilt_reference, -0.5f);
      mod->set(mod->r->params.strike_noise, -4.0f);  // no contact noise
      mod->set(c.parameter(*mod), mod == &changed ? c.before : c.after);
    }
    const int at = 2000, window = 2000;
    for (Module* mod : {&changed, &made}) {
      mod->fill(3, 0, at + window, 0.5f);
      mod->run_to(at / 2);
    }
    changed.set(c.parameter(changed), c.after);
    for (Module* mod : {&changed, &made}) mod->run_to(at + window);
    ASSERT_GT(made.r->core.a.level, 0.0) << c.what;
    EXPECT_NE(made.r->core.a.level, 1.0) << c.what << ": the level is on";
    EXPECT_EQ(std::memcmp(&changed.r->core.a.level, &made.r->core.a.level, sizeof(double)), 0)
        << c.what << ": " << changed.r->core.a.level << " against " << made.r->core.a.level;
  }
}

// A's tilt level with a noise burst beside the pulse: a mallet's pulse
// (strength 0.1, 300 Hz) and a noise source's burst in a band well above
// it (4 kHz at middle C, following the key), the strike's force as the
// noise source passes the pulse through. Told the burst's law, the level
// weighs the burst's share of each mode against the pulse's; not told, it
// foresees the pulse alone and follows the burst only over its looks.
double burst_tilt_energy(int type, float tilt, float pitch, uint32_t seed, bool told) {
  Module mod;
  mod.set(mod.side(A).type, static_cast<float>(type));
  mod.set(mod.side(A).quality, 3.0f);
  mod.set(mod.side(A).imp_freq, tilt);
  mod.set(mod.side(A).decay, 2.0f);
  mod.set(mod.r->params.tilt_level, 1.0f);
  mod.set(mod.r->params.tilt_reference, -0.5f);
  mod.set(mod.r->params.strike_cutoff, 300.0f);
  mod.set(mod.r->params.strike_noise, -4.0f);  // no contact noise
  mod.set(mod.r->params.strike_strength, 0.1f);
  mod.set(mod.r->params.strike_strength_mod, 3.0f);
  MalletNoiseBurstLaw law;
  law.volume = 0.3f;
  law.filterCutoff = 4000.0f;
  law.filterPitchMod = 1.0f;
  law.filterQ = 2.0f;
  law.attack = 0.001f;
  law.hold = 0.002f;
  law.decay = 0.05f;
  if (told) {
    KvfResonatorParameters& p = mod.r->params;
    mod.set(p.burst_volume, law.volume);
    mod.set(p.burst_cutoff, law.filterCutoff);
    mod.set(p.burst_cutoff_pitch_mod, law.filterPitchMod);
    mod.set(p.burst_q, law.filterQ);
    mod.set(p.burst_density, law.density);
    mod.set(p.burst_attack, law.attack);
    mod.set(p.burst_hold, law.hold);
    mod.set(p.burst_decay, law.decay);
  }
  const int at = 100, window = 4410;
  mod.fill(3, 0, at + window, pitch);
  mod.fill(5, 0, at + window, 1.0f);  // full velocity
  mod.fill(11, 0, at + window, -0.5f);
  mod.fill(12, 0, at + window, pitch);
  mod.fill(1, at, at + window, 1.0f);
  // The pulse, at the strength the module is told, through the noise
  // source with the burst.
  float num[3], den[3];
  kvf_mallet_filter_coeffs_1(kvf_mallet_cutoff(300.0f, 0.0f), 44100, mallet_variant_kvf, num, den);
  const float height = 0.1f * std::exp2(-0.5f * 3.0f);
  std::vector<float> inputs[6];
  for (auto& v : inputs) v.assign(window, 0.0f);
  double y1 = 0, y2 = 0;
  for (int n = 0; n < window; ++n) {
    const double y = (n == 0 ? height : 0.0) - den[1] * y1 - den[2] * y2;
    inputs[5][n] = static_cast<float>(num[0] * y + num[1] * y1 + num[2] * y2);
    y2 = y1;
    y1 = y;
    inputs[1][n] = 1.0f;
    inputs[2][n] = pitch;
  }
  auto noise = std::make_unique<MalletNoiseSourceCore>();
  noise->prepare(44100);
  noise->setNoiseSeed(seed);
  kvf_test::set_burst_law(*noise, law);
  const float* in[6] = {nullptr, inputs[1].data(), inputs[2].data(), inputs[3].data(), inputs[4].data(),
                        inputs[5].data()};
  noise->process(in, mod.in[1].data() + at, window);
  mod.run_to(at + window);
  double sum = 0;
  for (int n = at; n < at + window; ++n) sum += static_cast<double>(mod.out[0][n]) * mod.out[0][n];
  return 10 * std::log10(sum);
}

// The contact noise the tilt level weighs is filtered as a mallet told the
// same filters its own: a reset designs the filter with one quality, and a
// strike after a change of the noise's frequency designs it anew with
// another (the instrument's mallets keep their reset's: it never moves
// that frequency). Before, the resonator took the strike's quality
// throughout, and foresaw 2.9 dB more contact noise at the filter's
// cut-off (1 kHz) than the instrument's mallets gave.
TEST(KvfResonatorModule, TheContactNoiseIsFilteredAsTheMalletFiltersIt) {
  Module mod;
  ASSERT_NE(mod.m, nullptr);
  mod.set(mod.side(A).imp_freq, 1.5f);
  mod.set(mod.r->params.tilt_level, 1.0f);
  mod.set(mod.r->params.tilt_reference, -0.5f);
  const std::unique_ptr<t_module, void (*)(t_module*)> mallet(create_kvf_mallet("44100 1024 m"), module_free_tree);
  ASSERT_NE(mallet, nullptr);
  mallet->buffers = static_cast<t_buffer_entry*>(std::calloc(5, sizeof(t_buffer_entry)));
  std::vector<float> gate(64, 1.0f), zero(64, 0.0f), out(64);
  t_kvf_mallet* const k = reinterpret_cast<t_kvf_mallet*>(mallet.get());
  // Strikes both (their gates low for a block, then high) and compares the
  // filters they designed.
  auto strike_both = [&](const char* when) {
    for (const std::vector<float>* g : {&zero, &gate}) {
      mallet->buffers[0].data = const_cast<float*>(g->data());
      for (int i = 1; i < 4; ++i) mallet->buffers[i].data = zero.data();
      mallet->buffers[4].data = out.data();
      mallet->process(mallet.get(), 64);
      mod.fill(1, mod.pos, mod.pos + 64, (*g)[0]);
      mod.run(64);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(mod.r->strike_contact.num[i], k->noise_num[i]) << when << " " << i;
      EXPECT_EQ(mod.r->strike_contact.den[i], k->noise_den[i]) << when << " " << i;
    }
  };
  strike_both("made");
  strike_both("struck again");
  // The same frequency, told to both.
  t_message change = test_message(MSG_POSITION_FLOAT, 8, 90);
  mallet->set_value(mallet.get(), &change);
  mod.set(mod.r->params.strike_noise_cutoff, k->noise_frequency.value(), 2);
  strike_both("after the change");
  strike_both("struck again after it");
  mallet->reset(mallet.get());
  mod.m->reset(mod.m);
  strike_both("reset");
}

// Over the beams, the membrane and the plate at C2, C4 and C6, four draws
// of the burst each: told the burst, every tilt keeps the note's energy
// within 3.3 dB of the reference tilt's (measured: 2.77 at most, the
// draws spreading a case by up to 3 dB), where the pulse alone foreseen
// left it up to 18.3 dB away. Before the foresight summed the pairs of
// modes near in frequency as ringing in step (the burst drives both of a
// pair alike), the membrane's strikes lay 0.6 to 3.5 dB over the
// reference's in the mean of the draws at tilt 0.5 and 1.5, up to 4.36
// dB.
TEST(KvfResonatorModule, TheTiltLevelWeighsABurstAgainstThePulse) {
  double worst[2] = {};
  for (int type : {51, 53, 55})
    for (float pitch : {-2.0f, 0.0f, 2.0f})
      for (uint32_t seed : {3u, 5u, 7u, 9u}) {
        const double base = burst_tilt_energy(type, -0.5f, pitch, seed, true);
        for (float tilt : {-2.0f, 0.5f, 1.5f})
          for (bool told : {false, true}) {
            const double d = burst_tilt_energy(type, tilt, pitch, seed, told) - base;
            worst[told] = std::max(worst[told], std::fabs(d));
            if (told)
              EXPECT_NEAR(d, 0.0, 3.3) << type << " pitch " << pitch << " seed " << seed << " tilt " << tilt;
          }
      }
  std::printf("with a burst: at most %.2f dB from the reference's energy (%.2f dB foreseeing the pulse alone)\n",
              worst[1], worst[0]);
  EXPECT_GT(worst[0], 10.0);
}

}  // namespace
