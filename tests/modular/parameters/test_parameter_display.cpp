// Display texts of every display kind, by hand for the named cases and
// against an independent Python rendering of the rules over a sweep; and the
// texts' independence from the process locale.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "python_oracle.h"

namespace {

// A parameter whose display value V and position P are set directly.
struct Shown {
  Parameter_T<LinearDriver, ParameterFloatValue> p;
  std::string text(int kind, float v, float position) {
    p.init(1, 0, 1, 0, "shown", kind);
    p.policy.value = v;
    p.driver.position = position;
    return p.getDisplayText();
  }
};

TEST(ParameterDisplay, TextOfEveryKind) {
  struct Row {
    int kind;
    float v;
    float position;
    const char* text;
  };
  const Row rows[] = {
      {0, 0.3f, 37, "37"},          {0, 5, -2.7f, "-2"},
      {1, 0.5f, 0, "0.50"},         {1, 5, 0, "5.0"},             {1, 50, 0, "50"},
      {1, -0.25f, 0, "-0.25"},      {1, 123.4f, 0, "123"},
      {2, 0.9f, 64, "50%"},         {2, 0, 127, "100%"},          {2, 0, 0, "0%"},
      {2, 0, 32, "25.2%"},          {2, 0, 1, "0.787%"},          {2, 0, 64.9f, "50%"},
      {3, 440, 0, "440.0 Hz"},      {3, 5, 0, "5.00 Hz"},         {3, 12000, 0, "12000 Hz"},
      {3, -20, 0, "-20.00 Hz"},
      {4, -6.02f, 0, "-6.0 dB"},    {4, -40, 0, "-40 dB"},
      {5, 3, 0, "-inf dB"},         {5, -40, 1, "-40 dB"},        {5, 2.5f, -1, "-inf dB"},
      {6, 0.505f, 0, "50%"},        {6, 1, 0, "100%"},            {6, -0.009f, 0, "0%"},
      {7, 0.5f, 0, "0%"},           {7, 0.5f, 5, "50%"},
      {8, 120, 0, "120 BPM"},       {8, 90, 0, "90.0 BPM"},
      {9, 1, 0, "Off"},             {9, 0, 3, "On"},
      {10, 1, 0, "0.0 dB"},         {10, 0.5f, 0, "-6.0 dB"},     {10, 0.01f, 0, "-40 dB"},
      {10, 0, 99, "-inf dB"},       {10, 2, 0, "6.0 dB"},
      {11, 0.5f, 0, "-inf dB"},     {11, 0.5f, 10, "-6.0 dB"},
      {12, 2, 0, "120 BPM"},        {12, 1, 0, "60.0 BPM"},
      {13, 120, 0, "2.0 Hz"},       {13, 12000, 0, "200 Hz"},
      {14, 0.25f, 0, "250 ms"},     {14, 1.5f, 0, "1.5 s"},       {14, 150, 0, "150 s"},
      {14, -0.5f, 0, "-500 ms"},
      {15, 0.25f, 0, "0 s"},        {15, -0.5f, 3, "-0.5 s"},     {15, 0.25f, 3, "250 ms"},
      {15, 2, 3, "2.0 s"},
      {16, 0.0123f, 0, "12.30 ms"},
      {17, 1, 0, "Mono"},           {17, 0, 1, "Stereo"},
      {18, 1, 0, "Triangular"},     {18, 0, 1, "Rhodes"},
      {19, 1, 0, "Internal"},       {19, 0, 1, "External"},
      {20, 2, 0, "500 ms"},         {20, 0.5f, 0, "2.0 s"},       {20, 0.001f, 0, "1000 s"},
      {20, 0, 0, "inf s"},
      {21, 1, 0, "Mono"},           {21, 0, 1, "Poly"},
      {22, 0.5f, 0, "0.50"},        {22, 5, 0, "5.0"},
      {23, 1, 64, ""},              {-1, 1, 64, ""},              {100, 1, 64, ""},
  };
  Shown s;
  for (const Row& r : rows) EXPECT_EQ(s.text(r.kind, r.v, r.position), r.text) << "kind " << r.kind << " V " << r.v;
  // Values the conversions cannot handle give the number format's text.
  EXPECT_NE(s.text(10, -1, 0).find("nan dB"), std::string::npos);
  EXPECT_NE(s.text(11, 0, 5).find("inf dB"), std::string::npos);
}

TEST(ParameterDisplay, SweepAgreesWithPythonRendering) {
  const std::vector<float> values = {-150, -20, -9.96f, -0.25f, -0.0f, 0,      0.0004f, 0.0123f, 0.25f,   0.5f,
                                     0.505f, 0.995f, 0.9996f, 1,     1.5f,   2,       5,       9.95f,   9.96f,
                                     10,   12.345f, 50,    99.95f,  99.96f, 100,     120,     150,     440,
                                     999.96f, 9999.96f, 12000, 1e6f};
  const std::vector<float> positions = {0, 1, 32, 63, 64, 100, 127, -1};
  std::string program = R"(
def fx(v, n): return '%.*f' % (n, float(v))
def db(V):
    d = -math.inf if V == 0 else math.log(float(V)) * 8.685889638065035
    return fx(d, 1 if abs(d) < 10 else 0) + ' dB'
def t(x): return math.trunc(float(x))
def period(r):
    if abs(r) < 1: return '%d ms' % t(r * f(1000))
    return fx(r, 1 if abs(r) < 100 else 0) + ' s'
def disp(k, V, P):
    a = abs(V)
    if k == 0: return str(P)
    if k in (1, 22): return fx(V, 2 if a < 1 else 1 if a < 10 else 0)
    if k == 2: return '50%' if P == 64 else ('%.3g' % float(f(P) * f(0.78740156))) + '%'
    if k == 3: return fx(V, 2 if V < 10 else 1 if V < 10000 else 0) + ' Hz'
    if k == 4: return fx(V, 1 if a < 10 else 0) + ' dB'
    if k == 5: return '-inf dB' if P <= 0 else disp(4, V, P)
    if k == 6: return '%d%%' % t(V * f(100))
    if k == 7: return '0%' if P <= 0 else disp(6, V, P)
    if k == 8: return fx(V, 1 if V < 100 else 0) + ' BPM'
    if k == 9: return 'On' if P != 0 else 'Off'
    if k == 10: return '-inf dB' if V == 0 else db(V)
    if k == 11: return '-inf dB' if P <= 0 else db(V)
    if k == 12:
        b = V * f(60)
        return fx(b, 1 if b < 100 else 0) + ' BPM'
    if k == 13:
        h = V * f(0.016666668)
        return fx(h, 1 if h < 100 else 0) + ' Hz'
    if k == 14: return period(V)
    if k == 15:
        if P == 0: return '0 s'
        if 0 < V < 1: return '%d ms' % t(V * f(1000))
        return fx(V, 1 if a < 100 else 0) + ' s'
    if k == 16: return fx(V * f(1000), 2) + ' ms'
    if k == 17: return 'Stereo' if P != 0 else 'Mono'
    if k == 18: return 'Rhodes' if P != 0 else 'Triangular'
    if k == 19: return 'External' if P != 0 else 'Internal'
    if k == 20:
        if V == 0: return '-inf s' if math.copysign(1, V) < 0 else 'inf s'
        return period(f(1) / V)
    if k == 21: return 'Poly' if P != 0 else 'Mono'
    return ''
)";
  struct Case {
    int kind;
    float v;
    int position;
  };
  std::vector<Case> cases;
  for (int kind = 0; kind <= 23; ++kind)
    for (float v : values)
      for (float position : positions) {
        // log of a negative value: the text of a non-finite number, checked above
        if ((kind == 10 || kind == 11) && v < 0 && !(kind == 11 && position <= 0)) continue;
        cases.push_back({kind, v, static_cast<int>(position)});
        program += "print(repr(disp(" + std::to_string(kind) + ", " + oracle::lit(v) + ", " +
                   std::to_string(static_cast<int>(position)) + ")))\n";
      }
  auto out = oracle::run(program);
  ASSERT_EQ(out.size(), cases.size());
  Shown s;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string expected;
    for (const std::string& w : out[i]) expected += (expected.empty() ? "" : " ") + w;
    expected = expected.substr(1, expected.size() - 2); // strip the quotes of repr
    EXPECT_EQ(s.text(c.kind, c.v, static_cast<float>(c.position)), expected)
        << "kind " << c.kind << " V " << c.v << " P " << c.position;
  }
}

