// "Resonators": waveguide tubes, the spring reverb, modal resonators, the fork
// and the two-output resonator models.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_blocks.h"
#include "modules/effects/spring_reverb.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fork.h"
#include "modules/modal/kvf_resonator_module.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/zv_resonator.h"
#include "modules/wave_guide/tube.h"

using namespace catalogue;

namespace {

// The settings of the modal objects after the common two: frequency
// 261.62 (1..10000), decay 10 (0.1..1000), mode counts 1..50, lengths and
// widths 0.01..1000, points 0..1000, all flag 1.
void addFrequencyAndDecay(KVFModuleTypeFill* type) {
  // The default is the pitch of middle C, the note that the keyboard helps place at 0 Volt.
  type->addFloatSetting("Frequency (Hz)", 261.62f, 1.0f, 10000.0f, true);
  type->addFloatSetting("Decay", 10.0f, 0.1f, 1000.0f, true);
}

// Adds a coordinate on a body, in metres, with bounds common to all such points. The defaults
// passed in this file all lie inside the default size of their body, such as 0.3 on a beam 1.2 m
// long; keep that so when changing a length or a point.
void addPoint(KVFModuleTypeFill* type, const char* name, float value) {
  type->addFloatSetting(name, value, 0.0f, 1000.0f, true);
}

// Used for both the struck and the bowed string, so a change here alters both types. It is the bar
// sequence of length, frequency, decay, modes and points, with the inharmonicity put in before the
// number of modes.
void addStringSettings(KVFModuleTypeFill* type) {
  type->addFloatSetting("Length (m)", 1.0f, 0.01f, 1000.0f, true);
  addFrequencyAndDecay(type);
  type->addFloatSetting("Inharmonicity", 0.0f, 0.0f, 0.1f, true);
  type->addIntSetting("Number of Modes", 11, 1, 50, true);
  addPoint(type, "Excitation Point (m)", 0.2f);
  addPoint(type, "Listening Point (m)", 0.2f);
}

// What differs between the one-dimensional bars: default length and mode count, the default point,
// and the names of three settings. Bounds are left out because addBarSettings applies the same
// ones to each bar. The single point value serves as the default of both the excitation and the
// listening point.
struct BarSettings {
  float length;
  const char* modes_name;
  int modes;
  const char* excitation_name;
  const char* listening_name;
  float point;
};

// Adds six settings in a fixed order: length, frequency, decay, modes, excitation point, listening
// point. With marimba_settings this gives a 1 m bar with 11 modes and both points at 0.3 m.
void addBarSettings(KVFModuleTypeFill* type, const BarSettings& s) {
  type->addFloatSetting("Length (m)", s.length, 0.01f, 1000.0f, true);
  addFrequencyAndDecay(type);
  type->addIntSetting(s.modes_name, s.modes, 1, 50, true);
  addPoint(type, s.excitation_name, s.point);
  addPoint(type, s.listening_name, s.point);
}

// The struck beam differs from the other bars in length, in its higher mode count and in the
// spelling of its setting names ("Number Of Modes", "Point-x"). The names are kept per set for
// that reason, so do not merge them without checking what depends on them.
const BarSettings beam_settings{1.2f, "Number Of Modes", 25, "Excitation Point-x (m)", "Listening Point-x (m)", 0.3f};
const BarSettings marimba_settings{1.0f, "Number of Modes", 11, "Excitation Point (m)", "Listening Point (m)", 0.3f};
// Shared by the bowed beam and the bowed marimba, so the bowed beam starts with 1 m and 11 modes
// where the struck beam has 1.2 m and 25.
const BarSettings bowed_bar_settings{1.0f, "Number of Modes", 11, "Excitation Point (m)", "Listening Point (m)", 0.2f};

// Serves the membrane and the plate, struck and bowed: four types in all. Points need two
// coordinates here, so there are nine settings. The defaults sit at a quarter of each side: 0.3 of
// the 1.2 m length and 0.25 of the 1 m width.
void addSurfaceSettings(KVFModuleTypeFill* type) {
  type->addFloatSetting("Length (m)", 1.2f, 0.01f, 1000.0f, true);
  type->addFloatSetting("Width (m)", 1.0f, 0.01f, 1000.0f, true);
  addFrequencyAndDecay(type);
  type->addIntSetting("Number of Modes", 25, 1, 50, true);
  addPoint(type, "Excitation Point-x (m)", 0.3f);
  addPoint(type, "Excitation Point-y (m)", 0.25f);
  addPoint(type, "Listening Point-x (m)", 0.3f);
  addPoint(type, "Listening Point-y (m)", 0.25f);
}

// The order of the inputs, damper, force and pitch, is the order in which the struck help ending
// describes them. The zv types further down begin with a damper and a force as well.
void addStruckPorts(KVFModuleTypeFill* type) {
  addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"});
  addOutputs(type, {"Output Signal"});
}

// Pitch stays in third place as on a struck body, while the first two inputs become the bow's
// velocity and force.
void addBowedPorts(KVFModuleTypeFill* type) {
  addInputs(type, {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"});
  addOutputs(type, {"Output Signal"});
}

// Messages of the struck objects; decay_text differs by type, and so does
// the first letter of the plate's damp/freq text.
void addStruckMessages(KVFModuleTypeFill* type, const char* decay_text, const char* damp_freq_text) {
  addMessages(type, {{3, "Decay", decay_text},
                     {4, "Damp/Freq", damp_freq_text},
                     {1, "Amp", "Set the amplitude"},
                     {6, "Mod", "Set the pitch modulation"}});
}

// Ids 3, 4, 1 and 6 mean the same as on a struck body; 7, 8 and 9 are added for bow force, bow
// velocity and noise. The texts are fixed because all the bowed bodies share them.
void addBowedMessages(KVFModuleTypeFill* type) {
  addMessages(type, {{3, "Decay", "Set the damping of the filters"},
                     {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                     {1, "Amp", "Set the amplitude"},
                     {7, "Force", "Set the bow force"},
                     {8, "Velocity", "Set the bow velocity"},
                     {6, "Mod", "Set the pitch modulation"},
                     {9, "Noise", "Set the amount of noise"}});
}

// The two wordings for message 3: the string and the beam speak of a decay time, the marimba,
// membrane and plate of the damping of the filters.
const char* const kDecayTime = "Set the decay time";
const char* const kDampingOfFilters = "Set the damping of the filters";
const char* const kDampFreq = "Set the augmentation of the damping versus frequency";

// The ends of the helps: a surface's tuning, decay and modes, then the
// inputs and output of a struck or a bowed body.
#define SURFACE_HELP_END \
    "computed to reach the fundamental {\\i frequency}.  The {\\i decay} sets the \\par " \
    "absorption.  More {\\i modes} give a richer sound for more computing. \\par "
// These endings are macros and not constants because adjacent string literals are joined at
// compile time, which would not work with a pointer. This one also closes the RTF group that the
// body's help opens with its first brace, so it has to come last.
#define STRUCK_HELP_END \
    "Inputs: a damper gate, the force at the impact point and a pitch modulation. \\par " \
    "The output is what a microphone at the listening point hears.\\par} "
// The bowed counterpart of the struck ending: only the sentence on the inputs differs. Like that
// one it closes the outer brace and must stand at the end.
#define BOWED_HELP_END \
    "Inputs: the bow velocity along the motion, the bow force and a pitch modulation. \\par " \
    "The output is what a microphone at the listening point hears.\\par} "

// Help of a struck or bowed body: what it is, where its points lie, and its
// inputs and output.
const char* const kStringHelp =
    "{{\\b String} \\par This module simulates a string of a given {\\i length} that is hit or \\par "
    "plucked.  The {\\i excitation} and {\\i listening points} are x coordinates measured \\par "
    "from the end of the string; its width and stiffness are computed to reach the \\par "
    "fundamental {\\i frequency}.  The {\\i decay} sets the absorption, and the \\par "
    "{\\i inharmonicity} detunes the partials upwards (0 is a perfect string).  More \\par "
    "{\\i modes} give a richer sound for more computing. \\par "
    STRUCK_HELP_END;

const char* const kBeamHelp =
    "{{\\b Beam} \\par This module simulates a beam of a given {\\i length} that is hit.  The \\par "
    "{\\i excitation} and {\\i listening points} are x coordinates measured from the end of \\par "
    "the beam; its width and stiffness are computed to reach the fundamental \\par "
    "{\\i frequency}.  The {\\i decay} sets the absorption.  More {\\i modes} give a richer \\par "
    "sound for more computing. \\par "
    STRUCK_HELP_END;

const char* const kMarimbaHelp =
    "{{\\b Marimba} \\par This module simulates a marimba beam of a given {\\i length} that is \\par "
    "hit.  The {\\i excitation} and {\\i listening points} are x coordinates measured from \\par "
    "the end of the beam; its width and stiffness are computed to reach the \\par "
    "fundamental {\\i frequency}.  The {\\i decay} sets the absorption.  More {\\i modes} \\par "
    "give a richer sound for more computing. \\par "
    STRUCK_HELP_END;

// The text stops in the middle of a sentence, at "stiffness are", and the surface ending continues
// it with "computed to reach". Both surface helps below this one and the two bowed ones rely on
// the same join, so the last words before the macro cannot be changed alone.
const char* const kMembraneHelp =
    "{{\\b Membrane} \\par This module simulates a square membrane of a given {\\i length} and \\par "
    "{\\i width} that is hit.  The {\\i excitation} and {\\i listening points} are x and y \\par "
    "coordinates measured from its lower left corner; its thickness and stiffness are \\par "
    SURFACE_HELP_END STRUCK_HELP_END;

const char* const kPlateHelp =
    "{{\\b Plate} \\par This module simulates a square plate of a given {\\i length} and \\par "
    "{\\i width} that is hit.  The {\\i excitation} and {\\i listening points} are x and y \\par "
    "coordinates measured from its lower left corner; its thickness and stiffness are \\par "
    SURFACE_HELP_END STRUCK_HELP_END;

// This body text is the struck string's, reworded for a bow and closed with the bowed ending; the
// settings behind both come from addStringSettings, so a new string setting calls for a change in
// both helps.
const char* const kBowedStringHelp =
    "{{\\b Bowed String} \\par This module simulates a bowed string of a given {\\i length}.  The \\par "
    "{\\i excitation} and {\\i listening points} are x coordinates measured from the end of \\par "
    "the string; its width and stiffness are computed to reach the fundamental \\par "
    "{\\i frequency}.  The {\\i decay} sets the absorption, and the {\\i inharmonicity} \\par "
    "detunes the partials upwards (0 is a perfect string).  More {\\i modes} give a \\par "
    "richer sound for more computing. \\par "
    BOWED_HELP_END;

const char* const kBowedBeamHelp =
    "{{\\b Bowed Beam} \\par This module simulates a bowed beam of a given {\\i length}.  The \\par "
    "{\\i excitation} and {\\i listening points} are x coordinates measured from the end of \\par "
    "the beam; its width and stiffness are computed to reach the fundamental \\par "
    "{\\i frequency}.  The {\\i decay} sets the absorption.  More {\\i modes} give a richer \\par "
    "sound for more computing. \\par "
    BOWED_HELP_END;

// The bowed marimba and the bowed beam describe the same six settings and take them from the same
// set of defaults.
const char* const kBowedMarimbaHelp =
    "{{\\b Bowed Marimba} \\par This module simulates a bowed marimba beam of a given \\par "
    "{\\i length}.  The {\\i excitation} and {\\i listening points} are x coordinates \\par "
    "measured from the end of the beam; its width and stiffness are computed to reach \\par "
    "the fundamental {\\i frequency}.  The {\\i decay} sets the absorption.  More \\par "
    "{\\i modes} give a richer sound for more computing. \\par "
    BOWED_HELP_END;

const char* const kBowedMembraneHelp =
    "{{\\b Bowed Membrane} \\par This module simulates a bowed square membrane of a given \\par "
    "{\\i length} and {\\i width}.  The {\\i excitation} and {\\i listening points} are x and \\par "
    "y coordinates measured from its lower left corner; its thickness and stiffness are \\par "
    SURFACE_HELP_END BOWED_HELP_END;

const char* const kBowedPlateHelp =
    "{{\\b Bowed Plate} \\par This module simulates a bowed square plate of a given \\par "
    "{\\i length} and {\\i width}.  The {\\i excitation} and {\\i listening points} are x and \\par "
    "y coordinates measured from its lower left corner; its thickness and stiffness are \\par "
    SURFACE_HELP_END BOWED_HELP_END;

// A tube type's message, texts (its name also as little help), one input,
// one output and the common settings. Null when the id is there already.
KVFModuleTypeFill* addTubeType(KVFCategoryFill* category, const char* id, const char* name, const char* help) {
  // The type is created first and the rest is filled in only if that worked. The caller tests the
  // returned pointer again before it adds the settings and the creator, which this helper leaves
  // to it.
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return nullptr;
  addMessages(type, {{1, "decay", "changes the damping coefficient in tubes"}});
  // The help is passed on as it stands and not used as a format, so percent signs in it need no
  // doubling.
  type->setTexts(name, name, help);
  addInputs(type, {"Input Signal"});
  addOutputs(type, {"Output Signal"});
  addCommonSettings(type);
  return type;
}

// The settings field of Body takes a function with the type as its only argument, so these three
// wrappers each tie one set of defaults to addBarSettings.
void addBeamSettings(KVFModuleTypeFill* type) { addBarSettings(type, beam_settings); }
void addMarimbaSettings(KVFModuleTypeFill* type) { addBarSettings(type, marimba_settings); }
void addBowedBarSettings(KVFModuleTypeFill* type) { addBarSettings(type, bowed_bar_settings); }

// A struck or bowed body: its messages (a struck one names its decay and
// damp/freq texts, a bowed one has none and takes the bowed set), help,
// ports, the common settings, its own settings and its creator.
struct Body {
  const char* id;
  const char* title;
  const char* help;
  // Doubles as the switch between the two kinds of body: a text here makes the body struck, null
  // makes it bowed.
  const char* decay_text;
  // Read only for a struck body, so a row with a decay text must give this one too.
  const char* damp_freq_text;
  // Called without a null check, so every row has to name a function. It runs after the common
  // settings, which keeps those at the front of the list.
  void (*settings)(KVFModuleTypeFill*);
  t_module_creator creator;
};

// Turns one table row into a type. Messages and ports both depend on the kind of body, so the
// choice is made once and used twice, which keeps a bowed type from getting struck ports. If the
// id cannot be added, the row is skipped and the calling loop goes on.
void addBody(KVFCategoryFill* category, const Body& body) {
  if (KVFModuleTypeFill* type = category->addModuleType(body.id)) {
    const bool struck = body.decay_text != nullptr;
    if (struck) {
      addStruckMessages(type, body.decay_text, body.damp_freq_text);
    } else {
      addBowedMessages(type);
    }
    type->setTexts(body.title, body.title, body.help);
    if (struck) {
      addStruckPorts(type);
    } else {
      addBowedPorts(type);
    }
    addCommonSettings(type);
    body.settings(type);
    type->setCreator(body.creator);
  }
}

// The five struck bodies, registered in this order. The membrane and the plate share their
// settings function and differ in texts and creator; the plate spells its damp/freq text with a
// small first letter, which is why that text is a field of the row.
const Body kStruckBodies[] = {
    {"string", "String", kStringHelp, kDecayTime, kDampFreq, addStringSettings, create_string},
    {"beam", "Beam", kBeamHelp, kDecayTime, kDampFreq, addBeamSettings, create_beam},
    {"marimba", "Marimba", kMarimbaHelp, kDampingOfFilters, kDampFreq, addMarimbaSettings, create_marimba},
    {"membrane", "Membrane", kMembraneHelp, kDampingOfFilters, kDampFreq, addSurfaceSettings, create_membrane},
    {"plate", "Plate", kPlateHelp, kDampingOfFilters, "set the augmentation of the damping versus frequency",
     addSurfaceSettings, create_plate},
};

// The same five bodies played with a bow. Both text fields are null, which is what makes addBody
// choose the bowed messages and ports.
const Body kBowedBodies[] = {
    {"bowed_string", "Bowed String", kBowedStringHelp, nullptr, nullptr, addStringSettings, create_bowed_string},
    {"bowed_beam", "Bowed Beam", kBowedBeamHelp, nullptr, nullptr, addBowedBarSettings, create_bowed_beam},
    {"bowed_marimba", "Bowed Marimba", kBowedMarimbaHelp, nullptr, nullptr, addBowedBarSettings,
     create_bowed_marimba},
    {"bowed_membrane", "Bowed Membrane", kBowedMembraneHelp, nullptr, nullptr, addSurfaceSettings,
     create_bowed_membrane},
    {"bowed_plate", "Bowed Plate", kBowedPlateHelp, nullptr, nullptr, addSurfaceSettings, create_bowed_plate},
};

}  // namespace

// Registers the "Resonators" category from top to bottom: the tubes and spring reverb through
// addTubeType, the struck and bowed bodies from their tables, and the remaining types by hand
// because their ports or flags fit neither scheme. The two loops stand between the hand-written
// blocks, so moving them changes the order in which types are added.
void registerResonatorTypes(KVFTypeRepositoryFill* repository) {
  KVFCategoryFill* category = repository->getOrAddCategory("Resonators");

  if (KVFModuleTypeFill* type = addTubeType(
          category, "tube", "Tube",
          "{{\\b Tube} \\par This module simulates the propagation of sound in a cylindrical tube of a \\par "
          "given {\\i length} and {\\i radius}.  The tube colours its input around its resonance \\par "
          "frequencies; a very long tube gives an echo.  The source sits at one end of the \\par "
          "tube, and the output is what a microphone at the other end hears. \\par "
          "The length and the termination set the resonances: a closed termination \\par "
          "(value 0) puts the fundamental an octave below an open one (value 1); an \\par "
          "open end gives even and odd harmonics, a closed end only odd harmonics. ")) {
    // The tube's own settings follow the common ones already added by addTubeType.
    type->addFloatSetting("Radius (m)", 0.01f, 0.0001f, 1.0f, true);
    type->addFloatSetting("Length (m)", 1.0f, 0.01f, 1000.0f, true);
    // 0 is a closed end and 1 an open one, as the help explains. The default of 1 puts the
    // fundamental an octave higher than a closed tube of the same length would have.
    type->addIntSetting("Ending Type", 1, 0, 1, true);
    type->setCreator(create_tube);
  }

  if (KVFModuleTypeFill* type = addTubeType(
          category, "tube4", "Tube4",
          "{{\\b Tube4} \\par This module is a resonator made of four tubes in series, each with its \\par "
          "own {\\i length} and {\\i radius}.  At every change of radius part of the sound is \\par "
          "reflected, so the tubes scatter energy into different standing-wave \\par "
          "patterns.  The source sits at the start of the first tube and the microphone \\par "
          "at the end of the fourth, whose termination is closed (0) or open (1). ")) {
    // One entry for each of the four tubes, by index. The 4 in the call below is the size of both
    // arrays, so all three change together.
    const float lengths[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The first tube has a larger minimum, 0.1, than the 0.01 of the other three.
    const float minima[4] = {0.1f, 0.01f, 0.01f, 0.01f};
    addTubeSettings(type, 4, lengths, minima);
    type->addIntSetting("Ending Type", 1, 0, 1, true);
    type->setCreator(create_tube4);
  }

  // Built with the tube helper, so it has the decay message, one input, one output and the common
  // settings; it adds no settings of its own.
  if (KVFModuleTypeFill* type = addTubeType(
          category, "spring_reverb", "Spring Reverb",
          "{{\\b Spring Reverb}  \\par This module simulates propagation of torsional waves in a tube.  ")) {
    type->setCreator(create_spring_reverb);
  }

  // Registered with messages and a creator but no ports or settings. Its message ids 3, 4, 1 and 6
  // are those of the struck bodies, with the names in small letters.
  if (KVFModuleTypeFill* type = category->addModuleType("multi_mode")) {
    type->setFlag10();
    type->setTexts("", "", "");
    addMessages(type, {{3, "decay", "set the damping of the filters"},
                       {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                       {1, "amp", "set the amplitude"},
                       {6, "mod", "set the pitch modulation"}});
    type->setCreator(create_multi_mode);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("fork")) {
    // Flag 10 is shared with multi_mode and bowed_multi_mode; the struck and bowed bodies built
    // from the tables do not have it.
    type->setFlag10();
    type->setTexts("Fork", "Fork", "{{\\b Fork}  \\par Tallowmere only...\\par} ");
    // The first three inputs are those of a struck body; a fine pitch and a noise pitch follow.
    addInputs(type, {"input damper signal", "input force signal", "input pitch signal", "input fine pitch signal",
                     "input noise pitch signal"});
    addOutputs(type, {"output signal"});
    addCommonSettings(type);
    type->setCreator(create_fork);
  }

  for (const Body& body : kStruckBodies) addBody(category, body);

  // Stands to the bowed bodies as multi_mode does to the struck ones: the same seven message ids
  // in the same order, with no ports or settings added.
  if (KVFModuleTypeFill* type = category->addModuleType("bowed_multi_mode")) {
    addMessages(type, {{3, "decay", "set the damping of the filters"},
                       {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                       {1, "amp", "set the amplitude"},
                       {7, "force", "set the bow force"},
                       {8, "velocity", "set the bow velocity"},
                       {6, "mod", "set the pitch modulation"},
                       {9, "noise", "set the amount of noise"}});
    type->setTexts("Bowed Multi Mode", "Bowed Multi Mode",
                   "{{\\b Bowed Multi mode}  \\par ### WE NEED A MEANINGFUL MESSAGE HERE ###. \\par} ");
    type->setFlag10();
    type->setCreator(create_bowed_multi_mode);
  }

  for (const Body& body : kBowedBodies) addBody(category, body);

  if (KVFModuleTypeFill* type = category->addModuleType("zv_resonator")) {
    type->setTexts("Zv Resonator", "Zv Resonator",
                   "{{\\b Zv Resonator} \\par C'est le resonateur pour nos amis de Norvane\\par} ");
    // The force and damper inputs are as on a struck body, but the excitation point can be moved
    // by signals in x and y, and there are two outputs in place of one.
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                     "Input Exci_x Modulation Signal", "Input Exci_y Modulation Signal", "Input Gate Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    // An integer limited to 0 and 1 serves as an on/off switch, off by default.
    type->addIntSetting("Invert Listening Points", 0, 0, 1, false);
    type->setCreator(create_zv_resonator);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("zv_reso_col")) {
    type->setTexts("Zv Reso Col", "Zv Reso Col", "{{\\b Zv Reso Col} \\par C'est le resonateur pour tolhart\\par} ");
    // Ten inputs. The first four and the sixth, the gate, are the same as on zv_resonator; the
    // fifth is inharmonicity instead of the y excitation, and four more modulations follow the
    // gate.
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch Modulation Signal",
                     "Input Exci_x Modulation Signal", "Input Inharmonicity Modulation Signal", "Input Gate Signal",
                     "Input Radius Modulation Signal", "Input Opening Modulation Signal",
                     "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->addIntSetting("Invert Listening Points", 0, 0, 1, false);
    type->setCreator(create_zv_reso_col);
  }

  if (KVFModuleTypeFill* type = category->addModuleType("kvf_resonator")) {
    type->setTexts("Kvf Resonator", "Kvf Resonator",
                   "{{\\b Kvf Resonator} \\par C'est le resonateur pour le KVF MALLET\\par} ");
    // Twelve inputs: damper and force, then pitch, pitch modulation and velocity for A and the
    // same three for B, then four shared signals. Keep the A and B groups in the same order. There
    // is no gate input and, unlike the two types before it, no setting to invert the listening
    // points.
    addInputs(type, {"Input Damper Signal", "Input Force Signal", "Input Pitch A Signal",
                     "Input Pitch A Modulation Signal", "Input Velocity A Signal", "Input Pitch B Signal",
                     "Input Pitch B Modulation Signal", "Input Velocity B Signal",
                     "Input Decay Modulation Signal", "Input Damp_Freq Modulation Signal",
                     "Input Strength Modulation Signal", "Input Noise Pitch Signal"});
    addOutputs(type, {"Output Left Signal", "Output Right Signal"});
    addCommonSettings(type);
    type->setCreator(create_kvf_resonator);
  }
}
