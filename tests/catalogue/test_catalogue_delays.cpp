// The delay types in the catalogue: their entries, and scripted graphs in
// which an impulse from the host's input comes back as an echo at the time
// the module's setting (or the graph's clock) gives.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/effects/comb.h"
#include "modules/effects/delays.h"
#include "modules/effects/flanger.h"
#include "modules/effects/kvf_chorus.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/qd_sync_chorus.h"
#include "modules/effects/shifter.h"
#include "plugin/engine_scripts/voz_ozeva.h"
#include "tests/catalogue/catalogue_test_support.h"
#include "tests/support/click_train.h"
#include "tests/support/pitch_estimate.h"

using namespace vo_test;

namespace {

TEST(CatalogueDelays, EntriesInTheirTableOrder) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_LT(at("reverb"), at("delay"));
  EXPECT_EQ(at("delay") + 1, at("static_delay"));
  EXPECT_LT(at("static_delay"), at("sync_delay"));
  EXPECT_EQ(at("sync_delay") + 1, at("sync_ping_pong_delay"));
  EXPECT_LT(at("sync_ping_pong_delay"), at("divider"));
  EXPECT_LT(at("divider"), static_cast<long>(effects.size()));
  const catalogue_test::EntryCase cases[] = {
      {"delay", "Delay", create_delay, {1, 2, 3}, {"Input Signal"}, {"Ouput Signal"}, "1 0.3 "},
      {"static_delay", "Static Delay", create_static_delay, {1}, {"Input Signal"}, {"Ouput Signal"}, ""},
      {"sync_delay", "Sync Delay ", create_sync_delay, {1}, {"Sync Input", "Input Signal"}, {"Output Signal"}, ""},
      {"sync_ping_pong_delay", "Sync Ping Pong Delay ", create_sync_ping_pong_delay, {5, 1, 8, 4, 3, 6, 7},
       {"Sync Input", "Left Input Signal", "Right Input Signal"},
       {"Left Output Signal", "Right Output Signal"}, ""},
  };
  for (const auto& c : cases) {
    catalogue_test::expectEntry(repository.get(), c);
    // The help's bold title is the name without its trailing blank.
    std::string title = c.name;
    title.erase(title.find_last_not_of(' ') + 1);
    EXPECT_EQ(std::string(repository->getModuleType(c.id)->getHelp()).rfind("{{\\b " + title + "}  \\par", 0), 0u)
        << c.id;
  }
  EXPECT_STREQ(repository->getModuleType("static_delay")->getHelp(),
               "{{\\b Static Delay}  \\par Static Delay is a simple delay line with no feedback. \\par "
               "The maximum delay time is 5 seconds.\\par }");
  EXPECT_STREQ(repository->getModuleType("sync_ping_pong_delay")->getMessage(3)->getText(),
               "Set the cutoff frequency of the delay's filter");
  const KVFModuleTypeUse* delay = repository->getModuleType("delay");
  ASSERT_EQ(delay->getSettingCount(), 4);
  EXPECT_STREQ(delay->getSetting(2)->getName(), "Delay Time (s)");
  EXPECT_EQ(delay->getSetting(2)->getMin(), 0.01f);
  EXPECT_EQ(delay->getSetting(2)->getMax(), 1.5f);
  EXPECT_STREQ(delay->getSetting(3)->getName(), "Feedback");
}

