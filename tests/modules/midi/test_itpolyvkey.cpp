// The just-intonation keyboard "itpolyvkey": retuning glides, the tempered
// and muted lowest note, tuning off, the vibrato, the parameter laws, idle
// skipping and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modules/midi/itpolyvkey.h"
#include "tests/modules/midi/key_rig.h"

namespace {

const float kThirdOffset = -0.0114083327f; // k_just_intervals[4]

// Voice v's gate, pitch and velocity outputs (1-based).
int gate(int v) { return 3 * v + 1; }
int pitch(int v) { return 3 * v + 2; }

t_module* make(int voices = 4) {
  const std::string line = "44100 1 1 0 " + std::to_string(voices) + " it";
  return create_itpolyvkey(line.c_str());
}

void load(t_module* m, const std::string& text) {
  std::istringstream in(text + " }");
  m->load(m, in);
}

TEST(InTuneKeyboard, AThirdJoiningRetunesTheSoundingNote) {
  KeyRig rig(make());
  set_int(rig.module, 13, 127); // tuning on; depth 1 and error 0 by default
  rig.play({{0, 0x90, 60, 100}, {100, 0x90, 64, 100}}, std::vector<int>(44, 1024), 512);
  EXPECT_EQ(rig.at(pitch(0), 99), 0.0f);
  // 64 is the root and stays tempered; 60 glides up by the table's third
  // over 44100 frames (1000 ms), linearly.
  for (int i : {100, 5000, 40000})
    EXPECT_EQ(rig.at(pitch(1), i), 4 * kSemitone) << i;
  const float target = -kThirdOffset;
  // (The steps add up in single precision, a little above the straight line.)
  EXPECT_NEAR(rig.at(pitch(0), 100 + 22049), target * 0.5f, 2e-5f);
  EXPECT_NEAR(rig.at(pitch(0), 100 + 44098), target * (44099.0f / 44100.0f), 2e-5f);
  EXPECT_EQ(rig.at(pitch(0), 100 + 44099), target);
  EXPECT_EQ(rig.at(pitch(0), 44999), target);
  EXPECT_EQ(rig.at(gate(0), 44999), 1.0f);
}

TEST(InTuneKeyboard, TemperedAndMutedLowest) {
  KeyRig rig(make());
  set_int(rig.module, 13, 127);
  set_int(rig.module, 20, 1);
  rig.play({{0, 0x90, 60, 100}, {100, 0x90, 64, 100}}, {1024, 1024}, 256);
  for (int i : {100, 1000, 2047}) {
    EXPECT_EQ(rig.at(pitch(0), i), 0.0f) << i;
    EXPECT_EQ(rig.at(pitch(1), i), 4 * kSemitone + kThirdOffset) << i;
  }
  EXPECT_NEAR(rig.at(pitch(1), 100), 0.3219250f, 1e-7f);

  KeyRig muted(make());
  set_int(muted.module, 13, 127);
  set_int(muted.module, 20, 1);
  set_int(muted.module, 21, 1);
  muted.play({{0, 0x90, 60, 100}, {100, 0x90, 64, 100}}, {1024});
  EXPECT_EQ(muted.at(gate(0), 50), 0.0f);
  EXPECT_EQ(muted.at(gate(0), 500), 0.0f);
  EXPECT_EQ(muted.at(gate(1), 500), 1.0f);
}

TEST(InTuneKeyboard, TuningOffIsEqualTemperedUntilSwitchedOn) {
  KeyRig rig(make());
  set_int(rig.module, 12, 127); // a large start error, never drawn while off
  rig.play({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {0, 0x90, 71, 100}}, {1024});
  for (int v = 0; v < 3; ++v)
    EXPECT_EQ(rig.at(pitch(v), 1000), static_cast<float>(std::vector<int>{0, 4, 11}[v]) * kSemitone);
  // Switched on: the held chord glides at the next call.
  set_int(rig.module, 13, 1);
  rig.play({}, {1024});
  EXPECT_NE(rig.at(pitch(0), 1024 + 1000), 0.0f);
  // And off again: back towards equal temperament.
  set_int(rig.module, 13, 0);
  rig.play({}, std::vector<int>(50, 1024));
  EXPECT_EQ(rig.at(pitch(0), 52 * 1024 - 1), 0.0f);
  EXPECT_EQ(rig.at(pitch(1), 52 * 1024 - 1), 4 * kSemitone);
}

TEST(InTuneKeyboard, AReleasedVoiceKeepsItsPitch) {
  KeyRig rig(make());
  set_int(rig.module, 13, 127);
  load(rig.module, "tuning_time 0");
  rig.play({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}, {10, 0x80, 60, 0}, {20, 0x90, 67, 100}},
           {256});
  // With 60 released before 67 arrives, 60's voice keeps the pitch it had.
  EXPECT_EQ(rig.at(pitch(0), 100), rig.at(pitch(0), 9));
  EXPECT_EQ(rig.at(gate(0), 100), 0.0f);
}

