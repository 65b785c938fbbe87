// Signal path of the two-resonator body kvf_resonator: the force input's
// high-pass, the strike position and excitation gains, the coefficients of
// the modal resonators A and B (or of the tube that replaces either), the
// per-frame recursions of the four topologies and their output scales.
//
// Everything here is double precision; the module decides when each
// recomputation runs and feeds the per-frame path.
#pragma once

#include "modules/instruments/voice/mallet_noise_burst.h"
#include "modules/modal/kvf_mode_sets.h"
#include "modules/modal/mode_bank.h"
#include "modules/modal/mode_generators.h"

// Topologies: A alone, B alone, A and B in parallel, A driving B.
enum {
  kvf_topology_a = 310,
  kvf_topology_b = 311,
  kvf_topology_parallel = 312,
  kvf_topology_a_drives_b = 313
};

// Base of the type codes: resonator A uses 50..58, resonator B 250..258;
// code - base selects the body (0 harmonic, 1 free beam, 2 beam x 1.4142,
// 3 circular membrane, 4 rectangular membrane, 5 rectangular plate, 6 and 7
// tubes, 8 manual; anything else harmonic).
constexpr int kvf_type_base_a = 50;
constexpr int kvf_type_base_b = 250;

constexpr int kvf_tube_length = 2048;

// 2^x from a short polynomial on the fraction of x.
double kvf_resonator_exp2(double x);

// kvf_resonator_exp2 of the last x asked for, kept until another x comes.
struct KvfPowerOfTwoMemo {
  double in = __builtin_nan("");  // none yet
  double out = 1;
  double of(double x) {
    if (!(x == in)) {
      in = x;
      out = kvf_resonator_exp2(x);
    }
    return out;
  }
};

// Second-order high-pass at 80 Hz, Q 0.9, on the force input (transposed
// form: F = b0 x + c1 m1 + c2 m2, m = x - a1 m1 - a2 m2).
// The mode bank can run it in its own loop (kvf_mode_bank_run_filtered).
struct KvfResonatorHighPass : KvfModeBankInputFilter {
  // A rate that is not positive gives a filter that passes nothing.
  void design(float rate);
  void clear() { m1 = m2 = 0; }
};

// Glide of a resonator's decay time after a release.
struct KvfDampingGlide {
  double current = 1.0;
  double target = 1.0;
  float step = 0.0f;
  int remaining = 0;

  // Sets the decay at once; a running glide stops.
  void set(double value) {
    current = target = value;
    remaining = 0;
  }
  // Glides from the current value to `to` in `steps` steps (at once when
  // steps is 0) and takes the first step.
  void start(double to, int steps);
  // One step when steps remain; true when the value moved.
  bool advance();
};

// The waveguide loop that replaces a mode bank for the tube types: line 1
// (read through a fourth-order Lagrange fractional delay), a one-pole tone
// filter with the loop gain, line 2, and a sign inversion back into line 1.
struct KvfResonatorTube {
  double line1[kvf_tube_length] = {};
  double line2[kvf_tube_length] = {};
  int write1 = 0, read1 = 0, write2 = 0, read2 = 0;
  double weight[6] = {};   // taps 0 (newest) .. 5
  double history[5] = {};  // taps 1..5
  double b = 0, fb = 0, cz = 0, z = 0;  // tone filter and its memory
  double gain = 0;                      // G
  int offset = 0;                       // read offset n (frames)
  double delta = 0;                     // fractional delay of the interpolator

  void clear();
  // Takes over the state of `from` that its later frames read: the small
  // fields, line 1 from five frames before its read index up to its write
  // index and line 2 from its read index up to its write index (the rest of
  // the lines is never read before it is written).
  void take_live(const KvfResonatorTube& from);
  // True when any of that state is not zero: the tube rings.
  bool rings() const;
  // Line 2's entry at its read index (the returning wave).
  double returning() const { return line2[read2]; }
  // One frame with drive u; r2 is returning() of this frame.
  void step(double u, double r2);
};

// Lagrange weights of the tube's interpolator for a fractional delay d in
// [1.5, 3.5): taps 0..4 for d < 2.5, taps 1..5 (for d - 1) otherwise.
void kvf_resonator_lagrange_weights(double d, double weight[6]);

