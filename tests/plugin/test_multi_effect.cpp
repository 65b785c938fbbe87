// multi_effect: the chain it builds (order, names, wiring, presets), what the
// knobs, the effect choice and the sync division send into it, which modules
// run per block, the bypass, the labels, the delay memory and bad lines.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/synth.h"
#include "modules/analog/switch_modules.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/effects/ping_pong_delay.h"
#include "plugin/multi_effect.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

MultiEffectModuleBase* fx_of(t_module* m) { return class_module_object<MultiEffectModuleBase>(m); }

// Sends one parameter message to a module as a host would. Ids used below: 1 is the effect, 2 the
// sync division, 3 to 5 the three knobs and 65535 the on/off switch. Choices travel as integer
// positions, the default kind; knobs need MSG_VALUE because they carry fractions from -1 to 1.
void send(t_module* m, int id, float value, int kind = MSG_POSITION_INT) {
  t_message message = test_message(kind, id, value);
  m->set_value(m, &message);
}

// Every message and reset an inner module receives, and every process call.
struct Seen {
  t_module* module;
  int id;
  float value;
};
// The module callbacks are plain function pointers with no room for a context, so the recordings
// sit in globals shared by the tests. instrument() clears these first three; the maps of saved
// callbacks below are only overwritten module by module, keyed by address.
std::vector<Seen> g_messages;
std::vector<t_module*> g_runs;
std::map<t_module*, int> g_resets;
std::map<t_module*, t_module_set_value_fn> g_setValue;
std::map<t_module*, void (*)(t_module*, int)> g_process;
std::map<t_module*, void (*)(t_module*)> g_reset;

// Stands in for a module's set_value: notes the message, then forwards it, so the chain behaves as
// it would uninstrumented. The value union is read by kind and stored as float, which lets tests
// compare positions and knob values alike.
int recording_set_value(t_module* m, t_message* message) {
  g_messages.push_back({m, message->id, message->kind == MSG_POSITION_INT
                                            ? static_cast<float>(message->value.i)
                                            : message->value.f});
  return g_setValue[m](m, message);
}
// Notes the module before running it, so g_runs holds the order in which the modules start within
// a block.
void counting_process(t_module* m, int frames) {
  g_runs.push_back(m);
  g_process[m](m, frames);
}
void counting_reset(t_module* m) {
  ++g_resets[m];
  // A module may have no reset callback, hence the check. set_value and process are forwarded
  // without one, so every child of the chain must supply both.
  if (g_reset[m]) g_reset[m](m);
}

// The chain's modules in creation order.
std::vector<t_module*> children(MultiEffectImp* chain) {
  std::vector<t_module*> list;
  for (t_module* m = chain->root->first_child; m; m = m->next_sibling) list.push_back(m);
  return list;
}

// Swaps the three callbacks of every child for the recording ones and keeps the originals for
// forwarding. Call it once per chain: a second call would save the recording functions as the
// originals, and they would then call themselves without end.
void instrument(MultiEffectImp* chain) {
  g_messages.clear();
  g_runs.clear();
  g_resets.clear();
  for (t_module* m : children(chain)) {
    g_setValue[m] = m->set_value;
    m->set_value = recording_set_value;
    g_process[m] = m->process;
    m->process = counting_process;
    g_reset[m] = m->reset;
    m->reset = counting_reset;
  }
}

// Keeps the order of arrival, which the knob test relies on when it matches message n with
// parameter n.
std::vector<Seen> messages_to(t_module* m) {
  std::vector<Seen> out;
  for (const Seen& s : g_messages)
    if (s.module == m) out.push_back(s);
  return out;
}

// The module's header and block as the state writer gives them (voice
// copies, which the writer skips, included).
std::string saved_state(t_module* m) {
  // Voice copies have save_flag 0 and would produce no text, so the flag is raised for this one
  // call and put back afterwards. Without the restore, a copy would turn up in later saves.
  const int flag = m->save_flag;
  m->save_flag = 1;
  std::ostringstream out;
  module_save_state(m, &out);
  m->save_flag = flag;
  return out.str();
}

