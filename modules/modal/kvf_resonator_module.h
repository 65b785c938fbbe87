// The two-resonator module kvf_resonator: two modal resonators (or tubes), A
// and B, struck through a force input and a damper gate and combined in one
// of four topologies.
//
// Ports: inputs 1 damper gate, 2 force, 3 pitch A (octaves, 0 = 261.62 Hz),
// 4 pitch modulation A, 5 velocity A, 6 pitch B, 7 pitch modulation B (not
// read), 8 velocity B, 9 the striking mallet's stiffness modulation, 11
// its strength modulation and 12 the noise burst's pitch (all three read
// at a strike while A keeps its tilt's level, below), 10 a side weight;
// output 1 carries the mono signal, output 2 the same signal, or, while
// input 10 is connected, the signal times the side weight (a voice's share
// of a stereo spread by key): what rang before a body change or a voice
// taken for another note fades out at the weight it had then, so that a
// fading ring never jumps to the new note's place.
//
// A alone (topology 310, a modal body) may keep its spectral tilt's
// energy (tilt_level_a at 1; at 0, the default, it plays as it always
// did, to the bit): its output is scaled so that a note's modes carry over
// their first kvf_resonator_tilt_window seconds the energy the same strike
// gives them at the tilt tilt_reference_a (kvf_resonator_tilt_level). The
// strike's force filter is taken to be that of a kvf_mallet whose
// stiffness is strike_cutoff_a, raised by strike_cutoff_mod_a octaves per
// unit of input 9 at the strike (kvf_mallet_cutoff), its contact noise
// that of a kvf_mallet of noise amount strike_noise_a, moved by
// strike_noise_mod_a per unit of the velocity below full (input 5 less 1:
// 0 at full velocity), high-passed at strike_noise_cutoff_a
// (kvf_strike_contact). A mallet_noise_source's burst adds to it, of
// volume burst_volume_a and the rest of the source's parameters that it
// reads at a strike by their names (burst_cutoff_a, burst_decay_a,
// burst_click_a ...; mallet_noise_burst), at pitch input 12 and the
// velocity below full, against a pulse of strength strike_strength_a
// raised by strike_strength_mod_a octaves per unit of input 11 (none at
// volume and click 0, the default: the pulse alone). From that force the
// gain is foreseen at the strike, each mode's share of the pulse and of
// the burst apart, and over the window's first stretch (12 ms, and on
// while more than a tenth of the pulse's energy or of the burst's is still
// to come) it follows what the modes' states hold of the whole force,
// looked at every
// kvf_resonator_tilt_period frames, by at most kvf_resonator_tilt_step dB
// a look: what the states hold, with the shares of the pulse and of the
// burst still to come at the strike's height so far. A mode above the
// pulse's band is pushed along while the pulse lasts, and what its states
// hold of that push is set apart (it goes with the pulse, and its output
// and the strike's first frames add in step over the modes: the foresight
// sums them so; kvf_resonator_tilt_split_start). A move of the tilt, the
// tone, the decay, the body or the strike position finds it again.
//
// Parameters are objects registered with the module; the framework's default
// callbacks save, load and set them. The module reads them at the start of a
// block after a change, glides the continuous ones over 400 control ticks
// (one every 10 frames), latches the strike-side ones at a strike, and
// rebuilds mode sets, excitation gains and coefficients only at control
// ticks, strikes, releases and damping steps. A new type, quality or
// topology starts its bodies from rest; what rang in the old ones fades out
// beside them over 10 ms (KvfResonatorFadeOut) rather than stopping within
// one frame. So does what rang before a strike at a new pitch that comes
// the frame after the damper gate fell (a voice taken for another note):
// the new note starts from rest instead of retuning the old one's ring.
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modules/modal/kvf_resonator_dsp.h"
#include "modules/modal/modal_glide.h"

using KvfLinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using KvfExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using KvfIntegerParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// Glide of a continuous parameter, advanced once per control tick.
struct KvfParameterRamp : t_modal_glide {
  double last;  // value at the latest control tick that moved it
};

// A parameter that takes effect at the next strike.
struct KvfLatchedValue {
  double pending;  // read when the parameters changed
  double last;     // latched at the latest strike
};

// Ramped parameters of one resonator, in this order.
enum {
  kvf_ramp_frequency,
  kvf_ramp_frequency_mod,
  kvf_ramp_impedance,
  kvf_ramp_imp_freq,
  kvf_ramp_imp_mod,
  kvf_ramp_decay,
  kvf_ramp_decay_damped,
  kvf_ramp_decay_mod,
  kvf_ramp_tone,
  kvf_ramp_tone_from,
  kvf_ramp_manual_1,  // .. kvf_ramp_manual_1 + 3
  kvf_ramp_count = kvf_ramp_manual_1 + 4
};

