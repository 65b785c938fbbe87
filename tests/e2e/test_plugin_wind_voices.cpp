// The built engine library plays graphs of its own install folder built on
// the waveguide models: MIDI notes drive the organ and the flute (gate,
// velocity as driving pressure, pitch), and a mallet struck by the gate
// excites a tube whose length the script chooses for the note. Each sounds
// at the note's pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_voice_rig.h"
#include "tests/support/pitch_estimate.h"

using namespace e2e;

namespace {

// A one-voice graph: MIDI -> control signals -> `body` -> the voice mix ->
// both host outputs. body is Lua that adds the poly module 'voice' fed by
// 'cv' (1 gate, 2 pitch, 3 velocity).
std::string windGraphScript(const std::string& body, const std::string& marker) {
  return voiceGraphScript(1, "one wind or tube voice.", body, "voice", marker);
}

// The flue pipes blow while the key is held, as hard as it was struck.
const char* const kFlueBody = R"(
  lib.addPoly('voice', '%s')
  lib.connect('cv', 1, 'voice', 1)
  lib.connect('cv', 3, 'voice', 2)
  lib.connect('cv', 2, 'voice', 3)
)";

// The horn: its bore delays come from the phase-matching tuning, chosen and
// run by two messages before the first note; the velocity is the pressure.
const char* const kBrassBody = R"(
  lib.addPoly('voice', 'brass')
  lib.setOldSchoolValue('voice', 53, 0)
  lib.setOldSchoolValue('voice', 2, 1)
  lib.connect('cv', 2, 'voice', 1)
  lib.connect('cv', 3, 'voice', 2)
  lib.connect('cv', 1, 'voice', 3)
)";

// A tube open at its far end resonates where a wave crosses it in half a
// period: the script cuts it to c / (2 f) for the note, nearly lossless.
const char* const kTubeBody = R"(
  local note = %d
  local frequency = 440 * 2 ^ ((note - 69) / 12)
  local length = 343.54 / (2 * frequency)
  lib.addPoly('mallet', 'kvf_mallet')
  lib.connect('cv', 1, 'mallet', 1)
  lib.addPoly('voice', 'tube', string.format('0.005 %%.6f 1', length))
  lib.setOldSchoolValue('voice', 1, 126)
  lib.connect('mallet', 1, 'voice', 1)
)";

// The level of the voice mix as the only host parameter.
const char* const kParamsScript = R"(-- Test parameter set: the level of the voice mix.
local function dbToGain(db)
  if db <= -60 then return 0 end
  return 10 ^ (db / 20)
end

return {
  {
    key = 'volume', name = 'Volume', group = 'Master', shortName = 'Volume',
    kind = 'linear', min = -60, max = 6, default = -20, unit = 'dB', digits = 1,
    minusInfinity = true,
    targets = { { module = 'mix', parameter = 'Gain1', convert = dbToGain } },
  },
  stateFloats = {},
}
)";

std::string format(const char* pattern, const std::string& value) {
  char text[1024];
  std::snprintf(text, sizeof text, pattern, value.c_str());
  return text;
}

std::string format(const char* pattern, int value) {
  char text[1024];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

class PluginWindVoices : public ScriptedGraphTest {
 protected:

  // Plays the note for a second and a half with the graph body and answers
  // the fundamental of the last second.
  double play(const std::string& body, int note, int velocity = 127) {
    writeScripts(windGraphScript(body, graphMarker()), kParamsScript);
    load();
    switchOn();
    EXPECT_TRUE(graphBuilt()) << "the graph script did not run to its end";
    EventBlock<1> on;
    on.add(0, 0x90, note, velocity);  // full velocity: a driving pressure of 1
    render(kRate / 2, on.get());
    const size_t from = left.size();
    render(kRate);
    EXPECT_TRUE(allFiniteWithin(left, 0.9f));
    EXPECT_GT(rms(left, from, left.size()), 1e-3) << "note " << note << " sounds";
    EXPECT_EQ(left, right);
    return kvf_test::estimateFundamental(left, from, left.size(), kRate, 50.0, 2000.0);
  }
};

void expectPitch(double measured, int note, const char* what) {
  EXPECT_NEAR(kvf_test::cents(measured, kvf_test::noteFrequency(note)), 0.0, 100.0)
      << what << " note " << note << " measured at " << measured << " Hz";
}

TEST_F(PluginWindVoices, OrganSoundsAtThePitchOfTheNote) {
  expectPitch(play(format(kFlueBody, "organ"), 67), 67, "organ");
}

TEST_F(PluginWindVoices, FluteSoundsAtThePitchOfTheNote) {
  expectPitch(play(format(kFlueBody, "flute_resonator"), 72), 72, "flute");
}

TEST_F(PluginWindVoices, BrassSoundsAtThePitchOfTheNoteAndStopsAfterIt) {
  expectPitch(play(kBrassBody, 60, 90), 60, "brass");
  EventBlock<1> off;
  off.add(0, 0x80, 60, 0);
  render(kRate / 2, off.get());
  const size_t from = left.size();
  render(kRate / 2);
  EXPECT_LT(rms(left, from, left.size()), 1e-5) << "the note falls silent after its release";
}

TEST_F(PluginWindVoices, StruckTubeSoundsAtThePitchItWasCutFor) {
  expectPitch(play(format(kTubeBody, 57), 57), 57, "tube");
}

}  // namespace
