// The one-, two-pole and voltage-controlled filter records: laws and
// read-backs, glides, state text and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/analog/pole_filters.h"
#include "modules/analog/vc_filters.h"
#include "plugin/module_queues.h"
#include "tests/modules/analog/filter_test_util.h"

using filter_test::ask;
using filter_test::load_body;
using filter_test::noise_signal;
using filter_test::run;
using filter_test::saved_body;
using filter_test::send;

namespace {


// Finite throughout, and after the input stops the output dies away.
bool stable(t_module* m, const std::vector<float>& y, const std::vector<float>& constants) {
  for (float x : y)
    if (!std::isfinite(x))
      return false;
  const std::vector<float> tail = run(m, std::vector<float>(40000, 0.0f), constants);
  float early = 0.0f, late = 0.0f;
  for (size_t i = 0; i < 2000; ++i) {
    early = std::max(early, std::fabs(tail[i]));
    late = std::max(late, std::fabs(tail[tail.size() - 1 - i]));
  }
  return std::isfinite(early) && (late < early || late < 1e-6f);
}

bool all_finite_and_bounded(const std::vector<float>& v, float bound) {
  for (float x : v)
    if (!std::isfinite(x) || std::fabs(x) > bound)
      return false;
  return true;
}

t_lowpass2* lp2(t_module* m) { return reinterpret_cast<t_lowpass2*>(m); }
t_bandpass2* bp2(t_module* m) { return reinterpret_cast<t_bandpass2*>(m); }
t_vlowpass2* vlp2(t_module* m) { return reinterpret_cast<t_vlowpass2*>(m); }

// The controls of any voltage-controlled type, each by its own layout.
t_vc_controls* controls_of(t_module* m) {
  const std::string id = m->type_id;
  if (id == "vlowpass4")
    return &reinterpret_cast<t_vlowpass4*>(m)->c;
  if (id == "vbandpass2")
    return &reinterpret_cast<t_vbandpass2*>(m)->c;
  return &vlp2(m)->c;
}

}  // namespace

// ------------------------------------------------------------ laws, answers

TEST(FilterLaws, PositionsGiveTheLawsAndReadBack) {
  {  // lowpass1 at 127: 13,962 Hz, a = 1, so the output is the input.
    t_module* m = create_lowpass1("44100 0 100 f");
    RecordGuard g(m);
    send(m, MSG_POSITION_INT, 1, 127);
    const t_lowpass1* r = reinterpret_cast<t_lowpass1*>(m);
    EXPECT_NEAR(r->cutoff, std::exp2(127.0 / 13 + 4), 0.01);
    EXPECT_NEAR(r->cutoff, 13962.0, 0.5);
    EXPECT_EQ(r->a, 1.0f);
    const std::vector<float> x = noise_signal(500);
    EXPECT_EQ(run(m, x), x);
    EXPECT_EQ(ask(m, 1).value, 127);
  }
  // 256 Hz reads 52 on both one-poles, by line and by message.
  for (auto make : {create_lowpass1, create_highpass1}) {
    t_module* m = make("44100 0 256 f");
    RecordGuard g(m);
    const filter_test::Answer a = ask(m, 1);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.kind, MSG_POSITION_INT);
    EXPECT_EQ(a.value, 52) << m->type_id;
    send(m, MSG_POSITION_INT, 1, 52);
    EXPECT_FLOAT_EQ(reinterpret_cast<t_lowpass1*>(m)->cutoff, 256.0f);
    EXPECT_EQ(ask(m, 1).value, 52);
  }
  {  // lowpass2: positions 0 and 127 are 16 and 16,384 Hz; resonance 127 is d = 0.0001.
    t_module* m = create_lowpass2("44100 0 1000 1 f");
    RecordGuard g(m);
    const struct {
      int position;
      float hz;
    } cutoffs[] = {{0, 16.0f}, {127, 16384.0f}, {64, 16.0f * std::exp2(640.0f / 127)}};
    for (const auto& c : cutoffs) {
      send(m, MSG_POSITION_INT, 1, static_cast<float>(c.position));
      EXPECT_NEAR(lp2(m)->cutoff, c.hz, c.hz * 1e-3) << c.position;
      EXPECT_FLOAT_EQ(lp2(m)->glide.w.target, 6.2831855f * lp2(m)->cutoff / 44100.0f);
      EXPECT_EQ(ask(m, 1).value, c.position);
    }
    for (int position : {0, 30, 64, 100, 127}) {
      send(m, MSG_POSITION_INT, 2, static_cast<float>(position));
      const double s = 1.0 - position / 127.0;
      EXPECT_NEAR(lp2(m)->glide.d.target, s * s * 0.99 + 0.0001, 1e-6);
      EXPECT_EQ(ask(m, 2).value, position);
    }
    EXPECT_FLOAT_EQ(lp2(m)->glide.d.target, 0.0001f);
  }
  // Creation-line resonance has its own scale.
  EXPECT_NEAR(creation_line_damping(0.0f), 0.9901198, 1e-6);
  EXPECT_NEAR(creation_line_damping(50.0f), 0.0001198, 1e-6);
}

