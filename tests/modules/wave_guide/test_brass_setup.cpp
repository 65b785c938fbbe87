// The brass model's parameters, its state after creation, its parameter
// changes and its per-note filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <complex>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "plugin/module_queues.h"
#include "tests/modules/wave_guide/brass_rig.h"
#include "tests/support/command_output.h"

namespace {

// Kinds: f float, i int, F array of float, I array of int, V note x level.
struct Row {
  const char* name;
  int id;
  char kind;
  float min, max, def;
  int display, flags;
};

// The parameter table of the brass model, in registration order.
const Row kRows[] = {
    {"reset_instrument", 1, 'i', 0, 1, 0, 9, 5},
    {"tuning_reset", 134, 'i', 0, 1, 0, 9, 5},
    {"tune_instrument", 2, 'i', 0, 1, 0, 9, 5},
    {"dump_instrument", 37, 'i', 0, 1, 0, 9, 5},
    {"impedance", 52, 'i', 0, 1, 0, 9, 5},
    {"corresp_table", 54, 'i', 0, 1, 0, 9, 5},
    {"tube_radius", 4, 'f', 0.001f, 0.05f, 0.007f, 1, 0},
    {"tube_theta_degree", 3, 'f', 0, 5, 0, 1, 0},
    {"tube_extremity", 5, 'i', 0, 1, 0, 9, 0},
    {"radiation_losses", 6, 'i', 0, 1, 0, 9, 0},
    {"tube_radius_rad", 10, 'f', 0, 0.1f, 0.0025f, 1, 0},
    {"piston", 47, 'i', 0, 25, 7, 1, 0},
    {"pitchbase", 48, 'i', 0, 127, 35, 1, 0},
    {"pitchtrack_wait", 82, 'i', 0, 127, 20, 1, 0},
    {"tuning_param_first_step", 80, 'f', 0.001f, 0.2f, 0.01f, 1, 0},
    {"transient_nb_periods", 81, 'i', 0, 127, 10, 1, 0},
    {"burger_coef", 9, 'f', 0, 10, 0, 1, 0},
    {"overblow_note", 8, 'i', 0, 127, 69, 1, 0},
    {"tube_losses_gain", 7, 'f', 0.1f, 10, 1, 1, 0},
    {"embouchure_radius", 40, 'f', 0.001f, 0.05f, 0.005f, 1, 0},
    {"embouchure_length", 39, 'f', 0, 0.1f, 0, 1, 0},
    {"embouchure_conicity", 41, 'f', 0, 20, 0, 1, 0},
    {"loss_embouchure", 43, 'f', 0.1f, 10, 1, 1, 0},
    {"breath_sensitivity", 136, 'f', 0, 3, 0, 1, 0},
    {"cup_radius", 42, 'f', 0, 0.05f, 0.01f, 1, 0},
    {"embouchure_gain", 45, 'f', 0.1f, 10, 1, 1, 0},
    {"loss_embouchure_rad", 44, 'f', 0, 1, 1, 1, 0},
    {"localized_variables", 46, 'i', 0, 1, 0, 9, 0},
    {"reed_frequency", 13, 'f', 0, 4000, 2205.2283f, 3, 5},
    {"reed_freq", 14, 'F', 0, 0, 0, 0, 0},
    {"frequency_shift", 49, 'f', 0, 127, 0, 3, 5},
    {"freq_shift", 50, 'F', 0, 0, 0, 0, 0},
    {"reed_quality_factor", 19, 'f', 0.01f, 1, 0.228268f, 1, 5},
    {"reed_Q", 20, 'F', 0, 0, 0, 0, 0},
    {"reed_gain", 21, 'f', -5, 5, 1, 1, 0},
    {"reed_opening", 22, 'f', 0, 1, 0.05f, 1, 0},
    {"reed_viscosity", 23, 'f', 0.01f, 1, 0.01f, 1, 0},
    {"U_a", 24, 'f', -5, 5, 0, 1, 5},
    {"reed_baU", 25, 'V', 0, 0, 0, 0, 0},
    {"zeta_tuning", 107, 'V', 0, 0, 0, 0, 0},
    {"reed_flow_inertia", 26, 'f', 0, 10, 0, 1, 0},
    {"reed_phase_lag", 27, 'f', 0, 360, 100, 1, 5},
    {"reed_deph", 28, 'F', 0, 0, 0, 0, 0},
    {"mode", 29, 'i', 0, 1, 0, 9, 0},
    {"choc", 38, 'i', 0, 1, 0, 9, 0},
    {"tuning_done_led", 133, 'i', 0, 1, 0, 9, 5},
    {"breath", 83, 'i', 0, 1, 0, 9, 0},
    {"breath_tune", 142, 'i', 0, 1, 0, 9, 0},
    {"tuning_variable", 111, 'i', 0, 1, 0, 9, 0},
    {"mod_wheel", 79, 'i', 0, 1, 0, 9, 0},
    {"coarse", 59, 'i', 0, 1, 0, 9, 0},
    {"full_range", 69, 'i', 0, 1, 0, 9, 0},
    {"strong_reed", 53, 'i', 0, 1, 1, 9, 0},
    {"z_cor", 35, 'f', 0, 2, 0, 1, 0},
    {"intepolation_time", 31, 'f', 1, 200, 10, 1, 0},
    {"legato_intepolation_time", 141, 'f', 1, 200, 30, 1, 0},
    {"attack1_time", 74, 'f', 1, 500, 10, 1, 0},
    {"attack_mod", 91, 'f', 0, 0.1f, 0, 1, 0},
    {"attack2_time", 76, 'f', 1, 500, 10, 1, 0},
    {"sustain_time", 75, 'f', 0, 1, 1, 1, 0},
    {"release_time", 77, 'f', 1, 500, 10, 1, 0},
    {"release_time_auto", 138, 'f', 500, 5000, 1000, 1, 0},
    {"sustain_time_auto", 137, 'f', 500, 5000, 1000, 1, 0},
    {"hole_closing_time", 30, 'f', 0, 200, 10, 1, 0},
    {"reed_slide_time", 51, 'f', 0, 1000, 10, 1, 0},
    {"noise_gain", 33, 'f', 0, 10, 1, 1, 0},
    {"vibrato_gain_gamma", 139, 'f', 0, 5, 1, 1, 0},
    {"vibrato_gain_zeta", 140, 'f', 0, 5, 1, 1, 0},
    {"noise_color", 34, 'f', 0.001f, 1, 1, 1, 0},
    {"reed_H", 11, 'f', 0, 2, 0.157402f, 1, 5},
    {"reed_height", 12, 'F', 0, 0, 0, 0, 0},
    {"reed_W", 15, 'f', 0, 0.04f, 0.01f, 1, 5},
    {"reed_width", 65, 'F', 0, 0, 0, 0, 0},
    {"reed_mu", 16, 'f', 0.001f, 0.1f, 0.0231f, 1, 5},
    {"vel_ref", 127, 'i', 0, 127, 64, 1, 0},
    {"gamma_ref", 129, 'f', 0, 1, 0.75f, 1, 0},
    {"reed_mass", 17, 'F', 0, 0, 0, 0, 0},
    {"vel_ref_tuning", 128, 'I', 0, 0, 0, 0, 0},
    {"tuning_done", 132, 'I', 0, 0, 0, 0, 0},
    {"gamma_ref_tuning", 130, 'F', 0, 0, 0, 0, 0},
    {"baU_pitch", 131, 'F', 0, 0, 0, 0, 0},
    {"Psi", 18, 'f', 0, 1000, 0, 1, 0},
    {"zeta", 32, 'f', 0, 3, 0.211352f, 1, 0},
    {"gamma_coef", 55, 'F', 0, 0, 0, 0, 0},
    {"gamma_selector", 56, 'f', 0, 2, 1, 1, 5},
    {"gamma_min", 95, 'F', 0, 0, 0, 0, 0},
    {"gamma_min_selector", 93, 'f', 0, 2, 0.25f, 1, 5},
    {"gamma_max", 96, 'F', 0, 0, 0, 0, 0},
    {"gamma_max_selector", 94, 'f', 0, 2, 1.1f, 1, 5},
    {"gamma_meter", 73, 'f', 0, 2, 0, 1, 5},
    {"note_corresp_table", 58, 'I', 0, 0, 0, 0, 0},
    {"note_selector", 57, 'i', 0, 127, 0, 1, 5},
    {"pitch_tracking", 60, 'i', 0, 1, 0, 9, 5},
    {"pitch_tracking_bp_Q", 61, 'f', 0.1f, 3, 0.8f, 1, 0},
    {"pitch_tracking_bp_width", 62, 'f', 1, 2, 1.2f, 1, 0},
    {"pitch_detected", 63, 'f', 0.9f, 1.1f, 0, 1, 0},
    {"correct_pitch", 64, 'i', 0, 1, 0, 9, 0},
    {"length_correction_minus", 67, 'i', 0, 1, 0, 9, 5},
    {"length_correction_plus", 66, 'i', 0, 1, 0, 9, 5},
    {"length_correction", 68, 'I', 0, 0, 0, 0, 0},
    {"tube_D", 85, 'I', 0, 0, 0, 0, 0},
    {"reg_D", 86, 'I', 0, 0, 0, 0, 0},
    {"transient_filter", 70, 'i', 0, 1, 0, 9, 0},
    {"tr_filter_Q", 71, 'f', 0, 128, 50, 1, 0},
    {"tuning_switch", 72, 'i', 0, 1, 0, 9, 0},
    {"ap", 36, 'f', 0, 1, 0, 1, 0},
    {"register_hole", 78, 'f', 0, 1, 0.86f, 1, 0},
};

class Brass : public BrassRig {};

// Keeps the ids and positions the module posts.
class PostRecorder : public KvfGuiQueueWriter {
public:
  std::vector<std::pair<int, int>> posts;
  void write(t_message*) override {}
  void postInt(t_module*, int id, int value) override { posts.emplace_back(id, value); }
};

TEST_F(Brass, RegistersTheParameterTableInOrder) {
  ASSERT_EQ(m->parameters->count, 107);
  EXPECT_STREQ(m->type_id, "brass");
  EXPECT_STREQ(m->name, "horn");
  EXPECT_EQ(m->n_inputs, 7);
  EXPECT_EQ(m->n_outputs, 2);
  const t_parameter_node* node = m->parameters->first;
  for (const Row& row : kRows) {
    ASSERT_NE(node, nullptr);
    SCOPED_TRACE(row.name);
    Parameter* p = node->parameter;
    EXPECT_STREQ(p->getName(), row.name);
    EXPECT_EQ(p->getId(), row.id);
    EXPECT_EQ(node->flags, row.flags);
    switch (row.kind) {
    case 'f': {
      auto* f = dynamic_cast<BrassFloat*>(p);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->lower, row.min);
      EXPECT_EQ(f->upper, row.max);
      EXPECT_EQ(f->value(), row.def);
      EXPECT_EQ(f->getDisplayKind(), row.display);
      break;
    }
    case 'i': {
      auto* i = dynamic_cast<BrassInt*>(p);
      ASSERT_NE(i, nullptr);
      EXPECT_EQ(i->lower, row.min);
      EXPECT_EQ(i->upper, row.max);
      EXPECT_EQ(i->value(), row.def);
      EXPECT_EQ(i->getDisplayKind(), row.display);
      break;
    }
    case 'F':
      EXPECT_NE(dynamic_cast<ArrayParameter<float>*>(p), nullptr);
      break;
    case 'I':
      EXPECT_NE(dynamic_cast<ArrayParameter<int>*>(p), nullptr);
      break;
    case 'V':
      EXPECT_NE(dynamic_cast<ArrayParameter<t_note_vel_control>*>(p), nullptr);
      break;
    }
    node = node->next;
  }
  EXPECT_EQ(node, nullptr);
  // The arrays lead to the state's tables.
  EXPECT_EQ(s->p_tube_D.context, s->tube_D);
  EXPECT_EQ(s->p_zeta_tuning.context, s->zeta_tuning);
}

