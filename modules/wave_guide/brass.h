// `brass`: a lip-reed wind player and its horn. A mass-spring reed (the
// lips) modulates the flow into a bore made of delay lines closed by per-note
// reflection filters; every MIDI note has its own reed, bore and control
// tables. This header holds the model's state and its set-up: creation, the
// parameter-changed callback, the bore geometry and the two tuning methods.
// Inputs: pitch, driving pressure, gate, vibrato, mod wheel, breath, pitch
// bend; outputs: the sound and its fundamental.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"

// One row of a note x level table: the value for each level 0..127.
struct t_note_vel_control {
  double level[128];
};

extern template class ArrayParameter<t_note_vel_control>;

using BrassFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using BrassInt = Parameter_T<LinearDriver, ParameterIntValue>;

// Lengths of the delay rings and of the bore's delays in samples; every
// delay the process subtracts from the write position stays below the ring.
constexpr int kBrassRing = 8192;
constexpr int kBrassMaxBoreDelay = 8186;
constexpr int kBrassTanhSize = 655360;
// Highest bin the first tuning method looks at.
constexpr int kBrassTuneLastBin = 4095;
// Highest bin of the second tuning method's impedance scan.
constexpr int kBrassAltBins = 2000;

// Brass state codes shared with the note control.
enum {
  BRASS_ENV_TUNING = 89,
  BRASS_ENV_IDLE = 90,
  BRASS_BREATH_ON = 97,
  BRASS_BREATH_OFF = 98,
  BRASS_WHEEL_IDLE = 99,
  BRASS_WHEEL_FOLLOW = 101,
  BRASS_TUNING_BAU = 108,
  BRASS_TUNING_ZETA = 109,
  BRASS_TUNING_IDLE = 110,
  BRASS_PITCH_UNKNOWN = 124
};

// A glide of one value toward a target by a fixed increment.
struct t_brass_ramp {
  void* table; // the per-note table the value comes from
  double* value;
  double increment;
  double target;
};

struct t_brass_glide {
  double current, target, increment;
};

struct BrassParameters {
  BrassParameters() = default;
  BrassParameters(const BrassParameters&) = delete;
  BrassParameters& operator=(const BrassParameters&) = delete;

  float sample_rate = 0.0f;
  double* lines[4] = {};
  int line_position = 0;
  double rate = 0.0, inv_rate = 0.0;
  double max_reed_frequency = 0.0, min_reed_frequency = 0.0;

  int* note_delay_table = nullptr;
  int* tube_D = nullptr;
  int* tube_D_copy = nullptr;
  int* bore_delay = nullptr;
  ArrayParameter<int> p_tube_D;
  int* reg_D = nullptr;
  int* reg_delay = nullptr;
  ArrayParameter<int> p_reg_D;
  int* note_extra_table = nullptr;

  // Per-note filter records (see brass_compute_bore).
  double* ac[128] = {};
  double* acD[128] = {};
  double* bc[128] = {};
  double* bcD[128] = {};
  double* pitch_tracking_a[128] = {};
  double* pitch_tracking_b[128] = {};
  double* transient_a[128] = {};
  double* transient_b[128] = {};
  double* ae = nullptr;
  double* be = nullptr;
  // One block behind each family of records, so they are freed at once.
  double* record_blocks[8] = {};

