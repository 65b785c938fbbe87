// The built engine library plays a graph of its own install folder as a
// polyphonic instrument: MIDI input -> polyphony manager -> per voice MIDI to
// control signals -> mallet and resonator -> the voices summed -> host
// outputs. Every held note sounds as its own voice at its equal-tempered
// pitch; adding, releasing and stealing a voice touch only that voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_voice_rig.h"
#include "tests/support/pitch_estimate.h"

using namespace e2e;
using kvf_test::noteFrequency;

namespace {

constexpr int kVoices = 4;

// A graph of four voices. The resonator rings long (50 s) while its key is
// held, with every mode decaying alike, and is damped to 50 ms at once when
// the key is released. At its end the script leaves a file behind, so the
// test knows the whole script ran.
std::string malletGraphScript(const std::string& marker) {
  return voiceGraphScript(kVoices, "one mallet-and-resonator voice per held note.", R"(
  lib.addPoly('mallet', 'kvf_mallet')
  lib.connect('cv', 1, 'mallet', 1)        -- the gate strikes

  lib.addPoly('resonator', 'kvf_resonator')
  lib.setInternalValue('decay_a', 50)
  lib.setInternalValue('tone_a', 0)
  lib.setInternalValue('decay0_damped_a', 0.001)
  lib.connect('cv', 1, 'resonator', 1)      -- gate: damper up while held
  lib.connect('mallet', 1, 'resonator', 2)  -- force
  lib.connect('cv', 2, 'resonator', 3)      -- pitch

)", "resonator", marker);
}


struct Peak {
  double cents = 0.0;      // where it lies, from the frequency asked for
  double amplitude = 0.0;  // its sine amplitude
};

// The strongest component within 60 cents of f: a coarse scan, then a fine
// one around the best point.
Peak peakNear(const std::vector<float>& x, size_t start, const std::vector<double>& window,
              double f) {
  Peak best;
  auto scan = [&](double from, double to, double step) {
    for (double c = from; c <= to + 1e-9; c += step) {
      const double a = toneAmplitude(x, start, window, f * std::pow(2.0, c / 1200.0));
      if (a > best.amplitude) best = {c, a};
    }
  };
  scan(-60.0, 60.0, 4.0);
  const double centre = best.cents;
  scan(centre - 4.0, centre + 4.0, 0.25);
  return best;
}

class PluginVoices : public ScriptedGraphTest {
 protected:
  PluginVoices() { writeScripts(malletGraphScript(graphMarker())); }

  // Renders one second with the events at its start; returns where it began.
  size_t stage(VstEvents* events) {
    const size_t start = left.size();
    render(kRate, events);
    return start;
  }
  // The component of a note in the analysis window of a stage (from 0.2 s
  // into it, when the strike and any damping are over).
  Peak component(size_t stageStart, int note) const {
    return peakNear(left, stageStart + kRate / 5, window, noteFrequency(note));
  }

  static constexpr size_t kWindow = 32768;  // 0.74 s
  std::vector<double> window = hannWindow(kWindow);
};

// A sounding note: a component within 2 cents of its pitch, above a floor.
// (The resonator tunes its modes through a fast power of two that lies up to
// 1.35 cents above the exact one.)
void expectSounding(const Peak& p, int note, const char* when) {
  EXPECT_GT(p.amplitude, 2e-3) << "note " << note << " " << when;
  EXPECT_NEAR(p.cents, 0.0, 2.0) << "note " << note << " " << when;
}

// A silent note: its component below 1/100 of the level it had (or, for a
// note never played, of the quietest sounding note).
void expectSilent(const Peak& p, double reference, int note, const char* when) {
  EXPECT_LT(p.amplitude, reference * 0.01) << "note " << note << " " << when;
}

}  // namespace

// Notes chosen so that no fundamental lies within 60 cents of a harmonic of
// another note sounding at the same time.
TEST_F(PluginVoices, EachHeldNoteSoundsAsItsOwnVoice) {
  load();
  switchOn();
  ASSERT_TRUE(graphBuilt()) << "the graph script did not run to its end";

  // 1. Three notes held: one component at each pitch, none at a fourth.
  const int held[3] = {48, 55, 64};
  const int added = 70;
  EventBlock<3> chord;
  for (int k = 0; k < 3; ++k) chord.add(k * 5, 0x90, held[k], 100);
  const size_t first = stage(chord.get());
  double level[128] = {};
  double quietest = 1.0;
  for (int note : held) {
    const Peak p = component(first, note);
    expectSounding(p, note, "held");
    level[note] = p.amplitude;
    quietest = std::min(quietest, p.amplitude);
  }
  expectSilent(component(first, added), quietest, added, "not yet played");

  // 2. A fourth note: its component appears, the others keep theirs.
  EventBlock<1> more;
  more.add(0, 0x90, added, 100);
  const size_t second = stage(more.get());
  for (int note : held) {
    const Peak p = component(second, note);
    expectSounding(p, note, "after a fourth note");
    EXPECT_GT(p.amplitude, 0.5 * level[note]) << note;
    level[note] = p.amplitude;
  }
  const Peak fourth = component(second, added);
  expectSounding(fourth, added, "added");
  level[added] = fourth.amplitude;

  // 3. Releasing 55 damps its voice alone.
  EventBlock<1> release;
  release.add(0, 0x80, 55, 0);
  const size_t third = stage(release.get());
  expectSilent(component(third, 55), level[55], 55, "released");
  for (int note : {48, 64, added}) {
    const Peak p = component(third, note);
    expectSounding(p, note, "after another note's release");
    EXPECT_GT(p.amplitude, 0.5 * level[note]) << note;
    level[note] = p.amplitude;
  }

  // 4. Two more notes: the first takes the released voice, the second steals
  // the voice held longest (48's); 64 and 70 sound on.
  EventBlock<2> steal;
  steal.add(0, 0x90, 57, 100);
  steal.add(10, 0x90, 59, 100);
  const size_t fourthStage = stage(steal.get());
  expectSilent(component(fourthStage, 48), level[48], 48, "stolen");
  for (int note : {57, 59, 64, added}) expectSounding(component(fourthStage, note), note, "after stealing");
  for (int note : {64, added})
    EXPECT_GT(component(fourthStage, note).amplitude, 0.5 * level[note]) << note;

  // The voices' sum stayed inside the output stage's linear range.
  EXPECT_TRUE(allFiniteWithin(left, 0.7f));
  EXPECT_EQ(left, right);
  host.dispatch(effMainsChanged, 0, 0);
}
