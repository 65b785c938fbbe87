// The script-defined module type "lua_module" and its buffer values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include <lua.hpp>

#include "lua/lua_module.h"
#include "modular/module_report.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

// Each test gets one Lua state, with five registry tables keyed by module name, and the rigs of
// the modules made on it. A test stores Lua functions through addLua, builds a module that carries
// the state's address, runs its rig, then reads what the script left in globals. Modules find
// their functions by name when called, not when created, so a script may replace the tables in
// between.
class LuaModuleTest : public ::testing::Test {
protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    lua_synth_buffer_register(L);
    // R stays a global on purpose: addLua and later scripts of the tests reach the registry tables
    // through it.
    run("R = debug.getregistry()\n"
        "for _, t in ipairs{'PROCESS', 'SET', 'GET', 'INPUTS', 'OUTPUTS'} do\n"
        "  R['LUA_SYNTH_MODULE_' .. t] = {}\n"
        "end\n"
        // What synthGraph.addLua stores for a module.
        "function addLua(name, ins, outs, process, set, get)\n"
        "  R.LUA_SYNTH_MODULE_INPUTS[name] = {}\n"
        "  R.LUA_SYNTH_MODULE_OUTPUTS[name] = {}\n"
        "  R.LUA_SYNTH_MODULE_PROCESS[name] = process\n"
        "  R.LUA_SYNTH_MODULE_SET[name] = set\n"
        "  R.LUA_SYNTH_MODULE_GET[name] = get\n"
        "end\n");
  }
  void TearDown() override {
    // As a member, rigs would otherwise be destroyed only after TearDown had closed the state.
    rigs.clear(); // modules before the state
    lua_close(L);
  }

  void run(const std::string& code) {
    // A failed ASSERT leaves only this helper; the failure is recorded but the calling test goes
    // on. The error text then stays on the Lua stack.
    ASSERT_EQ(0, luaL_dostring(L, code.c_str())) << lua_tostring(L, -1);
  }
  std::string global(const char* name) {
    lua_getglobal(L, name);
    const char* s = lua_tostring(L, -1);
    // Copied before the pop, since Lua may collect a string once it is off the stack. A value that
    // is neither string nor number, such as an unset global, reads as "nil".
    std::string text = s ? s : "nil";
    lua_pop(L, 1);
    return text;
  }
  double number(const char* name) {
    lua_getglobal(L, name);
    // An unset or non-numeric global reads as 0, so a test expecting 0 here could not tell it from
    // a missing result.
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }

  // A lua_module of this state, wired so that every port has a buffer of its own.
  ModuleRig& make(const char* name, int inputs, int outputs) {
    char line[160];
    // The state travels as printed pointer text in the fifth field, before the name, and the
    // module parses it back.
    std::snprintf(line, sizeof line, "44100.000000 1024 %d %d %p %s", inputs, outputs,
                  static_cast<void*>(L), name);
    t_module* m = create_lua_module(line);
    EXPECT_NE(nullptr, m);
    // The rig owns the module. Each rig is a heap object of its own, so a reference returned
    // earlier stays valid while the vector grows, until that rig is erased.
    rigs.emplace_back(new ModuleRig(m));
    return *rigs.back();
  }

  lua_State* L = nullptr;
  std::vector<std::unique_ptr<ModuleRig>> rigs;
};

TEST_F(LuaModuleTest, CreationLineFieldsAndCallbacks) {
  ModuleRig& rig = make("mod", 2, 3);
  t_module* m = rig.module;
  // The cast relies on the module's t_module part sitting at the very start of its t_lua_module
  // record.
  const t_lua_module* r = reinterpret_cast<const t_lua_module*>(m);
  EXPECT_STREQ("lua_module", m->type_id);
  EXPECT_STREQ("mod", m->name);
  EXPECT_EQ(2, m->n_inputs);
  EXPECT_EQ(3, m->n_outputs);
  EXPECT_EQ(44100.0f, r->base.sample_rate);
  EXPECT_EQ(1024, r->base.block_size);
  EXPECT_EQ(L, r->L);
  EXPECT_EQ(module_save_id_values, m->save);
  EXPECT_EQ(module_load_id_values, m->load);
  EXPECT_EQ(nullptr, m->tick);
}

