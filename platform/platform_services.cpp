#include "platform/platform_services.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>
#include <pthread.h>
#include <sched.h>

// ---------------------------------------------------------------------------
// Locks

struct t_critical_section {
  pthread_mutex_t mutex;
  // Who holds it, and how often: written only by the holder. A thread that
  // sees `held` sees the owner stored before it, so only the holder finds
  // itself there.
  std::atomic<pthread_t> owner{};
  std::atomic<bool> held{false};
  int depth = 0;
  // Threads in critical_section_enter, and how often the lock was taken
  // from free: what critical_section_enter_times hands the lock over by.
  std::atomic<int> waiting{0};
  std::atomic<uint32_t> taken{0};
};

namespace {

// After a successful lock: one more entry of the calling thread.
void note_entered(t_lock lock) {
  if (lock->depth++ == 0) {
    lock->taken.fetch_add(1, std::memory_order_acq_rel);
    lock->owner.store(pthread_self(), std::memory_order_relaxed);
    lock->held.store(true, std::memory_order_release);
  }
}

// Before an unlock: one entry fewer.
void note_leaving(t_lock lock) {
  if (lock->depth > 0 && --lock->depth == 0) lock->held.store(false, std::memory_order_relaxed);
}

bool held_by_caller(t_lock lock) {
  return lock->held.load(std::memory_order_acquire) &&
         pthread_equal(lock->owner.load(std::memory_order_relaxed), pthread_self());
}

}  // namespace

