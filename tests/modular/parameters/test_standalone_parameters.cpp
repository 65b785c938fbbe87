// The parameter classes without a driver curve.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "python_oracle.h"

namespace {

// One object goes through the whole table, so a row's expected value depends on the rows before
// it. The range test comes after an equality test on the raw argument, which is why 5.0 counts as
// a change although the value stays at 1.0.
TEST(DirectParameter, ValueIsThePositionLimitedToTheRange) {
  enum Via { kValue, kPosition, kPositionFloat };
  struct Step {
    Via via;
    float x;
    float value;
    bool changed;
  };
  DirectParameter p;
  p.id = 4;
  p.name = "direct";
  p.min = 0;
  p.max = 1;
  // The order of the rows matters: the second needs the 1.0 left by the first, and the NaN row at
  // the end must find the 0.25 of the row before it, with the change flag still down.
  for (Step s : {Step{kValue, 2.0f, 1.0f, true},    // limited to max
                 Step{kValue, 1.0f, 1.0f, false},   // equal to the value: nothing
                 Step{kValue, 5.0f, 1.0f, true},    // limited to the old value: still a change
                 Step{kValue, -3, 0, true},         // limited to min
                 Step{kPosition, 1, 1, true},       // positions are values
                 Step{kPositionFloat, 0.25f, 0.25f, true},
                 Step{kValue, std::nanf(""), 0.25f, false}}) {
    // The setters raise this flag and nothing here lowers it again, so without the reset a row
    // that expects false would see the flag of an earlier row.
    p.changed = false;
    if (s.via == kValue) p.setValue(s.x);
    if (s.via == kPosition) p.setPosition(static_cast<int>(s.x));
    if (s.via == kPositionFloat) p.setPositionFloat(s.x);
    EXPECT_EQ(p.getValue(), s.value) << s.x;
    EXPECT_EQ(p.getPositionFloat(), s.value);
    EXPECT_EQ(p.changed, s.changed) << s.x;
  }
  // The minimum is tested first: with min > max only min and max remain.
  DirectParameter upside;
  // 0.5 is below min, so it becomes 1; 3 is not below min but is above max, so it becomes 0.
  // Testing max first would turn 0.5 into 0.
  upside.min = 1;
  upside.max = 0;
  upside.setValue(0.5f);
  EXPECT_EQ(upside.value, 1.0f);
  upside.setValue(3);
  EXPECT_EQ(upside.value, 0.0f);
  DirectParameter wide;
  wide.min = -1.7e38f;
  wide.max = 1.7e38f;
  wide.setValue(-2.5f);
  // The fraction is cut towards zero, so -2.5 reads as -2; rounding down would give -3.
  EXPECT_EQ(wide.getPosition(), -2);
  wide.setValue(1e38f);
  // 1e38 does not fit an int, and a plain cast of such a float is undefined in C++, so the getter
  // has to saturate.
  EXPECT_EQ(wide.getPosition(), INT_MAX);
  EXPECT_EQ(wide.getValueText(), "1e+38");

  // cloneAs and clone hand back a raw pointer that the caller must delete, hence the unique_ptr
  // around each result.
  std::unique_ptr<Parameter> c(p.cloneAs(9, "copy"));
  auto* d = dynamic_cast<DirectParameter*>(c.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->id, 9);
  EXPECT_EQ(d->name, "copy");
  // 0.25 is what the last accepted row of the table left behind; the NaN after it changed nothing.
  EXPECT_EQ(d->value, 0.25f);
  EXPECT_EQ(d->min, 0.0f);
  EXPECT_EQ(d->max, 1.0f);
  std::unique_ptr<Parameter> same(p.clone());
  EXPECT_EQ(same->getId(), 4);
  EXPECT_STREQ(same->getName(), "direct");
}

// A changed value starts a ramp: the target is set at once, while the current value moves only
// when step() is called. Loading from text skips the ramp.
TEST(DirectSmoothParameter, ChangesRampAndStateLoadsJump) {
  // The script repeats the ramp in the same float arithmetic and prints bit patterns, so results
  // can be compared exactly. Row 0 holds the increment and row 1 the sum after 99 additions,
  // rounding included.
  auto out = oracle::run("v = f(0); inc = (f(1) - f(0)) / f(100)\n"
                         "print(bits(inc))\n"
                         "for i in range(99): v = v + inc\n"
                         "print(bits(v))\n");
  ASSERT_EQ(out.size(), 2u);
  DirectSmoothParameter p;
  p.id = 2;
  p.name = "level";
  p.min = 0;
  p.max = 1;
  p.smooth.steps = 100;
  p.setValue(1.0f);
  EXPECT_EQ(p.smooth.target, 1.0f);
  EXPECT_EQ(p.smooth.increment, oracle::from_bits(out[0][0]));
  EXPECT_EQ(p.smooth.remaining, 100);
  EXPECT_TRUE(p.changed);
  // No step has run yet, so the current value is still 0, while the text and display getters
  // already report the target of 1.
  EXPECT_EQ(p.getValue(), 0.0f);
  EXPECT_EQ(p.getValueText(), "1");
  EXPECT_EQ(p.getDisplayValue(), 1.0f);
  EXPECT_EQ(p.getDisplayText(), "1");
  p.changed = false;
  p.setValue(1.0f); // equal to the target: nothing
  EXPECT_FALSE(p.changed);
  // One step short of the end the value is about 0.99. The integer position drops the fraction and
  // so still reads 0.
  for (int i = 0; i < 99; ++i) p.smooth.step();
  EXPECT_EQ(p.getValue(), oracle::from_bits(out[1][0]));
  EXPECT_EQ(p.getPosition(), 0);
  // The hundredth step reports the end by returning true, and the value must then be exactly 1.0,
  // not a sum that carries the rounding of a hundred additions.
  EXPECT_TRUE(p.smooth.step());
  EXPECT_EQ(p.getValue(), 1.0f);
  EXPECT_EQ(p.getPositionFloat(), 1.0f);

  p.setValue(0.5f);
  p.smooth.step();
  // One step of the new ramp from 1 to 0.5 moves by -0.005, so this is about 0.995 with 99 steps
  // still to go.
  float now = p.getValue();
  p.setValue(now); // equal to the current value: the ramp stops there
  EXPECT_EQ(p.smooth.target, now);
  EXPECT_EQ(p.smooth.remaining, 0);
  // This leaves a ramp running from about 0.995 to 1, so the text load that follows also has to
  // cancel it.
  p.setValue(7); // limited to max
  EXPECT_EQ(p.smooth.target, 1.0f);
  p.changed = false;
  p.setValueText("2.5"); // not limited, no ramp
  EXPECT_EQ(p.getValue(), 2.5f);
  EXPECT_EQ(p.smooth.target, 2.5f);
  EXPECT_EQ(p.smooth.remaining, 0);
  EXPECT_TRUE(p.changed);
  p.changed = false;
  // 1e39 is an ordinary number as text but lies beyond the largest float, about 3.4e38, so it has
  // to be refused together with the infinities.
  for (const char* bad : {"nan", "inf", "-inf", "1e39"}) {
    p.setValueText(bad);  // not a finite value: kept out
    EXPECT_EQ(p.getValue(), 2.5f) << bad;
  }
  EXPECT_FALSE(p.changed);
  p.setPositionFloat(std::nanf(""));
  EXPECT_FALSE(p.changed);
  EXPECT_EQ(p.isSmooth(), 1);
  // There is a single ramp, and the index does not select anything: 3 returns it as well.
  EXPECT_EQ(p.getSmoothVar(3), &p.smooth);

  // The clone is taken right after a ramp from 2.5 to 0 has begun, so it must carry the target and
  // the remaining count as well as the current value.
  p.setValue(0);
  std::unique_ptr<Parameter> c(p.cloneAs(8, "copy"));
  EXPECT_EQ(c->getSmoothVar(0)->remaining, 100);
  EXPECT_EQ(c->getSmoothVar(0)->target, 0.0f);
  EXPECT_EQ(c->getValue(), 2.5f);
  EXPECT_EQ(c->getId(), 8);
  EXPECT_STREQ(c->getName(), "copy");
  std::unique_ptr<Parameter> same(p.clone());
  EXPECT_EQ(same->getId(), 2);

  DirectSmoothParameter jump; // a ramp length below 1 jumps at once
  // The ramp length is left at its default here, which makes setValue(4) arrive without a step()
  // call.
  jump.max = 10;
  jump.setValue(4);
  EXPECT_EQ(jump.getValue(), 4.0f);
  EXPECT_EQ(jump.smooth.remaining, 0);
}

// The value text is the content in hexadecimal, two upper-case digits a byte, so zero and control
// bytes survive it. The display text is the content itself.
TEST(StringParameter, HexTextsAndBytes) {
  struct Encode {
    std::string text;
    const char* hex;
  };
  StringParameter p;
  p.init(7, 16, "1", "preset");
  EXPECT_EQ(p.text, "1");
  // The second argument of init reserves room. A string may allocate more than it is asked for, so
  // this is a lower bound.
  EXPECT_GE(p.text.capacity(), 16u);
  // The character '1' is the byte 0x31.
  EXPECT_EQ(p.getValueText(), "31");
  EXPECT_EQ(p.getDisplayText(), "1");
  EXPECT_TRUE(p.isString());
  EXPECT_EQ(p.getString(), &p.text);
  // The text with the zero byte needs an explicit length; built from the bare literal it would end
  // before its first byte.
  for (const Encode& e : {Encode{"abc", "616263"}, Encode{"", ""}, Encode{std::string("\x00\xff\x7f", 3), "00FF7F"},
                          Encode{"Zz\n", "5A7A0A"}}) {
    p.setString(e.text);
    EXPECT_EQ(p.getValueText(), e.hex);
  }
  struct Decode {
    const char* hex;
    std::string bytes;
  };
  // Digits are read in pairs, in either case, and a last unpaired digit is dropped: "7a7" gives
  // one byte and "x" none. A character that is no hex digit counts as 0, so "0g" is a zero byte,
  // "zz41" is 00 41, and "F0 9" is F0 09 because the blank takes the place of a digit.
  for (const Decode& d : {Decode{"616263", "abc"}, Decode{"7a7", "\x7a"}, Decode{"0g", std::string(1, '\0')},
                          Decode{"zz41", std::string("\0A", 2)}, Decode{"AbCd", "\xab\xcd"}, Decode{"x", ""},
                          Decode{"", ""}, Decode{"F0 9", std::string("\xf0\x09", 2)}}) {
    p.setValueText(d.hex);
    EXPECT_EQ(p.text, d.bytes) << d.hex;
  }
  // The length decides where the text ends, not the first zero byte, so three bytes arrive: 61 00
  // 62.
  p.setStringN("a\0b", 3);
  EXPECT_EQ(p.getValueText(), "610062");
  // A null pointer empties the text whatever length comes with it.
  p.setStringN(nullptr, 4);
  EXPECT_EQ(p.text, "");
  p.setStringC("text");
  EXPECT_EQ(p.text, "text");
  p.setStringC(nullptr);
  EXPECT_EQ(p.text, "");
  // Numbers do not reach a text parameter.
  p.setStringC("keep");
  p.setValue(3);
  p.setPosition(3);
  p.setPositionFloat(3);
  EXPECT_EQ(p.text, "keep");
  EXPECT_EQ(p.getValue(), 0.0f);
  EXPECT_EQ(p.getPosition(), 0);
  EXPECT_EQ(p.getPositionFloat(), 0.0f);
  // Copies keep every byte, zero bytes included.
  p.setValueText("41004200");
  std::unique_ptr<Parameter> c(p.clone());
  EXPECT_EQ(*c->getString(), std::string("A\0B\0", 4));
  EXPECT_EQ(c->getId(), 7);
  EXPECT_STREQ(c->getName(), "preset");
  // A null name gives the copy an empty name; it does not fall back to "preset".
  std::unique_ptr<Parameter> renamed(p.cloneAs(3, nullptr));
  EXPECT_EQ(renamed->getValueText(), "41004200");
  EXPECT_EQ(renamed->getId(), 3);
  EXPECT_STREQ(renamed->getName(), "");
  StringParameter empty;
  empty.init(1, 0, nullptr, nullptr);
  EXPECT_EQ(empty.text, "");
  EXPECT_STREQ(empty.getName(), "");
}

template <class T>
class ArrayParameterT : public ::testing::Test {};
using Elements = ::testing::Types<float, int, unsigned char>;
// The same test runs once for each element type, since the array class is a template and its
// members are built anew for each.
TYPED_TEST_SUITE(ArrayParameterT, Elements);

// The text and number setters must leave the items alone and the getters report empty or zero. The
// content travels through the items member and through cloning.
TYPED_TEST(ArrayParameterT, CarriesNothingThroughTheInterface) {
  ArrayParameter<TypeParam> p;
  // Just the address of this variable matters: it shows that clones take over the context pointer
  // itself.
  int owner = 0;
  p.context = &owner;
  p.id = 25;
  p.name = "table";
  // Far more room than five items need, so that the capacity check on the clone can tell a fresh
  // allocation from a copied reservation.
  p.items.reserve(64);
  // The largest item is 12, which fits the unsigned char variant too.
  for (int i = 0; i < 5; ++i) p.items.push_back(static_cast<TypeParam>(i * 3));
  p.setValueText("12");
  p.setValue(4);
  p.setPosition(4);
  p.setPositionFloat(4);
  EXPECT_EQ(p.items.size(), 5u);
  EXPECT_EQ(p.getValueText(), "");
  EXPECT_EQ(p.getDisplayText(), "");
  EXPECT_EQ(p.getValue(), 0.0f);
  EXPECT_EQ(p.getPosition(), 0);
  std::unique_ptr<Parameter> c(p.cloneAs(26, "copy"));
  auto* a = dynamic_cast<ArrayParameter<TypeParam>*>(c.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->items, p.items);
  EXPECT_EQ(a->items.capacity(), 5u);
  EXPECT_EQ(a->context, &owner);
  EXPECT_EQ(a->id, 26);
  EXPECT_EQ(a->name, "copy");
  std::unique_ptr<Parameter> same(p.clone());
  EXPECT_EQ(same->getId(), 25);
  EXPECT_STREQ(same->getName(), "table");
}

// The wrapper turns a position p into 127 - p on the way in and out, while values, texts and
// display pass straight through to the inner parameter.
TEST(OctalInverterParameter, TurnsTheControllerScaleUpsideDown) {
  Parameter_T<LinearDriver, ParameterFloatValue> inner;
  inner.init(12, 0, 10, 0, "cutoff", 3);
  inner.setPosition(100);
  {
    OctalInverterParameter w(&inner, false); // the inner one belongs elsewhere
    EXPECT_EQ(w.getId(), 12);
    EXPECT_STREQ(w.getName(), "cutoff");
    // The inner position is 100, so the wrapper reads 127 - 100 = 27.
    EXPECT_EQ(w.getPosition(), 27);
    w.setPosition(0);
    EXPECT_EQ(inner.getPosition(), 127);
    // Both sides report the same value, since the mirroring applies to positions alone.
    EXPECT_EQ(w.getValue(), inner.getValue());
    w.setPositionFloat(10.5f);
    // Fractions are mirrored without rounding: 127 - 10.5 = 116.5.
    EXPECT_EQ(inner.getPositionFloat(), 116.5f);
    EXPECT_EQ(w.getPositionFloat(), 10.5f);
    w.setValue(2.5f);
    EXPECT_EQ(inner.getValue(), 2.5f);
    EXPECT_EQ(w.getValueText(), "2.5");
    EXPECT_EQ(w.getDisplayText(), "2.50 Hz");
    EXPECT_EQ(w.getDisplayValue(), 2.5f);
    w.setValueText("4");
    EXPECT_EQ(inner.getValue(), 4.0f);
    EXPECT_EQ(w.getDisplayKind(), 1); // not forwarded
  }
  EXPECT_EQ(inner.getValue(), 4.0f); // untouched by the wrapper's end

  SmoothParameter_T<LinearDriver> smooth;
  smooth.init(3, 0, 1, 0, 10, "s", 1);
  OctalInverterParameter ws(&smooth, true);
  EXPECT_EQ(ws.isSmooth(), 0);
  EXPECT_EQ(ws.getSmoothVar(0), nullptr);
  EXPECT_FALSE(ws.isString());

  // Clones wrap a private copy of the inner parameter and delete it with them.
  OctalInverterParameter w(&inner, false);
  std::unique_ptr<Parameter> c(w.cloneAs(40, "copy"));
  auto* cw = dynamic_cast<OctalInverterParameter*>(c.get());
  ASSERT_NE(cw, nullptr);
  EXPECT_TRUE(cw->ownsInner);
  // A clone sharing the inner parameter would move the original as well, and would delete an
  // object it does not own.
  EXPECT_NE(cw->inner, &inner);
  EXPECT_EQ(c->getId(), 40);
  EXPECT_STREQ(c->getName(), "copy");
  EXPECT_EQ(c->getPosition(), w.getPosition());
  // Mirrored, 127 puts the clone's inner parameter at 0. The original inner one still holds the
  // value 4 and so cannot be at position 0.
  c->setPosition(127);
  EXPECT_EQ(cw->inner->getPosition(), 0);
  EXPECT_NE(inner.getPosition(), 0);
  std::unique_ptr<Parameter> same(w.clone());
  EXPECT_EQ(same->getId(), 12);
}

TEST(ConstantPowerMixParameter, GainsFollowTheCubicLaw) {
  // Goals and positions for a run of settings, by the law evaluated in float32.
  struct Step {
    bool byPosition;
    float x;
  };
  // The second maximum separates the two setters: setValue(1) is held to 0.5, while a position is
  // scaled by the maximum and then limited to 0..1.
  const std::vector<float> maxima = {1.0f, 0.5f};
  const std::vector<Step> steps = {{false, 0.5f}, {false, 0.25f}, {false, 1.0f}, {false, -1},  {false, 2},
                                   {true, 64},    {true, 63.7f},  {true, 63.5f}, {true, 127}, {true, 32},
                                   {true, 0},     {true, 200},    {false, 0.1f}};
  // Positions above 63.5 and up to 64 count as exactly half, because 64 / 127 would be about 0.504
  // and miss the centre. In the other direction, a value whose position falls from 63.5 to just
  // under 64 is reported as 64.
  std::string program = R"(
def g(d):
    d2 = d * d
    return d * (f(20.785267) * d2 + f(10.392633)) + f(-31.177902) * d2
def clamp(x, lo, hi): return lo if x < lo else hi if x > hi else x
def by_value(v, mx):
    if v < 0: return f(0), f(0.9743092), f(0)
    m = clamp(min(v, mx), f(0), f(1))
    return m, g(f(0.25) - m / f(4)), g(m / f(4))
def by_position(p, mx):
    s = f(0.5) if (p > f(63.5) and p <= f(64)) else p * f(0.0078740157)
    m = clamp(s * mx, f(0), f(1))
    return m, g(f(0.25) - m / f(4)), g(m / f(4))
def pos_of_value(m, mx):
    q = m / mx * f(127)
    return f(64) if (q >= f(63.5) and q < f(64)) else q
print(bits(g(f(0))), bits(g(f(0.25))), bits(g(f(0.125))))
)";
  // The script prints one row per setting in the order of these two loops. The checking loops
  // below must run in the same order, as they take the rows by a running index.
  for (float mx : maxima)
    for (const Step& s : steps) {
      // After a position setter the expected position is the argument itself, 200 included; after
      // a value setter it is worked out from the limited value.
      if (s.byPosition)
        program += "m, a, b = by_position(" + oracle::lit(s.x) + ", " + oracle::lit(mx) + "); q = " + oracle::lit(s.x) + "\n";
      else
        program += "m, a, b = by_value(" + oracle::lit(s.x) + ", " + oracle::lit(mx) + "); q = pos_of_value(m, " +
                   oracle::lit(mx) + ")\n";
      program += "print(bits(m), bits(a), bits(b), bits(q))\n";
    }
  auto out = oracle::run(program);
  // The extra row is the first print, with the three gains at 0, 0.25 and 0.125.
  ASSERT_EQ(out.size(), 1 + maxima.size() * steps.size());
  EXPECT_EQ(ConstantPowerMixParameter::gain(0), oracle::from_bits(out[0][0]));
  EXPECT_EQ(ConstantPowerMixParameter::gain(0.25f), oracle::from_bits(out[0][1]));
  EXPECT_EQ(ConstantPowerMixParameter::gain(0.25f), 0.9743092f);
  EXPECT_NEAR(ConstantPowerMixParameter::gain(0.125f), 0.8525f, 1e-4f);

