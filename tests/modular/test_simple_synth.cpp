#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modular/copies_process.h"
#include "modular/module_report.h"
#include "modular/synth_table.h"
#include "modular/time_saver.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/gain_selector_volume.h"
#include "plugin/module_queues.h"
#include "test_synth_modules.h"

namespace {

typedef std::vector<std::string> Log;

std::vector<std::string> lines_seen;

t_module* create_recording(const char* line) {
  lines_seen.push_back(line);
  return create_probe("44100 1024 0 1 0 0 0 recorded");
}

class SimpleSynthTest : public ::testing::Test {
protected:
  void SetUp() override {
    probe_log().clear();
    lines_seen.clear();
    context = new t_midi_context();
  }
  void TearDown() override {
    if (synth) {
      synth->release();
      delete synth;
    }
    midi_context_free(context);
  }
  TestSynth& build(std::function<bool(TestSynth&)> content, const char* name = "ls") {
    synth = new TestSynth(std::move(content), name);
    EXPECT_TRUE(synth->init(0, 0, &writer, &queue, 44100, context, nullptr, 0, 1));
    probe_log().clear();
    return *synth;
  }
  void run(int frames) {
    float* outs[2] = {nullptr, nullptr};
    synth->process(context, outs, frames, nullptr);
  }
  static std::vector<std::string> childNames(t_module* root) {
    std::vector<std::string> names;
    for (t_module* m = root->first_child; m; m = m->next_sibling)
      names.push_back(m->name);
    return names;
  }

  t_midi_context* context = nullptr;
  TestSynth* synth = nullptr;
  BufferedGuiQueueWriter writer;
  KvfSimpleSynthQueue queue;
};

TEST_F(SimpleSynthTest, CreationLinesNamesAndSlots) {
  t_module* first = nullptr;
  t_module* second = nullptr;
  build([&](TestSynth& s) {
    s.addModule("osc", create_recording, true, "2 0.5");
    first = s.addModule(nullptr, create_probe, true, "0 1 0 0 0");
    second = s.addModule(nullptr, create_probe, false, "0 1 0 0 0");
    return true;
  });
  EXPECT_EQ(lines_seen, (std::vector<std::string>{"44100 1024 2 0.5 osc"}));
  EXPECT_EQ(std::string(first->name), "anonymous");
  EXPECT_EQ(synth->modulesByName.at("anonymous"), second);
  EXPECT_EQ(synth->modulesByName.at("osc")->slot_number, 600);
  EXPECT_EQ(first->slot_number, 601);
  EXPECT_EQ(second->slot_number, 602);
  EXPECT_EQ(synth->getModule(602), second);
  EXPECT_EQ(synth->root->slot_number, 1);
  EXPECT_EQ(synth->getModule(1), synth->root);
  EXPECT_STREQ(synth->root->type_id, "main_synth");
  EXPECT_STREQ(synth->root->name, "ls");
  EXPECT_EQ(synth->lastModule, second);
  EXPECT_EQ(first->save_flag, 1);
  EXPECT_EQ(first->gui_writer, &writer);
  EXPECT_EQ(first->keep_state, 0);
  EXPECT_EQ(second->keep_state, 1); // not loadable
  EXPECT_EQ(first->parent, synth->root);
}

// A creator keeps at most 63 characters of the instance name, and so does
// the graph's index of names.
TEST_F(SimpleSynthTest, InstanceNamesCountAtMost63Characters) {
  const std::string longName(80, 'n');
  t_module* made = nullptr;
  build([&](TestSynth& s) {
    made = s.addModule(longName.c_str(), create_recording, true, "1");
    return true;
  });
  ASSERT_EQ(lines_seen.size(), 1u);
  EXPECT_EQ(lines_seen[0], "44100 1024 1 " + longName.substr(0, 63));
  EXPECT_EQ(synth->modulesByName.count(longName), 0u);
  EXPECT_EQ(synth->modulesByName.at(longName.substr(0, 63)), made);
}

TEST_F(SimpleSynthTest, DefaultNameAndRootOnly) {
  synth = new TestSynth(nullptr, "");
  ASSERT_TRUE(synth->init(0, 0, nullptr, nullptr, 48000, nullptr, nullptr, 0, 1));
  EXPECT_EQ(synth->name, "MainSynth");
  EXPECT_STREQ(synth->getRootModule()->name, "MainSynth");
  EXPECT_TRUE(synth->isReady());
  run(100); // a graph without modules and without queue or context
  synth->release();
  EXPECT_EQ(synth->root, nullptr);
  EXPECT_EQ(synth->getRootModule(), nullptr);
  EXPECT_EQ(synth->table, nullptr);
  EXPECT_EQ(synth->getModule(1), nullptr);
  synth->release(); // and once more from the fixture
}

TEST_F(SimpleSynthTest, PolyphonicModulesAreMasterAndVoiceCopies) {
  t_module* pluck = nullptr;
  t_module* voices[4] = {};
  t_module* kept = nullptr;
  build([&](TestSynth& s) {
    s.polyphony = 4;
    pluck = s.polyProbe("pluck", 0, 1, 0);
    kept = s.addPolyModuleVoices(voices, "kept", create_probe, true, "0 1 0 0 0");
    s.addModule("mono", create_probe, true, "0 1 0 0 0");
    s.lastModule = pluck; // the poly add ends on the master
    return true;
  });
  EXPECT_EQ(childNames(synth->root),
            (std::vector<std::string>{"pluck", "pluck_2", "pluck_3", "pluck_4", "kept", "kept_2",
                                      "kept_3", "kept_4", "mono"}));
  for (const char* n : {"pluck", "pluck_2", "pluck_3", "pluck_4"})
    EXPECT_EQ(synth->modulesByName.count(n), 1u) << n;
  EXPECT_EQ(module_voice_count(pluck), 4);
  EXPECT_STREQ(module_voice(pluck, 1)->name, "pluck_2");
  EXPECT_STREQ(module_voice(pluck, 3)->name, "pluck_4");
  EXPECT_EQ(module_voice(pluck, 2)->master, pluck);
  EXPECT_EQ(pluck->save_flag, 1);
  for (int v = 1; v < 4; ++v) {
    EXPECT_EQ(module_voice(pluck, v)->save_flag, 0) << v;
    EXPECT_EQ(voices[v], module_voice(kept, v)) << v;
    EXPECT_EQ(voices[v]->save_flag, 1) << v;
  }
  EXPECT_EQ(voices[0], kept);
}

TEST_F(SimpleSynthTest, PolyphonyZeroMakesOneVoice) {
  t_module* one = nullptr;
  build([&](TestSynth& s) {
    one = s.polyProbe("one", 0, 1, 0);
    return true;
  });
  EXPECT_EQ(synth->polyphony, 1);
  EXPECT_EQ(module_voice_count(one), 1);
  EXPECT_EQ(childNames(synth->root), (std::vector<std::string>{"one"}));
}

// A creator that fails on its third call.
int creations = 0;
t_module* create_twice(const char* line) {
  return ++creations > 2 ? nullptr : create_probe((std::string(line).substr(0, 11) + "0 1 0 0 0 made").c_str());
}

TEST_F(SimpleSynthTest, FailingCreatorAddsNothing) {
  t_module* before = nullptr;
  t_module* poly = nullptr;
  t_module* failed = reinterpret_cast<t_module*>(1);
  build([&](TestSynth& s) {
    before = s.probe("before", 0, 1, 0);
    module_diagnostic_clear();
    failed = s.addModule("broken", create_nothing, true, nullptr);
    EXPECT_NE(std::strlen(module_diagnostic_text()), 0u);
    EXPECT_EQ(s.addModule("null", nullptr, true, nullptr), nullptr);
    s.polyphony = 4;
    creations = 0;
    poly = s.addPolyModule("voice", create_twice, true, nullptr);
    return true;
  });
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(synth->modulesByName.count("broken"), 0u);
  EXPECT_EQ(synth->getModule(601), poly); // no slot was used by the failures
  ASSERT_NE(poly, nullptr);
  EXPECT_EQ(module_voice_count(poly), 2); // voice creation stopped at the failure
  EXPECT_EQ(synth->lastModule, poly);
  EXPECT_EQ(childNames(synth->root), (std::vector<std::string>{"before", "made", "made"}));
}

TEST_F(SimpleSynthTest, WiringByName) {
  t_module* a = nullptr;
  t_module* b = nullptr;
  build([&](TestSynth& s) {
    a = s.probe("a", 0, 2, 0);
    b = s.probe("b", 2, 0, 0);
    EXPECT_EQ(s.connect("a", 0, "b", 1, false), -1); // port numbers count from 1
    EXPECT_EQ(s.connect("a", 1, "nobody", 1, false), 0);
    EXPECT_EQ(s.connect("nobody", 1, "b", 1, false), 0);
    EXPECT_EQ(s.connect("a", 1, "b", 2, false), 1);
    EXPECT_EQ(s.connectFromLast("a", 2, 1), 1); // to b, added last
    EXPECT_EQ(s.connectFromLast("nobody", 2, 1), 0);
    return true;
  });
  EXPECT_TRUE(module_input_is_connected(b, 2));
  EXPECT_EQ(module_input_buffer(b, 2), module_output_buffer(a, 1));
  EXPECT_EQ(module_input_buffer(b, 1), module_output_buffer(a, 2));
}

TEST_F(SimpleSynthTest, MonoToPolyAndPolyToMonoFans) {
  t_module* lfo = nullptr;
  t_module* voice = nullptr;
  t_module* mix = nullptr;
  t_module* pair = nullptr;
  build([&](TestSynth& s) {
    lfo = s.probe("lfo", 0, 8, 0);
    s.polyphony = 4;
    voice = s.polyProbe("voice", 3, 1, 0);
    pair = s.polyProbe("pair", 1, 0, 0);
    mix = s.probe("mix", 8, 0, 0);
    EXPECT_EQ(s.connectMonoToPoly("lfo", 1, 2, "voice", 3), 1);
    EXPECT_EQ(s.connectPolyToMono("voice", 1, "mix", 2, 2), 1);
    EXPECT_EQ(s.connect("voice", 1, "pair", 1, false), 1); // voice by voice
    EXPECT_EQ(s.connectMonoToPoly("lfo", 1, 2, "nobody", 3), 0);
    EXPECT_EQ(s.connectPolyToMono("nobody", 1, "mix", 2, 2), 0);
    return true;
  });
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(module_input_buffer(module_voice(voice, v), 3), module_output_buffer(lfo, 1 + 2 * v))
        << v;
    EXPECT_EQ(module_input_buffer(mix, 2 + 2 * v), module_output_buffer(module_voice(voice, v), 1))
        << v;
    EXPECT_EQ(module_input_buffer(module_voice(pair, v), 1),
              module_output_buffer(module_voice(voice, v), 1))
        << v;
  }
  EXPECT_FALSE(module_input_is_connected(mix, 1));
}

