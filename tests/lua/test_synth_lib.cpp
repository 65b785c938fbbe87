// The synth library of the controller state: argument rules, index
// conversion, slot access, injection groups and the script-visible errors.
#include "plugin/engine_scripts/synth_lib.h"

#include "tests/lua/lua_test_helpers.h"
#include "tests/plugin/test_synth_controller_rig.h"

#include "plugin/midi_link_map.h"

using kvf_test::ControllerRig;

namespace {

TEST(SynthLib, TableHoldsItsFunctionsAndTheParameterCount) {
  ControllerRig rig("callbacks = {}");
  EXPECT_EQ(rig.eval(R"(
    local n = 0
    for k, v in pairs(synth) do if type(v) == 'function' then n = n + 1 end end
    return n)"),
            "25");
  for (const char* name :
       {"refreshParameters", "timestamp", "reset", "getParameter", "setParameter",
        "setParameterWithoutAutomation", "beginParameterChange", "endParameterChange",
        "getDSPAtomicSlot", "setPrograms", "getAppliedProgram", "setWholeSound", "setDSPAtomicSlot", "injectMIDI", "injectMIDISpecial",
        "skipInjectedMIDI", "getSamplingRate", "isInSafeContext", "enableMIDILinks",
        "getSynthStateFloat", "debugPrint", "setSoftClipping", "specialRequest",
        "exchangeDSPAtomicSlot", "getValuesVersion"})
    EXPECT_EQ(rig.eval(std::string("return type(synth.") + name + ")"), "function") << name;
  EXPECT_EQ(rig.eval("return synth.parameterCount"), "6");
}

TEST(SynthLib, ScriptIndicesCountFromOne) {
  EXPECT_EQ(script_parameter_index(0), 0);
  EXPECT_EQ(script_parameter_index(1), 0);
  EXPECT_EQ(script_parameter_index(7), 6);
  EXPECT_EQ(script_parameter_index(-4), -5);
  EXPECT_EQ(script_parameter_index(1LL << 40), INT32_MAX);
}

TEST(SynthLib, SlotsByExactArgumentCount) {
  ControllerRig rig("callbacks = {}");
  struct Case {
    const char* code;
    const char* answer;
  } cases[] = {
      {"return synth.getDSPAtomicSlot(0)", "-1"},
      {"return synth.getDSPAtomicSlot(128)", "-1"},
      {"return synth.getDSPAtomicSlot(129)", "0"},
      {"return synth.getDSPAtomicSlot(137)", "120"},
      {"return synth.getDSPAtomicSlot(150)", "0"},
      {"return synth.getDSPAtomicSlot(151)", "0"},
      {"return synth.getDSPAtomicSlot(-1)", "0"},
      {"return synth.getDSPAtomicSlot()", "0"},
      {"return synth.getDSPAtomicSlot(0, 1)", "0"},
      {"synth.setDSPAtomicSlot(135, 2.5) return synth.getDSPAtomicSlot(135)", "2.5"},
      {"synth.setDSPAtomicSlot(135) return synth.getDSPAtomicSlot(135)", "2.5"},
      {"synth.setDSPAtomicSlot(135, 1, 2) return synth.getDSPAtomicSlot(135)", "2.5"},
      {"synth.setDSPAtomicSlot(151, 9) return synth.getDSPAtomicSlot(150)", "0"},
      {"synth.setDSPAtomicSlot(-1, 9) return synth.getDSPAtomicSlot(0)", "-1"},
      // An exchange answers what the slot held and leaves the new value.
      {"synth.setDSPAtomicSlot(131, 0.75) return synth.exchangeDSPAtomicSlot(131, 0)", "0.75"},
      {"return synth.getDSPAtomicSlot(131)", "0"},
      {"return synth.exchangeDSPAtomicSlot(151, 9)", "0"},
      {"return synth.exchangeDSPAtomicSlot(-1, 9)", "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rig.eval(c.code), c.answer) << c.code;
  EXPECT_EQ(rig.controller->getSlot(135), 2.5f);
  EXPECT_NE(rig.eval("return synth.getDSPAtomicSlot('x')").find("number expected"),
            std::string::npos);
  EXPECT_NE(rig.eval("return synth.exchangeDSPAtomicSlot(131)").find("bad argument #2"), std::string::npos);
}

// The count of value changes grows with every change of a parameter's value,
// exported or the engine's own, and stays while nothing changes.
TEST(SynthLib, TheValuesVersionCountsChanges) {
  ControllerRig rig("callbacks = {}");
  auto version = [&] { return rig.number("synth.getValuesVersion()"); };
  const double start = version();
  EXPECT_EQ(version(), start);
  rig.eval("synth.setParameter(1, 0.5)");
  const double afterExported = version();
  EXPECT_GT(afterExported, start);
  rig.eval("synth.setParameter(4, 0.25)");
  EXPECT_GT(version(), afterExported);
}

TEST(SynthLib, ArgumentErrors) {
  ControllerRig rig("callbacks = {}");
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"synth.getSynthStateFloat(0)", "Bad synth state index: 0, should be between 1 and 2"},
      {"synth.getSynthStateFloat(3)", "Bad synth state index: 3, should be between 1 and 2"},
      {"synth.getSynthStateFloat()", "bad argument #1 to 'getSynthStateFloat'"},
      {"synth.getParameter()", "bad argument #1 to 'getParameter'"},
      {"synth.setParameter(1)", "bad argument #2 to 'setParameter'"},
      {"synth.injectMIDI(144, 60, 'x', 0)", "bad argument #3 to 'injectMIDI'"},
      {"synth.injectMIDISpecial(1, 2, 3, {})", "bad argument #4 to 'injectMIDISpecial'"},
      {"synth.specialRequest()", "bad argument #1 to 'specialRequest'"},
      {"synth.specialRequest(0, {})", "bad argument #2 to 'specialRequest'"},
      {"synth.refreshParameters('x')", "bad argument #1 to 'refreshParameters'"},
  };
  for (const Case& c : cases) {
    const std::string result = rig.eval(c.code);
    EXPECT_EQ(result.rfind("ERROR: ", 0), 0u) << c.code;
    EXPECT_NE(result.find(c.message), std::string::npos) << c.code << " -> " << result;
  }
  // The message is exactly the text, without a position prefix.
  EXPECT_EQ(rig.eval("local ok, e = pcall(synth.getSynthStateFloat, 0) return e"),
            "Bad synth state index: 0, should be between 1 and 2");
  // A failed group queues nothing of the call.
  EXPECT_EQ(rig.controller->injectedUnread(), 0u);
  // Output values are copied after each chunk: 0 until the first one.
  EXPECT_EQ(rig.eval("return synth.getSynthStateFloat(2)"), "0");
}

TEST(SynthLib, InjectionGroupsAndSkips) {
  ControllerRig rig("callbacks = {}");
  rig.eval("synth.injectMIDI(144, 60, 100)"); // incomplete: nothing
  EXPECT_EQ(rig.controller->injectedUnread(), 0u);
  rig.eval("synth.injectMIDI(144, 60, 100, 0, 1, 2)");
  EXPECT_EQ(rig.controller->injectedUnread(), 1u);
  rig.eval("synth.injectMIDISpecial(1, 2, 0.5, 0, 3, 4, 0.25, 0)");
  EXPECT_EQ(rig.controller->injectedUnread(), 3u);
  rig.eval("synth.skipInjectedMIDI()");
  EXPECT_EQ(rig.controller->injectedUnread(), 5u);
  EXPECT_EQ(rig.controller->skipCount(), 1);
}

TEST(SynthLib, SmallQueriesAndSwitches) {
  ControllerRig rig("callbacks = {}");
  EXPECT_EQ(rig.eval("return synth.getSamplingRate()"), "44100");
  EXPECT_EQ(rig.eval("return synth.isInSafeContext()"), "true");
  const double before = time_seconds();
  const double stamp = rig.number("synth.timestamp()");
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, time_seconds());
  rig.eval("synth.setSoftClipping(false)");
  EXPECT_FALSE(rig.controller->softClipping());
  rig.eval("synth.setSoftClipping(true)");
  EXPECT_TRUE(rig.controller->softClipping());
  kvf_test::DebugCapture debug;
  rig.eval("synth.debugPrint(1, 'a', nil, true)");
  EXPECT_EQ(kvf_test::DebugCapture::text(), "1aniltrue\n");
}

TEST(SynthLib, MidiLinksMadeOnceAndStoredEveryTime) {
  ControllerRig rig("callbacks = {}");
  EXPECT_EQ(rig.eval("return synth.midiMapController"), "nil");
  rig.eval("synth.enableMIDILinks()");
  MidiLinkMap* map = rig.controller->midiLinkMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(rig.eval("return type(synth.midiMapController)"), "userdata");
  rig.eval("synth.midiMapController = nil; synth.enableMIDILinks()");
  EXPECT_EQ(rig.controller->midiLinkMap(), map);
  EXPECT_EQ(rig.eval("synth.midiMapController:Add(7, nil, 1, {1}) return 1"), "1");
  EXPECT_NE(map->firstLink(7), nullptr);
}

} // namespace
