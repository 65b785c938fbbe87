#include "plugin/midi_link_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugin/parameter_controllers.h"

namespace {

MidiEvent event(uint8_t status, uint8_t data1, uint8_t data2, uint32_t frame = 0) {
  MidiEvent e{};
  e.frame = frame;
  e.status = status;
  e.data1 = data1;
  e.data2 = data2;
  return e;
}

// The plug-in's storage as the controller sees it, counting every write.
struct CountingController : KvfParameterControllerInterface {
  explicit CountingController(unsigned n) : stored(n, 0.0f) {}
  void setParameter(int index, float value) override {
    calls.push_back({index, value});
    stored[index] = value;
  }
  float getParameter(int index) override { return stored[index]; }
  std::vector<float> stored;
  std::vector<std::pair<int, float>> calls;
};

// What link application writes, laid out as the DSP controller keeps it:
// values last given to the engine, changed bytes of internal parameters, the
// first `exported` parameters living in the plug-in's storage.
struct ControllerTarget {
  ControllerTarget(unsigned count, unsigned exported)
      : values(count, 0.0f), changed(count, 0), exported(exported), controller(exported) {}
  unsigned linkParameterCount() { return static_cast<unsigned>(values.size()); }
  float linkParameterValue(unsigned p) { return values[p]; }
  void linkSetParameter(unsigned p, float v, float hostPosition) {
    hostPositions.push_back(hostPosition);
    if (p < exported) {
      controller.setParameter(static_cast<int>(p), v);
    } else {
      values[p] = v;
      changed[p] = 1;
    }
  }
  std::vector<float> values;
  std::vector<uint8_t> changed;
  std::vector<float> hostPositions;  // given with each set
  unsigned exported;
  CountingController controller;
};

// Table t[v] = 1000 + v x scale: every entry distinct and non-zero.
void fill(MidiLink* link, float scale = 1.0f) {
  for (int v = 0; v < MIDI_LINK_TABLE_SIZE; ++v)
    link->setTableEntry(v, 1000.0f + static_cast<float>(v) * scale);
  link->setActive();
}

std::vector<const MidiLink*> links_of(const MidiLinkMap& map, int controlId) {
  std::vector<const MidiLink*> out;
  for (const MidiLink* l = map.firstLink(controlId); l; l = l->nextLink())
    out.push_back(l);
  return out;
}

class LinkMap : public ::testing::Test {
 protected:
  // Parameters 1..4 (0-based 0..3) are internal; the controller's storage
  // holds none unless a test builds its own target.
  MidiLinkMap map;
  ControllerTarget target{4, 0};
};

TEST(MidiEventControlId, DecodesControllersPressureAndBendOnly) {
  struct Case {
    uint8_t status, data1, data2;
    MidiControlEvent want;
  } cases[] = {
      {0xB0, 7, 100, {7, 0, 100}},
      {0xBF, 127, 0, {127, 15, 0}},
      {0xD3, 90, 0, {128, 3, 0}},   // value is data byte 2, as learning reports it
      {0xE5, 1, 64, {129, 5, 64}},
      {0x90, 60, 100, {-1, -1, -1}},  // note-on
      {0x80, 60, 0, {-1, -1, -1}},
      {0xC0, 5, 0, {-1, -1, -1}},
      {0xA0, 60, 10, {-1, -1, -1}},
      {0xF0, 0x81, 7, {-1, -1, -1}},  // internal message
      {0xB0, 200, 5, {-1, -1, -1}},   // injected data bytes above 127
      {0xB0, 7, 128, {-1, -1, -1}},
      {0xE0, 255, 1, {-1, -1, -1}},
      {0xD0, 130, 0, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    MidiControlEvent got = midi_event_control_id(event(c.status, c.data1, c.data2));
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.status) << " " << std::dec
                                      << int(c.data1) << " " << int(c.data2));
    EXPECT_EQ(got.controlId, c.want.controlId);
    EXPECT_EQ(got.channel, c.want.channel);
    EXPECT_EQ(got.value, c.want.value);
  }
}

TEST_F(LinkMap, AnyChannelLinkTakesItsControllerOnEveryChannel) {
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 3));
  for (uint8_t channel : {0, 5, 15}) {
    for (uint8_t v : {0, 1, 64, 127}) {
      map.applyLinksToEvent(event(0xB0 | channel, 7, v), target);
      EXPECT_EQ(target.values[2], 1000.0f + v);
      EXPECT_EQ(target.changed[2], 1);
    }
  }
  target.values[2] = 5.0f;
  target.changed[2] = 0;
  map.applyLinksToEvent(event(0xB0, 8, 10), target);
  map.applyLinksToEvent(event(0x90, 7, 10), target);
  EXPECT_EQ(target.values[2], 5.0f);
  EXPECT_EQ(target.changed[2], 0);
}

