// Workers: a small pool of threads that runs the chunks of one loop at a
// time. A loop over many rows is cut into ordered chunks; each chunk writes
// only its own output, and the caller stitches the outputs together in chunk
// order, so a result never depends on which thread ran which chunk or on how
// many threads there are. The pool starts its threads on the first loop that
// is large enough to split, so small runs never pay for them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/tuning.h"

namespace relrule {

// Starts a thread that leaves the signals which interrupt a run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) to the thread that started the program. That
// thread holds them back while it writes a result file, so that the file is
// either complete or gone when they end the run; a signal that another
// thread took would end it half-written.
std::thread startQuietThread(std::function<void()> body);

class Workers {
 public:
  // threads counts the caller's own thread: 1 runs everything on the caller.
  explicit Workers(unsigned threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // A pool of one thread, for callers that give none.
  static Workers& serial();
  // The processors this process may run on (sched_getaffinity), at least 1.
  static unsigned available();

  unsigned threads() const { return threads_; }

  // Into how many chunks a loop over items should be cut when a chunk should
  // hold at least grain items: 1 on one thread or for small loops, else up to
  // a few chunks per thread so that a slow thread does not hold up the rest.
  std::size_t chunks(std::size_t items, std::size_t grain) const;
  // The grain of the loops over rows: below this many rows a loop is not
  // worth splitting (a handful under the small sizes).
  static std::size_t rowGrain() { return sizeOf(Size::kRowGrain); }

  // Tests set this so that every loop of more than one item splits, whatever
  // its grain.
  void splitEverything(bool on) { splitEverything_ = on; }
  bool splitsEverything() const { return splitEverything_; }

  // Calls task(i) once for every i in [0, count), on the pool's threads and
  // the caller's, and returns when all calls have returned. When a call
  // throws, the calls not yet started are skipped and the first exception is
  // rethrown here. A loop started from inside a task runs on that task's
  // thread alone.
  template <typename Task>
  void forEach(std::size_t count, Task&& task) {
    using Callable = std::remove_reference_t<Task>;
    run(
        count, [](void* t, std::size_t i) { (*static_cast<Callable*>(t))(i); },
        const_cast<void*>(static_cast<const void*>(&task)));
  }

 private:
  using Call = void (*)(void*, std::size_t);
  void run(std::size_t count, Call call, void* task);
  void work();
  void loop();

  const unsigned threads_;
  bool splitEverything_ = false;

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> pool_;
  bool stopping_ = false;
  // The loop being run: its generation, what to call, how many indexes it
  // has, the next one to hand out and how many handed out have finished.
  std::size_t generation_ = 0;
  Call call_ = nullptr;
  void* task_ = nullptr;
  std::size_t count_ = 0, next_ = 0, finished_ = 0;
  std::exception_ptr error_;
};

// The i-th of n ordered, nearly equal parts of [0, items): its first item.
inline std::size_t chunkBegin(std::size_t items, std::size_t n, std::size_t i) {
  return items / n * i + items % n * i / n;
}

// The items [first, last) of the i-th of n such parts. A loop takes its
// bounds from here once: a bound recomputed in the loop's test costs two
// divisions per item wherever a store in the body might alias the counts.
struct ChunkRange {
  std::size_t first, last;
};
inline ChunkRange chunkRange(std::size_t items, std::size_t n, std::size_t i) {
  return ChunkRange{chunkBegin(items, n, i), chunkBegin(items, n, i + 1)};
}

// The chunk to hand out i-th of count chunks that fill neighbouring parts of
// one array on a pool of threads threads, so that the chunks that run at
// once lie far apart: laid out in rows of ceil(count / threads) chunks, they
// go out a column at a time, so the first threads start on the rows' first
// chunks. Threads that fill pages next to each other fault them in under the
// same kernel lock, and on fifteen threads they spent more time waiting for
// it than filling the pages. Every chunk is handed out exactly once.
inline std::size_t spreadChunk(std::size_t i, std::size_t count, unsigned threads) {
  if (!trickOn(Trick::kSpreadChunks)) return i;
  const std::size_t rows = std::max(threads, 1u);
  const std::size_t perRow = (count + rows - 1) / rows;
  const std::size_t fullRows = count / perRow, rest = count % perRow;
  // The first rest columns have one chunk more than the others.
  std::size_t column, row;
  if (i < rest * (fullRows + 1)) {
    column = i / (fullRows + 1);
    row = i % (fullRows + 1);
  } else {
    column = rest + (i - rest * (fullRows + 1)) / fullRows;
    row = (i - rest * (fullRows + 1)) % fullRows;
  }
  return row * perRow + column;
}

}  // namespace relrule
