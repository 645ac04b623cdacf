#include "base/workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <system_error>
#include <utility>

namespace relrule {
namespace {

// Set on a thread while it runs a task, so that a loop started inside a task
// does not wait for threads that are busy with the outer loop.
thread_local bool insideTask = false;

}  // namespace

std::thread startQuietThread(std::function<void()> body) {
  // A new thread starts with its creator's signal mask.
  sigset_t quiet, saved;
  sigemptyset(&quiet);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&quiet, sig);
  ::pthread_sigmask(SIG_BLOCK, &quiet, &saved);
  struct Restore {
    const sigset_t& saved;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
  } restore{saved};
  return std::thread(std::move(body));
}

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
#if defined(CPU_COUNT) && !defined(RELRULE_PORTABLE)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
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
    pool_.reserve(threads_ - 1);
    for (unsigned t = 1; t < threads_; ++t) {
      try {
        pool_.push_back(startQuietThread([this] { loop(); }));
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
  finished_ = 0;
  error_ = nullptr;
  lock.unlock();
  wake_.notify_all();

  work();

  // Only the tasks handed out are waited for: a pool thread that has not
  // woken up yet finds nothing left and takes no part, so a busy machine
  // that is slow to schedule it holds nothing up.
  lock.lock();
  done_.wait(lock, [this] { return finished_ == next_; });
  call_ = nullptr;
  task_ = nullptr;
  count_ = 0;
  std::exception_ptr error = std::exchange(error_, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

// Takes indexes of the current loop until none is left, each under the
// mutex, together with what to call.
void Workers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_ < count_) {
    const std::size_t i = next_++;
    Call call = call_;
    void* task = task_;
    lock.unlock();
    insideTask = true;
    std::exception_ptr error;
    try {
      call(task, i);
    } catch (...) {
      error = std::current_exception();
    }
    insideTask = false;
    lock.lock();
    if (error) {
      if (!error_) error_ = error;
      count_ = next_;  // hand out no more
    }
    if (++finished_ == next_ && next_ >= count_) done_.notify_all();
  }
}

void Workers::loop() {
  std::size_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace relrule
