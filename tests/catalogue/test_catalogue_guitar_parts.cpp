// The guitar's soundboard, pickup and string as the catalogue offers them:
// their entries, and scripted graphs that run them on a 441 Hz sine
// (test_osc, level 0.5) or from MIDI into the host outputs.
#include "tests/catalogue/catalogue_graph_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "catalogue/extra_module_types.h"
#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "tests/modules/instruments/guitar_string_rig.h"
#include "tests/support/pitch_estimate.h"
#include "tests/modules/modal/python_oracle.h"

using namespace vo_test;

namespace {

using CatalogueGuitarParts = CatalogueGraph;

TEST_F(CatalogueGuitarParts, Entries) {
  const KVFCategoryUse* effects = repository.getCategory("Effects");
  ASSERT_NE(effects, nullptr);
  std::vector<std::string> order;
  for (int i = 0; i < effects->getModuleTypeCount(); ++i)
    order.push_back(effects->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId());
  const auto at = [&](const char* id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at("guitar_pickup"), at("divider"));
  EXPECT_LT(at("divider"), at("guitar_soundboard"));
  ASSERT_LT(at("guitar_soundboard"), static_cast<long>(order.size()));

  const KVFModuleTypeUse* pickup = repository.getModuleType("guitar_pickup");
  EXPECT_STREQ(pickup->getName(), "Guitar Pickup");
  EXPECT_STREQ(pickup->getLittleHelp(), "Guitar Pickup");
  EXPECT_STREQ(pickup->getHelp(), "{{\\b Guitar Pickup}  \\par This is a Guitar Pickup resonant lowpass. \\par} ");
  ASSERT_EQ(pickup->getInputCount(), 2);
  EXPECT_STREQ(pickup->getInputName(1), "Input Signal -");
  ASSERT_EQ(pickup->getSettingCount(), 3);
  EXPECT_STREQ(pickup->getSetting(2)->getName(), "Semiton offset/C3");
  ASSERT_EQ(pickup->getMessageCount(), 3);
  EXPECT_EQ(pickup->getMessage(0)->getId(), 65535);
  EXPECT_STREQ(pickup->getMessage(1)->getText(), "Set Cutoff Frequency");
  EXPECT_EQ(pickup->getMessage(2)->getId(), 10);

  const KVFModuleTypeUse* board = repository.getModuleType("guitar_soundboard");
  EXPECT_STREQ(board->getName(), "Guitar Soundboard");
  EXPECT_STREQ(board->getHelp(), "{{\\b Guitar Soundboard} \\par C'est le Guitar Soundboard pour Pellow\\par} ");
  ASSERT_EQ(board->getInputCount(), 7);
  EXPECT_STREQ(board->getInputName(0), "Input Signal");
  EXPECT_STREQ(board->getInputName(6), "Input Compensation Signal #6");
  ASSERT_EQ(board->getOutputCount(), 1);
  EXPECT_STREQ(board->getOutputName(0), "Output Signal");
  EXPECT_EQ(board->getSettingCount(), 2);
  ASSERT_EQ(board->getMessageCount(), 2);
  EXPECT_STREQ(board->getMessage(0)->getName(), "Soundboard size");
  EXPECT_STREQ(board->getMessage(1)->getText(), "Set the plate decay time");
}

// Two soundboards on the same sine, the second also on its first
// compensation input: the difference of the host outputs is an eighth of
// the sine.
TEST_F(CatalogueGuitarParts, SoundboardSubtractsItsCompensationInput) {
  build("g.add('osc', 'test_osc')\n"
        "g.add('plain', 'guitar_soundboard')\n"
        "g.add('cancel', 'guitar_soundboard')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'plain', 1)\n"
        "g.connect('osc', 1, 'cancel', 1)\n"
        "g.connect('osc', 1, 'cancel', 2)\n"
        "g.connect('plain', 1, 'out', 1)\n"
        "g.connect('cancel', 1, 'out', 2)\n");
  ASSERT_NE(module("plain"), nullptr);
  EXPECT_STREQ(module("plain")->type_id, "guitar_soundboard");
  double energy = 0.0;
  for (int block = 0; block < 4; ++block) {
    process(1024);
    for (int n = 0; n < 1024; ++n) {
      const double sine = 0.5 * std::sin(2.0 * M_PI * 441.0 * (block * 1024 + n) / 44100.0);
      ASSERT_NEAR(left[n] - right[n], 0.125 * sine, 1e-5) << block << " " << n;
      energy += left[n] * left[n];
    }
  }
  EXPECT_GT(energy, 1e-3);
}

// The kt1 soundboard through the extra types, added without fields.
TEST_F(CatalogueGuitarParts, Kt1SoundboardFromTheExtraTypes) {
  registerExtraModuleTypes(&repository);
  build("g.add('osc', 'test_osc')\n"
        "g.add('board', 'guitar_soundboard_kt1')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'board', 1)\n"
        "g.connect('board', 1, 'out', 1)\n");
  ASSERT_NE(module("board"), nullptr);
  EXPECT_STREQ(module("board")->type_id, "guitar_soundboard");
  process(1024);
  process(1024);
  for (float v : left)
    ASSERT_TRUE(std::isfinite(v));
  EXPECT_GT(amplitude_441(left), 1e-3);
}

// At rates far below the usual ones the body modes, the high-pass and the
// shelving losses would lie above half the rate, where their designs turn
// unstable: the soundboards and the KT1 string stay finite there and still
// pass the signal.
TEST_F(CatalogueGuitarParts, VeryLowRatesStayFinite) {
  registerExtraModuleTypes(&repository);
  for (float rate : {102.0f, 240.0f, 2412.0f}) {
    SCOPED_TRACE(rate);
    engine->shutdown();
    delete engine;
    engine = new VozOzevaInterface(&repository);
    build("g.add('osc', 'test_osc')\n"
          "g.add('board', 'guitar_soundboard')\n"
          "g.add('kt1', 'guitar_soundboard_kt1')\n"
          "g.add('string', 'guitar_string_kt1')\n"
          "g.add('out', 'test_out')\n"
          "g.connect('osc', 1, 'board', 1)\n"
          "g.connect('osc', 1, 'kt1', 1)\n"
          "g.connect('osc', 1, 'string', 1)\n"
          "g.connect('board', 1, 'out', 1)\n"
          "g.connect('kt1', 1, 'out', 2)\n",
          rate);
    double heard[2] = {0.0, 0.0};
    for (int block = 0; block < 8; ++block) {
      process(256);
      for (int k = 0; k < 256; ++k) {
        ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k])) << "block " << block << " frame " << k;
        heard[0] = std::max(heard[0], static_cast<double>(std::fabs(left[k])));
        heard[1] = std::max(heard[1], static_cast<double>(std::fabs(right[k])));
      }
      const t_module* string = module("string");
      for (int o = 1; o <= string->n_outputs; ++o)
        if (const float* out = module_output_buffer(string, o))
          for (int k = 0; k < 256; ++k)
            ASSERT_TRUE(std::isfinite(out[k])) << "string output " << o;
    }
    EXPECT_GT(heard[0], 1e-4);
    EXPECT_GT(heard[1], 1e-4);
  }
}

