// The pattern sequencers "sequencer_cv", "sequencer_dg" and "sequencer_sg"
// as records: creation, outputs over time, messages, GUI notices, state
// text (keyed and positional), the pattern exchange, bad texts, block
// splits and allocation-free processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/midi/multi_sequencer.h"
#include "modules/midi/pattern_sequencers.h"
#include "modules/midi/song_editor.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/midi/sequencer_rig.h"

#include "tests/support/counting_new.h"

namespace {

struct TypeRow {
  const char* id;
  Creator create;
  int outputs;
};

const TypeRow kTypes[] = {{"sequencer_cv", create_sequencer_cv, 5},
                          {"sequencer_dg", create_sequencer_dg, 5},
                          {"sequencer_sg", create_sequencer_sg, 4}};

using Rig = SequencerRig;

// Rise and fall samples of a gate signal.
std::vector<std::pair<int, int>> pulses(const std::vector<float>& v) {
  std::vector<std::pair<int, int>> p;
  for (size_t k = 0; k < v.size(); ++k) {
    if (v[k] == 1.0f && (k == 0 || v[k - 1] != 1.0f))
      p.push_back({static_cast<int>(k), -1});
    if (v[k] != 1.0f && k > 0 && v[k - 1] == 1.0f)
      p.back().second = static_cast<int>(k);
  }
  return p;
}

TEST(PatternSequencers, CreationLines) {
  for (const TypeRow& t : kTypes) {
    SCOPED_TRACE(t.id);
    for (const char* bad : {"", "0 1024 x", "-44100 1024 x", "nan 1024 x", "inf 1 x", "abc"})
      EXPECT_EQ(t.create(bad), nullptr) << bad;
    t_module* m = t.create("48000 512 made");
    RecordGuard guard(m);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, t.id);
    EXPECT_STREQ(m->name, "made");
    EXPECT_EQ(m->n_inputs, 3);
    EXPECT_EQ(m->n_outputs, t.outputs);
    EXPECT_NE(m->tick, nullptr);
    EXPECT_NE(m->table_get, nullptr);
    t_module* bare = t.create("22050");
    RecordGuard bare_guard(bare);
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(bare->name, "");
  }
  t_module* cv = create_sequencer_cv("48000 512 cv");
  RecordGuard guard(cv);
  EXPECT_EQ(sequencer_cv_of(cv).f.half_period, 48000.0f / 960.0f);
  EXPECT_EQ(sequencer_cv_of(cv).glide_seconds, 0.125f);
}

// --- control voltage -------------------------------------------------------------

TEST(SequencerCvType, StepValuesAndTheGlide) {
  Rig r(create_sequencer_cv);
  r.set(SEQ_CV_ID_VALUE + 1, 0);
  r.set(SEQ_CV_ID_VALUE + 2, 127);
  r.set(SEQ_ID_PLAY, 1);
  // Internal clock at 120 BPM: the first rising edge (sample 45) starts and
  // plays step 1 (the first after creation); a step lasts 5512.5 samples.
  std::vector<float> cv = r.run(45 + 5513 + 100, 4);
  EXPECT_EQ(cv[44], 0.0f);
  EXPECT_EQ(cv[45], -1.0f);
  EXPECT_EQ(cv[45 + 5000], -1.0f);
  EXPECT_EQ(cv.back(), 0.984375f);

  // Glide on: a straight line from the step's value toward the next step's,
  // over glide_seconds x rate = 5512 samples.
  Rig g(create_sequencer_cv);
  SequencerCv& k = sequencer_cv_of(g.m);
  g.set(SEQ_CV_ID_VALUE + 1, 0);
  g.set(SEQ_CV_ID_VALUE + 2, 127);
  g.set(SEQ_CV_ID_GLIDE, 1);
  g.set(SEQ_ID_PLAY, 1);
  cv = g.run(46, 4);
  EXPECT_EQ(cv[45], -1.0f);
  EXPECT_EQ(k.glide_samples, 5512 - 1);
  EXPECT_EQ(k.glide_step, (0.984375f + 1.0f) / 5512.0f);
  cv = g.run(5400, 4);
  for (size_t j = 1; j < cv.size(); ++j)
    ASSERT_GT(cv[j], cv[j - 1]);
  EXPECT_NEAR(cv[2755], -1.0f + 2756.0f * (1.984375f / 5512.0f), 1e-4f);
}

TEST(SequencerCvType, StopKeepsTheGlideTargetAndResetClears) {
  Rig r(create_sequencer_cv);
  r.set(SEQ_CV_ID_VALUE + 1, 100);
  r.set(SEQ_CV_ID_VALUE + 2, 20);
  r.set(SEQ_CV_ID_GLIDE, 1);
  auto transport = [](long start_stop_until, long reset_at) {
    return [=](long n, float* in) {
      in[1] = n < start_stop_until ? 1.0f : 0.0f;
      in[2] = n == reset_at ? 1.0f : 0.0f;
    };
  };
  // Start from the input, stop it shortly after step 1 triggers.
  std::vector<float> cv = r.run(20000, 4, transport(200, -1));
  EXPECT_EQ(sequencer_cv_of(r.m).f.current_state, 0);
  EXPECT_EQ(r.ports->out(2)[0], 0.0f);
  EXPECT_EQ(sequencer_cv_of(r.m).glide_target, 20.0f / 64.0f - 1.0f);
  EXPECT_NEAR(cv.back(), 20.0f / 64.0f - 1.0f, 1e-5f);
  EXPECT_EQ(cv.back(), cv[cv.size() - 1000]);
  cv = r.run(10, 4, transport(0, r.n + 5));
  EXPECT_NEAR(cv[4], 20.0f / 64.0f - 1.0f, 1e-5f);
  EXPECT_EQ(cv[5], 0.0f);
  EXPECT_EQ(cv[9], 0.0f);
}

