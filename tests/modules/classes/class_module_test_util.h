// Messages and state texts for the class-based module tests.
#pragma once

#include <sstream>
#include <string>

#include "modular/module.h"
#include "tests/support/test_messages.h"

namespace class_test {

// A parameter message with the plain value (mode 2).
inline void message(t_module* m, int id, float value) {
  t_message msg = test_message(MSG_VALUE, id, value);
  m->set_value(m, &msg);
}

// Loads "key value" lines as a state text block of the module (mode 1).
inline void load(t_module* m, const std::string& body) {
  std::istringstream in(body + "\n}\n");
  m->load(m, in);
}

}  // namespace class_test
