// Registering a class-based module's parameters as one list.
#pragma once

#include <initializer_list>

#include "modules/classes/standard_module.h"

class Parameter;

// Registers each parameter of the list in its order (addParameter with the
// same flags for all); each registration runs parameterChanged(id, 0)
// before the next.
inline void add_parameters(StandardModule& module, std::initializer_list<Parameter*> list,
                           int flags = 0) {
  for (Parameter* p : list)
    module.addParameter(p, flags);
}
