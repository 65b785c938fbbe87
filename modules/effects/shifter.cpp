/*
 * Transposes a signal by writing it into a ring and reading it back through two taps whose delay
 * drifts by one frame minus the ratio at each sample. Tuning messages and loaded state both end in
 * retune, which folds coarse, fine and range into the one exponent that the sample loop reads. The
 * loop keeps the write index and the tap offset in locals and stores them back at the end, so the
 * sweep carries on from block to block. Settings are read before the loop, so a message is heard
 * from the next block on.
 */
#include "modules/effects/shifter.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/effects/delay_line.h"
#include "modules/effects/octave_laws.h"

namespace {

constexpr int kMask = kShifterLineFrames - 1;
// Tap B reads b + Z < 2 Z frames back and the three-point read two more: the
// window is held so that both stay inside the line.
constexpr float kMaxWindow = static_cast<float>(kShifterLineFrames - 3) * 0.5f;
constexpr float kCoarseOffset = -2.3874702f;

t_shifter* of(t_module* m) { return reinterpret_cast<t_shifter*>(m); }

void post_parameter(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// Has to follow any change of coarse, fine or range. Coarse 0.5, fine 0 and range -1 give -0.5, a
// ratio of about 0.707.
void retune(t_shifter* s) { s->exponent = s->coarse + s->fine + static_cast<float>(s->range); }

// The line d frames (0 <= d < kMaxWindow x 2) behind write.
inline float tap(const float* line, int write, float d) {
  const int n = static_cast<int>(d);
  const int k = quad_fraction_index(d, n);
  // The index may go below 0 and the mask wraps it: write 3 and n 5 give -2, which becomes 8190.
  const int at = write - n;
  return kQuadWeights.w0[k] * line[at & kMask] + kQuadWeights.w1[k] * line[(at - 1) & kMask] +
         kQuadWeights.w2[k] * line[(at - 2) & kMask];
}

void shifter_process(t_module* m, int frames) {
  t_shifter* s = of(m);
  const float* in = module_input_buffer(m, 1);
  const float* pitch = module_input_buffer(m, 2);
  const float* mod1 = module_input_buffer(m, 3);
  const float* mod2 = module_input_buffer(m, 4);
  float* out = module_output_buffer(m, 1);
  float* line = s->line;
  const float rate = s->sample_rate, e = s->exponent;
  const float amount1 = s->modulation1, amount2 = s->modulation2;
  int write = s->write_index;
  float b = s->offset;
  for (int i = 0; i < frames; ++i) {
    line[write] = in[i];
    const float r = fast_exp2_inline(e + amount1 * mod1[i] + amount2 * mod2[i]);
    // Input 0 gives about 261.6 Hz, at a rate of 48000 a window of some 183.5 frames; one octave
    // up halves it.
    const float z_asked = rate / fast_exp2_inline(pitch[i] + 8.03133f);
    // At least a frame, at most what the line holds; not a number reads the
    // longest window and leaves b where it was.
    const float z = z_asked >= 1.0f ? (z_asked <= kMaxWindow ? z_asked : kMaxWindow) : (z_asked < 1.0f ? 1.0f : kMaxWindow);
    // A ratio of 2 shortens the delay by a frame a sample, so the tap advances two frames for one
    // written; 0.5 lengthens it by half a frame.
    const float moved = b + 1.0f - r;
    // b feeds the next sample, so one infinite or not-a-number step would stay in it; such a step
    // is dropped.
    if (std::isfinite(moved) && z_asked == z_asked) {
      if (moved >= 0.0f && moved < z) {
        b = moved;
      } else {
        // Floor-based modulo, whatever the ratio: b lands in [0, Z).
        const double w = static_cast<double>(moved) - static_cast<double>(z) * std::floor(static_cast<double>(moved) / z);
        b = static_cast<float>(w);
        // Rounding to float can turn a result just under z into z itself, which in the sweep is
        // the same point as 0.
        if (!(b >= 0.0f && b < z))
          b = 0.0f;
      }
    }
    // A b kept from a longer window stays below the longest one.
    const float a = tap(line, write, b);
    const float bb = tap(line, write, b + z);
    // When b wraps from 0 up to z, tap A lands on the delay tap B just had while g goes from 0 to
    // 1, so the output stays continuous.
    const float g = b / z;
    out[i] = g * a + (1.0f - g) * bb;
    write = (write + 1) & kMask;
  }
  s->write_index = write;
  s->offset = b;
}

int shifter_set_value(t_module* m, t_message* message) {
  t_shifter* s = of(m);
  float v;
  if (!message_position_in_range(message, &v))
    return 0;
  switch (message->id) {
  case 1:
    s->coarse = octave_coarse(v, kCoarseOffset);
    break;
  case 2:
    s->fine = octave_fine(v);
    break;
  case 3:
    s->range = static_cast<int>(v - 2.0f);
    break;
  // The amounts scale inputs in the sample loop and stay out of exponent, hence no retune and no
  // new readout.
  case 5:
    s->modulation1 = v * 0.015625f;
    return 0;
  case 6:
    s->modulation2 = v * 0.015625f;
    return 0;
  default:
    return 0;
  }
  retune(s);
  if (m->save_flag)
    post_parameter(m, 9);
  return 0;
}

int shifter_get_value(t_module* m, int id, t_message* out) {
  const t_shifter* s = of(m);
  double v;
  switch (id) {
  case 1:
    v = octave_coarse_position(s->coarse, -2.3874701367187505f);
    break;
  case 2:
    v = octave_fine_position(s->fine);
    break;
  case 3:
    v = static_cast<double>(s->range) + 2.5;
    break;
  case 5:
    v = s->modulation1 * 64.0f + 0.5f;
    break;
  case 6:
    v = s->modulation2 * 64.0f + 0.5f;
    break;
  case 9:
    v = std::exp2(static_cast<double>(s->exponent) + 8.03133);
    break;
  default:
    return 1;
  }
  answer_header(m, id, out);
  out->value.i = parameter_trunc_int(v);
  return 0;
}

int shifter_save(t_module* m, std::ostream& out, const char* indent) {
  const t_shifter* s = of(m);
  state_write_key(out, indent, " coarse       ", s->coarse);
  state_write_key(out, indent, " fine         ", s->fine);
  state_write_key(out, indent, " range        ", s->range);
  state_write_key(out, indent, " modulation1  ", s->modulation1);
  state_write_key(out, indent, " modulation2  ", s->modulation2);
  return 0;
}

int shifter_load(t_module* m, std::istream& in) {
  t_shifter* s = of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float v;
    if (!state_value_float(word, &v))
      continue;
    if (key == "coarse")
      s->coarse = v;
    else if (key == "fine")
      s->fine = v;
    else if (key == "range")
      s->range = parameter_trunc_int(v);
    else if (key == "modulation1")
      s->modulation1 = v;
    else if (key == "modulation2")
      s->modulation2 = v;
  }
  // exponent is not among the saved keys, so it is rebuilt from what the block supplied and what
  // it left as it was.
  retune(s);
  if (m->save_flag)
    for (int id : {1, 2, 3, 5, 6, 9})
      post_parameter(m, id);
  return 0;
}

}  // namespace

t_module* create_shifter(const char* line) {
  t_values_line f;
  if (!read_complete_values_line(line, 0, "shifter", &f))
    return nullptr;
  t_module* m = new_module_record(sizeof(t_shifter), 4, 1, "shifter", f.name);
  if (!m)
    return nullptr;
  module_install_slots(m, {nullptr, shifter_process, shifter_set_value, shifter_get_value, shifter_save,
                           shifter_load, store_sample_rate<t_shifter>});
  of(m)->sample_rate = f.sample_rate;
  return m;
}
