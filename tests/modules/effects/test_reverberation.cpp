// The reverberator, the soundboard and the spring reverb: prime lengths
// against sympy, gains and laws, state texts, impulse responses against
// numpy, and damaged input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_tree.h"
#include "modular/parameter_list.h"
#include "modules/effects/reverberation.h"
#include "modules/effects/spring_reverb.h"
#include "platform/locale_numbers.h"
#include "plugin/module_queues.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/effects/reverberator_record.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using effects_test::reverb;
using effects_test::save_text;
using effects_test::send;
using modal_test::python_numbers;

int ask(t_module* m, int id) {
  t_message out = test_message(MSG_POSITION_INT, 0, -99);
  m->get_value(m, id, &out);
  return out.value.i;
}

void load_text(t_module* m, const std::string& body) {
  std::istringstream in(body);
  kvf_imbue_classic(in);
  m->load(m, in);
}

// Runs `frames` frames of an impulse of height `height` on input `port`
// (others silent) and answers the outputs.
std::vector<std::vector<float>> ring_impulse(ModuleRig& rig, int port, int frames, float height = 1.0f) {
  std::vector<std::vector<float>> out(static_cast<size_t>(rig.module->n_outputs));
  for (int done = 0; done < frames; done += 1024) {
    const int n = frames - done < 1024 ? frames - done : 1024;
    for (int k = 1; k <= rig.module->n_inputs; ++k)
      rig.fill(k, 0.0f, n);
    if (done == 0)
      rig.in(port)[0] = height;
    rig.run(n);
    for (int k = 0; k < rig.module->n_outputs; ++k)
      out[static_cast<size_t>(k)].insert(out[static_cast<size_t>(k)].end(), rig.out(k + 1), rig.out(k + 1) + n);
  }
  return out;
}

std::unique_ptr<ModuleRig> rig_of(t_module* m) {
  EXPECT_NE(m, nullptr);
  return std::make_unique<ModuleRig>(m);
}

t_soundboard* board(const ModuleRig& rig) { return reinterpret_cast<t_soundboard*>(rig.module); }

// A room that rang and was then reset, or given new lengths, answers an
// impulse as a fresh one given the same messages does, to the bit, past the
// point where its heads have gone once round the lines: the lines are
// cleared only where the heads read before they write.
TEST(Reverberator, EmptiedLinesRingAsFreshOnes) {
  struct Case {
    const char* line;
    std::vector<std::pair<int, float>> messages; // before the ring and to the fresh one
    std::vector<std::pair<int, float>> after;    // after the ring (and to the fresh one)
    bool reset;
  };
  const Case cases[] = {
      {"44100 1024 rev", {{1, 3}}, {}, true},
      {"44100 1024 rev", {{1, 0}}, {{1, 3}}, false},         // longer lines, nothing run between
      {"44100 1024 rev", {{11, 74}}, {{1, 0}, {11, 127}}, false},
  };
  for (const Case& c : cases) {
    auto rung = rig_of(create_reverberator(c.line));
    auto fresh = rig_of(create_reverberator(c.line));
    for (const auto& [id, v] : c.messages) {
      send(rung->module, id, v);
      send(fresh->module, id, v);
    }
    for (int k = 0; k < 40; ++k)
      ring_impulse(*rung, 1 + k % 2, 1024, 0.5f + 0.01f * k);
    for (const auto& [id, v] : c.after) {
      send(rung->module, id, v);
      send(fresh->module, id, v);
    }
    if (c.reset) {
      rung->module->reset(rung->module);
      fresh->module->reset(fresh->module);
    }
    const auto a = ring_impulse(*rung, 1, 80000), b = ring_impulse(*fresh, 1, 80000);
    ASSERT_EQ(a.size(), b.size());
    for (size_t ch = 0; ch < a.size(); ++ch)
      for (size_t i = 0; i < a[ch].size(); ++i)
        ASSERT_EQ(a[ch][i], b[ch][i]) << "channel " << ch << ", frame " << i << ", reset " << c.reset;
  }
}

TEST(Soundboard, EmptiedLinesRingAsFreshOnes) {
  auto rung = rig_of(create_soundboard("44100 1024 board"));
  auto fresh = rig_of(create_soundboard("44100 1024 board"));
  for (int k = 0; k < 20; ++k)
    ring_impulse(*rung, 1, 1024, 0.5f + 0.01f * k);
  for (auto* rig : {rung.get(), fresh.get()}) {
    send(rig->module, 8, 3); // another preset: new lengths
    rig->module->reset(rig->module);
  }
  const auto a = ring_impulse(*rung, 1, 40000), b = ring_impulse(*fresh, 1, 40000);
  for (size_t ch = 0; ch < a.size(); ++ch)
    for (size_t i = 0; i < a[ch].size(); ++i)
      ASSERT_EQ(a[ch][i], b[ch][i]) << "channel " << ch << ", frame " << i;
}