TEST(SequencerCvType, GlideMessageEditsTheShownPatternOutputFollowsThePlayingOne) {
  Rig r(create_sequencer_cv);
  r.load("current_pattern 0\nget_pattern 1\n}");
  r.set(SEQ_CV_ID_VALUE + 1, 0);   // pattern 1
  r.set(SEQ_CV_ID_GLIDE, 1);       // pattern 1
  EXPECT_EQ(r.get(SEQ_CV_ID_GLIDE), 1);
  EXPECT_EQ(sequencer_cv_of(r.m).patterns[0].glide, 0);
  r.set(SEQ_ID_PLAY, 1);
  std::vector<float> cv = r.run(3000, 4);
  EXPECT_EQ(cv[45], 0.0f); // pattern 0, step 1: 64, stepped
  EXPECT_EQ(cv[2999], 0.0f);
  std::ostringstream line;
  EXPECT_EQ(r.m->table_get(r.m, line, "", SEQ_TABLE_PATTERN), 0);
  EXPECT_EQ(line.str(), "p 7f fff 40404040 40404040 40404040 40404040 \n");
  // The step lamps follow the playing step while it is the shown pattern.
  r.load("get_pattern 0\n}");
  r.notices();
  r.run(5513, 4);
  const auto notices = r.notices();
  EXPECT_NE(std::find(notices.begin(), notices.end(), std::make_pair(SEQ_CV_ID_LAMP + 1, 0.0f)),
            notices.end());
  EXPECT_NE(std::find(notices.begin(), notices.end(), std::make_pair(SEQ_CV_ID_LAMP + 2, 1.0f)),
            notices.end());
}

// --- dual gate --------------------------------------------------------------------

TEST(SequencerDgType, ShiftedGates) {
  Rig r(create_sequencer_dg);
  r.set(SEQ_DG_ID_GATE1 + 2, 1);
  r.set(SEQ_DG_ID_GATE2 + 2, 1);
  r.set(SEQ_DG_ID_SHIFT1 + 2, 32); // 0.25 of a step
  r.set(SEQ_DG_ID_SHIFT2 + 2, 64); // 0.5
  EXPECT_EQ(r.get(SEQ_DG_ID_SHIFT1 + 2), 32);
  r.set(SEQ_ID_CLOCK_SOURCE, 1);
  r.set(SEQ_ID_PLAY, 1);
  // Step 1 at tick 0 (sample 0); step 2 from sample 120. Gate 1 opens at its
  // tick 15 and gate 2 at tick 30, each for 30 ticks.
  r.run(400, 4, external_clock);
  Rig again(create_sequencer_dg);
  for (int id : {SEQ_DG_ID_GATE1 + 2, SEQ_DG_ID_GATE2 + 2})
    again.set(id, 1);
  again.set(SEQ_DG_ID_SHIFT1 + 2, 32);
  again.set(SEQ_DG_ID_SHIFT2 + 2, 64);
  again.set(SEQ_ID_CLOCK_SOURCE, 1);
  again.set(SEQ_ID_PLAY, 1);
  std::vector<float> g1, g2;
  for (int k = 0; k < 400; ++k) {
    g1.push_back(again.run(1, 4, external_clock)[0]);
    g2.push_back(again.ports->out(5)[0]);
  }
  EXPECT_EQ(pulses(g1), (std::vector<std::pair<int, int>>{{120 + 2 * 15, 120 + 2 * 45}}));
  EXPECT_EQ(pulses(g2), (std::vector<std::pair<int, int>>{{120 + 2 * 30, 120 + 2 * 60}}));
}

// --- single gate --------------------------------------------------------------------

TEST(SequencerSgType, GatesBlinkAndSwing) {
  Rig r(create_sequencer_sg);
  for (int s = 0; s < 16; ++s)
    r.set(SEQ_SG_ID_GATE + s, s == 2 ? 0 : 1);
  r.set(SEQ_ID_SWING, 127); // odd steps half a step late
  r.set(SEQ_ID_CLOCK_SOURCE, 1);
  r.set(SEQ_ID_PLAY, 1);
  r.notices();
  std::vector<float> gate = r.run(4 * 120, 4, external_clock);
  // Step 1 (odd) at tick 30; step 2 has no gate; step 3 at tick 30 again,
  // and step 4 opens its gate in the tick in which that one closes: one pulse.
  EXPECT_EQ(pulses(gate), (std::vector<std::pair<int, int>>{{60, 120}, {240 + 60, 420}}));
  const auto notices = r.notices();
  // The playing step's button shows the opposite of its gate, then returns.
  const std::vector<std::pair<int, float>> expect = {
      {SEQ_SG_ID_GATE + 1, 0.0f}, {SEQ_SG_ID_GATE + 1, 1.0f}, {SEQ_SG_ID_GATE + 2, 1.0f},
      {SEQ_SG_ID_GATE + 2, 0.0f}, {SEQ_SG_ID_GATE + 3, 0.0f}};
  ASSERT_GE(notices.size(), expect.size());
  const std::vector<std::pair<int, float>> first(notices.begin(), notices.begin() + 5);
  EXPECT_EQ(first, expect);
}

// --- messages ------------------------------------------------------------------------

