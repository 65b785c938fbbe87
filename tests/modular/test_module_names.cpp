#include <gtest/gtest.h>

#include "modular/module_names.h"

namespace {

// Two identifiers in the prefix form: "_" + 8-4-4-4-12 with underscores.
#define UID1 "_0123abcd_ef01_2345_6789_abcdef012345"
#define UID2 "_99999999_8888_7777_6666_555555555555"

TEST(ModuleNames, UidPrefix) {
  const struct {
    const char* name;
    bool prefixed;
  } cases[] = {
      {UID1 "osc", true},
      {UID1 "x", true},
      {UID1, false}, // exactly 37 characters: no plain name behind it
      {"osc", false},
      {nullptr, false},
      // Only the underscores are tested, not the hexadecimal digits.
      {"_zzzzzzzz_zzzz_zzzz_zzzz_zzzzzzzzzzzzname", true},
      {"_0123abcd-ef01-2345-6789-abcdef012345osc", false},
      {"_0123abcd_ef01_2345_6789_abcdef012345_", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(module_name_has_uid_prefix(c.name), c.prefixed) << (c.name ? c.name : "(null)");
}

TEST(ModuleNames, Equality) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {nullptr, nullptr, true},
      {nullptr, "osc", false},
      {"osc", nullptr, false},
      {"osc", "osc", true},
      {"osc", "Osc", false},
      {"osc", "osc2", false},
      {"", "", true},
      // Both prefixed: the identifiers decide.
      {UID1 "osc", UID1 "filter", true},
      {UID1 "osc", UID2 "osc", false},
      // One prefixed: its plain name against the other whole.
      {UID1 "osc", "osc", true},
      {"osc", UID1 "osc", true},
      {UID1 "osc", "filter", false},
      {"filter", UID2 "osc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(module_name_equals(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

} // namespace