  int rad_delay_1 = 0, rad_delay_2 = 0, rad_delay_3 = 0, rad_delay_4 = 0;
  BrassFloat p_loss_embouchure_rad;
  double rad_feedback = 0.0;
  double rad_p_1 = 0.0, rad_p_2 = 0.0, rad_p_3 = 0.0, rad_p_4 = 0.0, rad_p_5 = 0.0;
  double rad_u_1 = 0.0, rad_u_2 = 0.0, rad_u_3 = 0.0, rad_u_4 = 0.0, rad_u_5 = 0.0;
  double rad_input_prev = 0.0, output_prev = 0.0;
  double A4 = 440.0;
  BrassFloat p_tube_radius;
  int note = 60, note_prev = 60;
  BrassInt p_overblow_note;
  double tube_theta = 0.0;
  BrassFloat p_tube_theta_degree;
  BrassInt p_tube_extremity, p_radiation_losses, p_reset_instrument, p_tune_instrument,
      p_localized_variables, p_choc, p_breath, p_breath_tune, p_tuning_variable, p_mod_wheel,
      p_coarse, p_full_range, p_mode, p_dump_instrument, p_impedance, p_strong_reed,
      p_corresp_table;
  double extremity_sign = 1.0;
  BrassFloat p_embouchure_length, p_embouchure_radius, p_embouchure_conicity;
  double embouchure_angle = 0.0;
  BrassFloat p_cup_radius, p_embouchure_gain, p_tube_losses_gain, p_loss_embouchure,
      p_breath_sensitivity;
  BrassInt p_piston, p_pitchbase;
  BrassFloat p_burger_coef;
  double radiation_sign = 1.0;
  BrassFloat p_tube_radius_rad;
  int strong_reed_on = 1;
  int localized = 0;
  BrassFloat p_z_cor, p_vibrato_gain_gamma, p_vibrato_gain_zeta;
  int Da = 0;
  double aa1 = 0, aa2 = 0, aa3 = 0, aaD = 0, aaDm1 = 0, aaDm2 = 0;
  double ba1 = 0, ba2 = 0, ba3 = 0, ba4 = 0, baDm1 = 0, baDm2 = 0;
  BrassFloat p_ap;
  double apex_distance = 1.0e10;
  double unit_gain = 1.0;
  int Dm = 0;
  BrassFloat p_Psi;
  double reed_omega = 0.0;
  BrassFloat p_reed_gain, p_reed_opening, p_reed_viscosity;
  double mode_sign = -1.0, choc_sign = -1.0, coarse_on = 0.0;
  int full_range_on = 0;
  BrassFloat p_reed_flow_inertia;
  double opening_prev = 0.0;
  BrassFloat p_noise_gain, p_noise_color;
  double inertia_state_1 = 0.0, inertia_state_2 = 0.0, flow_prev = 0.0;
  BrassFloat p_intepolation_time, p_legato_intepolation_time;
  int N_gamma = 0;
  double inv_N_gamma = 0.0;
  double ten_over_rate = 0.0, fifty_over_rate = 0.0;
  int N_legato = 0;
  double inv_N_legato = 0.0;
  int Na = 0;
  double Da_current = 0.0, Da_target = 0.0, Da_increment = 0.0;
  double gamma_env = 0.0, gamma_sustain = 0.0, gamma = 0.0, gamma_env_target = 0.0,
         gamma_env_increment = 0.0;
  double zeta = 0.211352;
  BrassFloat p_zeta;
  t_brass_ramp baU_ramp{};
  t_brass_ramp zeta_ramp{};
  float zeta_note[128] = {};
  double zeta_tuning[128][128] = {};
  ArrayParameter<t_note_vel_control> p_zeta_tuning;
  double zeta_tuning_min = 0.0, zeta_tuning_max = 4.0;
  t_brass_glide betax{}, betau{};
  BrassFloat p_hole_closing_time, p_reed_slide_time;
  double inv_N_hole = 0.0, inv_N_slide = 0.0;
  double closing_ramp = 1.0, phase_crossfade = 1.0, reed_crossfade = 1.0;
  int Dm_saved = 0, Da_saved = 0;
  double saved_coefficients[12] = {};
  BrassInt p_pitch_tracking;
  BrassFloat p_pitch_tracking_bp_Q, p_pitch_tracking_bp_width, p_pitch_detected;
  int crossing_count = 0, pitch_ready = 0;
  BrassFloat p_tuning_param_first_step;
  double* tuning_value = nullptr;
  int tuning_direction = 1;
  double* tuning_row = nullptr;
  double pitch_ratio = 1.0, measured_period = 0.003822256364314849, crossing_fraction = 0.0;
  BrassInt p_correct_pitch;
  int correct_pitch_on = 0;
  ArrayParameter<int> p_length_correction;
  int length_correction[128] = {};
  int length_correction_saved[128] = {};
  BrassInt p_length_correction_minus, p_length_correction_plus;
  int pitch_tracking_active = 1, transient_samples = 0, transient_counter = 0;
  BrassInt p_transient_nb_periods, p_pitchtrack_wait;
  int first_correction = 0;
  double transient_y2 = 0, transient_y1 = 0, transient_x2 = 0, transient_x1 = 0;
  BrassInt p_tuning_switch;
  int tuning_on = 0;
  double gate_prev = 0.0;
  int envelope_state = BRASS_ENV_IDLE, tuning_state = BRASS_TUNING_IDLE,
      breath_state = BRASS_BREATH_OFF, wheel_state = BRASS_WHEEL_IDLE;
  int note_sounding = 0;
  double note_pressure = 0.5, frequency_error = 0.0, frequency_error_prev = 0.0;
  int velocity_level = 64;
  int wheel_first = 0, wheel_follow_state = BRASS_WHEEL_FOLLOW;
  double wheel_value = 0.0;
  int mod_wheel_on = 0, wheel_level = 0;
  int reattack_pending = 0;
  double reattack_target = 0.0;
  double rand_scale = 0.00006103701889514923;
  double noise_a1 = 0, noise_a2 = 0, noise_b0 = 0, noise_x2 = 0, noise_x1 = 0, noise_y2 = 0,
         noise_y1 = 0, noise_amplitude = 0;
  int legato = 0, silent_count = 0, tuning_wait_done = 0, signal_present = 0;
  double signal_threshold = 0.01, signal_peak = 0.0;
  BrassFloat p_register_hole;
  double register_weight = 1.0, register_weight_prev = 1.0;
  BrassFloat p_attack1_time;
  int N_attack1 = 0;
  double inv_N_attack1 = 0.0;
  BrassFloat p_attack_mod, p_sustain_time, p_sustain_time_auto;
  double inv_sustain_time = 1.0;
  int sustain_counter = 0, N_sustain_auto = 0;
  BrassFloat p_attack2_time;
  int N_attack2 = 0;
  double inv_N_attack2 = 0.0;
  BrassFloat p_release_time, p_release_time_auto;
  int N_release = 0;
  int release_steps = 0;
  double inv_N_release = 0.0, inv_release_steps = 0.0;
  int N_release_auto = 0;
  double inv_N_release_auto = 0.0;
  int crossing_total = 0;
  int pitch_verdict = BRASS_PITCH_UNKNOWN;
  BrassInt p_transient_filter;
  int transient_filter_on = 0;
  BrassFloat p_tr_filter_Q;
  int note_corresp_table[128] = {};
  double* tanh_table = nullptr;
  double bore_length[128] = {};
  double note_frequency[128] = {};
  double note_period[128] = {};
  float gamma_coef[128] = {};
  ArrayParameter<float> p_gamma_coef;
  BrassFloat p_gamma_selector;
  float gamma_min[128] = {};
  ArrayParameter<float> p_gamma_min;
  BrassFloat p_gamma_min_selector;
  float gamma_max[128] = {};
  ArrayParameter<float> p_gamma_max;
  BrassFloat p_gamma_max_selector;
  ArrayParameter<int> p_note_corresp_table;
  BrassInt p_note_selector;
  BrassFloat p_gamma_meter, p_frequency_shift;
  float freq_shift[128] = {};
  ArrayParameter<float> p_freq_shift;
  BrassFloat p_reed_frequency;
  float reed_freq[128] = {};
  ArrayParameter<float> p_reed_freq;
  BrassFloat p_reed_phase_lag;
  float reed_deph[128] = {};
  ArrayParameter<float> p_reed_deph;
  BrassFloat p_reed_quality_factor;
  float reed_Q[128] = {};
  ArrayParameter<float> p_reed_Q;
  BrassFloat p_reed_mu;
  float reed_mass[128] = {};
  ArrayParameter<float> p_reed_mass;
  BrassFloat p_reed_H;
  float reed_height[128] = {};
  ArrayParameter<float> p_reed_height;
  BrassFloat p_reed_W;
  float reed_width[128] = {};
  ArrayParameter<float> p_reed_width;
  float reed_loss_note[128] = {};
  float reed_gain_note[128] = {};
  float baU_pitch[128] = {};
  ArrayParameter<float> p_baU_pitch;
  double reed_baU[128][128] = {};
  ArrayParameter<t_note_vel_control> p_reed_baU;
  BrassFloat p_U_a;
  double baU = 0.0;
  BrassInt p_tuning_done_led;
  int tuning_done[128] = {};
  ArrayParameter<int> p_tuning_done;
  BrassInt p_tuning_reset, p_vel_ref;
  int vel_ref_tuning[128] = {};
  ArrayParameter<int> p_vel_ref_tuning;
  BrassFloat p_gamma_ref;
  float gamma_ref_tuning[128] = {};
  ArrayParameter<float> p_gamma_ref_tuning;
  int tuning_mode_code = BRASS_TUNING_BAU;
  double baU_tuning_min = -3.5, baU_tuning_max = 3.5, tuning_timer = 0.0, tuning_value_prev = 0.0,
         tuning_max = 3.5, tuning_min = -3.5;

