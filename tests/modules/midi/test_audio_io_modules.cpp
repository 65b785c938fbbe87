#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/classes/audio_in_source.h"
#include "modules/midi/audio_io_modules.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

TEST(AudioIn, ZerosWithoutASourceThenTheSourcesChannels) {
  t_module* m = create_audio_in("44100 1024 in");
  RecordGuard guard(m);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->type_id, "audio_in");
  EXPECT_EQ(m->query(m, CTRL_AUDIO_IN), 1);
  EXPECT_EQ(m->query(m, CTRL_AUDIO_OUT), 0);
  TestPorts ports(m, 8);
  ports.out(1).assign(8, 3.0f);
  m->process(m, 6);
  EXPECT_EQ(ports.out(1), (std::vector<float>{0, 0, 0, 0, 0, 0, 3, 3}));

  std::vector<float> ch0{1, 2, 3, 4, 5, 6, 7, 8}, ch1{-1, -2, -3, -4, -5, -6, -7, -8};
  FloatBufferAudioInSource source;
  source.channels[0] = ch0.data();
  source.channels[1] = ch1.data();
  EXPECT_EQ(m->control(m, CTRL_AUDIO_IN, static_cast<AudioInSource*>(&source)), 1);
  m->process(m, 4); // the cursor moves on with every call
  m->process(m, 2);
  EXPECT_EQ(ports.out(1)[0], 5.0f);
  EXPECT_EQ(ports.out(1)[1], 6.0f);
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 7.0f);
  t_message got{};
  EXPECT_EQ(m->get_value(m, 1, &got), 1);
  EXPECT_EQ(got.kind, MSG_POSITION_INT);
  std::istringstream in("k v }\nnext");
  m->load(m, in);
  std::string next;
  in >> next;
  EXPECT_EQ(next, "next");

  t_module* st = create_stereo_audio_in("44100 1024 st");
  RecordGuard guard2(st);
  TestPorts sp(st, 4);
  source.channels[1] = nullptr; // one channel: both outputs get channel 0
  st->control(st, CTRL_AUDIO_IN, static_cast<AudioInSource*>(&source));
  st->process(st, 4);
  EXPECT_EQ(sp.out(1), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(sp.out(2), (std::vector<float>{1, 2, 3, 4}));
  source.channels[1] = ch1.data();
  st->tick(st);
  EXPECT_EQ(sp.out(1)[0], 5.0f);
  EXPECT_EQ(sp.out(2)[0], -5.0f);
  st->control(st, CTRL_AUDIO_IN, static_cast<AudioInSource*>(nullptr));
  st->process(st, 4);
  EXPECT_EQ(sp.out(2), std::vector<float>(4, 0.0f));
}

TEST(StereoAudioOut, SubBlocksFillConsecutivePartsOfTheHostBlock) {
  t_module* m = create_stereo_audio_out("44100 1024 out");
  RecordGuard guard(m);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->type_id, "stereo_audio_out");
  EXPECT_EQ(m->query(m, CTRL_AUDIO_OUT), 1);
  EXPECT_EQ(m->query(m, CTRL_AUDIO_IN), 0);
  TestPorts ports(m, 256);
  std::vector<float> left(512, -1.0f), right(512, -1.0f);
  float* host[2] = {left.data(), right.data()};

  m->process(m, 256); // nothing attached: nothing written
  EXPECT_EQ(m->control(m, CTRL_AUDIO_OUT, host), 1);
  for (int i = 0; i < 256; ++i) {
    ports.in(1)[i] = static_cast<float>(i);
    ports.in(2)[i] = -static_cast<float>(i);
  }
  m->process(m, 256);
  for (int i = 0; i < 256; ++i) {
    ports.in(1)[i] = 1000.0f + i;
    ports.in(2)[i] = -1000.0f - i;
  }
  m->process(m, 256);
  for (int i = 0; i < 512; ++i) {
    const float v = i < 256 ? static_cast<float>(i) : 1000.0f + (i - 256);
    ASSERT_EQ(left[i], v) << i;
    ASSERT_EQ(right[i], -v) << i;
  }

  // "on" at 0: zeros, and the pointers still advance.
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  EXPECT_EQ(set_int(m, 1, 0), 0);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{2, 0.0f}}));
  t_message got{};
  EXPECT_EQ(m->get_value(m, 2, &got), 0);
  EXPECT_EQ(got.kind, MSG_POSITION_INT);
  EXPECT_EQ(got.value.i, 0);
  EXPECT_EQ(m->get_value(m, 3, &got), 1);
  std::vector<float> l2(512, -1.0f), r2(512, -1.0f);
  float* host2[2] = {l2.data(), r2.data()};
  m->control(m, CTRL_AUDIO_OUT, host2);
  m->process(m, 256);
  m->process(m, 128);
  for (int i = 0; i < 512; ++i)
    ASSERT_EQ(l2[i], i < 384 ? 0.0f : -1.0f) << i;

  // The parameter list holds "on" for the default state text.
  std::ostringstream out;
  m->save(m, out, "");
  EXPECT_EQ(out.str(), " on 0\n");
}

