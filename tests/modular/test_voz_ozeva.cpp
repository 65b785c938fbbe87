// The graph operations of VozOzeva as the graph script reaches them.
#include "tests/modular/test_voz_ozeva_fixture.h"

#include <algorithm>
#include <locale>
#include <sstream>

#include "modular/parameter_list.h"

using namespace vo_test;

namespace {

// Drives VozOzeva through small Lua graph scripts and checks the result from C++. A test usually
// passes script text to build(), which runs it as the graph function, and then looks at three
// places: the modules found by name, the Lua globals the script set, and the journal in which the
// test modules note their creation lines and control calls. Order inside a script matters, because
// many operations fall back on the module added last. The two tests at the end need no fixture and
// make their own engine or Lua state.
class VozOzevaGraph : public EngineFixture {};

// Runs "return <expression>" inside the graph function through pcall and
// stores the error text (or "ok") in the global of that name.
std::string probe(const char* global, const char* call) {
  // The call is pasted in as a statement, so its results are dropped and only success or the error
  // value is kept. The do block keeps ok and e local, and the closing newline lets several probes
  // be joined into one script. As pcall catches the error, the statements after a failing call
  // still run.
  return std::string("do local ok, e = pcall(function() ") + call + " end) " + global +
         " = ok and 'ok' or e end\n";
}

} // namespace

TEST_F(VozOzevaGraph, CreationLinesComeFromTheTypesSettings) {
  // An empty argument string asks for the type's defaults, so osc gets 2 and 0.5, while osc2
  // passes its own 3 and 0.25. Three modules are added but only two lines are expected, since the
  // probe type does not record its creation line.
  build("g.add('osc', 'test_osc', '')\n"
        "g.add('osc2', 'test_osc', '3 0.25')\n"
        "g.add('p', 'test_probe')");
  ASSERT_EQ(journal().creationLines.size(), 2u);
  // Blanks between the fields are not fixed; the fields are.
  auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
      out.push_back(w);
    return out;
  };
  EXPECT_EQ(words(journal().creationLines[0]),
            (std::vector<std::string>{"44100", "1024", "2", "0.5", "osc"}));
  EXPECT_EQ(words(journal().creationLines[1]),
            (std::vector<std::string>{"44100", "1024", "3", "0.25", "osc2"}));
  // Slots are handed out from 600 upwards in the order of the add calls, so the second module gets
  // 601. The preset test relies on this when it saves by slot number.
  EXPECT_EQ(module("osc")->slot_number, 600);
  EXPECT_EQ(module("osc2")->slot_number, 601);
  EXPECT_EQ(std::string(module("p")->type_id), "test_probe");
}

TEST_F(VozOzevaGraph, DefaultCreationArgsFollowTheSettingTypes) {
  const KVFModuleTypeUse* osc = repository.getModuleType("test_osc");
  // Each value is followed by a blank, so the module name can be appended directly. Sampling rate
  // and buffer size are left out here, because the creation line already starts with the engine's
  // own values for them.
  EXPECT_EQ(VozOzeva::defaultCreationArgs(osc), "2 0.5 ");
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository.getModuleType("test_out")), "");
  // A setting of another type counts as 0.
  KVFModuleTypeFill* odd = repository.getOrAddCategory("Odd")->addModuleType("odd");
  // These two settings are recognised by name and must not show up in the result. Of the four
  // settings only the last two remain: 1e-7 is written in short form as 1e-07, not rounded to
  // 0.000000, and the 7 becomes 0 once its type is changed to 5.
  odd->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
  odd->addIntSetting("Buffer Size", 1024, 256, 4096, false);
  odd->addFloatSetting("Tiny", 1e-7f, 0.0f, 1.0f, false);
  odd->addIntSetting("Other", 7, 0, 9, false)->setType(5);
  EXPECT_EQ(VozOzeva::defaultCreationArgs(repository.getModuleType("odd")), "1e-07 0 ");
}

