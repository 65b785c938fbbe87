/*
 * Compares instance names, an identifier prefix taking precedence over the plain name.
 */
#include "modular/module_names.h"

#include <cstring>

bool module_name_has_uid_prefix(const char* name) {
  // Exactly 37 characters leave no plain name, so that counts as unprefixed.
  if (!name || std::strlen(name) <= MODULE_UID_PREFIX_LENGTH)
    return false;
  return name[0] == '_' && name[9] == '_' && name[14] == '_' && name[19] == '_' &&
         name[24] == '_';
}

bool module_name_equals(const char* a, const char* b) {
  if (!a || !b)
    return !a && !b;
  const bool prefixed_a = module_name_has_uid_prefix(a);
  const bool prefixed_b = module_name_has_uid_prefix(b);
  if (prefixed_a && prefixed_b)
    return std::strncmp(a, b, MODULE_UID_PREFIX_LENGTH) == 0;
  // Not transitive: different prefixes before "osc" each equal plain "osc", yet not each other.
  if (prefixed_a)
    return std::strcmp(a + MODULE_UID_PREFIX_LENGTH, b) == 0;
  if (prefixed_b)
    return std::strcmp(a, b + MODULE_UID_PREFIX_LENGTH) == 0;
  return std::strcmp(a, b) == 0;
}
