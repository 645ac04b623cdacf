// relrule INPUT RESULT: see cli.h.
#include <csignal>
#include <iostream>

#include "driver/cli.h"

int main(int argc, char** argv) {
  // A closed pipe shows up as a failed write, reported like any other,
  // rather than as a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return relrule::run(argc, argv, std::cout, std::cerr);
}