TEST(PatternSequencers, EveryIdSetThenGet) {
  struct Case {
    int id, value, expect;
  };
  const std::vector<Case> common = {
      {SEQ_ID_TEMPO_COARSE, 99, 99}, {SEQ_ID_TEMPO_FINE, 7, 7},  {SEQ_ID_SWING, 127, 127},
      {SEQ_ID_SWING, 1, 1},          {SEQ_ID_PLAY_MODE, 2, 2},    {SEQ_ID_CLOCK_SOURCE, 1, 1},
      {SEQ_ID_ONCE, 3, 1},           {SEQ_ID_ONCE, 0, 0},         {SEQ_ID_PATTERN, 5, 5},
      {SEQ_ID_PLAY, 1, 0},           {SEQ_ID_STOP, 1, 0}};
  const std::vector<std::vector<Case>> own = {
      {{SEQ_CV_ID_VALUE + 3, 100, 100}, {SEQ_CV_ID_VALUE + 15, 0, 0}, {SEQ_CV_ID_GLIDE, 5, 1},
       {SEQ_CV_ID_GLIDE, 0, 0},         {SEQ_LAST_STEP_BUTTON + 4, 1, 1}},
      {{SEQ_DG_ID_GATE1 + 1, 1, 1},   {SEQ_DG_ID_GATE2 + 15, 1, 1},  {SEQ_DG_ID_SHIFT1 + 2, 64, 64},
       {SEQ_DG_ID_SHIFT2 + 3, 127, 127}, {SEQ_DG_ID_SHIFT1 + 4, 33, 33},
       {SEQ_LAST_STEP_BUTTON + 9, 1, 1}},
      {{SEQ_SG_ID_GATE + 5, 1, 1}, {SEQ_SG_ID_GATE + 0, 0, 0}}};
  const std::vector<std::vector<int>> unknown = {
      {8, 11, 15, 96, 176, 208, 10001, 1000, 3},
      {0, 8, 96, 144, 160, 10004, 10001, 11},
      {0, 8, 112, 127, 144, 160, 176, 10004, 10001}};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(kTypes[t].id);
    Rig r(kTypes[t].create);
    std::vector<Case> cases = common;
    cases.insert(cases.end(), own[t].begin(), own[t].end());
    for (const Case& c : cases) {
      EXPECT_EQ(r.set(c.id, c.value), 0) << c.id;
      EXPECT_EQ(r.get(c.id), c.expect) << c.id;
    }
    if (t == 0) { // the step lamps: answered, not settable
      EXPECT_EQ(r.get(SEQ_CV_ID_LAMP + 4), 0);
      EXPECT_EQ(r.set(SEQ_CV_ID_LAMP + 4, 1), 1);
    }
    for (int id : unknown[t]) {
      EXPECT_FALSE(r.answers(id)) << id;
      if (id != 8) {
        EXPECT_EQ(r.set(id, 1), 1) << id;
      }
    }
    EXPECT_EQ(r.set(SEQ_ID_NEW_RANDOM, 1), 0);
    // Float messages and out-of-range values.
    t_message f{};
    f.kind = MSG_POSITION_FLOAT;
    f.id = SEQ_ID_TEMPO_FINE;
    f.value.f = 2.5f;
    EXPECT_EQ(r.m->set_value(r.m, &f), 0);
    EXPECT_EQ(r.get(SEQ_ID_TEMPO_FINE), 2);
    r.set(SEQ_ID_PATTERN, 40);
    EXPECT_EQ(r.get(SEQ_ID_PATTERN), 5);
  }
  // The CV rate message recomputes the clock and the glide.
  Rig cv(create_sequencer_cv);
  t_message rate{};
  rate.kind = MSG_POSITION_FLOAT;
  rate.id = SEQ_CV_ID_RATE;
  rate.value.f = 96000.0f;
  EXPECT_EQ(cv.m->set_value(cv.m, &rate), 0);
  EXPECT_EQ(sequencer_cv_of(cv.m).f.half_period, 100.0f);
  cv.set(SEQ_ID_TEMPO_COARSE, 59);
  EXPECT_EQ(sequencer_cv_of(cv.m).glide_seconds, 0.25f);
  rate.value.f = 0.0f;
  cv.m->set_value(cv.m, &rate);
  EXPECT_EQ(sequencer_cv_of(cv.m).f.rate, 96000.0f);
}

TEST(PatternSequencers, LastStepButtons) {
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(kTypes[t].id);
    Rig r(kTypes[t].create);
    // Stopped: the new length holds at once; the old button goes out.
    r.notices();
    r.set(SEQ_LAST_STEP_BUTTON + 7, 1);
    auto notices = r.notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0], std::make_pair(127, 0.0f));
    EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 7), 1);
    std::ostringstream line;
    r.m->table_get(r.m, line, "", SEQ_TABLE_PATTERN);
    EXPECT_EQ(line.str().substr(0, 9), "p 77 77f ");
    // Any other value: back to 16 steps; no notice for the button before
    // the editor's values.
    r.set(SEQ_LAST_STEP_BUTTON + 3, 0);
    notices = r.notices();
    EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 15), 1);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0].first, t == 0 ? SEQ_CV_ID_VALUE : SEQ_DG_ID_GATE1);

    // Playing: only the requested length changes until the pass ends.
    r.set(SEQ_ID_CLOCK_SOURCE, 1);
    r.set(SEQ_ID_PLAY, 1);
    r.run(2 * 120, 1, external_clock); // steps 1 and 2
    r.set(SEQ_LAST_STEP_BUTTON + 7, 1);
    EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 15), 1);
    EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 7), 0);
    r.run(14 * 120, 1, external_clock); // to the end of the 16-step pass
    EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 7), 1);
  }
}

// --- state text ----------------------------------------------------------------------

std::string default_text(const std::string& pattern_line) {
  std::string text = "  current_state     0\n"
                     "  clock_source      0\n"
                     "  tempo_coarse      120\n"
                     "  tempo_fine        0\n"
                     "  swing             0\n"
                     "  play_mode         0\n"
                     "  current_pattern   0\n"
                     "  get_pattern       0\n"
                     "  once              0\n"
                     "  patterns          32\n";
  for (int p = 0; p < 32; ++p)
    text += pattern_line;
  return text;
}

// The engine fields of a record of any of the three types.
const t_seq_fields& fields_of(t_module* m) {
  if (std::string(m->type_id) == "sequencer_cv")
    return sequencer_cv_of(m).f;
  if (std::string(m->type_id) == "sequencer_dg")
    return sequencer_dg_of(m).f;
  return sequencer_sg_of(m).f;
}