// Per-mode factors of the last coefficient computations, reused while
// their inputs stay the same (a glide of one parameter leaves the others'
// factors unchanged). Entries 0..count-1 are valid for the key.
struct KvfModeFactors {
  // Room for whole vectors past the last mode; each array starts on a cache
  // line, as the bank's do. The decay factor t of each mode is kept as
  // 1 / t (inverse_tone), the tilt factor q as it is.
  alignas(64) double cos_w[kvf_mode_bank_capacity] = {};
  alignas(64) double sin_w[kvf_mode_bank_capacity] = {};
  alignas(64) double inverse_tone[kvf_mode_bank_capacity] = {};
  alignas(64) double tilt[kvf_mode_bank_capacity] = {};
  int trig_count = 0, tone_count = 0, tilt_count = 0;
  // ln of the ratios of modes 0..log_count-1: the powers of the ratios
  // above are exponentials of their multiples.
  alignas(64) double log_ratio[kvf_mode_bank_capacity] = {};
  int log_count = 0;
  // ln P and ln 0.05 P for the pitch factor P last seen (not-a-number: none).
  double log_pitch_of = __builtin_nan(""), log_pitch = 0, log_pitch_cut = 0;
  double w0 = 0, pitch_factor = 0, tone_exponent = 0, tilt_exponent = 0;
  // The mode whose decay factor the modes below it take (0: none) for the
  // entries 0..tone_count-1.
  int tone_floor = 0;
  // K's factor of each mode, r^2 times which is K: 1 / (rate q) for A,
  // gain / (D rate q) for B, for modes 0..scale_count-1 while the rate, the
  // tilt and, for B, the coupling factor and the excitation gains stay.
  alignas(64) double k_scale[kvf_mode_bank_capacity] = {};
  int scale_count = 0;
  double scale_rate = 0, scale_coupling = 0;
  unsigned scale_gains = 0;
  // r = 1 / (1 + d) of modes 0..damp_count-1, kept while the decay time and
  // the factors it comes from stay; the bank then holds the coefficients
  // that follow from r and K alone (a2, a1max, cmax, e = -K, h) for its
  // modes 0..bank_count-1 (those of the last rebuild).
  alignas(64) double r[kvf_mode_bank_capacity] = {};
  int damp_count = 0;
  double damp_decay = 0, damp_rate = 0, damp_coupling = 0;
  unsigned damp_gains = 0;
  int bank_count = 0;
  // The angles of the modes for the fundamental w0 (the manual set's top
  // mode included) and how many run; angle_count < 0: none kept.
  alignas(64) double w[kvf_mode_bank_capacity] = {};
  int angle_count = -1;
  // 2^pitch of the last pitch, and the fundamental of the last inputs
  // (not-a-number: none).
  KvfPowerOfTwoMemo pitch_power;
  double octaves_in = __builtin_nan(""), w0_of = 0;
  float rate_in = 0;
  void forget() {
    trig_count = tone_count = tilt_count = scale_count = damp_count = bank_count = log_count = 0;
    angle_count = -1;
  }
};

// One of the two resonators: its modes run as a mode bank (gain, a1, a1s,
// a1max, a2, c, cs, cmax, e, h, y1, y2 and the active count are the bank's).
// A's modes take the excitation gains at their input; B's carry them in
// their output coefficients.
struct KvfResonatorBody : KvfModeBank {
  int base = kvf_type_base_a;  // kvf_type_base_a or kvf_type_base_b
  // Mode set (kvf_mode_sets.h): the ratios are the body's own (the manual
  // ones glide), the shapes those every body of the same code and count
  // shares; shape_modes of them are there.
  double ratios[kvf_modes_ratio_capacity] = {};
  const double* shapes = nullptr;
  int shape_modes = 0;
  int grid_width = 0;
  int two_dimensional = 0;
  int type = 0;        // type code last used
  int quality = 0;     // quality index last used
  int mode_count = 0;  // N; `active`: modes below 0.95 pi radians per frame
  // Per mode.
  double gain_ratio[kvf_modes_max] = {};
  unsigned gains_version = 0;  // counts the writes of the excitation gains
  double w_prev = 2.8559932595432795;  // fundamental of the last computation
  double pitch_term = 0;               // tracking x pitch of the last computation
  // Admittance sums: Y and Yg (A), S (B); B's coupling factor D.
  double Y = 0, Yg = 0, S = 0, D = 1;
  KvfDampingGlide decay;
  KvfResonatorTube tube;
  KvfModeFactors factors;  // call factors.forget() after writing the ratios
  KvfPowerOfTwoMemo decay_tracking;  // 2^(decay tracking x pitch)
  // A's output gain where it sounds alone (kvf_resonator_tilt_level); 1
  // leaves the output as it is, to the bit. While level_frames remain it
  // moves by level_step a frame (kvf_resonator_glide_level).
  double level = 1;
  double level_step = 0;
  int level_frames = 0;