TEST_F(SimpleSynthTest, SingleWireToAPolyphonicModuleReachesOnlyTheMaster) {
  t_module* poly = nullptr;
  t_module* src = nullptr;
  build([&](TestSynth& s) {
    src = s.probe("src", 0, 1, 0);
    s.polyphony = 3;
    poly = s.polyProbe("poly", 1, 0, 0);
    EXPECT_EQ(s.connectModules(src, 1, poly, 1, true), 1);
    return true;
  });
  EXPECT_TRUE(module_input_is_connected(poly, 1));
  EXPECT_FALSE(module_input_is_connected(module_voice(poly, 1), 1));
}

TEST_F(SimpleSynthTest, EnslaveFreeSlavesAndControl) {
  t_module* a = nullptr;
  t_module* b = nullptr;
  build([&](TestSynth& s) {
    s.polyphony = 3;
    a = s.polyProbe("a", 0, 0, 0);
    b = s.probe("b", 0, 0, 0);
    s.enslave("a", "b");
    s.enslave("a", "nobody");
    return true;
  });
  EXPECT_EQ(module_voice_count(a), 4);
  EXPECT_EQ(b->master, a);
  t_module* slaves[8];
  ASSERT_EQ(module_list_slaves(a, slaves, 8), 3);
  EXPECT_EQ(slaves[0], b); // newest first
  EXPECT_EQ(module_list_slaves(a, slaves, 2), 2);

  EXPECT_EQ(synth->controlModuleByName("a", 9, nullptr), 0);
  EXPECT_EQ(probe_log(), (Log{"a.control(9)", "b.control(9)", "a_3.control(9)", "a_2.control(9)"}));
  EXPECT_EQ(synth->controlModuleByName("nobody", 9, nullptr), 0);
  int transport = 0;
  EXPECT_EQ(synth->controlModule(a, CTRL_HOST_SYNC, &transport), 1);

  a->flag2 = 7;
  synth->freeSlaves("a");
  EXPECT_EQ(a->slaves, nullptr);
  EXPECT_EQ(module_voice_count(a), 4); // former slaves still count as voices
  EXPECT_EQ(module_voice(a, 3), b);
  EXPECT_EQ(b->master, nullptr);
  EXPECT_EQ(module_voice(a, 1)->save_flag, 1); // took the master's flags
  EXPECT_EQ(module_voice(a, 1)->flag2, 7);
  synth->freeSlaves("nobody");
}

