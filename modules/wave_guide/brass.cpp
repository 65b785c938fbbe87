// The brass model's creation, its parameter changes and the set-up
// computations of its reed: everything but the per-sample path and the bore
// geometry (brass_bore.cpp).
#include "modules/wave_guide/brass.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/gui_writer_calls.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modules/instruments/creation_line.h"

template class ArrayParameter<t_note_vel_control>;

namespace {

struct t_brass_record {
  t_module module;
  BrassParameters state;
};

// Above this the sample counts of the envelope times would leave the int range.
constexpr float kBrassMaxRate = 1.0e6f;

constexpr double kTwoPi = 6.28318530717958;

// A sample count of a time in milliseconds at the creation rate, at least
// one so that its reciprocal stays finite.
int samples_of(const BrassParameters* s, double ms) {
  double n = std::floor(ms * s->rate * 0.001);
  if (!(n >= 1.0))
    return 1;
  return n > 1.0e9 ? 1000000000 : static_cast<int>(n);
}

int clamp_delay(double d) {
  if (!(d >= 1.0))
    return 1;
  return d > kBrassMaxBoreDelay ? kBrassMaxBoreDelay : static_cast<int>(d);
}

double note_factor(int i) {
  return i == 0 ? 0.018581361171917516 : std::pow(2.0, (i - 69) / 12.0);
}

int int_value(const BrassInt& p) { return static_cast<int>(p.value()); }

void post(t_module* module, const Parameter& p) {
  module_gui_post_int(module->gui_writer, module, p.getId(), p.getPosition());
}

void mark_note(BrassParameters* s, int mode) {
  if (mode == PARAM_CHANGED_BY_MESSAGE && s->note >= 0 && s->note < 128)
    s->tuning_done[s->note] = 1;
}

void mark_all(BrassParameters* s, int mode) {
  if (mode == PARAM_CHANGED_BY_MESSAGE)
    for (int& t : s->tuning_done)
      t = 1;
}

// An edit of a scalar that stands for a per-note array: the current note's
// entry, or every note's in full-range mode; coarse mode leaves the array.
template <class T>
void per_note_edit(BrassParameters* s, T* array, T value, int mode) {
  if (s->coarse_on != 0.0)
    return;
  array[s->note] = value;
  mark_note(s, mode);
  if (s->full_range_on) {
    for (int i = 0; i < 128; ++i)
      array[i] = value;
    mark_all(s, mode);
  }
}

void save_reed_filter(BrassParameters* s) {
  s->Da_saved = s->Da;
  const double c[12] = {s->aa1, s->aa2, s->aa3, s->aaD, s->aaDm1, s->aaDm2,
                        s->ba1, s->ba2, s->ba3, s->ba4, s->baDm1, s->baDm2};
  std::memcpy(s->saved_coefficients, c, sizeof c);
}

void retune(BrassParameters* s, double f) {
  if (!(f >= s->min_reed_frequency && f <= s->max_reed_frequency))
    return;
  s->phase_crossfade = s->reed_crossfade = 0.0;
  save_reed_filter(s);
  s->Dm_saved = s->Dm;
  s->reed_omega = f * kTwoPi;
  s->Na = s->Da + s->N_gamma;
  brass_update_reed_filter(s);
  s->Da_target = s->Da;
  s->Da_increment = (s->Da_target - s->Da_current) / s->Na;
}

void fill_rows(BrassParameters* s) {
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 128; ++k) {
      s->zeta_tuning[i][k] = s->zeta_note[i];
      s->reed_baU[i][k] = 0.0;
    }
}

void set_ramp_target(BrassParameters* s, t_brass_ramp* r, double value) {
  r->target = value;
  r->increment = (value - *r->value) * s->inv_N_gamma;
}

void set_samples(BrassParameters* s, double ms, int* n, double* inv) {
  *n = samples_of(s, ms);
  *inv = 1.0 / *n;
}

// The record's parameters in registration order, with their node flags.
struct Registration {
  Parameter* parameter;
  int flags;
};

template <class F>
void for_each_registration(BrassParameters* s, F&& f) {
  const Registration list[] = {
      {&s->p_reset_instrument, 5}, {&s->p_tuning_reset, 5}, {&s->p_tune_instrument, 5},
      {&s->p_dump_instrument, 5}, {&s->p_impedance, 5}, {&s->p_corresp_table, 5},
      {&s->p_tube_radius, 0}, {&s->p_tube_theta_degree, 0}, {&s->p_tube_extremity, 0},
      {&s->p_radiation_losses, 0}, {&s->p_tube_radius_rad, 0}, {&s->p_piston, 0},
      {&s->p_pitchbase, 0}, {&s->p_pitchtrack_wait, 0}, {&s->p_tuning_param_first_step, 0},
      {&s->p_transient_nb_periods, 0}, {&s->p_burger_coef, 0}, {&s->p_overblow_note, 0},
      {&s->p_tube_losses_gain, 0}, {&s->p_embouchure_radius, 0}, {&s->p_embouchure_length, 0},
      {&s->p_embouchure_conicity, 0}, {&s->p_loss_embouchure, 0}, {&s->p_breath_sensitivity, 0},
      {&s->p_cup_radius, 0}, {&s->p_embouchure_gain, 0}, {&s->p_loss_embouchure_rad, 0},
      {&s->p_localized_variables, 0}, {&s->p_reed_frequency, 5}, {&s->p_reed_freq, 0},
      {&s->p_frequency_shift, 5}, {&s->p_freq_shift, 0}, {&s->p_reed_quality_factor, 5},
      {&s->p_reed_Q, 0}, {&s->p_reed_gain, 0}, {&s->p_reed_opening, 0},
      {&s->p_reed_viscosity, 0}, {&s->p_U_a, 5}, {&s->p_reed_baU, 0}, {&s->p_zeta_tuning, 0},
      {&s->p_reed_flow_inertia, 0}, {&s->p_reed_phase_lag, 5}, {&s->p_reed_deph, 0},
      {&s->p_mode, 0}, {&s->p_choc, 0}, {&s->p_tuning_done_led, 5}, {&s->p_breath, 0},
      {&s->p_breath_tune, 0}, {&s->p_tuning_variable, 0}, {&s->p_mod_wheel, 0},
      {&s->p_coarse, 0}, {&s->p_full_range, 0}, {&s->p_strong_reed, 0}, {&s->p_z_cor, 0},
      {&s->p_intepolation_time, 0}, {&s->p_legato_intepolation_time, 0},
      {&s->p_attack1_time, 0}, {&s->p_attack_mod, 0}, {&s->p_attack2_time, 0},
      {&s->p_sustain_time, 0}, {&s->p_release_time, 0}, {&s->p_release_time_auto, 0},
      {&s->p_sustain_time_auto, 0}, {&s->p_hole_closing_time, 0}, {&s->p_reed_slide_time, 0},
      {&s->p_noise_gain, 0}, {&s->p_vibrato_gain_gamma, 0}, {&s->p_vibrato_gain_zeta, 0},
      {&s->p_noise_color, 0}, {&s->p_reed_H, 5}, {&s->p_reed_height, 0}, {&s->p_reed_W, 5},
      {&s->p_reed_width, 0}, {&s->p_reed_mu, 5}, {&s->p_vel_ref, 0}, {&s->p_gamma_ref, 0},
      {&s->p_reed_mass, 0}, {&s->p_vel_ref_tuning, 0}, {&s->p_tuning_done, 0},
      {&s->p_gamma_ref_tuning, 0}, {&s->p_baU_pitch, 0}, {&s->p_Psi, 0}, {&s->p_zeta, 0},
      {&s->p_gamma_coef, 0}, {&s->p_gamma_selector, 5}, {&s->p_gamma_min, 0},
      {&s->p_gamma_min_selector, 5}, {&s->p_gamma_max, 0}, {&s->p_gamma_max_selector, 5},
      {&s->p_gamma_meter, 5}, {&s->p_note_corresp_table, 0}, {&s->p_note_selector, 5},
      {&s->p_pitch_tracking, 5}, {&s->p_pitch_tracking_bp_Q, 0},
      {&s->p_pitch_tracking_bp_width, 0}, {&s->p_pitch_detected, 0}, {&s->p_correct_pitch, 0},
      {&s->p_length_correction_minus, 5}, {&s->p_length_correction_plus, 5},
      {&s->p_length_correction, 0}, {&s->p_tube_D, 0}, {&s->p_reg_D, 0},
      {&s->p_transient_filter, 0}, {&s->p_tr_filter_Q, 0}, {&s->p_tuning_switch, 0},
      {&s->p_ap, 0}, {&s->p_register_hole, 0}};
  static_assert(sizeof list / sizeof list[0] == 107, "the brass model has 107 parameters");
  for (const Registration& r : list)
    f(r);
}