TEST(InTuneKeyboard, ZeroTuningTimeJumpsToTheTarget) {
  KeyRig rig(make());
  set_int(rig.module, 13, 127);
  load(rig.module, "tuning_time 0");
  rig.play({{0, 0x90, 60, 100}, {100, 0x90, 64, 100}}, {256});
  EXPECT_EQ(rig.at(pitch(0), 100), -kThirdOffset);
}

TEST(InTuneKeyboard, VibratoSwingsAfterItsDelay) {
  KeyRig rig(make());
  set_int(rig.module, 30, 1);
  // No spread, so every factor is exactly 1; depth 1/120 octave, 2 Hz.
  load(rig.module, "vibrato_error 0 vibrato_delay 100");
  rig.play({{0, 0x90, 60, 100}}, std::vector<int>(40, 1024), 300);
  const int delay = 4410; // 100 ms
  EXPECT_EQ(rig.at(pitch(0), delay - 1), 0.0f);
  EXPECT_GT(rig.at(pitch(0), delay), 0.0f);
  float hi = -1, lo = 1;
  int hiAt = 0, loAt = 0;
  for (int i = delay; i < delay + 22050; ++i) {
    const float p = rig.at(pitch(0), i);
    if (p > hi) hi = p, hiAt = i;
    if (p < lo) lo = p, loAt = i;
  }
  const float depth = 0.0083333338f;
  EXPECT_NEAR(hi, depth, 1e-6f);
  EXPECT_NEAR(lo, -depth, 1e-6f);
  // One cycle per half second: peaks at 0.2113 and 0.7887 of it (the phase
  // adds up in single precision and drifts by a few frames).
  EXPECT_NEAR(hiAt - delay, 0.2113 * 22050, 15);
  EXPECT_NEAR(loAt - delay, 0.7887 * 22050, 15);
  // A cycle later the wave repeats.
  EXPECT_NEAR(rig.at(pitch(0), hiAt + 22050), hi, 1e-6f);

  // Without delay, the gate's 16 frames of hold carry no vibrato.
  KeyRig soon(make());
  set_int(soon.module, 30, 1);
  load(soon.module, "vibrato_error 0");
  soon.play({{0, 0x90, 60, 100}}, {1024});
  EXPECT_EQ(soon.at(pitch(0), 15), 0.0f);
  EXPECT_GT(soon.at(pitch(0), 16), 0.0f);
}

// A voice without records in a call follows the frame rule of one with
// records: during a tuning glide its vibrato rides the gliding pitch frame by
// frame, however the calls are cut, and the muted lowest voice never swings.
TEST(InTuneKeyboard, VoicesWithoutRecordsGlideAndSwingFrameByFrame) {
  const double depth = 0.0083333338, step = 2.0 / 44100.0;
  auto wave = [](double p) { return 20.785267 * p * p * p - 31.177902 * p * p + 10.392633 * p; };
  for (int call : {4096, 64}) {
    SCOPED_TRACE(call);
    KeyRig rig(make());
    set_int(rig.module, 13, 127);
    set_int(rig.module, 30, 1);
    // 100 ms of glide: 4410 frames; no spread, no vibrato delay.
    load(rig.module, "vibrato_error 0 tuning_time 100");
    rig.play({{0, 0x90, 60, 100}, {100, 0x90, 64, 100}}, {4096, 4096}, call);
    const double target = -kThirdOffset;
    for (int i = 200; i < 6000; i += 7) {
      // The glide's i - 99th step from frame 100; the phase's i - 15th step
      // after the 16 frames of gate hold.
      const double glide = i < 100 + 4409 ? target * (i - 99) / 4410.0 : target;
      const double phase = std::fmod((i - 15) * step, 1.0);
      ASSERT_NEAR(rig.at(pitch(0), i), glide + depth * wave(phase), 2e-5) << i;
    }
  }

  KeyRig muted(make());
  set_int(muted.module, 13, 127);
  set_int(muted.module, 20, 1);
  set_int(muted.module, 21, 1);
  set_int(muted.module, 30, 1);
  load(muted.module, "vibrato_error 0");
  muted.play({{0, 0x90, 60, 100}, {100, 0x90, 64, 100}}, {4096, 4096}, 64);
  for (int i = 0; i < 8192; ++i) {
    ASSERT_EQ(muted.at(gate(0), i), 0.0f) << i;
    ASSERT_EQ(muted.at(pitch(0), i), 0.0f) << i;
  }
  EXPECT_NE(muted.at(pitch(1), 8000), muted.at(pitch(1), 7000)) << "the unmuted voice swings";
}

