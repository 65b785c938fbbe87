#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "modular/sync_input_port.h"
#include "modules/midi/transport.h"
#include "platform/platform_services.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"

namespace {

t_transport* rec(t_module* m) { return reinterpret_cast<t_transport*>(m); }

void setTempo(t_module* m, float bpm) {
  t_message msg{};
  msg.kind = MSG_VALUE;
  msg.id = TRANSPORT_TEMPO;
  msg.value.f = bpm;
  m->set_value(m, &msg);
}

t_message get(t_module* m, int id) {
  t_message msg{};
  m->get_value(m, id, &msg);
  return msg;
}

// A host port that is always attached; the test sets its time directly.
struct HostPort : CSyncInputPort {
  int isAttached() const override { return 1; }
};

// The last value posted for an id.
float lastPosted(const BufferedGuiQueueWriter& w, int id, float none = -1.0f) {
  float v = none;
  for (const auto& p : posted(w))
    if (p.first == id)
      v = p.second;
  return v;
}

std::vector<int> postedIds(const BufferedGuiQueueWriter& w) {
  std::vector<int> ids;
  for (const auto& p : posted(w))
    ids.push_back(p.first);
  return ids;
}

TEST(Transport, ClockOf240CyclesPerBeat) {
  t_module* m = create_transport("44100 1024 clock");
  RecordGuard guard(m);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->type_id, "transport");
  EXPECT_STREQ(m->name, "clock");
  EXPECT_EQ(rec(m)->half_period, 45.9375f);
  EXPECT_EQ(m->query(m, CTRL_HOST_SYNC), 1);
  EXPECT_EQ(m->query(m, CTRL_MIDI_IN), 0);

  // One beat at 120 BPM is 22050 samples: 240 rising edges, and the level
  // follows the phase rule (toggle once the phase passes 45.9375).
  TestPorts ports(m, 22050);
  m->process(m, 22050);
  int rising = 0;
  double phase = 0.0;
  float level = 0.0f;
  for (int i = 0; i < 22050; ++i) {
    phase += 1.0;
    if (phase > 45.9375) {
      level = 1.0f - level;
      phase -= 45.9375;
      rising += level == 1.0f;
    }
    ASSERT_EQ(ports.out(1)[i], level) << i;
    ASSERT_EQ(ports.out(2)[i], 0.0f);
    ASSERT_EQ(ports.out(3)[i], 0.0f);
  }
  EXPECT_EQ(rising, 240);
  EXPECT_EQ(ports.out(1)[44], 0.0f);
  EXPECT_EQ(ports.out(1)[45], 1.0f);

  setTempo(m, 60.0f);
  EXPECT_EQ(rec(m)->half_period, 91.875f);
  m->set_sample_rate(m, 48000);
  EXPECT_EQ(rec(m)->half_period, 48000.0f * 30.0f / (60.0f * 240.0f));
  // A tempo of 0 keeps the clock at its rate.
  setTempo(m, 0.0f);
  EXPECT_EQ(rec(m)->half_period, 48000.0f * 30.0f / (60.0f * 240.0f));
  EXPECT_EQ(rec(m)->tempo, 0.0f);
}

TEST(Transport, TempoTexts) {
  t_module* m = create_transport("44100 1024 t");
  RecordGuard guard(m);
  EXPECT_EQ(set_int(m, TRANSPORT_TEMPO_INT, 139), 0);
  EXPECT_EQ(rec(m)->tempo, 140.0f);
  EXPECT_EQ(rec(m)->own_tempo, 140.0f);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_INT).value.i, 139);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_INT).kind, MSG_POSITION_INT);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_TENTHS).value.i, 0);

  set_int(m, TRANSPORT_TEMPO_TENTHS, 5);
  EXPECT_EQ(rec(m)->tempo, 140.5f);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_INT).value.i, 139);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_TENTHS).value.i, 5);
  set_int(m, TRANSPORT_TEMPO_INT, 99); // keeps the tenths digit
  EXPECT_EQ(rec(m)->tempo, 100.5f);

  setTempo(m, 120.96f);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_INT).value.i, 120);
  EXPECT_EQ(get(m, TRANSPORT_TEMPO_TENTHS).value.i, 0);
  set_int(m, TRANSPORT_TEMPO_TENTHS, 2); // the whole part counts as 121
  EXPECT_FLOAT_EQ(rec(m)->tempo, 121.2f);
  t_message t = get(m, TRANSPORT_TEMPO);
  EXPECT_EQ(t.kind, MSG_VALUE);
  EXPECT_FLOAT_EQ(t.value.f, 121.2f);

  // The plain tempo takes kind 7 only; unknown ids are refused.
  set_int(m, TRANSPORT_TEMPO, 90);
  EXPECT_FLOAT_EQ(rec(m)->tempo, 121.2f);
  EXPECT_EQ(set_int(m, 7, 1), 1);
  EXPECT_EQ(m->get_value(m, 7, &t), 1);
}