TEST_F(SimpleSynthTest, EnslavingPairsChildrenRecursively) {
  t_module* m = create_container_from_line("0 0 0 0 c m");
  t_module* s = create_container_from_line("0 0 0 0 c s");
  for (const char* n : {"x", "y"}) {
    module_add_child(m, create_probe((std::string("0 0 0 0 0 0 0 m") + n).c_str()));
    module_add_child(s, create_probe((std::string("0 0 0 0 0 0 0 s") + n).c_str()));
  }
  module_add_child(s, create_probe("0 0 0 0 0 0 0 extra"));
  module_enslave(m, s);
  EXPECT_EQ(m->first_child->slaves->module, s->first_child);
  EXPECT_EQ(m->first_child->next_sibling->slaves->module, s->first_child->next_sibling);
  EXPECT_EQ(s->first_child->next_sibling->next_sibling->master, nullptr);
  module_set_flag116(m, 1);
  EXPECT_EQ(s->keep_state, 1);
  module_free_slaves(m);
  EXPECT_EQ(m->first_child->slaves, nullptr);
  EXPECT_EQ(module_voice(m->first_child, 1), s->first_child);
  module_free_tree(m);
  module_free_tree(s);
  module_add_child(nullptr, nullptr);
  module_enslave(nullptr, nullptr);
  EXPECT_EQ(module_voice_count(nullptr), 0);
}

// ------------------------------------------------------------ time savers

TEST_F(SimpleSynthTest, GroupsTieModulesToTheirStates) {
  t_module* mono = nullptr;
  t_module* free = nullptr;
  t_module* voice = nullptr;
  build([&](TestSynth& s) {
    time_saver_group_free(&s.polyTimeSaver);
    time_saver_group_init(&s.polyTimeSaver, 2, 2000, 1e-5f);
    s.monoGroupOpen = true;
    mono = s.probe("mono", 0, 1, 0);
    s.monoGroupOpen = false;
    free = s.probe("free", 0, 1, 0);
    s.polyGroupOpen = true;
    s.polyphony = 3;
    voice = s.polyProbe("voice", 0, 1, 0);
    s.polyGroupOpen = false;
    return true;
  });
  EXPECT_EQ(mono->time_saver, &synth->monoTimeSaver);
  EXPECT_EQ(free->time_saver, nullptr);
  EXPECT_EQ(voice->time_saver, &synth->polyTimeSaver.states[0]);
  EXPECT_EQ(module_voice(voice, 1)->time_saver, &synth->polyTimeSaver.states[1]);
  EXPECT_EQ(module_voice(voice, 2)->time_saver, nullptr); // beyond the group
  EXPECT_FALSE(synth->timeSaverOn); // no group was marked used
}

TEST_F(SimpleSynthTest, FreshTimeSaverRecords) {
  TestSynth s(nullptr);
  EXPECT_EQ(s.polyTimeSaver.size, 128);
  EXPECT_EQ(s.polyTimeSaver.hold, 2000);
  EXPECT_FLOAT_EQ(s.polyTimeSaver.threshold, 1e-5f);
  EXPECT_EQ(s.polyTimeSaver.states[127].group, &s.polyTimeSaver);
  EXPECT_EQ(s.polyTimeSaver.states[5].hold, 2000);
  EXPECT_FALSE(s.polyTimeSaver.states[5].active);
  EXPECT_EQ(s.monoTimeSaver.hold, 4000);
  EXPECT_EQ(s.monoTimeSaver.countdown, 0);
  EXPECT_EQ(s.monoTimeSaver.group, nullptr);
  EXPECT_EQ(s.nextModuleSlot, 1);
  EXPECT_GE(s.pendingResets.capacity(), 12800u);
}

TEST_F(SimpleSynthTest, AnalyzersListenToTheChecks) {
  t_module* fx = nullptr;
  t_module* voice = nullptr;
  t_module* alloc = nullptr;
  t_module* lfo = nullptr;
  build([&](TestSynth& s) {
    fx = s.probe("fx", 0, 2, 0);
    s.addTimeSaverCheck("fx", 2);
    s.addTimeSaverCheck(nullptr, 1);
    s.addTimeSaverCheck("nobody", 1);
    s.polyphony = 3;
    s.polyGroupOpen = true;
    s.monoGroupOpen = true;
    voice = s.polyProbe("voice", 0, 1, 0);
    s.addPolyTimeSaverCheck("voice", 1);
    alloc = s.probe("alloc", 0, 0, 0);
    s.attachPolyTimeSaver("alloc");
    lfo = s.probe("lfo", 0, 0, 0);
    s.attachCpuTimeSaver(nullptr);
    s.attachCpuTimeSaver("nobody");
    return true;
  });
  EXPECT_TRUE(synth->timeSaverOn);
  EXPECT_EQ(synth->polyTimeSaver.chained, &synth->monoTimeSaver);
  EXPECT_EQ(synth->monoTimeSaver.blockingGroup, &synth->polyTimeSaver);
  EXPECT_EQ(probe_of(alloc)->group, &synth->polyTimeSaver);
  EXPECT_EQ(probe_of(lfo)->saver, &synth->monoTimeSaver);

  t_module* mono = synth->findModule("MonoTimeSaverAnalyzer");
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(mono->n_inputs, 2);
  EXPECT_EQ(mono->time_saver, nullptr); // analyzers run in every block
  EXPECT_EQ(cpu_time_saver_analyzer_state(mono), &synth->monoTimeSaver);
  EXPECT_EQ(module_input_buffer(mono, 1), module_output_buffer(fx, 2));
  EXPECT_EQ(module_input_buffer(mono, 2), module_output_buffer(fx, 1));

  t_module* poly = synth->findModule("PolyTimeSaverAnalyzer");
  ASSERT_NE(poly, nullptr);
  ASSERT_EQ(module_voice_count(poly), 3);
  for (int v = 0; v < 3; ++v) {
    t_module* a = module_voice(poly, v);
    EXPECT_EQ(a->time_saver, nullptr) << v;
    EXPECT_EQ(cpu_time_saver_analyzer_state(a), &synth->polyTimeSaver.states[v]) << v;
    EXPECT_EQ(module_input_buffer(a, 1), module_output_buffer(module_voice(voice, v), 1)) << v;
  }
  // Both analyzers come last in the run order.
  EXPECT_EQ(childNames(synth->root),
            (std::vector<std::string>{"fx", "voice", "voice_2", "voice_3", "alloc", "lfo",
                                      "MonoTimeSaverAnalyzer", "PolyTimeSaverAnalyzer",
                                      "PolyTimeSaverAnalyzer_2", "PolyTimeSaverAnalyzer_3"}));
}

