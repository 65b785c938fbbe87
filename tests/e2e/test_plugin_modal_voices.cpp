// The built engine library plays modal bodies as polyphonic instruments:
// per voice, MIDI to control signals, then a struck string or marimba (a
// mallet's force, the gate as damper), a bowed string (the gate as bow
// velocity and bow force) or the fork. Every note sounds at the body's
// frequency times 2^pitch (pitch in octaves from note 60) and its lowest
// mode decays at the rate the resonator's design gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "tests/e2e/e2e_voice_rig.h"
#include "tests/modules/modal/modal_render.h"

using namespace e2e;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBase = 261.6256;  // the bodies' frequency: note 60

enum class Body { kStruck, kBowed, kFork };

struct Instrument {
  const char* label;
  Body body;
  std::string voice;  // the body's lines of the graph script
};

// Decay 3 per setting: the modes lose 12 per second (4 decay).
const Instrument instruments[] = {
    {"string", Body::kStruck,
     "  lib.addPoly('body', 'string', '1 261.6256 3 0 6 0.5 0.5')\n"},
    {"marimba", Body::kStruck, "  lib.addPoly('body', 'marimba', '1 261.6256 3 5 0 0')\n"},
    // Bow velocity scale 0.1, force 46.875, damping 1024 e^(-62/14).
    {"bowed_string", Body::kBowed,
     "  lib.addPoly('body', 'bowed_string', '1 261.6256 3 0 6 0.3 0.3')\n"
     "  lib.setOldSchoolValue('body', 8, 18)\n"
     "  lib.setOldSchoolValue('body', 7, 10)\n"
     "  lib.setOldSchoolValue('body', 3, 62)\n"},
    {"fork", Body::kFork, "  lib.addPoly('body', 'fork')\n"},
};

std::string modalGraphScript(const Instrument& in, const std::string& marker) {
  std::string s = in.voice;
  if (in.body == Body::kBowed) {
    s += "  lib.connect('cv', 1, 'body', 1)   -- bow velocity while held\n"
         "  lib.connect('cv', 1, 'body', 2)   -- bow force while held\n";
  } else {
    s += "  lib.addPoly('mallet', 'kvf_mallet')\n"
         "  lib.connect('cv', 1, 'mallet', 1)\n"
         "  lib.connect('cv', 1, 'body', 1)   -- damper up while held\n"
         "  lib.connect('mallet', 1, 'body', 2)\n";
  }
  s += "  lib.connect('cv', 2, 'body', 3)";
  return voiceGraphScript(2, "one modal body per held note.", s, "body", marker);
}

// The decay per second of the lowest mode as the body's resonator designs
// it at pitch p (octaves).
double designed_decay(Body body, double pitch) {
  const double P = fast_exp2(static_cast<float>(pitch));
  const double w = 2 * kPi * kBase * P / kRate;
  switch (body) {
    case Body::kStruck:
      return -std::log(modal_test::designed_radius(w, 12.0 / kRate, 1.0, 1.0)) * kRate;
    case Body::kBowed:
      return -std::log(modal_test::designed_radius(w, 1024 * std::exp(-62.0 / 14) / kRate, 1.0, 1.0)) * kRate;
    case Body::kFork: {
      // The tone: sigma = damping per sample P ln 2, scaled by sin(w) / w.
      const double tone = 100 * kPi / static_cast<double>(0.19111690f) / kRate * P;
      const double s = 40.0 / kRate * P * 0.6931472 * std::sin(tone) / tone;
      return -std::log(std::sqrt((1 - s) / (1 + s))) * kRate;
    }
  }
  return 0;
}

class PluginModalVoices : public ScriptedGraphTest, public ::testing::WithParamInterface<Instrument> {
 protected:
  PluginModalVoices() { writeScripts(modalGraphScript(GetParam(), graphMarker())); }
};

TEST_P(PluginModalVoices, NotesSoundAtTheirPitchAndDecayAsDesigned) {
  const Instrument& in = GetParam();
  load();
  switchOn();
  ASSERT_TRUE(graphBuilt()) << "the graph script did not run to its end";
  for (int note : {48, 55, 62}) {
    SCOPED_TRACE(note);
    const double pitch = (note - 60) / 12.0;
    const double f = kBase * std::pow(2.0, pitch);
    EventBlock<1> on;
    on.add(0, 0x90, note, 100);
    const size_t start = left.size();
    render(kRate, on.get());  // held for a second
    EventBlock<1> off;
    off.add(0, 0x80, note, 0);
    const size_t released = left.size();
    render(kRate, off.get());
    // A struck body and the fork ring and decay while held; the bowed
    // string rings freely once the bow leaves it (while bowed, stick and slip
    // pull its pitch a few cents flat).
    const bool after_release = in.body == Body::kBowed;
    const double heard = modal_test::peak_near(left, (after_release ? released : start) + kRate / 20, 16384, f, kRate);
    EXPECT_NEAR(1200 * std::log2(heard / f), 0.0, 3.0) << in.label;
    const std::vector<float> part(left.begin() + (after_release ? released : start), left.begin() + left.size());
    const double fitted = modal_test::fitted_decay(part, kRate, f, 0.1, 0.8);
    EXPECT_NEAR(fitted / designed_decay(in.body, pitch), 1.0, 0.05) << in.label;
    render(kRate / 2);  // silence between the notes
  }
  EXPECT_TRUE(allFiniteWithin(left, 1.0f));
  EXPECT_EQ(left, right);
  host.dispatch(effMainsChanged, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Bodies, PluginModalVoices, ::testing::ValuesIn(instruments),
                         [](const ::testing::TestParamInfo<Instrument>& i) { return std::string(i.param.label); });

}  // namespace
