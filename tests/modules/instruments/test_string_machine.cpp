// string_machine: creation, value messages over its three exciter
// numberings, and the state text.
#include "tests/modules/instruments/string_machine_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"

using namespace sm_test;

namespace {

// Returns the ids of the messages the rig's writer has recorded, oldest first. It reads entries up
// to writer.count, so setting count back to 0 is how a test forgets earlier posts.
std::vector<int> posted(const StringRig& r) {
  std::vector<int> ids;
  for (uint32_t i = 0; i < r.writer.count; ++i)
    ids.push_back(r.writer.entries[i].id);
  return ids;
}

// The exact text a new module saves, spaces included: the excitator_position_kbd and _vel rows are
// padded wider than their neighbours, and the exciter key is spelled exxcitator_type. There is no
// closing brace, so a test that loads saved text appends one itself.
const char* const kFreshText =
    "   string_decay_up          1\n"
    "   string_decay_factor      1\n"
    "   string_decay_kbd         0.1\n"
    "   string_decay_kbd_inv     1\n"
    "   exxcitator_type          1\n"
    "   excitator_on             1\n"
    "   fx_kbd                   0.01\n"
    "   fx_kbd_inv               1\n"
    "   fx_vel                   0.01\n"
    "   fx_vel_inv               1\n"
    "   sx_kbd                   0.01\n"
    "   sx_kbd_inv               1\n"
    "   sx_vel                   0.01\n"
    "   sx_vel_inv               1\n"
    "   vx_kbd                   0.01\n"
    "   vx_kbd_inv               1\n"
    "   vx_vel                   0.01\n"
    "   vx_vel_inv               1\n"
    "   hammer_mass              0.0001\n"
    "   hammer_stiffness         10000\n"
    "   hammer_damping           0.1\n"
    "   hammer_velocity          1\n"
    "   bow_force                0.1\n"
    "   bow_velocity             0.1\n"
    "   bow_vc                   0.01\n"
    "   damper_mass              0.001\n"
    "   damper_mass_kbd          0.01\n"
    "   damper_mass_kbd_inv      1\n"
    "   damper_stiffness         100000\n"
    "   damper_stiffness_kbd     0.01\n"
    "   damper_stiffness_kbd_inv 1\n"
    "   damper_velocity          1\n"
    "   damper_velocity_kbd      0.01\n"
    "   damper_velocity_kbd_inv  1\n"
    "   damper_damping           0.1\n"
    "   damper_on                0\n"
    "   damper_gated             1\n"
    "   plectrum_velocity        0.1\n"
    "   plectrum_protrusion      0.001\n"
    "   plectrum_damping         0.1\n"
    "   plectrum_stiffness       100000\n"
    "   termination_on           0\n"
    "   finger_mass              0.1\n"
    "   finger_mass_kbd          0.01\n"
    "   finger_mass_kbd_inv      1\n"
    "   finger_mass_vel          0.01\n"
    "   finger_mass_vel_inv      1\n"
    "   finger_stiffness         1e+09\n"
    "   finger_offset            0.0001\n"
    "   anvil_stiffness          1e+09\n"
    "   anvil_offset             0.0001\n"
    "   excitator_position       0.1429\n"
    "   excitator_position_abs   0\n"
    "   excitator_position_kbd          0.01\n"
    "   excitator_position_kbd_inv      1\n"
    "   excitator_position_vel          0.01\n"
    "   excitator_position_vel_inv      1\n"
    "   damper_position          0.77\n"
    "   damper_position_abs      0\n"
    "   damper_position_kbd      0.01\n"
    "   damper_position_kbd_inv  1\n"
    "   damper_position_vel      0.01\n"
    "   damper_position_vel_inv  1\n"
    "   pickup_position          0.1429\n"
    "   pickup_on                0\n"
    "   string_cutoff            5000\n"
    "   string_cutoff_kbd        0.01\n"
    "   string_cutoff_kbd_inv    1\n"
    "   inharmonicity            0.02\n";

}  // namespace