// ------------------------------------------------------------------ primes

TEST(ReverbPrimes, MatchSympyForEveryEntryRateAndSize) {
  const float rates[] = {22050, 44100, 48000, 96000, 192000};
  std::vector<float> reverb_sizes = {0.65f, 1.0f, 1.5f, 2.0f};
  for (int v = 0; v <= 127; ++v)
    reverb_sizes.push_back(static_cast<float>(v) * 0.013779528f + 0.25f);
  const float board_sizes[] = {0.3f, 0.7f, 1.0f, 1.3f, 2.0f};

  std::ostringstream program;
  program << "import numpy as np\nfrom sympy import prevprime\nf = np.float32\n"
             "def p(n):\n  n = int(n)\n  return n if n < 4 else prevprime(n + 1)\n"
             "k = f(1.0 / 44100)\nrates = [22050, 44100, 48000, 96000, 192000]\n"
             "rev = [257, 338, 631, 883, 1327, 1867, 2579, 3066, 3647, 4337]\n"
             "rows = [[44, 48, 61, 71, 1327, 1867, 239, 288, 334, 412], [44, 48, 61, 71, 1327, 1867, 105, 126, 238, 441],"
             " [44, 48, 61, 71, 1327, 1867, 55, 81, 107, 152], [44, 48, 61, 71, 1327, 1867, 287, 345, 386, 507]]\n"
             "sizes = [f(0.65), f(1.0), f(1.5), f(2.0)] + [f(v) * f(0.013779528) + f(0.25) for v in range(128)]\n"
             "out = []\n"
             "for r in rates:\n"
             "  for s in sizes:\n"
             "    out += [p(np.trunc(k * s * f(r) * f(e))) for e in rev]\n"
             "  for row in rows:\n"
             "    for s in [f(0.3), f(0.7), f(1.0), f(1.3), f(2.0)]:\n"
             "      out += [p(np.trunc(s * k * f(r) * f(e))) for e in row]\n"
             "print(' '.join(str(x) for x in out))\n";
  const std::vector<double> expected = python_numbers(program.str());
  std::vector<int> ours;
  for (float rate : rates) {
    for (float s : reverb_sizes)
      for (int e = 0; e < 10; ++e)
        ours.push_back(reverb_prime_length(e, s, rate));
    for (int row = 0; row < 4; ++row)
      for (float s : board_sizes)
        for (int e = 0; e < 10; ++e)
          ours.push_back(soundboard_prime_length(e, row, s, rate));
  }
  ASSERT_EQ(expected.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_EQ(ours[i], static_cast<int>(expected[i])) << i;

  EXPECT_EQ(largest_prime_at_most(338), 337);
  EXPECT_EQ(largest_prime_at_most(3066), 3061);
  EXPECT_EQ(largest_prime_at_most(3647), 3643);
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(largest_prime_at_most(static_cast<float>(n)), n);
  {
    // Against a sieve, over every length a line can have and beyond.
    constexpr int kTop = 140000;
    std::vector<char> composite(kTop + 1, 0);
    for (int d = 2; d * d <= kTop; ++d)
      for (int m = d * d; m <= kTop; m += d) composite[static_cast<size_t>(m)] = 1;
    int below = 3;
    for (int n = 4; n <= kTop; ++n) {
      if (!composite[static_cast<size_t>(n)]) below = n;
      ASSERT_EQ(largest_prime_at_most(static_cast<float>(n)), below) << n;
    }
  }
  EXPECT_EQ(largest_prime_at_most(1000000.0f), 999983);
  EXPECT_EQ(largest_prime_at_most(16777216.0f), 16777213);
  // Past int's range (and NaN, infinity): the conversion stays defined and
  // lands on the largest prime below the largest float under 2^31.
  for (float huge : {2147483648.0f, 1e30f, std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(largest_prime_at_most(huge), 2147483497) << huge;
  EXPECT_EQ(soundboard_prime_length(6, 9, 1.0f, 44100), 239); // rows past 5 read row 0
  // Fitted lengths stay within 1 .. line - 1.
  EXPECT_EQ(reverb_fit_length(0.4f, 65536), 1);
  EXPECT_EQ(reverb_fit_length(1e9f, 16384), 16381);
  EXPECT_EQ(reverb_fit_length(NAN, 16384), 1);
}

// ------------------------------------------------------------ reverberator

TEST(Reverberator, LengthsGainsAndMix) {
  struct {
    float rate;
    int taps[2];
    int loops[4];
    int allpasses[4];
  } cases[] = {{44100, {1327, 1867}, {2579, 3061, 3643, 4337}, {257, 337, 631, 883}},
               {48000, {1439, 2029}, {2803, 3331, 3967, 4703}, {277, 367, 683, 953}}};
  for (const auto& c : cases) {
    char line[64];
    std::snprintf(line, sizeof line, "%g 1024 rev", c.rate);
    auto rig = rig_of(create_reverberator(line));
    const t_reverberator* r = reverb(*rig);
    EXPECT_EQ(r->size_factor, 1.0f);
    EXPECT_EQ(r->tap1_length, c.taps[0]);
    EXPECT_EQ(r->tap2_length, c.taps[1]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r->net.loop_length[k], c.loops[k]) << c.rate << " " << k;
      EXPECT_EQ(r->net.allpass_length[k], c.allpasses[k]) << c.rate << " " << k;
    }
  }
  auto rig = rig_of(create_reverberator("44100 1024 rev"));
  t_reverberator* r = reverb(*rig);
  EXPECT_NEAR(r->net.loop_gain[0], 0.66766, 5e-6);
  EXPECT_NEAR(r->net.loop_gain[0], std::pow(10.0, -3.0 * 2579 / 44100), 1e-6);
  EXPECT_NEAR(r->dry.value, 0.7071068, 1e-7);
  EXPECT_NEAR(r->wet.value, 0.1767767, 1e-7);
  EXPECT_NEAR(r->net.highpass_coefficient, 1.0 / (50 * 6.2 / 44100 + 1), 1e-7);
  // The low-pass passes DC with the loop gain.
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(r->net.lowpass_gain[k] / (1.0 + r->net.lowpass_feedback[k]), r->net.loop_gain[k], 1e-6);
  EXPECT_EQ(r->dry.steps, 4410);
  EXPECT_EQ(rig->module->parameters->count, 1); // only "mix" is in the list
}

TEST(Reverberator, MessagesAndReadBack) {
  auto rig = rig_of(create_reverberator("44100 1024 rev"));
  t_module* m = rig->module;
  t_reverberator* r = reverb(*rig);
  const float factors[4] = {0.65f, 1.0f, 1.5f, 2.0f};
  for (int room : {0, 1, 2, 3, 1}) {
    send(m, 1, static_cast<float>(room));
    EXPECT_EQ(r->size_factor, factors[room]) << room;
    EXPECT_EQ(ask(m, 1), room);
  }
  // Reselecting the room in force keeps the lines.
  ring_impulse(*rig, 1, 3000);
  const int at = (r->net.write_index[0] - 1) & (kReverbLine - 1);
  const float held = r->net.line[0][at];
  ASSERT_NE(held, 0.0f);
  send(m, 1, 1);
  EXPECT_EQ(r->net.line[0][at], held);
  rig->run(1); // a block asks for empty lines at the next rebuild
  send(m, 1, 2);
  // A new room empties what its heads read before they write there.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < r->net.loop_length[k]; ++i)
      ASSERT_EQ(r->net.line[k][i], 0.0f) << k << " " << i;
  for (int i = 0; i < 2 * r->tap2_length; ++i)
    ASSERT_EQ(r->input_line[i], 0.0f) << i;

  send(m, 4, 0); // backwards: position 127
  EXPECT_EQ(r->cutoff.getPosition(), 127);
  EXPECT_NEAR(r->cutoff.value(), 0.5f, 1e-6);
  EXPECT_EQ(ask(m, 4), 0);
  send(m, 4, 100);
  EXPECT_EQ(ask(m, 4), 100);

  for (int v : {0, 64, 127}) {
    send(m, 11, static_cast<float>(v));
    EXPECT_NEAR(r->size_factor, v * 0.013779528f + 0.25f, 1e-7);
    EXPECT_NEAR(ask(m, 11), std::trunc((v * 0.013779528f) * 72.571434), 1.0);
  }
  EXPECT_NEAR(r->size_factor, 2.0f, 1e-6);
  EXPECT_EQ(ask(m, 11), 127);

  send(m, 2, 50);
  EXPECT_EQ(ask(m, 2), 50);
  const double t = r->decay.value() * (2.0 * std::sqrt(2.0));
  EXPECT_NEAR(r->net.loop_gain[3], std::pow(10.0, -3.0 * r->net.loop_length[3] / (t * 44100)), 1e-6);
  send(m, 6, 0);
  EXPECT_EQ(r->dry.target, 1.0f);
  EXPECT_EQ(r->wet.target, 0.0f);
  EXPECT_EQ(r->dry.remaining, 4410);
  t_message out = test_message(MSG_POSITION_INT, 0, -5);
  EXPECT_EQ(m->get_value(m, 9, &out), 1);
  EXPECT_EQ(out.value.i, -5);
  send(m, 2, NAN, MSG_POSITION_FLOAT); // not a position: nothing changes
  EXPECT_EQ(ask(m, 2), 50);
  send(m, 7, 1, MSG_VALUE); // kinds without a position read as 0: off
  EXPECT_EQ(r->bypass, 1);
}

// Switched on from bypass at the mix's top (no dry signal): as an insert
// (1) the input fades out over 100 ms; as a send (2) none of it passes, so
// that the output is the wet signal alone from the first frame.
TEST(Reverberator, SwitchedOnAsASendPassesNoInput) {
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    auto rig = rig_of(create_reverberator("44100 1024 rev"));
    t_module* m = rig->module;
    send(m, 6, 127);
    send(m, 7, 0);
    m->reset(m);
    send(m, 7, static_cast<float>(n));
    EXPECT_EQ(reverb(*rig)->bypass, 0);
    // A step of 1 on the left: the first echo comes after the early tap
    // (1327 frames), so frame 100 holds the dry signal alone.
    rig->fill(1, 1.0f, 1024);
    rig->fill(2, 0.0f, 1024);
    rig->run(1024);
    const float at100 = rig->out(1)[100];
    if (n == 1)
      EXPECT_NEAR(at100, 1.0f - 100.0f / 4410.0f, 1e-3);
    else
      EXPECT_LT(std::fabs(at100), 1e-6f);
  }
}

TEST(Reverberator, StateTextPresetsAndPosts) {
  auto rig = rig_of(create_reverberator("44100 1024 rev"));
  t_module* m = rig->module;
  EXPECT_EQ(save_text(m), "   decay            1\n"
                          "   cutoff           0.25\n"
                          "   diffusion        -0.4\n"
                          "   size             0.377953\n" // the creation's walk to room 1
                          "   size_ratio       1\n"
                          "   low_freq_cutoff  50\n"
                          "   mix              0.785398\n"
                          "   bypass           0\n");
  const char* presets[3] = {
      " decay 1.60371 cutoff 0.187834 diffusion -0.390787 size 0.377953 size_ratio 1 low_freq_cutoff 61.0036 mix 0.346317 bypass 0 }",
      " decay 1.75926 cutoff 0.17789 diffusion -0.512835 size 0.629921 size_ratio 1.5 low_freq_cutoff 69.2457 mix 0.346317 bypass 0 }",
      " decay 2.7948 cutoff 0.135532 diffusion -0.493307 size 0.88189 size_ratio 2 low_freq_cutoff 74.7162 mix 0.346317 bypass 0 }"};
  const float sizes[3] = {1, 1.5f, 2};
  for (int k = 0; k < 3; ++k) {
    auto copy = rig_of(create_reverberator("44100 1024 rev2"));
    BufferedGuiQueueWriter writer;
    copy->module->gui_writer = &writer;
    copy->module->save_flag = 1;
    send(copy->module, 7, 0); // bypassed before the load
    load_text(copy->module, presets[k]);
    const t_reverberator* r = reverb(*copy);
    EXPECT_EQ(r->size_factor, sizes[k]);
    EXPECT_EQ(r->bypass, 0);
    // Saved again, every key comes back with its value (six significant
    // digits, as the presets are written).
    std::istringstream words(presets[k]);
    std::istringstream saved(save_text(copy->module));
    std::string key, value, saved_key, saved_value;
    while (words >> key >> value && key != "}") {
      ASSERT_TRUE(saved >> saved_key >> saved_value);
      EXPECT_EQ(saved_key + " " + saved_value, key + " " + value);
    }
    EXPECT_NEAR(r->dry.value, std::cos(0.346317), 1e-6);
    EXPECT_EQ(r->dry.remaining, 0);
    EXPECT_EQ(r->net.loop_length[0], reverb_prime_length(6, sizes[k], 44100));
    ASSERT_EQ(writer.count, 7u);
    const int order[7] = {2, 4, 5, 1, 3, 6, 7};
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(writer.entries[i].id, order[i]);
    EXPECT_EQ(writer.entries[6].value, 1.0f); // on
  }

  // A text without "bypass" switches on; one with it keeps it.
  send(m, 7, 0);
  load_text(m, " decay 2 }");
  EXPECT_EQ(reverb(*rig)->bypass, 0);
  load_text(m, " bypass 1 }");
  EXPECT_EQ(reverb(*rig)->bypass, 1);
  load_text(m, " unknown 3 }"); // no known key: nothing changes
  EXPECT_EQ(reverb(*rig)->bypass, 1);
}

TEST(Reverberator, OnOffStates) {
  auto rig = rig_of(create_reverberator("44100 1024 rev"));
  t_module* m = rig->module;
  t_reverberator* r = reverb(*rig);
  ring_impulse(*rig, 1, 2048);
  send(m, 7, 0); // fading out: still processing
  EXPECT_EQ(r->bypass, 1);
  EXPECT_EQ(r->fading, 1);
  rig->fill(1, 0.0f);
  rig->fill(2, 0.0f);
  rig->run(1024);
  EXPECT_EQ(r->fading, 1);
  EXPECT_NE(rig->out(1)[1000], 0.0f); // the tail still sounds
  for (int k = 0; k < 4; ++k)
    rig->run(1024);
  EXPECT_EQ(r->fading, 0);
  rig->fill(1, 0.3f);
  rig->fill(2, -0.2f);
  rig->run(64); // bypassed: copies
  EXPECT_EQ(rig->out(1)[10], 0.3f);
  EXPECT_EQ(rig->out(2)[10], -0.2f);
  EXPECT_EQ(ask(m, 7), 0);

  send(m, 7, 1); // on again: empty lines, wet fades in over 100 ms
  EXPECT_EQ(r->bypass, 0);
  EXPECT_EQ(ask(m, 7), 1);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(r->net.line[k][i], 0.0f);
  EXPECT_EQ(r->wet.value, 0.0f);
  EXPECT_EQ(r->wet.remaining, 4410);
  EXPECT_EQ(r->dry.value, 1.0f);
}

// The first arrivals of an impulse are the early taps, weighted as the
// output equations say, and nothing comes earlier.
TEST(Reverberator, EarlyTapsAreTheFirstArrivals) {
  for (int port : {1, 2}) {
    auto rig = rig_of(create_reverberator("44100 1024 rev"));
    const float wet = reverb(*rig)->wet.value, dry = reverb(*rig)->dry.value;
    const auto out = ring_impulse(*rig, port, 2048);
    const double left_1 = port == 1 ? 0.88 : 0.0, left_2 = port == 1 ? 0.88 * 0.2 : 0.0;
    const double right_1 = port == 2 ? 0.2 : 0.0, right_2 = port == 2 ? 1.0 : 0.0;
    for (int n = 0; n < 2048; ++n) {
      const double l = out[0][n] - (port == 1 && n == 0 ? dry : 0.0);
      const double r = out[1][n] - (port == 2 && n == 0 ? dry : 0.0);
      const double want_l = n == 1327 ? wet * left_1 : n == 1867 ? wet * left_2 : 0.0;
      const double want_r = n == 1327 ? wet * right_1 : n == 1867 ? wet * right_2 : 0.0;
      ASSERT_NEAR(l, want_l, 1e-7) << port << " " << n;
      ASSERT_NEAR(r, want_r, 1e-7) << port << " " << n;
    }
  }
}

// Writes a response where numpy reads it, and answers the 60 dB time of its
// octave band around 1 kHz: the backward-integrated energy, fitted from -5 to
// -35 dB.
double octave_t60(const std::vector<float>& x, double rate) {
  char path[] = "/tmp/kvf_reverb_ir_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return -1;
  const bool ok = write(fd, x.data(), x.size() * sizeof(float)) == static_cast<ssize_t>(x.size() * sizeof(float));
  close(fd);
  std::ostringstream program;
  program << "import numpy as np\nfrom scipy.signal import butter, sosfilt\n"
          << "x = np.fromfile('" << path << "', dtype=np.float32).astype(np.float64)\n"
          << "fs = " << rate << "\n"
          << "sos = butter(4, [1000 / np.sqrt(2), 1000 * np.sqrt(2)], btype='bandpass', fs=fs, output='sos')\n"
             "y = sosfilt(sos, x)\n"
             "e = np.cumsum((y ** 2)[::-1])[::-1]\n"
             "d = 10 * np.log10(e / e[0])\n"
             "i = np.where((d <= -5) & (d >= -35))[0]\n"
             "slope = np.polyfit(i / fs, d[i], 1)[0]\n"
             "print(repr(float(-60 / slope)))\n";
  const std::vector<double> t = ok ? python_numbers(program.str()) : std::vector<double>();
  unlink(path);
  return t.size() == 1 ? t[0] : -1;
}

TEST(Reverberator, DecayFollowsTheSizeLaw) {
  struct {
    int room;
    int decay_position;
  } cases[] = {{1, 49}, {2, 30}};
  for (const auto& c : cases) {
    auto rig = rig_of(create_reverberator("44100 1024 rev"));
    t_module* m = rig->module;
    send(m, 1, static_cast<float>(c.room));
    send(m, 2, static_cast<float>(c.decay_position));
    send(m, 4, 0); // cutoff 0.5
    const t_reverberator* r = reverb(*rig);
    const double s = r->size_factor;
    const double t = r->decay.value() * static_cast<float>(s * std::sqrt(s));
    const auto out = ring_impulse(*rig, 1, static_cast<int>(44100 * t * 1.2));
    std::vector<float> wet = out[0];
    wet[0] -= r->dry.value;
    const double t60 = octave_t60(wet, 44100);
    EXPECT_NEAR(t60, t, 0.15 * t) << c.room << " " << c.decay_position;
  }
}

// ------------------------------------------------------------- soundboard

TEST(Soundboard, LengthsAndSizes) {
  auto rig = rig_of(create_soundboard("44100 1024 sb"));
  t_module* m = rig->module;
  t_soundboard* s = board(*rig);
  EXPECT_EQ(s->size_factor, 0.7f); // after the creation walk
  EXPECT_EQ(m->parameters->count, 8);
  const int order[8] = {2, 4, 3, 5, 1, 6, 8, 9};
  int k = 0;
  for (t_parameter_node* node = m->parameters->first; node; node = node->next)
    EXPECT_EQ(node->parameter->getId(), order[k++]);
  send(m, 1, 2); // size factor 1
  EXPECT_EQ(s->size_factor, 1.0f);
  const int loops[4][4] = {{239, 283, 331, 409}, {103, 113, 233, 439}, {53, 79, 107, 151}, {283, 337, 383, 503}};
  const int allpasses[4] = {43, 47, 61, 71};
  for (int preset = 0; preset < 4; ++preset) {
    send(m, 8, static_cast<float>(preset));
    EXPECT_EQ(ask(m, 8), preset);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(s->net.loop_length[i], loops[preset][i]) << preset;
      EXPECT_EQ(s->net.allpass_length[i], allpasses[i]);
    }
  }
  const float factors[4] = {0.3f, 0.7f, 1.0f, 1.3f};
  for (int v : {0, 1, 2, 3}) {
    send(m, 1, static_cast<float>(v));
    EXPECT_EQ(s->size_factor, factors[v]);
    EXPECT_EQ(ask(m, 1), v);
  }
  send(m, 1, 3.47f, MSG_POSITION_FLOAT); // position 127 after the fourth range
  EXPECT_EQ(s->size_factor, 2.0f);
  EXPECT_NEAR(s->dry.value, 0.7071068, 1e-7);
  EXPECT_NEAR(s->wet.value, 0.2474874, 1e-7);
  send(m, 2, 0.3f, MSG_VALUE); // plain decay
  EXPECT_NEAR(s->decay.value(), 0.3f, 1e-7);
  EXPECT_NEAR(s->net.loop_gain[0], std::pow(10.0, -3.0 * s->net.loop_length[0] / (0.3 * 44100)), 1e-6);
}