// Edits every kind of value of a module through its messages.
void edit_everything(Rig& r, int t) {
  r.set(SEQ_ID_TEMPO_COARSE, 137);
  r.set(SEQ_ID_TEMPO_FINE, 3);
  r.set(SEQ_ID_SWING, 1);
  r.set(SEQ_ID_PLAY_MODE, 3);
  r.set(SEQ_ID_CLOCK_SOURCE, 1);
  r.set(SEQ_ID_ONCE, 1);
  for (int p : {0, 9, 31}) {
    r.set(SEQ_ID_PATTERN, p);
    for (int s = 0; s < 16; s += 3) {
      if (t == 0) {
        r.set(SEQ_CV_ID_VALUE + s, (s * 37 + p) % 128);
        r.set(SEQ_CV_ID_GLIDE, p % 2);
      } else if (t == 1) {
        r.set(SEQ_DG_ID_GATE1 + s, 1);
        r.set(SEQ_DG_ID_GATE2 + s + 1, 1);
        r.set(SEQ_DG_ID_SHIFT1 + s, (s * 11 + p) % 128);
        r.set(SEQ_DG_ID_SHIFT2 + s, 127 - s);
      } else {
        r.set(SEQ_SG_ID_GATE + s, 1);
      }
    }
    if (t < 2)
      r.set(SEQ_LAST_STEP_BUTTON + (p % 16), 1);
  }
  r.set(SEQ_ID_PATTERN, 9);
}

TEST(PatternSequencerState, DefaultTexts) {
  const char* const lines[] = {"p 7f fff 40404040 40404040 40404040 40404040 \n",
                               "p 7f fff 0 0 0 0 0 0 0 0 0 \n", "p 7f fff 0 \n"};
  for (int t = 0; t < 3; ++t) {
    Rig r(kTypes[t].create);
    EXPECT_EQ(r.save(), default_text(lines[t])) << kTypes[t].id;
    std::ostringstream out;
    EXPECT_EQ(r.m->table_get(r.m, out, "", SEQ_TABLE_SONG), 1);
    EXPECT_EQ(out.str(), "");
    std::istringstream in("0 0 0\n}");
    EXPECT_EQ(r.m->table_set(r.m, in, SEQ_TABLE_SONG), 1);
    EXPECT_EQ(r.m->table_get(r.m, out, "", 5), 1);
  }
}

TEST(PatternSequencerState, SaveLoadSaveIsByteIdentical) {
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(kTypes[t].id);
    Rig edited(kTypes[t].create);
    edit_everything(edited, t);
    Rig fresh(kTypes[t].create);
    const std::vector<std::string> texts = {fresh.save(), edited.save()};
    EXPECT_NE(texts[1].find("  tempo_coarse      138\n"), std::string::npos);
    EXPECT_NE(texts[1].find("  tempo_fine        3\n"), std::string::npos);
    EXPECT_NE(texts[1].find("  swing             0.00393701\n"), std::string::npos);
    for (const std::string& text : texts) {
      Rig back(kTypes[t].create);
      EXPECT_EQ(back.load(text + "}\nnext"), "next ");
      EXPECT_EQ(back.save(), text);
    }
    // The same module, loaded from its own text, keeps what plays: the tempo.
    Rig back(kTypes[t].create);
    back.load(texts[1] + "}");
    EXPECT_EQ(fields_of(back.m).tempo, 138.3f);
  }
}

TEST(PatternSequencerState, PositionalForms) {
  // CV: transport values, then per pattern five tail ints and 16 values.
  std::string cv = "1 1 130 5 0.25 2 3 4 1 ";
  for (int p = 0; p < 32; ++p) {
    cv += p == 3 ? "20 3 300 2 1 " : "15 15 127 15 0 ";
    for (int s = 0; s < 16; ++s)
      cv += std::to_string(p == 3 ? s * 8 : 64) + " ";
  }
  Rig r(create_sequencer_cv);
  EXPECT_EQ(r.load(cv + "}\nafter"), "after ");
  const SequencerCv& k = sequencer_cv_of(r.m);
  EXPECT_EQ(k.f.current_state, 1);
  EXPECT_EQ(k.f.tempo, 130.5f);
  EXPECT_EQ(k.f.half_period, 44100.0f * 30.0f / (130.5f * 240.0f));
  EXPECT_EQ(k.glide_seconds, 15.0f / 130.5f);
  EXPECT_EQ(k.f.swing, 0.25f);
  EXPECT_EQ(k.f.play_mode, 2);
  EXPECT_EQ(k.f.requested_play_mode, 2);
  EXPECT_EQ(k.f.current_pattern, 3);
  EXPECT_EQ(k.f.get_pattern, 4);
  EXPECT_EQ(k.f.once, 1);
  std::ostringstream line;
  r.m->table_get(r.m, line, "", SEQ_TABLE_PATTERN);
  // requested_last_step 20 is written as f; the button unchanged.
  EXPECT_EQ(line.str(), "p 12c 13f2 81018 20283038 40485058 60687078 \n");
  // The sequence is read again until the closing brace.
  EXPECT_EQ(r.load(cv + cv + "}"), "");

  std::string dg = "0 0 90 0 0 1 0 0 0 ";
  for (int p = 0; p < 32; ++p) {
    dg += "3 3 115 3 ";
    for (int s = 0; s < 16; ++s)
      dg += s == 1 ? "1 0 0.5 0.25 " : "0 1 0 0 ";
  }
  Rig d(create_sequencer_dg);
  d.load(dg + "}");
  EXPECT_EQ(sequencer_dg_of(d.m).f.tempo, 90.0f);
  EXPECT_EQ(d.get(SEQ_DG_ID_SHIFT1 + 1), 64);
  EXPECT_EQ(d.get(SEQ_DG_ID_SHIFT2 + 1), 32);
  EXPECT_EQ(d.get(SEQ_DG_ID_GATE1 + 1), 1);
  EXPECT_EQ(d.get(SEQ_DG_ID_GATE2 + 0), 1);
  EXPECT_EQ(d.get(SEQ_LAST_STEP_BUTTON + 3), 1);

  std::string sg = "0 2 100 0 0 4 31 31 0 ";
  for (int p = 0; p < 32; ++p) {
    sg += "15 15 127 15 ";
    for (int s = 0; s < 16; ++s)
      sg += s % 2 ? "1 " : "0 ";
  }
  Rig g(create_sequencer_sg);
  g.load(sg + "}");
  EXPECT_EQ(g.get(SEQ_ID_PATTERN), 31);
  EXPECT_EQ(g.get(SEQ_ID_CLOCK_SOURCE), 2);
  EXPECT_EQ(g.get(SEQ_SG_ID_GATE + 3), 1);
  EXPECT_EQ(g.get(SEQ_SG_ID_GATE + 4), 0);

  // The form is chosen by the first character: a keyed text that begins
  // with a digit is read as positional (and ends at the first key).
  Rig s(create_sequencer_sg);
  EXPECT_EQ(s.load("5 once 1\n}\nnext"), "next ");
  EXPECT_EQ(sequencer_sg_of(s.m).f.current_state, 5);
  EXPECT_EQ(sequencer_sg_of(s.m).f.once, 0);
}