  // Row 0 was used up by the gain checks above.
  size_t row = 1;
  for (float mx : maxima) {
    ConstantPowerMixParameter p;
    p.init(1, 0, mx, 100, "mix");
    // Starting at mix 0 puts A at its full gain and B at silence, with no ramp from anywhere.
    EXPECT_EQ(p.gainA.value, 0.9743092f);
    EXPECT_EQ(p.gainB.value, 0.0f);
    EXPECT_EQ(p.gainA.remaining, 0);
    // step() is not called in this loop, so the current gains stay where init put them while the
    // targets move from row to row.
    for (const Step& s : steps) {
      const auto& r = out[row++];
      if (s.byPosition)
        p.setPositionFloat(s.x);
      else
        p.setValue(s.x);
      float a = oracle::from_bits(r[1]), b = oracle::from_bits(r[2]);
      EXPECT_EQ(p.getValue(), oracle::from_bits(r[0])) << mx << " " << s.x;
      EXPECT_EQ(p.gainA.target, a) << mx << " " << s.x;
      EXPECT_EQ(p.gainB.target, b) << mx << " " << s.x;
      EXPECT_EQ(p.getPositionFloat(), oracle::from_bits(r[3])) << mx << " " << s.x;
      // Each gain ramps from where it is, or rests when already there.
      EXPECT_EQ(p.gainA.remaining, p.gainA.value == a ? 0 : 100);
      // The increment is checked just for a running ramp. B still stands at 0, so a target of
      // 0.9743092 has to give a hundredth of that.
      if (p.gainB.remaining) {
        EXPECT_EQ(p.gainB.increment, (b - p.gainB.value) / 100.0f);
      }
    }
  }