// A single-coil neck pickup on the sine fed to both wave inputs: the comb
// 1 + z^-D with D = trunc(0.063 x 44100 / 261.625) = 10, through the
// resonant low-pass at 5000 Hz, Q 0.9, as scipy computes it.
TEST_F(CatalogueGuitarParts, PickupCombOnASine) {
  build("g.add('osc', 'test_osc')\n"
        "g.add('pickup', 'guitar_pickup')\n"
        "g.add('out', 'test_out')\n"
        "g.connect('osc', 1, 'pickup', 1)\n"
        "g.connect('osc', 1, 'pickup', 2)\n"
        "g.connect('pickup', 1, 'out', 1)\n");
  ASSERT_NE(module("pickup"), nullptr);
  for (int block = 0; block < 4; ++block)
    process(1024);
  const std::vector<double> expected = modal_test::python_numbers(
      "import numpy as np\nfrom scipy.signal import freqz\n"
      "w0 = 2 * np.pi * 5000 / 44100; al = np.sin(w0) / 1.8\n"
      "b0 = (1 - np.cos(w0)) / 2 / (1 + al)\n"
      "b = np.convolve([1] + [0] * 9 + [1], [b0, 2 * b0, b0])\n"
      "a = [1, -2 * np.cos(w0) / (1 + al), (1 - al) / (1 + al)]\n"
      "_, h = freqz(b, a, worN=[441.0], fs=44100.0)\n"
      "print(repr(float(0.5 * abs(h[0]))))\n");
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_NEAR(amplitude_441(left), expected[0], 1e-3 * expected[0]);
}

}  // namespace

