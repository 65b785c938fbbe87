// "Filters": filters and tone stacks.
#include <initializer_list>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/analog/pole_filters.h"
#include "modules/analog/qd_multimode_filter.h"
#include "modules/analog/vc_filters.h"
#include "modules/effects/comb.h"

using namespace catalogue;

namespace {

// One filter's block: its messages, texts (the little help is the display
// name), ports, the common settings, the frequency setting ("Cutoff
// Frequency (Hz)" or "Center Frequency (Hz)", float 500, 1..20000), the
// resonance setting when resonance_max is not 0 (float 1, resonance_min ..
// resonance_max) and the creator. Nothing when the id is taken.
struct FilterEntry {
  // The entries pass string literals here and in the other text fields, and a literal lives as
  // long as the program. A buffer built at run time would have to outlive whatever keeps the
  // pointer.
  const char* id;
  const char* name;
  const char* help;
  // An initializer_list refers to an array it does not own. The entries are written as temporaries
  // inside the addFilter call, so the arrays last until that call ends. Copying a FilterEntry to
  // use it later would copy the references but not the elements, and leave them dangling.
  std::initializer_list<MessageEntry> messages;
  std::initializer_list<const char*> inputs;
  const char* output;
  const char* frequency;
  // A maximum of 0 means the filter has no resonance setting, and the minimum is then ignored. The
  // first order filters pass 0 and 0 for this reason.
  float resonance_min, resonance_max;
  t_module_creator creator;
};

// Fills one type from one entry, in a fixed order. The settings go in as the common ones, then the
// frequency, then the resonance where there is one, so reordering the calls would move settings to
// other positions. The category must not be null, because it is used without a check.
void addFilter(KVFCategoryFill* category, const FilterEntry& e) {
  KVFModuleTypeFill* type = category->addModuleType(e.id);
  // A null type ends only this entry. The caller goes on with the next filter, so one taken id
  // does not stop the rest of the category.
  if (!type)
    return;
  addMessages(type, e.messages);
  type->setTexts(e.name, e.name, e.help);
  addInputs(type, e.inputs);
  // The braces wrap the single text in a one-element list, because addOutputs takes a list. A
  // filter with two outputs could not be described by a FilterEntry as it stands.
  addOutputs(type, {e.output});
  addCommonSettings(type);
  // Only the label varies between filters. The default of 500 and the range 1 to 20000 are shared,
  // so a change here reaches every filter added through this function.
  type->addFloatSetting(e.frequency, 500.0f, 1.0f, 20000.0f, true);
  // The exact comparison with zero works because the entries pass the literal 0.0f, not a computed
  // value. With lowpass2 the maximum is 20, so a setting from 0.01 to 20 is added; with lowpass1
  // it is 0 and the step is skipped. The default of 1 has to lie inside the range an entry gives.
  if (e.resonance_max != 0.0f)
    type->addFloatSetting("Resonance", 1.0f, e.resonance_min, e.resonance_max, true);
  // Hands over the function itself without calling it, so registering a filter builds no module
  // here.
  type->setCreator(e.creator);
}

// These two are labels of the frequency setting, not of message 1, whose name is written
// separately in each entry without the unit.
const char* const kCutoff = "Cutoff Frequency (Hz)";
const char* const kCenter = "Center Frequency (Hz)";

// The messages of the three voltage-controlled low- and high-pass filters
// but for the fifth, whose text differs.
#define VC_MESSAGES(inverter)                                                                     \
  {{1, "Cutoff Frequency", "Set the cutoff frequency"},                                          \
   {2, "Resonance", "Set the resonance of the filter"},                                          \
   {3, "Mod #1", "Set the rate of modulation input #1"},                                         \
   {4, "Mod #2", "Set the rate of modulation input #2"},                                         \
   {5, "Inverter", inverter}}
// This expands to a braced list, not to an expression, so it fits only where a list can initialise
// a member or a parameter: the inputs field of an entry, or the argument of addInputs.
#define VC_INPUTS {"Input Signal", "Cutoff Modulation Input #1", "Cutoff Modulation Input #2"}

}  // namespace