TEST_F(VozOzevaGraph, CreationLinesIgnoreTheGlobalLocale) {
  // With this facet a stream that follows the global locale would write 44100 as 44.100 and 0.5 as
  // 0,5, which would break the blank-separated creation line.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale takes ownership of the facet, so nothing has to delete it. The old locale is
  // put back before the first ASSERT, because a failing ASSERT leaves the function at once and
  // would leave the comma locale active for later tests.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  build("g.add('osc', 'test_osc', '')");
  std::locale::global(previous);
  ASSERT_EQ(journal().creationLines.size(), 1u);
  // The first check finds a decimal comma, the second a thousands separator in 44100. rfind with
  // position 0 only matches at the start of the string.
  EXPECT_EQ(journal().creationLines[0].find(','), std::string::npos);
  EXPECT_EQ(journal().creationLines[0].rfind("44100 1024 2 0.5", 0), 0u);
}

TEST_F(VozOzevaGraph, ErrorTextsOfTheGraphOperations) {
  // The first six probes have to run before any module exists, since noneYet, lastName and
  // noTarget expect the errors of an empty graph. Later p is the last module added, which is why
  // badInternal names p although the call gives no module.
  build(probe("unknownType", "g.add('x', 'no_such_type')") +
        probe("uncreatable", "g.addPoly('x', 'test_uncreatable')") +
        probe("noneYet", "g.getModuleType(nil)") +
        probe("noArgument", "g.getModuleType()") +
        probe("lastName", "g.getLastModuleName()") +
        probe("noTarget", "g.setOldSchoolValue('Level', 64)") +
        "g.add('osc', 'test_osc', '')\n"
        "g.add('p', 'test_probe')\n" +
        probe("missingModule", "g.getModuleType('ghost')") +
        probe("badParameter", "g.setOldSchoolValue('osc', 'Nope', 3)") +
        probe("badInternal", "g.setInternalValue('Nope', 3)") +
        probe("wakeUp", "g.setCapability('p', 'wake_up')") +
        probe("midiIn", "g.setCapability('p', 'midi_in')") +
        probe("notListed", "g.setCapability('p', 'teleport')") +
        probe("capabilityModule", "g.setCapability('ghost', 'pointer', 'osc')") +
        probe("proxyModule", "g.setCapability('p', 'module_proxy_declaration', 'ghost', 1)") +
        probe("proxyParameter", "g.setCapability('p', 'module_proxy_declaration', 'osc', 'Nope')") +
        probe("polyNotTable", "g.makePolyphonicModule('osc')") +
        probe("polyOne", "g.makePolyphonicModule({'osc'})") +
        probe("polyNotString", "g.makePolyphonicModule({'osc', 5})") +
        probe("polyMissing", "g.makePolyphonicModule({'osc', 'ghost'})") +
        probe("loadMissing", "g.loadModulePreset('ghost', 'x')") +
        probe("loadCount", "g.loadModulePreset('a', 'b', 'c')") +
        probe("saveMissing", "g.saveModulePreset('ghost')") +
        probe("luaNoProcess", "g.addLua('lm', 1, 1, 'not a function')") +
        probe("subSynth", "g.addSubSynth('s', 'nested', 'text')"));
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"unknownType", "Unknown module type: no_such_type"},
      {"uncreatable", "Unknown module type: test_uncreatable"},
      {"noneYet", "No module has been added to the graph yet."},
      {"lastName", "No module has been added to the graph yet."},
      {"noTarget", "No module on which to set a parameter value."},
      {"missingModule", "Module ghost doesn't exist."},
      {"badParameter", "Could not find parameter Nope in module osc."},
      {"badInternal", "Could not find parameter Nope in module p."},
      {"wakeUp", "Unknown capability: wake_up"},
      {"midiIn", "Unknown capability: midi_in"},
      {"capabilityModule", "Module ghost does not exist."},
      {"proxyModule", "Could not find module ghost"},
      {"proxyParameter", "Could not find parameter Nope in module osc."},
      {"polyNotTable", "Expected table with more than one array elements"},
      {"polyOne", "Expected table with more than one array elements"},
      {"polyNotString", "Expected string at index 2"},
      {"polyMissing", "Module ghost does not exist"},
      {"loadMissing", "VozOzeva - LoadModulePreset: module ghost does not exist."},
      {"loadCount", "Expected one or two arguments (preset or module name and preset). Got 3."},
      {"saveMissing", "VozOzeva - SaveModulePreset: module ghost does not exist."},
      {"luaNoProcess", "Expected 'process', function for module lm"},
      {"subSynth", "Unknown sub-synth type: nested"},
  };
  // The script engine puts the caller's position in front of the message.
  for (const auto& e : expected) {
    const std::string text = global(e.first);
    // Only the tail is compared. For a 40-character text and a 27-character message the comparison
    // starts at 13. The min covers a text shorter than the message, such as "ok": without it the
    // unsigned subtraction would wrap and substr would throw instead of reporting a mismatch.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), e.second.size())), e.second)
        << e.first << ": " << text;
  }
  // Standard argument errors of the script engine.
  EXPECT_NE(global("noArgument").find("bad argument #1"), std::string::npos);
  EXPECT_NE(global("notListed").find("invalid option 'teleport'"), std::string::npos);
  // Failed calls added nothing and enslaved nothing.
  EXPECT_EQ(module("x"), nullptr);
  // polyNotString and polyMissing both name osc first and fail on the second entry. That osc still
  // has no slaves shows the whole table is checked before anything is enslaved.
  EXPECT_EQ(module("osc")->slaves, nullptr);
}

