// A MIDI link's move of a host parameter is queued for the host: at once
// with the link's own host position, or, for a link without positions,
// through the idle pass that works the position out (as for a program
// change's values). Internal parameters are the host's concern not at all.
#include <gtest/gtest.h>

#include "tests/plugin/test_synth_controller_rig.h"

using kvf_test::ControllerRig;

TEST(SynthControllerLinks, LinkMovesAreQueuedForTheHost) {
  ControllerRig rig("callbacks = {}");
  rig.controller->resume(44100.0f);
  ASSERT_EQ(rig.eval(R"(
    synth.enableMIDILinks()
    local map = synth.midiMapController
    map:Add(7, nil, 2, {0.25, 0.75}, {positions = {0.1, 0.9}})  -- exported, positions known
    map:Add(8, nil, 1, {0.5})                                    -- exported, none
    map:Add(9, nil, 5, {0.125})                                  -- internal
  )"), "nil");
  MidiEventList host;
  host.addEvent(0, 0xB0, 7, 100);
  host.addEvent(0, 0xB0, 8, 3);
  host.addEvent(0, 0xB0, 9, 3);
  rig.chunk(16, &host);
  const auto positions = rig.parameters.positionsQueued();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].index, 1);
  EXPECT_EQ(positions[0].plain, 0.75f);
  EXPECT_EQ(positions[0].position, 0.9f);
  EXPECT_FLOAT_EQ(rig.parameters.getParameter(0), 0.5f);
  // The worker's idle pass queues the other for its position to be worked out.
  ASSERT_TRUE(ControllerRig::waitFor([&] { return !rig.parameters.valuesQueued().empty(); }));
  EXPECT_EQ(rig.parameters.valuesQueued(), std::vector<int>{0});
}
