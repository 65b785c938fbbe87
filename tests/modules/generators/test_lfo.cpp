// The free and host-synced lfo.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/sync_input_port.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/generators/lfo.h"
#include "platform/random15.h"
#include "plugin/module_queues.h"
#include "tests/modules/generators/generator_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/test_messages.h"

namespace {

using generators_test::get;
using generators_test::load;
using generators_test::saved;

t_lfo* lfo(t_module* m) { return reinterpret_cast<t_lfo*>(m); }

int send_as(t_module* m, int kind, int id, float value) {
  t_message msg = test_message(kind, id, value);
  return m->set_value(m, &msg);
}

// A tempo-sync port whose state the test sets.
struct TestSyncPort : CSyncInputPort {
  int attached = 1;
  int isAttached() const override { return attached; }
};

// An lfo with its own output block.
struct Lfo {
  explicit Lfo(const char* line = "44100 1024 l", int frames = 1024)
      : m(create_lfo(line)), guard(m), ports(m, frames) {}
  float* out() { return ports.out(1).data(); }
  t_module* m;
  RecordGuard guard;
  TestPorts ports;
};

}  // namespace

TEST(Lfo, FrequencyLawAndReadBack) {
  const struct {
    int position;
    float hz;
    int read_back;
    int display; // id 5
  } cases[] = {{0, 0.15f, 0, 2},        {2, 0.16190669f, 2, 2},    {64, 1.7283969f, 63, 25},
               {65, 1.7956855f, 65, 26}, {127, 19.169416f, 127, 287}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    Lfo l;
    send_as(l.m, MSG_POSITION_INT, LFO_FREQUENCY, static_cast<float>(c.position));
    EXPECT_NEAR(lfo(l.m)->frequency, c.hz, c.hz * 2e-7);
    EXPECT_FLOAT_EQ(lfo(l.m)->increment, lfo(l.m)->frequency / 44100.0f);
    EXPECT_EQ(get(l.m, LFO_FREQUENCY), c.read_back);
    EXPECT_EQ(get(l.m, LFO_RATE_DISPLAY), c.display);
  }
  // A float position between two whole ones, and ids the module does not
  // answer.
  Lfo l;
  send_as(l.m, MSG_POSITION_FLOAT, LFO_FREQUENCY, 64.0f);
  EXPECT_EQ(get(l.m, LFO_FREQUENCY), 63);
  for (int id : {0, 3, 4, 6, 9}) {
    t_message out{};
    EXPECT_EQ(l.m->get_value(l.m, id, &out), 1) << id;
    EXPECT_EQ(out.value.i, 0);
  }
}

// The four waves over a few hundred samples: the tick and process of each
// pair compute the same samples, and the shapes follow their laws.
TEST(Lfo, WavesAndTheirTickProcessPairs) {
  for (int wave = 0; wave < 4; ++wave) {
    SCOPED_TRACE(wave);
    Lfo a("1000 1024 a"), b("1000 1024 b");
    for (t_module* m : {a.m, b.m}) {
      send_as(m, MSG_POSITION_INT, LFO_WAVE_TYPE, static_cast<float>(wave));
      send_as(m, MSG_POSITION_INT, LFO_FREQUENCY, 127); // 19.169416 Hz: 52 samples a cycle
      EXPECT_EQ(get(m, LFO_WAVE_TYPE), wave);
    }
    kvf_srand(5);
    a.m->process(a.m, 300);
    kvf_srand(5);
    std::vector<float> ticked;
    for (int i = 0; i < 300; ++i) {
      b.m->tick(b.m);
      ticked.push_back(b.out()[0]);
    }
    const float inc = lfo(a.m)->increment;
    float phase = 0.0f;
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(a.out()[i], ticked[static_cast<size_t>(i)]) << i;
      phase += inc;
      const bool wrapped = wave < 2 ? phase >= 1.0f : phase > 1.0f;
      if (wrapped)
        phase -= 1.0f;
      const float y = a.out()[i];
      switch (wave) {
      case 0: // integrated: -4 x increment a sample in the first half, +4 in the second
        if (wrapped) {
          ASSERT_EQ(y, 1.0f) << i;
        } else {
          const float before = i > 0 ? a.out()[i - 1] : 1.0f;
          ASSERT_NEAR(y - before, phase < 0.5f ? -4.0f * inc : 4.0f * inc, 1e-6) << i;
        }
        break;
      case 1: // the first sample after a wrap is +1
        ASSERT_EQ(y, wrapped || phase < 0.5f ? 1.0f : -1.0f) << i;
        break;
      case 2:
        ASSERT_NEAR(y, 10.392633 * phase * (2.0 * phase - 1.0) * (phase - 1.0), 8e-6) << i;
        break;
      default:
        ASSERT_LE(std::fabs(y), 1.0f) << i;
        if (!wrapped && i > 0) {
          ASSERT_EQ(y, a.out()[i - 1]) << i;
        }
      }
    }
  }
}

