#include "modules/instruments/guitar/guitar_string.h"
#include "modules/instruments/guitar/string_designers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "plugin/module_queues.h"
#include "tests/modules/instruments/guitar_string_rig.h"
#include "tests/support/test_messages.h"

namespace {

using guitar_test::exp_at;

// A string record with a GUI writer that keeps what the module reports.
struct GuitarStringRig {
  t_module* module;
  BufferedGuiQueueWriter writer;

  explicit GuitarStringRig(const char* line = "44100 1024 -5 s1", bool kt1 = false)
      : module(kt1 ? create_guitar_string_kt1(line) : create_guitar_string(line)) {
    if (module) {
      module->gui_writer = &writer;
      module->save_flag = 1;
    }
  }
  ~GuitarStringRig() {
    if (module) {
      module->gui_writer = nullptr;
      module_free_tree(module);
    }
  }
  GuitarStringRig(const GuitarStringRig&) = delete;
  GuitarStringRig& operator=(const GuitarStringRig&) = delete;

  t_guitar_string* g() const { return guitar_string_record(module); }
  GuitarStringParameters& p() const { return g()->params; }
  GuitarStringState& s() const { return g()->state; }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    module->set_value(module, &m);
  }
  float get(int id, float preset = 0.0f) const {
    t_message m{};
    m.value.f = preset;
    EXPECT_EQ(module->get_value(module, id, &m), 0);
    EXPECT_EQ(m.kind, MSG_POSITION_FLOAT);
    return m.value.f;
  }
  std::string save() const {
    std::ostringstream out;
    module->save(module, out, "  ");
    return out.str();
  }
  void load(const std::string& text) const {
    std::istringstream in(text);
    module->load(module, in);
  }
  std::vector<int> reported() const {
    std::vector<int> ids;
    for (uint32_t i = 0; i < writer.count; ++i)
      ids.push_back(writer.entries[i].id);
    return ids;
  }
};

std::vector<int> registered_ids(t_module* m, std::vector<int>* flags = nullptr) {
  std::vector<int> ids;
  for (t_parameter_node* n = m->parameters->first; n; n = n->next) {
    ids.push_back(n->parameter->getId());
    if (flags)
      flags->push_back(n->flags);
  }
  return ids;
}

TEST(GuitarString, CreationLinesAndRegistration) {
  struct Case {
    bool kt1;
    int inputs, outputs, parameters;
  } cases[] = {{false, 8, 4, 49}, {true, 7, 2, 42}};
  for (const Case& c : cases) {
    GuitarStringRig rig("44100 1024 -5 s1", c.kt1);
    ASSERT_NE(rig.module, nullptr);
    EXPECT_EQ(rig.module->n_inputs, c.inputs);
    EXPECT_EQ(rig.module->n_outputs, c.outputs);
    EXPECT_STREQ(rig.module->type_id, "guitar_string");
    EXPECT_STREQ(rig.module->name, "s1");
    EXPECT_EQ(rig.s().sample_rate, 44100.0f);
    EXPECT_EQ(rig.p().semitone_offset.getValue(), -5.0f);
    std::vector<int> flags;
    const std::vector<int> ids = registered_ids(rig.module, &flags);
    ASSERT_EQ(static_cast<int>(ids.size()), c.parameters);
    EXPECT_EQ(ids.back(), 110);
    EXPECT_EQ(flags.back(), 1);
    for (size_t i = 0; i + 1 < flags.size(); ++i)
      EXPECT_EQ(flags[i], 0) << ids[i];
    EXPECT_EQ(ids[ids.size() - 2], 19);  // dry_wet_balance just before it
  }
  // guitar_string's own rows come first, pm_frequency_mod after pm_frequency.
  GuitarStringRig full;
  const std::vector<int> ids = registered_ids(full.module);
  const std::vector<int> head(ids.begin(), ids.begin() + 7);
  EXPECT_EQ(head, (std::vector<int>{8080, 8081, 8082, 8083, 103, 120, 100}));
  EXPECT_EQ(ids[ids.size() - 3], 73);
  EXPECT_EQ(ids[ids.size() - 4], 72);

  // Missing offset: "rate block name" as a script writes the extra type.
  GuitarStringRig plain("44100 1024 s2", true);
  ASSERT_NE(plain.module, nullptr);
  EXPECT_STREQ(plain.module->name, "s2");
  EXPECT_EQ(plain.p().semitone_offset.getValue(), 0.0f);
  GuitarStringRig longName(("48000 512 4 " + std::string(80, 'n')).c_str());
  ASSERT_NE(longName.module, nullptr);
  EXPECT_EQ(std::string(longName.module->name), std::string(63, 'n'));

  for (const char* bad : {"", "44100", "44100 1024", "44100 1024 -5", "0 1024 -5 s", "-44100 1024 -5 s",
                          "x 1024 -5 s", "44100 x -5 s", "nan 1024 -5 s", "inf 1024 0 s"}) {
    EXPECT_EQ(create_guitar_string(bad), nullptr) << bad;
    EXPECT_EQ(create_guitar_string_kt1(bad), nullptr) << bad;
  }
}

