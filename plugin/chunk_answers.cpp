#include "plugin/chunk_answers.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/thread_slot.h"

namespace chunk_answers {
namespace {

// One thread's answers, by plug-in (a node per answer: its text never moves
// while other answers come and go).
using Answers = std::map<const void*, std::string>;

// Every thread's answers, so that a closing plug-in takes its own back
// from threads that still run. Made once in the library's own storage and
// never destroyed: a thread may end after the library's static objects are
// gone, and a heap block would be left behind when the library is unloaded.
struct Registry {
  std::mutex lock;
  std::vector<Answers*> threads;  // under lock
};

Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* made = new (storage) Registry;
  return *made;
}

// The calling thread's answers, made at its first answer; its end frees them.
class ThreadAnswers {
 public:
  constexpr ThreadAnswers() = default;
  ~ThreadAnswers() {
    if (!answers_) return;
    Registry& all = registry();
    {
      std::lock_guard<std::mutex> hold(all.lock);
      all.threads.erase(std::find(all.threads.begin(), all.threads.end(), answers_));
      // The last thread's end gives the list's block back too, so that an
      // unloaded library leaves nothing on the heap.
      if (all.threads.empty()) std::vector<Answers*>().swap(all.threads);
    }
    delete answers_;
  }
  ThreadAnswers(const ThreadAnswers&) = delete;
  ThreadAnswers& operator=(const ThreadAnswers&) = delete;
  // Under the registry's lock.
  Answers& answers(Registry& all) {
    if (!answers_) {
      answers_ = new Answers;
      all.threads.push_back(answers_);
    }
    return *answers_;
  }

 private:
  Answers* answers_ = nullptr;
};

// Its place is made with the thread (platform/thread_slot.h).
KVF_THREAD_SLOT ThreadAnswers this_thread_answers;

}  // namespace

char* keep(const void* owner, std::string&& text) {
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  std::string& kept = this_thread_answers.answers(all)[owner];
  kept.swap(text);  // the answer before leaves with `text`, after the lock
  return kept.data();
}

void release(const void* owner) {
  std::vector<std::string> freed;  // freed after the lock
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  for (Answers* answers : all.threads) {
    const auto found = answers->find(owner);
    if (found == answers->end()) continue;
    freed.push_back(std::move(found->second));
    answers->erase(found);
  }
}

size_t held(const void* owner) {
  Registry& all = registry();
  std::lock_guard<std::mutex> hold(all.lock);
  size_t count = 0;
  for (const Answers* answers : all.threads) count += answers->count(owner);
  return count;
}

}  // namespace chunk_answers
