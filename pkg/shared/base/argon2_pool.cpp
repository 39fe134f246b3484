// The lane threads: started once, on the process's first Argon2id, and kept
// for the life of the process (one fewer than the processor count, since
// the calling thread works too). Work is handed out one index at a time, so
// a slice's lanes spread evenly over whoever is free; callers of concurrent
// derivations share the threads and each finishes its own indices itself if
// no thread is free.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "pkg/shared/base/argon2_internal.h"

namespace kvx::crypto::argon2 {
namespace {

constexpr unsigned kMaxThreads = 15;

struct Job {
  const std::function<void(uint32_t)>* task;
  uint32_t count;
  uint32_t next = 0;  // next index to hand out
  uint32_t done = 0;
};

class Pool {
 public:
  Pool() {
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min(cpus - 1, kMaxThreads);
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { Serve(); }).detach();
    threads_ = threads;
  }

  void Run(uint32_t count, const std::function<void(uint32_t)>& task) {
    if (count == 1 || threads_ == 0) {
      for (uint32_t i = 0; i < count; ++i) task(i);
      return;
    }
    Job job{&task, count};
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(&job);
    }
    work_cv_.notify_all();
    std::unique_lock lock(mu_);
    for (uint32_t i; (i = Take(job)) < count;) {
      lock.unlock();
      task(i);
      lock.lock();
      ++job.done;
    }
    // Every index is handed out; wait for the ones other threads run.
    done_cv_.wait(lock, [&] { return job.done == count; });
  }

 private:
  // Under mu_: the job's next index, dropping the job from the queue once
  // all its indices are handed out.
  uint32_t Take(Job& job) {
    const uint32_t i = job.next < job.count ? job.next++ : job.count;
    if (job.next == job.count) {
      auto it = std::find(jobs_.begin(), jobs_.end(), &job);
      if (it != jobs_.end()) jobs_.erase(it);
    }
    return i;
  }

  void Serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [&] { return !jobs_.empty(); });
      Job& job = *jobs_.front();
      const uint32_t i = Take(job);
      lock.unlock();
      (*job.task)(i);
      lock.lock();
      if (++job.done == job.count) done_cv_.notify_all();
    }
  }

  unsigned threads_ = 0;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Job*> jobs_;
};

}  // namespace

void RunParallel(uint32_t count, const std::function<void(uint32_t)>& task) {
  // Never destroyed: its threads may still wait on it while the process ends.
  static Pool* const pool = new Pool();
  pool->Run(count, task);
}

}  // namespace kvx::crypto::argon2