template <class T>
void attach(ArrayParameter<T>& p, int id, const char* name, void* data) {
  p.id = id;
  p.name = name;
  p.context = data;
}

// Step 7 of creation: the scalar parameters with their ranges and defaults.
void init_parameters(BrassParameters* s) {
  s->p_reset_instrument.init(1, 0, 1, 0, "reset_instrument", 9);
  s->p_tuning_reset.init(134, 0, 1, 0, "tuning_reset", 9);
  s->p_tune_instrument.init(2, 0, 1, 0, "tune_instrument", 9);
  s->p_dump_instrument.init(37, 0, 1, 0, "dump_instrument", 9);
  s->p_impedance.init(52, 0, 1, 0, "impedance", 9);
  s->p_corresp_table.init(54, 0, 1, 0, "corresp_table", 9);
  s->p_tube_radius.init(4, 0.001f, 0.05f, 0.007f, "tube_radius", 1);
  s->p_tube_theta_degree.init(3, 0, 5, 0, "tube_theta_degree", 1);
  s->p_tube_extremity.init(5, 0, 1, 0, "tube_extremity", 9);
  s->p_radiation_losses.init(6, 0, 1, 0, "radiation_losses", 9);
  s->p_tube_radius_rad.init(10, 0, 0.1f, 0.0025f, "tube_radius_rad", 1);
  s->p_piston.init(47, 0, 25, 7, "piston", 1);
  s->p_pitchbase.init(48, 0, 127, 35, "pitchbase", 1);
  s->p_pitchtrack_wait.init(82, 0, 127, 20, "pitchtrack_wait", 1);
  s->p_tuning_param_first_step.init(80, 0.001f, 0.2f, 0.01f, "tuning_param_first_step", 1);
  s->p_transient_nb_periods.init(81, 0, 127, 10, "transient_nb_periods", 1);
  s->p_burger_coef.init(9, 0, 10, 0, "burger_coef", 1);
  s->p_overblow_note.init(8, 0, 127, 69, "overblow_note", 1);
}

void init_parameters_2(BrassParameters* s) {
  s->p_tube_losses_gain.init(7, 0.1f, 10, 1, "tube_losses_gain", 1);
  s->p_embouchure_radius.init(40, 0.001f, 0.05f, 0.005f, "embouchure_radius", 1);
  s->p_embouchure_length.init(39, 0, 0.1f, 0, "embouchure_length", 1);
  s->p_embouchure_conicity.init(41, 0, 20, 0, "embouchure_conicity", 1);
  s->p_loss_embouchure.init(43, 0.1f, 10, 1, "loss_embouchure", 1);
  s->p_breath_sensitivity.init(136, 0, 3, 0, "breath_sensitivity", 1);
  s->p_cup_radius.init(42, 0, 0.05f, 0.01f, "cup_radius", 1);
  s->p_embouchure_gain.init(45, 0.1f, 10, 1, "embouchure_gain", 1);
  s->p_loss_embouchure_rad.init(44, 0, 1, 1, "loss_embouchure_rad", 1);
  s->p_localized_variables.init(46, 0, 1, 0, "localized_variables", 9);
}