// One table over the position actions, their inversions and follow-ups. Each
// row starts from a fresh string; `before` messages prepare it.
TEST(GuitarString, MessageTable) {
  const double gamma75 = exp_at(0.0001, 0.05, 75.0);  // Gamma's default sits at position 75
  struct Row {
    const char* what;
    std::vector<std::vector<float>> before;  // {kind, id, value}
    int kind, id;
    float value;
    std::function<void(GuitarStringRig&)> check;
  } rows[] = {
      {"Gamma_offset 63 is the centre", {}, MSG_POSITION_FLOAT, 1, 63.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().Gamma_offset.value(), 0.0f);
         EXPECT_EQ(r.get(1), 63.0f);
         EXPECT_EQ(r.s().loss_dirty, 1);
         EXPECT_EQ(r.p().Gamma_s1_real, 0.004f);  // offset 0 leaves Gamma untouched
       }},
      {"Gamma_offset 64 is one step down", {}, MSG_POSITION_FLOAT, 1, 64.0f,
       [gamma75](GuitarStringRig& r) {
         EXPECT_NEAR(r.p().Gamma_offset.value(), -0.2519685f, 1e-6f);
         EXPECT_EQ(r.get(1), 64.0f);
         EXPECT_NEAR(r.p().Gamma_s1_real, exp_at(0.0001, 0.05, 75.0 - 0.2519685), 1e-8);
         EXPECT_NEAR(r.p().Gamma_s2_real, r.p().Gamma_s1_real, 1e-9);
         // The base value snaps to the value of its position.
         EXPECT_NEAR(r.p().Gamma_s1.value(), gamma75, 1e-8);
       }},
      {"Gamma_offset 10 over position 120 clamps at 127", {{7, 1, 10.0f}}, MSG_POSITION_INT, 6, 7.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().Gamma_s1.getPosition(), 120);
         EXPECT_NEAR(r.p().Gamma_s1_real, 0.05f, 1e-7f);
         EXPECT_EQ(r.get(6), 7.0f);
         EXPECT_NEAR(r.p().Gamma_s2_real, exp_at(0.0001, 0.05, 85.0), 1e-8);  // by id 1 alone
       }},
      {"delta0_s1 inverted", {}, MSG_POSITION_INT, 5, 0.0f,
       [](GuitarStringRig& r) {
         EXPECT_NEAR(r.p().delta0_s1.value(), 32.0f, 1e-4f);
         EXPECT_EQ(r.get(5), 0.0f);
         EXPECT_EQ(r.s().loss_dirty, 1);
       }},
      {"delta0_s2 inverted", {}, MSG_POSITION_FLOAT, 8, 127.0f,
       [](GuitarStringRig& r) {
         EXPECT_NEAR(r.p().delta0_s2.value(), 0.05f, 1e-7f);
         EXPECT_EQ(r.get(8), 127.0f);
       }},
      {"Gamma_s2 inverted", {}, MSG_POSITION_FLOAT, 9, 127.0f,
       [](GuitarStringRig& r) {
         EXPECT_NEAR(r.p().Gamma_s2_real, 0.0001f, 1e-9f);
         EXPECT_EQ(r.get(9), 127.0f);
       }},
      {"inharmonicity_s1 marks the dispersion", {}, MSG_POSITION_FLOAT, 7, 127.9f,
       [](GuitarStringRig& r) {
         EXPECT_NEAR(r.p().inharmonicity_s1_real, 0.25f, 1e-6f);
         EXPECT_EQ(r.s().dispersion_dirty, 1);
         EXPECT_EQ(r.s().loss_dirty, 0);
         EXPECT_EQ(r.get(7), 127.0f);
       }},
      {"nut_amplitude truncates toward zero", {}, MSG_POSITION_FLOAT, 56, 63.9f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().nut_amplitude.getPosition(), 63); }},
      {"nut_amplitude -0.5 is position 0", {}, MSG_POSITION_FLOAT, 56, -0.5f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().nut_amplitude.getPosition(), 0); }},
      {"plectrum_type position 2 is type 3", {}, MSG_POSITION_INT, 39, 2.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().plectrum_type.value(), 3.0f);
         EXPECT_EQ(r.get(39), 2.0f);
       }},
      {"plectrum_type position 3 is type 3", {}, MSG_POSITION_INT, 39, 3.0f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().plectrum_type.value(), 3.0f); }},
      {"plectrum_type position -1 is type 0", {{1, 39, 2.0f}}, MSG_POSITION_INT, 39, -1.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().plectrum_type.value(), 0.0f);
         EXPECT_EQ(r.get(39), 0.0f);
       }},
      {"plectrum_type far below stays type 0", {}, MSG_POSITION_INT, 39, -40.0f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().plectrum_type.value(), 0.0f); }},
      {"position messages above 102 are ignored", {}, MSG_POSITION_INT, 110, 4.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().semitone_offset.getValue(), -5.0f);
         EXPECT_FLOAT_EQ(r.s().open_frequency, static_cast<float>(261.625 * std::pow(2.0, -5.0 / 12.0)));
       }},
      {"body_on takes kind 7 only", {{2, 103, 0.0f}}, MSG_VALUE, 103, 0.25f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().body_on.getValue(), 0.25f); }},
      {"kind 7 without a parameter does nothing", {}, MSG_VALUE, 69, 5.0f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.get(69), 0.0f); }},
      {"kind 7 not a number is ignored", {}, MSG_VALUE, 30, NAN,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().Z_mute.value(), 1.0f); }},
      {"other kinds take no position", {}, 3, 56, 10.0f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.p().nut_amplitude.value(), 0.9f); }},
      {"kind 7 semitone_offset resets", {}, MSG_VALUE, 110, 4.0f,
       [](GuitarStringRig& r) {
         EXPECT_NEAR(r.s().open_frequency, 261.625 * std::pow(2.0, 4.0 / 12.0), 1e-3);
         EXPECT_FLOAT_EQ(r.s().last_fret_pitch, 2.0f / 12.0f);
       }},
      {"Z_mute while muted moves the junction", {}, MSG_VALUE, 30, 3.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.s().junction_z, 3.0f);
         EXPECT_EQ(r.s().junction_z_target, 3.0f);
       }},
      {"Z_mute at or below 0 counts as 0.01", {}, MSG_VALUE, 30, -2.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().Z_mute.value(), -2.0f);  // stored as given
         EXPECT_EQ(r.s().junction_z, 0.01f);
       }},
      {"switching_time gives its rate pair", {}, MSG_VALUE, 22, 0.02f,
       [](GuitarStringRig& r) {
         const double c = 7.0 * M_PI / (0.02 * 44100.0);
         EXPECT_NEAR(r.s().switching_rate, c, 1e-7);
         EXPECT_NEAR(r.s().switching_rate_minus_one, c - 1.0, 1e-7);
       }},
      {"a switching_time of 0 gives the rate 1", {}, MSG_VALUE, 22, 0.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.s().switching_rate, 1.0f);
         EXPECT_EQ(r.s().switching_rate_minus_one, 0.0f);
       }},
      {"a negative muting_time gives the rate 1", {}, MSG_VALUE, 23, -0.1f,
       [](GuitarStringRig& r) { EXPECT_EQ(r.s().muting_rate, 1.0f); }},
      {"mode coupling rotates", {}, MSG_VALUE, 50, 3.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().mode_coupling_real, 3.0f);
         EXPECT_NEAR(r.s().coupling_cos, std::cos(3.0 * 0.017453279), 1e-7);
         EXPECT_NEAR(r.s().coupling_sin, std::sin(3.0 * 0.017453279), 1e-7);
       }},
      {"a plain value beyond the range is effective at the range's end", {}, MSG_VALUE, 50, 90.0f,
       [](GuitarStringRig& r) {
         EXPECT_NEAR(r.p().mode_coupling_real, 7.0f, 1e-5f);
         EXPECT_NEAR(r.s().coupling_sin, std::sin(7.0 * 0.017453279), 1e-6);
       }},
      {"plectrum position marks the taps", {}, MSG_POSITION_INT, 46, 0.0f,
       [](GuitarStringRig& r) {
         EXPECT_EQ(r.p().plectrum_position_real, 0.05f);
         EXPECT_EQ(r.s().taps_dirty, 1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GuitarStringRig rig;
    for (const std::vector<float>& m : row.before)
      rig.send(static_cast<int>(m[0]), static_cast<int>(m[1]), m[2]);
    rig.s().loss_dirty = rig.s().dispersion_dirty = rig.s().taps_dirty = 0;
    rig.send(row.kind, row.id, row.value);
    row.check(rig);
  }

  // get_value of ids it does not handle: the caller's value, held to 0..127
  // and made whole.
  GuitarStringRig rig;
  EXPECT_EQ(rig.get(500, 200.7f), 127.0f);
  EXPECT_EQ(rig.get(500, -3.0f), 0.0f);
  EXPECT_EQ(rig.get(500, 12.9f), 12.0f);
  EXPECT_EQ(rig.get(110, NAN), 0.0f);
}

// Ids 57 and 72 skip everything when the position (or the plain value) does
// not change; a redesign shows as new filter coefficients.
TEST(GuitarString, EqualitySkipOfNutAndPalmFrequency) {
  struct Case {
    int id, kind;
    bool samePosition;
    bool redesign;
  } cases[] = {{57, MSG_POSITION_FLOAT, true, false}, {57, MSG_POSITION_FLOAT, false, true},
               {57, MSG_VALUE, true, false},          {57, MSG_VALUE, false, true},
               {72, MSG_POSITION_INT, true, false},   {72, MSG_POSITION_INT, false, true},
               {72, MSG_VALUE, true, false},          {72, MSG_VALUE, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " kind " << c.kind << " same " << c.samePosition);
    GuitarStringRig rig("44100 1024 0 s", true);
    Parameter* p = c.id == 57 ? static_cast<Parameter*>(&rig.p().nut_frequency) : &rig.p().pm_frequency;
    float* sentinel = c.id == 57 ? &rig.s().nut_lowpass[0] : &rig.s().palm_lowpass[0];
    *sentinel = 123.0f;
    float value;
    if (c.kind == MSG_VALUE)
      value = c.samePosition ? p->getValue() : p->getValue() * 1.5f;
    else
      value = static_cast<float>(p->getPosition() + (c.samePosition ? 0 : 3)) + 0.4f;
    rig.send(c.kind, c.id, value);
    EXPECT_EQ(*sentinel != 123.0f, c.redesign);
  }
}

TEST(GuitarString, ApplyAllFoldsOffsetsAndReports) {
  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    GuitarStringRig rig("44100 1024 0 s", kt1);
    const int offsets[] = {1, 2, 3, 4, 34, 36, 37, 55, 64, 70};
    for (int id : offsets)
      rig.send(MSG_VALUE, id, 5.0f);
    GuitarStringParameters& p = rig.p();
    const float before[] = {p.plectrum_stiffness_mod_real, p.plectrum_damping_mod_real, p.ham_amplitude_mod_real,
                            p.plectrum_stiffness_real,     p.plectrum_soft_hard_real,   p.plectrum_position_real,
                            p.Gamma_s1_real,               p.Gamma_s2_real,             p.inharmonicity_s1_real,
                            p.inharmonicity_s2_real,       p.mode_coupling_real,        p.ham_amplitude_real,
                            p.nut_frequency_real,          p.pm_frequency_real};
    EXPECT_NE(before[6], 0.004f);
    rig.writer.count = 0;
    rig.send(MSG_VALUE, 90, 0.0f);
    const Parameter* folded[] = {&p.plectrum_stiffness_mod, &p.plectrum_damping_mod, &p.ham_amplitude_mod,
                                 &p.plectrum_stiffness,     &p.plectrum_soft_hard,   &p.plectrum_position,
                                 &p.Gamma_s1,               &p.Gamma_s2,             &p.inharmonicity_s1,
                                 &p.inharmonicity_s2,       &p.mode_coupling,        &p.ham_amplitude,
                                 &p.nut_frequency,          &p.pm_frequency};
    for (int i = 0; i < 14; ++i)
      EXPECT_EQ(folded[i]->getValue(), before[i]) << i;
    for (int id : offsets)
      EXPECT_EQ(module_find_parameter_node(rig.module, id)->parameter->getValue(), 0.0f) << id;
    EXPECT_EQ(rig.reported(), (std::vector<int>{45, 44, 68, 4, 41, 34, 47, 36, 46, 37, 6, 9, 1, 7, 10, 2, 50, 3,
                                                66, 64, 57, 55, 72, 70}));
    // Each report carries what get_value answers.
    for (uint32_t i = 0; i < rig.writer.count; ++i)
      EXPECT_EQ(rig.writer.entries[i].value, rig.get(rig.writer.entries[i].id));
  }
  // A single command with another kind still runs; without a writer the
  // folding still happens.
  GuitarStringRig rig;
  rig.module->gui_writer = nullptr;
  rig.send(MSG_VALUE, 64, 3.0f);
  rig.send(MSG_POSITION_INT, 66, rig.p().ham_amplitude.getPosition());
  const float real = rig.p().ham_amplitude_real;
  rig.send(4, 94, 0.0f);
  EXPECT_EQ(rig.p().ham_amplitude.value(), real);
  EXPECT_EQ(rig.p().ham_amplitude_offset.value(), 0.0f);
}