// Strike-side parameters of one resonator, in this order.
enum {
  kvf_latch_position,
  kvf_latch_error,
  kvf_latch_velocity,
  kvf_latch_key,
  kvf_latch_low_cut_mode,
  kvf_latch_low_cut_slope,
  kvf_latch_count
};

// The parameters of one resonator; B's ids are A's plus 200 (the error is
// 40 on A and 239 on B, the low cut 320/321 on A and 322/323 on B).
struct KvfResonatorSideParameters {
  KvfLinearParameter frequency;
  KvfLinearParameter frequency_mod;
  KvfLinearParameter impedance;
  KvfLinearParameter imp_freq;
  KvfLinearParameter imp_mod;
  KvfExponentialParameter decay;
  KvfExponentialParameter decay0_damped;
  KvfLinearParameter decay0_mod;
  KvfLinearParameter tone;
  KvfExponentialParameter exci_x;
  KvfExponentialParameter exci_error;
  KvfLinearParameter exci_mod_v;
  KvfLinearParameter exci_mod_k;
  KvfExponentialParameter ratio;  // kept and saved; no effect on the sound
  KvfIntegerParameter type;
  KvfIntegerParameter quality;
  KvfExponentialParameter manual[4];
  KvfLinearParameter low_cut_mode;
  KvfLinearParameter low_cut_slope;
  // The mode from which tone's decay tilt runs (KvfResonatorControls).
  KvfLinearParameter tone_from;

  KvfParameterRamp ramps[kvf_ramp_count];
  KvfLatchedValue latched[kvf_latch_count];
  int type_pending;
  int quality_pending;

  // Value of the parameter behind ramp i / latched value i, within the
  // parameter's range (a value stored from text may lie outside it; NaN
  // reads as the minimum).
  float ramp_value(int i) const;
  float latch_value(int i) const;
  double ramp_last(int i) const { return ramps[i].last; }
};

struct KvfResonatorParameters {
  float rate;
  KvfIntegerParameter topology;
  int topology_pending;  // the one last used is the core's
  KvfResonatorSideParameters side[2];  // A, B
  // A's tilt level (ids 324..344).
  KvfIntegerParameter tilt_level;
  KvfLinearParameter tilt_reference;
  KvfExponentialParameter strike_cutoff;
  KvfLinearParameter strike_cutoff_mod;
  KvfLinearParameter strike_noise;
  KvfLinearParameter strike_noise_mod;
  KvfExponentialParameter strike_noise_cutoff;
  KvfExponentialParameter strike_strength;
  KvfLinearParameter strike_strength_mod;
  // The burst's law, by the noise source's names (MalletNoiseBurstLaw).
  KvfLinearParameter burst_volume;
  KvfLinearParameter burst_volume_vel_mod;
  KvfLinearParameter burst_volume_pitch_mod;
  KvfExponentialParameter burst_cutoff;
  KvfLinearParameter burst_cutoff_pitch_mod;
  KvfExponentialParameter burst_q;
  KvfExponentialParameter burst_density;
  KvfLinearParameter burst_attack;
  KvfLinearParameter burst_hold;
  KvfLinearParameter burst_decay;
  KvfLinearParameter burst_click;
  KvfLinearParameter burst_click_pitch_mod;
};

// Damper gate: 0 the first frame above 0.1 (a strike), 1 held, 2 the first
// frame at or below 0.1 (a release), 3 released. A new module starts
// released, so a gate that is already high at its first frame strikes.
struct ResonatorGateState {
  int state = 3;
  int update(float damper) {
    if (damper > 0.1f) {
      if (state == 0)
        state = 1;
      else if (state >= 2)
        state = 0;
    } else {
      state = state <= 1 ? 2 : 3;
    }
    return state;
  }
};

constexpr int kvf_resonator_block = 1024;

// The parameters of a resonator (KvfResonatorParameters), counted once (the
// creator makes no resonator when its list of them holds another count).
constexpr int kvf_resonator_value_count = 68;