void init_reed_parameters(BrassParameters* s) {
  s->p_frequency_shift.init(49, 0, 127, 0, "frequency_shift", 3);
  s->p_reed_quality_factor.init(19, 0.01f, 1, 0.228268f, "reed_quality_factor", 1);
  s->p_reed_gain.init(21, -5, 5, 1, "reed_gain", 1);
  s->p_reed_opening.init(22, 0, 1, 0.05f, "reed_opening", 1);
  s->p_reed_viscosity.init(23, 0.01f, 1, 0.01f, "reed_viscosity", 1);
  s->p_U_a.init(24, -5, 5, 0, "U_a", 1);
  s->p_reed_flow_inertia.init(26, 0, 10, 0, "reed_flow_inertia", 1);
  s->p_reed_phase_lag.init(27, 0, 360, 100, "reed_phase_lag", 1);
  s->p_mode.init(29, 0, 1, 0, "mode", 9);
  s->p_choc.init(38, 0, 1, 0, "choc", 9);
  s->p_tuning_done_led.init(133, 0, 1, 0, "tuning_done_led", 9);
  s->p_breath.init(83, 0, 1, 0, "breath", 9);
  s->p_breath_tune.init(142, 0, 1, 0, "breath_tune", 9);
  s->p_tuning_variable.init(111, 0, 1, 0, "tuning_variable", 9);
  s->p_mod_wheel.init(79, 0, 1, 0, "mod_wheel", 9);
  s->p_coarse.init(59, 0, 1, 0, "coarse", 9);
  s->p_full_range.init(69, 0, 1, 0, "full_range", 9);
  s->p_strong_reed.init(53, 0, 1, 1, "strong_reed", 9);
  s->p_z_cor.init(35, 0, 2, 0, "z_cor", 1);
  s->p_intepolation_time.init(31, 1, 200, 10, "intepolation_time", 1);
  s->p_legato_intepolation_time.init(141, 1, 200, 30, "legato_intepolation_time", 1);
  s->p_attack1_time.init(74, 1, 500, 10, "attack1_time", 1);
  s->p_attack_mod.init(91, 0, 0.1f, 0, "attack_mod", 1);
  s->p_attack2_time.init(76, 1, 500, 10, "attack2_time", 1);
  s->p_sustain_time.init(75, 0, 1, 1, "sustain_time", 1);
  s->p_release_time.init(77, 1, 500, 10, "release_time", 1);
  s->p_release_time_auto.init(138, 500, 5000, 1000, "release_time_auto", 1);
  s->p_sustain_time_auto.init(137, 500, 5000, 1000, "sustain_time_auto", 1);
  s->p_hole_closing_time.init(30, 0, 200, 10, "hole_closing_time", 1);
  s->p_reed_slide_time.init(51, 0, 1000, 10, "reed_slide_time", 1);
  s->p_noise_gain.init(33, 0, 10, 1, "noise_gain", 1);
  s->p_vibrato_gain_gamma.init(139, 0, 5, 1, "vibrato_gain_gamma", 1);
  s->p_vibrato_gain_zeta.init(140, 0, 5, 1, "vibrato_gain_zeta", 1);
  s->p_noise_color.init(34, 0.001f, 1, 1, "noise_color", 1);
  s->p_reed_H.init(11, 0, 2, 0.157402f, "reed_H", 1);
  s->p_reed_W.init(15, 0, 0.04f, 0.01f, "reed_W", 1);
  s->p_reed_mu.init(16, 0.001f, 0.1f, 0.0231f, "reed_mu", 1);
  s->p_vel_ref.init(127, 0, 127, 64, "vel_ref", 1);
  s->p_gamma_ref.init(129, 0, 1, 0.75f, "gamma_ref", 1);
  s->p_Psi.init(18, 0, 1000, 0, "Psi", 1);
  s->p_zeta.init(32, 0, 3, 0.211352f, "zeta", 1);
  s->p_gamma_selector.init(56, 0, 2, 1, "gamma_selector", 1);
  s->p_gamma_min_selector.init(93, 0, 2, 0.25f, "gamma_min_selector", 1);
  s->p_gamma_max_selector.init(94, 0, 2, 1.1f, "gamma_max_selector", 1);
  s->p_gamma_meter.init(73, 0, 2, 0, "gamma_meter", 1);
  s->p_note_selector.init(57, 0, 127, 0, "note_selector", 1);
  s->p_pitch_tracking.init(60, 0, 1, 0, "pitch_tracking", 9);
  s->p_pitch_tracking_bp_Q.init(61, 0.1f, 3, 0.8f, "pitch_tracking_bp_Q", 1);
  s->p_pitch_tracking_bp_width.init(62, 1, 2, 1.2f, "pitch_tracking_bp_width", 1);
  s->p_pitch_detected.init(63, 0.9f, 1.1f, 0, "pitch_detected", 1);
  s->p_correct_pitch.init(64, 0, 1, 0, "correct_pitch", 9);
  s->p_length_correction_minus.init(67, 0, 1, 0, "length_correction_minus", 9);
  s->p_length_correction_plus.init(66, 0, 1, 0, "length_correction_plus", 9);
  s->p_transient_filter.init(70, 0, 1, 0, "transient_filter", 9);
  s->p_tr_filter_Q.init(71, 0, 128, 50, "tr_filter_Q", 1);
  s->p_tuning_switch.init(72, 0, 1, 0, "tuning_switch", 9);
  s->p_ap.init(36, 0, 1, 0, "ap", 1);
  s->p_register_hole.init(78, 0, 1, 0.86f, "register_hole", 1);
}

void attach_arrays(BrassParameters* s) {
  attach(s->p_length_correction, 68, "length_correction", s->length_correction);
  attach(s->p_tube_D, 85, "tube_D", s->tube_D);
  attach(s->p_reg_D, 86, "reg_D", s->reg_D);
  attach(s->p_gamma_coef, 55, "gamma_coef", s->gamma_coef);
  attach(s->p_gamma_min, 95, "gamma_min", s->gamma_min);
  attach(s->p_gamma_max, 96, "gamma_max", s->gamma_max);
  attach(s->p_note_corresp_table, 58, "note_corresp_table", s->note_corresp_table);
  attach(s->p_freq_shift, 50, "freq_shift", s->freq_shift);
  attach(s->p_reed_freq, 14, "reed_freq", s->reed_freq);
  attach(s->p_reed_deph, 28, "reed_deph", s->reed_deph);
  attach(s->p_reed_Q, 20, "reed_Q", s->reed_Q);
  attach(s->p_reed_mass, 17, "reed_mass", s->reed_mass);
  attach(s->p_vel_ref_tuning, 128, "vel_ref_tuning", s->vel_ref_tuning);
  attach(s->p_tuning_done, 132, "tuning_done", s->tuning_done);
  attach(s->p_gamma_ref_tuning, 130, "gamma_ref_tuning", s->gamma_ref_tuning);
  attach(s->p_baU_pitch, 131, "baU_pitch", s->baU_pitch);
  attach(s->p_reed_height, 12, "reed_height", s->reed_height);
  attach(s->p_reed_width, 65, "reed_width", s->reed_width);
  attach(s->p_reed_baU, 25, "reed_baU", s->reed_baU);
  attach(s->p_zeta_tuning, 107, "zeta_tuning", s->zeta_tuning);
}

