// "Sequencers": step sequencers.
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/midi/multi_sequencer.h"
#include "modules/midi/pattern_sequencers.h"

using namespace catalogue;

namespace {

// The paragraphs every sequencer's help shares, after its title.
#define SEQUENCER_HELP_BODY(OUTPUT_COUNT)                                                          \
  "\\par This module plays patterns of 16 steps in a loop. \\par \\par It has three inputs and " \
  OUTPUT_COUNT " outputs. The first input is the clock: it may \\par come from a "                \
  "{\\i Sync Lfo} or from another sequencer. The second input \\par starts playing when it "      \
  "rises from 0 volt to 1 volt and stops when it \\par falls back to 0 volt. The third input "   \
  "restarts the sequence from \\par the beginning when it rises. \\par \\par The first three "   \
  "outputs can feed the first three inputs of another \\par sequencer, so that the two run in "  \
  "sync. \\par "

// What the song types add to the help.
#define SONG_HELP                                                                                  \
  "\\par Besides its 32 patterns it holds eight songs: in song mode it \\par plays the rows of "  \
  "the current song, each naming a pattern, how \\par often it repeats, loop marks and a play "    \
  "mode. \\par "

// The seven messages after the two settings, in the order every sequencer
// registers them.
void addSequencerMessages(KVFModuleTypeFill* type) {
  // The number in each row identifies the message and is independent of the row's place: 10 stands
  // third and 1 fifth. Sorting the rows by number would change the order of registration.
  addMessages(type, {{4, "Tempo (coarse)", "Set tempo"},
                     {5, "Tempo (fine)", "Fine tune tempo"},
                     {10, "Clock source", "Set the clock source (internal/external)"},
                     {6, "Swing", "Set the amount of swing"},
                     {1, "Play/Pause", "Start and stop the sequence"},
                     {2, "Stop", "Stop and reset the sequence"},
                     {14, "Once", "Play the sequence once instead of looping"}});
}

// These follow the order of the three inputs set in addSequencerPorts, since the help tells users
// to wire the first three outputs of one sequencer to the first three inputs of the next.
const char* const kTransportOutputs[] = {"Sync Signal", "Start / Stop Signal", "Reset Signal"};

// Adds the outputs one by one from the shared array, so that a change to the array reaches each
// sequencer type.
void addTransportOutputs(KVFModuleTypeFill* type) {
  for (const char* name : kTransportOutputs)
    type->addOutput(name);
}

// Ports, settings, messages and creator of a type: the three inputs (the
// control voltage sequencer spells its second input differently), the
// transport outputs and the kind's own outputs.
void addSequencerPorts(KVFModuleTypeFill* type, const char* start_stop,
                       std::initializer_list<const char*> outputs, t_module* (*creator)(const char*)) {
  addInputs(type, {"Sync Signal", start_stop, "Reset Signal"});
  // The transport outputs must come before the kind's own ones, because the help calls them the
  // first three. A dual gate type thus ends with 3 + 2 = 5 outputs, the "five" in its help.
  addTransportOutputs(type);
  addOutputs(type, outputs);
  addCommonSettings(type);
  // Messages go in after the common settings, the order that addSequencerMessages is described
  // with.
  addSequencerMessages(type);
  type->setCreator(creator);
}

// The numbers first .. last, each padded with leading blanks to width.
void appendNumbers(std::string& text, int first, int last, int width) {
  for (int n = first; n <= last; ++n) {
    const std::string digits = std::to_string(n);
    // Pads on the left: 7 with width 3 becomes two blanks and "7". No number may have more digits
    // than width, because the unsigned difference would wrap to a huge count and append would
    // throw. The callers keep to this with 99 in 2, 999 in 3 and 127 in 3.
    text.append(static_cast<size_t>(width) - digits.size(), ' ');
    text += digits;
  }
}

} // namespace

// Builds the item list for one kind of selector as a single quoted string. The items stand side by
// side without separators, so the blanks inside them are significant: they keep the items of a
// list equally wide.
std::string sequencerSelectorText(int kind) {
  std::string items;
  switch (kind) {
  // Five items of four characters each, 20 in all; the leading blank belongs to "FWD" and the one
  // after it to "BWD".
  case 0: items = " FWD BWDPENDRDM1RDM2"; break;
  // The same five items after a "--" entry padded to four characters, which moves each of them on
  // by one place.
  case 1: items = " --  FWD BWDPENDRDM1RDM2"; break;
  case 2:
    items = "--";
    // Appends A1 to A8, then B1 and so on up to D8. With the leading "--" that makes 33 items of
    // two characters, and A1 is item 1 when counting from zero.
    for (char group = 'A'; group <= 'D'; ++group)
      for (char k = '1'; k <= '8'; ++k) {
        items += group;
        items += k;
      }
    break;
  case 3: items = "-SE"; break;
  case 4:
    items = "--";
    // The "--" takes place 0, so number n starts at character 2n of the unquoted list: 5 is found
    // at 10.
    appendNumbers(items, 1, 99, 2);
    break;
  // Without the "--" entry number n starts at 2(n - 1), so a place counted from zero is one less
  // than the number it shows.
  case 5: appendNumbers(items, 1, 99, 2); break;
  case 6: items = "0123456789"; break;
  case 7: appendNumbers(items, 1, 999, 3); break;
  // This list begins at 0, so place and number agree: 128 items of three characters, 384 in all.
  case 8: appendNumbers(items, 0, 127, 3); break;
  // An unknown kind gives a string without even the quotes, so a caller can tell it from any real
  // list.
  default: return std::string();
  }
  // The quotes add one character at each end, so the first item starts at index 1 of the result.
  return '"' + items + '"';
}