TEST_F(Brass, FreshModule) {
  EXPECT_EQ(s->note, 60);
  EXPECT_EQ(s->note_prev, 60);
  EXPECT_EQ(marked(), 128);
  EXPECT_EQ(s->p_reed_frequency.value(), 2205.2283f);
  EXPECT_EQ(s->p_mode.value(), 0.0f);
  EXPECT_EQ(s->mode_sign, -1.0);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(s->reed_freq[i], 649.2283f);
    EXPECT_EQ(s->gamma_coef[i], 1.0f);
    EXPECT_EQ(s->note_corresp_table[i], i);
    EXPECT_EQ(s->reed_height[i], 0.15f);
    EXPECT_EQ(s->gamma_max[i], 1.1f);
    EXPECT_DOUBLE_EQ(s->note_frequency[i], 440.0 * std::exp((i - 69) * 0.057762265));
    EXPECT_DOUBLE_EQ(s->note_period[i] * s->note_frequency[i], 1.0);
    EXPECT_EQ(s->zeta_tuning[i][17], static_cast<double>(s->zeta_note[i]));
  }
  for (int j : {0, 1, 65536, 100000, 655359})
    EXPECT_EQ(s->tanh_table[j], std::tanh(j / 65536.0)) << j;
  EXPECT_EQ(s->N_gamma, 441);
  EXPECT_DOUBLE_EQ(s->inv_N_hole, 1.0 / 442);
  EXPECT_EQ(s->N_sustain_auto, 44100);
  // The bore is computed from the full set of parameter defaults.
  for (int i : {0, 60, 127}) {
    EXPECT_TRUE(std::isfinite(s->acD[i][1]) && s->acD[i][1] != 0.0) << i;
    EXPECT_DOUBLE_EQ(s->bc[i][0], 1.0) << i;
  }
  EXPECT_EQ(s->Da_saved, s->Da);
  EXPECT_EQ(s->saved_coefficients[0], s->aa1);
  // The reed filter of the several-modes form at 2205.2283 Hz.
  const double q = 0.228268f * 0.8105694691387021;
  const double w = 2 * 6.28318530717958 * 2205.2283f / std::sqrt(4 - q * q);
  EXPECT_EQ(s->Da, static_cast<int>(std::floor(0.5 - 1 / (1e5 - 2) + M_PI * 44100 / w)));
  EXPECT_DOUBLE_EQ(s->aaD, -std::exp(-M_PI / 2 * q));
  EXPECT_EQ(s->Dm, static_cast<int>(std::floor(100.0 * s->Da / 180 + 0.5)));
}

