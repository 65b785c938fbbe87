#include "modules/effects/reverberation.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"
#include "modules/effects/reverberator_stretch.h"

const int reverb_line_lengths[10] = {257, 338, 631, 883, 1327, 1867, 2579, 3066, 3647, 4337};

const int soundboard_line_lengths[6][16] = {
    {44, 48, 61, 71, 1327, 1867, 239, 288, 334, 412},
    {44, 48, 61, 71, 1327, 1867, 105, 126, 238, 441},
    {44, 48, 61, 71, 1327, 1867, 55, 81, 107, 152},
    {44, 48, 61, 71, 1327, 1867, 287, 345, 386, 507},
    {44, 48, 61, 71, 1327, 1867, 287, 345, 386, 507},
    {44, 48, 61, 71, 1327, 1867, 287, 345, 386, 507},
};

int largest_prime_at_most(float x) {
  // The largest float below 2^31, so that the conversion stays defined (a
  // NaN or an infinity lands there too); no line comes near it.
  constexpr float kMostInt = 2147483520.0f;
  if (!(x <= kMostInt))
    x = kMostInt;
  const int start = static_cast<int>(x > -2147483648.0f ? x : -2147483648.0f);
  if (start < 4)
    return start;
  // Trial division from the smallest divisors up, so that a composite is
  // passed by at its first factor (reset calls this for every line).
  for (int n = start;; --n) {
    if (n % 2 == 0)
      continue;
    int d = 3;
    while (d <= n / d && n % d != 0)
      d += 2;
    if (d > n / d)
      return n;
  }
}

int reverb_fit_length(float product, int limit) {
  float n = std::trunc(product);
  if (!(n >= 1.0f))
    n = 1.0f;
  if (n > static_cast<float>(limit - 1))
    n = static_cast<float>(limit - 1);
  return largest_prime_at_most(n);
}

int reverb_prime_length(int index, float size_factor, float rate) {
  return largest_prime_at_most(
      std::trunc(kReverbTableScale * size_factor * rate * static_cast<float>(reverb_line_lengths[index])));
}

int soundboard_prime_length(int index, int preset, float size_factor, float rate) {
  const int row = preset >= 0 && preset <= 5 ? preset : 0;
  return largest_prime_at_most(std::trunc(size_factor * kReverbTableScale * rate *
                                          static_cast<float>(soundboard_line_lengths[row][index])));
}

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kReverbWet = 0.25f;
constexpr float kSoundboardWet = 0.35f;
constexpr int kSoundboardMixRamp = 500;
constexpr int kStereoRamp = 400;

// The diffusion of an allpass, g = diffusion x sqrt(size factor), kept at
// the knob's end (0.95) so that no size makes the embedded allpass unstable.
float allpass_gain(float diffusion, float size_factor) {
  const float g = diffusion * std::sqrt(size_factor);
  return g < -0.95f ? -0.95f : (g > 0.95f ? 0.95f : g);
}

// Sets a parameter from a plain value, held within its range; false (and
// nothing changes) for a value that is not finite.
template <class P>
bool set_plain(P& p, float v) {
  if (!std::isfinite(v))
    return false;
  p.setValue(v < p.lower ? p.lower : (v > p.upper ? p.upper : v));
  return true;
}

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// The room quarter a size value lies in: 0..3 for [0, 0.25] .. [0.75, 1],
// 4 for [1, 1.25], -1 outside; the first matching (closed) interval wins.
bool in_quarter(float size, int quarter) {
  return size >= 0.25f * quarter && size <= 0.25f * (quarter + 1);
}

// Message positions for parameters: kinds 1 and 2, held within 0..127 (a
// position past the ends would carry the parameter past its range).
bool position_of(const t_message* message, float* v) { return message_position_in_range(message, v); }

// ------------------------------------------------ what both types share

// Per type: the wet level of the mix law, the length of the mix ramps set
// at creation and load, the lowest size factor a state text may give, the
// decay's loop time and the rebuild of the lines.
float wet_level(const t_reverberator*) { return kReverbWet; }
float wet_level(const t_soundboard*) { return kSoundboardWet; }
int ramp_length_of(float rate) {
  const float n = rate * 0.1f;
  return n < 2147483647.0f ? static_cast<int>(n) : 2147483647;
}
int mix_ramp_length(const t_reverberator* r) { return ramp_length_of(r->sample_rate); }
int mix_ramp_length(const t_soundboard*) { return kSoundboardMixRamp; }
float min_size_factor(const t_reverberator*) { return 0.25f; }
float min_size_factor(const t_soundboard*) { return 0.3f; }
float decay_seconds(const t_reverberator* r);
float decay_seconds(const t_soundboard* s);
void reset_lines(t_reverberator* r) { reverberator_reset_lines(r); }
void reset_lines(t_soundboard* s) { soundboard_reset_lines(s); }