TEST(StringMachineCreation, ReadsTheLineAndStartsWithTheCreationString) {
  StringRig r("48000 512 strings");
  EXPECT_STREQ(r.module()->type_id, "string_machine");
  EXPECT_STREQ(r.module()->name, "strings");
  EXPECT_EQ(r.module()->n_inputs, 4);
  EXPECT_EQ(r.module()->n_outputs, 3);
  t_string_machine* s = r.s();
  EXPECT_EQ(s->fs, 48000.0);
  // The excitation point splits the string into two parts that add up to its length: exc_b equals
  // e (26) and exc_a equals n - e (178 - 26 = 152).
  EXPECT_EQ(s->n, 178);
  EXPECT_EQ(s->e, 26);
  EXPECT_EQ(s->w, 178);
  EXPECT_EQ(s->exc_a, 152);
  EXPECT_EQ(s->exc_b, 26);
  // With a loss gain of 0 nothing is returned from the ends of the string, so the module does not
  // ring before its first note-on.
  EXPECT_EQ(s->g, 0.0f);
  EXPECT_EQ(s->lagrange[0], 1.0);
  EXPECT_TRUE(s->recompute);
  // The rig creates its module through the registered entry point by default, which turns this
  // flag on; plain create_string_machine leaves it off.
  EXPECT_TRUE(s->independent_damping);
  // 20 Hz high-pass and gravity per sample of the creation rate.
  const double h = 125.6 / 48000.0 * 0.5;
  // At 48000 Hz h is 125.6 / 48000 x 0.5 = 0.001308, which makes hp_k about 0.99869.
  EXPECT_DOUBLE_EQ(s->hp_k, 1.0 / (1.0 + h));
  EXPECT_DOUBLE_EQ(s->gravity_per_sample, 9.81 / 48000.0);
  // A later rate changes fs only.
  r.module()->set_sample_rate(r.module(), 96000);
  EXPECT_EQ(s->fs, 96000.0);
  // h still holds the 48000 Hz figure here. Had the filter been recomputed for 96000 Hz, hp_k
  // would be about 0.99935 and this would fail.
  EXPECT_DOUBLE_EQ(s->hp_k, 1.0 / (1.0 + h));
  // The 46 parameters in table order.
  std::vector<int> ids;
  // Follows the module's own linked list, so it checks the order of registration. Signs and on/off
  // flags, such as ids 4, 11 and 44, are not parameters and do not appear.
  for (t_parameter_node* n = r.module()->parameters->first; n; n = n->next)
    ids.push_back(n->parameter->getId());
  const std::vector<int> expected = {1,  2,  3,  128, 130, 132, 134, 136, 138, 16, 17, 18, 19,  20, 48, 49,
                                     50, 52, 56, 58,  57,  64,  65,  67,  69,  70, 80, 81, 30,  31, 33, 34,
                                     36, 37, 42, 39,  100, 102, 104, 90,  92,  94, 106, 5, 6, 8};
  // The order is not numeric (58 comes before 57, and 42 before 39), so sorting the table by id
  // would break this comparison.
  EXPECT_EQ(ids, expected);
  EXPECT_STREQ(r.p().fx_kbd.getName(), "fx_kbd");
  EXPECT_EQ(r.p().fx_kbd.getDisplayKind(), 1);
  EXPECT_STREQ(r.p().damper_position.getName(), "");
  EXPECT_EQ(r.p().damper_position.getDisplayKind(), 1);
  EXPECT_EQ(r.p().hammer_mass.getDisplayKind(), 0);
  // Defaults outside their ranges are kept.
  EXPECT_FLOAT_EQ(r.p().damper_position.value(), 0.77f);
  EXPECT_FLOAT_EQ(r.p().fx_kbd.value(), 0.01f);
}

// A creation line needs a finite rate above 0, a whole number and a name. The lines cover missing
// fields, a zero, negative, NaN or non-numeric rate, and a non-numeric second field.
TEST(StringMachineCreation, MalformedLinesGiveNull) {
  for (const char* line : {"", "44100", "44100 1024", "0 1024 s", "-44100 1024 s", "nan 1024 s", "abc 1024 s",
                           "44100 x s"}) {
    SCOPED_TRACE(line);
    t_module* m = create_string_machine_registered(line);
    // A non-fatal check, so the remaining lines still run after a failure; the free below then
    // keeps a wrongly created module from leaking.
    EXPECT_EQ(m, nullptr);
    if (m)
      module_free_tree(m);
  }
  t_module* plain = create_string_machine("44100 1024 s");
  // Fatal, because the next line reads the module's record through this pointer.
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(string_machine_record(plain)->independent_damping);
  module_free_tree(plain);
}

