#include "plugin/engine_scripts/midi_map_lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <lua.hpp>

#include "lua_test_helpers.h"

namespace {

using kvf_test::eval;

::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

const char* const kControlIdText =
    "Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.";
const char* const kChannelText =
    "Expected a MIDI channel between 1 and 16, or nil for the default channel";
const char* const kValuesText = "Expected list of 1 to 128 values";

class MidiMapScript : public ::testing::Test {
 protected:
  void SetUp() override {
    L = luaL_newstate();
    luaL_openlibs(L);
    EXPECT_EQ(lua_push_midi_map(L, &map), 1);
    lua_setglobal(L, "map");
  }
  void TearDown() override { lua_close(L); }

  std::vector<const MidiLink*> links(int controlId) const {
    std::vector<const MidiLink*> out;
    for (const MidiLink* l = map.firstLink(controlId); l; l = l->nextLink())
      out.push_back(l);
    return out;
  }

  MidiLinkMap map;
  lua_State* L = nullptr;
};

TEST_F(MidiMapScript, AddPitchBendOnTheDefaultChannelWithTwoValues) {
  EXPECT_EQ(eval(L, "return select('#', map:Add('Pitch Bend', nil, 3, {0.25, 0.75}))"), "0");
  auto made = links(MIDI_CONTROL_PITCH_BEND);
  ASSERT_EQ(made.size(), 1u);
  const MidiLink* link = made[0];
  EXPECT_EQ(link->channel, MIDI_LINK_ANY_CHANNEL);
  EXPECT_EQ(link->parameter, 3);
  EXPECT_TRUE(link->isActive());
  for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k)
    EXPECT_EQ(link->tableEntry(k), k < 64 ? 0.25f : 0.75f) << k;
}

TEST_F(MidiMapScript, ValuesAreSpreadOverThe128Positions) {
  for (int n : {1, 3, 5, 100, 127, 128}) {
    // Value number i (1-based) is i x 2.
    std::string code = "local t = {} for i = 1, " + std::to_string(n) +
                       " do t[i] = i * 2 end map:Add(7, 1, 1, t) return 1";
    ASSERT_EQ(eval(L, code), "1");
    const MidiLink* link = map.firstLink(7);
    ASSERT_NE(link, nullptr);
    for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k) {
      int number = k * n / 128 + 1;
      EXPECT_EQ(link->tableEntry(k), static_cast<float>(number * 2)) << "n " << n << " k " << k;
    }
  }
  EXPECT_EQ(links(7).size(), 1u);  // the same triple each time
}

TEST_F(MidiMapScript, ControlIdAndChannelArguments) {
  struct Case {
    const char* controlId;
    const char* channel;
    int wantId;       // -1: the call fails
    int wantChannel;
    const char* error;
  } cases[] = {
      {"0", "1", 0, 0, nullptr},
      {"127", "16", 127, 15, nullptr},
      {"128", "nil", 128, 16, nullptr},
      {"129", "2", 129, 1, nullptr},
      {"7.9", "3.5", 7, 2, nullptr},
      {"'Channel Pressure'", "nil", 128, 16, nullptr},
      {"130", "1", -1, 0, kControlIdText},
      {"-1", "1", -1, 0, kControlIdText},
      {"nil", "1", -1, 0, kControlIdText},
      {"{}", "1", -1, 0, kControlIdText},
      {"0/0", "1", -1, 0, kControlIdText},
      {"'Pitch bend'", "1", -1, 0, "invalid option 'Pitch bend'"},
      {"'7'", "1", -1, 0, "invalid option '7'"},
      {"7", "0", -1, 0, kChannelText},
      {"7", "17", -1, 0, kChannelText},
      {"7", "'1'", -1, 0, kChannelText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.controlId) + ", " + c.channel);
    std::string code = std::string("map:Add(") + c.controlId + ", " + c.channel +
                       ", 9, {1}) return 'ok'";
    std::string got = eval(L, code);
    if (c.wantId < 0) {
      EXPECT_TRUE(Contains(got, c.error));
      continue;
    }
    EXPECT_EQ(got, "ok");
    const MidiLink* link = map.firstLink(c.wantId);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->channel, c.wantChannel);
    EXPECT_TRUE(link->isActive());
  }
  // The channel argument must be given (nil is the default channel).
  EXPECT_TRUE(Contains(eval(L, "map:Remove(7)"), kChannelText));
  EXPECT_TRUE(Contains(eval(L, "map:Add(7)"), kChannelText));
  // The errors are argument errors of the right position.
  EXPECT_TRUE(Contains(eval(L, "map.Add(map, 130, 1, 1, {1})"), "bad argument #2 to 'Add'"));
  EXPECT_TRUE(Contains(eval(L, "map.Add(map, 1, 0, 1, {1})"), "bad argument #3 to 'Add'"));
  EXPECT_TRUE(Contains(eval(L, "map.Add(map, 1, 1, 'x', {1})"), "bad argument #4 to 'Add'"));
}