TEST(Soundboard, StereoWidth) {
  auto rig = rig_of(create_soundboard("44100 1024 sb"));
  auto out = ring_impulse(*rig, 1, 2048);
  EXPECT_EQ(out[0], out[1]);
  send(rig->module, 9, 127);
  // The next block glides toward stereo 1 (400 steps, one every ten frames).
  auto fresh = rig_of(create_soundboard("44100 1024 sb2"));
  send(fresh->module, 9, 127);
  load_text(fresh->module, " stereo 1 }"); // a load takes it without a ramp
  out = ring_impulse(*fresh, 1, 2048);
  EXPECT_NEAR(board(*fresh)->stereo_gain, std::sin(1.570795f), 1e-7);
  double difference = 0.0;
  for (size_t n = 0; n < out[0].size(); ++n)
    difference += std::fabs(out[0][n] - out[1][n]);
  EXPECT_GT(difference, 1e-3);
  rig->run(1024);
  EXPECT_NEAR(board(*rig)->stereo_value.value, 1024 / 10 / 400.0, 0.005);
}

TEST(Soundboard, SwitchingOffFadesThenCopies) {
  auto rig = rig_of(create_soundboard("44100 1024 sb"));
  t_module* m = rig->module;
  t_soundboard* s = board(*rig);
  rig->fill(1, 0.5f);
  rig->run(1024);
  send(m, 7, 0);
  EXPECT_EQ(s->bypass, 1);
  EXPECT_EQ(s->master.remaining, 441);
  rig->run(441);
  EXPECT_EQ(s->master.value, 0.0f);
  EXPECT_LT(std::fabs(rig->out(1)[440]), 0.01f * std::fabs(rig->out(1)[0]));
  rig->run(64);
  EXPECT_EQ(rig->out(1)[3], 0.5f);
  EXPECT_EQ(rig->out(2)[3], 0.5f);
  EXPECT_EQ(ask(m, 7), 0);

  // A state text that leaves it on brings the master gain back.
  load_text(m, " decay 0.3 }");
  EXPECT_EQ(s->bypass, 0);
  EXPECT_EQ(s->master.target, 1.0f);
  rig->run(1024);
  EXPECT_EQ(s->master.value, 1.0f);
}

