/*
 * Tests a synth built from small probe modules that note their callbacks in one shared log, so
 * that the order of work inside a process call can be compared as a list of strings. A test hands
 * build a function that adds modules and connections, then pushes queue messages or dispatches
 * MIDI events, calls process, and checks the log, parameter positions, output buffers or channel
 * use counts. The log outlives a test, so the fixture empties it in SetUp and build empties it
 * again after init. MIDI channels count from 0 in events and use counts, but from 1 in links and
 * probe arguments; index 16, or 17 in a link, is the listening channel.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "modular/buffer_pool.h"
#include "modular/module_names.h"
#include "modular/parameter_list.h"
#include "modular/parameters/enum_parameter.h"
#include "modular/state_text.h"
#include "modular/synth.h"
#include "modular/synth_table.h"
#include "plugin/module_queues.h"
#include "test_synth_modules.h"

#include "tests/support/counting_new.h"

namespace {

// Graph fixture: a synth with its queues, context and output buffers.
class SynthTest : public ::testing::Test {
protected:
  void SetUp() override {
    probe_log().clear();
    context = new t_midi_context();
    out.assign(2, std::vector<float>(4096, 0.0f));
    outs[0] = out[0].data();
    outs[1] = out[1].data();
  }
  // The synth goes first because it was initialised with this context. release can run a second
  // time here, since ParameterInfoAndValueTexts already calls it, and it also runs after an init
  // that failed, so it must cope with both.
  void TearDown() override {
    if (synth) {
      synth->release();
      delete synth;
    }
    midi_context_free(context);
  }

  // Builds and initialises the synth; the log then starts empty.
  TestSynth& build(std::function<bool(TestSynth&)> content) {
    // The content function decides whether init succeeds: when it returns false, init does too, as
    // FailedBuildLeavesNothingBehind shows. A failure here is only recorded, so the test carries
    // on with the synth it has.
    synth = new TestSynth(std::move(content));
    EXPECT_TRUE(synth->init(0, 0, &writer, &queue, 44100, context, &transport, 0, 1));
    // Init itself logs the transport and context hand-overs, which would otherwise stand at the
    // front of the expected lists.
    probe_log().clear();
    return *synth;
  }

  void controlChange(int frame, int channel, int controller, int value) {
    // The channel counts from 0 and goes into the low four bits of the status byte: channel 3
    // gives 0xB3, which a link stored under channel 4 answers.
    t_midi_message m{static_cast<uint32_t>(frame), static_cast<uint8_t>(0xB0 | channel),
                     static_cast<uint8_t>(controller), static_cast<uint8_t>(value), 0};
    midi_context_dispatch(context, &m, nullptr);
  }

  void noteOn(int frame, int note) {
    // Status 0x90 is a note-on for channel 0, and 100 is its velocity.
    t_midi_message m{static_cast<uint32_t>(frame), 0x90, static_cast<uint8_t>(note), 100, 0};
    midi_context_dispatch(context, &m, nullptr);
  }

  bool run(int frames, void* inputs = nullptr) {
    // The output buffers hold 4096 floats per side, so frames must not exceed that when a module
    // writes audio.
    return synth->process(context, outs, frames, inputs);
  }

  // Positions run from 0 to 127, so a gain value of 0.5 reads as 63.5. The module must be a probe
  // built with PROBE_PARAMS, as in the tests here.
  float gainPosition(t_module* m) { return probe_of(m)->gain->getPositionFloat(); }

  // The log entries that start with one of the prefixes.
  static std::vector<std::string> logOf(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> picked;
    for (const std::string& entry : probe_log())
      for (const char* prefix : prefixes)
        if (entry.rfind(prefix, 0) == 0) {
          // Searching backwards from index 0 can match only at the start of the entry, which makes
          // the condition a prefix test. The break keeps an entry that fits two prefixes from
          // being picked twice.
          picked.push_back(entry);
          break;
        }
    return picked;
  }

  t_midi_context* context = nullptr;
  TestSynth* synth = nullptr;
  BufferedGuiQueueWriter writer;
  KvfSimpleSynthQueue queue;
  int transport = 0; // any object the sync modules receive
  std::vector<std::vector<float>> out;
  // Points into the two vectors of out, so those must not be resized after SetUp.
  float* outs[2] = {nullptr, nullptr};
};

typedef std::vector<std::string> Log;

// --------------------------------------------------------------- process

TEST_F(SynthTest, LongCallRunsBlocksOf1024AndConsumesEventsBetweenThem) {
  // Two chains are checked at once: MIDI events given to a module through the context, and events
  // sent from src to sink over a connection. The src entries are filtered out of the log below.
  build([](TestSynth& s) {
    s.probe("src", 0, 1, PROBE_EVENT_OUT);
    s.probe("midi", 0, 0, PROBE_EVENTS, 1);
    s.probe("sink", 1, 0, PROBE_EVENT_IN);
    return s.connect("src", 1, "sink", 1, false) == 1;
  });
  // The 2500 frames split into 1024, 1024 and 452. After each of the first two blocks 1024 is
  // taken off the event frames and passed events are dropped: 10, 1030, 2100 becomes 6, 1076 and
  // then 52. The event in the sink's input moves likewise from 1500 to 476 and is then gone.
  noteOn(10, 60);
  noteOn(1030, 61);
  noteOn(2100, 62);
  EXPECT_TRUE(run(2500));
  EXPECT_EQ(logOf({"midi.", "sink."}),
            (Log{"midi.midi_in",
                 "midi.process(1024)", "midi.events(10,1030,2100)", "sink.process(1024)", "sink.in(1500)",
                 "midi.process(1024)", "midi.events(6,1076)", "sink.process(1024)", "sink.in(476)",
                 "midi.process(452)", "midi.events(52)", "sink.process(452)", "sink.in()"}));
  // Not consumed after the last block.
  ASSERT_EQ(context->events.count, 1u);
  // The frame counts from the start of the last block (2100 - 2048). A test that calls process
  // again empties the context itself with midi_context_clear, or the old event is still there.
  EXPECT_EQ(context->events.eventAtConst(0).frame, 52u);
}

TEST_F(SynthTest, ZeroFramesDrainsHandsOverAndAppliesLinksButRunsNothing) {
  t_module* p = nullptr;
  build([&](TestSynth& s) {
    s.probe("out", 0, 0, PROBE_AUDIO_OUT);
    s.probe("midi", 0, 0, 0, 1);
    p = s.probe("p", 0, 1, PROBE_PARAMS);
    return true;
  });
  // The fields are the message kind, parameter id and slot, then the value, whose float member is
  // filled in separately.
  t_message m{MSG_POSITION_FLOAT, 1, p->slot_number, {0}, 0};
  m.value.f = 100.0f;
  queue.push(&m);
  // Kind 0 is no known message, so this one must be popped without touching the parameter; the log
  // shows a single change before the hand-overs.
  t_message dropped{0, 1, p->slot_number, {0}, 0};
  dropped.value.f = 3.0f;
  queue.push(&dropped);
  // The path names the module; then come parameter id 1, controller 7, channel 1 and the two ends
  // of the link. Channel 1 here is channel 0 of the control change below.
  ASSERT_TRUE(synth->addLink(context, {"p"}, 1, 7, 1, 0.0f, 1.0f));
  controlChange(0, 0, 7, 127);

  EXPECT_TRUE(run(0));
  // The first change comes from the queue and the second from the link. No process entry appears,
  // as there is no block to run.
  EXPECT_EQ(probe_log(), (Log{"p.changed(1)", "out.audio_out", "midi.midi_in", "p.changed(1)"}));
  EXPECT_FLOAT_EQ(gainPosition(p), 127.0f); // the link came last
  t_message next;
  EXPECT_FALSE(queue.pop(&next)); // the kind-0 message was popped too
}

// The whole order of one call, with the hooks of the derived synth.
class OrderSynth : public TestSynth {
public:
  using TestSynth::TestSynth;
  // Calls the base after logging, so the base's own preparation still takes place. The
  // post-process and per-block hooks below log only and do not call theirs.
  void preProcess(t_midi_context* c, float** o, int n) override {
    probe_log().push_back("preProcess(" + std::to_string(n) + ")");
    TestSynth::preProcess(c, o, n);
  }
  void postProcess(t_midi_context*, float**, int n) override {
    probe_log().push_back("postProcess(" + std::to_string(n) + ")");
  }
  void preBlock(t_midi_context*, float**, int n) override {
    probe_log().push_back("preBlock(" + std::to_string(n) + ")");
  }
  void postBlock(t_midi_context*, float**, int n) override {
    probe_log().push_back("postBlock(" + std::to_string(n) + ")");
  }
  // The base call is what applies the links; without it this synth would log the step but drive no
  // parameter.
  void processMidiLinks(t_midi_context* c) override {
    probe_log().push_back("links");
    TestSynth::processMidiLinks(c);
  }
  // Ignores the block length, so one setting holds for all blocks of a call.
  bool skipBlock(int) override { return skip; }
  // Changed by the test between process calls to compare a normal call with one whose blocks are
  // skipped.
  bool skip = false;
};

TEST_F(SynthTest, OrderOfHandOversAndModuleRuns) {
  t_module* p = nullptr;
  // Built by hand rather than with build, because the derived class is needed and the log written
  // during init is itself checked.
  OrderSynth* order = new OrderSynth([&](TestSynth& s) {
    s.probe("outA", 0, 0, PROBE_AUDIO_OUT);
    s.probe("inA", 0, 0, PROBE_AUDIO_IN | PROBE_SYNC);
    s.probe("m1", 0, 0, 0, 1);
    s.probe("outB", 0, 0, PROBE_AUDIO_OUT);
    s.probe("m2", 0, 0, 0, 2);
    p = s.probe("p", 0, 1, PROBE_PARAMS);
    return true;
  });
  synth = order;
  // Taken before init because init adds the uses that are checked. Probe channel 1 belongs to
  // index 0, and channel 2 to index 1.
  const int uses0 = context->use_counts[0];
  const int uses1 = context->use_counts[1];
  ASSERT_TRUE(synth->init(0, 0, &writer, &queue, 44100, context, &transport, 0, 1));
  // Init hands the context (in run order) and the transport over, and takes
  // one use of each MIDI module's channel.
  EXPECT_EQ(probe_log(), (Log{"inA.sync", "m1.midi_in", "m2.midi_in"}));
  EXPECT_EQ(probe_of(synth->findModule("inA"))->transport, &transport);
  EXPECT_EQ(context->use_counts[0], uses0 + 2); // the synth's own use and m1's
  EXPECT_EQ(context->use_counts[1], uses1 + 2);
  probe_log().clear();

  t_message m{MSG_POSITION_INT, 1, p->slot_number, {0}, 0};
  m.value.i = 20;
  queue.push(&m);
  int source = 0;
  // 1500 frames give blocks of 1024 and 476. The source variable serves only as an address to
  // recognise again in the module's inputs pointer.
  EXPECT_TRUE(run(1500, &source));
  // The lists hold their modules in reverse run order; containers never run.
  EXPECT_EQ(probe_log(),
            (Log{"preProcess(1500)", "p.changed(1)", "outB.audio_out", "outA.audio_out",
                 "inA.audio_in", "m2.midi_in", "m1.midi_in",
                 "preBlock(1024)", "outA.process(1024)", "inA.process(1024)", "m1.process(1024)",
                 "outB.process(1024)", "m2.process(1024)", "p.process(1024)", "postBlock(1024)",
                 "preBlock(476)", "outA.process(476)", "inA.process(476)", "m1.process(476)",
                 "outB.process(476)", "m2.process(476)", "p.process(476)", "postBlock(476)",
                 "links", "postProcess(1500)"}));
  // The inputs pointer given to process arrives unchanged at the audio-in module.
  EXPECT_EQ(probe_of(synth->findModule("inA"))->inputs, &source);

  // Without inputs the audio-in modules get nothing; a skipped block runs no module.
  probe_log().clear();
  // Skipping leaves out just the module runs: the hand-overs, block hooks and link step still
  // happen, in the same order as before.
  order->skip = true;
  EXPECT_TRUE(run(10));
  EXPECT_EQ(probe_log(), (Log{"preProcess(10)", "outB.audio_out", "outA.audio_out", "m2.midi_in",
                              "m1.midi_in", "preBlock(10)", "postBlock(10)", "links",
                              "postProcess(10)"}));
}

// Which callback runs for a module under the time-saver rule.
TEST_F(SynthTest, RunRuleBetweenProcessAndProcess2) {
  build([](TestSynth& s) {
    // The two flags apply to modules added while they are set, so the first three probes are tied
    // to the mono time saver and the last two are free of it.
    s.monoGroupOpen = true;
    s.monoTimeSaverUsed = true;
    s.probe("linkedBoth", 0, 0, PROBE_PROCESS2);
    s.probe("linkedProcess", 0, 0, 0);
    s.probe("linkedProcess2", 0, 0, PROBE_PROCESS2 | PROBE_NO_PROCESS);
    s.monoGroupOpen = false;
    s.probe("freeBoth", 0, 0, PROBE_PROCESS2);
    s.probe("freeProcess2", 0, 0, PROBE_PROCESS2 | PROBE_NO_PROCESS);
    return true;
  });
  ASSERT_TRUE(synth->timeSaverOn);
  struct Case {
    bool saverOn, active;
    Log expected;
  };
  // A tied module with the saver on uses process while active, or process2 if it has no process;
  // while inactive it uses process2 or does not run. With the saver off only process counts, so
  // linkedProcess2 stays silent. Free modules follow process in all four cases, which is why
  // freeProcess2 is never listed.
  const Case cases[] = {
      {true, true,
       {"linkedBoth.process(8)", "linkedProcess.process(8)", "linkedProcess2.process2(8)",
        "freeBoth.process(8)"}},
      {true, false, {"linkedBoth.process2(8)", "linkedProcess2.process2(8)", "freeBoth.process(8)"}},
      {false, true, {"linkedBoth.process(8)", "linkedProcess.process(8)", "freeBoth.process(8)"}},
      {false, false, {"linkedBoth.process(8)", "linkedProcess.process(8)", "freeBoth.process(8)"}},
  };
  for (const Case& c : cases) {
    // Both fields are set by hand before the call, so each case tests the run rule alone and not
    // what normally wakes the saver.
    synth->timeSaverOn = c.saverOn;
    synth->monoTimeSaver.active = c.active;
    probe_log().clear();
    run(8);
    EXPECT_EQ(probe_log(), c.expected) << "saver " << c.saverOn << " active " << c.active;
  }
}

TEST_F(SynthTest, ProcessAllocatesNothing) {
  t_module* p = nullptr;
  build([&](TestSynth& s) {
    // PROBE_QUIET matters here: log entries are strings, and building them would add allocations
    // of the test's own to the count.
    s.probe("src", 0, 1, PROBE_EVENT_OUT | PROBE_QUIET);
    s.probe("sink", 1, 0, PROBE_QUIET);
    p = s.probe("p", 0, 1, PROBE_PARAMS | PROBE_QUIET);
    s.probe("m", 0, 0, PROBE_QUIET, 1);
    return s.connect("src", 1, "sink", 1, false) == 1;
  });
  ASSERT_TRUE(synth->addLink(context, {"p"}, 1, 7, 3, 0.0f, 1.0f));
  synth->setLearnTarget(p->slot_number, 1);
  run(64); // warm up
  probe_log().clear();
  // Room for log entries is set aside before counting, so that a push into the vector does not
  // allocate either.
  probe_log().reserve(64);
  t_midi_channel_state* states[MIDI_CONTEXT_CHANNELS];
  // Remembers the summary pointers of all channels, to show later that none was created, freed or
  // replaced while channels gained and lost uses.
  std::copy(context->states, context->states + MIDI_CONTEXT_CHANNELS, states);
  // Longer than the synth's text message can hold, and created before counting starts, so
  // setParameterText has to cut it instead of growing its own string.
  const std::string text(20000, 'x');
  t_message m{MSG_POSITION_FLOAT, 1, p->slot_number, {0}, 0};
  m.value.f = 5.0f;

  // From here to the comparison of g_news, a new line in the test must not allocate, or the count
  // fails for a reason outside the synth.
  const long before = g_news.load();
  queue.push(&m);
  controlChange(3, 2, 7, 90);
  synth->startUnlearn(context);
  synth->startLearn(context);
  synth->setParameterText(p->slot_number, 9, text.c_str());
  run(2500);
  synth->startUnlearn(context);
  EXPECT_EQ(synth->setModuleMidiChannel("m", 9), 1); // a channel nobody used
  run(100);
  EXPECT_EQ(g_news.load() - before, 0);
  // No channel summary was made or freed.
  EXPECT_TRUE(std::equal(states, states + MIDI_CONTEXT_CHANNELS, context->states));
  // The text was cut exactly at the reserved capacity, so the string was filled but not grown.
  EXPECT_EQ(synth->textMessageText.size(), synth->textMessageText.capacity());
  EXPECT_GE(synth->textMessageText.size(), 16384u);
}

// ------------------------------------------------------ parameters and state

// A module that takes text messages and answers plain values.
struct TextSink {
  // Must stay the first member: the callbacks get a t_module pointer and cast it back to TextSink,
  // which works only while both share one address.
  t_module module;
  // Owned by the module: created in create_text_sink and deleted in text_sink_free.
  std::string* last;
};

// Copies the text, so the test can read it after the message's own string has been reused. Other
// kinds of message are accepted and ignored.
int text_sink_set(t_module* m, t_message* message) {
  TextSink* sink = reinterpret_cast<TextSink*>(m);
  if (message->kind == MSG_TEXT)
    *sink->last = *static_cast<std::string*>(message->value.text);
  return 0;
}

// Answers the same 0.75 for any id and marks it MSG_VALUE. One test needs getParameterValue to
// turn that kind into 0; another needs module_get_parameter_info to pass the 0.75 through.
int plain_value_get(t_module*, int id, t_message* out) {
  out->kind = MSG_VALUE;
  out->id = id;
  out->value.f = 0.75f;
  return 0;
}

// Frees the string alone; the record itself came from calloc and is not released here.
void text_sink_free(t_module* m) { delete reinterpret_cast<TextSink*>(m)->last; }

t_module* create_text_sink(const char* line) {
  char name[64] = "";
  // Two leading numbers are skipped and the third word is the name. Suppressed fields do not count
  // in the result of sscanf, so success is 1, and %63s leaves room for the terminator.
  if (std::sscanf(line, "%*f %*d %63s", name) != 1)
    return nullptr;
  // calloc leaves every field zero, including the string pointer, until the lines below set them.
  TextSink* sink = static_cast<TextSink*>(std::calloc(1, sizeof(TextSink)));
  module_init(&sink->module, 0, 0);
  sink->module.name = strdup(name);
  sink->module.type_id = strdup("text_sink");
  // The callbacks are assigned after module_init, so nothing it sets can replace them.
  sink->module.set_value = text_sink_set;
  sink->module.get_value = plain_value_get;
  sink->module.free = text_sink_free;
  sink->last = new std::string();
  return &sink->module;
}

TEST_F(SynthTest, ParameterSettersReachEveryVoiceAndGettersReadTheMaster) {
  t_module* pluck = nullptr;
  t_module* sink = nullptr;
  build([&](TestSynth& s) {
    // Must be set before polyProbe, which makes the voices.
    s.polyphony = 3;
    pluck = s.polyProbe("pluck", 0, 1, PROBE_PARAMS);
    sink = s.addModule("sink", create_text_sink, true, nullptr);
    return true;
  });
  const int slot = pluck->slot_number;
  // The top bit of the slot makes no difference to a setter, and all three voices move. The getter
  // treats it differently: further down, the same slot with that bit answers 0.
  synth->setParameterPosition(slot | static_cast<int>(0x80000000u), 1, 63.5f);
  for (int v = 0; v < 3; ++v)
    EXPECT_FLOAT_EQ(gainPosition(module_voice(pluck, v)), 63.5f) << v;
  EXPECT_FLOAT_EQ(synth->getParameterValue(slot, 1), 63.5f);

  synth->setParameterPositionInt(slot, 1, 100);
  EXPECT_FLOAT_EQ(gainPosition(module_voice(pluck, 2)), 100.0f);
  synth->setParameterValue(slot, 1, 0.25f);
  EXPECT_FLOAT_EQ(probe_of(module_voice(pluck, 1))->gain->getValue(), 0.25f);
  // The getter answers the position and not the value, so 0.25 reads back as about 31.75.
  EXPECT_FLOAT_EQ(synth->getParameterValue(slot, 1), gainPosition(pluck));
  EXPECT_NEAR(synth->getParameterValue(slot, 1), 0.25f * 127.0f, 0.5f);

  // Unknown slots and ids: nothing happens, getters answer 0 or null.
  synth->setParameterPosition(4095, 1, 1.0f);
  // The slot is known but the id is not; neither this call nor the one before may change anything.
  synth->setParameterPosition(slot, 99, 1.0f);
  EXPECT_FLOAT_EQ(synth->getParameterValue(4095, 1), 0.0f);
  EXPECT_FLOAT_EQ(synth->getParameterValue(slot | static_cast<int>(0x80000000u), 1), 0.0f);
  EXPECT_EQ(synth->getParameter(4095, 1), nullptr);
  EXPECT_EQ(synth->getParameter(slot, 1), probe_of(pluck)->gain);
  EXPECT_EQ(synth->getModuleName(slot), std::string("pluck"));
  EXPECT_EQ(synth->getModuleName(3000), nullptr);

  // A kind-7 answer of the get-value callback reads as 0.
  EXPECT_FLOAT_EQ(synth->getParameterValue(sink->slot_number, 1), 0.0f);

  // Texts travel in the synth's own text message; a longer text is cut.
  synth->setParameterText(sink->slot_number, 4, "hello");
  EXPECT_EQ(*reinterpret_cast<TextSink*>(sink)->last, "hello");
  const std::string huge(40000, 'y');
  synth->setParameterText(sink->slot_number, 4, huge.c_str());
  // 40000 characters are cut to the capacity of the synth's text message, so a receiver gets a
  // shortened text and no error.
  EXPECT_EQ(reinterpret_cast<TextSink*>(sink)->last->size(), synth->textMessageText.capacity());
  EXPECT_LT(reinterpret_cast<TextSink*>(sink)->last->size(), huge.size());
}

TEST_F(SynthTest, ParameterInfoAndValueTexts) {
  t_module* p = nullptr;
  t_module* sink = nullptr;
  // The test owns these three parameters; the module only gets pointers to them.
  EnumParameter* choice = new EnumParameter();
  ProbeGain* onOff = new ProbeGain();
  ProbeGain* hidden = new ProbeGain();
  build([&](TestSynth& s) {
    p = s.probe("p", 0, 1, PROBE_PARAMS);
    sink = s.addModule("sink", create_text_sink, true, nullptr);
    return true;
  });
  // The option names end at the null pointer, which the call must not leave out.
  choice->init(2, 0, "shape", "Sine", "Saw", "Square", nullptr);
  onOff->init(3, 0.0f, 1.0f, 0.0f, "switch", 9);
  hidden->init(4, 0.0f, 1.0f, 0.0f, "hidden", 0);
  module_register_parameter(p, choice, 0);
  module_register_parameter(p, onOff, 0);
  module_register_parameter(sink, hidden, PARAM_NO_GET);

  // The old entry shows that the list is replaced and not appended to.
  std::vector<std::string> texts{"stale"};
  synth->getParameterValueTexts(p->slot_number, 2, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Sine", "Saw", "Square"}));
  synth->getParameterValueTexts(p->slot_number, 3, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Off", "On"})); // position 2 repeats "On"
  const float position = gainPosition(p);
  synth->getParameterValueTexts(p->slot_number, 1, texts);
  // One text for each position from 0 to 127.
  EXPECT_EQ(texts.size(), 128u);
  // std::unique returns the end only if no two neighbours are equal, so each step of the position
  // shows a different text.
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(gainPosition(p), position); // only a clone moved
  synth->getParameterValueTexts(p->slot_number, 77, texts);
  EXPECT_TRUE(texts.empty());

  t_message info{};
  EXPECT_EQ(module_get_parameter_info(p, 1, &info), 0);
  EXPECT_EQ(info.kind, MSG_VALUE);
  EXPECT_EQ(info.slot, p->slot_number);
  // This call answers the plain value 0.5, where getParameterValue would answer the position 63.5.
  EXPECT_FLOAT_EQ(info.value.f, 0.5f);
  // An entry flagged not to be read falls back to the callback's answer.
  t_message fallback{};
  EXPECT_EQ(module_get_parameter_info(sink, 4, &fallback), 0);
  EXPECT_FLOAT_EQ(fallback.value.f, 0.75f);
  t_message none{};
  EXPECT_EQ(module_get_parameter_info(p, 42, &none), 1); // default get_value fails
  EXPECT_EQ(module_get_parameter_info(nullptr, 1, &none), 1);
  // The modules must go before the parameters registered with them are deleted. TearDown then
  // calls release once more.
  synth->release();
  delete choice;
  delete onOff;
  delete hidden;
}

std::string saveText(Synth& synth, int slot) {
  std::ostringstream text;
  // The classic locale keeps the decimal point a point whatever the global locale is.
  text.imbue(std::locale::classic());
  EXPECT_EQ(synth.saveModuleState(slot, text), 0);
  return text.str();
}

TEST_F(SynthTest, StateSaveAndLoadResetOnlyForTheRoot) {
  t_module* p = nullptr;
  build([&](TestSynth& s) {
    p = s.probe("p", 0, 1, PROBE_PARAMS);
    return true;
  });
  const float position = gainPosition(p);
  // Slot 1 is the root, so the text covers the whole graph.
  const std::string saved = saveText(*synth, 1);
  EXPECT_NE(saved.find("main_synth ls version 1"), std::string::npos);
  EXPECT_NE(saved.find("probe p version 1"), std::string::npos);

  synth->setParameterPosition(p->slot_number, 1, 0.0f);
  std::istringstream one(saved);
  // The text begins at the root although a single module is addressed, and the load still
  // succeeds. Reset was asked for with true but does not happen for this slot.
  EXPECT_EQ(synth->loadModuleState(p->slot_number, one, true), 0);
  EXPECT_EQ(probe_of(p)->resets, 0); // only slot 1 resets
  // The first stream has been read, so the same text needs a new one.
  std::istringstream whole(saved);
  EXPECT_EQ(synth->loadModuleState(1, whole, true), 0);
  EXPECT_FLOAT_EQ(gainPosition(p), position);
  EXPECT_EQ(probe_of(p)->resets, 1);

  std::istringstream none(saved);
  EXPECT_EQ(synth->loadModuleState(12, none, true), -1);
  std::ostringstream nowhere;
  EXPECT_EQ(synth->saveModuleState(12, nowhere), -1);
  EXPECT_TRUE(nowhere.str().empty());
}

// The second state channel: table callbacks of a module and its voices.
int table_writes = 0;
std::vector<std::string> table_reads;

// The code is passed through from the caller, and the writer supplies the indent, so this callback
// does not need to know its depth.
int table_get(t_module*, std::ostream& out, const char* indent, int code) {
  ++table_writes;
  out << indent << "data " << code << "\n";
  return 0;
}

// Takes just the key and the number, leaving the closing brace to the reader. The voice's name in
// the entry shows which voice was called.
int table_set(t_module* m, std::istream& in, int code) {
  std::string key;
  int value = 0;
  in >> key >> value;
  table_reads.push_back(std::string(m->name) + ":" + key + "=" + std::to_string(value) + "/" +
                        std::to_string(code));
  return 0;
}

TEST_F(SynthTest, SecondStateChannel) {
  t_module* seq = nullptr;
  build([&](TestSynth& s) {
    s.polyphony = 2;
    seq = s.polyProbe("seq", 0, 0, 0);
    // Both voices get the callbacks, so that the test can tell which of them are used for writing
    // and which for reading.
    for (int v = 0; v < 2; ++v) {
      module_voice(seq, v)->table_get = table_get;
      module_voice(seq, v)->table_set = table_set;
    }
    return true;
  });
  std::ostringstream written;
  EXPECT_EQ(synth->writeModuleState(seq->slot_number, written, 5), 0);
  EXPECT_EQ(written.str(), "probe seq\n{\n  data 5\n}\n");
  // One write for two voices: the table is saved once for the whole module.
  EXPECT_EQ(table_writes, 1);

  table_reads.clear();
  std::istringstream in("probe seq\n{\n  data 17\n}\ntrailing words");
  EXPECT_EQ(synth->readModuleState(seq->slot_number, in, 3), 0);
  // Both voices receive 17 although the text holds it once, so the block is presented to each
  // voice from its beginning.
  EXPECT_EQ(table_reads, (std::vector<std::string>{"seq:data=17/3", "seq_2:data=17/3"}));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "trailing"); // reading stopped after the closing brace

  // From the root, every saveable module below it is written, one level deeper.
  std::ostringstream all;
  synth->writeModuleState(1, all, 1);
  EXPECT_EQ(all.str(), "main_synth ls\n{\n  probe seq\n  {\n    data 1\n  }\n}\n");

  std::ostringstream nothing;
  EXPECT_EQ(synth->writeModuleState(77, nothing, 0), -1);
  std::istringstream noIn("x");
  EXPECT_EQ(synth->readModuleState(77, noIn, 0), -1);
}

int loads_seen = 0;
// Counts the call and then does the normal load, so the state is still read as usual.
int count_load(t_module* m, std::istream& in) {
  ++loads_seen;
  return module_default_load(m, in);
}

TEST_F(SynthTest, ReloadRunsEveryLoadStepWithTheFilterCleared) {
  // The counter is shared by the whole program, so the test sets it back before building.
  loads_seen = 0;
  t_module* kept = nullptr;
  synth = new TestSynth([&](TestSynth& s) {
    kept = s.addModule("kept", create_probe, false, probe_args(0, 1, PROBE_PARAMS).c_str());
    // Replaced while the graph is being built, early enough for the load that init performs to be
    // counted.
    kept->load = count_load;
    s.polyphony = 2;
    s.polyProbe("voice", 0, 1, 0);
    return true;
  });
  ASSERT_TRUE(synth->init(0, 0, &writer, &queue, 44100, context, nullptr, 0, 1));
  // The false passed to addModule is what marks the module as keeping its state.
  EXPECT_EQ(kept->keep_state, 1);
  EXPECT_EQ(loads_seen, 1); // loaded although it keeps its state on filtered loads
  EXPECT_TRUE(synth->loadFilterSet);
  EXPECT_EQ(kept->load_filter, 1);

  std::ostringstream outline;
  synth_write_outline(outline, synth->getRootModule());
  EXPECT_EQ(outline.str(),
            "main_synth ls version 1 {\nprobe kept version 1 {\n}\nprobe voice version 1 {\n}\n}\n");

  // A filtered load leaves it alone; clearing the filter loads it.
  std::istringstream filtered(saveText(*synth, 1));
  // The filter is on again after init, so this load passes over the module and the count stays at
  // 1.
  synth->loadModuleState(1, filtered, false);
  EXPECT_EQ(loads_seen, 1);
  synth->clearLoadFilter();
  EXPECT_FALSE(synth->loadFilterSet);
  std::istringstream unfiltered(saveText(*synth, 1));
  synth->loadModuleState(1, unfiltered, false);
  EXPECT_EQ(loads_seen, 2);
}

TEST_F(SynthTest, ResetClearsBuffersAndResetsEveryModuleInRunOrder) {
  build([](TestSynth& s) {
    // The last argument is the constant level the probe puts out, which is the 0.5 looked for in
    // the input of b.
    s.probe("a", 0, 1, 0, 0, 0.5f);
    s.probe("b", 1, 0, 0);
    return s.connect("a", 1, "b", 1, false) == 1;
  });
  run(16);
  EXPECT_FLOAT_EQ(module_input_buffer(synth->findModule("b"), 1)[3], 0.5f);
  probe_log().clear();
  synth->reset();
  EXPECT_EQ(probe_log(), (Log{"a.reset", "b.reset"}));
  // Without the clearing, the last block from before the reset would still be in the input of b.
  EXPECT_FLOAT_EQ(module_input_buffer(synth->findModule("b"), 1)[3], 0.0f);
}

// ----------------------------------------------------- MIDI learn and links

TEST_F(SynthTest, LearnMakesALinkFromTheNextControlChange) {
  t_module* p = nullptr;
  build([&](TestSynth& s) {
    p = s.probe("p", 0, 1, PROBE_PARAMS);
    return true;
  });
  const int before[2] = {context->use_counts[3], context->use_counts[16]};
  // The target has to be known before a change can be learnt; the next test shows that an armed
  // learn without one stays armed.
  synth->setLearnTarget(p->slot_number, 1);
  // Arming adds a use to the channel because a channel without uses reports no changes, and the
  // learn would then miss the controller.
  synth->startLearn(context);
  EXPECT_TRUE(synth->learnArmed);
  EXPECT_EQ(context->use_counts[3], before[0] + 1);

  // A change reported only for the listening channel (row 16) teaches nothing.
  t_midi_message cc{0, 0xB5, 74, 90, 0};
  // Fed straight into the listening channel's summary, bypassing dispatch, so that the row of
  // channel 5 itself sees nothing.
  midi_channel_state_handle_message(context->states[16], &cc);
  run(0);
  EXPECT_TRUE(synth->learnArmed);
  EXPECT_FALSE(synth->hasLearnLink());

  // Removes the earlier change, so the next call sees only the one on channel 3.
  midi_context_clear(context);
  controlChange(0, 3, 74, 100);
  run(0);
  EXPECT_FALSE(synth->learnArmed);
  // Event channel 3 is stored as link channel 4.
  t_midi_link* link = synth_table_links_at(synth->table, 4, 74);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(midi_link_module(link), p);
  EXPECT_EQ(midi_link_parameter(link), 1);
  EXPECT_FLOAT_EQ(midi_link_position(link, 0), 0.0f);
  EXPECT_FLOAT_EQ(midi_link_position(link, 127), 127.0f);
  EXPECT_TRUE(synth->hasLearnLink());
  EXPECT_EQ(synth->getCurrentModule(), p);
  EXPECT_EQ(synth->getCurrentParameterId(), 1);
  // The use taken by learning has been given back, and the new link holds one in its place, so the
  // sum is unchanged.
  EXPECT_EQ(context->use_counts[3], before[0] + 1); // the link's use

  // The next change on that channel drives the parameter and reports it.
  midi_context_clear(context);
  // Earlier reports are dropped so that the count below covers this one change.
  writer.count = 0;
  // The new link spans 0 to 127, so controller value 64 gives position 64.
  controlChange(0, 3, 74, 64);
  run(0);
  EXPECT_FLOAT_EQ(gainPosition(p), 64.0f);
  ASSERT_EQ(writer.count, 1u);
  EXPECT_EQ(writer.entries[0].slot, p->slot_number);
  EXPECT_FLOAT_EQ(writer.entries[0].value, 64.0f);

  // Ends of the link from the parameter's present position.
  synth->setParameterPosition(p->slot_number, 1, 63.5f);
  synth->setLearnLinkMax();
  // The present position is widened a little: 63.5 is 0.5 of the range, times 1.01 plus 0.4/127,
  // which gives about 64.54.
  EXPECT_NEAR(midi_link_position(link, 127), (0.5f * 1.01f + 0.4f / 127.0f) * 127.0f, 1e-3);
  synth->setParameterPosition(p->slot_number, 1, 31.75f);
  synth->setLearnLinkMin();
  // The lower end gets just the fixed 0.4 added: 31.75 becomes 32.15.
  EXPECT_NEAR(midi_link_position(link, 0), 0.25f * 127.0f + 0.4f, 1e-3);

  // Unlearn removes it at the next block and gives the channel use back.
  synth->startUnlearn(context);
  run(0);
  EXPECT_FALSE(synth->unlearnArmed);
  EXPECT_FALSE(synth->hasLearnLink());
  EXPECT_EQ(context->use_counts[3], before[0]);
  EXPECT_EQ(context->use_counts[16], before[1]);
}

TEST_F(SynthTest, LearnArmingAndCancellingKeepChannelUsesBalanced) {
  build([](TestSynth& s) {
    s.probe("p", 0, 1, PROBE_PARAMS);
    return true;
  });
  // Covers the 16 channels and the listening one, since arming may touch any of them.
  std::vector<int> base(context->use_counts, context->use_counts + 17);
  synth->startLearn(context);
  // Arming or cancelling twice must count once, or channels would be left with uses that nobody
  // gives back.
  synth->startLearn(context);
  synth->startUnlearn(context);
  synth->cancelUnlearn(context);
  synth->cancelUnlearn(context);
  synth->cancelLearn(context);
  EXPECT_EQ(std::vector<int>(context->use_counts, context->use_counts + 17), base);
  // Without a target, an armed learn takes nothing from a change.
  synth->startLearn(context);
  controlChange(0, 2, 10, 1);
  run(0);
  EXPECT_TRUE(synth->learnArmed);
  synth->cancelLearn(context);
  EXPECT_EQ(std::vector<int>(context->use_counts, context->use_counts + 17), base);
}

// Seventeen modules, each linked to controller 7 on a different channel, so the rows that moved
// show which channels a change reached.
class LinkRows : public SynthTest {
protected:
  void SetUp() override {
    SynthTest::SetUp();
    build([this](TestSynth& s) {
      for (int r = 0; r < 17; ++r)
        rows[r] = s.probe(("row" + std::to_string(r)).c_str(), 0, 1, PROBE_PARAMS);
      return true;
    });
    // These paths start at the root's name, while other tests give the module name alone; both
    // forms find the module.
    for (int r = 0; r < 17; ++r)
      EXPECT_TRUE(synth->addLink(context, {"ls", "row" + std::to_string(r)}, 1, 7, r + 1, 0.0f,
                                 1.0f));
    // Puts all rows at 0, which driven takes to mean untouched.
    for (int r = 0; r < 17; ++r)
      synth->setParameterPosition(rows[r]->slot_number, 1, 0.0f);
  }
  // The links run from 0 to 127, so a controller value of 0 would go unnoticed; the tests send
  // 127.
  std::vector<int> driven() {
    std::vector<int> rowsDriven;
    for (int r = 0; r < 17; ++r)
      if (gainPosition(rows[r]) != 0.0f)
        rowsDriven.push_back(r);
    return rowsDriven;
  }
  t_module* rows[17] = {};
};

TEST_F(LinkRows, OmniDrivesEveryRow) {
  // With omni on, one change on a single channel reaches all rows.
  midi_context_set_omni(context, 1);
  controlChange(0, 5, 7, 127);
  run(0);
  EXPECT_EQ(driven().size(), 17u);
}

TEST_F(LinkRows, ChannelRowAndListeningRow) {
  midi_context_set_channel(context, 2);
  controlChange(0, 5, 7, 127);
  run(0);
  EXPECT_EQ(driven(), (std::vector<int>{5}));
  midi_context_clear(context);
  controlChange(0, 2, 7, 127); // the listening channel also drives row 16
  run(0);
  // Row 5 is still listed because parameters keep their position from the first call; this call
  // adds 2 and 16.
  EXPECT_EQ(driven(), (std::vector<int>{2, 5, 16}));
}

TEST_F(SynthTest, ChannelsWithoutUsesReportNoChanges) {
  t_module* p = nullptr;
  build([&](TestSynth& s) {
    p = s.probe("p", 0, 1, PROBE_PARAMS);
    return true;
  });
  // Channel 17 is the highest a link accepts and stands for the listening row.
  ASSERT_TRUE(synth->addLink(context, {"p"}, 1, 7, 17, 0.0f, 1.0f));
  midi_context_set_omni(context, 1);
  writer.count = 0;
  controlChange(0, 5, 7, 100); // nobody uses channel 5: only row 16 reports it
  run(0);
  EXPECT_EQ(writer.count, 1u);
  EXPECT_FLOAT_EQ(gainPosition(p), 100.0f);
}

TEST_F(LinkRows, DisabledLinksDriveNothing) {
  synth->setLinksEnabled(false);
  controlChange(0, 0, 7, 127);
  run(0);
  EXPECT_TRUE(driven().empty());
  // The result tells whether a link exists for the controller: 7 has one and 8 has none.
  EXPECT_TRUE(synth->applyControllerLinks(0, 7, 127)); // direct application still works
  EXPECT_FALSE(synth->applyControllerLinks(0, 8, 127));
}

TEST_F(LinkRows, AddRemoveRelinkListWriteRead) {
  EXPECT_FALSE(synth->addLink(context, {"nobody"}, 1, 7, 1, 0.0f, 1.0f));
  // 18 is one past the listening channel.
  EXPECT_FALSE(synth->addLink(context, {"row0"}, 1, 7, 18, 0.0f, 1.0f));
  const int uses = context->use_counts[0];
  // The order differs from addLink: after the parameter id come channel and then controller.
  EXPECT_TRUE(synth->removeLink(context, {"row0"}, 1, 1, 7));
  EXPECT_EQ(context->use_counts[0], uses - 1);
  EXPECT_FALSE(synth->removeLink(context, {"row0"}, 1, 1, 7));
  // Moves the link from controller 7 to controller 9 on channel 2 and narrows its upper end to
  // 0.5.
  synth->relink({"row1"}, 2, 7, 1, 1, 2, 9, 0.0f, 0.5f);
  EXPECT_EQ(synth_table_links_at(synth->table, 2, 7), nullptr);
  ASSERT_NE(synth_table_links_at(synth->table, 2, 9), nullptr);

  std::vector<std::string> types;
  std::vector<std::vector<std::string>> paths;
  std::vector<int> ids, controllers, channels;
  std::vector<float> mins, maxs;
  synth->listLinks(types, paths, ids, controllers, channels, mins, maxs);
  ASSERT_EQ(types.size(), 16u);
  // Listed paths run from the module up to the root, the reverse of the order used for adding.
  EXPECT_EQ(paths[0], (std::vector<std::string>{"row1", "ls"}));
  EXPECT_EQ(controllers[0], 9);
  EXPECT_FLOAT_EQ(maxs[0], 0.5f);

  std::stringstream text;
  synth->writeLinks(text);
  std::vector<int> before(context->use_counts, context->use_counts + 17);
  std::istringstream again(text.str());
  // Reading replaces the links in the table. If it added to them, the uses would grow and the list
  // would hold more than 16.
  EXPECT_TRUE(synth->readLinks(context, again));
  EXPECT_EQ(std::vector<int>(context->use_counts, context->use_counts + 17), before);
  std::vector<std::string> types2;
  synth->listLinks(types2, paths, ids, controllers, channels, mins, maxs);
  EXPECT_EQ(types2.size(), 16u);

  std::istringstream broken("}");
  EXPECT_FALSE(synth->readLinks(context, broken));
  synth->clearLinks();
  EXPECT_FALSE(synth_table_has_link(synth->table, rows[3], 1));
}

// ------------------------------------------------- modules by kind and name

TEST_F(SynthTest, MidiModulesByNameAndChannel) {
  build([](TestSynth& s) {
    s.probe("first", 0, 0, 0, 3);
    s.probe("a_rather_long_module_name", 0, 0, 0, 1);
    return true;
  });
  EXPECT_EQ(synth->countMidiModules(), 2);
  // Room for seven characters and the terminator.
  char name[8];
  int channel = -1;
  std::vector<std::string> names;
  std::vector<int> channels;
  // The synth remembers its place between calls. The false that ends the loop also sets it back,
  // so the next call starts from the beginning.
  while (synth->getModuleMidiChannel(name, sizeof name, &channel)) {
    names.push_back(name);
    channels.push_back(channel);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a_rathe", "first"})); // cut to the buffer
  // Probe channels 1 and 3 come back as 0 and 2, and the module added last is reported first.
  EXPECT_EQ(channels, (std::vector<int>{0, 2}));
  EXPECT_TRUE(synth->getModuleMidiChannel(name, sizeof name, &channel)); // starts over
  const int uses = context->use_counts[5];
  // Takes the channel counted from 0, and moves a use to it.
  EXPECT_EQ(synth->setModuleMidiChannel("first", 5), 1);
  EXPECT_EQ(context->use_counts[5], uses + 1);
  EXPECT_EQ(synth->setModuleMidiChannel("nobody", 5), 0);
}

TEST_F(SynthTest, LookupsPathsEnumerationAndMarks) {
  t_module* group = nullptr;
  t_module* inner = nullptr;
  build([&](TestSynth& s) {
    s.probe("osc", 0, 1, 0);
    t_module* hidden = s.probe("hidden", 0, 1, 0);
    hidden->save_flag = 0;
    group = create_container_from_line("44100 1024 0 0 group grp");
    // An unsaved container with a saved module inside, so the lookups meet a saved module under an
    // unsaved parent.
    group->save_flag = 0;
    module_add_child(s.root, group);
    inner = create_probe("44100 1024 0 1 0 0 0 inner");
    inner->save_flag = 1;
    module_add_child(group, inner);
    return true;
  });
  EXPECT_EQ(synth->findModule("ls"), synth->getRootModule());
  EXPECT_EQ(synth->findModule("osc"), synth->root->first_child);
  EXPECT_EQ(synth->findModule("grp"), nullptr); // has children
  EXPECT_EQ(synth->findModule("missing"), nullptr);

  std::vector<std::string> path;
  synth->getModulePath(inner, path);
  // The path starts at the module and ends with the root.
  EXPECT_EQ(path, (std::vector<std::string>{"inner", "grp", "ls"}));

  std::vector<std::string> types;
  std::vector<std::vector<std::string>> paths;
  synth->listSaveableModules(types, paths);
  // The root is left out of these paths, and the inner module is listed despite its unsaved
  // parent.
  EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"osc"}, {"inner", "grp"}}));

  std::vector<std::string> seen;
  // The function pointer cannot carry captures, so the result vector travels through the user
  // argument.
  synth->enumerateModules(
      [](t_module_info* info, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(
            std::string(info->parentName) + "/" + std::to_string(info->parentSlot) + ">" +
            info->name + "#" + std::to_string(info->slot));
      },
      &seen);
  // The root reports an empty name and parent slot 0. The unsaved modules and the one inside the
  // group do not appear.
  EXPECT_EQ(seen, (std::vector<std::string>{"root/0>#1", "ls/1>osc#600"}));
  EXPECT_EQ(inner->save_flag, 0); // below a parent that is not saved

  synth->polyphony = 1;
  synth->markModules();
  EXPECT_EQ(synth->findModule("osc")->mark, 1);
  // Marks are set on saved modules; an unsaved one stays at 0.
  EXPECT_EQ(synth->findModule("hidden")->mark, 0);
  synth->unmarkModules();
  EXPECT_EQ(synth->findModule("osc")->mark, 0);
}

TEST_F(SynthTest, SampleRateStartStopAndTransport) {
  build([](TestSynth& s) {
    s.probe("a", 0, 0, PROBE_SYNC);
    return true;
  });
  synth->setSampleRate(48000);
  EXPECT_EQ(synth->sampleRate, 48000);
  int other = 0;
  synth->attachTransport(&other);
  // The probe must be made with PROBE_SYNC to receive a transport; a new one replaces the one
  // given at init.
  EXPECT_EQ(probe_of(synth->findModule("a"))->transport, &other);
}

TEST(SyncLabels, ExactlyTheTwentyFiveDivisions) {
  // The starting sizes lie below and above 25: the list must grow from 3 without keeping the junk,
  // and shrink from 30.
  for (size_t start : {0u, 3u, 30u}) {
    std::vector<std::string> labels(start, "junk");
    sync_labels_fill(labels);
    ASSERT_EQ(labels.size(), 25u);
    EXPECT_EQ(labels.front(), "Off");
    EXPECT_EQ(labels[8], "4");
    EXPECT_EQ(labels[16], "1/2d");
    EXPECT_EQ(labels.back(), "1/8t");
  }
}

// ------------------------------------------------------- whole graph

TEST_F(SynthTest, EndToEndGraphFillsTheOutputAcrossBlocks) {
  build([](TestSynth& s) {
    // "late" is added first: it reads what its source wrote in the block
    // before, so its first block comes out silent.
    s.probe("late", 1, 0, PROBE_AUDIO_OUT | PROBE_RIGHT);
    // The constant 0.25 passes through a gain whose value starts at 0.5, so the left output is
    // 0.125.
    s.probe("const", 0, 1, 0, 0, 0.25f);
    s.probe("gain", 1, 1, PROBE_PARAMS);
    s.probe("out", 1, 0, PROBE_AUDIO_OUT);
    return s.connect("const", 1, "gain", 1, false) == 1 &&
           s.connect("gain", 1, "out", 1, false) == 1 &&
           s.connect("const", 1, "late", 1, false) == 1;
  });
  EXPECT_TRUE(run(2500));
  for (int k = 0; k < 2500; ++k) {
    ASSERT_FLOAT_EQ(out[0][k], 0.25f * 0.5f) << k;
    // The right output lags by one whole block of 1024 frames, not by one sample.
    ASSERT_FLOAT_EQ(out[1][k], k < 1024 ? 0.0f : 0.25f) << k;
  }
  // The frame after the last one must keep the zero from SetUp, so nothing was written past the
  // 2500 frames asked for.
  EXPECT_FLOAT_EQ(out[0][2500], 0.0f);
}

TEST_F(SynthTest, FailedBuildLeavesNothingBehind) {
  synth = new TestSynth([](TestSynth& s) {
    // A module with a parameter already exists when the build fails, so there is something to
    // clean up.
    s.probe("made", 0, 1, PROBE_PARAMS);
    return false;
  });
  EXPECT_FALSE(synth->init(0, 0, &writer, &queue, 44100, context, nullptr, 0, 1));
  EXPECT_EQ(synth->table, nullptr);
  EXPECT_EQ(synth->bufferPool, nullptr);
  EXPECT_EQ(synth->getRootModule(), nullptr);
  EXPECT_EQ(context->use_counts[5], 0);
}

} // namespace
