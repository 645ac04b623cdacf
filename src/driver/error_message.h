// Errors to the user: every error the command line reports goes out through
// printError, as one line "relrule: error: MESSAGE" on the error stream.
#pragma once

#include <ostream>

namespace relrule {

// What every error line starts with.
inline constexpr char kErrorPrefix[] = "relrule: error: ";

// Writes kErrorPrefix, the parts one after another, a line feed, and
// flushes.
template <typename... Parts>
void printError(std::ostream& err, const Parts&... parts) {
  err << kErrorPrefix;
  (err << ... << parts);
  err << '\n' << std::flush;
}

}  // namespace relrule
