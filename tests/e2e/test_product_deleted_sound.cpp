// A project that names a sound of the player's which is gone since, loaded
// through the engine library's entry point with the product's editor open:
// its values load, and the editor shows what the guide says, the sound's
// name with the mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/e2e_product_editor.h"

using namespace e2e;

namespace {

// State texts of the product: the player's sound "Gone" (Volume -20 dB,
// the rest at the defaults) and the factory's Marimba, each naming itself.
struct States {
  std::string gone, marimba;
};

States states() {
  States s;
  lua_State* L = productScriptState(
      "local library = require 'sound_library'\n"
      "local values = library.defaults()\n"
      "values[1] = -20\n"
      "return library.stateText(values, 'Gone'), "
      "library.stateText(library.valuesOf(library.factory[2]), 'Marimba')\n");
  if (!L) return s;
  s.gone = lua_tostring(L, -2);
  s.marimba = lua_tostring(L, -1);
  lua_close(L);
  return s;
}

}  // namespace

// "Gone" chosen by a state and a value changed draws "Gone *"; the project
// saved then, loaded after the sound was deleted, draws the same, keeps
// its values, and names the sound when saved again.
TEST_F(ProductEditor, AProjectNamingADeletedSoundShowsItsNameWithTheMark) {
  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
  const States texts = states();
  ASSERT_FALSE(texts.gone.empty());
  const std::string file = home.write("Orrenhall/Zelphar 2/Sounds/Gone.txt", texts.gone);
  load();
  switchOn();
  ASSERT_NO_FATAL_FAILURE(openEditor());
  const Rect name = soundSlot().nameText();
  const auto setChunk = [&](const std::string& state) {
    ASSERT_GT(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data())),
              0);
  };

  const Image before = settled(name);
  setChunk(texts.gone);
  const Image unmarked = changed(name, before);
  setParameter(indexOf.at("volume"), 0.2);
  const Image marked = changed(name, unmarked);
  const std::string project = chunk();
  ASSERT_NE(project.find("\nsound=Gone\n"), std::string::npos) << project;
  const double volume = stored("volume");

  setChunk(texts.marimba);
  changed(name, marked);
  ASSERT_TRUE(std::filesystem::remove(file));
  setChunk(project);
  EXPECT_TRUE(shows(name, marked));
  EXPECT_EQ(stored("volume"), volume);
  EXPECT_NE(chunk().find("\nsound=Gone\n"), std::string::npos);
  closeEditor();
}
