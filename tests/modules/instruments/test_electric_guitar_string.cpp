// The electric string's record: creation, parameter messages and reports,
// the state text, the reset and the coefficient designers.
#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/string_designers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "plugin/module_queues.h"
#include "tests/modules/instruments/guitar_string_rig.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace {

using guitar_test::exp_at;

// A string record with a GUI writer that keeps what the module reports.
struct Rig {
  t_module* module;
  BufferedGuiQueueWriter writer;

  explicit Rig(const char* line = "44100 1024 -5 e1") : module(create_electric_guitar_string(line)) {
    if (module) {
      module->gui_writer = &writer;
      module->save_flag = 1;
    }
  }
  ~Rig() {
    if (module) {
      module->gui_writer = nullptr;
      module_free_tree(module);
    }
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  t_electric_guitar_string* g() const { return electric_guitar_string_record(module); }
  ElectricGuitarStringParameters& p() const { return g()->params; }
  ElectricGuitarStringState& s() const { return g()->state; }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    module->set_value(module, &m);
  }
  float get(int id, float preset = 0.0f, int* kind = nullptr) const {
    t_message m{};
    m.value.f = preset;
    EXPECT_EQ(module->get_value(module, id, &m), 0);
    if (kind != nullptr)
      *kind = m.kind;
    else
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
  std::vector<int> reported() {
    std::vector<int> ids;
    for (uint32_t i = 0; i < writer.count; ++i)
      ids.push_back(writer.entries[i].id);
    writer.count = 0;
    return ids;
  }
};

TEST(ElectricGuitarString, CreationAndRegistration) {
  Rig rig;
  ASSERT_NE(rig.module, nullptr);
  EXPECT_EQ(rig.module->n_inputs, 8);
  EXPECT_EQ(rig.module->n_outputs, 2);
  EXPECT_STREQ(rig.module->type_id, "electric_guitar_string");
  EXPECT_STREQ(rig.module->name, "e1");
  EXPECT_EQ(rig.s().sample_rate, 44100.0f);
  EXPECT_EQ(rig.p().semitone_offset.getValue(), -5.0f);
  std::vector<int> ids, flags;
  for (t_parameter_node* n = rig.module->parameters->first; n; n = n->next) {
    ids.push_back(n->parameter->getId());
    flags.push_back(n->flags);
  }
  const std::vector<int> order = {1,  2,  3,  64, 55, 70, 34, 4,  36, 37, 5,  6,  7,  8,  9,  10, 18, 22, 23, 30,
                                  40, 41, 45, 42, 48, 43, 44, 39, 46, 47, 50, 56, 57, 66, 67, 68, 71, 72, 73, 110};
  EXPECT_EQ(ids, order);
  for (size_t i = 0; i + 1 < flags.size(); ++i)
    EXPECT_EQ(flags[i], 0) << ids[i];
  EXPECT_EQ(flags.back(), 1);

  // The record starts zero-filled: what the reset leaves alone is 0.
  const ElectricGuitarStringState& s = rig.s();
  EXPECT_EQ(s.incoming_z, 0.0f);
  EXPECT_EQ(s.countdown, 0);
  for (float v : s.junction_dispersion[1]) EXPECT_EQ(v, 0.0f);  // s1 set 0
  for (float v : s.glide_weights) EXPECT_EQ(v, 0.0f);
  for (float v : s.palm_lowpass) EXPECT_EQ(v, 0.0f);
  // The reset's state: muted at Z_mute, two semitones below the open string.
  EXPECT_EQ(s.muted, 1);
  EXPECT_EQ(s.junction_z, 1.0f);
  EXPECT_FLOAT_EQ(s.last_fret_pitch, -5.0f * 0.083333336f - 0.16666667f);
  EXPECT_EQ(s.balance_ramp_1.value, 1.4142135f);
  EXPECT_EQ(s.balance_ramp_2.value, 0.0f);

  Rig plain("44100 1024 e2");
  ASSERT_NE(plain.module, nullptr);
  EXPECT_STREQ(plain.module->name, "e2");
  EXPECT_EQ(plain.p().semitone_offset.getValue(), 0.0f);
  Rig longName(("48000 512 4 " + std::string(80, 'n')).c_str());
  ASSERT_NE(longName.module, nullptr);
  EXPECT_EQ(std::string(longName.module->name), std::string(63, 'n'));
  for (const char* bad : {"", "44100", "44100 1024", "44100 1024 -5", "0 1024 -5 s", "-44100 1024 -5 s",
                          "x 1024 -5 s", "44100 x -5 s", "nan 1024 -5 s", "inf 1024 0 s"})
    EXPECT_EQ(create_electric_guitar_string(bad), nullptr) << bad;
}

// The open string sounds at 261.625 x 2^(offset x 0.083333336), the
// exponent formed in single precision: for offsets such as 4, -14 and -17
// that frequency differs in its last bit from the one of the exact twelfth.
TEST(ElectricGuitarString, OpenFrequencyTakesTheSinglePrecisionTwelfth) {
  bool differs = false;
  for (int semitones : {4, -14, -17, -5, 0}) {
    Rig rig(("44100 1024 " + std::to_string(semitones) + " e").c_str());
    const float exponent = static_cast<float>(semitones) * 0.083333336f;
    const float expected = static_cast<float>(261.625 * std::pow(2.0, static_cast<double>(exponent)));
    EXPECT_EQ(rig.s().open_frequency, expected) << semitones;
    EXPECT_EQ(rig.s().half_period, 44100.0f / (2.0f * expected)) << semitones;
    differs = differs || expected != static_cast<float>(261.625 * std::pow(2.0, semitones / 12.0));
  }
  EXPECT_TRUE(differs);
}

// A semitone offset far beyond the catalogue's range keeps the nut in the
// ring; a kind-7 offset resets at once.
TEST(ElectricGuitarString, OpenStringStaysInTheRing) {
  Rig rig("4000 1024 -20 e");
  const ElectricGuitarStringState& s = rig.s();
  rig.send(MSG_VALUE, 110, -60.0f);
  EXPECT_LE(std::floor(s.half_period) + 18.0f, 2047.0f);
  EXPECT_EQ(s.index[0].nut_l, static_cast<int>(std::floor(s.half_period)) + 18);
}

// One table over the position actions and follow-ups; each row starts from
// a fresh string with its request flags cleared.
TEST(ElectricGuitarString, MessageTable) {
  // Positions are kept whole: Gamma's default 10000 sits at 98.
  const double gamma_q0 = 98.0;
  struct Row {
    const char* what;
    std::vector<std::vector<float>> before;  // {kind, id, value}
    int kind, id;
    float value;
    std::function<void(Rig&)> check;
  } rows[] = {
      {"Gamma_offset position 74, not inverted", {}, MSG_POSITION_FLOAT, 1, 74.0f,
       [gamma_q0](Rig& r) {
         const double offset = -42.0 + 74.0 * 84.0 / 127.0;
         EXPECT_NEAR(r.p().Gamma_offset.value(), offset, 1e-5);
         EXPECT_NEAR(offset, 6.94, 0.01);
         EXPECT_EQ(r.p().Gamma_s1.getPositionFloat(), gamma_q0);
         EXPECT_NEAR(r.p().Gamma_s1_real, exp_at(1000.0, 20000.0, gamma_q0 + offset), 0.05);
         EXPECT_EQ(r.p().Gamma_s2_real, r.p().Gamma_s1_real);
         EXPECT_EQ(r.s().loss_dirty, 1);
         EXPECT_EQ(r.s().dispersion_dirty, 0);
         EXPECT_EQ(r.get(1), 74.0f);
       }},
      {"delta0_s1 position 127 is its maximum", {}, MSG_POSITION_INT, 5, 127.0f,
       [](Rig& r) {
         EXPECT_NEAR(r.p().delta0_s1.value(), 32.0f, 1e-4f);
         EXPECT_EQ(r.s().loss_dirty, 1);
         EXPECT_EQ(r.get(5), 127.0f);
       }},
      {"inharmonicity_offset marks the dispersion", {}, MSG_POSITION_FLOAT, 2, 127.0f,
       [](Rig& r) {
         EXPECT_NEAR(r.p().inharmonicity_s1_real, exp_at(0.02, 0.15, 42.0), 1e-6);
         EXPECT_EQ(r.s().dispersion_dirty, 1);
       }},
      {"velocity_mod_offset moves the four depths", {}, MSG_POSITION_FLOAT, 4, 127.0f,
       [](Rig& r) {
         EXPECT_NEAR(r.p().plectrum_stiffness_mod_real, 42.0 * 6.0 / 127.0, 1e-5);
         EXPECT_NEAR(r.p().plectrum_damping_mod_real, -6.0 + (64.0 + 42.0) * 12.0 / 127.0, 1e-5);
         EXPECT_NEAR(r.p().plectrum_speed_mod_real, r.p().plectrum_damping_mod_real, 1e-6);
         EXPECT_NEAR(r.p().ham_amplitude_mod_real, 8.0 * (68.0 + 42.0) / 127.0, 1e-4);  // 4.3 sits at 68
       }},
      {"plectrum_speed_mod has id 48", {}, MSG_POSITION_INT, 48, 127.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().plectrum_speed_mod.value(), 6.0f);
         EXPECT_EQ(r.p().plectrum_speed_mod_real, 6.0f);
         EXPECT_EQ(r.get(48), 127.0f);
       }},
      {"plectrum_type position 0 is type 1", {}, MSG_POSITION_FLOAT, 39, 0.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().plectrum_type.value(), 1.0f);
         EXPECT_EQ(r.get(39), 0.0f);
       }},
      {"plectrum_type plain 0 is type 0, reported as 0", {{2, 39, 2.0f}}, MSG_VALUE, 39, 0.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().plectrum_type.value(), 0.0f);
         EXPECT_EQ(r.get(39), 0.0f);
       }},
      {"plectrum_type far below stays type 0", {}, MSG_POSITION_INT, 39, -40.0f,
       [](Rig& r) { EXPECT_EQ(r.p().plectrum_type.value(), 0.0f); }},
      {"plectrum_type far above stays type 3", {}, MSG_POSITION_INT, 39, 90.0f,
       [](Rig& r) { EXPECT_EQ(r.p().plectrum_type.value(), 3.0f); }},
      {"kind 7 semitone_offset resets at once", {}, MSG_VALUE, 110, 2.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().semitone_offset.getValue(), 2.0f);
         EXPECT_NEAR(r.s().open_frequency, 261.625 * std::pow(2.0, 2.0 / 12.0), 1e-3);
         EXPECT_EQ(r.s().line_l1[5], 0.0f);
         int kind = 0;
         EXPECT_EQ(r.get(110, 0.0f, &kind), 2.0f);
         EXPECT_EQ(kind, MSG_VALUE);
       }},
      {"kind 2 semitone_offset does nothing", {}, MSG_POSITION_FLOAT, 110, 2.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().semitone_offset.getValue(), -5.0f);
         EXPECT_EQ(r.s().line_l1[5], 7.0f);  // no reset
       }},
      {"positions above 96 are ignored", {}, MSG_POSITION_INT, 97, 4.0f,
       [](Rig& r) { EXPECT_EQ(r.s().line_l1[5], 7.0f); }},
      {"kind 7 for a command without a parameter runs it", {{2, 55, 100.0f}}, MSG_VALUE, 95, 0.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().nut_frequency_offset.value(), 0.0f);
         EXPECT_NEAR(r.p().nut_frequency.value(), r.p().nut_frequency_real, 1e-6f);
         EXPECT_GT(r.p().nut_frequency.value(), 1.5f);
         EXPECT_EQ(r.reported(), (std::vector<int>{57, 55}));
       }},
      {"other kinds take no position but run the commands", {{2, 64, 100.0f}}, 3, 94, 0.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().ham_amplitude_offset.value(), 0.0f);
         EXPECT_EQ(r.reported(), (std::vector<int>{66, 64}));
       }},
      {"other kinds set nothing", {}, 3, 56, 10.0f,
       [](Rig& r) { EXPECT_EQ(r.p().nut_amplitude.value(), 0.9f); }},
      {"kind 7 not a number is ignored", {}, MSG_VALUE, 30, NAN,
       [](Rig& r) { EXPECT_EQ(r.p().Z_mute.value(), 1.0f); }},
      {"Z_mute while muted moves the junction", {}, MSG_VALUE, 30, 3.0f,
       [](Rig& r) {
         EXPECT_EQ(r.s().junction_z, 3.0f);
         EXPECT_EQ(r.s().junction_z_target, 3.0f);
       }},
      {"Z_mute at or below 0 counts as 0.01", {}, MSG_VALUE, 30, -2.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().Z_mute.value(), -2.0f);
         EXPECT_EQ(r.s().junction_z, 0.01f);
       }},
      {"switching_time gives its rate pair", {}, MSG_VALUE, 22, 0.02f,
       [](Rig& r) {
         const double c = 7.0 * M_PI / (0.02 * 44100.0);
         EXPECT_NEAR(r.s().switching_rate, c, 1e-7);
         EXPECT_NEAR(r.s().switching_rate_minus_one, c - 1.0, 1e-7);
       }},
      {"a muting_time of 0 gives the rate 1", {}, MSG_VALUE, 23, 0.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().muting_time.value(), 0.0f);
         EXPECT_EQ(r.s().muting_rate, 1.0f);
         EXPECT_EQ(r.s().muting_rate_minus_one, 0.0f);
       }},
      {"mode coupling rotates", {}, MSG_VALUE, 50, 3.0f,
       [](Rig& r) {
         EXPECT_NEAR(r.s().coupling_cos, std::cos(3.0 * 0.017453279), 1e-7);
         EXPECT_NEAR(r.s().coupling_sin, std::sin(3.0 * 0.017453279), 1e-7);
       }},
      {"balance retargets both ramps over 500 samples", {}, MSG_POSITION_INT, 18, 127.0f,
       [](Rig& r) {
         EXPECT_EQ(r.s().balance_ramp_1.remaining, 500);
         EXPECT_EQ(r.s().balance_ramp_2.remaining, 500);
         EXPECT_NEAR(r.s().balance_ramp_2.target, 1.4142135f, 1e-6f);
         EXPECT_EQ(r.s().balance_ramp_1.value, 1.4142135f);
       }},
      {"plectrum position marks the taps", {}, MSG_POSITION_INT, 46, 0.0f,
       [](Rig& r) {
         EXPECT_EQ(r.p().plectrum_position_real, 0.05f);
         EXPECT_EQ(r.s().taps_dirty, 1);
       }},
      {"soft_hard redesigns the force filter at once", {}, MSG_VALUE, 47, 1000.0f,
       [](Rig& r) {
         const double k = std::tan(3.14159 * 1000.0 / 44100.0);
         EXPECT_NEAR(r.s().force_filter[0], k / (1.0 + k), 1e-7);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    for (const std::vector<float>& m : row.before)
      rig.send(static_cast<int>(m[0]), static_cast<int>(m[1]), m[2]);
    rig.s().loss_dirty = rig.s().dispersion_dirty = rig.s().taps_dirty = 0;
    rig.s().line_l1[5] = 7.0f;  // a reset clears it
    rig.writer.count = 0;
    rig.send(row.kind, row.id, row.value);
    row.check(rig);
  }

  // get_value: positions as floats, held to 0..127 but not made whole.
  Rig rig;
  EXPECT_EQ(rig.get(6), gamma_q0);
  EXPECT_EQ(rig.get(500, 200.7f), 127.0f);
  EXPECT_EQ(rig.get(500, -3.0f), 0.0f);
  EXPECT_EQ(rig.get(500, 12.9f), 12.9f);
  EXPECT_EQ(rig.get(500, NAN), 0.0f);
}