  // Local body code 0..8 of the type (harmonic for codes outside the table).
  int body() const;
  bool is_tube() const { return kvf_body_is_tube(body()); }
  void clear_modes();  // every mode state (all 81)
};

// Stores the type and quality and takes the mode set of that body and
// count (kvf_mode_set; the manual set's ratios from `manual`); a tube type
// takes none and clears the tube. Mode states are cleared. Nothing is
// generated: the sets are made once per process, when the first core is.
void kvf_resonator_select(KvfResonatorBody& r, int type, int quality, const double manual[4]);

// Copies the four manual ratios into the first four ratios (caller's order).
void kvf_resonator_set_manual_ratios(KvfResonatorBody& r, const double manual[4]);

// Strike position from the latched position p0, velocity tracking mv with
// velocity v, key tracking mk with pitch ptc, and scatter e: above 0.02 two
// draws of rand15 (0..32767, in that order) add a Gaussian deviation of
// standard deviation e p. Limited to 0.01..0.99.
double kvf_resonator_strike_position(double p0, double mv, double v, double mk, double ptc,
                                     double e, int (*rand15)());

// Excitation gains of every mode from the shapes at position p, with the
// low cut (mode 0..1, slope 0..1); never below 0.00001. B's states are
// rescaled so its output stays continuous, except in topology 313.
void kvf_resonator_interpolate_shape_a(KvfResonatorBody& a, double p, double low_cut_mode,
                                       double low_cut_slope);
void kvf_resonator_interpolate_shape_b(KvfResonatorBody& b, double p, double low_cut_mode,
                                       double low_cut_slope, int topology);

// The longest decay time the resonator runs, in seconds: above what any note
// asks for when a bright tone lengthens the decay sent so that each note's
// fundamental keeps its time (100 s x 20 at tone 1, tracked down to the
// lowest key, 5 octaves below middle C: 64000 s). The poles of such modes
// still lie well inside the unit circle in double precision.
constexpr double kvf_resonator_longest_decay = 1e5;
// The longest decay parameter of resonator A (decay_a): 100 s lengthened 20
// times by a bright tone.
constexpr float kvf_resonator_longest_decay_a = 2000.0f;

// Decay time in seconds: decay x 2^(tracking x pitch), within
// 0.01..kvf_resonator_longest_decay.
double kvf_resonator_decay_time(double decay, double tracking, double ptc);
// The same, with the power of two of the last tracking x pitch kept in
// `memo` (a glide of the decay alone computes none).
double kvf_resonator_decay_time(double decay, double tracking, double ptc, KvfPowerOfTwoMemo& memo);

// B's impedance relative to A's.
double kvf_resonator_coupling(int topology, double impedance_a, double impedance_b,
                              double imp_mod_a, double imp_mod_b, double ptc_b);

// Last used values that shape a resonator's coefficients.
struct KvfResonatorControls {
  double frequency = 0;      // offset in octaves
  double frequency_mod = 1;  // tracking of the pitch input
  double tone = -1;          // decay tilt over the modes
  // The mode (1 the lowest, in the body's order) from which the decay tilt
  // runs: the modes below it decay as it does (1 or less: every mode
  // follows the tilt).
  double tone_from = 1;
  double imp_freq = 0;       // spectral tilt
  double decay_time = 1;     // seconds (kvf_resonator_decay_time)
};

