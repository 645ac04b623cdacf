// SqlRefusal: a program that one dialect cannot hold, such as a relation
// wider than its tables may be; the message names the relation or rule and
// the limit.
#pragma once

#include <stdexcept>

namespace relrule {

class SqlRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace relrule