  ConstantPowerMixParameter p;
  p.init(1, 0, 1.0f, 100, "AirMix");
  p.setValue(0.5f); // q = 63.5 is shown as the centre
  EXPECT_EQ(p.getPositionFloat(), 64.0f);
  EXPECT_EQ(p.getPosition(), 64);
  EXPECT_EQ(p.getDisplayText(), "50%");
  // The loop above shows that 63.7 is kept as the float position; the integer reading nevertheless
  // gives the centre, 64, whereas 63.4 is cut to 63.
  p.setPositionFloat(63.7f);
  EXPECT_EQ(p.getPosition(), 64);
  p.setPositionFloat(63.4f);
  EXPECT_EQ(p.getPosition(), 63);
  p.setPosition(127);
  EXPECT_EQ(p.getDisplayText(), "100%");
  p.setValueText("0.25"); // loading jumps both gains
  EXPECT_EQ(p.gainA.value, p.gainA.target);
  EXPECT_EQ(p.gainB.value, p.gainB.target);
  EXPECT_EQ(p.gainA.remaining + p.gainB.remaining, 0);
  EXPECT_EQ(p.getValueText(), "0.25");
  EXPECT_EQ(p.isSmooth(), 2);
  EXPECT_EQ(p.getSmoothVar(0), &p.gainA);
  EXPECT_EQ(p.getSmoothVar(1), &p.gainB);
  // An index past the second ramp ends at gainB instead of returning null.
  EXPECT_EQ(p.getSmoothVar(7), &p.gainB);
  p.setValue(std::nanf("")); // ignored
  EXPECT_EQ(p.getValue(), 0.25f);

