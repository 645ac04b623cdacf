// Cutting a text at commas: the one rule by which row lines, header column
// lists, head column lists and atom argument lists are split. The loader's
// threaded path cuts row lines by the same rule from masks of a block's line
// feeds and commas (forEachPiece in driver/block_lines.h); its tests load every
// case both ways.
#pragma once

#include <string_view>

namespace relrule {

// Calls piece(text) for each piece of text cut at ","; a "," at the very end
// adds no piece, an empty text gives none.
template <typename Piece>
void cutAtCommas(std::string_view text, Piece piece) {
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    piece(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

// One piece of a row line as its cell reads it: a piece that starts with "'"
// is a quoted value, without its first and its last character whatever that
// is; any other piece is the value whole.
struct RowPiece {
  bool quoted;
  std::string_view value;
};
inline RowPiece readRowPiece(std::string_view piece) {
  if (!piece.empty() && piece[0] == '\'')
    return RowPiece{true, piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : piece.substr(1)};
  return RowPiece{false, piece};
}

}  // namespace relrule
