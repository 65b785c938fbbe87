// The editor's list of sounds apart from its drawing (product/
// editor_sound_menu.lua): the controller's list read field by field, bad
// lines read as files that cannot be used rather than as sounds, and the
// steps of the keys and the arrows over the sounds that can be chosen.
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin/product_scripts_fixture.h"

namespace {

class ProductSoundMenu : public ProductScriptState {
 protected:
  void SetUp() override {
    ProductScriptState::SetUp();
    ASSERT_TRUE(run("menu = require 'editor_sound_menu'\n"
                    // Each entry as number/kind/family/name/reason.
                    "function shown(text)\n"
                    "  local entries, factory = menu.parse(text)\n"
                    "  if not entries then return 'no list' end\n"
                    "  local parts = { 'F' .. factory }\n"
                    "  for _, e in ipairs(entries) do\n"
                    "    parts[#parts + 1] = table.concat({ tostring(e.number), e.kind, e.family, e.name,\n"
                    "                                       tostring(e.reason) }, '/')\n"
                    "  end\n"
                    "  return table.concat(parts, ' | ')\n"
                    "end\n"
                    "function listOf(text)\n"
                    "  local state = menu.new()\n"
                    "  menu.setEntries(state, (menu.parse(text)))\n"
                    "  return state\n"
                    "end\n"))
        << error;
  }
};

TEST_F(ProductSoundMenu, ReadsTheControllersListAndTakesBadLinesForFilesThatCannotBeUsed) {
  const struct {
    const char* what;
    const char* text;
    const char* shown;
  } cases[] = {
      {"the five fields", "sounds 1\n0\tf\tBars\tGlockenspiel\t\n16\tu\t\tMine\t\n-\tx\t\tHuge\ttoo large",
       "F1 | 0/factory/Bars/Glockenspiel/nil | 16/user//Mine/nil | nil/unreadable//Huge/too large"},
      {"a name with blanks, a line end of two bytes", "sounds 0\r\n127\tu\t\tMy Sound\t\r\n",
       "F0 | 127/user//My Sound/nil"},
      {"numbers outside 0..127 or not whole are none", "sounds 0\n128\tu\t\tA\t\n-1\tu\t\tB\t\n2.5\tu\t\tC\t",
       "F0 | nil/user//A/nil | nil/user//B/nil | nil/user//C/nil"},
      {"an unknown kind cannot be used", "sounds 0\n3\tq\t\tOdd\twhat", "F0 | 3/unreadable//Odd/what"},
      {"a line of names alone: the first F the factory's", "sounds 1\nGlockenspiel\nMine",
       "F1 | nil/factory//Glockenspiel/nil | nil/user//Mine/nil"},
      {"an empty list", "sounds 0", "F0"},
      {"another message", "sound current 1 0 Marimba", "no list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(std::string("shown([==[") + c.text + "]==])"), c.shown) << c.what;
  }
}

// The arrows beside the name go round the list, the keys stop at its ends;
// both pass over what cannot be chosen; letters find any entry (one that
// cannot be used too, to show why).
TEST_F(ProductSoundMenu, StepsPassOverFilesThatCannotBeUsed) {
  ASSERT_TRUE(run("s = listOf('sounds 2\\n0\\tf\\tBars\\tA\\t\\n1\\tf\\tMetal\\tB\\t\\n-\\tx\\t\\tBad\\twhy\\n"
                  "16\\tu\\t\\tMine\\t\\n-\\tx\\t\\tWorse\\twhy')"))
      << error;
  const struct {
    const char* call;
    const char* want;
  } cases[] = {
      {"menu.step(s, 2, 1, false)", "4"},   {"menu.step(s, 4, 1, false)", "4"},
      {"menu.step(s, 4, 1, true)", "1"},    {"menu.step(s, 1, -1, true)", "4"},
      {"menu.step(s, 0, -1, true)", "4"},   {"menu.step(s, 0, 1, true)", "1"},
      {"menu.step(s, 1, 3, false)", "4"},   {"menu.step(s, 4, -2, false)", "1"},
      {"menu.findPrefix(s, 'mI')", "4"},    {"menu.findPrefix(s, 'wor')", "5"},
      {"menu.findPrefix(s, 'z')", "0"},     {"select(2, menu.ends(s))", "4"},
      {"menu.step(listOf('sounds 0\\n-\\tx\\t\\tBad\\twhy'), 1, 1, true)", "1"},
      // Rows: a heading before each family and before the player's sounds.
      {"#s.rows", "8"},                     {"s.rowOf[3]", "6"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.call), c.want) << c.call;
}

}  // namespace