TEST(InTuneKeyboard, LawsReadBackEveryPosition) {
  t_module* m = make();
  RecordGuard guard(m);
  t_itpolyvkey* k = reinterpret_cast<t_itpolyvkey*>(m);
  set_int(m, 11, 0);
  EXPECT_NEAR(k->tuning_time, 1.0f, 1e-6f);
  set_int(m, 11, 120);
  EXPECT_NEAR(k->tuning_time, 5000.0f, 1.0f);
  set_int(m, 12, 0);
  EXPECT_NEAR(k->tuning_error, 0.1f, 1e-6f);
  set_int(m, 12, 120);
  EXPECT_NEAR(k->tuning_error, 200.0f, 0.05f);
  set_int(m, 31, 0);
  EXPECT_NEAR(k->vibrato_depth, 1.0f / 4800.0f, 1e-8f);
  set_int(m, 32, 120);
  EXPECT_NEAR(k->vibrato_speed, 20.0f, 0.01f);
  for (int id : {10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40}) {
    const bool flag = id == 13 || id == 20 || id == 21 || id == 30;
    for (int x = 0; x <= 127; ++x) {
      set_int(m, id, x);
      t_message out{};
      ASSERT_EQ(m->get_value(m, id, &out), 0);
      EXPECT_EQ(out.value.i, flag ? (x != 0) : x) << "id " << id << " position " << x;
    }
  }
  // Before it was set, the vibrato delay is 0: position 0.
  t_module* fresh = make();
  RecordGuard guard2(fresh);
  t_message out{};
  fresh->get_value(fresh, 34, &out);
  EXPECT_EQ(out.value.i, 0);
  EXPECT_EQ(fresh->get_value(fresh, 2, &out), 1);
  // Messages of other kinds change nothing.
  t_message odd{};
  odd.kind = 4;
  odd.id = 13;
  odd.value.i = 127;
  fresh->set_value(fresh, &odd);
  EXPECT_FALSE(reinterpret_cast<t_itpolyvkey*>(fresh)->tuning_on);
}

TEST(InTuneKeyboard, StateKeysInOrderRoundTrip) {
  t_module* m = make();
  RecordGuard guard(m);
  for (const auto& msg : std::vector<std::pair<int, int>>{
           {10, 100}, {11, 50}, {12, 30}, {13, 1}, {20, 1}, {30, 1}, {31, 70}, {32, 20},
           {33, 90}, {34, 10}, {40, 80}})
    set_int(m, msg.first, msg.second);
  std::ostringstream first;
  m->save(m, first, " ");
  std::vector<std::string> keys;
  std::istringstream lines(first.str());
  std::string key, value;
  while (lines >> key >> value)
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "lowest_tempered", "lowest_muted", "tuning_depth", "tuning_time",
                      "tuning_error", "tuning_on_off", "vibrato_on_off", "vibrato_depth",
                      "vibrato_speed", "vibrato_error", "vibrato_delay", "velocity_curve"}));
  EXPECT_EQ(first.str().substr(0, 22), "  lowest_tempered   1\n");

  t_module* copy = make();
  RecordGuard guard2(copy);
  load(copy, first.str());
  std::ostringstream second;
  copy->save(copy, second, " ");
  EXPECT_EQ(second.str(), first.str());
  EXPECT_TRUE(reinterpret_cast<t_itpolyvkey*>(copy)->tuning_dirty);

  for (const char* text : {"tuning_time nan vibrato_delay inf velocity_curve 1e999",
                           "lowest_muted", "garbage garbage garbage", "tuning_depth x"}) {
    load(copy, text);
    std::ostringstream again;
    copy->save(copy, again, " ");
    EXPECT_EQ(again.str(), first.str()) << text;
  }
  // Huge values hold at the knob's end.
  load(copy, "tuning_time 1e30 vibrato_delay -4");
  t_message out{};
  copy->get_value(copy, 11, &out);
  EXPECT_EQ(out.value.i, 127);
  copy->get_value(copy, 34, &out);
  EXPECT_EQ(out.value.i, 0);
}

TEST(InTuneKeyboard, IdleSkippingEqualsRewriting) {
  for (bool vibrato : {false, true}) {
    SCOPED_TRACE(vibrato ? "vibrato" : "plain");
    expect_skipping_changes_nothing<t_itpolyvkey>([] { return make(3); }, [vibrato](t_module* m) {
      set_int(m, 13, 1);
      set_int(m, 20, 1);
      set_int(m, 21, 1);
      set_int(m, 11, 40);
      set_int(m, 30, vibrato ? 1 : 0);
      load(m, "vibrato_error 0 vibrato_delay 20");
    });
  }
}

TEST(InTuneKeyboard, WithoutContextSilentAndResetRewrites) {
  KeyRig rig(make(2), false);
  rig.ports.out(2).assign(4096, 3.0f);
  rig.play({{0, 0x90, 60, 100}}, {64});
  EXPECT_EQ(rig.at(2, 10), 0.0f);

  // The synth's reset clears every buffer; the voices write them anew.
  KeyRig held(make(2));
  held.play({{0, 0x90, 64, 100}}, {256, 256});
  for (auto& b : held.ports.blocks)
    b.assign(b.size(), 0.0f);
  held.module->reset(held.module);
  held.play({}, {256});
  EXPECT_EQ(held.at(gate(0), 600), 1.0f);
  EXPECT_EQ(held.at(pitch(0), 600), 4 * kSemitone);
}

}  // namespace