// The record of a kvf_resonator module.
struct KvfResonatorModule {
  t_module module;
  KvfResonatorParameters params;
  KvfResonatorCore core;  // both resonators, the input filter, the topology
  int control_countdown;
  int damping_countdown;
  ResonatorGateState gate;
  unsigned char changed;
  unsigned char immediate;
  // Ramps a control tick still has to look at (bit kvf_ramp_count x side +
  // ramp): set for all of them when the parameters are read, cleared for
  // each one found at its value and seen there. None: every ramp has been
  // at its value since the last read.
  uint32_t ramps_watched;
  // The pitch modulation of the last frame the core ran, which a fade of
  // what rang keeps (kvf_resonator_fade_take).
  float last_pitch_mod;
  // The side weight of the last frame the core ran, which a fade keeps.
  float last_side;
  float fade_side;
  // The framework's defaults, to which other ids are forwarded.
  t_module_set_value_fn default_set_value;
  t_module_get_value_fn default_get_value;
  float scratch[kvf_resonator_block];  // output 1 when it is not bound
  float fade_scratch[kvf_resonator_block];  // the fade alone, while output 2 is the side
  // What rang in the bodies that the last change of type, quality or
  // topology replaced, fading out beside the core, and the core's peak
  // output since it began (last: the work of a block without a change
  // never touches it).
  float core_peak;
  KvfResonatorFadeOut fade;
  // Snapped while its voice slept (its values changed under the voice's
  // time saver): what still rings in the bodies lies below the silence the
  // voice fell asleep at, and was not heard since. A set that its next run
  // replaces starts from rest without a fade of the old one. Cleared as
  // the module runs.
  unsigned char slept;
  // The bodies a change of type, quality or topology replaced start from
  // rest; while nothing rings in them yet and their force stays below
  // kvf_resonator_rest_force they hold nothing anyone hears and do no
  // work: the core's frames are zeros (its states and input filter stay
  // as they are, the level's glide goes on). The first frame whose force
  // reaches the floor (a strike's) runs the core again from there. Set
  // by such a replacement, cleared at that frame and by a reset.
  unsigned char resting;
  // Frames since the last strike (at the chunk's start; saturating), and
  // how many more frames the bodies take no force: a change of type,
  // quality or topology that replaces a body within 25 ms of a strike,
  // without a strike of its own, closes the
  // input until that strike is as old (or the next strike), so that the
  // rest of a strike made for the old body (its mallet's pulse and noise
  // burst) does not drive the new one, which it was not made for. A force
  // that goes on long after its strike (a body driven without strikes)
  // reaches the new body as before.
  int strike_age;
  int closed_frames;
  // A's tilt level: the mallet's force filter, contact noise and burst of
  // the latest strike, and whether the gain waits to be found again (the
  // parameters changed).
  float strike_num[3];
  float strike_den[3];
  KvfStrikeContact strike_contact;
  KvfStrikeBurst strike_burst;
  unsigned char level_stale;
  // The modes' weights, and while the latest strike's window lasts, looks
  // at their states every kvf_resonator_tilt_period frames (looks left,
  // control ticks to the next) and what they found
  // (kvf_resonator_heard_tilt_level); heard: a look found the states
  // holding the strike.
  KvfTiltWeights tilt_weights;
  // The weights wait to be checked against A's modes where next read; what
  // they were found from (A's poles, ratios, tilts and frequencies, the mode
  // count, the reference and the rate; none yet while
  // tilt_weights_from_count is -1).
  unsigned char tilt_weights_stale;
  int tilt_weights_from_count;
  double tilt_weights_from_reference;
  float tilt_weights_from_rate;
  double tilt_weights_from[4][kvf_mode_bank_capacity];
  KvfTiltLooks tilt_looks;
  // The latest strike's pulse's whole energy (its force filter's impulse
  // response; tilt_looks runs it on to the latest look), and the burst's
  // envelope's.
  double pulse_energy, burst_energy;
  // The quality of the contact noise's high-pass as the mallet has it: the
  // reset's, until a strike after a change of strike_noise_cutoff (its
  // stamp then, contact_stamp, no longer the one last seen).
  float contact_q;
  unsigned contact_stamp;
  int tilt_looks_left;
  int tilt_countdown;
  unsigned char tilt_heard;
  // A voice copy's parameters follow its master's: a message for the
  // module reaches the master alone (copies_follow), which counts the
  // changes of its values and stamps each value with the count of its
  // latest change. Before it next runs, a copy takes each value changed
  // since it last looked (or since it took one of its own, by a message
  // for the copy itself) and reads them as changed, as though every
  // message had reached it too.
  unsigned values_changed;
  unsigned values_seen;
  unsigned value_stamps[kvf_resonator_value_count];
};

// Creator of the type "kvf_resonator" from the line "rate block name" (rate
// a float, block an int that is read and dropped, name at most 63
// characters). Null when the rate is not a positive number or memory runs out.
t_module* create_kvf_resonator(const char* creation_line);

// The module's record behind a module created by create_kvf_resonator.
inline KvfResonatorModule* kvf_resonator_data(t_module* module) {
  return reinterpret_cast<KvfResonatorModule*>(module);
}

// Callbacks (installed by the creator).
void kvf_resonator_process(t_module* module, int frames);
int kvf_resonator_set_value(t_module* module, t_message* message);
int kvf_resonator_get_value(t_module* module, int id, t_message* message);
void kvf_resonator_changed(t_module* module, int id, int mode);
void kvf_resonator_set_sample_rate(t_module* module, int rate);
void kvf_resonator_reset(t_module* module);
void kvf_resonator_snap(t_module* module);