TEST_F(VozOzevaGraph, WiringByArgumentCount) {
  build("g.add('a', 'test_probe') g.add('b', 'test_probe') g.add('c', 'test_probe')\n"
        "g.add('last', 'test_probe')\n"
        "g.connect('a')\n"               // a:1 -> last:1
        "g.connect('a', 'b')\n"          // a:1 -> b:1
        "g.connect('b', 2, 3)\n"         // b:2 -> last:3
        "g.connect('c', 2, 'b', 3)\n"    // c:2 -> b:3
        "g.connect('ghost', 1, 'b', 2)\n" // unknown names do nothing
        "g.connect('c', 9, 'b', 2)\n");  // a port out of range does nothing
  t_module *a = module("a"), *b = module("b"), *c = module("c"), *last = module("last");
  EXPECT_TRUE(wired(a, 1, last, 1));
  EXPECT_TRUE(wired(a, 1, b, 1));
  EXPECT_TRUE(wired(b, 2, last, 3));
  EXPECT_TRUE(wired(c, 2, b, 3));
  // Both the ghost call and the call with port 9 aim at input 2 of b, so this one check covers
  // them both.
  EXPECT_FALSE(module_input_is_connected(b, 2));
  EXPECT_FALSE(module_input_is_connected(last, 2));
}

