/*
 * Turns the text of two environment variables into one process-wide set of switches and answers
 * queries about it, next to the constant tables that name the tricks and the sizes. parse matches
 * the list against kTricks and builds a Switches, which switches() keeps in a static made on the
 * first query. trickOn reads a bit of it; smallSizes reads its flag, through which sizeOf picks a
 * column of kSizes. setTuningForTesting overwrites the same state without a lock, so it has to run
 * while no other thread is asking.
 */
#include "base/tuning.h"

#include <bitset>
#include <cstdlib>

namespace relrule {

// The array bound comes from the enum, so a row too many does not compile, but a row too few does:
// the missing rows at the end are zero-filled, and their trick value is then that of the first
// enumerator. A new trick therefore needs its enumerator and its row together. The name column is
// what parse compares with, so changing a name changes what the environment variable accepts.
const TrickInfo kTricks[static_cast<std::size_t>(Trick::kCount)] = {
    {Trick::kExitWithoutFreeing, "exit-without-freeing",
     "a run ends without freeing its relations cell by cell, work that grows with the cells held: "
     "io 20 % and filter 26 % on 15 threads (SCALE 0.5)"},
    {Trick::kLongKeysAside, "long-keys-aside",
     "a join index whose keys mostly fit a word keeps them packed and gives the few longer ones a "
     "slow path of their own, rather than comparing every key in its cells: join2 with 1-10 % long "
     "ids"},
    {Trick::kWideKeys, "wide-keys",
     "a join index whose keys mostly take 9 to 16 bytes packs them in two words rather than "
     "comparing them in their cells: join2 with ids of 9-16 bytes"},
    {Trick::kPrefault, "prefault",
     "an array about to be filled has its pages mapped in by one madvise call rather than a fault "
     "each, which costs several times as much under a hypervisor: chain 8 %, join2 6 % on two "
     "threads"},
    {Trick::kPrefaultOneAtATime, "prefault-one-at-a-time",
     "one thread prefaults at a time, the others fault their pages in as they write, rather than "
     "queue on the kernel's page-table locks: join2 12 % on 15 threads"},
    {Trick::kDiscardInParallel, "discard-in-parallel",
     "a large array's pages are given back by the workers in slices (one thread freeing a join "
     "index of 10,000,000 rows held the others up for 35 ms): filter 9 %, join2 on two threads 6 "
     "%"},
    {Trick::kMovePages, "move-pages",
     "a mapped array grows by moving its pages (mremap) rather than copying its cells: heads that "
     "grow rule after rule; io 3 % on 15 threads, the least of all at SCALE 0.5"},
    {Trick::kProbePrefetch, "probe-prefetch",
     "join probes go in blocks that fetch slots, groups and key cells ahead, and an index build "
     "fetches the rows it inserts: join2 50 % on two threads, chain 13-17 %"},
    {Trick::kScanPrefetch, "scan-prefetch",
     "walks over a relation's rows and copies of joined rows fetch rows a few places ahead: join2 "
     "22 % and many 16 % on two threads, filter 9-11 %"},
    {Trick::kIndexPartitions, "index-partitions",
     "a join index of 65,536 rows or more is built in parallel partitions that each fit the cache: "
     "join2 27 % on two threads, 144 % on 15; chain 51 % on 15"},
    {Trick::kIndexFilter, "index-filter",
     "a join index built in one piece keeps a bit filter that turns most absent keys away before "
     "the table is read: many 85 % on two threads, 30 % on 15"},
    {Trick::kSpreadChunks, "spread-chunks",
     "the loader's threads fill parts of a relation that lie far apart, so that they do not queue "
     "on one page-table lock: io 13 % and filter 9 % on 15 threads"},
    {Trick::kParallelRead, "parallel-read",
     "a block of a regular file is read by the workers in parallel pieces rather than by one: "
     "filter 8 %, join2 on 15 threads 8 %, and csv load on many threads"},
    {Trick::kReserveAhead, "reserve-ahead",
     "a relation that shows itself large reserves room for the rest of the file, so that its "
     "arrays never grow by doubling: filter 21 % and many 7 % on 15 threads"},
    {Trick::kWriteBack, "write-back",
     "a result that replaces a file is written back to the disk as it is written "
     "(sync_file_range), so that the rename does not flush it all at the end: filter 15 % and io "
     "13 % on 15 threads"},
    {Trick::kRuleBatches, "rule-batches",
     "consecutive small rules derive side by side, one per task: many 57 % on two threads, 257 % "
     "on 15"},
    {Trick::kSharedScans, "shared-scans",
     "consecutive filters over one large relation read it once together rather than once a rule: "
     "filter 9 % on 15 threads"},
    {Trick::kMallocSettings, "malloc-settings",
     "the heap maps blocks of 8 MiB and more on their own and trims only past 64 MiB, so that "
     "freed parts do not go back and forth to the system: io 7 % on two threads"},
    {Trick::kDataPlainScan, "data-plain-scan",
     "a CSV or TSV chunk whose quotes all open or close fields is cut at its line feeds and "
     "separators 64 bytes at a time, quoted fields masked by the parity of the quotes before, "
     "rather than parsed field by field: csv load of 1,000,000 rows x 4 columns"},
    {Trick::kDataWholeFileBlock, "data-whole-file-block",
     "a data file of up to data-block-most-bytes is read and parsed as one block, so that all "
     "its chunks are parsed side by side at once: csv load on many threads"},
    {Trick::kDataWriteInChunks, "data-write-in-chunks",
     "the rows of a large relation written by --out-dir are rendered in chunks on the workers "
     "and written in order, rather than on one thread: the Debian program's dep3, 6,091,874 "
     "rows"},
    {Trick::kSqlStatistics, "sql-statistics",
     "--sql=postgres analyzes the loaded tables, which autovacuum never sees inside the run's "
     "transaction, so that the planner joins them by hash: many's rules 187 s -> 35 s"},
    {Trick::kSqlPlainDigits, "sql-plain-digits",
     "--sql=duckdb and postgres read a text of plain digits as a number by a cast, the regular "
     "expressions only for the rest: many on DuckDB 26.2 s -> 18.6 s"},
    {Trick::kSqliteRowidNumbers, "sqlite-rowid-numbers",
     "--sql=sqlite lets SQLite number appended rows as their rowids in the insert's order, rather "
     "than by a window function: join2's rule 4.2 s -> 3.3 s"},
};

// sizeOf indexes this table by the enum's value and does not look at the size column, so a row out
// of place silently gives one size the values of another. The first number is the normal value and
// the second the small one: row-grain is 16384 rows, or 4 under the small sizes. Where the name
// ends in log2 the value is an exponent: 14 stands for 16384 rows, 2 for 4.
const SizeInfo kSizes[static_cast<std::size_t>(Size::kCount)] = {
    {Size::kRowGrain, "row-grain", 16384, 4,
     "below this many rows a loop is not worth splitting over the workers"},
    {Size::kLineReadBytes, "line-read-bytes", std::size_t{1} << 16, 64,
     "bytes read at once for the rule lines, and for the relations on one thread"},
    {Size::kScanSliceRows, "scan-slice-rows", std::size_t{1} << 20, 16,
     "rows a shared scan reads per pass: its views stay small, its projections still split"},
    {Size::kLoadBlockBytes, "load-block-bytes", std::size_t{4} << 20, 512,
     "bytes of the input read and parsed at once by the block loader"},
    {Size::kLoadChunkBytes, "load-chunk-bytes", std::size_t{64} << 10, 64,
     "the least bytes of a block one loader chunk parses"},
    {Size::kLoadPartRuns, "load-part-runs", 4096, 4,
     "runs of lines per thread in one part of a block of many small relations"},
    {Size::kReadPieceBytes, "read-piece-bytes", std::size_t{1} << 20, 256,
     "the least bytes of a file one worker reads when the block is read in parallel"},
    {Size::kReserveFromCells, "reserve-from-cells", std::size_t{1} << 16, 16,
     "cells from which a relation read line by line reserves room for the rest of the file"},
    {Size::kWriterBufferBytes, "writer-buffer-bytes", std::size_t{128} << 10, 64,
     "text rendered into one buffer of the chunked writer: a round stays in the cache"},
    {Size::kWriterSampleRows, "writer-sample-rows", 1024, 4,
     "rows whose text sets the rows per buffer of the writer"},
    {Size::kWriterMostPerRound, "writer-most-per-round", 12, 3,
     "buffers rendered per round of the chunked writer: the one writing task sets the pace"},
    {Size::kIndexPartitionedFrom, "index-partitioned-from", std::size_t{1} << 16, 32,
     "right rows from which a join index is partitioned so that each part stays in the cache"},
    {Size::kIndexPartitionRowsLog2, "index-partition-rows-log2", 14, 2,
     "a partitioned join index holds about 2^this right rows per partition"},
    {Size::kIndexDeepFrom, "index-deep-from", 4096, 8,
     "right rows from which probes fetch ahead: a smaller index fits the first cache level"},
    {Size::kDiscardSliceBytes, "discard-slice-bytes", std::size_t{8} << 20, 4096,
     "the least bytes each worker gives back when a large block's pages are discarded in parallel"},
    {Size::kDataBlockMostBytes, "data-block-most-bytes", std::size_t{64} << 20, 1024,
     "the largest block of a data file read and parsed at once: a file up to this is one block"},
    {Size::kRecordedJoinRows, "recorded-join-rows", std::size_t{1} << 16, 2,
     "left rows per round of a recorded rule's last join: its joined rows are held a round at a "
     "time"},
    {Size::kAdviseFromBytes, "advise-from-bytes", std::size_t{16} << 10, 4096,
     "below this a range is neither prefaulted nor discarded: the call would save little"},
    // The two sizes of the big allocator have no small value: a block must
    // be freed as it was allocated, whatever a test switches meanwhile.
    {Size::kMappedFromBytes, "mapped-from-bytes", std::size_t{1} << 20, std::size_t{1} << 20,
     "blocks from this size on are mapped on their own, so that freeing one gives it back at once"},
    {Size::kGrowMappedFromBytes, "grow-mapped-from-bytes", std::size_t{64} << 10,
     std::size_t{64} << 10,
     "a block that grows to this size is mapped at once, and then grows by moving its pages"},
    {Size::kWriteBackStepBytes, "write-back-step-bytes", std::size_t{8} << 20, 4096,
     "the bytes of a result gathered before the next write-back to the disk is started"},
    {Size::kJoinPrefaultStep, "join-prefault-step", std::size_t{8} << 10, 8,
     "values of a join's output prefaulted ahead of the rows that fill them"},
    {Size::kBatchRulesPerThread, "batch-rules-per-thread", 16, 2,
     "rules a batch holds per thread: a thread that drew quick rules takes more"},
    {Size::kRoomStepLeastCells, "room-step-least-cells", std::size_t{1} << 10, 4,
     "the fewest cells a relation read line by line prefaults ahead of its rows at once"},
    {Size::kRoomStepMostCells, "room-step-most-cells", std::size_t{1} << 16, 64,
     "the most cells a relation read line by line prefaults ahead of its rows at once"},
};

namespace {

// Holds what is turned off rather than what is on, so that a default-constructed value means every
// trick on and normal sizes. A bit's position is the Trick's enum value.
struct Switches {
  std::bitset<static_cast<std::size_t>(Trick::kCount)> off;
  // One flag for the whole of kSizes: the sizes switch together, not one by one.
  bool small = false;
};

// Builds the switches from scratch, so nothing carries over from an earlier list. Names must match
// exactly, without blanks around them, and an unknown name is passed over without a message. With
// "prefault,wide-keys" the comma is found at 8, "prefault" sets bit 3, and nine characters are
// dropped; the rest has no comma, so "wide-keys" sets bit 2 and the loop breaks.
Switches parse(std::string_view tricksOff, bool small) {
  Switches s;
  s.small = small;
  // Covers an empty list, which turns nothing off, and a trailing comma, after which nothing
  // remains to be read.
  while (!tricksOff.empty()) {
    const std::size_t comma = tricksOff.find(',');
    // For the last name comma is npos, which substr cuts down to the end of the text, so that name
    // needs no case of its own.
    const std::string_view name = tricksOff.substr(0, comma);
    // The scan does not stop at a match, because "all" has to reach every row. A name given twice
    // sets the same bit again, which changes nothing.
    for (const TrickInfo& t : kTricks)
      if (name == "all" || name == t.name) s.off.set(static_cast<std::size_t>(t.trick));
    // Without this break npos + 1 would wrap round to 0, nothing would be removed, and the loop
    // would never end.
    if (comma == std::string_view::npos) break;
    tricksOff.remove_prefix(comma + 1);
  }
  return s;
}

// Gives a reference to the one shared instance, so that setTuningForTesting can assign to it. The
// language runs the initializer once even when several threads ask first at the same time; later
// changes to the environment go unnoticed.
Switches& switches() {
  static Switches s = [] {
    const char* off = std::getenv("RELRULE_TRICKS_OFF");
    const char* small = std::getenv("RELRULE_SMALL_SIZES");
    // getenv gives null for an unset variable, and a string_view must not be built from null, so
    // both pointers are tested first. Only the exact text "1" selects the small sizes; "true" or
    // "01" leaves the normal ones.
    return parse(off != nullptr ? off : "", small != nullptr && std::string_view(small) == "1");
  }();
  return s;
}

}  // namespace

// The stored bit means off, hence the negation. Trick::kCount is not a valid argument: it lies one
// past the last bit, and test throws std::out_of_range for it.
bool trickOn(Trick trick) {
  return !switches().off.test(static_cast<std::size_t>(trick));
}

// sizeFor and sizeOf ask this anew at each call, so code that needs one size to stay the same
// across several steps should read it once and keep it.
bool smallSizes() {
  return switches().small;
}

// Replaces the whole state rather than adding to it: after a call with "prefault" and false, only
// that trick is off, whatever the environment had named. An empty list with false puts back the
// defaults.
void setTuningForTesting(std::string_view tricksOff, bool small) {
  switches() = parse(tricksOff, small);
}

}  // namespace relrule
