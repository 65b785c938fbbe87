// "In/Out": no types of its own; six sub-categories (MIDI, Inputs, Outputs,
// Sync, Inlets, Outlets) hold the key and controller sources, host audio in
// and out, transport signals and the subpatch inlets and outlets.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/midi/audio_io_modules.h"
#include "modules/midi/itpolyvkey.h"
#include "modules/midi/midi_controllers.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/qd_polyvkey.h"
#include "modules/midi/transport.h"

using namespace catalogue;

namespace {

// Inlets ("inlet_1" .. "inlet_12", N outputs each) or outlets ("outlet_1" ..
// "outlet_12", N inputs each): the ports of a subpatch. No creator.
void registerSubpatchPorts(KVFCategoryFill* category, bool inlets) {
  // The counter k runs from 0 to 11 while n is the number shown to the user and also the port
  // count, so the pass with k = 4 builds the type numbered 5, with five ports.
  for (int k = 0; k < 12; ++k) {
    const int n = k + 1;
    char id[32];
    char name[32];
    // The id is part of what identifies a type, so it is built without padding: n = 3 gives
    // "inlet_3" or "outlet_3".
    std::snprintf(id, sizeof id, inlets ? "inlet_%d" : "outlet_%d", n);
    // One-digit numbers get an extra space so that all twelve names have the same length: n = 9
    // gives "Inlet", two spaces and "9", while n = 10 gives "Inlet 10" with a single space.
    std::snprintf(name, sizeof name, inlets ? "Inlet %s%d" : "Outlet %s%d", k < 9 ? " " : "", n);
    KVFModuleTypeFill* type = category->addModuleType(id);
    // A null type means nothing was added under this id. Only this port count is skipped; the loop
    // goes on with the next one.
    if (type == nullptr)
      continue;
    // The flag tells the two directions apart: flag 2 goes on inlet types and flag 1 on outlet
    // types. Nothing else set here marks the direction except the texts and the side the ports are
    // on.
    if (inlets)
      type->setFlag2();
    else
      type->setFlag1();
    // Used twice in either help text, so that the type with one port reads in the singular and
    // those with two to twelve ports in the plural.
    const char* plural = k == 0 ? "" : "s";
    char help[640];
    // Both formats take the same arguments in the same order: number, port count, two plural
    // endings, number. A change to the wording of either must keep that order. The doubled
    // backslashes leave RTF control words such as \par in the finished string.
    if (inlets)
      std::snprintf(help, sizeof help,
                    "{{\\b Inlet%d} \\par This module creates %d input%s for a subpatch.  After "
                    "selecting the \\par module, connect the output%s of the {\\b Inlet%d} module "
                    "to the inputs in \\par your subpatch which you want to connect to another "
                    "patch.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, "
                    "but at least one \\par input or output.  A patch with an {\\b Inlet} module "
                    "will automatically \\par be considered as a subpatch. \\par} ",
                    n, n, plural, plural, n);
    else
      std::snprintf(help, sizeof help,
                    "{{\\b Outlet%d} \\par This module creates %d output%s for a subpatch.  After "
                    "selecting the \\par module, connect the outputs in your subpactch which you "
                    "want to connect \\par to another patch, to the input%s of the {\\b Outlet%d} "
                    "module.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, "
                    "but at least one \\par input or output.  A patch with an {\\b Outlet} module "
                    "will automatically \\par be considered as a subpatch. \\par} ",
                    n, n, plural, plural, n);
    // The short help is the id here, whereas the other types in this file repeat their display
    // name in that place.
    type->setTexts(name, id, help);
    // The sides are swapped on purpose as seen from inside the subpatch: a signal entering the
    // subpatch comes out of the inlet module, so inlets get outputs and outlets get inputs. For
    // example inlet_3 has the three outputs "inlet #1" to "inlet #3".
    if (inlets)
      addNumberedOutputs(type, "inlet #%d", n);
    else
      addNumberedInputs(type, "outlet #%d", n);
  }
}


// "Sampling Rate" and "New MIDI Channel Handling" (int 1, 0..4096, flag 0):
// the settings every key and controller type begins with.
void addMidiPairSettings(KVFModuleTypeFill* type) {
  addSamplingRateSetting(type);
  type->addIntSetting("New MIDI Channel Handling", 1, 0, 4096, false);
}

// The range is in Volts. As the helps give 1 Volt per octave, the default of 1 stands for one
// octave and the bounds for two octaves either way, which is the "at most 2 Volts" of the
// polyphonic help text. Change the bounds and that text together.
void addPitchWheelRangeSetting(KVFModuleTypeFill* type) {
  type->addFloatSetting("Pitch Wheel Range", 1.0f, -2.0f, 2.0f, true);
}

// MIDI itself has sixteen channels, so 0, the default, lies outside them as an extra value. The
// bounds are those of the midi_input type, whose default is 1.
void addMidiChannelSetting(KVFModuleTypeFill* type) {
  type->addIntSetting("MIDI Channel", 0, 0, 16, true);
}

// The settings of the polyphonic key types.
void addPolyKeySettings(KVFModuleTypeFill* type) {
  // The first four settings are the same, in the same order, as those of the two monophonic
  // keyboards; the voice count comes last and is what the polyphonic types add.
  addMidiPairSettings(type);
  addPitchWheelRangeSetting(type);
  addMidiChannelSetting(type);
  // The default and the bounds, 2 and 2..32, equal those of "Number of Voices" on the polymixer
  // type, the other end of a polyphonic patch. Keep the two in step.
  type->addIntSetting("Number of Voices", 2, 2, 32, true);
}

// Shared by the monophonic keyboards and three of the polyphonic types, so ids 2 and 3 mean the
// same on each of them. The fields are the message id, its name and its descriptive text.
const MessageEntry kStretch = {2, "Stretch", "Stretches octaves"};
const MessageEntry kError = {3, "Error", "Adds a random error to the pitch"};

// The body every polyphonic key type shares under its own title; outputs
// names what its voices carry.
void setPolyKeyTexts(KVFModuleTypeFill* type, const char* name, const char* outputs) {
  // snprintf cuts off text that does not fit and still ends it with a null. A cut would lose the
  // closing brace of the RTF group opened at the start, so enlarge the buffer when the body or an
  // outputs sentence grows much.
  char help[1400];
  std::snprintf(
      help, sizeof help,
      "{{\\b %s} \\par This module reads a MIDI keyboard.  It is always used with a "
      "\\par {\\b Polymixer} module: the modules between the two form a \\par polyphonic "
      "patch, played by as many voices as the \\par {\\i Number of Voices} parameter gives.  "
      "%s \\par The gate is {\\i 0 Volt} with no key and {\\i 1 Volt} with a key \\par "
      "pressed; the note signal follows {\\i 1 Volt} per octave, with \\par {\\i 0 Volt} at "
      "C3 (middle C).  The {\\b Stretch} and {\\b Error} \\par knobs stretch the octaves "
      "and add a random error to the \\par pitch.  The pitch wheel range is at most {\\i 2 "
      "Volts}.  \\par The MIDI channel is a parameter. \\par} ",
      name, outputs);
  // The display name serves as the short help as well.
  type->setTexts(name, name, help);
}

// Wraps a controller's description in the title and the closing sentence they share. The body is
// passed as an argument and not as the format, so a percent sign in it would come out as written.
// The result is limited to 799 characters.
void setControllerTexts(KVFModuleTypeFill* type, const char* name, const char* body) {
  char help[800];
  std::snprintf(help, sizeof help,
                "{{\\b %s} \\par %s \\par This module has no front panel control. \\par} ",
                name, body);
  type->setTexts(name, name, help);
}

// Adds the four polyphonic key types, the two monophonic keyboards and then the five controller
// types to the given sub-category. Each block stands alone: when addModuleType returns null, that
// type is left out and the following ones are still registered.
void registerKeyTypes(KVFCategoryFill* midi) {
  if (KVFModuleTypeFill* type = midi->addModuleType("polyvkey")) {
    // Velocity has id 4 on this type, on qd_polyvkey and on vkeyboard; itpolyvkey uses 40 instead.
    addMessages(type, {kStretch, kError, {4, "Velocity", "Makes the velocity curve sharper"}});
    // The sentence passed in describes the ports by hand, so it has to be changed along with the
    // addOutputs list below it.
    setPolyKeyTexts(type, "Polyvkey",
                    "Each voice has three \\par outputs: a gate, a note signal and the velocity "
                    "of its note.");
    addOutputs(type, {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"});
    addPolyKeySettings(type);
    // Flag 4 is set on the four polyphonic types and on no other type registered here; the
    // monophonic keyboards go without it.
    type->setFlag4();
    type->setCreator(create_polyvkey);
  }
  if (KVFModuleTypeFill* type = midi->addModuleType("polykey")) {
    // There is no velocity message because this type has no velocity output; its two outputs are
    // the first two of polyvkey, in the same order.
    addMessages(type, {kStretch, kError});
    setPolyKeyTexts(type, "Polykey",
                    "Each voice has two \\par outputs: a gate and a note signal.");
    addOutputs(type, {"Output Gate Signal", "Output Pitch Signal"});
    addPolyKeySettings(type);
    type->setFlag4();
    type->setCreator(create_polykey);
  }
  if (KVFModuleTypeFill* type = midi->addModuleType("qd_polyvkey")) {
    // Ids 2 to 4 match those of polyvkey, and id 5 is added for the switch between monophonic and
    // polyphonic play.
    addMessages(type, {kStretch, kError, {4, "Velocity", "Makes the velocity curve sharper"},
                       {5, "Mono/Poly", "Switches keyboard between monophonic and polyphonic mode"}});
    setPolyKeyTexts(type, "QD Polyvkey",
                    "Like the Polyvkey, \\par each voice has three outputs: a gate, a note "
                    "signal and the \\par velocity of its note.");
    // This is the only key type here that has an input port; the others take nothing but MIDI.
    addInputs(type, {"Input Sync Signal"});
    addOutputs(type, {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"});
    addPolyKeySettings(type);
    type->setFlag4();
    type->setCreator(create_qd_polyvkey);
  }
  if (KVFModuleTypeFill* type = midi->addModuleType("itpolyvkey")) {
    // The tuning messages have ids of their own, from 10 to 13 and then 20 and 21, well clear of
    // ids 2 to 5 used by the other key types.
    addMessages(type, {{10, "Tuning Depth", "Depth of auto-tuning effect."},
                       {11, "Tuning Time", "Time before notes are retuned when the chord changes."},
                       {12, "Tuning Error",
                        "Amount of tuning error at the beginning of a new note."},
                       {13, "Tuning On-Off", "Activate/deactivate automatic tuning"},
                       {20, "Tempered Lowest",
                        "Temperament will be determined by lowest note played"},
                       {21, "Lowest Muted", "Lowest note pressed will not be heard."},
                       {40, "Velocity", "Makes the velocity curve sharper"}});
    // The title differs from the id: the type is registered as "itpolyvkey" but shown as "In-Tune
    // Polyvkey".
    setPolyKeyTexts(type, "In-Tune Polyvkey",
                    "Like the Polyvkey, \\par each voice has a gate, a note signal and a "
                    "velocity; \\par the held chord is retuned towards just intervals.");
    addOutputs(type, {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"});
    addPolyKeySettings(type);
    type->setFlag4();
    type->setCreator(create_itpolyvkey);
  }
  // A printf format shared by both monophonic keyboards. The first %s takes the title and the
  // second an optional closing sentence. That one follows directly on a full stop, so it must
  // bring its own leading space, and any literal percent sign added to the format has to be
  // doubled.
  const char* keyboardHelp =
      "{{\\b %s} \\par This module is a classical monophonic analog keyboard with \\par "
      "high-note priority.  The gate output is {\\i 0 Volt} with no key and \\par {\\i 1 "
      "Volt} with a key pressed; the note output follows {\\i 1 Volt} \\par per octave, with "
      "{\\i 0 Volt} at C3 (middle C).%s \\par} ";
  if (KVFModuleTypeFill* type = midi->addModuleType("keyboard")) {
    addMessages(type, {kStretch, kError});
    char help[800];
    std::snprintf(help, sizeof help, keyboardHelp, "Keyboard", "");
    type->setTexts("Keyboard", "Keyboard", help);
    addOutputs(type, {"Output Gate Signal", "Output Pitch Signal"});
    // These three calls are repeated for vkeyboard and give the polyphonic settings without the
    // voice count, which a monophonic keyboard has no use for.
    addMidiPairSettings(type);
    addPitchWheelRangeSetting(type);
    addMidiChannelSetting(type);
    type->setCreator(create_keyboard);
  }
  if (KVFModuleTypeFill* type = midi->addModuleType("vkeyboard")) {
    addMessages(type, {kStretch, kError, {4, "Velocity", "Makes the velocity curve sharper"}});
    char help[800];
    // The extra sentence describes the third output, the one port that sets this type apart from
    // the plain keyboard.
    std::snprintf(help, sizeof help, keyboardHelp, "VKeyboard",
                  "  \\par The third output is the velocity of the sounding note.");
    type->setTexts("VKeyboard", "VKeyboard", help);
    addOutputs(type, {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"});
    addMidiPairSettings(type);
    addPitchWheelRangeSetting(type);
    addMidiChannelSetting(type);
    type->setCreator(create_vkeyboard);
  }
  // One row for each controller type. These types differ only in id, title, output name, help body
  // and creator, so the loop below can register them all in the same way; a new one-output
  // controller needs just a new row.
  struct Controller {
    const char* id;
    const char* name;
    const char* output;
    const char* body;
    t_module_creator creator;
  };
  // Damper names its output a gate because it is either on or off; the other four follow a
  // continuous value. Pitch Wheel alone is bipolar, from -1 to 1 Volt.
  const Controller controllers[] = {
      {"damper", "Damper", "Output Gate Signal",
       "This module follows the damper pedal (MIDI controller 64): \\par its output is on "
       "({\\i 1 Volt}) while the pedal is down, else off.",
       create_damper},
      {"mod_wheel", "Modulation Wheel", "Output Signal",
       "This module follows the modulation wheel (MIDI controller 1): \\par its output goes "
       "from {\\i 0} to {\\i 1 Volt}.",
       create_mod_wheel},
      {"breath_ctrl", "Breath Controller", "Output Signal",
       "This module follows the breath controller (MIDI controller 2): \\par its output goes "
       "from {\\i 0} to {\\i 1 Volt}.",
       create_breath_ctrl},
      {"pitch_wheel", "Pitch Wheel", "Output Signal",
       "This module follows the pitch wheel: its output goes \\par from {\\i -1} to {\\i 1 "
       "Volt}, with {\\i 0 Volt} at rest.",
       create_pitch_wheel},
      {"after_touch", "After Touch", "Output Signal",
       "This module follows the keyboard's after touch: \\par its output goes from {\\i 0} "
       "to {\\i 1 Volt}.",
       create_after_touch},
  };
  for (const Controller& c : controllers) {
    KVFModuleTypeFill* type = midi->addModuleType(c.id);
    if (!type)
      continue;
    setControllerTexts(type, c.name, c.body);
    type->addOutput(c.output);
    // Controllers get the sampling rate, channel handling and MIDI channel settings, but no pitch
    // wheel range, not even the pitch wheel type, whose help gives a fixed span of -1 to 1 Volt.
    addMidiPairSettings(type);
    addMidiChannelSetting(type);
    type->setCreator(c.creator);
  }
}

}  // namespace

// Fills the "In/Out" category one sub-category at a time. Key and controller types are handed to
// registerKeyTypes and the subpatch ports to registerSubpatchPorts; the audio and sync types are
// written out here because they share little beyond the common settings.
void registerInOutTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* inOut = repository->getOrAddCategory("In/Out");

  registerKeyTypes(inOut->getOrAddSubCategory("MIDI"));

  KVFCategoryFill* inputs = inOut->getOrAddSubCategory("Inputs");
  if (KVFModuleTypeFill* type = inputs->addModuleType("audio_in")) {
    type->setTexts("Audio In", "Audio In",
                   "{{\\b Audio In} \\par This module gets a monophonic input signal from a host "
                   "application \\par such as a sequencer and sends it to its output. \\par} ");
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    // Flag 7 is set on the two audio inputs, as flag 6 is on the two audio outputs further down. A
    // new host audio type needs the flag of its direction.
    type->setFlag7();
    type->setCreator(create_audio_in);
  }
  if (KVFModuleTypeFill* type = inputs->addModuleType("stereo_audio_in")) {
    type->setTexts("Stereo Audio In", "Stereo Audio In",
                   "{{\\b Stereo Audio In} \\par This module gets a stereophonic input signal from a "
                   "host application \\par such as a sequencer and sends it to its outputs. \\par} ");
    // Left comes before right here and in the inputs of stereo_audio_out, so the ports of the two
    // modules line up.
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setFlag7();
    type->setCreator(create_stereo_audio_in);
  }

  KVFCategoryFill* outputs = inOut->getOrAddSubCategory("Outputs");
  // Level has an input and no output: it only displays the signal. It carries neither flag 6 nor a
  // message, unlike the two audio outputs that share its sub-category.
  if (KVFModuleTypeFill* type = outputs->addModuleType("level")) {
    type->setTexts("Level", "Level",
                   "{{\\b Level} \\par This module is a VU meter: it shows the RMS value of its \\par "
                   "input signal, {\\i 1 Volt} being the full scale.  This module has no \\par "
                   "output. \\par} ");
    addInputs(type, {"Input Signal"});
    addCommonSettings(type);
    type->setCreator(create_level);
  }
  if (KVFModuleTypeFill* type = outputs->addModuleType("audio_out")) {
    // Message 1 is the on/off switch, and it has the same id and name on the stereo type.
    addMessages(type, {{1, "On", "Switch the audio_out"}});
    type->setTexts("Audio Out", "Audio Out",
                   "{{\\b Audio Out} \\par This module sends its input signal to the sound card of "
                   "\\par the host.  On the way, a saturation curve is applied: samples \\par "
                   "between {\\i -0.7 V} and {\\i +0.7 V} pass unchanged, higher voltages are "
                   "\\par reduced into the range {\\i -1 V} to {\\i +1 V}. \\par} ");
    addInputs(type, {"Input Signal"});
    addCommonSettings(type);
    type->setFlag6();
    type->setCreator(create_audio_out);
  }
  if (KVFModuleTypeFill* type = outputs->addModuleType("stereo_audio_out")) {
    addMessages(type, {{1, "On", "Switch the stereo_audio_out"}});
    type->setTexts("Stereo Audio Out", "Stereo Audio Out",
                   "{{\\b Stereo Audio Out} \\par This module sends its two input signals to the "
                   "sound card \\par of the host.  On the way, a saturation curve is applied: "
                   "samples \\par between {\\i -0.7 V} and {\\i +0.7 V} pass unchanged, higher "
                   "voltages are \\par reduced into the range {\\i -1 V} to {\\i +1 V}. \\par} ");
    addInputs(type, {"Input Left Signal", "Input Right Signal"});
    addCommonSettings(type);
    type->setFlag6();
    type->setCreator(create_stereo_audio_out);
  }

  KVFCategoryFill* sync = inOut->getOrAddSubCategory("Sync");
  if (KVFModuleTypeFill* type = sync->addModuleType("master_sync_input")) {
    type->setTexts("Master Sync Input", "Master Sync Input",
                   "{{\\b Master Sync Input} \\par This module outputs the clock, the start / stop "
                   "gate \\par and the reset signal of the player, as set in its {\\b Sync} "
                   "module: \\par set to {\\i ext}, the clock comes from the host sequencer or "
                   "from \\par an external MIDI source. \\par} ");
    // The order of the three outputs, clock, start/stop gate and reset, is also the order in which
    // the help text lists them.
    addOutputs(type, {"Sync Signal", "Start / Stop Signal", "Reset Signal"});
    addCommonSettings(type);
    type->setCreator(create_master_sync_input);
  }
  if (KVFModuleTypeFill* type = sync->addModuleType("master_recorder_trig")) {
    type->setTexts("Master Recorder Trig", "Master Recorder Trig",
                   "{{\\b Master Recorder Trig} \\par The gate on the input of this module starts "
                   "and \\par stops the master recorder.  In the position {\\i Gate} the recorder "
                   "\\par runs while the gate is high, in the position {\\i Trig} each rising "
                   "\\par edge starts or stops it, in the position {\\i None} the module does "
                   "\\par nothing.  The signals of several such modules are combined with \\par "
                   "an OR. \\par} ");
    addInputs(type, {"Start / Stop Signal"});
    addCommonSettings(type);
    type->setCreator(create_master_recorder_trig);
  }

  // The same function serves both directions; the flag picks the ids, texts and port side. Each
  // direction goes into its own sub-category.
  registerSubpatchPorts(inOut->getOrAddSubCategory("Inlets"), true);
  registerSubpatchPorts(inOut->getOrAddSubCategory("Outlets"), false);
}