TEST_F(LinkMap, ChannelLinkIgnoresOtherChannels) {
  fill(map.addLink(7, 2, 1));
  map.applyLinksToEvent(event(0xB1, 7, 10), target);
  EXPECT_EQ(target.values[0], 0.0f);
  map.applyLinksToEvent(event(0xB2, 7, 10), target);
  EXPECT_EQ(target.values[0], 1010.0f);
}

TEST_F(LinkMap, PressureTakesFirstDataByteAndBendTheSecond) {
  fill(map.addLink(MIDI_CONTROL_CHANNEL_PRESSURE, MIDI_LINK_ANY_CHANNEL, 1));
  fill(map.addLink(MIDI_CONTROL_PITCH_BEND, MIDI_LINK_ANY_CHANNEL, 2));
  map.applyLinksToEvent(event(0xD4, 100, 3), target);
  EXPECT_EQ(target.values[0], 1100.0f);
  map.applyLinksToEvent(event(0xE4, 5, 90), target);
  EXPECT_EQ(target.values[1], 1090.0f);
  // A control change never reaches the pressure and bend links.
  map.applyLinksToEvent(event(0xB0, 0, 1), target);
  EXPECT_EQ(target.values[0], 1100.0f);
  EXPECT_EQ(target.values[1], 1090.0f);
}

TEST_F(LinkMap, DataBytesAbove127HaveNoEffect) {
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 1));
  fill(map.addLink(MIDI_CONTROL_CHANNEL_PRESSURE, MIDI_LINK_ANY_CHANNEL, 2));
  fill(map.addLink(MIDI_CONTROL_PITCH_BEND, MIDI_LINK_ANY_CHANNEL, 3));
  for (MidiEvent e : {event(0xB0, 7, 128), event(0xB0, 7, 255), event(0xD0, 200, 0),
                      event(0xE0, 0, 255)})
    map.applyLinksToEvent(e, target);
  EXPECT_EQ(target.values, std::vector<float>(4, 0.0f));
  // MidiLink::valueAt guards its own table index as well.
  float v = 0.0f, position = 0.0f;
  for (int outside : {-1, 128, 16383}) {
    map.firstLink(7)->valueAt(outside, &v, &position);
    EXPECT_TRUE(std::isnan(v) && std::isnan(position)) << outside;
  }
}

TEST(LinkMapTargets, ExportedGoToTheControllerAndUnchangedValuesAreNotSent) {
  MidiLinkMap map;
  ControllerTarget target(4, 2);  // parameters 1 and 2 exported, 3 and 4 internal
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 2));
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 4));
  target.values[1] = 1010.0f;  // what the table gives for 10
  target.values[3] = 1010.0f;

  map.applyLinksToEvent(event(0xB0, 7, 10), target);
  EXPECT_TRUE(target.controller.calls.empty());
  EXPECT_EQ(target.changed[3], 0);

  map.applyLinksToEvent(event(0xB0, 7, 20), target);
  ASSERT_EQ(target.controller.calls.size(), 1u);
  EXPECT_EQ(target.controller.calls[0], std::make_pair(1, 1020.0f));
  // The controller's own value of an exported parameter changes only through
  // the parameter sync; link application leaves it alone.
  EXPECT_EQ(target.values[1], 1010.0f);
  EXPECT_EQ(target.values[3], 1020.0f);
  EXPECT_EQ(target.changed[3], 1);
}

TEST_F(LinkMap, InvalidParameterIndexesAreSkipped) {
  for (int parameter : {0, -3, 5, 1 << 30})
    fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, parameter));
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 4));
  map.applyLinksToEvent(event(0xB0, 7, 3), target);
  EXPECT_EQ(target.values, (std::vector<float>{0.0f, 0.0f, 0.0f, 1003.0f}));
}