// A silent voice wakes when its state is activated; a reset puts it to sleep.
TEST_F(SimpleSynthTest, SleepingVoicesRunAgainWhenWoken) {
  t_module* voice = nullptr;
  t_module* fx = nullptr;
  build([&](TestSynth& s) {
    s.polyphony = 2;
    s.polyGroupOpen = true;
    s.polyTimeSaverUsed = true;
    voice = s.polyProbe("voice", 0, 1, PROBE_PROCESS2);
    s.polyGroupOpen = false;
    s.monoGroupOpen = true;
    s.monoTimeSaverUsed = true;
    fx = s.probe("fx", 0, 1, 0);
    return true;
  });
  synth->reset();
  probe_log().clear();
  run(16);
  EXPECT_EQ(probe_log(), (Log{"voice.process2(16)", "voice_2.process2(16)"}));

  time_saver_activate(&synth->polyTimeSaver.states[0]);
  EXPECT_TRUE(synth->monoTimeSaver.active); // chained
  EXPECT_EQ(synth->polyTimeSaver.activeCount, 1);
  probe_log().clear();
  run(16);
  EXPECT_EQ(probe_log(), (Log{"voice.process(16)", "voice_2.process2(16)", "fx.process(16)"}));

  synth->reset();
  EXPECT_FALSE(synth->polyTimeSaver.states[0].active);
  EXPECT_FALSE(synth->monoTimeSaver.active);
  EXPECT_EQ(synth->polyTimeSaver.activeCount, 0);
  EXPECT_EQ(synth->monoTimeSaver.countdown, 0);
}

// A reset in shares (a host's silent blocks after a panic) resets every
// module once, in the order reset() takes them, over three calls; the
// first puts the time savers to rest as reset() does, so that a value set
// between shares marks its module as after a reset. reset() in between
// does what is left, and the next share starts a reset anew.
TEST_F(SimpleSynthTest, AResetInSharesResetsAsAResetDoes) {
  build([&](TestSynth& s) {
    s.polyphony = 3;
    s.polyGroupOpen = true;
    s.polyTimeSaverUsed = true;
    s.polyProbe("voice", 0, 1, 0);
    s.polyProbe("inner", 0, 1, 0);
    s.polyGroupOpen = false;
    s.monoGroupOpen = true;
    s.monoTimeSaverUsed = true;
    s.probe("fx", 0, 1, 0);
    s.probe("tail", 0, 0, 0);
    return true;
  });
  synth->reset();
  probe_log().clear();
  synth->reset();
  const Log whole = probe_log();
  ASSERT_EQ(whole.size(), 8u);

  time_saver_activate(&synth->polyTimeSaver.states[1]);
  probe_log().clear();
  EXPECT_TRUE(synth->resetPart());
  EXPECT_FALSE(synth->polyTimeSaver.states[1].active);
  EXPECT_FALSE(synth->monoTimeSaver.active);
  EXPECT_LT(probe_log().size(), whole.size());
  int calls = 1;
  while (synth->resetPart())
    ++calls;
  EXPECT_EQ(calls + 1, 3);
  EXPECT_EQ(probe_log(), whole);

  // Cut short: reset() does all of it, and a share after it starts anew.
  probe_log().clear();
  EXPECT_TRUE(synth->resetPart());
  synth->reset();
  probe_log().clear();
  EXPECT_TRUE(synth->resetPart());
  while (synth->resetPart()) {
  }
  EXPECT_EQ(probe_log(), whole);
}

