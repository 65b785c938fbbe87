// The built engine library plays a graph script of its own install folder
// that makes a mallet voice's strike values twice from the same signals: by
// the one module that computes them once per note (mallet_strike_values)
// and by the chain of scalers, products, mixers and comparison it stands
// for. One output of each, scaled by 2^-5 (exactly, and under the output's
// clipper), goes to each host channel; the two channels must match to the
// bit over a passage of soft and full strikes from C1 to C8, two voices
// ringing at once, a voice taken for a new note, a pitch bend (the sounding
// pitch moving frame by frame), the strike's chance drawing mid-block, and
// gains that glide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e_voice_rig.h"

using namespace e2e;

namespace {

// The fused module's outputs, and what stands for each in the chain.
const char* const kChainOutputs[] = {"curve", "below_full", "hardness", "strength", "noise_key"};

std::string strikeGraphScript(const std::string& marker, int output) {
  return std::string(R"(-- Test graph: a mallet voice's strike values, fused and as a chain.
local graph = {}

local OUTPUT = )") + std::to_string(output) + R"(
local CHAIN = { 'curve', 'below_full', 'hardness', 'strength', 'noise_key' }
-- The gains shared by both: the velocity curve's, the hardness's, the
-- room's, the strength's and the noise key's, none of them 1.
local CURVE = { 0.1, 0.5, 0.3, 0.25 }
local HARDNESS = { 0.7, 1 / 1.5, 0.4 }
local ROOM = { 1, 1.3 }
local STRENGTH = { 0.45, 0.8, 0.35, 0.5 }
local NOISE_KEY = { 1, 3 }

function graph.createVozOzeva(lib)
  lib.setPolyphony(2)
  lib.add('midi', 'midi_input', '0')
  lib.add('voices', 'midi_polyphony_manager')
  lib.setInternalValue('polyphony', 2)
  lib.connect('midi', 1, 'voices', 1)
  lib.add('one', 'constant', '1')
  -- The strike's chance, drawing twice per cycle at 9 Hz.
  lib.add('chance', 'zv_stereo_lfo')
  for name, value in pairs({ waveform = 5, rate = 9, stereo_mode = 0, relative_spin = 0.37, amount = 1 }) do
    lib.setInternalValue('chance', name, value)
  end
  lib.setInternalValue('chance', 'on_off', 1)

  lib.addPoly('cv', 'direct_midi_to_cv_basic')
  lib.connectMonoToPoly('voices', 1, 1, 'cv', 1)
  lib.addPoly('pitch', 'mallet_pitch_modulator')
  lib.connect('cv', 1, 'pitch', 1)
  lib.connect('cv', 2, 'pitch', 2)
  lib.connect('cv', 3, 'pitch', 4)

  lib.addPoly('strike', 'mallet_strike_values')
  lib.connect('cv', 3, 'strike', 1)
  lib.connect('cv', 2, 'strike', 2)
  lib.connect('pitch', 1, 'strike', 3)
  lib.connectMonoToPoly('chance', 1, 0, 'strike', 4)
  lib.connectMonoToPoly('chance', 2, 0, 'strike', 5)
  local function gains(prefix, values, module, offset)
    for k, v in ipairs(values) do
      lib.setInternalValue('strike', prefix .. k, v)
      lib.setInternalValue(module, 'Gain' .. (k + (offset or 0)), v)
    end
  end

  lib.addPoly('touch', 'scaler_module', '1.01587302 0.496062992')
  lib.connect('cv', 3, 'touch', 1)
  lib.addPoly('touch_rest', 'scaler_module', '-2 -1')
  lib.connect('touch', 1, 'touch_rest', 1)
  lib.addPoly('touch_soft', 'vca')
  lib.connect('touch', 1, 'touch_soft', 1)
  lib.connect('touch_rest', 1, 'touch_soft', 2)
  lib.addPoly('touch_square', 'vca')
  lib.connect('touch', 1, 'touch_square', 1)
  lib.connect('touch', 1, 'touch_square', 2)
  lib.addPoly('curve', 'mixer_with_gain_4')
  lib.connectMonoToPoly('one', 1, 0, 'curve', 1)
  lib.connect('touch_soft', 1, 'curve', 2)
  lib.connect('touch', 1, 'curve', 3)
  lib.connect('touch_square', 1, 'curve', 4)
  gains('Curve', CURVE, 'curve')
  lib.addPoly('below_full', 'scaler_module', '-1 1')
  lib.connect('cv', 3, 'below_full', 1)
  for k, name in ipairs({ 'hardness', 'strength' }) do
    lib.addPoly(name, k == 1 and 'mixer_with_gain_3' or 'mixer_with_gain_4')
    lib.connect('below_full', 1, name, 1)
    lib.connect('pitch', 1, name, 2)
    lib.connectMonoToPoly('chance', 3 - k, 0, name, 3)
    if k == 1 then
      lib.addPoly('hard_neg', 'scaler_module', '0 -1')
      lib.connect('hardness', 1, 'hard_neg', 1)
      lib.addPoly('hard_room', 'mixer_with_gain_3')
      lib.connect('hard_neg', 1, 'hard_room', 1)
      lib.connectMonoToPoly('one', 1, 0, 'hard_room', 2)
      lib.addPoly('hard_past', 'less')
      lib.connect('hard_room', 1, 'hard_past', 1)
      lib.addPoly('hard_excess', 'vca')
      lib.connect('hard_room', 1, 'hard_excess', 1)
      lib.connect('hard_past', 1, 'hard_excess', 2)
    end
  end
  lib.connect('hard_excess', 1, 'strength', 4)
  gains('Hardness', HARDNESS, 'hardness')
  gains('Room', ROOM, 'hard_room')
  gains('Strength', STRENGTH, 'strength')
  lib.addPoly('noise_key', 'mixer_with_gain_3')
  lib.connect('cv', 2, 'noise_key', 1)
  lib.connect('hard_excess', 1, 'noise_key', 2)
  gains('NoiseKey', NOISE_KEY, 'noise_key')
  lib.setInternalValue('noise_key', 'Gain3', 0)

  for k, source in ipairs({ { 'strike', OUTPUT }, { CHAIN[OUTPUT], 1 } }) do
    local scaled, sum = 'scaled' .. k, 'sum' .. k
    lib.addPoly(scaled, 'scaler_module', '0 0.03125')
    lib.connect(source[1], source[2], scaled, 1)
    lib.add(sum, 'polymixer', '2')
    lib.connectPolyToMono(scaled, 1, sum, 1, 1)
  end
  lib.add('out', 'stereo_audio_out')
  lib.connect('sum1', 1, 'out', 1)
  lib.connect('sum2', 1, 'out', 2)
)" + graphBuiltMarker(marker) + R"(end

return graph
)";
}

// One host parameter whose moves glide the soft curve's and the pitch's
// gains of both (the mixers' 10 ms glide).
const char* const kGlideParams = R"(-- Test parameter set: gains that glide.
local function both(fused, chain, module, convert)
  return { { module = 'strike', parameter = fused, convert = convert },
           { module = module, parameter = chain, convert = convert } }
end
local targets = both('Curve2', 'Gain2', 'curve', function(x) return 0.2 + x end)
for _, t in ipairs(both('Strength2', 'Gain2', 'strength', function(x) return 1.2 - x end)) do
  table.insert(targets, t)
end
return {
  {
    key = 'tilt', name = 'Tilt', group = 'Master', shortName = 'Tilt',
    kind = 'linear', min = 0, max = 1, default = 0.5, digits = 2, targets = targets,
  },
  stateFloats = {},
}
)";

