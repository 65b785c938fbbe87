// Locks, threads, sleeping and clocks of the engine, and what the engine sets
// up when its library is loaded (the time source and the tempo-sync labels).
//
// Linux layer: recursive pthread mutexes, pthreads, CLOCK_MONOTONIC.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Locks

// Opaque recursive lock. Every lock routine accepts a null lock and then does
// nothing (try-enter answers false).
struct t_critical_section;
typedef t_critical_section* t_lock;

// New unlocked recursive lock; null when memory runs out.
t_lock critical_section_new();
// Same as critical_section_new (the name some module code uses).
inline t_lock critical_section_create() { return critical_section_new(); }
void critical_section_free(t_lock lock);
// Recursive: the owning thread may enter again; each enter needs one leave.
void critical_section_enter(t_lock lock);
void critical_section_leave(t_lock lock);
// True when the lock was taken without waiting; false when another thread
// holds it or the lock is null.
bool critical_section_try_enter(t_lock lock);
// When the calling thread holds the lock: leaves it as often as it entered
// it and answers that count, for critical_section_enter_times to take it
// again as deeply (after a thread that waits for it then, which goes
// first); otherwise (or for a null lock) leaves nothing, answers 0.
int critical_section_leave_all(t_lock lock);
void critical_section_enter_times(t_lock lock, int times);

// Enters the lock (when not null) for the lifetime of the object.
class ScopedCriticalSection {
 public:
  explicit ScopedCriticalSection(t_lock lock) : lock_(lock) { critical_section_enter(lock_); }
  ~ScopedCriticalSection() { critical_section_leave(lock_); }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  t_lock lock_;
};

// ---------------------------------------------------------------------------
// Threads

struct t_thread_record;
typedef t_thread_record* t_thread;
typedef void (*t_thread_entry)(void* argument);

// Starts a thread running entry(argument) at once; null when it cannot be made.
t_thread thread_start(t_thread_entry entry, void* argument);

// How long thread_close waits for the thread to end.
constexpr int THREAD_CLOSE_WAIT_MS = 5000;

// Waits at most THREAD_CLOSE_WAIT_MS for the thread to end, then releases the
// handle. A null handle does nothing (answers true). The caller asks its thread
// to stop first.
//
// A thread cannot be stopped safely from outside on Linux (it may hold a lock
// or a script state), so a thread that does not end in time is detached and
// left to end on its own: the event is reported on stderr, counted
// (thread_detached_count) and the call answers false.
bool thread_close(t_thread thread);
// Same, with another wait limit (for tests and shutdown paths).
bool thread_close_wait(t_thread thread, int wait_ms);
// Number of threads that thread_close had to detach so far.
int thread_detached_count();

// Storage a detached thread may still read: an owner whose thread did not
// end keeps the blocks it would free for good (their class's operator
// delete asks), and the process never frees them. Rare, and reported where
// the thread was detached.
void storage_keep_for_good(const void* block);
bool storage_kept_for_good(const void* block);

// Suspends the calling thread for that many milliseconds (nothing for <= 0).
void thread_sleep(int milliseconds);

// ---------------------------------------------------------------------------
// Clocks

// Seconds since an arbitrary origin (the monotonic counter divided by its
// frequency), for measuring intervals.
double time_seconds();

// Per-user state of a time source: the start reading.
struct t_clock_state {
  uint64_t start;
};

typedef void (*t_clock_start_routine)(t_clock_state* state);
typedef double (*t_clock_elapsed_routine)(t_clock_state* state);

// Counter source: 64-bit counter, elapsed = (now - start) / frequency.
void clock_start_counter(t_clock_state* state);
double clock_elapsed_counter(t_clock_state* state);
// Millisecond source: 32-bit millisecond tick, elapsed = (now - start) * 0.001
// with 32-bit wrapping subtraction.
void clock_start_ms(t_clock_state* state);
double clock_elapsed_ms(t_clock_state* state);

// The time source chosen at load: start once, then elapsed as often as needed.
extern t_clock_start_routine clock_start_routine;
extern t_clock_elapsed_routine clock_elapsed_routine;

// Reads the counter frequency; installs the counter source when that succeeds,
// otherwise the millisecond source. Runs at library load.
void init_clock_source();

// The counter frequency read by init_clock_source (ticks per second).
uint64_t clock_counter_frequency();

// The millisecond tick source of the millisecond time source (milliseconds
// since an arbitrary origin, wrapping at 2^32). Replaceable for tests; null
// restores the system tick.
typedef uint32_t (*t_ms_tick_source)();
void clock_set_ms_tick_source(t_ms_tick_source source);
uint32_t clock_ms_tick();

// ---------------------------------------------------------------------------
// Tempo-sync division labels

// Length of the label text: a double quote, 25 cells of 4 characters, a
// double quote.
constexpr int SYNC_LABEL_CELLS = 25;
constexpr int SYNC_LABEL_TEXT_LENGTH = 2 + 4 * SYNC_LABEL_CELLS;

// Builds the label text. Runs at library load; calling it again is harmless.
void init_sync_label_tables();
// The label text, 102 characters, NUL-terminated ("\"Off 16d 16  ...1/8t\"").
const char* sync_division_label_text();
