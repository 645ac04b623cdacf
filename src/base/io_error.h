// IoError: a failure to read the input or write the result, carrying the
// complete message ("cannot read input file 'in.txt': Is a directory"). The entry prints
// it once and ends the run with status 1.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace relrule {

class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<what> '<path>': <strerror(err)>"
IoError ioError(std::string_view what, std::string_view path, int err);

}  // namespace relrule
