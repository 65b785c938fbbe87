// Creators of the guitar's MIDI-road and string-end module types, for the
// catalogue and the engine's extra module types ("rate block [words] name").
#pragma once

#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/guitar/midi/pellow_auto_chord.h"
#include "modules/guitar/midi/pellow_chord_detector.h"
#include "modules/guitar/midi/pellow_keyswitch2.h"
#include "modules/guitar/midi/pellow_keyswitch.h"
#include "modules/guitar/midi/pellow_midi_to_cv.h"
#include "modules/guitar/midi/pellow_strummer.h"
#include "modules/guitar/midi/string_mixers.h"

// Binds each creator name to the address of createModule instantiated for one module class, so a
// table can hold the creators as plain function pointers. The constants have internal linkage,
// which lets several source files include them without clashing definitions. The names carrying a
// 2 are bound to classes of their own, so exchanging a class here changes which module a creator
// builds.
constexpr t_module_creator create_pellow_keyswitch = &createModule<PellowKeyswitchModule>;
constexpr t_module_creator create_pellow_midi_to_cv = &createModule<PellowMidiToCvModule>;
constexpr t_module_creator create_pellow_string_mapper = &createModule<PellowStringMapperModule>;
constexpr t_module_creator create_pellow_string_mixer = &createModule<PellowStringMixer>;
constexpr t_module_creator create_pellow_auto_chord = &createModule<PellowAutoChordModule>;
constexpr t_module_creator create_pellow_chord_detector = &createModule<PellowChordDetectorModule>;
constexpr t_module_creator create_pellow_2_chord_detector = &createModule<Pellow2ChordDetectorModule>;
constexpr t_module_creator create_pellow_strummer = &createModule<PellowStrummerModule>;
constexpr t_module_creator create_pellow_2_strummer = &createModule<Pellow2StrummerModule>;
