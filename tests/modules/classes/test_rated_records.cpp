// The creators of records that keep their line's rate: the rate lands in the
// named member, the record is named and sized by the line, plain records are
// zeroed, objects constructed, and a values line without its values makes
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "modular/module_tree.h"
#include "modules/classes/rated_records.h"

namespace {

struct PlainRecord {
  t_module module;
  float sample_rate;
  int after;
};

struct ObjectRecord {
  t_module module;
  float rate;
  int constructed = 7;
};

struct RateCase {
  const char* line;
  float rate;
  const char* name;
};

const RateCase kRateCases[] = {
    {"48000 64 alpha", 48000.0f, "alpha"},
    {"22050.5 128 b", 22050.5f, "b"},
    {"-1 64 neg", 44100.0f, "neg"},    // not positive
    {"nan 64 nan_rate", 44100.0f, "nan_rate"},
    {"", 44100.0f, ""},                // nothing at all
};

TEST(RatedRecords, RateNameAndPortsFromTheLine) {
  for (const RateCase& c : kRateCases) {
    SCOPED_TRACE(c.line);
    t_creation_line fields{};
    PlainRecord* p = new_rated_record<PlainRecord>(c.line, 2, 3, "plain", &fields);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sample_rate, c.rate);
    EXPECT_EQ(fields.sample_rate, c.rate);
    EXPECT_EQ(p->after, 0);
    EXPECT_EQ(std::string(p->module.type_id), "plain");
    EXPECT_EQ(std::string(p->module.name), c.name);
    EXPECT_EQ(p->module.n_inputs, 2);
    EXPECT_EQ(p->module.n_outputs, 3);
    module_free_tree(&p->module);

    ObjectRecord* o = new_rated_object<ObjectRecord, &ObjectRecord::rate>(c.line, 1, 0, "object");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->rate, c.rate);
    EXPECT_EQ(o->constructed, 7);
    EXPECT_EQ(std::string(o->module.name), c.name);
    EXPECT_EQ(o->module.n_inputs, 1);
    EXPECT_EQ(o->module.n_outputs, 0);
    module_free_tree(&o->module);
  }
}

TEST(RatedRecords, ValuesLine) {
  t_values_line f;
  PlainRecord* r = new_rated_values_record<PlainRecord>("32000 64 2.5 -3 v", 2, "pair", "two values", 1, 1, &f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sample_rate, 32000.0f);
  EXPECT_EQ(f.values[0], 2.5f);
  EXPECT_EQ(f.values[1], -3.0f);
  EXPECT_EQ(std::string(r->module.name), "v");
  module_free_tree(&r->module);
  for (const char* bad : {"32000 64 2.5", "32000 64 2.5 inf v", "32000 64"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ((new_rated_values_record<PlainRecord>(bad, 2, "pair", "two values", 1, 1, &f)), nullptr);
  }
}

}  // namespace
