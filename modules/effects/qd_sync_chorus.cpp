/*
 * Turns clock edges into a modulation phase and uses it to swing fractional reads around a fixed
 * delay in two ring buffers. For each frame, process_mode takes a phase from clock_step, writes
 * the input into both lines, reads them back with minus_read and plus_read, mixes wet and dry, and
 * moves all indexes on together. Messages and state texts change the parameters, and place_reads
 * must follow a change of delay because it alone sets the distance between the write index and the
 * read bases. set_mode selects the processing variant by swapping the module's process pointer.
 */
#include "modules/effects/qd_sync_chorus.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_values.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/effects/delay_line.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

// The line length is a power of two, so an AND with this wraps an index in either direction: -5
// becomes 8187.
constexpr int kMask = kQdChorusLineFrames - 1;
// Counters stop here instead of wrapping.
constexpr int kCountLimit = 1 << 30;
// Widths beyond the line only wrap their reads; held here so that floor()
// always fits an int.
constexpr float kMaxWidth = static_cast<float>(kQdChorusLineFrames);

// The cast relies on module being the first member of the record.
t_qd_sync_chorus* of(t_module* m) { return reinterpret_cast<t_qd_sync_chorus*>(m); }

void post_parameter(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// trunc(seconds x rate) as a line index (wrapped).
// In single precision, as the stored presets expect (0.04 s x 44100 = 1764).
int line_frames(float seconds, float rate, float scale = 1.0f) {
  const float d = scale == 1.0f ? seconds * rate : seconds * rate * scale;
  if (!std::isfinite(d))
    return 0;
  // The fmod runs before the cast so that a huge product still fits an int, and the mask then
  // lifts a negative remainder into the line. With scale 0.42, 0.04 s at 44100 gives 740.88 and so
  // 740.
  return static_cast<int>(std::fmod(std::trunc(static_cast<double>(d)), static_cast<double>(kQdChorusLineFrames))) &
         kMask;
}

// A tempo at or below 0 (or not a number) stops the internal clock.
void update_half_tick(t_qd_sync_chorus* c) {
  // Frames for half a clock period, at 240 periods a beat: tempo 120 at 44100 gives 1323000 /
  // 28800 = 45.9375. With infinity the counter in clock_step never passes the limit, so the level
  // stays put.
  c->half_tick = c->tempo > 0.0f ? c->sample_rate * 30.0f / (c->tempo * 240.0f)
                                 : std::numeric_limits<float>::infinity();
}

// Coarse 120 and fine 5 give 120.5. A positive result is copied into alt_tempo, so that parameter
// follows the coarse and fine fields.
void tempo_update(t_qd_sync_chorus* c) {
  c->coarse_f = static_cast<float>(c->tempo_coarse);
  c->fine_f = static_cast<float>(c->tempo_fine) * 0.1f;
  c->tempo = c->coarse_f + c->fine_f;
  update_half_tick(c);
  if (c->tempo > 0.0f)
    c->alt_tempo.setValue(c->tempo);
}

// Derives the clock edges per modulation cycle and also chooses the clock source, so a source set
// by message 1 holds only until this runs again.
void sync_update(t_qd_sync_chorus* c) {
  const float* table = get_sync_division_table();
  if (c->sync_index <= 0) {
    c->ticks_per_cycle = static_cast<int>(6.0f * table[7]);
    c->clock_source = 0;
  } else {
    // An index from a message or a state text can exceed the table; it is lowered to the last
    // entry before the lookup.
    if (c->sync_index >= kSyncDivisionCount)
      c->sync_index = kSyncDivisionCount - 1;
    c->ticks_per_cycle = static_cast<int>(60.0f * table[c->sync_index]);
    c->clock_source = 1;
  }
}

// The read base moves to 0 and the write index and second read base follow
// the delay.
void place_reads(t_qd_sync_chorus* c, int read_base) {
  // At 0.04 s and 44100 the write index lands 1764 frames ahead of the read base and the second
  // base 740 ahead, which is 1024 behind the write index. These distances last until the next
  // call, since advance moves all three by one.
  const float delay = c->delay.value();
  c->write_index = (read_base + line_frames(delay, c->sample_rate)) & kMask;
  c->second_read_base = (read_base + line_frames(delay, c->sample_rate, 0.42f)) & kMask;
}

// One sample of the clock follower; the modulation phase of this sample.
inline float clock_step(t_qd_sync_chorus* c, float clock_in) {
  if (c->clock_source == 0) {
    c->clock_counter += 1.0f;
    if (c->clock_counter > c->half_tick) {
      // Subtracting the half period instead of zeroing the counter keeps the fraction, so a length
      // such as 45.9375 frames is right on average.
      c->clock_counter -= c->half_tick;
      c->clock_level = c->clock_level > 0.5f ? 0.0f : 1.0f;
    }
  } else if (c->clock_source == 1) {
    c->clock_level = clock_in;
  }
  const float b = c->clock_level;
  if (b < 0.1f) {
    // A low level re-arms the detector: edge_armed is 1 while the clock stays high, so a long
    // pulse counts as one edge.
    c->edge_armed = 0;
    if (c->since_edge < kCountLimit)
      ++c->since_edge;
  } else if (!c->edge_armed) {
    // An edge: k is the number of frames since the previous one, n the edges that make a cycle.
    const int k = c->since_edge, n = c->ticks_per_cycle;
    float d;
    if (c->tick < n) {
      // Spreads the phase still to go over the edges still to come at the latest interval. With n
      // 60, tick 15, phase 0.25 and k 92 this is 0.75 / (45 x 92), about 0.000181 a frame. A tempo
      // change therefore bends the slope without making the phase jump.
      d = (1.0f - c->phase) / (static_cast<float>(n - c->tick) * static_cast<float>(k));
      ++c->tick;
    } else {
      // The cycle has had all its edges: the phase restarts at 0 and this edge counts as the first
      // of the new cycle.
      c->tick = 1;
      c->phase = 0.0f;
      d = 1.0f / (static_cast<float>(n) * static_cast<float>(k));
    }
    // No frames counted yet means no interval to divide by, so the phase rests until the next
    // edge.
    if (k == 0) {
      d = 0.0f;
    } else if (d < 0.0f) {
      // The phase can step slightly past 1 before its last edge, which makes the slope negative;
      // it is held at 1 rather than run backwards.
      c->phase = 1.0f;
      d = 0.0f;
    }
    c->increment = d;
    // Counting this frame as 1 makes k the exact distance in frames at the next edge.
    c->since_edge = 1;
    c->edge_armed = 1;
  } else if (c->since_edge < kCountLimit) {
    ++c->since_edge;
  }
  const float phase = c->phase;
  // The phase stops growing once it reaches 1, so when the clock stops the modulation finishes its
  // cycle and then holds. The value returned is the one before this step.
  if (phase < 1.0f)
    c->phase = phase + c->increment;
  return phase - std::floor(phase);
}

// m + 1 frames behind base.
inline float minus_read(const float* line, int base, float m) {
  // The offset swings below zero as well; floor, unlike truncation, keeps the fraction within 0..1
  // there. For m = 2.25 the taps lie 2 to 5 frames behind base and the read falls 3.25 behind.
  const float e = std::floor(m);
  float w[4];
  cubic_weights(m - e, w);
  const int at = base - static_cast<int>(e);
  return w[0] * line[at & kMask] + w[1] * line[(at - 1) & kMask] + w[2] * line[(at - 2) & kMask] +
         w[3] * line[(at - 3) & kMask];
}

// 2 - m frames behind base.
inline float plus_read(const float* line, int base, float m) {
  const float e = std::floor(m);
  float w[4];
  cubic_weights(m - e, w);
  const int at = base + static_cast<int>(e);
  // The weights run in reverse because the fraction moves the read forward here. For m = 2.25 the
  // taps run from base + 2 down to base - 1 and the read falls 0.25 ahead of base.
  return w[3] * line[at & kMask] + w[2] * line[(at - 1) & kMask] + w[1] * line[(at - 2) & kMask] +
         w[0] * line[(at - 3) & kMask];
}

// The block's parameter values, held within their ranges, and the width.
struct t_block_values {
  float mix, spread, feedback, width;
};

t_block_values block_values(const t_qd_sync_chorus* c, float share) {
  t_block_values v;
  const float delay = bounded_value(c->delay), depth = bounded_value(c->depth);
  v.mix = bounded_value(c->mix);
  v.spread = bounded_value(c->spread);
  v.feedback = bounded_value(c->feedback);
  // The swing is limited to a share of the delay so that the forward read stays behind the write
  // index. A delay of 0.04 s with depth 0.05 s and share 0.95 gives 0.038 s, or about 1676 of the
  // 1764 frames at 44100.
  float u = depth > share * delay ? delay * c->sample_rate * share : depth * c->sample_rate;
  // Written so that a value that is not a number also ends up as kMaxWidth.
  v.width = u < kMaxWidth ? u : kMaxWidth;
  return v;
}

void advance(t_qd_sync_chorus* c) {
  c->write_index = (c->write_index + 1) & kMask;
  c->read_base = (c->read_base + 1) & kMask;
  c->second_read_base = (c->second_read_base + 1) & kMask;
}

// Mode 0: two voices in opposite directions, cross-mixed by the spread, with
// feedback. Mode 1: two tap pairs a quarter cycle apart, no feedback. Mode 2:
// both channels alike, with feedback, no spread.
template <int Mode>
void process_mode(t_module* m, int frames) {
  t_qd_sync_chorus* c = of(m);
  const float* clock = module_input_buffer(m, 1);
  const float* in_l = module_input_buffer(m, 2);
  const float* in_r = module_input_buffer(m, 3);
  float* out_l = module_output_buffer(m, 1);
  float* out_r = module_output_buffer(m, 2);
  // Mode 1 needs the smaller share because its second base sits 0.42 of the delay ahead of the
  // first, leaving 0.58 up to the write index; 0.399 is below both.
  const t_block_values v = block_values(c, Mode == 1 ? 0.399f : 0.95f);
  for (int i = 0; i < frames; ++i) {
    const float phase = clock_step(c, clock[i]);
    const float mod = v.width * qd_chorus_sine(phase);
    float lw, rw;
    if (Mode == 1) {
      // Reflecting the phase around a quarter turns the sine into a cosine: phase 0 reads the
      // shape at 0.25, its peak, and phase 0.5 gives -0.25, wrapped to 0.75, its trough. The wrap
      // matters because the quintic only holds on 0..1.
      const float q = 0.25f - phase;
      const float mod2 = v.width * qd_chorus_sine(q - std::floor(q));
      // A non-finite sample kept in a line would sound for good.
      c->left_line[c->write_index] = finite_or_zero(in_l[i]);
      c->right_line[c->write_index] = finite_or_zero(in_r[i]);
      lw = minus_read(c->left_line, c->read_base, mod) + minus_read(c->left_line, c->second_read_base, mod2);
      rw = plus_read(c->right_line, c->read_base, mod) + plus_read(c->right_line, c->second_read_base, mod2);
    } else {
      // A non-finite sample kept in a line would circulate for good.
      c->left_line[c->write_index] = c->last_left * v.feedback + 1e-22f + finite_or_zero(in_l[i]);
      // The feedback is the wet sample of the previous frame, taken before the spread. The tiny
      // constant keeps a decaying loop out of the slow denormal range.
      c->right_line[c->write_index] = c->last_right * v.feedback + 1e-22f + finite_or_zero(in_r[i]);
      lw = minus_read(c->left_line, c->read_base, mod);
      rw = Mode == 0 ? plus_read(c->right_line, c->read_base, mod) : minus_read(c->right_line, c->read_base, mod);
    }
    if (Mode == 2) {
      out_l[i] = v.mix * lw + (1.0f - v.mix) * in_l[i];
      out_r[i] = v.mix * rw + (1.0f - v.mix) * in_r[i];
    } else {
      // Spread 0.5 gives both channels the same average of the two voices; 1 sends each voice
      // wholly to the opposite channel.
      out_l[i] = v.mix * (v.spread * rw + (1.0f - v.spread) * lw) + (1.0f - v.mix) * in_l[i];
      out_r[i] = v.mix * (v.spread * lw + (1.0f - v.spread) * rw) + (1.0f - v.mix) * in_r[i];
    }
    // Mode 1 stores these too although it has no feedback, so a switch to mode 0 or 2 continues
    // from the latest wet samples.
    c->last_left = lw;
    c->last_right = rw;
    advance(c);
  }
}

void qd_sync_chorus_process(t_module* m, int frames) { process_mode<0>(m, frames); }
void qd_sync_chorus_process_mode1(t_module* m, int frames) { process_mode<1>(m, frames); }
void qd_sync_chorus_process_mode2(t_module* m, int frames) { process_mode<2>(m, frames); }

// Any number other than 0 and 2 runs as mode 1, while the field keeps the number given, which
// get_value and save report.
void set_mode(t_qd_sync_chorus* c, int mode) {
  c->mode = mode;
  c->module.process = mode == 0 ? qd_sync_chorus_process
                                : (mode == 2 ? qd_sync_chorus_process_mode2 : qd_sync_chorus_process_mode1);
}

int qd_sync_chorus_set_value(t_module* m, t_message* message) {
  t_qd_sync_chorus* c = of(m);
  float x;
  // Only controller positions (kinds 1 and 2), held to 0..127.
  if (!message_position_in_range(message, &x))
    return 0;
  const int p = static_cast<int>(x);
  switch (message->id) {
  case 1:
    c->clock_source = p;
    break;
  case 2:
    c->tempo_coarse = p + 1;
    tempo_update(c);
    break;
  case 3:
    c->tempo_fine = p;
    tempo_update(c);
    break;
  case 4:
    c->sync_index = p;
    sync_update(c);
    break;
  case 10: {
    c->alt_tempo.setPositionFloat(x);
    const float v = c->alt_tempo.value();
    // The tempo is cut to tenths: 97.38 becomes coarse 97 and fine 3, and tempo_update then writes
    // 97.3 back into alt_tempo.
    c->tempo_fine = static_cast<int>((v - std::trunc(v)) * 10.0f);
    c->tempo_coarse = static_cast<int>(v);
    tempo_update(c);
    break;
  }
  case 16:
    c->delay.setPositionFloat(x);
    // Keeping the current read base lets the reads carry on from where they are; the write index
    // and the second base jump instead.
    place_reads(c, c->read_base);
    break;
  case 17: c->mix.setPositionFloat(x); break;
  case 18: c->spread.setPositionFloat(x); break;
  case 19: set_mode(c, p); break;
  case 20: c->depth.setPositionFloat(x); break;
  case 21: c->feedback.setPositionFloat(x); break;
  default: break;
  }
  return 0;
}

int qd_sync_chorus_get_value(t_module* m, int id, t_message* out) {
  const t_qd_sync_chorus* c = of(m);
  answer_header(m, id, out);
  switch (id) {
  case 1: out->value.i = c->clock_source; return 0;
  // Saturating: a state text may set the coarse tempo to INT_MIN.
  case 2: out->value.i = ParameterIntValue::saturate(static_cast<int64_t>(c->tempo_coarse) - 1); return 0;
  case 3: out->value.i = c->tempo_fine; return 0;
  case 4: out->value.i = c->sync_index; return 0;
  case 10: out->value.i = c->alt_tempo.getPosition(); return 0;
  case 16: out->value.i = c->delay.getPosition(); return 0;
  case 17: out->value.i = c->mix.getPosition(); return 0;
  case 18: out->value.i = c->spread.getPosition(); return 0;
  case 19: out->value.i = c->mode; return 0;
  case 20: out->value.i = c->depth.getPosition(); return 0;
  case 21: out->value.i = c->feedback.getPosition(); return 0;
  // An unknown id answers 0 and reports it through the return value 1.
  default: out->value.i = 0; return 1;
  }
}

// Parameters are stored as values, not controller positions. alt_tempo has no key because loading
// derives it again from the coarse and fine tempo.
int qd_sync_chorus_save(t_module* m, std::ostream& out, const char* indent) {
  const t_qd_sync_chorus* c = of(m);
  state_write_key(out, indent, "clock_source_param   ", c->clock_source);
  state_write_key(out, indent, "tempo_coarse_param   ", c->tempo_coarse);
  state_write_key(out, indent, "tempo_fine_param     ", c->tempo_fine);
  state_write_key(out, indent, "steps_param          ", c->sync_index);
  state_write_key(out, indent, "delay                ", c->delay.value());
  state_write_key(out, indent, "mix                  ", c->mix.value());
  state_write_key(out, indent, "spread               ", c->spread.value());
  state_write_key(out, indent, "depth                ", c->depth.value());
  state_write_key(out, indent, "feedback             ", c->feedback.value());
  state_write_key(out, indent, "mode                 ", c->mode);
  return 0;
}

int qd_sync_chorus_load(t_module* m, std::istream& in) {
  t_qd_sync_chorus* c = of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float v;
    // Values that are not finite numbers are skipped.
    if (!state_value_float(word, &v))
      continue;
    const int whole = parameter_trunc_int(v);
    if (key == "clock_source_param") {
      c->clock_source = whole;
    } else if (key == "tempo_coarse_param") {
      c->tempo_coarse = whole;
    } else if (key == "tempo_fine_param") {
      c->tempo_fine = whole;
    } else if (key == "steps_param") {
      c->sync_index = whole;
    } else if (key == "delay") {
      c->delay.setValue(v);
      c->read_base = 0;
      place_reads(c, 0);
    } else if (key == "mix") {
      c->mix.setValue(v);
    } else if (key == "spread") {
      c->spread.setValue(v);
    } else if (key == "depth") {
      c->depth.setValue(v);
    } else if (key == "feedback") {
      c->feedback.setValue(v);
    } else if (key == "mode") {
      set_mode(c, whole);
    }
  }
  // Keys may come in any order and the tempo depends on two of them, so the derived fields are
  // computed once after the last pair.
  qd_sync_chorus_recompute(c);
  if (m->save_flag)
    for (int id : {1, 10, 2, 3, 4, 16, 17, 18, 20, 21, 19})
      post_parameter(m, id);
  return 0;
}

