// The rig of the end-to-end tests that play graphs of their own: a scratch
// install root whose graph and parameter scripts a test writes, the host's
// transport, a graph script shape that plays one poly body per voice from
// MIDI, and the Hann-windowed tone measurement.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/e2e/e2e_install_root.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {

// The end of a graph script's build function that leaves the file `marker`
// behind, so a test knows the whole script ran.
inline std::string graphBuiltMarker(const std::string& marker) {
  return R"(
  local built = io.open([[)" + marker + R"(]], 'w')
  if built then
    built:write('built')
    built:close()
  end
)";
}

// A graph script of `voices` voices: MIDI -> the polyphony manager 'voices'
// -> the poly 'cv' (midi_to_cv_basic: 1 gate, 2 pitch, 3 velocity) ->
// `body` (Lua lines that add the poly module named `voiceModule`) -> the
// voice mix 'mix' -> both host outputs. At its end the script leaves the file
// `marker` behind, so a test knows the whole script ran.
inline std::string voiceGraphScript(int voices, const std::string& title, const std::string& body,
                                    const std::string& voiceModule, const std::string& marker) {
  const std::string n = std::to_string(voices);
  return "-- Test graph: " + title + R"(
local graph = {}

function graph.createVozOzeva(lib)
  lib.setPolyphony()" + n + R"()
  lib.add('midi', 'midi_input')
  lib.add('voices', 'midi_polyphony_manager')
  lib.setInternalValue('polyphony', )" + n + R"()
  lib.connect('midi', 1, 'voices', 1)
  lib.addPoly('cv', 'midi_to_cv_basic')
  lib.connectMonoToPoly('voices', 1, 1, 'cv', 1)
)" + body + R"(
  lib.add('mix', 'mixer_with_gain_4')
  lib.connectPolyToMono(')" + voiceModule + R"(', 1, 'mix', 1, 1)
  lib.add('out', 'stereo_audio_out')
  lib.connect('mix', 1, 'out', 1)
  lib.connect('mix', 1, 'out', 2)
)" + graphBuiltMarker(marker) + R"(end

return graph
)";
}

// The library playing a graph and parameter set of a scratch install root.
class ScriptedGraphTest : public PluginLibraryTest {
 protected:
  // Writes the graph script and the parameter script for the next load.
  void writeScripts(const std::string& graph, const std::string& params = kMixVolumeParamsScript) {
    root.write("zelphar_2_graph.lua", graph);
    root.write("zelphar_2_params.lua", params);
  }
  // The file the graph script leaves behind when it ran to its end.
  std::string graphMarker() const { return root.folder() + "/graph_built"; }
  bool graphBuilt() const { return root.has("graph_built"); }
  // The transport the host reports: playing or stopped, at a tempo in BPM.
  void hostState(bool playing, double tempo) {
    VstTimeInfo& t = host.timeInfo();
    t.sampleRate = kRate;
    t.tempo = tempo;
    t.flags = kVstTempoValid | kVstPpqPosValid | (playing ? kVstTransportPlaying : 0);
  }

  void TearDown() override { host.unload(); }  // before the install root goes

  ScratchInstallRoot root{productFolder(), {"zelphar_2_graph.lua", "zelphar_2_params.lua"}};
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", root.root().c_str()};
};

// A Hann window of n points (periodic: 0.5 - 0.5 cos(2 pi i / n)).
inline std::vector<double> hannWindow(size_t n) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i)
    w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / n);
  return w;
}

// Amplitude of a sine of f Hz in x[start, start + window.size()), by a
// windowed discrete-time Fourier transform at f.
inline double toneAmplitude(const std::vector<float>& x, size_t start, const std::vector<double>& window,
                            double f) {
  constexpr double kPi = 3.14159265358979323846;
  const std::complex<double> rotation = std::polar(1.0, -2.0 * kPi * f / kRate);
  std::complex<double> phasor = 1.0, sum = 0.0;
  double weight = 0.0;
  for (size_t i = 0; i < window.size(); ++i) {
    sum += phasor * (window[i] * static_cast<double>(x[start + i]));
    phasor *= rotation;
    weight += window[i];
  }
  return 2.0 * std::abs(sum) / weight;
}

}  // namespace e2e
