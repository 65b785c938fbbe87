// Replays fuzz inputs through a harness without the fuzzer: each harness of
// tests/fuzz is compiled in here with its entry renamed after it, and
//   fuzz_replay <harness> <file or folder>...
// runs every file given, and every file below every folder given, once,
// in name order. A fault stops the program (the sanitizers and the
// harness's own checks abort); otherwise it prints how many inputs ran.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct FuzzHarness {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

}  // namespace

#include "fuzz_replay_table.h"

namespace {

void addFiles(const std::filesystem::path& path, std::vector<std::filesystem::path>& files) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
      if (entry.is_regular_file(ec))
        found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  } else {
    files.push_back(path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const FuzzHarness* harness = nullptr;
  for (const FuzzHarness& h : kHarnesses)
    if (argc > 1 && std::strcmp(h.name, argv[1]) == 0)
      harness = &h;
  if (!harness || argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay <harness> <file or folder>...\nharnesses:");
    for (const FuzzHarness& h : kHarnesses)
      std::fprintf(stderr, " %s", h.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i)
    addFiles(argv[i], files);
  int ran = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fuzzer hands its inputs over in a buffer of their exact size.
    std::vector<uint8_t> exact(bytes);
    harness->entry(exact.empty() ? nullptr : exact.data(), exact.size());
    ++ran;
  }
  if (ran == 0) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::printf("%s: replayed %d inputs\n", harness->name, ran);
  return 0;
}