TEST(LuaModuleCreation, MalformedLinesAndLongNames) {
  EXPECT_EQ(nullptr, create_lua_module(nullptr));
  // This line stops after three of the six fields: rate, block size, inputs, outputs, state and
  // name. The next one has all six, but its state is not a pointer.
  EXPECT_EQ(nullptr, create_lua_module("44100 1024 1"));
  EXPECT_EQ(nullptr, create_lua_module("44100 1024 1 1 nonsense name"));
  const std::string name(80, 'n');
  t_module* m = create_lua_module(("44100 1024 1 1 (nil) " + name).c_str());
  ASSERT_NE(nullptr, m);
  // Of the 80 characters given, 63 are kept; a long name is cut rather than refused.
  EXPECT_EQ(std::string(63, 'n'), m->name);
  m->process(m, 64); // no state: nothing happens
  module_free_tree(m);
}

TEST_F(LuaModuleTest, CopyPassesTheSignal) {
  run("addLua('copy', 1, 1, function(n, ins, outs) outs[1]:Copy(ins[1]) end)");
  ModuleRig& rig = make("copy", 1, 1);
  // The ramp runs from -3 to 252.75 in steps of 0.25, all exact in a float, so the copy can be
  // compared for equality.
  for (int k = 0; k < 1024; ++k)
    rig.in(1)[k] = static_cast<float>(k) * 0.25f - 3.0f;
  // The process call must leave the Lua stack as high as it found it, or repeated blocks would
  // pile up values.
  const int top = lua_gettop(L);
  rig.run(1024);
  EXPECT_EQ(top, lua_gettop(L));
  for (int k = 0; k < 1024; ++k)
    ASSERT_EQ(rig.in(1)[k], rig.out(1)[k]) << k;
}

TEST_F(LuaModuleTest, PerSampleAccessAndProcessArguments) {
  run("addLua('gain', 2, 1, function(n, ins, outs)\n"
      "  frames, nIns, nOuts = n, #ins, #outs\n"
      "  local a, b, o = ins[1], ins[2], outs[1]\n"
      "  for i = 1, n do o[i] = a[i] * 0.5 + b[i] end\n"
      "end)");
  ModuleRig& rig = make("gain", 2, 1);
  rig.fill(2, 0.125f);
  // The output starts at -1, which the script can't produce: its results run from 0.125 at k = 0
  // to 49.625 at k = 99. An untouched sample is therefore recognisable.
  for (int k = 0; k < 1024; ++k) {
    rig.in(1)[k] = static_cast<float>(k);
    rig.out(1)[k] = -1.0f;
  }
  rig.run(100);
  EXPECT_EQ(100, number("frames"));
  EXPECT_EQ(2, number("nIns"));
  EXPECT_EQ(1, number("nOuts"));
  for (int k = 0; k < 100; ++k)
    ASSERT_EQ(static_cast<float>(k) * 0.5f + 0.125f, rig.out(1)[k]) << k;
  EXPECT_EQ(-1.0f, rig.out(1)[100]); // frames beyond the block are left alone
}

// Every method works on all 1024 samples, whatever the frame count.
TEST_F(LuaModuleTest, BufferMethods) {
  // Pairs a Lua call on output o and input i with the same sum in C++, where s is the output
  // sample before the call and the second argument is the input sample.
  struct Case {
    const char* call;
    float (*expect)(float s, float o);
  };
  const Case cases[] = {
      {"o:Add(2.5)", [](float s, float) { return s + 2.5f; }},
      {"o:Add(i)", [](float s, float x) { return s + x; }},
      {"o:Add(i, -0.5)", [](float s, float x) { return s + -0.5f * x; }},
      {"o:Init()", [](float, float) { return 0.0f; }},
      {"o:Init(7)", [](float, float) { return 7.0f; }},
      {"o:Copy(i)", [](float, float x) { return x; }},
      {"o:Multiply(3)", [](float s, float) { return s * 3.0f; }},
      {"o:Multiply(i)", [](float s, float x) { return s * x; }},
      {"o:Add(o)", [](float s, float) { return s + s; }},
  };
  for (const Case& c : cases) {
    // Storing "m" again replaces the function of the previous case.
    run(std::string("addLua('m', 1, 1, function(n, ins, outs) local i, o = ins[1], outs[1]; ") +
        c.call + " end)");
    ModuleRig& rig = make("m", 1, 1);
    // Periods of 17 and 5 keep the two signals out of step, so mixing them up shows. At k = 20 the
    // input is -1.75 and the output 0.5, and o:Add(i, -0.5) must give 1.375.
    for (int k = 0; k < 1024; ++k) {
      rig.in(1)[k] = 0.75f * static_cast<float>(k % 17) - 4.0f;
      rig.out(1)[k] = 0.5f + static_cast<float>(k % 5);
    }
    // The methods overwrite the output in place, so its old samples are saved for the expected
    // values.
    std::vector<float> before(rig.out(1), rig.out(1) + 1024);
    rig.run(16);
    for (int k = 0; k < 1024; ++k)
      ASSERT_EQ(c.expect(before[k], rig.in(1)[k]), rig.out(1)[k]) << c.call << " at " << k;
    rigs.clear();
  }
}

