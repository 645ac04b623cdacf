// The tuning table: every speed trick of relrule, named once, with what it
// buys and the workload that showed it, and a switch that turns it off for
// measurement. Switching a trick off never changes an output byte, only the
// time a run takes; bench/tricks.sh measures each one against all on.
//
// For developers: RELRULE_TRICKS_OFF, read once at start, is a comma-separated
// list of trick names (or "all") to turn off. RELRULE_SMALL_SIZES=1 drops the
// sizes at which work is cut into chunks, blocks and shared scans to a
// handful of rows, so that small inputs (fuzzing, property tests) run the
// paths that otherwise only large ones reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace relrule {

enum class Trick : std::uint8_t {
  kExitWithoutFreeing,
  kLongKeysAside,
  kWideKeys,
  kPrefault,
  kPrefaultOneAtATime,
  kDiscardInParallel,
  kMovePages,
  kProbePrefetch,
  kScanPrefetch,
  kIndexPartitions,
  kIndexFilter,
  kSpreadChunks,
  kParallelRead,
  kReserveAhead,
  kWriteBack,
  kRuleBatches,
  kSharedScans,
  kMallocSettings,
  kDataPlainScan,
  kDataWholeFileBlock,
  kDataWriteInChunks,
  kSqlStatistics,
  kSqlPlainDigits,
  kSqliteRowidNumbers,
  kCount  // not a trick: the number of them
};

struct TrickInfo {
  Trick trick;
  std::string_view name;  // the switch's name in RELRULE_TRICKS_OFF
  std::string_view buys;  // one line: what it gains, on which workload
};

// Every trick, in the order of the enum.
extern const TrickInfo kTricks[static_cast<std::size_t>(Trick::kCount)];

// Is the trick on? True unless RELRULE_TRICKS_OFF names it.
bool trickOn(Trick trick);

// Are the test-only small sizes in force (RELRULE_SMALL_SIZES=1, or
// setTuningForTesting)?
bool smallSizes();

// A size threshold: normal when the small sizes are off, else small.
inline std::size_t sizeFor(std::size_t normal, std::size_t small) {
  return smallSizes() ? small : normal;
}

// The sizes at which work is cut into chunks, blocks, parts, slices and
// rounds. Each has a normal value and a small one for the small sizes.
enum class Size : std::uint8_t {
  kRowGrain,
  kLineReadBytes,
  kScanSliceRows,
  kLoadBlockBytes,
  kLoadChunkBytes,
  kLoadPartRuns,
  kReadPieceBytes,
  kReserveFromCells,
  kWriterBufferBytes,
  kWriterSampleRows,
  kWriterMostPerRound,
  kIndexPartitionedFrom,
  kIndexPartitionRowsLog2,
  kIndexDeepFrom,
  kDiscardSliceBytes,
  kDataBlockMostBytes,
  kRecordedJoinRows,
  kAdviseFromBytes,
  kMappedFromBytes,
  kGrowMappedFromBytes,
  kWriteBackStepBytes,
  kJoinPrefaultStep,
  kBatchRulesPerThread,
  kRoomStepLeastCells,
  kRoomStepMostCells,
  kCount  // not a size: the number of them
};

struct SizeInfo {
  Size size;
  std::string_view name;
  std::size_t normal, small;
  std::string_view why;  // one line: what it decides, and why this value
};

// Every size, in the order of the enum.
extern const SizeInfo kSizes[static_cast<std::size_t>(Size::kCount)];

// The size in force: its normal value, or its small one under the small sizes.
inline std::size_t sizeOf(Size size) {
  const SizeInfo& info = kSizes[static_cast<std::size_t>(size)];
  return sizeFor(info.normal, info.small);
}

// For tests and fuzz targets: sets the switches as the environment would,
// before anything reads them. names as in RELRULE_TRICKS_OFF.
void setTuningForTesting(std::string_view tricksOff, bool small);

}  // namespace relrule