TEST_F(LinkMap, SeveralLinksActNewestFirst) {
  ControllerTarget exported(2, 2);
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 1), 1.0f);
  fill(map.addLink(7, 0, 1), 2.0f);
  fill(map.addLink(7, 0, 2), 3.0f);
  map.applyLinksToEvent(event(0xB0, 7, 10), exported);
  // The link values are compared with the controller's own values array, which
  // only the parameter sync updates for exported parameters.
  ASSERT_EQ(exported.controller.calls.size(), 3u);
  EXPECT_EQ(exported.controller.calls[0], std::make_pair(1, 1030.0f));
  EXPECT_EQ(exported.controller.calls[1], std::make_pair(0, 1020.0f));
  EXPECT_EQ(exported.controller.calls[2], std::make_pair(0, 1010.0f));
}

TEST_F(LinkMap, InactiveAndDisabledApplyNothing) {
  map.addLink(7, MIDI_LINK_ANY_CHANNEL, 1)->setTableEntry(10, 5.0f);  // never activated
  map.applyLinksToEvent(event(0xB0, 7, 10), target);
  EXPECT_EQ(target.values[0], 0.0f);
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 1));
  map.enabled = 0;
  map.applyLinksToEvent(event(0xB0, 7, 10), target);
  EXPECT_EQ(target.values[0], 0.0f);
}

TEST_F(LinkMap, AddingTheSameTripleReusesTheLinkWithAClearedTable) {
  MidiLink* first = map.addLink(7, 3, 2);
  fill(first);
  map.removeLink(7, 3, 2);
  MidiLink* again = map.addLink(7, 3, 2);
  EXPECT_EQ(again, first);
  EXPECT_FALSE(again->isMarked());
  EXPECT_FALSE(again->isActive());
  // Odd until it is active again: a walk leaves a link being refilled alone.
  EXPECT_EQ(again->fillCount() & 1u, 1u);
  for (int v = 0; v < MIDI_LINK_TABLE_SIZE; ++v)
    EXPECT_EQ(again->tableEntry(v), 0.0f);
  EXPECT_EQ(links_of(map, 7).size(), 1u);

  // Another channel or parameter is another link, put at the head.
  MidiLink* other = map.addLink(7, 4, 2);
  MidiLink* third = map.addLink(7, 3, 1);
  EXPECT_EQ(links_of(map, 7), (std::vector<const MidiLink*>{third, other, first}));
  EXPECT_EQ(first->controlId, 7);
  EXPECT_EQ(first->channel, 3);
  EXPECT_EQ(first->parameter, 2);
}

TEST_F(LinkMap, ControlIdsOutsideTheRangeAreRefused) {
  EXPECT_EQ(map.addLink(130, 0, 1), nullptr);
  EXPECT_EQ(map.addLink(-1, 0, 1), nullptr);
  EXPECT_NE(map.addLink(129, 0, 1), nullptr);
  EXPECT_NE(map.addLink(0, 0, 1), nullptr);
  map.removeLink(130, 0, 1);
  map.removeLink(-1, 0, 1);
  EXPECT_EQ(map.firstLink(130), nullptr);
  EXPECT_EQ(links_of(map, 129).size(), 1u);
}

TEST_F(LinkMap, RemovedLinkIsIgnoredAtOnceAndCompactUnlinksIt) {
  MidiLink* a = map.addLink(7, MIDI_LINK_ANY_CHANNEL, 1);
  MidiLink* b = map.addLink(7, MIDI_LINK_ANY_CHANNEL, 2);
  MidiLink* c = map.addLink(7, MIDI_LINK_ANY_CHANNEL, 3);
  fill(a);
  fill(b);
  fill(c);
  map.removeLink(7, MIDI_LINK_ANY_CHANNEL, 2);
  map.applyLinksToEvent(event(0xB0, 7, 1), target);
  EXPECT_EQ(target.values, (std::vector<float>{1001.0f, 0.0f, 1001.0f, 0.0f}));
  EXPECT_EQ(links_of(map, 7).size(), 3u);

  map.compact();
  EXPECT_EQ(links_of(map, 7), (std::vector<const MidiLink*>{c, a}));
  EXPECT_EQ(map.retiredCount(), 1u);
  // A walker that stood on the unlinked link still finds the rest of the list.
  EXPECT_EQ(b->nextLink(), a);
  map.reclaim();
  EXPECT_EQ(map.retiredCount(), 0u);

  map.applyLinksToEvent(event(0xB0, 7, 2), target);
  EXPECT_EQ(target.values, (std::vector<float>{1002.0f, 0.0f, 1002.0f, 0.0f}));
}

