// Near names: the relation a misspelt name probably meant, for "did you mean"
// hints.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/catalogue.h"

namespace relrule {

// The name of a relation in the catalogue that is closest to name: the same
// but for letter case or blanks, or a few letters apart (none for names of
// one or two letters, up to three for long ones). The first in catalogue
// order wins a tie; none when nothing is near.
std::optional<std::string> nearName(std::string_view name, const Catalogue& catalogue);

}  // namespace relrule