TEST(PatternSequencerState, KeyedDetails) {
  Rig r(create_sequencer_sg);
  // "patterns 0" reads no line: the line after it is taken as keys.
  EXPECT_EQ(r.load("patterns 0\np 7f fff ffff \nonce 1\n}"), "");
  EXPECT_EQ(r.get(SEQ_SG_ID_GATE + 0), 0);
  EXPECT_EQ(sequencer_sg_of(r.m).f.once, 1);
  // A count below 32 leaves the later patterns; unknown keys are skipped.
  r.load("patterns 1\np 7f fff 8000 \nwhatever 12\nswing 0.5\n}");
  EXPECT_EQ(r.get(SEQ_SG_ID_GATE + 0), 1);
  EXPECT_EQ(sequencer_sg_of(r.m).f.swing, 0.5f);
  // The end of the text ends the load as a brace does.
  r.load("once 0\nplay_mode 4");
  EXPECT_EQ(sequencer_sg_of(r.m).f.once, 0);
  EXPECT_EQ(sequencer_sg_of(r.m).f.requested_play_mode, 4);
  // An overlong key is dropped with its value; the load goes on.
  r.load(std::string(300, 'k') + " 1\nonce 1\n}");
  EXPECT_EQ(sequencer_sg_of(r.m).f.once, 1);
  // The loaded pattern is the one that plays on: the next pass keeps it.
  {
    Rig q(create_sequencer_sg);
    q.load("current_pattern 6\nget_pattern 6\n}");
    q.set(SEQ_SG_ID_GATE + 1, 1); // on pattern 6
    q.set(SEQ_ID_CLOCK_SOURCE, 1);
    q.set(SEQ_ID_PLAY, 1);
    std::vector<float> gate = q.run(120, 4, external_clock);
    EXPECT_EQ(gate[0], 1.0f);
    EXPECT_EQ(sequencer_sg_of(q.m).f.current_pattern, 6);
  }
  // Loading sets the state directly.
  r.load("current_state 1\n}");
  EXPECT_EQ(r.get(SEQ_ID_PLAY), 1);

  // With the save flag: the load list, then the pattern editor.
  r.m->save_flag = 1;
  r.notices();
  r.load("}");
  const auto notices = r.notices();
  std::vector<int> ids;
  for (const auto& n : notices)
    ids.push_back(n.first);
  std::vector<int> expect = {1, 10, 4, 5, 6, 7, 10000, 14};
  for (int i = 0; i < 16; ++i)
    expect.push_back(SEQ_SG_ID_GATE + i);
  EXPECT_EQ(ids, expect);
}

TEST(PatternSequencerState, PatternExchange) {
  Rig r(create_sequencer_dg);
  r.set(SEQ_ID_PATTERN, 6);
  r.m->save_flag = 1;
  r.notices();
  std::istringstream in("p 71 337 40200000 0 0 0 0 0 0 0 c0000000 \nrest");
  EXPECT_EQ(r.m->table_set(r.m, in, SEQ_TABLE_PATTERN), 0);
  EXPECT_EQ(r.notices().size(), 80u); // the editor: five ids per step
  EXPECT_EQ(r.get(SEQ_DG_ID_SHIFT1 + 0), 64);
  EXPECT_EQ(r.get(SEQ_DG_ID_SHIFT2 + 0), 32);
  EXPECT_EQ(r.get(SEQ_DG_ID_GATE1 + 0), 1);
  EXPECT_EQ(r.get(SEQ_LAST_STEP_BUTTON + 3), 1);
  std::ostringstream out;
  EXPECT_EQ(r.m->table_get(r.m, out, "  ", SEQ_TABLE_PATTERN), 0);
  EXPECT_EQ(out.str(), "p 71 337 40200000 0 0 0 0 0 0 0 c0000000 \n");
  std::string word;
  EXPECT_TRUE(in >> word);
  EXPECT_EQ(word, "rest");
  // The empty pattern is never written by an import.
  r.load("current_pattern 32\n}");
  std::istringstream into_empty("p 1 0 0 0 0 0 0 0 0 0 ffffffff \n");
  r.m->table_set(r.m, into_empty, SEQ_TABLE_PATTERN);
  std::ostringstream empty;
  r.m->table_get(r.m, empty, "", SEQ_TABLE_PATTERN);
  EXPECT_EQ(empty.str(), "p 7f fff 0 0 0 0 0 0 0 0 0 \n");
}

// --- bad texts -----------------------------------------------------------------------