  // Set-up bookkeeping of our own: whether a note's bore fit has ever
  // succeeded (a failed fit keeps the last good filters), and the scratch of
  // the tuning methods, kept here so a tuning allocates nothing.
  unsigned char bore_fit_valid[128] = {};
  // How many of the newest pressures and flows the process wrote to the
  // bore's rings were 0, held at kBrassRing (both rings are then all 0:
  // made so when they are cleared, and they start so).
  int rest_samples = kBrassRing;
  double reed_curve[kBrassTuneLastBin + 1] = {};
  int alt_crossings[kBrassAltBins] = {};
};

// The mouthpiece network's loss a, the feedback of its radiation
// recursion: stable below 1, and 1 is the lossless network (the bore's
// pressure and flow summed as they are). A value from a text or a plain-value
// message outside 0 .. 1 is held there for the law (a NaN reads 1, the
// default); the stored value stays.
inline float brass_radiation_loss(const BrassParameters* s) {
  const float a = s->p_loss_embouchure_rad.value();
  if (a != a)
    return 1.0f;
  return a < 0.0f ? 0.0f : (a > 1.0f ? 1.0f : a);
}

// Line "rate block name" (the name cut to 63 characters). Null when the line
// is incomplete, the rate is not positive or above 1 MHz, or memory runs out.
t_module* create_brass(const char* line);
BrassParameters* brass_state(t_module* module);