template <class R>
void tune_gains(R* r) {
  r->net.set_loop_gains(decay_seconds(r), r->sample_rate);
}
template <class R>
void tune_lowpass(R* r) {
  r->net.set_lowpass(bounded_value(r->cutoff), r->sample_rate);
}
// A new decay or cutoff: the loops' gains and low-passes at once, or for
// a reverberator given a glide, along it.
int glide_frames_of(const t_reverberator* r) {
  return static_cast<int>(static_cast<float>(r->decay_glide_ms) * 0.001f * r->sample_rate);
}
int glide_frames_of(const t_soundboard*) { return 0; }
template <class R>
void retune_loops(R* r) {
  r->net.glide_loops_to(decay_seconds(r), bounded_value(r->cutoff), r->sample_rate, glide_frames_of(r));
}
template <class R>
void tune_highpass(R* r) {
  r->net.set_highpass(bounded_value(r->low_freq_cutoff), r->sample_rate);
}

// New line lengths, then the loops' gains and filters from rest.
template <class R>
void tune_network(R* r, const int* loops, const int* allpasses) {
  r->net.set_lengths(loops, allpasses);
  tune_gains(r);
  tune_highpass(r);
  tune_lowpass(r);
  r->net.clear_states();
}

// The mix glides to its new dry and wet levels; mix_init starts both ramps
// afresh at the current mix.
template <class R>
void mix_targets(R* r) {
  const float mix = bounded_value(r->mix);
  linear_ramp_to(&r->dry, std::cos(mix));
  linear_ramp_to(&r->wet, wet_level(r) * std::sin(mix));
}
template <class R>
void mix_init(R* r) {
  const float mix = r->mix.value();
  const int length = mix_ramp_length(r);
  linear_ramp_init(&r->dry, std::cos(mix), length);
  linear_ramp_init(&r->wet, wet_level(r) * std::sin(mix), length);
}

// The size selector's walk: the size takes position v x 32 + 16, and a
// quarter it enters picks its factor and rebuilds the lines. first_decides:
// only the first quarter holding the new size counts, entered or not.
template <class R, int N>
void walk_size(R* r, float v, const float (&factors)[N], bool first_decides) {
  const float before = r->size.value();
  r->size.setPosition(static_cast<int>(v * 32.0f + 16.0f));
  const float after = r->size.value();
  for (int q = 0; q < N; ++q) {
    if (!in_quarter(after, q))
      continue;
    if (!in_quarter(before, q)) {
      r->size_factor = factors[q];
      reset_lines(r);
      return;
    }
    if (first_decides)
      return;
  }
}

// The parameters both types have, from the creation line on: decay,
// cutoff, low cut and diffusion ranges per type, size and mix alike.
struct t_room_ranges {
  float decay_min, decay_max, decay_default;
  float cutoff_max, low_cut_max, diffusion_max;
  int mix_flags;
};

template <class R>
R* new_room(const char* line, const char* type_id, int inputs, const t_room_ranges& k) {
  R* r = new_rated_line_object<R>(line, type_id, inputs, 2);
  if (!r)
    return nullptr;
  r->decay.init(2, k.decay_min, k.decay_max, k.decay_default, "decay", 0);
  r->cutoff.init(4, 0.05f, k.cutoff_max, 0.25f, "cutoff", 0);
  r->low_freq_cutoff.init(3, 20.0f, k.low_cut_max, 50.0f, "low_freq_cutoff", 0);
  r->diffusion.init(5, -0.01f, k.diffusion_max, -0.4f, "diffusion", 0);
  r->size.init(1, 0.0f, 1.0f, 0.33f, "size", 0);
  r->mix.init(6, 0.0f, kHalfPi, 0.7853982f, "mix", k.mix_flags);
  r->size_factor = 1.0f;
  return r;
}

// Ids 2 to 6 of both types, from a plain value (plain) or a position p;
// false for other ids.
template <class P>
void set_parameter(P& parameter, bool plain, float v, int p) {
  if (plain)
    set_plain(parameter, v);
  else
    parameter.setPosition(p);
}

template <class R>
bool set_common(R* r, int id, bool plain, float v, int p) {
  switch (id) {
  case 2:
    set_parameter(r->decay, plain, v, p);
    retune_loops(r);
    return true;
  case 3:
    set_parameter(r->low_freq_cutoff, plain, v, p);
    tune_highpass(r);
    return true;
  case 4:
    set_parameter(r->cutoff, plain, v, 127 - p); // the knob runs backwards
    retune_loops(r);
    return true;
  case 5:
    set_parameter(r->diffusion, plain, v, p);
    return true;
  case 6:
    set_parameter(r->mix, plain, v, p);
    mix_targets(r);
    return true;
  default:
    return false;
  }
}

// ------------------------------------------------------------ reverberator

t_reverberator* reverberator_of(t_module* m) { return reinterpret_cast<t_reverberator*>(m); }

// The loop time of the decay: the reverberator's grows with the room as
// s^1.5.
float decay_seconds(const t_reverberator* r) {
  const float s = r->size_factor;
  const float s_root_s = s * std::sqrt(s);
  return bounded_value(r->decay) * s_root_s;
}

