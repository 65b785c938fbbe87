// The plug-in libraries keep their own code to themselves: what the engine
// and the loaders export and take from outside (read with nm and readelf),
// and the engine playing in a host program that exports a Lua of its own.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/loaders/loader_test_support.h"
#include "tests/support/command_output.h"

using namespace e2e;
using kvf_test::quoted;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The names of the dynamic symbols nm lists with these options.
std::set<std::string> dynamicSymbols(const std::string& library, const std::string& options) {
  const kvf_test::CommandResult r =
      kvf_test::run_command(std::string(KVF_NM) + " -D " + options + " " + quoted(library) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> names;
  for (const std::string& line : lines(r.out)) names.insert(line.substr(line.rfind(' ') + 1));
  return names;
}

std::string dynamicSection(const std::string& library) {
  const kvf_test::CommandResult r = kvf_test::run_command(std::string(KVF_READELF) + " -d " + quoted(library) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

}  // namespace

TEST(SealedEngine, ExportsItsEntryAloneAndTakesNoLibraryAHostMayHoldToo) {
  EXPECT_EQ(dynamicSymbols(libraryPath(), "--defined-only"), std::set<std::string>{"VSTPluginMain"});
  // Nothing of Lua, zlib, libpng, libjpeg or FreeType is taken from outside:
  // all of it is inside, bound at link time.
  const std::regex carried("^(lua|luaL|luaopen)_.*|^(inflate|deflate|crc32|adler32|compress|uncompress)|"
                           "^png_.*|^jpeg_.*|^FT_.*|^Brotli.*");
  for (const std::string& name : dynamicSymbols(libraryPath(), "--undefined-only"))
    EXPECT_FALSE(std::regex_search(name, carried)) << name;
  // The shared libraries it needs are those cmake/Sealed.cmake leaves
  // shared (and a sanitizer's runtime).
  const std::string dynamic = dynamicSection(libraryPath());
  const std::regex needed("\\(NEEDED\\)[^\\[]*\\[([^\\]]*)\\]");
  const std::regex allowed("lib(X11|hwy|uuid|stdc\\+\\+|m|gcc_s|c|asan|ubsan|tsan)\\.so\\..*|ld-linux-x86-64\\.so\\.2");
  int count = 0;
  for (std::sregex_iterator i(dynamic.begin(), dynamic.end(), needed), end; i != end; ++i, ++count)
    EXPECT_TRUE(std::regex_match((*i)[1].str(), allowed)) << (*i)[1].str();
  EXPECT_GT(count, 3) << dynamic;
  // Every reference to its own symbols bound inside, and no code pages the
  // loader would have to write to.
  EXPECT_NE(dynamic.find("SYMBOLIC"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("TEXTREL"), std::string::npos) << dynamic;

  // The loaders export their entry points alone, and take no Lua either.
  EXPECT_EQ(dynamicSymbols(loader_test::proxyPath(), "--defined-only"),
            (std::set<std::string>{"VSTPluginMain", "main"}));
  EXPECT_EQ(dynamicSymbols(loader_test::aaxPath(), "--defined-only"),
            std::set<std::string>{"kvf_aax_plugin_entry"});
  for (const std::string& loader : {loader_test::proxyPath(), loader_test::aaxPath()})
    EXPECT_EQ(dynamicSection(loader).find("liblua"), std::string::npos) << loader;
}

TEST(SealedEngine, PlaysInAHostThatExportsALuaOfItsOwnBesideTheProxysCopy) {
  // The engine loaded directly and, in the same process, the proxy's private
  // copy of it; two instances of each. The host's own Lua 5.3 is global and
  // comes first in the process's symbol scope.
  LibraryEnvironment environment;
  loader_test::ProxyWorld world;
  ASSERT_TRUE(loader_test::storeFolderValue(std::string(KVF_BINARY_DIR) + "/vst64"));
  const std::string host = std::string(KVF_BINARY_DIR) + "/tests/kvf_hostile_lua_host";
  const std::string symbols = kvf_test::command_output(std::string(KVF_NM) + " -D --defined-only " + quoted(host));
  ASSERT_NE(symbols.find(" T lua_rawset\n"), std::string::npos) << "the host exports no Lua";

  const kvf_test::CommandResult run = kvf_test::run_command(quoted(host) + " " + quoted(libraryPath()) + " " +
                                                            quoted(loader_test::proxyPath()) + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> out = lines(run.out);
  ASSERT_EQ(out.size(), 5u) << run.out;
  EXPECT_EQ(out[0], "host Lua 5.3 42");

  const size_t parameters = productParameters().size();
  ASSERT_GT(parameters, 0u);
  std::string displays[2][2];
  for (int k = 0; k < 4; ++k) {
    const std::string& line = out[1 + k];
    const std::string library = k < 2 ? libraryPath() : loader_test::proxyPath();
    ASSERT_EQ(line.compare(0, library.size() + 1, library + " "), 0) << line;
    int instance = -1, finite = 0;
    unsigned count = 0;
    float first = 0.0f;
    char display[64] = {};
    double level = 0.0, peak = 0.0;
    ASSERT_EQ(std::sscanf(line.c_str() + library.size(), " %d params %u first %f '%63[^']' rms %lf peak %lf finite %d",
                          &instance, &count, &first, display, &level, &peak, &finite),
              7)
        << line;
    EXPECT_EQ(instance, k % 2);
    EXPECT_EQ(count, parameters) << line;
    EXPECT_NEAR(first, instance == 0 ? 0.6f : 0.9f, 1e-6f) << line;
    EXPECT_EQ(finite, 1) << line;
    EXPECT_GT(level, 0.005) << line;
    EXPECT_LE(peak, 1.0) << line;
    displays[k / 2][k % 2] = display;
  }
  // Each instance converts its own value: the two instances of one library
  // show different texts, and both libraries show the same pair.
  EXPECT_NE(displays[0][0], displays[0][1]);
  EXPECT_EQ(displays[1][0], displays[0][0]);
  EXPECT_EQ(displays[1][1], displays[0][1]);
}
