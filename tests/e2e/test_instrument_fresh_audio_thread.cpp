// A host that moves its processing to a thread it has just made (a pool of
// audio threads, an offline render's own thread): that thread's first
// block makes no heap call. The engine library is loaded with dlopen, as
// hosts load it, and the count is the program's own malloc, through which
// the library and the C library's thread-local blocks allocate as well.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/counting_new.h"

using namespace e2e;

namespace {

class FreshAudioThread : public InstrumentInstanceTest {
 protected:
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

}  // namespace
