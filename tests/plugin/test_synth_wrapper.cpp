// OldSchoolSynthWrapper: lifecycle rules, exported parameters and state
// floats through the converter script, the dspController library and the
// engineParameterObject table.
#include "tests/modular/test_voz_ozeva_fixture.h"

#include <map>

#include "plugin/engine_scripts/engine_tables.h"
#include "plugin/synth_wrapper.h"
#include "tests/support/refused_sample_rates.h"

using namespace vo_test;

namespace {

// Everything the fakes were asked, in order.
std::vector<std::string>& calls() {
  // The log is one function-local static that both fakes append to, so calls on the engine and
  // calls on its ownership come out interleaved in their true order. It outlives a single test,
  // which is why the fixture clears it in SetUp.
  static std::vector<std::string> log;
  return log;
}

// Inner engine that records each lifecycle, process and control call as text and answers from
// plain public fields. A test changes those fields between calls to steer the next answer, and
// compares calls() with the exact sequence it expects.
class FakeEngine : public KvfDSPInterface {
public:
  int initialize(float rate) override {
    calls().push_back("initialize " + std::to_string(static_cast<int>(rate)));
    return 1;
  }
  void shutdown() override { calls().push_back("shutdown"); }
  void reset(float rate) override {
    calls().push_back("reset " + std::to_string(static_cast<int>(rate)));
  }
  int process(MidiEventList*, MidiEventList*, float**, float**, int frames, int, int,
              DSPTransport*) override {
    calls().push_back("process " + std::to_string(frames));
    // An unusual result on purpose of comparison: the wrapper's own process is expected to return
    // 1, so this 7 must not be passed through.
    return 7;
  }
  int control(int code, void* data, int* size) override {
    calls().push_back("control " + std::to_string(code));
    switch (code) {
    case DSP_SAVE_STATE: {
      // Remembers the buffer size the caller offered, or -1 when no size was passed, so a test can
      // check the capacity as well as the text.
      lastCapacity = size ? *size : -1;
      // The text needs one byte more than its length for the terminating zero, so a capacity equal
      // to the length is refused too: 10 characters fit in 11 bytes but not in 10.
      if (!size || static_cast<size_t>(*size) <= savedText.size())
        return -1;
      std::memcpy(data, savedText.c_str(), savedText.size() + 1);
      return 0;
    }
    case DSP_LOAD_STATE:
      loadedText = static_cast<const char*>(data);
      return 0;
    case DSP_GET_PARAMETER: {
      t_message* m = static_cast<t_message*>(data);
      // The kind decides which member of the value is written: the integer position gives 42, any
      // other kind gives the float 1.5. The reader has to check the kind before it picks a member.
      m->kind = answerKind;
      if (answerKind == MSG_POSITION_INT)
        m->value.i = 42;
      else
        m->value.f = 1.5f;
      return 0;
    }
    case DSP_FIND_MODULE: {
      auto it = modules.find(static_cast<const char*>(data));
      // An unknown name answers -1. The caller has to treat that as "not found" and not as a
      // module id.
      return it == modules.end() ? -1 : it->second;
    }
    case DSP_FIND_PARAMETER: {
      const ParameterNameQuery* q = static_cast<const ParameterNameQuery*>(data);
      // The name "minus" stands for a failed lookup with a negative answer other than -1; any
      // other name resolves to 12, whatever the module.
      return q->name == std::string("minus") ? -3 : 12;
    }
    // Hands out a pointer into the vector's own storage and returns the count. Assigning to
    // entries may move that storage, so the tests replace the list between process calls, not
    // during one.
    case DSP_GUI_OUTPUT:
      *static_cast<GuiOutputEntry**>(data) = entries.data();
      return static_cast<int>(entries.size());
    default:
      return 0;
    }
  }