// The value of key in a saved state text, as a number (NaN when absent).
double key_value(const std::string& state, const std::string& key) {
  std::istringstream in(state);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string k;
    double v;
    // Both reads must succeed: a line whose first word is the key but whose second is not a number
    // is passed over and the search goes on. The first numeric match wins. A missing key ends in
    // NaN, which fails EXPECT_NEAR whatever the tolerance, so a misspelt key cannot pass
    // unnoticed.
    if (words >> k && k == key && words >> v) return v;
  }
  return NAN;
}

// Builds a fresh module for each test at 44100 Hz. The rig holds the module; fx and chain are
// plain pointers into it and are valid only as long as the rig is.
class MultiEffect : public ::testing::Test {
protected:
  void SetUp() override {
    rig.reset(new ModuleRig(create_multi_effect("44100 1024 fx")));
    fx = fx_of(rig->module);
    chain = fx->chain;
  }
  // at() throws on an unknown name, where operator[] would insert a null module into the chain's
  // own map.
  t_module* named(const char* name) { return chain->modulesByName.at(name); }

  std::unique_ptr<ModuleRig> rig;
  MultiEffectModuleBase* fx = nullptr;
  MultiEffectImp* chain = nullptr;
};

TEST_F(MultiEffect, InitSelectsTheFirstChorusWithItsLabels) {
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(rig->module->type_id, "multi_effect");
  EXPECT_EQ(rig->module->n_inputs, 2);
  EXPECT_EQ(rig->module->n_outputs, 2);
  EXPECT_TRUE(fx->portMode);
  EXPECT_EQ(fx->innerSynth, chain);
  EXPECT_EQ(chain->name, "MultiEffect");
  EXPECT_EQ(fx->currentKind(), 0);
  EXPECT_EQ(fx->onOff.getPosition(), 1);
  // The choice is held in two places, the module's effect parameter and the position of both
  // selector voices, and they must agree from the start.
  EXPECT_EQ(reinterpret_cast<t_selector*>(chain->selector[0])->position, 0);
  EXPECT_EQ(reinterpret_cast<t_selector*>(chain->selector[1])->position, 0);
  EXPECT_EQ(fx->label1.text, "mix");
  EXPECT_EQ(fx->label2.text, "depth");
  EXPECT_EQ(fx->label3.text, "rate");
  ASSERT_EQ(fx->effect.items.size(), 25u);
  EXPECT_EQ(fx->effect.items[0], "Chorus (Mono)");
  EXPECT_EQ(fx->effect.items[18], "3 Band Eq");
  EXPECT_EQ(fx->effect.items[24], "Large Hall Reverb");
  ASSERT_EQ(fx->sync.items.size(), 25u);
  EXPECT_EQ(fx->sync.items[1], "16d");
  EXPECT_EQ(fx->sync.items[24], "1/8t");
}