void qd_sync_chorus_set_sample_rate(t_module* m, int rate) {
  t_qd_sync_chorus* c = of(m);
  if (rate <= 0)
    return;
  c->sample_rate = static_cast<float>(rate);
  update_half_tick(c);
}

// Silences the lines and the feedback but leaves the clock follower's phase and counters as they
// are.
void qd_sync_chorus_reset(t_module* m) {
  t_qd_sync_chorus* c = of(m);
  c->read_base = 0;
  place_reads(c, 0);
  c->last_left = c->last_right = 0.0f;
  std::memset(c->left_line, 0, sizeof c->left_line);
  std::memset(c->right_line, 0, sizeof c->right_line);
}

}  // namespace

void qd_sync_chorus_recompute(t_qd_sync_chorus* c) {
  tempo_update(c);
  sync_update(c);
}

t_module* create_qd_sync_chorus(const char* line) {
  t_qd_sync_chorus* c = new_rated_line_object<t_qd_sync_chorus>(line, "qd_sync_chorus", 3, 2);
  if (!c)
    return nullptr;
  t_module* m = &c->module;
  t_record_slots slots{nullptr, qd_sync_chorus_process, qd_sync_chorus_set_value, qd_sync_chorus_get_value,
                       qd_sync_chorus_save, qd_sync_chorus_load, qd_sync_chorus_set_sample_rate};
  slots.reset = qd_sync_chorus_reset;
  module_install_slots(m, slots);
  c->tempo_coarse = 120;
  c->tempo_fine = 0;
  c->sync_index = 7;
  c->clock_source = 0;
  c->alt_tempo.init(10, 2.0f, 240.0f, 60.0f, "alt_tempo", 13);
  c->delay.init(16, 0.001f, 0.15f, 0.04f, "delay", 0);
  c->mix.init(17, 0.0f, 1.0f, 0.0f, "mix", 2);
  c->spread.init(18, 0.5f, 1.0f, 0.5f, "spread", 0);
  c->depth.init(20, 0.0001f, 0.05f, 0.0005f, "depth", 0);
  c->feedback.init(21, 0.01f, 0.999f, 0.01f, "feedback", 0);
  // Needs alt_tempo initialised, since it writes 120 into it. With sync_index 7 it also sets the
  // clock source to 1, so a new record follows input 1.
  qd_sync_chorus_recompute(c);
  c->read_base = 0;
  // Depends on the sample rate and on the delay's initial value, so it comes after both.
  place_reads(c, 0);
  set_mode(c, 0);
  // Only alt_tempo and mix are registered; the other ids are handled in qd_sync_chorus_set_value.
  module_register_parameter(m, &c->alt_tempo, 0);
  module_register_parameter(m, &c->mix, 0);
  return m;
}
