#include "plugin/chunk_answers.h"

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace chunk_answers {
namespace {

// An answer is the calling thread's for one plug-in.
using Key = std::pair<const void*, pthread_t>;

// Every thread's answers, by plug-in and thread (a node per answer: its text
// never moves while other answers come and go). No thread-local holds them:
// a thread may save at any point of its life, after its own thread-exit
// cleanup too (a host's pthread key destructor, a thread_local of the
// host's made before the thread's first save, an atexit handler or a
// global object's destructor on the main thread, whose thread_locals are
// destroyed before those run). Made once in the library's own storage and
// never destroyed, for the same reason: a host's global object may save
// after the library's static objects are gone.
struct Registry {
  Registry() : hasKey(pthread_key_create(&ends, &thread_ends) == 0) {}
  // The end of a thread that saved gives its answers back. A host
  // destructor that saves after this one ran sets the key again, and the C
  // library calls this again; saves past its last round are kept until
  // their plug-ins close, one per plug-in for the thread.
  static void thread_ends(void*);

  std::mutex lock;
  std::map<Key, std::string> answers;  // under lock
  pthread_key_t ends{};
  const bool hasKey;  // without a key, a thread's answers wait for their plug-ins' close
};

std::atomic<Registry*> made{nullptr};

Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* all = [] {
    Registry* r = new (storage) Registry;
    made.store(r, std::memory_order_release);
    return r;
  }();
  return *all;
}

void Registry::thread_ends(void*) {
  std::vector<std::string> freed;  // freed after the lock
  Registry& all = registry();
  const pthread_t self = pthread_self();
  std::lock_guard<std::mutex> hold(all.lock);
  for (auto it = all.answers.begin(); it != all.answers.end();) {
    if (pthread_equal(it->first.second, self)) {
      freed.push_back(std::move(it->second));
      it = all.answers.erase(it);
    } else {
      ++it;
    }
  }
}

// An unloaded library's function must not be called at a thread's end.
// (Run at the library's unload or after everything else at the process's
// exit; a static object's destructor would run before a host's global
// objects that may still save.)
__attribute__((destructor)) void forget_thread_ends() {
  Registry* all = made.load(std::memory_order_acquire);
  if (all && all->hasKey) pthread_key_delete(all->ends);
}

}  // namespace

char* keep(const void* owner, std::string&& text) {
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  std::string& kept = all.answers[Key{owner, pthread_self()}];
  kept.swap(text);  // the answer before leaves with `text`, after the lock
  if (all.hasKey && !pthread_getspecific(all.ends)) pthread_setspecific(all.ends, &all);
  return kept.data();
}

void release(const void* owner) {
  std::vector<std::string> freed;  // freed after the lock
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  auto it = all.answers.lower_bound(Key{owner, pthread_t{}});
  while (it != all.answers.end() && it->first.first == owner) {
    freed.push_back(std::move(it->second));
    it = all.answers.erase(it);
  }
}

size_t held(const void* owner) {
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  size_t count = 0;
  for (auto it = all.answers.lower_bound(Key{owner, pthread_t{}});
       it != all.answers.end() && it->first.first == owner; ++it)
    ++count;
  return count;
}

}  // namespace chunk_answers