TEST(GuitarString, BalanceAndDryWetRamps) {
  GuitarStringRig rig;
  t_smooth_var& g1 = rig.s().balance_ramp_1;
  t_smooth_var& g2 = rig.s().balance_ramp_2;
  EXPECT_EQ(g1.value, 1.41421354f);
  EXPECT_EQ(g2.value, 0.0f);
  EXPECT_EQ(g1.steps, 500);
  rig.send(MSG_POSITION_INT, 18, 0);  // its present value: the ramps stay at rest
  EXPECT_EQ(g1.remaining, 0);
  EXPECT_EQ(g2.remaining, 0);
  rig.send(MSG_POSITION_INT, 18, 127);
  EXPECT_EQ(g1.remaining, 500);
  EXPECT_EQ(g2.target, equal_power_gain_sin(1.0f));
  EXPECT_NEAR(g2.increment, 1.41421354f / 500.0f, 1e-7f);
  for (int i = 0; i < 100; ++i) {
    g1.step();
    g2.step();
  }
  rig.send(MSG_POSITION_INT, 18, 64);  // while moving: a full ramp from where they are
  EXPECT_EQ(g1.remaining, 500);
  EXPECT_NEAR(g1.increment, (g1.target - g1.value) / 500.0f, 1e-7f);

  // kt1's output weights: set by the reset, retargeted by id 19.
  GuitarStringRig kt1("44100 1024 0 s", true);
  const float v = 0.7853982f;
  EXPECT_NEAR(kt1.p().dry_wet_ramp_2.value, 12.0 * std::pow(std::cos(v), 4), 1e-5);
  EXPECT_NEAR(kt1.p().dry_wet_ramp_1.value, 12.0 * std::pow(std::sin(v) * std::cos(v), 2), 1e-5);
  kt1.send(MSG_POSITION_INT, 19, 0);  // 3 pi / 8
  EXPECT_NEAR(kt1.p().dry_wet_ramp_2.target, 12.0 * std::pow(std::cos(3 * M_PI / 8), 4), 1e-5);
  EXPECT_EQ(kt1.p().dry_wet_ramp_2.remaining, 500);
}

