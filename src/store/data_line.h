// One line of an input file's relation section as the loader read it: a
// header line that starts a relation or a row line that adds one of its
// rows, with its line number and text. The loader hands these out on request
// (see feltoltes), so that checks and derivations point at the line a
// relation or row came from without a second reading of the file.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace relrule {

struct DataLine {
  enum class Kind { kHeader, kRow };
  Kind kind;
  std::size_t number;     // 1-based line of the input file
  std::string_view text;  // as the loader read it: no line end, cut at a NUL
  std::size_t relation;   // the relation's index in the catalogue once loaded
  std::size_t row;        // kRow: the row's index in its relation
};

// Called for each header and row line, in file order; the text is valid
// only during the call.
using DataLineHook = std::function<void(const DataLine&)>;

}  // namespace relrule
