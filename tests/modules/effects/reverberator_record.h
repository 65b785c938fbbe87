// The reverberator's record behind a rig's module.
#pragma once

#include "modules/effects/reverberation.h"
#include "tests/support/module_rig.h"

namespace effects_test {

inline t_reverberator* reverb(const ModuleRig& rig) { return reinterpret_cast<t_reverberator*>(rig.module); }

}  // namespace effects_test