// The checks the time saver clears as a voice falls asleep hold their zeros
// throughout, said on their blocks, as long as their writer sleeps with the
// voice: a reader of a sleeping voice finds its input held and unchanged
// without a look. The writer woken takes the declaration back before it
// writes (a writer that declares nothing leaves none). A check whose writer
// runs whatever the state is cleared as before and declared as before.
TEST_F(SimpleSynthTest, ASleepingVoicesClearedChecksHoldTheirZeros) {
  t_module* voice = nullptr;
  t_module* inner = nullptr; // a module of the voice that no check reads
  t_module* fx = nullptr;
  build([&](TestSynth& s) {
    fx = s.probe("fx", 0, 1, PROBE_QUIET);
    s.addTimeSaverCheck("fx", 1);
    s.polyphony = 2;
    s.polyGroupOpen = true;
    s.polyTimeSaverUsed = true;
    voice = s.polyProbe("voice", 0, 1, PROBE_QUIET);
    inner = s.polyProbe("inner", 0, 1, PROBE_QUIET);
    s.addPolyTimeSaverCheck("voice", 1);
    s.polyGroupOpen = false;
    s.monoGroupOpen = true;
    s.monoTimeSaverUsed = true;
    s.probe("tail", 0, 0, PROBE_QUIET);
    return true;
  });
  synth->reset();
  t_module* v0 = module_voice(voice, 0);
  const t_signal_buffer* block = v0->buffers[v0->n_inputs].block;
  const t_signal_buffer* fxBlock = fx->buffers[fx->n_inputs].block;
  ASSERT_NE(block, nullptr);
  ASSERT_NE(fxBlock, nullptr);
  t_module* i0 = module_voice(inner, 0);
  t_signal_buffer* innerBlock = i0->buffers[i0->n_inputs].block;
  ASSERT_NE(innerBlock, nullptr);
  innerBlock->held = 7; // as a module declares its own output

  // Woken, silent for longer than the hold: asleep and cleared.
  time_saver_activate(&synth->polyTimeSaver.states[0]);
  for (int k = 0; k < 12 && synth->polyTimeSaver.states[0].active; ++k)
    run(512);
  ASSERT_FALSE(synth->polyTimeSaver.states[0].active);
  EXPECT_EQ(block->held, 1024);
  for (int k = 0; k < 12 && synth->monoTimeSaver.active; ++k)
    run(512);
  ASSERT_FALSE(synth->monoTimeSaver.active);
  EXPECT_EQ(fxBlock->held, 0); // fx runs on: nothing said for it
  const unsigned stamp = block->stamp;
  for (int k = 0; k < 3; ++k)
    run(512);
  EXPECT_EQ(block->stamp, stamp);
  EXPECT_EQ(block->held, 1024);

  EXPECT_NE(v0->wake_reset & MODULE_WAKE_MARKED, 0);
  EXPECT_EQ(i0->wake_reset & MODULE_WAKE_MARKED, 0);
  EXPECT_NE(i0->wake_reset & MODULE_WAKE_SLEPT, 0);
  const unsigned innerStamp = innerBlock->stamp;

  // Woken: the probe writes without a declaration, and its block says so.
  // The module whose block its time saver left alone keeps what it
  // declared itself (nothing else wrote its block).
  time_saver_activate(&synth->polyTimeSaver.states[0]);
  run(64);
  EXPECT_EQ(block->held, 0);
  EXPECT_NE(block->stamp, stamp);
  EXPECT_EQ(v0->wake_reset & (MODULE_WAKE_SLEPT | MODULE_WAKE_MARKED), 0);
  EXPECT_EQ(innerBlock->held, 7);
  EXPECT_EQ(innerBlock->stamp, innerStamp);
  EXPECT_EQ(i0->wake_reset & MODULE_WAKE_SLEPT, 0);

  // Silent again, and struck in the very next block: the probe ran in the
  // block that put it to sleep and sleeps through none, and still its
  // block loses the zeros declared as it fell silent (a mixer that passed
  // it by would not hear the new note).
  for (int k = 0; k < 12 && synth->polyTimeSaver.states[0].active; ++k)
    run(512);
  ASSERT_FALSE(synth->polyTimeSaver.states[0].active);
  ASSERT_EQ(block->held, 1024);
  EXPECT_EQ(v0->wake_reset & MODULE_WAKE_SLEPT, 0);
  EXPECT_NE(v0->wake_reset & MODULE_WAKE_MARKED, 0);
  const unsigned silentStamp = block->stamp;
  time_saver_activate(&synth->polyTimeSaver.states[0]);
  run(64);
  EXPECT_EQ(block->held, 0);
  EXPECT_NE(block->stamp, silentStamp);
  EXPECT_EQ(v0->wake_reset & MODULE_WAKE_MARKED, 0);
}

TEST_F(SimpleSynthTest, ParameterChangesOnSilentModulesQueueOneReset) {
  t_module* voice = nullptr;
  t_module* cheap = nullptr;
  build([&](TestSynth& s) {
    s.polyphony = 3;
    s.polyGroupOpen = true;
    s.polyTimeSaverUsed = true;
    voice = s.polyProbe("voice", 0, 1, PROBE_PARAMS);
    cheap = s.polyProbe("cheap", 0, 1, PROBE_PARAMS | PROBE_PROCESS2);
    return true;
  });
  synth->reset();
  synth->setParameterPosition(voice->slot_number, 1, 10.0f);
  synth->setParameterValue(voice->slot_number, 1, 0.3f);
  synth->setParameterPositionInt(cheap->slot_number, 1, 3);
  synth->setParameterPosition(voice->slot_number | static_cast<int>(0x80000000u), 1, 10.0f);
  // The master and its two slaves, once each; nothing for the module with
  // a second process callback, nor for a slot number with the top bit.
  ASSERT_EQ(synth->pendingResets.size(), 3u);
  EXPECT_EQ(synth->pendingResets[0], voice);

  // A second change queues nothing more.
  synth->setParameterValue(voice->slot_number, 1, 0.4f);
  EXPECT_EQ(synth->pendingResets.size(), 3u);

  // One reset per call for the modules that stay silent, newest first; a
  // module woken before its turn is reset as it wakes, before it runs.
  time_saver_activate(&synth->polyTimeSaver.states[1]); // voice_2
  probe_log().clear();
  run(8);
  run(8);
  run(8);
  EXPECT_EQ(synth->pendingResets.size(), 0u);
  std::vector<std::string> steps;
  for (const std::string& e : probe_log())
    if (e.find("voice") == 0)
      steps.push_back(e);
  EXPECT_EQ(steps, (Log{"voice_3.reset", "voice_2.reset", "voice_2.process(8)", "voice.reset",
                        "voice_2.process(8)", "voice_2.process(8)"}));

  // Without the time saver nothing is queued.
  synth->timeSaverOn = false;
  synth->setParameterPosition(voice->slot_number, 1, 20.0f);
  EXPECT_TRUE(synth->pendingResets.empty());
}

// A module that has a snap callback is snapped, never reset, for the
// changes it slept through; a message that leaves the stored value as it
// was (the same value again, a position that lands on it) marks nothing.
TEST_F(SimpleSynthTest, AWokenModuleIsSnappedAndAnUnchangedValueMarksNothing) {
  t_module* voice = nullptr;
  build([&](TestSynth& s) {
    s.polyphony = 2;
    s.polyGroupOpen = true;
    s.polyTimeSaverUsed = true;
    voice = s.polyProbe("voice", 0, 1, PROBE_PARAMS | PROBE_SNAP);
    return true;
  });
  synth->reset();
  const int slot = voice->slot_number;
  t_module* second = module_voice(voice, 1);

  // The gain's default is 0.5, position 63.5: each form of it again.
  synth->setParameterValue(slot, 1, 0.5f);
  synth->setParameterPosition(slot, 1, 63.5f);
  EXPECT_TRUE(synth->pendingResets.empty());
  EXPECT_EQ(voice->wake_reset, 0);
  EXPECT_EQ(second->wake_reset, 0);

  // A change: both voices sleep, voice 1 wakes in the same block and is
  // snapped before it runs; voice 0 is snapped where it sleeps (the block's
  // spread snap, which passes over the voice that woke).
  synth->setParameterValue(slot, 1, 0.25f);
  EXPECT_EQ(second->wake_reset, MODULE_WAKE_QUEUED | MODULE_WAKE_CHANGED | MODULE_WAKE_DUE);
  time_saver_activate(&synth->polyTimeSaver.states[1]);
  const int resets[2] = {probe_of(voice)->resets, probe_of(second)->resets};
  probe_log().clear();
  run(8);
  run(8);
  std::vector<std::string> steps;
  for (const std::string& e : probe_log())
    if (e.find("voice") == 0)
      steps.push_back(e);
  EXPECT_EQ(steps, (Log{"voice.snap", "voice_2.snap", "voice_2.process(8)", "voice_2.process(8)"}));
  EXPECT_EQ(probe_of(voice)->resets, resets[0]);
  EXPECT_EQ(probe_of(second)->resets, resets[1]);

  // The value it now has, sent again while voice 1 runs and voice 0 sleeps.
  synth->setParameterValue(slot, 1, 0.25f);
  synth->setParameterPositionInt(slot, 1, 0);
  synth->setParameterValue(slot, 1, 0.0f);
  EXPECT_EQ(voice->wake_reset & MODULE_WAKE_CHANGED, MODULE_WAKE_CHANGED);
  voice->wake_reset = 0;
  second->wake_reset = 0;
  synth->pendingResets.clear();
  synth->setParameterPositionInt(slot, 1, 0);
  synth->setParameterValue(slot, 1, 0.0f);
  EXPECT_EQ(voice->wake_reset, 0);
  EXPECT_EQ(second->wake_reset, 0);
  EXPECT_TRUE(synth->pendingResets.empty());
}

