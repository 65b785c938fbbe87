/*
 * Sorts a block's MIDI events into one list and digests them per channel index into notes,
 * controller changes and off marks. A dispatched event enters the list first, then its channel's
 * summary and, in omni mode, summary 16. A summary exists while its index has uses; between uses
 * its memory waits in spares. Clearing starts a new block: events, notes and change marks go,
 * while controller values stay.
 */
#include "modular/midi_context.h"

#include <cstring>
#include <new>
#include <type_traits>

// A summary is re-created in place over an earlier one without destroying it.
static_assert(std::is_trivially_destructible<t_midi_channel_state>::value,
              "t_midi_channel_state must stay trivially destructible");

namespace {

bool valid_index(int channel) { return channel >= 0 && channel < MIDI_CONTEXT_CHANNELS; }

// The flag lets a controller enter changed_list once per block, so the list, which has a slot for
// each controller, cannot overflow however many messages arrive.
void mark_changed(t_midi_channel_state* state, int controller) {
  if (state->changed_flags[controller] == 0) {
    state->changed_flags[controller] = 1;
    state->changed_list[state->changed_count++] = controller;
  }
}

// Stable insertion: after the last record whose frame is not greater.
void insert_note(t_midi_channel_state* state, uint32_t frame, int note, int velocity) {
  // A full summary ignores further notes, even one whose frame would sort before those it holds.
  if (state->note_count >= MIDI_STATE_MAX_NOTES)
    return;
  int k = state->note_count;
  // Stopping at an equal frame keeps arrival order: with frames 0, 5, 5, 9 stored, a new 5 moves
  // only the 9 and lands at index 3.
  while (k > 0 && state->notes[k - 1].frame > frame) {
    state->notes[k] = state->notes[k - 1];
    --k;
  }
  state->notes[k].frame = frame;
  state->notes[k].note = note;
  state->notes[k].velocity = velocity;
  ++state->note_count;
}

} // namespace

// The notes array is left unwritten, since note_count says how many of its entries hold data.
t_midi_channel_state::t_midi_channel_state(int channelIndex)
    : channel(channelIndex), active(0), note_count(0), all_sound_off(0), all_sound_off_frame(0),
      all_notes_off(0), all_notes_off_frame(0), pitch(8192), modulation(0), after_touch(0),
      breath_control(0), damper_on(0), changed_count(0) {
  std::memset(controllers, 0, sizeof controllers);
  std::memset(changed_flags, 0, sizeof changed_flags);
  std::memset(changed_list, 0, sizeof changed_list);
}

t_midi_channel_state* midi_channel_state_create(int channel) {
  return new (std::nothrow) t_midi_channel_state(channel);
}

void midi_channel_state_free(t_midi_channel_state* state) { delete state; }

void midi_channel_state_handle_message(t_midi_channel_state* state, const t_midi_message* event) {
  if (!state || !event)
    return;
  // The channel bits are dropped here: the caller has already chosen the summary, and summary 16
  // takes events of every channel.
  const int status = event->status & 0xF0;
  const int d1 = event->data1 & 0x7F;
  const int d2 = event->data2 & 0x7F;
  state->active = 1;
  switch (status) {
  case 0x90:
    insert_note(state, event->frame, d1, d2);
    break;
  case 0x80:
    // The release velocity is discarded, so a note-off reads the same as a note-on that arrived
    // with velocity 0.
    insert_note(state, event->frame, d1, 0);
    break;
  case 0xB0:
    state->controllers[d1] = d2;
    mark_changed(state, d1);
    switch (d1) {
    case 1:
      state->modulation = d2;
      break;
    case 2:
      state->breath_control = d2;
      break;
    case 64:
      state->damper_on = d2 > 63 ? 1 : 0;
      break;
    case 120:
      state->all_sound_off = 1;
      state->all_sound_off_frame = event->frame;
      break;
    case 123:
      state->all_notes_off = 1;
      state->all_notes_off_frame = event->frame;
      break;
    default:
      break;
    }
    break;
  case 0xD0:
    state->after_touch = d1;
    state->controllers[MIDI_STATE_PRESSURE] = d1;
    mark_changed(state, MIDI_STATE_PRESSURE);
    break;
  case 0xE0:
    // The low seven bits come first: data bytes 0 and 64 give 0 + 128 * 64 = 8192, the centre. The
    // controller table keeps only the high byte.
    state->pitch = d1 + 128 * d2;
    state->controllers[MIDI_STATE_PITCH_BEND] = d2;
    mark_changed(state, MIDI_STATE_PITCH_BEND);
    break;
  default: // poly pressure, program change, system: only active
    break;
  }
}