TEST(FilterLaws, ModulationAmountsAndInversion) {
  EXPECT_EQ(vc_modulation_amount(0), 0.0f);
  EXPECT_NEAR(vc_modulation_amount(64), 1.0, 1e-6);
  EXPECT_NEAR(vc_modulation_amount(127), 4.8857, 1e-4);
  EXPECT_NEAR(vc_modulation_amount(127), (std::pow(16.0, 127.0 / 128) - 1) / 3, 1e-6);
  for (auto make : {create_vlowpass2, create_vlowpass4, create_vhighpass2, create_vbandpass2}) {
    t_module* m = make("44100 0 500 1 f");
    RecordGuard g(m);
    t_vc_controls* controls = controls_of(m);
    send(m, MSG_POSITION_INT, 3, 64);
    send(m, MSG_POSITION_INT, 4, 100);
    EXPECT_NEAR(controls->amount1, 1.0, 1e-6);
    EXPECT_EQ(ask(m, 3).value, 64);
    EXPECT_EQ(ask(m, 5).value, 0);
    send(m, MSG_POSITION_INT, 5, 1);
    EXPECT_LT(controls->amount2, 0.0f) << m->type_id;
    EXPECT_EQ(controls->inversion, -1.0f);
    // From the absolute value; the band-pass truncates without the rounding
    // half, and the float amount lies just below position 100's.
    const bool bandpass = std::string(m->type_id) == "vbandpass2";
    EXPECT_EQ(ask(m, 4).value, bandpass ? 99 : 100) << m->type_id;
    EXPECT_EQ(ask(m, 5).value, 1);
    send(m, MSG_POSITION_INT, 4, 64); // a new amount takes the sign of the inversion
    EXPECT_NEAR(controls->amount2, -1.0, 1e-6);
    send(m, MSG_POSITION_INT, 5, 0);
    EXPECT_NEAR(controls->amount2, 1.0, 1e-6);
    EXPECT_EQ(ask(m, 5).value, 0);
    // Any position but 0 inverts, a negative one too; not a number changes
    // nothing.
    for (float position : {-1.0f, -0.25f, 0.5f, 300.0f}) {
      send(m, MSG_POSITION_INT, 5, 0);
      send(m, MSG_POSITION_FLOAT, 5, position);
      EXPECT_EQ(controls->inversion, -1.0f) << position;
      EXPECT_NEAR(controls->amount2, -1.0, 1e-6) << position;
      EXPECT_EQ(ask(m, 5).value, 1) << position;
    }
    send(m, MSG_POSITION_FLOAT, 5, NAN);
    EXPECT_EQ(controls->inversion, -1.0f);
    send(m, MSG_POSITION_FLOAT, 5, -0.0f);
    EXPECT_EQ(controls->inversion, 1.0f);
  }
}

