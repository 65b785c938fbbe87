/*
 * Checks the platform layer's locks, threads, clocks and the division label text by running real
 * threads against them. The lock tests look at a lock from a second thread, because a recursive
 * lock would let its owner in again and so show nothing. Flags and counters shared between threads
 * are atomics, and the tests wait on them by sleeping in short steps. A thread started on a test's
 * local data is joined with thread_close before that data goes away; the one test that expects the
 * join to time out keeps its data static.
 */
#include "platform/platform_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace {

// result stays -1 until the thread has stored its answer, so a thread that never ran cannot be
// taken for one that got the lock.
struct LockProbe {
  t_lock lock;
  std::atomic<int> result{-1};
};

void try_enter_from_thread(void* raw) {
  LockProbe* probe = static_cast<LockProbe*>(raw);
  bool taken = critical_section_try_enter(probe->lock);
  // Given back at once, since the probe only asks; a hold left on an ended thread would spoil the
  // checks that follow.
  if (taken) critical_section_leave(probe->lock);
  probe->result = taken ? 1 : 0;
}

// Answers whether another thread could take the lock without waiting.
bool other_thread_can_take(t_lock lock) {
  LockProbe probe;
  probe.lock = lock;
  // The thread writes through the address of a local, so it must be joined before the function
  // returns. It uses try_enter and therefore ends promptly even when the lock is held.
  t_thread thread = thread_start(try_enter_from_thread, &probe);
  EXPECT_NE(thread, nullptr);
  EXPECT_TRUE(thread_close(thread));
  return probe.result == 1;
}

} // namespace

TEST(PlatformLocks, NullLockIsTolerated) {
  EXPECT_FALSE(critical_section_try_enter(nullptr));
  critical_section_enter(nullptr);
  critical_section_leave(nullptr);
  critical_section_free(nullptr);
}

TEST(PlatformLocks, RecursiveAndExclusive) {
  t_lock lock = critical_section_new();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(other_thread_can_take(lock));

  // Depth goes 1, 2, 3 with the three entries, then 1 after two leaves and 0 after the third. A
  // successful try_enter counts as a full entry and needs its own leave.
  critical_section_enter(lock);
  EXPECT_TRUE(critical_section_try_enter(lock)); // recursion on the owner
  critical_section_enter(lock);
  EXPECT_FALSE(other_thread_can_take(lock));
  critical_section_leave(lock);
  critical_section_leave(lock);
  EXPECT_FALSE(other_thread_can_take(lock)); // still held once
  critical_section_leave(lock);
  EXPECT_TRUE(other_thread_can_take(lock));
  critical_section_free(lock);
}

// Leaving a lock as deeply as the caller holds it, and taking it again:
// only the holder leaves anything, the depth comes back, and a thread that
// waited for the lock meanwhile gets it before the holder goes on.
TEST(PlatformLocks, LeaveAllAnswersTheDepthAndAWaiterGoesFirst) {
  t_lock lock = critical_section_new();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(critical_section_leave_all(lock), 0);  // not held
  EXPECT_EQ(critical_section_leave_all(nullptr), 0);
  critical_section_enter(lock);
  critical_section_enter(lock);
  ASSERT_TRUE(critical_section_try_enter(lock));
  // Two enters and one try_enter make 3. The returned depth is what enter_times needs later to
  // restore the same nesting.
  EXPECT_EQ(critical_section_leave_all(lock), 3);
  EXPECT_TRUE(other_thread_can_take(lock));
  critical_section_enter_times(lock, 3);
  EXPECT_FALSE(other_thread_can_take(lock));
  critical_section_leave(lock);
  critical_section_leave(lock);
  EXPECT_FALSE(other_thread_can_take(lock));  // still held once
  critical_section_leave(lock);
  EXPECT_TRUE(other_thread_can_take(lock));

  // Another thread waits in critical_section_enter while this one holds the
  // lock; let go of and taken again, the lock is the waiter's first.
  struct Waiter {
    t_lock lock;
    // started is set before the waiter calls critical_section_enter, so it only tells that the
    // thread is running; the sleep after the polling loop gives it time to reach the wait.
    std::atomic<bool> started{false}, inside{false};
    // order is a ticket counter raised while the lock is held: whoever gets in first draws 1, the
    // next draws 2. mine keeps the waiter's ticket.
    std::atomic<int> order{0}, mine{0};
  } waiter;
  waiter.lock = lock;
  critical_section_enter(lock);
  t_thread thread = thread_start(
      [](void* raw) {
        auto* w = static_cast<Waiter*>(raw);
        w->started = true;
        critical_section_enter(w->lock);
        w->mine = ++w->order;
        // Holding on for 20 ms means the main thread's enter_times really has to block before it
        // can draw its ticket.
        thread_sleep(20);
        critical_section_leave(w->lock);
      },
      &waiter);
  ASSERT_NE(thread, nullptr);
  while (!waiter.started) thread_sleep(1);
  thread_sleep(20);  // the waiter is in its wait
  const int depth = critical_section_leave_all(lock);
  EXPECT_EQ(depth, 1);
  // Follows leave_all with no pause, so a lock that let the leaving thread straight back in would
  // give it ticket 1 and fail the checks below.
  critical_section_enter_times(lock, depth);
  const int after = ++waiter.order;
  critical_section_leave(lock);
  // Joined before the lock is freed and before waiter, a local the thread points into, goes out of
  // scope.
  EXPECT_TRUE(thread_close(thread));
  EXPECT_EQ(waiter.mine.load(), 1);
  EXPECT_EQ(after, 2);
  critical_section_free(lock);
}