// The room selector: a position per room (v x 32 + 16); entering a new
// quarter of the size range picks its size factor and rebuilds the lines.
void reverberator_room(t_reverberator* r, float v) {
  static const float factors[4] = {0.65f, 1.0f, 1.5f, 2.0f};
  walk_size(r, v, factors, true);
}

void reverberator_on_off(t_reverberator* r, int n) {
  if (r->bypass == 0 && n == 0) {
    linear_ramp_to(&r->dry, 1.0f);
    linear_ramp_to(&r->wet, 0.0f);
    r->fading = 1;
    r->bypass = 1;
  } else if (r->bypass != 0 && n != 0 && r->decay_glide_ms > 0 && r->wet.value != r->wet.target) {
    // Back on while the wet signal still fades out, in a room that glides:
    // the lines still hold the echo, which fades back in from where it is
    // rather than stopping.
    mix_targets(r);
    r->bypass = 0;
  } else if (r->bypass != 0 && n != 0) {
    // Back from bypass: empty lines, then the wet signal fades in. The dry
    // signal glides from the whole input to its mix level, or, switched on
    // as a send (2: its owner adds the dry signal itself), is at its level
    // at once, so that none of the input passes while the wet fades in.
    r->clear_request = 1;
    reverberator_reset_lines(r);
    const int length = ramp_length_of(r->sample_rate);
    linear_ramp_init(&r->dry, n == kReverberatorSend ? std::cos(bounded_value(r->mix)) : 1.0f, length);
    linear_ramp_init(&r->wet, 0.0f, length);
    mix_targets(r);
    r->bypass = 0;
  } else {
    r->bypass = n == 0 ? 1 : 0;
  }
}

// ------------------------------------------------------------- soundboard

t_soundboard* soundboard_of(t_module* m) { return reinterpret_cast<t_soundboard*>(m); }

float decay_seconds(const t_soundboard* s) { return bounded_value(s->decay); }

// The size selector: the first quarter the size enters decides.
void soundboard_size(t_soundboard* s, float v) {
  static const float factors[5] = {0.3f, 0.7f, 1.0f, 1.3f, 2.0f};
  walk_size(s, v, factors, false);
}

void soundboard_master_to(t_soundboard* s, float target) { linear_ramp_to(&s->master, target); }

int load_own_key(t_soundboard* s, const std::string& key, float v) {
  if (key == "type")
    return set_plain(s->preset, std::trunc(v));
  if (key == "stereo")
    return set_plain(s->stereo, v);
  return 0;
}
void bypass_loaded(t_soundboard* s) { soundboard_master_to(s, s->bypass ? 0.0f : 1.0f); }
void left_on(t_soundboard* s) { soundboard_master_to(s, 1.0f); }

void soundboard_on_off(t_soundboard* s, float v) {
  if (s->bypass == 0) {
    if (v == 0.0f) {
      s->bypass = 1;
      soundboard_master_to(s, 0.0f);
    } else {
      soundboard_master_to(s, 1.0f);
    }
  } else if (v != 0.0f) {
    soundboard_reset_lines(s);
    s->bypass = 0;
    soundboard_master_to(s, 1.0f);
  } else {
    soundboard_master_to(s, 0.0f);
  }
}


// The room of a size value: the reverberator knows four, the soundboard
// a fifth from 1 on.
int size_position(const t_reverberator* r) {
  const float size = r->size.value();
  return size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : 3;
}
int size_position(const t_soundboard* s) {
  const float size = s->size.value();
  return size < 0.25f ? 0 : size < 0.5f ? 1 : size < 0.75f ? 2 : size < 1.0f ? 3 : 4;
}

// What the reverberator and the soundboard answer alike: ids 1 to 7.
// False for other ids.
template <class R>
bool answer_common(t_module* m, const R* r, int id, t_message* out) {
  switch (id) {
  case 1:
    answer_position(m, id, out, size_position(r));
    return true;
  case 2:
    answer_position(m, id, out, r->decay.getPosition());
    return true;
  case 3:
    answer_position(m, id, out, r->low_freq_cutoff.getPosition());
    return true;
  case 4:
    answer_position(m, id, out, 127 - r->cutoff.getPosition());
    return true;
  case 5:
    answer_position(m, id, out, r->diffusion.getPosition());
    return true;
  case 6:
    answer_position(m, id, out, r->mix.getPosition());
    return true;
  case 7:
    answer_position(m, id, out, r->bypass == 0 ? 1 : 0);
    return true;
  default:
    return false;
  }
}

// The first seven lines of both state texts.
template <class R>
void save_common(std::ostream& out, const char* indent, const R* r) {
  state_write_key(out, indent, " decay            ", r->decay.value());
  state_write_key(out, indent, " cutoff           ", r->cutoff.value());
  state_write_key(out, indent, " diffusion        ", r->diffusion.value());
  state_write_key(out, indent, " size             ", r->size.value());
  state_write_key(out, indent, " size_ratio       ", r->size_factor);
  state_write_key(out, indent, " low_freq_cutoff  ", r->low_freq_cutoff.value());
  state_write_key(out, indent, " mix              ", r->mix.value());
}

