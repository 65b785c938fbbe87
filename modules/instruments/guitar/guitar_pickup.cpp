/*
 * Turns two input waves into one pickup signal: each wave is written into its own ring line, reads
 * at several delays are summed, and a two-pole low-pass filters the sum. Parameter messages raise
 * flags, and the next block that runs switched on copies the values into ramps and states.
 * control_update then steps these every ten frames and recomputes filters, trim gain or read
 * positions where something moved. Creation and reset raise both flags, so the first active block
 * takes the parameter values directly instead of gliding to them.
 */
#include "modules/instruments/guitar/guitar_pickup.h"

#include <cstring>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modules/instruments/creation_line.h"
#include "modules/instruments/guitar/string_designers.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kBlockLength = 1024;  // every buffer of the graph holds this many samples
constexpr int kRampSteps = 400;     // control steps of a message's ramp (4000 frames)
constexpr int kControlFrames = 10;
constexpr float kHumbuckerSpread = 0.016f;
constexpr float kBothGain = 0.7072136f;

t_guitar_pickup* pickup_of(t_module* module) { return reinterpret_cast<t_guitar_pickup*>(module); }

// A ramp starts from the value already reached, so a message arriving during a ramp causes no
// jump; the increment is made afresh over the full length. From 5000 to 6000 over 400 steps it is
// 2.5 per control step.
void start_ramp(PickupRamp& r, float v, bool snap) {
  if (snap) {
    r.current = r.target = v;
    r.steps_left = 0;
    r.length = kRampSteps;
  } else if (v != r.current) {
    r.target = v;
    r.increment = (v - r.current) / static_cast<float>(r.length);
    r.steps_left = r.length;
  } else {
    r.target = r.current;
    r.steps_left = 0;
  }
}

// One control step; true when the value moved away from what the
// coefficients were last made from.
bool step_ramp(PickupRamp& r) {
  // The last step assigns the target, so rounding gathered by the repeated additions does not
  // remain.
  if (r.steps_left == 1) {
    r.current = r.target;
    r.steps_left = 0;
  } else if (r.steps_left > 1) {
    r.current += r.increment;
    --r.steps_left;
  }
  // Comparing with applied instead of counting steps also reports a snapped value, which has no
  // steps left, exactly once.
  if (r.current == r.applied)
    return false;
  r.applied = r.current;
  return true;
}

bool step_position(PickupPosition& p) {
  if (p.current == p.applied)
    return false;
  p.applied = p.current;
  return true;
}

// Resonant low-pass at f Hz with quality q. The cut-off stays below the
// Nyquist frequency (the catalogue allows rates down to 4000 Hz, under the
// 5000 Hz default) and the quality above 0.01, where the section is stable.
void design_lowpass(float* f, float frequency, float q, float fs) {
  // The comparisons are negated so that a value that is not a number fails them and takes the
  // limit too. At a rate of 8000 Hz the cut-off is held to 3600 Hz.
  if (!(frequency <= 0.45f * fs))
    frequency = 0.45f * fs;
  if (!(frequency >= 1.0f))
    frequency = 1.0f;
  if (!(q >= 0.01f))
    q = 0.01f;
  const double w = 6.283185307179586 * frequency / fs;
  const double alpha = std::sin(w) / (2.0 * q);
  const double c = std::cos(w);
  // Only b0, a1 and a2 are stored, already divided by 1 + alpha. The numerator is b0 times (1, 2,
  // 1), which lowpass applies itself, and the gain at 0 Hz is 1. The filter's memories are left
  // alone, so a redesign does not interrupt the sound.
  f[0] = static_cast<float>((1.0 - c) / (2.0 * (1.0 + alpha)));
  f[4] = static_cast<float>(-2.0 * c / (1.0 + alpha));
  f[5] = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
}

