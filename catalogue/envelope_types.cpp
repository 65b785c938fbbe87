// "Envelopes": envelope generators, gain stages, the envelope follower, the
// polar-to-rectangular converter and the portamento glide.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/envelope_modules.h"
#include "modules/analog/gain_modules.h"
#include "modules/analog/portamento.h"
#include "modules/analog/qd_amp.h"
#include "modules/analog/qd_vadsr.h"

using namespace catalogue;

namespace {

// volume, slider and knob: one setting "Gain" (0..2, default 0), message 1.
void registerVolume(KVFCategoryFill* category, const char* id, const char* name,
                    const char* help, t_module_creator creator) {
  // A null type means the category refused the id. Returning here skips texts, ports, settings and
  // creator together, so a refused id is never half set up.
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return;
  addMessages(type, {{1, "Volume", "Set the volume"}});
  // The name goes in twice, first as display name and then as little help, ahead of the long help
  // text.
  type->setTexts(name, name, help);
  addInputs(type, {"Input Signal"});
  addOutputs(type, {"Output Signal"});
  // The common settings go in before "Gain", so the type's own setting comes after them in the
  // list.
  addCommonSettings(type);
  // The numbers are default, minimum and maximum, in that order. The top value 2 is the +6 dB of
  // the help text, as 20 * log10(2) is about 6.02.
  type->addFloatSetting("Gain", 0.0f, 0.0f, 2.0f, true);
  type->setCreator(creator);
}

// gain .. gain4: count channels, messages 1, 3, 5, 7 (the even numbers, unity
// commands of the module, are not listed), one setting "Smooth".
void registerGain(KVFCategoryFill* category, int count, t_module_creator creator) {
  // Both buffers have room for the longest strings used here, "gain4" and "Gain4", which need six
  // bytes with the terminating zero. snprintf would cut a longer one instead of writing past the
  // end.
  char id[8], name[8];
  if (count == 1) {
    std::snprintf(id, sizeof id, "gain");
    std::snprintf(name, sizeof name, "Gain");
  } else {
    std::snprintf(id, sizeof id, "gain%d", count);
    std::snprintf(name, sizeof name, "Gain%d", count);
  }
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return;
  // One channel keeps the plain label "Gain"; numbered labels start with two channels. The same
  // split on count decides the port names below.
  if (count == 1) {
    addMessages(type, {{1, "Gain", "Set the gain"}});
  } else {
    // gain2's texts begin with a lower-case "set".
    const char* format = count == 2 ? "set the gain #%d" : "Set the gain #%d";
    // Channel k gets message 2 * k - 1. For k = 3 that is message 5, labelled "Gain #3", and
    // message 6 stays free as the channel's unity command. Numbering the channels 1, 2, 3 here
    // would put gain labels on unity commands.
    for (int k = 1; k <= count; ++k) {
      char label[16], text[32];
      std::snprintf(label, sizeof label, "Gain #%d", k);
      std::snprintf(text, sizeof text, format, k);
      type->addMessage(2 * k - 1, label, text);
    }
  }
  char help[400];
  // The first %s takes the name and the second the sentence about separate gains, which is empty
  // for one channel. The braces and backslashes are RTF markup that snprintf copies as it is, but
  // a literal percent sign added to this text would have to be doubled.
  std::snprintf(help, sizeof help,
                "{{\\b %s} \\par The output of this module is the input multiplied by a gain "
                "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}.%s \\par} ",
                name, count == 1 ? "" : " Each channel has its own gain.");
  type->setTexts(name, name, help);
  if (count == 1) {
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
  } else {
    // Inputs and outputs are made from the same count, so the type has as many outputs as inputs.
    addNumberedInputs(type, "Input Signal #%d", count);
    addNumberedOutputs(type, "Output Signal #%d", count);
  }
  addCommonSettings(type);
  // An integer with default 0 and range 0 to 1, in effect a switch that starts off.
  type->addIntSetting("Smooth", 0, 0, 1, true);
  // Nothing ties the creator to count. The caller must pass the pair that belongs together, or the
  // listed ports and messages would describe another module than the one built.
  type->setCreator(creator);
}

// The envelope generators' settings: the times (and the sustain level) in
// the order of their creation lines.
void addEnvelopeSettings(KVFModuleTypeFill* type, bool sustain) {
  // The common settings come first here too. The creation line gives its values in this same
  // order, so moving a line below would attach a value to the wrong parameter.
  addCommonSettings(type);
  type->addFloatSetting("Attack (s)", 0.1f, 0.01f, 10.0f, true);
  // Decay and sustain come as a pair between attack and release. With sustain false the list is
  // attack, release, which suits the two-phase generators; with true it is attack, decay, sustain,
  // release.
  if (sustain) {
    type->addFloatSetting("Decay (s)", 0.1f, 0.01f, 10.0f, true);
    // A level and not a time, hence the range 0 to 1 where the neighbouring settings run from 0.01
    // to 10 seconds.
    type->addFloatSetting("Sustain (v)", 1.0f, 0.0f, 1.0f, true);
  }
  type->addFloatSetting("Release (s)", 0.1f, 0.01f, 10.0f, true);
}

// These entries are shared by the generators below, so a changed number or text shows up in all
// the types that list it. The numbers are what a module receives and must match its own message
// handling.
const MessageEntry kAttackMessage = {1, "Attack", "Set attack parameter"};
const MessageEntry kDecayMessage = {2, "Decay", "Set decay parameter"};
const MessageEntry kSustainMessage = {3, "Sustain", "Set sustain parameter"};
// Release stays number 4 even in the two-phase types, which leave 2 and 3 unused instead of
// closing the gap.
const MessageEntry kReleaseMessage = {4, "Release", "Set release parameter"};
const MessageEntry kCurveMessage = {5, "Linear / Exponential", "Set the curve type"};
// The same message number as kCurveMessage with other texts. A type lists one of the two, never
// both.
const MessageEntry kLinExpMessage = {5, "Lin/Exp", "Switch between linear and exponential curve"};
const MessageEntry kModeMessage = {20, "Mode", "Switch the mode of operation between AD and AR"};
// The modulation gains sit five above the parameter they act on: attack 1 and 6, decay 2 and 7,
// sustain 3 and 8, release 4 and 9. The entries for 7 and 8 are written out where vadsr needs
// them.
const MessageEntry kAttackModMessage = {6, "Attack Modulation", "Set the attack modulation gain"};
const MessageEntry kReleaseModMessage = {9, "Release Modulation", "Set the release modulation gain"};

// Registers the five generators one after the other. Each has its own if block, so a refused id
// drops that type alone and the following ones are still tried.
void registerEnvelopes(KVFCategoryFill* category) {
  if (KVFModuleTypeFill* type = category->addModuleType("adsr")) {
    addMessages(type, {kAttackMessage, kDecayMessage, kSustainMessage, kReleaseMessage, kCurveMessage});
    type->setTexts("Adsr", "Adsr",
                   "{{\\b Adsr} \\par This module generates an envelope in four phases, {\\i attack}, "
                   "\\par {\\i decay}, {\\i sustain} and {\\i release}, triggered by a gate on its "
                   "\\par input.  The sustain level is held while the gate is positive. \\par} ");
    addInputs(type, {"Input Trig Signal"});
    addOutputs(type, {"Ouput Envelope Signal"});
    // True adds the decay and sustain settings, the counterparts of messages 2 and 3 listed above.
    addEnvelopeSettings(type, true);
    type->setCreator(create_adsr);
  }
  // Its creator reads one more integer after the four values, pass-through
  // while switched off, for which no setting is registered; the module's
  // further parameters (6..8, 15..17, 65535) are not listed.
  if (KVFModuleTypeFill* type = category->addModuleType("qd_vadsr")) {
    addMessages(type, {kAttackMessage, kDecayMessage, kSustainMessage, kReleaseMessage, kCurveMessage});
    type->setTexts("Qd_Vadsr", "Qd_Vadsr",
                   "{{\\b Qd_Vadsr} \\par This module generates an envelope in four phases, {\\i attack}, "
                   "\\par {\\i decay}, {\\i sustain} and {\\i release}, triggered by a gate on its "
                   "\\par input.  The sustain level is held while the gate is positive. \\par} ");
    // A single modulation input follows the trigger, unlike vadsr, which has a separate one for
    // each of its four parameters.
    addInputs(type, {"Input Trig Signal", "Input Modulation Signal"});
    addOutputs(type, {"Ouput Envelope Signal"});
    addEnvelopeSettings(type, true);
    type->setCreator(create_qd_vadsr);
  }
  // "Decay  Modulation" has two blanks; message 5 comes after 9.
  if (KVFModuleTypeFill* type = category->addModuleType("vadsr")) {
    addMessages(type, {kAttackMessage, kDecayMessage, kSustainMessage, kReleaseMessage, kAttackModMessage,
                       {7, "Decay  Modulation", "Set the decay modulation gain"},
                       {8, "Sustain Modulation", "Set the sustain modulation gain"}, kReleaseModMessage,
                       kLinExpMessage});
    type->setTexts("Vadsr", "Vadsr",
                   "{{\\b Vadsr} \\par This module generates an envelope in four phases, {\\i attack}, "
                   "\\par {\\i decay}, {\\i sustain} and {\\i release}, triggered by a gate on its "
                   "\\par first input.  The sustain level is held while the gate is positive. \\par "
                   "The four parameters have modulation inputs on slots 2 to 5: a \\par positive value "
                   "shortens the phase or raises the sustain level. \\par} ");
    // After the trigger in slot 1 the modulation inputs follow the parameter order, so slot n
    // belongs to modulation gain message n + 4: slot 2 to message 6, slot 5 to message 9.
    // Reordering the names would mislabel the connections.
    addInputs(type, {"Input Trig Signal", "Input Attack Modulation Signal", "Input Decay Modulation Signal",
                     "Input Sustain Modulation Signal", "Input Release Modulation Signal"});
    addOutputs(type, {"Ouput Envelope Signal"});
    // The modulation gains get no settings here; they appear in the message list alone.
    addEnvelopeSettings(type, true);
    type->setCreator(create_vadsr);
  }
  if (KVFModuleTypeFill* type = category->addModuleType("adar")) {
    // The listing order is 1, 4, 20, 5, with the mode ahead of the curve. The numbers come from
    // the entries and not from the position in the list.
    addMessages(type, {kAttackMessage, kReleaseMessage, kModeMessage, kCurveMessage});
    type->setTexts("Adar", "Adar",
                   "{{\\b Adar} \\par This module generates an envelope in two phases, {\\i attack} "
                   "\\par and {\\i release}, triggered by a gate on its input. \\par} ");
    addInputs(type, {"Input Trig Signal"});
    addOutputs(type, {"Ouput Envelope Signal"});
    // False leaves out decay and sustain, so the release time directly follows the attack time.
    addEnvelopeSettings(type, false);
    type->setCreator(create_adar);
  }
  // "Input Relase Modulation Signal" is registered so.
  if (KVFModuleTypeFill* type = category->addModuleType("vadar")) {
    addMessages(type, {kAttackMessage, kReleaseMessage, kModeMessage, kAttackModMessage, kReleaseModMessage,
                       kLinExpMessage});
    type->setTexts("Vadar", "Vadar",
                   "{{\\b Vadar} \\par This module generates an envelope in two phases, {\\i attack} "
                   "\\par and {\\i release}, triggered by a gate on its first input. \\par Both "
                   "parameters have modulation inputs on slots 2 and 3: a \\par positive value shortens "
                   "the phase. \\par} ");
    // With two parameters the modulation slots close up: slot 2 goes with message 6 and slot 3
    // with message 9. The slot rule of vadsr does not hold for release here.
    addInputs(type, {"Input Trig Signal", "Input Attack Modulation Signal", "Input Relase Modulation Signal"});
    addOutputs(type, {"Ouput Envelope Signal"});
    addEnvelopeSettings(type, false);
    type->setCreator(create_vadar);
  }
}

}  // namespace