  std::string savedText = "main_synth ls version 1\n{\n}\n";
  std::string loadedText;
  int lastCapacity = 0;
  int answerKind = MSG_POSITION_FLOAT;
  std::map<std::string, int> modules{{"mod", 7}};
  std::vector<GuiOutputEntry> entries;
};

// Stands in for the engine's ownership rules. The owns flag answers whether the caller already has
// the engine, and canTake whether an attempt to take it succeeds. The query itself is not logged,
// so the log shows just the attempts and the releases.
class FakeOwnership : public KvfEngineOwnership {
public:
  bool callerOwnsEngine() override { return owns; }
  bool takeEngine() override {
    calls().push_back("take");
    return canTake;
  }
  void releaseEngine() override { calls().push_back("release"); }

  bool owns = false;
  bool canTake = true;
};

// Converter script for the tests with real modules. It keeps the parameter object given for each
// engine and uses it to reach the module osc. The count 3.9 checks the conversion to int, and the
// state-float list mixes good entries with a missing value, a non-table, an unknown module and an
// unknown parameter. It defines no batch function, so a value set goes through at once.
const char* const kConverter = R"LUA(
multiParameterConverter = {}
local objects = {}
local c = multiParameterConverter
initCount = 0
function c.initOldSchoolParametersForObject(engine, po)
  objects[engine] = po
  initCount = initCount + 1
end
function c.getParameterCountForObject(e) return 3.9 end
function c.getExportedParameterCountForObject(e) return 2 end
function c.getOldSchoolParameterForObject(e, i)
  local po = objects[e]
  return po.getDirectParameter(po.getModuleIdFromName('osc'), 1) * 10 + i
end
function c.setOldSchoolParameterForObject(e, i, v)
  local po = objects[e]
  po.setDirectParameter(po.getModuleIdFromName('osc'), i, v)
end
function c.getRequiredOldSchoolStateFloatForObject(e)
  return { {'osc', 'Level', 0.3}, {600, 2}, 'junk', {'ghost', 1, 0.9}, {'osc', 'Nope', 0.4} }
end
)LUA";

// Fixture for the wrapper over the fake engine, with a bare Lua state and a minimal converter. Its
// three state-float entries cover two names that resolve, a module name that does not, and a
// numeric module with a parameter lookup that fails. The wrapper is a local of each test body, so
// it is gone before TearDown closes the state.
class SynthWrapperFake : public ::testing::Test {
protected:
  void SetUp() override {
    calls().clear();
    L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, "multiParameterConverter = {}\n"
                               "initCount = 0\n"
                               "function multiParameterConverter.initOldSchoolParametersForObject()"
                               " initCount = initCount + 1 end\n"
                               "function multiParameterConverter."
                               "getRequiredOldSchoolStateFloatForObject()\n"
                               " return { {'mod', 'param', 0.5}, {'nothing', 3, 0.25}, {7, 'minus'} }"
                               " end"),
              0);
  }
  void TearDown() override { lua_close(L); }

  // Number of times the script's init function ran, that is, how often the wrapper bound the
  // parameter object. The value is popped again so that the stack stays as it was.
  int initCount() {
    lua_getglobal(L, "initCount");
    const int n = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return n;
  }

  lua_State* L = nullptr;
  FakeEngine inner;
};

// Fixture for the wrapper over the engine that EngineFixture sets up, with one osc module, so that
// values set through the converter can be read back from the module itself.
class SynthWrapperScript : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The order matters: the wrapper's constructor already calls the converter and looks up module
    // names, so both the script and the module osc have to be there before it is created.
    ASSERT_EQ(luaL_dostring(L, kConverter), 0) << lua_tostring(L, -1);
    bind("return function(g) g.add('osc', 'test_osc', '') end");
    wrapper = new OldSchoolSynthWrapper(engine, L);
  }
  void TearDown() override {
    // The wrapper goes first, because its destructor still calls shutdown on the engine it was
    // given.
    delete wrapper;
    EngineFixture::TearDown();
  }

  OldSchoolSynthWrapper* wrapper = nullptr;
};

} // namespace