TEST_F(LuaModuleTest, BufferErrors) {
  // Light userdata of one state share a single metatable, so foreign[1] reaches the buffer
  // handlers too, and they have to refuse it by its address.
  lua_pushlightuserdata(L, &rigs); // an address that is no buffer of the graph
  lua_setglobal(L, "foreign");
  // Each faulty access runs in its own pcall, so one error doesn't end the script before the last
  // line. That line shows that index 1024 is valid although the block has only 8 frames.
  run("addLua('e', 1, 1, function(n, ins, outs)\n"
      "  local o = outs[1]\n"
      "  local function err(f) local ok, e = pcall(f); return ok and 'no error' or e end\n"
      "  unknown = err(function() return o.Foo end)\n"
      "  zero = err(function() return o[0] end)\n"
      "  past = err(function() o[1025] = 1 end)\n"
      "  fraction = err(function() return o[1.5] end)\n"
      "  textValue = err(function() o[1] = 'x' end)\n"
      "  readForeign = err(function() return foreign[1] end)\n"
      "  writeForeign = err(function() foreign[1] = 0 end)\n"
      "  methodOnForeign = err(function() return o.Init(foreign) end)\n"
      "  copyFromForeign = err(function() o:Copy(foreign) end)\n"
      "  copyFromNumber = err(function() o:Copy(3) end)\n"
      "  last = o[1024]; o[1024] = 5; first = o[1]\n"
      "end)");
  ModuleRig& rig = make("e", 1, 1);
  // Lua indices start at 1: o[1] is sample 0 here and o[1024] is sample 1023.
  rig.out(1)[0] = 0.25f;
  rig.out(1)[1023] = -2.0f;
  rig.run(8);
  // luaL_error puts the script position in front.
  const std::string unknown = global("unknown");
  // The comparison runs to the end of the message, so nothing may follow the method name.
  EXPECT_EQ(": Unknown buffer method: Foo", unknown.substr(unknown.find(": Unknown"))) << unknown;
  for (const char* name : {"zero", "past", "fraction"})
    EXPECT_NE(std::string::npos, global(name).find("index out of range")) << name << ": " << global(name);
  EXPECT_NE(std::string::npos, global("textValue").find("number expected")) << global("textValue");
  for (const char* name :
       {"readForeign", "writeForeign", "methodOnForeign", "copyFromForeign", "copyFromNumber"})
    EXPECT_NE(std::string::npos, global(name).find("LUA_SYNTH_BUFFER_TYPE expected"))
        << name << ": " << global(name);
  EXPECT_EQ(-2.0, number("last"));
  EXPECT_EQ(0.25, number("first"));
  EXPECT_EQ(5.0f, rig.out(1)[1023]);
}

// A buffer kept by a script stops being a buffer when its module is freed.
TEST_F(LuaModuleTest, BuffersOfFreedModulesAreRefused) {
  run("addLua('keep', 0, 1, function(n, ins, outs) kept = outs[1] end)\n"
      "addLua('use', 0, 1, function(n, ins, outs)\n"
      "  local ok, e = pcall(function() outs[1]:Copy(kept) end); result = ok and 'ok' or e\n"
      "end)");
  make("keep", 0, 1).run(4);
  make("use", 0, 1).run(4);
  EXPECT_EQ("ok", global("result"));
  // Erasing the first rig frees "keep", which leaves "use" at the front. The same script that
  // succeeded a moment ago must now fail on the kept buffer.
  rigs.erase(rigs.begin());
  rigs.front()->run(4);
  EXPECT_NE(std::string::npos, global("result").find("LUA_SYNTH_BUFFER_TYPE expected")) << global("result");
}

