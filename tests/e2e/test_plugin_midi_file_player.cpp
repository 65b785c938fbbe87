// The built engine library plays a MIDI file that its graph script sends to
// a "midi_file_player_2" by module message. A "transport" following the host
// clocks the player and gates it with its running output; the player's
// events go through the polyphony manager to one MIDI-to-CV module per voice,
// whose gates are summed to the host outputs. The host starts, changes
// tempo, stops and starts again: the gates open at the notes' times at the
// host's tempo, and the second start plays the file from its beginning.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_voice_rig.h"
#include "tests/modules/midi/test_midi_file_bytes.h"

using namespace e2e;

namespace {

constexpr int kPlayerVoices = 4;
constexpr int kDivision = 96;
constexpr int kFileNotes = 16; // one a quarter note, half a quarter long

std::string playerGraphScript(const std::string& midiPath) {
  return R"(-- Test graph: a MIDI file clocked by the host's transport.
local graph = {}

function graph.createVozOzeva(lib)
  lib.setPolyphony()" + std::to_string(kPlayerVoices) + R"()
  lib.add('clock', 'transport')
  lib.setInternalValue('clock', 4, 1)   -- follow the host
  lib.add('player', 'midi_file_player_2')
  lib.connect('clock', 1, 'player', 1)  -- 240 edges a beat
  lib.connect('clock', 2, 'player', 2)  -- running: the play gate
  local file = assert(io.open([[)" + midiPath + R"(]], 'rb'))
  local bytes = file:read('*a')
  file:close()
  assert(lib.setCapability('player', 'data_buffer', bytes))

  lib.add('voices', 'midi_polyphony_manager')
  lib.setInternalValue('polyphony', )" + std::to_string(kPlayerVoices) + R"()
  lib.connect('player', 1, 'voices', 1)
  lib.addPoly('cv', 'midi_to_cv_basic')
  lib.connectMonoToPoly('voices', 1, 1, 'cv', 1)

  lib.add('mix', 'mixer_with_gain_4')
  lib.connectPolyToMono('cv', 1, 'mix', 1, 1)
  lib.add('out', 'stereo_audio_out')
  lib.connect('mix', 1, 'out', 1)
  lib.connect('mix', 1, 'out', 2)
end

return graph
)";
}

// Format 0, division 96, 4/4 at 120 BPM: note 60 + k at quarter k, released
// half a quarter later; the file lasts 4 bars.
std::vector<uint8_t> midiFile() {
  using namespace midi_test;
  Bytes body = {0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  for (int k = 0; k < kFileNotes; ++k) {
    const Bytes on = cat({vlq(k == 0 ? 0 : kDivision / 2), {0x90, uint8_t(60 + k), 100}});
    const Bytes off = cat({vlq(kDivision / 2), {0x80, uint8_t(60 + k), 0}});
    body.insert(body.end(), on.begin(), on.end());
    body.insert(body.end(), off.begin(), off.end());
  }
  const Bytes end = eot(0);
  body.insert(body.end(), end.begin(), end.end());
  return smf(0, kDivision, {body});
}

// Frames where the output rises from silence.
std::vector<long> onsets(const std::vector<float>& x) {
  std::vector<long> at;
  bool high = false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!high && std::fabs(x[i]) > 0.02f) {
      at.push_back(static_cast<long>(i));
      high = true;
    } else if (high && std::fabs(x[i]) < 0.005f) {
      high = false;
    }
  }
  return at;
}

class PluginMidiFilePlayer : public ScriptedGraphTest {
 protected:
  PluginMidiFilePlayer() {
    const std::string midiPath = root.folder() + "/pattern.mid";
    const std::vector<uint8_t> bytes = midiFile();
    std::ofstream(midiPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    writeScripts(playerGraphScript(midiPath));
  }

  // Renders whole host blocks up to at least frame `until`; answers the end.
  long renderTo(long until) {
    const long now = static_cast<long>(left.size());
    if (until > now) {
      const long blocks = (until - now + kBlock - 1) / kBlock;
      render(static_cast<size_t>(blocks * kBlock));
    }
    return static_cast<long>(left.size());
  }
};

TEST_F(PluginMidiFilePlayer, GatesFollowTheHostsTempoStopAndRestart) {
  load();
  switchOn();
  hostState(false, 120.0);
  const long start = renderTo(4 * kBlock);
  hostState(true, 120.0);
  const double fast = kRate * 60.0 / 120.0 / kDivision; // frames a tick
  const long change = renderTo(start + static_cast<long>(8.5 * kDivision * fast));
  hostState(true, 90.0);
  const double slow = kRate * 60.0 / 90.0 / kDivision;
  const long stop = renderTo(change + static_cast<long>(4.2 * kDivision * slow));
  hostState(false, 90.0);
  const long again = renderTo(stop + 40 * kBlock);
  hostState(true, 90.0);
  renderTo(again + static_cast<long>(1.7 * kDivision * slow));

  // Note k starts at tick 96 k: at the first tempo up to the change, at the
  // second after it. A note may come up to one tick early (the player plays
  // the tick ahead) or one clock edge late.
  const double ticksAtChange = (change - start) / fast;
  std::vector<double> expected;
  for (int k = 0; k < kFileNotes; ++k) {
    const double tick = k * kDivision;
    const double at = tick < ticksAtChange ? start + tick * fast
                                           : change + (tick - ticksAtChange) * slow;
    if (at < stop - slow * kDivision / 2)
      expected.push_back(at);
  }
  ASSERT_GE(expected.size(), 12u);
  // After the second start: the file's first two notes again.
  expected.push_back(again);
  expected.push_back(again + kDivision * slow);

  const std::vector<long> got = onsets(left);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t k = 0; k < got.size(); ++k) {
    const double tickFrames = expected[k] < change ? fast : slow;
    const double edgeFrames = tickFrames * kDivision / 240.0;
    EXPECT_GE(got[k], expected[k] - tickFrames - 2) << "note " << k;
    EXPECT_LE(got[k], expected[k] + edgeFrames + 2) << "note " << k;
  }
  // Silence while the host is stopped.
  for (long i = stop + 2 * kBlock; i < again; ++i)
    ASSERT_LT(std::fabs(left[static_cast<size_t>(i)]), 0.005f) << "frame " << i;
}

} // namespace
