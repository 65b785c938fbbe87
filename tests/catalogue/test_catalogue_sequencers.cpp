// The sequencer catalogue entries, and a sequencer in a scripted graph that
// follows a host through the "transport" module: clock, start, stop and the
// reset of a restart.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <string>
#include "modular/module.h"
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/sync_input_port.h"

using namespace vo_test;

namespace {

class CatalogueSequencers : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository); // "transport"
  }

  // One host block with the host's transport; both channels are kept.
  void host(int frames, bool playing, double tempo) {
    DSPTransport transport{playing, 0.0, tempo};
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, nullptr, outputs, frames, 0, 2, &transport);
    gate.insert(gate.end(), left.begin(), left.end());
    clock.insert(clock.end(), right.begin(), right.end());
  }

  std::vector<float> gate, clock;

  // A song sequencer on the clock, start/stop and reset outputs of a multi
  // sequencer in song mode: output k of both, block after block, through
  // start, the stop that "once" makes at the end of the song, a restart and a
  // Stop message.
  void chain_follows(int k) {
    const std::string script =
        "g.add('multi', 'sequencer')\n"
        "g.add('song', 'sequencer_cv_s')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "for i = 1, 3 do g.connect('multi', i, 'song', i) end\n"
        "g.connect('multi', " + std::to_string(k) + ", 'out', 1)\n"
        "g.connect('song', " + std::to_string(k) + ", 'out', 2)\n"
        "g.setOldSchoolValue('multi', 4, 599)\n"   // 600 beats per minute
        "g.setOldSchoolValue('multi', 11, 1)\n"    // song mode
        "g.setOldSchoolValue('multi', 14, 1)\n"    // once
        "g.setOldSchoolValue('multi', 320, 1)\n"   // row 0: pattern 0
        "g.setOldSchoolValue('multi', 384, 1)\n"   // played twice
        "g.setOldSchoolValue('multi', 321, 2)\n"   // row 1: pattern 1
        "for i = 0, 15 do g.setOldSchoolValue('multi', 96 + i, 1) end\n"
        "g.setOldSchoolValue('song', 10, 1)\n"     // clock input
        "g.setOldSchoolValue('song', 11, 1)\n"
        "g.setOldSchoolValue('song', 320, 1)\n"
        "g.setOldSchoolValue('multi', 1, 1)\n";    // play
    build(script);
    t_module* multi = module("multi");
    ASSERT_NE(multi, nullptr);
    ASSERT_NE(module("song"), nullptr);
    auto message = [&](int id, int value) {
      t_message m{};
      m.kind = MSG_POSITION_INT;
      m.id = id;
      m.value.i = value;
      EXPECT_EQ(multi->set_value(multi, &m), 0);
    };
    std::vector<float> first, second;
    for (int b = 0; b < 400; ++b) {
      if (b == 200)
        message(1, 1); // start again
      if (b == 300)
        message(2, 1); // Stop: a reset and the stop
      process(512);
      first.insert(first.end(), left.begin(), left.end());
      second.insert(second.end(), right.begin(), right.end());
    }
    int rises = 0;
    for (size_t n = 0; n < first.size(); ++n) {
      ASSERT_EQ(second[n], first[n]) << "output " << k << " sample " << n;
      if (n > 0 && first[n] == 1.0f && first[n - 1] == 0.0f)
        ++rises;
    }
    // Clock edges by the thousand; two starts; three resets (the end of the
    // song, the start after it, and the Stop message).
    const int expected_rises[] = {0, 1000, 2, 2};
    EXPECT_GE(rises, expected_rises[k]) << "output " << k;
  }
};

TEST_F(CatalogueSequencers, EntriesMakeTheirModules) {
  struct Row {
    const char* id;
    const char* start_stop;
    std::vector<const char*> outputs;
    int record_outputs;
  };
  const std::vector<const char*> dg = {"Sync Signal", "Start / Stop Signal", "Reset Signal",
                                       "First Gate Signal", "Second Gate Signal"};
  const std::vector<const char*> sg = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "Gate Signal"};
  const std::vector<const char*> cv = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "CV Signal"};
  const std::vector<const char*> multi = {"Sync Signal", "Start / Stop Signal", "Reset Signal", "Gate Signal",
                                          "Pitch Signal", "Velocity Signal", "Slide Signal"};
  // The registration order: each kind with songs, then without.
  const Row rows[] = {
      {"sequencer_dg_s", "Start / Stop Signal", dg, 5},
      {"sequencer_dg", "Start / Stop Signal", dg, 5},
      {"sequencer_sg_s", "Start / Stop Signal", sg, 4},
      {"sequencer_sg", "Start / Stop Signal", sg, 4},
      {"sequencer_cv_s", "Start / Stop Signal", cv, 4},
      // The catalogue names four outputs; the record has five.
      {"sequencer_cv", "Start / Stop signal", cv, 5},
      {"sequencer", "Start / Stop Signal", multi, 7},
  };
  const KVFCategoryUse* category = repository.getCategory("Sequencers");
  ASSERT_NE(category, nullptr);
  ASSERT_EQ(category->getModuleTypeCount(), 7);
  for (int k = 0; k < 7; ++k) {
    const Row& r = rows[k];
    SCOPED_TRACE(r.id);
    const KVFModuleTypeUse* type = category->getModuleTypeAt(static_cast<unsigned>(k));
    EXPECT_STREQ(type->getTypeId(), r.id);
    ASSERT_EQ(type->getInputCount(), 3);
    EXPECT_STREQ(type->getInputName(0), "Sync Signal");
    EXPECT_STREQ(type->getInputName(1), r.start_stop);
    EXPECT_STREQ(type->getInputName(2), "Reset Signal");
    ASSERT_EQ(type->getOutputCount(), static_cast<int>(r.outputs.size()));
    for (size_t o = 0; o < r.outputs.size(); ++o)
      EXPECT_STREQ(type->getOutputName(static_cast<unsigned>(o)), r.outputs[o]);
    ASSERT_EQ(type->getMessageCount(), 7);
    const int order[] = {4, 5, 10, 6, 1, 2, 14};
    for (int m = 0; m < 7; ++m)
      EXPECT_EQ(type->getMessage(static_cast<unsigned>(m))->getId(), order[m]);
    EXPECT_STREQ(type->getMessage(1)->getName(), "Tempo (fine)");
    EXPECT_STREQ(type->getMessage(6)->getText(), "Play the sequence once instead of looping");

    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(type) + "made";
    t_module* m = type->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, r.id);
    EXPECT_STREQ(m->name, "made");
    EXPECT_EQ(m->n_inputs, 3);
    EXPECT_EQ(m->n_outputs, r.record_outputs);
    module_free_tree(m);
  }
  // Registering again adds and changes nothing.
  registerSequencerTypes(&repository);
  EXPECT_EQ(category->getModuleTypeCount(), 7);
}

