// The built engine library runs a zv_stereo_lfo synced to the host's
// transport: the host's tempo, read by the plug-in from its time info, sets
// the LFO's rate, and a start of the transport restarts it at its phase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_voice_rig.h"

using namespace e2e;

namespace {

// One cycle per eighth note ("1/8" of a whole note), starting at a quarter
// cycle; mixed at the parameter script's level into both host outputs.
const char* const kGraph = R"(-- Test graph: a tempo-synced stereo LFO.
local graph = {}

function graph.createVozOzeva(lib)
  lib.add('lfo', 'zv_stereo_lfo')
  lib.setInternalValue('lfo', 'sync_rate', 15)
  lib.setInternalValue('lfo', 'sync', 1)
  lib.setInternalValue('lfo', 'phase', 0.25)
  lib.add('mix', 'mixer_with_gain_4')
  lib.connect('lfo', 1, 'mix', 1)
  lib.add('out', 'stereo_audio_out')
  lib.connect('mix', 1, 'out', 1)
  lib.connect('mix', 1, 'out', 2)
end

return graph
)";

class PluginSyncedLfo : public ScriptedGraphTest {
 protected:
  PluginSyncedLfo() { writeScripts(kGraph); }

  // Upward zero crossings of left from frame `from` on, interpolated.
  std::vector<double> crossings(size_t from) const {
    std::vector<double> at;
    for (size_t i = from + 1; i < left.size(); ++i)
      if (left[i - 1] < 0.0f && left[i] >= 0.0f)
        at.push_back(static_cast<double>(i) - left[i] / (left[i] - left[i - 1]));
    return at;
  }
};

TEST_F(PluginSyncedLfo, RunsAtTheHostsTempoAndRestartsOnStart) {
  load();
  switchOn();
  hostState(false, 120.0);
  render(20 * kBlock); // the mix level settles; the transport stands
  for (double tempo : {120.0, 75.0}) {
    SCOPED_TRACE(tempo);
    hostState(false, tempo);
    render(4 * kBlock);
    hostState(true, tempo);
    const size_t start = left.size();
    const double cycle = kRate * 60.0 / tempo / 2.0; // frames per eighth note
    render(static_cast<size_t>(4.2 * cycle));
    // Restarted at a quarter cycle: the first crossing comes 3/4 of a cycle
    // after the start, then one every cycle (up to the drift of a phase kept
    // in single precision, about 1e-3 of a cycle).
    const std::vector<double> ups = crossings(start);
    ASSERT_GE(ups.size(), 4u);
    EXPECT_NEAR(ups[0] - static_cast<double>(start), 0.75 * cycle, 1e-3 * cycle + 1.0);
    for (size_t k = 1; k < ups.size(); ++k)
      EXPECT_NEAR(ups[k] - ups[k - 1], cycle, 1e-3 * cycle) << k;
    EXPECT_GT(left[start + static_cast<size_t>(cycle / 8)], 0.05f); // near the crest
  }
}

} // namespace
