// The player's sounds' folder through the plug-in's entry point: whatever
// the folder holds (1000 sounds, a file of 300 MB, a named pipe, a link to
// an endless device, binary data, refused names), an instance is made at
// once, reads little and takes little memory, and program 16 plays the
// player's first sound; a running instance follows the folder as another
// instance or the player changes it, and a later instance plays the same
// numbers. (What the editor's list shows: test_product_sound_folder.cpp.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

// A field of /proc/self/io or /proc/self/status ("rchar", "VmHWM", ...).
double procField(const char* file, const char* field) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atof(line.c_str() + key.size());
  return 0;
}

class InstrumentSoundFolder : public InstrumentInstanceTest {
 protected:
  std::string sounds() const { return home.path() + "/Orrenhall/Zelphar 2/Sounds"; }
  void file(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(sounds());
    std::ofstream(sounds() + "/" + name, std::ios::binary) << content;
  }
  // A whole sound of this instrument with Volume `volume`.
  std::string soundText(int volume) const {
    std::string text = "Zelphar 2 state 2\n";
    for (const ParameterDescription& p : productParameters())
      text += p.key + "=" + (p.key == "volume" ? std::to_string(volume) : defaultOf(p.key)) + "\n";
    return text;
  }
  // The chunk of an instance at the defaults names every value.
  std::string defaultOf(const std::string& key) const {
    const size_t at = defaults_.find("\n" + key + "=");
    return defaults_.substr(at + key.size() + 2, defaults_.find('\n', at + 1) - at - key.size() - 2);
  }

  // A fresh instance made on a thread of its own, waited for at most 60 s:
  // one that stalls stops the test program, since the host that made it
  // would stall for ever.
  void watchedInstance() {
    std::promise<void> made;
    std::future<void> done = made.get_future();
    std::thread maker([&] {
      freshInstance();
      made.set_value();
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the instance was not made within 60 s";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    maker.join();
  }

  // Program change p, rendered; the chunk then.
  std::string afterProgram(int program) {
    EventBlock<1> change;
    change.add(0, 0xC0, program, 0);
    render(kBlock, change.get());
    return chunk();
  }
  // The sound a chunk names ("" for none).
  static std::string named(const std::string& state) {
    const size_t at = state.find("\nsound=");
    if (at == std::string::npos) return "";
    return state.substr(at + 7, state.find('\n', at + 1) - at - 7);
  }
  // Plays `program` after `before` until the chunk names `name` (at most
  // 10 s): a running instance looks at the folder once a second.
  std::string namedAfter(int before, int program, const std::string& name) {
    std::string seen;
    for (int k = 0; k < 100; ++k) {
      afterProgram(before);
      seen = named(afterProgram(program));
      if (seen == name) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  }

  void SetUp() override {
    freshInstance();
    defaults_ = chunk();
  }

  kvf_test::TempFolder home;
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};

 private:
  std::string defaults_;
};

// Every folder of the table: the instance is made, reads under 4 MB in all
// (the scripts among them) and peaks under 64 MB above where it started;
// program 16 plays the player's first sound that can be read.
TEST_F(InstrumentSoundFolder, AnyFolderMakesAnInstanceAtOnceAndNumbersItsSounds) {
  const struct Case {
    const char* what;
    std::function<void()> fill;
    const char* sixteen;  // the sound program 16 names
  } cases[] = {
      {"empty", [] {}, ""},
      {"1000 small files",
       [&] {
         for (int k = 0; k < 1000; ++k) {
           char name[32];
           std::snprintf(name, sizeof name, "Sound %04d.txt", k);
           file(name, soundText(-20 - k % 20));
         }
       },
       "Sound 0000"},
      {"one huge file",
       [&] {
         file("Huge.txt", "");
         std::filesystem::resize_file(sounds() + "/Huge.txt", 300u * 1024 * 1024);
       },
       "Mine"},
      {"a binary file", [&] { file("Binary.txt", std::string("\x7f" "ELF\x02\x01\x01\0", 8) + std::string(5000, '\xff')); },
       "Mine"},
      {"a named pipe", [&] { ASSERT_EQ(mkfifo((sounds() + "/Fifo.txt").c_str(), 0644), 0); }, "Mine"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", sounds() + "/Zero.txt"); }, "Mine"},
      {"a name over the limit", [&] { file("A name that is longer than forty bytes, quite.txt", soundText(-30)); },
       "Mine"},
      {"a factory name", [&] { file("Stamping Tube.txt", soundText(-30)); }, "Mine"},
      {"an ending in capitals", [&] { file("Aaa.TXT", soundText(-30)); }, "Mine"},
  };
  double emptyPeak = -1;  // kB
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home.path() + "/Orrenhall");
    std::filesystem::create_directories(sounds());
    if (std::string(c.sixteen) == "Mine") file("Mine.txt", soundText(-12));
    c.fill();
    host.unload();
    const double readBefore = procField("io", "rchar");
    const double residentBefore = procField("status", "VmRSS");
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);  // the peak starts again from here
      std::fclose(clear);
    }
    watchedInstance();
    EXPECT_LT(procField("io", "rchar") - readBefore, 4e6);
    // Memory beyond what an instance with an empty folder takes (the first
    // case): what the list needs, never the files' contents.
    const double peak = procField("status", "VmHWM") - residentBefore;
    if (emptyPeak < 0) emptyPeak = peak;
    EXPECT_LT(peak - emptyPeak, 16e3);
    const std::string state = afterProgram(16);
    EXPECT_EQ(named(state), c.sixteen);
    if (*c.sixteen) {
      EXPECT_NE(state.find(std::string("\nvolume=") + (std::string(c.sixteen) == "Mine" ? "-12" : "-20") + "\n"),
                std::string::npos)
          << state;
    }
  }
}