TEST(BrassCreation, BadLinesGiveNull) {
  for (const char* line : {"", "0 256 b", "-44100 256 b", "44100", "44100 256", "x 256 b",
                           "5e6 256 b"})
    EXPECT_EQ(ModulePtr(create_brass(line)), nullptr) << line;
}

TEST_F(Brass, ReedFrequencyChanges) {
  change(s->p_reed_frequency, 1000.0f);
  EXPECT_EQ(s->reed_freq[60], 1000.0f);
  EXPECT_EQ(s->reed_freq[61], 649.2283f);
  EXPECT_DOUBLE_EQ(s->reed_omega, 1000.0 * 6.28318530717958);
  EXPECT_EQ(s->Da_target, s->Da);
  EXPECT_EQ(s->phase_crossfade, 0.0);
  EXPECT_EQ(s->reed_crossfade, 0.0);

  // Above half the rate: the note's entry changes, the reed filter does not.
  make("6000 256 low");
  const int da = s->Da;
  const double aa1 = s->aa1;
  change(s->p_reed_frequency, 3500.0f);
  EXPECT_EQ(s->reed_freq[60], 3500.0f);
  EXPECT_EQ(s->Da, da);
  EXPECT_EQ(s->aa1, aa1);
  EXPECT_EQ(s->phase_crossfade, 1.0);
  change(s->p_reed_frequency, 3000.0f); // exactly rate/2 is accepted
  EXPECT_NE(s->aa1, aa1);
}