// The string's entry, after the soundboard: seven named inputs (input 8,
// the palm filter's modulation, is not registered), two named outputs and
// the semitone offset after the two common settings.
TEST_F(CatalogueGuitarParts, GuitarStringEntry) {
  const KVFCategoryUse* effects = repository.getCategory("Effects");
  ASSERT_NE(effects, nullptr);
  int board = -1, string = -1;
  for (int i = 0; i < effects->getModuleTypeCount(); ++i) {
    const std::string id = effects->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId();
    if (id == "guitar_soundboard") board = i;
    if (id == "guitar_string") string = i;
  }
  EXPECT_EQ(string, board + 1);
  const KVFModuleTypeUse* type = repository.getModuleType("guitar_string");
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->getName(), "Guitar String");
  EXPECT_STREQ(type->getLittleHelp(), "Guitar String");
  EXPECT_STREQ(type->getHelp(), "{{\\b Guitar String} \\par C'est une corde de guitare\\par} ");
  const char* inputs[] = {"Input Palm Mute Signal",      "Input Left Hand Mute Signal",
                          "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
                          "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
                          "Input Velocity Signal"};
  ASSERT_EQ(type->getInputCount(), 7);
  for (unsigned i = 0; i < 7; ++i) EXPECT_STREQ(type->getInputName(i), inputs[i]);
  ASSERT_EQ(type->getOutputCount(), 2);
  EXPECT_STREQ(type->getOutputName(0), "Output Signal");
  EXPECT_STREQ(type->getOutputName(1), "Output Compensation Signal");
  EXPECT_EQ(type->getMessageCount(), 0);
  ASSERT_EQ(type->getSettingCount(), 3);
  EXPECT_STREQ(type->getSetting(0)->getName(), "Sampling Rate");
  EXPECT_STREQ(type->getSetting(1)->getName(), "Buffer Size");
  const KVFParameter* offset = type->getSetting(2);
  EXPECT_STREQ(offset->getName(), "Semiton offset/C3");
  EXPECT_EQ(offset->getType(), 0);
  EXPECT_EQ(offset->getIntDefault(), 0);
  EXPECT_EQ(offset->getIntMin(), -20);
  EXPECT_EQ(offset->getIntMax(), 4);
  EXPECT_EQ(offset->getFlags(), 1);
  EXPECT_EQ(type->getCreator(), &create_guitar_string);
}

