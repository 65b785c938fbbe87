// The glide "portamento": its one-pole against scipy, the interval law,
// legato, values, state text and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modules/analog/portamento.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kBlock = RecordRig::kBlock;

class GlideRig : public RecordRig {
public:
  explicit GlideRig(const char* line = "44100 1024 0.1 glide") : RecordRig(create_portamento(line)) {}
  t_portamento* r() const { return reinterpret_cast<t_portamento*>(m); }
  // One block: trigger, signal and legato gate per frame from the functions.
  template <class Trigger, class Signal, class Legato>
  std::vector<float> run(int frames, Trigger trigger, Signal signal, Legato legato) {
    for (int k = 0; k < frames; ++k) {
      ports.in(1)[static_cast<size_t>(k)] = trigger(k);
      ports.in(2)[static_cast<size_t>(k)] = signal(k);
      ports.in(3)[static_cast<size_t>(k)] = legato(k);
    }
    return RecordRig::run(frames);
  }
  std::vector<float> run(int frames, float trigger, float signal, float legato = 0.0f) {
    return run(frames, [=](int) { return trigger; }, [=](int) { return signal; }, [=](int) { return legato; });
  }
};

TEST(Portamento, StepGlidesAsTheOnePole) {
  GlideRig g;
  EXPECT_FLOAT_EQ(g.r()->a, 0.0014247585f);
  EXPECT_FLOAT_EQ(g.r()->b, g.r()->a - 1.0f);
  g.set(1, 1.0f);
  std::vector<float> y;
  for (int block = 0; block < 2; ++block) {
    const std::vector<float> part = g.run(kBlock, 0.0f, 1.0f);
    y.insert(y.end(), part.begin(), part.end());
  }
  const std::vector<double> expected = modal_test::python_numbers(
      "import numpy as np\nfrom scipy.signal import lfilter\n"
      "a = np.float32(6.2831855) / np.float32(4410.0)\n"
      "y = lfilter([a], [1.0, a - 1.0], np.ones(2048))\n"
      "print(' '.join(repr(float(v)) for v in y))\n");
  ASSERT_EQ(expected.size(), 2048u) << "python3 with scipy is needed";
  for (size_t k = 0; k < y.size(); ++k)
    ASSERT_NEAR(y[k], expected[k], 1e-5) << k;
  const auto reach = std::find_if(y.begin(), y.end(), [](float v) { return v >= 0.632f; }) - y.begin();
  EXPECT_NEAR(reach, 701, 3);

  // Off, and no trigger: the output is the input, sample for sample.
  GlideRig off;
  const std::vector<float> same = off.run(64, [](int) { return 0.0f; }, [](int k) { return 0.1f * k; },
                                          [](int) { return 0.0f; });
  for (int k = 0; k < 64; ++k)
    EXPECT_EQ(same[static_cast<size_t>(k)], 0.1f * k);
  // The trigger gate glides while it is on.
  const std::vector<float> held = off.run(64, 1.0f, 2.0f);
  EXPECT_NEAR(held[0], 6.3f - off.r()->a * 4.3f, 1e-4f);
  EXPECT_GT(held[63], 5.0f);
}

TEST(Portamento, TickGlidesFromTheOutputItHolds) {
  GlideRig g;
  g.set(1, 1.0f);
  g.ports.in(2)[0] = 1.0f;
  g.ports.out(1)[0] = 0.5f;
  g.m->tick(g.m);
  EXPECT_FLOAT_EQ(g.ports.out(1)[0], 0.5f + g.r()->a * 0.5f);
  g.set(1, 0.0f);
  g.m->tick(g.m);
  EXPECT_EQ(g.ports.out(1)[0], 1.0f);
}

TEST(Portamento, IntervalScalesTheTimeWhenNotConstant) {
  GlideRig g;
  const float a1 = g.r()->a;
  g.set(1, 1.0f);
  g.set(3, 0.0f);
  EXPECT_EQ(g.r()->constant_time, 0);
  g.run(16, 0.0f, 0.0f);
  g.run(16, 0.0f, 4.0f);
  EXPECT_FLOAT_EQ(g.r()->interval, 4.0f);
  EXPECT_NEAR(g.r()->a, a1 / 2.0f, 1e-9f); // T doubled
  g.run(16, 0.0f, 4.00005f);               // a smaller step keeps the interval
  EXPECT_FLOAT_EQ(g.r()->interval, 4.0f);
  g.set(3, 1.0f);
  EXPECT_EQ(g.r()->interval, 1.0f);
  EXPECT_FLOAT_EQ(g.r()->a, a1);
}