TEST_F(Brass, PerNoteEditsFollowCoarseAndFullRange) {
  struct Case {
    BrassFloat* p;
    float value;
    const float* array;
  };
  const Case cases[] = {{&s->p_reed_H, 0.5f, s->reed_height},   {&s->p_reed_W, 0.02f, s->reed_width},
                        {&s->p_reed_mu, 0.05f, s->reed_mass},    {&s->p_reed_quality_factor, 0.5f, s->reed_Q},
                        {&s->p_reed_phase_lag, 45.0f, s->reed_deph}, {&s->p_reed_frequency, 900.0f, s->reed_freq},
                        {&s->p_gamma_ref, 0.3f, s->gamma_ref_tuning}, {&s->p_gamma_min_selector, 0.1f, s->gamma_min},
                        {&s->p_gamma_max_selector, 1.5f, s->gamma_max}};
  change(s->p_coarse, 1);
  EXPECT_EQ(s->coarse_on, 1.0);
  for (const Case& c : cases) {
    const float before = c.array[60];
    change(*c.p, c.value);
    EXPECT_EQ(c.array[60], before) << c.p->getName();
  }
  change(s->p_coarse, 0);
  for (const Case& c : cases) {
    const float other = c.array[61];
    change(*c.p, c.value);
    EXPECT_EQ(c.array[60], c.p->value()) << c.p->getName();
    EXPECT_EQ(c.array[61], other) << c.p->getName();
  }
  // Full range: one edit reaches all notes and marks them.
  change(s->p_full_range, 1);
  clear_marks();
  change(s->p_reed_mu, 0.07f);
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(s->reed_mass[i], 0.07f);
  EXPECT_EQ(marked(), 128);
  // The same edit from text marks nothing.
  clear_marks();
  change(s->p_reed_mu, 0.08f, PARAM_CHANGED_FROM_TEXT);
  EXPECT_EQ(s->reed_mass[5], 0.08f);
  EXPECT_EQ(marked(), 0);
  // gamma_selector only answers messages.
  change(s->p_gamma_selector, 0.5f, PARAM_CHANGED_FROM_TEXT);
  EXPECT_EQ(s->gamma_coef[60], 1.0f);
  change(s->p_gamma_selector, 0.5f);
  EXPECT_EQ(s->gamma_coef[3], 0.5f);
  EXPECT_EQ(marked(), 0);
}