TEST(CatalogueDelays, CombAndChorusEntries) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_LT(at("sync_ping_pong_delay"), at("kvf_flanger"));
  EXPECT_EQ(at("kvf_flanger") + 1, at("kvf_chorus"));
  EXPECT_EQ(at("kvf_chorus") + 1, at("kvf_stereo_chorus"));
  EXPECT_EQ(at("kvf_stereo_chorus") + 1, at("kvf_stst_chorus"));
  EXPECT_LT(at("kvf_stst_chorus"), at("guitar_soundboard"));
  EXPECT_EQ(catalogue_test::typeIds(repository->getCategory("Filters")).back(), "comb");
  const catalogue_test::EntryCase cases[] = {
      {"comb", "Comb", create_comb, {1, 2, 3, 5, 6, 7},
       {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"}, {"Output Signal"}, ""},
      {"kvf_flanger", "Kvf Flanger", create_kvf_flanger, {}, {"Input Signal", "Input Modulation Signal"},
       {"Output signal"}, ""},
      {"kvf_chorus", "Kvf Chorus", create_kvf_chorus, {}, {"Input Signal", "Input Modulation Signal"},
       {"Output signal"}, ""},
      {"kvf_stereo_chorus", "Kvf Stereo Chorus", create_kvf_stereo_chorus, {},
       {"Input Signal", "Input Modulation Signal"}, {"Output left Signal", "Output right Signal"}, ""},
      {"kvf_stst_chorus", "Kvf StSt Chorus", create_kvf_stst_chorus, {},
       {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
       {"Output Left Signal", "Output Right Signal"}, ""},
  };
  for (const auto& c : cases) catalogue_test::expectEntry(repository.get(), c);
  EXPECT_STREQ(repository->getModuleType("kvf_chorus")->getHelp(),
               "{{\\b Kvf Chorus}  \\par This module implements the effect known as \"chorusing\"");
  EXPECT_EQ(std::string(repository->getModuleType("comb")->getHelp()).rfind("{{\\b Comb Filter} \\par", 0), 0u);
  EXPECT_STREQ(repository->getModuleType("comb")->getMessage(2)->getText(), "Set the range of the base frequenc");
}

TEST(CatalogueDelays, ShifterFlangerAndChorusEntries) {
  auto repository = catalogue_test::filledRepository();
  const std::vector<std::string> effects = catalogue_test::typeIds(repository->getCategory("Effects"));
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_EQ(at("divider") + 1, at("shifter"));
  EXPECT_LT(at("shifter"), at("flanger"));
  EXPECT_EQ(at("flanger") + 1, at("stereo_chorus"));
  EXPECT_EQ(at("stereo_chorus") + 1, at("qd_sync_chorus"));
  EXPECT_EQ(at("qd_sync_chorus") + 1, at("kvf_flanger"));
  const catalogue_test::EntryCase cases[] = {
      {"shifter", "Pitch Shifter", create_shifter, {1, 2, 3, 5, 6},
       {"Input Signal", "Input Pitch Signal", "Input Modulation Signal #1", "Input Modulation Signal #2"},
       {"Output Signal"}, ""},
      {"flanger", "Flanger", create_flanger, {1, 2, 3, 4}, {"Input Signal", "Input Modulation Signal"},
       {"output signal"}, "0.0038 0 0 0 "},
      {"stereo_chorus", "Stereo Chorus", create_stereo_chorus, {1, 2, 3, 4, 5, 6, 7, 10},
       {"Input Left Signal", "Input Right Signal", "Input Modulation Signal"},
       {"Output Left Signal", "Output Right Signal"}, "0.0038 0 0 0 "},
      {"qd_sync_chorus", "QD Sync Chorus", create_qd_sync_chorus, {10},
       {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
       {"Output Left Signal", "Output Right Signal"}, ""},
  };
  for (const auto& c : cases) catalogue_test::expectEntry(repository.get(), c);
  EXPECT_STREQ(repository->getModuleType("stereo_chorus")->getMessage(4)->getText(),
               "Set the cross feedback between delay lines");
  EXPECT_STREQ(repository->getModuleType("stereo_chorus")->getMessage(2)->getName(), "Left Feddback");
  EXPECT_STREQ(repository->getModuleType("qd_sync_chorus")->getHelp(), "{{\\b QD Sync Chorus} \\par TODO. \\par} ");
}

class CatalogueDelayGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository); // "transport"
  }

  // Runs the host's input through the graph, block by block; the outputs of
  // all blocks one after the other.
  void play(const std::vector<float>& in_left, const std::vector<float>& in_right) {
    heard_left.clear();
    heard_right.clear();
    for (size_t at = 0; at < in_left.size(); at += 1024) {
      const int frames = static_cast<int>(std::min<size_t>(1024, in_left.size() - at));
      std::vector<float> l(in_left.begin() + static_cast<long>(at), in_left.begin() + static_cast<long>(at) + frames);
      std::vector<float> r(in_right.begin() + static_cast<long>(at), in_right.begin() + static_cast<long>(at) + frames);
      float* inputs[2] = {l.data(), r.data()};
      left.assign(static_cast<size_t>(frames), 7.0f);
      right.assign(static_cast<size_t>(frames), 7.0f);
      float* outputs[2] = {left.data(), right.data()};
      engine->process(&events, nullptr, inputs, outputs, frames, 2, 2, nullptr);
      heard_left.insert(heard_left.end(), left.begin(), left.end());
      heard_right.insert(heard_right.end(), right.begin(), right.end());
    }
  }

  // The loudest frame after `from`.
  static size_t loudest(const std::vector<float>& v, size_t from) {
    size_t best = from;
    for (size_t i = from; i < v.size(); ++i)
      if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    return best;
  }

  std::vector<float> heard_left, heard_right;
};

