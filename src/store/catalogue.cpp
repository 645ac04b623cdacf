#include "store/catalogue.h"

namespace relrule {

Table& Catalogue::append(Table table) {
  tables_.push_back(std::move(table));
  byName_[tables_.back().getName()].push_back(std::prev(tables_.end()));
  return tables_.back();
}

const Table* Catalogue::find(std::string_view name) const {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : &*it->second.front();
}

Table* Catalogue::find(std::string_view name) {
  auto it = byName_.find(std::string(name));
  return it == byName_.end() ? nullptr : &*it->second.front();
}

void Catalogue::moveToEnd(std::string_view name) {
  auto found = byName_.find(std::string(name));
  if (found == byName_.end()) return;
  auto& entries = found->second;
  auto it = entries.front();
  entries.pop_front();
  tables_.splice(tables_.end(), tables_, it);
  entries.push_back(it);
}

bool isElement(const Catalogue& catalogue, std::string_view name) {
  return catalogue.find(name) != nullptr;
}

Table getTable(const Catalogue& catalogue, std::string_view name) {
  const Table* table = catalogue.find(name);
  return table ? *table : Table(std::string(name));
}

std::size_t getTableIndex(const Catalogue& catalogue, std::string_view name) {
  std::size_t index = 0;
  for (const Table& t : catalogue) {
    if (t.getName() == name) break;
    ++index;
  }
  return index;
}

}  // namespace relrule