TEST_F(SynthWrapperFake, InitializeResetAndShutdownRules) {
  {
    // The four lookups come from three entries: 'mod' and 'param' take codes 5 and 6, 'nothing'
    // fails at code 5 and so asks for no parameter, and the numeric module 7 skips code 5 and asks
    // code 6 for 'minus'.
    OldSchoolSynthWrapper wrapper(&inner, L);
    // The state-float list is resolved through codes 5 and 6 right after.
    EXPECT_EQ(calls(), (std::vector<std::string>{"initialize 44100", "control 5", "control 6",
                                                 "control 5", "control 6"}));
    EXPECT_EQ(initCount(), 1);
    calls().clear();

    // Initializing again at the running rate reports success without touching the engine. A
    // different rate shuts the engine down first, starts it anew and binds the parameter object a
    // second time.
    EXPECT_EQ(wrapper.initialize(44100.0f), 1);
    EXPECT_TRUE(calls().empty());
    wrapper.initialize(48000.0f);
    EXPECT_EQ(calls(), (std::vector<std::string>{"shutdown", "initialize 48000"}));
    EXPECT_EQ(initCount(), 2);
    calls().clear();

    // The rate is now 48000, so the first reset is a soft one (code 4). The second changes the
    // rate and reaches the engine's reset, and the third finds 96000 already in place and is soft
    // again.
    wrapper.reset(48000.0f);
    wrapper.reset(96000.0f);
    wrapper.reset(96000.0f);
    EXPECT_EQ(calls(), (std::vector<std::string>{"control 4", "reset 96000", "control 4"}));
    EXPECT_EQ(initCount(), 2); // a reset does not bind the parameter object again
    calls().clear();

    wrapper.shutdown();
    wrapper.shutdown();
    wrapper.reset(44100.0f); // a shut-down engine is not reset
    EXPECT_EQ(calls(), (std::vector<std::string>{"shutdown"}));
    calls().clear();
    wrapper.initialize(96000.0f); // any rate brings it back
    EXPECT_EQ(calls(), (std::vector<std::string>{"initialize 96000"}));
    calls().clear();
  }
  EXPECT_EQ(calls(), (std::vector<std::string>{"shutdown"})); // destruction shuts down
}

// A refused rate never reaches the inner engine: a running engine keeps its
// rate (a reset is a soft reset), a shut-down one comes back at 44.1 kHz, and
// 0, the mark of a shut-down engine, is never stored.
TEST_F(SynthWrapperFake, RefusedRatesNeverReachTheInnerEngine) {
  OldSchoolSynthWrapper wrapper(&inner, L);
  // Each pass of the loop expects a wrapper running at 48000. The reset at the end of the pass
  // restores that after the engine came back at 44100.
  wrapper.reset(48000.0f);
  for (float refused : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(refused);
    calls().clear();
    wrapper.reset(refused);
    EXPECT_EQ(wrapper.initialize(refused), 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"control 4"}));
    EXPECT_EQ(wrapper.sampleRate, 48000.0f);

    wrapper.shutdown();
    calls().clear();
    wrapper.initialize(refused);
    EXPECT_EQ(calls(), (std::vector<std::string>{"initialize 44100"}));
    EXPECT_EQ(wrapper.sampleRate, 44100.0f);
    wrapper.reset(48000.0f);
    EXPECT_EQ(wrapper.sampleRate, 48000.0f);
  }
}