TEST(FilterLaws, AnswersToUnknownIds) {
  const struct {
    t_module* (*make)(const char*);
    const char* line;
    int result;
    int value; // -99: left as it was
  } cases[] = {
      {create_lowpass1, "44100 0 500 f", 0, 0},      {create_highpass1, "44100 0 500 f", 1, 0},
      {create_lowpass2, "44100 0 500 1 f", 1, -99},  {create_bandpass2, "44100 0 500 1 f", 1, -99},
      {create_sbandpass2, "44100 0 500 1 f", 1, -99}, {create_vlowpass2, "44100 0 500 1 f", 1, 0},
      {create_vlowpass4, "44100 0 500 1 f", 1, 0},   {create_vhighpass2, "44100 0 500 1 f", 1, 0},
      {create_vbandpass2, "44100 0 500 1 f", 1, 0},
  };
  for (const auto& c : cases) {
    t_module* m = c.make(c.line);
    RecordGuard g(m);
    m->slot_number = 17;
    for (int id : {0, 6, 9}) {
      t_message out{};
      out.value.i = -99;
      EXPECT_EQ(m->get_value(m, id, &out), c.result) << m->type_id << " " << id;
      EXPECT_EQ(out.value.i, c.value) << m->type_id;
      EXPECT_EQ(out.kind, MSG_POSITION_INT);
      EXPECT_EQ(out.id, id);
      EXPECT_EQ(out.slot, 17);
    }
  }
  // The band-pass read-backs leave out the rounding half.
  t_module* b = create_bandpass2("44100 0 500 1 f");
  RecordGuard g(b);
  send(b, MSG_POSITION_FLOAT, 2, 50.0f);
  const double s = std::sqrt((bp2(b)->glide.d.target - 0.0001) * 1.0101009);
  EXPECT_EQ(ask(b, 2).value, static_cast<int>((1 - s) * 127));
}

// ------------------------------------------------------------------- glides

TEST(FilterGlides, LowpassLandsAfterOneHundredUpdatesAndRestarts) {
  t_module* m = create_lowpass2("44100 0 1000 1 f");
  RecordGuard g(m);
  send(m, MSG_POSITION_INT, 1, 100);
  const float target = lp2(m)->glide.w.target;
  run(m, std::vector<float>(1199, 0.0f));
  EXPECT_NE(lp2(m)->glide.w.value, target);
  EXPECT_EQ(lp2(m)->glide.w.remaining, 1);
  run(m, std::vector<float>(1, 0.0f));
  EXPECT_EQ(lp2(m)->glide.w.value, target); // exactly, on the 100th update
  // A second change halfway restarts the 100 steps from where the value is.
  send(m, MSG_POSITION_INT, 1, 20);
  run(m, std::vector<float>(600, 0.0f));
  const float halfway = lp2(m)->glide.w.value;
  send(m, MSG_POSITION_INT, 1, 60);
  const float second = lp2(m)->glide.w.target;
  EXPECT_EQ(lp2(m)->glide.w.remaining, 100);
  EXPECT_FLOAT_EQ(lp2(m)->glide.w.increment, (second - halfway) / 100);
  run(m, std::vector<float>(1188, 0.0f));
  EXPECT_NE(lp2(m)->glide.w.value, second);
  run(m, std::vector<float>(12, 0.0f));
  EXPECT_EQ(lp2(m)->glide.w.value, second);
}

// The plain two-poles design only when a glide moved; the voltage-controlled
// ones at every update.
TEST(FilterGlides, RecomputeOnlyWhileGliding) {
  t_module* plain = create_lowpass2("44100 0 1000 1 f");
  t_module* vc = create_vlowpass2("44100 0 1000 1 f");
  RecordGuard g1(plain), g2(vc);
  const float b1_plain = lp2(plain)->b1, b1_vc = vlp2(vc)->b1;
  lp2(plain)->glide.w.value = 0.5f; // no glide: nothing to design from
  vlp2(vc)->glide.w.value = 0.5f;
  run(plain, std::vector<float>(48, 0.0f));
  run(vc, std::vector<float>(48, 0.0f));
  EXPECT_EQ(lp2(plain)->b1, b1_plain);
  EXPECT_NE(vlp2(vc)->b1, b1_vc);
  EXPECT_EQ(vlp2(vc)->b1, two_pole_design(0.5f, vlp2(vc)->glide.d.value).b1);
  // The update falls on every 12th sample, the first on sample 12.
  t_module* m = create_vlowpass2("44100 0 1000 1 f");
  RecordGuard g3(m);
  vlp2(m)->glide.w.value = 0.25f;
  const float before = vlp2(m)->b1;
  run(m, std::vector<float>(11, 0.0f));
  EXPECT_EQ(vlp2(m)->b1, before);
  run(m, std::vector<float>(1, 0.0f));
  EXPECT_NE(vlp2(m)->b1, before);
}