std::string golden_block() {
  const std::pair<const char*, const char*> lines[] = {
      {"Gamma_offset", "0"}, {"inharmonicity_offset", "0"}, {"mode_coupling_offset", "0"},
      {"ham_amplitude_offset", "0"}, {"nut_frequency_offset", "0"}, {"pm_frequency_offset", "0"},
      {"plectrum_stiffness_offset", "0"}, {"plectrum_soft_hard_offset", "0"}, {"plectrum_position_offset", "0"},
      {"velocity_mod_offset", "0"}, {"body_attenuation_dB", "0"}, {"body_Q", "10"}, {"body_size", "2"},
      {"delta0_s1", "0.05"}, {"Gamma_s1", "0.004"}, {"Gamma_s1_real", "0.004"}, {"inharmonicity_s1", "0.01"},
      {"inharmonicity_s1_real", "0.01"}, {"delta0_s2", "0.05"}, {"Gamma_s2", "0.004"},
      {"Gamma_s2_real", "0.004"}, {"inharmonicity_s2", "0.01"}, {"inharmonicity_s2_real", "0.01"},
      {"balance_s1_s2", "0"}, {"switching_time", "0.01"}, {"muting_time", "0.1"}, {"Z_mute", "1"},
      {"plectrum_protrusion", "0.001"}, {"plectrum_stiffness", "1"}, {"plectrum_stiffness_real", "1"},
      {"plectrum_speed", "0.4"}, {"plectrum_damping", "0.1"}, {"plectrum_type", "0"},
      {"plectrum_position", "0.23"}, {"plectrum_position_real", "0.23"}, {"plectrum_soft_hard", "5000"},
      {"plectrum_soft_hard_real", "5000"}, {"mode_coupling", "1"}, {"mode_coupling_real", "1"},
      {"nut_amplitude", "0.9"}, {"nut_frequency", "1"}, {"nut_frequency_real", "1"},
      {"plectrum_stiffness_mod", "0"}, {"plectrum_stiffness_mod_real", "0"}, {"plectrum_damping_mod", "0"},
      {"plectrum_damping_mod_real", "0"}, {"ham_amplitude", "2.5"}, {"ham_amplitude_real", "2.5"},
      {"ham_frequency", "200"}, {"ham_amplitude_mod", "4.3"}, {"ham_amplitude_mod_real", "4.3"},
      {"pm_amplitude", "0.97"}, {"pm_frequency", "16"}, {"pm_frequency_real", "16"},
      {"dry_wet_balance", "0.785398"}};
  std::string text;
  for (const auto& line : lines) {
    std::string key = line.first;
    key.resize(28, ' ');
    text += "   " + key + line.second + "\n";
  }
  return text;
}