// A converter that takes batches: the values set wait until the engine is
// next used and reach it before that use, in one batch in the order they
// were first set, a value set again with its last value; an index outside
// the parameters goes through at once. After module values set by a state
// text (a load, a reset at another rate) the converter forgets what it sent.
TEST_F(SynthWrapperFake, ValuesSetWaitForTheNextUseOfTheEngineInOneBatch) {
  // Lets the script read how many calls the engine has logged so far, which dates each batch
  // against the engine's own calls. A Lua C function cannot capture, but calls() is reachable from
  // anywhere in the file.
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushinteger(S, static_cast<lua_Integer>(calls().size()));
    return 1;
  });
  lua_setglobal(L, "engineCalls");
  ASSERT_EQ(luaL_dostring(L, R"LUA(
    log = {}
    local c = multiParameterConverter
    function c.getParameterCountForObject() return 4 end
    function c.setOldSchoolParameterForObject(e, i, v) log[#log + 1] = 'one ' .. i .. '=' .. v end
    function c.setOldSchoolParametersForObject(e, list, n)
      local t = { 'batch@' .. engineCalls() }
      for k = 1, n do t[#t + 1] = list[2 * k - 1] .. '=' .. list[2 * k] end
      log[#log + 1] = table.concat(t, ' ')
    end
    function c.forgetSentValuesForObject() log[#log + 1] = 'forget@' .. engineCalls() end
    function c.getOldSchoolParameterForObject(e, i) log[#log + 1] = 'get ' .. i; return 0 end
    function takeLog() local t = table.concat(log, '; '); log = {}; return t end
  )LUA"),
            0)
      << lua_tostring(L, -1);
  auto takeLog = [&] {
    lua_getglobal(L, "takeLog");
    lua_pcall(L, 0, 1, 0);
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
  };
  OldSchoolSynthWrapper wrapper(&inner, L);
  calls().clear();
  // Drops whatever the construction logged, so that the following comparisons begin with an empty
  // log.
  takeLog();

  // The values are exact in binary, so they print the same after widening from float to Lua's
  // number; 0.1f would not. Index 2 is set first and again later, so it keeps its first place with
  // the value 0.75. Index 4 lies outside the four parameters and goes through alone, as script
  // index 5.
  wrapper.setParameter(2, 0.5f);
  wrapper.setParameter(0, 0.25f);
  wrapper.setParameter(2, 0.75f);
  wrapper.setParameter(4, 1.0f);
  EXPECT_EQ(takeLog(), "one 5=1");
  float a[64], b[64];
  float* outputs[2] = {a, b};
  MidiEventList events;
  wrapper.process(&events, nullptr, nullptr, outputs, 64, 0, 2, nullptr);
  // The list is flat pairs of one-based index and value: 3, 0.75, 1, 0.25. The @0 says that the
  // engine had logged no call when the batch arrived, so the batch came before the process call.
  // The next process finds nothing waiting and sends no batch.
  EXPECT_EQ(takeLog(), "batch@0 3=0.75 1=0.25");
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls()[0], "process 64");
  wrapper.process(&events, nullptr, nullptr, outputs, 64, 0, 2, nullptr);
  EXPECT_EQ(takeLog(), "");

  calls().clear();
  wrapper.setParameter(1, 0.5f);
  // Reading a parameter counts as a use of the engine: the waiting value has to be sent first, or
  // the converter would answer with the old one.
  wrapper.getParameter(1);
  EXPECT_EQ(takeLog(), "batch@0 2=0.5; get 2");
  wrapper.setParameter(3, 0.5f);
  wrapper.control(DSP_LOAD_STATE, const_cast<char*>("x"), nullptr);
  // The waiting value is sent before the load (@0) and the forgetting follows it (@1). Forgetting
  // earlier would leave the converter trusting values that the loaded text then replaces.
  EXPECT_EQ(takeLog(), "batch@0 4=0.5; forget@1");
  EXPECT_EQ(calls()[0], "control 0");
  calls().clear();
  wrapper.setParameter(0, 0.5f);
  wrapper.reset(44100.0f);
  // A reset at the running rate is soft: it sends the waiting value but forgets nothing. The reset
  // at 48000 is the second engine call, and forget@2 shows that the converter forgets after it.
  EXPECT_EQ(takeLog(), "batch@0 1=0.5");
  wrapper.reset(48000.0f);
  EXPECT_EQ(takeLog(), "forget@2");
  EXPECT_EQ(calls()[1], "reset 48000");
}

TEST_F(SynthWrapperFake, StateFloatsResolveOnceAndFollowTheBlocks) {
  OldSchoolSynthWrapper wrapper(&inner, L);
  // The unresolved entry still counts, so the indexes of the outputs stay those of the script's
  // list.
  ASSERT_EQ(wrapper.getOutputValueCount(), 3);
  EXPECT_EQ(wrapper.stateFloatModuleIds[0], 7);
  EXPECT_EQ(wrapper.stateFloatParameterIds[0], 12);
  EXPECT_FLOAT_EQ(wrapper.getOutputValue(0), 0.5f);
  // An unresolved module name leaves the entry empty, its value too.
  EXPECT_EQ(wrapper.stateFloatModuleIds[1], 0);
  EXPECT_EQ(wrapper.getOutputValue(1), 0.0f);
  EXPECT_EQ(wrapper.getOutputValue(-1), 0.0f);
  EXPECT_EQ(wrapper.getOutputValue(3), 0.0f);

  // A report counts only when both ids match the entry's 7 and 12. The first report here has the
  // right module with another parameter, the second the right parameter in another module, so the
  // output keeps its initial 0.5.
  inner.entries = {{7, 11, 9.0f}, {3, 12, 8.0f}};
  float a[4], b[4];
  float* outputs[2] = {a, b};
  MidiEventList events;
  EXPECT_EQ(wrapper.process(&events, nullptr, nullptr, outputs, 4, 0, 2, nullptr), 1);
  EXPECT_FLOAT_EQ(wrapper.getOutputValue(0), 0.5f); // no matching report yet
  inner.entries = {{7, 12, 0.25f}, {7, 12, 0.75f}};
  wrapper.process(&events, nullptr, nullptr, outputs, 4, 0, 2, nullptr);
  EXPECT_FLOAT_EQ(wrapper.getOutputValue(0), 0.75f); // the last report wins
  wrapper.reset(48000.0f);
  EXPECT_EQ(wrapper.stateFloatModuleIds[0], 7); // ids kept across rate changes
}

TEST_F(SynthWrapperFake, ControlTenRegistersDspControllerOnly) {
  OldSchoolSynthWrapper wrapper(&inner, L);
  lua_State* controller = luaL_newstate();
  luaL_openlibs(controller);
  calls().clear();
  EXPECT_EQ(wrapper.control(DSP_REGISTER_LUA, controller, nullptr), 0);
  EXPECT_TRUE(calls().empty());
  // The registry field holds the wrapper's address, which is how the dspController functions in
  // that state find the wrapper. The empty engine log shows that the wrapper handled the code
  // itself.
  lua_getfield(controller, LUA_REGISTRYINDEX, "OldSchoolSynthWrapperInstance");
  EXPECT_EQ(lua_touserdata(controller, -1), &wrapper);
  lua_pop(controller, 1);
  EXPECT_EQ(lua_gettop(controller), 0);
  // Without a Lua state there is nothing to register, so the code is passed on to the inner
  // engine, as unknown codes such as 999 are.
  EXPECT_EQ(wrapper.control(DSP_REGISTER_LUA, nullptr, nullptr), 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"control 10"}));
  wrapper.control(999, nullptr, nullptr);
  EXPECT_EQ(calls().back(), "control 999");

  // dspController in the controller's state.
  calls().clear();
  inner.savedText = "some state";
  ASSERT_EQ(luaL_dostring(controller,
                          "t = dspController.type()\n"
                          "saved = dspController.saveInternalPreset()\n"
                          "dspController.loadInternalPreset('loaded text')\n"
                          "dspController.softReset()"),
            0)
      << lua_tostring(controller, -1);
  lua_getglobal(controller, "t");
  EXPECT_STREQ(lua_tostring(controller, -1), "OldSchoolSynth");
  lua_getglobal(controller, "saved");
  EXPECT_STREQ(lua_tostring(controller, -1), "some state");
  lua_pop(controller, 2);
  EXPECT_EQ(inner.lastCapacity, 4194304);
  EXPECT_EQ(inner.loadedText, "loaded text");
  EXPECT_EQ(calls(), (std::vector<std::string>{"control 1", "control 0", "control 4"}));

  // A text that needs more than the 4 MiB buffer gives no value.
  inner.savedText.assign(4194304, 'x');
  // Counting the results with select tells "returned nothing" apart from "returned nil", which
  // would count as one.
  ASSERT_EQ(luaL_dostring(controller, "n = select('#', dspController.saveInternalPreset())"), 0);
  lua_getglobal(controller, "n");
  EXPECT_EQ(lua_tointeger(controller, -1), 0);
  lua_close(controller);
}

TEST(DspControllerTable, WithoutWrapperOnlyTypeAnswers) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // Registers the library alone, with no wrapper set in this state. Saving then returns no value,
  // and loading and the soft reset do nothing without raising an error, which would make the chunk
  // fail.
  dsp_controller_register(L);
  ASSERT_EQ(luaL_dostring(L, "t = dspController.type()\n"
                             "n = select('#', dspController.saveInternalPreset())\n"
                             "dspController.softReset() dspController.loadInternalPreset('x')"),
            0);
  lua_getglobal(L, "t");
  EXPECT_STREQ(lua_tostring(L, -1), "OldSchoolSynth");
  lua_getglobal(L, "n");
  EXPECT_EQ(lua_tointeger(L, -1), 0);
  lua_close(L);
}