// Rebuilds A's coefficients (mode bank or tube) for pitch input ptc.
// `frequencies_marked`: the frequency offset, the pitch at a strike, the type,
// the quality or the manual ratios changed (states of modes that cannot be
// carried over are then cleared).
void kvf_resonator_update_a(KvfResonatorBody& a, const KvfResonatorControls& c, double ptc,
                            float rate, bool frequencies_marked);
// Rebuilds B's coefficients with coupling factor D (kvf_resonator_coupling).
void kvf_resonator_update_b(KvfResonatorBody& b, const KvfResonatorControls& c, double ptc,
                            float rate, bool frequencies_marked, double D);

// A's tilt level: the gain that gives A's modes, at the spectral tilt they
// were last built with (kvf_resonator_update_a), the energy over their
// first kvf_resonator_tilt_window seconds that the same strike gives them
// at the tilt `reference`. A mode's output is K (cos w y1 - y2), K = r^2 /
// (rate q) with q its tilt factor: its energy over the window is K^2 times
// the sum of its states' V = y1^2 + y2^2 - 2 cos w y1 y2 over the window's
// frames, and V (what the strike puts into the states) is the same at
// every tilt. The gain is the root of the ratio of the two sums over the
// modes running, at the reference and at the tilt.
constexpr double kvf_resonator_tilt_window = 0.1;
// Frames between two looks at the states while the window lasts.
constexpr int kvf_resonator_tilt_period = 20;
// Per mode running: K^2 at the tilt and at the reference (the rate's share
// left out, the same in both), the sum of r^2n over all frames (1 / (1 -
// r^2)), r^2 to the window's frames, and r^-2 to a period's.
// The points of the turn over which the broad modes' energy is summed: a
// grid even in the logarithm of the frequency, from kvf_broad_lowest Hz
// (the input's high-pass takes nearly all below it) to the top. A mode is
// broad where its band (2 d radians) spans more than a step of the grid.
constexpr int kvf_broad_points = 128;
// The most pairs of modes near in frequency kept (KvfTiltWeights).
constexpr int kvf_tilt_pairs = 256;
constexpr double kvf_broad_lowest = 10;
struct KvfTiltWeights {
  double tilt[kvf_mode_bank_capacity] = {};
  double reference[kvf_mode_bank_capacity] = {};
  double ring[kvf_mode_bank_capacity] = {};
  double window_tail[kvf_mode_bank_capacity] = {};
  double tail_step[kvf_mode_bank_capacity] = {};
  double period_fall[kvf_mode_bank_capacity] = {};  // r^2 to a period's frames
  // Modes whose band is wide beside their frequency (kvf_resonator_tilt_level
  // sums them over a grid of the turn; the grid's step in ln w).
  bool broad[kvf_mode_bank_capacity] = {};
  bool any_broad = false;
  double grid_step = 0;
  // The grid's points (radians) and their cosines and sines, while any
  // mode is broad.
  double grid_w[kvf_broad_points] = {};
  double grid_c[kvf_broad_points] = {};
  double grid_s[kvf_broad_points] = {};
  // Pairs of narrow modes so near in frequency that a strike rings them in
  // step through the window (their outputs start in phase: the same force
  // drives both, and every excitation gain is positive): the window's sum
  // of the two rings' product, per unit of each one's V, Re (1 - q^N) / (1
  // - q) for q = r_j r_k e^(i (w_j - w_k)) over the window's N frames (a
  // mode's own is its ring times the window's share of it).
  int pair_count = 0;
  short pair_j[kvf_tilt_pairs] = {};
  short pair_k[kvf_tilt_pairs] = {};
  double pair_kernel[kvf_tilt_pairs] = {};
  int count = 0;  // none for a tube
};
void kvf_resonator_tilt_weights(const KvfResonatorBody& a, double reference, float rate, KvfTiltWeights& out);
// Moves A's level to `to` in a straight line over `frames` frames (at once
// for none).
void kvf_resonator_glide_level(KvfResonatorBody& a, double to, int frames);
// A strike's contact noise as kvf_mallet makes it: its force is the pulse
// f times (1 - share + share n), n uniform noise of -1..1 (variance 1/3)
// through the high-pass num / den (kvf_mallet_filter_coeffs_2). The noise
// term's power at a mode's frequency is, in the mean, share^2 times the
// pulse's energy (the sum of f^2) times the noise's power there: the
// pulse's band lies low beside the noise's, whose power changes little
// over it.
struct KvfStrikeContact {
  double share = 0;
  float num[3] = {1, 0, 0};
  float den[3] = {1, 0, 0};
};
// The share of a kvf_mallet strike of noise amount `amount` (parameter
// plus modulation) and its high-pass at `cutoff` Hz of quality q (the
// mallet's: kvf_mallet_reset_q after a reset, kvf_mallet_contact_q once the
// noise's frequency has changed).
KvfStrikeContact kvf_strike_contact(float amount, float cutoff, float q, float rate);
// A noise burst added to the strike's force (a mallet_noise_source's, its
// mean: mallet_noise_burst), beside a pulse of height `impulse` (the
// mallet's strength at the strike); none: the pulse alone, of any height.
struct KvfStrikeBurst {
  bool heard = false;
  double impulse = 1;
  MalletNoiseBurst burst;
};
// A strike's pulse at unit height through the force filter (num, den) and
// the input's high-pass, frame by frame (kvf_resonator_tilt_pulse_run).
struct KvfTiltPulse {
  double w[2] = {};  // the force filter's recursion, the latest first
  double f[3] = {};  // the pulse of the three frames before `frames`
  double u[3] = {};  // the same through the high-pass
  double seen = 0;   // the sum of f^2 so far
  int frames = 0;
};
// Runs `pulse` on to frame `to` (from frame 0 after a strike: the pulse
// state as at rest).
void kvf_resonator_tilt_pulse_run(KvfTiltPulse& pulse, const float num[3], const float den[3],
                                  const KvfResonatorHighPass& input, int to);

