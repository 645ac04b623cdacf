#include "store/workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace relrule {
namespace {

// Set on a thread while it runs a task, so that a loop started inside a task
// does not wait for threads that are busy with the outer loop.
thread_local bool insideTask = false;

}  // namespace

Workers::Workers(unsigned threads) : threads_(std::max(threads, 1u)) {}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : pool_) t.join();
}

Workers& Workers::serial() {
  static Workers one(1);
  return one;
}

unsigned Workers::available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::size_t Workers::chunks(std::size_t items, std::size_t grain) const {
  if (threads_ == 1 || items < 2) return 1;
  if (splitEverything_) grain = 1;
  const std::size_t most = std::size_t{threads_} * 4;
  return std::clamp<std::size_t>(items / std::max<std::size_t>(grain, 1), 1, most);
}

void Workers::run(std::size_t count, Call call, void* task) {
  if (count == 0) return;
  if (count == 1 || threads_ == 1 || insideTask) {
    for (std::size_t i = 0; i < count; ++i) call(task, i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (pool_.empty()) {
    // Started on first use; a thread that cannot be started leaves the work
    // to the others.
    for (unsigned t = 1; t < threads_; ++t) {
      try {
        pool_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ++generation_;
  call_ = call;
  task_ = task;
  count_ = count;
  next_ = 0;
  busy_ = static_cast<unsigned>(pool_.size());
  error_ = nullptr;
  lock.unlock();
  wake_.notify_all();

  work(count, call, task);

  lock.lock();
  done_.wait(lock, [this] { return busy_ == 0; });
  call_ = nullptr;
  task_ = nullptr;
  std::exception_ptr error = std::exchange(error_, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

// Takes indexes until none is left; the mutex is held only to take one.
void Workers::work(std::size_t count, Call call, void* task) {
  for (;;) {
    std::size_t i;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count || error_) return;
      i = next_++;
    }
    insideTask = true;
    try {
      call(task, i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    insideTask = false;
  }
}

void Workers::loop() {
  std::size_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    const std::size_t count = count_;
    Call call = call_;
    void* task = task_;
    lock.unlock();
    work(count, call, task);
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace relrule