TEST(Soundboard, StateTextAndPresetReadBack) {
  auto rig = rig_of(create_soundboard("44100 1024 sb"));
  t_module* m = rig->module;
  EXPECT_EQ(save_text(m), "   decay            0.2\n"
                          "   cutoff           0.25\n"
                          "   diffusion        -0.4\n"
                          "   size             0.377953\n"
                          "   size_ratio       0.7\n"
                          "   low_freq_cutoff  50\n"
                          "   mix              0.785398\n"
                          "   type             0\n"
                          "   stereo            0\n"
                          "   bypass           0\n");
  ring_impulse(*rig, 1, 512);
  t_soundboard* s = board(*rig);
  const float held = s->net.line[1][s->net.read_index];
  ASSERT_NE(held, 0.0f);
  ask(m, 8); // reading the preset back leaves the lines alone
  EXPECT_EQ(s->net.line[1][s->net.read_index], held);

  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  m->save_flag = 1;
  load_text(m, " type 2.7 stereo 0.5 size_ratio 1 }");
  EXPECT_EQ(s->preset.value(), 2.0f);
  EXPECT_EQ(s->net.loop_length[0], 53);
  ASSERT_EQ(writer.count, 9u);
  const int order[9] = {2, 4, 5, 1, 3, 6, 7, 8, 9};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(writer.entries[i].id, order[i]);
  rig->run(16); // the block after a load takes the stereo value at once
  EXPECT_EQ(s->stereo_value.value, 0.5f);
  EXPECT_NEAR(s->stereo_gain, std::sin(1.570795f * 0.5f), 1e-7);
}