// What the looks at a strike's states found so far: per mode, its energy
// before this look (V a period per look), r^2 to the window's frames left
// and its V at the last look; the window's frames seen and left. With
// shares, per mode the V the strike's pulse (with its contact noise and the
// burst's click) and its burst's noise are foreseen to put in
// (kvf_resonator_tilt_level).
struct KvfTiltLooks {
  double past[kvf_mode_bank_capacity] = {};
  double tail[kvf_mode_bank_capacity] = {};
  double last[kvf_mode_bank_capacity] = {};
  double pulse[kvf_mode_bank_capacity] = {};
  double burst[kvf_mode_bank_capacity] = {};
  double pulse_sum = 0, burst_sum = 0;  // over the modes
  double frames_seen = 0, frames_left = 0;
  bool shares = false;
  // Of each mode's pulse share, what its contact noise puts in.
  double contact[kvf_mode_bank_capacity] = {};
  // The strike's pulse at unit height, its contact noise left out, run on
  // to the latest look.
  KvfTiltPulse pulse_run;
  // While the pulse lasts, a mode above its band is pushed along by it: the
  // mode's states then hold that push beside what rings, and the push goes
  // once the pulse has. With `split`, the looks set the push apart. The
  // pulse's state s(n) = f(n), f(n-1), u(n), u(n-1) moves on as s(n + 1) =
  // G s(n) from frame 2 on, and a mode's states take from it the push y(n)
  // = push . s(n) (y = drive gain u - a1 y1 - a2 y2 for every such n), so
  // what the pulse leaves ringing in the mode is y - push . s, which runs
  // freely: `ring`, y(n - 1) and y(n - 2) of the unit pulse at the next
  // look, and `hop`, the mode's free run over a period. The pulse's height
  // is fitted to the states over the looks (fit_num / fit_den), and the
  // shares are at height unit_height.
  //
  // A mode is `pushed` where the push fills its states more than what
  // rings (one above the pulse's band): its looks take what rings alone.
  // The modes' outputs of the push add in step, the pulse's first frames'
  // too (each mode's direct term): their energy over the window at unit
  // height (`coherent`, at the tilt and at the reference, in the units of
  // V rung), beside what kvf_resonator_tilt_level found for the modes
  // apart (`foreseen`, at the shares' height).
  bool split = false;
  double push[kvf_mode_bank_capacity][4] = {};
  double ring[kvf_mode_bank_capacity][2] = {};
  double hop[kvf_mode_bank_capacity][4] = {};
  bool pushed[kvf_mode_bank_capacity] = {};
  double fit_num = 0, fit_den = 0, unit_height = 1;
  double coherent_tilt = 0, coherent_reference = 0;
  double foreseen_tilt = 0, foreseen_reference = 0;
  // What the pairs of modes near in frequency add to the modes apart, as a
  // share of what those give, at the tilt and at the reference (the looks
  // take it as it was foreseen).
  double pairs_tilt = 0, pairs_reference = 0;
};
// The gain a strike will need, foreseen at the strike from its force
// filter (num, den as kvf_mallet_filter_coeffs_1 designs them), its
// contact noise and its burst through the input's high-pass and the
// excitation gains: each mode's V of that force, rung over the whole
// window. A mode whose band is wide beside its frequency (a high mode
// that Tone makes die within a few periods) takes the force over its whole
// band and rings in step with the other such modes: their outputs are
// summed over a grid of the turn against the force's power there. The
// burst's click and the pulse meet in phase (both start at the strike);
// the noises add their powers. Two narrow modes near in frequency ring in
// step (KvfTiltWeights' pairs): their product's sum over the window adds
// to theirs apart. 1 where a sum is not a positive
// finite number. `shares`, where given, takes each mode's V of the pulse
// (and of its contact noise) and of the burst, and the two sums.
double kvf_resonator_tilt_level(const KvfResonatorBody& a, const KvfResonatorHighPass& input,
                                const float num[3], const float den[3], const KvfStrikeContact& contact,
                                const KvfStrikeBurst& burst, const KvfTiltWeights& weights,
                                KvfTiltLooks* shares = nullptr);