TEST(ParameterDisplay, ClassesUseTheirOwnDisplayValue) {
  SmoothParameter_T<LinearDriver> smooth; // the target, not the ramp's value
  smooth.init(1, 0, 1, 0, 100, "s", 6);
  smooth.setValue(0.75f);
  EXPECT_EQ(smooth.getDisplayText(), "75%");
  LinearIntParameter whole; // the inner, whole value with the inner kind
  whole.init(1, 0, 10, 3.7f, "w", 3);
  EXPECT_EQ(whole.getDisplayText(), "3.00 Hz");
  DirectParameter direct; // no own display text: the default number format
  direct.value = 0.125f;
  EXPECT_EQ(direct.getDisplayText(), "0.125");
}

// ',' as the decimal mark, for the C library and for C++ streams.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

bool use_comma_c_locale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_ALL, name)) return true;
  // Compile one for this test when the system has none installed.
  std::string dir = std::string(KVF_BINARY_DIR) + "/test_locales";
  std::string command = "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) == -1) return false;
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(ParameterDisplay, CommaDecimalLocaleChangesNoText) {
  bool c_comma = use_comma_c_locale();
  std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  if (c_comma) {
    EXPECT_STREQ(probe, "0,5"); // the C locale really is switched
  } else {
    std::printf("note: no comma-decimal C locale available; checking C++ streams only\n");
  }

  Parameter_T<LinearDriver, ParameterFloatValue> lin;
  lin.init(1, 0, 10000, 0.25f, "lin", 3);
  EXPECT_EQ(lin.getValueText(), "0.25");
  EXPECT_EQ(lin.getDisplayText(), "0.25 Hz");
  lin.setValue(1234.5f);
  EXPECT_EQ(lin.getValueText(), "1234.5");
  EXPECT_EQ(lin.getDisplayText(), "1234.5 Hz");
  lin.setValueText("2.75");
  EXPECT_EQ(lin.getValue(), 2.75f);
  lin.driver.position = 32;
  lin.displayKind = 2;
  EXPECT_EQ(lin.getDisplayText(), "25.2%");
  lin.displayKind = 16;
  lin.setValue(0.0123f);
  EXPECT_EQ(lin.getDisplayText(), "12.30 ms");

  SmoothParameter_T<SquareDriver> smooth;
  smooth.init(2, 0, 1, 0, 10, "s", 1);
  smooth.setValueText("0.5");
  EXPECT_EQ(smooth.currentValue(), 0.5f);
  EXPECT_EQ(smooth.getValueText(), "0.5");
  DirectSmoothParameter direct;
  direct.setValueText("1.5");
  EXPECT_EQ(direct.getValueText(), "1.5");
  ConstantPowerMixParameter mix;
  mix.init(1, 0, 1, 10, "mix");
  mix.setValueText("0.5");
  EXPECT_EQ(mix.getValue(), 0.5f);
  EXPECT_EQ(mix.getValueText(), "0.5");
  ModulationMatrixParameter<10> amount;
  amount.setValue(-2.5f);
  EXPECT_EQ(amount.getDisplayText(), "-2.5");

  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}

} // namespace