TEST(GuitarString, StateTextGoldenAndRoundTrip) {
  const std::string golden = golden_block();
  EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 55);
  EXPECT_EQ(golden.substr(0, 32), "   Gamma_offset                0");
  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    GuitarStringRig rig("44100 1024 -5 s", kt1);
    EXPECT_EQ(rig.save(), golden);

    // Saved with moved values (every offset 0), loaded into a fresh string
    // of either edition, saved again: the same bytes.
    rig.send(MSG_POSITION_INT, 6, 30);
    rig.send(MSG_VALUE, 47, 7777.0f);
    rig.send(MSG_VALUE, 39, 2.0f);
    rig.send(MSG_VALUE, 18, 0.3f);
    rig.send(MSG_VALUE, 102, 4.0f);
    const std::string saved = rig.save();
    EXPECT_NE(saved, golden);
    for (bool target : {false, true}) {
      GuitarStringRig fresh("44100 1024 0 t", target);
      fresh.load(saved + "}\n");
      EXPECT_EQ(fresh.save(), saved);
    }
  }
}

TEST(GuitarString, StateTextLoading) {
  {
    GuitarStringRig rig;
    rig.load("plectrum_frequency 8000\n}\n");
    EXPECT_EQ(rig.p().plectrum_soft_hard.value(), 8000.0f);
    EXPECT_EQ(rig.p().plectrum_soft_hard_real, 8000.0f);  // the reset after loading
  }
  {
    GuitarStringRig rig;
    rig.load("plectrum_frequency 8000\nplectrum_soft_hard 3000\n}\n");
    EXPECT_EQ(rig.p().plectrum_soft_hard.value(), 3000.0f);
  }
  {
    GuitarStringRig rig;
    const std::string before = rig.save();
    rig.load("ham_frequency_mod 9\nGamma_s1_real 0.03\nunknown 4\n}\n");
    EXPECT_EQ(rig.save(), before);
  }
  {
    // Balance 1: the gains at once, no ramp; 42 reports before the reset.
    GuitarStringRig rig;
    rig.writer.count = 0;
    rig.load("balance_s1_s2 1\n}\n");
    EXPECT_NEAR(rig.s().balance_ramp_1.value, 0.0f, 1e-6f);
    EXPECT_EQ(rig.s().balance_ramp_2.value, equal_power_gain_sin(1.0f));
    EXPECT_NEAR(rig.s().balance_ramp_2.value, 1.4142135f, 1e-6f);
    EXPECT_EQ(rig.s().balance_ramp_1.remaining, 0);
    EXPECT_EQ(rig.s().balance_ramp_2.remaining, 0);
    EXPECT_EQ(rig.reported(), (std::vector<int>{1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                                                6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                                                39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 69,  71,  72,  19}));
    rig.module->save_flag = 0;
    rig.writer.count = 0;
    rig.load("}\n");
    EXPECT_EQ(rig.writer.count, 0u);
  }
  {
    // A non-zero offset: the reset after loading snaps the moved parameter.
    GuitarStringRig rig;
    rig.load("Gamma_offset 0.5\nGamma_s1 0.00401\n}\n");
    EXPECT_NEAR(rig.p().Gamma_s1.value(), exp_at(0.0001, 0.05, 75.0), 1e-8);
    EXPECT_NEAR(rig.p().Gamma_s1_real, exp_at(0.0001, 0.05, 75.5), 1e-8);
  }
}