// The cubic's peaks, against numpy over a fine grid.
TEST(Lfo, CubicSinePeaks) {
  Lfo l("44100 1024 l");
  send_as(l.m, MSG_POSITION_INT, LFO_WAVE_TYPE, 2); // 1 Hz: one cycle in 44100 samples
  float high = -2.0f, low = 2.0f;
  for (int b = 0; b < 44; ++b) {
    l.m->process(l.m, 1024);
    for (int i = 0; i < 1024; ++i) {
      high = std::max(high, l.out()[i]);
      low = std::min(low, l.out()[i]);
    }
  }
  const std::vector<double> peaks = modal_test::python_numbers(
      "import numpy as np\n"
      "x = np.linspace(0, 1, 4000001)\n"
      "c = 10.392633 * x * (2 * x - 1) * (x - 1)\n"
      "print(c.max(), c.min())\n");
  ASSERT_EQ(peaks.size(), 2u) << "python3 with numpy is needed";
  // Single precision: within a few units of the last place of the peaks.
  EXPECT_NEAR(high, peaks[0], 5e-6);
  EXPECT_NEAR(low, peaks[1], 5e-6);
  EXPECT_NEAR(high, 1.0000316, 5e-6);
}

TEST(Lfo, WaveChangeKeepsPhaseAndValueAndUnknownTypesRunTheTriangle) {
  Lfo l;
  l.m->process(l.m, 100);
  const float phase = lfo(l.m)->phase, value = lfo(l.m)->value;
  send_as(l.m, MSG_POSITION_INT, LFO_WAVE_TYPE, 3);
  EXPECT_EQ(l.m->process, lfo_process_random);
  EXPECT_EQ(l.m->tick, lfo_tick_random);
  EXPECT_EQ(lfo(l.m)->phase, phase);
  EXPECT_EQ(lfo(l.m)->value, value);
  send_as(l.m, MSG_POSITION_INT, LFO_WAVE_TYPE, 9);
  EXPECT_EQ(get(l.m, LFO_WAVE_TYPE), 0);
  EXPECT_EQ(l.m->process, lfo_process);
  EXPECT_EQ(l.m->tick, lfo_tick);
}

// A new LFO is a triangle in its field, its pair, its state text and after a
// reload.
TEST(Lfo, NewModuleIsATriangleThroughSaveAndLoad) {
  Lfo l;
  EXPECT_EQ(get(l.m, LFO_WAVE_TYPE), 0);
  EXPECT_EQ(l.m->process, lfo_process);
  const std::string text = saved(l.m);
  EXPECT_EQ(text, "   frequency   1\n"
                  "   wave_type   0\n"
                  "   sync_on_off 0\n"
                  "   sync_value  1\n");
  Lfo other;
  send_as(other.m, MSG_POSITION_INT, LFO_WAVE_TYPE, 2);
  load(other.m, text + "}");
  EXPECT_EQ(other.m->process, lfo_process);
  EXPECT_EQ(other.m->tick, lfo_tick);
}

TEST(Lfo, LoadTakesOnlyItsKeysThenPostsWhenSaveable) {
  Lfo l;
  BufferedGuiQueueWriter writer;
  l.m->gui_writer = &writer;
  l.m->save_flag = 1;
  send_as(l.m, MSG_POSITION_INT, LFO_FREQUENCY, 64);
  writer.count = 0;
  const float frequency = lfo(l.m)->frequency;
  load(l.m, " sync_value  0.5\n unknown 3\n}");
  EXPECT_EQ(lfo(l.m)->sync_length, 0.5f);
  EXPECT_EQ(lfo(l.m)->frequency, frequency);
  EXPECT_EQ(get(l.m, LFO_WAVE_TYPE), 0);
  std::vector<int> ids;
  for (const auto& p : posted(writer))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 5, 7, 8}));

  load(l.m, "srate 22050 frequency 2 wave_type 1 sync_on_off 1 }");
  EXPECT_EQ(lfo(l.m)->sample_rate, 22050.0f);
  EXPECT_FLOAT_EQ(lfo(l.m)->increment, 2.0f / 22050.0f);
  EXPECT_EQ(l.m->process, lfo_process_square);
  EXPECT_EQ(lfo(l.m)->sync_on, 0); // no port
}

