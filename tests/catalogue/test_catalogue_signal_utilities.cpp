// The signal utilities of the "Effects" category: their entries in table
// order, and scripted graphs that run them on the host's audio input.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/effects/scope_repeater.h"
#include "modules/effects/signal_utilities.h"
#include "tests/catalogue/catalogue_test_support.h"

using namespace vo_test;

namespace {

// Checks the entries of the signal utilities against literal names, ids, ranges and help texts,
// then runs the modules on constant host input. The class feeds one block at a time through
// processInput and changes a parameter between blocks with send. Engine state carries over from
// block to block, so the tests depend on the order of these calls: a message has to be sent before
// the block that is meant to show its effect. Expected pan gains come from cubic, computed apart
// from the module under test.
class CatalogueSignalUtilities : public CatalogueGraph {
protected:
  // One block with a constant on both host inputs.
  void processInput(int frames, float value) {
    // The buffers take the length of the block, so back() is the last frame just processed and
    // front() the first, whatever length the previous block had.
    input.assign(static_cast<size_t>(frames), value);
    left.assign(static_cast<size_t>(frames), 7.0f);
    right.assign(static_cast<size_t>(frames), 7.0f);
    float* inputs[2] = {input.data(), input.data()};
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, inputs, outputs, frames, 2, 2, nullptr);
  }
  // The message finds its module by slot number, looked up from the script name. The lookup is
  // dereferenced at once, so the name has to exist in the graph; the panpot test asserts that
  // before its first send.
  void send(const char* name, int id, int position) {
    t_message m{};
    m.kind = MSG_POSITION_INT;
    m.slot = module(name)->slot_number;
    m.id = id;
    m.value.i = position;
    engine->control(DSP_SET_PARAMETER, &m, nullptr);
  }
  std::vector<float> input;
};

// The quarter-sine cubic of the pan law, written out.
double cubic(double x) { return 20.785267 * x * x * x - 31.177902 * x * x + 10.392633 * x; }