TEST_F(CatalogueDelayGraph, FeedbackEchoArrivesAfterItsTime) {
  build("g.add('in', 'audio_in')\n"
        "g.add('echo', 'delay', '0.25 0.5')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.setOldSchoolValue('echo', 3, 1)\n"
        "g.connect('in', 1, 'echo', 1)\n"
        "g.connect('echo', 1, 'out', 1)\n");
  ASSERT_NE(module("echo"), nullptr);
  std::vector<float> in(30000, 0.0f);
  in[100] = 1.0f;
  play(in, in);
  EXPECT_FLOAT_EQ(heard_left[100], 1.0f);
  EXPECT_EQ(loudest(heard_left, 101), 100u + 11026u);
  EXPECT_FLOAT_EQ(heard_left[100 + 11026], 0.5f);
  EXPECT_EQ(loudest(heard_left, 100 + 11027), 100u + 2 * 11026u);
}

// The transport's clock (240 pulses a beat at 120 BPM) on the ping-pong's
// sync input: at its first division entry (14, 4 x 60 pulses) the echo
// comes one beat, 22050 frames, after the input.
TEST_F(CatalogueDelayGraph, PingPongFollowsTheGraphsClock) {
  build("g.add('clock', 'transport')\n"
        "g.add('in', 'stereo_audio_in')\n"
        "g.add('echo', 'sync_ping_pong_delay')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('clock', 1, 'echo', 1)\n"
        "g.connect('in', 1, 'echo', 2)\n"
        "g.connect('in', 2, 'echo', 3)\n"
        "g.connect('echo', 1, 'out', 1)\n"
        "g.connect('echo', 2, 'out', 2)\n");
  ASSERT_NE(module("echo"), nullptr);
  const auto* d = reinterpret_cast<const t_ping_pong_delay*>(module("echo"));
  EXPECT_EQ(d->steps_param, 14);
  // Two and a half seconds for the first measurements and the glide after them.
  play(std::vector<float>(110250, 0.0f), std::vector<float>(110250, 0.0f));
  EXPECT_NEAR(d->measured_period, 5512.5, 1.0);
  std::vector<float> in(50000, 0.0f);
  in[0] = 1.0f;
  play(in, std::vector<float>(50000, 0.0f));
  const size_t echo = loudest(heard_left, 1);
  EXPECT_NEAR(static_cast<double>(echo), 22050.0, 4.0);
  EXPECT_GT(heard_left[echo], 0.1f);
  // Fed back into the other line, it comes out right one beat later.
  const size_t crossed = loudest(heard_right, 0);
  EXPECT_NEAR(static_cast<double>(crossed), 44100.0, 8.0);
}