TEST(FilterGlides, BandpassAboveTheLimitIsComputedAtNinetyPercentOfPi) {
  t_module* m = create_bandpass2("22050 0 1000 5 f");
  RecordGuard g(m);
  send(m, MSG_POSITION_INT, 1, 127); // 16,384 Hz: above 0.45 x 22,050
  EXPECT_GT(bp2(m)->glide.w.target, kTwoPoleMaxW);
  run(m, std::vector<float>(1200, 0.0f));
  const t_two_pole_design at_limit = two_pole_design(kTwoPoleMaxW, bp2(m)->glide.d.value);
  EXPECT_EQ(bp2(m)->b1, at_limit.b1);
  EXPECT_EQ(bp2(m)->a0, at_limit.bandpass_gain);
  EXPECT_EQ(ask(m, 1).value, 127); // the read-back keeps the asked cutoff
}

// -------------------------------------------------------------------- state

TEST(FilterState, KeysAreWrittenByteExact) {
  const struct {
    t_module* (*make)(const char*);
    const char* line;
    const char* text;
  } cases[] = {
      {create_lowpass1, "44100 0 500 f", "   cutoff       500\n"},
      {create_highpass1, "44100 0 500 f", "  cutoff     500\n"},
      {create_lowpass2, "44100 0 500 50 f", "   cutoff       500\n   resonance    0.000119827\n"},
      {create_bandpass2, "44100 0 441 50 f", "   cutoff       0.01\n   resonance    0.000119827\n"},
      {create_vlowpass2, "44100 0 500 50 f",
       "   cutoff       500\n   resonance    0.000119827\n   modulation1  0\n   modulation2  0\n"
       "   inv          1\n"},
      {create_vbandpass2, "44100 0 441 50 f",
       "   cutoff       0.01\n   resonance    0.000119827\n   mod1         0\n   mod2         0\n"
       "   inv          1\n"},
  };
  for (const auto& c : cases) {
    t_module* m = c.make(c.line);
    RecordGuard g(m);
    EXPECT_EQ(saved_body(m), c.text) << m->type_id;
  }
  // sbandpass2 keeps no state and ignores messages.
  t_module* s = create_sbandpass2("44100 0 500 0.1 f");
  RecordGuard g(s);
  s->save_flag = 1;
  std::ostringstream out;
  state_write_tree(s, out, "");
  EXPECT_EQ(out.str(), "sbandpass2 f version 1\n{\n}\n");
  const t_sbandpass2 before = *reinterpret_cast<t_sbandpass2*>(s);
  for (int id = 0; id <= 5; ++id)
    EXPECT_EQ(send(s, MSG_POSITION_INT, id, 100), 0);
  EXPECT_EQ(reinterpret_cast<t_sbandpass2*>(s)->b1, before.b1);
  EXPECT_EQ(reinterpret_cast<t_sbandpass2*>(s)->a0, before.a0);
}

// bandpass2 keeps its cutoff as a fraction of the rate, lowpass2 in hertz.
TEST(FilterState, LoadAtAnotherRate) {
  t_module* b441 = create_bandpass2("44100 0 2205 10 f");
  t_module* b96 = create_bandpass2("96000 0 100 10 f");
  t_module* l441 = create_lowpass2("44100 0 2205 10 f");
  t_module* l96 = create_lowpass2("96000 0 100 10 f");
  RecordGuard g1(b441), g2(b96), g3(l441), g4(l96);
  load_body(b96, saved_body(b441));
  load_body(l96, saved_body(l441));
  EXPECT_FLOAT_EQ(bp2(b96)->glide.w.target, bp2(b441)->glide.w.target);
  EXPECT_FLOAT_EQ(bp2(b96)->glide.w.target * 96000 / 6.2831855f, 4800.0f);
  EXPECT_EQ(lp2(l96)->cutoff, 2205.0f);
  EXPECT_FLOAT_EQ(lp2(l96)->glide.w.target, 6.2831855f * 2205.0f / 96000.0f);
  // Loaded values glide, like messages.
  EXPECT_EQ(lp2(l96)->glide.w.remaining, 100);
}

