// Program numbers as the player's sounds change: two instances at once,
// each on a thread of its own, saving, saving again, renaming (as a file
// manager does) and deleting sounds in the one folder, each looking at the
// folder now and then, as its idle pass does once a second; a sound
// renamed in the folder while another file takes its old name; and a file
// that has a renamed sound's inode but not its time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/plugin/sound_folder_fixture.h"

namespace {

// One instance's changes. `step()` makes one: a new sound (its name from a
// pool of the instance's letter, so that names come back), a sound of its
// own saved again, renamed or deleted; then, now and then, it looks at the
// folder (a save looks at once).
// `numbers()` answers its program table as "program=sound ...": every sound
// carries a Volume of its own, from which the sound is known.
const char* const kChanges = R"(
local letter, seed = ...
math.randomseed(seed)
local folder = library.userFolder()
local own, count, made = {}, 0, 0
local function freeName()
  for _ = 1, 100 do
    local n = string.format('%s%02d', letter, math.random(0, 23))
    if not own[n] then return n end
  end
end
local function anyOwn()
  local names = {}
  for n in pairs(own) do names[#names + 1] = n end
  table.sort(names)
  return names[math.random(1, math.max(1, #names))]
end
local function volume(sound) return -20 - sound / 1024 end
function step()
  local r, some = math.random(), anyOwn()
  if some == nil or (r < 0.3 and count < 16) then
    local n = freeName()
    made = made + 1
    own[n], count = made * 2 + (letter == 'A' and 0 or 1), count + 1
    engine.save(n, volume(own[n]))
  elseif r < 0.5 then
    engine.save(some, volume(own[some]))
  elseif r < 0.8 then
    local n = freeName()
    if n and os.rename(folder .. '/' .. some .. '.txt', folder .. '/' .. n .. '.txt') then
      own[n], own[some] = own[some], nil
    end
  else
    library.deleteUserSound(some)
    own[some], count = nil, count - 1
  end
  if math.random() < 0.4 then engine.later() end
end
function numbers()
  local t = {}
  for p = 16, #engine.rows - 1 do
    local v = engine.rows[p + 1][1]
    if v == v then t[#t + 1] = p .. '=' .. math.floor((-20 - v) * 1024 + 0.5) end
  end
  return table.concat(t, ' ')
end
)";

// A user data folder in memory where the system has one (/dev/shm), so
// that the flush of every save and index costs nothing and the changes
// come fast; else a temporary folder on the disk.
class FastFolder {
 public:
  FastFolder() {
    if (std::filesystem::is_directory("/dev/shm")) {
      path_ = "/dev/shm/kvf_sound_numbers_" + std::to_string(::getpid());
      std::filesystem::create_directories(path_);
    } else {
      path_ = disk_.path();
    }
  }
  ~FastFolder() {
    std::error_code ec;
    if (path_ != disk_.path()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  kvf_test::TempFolder disk_;
  std::string path_;
};

class SoundNumbers : public SoundFolderStates {
 protected:
  // The program each sound was first seen at in a program table, and every
  // other it was seen at.
  std::mutex mutex;
  std::map<long, int> firstProgram;
  std::set<std::pair<long, int>> moved;
  std::string moves;

  void note(const std::string& table, char who, int round) {
    std::istringstream in(table);
    std::string pair;
    std::lock_guard<std::mutex> lock(mutex);
    while (in >> pair) {
      const size_t eq = pair.find('=');
      const int program = std::stoi(pair.substr(0, eq));
      const long sound = std::stol(pair.substr(eq + 1));
      const int first = firstProgram.emplace(sound, program).first->second;
      if (program != first && moved.emplace(sound, program).second)
        moves += std::string(1, who) + ", change " + std::to_string(round) + ": sound " + std::to_string(sound) +
                 " at " + std::to_string(program) + ", first seen at " + std::to_string(first) + "\n";
    }
  }
};

// 100 changes an instance, two instances at once: no sound is ever seen at
// two numbers, in either instance's table (a deleted sound never comes
// back here). A look that reads the folder while the other instance
// changes it and the index must never write what it saw to the index, and
// a file renamed to a name another had before the last look is still the
// file it was.
TEST_F(SoundNumbers, TwoInstancesChangingOneFolderNeverMoveANumber) {
  const int changes = 100;
  const FastFolder fast;
  const kvf_test::ScopedEnv there("APPDATA", fast.path().c_str());
  lua_State* states[2] = {instance(), instance()};
  std::string errors[2];
  const auto work = [&](int k) {
    lua_State* s = states[k];
    const char letter = k == 0 ? 'A' : 'B';
    const auto failed = [&] {
      errors[k] = lua_tostring(s, -1);
      return true;
    };
    if (luaL_loadstring(s, kChanges) != 0 && failed()) return;
    lua_pushstring(s, std::string(1, letter).c_str());
    lua_pushinteger(s, 1 + k + 2 * ::testing::UnitTest::GetInstance()->random_seed());
    if (lua_pcall(s, 2, 0, 0) != 0 && failed()) return;
    for (int change = 0; change < changes; ++change) {
      lua_getglobal(s, "step");
      if (lua_pcall(s, 0, 0, 0) != 0 && failed()) return;
      lua_getglobal(s, "numbers");
      if (lua_pcall(s, 0, 1, 0) != 0 && failed()) return;
      note(lua_tostring(s, -1), letter, change);
      lua_pop(s, 1);
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  EXPECT_EQ(moves, "") << "among " << firstProgram.size() << " sounds";
  EXPECT_GT(firstProgram.size(), 20u);
}

// A sound renamed in the folder keeps its number when another file takes its
// old name before any look: a new sound saved under it, or another sound
// renamed to it.
TEST_F(SoundNumbers, ARenamedSoundKeepsItsNumberWhenAnotherFileTakesItsOldName) {
  lua_State* a = instance();
  in(a, "engine.save('Aaa', -20) engine.save('Bbb', -21) engine.save('Ccc', -22)");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20 17=-21 18=-22");
  std::filesystem::rename(folder() + "/Aaa.txt", folder() + "/Zed.txt");
  in(a, "engine.save('Aaa', -25)");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20 17=-21 18=-22 19=-25");
  EXPECT_NE(ask(a, "engine.last('sounds ')").find("\n19\tu\t\tAaa\t\n17\tu\t\tBbb\t\n18\tu\t\tCcc\t\n16\tu\t\tZed\t"),
            std::string::npos);
  std::filesystem::rename(folder() + "/Bbb.txt", folder() + "/Yyy.txt");
  std::filesystem::rename(folder() + "/Ccc.txt", folder() + "/Bbb.txt");
  in(a, "engine.later() callbacks.dispatchGUIMessage('sound list')");
  EXPECT_EQ(ask(a, "engine.table()"), "16=-20 17=-21 18=-22 19=-25");
  EXPECT_NE(ask(a, "engine.last('sounds ')").find("\n19\tu\t\tAaa\t\n18\tu\t\tBbb\t\n17\tu\t\tYyy\t"),
            std::string::npos);
}

// The index names Aaa's file by an inode that another file, Bbb, has now.
// With the time the index holds for it, Bbb is Aaa's file renamed (and Aaa
// a new one): Bbb keeps the number. With another time, Bbb is a new file
// that was given the inode an earlier Aaa freed when it was saved again:
// Aaa keeps the number.
TEST_F(SoundNumbers, AnInodeFollowedToAnotherNameIsTheSameFileOnlyWithItsTime) {
  const struct {
    bool sameTime;
    const char* table;
  } cases[] = {{true, "16=-21 17=-20"}, {false, "16=-20 17=-21"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sameTime ? "renamed" : "a new file");
    std::filesystem::remove_all(folder());
    lua_State* maker = instance();
    file("Aaa.txt", soundText(maker, -20));
    file("Bbb.txt", soundText(maker, -21));
    struct stat info {};
    ASSERT_EQ(::stat((folder() + "/Bbb.txt").c_str(), &info), 0);
    char time[64];
    std::snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(info.st_mtim.tv_sec) + (c.sameTime ? 0 : 1),
                  static_cast<long>(info.st_mtim.tv_nsec));
    file("Program numbers", "Zelphar 2 program numbers 1\n16\tAaa\t" + std::to_string(info.st_ino) + "\t" + time + "\n");
    lua_State* a = instance();
    EXPECT_EQ(ask(a, "engine.table()"), c.table);
  }
}

}  // namespace
