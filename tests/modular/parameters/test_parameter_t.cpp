// Parameter_T instances: the float, float-zero and integer value policies
// over the drivers, checked against an independent float32 evaluation.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modular/parameters/parameter_t.h"
#include "python_oracle.h"

namespace {

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using SquareFloat = Parameter_T<SquareDriver, ParameterFloatValue>;
using CubeFloat = Parameter_T<CubeDriver, ParameterFloatValue>;
using QuadFloat = Parameter_T<QuadDriver, ParameterFloatValue>;
using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ExpZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;

// One parameter of any float instance, with the oracle's name of its driver.
struct FloatCase {
  std::string driver;
  bool zero; // float-zero policy
  float min, max;
  std::unique_ptr<Parameter> make() const {
    Parameter* p = nullptr;
    if (driver == "lin") p = init(new LinearFloat);
    if (driver == "sq") p = init(new SquareFloat);
    if (driver == "cube") p = init(new CubeFloat);
    if (driver == "quad") p = init(new QuadFloat);
    if (driver == "exp") p = zero ? init(new ExpZero) : init(new ExpFloat);
    return std::unique_ptr<Parameter>(p);
  }
  template <class P>
  Parameter* init(P* p) const {
    p->init(5, min, max, min, "p", 1);
    return p;
  }
};

TEST(ParameterT, InitPlacesTheDefault) {
  struct Case {
    Parameter* p;
    int position;
    float value;
  };
  LinearFloat half, below, falling;
  half.init(1, 0, 1, 0.5f, "half", 1);
  below.init(2, 0, 1, 0.49f, nullptr, 1);
  falling.init(3, 10, -10, 0, "falling", 1); // a range that runs downwards
  SquareFloat quarter;
  quarter.init(4, 0, 1, 0.25f, "q", 1);
  CubeFloat eighth;
  eighth.init(5, 0, 2, 0.25f, "e", 1);
  QuadFloat sixteenth;
  sixteenth.init(6, 0, 1, 0.0625f, "s", 1);
  ExpZero off;
  off.init(7, 0.001f, 10, 0, "off", 15);
  LinearInt whole;
  whole.init(8, 0, 127, 64.9f, "int", 0); // truncated, not rounded
  for (Case c : {Case{&half, 64, 0.5f}, Case{&below, 62, 0.49f}, Case{&falling, 64, 0}, Case{&quarter, 64, 0.25f},
                 Case{&eighth, 64, 0.25f}, Case{&sixteenth, 64, 0.0625f}, Case{&off, 0, 0}, Case{&whole, 64, 64}}) {
    EXPECT_EQ(c.p->getPosition(), c.position) << c.p->getName();
    EXPECT_EQ(c.p->getValue(), c.value) << c.p->getName();
  }
  EXPECT_STREQ(below.getName(), "");
  EXPECT_EQ(falling.lower, -10.0f);
  EXPECT_EQ(falling.upper, 10.0f);
  EXPECT_EQ(off.getDisplayKind(), 15);
  EXPECT_FALSE(half.changed);
}

TEST(ParameterT, PositionsGiveTheCurveValues) {
  const std::vector<FloatCase> cases = {{"lin", false, 0, 1},       {"lin", false, -12, 12},
                                        {"sq", false, 0, 2},        {"cube", false, 0.5f, 8},
                                        {"quad", false, 0, 100},    {"exp", false, 20, 20000},
                                        {"exp", true, 0.001f, 10},  {"exp", false, 440, 55}};
  const std::vector<float> positions = {0, 1, 17, 63, 64, 64.5f, 65, 100, 126, 127};
  std::string program = oracle::kDriverFunctions;
  program += "def value_of(d, zero, mn, mx, p):\n"
             "    s = shape_of(d, mn, mx, p)\n"
             "    return f(0) if (zero and s == 0) else s * (mx - mn) + mn\n";
  for (const FloatCase& c : cases)
    for (float p : positions)
      program += "print(bits(value_of('" + c.driver + "', " + (c.zero ? "True" : "False") + ", " + oracle::lit(c.min) +
                 ", " + oracle::lit(c.max) + ", " + oracle::lit(p) + ")))\n";
  auto out = oracle::run(program);
  ASSERT_EQ(out.size(), cases.size() * positions.size());
  size_t row = 0;
  for (const FloatCase& c : cases) {
    std::unique_ptr<Parameter> p = c.make();
    for (float position : positions) {
      float expected = oracle::from_bits(out[row++][0]);
      p->setPositionFloat(-1.0f); // so that the next position is always a move
      p->setPositionFloat(position);
      EXPECT_LE(oracle::ulps(p->getValue(), expected), c.driver == "exp" ? 2 : 0)
          << c.driver << " " << c.min << ".." << c.max << " at " << position << ": " << p->getValue() << " vs "
          << expected;
      EXPECT_EQ(p->getPositionFloat(), position);
      if (c.driver == "exp" && position == std::trunc(position)) {
        // Equal position steps give equal value ratios.
        double reference = c.min * std::pow(double(c.max) / c.min, position / 127.0);
        if (!(c.zero && position == 0)) {
          EXPECT_NEAR(p->getValue() / reference, 1.0, 2e-6) << position;
        }
      }
    }
  }
}

TEST(ParameterT, ChangedFlagAndNoOpMoves) {
  LinearFloat p;
  p.init(1, 0, 100, 50, "p", 1);
  p.setPosition(64); // the current position
  EXPECT_FALSE(p.changed);
  p.setValue(200); // not clamped, and not a change of position
  EXPECT_EQ(p.getValue(), 200.0f);
  EXPECT_EQ(p.getPosition(), 254);
  EXPECT_FALSE(p.changed);
  p.setPositionFloat(64.5f);
  EXPECT_TRUE(p.changed);
  p.changed = false;
  p.setPosition(64); // integer part of the stored 64.5
  EXPECT_FALSE(p.changed);
  EXPECT_EQ(p.getPositionFloat(), 64.5f);
  p.setPositionFloat(64.5f); // exactly the stored position
  EXPECT_FALSE(p.changed);
  p.setPosition(10);
  EXPECT_TRUE(p.changed);
  EXPECT_EQ(p.getValue(), 10 * 0.0078740157f * 100.0f);
  p.init(1, 0, 100, 50, "p", 1); // init leaves the flag alone
  EXPECT_TRUE(p.changed);
}

TEST(ParameterT, IntegerPolicyRoundsAndClamps) {
  // setValue: exact halves go toward zero, then the value is clamped.
  const std::vector<float> values = {2.6f, 2.5f, -2.6f, -2.5f, 0.5f, -0.5f, 2.4999f, 3.501f, 500, -500, 9.6f, -9.5f};
  std::string program =
      "def r(v, lo, hi):\n"
      "    x = math.trunc(float(v + f(0.499))) if v >= 0 else math.trunc(float(v - f(0.499)))\n"
      "    return min(max(x, lo), hi)\n";
  for (float v : values) program += "print(r(" + oracle::lit(v) + ", -10, 10))\n";
  auto out = oracle::run(program);
  ASSERT_EQ(out.size(), values.size());
  LinearInt p;
  p.init(1, -10, 10, 0, "i", 0);
  for (size_t i = 0; i < values.size(); ++i) {
    int expected = std::stoi(out[i][0]);
    p.setValue(values[i]);
    EXPECT_EQ(p.getValue(), float(expected)) << values[i];
    EXPECT_EQ(p.getPosition(), expected + 10) << values[i];
    EXPECT_EQ(p.policy.value, expected);
  }
  EXPECT_FALSE(p.changed);
  // The cases the design names, on their own ranges.
  struct Case {
    float min, max, value, expected;
  };
  for (Case c : {Case{0, 10, 2.6f, 3}, Case{0, 10, 2.5f, 2}, Case{-5, 5, -2.6f, -3}, Case{-5, 5, -2.5f, -2},
                 Case{0, 10, 500, 10}}) {
    p.init(1, c.min, c.max, c.min, "i", 0);
    p.setValue(c.value);
    EXPECT_EQ(p.getValue(), c.expected) << c.value;
  }
  p.setValue(std::nanf("")); // ignored
  EXPECT_EQ(p.getValue(), 10.0f);
}

TEST(ParameterT, IntegerPositionsStepOneValueEach) {
  LinearInt p;
  p.init(1, 0, 127, 64, "i", 0);
  EXPECT_EQ(p.getValue(), 64.0f);
  EXPECT_EQ(p.getPosition(), 64);
  p.setPosition(64); // unchanged position
  EXPECT_FALSE(p.changed);
  EXPECT_EQ(p.getValue(), 64.0f);
  p.setPosition(63);
  EXPECT_EQ(p.getValue(), 63.0f);
  EXPECT_TRUE(p.changed);
  p.setPosition(64); // the centre gives min + 63
  EXPECT_EQ(p.getValue(), 63.0f);
  EXPECT_EQ(p.getPosition(), 64);

  struct Step {
    bool isFloat;
    float position;
    int expectedPosition, expectedValue;
  };
  p.init(2, 5, 15, 5, "i", 0);
  p.changed = false;
  for (Step s : {Step{false, 100, 10, 15},    // limited from above to max - min
                 Step{false, -3, -3, 3},      // no lower limit: min + trunc(-3 + 0.4)
                 Step{true, 2.5f, 2, 7},      // trunc(2.5 + 0.499)
                 Step{true, 2.6f, 3, 8},
                 Step{true, 50, 10, 15},
                 Step{false, 7, 7, 12}}) {
    if (s.isFloat)
      p.setPositionFloat(s.position);
    else
      p.setPosition(static_cast<int>(s.position));
    EXPECT_EQ(p.getPosition(), s.expectedPosition) << s.position;
    EXPECT_EQ(p.getValue(), float(s.expectedValue)) << s.position;
  }
  EXPECT_TRUE(p.changed);
  p.changed = false;
  p.setPositionFloat(7.3f); // rounds to the stored position
  EXPECT_FALSE(p.changed);
}

TEST(ParameterT, FloatZeroBottomPositionIsExactlyZero) {
  ExpZero p;
  p.init(1, 0.001f, 10, 1, "t", 1);
  p.setPosition(0);
  EXPECT_EQ(p.getValue(), 0.0f);
  p.setPosition(127);
  EXPECT_NEAR(p.getValue(), 10.0f, 1e-5f);
  p.setValue(0);
  EXPECT_EQ(p.getPosition(), 0);
  EXPECT_EQ(p.getValue(), 0.0f);
  p.setValue(0.001f); // the minimum itself is not zero
  EXPECT_EQ(p.getValue(), 0.001f);
  EXPECT_EQ(p.getPosition(), 0);
  p.setPosition(1);
  EXPECT_NEAR(p.getValue(), 0.001 * std::pow(10000.0, 1 / 127.0), 1e-8);
  ExpFloat plain; // without the zero rule position 0 is the minimum
  plain.init(1, 0.001f, 10, 1, "t", 1);
  plain.setPosition(0);
  EXPECT_EQ(plain.getValue(), 0.001f);
}

template <class P>
class ParameterTClone : public ::testing::Test {};
using Instances = ::testing::Types<LinearFloat, SquareFloat, CubeFloat, QuadFloat, ExpFloat, ExpZero, LinearInt>;
TYPED_TEST_SUITE(ParameterTClone, Instances);

TYPED_TEST(ParameterTClone, CloneAsCopiesStateUnderANewIdentity) {
  TypeParam p;
  p.init(3, 1, 100, 10, "source", 4);
  p.setPosition(90);
  std::unique_ptr<Parameter> c(p.cloneAs(9, "copy"));
  std::unique_ptr<Parameter> same(p.clone());
  auto* typed = dynamic_cast<TypeParam*>(c.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(c->getId(), 9);
  EXPECT_STREQ(c->getName(), "copy");
  EXPECT_EQ(same->getId(), 3);
  EXPECT_STREQ(same->getName(), "source");
  for (Parameter* q : {c.get(), same.get()}) {
    EXPECT_EQ(q->getValue(), p.getValue());
    EXPECT_EQ(q->getPositionFloat(), p.getPositionFloat());
    EXPECT_EQ(q->getDisplayKind(), 4);
    EXPECT_EQ(q->getDisplayText(), p.getDisplayText());
  }
  EXPECT_TRUE(typed->changed);
  EXPECT_EQ(typed->lower, 1.0f);
  EXPECT_EQ(typed->upper, 100.0f);
  c->setPosition(3); // the copy is independent
  EXPECT_EQ(p.getPosition(), 90);
  EXPECT_EQ(p.getId(), 3);
  EXPECT_STREQ(p.getName(), "source");
  std::unique_ptr<Parameter> unnamed(p.cloneAs(1, nullptr));
  EXPECT_STREQ(unnamed->getName(), "");
}

} // namespace
