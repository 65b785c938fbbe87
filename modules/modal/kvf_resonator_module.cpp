#include "modules/modal/kvf_resonator_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_queues.h"
#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/biquad_power.h"
#include "modules/classes/float_bits.h"
#include "modules/classes/gate_run.h"
#include "modules/instruments/exciters/mallet_filters.h"
#include "modules/modal/bessel.h"
#include "platform/random15.h"

namespace {

constexpr int side_a = 0;
constexpr int side_b = 1;
constexpr int ramp_length = 400;
constexpr int control_period = 9;  // a control tick every 10 frames
constexpr int damping_period = 10; // a damping tick every 11 frames
// A's tilt level: its looks at the states come on control ticks, and each
// moves the gain by at most kvf_resonator_tilt_step dB.
constexpr int tilt_ticks = kvf_resonator_tilt_period / (control_period + 1);
static_assert(tilt_ticks * (control_period + 1) == kvf_resonator_tilt_period, "looks on control ticks");
constexpr double kvf_resonator_tilt_step = 1.5;
// How long after a strike the looks go on (seconds): what the force puts
// in later weighs little beside what it put in, and a gain that went on
// moving would spread the low partials' lines. A soft mallet's long pulse
// or a long burst puts much in later, though, and what it will put in is
// foreseen only at its mean; the looks then go on while more than this
// share of either one's energy is still to come.
constexpr double kvf_resonator_tilt_looking = 0.012;
constexpr double kvf_resonator_tilt_share = 0.1;
constexpr uint32_t every_ramp = (1u << (2 * kvf_ramp_count)) - 1;
static_assert(2 * kvf_ramp_count <= 32, "a bit per ramp");

const float zeros[kvf_resonator_block] = {};
// How long a strike's force lasts for the input's closing (seconds), and
// where the age of the last strike stops counting.
constexpr double kvf_resonator_strike_force = 0.025;
constexpr int kStrikeAgeLimit = 1 << 30;

// Radio-button groups: the parameter's id, the first and the last button.
struct ButtonGroup {
  int parameter_id;
  int first;
  int last;
};
const ButtonGroup button_groups[] = {{60, 50, 58}, {260, 250, 258}, {300, 310, 313}};

const ButtonGroup* group_of_button(int id) {
  for (const ButtonGroup& g : button_groups)
    if (id >= g.first && id <= g.last) return &g;
  return nullptr;
}

const ButtonGroup* group_of_parameter(int id) {
  for (const ButtonGroup& g : button_groups)
    if (id == g.parameter_id) return &g;
  return nullptr;
}

KvfIntegerParameter& group_parameter(KvfResonatorParameters& p, const ButtonGroup& g) {
  if (g.parameter_id == 60) return p.side[side_a].type;
  if (g.parameter_id == 260) return p.side[side_b].type;
  return p.topology;
}

// --- Parameters -------------------------------------------------------------

// A parameter's value within its range (text can store any value; NaN reads
// as the minimum).
template <class P>
float in_range(const P& p) {
  const float v = p.value();
  if (!(v >= p.lower)) return p.lower;
  return v > p.upper ? p.upper : v;
}

void init_side(KvfResonatorSideParameters& s, int side) {
  const bool b = side == side_b;
  const int o = b ? 200 : 0;
  const char* x = b ? "_b" : "_a";
  auto name = [x](const char* stem) { return std::string(stem) + x; };
  s.frequency.init(1 + o, -4, 4, 0, name("frequency").c_str(), 1);
  s.frequency_mod.init(3 + o, -1, 1, 1, name("frequency_mod").c_str(), 1);
  s.impedance.init(10 + o, -6, 6, 0, name("impedance").c_str(), 1);
  s.imp_freq.init(11 + o, -2, 2, 0, name("imp_freq").c_str(), 1);
  s.imp_mod.init(12 + o, -1.5f, 1.5f, 0, name("imp_mod").c_str(), 1);
  if (b)
    s.decay.init(220, 0.0005f, 35, 1, "decay_b", 1);
  else
    s.decay.init(20, 0.005f, kvf_resonator_longest_decay_a, 1, "decay_a", 1);
  s.decay0_damped.init(23 + o, 0.001f, 1, 1, name("decay0_damped").c_str(), 1);
  s.decay0_mod.init(21 + o, -2, 2, 0, name("decay0_mod").c_str(), 1);
  s.tone.init(22 + o, -3, 1, -1, name("tone").c_str(), 1);
  s.exci_x.init(34 + o, 0.03f, 0.5f, 0.29f, name("exci_x").c_str(), 1);
  s.exci_error.init(b ? 239 : 40, 0.01f, 0.99f, 0.01f, name("exci_error").c_str(), 1);
  s.exci_mod_v.init(37 + o, -1, 1, 0, name("exci_mod_v").c_str(), 1);
  s.exci_mod_k.init(38 + o, -1, 1, 0, name("exci_mod_k").c_str(), 1);
  s.ratio.init(36 + o, 1, 20, 1.5f, name("ratio").c_str(), 1);
  s.type.init(60 + o, 0, 1024, b ? 250 : 50, name("type").c_str(), 1);
  s.quality.init(45 + o, 0, 1024, 0, name("quality").c_str(), 1);
  for (int i = 0; i < 4; ++i) {
    const std::string n = "manual_f" + std::to_string(i + 1) + x;
    s.manual[i].init(81 + i + o, 1, 100, 1, n.c_str(), 1);
  }
  s.low_cut_mode.init(b ? 322 : 320, 0, 1, 0, name("low_cut_mode").c_str(), 1);
  s.low_cut_slope.init(b ? 323 : 321, 0, 1, 0, name("low_cut_slope").c_str(), 1);
  s.tone_from.init(24 + o, 1, kvf_modes_max, 1, name("tone_from").c_str(), 1);
}

void register_side(t_module* m, KvfResonatorSideParameters& s) {
  Parameter* list[] = {&s.frequency,     &s.frequency_mod, &s.impedance,  &s.imp_freq,
                       &s.imp_mod,       &s.decay,         &s.decay0_damped, &s.decay0_mod,
                       &s.tone,          &s.exci_x,        &s.exci_error, &s.exci_mod_v,
                       &s.exci_mod_k,    &s.ratio,         &s.type,       &s.quality,
                       &s.manual[0],     &s.manual[1],     &s.manual[2],  &s.manual[3],
                       &s.low_cut_mode,  &s.low_cut_slope, &s.tone_from};
  for (Parameter* p : list) module_register_parameter(m, p, 0);
}

// --- Control schedule -------------------------------------------------------

// What one frame's control steps found; the recomputations follow from it.
struct FrameEvents {
  bool any;
  bool topology;
  bool type[2];
  bool manual[2];       // manual ratios moved
  bool decay_inputs[2]; // decay, damped factor or decay tracking moved
  bool gains[2];        // excitation gains
  bool frequencies[2];  // frequencies marked
  bool coefficients[2]; // other reasons to rebuild the coefficients
  bool decay[2];        // the current decay time moved
  bool taken;           // a strike at a new pitch one frame after a release
  bool struck;          // a strike
  bool level;           // A's tilt level waits to be found again
  bool look;            // a look at the states for A's tilt level
};

// Values read when the parameters changed: the integers and the strike-side
// values; then the glides towards the parameters' values.
void read_parameters(KvfResonatorModule& r) {
  KvfResonatorParameters& p = r.params;
  p.topology_pending = static_cast<int>(p.topology.getValue());
  for (KvfResonatorSideParameters& s : p.side) {
    s.type_pending = static_cast<int>(s.type.getValue());
    s.quality_pending = static_cast<int>(s.quality.getValue());
    for (int i = 0; i < kvf_latch_count; ++i) s.latched[i].pending = s.latch_value(i);
  }
  // A new body, mode count or topology starts its new set from rest (the
  // fade keeps what rang) at the next control tick: the values it rings
  // with jump there too, where a glide from the old sound's would only
  // recompute the new set at every tick on the way.
  const KvfResonatorBody* bodies[2] = {&r.core.a, &r.core.b};
  bool replaced = p.topology_pending != r.core.topology;
  for (int side = 0; side < 2; ++side)
    replaced = replaced || p.side[side].type_pending != bodies[side]->type ||
               p.side[side].quality_pending != bodies[side]->quality;
  const bool jump = r.immediate || replaced;
  for (KvfResonatorSideParameters& s : p.side) {
    for (int i = 0; i < kvf_ramp_count; ++i) {
      KvfParameterRamp& ramp = s.ramps[i];
      const float value = s.ramp_value(i);
      if (jump) {
        modal_glide_jump(ramp, value);
        ramp.length = ramp_length;
      } else {
        modal_glide_aim(ramp, value);
      }
    }
  }
  if (r.immediate) r.control_countdown = 0;
  // A's tilt level is found again while it is on, or to be switched off.
  r.level_stale = in_range(p.tilt_level) >= 1 || r.core.a.level != 1;
  r.changed = 0;
  r.immediate = 0;
  r.ramps_watched = every_ramp;
}

void control_tick(KvfResonatorModule& r, FrameEvents& ev) {
  KvfResonatorParameters& p = r.params;
  // Only the ramps still watched can move: once one is at its value and
  // that value has been seen, its ticks move nothing until the parameters
  // change again (read_parameters).
  for (uint32_t watched = r.ramps_watched; watched != 0; watched &= watched - 1) {
    const int bit = __builtin_ctz(watched);
    const int side = bit / kvf_ramp_count, i = bit % kvf_ramp_count;
    KvfParameterRamp& ramp = p.side[side].ramps[i];
    modal_glide_advance(ramp);
    const double now = ramp.current;
    if (ramp.remaining == 0) r.ramps_watched &= ~(1u << bit);
    if (now == ramp.last) continue;
    ramp.last = now;
    ev.any = true;
    switch (i) {
      case kvf_ramp_frequency: ev.frequencies[side] = true; break;
      case kvf_ramp_impedance:
      case kvf_ramp_imp_mod: ev.coefficients[side_b] = true; break;
      case kvf_ramp_decay:
      case kvf_ramp_decay_damped:
      case kvf_ramp_decay_mod: ev.decay_inputs[side] = true; break;
      case kvf_ramp_frequency_mod:
      case kvf_ramp_imp_freq:
      case kvf_ramp_tone:
      case kvf_ramp_tone_from: ev.coefficients[side] = true; break;
      default: ev.manual[side] = true; break;
    }
  }
  for (int side = 0; side < 2; ++side) {
    const KvfResonatorSideParameters& s = p.side[side];
    const KvfResonatorBody& body = side == side_a ? r.core.a : r.core.b;
    if (s.type_pending != body.type || s.quality_pending != body.quality)
      ev.any = ev.type[side] = true;
  }
  if (p.topology_pending != r.core.topology) ev.any = ev.topology = true;
  if (r.level_stale) {
    ev.any = ev.level = true;
    r.level_stale = 0;
  }
  if (r.tilt_looks_left > 0 && --r.tilt_countdown <= 0) {
    r.tilt_countdown = tilt_ticks;
    --r.tilt_looks_left;
    ev.any = ev.look = true;
  }
}

// A new body, mode count or topology waits for the next control tick.
bool replacement_waits(const KvfResonatorModule& r) {
  const KvfResonatorParameters& p = r.params;
  if (p.topology_pending != r.core.topology) return true;
  for (int side = 0; side < 2; ++side) {
    const KvfResonatorBody& body = side == side_a ? r.core.a : r.core.b;
    if (p.side[side].type_pending != body.type || p.side[side].quality_pending != body.quality)
      return true;
  }
  return false;
}

// Every control and damping tick would move nothing until a message or a
// strike or release changes something: the ramps have settled, no type,
// quality or topology waits, and neither decay glides.
bool ticks_move_nothing(const KvfResonatorModule& r) {
  if (r.ramps_watched != 0 || replacement_waits(r) || r.tilt_looks_left > 0) return false;
  return r.core.a.decay.remaining <= 0 && r.core.b.decay.remaining <= 0;
}

// A countdown after `frames` frames of: below 1, it starts again at
// `period` (a tick); otherwise it counts down by one.
int count_down(int countdown, int period, int frames) {
  if (frames <= countdown) return countdown - frames;
  if (countdown < 0) countdown = 0;  // ticks on the first frame, as 0 does
  const int after_tick = frames - countdown - 1;
  return period - after_tick % (period + 1);
}

// A strike; `after_release`: the gate fell on the frame before (a voice
// ended and struck again at once, as a voice taken for another note is).
void strike(KvfResonatorModule& r, FrameEvents& ev, const float* const pitch[2], bool after_release) {
  KvfResonatorParameters& p = r.params;
  ev.any = ev.struck = true;
  for (int side = 0; side < 2; ++side) {
    KvfResonatorSideParameters& s = p.side[side];
    KvfResonatorBody& body = side == side_a ? r.core.a : r.core.b;
    bool moved = false;
    for (int i = kvf_latch_position; i <= kvf_latch_key; ++i) {
      KvfLatchedValue& v = s.latched[i];
      if (v.pending != v.last) moved = true;
      v.last = v.pending;
    }
    if (moved || s.latched[kvf_latch_velocity].last != 0 || s.latched[kvf_latch_error].last > 0.02 ||
        s.latched[kvf_latch_key].last != 0)
      ev.gains[side] = true;
    for (int i = kvf_latch_low_cut_mode; i <= kvf_latch_low_cut_slope; ++i) {
      KvfLatchedValue& v = s.latched[i];
      if (v.pending != v.last) ev.gains[side] = true;
      v.last = v.pending;
    }
    if (std::fabs(p.side[side_a].ramp_last(kvf_ramp_imp_mod)) > 0.02 ||
        std::fabs(p.side[side_b].ramp_last(kvf_ramp_imp_mod)) > 0.02)
      ev.coefficients[side_b] = true;
    if (std::fabs(s.ramp_last(kvf_ramp_frequency_mod) * pitch[side][0] - body.pitch_term) > 0.0008) {
      ev.frequencies[side] = true;
      if (after_release) ev.taken = true;
    }
    body.decay.set(s.ramp_last(kvf_ramp_decay));
    ev.decay[side] = true;
  }
}

void release(KvfResonatorModule& r, FrameEvents& ev) {
  const int steps = frame_count(r.params.rate * 0.002);
  for (int side = 0; side < 2; ++side) {
    const KvfResonatorSideParameters& s = r.params.side[side];
    const double damped = s.ramp_last(kvf_ramp_decay_damped);
    if (!(damped < 0.9)) continue;
    KvfResonatorBody& body = side == side_a ? r.core.a : r.core.b;
    body.decay.start(s.ramp_last(kvf_ramp_decay) * damped, steps);
    r.damping_countdown = damping_period;
    ev.any = ev.decay[side] = true;
  }
}

void damping_tick(KvfResonatorModule& r, FrameEvents& ev) {
  if (r.core.a.decay.advance()) ev.any = ev.decay[side_a] = true;
  if (r.core.b.decay.advance()) ev.any = ev.decay[side_b] = true;
}

KvfResonatorControls controls_of(const KvfResonatorSideParameters& s, KvfResonatorBody& body,
                                  double ptc) {
  KvfResonatorControls c;
  c.frequency = s.ramp_last(kvf_ramp_frequency);
  c.frequency_mod = s.ramp_last(kvf_ramp_frequency_mod);
  c.tone = s.ramp_last(kvf_ramp_tone);
  c.tone_from = s.ramp_last(kvf_ramp_tone_from);
  c.imp_freq = s.ramp_last(kvf_ramp_imp_freq);
  c.decay_time =
      kvf_resonator_decay_time(body.decay.current, s.ramp_last(kvf_ramp_decay_mod), ptc, body.decay_tracking);
  return c;
}

// Inputs of one chunk, each a buffer of the chunk's frames.
struct ChunkInputs {
  const float* damper;
  const float* force;
  const float* pitch[2];
  const float* pitch_mod;
  const float* velocity[2];
  const float* stiffness_mod;  // input 9
  const float* strength_mod;   // input 11
  const float* burst_pitch;    // input 12
  const float* side;  // input 10, null when not connected
  float* out2;        // output 2 at the chunk's start while it is the side
  // Over the whole chunk, as the inputs' writers declare them held: the
  // damper gate at its first frame's value, the pitch modulation at +0.
  bool damper_held;
  bool pitch_mod_zero;
};

// Input `port` holds one value over frames [offset, offset + n) of the
// block, as its writer declares (a free input reads zeros held throughout).
// The declaration counts from the block's frame 0: the port must read the
// block from there.
bool held_over(t_module* m, int port, int offset, int n) {
  const float* data = module_input_buffer(m, port);
  if (!data) return true;
  const t_signal_buffer* block = module_input_block(m, port);
  return block && block->data == data && module_input_held(m, port) >= offset + n;
}

// The burst's law as the parameters give it.
MalletNoiseBurstLaw burst_law(const KvfResonatorParameters& p) {
  MalletNoiseBurstLaw law;
  law.volume = in_range(p.burst_volume);
  law.click = in_range(p.burst_click);
  law.volumeVelMod = in_range(p.burst_volume_vel_mod);
  law.volumePitchMod = in_range(p.burst_volume_pitch_mod);
  law.filterCutoff = in_range(p.burst_cutoff);
  law.filterPitchMod = in_range(p.burst_cutoff_pitch_mod);
  law.filterQ = in_range(p.burst_q);
  law.density = in_range(p.burst_density);
  law.attack = in_range(p.burst_attack);
  law.hold = in_range(p.burst_hold);
  law.decay = in_range(p.burst_decay);
  law.clickPitchMod = in_range(p.burst_click_pitch_mod);
  return law;
}

// A strike's burst beside its pulse, from the burst's law at the velocity
// below full and the burst's pitch, the pulse's height from its strength
// modulation as the mallet takes it (none without a burst or a click).
KvfStrikeBurst strike_burst(const KvfResonatorParameters& p, float below_full, float strength_mod, float pitch) {
  KvfStrikeBurst b;
  const MalletNoiseBurstLaw law = burst_law(p);
  if (!(law.volume > 0 || law.click > 0)) return b;
  b.burst = mallet_noise_burst(law, pitch, below_full, static_cast<unsigned>(p.rate));
  b.impulse = static_cast<double>(in_range(p.strike_strength)) *
              fast_exp2_inline(strength_mod * in_range(p.strike_strength_mod));
  b.heard = std::isfinite(b.impulse) && b.impulse > 0;
  return b;
}

// A's tilt weights found again, unless what they are found from holds the
// same bits as when they last were (a new body, pitch or decay changes it;
// many a recomputation of A's coefficients, such as the control ticks
// after a new sound, leaves it as it was).
void refresh_tilt_weights(KvfResonatorModule& r, double reference) {
  const KvfResonatorBody& a = r.core.a;
  const KvfModeFactors& f = a.factors;
  const float rate = r.params.rate;
  const int k = a.is_tube() || !(rate > 0)
                    ? 0
                    : std::max(0, std::min({a.active, f.angle_count, f.tilt_count, f.damp_count, f.trig_count,
                                            kvf_mode_bank_capacity}));
  const size_t bytes = sizeof(double) * static_cast<size_t>(k);
  double (&from)[4][kvf_mode_bank_capacity] = r.tilt_weights_from;
  if (r.tilt_weights_from_count == k && std::memcmp(&r.tilt_weights_from_reference, &reference, sizeof reference) == 0 &&
      std::memcmp(&r.tilt_weights_from_rate, &rate, sizeof rate) == 0 && std::memcmp(from[0], f.r, bytes) == 0 &&
      std::memcmp(from[1], a.ratios, bytes) == 0 && std::memcmp(from[2], f.tilt, bytes) == 0 &&
      std::memcmp(from[3], f.w, bytes) == 0)
    return;
  kvf_resonator_tilt_weights(a, reference, rate, r.tilt_weights);
  r.tilt_weights_from_count = k;
  r.tilt_weights_from_reference = reference;
  r.tilt_weights_from_rate = rate;
  std::memcpy(from[0], f.r, bytes);
  std::memcpy(from[1], a.ratios, bytes);
  std::memcpy(from[2], f.tilt, bytes);
  std::memcpy(from[3], f.w, bytes);
}

// A's output gain that keeps its tilt's energy (1 while that is off, or
// where A does not sound alone or is a tube). A strike designs its
// mallet's force filter and foresees the gain from it; a look at the
// states while its window lasts moves the gain towards what they hold;
// anything else finds the gain again from what the states held at the
// last look, or foresees it where none has yet been.

int value_index(KvfResonatorParameters& p, int id);

// The stamp of strike_noise_cutoff's latest change.
unsigned contact_cutoff_stamp(KvfResonatorModule& r) {
  const int place = value_index(r.params, r.params.strike_noise_cutoff.getId());
  return place >= 0 ? r.value_stamps[place] : 0;
}

void update_level(KvfResonatorModule& r, const FrameEvents& ev, const ChunkInputs& in, int i) {
  const KvfResonatorParameters& p = r.params;
  KvfResonatorCore& core = r.core;
  // At the reference itself the gain is 1, to the bit.
  if (!(in_range(p.tilt_level) >= 1) || core.topology != kvf_topology_a || core.a.is_tube() ||
      core.a.factors.tilt_exponent == static_cast<double>(in_range(p.tilt_reference))) {
    kvf_resonator_glide_level(core.a, 1, 0);
    r.tilt_looks_left = 0;
    return;
  }
  const bool settled = !ev.struck && ev.look && !ev.level && !ev.type[side_a] && !ev.gains[side_a] &&
                       !ev.frequencies[side_a] && !ev.coefficients[side_a] && !ev.decay_inputs[side_a] && !ev.topology;
  // What changed A's modes leaves their weights to be found again where they
  // are next read.
  if (!settled) r.tilt_weights_stale = 1;
  auto weights = [&]() -> const KvfTiltWeights& {
    if (r.tilt_weights_stale) {
      refresh_tilt_weights(r, in_range(p.tilt_reference));
      r.tilt_weights_stale = 0;
    }
    return r.tilt_weights;
  };
  double foreseen = 0;  // at a strike
  if (ev.struck) {
    const float fc = kvf_mallet_cutoff(in_range(p.strike_cutoff), in.stiffness_mod[i] * in_range(p.strike_cutoff_mod));
    kvf_mallet_filter_coeffs_1(fc, p.rate, mallet_variant_kvf, r.strike_num, r.strike_den);
    const float amount = in_range(p.strike_noise) + (in.velocity[side_a][i] - 1) * in_range(p.strike_noise_mod);
    // The mallet designs its contact noise's filter anew at a strike after
    // its frequency changed, else keeps the one its reset designed.
    const unsigned cutoff_stamp = contact_cutoff_stamp(r);
    if (cutoff_stamp != r.contact_stamp) {
      r.contact_stamp = cutoff_stamp;
      r.contact_q = kvf_mallet_contact_q;
    }
    r.strike_contact = kvf_strike_contact(amount, in_range(p.strike_noise_cutoff), r.contact_q, p.rate);
    r.strike_burst = strike_burst(p, in.velocity[side_a][i] - 1, in.strength_mod[i], in.burst_pitch[i]);
    foreseen = kvf_resonator_strike_tilt_level(core.a, core.input, r.strike_num, r.strike_den, r.strike_contact,
                                               r.strike_burst, weights(), p.rate, r.tilt_looks);
    r.tilt_looks_left = static_cast<int>(std::round(kvf_resonator_tilt_looking * p.rate)) / kvf_resonator_tilt_period;
    r.tilt_countdown = tilt_ticks;
    r.tilt_heard = 0;
    r.pulse_energy = kvf_biquad_energy(r.strike_num[0], r.strike_num[1], r.strike_num[2], r.strike_den[1], r.strike_den[2]);
    r.burst_energy = r.strike_burst.heard ? mallet_noise_burst_envelope(burst_law(p), static_cast<unsigned>(p.rate)) : 0;
  }
  if (ev.look || r.tilt_heard) {
    // The shares of the pulse and of the burst still to come at this look.
    const int at = static_cast<int>(r.tilt_looks.frames_seen);
    kvf_resonator_tilt_pulse_run(r.tilt_looks.pulse_run, r.strike_num, r.strike_den, core.input, at);
    const double pulse_left =
        r.pulse_energy > 0 ? std::max(0.0, 1 - r.tilt_looks.pulse_run.seen / r.pulse_energy) : 0.0;
    const double burst_left =
        r.burst_energy > 0
            ? std::max(0.0, 1 - mallet_noise_burst_envelope(burst_law(p), static_cast<unsigned>(p.rate), at) / r.burst_energy)
            : 0.0;
    const double heard =
        kvf_resonator_heard_tilt_level(core.a, weights(), r.tilt_looks, ev.look, pulse_left, burst_left);
    // Past kvf_resonator_tilt_looking the looks go on, a period at a time
    // within the window, while more than kvf_resonator_tilt_share of the
    // pulse's energy or of the burst's is still to come.
    if (ev.look && r.tilt_looks_left == 0 && r.tilt_looks.frames_left > 0 &&
        (pulse_left > kvf_resonator_tilt_share || burst_left > kvf_resonator_tilt_share))
      r.tilt_looks_left = 1;
    if (heard > 0) {
      // A look glides to the new gain over the period to the next one.
      const double step = std::pow(10.0, kvf_resonator_tilt_step / 20);
      const double now = core.a.level_frames > 0 ? core.a.level + core.a.level_step * core.a.level_frames
                                                 : core.a.level;
      // The first look too moves the gain from the foreseen one by a step
      // at most: a period after the strike the states hold the onset's high
      // partials but little of what a pulse still going on puts into the
      // low ones, and a gain taken whole from them stood up to 10 dB off
      // through the strike's loudest frames.
      const double to = ev.look ? std::min(std::max(heard, now / step), now * step) : heard;
      kvf_resonator_glide_level(core.a, to, ev.look ? kvf_resonator_tilt_period : 0);
      r.tilt_heard = 1;
      return;
    }
    if (ev.look) return;
  }
  kvf_resonator_glide_level(core.a,
                            foreseen > 0 ? foreseen
                                         : kvf_resonator_tilt_level(core.a, core.input, r.strike_num, r.strike_den,
                                                                    r.strike_contact, r.strike_burst, weights()),
                            0);
}

// Nothing rings in the mode banks the topology runs, nor in the input
// filter's memories (a tube's lines are left to run).
bool at_rest(const KvfResonatorCore& core) {
  const int t = core.topology;
  const bool runs_a = t == kvf_topology_a || t == kvf_topology_parallel || t == kvf_topology_a_drives_b;
  const bool runs_b = t == kvf_topology_b || t == kvf_topology_parallel || t == kvf_topology_a_drives_b;
  if (!runs_a && !runs_b) return false;
  auto rests = [](const KvfResonatorBody& body) { return !body.is_tube() && !kvf_mode_bank_rings(body); };
  return (!runs_a || rests(core.a)) && (!runs_b || rests(core.b)) &&
         std::fabs(core.input.m1) < kvf_resonator_rest_force && std::fabs(core.input.m2) < kvf_resonator_rest_force;
}

// The recomputations of one frame, after the frames before it have run.
void apply(KvfResonatorModule& r, FrameEvents& ev, const ChunkInputs& in, int i) {
  KvfResonatorParameters& p = r.params;
  KvfResonatorCore& core = r.core;
  KvfResonatorBody* bodies[2] = {&core.a, &core.b};

  // A new topology starts both bodies from rest, a new type or quality its
  // body; with A driving B the two ring as one system and start from rest
  // together. A voice taken for another note (struck at a new pitch the
  // frame after its release) starts both from rest too, rather than
  // retuning what still rings, a step heard as a burst of high partials.
  // What rang in them fades out beside the new sets, unless the voice slept
  // since: then nothing of it was heard.
  bool replaced[2] = {ev.topology || ev.type[side_a] || ev.taken, ev.topology || ev.type[side_b] || ev.taken};
  if (core.topology == kvf_topology_a_drives_b && (replaced[side_a] || replaced[side_b]))
    replaced[side_a] = replaced[side_b] = true;
  if ((replaced[side_a] || replaced[side_b]) && !r.slept &&
      kvf_resonator_fade_take(r.fade, core, replaced[side_a], replaced[side_b],
                              kvf_resonator_fade_frames(p.rate), r.core_peak, r.last_pitch_mod)) {
    r.core_peak = 0;
    r.fade_side = r.last_side;
  }
  if (ev.topology) core.topology = p.topology_pending;
  for (int side = 0; side < 2; ++side) {
    if (!replaced[side] || ev.type[side]) continue;  // a new set starts from rest anyway
    KvfResonatorBody& body = *bodies[side];
    body.clear_modes();
    if (body.is_tube()) body.tube.clear();
  }
  for (int side = 0; side < 2; ++side) {
    KvfResonatorSideParameters& s = p.side[side];
    KvfResonatorBody& body = *bodies[side];
    double manual[4];
    for (int k = 0; k < 4; ++k) manual[k] = s.ramp_last(kvf_ramp_manual_1 + k);
    if (ev.type[side]) {
      kvf_resonator_select(body, s.type_pending, s.quality_pending, manual);
      ev.gains[side] = ev.frequencies[side] = true;
      core.input.clear();
    }
    if (ev.manual[side] && body.type == body.base + 8) {
      kvf_resonator_set_manual_ratios(body, manual);
      ev.frequencies[side] = true;
    }
    if (ev.decay_inputs[side]) {
      const double decay = s.ramp_last(kvf_ramp_decay);
      const int gate = r.gate.state;
      body.decay.set(gate <= 1 ? decay : decay * s.ramp_last(kvf_ramp_decay_damped));
      ev.decay[side] = true;
    }
  }
  if (replaced[side_a] || replaced[side_b]) r.resting = at_rest(core);
  for (int side = 0; side < 2; ++side) {
    if (!ev.gains[side]) continue;
    const KvfResonatorSideParameters& s = p.side[side];
    const KvfLatchedValue* l = s.latched;
    const double position = kvf_resonator_strike_position(
        l[kvf_latch_position].last, l[kvf_latch_velocity].last, in.velocity[side][i],
        l[kvf_latch_key].last, in.pitch[side][i], l[kvf_latch_error].last, kvf_rand);
    if (side == side_a)
      kvf_resonator_interpolate_shape_a(core.a, position, l[kvf_latch_low_cut_mode].last,
                                        l[kvf_latch_low_cut_slope].last);
    else
      kvf_resonator_interpolate_shape_b(core.b, position, l[kvf_latch_low_cut_mode].last,
                                        l[kvf_latch_low_cut_slope].last, core.topology);
  }
  const KvfResonatorSideParameters& a = p.side[side_a];
  const KvfResonatorSideParameters& b = p.side[side_b];
  if (ev.frequencies[side_a] || ev.coefficients[side_a] || ev.decay[side_a]) {
    const double ptc = in.pitch[side_a][i];
    kvf_resonator_update_a(core.a, controls_of(a, core.a, ptc), ptc, p.rate,
                           ev.frequencies[side_a]);
  }
  if (ev.frequencies[side_b] || ev.coefficients[side_b] || ev.decay[side_b]) {
    const double ptc = in.pitch[side_b][i];
    const double D = kvf_resonator_coupling(
        core.topology, a.ramp_last(kvf_ramp_impedance), b.ramp_last(kvf_ramp_impedance),
        a.ramp_last(kvf_ramp_imp_mod), b.ramp_last(kvf_ramp_imp_mod), ptc);
    kvf_resonator_update_b(core.b, controls_of(b, core.b, ptc), ptc, p.rate,
                           ev.frequencies[side_b], D);
  }
  if (ev.struck || ev.level || ev.look || ev.topology || ev.type[side_a] || ev.gains[side_a] ||
      ev.frequencies[side_a] || ev.coefficients[side_a] || ev.decay_inputs[side_a])
    update_level(r, ev, in, i);
}

const float* input_or_zeros(t_module* m, int port, int offset) {
  const float* data = module_input_buffer(m, port);
  return data ? data + offset : zeros;
}

// Frames [from, to) of a chunk through the core, with the fade of the
// replaced bodies while one runs.
// While output 2 is the side, the core's frames times their weight and the
// fade's times the weight it kept.
// Bodies at rest (KvfResonatorModule::resting) through the frames of
// [from, to) before the first whose force reaches the floor, as zeros;
// answers that frame (to when none), from which the core runs again.
int rest_through(KvfResonatorModule& r, const ChunkInputs& in, float* out, int from, int to) {
  const int closed = std::min(r.closed_frames, to - from);
  int i = from + closed;  // closed frames take no force
  while (i < to && std::fabs(in.force[i]) < kvf_resonator_rest_force) ++i;  // NaN wakes
  const int frames = i - from;
  std::memset(out + from, 0, sizeof(float) * static_cast<size_t>(frames));
  r.closed_frames -= std::min(closed, frames);
  KvfResonatorBody& a = r.core.a;
  if (r.core.topology == kvf_topology_a)
    for (int k = 0; k < frames && a.level_frames > 0; ++k, --a.level_frames) a.level += a.level_step;
  if (i < to) r.resting = 0;
  return i;
}

void run_core(KvfResonatorModule& r, const ChunkInputs& in, float* out, int from, int to) {
  const int start = r.resting ? rest_through(r, in, out, from, to) : from;
  const int closed = std::min(r.closed_frames, to - start);
  if (closed > 0) {
    r.core.process(zeros, in.pitch_mod + start, out + start, closed, in.pitch_mod_zero);
    r.closed_frames -= closed;
  }
  if (to > start + closed)
    r.core.process(in.force + start + closed, in.pitch_mod + start + closed, out + start + closed,
                   to - start - closed, in.pitch_mod_zero);
  if (to > from) r.last_pitch_mod = in.pitch_mod[to - 1];
  if (in.out2) {
    for (int i = from; i < to; ++i) in.out2[i] = out[i] * in.side[i];
    if (to > from) r.last_side = in.side[to - 1];
  }
  if (!r.fade.running()) return;
  for (int i = from; i < to; ++i) r.core_peak = std::max(r.core_peak, std::fabs(out[i]));
  if (!in.out2) {
    kvf_resonator_fade_add(r.fade, out + from, to - from);
    return;
  }
  float* fade = r.fade_scratch + from;
  std::memset(fade, 0, sizeof(float) * static_cast<size_t>(to - from));
  kvf_resonator_fade_add(r.fade, fade, to - from);
  for (int i = from; i < to; ++i) {
    out[i] += fade[i - from];
    in.out2[i] += fade[i - from] * r.fade_side;
  }
}

void process_chunk(KvfResonatorModule& r, int offset, int n) {
  t_module* m = &r.module;
  ChunkInputs in;
  in.damper = input_or_zeros(m, 1, offset);
  in.force = input_or_zeros(m, 2, offset);
  in.pitch[side_a] = input_or_zeros(m, 3, offset);
  in.pitch_mod = input_or_zeros(m, 4, offset);
  in.velocity[side_a] = input_or_zeros(m, 5, offset);
  in.pitch[side_b] = input_or_zeros(m, 6, offset);
  in.velocity[side_b] = input_or_zeros(m, 8, offset);
  in.stiffness_mod = input_or_zeros(m, 9, offset);
  in.strength_mod = input_or_zeros(m, 11, offset);
  in.burst_pitch = input_or_zeros(m, 12, offset);
  in.side = module_input_buffer(m, 10) ? module_input_buffer(m, 10) + offset : nullptr;
  in.damper_held = held_over(m, 1, offset, n);
  in.pitch_mod_zero = held_over(m, 4, offset, n) && same_bits(in.pitch_mod[0], 0.0f);
  float* out1 = module_output_buffer(m, 1);
  float* out2 = module_output_buffer(m, 2);
  float* out = out1 ? out1 + offset : r.scratch;
  in.out2 = in.side && out2 && out2 + offset != out ? out2 + offset : nullptr;
  if (r.changed) read_parameters(r);

  // Frames without recomputations run as one stretch through the core.
  int start = 0;
  int struck_at = -1;  // the frame of this chunk's last strike
  for (int i = 0; i < n; ++i) {
    // Frames before the next control tick (or damping tick, while a decay
    // glides: otherwise those move nothing) in which the damper gate holds
    // its state need nothing but their countdowns; while the ticks would
    // move nothing, the frames up to the next gate change.
    int quiet = n - i;
    if (!ticks_move_nothing(r)) {
      quiet = std::min(r.control_countdown, quiet);
      if (r.core.a.decay.remaining > 0 || r.core.b.decay.remaining > 0)
        quiet = std::min(r.damping_countdown, quiet);
    }
    if (r.gate.state == 1 || r.gate.state == 3) {
      const bool high = r.gate.state == 1;
      // A held gate keeps its side over the chunk if its first frame does.
      if (in.damper_held)
        quiet = quiet > 0 && gate_run(in.damper + i, 1, 0.1f, false, high) == 1 ? quiet : 0;
      else
        quiet = gate_run(in.damper + i, quiet, 0.1f, false, high);
    } else {
      quiet = 0;
    }
    if (quiet > 0) {
      r.control_countdown = count_down(r.control_countdown, control_period, quiet);
      r.damping_countdown = count_down(r.damping_countdown, damping_period, quiet);
      i += quiet - 1;
      continue;
    }
    FrameEvents ev{};
    const bool after_release = r.gate.state == 2;
    const int gate = r.gate.update(in.damper[i]);
    // A strike while a new body waits for its tick brings the tick to the
    // strike: the note strikes the new set, whose values are computed
    // once, rather than the old one for the frames up to the tick and
    // then the new.
    if (r.control_countdown < 1 || (gate == 0 && replacement_waits(r))) {
      r.control_countdown = control_period;
      control_tick(r, ev);
    } else {
      --r.control_countdown;
    }
    if (gate == 0 || gate == 2) {
      const float* pitch_now[2] = {in.pitch[side_a] + i, in.pitch[side_b] + i};
      if (gate == 0)
        strike(r, ev, pitch_now, after_release);
      else
        release(r, ev);
    }
    if (r.damping_countdown < 1) {
      r.damping_countdown = damping_period;
      if (r.core.a.decay.remaining > 0 || r.core.b.decay.remaining > 0) {
        damping_tick(r, ev);
      }
    } else {
      --r.damping_countdown;
    }
    if (!ev.any) continue;
    if (i > start) run_core(r, in, out, start, i);
    start = i;
    apply(r, ev, in, i);
    if (gate == 0) {
      struck_at = i;
      r.closed_frames = 0;
    } else if (ev.topology || ev.type[side_a] || ev.type[side_b]) {
      const int age = struck_at >= 0 ? i - struck_at : r.strike_age + i;
      r.closed_frames = std::max(0, frame_count(r.params.rate * kvf_resonator_strike_force) - age);
    }
  }
  if (n > start) run_core(r, in, out, start, n);
  r.strike_age = struck_at >= 0 ? n - struck_at : std::min(r.strike_age, kStrikeAgeLimit) + n;
  if (out2 && out2 + offset != out && !in.out2) std::memcpy(out2 + offset, out, sizeof(float) * n);
}

}  // namespace

