/*
 * Keeps the tables in a linked list with an index by name over it. For each name the index holds
 * the first table in list order, and in later any others of that name, also in list order.
 * Appending and moving both take a fresh number from nextOrder_, so the numbers rise along the
 * list.
 */
#include "store/catalogue.h"

namespace relrule {

Table& Catalogue::append(Table table) {
  tables_.push_back(std::move(table));
  const Place place = std::prev(tables_.end());
  try {
    const std::uint64_t order = nextOrder_++;
    auto [it, fresh] = byName_.try_emplace(place->getName(), Named{place, order, {}});
    // With a repeated name, lookups go on finding the earlier table.
    if (!fresh) it->second.later.push_back(Placed{place, order});
  } catch (...) {
    tables_.pop_back();  // a relation the index cannot find would be lost to lookups
    throw;
  }
  return *place;
}

const Table* Catalogue::find(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &*it->second.first;
}

Table* Catalogue::find(std::string_view name) {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &*it->second.first;
}

void Catalogue::moveToEnd(std::string_view name) {
  auto found = byName_.find(name);
  if (found == byName_.end()) return;
  Named& named = found->second;
  const Place moved = named.first;
  // Splicing relinks the node, so pointers and iterators to the table stay valid.
  tables_.splice(tables_.end(), tables_, moved);
  const std::uint64_t order = nextOrder_++;
  if (named.later.empty()) {
    named.order = order;
    return;
  }
  // The second becomes the first, and the moved one the last.
  named.first = named.later.front().place;
  named.order = named.later.front().order;
  named.later.front() = Placed{moved, order};
  // With A, B and C of one name, later now holds A, C and becomes C, A.
  named.later.splice(named.later.end(), named.later, named.later.begin());
}

std::uint64_t Catalogue::orderOf(std::string_view name) const {
  auto it = byName_.find(name);
  // An unknown name ranks after the known ones.
  return it == byName_.end() ? UINT64_MAX : it->second.order;
}

bool isElement(const Catalogue& catalogue, std::string_view name) {
  return catalogue.find(name) != nullptr;
}

Table getTable(const Catalogue& catalogue, std::string_view name) {
  const Table* table = catalogue.find(name);
  return table ? *table : Table(std::string(name));
}

// An absent name gives the number of tables.
std::size_t getTableIndex(const Catalogue& catalogue, std::string_view name) {
  std::size_t index = 0;
  for (const Table& t : catalogue) {
    if (t.getName() == name) break;
    ++index;
  }
  return index;
}

}  // namespace relrule
