// The result file: the rule lines, an empty line, then each relation as its
// header line name(col,...), its rows and an empty line.
#pragma once

#include <string>

#include "base/output_buffer.h"
#include "base/workers.h"
#include "driver/loader.h"
#include "store/catalogue.h"

namespace relrule {

// Large relations are rendered in chunks on the workers and written in order.
void writeResult(OutputBuffer& out, const RuleList& rules, const Catalogue& catalogue,
                 Workers& workers = Workers::serial());

// Writes the result to path as writeFileAtomically does: an existing regular
// file (or a new one) is replaced whole, so a failed, interrupted or killed
// run leaves it untouched; a symbolic link keeps pointing at the replaced
// file; anything else that exists (a terminal, a pipe, /dev/stdout) is
// written in place. Throws IoError naming the path and the reason.
void writeResultFile(const std::string& path, const RuleList& rules, const Catalogue& catalogue,
                     Workers& workers = Workers::serial());

}  // namespace relrule
