#include "modular/sync_input_port.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Beats covered by n samples at `tempo` BPM and `rate` Hz, in double.
double beats(int n, double tempo, double rate) { return n * tempo / (60.0 * rate); }

TEST(SyncInputPort, StartsStoppedAt120AndAnswersItsKind) {
  std::unique_ptr<CSyncInputPort> plain(new CSyncInputPort);
  std::unique_ptr<CSyncInputPort> host(new KvfSyncInputPort);
  for (const CSyncInputPort* p : {plain.get(), host.get()}) {
    EXPECT_FALSE(p->current.running);
    EXPECT_EQ(p->current.tempo, 120.0f);
    EXPECT_EQ(p->current.position, 0.0);
    EXPECT_FALSE(p->next.running);
    EXPECT_EQ(p->next.tempo, 120.0f);
    EXPECT_EQ(p->next.position, 0.0);
  }
  EXPECT_EQ(plain->isAttached(), 0);
  EXPECT_EQ(plain->isHostSynced(), 0);
  // The host port says so whether or not a transport is set at the moment.
  EXPECT_EQ(host->isAttached(), 1);
  EXPECT_EQ(host->isHostSynced(), 1);
}

TEST(SyncInputPort, FreeRunningCountsBeatsAtItsOwnTempo) {
  CSyncInputPort plain;
  KvfSyncInputPort host; // no transport: the same free run
  for (CSyncInputPort* p : {static_cast<CSyncInputPort*>(&plain), static_cast<CSyncInputPort*>(&host)}) {
    p->advance(44100, 44100.0f);
    EXPECT_EQ(p->current.position, 0.0);
    EXPECT_EQ(p->next.position, 2.0);
    EXPECT_FALSE(p->current.running);
    p->advance(512, 48000.0f);
    EXPECT_EQ(p->current.position, 2.0);
    EXPECT_NEAR(p->next.position, 2.0 + beats(512, 120, 48000), 1e-6);
    p->advance(0, 48000.0f);
    EXPECT_EQ(p->current.position, p->next.position);
  }
}

TEST(SyncInputPort, PlayingTransportGivesPositionTempoAndPrediction) {
  struct Case {
    int frames;
    float rate;
  };
  for (const Case c : {Case{512, 44100.0f}, Case{1024, 48000.0f}, Case{1, 96000.0f}, Case{64, 22050.0f}}) {
    KvfSyncInputPort port;
    const DSPTransport t{true, 16.0, 90.0};
    port.transport = &t;
    port.advance(c.frames, c.rate);
    EXPECT_TRUE(port.current.running);
    EXPECT_EQ(port.current.tempo, 90.0f);
    EXPECT_EQ(port.current.position, 16.0);
    EXPECT_TRUE(port.next.running);
    EXPECT_EQ(port.next.tempo, 90.0f);
    EXPECT_NEAR(port.next.position, 16.0 + beats(c.frames, 90, c.rate), 2e-6) << c.frames;
  }
}

TEST(SyncInputPort, FollowsTempoChangesAndJumpsOfTheHost) {
  KvfSyncInputPort port;
  DSPTransport t{true, 4.0, 120.0};
  port.transport = &t;
  port.advance(441, 44100.0f);
  EXPECT_NEAR(port.next.position, 4.0 + beats(441, 120, 44100), 1e-6);
  // The host's position wins over the prediction while playing (a loop jump).
  t = DSPTransport{true, 1.0, 60.0};
  port.advance(441, 44100.0f);
  EXPECT_EQ(port.current.position, 1.0);
  EXPECT_EQ(port.current.tempo, 60.0f);
  EXPECT_NEAR(port.next.position, 1.0 + beats(441, 60, 44100), 1e-6);
  // A tempo that is not a float value is narrowed.
  t.tempo = 133.333333333;
  port.advance(441, 44100.0f);
  EXPECT_EQ(port.current.tempo, static_cast<float>(133.333333333));
}

TEST(SyncInputPort, StoppedTransportContinuesFromThePrediction) {
  KvfSyncInputPort port;
  DSPTransport t{true, 16.0, 90.0};
  port.transport = &t;
  port.advance(512, 48000.0f);
  const double predicted = port.next.position;

  // The host stops and reports some other position: the port ignores it.
  t = DSPTransport{false, 100.0, 90.0};
  port.advance(512, 48000.0f);
  EXPECT_FALSE(port.current.running);
  EXPECT_EQ(port.current.position, predicted);
  EXPECT_NEAR(port.next.position, 16.0 + beats(1024, 90, 48000), 4e-6);

  // Still stopped, at a new tempo: the counter keeps running at that tempo.
  t.tempo = 180.0;
  const double before = port.next.position;
  port.advance(512, 48000.0f);
  EXPECT_EQ(port.current.position, before);
  EXPECT_EQ(port.current.tempo, 180.0f);
  EXPECT_NEAR(port.next.position, before + beats(512, 180, 48000), 4e-6);

  // Playing again takes the host's position at once.
  t = DSPTransport{true, 32.0, 180.0};
  port.advance(512, 48000.0f);
  EXPECT_TRUE(port.current.running);
  EXPECT_EQ(port.current.position, 32.0);

  // Removing the transport makes the port free-running from its prediction.
  const double last = port.next.position;
  port.transport = nullptr;
  port.advance(512, 48000.0f);
  EXPECT_EQ(port.current.position, last);
}