// The delay truncated toward zero, taken modulo the line so that no position
// however far (a plain value, a state text) leaves it.
int read_at(int write, float delay) {
  // With write 10 and a delay of 63 this gives (10 - 63) & 4095 = 4043; the outer mask wraps the
  // negative difference, which needs a power-of-two line length.
  return (write - (parameter_trunc_int(delay) & kPickupLineMask)) & kPickupLineMask;
}

// Turns fractions of the string period into whole-sample delays behind the write index. At 48000
// Hz and 261.625 Hz the period is about 183.5 samples, so position 0.063 reads 11 samples back; a
// humbucker adds reads at 2 and 14.
void place_reads(t_guitar_pickup* p) {
  const float period = p->sample_rate / p->reference_frequency;
  const float d = p->type_state.applied == 1 ? kHumbuckerSpread : 0.0f;
  const float positions[2] = {p->position1_state.applied, p->position2_state.applied};
  for (int k = 0; k < 2; ++k) {
    int* r = p->read_index + 4 * k;
    r[0] = read_at(p->write_index, d * period);
    r[1] = read_at(p->write_index, positions[k] * period);
    r[2] = read_at(p->write_index, (positions[k] + d) * period);
    r[3] = p->write_index;
  }
}

void control_update(t_guitar_pickup* p) {
  bool reads = false;
  // A switch change must place the reads again as well: process advances only the reads of the
  // pickups in use, so those of an idle one lose their distance to the write index.
  for (PickupChoice* c : {&p->type_state, &p->switch_state}) {
    if (c->applied != c->last) {
      c->last = c->applied;
      reads = true;
    }
  }
  // Each step is taken in its own statement, because calling step_ramp inside the || conditions
  // below would skip the second ramp whenever the first one moved.
  const bool f1 = step_ramp(p->frequency1_ramp);
  const bool q1 = step_ramp(p->Q1_ramp);
  step_ramp(p->volume1_ramp);
  const bool f2 = step_ramp(p->frequency2_ramp);
  const bool q2 = step_ramp(p->Q2_ramp);
  step_ramp(p->volume2_ramp);
  const bool trim = step_ramp(p->trim2_ramp);
  reads = step_position(p->position1_state) | reads;
  reads = step_position(p->position2_state) | reads;
  // The update frame itself counts as one of the ten: nine frames count down from 9 to 0 and the
  // tenth updates again.
  p->countdown = kControlFrames - 1;
  // Decibels to amplitude: 6 dB gives 10^0.3, about 2.
  if (trim)
    p->trim_gain = static_cast<float>(std::pow(10.0, 0.05 * p->trim2_ramp.current));
  if (f1 || q1)
    design_lowpass(p->lowpass1, p->frequency1_ramp.current, p->Q1_ramp.current, p->sample_rate);
  if (f2 || q2)
    design_lowpass(p->lowpass2, p->frequency2_ramp.current, p->Q2_ramp.current, p->sample_rate);
  if (reads)
    place_reads(p);
}

// Type and switch are taken over directly, positions jump at the next control step, and the
// remaining values go through ramps.
void apply_changes(t_guitar_pickup* p) {
  p->type_state.applied = parameter_trunc_int(p->type.value());
  p->switch_state.applied = parameter_trunc_int(p->pickup_switch.value());
  p->position1_state.current = p->position1.value();
  p->position2_state.current = p->position2.value();
  const bool snap = p->snap != 0;
  start_ramp(p->frequency1_ramp, p->frequency1.value(), snap);
  start_ramp(p->Q1_ramp, p->Q1.value(), snap);
  start_ramp(p->volume1_ramp, p->volume1.value(), snap);
  start_ramp(p->frequency2_ramp, p->frequency2.value(), snap);
  start_ramp(p->Q2_ramp, p->Q2.value(), snap);
  start_ramp(p->volume2_ramp, p->volume2.value(), snap);
  start_ramp(p->trim2_ramp, p->trim2.value(), snap);
  // Forces a control update on the first frame of this block, so snapped values reach the
  // coefficients before a sample is computed.
  if (snap)
    p->countdown = 0;
  p->changed = 0;
  p->snap = 0;
}

