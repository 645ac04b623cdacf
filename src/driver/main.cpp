// relrule INPUT RESULT: see cli.h.
#include <iostream>

#include "driver/cli.h"

int main(int argc, char** argv) { return relrule::run(argc, argv, std::cout, std::cerr); }
