// Instances of the product's controller script over one sounds' folder:
// each instance is a Lua state with the engine's own script library, the
// controller script, and a stand-in for the engine (synth.*) whose program
// table, sent messages, clock and applied programs a test reads and moves.
// The folder is a temporary one, the user's data folder while the test runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lua.hpp>

#include "lua/libkvf.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/plugin/product_scripts_fixture.h"

// The engine as the controller script sees it: stored values (32-bit
// floats), a count of value changes, the program table as set, the sounds
// applied (a state's, or a program played from the table as the audio
// thread plays it), a clock the test moves, and the messages sent.
inline const char* const kEngineStandIn = R"(
library = require 'sound_library'
engine = { stored = {}, version = 0, clock = 1000, rows = {}, count = 0, program = -1, sent = {} }
for i, p in ipairs(appParams) do engine.stored[i] = library.toFloat(params.defaultValue(p)) end
local function store(values)
  for i, v in ipairs(values) do
    if v == v then engine.stored[i] = library.toFloat(v) end
  end
  engine.version = engine.version + 1
end
synth = {
  getParameter = function(i) return engine.stored[i] end,
  setParameter = function(i, v) engine.stored[i] = library.toFloat(v) engine.version = engine.version + 1 end,
  setWholeSound = function(values)
    store(values)
    engine.count, engine.program = engine.count + 1, -1
    return true
  end,
  getValuesVersion = function() return engine.version end,
  getAppliedProgram = function() return engine.count, engine.program end,
  setPrograms = function(rows) engine.rows = rows return true end,
  timestamp = function() return engine.clock end,
}
host = { updateParameters = function() end }
kvfGUICommunicationInterface = { send = function(t) engine.sent[#engine.sent + 1] = t end }
-- Program p as the audio thread plays it: its row (a value not a number
-- keeps its own), counted as a sound applied.
function engine.play(p)
  store(engine.rows[p + 1] or {})
  engine.count, engine.program = engine.count + 1, p
end
-- A second later, an idle pass.
function engine.later()
  engine.clock = engine.clock + 1
  callbacks.idle()
end
-- The last message sent that starts so.
function engine.last(start)
  for k = #engine.sent, 1, -1 do
    if engine.sent[k]:sub(1, #start) == start then return engine.sent[k] end
  end
  return 'none'
end
-- The program table from 16 on as "program=Volume" ("-" for a row that
-- changes nothing): each of the test's sounds has a Volume of its own.
function engine.table()
  local t = {}
  for p = 16, #engine.rows - 1 do
    local v = engine.rows[p + 1][1]
    t[#t + 1] = p .. '=' .. (v == v and util.numberToText(v) or '-')
  end
  return table.concat(t, ' ')
end
-- The list's lines of the player's sounds, and the line of one.
function engine.userLines()
  local list = engine.last('sounds ')
  local lines = {}
  for line in list:gmatch('[^\n]+') do lines[#lines + 1] = line end
  return table.concat(lines, '\n', 18)
end
-- Index of the entry with the name in the last list.
function engine.index(name)
  local k = 0
  for line in engine.last('sounds '):gmatch('[^\n]+') do
    if k > 0 and line:match('^[^\t]*\t[^\t]*\t[^\t]*\t([^\t]*)') == name then return k end
    k = k + 1
  end
  return 0
end
-- Saves the values now stored, with Volume v, as the player's sound `name`.
function engine.save(name, v)
  synth.setParameter(1, v)
  callbacks.dispatchGUIMessage('sound save ' .. name)
end
require 'synth_controller'
callbacks.initialize()
)";

class SoundFolderStates : public ProductScriptState {
 protected:
  void SetUp() override {}
  void TearDown() override {
    for (lua_State* s : instances_) lua_close(s);
  }

  // A new instance over the folder as it is now.
  lua_State* instance() {
    lua_State* s = openProductState(libkvf_open);
    EXPECT_TRUE(run(s, kEngineStandIn)) << error;
    instances_.push_back(s);
    return s;
  }
  // Runs the text in the instance.
  void in(lua_State* s, const std::string& text) { EXPECT_TRUE(run(s, text)) << error; }
  // Sets a global to these bytes.
  void setText(lua_State* s, const char* name, const std::string& bytes) {
    lua_pushlstring(s, bytes.data(), bytes.size());
    lua_setglobal(s, name);
  }
  std::string ask(lua_State* s, const std::string& text) {
    lua_State* saved = L;
    L = s;
    const std::string result = answer(text);
    L = saved;
    return result;
  }

  std::string folder() const { return home.path() + "/Orrenhall/Zelphar 2/Sounds"; }
  void file(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() + "/" + name, std::ios::binary) << content;
  }
  // A whole sound with Volume v.
  std::string soundText(lua_State* s, double v) {
    return ask(s, "(function() local values = library.defaults() values[1] = " + std::to_string(v) +
                      " return library.stateText(values) end)()");
  }

  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};

 private:
  std::vector<lua_State*> instances_;
};