// Every index a record holds is inside its range.
template <class Type> void expect_sane(const Type& k) {
  EXPECT_GE(k.f.current_pattern, 0);
  EXPECT_LE(k.f.current_pattern, SEQ_EMPTY_PATTERN);
  EXPECT_GE(k.f.get_pattern, 0);
  EXPECT_LT(k.f.get_pattern, SEQ_PATTERNS);
  for (const auto& p : k.patterns) {
    ASSERT_GE(p.last_step, 0);
    ASSERT_LE(p.last_step, 15);
    ASSERT_GE(p.requested_last_step, 0);
    ASSERT_LE(p.requested_last_step, 15);
  }
  EXPECT_TRUE(k.f.tempo > 0.0f && std::isfinite(k.f.tempo));
  EXPECT_TRUE(k.f.half_period > 0.0f && std::isfinite(k.f.half_period));
}

// Loads a text into a fresh module of each type, then plays it on the
// internal clock with start, stop and reset pulses, and saves it again.
void load_and_play(const std::string& text) {
  for (const TypeRow& t : kTypes) {
    SCOPED_TRACE(t.id);
    Rig r(t.create);
    r.m->save_flag = 1;
    r.load(text);
    if (t.create == create_sequencer_cv)
      expect_sane(sequencer_cv_of(r.m));
    else if (t.create == create_sequencer_dg)
      expect_sane(sequencer_dg_of(r.m));
    else
      expect_sane(sequencer_sg_of(r.m));
    r.set(SEQ_ID_CLOCK_SOURCE, 1);
    r.set(SEQ_ID_PLAY, 1);
    r.run(3000, 4, [](long n, float* in) {
      external_clock(n, in);
      in[1] = n > 1500 ? 0.0f : 1.0f;
      in[2] = n == 900 ? 1.0f : 0.0f;
    });
    r.writer.count = 0;
    r.save();
    std::istringstream in(text);
    r.m->table_set(r.m, in, SEQ_TABLE_PATTERN);
  }
}

std::string saved_edited_text(int t) {
  Rig r(kTypes[t].create);
  edit_everything(r, t);
  return r.save();
}

TEST(PatternSequencerState, GarbageTexts) {
  const std::string good = saved_edited_text(1);
  std::vector<std::string> texts = {
      "",
      "patterns 40\n",
      "patterns 2147483647\np 7f fff 0 \n",
      "patterns -5\n}",
      "songs 9\n}",
      "current_pattern 33\nget_pattern 32\n}",
      "current_pattern -1\nget_pattern -7\n}",
      "tempo_coarse nan\ntempo_fine inf\nswing 1e39\n}",
      "tempo_coarse 0\ntempo_fine 0\n}",
      "tempo_coarse -120\n}",
      "tempo_coarse 99999999999999999999999999999999999999999999999\n}",
      "tempo_coarse 1e-40\n}",
      "swing 3e38\ncurrent_state 1\n}",
      "current_state abc\nclock_source 12x\nonce ?\n}",
      "patterns 3\nq 7f fff 0 \nx\np zz fff 0 \n}",
      "patterns 1\np 7f fff 1234567890abcdef \n}",
      "patterns 1\np",
      "patterns 32\n}",
      "play_mode 99\ncurrent_state 1\n}",
      "play_mode -3\ncurrent_state 1\n}",
      "0 0 120 0 0 0 0 0 0",
      "0 0 120 0 0 0 0 0 0 }",
      "1 1 nan inf 1e39 0 40 40 1 15 15 127 15 ",
      "1 1 120 0 0 0 0 0 0 99999999999 ",
      "1 1 120 0 0 0 0 0 0 -20 -20 5 -20 abc }",
      "7 0 120 0 0 3 2 2 1 20 20 300 20 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 }",
      "current_state",
      "current_state }",
      std::string(300, 'k') + " 1\nonce 1\n}",
      "once " + std::string(70000, '1') + "\n}",
      "}",
      "{ } }",
      std::string(5000, '9'),
  };
  // The saved text cut after every token.
  for (size_t cut = 0; cut < good.size(); ++cut)
    if (good[cut] == ' ' || good[cut] == '\n')
      texts.push_back(good.substr(0, cut));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    load_and_play(text);
  }
}

// A mutated copy of text: characters dropped, inserted or changed, words
// swapped for extreme numbers.
std::string mutate(const std::string& text, std::mt19937& rng) {
  static const char* const words[] = {"nan", "inf", "-1", "99999999999", "1e39", "}", "{", "p",
                                      "ffffffff", "-2147483648", "5000", "-7", "32", "40"};
  static const char alphabet[] = "0123456789abcdefpx-+.e} \n";
  std::string s = text;
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits && !s.empty(); ++e) {
    const size_t at = rng() % s.size();
    switch (rng() % 5) {
    case 0:
      s.erase(at, 1 + rng() % 40);
      break;
    case 1:
      s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
      break;
    case 2:
      s[at] = alphabet[rng() % (sizeof alphabet - 1)];
      break;
    case 3:
      s.insert(at, std::string(" ") + words[rng() % (sizeof words / sizeof *words)] + " ");
      break;
    default:
      s.resize(at);
      break;
    }
  }
  return s;
}

TEST(PatternSequencerState, MutatedTextsLoadSafely) {
  std::mt19937 rng(20261212);
  std::vector<std::string> seeds;
  for (int t = 0; t < 3; ++t)
    seeds.push_back(saved_edited_text(t));
  for (int t = 0; t < 3; ++t) {
    std::ostringstream line;
    Rig r(kTypes[t].create);
    edit_everything(r, t);
    r.m->table_get(r.m, line, "", SEQ_TABLE_PATTERN);
    seeds.push_back(line.str());
  }
  seeds.push_back("0 1 130 5 0.25 2 3 4 1 20 3 300 2 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 }");
  for (int k = 0; k < 2400; ++k) {
    const std::string text = mutate(seeds[k % seeds.size()], rng);
    SCOPED_TRACE(text.substr(0, 80));
    for (const TypeRow& t : kTypes) {
      Rig r(t.create);
      r.load(text);
      std::istringstream in(text);
      r.m->table_set(r.m, in, SEQ_TABLE_PATTERN);
      r.set(SEQ_ID_PLAY, 1);
      r.run(200, 4);
      if (k % 8 == 0) {
        r.set(SEQ_ID_CLOCK_SOURCE, 1);
        r.run(1500, 4, external_clock);
      }
      r.save();
    }
  }
}