TEST_F(Brass, SettingsFromTextRescaleTheStoredDelays) {
  make("48000 256 b");
  const int tube[] = {100, 101, 7, 0, INT_MAX, -50};
  const int corr[] = {0, 2, 0, 0, INT_MAX, 3};
  const int reg[] = {33, 45, 8186, -1, INT_MAX, 9000};
  for (int i = 0; i < 6; ++i) {
    s->tube_D[i] = tube[i];
    s->length_correction[i] = corr[i];
    s->reg_D[i] = reg[i];
  }
  change(s->p_noise_gain, 2.0f, PARAM_CHANGED_FROM_TEXT);
  const double k = 48000.0 / 44100.0;
  for (int i = 0; i < 4; ++i) {
    double bore = std::floor(k * (static_cast<double>(tube[i]) + corr[i]) + 0.5);
    double r = std::floor(k * reg[i] + 0.5);
    EXPECT_EQ(s->bore_delay[i], std::min(8186.0, std::max(1.0, bore))) << i;
    EXPECT_EQ(s->reg_delay[i], std::min(8186.0, std::max(1.0, r))) << i;
    EXPECT_EQ(s->tube_D_copy[i], tube[i]);
  }
  // Half up: 101 + 2 = 103 at 48 kHz is 112.108..., 7 is 7.619 -> 8.
  EXPECT_EQ(s->bore_delay[1], 112);
  EXPECT_EQ(s->bore_delay[2], 8);
  // Huge and negative stored entries stay within the rings.
  EXPECT_EQ(s->bore_delay[4], 8186);
  EXPECT_EQ(s->reg_delay[4], 8186);
  EXPECT_EQ(s->bore_delay[5], 1);
  EXPECT_EQ(s->reg_delay[5], 8186);
  EXPECT_EQ(s->reg_delay[3], 1);
  // A message does not rewrite them.
  s->tube_D[0] = 500;
  change(s->p_noise_gain, 3.0f);
  EXPECT_EQ(s->bore_delay[0], 109);

  // At 44100 the stored delays are taken as they are.
  make();
  s->tube_D[0] = 300;
  s->length_correction[0] = -2;
  change(s->p_noise_gain, 2.0f, PARAM_CHANGED_FROM_TEXT);
  EXPECT_EQ(s->bore_delay[0], 298);
}