class PluginStrikeValues : public ScriptedGraphTest {
 protected:
  // The passage, block by block: each block's events, and a move of the
  // host parameter before some.
  void play() {
    left.clear();
    right.clear();
    struct Step {
      int block;
      int status, data1, data2;
    };
    const Step steps[] = {
        {0, 0x90, 60, 100},  {3, 0x90, 108, 20},  {6, 0xE0, 0, 80},    {7, 0xE0, 0, 110},
        {9, 0x80, 60, 0},    {9, 0x90, 24, 127},  {12, 0x90, 98, 1},   {12, 0xE0, 0, 64},
        {15, 0x80, 108, 0},  {16, 0x90, 84, 64},  {20, 0x90, 36, 45},  {24, 0x80, 84, 0},
    };
    AEffect* effect = host.effect();
    for (int block = 0; block < 28; ++block) {
      EventBlock<8> events;
      for (const Step& s : steps)
        if (s.block == block) events.add(block % 5 * 97, s.status, s.data1, s.data2);
      if (block == 10 || block == 18) effect->setParameter(effect, 0, block == 10 ? 0.9f : 0.1f);
      render(kBlock, events.numEvents ? events.get() : nullptr);
    }
  }
};

uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST_F(PluginStrikeValues, TheFusedModuleGivesTheChainsBits) {
  for (int output = 1; output <= 5; ++output) {
    SCOPED_TRACE(kChainOutputs[output - 1]);
    host.unload();
    writeScripts(strikeGraphScript(graphMarker(), output), kGlideParams);
    load();
    switchOn();
    ASSERT_TRUE(graphBuilt()) << "the graph script did not run to its end";
    play();
    ASSERT_EQ(left.size(), right.size());
    size_t differing = 0, first = left.size();
    for (size_t i = 0; i < left.size(); ++i)
      if (bitsOf(left[i]) != bitsOf(right[i]) && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first at frame " << first << ": " << left[first] << " against " << right[first];
    // The passage moves every output: values of many notes, not one.
    size_t changes = 0;
    for (size_t i = 1; i < left.size(); ++i) changes += left[i] != left[i - 1];
    EXPECT_GT(changes, 8u);
    EXPECT_TRUE(allFiniteWithin(left, 0.7f));
  }
}

}  // namespace