TEST_F(LuaModuleTest, ScriptErrorsAreDroppedAndWritesStay) {
  // The write comes before the error, so the 9 has to survive while the error message must not
  // remain on the stack.
  run("addLua('bad', 0, 1, function(n, ins, outs) outs[1][1] = 9; error('boom') end)");
  ModuleRig& rig = make("bad", 0, 1);
  const int top = lua_gettop(L);
  rig.run(4);
  EXPECT_EQ(top, lua_gettop(L));
  EXPECT_EQ(9.0f, rig.out(1)[0]);
}

TEST_F(LuaModuleTest, MissingFunctionsDoNothing) {
  ModuleRig& rig = make("ghost", 1, 1);
  rig.out(1)[0] = 4.0f;
  const int top = lua_gettop(L);
  rig.run(16);
  EXPECT_EQ(4.0f, rig.out(1)[0]);
  t_message message = test_message(MSG_POSITION_FLOAT, 3, 1.0f);
  // The two results have opposite senses: set_value gives 0 when there is no function to call,
  // while get_value gives 0 for success and 1 for no value.
  EXPECT_EQ(0, rig.module->set_value(rig.module, &message));
  EXPECT_EQ(1, rig.module->get_value(rig.module, 3, &message));
  EXPECT_EQ(top, lua_gettop(L));
  // After the graph rebuilt its tables without the module.
  run("addLua('later', 1, 1, function(n, ins, outs) outs[1]:Init(1) end)");
  ModuleRig& later = make("later", 1, 1);
  run("for _, t in ipairs{'PROCESS', 'SET', 'GET', 'INPUTS', 'OUTPUTS'} do\n"
      "  R['LUA_SYNTH_MODULE_' .. t] = {}\n"
      "end");
  // Had the module held on to its function from creation, Init(1) would turn this 2 into 1.
  later.out(1)[0] = 2.0f;
  later.run(16);
  EXPECT_EQ(2.0f, later.out(1)[0]);
}

TEST_F(LuaModuleTest, SetAndGetValues) {
  run("calls = {}\n"
      "addLua('p', 0, 1, function() end,\n"
      "  function(id, v) calls[#calls + 1] = id .. '=' .. tostring(v) .. ':' .. type(v) end,\n"
      "  function(id) if id == 4 then return 0.75 elseif id == 5 then return 'text' end end)");
  ModuleRig& rig = make("p", 0, 1);
  t_module* m = rig.module;
  t_message message = test_message(MSG_POSITION_INT, 2, 64);
  EXPECT_EQ(1, m->set_value(m, &message));
  message = test_message(MSG_POSITION_FLOAT, 3, 12.5f);
  EXPECT_EQ(1, m->set_value(m, &message));
  message = test_message(MSG_VALUE, 6, 1.0f); // not passed to the script
  EXPECT_EQ(1, m->set_value(m, &message));
  message.kind = MSG_TEXT; // not passed; an owned text is deleted
  // With free_text set, the message hands its string over to set_value, which deletes it and
  // clears the pointer.
  message.value.text = new std::string("hello");
  message.free_text = 1;
  m->set_value(m, &message);
  EXPECT_EQ(nullptr, message.value.text);
  run("callsText = table.concat(calls, ',')");
  EXPECT_EQ("2=64:number,3=12.5:number", global("callsText"));
  // Only the two position messages are remembered; id 6 was accepted with a 1 but leaves no entry.
  const auto& values = reinterpret_cast<t_lua_module*>(m)->base.values;
  ASSERT_EQ(2u, values.size());
  EXPECT_EQ(64.0f, values.at(2));
  EXPECT_EQ(12.5f, values.at(3));

  // The message starts as the integer 99, so an answer must change both kind and value, and a
  // failed query must leave both alone.
  t_message out = test_message(MSG_POSITION_INT, 0, 99);
  EXPECT_EQ(0, m->get_value(m, 4, &out));
  EXPECT_EQ(MSG_POSITION_FLOAT, out.kind);
  EXPECT_EQ(0.75f, out.value.f);
  out = test_message(MSG_POSITION_INT, 0, 99);
  EXPECT_EQ(1, m->get_value(m, 5, &out)); // not a number: no value
  EXPECT_EQ(1, m->get_value(m, 7, &out)); // nothing answered
  EXPECT_EQ(MSG_POSITION_INT, out.kind);
  EXPECT_EQ(99, out.value.i);
}