// Creation order (15, 17, 16), voice copies named name_1 and enslaved, the
// audio ends kept out of state loading.
TEST_F(MultiEffect, ChainIsBuiltInItsOrder) {
  // Twelve effects work on one channel and so appear twice, the copy directly after its original;
  // the other thirteen handle both channels in one module. With the two audio ends, the clock and
  // the two selector voices that gives 25 + 12 + 5 = 42 names.
  const std::vector<std::string> want = {
      "AudioIn", "Clock", "ChorusMono", "ChorusStereo", "FlangerMono", "FlangerStereo", "Vibrato",
      "PingPongDelay", "DigitalDelay", "TapeDelay", "Phaser", "Phaser_1", "AutoWah", "AutoWah_1",
      "LfoWah", "LfoWah_1", "LfoNotch", "LfoNotch_1", "BrokenDistortion", "BrokenDistortion_1",
      "TremoloMono", "TremoloStereo", "AutoWah2", "AutoWah2_1", "AutoWah3", "AutoWah3_1", "LfoWah2",
      "LfoWah2_1", "ThreeBandEq", "ThreeBandEq_1", "Distortion2", "Distortion2_1", "Distortion3",
      "Distortion3_1", "Distortion4", "Distortion4_1", "ClubReverb", "HallReverb",
      "LargeHallReverb", "Selector", "Selector_1", "AudioOut"};
  std::vector<std::string> names;
  for (t_module* m : children(chain)) names.push_back(m->name);
  EXPECT_EQ(names, want);
  EXPECT_STREQ(named("AudioIn")->type_id, "stereo_audio_in");
  EXPECT_STREQ(named("AudioOut")->type_id, "stereo_audio_out");
  EXPECT_STREQ(named("Selector")->type_id, "selector25");
  EXPECT_STREQ(named("ThreeBandEq")->type_id, "effect_eq_3");
  EXPECT_STREQ(named("Distortion4_1")->type_id, "dist_waveshaper_with_tone");
  EXPECT_EQ(named("AudioIn")->keep_state, 1);
  EXPECT_EQ(named("AudioOut")->keep_state, 1);
  EXPECT_EQ(named("Clock")->keep_state, 0);
  EXPECT_EQ(named("Phaser")->keep_state, 0);
  // The copy hangs on its original's slave list, which is how it follows the original's
  // parameters, and its save_flag of 0 keeps it from being written as a module of its own.
  EXPECT_EQ(named("Phaser")->slaves->module, named("Phaser_1"));
  EXPECT_EQ(named("Phaser_1")->save_flag, 0);
  // The effect table is indexed by the number the user chooses, not by creation order: LfoWah2 is
  // created after AutoWah3, yet it is effect 16 and AutoWah3 is 17.
  EXPECT_EQ(chain->effectModule[16], named("LfoWah2"));
  EXPECT_EQ(chain->effectModule[15], named("AutoWah2"));
}

// Effect k feeds selector input k + 1; voice 1 of the selector always
// carries the left channel, which AudioOut takes on its input 1.
TEST_F(MultiEffect, EffectsReachTheSelectorByKind) {
  t_module* left = chain->selector[0];
  t_module* right = chain->selector[1];
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    SCOPED_TRACE(k);
    t_module* m = chain->effectVoices[k][0];
    t_module* copy = chain->effectVoices[k][1];
    EXPECT_EQ(module_input_buffer(left, k + 1), module_output_buffer(m, 1));
    // An effect with a voice copy delivers the right channel on the copy's output 1, a two-channel
    // effect on its own output 2. So Phaser (8) feeds input 9 of the right selector from Phaser_1,
    // while ChorusMono (0) feeds input 1 from its second output. Comparing buffer addresses proves
    // the wiring without running audio.
    EXPECT_EQ(module_input_buffer(right, k + 1), copy ? module_output_buffer(copy, 1) : module_output_buffer(m, 2));
  }
  EXPECT_EQ(module_input_buffer(chain->audioOut, 1), module_output_buffer(left, 1));
  EXPECT_EQ(module_input_buffer(chain->audioOut, 2), module_output_buffer(right, 1));
  // The audio and the clock on the inputs the effects expect.
  t_module* in = chain->audioIn;
  // Original and copy use the same input number but listen to different outputs of AudioIn; this
  // is what makes one the left and the other the right channel.
  EXPECT_EQ(module_input_buffer(named("Phaser"), 3), module_output_buffer(in, 1));
  EXPECT_EQ(module_input_buffer(named("Phaser_1"), 3), module_output_buffer(in, 2));
  EXPECT_EQ(module_input_buffer(named("Phaser_1"), 2), module_output_buffer(chain->clock, 3));
  EXPECT_EQ(module_input_buffer(named("TremoloStereo"), 4), module_output_buffer(in, 2));
  EXPECT_EQ(module_input_buffer(named("ChorusMono"), 1), module_output_buffer(chain->clock, 1));
  EXPECT_EQ(module_input_buffer(named("HallReverb"), 2), module_output_buffer(in, 2));
}

