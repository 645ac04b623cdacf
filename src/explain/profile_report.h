// The report of --profile: per rule, the rows of each atom after its
// constants, after each join step, after the conditions and derived, with the
// rule's time; then the load, rules and write times, which add up to the
// total, and the peak memory. The slowest rules are marked.
#pragma once

#include <string>
#include <vector>

#include "eval/program.h"
#include "explain/diagnostic.h"
#include "rules/rule_plan.h"

namespace relrule {

void appendProfileText(std::string& out, const ProgramProfile& profile, const SourceInfo& source);
void appendProfileJson(std::string& out, const ProgramProfile& profile, const SourceInfo& source);

// A duration for people: "1.23 s", "45.60 ms", "789 µs", "<1 µs".
std::string formatDuration(double seconds);

}  // namespace relrule
