/*
 * Builds the text of run.sh as a fixed frame around the caller's produce lines. The script checks
 * its argument and tools, settles where the result goes, creates the temporary file with its
 * cleanup trap, and defines unhex; produce can rely on all of these because it comes after them.
 * set -e ends the script at a failing step, before the result is put in place.
 */
#include "sql/run_script.h"

namespace relrule {

// needs is a list of words separated by spaces, read by a for loop; produce must end with a
// newline, as the next line follows directly.
std::string runScript(std::string_view engine, std::string_view needs, std::string_view produce) {
  std::string s;
  s += "#!/usr/bin/env bash\n";
  s += "# Runs this relrule program with " + std::string(engine) + " and writes its result file,\n";
  s += "# byte for byte what relrule writes for the same input:\n";
  s += "#   ./run.sh RESULT\n";
  s += "set -euo pipefail\n";
  s += "if [ $# -lt 1 ]; then echo \"usage: $0 RESULT\" >&2; exit 2; fi\n";
  // The path is made absolute before the cd below, which would otherwise change what a relative
  // name means.
  s += "case $1 in /*) result=$1 ;; *) result=$PWD/$1 ;; esac\n";
  s += "CDPATH='' cd -- \"$(dirname -- \"$0\")\"\n";
  s += "for tool in " + std::string(needs) + "; do\n";
  s += "  command -v \"$tool\" >/dev/null || { echo \"run.sh: $tool is not installed\" >&2; exit "
       "1; }\n";
  s += "done\n";
  s += "# RESULT is replaced by a temporary file once that is complete; a symbolic\n";
  s += "# link is followed and stays. A terminal, pipe or device, and what /dev and\n";
  s += "# /proc name (standard output, say), are written when everything has succeeded.\n";
  s += "inplace=\n";
  s += "case $result in /dev/* | /proc/*) inplace=1 ;; esac\n";
  s += "if [ -z \"$inplace\" ] && [ -L \"$result\" ]; then\n";
  s += "  result=$(readlink -f -- \"$result\") ||\n";
  s += "    { echo \"run.sh: cannot follow the links of $1\" >&2; exit 1; }\n";
  s += "fi\n";
  s += "if [ -e \"$result\" ] && [ ! -f \"$result\" ]; then inplace=1; fi\n";
  s += "if [ -z \"$inplace\" ] && [ -e \"$result\" ] && [ ! -w \"$result\" ]; then\n";
  s += "  echo \"run.sh: $1 is not writable\" >&2\n";
  s += "  exit 1\n";
  s += "fi\n";
  s += "if [ -n \"$inplace\" ]; then\n";
  s += "  out=$(mktemp \"${TMPDIR:-/tmp}/relrule-XXXXXX\")\n";
  s += "else\n";
  // Being in the result's own directory keeps the final mv a rename within one file system.
  s += "  out=$(mktemp \"$(dirname -- \"$result\")/.relrule-XXXXXX\")\n";
  s += "fi\n";
  s += "trap 'rm -f \"$out\"' EXIT\n";
  s += "# Where lines arrive in hexadecimal, so that no byte is lost on the way, anything\n";
  s += "# else on the way (a client's own settings echoing commands, say) is an error.\n";
  s += "unhex() {\n";
  s += "  perl -ne 'BEGIN { binmode STDIN; binmode STDOUT }\n";
  // An empty line passes and stays empty; 4869 becomes Hi.
  s += "    chomp; (tr/0-9A-Fa-f//c || length($_) % 2) and die \"run.sh: not a line of the "
       "result: \", substr($_, 0, 60), \"\\n\";\n";
  s += "    print pack(\"H*\", $_), \"\\n\"'\n";
  s += "}\n";
  s += produce;
  s += "if [ -z \"$inplace\" ]; then\n";
  s += "  if [ -e \"$result\" ]; then\n";
  // mktemp creates a file for its owner only, so the mode is set here: that of the file replaced,
  // or for a new one 0666 less the umask, such as 644 under 022.
  s += "    chmod --reference=\"$result\" -- \"$out\"\n";
  s += "  else\n";
  s += "    chmod \"$(printf '%o' $((0666 & ~$(umask))))\" \"$out\"\n";
  s += "  fi\n";
  s += "  mv -f -- \"$out\" \"$result\"\n";
  s += "else\n";
  s += "  cat \"$out\" >\"$result\"\n";
  s += "fi\n";
  return s;
}

}  // namespace relrule