  ConstantPowerMixParameter over; // the position keeps the unlimited argument
  over.init(2, 1.5f, 1.0f, 10, nullptr);
  EXPECT_EQ(over.getValue(), 1.0f);
  // The value is limited to 1, but the position comes from the 1.5 passed in: 1.5 * 127 = 190.5.
  EXPECT_EQ(over.getPositionFloat(), 1.5f * 127.0f);
  EXPECT_STREQ(over.getName(), "");
  ConstantPowerMixParameter jump; // a ramp length below 1 jumps at once
  jump.init(3, 0, 1, 0, "j");
  jump.setValue(1);
  EXPECT_EQ(jump.gainB.value, 0.9743092f);
  EXPECT_EQ(jump.gainA.value, 0.0f);
  EXPECT_EQ(jump.gainA.remaining + jump.gainB.remaining, 0);

  // Both gains have just begun to ramp, so the comparisons below show that a clone takes over a
  // ramp in progress.
  p.setValue(0.75f);
  std::unique_ptr<Parameter> c(p.cloneAs(5, "copy"));
  EXPECT_EQ(c->getId(), 5);
  EXPECT_STREQ(c->getName(), "copy");
  EXPECT_EQ(c->getValue(), 0.75f);
  EXPECT_EQ(c->getSmoothVar(0)->remaining, p.gainA.remaining);
  EXPECT_EQ(c->getSmoothVar(1)->target, p.gainB.target);
  std::unique_ptr<Parameter> same(p.clone());
  EXPECT_STREQ(same->getName(), "AirMix");
}

