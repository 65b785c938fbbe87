// The product's own scripts (product/) in a plain Lua state with the
// standard libraries, the product folder on the path and its common modules
// loaded (app_info, params, util, the parameter set); snippets run in it and
// answer as text.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <lua.hpp>

#include "tests/lua/lua_test_helpers.h"

class ProductScriptState : public ::testing::Test {
 protected:
  void SetUp() override { L = openProductState(); }
  void TearDown() override { lua_close(L); }

  // A state as SetUp makes it; `extra` runs in it first (the engine's own
  // script library, say).
  lua_State* openProductState(void (*extra)(lua_State*) = nullptr) {
    lua_State* s = luaL_newstate();
    luaL_openlibs(s);
    if (extra) extra(s);
    const std::string setup = "package.path = '" + std::string(KVF_SOURCE_DIR) +
                              "/product/?.lua;' .. package.path\n"
                              "callbacks = {}\n"
                              "appInfo = require 'app_info'\n"
                              "params = require 'params'\n"
                              "util = require 'util'\n"
                              "appParams = require 'zelphar_2_params'\n";
    EXPECT_TRUE(run(s, setup)) << error;
    return s;
  }

  bool run(lua_State* s, const std::string& text) {
    if (luaL_dostring(s, text.c_str()) != 0) {
      error = lua_tostring(s, -1);
      lua_pop(s, 1);
      return false;
    }
    return true;
  }
  bool run(const std::string& text) { return run(L, text); }
  // The text's one result as a string ("<error: ...>" when it fails).
  std::string answer(const std::string& text) {
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, ("return " + text).c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
      std::string message = std::string("<error: ") + lua_tostring(L, -1) + ">";
      lua_settop(L, top);
      return message;
    }
    std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1)
                         : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                                                : "nil";
    lua_settop(L, top);
    return result;
  }
  double number(const std::string& text) {
    const std::string result = answer(text);
    char* end = nullptr;
    const double value = std::strtod(result.c_str(), &end);
    EXPECT_TRUE(end && *end == 0) << text << " gave " << result;
    return value;
  }

  lua_State* L = nullptr;
  std::string error;
};

// The product folder installed as PROGRAMFILES/Orrenhall/Zelphar 2 (a link to
// product/), a user folder of its own as APPDATA and no developer tree: the
// plug-in's instances made meanwhile run the product's own scripts.
struct InstalledProduct {
  InstalledProduct() {
    std::filesystem::create_directories(install.path() + "/Orrenhall");
    linked = symlink(KVF_SOURCE_DIR "/product", (install.path() + "/Orrenhall/Zelphar 2").c_str()) == 0;
  }
  kvf_test::TempFolder install;
  kvf_test::TempFolder home;
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", install.path().c_str()};
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
  kvf_test::ScopedEnv noDeveloperTree{"KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr};
  bool linked = false;
};