// A running instance follows the folder within a second as another
// instance or the player changes it: a sound renamed keeps its number, a
// new one takes the lowest free, a deleted one's number plays nothing (the
// sound before it stays named), and an instance made later plays the same
// numbers.
TEST_F(InstrumentSoundFolder, ARunningInstanceFollowsTheFolderAndALaterOneAgrees) {
  file("Mine.txt", soundText(-12));
  host.setRealtime(true);
  watchedInstance();
  EXPECT_EQ(named(afterProgram(16)), "Mine");

  std::filesystem::rename(sounds() + "/Mine.txt", sounds() + "/Ours.txt");
  file("Aaa.txt", soundText(-25));
  EXPECT_EQ(namedAfter(0, 16, "Ours"), "Ours");
  EXPECT_EQ(namedAfter(0, 17, "Aaa"), "Aaa");

  std::filesystem::remove(sounds() + "/Ours.txt");
  EXPECT_EQ(namedAfter(17, 16, "Aaa"), "Aaa");
  EXPECT_NE(chunk().find("\nvolume=-25\n"), std::string::npos);

  watchedInstance();
  EXPECT_EQ(named(afterProgram(17)), "Aaa");
  EXPECT_EQ(named(afterProgram(16)), "Aaa");
  host.setRealtime(false);
}

// Another instance holds the folder's lock for 2.5 s while a sound is
// added: the running instance's look finds the change and waits for the
// lock (200 ms, again a second later) on its own thread. A host thread
// saving and loading the state every 5 ms meanwhile is never held up by
// that wait: each call returns within 100 ms (the waits are 200 ms; a call
// takes well under a millisecond, tens under the sanitizers). Once the
// lock is let go, the new sound gets the next number.
TEST_F(InstrumentSoundFolder, StateCallsDoNotWaitWhileAnotherInstanceHoldsTheFolder) {
  file("Mine.txt", soundText(-12));
  host.setRealtime(true);
  watchedInstance();
  EXPECT_EQ(named(afterProgram(16)), "Mine");
  const std::string state = chunk();

  const int folder = ::open(sounds().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  file("Added.txt", soundText(-25));
  double worstGet = 0, worstSet = 0;
  int calls = 0;
  using Clock = std::chrono::steady_clock;
  const auto msSince = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(2500); ++calls) {
    auto call = Clock::now();
    const std::string saved = chunk();
    worstGet = std::max(worstGet, msSince(call));
    EXPECT_EQ(named(saved), "Mine");
    call = Clock::now();
    host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), const_cast<char*>(state.data()));
    worstSet = std::max(worstSet, msSince(call));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::flock(folder, LOCK_UN);
  ::close(folder);
  std::printf("%d calls each: effGetChunk at most %.2f ms, effSetChunk %.2f ms\n", calls, worstGet, worstSet);
  EXPECT_LT(worstGet, 100.0);
  EXPECT_LT(worstSet, 100.0);
  EXPECT_EQ(namedAfter(0, 17, "Added"), "Added");
  EXPECT_EQ(named(afterProgram(16)), "Mine");
  host.setRealtime(false);
}

}  // namespace
