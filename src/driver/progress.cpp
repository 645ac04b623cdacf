/*
 * Draws a status line from a background thread while the reporting calls only store numbers in
 * relaxed atomics. The thread waits out kDelay, then redraws every kTick until stop() sets
 * stopping_ and wakes it. mutex_ guards stopping_ and drawn_ and is held for every write to the
 * descriptor, so drawing and erasing cannot interleave.
 */
#include "driver/progress.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "base/workers.h"

namespace relrule {
namespace {

constexpr auto kDelay = std::chrono::milliseconds(1000);
constexpr auto kTick = std::chrono::milliseconds(200);

// 1234567 as "1,234,567".
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in 1234567 before i = 1 (6
    // left) and i = 4 (3 left).
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

Progress::Progress(bool enabled, int fd)
    : enabled_(enabled), fd_(fd), start_(std::chrono::steady_clock::now()) {
  if (enabled_) thread_ = startQuietThread([this] { loop(); });
}

Progress::~Progress() {
  stop();
}

void Progress::rule(std::size_t number, std::size_t count) {
  rules_.store(count, std::memory_order_relaxed);
  rule_.store(number, std::memory_order_relaxed);
  phase_.store(kRules, std::memory_order_relaxed);
}

void Progress::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // The loop tests stopping_ under the same mutex, so nothing is drawn after this erase.
    eraseLocked();
  }
  wake_.notify_all();
  // Joined with the mutex released, since the loop must take it again to leave its wait.
  if (thread_.joinable()) thread_.join();
}

void Progress::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // True means stop() came within the delay, so a short run draws nothing.
  if (wake_.wait_for(lock, kDelay, [this] { return stopping_; })) return;
  while (!stopping_) {
    // A line that cannot be made for want of memory is left out: the run
    // goes on, and reports the shortage where it meets it.
    try {
      drawLocked();
    } catch (const std::bad_alloc&) {
    }
    wake_.wait_for(lock, kTick, [this] { return stopping_; });
  }
}

void Progress::drawLocked() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string text = "\rrelrule: ";
  switch (phase_.load(std::memory_order_relaxed)) {
    case kLoading:
      text += "loading the input";
      break;
    case kRules:
      text += "rule " + grouped(rule_.load(std::memory_order_relaxed)) + " of " +
              grouped(rules_.load(std::memory_order_relaxed)) + ", " +
              grouped(rows_.load(std::memory_order_relaxed)) + " rows derived";
      break;
    default:
      text += "writing the result";
      break;
  }
  // The closing escape clears to the end of the line, removing what a longer earlier text left
  // there.
  text += " (" + std::to_string(static_cast<long>(seconds)) + " s)\x1b[K";
  put(text);
  drawn_ = true;
}

void Progress::eraseLocked() {
  if (!drawn_) return;
  put("\r\x1b[K");
  drawn_ = false;
}

void Progress::put(const std::string& text) const {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that fails is nothing to report
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace relrule