TEST(StringMachineState, FreshTextByteExactAndRoundTrip) {
  StringRig r;
  // Compares the whole string, so a change to number formatting, padding or key order fails here
  // even when the values are right.
  EXPECT_EQ(r.save(), kFreshText);
  // Changed values survive a save and load into a fresh module.
  r.send(MSG_POSITION_INT, 10, 0);   // bow
  r.send(MSG_POSITION_INT, 4, 1);    // string_decay_kbd inverted
  r.send(MSG_POSITION_INT, 44, 1);   // damper on
  r.send(MSG_POSITION_INT, 91, 1);   // excitator position absolute
  r.send(MSG_POSITION_INT, 64, 90);  // finger_mass
  r.send(MSG_VALUE, 5, 1234.5f);
  const std::string text = r.save();
  StringRig copy;
  // Saved text has no end marker, so the brace that closes a state block is added before loading.
  copy.load(text + "}\n");
  // Comparing text with text means a value has to survive at its printed precision, not bit for
  // bit.
  EXPECT_EQ(copy.save(), text);
  // The fields are also read directly, since equal texts alone would not show that the loaded
  // numbers map to the right internal exciter and sign.
  EXPECT_EQ(copy.p().exciter_type, STRING_EXCITER_BOW);
  EXPECT_EQ(copy.p().string_decay_kbd_sign, -1.0);
}