namespace {

struct Worker {
  t_lock lock;
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
};

void hold_lock_until_released(void* raw) {
  Worker* w = static_cast<Worker*>(raw);
  critical_section_enter(w->lock);
  w->holding = true;
  while (!w->release) thread_sleep(1);
  w->ended = true; // still inside: the main thread cannot have entered yet
  critical_section_leave(w->lock);
}

} // namespace

TEST(PlatformLocks, ContentionBlocksUntilLeave) {
  Worker w;
  w.lock = critical_section_new();
  t_thread thread = thread_start(hold_lock_until_released, &w);
  ASSERT_NE(thread, nullptr);
  while (!w.holding) thread_sleep(1);
  // The worker keeps the lock until release is set, so this attempt has to fail without waiting; a
  // blocking enter here would never return.
  EXPECT_FALSE(critical_section_try_enter(w.lock));
  w.release = true;
  critical_section_enter(w.lock); // waits for the worker's leave
  EXPECT_TRUE(w.ended);
  critical_section_leave(w.lock);
  EXPECT_TRUE(thread_close(thread));
  critical_section_free(w.lock);
}

namespace {

struct Stubborn {
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
};

// Ignores its stop request; only the test's release flag ends it.
void ignore_stop_request(void* raw) {
  Stubborn* s = static_cast<Stubborn*>(raw);
  while (!s->release) thread_sleep(2);
  s->ended = true;
}

void note_and_end(void* raw) { static_cast<std::atomic<int>*>(raw)->store(42); }

} // namespace

TEST(PlatformThreads, StartRunsAndCloseJoins) {
  std::atomic<int> seen{0};
  t_thread thread = thread_start(note_and_end, &seen);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread_close(thread));
  EXPECT_EQ(seen.load(), 42);
  // Closing a null handle counts as success, while starting without a routine yields a null
  // handle.
  EXPECT_TRUE(thread_close(nullptr));
  EXPECT_EQ(thread_start(nullptr, nullptr), nullptr);
}

TEST(PlatformThreads, CloseGivesUpAfterFiveSecondsAndDetaches) {
  static Stubborn stubborn; // outlives the detached thread
  // Compared as a difference, so threads detached earlier in the same process do not matter.
  int detached_before = thread_detached_count();
  t_thread thread = thread_start(ignore_stop_request, &stubborn);
  ASSERT_NE(thread, nullptr);
  stubborn.stop_requested = true;

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread_close(thread));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 10 ms of slack below the five seconds, and 1.5 s above them for a busy machine.
  EXPECT_GE(waited, 4.99);
  EXPECT_LT(waited, 6.5);
  EXPECT_EQ(thread_detached_count(), detached_before + 1);
  EXPECT_FALSE(stubborn.ended); // detached, not killed

  // The detached thread still ends normally once it chooses to.
  stubborn.release = true;
  // Bounded to 2000 sleeps of 1 ms, so a thread that never ends fails the test instead of hanging
  // it.
  for (int i = 0; i < 2000 && !stubborn.ended; ++i) thread_sleep(1);
  EXPECT_TRUE(stubborn.ended);
}