// Registers the types in the order written. Most go through addFilter; the multimode filter and
// the comb are filled by hand because addFilter would give them a frequency setting that they do
// not list.
void registerFilterTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Filters");

  // Message 1 and the frequency setting both concern the cutoff, but they are separate lists: the
  // message numbers run from 1 to 5, while the settings follow the common ones by position.
  addFilter(category,
            {"vlowpass2", "VLowpass 2",
             "{{\\b VLowpass 2} \\par This module is a Variable second order lowpass filter "
             "(-12 db/octave). \\par The first input is the signal to filter; the second and the "
             "third are modulation \\par signals that vary the {\\i cutoff frequency}.  The output "
             "is the filtered signal. \\par The {\\i resonance} sets the amplitude of the "
             "components around the cutoff frequency.\\par} ",
             VC_MESSAGES("Invert the modulation signal"), VC_INPUTS, "Output Signal", kCutoff,
             0.001f, 50.0f, create_vlowpass2});

  // Differs from the entry above only in id, name, help and creator; ports, messages and ranges
  // are the same and should be changed together.
  addFilter(category,
            {"vhighpass2", "VHighpass 2",
             "{{\\b VHighpass 2} \\par This module is a Variable second order highpass filter "
             "(-12 db/octave). \\par The first input is the signal to filter; the second and the "
             "third are modulation \\par signals that vary the {\\i cutoff frequency}.  The output "
             "is the filtered signal. \\par The {\\i resonance} sets the amplitude of the "
             "components around the cutoff frequency.\\par} ",
             VC_MESSAGES("Invert the modulation signal"), VC_INPUTS, "Output Signal", kCutoff,
             0.001f, 50.0f, create_vhighpass2});

  // The output is called "Output Filtered Signal" here and the fifth message has its own wording,
  // which is why the macro takes that text as an argument.
  addFilter(category,
            {"vlowpass4", "VLowpass 4",
             "{{\\b VLowpass 4} \\par This module is a Variable fourth order lowpass filter "
             "(-24 db/octave). \\par The first input is the signal to filter; the second and the "
             "third are modulation \\par signals that vary the {\\i cutoff frequency}.  The output "
             "is the filtered signal. \\par The {\\i resonance} sets the amplitude of the "
             "components around the cutoff frequency.\\par} ",
             VC_MESSAGES("Inverts the modulation signal"), VC_INPUTS, "Output Filtered Signal",
             kCutoff, 0.001f, 50.0f, create_vlowpass4});

  // Its module has seven inputs and parameters 2..19 and 65535; the entry
  // lists three inputs, no further setting and the messages 2 and 3.
  if (KVFModuleTypeFill* type = category->addModuleType("qd_multimode_filter")) {
    // The cutoff is message 2 and the resonance message 3 here, one higher than in the vlowpass
    // and vhighpass entries, so VC_MESSAGES cannot be reused although VC_INPUTS can.
    addMessages(type, {{2, "Cutoff Frequency", "Set the cutoff frequency"},
                       {3, "Resonance", "Set the resonance of the filter"}});
    type->setTexts("QD Multimode Filter", "QD Multimode Filter",
                   "{{\\b QD Multimode Filter} \\par This module is a Variable fourth order lowpass filter "
                   "(-24 db/octave). \\par The first input is the signal to filter; the second and the "
                   "third are modulation \\par signals that vary the {\\i cutoff frequency}.  The output "
                   "is the filtered signal. \\par The {\\i resonance} sets the amplitude of the "
                   "components around the cutoff frequency.\\par} ");
    addInputs(type, VC_INPUTS);
    addOutputs(type, {"Output Filtered Signal"});
    addCommonSettings(type);
    type->setCreator(create_qd_multimode_filter);
  }

  // For a bandpass the resonance controls the width of the band, so message 2 is described as the
  // bandwidth, and the setting takes the centre label in place of the cutoff one.
  addFilter(category,
            {"bandpass2", "Bandpass 2",
             "{{\\b Bandpass2} \\par This module is a second order bandpass filter "
             "(-6 db/octave). \\par It has one input and one output.  Raising the "
             "{\\i resonance} narrows the band \\par around the {\\i center frequency}.\\par} ",
             {{1, "Center Frequency", "Set the cutoff frequency"},
              {2, "Resonance", "Set the bandwidth"}},
             {"Input Signal"}, "Output Signal", kCenter, 0.01f, 50.0f, create_bandpass2});

  // The two zeros switch the resonance setting off in addFilter, in line with the single message:
  // this filter has nothing but its cutoff to adjust.
  addFilter(category,
            {"lowpass1", "Lowpass 1",
             "{{\\b Lowpass1} \\par This module is a first order lowpass filter (-6 db/octave): "
             "\\par the components above the {\\i cutoff frequency} are attenuated.  It has one "
             "input \\par and one output.  The cutoff frequency is set using the knob on the "
             "front panel.\\par} ",
             {{1, "Cutoff Frequency", "Set the cutoff frequency"}}, {"Input Signal"},
             "Output Signal", kCutoff, 0.0f, 0.0f, create_lowpass1});

  // The resonance stops at 20 here, where the other resonant entries go up to 50.
  addFilter(category,
            {"lowpass2", "Lowpass 2",
             "{{\\b Lowpass2} \\par This module is a second order lowpass filter "
             "(-12 db/octave). \\par The {\\i resonance} sets the amplitude of the components "
             "around the \\par {\\i cutoff frequency}.  It has one input and one output.\\par} ",
             {{1, "Cutoff Frequency", "Set the cutoff frequency"},
              {2, "Resonance", "Set the Q-factor"}},
             {"Input Signal"}, "Output Signal", kCutoff, 0.01f, 20.0f, create_lowpass2});

  // The empty braces stand for an empty message list. They have to stay, since the fields are
  // filled by position and the input list would otherwise land in the messages field. The
  // frequency and resonance are thus described by settings alone.
  addFilter(category,
            {"sbandpass2", "SBandpass 2",
             "{{\\b Sbandpass2} \\par Static second order bandpass filter.  Raising the "
             "{\\i resonance} \\par narrows the band around the {\\i center frequency}.  \\par "
             "This module has no control panel.\\par} ",
             {}, {"Input Signal"}, "Output Signal", kCenter, 0.01f, 50.0f, create_sbandpass2});

  addFilter(category,
            {"highpass1", "Highpass 1",
             "{{\\b Highpass1} \\par This module is a first order highpass filter (-6 db/octave): "
             "\\par the components below the {\\i cutoff frequency} are attenuated.  It has one "
             "input \\par and one output.  The cutoff frequency is set using the knob on the "
             "front panel.\\par} ",
             {{1, "Cutoff Frequency", "Set the cutoff frequency"}}, {"Input Signal"},
             "Output Signal", kCutoff, 0.0f, 0.0f, create_highpass1});

  // Uses the same five message numbers as VC_MESSAGES, but the names and texts speak of a centre
  // frequency and a bandwidth, so the list is written out. Messages 3 and 4 belong to the second
  // and third inputs.
  addFilter(category,
            {"vbandpass2", "VBandpass 2",
             "{{\\b VBandpass2} \\par This module is a Variable second order bandpass filter "
             "(-6 db/octave). \\par The first input is the signal to filter; the second and the "
             "third are modulation \\par signals that vary the {\\i center frequency}.  The "
             "output is the filtered signal. \\par Raising the {\\i resonance} narrows the "
             "band.\\par} ",
             {{1, "Center Frequency", "Set the center frequency"},
              {2, "Resonance", "Set the bandwidth"},
              {3, "Mod #1", "Set the gain for the first frequency modulation"},
              {4, "Mod #2", "Set the gain for the second frequency modulation"},
              {5, "Inverter", "Invert the modulation signal"}},
             {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
             "Output Signal", kCenter, 0.01f, 50.0f, create_vbandpass2});

  if (KVFModuleTypeFill* type = category->addModuleType("comb")) {
    // Number 4 is left out and the list goes on with 5. The numbers are given explicitly, so the
    // gap must be kept: closing it would give the modulation and feedback entries other numbers.
    addMessages(type, {{1, "Coarse", "Set coarse tuning of the base frequency"},
                       {2, "Fine", "Set fine tuning of the base frequency"},
                       {3, "Range", "Set the range of the base frequenc"},
                       {5, "Mod #1", "Set the modulation amplitude #1"},
                       {6, "Mod #2", "Set the modulation amplitude #2"},
                       {7, "Feedback", "Change the feedback in the delay line"}});
    type->setTexts("Comb", "Comb",
                   "{{\\b Comb Filter} \\par This filter enhances the components of the sound that lie at \\par "
                   "harmonic intervals of a fundamental frequency, and so colours the sound \\par "
                   "with an apparent pitch. \\par "
                   "The module has one output and three inputs: the first is the signal to \\par "
                   "filter, the second and the third vary the tuning. \\par}");
    addInputs(type, {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"});
    addOutputs(type, {"Output Signal"});
    // Only the common settings are added, so the tuning and the feedback appear in this entry as
    // messages and not as settings.
    addCommonSettings(type);
    type->setCreator(create_comb);
  }
}

#undef VC_MESSAGES
#undef VC_INPUTS
