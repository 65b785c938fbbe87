// Comparison of module instance names.
//
// An instance name may start with a 37-character identifier prefix: an
// underscore and a UUID in 8-4-4-4-12 form with underscores for hyphens
// ("_xxxxxxxx_xxxx_xxxx_xxxx_xxxxxxxxxxxx"), directly followed by the plain name.
#pragma once

enum { MODULE_UID_PREFIX_LENGTH = 37 };

// True when the name is longer than 37 characters and has underscores at
// positions 0, 9, 14, 19 and 24; no other character is tested. False for null.
bool module_name_has_uid_prefix(const char* name);

// Equality of two instance names: two nulls are equal, a null and a text are
// not; two prefixed names are equal when their identifiers (first 37
// characters) are; when only one is prefixed its plain name is compared with
// the other whole; otherwise the texts are compared exactly.
bool module_name_equals(const char* a, const char* b);

// The text, or "" for null (names and type ids in diagnostics).
inline const char* module_text_or_empty(const char* text) { return text ? text : ""; }