float KvfResonatorSideParameters::ramp_value(int i) const {
  switch (i) {
    case kvf_ramp_frequency: return in_range(frequency);
    case kvf_ramp_frequency_mod: return in_range(frequency_mod);
    case kvf_ramp_impedance: return in_range(impedance);
    case kvf_ramp_imp_freq: return in_range(imp_freq);
    case kvf_ramp_imp_mod: return in_range(imp_mod);
    case kvf_ramp_decay: return in_range(decay);
    case kvf_ramp_decay_damped: return in_range(decay0_damped);
    case kvf_ramp_decay_mod: return in_range(decay0_mod);
    case kvf_ramp_tone: return in_range(tone);
    case kvf_ramp_tone_from: return in_range(tone_from);
    default: return in_range(manual[(i - kvf_ramp_manual_1) & 3]);
  }
}

float KvfResonatorSideParameters::latch_value(int i) const {
  switch (i) {
    case kvf_latch_position: return in_range(exci_x);
    case kvf_latch_error: return in_range(exci_error);
    case kvf_latch_velocity: return in_range(exci_mod_v);
    case kvf_latch_key: return in_range(exci_mod_k);
    case kvf_latch_low_cut_mode: return in_range(low_cut_mode);
    default: return in_range(low_cut_slope);
  }
}

