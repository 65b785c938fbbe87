// EnumParameter (item lists) and LinearIntParameter (an integer over the
// linear curve of its whole range).
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modular/parameters/enum_parameter.h"
#include "python_oracle.h"

namespace {

// A module's own choice type: derives and adds nothing.
class CurveChoice : public EnumParameter {};

TEST(EnumParameter, ItemsDefaultsAndPositions) {
  struct Case {
    std::vector<std::string> items;
    unsigned def;
    int value;
    const char* text;
  };
  for (const Case& c : {Case{{"Off", "On"}, 1, 1, "On"}, Case{{}, 0, 0, "Default"}, Case{{"a", "b", "c"}, 7, 2, "c"},
                        Case{{"a", "b", "c"}, static_cast<unsigned>(-1), 2, "c"}, Case{{"a", "b", "c"}, 0, 0, "a"}}) {
    EnumParameter p;
    p.initItems(3, c.def, "mode", c.items);
    EXPECT_EQ(p.getValue(), float(c.value));
    EXPECT_EQ(p.getPosition(), c.value);
    EXPECT_EQ(p.getDisplayText(), c.text);
    EXPECT_EQ(p.policy.min, 0);
    EXPECT_EQ(p.policy.max, static_cast<int>(p.items.size()) - 1);
  }

  EnumParameter p;
  p.init(3, 1, "switch", "Off", "On", nullptr);
  EXPECT_EQ(p.getValue(), 1.0f);
  EXPECT_EQ(p.getPosition(), 1);
  EXPECT_EQ(p.getDisplayText(), "On");
  EXPECT_EQ(p.getId(), 3);
  EXPECT_STREQ(p.getName(), "switch");
  EXPECT_EQ(p.getDisplayKind(), 0);
  p.setPosition(0);
  EXPECT_EQ(p.getDisplayText(), "Off");
  p.setPosition(127); // every position past the last index selects the last item
  EXPECT_EQ(p.getPosition(), 1);
  EXPECT_EQ(p.getDisplayText(), "On");
  p.setValue(-4); // clamped
  EXPECT_EQ(p.getDisplayText(), "Off");
  p.setPosition(-2); // no lower limit on positions: the display falls back to the last item
  EXPECT_EQ(p.getDisplayText(), "On");
  p.setValueText("0");
  EXPECT_EQ(p.getDisplayText(), "Off");
  EXPECT_EQ(p.getValueText(), "0");
}

TEST(EnumParameter, SecondInitAppendsInitItemsReplaces) {
  CurveChoice p;
  p.init(1, 0, "curve", "Lin", nullptr);
  p.init(1, 1, "curve", "Exp", nullptr);
  EXPECT_EQ(p.items, (std::vector<std::string>{"Lin", "Exp"}));
  EXPECT_EQ(p.getDisplayText(), "Exp");
  p.initItems(1, 0, "curve", {"x"});
  EXPECT_EQ(p.items, std::vector<std::string>{"x"});
  p.initItems(1, 0, "curve", {});
  EXPECT_EQ(p.items, std::vector<std::string>{"Default"});

  // 65 items: position 64 selects item 63, as the integer policy gives.
  std::vector<std::string> many;
  for (int i = 0; i < 65; ++i) many.push_back("item" + std::to_string(i));
  EnumParameter big;
  big.initItems(2, 0, "big", many);
  big.setPosition(64);
  EXPECT_EQ(big.getDisplayText(), "item63");
  big.setValue(64);
  EXPECT_EQ(big.getDisplayText(), "item64");

  // Clones are EnumParameters with their own copy of the items.
  std::unique_ptr<Parameter> c(p.cloneAs(4, "copy"));
  auto* e = dynamic_cast<EnumParameter*>(c.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->items, p.items);
  EXPECT_EQ(c->getId(), 4);
  EXPECT_STREQ(c->getName(), "copy");
  EXPECT_EQ(c->getDisplayText(), "Default");
  std::unique_ptr<Parameter> same(big.clone());
  EXPECT_EQ(same->getDisplayText(), "item64");
  EXPECT_STREQ(same->getName(), "big");
}

TEST(LinearIntParameter, PositionsSpreadOverTheRangeValueMadeWhole) {
  LinearIntParameter p;
  p.init(6, 0, 10, 3, "count", 1);
  EXPECT_EQ(p.value, 3);
  EXPECT_EQ(p.getValue(), 3.0f);
  EXPECT_EQ(p.getValueText(), "3");
  EXPECT_EQ(p.getDisplayValue(), 3.0f);
  EXPECT_EQ(p.getDisplayText(), "3.0");
  EXPECT_EQ(p.getDisplayKind(), 1);
  EXPECT_EQ(p.getId(), 6);
  EXPECT_STREQ(p.getName(), "count");
  EXPECT_EQ(p.inner.getId(), 6);
  EXPECT_STREQ(p.inner.getName(), "");
  p.setPosition(127);
  EXPECT_EQ(p.value, 10);
  p.setPosition(64);
  EXPECT_EQ(p.inner.getValue(), 5.0f);
  EXPECT_EQ(p.value, 5);
  p.setValue(2.9f);
  EXPECT_EQ(p.value, 2);

  // Every position of a bipolar range, against the float32 linear curve:
  // inner value min + shape x range, truncated toward zero; the reported
  // float position is the one of the whole value.
  auto out = oracle::run(oracle::kDriverFunctions + std::string(
                             "for p in range(128):\n"
                             "    v = shape_of('lin', f(-12), f(12), f(p)) * f(24) + f(-12)\n"
                             "    w = math.trunc(float(v))\n"
                             "    print(w, position_of('lin', f(-12), f(12), (f(w) - f(-12)) / f(24)))\n"));
  ASSERT_EQ(out.size(), 128u);
  LinearIntParameter q;
  q.init(1, -12, 12, 0, "semis", 1);
  for (int position = 0; position < 128; ++position) {
    q.setPosition(-1); // always a move
    q.setPosition(position);
    EXPECT_EQ(q.value, std::stoi(out[position][0])) << position;
    EXPECT_EQ(q.getPosition(), position);
    EXPECT_EQ(q.getPositionFloat(), std::stof(out[position][1])) << position;
  }
  q.setPosition(50); // the design's example: inner -2.55, value -2, positions 50 and 53
  EXPECT_EQ(q.value, -2);
  EXPECT_EQ(q.getPosition(), 50);
  EXPECT_EQ(q.getPositionFloat(), 53.0f);
  q.setPositionFloat(50.5f);
  EXPECT_EQ(q.getPosition(), 50);
  EXPECT_EQ(q.value, -2);

  std::unique_ptr<Parameter> c(q.cloneAs(8, "other"));
  auto* l = dynamic_cast<LinearIntParameter*>(c.get());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->getId(), 8);
  EXPECT_EQ(l->inner.getId(), 1); // the inner id stays
  EXPECT_STREQ(l->getName(), "other");
  EXPECT_EQ(l->value, -2);
  EXPECT_EQ(l->getPositionFloat(), q.getPositionFloat());
  EXPECT_EQ(l->getPosition(), 50);
}

} // namespace