TEST_F(LinkMap, RemoveByParameterAndRemoveAllMarkEveryMatchingLink) {
  fill(map.addLink(7, 0, 1));
  fill(map.addLink(7, 1, 1));
  fill(map.addLink(MIDI_CONTROL_PITCH_BEND, 0, 1));
  fill(map.addLink(7, 0, 2));
  map.removeByParameter(1);
  map.compact();
  EXPECT_EQ(links_of(map, 7).size(), 1u);
  EXPECT_EQ(links_of(map, 7)[0]->parameter, 2);
  EXPECT_EQ(map.firstLink(MIDI_CONTROL_PITCH_BEND), nullptr);
  map.removeAll();
  map.compact();
  EXPECT_EQ(map.firstLink(7), nullptr);
  EXPECT_EQ(map.retiredCount(), 4u);
  // The rest is freed by the destructor (the sanitizer build checks).
}

// A 14-bit pair is reported as its MSB once its LSB follows on the same
// channel; the controllers hosts send on their own (bank select, sustain,
// the channel-mode messages) leave the report as it was.
TEST(MidiLearn, ReportsFollowTheFourteenBitRule) {
  auto report = [](int id, int value, int channel) {
    return static_cast<uint32_t>(id + value * 256 + channel * 65536 + 0x100000);
  };
  const uint32_t pair = 0x200000;
  struct Step {
    uint8_t status, data1, data2;
    uint32_t want;
  } steps[] = {
      {0xB0, 1, 64, 0x104001},                  // CC1 = 64 on channel 0
      {0xB0, 33, 10, report(1, 10, 0) | pair},  // its LSB: the pair, named by CC1
      {0xB0, 33, 11, report(1, 11, 0) | pair},  // LSBs again
      {0xB0, 1, 65, report(1, 65, 0) | pair},   // the MSB again keeps it
      {0xB0, 34, 0, report(34, 0, 0)},          // CC34 is not CC1's LSB
      {0xB1, 2, 5, report(2, 5, 1)},
      {0xB0, 34, 7, report(34, 7, 0)},          // pair across channels: no
      {0xB0, 2, 0, report(2, 0, 0)},
      {0xB0, 34, 1, report(2, 1, 0) | pair},
      {0xB0, 7, 4, report(7, 4, 0)},            // another controller ends it
      {0xB0, 31, 0, report(31, 0, 0)},
      {0xB0, 63, 0, report(31, 0, 0) | pair},   // 31 + 32
      {0xB0, 33, 5, report(33, 5, 0)},          // an LSB alone is a controller of its own
      {0xB0, 65, 9, report(65, 9, 0)},          // 33 + 32 is no pair
      // A host's stop on two channels, bank select and a panic: no reports.
      {0xB0, 64, 0, report(65, 9, 0)},
      {0xB0, 121, 0, report(65, 9, 0)},
      {0xB0, 123, 0, report(65, 9, 0)},
      {0xBF, 64, 0, report(65, 9, 0)},
      {0xBF, 123, 0, report(65, 9, 0)},
      {0xB0, 0, 1, report(65, 9, 0)},
      {0xB0, 32, 3, report(65, 9, 0)},
      {0xB0, 120, 0, report(65, 9, 0)},
      {0xB0, 127, 0, report(65, 9, 0)},
      {0xB0, 119, 2, report(119, 2, 0)},        // the highest ordinary controller
      {0xDF, 99, 0, report(128, 0, 15)},        // pressure reports data byte 2
      {0xEF, 0, 127, report(129, 127, 15)},
      {0xEF, 0, 126, report(129, 126, 15)},
  };
  std::atomic<float> slot{0.0f};
  MidiEventList list;
  ControllerTarget target(1, 0);
  for (const Step& s : steps) {
    list.clear();
    list.addEvent(0, s.status, s.data1, s.data2);
    midi_links_process_events(nullptr, slot, &list, 1, target);
    SCOPED_TRACE(::testing::Message() << "CC " << int(s.data1));
    EXPECT_EQ(slot.load(), static_cast<float>(s.want));
    EXPECT_EQ(static_cast<uint32_t>(slot.load()), s.want);  // exact as a float
  }
  // Which control ids learning takes.
  for (int id = -1; id <= MIDI_CONTROL_ID_COUNT; ++id) {
    const bool hostOwn = id == 0 || id == 32 || id == 64 || (id >= 120 && id <= 127);
    EXPECT_EQ(midi_learn_takes(id), id >= 0 && id < MIDI_CONTROL_ID_COUNT && !hostOwn) << id;
  }
}