TEST_F(Brass, TriggersActOnPositionOne) {
  s->bore_delay[60] = 200;
  clear_marks();
  change(s->p_length_correction_plus, 0);
  EXPECT_EQ(s->bore_delay[60], 200);
  EXPECT_EQ(marked(), 0);
  change(s->p_length_correction_plus, 1);
  EXPECT_EQ(s->bore_delay[60], 201);
  EXPECT_EQ(s->length_correction[60], 1);
  EXPECT_EQ(s->length_correction_saved[60], 1);
  EXPECT_EQ(s->tuning_done[60], 1);
  EXPECT_EQ(marked(), 1);
  change(s->p_length_correction_minus, 1);
  change(s->p_length_correction_minus, 1);
  EXPECT_EQ(s->bore_delay[60], 199);
  EXPECT_EQ(s->length_correction[60], -1);
  // At the ring's edges the delay stays put.
  s->bore_delay[60] = 1;
  change(s->p_length_correction_minus, 1);
  EXPECT_EQ(s->bore_delay[60], 1);
  s->bore_delay[60] = 8186;
  change(s->p_length_correction_plus, 1);
  EXPECT_EQ(s->bore_delay[60], 8186);

  // tuning_reset only as a message.
  clear_marks();
  change(s->p_tuning_reset, 1, PARAM_CHANGED_FROM_TEXT);
  EXPECT_EQ(marked(), 0);
  change(s->p_tuning_reset, 0);
  EXPECT_EQ(marked(), 0);
  change(s->p_tuning_reset, 1);
  EXPECT_EQ(marked(), 128);

  // Registration (mode 0) and unknown modes change nothing.
  s->bore_delay[60] = 50;
  s->p_length_correction_plus.setValue(1);
  brass_changed(m.get(), 66, PARAM_CHANGED_REGISTERED);
  brass_changed(m.get(), 66, 3);
  EXPECT_EQ(s->bore_delay[60], 50);
}

TEST_F(Brass, TuningSwitchRestoresTheFlags) {
  change(s->p_transient_filter, 1);
  change(s->p_correct_pitch, 1);
  change(s->p_coarse, 1);
  change(s->p_tuning_switch, 1);
  EXPECT_EQ(s->tuning_on, 1);
  EXPECT_EQ(s->transient_filter_on, 0);
  EXPECT_EQ(s->coarse_on, 0.0);
  EXPECT_EQ(s->correct_pitch_on, 1);
  EXPECT_EQ(s->envelope_state, BRASS_ENV_TUNING);
  s->zeta = 0.3;
  s->baU = -0.5;
  change(s->p_tuning_switch, 0);
  EXPECT_EQ(s->tuning_on, 0);
  EXPECT_EQ(s->transient_filter_on, 1);
  EXPECT_EQ(s->coarse_on, 1.0);
  EXPECT_EQ(s->correct_pitch_on, 1);
  EXPECT_EQ(s->tuning_mode_code, BRASS_TUNING_ZETA);
  EXPECT_EQ(s->tuning_value, &s->zeta);
  EXPECT_EQ(s->zeta_ramp.target, 0.3);
  EXPECT_EQ(s->baU_ramp.target, -0.5);
  EXPECT_EQ(s->tuning_direction, -1);
  EXPECT_EQ(s->tuning_max, 4.0);
  EXPECT_EQ(s->envelope_state, BRASS_ENV_IDLE);
  // Out of tuning, "zeta" sets the lip value itself and "U_a" glides.
  change(s->p_zeta, 0.5f);
  EXPECT_DOUBLE_EQ(s->zeta, 0.5f);
  change(s->p_U_a, 1.0f);
  EXPECT_EQ(s->baU_ramp.target, 1.0);
  EXPECT_DOUBLE_EQ(s->baU_ramp.increment, (1.0 + 0.5) / 441);
}

