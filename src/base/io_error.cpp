/*
 * Formats a failed call's errno value into an exception that the caller must throw.
 */
#include "base/io_error.h"

#include <cstring>

namespace relrule {

IoError ioError(std::string_view what, std::string_view path, int err) {
  std::string message(what);
  message += " '";
  message += path;
  message += "': ";
  message += std::strerror(err);
  return IoError(message);
}

}  // namespace relrule
