// The product's sounds (product/sound_library.lua and the controller
// script) in a Lua state with the engine's own script library: the stored
// precision, the state text that names a sound, the player's sound files
// (save, list, load, delete, and the files that are no sound), and the
// controller's one route to a sound with its gestures and its mark.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <lua.hpp>

#include "lua/libkvf.h"
#include "tests/plugin/product_scripts_fixture.h"
#include "tests/lua/lua_test_helpers.h"

namespace {

class ProductSounds : public ProductScriptState {
 protected:
  void SetUp() override { L = open(); }
  // A product state with the engine's own script library (utf8.*) and the
  // sound library.
  lua_State* open() {
    lua_State* s = openProductState(libkvf_open);
    EXPECT_TRUE(run(s, "library = require 'sound_library'")) << error;
    return s;
  }

  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
};

// toFloat rounds as the C++ conversion to float does (ties to even), so the
// controller compares a sound's values with the stored ones bit for bit.
TEST_F(ProductSounds, ValuesCompareInTheStoredPrecision) {
  const double cases[] = {0.29, 0.1, 1.0 / 3.0, 500.0, 0.005, -6.0, 1e-7, 2.0 / 3.0 * 1e5,
                          16777217.0, 16777219.0, -0.70710678118654752, 4.999999999};
  for (double x : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    char want[64];
    std::snprintf(want, sizeof want, "%.17g", static_cast<double>(static_cast<float>(x)));
    EXPECT_EQ(answer(std::string("string.format('%.17g', library.toFloat(") + text + "))"), want) << text;
  }
}

// The state text names the sound; a chunk is read leniently, a player's
// file strictly: each fault of a file is refused with a message.
TEST_F(ProductSounds, StateTextsNameTheirSoundAndBadFilesAreRefused) {
  ASSERT_TRUE(run(R"(
    values = library.valuesOf(library.factory[2])
    text = library.stateText(values, library.factory[2].name)
    back, name = library.readState(text, true)
    same = library.matches(back, values)
  )")) << error;
  EXPECT_EQ(answer("name"), "Marimba");
  EXPECT_EQ(answer("same"), "true");
  EXPECT_EQ(answer("text:match('^[^\\n]*\\n[^\\n]*')"), "Zelphar 2 state 5\nsound=Marimba");

  const struct Bad {
    const char* what;
    const char* edit;  // Lua that turns `text` into the bad file
    const char* says;  // a part of the message
  } bad[] = {
      {"empty", "''", "empty"},
      {"not a state", "'Some other text\\n' .. text", "first line"},
      {"truncated after a line", "text:match('^(.-transpose=[^\\n]*\\n)')", "missing"},
      {"truncated in a line", "text:sub(1, 60)", "no value"},
      {"not a number", "text:gsub('decay=[^\\n]*', 'decay=long')", "not a number"},
      {"not finite", "text:gsub('decay=[^\\n]*', 'decay=inf')", "not a number"},
      {"out of range", "text:gsub('volume=[^\\n]*', 'volume=12')", "outside"},
      {"not whole", "text:gsub('transpose=[^\\n]*', 'transpose=1.5')", "outside"},
      {"unknown key", "text .. 'brightness=3\\n'", "no value"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    ASSERT_TRUE(run(std::string("file = (") + b.edit + ")\nv, message = library.readState(file, true)")) << error;
    EXPECT_EQ(answer("v"), "nil");
    EXPECT_NE(answer("message").find(b.says), std::string::npos) << answer("message");
  }
  // The same faults in a host's chunk: limited, defaulted, passed over.
  ASSERT_TRUE(run(R"(
    v = library.readState(text:gsub('volume=[^\n]*', 'volume=12') .. 'brightness=3\n', false)
  )")) << error;
  EXPECT_EQ(answer("v[1]"), "6");
}

// A text of version 2, saved before Fine was appended, holds no line for it:
// as a player's file and as a host's chunk it loads with Fine 0 and every
// other value as saved. A text of the present version must still name it.
TEST_F(ProductSounds, AVersion2TextLoadsWithFineAtZero) {
  ASSERT_TRUE(run(R"(
    fineAt = nil
    for i, p in ipairs(require(appInfo.lowerCaseUnqualifiedName .. '_params')) do
      if p.key == 'fine' then fineAt = i end
    end
    full = library.valuesOf(library.factory[9])
    full[fineAt] = 35
    current = library.stateText(full, 'Bell Plate')
    old = current:gsub('^[^\n]*', 'Zelphar 2 state 2'):gsub('fine=[^\n]*\n', '')
    loaded = {}
    for k, strict in ipairs({ true, false }) do
      local back, name = library.readState(old, strict)
      full[fineAt] = 0
      loaded[k] = back and library.matches(back, full) and back[fineAt] == 0 and name == 'Bell Plate'
    end
    refused, message = library.readState(current:gsub('fine=[^\n]*\n', ''), true)
  )")) << error;
  EXPECT_EQ(answer("fineAt"), "19");
  EXPECT_EQ(answer("old:find('fine=') == nil and old:match('^[^\\n]*')"), "Zelphar 2 state 2");
  EXPECT_EQ(answer("tostring(loaded[1]) .. ' ' .. tostring(loaded[2])"), "true true");
  EXPECT_EQ(answer("refused"), "nil");
  EXPECT_NE(answer("message").find("fine is missing"), std::string::npos) << answer("message");
}

// The player's sounds are files in the user's data folder, listed after the
// factory sounds by name; a file that is no sound is listed and refuses to
// load with a message; two instances saving at once keep both sounds, and
// a save leaves no partial file behind.
TEST_F(ProductSounds, PlayerSoundsAreSavedListedLoadedAndDeleted) {
  lua_State* other = open();
  ASSERT_TRUE(run(R"(
    mine = library.valuesOf(library.factory[1])
    mine[1] = -20.5
    saved = library.saveUserSound('  my bell ', mine)
    badName = select(2, library.saveUserSound('a/b', mine))
    factoryName = select(2, library.saveUserSound('marimba', mine))
  )")) << error;
  ASSERT_TRUE(run(other, "theirs = library.valuesOf(library.factory[3])\n"
                         "assert(library.saveUserSound('Alpha', theirs))")) << error;
  EXPECT_EQ(answer("saved"), "my bell");
  EXPECT_NE(answer("badName").find("/"), std::string::npos);
  EXPECT_NE(answer("factoryName").find("factory"), std::string::npos);
  const std::string folder = home.path() + "/Orrenhall/Zelphar 2/Sounds";
  EXPECT_TRUE(std::filesystem::exists(folder + "/my bell.txt"));
  int parts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    parts += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(parts, 0);

  kvf_test::TempFolder unused;
  {
    std::FILE* f = std::fopen((folder + "/broken.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("Zelphar 2 state 2\nvolume=-6\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(run(R"(
    all = library.allSounds()
    names = {}
    for i = #library.factory + 1, #all do names[#names + 1] = all[i].name end
    loaded = library.soundValues(all[#library.factory + 3])
    sameAsSaved = library.matches(loaded, mine)
    broken, brokenMessage = library.soundValues(all[#library.factory + 2])
    deleted = library.deleteUserSound('my bell')
    afterDelete = #library.userSounds()
    again, againMessage = library.deleteUserSound('my bell')
  )")) << error;
  EXPECT_EQ(answer("table.concat(names, ',')"), "Alpha,broken,my bell");
  EXPECT_EQ(answer("sameAsSaved"), "true");
  EXPECT_EQ(answer("broken"), "nil");
  EXPECT_NE(answer("brokenMessage").find("missing"), std::string::npos) << answer("brokenMessage");
  EXPECT_EQ(answer("deleted"), "true");
  EXPECT_EQ(answer("tostring(afterDelete)"), "2");
  EXPECT_EQ(answer("again"), "nil");
  lua_close(other);
}

// A sound's values are set a gesture a value that changes (begin, set, end
// of that value), and the same sound again sends none; the controller names
// the sound the editor chose in the state, and the mark shows an edit, after
// a reload too, and a chosen sound of the player's that was deleted.
TEST_F(ProductSounds, AChosenSoundSendsAGesturePerChangedValueAndTheStateKeepsItsName) {
  ASSERT_TRUE(run(R"(
    stored, calls, sent = {}, {}, {}
    for i, p in ipairs(appParams) do stored[i] = library.toFloat(params.defaultValue(p)) end
    target = {
      getParameter = function(i) return stored[i] end,
      setParameter = function(i, v) stored[i] = library.toFloat(v); calls[#calls + 1] = 'set ' .. i end,
      beginParameterChange = function(i) calls[#calls + 1] = 'begin ' .. i end,
      endParameterChange = function(i) calls[#calls + 1] = 'end ' .. i end,
    }
    marimba = library.valuesOf(library.factory[2])
    changed = library.apply(marimba, target, true)
    firstCalls = #calls
    wellFormed = true
    for k = 1, #calls, 3 do
      local i = calls[k]:match('^begin (%d+)$')
      if not i or calls[k + 1] ~= 'set ' .. i or calls[k + 2] ~= 'end ' .. i then wellFormed = false end
    end
    differing = 0
    for i, p in ipairs(appParams) do
      if library.toFloat(marimba[i]) ~= library.toFloat(params.defaultValue(p)) then differing = differing + 1 end
    end
    calls = {}
    again = library.apply(marimba, target, true)
    secondCalls = #calls

    synth = { getParameter = target.getParameter, setParameter = target.setParameter,
              setWholeSound = function(values)
                for i, v in ipairs(values) do stored[i] = library.toFloat(v) end
                return true
              end }
    host = { updateParameters = function() end }
    kvfGUICommunicationInterface = { send = function(t) sent[#sent + 1] = t end }
    require 'synth_controller'
    callbacks.dispatchGUIMessage('sound chosen 2 Marimba')
    state = callbacks.saveState()
    chosen = sent[#sent]
    stored[1] = -30
    callbacks.idle()
    edited = sent[#sent]
    callbacks.restoreState(callbacks.saveState())
    reloaded = sent[#sent]
    callbacks.restoreState(library.stateText(marimba, 'Marimba'))
    asShipped = sent[#sent]
    callbacks.dispatchGUIMessage('sound save Mine')
    saved = sent[#sent]
    callbacks.dispatchGUIMessage('sound delete ' .. (#library.factory + 1))
    deleted = sent[#sent]
  )")) << error;
  EXPECT_EQ(answer("wellFormed"), "true");
  EXPECT_NE(answer("tostring(differing)"), "0");
  EXPECT_EQ(answer("tostring(changed)"), answer("tostring(differing)"));
  EXPECT_EQ(answer("tostring(firstCalls)"), answer("tostring(3 * differing)"));
  EXPECT_EQ(answer("tostring(again) .. ' ' .. secondCalls"), "0 0");
  EXPECT_NE(answer("state").find("\nsound=Marimba\n"), std::string::npos);
  EXPECT_EQ(answer("chosen"), "sound current 2 0 Marimba");
  EXPECT_EQ(answer("edited"), "sound current 2 1 Marimba");
  EXPECT_EQ(answer("reloaded"), "sound current 2 1 Marimba");
  EXPECT_EQ(answer("asShipped"), "sound current 2 0 Marimba");
  // The player's sound saved, then deleted while chosen: its name stays on
  // the values, marked, as a name no sound has.
  EXPECT_EQ(answer("saved"), "sound current 17 0 Mine");
  EXPECT_EQ(answer("deleted"), "sound current 0 1 Mine");
}

// The controller's idle pass, every 2 ms in every instance, works the
// editor's state out again only when a value, the sound or the list
// changed: with a sound chosen among many of the player's, a pass with
// nothing new reads no value and sends nothing; a changed value gives the
// mark once.
TEST_F(ProductSounds, AnIdlePassWithNothingNewDoesNothing) {
  ASSERT_TRUE(run(R"(
    for k = 1, 300 do assert(library.saveUserSound(string.format('Mine %03d', k), library.defaults())) end
    stored, sent, reads, version = {}, {}, 0, 0
    for i, p in ipairs(appParams) do stored[i] = library.toFloat(params.defaultValue(p)) end
    synth = {
      getParameter = function(i) reads = reads + 1 return stored[i] end,
      setParameter = function(i, v) stored[i] = library.toFloat(v) version = version + 1 end,
      setWholeSound = function(values)
        for i, v in ipairs(values) do stored[i] = library.toFloat(v) end
        version = version + 1
        return true
      end,
      getValuesVersion = function() return version end,
      getAppliedProgram = function() return 0, -1 end,
    }
    host = { updateParameters = function() end }
    kvfGUICommunicationInterface = { send = function(t) sent[#sent + 1] = t end }
    require 'synth_controller'
    callbacks.restoreState(library.stateText(library.defaults(), 'Mine 300'))
    chosen = sent[#sent]
    callbacks.idle()
    reads, sent = 0, {}
    for k = 1, 100 do callbacks.idle() end
    quiet = reads .. ' ' .. #sent
    stored[1] = -30
    version = version + 1
    callbacks.idle()
    callbacks.idle()
    edited = #sent .. ' ' .. tostring(sent[1])
  )")) << error;
  const std::string index = answer("tostring(#library.factory + 300)");
  EXPECT_EQ(answer("chosen"), "sound current " + index + " 0 Mine 300");
  EXPECT_EQ(answer("quiet"), "0 0");
  EXPECT_EQ(answer("edited"), "1 sound current " + index + " 1 Mine 300");
}

// A factory sound's plan (the converter's planRow, worked out ahead for a
// program change) gives every module parameter the value a batch of the
// sound's row leaves it, wherever the converter came from; a converter
// that takes over the plan (adoptPlanForObject) then sends what the
// converter that ran the batch sends: nothing for the row again, the same
// for a moved value. The plan sends each target by the batch's kind of
// send (a value, a position, a value taken at once).
TEST_F(ProductSounds, APlanGivesWhatABatchOfItsRowSends) {
  ASSERT_TRUE(run(R"(
    M = require 'multi_parameter_converter'
    -- An engine whose modules and module parameters each have an id of
    -- their own; it keeps every module parameter's value and counts its
    -- sends.
    function recorder()
      local e = { ids = {}, lastId = 0, slots = {}, lastSlot = 0, held = {}, sends = 0 }
      e.getModuleIdFromName = function(name)
        if not e.slots[name] then e.lastSlot = e.lastSlot + 1; e.slots[name] = e.lastSlot end
        return e.slots[name]
      end
      e.getParameterIdFromName = function(slot, name)
        local key = slot .. ':' .. name
        if not e.ids[key] then e.lastId = e.lastId + 1; e.ids[key] = e.lastId end
        return e.ids[key]
      end
      -- Each key's kind of send as the plan layout numbers them: 0 a
      -- value, 1 a position, 2 a value taken at once.
      e.kinds = {}
      local function sender(kind)
        return function(slot, id, value)
          e.held[slot .. ':' .. id] = value
          e.kinds[slot .. ':' .. id] = kind
          e.sends = e.sends + 1
        end
      end
      e.setDirectParameter, e.setParameter, e.setDirectParameterAtOnce = sender(0), sender(1), sender(2)
      return e
    end
    function batchOf(row)
      local list = {}
      for i = 1, #row do list[2 * i - 1], list[2 * i] = i, row[i] end
      return list, #row
    end
    -- The row as the program table keeps it (float precision).
    function rowOf(sound)
      local values, row = library.valuesOf(sound), {}
      for i = 1, #appParams do row[i] = library.toFloat(values[i]) end
      return row
    end
    bad, atOnce = {}, {}
    local count = #appParams
    for k, sound in ipairs(library.factory) do
      local row = rowOf(sound)
      local plan = M.planRow(appParams, row)
      -- By the batch, from another sound.
      local ran, byBatch = {}, recorder()
      M.createConverterForObject(ran, 'zelphar_2_params')
      M.initOldSchoolParametersForObject(ran, byBatch)
      M.setOldSchoolParametersForObject(ran, batchOf(rowOf(library.factory[k % #library.factory + 1])))
      M.setOldSchoolParametersForObject(ran, batchOf(row))
      -- By the plan, from the same other sound.
      local planned, byPlan = {}, recorder()
      M.createConverterForObject(planned, 'zelphar_2_params')
      M.initOldSchoolParametersForObject(planned, byPlan)
      M.setOldSchoolParametersForObject(planned, batchOf(rowOf(library.factory[k % #library.factory + 1])))
      local signature, layout, bindings = M.planLayoutForObject(planned)
      if signature ~= M.targetSignature(appParams) then bad[#bad + 1] = sound.name .. ' signature' end
      for t = 1, #bindings do
        local slot, id = layout[4 * t - 3], layout[4 * t - 2]
        if slot >= 0 then
          local key = slot .. ':' .. id
          byPlan.held[key] = plan[count + t]
          -- The plan sends each target as the batch does.
          if byBatch.kinds[key] ~= layout[4 * t - 1] then bad[#bad + 1] = sound.name .. ' kind ' .. key end
          if layout[4 * t - 1] == 2 then atOnce[key] = true end
        end
      end
      M.adoptPlanForObject(planned, plan)
      for key, value in pairs(byBatch.held) do
        if byPlan.held[key] ~= value then bad[#bad + 1] = sound.name .. ' ' .. key end
      end
      for i = 1, count do
        if M.getOldSchoolParameterForObject(planned, i) ~= M.getOldSchoolParameterForObject(ran, i) then
          bad[#bad + 1] = sound.name .. ' value ' .. i
        end
      end
      -- The row again sends nothing; a moved Decay the same on both.
      byPlan.sends = 0
      M.setOldSchoolParametersForObject(planned, batchOf(row))
      if byPlan.sends ~= 0 then bad[#bad + 1] = sound.name .. ' again' end
      for _, converter in ipairs({ ran, planned }) do
        M.setOldSchoolParameterForObject(converter, 7, 0.123)
        M.setOldSchoolParametersForObject(converter, { 1, -7, 15, 0.5 }, 2)
      end
      for key, value in pairs(byBatch.held) do
        if byPlan.held[key] ~= value then bad[#bad + 1] = sound.name .. ' moved ' .. key end
      end
    end
    badText = table.concat(bad, '; ')
    sounds = #library.factory
    -- The voices' gains read at the strike are taken at once: the velocity
    -- curve's four, the strike's three and the hardness's two, the top of
    -- the hardness (Stiffness) that the strike reads; and the chance's
    -- amount, which the strikes read too.
    atOnceCount = 0
    for _ in pairs(atOnce) do atOnceCount = atOnceCount + 1 end
    -- A row that leaves a value as it is has no plan.
    local row = rowOf(library.factory[1])
    row[3] = 0 / 0
    partial = M.planRow(appParams, row) == nil
  )")) << error;
  EXPECT_EQ(answer("badText"), "");
  EXPECT_GE(number("sounds"), 16);
  EXPECT_EQ(number("atOnceCount"), 11);
  EXPECT_EQ(answer("partial"), "true");
}

}  // namespace
