// JoinIndexCache: hash indexes over whole relations, kept from one rule to
// the next. A program of many small rules joins the same relations on the
// same columns again and again; an index kept per relation and key columns
// spares every later join both the selection of the relation and the build
// of its index. An index points into its relation's cells, so the rule phase
// forgets a relation's indexes whenever rows are appended to it. Indexes are
// kept while all of them fit a memory budget, the least recently used going
// first. A small index is kept as soon as a join asks for it: it costs
// little to hold, and a later join over the relation is spared the build. A
// larger one is kept only once a second join asks for it, so that a program
// of a few large joins holds nothing longer than before. Rules evaluated side
// by side may ask at once: the cache is locked while it is asked, though not
// while it builds an index, and an index handed out stays alive while the
// join that asked uses it, even if the cache lets it go meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "store/catalogue.h"
#include "store/join.h"
#include "store/table.h"
#include "store/workers.h"

namespace relrule {

class JoinIndexCache {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;
  // An index of at most this share of the budget is kept at the first request.
  static constexpr std::size_t kSmallShare = 32;

  // Keeps indexes of up to budget bytes in all and largest bytes each.
  explicit JoinIndexCache(std::size_t budget = kDefaultBudget, std::size_t largest = kDefaultBudget)
      : budget_(budget), largest_(std::min(largest, budget)) {}

  // The budget for a program over these relations: twice the memory their
  // cells take, or the default where that is more. Many small relations
  // then keep an index each however many there are, while no index larger
  // than the default is kept, so a few large joins hold nothing longer.
  static std::size_t budgetFor(const Catalogue& catalogue);

  // The index over every row of source by the key columns keys (positions
  // in source's columns) if one is kept or now worth keeping; null
  // otherwise, and the join then builds its own.
  std::shared_ptr<const JoinIndex> find(const Table& source, const std::vector<std::size_t>& keys,
                                        Workers& workers);
  // Every row of source as a view, borrowed from an index over it that is
  // kept (by any key columns), or null when none is: a rule that reads the
  // whole relation on the left of a join then need not select it again.
  std::shared_ptr<const View> wholeView(const Table& source);
  // Drops every index over source and what is known of its use: its cells
  // are about to move or grow.
  void forget(const Table& source);

  std::size_t bytes() const;
  std::size_t size() const;

 private:
  struct Entry {
    const Table* source;
    std::vector<std::size_t> keys;
    std::size_t rows;  // the relation's rows when the index was built
    std::shared_ptr<const JoinIndex> index;
    std::size_t bytes;
  };
  using Entries = std::list<Entry>;  // the most recently used first

  // At most about the memory an index over rows rows of width columns takes.
  static std::size_t estimate(std::size_t rows, std::size_t width);
  // The index kept over source by keys, or null; the cache must be locked.
  std::shared_ptr<const JoinIndex> kept(const Table& source, const std::vector<std::size_t>& keys);
  void forgetLocked(const Table& source);
  void evictUntil(std::size_t room);
  void erase(Entries::iterator it);

  mutable std::mutex mutex_;
  std::size_t budget_, largest_;
  std::size_t bytes_ = 0;
  Entries entries_;
  std::unordered_multimap<const Table*, Entries::iterator> bySource_;
  // Key columns each relation was asked for once, without an index kept.
  std::unordered_map<const Table*, std::vector<std::vector<std::size_t>>> askedOnce_;
};

}  // namespace relrule