// Damaged texts: truncated, garbage, not-a-number and over-long words load
// what they can and leave the rest as it was.
TEST(GuitarString, DamagedStateTexts) {
  struct Case {
    const char* what;
    std::string text;
    float zMute;
    float type;
  } cases[] = {
      {"truncated", "Z_mute 2\nplectrum_type", 2.0f, 0.0f},
      {"garbage value", "Z_mute banana\nplectrum_type 2\n}\n", 0.0f, 2.0f},
      {"not a number", "Z_mute nan\nplectrum_type inf\n}\n", 1.0f, 0.0f},
      {"overflowing number", "Z_mute 1e300\n}\n", 1.0f, 0.0f},
      {"over-long value", "Z_mute " + std::string(200, '7') + " plectrum_type 3\n}\n", 1.0f, 0.0f},
      {"over-long key", std::string(300, 'k') + " 5\nplectrum_type 1\n}\n", 1.0f, 1.0f},
      {"only the brace", "}\n", 1.0f, 0.0f},
      {"empty", "", 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool kt1 : {false, true}) {
      GuitarStringRig rig("44100 1024 -5 s", kt1);
      std::istringstream in(c.text + "after 1\n");
      rig.module->load(rig.module, in);
      EXPECT_EQ(rig.p().Z_mute.value(), c.zMute);
      EXPECT_EQ(rig.p().plectrum_type.value(), c.type);
      EXPECT_TRUE(std::isfinite(rig.s().junction_z));
    }
  }
}

