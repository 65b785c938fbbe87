// SmoothParameter_T and the t_smooth_var record: ramps of a fixed number of
// equal steps, checked against float32 repeated addition in numpy.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "modular/parameters/smooth_parameter.h"
#include "python_oracle.h"

namespace {

template <class P>
class SmoothParameterT : public ::testing::Test {};
using SmoothInstances = ::testing::Types<SmoothParameter_T<LinearDriver>, SmoothParameter_T<SquareDriver>,
                                   SmoothParameter_T<CubeDriver>, SmoothParameter_T<QuadDriver>,
                                   SmoothParameter_T<ExponentialDriver>>;
TYPED_TEST_SUITE(SmoothParameterT, SmoothInstances);

TYPED_TEST(SmoothParameterT, FortyFourStepRampLandsExactlyOnTarget) {
  auto out = oracle::run("v = f(1); inc = (f(0) - f(1)) / f(44)\n"
                         "print(bits(inc))\n"
                         "for i in range(43):\n"
                         "    v = v + inc\n"
                         "    print(bits(v))\n");
  ASSERT_EQ(out.size(), 44u);
  TypeParam p;
  p.init(2, 0.5f, 2, 1, 44, "level", 1);
  EXPECT_EQ(p.currentValue(), 1.0f);
  EXPECT_FALSE(p.isRamping());
  EXPECT_FALSE(p.step()); // at rest: nothing happens
  EXPECT_EQ(p.currentValue(), 1.0f);
  p.setValue(0);
  t_smooth_var* s = p.getSmoothVar(0);
  EXPECT_EQ(s->value, 1.0f);
  EXPECT_EQ(s->target, 0.0f);
  EXPECT_EQ(s->increment, oracle::from_bits(out[0][0]));
  EXPECT_EQ(s->remaining, 44);
  EXPECT_FALSE(p.changed); // setValue is not a position move
  // Persistence and display show the target; the value is the ramp's.
  EXPECT_EQ(p.getValueText(), "0");
  EXPECT_EQ(p.getDisplayValue(), 0.0f);
  EXPECT_EQ(p.getDisplayText(), "0.00");
  EXPECT_EQ(p.getValue(), 1.0f);
  for (int i = 1; i <= 43; ++i) {
    EXPECT_TRUE(p.step());
    EXPECT_EQ(p.currentValue(), oracle::from_bits(out[i][0])) << "step " << i;
  }
  EXPECT_TRUE(p.isRamping());
  EXPECT_TRUE(p.step());
  EXPECT_EQ(p.currentValue(), 0.0f);
  EXPECT_EQ(s->remaining, 0);
  EXPECT_FALSE(p.step());
  EXPECT_FALSE(p.isRamping());
}

TYPED_TEST(SmoothParameterT, TargetsRestartStopAndSnap) {
  TypeParam p;
  p.init(1, 1, 100, 10, 4, "p", 1);
  p.setValue(50);
  p.step();
  float midway = p.currentValue();
  p.setValue(90); // a new target restarts a full ramp from where the value is
  EXPECT_EQ(p.getSmoothVar(0)->remaining, 4);
  EXPECT_EQ(p.getSmoothVar(0)->increment, (90 - midway) / 4.0f);
  p.step();
  p.setValue(90); // the same target again leaves the ramp as it runs
  EXPECT_EQ(p.getSmoothVar(0)->remaining, 3);
  EXPECT_EQ(p.getSmoothVar(0)->increment, (90 - midway) / 4.0f);
  float now = p.currentValue();
  p.setValue(now); // the current value as target ends the ramp at once
  EXPECT_EQ(p.getSmoothVar(0)->target, now);
  EXPECT_EQ(p.getSmoothVar(0)->remaining, 0);
  EXPECT_FALSE(p.step());
  p.setValue(20);
  p.snap();
  EXPECT_EQ(p.currentValue(), 20.0f);
  EXPECT_FALSE(p.isRamping());
  // A state load jumps, and the position follows.
  p.setValue(80);
  p.setValueText("5.5");
  EXPECT_EQ(p.currentValue(), 5.5f);
  EXPECT_EQ(p.getSmoothVar(0)->target, 5.5f);
  EXPECT_EQ(p.getSmoothVar(0)->remaining, 0);
  EXPECT_EQ(p.getValueText(), "5.5");
  TypeParam q;
  q.init(1, 1, 100, 5.5f, 4, "q", 1);
  EXPECT_EQ(p.getPositionFloat(), q.getPositionFloat());
  // A position move sets the target through the curve and marks the change.
  p.setPosition(127);
  EXPECT_TRUE(p.changed);
  EXPECT_NEAR(p.getSmoothVar(0)->target, 100.0f, 1e-4f);
  EXPECT_EQ(p.currentValue(), 5.5f);
  EXPECT_EQ(p.isSmooth(), 1);
  EXPECT_EQ(p.getSmoothVar(0), p.getSmoothVar(5));
}

TYPED_TEST(SmoothParameterT, CloneCopiesTheRampState) {
  TypeParam p;
  p.init(7, 0.1f, 10, 1, 8, "src", 3);
  p.setValue(5);
  p.step();
  std::unique_ptr<Parameter> c(p.cloneAs(9, "copy"));
  auto* typed = dynamic_cast<TypeParam*>(c.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(c->getId(), 9);
  EXPECT_STREQ(c->getName(), "copy");
  EXPECT_EQ(c->getSmoothVar(0)->value, p.currentValue());
  EXPECT_EQ(c->getSmoothVar(0)->target, 5.0f);
  EXPECT_EQ(c->getSmoothVar(0)->remaining, 7);
  EXPECT_EQ(c->getSmoothVar(0)->increment, p.getSmoothVar(0)->increment);
  EXPECT_NE(c->getSmoothVar(0), p.getSmoothVar(0)); // its own record
  EXPECT_EQ(c->getDisplayKind(), 3);
  typed->snap();
  EXPECT_TRUE(p.isRamping());
  std::unique_ptr<Parameter> same(p.clone());
  EXPECT_EQ(same->getId(), 7);
  EXPECT_STREQ(same->getName(), "src");
  EXPECT_EQ(same->isSmooth(), 1);
}

TEST(SmoothParameter, SetupForms) {
  SmoothParameter_T<LinearDriver> p;
  p.init(1, 0, 1, 0.5f, "ignored", 1); // the plain form does nothing
  EXPECT_EQ(p.getId(), 0);
  EXPECT_STREQ(p.getName(), "");
  p.init(1, 0, 1, 0.5f, 10, nullptr, 2);
  EXPECT_EQ(p.getPosition(), 64);
  EXPECT_EQ(p.currentValue(), 0.5f);
  EXPECT_EQ(p.getDisplayKind(), 2);
  EXPECT_STREQ(p.getName(), "");
  p.setValueText("0.25");
  EXPECT_EQ(p.getPosition(), 32); // trunc(31.75 + 0.4)
  // The base's plain setup starts at 0 and ramps up to the default in 1000 steps.
  Parameter_T<LinearDriver, ParameterSmoothValue> base;
  base.init(1, 0, 1, 0.5f, "b", 1);
  EXPECT_EQ(base.getValue(), 0.0f);
  EXPECT_EQ(base.policy.smooth.target, 0.5f);
  EXPECT_EQ(base.policy.smooth.remaining, 1000);
  EXPECT_EQ(base.getPosition(), 64);
}

TEST(SmoothParameter, RampLengthBelowOneJumpsAtOnce) {
  for (int steps : {0, -3}) {
    SmoothParameter_T<ExponentialDriver> p;
    p.init(1, 20, 20000, 1000, steps, "f", 3);
    p.setValue(440);
    EXPECT_EQ(p.currentValue(), 440.0f) << steps;
    EXPECT_EQ(p.getSmoothVar(0)->remaining, 0);
    EXPECT_FALSE(p.step());
    p.setPosition(0);
    EXPECT_EQ(p.currentValue(), 20.0f);
  }
}

} // namespace
