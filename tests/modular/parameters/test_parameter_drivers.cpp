// Drivers (position <-> shape curves) and the defaults of the parameter
// interface, checked against an independent float32 evaluation in numpy.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modular/parameters/parameter_drivers.h"
#include "modular/parameters/parameter_t.h"
#include "python_oracle.h"

namespace {

// One driver behind a common face, so one table can cover all five.
struct AnyDriver {
  std::string kind;
  float min = 1.0f, max = 1.0f;
  LinearDriver lin{};
  SquareDriver sq{};
  CubeDriver cube{};
  QuadDriver quad{};
  ExponentialDriver exp{};

  AnyDriver(const std::string& k, float mn = 1.0f, float mx = 1.0f) : kind(k), min(mn), max(mx) {
    exp.setRange(mn, mx);
  }
  float setPosition(float p) {
    if (kind == "lin") return lin.setPosition(p);
    if (kind == "sq") return sq.setPosition(p);
    if (kind == "cube") return cube.setPosition(p);
    if (kind == "quad") return quad.setPosition(p);
    return exp.setPosition(p);
  }
  float setShape(float s) {
    if (kind == "lin") return lin.setShape(s), lin.getPositionFloat();
    if (kind == "sq") return sq.setShape(s), sq.getPositionFloat();
    if (kind == "cube") return cube.setShape(s), cube.getPositionFloat();
    if (kind == "quad") return quad.setShape(s), quad.getPositionFloat();
    return exp.setShape(s), exp.getPositionFloat();
  }
  std::string args() const { return "'" + kind + "', " + oracle::lit(min) + ", " + oracle::lit(max); }
};

std::vector<AnyDriver> all_drivers() {
  return {AnyDriver("lin"),          AnyDriver("sq"),
          AnyDriver("cube"),         AnyDriver("quad"),
          AnyDriver("exp", 20, 20000), AnyDriver("exp", 0.001f, 10),
          AnyDriver("exp", 1, 16),   AnyDriver("exp", 440, 55)};
}

TEST(ParameterDrivers, CentreOfTheControllerScaleIsTheExactMidValue) {
  LinearDriver lin{};
  SquareDriver sq{};
  CubeDriver cube{};
  QuadDriver quad{};
  EXPECT_EQ(lin.setPosition(64), 0.5f);
  EXPECT_EQ(sq.setPosition(64), 0.25f);
  EXPECT_EQ(cube.setPosition(64), 0.125f);
  EXPECT_EQ(quad.setPosition(64), 0.0625f);
  EXPECT_EQ(lin.setPosition(63), 63.0f * 0.0078740157f);
  // Square, cube and fourth power take every position whose integer part is
  // 64; the linear driver only positions within 0.0001 of 64.
  EXPECT_EQ(cube.setPosition(64.9f), 0.125f);
  EXPECT_EQ(sq.setPosition(64.7f), 0.25f);
  EXPECT_EQ(lin.setPosition(64.9f), 64.9f * 0.0078740157f);
  EXPECT_EQ(lin.getPosition(), 64);
  EXPECT_EQ(lin.getPositionFloat(), 64.9f);
  // Back from the mid values.
  lin.setShape(0.5f);
  sq.setShape(0.25f);
  cube.setShape(0.125f);
  quad.setShape(0.0625f);
  EXPECT_EQ(lin.getPositionFloat(), 64.0f);
  EXPECT_EQ(sq.getPositionFloat(), 64.0f);
  EXPECT_EQ(cube.getPositionFloat(), 64.0f);
  EXPECT_EQ(quad.getPositionFloat(), 64.0f);
  // Just outside the band the rounding formula holds: 0.49998 x 127 is
  // 63.4975, and trunc(63.4975 + 0.4) is 63.
  lin.setShape(0.49998f);
  EXPECT_EQ(lin.getPosition(), 63);
  lin.setShape(0.2f);
  EXPECT_EQ(lin.getPosition(), 25);
}

TEST(ParameterDrivers, PositionToShapeMatchesFloat32Evaluation) {
  const std::vector<float> positions = {0,   1,    32,   63, 63.9999f, 63.99989f, 64,    64.00009f, 64.0001f,
                                        64.5f, 64.7f, 64.9f, 65, 100,     126.5f,    127,   -3.5f,     130};
  std::vector<AnyDriver> drivers = all_drivers();
  std::string program = oracle::kDriverFunctions;
  for (AnyDriver& d : drivers)
    for (float p : positions) program += "print(bits(shape_of(" + d.args() + ", " + oracle::lit(p) + ")))\n";
  auto out = oracle::run(program);
  ASSERT_EQ(out.size(), drivers.size() * positions.size());
  size_t row = 0;
  for (AnyDriver& d : drivers)
    for (float p : positions) {
      float expected = oracle::from_bits(out[row++][0]);
      float got = d.setPosition(p);
      // exp/log may differ by a unit in the last place between libraries.
      int64_t tolerance = d.kind == "exp" ? 2 : 0;
      EXPECT_LE(oracle::ulps(got, expected), tolerance)
          << d.kind << " " << d.min << ".." << d.max << " position " << p << ": " << got << " vs " << expected;
      EXPECT_EQ(d.setShape(0), 0.0f); // keeps the next row independent
    }
}

TEST(ParameterDrivers, ShapeToPositionMatchesFloat32Evaluation) {
  // Both ends of every centre band, a value inside each, and plain shapes.
  const std::vector<float> shapes = {0,         0.001f,  0.2f,     0.062499f, 0.0624995f, 0.0625f, 0.062501f,
                                     0.12499f,  0.124995f, 0.125f, 0.12501f,  0.24999f,   0.249995f, 0.25f,
                                     0.25001f,  0.3f,    0.49998f, 0.49999f,  0.499995f,  0.5f,    0.500005f,
                                     0.50001f,  0.77f,   0.999f,   1,         1.2f};
  std::vector<AnyDriver> drivers = all_drivers();
  std::string program = oracle::kDriverFunctions;
  // A falling exponential range has no position for shapes beyond 1.
  auto skip = [](const AnyDriver& d, float s) { return d.kind == "exp" && s > 1.0f; };
  size_t rows = 0;
  for (AnyDriver& d : drivers)
    for (float s : shapes)
      if (!skip(d, s)) {
        program += "print(position_of(" + d.args() + ", " + oracle::lit(s) + "))\n";
        ++rows;
      }
  auto out = oracle::run(program);
  ASSERT_EQ(out.size(), rows);
  size_t row = 0;
  for (AnyDriver& d : drivers)
    for (float s : shapes) {
      if (skip(d, s)) continue;
      float expected = std::stof(out[row++][0]);
      EXPECT_EQ(d.setShape(s), expected) << d.kind << " " << d.min << ".." << d.max << " shape " << s;
    }
}

TEST(ParameterDrivers, WholePositionsSurviveTheRoundTrip) {
  for (AnyDriver& d : all_drivers())
    for (int p = 0; p <= 127; ++p) {
      float s = d.setPosition(static_cast<float>(p));
      EXPECT_EQ(d.setShape(s), static_cast<float>(p)) << d.kind << " " << d.min << ".." << d.max;
    }
}

TEST(ParameterDrivers, ExponentialEndsAndNothingClamps) {
  ExponentialDriver e{};
  e.setRange(20, 20000);
  EXPECT_EQ(e.setPosition(0), 0.0f);
  EXPECT_NEAR(e.setPosition(127), 1.0f, 2e-7f);
  e.setShape(0);
  EXPECT_EQ(e.getPosition(), 0);
  // Out-of-range positions and shapes go through the same formulas.
  LinearDriver lin{};
  EXPECT_EQ(lin.setPosition(-254), -254 * 0.0078740157f);
  lin.setShape(-0.5f);
  EXPECT_EQ(lin.getPosition(), -63); // trunc(-63.5 + 0.4) toward zero
  lin.setShape(2.0f);
  EXPECT_EQ(lin.getPosition(), 254);
  // Positions far beyond the int range saturate instead of overflowing.
  lin.setPosition(1e20f);
  EXPECT_EQ(lin.getPosition(), INT_MAX);
  lin.setPosition(std::nanf(""));
  EXPECT_EQ(lin.getPosition(), 0);
}

// The smallest concrete parameter: only the pure operations.
class PlainParameter : public Parameter {
public:
  float value = 0.0f;
  int getId() const override { return 1; }
  const char* getName() const override { return "plain"; }
  void setPosition(int) override {}
  int getPosition() const override { return 0; }
  void setValue(float v) override { value = v; }
  float getValue() const override { return value; }
  void setPositionFloat(float) override {}
  float getPositionFloat() const override { return 0; }
  Parameter* clone() const override { return new PlainParameter(*this); }
  Parameter* cloneAs(int, const char*) const override { return new PlainParameter(*this); }
};

TEST(ParameterInterface, DefaultsOfTheBaseClass) {
  PlainParameter p;
  EXPECT_EQ(p.getDisplayKind(), 1);
  EXPECT_EQ(p.isSmooth(), 0);
  EXPECT_EQ(p.getSmoothVar(0), nullptr);
  EXPECT_FALSE(p.isString());
  EXPECT_EQ(p.getString(), nullptr);
  p.setStringC("x");
  p.setString("x");
  EXPECT_EQ(p.getValue(), 0.0f);

  struct TextCase {
    const char* text;
    float value;
  };
  // atof: the leading number, 0 when there is none.
  for (TextCase c : {TextCase{"0.25", 0.25f}, TextCase{"not a number", 0.0f}, TextCase{"  -1.5e1xyz", -15.0f},
                     TextCase{"", 0.0f}, TextCase{"7,5", 7.0f}}) {
    p.setValue(99);
    p.setValueText(c.text);
    EXPECT_EQ(p.getValue(), c.value) << c.text;
  }
  // Default stream format: general notation, 6 significant digits.
  struct OutCase {
    float value;
    const char* text;
  };
  for (OutCase c : {OutCase{0.25f, "0.25"}, OutCase{0.1f, "0.1"}, OutCase{1234567.0f, "1.23457e+06"},
                    OutCase{-3.0f, "-3"}, OutCase{1.0f / 3.0f, "0.333333"}}) {
    p.setValue(c.value);
    EXPECT_EQ(p.getValueText(), c.text);
    EXPECT_EQ(p.getDisplayText(), c.text);
    EXPECT_EQ(p.getDisplayValue(), c.value);
  }
  Parameter* copy = p.clone();
  delete copy; // through the interface
}

} // namespace