// Ids 57 and 72 skip everything when the position (or the plain value) does
// not change: the nut filter is not redesigned.
TEST(ElectricGuitarString, RepeatedNutFrequencyChangesNothing) {
  struct Case {
    int kind;
    bool same;
  } cases[] = {{MSG_POSITION_FLOAT, true}, {MSG_POSITION_FLOAT, false}, {MSG_VALUE, true}, {MSG_VALUE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " same " << c.same);
    Rig rig;
    rig.s().nut_lowpass[0] = 123.0f;
    Parameter& p = rig.p().nut_frequency;
    const float value = c.kind == MSG_VALUE ? (c.same ? p.getValue() : p.getValue() * 1.5f)
                                            : static_cast<float>(p.getPosition() + (c.same ? 0 : 3)) + 0.4f;
    rig.send(c.kind, 57, value);
    EXPECT_EQ(rig.s().nut_lowpass[0] != 123.0f, !c.same);
  }
}

TEST(ElectricGuitarString, ApplyCommandsFoldAndReport) {
  Rig rig;
  ElectricGuitarStringParameters& p = rig.p();
  for (int id : {1, 2, 3})
    rig.send(MSG_POSITION_FLOAT, id, 90.0f);
  const float gamma = p.Gamma_s1_real, inharmonicity = p.inharmonicity_s2_real, coupling = p.mode_coupling_real;
  EXPECT_GT(gamma, 10000.0f);
  rig.writer.count = 0;
  rig.send(MSG_POSITION_INT, 93, 0.0f);
  EXPECT_EQ(rig.reported(), (std::vector<int>{6, 9, 1, 7, 10, 2, 50, 3}));
  EXPECT_EQ(p.Gamma_s1.value(), gamma);
  EXPECT_EQ(p.Gamma_s2.value(), gamma);
  EXPECT_EQ(p.inharmonicity_s2.value(), inharmonicity);
  EXPECT_EQ(p.mode_coupling.value(), coupling);
  EXPECT_EQ(p.Gamma_offset.value(), 0.0f);
  EXPECT_EQ(p.inharmonicity_offset.value(), 0.0f);
  EXPECT_EQ(p.mode_coupling_offset.value(), 0.0f);
  // The effective values stay as they were, and no request is made.
  EXPECT_EQ(p.Gamma_s1_real, gamma);

  // Id 90: every group in the order 91 to 96.
  for (int id : {4, 34, 36, 37, 55, 64, 70})
    rig.send(MSG_POSITION_FLOAT, id, 80.0f);
  const float speed_mod = p.plectrum_speed_mod_real;
  rig.writer.count = 0;
  rig.send(MSG_VALUE, 90, 0.0f);
  EXPECT_EQ(rig.reported(), (std::vector<int>{45, 44, 48, 68, 4, 41, 34, 47, 36, 46, 37, 6, 9, 1, 7, 10, 2, 50,
                                               3, 66, 64, 57, 55, 72, 70}));
  EXPECT_EQ(p.plectrum_speed_mod.value(), speed_mod);
  for (int id : {4, 34, 36, 37, 55, 64, 70}) {
    float kind_value = 0.0f;
    t_message m{};
    rig.module->get_value(rig.module, id, &m);
    kind_value = m.value.f;
    EXPECT_EQ(kind_value, 64.0f) << id;  // offset 0 is the centre
  }
}