// Allocations of the creator; false when memory runs out (the caller frees
// what was made).
bool allocate_buffers(BrassParameters* s) {
  for (double*& line : s->lines)
    if (!(line = static_cast<double*>(std::calloc(kBrassRing, sizeof(double)))))
      return false;
  int** tables[7] = {&s->note_delay_table, &s->tube_D, &s->tube_D_copy, &s->bore_delay,
                     &s->reg_D,            &s->reg_delay, &s->note_extra_table};
  for (int** t : tables)
    if (!(*t = static_cast<int*>(std::calloc(128, sizeof(int)))))
      return false;
  double** families[8] = {s->ac, s->acD, s->bc, s->bcD, s->pitch_tracking_a,
                          s->pitch_tracking_b, s->transient_a, s->transient_b};
  const int sizes[8] = {6, 6, 6, 6, 5, 5, 3, 3};
  for (int f = 0; f < 8; ++f) {
    double* block = static_cast<double*>(std::calloc(128 * sizes[f], sizeof(double)));
    if (!block)
      return false;
    s->record_blocks[f] = block;
    for (int i = 0; i < 128; ++i)
      families[f][i] = block + i * sizes[f];
  }
  if (!(s->ae = static_cast<double*>(std::calloc(128, sizeof(double)))) ||
      !(s->be = static_cast<double*>(std::calloc(128, sizeof(double)))))
    return false;
  s->tanh_table = static_cast<double*>(std::malloc(kBrassTanhSize * sizeof(double)));
  return s->tanh_table != nullptr;
}

void destroy_brass(t_module* module) {
  BrassParameters* s = brass_state(module);
  for (double*& line : s->lines) {
    std::free(line);
    line = nullptr;
  }
  int** tables[7] = {&s->note_delay_table, &s->tube_D, &s->tube_D_copy, &s->bore_delay,
                     &s->reg_D,            &s->reg_delay, &s->note_extra_table};
  for (int** t : tables) {
    std::free(*t);
    *t = nullptr;
  }
  for (double*& block : s->record_blocks) {
    std::free(block);
    block = nullptr;
  }
  std::free(s->ae);
  std::free(s->be);
  std::free(s->tanh_table);
  s->ae = s->be = s->tanh_table = nullptr;
  s->~BrassParameters();
}

}  // namespace

BrassParameters* brass_state(t_module* module) {
  return &reinterpret_cast<t_brass_record*>(module)->state;
}

void brass_tick(t_module*) {}
void brass_reset(t_module*) {}

void brass_set_sample_rate(t_module* module, int rate) {
  brass_state(module)->sample_rate = static_cast<float>(rate);
}

void brass_free(t_module* module) { destroy_brass(module); }

t_module* create_brass(const char* line) {
  float rate = 0.0f;
  int block = 0;
  char name[kInstanceNameMax + 1];
  if (!read_rate_block_name(line, &rate, &block, name) || rate > kBrassMaxRate)
    return nullptr;
  t_module* module = new_module_record(
      sizeof(t_brass_record), 7, 2, "brass", name,
      [](void* b) { ::new (&static_cast<t_brass_record*>(b)->state) BrassParameters(); },
      brass_free);
  if (module == nullptr)
    return nullptr;
  module->tick = brass_tick;
  module->process = brass_process;
  module->set_sample_rate = brass_set_sample_rate;
  module->reset = brass_reset;
  module->changed = brass_changed;
  BrassParameters* s = brass_state(module);
  s->sample_rate = rate;
  s->A4 = 440.0;
  s->rate = s->sample_rate;
  s->inv_rate = 1.0 / s->rate;
  if (!allocate_buffers(s)) {
    module_free_tree(module);
    return nullptr;
  }
  for (int i = 0; i < 128; ++i) {
    s->note_frequency[i] = s->A4 * std::exp((i - 69) * 0.057762265);
    s->note_period[i] = 1.0 / s->note_frequency[i];
  }
  for (int j = 0; j < kBrassTanhSize; ++j)
    s->tanh_table[j] = std::tanh(j / 65536.0);

  s->max_reed_frequency = s->rate * 0.5;
  init_parameters(s);
  s->note = s->note_prev = 60;
  init_parameters_2(s);
  // The bore needs every geometry parameter, including those set after
  // "overblow_note": with their zero values no note would get a filter.
  brass_compute_bore(s);
  s->p_reed_frequency.init(13, 0, 4000, 2205.2283f, "reed_frequency", 3);
  s->reed_omega = kTwoPi * s->p_reed_frequency.value();
  s->min_reed_frequency = s->rate * 0.00006104260774020266;
  init_reed_parameters(s);
  s->baU_ramp = {s->baU_pitch, &s->baU, 0.0, 0.0};
  s->zeta_ramp = {s->zeta_tuning, &s->zeta, 0.0, 0.211352};
  s->tuning_value = &s->baU;
  s->tuning_row = s->reed_baU[64];

  s->inv_N_hole = 1.0 / std::floor(s->p_hole_closing_time.value() * s->rate * 0.001 + 1);
  s->inv_N_slide = 1.0 / std::floor(s->p_reed_slide_time.value() * s->rate * 0.001 + 1);
  brass_update_reed_filter(s);
  save_reed_filter(s);
  set_samples(s, s->p_intepolation_time.value(), &s->N_gamma, &s->inv_N_gamma);
  set_samples(s, s->p_legato_intepolation_time.value(), &s->N_legato, &s->inv_N_legato);
  s->ten_over_rate = 10.0 / s->rate;
  s->fifty_over_rate = 50.0 / s->rate;
  brass_clear_lines(s);
  s->apex_distance = 1.0e10;
  s->unit_gain = 1.0;
  brass_set_interpolation_time(s, s->p_intepolation_time.value());
  attach_arrays(s);

  set_samples(s, s->p_attack1_time.value(), &s->N_attack1, &s->inv_N_attack1);
  set_samples(s, s->p_attack2_time.value(), &s->N_attack2, &s->inv_N_attack2);
  set_samples(s, s->p_release_time.value(), &s->N_release, &s->inv_N_release);
  set_samples(s, s->p_release_time_auto.value(), &s->N_release_auto, &s->inv_N_release_auto);
  s->sustain_counter = s->N_sustain_auto = samples_of(s, s->p_sustain_time_auto.value());
  s->inv_sustain_time = 1.0;
  brass_update_pitch_tracking_filters(s);
  brass_update_transient_filters(s);

  for (int i = 0; i < 128; ++i) {
    s->reed_mass[i] = s->p_reed_mu.value();
    s->vel_ref_tuning[i] = int_value(s->p_vel_ref);
    s->gamma_ref_tuning[i] = s->p_gamma_ref.value();
    s->reed_freq[i] = s->p_reed_frequency.value();
    s->reed_height[i] = s->p_reed_H.value();
    s->reed_width[i] = s->p_reed_W.value();
    s->gamma_min[i] = s->p_gamma_min_selector.value();
    s->gamma_max[i] = s->p_gamma_max_selector.value();
    s->baU_pitch[i] = 0.0f;
    s->tuning_done[i] = 1;
  }
  brass_update_reed_note_table(s);
  brass_update_reed_note_gain(s);
  brass_update_reed_note_losses(s);
  fill_rows(s);
  brass_init_note_table(s);
  for_each_registration(s, [&](const Registration& r) {
    module_register_parameter(module, r.parameter, r.flags);
  });
  return module;
}