// With cutoff 0.5 the soundboard's octave at 1 kHz falls 60 dB in its decay.
TEST(Soundboard, DecayTime) {
  auto rig = rig_of(create_soundboard("44100 1024 sb"));
  send(rig->module, 4, 0.5f, MSG_VALUE);
  send(rig->module, 2, 0.4f, MSG_VALUE);
  const auto out = ring_impulse(*rig, 1, 44100 / 2);
  std::vector<float> wet = out[0];
  wet[0] -= board(*rig)->dry.value;
  EXPECT_NEAR(octave_t60(wet, 44100), 0.4, 0.06);
}

// ----------------------------------------------------------- spring reverb

t_spring_reverb* spring(const ModuleRig& rig) { return reinterpret_cast<t_spring_reverb*>(rig.module); }

void set_value(t_module* m, int id, float value) { send(m, id, value, MSG_VALUE); }

TEST(SpringReverb, DefaultsAndLowpass) {
  auto rig = rig_of(create_spring_reverb("44100 1024 spring"));
  const t_spring_reverb* s = spring(*rig);
  EXPECT_EQ(s->delay_length, 1323);
  EXPECT_EQ(s->tap_length, 661);
  EXPECT_EQ(s->junction, 0.0f);
  EXPECT_NEAR(s->a1, -0.866999, 1e-6);
  EXPECT_NEAR(s->b0, 0.066501, 1e-6);
  EXPECT_EQ(s->b0, s->b1);
  EXPECT_EQ(rig->module->parameters->count, 7);
  int id = 1;
  for (t_parameter_node* node = rig->module->parameters->first; node; node = node->next)
    EXPECT_EQ(node->parameter->getId(), id++);

  set_value(rig->module, 2, 5000);
  const std::vector<double> expected = python_numbers(
      "import numpy as np\nfrom scipy.signal import bilinear\n"
      "w = 5000 * 2 * np.pi\nb, a = bilinear([w], [1, w], fs=44100)\n"
      "print(b[0], b[1], a[1])\n");
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_NEAR(s->b0, expected[0], 2e-7);
  EXPECT_NEAR(s->b1, expected[1], 2e-7);
  EXPECT_NEAR(s->a1, expected[2], 2e-7);

  spring_reverb_changed(rig->module, 2, 0); // registration mode: nothing
  spring_reverb_changed(rig->module, 1, 0);
  EXPECT_EQ(s->delay_length, 1323);
}

