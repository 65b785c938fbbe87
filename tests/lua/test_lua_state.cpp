#include "lua/lua_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <string>

#include "lua/host_info_text.h"
#include "lua/lua_call_result.h"
#include "lua/path_macros.h"
#include "lua_test_helpers.h"

using kvf_test::eval;
using kvf_test::ScopedEnv;
using kvf_test::TempFolder;

namespace {

const char* const kPrelude = "PRODUCT_DIRECTORY=[[zelphar_2]] ";

// A state prepared with the given support-script path and the product
// prelude plus a host information text.
struct PreparedState {
  explicit PreparedState(const std::string& support_path, const char* prelude = nullptr) {
    L = lua_state_new(&owner);
    std::string text = prelude ? prelude : std::string(kPrelude) + "\n" + plugin_host_info_text_for("Test Host");
    lua_prepare_environment(L, support_path.empty() ? nullptr : support_path.c_str(), text.c_str());
  }
  ~PreparedState() { lua_state_close(L); }
  int owner = 0;
  lua_State* L;
};

bool make_lbin(const std::string& source, const std::string& output) {
  std::string command = "luac5.1 -o '" + output + "' '" + source + "'";
  return std::system(command.c_str()) == 0;
}

// A support script that records which form ran and finds kvf_env_setup next
// to it.
std::string support_source(const std::string& folder, const char* form) {
  return "SUPPORT_FORM = '" + std::string(form) + "'\npackage.path = [[" + folder +
         "/?.lua;]] .. package.path\n";
}

class DeveloperRoot {
 public:
  explicit DeveloperRoot(const std::string& root) : old_(lua_developer_root()) {
    lua_set_developer_root(root.c_str());
  }
  ~DeveloperRoot() { lua_set_developer_root(old_.c_str()); }

 private:
  std::string old_;
};

} // namespace

TEST(LuaState, OwnerIsKeptInTheRegistry) {
  int owner = 0;
  lua_State* L = lua_state_new(&owner);
  ASSERT_NE(L, nullptr);
  lua_pushinteger(L, 7);
  EXPECT_EQ(lua_state_get_owner(L), &owner);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_state_close(L);
  lua_state_close(nullptr);
}

TEST(LuaState, RegistryPointersByTextKey) {
  int target = 0;
  lua_State* L = lua_state_new(nullptr);
  ASSERT_NE(L, nullptr);
  lua_pushlightuserdata(L, &target);
  lua_setfield(L, LUA_REGISTRYINDEX, "TestPointer");
  lua_pushstring(L, "not a pointer");
  lua_setfield(L, LUA_REGISTRYINDEX, "TestText");
  lua_pushinteger(L, 7);
  EXPECT_EQ(lua_registry_pointer(L, "TestPointer"), &target);
  EXPECT_EQ(lua_registry_pointer(L, "TestText"), nullptr);
  EXPECT_EQ(lua_registry_pointer(L, "TestMissing"), nullptr);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_state_close(L);
}