TEST_F(VozOzevaGraph, PolyphonyFansAndTimeSavers) {
  // With polyphony 3, addPoly creates voice, voice_2 and voice_3. Only modules added between
  // beginPolyTimeSaver and endPolyTimeSaver get a time saver, so lfo, added before, must have
  // none. The delays and thresholds are set after the voices exist and must still reach them.
  build("g.setPolyphony(3)\n"
        "polyphony = g.getPolyphony()\n"
        "g.add('lfo', 'test_probe')\n"
        "g.beginPolyTimeSaver()\n"
        "g.addPoly('voice', 'test_probe')\n"
        "g.endPolyTimeSaver()\n"
        "g.add('sum', 'test_probe')\n"
        "g.connectMonoToPoly('lfo', 1, 1, 'voice', 2)\n"
        "g.connectPolyToMono('voice', 1, 'sum')\n"
        "g.setTimeSaverDelay(0)\n"
        "g.setPolyTimeSaverDelay(0.5)\n"
        "g.setPolyTimeSaverThreshold(0.25)\n"
        "g.setTimeSaverThreshold(0.125)\n"
        "rate = g.getSamplingRate()\n"
        "last = g.getLastModuleName()\n"
        "voiceType = g.getModuleType('voice_3')\n",
        22050.0f);
  EXPECT_EQ(global("polyphony"), "3");
  EXPECT_EQ(global("rate"), "22050");
  EXPECT_EQ(global("last"), "sum");
  EXPECT_EQ(global("voiceType"), "test_probe");
  t_module *lfo = module("lfo"), *voice = module("voice"), *sum = module("sum");
  t_module *v2 = module("voice_2"), *v3 = module("voice_3");
  ASSERT_TRUE(v2 && v3);
  EXPECT_EQ(module_voice_count(voice), 3);
  // The mono module fans out over consecutive outputs, 1 to 3, into the same input of the three
  // voices. The way back is the mirror image: output 1 of each voice goes to inputs 1 to 3 of sum.
  EXPECT_TRUE(wired(lfo, 1, voice, 2));
  EXPECT_TRUE(wired(lfo, 2, v2, 2));
  EXPECT_TRUE(wired(lfo, 3, v3, 2));
  EXPECT_TRUE(wired(voice, 1, sum, 1));
  EXPECT_TRUE(wired(v2, 1, sum, 2));
  EXPECT_TRUE(wired(v3, 1, sum, 3));
  VozOzeva* synth = engine->synth;
  EXPECT_EQ(voice->time_saver, &synth->polyTimeSaver.states[0]);
  EXPECT_EQ(v3->time_saver, &synth->polyTimeSaver.states[2]);
  EXPECT_EQ(lfo->time_saver, nullptr);
  // Delays are given in seconds and kept in samples: 0.5 at 22050 Hz is 11025. A delay of 0 does
  // not give 0 samples but 4000. States 127 and 5 lie beyond the three voices in use, so the poly
  // setters must also write to unused states.
  EXPECT_EQ(synth->monoTimeSaver.hold, 4000);
  EXPECT_EQ(synth->polyTimeSaver.hold, 11025);
  EXPECT_EQ(synth->polyTimeSaver.states[127].hold, 11025);
  EXPECT_EQ(synth->polyTimeSaver.states[5].threshold, 0.25f);
  EXPECT_EQ(synth->monoTimeSaver.threshold, 0.125f);
  EXPECT_TRUE(synth->polyTimeSaverUsed);
}

TEST_F(VozOzevaGraph, TimeSaverDelaysOutOfRange) {
  build("g.setTimeSaverDelay(1e12)\n"
        "g.setPolyTimeSaverDelay(-2)\n");
  // 1e12 seconds is far more samples than an int can hold, so the value has to be limited before
  // the conversion, which would otherwise be undefined behaviour. A negative delay ends at 4000,
  // like a delay of 0.
  EXPECT_EQ(engine->synth->monoTimeSaver.hold, 2147483647);
  EXPECT_EQ(engine->synth->polyTimeSaver.states[0].hold, 4000);
}

TEST_F(VozOzevaGraph, ParametersByNameAndId) {
  build("g.add('osc', 'test_osc', '')\n"
        "g.setOldSchoolValue('Level', 127)\n" // two arguments: the last module
        "g.add('osc2', 'test_osc', '')\n"
        "g.setOldSchoolValue('osc', 2, 0)\n"  // three: module, parameter id, position
        "g.setInternalValue(2, 0.25)\n");     // plain value on the last module
  // Id 2 is the Gain parameter. Old-school values are positions from 0 to 127, so 127 gives 1.0
  // and 0 gives 0.0, while setInternalValue stores the 0.25 as it is.
  Parameter** oscGain = module_find_parameter(module("osc"), 2);
  Parameter** osc2Gain = module_find_parameter(module("osc2"), 2);
  ASSERT_TRUE(oscGain && *oscGain && osc2Gain && *osc2Gain);
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 1.0f);
  EXPECT_FLOAT_EQ((*oscGain)->getValue(), 0.0f);
  EXPECT_FLOAT_EQ((*osc2Gain)->getValue(), 0.25f);
  // osc2 keeps its level of 0.5, because osc was still the last module when the two-argument call
  // ran.
  EXPECT_FLOAT_EQ(osc_level(module("osc2")), 0.5f);
}

