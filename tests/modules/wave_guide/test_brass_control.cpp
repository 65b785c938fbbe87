// The brass model's note, envelope and wheel control and the safety of its
// signal path, sample by sample through its process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"
#include "plugin/module_queues.h"
#include "tests/support/module_rig.h"

namespace {

class Posts : public KvfGuiQueueWriter {
public:
  std::vector<int> ids;
  void write(t_message*) override {}
  void postInt(t_module*, int id, int) override { ids.push_back(id); }
};

// Inputs: 1 pitch, 2 pressure, 3 gate, 4 vibrato, 5 wheel, 6 breath, 7 bend.
class BrassControl : public ::testing::Test {
protected:
  void SetUp() override {
    rig = std::make_unique<ModuleRig>(create_brass("44100 256 horn"));
    s = brass_state(rig->module);
  }
  // Runs `frames` samples with these inputs held.
  void run(int frames, float gate, float pitch = 0.0f, float pressure = 0.7f, float wheel = 0.0f) {
    while (frames > 0) {
      const int n = frames < 256 ? frames : 256;
      rig->fill(1, pitch, n);
      rig->fill(2, pressure, n);
      rig->fill(3, gate, n);
      rig->fill(5, wheel, n);
      rig->run(n);
      frames -= n;
    }
  }
  bool rings_finite() const {
    for (double* line : s->lines)
      for (int k = 0; k < kBrassRing; ++k)
        if (!std::isfinite(line[k]))
          return false;
    return true;
  }
  std::unique_ptr<ModuleRig> rig;
  BrassParameters* s = nullptr;
};

TEST_F(BrassControl, TableLookup) {
  EXPECT_EQ(brass_table_lookup(s, 0.0), 0.0);
  EXPECT_EQ(brass_table_lookup(s, 9.9999924), 1.0);
  EXPECT_EQ(brass_table_lookup(s, -12.0), -1.0);
  EXPECT_EQ(brass_table_lookup(s, -9.9999924), -1.0);
  EXPECT_LT(brass_table_lookup(s, 9.99999), 1.0);
  EXPECT_NEAR(brass_table_lookup(s, 0.5), std::tanh(0.5), 1e-5);
  EXPECT_NEAR(brass_table_lookup(s, -2.0), std::tanh(-2.0), 1e-5);
}

TEST_F(BrassControl, GateEdgesAndNotes) {
  run(10, 0.5f);
  EXPECT_EQ(s->note_sounding, 0) << "a step of 0.5 is no edge";
  run(10, 1.0f);
  EXPECT_EQ(s->note_sounding, 0);
  run(10, 0.0f);
  run(10, 1.0f, 1.0f);
  EXPECT_EQ(s->note_sounding, 1);
  EXPECT_EQ(s->note, 72);
  EXPECT_EQ(s->note_prev, 60);
  run(10, 0.0f, 1.0f);
  EXPECT_EQ(s->note_sounding, 0);
  EXPECT_EQ(s->envelope_state, 90);
  // A pitch outside the keyboard keeps the note but still attacks.
  run(10, 1.0f, -6.0f);
  EXPECT_EQ(s->note, 72);
  EXPECT_EQ(s->note_sounding, 1);
  EXPECT_EQ(s->envelope_state, 87);
}

TEST_F(BrassControl, NoteOnLoadsAndPostsTheNotesSettings) {
  Posts posts;
  rig->module->gui_writer = &posts;
  s->reed_mass[64] = 0.04f;
  run(1, 1.0f, 4 / 12.0f);
  const std::vector<int> expected = {57, 56, 93, 94, 49, 13, 27, 19, 16, 11, 15, 127, 129, 133,
                                     73, 24, 63, 32};
  EXPECT_EQ(posts.ids, expected);
  EXPECT_EQ(s->p_reed_mu.value(), 0.04f);
  EXPECT_EQ(s->note, 64);
  rig->module->gui_writer = nullptr;
}

TEST_F(BrassControl, EnvelopeRunsThroughItsStates) {
  // The first note joins the silence of creation: a legato glide of 30 ms.
  run(1, 1.0f);
  EXPECT_EQ(s->envelope_state, 87);
  run(s->N_legato + 2, 1.0f);
  EXPECT_EQ(s->envelope_state, 89);
  const double gmin = s->gamma_min[60], range = s->gamma_max[60] - gmin;
  EXPECT_DOUBLE_EQ(s->gamma_env, gmin + range * 88 * 0.007874015748031496);
  // Sustained for "sustain_time_auto", then released by itself.
  run(s->N_sustain_auto + 10, 1.0f);
  EXPECT_EQ(s->envelope_state, 90);
  EXPECT_EQ(s->note_sounding, 1);
  run(s->N_release_auto + 100, 1.0f);
  EXPECT_EQ(s->gamma_env, 0.0);
  EXPECT_GT(s->silent_count, 20);
  // A note-off restarts the count of silent samples; after 20 of them the
  // next note is a fresh attack.
  run(1, 0.0f);
  EXPECT_LE(s->silent_count, 1);
  run(25, 0.0f);
  run(1, 1.0f);
  EXPECT_EQ(s->legato, 0);
  EXPECT_EQ(s->envelope_state, 87);
}

TEST_F(BrassControl, NoteOffAtZeroPressureLeavesZeta) {
  s->zeta = 0.3;
  run(1, 1.0f, 0.0f, 0.0f);
  run(1, 0.0f, 0.0f, 0.0f);
  const double zeta = s->zeta;
  EXPECT_EQ(s->velocity_level, 0);
  run(100, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(s->zeta, zeta);
}

TEST_F(BrassControl, TheWheelTakesOverOnlyWhenMoved) {
  // A fresh note (after a long silence) arms the wheel.
  s->silent_count = 100;
  run(1, 1.0f, 0.0f, 0.5f);
  const int h = s->velocity_level;
  EXPECT_EQ(h, 63);
  run(100, 1.0f, 0.0f, 0.5f, 0.0f);
  EXPECT_EQ(s->wheel_state, 99) << "an unchanged wheel never takes over";
  run(1, 1.0f, 0.0f, 0.5f, 0.2f);
  EXPECT_EQ(s->wheel_state, 100);
  EXPECT_EQ(s->wheel_follow_state, 101);
  run(1, 1.0f, 0.0f, 0.5f, 0.4f);
  EXPECT_EQ(s->wheel_follow_state, 101);
  run(1, 1.0f, 0.0f, 0.5f, 0.6f);
  EXPECT_EQ(s->wheel_follow_state, 103);
  run(1, 1.0f, 0.0f, 0.5f, 0.8f);
  EXPECT_EQ(s->velocity_level, 101);
  const double gmin = s->gamma_min[60], range = s->gamma_max[60] - gmin;
  EXPECT_DOUBLE_EQ(s->gamma_env_target, gmin + range * 101 * 0.007874015748031496);
}

TEST_F(BrassControl, BadInputsAndExtremeDelaysStayInTheRings) {
  for (int i = 0; i < 128; ++i) {
    s->tube_D[i] = 1 << 30;
    s->reg_D[i] = -5;
  }
  s->p_noise_gain.setValue(2);
  brass_changed(rig->module, 33, 1);
  s->p_reed_phase_lag.setValue(360);
  brass_changed(rig->module, 27, 2);
  s->p_hole_closing_time.setValue(50);
  brass_changed(rig->module, 30, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  run(300, 1.0f, nan, inf, nan);
  run(300, nan, 0.3f, 0.9f, inf);
  run(3000, 1.0f, 0.0f, 0.9f);
  EXPECT_TRUE(rings_finite());
  EXPECT_EQ(s->bore_delay[60], 8186);
  EXPECT_EQ(s->reg_delay[60], 1);
}


// Counts the samples spent in each envelope state from a note-on on.
struct StateRun {
  std::vector<std::pair<int, int>> runs; // state, samples
  void add(int state) {
    if (runs.empty() || runs.back().first != state)
      runs.push_back({state, 0});
    ++runs.back().second;
  }
  std::vector<int> states() const {
    std::vector<int> v;
    for (const auto& r : runs)
      v.push_back(r.first);
    return v;
  }
};

// A fresh attack (more than 20 silent samples before it) climbs over both
// attack times; a legato note (20 or fewer) glides over the legato time and
// has no second attack. The release takes the release time.
TEST_F(BrassControl, EnvelopeStatesLastTheirTimes) {
  struct Case {
    int silent;
    bool fresh;
  } const cases[] = {{21, true}, {1000, true}, {20, false}, {0, false}};
  for (const Case& c : cases) {
    SetUp();
    // A sustain below the attack peak, so that the second attack has a way
    // to go.
    s->p_sustain_time.setValue(0.8f);
    brass_changed(rig->module, 75, 2);
    ASSERT_DOUBLE_EQ(s->inv_sustain_time, 1.0 / static_cast<double>(0.8f));
    s->silent_count = c.silent;
    StateRun run_of;
    // Pressure 0.504 is level 64, where "attack_mod" has no effect.
    run(1, 1.0f, 0.0f, 0.504f);
    run_of.add(s->envelope_state);
    EXPECT_EQ(s->legato, c.fresh ? 0 : 1) << c.silent;
    while (s->envelope_state != 89 && run_of.runs.size() < 4) {
      run(1, 1.0f, 0.0f, 0.504f);
      run_of.add(s->envelope_state);
    }
    ASSERT_EQ(run_of.states(), (std::vector<int>{87, 88, 89})) << c.silent;
    const int first = c.fresh ? s->N_attack1 : s->N_legato, second = c.fresh ? s->N_attack2 : 1;
    EXPECT_NEAR(run_of.runs[0].second, first, 1) << c.silent;
    EXPECT_NEAR(run_of.runs[1].second, second, 1) << c.silent;
    const double gmin = s->gamma_min[60], range = s->gamma_max[60] - gmin;
    EXPECT_DOUBLE_EQ(s->gamma_env, gmin + range * 64 * 0.007874015748031496);
    int release = 0;
    run(1, 0.0f);
    while (s->gamma_env > 0 && release < 10 * s->N_release) {
      ++release;
      run(1, 0.0f);
    }
    EXPECT_EQ(s->envelope_state, 90);
    EXPECT_NEAR(release, s->N_release, 1) << c.silent;
  }
}

// A legato note more than seven semitones below the sounding one first
// releases (state 90) and then attacks again; smaller steps glide.
TEST_F(BrassControl, DownwardLeapsReattack) {
  struct Case {
    int to;
    bool reattacks;
  } const cases[] = {{60, true}, {64, true}, {65, false}, {70, false}, {77, false}};
  for (const Case& c : cases) {
    SetUp();
    s->silent_count = 100;
    run(3000, 1.0f, 1.0f); // note 72, sustained
    ASSERT_EQ(s->envelope_state, 89);
    run(1, 0.0f, 1.0f);
    StateRun run_of;
    run(1, 1.0f, (c.to - 60) / 12.0f);
    ASSERT_EQ(s->note, c.to);
    run_of.add(s->envelope_state);
    EXPECT_EQ(s->reattack_pending, c.reattacks ? 1 : 0) << c.to;
    for (int n = 0; n < 20000 && s->envelope_state != 89; ++n) {
      run(1, 1.0f, (c.to - 60) / 12.0f);
      run_of.add(s->envelope_state);
    }
    const std::vector<int> expected = c.reattacks ? std::vector<int>{90, 87, 88, 89} : std::vector<int>{87, 88, 89};
    EXPECT_EQ(run_of.states(), expected) << c.to;
    if (c.reattacks) {
      EXPECT_NEAR(run_of.runs[0].second, s->N_legato, 1);
      EXPECT_EQ(s->reattack_pending, 0);
    }
  }
}

TEST_F(BrassControl, NoteOnOutsideTheKeyboardKeepsTheNote) {
  struct Case {
    float pitch;
    int note;
  } const cases[] = {{-6.0f, 64}, {-59.5f / 12, 64}, {5.5833335f, 127}, {6.0f, 64}, {0.0f, 60}};
  for (const Case& c : cases) {
    SetUp();
    run(1, 1.0f, 4 / 12.0f);
    run(1, 0.0f);
    run(1, 1.0f, c.pitch);
    EXPECT_EQ(s->note, c.note) << c.pitch;
    EXPECT_EQ(s->note_sounding, 1);
    EXPECT_EQ(s->envelope_state, 87);
  }
}

// After a fresh note at level 63 the first wheel move arms the follower:
// below the level it waits to climb to it, above it waits to come down to
// it, and landing on it follows at once.
TEST_F(BrassControl, FirstWheelMoveArmsTheFollower) {
  struct Case {
    float first, second;
    int armed, after;
    int level;
  } const cases[] = {
      {0.2f, 0.8f, 101, 103, 63},
      {0.8f, 0.9f, 102, 102, 63},
      {0.8f, 0.3f, 102, 103, 63},
      {63.5f / 127, 0.8f, 103, 103, 101},
  };
  for (const Case& c : cases) {
    SetUp();
    s->silent_count = 100;
    run(1, 1.0f, 0.0f, 0.5f);
    ASSERT_EQ(s->velocity_level, 63);
    run(1, 1.0f, 0.0f, 0.5f, c.first);
    EXPECT_EQ(s->wheel_state, 100);
    EXPECT_EQ(s->wheel_follow_state, c.armed) << c.first;
    run(1, 1.0f, 0.0f, 0.5f, c.second);
    EXPECT_EQ(s->wheel_follow_state, c.after) << c.first << ' ' << c.second;
    EXPECT_EQ(s->velocity_level, c.level) << c.first << ' ' << c.second;
  }
}

// Two identical horns change note; right after the note-on one of them is
// disturbed. With "hole_closing_time" 0 the reed delay follows the Da ramp
// and the saved reed filter is never heard; otherwise the delay jumps to Da
// and the saved filter is crossfaded out.
TEST_F(BrassControl, HoleClosingTimeChoosesRampOrCrossfade) {
  enum Disturb { kSkipRamp, kChangeSavedFilter };
  struct Case {
    float hole_ms;
    Disturb disturb;
    bool heard;
  } const cases[] = {
      {0, kSkipRamp, true},
      {0, kChangeSavedFilter, false},
      {50, kSkipRamp, false},
      {50, kChangeSavedFilter, true},
  };
  auto play = [](float hole_ms, int disturb) {
    ModuleRig r(create_brass("44100 256 horn"));
    BrassParameters* b = brass_state(r.module);
    b->p_noise_gain.setValue(0);
    brass_changed(r.module, 33, 2);
    b->p_hole_closing_time.setValue(hole_ms);
    brass_changed(r.module, 30, 2);
    b->silent_count = 100;
    auto block = [&](int n, float gate, float pitch) {
      r.fill(1, pitch, n);
      r.fill(2, 0.7f, n);
      r.fill(3, gate, n);
      r.run(n);
    };
    // The next note's reed sits lower: a longer reed delay.
    b->reed_freq[67] = b->reed_freq[60] * 0.7f;
    block(256, 1.0f, 0.0f);
    block(1, 0.0f, 0.0f);
    block(1, 1.0f, 7 / 12.0f);
    EXPECT_NE(b->Da_target, b->Da_current) << "the note change moves the reed delay";
    EXPECT_NE(b->Da, b->Da_saved);
    if (disturb == kSkipRamp)
      b->Da_current = b->Da_target;
    else if (disturb == kChangeSavedFilter)
      for (double& c : b->saved_coefficients)
        c *= 0.5;
    std::vector<float> out;
    for (int k = 0; k < 8; ++k) {
      block(256, 1.0f, 7 / 12.0f);
      out.insert(out.end(), r.out(1), r.out(1) + 256);
    }
    return out;
  };
  for (const Case& c : cases) {
    const std::vector<float> plain = play(c.hole_ms, -1), disturbed = play(c.hole_ms, c.disturb);
    double diff = 0;
    for (size_t i = 0; i < plain.size(); ++i)
      diff = std::max(diff, std::fabs(static_cast<double>(plain[i]) - disturbed[i]));
    if (c.heard)
      EXPECT_GT(diff, 1e-9) << c.hole_ms << ' ' << c.disturb;
    else
      EXPECT_EQ(diff, 0.0) << c.hole_ms << ' ' << c.disturb;
  }
}

// With a mouthpiece network, "loss_embouchure_rad" of exactly 1 sends flow
// plus pressure straight to the output filter; any other value runs the
// radiation filter.
TEST_F(BrassControl, RadiationFilterBypassAtExactlyOne) {
  for (const float loss : {1.0f, 0.999f, 0.5f}) {
    SetUp();
    s->p_embouchure_length.setValue(0.02f);
    brass_changed(rig->module, 39, 2);
    ASSERT_GT(s->rad_delay_2, 0);
    s->p_loss_embouchure_rad.setValue(loss);
    brass_changed(rig->module, 44, 2);
    s->silent_count = 100;
    run(2000, 1.0f);
    const int g = (s->line_position + kBrassRing - 1) % kBrassRing;
    const double direct = s->lines[1][g] + s->lines[0][g];
    ASSERT_NE(direct, 0.0);
    if (loss == 1.0f)
      EXPECT_EQ(s->rad_input_prev, direct);
    else
      EXPECT_NE(s->rad_input_prev, direct) << loss;
  }
}

// Only a mode sign of -1 or +1 recomputes the reed filter; anything else
// keeps the one in force.
TEST_F(BrassControl, ModeSignSelectsTheReedFilter) {
  struct Case {
    double sign;
    bool recomputed;
    int Da; // 0: any
  } const cases[] = {{-1.0, true, 0}, {1.0, true, 3}, {0.0, false, 0}, {2.0, false, 0}, {-0.5, false, 0}};
  for (const Case& c : cases) {
    SetUp();
    s->mode_sign = c.sign;
    const int Da = s->Da;
    const double aa1 = s->aa1, ba1 = s->ba1;
    s->reed_omega *= 0.5;
    brass_update_reed_filter(s);
    EXPECT_EQ(s->aa1 != aa1 || s->ba1 != ba1, c.recomputed) << c.sign;
    if (c.Da)
      EXPECT_EQ(s->Da, c.Da);
    else if (!c.recomputed)
      EXPECT_EQ(s->Da, Da);
    else
      EXPECT_GT(s->Da, Da) << "half the reed frequency, a longer delay";
  }
}

TEST_F(BrassControl, LipSectionHasAFloor) {
  for (auto& row : s->zeta_tuning)
    for (double& z : row)
      z = 0.0;
  for (float& z : s->zeta_note)
    z = 0.0f;
  s->zeta = 0.0;
  s->silent_count = 100;
  for (int k = 0; k < 10; ++k) {
    run(256, 1.0f);
    EXPECT_EQ(s->opening_prev, 1e-6);
    for (int i = 0; i < 256; ++i)
      ASSERT_TRUE(std::isfinite(rig->out(1)[i]));
  }
  EXPECT_TRUE(rings_finite());
}

// With Dm 0 the phase-lag branch reads nothing: a disturbed lip history
// away from the reed filter's taps is not heard. With a phase lag it is.
TEST_F(BrassControl, ZeroPhaseLagDelaySkipsTheBranch) {
  for (const float lag : {0.0f, 53.0f}) {
    float heard[2];
    for (int disturbed = 0; disturbed < 2; ++disturbed) {
      SetUp();
      s->p_noise_gain.setValue(0);
      brass_changed(rig->module, 33, 2);
      s->silent_count = 100;
      run(1, 1.0f);
      s->p_reed_phase_lag.setValue(lag);
      brass_changed(rig->module, 27, 2);
      run(2048, 1.0f);
      ASSERT_EQ(s->phase_crossfade, 1.0);
      ASSERT_EQ(s->Dm, lag == 0 ? 0 : 10);
      ASSERT_EQ(s->Da, 34);
      if (disturbed)
        s->lines[2][(s->line_position - 10) & (kBrassRing - 1)] += 0.3;
      run(1, 1.0f);
      heard[disturbed] = rig->out(1)[0];
    }
    if (lag == 0)
      EXPECT_EQ(heard[0], heard[1]);
    else
      EXPECT_NE(heard[0], heard[1]);
  }
}

// A note whose pressure range is empty reads every pressure as level 0.
TEST_F(BrassControl, EmptyPressureRangeIsLevelZero) {
  s->gamma_max[60] = s->gamma_min[60];
  s->silent_count = 100;
  run(200, 1.0f, 0.0f, 0.9f);
  run(1, 0.0f);
  EXPECT_EQ(s->velocity_level, 0);
  EXPECT_GE(s->release_steps, 1);
  run(500, 0.0f);
  EXPECT_TRUE(std::isfinite(s->zeta) && std::isfinite(s->gamma_env));
  EXPECT_TRUE(rings_finite());
}

// Per-note values out of their parameters' ranges (a state text may carry
// them) reach the reed filter through a note-on without taking its delays
// out of the ring or its coefficients out of the numbers.
TEST_F(BrassControl, WildPerNoteReedValuesStayUsable) {
  struct Case {
    float Q, lag, frequency;
    double sign;
  } const cases[] = {{5.0f, 100, 2205, -1.0}, {5.0f, 100, 2205, 1.0}, {2.0f, 1e9f, 2205, 1.0},
                     {0.2f, -50, 2205, -1.0}, {0.2f, 100, 1e-3f, -1.0}, {0.2f, 100, 1e-3f, 1.0}};
  for (const Case& c : cases) {
    SetUp();
    s->mode_sign = c.sign;
    s->reed_Q[64] = c.Q;
    s->reed_deph[64] = c.lag;
    s->reed_freq[64] = c.frequency;
    s->silent_count = 100;
    run(500, 1.0f, 4 / 12.0f);
    EXPECT_GE(s->Da, 1) << c.Q << ' ' << c.sign;
    EXPECT_LT(s->Da + 1, kBrassRing);
    EXPECT_GE(s->Dm, 0);
    EXPECT_LT(s->Dm, kBrassRing);
    for (double k : {s->aa1, s->aa2, s->aaD, s->aaDm1, s->ba1, s->baDm1})
      EXPECT_TRUE(std::isfinite(k)) << c.Q << ' ' << c.lag << ' ' << c.frequency << ' ' << c.sign;
    EXPECT_TRUE(rings_finite()) << c.Q << ' ' << c.lag << ' ' << c.frequency << ' ' << c.sign;
  }
}

// Extreme settings: every delay the process reads stays inside its ring,
// and the rings stay finite while a note plays.
TEST_F(BrassControl, ExtremeSettingsKeepEveryDelayInItsRing) {
  struct Setting {
    int id;
    float value;
  };
  const std::vector<std::vector<Setting>> cases = {
      {{13, 0.0f}, {27, 360}},                    // reed frequency 0, largest phase lag
      {{29, 0}, {13, 0.0f}, {27, 360}},           // the same with the single reed mode
      {{13, 4000}, {27, 0}, {19, 1}},
      {{4, 0.001f}, {3, 5}, {10, 0.1f}},          // narrowest, most conical bore
      {{4, 0.05f}, {10, 0.0f}, {39, 0.1f}, {41, 20}},
      {{48, 0}, {47, 25}, {8, 0}},
      {{48, 127}, {8, 127}, {30, 200}},
  };
  for (const auto& settings : cases) {
    SetUp();
    for (const Setting& st : settings) {
      Parameter** p = module_find_parameter(rig->module, st.id);
      ASSERT_TRUE(p && *p) << st.id;
      (*p)->setValue(st.value);
      brass_changed(rig->module, st.id, 2);
    }
    std::string where = std::to_string(settings.front().id);
    if (settings.front().id == 29) {
      ASSERT_EQ(s->mode_sign, 1.0) << "the single reed mode";
    }
    s->silent_count = 100;
    for (const float pitch : {-3.0f, 0.0f, 3.0f, -1.0f}) {
      run(600, 1.0f, pitch, 0.9f);
      run(50, 0.0f, pitch, 0.9f);
      EXPECT_LT(s->Da + 1, kBrassRing) << where;
      EXPECT_LT(s->Da_saved + 1, kBrassRing) << where;
      EXPECT_LT(s->Dm, kBrassRing) << where;
      EXPECT_LT(s->Dm_saved, kBrassRing) << where;
      EXPECT_LT(std::floor(s->Da_current) + 1, kBrassRing) << where;
      EXPECT_GE(s->Dm, 0);
      EXPECT_GE(s->Da, 1);
    }
    for (int n = 0; n < 128; ++n) {
      EXPECT_LT(s->bore_delay[n] + 4, kBrassRing) << where << " note " << n;
      EXPECT_LT(s->reg_delay[n] + 4, kBrassRing) << where << " note " << n;
      EXPECT_GE(s->bore_delay[n], 0);
      EXPECT_GE(s->reg_delay[n], 0);
    }
    EXPECT_LT(s->rad_delay_1 + 1, kBrassRing) << where;
    for (int d : {s->rad_delay_2, s->rad_delay_3, s->rad_delay_4}) {
      EXPECT_LT(d, kBrassRing) << where;
      EXPECT_GE(d, 0);
    }
    EXPECT_TRUE(rings_finite()) << where;
    EXPECT_TRUE(std::isfinite(s->baU) && std::isfinite(s->zeta)) << where;
  }
}

}  // namespace
