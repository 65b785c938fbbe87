// What the player's files cost a host that uses the instrument.
//
// BM_InstanceWithFolder/kind: the time VSTPluginMain takes, and the memory
// it leaves and peaks at, with the player's sounds' folder
//   0: empty,
//   1: 1000 of the player's sounds (small files, each a whole state),
//   2: one file of 300 MB ("Huge.txt", sparse: read, it is 300 MB of zeros),
//   3: a named pipe "Fifo.txt" that nobody writes,
//   4: a link "Zero.txt" to /dev/zero.
// BM_ChunkWithBlanks/blanks: the time effSetChunk takes for a state whose
// Volume value holds that many blanks between two other characters.
//
// Each measure runs in a child process of its own, after an instance made
// with an empty folder and closed (the first instance of a process does work
// once for the process), and is given up after 30 s (KVF_BENCH_WAIT_SECONDS
// sets another time): what stalls reports "hung" = 1, the time waited and,
// as "peak_MB", the most the child had resident by then. Reported: the wall
// time ("ms"), the CPU time of the process meanwhile, all its threads
// ("cpu_ms": a measure that load on the machine lengthens little), the
// resident memory added ("rss_MB") and the most resident meanwhile above
// where it started ("peak_MB"). KVF_BENCH_PLUGIN and KVF_BENCH_INSTALL_ROOT
// time another build or other scripts (plugin_library_bench.h).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "bench/brief_run.h"
#include "bench/plugin_library_bench.h"
#include "platform/vst2/aeffect.h"