// The range -10..10 lies over positions 0..127 with zero at 63.5. The factors are 20 / 127 =
// 0.15748031 and 127 / 20 = 6.35.
TEST(ModulationMatrixParameter, BipolarAmountOverTheControllerScale) {
  EXPECT_EQ(ModulationMatrixParameter<10>::kPositionToValue, 0.15748031f);
  EXPECT_EQ(ModulationMatrixParameter<10>::kValueToPosition, 6.35f);
  // -5 and 200 lie outside the scale and have to come back as 0 and 127; 63.5 is the exact centre
  // and gives the value 0.
  const std::vector<float> positions = {0, 1, 32, 63, 63.5f, 64, 100, 127, -5, 200};
  const std::vector<float> values = {0, 1, -3, 2.5f, 9.99f, -10, 25, -25};
  std::string program;
  for (float p : positions)
    program += "q = min(max(" + oracle::lit(p) + ", f(0)), f(127)); print(bits(q), bits((q - f(63.5)) * f(0.15748031)))\n";
  for (float v : values)
    program += "w = min(max(" + oracle::lit(v) + ", f(-10)), f(10)); print(bits(w * f(6.35) + f(63.5)), bits(w))\n";
  // Both kinds of row print the position first and then the value. For the value 2.5 that is 2.5 *
  // 6.35 + 63.5 = 79.375.
  auto out = oracle::run(program);
  ASSERT_EQ(out.size(), positions.size() + values.size());
  ModulationMatrixParameter<10> m;
  m.id = 6;
  m.name = "amount";
  // The index runs on through both loops, because the rows for the values follow those for the
  // positions.
  size_t row = 0;
  for (float p : positions) {
    m.setPositionFloat(p);
    EXPECT_EQ(m.getPositionFloat(), oracle::from_bits(out[row][0])) << p;
    EXPECT_EQ(m.getValue(), oracle::from_bits(out[row][1])) << p;
    ++row;
  }
  for (float v : values) {
    m.setValue(v);
    EXPECT_EQ(m.getPositionFloat(), oracle::from_bits(out[row][0])) << v;
    EXPECT_EQ(m.getValue(), oracle::from_bits(out[row][1])) << v;
    ++row;
  }
  m.setPosition(0);
  EXPECT_EQ(m.getValue(), -10.0f);
  m.setPosition(127);
  EXPECT_EQ(m.getValue(), 10.0f);
  EXPECT_EQ(m.getDisplayText(), "10");
  m.setValue(0);
  EXPECT_EQ(m.getPositionFloat(), 63.5f);
  // Zero lies between two whole positions. The integer reading cuts 63.5 to 63, and setting 63
  // again would give about -0.079, not 0.
  EXPECT_EQ(m.getPosition(), 63);
  m.setValue(25);
  EXPECT_EQ(m.getValue(), 10.0f);
  EXPECT_EQ(m.getPosition(), 127);
  m.setValue(std::nanf("")); // ignored
  EXPECT_EQ(m.getValue(), 10.0f);
  EXPECT_EQ(m.getDisplayKind(), 22);
  m.setValue(-2.5f);
  EXPECT_EQ(m.getValueText(), "-2.5");
  std::unique_ptr<Parameter> c(m.cloneAs(7, "copy"));
  EXPECT_EQ(c->getValue(), -2.5f);
  EXPECT_EQ(c->getPositionFloat(), m.getPositionFloat());
  EXPECT_EQ(c->getId(), 7);
  EXPECT_STREQ(c->getName(), "copy");
  std::unique_ptr<Parameter> same(m.clone());
  EXPECT_STREQ(same->getName(), "amount");
}

} // namespace
