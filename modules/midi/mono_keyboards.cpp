/*
 * Plays the highest held note of a MIDI channel summary as gate, pitch and optional velocity.
 * keyboard_frame() does all the work for one frame: it steps the bend, takes in the note events
 * that are due, picks the note and writes the outputs. Both keyboard_tick() and keyboard_process()
 * go through it, so they share the frame counter and event cursor in the record. A reset is only
 * flagged and takes effect in the next frame that has a summary.
 */
#include "modules/midi/mono_keyboards.h"

#include <istream>
#include <ostream>

#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "platform/random15.h"

namespace {

// Relies on module being the first member of t_keyboard.
t_keyboard* keyboard_of(t_module* m) { return reinterpret_cast<t_keyboard*>(m); }

// A position of 127 gives 0.02, the largest random detuning in octaves.
float mono_error_of(float x) { return x * 0.007874016f * 0.02f; }

// One frame at element i of the outputs (any of which may be missing).
void keyboard_frame(t_keyboard* k, const t_midi_channel_state* s, float* gate, float* pitch,
                    float* velocity, int i) {
  // With a null summary, bend and notes stand still and the last values repeat, while the gate gap
  // and the frame counter run on.
  if (s) {
    // Bend: a wheel movement that arrives during a ramp waits for its end.
    if (k->bend.left > 0)
      key_ramp_step(&k->bend);
    else
      key_ramp_to(&k->bend, static_cast<float>(s->pitch - 8192) * 0.0001220703125f *
                                k->pitch_wheel_range);

    // The all-notes-off mark stands for the whole host block.
    if (s->all_notes_off || k->reset_pending) {
      for (int j = 0; j < KEYBOARD_HELD_NOTES; ++j) {
        k->held_notes[j] = 0;
        k->held_velocities[j] = 0;
      }
      k->gate_value = 0.0f;
      k->gate_hold = 0;
      k->reset_pending = false;
    }

    bool consumed = false;
    t_key_channel& c = k->channel;
    // All events due by this frame are taken in before a note is chosen, so a release and a press
    // at one frame cause a single decision.
    while (c.event_cursor < s->note_count &&
           s->notes[c.event_cursor].frame <= c.frame_position) {
      const t_midi_note& n = s->notes[c.event_cursor++];
      consumed = true;
      if (n.velocity > 0) {
        // A press takes the first empty slot. With four notes held, a fifth finds none and is
        // dropped, and its later release matches nothing.
        for (int j = 0; j < KEYBOARD_HELD_NOTES; ++j)
          if (k->held_notes[j] == 0) {
            k->held_notes[j] = static_cast<int16_t>(n.note);
            k->held_velocities[j] = static_cast<int16_t>(n.velocity);
            break;
          }
      } else {
        for (int j = 0; j < KEYBOARD_HELD_NOTES; ++j)
          if (k->held_notes[j] == n.note) {
            k->held_notes[j] = 0;
            k->held_velocities[j] = 0;
            break;
          }
      }
    }

    if (consumed) {
      // Note 0 is an empty slot and never sounds.
      int h = 0;
      for (int j = 0; j < KEYBOARD_HELD_NOTES; ++j)
        if (k->held_notes[j] > h)
          h = k->held_notes[j];
      // Finds the chosen note's slot for its velocity. The search ends at the last slot, so the
      // index stays in range even when no note is held.
      int slot = 0;
      while (slot < KEYBOARD_HELD_NOTES - 1 && k->held_notes[slot] != h)
        ++slot;
      if (h == 0) {
        k->gate_value = 0.0f;
        k->gate_hold = 0;
      } else {
        // A new pitch and gap come only when the top note changes, which includes falling back to
        // a lower held note. With stretch 1 and error 0, note 72 gives 12 / 12 = 1.
        if (h != k->last_note) {
          k->note_pitch = k->knobs.error * 0.000030517578125f * static_cast<float>(kvf_rand()) +
                          k->knobs.stretch * 0.083333336f * static_cast<float>(h - 60);
          k->gate_hold = k->retrigger_gap;
          k->last_note = h;
        }
        k->gate_value = 1.0f;
        if (k->knobs.with_velocity)
          k->velocity_out = key_velocity(k->held_velocities[slot], k->knobs.velocity_curve);
      }
    }
  }

  // The gap masks only the output; gate_value is already 1 and shows again once gate_hold has run
  // out.
  float g = k->gate_value;
  if (k->gate_hold > 0) {
    g = 0.0f;
    --k->gate_hold;
  }
  if (gate)
    gate[i] = g;
  if (pitch)
    pitch[i] = k->bend.value + k->note_pitch;
  if (velocity)
    velocity[i] = k->velocity_out;
  // Counts on across calls; a message with id 1 sets it to the position that event frames are
  // compared with.
  ++k->channel.frame_position;
}

const t_midi_channel_state* summary_of(t_keyboard* k) {
  return midi_link_summary(&k->channel.link);
}

float* velocity_output(t_module* m) {
  // A record without velocity is created with two outputs, so output 3 must not be asked for.
  return keyboard_of(m)->knobs.with_velocity ? module_output_buffer(m, 3) : nullptr;
}

void keyboard_tick(t_module* m) {
  t_keyboard* k = keyboard_of(m);
  keyboard_frame(k, summary_of(k), module_output_buffer(m, 1), module_output_buffer(m, 2),
                 velocity_output(m), 0);
}

void keyboard_process(t_module* m, int frames) {
  t_keyboard* k = keyboard_of(m);
  const t_midi_channel_state* s = summary_of(k);
  float* gate = module_output_buffer(m, 1);
  float* pitch = module_output_buffer(m, 2);
  float* velocity = velocity_output(m);
  for (int i = 0; i < frames; ++i)
    keyboard_frame(k, s, gate, pitch, velocity, i);
}

int keyboard_set_value(t_module* m, t_message* message) {
  t_keyboard* k = keyboard_of(m);
  float x;
  // A message that fails the range check is ignored, including one for the frame counter.
  if (!message_position_in_range(message, &x))
    return 0;
  if (message->id == 1)
    // The counter is set from the message's integer word, whatever its kind.
    k->channel.frame_position = static_cast<uint32_t>(message->value.i);
  else
    key_knobs_set(&k->knobs, message->id, x);
  return 0;
}

int keyboard_get_value(t_module* m, int id, t_message* out) {
  return key_knobs_get(m, keyboard_of(m)->knobs, id, out);
}

int keyboard_save(t_module* m, std::ostream& out, const char* indent) {
  key_knobs_save(keyboard_of(m)->knobs, out, indent);
  return 0;
}

int keyboard_load(t_module* m, std::istream& in) {
  key_knobs_load(m, &keyboard_of(m)->knobs, in);
  return 0;
}

void keyboard_reset(t_module* m) { keyboard_of(m)->reset_pending = true; }

t_module* create_keyboard_record(const char* line, const char* type, bool with_velocity) {
  t_key_line f;
  if (!read_key_line(line, KEY_LINE_MONO, type, &f))
    return nullptr;
  // The output count must agree with with_velocity, which velocity_output() relies on.
  t_keyboard* k = new_module_object<t_keyboard>(0, with_velocity ? 3 : 2, type, f.name);
  if (!k)
    return nullptr;
  t_module* m = &k->module;
  k->sample_rate = f.sample_rate;
  key_channel_init(&k->channel, f, false);
  key_knobs_init(&k->knobs, with_velocity, mono_error_of);
  k->retrigger_gap = 16;
  // As a running ramp is finished before the wheel is read again, the bend follows the wheel at
  // most once per 500 frames.
  k->bend.length = 500;
  k->pitch_wheel_range = f.pitch_wheel_range;
  install_key_record_slots<t_keyboard>(
      m, {keyboard_tick, keyboard_process, keyboard_set_value, keyboard_get_value, keyboard_save, keyboard_load, nullptr,
          keyboard_reset});
  return m;
}

}  // namespace

t_module* create_keyboard(const char* line) { return create_keyboard_record(line, "keyboard", false); }

t_module* create_vkeyboard(const char* line) {
  return create_keyboard_record(line, "vkeyboard", true);
}