namespace {

using plugin_library_bench::hostCallback;

// How long a measure may take before it is given up: 30 s, or
// KVF_BENCH_WAIT_SECONDS.
int waitSeconds() { return std::atoi(plugin_library_bench::fromEnvironment("KVF_BENCH_WAIT_SECONDS", "30").c_str()); }

// A field of a process's status in kB ("VmRSS", "VmHWM").
double statusKilobytes(const char* field, const std::string& file = "/proc/self/status") {
  std::ifstream in(file);
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atof(line.c_str() + key.size());
  return 0;
}

// A user folder of the run's own: an empty one, and one with the case's
// files; removed after.
class Folders {
 public:
  Folders() {
    home_ = std::filesystem::temp_directory_path() / ("kvf_player_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "empty");
    std::filesystem::create_directories(sounds());
  }
  ~Folders() { std::filesystem::remove_all(home_); }
  std::string empty() const { return (home_ / "empty").string(); }
  std::string full() const { return (home_ / "case").string(); }
  std::filesystem::path sounds() const { return home_ / "case" / "Orrenhall" / "Zelphar 2" / "Sounds"; }

 private:
  std::filesystem::path home_;
};

struct Outcome {
  bool finished = false;
  double ms = 0, cpuMs = 0, rssMB = 0, peakMB = 0;
};

// The CPU time this process has used so far, all its threads, in ms.
double ownCpuMilliseconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// The CPU time of the last millisecondsOf, in the child that ran it.
double measuredCpuMs = 0;

// The CPU time another process has used so far, all its threads, in ms (in
// steps of the system's clock tick).
double cpuMilliseconds(pid_t process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Past the command's name (in parentheses, which may hold blanks), user
  // and system time are the 12th and 13th fields.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int k = 0; k < 11; ++k) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// In a child process: an instance with the empty folder made and closed,
// then `work` (answering its milliseconds, or a negative number when it
// failed) with APPDATA at the case's folder, its memory measured around it.
Outcome inChild(VstPluginMainProc entry, const Folders& folders, const std::function<double()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::setenv("APPDATA", folders.empty().c_str(), 1);
    if (AEffect* warm = entry(&hostCallback)) warm->dispatcher(warm, effClose, 0, 0, nullptr, 0.0f);
    ::setenv("APPDATA", folders.full().c_str(), 1);
    const double before = statusKilobytes("VmRSS");
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);  // the peak starts again from here
      std::fclose(clear);
    }
    double result[4] = {work(), 0, 0, 0};
    result[1] = (statusKilobytes("VmRSS") - before) / 1024.0;
    result[2] = (statusKilobytes("VmHWM") - before) / 1024.0;
    result[3] = measuredCpuMs;
    if (::write(fds[1], result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(2);
    _exit(0);
  }
  ::close(fds[1]);
  Outcome outcome;
  pollfd wait{fds[0], POLLIN, 0};
  const auto t0 = std::chrono::steady_clock::now();
  if (child > 0 && ::poll(&wait, 1, waitSeconds() * 1000) == 1) {
    double result[4];
    if (::read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result) && result[0] >= 0) {
      outcome.finished = true;
      outcome.ms = result[0];
      outcome.rssMB = result[1];
      outcome.peakMB = result[2];
      outcome.cpuMs = result[3];
    }
  }
  if (!outcome.finished) {
    outcome.ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
    outcome.peakMB = statusKilobytes("VmHWM", "/proc/" + std::to_string(child) + "/status") / 1024.0;
    outcome.cpuMs = cpuMilliseconds(child);
  }
  if (child > 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(fds[0]);
  return outcome;
}

double millisecondsOf(const std::function<bool()>& work) {
  const double cpu0 = ownCpuMilliseconds();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = work();
  measuredCpuMs = ownCpuMilliseconds() - cpu0;
  const double ms = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
  return ok ? ms : -1;
}

// Loads the library, prepares the case's folder, and runs the measure in a
// child process per iteration.
void runMeasure(benchmark::State& state, const std::function<void(const Folders&, VstPluginMainProc)>& prepare,
                const std::function<double(VstPluginMainProc)>& work) {
  ::setenv("PROGRAMFILES", plugin_library_bench::installRoot().c_str(), 1);
  ::unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  {
    const Folders folders;
    ::setenv("APPDATA", folders.empty().c_str(), 1);
    // An instance made and closed here first, as preparing some cases does,
    // so that every case's child starts from the same process.
    if (AEffect* warm = entry(&hostCallback)) warm->dispatcher(warm, effClose, 0, 0, nullptr, 0.0f);
    prepare(folders, entry);
    double ms = 0, cpu = 0, rss = 0, peak = 0;
    int hung = 0, runs = 0;
    for (auto _ : state) {
      const Outcome o = inChild(entry, folders, [&] { return work(entry); });
      state.SetIterationTime(o.ms / 1e3);
      ms += o.ms;
      cpu += o.cpuMs;
      rss += o.rssMB;
      peak += o.peakMB;
      hung += o.finished ? 0 : 1;
      ++runs;
    }
    state.counters["ms"] = ms / runs;
    state.counters["cpu_ms"] = cpu / runs;
    state.counters["rss_MB"] = rss / runs;
    state.counters["peak_MB"] = peak / runs;
    state.counters["hung"] = hung;
  }
  dlclose(library);
}

void BM_InstanceWithFolder(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  runMeasure(
      state,
      [kind](const Folders& folders, VstPluginMainProc entry) {
        const std::filesystem::path sounds = folders.sounds();
        if (kind == 1) {
          plugin_library_bench::writePlayerSounds(sounds, bench_brief::pick(1000, 100), entry);
        } else if (kind == 2) {
          std::ofstream(sounds / "Huge.txt").close();
          std::filesystem::resize_file(sounds / "Huge.txt", 300u * 1024 * 1024);
        } else if (kind == 3) {
          ::mkfifo((sounds / "Fifo.txt").c_str(), 0644);
        } else if (kind == 4) {
          std::filesystem::create_symlink("/dev/zero", sounds / "Zero.txt");
        }
      },
      [](VstPluginMainProc entry) { return millisecondsOf([entry] { return entry(&hostCallback) != nullptr; }); });
}

void BM_ChunkWithBlanks(benchmark::State& state) {
  const size_t blanks = static_cast<size_t>(state.range(0));
  runMeasure(
      state, [](const Folders&, VstPluginMainProc) {},
      [blanks](VstPluginMainProc entry) {
        AEffect* effect = entry(&hostCallback);
        if (!effect) return -1.0;
        std::string chunk = "Zelphar 2 state 2\nvolume=-6" + std::string(blanks, ' ') + "x\n";
        return millisecondsOf([&] {
          effect->dispatcher(effect, effSetChunk, 0, static_cast<intptr_t>(chunk.size()), &chunk[0], 0.0f);
          return true;
        });
      });
}

}  // namespace

BENCHMARK(BM_InstanceWithFolder)->DenseRange(0, 4)->Iterations(bench_brief::pick(5, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkWithBlanks)->Arg(64000)->Arg(1000000)->Iterations(bench_brief::pick(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
