// How long a host's state calls wait while the player's sounds' folder is
// busy. An instance plays 512-frame blocks at their real period on an audio
// thread while a host thread calls effGetChunk and effSetChunk in turn
// every 5 ms (the loaded state names the player's last sound), and the
// folder is, by case:
//   0: quiet,
//   1: held: another process takes the folder's lock, adds a sound, keeps
//      the lock 400 ms and lets it go for 100 ms, over and over (the
//      instance's look finds the change and waits for the lock),
//   2: synced: another process writes a sound into the folder every
//      millisecond (a new file renamed over the old, as sync clients do),
//      so the folder never settles,
//   3: shared: 15 more instances of the same folder, each playing, and one
//      sound added to the folder every half second (each instance looks
//      and gives numbers under the folder's lock in turn).
// BM_ChunkCallsWhileTheFolderIsBusy/sounds/case: the worst effGetChunk
// ("get_max_ms", also the manual time) and effSetChunk ("set_max_ms") over
// the run (3 s; 0.4 s in a brief run), with their medians.
//
// KVF_BENCH_PLUGIN and KVF_BENCH_INSTALL_ROOT time another build or other
// scripts (plugin_library_bench.h).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/brief_run.h"
#include "bench/plugin_library_bench.h"
#include "platform/vst2/aeffect.h"

namespace {

using Clock = std::chrono::steady_clock;
using plugin_library_bench::IdleCase;

void sleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0) {
  }
}

// Writes `text` to `path` whole: a file beside it, renamed over it.
void writeRenamed(const char* temporary, const char* path, const std::string& text) {
  const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
  ::rename(temporary, path);
}

// The other process of cases 1 and 2. It is forked at the case's start,
// before the library is loaded and while this process runs no other thread:
// forked later, it would share the instance's pages, and each page the
// instance wrote afterwards would be copied at that write (hundreds in a
// look at a large folder), a cost no other process of a host's makes. It
// waits on a pipe for the folder and the text to write, then works until it
// is killed.
class BusyProcess {
 public:
  explicit BusyProcess(int shape) {
    if (shape != 1 && shape != 2) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[1]);
      run(shape, fds[0]);
    }
    ::close(fds[0]);
    if (child < 0) {
      ::close(fds[1]);
      return;
    }
    pid_ = child;
    pipe_ = fds[1];
  }
  ~BusyProcess() { stop(); }
  BusyProcess(const BusyProcess&) = delete;
  BusyProcess& operator=(const BusyProcess&) = delete;

  // The folder and the text; the process starts its work.
  void start(const std::string& folder, const std::string& text) {
    if (pipe_ < 0) return;
    std::string message = folder;
    message.push_back('\0');
    message += text;
    for (size_t sent = 0; sent < message.size();) {
      const ssize_t n = ::write(pipe_, message.data() + sent, message.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(pipe_);
    pipe_ = -1;
  }

  void stop() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  [[noreturn]] static void run(int shape, int fd) {
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
    const size_t zero = message.find('\0');
    if (zero == std::string::npos) ::_exit(0);
    const std::filesystem::path folder = message.substr(0, zero);
    const std::string text = message.substr(zero + 1);
    const std::string temporary = (folder / ".busy.tmp").string();
    if (shape == 1) {
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (int k = 0;; k = (k + 1) % 4000) {
        const std::string added = (folder / ("Added " + std::to_string(k) + ".txt")).string();
        ::flock(dir, LOCK_EX);
        writeRenamed(temporary.c_str(), added.c_str(), text);
        sleepMs(400);
        ::flock(dir, LOCK_UN);
        sleepMs(100);
      }
    }
    const std::string synced = (folder / "Synced.txt").string();
    for (;;) {
      writeRenamed(temporary.c_str(), synced.c_str(), text);
      sleepMs(1);
    }
  }

  pid_t pid_ = -1;
  int pipe_ = -1;
};

// Plays 512-frame blocks at their real period until `stop`.
void play(AEffect* effect, const std::atomic<bool>& stop) {
  constexpr int kFrames = 512;
  std::vector<float> left(kFrames), right(kFrames);
  float* outputs[2] = {left.data(), right.data()};
  const auto period = std::chrono::microseconds(1000000LL * kFrames / plugin_library_bench::kRate);
  auto next = Clock::now();
  while (!stop.load()) {
    effect->processReplacing(effect, nullptr, outputs, kFrames);
    next += period;
    std::this_thread::sleep_until(next);
  }
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ChunkCallsWhileTheFolderIsBusy(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(1));
  BusyProcess busy(shape);
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  const int sounds = static_cast<int>(state.range(0));
  const IdleCase folderCase(2, entry, sounds);
  const std::filesystem::path folder =
      std::filesystem::path(std::getenv("APPDATA")) / "Orrenhall" / "Zelphar 2" / "Sounds";
  AEffect* effect = folderCase.instance(entry);
  if (!effect) {
    state.SkipWithError("no instance with the player's sound");
    return;
  }
  const std::string text = plugin_library_bench::chunkOf(effect);
  std::vector<AEffect*> others;
  if (shape == 3)
    for (int k = 0; k < 15; ++k)
      if (AEffect* other = folderCase.instance(entry)) others.push_back(other);
  const auto seconds = std::chrono::milliseconds(bench_brief::pick(3000, 400));
  std::vector<double> gets, sets;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> players;
    players.emplace_back(play, effect, std::cref(stop));
    for (AEffect* other : others) players.emplace_back(play, other, std::cref(stop));
    busy.start(folder.string(), text);
    const auto start = Clock::now();
    auto nextAdd = start;
    int addedHere = 0;
    double worstGet = 0;
    while (Clock::now() - start < seconds) {
      if (shape == 3 && Clock::now() >= nextAdd) {
        std::ofstream(folder / ("Shared " + std::to_string(addedHere++) + ".txt")) << text;
        nextAdd += std::chrono::milliseconds(500);
      }
      auto call = Clock::now();
      const std::string chunk = plugin_library_bench::chunkOf(effect);
      gets.push_back(msSince(call));
      worstGet = std::max(worstGet, gets.back());
      call = Clock::now();
      effect->dispatcher(effect, effSetChunk, 0, static_cast<intptr_t>(text.size()), const_cast<char*>(text.data()),
                         0.0f);
      sets.push_back(msSince(call));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    busy.stop();
    stop.store(true);
    for (std::thread& player : players) player.join();
    state.SetIterationTime(worstGet / 1e3);
  }
  IdleCase::close(effect);
  for (AEffect* other : others) IdleCase::close(other);
  state.counters["get_max_ms"] = gets.empty() ? 0 : *std::max_element(gets.begin(), gets.end());
  state.counters["set_max_ms"] = sets.empty() ? 0 : *std::max_element(sets.begin(), sets.end());
  state.counters["get_median_ms"] = plugin_library_bench::median(gets);
  state.counters["set_median_ms"] = plugin_library_bench::median(sets);
  state.counters["calls"] = static_cast<double>(gets.size());
}

BENCHMARK(BM_ChunkCallsWhileTheFolderIsBusy)
    ->ArgsProduct({{bench_brief::pick(200, 20), bench_brief::pick(2000, 40)}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
