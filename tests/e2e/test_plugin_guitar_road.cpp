// The built engine library plays a strummed guitar: host MIDI through the
// keyswitch module, the chord detector and the strummer into the MIDI-to-CV
// module, whose signals drive six guitar strings. The left channel is the
// string mix; the right the same mix through the guitar amplifier and
// cabinet. A C major chord (C3 E3 G3) and the down-strum action key sound the
// detector's barre voicing 48, 55, 60, 64, 67 on strings 5 to 1, string by
// string from the bass side, 551 frames (12.5 ms) apart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_install_root.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/e2e_voice_rig.h"
#include "tests/modules/modal/modal_render.h"

using namespace e2e;

namespace {

std::string guitarRoadScript(const std::string& marker) {
  return R"(-- Test graph: the guitar's MIDI road into six strings.
local graph = {}

function graph.createVozOzeva(lib)
  lib.add('midi', 'midi_input')
  lib.add('keys', 'pellow_keyswitch')
  lib.add('merge', 'midi_merger')
  lib.add('chords', 'pellow_chord_detector')
  lib.add('strum', 'pellow_strummer')
  lib.add('cv', 'pellow_midi_to_cv')
  lib.connect('midi', 1, 'keys', 1)
  lib.connect('keys', 1, 'merge', 1)
  lib.connect('keys', 2, 'merge', 2)
  lib.connect('merge', 1, 'chords', 1)
  lib.connect('chords', 1, 'strum', 1)
  lib.connect('strum', 1, 'cv', 1)
  lib.setCapability('strum', 'pointer', 'chords')
  lib.setCapability('chords', 'pointer', 'cv')
  lib.add('strings', 'pellow_string_mixer')
  -- Open strings 64, 59, 55, 50, 45, 40: semitones from C4.
  local offsets = { 4, -1, -5, -10, -15, -20 }
  for s = 1, 6 do
    local name = 'string' .. s
    lib.add(name, 'guitar_string', tostring(offsets[s]))
    -- Neutral body peaks and no mode coupling: the strings sound equal tempered.
    lib.setInternalValue(name, 50, 0)
    lib.setInternalValue(name, 8080, 1)
    lib.setInternalValue(name, 8081, 1)
    for k = 1, 7 do
      lib.connect('cv', 7 * (s - 1) + k, name, k)
    end
    lib.connect(name, 1, 'strings', s)
  end
  lib.add('mix', 'mixer_with_gain_4')
  lib.connect('strings', 1, 'mix', 1)
  lib.add('amp', 'guitar_amplifier')
  lib.add('cabinet', 'guitar_cabinet')
  lib.connect('mix', 1, 'amp', 1)
  lib.connect('amp', 1, 'cabinet', 1)
  lib.add('out', 'stereo_audio_out')
  lib.connect('mix', 1, 'out', 1)
  lib.connect('cabinet', 1, 'out', 2)
)" + graphBuiltMarker(marker) + R"(end

return graph
)";
}

// Pluck onsets in x[from, from + length): frames (from `from`) of the 32-frame
// hops whose peak first exceeds 50 times the quiet floor before the strum and
// 1.6 times every peak of the eight hops before it; onsets closer than 300
// frames count once.
std::vector<int> strumOnsets(const std::vector<float>& x, size_t from, size_t length, double floor) {
  const int hop = 32;
  std::vector<double> env;
  for (size_t i = from; i + hop <= from + length; i += hop) {
    double m = 0;
    for (size_t k = i; k < i + hop; ++k) m = std::fmax(m, std::fabs(x[k]));
    env.push_back(m);
  }
  std::vector<int> found;
  for (size_t k = 8; k < env.size(); ++k) {
    double before = 0;
    for (size_t j = k - 8; j < k; ++j) before = std::fmax(before, env[j]);
    const int at = static_cast<int>(k) * hop;
    if (env[k] > 50 * floor && env[k] > 1.6 * before && (found.empty() || at - found.back() > 300))
      found.push_back(at);
  }
  return found;
}

class PluginGuitarRoad : public PluginLibraryTest {
 protected:
  PluginGuitarRoad() {
    root.write("zelphar_2_graph.lua", guitarRoadScript(root.folder() + "/graph_built"));
    root.write("zelphar_2_params.lua", kMixVolumeParamsScript);
  }
  void TearDown() override { host.unload(); }

  ScratchInstallRoot root{productFolder(), {"zelphar_2_graph.lua", "zelphar_2_params.lua"}};
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", root.root().c_str()};
};

TEST_F(PluginGuitarRoad, StrummedChordSoundsAtItsStringsPitchesInStrumOrder) {
  load();
  switchOn();
  ASSERT_TRUE(root.has("graph_built")) << "the graph script did not run to its end";
  EventBlock<3> chord;
  chord.add(0, 0x90, 48, 100);
  chord.add(0, 0x90, 52, 100);
  chord.add(0, 0x90, 55, 100);
  render(4 * kBlock, chord.get());
  const size_t strumBlock = left.size();
  EventBlock<1> action;
  action.add(100, 0x90, 72, 110);  // down strum
  render(kRate, action.get());

  ASSERT_TRUE(allFiniteWithin(left, 10.0f));
  ASSERT_TRUE(allFiniteWithin(right, 10.0f));
  // Before the strum only the strings' idle floor: the chord alone plucks nothing.
  double floor = 0;
  for (size_t i = 0; i < strumBlock + 100; ++i) floor = std::fmax(floor, std::fabs(left[i]));
  EXPECT_LT(floor, 1e-4);
  const double sounding = rms(left, strumBlock + 3000, strumBlock + 20000);
  EXPECT_GT(sounding, 300 * rms(left, 0, strumBlock + 100));
  EXPECT_GT(rms(right, strumBlock + 3000, strumBlock + 20000), 1e-5);

  // The strings' pitches: 261.625 Hz times 2^(Fret Pitch), the MIDI-to-CV
  // module's octaves from note 60 with its fretting correction.
  struct Fretted {
    int note, fret;
  };
  const double correction[6] = {0.0, 0.07, 0.04, 0.02, 0.01, 0.008};
  const size_t settled = strumBlock + 4000;
  for (const Fretted& n : {Fretted{48, 3}, Fretted{55, 5}, Fretted{60, 5}, Fretted{64, 5}, Fretted{67, 3}}) {
    SCOPED_TRACE(n.note);
    const double f = 261.625 * std::pow(2.0, (n.note - 60 + correction[n.fret]) / 12.0);
    const double heard = modal_test::peak_near(left, settled, 16384, f, kRate);
    EXPECT_NEAR(1200 * std::log2(heard / f), 0.0, 4.0);
  }

  // The strum's first three strings (5, 4 and 3; string 6 is muted) start
  // 551 frames apart, each after the string's pluck delay: the first within
  // 551..851 frames of the action at frame 100.
  const std::vector<int> on = strumOnsets(left, strumBlock, 12000, floor);
  ASSERT_GE(on.size(), 3u);
  EXPECT_GE(on[0], 100 + 551);
  EXPECT_LE(on[0], 100 + 851);
  EXPECT_NEAR(on[1] - on[0], 551, 40);
  EXPECT_NEAR(on[2] - on[1], 551, 40);
  host.dispatch(effMainsChanged, 0, 0);
}

}  // namespace
