#include "eval/join_index_cache.h"

#include <algorithm>
#include <utility>

#include "exec/view.h"
#include "store/selection.h"

namespace relrule {

std::size_t JoinIndexCache::estimate(std::size_t rows, std::size_t width) {
  // At most a slot per column and row in the view (none where the rows are
  // all of one width: the view reads them in place); per row, 16 bytes of
  // hash table (twice as many slots as rows), a 16-byte entry and, in a
  // small index, a byte of its filter.
  return rows * (width * sizeof(void*) + 33);
}

std::size_t JoinIndexCache::budgetFor(const Catalogue& catalogue) {
  std::size_t cells = 0;
  for (const Table& table : catalogue) cells += table.cellCount();
  return std::max(kDefaultBudget, 2 * cells * sizeof(Field));
}

const JoinIndexCache::Entry* JoinIndexCache::kept(const Table& source, const Kind& kind) {
  auto [first, last] = bySource_.equal_range(&source);
  for (auto it = first; it != last; ++it) {
    if (it->second->kind != kind) continue;
    // The rule phase forgets a relation before it grows; a count that
    // differs all the same means the entry is stale, and it goes.
    if (it->second->rows != source.rowCount()) {
      forgetLocked(source);
      return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it->second);
    return &*it->second;
  }
  return nullptr;
}

JoinIndexCache::Build JoinIndexCache::toBuild(const Table& source, const Kind& kind,
                                              std::size_t estimated) {
  if (estimated > largest_) return Build::kNo;
  std::vector<Kind>& asked = askedOnce_[&source];
  auto seen = std::find(asked.begin(), asked.end(), kind);
  if (seen != asked.end()) {
    asked.erase(seen);
    return Build::kKeep;
  }
  asked.push_back(kind);
  // A join builds its index whether it is kept or not, so keeping a small
  // one costs only its memory; a selection would read the cells it tests
  // anyway, so a column's numbers pay only once a second selection reads
  // them.
  return !kind.numbers && estimated <= budget_ / kSmallShare ? Build::kKeepIfRoom : Build::kNo;
}

const JoinIndexCache::Entry* JoinIndexCache::keep(Entry entry, Build build) {
  // One built at the same time by another rule is used instead.
  if (const Entry* other = kept(*entry.source, entry.kind)) return other;
  if (entry.bytes > largest_) return nullptr;
  if (build == Build::kKeepIfRoom && bytes_ + entry.bytes > budget_) return nullptr;
  evictUntil(budget_ - entry.bytes);
  bytes_ += entry.bytes;
  entries_.push_front(std::move(entry));
  bySource_.emplace(entries_.front().source, entries_.begin());
  return &entries_.front();
}

std::shared_ptr<const JoinIndex> JoinIndexCache::find(const Table& source,
                                                      const std::vector<std::size_t>& keys,
                                                      Workers& workers) {
  const Kind kind{false, keys};
  std::unique_lock<std::mutex> lock(mutex_);
  if (const Entry* entry = kept(source, kind)) return entry->index;
  const std::size_t rows = source.rowCount();
  const auto width = static_cast<std::size_t>(source.getColumnCount());
  const Build build = toBuild(source, kind, estimate(rows, width));
  if (build == Build::kNo) return nullptr;
  // Built unlocked, so that rules side by side can ask for other entries
  // meanwhile.
  lock.unlock();
  auto index = std::make_shared<const JoinIndex>(
      selectView(source, CompiledPattern(SelectionPattern()), source.getSchema(), {}, workers),
      keys, workers);
  lock.lock();
  const std::size_t bytes = index->bytes();
  // One that is not kept still serves the join that asked.
  const Entry* entry = keep(Entry{&source, kind, rows, index, nullptr, bytes}, build);
  return entry != nullptr ? entry->index : index;
}

std::shared_ptr<const NumberColumn> JoinIndexCache::numberColumn(const Table& source,
                                                                 std::size_t column,
                                                                 Workers& workers) {
  const std::size_t cells = source.uniformWidth();
  if (cells == Table::kMixedWidths || column >= cells) return nullptr;
  const Kind kind{true, {column}};
  std::unique_lock<std::mutex> lock(mutex_);
  if (const Entry* entry = kept(source, kind)) return entry->numbers;
  const std::size_t rows = source.rowCount();
  const Build build = toBuild(source, kind, rows * sizeof(std::int32_t));
  if (build == Build::kNo) return nullptr;
  lock.unlock();
  auto numbers =
      std::make_shared<const NumberColumn>(relrule::numberColumn(source, column, workers));
  lock.lock();
  const std::size_t bytes = numbers->capacity() * sizeof(std::int32_t);
  const Entry* entry = keep(Entry{&source, kind, rows, nullptr, numbers, bytes}, build);
  return entry != nullptr ? entry->numbers : numbers;
}

std::shared_ptr<const View> JoinIndexCache::wholeView(const Table& source) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto [first, last] = bySource_.equal_range(&source);
  for (auto it = first; it != last; ++it) {
    const Entry& entry = *it->second;
    if (entry.index == nullptr || entry.rows != source.rowCount()) continue;
    entries_.splice(entries_.begin(), entries_, it->second);
    // Shares the index's ownership, so the view lives while the caller reads it.
    return std::shared_ptr<const View>(entry.index, &entry.index->view());
  }
  return nullptr;
}

std::size_t JoinIndexCache::bytes() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t JoinIndexCache::size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void JoinIndexCache::forget(const Table& source) {
  const std::lock_guard<std::mutex> lock(mutex_);
  forgetLocked(source);
}

void JoinIndexCache::forgetLocked(const Table& source) {
  askedOnce_.erase(&source);
  auto [first, last] = bySource_.equal_range(&source);
  if (first == last) return;
  std::vector<Entries::iterator> doomed;
  for (auto it = first; it != last; ++it) doomed.push_back(it->second);
  for (Entries::iterator it : doomed) erase(it);
}

void JoinIndexCache::evictUntil(std::size_t room) {
  while (bytes_ > room && !entries_.empty()) erase(std::prev(entries_.end()));
}

void JoinIndexCache::erase(Entries::iterator it) {
  auto [first, last] = bySource_.equal_range(it->source);
  for (auto at = first; at != last; ++at)
    if (at->second == it) {
      bySource_.erase(at);
      break;
    }
  bytes_ -= it->bytes;
  entries_.erase(it);
}

}  // namespace relrule
