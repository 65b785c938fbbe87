// The guitar's MIDI road in a scripted graph: host MIDI through the keyswitch
// module into the MIDI-to-CV module, whose string signals reach the outputs
// at the events' frames.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "catalogue/extra_module_types.h"
#include "modular/module_ports.h"
#include "modules/guitar/midi/pellow_chord_detector.h"

using namespace vo_test;

namespace {

using CatalogueGuitarMidi = CatalogueGraph;

TEST_F(CatalogueGuitarMidi, KeyboardNoteSetsStringOnesPitchAndMute) {
  build("g.add('midi', 'midi_input')\n"
        "g.add('keys', 'pellow_keyswitch')\n"
        "g.add('cv', 'pellow_midi_to_cv')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('midi', 1, 'keys', 1)\n"
        "g.connect('keys', 1, 'cv', 1)\n"
        "g.connect('cv', 5, 'out', 1)\n"   // Channel 1 Fret Pitch
        "g.connect('cv', 2, 'out', 2)\n");  // Channel 1 Left Hand Mute
  ASSERT_NE(module("keys"), nullptr);
  ASSERT_NE(module("cv"), nullptr);
  EXPECT_EQ(module("cv")->n_outputs, 42);

  process(256);
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i], 0.0f) << i; // note 60 until a note arrives
    EXPECT_EQ(right[i], 0.0f) << i; // no note held
  }
  // Note 67 on the keyboard is fret 3 of string 1.
  events.addEvent(100, 0x90, 67, 100);
  events.addEvent(200, 0x90, 20, 90); // a keyswitch key: channel 8, no string
  process(256);
  const float fret = 7.0f / 12.0f + 0.02f / 12.0f;
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_FLOAT_EQ(left[i], i < 100 ? 0.0f : fret) << i;
    EXPECT_EQ(right[i], i < 100 ? 0.0f : 1.0f) << i;
  }
  events.clear();
  events.addEvent(30, 0x80, 67, 64);
  process(256);
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_FLOAT_EQ(left[i], fret) << i;
    EXPECT_EQ(right[i], i < 30 ? 1.0f : 0.0f) << i;
  }
}