void brass_init_note_table(BrassParameters* s) {
  for (int i = 0; i < 128; ++i) {
    s->gamma_coef[i] = 1.0f;
    s->freq_shift[i] = 0.0f;
    s->note_corresp_table[i] = i;
    s->reed_freq[i] = 649.2283f;
    s->reed_deph[i] = 100.0f;
    s->reed_Q[i] = 0.228268f;
    s->reed_mass[i] = 0.0231f;
    s->reed_height[i] = 0.15f;
    s->reed_width[i] = 0.01f;
    for (double& v : s->reed_baU[i])
      v = 0.0;
  }
}

void brass_update_reed_note_table(BrassParameters* s) {
  const double r = s->p_tube_radius.value();
  for (int i = 0; i < 128; ++i)
    s->zeta_note[i] = static_cast<float>(0.8749 * std::sqrt(s->reed_height[i] / s->reed_mass[i]) *
                                         s->reed_width[i] / (r * r * s->reed_freq[i]));
  if (s->tuning_mode_code == BRASS_TUNING_BAU)
    set_ramp_target(s, &s->baU_ramp, s->zeta_note[s->note]);
}

void brass_update_reed_note_gain(BrassParameters* s) {
  const double psi = s->p_Psi.value();
  for (int i = 0; i < 128; ++i)
    s->reed_gain_note[i] = static_cast<float>(static_cast<double>(s->reed_freq[i]) * s->reed_freq[i] *
                                              s->reed_mass[i] * s->reed_height[i] * psi * 1.32367e-7);
}

void brass_update_reed_note_losses(BrassParameters* s) {
  const double r = s->p_tube_radius.value();
  const double psi = s->p_Psi.value();
  for (int i = 0; i < 128; ++i) {
    double w = s->reed_width[i], h = s->reed_height[i];
    s->reed_loss_note[i] = static_cast<float>(w * w * h * h * psi * 0.1032 / (r * r * r * r * 1000000.0));
  }
}

void brass_update_pitch_tracking_filters(BrassParameters* s) {
  // The band-pass is made of two sections, each stable for a Q above 0 and
  // an edge strictly between 0 and the Nyquist angle. A value from a text or
  // a plain-value message outside that (0, a negative or infinite width, a
  // NaN) is held for the law only; the stored value stays as it was given.
  // Q is held to 0.01 .. 100 (past that the poles sit on the unit circle),
  // the width to 1 .. 4 (the band's edges a note's frequency over and times
  // the width) and an edge to pi at most 0.98.
  double q = static_cast<float>(s->p_pitch_tracking_bp_Q.value());
  q = !(q >= 0.01) ? 0.01 : (q > 100 ? 100 : q);
  double width = s->p_pitch_tracking_bp_width.value();
  width = !(width >= 1) ? 1 : (width > 4 ? 4 : width);
  constexpr double kHighestEdge = 0.98 * 3.14159265358979;
  for (int i = 0; i < 128; ++i) {
    double f = s->A4 * note_factor(i);
    double w1 = kTwoPi * f * width / s->rate, w2 = kTwoPi * f / (width * s->rate);
    w1 = w1 > kHighestEdge ? kHighestEdge : w1;
    w2 = w2 > kHighestEdge ? kHighestEdge : w2;
    double al1 = std::sin(w1) / (2 * q), al2 = std::sin(w2) / (2 * q);
    double c1 = std::cos(w1), c2 = std::cos(w2);
    double d = (1 + al1) * (1 + al2);
    double* a = s->pitch_tracking_a[i];
    double* b = s->pitch_tracking_b[i];
    a[0] = 1.0;
    a[1] = -2 * ((1 + al2) * c1 + (1 + al1) * c2) / d;
    a[2] = ((1 + al1) * (1 - al2) + (1 + al2) * (1 - al1) + 4 * c1 * c2) / d;
    a[3] = -2 * ((1 - al2) * c1 + (1 - al1) * c2) / d;
    a[4] = (1 - al1) * (1 - al2) / d;
    double e = (1 - c1) * (1 + c2) / 4;
    b[0] = e / d;
    b[1] = 0.0;
    b[2] = -2 * e / d;
    b[3] = 0.0;
    b[4] = e / d;
  }
}

void brass_update_transient_filters(BrassParameters* s) {
  const double q = s->p_tr_filter_Q.value();
  for (int i = 0; i < 128; ++i) {
    double w = kTwoPi * s->A4 * note_factor(i) / s->rate;
    double alpha = std::sin(w) / (2 * q), c = std::cos(w);
    double* a = s->transient_a[i];
    double* b = s->transient_b[i];
    a[0] = 1.0;
    a[1] = -2 * c / (1 + alpha);
    a[2] = (1 - alpha) / (1 + alpha);
    b[0] = b[2] = (1 - c) / (2 * (1 + alpha));
    b[1] = (1 - c) / (1 + alpha);
  }
}

void brass_set_interpolation_time(BrassParameters* s, double ms) {
  if (!(ms > 0.0 && ms <= 10000.0))
    return;
  s->p_intepolation_time.setValue(static_cast<float>(ms));
  set_samples(s, ms, &s->N_gamma, &s->inv_N_gamma);
}