TEST(LuaPreparation, WithoutSupportScript) {
  ScopedEnv no_dev("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  DeveloperRoot root("");
  TempFolder tmp;
  PreparedState s(tmp / "nothing/support.lua");
  EXPECT_EQ(lua_gettop(s.L), 0);
  EXPECT_EQ(eval(s.L, "return print == debugPrint and type(print) == 'function'"), "true");
  EXPECT_EQ(eval(s.L, "return KVF_IS_STANDALONE"), "false");
  EXPECT_EQ(eval(s.L, "return PRODUCT_DIRECTORY"), "zelphar_2");
  EXPECT_EQ(eval(s.L, "return plugInHostName .. '|' .. plugInFormat"), "Test Host|VST2");
  EXPECT_EQ(eval(s.L, "return package.loaded.kvf_env_setup"), "nil");
  EXPECT_EQ(eval(s.L, "return io.open == utf8.open and type(zlib.compress)"), "function");
  EXPECT_EQ(eval(s.L, "return DEV_ROOT"), "nil");

  // A broken prelude is dropped; the rest of the preparation stands.
  PreparedState broken(tmp / "nothing/support.lua", "PRODUCT_DIRECTORY = ");
  EXPECT_EQ(eval(broken.L, "return tostring(PRODUCT_DIRECTORY) .. tostring(KVF_IS_STANDALONE)"),
            "nilfalse");
}

TEST(LuaPreparation, PrecompiledTwinIsPreferred) {
  ScopedEnv no_dev("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  TempFolder tmp;
  tmp.write("kvf_env_setup.lua", "ENV_SETUP_FORM = SUPPORT_FORM\n");
  std::string lua_path = tmp.write("support.lua", support_source(tmp.path(), "lua"));
  {
    PreparedState only_text(lua_path);
    EXPECT_EQ(eval(only_text.L, "return SUPPORT_FORM"), "lua");
    EXPECT_EQ(eval(only_text.L, "return ENV_SETUP_FORM"), "lua");
  }
  std::string twin_source = tmp.write("twin_source.txt", support_source(tmp.path(), "lbin"));
  ASSERT_TRUE(make_lbin(twin_source, tmp / "support.lbin"));
  ASSERT_EQ(kvf_test::read_file(tmp / "support.lbin").substr(0, 4), "\x1bLua");
  PreparedState both(lua_path);
  EXPECT_EQ(eval(both.L, "return SUPPORT_FORM"), "lbin");
  EXPECT_EQ(eval(both.L, "return ENV_SETUP_FORM"), "lbin");
  EXPECT_EQ(eval(both.L, "return package.loaded.kvf_env_setup ~= nil"), "true");
}

TEST(LuaPreparation, PathMacros) {
  ScopedEnv no_dev("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  DeveloperRoot root("");
  TempFolder tmp;
  ScopedEnv program_files("PROGRAMFILES", tmp.path().c_str());
  ScopedEnv unset("KVF_TEST_UNSET_MACRO", nullptr);
  std::string product = tmp.path() + "/Orrenhall/Zelphar 2";
  tmp.write("kvf_env_setup.lua", "");
  tmp.write("Orrenhall/Zelphar 2/support.lua", support_source(tmp.path(), "installed"));
  // A folder literally named like the unset macro: reached only when the
  // macro text stays in the path unchanged.
  tmp.write("$(KVF_TEST_UNSET_MACRO)/support.lua", support_source(tmp.path(), "literal"));
  // ".lua" inside a folder name is replaced for the twin as well.
  tmp.write("scripts.lua/support.lua", support_source(tmp.path(), "text"));
  std::string twin_source = tmp.write("twin.txt", support_source(tmp.path(), "twin"));
  std::filesystem::create_directories(tmp / "scripts.lbin");
  ASSERT_TRUE(make_lbin(twin_source, tmp / "scripts.lbin/support.lbin"));

  struct Case {
    std::string path;
    const char* form;
  } cases[] = {
      {"$(PROGRAMFILES)\\Orrenhall\\Zelphar 2\\support.lua", "installed"},
      {"$(programfiles)\\Orrenhall\\Zelphar 2\\support.lua", "installed"},
      {"$(ProgramFiles)/Orrenhall/Zelphar 2/support.lua", "installed"},
      {tmp.path() + "/$(KVF_TEST_UNSET_MACRO)/support.lua", "literal"},
      {"$(KVF_TEST_UNSET_MACRO)\\Orrenhall\\Zelphar 2\\support.lua", "nil"},
      {tmp.path() + "/scripts.lua/support.lua", "twin"},
  };
  for (const Case& c : cases) {
    PreparedState s(c.path);
    EXPECT_EQ(eval(s.L, "return tostring(SUPPORT_FORM)"), c.form) << c.path;
  }
}

TEST(LuaPreparation, MacroValues) {
  TempFolder tmp;
  ScopedEnv appdata("APPDATA", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", (tmp / "config").c_str());
  ScopedEnv x86("PROGRAMFILES(X86)", nullptr);
  ScopedEnv common("COMMONPROGRAMFILES", (tmp / "common").c_str());
  ScopedEnv plain("KVF_TEST_PLAIN", "plain value");
  PreparedState s("");
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string exe_path(exe, static_cast<size_t>(n));
  std::string folder = exe_path.substr(0, exe_path.rfind('/'));
  std::string name = exe_path.substr(exe_path.rfind('/') + 1);
  EXPECT_EQ(eval(s.L, "return os.getenv('MODULEPATH')"), folder);
  EXPECT_EQ(eval(s.L, "return os.getenv('modulename')"), name);
  EXPECT_EQ(name.find('.'), std::string::npos);
  EXPECT_EQ(eval(s.L, "return '[' .. os.getenv('MODULEBASENAME') .. ']'"), "[]");
  EXPECT_EQ(eval(s.L, "return os.getenv('AppData')"), tmp / "config");
  EXPECT_EQ(eval(s.L, "return utf8.getuserdatapath()"), tmp / "config");
  // Unset, a program folder is the folder of the file holding the engine.
  EXPECT_EQ(eval(s.L, "return os.getenv('PROGRAMFILES(X86)')"), folder);
  EXPECT_EQ(eval(s.L, "return os.getenv('CommonProgramFiles')"), tmp / "common");
  EXPECT_EQ(eval(s.L, "return os.getenv('KVF_TEST_PLAIN')"), "plain value");
  EXPECT_EQ(eval(s.L, "return select('#', os.getenv('kvf_test_plain'))"), "0");
  {
    ScopedEnv set_appdata("APPDATA", "/somewhere/roaming");
    EXPECT_EQ(eval(s.L, "return os.getenv('APPDATA')"), "/somewhere/roaming");
  }
}

TEST(LuaPreparation, InstallRootOfALibrary) {
  struct Case {
    const char* file;
    const char* root;
  };
  const Case cases[] = {
      {"/home/u/.vst/Zelphar 2 Shared.so", "/home/u/.vst"},
      {"/usr/local/lib/vst/Zelphar 2 Shared.so", "/usr/local/lib/vst"},
      {"/Zelphar 2 Shared.so", "/"},
      // The 32-bit programs of a product: three folders up.
      {"/home/u/.vst/Orrenhall/Zelphar 2/bin32/Zelphar 2 Shared.bin", "/home/u/.vst"},
      {"/Orrenhall/Zelphar 2/bin32/Zelphar 2 Shared.bin", "/"},
      {"/x/bin32/Zelphar 2 Shared.bin", "/x/bin32"},  // no three folders above
      {"/x/y/z/mybin32/Zelphar 2 Shared.so", "/x/y/z/mybin32"},
      {"/x/y/bin32/z/Zelphar 2 Shared.so", "/x/y/bin32/z"},
      {"Zelphar 2 Shared.so", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kvf_install_root_of(c.file), c.root) << c.file;
}

namespace {

// A developer tree holding both probe files.
std::string make_developer_tree(const TempFolder& tmp) {
  tmp.write("dev/products/zelphar_2/lua/shared/app_info.lua", "");
  tmp.write("dev/src/lua/shared/platform.lua", "");
  return tmp / "dev";
}

} // namespace

TEST(LuaPreparation, DeveloperTreeReplacesTheSupportScript) {
  TempFolder tmp;
  DeveloperRoot root(make_developer_tree(tmp));
  tmp.write("kvf_env_setup.lua", "");
  std::string support = tmp.write("support.lua", support_source(tmp.path(), "support"));
  ScopedEnv dev("KVF_LOAD_FROM_BUILD_DIRECTORY", "0"); // any non-empty value
  PreparedState s(support);
  std::string r = tmp / "dev";
  std::string p = r + "/products/zelphar_2/lua";
  std::string entries = p + "/gui/?.lua;" + p + "/synth/?.lua;" + p + "/shared/?.lua;" + r +
                        "/src/lua/gui/?.lua;" + r + "/src/lua/synth/?.lua;" + r + "/src/lua/shared/?.lua;";
  EXPECT_EQ(eval(s.L, "return DEV_ROOT"), r);
  EXPECT_EQ(eval(s.L, "return PRODUCT_ROOT"), r + "/products/zelphar_2");
  std::string path = eval(s.L, "return package.path");
  EXPECT_EQ(path.substr(0, entries.size()), entries);
  EXPECT_GT(path.size(), entries.size());
  EXPECT_EQ(eval(s.L, "return SUPPORT_FORM"), "nil");
}

TEST(LuaPreparation, DeveloperPathRefusals) {
  TempFolder tmp;
  std::string tree = make_developer_tree(tmp);
  ScopedEnv no_dev("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  PreparedState s("");
  std::string path_before = eval(s.L, "return package.path");
  {
    DeveloperRoot empty("");
    EXPECT_FALSE(lua_load_from_build_directory(s.L));
  }
  {
    DeveloperRoot missing(tmp / "elsewhere");
    EXPECT_FALSE(lua_load_from_build_directory(s.L));
  }
  {
    // Only one probe file present.
    TempFolder half;
    half.write("products/zelphar_2/lua/shared/app_info.lua", "");
    DeveloperRoot partial(half.path());
    EXPECT_FALSE(lua_load_from_build_directory(s.L));
  }
  EXPECT_EQ(eval(s.L, "return package.path"), path_before);
  EXPECT_EQ(eval(s.L, "return DEV_ROOT"), "nil");
  {
    // Written with backslashes, the root still names the tree.
    std::string backslashed = tree;
    for (char& c : backslashed) c = c == '/' ? '\\' : c;
    DeveloperRoot root(backslashed);
    EXPECT_TRUE(lua_load_from_build_directory(s.L));
    EXPECT_EQ(eval(s.L, "return DEV_ROOT"), tree);
  }
  {
    // Without PRODUCT_DIRECTORY there is no product tree to find.
    PreparedState bare("", "");
    DeveloperRoot root(tree);
    EXPECT_FALSE(lua_load_from_build_directory(bare.L));
  }
  EXPECT_EQ(lua_gettop(s.L), 0);
}

TEST(LuaPreparation, FailingSupportScriptFallsBackToTheDeveloperTree) {
  TempFolder tmp;
  DeveloperRoot root(make_developer_tree(tmp));
  ScopedEnv no_dev("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  std::string broken = tmp.write("support.lua", "error('broken support script')");
  PreparedState s(broken);
  EXPECT_EQ(eval(s.L, "return DEV_ROOT"), tmp / "dev");
}

// --- Call helpers ----------------------------------------------------------------

class LuaCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    L = lua_state_new(nullptr);
    lua_prepare_environment(L, nullptr, nullptr);
  }
  void TearDown() override { lua_state_close(L); }
  lua_State* L = nullptr;
};

TEST_F(LuaCalls, RunStringLeavesExactlyNValues) {
  EXPECT_TRUE(lua_run_string(L, "return 1, 2, 3", 2));
  ASSERT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tonumber(L, 1), 1);
  EXPECT_EQ(lua_tonumber(L, 2), 2);
  lua_settop(L, 0);
  EXPECT_TRUE(lua_run_string(L, "return 1", 3));
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_TRUE(lua_isnil(L, 3));
  lua_settop(L, 0);
  EXPECT_FALSE(lua_run_string(L, "error('boom')", 2));
  ASSERT_EQ(lua_gettop(L), 2);
  EXPECT_NE(std::string(lua_tostring(L, 1)).find("boom"), std::string::npos);
  EXPECT_TRUE(lua_isnil(L, 2));
  lua_settop(L, 0);
  EXPECT_FALSE(lua_run_string(L, "this is not lua", 0));
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_FALSE(lua_run_string(L, "error('x')", 0));
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCalls, TableFunctionsAndCallbacks) {
  lua_run_string(L, "callbacks = { idle = function() IDLE = (IDLE or 0) + 1 end, bad = function() error('x') end }"
                    " ; notATable = 5 ; plainFunction = function() end",
                 0);
  struct Case {
    const char* name;
    const char* table;
    bool found;
  } cases[] = {
      {"idle", "callbacks", true}, {"missing", "callbacks", false}, {"idle", "noSuchTable", false},
      {"idle", "notATable", false}, {"plainFunction", nullptr, true}, {"nothing", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lua_get_table_function(L, c.name, c.table), c.found) << c.name;
    EXPECT_EQ(lua_gettop(L), 1) << c.name; // exactly one value pushed
    lua_settop(L, 0);
  }
  lua_get_table_function(L, "idle", "notATable");
  EXPECT_EQ(lua_tonumber(L, -1), 5); // the global's value itself
  lua_settop(L, 0);

  EXPECT_TRUE(lua_get_callback(L, "idle"));
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);
  EXPECT_FALSE(lua_get_callback(L, "missing"));
  EXPECT_EQ(lua_gettop(L), 0);

  EXPECT_TRUE(lua_call_table_function(L, "idle", "callbacks", 0));
  EXPECT_EQ(eval(L, "return IDLE"), "1");
  EXPECT_FALSE(lua_call_table_function(L, "bad", "callbacks", 0));
  EXPECT_EQ(lua_gettop(L), 0);

  // A missing callback called on every worker pass leaves the stack alone.
  lua_pushinteger(L, 42);
  for (int i = 0; i < 10000; ++i) {
    lua_call_table_function(L, "missing", "callbacks", 0);
    lua_call_table_function(L, "idle", "noSuchTable", 0);
    lua_get_callback(L, "missing");
  }
  EXPECT_EQ(lua_gettop(L), 1);
  lua_run_string(L, "callbacks = nil", 0);
  for (int i = 0; i < 10000; ++i) lua_get_callback(L, "idle");
  EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(LuaCalls, ScriptTextsWithArguments) {
  ASSERT_TRUE(lua_load_script_text(L, "return arg[1] + arg[2]"));
  lua_pushnumber(L, 2);
  lua_pushnumber(L, 3);
  LuaCallResult sum = lua_call_collect_results(L, 2);
  EXPECT_FALSE(sum.error);
  ASSERT_EQ(sum.values.size(), 1u);
  EXPECT_EQ(sum.values[0].kind, LuaValue::NUMBER);
  EXPECT_EQ(sum.values[0].number, 5.0);
  EXPECT_EQ(lua_gettop(L), 0);

  ASSERT_TRUE(lua_load_script_text(L, "error('runtime trouble ' .. arg[1])"));
  lua_pushstring(L, "here");
  testing::internal::CaptureStdout();
  LuaCallResult failed = lua_call_collect_results(L, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(failed.error);
  EXPECT_TRUE(failed.values.empty());
  EXPECT_EQ(out.rfind("Error: ", 0), 0u);
  EXPECT_NE(out.find("runtime trouble here"), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(lua_gettop(L), 0);

  EXPECT_FALSE(lua_load_script_text(L, "return +"));
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaCalls, LockedCallResults) {
  t_lock lock = critical_section_new();
  LockedLuaState locked{L, lock};
  LuaCallResult r = LuaCallResult::call(locked, "return 1, 'a', true, {}, nil");
  EXPECT_FALSE(r.error);
  ASSERT_EQ(r.values.size(), 5u);
  EXPECT_EQ(r.values[0].kind, LuaValue::NUMBER);
  EXPECT_EQ(r.values[0].number, 1.0);
  EXPECT_EQ(r.values[1].kind, LuaValue::STRING);
  EXPECT_EQ(r.values[1].text, "a");
  EXPECT_EQ(r.values[2].kind, LuaValue::BOOLEAN);
  EXPECT_TRUE(r.values[2].flag);
  EXPECT_EQ(r.values[3].kind, LuaValue::OTHER);
  EXPECT_EQ(r.values[4].kind, LuaValue::OTHER);

  LuaCallResult bad = LuaCallResult::call(locked, "return (");
  EXPECT_TRUE(bad.error);
  EXPECT_TRUE(bad.values.empty());

  // Arguments travel in order, all four kinds, zero bytes included.
  LuaCallResult args = LuaCallResult::call(
      locked, "return type(arg[1]), arg[2], #arg[3], arg[4] == nil", LuaValue::boolean(false),
      LuaValue::fromNumber(2.5), LuaValue::fromString(std::string("a\0b", 3)), LuaValue());
  ASSERT_EQ(args.values.size(), 4u);
  EXPECT_EQ(args.values[0].text, "boolean");
  EXPECT_EQ(args.values[1].number, 2.5);
  EXPECT_EQ(args.values[2].number, 3.0);
  EXPECT_TRUE(args.values[3].flag);
  LuaCallResult one = LuaCallResult::call(locked, "return arg[1] * 2", LuaValue::fromNumber(21));
  EXPECT_EQ(one.values.at(0).number, 42.0);

  // The lock is held during the call.
  LuaCallResult held = LuaCallResult::call(locked, "return 1");
  EXPECT_TRUE(critical_section_try_enter(lock));
  critical_section_leave(lock);
  EXPECT_EQ(lua_gettop(L), 0);
  critical_section_free(lock);
  (void)held;
}

// --- Host information text ------------------------------------------------------

TEST(HostInfoText, EscapesKeepOneStatementPerLine) {
  EXPECT_EQ(plugin_host_info_text_for(nullptr), "plugInFormat='VST2'\n");
  EXPECT_EQ(plugin_host_info_text_for("Say \"hi\" it's C:\\x"),
            "plugInHostName='Say \\\"hi\\\" it\\'s C:\\\\x'\nplugInFormat='VST2'\n");
  const std::string nasty[] = {
      "plain", "quote ' \" \\ mix", std::string("line\nbreak\rreturn"), std::string("nul\0" "1 after", 11),
      "trailing backslash \\", "",
  };
  for (const std::string& product : nasty) {
    std::string text = plugin_host_info_text_for(product.data(), product.size());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << product;
    lua_State* L = lua_state_new(nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadstring(L, text.c_str()), 0) << text;
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_getglobal(L, "plugInHostName");
    size_t n = 0;
    const char* name = lua_tolstring(L, -1, &n);
    EXPECT_EQ(std::string(name, n), product);
    lua_close(L);
  }
}

TEST(LuaQuote, LiteralsReadBackExactly) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  all += std::string("\0" "123", 4);
  std::string literal = lua_quote_string(all.data(), all.size());
  lua_State* L = lua_state_new(nullptr);
  ASSERT_EQ(luaL_loadstring(L, ("return " + literal).c_str()), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  EXPECT_EQ(std::string(s, n), all);
  lua_close(L);
}

// Last: the flag is process-wide and never cleared.
TEST(LuaPreparation, StandaloneFlagIsPublished) {
  ScopedEnv no_dev("KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr);
  lua_set_standalone_flag();
  EXPECT_TRUE(lua_standalone_flag());
  PreparedState s("");
  EXPECT_EQ(eval(s.L, "return KVF_IS_STANDALONE"), "true");
}