TEST(Transport, RunStartAndState) {
  t_module* m = create_transport("44100 1024 t");
  RecordGuard guard(m);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  TestPorts ports(m, 64);
  set_int(m, TRANSPORT_START, 1);
  EXPECT_EQ(postedIds(writer), (std::vector<int>{5, 6}));
  m->process(m, 64);
  EXPECT_EQ(ports.out(3)[0], 1.0f);
  EXPECT_EQ(ports.out(3)[1], 0.0f);
  EXPECT_EQ(ports.out(2)[0], 0.0f);
  m->process(m, 64);
  EXPECT_EQ(ports.out(3)[0], 0.0f);
  set_int(m, TRANSPORT_RUNNING, 1);
  m->process(m, 64);
  EXPECT_EQ(ports.out(2), std::vector<float>(64, 1.0f));

  setTempo(m, 99.5f);
  std::ostringstream out;
  m->save(m, out, "  ");
  EXPECT_EQ(out.str(), "   tempo       99.5\n   sync_on_off 0\n");

  // Loading without a port leaves sync requested.
  writer.count = 0;
  std::istringstream in("tempo 133.25\nsync_on_off 1\nother 5\n}\nafter");
  m->load(m, in);
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "after");
  EXPECT_EQ(rec(m)->tempo, 133.25f);
  EXPECT_EQ(rec(m)->own_tempo, 133.25f);
  EXPECT_TRUE(rec(m)->sync_requested);
  EXPECT_FALSE(rec(m)->sync_active);
  EXPECT_EQ(postedIds(writer), (std::vector<int>{4, 9, 2, 3, 5}));
  EXPECT_EQ(lastPosted(writer, 4), 1.0f);
  EXPECT_EQ(lastPosted(writer, 2), 132.0f);
  EXPECT_EQ(lastPosted(writer, 3), 3.0f);
}

TEST(Transport, HostSyncStartsAndFollowsTheHost) {
  t_module* m = create_transport("44100 1024 t");
  RecordGuard guard(m);
  TestPorts ports(m, 64);
  HostPort port;
  port.current.running = false;
  port.current.tempo = 100.0f;

  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  set_int(m, TRANSPORT_SYNC, 1); // no port yet: requested
  EXPECT_EQ(postedIds(writer), (std::vector<int>{2, 3}));
  EXPECT_TRUE(rec(m)->sync_requested);
  EXPECT_EQ(get(m, TRANSPORT_SYNC).value.i, 1);
  EXPECT_EQ(m->control(m, CTRL_HOST_SYNC, static_cast<void*>(&port)), 1);
  EXPECT_TRUE(rec(m)->sync_active);
  EXPECT_FALSE(rec(m)->sync_requested);

  writer.count = 0;
  m->process(m, 64);
  EXPECT_EQ(postedIds(writer), (std::vector<int>{4, 9, 2, 3, 5}));
  EXPECT_EQ(lastPosted(writer, 2), 99.0f);
  writer.count = 0;
  m->process(m, 64); // the host did not change: no update
  EXPECT_EQ(writer.count, 0u);
  EXPECT_EQ(rec(m)->tempo, 100.0f);
  EXPECT_EQ(rec(m)->half_period, 44100.0f * 30.0f / (100.0f * 240.0f));
  EXPECT_EQ(ports.out(2)[0], 0.0f);
  EXPECT_EQ(ports.out(3)[0], 0.0f);

  port.current.running = true;
  port.current.position = 12.5;
  m->process(m, 64);
  EXPECT_EQ(ports.out(2), std::vector<float>(64, 1.0f));
  EXPECT_EQ(ports.out(3)[0], 1.0f);
  for (int i = 1; i < 64; ++i)
    EXPECT_EQ(ports.out(3)[i], 0.0f);
  EXPECT_EQ(rec(m)->last_host_position, 12.5);
  m->process(m, 64);
  EXPECT_EQ(ports.out(3)[0], 0.0f);

  // Taps are ignored while following the host.
  set_int(m, TRANSPORT_TAP, 1);
  EXPECT_FALSE(rec(m)->tap_key_down);

  // Off by id 4 keeps the host's tempo; off by id 9 restores the own tempo.
  setTempo(m, 150.0f);
  port.current.tempo = 90.0f;
  m->process(m, 64);
  EXPECT_EQ(rec(m)->tempo, 90.0f);
  set_int(m, TRANSPORT_SYNC, 0);
  EXPECT_EQ(rec(m)->tempo, 90.0f);
  set_int(m, TRANSPORT_SYNC_RESTORE, 1);
  m->process(m, 64);
  EXPECT_EQ(rec(m)->tempo, 90.0f);
  set_int(m, TRANSPORT_SYNC_RESTORE, 0);
  EXPECT_EQ(rec(m)->tempo, 150.0f);
  EXPECT_EQ(rec(m)->half_period, 44100.0f * 30.0f / (150.0f * 240.0f));
  EXPECT_EQ(get(m, TRANSPORT_SYNC_RESTORE).value.i, 0);
}

// The stopwatch on a millisecond tick the test moves.
uint32_t g_ms = 0;
uint32_t fakeTick() { return g_ms; }