TEST(SpringReverb, UndampedImpulsePassesOnce) {
  auto rig = rig_of(create_spring_reverb("44100 1024 spring"));
  set_value(rig->module, 3, 0); // damping 0
  const auto out = ring_impulse(*rig, 1, 8192);
  for (int n = 0; n < 8192; ++n)
    ASSERT_EQ(out[0][n], n == 1322 ? 1.0f : 0.0f) << n;

  // A new delay keeps the distance: the impulse comes delay length - 1 on.
  set_value(rig->module, 1, 0.01f);
  EXPECT_EQ(spring(*rig)->delay_length, 441);
  EXPECT_EQ(spring(*rig)->tap_length, 220);
  const auto again = ring_impulse(*rig, 1, 1024);
  for (int n = 0; n < 1024; ++n)
    ASSERT_EQ(again[0][n], n == 440 ? 1.0f : 0.0f) << n;
}

TEST(SpringReverb, DampedRepeatsDecayAndStayFinite) {
  struct {
    const char* line;
    float delay, g, damping, surface;
  } cases[] = {{"44100 1024 sp", 0.03f, 0.5f, 0.99f, 1.5f},
               {"96000 1024 sp", 0.2f, 0.99f, 1.0f, 0.5f},
               {"1e7 1024 sp", 0.2f, 0.99f, 1.0f, 0.5f}};
  for (const auto& c : cases) {
    auto rig = rig_of(create_spring_reverb(c.line));
    set_value(rig->module, 1, c.delay);
    set_value(rig->module, 6, c.g);
    set_value(rig->module, 7, 5);
    set_value(rig->module, 3, c.damping);
    set_value(rig->module, 4, c.surface);
    EXPECT_LE(spring(*rig)->delay_length, kSpringLine - 1) << c.line;
    send(rig->module, 3, 1000); // a position far past the end
    const auto out = ring_impulse(*rig, 1, 20000);
    for (float v : out[0])
      ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << c.line;
  }
}

