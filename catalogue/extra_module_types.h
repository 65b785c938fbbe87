// Module types offered to the graph scripts beyond the catalogue: the
// class-based modules of the instrument and its sister products and a few
// record-based types, all in the top-level category
// "Voz Ozeva Custom Modules". fillWithEveryModuleType registers them right
// after the catalogue, for the engine interface's own type repository.
#pragma once

#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/direct_sync_lfo.h"
#include "modules/classes/gain_mixers.h"
#include "modules/classes/level_meter.h"

class CModuleType;
class CTypeRepository;

// Name of the category of the extra module types.
extern const char* const kExtraModuleTypesCategory;

// Adds a type with that id to the category (made on first use), with the id
// as display name and little help and "Extra module" as help, and sets its
// creator. Null, with nothing changed, when the repository already holds the
// id or the repository or id is null.
CModuleType* registerExtraModuleType(CTypeRepository* repository, const char* typeId,
                                     t_module_creator creator);

// Registers the extra module types in their fixed order. A class-based type
// that is accepted gets its class's input count of ports named "In" and its
// output count of ports named "Out"; refused ids get nothing. Answers the
// number of types accepted.
int registerExtraModuleTypes(CTypeRepository* repository);

// Named creators of the class-based extra types.
constexpr t_module_creator create_mixer_with_gain_3 = &createModule<MixerWithGain3>;
constexpr t_module_creator create_mixer_with_gain_4 = &createModule<MixerWithGain4>;
constexpr t_module_creator create_direct_sync_lfo = &createModule<DirectSyncLFO>;
constexpr t_module_creator create_level_rms = &createModule<LevelModule>;