TEST(StereoAudioOut, TickRunsTheSoftLowPass) {
  t_module* m = create_stereo_audio_out("48000 1024 out");
  RecordGuard guard(m);
  TestPorts ports(m, 1);
  std::vector<float> left(64, -1.0f), right(64, -1.0f);
  float* host[2] = {left.data(), right.data()};
  m->control(m, CTRL_AUDIO_OUT, host);
  set_int(m, 1, 0); // not consulted by the tick
  const double a = 2.0 * M_PI * 22000.0 / 48000.0;
  const double b = 0.5 * a / (a + 2.0), a1 = (a - 2.0) / (a + 2.0);
  const float in[5] = {0.8f, -0.3f, 0.0f, 0.0f, 1e-12f};
  double x = 0.0, y = 0.0;
  for (int i = 0; i < 5; ++i) {
    ports.in(1)[0] = in[i];
    ports.in(2)[0] = -in[i];
    m->tick(m);
    y = 0.625 * std::atan(b * in[i] + b * x - a1 * y);
    x = in[i];
    const double expect = std::fabs(y) <= 1e-9 ? 0.0 : y;
    EXPECT_NEAR(left[i], expect, 1e-6) << i;
    EXPECT_NEAR(right[i], -expect, 1e-6) << i;
  }
  // Zeros in: the output falls below 1e-9 and is written as exactly 0.
  ports.in(1)[0] = 0.0f;
  ports.in(2)[0] = 0.0f;
  for (int i = 5; i < 40; ++i)
    m->tick(m);
  EXPECT_NE(left[5], 0.0f);
  EXPECT_EQ(left[39], 0.0f);
  EXPECT_EQ(left[40], -1.0f);
}

TEST(AudioSend, OnOffStateAndBothDestinations) {
  t_module* m = create_audio_out("44100 1024 send");
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "audio_send");
  EXPECT_EQ(m->query(m, CTRL_AUDIO_SEND), 1);
  TestPorts ports(m, 4);
  ports.in(1) = {1, 2, 3, 4};
  std::vector<float> l(4, -1.0f), r(4, -1.0f);
  float* pair[2] = {l.data(), r.data()};
  m->control(m, CTRL_AUDIO_SEND, pair);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  set_int(m, 1, 0);
  m->process(m, 4);
  EXPECT_EQ(l, std::vector<float>(4, -1.0f));
  set_int(m, 1, 1);
  m->process(m, 4);
  EXPECT_EQ(l, ports.in(1));
  EXPECT_EQ(r, ports.in(1));
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{2, 0.0f}, {2, 1.0f}}));
  // Other ids are not taken by set (on stays) and not answered by get.
  set_int(m, 2, 0);
  t_message got{};
  EXPECT_EQ(m->get_value(m, 1, &got), 0);
  EXPECT_EQ(got.value.i, 1);
  EXPECT_EQ(m->get_value(m, 5, &got), 1);

  std::ostringstream out;
  m->save(m, out, "    ");
  EXPECT_EQ(out.str(), "     on     1\n");
  writer.count = 0;
  std::istringstream in("on 0\nfoo 3\n}\n");
  m->load(m, in);
  t_message on{};
  m->get_value(m, 1, &on);
  EXPECT_EQ(on.value.i, 0);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{1, 0.0f}, {2, 0.0f}}));
}

TEST(StartStopSend, CopiesInputOneWhenAttached) {
  t_module* m = create_master_recorder_trig("44100 1024 rec");
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "start_stop_send");
  EXPECT_EQ(m->n_inputs, 3);
  EXPECT_EQ(m->query(m, CTRL_START_STOP_SEND), 1);
  TestPorts ports(m, 3);
  ports.in(1) = {0, 1, 0};
  ports.in(2) = {5, 5, 5};
  m->process(m, 3);
  std::vector<float> dest(3, -1.0f);
  EXPECT_EQ(m->control(m, CTRL_START_STOP_SEND, dest.data()), 1);
  m->process(m, 3);
  EXPECT_EQ(dest, ports.in(1));
  t_message got{};
  EXPECT_EQ(m->get_value(m, 1, &got), 1);
  EXPECT_EQ(got.kind, MSG_POSITION_INT);
  std::istringstream in("a 1 b 2 } rest");
  m->load(m, in);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "rest");
  std::ostringstream out;
  m->save(m, out, "  ");
  EXPECT_TRUE(out.str().empty());
}