TEST_F(VozOzevaGraph, CapabilitiesReachTheControlCallback) {
  build("g.add('p', 'test_probe')\n"
        "g.add('q', 'test_probe')\n"
        "g.add('osc', 'test_osc', '')\n"
        "mf = g.setCapability('p', 'master_filter', 'q')\n"
        "mfMissing = g.setCapability('p', 'master_filter', 'ghost')\n");
  Journal& j = journal();
  EXPECT_EQ(global("mf"), "true");
  EXPECT_EQ(global("mfMissing"), "false");
  // master_filter hands over the address just behind the t_module part of q, whereas the pointer
  // capability below passes the module itself. The later call with ghost returns false and leaves
  // this recorded pointer untouched.
  EXPECT_EQ(j.controlPointer, reinterpret_cast<char*>(module("q")) + sizeof(t_module));

  lua_State* L2 = L;
  auto call = [&](const std::string& code) {
    // The closures stay callable after the build.
    lua_pushlightuserdata(L2, engine);
    // The graph library sits in a registry table keyed by the engine's address. setglobal takes
    // the library off the stack, so the single pop that follows removes that table and leaves the
    // stack balanced.
    lua_rawget(L2, LUA_REGISTRYINDEX);
    lua_getfield(L2, -1, "synthGraphLib");
    lua_setglobal(L2, "g");
    lua_pop(L2, 1);
    EXPECT_EQ(luaL_dostring(L2, code.c_str()), 0) << lua_tostring(L2, -1);
  };
  call("r = g.setCapability('p', 'module_proxy_declaration', 'osc', 'Gain')");
  EXPECT_EQ(j.controlKind, CTRL_MODULE_PROXY_DECLARATION);
  EXPECT_EQ(j.controlPointer, module("osc"));
  EXPECT_EQ(j.controlInt, 2);
  EXPECT_EQ(global("r"), "true");

  // The script sees the callback's answer: with 0 the call returns false although the pointer
  // arrived. With the answer back at 1, false for ghost can only come from the missing module.
  j.answer = 0;
  call("r = g.setCapability('p', 'pointer', 'osc')");
  EXPECT_EQ(j.controlPointer, module("osc"));
  EXPECT_EQ(global("r"), "false");
  j.answer = 1;
  call("r = g.setCapability('p', 'pointer', 'ghost')");
  EXPECT_EQ(global("r"), "false");

  call("r = g.setCapability('p', 'module_mode', 'silent_bypass')");
  EXPECT_EQ(j.controlKind, CTRL_MODULE_MODE);
  EXPECT_EQ(j.controlText, "silent_bypass");

  // The doubled backslash passes the escape on to Lua, which turns it into a real zero byte. The
  // buffer is therefore 3 bytes long, and the expected string needs an explicit length, or it
  // would end after the a.
  call("r = g.setCapability('p', 'data_buffer', 'a\\0b')");
  EXPECT_EQ(j.controlKind, CTRL_DATA_BUFFER);
  EXPECT_EQ(j.controlInt, 3);
  EXPECT_EQ(j.controlText, std::string("a\0b", 3));
}

TEST_F(VozOzevaGraph, MasterFilterPairsTheVoices) {
  build("g.setPolyphony(2)\n"
        "g.addPoly('f', 'test_probe')\n"
        "g.addPoly('m', 'test_probe')\n"
        "g.setCapability('f', 'master_filter', 'm')\n");
  const std::vector<std::string> calls = journal().controlCalls;
  // Voices are paired by index, f with m and f_2 with m_2. The journal keeps only the last
  // pointer, so the check below sees the one for the second pair.
  EXPECT_EQ(calls, (std::vector<std::string>{"f:10", "f_2:10"}));
  EXPECT_EQ(journal().controlPointer,
            reinterpret_cast<char*>(module("m_2")) + sizeof(t_module));
}