// Uniform noise in -1..1 from a linear congruential generator.
std::vector<float> white_noise(size_t frames, unsigned seed) {
  std::vector<float> noise(frames);
  for (float& v : noise) {
    seed = seed * 214013u + 2531011u;
    v = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
  return noise;
}

// The lag of out that best matches in (cross-correlation), up to max_lag.
size_t best_lag(const std::vector<float>& in, const std::vector<float>& out, size_t from, size_t to, size_t max_lag) {
  size_t best = 0;
  double best_sum = -1e300;
  for (size_t lag = 0; lag <= max_lag; ++lag) {
    double sum = 0.0;
    for (size_t i = from; i + lag < to; ++i) sum += static_cast<double>(in[i]) * out[i + lag];
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}

// A flanger whose modulation input is held by a "constant" module: with no
// depth the wet output is the input one set delay later (1 ms, 44.1 frames);
// with depth d the delay becomes D (1 + d m).
TEST_F(CatalogueDelayGraph, FlangerDelayFollowsItsModulation) {
  for (int depth : {0, 64}) {
    SCOPED_TRACE(depth);
    build("g.add('in', 'audio_in')\n"
          "g.add('lfo', 'constant', '0.5')\n"
          "g.add('fl', 'kvf_flanger')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.setOldSchoolValue('fl', 4, 127)\n"
          "g.setOldSchoolValue('fl', 3, " + std::to_string(depth) + ")\n"
          "g.connect('in', 1, 'fl', 1)\n"
          "g.connect('lfo', 1, 'fl', 2)\n"
          "g.connect('fl', 1, 'out', 1)\n");
    ASSERT_NE(module("fl"), nullptr);
    const std::vector<float> noise = white_noise(16384, 3);
    play(noise, noise);
    const auto* f = reinterpret_cast<const t_kvf_chorus*>(module("fl"));
    const double d = f->depth.value();
    const double base = 1.0 * 0.001 * 44100.0 - 0.5;
    const double want = base * (1.0 + d * 0.5) + 0.5;
    EXPECT_NEAR(static_cast<double>(best_lag(noise, heard_left, 4096, noise.size(), 200)), want, 1.0);
  }
}

// The value-message flanger, all wet (message 4 at 127): with the modulation
// input at 0.5 and modulation 1 (message 3 at 128, held to 127) the delay of
// 2 ms becomes D (1 + m / 2) frames.
TEST_F(CatalogueDelayGraph, ValueMessageFlangerDelayFollowsItsModulation) {
  build("g.add('in', 'audio_in')\n"
        "g.add('lfo', 'constant', '0.5')\n"
        "g.add('fl', 'flanger', '0.002 0 0 0')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.setOldSchoolValue('fl', 4, 127)\n"
        "g.setOldSchoolValue('fl', 3, 127)\n"
        "g.connect('in', 1, 'fl', 1)\n"
        "g.connect('lfo', 1, 'fl', 2)\n"
        "g.connect('fl', 1, 'out', 1)\n");
  ASSERT_NE(module("fl"), nullptr);
  const std::vector<float> noise = white_noise(16384, 5);
  play(noise, noise);
  const double m = std::pow(127.0 / 128.0, 3.0);
  const double want = (0.002 * 44100.0 - 0.5) * (1.0 + m * 0.5) + 0.5;
  EXPECT_NEAR(static_cast<double>(best_lag(noise, heard_left, 4096, noise.size(), 300)), want, 1.0);
}

// The shifter an octave up (range message 3) on a sine of one window's period
// (middle C, input 2 at 0): the graph's output is the sine an octave higher.
TEST_F(CatalogueDelayGraph, ShifterTransposesAnOctaveUp) {
  build("g.add('in', 'audio_in')\n"
        "g.add('sh', 'shifter')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.setOldSchoolValue('sh', 1, 64)\n"
        "g.setOldSchoolValue('sh', 3, 3)\n"
        "g.connect('in', 1, 'sh', 1)\n"
        "g.connect('sh', 1, 'out', 1)\n");
  ASSERT_NE(module("sh"), nullptr);
  const double f0 = std::exp2(8.03133);
  std::vector<float> sine(32768);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * f0 * static_cast<double>(i) / 44100.0));
  play(sine, sine);
  const double up = kvf_test::componentLevel(heard_left, 4096, heard_left.size(), 2.0 * f0, 44100.0);
  EXPECT_GT(up, 0.9);
  EXPECT_LT(kvf_test::componentLevel(heard_left, 4096, heard_left.size(), f0, 44100.0), 0.05 * up);
}

// The transport's clock (240 pulses a beat at 120 BPM) on the synced
// chorus's input 1 at sync index 14 (4 x 60 pulses a cycle): the arrival
// times of a click train through mode 2 swing once a beat, 22,050 frames.
TEST_F(CatalogueDelayGraph, SyncChorusFollowsTheGraphsClock) {
  build("g.add('clock', 'transport')\n"
        "g.add('in', 'stereo_audio_in')\n"
        "g.add('ch', 'qd_sync_chorus')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.setOldSchoolValue('ch', 4, 14)\n"
        "g.setOldSchoolValue('ch', 17, 127)\n"
        "g.setOldSchoolValue('ch', 19, 2)\n"
        "g.connect('clock', 1, 'ch', 1)\n"
        "g.connect('in', 1, 'ch', 2)\n"
        "g.connect('in', 2, 'ch', 3)\n"
        "g.connect('ch', 1, 'out', 1)\n"
        "g.connect('ch', 2, 'out', 2)\n");
  ASSERT_NE(module("ch"), nullptr);
  const auto* c = reinterpret_cast<const t_qd_sync_chorus*>(module("ch"));
  EXPECT_EQ(c->ticks_per_cycle, 240);
  EXPECT_EQ(c->clock_source, 1);
  const size_t frames = 5 * 22050;
  const std::vector<float> clicks = kvf_test::click_train(frames, 256);
  play(clicks, clicks);
  const auto delays = kvf_test::click_delays(heard_left, 256, 1764 - 30, 1764 + 30);
  EXPECT_NEAR(kvf_test::modulation_period(delays, 256, 22050 / 256 + 1), 22050.0, 60.0);
}

}  // namespace