// The presets, byte for byte, arrive in the modules and their voice copies.
TEST_F(MultiEffect, PresetsAreInForceAfterInit) {
  struct Case {
    const char* module;
    const char* key;
    double value;
  } cases[] = {
      {"Clock", "tempo", 120},           {"Clock", "sync_on_off", 1},
      {"ChorusStereo", "spread", 0.826772}, {"Vibrato", "tempo_coarse_param", 160},
      {"FlangerStereo", "mode", 0},      {"FlangerMono", "feedback", 0.646592},
      {"TapeDelay", "cutoff", 500},      {"PingPongDelay", "angle", 0.85},
      {"DigitalDelay", "feedback", 0.33}, {"Phaser", "speed", 43},
      {"Phaser_1", "depth", 0.503937},   {"AutoWah", "cutoff", 400},
      {"AutoWah3_1", "filter_selector", 6}, {"LfoNotch", "resonance", 0.5},
      {"LfoWah2", "filter_selector", 5}, {"BrokenDistortion_1", "distortion_type", 6},
      {"TremoloMono", "mono_stereo", 0}, {"TremoloStereo", "mono_stereo", 1},
      {"Distortion2", "shape", 7},       {"Distortion3_1", "shape", 4},
      {"Distortion4", "oversampling", 3}, {"ClubReverb", "decay", 1.60371},
      {"HallReverb", "size_ratio", 1.5}, {"LargeHallReverb", "low_freq_cutoff", 74.7162},
      {"ThreeBandEq", "low_gain", 1},    {"ThreeBandEq_1", "high_gain", 1},
  };
  for (const Case& c : cases) {
    const std::string state = saved_state(named(c.module));
    // The tolerance is relative plus a small absolute part, because the values pass through text.
    // For 0.826772 it is about 9.3e-6; for presets of 0 only the 1e-6 remains, where a purely
    // relative bound would demand an exact match.
    EXPECT_NEAR(key_value(state, c.key), c.value, 1e-5 * std::fabs(c.value) + 1e-6) << c.module << "\n" << state;
  }
  // rfind with position 0 can only match at the start, so this is a "begins with" test on the
  // header.
  EXPECT_EQ(saved_state(named("Phaser")).rfind("phaser Phaser version 2", 0), 0u);
  EXPECT_EQ(saved_state(named("TremoloMono")).rfind("tremolo TremoloMono version 3", 0), 0u);
}

// With the knobs at 0 each effect gets exactly the positions its preset
// left; at -1 and +1 positions 0 and 127; module and voice copy alike.
TEST_F(MultiEffect, KnobsMapAroundEachPresetPosition) {
  instrument(chain);
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    SCOPED_TRACE(k);
    t_module* m = chain->effectModule[k];
    t_module* copy = chain->effectVoices[k][1];
    const int ids[3] = {chain->param1Id[k], chain->param2Id[k], chain->param3Id[k]};
    float before[3];
    // Read before any knob moves this effect. The previous round did select effect k for a moment,
    // but with all knobs at 0, so the preset positions still stand.
    for (int n = 0; n < 3; ++n) before[n] = multi_effect_get_value(m, ids[n]);
    send(rig->module, 3, 0.0f, MSG_VALUE);
    send(rig->module, 4, 0.0f, MSG_VALUE);
    send(rig->module, 5, 0.0f, MSG_VALUE);
    // Goes to a neighbour first so that choosing k is a real switch, even for k = 0, which is
    // already chosen after init. The modulo takes the last effect, 24, back to 0.
    send(rig->module, 1, static_cast<float>((k + 1) % MULTI_EFFECT_COUNT));
    g_messages.clear();
    send(rig->module, 1, static_cast<float>(k));
    std::vector<Seen> got = messages_to(m);
    // Selecting an effect sends its three knob positions in the order of ids, followed by one sync
    // message if the effect has a sync parameter. A syncId of 0 or less means it has none.
    const size_t syncMessages = chain->syncId[k] > 0 ? 1 : 0;
    ASSERT_EQ(got.size(), 3 + syncMessages);
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(got[n].id, ids[n]);
      EXPECT_EQ(got[n].value, before[n]) << "the preset's own position";
      EXPECT_EQ(multi_effect_get_value(m, ids[n]), before[n]);
    }
    if (copy) {
      // The copy must get as many messages as the original, or the two channels would drift apart
      // in sound.
      EXPECT_EQ(messages_to(copy).size(), got.size());
    }
    for (float knob : {-1.0f, 1.0f}) {
      for (int id = 3; id <= 5; ++id) {
        g_messages.clear();
        send(rig->module, id, knob, MSG_VALUE);
        got = messages_to(m);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, ids[id - 3]);
        // The ends do not depend on the preset: -1 gives 0 and +1 gives 127 whatever the base.
        // Moving one knob must send exactly one message, so the other two parameters are not sent
        // again.
        EXPECT_EQ(got[0].value, knob < 0 ? 0.0f : 127.0f);
        if (copy) {
          ASSERT_EQ(messages_to(copy).size(), 1u);
        }
      }
    }
    // Half way up: linear between the base and 127.
    g_messages.clear();
    send(rig->module, 3, 0.5f, MSG_VALUE);
    got = messages_to(m);
    ASSERT_EQ(got.size(), 1u);
    // For a base of 64 this would be 64 + 63 * 0.5 = 95.5: the fraction has to survive, so a
    // position rounded to a whole number would fail here.
    EXPECT_FLOAT_EQ(got[0].value, chain->param1Base[k] + (127.0f - chain->param1Base[k]) * 0.5f);
  }
}

