// The voice-mode keyboard in scripted patches: "qd_polyvkey" arpeggiating a
// host chord on the transport's clock into eight voices, and
// "honest_polyvkey" (an extra module type) playing a note.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modular/module_ports.h"

using namespace vo_test;

namespace {

class CatalogueVoiceModeKeyboard : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository); // "transport", "honest_polyvkey"
  }

  // A keyboard of `voices` voices whose gates and pitches reach two
  // polymixers through one-input mixers in each voice.
  void buildVoices(const char* keyboard, int voices, const char* extra) {
    const std::string n = std::to_string(voices);
    build("g.setPolyphony(" + n + ")\n" + "g.add('clock', 'transport')\n" +
          "g.add('kb', '" + keyboard + "', '1 0 " + n + "')\n" +
          "g.connect('clock', 1, 'kb', 1)\n"
          "g.addPoly('gate', 'plus', '1')\n"
          "g.addPoly('pitch', 'plus', '1')\n"
          "g.connectMonoToPoly('kb', 1, 3, 'gate', 1)\n"
          "g.connectMonoToPoly('kb', 2, 3, 'pitch', 1)\n"
          "g.add('gates', 'polymixer', '" + n + "')\n" +
          "g.add('pitches', 'polymixer', '" + n + "')\n" +
          "g.connectPolyToMono('gate', 1, 'gates', 1, 1)\n"
          "g.connectPolyToMono('pitch', 1, 'pitches', 1, 1)\n" + extra);
  }

  // Blocks of 1024 frames; gate and pitch of every voice, frame by frame.
  void run(int blocks, int voices) {
    gates.assign(static_cast<size_t>(voices), {});
    pitches.assign(static_cast<size_t>(voices), {});
    for (int b = 0; b < blocks; ++b) {
      process(1024);
      events.clear();
      for (int v = 0; v < voices; ++v) {
        const float* g = module_input_buffer(module("gates"), v + 1);
        const float* p = module_input_buffer(module("pitches"), v + 1);
        gates[static_cast<size_t>(v)].insert(gates[static_cast<size_t>(v)].end(), g, g + 1024);
        pitches[static_cast<size_t>(v)].insert(pitches[static_cast<size_t>(v)].end(), p, p + 1024);
      }
    }
  }

  std::vector<std::vector<float>> gates, pitches;
};

struct Edge {
  int frame;
  int voice;
};

TEST_F(CatalogueVoiceModeKeyboard, ArpeggiatesAHostChordOnTheTransportClock) {
  // 8 voices, arpeggiator on and synced by default (arp_sync 17, a division
  // of 2: 120 edges of the 240-a-beat clock, half a beat a step).
  buildVoices("qd_polyvkey", 8, "g.setOldSchoolValue('kb', 136, 1)\n");
  ASSERT_NE(module("kb"), nullptr);
  for (uint8_t note : {60, 64, 67})
    events.addEvent(0, 0x90, note, 100, 0, 0.0f);
  run(58, 8);

  // The transport toggles its clock when its sample count passes each
  // multiple of the half period sr x 30 / (120 BPM x 240): rising edge n at
  // frame floor((2n + 1) x half).
  const double half = 44100.0 * 30.0 / (120.0 * 240.0);
  const auto edge = [half](int n) { return static_cast<int>(std::floor((2 * n + 1) * half)); };

  std::vector<Edge> opens, closes;
  for (size_t v = 0; v < gates.size(); ++v)
    for (size_t i = 1; i < gates[v].size(); ++i) {
      if (gates[v][i - 1] < 0.5f && gates[v][i] >= 0.5f)
        opens.push_back({static_cast<int>(i), static_cast<int>(v)});
      if (gates[v][i - 1] >= 0.5f && gates[v][i] < 0.5f)
        closes.push_back({static_cast<int>(i), static_cast<int>(v)});
    }
  std::sort(opens.begin(), opens.end(), [](const Edge& a, const Edge& b) { return a.frame < b.frame; });
  std::sort(closes.begin(), closes.end(), [](const Edge& a, const Edge& b) { return a.frame < b.frame; });

  const int notes[] = {60, 64, 67};
  ASSERT_GE(opens.size(), 6u);
  for (size_t k = 0; k < opens.size(); ++k) {
    SCOPED_TRACE(k);
    // A step every 120 edges; a voice that takes a note waits 16 frames.
    EXPECT_EQ(opens[k].frame, edge(120 * static_cast<int>(k)) + 16);
    EXPECT_NEAR(pitches[static_cast<size_t>(opens[k].voice)][static_cast<size_t>(opens[k].frame)],
                (notes[k % 3] - 60) / 12.0f, 1e-6f);
    // Each note ends two edges before the next step.
    if (k < closes.size()) {
      EXPECT_EQ(closes[k].frame, edge(120 * static_cast<int>(k) + 118));
      EXPECT_EQ(closes[k].voice, opens[k].voice);
    }
  }
  // Half a beat at 120 BPM is 11025 frames.
  EXPECT_NEAR(opens[5].frame - opens[0].frame, 5 * 11025, 1);
}

TEST_F(CatalogueVoiceModeKeyboard, HonestKeyboardPlaysAtItsNotesPitch) {
  buildVoices("honest_polyvkey", 4, "");
  ASSERT_NE(module("kb"), nullptr);
  EXPECT_STREQ(module("kb")->type_id, "qd_polyvkey");
  events.addEvent(100, 0x90, 72, 100, 0, 0.0f);
  run(1, 4);
  // No gap on a silent voice; the voice's pitch, not 0.
  EXPECT_LT(gates[0][99], 0.5f);
  EXPECT_EQ(gates[0][100], 1.0f);
  EXPECT_NEAR(pitches[0][500], 1.0f, 1e-6f);
}

}  // namespace
