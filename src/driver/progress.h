// Progress: a single status line on a terminal during long runs ("rule 12 of
// 400, 1,234,567 rows so far"), redrawn in place by a background thread and
// erased when the run ends, so nothing of it stays on the screen. It shows
// only after the run has taken about a second, and never when disabled.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace relrule {

class Progress {
 public:
  // Draws on the descriptor fd when enabled (fd should be a terminal).
  Progress(bool enabled, int fd);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void loading() { phase_.store(kLoading, std::memory_order_relaxed); }
  void rule(std::size_t number, std::size_t count);
  void addRows(std::size_t rows) { rows_.fetch_add(rows, std::memory_order_relaxed); }
  void writing() { phase_.store(kWriting, std::memory_order_relaxed); }

  // Runs write (which prints to the same terminal) with the line erased, so
  // that other output never mixes with it; it is redrawn on the next tick.
  template <typename Write>
  void around(Write write) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked();
    write();
  }

  // Erases the line for good and stops the thread. Idempotent.
  void stop();

 private:
  enum Phase { kLoading, kRules, kWriting };
  void loop();
  void drawLocked();
  void eraseLocked();
  void put(const std::string& text) const;

  const bool enabled_;
  const int fd_;
  std::atomic<int> phase_{kLoading};
  std::atomic<std::size_t> rule_{0}, rules_{0}, rows_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::thread thread_;
};

}  // namespace relrule