TEST_F(VozOzevaGraph, PresetsAndPolyphonicModules) {
  // The one-argument load goes to the last module, which is osc at that moment, so it has to come
  // before osc2 is added. The two-argument form names its target.
  build("g.add('osc', 'test_osc', '')\n"
        "g.loadModulePreset('test_osc osc version 1\\n{\\nLevel 0.25\\n}\\n')\n"
        "g.add('osc2', 'test_osc', '')\n"
        "g.loadModulePreset('osc2', 'test_osc osc2\\n{\\nGain 0.5\\n}\\n')\n"
        "whole = g.saveModulePreset()\n"
        "one = g.saveModulePreset('osc')\n"
        "bySlot = g.saveModulePreset(601)\n"
        "g.add('a', 'test_probe') g.add('b', 'test_probe') g.add('c', 'test_probe')\n"
        "g.makePolyphonicModule({'a', 'b', 'c'})\n"
        "g.enslave('osc', 'osc2')\n"
        "g.freeSlaves('osc')\n");
  EXPECT_FLOAT_EQ(osc_level(module("osc")), 0.25f);
  const std::string whole = global("whole");
  EXPECT_EQ(whole.rfind("main_synth ls", 0), 0u) << whole;
  // The blank after the name matters: without it, the search for osc would also be satisfied by
  // osc2.
  EXPECT_NE(whole.find("test_osc osc "), std::string::npos);
  EXPECT_NE(whole.find("test_osc osc2 "), std::string::npos);
  EXPECT_EQ(global("one").rfind("test_osc osc ", 0), 0u);
  EXPECT_EQ(global("one").find("osc2"), std::string::npos);
  EXPECT_EQ(global("bySlot").rfind("test_osc osc2 ", 0), 0u);
  EXPECT_NE(global("bySlot").find("Gain 0.5"), std::string::npos);
  t_module *a = module("a"), *b = module("b"), *c = module("c");
  EXPECT_EQ(b->master, a);
  EXPECT_EQ(c->master, a);
  EXPECT_EQ(module_voice(a, 1), b); // enslaved in array order
  EXPECT_EQ(module_voice(a, 2), c);
  EXPECT_EQ(module("osc")->slaves, nullptr);
  EXPECT_EQ(module_voice_count(module("osc")), 2); // a former slave still counts
}

TEST_F(VozOzevaGraph, ARaisingGraphFunctionLeavesAUsablePartialGraph) {
  // The error comes after the connection and before the last add, so osc, out and their wire must
  // survive while late is never created. initialize still reports 1, and the error text must not
  // be left on the Lua stack.
  bind("return function(g)\n"
       "g.add('osc', 'test_osc', '')\n"
       "g.add('out', 'test_out')\n"
       "g.connect('osc', 1, 'out', 1)\n"
       "error('boom')\n"
       "g.add('late', 'test_probe')\n"
       "end");
  EXPECT_EQ(engine->initialize(44100.0f), 1);
  ASSERT_NE(engine->synth, nullptr);
  EXPECT_NE(engine->synth->getRootModule(), nullptr);
  EXPECT_GE(engine->control(DSP_FIND_MODULE, const_cast<char*>("osc"), nullptr), 600);
  EXPECT_EQ(engine->control(DSP_FIND_MODULE, const_cast<char*>("late"), nullptr), -1);
  EXPECT_EQ(lua_gettop(L), 0);
  // The buffers start at 9 so that samples left unwritten would be noticed. Index 1 is checked on
  // the left because sample 0 of a sine is 0 anyway, and the right channel, which has no
  // connection, must be overwritten with silence.
  std::vector<float> left(64, 9.0f), right(64, 9.0f);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventList events;
  EXPECT_EQ(engine->process(&events, nullptr, nullptr, outputs, 64, 0, 2, nullptr), 1);
  EXPECT_FLOAT_EQ(left[1], 0.5f * static_cast<float>(std::sin(2 * kPi * kOscFrequency / 44100)));
  EXPECT_EQ(right[1], 0.0f);
}

