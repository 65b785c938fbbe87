// The LFO entries of "Generators" and extra row 1, and the three LFOs in
// scripted graphs: a transport's clock driving sync_lfo, a host-synced lfo,
// and the voices of a polyphonic qd_sync_lfo restarting together.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_tree.h"
#include "modular/sync_input_port.h"
#include "modules/generators/lfo.h"
#include "modules/generators/qd_sync_lfo.h"
#include "modules/generators/sync_lfo.h"
#include "tests/catalogue/catalogue_test_support.h"

using namespace vo_test;

namespace {

class CatalogueLfos : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository); // "transport", "qd_sync_lfo"
  }

  // One host block; the left channel is kept.
  void host(int frames, DSPTransport* transport) {
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, nullptr, outputs, frames, 0, 2, transport);
    heard.insert(heard.end(), left.begin(), left.end());
  }

  void send(const char* name, int id, int position) {
    t_message m{};
    m.kind = MSG_POSITION_INT;
    m.id = id;
    m.slot = module(name)->slot_number;
    m.value.i = position;
    engine->control(DSP_SET_PARAMETER, &m, nullptr);
  }

  std::vector<float> heard;
};

}  // namespace

TEST_F(CatalogueLfos, Entries) {
  const KVFModuleTypeUse* lfo = repository.getModuleType("lfo");
  ASSERT_NE(lfo, nullptr);
  EXPECT_EQ(lfo->getCreator(), create_lfo);
  EXPECT_STREQ(lfo->getName(), "Lfo");
  EXPECT_STREQ(lfo->getCategory()->getName(), "Generators");
  EXPECT_EQ(lfo->getInputCount(), 0);
  EXPECT_EQ(catalogue_test::names(lfo->getOutputCount(), &KVFModuleTypeUse::getOutputName, lfo),
            std::vector<std::string>{"Output Signal"});
  ASSERT_EQ(lfo->getMessageCount(), 2);
  EXPECT_EQ(lfo->getSettingCount(), 2);
  EXPECT_EQ(std::string(lfo->getHelp()).substr(0, 15), "{{\\b Lfo} \\par ");

  const KVFModuleTypeUse* sync = repository.getModuleType("sync_lfo");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->getCreator(), create_sync_lfo);
  EXPECT_STREQ(sync->getName(), "Sync Lfo");
  EXPECT_EQ(catalogue_test::names(sync->getInputCount(), &KVFModuleTypeUse::getInputName, sync),
            (std::vector<std::string>{"Sync Input", "Reset Input"}));
  EXPECT_EQ(catalogue_test::names(sync->getOutputCount(), &KVFModuleTypeUse::getOutputName, sync),
            (std::vector<std::string>{"Sync Output", "Reset Output", "Signal Output"}));
  ASSERT_EQ(sync->getMessageCount(), 9);
  EXPECT_EQ(sync->getSettingCount(), 2);

  const KVFModuleTypeUse* qd = repository.getModuleType("qd_sync_lfo");
  ASSERT_NE(qd, nullptr);
  EXPECT_EQ(qd->getCreator(), create_qd_sync_lfo);
  EXPECT_STREQ(qd->getCategory()->getName(), kExtraModuleTypesCategory);
  EXPECT_STREQ(qd->getHelp(), "Extra module");

  // Lines of the entries' defaults make working modules.
  for (const char* id : {"lfo", "sync_lfo", "qd_sync_lfo"}) {
    SCOPED_TRACE(id);
    const KVFModuleTypeUse* t = repository.getModuleType(id);
    const std::string line = "44100 1024 " + VozOzeva::defaultCreationArgs(t) + " k1";
    t_module* m = t->createInstance(line.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_id, id);
    EXPECT_STREQ(m->name, "k1");
    module_free_tree(m);
  }
}

// The transport's clock (toggling every 45.9375 samples at 120 BPM) drives
// sync_lfo on its clock input: a cycle of steps 20 lasts 60 rising edges,
// 60 x 91.875 samples.
TEST_F(CatalogueLfos, TransportClockDrivesSyncLfo) {
  build("g.add('clock', 'transport')\n"
        "g.add('lfo', 'sync_lfo')\n"
        "g.connect('clock', 1, 'lfo', 1)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('lfo', 3, 'out', 1)\n"
        "g.setOldSchoolValue('lfo', 1, 1)\n"   // clock input
        "g.setOldSchoolValue('lfo', 4, 20)\n"
        "g.setOldSchoolValue('lfo', 7, 0)\n"); // a rising ramp
  ASSERT_NE(module("lfo"), nullptr);
  for (int b = 0; b < 260; ++b)
    host(1024, nullptr);
  std::vector<size_t> drops;
  for (size_t n = 1; n < heard.size(); ++n)
    if (heard[n] < heard[n - 1] - 1.0f)
      drops.push_back(n);
  ASSERT_GE(drops.size(), 40u);
  const double cycle = static_cast<double>(drops.back() - drops[1]) / static_cast<double>(drops.size() - 2);
  EXPECT_NEAR(cycle, 60 * 2 * 45.9375, 0.05);
}