TEST(Lfo, SyncedPositionsSelectBeatLengths) {
  Lfo l;
  TestSyncPort port;
  ASSERT_EQ(l.m->query(l.m, CTRL_HOST_SYNC), 1);
  EXPECT_EQ(l.m->query(l.m, CTRL_MIDI_IN), 0);
  EXPECT_EQ(l.m->control(l.m, CTRL_MIDI_IN, &port), 0);
  ASSERT_EQ(l.m->control(l.m, CTRL_HOST_SYNC, static_cast<void*>(&port)), 1);
  send_as(l.m, MSG_POSITION_INT, LFO_SYNC_ON_OFF, 1);
  ASSERT_EQ(get(l.m, LFO_SYNC_ON_OFF), 1);
  const float* beats = get_sync_beat_table();
  const struct {
    int position;
    int entry;
    int read_back;
  } cases[] = {{127, 0, 125}, {0, 23, 3}, {72, 10, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    send_as(l.m, MSG_POSITION_INT, LFO_FREQUENCY, static_cast<float>(c.position));
    EXPECT_EQ(lfo(l.m)->sync_length, beats[c.entry]);
    EXPECT_EQ(get(l.m, LFO_SYNC_INDEX), c.entry);
    EXPECT_EQ(get(l.m, LFO_FREQUENCY), c.read_back);
  }
  // The free frequency stays as it was, and returns with sync off.
  EXPECT_EQ(lfo(l.m)->frequency, 1.0f);
  send_as(l.m, MSG_POSITION_INT, LFO_SYNC_ON_OFF, 0);
  EXPECT_EQ(lfo(l.m)->increment, 1.0f / 44100.0f);
}

// The clock follower: increment from the port's tempo, phase aligned at a
// transport start, tempo changes recompute, song position jumps do not.
TEST(Lfo, FollowerRecomputesAndAlignsAtTransportStart) {
  const struct {
    double position;
    float phase;
    float value; // the triangle's
  } starts[] = {{5.5, 0.75f, 0.0f}, {4.5, 0.25f, 0.0f}, {-0.5, 0.75f, 0.0f}, {-3.0, 0.5f, -1.0f}};
  for (const auto& s : starts) {
    SCOPED_TRACE(s.position);
    Lfo l;
    TestSyncPort port;
    l.m->control(l.m, CTRL_HOST_SYNC, static_cast<void*>(&port));
    send_as(l.m, MSG_POSITION_INT, LFO_SYNC_ON_OFF, 1);
    load(l.m, "sync_value 2 }");
    port.current.tempo = 120.0f;
    port.current.running = true;
    port.current.position = s.position;
    lfo_follow_clock(lfo(l.m));
    EXPECT_EQ(lfo(l.m)->phase, s.phase);
    EXPECT_EQ(lfo(l.m)->value, s.value);
    EXPECT_FLOAT_EQ(lfo(l.m)->increment, 1.0f / 44100.0f);
    // While it plays, a jump of the song position realigns nothing.
    lfo(l.m)->phase = 0.1f;
    port.current.position += 7.25;
    lfo_follow_clock(lfo(l.m));
    EXPECT_EQ(lfo(l.m)->phase, 0.1f);
  }

  Lfo l;
  TestSyncPort port;
  l.m->control(l.m, CTRL_HOST_SYNC, static_cast<void*>(&port));
  send_as(l.m, MSG_POSITION_INT, LFO_SYNC_ON_OFF, 1);
  send_as(l.m, MSG_POSITION_INT, LFO_FREQUENCY, 72); // one quarter note
  port.current.tempo = 120.0f;
  l.m->process(l.m, 64);
  EXPECT_FLOAT_EQ(lfo(l.m)->increment, 1.0f / 22050.0f);
  port.current.tempo = 60.0f;
  l.m->process(l.m, 64);
  EXPECT_FLOAT_EQ(lfo(l.m)->increment, 1.0f / 44100.0f);
  // A tempo that is not positive and finite keeps the increment.
  for (float tempo : {0.0f, -10.0f, NAN, INFINITY}) {
    port.current.tempo = tempo;
    l.m->process(l.m, 64);
    EXPECT_FLOAT_EQ(lfo(l.m)->increment, 1.0f / 44100.0f) << tempo;
  }
  // The tick path does not follow the clock.
  port.current.tempo = 240.0f;
  l.m->tick(l.m);
  EXPECT_FLOAT_EQ(lfo(l.m)->increment, 1.0f / 44100.0f);
}

TEST(Lfo, SyncWithoutAnAttachedPortPostsTheSwitchOff) {
  for (bool with_port : {false, true}) {
    SCOPED_TRACE(with_port);
    Lfo l;
    TestSyncPort port;
    port.attached = 0;
    if (with_port)
      l.m->control(l.m, CTRL_HOST_SYNC, static_cast<void*>(&port));
    BufferedGuiQueueWriter writer;
    l.m->gui_writer = &writer;
    send_as(l.m, MSG_POSITION_INT, LFO_SYNC_ON_OFF, 1);
    EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{7, 0.0f}}));
    EXPECT_EQ(lfo(l.m)->sync_on, 0);
    // Saveable, the frequency, rate display and sync index follow.
    writer.count = 0;
    l.m->save_flag = 1;
    send_as(l.m, MSG_POSITION_INT, LFO_SYNC_ON_OFF, 1);
    std::vector<int> ids;
    for (const auto& p : posted(writer))
      ids.push_back(p.first);
    EXPECT_EQ(ids, (std::vector<int>{7, 1, 5, 8}));
  }
}

