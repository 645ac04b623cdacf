#include "sql/run_script.h"

namespace relrule {

std::string runScript(std::string_view engine, std::string_view needs, std::string_view produce) {
  std::string s;
  s += "#!/usr/bin/env bash\n";
  s += "# Runs this relrule program with " + std::string(engine) + " and writes its result file,\n";
  s += "# byte for byte what relrule writes for the same input:\n";
  s += "#   ./run.sh RESULT\n";
  s += "set -euo pipefail\n";
  s += "if [ $# -lt 1 ]; then echo \"usage: $0 RESULT\" >&2; exit 2; fi\n";
  s += "case $1 in /*) result=$1 ;; *) result=$PWD/$1 ;; esac\n";
  s += "cd \"$(dirname \"$0\")\"\n";
  s += "for tool in " + std::string(needs) + "; do\n";
  s += "  command -v \"$tool\" >/dev/null || { echo \"run.sh: $tool is not installed\" >&2; exit "
       "1; }\n";
  s += "done\n";
  s += "# The result goes to a temporary file first and replaces RESULT once complete;\n";
  s += "# a terminal, pipe or device is written when everything has succeeded.\n";
  s += "if [ -e \"$result\" ] && [ ! -f \"$result\" ]; then\n";
  s += "  out=$(mktemp \"${TMPDIR:-/tmp}/relrule-XXXXXX\")\n";
  s += "else\n";
  s += "  out=$(mktemp \"$(dirname \"$result\")/.relrule-XXXXXX\")\n";
  s += "fi\n";
  s += "trap 'rm -f \"$out\"' EXIT\n";
  s += "# Each line arrives in hexadecimal, so no byte is lost on the way.\n";
  s += "unhex() { perl -ne 'chomp; print pack(\"H*\", $_), \"\\n\"'; }\n";
  s += produce;
  s += "if [ -f \"$result\" ] || [ ! -e \"$result\" ]; then\n";
  s += "  chmod \"$(printf '%o' $((0666 & ~$(umask))))\" \"$out\"\n";
  s += "  mv \"$out\" \"$result\"\n";
  s += "else\n";
  s += "  cat \"$out\" >\"$result\"\n";
  s += "fi\n";
  return s;
}

}  // namespace relrule