namespace {

// A copy whose master is a resonator takes its values from it.
KvfResonatorModule* master_of(const t_module* module) {
  const t_module* master = module->master;
  return master && master->set_value == kvf_resonator_set_value ? kvf_resonator_data(const_cast<t_module*>(master))
                                                                 : nullptr;
}

// Calls f(k++, to's parameter, from's) for each parameter of the tilt's
// level, the strike's and the burst's (those the creator registers after
// the sides').
template <class F>
void each_level_value(KvfResonatorParameters& to, const KvfResonatorParameters& from, int& k, F&& f) {
  using R = KvfResonatorParameters;
  auto each = [&](auto& t, const auto& o, auto... members) { (f(k++, t.*members, o.*members), ...); };
  each(to, from, &R::tilt_level, &R::tilt_reference, &R::strike_cutoff, &R::strike_cutoff_mod, &R::strike_noise,
       &R::strike_noise_mod, &R::strike_noise_cutoff, &R::strike_strength, &R::strike_strength_mod, &R::burst_volume,
       &R::burst_volume_vel_mod, &R::burst_volume_pitch_mod, &R::burst_cutoff, &R::burst_cutoff_pitch_mod,
       &R::burst_q, &R::burst_density, &R::burst_attack, &R::burst_hold, &R::burst_decay, &R::burst_click,
       &R::burst_click_pitch_mod);
}

// Calls f(k, to's parameter, from's) for every parameter of a resonator, k
// counting them from 0 in one fixed order.
template <class F>
void each_value(KvfResonatorParameters& to, const KvfResonatorParameters& from, F&& f) {
  using S = KvfResonatorSideParameters;
  using R = KvfResonatorParameters;
  int k = 0;
  auto each = [&](auto& t, const auto& o, auto... members) { (f(k++, t.*members, o.*members), ...); };
  each(to, from, &R::topology);
  for (int side = 0; side < 2; ++side) {
    each(to.side[side], from.side[side], &S::frequency, &S::frequency_mod, &S::impedance, &S::imp_freq, &S::imp_mod,
         &S::decay, &S::decay0_damped, &S::decay0_mod, &S::tone, &S::exci_x, &S::exci_error, &S::exci_mod_v,
         &S::exci_mod_k, &S::ratio, &S::type, &S::quality, &S::low_cut_mode, &S::low_cut_slope, &S::tone_from);
    for (int i = 0; i < 4; ++i) f(k++, to.side[side].manual[i], from.side[side].manual[i]);
  }
  each_level_value(to, from, k, f);
}

// How many parameters each_value visits (kvf_resonator_value_count, which
// sizes the stamps, must be as many).
int value_count(KvfResonatorParameters& p) {
  int count = 0;
  each_value(p, p, [&](int, auto&, const auto&) { ++count; });
  return count;
}

// The place of the parameter with that id in each_value's order (-1: none),
// the same for every resonator made; first asked as the first one is made.
int value_index(KvfResonatorParameters& p, int id) {
  constexpr int kIds = 400;
  static const std::array<signed char, kIds> places = [&p] {
    std::array<signed char, kIds> t;
    t.fill(-1);
    each_value(p, p, [&](int k, auto& parameter, const auto&) {
      const int i = parameter.getId();
      if (i >= 0 && i < kIds && k < kvf_resonator_value_count) t[static_cast<size_t>(i)] = static_cast<signed char>(k);
    });
    return t;
  }();
  return id >= 0 && id < kIds && places[static_cast<size_t>(id)] >= 0 ? places[static_cast<size_t>(id)] : -1;
}

// A value of the module changed: the master stamps it with its count of
// changes; a copy's own value stands until the master's next change of it.
void stamp_change(KvfResonatorModule& r, int id) {
  const int k = value_index(r.params, id);  // below kvf_resonator_value_count
  if (const KvfResonatorModule* master = master_of(&r.module)) {
    if (k >= 0) r.value_stamps[k] = master->values_changed;
    return;
  }
  ++r.values_changed;
  if (k >= 0) r.value_stamps[k] = r.values_changed;
}

template <class P>
void take_value(P& to, const P& from) {
  to.driver = from.driver;
  to.policy = from.policy;
  to.changed = from.changed;
}

// A copy takes each value its master changed since the copy last held it.
void follow_master(KvfResonatorModule& r, const KvfResonatorModule& m) {
  if (r.values_seen == m.values_changed) return;
  r.values_seen = m.values_changed;
  each_value(r.params, m.params, [&](int k, auto& to, const auto& from) {
    if (k >= kvf_resonator_value_count || m.value_stamps[k] <= r.value_stamps[k]) return;
    take_value(to, from);
    r.value_stamps[k] = m.value_stamps[k];
    r.changed = 1;
  });
}

}  // namespace