// The looks of a strike whose first look comes a period after it.
void kvf_resonator_tilt_looks_start(const KvfTiltWeights& weights, float rate, KvfTiltLooks& looks);
// Sets the strike's pulse apart from what it pushes A's modes to for the
// looks to come (KvfTiltLooks::split), from the same force filter and
// contact noise as kvf_resonator_tilt_level was given with the looks'
// shares; a mode whose push cannot be found (a pole of its own on the
// pulse's) keeps its states whole.
void kvf_resonator_tilt_split_start(const KvfResonatorBody& a, const KvfResonatorHighPass& input, const float num[3],
                                    const float den[3], const KvfStrikeContact& contact, const KvfStrikeBurst& burst,
                                    const KvfTiltWeights& weights, KvfTiltLooks& looks);
// A new strike's looks (kvf_resonator_tilt_looks_start, its shares, its
// pulse set apart) and the gain it will need: with what the modes'
// outputs add in step, or kvf_resonator_tilt_level's where that cannot be
// found.
double kvf_resonator_strike_tilt_level(const KvfResonatorBody& a, const KvfResonatorHighPass& input,
                                       const float num[3], const float den[3], const KvfStrikeContact& contact,
                                       const KvfStrikeBurst& burst, const KvfTiltWeights& weights, float rate,
                                       KvfTiltLooks& looks);
// The gain from what the modes' states hold now (the strike's whole force
// so far: the mallet's pulse, its contact noise, a noise burst added to
// it): each mode's energy is what the looks before found and its V now
// rung freely to the window's end, with what the force is still to put
// in, rung from now on as well. With the looks' shares, that is the shares
// of the pulse and of the burst still to come (`pulse_left`,
// `burst_left`: the share of each one's energy), at the height the strike
// has so far: the states' V over the shares' V come so far. Without, it is
// what the force put into each mode over the last period beyond its ring,
// as if it went on as long again as the strike is old (within the window).
// With the pulse set apart (kvf_resonator_tilt_split_start), a pushed
// mode's states are taken without the push at the pulse's height fitted
// so far, and hold all that the pulse leaves ringing: only its contact
// noise and the burst are still to come in it, at that height, beside what
// the modes' outputs add in step. `advance` counts this look. 0 while the
// states hold nothing.
double kvf_resonator_heard_tilt_level(const KvfResonatorBody& a, const KvfTiltWeights& weights, KvfTiltLooks& looks,
                                      bool advance, double pulse_left = 0, double burst_left = 0);

// Both resonators, the input filter and the topology.
struct KvfResonatorCore {
  KvfResonatorBody a;
  KvfResonatorBody b;
  KvfResonatorHighPass input;
  int topology = kvf_topology_a;