// The golden text of a fresh string: keys in fields of 28 characters (26
// for the speed depth and its effective value, 27 for pm_frequency_mod),
// values as "%g" writes them.
const char* const kFreshState =
    "   Gamma_offset                0\n"
    "   inharmonicity_offset        0\n"
    "   mode_coupling_offset        0\n"
    "   ham_amplitude_offset        0\n"
    "   nut_frequency_offset        0\n"
    "   pm_frequency_offset         0\n"
    "   plectrum_stiffness_offset   0\n"
    "   plectrum_soft_hard_offset   0\n"
    "   plectrum_position_offset    0\n"
    "   velocity_mod_offset         0\n"
    "   delta0_s1                   0.05\n"
    "   Gamma_s1                    10000\n"
    "   Gamma_s1_real               10000\n"
    "   inharmonicity_s1            0.02\n"
    "   inharmonicity_s1_real       0.02\n"
    "   delta0_s2                   0.05\n"
    "   Gamma_s2                    10000\n"
    "   Gamma_s2_real               10000\n"
    "   inharmonicity_s2            0.02\n"
    "   inharmonicity_s2_real       0.02\n"
    "   balance_s1_s2               0\n"
    "   switching_time              0.01\n"
    "   muting_time                 0.1\n"
    "   Z_mute                      1\n"
    "   plectrum_protrusion         0.0005\n"
    "   plectrum_stiffness          1\n"
    "   plectrum_stiffness_real     1\n"
    "   plectrum_speed              0.08\n"
    "   plectrum_damping            0.1\n"
    "   plectrum_type               0\n"
    "   plectrum_position           0.21\n"
    "   plectrum_position_real      0.21\n"
    "   plectrum_soft_hard          5000\n"
    "   plectrum_soft_hard_real     5000\n"
    "   mode_coupling               1\n"
    "   mode_coupling_real          1\n"
    "   nut_amplitude               0.9\n"
    "   nut_frequency               1\n"
    "   nut_frequency_real          1\n"
    "   plectrum_stiffness_mod      0\n"
    "   plectrum_stiffness_mod_real 0\n"
    "   plectrum_damping_mod        0\n"
    "   plectrum_damping_mod_real   0\n"
    "   plectrum_speed_mod        0\n"
    "   plectrum_speed_mod_real   0\n"
    "   ham_amplitude               2.5\n"
    "   ham_amplitude_real          2.5\n"
    "   ham_frequency               200\n"
    "   ham_amplitude_mod           4.3\n"
    "   ham_amplitude_mod_real      4.3\n"
    "   pm_amplitude                0.97\n"
    "   pm_frequency                16\n"
    "   pm_frequency_real           16\n"
    "   pm_frequency_mod           0\n";