// A module whose time saver wakes it: on each call it activates the poly
// states listed in `wake_now` and empties the list (as a voice allocator
// wakes the voice it starts a note on).
std::vector<int> wake_now;
t_time_saver_group* waker_group = nullptr;

t_module* create_waker(const char* line) {
  t_module* m = create_probe(line);
  m->process = [](t_module*, int) {
    for (int v : wake_now)
      time_saver_activate(&waker_group->states[v]);
    wake_now.clear();
  };
  return m;
}

// The graph of the tests below: a constant 1, the waker as a voice
// allocator, and four voices of a gain that glides over 10 ms (441 frames)
// into a sink of their own; *gain gets the gain's module.
bool four_gain_voices(TestSynth& s, t_module** gain) {
  s.polyphony = 4;
  t_module* one = s.probe("one", 0, 1, PROBE_QUIET, 0, 1.0f);
  s.addModule("allocator", create_waker, true, probe_args(0, 0, PROBE_QUIET).c_str());
  s.polyGroupOpen = true;
  s.polyTimeSaverUsed = true;
  *gain = s.addPolyModule("gain", createModule<PlainGain>, true, nullptr);
  // Each voice's output on a net of its own.
  t_module* sink = s.polyProbe("sink", 1, 0, PROBE_QUIET);
  s.polyGroupOpen = false;
  synth_connect_mono_to_poly(one, 1, 0, *gain, 1);
  s.connectModules(*gain, 1, sink, 1, false);
  return true;
}

// Four voices of a gain that glides over 10 ms (441 frames) after a
// constant 1 and a voice allocator ahead of them: a new gain set while a
// voice sleeps is the gain it runs with from the first frame it wakes for,
// in the block of the change or any block later; a voice that runs when the
// change comes glides there.
TEST_F(SimpleSynthTest, AModuleWokenAfterItsValuesChangedRunsAtTheirTargets) {
  t_module* gain = nullptr;
  build([&](TestSynth& s) { return four_gain_voices(s, &gain); });
  waker_group = &synth->polyTimeSaver;
  synth->reset();
  const int gainSlot = gain->slot_number;
  auto output = [&](int v) { return module_output_buffer(module_voice(gain, v), 1); };
  auto smooth = [&](int v) { return class_module_object<PlainGain>(module_voice(gain, v))->gain.smooth; };

  // Voices 0, 1 and 3 have sounded at gain 1 and sleep; voice 2 sounds on.
  wake_now = {0, 1, 2, 3};
  run(512);
  for (int v : {0, 1, 3})
    time_saver_deactivate(&synth->polyTimeSaver.states[v]);

  // The change, and voice 0 woken in the same block.
  synth->setParameterValue(gainSlot, 1, 0.25f);
  wake_now = {0};
  run(512);
  for (int k : {0, 1, 440, 511})
    EXPECT_EQ(output(0)[k], 0.25f) << k;
  // The running voice glides from 1 over 441 frames.
  EXPECT_EQ(output(2)[0], 1.0f);
  EXPECT_NEAR(output(2)[220], 1.0f - 0.75f * 220.0f / 441.0f, 1e-4f);
  EXPECT_NEAR(output(2)[441], 0.25f, 1e-6f);

  // Voice 1 woken a block later: at its target too.
  wake_now = {1};
  run(512);
  EXPECT_EQ(output(1)[0], 0.25f);
  EXPECT_EQ(output(1)[511], 0.25f);

  // Voice 3 stays silent: a later block resets it where it sleeps.
  for (int k = 0; k < 4; ++k) run(512);
  EXPECT_EQ(smooth(3).value, 0.25f);
  EXPECT_EQ(smooth(3).remaining, 0);
  EXPECT_TRUE(synth->pendingResets.empty());

  // A change that finds voice 2 running and lets it fall silent before its
  // glide is over: it wakes at the target.
  synth->setParameterValue(gainSlot, 1, 0.5f);
  wake_now = {};
  run(100);
  time_saver_deactivate(&synth->polyTimeSaver.states[2]);
  run(512);
  EXPECT_GT(smooth(2).remaining, 0); // asleep halfway
  // (the resets spread over the blocks must not reach it first)
  synth->pendingResets.clear();
  wake_now = {2};
  run(512);
  EXPECT_EQ(output(2)[0], 0.5f);

  // Changes in every block, with voices waking and sleeping, keep the list
  // within one entry per module.
  for (int block = 0; block < 200; ++block) {
    synth->setParameterValue(gainSlot, 1, 0.1f + 0.001f * static_cast<float>(block));
    wake_now = {block % 4};
    run(64);
    time_saver_deactivate(&synth->polyTimeSaver.states[(block + 2) % 4]);
    ASSERT_LE(synth->pendingResets.size(), 4u);
  }
}

