#include "eval/join_index_cache.h"

#include <algorithm>
#include <utility>

#include "store/selection.h"
#include "store/view.h"

namespace relrule {

std::size_t JoinIndexCache::estimate(std::size_t rows, std::size_t width) {
  // At most a slot per column and row in the view (none where the rows are
  // all of one length: the view reads them in place); per row, 16 bytes of
  // hash table (twice as many slots as rows), a 16-byte entry and, in a
  // small index, a byte of its filter.
  return rows * (width * sizeof(void*) + 33);
}

std::size_t JoinIndexCache::budgetFor(const Catalogue& catalogue) {
  std::size_t cells = 0;
  for (const Table& table : catalogue) cells += table.cellCount();
  return std::max(kDefaultBudget, 2 * cells * sizeof(Field));
}

std::shared_ptr<const JoinIndex> JoinIndexCache::kept(const Table& source,
                                                      const std::vector<std::size_t>& keys) {
  auto [first, last] = bySource_.equal_range(&source);
  for (auto it = first; it != last; ++it) {
    if (it->second->keys != keys) continue;
    // The rule phase forgets a relation before it grows; a count that
    // differs all the same means the index is stale, and it goes.
    if (it->second->rows != source.rowCount()) {
      forgetLocked(source);
      return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->index;
  }
  return nullptr;
}

std::shared_ptr<const JoinIndex> JoinIndexCache::find(const Table& source,
                                                      const std::vector<std::size_t>& keys,
                                                      Workers& workers) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto index = kept(source, keys)) return index;
  const std::size_t rows = source.rowCount();
  const std::size_t width = static_cast<std::size_t>(source.getColumnCount());
  const std::size_t estimated = estimate(rows, width);
  if (estimated > largest_) return nullptr;
  // The first request for a large index only marks the key columns as asked
  // for.
  if (estimated > budget_ / kSmallShare) {
    std::vector<std::vector<std::size_t>>& asked = askedOnce_[&source];
    auto seen = std::find(asked.begin(), asked.end(), keys);
    if (seen == asked.end()) {
      asked.push_back(keys);
      return nullptr;
    }
    asked.erase(seen);
  }

  // Built unlocked, so that rules side by side can ask for other indexes
  // meanwhile; one built at the same time by another rule is used instead.
  lock.unlock();
  auto index = std::make_shared<const JoinIndex>(
      selectView(source, CompiledPattern(SelectionPattern()), source.getSchema(), {}, workers),
      keys, workers);
  lock.lock();
  if (auto other = kept(source, keys)) return other;
  const std::size_t bytes = index->bytes();
  if (bytes > largest_) return nullptr;
  evictUntil(budget_ - bytes);
  entries_.push_front(Entry{&source, keys, rows, std::move(index), bytes});
  bySource_.emplace(&source, entries_.begin());
  bytes_ += bytes;
  return entries_.front().index;
}

std::shared_ptr<const View> JoinIndexCache::wholeView(const Table& source) {
  const std::lock_guard<std::mutex> lock(mutex_);
  auto [first, last] = bySource_.equal_range(&source);
  for (auto it = first; it != last; ++it) {
    const Entry& entry = *it->second;
    if (entry.rows != source.rowCount()) continue;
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