TEST(SyncInputPort, UnusableRateLeavesTheCounterFinite) {
  CSyncInputPort plain;
  KvfSyncInputPort host;
  const DSPTransport t{false, 0.0, 120.0};
  host.transport = &t;
  for (CSyncInputPort* p : {static_cast<CSyncInputPort*>(&plain), static_cast<CSyncInputPort*>(&host)}) {
    p->advance(44100, 44100.0f);
    p->advance(512, 0.0f);
    p->advance(0, 0.0f);
    EXPECT_TRUE(std::isfinite(p->current.position));
    EXPECT_TRUE(std::isfinite(p->next.position));
    p->advance(44100, 44100.0f);
    EXPECT_NEAR(p->next.position, 4.0, 1e-6);
  }
}

// Records named as the chain's default expects.
struct Group;
struct State {
  int holdLength = 0;
  int holdCounter = 0;
  bool active = false;
  Group* parent = nullptr;
};
struct Group {
  int activeCount = 0;
  int memberCount = 0;
  State* groupState = nullptr;
};

// voice -> poly group -> mono state -> top group -> top state.
struct Chain {
  State voice{100, 0, false, &poly};
  Group poly{0, 4, &mono};
  State mono{400, 0, false, &top};
  Group top{0, 1, &topState};
  State topState{800, 0, false, nullptr};
};

TEST(TriggerChain, FireWakesEveryGroupUpward) {
  Chain c;
  TriggerChain::fire(&c.poly);
  EXPECT_EQ(c.poly.activeCount, 1);
  EXPECT_TRUE(c.mono.active);
  EXPECT_EQ(c.mono.holdCounter, 400);
  EXPECT_EQ(c.top.activeCount, 1);
  EXPECT_TRUE(c.topState.active);
  EXPECT_EQ(c.topState.holdCounter, 800);
  EXPECT_FALSE(c.voice.active); // fire starts at the group, not below it
}

TEST(TriggerChain, FullGroupKeepsItsCountButRearms) {
  Chain c;
  c.poly.activeCount = 4;
  c.mono.active = true;
  c.mono.holdCounter = 7;
  TriggerChain::fire(&c.poly);
  EXPECT_EQ(c.poly.activeCount, 4);
  EXPECT_EQ(c.mono.holdCounter, 400);
}

TEST(TriggerChain, StopsAtTheFirstActiveStateAfterRearmingIt) {
  Chain c;
  c.mono.active = true;
  c.mono.holdCounter = 3;
  TriggerChain::fire(&c.poly);
  EXPECT_EQ(c.poly.activeCount, 1);
  EXPECT_EQ(c.mono.holdCounter, 400);
  EXPECT_EQ(c.top.activeCount, 0);
  EXPECT_FALSE(c.topState.active);
  EXPECT_EQ(c.topState.holdCounter, 0);
}

TEST(TriggerChain, EndsAtAGroupWithoutStateOrAtNull) {
  Group lone{0, 2, nullptr};
  TriggerChain::fire(&lone);
  EXPECT_EQ(lone.activeCount, 1);
  TriggerChain::fire(static_cast<Group*>(nullptr));
  TriggerChain::wake<Group>(nullptr);
}

TEST(TriggerChain, WakeStartsOneLevelLower) {
  Chain c;
  TriggerChain::wake<Group>(&c.voice);
  EXPECT_TRUE(c.voice.active);
  EXPECT_EQ(c.voice.holdCounter, 100);
  EXPECT_EQ(c.poly.activeCount, 1);
  EXPECT_TRUE(c.mono.active);
  EXPECT_TRUE(c.topState.active);

  // A voice that is already awake is only re-armed.
  c.voice.holdCounter = 5;
  TriggerChain::wake<Group>(&c.voice);
  EXPECT_EQ(c.voice.holdCounter, 100);
  EXPECT_EQ(c.poly.activeCount, 1);
}

// Records with other member names reach the chain through a specialisation.
struct Saver;
struct SaverGroup {
  Saver* states;
  int activeCount;
  int size;
  Saver* chained;
};
struct Saver {
  int hold;
  int countdown;
  bool active;
  SaverGroup* group;
};

} // namespace

template <>
struct TriggerChainLinks<SaverGroup> {
  using State = Saver;
  static int& activeCount(SaverGroup& g) { return g.activeCount; }
  static int memberCount(const SaverGroup& g) { return g.size; }
  static Saver* groupState(SaverGroup& g) { return g.chained; }
  static int holdLength(const Saver& s) { return s.hold; }
  static int& holdCounter(Saver& s) { return s.countdown; }
  static bool& active(Saver& s) { return s.active; }
  static SaverGroup* parent(Saver& s) { return s.group; }
};

namespace {

TEST(TriggerChain, OtherRecordsThroughTheirLinks) {
  Saver mono{4000, 0, false, nullptr};
  Saver voices[2] = {{2000, 0, false, nullptr}, {2000, 0, false, nullptr}};
  SaverGroup poly{voices, 2, 2, &mono};
  voices[0].group = voices[1].group = &poly;
  TriggerChain::wake<SaverGroup>(&voices[1]);
  EXPECT_TRUE(voices[1].active);
  EXPECT_EQ(voices[1].countdown, 2000);
  EXPECT_EQ(poly.activeCount, 2); // already at its size
  EXPECT_TRUE(mono.active);
  EXPECT_EQ(mono.countdown, 4000);
}

} // namespace