// The same four voices: a value set at once (what a voice reads at its
// strike) stands at its target on every voice from the next frame, a
// running voice as well as sleeping ones, where a plain value glides on the
// running one; a glide under way is cut short at the new value. Nothing is
// owed for it as the sleeping voices wake.
TEST_F(SimpleSynthTest, AValueSetAtOnceStandsOnEveryVoiceFromTheNextFrame) {
  t_module* gain = nullptr;
  build([&](TestSynth& s) { return four_gain_voices(s, &gain); });
  waker_group = &synth->polyTimeSaver;
  synth->reset();
  const int gainSlot = gain->slot_number;
  auto output = [&](int v) { return module_output_buffer(module_voice(gain, v), 1); };
  auto smooth = [&](int v) { return class_module_object<PlainGain>(module_voice(gain, v))->gain.smooth; };

  // Voice 2 sounds on, the others have sounded and sleep.
  wake_now = {0, 1, 2, 3};
  run(512);
  for (int v : {0, 1, 3})
    time_saver_deactivate(&synth->polyTimeSaver.states[v]);

  // A plain value: the running voice glides; halfway, a value at once.
  synth->setParameterValue(gainSlot, 1, 0.25f);
  wake_now = {};
  run(100);
  EXPECT_GT(output(2)[99], 0.25f);
  synth->setParameterValueAtOnce(gainSlot, 1, 0.75f);
  run(512);
  for (int k : {0, 1, 511})
    EXPECT_EQ(output(2)[k], 0.75f) << k;
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(smooth(v).value, 0.75f) << v;
    EXPECT_EQ(smooth(v).remaining, 0) << v;
  }
  // A sleeping voice woken now starts there.
  wake_now = {0};
  run(512);
  EXPECT_EQ(output(0)[0], 0.75f);
  // No module of another slot, nor an id the module lacks, is touched.
  synth->setParameterValueAtOnce(gainSlot, 99, 0.5f);
  synth->setParameterValueAtOnce(-1, 1, 0.5f);
  EXPECT_EQ(smooth(2).value, 0.75f);
}

TEST_F(SimpleSynthTest, FailedContentFreesTheTree) {
  synth = new TestSynth([](TestSynth& s) {
    s.polyphony = 2;
    s.polyProbe("made", 0, 1, PROBE_PARAMS);
    return false;
  });
  EXPECT_FALSE(synth->init(0, 0, &writer, &queue, 44100, context, nullptr, 0, 1));
  EXPECT_EQ(synth->root, nullptr);
  EXPECT_EQ(synth->lastModule, nullptr);
}


// ---------------------------------------------- the run loop's settled voices

// What wakes voices in the test below: a mono module ahead of the voices
// activates the states listed in `ahead`, and the first running copy of a
// poly module among them (mid-run, as a voice's module that starts another
// would) those listed in `amid`.
struct Wakes {
  t_time_saver_group* group = nullptr;
  std::vector<int> ahead, amid;
};
Wakes* wakes = nullptr;

// A probe that, as it runs, activates the states on one of the lists.
template <std::vector<int> Wakes::*list>
t_module* create_list_waker(const char* line) {
  t_module* m = create_probe(line);
  m->process = [](t_module* module, int frames) {
    probe_run(module, frames);
    for (int v : wakes->*list)
      time_saver_activate(&wakes->group->states[v]);
    (wakes->*list).clear();
  };
  return m;
}

// Voices that get an event ahead of the voices in this block (a mono
// module's event outputs, one per voice, as a polyphony manager's).
std::vector<int>* eventVoices = nullptr;

t_module* create_event_feeder(const char* line) {
  t_module* m = create_probe(line);
  for (int i = 1; i <= m->n_outputs; ++i)
    module_mark_output(m, i);
  m->process = [](t_module* module, int) {
    for (int v : *eventVoices)
      module_output_events(module, v + 1)->addEvent(0, 0xB0, 1, 64);
    eventVoices->clear();
  };
  return m;
}

// A copy whose second callback, like a MIDI-to-CV module's, only takes the
// events that reach its event input, and says it then has nothing to do
// until more come.
t_module* create_event_waiter(const char* line) {
  t_module* m = create_probe(line);
  m->process2 = [](t_module* module, int) {
    const MidiEventList* in = module_input_events(module, 1);
    if (in && in->count > 0)
      probe_note(module, "second(" + std::to_string(in->count) + ")");
    module->wake_reset |= MODULE_SECOND_IDLE;
  };
  return m;
}

// A copy whose copies also run together (modular/copies_process.h): each
// in copy order, as its own process runs it.
void run_alone(t_module* m, int frames) { probe_run(m, frames); }
void run_copies(t_module* const* copies, int count, int frames) {
  for (int k = 0; k < count; ++k)
    probe_run(copies[k], frames);
}
t_module* create_together(const char* line) {
  t_module* m = create_probe(line);
  m->process = run_alone;
  copies_process_register(run_alone, run_copies);
  return m;
}

// A synth that runs its blocks by the plain rule, module by module, as the
// loop did before it passed settled voices by: the reference.
class PlainRuleSynth : public TestSynth {
public:
  PlainRuleSynth(std::function<bool(TestSynth&)> content, bool plain)
      : TestSynth(std::move(content)), plain(plain) {}
  bool skipBlock(int n) override {
    if (!plain)
      return false;
    for (t_module* m : runLeaves) {
      const t_time_saver* link = m->time_saver;
      if (m->process && (!timeSaverOn || !link || link->active)) {
        if (m->wake_reset & (MODULE_WAKE_SLEPT | MODULE_WAKE_MARKED))
          module_woken(m);
        if (m->wake_reset & MODULE_WAKE_DUE)
          module_wake_snap(m);
        m->process(m, n);
      } else {
        if (timeSaverOn && link)
          m->wake_reset |= MODULE_WAKE_SLEPT;
        if (m->wake_reset & MODULE_WAKE_CHANGED)
          m->wake_reset |= MODULE_WAKE_DUE;
        if (m->process2 && timeSaverOn && link)
          m->process2(m, n);
      }
    }
    return true;
  }
  const std::vector<t_module*>& leaves() const { return runLeaves; }
  bool plain;
};