void kvf_resonator_process(t_module* module, int frames) {
  if (!module) return;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  if (const KvfResonatorModule* master = master_of(module)) follow_master(r, *master);
  for (int offset = 0; offset < frames; offset += kvf_resonator_block) {
    const int n = frames - offset < kvf_resonator_block ? frames - offset : kvf_resonator_block;
    process_chunk(r, offset, n);
  }
  r.slept = 0;
}

int kvf_resonator_set_value(t_module* module, t_message* message) {
  if (!module || !message) return 0;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  const ButtonGroup* group = group_of_button(message->id);
  if (!group) {
    if (r.default_set_value) r.default_set_value(module, message);
    return 0;
  }
  const bool selects = (message->kind == MSG_POSITION_INT && message->value.i != 0) ||
                       (message->kind == MSG_POSITION_FLOAT && message->value.f != 0.0f);
  KvfGuiQueueWriter* gui = module->gui_writer;
  if (!selects) {
    if (gui) gui->postInt(module, message->id, 1);
    return 0;
  }
  KvfIntegerParameter& parameter = group_parameter(r.params, *group);
  const int current = static_cast<int>(parameter.getValue());
  if (current != message->id) {
    if (gui) gui->postInt(module, current, 0);
    parameter.setValue(static_cast<float>(message->id));
    r.changed = 1;
    stamp_change(r, group->parameter_id);
  }
  return 0;
}