t_lock critical_section_new() {
  t_lock lock = new (std::nothrow) t_critical_section;
  if (!lock) return nullptr;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) {
    delete lock;
    return nullptr;
  }
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void critical_section_free(t_lock lock) {
  if (!lock) return;
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

void critical_section_enter(t_lock lock) {
  if (!lock) return;
  lock->waiting.fetch_add(1, std::memory_order_acq_rel);
  const bool entered = pthread_mutex_lock(&lock->mutex) == 0;
  lock->waiting.fetch_sub(1, std::memory_order_acq_rel);
  if (entered) note_entered(lock);
}

void critical_section_leave(t_lock lock) {
  if (!lock) return;
  if (held_by_caller(lock)) note_leaving(lock);
  pthread_mutex_unlock(&lock->mutex);
}

bool critical_section_try_enter(t_lock lock) {
  if (!lock || pthread_mutex_trylock(&lock->mutex) != 0) return false;
  note_entered(lock);
  return true;
}

int critical_section_leave_all(t_lock lock) {
  if (!lock || !held_by_caller(lock)) return 0;
  const int depth = lock->depth;
  for (int k = 0; k < depth; ++k) critical_section_leave(lock);
  return depth;
}

void critical_section_enter_times(t_lock lock, int times) {
  if (!lock || times <= 0) return;
  // A thread that waits for the lock goes first: a mutex let go of and
  // taken again at once would most often stay with this thread. A waiter
  // sits in pthread_mutex_lock on a mutex nobody holds, so it takes it as
  // soon as it runs; on a busy machine that can be a while, so the wait
  // spins for a millisecond and then sleeps in short steps. The second's
  // bound only guards against a scheduler that never runs the waiter.
  if (lock->waiting.load(std::memory_order_acquire) > 0) {
    const uint32_t seen = lock->taken.load(std::memory_order_acquire);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (lock->taken.load(std::memory_order_acquire) == seen &&
           lock->waiting.load(std::memory_order_acquire) > 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long elapsed = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
      if (elapsed > 1000000000L) break;
      if (elapsed < 1000000L) {
        sched_yield();
      } else {
        const timespec step{0, 50000};
        nanosleep(&step, nullptr);
      }
    }
  }
  for (int k = 0; k < times; ++k) critical_section_enter(lock);
}

// ---------------------------------------------------------------------------
// Threads

// Shared by the thread and its handle; the last of the two to let go frees
// it. The thread says it has ended under the record's mutex, so the closer
// waits on a condition (with a deadline) and then joins a thread that is
// about to end: a join that every thread checker sees, unlike a timed join,
// which some do not intercept.
struct t_thread_record {
  pthread_t id;
  t_thread_entry entry;
  void* argument;
  pthread_mutex_t mutex;
  pthread_cond_t ended_signal;  // on the monotonic clock
  bool ended = false;           // under mutex
  std::atomic<int> owners{2};   // the thread and the handle
};

namespace {

void thread_record_release(t_thread record) {
  if (record->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pthread_cond_destroy(&record->ended_signal);
  pthread_mutex_destroy(&record->mutex);
  delete record;
}

void* thread_trampoline(void* raw) {
  t_thread record = static_cast<t_thread>(raw);
  record->entry(record->argument);
  pthread_mutex_lock(&record->mutex);
  record->ended = true;
  pthread_cond_broadcast(&record->ended_signal);
  pthread_mutex_unlock(&record->mutex);
  thread_record_release(record);
  return nullptr;
}

std::atomic<int> detached_threads{0};

} // namespace

t_thread thread_start(t_thread_entry entry, void* argument) {
  if (!entry) return nullptr;
  t_thread thread = new (std::nothrow) t_thread_record;
  if (!thread) return nullptr;
  thread->entry = entry;
  thread->argument = argument;
  pthread_condattr_t attr;
  bool made = pthread_condattr_init(&attr) == 0;
  if (made) {
    // The deadline on the monotonic clock: the wall clock may be set or
    // slewed meanwhile, which would shorten or stretch the wait.
    made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
           pthread_cond_init(&thread->ended_signal, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!made) {
    delete thread;
    return nullptr;
  }
  pthread_mutex_init(&thread->mutex, nullptr);
  if (pthread_create(&thread->id, nullptr, thread_trampoline, thread) != 0) {
    thread->owners.store(1, std::memory_order_relaxed);
    thread_record_release(thread);
    return nullptr;
  }
  return thread;
}

bool thread_close_wait(t_thread thread, int wait_ms) {
  if (!thread) return true;
  if (wait_ms < 0) wait_ms = 0;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&thread->mutex);
  while (!thread->ended)
    if (pthread_cond_timedwait(&thread->ended_signal, &thread->mutex, &deadline) == ETIMEDOUT) break;
  const bool ended = thread->ended;
  pthread_mutex_unlock(&thread->mutex);
  if (ended) {
    // It has left its entry and only lets go of the record now.
    pthread_join(thread->id, nullptr);
  } else {
    // Never cancel: the thread may hold a lock or a script state.
    pthread_detach(thread->id);
    detached_threads.fetch_add(1);
    std::fprintf(stderr, "thread_close: thread did not end within %d ms; detached\n", wait_ms);
  }
  thread_record_release(thread);
  return ended;
}

bool thread_close(t_thread thread) { return thread_close_wait(thread, THREAD_CLOSE_WAIT_MS); }

int thread_detached_count() { return detached_threads.load(); }

namespace {
std::mutex kept_storage_lock;
std::vector<const void*>* kept_storage = nullptr;  // under the lock; never freed
} // namespace

void storage_keep_for_good(const void* block) {
  std::lock_guard<std::mutex> hold(kept_storage_lock);
  if (!kept_storage) kept_storage = new std::vector<const void*>;
  kept_storage->push_back(block);
}

bool storage_kept_for_good(const void* block) {
  std::lock_guard<std::mutex> hold(kept_storage_lock);
  return kept_storage &&
         std::find(kept_storage->begin(), kept_storage->end(), block) != kept_storage->end();
}

void thread_sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec request{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// Clocks

namespace {

// The counter: nanoseconds of CLOCK_MONOTONIC.
uint64_t counter_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

constexpr uint64_t kCounterFrequency = 1000000000ull;
uint64_t counter_frequency = kCounterFrequency;

uint32_t system_ms_tick() { return static_cast<uint32_t>(counter_now() / 1000000ull); }

std::atomic<t_ms_tick_source> ms_tick_source{nullptr};

} // namespace

double time_seconds() {
  return static_cast<double>(counter_now()) / static_cast<double>(counter_frequency);
}

void clock_start_counter(t_clock_state* state) { state->start = counter_now(); }

double clock_elapsed_counter(t_clock_state* state) {
  uint64_t difference = counter_now() - state->start;
  return static_cast<double>(difference) / static_cast<double>(counter_frequency);
}

void clock_set_ms_tick_source(t_ms_tick_source source) { ms_tick_source.store(source); }

uint32_t clock_ms_tick() {
  t_ms_tick_source source = ms_tick_source.load();
  return source ? source() : system_ms_tick();
}

void clock_start_ms(t_clock_state* state) { state->start = clock_ms_tick(); }

double clock_elapsed_ms(t_clock_state* state) {
  uint32_t difference = clock_ms_tick() - static_cast<uint32_t>(state->start);
  return difference * 0.001;
}

// Constant-initialised to the counter source, so code running before the
// load-time choice still has a working clock.
t_clock_start_routine clock_start_routine = clock_start_counter;
t_clock_elapsed_routine clock_elapsed_routine = clock_elapsed_counter;

uint64_t clock_counter_frequency() { return counter_frequency; }

void init_clock_source() {
  timespec resolution;
  if (clock_getres(CLOCK_MONOTONIC, &resolution) == 0) {
    counter_frequency = kCounterFrequency;
    clock_start_routine = clock_start_counter;
    clock_elapsed_routine = clock_elapsed_counter;
  } else {
    clock_start_routine = clock_start_ms;
    clock_elapsed_routine = clock_elapsed_ms;
  }
}

// ---------------------------------------------------------------------------
// Tempo-sync division labels

namespace {

const char* const kSyncCells[SYNC_LABEL_CELLS] = {
    "Off ", "16d ", "16  ", "16t ", "8d  ", "8   ", "8t  ", "4d  ", "4   ",
    "4t  ", "2d  ", "2   ", "2t  ", "1d  ", "1   ", "1t  ", "1/2d", "1/2 ",
    "1/2t", "1/4d", "1/4 ", "1/4t", "1/8d", "1/8 ", "1/8t"};

char sync_label_text[SYNC_LABEL_TEXT_LENGTH + 1];
std::once_flag sync_label_once;

void build_sync_label_text() {
  char* out = sync_label_text;
  *out++ = '"';
  for (const char* cell : kSyncCells) {
    std::memcpy(out, cell, 4);
    out += 4;
  }
  *out++ = '"';
  *out = '\0';
}

} // namespace

void init_sync_label_tables() { std::call_once(sync_label_once, build_sync_label_text); }

const char* sync_division_label_text() {
  init_sync_label_tables();
  return sync_label_text;
}

// ---------------------------------------------------------------------------
// Library load: choose the time source and build the label text before any
// other engine code runs.

namespace {
struct PlatformLoad {
  PlatformLoad() {
    init_clock_source();
    init_sync_label_tables();
  }
};
PlatformLoad platform_load;
} // namespace
