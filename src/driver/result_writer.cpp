#include "driver/result_writer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/tuning.h"

namespace relrule {
namespace {

constexpr std::string_view kCannotWrite = "cannot write result file";

// Writes the whole result to fd. writeBack: fd is a new file at its start
// that replaces an existing one (see OutputBuffer::writeBack and
// ChunkPipeline).
void writeAll(int fd, const std::string& path, const RuleList& rules, const Catalogue& catalogue,
              Workers& workers, bool writeBack = false) {
  OutputBuffer out(fd);
  if (writeBack) out.enableWriteBack();
  writeResult(out, rules, catalogue, workers);
  if (!out.flush()) throw ioError(kCannotWrite, path, out.error());
}

// A buffer that keeps its room from one round to the next.
struct Rendered {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0, capacity = 0;

  // Holds the text of the table's rows [first, last).
  void render(const Table& table, std::size_t first, std::size_t last) {
    const std::size_t room = table.printedBound(first, last) + Table::kRenderSlack;
    if (room > capacity) {
      capacity = room;
      bytes.reset(new char[capacity]);
    }
    size = static_cast<std::size_t>(table.renderRows(first, last, bytes.get()) - bytes.get());
  }
};

// Writes the rows of a large relation in rounds, each of three kinds of
// task run side by side on the workers: renderers each fill a buffer that
// keeps its room with a chunk of rows; one writer writes the buffers of the
// round before, in order; and one task starts writing back to the disk what
// the rounds before that wrote. A file system that renames a new file over
// an old one first writes the new one's data back (so that a crash leaves
// one of them whole); done as the file is written, on a thread that would
// otherwise wait, that costs the rename almost nothing (of a 426 MB result,
// about 0.04 s rather than 0.1 s). On a disk slower than the writing,
// starting the write-back may wait for the device, and hold up its round;
// the rename would wait for it all the same.
class ChunkPipeline {
 public:
  ChunkPipeline(const Table& table, std::size_t rowsPerChunk, OutputBuffer& out, Workers& workers)
      : table_(table),
        rowsPerChunk_(rowsPerChunk),
        chunks_((table.rowCount() + rowsPerChunk - 1) / rowsPerChunk),
        perRound_(std::min(std::size_t{workers.threads()} * 2, sizeOf(Size::kWriterMostPerRound))),
        out_(out),
        workers_(workers),
        ready_(perRound_),
        rendering_(perRound_) {
    tasks_.reserve(perRound_ + 2);
  }

  // Runs rounds until every chunk is rendered and written.
  void run() {
    for (std::size_t start = 0; start < chunks_ || readyCount_ != 0; start += perRound_) {
      const std::size_t count = start < chunks_ ? std::min(perRound_, chunks_ - start) : 0;
      const std::size_t written = out_.written();
      // The writer goes out first, so that it starts at once.
      tasks_.clear();
      tasks_.emplace_back([this] { write(); });
      for (std::size_t k = 0; k < count; ++k)
        tasks_.emplace_back([this, chunk = start + k, k] { render(chunk, k); });
      tasks_.emplace_back([this, written] { out_.writeBack(written); });
      workers_.forEach(tasks_.size(), [this](std::size_t i) { tasks_[i](); });
      std::swap(ready_, rendering_);
      readyCount_ = count;
    }
  }

 private:
  // Writes the buffers the round before rendered, in chunk order.
  void write() {
    for (std::size_t k = 0; k < readyCount_; ++k)
      out_.appendLarge(std::string_view(ready_[k].bytes.get(), ready_[k].size));
  }
  // Renders the rows of chunk into the round's buffer k.
  void render(std::size_t chunk, std::size_t k) {
    const std::size_t first = chunk * rowsPerChunk_;
    rendering_[k].render(table_, first, std::min(table_.rowCount(), first + rowsPerChunk_));
  }

  const Table& table_;
  // perRound_: two buffers a thread, but no more than kWriterMostPerRound:
  // the one writer sets the pace. On fifteen threads, 30 buffers a round
  // wrote a 426 MB result about 4% sooner than 12 did, and held 8 MB more,
  // an eighth of what a run with a 68 MB peak otherwise needs.
  const std::size_t rowsPerChunk_, chunks_, perRound_;
  OutputBuffer& out_;
  Workers& workers_;
  std::vector<Rendered> ready_, rendering_;
  std::size_t readyCount_ = 0;
  std::vector<std::function<void()>> tasks_;  // the round's tasks, in the order handed out
};

// Writes the rows of a relation on this thread, rendered in place a slice
// of rowsPerSlice rows at a time into one buffer.
void printInSlices(const Table& table, std::size_t rowsPerSlice, OutputBuffer& out) {
  const std::size_t rows = table.rowCount();
  Rendered text;
  for (std::size_t first = 0; first < rows; first += rowsPerSlice) {
    const std::size_t last = std::min(rows, first + rowsPerSlice);
    text.render(table, first, last);
    out.append(std::string_view(text.bytes.get(), text.size));
  }
}

// The rows rendered into one buffer: about 128 KiB of text, judged from the
// first rows, so that the buffers of a round are still in the processor's
// cache when they are written out (larger ones went out at two thirds of
// the speed).
std::size_t rowsPerBuffer(const Table& table) {
  const std::size_t sample = std::min(table.rowCount(), sizeOf(Size::kWriterSampleRows));
  if (sample == 0) return 1;
  const std::size_t perRow = std::max<std::size_t>(1, table.printedBound(0, sample) / sample);
  return std::max<std::size_t>(1, sizeOf(Size::kWriterBufferBytes) / perRow);
}

}  // namespace

void writeResult(OutputBuffer& out, const RuleList& rules, const Catalogue& catalogue,
                 Workers& workers) {
  for (const std::string& rule : rules) {
    out.append(rule);
    out.put('\n');
  }
  out.put('\n');
  for (const Table& table : catalogue) {
    out.append(table.getName());
    out.put('(');
    const Schema& schema = table.getSchema();
    for (std::size_t k = 0; k < schema.size(); ++k) {
      if (k != 0) out.put(',');
      out.append(schema[k].first);
    }
    out.append(")\n");
    const std::size_t rows = table.rowCount();
    const std::size_t chunks = workers.chunks(rows, Workers::rowGrain());
    const std::size_t perBuffer = rowsPerBuffer(table);
    if (chunks > 1)
      ChunkPipeline(table, std::max<std::size_t>(1, std::min(perBuffer, rows / chunks)), out,
                    workers)
          .run();
    else
      printInSlices(table, perBuffer, out);
    out.put('\n');
  }
}

void writeResultFile(const std::string& path, const RuleList& rules, const Catalogue& catalogue,
                     Workers& workers) {
  writeFileAtomically(path, kCannotWrite, [&](int fd, bool replacing) {
    writeAll(fd, path, rules, catalogue, workers, replacing);
  });
}

}  // namespace relrule