void brass_update_reed_filter(BrassParameters* s) {
  const double Q = s->p_reed_quality_factor.value();
  const double phi = s->p_reed_phase_lag.value();
  const double G = s->p_reed_gain.value();
  const double R = s->rate, T = 1.0 / R;
  // A quality factor or reed frequency outside what the filter can be made
  // of (a per-note value from a state text, say) gives no finite filter:
  // the one in force stays, as for an unknown mode.
  auto delay = [](double d, int lowest, int highest) {
    return d < lowest ? lowest : (d > highest ? highest : static_cast<int>(d));
  };
  if (s->mode_sign == -1.0) {
    double q = Q * 0.8105694691387021;
    double w = 2 * s->reed_omega / std::sqrt(4 - q * q);
    double da = std::floor(0.5 - 1 / (1 / 0.00001 - 2) + 3.14159265358979 * R / w);
    double E = std::exp(-1.5707963267949 * q);
    double K = 1 - 0.5 * T * q * w;
    double B = w * T * 0.63661977236758 * G;
    if (std::isnan(da) || !std::isfinite(K * E) || !std::isfinite(B * E))
      return;
    // The reed filter reads its output Da + 2 samples back: keep that in the ring.
    s->Da = delay(da, 1, kBrassRing - 3);
    double dm = std::floor(phi * s->Da * 0.005555555555555556 + 0.5);
    s->Dm = std::isnan(dm) ? 0 : delay(dm, 0, kBrassRing - 1);
    s->aa1 = K;
    s->aaD = -E;
    s->aaDm1 = K * E;
    s->ba1 = B;
    s->baDm1 = -E * B;
    s->aa2 = s->aa3 = s->aaDm2 = s->ba2 = s->ba3 = s->ba4 = s->baDm2 = 0.0;
  } else if (s->mode_sign == 1.0) {
    double w = 2 * s->reed_omega / std::sqrt(4 - Q * Q);
    double dm = std::floor(phi * 0.01745329251994 * R / w + 0.5);
    double u = R * R / (w * w), v = Q * R / (2 * w), nz = 1 / (u + v);
    const double a1 = nz * (2 * u - 1), a2 = nz * (v - u), b1 = nz * G;
    if (std::isnan(dm) || !std::isfinite(a1) || !std::isfinite(a2) || !std::isfinite(b1))
      return;
    s->Da = 3;
    s->Dm = delay(dm, 0, kBrassRing - 1);
    s->aa1 = a1;
    s->aa2 = a2;
    s->ba1 = b1;
    s->aa3 = s->aaD = s->aaDm1 = s->aaDm2 = 0.0;
    s->ba2 = s->ba3 = s->ba4 = s->baDm1 = s->baDm2 = 0.0;
  }
}

void brass_update_reed_gain_target(BrassParameters* s) {
  double f = s->p_reed_frequency.value();
  double target = s->p_Psi.value() * static_cast<double>(s->p_reed_H.value()) *
                  static_cast<double>(s->p_reed_mu.value()) * 1.3257000000000003e-7 * f * f;
  if (target != s->betau.target) {
    s->betau.target = target;
    s->betau.increment = (target - s->betau.current) * s->inv_N_gamma;
  }
}

void brass_update_reed_loss_target(BrassParameters* s) {
  double h = s->p_reed_H.value(), w = s->p_reed_W.value(), r = s->p_tube_radius.value();
  double target = s->p_Psi.value() * h * h * w * w * 0.1032 / (r * r * r * r * 1000000.0);
  if (target != s->betax.target) {
    s->betax.target = target;
    s->betax.increment = (target - s->betax.current) * s->inv_N_gamma;
  }
}

void brass_clear_signal(BrassParameters* s) {
  for (double* line : s->lines)
    if (line)
      std::memset(line, 0, kBrassRing * sizeof(double));
  s->rest_samples = kBrassRing;
  s->inertia_state_1 = s->inertia_state_2 = s->flow_prev = 0.0;
  s->rad_input_prev = s->output_prev = s->opening_prev = 0.0;
  s->transient_y2 = s->transient_y1 = s->transient_x2 = s->transient_x1 = 0.0;
  s->noise_x2 = s->noise_x1 = s->noise_y2 = s->noise_y1 = 0.0;
}

void brass_clear_lines(BrassParameters* s) {
  brass_clear_signal(s);
  s->Da_current = s->Da_target = s->Da;
  s->Da_increment = 0.0;
  s->crossing_count = 0;
  s->crossing_fraction = 0.0;
  s->signal_peak = 0.0;
  s->transient_counter = 0;
  s->frequency_error_prev = 0.0;
  s->tuning_value_prev = 0.0;
  s->gamma_env = s->gamma = 0.0;
  s->betau = {0.0, 0.0, 0.0};
  s->betax = {0.0, 0.0, 0.0};
  s->closing_ramp = s->phase_crossfade = s->reed_crossfade = 1.0;
}

void brass_reset_instrument(t_module* module, BrassParameters* s) {
  for (double* line : s->lines)
    std::memset(line, 0, kBrassRing * sizeof(double));
  s->rest_samples = kBrassRing;
  s->Da_current = s->Da_target = s->Da;
  s->Da_increment = 0.0;
  struct Setting {
    BrassFloat* p;
    float value;
  };
  const Setting before[] = {{&s->p_tube_losses_gain, 1.027988f}, {&s->p_loss_embouchure, 1.048382f},
                            {&s->p_embouchure_gain, 1.027988f}, {&s->p_reed_gain, 2.0f},
                            {&s->p_cup_radius, 0.006344f}};
  for (const Setting& x : before) {
    x.p->setValue(x.value);
    post(module, *x.p);
  }
  s->p_embouchure_radius.setValue(0.00154f);
  s->p_embouchure_length.setValue(0.01633f);
  post(module, s->p_embouchure_radius);
  post(module, s->p_embouchure_length);
  s->p_tube_radius.setValue(0.002098f);
  post(module, s->p_tube_radius);
  s->p_tube_theta_degree.setValue(2.0000238f);
  s->tube_theta = 0.034907;
  post(module, s->p_tube_theta_degree);
  const Setting after[] = {{&s->p_reed_viscosity, 0.4f}, {&s->p_reed_flow_inertia, 1.0f},
                           {&s->p_reed_opening, 0.4f}, {&s->p_z_cor, 0.075f}};
  for (const Setting& x : after) {
    x.p->setValue(x.value);
    post(module, *x.p);
  }
  brass_compute_bore(s);
  for (int i = 0; i < 128; ++i) {
    s->note_corresp_table[i] = i;
    s->freq_shift[i] = 0.0f;
    s->reed_freq[i] = 3149.6062f;
    s->reed_deph[i] = 45.0f;
    s->reed_Q[i] = 0.5f;
    s->reed_mass[i] = 0.025f;
    s->length_correction[i] = s->length_correction_saved[i] = 0;
    s->baU_pitch[i] = 0.0f;
  }
  brass_update_reed_note_table(s);
  brass_update_reed_note_losses(s);
  brass_update_reed_note_gain(s);
  fill_rows(s);
}