TEST(GuitarString, ResetState) {
  struct Case {
    const char* line;
    float semitones;
  } cases[] = {{"44100 1024 -5 s", -5.0f}, {"44100 1024 4 s", 4.0f}, {"48000 1024 -20 s", -20.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (bool kt1 : {false, true}) {
      GuitarStringRig rig(c.line, kt1);
      const GuitarStringState& s = rig.s();
      EXPECT_FLOAT_EQ(s.last_fret_pitch, (c.semitones - 2.0f) / 12.0f);
      EXPECT_EQ(s.muted, 1);
      EXPECT_EQ(s.junction_z, rig.p().Z_mute.value());
      EXPECT_EQ(s.junction_mode, 0);
      EXPECT_EQ(s.active_set, 1);
      EXPECT_EQ(s.plectrum_idle, 1);
      const double f = 261.625 * std::pow(2.0, c.semitones / 12.0);
      EXPECT_NEAR(s.open_frequency, f, 1e-3);
      const double half = s.sample_rate / (2.0 * f);
      EXPECT_NEAR(s.half_period, half, 1e-3);
      const int n = static_cast<int>(std::floor(s.half_period));
      const double frac = s.half_period - n;
      const int m = frac > 0.75 ? 1 : (frac > 0.25 ? 2 : 3);
      for (const GuitarStringIndexes& x : s.index) {
        EXPECT_EQ(x.write_r, n + 18);
        EXPECT_EQ(x.write_l, 0);
        EXPECT_EQ(x.nut_r, 0);
        EXPECT_EQ(x.nut_l, n + 18);
        EXPECT_EQ(x.junction_r, 17);
        EXPECT_EQ(x.junction_l, n);
        EXPECT_EQ(x.junction_r_source, 17 + m);
        EXPECT_EQ(x.junction_l_source, n + 4 - m);
        EXPECT_GE(x.pluck_tap_l, 3);
      }
      // The junction weights delay by d = 2f + m - 1 within [1.5, 2.5].
      const double d = 2.0 * frac + m - 1.0;
      EXPECT_GE(d, 1.5);
      EXPECT_LE(d, 2.5);
      double delay = 0.0;
      for (int k = 0; k < 5; ++k)
        delay += k * s.junction_interpolation[0][k];
      EXPECT_NEAR(delay, d, 1e-4);
      EXPECT_EQ(s.taps_dirty, 0);
      EXPECT_EQ(s.loss_dirty, 0);
      EXPECT_EQ(s.dispersion_dirty, 0);
    }
  }
  // Whatever the rate and offset, the nut stays in the ring.
  for (const char* line : {"384000 1024 -20 s", "192000 1024 -100 s"}) {
    GuitarStringRig rig(line);
    const int n = static_cast<int>(std::floor(rig.s().half_period));
    EXPECT_LE(n + 18, 2047) << line;
    EXPECT_EQ(rig.s().index[0].nut_l, n + 18);
    EXPECT_LE(rig.s().index[0].junction_l_source, 2047);
  }
  // Just below 0.025 the junction dispersion is a pure delay; the bridge
  // designer (variable inharmonicity off) has no threshold.
  {
    GuitarStringRig rig("44100 1024 0 s");
    rig.send(MSG_VALUE, 120, 0.0f);
    rig.send(MSG_VALUE, 7, 0.0249f);
    rig.send(MSG_VALUE, 110, 0.0f);  // reset
    const float* junction = rig.s().junction_dispersion[0];
    const float* bridge = rig.s().bridge_dispersion_s1;
    EXPECT_EQ(junction[0], 0.0f);
    EXPECT_EQ(junction[4], 1.0f);
    EXPECT_EQ(junction[5], 1.0f);
    EXPECT_EQ(junction[6], 0.0f);
    EXPECT_NE(bridge[3], 0.0f);  // 4a of a real all-pass
    EXPECT_GT(rig.s().dispersion_delay_s1, 4.0f);
    rig.send(MSG_VALUE, 7, 0.03f);
    rig.send(MSG_VALUE, 110, 0.0f);
    EXPECT_NE(rig.s().junction_dispersion[1][3], 0.0f);
  }
  // A reset clears the lines.
  GuitarStringRig rig;
  rig.s().line_r1[5] = 1.0f;
  rig.s().line_l2[2000] = 1.0f;
  rig.module->reset(rig.module);
  EXPECT_EQ(rig.s().line_r1[5], 0.0f);
  EXPECT_EQ(rig.s().line_l2[2000], 0.0f);
}

}  // namespace