// Table t[k] = 1000 + k on a pair link: a 14-bit position v lies on the
// line at 1000 + 127 v / 16383.
float linear_at(int v) { return static_cast<float>(1000.0 + 127.0 * v / 16383.0); }

TEST_F(LinkMap, PairLinkTakesTheMsbAndRefinesItWithTheLsbOfItsChannel) {
  MidiLink* link = map.addLink(1, 2, 1);
  ASSERT_TRUE(link->setPair(true));
  fill(link);
  fill(map.addLink(33, MIDI_LINK_ANY_CHANNEL, 2));  // CC33 as a knob of its own
  fill(map.addLink(1, MIDI_LINK_ANY_CHANNEL, 3));   // CC1 alone, 7-bit
  struct Step {
    uint8_t status, data1, data2;
    float want;  // parameter 1 after the event
  } steps[] = {
      {0xB2, 33, 40, 0.0f},                   // an LSB before any MSB: nothing
      {0xB2, 1, 10, linear_at(10 * 128)},     // MSB alone: fine part 0
      {0xB2, 33, 64, linear_at(10 * 128 + 64)},
      {0xB2, 33, 127, linear_at(10 * 128 + 127)},
      {0xB3, 33, 0, linear_at(10 * 128 + 127)},  // another channel's LSB
      {0xB3, 1, 90, linear_at(10 * 128 + 127)},  // and MSB
      {0xB2, 33, 1, linear_at(10 * 128 + 1)},    // channel 2 kept its MSB
      {0xB2, 1, 127, linear_at(127 * 128)},
      {0xB2, 33, 127, 1127.0f},                  // the top is the last entry
      {0xB2, 1, 0, 1000.0f},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << std::hex << int(s.status) << std::dec << " " << int(s.data1) << " "
                                      << int(s.data2));
    map.applyLinksToEvent(event(s.status, s.data1, s.data2), target);
    EXPECT_FLOAT_EQ(target.values[0], s.want);
  }
  // The knob on CC33 took every LSB, the 7-bit link on CC1 every MSB.
  EXPECT_EQ(target.values[1], 1127.0f);
  EXPECT_EQ(target.values[2], 1000.0f);

  // An LSB sweep under one MSB: 128 steps up, each about 1/16383 of the
  // range (127), where a 7-bit controller steps by 1/127 of it.
  map.applyLinksToEvent(event(0xB2, 1, 64), target);
  float last = target.values[0];
  for (uint8_t lsb = 1; lsb < 128; ++lsb) {
    map.applyLinksToEvent(event(0xB2, 33, lsb), target);
    EXPECT_NEAR(target.values[0] - last, 127.0f / 16383.0f, 1e-4f);
    last = target.values[0];
  }

  // A pair only for controllers 1..31.
  for (int id : {0, 32, 33, 64, static_cast<int>(MIDI_CONTROL_PITCH_BEND)})
    EXPECT_FALSE(map.addLink(id, 0, 4)->setPair(true)) << id;
  EXPECT_TRUE(map.addLink(31, 0, 4)->setPair(true));
}

// Positions between entries, against the curves the entries sample: along
// the line, by ratio (an exponential curve, which geometric interpolation
// follows exactly), or the nearer entry (a stepped parameter lands on its
// values only); host positions along the line, or the nearer entry's.
TEST_F(LinkMap, PairPositionsBetweenEntriesFollowTheLinksWay) {
  struct Case {
    MidiLinkBetween how;
    double (*curve)(double x);  // the parameter at host position x
    double tolerance;           // relative
  } cases[] = {
      {MIDI_LINK_LINEAR, [](double x) { return -24.0 + 48.0 * x; }, 1e-6},
      {MIDI_LINK_GEOMETRIC, [](double x) { return 20.0 * std::pow(1000.0, x); }, 2e-6},
      {MIDI_LINK_GEOMETRIC, [](double x) { return -0.5 * std::pow(0.01, x); }, 2e-6},
      {MIDI_LINK_NEAREST, [](double x) { return 1.0 + std::floor(x * 2.0 + 0.5); }, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    MidiLinkMap fresh;
    MidiLink* link = fresh.addLink(5, MIDI_LINK_ANY_CHANNEL, 1);
    for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k) {
      link->setTableEntry(k, static_cast<float>(c.curve(k / 127.0)));
      link->setHostPosition(k, static_cast<float>(k / 127.0));
    }
    link->setPair(true);
    link->setBetween(c.how);
    link->setActive();
    int outside = 0;
    for (int v = 0; v <= MIDI_PAIR_TOP; ++v) {
      float value = 0.0f, host = 0.0f;
      link->valueAt(v, &value, &host);
      if (c.how == MIDI_LINK_NEAREST) {
        // One of the three values: the curve's at the nearest entry.
        const double k = std::floor(v * 127.0 / 16383.0 + 0.5);
        ASSERT_EQ(value, static_cast<float>(c.curve(k / 127.0))) << v;
        ASSERT_EQ(host, static_cast<float>(k / 127.0)) << v;
        outside += value != 1.0f && value != 2.0f && value != 3.0f;
      } else {
        ASSERT_NEAR(host, v / 16383.0, 1e-6) << v;
        const double want = c.curve(v / 16383.0);
        ASSERT_NEAR(value, want, std::fabs(want) * c.tolerance) << v;
      }
    }
    EXPECT_EQ(outside, 0);
  }
}