// The song-holding types and the song exchange: garbage and mutated texts
// (keyed, positional, song exports) load, import and play without leaving
// the records.
template <class Type> void expect_songs_inside(const Type& k) {
  ASSERT_GE(k.f.current_song, 0);
  ASSERT_LT(k.f.current_song, SEQ_SONGS);
  ASSERT_GE(k.f.current_pattern, 0);
  ASSERT_LE(k.f.current_pattern, SEQ_EMPTY_PATTERN);
  for (int s = 0; s < SEQ_SONGS; ++s) {
    const t_seq_song& song = k.songs[s];
    ASSERT_GE(song.top_row, 0);
    ASSERT_LE(song.top_row, SEQ_TOP_ROW_MAX);
    ASSERT_GE(song.last_row, -1);
    ASSERT_LT(song.last_row, SEQ_ROWS);
    ASSERT_GE(song.start_row, 0);
    ASSERT_LT(song.start_row, SEQ_ROWS);
  }
}

const TypeRow kSongHoldingTypes[] = {{"sequencer_cv_s", create_sequencer_cv_s, 4},
                                     {"sequencer_dg_s", create_sequencer_dg_s, 5},
                                     {"sequencer_sg_s", create_sequencer_sg_s, 4},
                                     {"sequencer", create_sequencer, 7}};

void load_import_and_play(const TypeRow& t, const std::string& text) {
  Rig r(t.create);
  r.m->save_flag = 1;
  r.load(text);
  for (int code : {SEQ_TABLE_PATTERN, SEQ_TABLE_SONG}) {
    std::istringstream in(text);
    r.m->table_set(r.m, in, code);
  }
  r.set(SEQ_ID_MODE, 1);
  r.set(SEQ_ID_CLOCK_SOURCE, 1);
  r.set(SEQ_ID_PLAY, 1);
  r.run(2500, 4, [](long n, float* in) {
    external_clock(n, in);
    in[2] = n == 1700 ? 1.0f : 0.0f;
  });
  r.writer.count = 0;
  const std::string id = t.id;
  if (id == "sequencer")
    expect_songs_inside(sequencer_note_of(r.m));
  else if (id == "sequencer_cv_s")
    expect_songs_inside(sequencer_cv_of(r.m));
  else if (id == "sequencer_dg_s")
    expect_songs_inside(sequencer_dg_of(r.m));
  else
    expect_songs_inside(sequencer_sg_of(r.m));
  r.save();
}

TEST(SongSequencerState, GarbageAndMutatedTextsStayInside) {
  std::vector<std::string> seeds = {
      "songs 99 0 5000 0 1 2 3 4 5\n}",
      "songs 1 -7 2000000000 -3 1 1 1 1 1\n}",
      "current_song 9 mode x songs -2\n}",
      "songs 1 0 1 0 99 0 0 0 0 40 0 0 0 0\n}",
      "songs 2 3 2 1 1 1 1 1 1 40 0 0 0 0 -5 2 0 0 1 990 -1 0\n}",
      "3 2000 0 1 1 1 1 1 x }",
      "0 999 0 }",
  };
  for (const TypeRow& t : kSongHoldingTypes) {
    Rig r(t.create);
    for (int s = 0; s < 16; ++s)
      r.set(SEQ_SG_ID_GATE + s, s % 2);
    for (int row = 0; row < 6; ++row) {
      r.set(SEQ_ID_ROW_PATTERN + row, row * 5 + 1);
      r.set(SEQ_ID_ROW_REPEATS + row, row % 3);
      r.set(SEQ_ID_ROW_PLAY_MODE + row, row);
    }
    r.set(SEQ_ID_ROW_MARK + 1, 1);
    r.set(SEQ_ID_ROW_LOOP_COUNT + 1, 3);
    r.set(SEQ_ID_ROW_MARK + 4, 2);
    r.set(SEQ_ID_SONG, 6);
    r.set(SEQ_ID_ROW_PATTERN + 0, 2);
    seeds.push_back(r.save());
    std::ostringstream song;
    r.set(SEQ_ID_SONG, 0);
    r.m->table_get(r.m, song, " ", SEQ_TABLE_SONG);
    seeds.push_back(song.str() + "}");
  }
  std::mt19937 rng(55);
  for (int k = 0; k < 1200; ++k) {
    const std::string text = k < static_cast<int>(seeds.size()) ? seeds[static_cast<size_t>(k)]
                                                                : mutate(seeds[k % seeds.size()], rng);
    SCOPED_TRACE(text.substr(0, 80));
    for (const TypeRow& t : kSongHoldingTypes) {
      SCOPED_TRACE(t.id);
      load_import_and_play(t, text);
    }
  }
}

// --- splits and allocation -------------------------------------------------------------

struct Recording {
  std::vector<std::vector<float>> outputs;
  std::vector<GuiOutputEntry> notices;
};

// The inputs of the split scenario: play from the input for a while, a
// reset, a stop and a restart, on the internal clock.
void scenario_inputs(long n, float* in) {
  in[0] = 0.0f;
  in[1] = (n >= 100 && n < 30000) || n >= 41000 ? 1.0f : 0.0f;
  in[2] = n == 12345 || n == 40000 ? 1.0f : 0.0f;
}

