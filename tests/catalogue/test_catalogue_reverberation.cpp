// The reverberation types as the catalogue offers them: their entries in
// table order, and a scripted graph that runs an impulse from the host input
// through the reverberator.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/effects/reverberation.h"
#include "modules/effects/spring_reverb.h"
#include "tests/catalogue/catalogue_test_support.h"

using namespace vo_test;

namespace {

// Compares reverb catalogue entries with literal texts, ids, counts and creator functions, then
// measures how a running reverberator decays. For the measurement the class feeds the engine
// blocks of 1024 frames, with an impulse at the start of the first block and silence afterwards.
// The squared output samples are collected block after block, and t60 turns them into a decay time
// that is held against the time stored in the module. The graph has to be built and the decay
// message sent before the first block, because the impulse is played only once per graph.
class CatalogueReverberation : public CatalogueGraph {
protected:
  // Only frame 0 carries the value, so passing 0 gives a silent block that lets the tail ring on.
  // The outputs are prefilled with 7, which a block left unwritten by the engine would show as a
  // large constant instead of plausible silence.
  void processInput(float first) {
    input.assign(1024, 0.0f);
    input[0] = first;
    left.assign(1024, 7.0f);
    right.assign(1024, 7.0f);
    float* inputs[2] = {input.data(), input.data()};
    float* outputs[2] = {left.data(), right.data()};
    engine->process(&events, nullptr, inputs, outputs, 1024, 2, 2, nullptr);
  }
  std::vector<float> input;
};

TEST_F(CatalogueReverberation, EntriesInTableOrder) {
  const std::vector<std::string> effects = catalogue_test::typeIds(repository.getCategory("Effects"));
  // Gives an index into the list, so "+ 1" in the checks below means directly next to each other.
  // An id that is absent yields the size of the list.
  const auto at = [&](const char* id) { return std::find(effects.begin(), effects.end(), id) - effects.begin(); };
  EXPECT_EQ(at("inverter") + 1, at("reverberator"));
  EXPECT_EQ(at("reverberator") + 1, at("soundboard"));
  EXPECT_EQ(at("soundboard") + 1, at("guitar_soundboard"));
  const std::vector<std::string> resonators = catalogue_test::typeIds(repository.getCategory("Resonators"));
  const auto spring = std::find(resonators.begin(), resonators.end(), "spring_reverb");
  ASSERT_NE(spring, resonators.end());
  EXPECT_EQ(*(spring - 1), "tube4");

  const char* names[6] = {"Room size", "Decay", "Low Freq Damp", "High freq Damp", "Diffusion", "Mix"};
  const char* texts[6] = {"Set the room size", "Set the decay time", "Set the decay time at low frequencies",
                          "Set the high frequency decay time", "Set the diffusion",
                          "Set the ratio of Dry and Wet signal"};
  for (const char* id : {"reverberator", "soundboard"}) {
    const KVFModuleTypeUse* type = repository.getModuleType(id);
    ASSERT_EQ(type->getMessageCount(), 6);
    for (int k = 0; k < 6; ++k) {
      // Message ids start at 1 while the index starts at 0, so "Decay" at index 1 has id 2, the id
      // the impulse test sends.
      EXPECT_EQ(type->getMessage(k)->getId(), k + 1);
      EXPECT_STREQ(type->getMessage(k)->getName(), names[k]);
      EXPECT_STREQ(type->getMessage(k)->getText(), texts[k]);
    }
    EXPECT_EQ(type->getSettingCount(), 2);
    EXPECT_EQ(type->getOutputCount(), 2);
    EXPECT_STREQ(type->getOutputName(1), "Output Right Signal");
  }
  const KVFModuleTypeUse* reverberator = repository.getModuleType("reverberator");
  EXPECT_STREQ(reverberator->getHelp(), "{{\\b Reverberator} \\par To do.\\par} ");
  EXPECT_STREQ(reverberator->getInputName(1), "Input Right Signal");
  EXPECT_EQ(reverberator->getCreator(), create_reverberator);
  const KVFModuleTypeUse* board = repository.getModuleType("soundboard");
  EXPECT_STREQ(board->getHelp(), "{{\\b Soundboard} \\par Toute douce.\\par} ");
  EXPECT_EQ(board->getInputCount(), 1);
  EXPECT_EQ(board->getCreator(), create_soundboard);
  const KVFModuleTypeUse* springType = repository.getModuleType("spring_reverb");
  EXPECT_STREQ(springType->getName(), "Spring Reverb");
  EXPECT_STREQ(springType->getHelp(),
               "{{\\b Spring Reverb}  \\par This module simulates propagation of torsional waves in a tube.  ");
  ASSERT_EQ(springType->getMessageCount(), 1);
  EXPECT_STREQ(springType->getMessage(0)->getText(), "changes the damping coefficient in tubes");
  EXPECT_EQ(springType->getCreator(), create_spring_reverb);
}

// The 60 dB time of a response: backward-integrated energy, a line fitted
// from -5 to -35 dB.
double t60(const std::vector<double>& energy, double rate) {
  std::vector<double> edc(energy.size());
  double sum = 0.0;
  // The decrement inside the condition visits the last index down to 0 and stops there without
  // wrapping the unsigned counter. Each entry becomes the energy from that sample to the end, a
  // curve that never rises.
  for (size_t n = energy.size(); n-- > 0;) {
    sum += energy[n];
    edc[n] = sum;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
  for (size_t n = 0; n < edc.size(); ++n) {
    // Relative to the total energy, so the curve starts at 0 dB. Where the remaining energy is
    // exactly 0 the logarithm is minus infinity, and the range test drops the sample.
    const double db = 10.0 * std::log10(edc[n] / edc[0]);
    if (db > -5.0 || db < -35.0)
      continue;
    const double t = static_cast<double>(n) / rate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    count += 1;
  }
  // Least-squares slope in dB per second, negative for a decaying tail. A slope of -30 gives -60 /
  // -30 = 2 seconds.
  const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  return -60.0 / slope;
}

// Host input -> reverberator -> stereo output: an impulse rings out in a
// finite stereo tail whose 60 dB time follows the decay message.
TEST_F(CatalogueReverberation, ImpulseTailFollowsTheDecayMessage) {
  std::vector<double> measured;
  for (int position : {30, 80}) {
    build("g.add('in', 'audio_in')\n"
          "g.add('rev', 'reverberator')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('in', 1, 'rev', 1)\n"
          "g.connect('rev', 1, 'out', 1)\n"
          "g.connect('rev', 2, 'out', 2)\n");
    ASSERT_NE(module("rev"), nullptr);
    t_message decay{};
    decay.kind = MSG_POSITION_INT;
    decay.slot = module("rev")->slot_number;
    decay.id = 2;
    decay.value.i = position;
    engine->control(DSP_SET_PARAMETER, &decay, nullptr);
    std::vector<double> energy;
    double right_energy = 0.0;
    // 130 blocks of 1024 frames are 133120 samples, about 3 seconds at 44100 Hz, for the tail to
    // fall through the fitted range.
    for (int block = 0; block < 130; ++block) {
      processInput(block == 0 ? 0.5f : 0.0f);
      for (int n = 0; n < 1024; ++n) {
        ASSERT_TRUE(std::isfinite(left[n]) && std::isfinite(right[n]));
        const double l = block == 0 && n == 0 ? 0.0 : left[n]; // the dry impulse left out
        const double r = block == 0 && n == 0 ? 0.0 : right[n];
        energy.push_back(l * l + r * r);
        right_energy += r * r;
      }
    }
    EXPECT_GT(right_energy, 1e-6);
    // The expected time is read from the module itself, and must be read before the engine that
    // runs it is deleted below.
    const double seconds = reinterpret_cast<t_reverberator*>(module("rev"))->decay.value();
    const double t = t60(energy, 44100.0);
    EXPECT_NEAR(t, seconds, 0.25 * seconds) << position;
    // Keeping the ratio instead of the time lets the two positions be compared: a bias common to
    // both cancels in the last check, which is tighter than the 25 percent allowed above.
    measured.push_back(t / seconds);
    // A new engine for the next position keeps the old tail and graph out of its measurement. The
    // last pass leaves a new engine behind as well, so the pointer never dangles.
    engine->shutdown();
    delete engine;
    engine = new VozOzevaInterface(&repository);
  }
  EXPECT_NEAR(measured[0], measured[1], 0.15);
}

}  // namespace