TEST_F(CatalogueSignalUtilities, EntriesInTableOrder) {
  const KVFCategoryUse* effects = repository.getCategory("Effects");
  ASSERT_NE(effects, nullptr);
  const std::vector<std::string> order = catalogue_test::typeIds(effects);
  const auto at = [&](const char* id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  const char* table[] = {"guitar_pickup", "repeater", "reverb", "panpot", "divider",
                         "hold", "holder", "inverter", "guitar_soundboard"};
  // Compares neighbours in the table, 8 pairs from 9 ids. Less-than leaves room for other types in
  // between, while the two checks after the loop require direct adjacency.
  for (size_t k = 0; k + 1 < sizeof table / sizeof table[0]; ++k)
    EXPECT_LT(at(table[k]), at(table[k + 1])) << table[k];
  EXPECT_EQ(at("hold") + 1, at("holder"));
  EXPECT_EQ(at("holder") + 1, at("inverter"));

  const KVFModuleTypeUse* repeater = repository.getModuleType("repeater");
  EXPECT_STREQ(repeater->getName(), "Repeater");
  EXPECT_STREQ(repeater->getHelp(), "{{\\b Repeater}  \\par Debug module to repeat signals for the oscilloscope. \\par ");
  ASSERT_EQ(repeater->getMessageCount(), 9);
  // "On/Off" comes first although its id is the largest: the check is on the order of the entries,
  // not on ascending ids.
  const int ids[9] = {65535, 1, 2, 3, 4, 5, 6, 7, 8};
  const char* names[9] = {"On/Off", "Arm/Trig", "Source", "Level", "Level Inv", "Slope", "Length", "Offset", "Repeating"};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(repeater->getMessage(k)->getId(), ids[k]);
    EXPECT_STREQ(repeater->getMessage(k)->getName(), names[k]);
    EXPECT_STREQ(repeater->getMessage(k)->getText(), "");
  }
  EXPECT_STREQ(repeater->getInputName(1), "Input Signal 2");
  EXPECT_STREQ(repeater->getOutputName(1), "Output Signal 2");
  EXPECT_EQ(repeater->getSettingCount(), 2);
  EXPECT_EQ(repeater->getCreator(), create_repeater);

  const KVFModuleTypeUse* panpot = repository.getModuleType("panpot");
  EXPECT_STREQ(panpot->getLittleHelp(), "Panpot");
  EXPECT_STREQ(panpot->getInputName(0), "Input signal");
  EXPECT_STREQ(panpot->getOutputName(0), "Output Left  Signal");
  EXPECT_STREQ(panpot->getOutputName(1), "Output Right Signal");
  ASSERT_EQ(panpot->getSettingCount(), 4);
  // Rows are "Angle" and "Range", columns default, minimum and maximum. They are read at setting
  // indices 2 and 3, after the two other settings of the panpot.
  const float settings[2][3] = {{0.5f, 0.0f, 1.0f}, {0.5f, 0.0f, 0.5f}};
  for (int k = 0; k < 2; ++k) {
    const KVFParameter* s = panpot->getSetting(static_cast<unsigned>(2 + k));
    EXPECT_STREQ(s->getName(), k == 0 ? "Angle" : "Range");
    EXPECT_EQ(s->getType(), 1);
    EXPECT_EQ(s->getDefault(), settings[k][0]);
    EXPECT_EQ(s->getMin(), settings[k][1]);
    EXPECT_EQ(s->getMax(), settings[k][2]);
    EXPECT_EQ(s->getFlags(), 1);
  }
  ASSERT_EQ(panpot->getMessageCount(), 2);
  EXPECT_STREQ(panpot->getMessage(1)->getText(), "Set the amount of modulation");
  // Only the length of this long text is bounded, so small changes of wording pass, but an empty
  // or badly cut text does not.
  const size_t panHelp = std::string(panpot->getHelp()).size();
  EXPECT_TRUE(panHelp > 380 && panHelp < 580) << panHelp;

  const KVFModuleTypeUse* hold = repository.getModuleType("hold");
  EXPECT_STREQ(hold->getName(), "Sample & Hold");
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  EXPECT_EQ(std::string(hold->getHelp()).rfind("{{\\b Sample and Hold}", 0), 0u);
  ASSERT_EQ(hold->getSettingCount(), 1);
  EXPECT_STREQ(hold->getSetting(0)->getName(), "Buffer Size");
  EXPECT_STREQ(hold->getInputName(0), "Input Trig Signal");
  EXPECT_STREQ(hold->getMessage(0)->getText(), "Manually sample the input signal");

  const KVFModuleTypeUse* holder = repository.getModuleType("holder");
  EXPECT_STREQ(holder->getHelp(), "{{\\b Holder}  \\par *** TO BE COMPLETED *** \\par } ");
  EXPECT_STREQ(holder->getInputName(1), "*** TO BE COMPLETED ***");
  ASSERT_EQ(holder->getMessageCount(), 1);
  EXPECT_STREQ(holder->getMessage(0)->getName(), "Holder");

  const KVFModuleTypeUse* inverter = repository.getModuleType("inverter");
  EXPECT_EQ(inverter->getMessageCount(), 0);
  EXPECT_EQ(inverter->getSettingCount(), 2);
  EXPECT_EQ(inverter->getCreator(), create_inverter);
  EXPECT_STREQ(inverter->getHelp(),
               "{{\\b Inverter}  \\par This module has one input and one output.  It is used to invert the "
               "\\par phase of the input signal.  In other words, the output is the input \\par signal "
               "multiplied by -1.This module has no front panel. \\par} ");
}

