// Writing a file whole or not at all. A regular file (or one that does not
// exist yet) is replaced through a fresh file in its directory that is
// renamed over it once it is complete, so that a run that fails, is
// interrupted or is killed at any point leaves the old file or the whole new
// one. Where the file system can make anonymous files (O_TMPFILE), the new
// file has no name until it is complete, so a killed run leaves nothing
// behind either; elsewhere a named temporary file ".relrule-XXXXXX" stands in
// for it, and only a run killed outright (SIGKILL) while writing can leave
// that behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace relrule {

// Writes the file that path names, through write(fd, replacing), which must
// write every byte to fd (a descriptor opened for writing at its start) and
// throw on failure.
//  - An existing regular file (or a new one) is replaced whole; replacing is
//    true when fd is a fresh file that takes an existing one's place. The
//    new file keeps the old one's permission bits and, where we may, its
//    owner and group; a new one gets 0666 less the umask. Replacing a file
//    that we may not write to fails as writing to it would.
//  - A symbolic link keeps pointing at the replaced file.
//  - Anything else that exists (a terminal, a pipe, a device, /dev/stdout,
//    /dev/fd/N) is written in place.
// The signals that interrupt a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) are
// held back on this thread while a named temporary file exists, and
// delivered once it is gone. Throws IoError "<what> '<path>': <reason>" when
// the file cannot be written; then the old file is as it was.
void writeFileAtomically(const std::string& path, std::string_view what,
                         const std::function<void(int fd, bool replacing)>& write);

// For tests: makes writeFileAtomically use a named temporary file even where
// the file system offers anonymous ones, as it does where it does not.
void useNamedTemporaryFilesForTesting(bool on);

}  // namespace relrule