TEST(ElectricGuitarString, StateTextGoldenAndRoundTrip) {
  Rig fresh;
  const std::string text = fresh.save();
  EXPECT_EQ(text, kFreshState);
  // Lines 1, 12, 44 and 54 under the indent.
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line.substr(2));
  ASSERT_EQ(lines.size(), 54u);
  EXPECT_EQ(lines[0], " Gamma_offset" + std::string(16, ' ') + "0");
  EXPECT_EQ(lines[11], " Gamma_s1" + std::string(20, ' ') + "10000");
  EXPECT_EQ(lines[43], " plectrum_speed_mod" + std::string(8, ' ') + "0");
  EXPECT_EQ(lines[53], " pm_frequency_mod" + std::string(11, ' ') + "0");

  // Changed values (offsets 0) come back byte for byte.
  Rig changed;
  changed.send(MSG_VALUE, 6, 3000.0f);
  changed.send(MSG_POSITION_INT, 42, 17.0f);
  changed.send(MSG_VALUE, 39, 2.0f);
  changed.send(MSG_VALUE, 73, -0.25f);
  changed.send(MSG_VALUE, 48, 1.5f);
  const std::string saved = changed.save();
  Rig loaded;
  loaded.load(saved + "}\n");
  EXPECT_EQ(loaded.save(), saved);
  EXPECT_EQ(loaded.p().plectrum_speed_mod_real, 1.5f);
}