TEST_F(Brass, SwitchesAndTheirFields) {
  change(s->p_mode, 0);
  EXPECT_EQ(s->mode_sign, 1.0);
  EXPECT_EQ(s->Da, 3);
  EXPECT_EQ(s->aaD, 0.0);
  change(s->p_mode, 1);
  EXPECT_EQ(s->mode_sign, -1.0);
  EXPECT_EQ(s->Da_target, s->Da);
  EXPECT_DOUBLE_EQ(s->Da_increment, (s->Da - s->Da_current) / (3.0 + 441));
  change(s->p_choc, 1);
  EXPECT_EQ(s->choc_sign, 1.0);
  change(s->p_breath, 1);
  EXPECT_EQ(s->breath_state, BRASS_BREATH_ON);
  change(s->p_mod_wheel, 1);
  EXPECT_EQ(s->mod_wheel_on, 1);
  change(s->p_intepolation_time, 20.0f);
  EXPECT_EQ(s->N_gamma, 882);
  change(s->p_release_time_auto, 600.0f);
  EXPECT_EQ(s->N_release_auto, 26460);
  change(s->p_sustain_time, 0.5f);
  EXPECT_EQ(s->inv_sustain_time, 2.0);
  // Interpolation times outside (0, 10000] ms are ignored.
  for (double t : {0.0, -5.0, 10000.5, std::nan("")})
    brass_set_interpolation_time(s, t);
  EXPECT_EQ(s->N_gamma, 882);
  brass_set_interpolation_time(s, 10000.0);
  EXPECT_EQ(s->N_gamma, 441000);
  // strong_reed ties the reed to the notes.
  s->freq_shift[10] = 2.0f;
  change(s->p_strong_reed, 0);
  EXPECT_EQ(s->strong_reed_on, 0);
  EXPECT_EQ(s->reed_freq[10], 649.2283f);
  change(s->p_strong_reed, 1);
  EXPECT_EQ(s->reed_freq[10], static_cast<float>(s->note_frequency[10] - 2.0));
  // frequency_shift moves every reed and retunes to the current note's.
  change(s->p_frequency_shift, 5.0f);
  EXPECT_EQ(s->freq_shift[60], 5.0f);
  EXPECT_EQ(s->reed_freq[60], static_cast<float>(s->note_frequency[60] - 5.0));
  EXPECT_DOUBLE_EQ(s->reed_omega, s->reed_freq[60] * 6.28318530717958);
  // Coarse: the scalar takes the shift, the retune the value before it.
  change(s->p_coarse, 1);
  change(s->p_reed_frequency, 1000.0f);
  change(s->p_frequency_shift, 10.0f);
  EXPECT_EQ(s->p_reed_frequency.value(), 990.0f);
  EXPECT_DOUBLE_EQ(s->reed_omega, 1000.0 * 6.28318530717958);
}

TEST_F(Brass, ResetInstrumentSetsTheHornAndPostsIt) {
  PostRecorder writer;
  m->gui_writer = &writer;
  change(s->p_reset_instrument, 1, PARAM_CHANGED_FROM_TEXT);
  EXPECT_EQ(s->p_tube_radius.value(), 0.007f);
  EXPECT_TRUE(writer.posts.empty());
  change(s->p_reset_instrument, 1);
  const int order[] = {7, 43, 45, 21, 42, 40, 39, 4, 3, 23, 26, 22, 35};
  ASSERT_EQ(writer.posts.size(), sizeof order / sizeof order[0]);
  for (size_t k = 0; k < writer.posts.size(); ++k) {
    EXPECT_EQ(writer.posts[k].first, order[k]) << k;
    EXPECT_EQ(writer.posts[k].second, (*module_find_parameter(m.get(), order[k]))->getPosition());
  }

  EXPECT_EQ(s->p_tube_radius.value(), 0.002098f);
  EXPECT_EQ(s->p_embouchure_length.value(), 0.01633f);
  EXPECT_EQ(s->tube_theta, 0.034907);
  EXPECT_EQ(s->reed_freq[7], 3149.6062f);
  EXPECT_EQ(s->reed_mass[7], 0.025f);
  EXPECT_EQ(marked(), 128);
  // The geometry took effect: a mouthpiece network and a conical bore.
  EXPECT_GT(s->rad_delay_2, 0);
  EXPECT_LT(s->apex_distance, 1.0);
  // A change of the tube radius shows the new lip opening.
  writer.posts.clear();
  change(s->p_tube_radius, 0.003f);
  ASSERT_EQ(writer.posts.size(), 1u);
  EXPECT_EQ(writer.posts[0].first, 32);
  m->gui_writer = nullptr;
}