// The lamps, clip and level notices of the meter, kept by id.
struct MeterView {
  std::map<int, float> last;
  int lampPosts = 0;
  void take(const BufferedGuiQueueWriter& w) {
    for (uint32_t k = 0; k < w.count; ++k) {
      last[w.entries[k].id] = w.entries[k].value;
      lampPosts += w.entries[k].id <= 15;
    }
  }
};

TEST(Level, FullScaleLightsFourteenLampsAndTheTopPosition) {
  t_module* m = create_level("44100 1024 meter");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  ports.in(1).assign(1024, 1.0f);
  MeterView view;
  // The countdown starts at 1057 and acts once it was negative: the first
  // lamps go out at sample 1059.
  m->process(m, 1024);
  view.take(writer);
  EXPECT_EQ(view.lampPosts, 0);
  writer.count = 0;
  m->process(m, 34);
  view.take(writer);
  EXPECT_EQ(view.lampPosts, 0);
  writer.count = 0;
  m->process(m, 1);
  view.take(writer);
  EXPECT_GT(view.lampPosts, 0);
  for (int block = 0; block < 100; ++block) {
    writer.count = 0;
    m->process(m, 1024);
    view.take(writer);
  }
  // The follower settles at |2 x 1.0| = 2: 20 log10(2) above the top lamp.
  const t_level* s = reinterpret_cast<const t_level*>(m);
  EXPECT_NEAR(s->envelope, 2.0f, 1e-3f);
  const int lamps = static_cast<int>(std::log10(2.0) * 6.6666667 + 14);
  ASSERT_EQ(std::min(lamps, 14), 14);
  for (int k = 1; k <= 14; ++k)
    EXPECT_EQ(view.last[k], 1.0f) << k;
  EXPECT_EQ(view.last.count(15), 0u);
  EXPECT_EQ(view.last[20], 127.0f);
  EXPECT_EQ(view.last[21], 1.0f);
  EXPECT_EQ(view.last[22], 127.0f);
  EXPECT_LE(s->peak, 1.0f);

  // Silence: the lamps go out one by one and the clip lamp clears.
  ports.in(1).assign(1024, 0.0f);
  for (int block = 0; block < 200; ++block) {
    writer.count = 0;
    m->process(m, 1024);
    view.take(writer);
  }
  // Only the slowly falling peak keeps one low lamp lit.
  int lit = 0;
  for (int k = 1; k <= 14; ++k)
    lit += view.last[k] == 1.0f;
  EXPECT_EQ(lit, 1);
  const int peakLamp = static_cast<int>(std::log10(s->peak + 1e-10) * 6.6666667 + 14);
  EXPECT_EQ(view.last[peakLamp + 1], 1.0f);
  EXPECT_EQ(view.last[21], 0.0f);
  EXPECT_EQ(view.last[20], 0.0f);

  writer.count = 0;
  std::istringstream in("x y }");
  m->load(m, in);
  EXPECT_EQ(posted(writer),
            (std::vector<std::pair<int, float>>{{21, 0.0f}, {20, 0.0f}, {22, 0.0f}}));
}

TEST(Level, WithoutAGuiLinkItDoesNothing) {
  t_module* m = create_level("44100 1024 meter");
  RecordGuard guard(m);
  TestPorts ports(m, 64);
  ports.in(1).assign(64, NAN);
  m->process(m, 64);
  const t_level* s = reinterpret_cast<const t_level*>(m);
  EXPECT_EQ(s->envelope, 0.0f);
  // With a link, a NaN input does not make the lamp arithmetic undefined.
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  for (int k = 0; k < 40; ++k)
    m->process(m, 64);
  m->tick(m);
}

TEST(CreationLines, RatesThatCannotDivideFallBackTo44100) {
  t_module* m = create_level("0 1024 meter");
  RecordGuard guard(m);
  EXPECT_EQ(reinterpret_cast<t_level*>(m)->sample_rate, 44100.0f);
  t_module* n = create_level("");
  RecordGuard guard2(n);
  EXPECT_STREQ(n->name, "");
}

} // namespace
