// Helpers of the script-host tests: temporary folders, environment variables
// set for one test, captured debugger output, and running Lua snippets.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <lua.hpp>

#include "platform/debug_output.h"

namespace kvf_test {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/kvf_lua_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes the file (making its folders) and answers its full path.
  std::string write(const std::string& relative, const std::string& content) const {
    std::string full = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full;
  }

 private:
  std::string path_;
};

// Sets (or, with null, unsets) an environment variable until destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Collects everything written to the debugger output until destruction,
// from any thread; read() takes a copy while other threads may still write.
class DebugCapture {
 public:
  DebugCapture() {
    text().clear();
    kvf_set_debug_output_sink([](const char* t) {
      std::lock_guard<std::mutex> guard(mutex());
      text() += t;
    });
  }
  ~DebugCapture() { kvf_set_debug_output_sink(nullptr); }
  static std::string& text() {
    static std::string captured;
    return captured;
  }
  static std::string read() {
    std::lock_guard<std::mutex> guard(mutex());
    return text();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
};

// Runs the snippet and answers its single result as text (tostring), or
// "ERROR: message". The stack is left as found.
inline std::string eval(lua_State* L, const std::string& code) {
  int top = lua_gettop(L);
  std::string out;
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    out = std::string("ERROR: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
  } else {
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, -2);
    lua_call(L, 1, 1);
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    out.assign(s ? s : "", n);
  }
  lua_settop(L, top);
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace kvf_test