class TapTempo : public ::testing::Test {
protected:
  void SetUp() override {
    savedStart = clock_start_routine;
    savedElapsed = clock_elapsed_routine;
    clock_start_routine = clock_start_ms;
    clock_elapsed_routine = clock_elapsed_ms;
    clock_set_ms_tick_source(fakeTick);
    g_ms = 1000;
  }
  void TearDown() override {
    clock_start_routine = savedStart;
    clock_elapsed_routine = savedElapsed;
    clock_set_ms_tick_source(nullptr);
  }
  void tapAt(t_module* m, uint32_t ms) {
    g_ms = ms;
    set_int(m, TRANSPORT_TAP, 1);
    g_ms = ms + 50;
    set_int(m, TRANSPORT_TAP, 0);
  }
  t_clock_start_routine savedStart;
  t_clock_elapsed_routine savedElapsed;
};

TEST_F(TapTempo, HalfSecondTapsGive120) {
  t_module* m = create_transport("44100 1024 t");
  RecordGuard guard(m);
  BufferedGuiQueueWriter writer;
  m->gui_writer = &writer;
  TestPorts ports(m, 16);
  setTempo(m, 97.0f);

  tapAt(m, 2000);
  EXPECT_EQ(rec(m)->tap_count, 1);
  EXPECT_EQ(transport_tap_average(rec(m)), 97.0f);
  m->process(m, 16);
  EXPECT_EQ(writer.count, 0u);

  tapAt(m, 2500);
  EXPECT_EQ(rec(m)->tap_count, 2);
  EXPECT_EQ(rec(m)->taps[0], 120.0f);
  m->process(m, 16);
  EXPECT_EQ(postedIds(writer), std::vector<int>{101});
  EXPECT_EQ(writer.entries[0].value, 120.0f);

  tapAt(m, 3000);
  tapAt(m, 3600); // 100 BPM
  EXPECT_EQ(rec(m)->tap_count, 4);
  EXPECT_FLOAT_EQ(transport_tap_average(rec(m)), (120.0f + 120.0f + 100.0f) / 3.0f);
  tapAt(m, 4200); // the oldest entry leaves
  EXPECT_EQ(rec(m)->tap_count, 4);
  EXPECT_FLOAT_EQ(transport_tap_average(rec(m)), (120.0f + 100.0f + 100.0f) / 3.0f);

  // Pressing twice without a release counts once.
  g_ms = 4700;
  set_int(m, TRANSPORT_TAP, 1);
  g_ms = 4800;
  set_int(m, TRANSPORT_TAP, 1);
  set_int(m, TRANSPORT_TAP, 0);
  EXPECT_EQ(rec(m)->taps[2], 120.0f);

  // A pause above 2 s starts a new series.
  tapAt(m, 7000);
  EXPECT_EQ(rec(m)->tap_count, 1);
  // A key held for more than a second also does.
  g_ms = 7500;
  set_int(m, TRANSPORT_TAP, 1);
  EXPECT_EQ(rec(m)->tap_count, 2);
  g_ms = 8600;
  set_int(m, TRANSPORT_TAP, 0);
  tapAt(m, 8700);
  EXPECT_EQ(rec(m)->tap_count, 1);
}

TEST(TransportLinkTest, KeepsOnlyTransportRecords) {
  t_module* t = create_transport("44100 1024 t");
  RecordGuard guard(t);
  TransportLink link;
  EXPECT_EQ(link.tempo(), 120.0f);
  link.attach(t);
  EXPECT_EQ(link.get(), t);
  setTempo(t, 87.0f);
  EXPECT_EQ(link.tempo(), 87.0f);
  for (const char* id : {"transport2", "transpor", ""}) {
    free(t->type_id);
    t->type_id = strdup(id);
    link.attach(t);
    EXPECT_EQ(link.get(), nullptr) << id;
  }
  link.attach(nullptr);
  EXPECT_EQ(link.tempo(), 120.0f);
}

TEST(MasterSyncInput, CopiesItsThreeSources) {
  t_module* m = create_master_sync_input("44100 1024 slave");
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "transport_slave");
  EXPECT_EQ(m->query(m, CTRL_VIRTUAL_SYNC_INPUT), 1);
  TestPorts ports(m, 4);
  ports.out(2).assign(4, 9.0f);
  m->process(m, 4);
  EXPECT_EQ(ports.out(2), std::vector<float>(4, 0.0f));
  std::vector<float> a{1, 2, 3, 4}, c{5, 6, 7, 8};
  float* sources[3] = {a.data(), nullptr, c.data()};
  EXPECT_EQ(m->control(m, CTRL_VIRTUAL_SYNC_INPUT, sources), 1);
  ports.out(2).assign(4, 9.0f);
  m->process(m, 4);
  EXPECT_EQ(ports.out(1), a);
  EXPECT_EQ(ports.out(2), std::vector<float>(4, 0.0f));
  EXPECT_EQ(ports.out(3), c);
}

} // namespace
