// Near names: the relation a misspelt name probably meant, for "did you mean"
// hints, found in an index of the catalogue's names so that a search costs
// about as much with two million relations as with ten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/catalogue.h"

namespace relrule {

// The names of a catalogue, sorted, searched as the tree of their prefixes:
// a search walks only the prefixes within reach of the name it looks for.
// The index is built at the first search and follows its catalogue as
// relations are appended: names that are new since it was built are looked
// through one by one until there are enough of them to sort in. One index
// serves one catalogue, whose relations must outlive it.
class NearNames {
 public:
  // A relation's name with its first eight bytes read as one number, so
  // that numbers compare as those bytes do. The name is read from the
  // relation each time: a relation keeps its place in the catalogue, and
  // its name, while its cells move.
  struct Keyed {
    std::uint64_t key;
    const Table* table;
    std::string_view name() const { return table->getName(); }
  };

  // The name of a relation in the catalogue that is closest to name: the
  // same but for letter case or blanks, or a few letters apart (an edit
  // being an insertion, a deletion, a substitution or a swap of two
  // neighbours; none for names of one or two letters, up to three for long
  // ones). The first in catalogue order wins a tie; none when nothing is
  // near.
  std::optional<std::string> find(std::string_view name, const Catalogue& catalogue);

 private:
  struct Search;
  // The new names looked through one by one, at most, before all are sorted
  // in again.
  static constexpr std::size_t kRecent = 1024;

  // Takes in the names the catalogue gained since the last call.
  void follow(const Catalogue& catalogue);
  // Sorts every name known into sorted_, and empties recent_.
  void sortIn(const Catalogue& catalogue);
  bool known(std::string_view name) const;

  std::vector<Keyed> sorted_;         // distinct names, in byte order
  std::vector<const Table*> recent_;  // relations of names new since sorted_ was made
  std::size_t seen_ = 0;              // the catalogue's names() when last followed
  bool built_ = false;
};

// The same as NearNames().find(name, catalogue), for a single search.
std::optional<std::string> nearName(std::string_view name, const Catalogue& catalogue);

}  // namespace relrule
