#include "platform/locale_numbers.h"

#include "tests/support/comma_locale.h"
#include "tests/support/command_output.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#if defined(KVF_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A numpunct with a comma decimal point and '.' grouping of three.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

std::string run_python(const std::string& script) {
  return kvf_test::command_output(std::string(KVF_PYTHON) + " -c '" + script + "'");
}

const double kValues[] = {0.0,     -0.0,     1.5,        -2.25,   0.1,    1.0 / 3.0, 123456789.0,
                          1e-7,    6.02e23,  -1.25e-300, 44100.0, 0.5,    99999.95,  1e21,
                          1234.5,  0.000123, 3.14159265358979, 1e100, 2.5e-5, 1e16};

} // namespace

TEST(LocaleNumbers, FormatMatchesPythonPercentG) {
  // Python's % formatting ignores the locale: an independent oracle.
  std::string script = "vals=[";
  for (double v : kValues) script += "float(\"" + kvf_float_to_string(v, 17) + "\"),";
  script += "]\nfor p in (1,3,6,9,14,17):\n for v in vals: print((\"%.\"+str(p)+\"g\")%v)";
  std::string expected = run_python(script);
  ASSERT_FALSE(expected.empty());
  std::istringstream lines(expected);
  for (int p : {1, 3, 6, 9, 14, 17}) {
    for (double v : kValues) {
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(kvf_float_to_string(v, p), line) << v << " at precision " << p;
    }
  }
}

TEST(LocaleNumbers, FormatBufferLimits) {
  char buffer[8];
  EXPECT_EQ(kvf_format_float(buffer, sizeof buffer, 1.5, 6), 3);
  EXPECT_STREQ(buffer, "1.5");
  EXPECT_EQ(kvf_format_float(buffer, 4, 1.5, 6), 3); // exactly fits with NUL
  EXPECT_EQ(kvf_format_float(buffer, 3, 1.5, 6), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(kvf_format_float(buffer, sizeof buffer, 0.5, 0), 3); // precision 0 acts as 1
  EXPECT_STREQ(buffer, "0.5");
  EXPECT_EQ(kvf_float_to_string(2.0 / 3.0), "0.666667"); // default precision 6
}

TEST(LocaleNumbers, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    int consumed;
  } cases[] = {
      {"1.5", true, 1.5, 3},        {"  -2.25 rest", true, -2.25, 7}, {"+3", true, 3.0, 2},
      {"1e3x", true, 1000.0, 3},    {"1,5", true, 1.0, 1},            {".5", true, 0.5, 2},
      {"abc", false, 0, 0},         {"", false, 0, 0},                {"--1", false, 0, 0},
      {"+-1", false, 0, 0},         {"1e999", false, 0, 0},           {"-0", true, -0.0, 2},
  };
  for (const Case& c : cases) {
    double v = 77.0;
    const char* end = nullptr;
    EXPECT_EQ(kvf_parse_double(c.text, &v, &end), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(end - c.text, c.consumed) << c.text;
    } else {
      EXPECT_EQ(v, 77.0) << c.text;
    }
  }
  double v = 0;
  EXPECT_TRUE(kvf_parse_double("inf", &v));
  EXPECT_TRUE(std::isinf(v));
  EXPECT_TRUE(kvf_parse_double("nan", &v));
  EXPECT_TRUE(std::isnan(v));
  EXPECT_FALSE(kvf_parse_double(nullptr, &v));

  // Float reading rounds once, to the nearest float.
  float f = 0;
  EXPECT_TRUE(kvf_parse_float("0.1", &f));
  EXPECT_EQ(f, 0.1f);
  EXPECT_TRUE(kvf_parse_float("16777217", &f));
  EXPECT_EQ(f, 16777216.0f);
}

TEST(LocaleNumbers, RoundTripAtSeventeenDigits) {
  for (double v : kValues) {
    double back = 0;
    ASSERT_TRUE(kvf_parse_double(kvf_float_to_string(v, 17).c_str(), &back));
    EXPECT_EQ(back, v);
  }
}

TEST(LocaleNumbers, StreamsWithACommaLocale) {
  std::locale comma(std::locale::classic(), new CommaPunct);
  std::ostringstream plain;
  plain.imbue(comma);
  plain << 1234.5;
  EXPECT_EQ(plain.str(), "1.234,5"); // the test locale is really in effect

  std::locale previous = std::locale::global(comma);
  std::ostringstream out; // picks up the comma locale
  kvf_imbue_classic(out);
  out << 1234.5 << ' ' << 1000000;
  EXPECT_EQ(out.str(), "1234.5 1000000");

  std::istringstream in("2.5 1000");
  kvf_imbue_classic(in);
  double d = 0;
  int i = 0;
  in >> d >> i;
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(i, 1000);
  std::locale::global(previous);
}


TEST(LocaleNumbers, ProcessLocaleWithCommaDecimalChangesNothing) {
  kvf_test::CommaCLocale locale;
  if (locale.name().empty()) GTEST_SKIP() << "no comma-decimal locale available";
  char check[32];
  std::snprintf(check, sizeof check, "%.2f", 1.5);
  if (std::string(check) != "1,50") GTEST_SKIP() << locale.name() << " has no comma decimal point";

  char buffer[64];
  kvf_format_float(buffer, sizeof buffer, 1.5, 6);
  EXPECT_STREQ(buffer, "1.5");
  EXPECT_EQ(kvf_float_to_string(-1234.5678, 14), "-1234.5678");
  double v = 0;
  EXPECT_TRUE(kvf_parse_double("0.25", &v));
  EXPECT_EQ(v, 0.25);
  float f = 0;
  const char* end = nullptr;
  EXPECT_TRUE(kvf_parse_float("3,75", &f, &end)); // a comma ends the number
  EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(*end, ',');

  // Streams made while the process locale is a comma one still write '.'
  // once imbued with the classic locale.
  std::locale previous = std::locale::global(kvf_test::named_locale(locale.name()));
  std::ostringstream unimbued;
  unimbued << 0.5;
  EXPECT_EQ(unimbued.str(), "0,5");
  std::ostringstream out;
  kvf_imbue_classic(out);
  out << 0.5;
  EXPECT_EQ(out.str(), "0.5");
  std::locale::global(previous);
}