// 70 voices (two words of the loop's masks) of modules with and without a
// second process callback or a process callback, a mono module between
// them, voices woken ahead of the voices, amid them and from outside,
// stilled by their analyzers and from outside, parameter changes, resets
// and the time saver switched off and on, in blocks of every length: the
// loop that passes settled voices by calls the same callbacks in the same
// order, leaves the same wake bits, states and outputs as the plain rule,
// block by block. A voice woken after any number of blocks asleep is run
// as it was, so it plays what a voice woken after one block plays. A
// sleeping copy whose second callback waits for events is called whenever
// one has come, and copies that run together run as the rule runs them.
TEST_F(SimpleSynthTest, PassingSettledVoicesByChangesNothingTheRuleDoes) {
  constexpr int kVoices = 70;
  auto content = [](TestSynth& s) {
    time_saver_group_free(&s.polyTimeSaver);
    time_saver_group_init(&s.polyTimeSaver, 128, 300, 1e-5f);
    s.polyphony = kVoices;
    s.addModule("ahead", create_list_waker<&Wakes::ahead>, true, probe_args(0, 0, 0).c_str());
    s.addModule("feeder", create_event_feeder, true, probe_args(0, kVoices, PROBE_QUIET).c_str());
    s.polyGroupOpen = true;
    s.addPolyModule("w", create_event_waiter, true,
                    probe_args(1, 1, PROBE_PROCESS2 | PROBE_EVENT_IN | PROBE_QUIET).c_str());
    s.addPolyModule("t", create_together, true, probe_args(0, 1, 0).c_str());
    s.polyTimeSaverUsed = true;
    s.polyProbe("a", 0, 1, PROBE_PARAMS | PROBE_SNAP);
    s.polyProbe("b", 0, 1, PROBE_PROCESS2);
    s.addPolyModule("amid", create_list_waker<&Wakes::amid>, true, probe_args(0, 0, 0).c_str());
    s.polyGroupOpen = false;
    s.probe("between", 0, 1, 0);
    s.polyGroupOpen = true;
    s.polyProbe("none", 0, 0, PROBE_NO_PROCESS);
    s.polyProbe("d", 1, 1, PROBE_PARAMS);
    s.polyGroupOpen = false;
    s.connect("a", 1, "d", 1, false);
    s.connectMonoToPoly("feeder", 1, 1, "w", 1);
    s.addPolyTimeSaverCheck("d", 1);
    s.addPolyTimeSaverCheck("b", 1);
    s.monoGroupOpen = true;
    s.monoTimeSaverUsed = true;
    s.probe("tail", 0, 1, 0);
    s.monoGroupOpen = false;
    s.addTimeSaverCheck("tail", 1);
    return true;
  };
  PlainRuleSynth* synths[2] = {new PlainRuleSynth(content, true), new PlainRuleSynth(content, false)};
  t_midi_context* contexts[2] = {context, new t_midi_context()};
  Wakes lists[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(synths[k]->init(0, 0, &writer, &queue, 44100, contexts[k], nullptr, 0, 1));
    lists[k].group = &synths[k]->polyTimeSaver;
  }
  ASSERT_EQ(module_voice_count(synths[0]->findChild("a")), kVoices);
  const int slot = synths[0]->findChild("a")->slot_number;
  const int slotD = synths[0]->findChild("d")->slot_number;

  unsigned seed = 12345;
  auto draw = [&](unsigned n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int block = 0; block < 400; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    // The block's events, the same for both.
    const int frames = 1 + static_cast<int>(draw(700));
    std::vector<int> ahead, amid, stilled, activated;
    const int wakesAhead = draw(3) == 0 ? 1 + static_cast<int>(draw(4)) : 0;
    for (int k = 0; k < wakesAhead; ++k) ahead.push_back(static_cast<int>(draw(kVoices)));
    if (draw(6) == 0) amid.push_back(static_cast<int>(draw(kVoices)));
    if (draw(8) == 0) stilled.push_back(static_cast<int>(draw(kVoices)));
    if (draw(16) == 0) activated.push_back(static_cast<int>(draw(kVoices)));
    std::vector<int> evented;
    if (draw(4) == 0) evented.push_back(static_cast<int>(draw(kVoices)));
    // Now and then a voice woken and stilled again around a change, before
    // any of its modules ran: the change found it awake.
    if (draw(6) == 0) {
      activated.push_back(static_cast<int>(draw(kVoices)));
      stilled.push_back(activated.back());
    }
    const bool change = draw(8) == 0, changeD = draw(12) == 0;
    const float value = static_cast<float>(draw(1000)) / 1000.0f;
    const bool reset = draw(60) == 0;
    const bool saverOn = block < 20 || draw(30) != 0;

    std::vector<std::string> logs[2];
    for (int k = 0; k < 2; ++k) {
      PlainRuleSynth* s = synths[k];
      probe_log().clear();
      for (int v : activated) time_saver_activate(&s->polyTimeSaver.states[v]);
      if (reset) s->reset();
      if (change) s->setParameterValue(slot, 1, value);
      if (changeD) s->setParameterValue(slotD, 1, value);
      for (int v : stilled) time_saver_deactivate(&s->polyTimeSaver.states[v]);
      s->timeSaverOn = saverOn;
      lists[k].ahead = ahead;
      lists[k].amid = amid;
      wakes = &lists[k];
      std::vector<int> events = evented;
      eventVoices = &events;
      float* outs[2] = {nullptr, nullptr};
      s->process(contexts[k], outs, frames, nullptr);
      logs[k] = probe_log();
    }
    ASSERT_EQ(logs[1], logs[0]);
    const std::vector<t_module*>& plain = synths[0]->leaves();
    const std::vector<t_module*>& passed = synths[1]->leaves();
    ASSERT_EQ(plain.size(), passed.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      ASSERT_EQ(passed[i]->wake_reset, plain[i]->wake_reset) << plain[i]->name;
      for (int o = 1; o <= plain[i]->n_outputs; ++o) {
        const t_signal_buffer* a = module_output_block(plain[i], o);
        const t_signal_buffer* b = module_output_block(passed[i], o);
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (!a) continue;
        ASSERT_EQ(b->held, a->held) << plain[i]->name;
        ASSERT_EQ(std::memcmp(a->data, b->data, 1024 * sizeof(float)), 0) << plain[i]->name;
      }
    }
    for (int v = 0; v < kVoices; ++v) {
      ASSERT_EQ(synths[1]->polyTimeSaver.states[v].active, synths[0]->polyTimeSaver.states[v].active) << v;
      ASSERT_EQ(synths[1]->polyTimeSaver.states[v].countdown, synths[0]->polyTimeSaver.states[v].countdown) << v;
    }
    ASSERT_EQ(synths[1]->monoTimeSaver.active, synths[0]->monoTimeSaver.active);
    ASSERT_EQ(synths[1]->pendingResets.size(), synths[0]->pendingResets.size());
  }
  for (int k = 0; k < 2; ++k) {
    synths[k]->release();
    delete synths[k];
  }
  midi_context_free(contexts[1]);
}

} // namespace
