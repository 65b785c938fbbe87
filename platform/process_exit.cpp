#include "platform/process_exit.h"

#include <semaphore.h>
#include <sys/mman.h>

extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* owner);

namespace {

// Posted at exit. Deliberately never freed (and mapped rather than
// allocated, so no leak checker counts it): the handler that posts it
// outlives this library when the library is unloaded first.
sem_t* exit_posted = nullptr;

}  // namespace

void process_exit_watch_start() {
  if (exit_posted) return;
  void* page = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  sem_t* sem = static_cast<sem_t*>(page);
  if (sem_init(sem, 0, 0) != 0) {
    munmap(page, sizeof(sem_t));
    return;
  }
  // A null owner ties the handler to the process, not to this library; the
  // handler itself is sem_post in the C library, so nothing of this library
  // is called at exit. Handlers registered after the process started run
  // before the libraries' destructors.
  // (The handler's second argument, the exit status, is ignored by
  // sem_post; the cast goes through the generic function type.)
  const auto post = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&sem_post));
  if (__cxa_atexit(post, sem, nullptr) != 0) {
    sem_destroy(sem);
    munmap(page, sizeof(sem_t));
    return;
  }
  exit_posted = sem;
}

bool process_is_exiting() {
  if (!exit_posted) return false;
  int value = 0;
  return sem_getvalue(exit_posted, &value) == 0 && value > 0;
}