TEST_F(MultiEffect, SyncReachesOnlyEffectsThatHaveIt) {
  instrument(chain);
  const int withoutSync[] = {9, 12, 15, 17, 18, 19, 20, 21, 22, 23, 24};
  for (int k : withoutSync) {
    send(rig->module, 1, static_cast<float>(k));
    // Choosing an effect sends messages of its own, and sync may still be at 5 from the previous
    // round. Setting it to 0 and clearing afterwards leaves only what the change to 5 causes.
    send(rig->module, 2, 0.0f);
    g_messages.clear();
    send(rig->module, 2, 5.0f);
    // The list is checked for the whole chain, so a sync message sent to a wrong module or to a
    // voice copy is caught too.
    EXPECT_TRUE(g_messages.empty()) << k;
  }
  // The parameter that takes the sync division differs by effect, for instance 1 for Vibrato (6)
  // and 10 for TremoloStereo (14). The division number itself is passed on unchanged.
  const struct {
    int kind;
    int id;
  } withSync[] = {{0, 4}, {6, 1}, {8, 7}, {11, 4}, {14, 10}};
  for (const auto& c : withSync) {
    send(rig->module, 1, static_cast<float>(c.kind));
    send(rig->module, 2, 0.0f);
    g_messages.clear();
    send(rig->module, 2, 8.0f);
    const std::vector<Seen> got = messages_to(chain->effectModule[c.kind]);
    ASSERT_EQ(got.size(), 1u) << c.kind;
    EXPECT_EQ(got[0].id, c.id);
    EXPECT_EQ(got[0].value, 8.0f);
  }
}

TEST_F(MultiEffect, LabelsFollowTheEffectExceptEqAndReverbs) {
  // The steps run in sequence on one module and their order matters. Each second step picks an
  // equaliser or reverb (18, 23, 22), which leaves the labels of the step before it standing; only
  // position 16 in the third pair sets labels of its own. Reordering the table changes what those
  // rows should show.
  const struct {
    int position;
    const char* labels[3];
  } steps[] = {{12, {"pre", "tone", "post"}},   {18, {"pre", "tone", "post"}},
               {5, {"wet", "feedback", "time"}}, {23, {"wet", "feedback", "time"}},
               {13, {"unused", "depth", "rate"}}, {16, {"freq", "depth", "rate"}},
               {8, {"mix", "depth", "rate"}},    {22, {"mix", "depth", "rate"}}};
  for (const auto& s : steps) {
    send(rig->module, 1, static_cast<float>(s.position));
    EXPECT_EQ(fx->label1.text, s.labels[0]) << s.position;
    EXPECT_EQ(fx->label2.text, s.labels[1]) << s.position;
    EXPECT_EQ(fx->label3.text, s.labels[2]) << s.position;
  }
}

