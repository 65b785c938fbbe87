// The synthGraph library as a script sees it: its functions and getTypes.
#include "tests/modular/test_voz_ozeva_fixture.h"

#include "plugin/engine_scripts/synth_graph_lib.h"

using namespace vo_test;

namespace {

class SynthGraphLibrary : public EngineFixture {};

} // namespace

TEST_F(SynthGraphLibrary, ThirtyFiveFunctionsInRegistrationOrder) {
  const char* const names[] = {
      "add", "addPoly", "addSubSynth", "connect", "connectPolyToMono", "connectMonoToPoly",
      "setOldSchoolValue", "setInternalValue", "setCapability", "beginPolyTimeSaver",
      "endPolyTimeSaver", "beginTimeSaver", "endTimeSaver", "attachPolyTimeSaver",
      "attachTimeSaver", "polyTimeSaverCheck", "timeSaverCheck", "setPolyTimeSaverDelay",
      "setTimeSaverDelay", "setPolyTimeSaverThreshold", "setTimeSaverThreshold",
      "loadModulePreset", "saveModulePreset", "getModuleType", "setPolyphony", "getPolyphony",
      "makePolyphonicModule", "addLua", "getSamplingRate", "getTypes", "getLastModuleName",
      "enslave", "freeSlaves", "addSwitch", "switchWith"};
  int i = 0;
  for (const luaL_Reg* f = kSynthGraphFunctions; f->name; ++f, ++i) {
    ASSERT_LT(i, 35);
    EXPECT_STREQ(f->name, names[i]);
  }
  EXPECT_EQ(i, 35);
}

TEST_F(SynthGraphLibrary, GetTypesListsCategoriesTypesAndTexts) {
  build("types = g.getTypes()\n"
        "local osc = types[1][1]\n"
        "summary = table.concat({#types, types[1].name, types[2].name, #types[1], #types[2],\n"
        "  osc.name, osc.type, osc.help, #osc.inputs, osc.outputs[1],\n"
        "  osc.init[1], osc.init[2], osc.init[3], osc.init[4], #osc.init,\n"
        "  osc.parameters[1], osc.parameters[2]}, '|')\n"
        "local out = types[2][1]\n"
        "outPorts = out.inputs[1] .. ',' .. out.inputs[2] .. ',' .. #out.outputs\n");
  EXPECT_EQ(global("summary"),
            "2|Test Generators|Test IO|1|3|Test Osc|test_osc|{\\rtf1 osc}|0|Out|"
            "Sampling Rate (4000 to 44100)|Buffer Size (256 to 4096)|Mode (0 to 3)|"
            "Level (0.10000000149012 to 1)|4|1 - Level|2 - Gain");
  EXPECT_EQ(global("outPorts"), "Left,Right,0");
}

TEST_F(SynthGraphLibrary, SettingBoundsAreWrittenAsTheScriptEngineWritesNumbers) {
  // Independent of our formatter: Lua's own tostring of the same doubles.
  KVFModuleTypeFill* odd = repository.getOrAddCategory("Odd")->addModuleType("odd");
  odd->addFloatSetting("Unit", 0.0f, 0.0f, 1.0f, false);
  odd->addFloatSetting("Wide", 0.0f, -1e-5f, 123456789.0f, false);
  odd->setCreator(create_test_probe);
  build("local types = g.getTypes()\n"
        "local t = types[#types][1]\n"
        "unit = t.init[1]\n"
        "wide = t.init[2]\n"
        "expectedWide = 'Wide (' .. tostring(" + kvf_float_to_string(-1e-5f, 17) +
        ") .. ' to ' .. tostring(" + kvf_float_to_string(123456789.0f, 17) + ") .. ')'\n");
  EXPECT_EQ(global("unit"), "Unit (0 to 1)");
  EXPECT_EQ(global("wide"), global("expectedWide"));
}