TEST(ElectricGuitarString, LoadKeysReportsAndBalance) {
  Rig rig;
  rig.writer.count = 0;
  rig.load(" plectrum_frequency 8000\n balance_s1_s2 1\n ham_frequency_mod 5\n semitone_offset 3\n"
           " Gamma_s1_real 2000\n unknown_key 4\n}\n");
  EXPECT_EQ(rig.p().plectrum_soft_hard.value(), 8000.0f);
  EXPECT_EQ(rig.p().plectrum_soft_hard_real, 8000.0f);
  EXPECT_EQ(rig.p().semitone_offset.getValue(), -5.0f);
  EXPECT_EQ(rig.p().Gamma_s1_real, 10000.0f);
  EXPECT_NEAR(rig.s().balance_ramp_1.value, 0.0f, 1e-6f);
  EXPECT_EQ(rig.s().balance_ramp_2.value, 1.4142135f);
  EXPECT_EQ(rig.s().balance_ramp_1.remaining, 0);
  EXPECT_EQ(rig.s().balance_ramp_2.remaining, 0);
  EXPECT_EQ(rig.reported(), (std::vector<int>{1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  5,  6,  7,
                                              8,  9,  10, 18, 22, 23, 30, 40, 41, 42, 43, 47, 39,
                                              46, 50, 56, 57, 45, 44, 48, 66, 67, 68, 71, 72, 73}));
  // Lines take effect in the order read: the later key wins.
  rig.load(" plectrum_frequency 8000\n plectrum_soft_hard 3000\n}");
  EXPECT_EQ(rig.p().plectrum_soft_hard.value(), 3000.0f);
  // Without the save flag nothing is reported.
  rig.writer.count = 0;
  rig.module->save_flag = 0;
  rig.load("}");
  EXPECT_TRUE(rig.reported().empty());
}