// MIDI in, MIDI to CV (gate to both hands, pitch to the fret), the string,
// the soundboard, the host outputs: a note-on plucks a note at the pitch the
// string's loop predicts (scipy, from the string's own filters), a note-off
// mutes it.
TEST_F(CatalogueGuitarParts, MidiPlaysTheStringThroughTheSoundboard) {
  registerExtraModuleTypes(&repository);
  build("g.add('midi', 'midi_input')\n"
        "g.add('cv', 'direct_midi_to_cv_basic')\n"
        "g.connect('midi', 1, 'cv', 1)\n"
        "g.add('palm', 'constant', '1')\n"
        "g.add('string', 'guitar_string', '-5')\n"
        "g.setOldSchoolValue('string', 50, 0)\n"  // mode coupling at its least: no beating pair
        "g.connect('palm', 1, 'string', 1)\n"
        "g.connect('cv', 1, 'string', 2)\n"
        "g.connect('cv', 1, 'string', 3)\n"
        "g.connect('cv', 2, 'string', 5)\n"
        "g.add('board', 'guitar_soundboard')\n"
        "g.connect('string', 1, 'board', 1)\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('board', 1, 'out', 1)\n"
        "g.connect('board', 1, 'out', 2)\n");
  t_module* string = module("string");
  ASSERT_NE(string, nullptr);
  ASSERT_STREQ(string->type_id, "guitar_string");
  auto play = [&](int frames) {
    std::vector<float> all;
    for (; frames > 0; frames -= 256) {
      process(256);
      events.clear();
      EXPECT_EQ(left, right);
      all.insert(all.end(), left.begin(), left.end());
    }
    return all;
  };
  play(2048);
  events.addEvent(0, 0x90, 67, 100, 0, 0.0f);  // a fret: 7 semitones above the open string (55)
  const std::vector<float> held = play(22528);
  for (float v : held) ASSERT_TRUE(std::isfinite(v));
  const double et = kvf_test::noteFrequency(67);
  const std::vector<double> predicted = modal_test::python_numbers(
      "cases = []\n" +
      guitar_test::loop_oracle_case(reinterpret_cast<t_guitar_string*>(string)->state, false, 1,
                                    261.625 * std::pow(2.0, 7.0 / 12.0), 0.0f) +
      guitar_test::kLoopOracle);
  ASSERT_EQ(predicted.size(), 2u);
  const double hz = kvf_test::spectralPeak(held, 2205, 2205 + 16384, 44100.0, et * 0.95, et * 1.05);
  EXPECT_NEAR(kvf_test::cents(hz, predicted[0]), 0.0, 2.0) << hz << " Hz, predicted " << predicted[0];
  // Peak level of each 0.1 s window.
  auto level = [](const std::vector<float>& x, int window) {
    double peak = 0.0;
    for (size_t i = window * 4410u; i < (window + 1) * 4410u; ++i) peak = std::fmax(peak, std::fabs(x[i]));
    return peak;
  };
  EXPECT_GT(level(held, 4), 1e-5);
  events.addEvent(0, 0x80, 67, 0, 0, 0.0f);
  const std::vector<float> released = play(22528);
  // The left hand lets go: the fret junction falls to Z_mute and the note
  // dies out much faster than it decayed while held.
  const double held_rate = 20.0 * std::log10(level(held, 4) / level(held, 2)) / 0.2;
  const double released_rate = 20.0 * std::log10(level(released, 2) / level(released, 0)) / 0.2;
  EXPECT_LT(released_rate, 1.5 * held_rate) << held_rate << " dB/s held";
  EXPECT_LT(level(released, 0), 0.5 * level(held, 4));
}

// The electric string's entry, last of "Effects": the acoustic string's
// seven named inputs (input 8, the palm filter's modulation, has no name),
// the two bridge waves, the semitone offset after the common settings.
TEST_F(CatalogueGuitarParts, ElectricGuitarStringEntry) {
  const KVFCategoryUse* effects = repository.getCategory("Effects");
  ASSERT_NE(effects, nullptr);
  const int count = effects->getModuleTypeCount();
  ASSERT_GT(count, 1);
  EXPECT_STREQ(effects->getModuleTypeAt(static_cast<unsigned>(count - 1))->getTypeId(), "electric_guitar_string");
  EXPECT_STREQ(effects->getModuleTypeAt(static_cast<unsigned>(count - 2))->getTypeId(), "guitar_string");
  const KVFModuleTypeUse* type = repository.getModuleType("electric_guitar_string");
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->getName(), "Electric Guitar String");
  EXPECT_STREQ(type->getLittleHelp(), "Electric Guitar String");
  EXPECT_STREQ(type->getHelp(), "{{\\b Electric Guitar String} \\par C'est une corde de guitare electric\\par} ");
  const char* inputs[] = {"Input Palm Mute Signal",      "Input Left Hand Mute Signal",
                          "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
                          "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
                          "Input Velocity Signal"};
  ASSERT_EQ(type->getInputCount(), 7);
  for (unsigned i = 0; i < 7; ++i) EXPECT_STREQ(type->getInputName(i), inputs[i]);
  ASSERT_EQ(type->getOutputCount(), 2);
  EXPECT_STREQ(type->getOutputName(0), "Output +");
  EXPECT_STREQ(type->getOutputName(1), "Output -");
  EXPECT_EQ(type->getMessageCount(), 0);
  ASSERT_EQ(type->getSettingCount(), 3);
  EXPECT_STREQ(type->getSetting(0)->getName(), "Sampling Rate");
  EXPECT_STREQ(type->getSetting(1)->getName(), "Buffer Size");
  const KVFParameter* offset = type->getSetting(2);
  EXPECT_STREQ(offset->getName(), "Semiton offset/C3");
  EXPECT_EQ(offset->getType(), 0);
  EXPECT_EQ(offset->getIntDefault(), 0);
  EXPECT_EQ(offset->getIntMin(), -20);
  EXPECT_EQ(offset->getIntMax(), 4);
  EXPECT_EQ(offset->getFlags(), 1);
  EXPECT_EQ(type->getCreator(), &create_electric_guitar_string);
}