// Runs the scenario in blocks of the given lengths (0: the tick path, one
// sample at a time), with a mid-run message applied at a block boundary.
Recording render(Creator create, const std::vector<int>& blocks, long* allocations = nullptr) {
  Recording rec;
  t_module* m = create("44100 1024 seq");
  m->slot_number = 3;
  TestPorts ports(m, 4096);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  rec.outputs.resize(static_cast<size_t>(m->n_outputs));
  for (int s = 0; s < 16; ++s) {
    set_int(m, SEQ_SG_ID_GATE + s, s % 3 != 0);
    set_int(m, SEQ_DG_ID_GATE1 + s, s % 2);
    set_int(m, SEQ_DG_ID_GATE2 + s, 1);
    set_int(m, SEQ_DG_ID_SHIFT2 + s, 40);
    set_int(m, SEQ_CV_ID_VALUE + s, s * 8);
  }
  set_int(m, SEQ_CV_ID_GLIDE, 1);
  set_int(m, SEQ_ID_SWING, 50);
  set_int(m, SEQ_ID_ONCE, 0);
  const std::string type = m->type_id;
  if (type.compare(type.size() - 2, 2, "_s") == 0 || type == "sequencer") {
    // The song types play a short song in song mode, at a tempo that gives
    // several passes.
    set_int(m, SEQ_ID_TEMPO_COARSE, 600);
    set_int(m, 11, 1);
    set_int(m, 320, 1);
    set_int(m, 384, 1);
    set_int(m, 321, 3);
    set_int(m, 417, 4);
  }
  long news = 0;
  long n = 0;
  // Counts the allocations of the module's own calls only.
  auto counted = [&](const std::function<void()>& call) {
    const long before = g_news;
    call();
    news += g_news - before;
  };
  auto keep = [&](int frames) {
    for (int o = 1; o <= m->n_outputs; ++o)
      for (int i = 0; i < frames; ++i)
        rec.outputs[o - 1].push_back(ports.out(o)[i]);
    for (uint32_t k = 0; k < writer.count; ++k)
      rec.notices.push_back(writer.entries[k]);
    writer.count = 0;
  };
  // Messages arrive between blocks: a block that spans sample 20000 is cut
  // there, as the graph cuts a host block into sub-blocks.
  const long message_at = 20000;
  auto message = [&] {
    counted([&] {
      set_int(m, SEQ_ID_PLAY_MODE, 2); // to PEND at the next pass
      set_int(m, SEQ_ID_PATTERN, 1);
    });
  };
  for (int len : blocks) {
    if (n == message_at)
      message();
    if (len == 0) {
      float in[3];
      scenario_inputs(n, in);
      for (int i = 0; i < 3; ++i)
        ports.in(i + 1)[0] = in[i];
      counted([&] { m->tick(m); });
      keep(1);
      ++n;
      continue;
    }
    while (len > 0) {
      const int part = n < message_at && n + len > message_at ? static_cast<int>(message_at - n) : len;
      for (int i = 0; i < part; ++i) {
        float in[3];
        scenario_inputs(n + i, in);
        for (int c = 0; c < 3; ++c)
          ports.in(c + 1)[i] = in[c];
      }
      counted([&] { m->process(m, part); });
      keep(part);
      n += part;
      len -= part;
      if (n == message_at && len > 0)
        message();
    }
  }
  if (allocations)
    *allocations = news;
  module_free_tree(m);
  return rec;
}

std::vector<int> blocks_of(std::initializer_list<int> pattern, long total) {
  std::vector<int> blocks;
  long n = 0;
  for (size_t k = 0; n < total; ++k) {
    const int len = *(pattern.begin() + k % pattern.size());
    blocks.push_back(len);
    n += len == 0 ? 1 : len;
  }
  return blocks;
}

// The song types run the same engine: they join the split and allocation
// scenarios.
const TypeRow kAllTypes[] = {{"sequencer_cv", create_sequencer_cv, 5},     {"sequencer_dg", create_sequencer_dg, 5},
                             {"sequencer_sg", create_sequencer_sg, 4},     {"sequencer_cv_s", create_sequencer_cv_s, 4},
                             {"sequencer_dg_s", create_sequencer_dg_s, 5}, {"sequencer_sg_s", create_sequencer_sg_s, 4},
                             {"sequencer", create_sequencer, 7}};

TEST(PatternSequencers, TickPathAndBlockSplitsAgree) {
  const long total = 60000;
  for (const TypeRow& t : kAllTypes) {
    SCOPED_TRACE(t.id);
    const Recording ticks = render(t.create, blocks_of({0}, total));
    ASSERT_EQ(ticks.outputs[0].size(), static_cast<size_t>(total));
    // Something happened: the gate or CV output moved and notices came.
    float lo = 1e9f, hi = -1e9f;
    for (float v : ticks.outputs[3]) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_LT(lo, hi);
    EXPECT_GT(ticks.notices.size(), 50u);
    for (const auto& split : {blocks_of({1024}, total), blocks_of({1, 2047, 333, 4000}, total),
                              blocks_of({100, 924, 17, 1000}, total)}) {
      const Recording got = render(t.create, split);
      for (size_t o = 0; o < got.outputs.size(); ++o) {
        if (t.create == create_sequencer_cv && o == 4)
          continue; // the fifth output is never written
        ASSERT_GE(got.outputs[o].size(), ticks.outputs[o].size());
        for (size_t i = 0; i < ticks.outputs[o].size(); ++i)
          ASSERT_EQ(got.outputs[o][i], ticks.outputs[o][i]) << "output " << o + 1 << " sample " << i;
      }
      // The blocks may run past the tick path's end: compare its notices.
      ASSERT_GE(got.notices.size(), ticks.notices.size());
      for (size_t k = 0; k < ticks.notices.size(); ++k) {
        ASSERT_EQ(got.notices[k].id, ticks.notices[k].id) << k;
        ASSERT_EQ(got.notices[k].value, ticks.notices[k].value) << k;
        ASSERT_EQ(got.notices[k].slot, 3);
      }
    }
  }
}

TEST(PatternSequencers, ProcessingAllocatesNothing) {
  for (const TypeRow& t : kAllTypes) {
    long allocations = -1;
    render(t.create, blocks_of({1024, 512, 64}, 60000), &allocations);
    EXPECT_EQ(allocations, 0) << t.id;
  }
}

} // namespace