TEST(FilterState, InversionKeyOrderDecidesTheSign) {
  const struct {
    const char* body;
    float amount2;
    float inversion;
  } cases[] = {
      {"inv -1 modulation2 0.5", 0.5f, -1.0f},  // stored sign wins
      {"modulation2 0.5 inv -1", -0.5f, -1.0f}, // inv after it decides
      {"modulation2 -0.5 inv 1", 0.5f, 1.0f},
      {"modulation2 -0.5", -0.5f, 1.0f},
  };
  for (const auto& c : cases) {
    t_module* m = create_vlowpass2("44100 0 500 1 f");
    RecordGuard g(m);
    load_body(m, c.body);
    EXPECT_EQ(vlp2(m)->c.amount2, c.amount2) << c.body;
    EXPECT_EQ(vlp2(m)->c.inversion, c.inversion) << c.body;
  }
  // vbandpass2 names its amounts mod1 and mod2.
  t_module* b = create_vbandpass2("44100 0 500 1 f");
  RecordGuard g(b);
  load_body(b, "mod1 0.25 mod2 0.75 modulation1 3 inv -1");
  EXPECT_EQ(reinterpret_cast<t_vbandpass2*>(b)->c.amount1, 0.25f);
  EXPECT_EQ(reinterpret_cast<t_vbandpass2*>(b)->c.amount2, -0.75f);
}

TEST(FilterState, LoadPostsTheParameters) {
  const struct {
    t_module* (*make)(const char*);
    std::vector<int> ids;
  } cases[] = {{create_lowpass1, {1}},
               {create_highpass1, {1}},
               {create_lowpass2, {1, 2}},
               {create_bandpass2, {1, 2}},
               {create_vlowpass2, {1, 2, 3, 4, 5}},
               {create_vbandpass2, {1, 2, 3, 4, 5}}};
  for (const auto& c : cases) {
    t_module* m = c.make("44100 0 500 1 f");
    RecordGuard g(m);
    BufferedGuiQueueWriter writer;
    m->gui_writer = &writer;
    load_body(m, "cutoff 0.1");
    EXPECT_EQ(writer.count, 0u);
    m->save_flag = 1;
    load_body(m, "cutoff 0.1");
    std::vector<int> ids;
    for (uint32_t k = 0; k < writer.count; ++k)
      ids.push_back(writer.entries[k].id);
    EXPECT_EQ(ids, c.ids) << m->type_id;
  }
}

// ---------------------------------------------------------------- bad input

TEST(FilterBadInput, CreationLinesWithoutTheirValuesCreateNothing) {
  for (auto make : {create_lowpass1, create_highpass1, create_lowpass2, create_bandpass2,
                    create_sbandpass2, create_vlowpass2, create_vlowpass4, create_vhighpass2,
                    create_vbandpass2}) {
    EXPECT_EQ(make(""), nullptr);
    EXPECT_EQ(make("44100 1024"), nullptr);
    EXPECT_EQ(make("44100 1024 abc f"), nullptr);
  }
  for (auto make : {create_lowpass2, create_bandpass2, create_sbandpass2, create_vlowpass2,
                    create_vbandpass2})
    EXPECT_EQ(make("44100 1024 500"), nullptr);
  // A line without a usable rate takes 44100.
  t_module* m = create_lowpass2("0 1024 500 1 f");
  RecordGuard g(m);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(lp2(m)->sample_rate, 44100.0f);
}