// Slot 0 is delayed by the coil spread and slot 3 by nothing, so a humbucker adds the second
// coil's pair of reads. For a single coil the spread is 0 and slots 0 and 1 suffice.
inline float pickup_signal(const t_guitar_pickup* p, const int* r, bool humbucker) {
  float s = p->line2[r[0]] + p->line1[r[1]];
  if (humbucker)
    s += p->line2[r[3]] + p->line1[r[2]];
  return s;
}

// Direct form II: f[7] and f[8] hold the last two values of v and serve both the feedback and the
// numerator.
inline float lowpass(float* f, float s) {
  const float v = s - f[4] * f[7] - f[5] * f[8];
  const float y = f[0] * (v + 2.0f * f[7] + f[8]);
  f[8] = f[7];
  f[7] = v;
  return y;
}

void update_reference(t_guitar_pickup* p) {
  const float f = string_open_frequency(p->semitone_offset.getValue());
  // An offset far beyond any string leaves the reference where it was.
  if (std::isfinite(f) && f > 0.0f)
    p->reference_frequency = f;
}

}  // namespace

t_module* create_guitar_pickup(const char* line) {
  float rate = 0.0f, semitones = 0.0f;
  int block = 0;
  char name[kInstanceNameMax + 1];
  if (!read_rate_block_value_name(line, false, &rate, &block, &semitones, name))
    return nullptr;
  t_guitar_pickup* p = new_module_object<t_guitar_pickup>(3, 1, "guitar_pickup", name);
  if (p == nullptr)
    return nullptr;
  t_module* module = &p->module;
  p->sample_rate = rate;
  p->on_off.init(65535, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
  p->type.init(1, 0, "type", "Single Coil", "Humbucker", static_cast<const char*>(nullptr));
  p->pickup_switch.init(40, 0, "switch", "Neck", "Both", "Bridge", static_cast<const char*>(nullptr));
  p->frequency1.init(17, 2000.0f, 8000.0f, 5000.0f, "frequency1", 1);
  p->Q1.init(18, 0.5f, 2.0f, 0.9f, "Q1", 1);
  p->position1.init(16, 0.03f, 0.27f, 0.063f, "position1", 1);
  p->volume1.init(19, 0.0f, 1.0f, 1.0f, "volume1", 1);
  p->frequency2.init(33, 2000.0f, 8000.0f, 5000.0f, "frequency2", 1);
  p->Q2.init(34, 0.5f, 2.0f, 0.9f, "Q2", 1);
  p->position2.init(32, 0.03f, 0.27f, 0.23f, "position2", 1);
  p->volume2.init(35, 0.0f, 1.0f, 1.0f, "volume2", 1);
  // Its own id: sharing volume2's 35 would let one of the two shadow the
  // other in the list, the messages and the state text.
  p->trim2.init(36, -10.0f, 10.0f, 0.0f, "trim2", 1);
  guitar_direct_init(p->semitone_offset, 50, semitones, "semitone_offset");
  // start_ramp divides by length, so it has to be set before a ramp can start.
  for (PickupRamp* r : {&p->frequency1_ramp, &p->Q1_ramp, &p->volume1_ramp, &p->frequency2_ramp, &p->Q2_ramp,
                        &p->volume2_ramp, &p->trim2_ramp})
    r->length = kRampSteps;
  module->process = guitar_pickup_process;
  module->reset = guitar_pickup_reset;
  module->changed = guitar_pickup_changed;
  for (Parameter* q : {static_cast<Parameter*>(&p->on_off), static_cast<Parameter*>(&p->type),
                       static_cast<Parameter*>(&p->pickup_switch), static_cast<Parameter*>(&p->frequency1),
                       static_cast<Parameter*>(&p->Q1), static_cast<Parameter*>(&p->position1),
                       static_cast<Parameter*>(&p->volume1), static_cast<Parameter*>(&p->frequency2),
                       static_cast<Parameter*>(&p->Q2), static_cast<Parameter*>(&p->position2),
                       static_cast<Parameter*>(&p->volume2), static_cast<Parameter*>(&p->trim2)})
    module_register_parameter(module, q, 0);
  module_register_parameter(module, &p->semitone_offset, PARAM_NO_LOAD);
  p->changed = 1;
  p->snap = 1;
  for (float* f : {p->lowpass1, p->lowpass2}) {
    std::memset(f, 0, 9 * sizeof(float));
    f[0] = 1.0f;
  }
  p->trim_gain = 1.0f;
  // update_reference keeps the old value when the offset gives no usable frequency, so a positive
  // one must stand here first; place_reads divides by it.
  p->reference_frequency = 261.625f;
  update_reference(p);
  return module;
}

// Ramps and filters are not touched here; process picks the flags up at its next active block.
// Values restored from text snap instead of gliding.
void guitar_pickup_changed(t_module* module, int id, int mode) {
  t_guitar_pickup* p = pickup_of(module);
  p->changed = 1;
  if (mode == PARAM_CHANGED_FROM_TEXT)
    p->snap = 1;
  if (id == 50)
    update_reference(p);
}

void guitar_pickup_reset(t_module* module) {
  t_guitar_pickup* p = pickup_of(module);
  p->countdown = 0;
  p->changed = 1;
  p->snap = 1;
  // Only the memories are cleared, not the coefficients. The read and write indexes can stay too,
  // since only their distance matters.
  for (float* f : {p->lowpass1, p->lowpass2})
    f[6] = f[7] = f[8] = 0.0f;
  std::memset(p->line1, 0, sizeof p->line1);
  std::memset(p->line2, 0, sizeof p->line2);
}

void guitar_pickup_process(t_module* module, int frames) {
  t_guitar_pickup* p = pickup_of(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* in[3];
  for (int i = 0; i < 3; ++i)
    in[i] = module_input_or_silence(module, i + 1);
  // Switched off, the third input passes straight through. This returns before the changed flag is
  // looked at, so changes made meanwhile stay pending until the module is on again.
  if (p->on_off.getPosition() == 0) {
    std::memcpy(out, in[2], static_cast<size_t>(frames) * sizeof(float));
    return;
  }
  if (p->changed)
    apply_changes(p);
  for (int n = 0; n < frames; ++n) {
    if (p->countdown <= 0)
      control_update(p);
    else
      --p->countdown;
    // A non-finite sample kept in a line or a filter would sound for good.
    p->line1[p->write_index] = finite_or_zero(in[0][n]);
    p->line2[p->write_index] = finite_or_zero(in[1][n]);
    const bool humbucker = p->type_state.applied == 1;
    const int sw = p->switch_state.applied;
    // Only the pickups the switch uses read and move on.
    float y[2] = {0.0f, 0.0f};
    for (int k = 0; k < 2; ++k) {
      // Pickup k runs for switch value 2 * k, that is 0 or 2, and both run for 1.
      if (!(sw == 1 || sw == 2 * k))
        continue;
      int* r = p->read_index + 4 * k;
      y[k] = lowpass(k == 0 ? p->lowpass1 : p->lowpass2, pickup_signal(p, r, humbucker));
      // Moving the reads along with the write index keeps each delay constant between two calls of
      // place_reads.
      for (int j = 0; j < 4; ++j)
        r[j] = (r[j] + 1) & kPickupLineMask;
    }
    const float y1 = y[0], y2 = y[1];
    // Advanced only after the reads, so that a delay of 0 means the sample written in this same
    // frame.
    p->write_index = (p->write_index + 1) & kPickupLineMask;
    switch (sw) {
      case 0: out[n] = y1; break;
      case 2: out[n] = p->trim_gain * y2; break;
      case 1: out[n] = kBothGain * (y1 + p->trim_gain * y2); break;
      // A switch value outside 0 to 2 runs neither pickup and gives silence.
      default: out[n] = 0.0f; break;
    }
  }
}