// While the map is learning, a controller that learning takes is reported
// and moves no link (the MSB it carries is still kept for the LSB after);
// one learning never takes moves its links as ever.
TEST(MidiLearn, LearningMapMovesNoLinkWithTheControllerItReports) {
  MidiLinkMap map;
  fill(map.addLink(74, MIDI_LINK_ANY_CHANNEL, 1));
  fill(map.addLink(64, MIDI_LINK_ANY_CHANNEL, 2));
  MidiLink* pairLink = map.addLink(1, MIDI_LINK_ANY_CHANNEL, 3);
  pairLink->setPair(true);
  fill(pairLink);
  ControllerTarget target(3, 0);
  std::atomic<float> slot{0.0f};
  MidiEventList list;
  list.addEvent(0, 0xB0, 74, 9);
  list.addEvent(0, 0xB0, 64, 127);
  list.addEvent(0, 0xB0, 1, 100);
  map.setLearning(true);
  midi_links_process_events(&map, slot, &list, 1, target);
  EXPECT_EQ(target.values, (std::vector<float>{0.0f, 1127.0f, 0.0f}));
  EXPECT_EQ(slot.load(), static_cast<float>(1 + 100 * 256 + 0x100000));

  map.setLearning(false);
  list.clear();
  list.addEvent(0, 0xB0, 33, 5);  // refines the MSB that came while learning
  list.addEvent(0, 0xB0, 74, 9);
  midi_links_process_events(&map, slot, &list, 1, target);
  EXPECT_EQ(target.values, (std::vector<float>{1009.0f, 1127.0f, linear_at(100 * 128 + 5)}));
}

TEST(MidiLearn, SlotValuesThatAreNoReportStartAfresh) {
  // A slot the script cleared or filled with anything but a report.
  for (float start : {0.0f, -0.0f, -3.0f, static_cast<float>(0x200021), std::nanf(""),
                      std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    EXPECT_EQ(midi_learn_next_report(midi_learn_report_from_slot(start), 33, 1, 0), 0x100121u);
  }
  // Truncated like the integer conversion of the controller.
  EXPECT_EQ(midi_learn_report_from_slot(0x104001 + 0.75f), 0x104001u);
}

TEST(MidiLearn, ChunkStopsAtItsEndAndSkipsOtherEvents) {
  MidiLinkMap map;
  fill(map.addLink(7, MIDI_LINK_ANY_CHANNEL, 1));
  ControllerTarget target(1, 0);
  std::atomic<float> slot{0.0f};
  MidiEventList list;
  list.addEvent(0, 0xB0, 7, 5);
  list.addEvent(3, 0x90, 60, 100);  // no control id: no report, no link
  list.addEvent(9, 0xB0, 7, 6);
  list.addEvent(10, 0xB0, 7, 7);    // frame 10 is the next chunk's
  list.addEvent(11, 0xB0, 8, 8);
  midi_links_process_events(&map, slot, &list, 10, target);
  EXPECT_EQ(target.values[0], 1006.0f);
  EXPECT_EQ(slot.load(), static_cast<float>(7 + 6 * 256 + 0x100000));

  // Null list: nothing; an event with a byte above 127 leaves the report.
  midi_links_process_events(&map, slot, nullptr, 10, target);
  list.clear();
  list.addEvent(0, 0xB0, 7, 200);
  midi_links_process_events(&map, slot, &list, 10, target);
  EXPECT_EQ(slot.load(), static_cast<float>(7 + 6 * 256 + 0x100000));
  EXPECT_EQ(target.values[0], 1006.0f);
}

}  // namespace
