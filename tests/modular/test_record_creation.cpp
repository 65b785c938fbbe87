// Reading creation lines and allocating module records.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <locale>
#include <string>

#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "tests/support/comma_locale.h"

namespace {

// Reads "rate block name" field by field and writes what each read gave:
// the value, or "-" for a read that failed (the reads go on after it).
std::string fields(const char* line) {
  CreationLineReader in(line);
  std::string out;
  float rate = -1.0f;
  out += in.read_float(&rate) ? std::to_string(rate) : std::string("-");
  int block = -1;
  out += " ";
  out += in.read_int(&block) ? std::to_string(block) : std::string("-");
  char name[8] = "keep";
  out += " ";
  out += in.read_word(name, sizeof name) ? std::string(name) : std::string("-");
  return out;
}

TEST(CreationLineReader, Fields) {
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"44100 1024 osc", "44100.000000 1024 osc"},
      {" \t22050.5\n512\v\fname \r", "22050.500000 512 name"},
      {"+48000 -3 n", "48000.000000 -3 n"},
      {"1e3 +7 n", "1000.000000 7 n"},
      {"44100 1024 long_name", "44100.000000 1024 long_na"},  // cut to 7 characters
      {"44100abc 12x", "44100.000000 - abc"},                  // a number ends where the digits do
      {"44100 12x", "44100.000000 12 x"},
      {"44100 2147483647 n", "44100.000000 2147483647 n"},
      {"44100 -2147483648 n", "44100.000000 -2147483648 n"},
      {"44100 2147483648 n", "44100.000000 - 2147483"},        // out of range: left in place
      {"44100 99999999999 n", "44100.000000 - 9999999"},
      {"44100 +-5 n", "44100.000000 - +-5"},
      {"44100 + 5 n", "44100.000000 - +"},
      {"1e50 1 n", "- 1 e50"},                                 // out of the float range
      {"x 1 n", "- - x"},
      {"", "- - -"},
      {"   ", "- - -"},
      {nullptr, "- - -"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fields(c.line), c.expected) << (c.line ? c.line : "(null)");
}

TEST(CreationLineReader, SpecialNumbersAndWords) {
  CreationLineReader in("inf nan 7");
  float v = 0.0f;
  ASSERT_TRUE(in.read_float(&v));
  EXPECT_TRUE(std::isinf(v));
  ASSERT_TRUE(in.read_float(&v));
  EXPECT_TRUE(std::isnan(v));
  // skip_word answers where the word starts and moves past all of it.
  CreationLineReader words("  first second");
  const char* first = words.skip_word();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::strncmp(first, "first ", 6), 0);
  char rest[4];
  ASSERT_TRUE(words.read_word(rest, sizeof rest));
  EXPECT_STREQ(rest, "sec");
  EXPECT_EQ(words.skip_word(), nullptr);
}

TEST(CreationLineReader, IgnoresTheLocale) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new kvf_test::CommaDecimal));
  const bool c_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  CreationLineReader in("44100.5 1024");
  float rate = 0.0f;
  int block = 0;
  const bool read = in.read_float(&rate) && in.read_int(&block);
  std::locale::global(previous);
  if (c_locale)
    std::setlocale(LC_NUMERIC, "C");
  EXPECT_TRUE(read);
  EXPECT_EQ(rate, 44100.5f);
  EXPECT_EQ(block, 1024);
}

// A port count too large for an int reads as missing, like a malformed one:
// the fields after it are not read.
TEST(CreationLineReader, ContainerPortCountsOutOfRange) {
  t_module* c = create_container_from_line("44100 1024 99999999999 1 t n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->n_inputs, 0);
  EXPECT_EQ(c->n_outputs, 0);
  EXPECT_STREQ(c->type_id, "");
  EXPECT_STREQ(c->name, "");
  module_free_tree(c);
}

// A record with C++ members: counts its constructions and destructions.
int g_constructed = 0;
int g_destroyed = 0;
struct Counted {
  t_module module;
  std::string text{"made"};
  Counted() { ++g_constructed; }
  ~Counted() { ++g_destroyed; }
};

TEST(NewModuleRecord, RecordsAndObjects) {
  t_module* m = new_module_record(sizeof(t_module) + 64, 2, 3, "kind", "inst");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->type_id, "kind");
  EXPECT_STREQ(m->name, "inst");
  EXPECT_EQ(m->n_inputs, 2);
  EXPECT_EQ(m->n_outputs, 3);
  ASSERT_NE(m->inputs, nullptr);
  ASSERT_NE(m->outputs, nullptr);
  ASSERT_NE(m->parameters, nullptr);
  const unsigned char* own = reinterpret_cast<const unsigned char*>(m + 1);
  for (int k = 0; k < 64; ++k)
    EXPECT_EQ(own[k], 0) << k;
  module_free_tree(m);

  // Null texts read as empty, a size below a t_module as a t_module.
  t_module* bare = new_module_record(0, 0, 0, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->type_id, "");
  EXPECT_STREQ(bare->name, "");
  EXPECT_EQ(bare->inputs, nullptr);
  module_free_tree(bare);

  g_constructed = g_destroyed = 0;
  Counted* c = new_module_object<Counted>(1, 0, "counted", "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(g_constructed, 1);
  EXPECT_EQ(c->text, "made");
  EXPECT_EQ(c->module.n_inputs, 1);  // module_init ran after the constructor
  EXPECT_STREQ(c->module.type_id, "counted");
  module_free_tree(&c->module);
  EXPECT_EQ(g_destroyed, 1);
}

struct Rated {
  t_module module;
  float sample_rate;
  float own;
};

TEST(NewModuleRecord, RatedRecordsFromCompleteLines) {
  t_values_line f;
  Rated* r = new_rated_complete_record<Rated>("22050 64 0.5 -2 inst", 2, "rated", 1, 2, &f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sample_rate, 22050.0f);
  EXPECT_EQ(r->own, 0.0f);
  EXPECT_STREQ(r->module.type_id, "rated");
  EXPECT_STREQ(r->module.name, "inst");
  EXPECT_EQ(r->module.n_inputs, 1);
  EXPECT_EQ(r->module.n_outputs, 2);
  EXPECT_EQ(f.values[0], 0.5f);
  EXPECT_EQ(f.values[1], -2.0f);
  module_free_tree(&r->module);

  // Without a place for the fields, and a line missing one of them.
  Rated* plain = new_rated_complete_record<Rated>("48000 64 p", 0, "rated", 0, 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->sample_rate, 48000.0f);
  module_free_tree(&plain->module);
  for (const char* bad : {"", "48000 64", "48000 64 0.5 p", "48000 64 0.5 inf p", "0 64 1 2 p", "nan 64 1 2 p"})
    EXPECT_EQ(new_rated_complete_record<Rated>(bad, 2, "rated", 0, 1), nullptr) << bad;
}

}  // namespace