TEST_F(VozOzevaGraph, ScriptModulesThroughTheirCreators) {
  // Being static, the vector can be used by the lambdas without a capture. It is cleared because
  // it keeps its contents if the test runs again in the same process.
  static std::vector<std::string> lines;
  lines.clear();
  VozOzevaModuleHooks& hooks = voz_ozeva_module_hooks();
  const VozOzevaModuleHooks saved = hooks;
  hooks.luaModuleCreator = [](const char* line) -> t_module* {
    lines.push_back(line);
    return create_test_probe("44100 1024 lm");
  };
  hooks.subSynthModuleCreator = [](const char* line) -> t_module* {
    lines.push_back(line);
    return create_test_probe("44100 1024 sub");
  };
  DSPInterfaceFactory factory = [](const char*, lua_State*, CTypeRepository*) {
    return static_cast<KvfDSPInterface*>(nullptr);
  };
  DSPInterfaceTypeInfo info{"nested", factory, nullptr};
  // The type must be registered before the build, or addSubSynth raises the unknown sub-synth
  // error.
  engine->control(DSP_REGISTER_SUB_SYNTH, &info, nullptr);
  journal().captureSubSynth = true;
  build("g.addLua('lm', 2, 3, function() end, function() end)\n"
        "g.addSubSynth('sub', 'nested', 'script text')\n");
  // The hooks are reached through a global function and outlive this engine, so they are restored
  // before the first ASSERT can leave the test.
  hooks = saved;
  ASSERT_EQ(lines.size(), 2u);
  char expected[128];
  // The line carries the Lua state as a printed address between the two counts and the name. The
  // text of %p differs between platforms, so the expected line is printed the same way instead of
  // being spelled out.
  std::snprintf(expected, sizeof expected, "44100 1024 2 3 %p lm", static_cast<void*>(L));
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(lines[1].rfind("44100 1024 ", 0), 0u);
  const Journal& j = journal();
  EXPECT_EQ(j.controlKind, CTRL_POINTER);
  EXPECT_EQ(j.sub.typeName, "nested");
  EXPECT_EQ(j.sub.factory, factory);
  EXPECT_EQ(j.sub.free, nullptr);
  EXPECT_EQ(j.sub.argument, "script text");
  EXPECT_EQ(j.sub.luaState, L);
  EXPECT_EQ(j.sub.repository, &repository);

  // The functions are in the registry tables under the module name.
  auto kindOf = [&](const char* table) {
    lua_getfield(L, LUA_REGISTRYINDEX, table);
    lua_getfield(L, -1, "lm");
    const int type = lua_type(L, -1);
    lua_pop(L, 2);
    return type;
  };
  // addLua got two functions, which are stored as process and set. The missing third one leaves
  // the get entry nil, while the input and output tables are there regardless.
  EXPECT_EQ(kindOf("LUA_SYNTH_MODULE_PROCESS"), LUA_TFUNCTION);
  EXPECT_EQ(kindOf("LUA_SYNTH_MODULE_SET"), LUA_TFUNCTION);
  EXPECT_EQ(kindOf("LUA_SYNTH_MODULE_GET"), LUA_TNIL);
  EXPECT_EQ(kindOf("LUA_SYNTH_MODULE_INPUTS"), LUA_TTABLE);
  EXPECT_EQ(kindOf("LUA_SYNTH_MODULE_OUTPUTS"), LUA_TTABLE);
}

TEST(VozOzevaBuild, NoLuaStateOrNoScriptStillGivesAnEngine) {
  // The repository is declared first so that it outlives the engine, which holds a pointer to it.
  // Without a Lua state or script there must still be a synth, and process must still return 1.
  CTypeRepository repository;
  VozOzevaInterface engine(&repository);
  engine.initialize(44100.0f);
  ASSERT_NE(engine.synth, nullptr);
  std::vector<float> left(32, 1.0f), right(32, 1.0f);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventList events;
  EXPECT_EQ(engine.process(&events, nullptr, nullptr, outputs, 32, 0, 2, nullptr), 1);
  engine.shutdown();
}

TEST(LuaValueKinds, ATableIsOtherAndPushesNil) {
  lua_State* L = luaL_newstate();
  lua_newtable(L);
  const LuaValue value = LuaValue::fromStack(L, -1);
  // A table is not carried over as a value. push still puts something on the stack, a nil, so the
  // slot is filled.
  EXPECT_EQ(value.kind, LuaValue::OTHER);
  value.push(L);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_close(L);
}