// Damaged texts: the load stops at the block's end or the text's end, skips
// numbers that are not finite, cuts words at 127 characters, and always
// ends with the reset; the string then plays finite samples.
TEST(ElectricGuitarString, DamagedStateTexts) {
  struct Case {
    const char* what;
    std::string text;
    std::string rest;  // left in the stream
    std::function<void(Rig&)> check;
  } cases[] = {
      {"truncated", " nut_amplitude 0.6\n Gamma_s1", "",
       [](Rig& r) { EXPECT_EQ(r.p().nut_amplitude.value(), 0.6f); }},
      {"garbage value reads as 0", " Z_mute abc\n}\nNEXT", "\nNEXT",
       [](Rig& r) {
         EXPECT_EQ(r.p().Z_mute.value(), 0.0f);
         EXPECT_EQ(r.s().junction_z, 0.01f);
       }},
      {"nan and inf are skipped", " Gamma_s1 nan\n delta0_s1 inf\n nut_amplitude 1e39\n}", "",
       [](Rig& r) {
         EXPECT_EQ(r.p().Gamma_s1.value(), 10000.0f);
         EXPECT_EQ(r.p().delta0_s1.value(), 0.05f);
         EXPECT_EQ(r.p().nut_amplitude.value(), 0.9f);
       }},
      {"over-long words are cut at 127", " Gamma_s1 " + std::string(300, '9') + "\n nut_amplitude 0.6\n}\nNEXT",
       "\nNEXT",
       [](Rig& r) {
         EXPECT_EQ(r.p().Gamma_s1.value(), 10000.0f);
         EXPECT_EQ(r.p().nut_amplitude.value(), 0.6f);
       }},
      {"a key of 200 characters", " " + std::string(200, 'k') + " 3\n}\nNEXT", "\nNEXT", [](Rig&) {}},
      {"empty", "", "", [](Rig&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.s().line_l1[3] = 5.0f;
    std::istringstream in(c.text);
    EXPECT_EQ(rig.module->load(rig.module, in), 0);
    EXPECT_EQ(rig.s().line_l1[3], 0.0f);  // the reset ran
    std::string rest;
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, c.rest);
    c.check(rig);
  }
}

// --- designers ------------------------------------------------------------------

// Phase delays of the designed filters against scipy's freqz: the pure
// four-sample delay below inharmonicity 0.025, the all-pass above it, the
// loss filters.
TEST(ElectricGuitarStringDesigners, PhaseDelaysAgainstFreqz) {
  Rig pure;  // the default inharmonicity 0.02 is below 0.025
  const ElectricGuitarStringState& s = pure.s();
  const float* d = s.junction_dispersion[0];
  const float delay[10] = {0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(d[k], delay[k]);
  EXPECT_EQ(s.dispersion_delay_s1, 4.0f);

  Rig bent;
  bent.send(MSG_VALUE, 7, 0.1f);
  bent.module->reset(bent.module);
  const float* a = bent.s().junction_dispersion[0];
  const double f0 = bent.s().open_frequency;
  std::string script =
      "import numpy as np\nfrom scipy.signal import freqz\n"
      "def pd(b, a, w):\n"
      "    _, h = freqz(b, a, worN=np.linspace(0.0, w, 200)[1:])\n"
      "    print(repr(-np.unwrap(np.angle(h))[-1] / w))\n";
  const double w = 2.0 * M_PI * f0 / 44100.0;
  script += "pd(" + guitar_test::py_list(d, 5) + ", " + guitar_test::py_list(d + 5, 5) + ", " + modal_test::py(w) + ")\n";
  script += "pd(" + guitar_test::py_list(a, 5) + ", " + guitar_test::py_list(a + 5, 5) + ", " + modal_test::py(w) + ")\n";
  const float* loss = s.loss_filter_fretted_s1;
  script += "pd(" + guitar_test::py_list(loss, 2) + ", " + guitar_test::py_list(loss + 2, 2) + ", " +
            modal_test::py(w) + ")\n";
  const std::vector<double> expected = modal_test::python_numbers(script);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_NEAR(expected[0], 4.0, 1e-9);
  EXPECT_NEAR(bent.s().dispersion_delay_s1, expected[1], 1e-3 * expected[1]);
  EXPECT_GT(bent.s().dispersion_delay_s1, 4.0f);
  EXPECT_NEAR(s.loss_delay_s1_fretted, expected[2], 1e-4);
  EXPECT_EQ(s.loss_delay_s1, s.loss_delay_s1_fretted);
}

// The loss pair: gain exp(-delta0 N / fs) at 0 Hz, K = 1 at Gamma 1000,
// the open cut-off 1.5 times the fretted one.
TEST(ElectricGuitarStringDesigners, LossPair) {
  for (float gamma : {1000.0f, 10000.0f}) {
    SCOPED_TRACE(gamma);
    Rig rig("44100 1024 0 e");
    rig.send(MSG_VALUE, 6, gamma);
    rig.send(MSG_VALUE, 5, 4.0f);
    rig.module->reset(rig.module);
    const ElectricGuitarStringState& s = rig.s();
    const double f0 = 261.625, fs = 44100.0;
    const double n = std::floor(fs / (2.0 * f0));
    const double g = std::exp(-4.0 * n / fs);
    const double k = 1.0 + (gamma - 1000.0) * (gamma - 1000.0) * 6.648199e-7;
    if (gamma == 1000.0f) EXPECT_EQ(k, 1.0);
    const double w = 2.0 * M_PI * gamma * 0.012135922 * f0 / fs * k;
    const float* fretted = s.loss_filter_fretted_s1;
    EXPECT_NEAR(fretted[0], g * w / (1.0 + w), 1e-6);
    EXPECT_EQ(fretted[1], 0.0f);
    EXPECT_EQ(fretted[2], 1.0f);
    EXPECT_NEAR(fretted[3], -1.0 / (1.0 + w), 1e-6);
    EXPECT_NEAR((fretted[0] + fretted[1]) / (1.0 + fretted[3]), g, 1e-5);  // gain at 0 Hz
    const float* open = s.loss_filter_open_s1;
    const double w_fretted = -1.0 / fretted[3] - 1.0, w_open = -1.0 / open[3] - 1.0;
    EXPECT_NEAR(w_open / w_fretted, 1.5, 1e-4);
    // s2 keeps its own Gamma (the default 10000).
    if (gamma != 10000.0f) EXPECT_NE(s.loss_filter_fretted_s2[3], fretted[3]);
  }
}

TEST(ElectricGuitarStringDesigners, NutAndHammerFilters) {
  Rig rig("44100 1024 0 e");
  rig.send(MSG_VALUE, 57, 200.0f);  // 52 kHz asked for: 0.4 fs given
  const double k = std::tan(3.14159 * 0.4);
  EXPECT_NEAR(rig.s().nut_lowpass[0], k / (1.0 + k), 1e-6);
  EXPECT_NEAR(rig.s().nut_lowpass[3], (k - 1.0) / (k + 1.0), 1e-6);
  rig.send(MSG_VALUE, 57, 2.0f);
  const double k2 = std::tan(3.14159 * 2.0 * 261.625 / 44100.0);
  EXPECT_NEAR(rig.s().nut_lowpass[0], k2 / (1.0 + k2), 1e-6);
  // The hammer filter: a second-order low-pass with gain 1 at 0 Hz.
  const float* h = rig.s().hammer_filter;
  EXPECT_NEAR((h[0] + h[1] + h[2]) / (h[3] + h[4] + h[5]), 1.0, 1e-4);
}

// The fraction of the junction's position picks the source taps and the
// fractional delay d: frac 0.75 gives 2.5 (2 frac + 1), 0.25 gives 2.5
// (2 frac + 2), 0 gives 2.
TEST(ElectricGuitarStringDesigners, JunctionFractions) {
  struct Case {
    float position;
    float d;
    int r_source, l_source;  // beyond junction_r and junction_l
  } cases[] = {{10.75f, 2.5f, 2, 2}, {10.25f, 2.5f, 3, 1}, {10.0f, 2.0f, 3, 1}, {10.8f, 1.6f, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    int at[4];
    float weights[5], expected[5];
    string_steps::place_junction(100, 0, c.position, at, weights);
    EXPECT_EQ(at[0], 100 - 10 - 1);
    EXPECT_EQ(at[1], 10);
    EXPECT_EQ(at[2] - at[0], c.r_source);
    EXPECT_EQ(at[3] - at[1], c.l_source);
    string_lagrange5(c.d, expected);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(weights[k], expected[k], 1e-6f);
  }
  // The Lagrange weights delay a ramp by d exactly.
  float c[5];
  string_lagrange5(1.7f, c);
  EXPECT_NEAR(c[0] * 10 + c[1] * 9 + c[2] * 8 + c[3] * 7 + c[4] * 6, 10 - 1.7, 1e-5);
}

// Type 3's Newton iteration stops at a step of at most 0.01, or gives 0
// after 20 steps.
TEST(ElectricGuitarStringDesigners, NewtonStepsAtMostTwenty) {
  int steps = 0;
  const float cf = -0.5f / (44100.0f * 0.2f), vf = -0.5f / 0.2f;
  const float force = string_steps::contact_newton(1.0f, 0.1f, 0.0005f, cf, vf, 0.0002f, 0.08f, 20, 0.01f, &steps);
  EXPECT_LE(steps, 20);
  EXPECT_GT(steps, 0);
  EXPECT_TRUE(std::isfinite(force));
  // A law with no root in reach (a vanishing slope): the iteration gives up.
  const float none = string_steps::contact_newton(1e30f, 1e30f, 0.0005f, cf, vf, 0.0002f, 0.08f, 20, 0.0f, &steps);
  EXPECT_EQ(steps, 20);
  EXPECT_EQ(none, 0.0f);
}

}  // namespace