TEST_F(LuaModuleTest, SavedValuesAreLoadedThroughTheSetFunction) {
  run("calls = {}\n"
      "addLua('s', 0, 1, function() end, function(id, v) calls[#calls + 1] = {id, v} end)");
  ModuleRig& rig = make("s", 0, 1);
  t_module* m = rig.module;
  t_message message = test_message(MSG_POSITION_FLOAT, 9, 0.25f);
  m->set_value(m, &message);
  message = test_message(MSG_POSITION_INT, 2, 100);
  m->set_value(m, &message);
  std::ostringstream saved;
  m->save(m, saved, "  ");
  // Values are written in order of id, not of arrival: 9 was set first but 2 comes out first. Each
  // line is the indent, a space, the id and the value.
  EXPECT_EQ("   2 100\n   9 0.25\n", saved.str());

  // Both modules are named "s" and share one set function, so the list is emptied to hold only the
  // calls made by load.
  run("calls = {}");
  ModuleRig& copy = make("s", 0, 1);
  std::istringstream in(saved.str() + "}\n");
  copy.module->load(copy.module, in);
  run("n = #calls; a = calls[1][1] .. '=' .. calls[1][2]; b = calls[2][1] .. '=' .. calls[2][2]");
  EXPECT_EQ(2, number("n"));
  EXPECT_EQ("2=100", global("a"));
  EXPECT_EQ("9=0.25", global("b"));
  const auto& values = reinterpret_cast<t_lua_module*>(copy.module)->base.values;
  EXPECT_EQ(2u, values.size());
}

// The state may be closed before the graph is freed; freeing the modules then
// touches only their own records.
TEST(LuaModuleLifetime, StateClosedBeforeModules) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  char line[128];
  std::snprintf(line, sizeof line, "44100 1024 1 1 %p m", static_cast<void*>(L));
  t_module* m = create_lua_module(line);
  ASSERT_NE(nullptr, m);
  ModuleRig* rig = new ModuleRig(m);
  // No registry tables exist in this state, so the run finds no function to call.
  rig->run(8);
  lua_close(L);
  delete rig;
}

} // namespace

namespace {

// A state made after another was closed (perhaps at the same address) does
// not see the closed state's buffers.
TEST(LuaModuleLifetime, NewStateDoesNotInheritBuffers) {
  // Carries the address of one round's output buffer into the next round; only the address
  // matters, as the new state must refuse it before reading.
  float* kept = nullptr;
  for (int round = 0; round < 3; ++round) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_synth_buffer_register(L);
    // The first round has no old buffer yet and uses the address of a local variable instead.
    lua_pushlightuserdata(L, kept ? kept : reinterpret_cast<float*>(&round));
    lua_setglobal(L, "old");
    // The metatable is attached by hand so that old[1] reaches the buffer handler and fails there,
    // not with Lua's own indexing error.
    ASSERT_EQ(0, luaL_dostring(L, "debug.setmetatable(old, debug.getregistry().LUA_SYNTH_BUFFER_TYPE)\n"
                                  "local ok, e = pcall(function() return old[1] end)\n"
                                  "result = ok and 'read' or e"));
    lua_getglobal(L, "result");
    EXPECT_NE(nullptr, std::strstr(lua_tostring(L, -1), "LUA_SYNTH_BUFFER_TYPE expected"));
    lua_pop(L, 1);
    char line[128];
    std::snprintf(line, sizeof line, "44100 1024 0 1 %p m", static_cast<void*>(L));
    ModuleRig* rig = new ModuleRig(create_lua_module(line));
    // The tables are filled after the module was created, which is early enough because they are
    // looked up at run time.
    ASSERT_EQ(0, luaL_dostring(L, "R = debug.getregistry()\n"
                                  "R.LUA_SYNTH_MODULE_INPUTS = {m = {}}\n"
                                  "R.LUA_SYNTH_MODULE_OUTPUTS = {m = {}}\n"
                                  "R.LUA_SYNTH_MODULE_PROCESS = {m = function(n, i, o) o[1][1] = 3 end}"));
    rig->run(4);
    EXPECT_EQ(3.0f, rig->out(1)[0]);
    kept = rig->out(1);
    // The state is closed while the module and its buffers still exist, so the next round follows
    // a state that never saw them freed.
    lua_close(L);
    delete rig;
  }
}

} // namespace