int kvf_resonator_get_value(t_module* module, int id, t_message* message) {
  if (!module || !message) return 1;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  message->kind = MSG_POSITION_INT;
  message->id = id;
  message->slot = module->slot_number;
  message->value.i = 0;
  int result = 1;
  if (const ButtonGroup* group = group_of_parameter(id)) {
    const int value = static_cast<int>(group_parameter(r.params, *group).getValue());
    message->value.i = value;
    if (KvfGuiQueueWriter* gui = module->gui_writer)
      for (int button = group->first; button <= group->last; ++button)
        gui->postInt(module, button, button == value ? 1 : 0);
    result = 0;
  } else if (r.default_get_value) {
    result = r.default_get_value(module, id, message);
  }
  if (message->kind == MSG_POSITION_INT) {
    if (message->value.i < 0) message->value.i = 0;
    if (message->value.i > 127) message->value.i = 127;
  }
  return result;
}

void kvf_resonator_changed(t_module* module, int id, int mode) {
  if (!module) return;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  r.changed = 1;
  // Every resonator registers the same values at its creation.
  if (mode != PARAM_CHANGED_REGISTERED) stamp_change(r, id);
  if (mode == PARAM_CHANGED_FROM_TEXT) r.immediate = 1;
}

void kvf_resonator_set_sample_rate(t_module* module, int rate) {
  // Every rate-dependent coefficient divides by the rate: a rate that is not
  // positive is ignored.
  if (!module || rate <= 0) return;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  r.params.rate = static_cast<float>(rate);
  // The force input's high-pass follows the rate (its memories restart).
  r.core.input.design(r.params.rate);
}

