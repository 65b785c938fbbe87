// The qd voice's amplifier and panner, qd_amp and qd_amp_qr2.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/analog/qd_amp.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

class AmpRig : public RecordRig {
public:
  explicit AmpRig(const char* line = "44100 1024 amp", bool qr2 = false)
      : RecordRig(qr2 ? create_qd_amp_qr2(line) : create_qd_amp(line)) {
    input(1, 1.0f); // audio
    input(3, 1.0f); // envelope
  }
  t_qd_amp* r() const { return reinterpret_cast<t_qd_amp*>(m); }
  // Runs until the level and pan glides and the last gain ramp are over.
  void settle() {
    for (int k = 0; k < 6; ++k)
      run(RecordRig::kBlock);
  }
  float left() const { return r()->left.value; }
  float right() const { return r()->right.value; }
};

TEST(QdAmp, CentredPanAndConstantPower) {
  AmpRig a;
  EXPECT_EQ(a.m->n_inputs, 7);
  EXPECT_EQ(a.m->n_outputs, 2);
  EXPECT_EQ(a.r()->update_length, 100);
  a.settle();
  EXPECT_EQ(a.left(), 0.0f); // silent until "level" is set
  a.r()->level.setValue(1.5f);
  a.settle();
  EXPECT_NEAR(a.left(), 1.5f * 0.7186f, 1e-4f);
  EXPECT_NEAR(a.right(), 1.5f * 0.7186f, 1e-4f);
  EXPECT_FLOAT_EQ(a.left(), 1.5f * sine_quintic(0.125f));
  EXPECT_FLOAT_EQ(a.ports.out(1)[RecordRig::kBlock - 1], a.left());
  EXPECT_FLOAT_EQ(a.ports.out(2)[RecordRig::kBlock - 1], a.right());
  // The quintic stands within 0.012 of sin 2 pi t on 0..0.25 (0.7186 for
  // 0.7071 at the centre): that bounds the gains and the power.
  for (float pan : {0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f}) {
    SCOPED_TRACE(pan);
    a.r()->pan_pot.setValue(pan);
    a.settle();
    const double power = static_cast<double>(a.left()) * a.left() + static_cast<double>(a.right()) * a.right();
    EXPECT_NEAR(power, 1.5 * 1.5, 1.5 * 1.5 * 2 * 0.0165);
    EXPECT_NEAR(a.right() / 1.5, std::sin(3.14159265 * pan / 2), 0.012);
    EXPECT_NEAR(a.left() / 1.5, std::cos(3.14159265 * pan / 2), 0.012);
  }
}

TEST(QdAmp, ModulationLaws) {
  struct Case {
    const char* what;
    float env_amount, kbd, kbd_inv, kbd_input;
    double ratio; // of the output to the plain one
  };
  const Case cases[] = {
      {"envelope amount 0.5", 0.5f, 0.0f, 0.0f, 0.0f, 0.25},
      {"keyboard 1", 1.0f, 1.0f, 0.0f, 1.0f, std::exp(-1.0)},
      {"keyboard 1 inverted", 1.0f, 1.0f, 1.0f, 1.0f, std::exp(1.0)},
  };
  AmpRig plain;
  plain.r()->level.setValue(1.0f);
  plain.settle();
  const float reference = plain.ports.out(1)[RecordRig::kBlock - 1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmpRig a;
    a.r()->level.setValue(1.0f);
    a.r()->amp_mod_env.setValue(c.env_amount);
    a.r()->amp_mod_kbd.setValue(c.kbd);
    a.r()->amp_mod_kbd_inv.setValue(c.kbd_inv);
    a.input(2, c.kbd_input);
    a.settle();
    EXPECT_NEAR(a.ports.out(1)[RecordRig::kBlock - 1] / reference, c.ratio, 1e-4);
  }
}

TEST(QdAmp, UpdatesEveryMPlusOneFrames) {
  for (bool qr2 : {false, true}) {
    SCOPED_TRACE(qr2);
    AmpRig a("48000 1024 amp", qr2);
    const int m = qr2 ? 48 : 108;
    EXPECT_EQ(a.r()->update_length, m);
    EXPECT_EQ(a.r()->left.steps, m);
    a.r()->level.setValue(1.0f);
    a.run(1);
    EXPECT_EQ(a.r()->countdown, m);
    // The gain ramp of an update ends before the next update begins another.
    a.run(m);
    EXPECT_EQ(a.r()->left.remaining, 0);
    EXPECT_EQ(a.r()->countdown, 0);
    a.run(1); // the next update, and the first step of its ramp
    EXPECT_EQ(a.r()->left.remaining, m - 1);
    EXPECT_STREQ(a.m->type_id, "qd_amp");
  }
  AmpRig qr2("44100 1024 two", true);
  qr2.m->save_flag = 1;
  std::ostringstream out;
  state_write_tree(qr2.m, out, "");
  EXPECT_EQ(out.str().rfind("qd_amp two version", 0), 0u) << out.str();
}

TEST(QdAmp, LevelPositionZeroRampsToExactlyZero) {
  AmpRig a;
  a.set(1, 64.0f); // through the framework's value message
  a.settle();
  EXPECT_GT(a.r()->level_ramp.value, 0.1f);
  a.set(1, 0.0f);
  a.settle();
  EXPECT_EQ(a.r()->level_ramp.value, 0.0f);
  EXPECT_EQ(a.left(), 0.0f);
}

TEST(QdAmp, SwitchedOffClearsTheOutputsOnce) {
  AmpRig a;
  a.r()->level.setValue(1.0f);
  a.settle();
  a.set(65535, 0.0f);
  a.run(512);
  EXPECT_EQ(a.ports.out(1)[0], 0.0f);
  EXPECT_EQ(a.ports.out(2)[511], 0.0f);
  a.ports.out(1)[3] = 5.0f;
  a.run(512);
  EXPECT_EQ(a.ports.out(1)[3], 5.0f); // not written again
  a.run(1024);
  EXPECT_EQ(a.ports.out(1)[3], 0.0f); // a longer block is
  a.set(65535, 1.0f);
  a.run(16);
  EXPECT_EQ(a.r()->silenced, 0);
}

TEST(QdAmp, BadInput) {
  for (const char* line : {"", "44100", "100 1024 low", "nan x"}) {
    SCOPED_TRACE(line);
    AmpRig a(line, std::string(line) == "100 1024 low");
    EXPECT_GE(a.r()->update_length, 1);
    a.r()->level.setValue(1.0f);
    a.settle();
    EXPECT_TRUE(std::isfinite(a.left()));
  }
  AmpRig a;
  a.m->save_flag = 1;
  for (const char* text : {"qd_amp amp version 1\n{\n level nan\n pan_pot garbage\n}\n",
                           "qd_amp amp version 1\n{\n level 1\n pan_pot"}) {
    std::istringstream in(text);
    state_read_tree(a.m, in, false);
  }
  a.set(8, 100.0f, 99); // a kind no parameter takes
  for (int k = 2; k <= 7; ++k)
    a.input(k, k % 2 ? std::numeric_limits<float>::quiet_NaN() : 1e30f);
  a.r()->pan_mod_env.setValue(1.0f);
  a.r()->amp_mod_kbd.setValue(1.0f);
  a.settle();
  for (int o = 1; o <= 2; ++o)
    for (float v : a.ports.out(o))
      ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
