// The command line: relrule INPUT RESULT. Loads the input, evaluates the
// rules, writes the result file and one line end on out. Gives the exit
// status: 0 done, 1 input or result could not be read or written (or memory
// ran out), 2 usage error.
#pragma once

#include <ostream>

namespace relrule {

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace relrule