// The two keys agree on 0 (bow) and 1 (hammer) but swap 2 and 3: exxcitator_type has the pressed
// hammer at 2 and the plectrum at 3, excitator_type the reverse. The numbers tried outside 0 to 3
// select the external exciter.
TEST(StringMachineState, ExciterNumberingsOfBothKeys) {
  struct Case {
    const char* key;
    int value;
    int internal;
  };
  const Case cases[] = {
      {"exxcitator_type", 0, STRING_EXCITER_BOW},      {"exxcitator_type", 1, STRING_EXCITER_HAMMER},
      {"exxcitator_type", 2, STRING_EXCITER_PRESSED_HAMMER}, {"exxcitator_type", 3, STRING_EXCITER_PLECTRUM},
      {"exxcitator_type", 4, STRING_EXCITER_EXTERNAL}, {"exxcitator_type", -1, STRING_EXCITER_EXTERNAL},
      {"excitator_type", 0, STRING_EXCITER_BOW},       {"excitator_type", 1, STRING_EXCITER_HAMMER},
      {"excitator_type", 2, STRING_EXCITER_PLECTRUM},  {"excitator_type", 3, STRING_EXCITER_PRESSED_HAMMER},
      {"excitator_type", 7, STRING_EXCITER_EXTERNAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    StringRig r;
    r.load(std::string(c.key) + " " + std::to_string(c.value) + "\n}\n");
    EXPECT_EQ(r.p().exciter_type, c.internal);
    // Messages and saves use the first numbering.
    EXPECT_EQ(r.get(10).value.i, r.get(1024).value.i);
    // Sends the reported number to a second module to prove that get and set share one numbering.
    // For example, "excitator_type 2" loads the plectrum, which id 10 reports as 3, and sending 3
    // selects the plectrum again.
    StringRig back;
    back.send(MSG_POSITION_INT, 10, static_cast<float>(r.get(10).value.i));
    EXPECT_EQ(back.p().exciter_type, c.internal);
  }
}

// Reading excitator_type has a side effect: it resets a group of other settings at that point in
// the text. The position of the line therefore matters, as values read before it are lost and
// values read after it stay.
TEST(StringMachineState, OlderTypeKeyNeutralisesTheNewerSettings) {
  StringRig r;
  r.load("damper_mass_kbd 3\n"
         "damper_mass_kbd_inv -1\n"
         "excitator_position_vel 2\n"
         "damper_position_abs 1\n"
         "excitator_position_abs 1\n"
         "finger_mass_vel_inv -1\n"
         "excitator_type 2\n"
         "damper_position_vel 5\n"
         "damper_position_vel_inv -1\n"
         "}\n");
  const StringMachineParameters& p = r.p();
  EXPECT_EQ(p.exciter_type, STRING_EXCITER_PLECTRUM);
  // damper_position_vel is left out because the text sets it after the older key. Of the eight
  // listed, the text gives values to damper_mass_kbd and excitator_position_vel; the other six
  // must move from their default 0.01 to 0.
  const StringMachineExpZero* zeroed[] = {&p.damper_mass_kbd,        &p.damper_stiffness_kbd,
                                          &p.damper_velocity_kbd,    &p.finger_mass_kbd,
                                          &p.finger_mass_vel,        &p.excitator_position_kbd,
                                          &p.excitator_position_vel, &p.damper_position_kbd};
  for (const StringMachineExpZero* q : zeroed)
    EXPECT_EQ(q->value(), 0.0f) << q->getName();
  // damper_mass_kbd and finger_mass_vel were loaded with sign -1 ahead of the older key, so these
  // two show that signs are reset along with the amounts.
  for (double sign : {p.damper_mass_kbd_sign, p.damper_stiffness_kbd_sign, p.damper_velocity_kbd_sign,
                      p.finger_mass_kbd_sign, p.finger_mass_vel_sign, p.excitator_position_kbd_sign,
                      p.excitator_position_vel_sign, p.damper_position_kbd_sign})
    EXPECT_EQ(sign, 1.0);
  // Both flags were loaded as 1 before the older key, so false here means they were cleared by it.
  EXPECT_FALSE(p.excitator_position_abs);
  EXPECT_FALSE(p.damper_position_abs);
  // Lines after the older key still take effect.
  EXPECT_EQ(p.damper_position_vel.value(), 5.0f);
  EXPECT_EQ(p.damper_position_vel_sign, -1.0);
  // Other settings are untouched.
  EXPECT_FLOAT_EQ(p.fx_kbd.value(), 0.01f);
}

TEST(StringMachineState, SignLinesLoadUncheckedAndScaleTheExponent) {
  StringRig r;
  r.load("fx_kbd 2\nfx_kbd_inv 0.5\n}\n");
  EXPECT_EQ(r.p().fx_kbd_sign, 0.5);
  // The sign message can express two states: the stored 0.5 reports as 0 (normal), while the -1
  // loaded further down reports as 1 (inverted).
  EXPECT_EQ(r.get(129).value.i, 0);
  // fx = 2^(fx_kbd x pitch x sign) at the note-on: 2^(2 x 1 x 0.5) = 2.
  r.strike(1.0f, 16, 0.0f);
  // The note is struck with velocity 0 so that velocity adds nothing to the exponent; the
  // tolerance of 1e-12 leaves no room for another factor.
  EXPECT_NEAR(r.s()->fx, 2.0, 1e-12);
  r.load("fx_kbd_inv -1\n}\n");
  EXPECT_EQ(r.get(129).value.i, 1);
}

// Loading puts the playing state back to its starting values and, when save_flag is set, posts a
// fixed list of ids to the writer, whatever the text contained.
TEST(StringMachineState, LoadResetsAndPostsInOrder) {
  StringRig r;
  r.strike(0.0f, 2048);
  // The note-on has to clear the flag first, otherwise finding it set after the load would prove
  // nothing.
  ASSERT_FALSE(r.s()->recompute);
  r.module()->save_flag = 1;
  r.load("string_decay_up 3\n}\n");
  EXPECT_TRUE(r.s()->recompute);
  EXPECT_EQ(r.s()->lagrange[0], 1.0);
  EXPECT_EQ(r.s()->plectrum_p, 1.0);
  // One line of text was loaded, yet the whole list is expected. The exciters' own ids (16 to 18,
  // 48 to 50, 56 to 58) are absent; ids 13 to 15 stand for the controls of the selected exciter.
  std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15, 1024, 20, 52};
  for (int id = 30; id <= 39; ++id)
    expected.push_back(id);
  expected.insert(expected.end(), {44, 45});
  for (int id = 63; id <= 70; ++id)
    expected.push_back(id);
  expected.insert(expected.end(), {80, 81});
  for (int id : {90, 91, 92, 93, 94, 95, 100, 101, 102, 103, 104, 105, 106, 107})
    expected.push_back(id);
  for (int id = 128; id <= 139; ++id)
    expected.push_back(id);
  EXPECT_EQ(posted(r), expected);
  // Without the save flag nothing is posted.
  r.writer.count = 0;
  r.module()->save_flag = 0;
  r.load("}\n");
  // This relies on writer.count having been zeroed before the second load, as the ids of the first
  // would otherwise still be listed.
  EXPECT_TRUE(posted(r).empty());
}