// A synced lfo of one quarter note at a host playing 120 BPM: the transport
// start at song position 0.5 puts the triangle at phase 0.5 (-1), and the
// cycle lasts 22050 frames from there.
TEST_F(CatalogueLfos, HostSyncedLfoFollowsTheSongPosition) {
  build("g.add('lfo', 'lfo')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('lfo', 1, 'out', 1)\n");
  ASSERT_NE(module("lfo"), nullptr);
  // Sync needs the engine's tempo-sync port, handed over when the graph
  // starts.
  send("lfo", LFO_SYNC_ON_OFF, 1);
  send("lfo", LFO_FREQUENCY, 72); // one quarter note
  EXPECT_EQ(reinterpret_cast<t_lfo*>(module("lfo"))->sync_on, 1);
  DSPTransport transport{true, 0.5, 120.0};
  const int frames = 512;
  for (int b = 0; b < 200; ++b) {
    host(frames, &transport);
    transport.ppq += frames / 22050.0;
  }
  // The triangle from phase 0.5: rises from -1 to +1 over 11025 frames,
  // then starts again from +1 every 22050 frames.
  // (Over the first cycles: a float phase drifts by a few samples a cycle.)
  for (size_t n = 0; n < 11025 + 2 * 22050; n += 97) {
    const double p = std::fmod(0.5 + (n + 1) / 22050.0, 1.0);
    const double expected = p < 0.5 ? 1.0 - 4.0 * p : 4.0 * p - 3.0;
    ASSERT_NEAR(heard[n], expected, 2e-3) << n;
  }
  std::vector<size_t> wraps;
  // A wrap restarts the fall from exactly +1 (the rise may reach +1 a
  // sample before it).
  for (size_t n = 0; n + 1 < heard.size(); ++n)
    if (heard[n] == 1.0f && heard[n + 1] < 1.0f)
      wraps.push_back(n);
  ASSERT_GE(wraps.size(), 3u);
  // Within the rounding of a float phase summed over a cycle.
  EXPECT_NEAR(static_cast<double>(wraps[0]), 11024.0, 8.0);
  for (size_t k = 1; k < wraps.size(); ++k)
    EXPECT_NEAR(static_cast<double>(wraps[k] - wraps[k - 1]), 22050.0, 8.0);
}

// Three voices of qd_sync_lfo, their phases apart: clearing
// do_reset_on_gate on the master restarts the master and every voice on
// their next process, so that they run in step from there.
TEST_F(CatalogueLfos, VoicesRestartTogether) {
  build("g.setPolyphony(3)\n"
        "g.addPoly('lfo', 'qd_sync_lfo')\n"
        "g.add('mix', 'polymixer', '3')\n"
        "g.connectPolyToMono('lfo', 1, 'mix', 1)\n"
        "g.add('out', 'test_out')\n"
        "g.connect('mix', 1, 'out', 1)\n"
        "g.setOldSchoolValue('lfo', 5, 0)\n"    // free running
        "g.setOldSchoolValue('lfo', 16, 1)\n");
  t_module* master = module("lfo");
  ASSERT_NE(master, nullptr);
  ASSERT_EQ(module_voice_count(master), 3);
  t_module* voices[3] = {master, module_voice(master, 1), module_voice(master, 2)};
  for (int v = 0; v < 3; ++v) {
    ASSERT_NE(voices[v], nullptr);
    EXPECT_EQ(reinterpret_cast<t_qd_sync_lfo*>(voices[v])->steps, 0);
    reinterpret_cast<t_qd_sync_lfo*>(voices[v])->phase = 0.1f * static_cast<float>(v);
  }
  process(256);
  EXPECT_NE(module_output_buffer(voices[1], 1)[100], module_output_buffer(voices[0], 1)[100]);

  send("lfo", QD_LFO_RESET_ON_GATE, 0);
  process(256);
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE(v);
    const float* out = module_output_buffer(voices[v], 1);
    EXPECT_EQ(out[0], 0.0f); // the sine from phase 0
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(out[i], module_output_buffer(voices[0], 1)[i]) << i;
  }
}