namespace {

void mode_one_preamble(BrassParameters* s) {
  const bool rescale = s->sample_rate != 44100.0f;
  const double k = s->sample_rate * 0.000022675736961451248;
  for (int i = 0; i < 128; ++i) {
    s->tube_D_copy[i] = s->tube_D[i];
    s->length_correction_saved[i] = s->length_correction[i];
    // Stored delays index the rings: hold them to the bore's own limits.
    double bore = static_cast<double>(s->tube_D[i]) + s->length_correction[i];
    double reg = s->reg_D[i];
    if (rescale) {
      bore = std::floor(k * bore + 0.5);
      reg = std::floor(k * reg + 0.5);
    }
    s->bore_delay[i] = clamp_delay(bore);
    s->reg_delay[i] = clamp_delay(reg);
  }
}

void leave_tuning(BrassParameters* s) {
  s->tuning_on = 0;
  s->tuning_state = BRASS_TUNING_IDLE;
  s->transient_filter_on = int_value(s->p_transient_filter);
  s->coarse_on = int_value(s->p_coarse) ? 1.0 : 0.0;
  s->correct_pitch_on = int_value(s->p_correct_pitch) ? 1 : 0;
  s->tuning_mode_code = BRASS_TUNING_ZETA;
  s->zeta_ramp = {s->zeta_tuning, &s->zeta, s->zeta_ramp.increment, s->zeta};
  s->baU_ramp = {s->baU_pitch, &s->baU, s->baU_ramp.increment, s->baU};
  s->tuning_value = &s->zeta;
  s->tuning_min = s->zeta_tuning_min;
  s->tuning_max = s->zeta_tuning_max;
  s->tuning_direction = -1;
  s->envelope_state = BRASS_ENV_IDLE;
  s->gamma = s->gamma_env = s->gamma_env_target = s->gamma_sustain = 0.0;
}

void frequency_shift(BrassParameters* s, float value) {
  s->freq_shift[s->note] = value;
  if (s->coarse_on == 0.0) {
    for (int n = 0; n < 128; ++n)
      s->reed_freq[n] = static_cast<float>(s->note_frequency[n] - s->freq_shift[n]);
    retune(s, s->reed_freq[s->note]);
  } else {
    float before = s->p_reed_frequency.value();
    s->p_reed_frequency.setValue(before - value);
    retune(s, before);
  }
  brass_update_reed_note_table(s);
  for (int& t : s->tuning_done)
    t = 1;
}

}  // namespace