TEST_F(SynthWrapperFake, ScriptEngineOperationsRunOnlyWithTheEngineOwned) {
  OldSchoolSynthWrapper wrapper(&inner, L);
  FakeOwnership ownership;
  wrapper.setEngineOwnership(&ownership);
  std::string text;

  ownership.owns = true; // inside a safe section: no take needed
  calls().clear();
  wrapper.loadInternalPreset("a");
  EXPECT_TRUE(wrapper.saveInternalPreset(&text));
  wrapper.softReset();
  EXPECT_EQ(calls(), (std::vector<std::string>{"control 0", "control 1", "control 4"}));

  ownership.owns = false; // taken for the duration of each operation
  calls().clear();
  wrapper.loadInternalPreset("a");
  wrapper.softReset();
  EXPECT_EQ(calls(), (std::vector<std::string>{"take", "control 0", "release", "take",
                                               "control 4", "release"}));

  // A failed take is not followed by a release, since the caller never got the engine. Saving
  // reports the failure as false; the other two return nothing and simply have no effect.
  ownership.canTake = false; // not to be had: nothing touches the engine
  calls().clear();
  wrapper.loadInternalPreset("a");
  EXPECT_FALSE(wrapper.saveInternalPreset(&text));
  wrapper.softReset();
  EXPECT_EQ(calls(), (std::vector<std::string>{"take", "take", "take"}));
}