void brass_tick(t_module* module);
void brass_reset(t_module* module);
void brass_set_sample_rate(t_module* module, int rate);
void brass_changed(t_module* module, int id, int mode);
void brass_free(t_module* module);

void brass_reset_instrument(t_module* module, BrassParameters* s);
void brass_init_note_table(BrassParameters* s);
void brass_update_reed_note_table(BrassParameters* s);
void brass_update_reed_note_gain(BrassParameters* s);
void brass_update_reed_note_losses(BrassParameters* s);
void brass_update_pitch_tracking_filters(BrassParameters* s);
void brass_update_transient_filters(BrassParameters* s);
void brass_set_interpolation_time(BrassParameters* s, double ms);

void brass_update_reed_filter(BrassParameters* s);
void brass_update_reed_gain_target(BrassParameters* s);
void brass_update_reed_loss_target(BrassParameters* s);
void brass_clear_lines(BrassParameters* s);
// Silence in every ring and every per-sample history (the lip flow, the
// radiation, the transient and noise filters); the set-up stays.
void brass_clear_signal(BrassParameters* s);

// The process (pitch, driving pressure, gate, vibrato, mod wheel, breath,
// pitch bend in; sound and fundamental out) and its pieces: tanh of x by
// table (exactly +-1 beyond the table), the pressure curve of the output
// (when "burger_coef" is not 0) and the breath-noise band-pass for an
// envelope value.
void brass_process(t_module* module, int frames);
// One sample of the pitch measurement on the fundamental and its previous
// value, as the process runs it while a note sounds.
void brass_measure_pitch(t_module* module, double fd, double previous);
// The judgement of a due measurement with this expected / measured ratio.
void brass_judge_pitch(t_module* module, double ratio);
double brass_table_lookup(const BrassParameters* s, double x);
double brass_pressure_curve(const BrassParameters* s, double x);
void brass_update_breath_noise(BrassParameters* s, double x);

// Bore geometry and tuning.
void brass_tune_instrument(BrassParameters* s);
void brass_compute_bore(BrassParameters* s);
void brass_compute_bore_response(BrassParameters* s, double length, int note);
void brass_build_bore_tables(BrassParameters* s);
void brass_build_bore_tables_alt(BrassParameters* s);

// The bore's reflection filter of note i at angle w (radians per sample):
// A(w) and B(w) of its records, with N = note_delay_table[i]; with a
// register weight, the register path at note_extra_table[i] is added.
void brass_bore_response_at(const BrassParameters* s, int note, double w, double register_weight,
                            double* a_re, double* a_im, double* b_re, double* b_im);

// The first tuning method, piece by piece: bins K = floor(rate/2), each bin
// k standing for k Hz; the highest bin the search reads (4095, or K - 1 at
// rates below 8192 Hz); the reed's phase curve over those bins (into
// reed_curve); and the bin recorded for note i from the current records.
int brass_tune_bins(const BrassParameters* s);
int brass_tune_last_bin(const BrassParameters* s);
void brass_compute_reed_curve(BrassParameters* s);
int brass_first_method_bin(const BrassParameters* s, int note);

// The crossing search of the first method over bins j+1 .. last_bin, h(k)
// giving the phase difference of bin k: a crossing is h(k) <= 0 after
// h(k-1) >= 0, h(j) counting as 1. The wanted-th crossing, or last_bin,
// records k - 1 when |h(k-1)| <= |h(k)|, else k. Answers last_bin when
// there are no bins to search.
template <class H>
int brass_crossing_bin(H&& h, int j, int last_bin, int wanted) {
  float prev = 1.0f;
  int found = 0;
  for (int k = j + 1; k <= last_bin; ++k) {
    const float v = h(k);
    const bool crossing = v <= 0.0f && prev >= 0.0f;
    if (crossing)
      ++found;
    if ((crossing && found == wanted) || k == last_bin)
      return (prev < 0 ? -prev : prev) <= (v < 0 ? -v : v) ? k - 1 : k;
    prev = v;
  }
  return last_bin;
}

// The second method's fundamental from the resonance bins it found: the
// mean of res_m/m over m = 2 .. min(count, 4); -1 with fewer than two.
double brass_average_f0(const int* crossings, int count);
// Lets one valve setting's resonance bins compete for the notes 20..90: a
// bin closer to the note's frequency (in Hz, rounded) than best[k], or as
// close, makes `setting` the winner of note k.
void brass_map_candidates(double A4, const int* crossings, int count, int setting, double* best,
                          int* winner);
