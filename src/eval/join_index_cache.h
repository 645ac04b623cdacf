// JoinIndexCache: hash indexes over whole relations, and the numbers of
// their columns, kept from one rule to the next. A program of many small
// rules joins the same relations on the same columns again and again; an
// index kept per relation and key columns spares every later join both the
// selection of the relation and the build of its index. Its selections by a
// comparison likewise test the same columns again and again; a column's
// numbers kept (see NumberColumn) spare them the relation's cells. What is
// kept points into its relation's cells or stands for its rows, so the rule
// phase forgets a relation's entries whenever rows are appended to it.
// Entries are kept while all of them fit a memory budget, the least recently
// used going first. A small index is kept as soon as a join asks for it, if
// it fits beside the others: it costs little to hold, and a later join over
// the relation is spared the build. Any other entry is built and kept only
// at its second request, so that a program of a few large joins, or of one
// selection from a relation, holds nothing longer than before and does no
// work in vain. Rules evaluated side by side may ask at once: the cache is
// locked while it is asked, though not while it builds an entry, and an
// entry handed out stays alive while the rule that asked uses it, even if
// the cache lets it go meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/workers.h"
#include "exec/join.h"
#include "store/catalogue.h"
#include "store/selection.h"
#include "store/table.h"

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
  // in source's columns) if one is kept or now worth building; null
  // otherwise, and the join then builds its own.
  std::shared_ptr<const JoinIndex> find(const Table& source, const std::vector<std::size_t>& keys,
                                        Workers& workers);
  // The numbers of column of source if kept or now worth building; null
  // otherwise, or where a row of source lacks the column.
  std::shared_ptr<const NumberColumn> numberColumn(const Table& source, std::size_t column,
                                                   Workers& workers);
  // Every row of source as a view, borrowed from an index over it that is
  // kept (by any key columns), or null when none is: a rule that reads the
  // whole relation on the left of a join then need not select it again.
  std::shared_ptr<const View> wholeView(const Table& source);
  // Drops every entry over source and what is known of its use: its cells
  // are about to move or grow.
  void forget(const Table& source);

  std::size_t bytes() const;
  std::size_t size() const;

 private:
  // What an entry holds: an index by key columns, or one column's numbers.
  struct Kind {
    bool numbers;
    std::vector<std::size_t> columns;
    friend bool operator==(const Kind&, const Kind&) = default;
  };
  struct Entry {
    const Table* source;
    Kind kind;
    std::size_t rows;                             // the relation's rows when the entry was built
    std::shared_ptr<const JoinIndex> index;       // when an index
    std::shared_ptr<const NumberColumn> numbers;  // when a column's numbers
    std::size_t bytes;
  };
  using Entries = std::list<Entry>;  // the most recently used first

  // At most about the memory an index over rows rows of width columns takes.
  static std::size_t estimate(std::size_t rows, std::size_t width);
  // The entry kept over source for kind, now the most recently used; or
  // null. The cache must be locked.
  const Entry* kept(const Table& source, const Kind& kind);
  // Whether an entry that is not kept is to be built now: not at all; and
  // kept if it fits beside the others without sending any away; or kept.
  enum class Build { kNo, kKeepIfRoom, kKeep };
  // For an entry of about estimated bytes over source, which counts as a
  // request for it. The cache must be locked.
  Build toBuild(const Table& source, const Kind& kind, std::size_t estimated);
  // Keeps an entry just built, as build says, unless one for the same
  // source and kind was kept meanwhile or it is too large; gives what is
  // kept, or null. The cache must be locked.
  const Entry* keep(Entry entry, Build build);
  void forgetLocked(const Table& source);
  void evictUntil(std::size_t room);
  void erase(Entries::iterator it);

  mutable std::mutex mutex_;
  std::size_t budget_, largest_;
  std::size_t bytes_ = 0;
  Entries entries_;
  std::unordered_multimap<const Table*, Entries::iterator> bySource_;
  // What each relation was asked for once, without an entry kept.
  std::unordered_map<const Table*, std::vector<Kind>> askedOnce_;
};

}  // namespace relrule