TEST_F(SynthWrapperFake, EngineParameterObjectConvertsArgumentsAndAnswers) {
  lua_State* S = luaL_newstate();
  luaL_openlibs(S);
  engine_parameter_object_push(S, &inner);
  lua_setglobal(S, "po");
  // Evaluates one expression and gives its last result as text, or "none" for an empty stack. The
  // text is copied into the string before the stack is cleared, because Lua may free its own copy
  // afterwards.
  auto eval = [&](const char* code) {
    std::string chunk = std::string("return ") + code;
    EXPECT_EQ(luaL_dostring(S, chunk.c_str()), 0) << lua_tostring(S, -1);
    std::string result = lua_gettop(S) == 0 ? "none" : luaL_checkstring(S, -1);
    lua_settop(S, 0);
    return result;
  };
  calls().clear();
  EXPECT_EQ(eval("po.getParameter(-1, 2)"), "0");
  EXPECT_EQ(eval("po.getDirectParameter(3, -2)"), "0");
  EXPECT_TRUE(calls().empty()); // negative arguments never reach the engine
  EXPECT_EQ(eval("po.getParameter(3, 2)"), "1.5");
  // getParameter accepts a position as a float or as an integer and reads the matching member.
  // getDirectParameter takes just the plain-value kind, so the same answer of 42 gives it 0.
  inner.answerKind = MSG_POSITION_INT;
  EXPECT_EQ(eval("po.getParameter(3, 2)"), "42");
  EXPECT_EQ(eval("po.getDirectParameter(3, 2)"), "0"); // not a plain-value answer
  inner.answerKind = MSG_VALUE;
  EXPECT_EQ(eval("po.getDirectParameter(3, 2)"), "1.5");
  EXPECT_EQ(eval("select('#', po.getModuleIdFromName('ghost'))"), "0");
  EXPECT_EQ(eval("po.getModuleIdFromName('mod')"), "7");
  EXPECT_EQ(eval("po.getParameterIdFromName(7, 'x')"), "12");
  EXPECT_EQ(eval("select('#', po.getParameterIdFromName(7, 'minus'))"), "0");
  calls().clear();
  // The "or 0" gives the chunk a number to return when setParameter returns nothing, because eval
  // needs a result that converts to text.
  eval("po.setParameter(-1, 1, 5) or 0");
  EXPECT_TRUE(calls().empty());
  lua_close(S);
}