// Fills the "Envelopes" category in a fixed order: the volume family, the amplifier and gain
// stages, the generators, then the remaining types. The repository is used at once without a test,
// so it must not be null; fillTypeRepository checks that before calling.
void registerEnvelopeTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Envelopes");

  registerVolume(category, "volume", "Volume",
                 "{{\\b Volume} \\par The output of this module is the input multiplied by a gain "
                 "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}. It is the gain module with a "
                 "\\par slider instead of a knob on its front panel. \\par} ",
                 create_volume);
  // Uses the same creator as "volume", so both ids build the same module and differ in their
  // texts. "knob" below has a creator of its own.
  registerVolume(category, "slider", "Slider",
                 "{{\\b Slider} \\par The output of this module is the input multiplied by a gain "
                 "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}. It is the equivalent of the "
                 "\\par {\\b Volume} (gain) module, still part of the Velmoor library "
                 "\\par for historical reasons. \\par} ",
                 create_volume);
  registerVolume(category, "knob", "Knob",
                 "{{\\b Knob} \\par The output of this module is the input multiplied by a gain "
                 "\\par between {\\i 0} and {\\i 2} {\\i (+6dB)}. It is the equivalent of the "
                 "\\par {\\b Volume} (gain) module, still part of the Velmoor library "
                 "\\par for historical reasons. \\par} ",
                 create_knob);

  // Its module also takes 65535, on/off, which is not listed.
  if (KVFModuleTypeFill* type = category->addModuleType("qd_amp")) {
    // The messages run from 1 to 14 without a gap: 1 level, 2 to 7 amplitude modulation, 8 pan, 9
    // to 14 pan modulation.
    type->addMessage(1, "Level", "Set the volume");
    // The first spelling goes into the short label and the second into the help sentence, which is
    // why "env" is paired with "envelope".
    const char* const sources[3][2] = {{"pitch", "pitch"}, {"env", "envelope"}, {"LFO", "LFO"}};
    for (int target = 0; target < 2; ++target) {
      // Adding the pan message at the start of the second round places it between the two
      // modulation groups and keeps the list in ascending order.
      if (target == 1)
        type->addMessage(8, "Pan", "Set the average balance");
      for (int k = 0; k < 3; ++k) {
        // Each source takes two numbers, the amount at id and the inversion at id + 1. For target
        // 1 and k = 2 this gives 9 + 4 = 13 for the pan LFO amount and 14 for its inversion.
        const int id = (target == 0 ? 2 : 9) + 2 * k;
        // The longest strings have 27 and 63 characters, so both fit with the terminating zero.
        // Longer source names must be checked against these sizes, since snprintf would cut the
        // text silently.
        char name[48], text[80];
        std::snprintf(name, sizeof name, "%s %s modulation", target == 0 ? "Amp" : "Pan", sources[k][0]);
        std::snprintf(text, sizeof text, "Set the amount of modulation from the %s on the %s", sources[k][1],
                      target == 0 ? "amplitude" : "balance");
        type->addMessage(id, name, text);
        std::snprintf(name, sizeof name, "%s %s modulation invert", target == 0 ? "Amp" : "Pan", sources[k][0]);
        std::snprintf(text, sizeof text, "Invert the modulation from the %s on the %s", sources[k][1],
                      target == 0 ? "amplitude" : "balance");
        type->addMessage(id + 1, name, text);
      }
    }
    type->setTexts("QD Amp", "Qorveldram Amp", "{{\\b Qorveldram Amp} \\par TO DO \\par} ");
    // The inputs follow the order of the loops above, amplitude before pan and pitch, envelope,
    // LFO within each. The envelope amount for pan, message 11, therefore belongs to slot 6.
    addInputs(type, {"Input Signal", "Amplitude Pitch Modulation Signal", "Amplitude Envelope Modulation Signal",
                     "Amplitude LFO Modulation Signal", "Pan Pitch Modulation Signal",
                     "Pan Envelope Modulation Signal", "Pan LFO Modulation Signal"});
    addOutputs(type, {"Left Output Signal", "Right Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_qd_amp);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("lin_gain")) {
    addMessages(type, {{1, "Gain", "Set the gain"}});
    type->setTexts("Lin Gain", "Lin Gain",
                   "{{\\b Lin Gain} \\par The output of this module is the input multiplied by a "
                   "\\par gain that varies linearly between the {\\i Min} and {\\i Max} values "
                   "\\par set in the module's dialog. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    // Both limits accept negative values down to -100. The defaults 0 and 1 span silence to unity
    // gain.
    type->addFloatSetting("Min", 0.0f, -100.0f, 100.0f, true);
    type->addFloatSetting("Max", 1.0f, -100.0f, 100.0f, true);
    type->setCreator(create_lin_gain);
  }

  // The count must match the creator beside it, as it decides the id, the ports and the messages.
  registerGain(category, 1, create_gain);
  registerGain(category, 2, create_gain2);
  registerGain(category, 3, create_gain3);
  registerGain(category, 4, create_gain4);
  registerEnvelopes(category);

  if (KVFModuleTypeFill* type = category->addModuleType("rms")) {
    type->setTexts("Rms", "Rms",
                   "{{\\b Rms} \\par This module computes the root mean square of its input: "
                   "\\par an envelope follower whose integration time is set at \\par "
                   "construction by its {\\i Cutoff Frequency}. \\par This module has no front "
                   "panel control. \\par} ");
    addInputs(type, {"Input Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    // This stands in for a time: the lower the cutoff, the longer the integration. As the type
    // lists no messages, the value is offered as a setting alone.
    type->addFloatSetting("Cutoff Frequency (Hz)", 10.0f, 0.2f, 100.0f, true);
    type->setCreator(create_rms);
  }

  // Listed for patches that name it; it has no creator.
  if (KVFModuleTypeFill* type = category->addModuleType("pr")) {
    type->setTexts("Pr", "Polar to rectangular",
                   "{{\\b Pr} \\par This module computes the cosine and the sine of the angle \\par "
                   "given on its input, mostly for spatialisation.  An input of {\\i 0 Volt} \\par "
                   "gives the angle 0 and an input of {\\i 1 Volt} a full turn. \\par} ");
    addInputs(type, {"Input Signal"});
    // The cosine is the first output and the sine the second. On the scale the help text gives,
    // 0.25 Volt is a quarter turn, so the outputs would be 0 and 1.
    addOutputs(type, {"Cos of Input Signal", "Sin of Input Signal"});
    addCommonSettings(type);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("portamento")) {
    addMessages(type, {{1, "On/Off", "Switch the portamento on/off"},
                       {2, "Glide", "Set the portamento integration time"}});
    type->setTexts("Portamento", "Portamento",
                   "{{\\b Portamento} \\par This module is an integrator that smooths its input with a "
                   "\\par {\\i glide time} between {\\i 0.01 s} and {\\i 10 s}.  A gate turns it on "
                   "\\par or off. \\par} ");
    // The signal to be smoothed is in slot 2, behind the trigger, whereas the gain types take
    // theirs in slot 1.
    addInputs(type, {"Trig Signal", "Input Signal", "Legato Gate Signal"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    // The setting covers the glide of message 2. The on/off switch of message 1 has no setting.
    type->addFloatSetting("Glide Time (s)", 0.1f, 0.01f, 10.0f, true);
    type->setCreator(create_portamento);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("vca")) {
    type->setTexts("Vca", "Vca",
                   "{{\\b Vca} \\par The output of this module is the product of its two "
                   "inputs. \\par This module has no front panel control. \\par} ");
    // A product does not depend on the order of its factors, so signal and envelope may go to
    // either input.
    addInputs(type, {"Input Signal #1", "Input Signal #2"});
    addOutputs(type, {"Output Signal"});
    addCommonSettings(type);
    type->setCreator(create_vca);
  }
}
