// The program as a function: reads the command line, runs the mode it asks
// for and gives the exit status: 0 done, 1 input or result could not be read
// or written, memory ran out, or (--check) there were warnings, 2 usage error.
#pragma once

#include <ostream>

namespace relrule {

// errIsTerminal: err is a terminal, so a long run may show a progress line.
// exitWhenDone: the process ends when run returns, so a run that succeeded
// may end it at once, without freeing its relations (see Console).
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        bool errIsTerminal = false, bool exitWhenDone = false);

}  // namespace relrule