// Registers seven types that differ in texts, own outputs and creator; addSequencerPorts supplies
// the rest. The help is joined from adjacent string literals at compile time, which is why the
// output count is passed to the macro as a quoted word.
void registerSequencerTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Sequencers");

  if (KVFModuleTypeFill* type = category->addModuleType("sequencer_dg_s")) {
    // SONG_HELP goes between the shared body and the paragraph on the kind's own outputs. The word
    // given to SEQUENCER_HELP_BODY has to be kept equal to three plus the outputs listed in the
    // call below; nothing checks it.
    type->setTexts("Dual Gate with Songs", "Dual Gate Sequencer with Songs",
                   "{{\\b Dual Gate Sequencer with Song Mode} " SEQUENCER_HELP_BODY("five")
                   SONG_HELP
                   "\\par The last two outputs are two gates: each step opens either \\par gate, "
                   "each after a delay of its own within the step. \\par} ");
    addSequencerPorts(type, "Start / Stop Signal", {"First Gate Signal", "Second Gate Signal"}, create_sequencer_dg_s);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("sequencer_dg")) {
    type->setTexts("Dual Gate", "DG Sequencer",
                   "{{\\b Dual Gate Sequencer} " SEQUENCER_HELP_BODY("five")
                   "\\par The last two outputs are two gates: each step opens either \\par gate, "
                   "each after a delay of its own within the step. \\par} ");
    addSequencerPorts(type, "Start / Stop Signal", {"First Gate Signal", "Second Gate Signal"}, create_sequencer_dg);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("sequencer_sg_s")) {
    type->setTexts("Single Gate with Songs", "Single Gate Sequencer with Songs",
                   "{{\\b Single Gate Sequencer with Song Mode} " SEQUENCER_HELP_BODY("four")
                   SONG_HELP
                   "\\par The last output is a gate that each step may open. \\par} ");
    addSequencerPorts(type, "Start / Stop Signal", {"Gate Signal"}, create_sequencer_sg_s);
  }

  // One own output after the three transport outputs makes the "four" of the help.
  if (KVFModuleTypeFill* type = category->addModuleType("sequencer_sg")) {
    type->setTexts("Single Gate Sequencer", "Single Gate Sequencer",
                   "{{\\b Single Gate Sequencer} " SEQUENCER_HELP_BODY("four")
                   "\\par The last output is a gate that each step may open. \\par} ");
    addSequencerPorts(type, "Start / Stop Signal", {"Gate Signal"}, create_sequencer_sg);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("sequencer_cv_s")) {
    type->setTexts("Control Voltage with Songs", "Control Voltage Sequencer with Songs",
                   "{{\\b Control Voltage Sequencer with Song Mode} " SEQUENCER_HELP_BODY("four")
                   SONG_HELP
                   "\\par The last output is a voltage set by each step, which can \\par serve as "
                   "an envelope or as an LFO. \\par} ");
    addSequencerPorts(type, "Start / Stop Signal", {"CV Signal"}, create_sequencer_cv_s);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("sequencer_cv")) {
    type->setTexts("Control Voltage", "Control Voltage Sequencer",
                   "{{\\b Control Voltage Sequencer} " SEQUENCER_HELP_BODY("four")
                   "\\par The last output is a voltage set by each step, which can \\par serve as "
                   "an envelope or as an LFO. \\par} ");
    addSequencerPorts(type, "Start / Stop signal", {"CV Signal"}, create_sequencer_cv);
  }

  // This type has the song paragraph too, although its id lacks the "_s" ending that the other
  // song types carry.
  if (KVFModuleTypeFill* type = category->addModuleType("sequencer")) {
    type->setTexts("Multi Sequencer", "Multi Sequencer",
                   "{{\\b Multi Sequencer} " SEQUENCER_HELP_BODY("seven")
                   SONG_HELP
                   "\\par Three of the last four outputs act like the outputs of a \\par "
                   "{\\i vkeyboard} module: gate, pitch and velocity. The last is a \\par gate "
                   "that can trigger a {\\i portamento} module for a slide \\par between two "
                   "notes. \\par} ");
    // The own outputs keep the order in which the help explains them, gate, pitch, velocity and
    // then slide, and bring the total to 3 + 4 = 7.
    addSequencerPorts(type, "Start / Stop Signal",
                      {"Gate Signal", "Pitch Signal", "Velocity Signal", "Slide Signal"}, create_sequencer);
  }
}