// The ramps jump to the parameters' values at the next frame (a control tick
// comes at once); the modes, the tube, the input filter and the damper gate
// keep their states.
void kvf_resonator_snap(t_module* module) {
  if (!module) return;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  r.changed = 1;
  r.immediate = 1;
  // The engine snaps a module whose values changed while its voice slept.
  r.slept = 1;
}

void kvf_resonator_reset(t_module* module) {
  if (!module) return;
  KvfResonatorModule& r = *kvf_resonator_data(module);
  // The damper gate keeps its state: a key held through a reset strikes
  // again only after the gate has fallen. A voice that slept through its
  // release is shown the fall before its next note by the MIDI-to-CV
  // module that drives the gate.
  r.core.reset();
  r.fade.stop();
  r.strike_age = kStrikeAgeLimit;
  r.closed_frames = 0;
  r.resting = 0;
  r.core_peak = 0;
  r.tilt_looks_left = 0;
  r.tilt_heard = 0;
  r.pulse_energy = r.burst_energy = 0;
  r.tilt_looks.pulse_run = KvfTiltPulse();
  r.contact_q = kvf_mallet_reset_q;
  r.contact_stamp = contact_cutoff_stamp(r);
  r.last_pitch_mod = 0;
  r.last_side = r.fade_side = 0;
  r.changed = 1;
  r.immediate = 1;
}