// ------------------------------------------------------------- bad input

TEST(Reverberation, BadCreationLines) {
  for (const char* bad : {"", "44100", "44100 1024", "0 1024 r", "-1 1024 r", "nan 1024 r", "1024 r"}) {
    EXPECT_EQ(create_reverberator(bad), nullptr) << bad;
    EXPECT_EQ(create_soundboard(bad), nullptr) << bad;
    EXPECT_EQ(create_spring_reverb(bad), nullptr) << bad;
  }
}

TEST(Reverberation, DamagedStateTextsAndHighRatesStayInside) {
  const char* texts[] = {" decay nan mix inf }", " size_ratio 100 }", " size_ratio -1 }", " type 99 }",
                         " decay -5 cutoff 1e30 diffusion 7 low_freq_cutoff -1 }", " ] [ 3 }", " decay",
                         " bypass 1e30 stereo -4 }"};
  for (const char* rate : {"44100", "384000", "4000"}) {
    for (const char* text : texts) {
      const std::string line = std::string(rate) + " 1024 r";
      auto rev = rig_of(create_reverberator(line.c_str()));
      auto sb = rig_of(create_soundboard(line.c_str()));
      send(rev->module, 11, 127); // size factor 2
      load_text(rev->module, text);
      load_text(sb->module, text);
      send(sb->module, 5, 127); // the widest diffusion
      const t_reverberator* r = reverb(*rev);
      const t_soundboard* s = board(*sb);
      EXPECT_TRUE(r->size_factor >= 0.25f && r->size_factor <= 2.0f) << text;
      EXPECT_TRUE(s->size_factor >= 0.3f && s->size_factor <= 2.0f) << text;
      for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(r->net.loop_length[k] >= 1 && r->net.loop_length[k] < kReverbLine) << text;
        EXPECT_TRUE(s->net.loop_length[k] >= 1 && s->net.loop_length[k] < kBodyLine) << text;
        EXPECT_LT(r->net.loop_gain[k], 1.0f) << text;
        EXPECT_LT(s->net.loop_gain[k], 1.0f) << text;
      }
      EXPECT_LT(r->tap2_length, kReverbLine / 2);
      const auto a = ring_impulse(*rev, 1, 4096);
      const auto b = ring_impulse(*sb, 1, 4096);
      for (int n = 0; n < 4096; ++n)
        ASSERT_TRUE(std::isfinite(a[0][n]) && std::isfinite(a[1][n]) && std::isfinite(b[0][n]) &&
                    std::isfinite(b[1][n]))
            << rate << " " << text << " " << n;
    }
  }
}

}  // namespace
