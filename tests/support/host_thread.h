// A thread of a test host's (its audio thread, a thread that saves or
// loads) that runs the jobs it is given one at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace kvf_test {

class HostThread {
 public:
  HostThread() : thread_([this] { loop(); }) {}
  ~HostThread() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  HostThread(const HostThread&) = delete;
  HostThread& operator=(const HostThread&) = delete;

  std::thread::id id() const { return thread_.get_id(); }
  // Queues the job; the future is ready once it has run.
  std::future<void> post(std::function<void()> job) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
    std::future<void> done = task->get_future();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      jobs_.push_back([task] { (*task)(); });
    }
    wake_.notify_all();
    return done;
  }
  // Runs the job there and waits for it.
  void run(std::function<void()> job) { post(std::move(job)).get(); }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> guard(mutex_);
        wake_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kvf_test
