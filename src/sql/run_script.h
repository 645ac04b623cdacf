// The shell pieces that every run.sh shares: the usage, finding the files,
// and writing the result file whole once the engine has produced it.
#pragma once

#include <string>
#include <string_view>

namespace relrule {

// run.sh around the lines that write the result's bytes to "$out": it
// checks the arguments and the programs it needs, runs from its own
// directory, and puts the result in place only when everything succeeded.
std::string runScript(std::string_view engine, std::string_view needs, std::string_view produce);

}  // namespace relrule