void midi_channel_state_reset(t_midi_channel_state* state) {
  if (!state)
    return;
  state->note_count = 0;
  state->active = 0;
  state->all_sound_off = 0;
  state->all_sound_off_frame = 0;
  state->all_notes_off = 0;
  state->all_notes_off_frame = 0;
  // Clearing just the listed flags makes the cost follow the number of changes rather than the
  // table's size. It must run before changed_count is zeroed, or the flags would stay set and
  // those controllers would not be listed again.
  for (int k = 0; k < state->changed_count; ++k)
    state->changed_flags[state->changed_list[k]] = 0;
  state->changed_count = 0;
}

// The values return to rest without entering the changed list, and the controllers table keeps its
// old entries, so the changed-controller iterator does not report this reset.
void midi_channel_state_all_notes_off(t_midi_channel_state* state) {
  if (!state)
    return;
  state->all_notes_off = 1;
  state->all_notes_off_frame = 0;
  state->pitch = 8192;
  state->modulation = 0;
  state->after_touch = 0;
  state->breath_control = 0;
  state->damper_on = 0;
}

t_midi_context::t_midi_context()
    : cursor_channel(0), cursor_position(0), channel(0), omni(0), states(), use_counts(),
      events(MidiEventList::BLOCK_ROOM), spares() {
  // A failed allocation leaves a null spare; the first acquire of that index then tries again.
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k)
    spares[k] = midi_channel_state_create(k);
  // The use of channel 0 is the context's own, which midi_context_set_channel later moves. The
  // separate use of index 16 gives omni mode its summary, as midi_context_set_omni acquires
  // nothing.
  midi_context_acquire_channel(this, 0);
  midi_context_acquire_channel(this, MIDI_CONTEXT_OMNI_CHANNEL);
}

t_midi_context::~t_midi_context() {
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k) {
    midi_channel_state_free(states[k]);
    midi_channel_state_free(spares[k]);
    states[k] = nullptr;
    spares[k] = nullptr;
    use_counts[k] = 0;
  }
}

void midi_context_free(t_midi_context* context) { delete context; }

void midi_context_clear(t_midi_context* context) {
  if (!context)
    return;
  context->events.clear();
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k)
    midi_channel_state_reset(context->states[k]);
  // A cursor left at position 3 would make the iterator skip that channel's first three changes in
  // the next block, and all changes of the channels below it.
  context->cursor_channel = 0;
  context->cursor_position = 0;
}

void midi_context_dispatch(t_midi_context* context, const t_midi_message* event,
                           const MidiEvent* full) {
  if (!context || !event)
    return;
  if (full)
    context->events.addEventRecord(*full);
  else
    context->events.addEvent(event->frame, event->status, event->data1, event->data2);
  // An index without a use has a null summary, which the handler ignores; such an event is then
  // found only in the list.
  midi_channel_state_handle_message(context->states[event->status & 0x0F], event);
  if (context->omni)
    midi_channel_state_handle_message(context->states[MIDI_CONTEXT_OMNI_CHANNEL], event);
}