t_module* create_kvf_resonator(const char* creation_line) {
  float rate = 0.0f;
  int block = 0;
  char name[64] = "";
  {
    CreationLineReader in(creation_line);
    if (in.read_float(&rate) && in.read_int(&block)) in.read_word(name, sizeof name);
  }
  // Every rate-dependent coefficient divides by the rate.
  if (!(rate > 0.0f) || !std::isfinite(rate)) return nullptr;
  bessel_fill_zero_table();

  KvfResonatorModule* r = new_module_object<KvfResonatorModule>(12, 2, "kvf_resonator", name);
  if (!r) return nullptr;
  t_module* m = &r->module;
  r->default_set_value = m->set_value;
  r->default_get_value = m->get_value;
  m->process = kvf_resonator_process;
  m->set_value = kvf_resonator_set_value;
  m->get_value = kvf_resonator_get_value;
  m->changed = kvf_resonator_changed;
  m->set_sample_rate = kvf_resonator_set_sample_rate;
  m->reset = kvf_resonator_reset;
  m->snap = kvf_resonator_snap;
  m->copies_follow = 1;

  r->tilt_weights_from_count = -1;
  KvfResonatorParameters& p = r->params;
  p.rate = rate;
  p.topology.init(300, 0, 1024, 310, "topologie", 1);
  init_side(p.side[side_a], side_a);
  init_side(p.side[side_b], side_b);
  module_register_parameter(m, &p.topology, 0);
  register_side(m, p.side[side_a]);
  register_side(m, p.side[side_b]);
  p.tilt_level.init(324, 0, 1, 0, "tilt_level_a", 1);
  p.tilt_reference.init(325, -2, 2, 0, "tilt_reference_a", 1);
  p.strike_cutoff.init(326, 2, 5000, 500, "strike_cutoff_a", 1);
  p.strike_cutoff_mod.init(327, -1.5f, 1.5f, 0, "strike_cutoff_mod_a", 1);
  // The contact noise's amount and its velocity depth take kvf_mallet's
  // ranges (noise_amount, noise_amount_mod), so that one controller
  // position gives both the same value; its cut-off is the mallet's
  // noise_frequency.
  p.strike_noise.init(328, -4, 4, 0, "strike_noise_a", 1);
  p.strike_noise_mod.init(329, -3, 3, 0, "strike_noise_mod_a", 1);
  p.strike_noise_cutoff.init(330, 250, 25000, kvf_mallet_contact_cutoff, "strike_noise_cutoff_a", 1);
  // The mallet's strength and its modulation depth take its ranges
  // (strenght, strenght_mod), the burst's law the noise source's.
  p.strike_strength.init(331, 0.001f, 1, 0.1f, "strike_strength_a", 1);
  p.strike_strength_mod.init(332, -3, 3, 0, "strike_strength_mod_a", 1);
  p.burst_volume.init(333, 0, 16, 0, "burst_volume_a", 1);
  p.burst_volume_vel_mod.init(334, -16, 16, 0, "burst_volume_vel_mod_a", 1);
  p.burst_volume_pitch_mod.init(335, -16, 16, 0, "burst_volume_pitch_mod_a", 1);
  p.burst_cutoff.init(336, 10, 22000, 1000, "burst_cutoff_a", 1);
  p.burst_cutoff_pitch_mod.init(337, -4, 4, 0, "burst_cutoff_pitch_mod_a", 1);
  p.burst_q.init(338, 0.1f, 100, 0.70711f, "burst_q_a", 1);
  p.burst_density.init(339, 1, 200000, 1000, "burst_density_a", 1);
  p.burst_attack.init(340, 0, 10, 0.2f, "burst_attack_a", 1);
  p.burst_hold.init(341, 0, 10, 0.5f, "burst_hold_a", 1);
  p.burst_decay.init(342, 0, 10, 0.2f, "burst_decay_a", 1);
  p.burst_click.init(343, 0, 1e6f, 0, "burst_click_a", 1);
  p.burst_click_pitch_mod.init(344, -16, 16, 0, "burst_click_pitch_mod_a", 1);
  int level_k = 0;
  each_level_value(p, p, level_k, [m](int, Parameter& parameter, const Parameter&) {
    module_register_parameter(m, &parameter, 0);
  });
  // The table of the values' places is made here, with the module, not at
  // a first change on the audio thread. A list of values that grew past the
  // stamps would leave the new ones unfollowed by the voice copies: no
  // resonator is made then.
  if (value_count(p) != kvf_resonator_value_count) {
    module_free_tree(m);
    return nullptr;
  }
  value_index(p, -1);
  kvf_mallet_filter_coeffs_1(500, rate, mallet_variant_kvf, r->strike_num, r->strike_den);

  // Both resonators harmonic (4 modes), excitation gains 1, D = 1, the input
  // filter designed for the rate.
  r->core.init(rate);
  r->core.topology = 0;  // none used yet: the first control tick takes the parameter's
  for (KvfResonatorSideParameters& s : p.side) {
    // The first control tick and the first strike recompute everything.
    s.ramps[kvf_ramp_frequency].last = -6;
    s.ramps[kvf_ramp_frequency_mod].last = 1;
    s.ramps[kvf_ramp_imp_mod].last = 0;
    s.latched[kvf_latch_position].last = -1;
  }
  r->ramps_watched = every_ramp;
  r->gate.state = 3;  // released: a gate high at the first frame strikes
  kvf_resonator_reset(m);
  return m;
}