// MIDI in, MIDI to CV (gate to both hands, pitch to the fret), the electric
// string, a pickup on its two bridge waves, the host outputs: a note-on
// plucks the note at its equal-tempered pitch, a note-off mutes it.
TEST_F(CatalogueGuitarParts, MidiPlaysTheElectricStringThroughThePickup) {
  registerExtraModuleTypes(&repository);
  build("g.add('midi', 'midi_input')\n"
        "g.add('cv', 'direct_midi_to_cv_basic')\n"
        "g.connect('midi', 1, 'cv', 1)\n"
        "g.add('palm', 'constant', '1')\n"
        "g.add('string', 'electric_guitar_string', '-5')\n"
        "g.setOldSchoolValue('string', 50, 0)\n"  // mode coupling at its least: no pair of modes
        "g.connect('palm', 1, 'string', 1)\n"
        "g.connect('cv', 1, 'string', 2)\n"
        "g.connect('cv', 1, 'string', 3)\n"
        "g.connect('cv', 2, 'string', 5)\n"
        "g.add('pickup', 'guitar_pickup', '-5')\n"
        "g.connect('string', 1, 'pickup', 1)\n"
        "g.connect('string', 2, 'pickup', 2)\n"
        "g.add('out', 'stereo_audio_out')\n"
        "g.connect('pickup', 1, 'out', 1)\n"
        "g.connect('pickup', 1, 'out', 2)\n");
  t_module* string = module("string");
  ASSERT_NE(string, nullptr);
  ASSERT_STREQ(string->type_id, "electric_guitar_string");
  auto play = [&](int frames) {
    std::vector<float> all;
    for (; frames > 0; frames -= 256) {
      process(256);
      events.clear();
      EXPECT_EQ(left, right);
      all.insert(all.end(), left.begin(), left.end());
    }
    return all;
  };
  play(2048);
  events.addEvent(0, 0x90, 67, 100, 0, 0.0f);  // a fret: 7 semitones above the open string (55)
  const std::vector<float> held = play(45056);
  for (float v : held) ASSERT_TRUE(std::isfinite(v));
  const double et = kvf_test::noteFrequency(67);
  EXPECT_NEAR(et, 261.625 * std::pow(2.0, 7.0 / 12.0), 0.01);
  const double hz = kvf_test::spectralPeak(held, 2205, 2205 + 32768, 44100.0, et * 0.95, et * 1.05);
  EXPECT_NEAR(kvf_test::cents(hz, et), 0.0, 3.0) << hz << " Hz";
  const auto level = [](const std::vector<float>& x, size_t from) {
    return kvf_test::componentLevel(x, from, from + 4096, 392.0, 44100.0);
  };
  EXPECT_GT(level(held, 35000), 1e-4);
  events.addEvent(0, 0x80, 67, 0, 0, 0.0f);
  const std::vector<float> released = play(22528);
  // The left hand lets go: the fret junction falls to Z_mute and the note
  // dies within a fraction of a second, where it held 10 dB over 0.7 s.
  const double held_drop = 20.0 * std::log10(level(held, 35000) / level(held, 4410));
  const double released_drop = 20.0 * std::log10(level(released, 13000) / level(held, 35000));
  EXPECT_GT(held_drop, -10.0);
  EXPECT_LT(released_drop, -40.0) << held_drop << " dB while held";
}
