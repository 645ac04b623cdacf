// In-memory benchmarks of the join and the rule phase, without file input and
// output.
//
//   BM_JoinOperator   the view join of two 1,000,000-row relations sharing one
//                     column; every key matches exactly once, so the result
//                     has 1,000,000 rows.
//   BM_RulePhaseJoin2 the rule grandparent(X,Z)<-parent(X,Y),parent(Y,Z) over
//                     the join2 workload's 1,000,000 parent rows (the same
//                     forest that gen writes), from the loaded catalogue to the
//                     merged head relation.
//
// RELRULE_BENCH_SCALE (default 1) multiplies the row counts, for quick trials.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "eval/rule_phase.h"
#include "exec/join.h"
#include "store/catalogue.h"
#include "store/table.h"

namespace {

using namespace relrule;

std::size_t rows(double base) {
  const char* env = std::getenv("RELRULE_BENCH_SCALE");
  double scale = env ? std::atof(env) : 1.0;
  if (!(scale > 0)) scale = 1.0;
  long long n = std::llround(base * scale);
  return n < 1 ? 1 : static_cast<std::size_t>(n);
}

// Two relations l(a,k) and r(k,b) of n rows; r's keys are a permutation of
// l's, so the natural join on k pairs every row once.
struct JoinInput {
  Table left{"l"}, right{"r"};
  explicit JoinInput(std::size_t n) {
    left.addColumn("a", "S");
    left.addColumn("k", "S");
    right.addColumn("k", "S");
    right.addColumn("b", "S");
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    relrule_bench::Random random(7);
    relrule_bench::shuffle(perm, random);
    left.reserveRows(n, 2 * n);
    right.reserveRows(n, 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      left.appendCell(Field(kUnquoted, std::to_string(i)));
      left.appendCell(Field(kQuoted, relrule_bench::tagged("k", i)));
      left.endRow();
      right.appendCell(Field(kQuoted, relrule_bench::tagged("k", perm[i])));
      right.appendCell(Field(kUnquoted, std::to_string(n - i)));
      right.endRow();
    }
  }
};

void BM_JoinOperator(benchmark::State& state) {
  const JoinInput input(rows(1'000'000));
  std::size_t out = 0;
  for (auto _ : state) {
    Table joined = materialize(join(viewOf(input.left), viewOf(input.right)), "tmp");
    out = joined.rowCount();
    benchmark::DoNotOptimize(out);
    state.PauseTiming();  // freeing a million rows is not the join's work
    { Table gone = std::move(joined); }
    state.ResumeTiming();
  }
  state.counters["output_rows"] = static_cast<double>(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out));
}
BENCHMARK(BM_JoinOperator)->Unit(benchmark::kMillisecond)->UseRealTime();

Table parentRelation(std::size_t n) {
  auto pairs = relrule_bench::parentForest(n + 1, 1);  // gen's default seed
  Table parent{"parent"};
  parent.addColumn("c0", "S");
  parent.addColumn("c1", "S");
  parent.lockTable();
  parent.reserveRows(pairs.size(), 2 * pairs.size());
  for (const auto& [p, c] : pairs) {
    parent.appendCell(Field(kQuoted, relrule_bench::nodeId(p)));
    parent.appendCell(Field(kQuoted, relrule_bench::nodeId(c)));
    parent.endRow();
  }
  return parent;
}

void BM_RulePhaseJoin2(benchmark::State& state) {
  const Table parent = parentRelation(rows(1'000'000));
  const RuleList rules = {"grandparent(X,Z)<-parent(X,Y),parent(Y,Z)"};
  std::size_t derived = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Catalogue> catalogue(std::in_place);
    catalogue->append(parent);
    state.ResumeTiming();
    evaluateRules(*catalogue, rules);
    state.PauseTiming();
    derived = catalogue->find("grandparent")->rowCount();
    catalogue.reset();
    state.ResumeTiming();
  }
  state.counters["derived_rows"] = static_cast<double>(derived);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * derived));
}
BENCHMARK(BM_RulePhaseJoin2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
