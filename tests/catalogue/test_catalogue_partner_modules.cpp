// The partner modules inside a scripted graph: host MIDI reaches the Wendry
// modulation hub through its own MIDI list and the Tollhart MIDI modulation
// source through midi_input; the Tollhart LFO follows the host transport.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/sync_input_port.h"
#include "tests/modules/midi/midi_event_test_util.h"

using namespace vo_test;

namespace {

class PartnerGraph : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository);
  }

  std::vector<float> output(const char* name, int port, int frames) {
    const float* y = module_output_buffer(module(name), port);
    return std::vector<float>(y, y + frames);
  }
};

TEST_F(PartnerGraph, MidiReachesTheHubAndTheModulationSourceFrameByFrame) {
  build("g.add('midi', 'midi_input')\n"
        "g.add('source', 'tollhart_midi_modulation_source')\n"
        "g.connect('midi', 1, 'source', 1)\n"
        "g.add('hub', 'wendry_modulation_hub')\n"
        "g.setInternalValue('hub', 'gate_source', 1)\n"
        "g.setInternalValue('hub', 'tune_source', 1)\n"
        "g.add('a', 'test_probe')\n"
        "g.add('b', 'test_probe')\n"
        "for k = 1, 3 do g.connect('source', k, 'a', k) g.connect('hub', k, 'b', k) end\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('hub', 1, 'out', 1)\n"
        "g.connect('source', 1, 'out', 2)\n");
  ASSERT_NE(module("hub"), nullptr);
  ASSERT_NE(module("source"), nullptr);
  fill_list(events, {{10, 0x90, 64, 100},
                     {50, 0xB0, 1, 127},
                     {100, 0xE0, 127, 127},
                     {150, 0xD0, 64, 0},
                     {200, 0x80, 64, 0}});
  process(256);
  const std::vector<float> gate = output("hub", 1, 256);
  const std::vector<float> tune = output("hub", 2, 256);
  const std::vector<float> bend = output("source", 1, 256);
  const std::vector<float> wheel = output("source", 2, 256);
  const std::vector<float> pressure = output("source", 3, 256);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(gate[i], i >= 10 && i < 200 ? 1.0f : 0.0f);
    ASSERT_EQ(left[i], gate[i]);
    ASSERT_EQ(bend[i], i < 100 ? 0.0f : 1.0f);
    ASSERT_EQ(right[i], bend[i]);
    ASSERT_EQ(wheel[i], i < 50 ? 0.0f : 127 * 0.007874016f);
    ASSERT_EQ(pressure[i], i < 150 ? 0.0f : 64 * 0.007874016f);
    // No note: -5 octaves; E4: 4/12; the bend glides to +1/12 over 44 frames.
    const double pitch = i < 10 ? -5.0 : 4.0 / 12;
    const double bent = i < 100 ? 0.0 : (i < 144 ? (i - 100) / 44.0 / 12 : 1.0 / 12);
    ASSERT_NEAR(tune[i], pitch + bent, 1e-6);
  }
  // A later block without events holds the values.
  events.clear();
  process(64);
  EXPECT_EQ(output("source", 1, 64), std::vector<float>(64, 1.0f));
  EXPECT_EQ(output("hub", 1, 64), std::vector<float>(64, 0.0f));
  EXPECT_NEAR(output("hub", 2, 64)[63], 4.0 / 12 + 1.0 / 12, 1e-6);
}

// Synchronised at 120 BPM to a whole note: one ramp every 2 s (88200
// frames), starting at the "phase" position when the transport starts.
TEST_F(PartnerGraph, LfoFollowsTheHostTempo) {
  build("g.add('lfo', 'tollhart_custom_lfo')\n"
        "g.setInternalValue('lfo', 'waveform', 3)\n"
        "g.setInternalValue('lfo', 'sync_rate', 6)\n"
        "g.setInternalValue('lfo', 'sync', 1)\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('lfo', 1, 'out', 1)\n"
        "g.connect('lfo', 1, 'out', 2)\n");
  ASSERT_NE(module("lfo"), nullptr);
  DSPTransport transport{false, 0.0, 120.0};
  std::vector<float> all;
  for (int b = 0; b < 200; ++b) {
    if (b == 10)
      transport.playing = true; // the start restarts the ramp at 0
    left.assign(1024, 7.0f);
    right.assign(1024, 7.0f);
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, nullptr, outputs, 1024, 0, 2, &transport);
    all.insert(all.end(), left.begin(), left.end());
  }
  const int start = 10 * 1024;
  double worst = 0.0;
  for (int i = 0; i < 120000; ++i) {
    const double p = std::fmod(i / 88200.0, 1.0);
    if (p < 0.001 || p > 0.999)
      continue; // the frame of the wrap may move by one with the float phase
    worst = std::max(worst, std::fabs(all[start + i] - (2 * p - 1)));
  }
  EXPECT_EQ(all[start], -1.0f);
  EXPECT_LT(worst, 5e-3); // the float phase drifts a little over 88200 steps
  EXPECT_NEAR(all[start + 44100], 0.0, 1e-3);
}

} // namespace
