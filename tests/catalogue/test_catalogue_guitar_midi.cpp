// The guitar's MIDI road in a scripted graph: host MIDI through the keyswitch
// module into the MIDI-to-CV module, whose string signals reach the outputs
// at the events' frames.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <cmath>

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
