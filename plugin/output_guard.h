// The last step of every block the host receives: a sample that is not a
// finite number (NaN or an infinity, whatever a module made of a bad value)
// is written as 0 (zero_non_finite_samples, shared with the modules that
// guard their own output); it allocates, locks and writes nothing else.
#pragma once

#include "modules/classes/finite_state.h"