// Legato, switched on, constant time: a legato gate off for 120 samples
// still glides to the next note, one off for 200 jumps to it. The note's
// pitch arrives on the last sample of the gap.
TEST(Portamento, LegatoGlidesOnlyBetweenOverlappingNotes) {
  for (int gap : {120, 200}) {
    SCOPED_TRACE(gap);
    GlideRig g;
    g.set(1, 1.0f);
    g.set(4, 1.0f);
    g.run(kBlock, 0.0f, 0.0f, 1.0f);
    const int start = 100;
    const std::vector<float> y =
        g.run(kBlock, [](int) { return 0.0f; }, [=](int k) { return k >= start + gap - 1 ? 1.0f : 0.0f; },
              [=](int k) { return k >= start && k < start + gap ? 0.0f : 1.0f; });
    const float after = y[static_cast<size_t>(start + gap + 10)];
    if (gap == 120)
      EXPECT_LT(after, 0.1f);
    else
      EXPECT_NEAR(after, 1.0f, 1e-6f);
  }
}

TEST(Portamento, ValuesAndState) {
  GlideRig g;
  g.set(2, 64.0f);
  EXPECT_NEAR(g.r()->time, 0.16733, 1e-5);
  EXPECT_EQ(g.answer(2).value.i, 64);
  const t_message seconds = g.answer(5);
  EXPECT_EQ(seconds.kind, MSG_VALUE);
  EXPECT_NEAR(seconds.value.f, 0.16733f, 1e-5f);
  g.set(5, 0.25f, MSG_VALUE);
  EXPECT_EQ(g.r()->time, 0.25f);
  g.set(5, 0.5f, MSG_POSITION_FLOAT); // seconds come only as plain values
  EXPECT_EQ(g.r()->time, 0.25f);
  g.set(1, 5.0f);
  EXPECT_EQ(g.answer(1).value.i, 1);
  g.set(4, 1.0f);
  EXPECT_EQ(g.answer(4).value.i, 1);
  EXPECT_EQ(g.answer(3).value.i, 1);
  int result = 0;
  EXPECT_EQ(g.answer(6, &result).value.i, -7);
  EXPECT_EQ(result, 1);

  std::ostringstream out;
  g.m->save_flag = 1;
  state_write_tree(g.m, out, "");
  const std::string text = out.str();
  EXPECT_NE(text.find("  time       0.25\n   on_off     1\n   prop_cst   1\n   legato     1\n"), std::string::npos)
      << text;

  GlideRig h;
  BufferedGuiQueueWriter writer;
  h.m->gui_writer = &writer;
  h.m->save_flag = 1;
  h.set(3, 0.0f);
  h.set(4, 1.0f);
  h.r()->y = 3.0f;
  std::istringstream older("portamento glide version 1\n{\n time 0.5\n on_off 1\n}\n");
  state_read_tree(h.m, older, false);
  EXPECT_EQ(h.r()->time, 0.5f);
  EXPECT_EQ(h.r()->on_off.getPosition(), 1);
  EXPECT_EQ(h.r()->constant_time, 1); // an older text: no flags
  EXPECT_EQ(h.r()->legato, 0);
  EXPECT_EQ(h.r()->y, 0.0f);
  std::vector<int> ids;
  for (const auto& p : posted(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{2, 1, 3, 4}));
  std::istringstream full(text);
  state_read_tree(h.m, full, false);
  EXPECT_EQ(h.r()->legato, 1);
  h.m->gui_writer = nullptr;
}

TEST(Portamento, BadInput) {
  for (const char* line : {"", "44100 1024", "44100 1024 nan g", "44100 1024 x g"})
    EXPECT_EQ(create_portamento(line), nullptr) << line;
  for (const char* line : {"44100 1024 -1 g", "44100 1024 0 g", "44100 1024 1e30 g"}) {
    SCOPED_TRACE(line);
    GlideRig g(line);
    g.set(1, 1.0f);
    const std::vector<float> y = g.run(kBlock, 1.0f, 1.0f);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v) && std::fabs(v) <= 1.0f; }));
  }
  for (const char* body : {" time nan", " time -5", " time garbage\n legato x", " time 1e38\n prop_cst 0"}) {
    SCOPED_TRACE(body);
    GlideRig g;
    std::istringstream in(std::string("portamento glide version 1\n{\n") + body + "\n}\n");
    state_read_tree(g.m, in, false);
    g.set(1, 1.0f);
    std::vector<float> y = g.run(kBlock, 1.0f, 1.0f);
    const std::vector<float> jump = g.run(kBlock, 1.0f, -3.0f);
    y.insert(y.end(), jump.begin(), jump.end());
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v) && std::fabs(v) <= 3.0f; }));
  }
  GlideRig k;
  const float time = k.r()->time;
  for (int kind : {4, 99}) {
    t_message msg = test_message(kind, 2, 100.0f);
    k.m->set_value(k.m, &msg);
  }
  k.set(2, 1e6f, MSG_POSITION_FLOAT);
  k.set(5, std::numeric_limits<float>::infinity(), MSG_VALUE);
  EXPECT_EQ(k.r()->time, time);
  // A block of input that is not a number does not hold the filter.
  k.set(1, 1.0f);
  k.run(64, 0.0f, std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> y = k.run(64, 0.0f, 1.0f);
  EXPECT_TRUE(std::isfinite(y.back()));
}

}  // namespace