// Lamps: looked at every 2502nd sample; the first post comes at the first
// look with the phase in the second half.
TEST(Lfo, LampsPostAtTheirChecks) {
  Lfo l("10000 1024 l"); // frequency 1: increment 0.0001
  BufferedGuiQueueWriter writer;
  l.m->gui_writer = &writer;
  for (int n = 1; n <= 5003; ++n)
    l.m->tick(l.m);
  EXPECT_EQ(writer.count, 0u);
  EXPECT_NEAR(lfo(l.m)->phase, 0.5003f, 1e-4);
  l.m->tick(l.m); // sample 5004
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{3, 0.0f}, {4, 1.0f}}));
  // Back in the first half after the wrap at 10000: the check at 10008.
  writer.count = 0;
  for (int left = 10007 - 5004; left > 0; left -= 1000)
    l.m->process(l.m, left < 1000 ? left : 1000);
  EXPECT_EQ(writer.count, 0u);
  l.m->process(l.m, 1);
  EXPECT_EQ(posted(writer), (std::vector<std::pair<int, float>>{{3, 1.0f}, {4, 0.0f}}));
}

TEST(Lfo, BadInputLeavesAWorkingModule) {
  // Creation lines with missing or malformed fields.
  for (const char* line : {"", "44100", "x y z", "-5 1024 l", "nan 1024 l"}) {
    SCOPED_TRACE(line);
    t_module* m = create_lfo(line);
    ASSERT_NE(m, nullptr);
    RecordGuard guard(m);
    EXPECT_EQ(lfo(m)->sample_rate, 44100.0f);
  }
  Lfo l;
  const float frequency = lfo(l.m)->frequency;
  // Messages of other kinds, and positions that are not numbers.
  send_as(l.m, MSG_VALUE, LFO_FREQUENCY, 3.0f);
  send_as(l.m, MSG_TEXT, LFO_WAVE_TYPE, 0.0f);
  send_as(l.m, MSG_POSITION_FLOAT, LFO_FREQUENCY, NAN);
  send_as(l.m, MSG_POSITION_FLOAT, LFO_FREQUENCY, 1e30f); // held at 127
  EXPECT_EQ(get(l.m, LFO_FREQUENCY), 127);
  EXPECT_EQ(l.m->set_value(l.m, nullptr), 0);
  load(l.m, "frequency 1 }");
  // State values that are not numbers, not finite or not positive.
  load(l.m, "frequency nan sync_value -1 srate 0 wave_type garbage frequency -3 sync_value inf");
  EXPECT_EQ(lfo(l.m)->frequency, frequency);
  EXPECT_EQ(lfo(l.m)->sync_length, 1.0f);
  EXPECT_EQ(lfo(l.m)->sample_rate, 44100.0f);
  EXPECT_EQ(get(l.m, LFO_WAVE_TYPE), 0);
  l.m->set_sample_rate(l.m, 0);
  EXPECT_EQ(lfo(l.m)->sample_rate, 44100.0f);
  l.m->process(l.m, 1024);
  for (int i = 0; i < 1024; ++i)
    ASSERT_TRUE(std::isfinite(l.out()[i]));
}