// One block with "Auto Wah 2" chosen runs exactly seven process callbacks;
// an effect switch resets only the new effect's module and its first copy;
// the module's reset reaches every effect.
TEST_F(MultiEffect, OnlyTheChosenEffectRunsAndSwitchingResetsIt) {
  instrument(chain);
  send(rig->module, 1, 15.0f);
  EXPECT_EQ(reinterpret_cast<t_selector*>(chain->selector[0])->position, 15);
  EXPECT_EQ(reinterpret_cast<t_selector*>(chain->selector[1])->position, 15);
  // A copy, because the operator[] lookups below insert missing keys. The size is checked first
  // for the same reason: two entries mean that no other module was reset.
  std::map<t_module*, int> resets = g_resets;
  EXPECT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[named("AutoWah2")], 1);
  EXPECT_EQ(resets[named("AutoWah2_1")], 1);
  rig->fillNoise(1, 1);
  rig->fillNoise(2, 2);
  g_runs.clear();
  rig->run(1024);
  // Sources come before their readers: audio and clock, the effect and its copy, the selectors,
  // then the output. Each module appears once, so a block of 1024 frames goes through in a single
  // pass, and the 23 effects not chosen use no processing time.
  const std::vector<t_module*> want = {named("AudioIn"),  named("Clock"),      named("AutoWah2"),
                                       named("AutoWah2_1"), named("Selector"), named("Selector_1"),
                                       named("AudioOut")};
  EXPECT_EQ(g_runs, want);
  // A stereo effect: one module less.
  send(rig->module, 1, 23.0f);
  g_runs.clear();
  rig->run(512);
  EXPECT_EQ(g_runs.size(), 6u);
  // Index 2 is the slot after AudioIn and Clock, where the chosen effect runs.
  EXPECT_EQ(g_runs[2], named("HallReverb"));

  g_resets.clear();
  rig->module->reset(rig->module);
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    // A module that was never reset is inserted here with count 0 and fails. The bound is "at
    // least", so further resets on the way are allowed.
    EXPECT_GE(g_resets[chain->effectVoices[k][0]], 2) << "the synth's and the effect's own";
    if (chain->effectVoices[k][1]) {
      EXPECT_GE(g_resets[chain->effectVoices[k][1]], 2);
    }
  }

  // An index past the list (as a corrupted selector would give) runs the
  // last effect rather than reading past the table.
  reinterpret_cast<t_selector*>(chain->selector[0])->position = 99;
  g_runs.clear();
  rig->run(64);
  ASSERT_EQ(g_runs.size(), 6u);
  EXPECT_EQ(g_runs[2], named("LargeHallReverb"));
  reinterpret_cast<t_selector*>(chain->selector[0])->position = -5;
  g_runs.clear();
  rig->run(64);
  EXPECT_EQ(g_runs[2], named("ChorusMono"));
}

TEST_F(MultiEffect, OffPassesBothInputsWhateverTheEffect) {
  send(rig->module, 65535, 0.0f);
  for (int k = 0; k < MULTI_EFFECT_COUNT; ++k) {
    send(rig->module, 1, static_cast<float>(k));
    rig->fillNoise(1, 10 + k);
    rig->fillNoise(2, 50 + k);
    rig->run(1024);
    for (int i = 0; i < 1024; ++i) {
      // Exact equality: bypass must hand the samples through untouched, with no gain or rounding.
      // ASSERT stops at the first difference, where EXPECT could report up to 1024 for each
      // effect.
      ASSERT_EQ(rig->out(1)[i], rig->in(1)[i]) << k;
      ASSERT_EQ(rig->out(2)[i], rig->in(2)[i]) << k;
    }
  }
  // On again: the effect (a distortion) changes the signal.
  send(rig->module, 65535, 1.0f);
  send(rig->module, 1, 12.0f);
  rig->fillNoise(1, 3);
  rig->run(1024);
  int differing = 0;
  // Each comparison adds 1 or 0. More than 1000 of 1024 must differ, which leaves room for a few
  // samples that happen to come out equal.
  for (int i = 0; i < 1024; ++i) differing += rig->out(1)[i] != rig->in(1)[i];
  EXPECT_GT(differing, 1000);
}