// Three keys through the keyswitch module and the chord detector: one frame
// later string 1 sounds the chord's top note, 67 (the C shape at the third
// fret), with the same pitch signal a played 67 gives.
TEST_F(CatalogueGuitarMidi, ChordDetectorVoicesKeysOntoStrings) {
  build("g.add('midi', 'midi_input')\n"
        "g.add('keys', 'pellow_keyswitch')\n"
        "g.add('chords', 'pellow_chord_detector')\n"
        "g.add('cv', 'pellow_midi_to_cv')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('midi', 1, 'keys', 1)\n"
        "g.connect('keys', 1, 'chords', 1)\n"
        "g.connect('chords', 1, 'cv', 1)\n"
        "g.connect('cv', 5, 'out', 1)\n"   // Channel 1 Fret Pitch
        "g.connect('cv', 2, 'out', 2)\n");  // Channel 1 Left Hand Mute
  ASSERT_NE(module("chords"), nullptr);
  events.addEvent(100, 0x90, 48, 100);
  events.addEvent(100, 0x90, 52, 100);
  events.addEvent(100, 0x90, 55, 100);
  process(256);
  const float fret = 7.0f / 12.0f + 0.02f / 12.0f;
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_FLOAT_EQ(left[i], i < 101 ? 0.0f : fret) << i;
    EXPECT_EQ(right[i], i < 101 ? 0.0f : 1.0f) << i;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// The whole road: keyboard, keyswitch, chord detector, strummer, MIDI-to-CV,
// with the strummer and the detector linked by the script's "pointer"
// capability. The strum's plucks reach the strings' Right Hand Trig outputs
// as one-frame pulses, 551 frames apart at the 12.5 ms strum step.

// Every string's Right Hand Trig and Fret Pitch outputs feed mixers that end
// at the host outputs, so that each has a buffer of its own.
const std::string kSinks =
    "for m = 1, 3 do g.add('sink' .. m, 'mixer_with_gain_4') end\n"
    "g.add('sinks', 'mixer_with_gain_3')\n"
    "for s = 0, 5 do\n"
    "  local k = s * 2\n"
    "  g.connect('cv', 7 * s + 3, 'sink' .. (math.floor(k / 4) + 1), k % 4 + 1)\n"
    "  g.connect('cv', 7 * s + 5, 'sink' .. (math.floor((k + 1) / 4) + 1), (k + 1) % 4 + 1)\n"
    "end\n"
    "for m = 1, 3 do g.connect('sink' .. m, 1, 'sinks', m) end\n"
    "g.connect('sinks', 1, 'out', 1)\n";

struct StringRun {
  std::vector<int> pulses[6]; // frames of the Right Hand Trig pulses
  float fretPitch[6] = {};
};

class CatalogueGuitarRoad : public CatalogueGraph {
protected:
  void SetUp() override {
    CatalogueGraph::SetUp();
    registerExtraModuleTypes(&repository); // the second edition, the mixers
  }
  // Runs `blocks` blocks of 512 frames with the given events in the first;
  // collects the pulses (absolute frames from `start`) and the last Fret Pitch
  void runRoad(StringRun& r, int blocks, int start) {
    t_module* cv = module("cv");
    ASSERT_NE(cv, nullptr);
    for (int b = 0; b < blocks; ++b) {
      process(512);
      events.clear();
      for (int s = 0; s < 6; ++s) {
        const float* trig = module_output_buffer(cv, 7 * s + 3);
        const float* pitch = module_output_buffer(cv, 7 * s + 5);
        ASSERT_NE(trig, nullptr);
        for (int i = 0; i < 512; ++i)
          if (trig[i] == 1.0f)
            r.pulses[s].push_back(start + b * 512 + i);
        r.fretPitch[s] = pitch[511];
      }
    }
  }
};

// The Fret Pitch of a note on string s (index 0 = string 1), from the
// octave law and the fretting correction of the first ten frets.
float fret_pitch(int s, int note) {
  static const int open[6] = {64, 59, 55, 50, 45, 40};
  static const float correction[11] = {0.0f, 0.07f, 0.04f, 0.02f, 0.01f, 0.008f,
                                       0.005f, 0.003f, 0.002f, 0.0015f, 0.001f};
  const int fret = note - open[s];
  return static_cast<float>(note - 60) / 12.0f + (fret >= 1 && fret <= 10 ? correction[fret] / 12.0f : 0.0f);
}

TEST_F(CatalogueGuitarRoad, ChordAndActionKeyStrumTheStrings) {
  build("g.add('midi', 'midi_input')\n"
        "g.add('keys', 'pellow_keyswitch')\n"
        "g.add('merge', 'midi_merger')\n"
        "g.add('chords', 'pellow_chord_detector')\n"
        "g.add('strum', 'pellow_strummer')\n"
        "g.add('cv', 'pellow_midi_to_cv')\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('midi', 1, 'keys', 1)\n"
        "g.connect('keys', 1, 'merge', 1)\n"
        "g.connect('keys', 2, 'merge', 2)\n"
        "g.connect('merge', 1, 'chords', 1)\n"
        "g.connect('chords', 1, 'strum', 1)\n"
        "g.connect('strum', 1, 'cv', 1)\n"
        + kSinks +
        "strumLink = g.setCapability('strum', 'pointer', 'chords')\n"
        "wrongLink = g.setCapability('strum', 'pointer', 'keys')\n"
        "cvLink = g.setCapability('chords', 'pointer', 'cv')\n");
  EXPECT_EQ(global("strumLink"), "true");
  EXPECT_EQ(global("wrongLink"), "false");
  EXPECT_EQ(global("cvLink"), "true");
  events.addEvent(100, 0x90, 48, 100);
  events.addEvent(100, 0x90, 52, 100);
  events.addEvent(100, 0x90, 55, 100);
  events.addEvent(300, 0x90, 72, 100);
  StringRun r;
  runRoad(r, 8, 0);
  const auto* detector = static_cast<PellowChordDetectorModule*>(standard_module_of(module("chords")));
  int sounding = 0;
  for (int s = 0; s < 6; ++s) {
    SCOPED_TRACE(s);
    // The strum runs from string 6 to string 1, one string every 551 frames,
    // one frame after the action (the detector's delay).
    EXPECT_EQ(r.pulses[s], std::vector<int>{301 + 551 * (5 - s)});
    const int note = detector->stringNote[s];
    if (note < 0)
      continue;
    ++sounding;
    EXPECT_TRUE(note % 12 == 0 || note % 12 == 4 || note % 12 == 7) << note;
    EXPECT_FLOAT_EQ(r.fretPitch[s], fret_pitch(s, note));
  }
  EXPECT_GE(sounding, 3);
}

class CatalogueGuitarRoad2 : public CatalogueGuitarRoad {
protected:
  void secondEdition(int mode);
};

void CatalogueGuitarRoad2::secondEdition(int mode) {
  {
    build("g.add('midi', 'midi_input')\n"
          "g.add('keys', 'pellow_2_keyswitch')\n"
          "g.add('chords', 'pellow_2_chord_detector')\n"
          "g.add('strum', 'pellow_2_strummer')\n"
          "g.add('cv', 'pellow_midi_to_cv')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('midi', 1, 'keys', 1)\n"
          "g.connect('keys', 1, 'chords', 1)\n"
          "g.connect('chords', 1, 'strum', 1)\n"
          "g.connect('strum', 1, 'cv', 1)\n"
          + kSinks +
          "keysLink = g.setCapability('keys', 'pointer', 'chords')\n"
          "strumLink = g.setCapability('strum', 'pointer', 'chords')\n"
          "cvLink = g.setCapability('chords', 'pointer', 'cv')\n");
    EXPECT_EQ(global("keysLink") + global("strumLink") + global("cvLink"), "truetruetrue");
    auto* detector = static_cast<Pellow2ChordDetectorModule*>(standard_module_of(module("chords")));
    detector->playingMode.setPosition(mode);
    process(512);
    events.clear();
    events.addEvent(100, 0x90, 48, 100);
    events.addEvent(100, 0x90, 52, 100);
    events.addEvent(100, 0x90, 55, 100);
    if (mode == 1)
      events.addEvent(300, 0x90, 72, 100);
    StringRun r;
    runRoad(r, 8, 0);
    std::vector<std::pair<int, int>> order; // (frame, string)
    for (int s = 0; s < 6; ++s)
      for (int f : r.pulses[s])
        order.push_back({f, s});
    std::sort(order.begin(), order.end());
    if (mode == 1) {
      // Guitarist: the strum starts at the chord's bass string (the pair's
      // first string) and runs down to string 1, 551 frames apart.
      const int bass = detector->bassString;
      ASSERT_EQ(order.size(), static_cast<size_t>(bass + 1));
      for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(order[k].first, 301 + 551 * static_cast<int>(k));
        EXPECT_EQ(order[k].second, bass - static_cast<int>(k));
      }
      EXPECT_EQ(detector->stringNote[bass] % 12, 0);
    } else {
      // Keyboard: every key lands on a string of its own, plucked at its pitch.
      ASSERT_EQ(order.size(), 3u);
      std::vector<float> pitches, want;
      for (const auto& p : order) {
        EXPECT_GT(p.first, 100); // after the detection time
        EXPECT_EQ(p.first, order[0].first);
        pitches.push_back(r.fretPitch[p.second]);
      }
      for (const auto& p : order)
        want.push_back(fret_pitch(p.second, detector->stringNote[p.second]));
      EXPECT_EQ(pitches, want);
      std::vector<int> played;
      for (const auto& p : order)
        played.push_back(detector->stringNote[p.second]);
      std::sort(played.begin(), played.end());
      EXPECT_EQ(played, (std::vector<int>{48, 52, 55}));
    }
  }
}

TEST_F(CatalogueGuitarRoad2, GuitaristStrumsFromTheBassString) { secondEdition(1); }
TEST_F(CatalogueGuitarRoad2, KeyboardPlacesEachKeyOnAString) { secondEdition(0); }