// The per-note filters against the cookbook forms, computed with scipy.
TEST_F(Brass, PitchTrackingAndTransientFiltersMatchTheCookbook) {
#ifdef KVF_PYTHON
  change(s->p_pitch_tracking_bp_Q, 1.3f);
  change(s->p_tr_filter_Q, 3.0f);
  std::ostringstream args;
  args.precision(17);
  args << 44100 << ' ' << static_cast<double>(1.3f) << ' ' << static_cast<double>(1.2f) << ' '
       << 3.0;
  // The coefficients of the cookbook product, and the responses where they
  // are well conditioned (away from the poles' crowding near 0 Hz).
  const char* program = R"(
import sys
import numpy as np
from scipy import signal
rate, q, width, tq = map(float, sys.argv[1:5])
def biquad(kind, f, Q):
    w = 2*np.pi*f/rate; al = np.sin(w)/(2*Q); c = np.cos(w)
    if kind == 'lp': b = [(1-c)/2, 1-c, (1-c)/2]
    else: b = [(1+c)/2, -(1+c), (1+c)/2]
    a = [1+al, -2*c, 1-al]
    return np.array(b)/a[0], np.array(a)/a[0]
for note in (0, 30, 60, 100, 127):
    f = 440*2**((note-69)/12)
    bl, al = biquad('lp', f*width, q); bh, ah = biquad('hp', f/width, q)
    b = np.polymul(bl, bh); a = np.polymul(al, ah)
    bt, at = biquad('lp', f, tq)
    w0 = 2*np.pi*f/rate
    _, h = signal.freqz(b, a, worN=[w0/2, w0, 2*w0])
    _, ht = signal.freqz(bt, at, worN=[w0/2, w0, 2*w0])
    values = list(b) + list(a) + list(bt) + list(at)
    values += [x for z in list(h) + list(ht) for x in (z.real, z.imag)]
    print(note, ' '.join('%.17g' % x for x in values))
)";
  const kvf_test::CommandResult r = kvf_test::run_python(program, args.str());
  ASSERT_TRUE(r.ran);
  std::istringstream in(r.out);
  auto response = [](const double* b, const double* a, int order, double w) {
    std::complex<double> num = 0, den = 0;
    for (int k = 0; k <= order; ++k) {
      num += b[k] * std::polar(1.0, -w * k);
      den += a[k] * std::polar(1.0, -w * k);
    }
    return num / den;
  };
  int rows = 0;
  int note;
  while (in >> note) {
    ++rows;
    SCOPED_TRACE(note);
    double v;
    for (int k = 0; k < 5; ++k) {
      in >> v;
      EXPECT_NEAR(s->pitch_tracking_b[note][k], v, 1e-14);
    }
    for (int k = 0; k < 5; ++k) {
      in >> v;
      EXPECT_NEAR(s->pitch_tracking_a[note][k], v, 1e-12);
    }
    for (int k = 0; k < 3; ++k) {
      in >> v;
      EXPECT_NEAR(s->transient_b[note][k], v, 1e-14);
    }
    for (int k = 0; k < 3; ++k) {
      in >> v;
      EXPECT_NEAR(s->transient_a[note][k], v, 1e-12);
    }
    const double w0 = 2 * M_PI * 440 * std::pow(2.0, (note - 69) / 12.0) / 44100;
    for (int which = 0; which < 2; ++which)
      for (double w : {w0 / 2, w0, 2 * w0}) {
        double re, im;
        in >> re >> im;
        const std::complex<double> mine =
            which == 0 ? response(s->pitch_tracking_b[note], s->pitch_tracking_a[note], 4, w)
                       : response(s->transient_b[note], s->transient_a[note], 2, w);
        if (note >= 30) { // note 0's poles crowd at 0 Hz: its responses say little
          EXPECT_NEAR(std::abs(mine - std::complex<double>(re, im)), 0.0, 1e-6 * (1 + std::abs(mine)))
              << w;
        }
      }
  }
  EXPECT_EQ(rows, 5);
#else
  GTEST_SKIP() << "no Python oracle";
#endif
}

}  // namespace
