// A host that moves its processing to a thread it has just made (a pool of
// audio threads, an offline render's own thread): that thread's first
// block makes no heap call. The engine library is loaded with dlopen, as
// hosts load it, and the count is the program's own malloc, through which
// the library and the C library's thread-local blocks allocate as well.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/counting_new.h"

using namespace e2e;

namespace {

class FreshAudioThread : public InstrumentInstanceTest {
 protected:
  void instanceOf(const std::string& library) {
    host.unload();
    host.setSampleRate(kRate);
    host.setBlockSize(kBlock);
    ASSERT_TRUE(host.load(library)) << host.error();
    switchOn();
  }
  // One block with a note struck at its first frame, on a thread made for
  // it; the malloc calls (and their bytes) of that thread inside the block.
  std::pair<long, long> firstBlockOnANewThread(int key) {
    long calls = -1, bytes = -1;
    std::thread([&] {
      EventBlock<1> note;
      note.add(0, 0x90, key, 100);
      std::vector<float> l(kBlock), r(kBlock);
      float* outputs[2] = {l.data(), r.data()};
      test_alloc::count_this_thread(true);
      host.dispatch(effProcessEvents, 0, 0, note.get());
      host.effect()->processReplacing(host.effect(), nullptr, outputs, kBlock);
      test_alloc::count_this_thread(false);
      calls = test_alloc::this_thread_malloc_calls();
      bytes = test_alloc::this_thread_malloc_bytes();
    }).join();
    return {calls, bytes};
  }
};

// The first block of the instance on one new thread, then each further
// block on a thread of its own.
TEST_F(FreshAudioThread, EachNewThreadsFirstBlockMakesNoHeapCall) {
  if (!test_alloc::counts_malloc()) GTEST_SKIP() << "the sanitizer's runtime owns malloc here";
  freshInstance();
  firstBlockOnANewThread(48);  // the instance's first block sets up what it keeps
  for (int thread = 0; thread < 4; ++thread) {
    const auto [calls, bytes] = firstBlockOnANewThread(60 + thread);
    EXPECT_EQ(calls, 0) << bytes << " bytes on new thread " << thread;
  }
}

// A host that scans or runs several builds loads distinct copies of the
// library into one process: each takes room for its thread-locals that the
// C library keeps for every library loaded later (platform/thread_slot.h).
// 64 copies load side by side, an instance of the last still makes no heap
// call in the first block of a new thread, and each copy unloads whole once
// closed, a thread that saved still running. (The sanitized library is
// seven times larger: 4 copies there.)
TEST_F(FreshAudioThread, SixtyFourCopiesLoadInOneProcess) {
#if KVF_SANITIZED
  constexpr int kCopies = 4;
#else
  constexpr int kCopies = 64;
#endif
  char folderName[] = "/tmp/kvf_copies_XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::filesystem::path folder = folderName;
  struct Removed {
    std::filesystem::path folder;
    ~Removed() { std::filesystem::remove_all(folder); }
  } removed{folder};
  std::ifstream in(libraryPath(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000000u);
  std::vector<std::string> paths;
  std::vector<void*> handles;
  for (int k = 0; k < kCopies; ++k) {
    paths.push_back((folder / ("Zelphar 2 Shared " + std::to_string(k) + ".so")).string());
    std::ofstream(paths.back(), std::ios::binary) << bytes;
    handles.push_back(dlopen(paths.back().c_str(), RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(handles.back(), nullptr) << "copy " << k + 1 << ": " << dlerror();
  }
  instanceOf(paths.back());
  EXPECT_FALSE(chunk().empty());
  if (test_alloc::counts_malloc()) {
    firstBlockOnANewThread(48);
    const auto [calls, bytesAsked] = firstBlockOnANewThread(60);
    EXPECT_EQ(calls, 0) << bytesAsked << " bytes";
  }
  host.unload();
  for (size_t k = 0; k < handles.size(); ++k) {
    dlclose(handles[k]);
    void* still = dlopen(paths[k].c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "copy " << k + 1 << " stays mapped";
    if (still) dlclose(still);
  }
}

}  // namespace