TEST_F(MidiMapScript, ValueListErrors) {
  EXPECT_EQ(eval(L, "map:Add(7, 1, 1, {0.5}) return 1"), "1");
  struct Case {
    const char* values;
    std::string error;
  } cases[] = {
      {"{}", kValuesText},
      {"big", kValuesText},
      {"nil", kValuesText},
      {"5", kValuesText},
      {"{1, 'x', 3}", "Expected number at index 2 of value list"},
      {"{1, 2, {}}", "Expected number at index 3 of value list"},
      {"{true}", "Expected number at index 1 of value list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    std::string code = std::string("local big = {} for i = 1, 129 do big[i] = i end "
                                   "map:Add(7, 1, 1, ") + c.values + ")";
    EXPECT_TRUE(Contains(eval(L, code), c.error));
  }
  EXPECT_TRUE(Contains(eval(L, "map.Add(map, 7, 1, 1, {})"), "bad argument #5 to 'Add'"));
  // A refused list leaves the existing link as it was.
  const MidiLink* link = map.firstLink(7);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->isActive());
  EXPECT_EQ(link->tableEntry(0), 0.5f);
  EXPECT_EQ(link->tableEntry(127), 0.5f);
  EXPECT_EQ(links(7).size(), 1u);
}

// Add's options: a 14-bit pair (controllers 1..31 only), how pair positions
// between entries are valued, and host positions spread like the values;
// a refused option leaves an existing link as it was.
TEST_F(MidiMapScript, AddOptionsMakePairLinksWithHostPositions) {
  ASSERT_EQ(eval(L, "map:Add(1, nil, 2, {10, 20}, {pair = true, between = 'geometric', positions = {0, 1}}) "
                    "map:Add(74, nil, 3, {5}) return 1"),
            "1");
  const MidiLink* pair = map.firstLink(1);
  ASSERT_NE(pair, nullptr);
  EXPECT_TRUE(pair->isPair());
  EXPECT_EQ(pair->betweenEntries(), MIDI_LINK_GEOMETRIC);
  EXPECT_EQ(pair->hostPosition(63), 0.0f);
  EXPECT_EQ(pair->hostPosition(64), 1.0f);
  const MidiLink* plain = map.firstLink(74);
  EXPECT_FALSE(plain->isPair());
  EXPECT_EQ(plain->betweenEntries(), MIDI_LINK_LINEAR);
  EXPECT_TRUE(std::isnan(plain->hostPosition(0)));

  struct Case {
    const char* options;
    const char* error;
  } cases[] = {
      {"{pair = true}", "Only controllers 1 to 31 have a 14-bit pair"},
      {"{between = 'cubic'}", "invalid option 'cubic'"},
      {"{positions = {0.5, 1.5}}", "Expected list of 1 to 128 host positions between 0 and 1"},
      {"{positions = {0/0}}", "Expected list of 1 to 128 host positions between 0 and 1"},
      {"{positions = {}}", "Expected list of 1 to 128 host positions between 0 and 1"},
      {"{positions = {0, 'x'}}", "Expected number at index 2 of position list"},
      {"'pair'", "table expected, got string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_TRUE(Contains(eval(L, std::string("map:Add(33, nil, 3, {7}, ") + c.options + ")"), c.error));
  }
  EXPECT_TRUE(Contains(eval(L, "map:Add(1, nil, 2, {1}, {positions = {2}})"), "host positions"));
  EXPECT_TRUE(pair->isPair());
  EXPECT_EQ(pair->tableEntry(0), 10.0f);
  EXPECT_EQ(map.firstLink(33), nullptr);

  // Adding the same link again without options makes it 7-bit again.
  ASSERT_EQ(eval(L, "map:Add(1, nil, 2, {10, 20}) return 1"), "1");
  EXPECT_FALSE(pair->isPair());
  EXPECT_TRUE(std::isnan(pair->hostPosition(0)));
}

TEST_F(MidiMapScript, LearningAndWhatLearningTakes) {
  EXPECT_FALSE(map.isLearning());
  ASSERT_EQ(eval(L, "map:SetLearning(true) return 1"), "1");
  EXPECT_TRUE(map.isLearning());
  ASSERT_EQ(eval(L, "map:SetLearning(false) return 1"), "1");
  EXPECT_FALSE(map.isLearning());
  EXPECT_EQ(eval(L, "return map:IsLearnable(1)"), "true");
  EXPECT_EQ(eval(L, "return map:IsLearnable('Pitch Bend')"), "true");
  for (const char* id : {"0", "32", "64", "120", "123", "127"})
    EXPECT_EQ(eval(L, std::string("return map:IsLearnable(") + id + ")"), "false") << id;
  EXPECT_TRUE(Contains(eval(L, "return map:IsLearnable(130)"), kControlIdText));
}

TEST_F(MidiMapScript, RemoveThenAddRevivesTheLinkAndCompactFreesIt) {
  ASSERT_EQ(eval(L, "map:Add(7, 2, 4, {1, 2}) return 1"), "1");
  const MidiLink* link = map.firstLink(7);
  ASSERT_EQ(eval(L, "map:Remove(7, 2, 4) return 1"), "1");
  EXPECT_TRUE(link->isMarked());
  ASSERT_EQ(eval(L, "map:Add(7, 2, 4, {3}) return 1"), "1");
  EXPECT_EQ(links(7), (std::vector<const MidiLink*>{link}));
  EXPECT_FALSE(link->isMarked());
  EXPECT_EQ(link->tableEntry(127), 3.0f);

  // A remove of another channel or parameter leaves it alone.
  ASSERT_EQ(eval(L, "map:Remove(7, nil, 4) map:Remove(7, 2, 5) map:Compact() return 1"), "1");
  EXPECT_EQ(links(7).size(), 1u);
  ASSERT_EQ(eval(L, "map:Remove(7, 2, 4) map:Compact() return 1"), "1");
  EXPECT_TRUE(links(7).empty());
  EXPECT_EQ(map.retiredCount(), 1u);
}

TEST_F(MidiMapScript, RemoveByParameterAndRemoveAll) {
  ASSERT_EQ(eval(L, "map:Add(1, 1, 5, {1}) map:Add('Pitch Bend', nil, 5, {1}) "
                    "map:Add(1, 1, 6, {1}) map:RemoveByParameter(5) map:Compact() return 1"),
            "1");
  EXPECT_EQ(links(1).size(), 1u);
  EXPECT_TRUE(links(MIDI_CONTROL_PITCH_BEND).empty());
  ASSERT_EQ(eval(L, "map:RemoveAll() map:Compact() return 1"), "1");
  EXPECT_TRUE(links(1).empty());
}

TEST_F(MidiMapScript, ControlIdConversions) {
  EXPECT_EQ(eval(L, "return map:ControlIdFromString('Pitch Bend')"), "129");
  EXPECT_EQ(eval(L, "return map:ControlIdFromString('Channel Pressure')"), "128");
  EXPECT_TRUE(Contains(eval(L, "return map:ControlIdFromString('Mod Wheel')"), "invalid option"));
  for (const char* method : {"CheckControlId", "SetEnabled", "IsEnabled"}) {
    SCOPED_TRACE(method);
    std::string call = std::string("return map:") + method;
    EXPECT_EQ(eval(L, call + "(128)"), "Channel Pressure");
    EXPECT_EQ(eval(L, call + "('Pitch Bend')"), "Pitch Bend");
    EXPECT_EQ(eval(L, call + "(129)"), "Pitch Bend");
    EXPECT_EQ(eval(L, call + "(7)"), "7");
    EXPECT_EQ(eval(L, "return type(select(1, map:" + std::string(method) + "(7)))"), "number");
    EXPECT_TRUE(Contains(eval(L, call + "(130)"), kControlIdText));
  }
}

TEST_F(MidiMapScript, SelfMustBeAMidiMap) {
  for (const char* code : {"map.Add({}, 7, 1, 1, {1})", "map.Compact(5)", "map.RemoveAll()",
                           "map.CheckControlId(io.stdout, 7)"}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(Contains(eval(L, code), "__KVF_LUA_MIDI_MAP_TYPE__ expected"));
  }
}

TEST_F(MidiMapScript, ValueWithoutMapDoesNothing) {
  ASSERT_EQ(eval(L, "map:Add(7, 1, 1, {1}) return 1"), "1");
  lua_getglobal(L, "map");
  *static_cast<MidiLinkMap**>(lua_touserdata(L, -1)) = nullptr;
  lua_pop(L, 1);
  for (const char* call :
       {"Add(7, 1, 1, {1})", "Add(300, 0, 'x', {})", "RemoveAll()", "Remove(7, 1, 1)",
        "RemoveByParameter(1)", "Compact()", "ControlIdFromString('Pitch Bend')",
        "CheckControlId(7)", "SetEnabled(7)", "IsEnabled(7)", "SetLearning(true)", "IsLearnable(7)"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(eval(L, std::string("return select('#', map:") + call + ")"), "0");
  }
  const MidiLink* link = map.firstLink(7);
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->isMarked());
}

TEST_F(MidiMapScript, ValuesShareOneMetatableAndNullPushesNil) {
  EXPECT_EQ(lua_push_midi_map(L, nullptr), 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  // The methods are installed only with a new metatable; a value has no
  // finaliser and is its metatable's own __index.
  ASSERT_EQ(eval(L, "local mt = getmetatable(map) mt.Extra = 1 return mt.__index == mt and "
                    "mt.__gc == nil"),
            "true");
  lua_push_midi_map(L, &map);
  lua_setglobal(L, "again");
  EXPECT_EQ(eval(L, "return getmetatable(again) == getmetatable(map) and again.Extra == 1"), "true");
  luaL_getmetatable(L, KVF_LUA_MIDI_MAP_TYPE);
  lua_getglobal(L, "again");
  lua_getmetatable(L, -1);
  EXPECT_TRUE(lua_rawequal(L, -1, -3));
  lua_pop(L, 3);
  EXPECT_EQ(eval(L, "again:Add(9, 1, 1, {1}) return 1"), "1");
  EXPECT_EQ(links(9).size(), 1u);
}

}  // namespace