TEST_F(SynthWrapperScript, ExportedParametersGoThroughTheConverter) {
  EXPECT_EQ(wrapper->getParameterCount(), 3); // 3.9 as an int
  EXPECT_EQ(wrapper->getExportedParameterCount(), 2);
  wrapper->setParameter(0, 0.7f); // script index 1: the Level of osc
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.7f);
  // Index 1 becomes script index 2, and the converter answers the Level times ten plus that index:
  // 0.7 * 10 + 2 = 9.
  EXPECT_FLOAT_EQ(wrapper->getParameter(1), 0.7f * 10 + 2);
  EXPECT_EQ(lua_gettop(L), 0);

  // Failing or missing converter functions answer the defaults.
  ASSERT_EQ(luaL_dostring(L, "function multiParameterConverter.getParameterCountForObject()"
                             " error('no') end\n"
                             "multiParameterConverter.getOldSchoolParameterForObject = nil"),
            0);
  // A script error, a missing function and a converter that is no table at all end alike: reads
  // give 0 and a set changes nothing, so the Level stays at 0.7. The empty stack at the end shows
  // that no error message was left behind.
  EXPECT_EQ(wrapper->getParameterCount(), 0);
  EXPECT_EQ(wrapper->getParameter(0), 0.0f);
  ASSERT_EQ(luaL_dostring(L, "multiParameterConverter = 5"), 0);
  EXPECT_EQ(wrapper->getExportedParameterCount(), 0);
  wrapper->setParameter(0, 0.1f);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.7f);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(SynthWrapperScript, StateFloatsFromTheScriptList) {
  ASSERT_EQ(wrapper->getOutputValueCount(), 5);
  // A module name resolves to the module's slot number, so the expected id is read from the module
  // and not written out.
  const int osc = module("osc")->slot_number;
  const int32_t modules[5] = {osc, 600, 0, 0, osc};
  const int32_t parameters[5] = {1, 2, 0, 0, 0}; // "Nope" resolves to id 0
  // Entry by entry: 'Level' keeps its 0.3, {600, 2} has no value and starts at 0, and 'junk' and
  // 'ghost' become empty entries, the 0.9 of 'ghost' dropped. 'Nope' keeps its module and its 0.4,
  // though its parameter is unresolved.
  const float values[5] = {0.3f, 0.0f, 0.0f, 0.0f, 0.4f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(wrapper->stateFloatModuleIds[i], modules[i]) << i;
    EXPECT_EQ(wrapper->stateFloatParameterIds[i], parameters[i]) << i;
    EXPECT_FLOAT_EQ(wrapper->getOutputValue(i), values[i]) << i;
  }
  float a[64], b[64];
  float* outputs[2] = {a, b};
  MidiEventList events;
  wrapper->process(&events, nullptr, nullptr, outputs, 64, 0, 2, nullptr);
  EXPECT_FLOAT_EQ(wrapper->getOutputValue(0), 0.5f); // the Level osc reported
  // No report matched parameter id 0 of osc, so this entry still has the value from the script.
  EXPECT_FLOAT_EQ(wrapper->getOutputValue(4), 0.4f);
}

TEST_F(SynthWrapperScript, InternalPresetsRoundTrip) {
  std::string text;
  wrapper->setParameter(0, 0.9f);
  ASSERT_TRUE(wrapper->saveInternalPreset(&text));
  EXPECT_NE(text.find("test_osc osc"), std::string::npos);
  // Moves the Level away from the saved value, so that the 0.9 at the end can come only from the
  // loaded text.
  wrapper->setParameter(0, 0.1f);
  wrapper->loadInternalPreset(text.c_str());
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.9f);
}
