// Catalogue: the ordered sequence of all relations of a run. Two relations
// may bear one name; every lookup finds the first of them. Relations keep
// their places, so a pointer to one stays valid while others are added or
// moved, and moving a relation to the end or finding one by name costs the
// same for ten relations as for ten thousand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/table.h"

namespace relrule {

class Catalogue {
 public:
  using const_iterator = std::list<Table>::const_iterator;

  Catalogue() = default;
  // The name index refers into the relation list, so a catalogue moves but
  // is never copied.
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;
  Catalogue(Catalogue&&) = default;
  Catalogue& operator=(Catalogue&&) = default;

  // Appends the relation and gives its place in the catalogue.
  Table& append(Table table);
  // The first relation of that name, or nullptr. Renaming a relation found
  // here would leave the name index stale: names are fixed once appended.
  const Table* find(std::string_view name) const;
  Table* find(std::string_view name);
  // Moves the first relation of that name behind all others.
  void moveToEnd(std::string_view name);

  // The place of the name's first relation, as a number that only compares:
  // of two names, the one whose first relation comes earlier has the
  // smaller. A name no relation bears gets the largest.
  std::uint64_t orderOf(std::string_view name) const;
  // The number of distinct names the relations bear.
  std::size_t names() const { return byName_.size(); }

  std::size_t size() const { return tables_.size(); }
  bool empty() const { return tables_.empty(); }
  const_iterator begin() const { return tables_.begin(); }
  const_iterator end() const { return tables_.end(); }

 private:
  using Place = std::list<Table>::iterator;
  // A name's relations in catalogue order: most names have one, which
  // takes no allocation of its own. The others are listed, so that moving
  // the first behind them moves no entry.
  // Each place carries a number that grows with every append and move to
  // the end, so that numbers compare as places do.
  struct Placed {
    Place place;
    std::uint64_t order;
  };
  struct Named {
    Place first;
    std::uint64_t order;  // first's
    std::list<Placed> later;
  };
  // Looks names up as they are given, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };

  std::list<Table> tables_;
  std::unordered_map<std::string, Named, NameHash, std::equal_to<>> byName_;
  std::uint64_t nextOrder_ = 0;
};

// Does some relation bear exactly this name?
bool isElement(const Catalogue& catalogue, std::string_view name);
// A copy of the first relation of that name; an empty relation of that name
// (no columns, no rows) when none bears it.
Table getTable(const Catalogue& catalogue, std::string_view name);
// The position of the first relation of that name; the catalogue's length
// when none bears it.
std::size_t getTableIndex(const Catalogue& catalogue, std::string_view name);

}  // namespace relrule