// Whatever arrives, each filter stays finite and stable under noise.
TEST(FilterBadInput, EveryFilterStaysFinite) {
  const std::vector<float> noise = noise_signal(6000);
  auto makers = {create_lowpass2, create_bandpass2, create_sbandpass2, create_vlowpass2,
                 create_vlowpass4, create_vhighpass2, create_vbandpass2};
  const struct {
    const char* name;
    const char* line;
    const char* state; // loaded when not null
    bool other_kinds;  // messages of kinds 4 and 7 for every id
    int rate;          // set_sample_rate with it when not -1
  } cases[] = {
      {"resonance above 50", "44100 0 1000 80 f", nullptr, false, -1},
      {"resonance below 0", "44100 0 1000 -40 f", nullptr, false, -1},
      {"huge cutoff", "44100 0 1e30 10 f", nullptr, false, -1},
      {"negative cutoff", "44100 0 -500 10 f", nullptr, false, -1},
      {"garbage state", "44100 0 1000 10 f",
       "cutoff abc resonance nan modulation1 inf inv x mod2 1e39 junk", false, -1},
      {"raw resonance too high", "44100 0 1000 10 f", "resonance 5", false, -1},
      {"raw resonance negative", "44100 0 1000 10 f", "resonance -3 cutoff -2", false, -1},
      {"other message kinds", "44100 0 1000 10 f", nullptr, true, -1},
      {"zero rate", "44100 0 1000 10 f", nullptr, false, 0},
  };
  for (const auto& c : cases) {
    for (auto make : makers) {
      t_module* m = make(c.line);
      ASSERT_NE(m, nullptr) << c.name;
      RecordGuard g(m);
      if (c.state)
        load_body(m, c.state);
      if (c.rate >= 0)
        m->set_sample_rate(m, c.rate);
      std::string before = saved_body(m);
      if (c.other_kinds) {
        for (int id = 0; id <= 6; ++id) {
          send(m, MSG_VALUE, id, NAN);
          send(m, MSG_VALUE, id, 1e30f);
          t_message text{};
          text.kind = MSG_TEXT;
          text.id = id;
          m->set_value(m, &text);
        }
        EXPECT_EQ(saved_body(m), before) << c.name << " " << m->type_id;
      }
      send(m, MSG_POSITION_FLOAT, 1, 1e9f); // beyond the range: the top
      send(m, MSG_POSITION_FLOAT, 2, NAN);  // not a position: nothing
      send(m, MSG_POSITION_INT, 3, 127);
      const std::vector<float> y = run(m, noise, {8.0f, -3.0f});
      EXPECT_TRUE(stable(m, y, {8.0f, -3.0f})) << c.name << " " << m->type_id;
      // The glides sit at the same place in every gliding two-pole.
      const float d = make == create_sbandpass2 ? reinterpret_cast<t_sbandpass2*>(m)->d
                                                : lp2(m)->glide.d.value;
      EXPECT_GE(d, 0.0001f) << c.name;
      EXPECT_LE(d, 1.0f) << c.name;
    }
  }
  // The one-poles: a never above 1, from any source.
  for (const char* line : {"44100 0 20000 f", "44100 0 -300 f", "8000 0 5000 f"}) {
    for (auto make : {create_lowpass1, create_highpass1}) {
      t_module* m = make(line);
      RecordGuard g(m);
      m->set_sample_rate(m, 4000);
      m->set_sample_rate(m, 0);
      load_body(m, "cutoff nan cutoff -5");
      send(m, MSG_VALUE, 1, 1e30f);
      EXPECT_TRUE(all_finite_and_bounded(run(m, noise), 10.0f)) << line << " " << m->type_id;
      if (make == create_lowpass1) {
        EXPECT_LE(reinterpret_cast<t_lowpass1*>(m)->a, 1.0f);
        EXPECT_GE(reinterpret_cast<t_lowpass1*>(m)->a, 0.0f);
      }
    }
  }
}

// -------------------------------------------------------------- tiny signals

// The band-pass's block form adds the denormal guard to every output
// sample. A ring dying through the levels where the guard still moves the
// sample (below about 2^-49) and on into the denormal range matches, to the
// bit, the recursion with the guard added at every frame.
TEST(FilterTinySignals, BandpassGuardAddsWhereItCounts) {
  t_module* m = create_vbandpass2("44100 0 1000 25 f");
  RecordGuard g(m);
  const t_vbandpass2* r = reinterpret_cast<t_vbandpass2*>(m);
  std::vector<float> x(6000, 0.0f);
  float level = 1e-3f;
  for (size_t i = 0; i < 3000; ++i, level *= 0.97f)
    x[i] = (i % 7 < 3 ? level : -level);
  const float gain = r->gain, b1 = r->b1, b2 = r->b2;
  const std::vector<float> y = run(m, x);
  float x1 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  int moved = 0;  // frames whose guard changed the sample
  for (size_t i = 0; i < x.size(); ++i) {
    const float t = gain * (x[i] - x1) - b1 * y1 - b2 * y2;
    const float want = t + kDenormalGuard;
    moved += want != t;
    ASSERT_EQ(std::memcmp(&y[i], &want, sizeof want), 0) << "frame " << i << ": " << y[i] << " for " << want;
    x1 = x[i];
    y2 = y1;
    y1 = want;
  }
  EXPECT_GT(moved, 100);
}