void brass_changed(t_module* module, int id, int mode) {
  if (mode != PARAM_CHANGED_FROM_TEXT && mode != PARAM_CHANGED_BY_MESSAGE)
    return;
  BrassParameters* s = brass_state(module);
  if (mode == PARAM_CHANGED_FROM_TEXT)
    mode_one_preamble(s);
  Parameter** found = module_find_parameter(module, id);
  Parameter* p = found ? *found : nullptr;
  const float value = p ? p->getValue() : 0.0f;
  // Saturating: a plain value beyond the int range (-1e30) still reads as
  // no switch position.
  const int ivalue = parameter_trunc_int(value);
  const bool triggered = p && p->getPosition() == 1;
  const bool is_switch = ivalue == 0 || ivalue == 1;

  switch (id) {
  case 1:
    if (triggered && mode == PARAM_CHANGED_BY_MESSAGE) {
      brass_reset_instrument(module, s);
      for (int& t : s->tuning_done)
        t = 1;
    }
    break;
  case 2:
    if (triggered)
      brass_tune_instrument(s);
    break;
  case 3:
    s->tube_theta = value * 0.017453292519943278;
    brass_compute_bore(s);
    mark_all(s, mode);
    break;
  case 4:
    for (int n = 20; n <= 95; ++n)
      brass_compute_bore_response(s, s->bore_length[n], n);
    brass_update_reed_note_table(s);
    brass_update_reed_note_losses(s);
    mark_all(s, mode);
    post(module, s->p_zeta);
    break;
  case 5:
    if (is_switch)
      s->extremity_sign = ivalue ? -1.0 : 1.0;
    brass_compute_bore(s);
    mark_all(s, mode);
    break;
  case 6:
    if (is_switch)
      s->radiation_sign = ivalue ? -1.0 : 1.0;
    brass_compute_bore(s);
    break;
  case 7:
  case 10:
  case 43:
  case 44:
  case 45:
    brass_compute_bore(s);
    break;
  case 8:
    brass_compute_bore(s);
    if (mode == PARAM_CHANGED_BY_MESSAGE)
      for (int n = s->note; n < 128; ++n)
        s->tuning_done[n] = 1;
    break;
  case 11:
    per_note_edit(s, s->reed_height, value, mode);
    brass_update_reed_note_table(s);
    brass_update_reed_note_losses(s);
    brass_update_reed_note_gain(s);
    post(module, s->p_zeta);
    break;
  case 12:
    brass_update_reed_note_table(s);
    brass_update_reed_note_gain(s);
    brass_update_reed_note_losses(s);
    break;
  case 13:
    per_note_edit(s, s->reed_freq, value, mode);
    retune(s, value);
    brass_update_reed_note_table(s);
    brass_update_reed_note_gain(s);
    post(module, s->p_zeta);
    break;
  case 14:
  case 17:
    brass_update_reed_note_table(s);
    brass_update_reed_note_gain(s);
    break;
  case 15:
    per_note_edit(s, s->reed_width, value, mode);
    brass_update_reed_note_table(s);
    brass_update_reed_note_losses(s);
    post(module, s->p_zeta);
    break;
  case 16:
    per_note_edit(s, s->reed_mass, value, mode);
    brass_update_reed_note_table(s);
    brass_update_reed_note_gain(s);
    post(module, s->p_zeta);
    break;
  case 18:
    brass_update_reed_note_gain(s);
    brass_update_reed_note_losses(s);
    mark_all(s, mode);
    break;
  case 19:
    per_note_edit(s, s->reed_Q, value, mode);
    brass_update_reed_filter(s);
    break;
  case 21:
    brass_update_reed_filter(s);
    mark_all(s, mode);
    break;
  case 24:
    if (s->tuning_mode_code == BRASS_TUNING_ZETA)
      set_ramp_target(s, &s->baU_ramp, value);
    else
      s->baU = value;
    break;
  case 25: {
    int v = int_value(s->p_vel_ref);
    v = v < 0 ? 0 : (v > 127 ? 127 : v);
    for (int n = 0; n < 128; ++n)
      s->baU_pitch[n] = static_cast<float>(s->reed_baU[n][v]);
    break;
  }
  case 27:
    per_note_edit(s, s->reed_deph, value, mode);
    s->phase_crossfade = 0.0;
    s->Dm_saved = s->Dm;
    brass_update_reed_filter(s);
    break;
  case 29:
    if (is_switch)
      s->mode_sign = ivalue ? -1.0 : 1.0;
    s->Na = s->Da + s->N_gamma;
    brass_update_reed_filter(s);
    s->Da_target = s->Da;
    s->Da_increment = (s->Da - s->Da_current) / s->Na;
    break;
  case 30:
    s->inv_N_hole = 1.0 / std::floor(value * s->rate * 0.001 + 1);
    break;
  case 31:
    set_samples(s, value, &s->N_gamma, &s->inv_N_gamma);
    break;
  case 32:
    if (s->tuning_mode_code == BRASS_TUNING_BAU)
      set_ramp_target(s, &s->baU_ramp, value);
    else
      s->zeta = value;
    break;
  case 36:
    for (int n = 20; n <= 95; ++n)
      brass_compute_bore_response(s, s->bore_length[n], n);
    break;
  case 38:
    if (is_switch)
      s->choc_sign = ivalue ? 1.0 : -1.0;
    mark_all(s, mode);
    break;
  case 39:
  case 40:
  case 42:
    brass_compute_bore(s);
    mark_all(s, mode);
    break;
  case 41:
    s->embouchure_angle = value * 0.017453292519943278;
    brass_compute_bore(s);
    mark_all(s, mode);
    break;
  case 46:
    if (is_switch)
      s->localized = ivalue;
    brass_compute_bore(s);
    break;
  case 49:
    if (mode == PARAM_CHANGED_BY_MESSAGE && s->strong_reed_on)
      frequency_shift(s, value);
    break;
  case 51:
    s->inv_N_slide = 1.0 / std::floor(value * s->rate * 0.001 + 1);
    break;
  case 53:
    if (is_switch) {
      s->strong_reed_on = ivalue;
      if (ivalue == 1)
        for (int n = 0; n < 128; ++n)
          s->reed_freq[n] = static_cast<float>(s->note_frequency[n] - s->freq_shift[n]);
    }
    mark_all(s, mode);
    break;
  case 56:
    if (mode == PARAM_CHANGED_BY_MESSAGE && s->coarse_on == 0.0) {
      s->gamma_coef[s->note] = value;
      if (s->full_range_on)
        for (float& g : s->gamma_coef)
          g = value;
    }
    break;
  case 57:
    if (mode == PARAM_CHANGED_BY_MESSAGE) {
      s->note_corresp_table[s->note] = ivalue;
      mark_all(s, mode);
    }
    break;
  case 59:
    if (is_switch)
      s->coarse_on = ivalue ? 1.0 : 0.0;
    break;
  case 61:
  case 62:
    brass_update_pitch_tracking_filters(s);
    break;
  case 64:
    s->correct_pitch_on = ivalue != 0 ? 1 : 0;
    if (s->tuning_on) {
      s->correct_pitch_on = 1;
      s->p_correct_pitch.setValue(0.0f);
      post(module, s->p_correct_pitch);
    }
    break;
  case 66:
  case 67:
    if (triggered) {
      int step = id == 66 ? 1 : -1;
      s->length_correction[s->note] += step;
      s->length_correction_saved[s->note] += step;
      s->bore_delay[s->note] = clamp_delay(static_cast<double>(s->bore_delay[s->note]) + step);
      mark_note(s, mode);
    }
    break;
  case 69:
    if (is_switch)
      s->full_range_on = ivalue;
    break;
  case 70:
    if (is_switch)
      s->transient_filter_on = ivalue;
    break;
  case 71:
    brass_update_transient_filters(s);
    break;
  case 72:
    if (ivalue == 0) {
      leave_tuning(s);
    } else if (ivalue == 1) {
      s->tuning_on = 1;
      s->correct_pitch_on = 1;
      s->transient_filter_on = 0;
      s->coarse_on = 0.0;
      s->envelope_state = BRASS_ENV_TUNING;
    }
    break;
  case 73:
    s->gamma_env = value;
    s->pitch_verdict = BRASS_PITCH_UNKNOWN;
    break;
  case 74:
    set_samples(s, value, &s->N_attack1, &s->inv_N_attack1);
    break;
  case 75:
    s->inv_sustain_time = 1.0 / value;
    break;
  case 76:
    set_samples(s, value, &s->N_attack2, &s->inv_N_attack2);
    break;
  case 77:
    set_samples(s, value, &s->N_release, &s->inv_N_release);
    break;
  case 79:
    if (is_switch) {
      s->mod_wheel_on = ivalue;
      s->wheel_state = BRASS_WHEEL_IDLE;
    }
    break;
  case 83:
    if (is_switch)
      s->breath_state = ivalue ? BRASS_BREATH_ON : BRASS_BREATH_OFF;
    break;
  case 93:
  case 94:
    if (mode == PARAM_CHANGED_BY_MESSAGE)
      per_note_edit(s, id == 93 ? s->gamma_min : s->gamma_max, value, mode);
    break;
  case 129:
    per_note_edit(s, s->gamma_ref_tuning, value, mode);
    break;
  case 134:
    if (triggered && mode == PARAM_CHANGED_BY_MESSAGE)
      for (int& t : s->tuning_done)
        t = 1;
    break;
  case 137:
    s->N_sustain_auto = samples_of(s, value);
    break;
  case 138:
    set_samples(s, value, &s->N_release_auto, &s->inv_N_release_auto);
    break;
  case 141:
    set_samples(s, value, &s->N_legato, &s->inv_N_legato);
    break;
  default:
    break;
  }
}