TEST(PlatformThreads, SleepWaitsAtLeastTheTime) {
  double t0 = time_seconds();
  thread_sleep(20);
  double waited = time_seconds() - t0;
  EXPECT_GE(waited, 0.019);
  EXPECT_LT(waited, 2.0);
}

namespace {
uint32_t fake_ms = 0;
uint32_t fake_tick() { return fake_ms; }

// Installs the fake tick for one scope. The destructor takes it out again even when a failed
// assertion leaves the test early.
struct FakeMsTick {
  FakeMsTick() { clock_set_ms_tick_source(fake_tick); }
  ~FakeMsTick() { clock_set_ms_tick_source(nullptr); }
};
} // namespace

// Elapsed time is the unsigned 32-bit difference of two ticks, so one wrap does no harm: from
// 0xFFFFFF00 to 500 is 256 + 500 = 756 ms, or 0.756 s. The last case goes one tick short of a full
// turn, 4294967295 ms, the longest span the difference can express.
TEST(PlatformClock, MillisecondSourceAndWrapAround) {
  FakeMsTick fake;
  struct Case {
    uint32_t start, now;
    double seconds;
  } cases[] = {
      {1000u, 2500u, 1500 * 0.001},
      {0u, 0u, 0.0},
      {0xFFFFFF00u, 500u, (256 + 500) * 0.001}, // the tick wrapped past 2^32
      {0x80000000u, 0x7FFFFFFFu, 4294967295.0 * 0.001},
  };
  for (const Case& c : cases) {
    t_clock_state state;
    fake_ms = c.start;
    clock_start_ms(&state);
    fake_ms = c.now;
    EXPECT_DOUBLE_EQ(clock_elapsed_ms(&state), c.seconds) << c.start << " -> " << c.now;
  }
  fake_ms = 0;
  t_clock_state state;
  clock_start_ms(&state);
  fake_ms = 1500;
  EXPECT_EQ(clock_elapsed_ms(&state), 1.5);
}

TEST(PlatformClock, CounterSourceIsInstalledAtLoad) {
  EXPECT_EQ(clock_start_routine, &clock_start_counter);
  EXPECT_EQ(clock_elapsed_routine, &clock_elapsed_counter);
  // 1000000000 counts per second, so one count is a nanosecond.
  EXPECT_EQ(clock_counter_frequency(), 1000000000ull);

  t_clock_state state;
  clock_start_routine(&state);
  thread_sleep(10);
  double elapsed = clock_elapsed_routine(&state);
  EXPECT_GE(elapsed, 0.0099);
  EXPECT_LT(elapsed, 2.0);
  double a = time_seconds(), b = time_seconds();
  EXPECT_LE(a, b);
}

TEST(PlatformLabels, DivisionLabelText) {
  const char* text = sync_division_label_text();
  // 25 cells of 4 characters plus the two quotes make 102. Cell i starts at 1 + 4 * i, so cell 16
  // starts at 65.
  ASSERT_EQ(std::strlen(text), 102u);
  EXPECT_EQ(text[0], '"');
  EXPECT_EQ(text[101], '"');
  const char* cells[25] = {"Off ", "16d ", "16  ", "16t ", "8d  ", "8   ", "8t  ",
                           "4d  ", "4   ", "4t  ", "2d  ", "2   ", "2t  ", "1d  ",
                           "1   ", "1t  ", "1/2d", "1/2 ", "1/2t", "1/4d", "1/4 ",
                           "1/4t", "1/8d", "1/8 ", "1/8t"};
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(std::string(text + 1 + 4 * i, 4), cells[i]) << "cell " << i;
  EXPECT_EQ(std::string(text + 1 + 4 * 16, 4), "1/2d");
  init_sync_label_tables(); // again: unchanged
  // Compares pointers, not text: a repeated init must leave the same buffer in place for callers
  // that kept its address.
  EXPECT_EQ(sync_division_label_text(), text);
  EXPECT_EQ(std::strlen(text), 102u);
}