  // Both resonators harmonic with 4 modes, gains 1, D = 1, topology 310,
  // the input filter designed for `rate`, everything at rest.
  void init(float rate);
  // Clears both tubes, every mode state and the input filter's memories.
  void reset();
  // One frame: force and pitch modulation (A's, octaves) in, output out.
  float process_frame(float force, float pitch_mod);
  // `frames` frames without recomputation in between. pitch_mod_zero: the
  // caller knows every pitch_mod frame to be +0 (a held input), which is
  // then not read.
  void process(const float* force, const float* pitch_mod, float* out, int frames,
               bool pitch_mod_zero = false);
};

// The sound of the bodies that a change of mode set or topology replaces.
// The core's new sets start from rest; what rang in the old ones would stop
// within one frame, a step that reaches the output. Instead a copy of what
// rang (the modes of the banks less those 80 dB or more under the loudest,
// the live stretch of a tube's lines) rings on beside the core with its
// coefficients frozen (at the pitch modulation it last heard, not the new
// note's) and no drive, and a raised-cosine fade takes it to silence. Its
// memory is part of the owner's record: taking and running it allocates
// nothing.
struct KvfResonatorFadeOut {
  KvfResonatorCore ring;  // only what the bodies taken over read is kept up to date
  int length = 0;         // frames of the fade under way
  int done = 0;           // frames of it already heard
  // cos and sin of the fade's angle pi done / length, stepped by the
  // rotation of pi / length.
  double cos_now = 1, sin_now = 0, cos_step = 1, sin_step = 0;
  float ring_peak = 0;  // the largest |ring| heard so far, before the fade's weight
  float pitch_mod = 0;  // the ring's pitch modulation, held through the fade

  bool running() const { return done < length; }
  void stop() { done = length = 0; }
  // How loud the fade is now: its ring's peak so far at the fade's weight.
  float level() const { return running() ? static_cast<float>(0.5 * (1 + cos_now)) * ring_peak : 0.0f; }
};

// Fade length (frames) at `rate`: kvf_resonator_fade_seconds, at least one frame.
// The fade's slope times the ring's adds to its curvature: over 10 ms a
// raised cosine keeps the lowest keys (C1, 32.7 Hz) within 6 dB of their
// own curvature, where 5 ms stood 6.8 dB above it.
constexpr double kvf_resonator_fade_seconds = 0.010;
int kvf_resonator_fade_frames(float rate);
// The modes a fade leaves out (kvf_mode_bank_take_audible): those whose
// output lies 80 dB or more under the loudest mode's.
constexpr double kvf_resonator_fade_floor = 1e-4;
// The force below which bodies at rest stay at rest: the constant that keeps
// the mallets' filters out of denormal numbers reaches the input some 1e-20
// high, five decades under the floor; a strike's force stands a dozen and
// more above it.
constexpr float kvf_resonator_rest_force = 1e-15f;

// Starts a fade of `frames` frames of what `core` sounds through bodies A
// (take_a) and B (take_b) in its present topology, before the caller
// replaces them (where A drives B the two ring as one system: replace
// both); a body the topology does not hear is not taken. False, and a
// fade under way left to go on, when none of it rings. The fade holds one
// sound: with one under way (a second change within its length), the
// louder of the two goes on fading and the other ends there, `core_level`
// being the core's peak output since that fade began (the new sets rest
// after a change, so it is mostly what a faint drive left in them).
// `pitch_mod` is the modulation of A the core heard on its last frame
// before the change: the ring keeps it (a note struck with the change
// brings its own, which the old sound never heard).
bool kvf_resonator_fade_take(KvfResonatorFadeOut& fade, const KvfResonatorCore& core, bool take_a,
                             bool take_b, int frames, float core_level, float pitch_mod);

// Adds the fade's next `frames` frames to out; past the fade's end nothing.
void kvf_resonator_fade_add(KvfResonatorFadeOut& fade, float* out, int frames);

// A core on the heap, initialised; null when memory runs out.
KvfResonatorCore* kvf_resonator_core_create(float rate);
void kvf_resonator_core_free(KvfResonatorCore* core);