// State texts: the keys both types take, as plain values held within
// their ranges, then the type's own (the soundboard's preset and stereo
// control). A loaded bypass or a text that leaves the type on moves the
// soundboard's master gain as well.
int load_own_key(t_reverberator*, const std::string&, float) { return 0; }
void bypass_loaded(t_reverberator*) {}
void left_on(t_reverberator*) {}
int load_own_key(t_soundboard* s, const std::string& key, float v);
void bypass_loaded(t_soundboard* s);
void left_on(t_soundboard* s);

template <class R>
int load_key(R* r, const std::string& key, float v, bool* bypass_seen) {
  if (key == "decay")
    return set_plain(r->decay, v);
  if (key == "cutoff")
    return set_plain(r->cutoff, v);
  if (key == "low_freq_cutoff")
    return set_plain(r->low_freq_cutoff, v);
  if (key == "diffusion")
    return set_plain(r->diffusion, v);
  if (key == "size")
    return set_plain(r->size, v);
  if (key == "mix") {
    const int taken = set_plain(r->mix, v);
    mix_init(r);
    return taken;
  }
  if (key == "size_ratio") {
    r->size_factor = clamp(v, min_size_factor(r), 2.0f);
    return 1;
  }
  if (key == "bypass") {
    r->bypass = static_cast<int>(clamp(v, -1.0f, 1.0f)) > 0 ? 1 : 0;
    bypass_loaded(r);
    *bypass_seen = true;
    return 1;
  }
  return load_own_key(r, key, v);
}

// Any key taken rebuilds the lines; without a "bypass" key the type is on.
// Afterwards the listed ids go to the GUI writer when the record takes part
// in state saving.
template <class R, int N>
void load_state(R* r, std::istream& in, const int (&posts)[N]) {
  std::string key, word;
  int known = 0;
  bool bypass_seen = false;
  while (state_next_pair(in, key, word)) {
    float v;
    if (key.size() > 127 || word.size() > 127 || !state_value_strict_float(word, &v))
      continue;
    known += load_key(r, key, v, &bypass_seen);
  }
  if (known > 0) {
    if (!bypass_seen) {
      r->bypass = 0;
      left_on(r);
    }
    reset_lines(r);
  }
  t_module* m = &r->module;
  if (m->save_flag)
    for (int id : posts)
      post_value(m, id);
}

}  // namespace

// ------------------------------------------------------------ reverberator

void reverberator_reset_lines(t_reverberator* r) {
  // The lines are cleared only where the heads read before they write
  // (t_reverb_network::clear_ahead; the input line's taps read its first
  // 2 x tap2_length values so, the first tap never being the longer): with
  // nothing written since the last clear, only what the new lengths reach
  // beyond the old ones.
  int input_clear = 0;
  int clear[4] = {0, 0, 0, 0};
  if (!r->clear_request) {
    input_clear = 2 * r->tap2_length;
    for (int k = 0; k < 4; ++k)
      clear[k] = r->net.loop_length[k];
  }
  r->clear_request = 0;
  const float s = r->size_factor;
  const float rate = r->sample_rate;
  const auto length = [&](int index, float scale, int limit) {
    return reverb_fit_length(kReverbTableScale * scale * rate * static_cast<float>(reverb_line_lengths[index]),
                             limit);
  };
  // The input line holds kReverbLine / 2 stereo frames.
  r->tap1_length = length(4, s, kReverbLine / 2);
  r->tap2_length = length(5, s, kReverbLine / 2);
  r->input_write = (2 * r->tap2_length) & (kReverbLine - 1);
  r->tap1_index = (2 * (r->tap2_length - r->tap1_length)) & (kReverbLine - 1);
  r->tap2_index = 0;
  int loops[4], allpasses[4];
  for (int k = 0; k < 4; ++k) {
    loops[k] = length(6 + k, s, kReverbLine);
    allpasses[k] = length(k, 1.0f, kReverbLine); // the allpasses keep their size
  }
  tune_network(r, loops, allpasses);
  const int input_read = 2 * r->tap2_length;
  if (input_read > input_clear)
    std::memset(r->input_line + input_clear, 0, static_cast<size_t>(input_read - input_clear) * sizeof(float));
  r->net.clear_ahead(clear);
}

t_module* create_reverberator(const char* line) {
  t_reverberator* r = new_room<t_reverberator>(line, "reverberator", 2, {0.4f, 4.2f, 1.0f, 0.5f, 500.0f, -0.63f, 2});
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->clear_request = 1;
  r->bypass = 0;
  r->fading = 0;
  r->decay_glide_ms = 0;
  reverberator_reset_lines(r);
  mix_init(r);
  r->clear_request = 1;
  module_install_slots(m, {reverberator_tick, reverberator_process, reverberator_set_value,
                           reverberator_get_value, reverberator_save, reverberator_load,
                           reverberator_set_sample_rate, reverberator_reset});
  // Walks the room selector from its first step to its second, which
  // rebuilds the lines at size factor 1.
  reverberator_room(r, 0.0f);
  reverberator_room(r, 1.0f);
  module_register_parameter(m, &r->mix, 0);
  return m;
}