// The nine parameters save and load; the label texts stay out of the state.
TEST_F(MultiEffect, OwnStateRoundTripsWithoutLabels) {
  // Every setting is moved away from its initial value so that a field which fails to load shows
  // up. -0.5 and 0.25 are exact in binary and short in decimal, so the text form loses nothing.
  send(rig->module, 1, 19.0f);
  send(rig->module, 2, 7.0f);
  send(rig->module, 3, -0.5f, MSG_VALUE);
  send(rig->module, 5, 0.25f, MSG_VALUE);
  send(rig->module, 65535, 0.0f);
  const std::string state = saved_state(rig->module);
  EXPECT_EQ(state.find("param 1"), std::string::npos) << state;
  // Effect 19 shows "pre" as its first label, so finding that text would mean labels are being
  // saved. The search covers the whole state: a new parameter key containing "pre" would make it
  // fail as well.
  EXPECT_EQ(state.find("pre"), std::string::npos) << state;
  ModuleRig other(create_multi_effect("44100 1024 fx2"));
  MultiEffectModuleBase* o = fx_of(other.module);
  // load() expects the stream just after the opening brace, so the header line is cut off first.
  const std::string body = state.substr(state.find('{') + 1);
  std::istringstream in(body);
  other.module->load(other.module, in);
  EXPECT_EQ(o->effect.getPosition(), 19);
  EXPECT_EQ(o->sync.getPosition(), 7);
  EXPECT_FLOAT_EQ(o->param1.value(), -0.5f);
  EXPECT_FLOAT_EQ(o->param3.value(), 0.25f);
  EXPECT_EQ(o->onOff.getPosition(), 0);
  EXPECT_EQ(o->currentKind(), 19);
  // The label is not in the text, so it can only come from load() applying the effect choice, just
  // as the selector position below does.
  EXPECT_EQ(o->label1.text, "pre");
  EXPECT_EQ(reinterpret_cast<t_selector*>(o->chain->selector[0])->position, 19);
  for (int id = 6; id <= 8; ++id) {
    t_parameter_node* node = module_find_parameter_node(rig->module, id);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->flags, 21);
  }
}

// The length is a power of two that doubles with the rate: 2^20 at 24000 up to 2^23 at 192000.
// That is about 43.7 seconds at 24000, 48000, 96000 and 192000, and 47.6 at 44100, which shares
// the 2^21 of 48000.
TEST(MultiEffectCreation, DelayMemoryBySampleRate) {
  const struct {
    const char* line;
    int length;
  } cases[] = {{"24000 1024 fx", 1048576}, {"44100 1024 fx", 2097152}, {"48000 1024 fx", 2097152},
               {"96000 1024 fx", 4194304}, {"192000 1024 fx", 8388608}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    t_module* m = create_multi_effect(c.line);
    ASSERT_NE(m, nullptr);
    MultiEffectImp* chain = fx_of(m)->chain;
    EXPECT_EQ(chain->delayLength, c.length);
    // Effects 5 to 7, the three delays, all work in the same two lines, which belong to the chain.
    // owns_lines must stay 0, or each delay would free memory that the others still point to.
    for (int k = 5; k <= 7; ++k) {
      const auto* d = reinterpret_cast<const t_ping_pong_delay*>(chain->effectModule[k]);
      EXPECT_EQ(d->left_line, chain->delayBufferA);
      EXPECT_EQ(d->right_line, chain->delayBufferB);
      EXPECT_EQ(d->size, c.length);
      EXPECT_EQ(d->owns_lines, 0);
    }
    // No rig holds the module here, so the test frees the tree itself.
    module_free_tree(m);
  }
}

// These lines fail on the sample rate: missing, not a number, zero or negative. "nan" has its own
// case because every ordered comparison with NaN is false, so a plain "rate <= 0" check would let
// it through.
TEST(MultiEffectCreation, BadLinesGiveNoModule) {
  for (const char* line : {"", "fx", "0 1024 fx", "-44100 1024 fx", "nan 1024 fx", "x44100 1024 fx"})
    EXPECT_EQ(create_multi_effect(line), nullptr) << line;
  EXPECT_EQ(create_multi_effect(nullptr), nullptr);
  // A rate the effect modules refuse: the chain cannot be built, and what
  // was built of it is released (the sanitizer build checks for leaks).
  EXPECT_EQ(create_multi_effect("3000000000 1024 fx"), nullptr);
}

}  // namespace