TEST_F(CatalogueSequencers, FollowsAHostThroughTheTransport) {
  build("g.add('clock', 'transport')\n"
        "g.add('seq', 'sequencer_sg')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "for i = 1, 3 do g.connect('clock', i, 'seq', i) end\n"
        "g.connect('seq', 4, 'out', 1)\n"
        "g.connect('seq', 1, 'out', 2)\n"
        "g.setOldSchoolValue('clock', 4, 1)\n"   // follow the host
        "g.setOldSchoolValue('seq', 10, 1)\n"    // clock input
        "for i = 0, 15 do g.setOldSchoolValue('seq', 96 + i, 1) end\n");
  ASSERT_NE(module("seq"), nullptr);
  ASSERT_NE(module("clock"), nullptr);

  for (int b = 0; b < 4; ++b)
    host(512, false, 120.0);
  size_t started = gate.size();
  for (int b = 0; b < 90; ++b)
    host(512, true, 120.0);
  for (int b = 0; b < 77; ++b)
    host(512, true, 150.0); // a tempo change in the middle of a pattern
  const size_t stopping = gate.size();
  for (int b = 0; b < 20; ++b)
    host(512, false, 150.0);
  const size_t restarted = gate.size();
  for (int b = 0; b < 60; ++b)
    host(512, true, 150.0);

  // Rising edges of the clock the sequencer follows, and of its gate.
  std::vector<size_t> edges, rises;
  for (size_t n = 1; n < clock.size(); ++n) {
    if (clock[n] == 1.0f && clock[n - 1] == 0.0f)
      edges.push_back(n);
    if (gate[n] == 1.0f && gate[n - 1] != 1.0f)
      rises.push_back(n);
  }
  auto edge_index = [&](size_t sample) {
    for (size_t k = 0; k < edges.size(); ++k)
      if (edges[k] == sample)
        return static_cast<long>(k);
    return -1L;
  };
  ASSERT_GT(rises.size(), 20u);
  // Nothing before the host starts; the first step on the first edge after.
  EXPECT_GT(rises[0], started);
  const long first = edge_index(rises[0]);
  ASSERT_GE(first, 0);
  EXPECT_EQ(edges[static_cast<size_t>(first - 1)] < started, true);
  // Every step on its edge, 60 edges apart, across the tempo change, until
  // the stop; after the restart the reset makes the first step fall on the
  // first edge again.
  long before_stop = 0;
  size_t k = 1;
  for (; k < rises.size() && rises[k] < restarted; ++k) {
    const long e = edge_index(rises[k]);
    ASSERT_GE(e, 0) << k;
    EXPECT_EQ(e - edge_index(rises[k - 1]), 60) << k;
    before_stop = e;
  }
  EXPECT_GT(before_stop, 0);
  // The stop came in the middle of a step: without the reset the next step
  // would come later than the first edge after the restart.
  long edges_at_stop = 0;
  for (size_t e = 0; e < edges.size() && edges[e] < stopping; ++e)
    edges_at_stop = static_cast<long>(e);
  EXPECT_GT((edges_at_stop - before_stop) % 60, 1);
  ASSERT_LT(k, rises.size());
  const long restart_first = edge_index(rises[k]);
  ASSERT_GE(restart_first, 0);
  EXPECT_LT(edges[static_cast<size_t>(restart_first - 1)], restarted);
  for (++k; k < rises.size(); ++k)
    EXPECT_EQ(edge_index(rises[k]) - edge_index(rises[k - 1]), 60) << k;
  // The gate is 0 while stopped.
  for (size_t n = stopping + 2048; n < restarted; ++n)
    ASSERT_EQ(gate[n], 0.0f) << n;
}

TEST_F(CatalogueSequencers, SongSequencerFollowsTheMultiSequencerClock) { chain_follows(1); }
TEST_F(CatalogueSequencers, SongSequencerFollowsTheMultiSequencerStartStop) { chain_follows(2); }
TEST_F(CatalogueSequencers, SongSequencerFollowsTheMultiSequencerResets) { chain_follows(3); }

} // namespace