// Host input -> panpot -> stereo output: an angle message moves the gains to
// S(0.25 - h) on the left and S(h) on the right within 201 frames.
TEST_F(CatalogueSignalUtilities, PanpotPlacesTheHostInput) {
  build("g.add('in', 'audio_in')\n"
        "g.add('pan', 'panpot')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('in', 1, 'pan', 1)\n"
        "g.connect('pan', 1, 'out', 1)\n"
        "g.connect('pan', 2, 'out', 2)\n");
  ASSERT_NE(module("pan"), nullptr);
  EXPECT_EQ(reinterpret_cast<t_panpot*>(module("pan"))->angle, 0.5f); // the "Angle" default

  // Gives the gains 250 frames to settle at the default angle. Dividing the output by the input of
  // 0.5 then leaves the gain, and the angle 0.5 means h = 0.125, the same gain on both sides.
  processInput(250, 0.5f);
  EXPECT_NEAR(left.back() / 0.5, cubic(0.125), 1e-6);
  EXPECT_NEAR(right.back() / 0.5, cubic(0.125), 1e-6);

  for (int lead : {0, 37, 100}) {
    processInput(lead + 1, 0.5f); // the message lands at different points of the evaluation cycle
    // Integer division gives positions 20, 29 and 45, so the angle changes in every pass. For
    // position 20, h is 0.25 * 20 / 127 = 0.0394, which puts the left gain at about 1.000 and the
    // right at about 0.362: low positions lean left.
    const int position = 20 + lead / 4;
    send("pan", 1, position);
    const double h = 0.25 * position / 127.0;
    // With exactly 201 frames, back() is the last frame by which the new gains must be reached. A
    // slower module would still be on its way there and fail.
    processInput(201, 0.5f);
    EXPECT_NEAR(left.back() / 0.5, cubic(0.25 - h), 2e-6) << lead;
    EXPECT_NEAR(right.back() / 0.5, cubic(h), 2e-6) << lead;
  }
}

// Types created from their catalogue lines inside a graph: the hold from
// "rate 1024 name", the inverter negating the host input.
TEST_F(CatalogueSignalUtilities, GraphLines) {
  // The host signal goes to both inputs of the hold, so it is trigger and sampled signal at once.
  // The holder and the repeater stay unconnected, as only their creation is checked.
  build("g.add('in', 'audio_in')\n"
        "g.add('sh', 'hold')\n"
        "g.add('rec', 'holder')\n"
        "g.add('scope', 'repeater')\n"
        "g.add('inv', 'inverter')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('in', 1, 'inv', 1)\n"
        "g.connect('in', 1, 'sh', 1)\n"
        "g.connect('in', 1, 'sh', 2)\n"
        "g.connect('inv', 1, 'out', 1)\n"
        "g.connect('sh', 1, 'out', 2)\n",
        48000.0f);
  ASSERT_NE(module("sh"), nullptr);
  EXPECT_STREQ(module("sh")->name, "sh");
  // The rate given to build differs from the 44100 used elsewhere, so this shows that the graph's
  // rate reaches the module through its creation line.
  EXPECT_EQ(reinterpret_cast<t_hold*>(module("sh"))->sample_rate, 48000.0f);
  ASSERT_NE(module("rec"), nullptr);
  EXPECT_EQ(reinterpret_cast<t_holder*>(module("rec"))->window_end, 512 + 480);
  ASSERT_NE(module("scope"), nullptr);
  EXPECT_STREQ(module("scope")->type_id, "repeater");

  processInput(64, 0.25f);
  for (size_t n = 0; n < left.size(); ++n) {
    ASSERT_EQ(left[n], -0.25f) << n;
    ASSERT_EQ(right[n], 0.25f) << n; // sampled on the first frame, which rose through 0.1
  }
  // The block of zeros brings the trigger back below its threshold. Going straight from 0.25 to
  // 0.5 would not cross 0.1, so there would be no new rise, and the output would not be expected
  // to take the new value.
  processInput(64, 0.0f);
  processInput(64, 0.5f);
  // Checks the first frame, so the sample must be taken on the very frame of the rise and not one
  // later.
  EXPECT_EQ(right.front(), 0.5f);
}

}  // namespace