void reverberator_tick(t_module*) {}

namespace {

// The longest stretch reverberator_process runs in passes (its scratch).
constexpr int kStretch = 256;

int min_of(int a, int b) { return a < b ? a : b; }

// One frame's step of the mix's glide, which ends once neither level moves.
void step_mix(t_reverberator* r, bool& gliding) {
  if (!gliding)
    return;
  const bool moved_dry = r->dry.step();
  const bool moved_wet = r->wet.step();
  if (!moved_dry && !moved_wet) {
    gliding = false;
    r->fading = 0;
  }
}

// Frames [begin, end) one at a time: the reference order of the work, taken
// where the delays leave no stretch (lines shorter than their allpasses, at
// rates far below audio ones). `gliding` is carried from frame to frame.
void run_frames(t_reverberator* r, const float* in_l, const float* in_r, float* out_l, float* out_r, int begin,
                int end, float g, bool& gliding) {
  t_reverb_network<kReverbLine>& n = r->net;
  constexpr int mask = kReverbLine - 1;
  float* line = r->input_line;
  for (int i = begin; i < end; ++i) {
    step_mix(r, gliding);
    // A non-finite sample kept in a line would sound for good.
    const float left = finite_or_zero(in_l[i]), right = finite_or_zero(in_r[i]);
    line[r->input_write] = left;
    line[(r->input_write + 1) & mask] = right;
    r->input_write = (r->input_write + 2) & mask;
    const float e1l = line[r->tap1_index], e1r = line[(r->tap1_index + 1) & mask];
    const float e2l = line[r->tap2_index], e2r = line[(r->tap2_index + 1) & mask];
    r->tap1_index = (r->tap1_index + 2) & mask;
    r->tap2_index = (r->tap2_index + 2) & mask;

    const float s = left + right;
    const float* y = n.output;
    const float mid = 0.5f * (y[0] + y[1] + y[2] + y[3]);
    const float a1 = n.allpass_tap(0), a2 = n.allpass_tap(1), a3 = n.allpass_tap(2), a4 = n.allpass_tap(3);
    const float x1 = g * a1 + y[1] + e1l + s - mid + kReverbGuard;
    const float x2 = g * a2 + y[2] + s - e1r - mid + kReverbGuard;
    const float x3 = g * a3 + y[3] + e2l + s - mid + kReverbGuard;
    const float x4 = g * a4 + y[0] + s - e2r - mid + kReverbGuard;
    n.write_head(0, a1, x1, g);
    n.write_head(1, a2, x2, g);
    n.write_head(2, a3, x3, g);
    n.write_head(3, a4, x4, g);
    n.run_filters();
    if (n.glide_frames > 0)
      n.step_glide();
    const float dry = r->dry.value, wet = r->wet.value;
    out_l[i] = dry * left + wet * 0.88f * (0.2f * e2l + e1l + y[0] + y[2] - y[3] - y[1]);
    out_r[i] = dry * right + wet * (0.2f * e1r + e2r + y[0] + y[1] - y[3] - y[2]);
  }
}

// The longest stretch in which no frame reads what another frame of it
// writes: no longer than either tap's delay, any allpass's, or any loop's
// delay past its allpass (0 when some line leaves none).
int stretch_limit(const t_reverberator* r) {
  constexpr int mask = kReverbLine - 1;
  const t_reverb_network<kReverbLine>& n = r->net;
  int limit = kStretch;
  limit = min_of(limit, ((r->input_write - r->tap1_index) & mask) / 2);
  limit = min_of(limit, ((r->input_write - r->tap2_index) & mask) / 2);
  for (int k = 0; k < 4; ++k) {
    const int loop = (n.write_index[k] - n.read_index) & mask;
    const int allpass = (n.write_index[k] - n.allpass_index[k]) & mask;
    limit = min_of(limit, min_of(allpass, loop - allpass));
  }
  return limit;
}

// The stretch from here that also runs into no line's end: its every run
// of line samples lies in one piece.
int stretch_frames(const t_reverberator* r, int frames, int limit) {
  const t_reverb_network<kReverbLine>& n = r->net;
  int count = min_of(frames, limit);
  count = min_of(count, (kReverbLine - r->input_write) / 2);
  count = min_of(count, (kReverbLine - r->tap1_index) / 2);
  count = min_of(count, (kReverbLine - r->tap2_index) / 2);
  count = min_of(count, kReverbLine - n.read_index);
  for (int k = 0; k < 4; ++k) {
    count = min_of(count, kReverbLine - n.write_index[k]);
    count = min_of(count, kReverbLine - n.allpass_index[k]);
  }
  return count;
}

// The loop filters over a stretch, frame by frame (each frame's filters
// hear the line's output of that frame, their own state and the glide's
// step): y[k][0] the outputs as they stood, y[k][i + 1] after frame i.
void run_filters_stretch(t_reverb_network<kReverbLine>& n, float (*y)[kStretch + 1], int frames) {
  const float c = n.highpass_coefficient;
  float hp[4], previous[4], out[4], gain[4], feedback[4];
  const float* o[4];
  for (int k = 0; k < 4; ++k) {
    hp[k] = n.highpass_state[k];
    previous[k] = n.previous_output[k];
    out[k] = n.output[k];
    gain[k] = n.lowpass_gain[k];
    feedback[k] = n.lowpass_feedback[k];
    o[k] = n.line[k] + n.read_index;
    y[k][0] = out[k];
  }
  int glide = n.glide_frames;
  for (int i = 0; i < frames; ++i) {
    for (int k = 0; k < 4; ++k) {
      const float v = o[k][i];
      hp[k] = c * (hp[k] + v - previous[k]);
      previous[k] = v;
      out[k] = gain[k] * hp[k] - feedback[k] * out[k];
      y[k][i + 1] = out[k];
    }
    if (glide > 0) {
      if (--glide > 0) {
        for (int k = 0; k < 4; ++k) {
          gain[k] += n.lowpass_gain_step[k];
          feedback[k] += n.lowpass_feedback_step[k];
        }
      } else {
        for (int k = 0; k < 4; ++k) {
          gain[k] = n.lowpass_gain_target[k];
          feedback[k] = n.lowpass_feedback_target[k];
        }
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    n.highpass_state[k] = hp[k];
    n.previous_output[k] = previous[k];
    n.output[k] = out[k];
    n.lowpass_gain[k] = gain[k];
    n.lowpass_feedback[k] = feedback[k];
  }
  n.glide_frames = glide;
  n.read_index = (n.read_index + frames) & (kReverbLine - 1);
}

// The mix's levels of a stretch, stepped frame by frame while they glide.
void mix_levels(t_reverberator* r, float* dry, float* wet, int frames, bool& gliding) {
  int i = 0;
  for (; i < frames && gliding; ++i) {
    step_mix(r, gliding);
    dry[i] = r->dry.value;
    wet[i] = r->wet.value;
  }
  for (; i < frames; ++i) {
    dry[i] = r->dry.value;
    wet[i] = r->wet.value;
  }
}

// One stretch of `frames` frames (as stretch_frames gives) in passes: the
// input line, the loop filters, then the loops' heads and the outputs.
void run_stretch(t_reverberator* r, const float* in_l, const float* in_r, float* out_l, float* out_r, int frames,
                 float g, bool& gliding) {
  constexpr int mask = kReverbLine - 1;
  t_reverb_network<kReverbLine>& n = r->net;
  float left[kStretch], right[kStretch], e1l[kStretch], e1r[kStretch], e2l[kStretch], e2r[kStretch];
  float dry[kStretch], wet[kStretch];
  float y[4][kStretch + 1];
  float* line = r->input_line;
  reverberator_input_stretch(in_l, in_r, line + r->input_write, line + r->tap1_index, line + r->tap2_index, left,
                             right, e1l, e1r, e2l, e2r, frames);
  r->input_write = (r->input_write + 2 * frames) & mask;
  r->tap1_index = (r->tap1_index + 2 * frames) & mask;
  r->tap2_index = (r->tap2_index + 2 * frames) & mask;
  run_filters_stretch(n, y, frames);
  mix_levels(r, dry, wet, frames, gliding);
  t_reverb_heads h;
  h.left = left;
  h.right = right;
  h.e1l = e1l;
  h.e1r = e1r;
  h.e2l = e2l;
  h.e2r = e2r;
  for (int k = 0; k < 4; ++k) {
    h.y[k] = y[k];
    h.write[k] = n.line[k] + n.write_index[k];
    h.allpass[k] = n.line[k] + n.allpass_index[k];
    n.write_index[k] = (n.write_index[k] + frames) & mask;
    n.allpass_index[k] = (n.allpass_index[k] + frames) & mask;
  }
  h.dry = dry;
  h.wet = wet;
  h.g = g;
  h.out_l = out_l;
  h.out_r = out_r;
  reverberator_heads_stretch(h, frames);
}

}  // namespace

namespace {

void process_reverberator(t_module* m, int frames, bool stretches) {
  t_reverberator* r = reverberator_of(m);
  const float* in_l = module_input_or_silence(m, 1);
  const float* in_r = module_input_or_silence(m, 2);
  float* out_l = module_output_buffer(m, 1);
  float* out_r = module_output_buffer(m, 2);
  if (!out_l || !out_r || frames <= 0)
    return;
  bool gliding = r->dry.value != r->dry.target || r->wet.value != r->wet.target;
  if (!gliding)
    r->fading = 0;
  if (r->bypass && !r->fading) {
    r->net.stop_glide(); // the lines rest: nothing to glide under
    for (int i = 0; i < frames; ++i) {
      out_l[i] = in_l[i];
      out_r[i] = in_r[i];
    }
    return;
  }
  const float g = allpass_gain(bounded_value(r->diffusion), r->size_factor);
  const int limit = stretches ? stretch_limit(r) : 0;
  if (limit < 1) {
    run_frames(r, in_l, in_r, out_l, out_r, 0, frames, g, gliding);
    r->clear_request = 1;
    return;
  }
  for (int done = 0; done < frames;) {
    const int count = stretch_frames(r, frames - done, limit);
    if (count > 0) {
      run_stretch(r, in_l + done, in_r + done, out_l + done, out_r + done, count, g, gliding);
      done += count;
    } else {
      run_frames(r, in_l, in_r, out_l, out_r, done, done + 1, g, gliding);
      ++done;
    }
  }
  r->clear_request = 1;
}

}  // namespace

void reverberator_process(t_module* m, int frames) { process_reverberator(m, frames, true); }

void reverberator_process_frames(t_module* m, int frames) { process_reverberator(m, frames, false); }

int reverberator_set_value(t_module* m, t_message* message) {
  t_reverberator* r = reverberator_of(m);
  if (!message)
    return 0;
  float v = 0.0f; // kinds that carry no position read as 0
  if ((message->kind == MSG_POSITION_INT || message->kind == MSG_POSITION_FLOAT) && !position_of(message, &v))
    return 0; // not a number
  const int p = static_cast<int>(v);
  if (set_common(r, message->id, false, v, p))
    return 0;
  switch (message->id) {
  case 1:
    reverberator_room(r, v);
    break;
  case 7:
    reverberator_on_off(r, p);
    break;
  case 11:
    r->size_factor = v * 0.013779528f + 0.25f;
    reverberator_reset_lines(r);
    break;
  case 12:
    r->decay_glide_ms = static_cast<uint8_t>(p);
    break;
  default:
    break;
  }
  return 0;
}

int reverberator_get_value(t_module* m, int id, t_message* out) {
  const t_reverberator* r = reverberator_of(m);
  if (answer_common(m, r, id, out))
    return 0;
  if (id == 11)
    return answer_position(m, id, out, (static_cast<double>(r->size_factor) - 0.25) * 72.571434);
  if (id == 12)
    return answer_position(m, id, out, r->decay_glide_ms);
  answer_header(m, id, out);
  return 1; // the value is left as it was
}

int reverberator_save(t_module* m, std::ostream& out, const char* indent) {
  const t_reverberator* r = reverberator_of(m);
  save_common(out, indent, r);
  state_write_key(out, indent, " bypass           ", static_cast<int>(r->bypass));
  return 0;
}

int reverberator_load(t_module* m, std::istream& in) {
  static const int posts[] = {2, 4, 5, 1, 3, 6, 7};
  load_state(reverberator_of(m), in, posts);
  return 0;
}

void reverberator_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_reverberator>(m, rate); }

void reverberator_reset(t_module* m) {
  t_reverberator* r = reverberator_of(m);
  reverberator_reset_lines(r);
  r->dry.snap();
  r->wet.snap();
}

// ------------------------------------------------------------- soundboard

void soundboard_reset_lines(t_soundboard* s) {
  const int preset = static_cast<int>(bounded_value(s->preset));
  const float scale = s->size_factor * kReverbTableScale * s->sample_rate;
  const int row = preset >= 0 && preset <= 5 ? preset : 0;
  int loops[4], allpasses[4];
  for (int k = 0; k < 4; ++k) {
    loops[k] = reverb_fit_length(scale * static_cast<float>(soundboard_line_lengths[row][6 + k]), kBodyLine);
    allpasses[k] = reverb_fit_length(scale * static_cast<float>(soundboard_line_lengths[row][k]), kBodyLine);
  }
  tune_network(s, loops, allpasses);
  static const int from_start[4] = {0, 0, 0, 0};
  s->net.clear_ahead(from_start); // what the heads read before they write
}

t_module* create_soundboard(const char* line) {
  t_soundboard* s = new_room<t_soundboard>(line, "soundboard", 1, {0.04f, 0.6f, 0.2f, 0.7f, 700.0f, -0.95f, 0});
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  s->preset.init(8, 0.0f, 3.0f, 0.0f, "soundboard_preset", 0);
  s->stereo.init(9, 0.0f, 1.0f, 0.0f, "stereo", 0);
  const float ms10 = s->sample_rate * 0.01f;
  linear_ramp_init(&s->master, 1.0f, ms10 < 2147483647.0f ? static_cast<int>(ms10) : 2147483647);
  soundboard_reset_lines(s);
  mix_init(s);
  linear_ramp_init(&s->stereo_value, 0.0f, kStereoRamp);
  s->stereo_changed = 1;
  s->stereo_jump = 1;
  s->bypass = 0;
  module_install_slots(m, {soundboard_tick, soundboard_process, soundboard_set_value,
                           soundboard_get_value, soundboard_save, soundboard_load,
                           soundboard_set_sample_rate, soundboard_reset});
  // The size walk of the reverberator: ends at size factor 0.7.
  soundboard_size(s, 0.0f);
  soundboard_size(s, 1.0f);
  Parameter* const parameters[] = {&s->decay, &s->cutoff, &s->low_freq_cutoff, &s->diffusion,
                                   &s->size,  &s->mix,    &s->preset,          &s->stereo};
  for (Parameter* p : parameters)
    module_register_parameter(m, p, 0);
  return m;
}

void soundboard_tick(t_module*) {}

void soundboard_process(t_module* m, int frames) {
  t_soundboard* s = soundboard_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out_l = module_output_buffer(m, 1);
  float* out_r = module_output_buffer(m, 2);
  if (!out_l || !out_r || frames <= 0)
    return;
  if (s->bypass && s->master.value == 0.0f) {
    for (int i = 0; i < frames; ++i) {
      out_l[i] = in[i];
      out_r[i] = in[i];
    }
    return;
  }
  const float g = allpass_gain(bounded_value(s->diffusion), s->size_factor);
  if (s->stereo_changed) {
    const float target = bounded_value(s->stereo);
    if (s->stereo_jump) {
      linear_ramp_init(&s->stereo_value, target, kStereoRamp);
      s->stereo_countdown = 0;
    } else {
      linear_ramp_to(&s->stereo_value, target);
    }
    s->stereo_changed = 0;
    s->stereo_jump = 0;
  }
  t_reverb_network<kBodyLine>& n = s->net;
  for (int i = 0; i < frames; ++i) {
    if (s->stereo_countdown < 1) {
      s->stereo_value.step();
      if (s->stereo_value.value != s->last_stereo) {
        s->stereo_gain = std::sin(1.570795f * s->stereo_value.value);
        s->last_stereo = s->stereo_value.value;
      }
      s->stereo_countdown = 9;
    } else {
      --s->stereo_countdown;
    }
    // A non-finite sample kept in a filter or a line would sound for good.
    const float x = finite_or_zero(in[i]);
    for (int k = 0; k < 4; ++k) {
      const float a = n.allpass_tap(k);
      n.write_head(k, a, n.output[k] + x + g * a + kReverbGuard, g);
    }
    n.run_filters();
    const float* y = n.output;
    const float sum = y[0] + y[1] + y[2] + y[3];
    const float difference = (y[0] + y[2] - y[1] - y[3]) * s->stereo_gain;
    const float dry = x * s->dry.value, wet = s->wet.value, master = s->master.value;
    out_l[i] = (dry + (sum + difference) * wet) * master;
    out_r[i] = (dry + (sum - difference) * wet) * master;
    s->master.step();
    s->dry.step();
    s->wet.step();
  }
}

int soundboard_set_value(t_module* m, t_message* message) {
  t_soundboard* s = soundboard_of(m);
  s->stereo_changed = 1; // whatever the message
  const int id = message ? message->id : 0;
  const bool plain = message && message->kind == MSG_VALUE && id >= 2 && id <= 6;
  float v = 0.0f;
  if (plain) {
    v = message->value.f;
    if (!std::isfinite(v))
      return 0;
  } else if (!position_of(message, &v)) {
    return 0;
  }
  // Only a position (held within 0..127) is taken as a whole number; a plain
  // value may lie beyond every int.
  const int p = plain ? 0 : static_cast<int>(v);
  if (set_common(s, id, plain, v, p))
    return 0;
  switch (id) {
  case 1:
    soundboard_size(s, v);
    break;
  case 7:
    soundboard_on_off(s, v);
    break;
  case 8:
    s->preset.setPosition(p);
    soundboard_reset_lines(s);
    break;
  case 9:
    s->stereo.setPosition(p);
    break;
  default:
    break;
  }
  return 0;
}

int soundboard_get_value(t_module* m, int id, t_message* out) {
  const t_soundboard* s = soundboard_of(m);
  if (answer_common(m, s, id, out))
    return 0;
  switch (id) {
  case 8:
    // Reading the preset back has no side effect: the lines are rebuilt
    // only when the preset changes.
    return answer_position(m, id, out, s->preset.getPosition());
  case 9:
    return answer_position(m, id, out, s->stereo.getPosition());
  default:
    answer_header(m, id, out);
    return 1;
  }
}

int soundboard_save(t_module* m, std::ostream& out, const char* indent) {
  const t_soundboard* s = soundboard_of(m);
  save_common(out, indent, s);
  state_write_key(out, indent, " type             ", s->preset.value());
  state_write_key(out, indent, " stereo            ", s->stereo.value());
  state_write_key(out, indent, " bypass           ", static_cast<int>(s->bypass));
  return 0;
}

int soundboard_load(t_module* m, std::istream& in) {
  t_soundboard* s = soundboard_of(m);
  static const int posts[] = {2, 4, 5, 1, 3, 6, 7, 8, 9};
  load_state(s, in, posts);
  s->stereo_changed = 1;
  s->stereo_jump = 1;
  return 0;
}

void soundboard_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_soundboard>(m, rate); }

void soundboard_reset(t_module* m) {
  t_soundboard* s = soundboard_of(m);
  s->dry.snap();
  soundboard_reset_lines(s);
  s->stereo_countdown = 0;
}