TEST(StringMachineState, DamagedTextsStopAndKeepWhatWasRead) {
  // Even cut to 127 digits this is about 7.8e126, far above the largest float (about 3.4e38), so
  // it serves as an unusable value as well as an over-long key.
  const std::string longWord(300, '7');
  struct Case {
    std::string text;
    float decayUp;  // string_decay_up afterwards
  };
  const Case cases[] = {
      {"string_decay_up 3\nstring_cutoff", 3.0f},              // ends without a brace
      {"string_decay_up 3", 3.0f},                             // ends after a value
      {"string_decay_up nan\n}\n", 1.0f},                      // not finite: skipped
      {"string_decay_up inf\nstring_decay_up 2\n}\n", 2.0f},   // later lines still read
      {"string_decay_up " + longWord + "\n}\n", 1.0f},         // cut at 127: too large, skipped
      {longWord + " 5\nstring_decay_up 4\n}\n", 4.0f},         // an over-long key is cut and skipped
      {"@@ ## string_decay_up 6 }", 6.0f},                     // garbage pairs are skipped
      {"", 1.0f},
  };
  for (const Case& c : cases) {
    // Shortened so that the 300-digit cases do not flood the failure output.
    SCOPED_TRACE(c.text.substr(0, 60));
    StringRig r;
    r.load(c.text);
    EXPECT_FLOAT_EQ(r.p().string_decay_up.value(), c.decayUp);
    // Holds for the empty text too: the reset does not depend on finding a valid line or a closing
    // brace.
    EXPECT_TRUE(r.s()->recompute);  // the reset ran
    // The module still plays.
    const std::vector<float> x = r.strike(0.0f, 4096);
    // Together with the finite check below, this rules out both a silent module and one that blows
    // up after a damaged load.
    EXPECT_GT(peak(x, 0, x.size()), 0.0);
    for (float v : x)
      ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(StringMachineMessages, ExciterTypeClearsTheBowAndPosts) {
  StringRig r;
  // Set by hand to a non-zero value so that the clearing done by the type change can be seen.
  r.s()->bow_fb = 0.3;
  r.send(MSG_POSITION_INT, 10, 3);
  EXPECT_EQ(r.p().exciter_type, STRING_EXCITER_PLECTRUM);
  EXPECT_EQ(r.s()->bow_fb, 0.0);
  // Ids 13 to 15 are posted because they now address another exciter's parameters, so a control
  // showing them must refresh; 1024 carries the new type.
  EXPECT_EQ(posted(r), (std::vector<int>{13, 14, 15, 1024}));
  const t_message m = r.get(1024);
  EXPECT_EQ(m.kind, MSG_POSITION_INT);
  EXPECT_EQ(m.value.i, 3);
  // A float position is truncated.
  r.send(MSG_POSITION_FLOAT, 10, 2.9f);
  // 2.9 becomes 2, the pressed hammer. Rounding would give 3 and select the plectrum.
  EXPECT_EQ(r.p().exciter_type, STRING_EXCITER_PRESSED_HAMMER);
}

TEST(StringMachineMessages, ExciterControlsFollowTheType) {
  // Index into the nine exciter parameters below of the first control.
  struct Case {
    int type;  // message numbering
    int first;
  };
  // Types 1 and 2, the plain and the pressed hammer, share the hammer's parameters and so start at
  // the same index.
  const Case cases[] = {{1, 0}, {2, 0}, {3, 3}, {0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    StringRig r;
    r.send(MSG_POSITION_INT, 10, static_cast<float>(c.type));
    StringMachineParameters& p = r.p();
    // Three groups of three, each in the order of ids 13, 14 and 15. The index arithmetic below
    // depends on this layout.
    Parameter* const all[] = {&p.hammer_mass,         &p.hammer_stiffness,   &p.hammer_velocity,
                              &p.plectrum_protrusion, &p.plectrum_stiffness, &p.plectrum_velocity,
                              &p.bow_force,           &p.bow_vc,             &p.bow_velocity};
    for (int k = 0; k < 3; ++k) {
      r.send(MSG_POSITION_INT, 13 + k, static_cast<float>(40 + k));
      EXPECT_EQ(r.get(13 + k).value.i, 40 + k);
    }
    for (int i = 0; i < 9; ++i) {
      const bool addressed = i >= c.first && i < c.first + 3;
      // Checks both directions: an addressed parameter must hold its position and the others must
      // not. For the plectrum (first = 3), index 4 must be at 40 + 4 - 3 = 41. Index 0 is compared
      // with 37, so a default that happened to sit at that position would fail the test.
      EXPECT_EQ(all[i]->getPosition() == 40 + i - c.first, addressed) << i;
    }
  }
  // The external exciter: a set does nothing, a get answers the message's
  // own value, clamped.
  StringRig r;
  r.send(MSG_POSITION_INT, 10, 4);
  const std::string before = r.save();
  r.send(MSG_POSITION_INT, 13, 99);
  // Comparing the complete saved text shows that the set reached no parameter of another exciter
  // either.
  EXPECT_EQ(r.save(), before);
  EXPECT_EQ(r.get(14, 55).value.i, 55);
  EXPECT_EQ(r.get(15, 300).value.i, 127);
  EXPECT_EQ(r.get(13, -4).value.i, 0);
}

TEST(StringMachineMessages, PositionsSignsFlagsAndRecompute) {
  struct Case {
    int id;
    bool recompute;
  };
  // Positions.
  StringRig r;
  for (int id : {1, 2, 3, 5, 6, 30, 31, 33, 34, 36, 37, 39, 52, 64, 65, 67, 69, 70, 80, 81, 90, 92, 94, 100, 102,
                 104, 106, 128, 130, 132, 134, 136, 138}) {
    SCOPED_TRACE(id);
    r.send(MSG_POSITION_INT, id, 77);
    EXPECT_EQ(r.get(id).value.i, 77);
  }
  // Signs: 1 inverts, anything else is normal.
  for (int id : {4, 7, 32, 35, 38, 66, 68, 93, 95, 103, 105, 129, 131, 133, 135, 137, 139}) {
    SCOPED_TRACE(id);
    r.send(MSG_POSITION_INT, id, 1);
    EXPECT_EQ(r.get(id).value.i, 1);
    // Sent after a 1, so the value 2 has to undo the inversion rather than leave the sign as it
    // was.
    r.send(MSG_POSITION_INT, id, 2);
    EXPECT_EQ(r.get(id).value.i, 0);
  }
  // The loop above ended by sending 2 to id 139, which must have stored +1.
  EXPECT_EQ(r.p().vx_vel_sign, 1.0);
  r.send(MSG_POSITION_INT, 139, 1);
  EXPECT_EQ(r.p().vx_vel_sign, -1.0);
  // Flags: any non-zero value sets them.
  for (int id : {11, 44, 45, 63, 91, 101, 107}) {
    SCOPED_TRACE(id);
    r.send(MSG_POSITION_INT, id, 5);
    // 5 reads back as 1: the flag keeps on or off, not the number sent.
    EXPECT_EQ(r.get(id).value.i, 1);
    r.send(MSG_POSITION_INT, id, 0);
    EXPECT_EQ(r.get(id).value.i, 0);
  }
  // Which ids make the next note-on rebuild the damper and termination.
  const Case cases[] = {{30, true},  {32, true},  {35, true},  {39, true},  {44, true},  {45, true},
                        {63, true},  {66, true},  {69, true},  {80, true},  {1, false},  {11, false},
                        {52, false}, {70, false}, {81, false}, {90, false}, {107, false}, {129, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Cleared before each message, because the flag stays set until a note-on and would hide an id
    // that fails to raise it.
    r.s()->recompute = 0;
    r.send(MSG_POSITION_INT, c.id, 1);
    EXPECT_EQ(r.s()->recompute != 0, c.recompute);
  }
  // Kind 7 sets the flag for 30-39, 44, 45, 63-69 and 80.
  for (int id : {31, 65, 80}) {
    r.s()->recompute = 0;
    r.send(MSG_VALUE, id, 0.5f);
    EXPECT_TRUE(r.s()->recompute) << id;
  }
  r.s()->recompute = 0;
  r.send(MSG_VALUE, 70, 0.001f);
  // Id 70 lies just past the 63-69 range, so it pins the upper edge.
  EXPECT_FALSE(r.s()->recompute);
  // Reports of out-of-range defaults are clamped.
  StringRig fresh;
  EXPECT_EQ(fresh.get(100).value.i, 127);  // damper_position 0.77 above 0.5
  EXPECT_EQ(fresh.get(128).value.i, 0);    // fx_kbd 0.01 below 0.1
}

TEST(StringMachineMessages, DelegatedIdsAnswerFloatPositions) {
  StringRig r;
  for (int id : {16, 17, 18, 42, 48, 49, 50, 56, 57, 58}) {
    SCOPED_TRACE(id);
    // A half step shows that these ids keep fractions; an integer path would return 63.
    r.send(MSG_POSITION_FLOAT, id, 63.5f);
    const t_message m = r.get(id);
    // The reply kind matters as much as the value, since a caller must read value.f here and
    // value.i for the other ids.
    EXPECT_EQ(m.kind, MSG_POSITION_FLOAT);
    EXPECT_FLOAT_EQ(m.value.f, 63.5f);
  }
  // Ids without a target answer their own value; ids past 139 are ignored.
  EXPECT_EQ(r.get(9, 12).value.i, 12);
  const std::string before = r.save();
  r.send(MSG_POSITION_INT, 140, 3);
  r.send(MSG_POSITION_INT, 9, 3);
  EXPECT_EQ(r.save(), before);
}

// Id 20 sets the hammer's damping. In a module from the plain entry point it sets the plectrum's
// damping too, while in a registered one the two stay separate.
TEST(StringMachineMessages, HammerDampingAndPlectrumDamping) {
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    StringRig r("44100 1024 s", registered);
    // Read before the message, as the registered case expects exactly this position afterwards.
    const int plectrum = r.p().plectrum_damping.getPosition();
    r.send(MSG_POSITION_INT, 20, 100);
    EXPECT_EQ(r.p().hammer_damping.getPosition(), 100);
    EXPECT_EQ(r.get(20).value.i, 100);
    EXPECT_EQ(r.p().plectrum_damping.getPosition(), registered ? plectrum : 100);
    r.send(MSG_VALUE, 20, 7.0f);
    EXPECT_FLOAT_EQ(r.p().hammer_damping.value(), 7.0f);
    if (registered) {
      EXPECT_NE(r.p().plectrum_damping.value(), 7.0f);
    } else {
      EXPECT_FLOAT_EQ(r.p().plectrum_damping.value(), 7.0f);
    }
  }
}

TEST(StringMachineMessages, InharmonicitySetsTheKeyIndependentAllPassAtOnce) {
  StringRig r;
  r.strike(1.0f, 512);
  // With the default 0.02 at key 1, D = 0.02 / 2 + 1 = 1.01 and the coefficient is about -0.005.
  const double keyed = r.s()->ap_a;
  r.send(MSG_VALUE, 8, 3.0f);
  // The message leaves the key out: D = 3 + 1 = 4, so a = (1 - 4) / (1 + 4) = -3/5. In general
  // this is -x / (x + 2).
  EXPECT_DOUBLE_EQ(r.s()->ap_a, -3.0 / 5.0);
  EXPECT_NE(keyed, r.s()->ap_a);
  r.send(MSG_POSITION_INT, 8, 127);
  EXPECT_DOUBLE_EQ(r.s()->ap_a, -r.p().inharmonicity.value() / (r.p().inharmonicity.value() + 2.0));
  // The next note-on sets the key's value: D = x / 2^key + 1, a = (1 - D) / (1 + D).
  r.now.gate = 0.0f;
  // Plays with the gate low so that the following strike is seen as a new note-on; the coefficient
  // takes the key into account again at that moment.
  r.play(64);
  r.strike(1.0f, 16);
  const double d = r.p().inharmonicity.value() / 2.0 + 1.0;
  EXPECT_NEAR(r.s()->ap_a, (1.0 - d) / (1.0 + d), 1e-12);
}

TEST(StringMachineMessages, OtherKindsAreIgnored) {
  StringRig r;
  const std::string before = r.save();
  for (int kind : {0, 3, 4, 5, 99}) {
    // Apart from its kind this is a well-formed message for string_decay_up, so handling it by
    // mistake would change the saved text.
    t_message m{};
    m.kind = kind;
    m.id = 1;
    m.value.i = 100;
    EXPECT_EQ(r.module()->set_value(r.module(), &m), 0);
  }
  EXPECT_EQ(r.save(), before);
  // A NaN position has to be dropped before any conversion, because turning NaN into an integer is
  // undefined in C++.
  r.send(MSG_POSITION_FLOAT, 1, std::nanf(""));
  EXPECT_EQ(r.save(), before);
}