t_midi_channel_state* midi_context_acquire_channel(t_midi_context* context, int channel) {
  if (!context || !valid_index(channel))
    return nullptr;
  if (!context->states[channel]) {
    t_midi_channel_state* state = context->spares[channel];
    context->spares[channel] = nullptr;
    if (state) {
      // A fresh summary in the set-aside memory (the type has no destructor
      // work to do).
      context->states[channel] = new (state) t_midi_channel_state(channel);
    } else {
      context->states[channel] = midi_channel_state_create(channel);
    }
  }
  // The use counts even when no summary could be made, so each acquire with a valid index needs
  // its release. A later acquire tries the allocation again.
  ++context->use_counts[channel];
  return context->states[channel];
}

void midi_context_release_channel(t_midi_context* context, int channel) {
  if (!context || !valid_index(channel) || context->use_counts[channel] <= 0)
    return;
  if (context->use_counts[channel] == 1) {
    // Set aside for the next acquire; the spare is empty while the index is
    // in use.
    midi_channel_state_free(context->spares[channel]);
    context->spares[channel] = context->states[channel];
    context->states[channel] = nullptr;
  }
  --context->use_counts[channel];
}

t_midi_channel_state* midi_context_set_channel(t_midi_context* context, int channel) {
  if (!context || !valid_index(channel))
    return nullptr;
  // Choosing the current index again while this is its only use sets the summary aside and builds
  // it anew, so its notes and controller values start over.
  midi_context_release_channel(context, context->channel);
  context->channel = channel;
  return midi_context_acquire_channel(context, channel);
}

int midi_context_channel(const t_midi_context* context) { return context ? context->channel : 0; }

void midi_context_set_omni(t_midi_context* context, int omni) {
  if (context)
    context->omni = omni;
}

int midi_context_is_omni(const t_midi_context* context) { return context ? context->omni : 0; }

int midi_context_listened_channel(const t_midi_context* context) {
  return midi_context_is_omni(context) ? MIDI_CONTEXT_OMNI_CHANNEL : midi_context_channel(context);
}

// With a null context the kept pointer becomes null, while channel holds its earlier value.
void midi_context_attach_listener(t_midi_context* context, t_midi_context** kept, int* channel) {
  *kept = context;
  if (context)
    *channel = midi_context_listened_channel(context);
}

t_midi_channel_state* midi_context_channel_state(const t_midi_context* context, int channel) {
  if (!context || !valid_index(channel))
    return nullptr;
  return context->states[channel];
}

int midi_context_next_changed_controller(t_midi_context* context, int* channel, int* controller,
                                         int* value) {
  if (!context)
    return 0;
  int c = context->cursor_channel < 0 ? 0 : context->cursor_channel;
  int position = context->cursor_position < 0 ? 0 : context->cursor_position;
  // Only the first channel visited resumes inside its list; the loop step sets position back to 0
  // for the ones after it.
  for (; c < MIDI_CONTEXT_CHANNELS; ++c, position = 0) {
    const t_midi_channel_state* state = context->states[c];
    if (state && position < state->changed_count) {
      const int number = state->changed_list[position];
      if (channel)
        *channel = c;
      if (controller)
        *controller = number;
      if (value)
        *value = state->controllers[number];
      context->cursor_channel = c;
      // This may equal changed_count; the next call then finds nothing left here and goes on to
      // the next channel.
      context->cursor_position = position + 1;
      return 1;
    }
  }
  context->cursor_channel = 0;
  context->cursor_position = 0;
  return 0;
}

void midi_context_all_notes_off(t_midi_context* context) {
  if (!context)
    return;
  // The summaries are marked directly, not through dispatch, so their active flags and changed
  // lists stay as they are.
  for (int k = 0; k < MIDI_CONTEXT_CHANNELS; ++k)
    midi_channel_state_all_notes_off(context->states[k]);
  // Each event is placed behind those already at frame 0, for readers of the list.
  for (int k = 0; k < 16; ++k)
    context->events.addEvent(0, static_cast<uint8_t>(0xB0 + k), 123, 0);
}
