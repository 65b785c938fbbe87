/*
 * Records two signals into circular buffers and either passes them through or replays a short
 * window of the recording in a loop. Each block first turns the parameters into buffer positions:
 * the window from v to w, and the slot where recording stops. The frame loop then runs in one of
 * two modes, and a trigger crossing switches it from passing through to replaying in mid-block.
 * Write, replay and capture positions and the last trigger sample are carried from block to block
 * in the module. A capture clears the arm parameter at the end of its block.
 */
#include "modules/effects/scope_repeater.h"

#include <cmath>
#include <cstring>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/line_records.h"

namespace {

// Valid because the module is the first member of t_repeater.
t_repeater* repeater_of(t_module* m) { return reinterpret_cast<t_repeater*>(m); }

int bounded_int(const t_repeater_switch& p) { return static_cast<int>(bounded_value(p)); }

// x into 0..32766, negatives included.
int wrap(long long x) {
  // The remainder takes the sign of x, so -441 stays -441 and is lifted to 32326.
  const long long r = x % kRepeaterBuffer;
  return static_cast<int>(r < 0 ? r + kRepeaterBuffer : r);
}

// Frames in `seconds` at `rate`, truncated toward zero as an int conversion
// does, held far inside the range of long long.
long long frames_in(float seconds, float rate) {
  const float product = seconds * rate;
  // Written as a negated comparison so that a NaN lands here too and yields 0. The limits matter
  // because converting a float outside the range of long long is undefined.
  if (!(product > -1e15f))
    return product < 0.0f ? -1000000000000000LL : 0;
  if (product > 1e15f)
    return 1000000000000000LL;
  return static_cast<long long>(product);
}

}  // namespace

t_module* create_repeater(const char* line) {
  t_repeater* r = new_rated_line_object<t_repeater>(line, "repeater", 2, 2);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->on_off.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 0);
  r->arm.init(1, 0.0f, 1.0f, 0.0f, "arm", 0);
  r->source.init(2, 0.0f, 2.0f, 2.0f, "source", 0);
  r->level.init(3, 0.001f, 1.0f, 0.5f, "level", 0);
  r->level_inv.init(4, 0.0f, 1.0f, 0.0f, "level_inv", 0);
  r->slope.init(5, 0.0f, 1.0f, 1.0f, "slope", 0);
  r->length.init(6, 0.001f, 0.1f, 0.05f, "length", 0);
  r->offset.init(7, -0.01f, 0.01f, 0.0f, "offset", 0);
  Parameter* const parameters[] = {&r->on_off, &r->arm,   &r->source, &r->level,
                                   &r->level_inv, &r->slope, &r->length, &r->offset};
  for (Parameter* p : parameters)
    module_register_parameter(m, p, 0);
  // Starts equal to the parameter so that the first block does not see a change of source.
  r->last_source = bounded_int(r->source);
  r->repeating = 0;
  m->process = repeater_process;
  return m;
}

void repeater_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  t_repeater* r = repeater_of(m);
  const float* in1 = module_input_or_silence(m, 1);
  const float* in2 = module_input_or_silence(m, 2);
  float* out1 = module_output_buffer(m, 1);
  float* out2 = module_output_buffer(m, 2);
  if (!out1 || !out2)
    return;

  // While off, nothing is recorded and the arm parameter is not consumed, so a pending arm takes
  // effect once the module is on again.
  if (bounded_int(r->on_off) == 0) {
    std::memcpy(out1, in1, sizeof(float) * static_cast<size_t>(frames));
    std::memcpy(out2, in2, sizeof(float) * static_cast<size_t>(frames));
    return;
  }

  const int a = bounded_int(r->arm);
  const int e = bounded_int(r->source);
  const int s = bounded_int(r->slope);
  const float level = bounded_int(r->level_inv) == 1 ? -bounded_value(r->level) : bounded_value(r->level);
  const float rate = r->sample_rate;
  const bool was_repeating = r->repeating != 0;
  bool repeating = was_repeating;
  float previous = r->previous_trigger;
  int write = r->write_index;
  int replay = r->replay_position;
  int capture = r->capture_point;

  // The last trigger sample came from the other signal, so it is dropped rather than compared with
  // the new one.
  if (e != r->last_source) {
    repeating = false;
    r->last_source = e;
    previous = 0.0f;
  }
  if (a != 0)
    repeating = false;

  // The window around the capture point.
  const int v = wrap(frames_in(bounded_value(r->offset), rate) + capture);
  const int w = wrap(frames_in(bounded_value(r->length), rate) + v);
  // The frame loop turns back only on exactly w, so a position left beyond a shortened window
  // would run on through the buffer. With v = 100, w = 1100 and replay at 2000 it returns to 100.
  if ((v < w && replay >= w) || (w < v && replay > w && replay < v))
    replay = v;

  const long long margin = frames_in(0.01f, rate);
  int stop;
  bool armed;
  if (e != 0 || a == 0) {
    stop = wrap(capture - margin);
    armed = a != 0;
  } else {
    // Armed without a trigger source: capture at once.
    repeating = true;
    replay = v;
    // Recording halts 0.01 s short of a full circle, which preserves the frames just before the
    // capture. At 44.1 kHz that is 441 frames: a capture at 1000 stops at 559, after 32326 frames.
    stop = wrap(write - margin);
    capture = write;
    armed = false;
  }

  for (int i = 0; i < frames; ++i) {
    const float x1 = in1[i], x2 = in2[i];
    if (repeating) {
      if (write != stop) {
        r->buffer1[write] = x1;
        r->buffer2[write] = x2;
      }
      if (replay == v) {
        out1[i] = 2.0f;
        out2[i] = 2.0f;
      } else {
        out1[i] = r->buffer1[replay];
        out2[i] = r->buffer2[replay];
      }
      previous = 0.0f;
    } else {
      r->buffer1[write] = x1;
      r->buffer2[write] = x2;
      out1[i] = x1;
      out2[i] = x2;
      if (e == 0) {
        previous = 0.0f;
        if (write != stop)
          write = wrap(write + 1);
        continue;
      }
      const float t = e == 1 ? x2 : x1;
      // Needs a crossing, not just a level: rising through 0.5, the pair 0.5 then 0.6 fires, while
      // 0.6 then 0.7 does not. After a reset the previous sample counts as 0, so a first sample of
      // 0.8 fires as well.
      const bool fired = armed && (s == 1 ? previous <= level && level < t
                                          : previous >= level && level > t);
      previous = t;
      if (!fired) {
        if (write != stop)
          write = wrap(write + 1);
        continue;
      }
      repeating = true;
      out1[i] = 2.0f;
      out2[i] = 2.0f;
      replay = v;
      stop = wrap(write - margin);
      capture = write;
      armed = false;
    }
    replay = wrap(replay + 1);
    // w itself is not played, so one repetition lasts w - v frames, marker included: 2205 for 0.05
    // s at 44.1 kHz.
    if (replay == w)
      replay = v;
    if (write != stop)
      write = wrap(write + 1);
  }

  // Without this reset the next block would find the module armed and end the repetition that has
  // just begun.
  if (a != 0 && !armed) {
    r->arm.setPosition(0);
    module_gui_post_int(m->gui_writer, m, 1, 0);
  }
  // Compares only the block's start and end, so a rearm that fires again within one block posts
  // nothing.
  if (repeating != was_repeating)
    module_gui_post_int(m->gui_writer, m, 8, repeating ? 1 : 0);
  r->repeating = repeating ? 1 : 0;
  r->write_index = write;
  r->replay_position = replay;
  r->capture_point = capture;
  r->previous_trigger = previous;
}
