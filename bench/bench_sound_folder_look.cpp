// How long a look at the player's sounds' folder holds the folder's lock:
// the controller's catalogue (product/sound_library.lua) looks again after
// one sound file was renamed in the folder, as an idle pass does when the
// folder changed, and writes the index with the sound's new name. The lock
// is what another instance's look waits for (at most 200 ms), and a look
// runs in the idle pass, under the controller's lock that a host's state
// load waits for.
//
// BM_LookAfterARename/sounds/numbered, with that many of the player's
// sounds in the folder (112: every number given; 1000: most without one),
// the sound renamed one with a number (1: the index is written, and
// flushed to the disk) or without (0: the index stays): the time the lock
// is held (manual time), and as counters the whole look ("look_ms") and how
// often the lock was taken ("held_per_look").
// BM_FirstLook/sounds: a new instance's first look at a folder of that many
// sounds that have no numbers yet (the index removed before each look):
// every sound that takes a number is read, and the index written.
//
// The scripts are the build's (<build>/install_root, beside this program),
// or those of the install root KVF_BENCH_INSTALL_ROOT names, to time two
// versions with one program; the folder is a temporary one on the disk the
// system keeps them on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <lua.hpp>

#include "bench/brief_run.h"
#include "lua/libkvf.h"

namespace {

std::string productFolder() {
  const char* other = std::getenv("KVF_BENCH_INSTALL_ROOT");
  const std::filesystem::path root =
      other && *other ? std::filesystem::path(other)
                      : std::filesystem::read_symlink("/proc/self/exe").parent_path() / "install_root";
  return (root / "Orrenhall" / "Zelphar 2").string();
}

int now(lua_State* L) {
  lua_pushnumber(L, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
  return 1;
}

// The catalogue over `count` sounds, its lock timed. `look()` renames one
// sound (numbered 1: one with a number; else the last) back and forth and
// looks; `firstLook()` looks with a new catalogue and no index. Each answers
// the seconds the lock was held, the whole look's, and how often the lock
// was taken.
const char* const kSetup = R"(
local count, numbered = ...
callbacks = {}
appInfo = require 'app_info'
params = require 'params'
util = require 'util'
local library = require 'sound_library'
local folder = library.userFolder()
local path = ''
for part in folder:gmatch('[^/]+') do path = path .. '/' .. part pcall(utf8.mkdir, path) end
local text = library.stateText(library.defaults())
for k = 1, count do utf8.writereplacing(string.format('%s/Sound %04d.txt', folder, k), text) end
local held, takes = 0, 0
local lockfolder = utf8.lockfolder
utf8.lockfolder = function(...)
  local lock, message = lockfolder(...)
  if not lock then return nil, message end
  local start = now()
  takes = takes + 1
  return { unlock = function() lock:unlock() held = held + now() - start end }
end
local catalogue = library.newCatalogue(true)
catalogue:refresh()
local renamed = false
function look()
  local a = string.format('%s/Sound %04d.txt', folder, numbered == 1 and 1 or count)
  local b = folder .. '/Renamed.txt'
  if renamed then a, b = b, a end
  os.rename(a, b)
  renamed = not renamed
  held, takes = 0, 0
  local start = now()
  catalogue:refresh()
  return held, now() - start, takes
end
function firstLook()
  os.remove(folder .. '/' .. library.NUMBERS_FILE)
  held, takes = 0, 0
  local start = now()
  library.newCatalogue(true):refresh()
  return held, now() - start, takes
end
)";

// Runs the setup over state.range(0) sounds (`numbered` as the rename's
// case), then the Lua function `step` once an iteration.
void measureLooks(benchmark::State& state, const char* step, int numbered) {
  const std::string home = std::filesystem::temp_directory_path() / ("kvf_look_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("APPDATA", home.c_str(), 1);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  libkvf_open(L);
  lua_register(L, "now", now);
  const std::string path = "package.path = '" + productFolder() + "/?.lua;' .. package.path";
  if (luaL_dostring(L, path.c_str()) != 0 || luaL_loadstring(L, kSetup) != 0 ||
      (lua_pushinteger(L, state.range(0)), lua_pushinteger(L, numbered), lua_pcall(L, 2, 0, 0)) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    std::filesystem::remove_all(home);
    return;
  }
  double look = 0, takes = 0;
  for (auto _ : state) {
    lua_getglobal(L, step);
    if (lua_pcall(L, 0, 3, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    state.SetIterationTime(lua_tonumber(L, -3));
    look += lua_tonumber(L, -2);
    takes += lua_tonumber(L, -1);
    lua_pop(L, 3);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["look_ms"] = n > 0 ? look / n * 1e3 : 0;
  state.counters["held_per_look"] = n > 0 ? takes / n : 0;
  lua_close(L);
  std::filesystem::remove_all(home);
}

void BM_LookAfterARename(benchmark::State& state) { measureLooks(state, "look", static_cast<int>(state.range(1))); }
// (A brief run has 120 sounds for the 1000: the 8 past the numbered 112
// still take the path of sounds without a number.)
BENCHMARK(BM_LookAfterARename)
    ->Args({112, 1})
    ->Args({bench_brief::pick(1000, 120), 1})
    ->Args({bench_brief::pick(1000, 120), 0})
    ->Apply(bench_brief::once)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstLook(benchmark::State& state) { measureLooks(state, "firstLook", 0); }
BENCHMARK(BM_FirstLook)->Arg(112)->Apply(bench_brief::once)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
