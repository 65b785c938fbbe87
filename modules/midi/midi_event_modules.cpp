/*
 * Connects the event logic to the module layer: init reads creation words, marks ports and resets
 * state, and process fetches the lists on the ports and hands them to a logic piece or block
 * function. Input modules draw on the MIDI context, while the others read their input ports. A
 * missing list makes process produce nothing. Parameter changes are only noted in the logic object
 * and take effect in process.
 */
#include "modules/midi/midi_event_modules.h"

#include <istream>
#include <string>

#include "modular/midi_context.h"

namespace {

// Input and output 1 of an event module, or null when the ports carry no
// event lists (not bound yet).
struct EventPorts {
  const MidiEventList* in;
  MidiEventList* out;
};

EventPorts eventPorts(const StandardModule& m) {
  return {m.getInputSignal(1), m.getOutputSignal(1)};
}

} // namespace

// -------------------------------------------------------- MidiInputModule

void MidiInputModule::init(std::istream& line) {
  int k = 0;
  // Without a number k becomes 0, which means follow the context; clearing the error lets later
  // reads of the line work.
  if (!(line >> k)) {
    k = 0;
    line.clear();
  }
  follow = k == 0;
  // Compared before the offset: INT_MIN - 1 overflows.
  channel = k < 1 ? 0 : (k > 16 ? 15 : k - 1);
  context = nullptr;
  markOutput(1);
}

int MidiInputModule::query(int kind) { return kind == CTRL_MIDI_IN ? channel + 1 : 0; }

bool MidiInputModule::control(int kind, va_list* args) {
  if (kind != CTRL_MIDI_IN)
    return false;
  // The argument is taken only for the matching kind, and the caller must pass a t_midi_context
  // pointer. A null pointer silences process and leaves the channel as it was.
  context = va_arg(*args, t_midi_context*);
  // The context's channel is read at this call, not per block, so a later change there needs
  // another call to be followed.
  if (follow && context)
    channel = midi_context_is_omni(context) ? 16 : midi_context_channel(context);
  return true;
}

void MidiInputModule::process(int frames) {
  MidiEventList* out = getOutputSignal(1);
  if (!context || !out)
    return;
  midi_input_filter(context->events, *out, frames, channel);
}

// ------------------------------------------------------ raw and prepared input

void MidiRawInputModule::init(std::istream&) { markOutput(1); }

void MidiRawInputModule::process(int frames) {
  // Runs before the output check, so advance is called even when no output list is bound.
  MidiEventList& list = advance(frames);
  if (MidiEventList* out = getOutputSignal(1))
    midi_copy_block(list, *out, frames);
}

void MidiPreparedInput::init(std::istream&) {
  logic.clear();
  markOutput(1);
}

void MidiPreparedInput::process(int frames) {
  MidiEventList& list = advance(frames);
  if (MidiEventList* out = getOutputSignal(1))
    logic.process(list, *out, frames);
}

// ---------------------------------------------------------------- mergers

namespace {

void mergeInputs(const StandardModule& m, int inputs, int frames) {
  MidiEventList* out = m.getOutputSignal(1);
  if (!out)
    return;
  // Inputs are taken in port order, each one's whole sub-block before the next; unbound inputs are
  // skipped.
  for (int i = 1; i <= inputs; ++i)
    if (const MidiEventList* in = m.getInputSignal(i))
      midi_merge_block(*in, *out, frames);
}

} // namespace

void MidiMergerModule::init(std::istream&) { markAllPorts(); }
void MidiMergerModule::process(int frames) { mergeInputs(*this, numInputs, frames); }

void MidiMerger4Module::init(std::istream&) { markAllPorts(); }
void MidiMerger4Module::process(int frames) { mergeInputs(*this, numInputs, frames); }

// ------------------------------------------------ all notes off / sound off

void MidiAllNotesOff::init(std::istream&) {
  // Assigning a new object both selects the controller and clears the held flags, through the
  // constructor.
  logic = AllNotesOffLogic(false);
  markAllPorts();
}

void MidiAllSoundOff::init(std::istream&) {
  // Only this flag differs from the base class, whose process serves both modules.
  logic = AllNotesOffLogic(true);
  markAllPorts();
}

void MidiAllNotesOff::process(int frames) {
  const EventPorts p = eventPorts(*this);
  if (p.in && p.out)
    logic.process(*p.in, *p.out, frames);
}

// ------------------------------------------------------------ damper pedal

void MidiDamperPedal::init(std::istream& line) {
  logic.clear();
  // The option word comes before the module's name, which the line reads
  // after it: a lone word is the name (a damper named "key_ups" included).
  const std::streampos at = line.tellg();
  std::string word;
  // The word counts as the option only if more text follows: "key_ups pedal" turns marking on,
  // while "key_ups" alone is left to be read as the name.
  logic.markKeyUps = (line >> word) && word == "key_ups" && (line >> std::ws).peek() != EOF;
  if (!logic.markKeyUps) {
    // The error state is cleared first, because seekg does nothing on a stream whose fail flag is
    // set.
    line.clear();
    line.seekg(at);
  }
  markAllPorts();
}

void MidiDamperPedal::process(int frames) {
  const EventPorts p = eventPorts(*this);
  if (p.in && p.out)
    logic.process(*p.in, *p.out, frames);
}

// -------------------------------------------------------- channel selector

void MidiChannelSelector::init(std::istream&) {
  channel.id = ID_CHANNEL;
  channel.name = "Channel";
  channel.min = 0.0f;
  channel.max = 16.0f;
  channel.value = 0.0f;
  markAllPorts();
  addParameter(&channel, 0);
  // Clearing last also drops any channel change noted during the setup above.
  logic.clear();
}

void MidiChannelSelector::parameterChanged(int id, int) {
  if (id == ID_CHANNEL)
    logic.channelChanged();
}

void MidiChannelSelector::process(int frames) {
  const EventPorts p = eventPorts(*this);
  if (!p.in || !p.out)
    return;
  const float v = channel.value;
  // The range is tested before the cast, since converting a NaN or a huge float to int is
  // undefined. Both give 0, every channel; 2.9 gives 2.
  const int ch = v >= 0.0f && v <= 16.0f ? static_cast<int>(v) : 0;
  logic.process(*p.in, *p.out, frames, ch);
}

// ------------------------------------------------------------ raw to clean

void MidiRawToCleanModule::init(std::istream&) {
  omni.init(ID_OMNI, 0, "Omni", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
            "14", "15", "16", static_cast<const char*>(nullptr));
  markAllPorts();
  addParameter(&omni, 0);
  logic.clear();
}

void MidiRawToCleanModule::parameterChanged(int id, int) {
  if (id == ID_OMNI)
    logic.channelChanged();
}

void MidiRawToCleanModule::process(int frames) {
  const EventPorts p = eventPorts(*this);
  // The position is read at every call, so the filter and the pending change see the same value.
  if (p.in && p.out)
    logic.process(*p.in, *p.out, frames, omni.getPosition());
}
